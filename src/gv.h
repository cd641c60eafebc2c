// Glob records.
#ifndef QUON_GV_H
#define QUON_GV_H

#include "sv.h"

// Splits a glob in two: the head points to a gp record with its value slots, while the name, stash
// and flags sit in the glob's own body. The slot macros from GvSV to GvFILE_HEK go through the gp
// unchecked, so it must exist first.
struct gp {
  SV *gp_sv;
  IO *gp_io;
  CV *gp_cv;
  U32 gp_cvgen;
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
#define GVFETCH_NOINIT 0x10
#define GVFETCH_NOADD_NOINIT 0x20
#define GVFETCH_NOEXPAND 0x40
#define GVFETCH_NOTQUAL 0x80
#define GVFETCH_AUTOLOAD 0x100
#define GVFETCH_CROAK 0x200

#define GvGP(gv) ((gv)->sv_u.svu_gp)
#define GvSTASH(gv) (((struct xpvgv *)SvANY(gv))->xnv_u.xgv_stash)
// Shares the body's xpv_cur field, so storing a string length there would overwrite the flags.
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
// Null for a null pointer, a non-glob or a glob without a gp; evaluates gv repeatedly, so avoid
// side effects.
#define GvIO(gv) ((gv) && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvIOp(gv) : (IO *)nullptr)

extern "C" {
void Quon_gp_free(GV *gv);
}

#endif
