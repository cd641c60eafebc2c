// Value heads, bodies and flag bits. The field order and the flag values
// are part of the interface that extensions compile against.
#ifndef QUON_SV_H
#define QUON_SV_H

#include "handy.h"

typedef struct sv SV;
typedef struct av AV;
typedef struct hv HV;
typedef struct gv GV;
typedef struct cv CV;
typedef struct io IO;
typedef struct sv REGEXP;
typedef struct gp GP;
typedef struct he HE;
typedef struct hek HEK;
typedef struct magic MAGIC;
typedef struct op OP;
typedef struct cop COP;

// Types, in upgrade order: a value only ever moves to a higher number.
enum svtype {
  SVt_NULL = 0,
  SVt_BIND = 1,
  SVt_IV = 2,
  SVt_NV = 3,
  SVt_PV = 4,
  SVt_PVIV = 5,
  SVt_PVNV = 6,
  SVt_PVMG = 7,
  SVt_REGEXP = 8,
  SVt_PVGV = 9,
  SVt_PVLV = 10,
  SVt_PVAV = 11,
  SVt_PVHV = 12,
  SVt_PVCV = 13,
  SVt_PVFM = 14,
  SVt_PVIO = 15,
  SVt_LAST = 16
};
#define SVTYPEMASK 0xff

// Flag bits of the FLAGS word.
#define SVf_IOK 0x00000100
#define SVf_NOK 0x00000200
#define SVf_POK 0x00000400
#define SVf_ROK 0x00000800
#define SVp_IOK 0x00001000
#define SVp_NOK 0x00002000
#define SVp_POK 0x00004000
#define SVp_SCREAM 0x00008000
#define SVphv_CLONEABLE SVp_SCREAM
#define SVs_PADSTALE 0x00010000
#define SVpad_STATE 0x00010000
#define SVs_PADTMP 0x00020000
#define SVpad_TYPED 0x00020000
#define SVs_PADMY 0x00040000
#define SVpad_OUR 0x00040000
#define SVs_TEMP 0x00080000
#define SVs_OBJECT 0x00100000
#define SVs_GMG 0x00200000
#define SVs_SMG 0x00400000
#define SVs_RMG 0x00800000
#define SVf_FAKE 0x01000000
#define SVphv_REHASH SVf_FAKE
#define SVf_OOK 0x02000000
#define SVf_BREAK 0x04000000
#define SVf_READONLY 0x08000000
#define SVf_OVERLOAD 0x10000000
#define SVf_UTF8 0x20000000
#define SVphv_SHAREKEYS SVf_UTF8
#define SVpav_REAL 0x40000000
#define SVphv_LAZYDEL 0x40000000
#define SVpbm_VALID 0x40000000
#define SVpad_NAME 0x40000000
#define SVf_IVisUV 0x80000000
#define SVprv_WEAKREF 0x80000000
#define SVpav_REIFY 0x80000000
#define SVphv_HASKFLAGS 0x80000000
#define SVpbm_TAIL 0x80000000
#define SVpfm_COMPILED 0x80000000  // a format's compiled picture (shares the tail bit)
#define SVf_AMAGIC SVf_OVERLOAD

#define SVf_OK (SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVp_IOK | SVp_NOK | SVp_POK | SVp_SCREAM)
// Mask that clears the OK flags (and UTF8 and IVisUV) in the number setters.
#define SVf_OK_CLEAR_MASK 0x5fff00ffU
// The string setters keep SVf_UTF8.
#define SVf_OK_CLEAR_MASK_PV 0x7fff00ffU
#define SVf_THINKFIRST (SVf_READONLY | SVf_ROK | SVf_FAKE)

