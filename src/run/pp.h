// Argument-stack and mark-stack access for run functions and native subs,
// and the steps every run function is built from.
//
// The run-function contract: a run function takes no arguments, finds its
// operands on the argument stack (topmost last), leaves its results in their
// place, stores the new top into QN_stack_sp and returns the op to run next.
// It may keep the top in a local `sp`, but stores it back (PUTBACK) before
// calling anything that may use, grow or switch the stack, and re-reads it
// (SPAGAIN) afterwards. A null stack slot reads as undef.
#ifndef QUON_PP_H
#define QUON_PP_H

#include "intrpvar.h"
#include "magic/mg.h"
#include "compile/opcode.h"
#include "proto.h"

#define dSP SV **sp = QN_stack_sp
#define SP sp
#define PUTBACK (QN_stack_sp = sp)
#define SPAGAIN (sp = QN_stack_sp)
#define TOPs (*sp)
#define POPs (*sp--)
#define PUSHs(s) (*++sp = (s))
#define SETs(s) (*sp = (s))
#define EXTEND(p, n) \
  ((void)(UNLIKELY(QN_stack_max - (p) < (SSize_t)(n)) && ((p) = Quon_stack_grow((p), (p), (SSize_t)(n)), 0)))
#define XPUSHs(s) (EXTEND(sp, 1), *++sp = (s))

#define PUSHMARK(p)                                           \
  do {                                                        \
    if (UNLIKELY(++QN_markstack_ptr == QN_markstack_max))     \
      Quon_markstack_grow();                                  \
    *QN_markstack_ptr = (I32)((p) - QN_stack_base);           \
  } while (0)
#define TOPMARK (*QN_markstack_ptr)
#define POPMARK (*QN_markstack_ptr--)
#define dMARK SV **mark = QN_stack_base + POPMARK
#define dORIGMARK const I32 origmark = (I32)(mark - QN_stack_base)

// The op that runs after this one.
#define NORMAL (QN_op->op_next)
#define RETURN return (PUTBACK, NORMAL)

// Bits of QN_delaymagic: set while a list assignment (or push) runs, so that
// id changes and @ISA recalculation happen once at its end.
#define DELAYMAGIC_RUID 0x1
#define DELAYMAGIC_EUID 0x2
#define DELAYMAGIC_ARRAY 0x4
#define DELAYMAGIC_RGID 0x10
#define DELAYMAGIC_EGID 0x20
#define DELAYMAGIC_ON 0x100


extern "C" {
// The run loop: runs ops from QN_op until one returns no next op.
int Quon_runops_standard(void);
}

extern "C" {
// Overloading steps: each works on QN_stack_sp (callers PUTBACK first) and
// returns true when the overload method supplied the result, which then
// already stands on the stack in place of the operands.
bool Quon_try_overload_unary(int method);
bool Quon_try_overload_binary(int method);
bool Quon_try_overload_binary_direct(int method);

// The glob a symbolic reference names, or NULL when the op's result (undef,
// or nothing in list context) has already been left in *spp.
GV *Quon_softref2xv(SV *sv, const char *what, svtype type, SV ***spp);
}

// `my $x = shift` (or `$x = shift`) on @_ as one step: the peephole pass
// runs it in the lexical's op, which the glob op goes on in (past the
// array deref and the shift between them).
extern "C" {
OP *Quon_pp_padsv_shift(void);
OP *Quon_pp_gv_padsv_shift(void);
// A statement start followed by that step: a call runs both at once.
OP *Quon_pp_nextstate_shift(void);
// A statement start followed by a fused `my (...) = @_;`: a call runs both
// at once.
OP *Quon_pp_nextstate_lexicals(void);
// `my ($a, $b, ...) = @_;` as one step, run in the left list's pushmark;
// the glob op before it pushes *_ and goes on in that step.
OP *Quon_pp_lexicals_from_args(void);
OP *Quon_pp_gv_lexicals_from_args(void);
// A plain lexical and a constant or another plain lexical as the operands
// of the op after them, run in the left lexical's op: both pushed, then
// that op's own step.
OP *Quon_pp_padsv_const_binop(void);
OP *Quon_pp_padsv_padsv_binop(void);
// `2.0 * $zr`: the same for a constant and a plain lexical, run in the
// constant's op.
OP *Quon_pp_const_padsv_binop(void);
}

