// Array records and operations.
#ifndef QUON_AV_H
#define QUON_AV_H

#include "value/sv.h"

#define AvARRAY(av) ((av)->sv_u.svu_array)
#define AvALLOC(av) ((av)->sv_any->xav_alloc)
#define AvMAX(av) ((av)->sv_any->xav_max)
#define AvFILLp(av) ((av)->sv_any->xav_fill)
#define AvFILL(av) (SvRMAGICAL(av) ? Quon_av_len(av) : AvFILLp(av))
#define AvREAL(av) (SvFLAGS(av) & SVpav_REAL)
#define AvREAL_on(av) SvFLAGS_on(av, SVpav_REAL)
#define AvREAL_off(av) SvFLAGS_off(av, SVpav_REAL)
#define AvREAL_only(av) (SvFLAGS(av) = (SvFLAGS(av) & ~(U32)SVpav_REIFY) | SVpav_REAL)
#define AvREIFY(av) (SvFLAGS(av) & SVpav_REIFY)
#define AvREIFY_on(av) SvFLAGS_on(av, SVpav_REIFY)
#define AvREIFY_off(av) SvFLAGS_off(av, SVpav_REIFY)
#define AvREIFY_only(av) (SvFLAGS(av) = (SvFLAGS(av) & ~(U32)SVpav_REAL) | SVpav_REIFY)
#define AvREALISH(av) (SvFLAGS(av) & (SVpav_REAL | SVpav_REIFY))

// Every array body has room for AvINLINE_SLOTS slots behind its fields: a
// small anonymous array keeps its elements there instead of in a block of
// their own. An allocation that starts there is part of the body and is
// never freed or resized as a block.
#define AvINLINE_SLOTS 2
#define AvINLINE(av) ((SV **)((char *)SvANY(av) + sizeof(struct xpvav)))

extern "C" {
AV *Quon_newAV(void);
AV *Quon_av_make(SSize_t size, SV **strp);
void Quon_av_extend(AV *av, SSize_t key);
void Quon_av_realloc_slots(AV *av, size_t slots);
void Quon_av_release_slots(SV **block);
SV **Quon_av_fetch(AV *av, SSize_t key, I32 lval);
SV **Quon_av_store(AV *av, SSize_t key, SV *val);
void Quon_av_clear(AV *av);
void Quon_av_release_simple(AV *av, SSize_t keep);
void Quon_av_undef(AV *av);
void Quon_av_push(AV *av, SV *val);
SV *Quon_av_pop(AV *av);
SV *Quon_av_shift(AV *av);
void Quon_av_unshift(AV *av, SSize_t num);
SSize_t Quon_av_len(AV *av);
void Quon_av_fill(AV *av, SSize_t fill);
SV *Quon_av_delete(AV *av, SSize_t key, I32 flags);
bool Quon_av_exists(AV *av, SSize_t key);
void Quon_av_reify(AV *av);
void Quon_av_create_and_push(AV **avp, SV *val);
SV **Quon_av_create_and_unshift_one(AV **avp, SV *val);
SV **Quon_av_arylen_p(AV *av);
I32 *Quon_av_iter_p(AV *av);
}

#endif
