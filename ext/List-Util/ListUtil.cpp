// List::Util and Scalar::Util: list reductions (min, max, sum, minstr,
// maxstr, reduce, first, shuffle) and questions about single values.
// reduce and first run their block through a multicall: one run level,
// one sub frame and one pad for the whole loop.
#include <cstdlib>

#include "run/internal.h"
#include "quon.h"
#include "xsub.h"

// ---- Static helpers ----

// The numeric value of a list element: the cached integer or float when
// there is one, else the full conversion.
static inline NV S_numeric(SV *sv) {
  // An unsigned integer is read through its own slot; as a signed one, a value above the signed
  // maximum would turn negative.
  if (SvIOK(sv)) return SvIsUV(sv) ? (NV)SvUVX(sv) : (NV)SvIVX(sv);
  if (SvNOK(sv)) return SvNVX(sv);
  return Quon_sv_2nv(sv);
}

static inline bool S_overloaded(SV *sv) { return SvAMAGIC(sv); }

// Truth of a block result, tested without a function call where the
// flags already decide it.
static inline bool S_true(SV *sv) {
  if (!sv) return false;
  // Only "" and "0" are false, while "00" and "0.0" are true. The string decides before any
  // number, so a value holding both "0" and 5 is false.
  if (SvPOK(sv)) return SvCUR(sv) > 1 || (SvCUR(sv) == 1 && *SvPVX(sv) != '0');
  if (SvIOK(sv)) return SvIVX(sv) != 0;
  if (SvNOK(sv)) return SvNVX(sv) != 0.0;
  return Quon_sv_2bool(sv);
}

static SV *S_code_arg(SV *block) {
  HV *stash;
  GV *gv;
  CV *cv = Quon_sv_2cv(block, &stash, &gv, 0);
  // Callers can rely on a non-null result, since a failed lookup does not return.
  if (!cv) Quon_croak("Not a subroutine reference");
  return (SV *)cv;
}

// The block may empty the array the arguments came from: each argument
// holds a count of its own until the caller's statement ends.
static void S_hold_args(SV **args, I32 items) {
  // Slot 0 holds the block; the list begins at 1.
  for (I32 i = 1; i < items; i++) {
    SV *const sv = args[i];
    if (SvREADONLY(sv) && SvIMMORTAL(sv)) continue;
    const bool temp = SvTEMP(sv);
    Quon_sv_2mortal(SvREFCNT_inc(sv));
    // A value that was no temporary before loses the mark again: others still own it, and it must
    // not be treated as disposable.
    if (!temp) SvTEMP_off(sv);
  }
}

// ---- Multicall ----

// State of one multicall between its start and its end. A native sub or
// one not defined yet has no ops to run in place: it is called in full.
struct Multicall {
  CV *cv;
  bool called;      // run through an ordinary call
  bool took_refs;   // the start added two references (the sub was idle)
  bool catch_flag;  // the jump environment's must-catch flag before
};

static void S_multicall_start(Multicall *mc, CV *cv) {
  ENTER;
  mc->cv = cv;
  mc->called = CvISXSUB(cv) || !CvROOT(cv);
  mc->took_refs = false;
  // On this path only ENTER has run, so the end does just LEAVE and catch_flag stays unset.
  if (mc->called) return;
  mc->catch_flag = QN_top_env->je_mustcatch;
  SAVETMPS;
  SAVEOP();
  QN_top_env->je_mustcatch = true;
  Quon_push_stackinfo(QUONSI_SORT);
  struct context_frame *cx = push_frame(CXt_SUB | CXp_MULTICALL, G_SCALAR, QN_stack_sp);
  cx->cx_u.cx_blk.hdr.cx_u16 = QN_op ? (U16)(QN_op->op_private & 0x84) : 0;
  cx->blk_sub.retop = nullptr;
  cx->blk_sub.cv = cv;
  // The depth is recorded before the increment below, so the frame holds the value from before
  // this call.
  cx->blk_sub.olddepth = CvDEPTH(cv);
  cx->blk_sub.savearray = nullptr;
  cx->blk_sub.argarray = nullptr;
  cx->blk_sub.oldcomppad = QN_comppad;
  // One of the two counts is dropped by the end, the other by SAVEFREESV at LEAVE, so the block
  // cannot be freed while it runs. A sub already running gets neither.
  if ((mc->took_refs = CvDEPTH(cv) == 0)) {
    SvREFCNT_inc((SV *)cv);
    SvREFCNT_inc((SV *)cv);
    SAVEFREESV((SV *)cv);
  }
  AV *const padlist = CvPADLIST(cv);
  // A depth of 2 or more means the sub is already active, so it needs a separate pad for this
  // level to keep the outer call's variables.
  if (++CvDEPTH(cv) >= 2) Quon_pad_push(padlist, CvDEPTH(cv));
  // Must come before the pad is switched, so that LEAVE restores the caller's pad.
  SAVECOMPPAD();
  QN_comppad = (AV *)AvARRAY(padlist)[CvDEPTH(cv)];
  QN_curpad = AvARRAY(QN_comppad);
}

