// Run functions of the built-ins that change or walk whole arrays and
// hashes: push, pop, shift, unshift, splice, reverse, each, keys and values
// on arrays, delete, exists, the anonymous constructors and a hash's truth.
#include "quon.h"
#include "run/internal.h"
#include "value/internal.h"

static const char S_no_aelem[] = "Modification of non-creatable array value attempted, subscript %ld";


static inline MAGIC *S_tied(SV *agg) { return SvRMAGICAL(agg) ? Quon_mg_find(agg, QUON_MAGIC_tied) : nullptr; }


// Calls a tie method with the tie object in place of the aggregate at
// *objslot and the items above it; returns the number of results.
static I32 S_call_tie_method(SV **objslot, MAGIC *mg, SV *agg, const char *method, I32 flags) {
  *objslot = mg->mg_obj ? mg->mg_obj : Quon_sv_2mortal(Quon_newRV(agg));
  PUSHMARK(objslot - 1);
  Quon_push_scope();
  const I32 count = Quon_call_method(method, flags);
  Quon_pop_scope();
  return count;
}

// ---- push and unshift ----

static OP *S_finish_count(SV **mark, AV *av) {
  SV **sp = mark;
  if ((QN_op->op_flags & OPf_WANT) != OPf_WANT_VOID) {
    SV *const targ = op_target();
    Quon_sv_setiv(targ, (SvRMAGICAL(av) ? Quon_mg_size((SV *)av) : AvFILLp(av)) + 1);
    SvSETMAGIC(targ);
    *++sp = targ;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

// Copying an item with get-magic runs code that may empty the array the
// items came from: the items are kept alive first.
static inline void S_keep_items_if_magical(SV **first, SV **last) {
  if (values_run_code(first, last - first + 1, 0)) keep_values_alive(first, last - first + 1);
}

extern "C" OP *Quon_pp_push(void) {
  SV **const sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  AV *const av = (AV *)mark[1];
  if (MAGIC *mg = S_tied((SV *)av)) {
    QN_stack_sp = sp;
    S_call_tie_method(mark + 1, mg, (SV *)av, "PUSH", G_SCALAR | G_DISCARD);
    return S_finish_count(mark, av);
  }
  QN_delaymagic = DELAYMAGIC_ON;
  bool kept = false;
  for (SV **p = mark + 2; p <= sp; p++) {
    SV *const copy = Quon_newSV(0);
    if (*p && SvGMAGICAL(*p) && !kept) {
      // The copy's get-magic may empty the array the items came from.
      keep_values_alive(p, sp - p + 1);
      kept = true;
    }
    if (*p) Quon_sv_setsv_flags(copy, *p, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
    Quon_av_store(av, AvFILL(av) + 1, copy);
  }
  if (QN_delaymagic & DELAYMAGIC_ARRAY) SvSETMAGIC((SV *)av);
  QN_delaymagic = 0;
  return S_finish_count(mark, av);
}

extern "C" OP *Quon_pp_unshift(void) {
  SV **const sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  AV *const av = (AV *)mark[1];
  if (MAGIC *mg = S_tied((SV *)av)) {
    QN_stack_sp = sp;
    S_call_tie_method(mark + 1, mg, (SV *)av, "UNSHIFT", G_SCALAR | G_DISCARD);
    return S_finish_count(mark, av);
  }
  S_keep_items_if_magical(mark + 2, sp);
  Quon_av_unshift(av, sp - (mark + 1));
  SSize_t i = 0;
  for (SV **p = mark + 2; p <= sp; p++) Quon_av_store(av, i++, Quon_newSVsv(*p));
  return S_finish_count(mark, av);
}

extern "C" OP *Quon_pp_shift(void) {
  SV **const sp = QN_stack_sp;
  AV *const av = (AV *)*sp;
  SV *sv = QN_op->op_type == OP_SHIFT ? Quon_av_shift(av) : Quon_av_pop(av);
  if (AvREAL(av) && sv != &QN_sv_undef) sv = Quon_sv_2mortal(sv);
  *sp = sv;
  return NORMAL;
}

// ---- splice ----

// Leaves the removed elements (or the last of them) from mark + 1 on.
static SV **S_splice_results(SV **mark, SV **removed, SSize_t length, bool real) {
  SV **sp = mark;
  if (op_value_context() == G_ARRAY) {
    if (real) Quon_tmps_grow(length);
    for (SSize_t i = 0; i < length; i++) *++sp = real ? Quon_sv_2mortal(removed[i]) : removed[i];
    return sp;
  }
  if (length == 0) {
    *++sp = &QN_sv_undef;
    return sp;
  }
  *++sp = real ? Quon_sv_2mortal(removed[length - 1]) : removed[length - 1];
  if (real)
    for (SSize_t i = 0; i < length - 1; i++) SvREFCNT_dec(removed[i]);
  return sp;
}

extern "C" OP *Quon_pp_splice(void) {
  SV **sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  AV *const av = (AV *)mark[1];
  if (MAGIC *mg = S_tied((SV *)av)) {
    QN_stack_sp = sp;
    const U8 gimme = op_context();
    S_call_tie_method(mark + 1, mg, (SV *)av, "SPLICE", gimme);
    return NORMAL;
  }
  // Every argument is read (get-magic and overloading may run code that
  // changes the array) before the array's fill is.
  SV **items = mark + 2;
  const bool has_offset = items <= sp;
  const IV given = has_offset ? SvIV(items[0]) : 0;
  if (has_offset) items++;
  const bool has_length = has_offset && items <= sp;
  SSize_t length = has_length ? SvIV(items[0]) : 0;
  if (has_length) items++;
  S_keep_items_if_magical(items, sp);
  for (SV **p = items; p <= sp; p++) *p = Quon_newSVsv(*p);
  SSize_t fill = AvFILLp(av);
  SSize_t offset = !has_offset ? 0 : given < 0 ? given + fill + 1 : given - Quon_array_base();
  if (offset < 0) {
    for (SV **p = items; p <= sp; p++) SvREFCNT_dec(*p);
    Quon_die(S_no_aelem, (long)given);
  }
  if (offset > fill + 1) {
    if (Quon_ckwarn(packWARN(WARNCAT_12))) {
      Quon_warner(packWARN(WARNCAT_12), "splice() offset past end of array");
      fill = AvFILLp(av);  // a warning handler may have changed the array
    }
    offset = fill + 1;
  }
  if (!has_length) {
    length = AvMAX(av) + 1;
  } else if (length < 0) {
    length += fill - offset + 1;
    if (length < 0) length = 0;
  }
  SSize_t after = fill + 1 - (offset + length);
  if (after < 0) {
    length += after;
    after = 0;
    if (!AvALLOC(av)) Quon_av_extend(av, 0);
  }
  const SSize_t newlen = sp - items + 1;
  const SSize_t diff = newlen - length;
  if (newlen && !AvREAL(av) && AvREIFY(av)) Quon_av_reify(av);
  const bool real = AvREAL(av);

  // Set the removed elements aside before anything moves.
  SV **removed = nullptr;
  if (length > 0) {
    Newx(removed, length, SV *);
    Copy(AvARRAY(av) + offset, removed, length, SV *);
  }
  SV **repl = nullptr;
  if (newlen > 0) {
    Newx(repl, newlen, SV *);
    Copy(items, repl, newlen, SV *);
  }
  if (diff < 0) {
    SV **arr = AvARRAY(av);
    if (offset < after) {
      // Move the front up and let the start advance.
      for (SSize_t i = offset - 1; i >= 0; i--) arr[i - diff] = arr[i];
      for (SSize_t i = 0; i < -diff; i++) arr[i] = &QN_sv_undef;
      AvARRAY(av) = arr - diff;
      AvMAX(av) += diff;
    } else {
      Move(arr + offset + length, arr + offset + newlen, after, SV *);
      for (SSize_t i = fill + diff + 1; i <= fill; i++) arr[i] = &QN_sv_undef;
    }
    AvFILLp(av) = fill + diff;
  } else if (diff > 0) {
    SV **arr = AvARRAY(av);
    if (offset < after && arr - AvALLOC(av) >= diff) {
      Move(arr, arr - diff, offset, SV *);
      AvARRAY(av) = arr - diff;
      AvMAX(av) += diff;
    } else {
      if (fill + diff >= AvMAX(av)) Quon_av_extend(av, fill + diff);
      arr = AvARRAY(av);
      for (SSize_t i = after - 1; i >= 0; i--) arr[offset + length + diff + i] = arr[offset + length + i];
    }
    AvFILLp(av) = fill + diff;
  }
  if (newlen > 0) Copy(repl, AvARRAY(av) + offset, newlen, SV *);
  sp = S_splice_results(mark, removed, length, real);
  Safefree(removed);
  Safefree(repl);
  QN_stack_sp = sp;
  // The elements moved in place: an array that is watched (@ISA) hears of
  // the change as it does of a push.
  if ((length > 0 || newlen > 0) && SvSMAGICAL(av)) SvSETMAGIC((SV *)av);
  return NORMAL;
}

// ---- reverse ----

// Whether the running sub's pad name at off is an our name.
static bool S_pad_name_is_our(PADOFFSET off) {
  U32 seq;
  CV *const cv = Quon_find_runcv(&seq);
  if (!cv || !CvPADLIST(cv)) return false;
  AV *const names = (AV *)AvARRAY(CvPADLIST(cv))[0];
  if (!names || (SSize_t)off > AvFILLp(names)) return false;
  SV *const name = AvARRAY(names)[off];
  return name && (SvFLAGS(name) & SVpad_OUR);
}

static void S_reverse_array_in_place(AV *av) {
  if (SvMAGICAL(av)) {
    SV *const tmp = Quon_sv_newmortal();
    const bool can_preserve = Quon_can_exist_delete((SV *)av);
    for (SSize_t i = 0, j = Quon_av_len(av); i < j; i++, j--) {
      if (can_preserve) {
        const bool at_i = Quon_av_exists(av, i), at_j = Quon_av_exists(av, j);
        if (!at_i && !at_j) continue;
        if (!at_i || !at_j) {
          const SSize_t from = at_i ? i : j, to = at_i ? j : i;
          SV *const moved = Quon_av_delete(av, from, 0);
          SV **const slot = Quon_av_fetch(av, to, 1);
          if (slot) Quon_sv_setsv_mg(*slot, moved);
          continue;
        }
      }
      SV **const a = Quon_av_fetch(av, i, 1);
      SV **const b = Quon_av_fetch(av, j, 1);
      if (!a || !b) continue;
      Quon_sv_setsv_flags(tmp, *a, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
      Quon_sv_setsv_mg(*a, *b);
      Quon_sv_setsv_mg(*b, tmp);
    }
    return;
  }
  SV **const arr = AvARRAY(av);
  if (!arr) return;
  for (SSize_t i = 0, j = AvFILLp(av); i < j; i++, j--) {
    SV *const t = arr[i];
    arr[i] = arr[j];
    arr[j] = t;
  }
}

// Reverses a string by characters: first the bytes of each multi-byte
// character, then the whole string.
static void S_reverse_string(SV *targ) {
  char *const s = SvPVX(targ);
  const STRLEN len = SvCUR(targ);
  if (len <= 1) return;
  if (SvUTF8(targ) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES))) {
    char *p = s;
    char *const send = s + len;
    while (p < send) {
      if (!((U8)*p & 0x80)) {
        p++;
        continue;
      }
      // A malformed byte is no character: it moves on its own.
      const STRLEN clen = utf8_whole_char_len((const U8 *)p, (const U8 *)send);
      if (!clen) {
        p++;
        continue;
      }
      for (char *a = p, *b = p + clen - 1; a < b; a++, b--) {
        const char t = *a;
        *a = *b;
        *b = t;
      }
      p += clen;
    }
  }
  for (char *a = s, *b = s + len - 1; a < b; a++, b--) {
    const char t = *a;
    *a = *b;
    *b = t;
  }
}

// The reverse of one byte string with nothing to run on reading it, into
// a plain target: the bytes are copied reversed, with the buffer and flags
// the copy and the reversal in place would leave. False when the general
// path must run (a number or temporary whose copy the target would take
// other than as bytes, UTF-8, magic, tainting).
static bool S_reverse_bytes_into(SV *targ, SV *sv) {
  const U32 sf = SvFLAGS(sv), df = SvFLAGS(targ);
  if (targ == sv || QN_tainting ||
      (sf & (SVf_POK | SVf_UTF8 | SVp_IOK | SVp_NOK | SVf_ROK | SVs_TEMP | SVs_GMG | SVs_SMG | SVs_RMG)) != SVf_POK)
    return false;
  const U32 stype = sf & SVTYPEMASK, dtype = df & SVTYPEMASK;
  if (dtype < SVt_PV || dtype > SVt_PVMG || (df & (SVf_THINKFIRST | SVf_OOK | SVs_GMG | SVs_SMG | SVs_RMG)) ||
      (stype != SVt_PV && (stype > SVt_PVNV || stype > dtype)))
    return false;
  const STRLEN len = SvCUR(sv);
  char *const d = SvGROW(targ, len + 1);
  const char *const s = SvPVX_const(sv);
  // Eight bytes at a time from the end, byte-swapped, then four, two and
  // the last one.
  STRLEN k = 0;
  for (; k + 8 <= len; k += 8) {
    U64 w;
    memcpy(&w, s + len - k - 8, 8);
    w = __builtin_bswap64(w);
    memcpy(d + k, &w, 8);
  }
  if (len - k >= 4) {
    U32 w;
    memcpy(&w, s + len - k - 4, 4);
    w = __builtin_bswap32(w);
    memcpy(d + k, &w, 4);
    k += 4;
  }
  if (len - k >= 2) {
    U16 w;
    memcpy(&w, s + len - k - 2, 2);
    w = __builtin_bswap16(w);
    memcpy(d + k, &w, 2);
    k += 2;
  }
  if (k < len) d[k] = s[0];
  d[len] = '\0';
  SvCUR_set(targ, len);
  SvFLAGS(targ) = (SvFLAGS(targ) & SVf_OK_CLEAR_MASK) | SVf_POK | SVp_POK;
  return true;
}

[[gnu::noinline]] static OP *S_reverse_general(void) {
  SV **sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  if (op_value_context() == G_ARRAY) {
    if (QN_op->op_private & OPpREVERSE_INPLACE) {
      SV **const outer = QN_stack_base + markstack_pop();
      S_reverse_array_in_place((AV *)*sp);
      QN_stack_sp = outer;
      return NORMAL;
    }
    for (SV **a = mark + 1, **b = sp; a < b; a++, b--) {
      SV *const t = *a;
      *a = *b;
      *b = t;
    }
    QN_stack_sp = sp;
    return NORMAL;
  }
  SV *const targ = op_target();
  if (sp - mark == 1 && S_reverse_bytes_into(targ, *sp)) {
    sp = mark + 1;
    set_target(sp, targ);
    QN_stack_sp = sp;
    return NORMAL;
  }
  SvUTF8_off(targ);
  if (sp - mark > 1) {
    Quon_do_join(targ, &QN_sv_no, mark, sp);
  } else if (sp > mark) {
    Quon_sv_setsv_flags(targ, *sp, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  } else {
    const PADOFFSET off = Quon_find_rundefsvoffset();
    SV *const defsv = off != NOT_IN_PAD && !S_pad_name_is_our(off) ? QN_curpad[off] : GvSVn(QN_defgv);
    Quon_sv_setsv_flags(targ, defsv, SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
  }
  if (!SvOK(targ) && Quon_ckwarn(packWARN(WARNCAT_41))) Quon_report_uninit(targ);
  STRLEN len;
  (void)SvPV_force_flags(targ, len, 0);
  S_reverse_string(targ);
  SvFLAGS(targ) &= ~(U32)(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV | SVf_ROK);
  SvFLAGS(targ) |= SVf_POK | SVp_POK;
  sp = mark + 1;
  set_target(sp, targ);
  QN_stack_sp = sp;
  return NORMAL;
}

// A list wanted and not the array's own reversal: the items swapped in a
// function that saves no registers; anything else is the general step's.
extern "C" OP *Quon_pp_reverse(void) {
  const OP *const op = QN_op;
  if ((op->op_flags & OPf_WANT) != OPf_WANT_LIST || (op->op_private & OPpREVERSE_INPLACE)) return S_reverse_general();
  SV **const sp = QN_stack_sp;
  SV **const mark = QN_stack_base + markstack_pop();
  for (SV **a = mark + 1, **b = sp; a < b; a++, b--) {
    SV *const t = *a;
    *a = *b;
    *b = t;
  }
  return op->op_next;
}

// ---- each, keys and values ----

extern "C" OP *Quon_pp_aeach(void) {
  SV **sp = QN_stack_sp;
  AV *const av = (AV *)*sp--;
  const U8 gimme = op_context();
  I32 *const iterp = Quon_av_iter_p(av);
  const I32 current = (*iterp)++;
  if (current > Quon_av_len(av)) {
    *iterp = 0;
    if (gimme == G_SCALAR) *++sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return NORMAL;
  }
  sp = stack_extend(sp, 2);
  *++sp = Quon_sv_2mortal(Quon_newSViv(current + Quon_array_base()));
  if (gimme == G_ARRAY) {
    SV **const svp = Quon_av_fetch(av, current, 0);
    *++sp = svp ? *svp : &QN_sv_undef;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_akeys(void) {
  SV **sp = QN_stack_sp;
  AV *const av = (AV *)*sp--;
  const U8 gimme = op_context();
  *Quon_av_iter_p(av) = 0;
  if (gimme == G_SCALAR) {
    SV *const targ = op_target();
    Quon_sv_setiv(targ, Quon_av_len(av) + 1);
    SvSETMAGIC(targ);
    *++sp = targ;
  } else if (gimme == G_ARRAY) {
    const SSize_t n = Quon_av_len(av) + 1;
    sp = stack_extend(sp, n);
    const bool keys = QN_op->op_type == OP_AKEYS;
    const IV base = Quon_array_base();
    for (SSize_t i = 0; i < n; i++) {
      if (keys) {
        *++sp = Quon_sv_2mortal(Quon_newSViv(base + i));
      } else {
        SV **const svp = Quon_av_fetch(av, i, 0);
        *++sp = svp ? *svp : &QN_sv_undef;
      }
    }
  }
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_each(void) {
  SV **sp = QN_stack_sp;
  HV *const hv = (HV *)*sp--;
  const U8 gimme = op_context();
  QN_stack_sp = sp;
  HE *const entry = Quon_hv_iternext_flags(hv, 0);
  sp = stack_extend(QN_stack_sp, 2);
  if (entry) {
    *++sp = Quon_hv_iterkeysv(entry);
    if (gimme == G_ARRAY) {
      QN_stack_sp = sp;
      SV *const val = Quon_hv_iterval(hv, entry);
      sp = QN_stack_sp;
      *++sp = val;
    }
  } else if (gimme == G_SCALAR) {
    *++sp = &QN_sv_undef;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- "my ($k, $v) = each %h" ----
//
// The peephole pass gives the two run functions below to an each whose
// pair goes straight into a list assignment to two lexical scalars. Each
// pushes a marker in place of a new key value and leaves the entry here;
// the assignment (nothing runs in between but the two lexicals) writes
// the key's bytes into the key variable itself and then assigns as
// usual. A tied hash, a key not kept as plain bytes, tainting or a key
// variable that is more than a plain scalar get the key value as before.

static SV S_each_key_marker = {nullptr, SvREFCNT_IMMORTAL, SVf_READONLY, {nullptr}};
static thread_local HE *S_each_pending;

extern "C" OP *Quon_pp_each_pair(void) {
  HV *const hv = (HV *)*QN_stack_sp;
  if (SvTYPE(hv) != SVt_PVHV || SvMAGICAL(hv) || QN_tainting) return Quon_pp_each();
  SV **sp = QN_stack_sp - 1;
  QN_stack_sp = sp;
  HE *const entry = Quon_hv_iternext_flags(hv, 0);
  sp = stack_extend(QN_stack_sp, 2);
  if (entry) {
    const HEK *const hek = HeKEY_hek(entry);
    if (HEK_LEN(hek) == HEf_SVKEY || (HEK_FLAGS(hek) & HEKf_WASUTF8)) {
      *++sp = Quon_hv_iterkeysv(entry);
    } else {
      S_each_pending = entry;
      *++sp = &S_each_key_marker;
    }
    *++sp = HeVAL(entry);
  }
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_aassign_pair(void) {
  SV **const firstrelem = QN_stack_base + QN_markstack_ptr[-1] + 1;
  if (*firstrelem == &S_each_key_marker) {
    HE *const entry = S_each_pending;
    S_each_pending = nullptr;
    SV *const key = QN_stack_base[QN_markstack_ptr[0] + 1];  // the first left item
    if (SvTYPE(key) < SVt_PVMG && SvTYPE(key) != SVt_BIND &&
        !(SvFLAGS(key) & (SVf_THINKFIRST | SVs_PADTMP | SVs_TEMP))) {
      const HEK *const hek = HeKEY_hek(entry);
      Quon_sv_setpvn(key, HEK_KEY(hek), (STRLEN)HEK_LEN(hek));
      if (HEK_FLAGS(hek) & HEKf_UTF8)
        SvUTF8_on(key);
      else
        SvUTF8_off(key);
      *firstrelem = key;  // assigning it to itself is nothing
    } else {
      *firstrelem = Quon_hv_iterkeysv(entry);
    }
  }
  return Quon_pp_aassign();
}

// ---- delete and exists ----

static inline SV *S_hv_delete(HV *hv, SV *keysv, I32 discard) {
  return (SV *)Quon_hv_common(hv, keysv, nullptr, 0, 0, HVACT_DELETE | discard, nullptr, 0);
}

static inline bool S_hv_exists(HV *hv, SV *keysv) {
  return Quon_hv_common(hv, keysv, nullptr, 0, 0, HVACT_EXISTS, nullptr, 0) != nullptr;
}

static OP *S_finish_slice(SV **mark, SV **sp, U8 gimme) {
  if (gimme == G_VOID) {
    sp = mark;
  } else if (gimme == G_SCALAR) {
    SV *const last = sp > mark ? *sp : &QN_sv_undef;
    sp = mark + 1;
    *sp = last;
  }
  QN_stack_sp = sp;
  return NORMAL;
}

// delete local of one element: deleted now, back at scope exit.
static SV *S_delete_local_element(SV *agg, SV *keysv, bool tied, bool can_preserve) {
  const bool is_hash = SvTYPE(agg) == SVt_PVHV;
  const SSize_t index = is_hash ? 0 : SvIV(keysv);
  bool present = true;
  if (can_preserve) present = is_hash ? S_hv_exists((HV *)agg, keysv) : Quon_av_exists((AV *)agg, index);
  SV *value = nullptr;
  if (tied) {
    if (is_hash) {
      HE *const he = (HE *)Quon_hv_common((HV *)agg, keysv, nullptr, 0, 0, HVACT_LVALUE, nullptr, 0);
      value = he ? HeVAL(he) : nullptr;
    } else {
      SV **const svp = Quon_av_fetch((AV *)agg, index, 1);
      value = svp ? *svp : nullptr;
    }
    if (!value) present = false;
  } else {
    value = is_hash ? S_hv_delete((HV *)agg, keysv, 0) : Quon_av_delete((AV *)agg, index, 0);
    if (value) SvREFCNT_inc(value);
  }
  if (!present) {
    if (is_hash)
      Quon_save_hdelete((HV *)agg, keysv);
    else
      Quon_save_adelete((AV *)agg, index);
    if (value && !tied) SvREFCNT_dec(value);
    return &QN_sv_undef;
  }
  SV **slot = &value;
  if (is_hash)
    Quon_save_helem_flags((HV *)agg, keysv, slot, SAVEf_KEEPOLDELEM);
  else
    Quon_save_aelem_flags((AV *)agg, index, slot, SAVEf_KEEPOLDELEM);
  if (tied) {
    SV *const copy = Quon_sv_mortalcopy(value);
    Quon_mg_clear(value);
    return copy;
  }
  return value;
}

static OP *S_do_delete_local(void) {
  SV **sp = QN_stack_sp;
  const U8 gimme = op_context();
  const bool slice = QN_op->op_private & OPpSLICE;
  SV **mark = nullptr;
  SV *agg;
  if (slice) {
    mark = QN_stack_base + markstack_pop();
    agg = *sp--;
  } else {
    agg = sp[-1];
  }
  const bool is_array = SvTYPE(agg) == SVt_PVAV;
  if (!is_array && SvTYPE(agg) != SVt_PVHV) Quon_die("Not a HASH reference");
  if (is_array && !(QN_op->op_flags & OPf_SPECIAL)) {
    if (!slice) Quon_die("panic: avhv_delete no longer supported");
    return S_finish_slice(mark, sp, gimme);
  }
  const bool tied = S_tied(agg) != nullptr;
  const bool can_preserve = Quon_can_exist_delete(agg) || Quon_mg_find(agg, QUON_MAGIC_env);
  if (slice) {
    for (SV **p = mark + 1; p <= sp; p++) *p = S_delete_local_element(agg, *p, tied, can_preserve);
    return S_finish_slice(mark, sp, gimme);
  }
  SV *const value = S_delete_local_element(agg, *sp, tied, can_preserve);
  sp -= 2;
  if (gimme != G_VOID) *++sp = value ? value : &QN_sv_undef;
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_delete(void) {
  if (QN_op->op_private & OPpLVAL_INTRO) return S_do_delete_local();
  SV **sp = QN_stack_sp;
  const U8 gimme = op_context();
  const I32 discard = gimme == G_VOID ? G_DISCARD : 0;
  if (QN_op->op_private & OPpSLICE) {
    SV **const mark = QN_stack_base + markstack_pop();
    SV *const agg = *sp--;
    if (SvTYPE(agg) == SVt_PVHV) {
      for (SV **p = mark + 1; p <= sp; p++) {
        SV *const v = S_hv_delete((HV *)agg, *p, discard);
        *p = v ? v : &QN_sv_undef;
      }
    } else if (SvTYPE(agg) == SVt_PVAV) {
      if (QN_op->op_flags & OPf_SPECIAL) {
        for (SV **p = mark + 1; p <= sp; p++) {
          SV *const v = Quon_av_delete((AV *)agg, SvIV(*p), discard);
          *p = v ? v : &QN_sv_undef;
        }
      }
    } else {
      Quon_die("Not a HASH reference");
    }
    return S_finish_slice(mark, sp, gimme);
  }
  SV *const keysv = *sp--;
  SV *const agg = *sp--;
  SV *value;
  if (SvTYPE(agg) == SVt_PVHV) {
    value = S_hv_delete((HV *)agg, keysv, discard);
  } else if (SvTYPE(agg) == SVt_PVAV) {
    if (!(QN_op->op_flags & OPf_SPECIAL)) Quon_die("panic: avhv_delete no longer supported");
    value = Quon_av_delete((AV *)agg, SvIV(keysv), discard);
  } else {
    Quon_die("Not a HASH reference");
  }
  if (gimme != G_VOID) *++sp = value ? value : &QN_sv_undef;
  QN_stack_sp = sp;
  return NORMAL;
}

extern "C" OP *Quon_pp_exists(void) {
  SV **sp = QN_stack_sp;
  if (QN_op->op_private & OPpEXISTS_SUB) {
    SV *const sv = *sp;
    HV *stash;
    GV *gv = nullptr;
    CV *const cv = Quon_sv_2cv(sv, &stash, &gv, 0);
    bool found = cv != nullptr;
    if (!found && gv && GvGP(gv) && GvCV(gv) && !GvCVGEN(gv)) found = true;
    *sp = found ? &QN_sv_yes : &QN_sv_no;
    return NORMAL;
  }
  SV *const keysv = *sp--;
  SV *const agg = *sp;
  bool found;
  if (SvTYPE(agg) == SVt_PVHV)
    found = S_hv_exists((HV *)agg, keysv);
  else if (SvTYPE(agg) == SVt_PVAV)
    found = (QN_op->op_flags & OPf_SPECIAL) && Quon_av_exists((AV *)agg, SvIV(keysv));
  else
    Quon_die("Not a HASH reference");
  *sp = found ? &QN_sv_yes : &QN_sv_no;
  QN_stack_sp = sp;
  return NORMAL;
}

// ---- Anonymous constructors and a hash's truth ----

static OP *S_push_aggregate(SV **mark, SV *agg) {
  SV **sp = stack_extend(mark, 1);
  if (QN_op->op_flags & OPf_SPECIAL) {
    // A new temporary reference to the new aggregate, made in place.
    SV *const ref = S_new_rv_head(agg, SVs_TEMP);
    S_push_tmp(ref);
    *++sp = ref;
  } else {
    *++sp = Quon_sv_2mortal(agg);
  }
  QN_stack_sp = sp;
  return NORMAL;
}

// A new temporary reference to agg, whose room on the temporaries stack
// the caller has made sure of.
static inline SV *S_new_temp_ref(SV *agg) {
  SV *const ref = S_new_rv_head(agg, SVs_TEMP);
  QN_tmps_stack[++QN_tmps_ix] = ref;
  return ref;
}

// `[]`, `[f(), g()]`, `[$l, $r]`, `[undef, undef]`: a new reference to an
// array of at most its inline slots whose elements are all quick ones (see
// S_quick_element), made with no call: nothing in it can run code.
static inline bool S_anonlist_small(SV **first, SV **sp) {
  const SSize_t n = sp - first + 1;
  if (n > AvINLINE_SLOTS || !(QN_op->op_flags & OPf_SPECIAL) || QN_stack_max - sp < 1 ||
      QN_tmps_ix + 1 >= QN_tmps_max)
    return false;
  // The temporaries that can be taken are noted as they are checked.
  static_assert(AvINLINE_SLOTS < 32, "one bit per inline slot");
  unsigned taken = 0;
  for (SSize_t i = 0; i < n; ++i) {
    SV *const item = first[i];
    if (!item) return false;
    if (S_only_a_temporary(item))
      taken |= 1u << i;
    else if (!S_quick_copy_ok(item))
      return false;
  }
  AV *const av = S_new_plain_av();
  if (n > 0) {
    SV **const ary = AvINLINE(av);
    AvALLOC(av) = AvARRAY(av) = ary;
    // A temporary that occurs twice is taken once and then copied.
    for (SSize_t i = 0; i < n; ++i) {
      SV *const item = first[i];
      SV *sv = (taken & (1u << i)) && SvTEMP(item) ? S_take_temporary(item) : S_quick_copy(item);
      if (!sv) {
        sv = S_new_sv();
        Quon_sv_setsv_flags(sv, first[i], SV_GET_MAGIC | SV_NO_STEAL | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
      }
      ary[i] = sv;
    }
    AvFILLp(av) = AvMAX(av) = n - 1;
  }
  *first = S_new_temp_ref((SV *)av);
  QN_stack_sp = first;
  return true;
}

// `[]`, `{}`: a new reference to an empty array or hash, made in the
// pushmark op of the constructor (the peephole pass chose this run
// function), which then needs no mark. With no room at hand, the pushmark's
// own step, then the constructor's.
extern "C" OP *Quon_pp_empty_anon(void) {
  const OP *const anon = QN_op->op_next;
  SV **const sp = QN_stack_sp;
  if (UNLIKELY(QN_stack_max - sp < 1 || QN_tmps_ix + 1 >= QN_tmps_max)) return Quon_pp_pushmark();
  SV *const agg = anon->op_type == OP_ANONLIST ? (SV *)S_new_plain_av() : (SV *)Quon_newHV();
  sp[1] = S_new_temp_ref(agg);
  QN_stack_sp = sp + 1;
  return anon->op_next;
}

extern "C" OP *Quon_pp_anonlist(void) {
  SV **const sp = QN_stack_sp;
  const I32 markix = markstack_pop();
  if (S_anonlist_small(QN_stack_base + markix + 1, sp)) return NORMAL;
  SV **mark = QN_stack_base + markix;
  S_keep_items_if_magical(mark + 1, sp);
  AV *const av = Quon_av_make(sp - mark, mark + 1);
  mark = QN_stack_base + markix;
  return S_push_aggregate(mark, (SV *)av);
}

extern "C" OP *Quon_pp_anonhash(void) {
  SV **const sp = QN_stack_sp;
  const I32 markix = markstack_pop();
  SV **const mark = QN_stack_base + markix;
  HV *const hv = Quon_newHV();
  // A new hash has no magic: its buckets, which its first store would make,
  // are made here, and every store takes the common path.
  if (sp > mark) HvARRAY(hv) = (HE **)Quon_safesyscalloc(HvMAX(hv) + 1, sizeof(HE *));
  bool kept = false;
  for (SV **p = mark + 1; p <= sp; p += 2) {
    SV *const key = *p;
    // Reading a key or a value may run code that empties the array the
    // items came from: from then on the items left are kept alive.
    if (!kept && ((key && value_runs_code(key)) || (p < sp && p[1] && SvGMAGICAL(p[1])))) {
      keep_values_alive(p, sp - p + 1);
      kept = true;
    }
    // A value an array being made could take with no call (see
    // S_quick_element) is taken or copied the same way here.
    SV *val = p < sp && p[1] ? S_quick_element(p[1]) : nullptr;
    if (!val) {
      val = Quon_newSV(0);
      if (p < sp) {
        Quon_sv_setsv_flags(val, p[1], SV_GET_MAGIC | SV_SHARE_KEYS | SV_COW_OTHER_PVS);
      } else if (Quon_ckwarn(packWARN(WARNCAT_12))) {
        Quon_warner(packWARN(WARNCAT_12), "Odd number of elements in anonymous hash");
      }
    }
    Quon_hv_common(hv, key, nullptr, 0, 0, HVACT_STORE, val, 0);
  }
  return S_push_aggregate(QN_stack_base + markix, (SV *)hv);
}

extern "C" OP *Quon_pp_boolkeys(void) {
  SV **const sp = QN_stack_sp;
  HV *const hv = (HV *)*sp;
  if (MAGIC *mg = S_tied((SV *)hv)) {
    *sp = Quon_magic_scalarpack(hv, mg);
    return NORMAL;
  }
  *sp = (SSize_t)HvKEYS_RAW(hv) != (SSize_t)HvPLACEHOLDERS_get(hv) ? &QN_sv_yes : &QN_sv_no;
  return NORMAL;
}
