// Run function of split: fixed paths for the patterns the engine marks
// (awk mode, white-space runs, /^/, the empty pattern, a literal
// separator) and the general path through the matcher. The fields go onto
// the stack, straight into a target array, to a tied array's PUSH, or are
// only counted.
#include <emmintrin.h>

#include <cctype>

#include "run/internal.h"
#include "run/pp.h"
#include "value/internal.h"

namespace {
// Where the fields go.
// kTiedAssign: a tied array that the split's operands share a variable
// with, filled afterwards as a list assignment fills it.
enum class Sink { kStack, kArray, kTied, kTiedAssign, kCount, kScalars };

// Most scalars a list assignment can name for split to fill directly.
constexpr IV kMaxTargets = 128;

// Gives a value that split overwrites a field's bytes: straight into its
// own buffer when that is large enough (the common case from the second
// record on), else through the general setter.
inline void set_field(SV *t, const char *s, STRLEN n, bool utf8) {
  const U32 type = SvTYPE(t);
  if (!(SvFLAGS(t) & (SVf_THINKFIRST | SVf_OOK)) && type >= SVt_PV && type <= SVt_PVMG && SvPVX(t) && SvLEN(t) > n) {
    char *const d = SvPVX(t);
    S_copy_short(d, s, n);
    d[n] = '\0';
    SvCUR_set(t, n);
    SvPOK_only(t);
  } else {
    Quon_sv_setpvn(t, s, n);
  }
  if (utf8)
    SvUTF8_on(t);
  else
    SvUTF8_off(t);
}

// set_field for a field of a byte string readable up to limit: a short
// field goes in one 16-byte copy when both sides have the room.
inline void set_byte_field(SV *t, const char *s, STRLEN n, const char *limit) {
  const U32 type = SvTYPE(t);
  if (!(SvFLAGS(t) & (SVf_THINKFIRST | SVf_OOK)) && type >= SVt_PV && type <= SVt_PVMG && SvPVX(t) && SvLEN(t) > n) {
    char *const d = SvPVX(t);
    if (n <= 16 && SvLEN(t) >= 16 && limit - s >= 16)
      memcpy(d, s, 16);
    else
      S_copy_short(d, s, n);
    d[n] = '\0';
    SvCUR_set(t, n);
    SvFLAGS(t) = (SvFLAGS(t) & SVf_OK_CLEAR_MASK_PV & ~SVf_UTF8) | SVf_POK | SVp_POK;
  } else {
    Quon_sv_setpvn(t, s, n);
    SvUTF8_off(t);
  }
}

struct Fields {
  Sink sink;
  AV *ary = nullptr;
  SV **sp;
  SSize_t base;          // stack depth before the first field (the stack may move)
  IV count = 0;          // fields made (counting mode and the array)
  IV trailing_empty = 0;  // counting mode: empty fields since the last non-empty one
  bool utf8;
  SV **targets = nullptr;  // the scalars of a list assignment, in order
  IV ntargets = 0;
  SSize_t old_fill = -1;  // the array's old elements still held, to be overwritten

  IV size() const {
    return (sink == Sink::kStack || sink == Sink::kTied || sink == Sink::kTiedAssign) ? (IV)(sp - QN_stack_base - base)
                                                                                       : count;
  }

