// Byte and character lengths of values and the per-value cache of UTF-8
// offsets.
#include "quon.h"
