// The environment, piped children, waits, signal installation, -S script
// search and the current directory.
#include "quon.h"