  void add(const char *s, STRLEN n) {
    if (sink == Sink::kScalars) {
      if (count < ntargets) set_field(targets[count], s, n, utf8);
      ++count;
      return;
    }
    if (sink == Sink::kArray) {
      add_to_array(s, n);
      return;
    }
    if (sink == Sink::kCount) {
      ++count;
      trailing_empty = n ? 0 : trailing_empty + 1;
      return;
    }
    SV *sv = Quon_newSVpvn(s, n);
    if (utf8) SvUTF8_on(sv);
    store(sv);
  }
  void add_undef() {
    if (sink == Sink::kScalars) {
      if (count < ntargets) Quon_sv_setsv_flags(targets[count], &QN_sv_undef, 0);
      ++count;
      return;
    }
    if (sink == Sink::kCount) {
      ++count;
      ++trailing_empty;
      return;
    }
    store(Quon_newSV(0));
  }
  void add_to_array(const char *s, STRLEN n) {
    if (count <= old_fill) {
      if (SV *const old = AvARRAY(ary)[count]) {
        set_field(old, s, n, utf8);
        ++count;
        return;
      }
    }
    SV *sv = Quon_newSVpvn(s, n);
    if (utf8) SvUTF8_on(sv);
    store(sv);
  }
  void store(SV *sv) {
    if (sink == Sink::kArray) {
      if (count <= old_fill) {
        SvREFCNT_dec(AvARRAY(ary)[count]);
        AvARRAY(ary)[count] = sv;
      } else {
        Quon_av_push(ary, sv);
      }
      ++count;
      return;
    }
    sp = stack_extend(sp, 1);
    *++sp = Quon_sv_2mortal(sv);
  }
  // The old elements past the last field go.
  void release_old() {
    if (sink == Sink::kArray && old_fill >= count) {
      Quon_av_fill(ary, count - 1);
      old_fill = -1;
    }
  }
  static bool empty(SV *sv) { return !sv || !SvOK(sv) || (SvPOK(sv) && SvCUR(sv) == 0); }
  // Without a limit, empty fields at the end go.
  void drop_trailing_empty() {
    switch (sink) {
      case Sink::kCount:
        count -= trailing_empty;
        break;
      case Sink::kArray:
        while (AvFILLp(ary) >= 0 && empty(AvARRAY(ary)[AvFILLp(ary)])) {
          SvREFCNT_dec(Quon_av_pop(ary));
          --count;
        }
        break;
      default:
        while (sp > QN_stack_base + base && empty(*sp)) --sp;
        break;
    }
  }
};

// The text being split: [s, end) is what is left.
struct Subject {
  const char *orig;
  const char *s;
  const char *end;
  bool utf8;
  bool locale;
};
}  // namespace

static bool S_uni_space(UV c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x180E:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character at p, or 0 when there is none (a
// truncated UTF-8 character at the end is none).
static STRLEN S_space_at(const Subject &t, const char *p) {
  const U8 c = (U8)*p;
  if (!t.utf8 || c < 0x80) {
    if (t.locale) return isspace(c) ? 1 : 0;
    return (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') ? 1 : 0;
  }
  const STRLEN skip = UTF8SKIP(p);
  if ((STRLEN)(t.end - p) < skip) return 0;
  STRLEN used = 0;
  const UV cp = Quon_utf8n_to_uvuni((const U8 *)p, skip, &used, 0xff);
  return S_uni_space(cp) ? skip : 0;
}

static STRLEN S_char_len(const Subject &t, const char *p) {
  if (!t.utf8) return 1;
  const STRLEN skip = UTF8SKIP(p);
  return (STRLEN)(t.end - p) < skip ? (STRLEN)(t.end - p) : skip;
}

static void S_skip_space(Subject &t) {
  while (t.s < t.end) {
    const STRLEN n = S_space_at(t, t.s);
    if (!n) break;
    t.s += n;
  }
}

// The white space of split ' ' on bytes without locale rules.
static constexpr struct SpaceTable {
  bool is[256] = {};
  constexpr SpaceTable() {
    is[(U8)' '] = is[(U8)'\t'] = is[(U8)'\n'] = is[(U8)'\f'] = is[(U8)'\r'] = true;
  }
} kSpace;
static inline bool S_ascii_space(U8 c) { return kSpace.is[c]; }

// The first of those white-space bytes in [s, end), or end: 16 bytes at a
// time while as many are left.
static inline const char *S_find_space(const char *s, const char *end) {
  const __m128i sp = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4),
                vt = _mm_set1_epi8('\v');
  for (; end - s >= 16; s += 16) {
    const __m128i x = _mm_loadu_si128((const __m128i *)s);
    // \t \n \v \f \r are 9 to 13; \v is not white space here.
    const __m128i off = _mm_sub_epi8(x, tab);
    const __m128i ctl = _mm_andnot_si128(_mm_cmpeq_epi8(x, vt), _mm_cmpeq_epi8(_mm_min_epu8(off, four), off));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, sp), ctl));
    if (m) return s + __builtin_ctz((unsigned)m);
  }
  while (s < end && !S_ascii_space((U8)*s)) ++s;
  return s;
}

