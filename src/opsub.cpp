// Subroutine definition, native and constant subs, formats, special blocks.
#include "quon.h"
