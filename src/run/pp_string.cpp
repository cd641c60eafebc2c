// Run functions of the string operators: concatenation, join, repetition,
// string comparison, oct/hex, length, substr, vec, index/rindex, sprintf,
// crypt, study and chop/chomp.
#include <climits>
#include <crypt.h>

#include "quon.h"
#include "value/internal.h"
#include "value/utf8cache.h"

static inline bool S_under_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES); }


static inline bool S_lvalue_context(void) {
  return (QN_op->op_flags & OPf_MOD) || ((QN_op->op_private & OPpMAYBE_LVSUB) && Quon_is_lvalue_sub());
}


// ---- Concatenation ----

// A target that takes a string with no more than a growth of its buffer.
static inline bool S_plain_string_target(const SV *sv) {
  return SvTYPE(sv) >= SVt_PV && SvTYPE(sv) <= SVt_PVMG &&
         !(SvFLAGS(sv) & (SVf_THINKFIRST | SVf_OOK | SVs_GMG | SVs_SMG | SVs_RMG));
}

// The bytes of a byte string without get-magic, or a plain integer's
// digits written before digits_end; null for anything else.
static inline const char *S_plain_operand(SV *sv, char *digits_end, STRLEN *len) {
  if ((SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVs_GMG)) == SVf_POK) {
    *len = SvCUR(sv);
    return SvPVX_const(sv);
  }
  if (S_is_plain_integer(sv)) {
    const char *const p = S_plain_integer_text(sv, digits_end);
    *len = (STRLEN)(digits_end - p);
    return p;
  }
  return nullptr;
}

// Copies of up to this many bytes are made inline, as words; a longer
// piece calls the library.
static constexpr STRLEN S_short_piece = 16;

// The common case ("k$i", $a . $b into a fresh target): two byte strings
// or integers into a target of their own, with one growth and two copies.
// Short is the run function's own try, which makes no call at all so that
// it needs no saved registers: it gives up on a piece longer than
// S_short_piece or a target that must grow, and the general path then
// tries again with Short false.
template <bool Short>
static inline bool S_concat_plain(SV *targ, SV *left, SV *right) {
  if (targ == left || targ == right || !S_plain_string_target(targ) || UNLIKELY(QN_tainting)) return false;
  char ldigits[IV_TEXT_SIZE], rdigits[IV_TEXT_SIZE];
  STRLEN llen, rlen;
  const char *const lpv = S_plain_operand(left, ldigits + sizeof ldigits, &llen);
  if (!lpv) return false;
  const char *const rpv = S_plain_operand(right, rdigits + sizeof rdigits, &rlen);
  if (!rpv) return false;
  if (Short && (llen > S_short_piece || rlen > S_short_piece || SvLEN(targ) < llen + rlen + 1)) return false;
  char *const d = SvGROW(targ, llen + rlen + 1);
  S_copy_short(d, lpv, llen);
  S_copy_short(d + llen, rpv, rlen);
  d[llen + rlen] = '\0';
  SvCUR_set(targ, llen + rlen);
  SvPOK_only(targ);
  SvUTF8_off(targ);
  return true;
}

// Appending ("$s .= ...", and the later pieces of "a $x b"): a byte string
// or integer to a byte string with no magic, growing it as the append
// does. Bytes that lie in the target's own buffer take the general path.
// Short is as for S_concat_plain.
template <bool Short>
static inline bool S_append_plain(SV *targ, SV *right) {
  if (targ == right || !S_plain_string_target(targ) || (SvFLAGS(targ) & (SVf_POK | SVf_UTF8)) != SVf_POK ||
      UNLIKELY(QN_tainting))
    return false;
  char rdigits[IV_TEXT_SIZE];
  STRLEN rlen;
  const char *const rpv = S_plain_operand(right, rdigits + sizeof rdigits, &rlen);
  if (!rpv) return false;
  const char *const start = SvPVX_const(targ);
  if (rpv >= start && rpv < start + SvLEN(targ)) return false;
  const STRLEN cur = SvCUR(targ);
  // A short piece cannot overflow the sum: cur lies below the buffer's size.
  if (Short ? rlen > S_short_piece || SvLEN(targ) < cur + rlen + 1 : rlen > SIZE_MAX - cur - 1) return false;
  char *const d = SvGROW(targ, cur + rlen + 1);
  S_copy_short(d + cur, rpv, rlen);
  d[cur + rlen] = '\0';
  SvCUR_set(targ, cur + rlen);
  SvPOK_only(targ);
  return true;
}

static OP *S_concat_general(void);

// Most concatenations are short pieces of plain strings and integers into
// a target with room; the run function does those with no call, which
// spares it the saving of registers the general path needs, and hands
// everything else (overloading, magic, UTF-8, taint, aliasing, growth) to
// S_concat_general. The target is plain, so it has no set-magic to call.
extern "C" OP *Quon_pp_concat(void) {
  SV **const sp = QN_stack_sp;
  SV *const left = sp[-1], *const right = sp[0];
  if (!left || !right || ((SvFLAGS(left) | SvFLAGS(right)) & SVf_ROK)) return S_concat_general();
  SV *const targ = op_stacked_target(sp);
  if (!(targ == left ? S_append_plain<true>(targ, right) : S_concat_plain<true>(targ, left, right)))
    return S_concat_general();
  sp[-1] = targ;
  QN_stack_sp = sp - 1;
  return NORMAL;
}

