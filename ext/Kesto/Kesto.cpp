// Kesto: the compiled program as objects. Every interpreter record a script
// looks at (ops, values, globs, pads, magic, hints) is handed out as a
// blessed reference to a scalar holding the record's address; the accessor
// subs read the record's fields when called. Nothing is copied and no
// reference count is taken on a record: the interpreter owns them all.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "quon.h"
#include "compile/hints.h"
#include "value/internal.h"
#include "xsub.h"

// ---- Module state ----

static const char S_version[] = "1.23";
static const char S_file[] = "Kesto";

// The values index S_opclassnames and S_opsizes, so the three lists must keep the same order; the
// asserts below check only the lengths. OPc_NULL comes first so that a null op maps to entry 0,
// which has the class Kesto::NULL and the size 0.
enum OpClass {
  OPc_NULL, OPc_BASEOP, OPc_UNOP, OPc_BINOP, OPc_LOGOP, OPc_LISTOP,
  OPc_PMOP, OPc_SVOP, OPc_PADOP, OPc_PVOP, OPc_LOOP, OPc_COP,
};

static const char *const S_opclassnames[] = {
    "Kesto::NULL", "Kesto::OP", "Kesto::UNOP", "Kesto::BINOP", "Kesto::LOGOP", "Kesto::LISTOP",
    "Kesto::PMOP", "Kesto::SVOP", "Kesto::PADOP", "Kesto::PVOP", "Kesto::LOOP", "Kesto::COP"};

// The sizes of this build's op records, by class.
static const size_t S_opsizes[] = {0,
                                   sizeof(OP),
                                   sizeof(UNOP),
                                   sizeof(BINOP),
                                   sizeof(LOGOP),
                                   sizeof(LISTOP),
                                   sizeof(PMOP),
                                   sizeof(SVOP),
                                   sizeof(PADOP),
                                   sizeof(PVOP),
                                   sizeof(LOOP),
                                   sizeof(COP)};
static_assert(sizeof(S_opclassnames) / sizeof(*S_opclassnames) == 12, "twelve op classes");
static_assert(sizeof(S_opsizes) / sizeof(*S_opsizes) == 12, "a size per op class");

// Indexed by SvTYPE, so the names must follow the order of the value types. The constants table
// below gives SVt_PVGV as 9 and SVt_PVHV as 12, and entries 9 and 12 here are Kesto::GV and
// Kesto::HV.
static const char *const S_svclassnames[] = {
    "Kesto::NULL", "Kesto::BIND", "Kesto::IV", "Kesto::NV", "Kesto::PV", "Kesto::PVIV", "Kesto::PVNV", "Kesto::PVMG",
    "Kesto::REGEXP", "Kesto::GV", "Kesto::PVLV", "Kesto::AV", "Kesto::HV", "Kesto::CV", "Kesto::FM", "Kesto::IO"};
static_assert(sizeof(S_svclassnames) / sizeof(*S_svclassnames) == SVt_LAST, "a class per value type");

struct KestoState {
  I32 walkoptree_debug = 0;      // set once by walkoptree_debug, read by walkoptree
  const void *specialsv_list[7]; // compared by identity; the index is the object's value
};
// Shared by every sub here. Static storage starts the list out as nulls; boot_Kesto then fills it,
// and the object makers search it on each call.
static KestoState my_cxt;

// ---- Op classes ----

static int S_cc_opclass(const OP *o) {
  if (!o) return OPc_NULL;
  // For these three ops the class recorded in QN_opargs is not enough, as flags on the op itself
  // decide which record layout it has. They must be settled before the table lookup below, because
  // a wrong class makes an accessor read fields the record does not have.
  switch (o->op_type) {
    case OP_NULL: return (o->op_flags & OPf_KIDS) ? OPc_UNOP : OPc_BASEOP;
    // Private bit 0x40 marks an assignment that has a single operand, so it has no op_last to read
    // and counts as a UNOP.
    case OP_SASSIGN: return (o->op_private & 0x40) ? OPc_UNOP : OPc_BINOP;
    case OP_AELEMFAST: return (o->op_flags & OPf_SPECIAL) ? OPc_BASEOP : OPc_SVOP;
    default: break;
  }
  // The op's class number sits in bits 9 to 12 of its QN_opargs word, above the flag bits and
  // below the operand types. A word with 0x0600 in those bits, for example, gives 3, a LOGOP.
  // S_oplist decodes the same bits, so the two must change together.
  switch ((QN_opargs[o->op_type] & 0x1e00) >> 9) {
    case 0: return OPc_BASEOP;
    case 1: return OPc_UNOP;
    case 2: return OPc_BINOP;
    case 3: return OPc_LOGOP;
    // The two low private bits are the constants OPpTRANS_FROM_UTF and OPpTRANS_TO_UTF. With
    // either set the operand is a value rather than a plain byte table, so the op is read as an
    // SVOP.
    case 4: return OPc_LISTOP;
    case 5: return OPc_PMOP;
    case 6: return OPc_SVOP;
    case 7: return OPc_PADOP;
    case 8: return (o->op_private & 0x03) ? OPc_SVOP : OPc_PVOP;
    case 9: return OPc_LOOP;
    case 10: return OPc_COP;
    case 11: return (o->op_flags & OPf_KIDS) ? OPc_UNOP : OPc_BASEOP;
    // Class 12 covers three layouts: with kids it is a UNOP, without kids but with OPf_REF it
    // carries a value, and with neither it is a bare op. The kids test has to come first, since it
    // wins when both flags are set.
    case 12:
      if (o->op_flags & OPf_KIDS) return OPc_UNOP;
      return (o->op_flags & OPf_REF) ? OPc_SVOP : OPc_BASEOP;
    // Class 13 is told apart by flags too: OPf_STACKED means the operand is computed by a child
    // op, OPf_SPECIAL means there is no operand, and otherwise the operand is a string held in the
    // op.
    case 13:
      if (o->op_flags & OPf_STACKED) return OPc_UNOP;
      return (o->op_flags & OPf_SPECIAL) ? OPc_BASEOP : OPc_PVOP;
    default:
      // Reached for class numbers 14 and 15. BASEOP is the fallback because its fields are common
      // to all op records, so reading the op as one touches nothing beyond the shared head.
      Quon_warn("can't determine class of operator %s, assuming BASEOP\n", QN_op_name[o->op_type]);
      return OPc_BASEOP;
  }
}

static const char *S_cc_opclassname(const OP *o) { return S_opclassnames[S_cc_opclass(o)]; }

// ---- Object makers ----

static SV *S_make_object(SV *arg, const char *classname, IV value) {
  // Quon_newSVrv turns arg into a reference to a new scalar blessed into the class and returns
  // that scalar, which then receives the value. Whatever arg referred to before is replaced, and
  // S_walkoptree relies on this to reuse one scalar for a row of siblings.
  Quon_sv_setiv(Quon_newSVrv(arg, classname), value);
  return arg;
}

static SV *S_make_op_object(SV *arg, const OP *o) {
  return S_make_object(arg, S_cc_opclassname(o), PTR2IV(o));
}

// A freed head carries no type of the table: it gets the generic class.
static const char *S_svclassname(const SV *sv) {
  // The bound check keeps the type from indexing past the end of the name table.
  return SvTYPE(sv) < SVt_LAST ? S_svclassnames[SvTYPE(sv)] : "Kesto::SV";
}

static SV *S_make_sv_object(SV *arg, const SV *sv) {
  // The special values are matched by address before the type is looked at. A null pointer equals
  // entry 0, so it becomes a Kesto::SPECIAL object holding 0 and never reaches S_svclassname,
  // which would dereference it. In the same way &QN_sv_yes gives 2, its index in the list set at
  // boot.
  for (IV i = 0; i < 7; i++)
    if ((const void *)sv == my_cxt.specialsv_list[i]) return S_make_object(arg, "Kesto::SPECIAL", i);
  return S_make_object(arg, S_svclassname(sv), PTR2IV(sv));
}

// The temporary lives exactly as long as the object scalar: a '\0' magic
// on the object holds its one count.
static SV *S_make_temp_object(SV *arg, SV *temp) {
  // The object scalar is returned separately from the reference, because the magic that keeps the
  // temporary alive must sit on the object and not on arg. After the magic has taken its count,
  // the creation count is given back, leaving the magic as the one owner.
  SV *target = Quon_newSVrv(arg, S_svclassname(temp));
  Quon_sv_setiv(target, PTR2IV(temp));
  Quon_sv_magicext(target, temp, QUON_MAGIC_sv, nullptr, nullptr, 0);
  SvREFCNT_dec(temp);
  return arg;
}

static SV *S_make_warnings_object(SV *arg, WarningsMask warnings) {
  // The search runs from the top down, unlike the one in S_make_sv_object, so that if a warning
  // mask shares its address with a lower entry the higher index is reported.
  for (IV i = 6; i >= 0; i--)
    if ((const void *)warnings == my_cxt.specialsv_list[i]) return S_make_object(arg, "Kesto::SPECIAL", i);
  // A mask that is not one of the special ones starts with its length in bytes, and the mask bytes
  // follow that first word. They are copied into a temporary string, so the object stays valid
  // when the statement's own mask goes away.
  return S_make_temp_object(arg, Quon_newSVpvn((const char *)(warnings + 1), warnings[0]));
}

static SV *S_make_cop_io_object(SV *arg, const COP *cop) {
  SV *value = Quon_newSV(0);
  Quon_emulate_cop_io(cop, value);
  // A value of the BIND type is a wrapper, so its own flags say nothing about definedness; those
  // of the value it points to are tested instead. S_defined does the same for the quoting subs.
  const SV *inner = SvTYPE(value) == SVt_BIND && SvRV(value) ? SvRV(value) : value;
  // The bits of 0xff00 hold the public and private integer, number, string and reference flags, so
  // a result of zero means the value is undefined. Such a statement gets the object of a null
  // value, Kesto::SPECIAL holding 0.
  if (SvFLAGS(inner) & 0xff00)
    S_make_temp_object(arg, Quon_newSVsv(value));
  else
    S_make_sv_object(arg, nullptr);
  SvREFCNT_dec(value);
  return arg;
}

static SV *S_make_mg_object(SV *arg, const MAGIC *mg) { return S_make_object(arg, "Kesto::MAGIC", PTR2IV(mg)); }

