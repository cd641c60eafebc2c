// Run functions that reach arrays, hashes and their elements: dereference,
// single elements, slices, and the autovivification of undefined lvalues.
#include <climits>

#include "quon.h"
#include "run/pp_arith.h"

static const char S_no_aelem[] = "Modification of non-creatable array value attempted, subscript %ld";
static const char S_no_helem[] = "Modification of non-creatable hash value attempted, subscript \"%-p\"";
static const char S_no_localize_ref[] = "Can't localize through a reference";

static inline bool S_lvalue_use(void) {
  return (QN_op->op_flags & OPf_MOD) || ((QN_op->op_private & OPpMAYBE_LVSUB) && Quon_is_lvalue_sub());
}

static inline bool S_lvalue_sub_position(void) {
  return (QN_op->op_private & OPpMAYBE_LVSUB) && Quon_is_lvalue_sub();
}

static inline SV *S_rvalue(SV *sv) { return SvGMAGICAL(sv) ? Quon_sv_mortalcopy(sv) : sv; }

// Whether local on an element can restore its absence: plain aggregates
// can, tied ones only when their class can test and delete.
extern "C" bool Quon_can_exist_delete(SV *agg) {
  if (!SvRMAGICAL(agg)) return true;
  MAGIC *const mg = Quon_mg_find(agg, QUON_MAGIC_tied);
  if (!mg) return false;
  SV *obj = mg->mg_obj;
  if (!obj) obj = Quon_sv_2mortal(Quon_newRV(agg));
  if (!SvROK(obj) || !SvOBJECT(SvRV(obj))) return false;
  HV *const stash = SvSTASH(SvRV(obj));
  return stash && Quon_gv_fetchmethod_autoload(stash, "EXISTS", 1) && Quon_gv_fetchmethod_autoload(stash, "DELETE", 1);
}

extern "C" void Quon_vivify_ref(SV *sv, U32 to_what) {
  SvGETMAGIC(sv);
  if (value_is_defined(sv)) return;
  if (SvREADONLY(sv)) Quon_croak("%s", QN_no_modify);
  Quon_prepare_for_ref(sv);
  SV *fresh;
  switch (to_what & OPpDEREF) {
    case OPpDEREF_AV:
      fresh = (SV *)Quon_newAV();
      break;
    case OPpDEREF_HV:
      fresh = (SV *)Quon_newHV();
      break;
    default:
      fresh = Quon_newSV(0);
      break;
  }
  SvRV_set(sv, fresh);
  SvROK_on(sv);
  SvSETMAGIC(sv);
}

// A placeholder for an element that is created only when assigned to.
static SV *S_deferred_element(SV *agg, SSize_t index, SV *key) {
  SV *const lv = Quon_sv_newmortal();
  Quon_sv_upgrade(lv, SVt_PVLV);
  LvTYPE(lv) = 'y';
  MAGIC *const mg = Quon_sv_magicext(lv, nullptr, QUON_MAGIC_defelem, &QN_vtbl_defelem, nullptr, 0);
  LvTARG(lv) = SvREFCNT_inc(agg);
  LvTARGLEN(lv) = 1;
  if (key) {
    mg->mg_obj = Quon_newSVsv(key);
    mg->mg_flags |= MGf_REFCOUNTED;
  } else {
    LvTARGOFF(lv) = (STRLEN)index;
  }
  return lv;
}

// ---- Dereference of arrays and hashes ----

// Pushes elements 0 .. fill of an array. A tied array's size method may
// untie it: the plain array left then gives what it holds, never more.
static SV **S_push_elements(SV **sp, AV *av) {
  SSize_t count = AvFILL(av) + 1;
  sp = stack_extend(sp, count);
  if (SvRMAGICAL(av)) {
    for (SSize_t i = 0; i < count; i++) {
      SV **const svp = Quon_av_fetch(av, i, 0);
      sp[i + 1] = svp ? S_rvalue(*svp) : &QN_sv_undef;
    }
  } else {
    if (count > AvFILLp(av) + 1) count = AvFILLp(av) + 1;
    if (count > 0) Copy(AvARRAY(av), sp + 1, count, SV *);
  }
  return sp + count;
}

// The deref of an array or hash; its common cases first, in a function
// small enough to keep the general path's register saves out of them.
[[gnu::noinline]] static OP *S_rv2av_general(void);