__attribute__((noinline)) static OP *S_concat_general(void) {
  if (try_overload_binary(AMG_CONCAT)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *const left = sp[-1];
  SV *right = sp[0];
  SV *const targ = op_stacked_target(sp);
  if (targ == left ? S_append_plain<false>(targ, right) : S_concat_plain<false>(targ, left, right))
    return finish_binary(sp, targ);
  bool rutf8 = false;
  const char *rpv = nullptr;
  STRLEN rlen = 0;
  if (targ == right && targ != left) {
    // The target is about to be overwritten by the left operand.
    rpv = SvPV_const(right, rlen);
    rutf8 = counts_as_utf8(right);
    right = Quon_sv_2mortal(Quon_newSVpvn(rpv, rlen));
    if (rutf8) SvUTF8_on(right);
    rpv = SvPVX(right);
  }
  char ldigits[IV_TEXT_SIZE], rdigits[IV_TEXT_SIZE];
  if (!rpv && S_is_plain_integer(right)) {
    rpv = S_plain_integer_text(right, rdigits + sizeof rdigits);
    rlen = (STRLEN)(rdigits + sizeof rdigits - rpv);
  }
  bool lutf8;
  if (targ != left) {
    STRLEN llen;
    const char *lpv;
    if (S_is_plain_integer(left)) {
      lpv = S_plain_integer_text(left, ldigits + sizeof ldigits);
      llen = (STRLEN)(ldigits + sizeof ldigits - lpv);
    } else {
      lpv = SvPV_const(left, llen);
    }
    lutf8 = counts_as_utf8(left);
    Quon_sv_setpvn(targ, lpv, llen);
    if (lutf8)
      SvUTF8_on(targ);
    else
      SvUTF8_off(targ);
  } else {
    SvGETMAGIC(left);
    if (!SvOK(targ)) {
      if (left == right && Quon_ckwarn(packWARN(WARNCAT_41))) Quon_report_uninit(right);
      Quon_sv_setpvn(left, "", 0);
    }
    if (S_under_bytes()) SvUTF8_off(targ);
    lutf8 = counts_as_utf8(targ);
  }
  if (!rpv) {
    rpv = SvPV_const(right, rlen);
    rutf8 = counts_as_utf8(right);
  }
  if (lutf8 != rutf8) {
    if (!lutf8) {
      Quon_sv_utf8_upgrade_flags_grow(targ, 0, rlen);
    } else {
      SV *const copy = right == sp[0] || !SvTEMP(right) ? Quon_sv_2mortal(Quon_newSVpvn(rpv, rlen)) : right;
      Quon_sv_utf8_upgrade_flags_grow(copy, 0, 0);
      rpv = SvPVX(copy);
      rlen = SvCUR(copy);
    }
  }
  Quon_sv_catpvn_flags(targ, rpv, rlen, 0);
  if (lutf8 || rutf8) SvUTF8_on(targ);
  return finish_binary(sp, targ);
}

extern "C" OP *Quon_pp_join(void) {
  SV **sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  SV *const targ = op_target();
  Quon_do_join(targ, mark[1], mark + 1, sp);
  *(mark + 1) = targ;
  QN_stack_sp = mark + 1;
  return NORMAL;
}

// ---- Repetition ----

// A repeat count: negative counts are 0, and counts that do not fit are
// capped at the largest signed integer (whose repetition cannot be built).
static IV S_repeat_count(SV *sv) {
  SvGETMAGIC(sv);
  if (SvIOKp(sv)) {
    if (SvIsUV(sv)) return SvUVX(sv) > (UV)IV_MAX ? IV_MAX : (IV)SvUVX(sv);
    const IV iv = SvIVX(sv);
    return iv < 0 ? 0 : iv;
  }
  if (SvNOKp(sv)) {
    const NV nv = SvNVX(sv);
    if (nv < 0.0) return 0;
    if (!(nv < 9223372036854775808.0)) return IV_MAX;  // NaN too
    return (IV)nv;
  }
  const IV iv = Quon_sv_2iv_flags(sv, 0);
  return iv < 0 ? 0 : iv;
}

extern "C" OP *Quon_pp_repeat(void) {
  if (try_overload_binary(AMG_REPEAT)) return NORMAL;
  SV **sp = QN_stack_sp;
  const IV count = S_repeat_count(*sp);
  sp--;
  if (op_context() == G_ARRAY && (QN_op->op_private & OPpREPEAT_DOLIST)) {
    // An offset, not a pointer: making room may move the stack.
    const SSize_t markix = markstack_pop();
    SV **mark = QN_stack_base + markix;
    const IV items = sp - mark;
    // The most values a list may hold; past it the repetition dies
    // (catchably) before it asks for memory that cannot be had.
    static constexpr IV S_max_list = 1073741823;
    IV max = 0;
    if (items > 0 && count > 0 && __builtin_mul_overflow(items, count, &max)) max = -1;
    if (max < 0 || max > S_max_list) Quon_croak("Out of memory during list extend");
    if (count > 1) {
      sp = stack_extend(sp, (SSize_t)(max - items));
      mark = QN_stack_base + markix;
      for (SV **p = mark + 1; p <= sp; p++) SvTEMP_off(*p);
      Quon_repeatcpy((char *)(sp + 1), (const char *)(mark + 1), (STRLEN)items * sizeof(SV *), count - 1);
      sp += (SSize_t)(max - items);
    } else if (count <= 0) {
      sp = mark;
    }
    QN_stack_sp = sp;
    return NORMAL;
  }
  SV *const targ = op_stacked_target(sp + 1);
  SV *const left = *sp;
  // `x=` repeats its own operand, which the copy below skips: its get-magic
  // (a tie's fetch, a taint mark) runs here instead.
  if (targ == left) SvGETMAGIC(left);
  const bool utf8 = counts_as_utf8(left);
  Quon_sv_setsv_flags(targ, left, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  STRLEN len;
  (void)SvPV_force_flags(targ, len, 0);
  if (count != 1) {
    if (count < 1) {
      SvCUR_set(targ, 0);
    } else {
      // A size no allocation can have dies catchably; one that could be
      // had but is not ends the process through the allocator.
      if (len > ((STRLEN)SSIZE_MAX - 1) / (STRLEN)count) Quon_croak("Out of memory during string extend");
      char *const buf = SvGROW(targ, (STRLEN)count * len + 1);
      Quon_repeatcpy(buf + len, buf, len, count - 1);
      SvCUR_set(targ, (STRLEN)count * len);
    }
    SvPVX(targ)[SvCUR(targ)] = '\0';
  }
  SvFLAGS(targ) &= SVf_OK_CLEAR_MASK;
  SvFLAGS(targ) |= SVf_POK | SVp_POK;
  if (utf8) SvUTF8_on(targ);
  // A tainted count taints the result as much as a tainted string does.
  S_taint_if_tainted(targ);
  if (QN_op->op_private & OPpREPEAT_DOLIST) {
    // Scalar context: the list collapses to its last item, already used.
    sp = QN_stack_base + markstack_pop() + 1;
  }
  set_target(sp, targ);
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- String comparison ----

static inline I32 S_string_compare(SV *left, SV *right) {
  return (QN_curcop && (QN_curcop->cop_hints & HINTBIT_LOCALE)) ? Quon_sv_cmp_locale(left, right)
                                                                  : Quon_sv_cmp(left, right);
}

static inline OP *S_push_truth(SV **sp, bool truth) {
  sp[-1] = truth ? &QN_sv_yes : &QN_sv_no;
  QN_stack_sp = sp - 1;
  return NORMAL;
}

extern "C" OP *Quon_pp_sle(void) {
  int method;
  int want;  // the comparison result sign that holds: -1 <, 1 >, and 0 allowed for <= >=
  bool allow_equal;
  switch (QN_op->op_type) {
    case OP_SLT:
      method = AMG_SLT, want = -1, allow_equal = false;
      break;
    case OP_SGT:
      method = AMG_SGT, want = 1, allow_equal = false;
      break;
    case OP_SGE:
      method = AMG_SGE, want = 1, allow_equal = true;
      break;
    default:
      method = AMG_SLE, want = -1, allow_equal = true;
      break;
  }
  if (try_overload_binary_direct(method)) return NORMAL;
  SV **sp = QN_stack_sp;
  const I32 cmp = S_string_compare(sp[-1], sp[0]);
  return S_push_truth(sp, cmp == want || (allow_equal && cmp == 0));
}

// Two values with nothing to run on reading them: no reference that could
// overload, no get-magic.
static inline bool S_held_pair(const SV *left, const SV *right) {
  return left && right && !((SvFLAGS(left) | SvFLAGS(right)) & (SVf_ROK | SVs_GMG));
}

// eq and ne of two such values held as strings are decided here, with no
// call.
extern "C" OP *Quon_pp_seq(void) {
  SV **sp = QN_stack_sp;
  if (S_held_pair(sp[-1], sp[0])) {
    const int held = S_sv_eq_held(sp[-1], sp[0]);
    if (held >= 0) return S_push_truth(sp, held);
  }
  if (try_overload_binary_direct(AMG_SEQ)) return NORMAL;
  sp = QN_stack_sp;
  return S_push_truth(sp, Quon_sv_eq(sp[-1], sp[0]));
}

extern "C" OP *Quon_pp_sne(void) {
  SV **sp = QN_stack_sp;
  if (S_held_pair(sp[-1], sp[0])) {
    const int held = S_sv_eq_held(sp[-1], sp[0]);
    if (held >= 0) return S_push_truth(sp, !held);
  }
  if (try_overload_binary_direct(AMG_SNE)) return NORMAL;
  sp = QN_stack_sp;
  return S_push_truth(sp, !Quon_sv_eq(sp[-1], sp[0]));
}

extern "C" OP *Quon_pp_scmp(void) {
  if (try_overload_binary(AMG_SCMP)) return NORMAL;
  SV **sp = QN_stack_sp;
  SV *const targ = op_target();
  Quon_sv_setiv(targ, S_string_compare(sp[-1], sp[0]));
  return finish_binary(sp, targ);
}

// ---- oct and hex ----

extern "C" OP *Quon_pp_oct(void) {
  SV **sp = QN_stack_sp;
  SV *sv = *sp;
  STRLEN len;
  const char *tmps = SvPV_const(sv, len);
  if (counts_as_utf8(sv)) {
    SV *const copy = Quon_sv_2mortal(Quon_newSVpvn(tmps, len));
    SvUTF8_on(copy);
    (void)Quon_sv_utf8_downgrade(copy, false);
    tmps = SvPVX(copy);
    len = SvCUR(copy);
  }
  I32 flags = 1;  // underscores allowed
  NV result_nv = 0;
  UV result;
  if (QN_op->op_type == OP_HEX) {
    result = Quon_grok_hex(tmps, &len, &flags, &result_nv);
  } else {
    while (len && (*tmps == ' ' || *tmps == '\t' || *tmps == '\n' || *tmps == '\f' || *tmps == '\r')) tmps++, len--;
    if (len && *tmps == '0') tmps++, len--;
    if (len && *tmps == 'x')
      result = Quon_grok_hex(tmps, &len, &flags, &result_nv);
    else if (len && *tmps == 'b')
      result = Quon_grok_bin(tmps, &len, &flags, &result_nv);
    else
      result = Quon_grok_oct(tmps, &len, &flags, &result_nv);
  }
  SV *const targ = op_target();
  if (flags & 2)
    Quon_sv_setnv(targ, result_nv);
  else
    Quon_sv_setuv(targ, result);
  set_target(sp, targ);
  return NORMAL;
}

// ---- length ----

static OP *S_length_general(void);

// The length of a byte string into a plain target, with no call, which
// spares the run function the saving of registers the other kinds need.
extern "C" OP *Quon_pp_length(void) {
  SV **const sp = QN_stack_sp;
  SV *const sv = *sp;
  SV *const targ = op_target();
  if ((SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVs_GMG | SVf_ROK)) != SVf_POK ||
      !target_takes_plain(targ, IV_SLOT_TYPES) || SvSMAGICAL(targ))
    return S_length_general();
  plain_store_iv(targ, (IV)SvCUR(sv));
  *sp = targ;
  return NORMAL;
}

__attribute__((noinline)) static OP *S_length_general(void) {
  SV **sp = QN_stack_sp;
  SV *const sv = *sp;
  SV *const targ = op_target();
  if ((SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVs_GMG | SVf_ROK)) == SVf_POK) {
    // A byte string: its length in bytes.
    target_setiv(targ, (IV)SvCUR(sv));
  } else if (SvGMAGICAL(sv) || SvAMAGIC(sv)) {
    STRLEN len;
    const char *p = Quon_sv_2pv_flags(sv, &len, SV_GMAGIC | SV_UNDEF_RETURNS_NULL);
    if (!p)
      Quon_sv_setsv_flags(targ, &QN_sv_undef, 0);
    else if (counts_as_utf8(sv))
      target_setiv(targ, (IV)Quon_utf8_length((const U8 *)p, (const U8 *)p + len));
    else
      target_setiv(targ, (IV)len);
  } else if (SvOK(sv)) {
    STRLEN len;
    if (counts_as_utf8(sv))
      len = Quon_sv_len_utf8(sv);
    else
      (void)SvPV_const(sv, len);
    target_setiv(targ, (IV)len);
  } else {
    Quon_sv_setsv_flags(targ, &QN_sv_undef, 0);
  }
  set_target(sp, targ);
  return NORMAL;
}

// ---- substr ----

// Character range [*start, *end) of a substr call under array base base,
// or false when it lies outside the string.
static inline bool S_substr_range(IV base, IV pos, bool pos_unsigned, bool have_len, IV len_arg, bool len_unsigned,
                                  IV curlen, IV *start, IV *end) {
  IV s;
  if (pos_unsigned || pos >= base) {
    if (__builtin_sub_overflow(pos, base, &s)) return false;
  } else if (pos > 0) {
    return false;
  } else if (pos == 0) {
    s = curlen;
  } else {
    s = pos + curlen;
  }
  if (s >= 0 && s > curlen) return false;
  IV e;
  if (have_len && !len_unsigned && len_arg < 0) {
    e = curlen + len_arg;
  } else if (have_len && s < 0) {
    e = len_unsigned && (UV)len_arg > (UV)IV_MAX ? IV_MAX : s + len_arg;
  } else if (have_len) {
    e = (len_unsigned && (UV)len_arg > (UV)IV_MAX) || len_arg > curlen - s ? curlen : s + len_arg;
  } else {
    e = curlen;
  }
  if (e < 0) {
    if (s < 0) return false;
    e = 0;
  }
  if (s < 0) s = 0;
  if (e < s) e = s;
  if (e > curlen) e = curlen;
  *start = s;
  *end = e;
  return true;
}

// An integer operand read as it is: an IV without get-magic.
static inline bool S_plain_iv(const SV *sv, IV *iv) {
  if ((SvFLAGS(sv) & (SVf_IOK | SVf_IVisUV | SVs_GMG)) != SVf_IOK) return false;
  *iv = SvIVX(sv);
  return true;
}

// A byte string with no magic of any kind, no UTF-8 flag and no reason to
// think before writing to it.
static inline bool S_plain_bytes(const SV *sv) {
  return (SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVs_GMG | SVs_SMG | SVs_RMG | SVf_THINKFIRST)) == SVf_POK;
}