// ---- The accessor frame ----
//
// An object is only an address, so an accessor may be handed no record at
// all (a Kesto::NULL object holds 0) or a value whose body lacks the field
// it reads. Every accessor names what it reads; the frame hands it the
// record only when the record has that, and otherwise answers undef (or
// the empty list) itself. Which fields a value's body has follows from the
// value's type, as the body layouts give them.
#define KT(type) (1u << SVt_##type)
// A mask of PVMG and every type after it. PVMG is type 7, so KT(PVMG) - 1 is 0x7f and the mask
// comes out as 0xff80, bits 7 to 15. It depends on the type order: a type moved below PVMG would
// lose its magic and stash accessors.
#define KT_FROM_PVMG (0xffffu & ~(KT(PVMG) - 1))
// X(name, value types whose body has it). The first two are not values.
// An array's body has no integer slot (its word there is MAX), and only the
// rows that allocate the number slot have one.
#define KESTO_NEEDS(X)                                                                                         \
  X(ADDRESS, 0)  /* nothing, or the accessor handles a null address itself */                                  \
  X(RECORD, 0)   /* a record that is not a value: statement, magic, entry */                                   \
  X(VALUE, 0xffffu)                                                                                            \
  X(INTEGER, KT(IV) | KT(PVIV) | KT(PVNV) | KT(PVMG) | KT(REGEXP) | KT(PVGV) | KT(PVLV) | KT(PVHV) | KT(PVCV) |  \
                 KT(PVFM) | KT(PVIO))                                                                          \
  X(NUMBER, KT(NV) | KT(PVNV) | KT(PVMG) | KT(PVGV) | KT(PVLV) | KT(PVFM))                                     \
  X(STRING, KT(PV) | KT(PVIV) | KT(PVNV) | KT(PVMG) | KT(REGEXP) | KT(PVGV) | KT(PVLV) | KT(PVCV) | KT(PVFM) |  \
                KT(PVIO))                                                                                      \
  X(MAGIC, KT_FROM_PVMG)                                                                                       \
  X(STASH, KT_FROM_PVMG)                                                                                       \
  X(LVALUE, KT(PVLV))                                                                                          \
  X(GLOB, KT(PVGV) | KT(PVLV)) /* and only a real glob: its name, owning stash and flags */                   \
  X(REGEXP, KT(REGEXP))                                                                                        \
  X(ARRAY, KT(PVAV))                                                                                           \
  X(HASH, KT(PVHV))                                                                                            \
  X(CODE, KT(PVCV) | KT(PVFM))                                                                                 \
  X(IO, KT(PVIO))

// Both the enumerators and the masks in S_need_types are generated from the KESTO_NEEDS list, so a
// Need is the index of its mask and a new row needs no second edit.
enum Need : U8 {
#define KESTO_NEED_ENUM(name, types) NEED_##name,
  KESTO_NEEDS(KESTO_NEED_ENUM)
#undef KESTO_NEED_ENUM
};

static const U32 S_need_types[] = {
#define KESTO_NEED_TYPES(name, types) types,
    KESTO_NEEDS(KESTO_NEED_TYPES)
#undef KESTO_NEED_TYPES
};
#undef KT_FROM_PVMG
#undef KT
// The masks are written with 16 bits, 0xffff standing for any value. A change in the number of
// types must come with a look at every mask in KESTO_NEEDS.
static_assert(SVt_LAST == 16, "a bit per value type");

static bool S_is_gv_with_gp(const GV *gv) {
  // The type alone does not make a real glob. The SVp_SCREAM bit must be set while SVp_POK is
  // clear, since the same bit means something else on a value that also holds a string. The glob
  // pointer and name may be read only when this is true.
  return (SvTYPE(gv) == SVt_PVGV || SvTYPE(gv) == SVt_PVLV) && (SvFLAGS(gv) & (SVp_SCREAM | SVp_POK)) == SVp_SCREAM;
}

// The pad name of an "our" variable keeps its package where the magic
// chain would be.
static bool S_is_our_name(const SV *sv) {
  // Both flag bits are required together, since either of them alone may stand on an ordinary PVMG
  // with a true magic chain.
  return SvTYPE(sv) == SVt_PVMG && (SvFLAGS(sv) & (SVpad_NAME | SVpad_OUR)) == (SVpad_NAME | SVpad_OUR);
}

// Decides whether the fields named by need exist in the record. The order matters: a null record
// is turned away before anything reads its type, and NEED_RECORD returns before the pointer is
// treated as a value, because statements, magic and hash entries have no value head.
static bool S_fits(const void *record, Need need) {
  if (need == NEED_ADDRESS) return true;
  if (!record) return false;
  if (need == NEED_RECORD) return true;
  const SV *sv = (const SV *)record;
  // A type at or past SVt_LAST belongs to a freed head. It is rejected first, which also keeps the
  // shift within the 16 mask bits.
  if (SvTYPE(sv) >= SVt_LAST || !(S_need_types[need] & (1u << SvTYPE(sv)))) return false;
  // A PVGV or PVLV passes the mask by type, but without the glob flags its name and stash slots
  // hold other data, so the flags are checked as well.
  if (need == NEED_GLOB) return S_is_gv_with_gp((const GV *)sv);
  if (need == NEED_MAGIC) return !S_is_our_name(sv);
  return true;
}

// The record behind the object argument, or null when it lacks what the
// accessor reads; dies with the class's message when the argument is not
// a reference.
static void *S_record(SV *arg, const char *param, Need need) {
  if (!SvROK(arg)) Quon_croak("%s is not a reference", param);
  SV *obj = SvRV(arg);
  // The address is taken from the integer slot when the object has one. Otherwise the object is
  // converted to a number, which may run get magic. A Kesto::NULL object holds 0 and gives a null
  // record, which S_fits accepts only for NEED_ADDRESS.
  void *record = INT2PTR(void *, SvIOK(obj) ? SvIVX(obj) : Quon_sv_2iv_flags(obj, SV_GMAGIC));
  return S_fits(record, need) ? record : nullptr;
}

// ---- Results ----

static void S_set_target_magic(SV *targ) {
  // Called after the new value is stored, so that set magic on the target sees the result and not
  // what the target held before.
  if (SvSMAGICAL(targ)) Quon_mg_set(targ);
}

static SV *S_uv(UV value) {
  dXSTARG;
  Quon_sv_setuv(targ, value);
  S_set_target_magic(targ);
  return targ;
}

static SV *S_iv(IV value) {
  dXSTARG;
  Quon_sv_setiv(targ, value);
  S_set_target_magic(targ);
  return targ;
}

static SV *S_nv(NV value) {
  dXSTARG;
  Quon_sv_setnv(targ, value);
  S_set_target_magic(targ);
  return targ;
}

static SV *S_text(const char *text) {
  dXSTARG;
  // A null text must still overwrite the target, because the target may hold the result of an
  // earlier call. Copying undef into it clears that.
  if (text)
    Quon_sv_setpv(targ, text);
  else
    Quon_sv_setsv_flags(targ, &QN_sv_undef, 0);
  S_set_target_magic(targ);
  return targ;
}

static SV *S_char(char c) {
  dXSTARG;
  Quon_sv_setpvn(targ, &c, 1);
  S_set_target_magic(targ);
  return targ;
}

// The length is given explicitly, so bytes after an embedded NUL are kept. SVs_TEMP makes the
// result a temporary that needs no release by the caller.
static SV *S_bytes(const char *p, STRLEN n) { return Quon_newSVpvn_flags(p, n, SVs_TEMP); }
static SV *S_op(const OP *o) { return S_make_op_object(Quon_sv_newmortal(), o); }
static SV *S_sv(const void *sv) { return S_make_sv_object(Quon_sv_newmortal(), (const SV *)sv); }
static SV *S_yesno(bool yes) { return yes ? &QN_sv_yes : &QN_sv_no; }
static SV *S_newint(IV v) { return Quon_sv_2mortal(Quon_newSViv(v)); }
static SV *S_undef(void) { return Quon_sv_newmortal(); }

// One-result accessors: the body computes the result from the record,
// which has what `need` names (or is null for NEED_ADDRESS).
#define KESTO_ACCESSOR(cls, meth, param, Rec, need)                                 \
  static SV *S_##cls##_##meth(Rec *self);                                           \
  extern "C" void XS_Kesto__##cls##_##meth(CV *cv) {                                \
    dXSARGS;                                                                        \
    if (items != 1) Quon_croak_xs_usage(cv, param);                                 \
    Rec *self = (Rec *)S_record(ST(0), param, need);                                \
    ST(0) = self || (need) == NEED_ADDRESS ? S_##cls##_##meth(self) : S_undef();    \
    XSRETURN(1);                                                                    \
  }                                                                                 \
  static SV *S_##cls##_##meth(Rec *self)

// With NEED_ADDRESS the body also runs for a null op. Each op accessor therefore tests self before
// reading a field, and answers with a Kesto::NULL object, 0 or undef, depending on its result.
#define OP_ACC(cls, meth) KESTO_ACCESSOR(cls, meth, "o", OP, NEED_ADDRESS)
// The need given here must cover every body field the accessor reads, because it is the only check
// before the body runs. Accessors that read no more than the value's head, or convert the value
// through the interpreter, use NEED_VALUE.
#define SV_ACC(cls, meth, need) KESTO_ACCESSOR(cls, meth, "sv", SV, need)

// The pattern's own text, without the wrapper, as a new mortal.
static SV *S_precomp(REGEXP *rx) { return Quon_newSVpvn_flags(rx_source(rx), rx_source_len(rx), SVs_TEMP); }

// ---- Op accessors ----

OP_ACC(OP, size) { return S_uv(S_opsizes[S_cc_opclass(self)]); }
OP_ACC(OP, next) { return S_op(self ? self->op_next : nullptr); }
OP_ACC(OP, sibling) { return S_op(self ? self->op_sibling : nullptr); }
OP_ACC(OP, name) { return S_text(self ? QN_op_name[self->op_type] : nullptr); }
OP_ACC(OP, desc) { return S_text(self ? QN_op_desc[self->op_type] : nullptr); }
OP_ACC(OP, targ) { return S_uv(self ? self->op_targ : 0); }
OP_ACC(OP, type) { return S_uv(self ? self->op_type : 0); }
OP_ACC(OP, opt) { return S_uv(self ? self->op_opt : 0); }
OP_ACC(OP, flags) { return S_uv(self ? self->op_flags : 0); }
OP_ACC(OP, private) { return S_uv(self ? self->op_private : 0); }
OP_ACC(OP, spare) { return S_uv(self ? self->op_spare : 0); }

OP_ACC(OP, ppaddr) {
  SV *sv = Quon_sv_newmortal();
  // The prefix is exactly 13 bytes long, and the loop below starts at offset 13 so that only the
  // op name is put in upper case. The name const gives QN_ppaddr[OP_CONST], and a null op gives
  // QN_ppaddr[OP_].
  Quon_sv_setpvn(sv, "QN_ppaddr[OP_", 13);
  if (self) Quon_sv_catpv(sv, QN_op_name[self->op_type]);
  for (char *p = SvPVX(sv) + 13; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 0x20);
  Quon_sv_catpvn_flags(sv, "]", 1, SV_GMAGIC);
  return sv;
}

OP_ACC(UNOP, first) { return S_op(self ? cUNOPx(self)->op_first : nullptr); }
OP_ACC(BINOP, last) { return S_op(self ? cBINOPx(self)->op_last : nullptr); }
OP_ACC(LOGOP, other) { return S_op(self ? cLOGOPx(self)->op_other : nullptr); }
OP_ACC(LOOP, redoop) { return S_op(self ? cLOOPx(self)->op_redoop : nullptr); }
OP_ACC(LOOP, nextop) { return S_op(self ? cLOOPx(self)->op_nextop : nullptr); }
OP_ACC(LOOP, lastop) { return S_op(self ? cLOOPx(self)->op_lastop : nullptr); }