// Call flags of the "_flags" value functions.
#define SV_IMMEDIATE_UNREF 1
#define SV_UNREF_NOW 1
#define SV_GMAGIC 2
#define SV_GET_MAGIC 2
#define SV_COW_DROP_PV 4
#define SV_SKIP_ENCODING 8
#define SV_NOSTEAL 16
#define SV_NO_STEAL 16
#define SV_CONST_RETURN 32
#define SV_MUTABLE_RETURN 64
#define SV_SMAGIC 128
#define SV_SET_MAGIC 128
#define SV_HAS_TRAILING_NUL 256
#define SV_HAS_NUL 256
#define SV_COW_SHARED_HASH_KEYS 0x200
#define SV_SHARE_KEYS 0x200
#define SV_COW_OTHER_PVS 0x400
#define SV_UNDEF_RETURNS_NULL 0x800
#define SV_UNDEF_NULL 0x800
#define SV_FORCE_UTF8_UPGRADE 0x1000
#define SV_FORCE_UTF8 0x1000

// The head: body pointer, reference count, flags, inline word.
#define _SV_HEAD(ptrtype) \
  ptrtype sv_any;         \
  U32 sv_refcnt;          \
  U32 sv_flags

#define _SV_HEAD_UNION   \
  union {                \
    char *svu_pv;        \
    IV svu_iv;           \
    UV svu_uv;           \
    SV *svu_rv;          \
    SV **svu_array;      \
    HE **svu_hash;       \
    GP *svu_gp;          \
    void *svu_ptr;       \
  } sv_u

struct xpv;
struct xpvav;
struct xpvhv;
struct xpvgv;
struct xpvcv;
struct xpvio;

struct sv {
  _SV_HEAD(void *);
  _SV_HEAD_UNION;
};
struct av {
  _SV_HEAD(struct xpvav *);
  _SV_HEAD_UNION;
};
struct hv {
  _SV_HEAD(struct xpvhv *);
  _SV_HEAD_UNION;
};
struct gv {
  _SV_HEAD(struct xpvgv *);
  _SV_HEAD_UNION;
};
struct cv {
  _SV_HEAD(struct xpvcv *);
  _SV_HEAD_UNION;
};
struct io {
  _SV_HEAD(struct xpvio *);
  _SV_HEAD_UNION;
};

// Bodies. Every layout is a prefix-compatible extension of xpvmg, so a field
// has the same place in every layout that has it. Types whose row does not
// allocate the number slot point their body pointer that many bytes before
// the allocation.
union _xnvu {
  NV xnv_nv;
  HV *xgv_stash;  // glob: owning stash (weak)
  struct {
    U32 xlow;
    U32 xhigh;
  } xpad_cop_seq;  // pad names: scope sequence range
  struct {
    U32 xbm_previous;
    U8 xbm_flags;
    U8 xbm_rare;
  } xbm_s;  // Boyer-Moore tables
};

union _xivu {
  IV xivu_iv;
  UV xivu_uv;
  I32 xivu_i32;
  HEK *xivu_namehek;  // glob name
  SSize_t xivu_keys;  // hash key count
};

union _xmgu {
  MAGIC *xmg_magic;
  HV *xmg_ourstash;  // pad names of "our" variables
};

#define _XPV_HEAD      \
  union _xnvu xnv_u;   \
  STRLEN xpv_cur;      \
  STRLEN xpv_len

#define _XPVMG_HEAD    \
  union _xivu xiv_u;   \
  union _xmgu xmg_u;   \
  HV *xmg_stash

struct xpvnv_only {
  union _xnvu xnv_u;
};
struct xpv {
  _XPV_HEAD;
};
struct xpviv {
  _XPV_HEAD;
  union _xivu xiv_u;
};
typedef struct xpviv xpvnv;
struct xpvnv_s {
  _XPV_HEAD;
  union _xivu xiv_u;
};
struct xpvmg {
  _XPV_HEAD;
  _XPVMG_HEAD;
};
struct xpvlv {
  _XPV_HEAD;
  _XPVMG_HEAD;
  STRLEN xlv_targoff;
  STRLEN xlv_targlen;
  SV *xlv_targ;
  char xlv_type;
};
struct xpvgv {
  _XPV_HEAD;  // xnv_u.xgv_stash; xpv_cur holds the glob flags
  _XPVMG_HEAD;  // xiv_u.xivu_namehek
};
struct xpvav {
  union _xnvu xnv_u;
  SSize_t xav_fill;  // highest index in use
  SSize_t xav_max;   // highest index with a slot
  SV **xav_alloc;    // start of the allocation
  union _xmgu xmg_u;
  HV *xmg_stash;
};
struct xpvhv {
  union _xnvu xnv_u;
  STRLEN xhv_fill;  // buckets in use
  STRLEN xhv_max;   // bucket count minus one
  union _xivu xiv_u;  // xivu_keys
  union _xmgu xmg_u;
  HV *xmg_stash;
};

