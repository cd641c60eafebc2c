// Run functions of s///: a constant replacement is done here at once, in
// place when it is no longer than the shortest match, else by building a
// new string; a computed replacement (s///e, or one built at run time) runs
// its code between matches inside a substitution frame, driven by substcont.
//
// Every match after the first runs on the pattern's private copy of the
// subject, so writing into the target never changes what later matches or
// $&, $1 and kin see.
#include "run/internal.h"

#include "run/pp.h"

// Appends bytes to the result string, which is always a plain string of
// this run's own that nothing else reads before the target takes its
// buffer. When the buffer has the room the bytes are copied in directly;
// else (and when taint is tracked, which the general append records) the
// general append grows it.
static inline void S_put(SV *dstr, const char *s, STRLEN n) {
  const STRLEN cur = SvCUR(dstr);
  if (LIKELY(cur + n < SvLEN(dstr) && !QN_tainting && !SvOOK(dstr))) {
    char *const d = SvPVX(dstr) + cur;
    memcpy(d, s, n);
    d[n] = '\0';
    SvCUR_set(dstr, cur + n);
    return;
  }
  Quon_sv_catpvn_flags(dstr, s, n, 0);
}

namespace {
// Appends bytes to the result string, upgrading byte text to UTF-8 first
// when the result is to be UTF-8 but the bytes are not.
struct ResultWriter {
  SV *dstr;
  SV *scratch = nullptr;  // reused for every upgraded stretch

  void append(const char *s, STRLEN n, bool upgrade) {
    if (!n) return;
    if (!upgrade) {
      S_put(dstr, s, n);
      return;
    }
    if (!scratch) scratch = Quon_sv_newmortal();
    Quon_sv_setpvn(scratch, s, n);
    SvUTF8_off(scratch);
    Quon_sv_utf8_upgrade_flags_grow(scratch, 0, 0);
    Quon_sv_catpvn_flags(dstr, SvPVX(scratch), SvCUR(scratch), 0);
  }
};

// The constant replacement's bytes, converted to UTF-8 when the target is.
struct Replacement {
  const char *bytes = nullptr;
  STRLEN len = 0;
  bool utf8 = false;
};
}  // namespace

static Replacement S_replacement(SV *dstr, SV *targ) {
  Replacement r;
  if (!dstr) return r;
  if (match_counts_as_utf8(targ) && !SvUTF8(dstr)) {
    STRLEN n;
    const char *p = SvPV_const(dstr, n);
    SV *nsv = Quon_sv_2mortal(Quon_newSVpvn(p, n));
    if (QN_encoding)
      Quon_sv_recode_to_utf8(nsv, QN_encoding);
    else
      Quon_sv_utf8_upgrade_flags_grow(nsv, 0, 0);
    r.bytes = SvPV_const(nsv, r.len);
    r.utf8 = true;
  } else {
    r.bytes = SvPV_const(dstr, r.len);
    r.utf8 = match_counts_as_utf8(dstr);
  }
  return r;
}

static void S_check_modifiable(SV *targ) {
  // The commonest target, a plain writable scalar, in one test.
  if (!(SvFLAGS(targ) & (SVf_FAKE | SVf_READONLY)) && SvTYPE(targ) <= SVt_PVMG) return;
  if ((SvFLAGS(targ) & (SVf_FAKE | SVf_READONLY)) == (SVf_FAKE | SVf_READONLY)) Quon_sv_force_normal_flags(targ, 0);
  const bool fake_glob = SvTYPE(targ) == SVt_PVGV && SvFAKE(targ);
  if ((SvREADONLY(targ) || isGV_with_GP(targ) || SvTYPE(targ) > SVt_PVLV) && !fake_glob)
    Quon_croak("%s", QN_no_modify);
}