OP_ACC(LISTOP, children) {
  UV count = 0;
  // The children are counted by following op_sibling from the first one, not read from a stored
  // count, so a null op or an op without children gives 0.
  for (const OP *kid = self ? cLISTOPx(self)->op_first : nullptr; kid; kid = kid->op_sibling) count++;
  return S_uv(count);
}

OP_ACC(PMOP, pmreplroot) {
  if (!self) return S_op(nullptr);
  const PMOP *pm = cPMOPx(self);
  // For a pushre op the replacement word holds the target glob instead of an op. It is given the
  // class of its value type; a null glob becomes a Kesto::SV object holding 0, not the
  // Kesto::SPECIAL object that S_sv would make.
  if (self->op_type == OP_PUSHRE) {
    const GV *gv = pm->op_pmreplrootu.op_pmtargetgv;
    return S_make_object(Quon_sv_newmortal(), gv ? S_svclassnames[SvTYPE(gv)] : "Kesto::SV", PTR2IV(gv));
  }
  return S_op(pm->op_pmreplrootu.op_pmreplroot);
}

// On a once-only match the word holds the package stash, never an op.
OP_ACC(PMOP, pmreplstart) {
  if (!self || (cPMOPx(self)->op_pmflags & PMf_ONCE)) return S_op(nullptr);
  return S_op(cPMOPx(self)->op_pmstashstartu.op_pmreplstart);
}

OP_ACC(PMOP, pmstash) {
  const PMOP *pm = cPMOPx(self);
  // The counterpart of pmreplstart: the two read the same union, and PMf_ONCE says which member is
  // valid. Without that flag the word is an op pointer and the answer is the object of a null
  // value.
  return S_sv(pm && (pm->op_pmflags & PMf_ONCE) ? pm->op_pmstashstartu.op_pmstash : nullptr);
}

OP_ACC(PMOP, pmflags) { return S_uv(self ? cPMOPx(self)->op_pmflags : 0); }

OP_ACC(PMOP, precomp) {
  REGEXP *rx = self ? cPMOPx(self)->op_pmregexp : nullptr;
  return rx ? S_precomp(rx) : S_undef();
}

OP_ACC(PMOP, reflags) {
  SV *sv = Quon_sv_newmortal();
  REGEXP *rx = self ? cPMOPx(self)->op_pmregexp : nullptr;
  // Without a compiled pattern the fresh mortal is returned unset, so the script sees undef rather
  // than a flags value of 0.
  if (rx) Quon_sv_setuv(sv, ReANY(rx)->extflags);
  return sv;
}

OP_ACC(SVOP, sv) { return S_sv(self ? cSVOPx(self)->op_sv : nullptr); }
OP_ACC(SVOP, gv) { return S_sv(self ? cSVOPx(self)->op_sv : nullptr); }

// Slot 0 counts as no slot. The index is looked up in the pad that is current at the time of the
// call, so the answer is meaningful only while the pad of the op's own sub is the current one.
static SV *S_pad_slot(PADOFFSET ix) { return ix && QN_curpad ? QN_curpad[ix] : nullptr; }

OP_ACC(PADOP, padix) { return S_uv(self ? ((const PADOP *)self)->op_padix : 0); }
OP_ACC(PADOP, sv) { return S_sv(self ? S_pad_slot(((const PADOP *)self)->op_padix) : nullptr); }
OP_ACC(PADOP, gv) {
  SV *slot = self ? S_pad_slot(((const PADOP *)self)->op_padix) : nullptr;
  // A pad slot can hold any kind of value; one that is not a PVGV is reported as the object of a
  // null value.
  return S_sv(slot && SvTYPE(slot) == SVt_PVGV ? slot : nullptr);
}

OP_ACC(PVOP, pv) {
  if (!self || !cPVOPx(self)->op_pv) return S_undef();
  const char *pv = cPVOPx(self)->op_pv;
  // Outside a trans op the operand is a NUL-terminated string. A trans op holds a table of shorts
  // that may contain zero bytes, so its size has to be worked out instead of measured with strlen.
  if (self->op_type != OP_TRANS) return S_bytes(pv, strlen(pv));
  // Tests that OPpTRANS_COMPLEMENT (0x20) is set and OPpTRANS_DELETE (0x80) is clear. In that case
  // the 256 entries are followed by a count and that many further entries. With a count of 3 the
  // table is 257 + 3 = 260 shorts, or 520 bytes.
  if ((self->op_private & 0xa0) == 0x20) {
    const short extra = ((const short *)pv)[256];
    return S_bytes(pv, (STRLEN)(2 * (short)(257 + extra)));
  }
  // The plain table is 256 shorts of two bytes each.
  return S_bytes(pv, 512);
}

// ---- Op lists ----

static SV **S_oplist(const OP *o, SV **sp) {
  // Pushes an object for each op in execution order, descending into side branches. op_opt serves
  // as the not-yet-visited mark: it is cleared as an op is pushed, which ends the walk where
  // branches join or loops close. The mark is not set again, so a second walk over the same ops
  // finds nothing. The returned stack pointer must replace the caller's, because the pushes move
  // it.
  for (; o && o->op_opt; o = o->op_next) {
    ((OP *)o)->op_opt = 0;
    XPUSHs(S_op(o));
    switch (o->op_type) {
      case OP_SUBST:
        sp = S_oplist(cPMOPx(o)->op_pmstashstartu.op_pmreplstart, sp);
        // This continue belongs to the for loop, so it goes on to op_next and skips the class
        // switch below. The branch of a substitution has already been followed here.
        continue;
      case OP_SORT:
        // With both flags set the sort has a comparison block. The block is not on the op_next
        // chain, so it is reached through the tree: the sibling of the first child, then down two
        // levels of first children, and from there along op_next.
        if ((o->op_flags & (OPf_STACKED | OPf_SPECIAL)) == (OPf_STACKED | OPf_SPECIAL)) {
          const OP *kid = cLISTOPx(o)->op_first->op_sibling;
          kid = cUNOPx(kid)->op_first;
          kid = cUNOPx(kid)->op_first;
          sp = S_oplist(kid->op_next, sp);
        }
        continue;
      default:
        break;
    }
    switch ((QN_opargs[o->op_type] & 0x1e00) >> 9) {
      case 3:
        sp = S_oplist(cLOGOPx(o)->op_other, sp);
        break;
      case 9:
        // A loop op has three exits that op_next does not lead to. Ops shared between them are
        // listed once, under the first exit that reaches them.
        sp = S_oplist(cLOOPx(o)->op_lastop, sp);
        sp = S_oplist(cLOOPx(o)->op_nextop, sp);
        sp = S_oplist(cLOOPx(o)->op_redoop, sp);
        break;
      default:
        break;
    }
  }
  return sp;
}

extern "C" void XS_Kesto__OP_oplist(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "o");
  const OP *o = (const OP *)S_record(ST(0), "o", NEED_ADDRESS);
  // The op was read from ST(0) before this point, since the list is written from mark upward and
  // overwrites the argument.
  sp = S_oplist(o, mark);
  QN_stack_sp = sp;
}

// ---- Statement accessors ----

#define COP_ACC(meth) KESTO_ACCESSOR(COP, meth, "o", COP, NEED_RECORD)

COP_ACC(label) { return S_text(Quon_fetch_cop_label(self->cop_hints_hash, nullptr, nullptr)); }
COP_ACC(stash) { return S_sv(CopSTASH(self)); }
COP_ACC(filegv) { return S_sv(self->cop_filegv); }
COP_ACC(cop_seq) { return S_uv(self->cop_seq); }
COP_ACC(line) { return S_uv(self->cop_line); }
COP_ACC(hints) { return S_uv(self->cop_hints); }
COP_ACC(warnings) { return S_make_warnings_object(Quon_sv_newmortal(), self->cop_warnings); }
COP_ACC(io) { return S_make_cop_io_object(Quon_sv_newmortal(), self); }

COP_ACC(stashpv) {
  HV *stash = CopSTASH(self);
  // The name lives in an auxiliary structure that exists only when the stash has the SvOOK flag
  // and an allocated bucket array. Reading HvAUX without both would go outside the hash's memory.
  if (!stash || !SvOOK(stash) || !HvARRAY(stash)) return S_text(nullptr);
  const HEK *name = HvAUX(stash)->xhv_name;
  return S_text(name ? HEK_KEY(name) : nullptr);
}

COP_ACC(file) {
  GV *gv = self->cop_filegv;
  SV *name = gv && GvGP(gv) ? GvSV(gv) : nullptr;
  // Types below SVt_PV have no string slot, so the type is compared before SvPVX is read.
  return S_text(name && SvTYPE(name) >= SVt_PV ? SvPVX(name) : nullptr);
}

COP_ACC(arybase) {
  // Hint bit 0x10 tells that the statement was compiled with an array base of its own, stored in
  // the hints chain under the key $[. Without the bit the base is 0 and the chain is not searched.
  if (!(self->cop_hints & 0x10)) return S_iv(0);
  SV *base = Quon_refcounted_he_fetch(self->cop_hints_hash, nullptr, "$[", 2, 0, 0);
  return S_iv(SvIOK(base) ? SvIVX(base) : Quon_sv_2iv_flags(base, SV_GMAGIC));
}

COP_ACC(hints_hash) {
  return S_make_object(Quon_sv_newmortal(), "Kesto::RHE", PTR2IV(self->cop_hints_hash));
}

// ---- Scalar value accessors ----

SV_ACC(SV, SvTYPE, NEED_VALUE) { return S_uv(SvTYPE(self)); }
SV_ACC(SV, object_2svref, NEED_VALUE) { return Quon_sv_2mortal(Quon_newRV(self)); }
SV_ACC(SV, REFCNT, NEED_VALUE) { return S_uv(SvREFCNT(self)); }
SV_ACC(SV, FLAGS, NEED_VALUE) { return S_uv(SvFLAGS(self)); }
// This and the two accessors below return the masked flag bits and not 1. A set SVf_POK, for
// example, comes back as 1024, so scripts should test the result for truth.
SV_ACC(SV, POK, NEED_VALUE) { return S_uv(SvFLAGS(self) & SVf_POK); }
SV_ACC(SV, ROK, NEED_VALUE) { return S_uv(SvFLAGS(self) & SVf_ROK); }
SV_ACC(SV, MAGICAL, NEED_VALUE) { return S_uv(SvFLAGS(self) & 0x00E00000); }

// Gives the value as an integer, converting it if needed, while IVX and UVX read the raw slot. The
// conversion works for any type, which is why NEED_VALUE is enough here.
SV_ACC(IV, IV, NEED_VALUE) { return S_iv(SvIOK(self) ? SvIVX(self) : Quon_sv_2iv_flags(self, SV_GMAGIC)); }
SV_ACC(IV, IVX, NEED_INTEGER) { return S_iv(SvIVX(self)); }
SV_ACC(IV, UVX, NEED_INTEGER) { return S_uv(SvUVX(self)); }

// True when cutting the value to 32 signed bits changes it. 2147483647 and -1 survive the cut and
// give false; 2147483648 becomes -2147483648 and gives true.
static bool S_needs64bits(IV v) { return v != (IV)(I32)v; }