// Runs the block once; its result is left at the top of the stack.
static inline SV *S_multicall_run(const Multicall *mc) {
  if (UNLIKELY(mc->called)) {
    SV **sp = QN_stack_sp;
    PUSHMARK(sp);
    const I32 count = Quon_call_sv((SV *)mc->cv, G_SCALAR);
    // The result is picked up before the stack pointer drops below it.
    SV *const result = count ? *QN_stack_sp : nullptr;
    QN_stack_sp -= count;
    return result;
  }
  // Each run starts on an empty stack, which discards the previous result. A block that leaves
  // nothing therefore yields null, not an old value.
  QN_stack_sp = QN_stack_base;
  QN_op = CvSTART(mc->cv);
  QN_runops();
  return QN_stack_sp > QN_stack_base ? *QN_stack_sp : nullptr;
}

static void S_multicall_end(const Multicall *mc) {
  if (mc->called) {
    LEAVE;
    return;
  }
  // The count queued by SAVEFREESV is still held here, so the sub is alive for the depth update
  // that follows.
  if (mc->took_refs) SvREFCNT_dec((SV *)mc->cv);
  CvDEPTH(mc->cv)--;
  (void)pop_frame(nullptr);
  // The frame just popped lies one above the current index. It has to be read before the stack
  // info goes, as cxstack belongs to that.
  QN_curpm = cxstack[cxstack_ix + 1].blk_oldpm;
  Quon_pop_stackinfo();
  QN_top_env->je_mustcatch = mc->catch_flag;
  // Comes last because it undoes everything saved since the start, including the variables that
  // reduce and first replace after it.
  LEAVE;
}

// ---- List::Util ----

// min (alias 0) and max (alias 1).
extern "C" void XS_List__Util_min(CV *cv) {
  dXSARGS;
  const int ix = CvXSUBANY(cv).any_i32;
  if (!items) XSRETURN_UNDEF;
  SV *best = ST(0);
  bool best_magic = S_overloaded(best);
  // best_nv caches the number of best and counts only while best_magic is false.
  NV best_nv = best_magic ? 0.0 : S_numeric(best);
  for (I32 i = 1; i < items; i++) {
    SV *const sv = ST(i);
    if (best_magic || S_overloaded(sv)) {
      // Overloaded ">" with best on the left. Null means no usable operator, and the pair is then
      // compared as plain numbers.
      SV *const gt = Quon_amagic_call(best, sv, AMG_GT, 0);
      if (gt) {
        // True means best is greater: min then takes the element, max keeps best. On a false
        // result max takes it, equal values included.
        if (SvTRUE(gt) ? !ix : ix) {
          best = sv;
          best_magic = S_overloaded(best);
          if (!best_magic) best_nv = S_numeric(best);
        }
        continue;
      }
    }
    const NV nv = S_numeric(sv);
    if (best_magic) {
      // best has an overload but no usable ">", so its number is fetched now and it is treated as
      // plain from here on.
      best_nv = S_numeric(best);
      best_magic = false;
    }
    // Ties differ: min keeps the earlier of two equal elements, max moves to the later one.
    if (ix ? !(nv < best_nv) : nv < best_nv) {
      best = sv;
      best_nv = nv;
    }
  }
  ST(0) = best;
  XSRETURN(1);
}