// Bytes without locale rules, the common case: one loop, handing each
// field to emit.
template <typename Emit>
static void S_split_white_bytes(Subject &t, IV &limit, Emit emit) {
  const char *s = t.s;
  const char *const end = t.end;
  while (--limit) {
    const char *m = S_find_space(s, end);
    if (m >= end) break;
    emit(s, (STRLEN)(m - s));
    s = m + 1;
    while (s < end && S_ascii_space((U8)*s)) ++s;
  }
  t.s = s;
}

static void S_split_white(Subject &t, Fields &f, IV &limit) {
  if (!t.utf8 && !t.locale) {
    if (f.sink == Sink::kScalars) {
      S_split_white_bytes(t, limit, [&f](const char *s, STRLEN n) {
        if (f.count < f.ntargets) set_field(f.targets[f.count], s, n, false);
        ++f.count;
      });
    } else if (f.sink == Sink::kArray) {
      S_split_white_bytes(t, limit, [&f](const char *s, STRLEN n) { f.add_to_array(s, n); });
    } else {
      S_split_white_bytes(t, limit, [&f](const char *s, STRLEN n) { f.add(s, n); });
    }
    return;
  }
  while (--limit) {
    const char *m = t.s;
    STRLEN n = 0;
    while (m < t.end && !(n = S_space_at(t, m))) m += S_char_len(t, m);
    if (m >= t.end) break;
    f.add(t.s, (STRLEN)(m - t.s));
    t.s = m + n;
    S_skip_space(t);
  }
}

static void S_split_lines(Subject &t, Fields &f, IV &limit) {
  while (--limit) {
    const char *m = (const char *)memchr(t.s, '\n', (size_t)(t.end - t.s));
    if (!m || m + 1 >= t.end) break;
    ++m;
    f.add(t.s, (STRLEN)(m - t.s));
    t.s = m;
  }
}

static void S_split_chars(Subject &t, Fields &f, IV &limit, STRLEN chars) {
  if (f.sink == Sink::kStack) {
    const STRLEN room = (limit > 0 && (UV)(limit - 1) < chars) ? (STRLEN)(limit - 1) : chars;
    f.sp = stack_extend(f.sp, (SSize_t)room);
  }
  while (--limit) {
    const STRLEN n = S_char_len(t, t.s);
    f.add(t.s, n);
    t.s += n;
    if (t.s >= t.end) break;
  }
}

// A separator the engine found to be the whole pattern, searched as bytes.
static void S_split_literal(Subject &t, Fields &f, IV &limit, REGEXP *rx, SV *sep) {
  struct regexp *const re = ReANY(rx);
  const STRLEN n = (STRLEN)re->minlenret;
  const char *sepbytes = SvPVX(sep);
  if (n == 1 && !SvUTF8(rx) && !(re->extflags & RXf_INTUIT_TAIL)) {
    const char c = sepbytes[0];
    while (--limit) {
      const char *m = (const char *)memchr(t.s, c, (size_t)(t.end - t.s));
      if (!m) break;
      f.add(t.s, (STRLEN)(m - t.s));
      t.s = m + S_char_len(t, m);
    }
    return;
  }
  const U32 ml = (re->extflags & RXf_PMf_MULTILINE) ? 1 : 0;
  while (t.s < t.end && --limit) {
    char *m = Quon_fbm_instr((unsigned char *)t.s, (unsigned char *)t.end, sep, ml);
    if (!m) break;
    f.add(t.s, (STRLEN)(m - t.s));
    const char *next = m;
    for (STRLEN i = 0; i < n && next < t.end; ++i) next += S_char_len(t, next);
    t.s = next;
  }
}

static void S_split_general(Subject &t, Fields &f, IV &limit, REGEXP *rx, SV *sv, IV *bound, STRLEN chars) {
  struct regexp *const re = ReANY(rx);
  *bound += (IV)chars * (IV)re->nparens;
  U32 flags = 0;
  while (t.s < t.end && --limit) {
    const SSize_t depth = match_guard_stack(f.sp);
    const bool found = re->engine->exec(rx, (char *)t.s, (char *)t.end, (char *)t.orig, 1, sv, nullptr, flags);
    f.sp = QN_stack_base + depth;
    if (!found) break;
    if (re->extflags & RXf_TAINTED_SEEN) QN_tainted = true;
    if (!flags && (re->extflags & RXf_COPY_DONE) && re->subbeg && re->subbeg != t.orig) {
      // Later matches and the fields read the pattern's own copy.
      const ptrdiff_t d = re->subbeg - t.orig;
      t.orig += d;
      t.s += d;
      t.end += d;
    }
    flags = EXEC_NOT_FIRST;
    const char *m = t.orig + re->offs[0].start;
    f.add(t.s, (STRLEN)(m - t.s));
    for (U32 i = 1; i <= re->nparens; ++i) {
      const I32 s = re->offs[i].start, e = re->offs[i].end;
      if (s == -1 || e == -1)
        f.add_undef();
      else
        f.add(t.orig + s, (STRLEN)(e - s));
    }
    t.s = t.orig + re->offs[0].end;
  }
}