SV_ACC(IV, needs64bits, NEED_INTEGER) { return S_iv(S_needs64bits(SvIVX(self))); }

// Network byte order: the 4-byte form when the slot's value fits in 32
// bits, else the 8-byte form, as needs64bits tells.
SV_ACC(IV, packiv, NEED_INTEGER) {
  const IV v = SvIVX(self);
  const STRLEN n = S_needs64bits(v) ? 8 : 4;
  char bytes[8];
  // The most significant byte is written first. For 258 the count n is 4, the shifts are 24, 16, 8
  // and 0, and the bytes are 00 00 01 02. The cast to U64 makes the shift of a negative value well
  // defined, so -1 gives four ff bytes.
  for (STRLEN i = 0; i < n; i++) bytes[i] = (char)((U64)v >> (8 * (n - 1 - i)));
  return S_bytes(bytes, n);
}

static SV *S_referent(SV *sv) {
  if (!SvROK(sv)) Quon_croak("argument is not SvROK");
  return S_sv(SvRV(sv));
}

SV_ACC(IV, RV, NEED_VALUE) { return S_referent(self); }
SV_ACC(PV, RV, NEED_VALUE) { return S_referent(self); }

SV_ACC(NV, NV, NEED_VALUE) { return S_nv(SvNOK(self) ? SvNVX(self) : Quon_sv_2nv(self)); }
SV_ACC(NV, NVX, NEED_NUMBER) { return S_nv(SvNVX(self)); }

static const struct xpvnv_s *S_nvbody(const SV *sv) { return (const struct xpvnv_s *)SvANY(sv); }

// These four accessors read two words of the union that shares its space with the number. A pad
// name uses the words either as a range of statement numbers or as a parent index with flags, so
// LOW equals PARENT_PAD_INDEX and HIGH equals PARENT_FAKELEX_FLAGS. Which pair has meaning depends
// on the pad name.
SV_ACC(NV, COP_SEQ_RANGE_LOW, NEED_NUMBER) { return S_uv(S_nvbody(self)->xnv_u.xpad_cop_seq.xlow); }
SV_ACC(NV, COP_SEQ_RANGE_HIGH, NEED_NUMBER) { return S_uv(S_nvbody(self)->xnv_u.xpad_cop_seq.xhigh); }
SV_ACC(NV, PARENT_PAD_INDEX, NEED_NUMBER) { return S_uv(S_nvbody(self)->xnv_u.xpad_cop_seq.xlow); }
SV_ACC(NV, PARENT_FAKELEX_FLAGS, NEED_NUMBER) { return S_uv(S_nvbody(self)->xnv_u.xpad_cop_seq.xhigh); }

// How many bytes may be read at the string pointer of a value whose type
// carries one: its whole buffer when it owns one, else the valid string
// and its NUL; 0 when the pointer holds no string.
static STRLEN S_string_room(const SV *sv) {
  // In a reference or a real glob the same word holds another pointer, so it must not be read as
  // text.
  if (SvROK(sv) || S_is_gv_with_gp((const GV *)sv) || !SvPVX(sv)) return 0;
  if (SvLEN(sv)) return SvLEN(sv);
  // SvLEN is 0 for a string in a buffer the value does not own, and then the string length is the
  // one known bound. A borrowed "abc" gives 3 + 1 = 4 readable bytes.
  return SvPOKp(sv) ? SvCUR(sv) + 1 : 0;
}

// The string up to its first NUL, never beyond the readable bytes.
static SV *S_text_within(SV *target, const char *s, STRLEN room) {
  Quon_sv_setpvn(target, s, strnlen(s, room));
  return target;
}

SV_ACC(PV, PVX, NEED_STRING) {
  const STRLEN room = S_string_room(self);
  // Zero room means there is no string to read, so the answer is undef and SvPVX is left alone.
  if (!room) return S_text(nullptr);
  dXSTARG;
  S_text_within(targ, SvPVX(self), room);
  S_set_target_magic(targ);
  return targ;
}
SV_ACC(PV, LEN, NEED_STRING) { return S_uv(SvLEN(self)); }
SV_ACC(PV, CUR, NEED_STRING) { return S_uv(SvCUR(self)); }

SV_ACC(PV, PV, NEED_VALUE) {
  SV *sv = Quon_sv_newmortal();
  if (!SvPOK(self)) return sv;
  // An owned buffer must be longer than the string, to have space for the NUL. When the recorded
  // length is not below the buffer size it cannot be used as a count, and the text is read up to
  // its first NUL or the end of the buffer.
  if (SvLEN(self) && SvCUR(self) >= SvLEN(self))
    S_text_within(sv, SvPVX(self), SvLEN(self));
  else
    Quon_sv_setpvn(sv, SvPVX(self), SvCUR(self));
  // The copy is made byte by byte, so the flag must be carried over for the characters to be read
  // the same way.
  if (SvUTF8(self)) SvUTF8_on(sv);
  return sv;
}

// Whether a value prepared for Boyer-Moore search carries its 256-byte
// table behind the string's NUL: strings of fewer than 3 bytes have none.
static bool S_has_bm_table(const SV *sv) {
  // The space needed is the string, its NUL and 256 table bytes, hence SvCUR + 257. A string of 4
  // bytes needs 261. The room is compared as well as the flag, so the table is never assumed to be
  // there.
  return (SvFLAGS(sv) & SVpbm_VALID) && SvCUR(sv) >= 3 && S_string_room(sv) >= SvCUR(sv) + 257;
}

SV_ACC(PV, PVBM, NEED_STRING) {
  SV *sv = Quon_sv_newmortal();
  const STRLEN room = S_string_room(self);
  if (!room) return sv;
  // With a table the result is the string, the NUL and the table in one piece. Otherwise it is the
  // string alone, cut to the readable bytes.
  const STRLEN len = S_has_bm_table(self) ? SvCUR(self) + 257 : std::min<STRLEN>(SvCUR(self), room);
  Quon_sv_setpvn(sv, SvPVX(self), len);
  return sv;
}

extern "C" void XS_Kesto__PVMG_MAGIC(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *self = (SV *)S_record(ST(0), "sv", NEED_MAGIC);
  // Resetting sp to mark drops the argument, so self had to be fetched first. A value without
  // magic, or one that lacks the field, leaves the returned list empty.
  sp = mark;
  for (const MAGIC *mg = self ? SvMAGIC(self) : nullptr; mg; mg = mg->mg_moremagic)
    XPUSHs(S_make_mg_object(Quon_sv_newmortal(), mg));
  QN_stack_sp = sp;
}

SV_ACC(PVMG, SvSTASH, NEED_STASH) { return S_sv(SvSTASH(self)); }
SV_ACC(REGEXP, REGEX, NEED_ADDRESS) { return S_iv(PTR2IV(self)); }
SV_ACC(REGEXP, precomp, NEED_REGEXP) { return S_precomp((REGEXP *)self); }

// ---- Magic, lvalue and Boyer-Moore accessors ----

#define MG_ACC(meth) KESTO_ACCESSOR(MAGIC, meth, "mg", MAGIC, NEED_RECORD)

MG_ACC(MOREMAGIC) {
  // The last entry of the chain answers undef, which lets a script loop until the result is false.
  return self->mg_moremagic ? S_make_mg_object(Quon_sv_newmortal(), self->mg_moremagic) : &QN_sv_undef;
}
MG_ACC(PRIVATE) { return S_uv(self->mg_private); }
MG_ACC(TYPE) { return S_char(self->mg_type); }
MG_ACC(FLAGS) { return S_uv(self->mg_flags); }
MG_ACC(OBJ) { return S_sv(self->mg_obj); }
MG_ACC(LENGTH) { return S_iv(self->mg_len); }

MG_ACC(REGEX) {
  // Only on this magic type does mg_obj hold a pattern; on others it is a different kind of value,
  // so the call dies instead of giving a misleading address.
  if (self->mg_type != QUON_MAGIC_qr) Quon_croak("REGEX is only meaningful on r-magic");
  return S_iv(PTR2IV(self->mg_obj));
}

// A pattern magic without its pattern gives undef.
MG_ACC(precomp) {
  if (self->mg_type != QUON_MAGIC_qr) Quon_croak("precomp is only meaningful on r-magic");
  REGEXP *rx = (REGEXP *)self->mg_obj;
  return rx && SvTYPE(rx) == SVt_REGEXP ? S_precomp(rx) : S_undef();
}

MG_ACC(PTR) {
  SV *sv = Quon_sv_newmortal();
  if (!self->mg_ptr) return sv;
  // mg_len decides what mg_ptr is. Zero or more is a byte count. HEf_SVKEY, which is -2, means the
  // pointer is a value, returned as an object. Any other negative length says nothing about the
  // data, so the result stays undef.
  if (self->mg_len >= 0)
    Quon_sv_setpvn(sv, self->mg_ptr, (STRLEN)self->mg_len);
  else if (self->mg_len == HEf_SVKEY)
    return S_sv(self->mg_ptr);
  return sv;
}

SV_ACC(PVLV, TARGOFF, NEED_LVALUE) { return S_uv(LvTARGOFF(self)); }
SV_ACC(PVLV, TARGLEN, NEED_LVALUE) { return S_uv(LvTARGLEN(self)); }
SV_ACC(PVLV, TYPE, NEED_LVALUE) { return S_char(LvTYPE(self)); }
SV_ACC(PVLV, TARG, NEED_LVALUE) { return S_sv(LvTARG(self)); }

SV_ACC(BM, USEFUL, NEED_INTEGER) { return S_iv(((struct xpvgv *)SvANY(self))->xiv_u.xivu_i32); }
SV_ACC(BM, PREVIOUS, NEED_NUMBER) { return S_uv(((struct xpvgv *)SvANY(self))->xnv_u.xbm_s.xbm_previous); }
SV_ACC(BM, RARE, NEED_NUMBER) { return S_uv(((struct xpvgv *)SvANY(self))->xnv_u.xbm_s.xbm_rare); }

// Only a prepared string that carries a table has one to give.
SV_ACC(BM, TABLE, NEED_STRING) {
  STRLEN len;
  const char *s = SvPOK(self) ? SvPVX(self) : Quon_sv_2pv_flags(self, &len, SV_GMAGIC);
  // The string conversion may hand back text from somewhere other than the value's own buffer. The
  // table lies behind the value's own string, so a different pointer means there is none to
  // return.
  if (s != SvPVX(self) || !S_has_bm_table(self)) return S_undef();
  // The table starts one byte past the string, after its NUL.
  return S_bytes(s + SvCUR(self) + 1, 256);
}

// ---- Glob accessors ----

#define GV_ACC(meth, need) KESTO_ACCESSOR(GV, meth, "gv", GV, need)

// The glob accessors below get their record through this, so they can take NEED_VALUE and be
// called on any value: one that is not a real glob behaves like a glob with nothing in it, giving
// a null object, 0 or undef.
static GP *S_gp(const GV *gv) { return S_is_gv_with_gp(gv) ? GvGP(gv) : nullptr; }

