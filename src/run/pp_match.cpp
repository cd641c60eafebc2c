// Run functions of the pattern operators other than substitution and split:
// m// (with /g walking pos()), qr//, run-time compilation of interpolated
// patterns, and the small helpers pushre, regcreset and reset; and the
// state vector a substitution keeps its pattern's results in.
#include "run/internal.h"

#include <climits>

#include "run/pp.h"

// ---- The state vector ----

extern "C" void Quon_rxres_save(void **rsp, REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  UV *p = (UV *)*rsp;
  if (r->suboffset || r->sub_stretch) {
    // The vector records whole-subject copies only; a partial one (never
    // left by a substitution's own match) is dropped.
    if (r->extflags & RXf_COPY_DONE) Safefree(r->subbeg);
    r->extflags &= ~(U32)RXf_COPY_DONE;
    r->subbeg = nullptr;
    r->sublen = r->suboffset = 0;
    r->sub_stretch = 0;
  }
  const U64 words = 6 + 2 * (U64)r->nparens;
  if (words > (U64)(I32_MAX / sizeof(UV))) Quon_croak("%s", QN_memory_wrap);
  if (!p || p[1] < r->nparens) {
    if (p)
      Renew(p, words, UV);
    else
      Newx(p, words, UV);
    *rsp = p;
  }
  p[0] = (r->extflags & RXf_COPY_DONE) ? PTR2UV(r->subbeg) : 0;
  r->extflags &= ~(U32)RXf_COPY_DONE;
  p[1] = r->nparens;
  p[2] = PTR2UV(r->subbeg);
  p[3] = (UV)r->sublen;
  for (U32 i = 0; i <= r->nparens; ++i) {
    p[4 + 2 * i] = (UV)(IV)r->offs[i].start;
    p[5 + 2 * i] = (UV)(IV)r->offs[i].end;
  }
}

extern "C" void Quon_rxres_restore(void **rsp, REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  UV *p = (UV *)*rsp;
  if (r->extflags & RXf_COPY_DONE) Safefree(r->subbeg);
  if (p[0])
    r->extflags |= RXf_COPY_DONE;
  else
    r->extflags &= ~(U32)RXf_COPY_DONE;
  p[0] = 0;
  r->nparens = (U32)p[1];
  r->subbeg = INT2PTR(char *, p[2]);
  r->sublen = (I32)p[3];
  r->suboffset = 0;
  r->sub_stretch = 0;
  for (U32 i = 0; i <= r->nparens; ++i) {
    r->offs[i].start = (I32)(IV)p[4 + 2 * i];
    r->offs[i].end = (I32)(IV)p[5 + 2 * i];
  }
}

extern "C" void Quon_rxres_free(void **rsp) {
  UV *p = (UV *)*rsp;
  if (!p) return;
  if (p[0]) Safefree(INT2PTR(char *, p[0]));
  Safefree(p);
  *rsp = nullptr;
}

// ---- m// ----

namespace {
// One run of a match op: what the attempts share.
struct MatchRun {
  PMOP *running;  // the op being run: its /g, /c and once-only flags count
  PMOP *pm;       // the op whose pattern is used (the last match's for //)
  REGEXP *rx;
  SV *targ;
  char *base;  // subject start
  char *end;
  U8 gimme;
  bool global;
  bool utf8;
  U32 exec_flags;
  void *gpos;  // \G position handed to the engine, as an offset
  int rxtainted;
  // A /g attempt goes on from `from` (an offset; -1: from the start). When
  // `stalled`, the match there did not move past it (it was empty, or
  // ended where it went on from), and the next one must end beyond it.
  I32 from;
  bool stalled;
  bool float_gpos;  // this attempt starts at the subject's start (\G floats)
};
}  // namespace