// More steps the peephole pass installs in particular ops in place of their
// type's own, most of them fusing the op with the ones around it.
extern "C" {
// Ranges, slices, list assignments, sort and each in their common shapes.
OP *Quon_pp_flop_fill(void);
OP *Quon_pp_aassign_fill(void);
OP *Quon_pp_sort_copy(void);
OP *Quon_pp_flop_bounds(void);
OP *Quon_pp_flop_bounds_copied(void);
OP *Quon_pp_aslice_range(void);
// The mark of such a slice and a left bound of one op: each goes on past
// the range op and the flip op that only pass control on.
OP *Quon_pp_range_slice_mark(void);
OP *Quon_pp_range_left_const(void);
OP *Quon_pp_range_left_padsv(void);
OP *Quon_pp_aassign_slices(void);
// A block in void context that runs with a scope but no frame; the match
// pair for one holding a pattern op of its own.
OP *Quon_pp_enter_line_scope(void);
OP *Quon_pp_leave_line_scope(void);
OP *Quon_pp_enter_match_scope(void);
OP *Quon_pp_leave_match_scope(void);
// Whether a fused step does what its op's own step and then the steps of
// the ops after it do (for a run loop that shows every op).
bool Quon_step_unfuses(OP *(*step)(void));
// ++ or -- of a plain lexical before the value, run in the lexical's op.
OP *Quon_pp_padsv_preinc(void);
OP *Quon_pp_padsv_predec(void);
// A scalar assignment to a plain lexical, run in the lexical's op.
OP *Quon_pp_padsv_sassign(void);
// A list assignment to plain lexicals, run in the left list's pushmark.
OP *Quon_pp_aassign_lexicals(void);
// The same for a left list of two and of three lexicals.
OP *Quon_pp_aassign_2_lexicals(void);
OP *Quon_pp_aassign_3_lexicals(void);
OP *Quon_pp_each_pair(void);
OP *Quon_pp_aassign_pair(void);
// `$r->[0]`, `$a[300]`: the array deref, the constant index and the element
// op, run in the deref op.
OP *Quon_pp_rv2av_const_aelem(void);
// The same for a plain element op and a non-negative integer constant.
OP *Quon_pp_rv2av_plain_const_aelem(void);
// `@$r ? ... : ...`: the count of an array deref tested by the conditional
// after it, run in the deref op.
OP *Quon_pp_rv2av_branch(void);
// The same on a plain lexical, run in the lexical's op.
OP *Quon_pp_padsv_rv2av_branch(void);
// `[]`, `{}`: the empty constructor, run in its pushmark op.
OP *Quon_pp_empty_anon(void);
// `defined $x ? ...`, `defined $h{$k} or ...`: the test picks the branch,
// run in the defined op.
OP *Quon_pp_defined_branch(void);
// `$a->[1]`, `$a->{name}` on a package scalar, only read: the glob, the
// derefs, the subscript and the element op, run in the glob op.
OP *Quon_pp_gv_deref_const_aelem(void);
OP *Quon_pp_gv_deref_const_helem(void);
// An element at a constant index that is only read.
OP *Quon_pp_aelemfast_rvalue(void);
// An array or hash deref as an operand (no `local`).
OP *Quon_pp_rv2xv_operand(void);
// `f(...)`: the glob naming the sub and the call, run in the glob op; the
// _one form for a call whose one argument has no mark of its own. The
// _owned forms (and the call op's own) for a call whose arguments are all
// the caller's lexicals and constants, which @_ needs not keep alive.
OP *Quon_pp_gv_entersub(void);
OP *Quon_pp_gv_entersub_one(void);
OP *Quon_pp_gv_entersub_owned(void);
OP *Quon_pp_gv_entersub_one_owned(void);
OP *Quon_pp_entersub_owned(void);
// A call in scalar context whose value its consumer reads or copies at once
// (`$x = f()`, `if (f())`): a plain scalar result may be left in the call's
// target.
OP *Quon_pp_entersub_to_target(void);
OP *Quon_pp_entersub_owned_to_target(void);
// A list's pushmark whose call or return finds its mark itself: runs the
// next op at once.
OP *Quon_pp_unused_mark(void);
// An arithmetic op, or a plain lexical, whose value is returned at once.
OP *Quon_pp_add_return(void);
OP *Quon_pp_subtract_return(void);
OP *Quon_pp_multiply_return(void);
OP *Quon_pp_padsv_return(void);
// A return that starts its statement (its pushmark makes no mark).
OP *Quon_pp_return_at_floor(void);
// A comparison, or a plain lexical, that the conditional, `and` or `or`
// after it tests: the test and the branch as one step.
OP *Quon_pp_lt_branch(void);
OP *Quon_pp_gt_branch(void);
OP *Quon_pp_le_branch(void);
OP *Quon_pp_ge_branch(void);
OP *Quon_pp_eq_branch(void);
OP *Quon_pp_ne_branch(void);
OP *Quon_pp_padsv_branch(void);
// The padsv_const_binop and padsv_padsv_binop steps for one operator,
// settling the common cases themselves: the right operand is a constant
// (const), a constant integer (int) or a plain lexical (padsv); the
// comparisons go on to the branch after them.
OP *Quon_pp_padsv_const_add(void);
OP *Quon_pp_padsv_int_add(void);
OP *Quon_pp_padsv_const_subtract(void);
OP *Quon_pp_padsv_int_subtract(void);
OP *Quon_pp_padsv_const_multiply(void);
OP *Quon_pp_padsv_int_multiply(void);
OP *Quon_pp_padsv_padsv_add(void);
OP *Quon_pp_padsv_padsv_subtract(void);
OP *Quon_pp_padsv_padsv_multiply(void);
OP *Quon_pp_const_padsv_add(void);
OP *Quon_pp_const_padsv_subtract(void);
OP *Quon_pp_const_padsv_multiply(void);
OP *Quon_pp_padsv_const_lt_branch(void);
OP *Quon_pp_padsv_int_lt_branch(void);
OP *Quon_pp_padsv_const_gt_branch(void);
OP *Quon_pp_padsv_int_gt_branch(void);
OP *Quon_pp_padsv_const_le_branch(void);
OP *Quon_pp_padsv_int_le_branch(void);
OP *Quon_pp_padsv_const_ge_branch(void);
OP *Quon_pp_padsv_int_ge_branch(void);
OP *Quon_pp_padsv_const_eq_branch(void);
OP *Quon_pp_padsv_int_eq_branch(void);
OP *Quon_pp_padsv_const_ne_branch(void);
OP *Quon_pp_padsv_int_ne_branch(void);
OP *Quon_pp_padsv_padsv_lt_branch(void);
OP *Quon_pp_padsv_padsv_gt_branch(void);
OP *Quon_pp_padsv_padsv_le_branch(void);
OP *Quon_pp_padsv_padsv_ge_branch(void);
OP *Quon_pp_padsv_padsv_eq_branch(void);
OP *Quon_pp_padsv_padsv_ne_branch(void);
// The same steps for an operator whose left operand stands on the stack
// already, run in its right operand's op: a constant (right_const), a
// constant integer (right_int) or a plain lexical (right_padsv).
OP *Quon_pp_right_const_add(void);
OP *Quon_pp_right_int_add(void);
OP *Quon_pp_right_padsv_add(void);
OP *Quon_pp_right_const_subtract(void);
OP *Quon_pp_right_int_subtract(void);
OP *Quon_pp_right_padsv_subtract(void);
OP *Quon_pp_right_const_multiply(void);
OP *Quon_pp_right_int_multiply(void);
OP *Quon_pp_right_padsv_multiply(void);
OP *Quon_pp_right_const_divide(void);
OP *Quon_pp_right_const_modulo(void);
OP *Quon_pp_right_int_modulo(void);
OP *Quon_pp_right_padsv_modulo(void);
// `$x += 0.5`, `$n -= $k`: the right operand's step of + - or * in
// assignment form on a plain lexical, run in the lexical's op.
OP *Quon_pp_lexical_const_add_assign(void);
OP *Quon_pp_lexical_int_add_assign(void);
OP *Quon_pp_lexical_padsv_add_assign(void);
OP *Quon_pp_lexical_const_subtract_assign(void);
OP *Quon_pp_lexical_int_subtract_assign(void);
OP *Quon_pp_lexical_padsv_subtract_assign(void);
OP *Quon_pp_lexical_const_multiply_assign(void);
OP *Quon_pp_lexical_int_multiply_assign(void);
OP *Quon_pp_lexical_padsv_multiply_assign(void);
OP *Quon_pp_right_padsv_divide(void);
OP *Quon_pp_right_const_lt_branch(void);
OP *Quon_pp_right_int_lt_branch(void);
OP *Quon_pp_right_padsv_lt_branch(void);
OP *Quon_pp_right_const_gt_branch(void);
OP *Quon_pp_right_int_gt_branch(void);
OP *Quon_pp_right_padsv_gt_branch(void);
OP *Quon_pp_right_const_le_branch(void);
OP *Quon_pp_right_int_le_branch(void);
OP *Quon_pp_right_padsv_le_branch(void);
OP *Quon_pp_right_const_ge_branch(void);
OP *Quon_pp_right_int_ge_branch(void);
OP *Quon_pp_right_padsv_ge_branch(void);
OP *Quon_pp_right_const_eq_branch(void);
OP *Quon_pp_right_int_eq_branch(void);
OP *Quon_pp_right_padsv_eq_branch(void);
OP *Quon_pp_right_const_ne_branch(void);
OP *Quon_pp_right_int_ne_branch(void);
OP *Quon_pp_right_padsv_ne_branch(void);
// Numeric loops: / of a plain lexical by a constant or a plain lexical,
// run in the left lexical's op as the steps above.
OP *Quon_pp_padsv_const_divide(void);
OP *Quon_pp_padsv_padsv_divide(void);
// A lexical holding an array reference, dereferenced for an element at a
// constant index: the lexical and the rv2av_const_aelem step after it.
OP *Quon_pp_padsv_const_aelem(void);
// The same with a plain lexical or package scalar as the index: the
// lexical, the deref, the index and the element op.
OP *Quon_pp_padsv_var_aelem(void);
// The same on a package array's glob: the glob and the step after it.
OP *Quon_pp_gv_const_aelem(void);
}