GV_ACC(NAME, NEED_GLOB) {
  return GvNAME_HEK(self) ? Quon_sv_2mortal(Quon_newSVhek(GvNAME_HEK(self))) : S_undef();
}
GV_ACC(is_empty, NEED_VALUE) { return S_yesno(!S_gp(self)); }
GV_ACC(isGV_with_GP, NEED_VALUE) { return S_yesno(S_is_gv_with_gp(self)); }
GV_ACC(GP, NEED_VALUE) { return S_iv(PTR2IV(S_gp(self))); }
GV_ACC(STASH, NEED_GLOB) { return S_sv(GvSTASH(self)); }
GV_ACC(SV, NEED_VALUE) { return S_sv(S_gp(self) ? S_gp(self)->gp_sv : nullptr); }
GV_ACC(IO, NEED_VALUE) { return S_sv(SvTYPE(self) == SVt_PVGV && S_gp(self) ? S_gp(self)->gp_io : nullptr); }
GV_ACC(FORM, NEED_VALUE) { return S_sv(S_gp(self) ? S_gp(self)->gp_form : nullptr); }
GV_ACC(AV, NEED_VALUE) { return S_sv(S_gp(self) ? S_gp(self)->gp_av : nullptr); }
GV_ACC(HV, NEED_VALUE) { return S_sv(S_gp(self) ? S_gp(self)->gp_hv : nullptr); }
GV_ACC(EGV, NEED_VALUE) { return S_sv(S_gp(self) ? S_gp(self)->gp_egv : nullptr); }
GV_ACC(CV, NEED_VALUE) { return S_sv(S_gp(self) ? S_gp(self)->gp_cv : nullptr); }
GV_ACC(CVGEN, NEED_VALUE) { return S_uv(S_gp(self) ? S_gp(self)->gp_cvgen : 0); }
GV_ACC(LINE, NEED_VALUE) { return S_uv(S_gp(self) ? S_gp(self)->gp_line : 0); }
GV_ACC(GvREFCNT, NEED_VALUE) { return S_uv(S_gp(self) ? S_gp(self)->gp_refcnt : 0); }
GV_ACC(GvFLAGS, NEED_GLOB) { return S_uv((U8)GvFLAGS(self)); }

GV_ACC(FILE, NEED_VALUE) {
  const HEK *file = S_gp(self) ? S_gp(self)->gp_file_hek : nullptr;
  return S_text(file ? HEK_KEY(file) : nullptr);
}

GV_ACC(FILEGV, NEED_VALUE) {
  const HEK *file = S_gp(self) ? S_gp(self)->gp_file_hek : nullptr;
  // The glob body keeps only the file's name, so the file's glob is looked up by that name at the
  // time of the call.
  return S_sv(file ? Quon_gv_fetchfile(HEK_KEY(file)) : nullptr);
}

// ---- I/O handle and format accessors ----

#define IO_ACC(meth) KESTO_ACCESSOR(IO, meth, "io", IO, NEED_IO)

IO_ACC(LINES) { return S_iv(IoLINES(self)); }
IO_ACC(PAGE) { return S_iv(IoPAGE(self)); }
IO_ACC(PAGE_LEN) { return S_iv(IoPAGE_LEN(self)); }
IO_ACC(LINES_LEFT) { return S_iv(IoLINES_LEFT(self)); }
IO_ACC(TOP_NAME) { return S_text(IoTOP_NAME(self)); }
IO_ACC(TOP_GV) { return S_sv(IoTOP_GV(self)); }
IO_ACC(FMT_NAME) { return S_text(IoFMT_NAME(self)); }
IO_ACC(FMT_GV) { return S_sv(IoFMT_GV(self)); }
IO_ACC(BOTTOM_NAME) { return S_text(IoBOTTOM_NAME(self)); }
IO_ACC(BOTTOM_GV) { return S_sv(IoBOTTOM_GV(self)); }
IO_ACC(IoTYPE) { return S_char(IoTYPE(self)); }
IO_ACC(IoFLAGS) { return S_uv(IoFLAGS(self)); }

extern "C" void XS_Kesto__IO_IsSTD(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "io, name");
  STRLEN len;
  const char *name = SvPOK(ST(1)) ? SvPVX(ST(1)) : Quon_sv_2pv_flags(ST(1), &len, SV_GMAGIC);
  IO *io = (IO *)S_record(ST(0), "io", NEED_IO);
  QuonIO *handle;
  // The name is checked before the missing-record case is answered, so a bad name dies even for an
  // object with no handle behind it.
  if (strcmp(name, "stdin") == 0)
    handle = Quon_QuonIO_stdin();
  else if (strcmp(name, "stdout") == 0)
    handle = Quon_QuonIO_stdout();
  else if (strcmp(name, "stderr") == 0)
    handle = Quon_QuonIO_stderr();
  else
    Quon_croak("Invalid value '%s'", name);
  // Compares the stream pointers themselves, using the input side of the handle.
  ST(0) = io ? S_yesno(IoIFP(io) == handle) : S_undef();
  XSRETURN(1);
}

KESTO_ACCESSOR(FM, LINES, "form", CV, NEED_CODE) { return S_iv(CvDEPTH(self)); }

// ---- Array and code accessors ----

#define AV_ACC(meth) KESTO_ACCESSOR(AV, meth, "av", AV, NEED_ARRAY)

// Gives the highest index, so an empty array yields -1. A tied or otherwise magical array is asked
// through its magic, and that size may have nothing to do with the slots allocated; the callers
// therefore also check AvMAX before they read AvARRAY.
static SSize_t S_av_fill(AV *av) { return SvRMAGICAL(av) ? Quon_mg_size((SV *)av) : AvFILLp(av); }

AV_ACC(FILL) { return S_iv(S_av_fill(self)); }
AV_ACC(MAX) { return S_iv(AvMAX(self)); }

// Only the allocated slots are read, whatever size the array's magic
// reports.
extern "C" void XS_Kesto__AV_ARRAY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "av");
  AV *av = (AV *)S_record(ST(0), "av", NEED_ARRAY);
  sp = mark;
  for (SSize_t i = 0; av && i <= S_av_fill(av) && i <= AvMAX(av); i++) XPUSHs(S_sv(AvARRAY(av)[i]));
  QN_stack_sp = sp;
}

extern "C" void XS_Kesto__AV_ARRAYelt(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "av, idx");
  const IV idx = SvIOK(ST(1)) ? SvIVX(ST(1)) : Quon_sv_2iv_flags(ST(1), SV_GMAGIC);
  AV *av = (AV *)S_record(ST(0), "av", NEED_ARRAY);
  if (!av) {
    ST(0) = S_undef();
    XSRETURN(1);
  }
  const SSize_t fill = S_av_fill(av);
  // Negative indexes are not counted from the end. With fill 2, the indexes 0 to 2 are inside; -1
  // and 3 give the object of a null value, while a missing array gives undef.
  const bool inside = idx >= 0 && fill >= 0 && idx <= fill && idx <= AvMAX(av);
  ST(0) = S_sv(inside ? AvARRAY(av)[idx] : nullptr);
  XSRETURN(1);
}

#define CV_ACC(meth) KESTO_ACCESSOR(CV, meth, "cv", CV, NEED_CODE)

CV_ACC(CONST) { return S_uv(CvFLAGS(self) & CVf_CONST); }
CV_ACC(STASH) { return S_sv(CvSTASH(self)); }
// A native sub has no ops. START and ROOT therefore answer with a Kesto::NULL object for it and
// leave the op fields unread.
CV_ACC(START) { return S_op(CvISXSUB(self) ? nullptr : CvSTART(self)); }
CV_ACC(ROOT) { return S_op(CvISXSUB(self) ? nullptr : CvROOT(self)); }
CV_ACC(GV) { return S_sv(CvGV(self)); }
CV_ACC(FILE) { return S_text(CvFILE(self)); }
CV_ACC(DEPTH) { return S_iv(CvDEPTH(self)); }
CV_ACC(PADLIST) { return S_sv(CvPADLIST(self)); }
CV_ACC(OUTSIDE) { return S_sv(CvOUTSIDE(self)); }
CV_ACC(OUTSIDE_SEQ) { return S_uv(CvOUTSIDE_SEQ(self)); }
CV_ACC(CvFLAGS) { return S_uv(CvFLAGS(self)); }
CV_ACC(XSUB) { return S_newint(CvISXSUB(self) ? (IV)(uintptr_t)CvXSUB(self) : 0); }

// A constant closure's prototype is marked constant but is not native: its
// spare word is its start op, not a value.
static bool S_is_native_const(const CV *cv) { return CvISXSUB(cv) && (CvFLAGS(cv) & CVf_CONST); }

CV_ACC(const_sv) { return S_sv(S_is_native_const(self) ? Quon_cv_const_sv(self) : nullptr); }

CV_ACC(XSUBANY) {
  // The spare word of a native constant sub is the constant value, returned as an object. For
  // other native subs it is returned as a bare integer, and a sub with ops gives 0.
  if (S_is_native_const(self)) return S_sv(CvXSUBANY(self).any_sv);
  return S_newint(CvISXSUB(self) ? CvXSUBANY(self).any_iv : 0);
}

// ---- Hash, hash-entry and hints-chain accessors ----

#define HV_ACC(meth) KESTO_ACCESSOR(HV, meth, "hv", HV, NEED_HASH)

// The raw count includes placeholders, the entries kept for deleted keys, so they are taken off.
// Their number is kept in magic, so a hash with no magic has none to subtract.
static IV S_hv_keys(HV *hv) { return HvKEYS_RAW(hv) - (SvMAGIC(hv) ? Quon_hv_placeholders_get(hv) : 0); }

HV_ACC(FILL) { return S_uv(HvFILL(self)); }
HV_ACC(MAX) { return S_uv(HvMAX(self)); }
HV_ACC(KEYS) { return S_iv(S_hv_keys(self)); }
HV_ACC(RITER) { return S_iv(*Quon_hv_riter_p(self)); }
// As in the statement's stashpv, the name can be read only when the auxiliary structure exists.
HV_ACC(NAME) { return S_text(SvOOK(self) && HvARRAY(self) ? HvNAME_get(self) : nullptr); }

extern "C" void XS_Kesto__HV_ARRAY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "hv");
  HV *hv = (HV *)S_record(ST(0), "hv", NEED_HASH);
  sp = mark;
  const IV keys = hv ? S_hv_keys(hv) : 0;
  if (keys > 0) {
    // This uses the hash's own iterator, so an iteration the script has under way on the same hash
    // is reset, and RITER changes too.
    Quon_hv_iterinit(hv);
    EXTEND(sp, keys * 2);
    char *key;
    I32 len;
    // Keys go out as plain strings and values as objects, in alternating places, so the script can
    // assign the list to a hash.
    while (SV *value = Quon_hv_iternextsv(hv, &key, &len)) {
      XPUSHs(S_bytes(key, (STRLEN)len));
      XPUSHs(S_sv(value));
    }
  }
  QN_stack_sp = sp;
}

#define HE_ACC(meth) KESTO_ACCESSOR(HE, meth, "he", HE, NEED_RECORD)

HE_ACC(VAL) { return S_sv(HeVAL(self)); }
HE_ACC(HASH) { return S_uv(HeHASH(self)); }
HE_ACC(SVKEY_force) {
  if (HeKLEN(self) == HEf_SVKEY) return S_sv(HeKEY_sv(self));
  return S_sv(S_bytes(HeKEY(self), (STRLEN)HeKLEN(self)));
}

