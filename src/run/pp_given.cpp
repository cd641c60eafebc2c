// The switch construct (given, when, default, break, continue) and the
// smart match operator ~~.
#include <unordered_set>

#include "run/cx.h"
#include "quon.h"

// Nesting of arrays compared element by element beyond this depth dies
// rather than exhaust the C stack.
static const int SMARTMATCH_MAX_DEPTH = 1000;

// Addresses of the element values being compared on one side, to stop
// endless recursion through arrays that contain themselves.
typedef std::unordered_set<const SV *> SeenTable;

static bool S_do_smartmatch(SV *d, SV *e, SeenTable *seen_d, SeenTable *seen_e, int depth);

// ---- Matchers ----

// A transient match op runs a compiled pattern against any value.
static PMOP *S_make_matcher(REGEXP *re) {
  PMOP *matcher = (PMOP *)Quon_newPMOP(OP_MATCH, OPf_WANT_SCALAR | OPf_STACKED);
  // Built at run time: the check routine must not bind the op to a pad.
  matcher->op_targ = 0;
  matcher->op_private &= ~OPpTARGET_MY;
  matcher->op_pmregexp = (REGEXP *)SvREFCNT_inc((SV *)re);
  SAVEFREEOP((OP *)matcher);
  ENTER;
  SAVETMPS;
  SAVEOP();
  return matcher;
}

// Runs a run function on the operands a (and b when given); returns what it
// left on top of the stack.
static SV *S_run_on(OP *(*run)(void), SV *a, SV *b) {
  dSP;
  EXTEND(sp, 2);
  PUSHs(a);
  if (b) PUSHs(b);
  PUTBACK;
  (void)run();
  SPAGAIN;
  SV *result = POPs;
  PUTBACK;
  return result;
}

static bool S_matcher_matches_sv(PMOP *matcher, SV *sv) {
  QN_op = (OP *)matcher;
  return value_is_true(S_run_on(Quon_pp_match, sv, nullptr));
}

static void S_destroy_matcher(PMOP *matcher) {
  (void)matcher;
  FREETMPS;
  LEAVE;
}

// ---- Smart match rules ----

static inline bool S_is_object(SV *sv) {
  return SvROK(sv) && SvOBJECT(SvRV(sv)) && SvTYPE(SvRV(sv)) != SVt_REGEXP;
}
static inline bool S_refers_to(SV *sv, svtype type) { return SvROK(sv) && SvTYPE(SvRV(sv)) == type; }

// Calls code with one argument (or none) in scalar context inside a
// pseudo-block, so that a loop jump or break in it cannot leave the call.
// Returns the result, kept alive past the call's temporaries.
static SV *S_call_code(SV *code, SV *arg, bool has_arg) {
  dSP;
  ENTER;
  SAVETMPS;
  push_frame(CXt_NULL, G_SCALAR, sp);
  PUSHMARK(sp);
  if (has_arg) XPUSHs(arg);
  PUTBACK;
  const I32 count = Quon_call_sv(code, G_SCALAR);
  SPAGAIN;
  SV *result = count > 0 ? POPs : nullptr;
  PUTBACK;
  if (result) SvREFCNT_inc(result);
  cxstack_ix--;
  FREETMPS;
  LEAVE;
  return result ? Quon_sv_2mortal(result) : nullptr;
}

static bool S_code_is_true(SV *code, SV *arg, bool has_arg) { return value_is_true(S_call_code(code, arg, has_arg)); }

static bool S_code_over_hash(HV *hv, SV *code) {
  if (!Quon_hv_iterinit(hv)) return true;
  bool all = true;
  while (HE *he = Quon_hv_iternext(hv))
    if (!S_code_is_true(code, Quon_hv_iterkeysv(he), true)) all = false;
  return all;
}

static bool S_code_over_array(AV *av, SV *code) {
  const SSize_t last = AvFILL(av);
  bool all = true;
  for (SSize_t i = 0; i <= last; i++) {
    SV **svp = Quon_av_fetch(av, i, 0);
    if (!S_code_is_true(code, svp ? *svp : nullptr, svp != nullptr)) all = false;
  }
  return all;
}

static bool S_is_tied(HV *hv) { return SvRMAGICAL(hv) && Quon_mg_find((SV *)hv, QUON_MAGIC_tied); }

static bool S_hv_has_key(HV *hv, SV *key) { return Quon_hv_exists_ent(hv, key, 0); }

static I32 S_count_by_iterating(HV *hv) {
  I32 n = 0;
  (void)Quon_hv_iterinit(hv);
  while (Quon_hv_iternext(hv)) n++;
  return n;
}