// Byte range [*start, *end) of a substr call on a plain byte string with
// plain integer arguments lying inside the string, or false when the
// general path must decide (magic, UTF-8, taint, out of range).
static inline bool S_substr_plain_range(SV **sp, int num_args, SV **subject, IV *start, IV *end) {
  // An array base other than 0 is left to the general path.
  if (QN_tainting || (QN_curcop && (QN_curcop->cop_hints & HINTBIT_ARYBASE))) return false;
  IV pos, len = 0;
  if (num_args == 3) {
    if (!S_plain_iv(sp[0], &len)) return false;
    --sp;
  }
  if (!S_plain_iv(sp[0], &pos)) return false;
  SV *const sv = sp[-1];
  if ((SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVs_GMG)) != SVf_POK) return false;
  *subject = sv;
  const IV curlen = (IV)SvCUR(sv);
  if (pos >= 0 && pos <= curlen && len >= 0) {
    // The common case, counted from the start: what S_substr_range gives.
    *start = pos;
    *end = num_args == 3 && len <= curlen - pos ? pos + len : curlen;
    return true;
  }
  return S_substr_range(0, pos, false, num_args == 3, len, false, curlen, start, end);
}

// substr with two or three arguments as an rvalue: the bytes go straight
// into the target. Short is the run function's own try, which gives up on
// a target that must grow, as for concatenation.
template <bool Short>
static inline bool S_substr_rvalue_fast(SV **sp, int num_args) {
  SV *const targ = op_target();
  if (!S_plain_string_target(targ)) return false;
  SV *sv;
  IV start, end;
  if (!S_substr_plain_range(sp, num_args, &sv, &start, &end) || sv == targ) return false;
  const STRLEN n = (STRLEN)(end - start);
  if (Short && (n > S_short_piece || SvLEN(targ) < n + 1)) return false;
  char *d = SvGROW(targ, n + 1);
  const char *const from = SvPVX_const(sv) + start;
  // One character, the commonest case, and a few more cost no call.
  if (n == 1)
    d[0] = from[0];
  else
    S_copy_short(d, from, n);
  d[n] = '\0';
  SvCUR_set(targ, n);
  SvPOK_only(targ);
  SvUTF8_off(targ);
  sp -= num_args - 1;
  *sp = targ;
  QN_stack_sp = sp;
  return true;
}

