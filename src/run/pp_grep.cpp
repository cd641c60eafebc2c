// Run functions of grep and map (small op loops that alias $_ to each item)
// and of the range operator: a list in list context, a flip-flop in scalar
// context.
#include <climits>

#include "quon.h"
#include "run/internal.h"

// The slot that holds $_ for this op: a lexical or the global.
static inline SV **S_defsv_slot(void) {
  return (QN_op->op_private & OPpGREP_LEX) ? &QN_curpad[QN_op->op_targ] : &GvSVn(QN_defgv);
}

static inline U8 S_gimme(void) {
  const U8 want = QN_op->op_flags & OPf_WANT;
  return want ? want : Quon_block_gimme();
}

// Opens the per-item scope and aliases $_ to the item.
static void S_alias_item(SV **slot, SV *item) {
  ENTER;
  SAVEVPTR(QN_curpm);
  SvTEMP_off(item);
  *slot = item;
}

// Between two items: leaving the per-item scope and opening the next one.
// When the block saved nothing of its own, the scope holds only the saved
// match, and leaving it and saving the match again would leave the same
// entry in the same place: putting the match back is all it takes.
static inline void S_next_item(SV **slot, SV *item) {
  const I32 base = QN_scopestack[QN_scopestack_ix - 1];
  const ANY *const entry = QN_savestack + base;
  if (LIKELY(QN_savestack_ix == base + 3 && entry[2].any_i32 == SAVEt_VPTR && entry[1].any_ptr == &QN_curpm)) {
    QN_curpm = (PMOP *)entry[0].any_ptr;
    SvTEMP_off(item);
    *slot = item;
    return;
  }
  LEAVE;
  S_alias_item(slot, item);
}

extern "C" OP *Quon_pp_grepstart(void) {
  SV **sp = QN_stack_sp;
  SV **const base = QN_stack_base + TOPMARK;
  if (sp == base) {
    (void)markstack_pop();
    if (S_gimme() == G_SCALAR) {
      sp = stack_extend(sp, 1);
      *++sp = Quon_sv_2mortal(Quon_newSViv(0));
    }
    QN_stack_sp = sp;
    return QN_op->op_next->op_next;
  }
  // The block may empty the array the items came from (the items stay
  // until the statement ends: a grep's result is the items themselves).
  keep_values_alive(base + 1, sp - base);
  QN_stack_sp = base + 1;
  PUSHMARK(QN_stack_sp);  // destination index
  PUSHMARK(QN_stack_sp);  // source index
  ENTER;
  SAVETMPS;
  SV **const slot = S_defsv_slot();
  SAVESPTR(*slot);
  S_alias_item(slot, *QN_stack_sp);
  QN_stack_sp = sp;
  if (QN_op->op_type == OP_MAPSTART) PUSHMARK(sp);
  return cLOGOPx(QN_op->op_next)->op_other;
}