// Reads pos() for a /g match (and for \G in any match): where the first
// attempt goes on from, and the \G position.
static void S_setup_position(MatchRun &m) {
  struct regexp *const r = ReANY(m.rx);
  m.from = -1;
  m.stalled = false;
  MAGIC *mg = match_find_pos(m.targ);
  if (!mg || mg->mg_len < 0) return;
  const I32 p = mg->mg_len;
  if (r->extflags & RXf_GPOS_SEEN) m.gpos = INT2PTR(void *, (IV)p);
  if (!m.global) return;
  m.from = p;
  m.stalled = (mg->mg_flags & MGf_MINMATCH) != 0;
  m.float_gpos = (r->extflags & (RXf_GPOS_SEEN | RXf_ANCH_GPOS | RXf_GPOS_FLOAT)) == (RXf_GPOS_SEEN | RXf_GPOS_FLOAT);
}

// After a /g match: the next attempt goes on from its end.
static void S_advance(MatchRun &m) {
  struct regexp *const r = ReANY(m.rx);
  const I32 s = r->offs[0].start, e = r->offs[0].end;
  m.stalled = s == e || e <= m.from;
  m.from = e;
  m.float_gpos = false;
  m.gpos = (r->extflags & RXf_GPOS_SEEN) ? INT2PTR(void *, (IV)e) : nullptr;
}

static U32 S_exec_flags(const MatchRun &m, bool copy_for_captures) {
  struct regexp *const r = ReANY(m.rx);
  U32 flags = 0;
  if (copy_for_captures || SvTEMP(m.targ) || QN_sawampersand || (r->extflags & (RXf_EVAL_SEEN | RXf_PMf_KEEPCOPY)))
    flags |= EXEC_COPY_SUBJECT;
  if ((SvFLAGS(m.targ) & (SVp_SCREAM | SVp_POK)) == (SVp_SCREAM | SVp_POK)) flags |= EXEC_STUDIED;
  return flags;
}

// Stores where the next /g match goes on from as pos().
static void S_store_position(const MatchRun &m) {
  MAGIC *mg = match_pos_magic(m.targ);
  mg->mg_len = m.from;
  if (m.stalled)
    mg->mg_flags |= MGf_MINMATCH;
  else
    mg->mg_flags &= ~MGf_MINMATCH;
}

// The match was confirmed by the required-substring search alone: the
// results are set up here, as the matcher would have.
static void S_intuit_confirmed(MatchRun &m, char *found) {
  struct regexp *const r = ReANY(m.rx);
  r->offs[0].start = (I32)(found - m.base);
  I32 span = r->minlenret;
  if (m.utf8) {
    const char *q = found;
    for (I32 i = 0; i < r->minlenret && q < m.end; ++i) q += QN_utf8skip[(U8)*q];
    span = (I32)(q - found);
  }
  r->offs[0].end = r->offs[0].start + span;
  r->lastparen = r->lastcloseparen = 0;
  // The subject may change before $& is read: the results keep a copy,
  // of the match alone when nothing reads the text around it (character
  // offsets of a UTF-8 subject are counted from its start).
  if (m.utf8)
    Quon_reg_keep_text(r, m.base, (size_t)(m.end - m.base), 0, false);
  else
    Quon_reg_keep_text(r, found, (size_t)span, r->offs[0].start, true);
}

// Pushes the groups of the match just made (the whole match under /g when
// there are none).
static SV **S_push_captures(const MatchRun &m, SV **sp) {
  struct regexp *const r = ReANY(m.rx);
  const U32 n = r->nparens;
  const U32 first = (m.global && n == 0) ? 0 : 1;
  const U32 last = (m.global && n == 0) ? 0 : n;
  sp = stack_extend(sp, (SSize_t)(last - first + 1));
  const I32 sublen = (I32)(m.end - m.base);
  for (U32 i = first; i <= last; ++i) {
    SV *sv = Quon_sv_newmortal();
    const I32 s = r->offs[i].start, e = r->offs[i].end;
    if (s != -1 && e != -1) {
      if (s < 0 || e < 0 || e < s || e > sublen) Quon_croak("panic: pp_match start/end pointers");
      Quon_sv_setpvn(sv, m.base + s, (STRLEN)(e - s));
      if (m.utf8 && Quon_is_utf8_string((const U8 *)m.base + s, (STRLEN)(e - s))) SvUTF8_on(sv);
    }
    *++sp = sv;
  }
  return sp;
}

