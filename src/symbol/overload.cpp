// Per-class overload tables: the subs that serve each operator code,
// resolved through method lookup and attached to the stash as 'c' magic.
// A table stays valid while neither the class's methods nor any overload
// declaration changed; a stale one is replaced whole.
#include "quon.h"

#include <cstring>
#include <initializer_list>

extern "C" const char *const QN_AMG_names[NofAMmeth] = {
#define AMAGIC(code, ENUM, name) name,
#include "symbol/amagic.def"
#undef AMAGIC
};

extern "C" const U8 QN_AMG_namelens[NofAMmeth] = {
#define AMAGIC(code, ENUM, name) sizeof(name) - 1,
#include "symbol/amagic.def"
#undef AMAGIC
};

static U32 S_method_generation(HV *stash) {
  struct mro_meta *meta = HvMROMETA(stash);
  return QN_sub_generation + PKG_GEN(meta) + CACHE_GEN(meta);
}

static OverloadTable *S_table_of(HV *stash) {
  MAGIC *mg = Quon_mg_find((SV *)stash, QUON_MAGIC_overload_table);
  return mg ? (OverloadTable *)mg->mg_ptr : nullptr;
}

static bool S_table_current(const OverloadTable *table, U32 gen) {
  return table && table->overload_generation == QN_amagic_generation && table->method_generation == gen;
}

static void S_release_slots(OverloadTable *table) {
  for (int i = AMG_FALLBACK + 1; i < NofAMmeth; ++i) {
    SV *held = (SV *)table->slots[i];
    table->slots[i] = nullptr;
    if (held) SvREFCNT_dec(held);
  }
}

static bool S_is_overload_placeholder(const CV *cv) {
  const GV *gv = CvGV(cv);
  if (!gv || GvNAMELEN(gv) != 3 || memcmp(GvNAME(gv), "nil", 3) != 0) return false;
  const char *pkg = GvSTASH(gv) ? HvNAME_get(GvSTASH(gv)) : nullptr;
  return pkg && strcmp(pkg, "overload") == 0;
}

// The sub a placeholder stands for: the method named by the found glob's
// scalar. NULL when it cannot be resolved.
static CV *S_resolve_placeholder(HV *stash, GV *gv) {
  SV *namesv = GvSV(gv);
  if (!namesv || !SvPOK(namesv)) return nullptr;
  GV *real = Quon_gv_fetchmethod_autoload(stash, SvPVX(namesv), false);
  if (!real || (SV *)real == &QN_sv_yes || SvTYPE(real) != SVt_PVGV) return nullptr;
  return GvCV(real);
}

[[noreturn]] static void S_croak_unresolved(HV *stash, GV *gv, int code) {
  SV *namesv = GvSV(gv);
  const char *opname = QN_AMG_names[code];
  if (*opname == '(') ++opname;
  Quon_croak("%s method \"%.256s\" overloading \"%s\" in package \"%.256s\"",
             GvCVGEN(gv) ? "Stub found while resolving" : "Can't resolve",
             namesv && SvPOK(namesv) ? SvPVX(namesv) : "???", opname, HvNAME_get(stash));
}

static void S_attach(HV *stash, const OverloadTable *table, bool full) {
  Quon_sv_magic((SV *)stash, nullptr, QUON_MAGIC_overload_table, (const char *)table,
                (I32)(full ? sizeof *table : OVERLOAD_TABLE_SHORT_SIZE));
}

// Fills the slots from first to DESTROY from the class's methods. Returns
// false when a placeholder could not be resolved while destructing (the
// slots are then released); croaks for that otherwise.
static bool S_fill_slots(HV *stash, OverloadTable *table, bool destructing, int first) {
  for (int code = first; code < NofAMmeth; ++code) {
    const char *name = QN_AMG_names[code];
    const STRLEN len = QN_AMG_namelens[code];
    GV *gv = code == AMG_DESTROY ? Quon_gv_fetchmeth_autoload(stash, name, len, 0)
                                 : Quon_gv_fetchmeth(stash, name, len, -1);
    if (!gv) continue;
    SV *slot = (SV *)GvCV(gv);
    if (!slot) {
      slot = (SV *)gv;  // DESTROY served by AUTOLOAD: resolved when called
    } else if (S_is_overload_placeholder((CV *)slot)) {
      slot = (SV *)S_resolve_placeholder(stash, gv);
      if (!slot) {
        S_release_slots(table);
        if (destructing) return false;
        S_croak_unresolved(stash, gv, code);
      }
    }
    table->slots[code] = (CV *)SvREFCNT_inc(slot);
    table->flags |= AMTf_FILLED;
    if (code < AMG_DESTROY) table->flags |= AMTf_OPERATOR;
  }
  return true;
}

