// Internal helpers shared by the scalar-value sources (sv*.cpp); not part of
// the exported interface.
#ifndef QUON_SVPRIV_H
#define QUON_SVPRIV_H

#include "quon.h"

// Warning categories the conversions and assignments report under.
#ifndef WARNCAT_12
#define WARNCAT_12 12  // misc: "Undefined value assigned to typeglob"
#endif
#ifndef WARNCAT_13
#define WARNCAT_13 13  // numeric: "isn't numeric"
#endif
#ifndef WARNCAT_19
#define WARNCAT_19 19  // redefine
#endif
#ifndef WARNCAT_41
#define WARNCAT_41 41  // uninitialized
#endif

#define HINT_BYTES 0x00000008  // "use bytes" in force

// Number-to-text sizes: the decimal text of any 64-bit integer with its
// sign; significant digits of a number and the buffer that takes them.
#define IV_TEXT_SIZE 24
#define NV_DIG_TEXT 15
#define NV_TEXT_SIZE 35

// Pushes one entry for sv on the temporaries stack (no flag change).
static inline void S_push_tmp(SV *sv) {
  if (UNLIKELY(QN_tmps_ix + 1 >= QN_tmps_max)) Quon_tmps_grow(1);
  QN_tmps_stack[++QN_tmps_ix] = sv;
}

// A head with no body, count 1 and no flags.
static inline SV *S_new_sv(void) { return Quon_newSV(0); }

// The value is read-only, a shared-key or fake string, or a reference.
static inline bool S_thinkfirst(const SV *sv) { return SvFLAGS(sv) & SVf_THINKFIRST; }

// provisional: owned by ops (custom op names) and the compiler (statement
// records)
extern "C" {
const char *Quon_custom_op_desc(const OP *o);
U32 Quon_cop_hints(const COP *cop);      // the statement's hints word
HV *Quon_cop_stash(const COP *cop);      // the statement's package
U32 Quon_cop_line(const COP *cop);       // the statement's line
bool Quon_cop_is_compiling(const COP *cop);  // cop is the compile-time statement
}

// The name and the description of the current op, or NULL when none runs.
static inline const char *S_op_name(void) {
  if (!QN_op) return nullptr;
  return QN_op->op_type == OP_CUSTOM ? Quon_custom_op_name(QN_op) : OP_NAME(QN_op);
}
static inline const char *S_op_desc(void) {
  if (!QN_op) return nullptr;
  return QN_op->op_type == OP_CUSTOM ? Quon_custom_op_desc(QN_op) : OP_DESC(QN_op);
}
// "use bytes" is in force for the current statement.
static inline bool S_in_bytes(void) { return QN_curcop && (Quon_cop_hints(QN_curcop) & HINT_BYTES); }
// A statement is being compiled (read-only values may then be changed).
static inline bool S_compiling(void) { return QN_curcop && Quon_cop_is_compiling(QN_curcop); }
static inline HV *S_curcop_stash(void) { return QN_curcop ? Quon_cop_stash(QN_curcop) : nullptr; }
static inline U32 S_curcop_line(void) { return QN_curcop ? Quon_cop_line(QN_curcop) : 0; }

// The shared key table keeps each key's use count in the entry that holds
// its key record, directly in front of it.
struct S_shared_key_entry {
  struct he entry;
  struct hek key;
};
static inline void S_share_hek_hek(HEK *hek) {
  S_shared_key_entry *e = (S_shared_key_entry *)((char *)hek - offsetof(S_shared_key_entry, key));
  ++e->entry.he_valu.hent_refcount;
}
static inline HEK *S_shared_hek_of(const char *key) {
  return (HEK *)(key - offsetof(struct hek, hek_key));
}

// The value is tainted (taint magic marked as such).
#define SvTAINTED(sv) (SvMAGICAL(sv) && Quon_sv_tainted(sv))

// Taint magic for a value set while the current expression is tainted.
static inline void S_taint_if_tainted(SV *sv) {
  if (UNLIKELY(QN_tainting && QN_tainted)) Quon_sv_magic(sv, nullptr, 't', nullptr, 0);
}

// provisional: owned by utf8 (UTF-8 state of scalars, numeric parsing)
extern "C" {
STRLEN Quon_sv_utf8_upgrade_flags_grow(SV *sv, U32 flags, STRLEN extra);
bool Quon_sv_utf8_downgrade(SV *sv, bool fail_ok);
int Quon_grok_number(const char *pv, STRLEN len, UV *valuep);
NV Quon_my_atof(const char *s);
IV Quon_cast_iv(NV f);
UV Quon_cast_uv(NV f);
U8 *Quon_bytes_to_utf8(const U8 *s, STRLEN *len);
U8 *Quon_bytes_from_utf8(const U8 *s, STRLEN *len, bool *is_utf8);
}
#ifndef IS_NUMBER_IN_UV
#define IS_NUMBER_IN_UV 0x01
#define IS_NUMBER_GREATER_THAN_UV_MAX 0x02
#define IS_NUMBER_NOT_INT 0x04
#define IS_NUMBER_NEG 0x08
#define IS_NUMBER_INFINITY 0x10
#define IS_NUMBER_NAN 0x20
#endif

// provisional: owned by mess (save stack)
extern "C" {
void Quon_save_pushptr(void *ptr, int type);
void Quon_save_generic_svref(SV **sptr);
}
#ifndef SAVEt_FREEPV
#define SAVEt_FREEPV 17
#endif

// provisional: owned by later areas (globs, hashes, overloading, warnings,
// display, patterns, sub definition)
extern "C" {
SV *Quon_amagic_call(SV *left, SV *right, int method, int flags);
int Quon_Gv_AMupdate(HV *stash, bool destructing);
void Quon_gv_efullname4(SV *sv, const GV *gv, const char *prefix, bool keepmain);
GV *Quon_gv_fetchsv(SV *name, I32 flags, svtype sv_type);
HV *Quon_gv_stashpv(const char *name, I32 flags);
GP *Quon_gp_ref(GP *gp);
void Quon_gv_name_set(GV *gv, const char *name, U32 len, U32 flags);
void Quon_mro_isa_changed_in(HV *stash);
void Quon_cv_ckproto_len(const CV *cv, const GV *gv, const char *p, STRLEN len);
I32 Quon_sv_cmp(SV *sv1, SV *sv2);
HEK *Quon_share_hek(const char *str, I32 len, U32 hash);
void Quon_av_clear(AV *av);
void Quon_hv_clear(HV *hv);
void Quon_my_clearenv(void);
void Quon_report_uninit(const SV *uninit_sv);
char *Quon_sv_uni_display(SV *dsv, SV *ssv, STRLEN pvlim, UV flags);
REGEXP *Quon_reg_temp_copy(REGEXP *ret_x, REGEXP *rx);
I32 Quon_start_subparse(I32 is_format, U32 flags);
CV *Quon_newSUB(I32 floor, OP *o, OP *proto, OP *block);
OP *Quon_newSVOP(I32 type, I32 flags, SV *sv);
SV *Quon_cv_const_sv(const CV *cv);
}

#define AMG_bool 8
#define AMG_numer 9
#define AMG_string 10
#define AMG_to_cv 5
#define AMGf_noright 1
#define AMGf_unary 8

#endif