static bool S_literal_path(REGEXP *rx, bool utf8) {
  const U32 x = ReANY(rx)->extflags;
  if (!(utf8 == (SvUTF8(rx) != 0) && match_intuit_usable(rx) && ReANY(rx)->nparens == 0 && (x & RXf_CHECK_ALL) &&
        !(x & (RXf_ANCH_BOL | RXf_ANCH_MBOL | RXf_ANCH_SBOL | RXf_ANCH_GPOS | RXf_INTUIT_TAIL))))
    return false;
  // The separator must be the whole pattern, as the byte search assumes.
  SV *const sep = ReANY(rx)->engine->checkstr(rx);
  return sep && SvPOK(sep) && SvCUR(sep) > 0 && ReANY(rx)->minlenret > 0 && SvCUR(sep) == (STRLEN)ReANY(rx)->minlenret;
}

// Whether split may overwrite the array's elements instead of emptying it
// first: a plain array of plain values that nothing else refers to, and a
// pattern that runs no code, so that nothing sees the array half filled
// and dropping the old values has no effect of its own.
// *held says whether the string split is one of those values.
static bool S_reusable_array(AV *ary, REGEXP *rx, const SV *subject, bool *held) {
  if (SvMAGICAL(ary) || SvREADONLY(ary) || !AvREAL(ary) || (ReANY(rx)->extflags & RXf_EVAL_SEEN)) return false;
  SV **const elems = AvARRAY(ary);
  bool in = false;
  for (SSize_t i = AvFILLp(ary); i >= 0; --i) {
    const SV *e = elems[i];
    if (e && (SvREFCNT(e) != 1 || SvTYPE(e) > SVt_PVMG || SvOBJECT(e) || SvMAGICAL(e) ||
              (SvFLAGS(e) & (SVf_READONLY | SVf_ROK))))
      return false;
    in |= e == subject;
  }
  *held = in;
  return true;
}

// Prepares the target array; tied ones get a mark and their object first.
// reuse is S_reusable_array's answer for it.
static void S_open_array(Fields &f, AV *ary, bool reuse, bool shared) {
  f.ary = ary;
  if (reuse) {
    f.sink = Sink::kArray;
    f.old_fill = AvFILLp(ary);
    return;
  }
  if (shared && SvRMAGICAL(ary) && Quon_mg_find((SV *)ary, QUON_MAGIC_tied)) {
    f.sink = Sink::kTiedAssign;
    return;
  }
  Quon_av_extend(ary, 0);
  Quon_av_clear(ary);
  MAGIC *tied = SvRMAGICAL(ary) ? Quon_mg_find((SV *)ary, QUON_MAGIC_tied) : nullptr;
  if (tied) {
    f.sink = Sink::kTied;
    PUSHMARK(f.sp);
    f.sp = stack_extend(f.sp, 1);
    *++f.sp = tied->mg_obj ? tied->mg_obj : Quon_sv_2mortal(Quon_newRV((SV *)ary));
    f.base = f.sp - QN_stack_base;
    return;
  }
  f.sink = Sink::kArray;
  if (!AvREAL(ary)) AvREAL_only(ary);
}