extern "C" OP *Quon_pp_rv2av(void) {
  const OP *const op = QN_op;
  SV **const sp = QN_stack_sp;
  SV *const sv = *sp;
  // The array or hash of a glob as an operand (`$a[$i]`, `$#a`, `$h{$k}`),
  // with no `local`, once the glob has one. Tested first and with no call,
  // so that package variables pay for no saved registers.
  if ((op->op_flags & OPf_REF) && !(op->op_private & OPpLVAL_INTRO)) {
    if (is_real_glob(sv)) {
      SV *const agg = op->op_type == OP_RV2AV ? (SV *)GvAV((GV *)sv) : (SV *)GvHV((GV *)sv);
      if (agg) {
        *sp = agg;
        return op->op_next;
      }
      return S_rv2av_general();
    }
    // (A plain reference as an operand has a step of its own, put in by the
    // optimiser: Quon_pp_rv2xv_operand.)
    return S_rv2av_general();
  }
  // The count of an array with no size magic in scalar context: a plain
  // reference's (`@$r`) or, with no `local`, a package array's (`@_ == 2`,
  // `if (@ARGV)`), which the general path would reach after its register
  // saves.
  if ((op->op_flags & (OPf_REF | OPf_MOD | OPf_WANT)) == OPf_WANT_SCALAR &&
      !(op->op_private & (OPpMAYBE_LVSUB | OPpLVAL_INTRO)) && op->op_type == OP_RV2AV) {
    const AV *av = nullptr;
    if ((SvFLAGS(sv) & (SVf_ROK | SVs_GMG)) == SVf_ROK) {
      if (SvRV(sv) && (SvFLAGS(SvRV(sv)) & (SVTYPEMASK | SVf_OVERLOAD | SVs_RMG)) == SVt_PVAV) av = (AV *)SvRV(sv);
    } else if (is_real_glob(sv)) {
      av = GvAV((GV *)sv);
      if (av && (SvFLAGS(av) & (SVTYPEMASK | SVs_GMG | SVs_SMG | SVs_RMG)) != SVt_PVAV) av = nullptr;
    }
    if (av) {
      SV *const targ = op_target();
      if (target_takes_plain(targ, IV_SLOT_TYPES) && !SvSMAGICAL(targ)) {
        plain_store_iv(targ, AvFILLp(av) + 1);
        *sp = targ;
        return op->op_next;
      }
    }
  }
  return S_rv2av_general();
}

// Runs in the deref op, whose next op is the conditional testing the count:
// a plain reference to an array with no magic picks the branch from its
// fill alone; anything else takes the deref's step and then the
// conditional's.
extern "C" OP *Quon_pp_rv2av_branch(void) {
  OP *const branch = QN_op->op_next;
  SV *const sv = *QN_stack_sp;
  if ((SvFLAGS(sv) & (SVf_ROK | SVs_GMG)) == SVf_ROK && SvRV(sv) &&
      (SvFLAGS(SvRV(sv)) & (SVTYPEMASK | SVf_OVERLOAD | SVs_RMG)) == SVt_PVAV) {
    --QN_stack_sp;
    return AvFILLp((AV *)SvRV(sv)) >= 0 ? cLOGOPx(branch)->op_other : branch->op_next;
  }
  // A package array that exists and has no magic: its fill alone decides.
  if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv) && !(QN_op->op_private & OPpLVAL_INTRO)) {
    AV *const av = GvAV((GV *)sv);
    if (av && (SvFLAGS(av) & (SVTYPEMASK | SVs_GMG | SVs_SMG | SVs_RMG)) == SVt_PVAV) {
      --QN_stack_sp;
      return AvFILLp(av) >= 0 ? cLOGOPx(branch)->op_other : branch->op_next;
    }
  }
  (void)Quon_pp_rv2av();
  QN_op = branch;
  return branch->op_ppaddr();
}

// av when it is a plain array (no overloading, no magic); else NULL.
static inline AV *S_plain_array(AV *av) {
  return av && (SvFLAGS(av) & (SVTYPEMASK | SVf_OVERLOAD | SVs_GMG | SVs_SMG | SVs_RMG)) == SVt_PVAV ? av : nullptr;
}

// The array a lexical holds a plain reference to, when it is a plain array;
// else NULL.
static inline AV *S_lexical_plain_array(SV *sv) {
  if ((SvFLAGS(sv) & (SVf_ROK | SVs_GMG)) != SVf_ROK || SvTYPE(sv) == SVt_BIND) return nullptr;
  return S_plain_array((AV *)SvRV(sv));
}

// `@$t ? ... : ...` on a plain lexical: its op (the peephole pass chose
// this run function) runs the deref and conditional fused above too. A
// plain reference to a plain array picks the branch from its fill; anything
// else is the lexical's own step, and the fused step after it goes on.
extern "C" OP *Quon_pp_padsv_rv2av_branch(void) {
  const OP *const padsv = QN_op;
  if (AV *const av = S_lexical_plain_array(QN_curpad[padsv->op_targ])) {
    const OP *const branch = padsv->op_next->op_next;
    return AvFILLp(av) >= 0 ? cLOGOPx(branch)->op_other : branch->op_next;
  }
  return Quon_pp_padsv();
}

