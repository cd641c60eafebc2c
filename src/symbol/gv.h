// Glob records.
#ifndef QUON_GV_H
#define QUON_GV_H

#include "value/sv.h"

// The slots a glob name stands for. Globs reach them through GvGP, and gp_refcnt counts the
// holders of one record.
struct gp {
  SV *gp_sv;
  IO *gp_io;
  CV *gp_cv;
  // Zero marks gp_cv as the package's own sub; any other value stamps a method cache entry. With
  // QN_sub_generation 4 and a class cache_gen of 2 the stamp is 6; once cache_gen moves to 3, 6 no
  // longer matches 7 and Quon_gv_fetchmeth drops the entry. A current stamp beside a null gp_cv
  // records a failed lookup.
  U32 gp_cvgen;
  // Quon_gv_fetchmeth caches only while this is 1, because an inherited sub stored in a shared
  // record would show up under the other globs too.
  U32 gp_refcnt;
  HV *gp_hv;
  AV *gp_av;
  CV *gp_form;
  GV *gp_egv;
  U32 gp_line;
  HEK *gp_file_hek;
};

#define GVf_INTRO 0x01
#define GVf_MULTI 0x02
#define GVf_ASSUMECV 0x04
#define GVf_IN_PAD 0x08
#define GVf_IMPORTED_SV 0x10
#define GVf_IMPORTED_AV 0x20
#define GVf_IMPORTED_HV 0x40
#define GVf_IMPORTED_CV 0x80

// Glob lookup flags.
#define GVFETCH_ADD 0x01
#define GVFETCH_ADDMULTI 0x02
#define GVFETCH_ADDWARN 0x04
#define GVFETCH_ADDINEVAL 0x08  // made while an eval is compiled
#define GVFETCH_NOINIT 0x10
#define GVFETCH_NOADD_NOINIT 0x20
#define GVFETCH_NOEXPAND 0x40
#define GVFETCH_NOTQUAL 0x80
#define GVFETCH_AUTOLOAD 0x100
// Takes effect only after AUTOLOAD, if requested, has failed; a missing import or unimport returns
// &QN_sv_yes instead of raising the error.
#define GVFETCH_CROAK 0x200

#define GvGP(gv) ((gv)->sv_u.svu_gp)
#define GvSTASH(gv) (((struct xpvgv *)SvANY(gv))->xnv_u.xgv_stash)
#define GvFLAGS(gv) (((struct xpvgv *)SvANY(gv))->xpv_cur)
#define GvNAME_HEK(gv) (((struct xpvgv *)SvANY(gv))->xiv_u.xivu_namehek)
#define GvNAME(gv) HEK_KEY(GvNAME_HEK(gv))
#define GvNAMELEN(gv) HEK_LEN(GvNAME_HEK(gv))
#define GvSV(gv) (GvGP(gv)->gp_sv)
#define GvIOp(gv) (GvGP(gv)->gp_io)
#define GvCV(gv) (GvGP(gv)->gp_cv)
#define GvCVGEN(gv) (GvGP(gv)->gp_cvgen)
#define GvHV(gv) (GvGP(gv)->gp_hv)
#define GvAV(gv) (GvGP(gv)->gp_av)
#define GvFORM(gv) (GvGP(gv)->gp_form)
#define GvEGV(gv) (GvGP(gv)->gp_egv)
#define GvLINE(gv) (GvGP(gv)->gp_line)
#define GvFILE_HEK(gv) (GvGP(gv)->gp_file_hek)
// Tolerates a null pointer, a non-glob and a glob without a record, whereas GvIOp dereferences
// straight away.
#define GvIO(gv) ((gv) && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvIOp(gv) : (IO *)nullptr)

// Slots made on demand.
#define GvSVn(gv) (*(GvSV(gv) ? &GvSV(gv) : &GvSV(Quon_gv_add_by_type((gv), SVt_NULL))))
// The argument is expanded more than once, so it must have no side effects.
#define GvAVn(gv) (GvAV(gv) ? GvAV(gv) : GvAV(Quon_gv_add_by_type((gv), SVt_PVAV)))
#define GvHVn(gv) (GvHV(gv) ? GvHV(gv) : GvHV(Quon_gv_add_by_type((gv), SVt_PVHV)))
#define GvIOn(gv) (GvIOp(gv) ? GvIOp(gv) : GvIOp(Quon_gv_add_by_type((gv), SVt_PVIO)))
#define GvMULTI(gv) (GvFLAGS(gv) & GVf_MULTI)
// The list-assignment generation stamp lives in the body's unused length slot.
#define GvASSIGN_GENERATION(gv) (((struct xpvgv *)SvANY(gv))->xpv_len)

extern "C" {
GP *Quon_newGP(GV *gv);
GP *Quon_gp_ref(GP *gp);
void Quon_gp_free(GV *gv);
void Quon_cv_set_gv(CV *cv, GV *gv);
void Quon_gv_init(GV *gv, HV *stash, const char *name, STRLEN len, int multi);
// The on-demand macros read the slot through the returned glob without a null check.
GV *Quon_gv_add_by_type(GV *gv, svtype type);
void Quon_gv_name_set(GV *gv, const char *name, U32 len, U32 flags);
// With flags 0, method lookup takes a null result to mean that the package does not exist.
HV *Quon_gv_stashpvn(const char *name, U32 len, I32 flags);
HV *Quon_gv_stashpv(const char *name, I32 flags);
HV *Quon_gv_stashsv(SV *sv, I32 flags);
void Quon_gv_fullname4(SV *sv, const GV *gv, const char *prefix, bool keepmain);
void Quon_gv_efullname4(SV *sv, const GV *gv, const char *prefix, bool keepmain);
void Quon_gv_check(HV *stash);
GV *Quon_newGVgen(const char *pack);
GV *Quon_gv_fetchfile(const char *name);
GV *Quon_gv_fetchfile_flags(const char *name, STRLEN len, U32 flags);
SV *Quon_gv_const_sv(GV *gv);
void Quon_gv_try_downgrade(GV *gv);
GV *Quon_gv_fetchpvn_flags(const char *nambeg, STRLEN full_len, I32 flags, svtype sv_type);
GV *Quon_gv_fetchpv(const char *name, I32 flags, svtype sv_type);
GV *Quon_gv_fetchsv(SV *name, I32 flags, svtype sv_type);
bool Quon_is_gv_magical_sv(SV *name, U32 flags);
}

#endif