// pack appends the items between beglist and endlist to cat; unpack pushes
// the values it takes from the string and returns their count.
extern "C" {
void Quon_packlist(SV *cat, const char *pat, const char *patend, SV **beglist, SV **endlist);
SSize_t Quon_unpackstring(const char *pat, const char *patend, const char *s, const char *strend, U32 flags);
}

// Whether the range left .. right of two constants gives at least limit
// values: the compiler leaves a long one to be made when it runs.
extern "C" bool Quon_range_is_long(SV *left, SV *right, IV limit);

// Autovivification, built with element access.
extern "C" {
void Quon_vivify_ref(SV *sv, U32 to_what);
}

// ---- Run-function steps ----

// Only a reference can carry overloading: the binary operators' probe for
// it tests that inline and calls out only for a reference operand.
static inline bool operands_may_overload(void) {
  SV *const *sp = QN_stack_sp;
  return (sp[-1] && SvROK(sp[-1])) || (sp[0] && SvROK(sp[0]));
}
static inline bool try_overload_binary(int method) {
  return operands_may_overload() && Quon_try_overload_binary(method);
}
static inline bool try_overload_binary_direct(int method) {
  return operands_may_overload() && Quon_try_overload_binary_direct(method);
}

// Room for n more items above sp; the stack may move, so continue from the
// pointer returned.
static inline SV **stack_extend(SV **sp, SSize_t n) {
  if (UNLIKELY(QN_stack_max - sp < n)) sp = Quon_stack_grow(sp, sp, n);
  return sp;
}