typedef void (*XSUBADDR_t)(CV *);
typedef OP *(*Quon_ppaddr_t)(void);

union _xcvu_start {
  OP *xcv_start;
  union {
    IV any_i32;
    IV any_iv;
    UV any_uv;
    void *any_ptr;
    SV *any_sv;
  } xcv_xsubany;
};
union _xcvu_root {
  OP *xcv_root;
  XSUBADDR_t xcv_xsub;
};

struct xpvcv {
  _XPV_HEAD;
  union _xivu xiv_u;  // DEPTH / LINES
  union _xmgu xmg_u;
  HV *xmg_stash;
  HV *xcv_stash;
  union _xcvu_start xcv_start_u;
  union _xcvu_root xcv_root_u;
  GV *xcv_gv;
  char *xcv_file;
  AV *xcv_padlist;
  CV *xcv_outside;
  U32 xcv_outside_seq;
  U16 xcv_flags;
};

typedef struct QuonIO_layer QuonIO_layer;
typedef QuonIO_layer *QuonIO;  // a handle: slot of the handle table

struct xpvio {
  _XPV_HEAD;
  union _xivu xiv_u;  // line count
  union _xmgu xmg_u;
  HV *xmg_stash;
  QuonIO *xio_ifp;
  QuonIO *xio_ofp;
  void *xio_dirp;  // DIR *
  IV xio_page;
  IV xio_page_len;
  IV xio_lines_left;
  char *xio_top_name;
  GV *xio_top_gv;
  char *xio_fmt_name;
  GV *xio_fmt_gv;
  char *xio_bottom_name;
  GV *xio_bottom_gv;
  char xio_type;
  U8 xio_flags;
};

// ---- Accessors ----
#define SvANY(sv) ((sv)->sv_any)
#define SvFLAGS(sv) ((sv)->sv_flags)
#define SvREFCNT(sv) ((sv)->sv_refcnt)
#define SvTYPE(sv) ((svtype)((sv)->sv_flags & SVTYPEMASK))
#define SvIS_FREED(sv) ((sv)->sv_flags == SVTYPEMASK)

#define SvIOK(sv) (SvFLAGS(sv) & SVf_IOK)
#define SvNOK(sv) (SvFLAGS(sv) & SVf_NOK)
#define SvPOK(sv) (SvFLAGS(sv) & SVf_POK)
#define SvROK(sv) (SvFLAGS(sv) & SVf_ROK)
#define SvIOKp(sv) (SvFLAGS(sv) & SVp_IOK)
#define SvNOKp(sv) (SvFLAGS(sv) & SVp_NOK)
#define SvPOKp(sv) (SvFLAGS(sv) & SVp_POK)
#define SvNIOK(sv) (SvFLAGS(sv) & (SVf_IOK | SVf_NOK))
#define SvNIOKp(sv) (SvFLAGS(sv) & (SVp_IOK | SVp_NOK))
#define SvOK(sv) (SvFLAGS(sv) & 0xff00)
#define SvOOK(sv) (SvFLAGS(sv) & SVf_OOK)
#define SvFAKE(sv) (SvFLAGS(sv) & SVf_FAKE)
#define SvREADONLY(sv) (SvFLAGS(sv) & SVf_READONLY)
#define SvUTF8(sv) (SvFLAGS(sv) & SVf_UTF8)
#define SvIsUV(sv) (SvFLAGS(sv) & SVf_IVisUV)
#define SvOBJECT(sv) (SvFLAGS(sv) & SVs_OBJECT)
#define SvTEMP(sv) (SvFLAGS(sv) & SVs_TEMP)
#define SvPADTMP(sv) (SvFLAGS(sv) & SVs_PADTMP)
#define SvPADMY(sv) (SvFLAGS(sv) & SVs_PADMY)
#define SvGMAGICAL(sv) (SvFLAGS(sv) & SVs_GMG)
#define SvSMAGICAL(sv) (SvFLAGS(sv) & SVs_SMG)
#define SvRMAGICAL(sv) (SvFLAGS(sv) & SVs_RMG)
#define SvMAGICAL(sv) (SvFLAGS(sv) & (SVs_GMG | SVs_SMG | SVs_RMG))
#define SvWEAKREF(sv) ((SvFLAGS(sv) & (SVf_ROK | SVprv_WEAKREF)) == (SVf_ROK | SVprv_WEAKREF))
#define SvTHINKFIRST(sv) (SvFLAGS(sv) & SVf_THINKFIRST)
#define SvAMAGIC(sv) (SvROK(sv) && SvRV(sv) && SvOBJECT(SvRV(sv)) && (SvFLAGS(SvRV(sv)) & SVf_AMAGIC))