// The replacement of a range of a plain byte string (as S_plain_bytes
// says, not tainting) that lies inside it: one of the same length is
// written in place, as the splice would write it; any other is spliced.
static inline void S_splice_plain(SV *sv, STRLEN start, STRLEN len, const char *little, STRLEN littlelen, U32 flags) {
  if (littlelen != len) {
    Quon_sv_insert_flags(sv, start, len, little, littlelen, flags);
    return;
  }
  SvPOK_only(sv);
  S_copy_short(SvPVX(sv) + start, little, len);
}

// `substr(...) = value` as a statement of its own: the assignment's only
// effect is the replacement, so a plain byte value goes into a plain byte
// string in place, with no lvalue made for the assignment to go through.
// Returns the op after the assignment, or null for the general path.
static inline OP *S_substr_assign_fast(SV **sp, int num_args) {
  OP *const assign = QN_op->op_next;
  if (!assign || assign->op_type != OP_SASSIGN || (assign->op_flags & OPf_WANT) != OPf_WANT_VOID ||
      (assign->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV)) || cBINOPx(assign)->op_last != QN_op)
    return nullptr;
  SV *const value = sp[-num_args];
  if (!value || (SvFLAGS(value) & (SVf_POK | SVf_UTF8 | SVs_GMG)) != SVf_POK) return nullptr;
  SV *sv;
  IV start, end;
  if (!S_substr_plain_range(sp, num_args, &sv, &start, &end) || sv == value || !S_plain_bytes(sv) ||
      SvPVX_const(sv) == SvPVX_const(value))
    return nullptr;
  // The lvalue made by an earlier run is left as the assignment leaves it:
  // holding the value, aimed at the string (a dump of the pad shows both).
  SV *const targ = op_target();
  if (SvTYPE(targ) != SVt_PVLV || LvTYPE(targ) != 'x' || SvREFCNT(targ) != 1) return nullptr;
  if (LvTARG(targ) != sv) {
    SV *const old = LvTARG(targ);
    LvTARG(targ) = SvREFCNT_inc(sv);
    if (old) SvREFCNT_dec(old);
  }
  Quon_sv_setsv_flags(targ, value, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  LvTARGOFF(targ) = (STRLEN)start;
  LvTARGLEN(targ) = SvCUR(targ);
  S_splice_plain(sv, (STRLEN)start, (STRLEN)(end - start), SvPVX_const(targ), SvCUR(targ), SV_GET_MAGIC);
  sp -= num_args;
  *sp = targ;
  QN_stack_sp = sp;
  return assign->op_next;
}