extern "C" int Quon_Gv_AMupdate(HV *stash, bool destructing) {
  const U32 gen = S_method_generation(stash);
  if (OverloadTable *old = S_table_of(stash)) {
    if (S_table_current(old, gen)) return (old->flags & AMTf_OPERATOR) ? 1 : 0;
    Quon_sv_unmagic((SV *)stash, QUON_MAGIC_overload_table);
  }
  OverloadTable table;
  memset(&table, 0, sizeof table);
  table.method_generation = gen;
  table.overload_generation = QN_amagic_generation;
  table.fallback = AMGfallNO;

  GV *marker = Quon_gv_fetchmeth(stash, QN_AMG_names[AMG_FALLBACK], QN_AMG_namelens[AMG_FALLBACK], -1);
  if (!marker) {
    // No overloading, but the destructor is still served from the table.
    if (!S_fill_slots(stash, &table, destructing, AMG_DESTROY)) return -1;
    S_attach(stash, &table, table.flags & AMTf_FILLED);
    return 0;
  }
  if (SV *setting = GvSV(marker)) {
    if (SvTRUE(setting))
      table.fallback = AMGfallYES;
    else if (SvOK(setting))
      table.fallback = AMGfallNEVER;
  }
  if (!S_fill_slots(stash, &table, destructing, AMG_FALLBACK + 1)) return -1;
  const bool full = table.flags & AMTf_FILLED;
  S_attach(stash, &table, full);
  return full && (table.flags & AMTf_OPERATOR) ? 1 : 0;
}

extern "C" CV *Quon_gv_handler(HV *stash, I32 code) {
  if (!stash || !HvNAME_get(stash) || code < 0 || code >= NofAMmeth) return nullptr;
  const U32 gen = S_method_generation(stash);
  OverloadTable *table = S_table_of(stash);
  if (!S_table_current(table, gen)) {
    if (Quon_Gv_AMupdate(stash, code == AMG_DESTROY) == -1) {
      if (code != AMG_DESTROY) return nullptr;
      GV *gv = Quon_gv_fetchmethod_autoload(stash, "DESTROY", true);
      return gv && SvTYPE(gv) == SVt_PVGV ? GvCV(gv) : nullptr;
    }
    table = S_table_of(stash);
  }
  if (!table || !(table->flags & AMTf_FILLED)) return nullptr;
  CV *slot = table->slots[code];
  if (slot && SvTYPE(slot) == SVt_PVGV) {
    // Only a sub may be handed out: an AUTOLOAD that can no longer be found
    // gives no handler.
    GV *gv = Quon_gv_fetchmethod_autoload(stash, QN_AMG_names[code], true);
    return gv && SvTYPE(gv) == SVt_PVGV ? GvCV(gv) : nullptr;
  }
  return slot;
}

extern "C" int Quon_magic_freeovrld(SV *, MAGIC *mg) {
  auto *table = (OverloadTable *)mg->mg_ptr;
  if (table && (table->flags & AMTf_FILLED)) S_release_slots(table);
  return 0;
}

// Dispatch of one overloaded operation.

// Post-processing of a substituted method's answer.
enum class Post { none, store_into_operand, negate, compare };

struct Dispatch {
  CV *cv = nullptr;
  int off = -1;  // the operator code whose method is called
  SV *first = nullptr;
  SV *second = nullptr;
  bool swapped = false;
  bool assign = false;
  bool force_copy = false;
  Post post = Post::none;
};

