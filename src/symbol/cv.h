// Code values.
#ifndef QUON_CV_H
#define QUON_CV_H

#include "value/sv.h"

// Gives the flag bits of a code value and the macros that reach its fields through CvBODY, which
// casts the body pointer without checking the type. The field macros expand to lvalues, so they
// serve for reading and for assignment.
#define CVf_METHOD 0x0001
#define CVf_LVALUE 0x0004
#define CVf_WEAKOUTSIDE 0x0010
#define CVf_CLONE 0x0020
#define CVf_CLONED 0x0040
#define CVf_ANON 0x0080
#define CVf_UNIQUE 0x0100
#define CVf_NODEBUG 0x0200
#define CVf_CONST 0x0400
#define CVf_ISXSUB 0x0800
#define XSf_COPY_FILE 1

#define CvBODY(cv) ((struct xpvcv *)SvANY(cv))
#define CvSTASH(cv) (CvBODY(cv)->xcv_stash)
#define CvSTART(cv) (CvBODY(cv)->xcv_start_u.xcv_start)
#define CvROOT(cv) (CvBODY(cv)->xcv_root_u.xcv_root)
#define CvXSUB(cv) (CvBODY(cv)->xcv_root_u.xcv_xsub)
// For a constant sub, any_sv in here holds the value; Quon_gv_try_downgrade takes it from there.
#define CvXSUBANY(cv) (CvBODY(cv)->xcv_start_u.xcv_xsubany)
// Assigning directly leaves reference counts alone; Quon_cv_set_gv swaps the glob and adjusts both
// counts.
#define CvGV(cv) (CvBODY(cv)->xcv_gv)
#define CvFILE(cv) (CvBODY(cv)->xcv_file)
#define CvDEPTH(cv) (CvBODY(cv)->xiv_u.xivu_i32)
#define CvPADLIST(cv) (CvBODY(cv)->xcv_padlist)
#define CvOUTSIDE(cv) (CvBODY(cv)->xcv_outside)
#define CvOUTSIDE_SEQ(cv) (CvBODY(cv)->xcv_outside_seq)
#define CvFLAGS(cv) (CvBODY(cv)->xcv_flags)
// Yields the masked bit, 0x0400 or 0, not 1 or 0.
#define CvCONST(cv) (CvFLAGS(cv) & CVf_CONST)
#define CvISXSUB(cv) (CvFLAGS(cv) & CVf_ISXSUB)

extern "C" {
void Quon_cv_undef(CV *cv);
void Quon_cv_ckproto_len(const CV *cv, const GV *gv, const char *p, STRLEN len);
SV *Quon_cv_const_sv(const CV *cv);
CV *Quon_newXS(const char *name, XSUBADDR_t subaddr, const char *filename);
CV *Quon_newXS_flags(const char *name, XSUBADDR_t subaddr, const char *filename, const char *proto, U32 flags);
CV *Quon_newCONSTSUB(HV *stash, const char *name, SV *sv);
void Quon_const_sv_xsub(CV *cv);
}

#endif