// The target is a plain string now; taint and set-magic follow.
static void S_finish_target(SV *targ, int rxtainted, bool utf8) {
  SvFLAGS(targ) = (SvFLAGS(targ) & SVf_OK_CLEAR_MASK & ~(U32)(SVf_UTF8 | SVf_IVisUV)) | SVf_POK | SVp_POK;
  if (utf8) SvUTF8_on(targ);
  if (rxtainted) QN_tainted = true;
  SvSETMAGIC(targ);
  if (QN_tainting && QN_tainted) Quon_sv_magic(targ, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

// The target gives up its old buffer and takes the result string's.
static void S_take_result(SV *targ, SV *dstr) {
  char *buf = SvPVX(dstr);
  const STRLEN len = SvCUR(dstr);
  SvPV_set(dstr, nullptr);
  SvLEN_set(dstr, 0);
  SvCUR_set(dstr, 0);
  SvOK_off(dstr);
  const bool utf8 = SvUTF8(targ) != 0;
  Quon_sv_usepvn_flags(targ, buf, len, SV_HAS_NUL);
  if (utf8) SvUTF8_on(targ);
}

// Every match after the first goes on from the end of the one before, where
// \G stands. A match never starts before that point (the engine starts no
// match before the position it is given; the loops check it all the same,
// as the text between matches is copied from there).
static inline void *subst_gpos(ptrdiff_t at) { return INT2PTR(void *, (IV)at); }

// The number of substitutions made, the result; a statement of its own
// throws it away, so there it is only a true value.
static SV **S_push_count(SV **sp, I32 count, const OP *subst) {
  *++sp = (subst->op_flags & OPf_WANT) == OPf_WANT_VOID ? &QN_sv_yes : Quon_sv_2mortal(Quon_newSViv(count));
  return sp;
}

// Moves the matching onto the pattern's copy of the subject, when it has
// one of the same text.
static void S_onto_copy(REGEXP *rx, char **a, char **r, char **e) {
  struct regexp *const re = ReANY(rx);
  if (!(re->extflags & RXf_COPY_DONE) || !re->subbeg || re->subbeg == *a || re->sublen != (I32)(*e - *a)) return;
  const ptrdiff_t d = re->subbeg - *a;
  *a += d;
  *r += d;
  *e += d;
}

namespace {
struct SubstRun {
  PMOP *running;
  PMOP *pm;
  REGEXP *rx;
  SV *targ;
  char *a;  // subject start
  char *e;  // subject end
  I32 maxiters;
  U32 flags;  // exec flags of the first match, without EXEC_INTUITED
  int rxtainted;
  bool once;
  SV *literal;  // the pattern's text when the search alone finds its matches
};
}  // namespace

// A pattern that is nothing but its required text (match_literal_text),
// over a byte subject: each match is found by the engine's plain text
// search alone and recorded as the engine records it. Returns that text,
// or null for any other pattern or subject.
static SV *S_search_literal(const SubstRun &s) {
  if ((s.flags & (EXEC_STUDIED | EXEC_COPY_SUBJECT)) || match_counts_as_utf8(s.targ) || SvUTF8(s.targ) ||
      SvROK(s.targ))
    return nullptr;
  return match_literal_text(s.rx);
}

// The next match of such a pattern at or after `from`, in the subject from
// base to end: what exec(from, end, base, 0, ..., EXEC_NOT_FIRST) does for
// it. A place where the text does not stand is left to the engine.
static bool S_search_next(const SubstRun &s, char *from, char *end, char *base, I32 at) {
  struct regexp *const re = ReANY(s.rx);
  SV *const check = s.literal;
  const STRLEN n = SvCUR(check);
  QN_regsubjbeg = base;
  char *const found = Quon_re_intuit_fixed(s.rx, check, s.targ, from, end);
  if (!found) return false;
  if ((STRLEN)(end - found) < n || memcmp(found, SvPVX(check), n) != 0)
    return re->engine->exec(s.rx, from, end, base, 0, s.targ, subst_gpos(at), EXEC_NOT_FIRST) != 0;
  QN_regsubjend = end;
  re->offs[0].start = (I32)(found - base);
  re->offs[0].end = re->offs[0].start + (I32)n;
  re->lastparen = re->lastcloseparen = 0;
  re->extflags &= ~(U32)RXf_TAINTED_SEEN;
  return true;
}

// The first match of such a pattern, at the place the search found: what
// the engine's exec from there records, the subject's copy included. False,
// having done nothing, when the text does not stand there.
static bool S_search_first(const SubstRun &s, char *found) {
  struct regexp *const re = ReANY(s.rx);
  SV *const check = s.literal;
  const STRLEN n = SvCUR(check);
  if ((STRLEN)(s.e - found) < n || memcmp(found, SvPVX(check), n) != 0) return false;
  QN_regsubjbeg = s.a;
  QN_regsubjend = s.e;
  re->offs[0].start = (I32)(found - s.a);
  re->offs[0].end = re->offs[0].start + (I32)n;
  re->lastparen = re->lastcloseparen = 0;
  re->extflags &= ~(U32)RXf_TAINTED_SEEN;
  Quon_reg_keep_text(re, s.a, (size_t)(s.e - s.a), 0, false);
  return true;
}

// s/// with a constant replacement no longer than any match: the string is
// rewritten in its own buffer.
static SV **S_subst_in_place(SubstRun &s, const Replacement &c, char *r, SV **sp) {
  struct regexp *const re = ReANY(s.rx);
  char *const live = s.a;  // the target's buffer
  const I32 len = (I32)(s.e - s.a);
  QN_curpm = s.pm;
  SvFLAGS(s.targ) &= ~(U32)SVp_SCREAM;
  if (s.once) {
    char *const m = live + re->offs[0].start;
    char *const mend = live + re->offs[0].end;
    if (m - live > s.e - mend) {
      memmove(m, c.bytes, c.len);
      memmove(m + c.len, mend, (size_t)(s.e - mend));
      SvCUR_set(s.targ, (STRLEN)((m - live) + (I32)c.len + (s.e - mend)));
      SvPVX(s.targ)[SvCUR(s.targ)] = '\0';
    } else if (m > live) {
      char *const d = mend - c.len;
      memmove(d - (m - live), live, (size_t)(m - live));
      Quon_sv_chop(s.targ, d - (m - live));
      memmove(d, c.bytes, c.len);
    } else {
      Quon_sv_chop(s.targ, mend - c.len);
      if (c.len) memmove(mend - c.len, c.bytes, c.len);
    }
    if (s.rxtainted & 1) QN_tainted = true;
    *++sp = &QN_sv_yes;
    return sp;
  }
  // Later matches read the pattern's copy; the writes go to the target.
  char *ma = s.a, *mr = r, *me = s.e;
  S_onto_copy(s.rx, &ma, &mr, &me);
  I32 w = (I32)(r - s.a), rpos = w, iters = 0;
  const bool by_search = s.literal != nullptr;
  for (;;) {
    if (iters > s.maxiters) Quon_croak("Substitution loop");
    const I32 mstart = re->offs[0].start, mend = re->offs[0].end;
    if (rpos != w) memmove(live + w, live + rpos, (size_t)(mstart - rpos));
    w += mstart - rpos;
    if (c.len) memmove(live + w, c.bytes, c.len);
    w += (I32)c.len;
    rpos = mend;
    ++iters;
    if (by_search ? !S_search_next(s, ma + rpos, me, ma, rpos)
                  : !re->engine->exec(s.rx, ma + rpos, me, ma, mend == mstart ? 1 : 0, s.targ, subst_gpos(rpos),
                                      EXEC_NOT_FIRST))
      break;
    if (re->offs[0].start < rpos) break;
  }
  if (rpos != w) {
    memmove(live + w, live + rpos, (size_t)(len - rpos) + 1);
    SvCUR_set(s.targ, (STRLEN)(w + len - rpos));
  }
  if (s.rxtainted & 1) QN_tainted = true;
  return S_push_count(sp, iters, QN_op);
}

// s/// with a constant replacement, building a new string.
static SV **S_subst_copying(SubstRun &s, const Replacement &c, ResultWriter &out, char *r, SV **sp) {
  struct regexp *const re = ReANY(s.rx);
  const U32 flags = s.flags | EXEC_NOT_FIRST;
  const bool upgrade = c.utf8 && !SvUTF8(out.dstr);
  char *a = s.a, *e = s.e;
  I32 iters = 0;
  const bool by_search = s.literal && !(flags & ~(U32)EXEC_NOT_FIRST);
  for (;;) {
    if (iters > s.maxiters) Quon_croak("Substitution loop");
    S_onto_copy(s.rx, &a, &r, &e);
    char *const m = a + re->offs[0].start;
    out.append(r, (STRLEN)(m - r), upgrade);
    r = a + re->offs[0].end;
    if (c.len) S_put(out.dstr, c.bytes, c.len);
    ++iters;
    if (s.once) break;
    if (by_search ? !S_search_next(s, r, e, a, (I32)(r - a))
                  : !re->engine->exec(s.rx, r, e, a, m == r ? 1 : 0, s.targ, subst_gpos(r - a), flags))
      break;
    if (a + re->offs[0].start < r) break;
  }
  out.append(r, (STRLEN)(e - r), c.utf8 && !match_counts_as_utf8(s.targ));
  const bool utf8 = c.utf8 || match_counts_as_utf8(out.dstr);
  if (s.rxtainted & 1) QN_tainted = true;
  sp = S_push_count(sp, iters, QN_op);
  S_take_result(s.targ, out.dstr);
  S_finish_target(s.targ, s.rxtainted, utf8);
  return sp;
}

// Opens the frame in which the replacement code runs between matches.
static OP *S_start_computed(SubstRun &s, SV *dstr, char *r, I32 oldsave) {
  const I32 ix = cxstack_ix < cxstack_max ? cxstack_ix + 1 : Quon_cxinc();
  cxstack_ix = ix;
  struct subst *cx = &cxstack[ix].cx_u.cx_subst;
  cx->sbu_type = (U8)(CXt_SUBST | (s.once ? CXp_ONCE : 0));
  cx->sbu_rflags = (U8)(s.flags & (EXEC_COPY_SUBJECT | EXEC_STUDIED));
  cx->sbu_rxtainted = (U16)s.rxtainted;
  cx->sbu_iters = 0;
  cx->sbu_maxiters = s.maxiters;
  cx->sbu_oldsave = oldsave;
  cx->sbu_orig = s.a;
  cx->sbu_dstr = dstr;
  cx->sbu_targ = s.targ;
  cx->sbu_s = r;
  cx->sbu_m = s.a;
  cx->sbu_strend = s.e;
  cx->sbu_rxres = nullptr;
  cx->sbu_rx = (REGEXP *)SvREFCNT_inc((SV *)s.rx);
  Quon_rxres_save(&cx->sbu_rxres, s.rx);
  return s.running->op_pmreplrootu.op_pmreplroot;
}

// The result string, holding the text before the first match, is given
// room for about the whole subject at once: it is then grown by one policy
// for the whole result (the buffer's own geometric growth) rather than
// once for each of the first few pieces appended to a buffer of the
// prefix's size. The slack is small, as the target keeps this buffer.
[[gnu::noinline]] static SV *S_new_result(const char *prefix, STRLEN n, STRLEN subject_len) {
  const STRLEN room = subject_len + subject_len / 8 + 16;
  if (room < subject_len) return Quon_newSVpvn(prefix, n);
  SV *const result = Quon_newSV(room);
  Quon_sv_setpvn(result, prefix, n);
  return result;
}

static I32 S_max_iterations(REGEXP *rx, const char *s, STRLEN len) {
  STRLEN n = len;
  if (ReANY(rx)->extflags & RXf_MATCH_UTF8) n = Quon_utf8_length((const U8 *)s, (const U8 *)s + len);
  const U64 max = 2 * (U64)n + 10;
  return max > (U64)I32_MAX ? I32_MAX : (I32)max;
}

extern "C" OP *Quon_pp_subst(void) {
  dSP;
  SubstRun s{};
  s.running = cPMOPx(QN_op);
  SV *const dstr = (s.running->op_pmflags & PMf_CONST) ? POPs : nullptr;
  s.targ = match_take_target(&sp);
  const I32 oldsave = QN_savestack_ix;
  S_check_modifiable(s.targ);
  STRLEN len = 0;
  char *orig = SvPV(s.targ, len);
  bool force = !SvPOKp(s.targ) || SvTYPE(s.targ) == SVt_PVGV || !SvLEN(s.targ);
  s.rxtainted = ((s.running->op_pmregexp && (ReANY(s.running->op_pmregexp)->extflags & RXf_TAINTED)) ||
                 (QN_tainted && (s.running->op_pmflags & PMf_RETAINT)))
                    ? 1
                    : 0;
  if (QN_tainted) s.rxtainted |= 2;
  QN_tainted = false;

again:
  if (!s.running->op_pmregexp || !orig) Quon_croak("panic: pp_subst");
  s.pm = match_effective_pm(s.running);
  s.rx = s.pm->op_pmregexp;
  match_set_utf8(s.rx, match_counts_as_utf8(s.targ));
  s.a = orig;
  s.e = orig + len;
  s.maxiters = S_max_iterations(s.rx, orig, len);
  s.once = !(s.running->op_pmflags & PMf_GLOBAL);
  struct regexp *const re = ReANY(s.rx);
  {
    s.flags = 0;
    if (re->nparens > 0 || SvTEMP(s.targ) || QN_sawampersand || (re->extflags & (RXf_EVAL_SEEN | RXf_PMf_KEEPCOPY)))
      s.flags |= EXEC_COPY_SUBJECT;
    if ((SvFLAGS(s.targ) & (SVp_SCREAM | SVp_POK)) == (SVp_SCREAM | SVp_POK)) s.flags |= EXEC_STUDIED;
  }
  char *r = s.a;
  s.literal = dstr && match_intuit_usable(s.rx) ? S_search_literal(s) : nullptr;
  if (match_intuit_usable(s.rx)) {
    QN_regsubjbeg = s.a;
    r = s.literal ? Quon_re_intuit_fixed(s.rx, s.literal, s.targ, s.a, s.e)
                  : re->engine->intuit(s.rx, s.targ, s.a, s.e, s.flags, nullptr);
    if (!r) {
      match_unwind(oldsave);
      *++sp = &QN_sv_no;
      RETURN;
    }
  }
  const bool matched = (s.literal && !force && S_search_first(s, r)) ||
                       re->engine->exec(s.rx, r, s.e, s.a, 0, s.targ, nullptr, s.flags | EXEC_INTUITED) != 0;
  if (!matched) {
    match_unwind(oldsave);
    *++sp = &QN_sv_no;
    RETURN;
  }
  if (force) {
    orig = Quon_sv_pvn_force_flags(s.targ, &len, 0);
    force = false;
    goto again;
  }
  // Read only now: the replacement may be the target itself, whose buffer
  // forcing may have moved.
  const Replacement c = S_replacement(dstr, s.targ);

  const bool in_place = dstr && (I32)c.len <= re->minlenret && (s.once || !(s.flags & EXEC_COPY_SUBJECT)) &&
                        !(re->extflags & RXf_LOOKBEHIND_SEEN) && (!c.utf8 || SvUTF8(s.targ));
  if (in_place) {
    sp = S_subst_in_place(s, c, r, sp);
    S_finish_target(s.targ, s.rxtainted, c.utf8 || SvUTF8(s.targ));
    match_unwind(oldsave);
    RETURN;
  }

  SV *const result = S_new_result(s.a, (STRLEN)(r - s.a), len);
  if (match_counts_as_utf8(s.targ)) SvUTF8_on(result);
  SAVEFREESV(result);
  QN_curpm = s.pm;
  if (!dstr) {
    PUTBACK;
    return S_start_computed(s, result, r, oldsave);
  }
  ResultWriter out{result};
  sp = S_subst_copying(s, c, out, r, sp);
  match_unwind(oldsave);
  RETURN;
}

// ---- The continuation of a computed replacement ----

// The frame's last step: the target takes the result, the count is left.
static OP *S_finish_computed(struct subst *cx, PMOP *pm, SV **sp, I32 count) {
  SV *const targ = cx->sbu_targ;
  SV *const dstr = cx->sbu_dstr;
  const bool utf8 = match_counts_as_utf8(dstr);
  S_take_result(targ, dstr);
  if (cx->sbu_rxtainted & 1) QN_tainted = true;
  sp = S_push_count(sp, count, (const OP *)pm);
  S_finish_target(targ, cx->sbu_rxtainted, utf8);
  match_unwind(cx->sbu_oldsave);
  REGEXP *const rx = cx->sbu_rx;
  Quon_rxres_free(&cx->sbu_rxres);
  cxstack_ix--;
  SvREFCNT_dec((SV *)rx);
  QN_stack_sp = sp;
  return pm->op_next;
}

extern "C" OP *Quon_pp_substcont(void) {
  dSP;
  struct subst *const cx = &cxstack[cxstack_ix].cx_u.cx_subst;
  PMOP *const pm = (PMOP *)cLOGOPx(QN_op)->op_other;
  REGEXP *const rx = cx->sbu_rx;
  // The op reads its frame's pattern from here on (its own may have been
  // recompiled by a nested run); the empty pattern keeps standing for the
  // last successful match.
  if (pm->op_pmregexp != rx && pm->op_pmregexp && match_source_len(pm->op_pmregexp) != 0) {
    SvREFCNT_dec((SV *)pm->op_pmregexp);
    pm->op_pmregexp = (REGEXP *)SvREFCNT_inc((SV *)rx);
  }
  Quon_rxres_restore(&cx->sbu_rxres, rx);
  SV *const targ = cx->sbu_targ;
  SV *const dstr = cx->sbu_dstr;
  match_set_utf8(rx, match_counts_as_utf8(targ));
  struct regexp *const re = ReANY(rx);
  const bool upgrade = match_counts_as_utf8(dstr) && !SvUTF8(targ);
  ResultWriter out{dstr};
  char *r = cx->sbu_s;
  const I32 done_count = cx->sbu_iters++;
  if (done_count) {
    if (cx->sbu_iters > cx->sbu_maxiters) Quon_croak("Substitution loop");
    SV *value = POPs;
    if (!(cx->sbu_rxtainted & 2) && value && SvMAGICAL(value) && Quon_sv_tainted(value)) cx->sbu_rxtainted |= 2;
    // A string value of the result's own kind is its bytes as they are.
    if (value && SvPOK(value) && !SvUTF8(value) == !SvUTF8(dstr))
      S_put(dstr, SvPVX_const(value), SvCUR(value));
    else if (value)
      Quon_sv_catsv_flags(dstr, value, 0);
    r = cx->sbu_s;
    U32 flags = EXEC_NOT_FIRST;
    if (!(cx->sbu_rflags & EXEC_COPY_SUBJECT)) flags |= EXEC_COPY_SUBJECT;
    const bool finished =
        (cx->sbu_type & CXp_ONCE) ||
        !re->engine->exec(rx, r, cx->sbu_strend, cx->sbu_orig, r == cx->sbu_m ? 1 : 0, targ,
                          subst_gpos(r - cx->sbu_orig), flags) ||
        cx->sbu_orig + re->offs[0].start < r;
    if (finished) {
      if (r < cx->sbu_strend) out.append(r, (STRLEN)(cx->sbu_strend - r), upgrade);
      return S_finish_computed(cx, pm, sp, done_count);
    }
  }
  if ((re->extflags & RXf_COPY_DONE) && re->subbeg && re->subbeg != cx->sbu_orig) {
    const ptrdiff_t d = re->subbeg - cx->sbu_orig;
    cx->sbu_orig += d;
    cx->sbu_strend += d;
    r += d;
  }
  char *const m = cx->sbu_orig + re->offs[0].start;
  if (m > r) out.append(r, (STRLEN)(m - r), upgrade);
  cx->sbu_m = m;
  cx->sbu_s = cx->sbu_orig + re->offs[0].end;
  // The replacement code sees pos() at the start of the match.
  if (SvTYPE(targ) < SVt_PVMG) Quon_sv_upgrade(targ, SVt_PVMG);
  match_pos_magic(targ)->mg_len = (I32)(m - cx->sbu_orig);
  Quon_rxres_save(&cx->sbu_rxres, rx);
  QN_stack_sp = sp;
  return pm->op_pmstashstartu.op_pmreplstart;
}