// The table of an operand that takes part in overloading, else NULL.
static OverloadTable *S_operand_table(SV *sv) {
  if (!sv || !SvAMAGIC(sv)) return nullptr;
  OverloadTable *table = S_table_of(SvSTASH(SvRV(sv)));
  return table && (table->flags & AMTf_FILLED) ? table : nullptr;
}

static CV *S_slot(const OverloadTable *table, int code) {
  if (!table || code <= AMG_FALLBACK || code >= AMG_DESTROY) return nullptr;
  CV *cv = table->slots[code];
  return cv && SvTYPE(cv) == SVt_PVCV ? cv : nullptr;
}

// The first of the codes whose method the table has; d.off names it.
static bool S_pick(Dispatch &d, const OverloadTable *table, std::initializer_list<int> codes) {
  for (int code : codes) {
    if (CV *cv = S_slot(table, code)) {
      d.cv = cv;
      d.off = code;
      return true;
    }
  }
  return false;
}

// The lexical switch: true when overloading of code is turned off here.
static bool S_overloading_off(int code) {
  if (!QN_curcop || !(QN_curcop->cop_hints & 0x1000000)) return false;
  SV *setting = Quon_refcounted_he_fetch(QN_curcop->cop_hints_hash, nullptr, "overloading", 11, 0, 0);
  if (!setting || setting == &QN_sv_placeholder || !SvOK(setting)) return true;
  if (!SvPOK(setting)) return false;
  const STRLEN byte = (STRLEN)code / 8;
  return byte < SvCUR(setting) && (((const U8 *)SvPVX(setting))[byte] & (1u << (code % 8)));
}

// The default copy constructor: a copy of a plain referent in its class.
static SV *S_copy_referent(SV *ref) {
  SV *referent = SvRV(ref);
  if (SvROK(referent) || SvTYPE(referent) > SVt_PVMG) return nullptr;
  SV *copy = Quon_newSVsv(referent);
  SV *tmpref = Quon_sv_2mortal(Quon_newRV_noinc(copy));
  Quon_sv_bless(tmpref, SvSTASH(referent));
  SvFLAGS(copy) |= SVf_OVERLOAD;
  SvREFCNT_inc_simple_void_NN(copy);
  return copy;
}

static SV *S_amagic_call_code(SV *left, SV *right, int code, int flags);

// Fills d from the substitutes for a missing unary method. Returns true with
// *result set when the answer is known without calling anything.
static bool S_unary_substitute(Dispatch &d, const OverloadTable *lt, SV *left, int code, SV **result) {
  switch (code) {
    case AMG_INC:
    case AMG_DEC: {
      const int plus = code == AMG_INC ? AMG_ADD : AMG_SUBTRACT;
      if (S_pick(d, lt, {plus + 1}))
        d.force_copy = true;
      else if (S_pick(d, lt, {plus}))
        d.post = Post::store_into_operand;
      if (d.cv) {
        d.second = &QN_sv_yes;
        d.assign = true;
      }
      return false;
    }
    case AMG_BOOL: S_pick(d, lt, {AMG_NUMER, AMG_STRING}); return false;
    case AMG_NUMER: S_pick(d, lt, {AMG_STRING, AMG_BOOL}); return false;
    case AMG_STRING: S_pick(d, lt, {AMG_NUMER, AMG_BOOL}); return false;
    case AMG_NOT:
      if (S_pick(d, lt, {AMG_BOOL, AMG_NUMER, AMG_STRING})) d.post = Post::negate;
      return false;
    case AMG_COPY:
      *result = S_copy_referent(left);
      return *result != nullptr;
    case AMG_ABS: {
      const bool can_negate = S_slot(lt, AMG_NEG) || S_slot(lt, AMG_SUBTRACT);
      if (!can_negate || !(S_slot(lt, AMG_LT) || S_slot(lt, AMG_NCMP))) return false;
      SV *zero = Quon_sv_2mortal(Quon_newSViv(0));
      bool negative;
      if (S_slot(lt, AMG_LT)) {
        SV *less = S_amagic_call_code(left, zero, AMG_LT, AMCALL_NORIGHT);
        negative = less && SvTRUE(less);
      } else {
        SV *cmp = S_amagic_call_code(left, zero, AMG_NCMP, AMCALL_NORIGHT);
        negative = cmp && SvNV(cmp) < 0;
      }
      if (!negative) {
        *result = left;
        return true;
      }
      if (!S_pick(d, lt, {AMG_NEG})) {
        S_pick(d, lt, {AMG_SUBTRACT});
        d.second = zero;
        d.swapped = true;
      }
      return false;
    }
    case AMG_NEG:
      if (S_pick(d, lt, {AMG_SUBTRACT})) {
        d.second = Quon_sv_2mortal(Quon_newSViv(0));
        d.swapped = true;
      }
      return false;
    case AMG_ITER:
    case AMG_INT:
    case AMG_FTEST:
    case AMG_QR: *result = nullptr; return true;
    case AMG_SV_DEREF:
    case AMG_AV_DEREF:
    case AMG_HV_DEREF:
    case AMG_GV_DEREF:
    case AMG_CV_DEREF: *result = left; return true;
    default: return false;
  }
}