// Hands the fields to the array (its own PUSH for a tied one); in list
// context leaves its elements on the stack.
static SV **S_close_array(Fields &f, U8 gimme, IV fields) {
  SV **sp = f.sp;
  if (f.sink == Sink::kArray) {
    if (SvSMAGICAL(f.ary)) Quon_mg_set((SV *)f.ary);
    if (gimme != G_ARRAY) return sp;
    if ((UV)fields > (UV)(SIZE_MAX / sizeof(SV *))) Quon_croak("%s", QN_memory_wrap);
    sp = stack_extend(sp, (SSize_t)fields);
    for (IV i = 0; i < fields; ++i) *++sp = AvARRAY(f.ary)[i];
    return sp;
  }
  if (f.sink == Sink::kTiedAssign) {
    // CLEAR, EXTEND and a STORE of a copy of each field, the values the
    // assignment gives in list context.
    SV **const first = QN_stack_base + f.base + 1;
    Quon_av_clear(f.ary);
    Quon_av_extend(f.ary, (SSize_t)fields - 1);
    for (IV i = 0; i < fields; ++i) {
      SV *const val = Quon_newSVsv(first[i]);
      SV **const stored = Quon_av_store(f.ary, i, val);
      if (SvSMAGICAL(val)) Quon_mg_set(val);
      if (!stored) Quon_sv_2mortal(val);
      first[i] = val;
    }
    return gimme == G_ARRAY ? sp : first - 1;
  }
  QN_stack_sp = sp;
  ENTER;
  Quon_call_method("PUSH", G_SCALAR | G_DISCARD);
  LEAVE;
  sp = QN_stack_sp;
  if (gimme != G_ARRAY) return sp;
  sp = stack_extend(sp, (SSize_t)fields);
  for (IV i = 0; i < fields; ++i) {
    SV **svp = Quon_av_fetch(f.ary, i, 0);
    *++sp = svp ? *svp : &QN_sv_undef;
  }
  return sp;
}

// A value split may overwrite in place: a plain scalar with nothing
// observable (magic, a reference, a read-only flag) tied to its old value.
static bool S_plain_target(const SV *t) {
  return SvTYPE(t) <= SVt_PVMG && !SvMAGICAL(t) && !(SvFLAGS(t) & (SVf_READONLY | SVf_ROK));
}

// Whether the ops around this split form `($a, $b, ...) = split ...` as a
// statement, every target a scalar variable and nothing else on the right:
// the shape is fixed once compiled, so it is found on the first run and kept
// in the split's private bits.
static void S_learn_shape(OP *split) {
  split->op_private |= OPpSPLIT_SHAPE_KNOWN;
  OP *const mark = split->op_next;
  if (split->op_sibling || !mark || mark->op_type != OP_PUSHMARK) return;
  IV n = 0;
  bool intro = false;
  OP *o = mark->op_next;
  for (; o && o->op_type != OP_AASSIGN; o = o->op_next) {
    if (n++ == kMaxTargets) return;
    if (o->op_type == OP_GVSV && !(o->op_private & (OPpLVAL_INTRO | OPpOUR_INTRO))) continue;
    if (o->op_type != OP_PADSV || (o->op_private & OPpPAD_STATE) || !(o->op_flags & OPf_MOD)) return;
    intro |= (o->op_private & OPpLVAL_INTRO) != 0;
  }
  if (!o || (o->op_flags & OPf_WANT) != OPf_WANT_VOID) return;
  // The assignment's right side is this split alone.
  const OP *rhs = cBINOPx(o)->op_first;
  const OP *first = (rhs->op_flags & OPf_KIDS) ? cUNOPx(rhs)->op_first : nullptr;
  if (!first || first->op_type != OP_PUSHMARK || first->op_sibling != split) return;
  split->op_private |= OPpSPLIT_TO_SCALARS | (intro ? OPpSPLIT_INTRO : 0);
}

// `($a, $b, ...) = split ...` as a statement: finds the list assignment and
// its targets, so that the fields go straight into them (their buffers
// reused) instead of becoming values of their own that the assignment then
// copies. Returns the assignment, or nullptr when the general path must run.
// sp is the stack below split's operands.
[[gnu::always_inline]] inline OP *S_assign_targets(SV **sp, SV *subject, SV **targets, IV *ntargets) {
  OP *const split = QN_op;
  if (!(split->op_private & OPpSPLIT_SHAPE_KNOWN)) S_learn_shape(split);
  // The split's values must start at its mark (an outer list may hold more).
  if (!(split->op_private & OPpSPLIT_TO_SCALARS) || TOPMARK != (I32)(sp - QN_stack_base)) return nullptr;
  OP *const mark = split->op_next;
  IV n = 0;
  OP *o = mark->op_next;
  for (; o->op_type != OP_AASSIGN; o = o->op_next) {
    SV *const t = o->op_type == OP_GVSV ? GvSVn((GV *)cSVOPx(o)->op_sv) : QN_curpad[o->op_targ];
    if (t == subject || !S_plain_target(t)) return nullptr;
    targets[n++] = t;
  }
  // Now committed: `my` schedules its clearing as the variable op would.
  if (split->op_private & OPpSPLIT_INTRO)
    for (const OP *v = mark->op_next; v != o; v = v->op_next)
      if (v->op_type == OP_PADSV && (v->op_private & OPpLVAL_INTRO)) Quon_save_clearsv(&QN_curpad[v->op_targ]);
  *ntargets = n;
  return o;
}