#define SvFLAGS_on(sv, f) (SvFLAGS(sv) |= (f))
#define SvFLAGS_off(sv, f) (SvFLAGS(sv) &= ~(U32)(f))
#define SvREADONLY_on(sv) SvFLAGS_on(sv, SVf_READONLY)
#define SvREADONLY_off(sv) SvFLAGS_off(sv, SVf_READONLY)
#define SvTEMP_on(sv) SvFLAGS_on(sv, SVs_TEMP)
#define SvTEMP_off(sv) SvFLAGS_off(sv, SVs_TEMP)
#define SvOBJECT_on(sv) SvFLAGS_on(sv, SVs_OBJECT)
#define SvOBJECT_off(sv) SvFLAGS_off(sv, SVs_OBJECT)
#define SvROK_on(sv) SvFLAGS_on(sv, SVf_ROK)
#define SvROK_off(sv) SvFLAGS_off(sv, SVf_ROK | SVprv_WEAKREF)
#define SvUTF8_on(sv) SvFLAGS_on(sv, SVf_UTF8)
#define SvUTF8_off(sv) SvFLAGS_off(sv, SVf_UTF8)
#define SvOOK_off(sv) ((void)(SvOOK(sv) && Quon_sv_backoff(sv)))
#define SvFAKE_on(sv) SvFLAGS_on(sv, SVf_FAKE)
#define SvFAKE_off(sv) SvFLAGS_off(sv, SVf_FAKE)
#define SvOK_off(sv) (SvFLAGS(sv) &= SVf_OK_CLEAR_MASK)
#define SvOK_off_exc_UTF8(sv) (SvFLAGS(sv) &= SVf_OK_CLEAR_MASK_PV)

#define SvIOK_on(sv) SvFLAGS_on(sv, SVf_IOK | SVp_IOK)
#define SvNOK_on(sv) SvFLAGS_on(sv, SVf_NOK | SVp_NOK)
#define SvPOK_on(sv) SvFLAGS_on(sv, SVf_POK | SVp_POK)
#define SvIOKp_on(sv) SvFLAGS_on(sv, SVp_IOK)
#define SvNOKp_on(sv) SvFLAGS_on(sv, SVp_NOK)
#define SvPOKp_on(sv) SvFLAGS_on(sv, SVp_POK)
#define SvIsUV_on(sv) SvFLAGS_on(sv, SVf_IVisUV)
#define SvIsUV_off(sv) SvFLAGS_off(sv, SVf_IVisUV)
// The string becomes the only valid kind; SVf_UTF8 is kept.
#define SvPOK_only(sv) (SvFLAGS(sv) = (SvFLAGS(sv) & SVf_OK_CLEAR_MASK_PV) | SVf_POK | SVp_POK)