static I32 S_key_count(HV *hv) { return (I32)(HvTOTALKEYS(hv) - Quon_hv_placeholders_get(hv)); }

static bool S_hash_hash(HV *this_hv, HV *other_hv) {
  bool tied = false;
  if (S_is_tied(other_hv)) {
    tied = true;
  } else if (S_is_tied(this_hv)) {
    std::swap(this_hv, other_hv);
    tied = true;
  }
  if (!tied && S_key_count(this_hv) != S_key_count(other_hv)) return false;
  I32 this_keys = 0;
  (void)Quon_hv_iterinit(this_hv);
  while (HE *he = Quon_hv_iternext(this_hv)) {
    if (!S_hv_has_key(other_hv, Quon_hv_iterkeysv(he))) {
      (void)Quon_hv_iterinit(this_hv);
      return false;
    }
    this_keys++;
  }
  const I32 other_keys = S_is_tied(other_hv) ? S_count_by_iterating(other_hv) : S_key_count(other_hv);
  return this_keys == other_keys;
}

static bool S_array_in_hash(AV *av, HV *hv) {
  const SSize_t last = AvFILL(av);
  for (SSize_t i = 0; i <= last; i++) {
    SV **svp = Quon_av_fetch(av, i, 0);
    if (svp && S_hv_has_key(hv, *svp)) return true;
  }
  return false;
}

static bool S_regex_hash(REGEXP *re, HV *hv) {
  PMOP *matcher = S_make_matcher(re);
  (void)Quon_hv_iterinit(hv);
  while (HE *he = Quon_hv_iternext(hv)) {
    if (S_matcher_matches_sv(matcher, Quon_hv_iterkeysv(he))) {
      (void)Quon_hv_iterinit(hv);
      S_destroy_matcher(matcher);
      return true;
    }
  }
  S_destroy_matcher(matcher);
  return false;
}

static bool S_regex_array(REGEXP *re, AV *av) {
  PMOP *matcher = S_make_matcher(re);
  const SSize_t last = AvFILL(av);
  bool found = false;
  for (SSize_t i = 0; i <= last && !found; i++) {
    SV **svp = Quon_av_fetch(av, i, 0);
    if (svp && S_matcher_matches_sv(matcher, *svp)) found = true;
  }
  S_destroy_matcher(matcher);
  return found;
}

static bool S_regex_any(REGEXP *re, SV *sv) {
  PMOP *matcher = S_make_matcher(re);
  const bool found = S_matcher_matches_sv(matcher, sv);
  S_destroy_matcher(matcher);
  return found;
}

static void S_check_depth(int depth) {
  if (depth >= SMARTMATCH_MAX_DEPTH) Quon_croak("Smart match nested too deeply");
}

static bool S_array_array(AV *d_av, AV *e_av, SeenTable *seen_d, SeenTable *seen_e, int depth) {
  const SSize_t last = AvFILL(e_av);
  if (AvFILL(d_av) != last) return false;
  SeenTable own_d, own_e;
  if (!seen_d) seen_d = &own_d;
  if (!seen_e) seen_e = &own_e;
  for (SSize_t i = 0; i <= last; i++) {
    SV **dp = Quon_av_fetch(d_av, i, 0);
    SV **ep = Quon_av_fetch(e_av, i, 0);
    if (!dp || !ep) {
      SV **present = dp ? dp : ep;
      if (present) SvGETMAGIC(*present);
      if (present && SvOK(*present)) return false;
      continue;
    }
    if (seen_e->count(*ep) || seen_d->count(*dp)) {
      if (*dp != *ep) return false;
      continue;
    }
    seen_e->insert(*ep);
    seen_d->insert(*dp);
    S_check_depth(depth);
    if (!S_do_smartmatch(*dp, *ep, seen_d, seen_e, depth + 1)) return false;
  }
  return true;
}

static bool S_undef_array(AV *av) {
  const SSize_t last = AvFILL(av);
  for (SSize_t i = 0; i <= last; i++) {
    SV **svp = Quon_av_fetch(av, i, 0);
    if (svp) SvGETMAGIC(*svp);
    if (!svp || !SvOK(*svp)) return true;
  }
  return false;
}

static bool S_any_array(SV *d, AV *av, int depth) {
  const SSize_t last = AvFILL(av);
  for (SSize_t i = 0; i <= last; i++) {
    SV **svp = Quon_av_fetch(av, i, 0);
    if (!svp) continue;
    S_check_depth(depth);
    if (S_do_smartmatch(d, *svp, nullptr, nullptr, depth + 1)) return true;
  }
  return false;
}