// Whether a numeric range bound lies outside the
// signed integer range. The largest signed integer is not a double: 2**63,
// the first double above it, is already outside; so is a NaN.
static inline bool range_bound_outside_iv(SV *sv) {
  if (!SvOK(sv)) return false;
  if (SvIOKp(sv)) return SvIsUV(sv) && SvUVX(sv) > (UV)IV_MAX;
  const NV nv = SvNV(sv);
  return !(nv >= (NV)IV_MIN && nv < 9223372036854775808.0);
}

static inline void markstack_push(SV **sp) { PUSHMARK(sp); }
static inline I32 markstack_pop(void) { return POPMARK; }

// The value the op owns in the current pad.
static inline SV *op_target(void) { return QN_curpad[QN_op->op_targ]; }

// With OPf_STACKED the value below the operand at *operand, else the target.
static inline SV *op_stacked_target(SV **operand) {
  return (QN_op->op_flags & OPf_STACKED) ? operand[-1] : op_target();
}

// Void, scalar or list; void stays void.
static inline U8 op_context(void) {
  const U8 want = QN_op->op_flags & OPf_WANT;
  return want ? want : Quon_block_gimme();
}

// Scalar or list; void counts as scalar.
static inline U8 op_value_context(void) {
  const U8 want = QN_op->op_flags & OPf_WANT;
  if (want == OPf_WANT_LIST) return G_ARRAY;
  if (want) return G_SCALAR;
  return Quon_dowantarray();
}

