// The native subs registered at start-up.
#include "quon.h"