[[gnu::noinline]] static OP *S_rv2av_general(void) {
  SV **sp = QN_stack_sp;
  SV *sv = *sp;
  const U8 gimme = op_context();
  const bool is_array = QN_op->op_type == OP_RV2AV;
  const svtype type = is_array ? SVt_PVAV : SVt_PVHV;
  const char *const an = is_array ? "an ARRAY" : "a HASH";
  SV *agg = nullptr;
  if (!SvROK(sv) && SvTYPE(sv) == type) {
    agg = sv;
  } else {
    if (!SvROK(sv) && !is_real_glob(sv)) SvGETMAGIC(sv);
    if (SvROK(sv)) {
      if (SvRV(sv) && (SvFLAGS(SvRV(sv)) & SVf_OVERLOAD))
        sv = Quon_overload_deref(sv, is_array ? AMG_AV_DEREF : AMG_HV_DEREF);
      agg = SvRV(sv);
      if (SvTYPE(agg) != type) Quon_die("Not %s reference", an);
      // Refused before any use as an lvalue: an assignment takes the
      // aggregate itself and would otherwise change it for good.
      if ((QN_op->op_flags & OPf_MOD) && (QN_op->op_private & OPpLVAL_INTRO)) Quon_croak("%s", S_no_localize_ref);
    } else {
      GV *gv;
      if (is_real_glob(sv)) {
        gv = (GV *)sv;
      } else {
        gv = Quon_softref2xv(sv, an, type, &sp);
        if (!gv) {
          QN_stack_sp = sp;
          return NORMAL;
        }
      }
      agg = is_array ? (SV *)GvAVn(gv) : (SV *)GvHVn(gv);
      if (QN_op->op_private & OPpLVAL_INTRO) agg = is_array ? (SV *)Quon_save_ary(gv) : (SV *)Quon_save_hash(gv);
    }
  }
  if (QN_op->op_flags & OPf_REF) {
    *sp = agg;
    QN_stack_sp = sp;
    return NORMAL;
  }
  if (S_lvalue_sub_position()) {
    if (gimme != G_ARRAY) Quon_croak("Can't return %s to lvalue scalar context", is_array ? "array" : "hash");
    *sp = agg;
    QN_stack_sp = sp;
    return NORMAL;
  }
  if (is_array) {
    AV *const av = (AV *)agg;
    if (gimme == G_ARRAY) {
      sp = S_push_elements(sp - 1, av);
    } else if (gimme == G_SCALAR) {
      SV *const targ = op_target();
      target_setiv(targ, AvFILL(av) + 1);
      set_target(sp, targ);
    }
    QN_stack_sp = sp;
    return NORMAL;
  }
  HV *const hv = (HV *)agg;
  if (gimme == G_ARRAY) {
    *sp = (SV *)hv;
    QN_stack_sp = sp;
    return Quon_do_kv();
  }
  if (gimme == G_SCALAR) {
    SV *const result = Quon_hv_scalar(hv);
    SvSETMAGIC(result);
    *sp = result;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- Single elements ----

extern "C" OP *Quon_pp_aelemfast(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  AV *const av = (QN_op->op_flags & OPf_SPECIAL) ? (AV *)op_target() : GvAVn(cGVOP_gv);
  const bool lval = QN_op->op_flags & OPf_MOD;
  SV **const svp = Quon_av_fetch(av, QN_op->op_private, lval);
  SV *sv = svp ? *svp : &QN_sv_undef;
  if (!lval) sv = S_rvalue(sv);
  *++sp = sv;
  QN_stack_sp = sp;
  return NORMAL;
}

// The index of an lvalue element, from the index value itself: beyond the
// signed range it is the largest index, which no array can reach.
static SSize_t S_lvalue_index(SV *elemsv, SSize_t elem) {
  if (SvIOK(elemsv) && SvIsUV(elemsv)) return SvUVX(elemsv) > (UV)SSIZE_MAX ? SSIZE_MAX : (SSize_t)SvUVX(elemsv);
  if (SvNOK(elemsv)) {
    const NV nv = SvNVX(elemsv);
    if (!(nv < 9223372036854775808.0)) return nv != nv ? 0 : SSIZE_MAX;
    return nv < -9223372036854775808.0 ? -SSIZE_MAX - 1 : (SSize_t)nv;
  }
  return elem;
}

// The element an element op `op` gives of agg at index, when that needs no
// call: an existing element of a plain array by a plain integer index (one
// below 0 counting from the end when the element is only read),
// read, or as an lvalue (a sub argument) with nothing to localize or
// vivify; the same when the element is then dereferenced (`$a[$i][$j]`)
// and already holds a reference, as there is nothing to vivify; read, an
// index past the end gives undef. An array that borrows its elements
// (`@_`) may hold a freed one, which counts as none. NULL when the element
// op's general path must run (a `$[` in force, an element with get-magic).
static inline SV *S_quick_aelem(const OP *op, SV *agg, SV *index) {
  const U8 mod = op->op_flags & OPf_MOD;
  const U8 priv = op->op_private;
  if ((priv & (OPpLVAL_INTRO | (mod ? 0 : OPpMAYBE_LVSUB))) ||
      (SvFLAGS(index) & (SVf_IOK | SVf_NOK | SVf_IVisUV | SVf_ROK | SVs_GMG)) != SVf_IOK ||
      SvTYPE(agg) != SVt_PVAV || (SvFLAGS(agg) & (SVs_GMG | SVs_SMG | SVs_RMG)))
    return nullptr;
  IV i = SvIVX(index);
  if (i != 0 && QN_curcop && (QN_curcop->cop_hints & HINTBIT_ARYBASE)) return nullptr;
  if (i < 0) {
    // Read from the end, `$a[-1]`; one before the start is the general path's.
    if (mod) return nullptr;
    i += AvFILLp((AV *)agg) + 1;
    if (i < 0) return nullptr;
  }
  if (i > AvFILLp((AV *)agg)) return mod ? nullptr : &QN_sv_undef;
  SV *const elem = AvARRAY((AV *)agg)[i];
  if (!elem || elem == &QN_sv_undef || (AvREIFY((AV *)agg) && SvIS_FREED(elem))) return nullptr;
  if (mod ? !(priv & OPpDEREF) || (SvFLAGS(elem) & (SVf_ROK | SVs_GMG)) == SVf_ROK : !SvGMAGICAL(elem)) return elem;
  return nullptr;
}

// `$r->[0]`, `$a[300]`: the array deref, the constant index and the element
// op as one step run in the deref op. A plain reference to an array that
// does not overload dereferencing gives the array at once, and the element
// is then taken here when the element op is the plain one; anything else
// takes the deref's own path, and the element op then runs as the current
// op.
extern "C" OP *Quon_pp_rv2av_const_aelem(void) {
  OP *const rv2av = QN_op;
  OP *const index = rv2av->op_sibling;
  OP *const aelem = index->op_next;
  SV **sp = QN_stack_sp;
  SV *const sv = *sp;
  // The deref has no `local` (the optimiser fuses none): a glob gives its
  // array as the deref's own path would.
  SV *agg = nullptr;
  if ((SvFLAGS(sv) & (SVf_ROK | SVs_GMG)) == SVf_ROK) {
    if (SvRV(sv) && (SvFLAGS(SvRV(sv)) & (SVTYPEMASK | SVf_OVERLOAD)) == SVt_PVAV) agg = SvRV(sv);
  } else if (is_real_glob(sv)) {
    agg = (SV *)GvAV((GV *)sv);
  }
  if (agg) {
    if (aelem->op_ppaddr == Quon_pp_aelem) {
      if (SV *const elem = S_quick_aelem(aelem, agg, cSVOPx(index)->op_sv)) {
        *sp = elem;
        return aelem->op_next;
      }
    }
    *sp = agg;
  } else {
    (void)Quon_pp_rv2av();
  }
  sp = stack_extend(QN_stack_sp, 1);
  *++sp = cSVOPx(index)->op_sv;
  QN_stack_sp = sp;
  QN_op = aelem;
  return aelem->op_ppaddr();
}

// What S_quick_aelem gives for the element op aelem (a plain one with no
// `local`, nor, only read, a place that may be an lvalue sub's) on a plain
// array and a non-negative index.
static inline SV *S_plain_array_elem(const OP *aelem, AV *av, IV i) {
  if (i != 0 && QN_curcop && (QN_curcop->cop_hints & HINTBIT_ARYBASE)) return nullptr;
  if (i > AvFILLp(av)) return (aelem->op_flags & OPf_MOD) ? nullptr : &QN_sv_undef;
  SV *const elem = AvARRAY(av)[i];
  if (!elem || elem == &QN_sv_undef || (AvREIFY(av) && SvIS_FREED(elem))) return nullptr;
  if ((aelem->op_flags & OPf_MOD) ? (aelem->op_private & OPpDEREF) && (SvFLAGS(elem) & (SVf_ROK | SVs_GMG)) != SVf_ROK
                                  : SvGMAGICAL(elem))
    return nullptr;
  return elem;
}

// A fused element step's element pushed as its element op leaves it; the
// run goes on after that op.
static inline OP *S_push_found_element(SV **sp, SV *elem, const OP *aelem) {
  sp[1] = elem;
  QN_stack_sp = sp + 1;
  return aelem->op_next;
}

// `$r->[0]`, `$_[0][1]`: the fused step above for a plain element op with
// no `local` (nor, only read, a place that may be an lvalue sub's) and a
// non-negative integer constant as the index, which it stays (the peephole
// pass chose this run function on these terms). A plain reference to a
// plain array gives the element S_plain_array_elem gives; anything else
// takes the general fused step.
extern "C" OP *Quon_pp_rv2av_plain_const_aelem(void) {
  const OP *const rv2av = QN_op;
  SV **const sp = QN_stack_sp;
  if (AV *const av = S_lexical_plain_array(*sp)) {
    const OP *const index = rv2av->op_sibling;
    const OP *const aelem = index->op_next;
    if (SV *const elem = S_plain_array_elem(aelem, av, SvIVX(cSVOPx(index)->op_sv))) {
      *sp = elem;
      return aelem->op_next;
    }
  }
  return Quon_pp_rv2av_const_aelem();
}

// `$p->[0]`, `$b->[3] -= ...`: a plain lexical holding the reference, then
// the deref, constant index and element op fused above, run as one step in
// the lexical's op (the peephole pass chose this run function, for a plain
// element op with no `local` whose index is a non-negative integer
// constant, which it stays). A lexical holding a plain reference to a plain
// array pushes the element S_quick_aelem would give and goes on after the
// element op; anything else is the lexical's own step, and the fused step
// after it goes on from there.
extern "C" OP *Quon_pp_padsv_const_aelem(void) {
  const OP *const padsv = QN_op;
  SV **const sp = QN_stack_sp;
  if (LIKELY(QN_stack_max - sp >= 1)) {
    if (AV *const av = S_lexical_plain_array(QN_curpad[padsv->op_targ])) {
      const OP *const index = padsv->op_next->op_sibling;
      const OP *const aelem = index->op_next;
      if (SV *const elem = S_plain_array_elem(aelem, av, SvIVX(cSVOPx(index)->op_sv))) {
        return S_push_found_element(sp, elem, aelem);
      }
    }
  }
  return Quon_pp_padsv();
}

// `$_[0][1]`, `$list[2]{name}`: a package array's glob, then the fused
// deref, constant index and element step above, run as one step in the
// glob's op (the peephole pass chose this run function on the same terms
// as for a lexical). The glob's plain array gives the element
// S_plain_array_elem does; anything else is the glob's own step, and the
// fused step after it goes on from there.
extern "C" OP *Quon_pp_gv_const_aelem(void) {
  const OP *const gvop = QN_op;
  SV **const sp = QN_stack_sp;
  if (LIKELY(QN_stack_max - sp >= 1)) {
    SV *const gv = cSVOPx(gvop)->op_sv;
    if (AV *const av = is_real_glob(gv) ? S_plain_array(GvAV((GV *)gv)) : nullptr) {
      const OP *const index = gvop->op_next->op_sibling;
      const OP *const aelem = index->op_next;
      if (SV *const elem = S_plain_array_elem(aelem, av, SvIVX(cSVOPx(index)->op_sv))) {
        return S_push_found_element(sp, elem, aelem);
      }
    }
  }
  return Quon_pp_gv();
}

// `$v->[$i]`, `$v->[$_]`: the same for an index that is a plain lexical or
// a package scalar, read, holding a non-negative plain integer; the ops of
// the deref, the index and the element run here, or else one by one from
// the lexical's own step.
extern "C" OP *Quon_pp_padsv_var_aelem(void) {
  const OP *const padsv = QN_op;
  SV **const sp = QN_stack_sp;
  if (LIKELY(QN_stack_max - sp >= 1)) {
    if (AV *const av = S_lexical_plain_array(QN_curpad[padsv->op_targ])) {
      const OP *const index = padsv->op_next->op_next;
      SV *const key = index->op_type == OP_PADSV ? QN_curpad[index->op_targ] : GvSV((GV *)cSVOPx(index)->op_sv);
      if (key && (SvFLAGS(key) & (SVf_IOK | SVf_NOK | SVf_IVisUV | SVf_ROK | SVs_GMG)) == SVf_IOK && SvIVX(key) >= 0) {
        const OP *const aelem = index->op_next;
        if (SV *const elem = S_plain_array_elem(aelem, av, SvIVX(key))) {
          return S_push_found_element(sp, elem, aelem);
        }
      }
    }
  }
  return Quon_pp_padsv();
}

// `$a->[1]`, `$a->{name}` on a package scalar: the glob, the scalar's
// deref, the aggregate deref, the constant subscript and the element op
// as one step run in the glob op, when the scalar holds a plain reference
// to a plain array or hash and the element is only read. The subscript
// was checked when the step was put in (an index of 0 or more, a shared
// key). Anything else runs the ops one by one from the glob's own step.
[[gnu::noinline]] static OP *S_gv_deref_elem_general(void) {
  OP *const gvop = QN_op;
  (void)Quon_pp_gv();
  OP *const rv2sv = gvop->op_next;
  QN_op = rv2sv;
  return rv2sv->op_ppaddr();
}

static inline SV *S_gv_deref_target(OP *gvop, U32 type) {
  SV *const gv = cSVOPx(gvop)->op_sv;
  if (!isGV_with_GP(gv)) return nullptr;
  SV *const sv = GvSV((GV *)gv);
  if (!sv || (SvFLAGS(sv) & (SVf_ROK | SVs_GMG)) != SVf_ROK) return nullptr;
  SV *const agg = SvRV(sv);
  if (!agg || (SvFLAGS(agg) & (SVTYPEMASK | SVf_OVERLOAD | SVs_GMG | SVs_SMG | SVs_RMG)) != type) return nullptr;
  return agg;
}

// With no call on the way (no room on the stack takes the general path),
// so that the array step saves no registers.
static inline OP *S_push_element(SV *elem, OP *elemop) {
  SV **sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1)) return S_gv_deref_elem_general();
  return S_push_found_element(sp, elem, elemop);
}

