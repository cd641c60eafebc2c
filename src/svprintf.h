#ifndef QUON_SVPRINTF_H
#define QUON_SVPRINTF_H

#include "sv.h"

#endif