// substr with a replacement, of a plain byte string by a plain byte
// string: the old text goes into the target (unless the call is a statement
// of its own) and the replacement in place of it.
static inline bool S_substr_replace_fast(SV **sp) {
  SV *const repl = sp[0];
  if ((SvFLAGS(repl) & (SVf_POK | SVf_UTF8 | SVs_GMG)) != SVf_POK) return false;
  SV *sv;
  IV start, end;
  if (!S_substr_plain_range(sp - 1, 3, &sv, &start, &end) || !S_plain_bytes(sv) || sv == repl ||
      SvPVX_const(sv) == SvPVX_const(repl))
    return false;
  SV *const targ = op_target();
  const bool void_call = (QN_op->op_flags & OPf_WANT) == OPf_WANT_VOID;
  if (!void_call) {
    if (!S_plain_string_target(targ) || targ == sv || targ == repl) return false;
    const STRLEN n = (STRLEN)(end - start);
    char *const d = SvGROW(targ, n + 1);
    S_copy_short(d, SvPVX_const(sv) + start, n);
    d[n] = '\0';
    SvCUR_set(targ, n);
    SvPOK_only(targ);
    SvUTF8_off(targ);
  }
  S_splice_plain(sv, (STRLEN)start, (STRLEN)(end - start), SvPVX_const(repl), SvCUR(repl), SV_GMAGIC);
  sp -= 3;
  *sp = targ;
  QN_stack_sp = sp;
  return true;
}

static OP *S_substr_general(void);
static OP *S_substr_other(void);

// The commonest substr, a short rvalue into a target with room, is done
// with no call, which spares the run function the saving of registers
// that the other kinds need; S_substr_other takes those.
extern "C" OP *Quon_pp_substr(void) {
  const int num_args = QN_op->op_private & 7;
  if (num_args <= 3 && !(QN_op->op_private & (OPpMAYBE_LVSUB | OPpLVAL_INTRO)) && !(QN_op->op_flags & OPf_MOD) &&
      S_substr_rvalue_fast<true>(QN_stack_sp, num_args))
    return NORMAL;
  return S_substr_other();
}

__attribute__((noinline)) static OP *S_substr_other(void) {
  SV **sp = QN_stack_sp;
  const int num_args = QN_op->op_private & 7;
  if (num_args <= 3 && !(QN_op->op_private & (OPpMAYBE_LVSUB | OPpLVAL_INTRO))) {
    if (!(QN_op->op_flags & OPf_MOD)) {
      if (S_substr_rvalue_fast<false>(sp, num_args)) return NORMAL;
    } else if (OP *const after = S_substr_assign_fast(sp, num_args)) {
      return after;
    }
  } else if (num_args == 4 && !(QN_op->op_private & (OPpMAYBE_LVSUB | OPpLVAL_INTRO)) &&
             !(QN_op->op_flags & OPf_MOD) && S_substr_replace_fast(sp)) {
    return NORMAL;
  }
  return S_substr_general();
}