#define SvRV(sv) ((sv)->sv_u.svu_rv)
#define SvRV_set(sv, v) ((sv)->sv_u.svu_rv = (v))
#define SvPVX(sv) ((sv)->sv_u.svu_pv)
#define SvPVX_const(sv) ((const char *)((sv)->sv_u.svu_pv))
#define SvPV_set(sv, v) ((sv)->sv_u.svu_pv = (v))
#define SvCUR(sv) (((struct xpv *)SvANY(sv))->xpv_cur)
#define SvLEN(sv) (((struct xpv *)SvANY(sv))->xpv_len)
#define SvCUR_set(sv, v) (SvCUR(sv) = (v))
#define SvLEN_set(sv, v) (SvLEN(sv) = (v))
#define SvEND(sv) ((sv)->sv_u.svu_pv + SvCUR(sv))
#define SvIVX(sv) (((struct xpviv *)SvANY(sv))->xiv_u.xivu_iv)
#define SvUVX(sv) (((struct xpviv *)SvANY(sv))->xiv_u.xivu_uv)
#define SvIV_set(sv, v) (SvIVX(sv) = (v))
#define SvUV_set(sv, v) (SvUVX(sv) = (v))
#define SvNVX(sv) (((struct xpvnv_s *)SvANY(sv))->xnv_u.xnv_nv)
#define SvNV_set(sv, v) (SvNVX(sv) = (v))
#define SvMAGIC(sv) (((struct xpvmg *)SvANY(sv))->xmg_u.xmg_magic)
#define SvMAGIC_set(sv, v) (SvMAGIC(sv) = (v))
#define SvSTASH(sv) (((struct xpvmg *)SvANY(sv))->xmg_stash)
#define SvSTASH_set(sv, v) (SvSTASH(sv) = (v))
#define SvOURSTASH(sv) (((struct xpvmg *)SvANY(sv))->xmg_u.xmg_ourstash)

#define LvTYPE(sv) (((struct xpvlv *)SvANY(sv))->xlv_type)
#define LvTARG(sv) (((struct xpvlv *)SvANY(sv))->xlv_targ)
#define LvTARGOFF(sv) (((struct xpvlv *)SvANY(sv))->xlv_targoff)
#define LvTARGLEN(sv) (((struct xpvlv *)SvANY(sv))->xlv_targlen)

#define IoIFP(sv) (((struct xpvio *)SvANY(sv))->xio_ifp)
#define IoOFP(sv) (((struct xpvio *)SvANY(sv))->xio_ofp)
#define IoDIRP(sv) (((struct xpvio *)SvANY(sv))->xio_dirp)
#define IoLINES(sv) (((struct xpvio *)SvANY(sv))->xiv_u.xivu_iv)
#define IoPAGE(sv) (((struct xpvio *)SvANY(sv))->xio_page)
#define IoPAGE_LEN(sv) (((struct xpvio *)SvANY(sv))->xio_page_len)
#define IoLINES_LEFT(sv) (((struct xpvio *)SvANY(sv))->xio_lines_left)
#define IoTOP_NAME(sv) (((struct xpvio *)SvANY(sv))->xio_top_name)
#define IoTOP_GV(sv) (((struct xpvio *)SvANY(sv))->xio_top_gv)
#define IoFMT_NAME(sv) (((struct xpvio *)SvANY(sv))->xio_fmt_name)
#define IoFMT_GV(sv) (((struct xpvio *)SvANY(sv))->xio_fmt_gv)
#define IoBOTTOM_NAME(sv) (((struct xpvio *)SvANY(sv))->xio_bottom_name)
#define IoBOTTOM_GV(sv) (((struct xpvio *)SvANY(sv))->xio_bottom_gv)
#define IoTYPE(sv) (((struct xpvio *)SvANY(sv))->xio_type)
#define IoFLAGS(sv) (((struct xpvio *)SvANY(sv))->xio_flags)

// The buffer holds at least len bytes (the value must be of type PV or above).
#define SvGROW(sv, len) (SvLEN(sv) < (len) ? Quon_sv_grow((sv), (len)) : SvPVX(sv))
#define SvUPGRADE(sv, mt) ((void)(SvTYPE(sv) >= (mt) || (Quon_sv_upgrade((SV *)(sv), (mt)), 1)))

