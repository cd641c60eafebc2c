// Array records.
#ifndef QUON_AV_H
#define QUON_AV_H

#include "sv.h"

// Reads and sets an array's fields and flags directly in its record, without consulting tied
// magic; AvARRAY lies beyond AvALLOC after a shift, until Quon_av_extend slides the elements back
// to the start.
#define AvARRAY(av) ((av)->sv_u.svu_array)
#define AvALLOC(av) ((av)->sv_any->xav_alloc)
#define AvMAX(av) ((av)->sv_any->xav_max)
#define AvFILLp(av) ((av)->sv_any->xav_fill)
#define AvREAL(av) (SvFLAGS(av) & SVpav_REAL)
#define AvREAL_on(av) SvFLAGS_on(av, SVpav_REAL)
#define AvREAL_off(av) SvFLAGS_off(av, SVpav_REAL)
#define AvREIFY(av) (SvFLAGS(av) & SVpav_REIFY)
#define AvREIFY_on(av) SvFLAGS_on(av, SVpav_REIFY)
#define AvREIFY_off(av) SvFLAGS_off(av, SVpav_REIFY)
#define AvREALISH(av) (SvFLAGS(av) & (SVpav_REAL | SVpav_REIFY))

extern "C" {
void Quon_av_extend(AV *av, SSize_t key);
void Quon_av_undef(AV *av);
AV *Quon_newAV(void);
}

#endif
