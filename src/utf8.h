#ifndef QUON_UTF8_H
#define QUON_UTF8_H

#include "sv.h"

#endif