#define SvREFCNT_inc(sv) Quon_SvREFCNT_inc((SV *)(sv))
#define SvREFCNT_inc_simple_void_NN(sv) ((void)++SvREFCNT((SV *)(sv)))
// The other forms native code uses: "NN" when the value is known not to be
// null, "void" when the result is not wanted.
#define SvREFCNT_inc_simple(sv) SvREFCNT_inc(sv)
#define SvREFCNT_inc_NN(sv) (++SvREFCNT((SV *)(sv)), (SV *)(sv))
#define SvREFCNT_inc_simple_NN(sv) SvREFCNT_inc_NN(sv)
#define SvREFCNT_inc_void(sv) ((void)SvREFCNT_inc(sv))
#define SvREFCNT_inc_simple_void(sv) ((void)SvREFCNT_inc(sv))
#define SvREFCNT_inc_void_NN(sv) SvREFCNT_inc_simple_void_NN(sv)
#define SvREFCNT_dec(sv) Quon_SvREFCNT_dec((SV *)(sv))

#define SvIMMORTAL(sv) \
  ((sv) == &QN_sv_undef || (sv) == &QN_sv_yes || (sv) == &QN_sv_no || (sv) == &QN_sv_placeholder)
#define SvREFCNT_IMMORTAL 0x7fffffffU

#define isGV_with_GP(sv) \
  ((SvFLAGS(sv) & (SVp_POK | SVp_SCREAM)) == SVp_SCREAM && (SvTYPE(sv) == SVt_PVGV || SvTYPE(sv) == SVt_PVLV))