static void S_mark_success(MatchRun &m) {
  QN_curpm = m.pm;
  if (m.running->op_pmflags & PMf_ONCE) m.running->op_pmflags |= PMf_USED;
}

static void S_taint_result(const MatchRun &m) {
  struct regexp *const r = ReANY(m.rx);
  if (m.rxtainted & 1) r->extflags |= RXf_TAINTED_SEEN;
  if (r->extflags & RXf_TAINTED_SEEN) QN_tainted = true;
}

// Whether the required substring, which is the whole pattern, stands at
// the place the search reported: only then is the match taken without the
// matcher. A substring that must end the subject is left to the matcher.
static bool S_literal_at(const MatchRun &m, const char *found) {
  struct regexp *const r = ReANY(m.rx);
  if (r->extflags & RXf_INTUIT_TAIL) return false;
  SV *const check = r->engine->checkstr(m.rx);
  if (!check || !SvPOK(check) || r->minlenret < 0 || SvCUR(check) != (STRLEN)r->minlenret) return false;
  const STRLEN n = SvCUR(check);
  return (STRLEN)(m.end - found) >= n && memcmp(found, SvPVX(check), n) == 0;
}

// One attempt from the current state. Returns false when there is no match.
static bool S_attempt(MatchRun &m, bool *by_intuit) {
  struct regexp *const r = ReANY(m.rx);
  char *start = m.base;
  I32 minend = 0;
  if (m.from >= 0) {
    // A \G that stands gpos_offset characters into the match may need an
    // earlier start; the match must still end at `from` (empty there) or,
    // when stalled, beyond it.
    char *const from = m.base + m.from;
    if (from > m.end) return false;
    start = m.float_gpos ? m.base : match_back_chars(from, r->gpos_offset, m.base, m.utf8);
    minend = (I32)(from - start) + (m.stalled ? 1 : 0);
    if (start + r->minlen > m.end) return false;
  }
  *by_intuit = false;
  if (match_intuit_usable(m.rx) && m.utf8 == (SvUTF8(m.rx) != 0)) {
    QN_regsubjbeg = m.base;
    char *found = ReANY(m.rx)->engine->intuit(m.rx, m.targ, start, m.end, m.exec_flags, nullptr);
    if (!found) return false;
    if ((r->extflags & RXf_CHECK_ALL) && !QN_sawampersand && !(r->extflags & RXf_PMf_KEEPCOPY) &&
        ((r->extflags & RXf_NOSCAN) || !((r->extflags & RXf_INTUIT_TAIL) && (m.exec_flags & EXEC_STUDIED))) &&
        !SvROK(m.targ) && S_literal_at(m, found)) {
      S_mark_success(m);
      S_intuit_confirmed(m, found);
      *by_intuit = true;
      return true;
    }
  }
  // Without groups, $&-style variables or code blocks nothing reads the
  // subject after the match: the engine is spared the copy, and a copy left
  // from an earlier match is dropped so that no stale text is shown.
  const bool no_copy = !(m.exec_flags & EXEC_COPY_SUBJECT) && r->nparens == 0 && !m.utf8;
  U32 flags = no_copy ? m.exec_flags | EXEC_NOT_FIRST : m.exec_flags;
  // A list-context //g reads every match from the subject itself and keeps
  // the first match's copy for the last one's groups: that copy must be whole.
  if (!QN_sawprepost && !(m.global && m.gimme == G_ARRAY)) flags |= EXEC_COPY_STRETCH;
  if (!r->engine->exec(m.rx, start, m.end, m.base, minend, m.targ, m.gpos, flags)) return false;
  // Started early for a \G: a match that ends at `from` without being
  // empty there covers only text the loop has passed. The next match is
  // then the leftmost of those that start early and go beyond `from`, and
  // of those that start at `from` or later.
  if (start + minend == m.base + m.from && r->offs[0].end == m.from && r->offs[0].start < m.from) {
    char *const from = m.base + m.from;
    if (!r->engine->exec(m.rx, start, m.end, m.base, minend + 1, m.targ, m.gpos, flags) ||
        r->offs[0].start >= m.from) {
      if (!r->engine->exec(m.rx, from, m.end, m.base, 0, m.targ, m.gpos, flags)) return false;
    }
  }
  if (no_copy && (r->extflags & RXf_COPY_DONE)) {
    Safefree(r->subbeg);
    r->extflags &= ~(U32)RXf_COPY_DONE;
    r->subbeg = nullptr;
    r->sublen = r->suboffset = 0;
    r->sub_stretch = 0;
  }
  S_mark_success(m);
  return true;
}

