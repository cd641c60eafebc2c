// The hot run functions: constants, package and lexical variables, marks,
// statement and iteration boundaries, lists, and scalar and list
// assignment; and the overloading steps the operator run functions share.
#include <unistd.h>

#include <utility>

#include "run/internal.h"
#include "run/pp_numexpr.h"

// ---- Overloading steps ----

static inline bool S_overloaded(const SV *sv) {
  return sv && SvROK(sv) && SvRV(sv) && (SvFLAGS(SvRV(sv)) & SVf_OVERLOAD);
}

// The op's target when it has one and it is a lexical variable.
static inline SV *S_lexical_target(void) {
  if (!QN_op->op_targ) return nullptr;
  SV *targ = op_target();
  return SvPADMY(targ) ? targ : nullptr;
}

extern "C" bool Quon_try_overload_unary(int method) {
  SV **sp = QN_stack_sp;
  if (!S_overloaded(*sp)) return false;
  SV *result = Quon_amagic_call(*sp, &QN_sv_undef, method, AMCALL_UNARY | AMCALL_NORIGHT);
  if (!result) return false;
  sp = QN_stack_sp;
  if (SV *targ = S_lexical_target()) {
    Quon_sv_setsv_flags(targ, result, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    SvSETMAGIC(targ);
    result = targ;
  }
  *sp = result;
  return true;
}

// Calls the method on the two operands; NULL when neither is overloaded or
// the method declined.
static SV *S_binary_overload_result(int method, I32 flags) {
  SV **sp = QN_stack_sp;
  SV *left = sp[-1], *right = sp[0];
  if (!S_overloaded(left) && !S_overloaded(right)) return nullptr;
  return Quon_amagic_call(left ? left : &QN_sv_undef, right ? right : &QN_sv_undef, method, flags);
}

extern "C" bool Quon_try_overload_binary(int method) {
  const bool stacked = QN_op->op_flags & OPf_STACKED;
  SV *result = S_binary_overload_result(method, stacked ? AMCALL_ASSIGN : 0);
  if (!result) return false;
  SV **sp = QN_stack_sp;
  SV *targ = stacked ? sp[-1] : S_lexical_target();
  if (targ) {
    Quon_sv_setsv_flags(targ, result, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    SvSETMAGIC(targ);
    result = targ;
  }
  *--sp = result;
  QN_stack_sp = sp;
  return true;
}

extern "C" bool Quon_try_overload_binary_direct(int method) {
  SV *result = S_binary_overload_result(method, 0);
  if (!result) return false;
  SV **sp = QN_stack_sp;
  *--sp = result;
  QN_stack_sp = sp;
  return true;
}

// ---- Constants, globs and variables ----

[[gnu::noinline]] static OP *S_const_grow(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  PUSHs(cSVOPx(QN_op)->op_sv);
  RETURN;
}

// With room to push the constant: no calls, so nothing to save.
extern "C" OP *Quon_pp_const(void) {
  const OP *const o = QN_op;
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1)) return S_const_grow();
  sp[1] = cSVOPx(o)->op_sv;
  QN_stack_sp = sp + 1;
  return o->op_next;
}

[[gnu::noinline]] static OP *S_gv_general(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  PUSHs((SV *)cGVOP_gv);
  RETURN;
}

// With room on the stack, the glob's push takes no call.
extern "C" OP *Quon_pp_gv(void) {
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1)) return S_gv_general();
  const OP *const o = QN_op;
  sp[1] = cSVOPx(o)->op_sv;
  QN_stack_sp = sp + 1;
  return o->op_next;
}

// A package scalar localized here, one whose glob has no scalar yet, or no
// room on the stack.
[[gnu::noinline]] static OP *S_gvsv_general(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  GV *gv = cGVOP_gv;
  if (QN_op->op_private & OPpLVAL_INTRO) {
    PUTBACK;
    SV *fresh = Quon_save_scalar(gv);
    SPAGAIN;
    PUSHs(fresh);
  } else {
    PUSHs(GvSVn(gv));
  }
  RETURN;
}

// The common case pushes the glob's scalar with no call.
extern "C" OP *Quon_pp_gvsv(void) {
  SV **const sp = QN_stack_sp;
  const OP *const o = QN_op;
  if (LIKELY(QN_stack_max - sp >= 1 && !(o->op_private & OPpLVAL_INTRO))) {
    SV *const sv = GvSV((GV *)cSVOPx(o)->op_sv);
    if (LIKELY(sv != nullptr)) {
      sp[1] = sv;
      QN_stack_sp = sp + 1;
      return o->op_next;
    }
  }
  return S_gvsv_general();
}

// `my` (not `state`) schedules its slot to be cleared or renewed at scope
// exit.
static inline void S_intro_lexical(void) {
  if ((QN_op->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) == OPpLVAL_INTRO)
    Quon_save_clearsv(&QN_curpad[QN_op->op_targ]);
}

// A lexical as an lvalue (its introduction, a vivifying dereference), or
// with no room on the stack.
[[gnu::noinline]] static OP *S_padsv_general(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  SV *targ = op_target();
  PUSHs(targ);
  if (QN_op->op_flags & OPf_MOD) {
    PUTBACK;
    intro_lexical_in_line(QN_op);
    // A reference without get-magic is there already: nothing to vivify.
    if ((QN_op->op_private & OPpDEREF) &&
        ((SvFLAGS(targ) & (SVf_ROK | SVs_GMG)) != SVf_ROK || SvTYPE(targ) == SVt_BIND))
      Quon_vivify_ref(targ, QN_op->op_private & OPpDEREF);
    return NORMAL;
  }
  RETURN;
}

// A lexical read or written, with room to push it and, for its
// introduction, to save it, and with no dereference to vivify: no calls,
// so nothing to save.
extern "C" OP *Quon_pp_padsv(void) {
  const OP *const o = QN_op;
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1)) return S_padsv_general();
  SV **const slot = &QN_curpad[o->op_targ];
  if (o->op_flags & OPf_MOD) {
    const U8 priv = o->op_private;
    // A reference without get-magic is there already: nothing to vivify.
    if ((priv & OPpDEREF) && ((SvFLAGS(*slot) & (SVf_ROK | SVs_GMG)) != SVf_ROK || SvTYPE(*slot) == SVt_BIND))
      return S_padsv_general();
    if ((priv & (OPpLVAL_INTRO | OPpPAD_STATE)) == OPpLVAL_INTRO) {
      const I32 ix = QN_savestack_ix;
      if (UNLIKELY(ix + 2 > QN_savestack_max)) return S_padsv_general();
      push_clear_lexical(slot, ix);
    }
  }
  sp[1] = *slot;
  QN_stack_sp = sp + 1;
  return o->op_next;
}