extern "C" {
// The message texts shared by every place that refuses a change.
extern const char QN_no_modify[];  // "Modification of a read-only value attempted"
extern const char QN_no_usym[];    // "Can't use an undefined value as %s reference"

void Quon_sv_upgrade(SV *sv, svtype new_type);
SV *Quon_newSV(STRLEN len);
SV *Quon_newSV_int(IV i);
char *Quon_sv_grow(SV *sv, STRLEN newlen);
int Quon_sv_backoff(SV *sv);
// The number of bytes chopped off the front of a string with SVf_OOK.
STRLEN Quon_sv_ook_offset(const SV *sv);
void Quon_offer_nice_chunk(void *chunk, size_t chunk_size);
void *Quon_get_arena(size_t arena_size, U32 svtype);
SV *Quon_sv_newref(SV *sv);
void Quon_sv_free(SV *sv);
void Quon_sv_free2(SV *sv);
void Quon_sv_clear(SV *sv);
void Quon_sv_clean_objs(void);
I32 Quon_sv_clean_all(void);
void Quon_sv_free_arenas(void);
void Quon_sv_report_used(void);
bool Quon_sv_destroyable(SV *sv);
const char *Quon_sv_reftype(const SV *sv, int ob);

// ---- Setting and converting numbers and strings ----
void Quon_sv_setiv(SV *sv, IV i);
void Quon_sv_setiv_mg(SV *sv, IV i);
void Quon_sv_setuv(SV *sv, UV u);
void Quon_sv_setuv_mg(SV *sv, UV u);
void Quon_sv_setnv(SV *sv, NV n);
void Quon_sv_setnv_mg(SV *sv, NV n);
IV Quon_sv_2iv_flags(SV *sv, U32 flags);
UV Quon_sv_2uv_flags(SV *sv, U32 flags);
NV Quon_sv_2nv(SV *sv);
SV *Quon_sv_2num(SV *sv);
char *Quon_sv_2pv_flags(SV *sv, STRLEN *lp, U32 flags);
bool Quon_sv_2bool(SV *sv);
void Quon_sv_copypv(SV *dsv, SV *ssv);
char *Quon_sv_2pvbyte(SV *sv, STRLEN *lp);
char *Quon_sv_2pvutf8(SV *sv, STRLEN *lp);
I32 Quon_looks_like_number(SV *sv);

// ---- String buffer operations ----
void Quon_sv_setpvn(SV *sv, const char *ptr, STRLEN len);
void Quon_sv_setpvn_mg(SV *sv, const char *ptr, STRLEN len);
void Quon_sv_setpv(SV *sv, const char *ptr);
void Quon_sv_setpv_mg(SV *sv, const char *ptr);
void Quon_sv_usepvn_flags(SV *sv, char *ptr, STRLEN len, U32 flags);
void Quon_sv_force_normal_flags(SV *sv, U32 flags);
void Quon_sv_chop(SV *sv, const char *ptr);
void Quon_sv_catpvn_flags(SV *dsv, const char *sstr, STRLEN len, U32 flags);
void Quon_sv_catsv_flags(SV *dsv, SV *ssv, U32 flags);
// Reads one record as $/ asks into sv from byte `append` on; NULL at the end.
char *Quon_sv_gets(SV *sv, QuonIO *fp, SSize_t append);
void Quon_sv_catpv(SV *sv, const char *ptr);
void Quon_sv_catpv_mg(SV *sv, const char *ptr);
void Quon_sv_insert_flags(SV *bigstr, STRLEN offset, STRLEN len, const char *little, STRLEN littlelen,
                          U32 flags);
void Quon_sv_replace(SV *sv, SV *nsv);

// ---- Scalar assignment ----
void Quon_sv_setsv_flags(SV *dsv, SV *ssv, U32 flags);
void Quon_sv_setsv_mg(SV *dsv, SV *ssv);

// ---- Constructors, mortals, references and blessing ----
SV *Quon_newSV_type(svtype type);
SV *Quon_newSViv(IV i);
SV *Quon_newSVuv(UV u);
SV *Quon_newSVnv(NV n);
SV *Quon_newSVpvn(const char *s, STRLEN len);
SV *Quon_newSVpv(const char *s, STRLEN len);
SV *Quon_newSVpvn_flags(const char *s, STRLEN len, U32 flags);
SV *Quon_newSVhek(const HEK *hek);
SV *Quon_newSVpvn_share(const char *s, I32 len, U32 hash);
SV *Quon_newSVsv(SV *old);
SV *Quon_newRV(SV *referent);
SV *Quon_newRV_noinc(SV *referent);
SV *Quon_sv_newmortal(void);
SV *Quon_sv_mortalcopy(SV *old);
SV *Quon_sv_2mortal(SV *sv);
SV *Quon_newSVrv(SV *rv, const char *classname);
SV *Quon_sv_setref_pv(SV *rv, const char *classname, void *pv);
SV *Quon_sv_setref_iv(SV *rv, const char *classname, IV iv);
SV *Quon_sv_setref_uv(SV *rv, const char *classname, UV uv);
SV *Quon_sv_setref_nv(SV *rv, const char *classname, NV nv);
SV *Quon_sv_setref_pvn(SV *rv, const char *classname, const char *pv, STRLEN n);
SV *Quon_sv_bless(SV *sv, HV *stash);
void Quon_sv_unref_flags(SV *ref, U32 flags);
int Quon_sv_isobject(SV *sv);
int Quon_sv_isa(SV *sv, const char *name);
IO *Quon_sv_2io(SV *sv);
CV *Quon_sv_2cv(SV *sv, HV **st, GV **gvp, I32 lref);
I32 Quon_sv_true(SV *sv);
char *Quon_sv_pvn_force_flags(SV *sv, STRLEN *lp, U32 flags);
char *Quon_sv_pvbyten_force(SV *sv, STRLEN *lp);
char *Quon_sv_pvutf8n_force(SV *sv, STRLEN *lp);
bool Quon_sv_tainted(SV *sv);
void Quon_sv_untaint(SV *sv);
void Quon_sv_setpviv(SV *sv, IV iv);
void Quon_sv_setpviv_mg(SV *sv, IV iv);
void Quon_sv_reset(const char *s, HV *stash);
}