// A single match of a byte string, not studied, against a pattern that is
// its literal text alone (match_literal_text): the general path's steps for
// just that case, the search for the text and the results the matcher would
// leave. Returns the next op, or nullptr (nothing changed) when the general
// path must run. sp is the stack without the target.
[[gnu::noinline]] static OP *S_literal_match(PMOP *pm, SV *targ, SV **sp) {
  REGEXP *const rx = pm->op_pmregexp;
  SV *const check = (SvFLAGS(targ) & SVp_SCREAM) ? nullptr : match_literal_text(rx);
  if (!check) return nullptr;
  MatchRun m{};
  m.running = m.pm = pm;
  m.rx = rx;
  m.targ = targ;
  m.base = SvPVX(targ);
  m.end = m.base + SvCUR(targ);
  QN_regsubjbeg = m.base;
  char *const found = Quon_re_intuit_fixed(rx, check, targ, m.base, m.end);
  const STRLEN n = SvCUR(check);
  if (found && ((STRLEN)(m.end - found) < n || memcmp(found, SvPVX(check), n) != 0)) return nullptr;
  m.rxtainted = ((ReANY(rx)->extflags & RXf_TAINTED) || (QN_tainted && (pm->op_pmflags & PMf_RETAINT))) ? 1 : 0;
  QN_tainted = false;
  match_set_utf8(rx, false);
  if (!found) {
    if (op_context() != G_ARRAY) *++sp = &QN_sv_no;
  } else {
    S_mark_success(m);
    S_intuit_confirmed(m, found);
    S_taint_result(m);
    *++sp = &QN_sv_yes;
  }
  QN_stack_sp = sp;
  return QN_op->op_next;
}

// A single match of a byte string that the pattern's prefix filter rules
// out (or, for a pattern anchored at the start, its required substring
// there), the commonest outcome of a filter over lines: the general path's
// steps for just that case. Returns the next op, or nullptr (nothing
// changed) when the general path must run; *fits then says whether the
// filter was asked and let the subject through.
static inline OP *S_ruled_out(bool *fits) {
  OP *const op = QN_op;
  const PMOP *const pm = cPMOPx(op);
  REGEXP *const rx = pm->op_pmregexp;
  if (!rx || (pm->op_pmflags & (PMf_GLOBAL | PMf_USED)) || !match_source_len(rx)) return nullptr;
  const U32 intflags = ReANY(rx)->intflags;
  if (!(intflags & (INTF_PREFIX | INTF_START_LITERAL | INTF_FIXED_CHECK))) return nullptr;
  const bool prefix = intflags & INTF_PREFIX;
  SV **sp = QN_stack_sp;
  SV *targ;
  if (op->op_flags & OPf_STACKED) {
    targ = *sp--;
  } else if (op->op_private & OPpTARGET_MY) {
    targ = QN_curpad[op->op_targ];
  } else {
    targ = GvSV(QN_defgv);
    if (!targ || QN_stack_max - sp < 1) return nullptr;
  }
  if ((SvFLAGS(targ) & (SVf_POK | SVs_GMG | SVf_UTF8)) != SVf_POK) return nullptr;
  if (!prefix) {
    // A pattern with the prefix filter has no fixed text (see regcomp).
    if (intflags & INTF_FIXED_CHECK) return S_literal_match(cPMOPx(op), targ, sp);
    if (!Quon_reg_start_rejects(rx, SvPVX(targ), SvPVX(targ) + SvCUR(targ))) return nullptr;
  } else if (!Quon_reg_prefix_rejects(rx, SvPVX(targ), SvPVX(targ) + SvCUR(targ))) {
    *fits = (ReANY(rx)->engine == &QN_core_reg_engine);
    return nullptr;
  }
  QN_tainted = false;
  match_set_utf8(rx, false);
  if (op_context() != G_ARRAY) *++sp = &QN_sv_no;
  QN_stack_sp = sp;
  return op->op_next;
}