extern "C" void XS_List__Util_sum(CV *) {
  dXSARGS;
  if (!items) XSRETURN_UNDEF;
  // While acc is null the sum lives in total. The first overloaded element moves it into acc: for
  // 1, 2, obj, 4 the 3 goes over, and obj and 4 are both added through acc.
  SV *acc = nullptr;
  NV total = 0.0;
  SV *const first = ST(0);
  if (S_overloaded(first)) {
    // A fresh scalar, because the assigning form of "+" may change its left operand and the
    // caller's first element must not be the one assigned to.
    acc = Quon_sv_newmortal();
    sv_setsv(acc, first);
  } else {
    total = S_numeric(first);
  }
  for (I32 i = 1; i < items; i++) {
    SV *const sv = ST(i);
    if (!acc && S_overloaded(sv)) {
      acc = Quon_sv_newmortal();
      Quon_sv_setnv(acc, total);
    }
    if (!acc) {
      total += S_numeric(sv);
      continue;
    }
    if (SV *const r = Quon_amagic_call(acc, sv, AMG_ADD, AMCALL_ASSIGN)) {
      // The operator may hand back another scalar instead of updating acc; its value is then
      // copied in.
      if (r != acc) sv_setsv(acc, r);
      continue;
    }
    const NV a = SvNOK(acc) ? SvNVX(acc) : Quon_sv_2nv(acc);
    const NV b = SvNOK(sv) ? SvNVX(sv) : Quon_sv_2nv(sv);
    Quon_sv_setnv(acc, a + b);
  }
  if (!acc) {
    acc = Quon_sv_newmortal();
    Quon_sv_setnv(acc, total);
  }
  ST(0) = acc;
  XSRETURN(1);
}

// minstr (alias 2) and maxstr (alias 0): the alias minus 1 is the
// comparison result that makes an element the new answer.
extern "C" void XS_List__Util_minstr(CV *cv) {
  dXSARGS;
  // minstr gets 1 (best sorts after the element) and maxstr gets -1. Equal strings give 0, so the
  // earlier one stays.
  const I32 wanted = CvXSUBANY(cv).any_i32 - 1;
  if (!items) XSRETURN_UNDEF;
  SV *best = ST(0);
  for (I32 i = 1; i < items; i++) {
    if (Quon_sv_cmp(best, ST(i)) == wanted) best = ST(i);
  }
  ST(0) = best;
  XSRETURN(1);
}

extern "C" void XS_List__Util_reduce(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "block, ...");
  SV *const ret = Quon_sv_newmortal();
  // With no list the answer is undef, and the block argument is not even checked.
  if (items <= 1) XSRETURN_UNDEF;
  CV *const code = (CV *)S_code_arg(ST(0));
  // Taken before the multicall switches to a stack of its own, where ST(i) would no longer name
  // the arguments.
  SV **const args = &ST(0);
  S_hold_args(args, items);
  Multicall mc;
  S_multicall_start(&mc, code);
  GV *const agv = Quon_gv_fetchpv("a", GVFETCH_ADD, SVt_PV);
  GV *const bgv = Quon_gv_fetchpv("b", GVFETCH_ADD, SVt_PV);
  // Saved after the start, so the LEAVE in S_multicall_end puts the caller's $a and $b back.
  SAVESPTR(GvSV(agv));
  SAVESPTR(GvSV(bgv));
  // $a is the accumulator itself, so each result copied into ret is the next $a. Summing 1, 2, 3
  // takes ret through 1, 3 and 6; a single element is returned as a copy without running the
  // block.
  GvSV(agv) = ret;
  if (ret != args[1]) sv_setsv(ret, args[1]);
  for (I32 i = 2; i < items; i++) {
    GvSV(bgv) = args[i];
    SV *const result = S_multicall_run(&mc);
    // A block that returns $a itself gives back ret, which needs no copy.
    if (result && result != ret) sv_setsv(ret, result);
    else if (!result) sv_setsv(ret, &QN_sv_undef);
  }
  S_multicall_end(&mc);
  ST(0) = ret;
  XSRETURN(1);
}

extern "C" void XS_List__Util_first(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "block, ...");
  if (items <= 1) XSRETURN_UNDEF;
  CV *const code = (CV *)S_code_arg(ST(0));
  SV **const args = &ST(0);
  S_hold_args(args, items);
  Multicall mc;
  S_multicall_start(&mc, code);
  SAVESPTR(GvSV(QN_defgv));
  for (I32 i = 1; i < items; i++) {
    // $_ is the element, not a copy, so a block that assigns to it changes the caller's value.
    GvSV(QN_defgv) = args[i];
    if (S_true(S_multicall_run(&mc))) {
      // The truth test comes first, as the result lies on the block's stack. ST(i) names the
      // arguments again only after the end.
      S_multicall_end(&mc);
      ST(0) = ST(i);
      XSRETURN(1);
    }
  }
  S_multicall_end(&mc);
  // No match looks the same to the caller as a match on an undefined element.
  XSRETURN_UNDEF;
}