// A statement without hints has an empty chain: the hash is empty.
KESTO_ACCESSOR(RHE, HASH, "h", struct refcounted_he, NEED_ADDRESS) {
  HV *hv = Quon_refcounted_he_chain_2hv(self);
  // The hash is newly built for this call. The noinc form passes its one count to the reference,
  // so it is freed together with the reference.
  return Quon_sv_2mortal(Quon_newRV_noinc((SV *)hv));
}

// ---- Package subs ----

#define PACKAGE_SUB(name)                                   \
  static SV *S_pkg_##name(void);                            \
  extern "C" void XS_Kesto_##name(CV *cv) {                 \
    dXSARGS;                                                \
    if (items != 0) Quon_croak_xs_usage(cv, "");            \
    ST(0) = S_pkg_##name();                                 \
    XSRETURN(1);                                            \
  }                                                         \
  static SV *S_pkg_##name(void)

// In this group a pointer that is not set comes back as the Kesto::SPECIAL object of null, so a
// script can call methods on the result without checking it first.
PACKAGE_SUB(init_av) { return S_sv(QN_initav); }
PACKAGE_SUB(check_av) { return S_sv(QN_checkav_save); }
PACKAGE_SUB(unitcheck_av) { return S_sv(QN_unitcheckav_save); }
PACKAGE_SUB(begin_av) { return S_sv(QN_beginav_save); }
PACKAGE_SUB(end_av) { return S_sv(QN_endav); }
PACKAGE_SUB(inc_gv) { return S_sv(QN_incgv); }
PACKAGE_SUB(main_cv) { return S_sv(QN_main_cv); }
PACKAGE_SUB(main_root) { return S_op(QN_main_root); }
PACKAGE_SUB(main_start) { return S_op(QN_main_start); }
PACKAGE_SUB(amagic_generation) { return S_iv(QN_amagic_generation); }
PACKAGE_SUB(sub_generation) { return S_iv(QN_sub_generation); }
// Prefers the main program's pads and falls back on the sub being compiled, which covers calls
// made before there is a main sub.
PACKAGE_SUB(comppadlist) { return S_sv(QN_main_cv ? CvPADLIST(QN_main_cv) : QN_compcv ? CvPADLIST(QN_compcv) : nullptr); }
// The next three pass addresses found in the special list, so they give Kesto::SPECIAL objects
// holding 1, 2 and 3.
PACKAGE_SUB(sv_undef) { return S_sv(&QN_sv_undef); }
PACKAGE_SUB(sv_yes) { return S_sv(&QN_sv_yes); }
PACKAGE_SUB(sv_no) { return S_sv(&QN_sv_no); }
PACKAGE_SUB(curstash) { return S_sv(QN_curstash); }
PACKAGE_SUB(defstash) { return S_sv(QN_defstash); }
PACKAGE_SUB(dowarn) { return S_uv(QN_dowarn); }
PACKAGE_SUB(formfeed) { return S_sv(QN_formfeed); }
PACKAGE_SUB(warnhook) { return S_sv(QN_warnhook); }
PACKAGE_SUB(diehook) { return S_sv(QN_diehook); }

extern "C" void XS_Kesto_minus_c(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  // Sets an interpreter-wide flag that no sub here clears; save_BEGINs does the same with its own
  // flag.
  QN_minus_c = 1;
  XSRETURN_EMPTY;
}

extern "C" void XS_Kesto_save_BEGINs(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  QN_savebegin = 1;
  XSRETURN_EMPTY;
}

extern "C" void XS_Kesto_threadsv_names(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  XSRETURN_EMPTY;
}

// One-argument package subs.
#define PACKAGE_SUB1(name, param)                           \
  static SV *S_pkg_##name(SV *arg);                         \
  extern "C" void XS_Kesto_##name(CV *cv) {                 \
    dXSARGS;                                                \
    if (items != 1) Quon_croak_xs_usage(cv, param);         \
    ST(0) = S_pkg_##name(ST(0));                            \
    XSRETURN(1);                                            \
  }                                                         \
  static SV *S_pkg_##name(SV *arg)

// The address of the argument scalar itself, even when it is a reference; svref_2object is the one
// that follows the reference.
PACKAGE_SUB1(address, "sv") { return S_iv(PTR2IV(arg)); }

PACKAGE_SUB1(svref_2object, "sv") {
  if (!SvROK(arg)) Quon_croak("argument is not a reference");
  return S_sv(SvRV(arg));
}

PACKAGE_SUB1(opnumber, "name") {
  const char *name = SvPV_nolen(arg);
  // Both spellings are accepted, so pp_const and const give the same number.
  if (strncmp(name, "pp_", 3) == 0) name += 3;
  IV found = -1;
  for (I32 i = 0; i < QN_maxo; i++)
    if (strcmp(name, QN_op_name[i]) == 0) {
      found = i;
      break;
    }
  // An unknown name gives -1, since 0 is a valid op number.
  return S_newint(found);
}

PACKAGE_SUB1(ppname, "opnum") {
  const IV opnum = SvIOK(arg) ? SvIVX(arg) : Quon_sv_2iv_flags(arg, SV_GMAGIC);
  SV *sv = Quon_sv_newmortal();
  // Both ends are checked before the name table is indexed. A number outside it leaves the result
  // undef.
  if (opnum >= 0 && opnum < QN_maxo) {
    Quon_sv_setpvn(sv, "pp_", 3);
    Quon_sv_catpv(sv, QN_op_name[opnum]);
  }
  return sv;
}

PACKAGE_SUB1(hash, "sv") {
  STRLEN len;
  const char *s = SvPOK(arg) ? (len = SvCUR(arg), SvPVX(arg)) : Quon_sv_2pv_flags(arg, &len, SV_GMAGIC);
  char buf[32];
  // On a 64-bit build the longest text is 0x, 16 digits and the NUL, 19 bytes, well within the
  // buffer.
  snprintf(buf, sizeof buf, "0x%lx", (unsigned long)Quon_hash_oaat(QN_hash_seed, s, len));
  return Quon_sv_2mortal(Quon_newSVpvn(buf, strlen(buf)));
}

// Keeps the low 32 bits and reads them as signed, so 4294967295 becomes -1.
PACKAGE_SUB1(cast_I32, "i") { return S_iv((I32)SvIV(arg)); }

// ---- Op-tree walking ----

static void S_call_walk_method(SV *opsv, const char *method) {
  dSP;
  PUSHMARK(sp);
  XPUSHs(opsv);
  PUTBACK;
  // The mark, the object and the written-back stack pointer must be in place before this call, as
  // the method finds its argument through them. G_DISCARD throws its results away, so the stack is
  // left as it was.
  Quon_call_method(method, G_DISCARD);
}

static void S_walkoptree(SV *opsv, const char *method) {
  if (!SvROK(opsv)) Quon_croak("opsv is not a reference");
  // Each level works on its own copy of the reference. The loop below points that copy at one
  // child after another, which must change neither the caller's object nor the copy one level up.
  opsv = Quon_sv_mortalcopy(opsv);
  const OP *o = INT2PTR(const OP *, SvIOK(SvRV(opsv)) ? SvIVX(SvRV(opsv)) : Quon_sv_2iv_flags(SvRV(opsv), SV_GMAGIC));
  if (my_cxt.walkoptree_debug) S_call_walk_method(opsv, "walkoptree_debug");
  // The method runs on an op before its children are visited. It is called even for a null op, and
  // the walk returns after that because there is nothing to descend into.
  S_call_walk_method(opsv, method);
  if (!o) return;
  if (o->op_flags & OPf_KIDS) {
    for (const OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) {
      // Reusing the copy saves a reference scalar per child. The object behind it is new each
      // time, so an object the method has kept still holds its own op's address.
      S_make_op_object(opsv, kid);
      S_walkoptree(opsv, method);
    }
  }
  // The replacement part of a substitution hangs off the pattern op and not among its children, so
  // it needs a visit of its own. PUSHRE is left out because the same word holds a glob there, and
  // walking it as an op would misread memory.
  if (S_cc_opclass(o) == OPc_PMOP && o->op_type != OP_PUSHRE && cPMOPx(o)->op_pmreplrootu.op_pmreplroot) {
    S_make_op_object(opsv, cPMOPx(o)->op_pmreplrootu.op_pmreplroot);
    S_walkoptree(opsv, method);
  }
}

extern "C" void XS_Kesto_walkoptree(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "opsv, method");
  SV *opsv = ST(0);
  STRLEN len;
  const char *method = SvPOK(ST(1)) ? SvPVX(ST(1)) : Quon_sv_2pv_flags(ST(1), &len, SV_GMAGIC);
  // The name is copied because the methods called during the walk can change the scalar it came
  // from, while the same pointer is used until the walk ends.
  std::string name(method);
  S_walkoptree(opsv, name.c_str());
  XSRETURN_EMPTY;
}

extern "C" void XS_Kesto_walkoptree_debug(CV *) {
  dXSARGS;
  const I32 was = my_cxt.walkoptree_debug;
  // A true argument switches tracing on; a false one leaves the setting as it is, so it cannot be
  // switched off through this sub. The result is the earlier setting: the first call with a true
  // argument returns 0 and the next one 1.
  if (items > 0 && SvTRUE(ST(0))) my_cxt.walkoptree_debug = 1;
  ST(0) = S_iv(was);
  XSRETURN(1);
}

// ---- String quoting ----

static bool S_defined(SV *sv) {
  const SV *inner = SvTYPE(sv) == SVt_BIND && SvRV(sv) ? SvRV(sv) : sv;
  return SvFLAGS(inner) & 0xff00;
}

static const char *S_string_of(SV *sv, STRLEN *len) {
  if (SvPOK(sv)) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  return Quon_sv_2pv_flags(sv, len, SV_GMAGIC);
}

static void S_cat_octal(SV *out, U8 c) {
  char buf[8];
  // Three digits are always written, so a digit that follows in the text cannot be taken into the
  // escape: byte 1 followed by the character 2 gives \0012, read as \001 and then 2.
  snprintf(buf, sizeof buf, "\\%03o", (unsigned)c);
  Quon_sv_catpv(out, buf);
}

static void S_quote_utf8(SV *out, SV *sv) {
  SV *display = Quon_sv_newmortal();
  // The display form already writes unusual characters as backslash escapes. The loop below has to
  // keep those and add escapes only for characters that would end the string or start
  // interpolation.
  const char *s = Quon_sv_uni_display(display, sv, 8 * SvCUR(sv), 3);
  Quon_sv_catpv(out, "\"");
  for (; *s; s++) {
    // The third byte stays 0, so the pair is a terminated string once its second byte is filled
    // in.
    char pair[3] = {'\\', 0, 0};
    if (*s == '"' || *s == '$' || *s == '@') {
      pair[1] = *s;
      Quon_sv_catpv(out, pair);
    } else if (*s == '\\' && s[1] && strchr("nrftax\\", s[1])) {
      // Stepping s forward takes both characters of the escape at once. Without it the second half
      // of a doubled backslash would be seen as the start of another escape. The test of s[1]
      // before strchr matters because strchr also finds the terminating NUL.
      pair[1] = *++s;
      Quon_sv_catpv(out, pair);
    } else if (*s == '\\') {
      Quon_sv_catpv(out, "\\\\");
    } else {
      Quon_sv_catpvn_flags(out, s, 1, 0);
    }
  }
  Quon_sv_catpv(out, "\"");
}