// Count helpers as inline functions so that arguments are evaluated once.
static inline SV *Quon_SvREFCNT_inc(SV *sv) {
  if (LIKELY(sv != nullptr)) ++SvREFCNT(sv);
  return sv;
}
static inline void Quon_SvREFCNT_dec(SV *sv) {
  if (LIKELY(sv != nullptr)) {
    if (SvREFCNT(sv) > 1)
      --SvREFCNT(sv);
    else
      Quon_sv_free(sv);
  }
}

// ---- Value accessors ----
// The public flag of the wanted kind lets the field be read directly;
// otherwise the conversion derives (and usually caches) it.
#define SvIV(sv) (SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags((sv), SV_GET_MAGIC))
#define SvUV(sv) (SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv_flags((sv), SV_GET_MAGIC))
#define SvIV_nomg(sv) (SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags((sv), 0))
#define SvUV_nomg(sv) (SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv_flags((sv), 0))
#define SvNV(sv) (SvNOK(sv) ? SvNVX(sv) : Quon_sv_2nv(sv))
#define SvPV_flags(sv, lp, flags) \
  (SvPOK(sv) ? ((lp) = SvCUR(sv), SvPVX(sv)) : Quon_sv_2pv_flags((sv), &(lp), (flags)))
#define SvPV(sv, lp) SvPV_flags(sv, lp, SV_GET_MAGIC)
#define SvPV_const(sv, lp) ((const char *)SvPV(sv, lp))
#define SvPV_nomg(sv, lp) SvPV_flags(sv, lp, 0)
#define SvPV_nolen(sv) (SvPOK(sv) ? SvPVX(sv) : Quon_sv_2pv_flags((sv), nullptr, SV_GET_MAGIC))
#define SvPV_nolen_const(sv) ((const char *)SvPV_nolen(sv))
#define SvPV_force_flags(sv, lp, flags)                                                  \
  ((SvFLAGS(sv) & (SVf_POK | SVf_THINKFIRST)) == SVf_POK ? ((lp) = SvCUR(sv), SvPVX(sv)) \
                                                          : Quon_sv_pvn_force_flags((sv), &(lp), (flags)))
#define SvPV_force(sv, lp) SvPV_force_flags(sv, lp, SV_GET_MAGIC)
#define SvPVbyte(sv, lp) \
  ((SvFLAGS(sv) & (SVf_POK | SVf_UTF8)) == SVf_POK ? ((lp) = SvCUR(sv), SvPVX(sv)) : Quon_sv_2pvbyte((sv), &(lp)))
#define SvPVutf8(sv, lp)                                                                  \
  ((SvFLAGS(sv) & (SVf_POK | SVf_UTF8)) == (SVf_POK | SVf_UTF8) ? ((lp) = SvCUR(sv), SvPVX(sv)) \
                                                                  : Quon_sv_2pvutf8((sv), &(lp)))
#define SvTRUE(sv) ((sv) != nullptr && Quon_sv_true(sv))
#define SvGETMAGIC(sv) ((void)(UNLIKELY(SvGMAGICAL(sv)) && Quon_mg_get(sv)))
#define SvSETMAGIC(sv) ((void)(UNLIKELY(SvSMAGICAL(sv)) && Quon_mg_set(sv)))

#define sv_setsv(dsv, ssv) Quon_sv_setsv_flags((dsv), (ssv), SV_GET_MAGIC)
#define sv_catsv(dsv, ssv) Quon_sv_catsv_flags((dsv), (ssv), SV_GET_MAGIC)
#define sv_catpvn(dsv, p, n) Quon_sv_catpvn_flags((dsv), (p), (n), SV_GET_MAGIC)
#define sv_catpvs(sv, str) Quon_sv_catpvn_flags((sv), STR_WITH_LEN(str), SV_GET_MAGIC)
#define sv_setpvs(sv, str) Quon_sv_setpvn((sv), STR_WITH_LEN(str))
#define newSVpvs(str) Quon_newSVpvn(STR_WITH_LEN(str))
#define newSVpvs_flags(str, flags) Quon_newSVpvn_flags(STR_WITH_LEN(str), (flags))
#define sv_2mortal(sv) Quon_sv_2mortal(sv)


#endif