// Plain scalars whose body already has the slot a setter writes, with
// nothing that the full setter would first have to undo (read-only, a
// reference, a shared buffer, an offset buffer) and no taint to record.
static inline bool target_takes_plain(const SV *sv, U32 types) {
  const U32 f = SvFLAGS(sv);
  const U32 type = f & SVTYPEMASK;  // a freed value's is out of range
  return !(f & (SVf_THINKFIRST | SVf_OOK)) && type < SVt_LAST && ((types >> type) & 1) &&
         !(QN_tainting && QN_tainted);
}

// The types whose body holds an integer slot, and a number slot.
static constexpr U32 IV_SLOT_TYPES = 1u << SVt_IV | 1u << SVt_PVIV | 1u << SVt_PVNV | 1u << SVt_PVMG;
static constexpr U32 NV_SLOT_TYPES = 1u << SVt_NV | 1u << SVt_PVNV | 1u << SVt_PVMG;

// The setters' work once target_takes_plain holds.
static inline void plain_store_iv(SV *sv, IV i) {
  SvFLAGS(sv) = (SvFLAGS(sv) & SVf_OK_CLEAR_MASK) | SVf_IOK | SVp_IOK;
  SvIV_set(sv, i);
}
static inline void plain_store_nv(SV *sv, NV n) {
  SvFLAGS(sv) = (SvFLAGS(sv) & SVf_OK_CLEAR_MASK) | SVf_NOK | SVp_NOK;
  SvNV_set(sv, n);
}

// Quon_sv_setiv and Quon_sv_setnv with their common case inline.
static inline void target_setiv(SV *sv, IV i) {
  if (LIKELY(target_takes_plain(sv, IV_SLOT_TYPES)))
    plain_store_iv(sv, i);
  else
    Quon_sv_setiv(sv, i);
}
static inline void target_setnv(SV *sv, NV n) {
  if (LIKELY(target_takes_plain(sv, NV_SLOT_TYPES)))
    plain_store_nv(sv, n);
  else
    Quon_sv_setnv(sv, n);
}

// Both operands are defined signed integers that need no conversion first
// (no reference, get-magic or unsigned form).
static inline bool plain_integers(const SV *left, const SV *right) {
  if (!left || !right) return false;
  const U32 lf = SvFLAGS(left), rf = SvFLAGS(right);
  return (lf & rf & SVf_IOK) && !((lf | rf) & (SVf_ROK | SVs_GMG | SVf_IVisUV));
}

// The target becomes the result in *slot, after its set-magic.
static inline void set_target(SV **slot, SV *targ) {
  SvSETMAGIC(targ);
  *slot = targ;
}

// Where a conditional, `and` or `or` goes when its test came out as
// holds. A false `and` and a true `or` leave the tested value on the
// stack, where the caller made room for it.
static inline OP *logop_branch(const LOGOP *branch, bool holds, SV *value) {
  switch (branch->op_type) {
    case OP_COND_EXPR:
      return holds ? branch->op_other : branch->op_next;
    case OP_AND:
      if (holds) return branch->op_other;
      break;
    default:  // OP_OR
      if (!holds) return branch->op_other;
      break;
  }
  *++QN_stack_sp = value;
  return branch->op_next;
}

// Truth: the string, then the integer, then the number slot decide inline;
// only values with none of them valid take the slow path.
static inline bool value_is_true(SV *sv) {
  if (!sv) return false;
  const U32 flags = SvFLAGS(sv);
  if (flags & SVf_POK) {
    if (!SvANY(sv)) return false;
    const STRLEN len = SvCUR(sv);
    return len > 1 || (len == 1 && *SvPVX(sv) != '0');
  }
  if (flags & SVf_IOK) return SvIVX(sv) != 0;
  if (flags & SVf_NOK) return SvNVX(sv) != 0.0;
  // Undef (not a glob), and a reference whose referent overloads nothing,
  // with no get-magic: known from the flags.
  if (!(flags & (SVf_OK | SVs_GMG)) && (flags & SVTYPEMASK) <= SVt_PVMG) return false;
  if ((flags & (SVf_ROK | SVs_GMG)) == SVf_ROK && SvRV(sv) &&
      (SvFLAGS(SvRV(sv)) & (SVs_OBJECT | SVf_AMAGIC)) != (SVs_OBJECT | SVf_AMAGIC))
    return true;
  return Quon_sv_2bool(sv);
}

// A bound value reads the bits of the value it is bound to.
static inline bool value_is_defined(SV *sv) {
  if (SvTYPE(sv) == SVt_BIND && SvRV(sv)) sv = SvRV(sv);
  return SvOK(sv) != 0;
}

static inline bool is_real_glob(const SV *sv) { return isGV_with_GP(sv); }

#endif
