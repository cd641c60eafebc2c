#ifndef QUON_NUMERIC_H
#define QUON_NUMERIC_H

#include "sv.h"

#endif
