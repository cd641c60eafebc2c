// The Unicode classes and case mappings are declared in value/internal.h.
// This name stays only for the pattern engine's sources, which include it;
// once they include value/internal.h it goes.
#ifndef QUON_UTF8UNI_H
#define QUON_UTF8UNI_H

#include "value/internal.h"

#endif