// `($a, $b, ...) = split ' ', $x` as a statement over a byte string
// without locale rules, the commonest split of all, and the same with a
// one-byte separator (`split /:/`, awk's -F:): the general path's steps
// for just these cases, the fields straight into the scalars. Returns the
// op after the assignment, or nullptr (having changed nothing) when the
// general path must run. sp is the stack with split's operands; the split
// is known to be of that shape.
static OP *S_bytes_to_scalars(SV **sp) {
  if (op_context() != G_ARRAY || QN_tainting) return nullptr;
  SV *const limit_sv = sp[0];
  SV *const sv = sp[-1];
  PMOP *const pm = (PMOP *)sp[-2];
  if (!limit_sv || (SvFLAGS(limit_sv) & (SVf_IOK | SVs_GMG)) != SVf_IOK || !sv ||
      (SvFLAGS(sv) & (SVf_POK | SVs_GMG | SVf_UTF8)) != SVf_POK || !pm || pm->op_pmreplrootu.op_pmtargetgv)
    return nullptr;
  const IV origlimit = SvIVX(limit_sv);
  REGEXP *const rx = pm->op_pmregexp;
  if (!origlimit || !rx || (ReANY(rx)->extflags & (RXf_PMf_LOCALE | RXf_EVAL_SEEN))) return nullptr;
  // The separator byte, or -1 for white space; a pattern the general path
  // would take otherwise than these two ways goes there.
  int sep = -1;
  if (!(ReANY(rx)->extflags & RXf_WHITE)) {
    if ((ReANY(rx)->extflags & (RXf_START_ONLY | RXf_NULL)) || ReANY(rx)->minlenret != 1 || !S_literal_path(rx, false))
      return nullptr;
    sep = (U8)SvPVX(ReANY(rx)->engine->checkstr(rx))[0];
  }
  SV *targets[kMaxTargets];
  IV ntargets = 0;
  SV **const below = sp - 3;
  OP *const assign = S_assign_targets(below, sv, targets, &ntargets);
  if (!assign) return nullptr;
  const I32 oldsave = QN_savestack_ix;
  match_set_utf8(rx, false);
  const char *s = SvPVX_const(sv);
  const char *const end = s + SvCUR(sv);
  if (ReANY(rx)->extflags & RXf_SKIPWHITE)
    while (s < end && S_ascii_space((U8)*s)) ++s;
  // As in the general path: fields past the last target are not wanted,
  // and each field found is one a space ends.
  IV limit = origlimit < 0 || origlimit > ntargets ? ntargets + 1 : origlimit;
  IV count = 0;
  if (sep < 0) {
    while (--limit) {
      const char *const m = S_find_space(s, end);
      if (m >= end) break;
      set_byte_field(targets[count++], s, (STRLEN)(m - s), end);
      s = m + 1;
      while (s < end && S_ascii_space((U8)*s)) ++s;
    }
  } else {
    while (--limit) {
      const char *const m = (const char *)memchr(s, sep, (size_t)(end - s));
      if (!m) break;
      set_byte_field(targets[count++], s, (STRLEN)(m - s), end);
      s = m + 1;
    }
  }
  IV fields = count;
  if (s < end || count) {
    if (count < ntargets) set_byte_field(targets[count], s, (STRLEN)(end - s), end);
    ++fields;
  }
  for (IV i = fields; i < ntargets; ++i) Quon_sv_setsv_flags(targets[i], &QN_sv_undef, 0);
  match_unwind(oldsave);
  (void)POPMARK;
  QN_stack_sp = below;
  return assign->op_next;
}