// Comparisons answered through (<=> or (cmp.
static bool S_is_numeric_comparison(int code) { return code >= AMG_LT && code <= AMG_NE; }
static bool S_is_string_comparison(int code) { return code >= AMG_SLT && code <= AMG_SNE; }

static SV *S_compare_answer(int code, IV result) {
  bool yes = false;
  switch ((code - AMG_LT) % 6) {
    case 0: yes = result < 0; break;
    case 1: yes = result <= 0; break;
    case 2: yes = result > 0; break;
    case 3: yes = result >= 0; break;
    case 4: yes = result == 0; break;
    default: yes = result != 0; break;
  }
  return yes ? &QN_sv_yes : &QN_sv_no;
}

static const char *S_opname(int code) {
  const char *name = QN_AMG_names[code < NofAMmeth ? code : (int)AMG_FALLBACK];
  return *name == '(' ? name + 1 : name;
}

[[noreturn]] static void S_croak_no_method(SV *left, SV *right, int code, int flags, bool lpart, bool rpart) {
  const bool unary = flags & AMCALL_UNARY;
  SV *msg = Quon_sv_2mortal(Quon_newSVpvf(
      "Operation \"%s\": no method found,%sargument %s%s%s%s", S_opname(code), unary ? " " : "\n\tleft ",
      lpart ? "in overloaded package " : "has no overloaded magic", lpart ? HvNAME_get(SvSTASH(SvRV(left))) : "",
      unary ? "" : (rpart ? ",\n\tright argument in overloaded package " : ",\n\tright argument has no overloaded magic"),
      !unary && rpart ? HvNAME_get(SvSTASH(SvRV(right))) : ""));
  Quon_croak("%-p", (void *)msg);
}

// Runs an overloading method on a stack level of its own; its single
// result.
static SV *S_call_method(CV *cv, SV *first, SV *second, SV *third, const char *nomethod_name) {
  const bool oldcatch = QN_top_env->je_mustcatch;
  QN_top_env->je_mustcatch = true;
  ENTER;
  PUSHSTACKi(QUONSI_OVERLOAD);
  dSP;
  EXTEND(SP, 6);
  PUSHMARK(SP);
  PUSHs(first);
  PUSHs(second);
  PUSHs(third);
  if (nomethod_name) PUSHs(Quon_sv_2mortal(Quon_newSVpvn(nomethod_name, strlen(nomethod_name))));
  PUTBACK;
  const I32 count = Quon_call_sv((SV *)cv, G_SCALAR);
  SPAGAIN;
  SV *result = count > 0 ? POPs : &QN_sv_undef;
  PUTBACK;
  POPSTACK;
  LEAVE;
  QN_top_env->je_mustcatch = oldcatch;
  return result;
}

// Runs the copy constructor on a shared referent before it is mutated.
static void S_copy_before_mutation(SV *left) {
  if (!SvROK(left) || SvREFCNT(SvRV(left)) <= 1) return;
  SV *old = SvRV(left);
  if (SV *copy = S_amagic_call_code(left, &QN_sv_undef, AMG_COPY, AMCALL_NORIGHT | AMCALL_UNARY)) {
    SvRV_set(left, copy);
    SvREFCNT_dec(old);
  }
}