// The end of a grep or map: the kept items or their count.
static OP *S_finish(SV **sp, SSize_t items, SV **base, bool lexical_target) {
  const U8 gimme = S_gimme();
  if (gimme == G_SCALAR) {
    SV *targ;
    if (lexical_target) {
      targ = Quon_sv_2mortal(Quon_newSViv(items));
    } else {
      targ = op_target();
      Quon_sv_setiv(targ, items);
      SvSETMAGIC(targ);
    }
    sp = base + 1;
    *sp = targ;
  } else if (gimme == G_ARRAY) {
    sp = base + items;
  } else {
    sp = base;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_grepwhile(void) {
  SV **sp = QN_stack_sp;
  SV *const result = *sp--;
  QN_stack_sp = sp;
  if (value_is_true(result)) {
    SV **const src = QN_stack_base + QN_markstack_ptr[0];
    QN_stack_base[QN_markstack_ptr[-1]++] = *src;
  }
  ++*QN_markstack_ptr;
  if (QN_stack_base + *QN_markstack_ptr > sp) {
    LEAVE;
    LEAVE;
    (void)markstack_pop();
    const I32 dst = markstack_pop();
    SV **const base = QN_stack_base + markstack_pop();
    const SSize_t items = (QN_stack_base + dst - 1) - base;
    return S_finish(sp, items, base, QN_op->op_private & OPpGREP_LEX);
  }
  S_next_item(S_defsv_slot(), QN_stack_base[*QN_markstack_ptr]);
  return cLOGOPx(QN_op)->op_other;
}

extern "C" OP *Quon_pp_mapwhile(void) {
  SV **sp = QN_stack_sp;
  const U8 gimme = S_gimme();
  const I32 topmark = QN_markstack_ptr[0];
  SSize_t items = sp - (QN_stack_base + topmark);
  ++QN_markstack_ptr[-1];  // the source index
  if (items && gimme != G_VOID) {
    SSize_t gap = QN_markstack_ptr[-1] - QN_markstack_ptr[-2];
    if (items > gap) {
      // Make room: move the rest of the list up, by at least its length.
      const SSize_t remainder = sp - (QN_stack_base + QN_markstack_ptr[-1]) + 1;
      SSize_t shift = items - gap;
      if (shift < remainder) shift = remainder;
      const I32 src_off = QN_markstack_ptr[-1];
      sp = stack_extend(sp, shift);
      SV **const src = QN_stack_base + src_off;
      Move(src, src + shift, (sp - src) + 1, SV *);
      QN_markstack_ptr[-1] += (I32)shift;
      QN_markstack_ptr[0] += (I32)shift;
      sp += shift;
    }
    SV **dst = QN_stack_base + (QN_markstack_ptr[-2] += (I32)items) - 1;
    if (gimme == G_ARRAY) {
      Quon_tmps_grow(items);
      SV **value = sp;
      while (items-- > 0) {
        SV *const v = *value--;
        *dst-- = SvTEMP(v) ? v : Quon_sv_mortalcopy(v);
      }
    } else {
      while (items-- > 0) *dst-- = &QN_sv_undef;
    }
  }
  sp = QN_stack_base + QN_markstack_ptr[0];  // drop the values, back to the top mark
  QN_stack_sp = sp;
  if (QN_markstack_ptr[-1] > QN_markstack_ptr[0]) {
    LEAVE;
    (void)markstack_pop();  // top mark
    LEAVE;
    (void)markstack_pop();  // source
    const I32 dst = markstack_pop();
    SV **const base = QN_stack_base + markstack_pop();
    const SSize_t count = (QN_stack_base + dst - 1) - base;
    return S_finish(sp, count, base, QN_op->op_private & OPpGREP_LEX);
  }
  S_next_item(S_defsv_slot(), QN_stack_base[QN_markstack_ptr[-1]]);
  return cLOGOPx(QN_op)->op_other;
}

// ---- Ranges and flip-flops ----

static inline bool S_list_context(void) {
  const U8 want = QN_op->op_flags & OPf_WANT;
  return (want ? want : Quon_dowantarray()) == G_ARRAY;
}

extern "C" OP *Quon_pp_range(void) {
  if (S_list_context()) return NORMAL;
  if (value_is_true(op_target())) return cLOGOPx(QN_op)->op_other;
  return NORMAL;
}

// The flip-flop's test of an operand: a constant is compared with the
// current input line number, anything else is tested for truth.
static bool S_flipflop_test(SV *sv) {
  if (!(QN_op->op_private & OPpFLIP_LINENUM)) return value_is_true(sv);
  IV line;
  if (QN_last_in_gv && SvTYPE(QN_last_in_gv) == SVt_PVGV && GvIO(QN_last_in_gv)) {
    line = IoLINES(GvIOp(QN_last_in_gv));
  } else {
    GV *const gv = Quon_gv_fetchpvn_flags(".", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
    if (!gv || !GvSV(gv)) return false;
    line = SvIV(GvSV(gv));
  }
  return Quon_sv_2iv_flags(sv, SV_GMAGIC) == line;
}

// The range op below flip (and below flop's flip) holds the state.
static inline OP *S_range_below(OP *o) { return cUNOPx(o)->op_first; }

extern "C" OP *Quon_pp_flip(void) {
  OP *const range = S_range_below(QN_op);
  if (S_list_context()) return cLOGOPx(range)->op_other;
  SV **sp = QN_stack_sp;
  SV *const targ = op_target();
  if (S_flipflop_test(*sp)) {
    Quon_sv_setiv(QN_curpad[range->op_targ], 1);
    if (QN_op->op_flags & OPf_SPECIAL) {
      Quon_sv_setiv(targ, 1);
      *sp = targ;
      QN_stack_sp = sp;
      return NORMAL;
    }
    Quon_sv_setiv(targ, 0);
    QN_stack_sp = sp - 1;
    return cLOGOPx(range)->op_other;
  }
  Quon_sv_setpvn(targ, "", 0);
  *sp = targ;
  QN_stack_sp = sp;
  return NORMAL;
}

// Whether a value counts as defined here: any public or private value flag.
static inline bool S_defined(SV *sv) {
  if (SvTYPE(sv) == SVt_BIND && SvRV(sv)) sv = SvRV(sv);
  return SvOK(sv) != 0;
}

static bool S_numeric_range(SV *left, SV *right) {
  const bool ldef = S_defined(left), rdef = S_defined(right);
  if ((SvFLAGS(left) & (SVp_IOK | SVp_NOK)) || (ldef && !SvPOKp(left))) return true;
  if ((SvFLAGS(right) & (SVp_IOK | SVp_NOK)) || (rdef && !SvPOKp(right))) return true;
  const bool right_ok = !rdef || Quon_looks_like_number(right);
  if (!ldef && rdef && right_ok) return true;
  if (SvPOKp(left) && Quon_looks_like_number(left) && SvPVX(left)[0] != '0' && right_ok) return true;
  return false;
}

// The number of values of the numeric range i .. max (max >= i), refused
// before anything is built when a list of them could not be held.
static SSize_t S_range_count(IV i, IV max) {
  const UV count = (UV)max - (UV)i + 1;
  if (count == 0 || count > (UV)(SSIZE_MAX / (SSize_t)sizeof(SV *)) / 2)
    Quon_die("Range iterator outside integer range");
  return (SSize_t)count;
}

static SV **S_push_numbers(SV **sp, IV i, IV max) {
  const SSize_t count = S_range_count(i, max);
  Quon_tmps_grow(count);
  sp = stack_extend(sp, count);
  for (IV v = i;; v++) {
    *++sp = Quon_sv_2mortal(Quon_newSViv(v));
    if (v == max) break;
  }
  return sp;
}

// The bounds of a numeric range after get magic and the range checks;
// false for a string range.
static bool S_numeric_bounds(SV *left, SV *right, IV *i, IV *max) {
  SvGETMAGIC(left);
  SvGETMAGIC(right);
  if (!S_numeric_range(left, right)) return false;
  if (range_bound_outside_iv(left) || range_bound_outside_iv(right))
    Quon_die("Range iterator outside integer range");
  *i = SvIV(left);
  *max = SvIV(right);
  return true;
}

static SV **S_push_strings(SV **sp, SV *left, SV *right) {
  SV *const final = Quon_sv_mortalcopy(right);
  STRLEN flen;
  const char *const fpv = SvPV_const(final, flen);
  SV *sv = Quon_sv_mortalcopy(left);
  STRLEN len;
  (void)Quon_sv_pvn_force_flags(sv, &len, SV_GMAGIC);
  while (!(SvFLAGS(sv) & (SVp_IOK | SVp_NOK)) && SvCUR(sv) <= flen) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
    if (SvCUR(sv) == flen && memcmp(SvPVX(sv), fpv, flen) == 0) break;
    // A plain copy: the value just pushed is a temporary whose buffer a
    // copy would otherwise take over.
    SV *const next = Quon_sv_newmortal();
    Quon_sv_setsv_flags(next, sv, SV_NOSTEAL);
    sv = next;
    Quon_sv_inc(sv);
  }
  return sp;
}

static SV **S_push_range(SV **sp, SV *left, SV *right) {
  IV i, max;
  if (S_numeric_bounds(left, right, &i, &max)) return max >= i ? S_push_numbers(sp, i, max) : sp;
  return S_push_strings(sp, left, right);
}

// Whether the range left .. right of two constants gives at least limit
// values, by the rules the range itself follows, so that the compiler can
// leave a long one to be made when it runs instead of holding (or, for
// "1" .. "1e9", failing to build) its whole list. Bounds that would make
// the range die are not long: folding reports them as before.
extern "C" bool Quon_range_is_long(SV *left, SV *right, IV limit) {
  if (SvMAGICAL(left) || SvMAGICAL(right)) return false;
  if (S_numeric_range(left, right)) {
    SV *const bounds[] = {left, right};
    for (SV *bound : bounds)
      if (SvOK(bound) && !SvROK(bound) && !(SvFLAGS(bound) & (SVp_IOK | SVp_NOK)) && !Quon_looks_like_number(bound))
        return false;
    if (range_bound_outside_iv(left) || range_bound_outside_iv(right)) return false;
    const IV i = SvIV(left), max = SvIV(right);
    return max > i && (UV)max - (UV)i >= (UV)limit;
  }
  STRLEN flen;
  const char *const fpv = SvPV_const(right, flen);
  SV *const sv = Quon_sv_mortalcopy(left);
  STRLEN len;
  (void)Quon_sv_pvn_force_flags(sv, &len, 0);
  for (IV count = 0; !(SvFLAGS(sv) & (SVp_IOK | SVp_NOK)) && SvCUR(sv) <= flen; count++) {
    if (count >= limit) return true;
    if (SvCUR(sv) == flen && memcmp(SvPVX(sv), fpv, flen) == 0) break;
    Quon_sv_inc(sv);
  }
  return false;
}

extern "C" OP *Quon_pp_flop(void) {
  SV **sp = QN_stack_sp;
  if (S_list_context()) {
    SV *const right = *sp--;
    SV *const left = *sp--;
    QN_stack_sp = S_push_range(sp, left, right);
    return NORMAL;
  }
  SV *const targ = QN_curpad[cUNOPx(QN_op)->op_first->op_targ];
  Quon_sv_inc(targ);
  if (S_flipflop_test(*sp)) {
    Quon_sv_setiv(QN_curpad[S_range_below(cUNOPx(QN_op)->op_first)->op_targ], 0);
    Quon_sv_catpvn_flags(targ, "E0", 2, 0);
  }
  *sp = targ;
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- A range filling an array ----
//
// "@a = (X .. Y)", the range the whole right side and one array the whole
// left, runs with the two run functions below, which the peephole pass
// installs: a numeric range hands the assignment its bounds behind
// S_bounds_marker instead of its list, and the assignment makes the
// numbers the elements themselves, so that no list of them is built on
// the argument and temporaries stacks. Anything else (a string range, a
// tied or magical array, a result that is wanted) gets the list and the
// plain assignment.

static SV S_bounds_marker = {nullptr, SvREFCNT_IMMORTAL, SVf_READONLY, {nullptr}};

// Pushes the marker and the bounds of a numeric range (nothing for an
// empty one), or the list of a string range. The bounds are new values,
// or with in_pad the two values the range has for a flip-flop, which a
// range in list context never uses.
// A bound that is a signed integer and nothing that could change it.
static inline bool S_plain_int_bound(const SV *sv) {
  return (SvFLAGS(sv) & (SVf_IOK | SVf_IVisUV | SVs_GMG)) == SVf_IOK;
}

static inline OP *S_flop_bounds(bool in_pad) {
  SV **sp = QN_stack_sp;
  SV *const right = *sp--;
  SV *const left = *sp--;
  IV i, max;
  if (S_plain_int_bound(left) && S_plain_int_bound(right)) {
    i = SvIVX(left);
    max = SvIVX(right);
    if (in_pad && max >= i && QN_op->op_ppaddr == Quon_pp_flop_bounds) {
      // Nothing runs before the slice reads its bounds but the lookup of an
      // array (the peephole pass chose this run function for that), which
      // cannot change an integer: hand over the operands.
      (void)S_range_count(i, max);
      sp = stack_extend(sp, 3);
      *++sp = &S_bounds_marker;
      *++sp = left;
      *++sp = right;
      QN_stack_sp = sp;
      return NORMAL;
    }
  } else if (!S_numeric_bounds(left, right, &i, &max)) {
    QN_stack_sp = S_push_strings(sp, left, right);
    return NORMAL;
  }
  if (max >= i) {
    (void)S_range_count(i, max);
    SV *lo, *hi;
    if (in_pad) {
      OP *const flip = cUNOPx(QN_op)->op_first;
      lo = QN_curpad[flip->op_targ];
      hi = QN_curpad[S_range_below(flip)->op_targ];
      target_setiv(lo, i);
      target_setiv(hi, max);
    } else {
      lo = Quon_sv_2mortal(Quon_newSViv(i));
      hi = Quon_sv_2mortal(Quon_newSViv(max));
    }
    sp = stack_extend(sp, 3);
    *++sp = &S_bounds_marker;
    *++sp = lo;
    *++sp = hi;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_flop_fill(void) { return S_flop_bounds(false); }

// Puts the numbers in place of the marker and the bounds, below the left
// side's items, for the plain assignment.
static void S_expand_bounds(IV i, IV max) {
  const SSize_t count = (SSize_t)((UV)max - (UV)i + 1);
  const I32 first = QN_markstack_ptr[-1] + 1;
  const SSize_t left_items = QN_stack_sp - (QN_stack_base + QN_markstack_ptr[0]);
  (void)stack_extend(QN_stack_sp, count);
  Quon_tmps_grow(count);
  SV **const base = QN_stack_base + first;
  Move(base + 3, base + count, left_items, SV *);
  for (SSize_t k = 0; k < count; ++k) base[k] = Quon_sv_2mortal(Quon_newSViv((IV)((UV)i + (UV)k)));
  QN_markstack_ptr[0] = (I32)(first + count - 1);
  QN_stack_sp = base + count - 1 + left_items;
}

// What the plain assignment does for an array without magic, with
// values made for the purpose in place of the list's temporaries.
static void S_fill_array(AV *av, IV i, IV max) {
  const SSize_t count = (SSize_t)((UV)max - (UV)i + 1);
  QN_delaymagic = DELAYMAGIC_ON;
  Quon_av_clear(av);
  Quon_av_extend(av, count - 1);
  for (SSize_t k = 0; k < count; ++k) Quon_av_store(av, k, Quon_newSViv((IV)((UV)i + (UV)k)));
  QN_tainted = false;
  QN_delaymagic = 0;
}

extern "C" OP *Quon_pp_aassign_fill(void) {
  SV **const lastrelem = QN_stack_base + QN_markstack_ptr[0];
  SV **const firstrelem = QN_stack_base + QN_markstack_ptr[-1] + 1;
  if (lastrelem - firstrelem != 2 || *firstrelem != &S_bounds_marker) return Quon_pp_aassign();
  const IV i = SvIVX(firstrelem[1]), max = SvIVX(firstrelem[2]);
  SV *const only = QN_stack_sp == lastrelem + 1 ? *QN_stack_sp : nullptr;
  if (!only || SvTYPE(only) != SVt_PVAV || SvMAGICAL(only) || op_context() != G_VOID) {
    S_expand_bounds(i, max);
    return Quon_pp_aassign();
  }
  QN_markstack_ptr -= 2;
  QN_stack_sp = firstrelem - 1;
  S_fill_array((AV *)only, i, max);
  return NORMAL;
}

// ---- A slice by a range ----
//
// "@a[X .. Y]", the range the slice's whole index list, runs with the
// two run functions below, which the peephole pass installs: a numeric
// range hands the slice its bounds behind S_bounds_marker, and the slice
// walks the indices without a temporary number for each. A string range, a
// tied or magical array and a localizing slice get the list of numbers
// and the plain slice.

// The range of such a slice: its bounds in its flip-flop's values, copied
// there when code may run before the slice reads them (`@$r[0 .. $k]`).
extern "C" [[gnu::noinline]] OP *Quon_pp_flop_bounds_copied(void) { return S_flop_bounds(true); }

// The range of a slice of an array that only is looked up before the slice
// (the peephole pass chose this run function for that). Its common case,
// two plain integers and room on the stack, costs no call: the bounds are
// handed over as they are.
extern "C" OP *Quon_pp_flop_bounds(void) {
  SV **const sp = QN_stack_sp;
  SV *const left = sp[-1];
  SV *const right = sp[0];
  if (S_plain_int_bound(left) && S_plain_int_bound(right) && QN_stack_max - sp >= 1) {
    const IV i = SvIVX(left), max = SvIVX(right);
    const UV span = (UV)max - (UV)i;  // a count S_range_count takes
    if (max >= i && span < (UV)(SSIZE_MAX / (SSize_t)sizeof(SV *)) / 2) {
      sp[-1] = &S_bounds_marker;
      sp[0] = left;
      sp[1] = right;
      QN_stack_sp = sp + 1;
      return NORMAL;
    }
  }
  return Quon_pp_flop_bounds_copied();
}

// In list context the range op only goes on to the left bound, and the
// flip op after that bound to the right one: the slice's mark and a left
// bound of one op go there at once.
extern "C" OP *Quon_pp_range_slice_mark(void) {
  markstack_push(QN_stack_sp);
  return QN_op->op_next->op_next;
}

static inline OP *S_right_bound(const OP *left) { return cLOGOPx(cUNOPx(left->op_next)->op_first)->op_other; }

extern "C" OP *Quon_pp_range_left_const(void) {
  const OP *const left = QN_op;
  (void)Quon_pp_const();
  return S_right_bound(left);
}

extern "C" OP *Quon_pp_range_left_padsv(void) {
  const OP *const left = QN_op;
  (void)Quon_pp_padsv();
  return S_right_bound(left);
}

// Puts the numbers in place of the marker and the bounds, below the
// array, for the plain slice.
static void S_expand_slice_bounds(SV **mark, IV i, IV max) {
  SV *const agg = QN_stack_sp[0];
  const SSize_t count = S_range_count(i, max);
  const SSize_t at = mark - QN_stack_base;
  (void)stack_extend(QN_stack_sp, count);
  Quon_tmps_grow(count);
  SV **sp = QN_stack_base + at;
  for (IV v = i;; v++) {
    *++sp = Quon_sv_2mortal(Quon_newSViv(v));
    if (v == max) break;
  }
  *++sp = agg;
  QN_stack_sp = sp;
}

[[gnu::noinline]] static OP *S_aslice_range_general(void) {
  SV **const mark = QN_stack_base + QN_markstack_ptr[0];
  SV **sp = QN_stack_sp;
  if (sp - mark != 4 || mark[1] != &S_bounds_marker) return Quon_pp_aslice();
  const IV i = SvIVX(mark[2]), max = SvIVX(mark[3]);
  SV *const agg = *sp;
  if (SvTYPE(agg) != SVt_PVAV || SvMAGICAL(agg) || (QN_op->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB))) {
    S_expand_slice_bounds(mark, i, max);
    return Quon_pp_aslice();
  }
  AV *const av = (AV *)agg;
  const bool lval = QN_op->op_flags & OPf_MOD;
  const SSize_t count = S_range_count(i, max);
  const SSize_t at = markstack_pop();
  (void)stack_extend(sp, count);
  sp = QN_stack_base + at;
  const IV base = Quon_array_base();
  IV v = i;
  if (base == 0 && i >= 0 && max <= AvFILLp(av) && !AvREIFY(av)) {
    // Every index inside the array: its elements straight from the slots
    // until one is missing, the rest as below.
    SV *const *const slots = AvARRAY(av);
    SV **out = sp;
    bool all = false;
    for (;; v++) {
      SV *const sv = slots[v];
      if (!sv || sv == &QN_sv_undef) break;
      *++out = sv;
      if (v == max) {
        all = true;
        break;
      }
    }
    sp = out;
    if (all) goto done;
  }
  for (;; v++) {
    SSize_t elem = v;
    if (elem > 0) elem -= base;
    SV *sv;
    // An element that exists is what the fetch would give, lvalue or not.
    if (elem >= 0 && elem <= AvFILLp(av) && !AvREIFY(av) && (sv = AvARRAY(av)[elem]) && sv != &QN_sv_undef) {
      *++sp = sv;
    } else {
      SV **const svp = Quon_av_fetch(av, elem, lval);
      if (lval && (!svp || *svp == &QN_sv_undef))
        Quon_die("Modification of non-creatable array value attempted, subscript %ld", (long)elem);
      *++sp = svp ? *svp : &QN_sv_undef;
    }
    if (v == max) break;
  }
done:
  if (op_value_context() != G_ARRAY) {
    SV *const last = *sp;
    sp = QN_stack_base + at + 1;
    *sp = last;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

// The common case in a function that keeps few values: a plain array, a
// list wanted, no `$[`, every index inside the array and every element
// there. The elements go over the marker, the bounds and the array, which
// are put back when an element is missing, for the general step.
extern "C" OP *Quon_pp_aslice_range(void) {
  SV **const mark = QN_stack_base + QN_markstack_ptr[0];
  SV **const sp = QN_stack_sp;
  const OP *const op = QN_op;
  if (sp - mark == 4 && mark[1] == &S_bounds_marker && (op->op_flags & OPf_WANT) == OPf_WANT_LIST &&
      !(op->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB)) && QN_curcop && !(QN_curcop->cop_hints & HINTBIT_ARYBASE)) {
    SV *const left = mark[2], *const right = mark[3], *const agg = *sp;
    const IV i = SvIVX(left), max = SvIVX(right);
    if ((SvFLAGS(agg) & (SVTYPEMASK | SVs_GMG | SVs_SMG | SVs_RMG | SVpav_REIFY)) == SVt_PVAV && i >= 0 && i <= max &&
        max <= AvFILLp((AV *)agg) && max - i < QN_stack_max - mark) {
      SV *const *const slots = AvARRAY((AV *)agg) + i;
      const SSize_t n = max - i + 1;
      for (SSize_t k = 0; k < n; k++) {
        SV *const sv = slots[k];
        if (UNLIKELY(!sv || sv == &QN_sv_undef)) {
          mark[1] = &S_bounds_marker;
          mark[2] = left;
          mark[3] = right;
          mark[4] = agg;
          return S_aslice_range_general();
        }
        mark[k + 1] = sv;
      }
      QN_markstack_ptr--;
      QN_stack_sp = mark + n;
      return op->op_next;
    }
  }
  return S_aslice_range_general();
}

// ---- A list assignment to a slice that shares values with its right side ----
//
// "@a[...] = LIST" where LIST may hold elements of @a (the assignment is
// marked common) runs with the run function below, which the peephole
// pass installs. The plain assignment copies every right item before it
// assigns the first; here only a right item that an earlier assignment
// of the statement overwrites is copied, as in "@a[0 .. 3] = reverse
// @a[0 .. 3]" the second half, in "@a[0 .. 2] = @a[1 .. 3]" none. That
// reads the same values only when nothing but the elements assigned can
// change meanwhile: every left item is a plain scalar that holds no
// reference (so that no destructor runs when it is overwritten), no
// right item has magic (so each is read at one time as before), and the
// result is not wanted. Anything else runs the plain assignment.

static inline bool S_plain_target(const SV *sv) {
  return SvTYPE(sv) < SVt_PVMG && SvTYPE(sv) != SVt_BIND &&
         !(SvFLAGS(sv) & (SVf_ROK | SVf_READONLY | SVs_TEMP | SVs_PADTMP));
}

extern "C" OP *Quon_pp_aassign_slices(void) {
  static const SSize_t limit = 64;
  SV **const lastlelem = QN_stack_sp;
  SV **const lastrelem = QN_stack_base + QN_markstack_ptr[0];
  SV **const firstrelem = QN_stack_base + QN_markstack_ptr[-1] + 1;
  SV **const firstlelem = lastrelem + 1;
  const SSize_t nl = lastlelem - firstlelem + 1, nr = lastrelem - firstrelem + 1;
  if (nl > limit || nr > limit || op_context() != G_VOID) return Quon_pp_aassign();
  // Integers into integer targets ("@a[0 .. $k] = reverse @a[0 .. $k]" on
  // a permutation): the right values are read before anything is stored,
  // as the assignment reads them, and stored as the setter would.
  if (nl == nr && !(QN_tainting && QN_tainted)) {
    IV ivs[limit];
    SSize_t k = 0;
    for (; k < nr; k++) {
      SV *const r = firstrelem[k];
      SV *const l = firstlelem[k];
      if (!r || (SvFLAGS(r) & (SVf_OK | SVf_IVisUV | SVf_UTF8 | SVs_GMG | SVs_SMG | SVs_RMG)) != (SVf_IOK | SVp_IOK))
        break;
      // What S_plain_target and target_takes_plain ask of an integer target.
      // (The three types as one mask test.)
      const U32 lf = SvFLAGS(l), ltype = lf & SVTYPEMASK;
      constexpr U32 int_slots = (1U << SVt_IV) | (1U << SVt_PVIV) | (1U << SVt_PVNV);
      static_assert(SVt_PVNV < 32, "the integer slot types fit a mask");
      if (ltype > 31 || !((int_slots >> ltype) & 1) || (lf & (SVf_THINKFIRST | SVf_OOK | SVs_TEMP | SVs_PADTMP)))
        break;
      ivs[k] = SvIVX(r);
    }
    if (k == nr) {
      QN_markstack_ptr -= 2;
      for (k = 0; k < nl; k++) plain_store_iv(firstlelem[k], ivs[k]);
      QN_tainted = false;
      QN_stack_sp = firstrelem - 1;
      return NORMAL;
    }
  }
  for (SV **l = firstlelem; l <= lastlelem; l++)
    if (!S_plain_target(*l)) return Quon_pp_aassign();
  for (SV **r = firstrelem; r <= lastrelem; r++)
    if (!*r || SvMAGICAL(*r)) return Quon_pp_aassign();
  QN_markstack_ptr -= 2;
  for (SSize_t j = 1; j < nr; j++) {
    SV *const r = firstrelem[j];
    for (SSize_t k = 0; k < j && k < nl; k++) {
      if (firstlelem[k] != r) continue;
      QN_tainted = false;
      firstrelem[j] = Quon_sv_mortalcopy(r);
      break;
    }
  }
  QN_delaymagic = DELAYMAGIC_ON;
  for (SSize_t k = 0; k < nl; k++) {
    QN_tainted = false;
    SV *const l = firstlelem[k];
    SV *const r = k < nr ? firstrelem[k] : &QN_sv_undef;
    // An integer and nothing else: what the setter would do, inline.
    if ((SvFLAGS(r) & (SVf_OK | SVf_IVisUV | SVf_UTF8)) == (SVf_IOK | SVp_IOK) && target_takes_plain(l, IV_SLOT_TYPES))
      plain_store_iv(l, SvIVX(r));
    else
      Quon_sv_setsv_flags(l, r, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  }
  QN_delaymagic = 0;
  QN_stack_sp = firstrelem - 1;
  return NORMAL;
}