// After the separators: the rest of the string is the last field (when
// there is a rest, or the limit keeps empty ones), the array's old values
// past the fields go, and without a limit the empty fields at the end.
// Returns the number of fields.
[[gnu::always_inline]] static inline IV S_end_fields(const Subject &t, Fields &f, IV origlimit, IV bound) {
  IV fields = f.size();
  if (fields > bound) Quon_croak("Split loop");
  const bool rest = t.s < t.end || (fields && origlimit);
  if (rest) {
    // Past the last target scalar the rest goes nowhere.
    if (f.sink == Sink::kScalars && f.count >= f.ntargets)
      ++f.count;
    else
      f.add(t.s, (STRLEN)(t.end - t.s));
    ++fields;
  }
  f.release_old();
  if (!rest && !origlimit) {
    f.drop_trailing_empty();
    fields = f.size();
  }
  return fields;
}

// `@a = split ' ', $x` (the array the split's own target) in scalar or
// void context over a byte string without locale rules, into an array
// whose values it may overwrite in place and that does not hold the string
// (S_reusable_array): the general path's steps for just this case, the
// awk translation's record split. Returns the next op, or nullptr (having
// changed nothing) when the general path must run. sp is the stack with
// split's operands.
static OP *S_white_to_array(SV **sp) {
  SV *const limit_sv = sp[0];
  SV *const sv = sp[-1];
  PMOP *const pm = (PMOP *)sp[-2];
  if (QN_tainting || !sv || (SvFLAGS(sv) & (SVf_POK | SVs_GMG | SVf_UTF8)) != SVf_POK || !pm) return nullptr;
  GV *const gv = pm->op_pmreplrootu.op_pmtargetgv;
  REGEXP *const rx = pm->op_pmregexp;
  if (!gv || !rx || (ReANY(rx)->extflags & (RXf_WHITE | RXf_PMf_LOCALE | RXf_EVAL_SEEN)) != RXf_WHITE)
    return nullptr;
  if (limit_sv && (SvFLAGS(limit_sv) & (SVf_IOK | SVs_GMG)) != SVf_IOK) return nullptr;
  const IV origlimit = limit_sv ? SvIVX(limit_sv) : 0;
  AV *const ary = GvGP(gv) ? GvAV(gv) : nullptr;
  bool held = true;
  if (!ary || op_context() == G_ARRAY || !S_reusable_array(ary, rx, sv, &held) || held) return nullptr;
  match_set_utf8(rx, false);
  Subject t{SvPVX_const(sv), SvPVX_const(sv), SvPVX_const(sv) + SvCUR(sv), false, false};
  Fields f{};
  f.sp = sp;
  f.utf8 = false;
  f.sink = Sink::kArray;
  f.ary = ary;
  f.old_fill = AvFILLp(ary);
  if (ReANY(rx)->extflags & RXf_SKIPWHITE) S_skip_space(t);
  // As the general path counts the fields and ends them.
  const IV bound = (IV)SvCUR(sv) + 10;
  IV limit = origlimit == 0 ? bound + 2 : origlimit < 0 ? IV_MAX : origlimit;
  S_split_white_bytes(t, limit, [&f](const char *s, STRLEN n) { f.add_to_array(s, n); });
  const IV fields = S_end_fields(t, f, origlimit, bound);
  SV *const targ = op_target();
  Quon_sv_setiv(targ, fields);
  SvSETMAGIC(targ);
  sp -= 3;
  *++sp = targ;
  QN_stack_sp = sp;
  return QN_op->op_next;
}

