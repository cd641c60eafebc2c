// The special variables: punctuation and caret variables that are views of
// interpreter state, read and written through '\0' magic, and @- / @+.
#include "quon.h"