// Runs a comparison run function on d and e; what it pushes is the result.
static bool S_compare_with(OP *(*run)(void), SV *d, SV *e, SV **value) {
  *value = S_run_on(run, d, e);
  return value_is_true(*value);
}

// Rules after the overloading and code cases, for values already freed
// of their get magic. Some rules produce a value rather than a boolean:
// those leave it in *value.
static bool S_match_plain(SV *d, SV *e, SeenTable *seen_d, SeenTable *seen_e, int depth, SV **value) {
  if (!SvOK(e)) return !SvOK(d);
  if (SvROK(e) && SvOBJECT(SvRV(e)) && SvTYPE(SvRV(e)) != SVt_REGEXP)
    Quon_croak("Smart matching a non-overloaded object breaks encapsulation");
  const bool object_left = S_is_object(d);
  if (S_refers_to(e, SVt_PVCV)) {
    if (!object_left && S_refers_to(d, SVt_PVHV)) return S_code_over_hash((HV *)SvRV(d), e);
    if (!object_left && S_refers_to(d, SVt_PVAV)) return S_code_over_array((AV *)SvRV(d), e);
    SV *result = S_call_code(e, d, true);
    *value = result ? result : &QN_sv_no;
    return value_is_true(*value);
  }
  if (S_refers_to(e, SVt_PVHV) && !object_left) {
    HV *hv = (HV *)SvRV(e);
    if (!SvOK(d)) return false;
    if (S_refers_to(d, SVt_PVHV)) return S_hash_hash((HV *)SvRV(d), hv);
    if (S_refers_to(d, SVt_PVAV)) return S_array_in_hash((AV *)SvRV(d), hv);
    if (S_refers_to(d, SVt_REGEXP)) return S_regex_hash((REGEXP *)SvRV(d), hv);
    return S_hv_has_key(hv, d);
  }
  if (S_refers_to(e, SVt_PVHV)) return S_hv_has_key((HV *)SvRV(e), d);
  if (S_refers_to(e, SVt_PVAV) && !object_left) {
    AV *av = (AV *)SvRV(e);
    if (S_refers_to(d, SVt_PVHV)) return S_array_in_hash(av, (HV *)SvRV(d));
    if (S_refers_to(d, SVt_PVAV)) return S_array_array((AV *)SvRV(d), av, seen_d, seen_e, depth);
    if (S_refers_to(d, SVt_REGEXP)) return S_regex_array((REGEXP *)SvRV(d), av);
    if (!SvOK(d)) return S_undef_array(av);
    return S_any_array(d, av, depth);
  }
  if (S_refers_to(e, SVt_PVAV)) return S_any_array(d, (AV *)SvRV(e), depth);
  if (S_refers_to(e, SVt_REGEXP)) {
    REGEXP *re = (REGEXP *)SvRV(e);
    if (!object_left && S_refers_to(d, SVt_PVHV)) return S_regex_hash(re, (HV *)SvRV(d));
    if (!object_left && S_refers_to(d, SVt_PVAV)) return S_regex_array(re, (AV *)SvRV(d));
    return S_regex_any(re, d);
  }
  if (object_left && SvAMAGIC(d)) {
    if (SV *result = Quon_amagic_call(d, e, AMG_SMART, AMCALL_NORIGHT)) {
      *value = result;
      return value_is_true(result);
    }
  } else if (!SvOK(d)) {
    return false;
  }
  if ((SvFLAGS(e) & (SVf_NOK | SVf_IOK)) || (SvPOK(e) && Quon_looks_like_number(e) && (SvFLAGS(d) & (SVf_NOK | SVf_IOK)))) {
    const bool integer = QN_curcop && (QN_curcop->cop_hints & HINTBIT_INTEGER);
    SV *numeric = nullptr;
    return S_compare_with(integer ? Quon_pp_i_eq : Quon_pp_eq, d, e, &numeric);
  }
  return S_compare_with(Quon_pp_seq, d, e, value);
}

// A sub, a tie method or an overload method run by a rule may drop the last
// reference to an operand's referent while the rule walks it: the match
// holds one of its own until the statement ends.
static void S_hold_referent(SV *sv) {
  if (SvROK(sv) && SvRV(sv)) Quon_sv_2mortal(SvREFCNT_inc(SvRV(sv)));
}