extern "C" OP *Quon_pp_gv_deref_const_aelem(void) {
  OP *const gvop = QN_op;
  OP *const index = gvop->op_next->op_next->op_next;
  AV *const av = (AV *)S_gv_deref_target(gvop, SVt_PVAV);
  if (av && !AvREIFY(av)) {
    const IV i = SvIVX(cSVOPx(index)->op_sv);
    if (i <= AvFILLp(av) && (i == 0 || !QN_curcop || !(QN_curcop->cop_hints & HINTBIT_ARYBASE))) {
      SV *const elem = AvARRAY(av)[i];
      if (elem && elem != &QN_sv_undef && !SvGMAGICAL(elem)) return S_push_element(elem, index->op_next);
    }
  }
  return S_gv_deref_elem_general();
}

[[gnu::noinline]] static OP *S_aelem_general(void);

// No call on the quick path, so that it needs no registers saved.
extern "C" OP *Quon_pp_aelem(void) {
  SV **const sp = QN_stack_sp;
  if (SV *const elem = S_quick_aelem(QN_op, sp[-1], sp[0])) {
    sp[-1] = elem;
    QN_stack_sp = sp - 1;
    return NORMAL;
  }
  return S_aelem_general();
}

[[gnu::noinline]] static OP *S_aelem_general(void) {
  SV **sp = QN_stack_sp;
  SV *const elemsv = *sp--;
  SSize_t elem = SvIOK(elemsv) ? SvIVX(elemsv) : Quon_sv_2iv_flags(elemsv, SV_GMAGIC);
  SV *const agg = *sp;
  const bool lval = S_lvalue_use();
  const bool localizing = QN_op->op_private & OPpLVAL_INTRO;
  if (SvROK(elemsv) && !SvGMAGICAL(elemsv) && !SvAMAGIC(elemsv) && Quon_ckwarn(packWARN(WARNCAT_12)))
    Quon_warner(packWARN(WARNCAT_12), "Use of reference \"%-p\" as array index", elemsv);
  if (elem > 0) elem -= Quon_array_base();
  if (SvTYPE(agg) != SVt_PVAV) {
    *sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return NORMAL;
  }
  AV *const av = (AV *)agg;
  const bool defer = (QN_op->op_private & OPpLVAL_DEFER) && elem > Quon_av_len(av);
  bool preexisting = true;
  if (localizing) preexisting = !Quon_can_exist_delete(agg) || Quon_av_exists(av, elem);
  SV **svp = Quon_av_fetch(av, elem, lval && !defer);
  if (lval) {
    elem = S_lvalue_index(elemsv, elem);
    if (elem > 0 && (size_t)elem >= SIZE_MAX / sizeof(SV *)) Quon_croak("Out of memory during array extend");
    if (!svp || *svp == &QN_sv_undef) {
      if (!defer) Quon_die(S_no_aelem, (long)elem);
      *sp = S_deferred_element(agg, elem, nullptr);
      QN_stack_sp = sp;
      return NORMAL;
    }
    if (localizing) {
      if (preexisting)
        Quon_save_aelem_flags(av, elem, svp, SAVEf_SETMAGIC);
      else
        Quon_save_adelete(av, elem);
    } else if (QN_op->op_private & OPpDEREF) {
      Quon_vivify_ref(*svp, QN_op->op_private & OPpDEREF);
    }
    *sp = *svp;
    QN_stack_sp = sp;
    return NORMAL;
  }
  *sp = svp ? S_rvalue(*svp) : &QN_sv_undef;
  QN_stack_sp = sp;
  return NORMAL;
}