// The operator runs as the current op, so its warnings name the operands
// from its own tree and its result step continues its own thread.
static inline OP *S_run_binop(SV *left, SV *right, OP *right_op) {
  SV **sp = stack_extend(QN_stack_sp, 2);
  sp[1] = left;
  sp[2] = right;
  QN_stack_sp = sp + 2;
  OP *const binop = right_op->op_next;
  QN_op = binop;
  return binop->op_ppaddr();
}

// A plain lexical that the conditional, `and` or `or` after it tests
// (the peephole pass chose this run function): the test and the branch
// are that op's own, run as that op; the lexical is left on the stack
// only where that op would leave it.
extern "C" OP *Quon_pp_padsv_branch(void) {
  SV *const sv = op_target();
  const LOGOP *const branch = (const LOGOP *)QN_op->op_next;
  QN_op = (OP *)branch;
  QN_stack_sp = stack_extend(QN_stack_sp, 1);
  return logop_branch(branch, value_is_true(sv), sv);
}

extern "C" OP *Quon_pp_padsv_const_binop(void) {
  OP *const right = QN_op->op_sibling;
  return S_run_binop(QN_curpad[QN_op->op_targ], cSVOPx(right)->op_sv, right);
}

extern "C" OP *Quon_pp_padsv_padsv_binop(void) {
  OP *const right = QN_op->op_sibling;
  return S_run_binop(QN_curpad[QN_op->op_targ], QN_curpad[right->op_targ], right);
}

extern "C" OP *Quon_pp_const_padsv_binop(void) {
  OP *const right = QN_op->op_sibling;
  return S_run_binop(cSVOPx(QN_op)->op_sv, QN_curpad[right->op_targ], right);
}