// Everything but the ruled-out case; fits as S_ruled_out left it.
[[gnu::noinline]] static OP *S_match(bool fits) {
  dSP;
  MatchRun m{};
  m.running = cPMOPx(QN_op);
  m.gimme = op_context();
  m.targ = match_take_target(&sp);
  const I32 oldsave = QN_savestack_ix;
  REGEXP *rx = m.running->op_pmregexp;
  if (!rx) Quon_croak("panic: pp_match");
  STRLEN len = 0;
  char *s = SvPV_flags(m.targ, len, ReANY(rx)->parent_re ? 0 : SV_GET_MAGIC);
  if (!s) Quon_croak("panic: pp_match");
  m.base = s;
  m.end = s + len;
  m.rxtainted = ((ReANY(rx)->extflags & RXf_TAINTED) || (QN_tainted && (m.running->op_pmflags & PMf_RETAINT))) ? 1 : 0;
  QN_tainted = false;
  m.utf8 = match_counts_as_utf8(m.targ);
  m.global = (m.running->op_pmflags & PMf_GLOBAL) != 0;
  const bool keep_pos = (m.running->op_pmflags & PMf_CONTINUE) != 0;
  match_set_utf8(rx, m.utf8);
  bool reset_pos = false;
  const SSize_t base = sp - QN_stack_base;

  if (!(m.running->op_pmflags & PMf_USED)) {
    m.pm = match_effective_pm(m.running);
    m.rx = m.pm->op_pmregexp;
    if (m.rx != rx) match_set_utf8(m.rx, m.utf8);
    struct regexp *const r = ReANY(m.rx);
    // A single match in a byte subject that the pattern's prefix filter
    // rules out fails at once, as the search would.
    const bool ruled_out = !fits && !m.global && !m.utf8 && (r->intflags & INTF_PREFIX) &&
                           Quon_reg_prefix_rejects(m.rx, s, m.end);
    if (!ruled_out && (r->minlen <= 0 || len >= (STRLEN)r->minlen)) {
      reset_pos = m.global && !keep_pos;
      S_setup_position(m);
      m.exec_flags |= EXEC_INTUITED | S_exec_flags(m, !m.global && r->nparens > 0) | (fits ? EXEC_PREFIX_FITS : 0);
      for (;;) {
        bool by_intuit = false;
        const SSize_t depth = match_guard_stack(sp);
        const bool found = S_attempt(m, &by_intuit);
        sp = QN_stack_base + depth;
        if (!found) break;
        S_taint_result(m);
        if (by_intuit && !m.global) {
          match_unwind(oldsave);
          PUSHs(&QN_sv_yes);
          RETURN;
        }
        if (m.global) S_advance(m);
        if (m.gimme != G_ARRAY) {
          if (m.global) S_store_position(m);
          match_unwind(oldsave);
          PUSHs(&QN_sv_yes);
          RETURN;
        }
        sp = S_push_captures(m, sp);
        if (!m.global) {
          if (r->nparens == 0) PUSHs(&QN_sv_yes);
          match_unwind(oldsave);
          RETURN;
        }
        m.exec_flags |= EXEC_NOT_FIRST;
        if (keep_pos) S_store_position(m);
      }
    }
  }

  // No (further) match.
  if (reset_pos) {
    if (MAGIC *mg = match_find_pos(m.targ)) mg->mg_len = -1;
  }
  match_unwind(oldsave);
  if (m.gimme != G_ARRAY) {
    sp = QN_stack_base + base;
    PUSHs(&QN_sv_no);
  }
  RETURN;
}

extern "C" OP *Quon_pp_match(void) {
  bool fits = false;
  if (OP *const next = S_ruled_out(&fits)) return next;
  return S_match(fits);
}

// ---- qr// ----

