// The sorting engine, exported for extensions that sort value arrays.
#ifndef QUON_PP_SORT_H
#define QUON_PP_SORT_H

#include "intrpvar.h"

#define SORT_DESCENDING 1
#define SORT_STABLE 2
#define SORT_QUICKSORT 4

extern "C" {
void Quon_sortsv(SV **array, size_t nmemb, SVCOMPARE_t cmp);
void Quon_sortsv_flags(SV **array, size_t nmemb, SVCOMPARE_t cmp, U32 flags);
}

#endif