// The whole rule table for d ~~ e: right-side overloading first, then the
// plain rules on values freed of their get magic (each runs once). The
// result is a truth; *value receives what a rule produced as its result
// (an overload method's or a sub's value, a string comparison's), if any.
static bool S_smartmatch_value(SV *d, SV *e, SeenTable *seen_d, SeenTable *seen_e, int depth, SV **value) {
  if (!d) d = &QN_sv_undef;
  if (e && SvAMAGIC(e)) {
    if (SV *result = Quon_amagic_call(d, e, AMG_SMART, 0)) {
      *value = result;
      return value_is_true(result);
    }
  }
  if (SvGMAGICAL(d)) d = Quon_sv_mortalcopy(d);
  if (!e) e = &QN_sv_undef;
  if (SvGMAGICAL(e)) e = Quon_sv_mortalcopy(e);
  S_hold_referent(d);
  S_hold_referent(e);
  return S_match_plain(d, e, seen_d, seen_e, depth, value);
}

static bool S_do_smartmatch(SV *d, SV *e, SeenTable *seen_d, SeenTable *seen_e, int depth) {
  SV *value = nullptr;
  return S_smartmatch_value(d, e, seen_d, seen_e, depth, &value);
}

extern "C" OP *Quon_pp_smartmatch(void) {
  dSP;
  SV *e = sp[0];
  SV *d = sp[-1];
  sp -= 2;
  PUTBACK;
  SV *value = nullptr;
  const bool truth = S_smartmatch_value(d, e, nullptr, nullptr, 0, &value);
  SPAGAIN;
  XPUSHs(value ? value : truth ? &QN_sv_yes : &QN_sv_no);
  RETURN;
}

// ---- given and when ----

extern "C" OP *Quon_pp_entergiven(void) {
  dSP;
  const U8 gimme = op_context();
  ENTER;
  SAVETMPS;
  SV *topic = POPs;
  Quon_sv_setsv_flags(QN_curpad[QN_op->op_targ], topic ? topic : &QN_sv_undef, SV_GET_MAGIC);
  struct context_frame *cx = push_frame(CXt_GIVEN, gimme, sp);
  cx->blk_givwhen.leave_op = cLOGOPx(QN_op)->op_other;
  RETURN;
}

// Leaving given or when: the construct leaves no values.
static OP *S_leave_givwhen(void) {
  SV **newsp;
  struct context_frame *cx = pop_frame(&newsp);
  QN_stack_sp = newsp;
  QN_curpm = cx->blk_oldpm;
  LEAVE;
  return QN_op->op_next;
}

extern "C" OP *Quon_pp_leavegiven(void) { return S_leave_givwhen(); }

extern "C" OP *Quon_pp_enterwhen(void) {
  dSP;
  const U8 gimme = op_context();
  if (!(QN_op->op_flags & OPf_SPECIAL)) {
    SV *cond = POPs;
    if (!value_is_true(cond)) {
      PUTBACK;
      return cLOGOPx(QN_op)->op_other->op_next;
    }
  }
  ENTER;
  SAVETMPS;
  struct context_frame *cx = push_frame(CXt_WHEN, gimme, sp);
  cx->blk_givwhen.leave_op = cLOGOPx(QN_op)->op_other;
  RETURN;
}

extern "C" OP *Quon_pp_leavewhen(void) { return S_leave_givwhen(); }

// Unwinds to frame cxix, keeping it, and leaves the scopes above it.
static struct context_frame *S_unwind_to(I32 cxix) {
  if (cxix < cxstack_ix) Quon_dounwind(cxix);
  struct context_frame *cx = &cxstack[cxstack_ix];
  const I32 inner = QN_scopestack_ix;
  reset_to_frame(cx);
  if (QN_scopestack_ix < inner) Quon_leave_scope(QN_scopestack[QN_scopestack_ix]);
  QN_curcop = cx->blk_oldcop;
  return cx;
}

extern "C" OP *Quon_pp_continue(void) {
  const I32 cxix = Quon_dopoptowhen(cxstack_ix);
  if (cxix < 0) Quon_die("Can't \"continue\" outside a when block");
  return S_unwind_to(cxix)->blk_givwhen.leave_op;
}

extern "C" OP *Quon_pp_break(void) {
  const bool implicit = (QN_op->op_flags & OPf_SPECIAL) != 0;
  const I32 cxix = Quon_dopoptogiven(cxstack_ix);
  if (cxix < 0) {
    if (implicit) Quon_die("Can't use when() outside a topicalizer");
    Quon_die("Can't \"break\" outside a given block");
  }
  const bool loop = CxTYPE_is_LOOP(&cxstack[cxix]) && CxTYPE(&cxstack[cxix]) != CXt_LOOP_PLAIN;
  if (loop && !implicit) Quon_die("Can't \"break\" in a loop topicalizer");
  struct context_frame *cx = S_unwind_to(cxix);
  return loop ? cx->blk_loop.next_op : cx->blk_givwhen.leave_op;
}