// Runs in the padsv op of a fused `my $x = shift`: the glob op before it
// pushed *_; the array deref and the shift before it and the assignment
// after it (its next op) are done here and skipped. Each step is the one those ops would
// take, in their order: shift, then the lexical's introduction, then the
// assignment with its set-magic. The result replaces the glob on the
// stack.
static inline OP *S_padsv_shift(AV *const av) {
  SV *value;
  if (LIKELY(!(SvFLAGS(av) & (SVf_READONLY | SVs_GMG | SVs_SMG | SVs_RMG)) && !AvREAL(av) && AvFILLp(av) >= 0)) {
    // A call's own @_, which holds no counts: its first slot is taken as
    // av_shift would take it.
    value = *AvARRAY(av);
    AvARRAY(av) += 1;
    --AvMAX(av);
    --AvFILLp(av);
    if (!value) value = &QN_sv_undef;
  } else {
    value = Quon_av_shift(av);
    if (AvREAL(av) && value != &QN_sv_undef) value = Quon_sv_2mortal(value);
    if (!value) value = &QN_sv_undef;
  }
  intro_lexical_in_line(QN_op);
  SV *const targ = op_target();
  if (QN_tainting && QN_tainted && !(SvMAGICAL(value) && Quon_sv_tainted(value))) QN_tainted = false;
  if ((SvFLAGS(value) & (SVf_OK | SVf_IVisUV | SVs_GMG | SVs_SMG | SVs_RMG)) == (SVf_IOK | SVp_IOK) &&
      target_takes_plain(targ, IV_SLOT_TYPES) && !SvSMAGICAL(targ)) {
    // A plain integer into a plain lexical, the usual argument.
    plain_store_iv(targ, SvIVX(value));
  } else if (targ != value) {
    Quon_sv_setsv_flags(targ, value, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    SvSETMAGIC(targ);
  }
  *QN_stack_sp = targ;
  return QN_op->op_next->op_next;
}

extern "C" OP *Quon_pp_padsv_shift(void) { return S_padsv_shift(GvAVn((GV *)*QN_stack_sp)); }

// The glob op of a fused `my $x = shift`: pushes *_ and runs the padsv's
// step at once (three ops on, after the array deref and the shift).
extern "C" OP *Quon_pp_gv_padsv_shift(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  GV *const gv = (GV *)cSVOPx(QN_op)->op_sv;
  *++sp = (SV *)gv;
  QN_stack_sp = sp;
  QN_op = QN_op->op_next->op_next->op_next;
  return S_padsv_shift(GvAVn(gv));
}

// `$_[0]`, `$a[2]`, `$lexical[1]` read, not modified: an element that is
// there, of an array without element magic, is pushed as it is, as the
// general step would push it; anything else (a hole, a freed argument,
// get-magic, a tied array) is the general step's.
extern "C" OP *Quon_pp_aelemfast_rvalue(void) {
  const OP *const op = QN_op;
  AV *const av = (op->op_flags & OPf_SPECIAL) ? (AV *)QN_curpad[op->op_targ] : GvAV((GV *)cSVOPx(op)->op_sv);
  if (LIKELY(av && !SvRMAGICAL(av) && (SSize_t)op->op_private <= AvFILLp(av))) {
    SV *const sv = AvARRAY(av)[op->op_private];
    if (LIKELY(sv && sv != &QN_sv_undef && !SvIS_FREED(sv) && !SvGMAGICAL(sv))) {
      SV **const sp = stack_extend(QN_stack_sp, 1);
      sp[1] = sv;
      QN_stack_sp = sp + 1;
      return op->op_next;
    }
  }
  return Quon_pp_aelemfast();
}

// `$r->{k}`, `$r->[0]`, `@$r` as an operand: a plain reference to the
// aggregate (no overloading to ask) is replaced by what it refers to;
// anything else is the general step's.
extern "C" OP *Quon_pp_rv2xv_operand(void) {
  SV **const sp = QN_stack_sp;
  SV *const sv = *sp;
  if (LIKELY(SvROK(sv))) {
    SV *const agg = SvRV(sv);
    const svtype want = QN_op->op_type == OP_RV2AV ? SVt_PVAV : SVt_PVHV;
    if (LIKELY(agg && (SvFLAGS(agg) & (SVTYPEMASK | SVf_OVERLOAD)) == (U32)want)) {
      *sp = agg;
      return NORMAL;
    }
  }
  return Quon_pp_rv2av();
}

// Pushes elements 0 .. fill; a magical array goes through av_fetch, any
// other is copied in one block (holes arrive as null slots). A tied
// array's size method may untie it: the plain array left then gives what
// it holds, never more.
static SV **S_push_array_contents(SV **sp, AV *av) {
  SSize_t count = AvFILL(av) + 1;
  sp = stack_extend(sp, count);
  if (SvMAGICAL(av)) {
    for (SSize_t i = 0; i < count; i++) {
      SV **svp = Quon_av_fetch(av, i, 0);
      sp[i + 1] = svp ? *svp : &QN_sv_undef;
    }
  } else {
    if (count > AvFILLp(av) + 1) count = AvFILLp(av) + 1;
    if (count > 0) Copy(AvARRAY(av), sp + 1, count, SV *);
  }
  return sp + count;
}

// The op may be the value of an lvalue sub.
static inline bool S_lvalue_sub_position(void) {
  return (QN_op->op_private & OPpMAYBE_LVSUB) && Quon_is_lvalue_sub();
}

[[gnu::noinline]] static OP *S_padav_general(void) {
  SV **sp = QN_stack_sp;
  AV *av = (AV *)op_target();
  S_intro_lexical();
  if ((QN_op->op_flags & OPf_REF) || S_lvalue_sub_position()) {
    if (!(QN_op->op_flags & OPf_REF) && op_value_context() == G_SCALAR)
      Quon_croak("Can't return array to lvalue scalar context");
    sp = stack_extend(sp, 1);
    PUSHs((SV *)av);
    RETURN;
  }
  const U8 gimme = op_context();
  if (gimme == G_ARRAY) {
    sp = S_push_array_contents(sp, av);
  } else if (gimme == G_SCALAR) {
    PUTBACK;
    SV *count = Quon_sv_2mortal(Quon_newSViv(AvFILL(av) + 1));
    SPAGAIN;
    sp = stack_extend(sp, 1);
    PUSHs(count);
  }
  RETURN;
}

// The array itself wanted (`@a[...]`, `push @a`, `@a = ...` after its
// introduction) and room for it: pushed in a step that saves no registers.
extern "C" OP *Quon_pp_padav(void) {
  const OP *const op = QN_op;
  SV **const sp = QN_stack_sp;
  if ((op->op_flags & OPf_REF) && (op->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) != OPpLVAL_INTRO &&
      LIKELY(QN_stack_max - sp >= 1)) {
    sp[1] = QN_curpad[op->op_targ];
    QN_stack_sp = sp + 1;
    return op->op_next;
  }
  return S_padav_general();
}

extern "C" OP *Quon_pp_padhv(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  HV *hv = (HV *)op_target();
  PUSHs((SV *)hv);
  S_intro_lexical();
  if (QN_op->op_flags & OPf_REF) RETURN;
  if (S_lvalue_sub_position()) {
    if (op_value_context() == G_SCALAR) Quon_croak("Can't return hash to lvalue scalar context");
    RETURN;
  }
  const U8 gimme = op_context();
  if (gimme == G_ARRAY) {
    PUTBACK;
    return Quon_do_kv();
  }
  if (gimme == G_SCALAR) {
    PUTBACK;
    SV *value = Quon_hv_scalar(hv);
    SPAGAIN;
    SETs(value);
  }
  RETURN;
}

// `my ($a, $b, ...) = @_;` in void context, run in the pushmark of the
// left list: the glob op before it pushed *_ above the right list's mark;
// the array deref before it and the lexicals and the list assignment
// after it are skipped (the last lexical's thread leads to the
// assignment, perhaps through null ops). A
// plain @_ is copied element by element into the fresh lexicals; a
// magical one, or a tainting run, takes the steps of the skipped ops
// themselves, in their order.
extern "C" OP *Quon_pp_lexicals_from_args(void) {
  OP *const self = QN_op;
  SV **sp = QN_stack_sp;
  AV *const av = GvAVn((GV *)*sp);
  if (SvMAGICAL(av) || QN_tainting) {
    sp = S_push_array_contents(sp - 1, av);
    markstack_push(sp);
    QN_stack_sp = sp;
    OP *o = self->op_sibling;
    for (; o->op_sibling; o = o->op_sibling) {
      QN_op = o;
      Quon_pp_padsv();
    }
    QN_op = o;
    Quon_pp_padsv();
    OP *assign = o->op_next;
    while (assign->op_type == OP_NULL) assign = assign->op_next;
    QN_op = assign;
    Quon_pp_aassign();
    QN_op = self;
    return assign->op_next;
  }
  QN_stack_sp = QN_stack_base + markstack_pop();
  return Quon_lexicals_from_array(self, av);
}

// The glob op of a fused `my ($a, $b, ...) = @_;`: pushes *_ and runs the
// left list's step at once (two ops on, after the array deref).
extern "C" OP *Quon_pp_gv_lexicals_from_args(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  *++sp = (SV *)cSVOPx(QN_op)->op_sv;
  QN_stack_sp = sp;
  QN_op = QN_op->op_next->op_next;
  return Quon_pp_lexicals_from_args();
}

extern "C" OP *Quon_pp_pushmark(void) {
  markstack_push(QN_stack_sp);
  return NORMAL;
}

// String interpolation of a single value.
extern "C" OP *Quon_pp_stringify(void) {
  SV **sp = QN_stack_sp;
  SV *targ = op_target();
  Quon_sv_copypv(targ, *sp ? *sp : &QN_sv_undef);
  SPAGAIN;
  set_target(sp, targ);
  RETURN;
}

// ---- Statement and iteration boundaries ----


extern "C" OP *Quon_pp_nextstate(void) {
  begin_statement(QN_op);
  return NORMAL;
}

extern "C" OP *Quon_pp_nextstate_shift(void) { return Quon_pp_nextstate(); }
extern "C" OP *Quon_pp_nextstate_lexicals(void) { return Quon_pp_nextstate(); }

// The end of an iteration: the entries the loop body left above its
// scope's base are undone.
extern "C" OP *Quon_pp_unstack(void) {
  QN_tainted = false;
  QN_stack_sp = frame_stack_floor();
  FREETMPS;
  if (QN_scopestack_ix > 0) leave_scope_to(QN_scopestack[QN_scopestack_ix - 1]);
  return NORMAL;
}

// ---- Empty expressions, lists, state guards ----

extern "C" OP *Quon_pp_stub(void) {
  SV **sp = QN_stack_sp;
  if (op_context() == G_SCALAR) {
    sp = stack_extend(sp, 1);
    PUSHs(&QN_sv_undef);
  }
  RETURN;
}

extern "C" OP *Quon_pp_list(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + markstack_pop();
  if (op_value_context() != G_ARRAY) {
    SV *last = &QN_sv_undef;
    if (sp > mark)
      last = *sp;
    else
      mark = sp = stack_extend(sp, 1);
    *++mark = last;
    sp = mark;
  }
  RETURN;
}

// The initialisation of a state variable runs while its slot is stale.
extern "C" OP *Quon_pp_once(void) {
  SV *targ = op_target();
  if (SvPADSTALE(targ)) {
    SvFLAGS_off(targ, SVs_PADSTALE);
    return cLOGOPx(QN_op)->op_other;
  }
  return NORMAL;
}

// ---- Scalar assignment ----

static inline bool S_tainted_value(SV *sv) { return SvMAGICAL(sv) && Quon_sv_tainted(sv); }

// The value is a reference to code or to a constant; the target names a
// glob. Returns the target to assign to, or NULL when the target was made a
// constant proxy and the op is done.
static SV *S_cv_to_gv(SV *value, SV *target) {
  SV *referent = SvRV(value);
  const svtype rtype = SvTYPE(referent);
  const bool is_code = rtype == SVt_PVCV || rtype == SVt_PVFM;
  if (is_code) {
    if (!is_real_glob(target)) target = (SV *)Quon_gv_fetchsv(target, GVFETCH_ADD, SVt_PVGV);
    return target;
  }
  if (!is_real_glob(target)) {
    if (op_context() == G_VOID) {
      SV *entry = (SV *)Quon_gv_fetchsv(target, GVFETCH_NOINIT, SVt_PVGV);
      if (entry && SvTYPE(entry) != SVt_PVGV && !value_is_defined(entry)) {
        SvUPGRADE(entry, SVt_IV);
        SvRV_set(entry, SvREFCNT_inc(SvRV(referent)));
        SvFLAGS_on(entry, SVf_ROK | SVp_SCREAM);
        return nullptr;
      }
    }
    target = (SV *)Quon_gv_fetchsv(target, GVFETCH_ADD, SVt_PVGV);
  }
  if (SvROK(referent)) {
    ENTER;
    SV *constant = SvREFCNT_inc(SvRV(referent));
    SvRV_set(value, (SV *)Quon_newCONSTSUB(GvSTASH((GV *)target), nullptr, constant));
    SvREFCNT_dec(referent);
    LEAVE;
  } else {
    SvRV_set(value, SvREFCNT_inc((SV *)GvCV((GV *)referent)));
    SvREFCNT_dec(referent);
  }
  return target;
}

// A plain number into a plain lexical, as the copy makes it when neither
// needs a new body: false, changing nothing, for anything else.
static inline bool S_copy_plain_number(SV *targ, const SV *value) {
  const U32 vf = SvFLAGS(value), tf = SvFLAGS(targ);
  const U32 odd = SVf_POK | SVp_POK | SVf_ROK | SVs_GMG | SVs_SMG | SVs_RMG;
  if ((vf & odd) || (tf & (SVf_THINKFIRST | SVf_OOK | SVs_GMG | SVs_SMG | SVs_RMG))) return false;
  const U32 vtype = vf & SVTYPEMASK, ttype = tf & SVTYPEMASK;
  const U32 numeric = SVf_IVisUV | SVp_NOK | SVp_IOK | SVf_NOK | SVf_IOK;
  if (vtype == SVt_IV && (vf & SVf_IOK) && (ttype == SVt_IV || ttype == SVt_PVIV || ttype == SVt_PVNV)) {
    SvIV_set(targ, SvIVX(value));
    SvFLAGS(targ) = (tf & SVf_OK_CLEAR_MASK) | SVf_IOK | SVp_IOK | (vf & SVf_IVisUV);
    return true;
  }
  if (vtype == SVt_NV && (vf & SVf_NOK) && (ttype == SVt_NV || ttype == SVt_PVNV)) {
    SvNV_set(targ, SvNVX(value));
    SvFLAGS(targ) = (tf & SVf_OK_CLEAR_MASK) | SVf_NOK | SVp_NOK;
    return true;
  }
  if (vtype == SVt_PVNV && ttype == SVt_PVNV && (vf & (SVp_IOK | SVp_NOK))) {
    SvFLAGS(targ) = (tf & SVf_OK_CLEAR_MASK) | (vf & numeric);
    if (vf & SVp_IOK) SvIV_set(targ, SvIVX(value));
    if (vf & SVp_NOK) SvNV_set(targ, SvNVX(value));
    return true;
  }
  return false;
}

extern "C" OP *Quon_pp_sassign(void) {
  SV **sp = QN_stack_sp;
  SV *value = sp[-1], *target = sp[0];
  if (QN_op->op_private & OPpASSIGN_BACKWARDS) std::swap(value, target);
  if (!value) value = &QN_sv_undef;
  if (QN_tainting && QN_tainted && !S_tainted_value(value)) QN_tainted = false;
  if (QN_op->op_private & OPpASSIGN_CV_TO_GV) {
    SV *original = target;
    target = S_cv_to_gv(value, target);
    SPAGAIN;
    if (!target) {
      *--sp = original;
      RETURN;
    }
  }
  if (target != value) {
    Quon_sv_setsv_flags(target, value, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    SvSETMAGIC(target);
    SPAGAIN;
  }
  *--sp = target;
  RETURN;
}

// The fused steps that stand for their op's own step followed by the
// steps of the ops after it, none of them changed: a run loop that shows
// every op runs them that way.
extern "C" bool Quon_step_unfuses(OP *(*step)(void)) {
  static OP *(*const steps[])(void) = {
      Quon_pp_padsv_preinc,           Quon_pp_padsv_predec,
      Quon_pp_padsv_sassign,          Quon_pp_aassign_lexicals,        Quon_pp_aassign_2_lexicals,
      Quon_pp_aassign_3_lexicals,     Quon_pp_right_const_add,
      Quon_pp_right_int_add,          Quon_pp_right_padsv_add,         Quon_pp_right_const_subtract,
      Quon_pp_right_int_subtract,     Quon_pp_right_padsv_subtract,    Quon_pp_right_const_multiply,
      Quon_pp_right_int_multiply,     Quon_pp_right_padsv_multiply,    Quon_pp_right_const_divide,
      Quon_pp_right_padsv_divide,     Quon_pp_right_const_lt_branch,   Quon_pp_right_int_lt_branch,
      Quon_pp_right_padsv_lt_branch,  Quon_pp_right_const_gt_branch,   Quon_pp_right_int_gt_branch,
      Quon_pp_right_padsv_gt_branch,  Quon_pp_right_const_le_branch,   Quon_pp_right_int_le_branch,
      Quon_pp_right_padsv_le_branch,  Quon_pp_right_const_ge_branch,   Quon_pp_right_int_ge_branch,
      Quon_pp_right_padsv_ge_branch,  Quon_pp_right_const_eq_branch,   Quon_pp_right_int_eq_branch,
      Quon_pp_right_padsv_eq_branch,  Quon_pp_right_const_ne_branch,   Quon_pp_right_int_ne_branch,
      Quon_pp_right_padsv_ne_branch,  Quon_pp_lexical_const_add_assign, Quon_pp_lexical_int_add_assign,
      Quon_pp_lexical_padsv_add_assign, Quon_pp_lexical_const_subtract_assign,
      Quon_pp_lexical_int_subtract_assign, Quon_pp_lexical_padsv_subtract_assign,
      Quon_pp_lexical_const_multiply_assign, Quon_pp_lexical_int_multiply_assign,
      Quon_pp_lexical_padsv_multiply_assign, Quon_pp_const_padsv_add, Quon_pp_const_padsv_subtract,
      Quon_pp_const_padsv_multiply,   Quon_pp_right_const_modulo,      Quon_pp_right_int_modulo,
      Quon_pp_right_padsv_modulo,
      // Numeric loops (the lexical division steps stand for the
      // padsv_*_binop steps, which run as one step in any loop).
      Quon_pp_padsv_const_aelem,      Quon_pp_padsv_var_aelem,
      Quon_pp_gv_const_aelem,         Quon_pp_padsv_rv2av_branch,      Quon_pp_empty_anon,
      Quon_pp_nextstate_numexpr,
  };
  for (OP *(*const s)(void) : steps)
    if (s == step) return true;
  return false;
}

// `my $dx = EXPR;`, `$x = $r->[0];`: a plain lexical (introduced or not)
// as the target of the scalar assignment after it, run in the lexical's op
// (the peephole pass chose this run function): the introduction and the
// assignment's own steps with the value on the stack, which the lexical
// replaces there. A tainting run, or no room to save the lexical, takes
// the lexical's own step and then the assignment's.
extern "C" OP *Quon_pp_padsv_sassign(void) {
  const OP *const o = QN_op;
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_tainting)) return Quon_pp_padsv();
  SV **const slot = &QN_curpad[o->op_targ];
  if (o->op_private & OPpLVAL_INTRO) {
    const I32 ix = QN_savestack_ix;
    if (UNLIKELY(ix + 2 > QN_savestack_max)) return Quon_pp_padsv();
    push_clear_lexical(slot, ix);
  }
  SV *const targ = *slot;
  SV *const value = *sp ? *sp : &QN_sv_undef;
  if (targ != value && !S_copy_plain_number(targ, value)) {
    // The copy's messages name the assignment.
    QN_op = o->op_next;
    Quon_sv_setsv_flags(targ, value, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    SvSETMAGIC(targ);
  }
  *QN_stack_sp = targ;
  return o->op_next->op_next;
}

// ---- List assignment ----

// Set-magic of a stored element runs with deferral off, so that nested
// assignments in the handler are not deferred.
static void S_undeferred_setmagic(SV *sv) {
  const U32 saved = QN_delaymagic;
  QN_delaymagic = 0;
  Quon_mg_set(sv);
  QN_delaymagic = saved;
}

// A scalar lvalue's own set-magic runs with deferral on: that is how $< $>
// $( $) record their change for the end of the assignment. A list
// assignment nested in the handler ends by clearing the bits; the ones
// recorded so far are then put back.
static void S_deferred_setmagic(SV *sv) {
  const U32 saved = QN_delaymagic;
  Quon_mg_set(sv);
  if (!(QN_delaymagic & DELAYMAGIC_ON)) QN_delaymagic = saved;
}

// After storing a new element into a magical aggregate.
static void S_after_magic_store(SV *val, bool stored) {
  if (!val) return;
  if (SvSMAGICAL(val)) S_undeferred_setmagic(val);
  if (!stored) Quon_sv_2mortal(val);
}

// The odd last item of a hash list: stored under that key with an
// undefined value.
static void S_do_oddball(HV *hash, SV **relem, SV **firstrelem) {
  if (!*relem) return;
  if (Quon_ckwarn(packWARN(WARNCAT_12))) {
    const char *text = "Odd number of elements in hash assignment";
    if (relem == firstrelem && SvROK(*relem) &&
        (SvTYPE(SvRV(*relem)) == SVt_PVAV || SvTYPE(SvRV(*relem)) == SVt_PVHV))
      text = "Reference found where even-sized list expected";
    Quon_warner(packWARN(WARNCAT_12), "%s", text);
  }
  SV *tmpstr = Quon_newSV(0);
  HE *didstore = Quon_hv_store_ent(hash, *relem, tmpstr, 0);
  if (SvMAGICAL(hash)) S_after_magic_store(tmpstr, didstore != nullptr);
  QN_tainted = false;
}

struct aassign_state {
  SV **relem, **lastrelem;
  AV *ary;
  HV *hash;
  SV **firsthashrelem;
  I32 duplicates;
  U8 gimme;
  bool kept;  // the items left have been given counts
};

// Copying an item may run code (its get-magic, a tied target's methods)
// that empties the array the items came from: from then on the items left
// are kept alive.
static void S_keep_items_left(aassign_state *st) {
  if (st->kept || st->relem > st->lastrelem) return;
  st->kept = true;
  keep_values_alive(st->relem, st->lastrelem - st->relem + 1);
}

// A right-hand item that nothing but the temporaries stack owns (a range's
// numbers, a sub's returned copies) can become the element itself: a copy
// would be indistinguishable and cost a value more for every element.
static inline bool S_stealable(const SV *sv) {
  return SvTEMP(sv) && SvREFCNT(sv) == 1 &&
         !(SvFLAGS(sv) & (SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY | SVs_PADTMP)) && SvTYPE(sv) < SVt_PVAV;
}

// A plain integer and nothing else, whose copy is made as a new integer
// ("my @q = @p", "my %c = %h" of counts); the copy of anything else takes
// the general copy.
static inline bool S_plain_integer_item(const SV *sv) {
  return (SvFLAGS(sv) & (SVf_OK | SVf_IVisUV | SVf_UTF8 | SVs_GMG | SVs_SMG | SVs_RMG)) == (SVf_IOK | SVp_IOK) &&
         SvTYPE(sv) <= SVt_PVMG;
}

static constexpr SSize_t S_ASSIGN_PREFETCH = 8;

static void S_assign_array(aassign_state *st, AV *ary) {
  st->ary = ary;
  const bool magic = SvMAGICAL(ary) != 0;
  if (magic) S_keep_items_left(st);
  Quon_av_clear(ary);
  Quon_av_extend(ary, st->lastrelem - st->relem);
  SSize_t i = 0;
  // Items taken over or copied as integers run no code: into a plain array
  // (emptied and extended above) they go straight to their slots, until an
  // item needs the loop below.
  if (!magic && !QN_tainting &&
      (SvFLAGS(ary) & (SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY | SVpav_REAL | SVpav_REIFY)) == SVpav_REAL &&
      AvFILLp(ary) == -1 && AvMAX(ary) >= st->lastrelem - st->relem) {
    SV **const slots = AvARRAY(ary);
    SV **relem = st->relem;
    SV **const lastrelem = st->lastrelem;
    for (; relem <= lastrelem; relem++, i++) {
      if (lastrelem - relem >= S_ASSIGN_PREFETCH && relem[S_ASSIGN_PREFETCH])
        __builtin_prefetch(relem[S_ASSIGN_PREFETCH], 1);
      SV *const item = *relem;
      SV *val;
      if (!item) break;
      if (S_stealable(item)) {
        val = SvREFCNT_inc_simple_NN(item);
        SvTEMP_off(val);
      } else if (S_plain_integer_item(item)) {
        val = Quon_newSV_int(SvIVX(item));
      } else {
        break;
      }
      *relem = val;
      slots[i] = val;
    }
    if (i) {
      AvFILLp(ary) = i - 1;
      QN_tainted = false;
    }
    st->relem = relem;
  }
  while (st->relem <= st->lastrelem) {
    // Sorted or gathered items lie anywhere in memory: ask for the heads a
    // few items ahead so that their misses overlap.
    if (st->lastrelem - st->relem >= S_ASSIGN_PREFETCH && st->relem[S_ASSIGN_PREFETCH])
      __builtin_prefetch(st->relem[S_ASSIGN_PREFETCH], 1);
    SV *const item = *st->relem;
    SV *val;
    if (!item) {
      val = Quon_newSV(0);
    } else if (!magic && S_stealable(item)) {
      val = SvREFCNT_inc_simple_NN(item);
      SvTEMP_off(val);
    } else if (S_plain_integer_item(item) && !QN_tainting) {
      val = Quon_newSV_int(SvIVX(item));
    } else {
      if (SvGMAGICAL(item)) S_keep_items_left(st);
      val = Quon_newSVsv(item);
    }
    *st->relem++ = val;
    // A plain array filled in order (checked each time: copying a value
    // with get-magic can run code that changes the array) takes the value
    // into its next slot, as the store would.
    if ((SvFLAGS(ary) & (SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY | SVpav_REAL | SVpav_REIFY)) == SVpav_REAL &&
        AvFILLp(ary) == i - 1 && i <= AvMAX(ary)) {
      AvARRAY(ary)[i] = val;
      AvFILLp(ary) = i++;
    } else {
      SV **didstore = Quon_av_store(ary, i++, val);
      if (magic) S_after_magic_store(val, didstore != nullptr);
    }
    QN_tainted = false;
  }
  if ((QN_delaymagic & DELAYMAGIC_ARRAY) && SvSMAGICAL(ary)) Quon_mg_set((SV *)ary);
}

static void S_assign_hash(aassign_state *st, HV *hash, SV **firstrelem) {
  st->hash = hash;
  st->firsthashrelem = st->relem;
  const bool magic = SvMAGICAL(hash) != 0;
  if (magic) S_keep_items_left(st);
  Quon_hv_clear(hash);
  while (st->relem < st->lastrelem) {
    SV *key = *st->relem ? *st->relem : &QN_sv_no;
    if (value_runs_code(key) || (st->relem[1] && SvGMAGICAL(st->relem[1]))) S_keep_items_left(st);
    st->relem++;
    // As into an array: a temporary only the temporaries stack owns is
    // taken over, a plain integer copied as one ("my %c = %h" of counts).
    SV *const item = *st->relem;
    SV *tmpstr;
    if (item && !magic && S_stealable(item)) {
      tmpstr = SvREFCNT_inc_simple_NN(item);
      SvTEMP_off(tmpstr);
    } else if (item && !QN_tainting && S_plain_integer_item(item)) {
      tmpstr = Quon_newSV_int(SvIVX(item));
    } else {
      tmpstr = Quon_newSV(0);
      if (item) Quon_sv_setsv_flags(tmpstr, item, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    }
    *st->relem++ = tmpstr;
    if (st->gimme != G_VOID && Quon_hv_exists_ent(hash, key, 0)) st->duplicates += 2;
    HE *didstore = Quon_hv_store_ent(hash, key, tmpstr, 0);
    if (magic) S_after_magic_store(tmpstr, didstore != nullptr);
    QN_tainted = false;
  }
  if (st->relem == st->lastrelem) {
    S_do_oddball(hash, st->relem, firstrelem);
    st->relem++;
  }
}

static void S_assign_scalar(aassign_state *st, SV *sv) {
  if (SvIMMORTAL(sv)) {
    if (st->relem <= st->lastrelem) st->relem++;
    return;
  }
  if (st->relem <= st->lastrelem) {
    if (*st->relem && SvGMAGICAL(*st->relem)) S_keep_items_left(st);
    Quon_sv_setsv_flags(sv, *st->relem, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    *st->relem++ = sv;
  } else {
    Quon_sv_setsv_flags(sv, &QN_sv_undef, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  }
  if (SvSMAGICAL(sv)) S_deferred_setmagic(sv);
}

// The id changes the set-magic of $< $> $( $) deferred.
static void S_apply_deferred_ids(void) {
  if (QN_delaymagic & (DELAYMAGIC_RUID | DELAYMAGIC_EUID)) {
    // A refused change is not reported: the ids read back show what took effect.
    if (setreuid((QN_delaymagic & DELAYMAGIC_RUID) ? QN_uid : (uid_t)-1,
                 (QN_delaymagic & DELAYMAGIC_EUID) ? QN_euid : (uid_t)-1) != 0) {
    }
    QN_uid = getuid();
    QN_euid = geteuid();
  }
  if (QN_delaymagic & (DELAYMAGIC_RGID | DELAYMAGIC_EGID)) {
    if (setregid((QN_delaymagic & DELAYMAGIC_RGID) ? QN_gid : (gid_t)-1,
                 (QN_delaymagic & DELAYMAGIC_EGID) ? QN_egid : (gid_t)-1) != 0) {
    }
    QN_gid = getgid();
    QN_egid = getegid();
  }
  if (QN_uid && (QN_euid != QN_uid || QN_egid != QN_gid)) QN_tainting = 1;
}

// The left side of a common assignment is plain scalars whose assignment
// runs no code (no magic, no aggregate, glob or bound scalar, and no
// reference whose referent's destructor its overwriting could run):
// assigning them changes them alone.
static bool S_plain_scalar_targets(SV *const *first, SV *const *last) {
  for (SV *const *lelem = first; lelem <= last; lelem++) {
    const U32 f = SvFLAGS(*lelem);
    if ((f & SVTYPEMASK) > SVt_PVNV || (f & SVTYPEMASK) == SVt_BIND ||
        (f & (SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY | SVf_ROK)))
      return false;
  }
  return true;
}

// A right item that keeps its value while plain scalar targets are
// assigned: a number in an op's own target (`($zr, $zi) = ($zr * $zr -
// $zi * $zi + $cr, ...)`), with no string, reference or magic, that is
// none of the targets (a loop variable or @_ may alias a target to it).
// Its copy would hold the same number in the same forms.
static bool S_keeps_value(const SV *item, SV *const *first, SV *const *last) {
  const U32 f = SvFLAGS(item);
  const U32 odd = SVs_PADTMP | SVf_POK | SVp_POK | SVf_ROK | SVs_GMG | SVs_SMG | SVs_RMG;
  if ((f & odd) != SVs_PADTMP || !(f & (SVp_IOK | SVp_NOK)) || (f & SVTYPEMASK) > SVt_PVNV ||
      (f & SVTYPEMASK) < SVt_IV)
    return false;
  for (SV *const *lelem = first; lelem <= last; lelem++)
    if (*lelem == item) return false;
  return true;
}

// Copies the right items that a common assignment could overwrite while
// it still has to read them.
[[gnu::noinline]] static void S_copy_common_items(SV **first, SV **last, SV *const *firstlelem, SV *const *lastlelem) {
  const SSize_t count = last - first + 1;
  if (count > 0 && QN_tmps_ix + count >= QN_tmps_max) Quon_tmps_grow(count);
  const bool plain_targets = !QN_tainting && S_plain_scalar_targets(firstlelem, lastlelem);
  for (SV **relem = first; relem <= last; relem++) {
    if (!*relem || (plain_targets && S_keeps_value(*relem, firstlelem, lastlelem))) continue;
    QN_tainted = false;
    *relem = Quon_sv_mortalcopy(*relem);
  }
}

// A left lexical the in-line list assignment leaves to the general one:
// not a plain scalar, magical or read-only, or, where the assignment has
// common variables, holding a reference.
static inline bool S_aassign_awkward_lexical(U32 tf, bool common) {
  return (tf & SVTYPEMASK) > SVt_PVNV || (tf & SVTYPEMASK) == SVt_BIND ||
         (tf & (SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY)) || (common && (tf & SVf_ROK));
}

// A right item, where the assignment has common variables, that may not
// keep its value while the lexicals are assigned: anything but a plain
// numeric temporary.
static inline bool S_aassign_awkward_common_item(U32 f) {
  const U32 odd = SVs_PADTMP | SVf_POK | SVp_POK | SVf_ROK | SVs_GMG | SVs_SMG | SVs_RMG;
  return (f & odd) != SVs_PADTMP || !(f & (SVp_IOK | SVp_NOK)) || (f & SVTYPEMASK) > SVt_PVNV ||
         (f & SVTYPEMASK) < SVt_IV;
}

// The copies of the in-line list assignment, once the checks are made and
// the lexicals introduced: the right items and the mark leave the stack,
// and copies() makes each lexical's copy in its order (S_aassign_copy);
// the changes of the ids it delays are made at the end.
template <typename Copies>
[[gnu::always_inline]] static inline OP *S_aassign_copies(SV **firstrelem, const OP *assign, Copies copies) {
  QN_stack_sp = firstrelem - 1;
  QN_markstack_ptr--;
  QN_delaymagic = DELAYMAGIC_ON;
  // The copies' messages name the assignment.
  QN_op = (OP *)assign;
  copies();
  if (QN_delaymagic & ~(U32)DELAYMAGIC_ON) S_apply_deferred_ids();
  QN_delaymagic = 0;
  return assign->op_next;
}

// One lexical's copy: a right item, or none when the list is short.
[[gnu::always_inline]] static inline void S_aassign_copy(SV *targ, SV *value) {
  QN_tainted = false;
  if (value && S_copy_plain_number(targ, value)) return;
  Quon_sv_setsv_flags(targ, value, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  // The copy may give the lexical magic of its own (a v-string's).
  if (SvSMAGICAL(targ)) S_deferred_setmagic(targ);
}

// `($zr, $zi) = (EXPR, EXPR);`, `my ($i, $s) = (0, 0.5);` in void context,
// run in the pushmark of the left list, whose lexicals and the list
// assignment after them are done here: the right list's items, none with
// get-magic, go into the lexicals (introduced first, in their order), plain
// scalars without magic; the lexicals left over become undefined. Where
// the assignment has common variables, each item must keep its value while
// the lexicals are assigned (see S_keeps_value), and no lexical may hold a
// reference whose overwriting could run a destructor. Anything else, or a
// tainting run, makes the mark and takes the skipped ops' own steps.
[[gnu::noinline]] static OP *S_aassign_many_lexicals(void) {
  const OP *const self = QN_op;
  SV **const sp = QN_stack_sp;
  SV **const firstrelem = QN_stack_base + TOPMARK + 1;
  const OP *kid = self->op_sibling;
  const OP *last = kid;
  for (; last->op_sibling; last = last->op_sibling) {}
  const OP *const assign = last->op_next;
  const bool common = assign->op_private & OPpASSIGN_COMMON;
  SV **relem = firstrelem;
  if (UNLIKELY(QN_tainting)) goto general;
  for (kid = self->op_sibling; kid; kid = kid->op_sibling) {
    if (S_aassign_awkward_lexical(SvFLAGS(QN_curpad[kid->op_targ]), common)) goto general;
    if (relem > sp) continue;
    const SV *const item = *relem++;
    if (!item) continue;
    if (SvGMAGICAL(item)) goto general;
    if (common) {
      if (S_aassign_awkward_common_item(SvFLAGS(item))) goto general;
      for (const OP *other = self->op_sibling; other; other = other->op_sibling)
        if (QN_curpad[other->op_targ] == item) goto general;
    }
  }
  for (kid = self->op_sibling; kid; kid = kid->op_sibling) intro_lexical_in_line(kid);
  return S_aassign_copies(firstrelem, assign, [&] {
    relem = firstrelem;
    for (kid = self->op_sibling; kid; kid = kid->op_sibling)
      S_aassign_copy(QN_curpad[kid->op_targ], relem <= sp ? *relem++ : nullptr);
  });
general:
  markstack_push(sp);
  return self->op_next;
}

// The same step for a left list of at most S_FEW_LEXICALS lexicals (the
// usual `($zr, $zi) = (...)`, or a record's fields), which gathers them and
// the right items once: the same checks, introductions and copies in the
// same order.
static constexpr int S_FEW_LEXICALS = 6;

[[gnu::noinline]] static OP *S_aassign_lexicals_general(SV **sp) {
  markstack_push(sp);
  return QN_op->op_next;
}

// N lexicals gathered: the loops below run a known number of times.
template <int n>
static inline OP *S_aassign_few_lexicals(const OP *const *kids) {
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_tainting)) return S_aassign_lexicals_general(sp);
  const OP *const assign = kids[n - 1]->op_next;
  const bool common = assign->op_private & OPpASSIGN_COMMON;
  SV *targs[n];
  bool intro = false;
  for (int i = 0; i < n; i++) {
    SV *const targ = QN_curpad[kids[i]->op_targ];
    if (S_aassign_awkward_lexical(SvFLAGS(targ), common)) return S_aassign_lexicals_general(sp);
    targs[i] = targ;
    intro |= (kids[i]->op_private & OPpLVAL_INTRO) != 0;
  }
  SV **const firstrelem = QN_stack_base + TOPMARK + 1;
  const SSize_t items = sp - firstrelem + 1;
  SV *values[n];
  for (int i = 0; i < n; i++) {
    SV *const item = values[i] = i < items ? firstrelem[i] : nullptr;
    if (!item) continue;
    const U32 f = SvFLAGS(item);
    if (f & SVs_GMG) return S_aassign_lexicals_general(sp);
    if (common) {
      if (S_aassign_awkward_common_item(f)) return S_aassign_lexicals_general(sp);
      for (int j = 0; j < n; j++)
        if (targs[j] == item) return S_aassign_lexicals_general(sp);
    }
  }
  if (intro)
    for (int i = 0; i < n; i++) intro_lexical_in_line(kids[i]);
  return S_aassign_copies(firstrelem, assign, [&] {
    for (int i = 0; i < n; i++) S_aassign_copy(QN_curpad[kids[i]->op_targ], values[i]);
  });
}

// N lexicals, the peephole pass having counted them.
template <int n>
static inline OP *S_aassign_counted_lexicals(void) {
  const OP *kids[n];
  const OP *kid = QN_op->op_sibling;
  for (int i = 0; i < n; i++, kid = kid->op_sibling) kids[i] = kid;
  return S_aassign_few_lexicals<n>(kids);
}

extern "C" OP *Quon_pp_aassign_2_lexicals(void) { return S_aassign_counted_lexicals<2>(); }
extern "C" OP *Quon_pp_aassign_3_lexicals(void) { return S_aassign_counted_lexicals<3>(); }

extern "C" OP *Quon_pp_aassign_lexicals(void) {
  const OP *kids[S_FEW_LEXICALS];
  int n = 0;
  const OP *kid = QN_op->op_sibling;
  for (; kid && n < S_FEW_LEXICALS; kid = kid->op_sibling) kids[n++] = kid;
  switch (kid ? 0 : n) {
    case 1: return S_aassign_few_lexicals<1>(kids);
    case 2: return S_aassign_few_lexicals<2>(kids);
    case 3: return S_aassign_few_lexicals<3>(kids);
    case 4: return S_aassign_few_lexicals<4>(kids);
    case 5: return S_aassign_few_lexicals<5>(kids);
    case 6: return S_aassign_few_lexicals<6>(kids);
    default: return S_aassign_many_lexicals();
  }
}

extern "C" OP *Quon_pp_aassign(void) {
  SV **lastlelem = QN_stack_sp;
  SV **lastrelem = QN_stack_base + markstack_pop();
  SV **firstrelem = QN_stack_base + markstack_pop() + 1;
  SV **firstlelem = lastrelem + 1;

  QN_delaymagic = DELAYMAGIC_ON;
  aassign_state st = {firstrelem, lastrelem, nullptr, nullptr, nullptr, 0, op_context(), false};
  if (QN_op->op_private & OPpASSIGN_COMMON) S_copy_common_items(firstrelem, lastrelem, firstlelem, lastlelem);

  for (SV **lelem = firstlelem; lelem <= lastlelem; lelem++) {
    QN_tainted = false;
    SV *sv = *lelem;
    if (SvTYPE(sv) == SVt_PVAV)
      S_assign_array(&st, (AV *)sv);
    else if (SvTYPE(sv) == SVt_PVHV)
      S_assign_hash(&st, (HV *)sv, firstrelem);
    else
      S_assign_scalar(&st, sv);
  }
  if (QN_delaymagic & ~(U32)DELAYMAGIC_ON) S_apply_deferred_ids();
  QN_delaymagic = 0;

  SV **sp;
  if (st.gimme == G_VOID) {
    sp = firstrelem - 1;
  } else if (st.gimme == G_SCALAR) {
    SV *targ = op_target();
    Quon_sv_setiv(targ, (IV)(lastrelem - firstrelem + 1) - st.duplicates);
    sp = firstrelem;
    set_target(sp, targ);
  } else {
    if (st.ary) {
      sp = lastrelem;
    } else if (st.hash) {
      if (st.duplicates) {
        Move(st.firsthashrelem + st.duplicates, st.firsthashrelem, st.duplicates, SV *);
        lastrelem -= st.duplicates;
      }
      sp = lastrelem;
    } else {
      sp = firstrelem + (lastlelem - firstlelem);
    }
    SV **relem = st.relem;
    SV **lelem = firstlelem + (relem - firstrelem);
    while (relem <= sp) *relem++ = lelem <= lastlelem ? *lelem++ : &QN_sv_undef;
  }
  RETURN;
}