static const char *S_control_escape(U8 c, bool quon) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    // The two output styles differ here alone: C has an escape for the vertical tab, and the other
    // style gets its octal code, 013.
    case '\v': return quon ? "\\013" : "\\v";
    default: return nullptr;
  }
}

static SV *S_cstring(SV *sv, bool quon) {
  SV *out = Quon_newSVpvn("", 0);
  // An undefined value gives a bare 0 without quotes, which in generated C is a null pointer and
  // differs from the quoted string "0".
  if (!S_defined(sv)) {
    Quon_sv_setpvn(out, "0", 1);
    return out;
  }
  // The C style skips this branch and writes the bytes of the encoded string one at a time, since
  // C text has no notion of the flag.
  if (quon && SvUTF8(sv)) {
    S_quote_utf8(out, sv);
    return out;
  }
  STRLEN len;
  const char *s = S_string_of(sv, &len);
  Quon_sv_catpv(out, "\"");
  for (STRLEN i = 0; i < len; i++) {
    const U8 c = (U8)s[i];
    if (c == '"') {
      Quon_sv_catpv(out, "\\\"");
    } else if (c == '\\') {
      Quon_sv_catpv(out, "\\\\");
    } else if (quon && (c == '$' || c == '@')) {
      const char pair[3] = {'\\', (char)c, 0};
      // Sigils are escaped so that the text does not interpolate when it is read back as a
      // double-quoted string.
      Quon_sv_catpv(out, pair);
    } else if (!quon && c == '?' && i + 2 < len && s[i + 1] == '?') {
      Quon_sv_catpv(out, "\\077");
    } else if (c >= 0x20 && c <= 0x7e) {
      Quon_sv_catpvn_flags(out, (const char *)&s[i], 1, 0);
    } else if (const char *esc = S_control_escape(c, quon)) {
      Quon_sv_catpv(out, esc);
    } else {
      // What is left is control bytes without a short escape and bytes above 0x7e, so the output
      // is pure ASCII.
      S_cat_octal(out, c);
    }
  }
  Quon_sv_catpv(out, "\"");
  return out;
}

static SV *S_cchar(SV *sv) {
  STRLEN len;
  // Only the first byte counts; the rest of the string is ignored. The C rules apply, so a double
  // quote stays plain and a single quote is escaped.
  const U8 c = (U8)*S_string_of(sv, &len);
  SV *out = Quon_newSVpvn("'", 1);
  if (c == '\'')
    Quon_sv_catpv(out, "\\'");
  else if (c == '\\')
    Quon_sv_catpv(out, "\\\\");
  else if (c >= 0x20 && c <= 0x7e)
    Quon_sv_catpvn_flags(out, (const char *)&c, 1, 0);
  else if (const char *esc = S_control_escape(c, false))
    Quon_sv_catpv(out, esc);
  else
    S_cat_octal(out, c);
  Quon_sv_catpv(out, "'");
  return out;
}

// The quoting helpers return a new string with one count, and these wrappers make it mortal so
// that it is released after the call.
PACKAGE_SUB1(cstring, "sv") { return Quon_sv_2mortal(S_cstring(arg, false)); }
PACKAGE_SUB1(quonstring, "sv") { return Quon_sv_2mortal(S_cstring(arg, true)); }
PACKAGE_SUB1(cchar, "sv") { return Quon_sv_2mortal(S_cchar(arg)); }

// ---- Constants ----

struct KestoConstant {
  const char *name;
  IV value;
};

// The # operator takes the name as written, so the string is right even when the name is itself a
// macro. Values that need bit 31, such as SVf_IVisUV, are listed as the signed 32-bit number
// -2147483648 and reach scripts as a negative number.
#define K(name, value) {#name, (IV)(value)}
static const KestoConstant S_constants[] = {
    K(CVf_ANON, 0x80), K(CVf_CLONE, 0x20), K(CVf_CLONED, 0x40), K(CVf_CONST, 0x400), K(CVf_LVALUE, 0x4),
    K(CVf_METHOD, 0x1), K(CVf_NODEBUG, 0x200), K(CVf_UNIQUE, 0x100), K(CVf_WEAKOUTSIDE, 0x10),
    K(GVf_IMPORTED_AV, 0x20), K(GVf_IMPORTED_CV, 0x80), K(GVf_IMPORTED_HV, 0x40), K(GVf_IMPORTED_SV, 0x10),
    K(HEf_SVKEY, -2), K(SVTYPEMASK, 0xff),
    K(SVf_FAKE, 0x1000000), K(SVf_IOK, 0x100), K(SVf_IVisUV, -2147483648LL), K(SVf_NOK, 0x200), K(SVf_POK, 0x400),
    K(SVf_READONLY, 0x8000000), K(SVf_ROK, 0x800),
    K(SVp_IOK, 0x1000), K(SVp_NOK, 0x2000), K(SVp_POK, 0x4000), K(SVpad_OUR, 0x40000),
    K(SVs_RMG, 0x800000), K(SVs_SMG, 0x400000), K(SVt_PVGV, 9), K(SVt_PVHV, 12),
    K(PAD_FAKELEX_ANON, 0x1), K(PAD_FAKELEX_MULTI, 0x2), K(CVf_ISXSUB, 0x800),
    K(OPf_WANT, 0x3), K(OPf_WANT_VOID, 0x1), K(OPf_WANT_SCALAR, 0x2), K(OPf_WANT_LIST, 0x3), K(OPf_KIDS, 0x4),
    K(OPf_PARENS, 0x8), K(OPf_REF, 0x10), K(OPf_MOD, 0x20), K(OPf_STACKED, 0x40), K(OPf_SPECIAL, 0x80),
    K(OPpLVAL_INTRO, 0x80), K(OPpREFCOUNTED, 0x40), K(OPpASSIGN_COMMON, 0x40), K(OPpASSIGN_BACKWARDS, 0x40),
    K(OPpASSIGN_CV_TO_GV, 0x80), K(OPpRUNTIME, 0x40), K(OPpTRANS_FROM_UTF, 0x1), K(OPpTRANS_TO_UTF, 0x2),
    K(OPpTRANS_IDENTICAL, 0x4), K(OPpTRANS_SQUASH, 0x8), K(OPpTRANS_COMPLEMENT, 0x20), K(OPpTRANS_GROWS, 0x40),
    K(OPpTRANS_DELETE, 0x80), K(OPpREPEAT_DOLIST, 0x40), K(OPpDEREF, 0x60), K(OPpDEREF_AV, 0x20),
    K(OPpDEREF_HV, 0x40), K(OPpDEREF_SV, 0x60), K(OPpENTERSUB_DB, 0x10), K(OPpENTERSUB_HASTARG, 0x20),
    K(OPpENTERSUB_NOMOD, 0x40), K(OPpENTERSUB_AMPER, 0x8), K(OPpENTERSUB_NOPAREN, 0x80),
    K(OPpENTERSUB_INARGS, 0x4), K(OPpEARLY_CV, 0x20), K(OPpLVAL_DEFER, 0x10), K(OPpOUR_INTRO, 0x10),
    K(OPpMAYBE_LVSUB, 0x8), K(OPpPAD_STATE, 0x10), K(OPpDONT_INIT_GV, 0x4), K(OPpMAY_RETURN_CONSTANT, 0x1),
    K(OPpTARGET_MY, 0x10), K(OPpITER_REVERSED, 0x4), K(OPpITER_DEF, 0x8), K(OPpCONST_NOVER, 0x2),
    K(OPpCONST_SHORTCIRCUIT, 0x4), K(OPpCONST_STRICT, 0x8), K(OPpCONST_ENTERED, 0x10), K(OPpCONST_ARYBASE, 0x20),
    K(OPpCONST_BARE, 0x40), K(OPpCONST_WARNING, 0x80), K(OPpFLIP_LINENUM, 0x40), K(OPpLIST_GUESSED, 0x40),
    K(OPpSLICE, 0x40), K(OPpEXISTS_SUB, 0x40), K(OPpSORT_NUMERIC, 0x1), K(OPpSORT_INTEGER, 0x2),
    K(OPpSORT_REVERSE, 0x4), K(OPpSORT_INPLACE, 0x8), K(OPpSORT_DESCEND, 0x10), K(OPpSORT_QSORT, 0x20),
    K(OPpSORT_STABLE, 0x40), K(OPpREVERSE_INPLACE, 0x8), K(OPpOPEN_IN_RAW, 0x10), K(OPpOPEN_IN_CRLF, 0x20),
    K(OPpOPEN_OUT_RAW, 0x40), K(OPpOPEN_OUT_CRLF, 0x80), K(OPpHUSH_VMSISH, 0x40), K(OPpEXIT_VMSISH, 0x80),
    K(OPpFT_ACCESS, 0x2), K(OPpFT_STACKED, 0x4), K(OPpGREP_LEX, 0x2), K(OPpEVAL_HAS_HH, 0x2),
    K(PMf_RETAINT, 0x40), K(PMf_ONCE, 0x80), K(PMf_UNUSED, 0x100), K(PMf_MAYBE_CONST, 0x200), K(PMf_USED, 0x400),
    K(PMf_CONST, 0x800), K(PMf_KEEP, 0x1000), K(PMf_GLOBAL, 0x2000), K(PMf_CONTINUE, 0x4000), K(PMf_EVAL, 0x8000),
    K(PMf_MULTILINE, 0x1), K(PMf_SINGLELINE, 0x2), K(PMf_FOLD, 0x4), K(PMf_EXTENDED, 0x8), K(PMf_KEEPCOPY, 0x10),
    K(PMf_LOCALE, 0x20),
    K(OA_MARK, 0x1), K(OA_FOLDCONST, 0x2), K(OA_RETSCALAR, 0x4), K(OA_TARGET, 0x8), K(OA_RETINTEGER, 0x10),
    K(OA_OTHERINT, 0x20), K(OA_DANGEROUS, 0x40), K(OA_DEFGV, 0x80), K(OA_TARGLEX, 0x100),
    K(OCSHIFT, 9), K(OASHIFT, 13),
    K(OA_SCALAR, 1), K(OA_LIST, 2), K(OA_AVREF, 3), K(OA_HVREF, 4), K(OA_CVREF, 5), K(OA_FILEREF, 6),
    K(OA_SCALARREF, 7), K(OA_OPTIONAL, 8),
    K(QUON_LOADMOD_DENY, 0x1), K(QUON_LOADMOD_NOIMPORT, 0x2), K(QUON_LOADMOD_IMPORT_OPS, 0x4),
    K(CXt_NULL, 0), K(CXt_WHEN, 1), K(CXt_BLOCK, 2), K(CXt_GIVEN, 3), K(CXt_LOOP_FOR, 4), K(CXt_LOOP_PLAIN, 5),
    K(CXt_LOOP_LAZYSV, 6), K(CXt_LOOP_LAZYIV, 7), K(CXt_SUB, 8), K(CXt_FORMAT, 9), K(CXt_EVAL, 10),
    K(CXt_SUBST, 11),
    K(CXp_MULTICALL, 0x10), K(CXp_HASARGS, 0x20), K(CXp_REAL, 0x20), K(CXp_TRYBLOCK, 0x40), K(CXp_FOR_DEF, 0x10),
    K(CXp_ONCE, 0x10),
    K(G_SCALAR, 0x2), K(G_ARRAY, 0x3), K(G_VOID, 0x1), K(G_WANT, 0x3), K(G_DISCARD, 0x4), K(G_EVAL, 0x8),
    K(G_NOARGS, 0x10), K(G_KEEPERR, 0x20), K(G_NODEBUG, 0x40), K(G_METHOD, 0x80), K(G_FAKINGEVAL, 0x100),
    K(EVAL_NULL, 0), K(EVAL_INEVAL, 1), K(EVAL_WARNONLY, 2), K(EVAL_KEEPERR, 4), K(EVAL_INREQUIRE, 8),
    K(QUONSI_UNDEF, 0), K(QUONSI_MAIN, 1), K(QUONSI_MAGIC, 2), K(QUONSI_SORT, 3), K(QUONSI_SIGNAL, 4),
    K(QUONSI_OVERLOAD, 5), K(QUONSI_DESTROY, 6), K(QUONSI_WARNHOOK, 7), K(QUONSI_DIEHOOK, 8),
    K(QUONSI_REQUIRE, 9),
    K(RXf_PMf_MULTILINE, 0x1), K(RXf_PMf_SINGLELINE, 0x2), K(RXf_PMf_FOLD, 0x4), K(RXf_PMf_EXTENDED, 0x8),
    K(RXf_PMf_KEEPCOPY, 0x10), K(RXf_PMf_LOCALE, 0x20), K(RXf_PMf_STD_PMMOD_SHIFT, 0), K(RXf_ANCH_BOL, 0x100),
    K(RXf_ANCH_MBOL, 0x200), K(RXf_ANCH_SBOL, 0x400), K(RXf_ANCH_GPOS, 0x800), K(RXf_GPOS_SEEN, 0x1000),
    K(RXf_GPOS_FLOAT, 0x2000), K(RXf_LOOKBEHIND_SEEN, 0x4000), K(RXf_EVAL_SEEN, 0x8000),
    K(RXf_CANY_SEEN, 0x10000), K(RXf_NOSCAN, 0x20000), K(RXf_CHECK_ALL, 0x40000), K(RXf_MATCH_UTF8, 0x100000),
    K(RXf_USE_INTUIT_NOML, 0x200000), K(RXf_USE_INTUIT_ML, 0x400000), K(RXf_INTUIT_TAIL, 0x800000),
    K(RXf_SPLIT, 0x1000000), K(RXf_COPY_DONE, 0x2000000), K(RXf_TAINTED_SEEN, 0x4000000),
    K(RXf_TAINTED, 0x8000000), K(RXf_START_ONLY, 0x10000000), K(RXf_SKIPWHITE, 0x20000000),
    K(RXf_WHITE, 0x40000000), K(RXf_NULL, -2147483648LL),
};
#undef K
// Fails the build when a row is added or dropped without the count being changed to match.
static_assert(sizeof(S_constants) / sizeof(*S_constants) == 218, "218 constants");