// The precomputed hash of a shared-key string, else 0.
static inline U32 S_key_hash(SV *keysv) {
  if (SvREADONLY(keysv) && SvFAKE(keysv) && SvPOK(keysv) && SvLEN(keysv) == 0)
    return HEK_HASH((const struct hek *)(SvPVX_const(keysv) - HEK_BASESIZE));
  return 0;
}

static inline bool S_is_named_stash(HV *hv) { return HvNAME_get(hv) != nullptr; }

// Saves a hash element for local, or schedules its deletion.
static SV *S_localize_helem(HV *hv, SV *keysv, HE *he, bool preexisting) {
  SV **const svp = &HeVAL(he);
  if (S_is_named_stash(hv) && isGV_with_GP(*svp)) {
    Quon_save_gp((GV *)*svp, !(QN_op->op_flags & OPf_SPECIAL));
    return *svp;
  }
  if (preexisting)
    Quon_save_helem_flags(hv, keysv, svp, (QN_op->op_flags & OPf_SPECIAL) ? 0 : SAVEf_SETMAGIC);
  else
    Quon_save_hdelete(hv, keysv);
  return *svp;
}

static inline HE *S_fetch_entry(HV *hv, SV *keysv, bool lvalue) {
  return (HE *)Quon_hv_common(hv, keysv, nullptr, 0, 0, lvalue ? HVACT_LVALUE : 0, nullptr, S_key_hash(keysv));
}