static SV *S_amagic_call_code(SV *left, SV *right, int code, int flags) {
  if (code <= AMG_FALLBACK || code >= AMG_DESTROY || S_overloading_off(code)) return nullptr;
  const int shift = (flags & AMCALL_ASSIGN) ? 1 : 0;
  OverloadTable *lt = (flags & AMCALL_NOLEFT) ? nullptr : S_operand_table(left);
  OverloadTable *rt = (flags & AMCALL_NORIGHT) ? nullptr : S_operand_table(right);
  if (!lt && !rt) return nullptr;

  Dispatch d;
  d.first = left;
  d.second = right;
  d.assign = shift;
  if (lt) {
    if (!S_pick(d, lt, {code + shift}) && shift && lt->fallback > AMGfallNEVER) S_pick(d, lt, {code});
    if (!d.cv && lt->fallback > AMGfallNEVER && (flags & AMCALL_UNARY)) {
      SV *result = nullptr;
      if (S_unary_substitute(d, lt, left, code, &result)) return result;
    }
  }
  if (!d.cv && rt && S_pick(d, rt, {code})) {
    d.first = right;
    d.second = left;
    d.swapped = true;
  }
  bool used_left_fallback = false;
  if (!d.cv && !(flags & AMCALL_UNARY)) {
    const bool left_falls_back = lt && lt->fallback > AMGfallNEVER;
    const bool right_falls_back = rt && rt->fallback > AMGfallNEVER;
    used_left_fallback = left_falls_back;
    if ((left_falls_back || right_falls_back) && code >= AMG_REPEAT && code <= AMG_CONCAT_ASSIGN) return nullptr;
    // A comparison goes through the three-way method of the left operand's
    // class, else through the right operand's with the operands swapped.
    const int via = S_is_numeric_comparison(code) ? AMG_NCMP : S_is_string_comparison(code) ? AMG_SCMP : 0;
    if (via && left_falls_back && S_pick(d, lt, {via})) {
      d.post = Post::compare;
    } else if (via && right_falls_back && S_pick(d, rt, {via})) {
      d.post = Post::compare;
      d.first = right;
      d.second = left;
      d.swapped = true;
    }
  }
  const char *nomethod_name = nullptr;
  if (!d.cv) {
    if (code >= AMG_SV_DEREF && code <= AMG_CV_DEREF) return left;
    if (S_pick(d, lt, {AMG_NOMETHOD})) {
      d.first = left;
      d.second = right;
    } else if (!used_left_fallback && S_pick(d, rt, {AMG_NOMETHOD})) {
      d.first = right;
      d.second = left;
      d.swapped = true;
    }
    if (d.cv) {
      nomethod_name = S_opname(code + shift);
    } else {
      const OverloadTable *last = rt ? rt : lt;
      if (last->fallback == AMGfallYES) return nullptr;
      S_croak_no_method(left, right, code + shift, flags, lt != nullptr, rt != nullptr);
    }
  }

  const bool mutating = d.assign || code == AMG_INC || code == AMG_DEC;
  if ((d.off == code + shift && mutating) || d.force_copy) S_copy_before_mutation(left);

  SV *third = d.swapped ? &QN_sv_yes : d.assign ? &QN_sv_undef : &QN_sv_no;
  SV *result = S_call_method(d.cv, d.first, d.second, third, nomethod_name);

  switch (d.post) {
    case Post::store_into_operand: sv_setsv(left, result); return left;
    case Post::negate: return SvTRUE(result) ? &QN_sv_no : &QN_sv_yes;
    case Post::compare: return S_compare_answer(code, SvIV(result));
    case Post::none: break;
  }
  if (d.off == AMG_COPY) {
    if (!SvROK(result)) Quon_croak("Copy method did not return a reference");
    return SvREFCNT_inc(SvRV(result));
  }
  return result;
}

extern "C" SV *Quon_amagic_call(SV *left, SV *right, int code, int flags) {
  return S_amagic_call_code(left, right, code, flags);
}