extern "C" void XS_List__Util_shuffle(CV *) {
  dXSARGS;
  // The flag is the interpreter's own, so a generator that was seeded earlier keeps its sequence.
  if (!QN_srand_called) {
    srand48((long)Quon_seed());
    QN_srand_called = true;
  }
  SV **const slot = &ST(0);
  for (I32 n = items; n > 1;) {
    // j is drawn from 0 to n-1 with the old n; the decrement then makes slot[n] the last open
    // place. With 3 items the swaps fill slot 2, then slot 1, moving only pointers.
    const I32 j = (I32)(drand48() * (double)n--);
    SV *const tmp = slot[j];
    slot[j] = slot[n];
    slot[n] = tmp;
  }
  XSRETURN(items);
}

// ---- Scalar::Util ----

// The sub's integer or string result in its target, set-magic run.
static inline void S_return_iv(I32 ax, IV value) {
  dXSTARG;
  target_setiv(targ, value);
  SvSETMAGIC(targ);
  ST(0) = targ;
  // Leaves exactly one value on the stack, so callers end without XSRETURN.
  QN_stack_sp = QN_stack_base + ax;
}

static void S_return_pv(I32 ax, const char *s) {
  dXSTARG;
  Quon_sv_setpv(targ, s);
  SvSETMAGIC(targ);
  ST(0) = targ;
  QN_stack_sp = QN_stack_base + ax;
}

extern "C" void XS_Scalar__Util_dualvar(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "num, str");
  SV *const num = ST(0);
  SV *const str = ST(1);
  STRLEN len;
  const char *const s = SvPV(str, len);
  SV *const result = Quon_sv_newmortal();
  // The body must have room for a string and a number together.
  SvUPGRADE(result, SVt_PVNV);
  Quon_sv_setpvn(result, s, len);
  if (SvUTF8(str)) SvUTF8_on(result);
  if (SvNOK(num)) {
    SvNV_set(result, SvNVX(num));
    // A string or magical number is always stored as a float, so "5" becomes 5.0; plain integers
    // keep their integer form in the branches below.
    SvNOK_on(result);
  } else if (SvPOK(num) || SvMAGICAL(num)) {
    SvNV_set(result, Quon_sv_2nv(num));
    SvNOK_on(result);
  } else if (SvIOK(num) && SvIsUV(num)) {
    SvUV_set(result, SvIOK(num) ? SvUVX(num) : Quon_sv_2uv_flags(num, SV_GMAGIC));
    SvIOK_on(result);
    SvIsUV_on(result);
  } else {
    SvIV_set(result, SvIOK(num) ? SvIVX(num) : Quon_sv_2iv_flags(num, SV_GMAGIC));
    SvIOK_on(result);
  }
  // The result is a new scalar, so taint from either argument has to be passed on explicitly.
  if (QN_tainting && ((SvMAGICAL(num) && Quon_sv_tainted(num)) || (SvMAGICAL(str) && Quon_sv_tainted(str))))
    Quon_sv_magic(result, nullptr, QUON_MAGIC_taint, nullptr, 0);
  ST(0) = result;
  XSRETURN(1);
}

// blessed (alias 1: the class of an object) and reftype (alias 0: the
// referent's type, blessed or not).
extern "C" void XS_Scalar__Util_blessed(CV *cv) {
  dXSARGS;
  const int want_class = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const sv = ST(0);
  // A tied or otherwise magical value must be fetched before its reference flag means anything.
  SvGETMAGIC(sv);
  if (!SvROK(sv) || (want_class && !SvOBJECT(SvRV(sv)))) XSRETURN_UNDEF;
  S_return_pv(ax, Quon_sv_reftype(SvRV(sv), want_class));
}