static inline bool S_key_exists(HV *hv, SV *keysv) {
  return Quon_hv_common(hv, keysv, nullptr, 0, 0, HVACT_EXISTS, nullptr, S_key_hash(keysv)) != nullptr;
}

[[gnu::noinline]] static OP *S_helem_general(void);

// The end of the quick element step for an element, already on the stack,
// that is dereferenced and holds no reference yet: out of line, so that the common fetch pays
// for no saved registers.
[[gnu::noinline]] static OP *S_helem_vivify(SV *val, OP *next) {
  Quon_vivify_ref(val, QN_op->op_private & OPpDEREF);
  return next;
}

// An element of a plain hash (no tie, no magic of its own) that the op
// neither localizes nor may hand to an lvalue sub: the fetch and nothing
// else. A deferred one (a sub's argument, `f($h{k})`) that exists is the
// element itself; one that does not is the general path's placeholder. One
// that is then dereferenced (`$h{$k}{$j}`, `push @{$h{$k}}, ...`) vivifies
// as in the general path unless it already holds a reference. As an lvalue that `++` steps at once (`$count{$word}++`), a
// plain integer steps here and the increment's own step is passed over, as
// it would have done just that.
extern "C" OP *Quon_pp_helem(void) {
  const OP *const op = QN_op;
  SV **const sp = QN_stack_sp;
  SV *const agg = sp[-1];
  if ((SvFLAGS(agg) & (SVTYPEMASK | SVs_GMG | SVs_SMG | SVs_RMG)) == SVt_PVHV &&
      !(op->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB))) {
    const bool lval = op->op_flags & OPf_MOD;
    HE *const he = S_fetch_entry((HV *)agg, sp[0], lval && !(op->op_private & OPpLVAL_DEFER));
    SV *const val = he ? HeVAL(he) : nullptr;
    if (!lval) {
      sp[-1] = val ? S_rvalue(val) : &QN_sv_undef;
      QN_stack_sp = sp - 1;
      return op->op_next;
    }
    if (!val || val == &QN_sv_undef) {
      if (QN_op->op_private & OPpLVAL_DEFER) return S_helem_general();
      Quon_die(S_no_helem, sp[0]);
    }
    sp[-1] = val;
    QN_stack_sp = sp - 1;
    OP *const next = op->op_next;
    if (next && next->op_ppaddr == Quon_pp_preinc && cUNOPx(next)->op_first == op && leaf_step<1>(val))
      return next->op_next;
    if ((op->op_private & OPpDEREF) && (SvFLAGS(val) & (SVf_ROK | SVs_GMG)) != SVf_ROK)
      return S_helem_vivify(val, next);
    return next;
  }
  return S_helem_general();
}