// ---- Boot ----

struct KestoSub {
  const char *name;
  XSUBADDR_t fn;
};

#define PKG(name) {"Kesto::" #name, XS_Kesto_##name}
// Builds the script-level name and the C function name from the same two words, so ACC(OP, size)
// pairs Kesto::OP::size with XS_Kesto__OP_size. Subs written out by hand, such as oplist or
// ARRAYelt, must follow that naming to be listed here.
#define ACC(cls, name) {"Kesto::" #cls "::" #name, XS_Kesto__##cls##_##name}
static const KestoSub S_subs[] = {
    PKG(init_av), PKG(check_av), PKG(unitcheck_av), PKG(begin_av), PKG(end_av), PKG(inc_gv), PKG(main_cv),
    PKG(main_root), PKG(main_start), PKG(amagic_generation), PKG(sub_generation), PKG(comppadlist), PKG(sv_undef),
    PKG(sv_yes), PKG(sv_no), PKG(curstash), PKG(defstash), PKG(dowarn), PKG(formfeed), PKG(warnhook),
    PKG(diehook), PKG(walkoptree), PKG(walkoptree_debug), PKG(address), PKG(svref_2object), PKG(opnumber),
    PKG(ppname), PKG(hash), PKG(cast_I32), PKG(minus_c), PKG(save_BEGINs), PKG(cstring), PKG(quonstring),
    PKG(cchar), PKG(threadsv_names),
    ACC(OP, size), ACC(OP, next), ACC(OP, sibling), ACC(OP, name), ACC(OP, ppaddr), ACC(OP, desc), ACC(OP, targ),
    ACC(OP, type), ACC(OP, opt), ACC(OP, flags), ACC(OP, private), ACC(OP, spare), ACC(OP, oplist),
    ACC(UNOP, first), ACC(BINOP, last), ACC(LOGOP, other), ACC(LISTOP, children),
    ACC(PMOP, pmreplroot), ACC(PMOP, pmreplstart), ACC(PMOP, pmstash), ACC(PMOP, pmflags), ACC(PMOP, precomp),
    ACC(PMOP, reflags),
    ACC(SVOP, sv), ACC(SVOP, gv), ACC(PADOP, padix), ACC(PADOP, sv), ACC(PADOP, gv), ACC(PVOP, pv),
    ACC(LOOP, redoop), ACC(LOOP, nextop), ACC(LOOP, lastop),
    ACC(COP, label), ACC(COP, stashpv), ACC(COP, stash), ACC(COP, file), ACC(COP, filegv), ACC(COP, cop_seq),
    ACC(COP, arybase), ACC(COP, line), ACC(COP, warnings), ACC(COP, io), ACC(COP, hints_hash), ACC(COP, hints),
    ACC(SV, SvTYPE), ACC(SV, object_2svref), ACC(SV, REFCNT), ACC(SV, FLAGS), ACC(SV, POK), ACC(SV, ROK),
    ACC(SV, MAGICAL),
    ACC(IV, IV), ACC(IV, IVX), ACC(IV, UVX), ACC(IV, needs64bits), ACC(IV, packiv), ACC(IV, RV),
    ACC(NV, NV), ACC(NV, NVX), ACC(NV, COP_SEQ_RANGE_LOW), ACC(NV, COP_SEQ_RANGE_HIGH), ACC(NV, PARENT_PAD_INDEX),
    ACC(NV, PARENT_FAKELEX_FLAGS),
    ACC(PV, PVX), ACC(PV, RV), ACC(PV, PV), ACC(PV, PVBM), ACC(PV, LEN), ACC(PV, CUR),
    ACC(PVMG, MAGIC), ACC(PVMG, SvSTASH), ACC(REGEXP, REGEX), ACC(REGEXP, precomp),
    ACC(MAGIC, MOREMAGIC), ACC(MAGIC, PRIVATE), ACC(MAGIC, TYPE), ACC(MAGIC, FLAGS), ACC(MAGIC, OBJ),
    ACC(MAGIC, REGEX), ACC(MAGIC, precomp), ACC(MAGIC, LENGTH), ACC(MAGIC, PTR),
    ACC(PVLV, TARGOFF), ACC(PVLV, TARGLEN), ACC(PVLV, TYPE), ACC(PVLV, TARG),
    ACC(BM, USEFUL), ACC(BM, PREVIOUS), ACC(BM, RARE), ACC(BM, TABLE),
    ACC(GV, NAME), ACC(GV, is_empty), ACC(GV, isGV_with_GP), ACC(GV, GP), ACC(GV, STASH), ACC(GV, SV), ACC(GV, IO),
    ACC(GV, FORM), ACC(GV, AV), ACC(GV, HV), ACC(GV, EGV), ACC(GV, CV), ACC(GV, CVGEN), ACC(GV, LINE),
    ACC(GV, FILE), ACC(GV, FILEGV), ACC(GV, GvREFCNT), ACC(GV, GvFLAGS),
    ACC(IO, LINES), ACC(IO, PAGE), ACC(IO, PAGE_LEN), ACC(IO, LINES_LEFT), ACC(IO, TOP_NAME), ACC(IO, TOP_GV),
    ACC(IO, FMT_NAME), ACC(IO, FMT_GV), ACC(IO, BOTTOM_NAME), ACC(IO, BOTTOM_GV), ACC(IO, IsSTD), ACC(IO, IoTYPE),
    ACC(IO, IoFLAGS),
    ACC(AV, FILL), ACC(AV, MAX), ACC(AV, ARRAY), ACC(AV, ARRAYelt), ACC(FM, LINES),
    ACC(CV, CONST), ACC(CV, STASH), ACC(CV, START), ACC(CV, ROOT), ACC(CV, GV), ACC(CV, FILE), ACC(CV, DEPTH),
    ACC(CV, PADLIST), ACC(CV, OUTSIDE), ACC(CV, OUTSIDE_SEQ), ACC(CV, XSUB), ACC(CV, XSUBANY), ACC(CV, CvFLAGS),
    ACC(CV, const_sv),
    ACC(HV, FILL), ACC(HV, MAX), ACC(HV, KEYS), ACC(HV, RITER), ACC(HV, NAME), ACC(HV, ARRAY),
    ACC(HE, VAL), ACC(HE, HASH), ACC(HE, SVKEY_force), ACC(RHE, HASH),
};
#undef PKG
#undef ACC
// An accessor that is defined but not listed in the table cannot be called from a script; the
// count guards the number of rows, not which ones are there.
static_assert(sizeof(S_subs) / sizeof(*S_subs) == 185, "185 native subs");

extern "C" void boot_Kesto(CV *) {
  dXSARGS;
  XS_VERSION_CHECK(S_version);
  for (const KestoSub &sub : S_subs) Quon_newXS(sub.name, sub.fn, S_file);
  HV *stash = Quon_gv_stashpvn("Kesto", 5, GVFETCH_ADD);
  AV *export_ok = Quon_get_av("Kesto::EXPORT_OK", GVFETCH_ADD);
  // The position is the number a Kesto::SPECIAL object holds, so scripts depend on this order.
  // Null has to be entry 0, because S_make_sv_object relies on finding it before it looks at a
  // type.
  const void *specials[7] = {nullptr, &QN_sv_undef, &QN_sv_yes, &QN_sv_no, WARNBITS_ALL, WARNBITS_NONE, WARNBITS_STD};
  memcpy(my_cxt.specialsv_list, specials, sizeof specials);
  for (const KestoConstant &c : S_constants) {
    // Each constant becomes a sub in the Kesto package, and its name is added to EXPORT_OK so that
    // scripts can import it on request.
    Quon_newCONSTSUB(stash, c.name, Quon_newSViv(c.value));
    Quon_av_push(export_ok, Quon_newSVpvn(c.name, strlen(c.name)));
  }
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