extern "C" void XS_Scalar__Util_refaddr(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const sv = ST(0);
  SvGETMAGIC(sv);
  if (!SvROK(sv)) XSRETURN_UNDEF;
  dXSTARG;
  Quon_sv_setuv(targ, PTR2UV(SvRV(sv)));
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Scalar__Util_weaken(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  // Works on the caller's own scalar, not a copy, so the effect remains after the call.
  Quon_sv_rvweaken(ST(0));
  XSRETURN_EMPTY;
}

extern "C" void XS_Scalar__Util_isweak(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const sv = ST(0);
  ST(0) = SvROK(sv) && SvWEAKREF(sv) ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

extern "C" void XS_Scalar__Util_readonly(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  // Returns the masked flag bit, so true is some nonzero number and not necessarily 1.
  S_return_iv(ax, (IV)(SvFLAGS(ST(0)) & SVf_READONLY));
}

extern "C" void XS_Scalar__Util_tainted(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const sv = ST(0);
  S_return_iv(ax, SvMAGICAL(sv) && Quon_sv_tainted(sv) ? 1 : 0);
}

extern "C" void XS_Scalar__Util_isvstring(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const sv = ST(0);
  ST(0) = SvMAGICAL(sv) && Quon_mg_find(sv, 'V') ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

extern "C" void XS_Scalar__Util_looks_like_number(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *sv = ST(0);
  // An object with a numeric conversion is judged by what that returns; without one, the value
  // itself is tested.
  SV *const numified = S_overloaded(sv) ? Quon_amagic_call(sv, &QN_sv_undef, AMG_NUMER, AMCALL_NORIGHT | AMCALL_UNARY)
                                        : nullptr;
  if (numified)
    sv = numified;
  else
    SvGETMAGIC(sv);
  S_return_iv(ax, Quon_looks_like_number(sv));
}

extern "C" void XS_Scalar__Util_set_prototype(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "subref, proto");
  SV *const ref = ST(0);
  SV *const proto = ST(1);
  if (!SvROK(ref)) Quon_croak("set_prototype: not a reference");
  SV *const sub = SvRV(ref);
  if (SvTYPE(sub) != SVt_PVCV) Quon_croak("set_prototype: not a subroutine reference");
  // A sub keeps its prototype as its own string value. Anything without a string, such as undef,
  // removes it, whereas "" sets an empty prototype.
  if (SvPOK(proto)) {
    STRLEN len;
    const char *const p = SvPV(proto, len);
    Quon_sv_setpvn(sub, p, len);
  } else {
    SvFLAGS(sub) &= ~(SVf_POK | SVp_POK);
  }
  ST(0) = ref;
  XSRETURN(1);
}

// ---- Boot ----

static void S_alias(const char *name, XSUBADDR_t entry, const char *proto, I32 ix) {
  CV *const cv = Quon_newXS_flags(name, entry, "ListUtil", proto, 0);
  // The index is how one native function tells its names apart; it must match what that function
  // reads from any_i32.
  CvXSUBANY(cv).any_i32 = ix;
}

extern "C" void boot_List__Util(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.22");
  S_alias("List::Util::min", XS_List__Util_min, "@", 0);
  S_alias("List::Util::max", XS_List__Util_min, "@", 1);
  S_alias("List::Util::minstr", XS_List__Util_minstr, "@", 2);
  S_alias("List::Util::maxstr", XS_List__Util_minstr, "@", 0);
  S_alias("Scalar::Util::blessed", XS_Scalar__Util_blessed, "$", 1);
  S_alias("Scalar::Util::reftype", XS_Scalar__Util_blessed, "$", 0);
  static const struct {
    const char *name;
    XSUBADDR_t entry;
    const char *proto;
  } subs[] = {
      {"List::Util::sum", XS_List__Util_sum, "@"},
      {"List::Util::reduce", XS_List__Util_reduce, "&@"},
      {"List::Util::first", XS_List__Util_first, "&@"},
      {"List::Util::shuffle", XS_List__Util_shuffle, "@"},
      {"Scalar::Util::dualvar", XS_Scalar__Util_dualvar, "$$"},
      {"Scalar::Util::refaddr", XS_Scalar__Util_refaddr, "$"},
      {"Scalar::Util::weaken", XS_Scalar__Util_weaken, "$"},
      {"Scalar::Util::isweak", XS_Scalar__Util_isweak, "$"},
      {"Scalar::Util::readonly", XS_Scalar__Util_readonly, "$"},
      {"Scalar::Util::tainted", XS_Scalar__Util_tainted, "$"},
      {"Scalar::Util::isvstring", XS_Scalar__Util_isvstring, "$"},
      {"Scalar::Util::looks_like_number", XS_Scalar__Util_looks_like_number, "$"},
      {"Scalar::Util::set_prototype", XS_Scalar__Util_set_prototype, "&$"},
  };
  // These subs do not read an index, so none is set.
  for (const auto &s : subs) Quon_newXS_flags(s.name, s.entry, "ListUtil", s.proto, 0);
  HV *const stash = Quon_gv_stashpvn("List::Util", 10, GVFETCH_ADD);
  // The fetch creates the entry if needed, and one that is not yet a glob is turned into one
  // before its scalar is used. The 14 is the name's length and must change with it.
  GV *const gv = (GV *)*Quon_hv_fetch(stash, "REAL_MULTICALL", 14, 1);
  if (SvTYPE(gv) != SVt_PVGV) Quon_gv_init(gv, stash, "REAL_MULTICALL", 14, 1);
  SV *const flag = GvSVn(gv);
  sv_setsv(flag, &QN_sv_yes);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