extern "C" OP *Quon_pp_gv_deref_const_helem(void) {
  OP *const gvop = QN_op;
  OP *const key = gvop->op_next->op_next->op_next;
  HV *const hv = (HV *)S_gv_deref_target(gvop, SVt_PVHV);
  if (hv) {
    HE *const he = S_fetch_entry(hv, cSVOPx(key)->op_sv, false);
    SV *const val = he ? HeVAL(he) : &QN_sv_undef;
    if (!SvGMAGICAL(val)) return S_push_element(val, key->op_next);
  }
  return S_gv_deref_elem_general();
}

[[gnu::noinline]] static OP *S_helem_general(void) {
  SV **sp = QN_stack_sp;
  SV *const keysv = *sp--;
  SV *const agg = *sp;
  const bool lval = S_lvalue_use();
  const bool localizing = QN_op->op_private & OPpLVAL_INTRO;
  const bool defer = lval && (QN_op->op_private & OPpLVAL_DEFER);
  if (SvTYPE(agg) != SVt_PVHV) {
    *sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return NORMAL;
  }
  HV *const hv = (HV *)agg;
  bool preexisting = true;
  if (localizing && (Quon_can_exist_delete(agg) || Quon_mg_find(agg, QUON_MAGIC_env)))
    preexisting = S_key_exists(hv, keysv);
  HE *const he = S_fetch_entry(hv, keysv, lval && !defer);
  SV *const val = he ? HeVAL(he) : nullptr;
  if (lval) {
    if (!val || val == &QN_sv_undef) {
      if (!defer) Quon_die(S_no_helem, keysv);
      *sp = S_deferred_element(agg, 0, keysv);
      QN_stack_sp = sp;
      return NORMAL;
    }
    SV *result = val;
    if (localizing)
      result = S_localize_helem(hv, keysv, he, preexisting);
    else if (QN_op->op_private & OPpDEREF)
      Quon_vivify_ref(val, QN_op->op_private & OPpDEREF);
    *sp = localizing ? result : HeVAL(he);
    QN_stack_sp = sp;
    return NORMAL;
  }
  *sp = val ? S_rvalue(val) : &QN_sv_undef;
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- Slices ----

// In scalar context a slice yields its last item.
static OP *S_finish_slice(SV **mark, SV **sp) {
  if (op_value_context() != G_ARRAY) {
    SV *const last = sp > mark ? *sp : &QN_sv_undef;
    sp = mark + 1;
    *sp = last;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_aslice(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + markstack_pop();
  SV *const agg = *sp--;
  if (SvTYPE(agg) == SVt_PVAV) {
    AV *const av = (AV *)agg;
    const bool lval = S_lvalue_use();
    const bool localizing = QN_op->op_private & OPpLVAL_INTRO;
    const bool keep_existence = localizing && Quon_can_exist_delete(agg);
    if (lval && localizing) {
      SSize_t max = -1;
      for (SV **p = mark + 1; p <= sp; p++) {
        const SSize_t elem = SvIV(*p);
        if (elem > max) max = elem;
      }
      if (max > AvMAX(av)) Quon_av_extend(av, max);
    }
    const IV base = Quon_array_base();
    for (SV **p = mark + 1; p <= sp; p++) {
      SV *const indexsv = *p;
      SSize_t elem = SvIV(indexsv);
      if (elem > 0) elem -= base;
      const bool preexisting = keep_existence ? Quon_av_exists(av, elem) : true;
      SV **const svp = Quon_av_fetch(av, elem, lval);
      if (lval) {
        if (!svp || *svp == &QN_sv_undef) Quon_die(S_no_aelem, (long)elem);
        if (localizing) {
          if (preexisting)
            Quon_save_aelem_flags(av, elem, svp, SAVEf_SETMAGIC);
          else
            Quon_save_adelete(av, elem);
        }
      }
      *p = svp ? *svp : &QN_sv_undef;
    }
  }
  return S_finish_slice(mark, sp);
}

extern "C" OP *Quon_pp_hslice(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + markstack_pop();
  HV *const hv = (HV *)*sp--;
  const bool lval = S_lvalue_use();
  const bool localizing = QN_op->op_private & OPpLVAL_INTRO;
  const bool keep_existence =
      localizing && (Quon_can_exist_delete((SV *)hv) || Quon_mg_find((SV *)hv, QUON_MAGIC_env));
  for (SV **p = mark + 1; p <= sp; p++) {
    SV *const keysv = *p;
    const bool preexisting = keep_existence ? S_key_exists(hv, keysv) : true;
    HE *const he = S_fetch_entry(hv, keysv, lval);
    SV *val = he ? HeVAL(he) : nullptr;
    if (lval) {
      if (!val || val == &QN_sv_undef) Quon_die(S_no_helem, keysv);
      if (localizing) val = S_localize_helem(hv, keysv, he, preexisting);
    }
    *p = val ? val : &QN_sv_undef;
  }
  return S_finish_slice(mark, sp);
}

extern "C" OP *Quon_pp_lslice(void) {
  SV **sp = QN_stack_sp;
  SV **const lastrelem = sp;
  SV **const firstrelem = QN_stack_base + markstack_pop() + 1;
  SV **const firstlelem = QN_stack_base + markstack_pop() + 1;
  SV **const lastlelem = firstrelem - 1;
  const SSize_t max = lastrelem - lastlelem;
  const IV base = Quon_array_base();
  auto select = [&](SV *indexsv) -> SV * {
    SSize_t ix = SvIV(indexsv);
    if (ix < 0)
      ix += max;
    else
      ix -= base;
    if (ix < 0 || ix >= max) return nullptr;
    return lastlelem[ix + 1];
  };
  if (op_value_context() != G_ARRAY) {
    SV *const chosen = firstlelem <= lastlelem ? select(*lastlelem) : nullptr;
    *firstlelem = chosen ? chosen : &QN_sv_undef;
    QN_stack_sp = firstlelem;
    return NORMAL;
  }
  if (max == 0) {
    QN_stack_sp = firstlelem - 1;
    return NORMAL;
  }
  bool any_in_range = false;
  for (SV **p = firstlelem; p <= lastlelem; p++) {
    SV *const chosen = select(*p);
    if (chosen) any_in_range = true;
    *p = chosen ? chosen : &QN_sv_undef;
  }
  QN_stack_sp = any_in_range ? lastlelem : firstlelem - 1;
  return NORMAL;
}