extern "C" OP *Quon_pp_split(void) {
  dSP;
  constexpr U8 kToScalars = OPpSPLIT_SHAPE_KNOWN | OPpSPLIT_TO_SCALARS;
  if ((QN_op->op_private & kToScalars) == kToScalars) {
    if (OP *const next = S_bytes_to_scalars(sp)) return next;
  } else if (OP *const next = S_white_to_array(sp)) {
    return next;
  }
  SV *const limit_sv = POPs;
  const IV origlimit = limit_sv ? SvIV(limit_sv) : 0;
  SV *sv = POPs;
  PMOP *const pm = (PMOP *)POPs;
  if (!sv) sv = &QN_sv_undef;
  STRLEN len = 0;
  const char *s = SvPV_const(sv, len);
  if (!pm || !pm->op_pmregexp || !s) Quon_croak("panic: pp_split");
  REGEXP *const rx = pm->op_pmregexp;
  struct regexp *const re = ReANY(rx);
  Subject t{s, s, s + len, match_counts_as_utf8(sv), (re->extflags & RXf_PMf_LOCALE) != 0};
  const STRLEN chars = t.utf8 ? Quon_utf8_length((const U8 *)s, (const U8 *)s + len) : len;
  IV bound = (IV)chars + 10;
  const U8 gimme = op_context();
  GV *const gv = pm->op_pmreplrootu.op_pmtargetgv;
  SV *targets[kMaxTargets];
  IV ntargets = 0;
  // Without a limit trailing empty fields are dropped, which the fields
  // already stored could not undo; under taint checks the assignment's
  // own copying decides what is tainted; code in the pattern must not see
  // targets set while the split goes on.
  OP *const assign = (!gv && gimme == G_ARRAY && origlimit != 0 && !QN_tainting && !(re->extflags & RXf_EVAL_SEEN))
                         ? S_assign_targets(sp, sv, targets, &ntargets)
                         : nullptr;
  const I32 oldsave = QN_savestack_ix;
  if ((re->extflags & RXf_PMf_LOCALE) && (re->extflags & (RXf_WHITE | RXf_SKIPWHITE))) QN_tainted = true;
  match_set_utf8(rx, t.utf8);

  Fields f{};
  f.sp = sp;
  f.base = sp - QN_stack_base;
  f.utf8 = t.utf8;
  f.sink = gimme == G_ARRAY ? Sink::kStack : Sink::kCount;
  if (assign) {
    f.sink = Sink::kScalars;
    f.targets = targets;
    f.ntargets = ntargets;
  }
  if (gv && (gimme != G_ARRAY || (pm->op_pmflags & PMf_ONCE))) {
    // Clearing the array may free the string's owner: keep it alive. An
    // array only overwritten in place, of plain values none of which is
    // the string, frees nothing the split still reads.
    AV *const ary = GvAVn(gv);
    bool held = true;
    const bool reuse = S_reusable_array(ary, rx, sv, &held);
    if (!reuse || held) {
      SvREFCNT_inc_simple_void_NN(sv);
      SAVEFREESV(sv);
    }
    S_open_array(f, ary, reuse, (QN_op->op_private & OPpSPLIT_SHARED) != 0);
  }

  if (re->extflags & RXf_SKIPWHITE) S_skip_space(t);
  // A negative limit is none: counted down from the most negative number
  // it would overflow, so it counts down from the largest instead.
  IV limit = origlimit == 0 ? bound + 2 : origlimit < 0 ? IV_MAX : origlimit;
  // Fields past the last target are not wanted: the first ones come out
  // the same however far the split goes, when it keeps empty fields.
  if (assign && (limit < 0 || limit > ntargets)) limit = ntargets + 1;
  if (re->extflags & RXf_WHITE)
    S_split_white(t, f, limit);
  else if (re->extflags & RXf_START_ONLY)
    S_split_lines(t, f, limit);
  else if ((re->extflags & RXf_NULL) && t.s < t.end)
    S_split_chars(t, f, limit, chars);
  else if (S_literal_path(rx, t.utf8))
    S_split_literal(t, f, limit, rx, re->engine->checkstr(rx));
  else
    S_split_general(t, f, limit, rx, sv, &bound, chars);

  IV fields = S_end_fields(t, f, origlimit, bound);

  if (assign) {
    for (IV i = fields; i < ntargets; ++i) Quon_sv_setsv_flags(targets[i], &QN_sv_undef, 0);
    match_unwind(oldsave);
    (void)POPMARK;
    PUTBACK;
    return assign->op_next;
  }
  if (f.sink == Sink::kArray || f.sink == Sink::kTied || f.sink == Sink::kTiedAssign) {
    sp = S_close_array(f, gimme, fields);
    match_unwind(oldsave);
    if (gimme == G_ARRAY) RETURN;
  } else {
    sp = f.sp;
    match_unwind(oldsave);
    if (gimme == G_ARRAY) RETURN;
  }
  SV *const targ = op_target();
  Quon_sv_setiv(targ, fields);
  SvSETMAGIC(targ);
  sp = stack_extend(sp, 1);
  *++sp = targ;
  RETURN;
}