extern "C" OP *Quon_pp_qr(void) {
  dSP;
  REGEXP *rx = cPMOPx(QN_op)->op_pmregexp;
  if (!rx) Quon_croak("panic: pp_qr");
  SV *pkg = ReANY(rx)->engine->qr_package(rx);
  REGEXP *copy = Quon_reg_temp_copy(nullptr, rx);
  SV *rv = Quon_sv_2mortal(Quon_newRV_noinc((SV *)copy));
  if (pkg) {
    Quon_sv_bless(rv, Quon_gv_stashsv(pkg, GVFETCH_ADD));
    SvREFCNT_dec(pkg);
  }
  if ((ReANY(rx)->extflags & RXf_TAINTED) && QN_tainting) Quon_sv_magic(rv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  sp = stack_extend(sp, 1);
  PUSHs(rv);
  RETURN;
}

// ---- Run-time compilation ----

// An object with a qr overload stands for the pattern its method returns.
static SV *S_qr_overloaded(SV *part) {
  if (!QN_amagic_generation || !SvAMAGIC(part)) return part;
  SV *got = Quon_amagic_call(part, &QN_sv_undef, AMG_QR, AMCALL_UNARY);
  if (!got) return part;
  if (SvTYPE(got) == SVt_REGEXP || (SvROK(got) && SvTYPE(SvRV(got)) == SVt_REGEXP)) return got;
  Quon_croak("Overloaded qr did not return a REGEXP");
}

// Joins the interpolated parts into the op's own value.
static SV *S_join_parts(SV **mark, SV **sp) {
  SV *joined = op_target();
  Quon_sv_setpvn(joined, "", 0);
  for (SV **p = mark + 1; p <= sp; ++p) {
    SV *part = *p ? *p : &QN_sv_undef;
    if (QN_amagic_generation) {
      part = S_qr_overloaded(part);
      if (SvAMAGIC(joined) || SvAMAGIC(part)) {
        if (SV *got = Quon_amagic_call(joined, part, AMG_CONCAT, AMCALL_ASSIGN)) {
          Quon_sv_setsv_flags(joined, got, SV_GMAGIC);
          continue;
        }
      }
    }
    Quon_sv_catsv_flags(joined, part, SV_GMAGIC);
  }
  SvSETMAGIC(joined);
  return joined;
}

// The operand of the match the pattern belongs to.
static SV *S_match_operand(PMOP *pm, SV **sp) {
  if (pm->op_flags & OPf_STACKED) return *sp;
  if (pm->op_private & OPpTARGET_MY) return QN_curpad[pm->op_targ];
  return GvSVn(QN_defgv);
}

static bool S_same_source(REGEXP *rx, const char *text, STRLEN len, bool utf8) {
  if (!rx || match_source_len(rx) != len) return false;
  if ((SvUTF8(rx) != 0) != utf8) return false;
  return memcmp(SvPVX(rx) + ReANY(rx)->wrap_prefix_len, text, len) == 0;
}

// Whether the parts, joined, would give the source of the pattern compiled
// last time, so that the join and S_compile's own comparison can both be
// skipped. Only plain byte strings are looked at: a part with magic, a
// reference (overloading, qr objects), a pattern, a glob or characters
// makes the caller join as before, since reading it may do more than yield
// its bytes.
static bool S_parts_unchanged(REGEXP *rx, SV **mark, SV **sp) {
  if (!rx || SvUTF8(rx)) return false;
  const char *src = SvPVX(rx) + ReANY(rx)->wrap_prefix_len;
  STRLEN left = match_source_len(rx);
  for (SV **p = mark + 1; p <= sp; ++p) {
    SV *part = *p;
    if (!part || SvTYPE(part) > SVt_PVMG ||
        (SvFLAGS(part) & (SVf_POK | SVf_ROK | SVf_UTF8 | SVs_GMG)) != SVf_POK)
      return false;
    const STRLEN len = SvCUR(part);
    if (len > left || memcmp(SvPVX(part), src, len) != 0) return false;
    src += len;
    left -= len;
  }
  return left == 0;
}

static void S_compile(PMOP *pm, SV *source) {
  STRLEN len = 0;
  const char *text = SvOK(source) || SvGMAGICAL(source) ? SvPV_const(source, len) : "";
  if (!SvOK(source)) len = 0;
  if (S_same_source(pm->op_pmregexp, text, len, SvUTF8(source) != 0)) return;
  const RegexEngine *eng = nullptr;
  if (REGEXP *old = pm->op_pmregexp) {
    eng = ReANY(old)->engine;
    pm->op_pmregexp = nullptr;
    SvREFCNT_dec(old);
  } else {
    eng = Quon_reg_engine_of_cop(QN_curcop);
  }
  const U32 flags = pm->op_pmflags & PMf_COMPILETIME;
  if (QN_op->op_flags & OPf_SPECIAL) QN_reginterp_cnt = I32_MAX;
  SV *pat = source;
  if (SvUTF8(source) && QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES))
    pat = Quon_sv_2mortal(Quon_newSVpvn(text, len));
  else if (!SvOK(source))
    pat = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  // A compile that dies must not leave code blocks allowed for the next one.
  try {
    pm->op_pmregexp = eng->comp(pat, flags);
  } catch (...) {
    QN_reginterp_cnt = 0;
    throw;
  }
  QN_reginterp_cnt = 0;
}