// Every other substr: UTF-8, magic, lvalues, replacements, out of range.
__attribute__((noinline)) static OP *S_substr_general(void) {
  SV **sp = QN_stack_sp;
  const int num_args = QN_op->op_private & 7;
  SV *targ = op_target();
  if (SvTYPE(targ) >= SVt_PVMG && SvMAGICAL(targ)) Quon_sv_untaint(targ);
  SvUTF8_off(targ);
  SV *repl_sv = nullptr;
  bool repl_utf8 = false;
  if (num_args > 3) {
    repl_sv = *sp--;
    STRLEN rl;
    (void)SvPV_const(repl_sv, rl);
    repl_utf8 = counts_as_utf8(repl_sv) && rl;
  }
  IV len_arg = 0;
  bool len_unsigned = false;
  const bool have_len = num_args > 2;
  if (have_len) {
    SV *const lsv = *sp--;
    len_arg = SvIV(lsv);
    len_unsigned = SvIOK(lsv) && SvIsUV(lsv);
  }
  SV *const psv = *sp--;
  const IV pos = SvIV(psv);
  const bool pos_unsigned = SvIOK(psv) && SvIsUV(psv);
  SV *const sv = *sp;
  bool upgrade_repl = false;
  if (repl_sv) {
    if (repl_utf8 && !counts_as_utf8(sv)) Quon_sv_utf8_upgrade_flags_grow(sv, SV_GMAGIC, 0);
    else if (!repl_utf8 && counts_as_utf8(sv)) upgrade_repl = true;
  }
  STRLEN blen;
  const char *tmps = SvPV_const(sv, blen);
  bool in_chars = false;
  IV curlen = (IV)blen;
  if (counts_as_utf8(sv)) {
    const STRLEN chars = Quon_sv_len_utf8(sv);
    if (chars != blen) {
      in_chars = true;
      curlen = (IV)chars;
    }
  }
  const bool lvalue = S_lvalue_context();
  IV start, end;
  if (!S_substr_range(Quon_array_base(), pos, pos_unsigned, have_len, len_arg, len_unsigned, curlen, &start, &end)) {
    if (lvalue || repl_sv) Quon_croak("substr outside of string");
    if (Quon_ckwarn(packWARN(WARNCAT_27))) Quon_warner(packWARN(WARNCAT_27), "substr outside of string");
    *sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return NORMAL;
  }
  STRLEN byte_start = (STRLEN)start, byte_len = (STRLEN)(end - start);
  if (in_chars) {
    STRLEN blenp = byte_len;
    byte_start = Quon_sv_pos_u2b_flags(sv, (STRLEN)start, &blenp, 0);
    byte_len = blenp;
    tmps = SvPVX(sv);
  }
  if (SvTYPE(targ) == SVt_PVLV) {
    if (!lvalue || SvREFCNT(targ) > 1) targ = Quon_sv_newmortal();
  } else if (lvalue && SvTYPE(targ) != SVt_NULL) {
    targ = Quon_sv_newmortal();
  }
  // A replacement made as a statement of its own returns nothing, so the
  // old text is not copied out.
  if (!repl_sv || (QN_op->op_flags & OPf_WANT) != OPf_WANT_VOID) {
    Quon_sv_setpvn(targ, tmps + byte_start, byte_len);
    if (SvMAGICAL(targ)) Quon_sv_unmagic(targ, QUON_MAGIC_collxfrm);
    if (in_chars) SvUTF8_on(targ);
  }
  if (repl_sv) {
    SV *repl_copy = nullptr;
    STRLEN rlen;
    const char *rpv = SvPV_const(repl_sv, rlen);
    if (upgrade_repl) {
      repl_copy = Quon_newSVpvn(rpv, rlen);
      Quon_sv_utf8_upgrade_flags_grow(repl_copy, 0, 0);
      rpv = SvPVX(repl_copy);
      rlen = SvCUR(repl_copy);
    }
    if (!SvOK(sv)) Quon_sv_setpvn(sv, "", 0);
    Quon_sv_insert_flags(sv, byte_start, byte_len, rpv, rlen, SV_GMAGIC);
    if (repl_utf8) SvUTF8_on(sv);
    if (repl_copy) SvREFCNT_dec(repl_copy);
  } else if (lvalue) {
    if (!SvGMAGICAL(sv)) {
      if (SvROK(sv)) {
        STRLEN dummy;
        (void)SvPV_force_flags(sv, dummy, 0);
        if (Quon_ckwarn(packWARN(WARNCAT_27)))
          Quon_warner(packWARN(WARNCAT_27), "Attempt to use reference as lvalue in substr");
      } else if (isGV_with_GP(sv)) {
        STRLEN dummy;
        (void)SvPV_force_flags(sv, dummy, 0);
      } else if (SvOK(sv)) {
        // A defined value only becomes a string: its text was read above,
        // so a plain string (a read-only constant too, as a sub argument
        // or loop alias) keeps its buffer and is not forced.
        const bool was_utf8 = SvUTF8(sv);
        if (!SvPOK(sv)) {
          STRLEN dummy;
          (void)SvPV_force_flags(sv, dummy, 0);
        }
        SvFLAGS(sv) &= SVf_OK_CLEAR_MASK_PV;
        SvFLAGS(sv) |= SVf_POK | SVp_POK;
        if (was_utf8) SvUTF8_on(sv);
      } else {
        Quon_sv_setpvn(sv, "", 0);
      }
    }
    if (SvTYPE(targ) < SVt_PVLV) {
      Quon_sv_upgrade(targ, SVt_PVLV);
      Quon_sv_magic(targ, nullptr, QUON_MAGIC_substr, nullptr, 0);
    }
    LvTYPE(targ) = 'x';
    if (LvTARG(targ) != sv) {
      SV *const old = LvTARG(targ);
      LvTARG(targ) = SvREFCNT_inc(sv);
      if (old) SvREFCNT_dec(old);
    }
    LvTARGOFF(targ) = (STRLEN)start;
    LvTARGLEN(targ) = (STRLEN)(end - start);
  }
  *sp = targ;
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- vec ----

extern "C" OP *Quon_pp_vec(void) {
  SV **sp = QN_stack_sp;
  const IV size = SvIV(sp[0]);
  const IV offset = SvIV(sp[-1]);
  SV *const src = sp[-2];
  sp -= 2;
  SV *targ = op_target();
  if (SvMAGICAL(targ)) Quon_sv_untaint(targ);
  if (S_lvalue_context()) {
    if (SvREFCNT(targ) > 1) targ = Quon_sv_newmortal();
    if (SvTYPE(targ) < SVt_PVLV) {
      Quon_sv_upgrade(targ, SVt_PVLV);
      Quon_sv_magic(targ, nullptr, QUON_MAGIC_vec, nullptr, 0);
    }
    LvTYPE(targ) = 'v';
    if (LvTARG(targ) != src) {
      SV *const old = LvTARG(targ);
      LvTARG(targ) = SvREFCNT_inc(src);
      if (old) SvREFCNT_dec(old);
    }
    LvTARGOFF(targ) = (STRLEN)offset;
    LvTARGLEN(targ) = (STRLEN)size;
  }
  Quon_sv_setuv(targ, Quon_do_vecget(src, (SSize_t)offset, (int)size));
  *sp = targ;
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- index and rindex ----

// index and rindex of byte strings without magic, with a plain integer
// position: the search straight on their bytes. False when the general
// path must run (nothing has been changed then).
static inline bool S_index_plain(SV **sp, bool is_index) {
  const bool threeargs = (QN_op->op_private & 15) >= 3;
  IV pos = 0;
  if (threeargs && !S_plain_iv(*sp--, &pos)) return false;
  SV *const little = sp[0], *const big = sp[-1];
  const U32 plain = SVf_POK | SVf_UTF8 | SVs_GMG;
  if ((SvFLAGS(little) & plain) != SVf_POK || (SvFLAGS(big) & plain) != SVf_POK) return false;
  const IV base = Quon_array_base();
  const char *const bp = SvPVX_const(big), *const lp = SvPVX_const(little);
  const IV biglen = (IV)SvCUR(big), llen = (IV)SvCUR(little);
  IV offset = !threeargs ? (is_index ? 0 : biglen) : is_index ? pos - base : pos - base + llen;
  if (offset < 0) offset = 0;
  if (offset > biglen) offset = biglen;
  const char *found;
  if (is_index)
    found = llen == 1 ? (const char *)memchr(bp + offset, lp[0], (size_t)(biglen - offset))
            : llen    ? ninstr_bytes(bp + offset, bp + biglen, lp, (size_t)llen)
                      : bp + offset;
  else
    found = Quon_rninstr(bp, bp + offset, lp, lp + llen);
  SV *const targ = op_target();
  target_setiv(targ, (found ? found - bp : -1) + base);
  --sp;
  set_target(sp, targ);
  QN_stack_sp = sp;
  return true;
}

extern "C" OP *Quon_pp_index(void) {
  SV **sp = QN_stack_sp;
  const bool is_index = QN_op->op_type == OP_INDEX;
  if (S_index_plain(sp, is_index)) return NORMAL;
  IV pos = 0;
  const bool threeargs = (QN_op->op_private & 15) >= 3;
  if (threeargs) {
    SV *const psv = *sp--;
    pos = SvIV(psv) - Quon_array_base();
  }
  SV *little = *sp--;
  SV *big = *sp;
  STRLEN llen, biglen;
  const char *lp = SvPV_const(little, llen);
  const char *bp = SvPV_const(big, biglen);
  const bool big_utf8 = counts_as_utf8(big), little_utf8 = counts_as_utf8(little);
  SV *const targ = op_target();
  if (big_utf8 != little_utf8) {
    if (little_utf8 && !QN_encoding) {
      bool is_utf8 = true;
      STRLEN nl = llen;
      U8 *const bytes = Quon_bytes_from_utf8((const U8 *)lp, &nl, &is_utf8);
      if (is_utf8) {
        Quon_sv_setiv(targ, -1 + Quon_array_base());
        set_target(sp, targ);
        QN_stack_sp = sp;
        return NORMAL;
      }
      little = Quon_sv_2mortal(Quon_newSVpvn((const char *)bytes, nl));
      Quon_safesysfree(bytes);
    } else {
      SV *const bytes_side = Quon_sv_2mortal(Quon_newSVpvn(little_utf8 ? bp : lp, little_utf8 ? biglen : llen));
      if (QN_encoding)
        Quon_sv_recode_to_utf8(bytes_side, QN_encoding);
      else
        Quon_sv_utf8_upgrade_flags_grow(bytes_side, 0, 0);
      if (little_utf8)
        big = bytes_side;
      else
        little = bytes_side;
    }
  } else {
    if (SvGMAGICAL(big) || SvAMAGIC(big)) {
      big = Quon_sv_2mortal(Quon_newSVpvn(bp, biglen));
      if (big_utf8) SvUTF8_on(big);
    }
    if (SvGMAGICAL(little) || SvAMAGIC(little) || (is_index && !SvOK(little))) {
      little = Quon_sv_2mortal(Quon_newSVpvn(lp, llen));
      if (little_utf8) SvUTF8_on(little);
    }
  }
  // Work on plain byte strings from here on.
  bp = SvPVX(big) ? SvPVX(big) : "";
  biglen = SvPOK(big) ? SvCUR(big) : biglen;
  if (!SvPOK(little)) (void)SvPV_nolen(little);
  llen = SvCUR(little);
  const bool utf8 = SvUTF8(big) && !S_under_bytes();
  IV offset;
  if (!threeargs) {
    offset = is_index ? 0 : (IV)biglen;
  } else {
    if (utf8 && pos > 0) {
      STRLEN upos = (STRLEN)pos;
      const STRLEN chars = Quon_utf8_length((const U8 *)bp, (const U8 *)bp + biglen);
      if (upos > chars) upos = chars;
      pos = (IV)(Quon_utf8_hop((const U8 *)bp, (SSize_t)upos) - (const U8 *)bp);
    }
    offset = is_index ? pos : pos + (IV)llen;
  }
  if (offset < 0) offset = 0;
  if (offset > (IV)biglen) offset = (IV)biglen;
  const char *found;
  if (is_index) {
    found = Quon_ninstr(bp + offset, bp + biglen, SvPVX(little), SvPVX(little) + llen);
  } else {
    found = Quon_rninstr(bp, bp + offset, SvPVX(little), SvPVX(little) + llen);
  }
  IV result = -1;
  if (found) {
    result = found - bp;
    if (utf8) result = (IV)Quon_utf8_length((const U8 *)bp, (const U8 *)found);
  }
  Quon_sv_setiv(targ, result + Quon_array_base());
  set_target(sp, targ);
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- sprintf, crypt, study ----

extern "C" OP *Quon_pp_sprintf(void) {
  SV **sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  SV *const targ = op_target();
  if (QN_tainting && SvTAINTED(mark[1])) Quon_taint_proper(nullptr, "sprintf");
  Quon_do_sprintf(targ, (I32)(sp - mark), mark + 1);
  if (SvTAINTED(targ)) QN_tainted = true;
  mark[1] = targ;
  QN_stack_sp = mark + 1;
  return NORMAL;
}

extern "C" OP *Quon_pp_crypt(void) {
  SV **sp = QN_stack_sp;
  SV *const salt = sp[0];
  SV *text = sp[-1];
  STRLEN len;
  const char *tmps = SvPV_const(text, len);
  if (counts_as_utf8(text)) {
    text = Quon_sv_2mortal(Quon_newSVpvn(tmps, len));
    SvUTF8_on(text);
    (void)Quon_sv_utf8_downgrade(text, false);
    tmps = SvPVX(text);
  }
  const char *const saltpv = SvPV_nolen_const(salt);
  struct crypt_data data;
  memset(&data, 0, sizeof data);
  const char *const hash = crypt_r(tmps, saltpv, &data);
  SV *const targ = op_target();
  if (hash)
    Quon_sv_setpvn(targ, hash, strlen(hash));
  else
    Quon_sv_setsv_flags(targ, &QN_sv_undef, 0);
  return finish_binary(sp, targ);
}

extern "C" OP *Quon_pp_study(void) {
  SV **sp = QN_stack_sp;
  SV *const sv = *sp;
  if (sv == QN_lastscream && (SvFLAGS(sv) & (SVp_SCREAM | SVp_POK)) == (SVp_SCREAM | SVp_POK)) {
    *sp = &QN_sv_yes;
    return NORMAL;
  }
  STRLEN len;
  (void)SvPV_const(sv, len);
  if (len == 0 || !SvPOK(sv) || SvUTF8(sv)) {
    *sp = &QN_sv_no;
    return NORMAL;
  }
  if (QN_lastscream) {
    SvFLAGS(QN_lastscream) &= ~(U32)SVp_SCREAM;
    SvREFCNT_dec(QN_lastscream);
  }
  QN_lastscream = SvREFCNT_inc(sv);
  const U8 *const s = (const U8 *)SvPV_const(sv, len);
  if (len == 0) {
    *sp = &QN_sv_no;
    return NORMAL;
  }
  if ((SSize_t)len > QN_maxscream) {
    if (QN_maxscream < 0) {
      QN_maxscream = (SSize_t)len + 80;
      Newx(QN_screamfirst, 256, SSize_t);
      Newx(QN_screamnext, QN_maxscream, SSize_t);
    } else {
      QN_maxscream = (SSize_t)len + (SSize_t)len / 4;
      Renew(QN_screamnext, QN_maxscream, SSize_t);
    }
    if (!QN_screamfirst || !QN_screamnext) Quon_croak("do_study: out of memory");
  }
  SSize_t *const first = QN_screamfirst;
  SSize_t *const next = QN_screamnext;
  for (int i = 0; i < 256; i++) first[i] = -1;
  for (SSize_t p = (SSize_t)len - 1; p >= 0; p--) {
    const U8 c = s[p];
    next[p] = first[c] >= 0 ? first[c] - p : -p;
    first[c] = p;
  }
  SvFLAGS(sv) |= SVp_SCREAM;
  if (!Quon_mg_find(sv, QUON_MAGIC_regex_global)) Quon_sv_magic(sv, nullptr, QUON_MAGIC_regex_global, nullptr, 0);
  *sp = &QN_sv_yes;
  return NORMAL;
}

// ---- chop and chomp ----

extern "C" OP *Quon_pp_schop(void) {
  SV **sp = QN_stack_sp;
  SV *const targ = op_target();
  Quon_do_chop(targ, *sp);
  set_target(sp, targ);
  return NORMAL;
}

extern "C" OP *Quon_pp_chop(void) {
  SV **sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  SV *const targ = op_target();
  for (SV **p = mark + 1; p <= sp; p++) Quon_do_chop(targ, *p);
  sp = stack_extend(mark, 1);
  SvSETMAGIC(targ);
  *++sp = targ;
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_schomp(void) {
  SV **sp = QN_stack_sp;
  // `chomp;` as a statement: nobody reads the count.
  if ((QN_op->op_flags & OPf_WANT) == OPf_WANT_VOID) {
    (void)Quon_do_chomp(*sp);
    return NORMAL;
  }
  SV *const targ = op_target();
  target_setiv(targ, Quon_do_chomp(*sp));
  set_target(sp, targ);
  return NORMAL;
}

extern "C" OP *Quon_pp_chomp(void) {
  SV **sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  SV *const targ = op_target();
  IV count = 0;
  for (SV **p = sp; p > mark; p--) count += Quon_do_chomp(*p);
  Quon_sv_setiv(targ, count);
  sp = stack_extend(mark, 1);
  SvSETMAGIC(targ);
  *++sp = targ;
  QN_stack_sp = sp;
  return NORMAL;
}