extern "C" OP *Quon_pp_regcomp(void) {
  dSP;
  PMOP *const pm = (PMOP *)cLOGOPx(QN_op)->op_other;
  SV *value = nullptr;
  if (QN_op->op_flags & OPf_STACKED) {
    dMARK;
    PUTBACK;
    if (!S_parts_unchanged(pm->op_pmregexp, mark, sp)) value = S_join_parts(mark, sp);
    sp = mark;
  } else {
    value = POPs;
    if (!value) value = &QN_sv_undef;
    PUTBACK;
    value = S_qr_overloaded(value);
  }
  SV *re = value && SvROK(value) ? SvRV(value) : value;
  // A tainted pattern object keeps its taint in the copy made from it.
  bool tainted = false;
  if (!value) {
    // The pattern is the one compiled last time.
  } else if (re && SvTYPE(re) == SVt_REGEXP) {
    tainted = (ReANY((REGEXP *)re)->extflags & RXf_TAINTED) != 0;
    if (pm->op_type == OP_MATCH) {
      const bool tainted = QN_tainted;
      SV *operand = S_match_operand(pm, sp);
      SvGETMAGIC(operand);
      QN_tainted = tainted;
    }
    REGEXP *old = pm->op_pmregexp;
    pm->op_pmregexp = Quon_reg_temp_copy(nullptr, (REGEXP *)re);
    SvREFCNT_dec(old);
  } else {
    S_compile(pm, value);
  }
  if (QN_tainting && pm->op_pmregexp) {
    if (QN_tainted || tainted)
      ReANY(pm->op_pmregexp)->extflags |= RXf_TAINTED;
    else
      ReANY(pm->op_pmregexp)->extflags &= ~(U32)RXf_TAINTED;
  }
  if (pm->op_pmflags & PMf_KEEP) {
    // Compiled once: later runs skip the pattern's evaluation.
    pm->op_private &= ~OPpRUNTIME;
    cLOGOPx(QN_op)->op_first->op_next = QN_op->op_next;
  }
  RETURN;
}

extern "C" OP *Quon_pp_regcreset(void) {
  QN_reginterp_cnt = 0;
  QN_tainted = false;
  return NORMAL;
}

extern "C" OP *Quon_pp_pushre(void) {
  dSP;
  sp = stack_extend(sp, 1);
  PUSHs((SV *)QN_op);
  RETURN;
}

extern "C" OP *Quon_pp_reset(void) {
  dSP;
  const char *s = "";
  if ((QN_op->op_private & 15) >= 1) {
    SV *arg = POPs;
    s = arg ? SvPV_nolen(arg) : "";
  }
  Quon_sv_reset(s, QN_curcop ? CopSTASH(QN_curcop) : QN_defstash);
  sp = stack_extend(sp, 1);
  PUSHs(&QN_sv_yes);
  RETURN;
}
