// pack and unpack: one template language, a scanner that reads it an item
// at a time, and the two engines that drive the scanner.
//
// Sizes follow this machine: native integers are little-endian, `l!`/`L!`
// are longs, `j`/`J` the interpreter's integers and `p`/`P` pointers, all
// eight bytes; `q`/`Q` are 64-bit. The floating type is a double, so `D`
// has no meaning.
#include <limits.h>
#include <math.h>

#include <string>
#include <vector>

#include "quon.h"
#include "run/pp.h"
#include "value/internal.h"
#include "value/utf8.h"
#include "sys/util.h"

// ---- Template scanning ----

enum : U32 {
  TPL_PACK = 0x01,
  TPL_COMMA_WARNED = 0x02,
  TPL_SLASH = 0x04,
  TPL_UTF8_DATA = 0x08,
  TPL_ONLY_ONE = 0x10,
  TPL_CHAR_MODE = 0x20,
  TPL_WAS_UTF8 = 0x40,
};

enum : U32 { COUNT_NONE = 0, COUNT_NUMBER = 1, COUNT_STAR = 2 };

// Modifier bits of an item code, above its letter.
enum : U32 { MOD_SHRIEK = 0x100, MOD_BIG = 0x200, MOD_LITTLE = 0x400, MOD_ORDER = 0x600 };

// The letter with its '!' bit: what the engines dispatch on.
static inline U32 S_letter(U32 code) { return code & ~MOD_ORDER; }
static inline U32 S_bare(U32 code) { return code & 0xFF; }

struct TemplateCursor {
  const char *pos;
  const char *end;
  const char *group_start;
  const char *group_end;
  U32 code;
  SSize_t count;
  U32 count_kind;
  U32 level;
  U32 flags;
  STRLEN group_offset;  // byte offset where the current group repetition began
  TemplateCursor *outer;
};

static TemplateCursor S_new_cursor(const char *pat, const char *patend, U32 flags) {
  TemplateCursor c{};
  c.pos = pat;
  c.end = patend;
  c.flags = flags;
  return c;
}

// Item sizes: entry c is letter c, entry 256 + c is c with '!'. Low six
// bits the size, 0x40 a size that varies with the data, 0x80 a letter whose
// values are returned even under a checksum.
enum : U8 { PROP_SIZE = 0x3F, PROP_VARIES = 0x40, PROP_NO_CHECKSUM = 0x80 };

struct PackProps {
  U8 v[512];
  constexpr PackProps() : v() {
    auto set = [this](const char *letters, U8 value, bool shriek) {
      for (const char *p = letters; *p; p++) v[(shriek ? 256 : 0) + (U8)*p] = value;
    };
    set("cC", 1, false);
    set("sSnv", 2, false);
    set("sSnv", 2, true);
    set("iIlLNVf", 4, false);
    set("iINV", 4, true);
    set("lL", sizeof(long), true);
    set("jJ", sizeof(IV), false);
    set("qQ", 8, false);
    set("dF", sizeof(double), false);
    set("UW", PROP_VARIES | 1, false);
    set("w", PROP_NO_CHECKSUM | PROP_VARIES | 1, false);
    set("p", PROP_NO_CHECKSUM | sizeof(char *), false);
  }
};
static constexpr PackProps S_props;

static inline U8 S_packprops(U32 code) {
  const U32 l = S_letter(code);
  return S_props.v[(l & 0xFF) + ((l & MOD_SHRIEK) ? 256 : 0)];
}

static const char *S_action(const TemplateCursor *c) { return (c->flags & TPL_PACK) ? "pack" : "unpack"; }

static bool S_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
static bool S_is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and comments.
static const char *S_skip_blank(const char *s, const char *end) {
  while (s < end) {
    if (S_is_space(*s)) {
      s++;
    } else if (*s == '#') {
      while (s < end && *s != '\n') s++;
      if (s < end) s++;
    } else {
      break;
    }
  }
  return s;
}

static const char *S_get_num(const char *s, SSize_t *out) {
  SSize_t value = *s++ - '0';
  while (S_is_digit(*s)) {
    if (value >= 214748364) Quon_croak("pack/unpack repeat count overflow");
    value = value * 10 + (*s++ - '0');
  }
  *out = value;
  return s;
}

static const char *S_group_end(const char *s, const char *end, char closing) {
  while (s < end) {
    const char c = *s;
    if (c == closing) return s;
    if (S_is_space(c)) {
      s++;
    } else if (c == '#') {
      while (s < end && *s != '\n') s++;
      if (s < end) s++;
    } else if (c == '(') {
      s = S_group_end(s + 1, end, ')') + 1;
    } else if (c == '[') {
      s = S_group_end(s + 1, end, ']') + 1;
    } else {
      s++;
    }
  }
  Quon_croak("No group ending character '%c' found in template", closing);
}

static SSize_t S_measure_struct(TemplateCursor *c);

static const char S_shriek_letters[] = "sSiIlLxXnNvV@.";
static const char S_order_letters[] = "sSiIlLqQjJfFdDpP(";

// Reads the modifiers after a letter into *code.
static const char *S_modifiers(TemplateCursor *c, const char *s, U32 *code, U32 inherited) {
  const U32 letter = *code & 0xFF;
  while (s < c->end && (*s == '!' || *s == '>' || *s == '<')) {
    const char m = *s;
    const U32 bit = m == '!' ? MOD_SHRIEK : m == '>' ? MOD_BIG : MOD_LITTLE;
    const char *allowed = m == '!' ? S_shriek_letters : S_order_letters;
    if (!strchr(allowed, (int)letter))
      Quon_croak("'%c' allowed only after types %s in %s", m, allowed, S_action(c));
    if ((*code | bit) & MOD_ORDER) {
      if (((*code | bit) & MOD_ORDER) == MOD_ORDER)
        Quon_croak("Can't use both '<' and '>' after type '%c' in %s", (int)letter, S_action(c));
      if ((((*code | bit) | inherited) & MOD_ORDER) == MOD_ORDER)
        Quon_croak("Can't use '%c' in a group with different byte-order in %s", m, S_action(c));
    }
    if ((*code & bit) && Quon_ckwarn(packWARN(WARNCAT_42)))
      Quon_warner(packWARN(WARNCAT_42), "Duplicate modifier '%c' after '%c' in %s", m, (int)letter, S_action(c));
    *code |= bit;
    s++;
  }
  return s;
}

// Reads the count written right after an item.
static const char *S_count(TemplateCursor *c, const char *s) {
  if (s < c->end && S_is_digit(*s)) {
    s = S_get_num(s, &c->count);
    c->count_kind = COUNT_NUMBER;
  } else if (s < c->end && *s == '*') {
    c->count_kind = COUNT_STAR;
    s++;
  } else if (s < c->end && *s == '[') {
    const char *body = s + 1;
    const char *close = S_group_end(body, c->end, ']');
    c->count_kind = COUNT_NUMBER;
    if (S_is_digit(*body)) {
      const char *after = S_get_num(body, &c->count);
      if (after != close) Quon_croak("Malformed integer in [] in %s", S_action(c));
    } else {
      TemplateCursor inner = *c;
      inner.pos = body;
      inner.end = close;
      c->count = S_measure_struct(&inner);
    }
    s = close + 1;
  } else {
    c->count_kind = COUNT_NONE;
    c->count = 1;
  }
  return s;
}

static bool S_next_symbol(TemplateCursor *c) {
  c->flags &= ~TPL_SLASH;
  const char *s = c->pos;
  for (;;) {
    s = S_skip_blank(s, c->end);
    if (s >= c->end) {
      c->pos = c->end;
      return false;
    }
    if (*s != ',') break;
    if (!(c->flags & TPL_COMMA_WARNED) && Quon_ckwarn(packWARN(WARNCAT_42))) {
      c->flags |= TPL_COMMA_WARNED;
      Quon_warner(packWARN(WARNCAT_42), "Invalid type ',' in %s", S_action(c));
    }
    s++;
  }
  U32 code = (U8)*s++;
  if (code == '(') {
    if (s < c->end && (S_is_digit(*s) || *s == '*' || *s == '['))
      Quon_croak("()-group starts with a count in %s", S_action(c));
    c->group_start = s;
    c->group_end = S_group_end(s, c->end, ')');
    s = c->group_end + 1;
    if (c->level >= 100) Quon_croak("Too deeply nested ()-groups in %s", S_action(c));
  }
  const U32 inherited = (c->flags & MOD_ORDER) && strchr(S_order_letters, (int)code) ? (c->flags & MOD_ORDER) : 0;
  s = S_modifiers(c, s, &code, inherited);
  code |= inherited;
  s = S_count(c, s);
  c->code = code;
  s = S_skip_blank(s, c->end);
  if (s < c->end && *s == '/') {
    c->flags |= TPL_SLASH;
    s++;
    if (s < c->end && (S_is_digit(*s) || *s == '*' || *s == '['))
      Quon_croak("'/' does not take a repeat count in %s", S_action(c));
  }
  c->pos = s;
  return true;
}

static SSize_t S_measure_struct(TemplateCursor *c) {
  SSize_t total = 0;
  while (S_next_symbol(c)) {
    const U32 letter = S_letter(c->code);
    if (c->count_kind == COUNT_STAR) Quon_croak("Within []-length '*' not allowed in %s", S_action(c));
    switch (letter) {
      case '@':
      case '.':
      case '/':
      case 'u':
      case 'U':
      case 'w':
      case '@' | MOD_SHRIEK:
      case '.' | MOD_SHRIEK:
        Quon_croak("Within []-length '%c' not allowed in %s", (int)(letter & 0xFF), S_action(c));
      default:
        break;
    }
    const SSize_t count = c->count;
    if (const U8 size = S_packprops(c->code) & PROP_SIZE) {
      total += count * size;
      continue;
    }
    switch (letter) {
      case '%':
        break;
      case '(': {
        TemplateCursor inner = *c;
        inner.pos = c->group_start;
        inner.end = c->group_end;
        total += count * S_measure_struct(&inner);
        break;
      }
      case 'a':
      case 'A':
      case 'Z':
      case 'x':
        total += count;
        break;
      case 'b':
      case 'B':
        total += (count + 7) / 8;
        break;
      case 'h':
      case 'H':
        total += (count + 1) / 2;
        break;
      case 'P':
        total += sizeof(char *);
        break;
      case 'X':
        if (total < count) Quon_croak("'X' outside of string in %s", S_action(c));
        total -= count;
        break;
      case 'X' | MOD_SHRIEK: {
        const SSize_t n = count ? count : 1;
        total -= total % n;
        break;
      }
      case 'x' | MOD_SHRIEK: {
        const SSize_t n = count ? count : 1;
        const SSize_t r = total % n;
        if (r) total += n - r;
        break;
      }
      default:
        Quon_croak("Invalid type '%c' in %s", (int)(letter & 0xFF), S_action(c));
    }
  }
  return total;
}

// Whether unpack must see the subject as characters: a template that
// starts with U, or has U0 anywhere.
static bool S_need_utf8(const char *pat, const char *end) {
  bool first = true;
  while (pat < end) {
    if (*pat == '#') {
      pat++;
      while (pat < end && *pat != '\n') pat++;
      if (pat >= end) return false;
      pat++;
      continue;
    }
    if (*pat == 'U') {
      if (first || (pat + 1 < end && pat[1] == '0')) return true;
    }
    first = false;
    pat++;
  }
  return false;
}

static char S_first_symbol(const char *pat, const char *end) {
  while (pat < end) {
    if (*pat != '#') return *pat;
    pat++;
    while (pat < end && *pat != '\n') pat++;
    if (pat >= end) return 0;
    pat++;
  }
  return 0;
}

// ---- Shared helpers ----

static inline bool S_big_endian(U32 code) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return !(code & MOD_LITTLE);
#else
  return (code & MOD_BIG) != 0;
#endif
}

static inline bool S_native_order(U32 code) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return !(code & MOD_LITTLE);
#else
  return !(code & MOD_BIG);
#endif
}

static U32 S_utf8_flags_any(void) { return Quon_ckwarn(packWARN(WARNCAT_44)) ? 0 : UTF8_ACCEPT_ALL; }

static bool S_decode_failed(STRLEN retlen) { return retlen == 0 || retlen == (STRLEN)-1; }

// Characters between two positions of a UTF-8 string.
static STRLEN S_char_length(const char *from, const char *to) {
  STRLEN n = 0;
  while (from < to) {
    from += UTF8SKIP(from);
    n++;
  }
  return n;
}

// Character counts along an unpack subject, kept at checkpoints (every few
// kilobytes of the walk from its start) so that "x!", "X!" and "." in a
// long character-mode unpack count from the nearest checkpoint instead of
// from the start at every item. The subject does not change during an
// unpack and unpack runs no code, so the checkpoints hold for the whole
// call; each call starts afresh.
struct SubjectMemo {
  const char *beg = nullptr;
  std::vector<std::pair<STRLEN, STRLEN>> marks;  // (bytes from beg, characters), both increasing
  std::pair<STRLEN, STRLEN> tips[2];             // the last two places counted
  void note(STRLEN bytes, STRLEN chars) {
    tips[1] = tips[0];
    tips[0] = {bytes, chars};
  }
};
static thread_local SubjectMemo S_subject_memo;
static constexpr STRLEN S_MARK_EVERY = 4096;

static void S_subject_start(const char *beg) {
  S_subject_memo.beg = beg;
  S_subject_memo.marks.clear();
  S_subject_memo.tips[0] = S_subject_memo.tips[1] = {0, 0};
}

// The last checkpoint whose field (bytes or characters) is at most limit,
// or a place last counted when it is nearer.
template <bool by_chars>
static std::pair<STRLEN, STRLEN> S_nearest(const std::vector<std::pair<STRLEN, STRLEN>> &marks,
                                           const std::pair<STRLEN, STRLEN> *tips, STRLEN limit, bool *last_mark) {
  size_t lo = 0, hi = marks.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if ((by_chars ? marks[mid].second : marks[mid].first) <= limit)
      lo = mid + 1;
    else
      hi = mid;
  }
  std::pair<STRLEN, STRLEN> best{0, 0};
  if (lo) best = marks[lo - 1];
  if (last_mark) *last_mark = lo == marks.size();
  for (int i = 0; i < 2; i++)
    if ((by_chars ? tips[i].second : tips[i].first) <= limit && tips[i].first > best.first) best = tips[i];
  return best;
}

// The characters stepped over from beg while short of to (a step may end
// past to in malformed text), and where the last step ends.
static STRLEN S_subject_chars(const char *beg, const char *to, const char **reached = nullptr) {
  if (S_subject_memo.beg != beg) S_subject_start(beg);
  auto &marks = S_subject_memo.marks;
  bool extend = false;
  const std::pair<STRLEN, STRLEN> from_here =
      S_nearest<false>(marks, S_subject_memo.tips, (STRLEN)(to - beg), &extend);
  STRLEN n = from_here.second;
  STRLEN next_mark = (marks.empty() ? 0 : marks.back().first) + S_MARK_EVERY;
  const char *p = beg + from_here.first;
  while (p < to) {
    p += UTF8SKIP(p);
    n++;
    if (extend && (STRLEN)(p - beg) >= next_mark && p <= to) {
      marks.emplace_back((STRLEN)(p - beg), n);
      next_mark = (STRLEN)(p - beg) + S_MARK_EVERY;
    }
  }
  if (p <= to) S_subject_memo.note((STRLEN)(p - beg), n);
  if (reached) *reached = p;
  return n;
}

// Where k steps from beg end; k is at most the steps S_subject_chars took
// to some point, so every checkpoint used lies on the same walk.
static const char *S_subject_hop(const char *beg, STRLEN k) {
  std::pair<STRLEN, STRLEN> from_here{0, 0};
  if (S_subject_memo.beg == beg) from_here = S_nearest<true>(S_subject_memo.marks, S_subject_memo.tips, k, nullptr);
  const char *p = beg + from_here.first;
  for (STRLEN n = from_here.second; n < k; n++) p += UTF8SKIP(p);
  if (S_subject_memo.beg == beg) S_subject_memo.note((STRLEN)(p - beg), k);
  return p;
}

// Characters between two positions of the subject, from the checkpoints
// when the earlier one lies on the walk from the start.
static STRLEN S_subject_between(const char *beg, const char *from, const char *to) {
  if (from == beg) return S_subject_chars(beg, to);
  const char *reached;
  const STRLEN before = S_subject_chars(beg, from, &reached);
  if (reached != from) return S_char_length(from, to);
  return S_subject_chars(beg, to) - before;
}

// The characters of White_Space that the core counts as space.
static bool S_is_space_cp(UV cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// One character read as a byte.
static U8 S_uni_to_byte(const char **s, const char *end, U32 letter) {
  STRLEN retlen = 0;
  const UV cp = Quon_utf8n_to_uvchr((const U8 *)*s, (STRLEN)(end - *s), &retlen, S_utf8_flags_any());
  if (S_decode_failed(retlen)) Quon_croak("Malformed UTF-8 string in '%c' format in unpack", (int)(letter & 0xFF));
  if (cp > 255 && Quon_ckwarn(packWARN(WARNCAT_42)))
    Quon_warner(packWARN(WARNCAT_42), "Character in '%c' format wrapped in unpack", (int)(letter & 0xFF));
  *s += retlen > (STRLEN)(end - *s) ? (STRLEN)(end - *s) : retlen;
  return (U8)cp;
}

// count characters read as bytes into buf; false when the string ends
// first. for_pack selects the wording and category of the wrap warning.
static bool S_uni_to_bytes(const char **s, const char *end, char *buf, SSize_t count, U32 letter, bool for_pack) {
  const char *from = *s;
  bool bad = false, wrapped = false;
  const U32 flags = S_utf8_flags_any() | UTF8_PROBE_ONLY;
  for (SSize_t i = 0; i < count; i++) {
    if (from >= end) return false;
    STRLEN retlen = 0;
    const UV cp = Quon_utf8n_to_uvchr((const U8 *)from, (STRLEN)(end - from), &retlen, flags);
    if (S_decode_failed(retlen)) {
      retlen = UTF8SKIP(from);
      bad = true;
    } else if (cp > 255) {
      wrapped = true;
    }
    buf[i] = (char)cp;
    from += retlen;
  }
  if (bad) {
    // Report the malformations once, now that the bytes are known.
    if (Quon_ckwarn(packWARN(WARNCAT_44)))
      for (const char *p = *s; p < from && p < end;) {
        STRLEN retlen = 0;
        Quon_utf8n_to_uvchr((const U8 *)p, (STRLEN)(end - p), &retlen, 0);
        p += retlen ? retlen : 1;
      }
    if (from > end) from = end;
  }
  if (wrapped) {
    const U32 cat = for_pack ? WARNCAT_16 : WARNCAT_42;
    if (Quon_ckwarn(packWARN(cat)))
      Quon_warner(packWARN(cat), "Character(s) in '%c' format wrapped in %s", (int)(letter & 0xFF),
                  for_pack ? "pack" : "unpack");
  }
  *s = from;
  return true;
}

// ---- Unpack ----

// Everything one unpack level works with.
struct UnpackLevel {
  TemplateCursor *c;
  const char *s;
  const char *strbeg;
  const char *strend;
  bool chars;        // character mode
  U32 checksum;      // width in bits, 0 when none is pending
  UV int_sum;
  NV float_sum;
  SSize_t base;      // stack depth when the level began
  U32 howlen;        // count kind the current letter sees
  bool explicit_len; // the count was written, not popped by a length item
};

static constexpr U32 S_bits_in_uv = sizeof(UV) * 8;

static SSize_t S_pushed(const UnpackLevel &u) { return (QN_stack_sp - QN_stack_base) - u.base; }

static void S_push(SV *sv) {
  SV **sp = QN_stack_sp;
  XPUSHs(Quon_sv_2mortal(sv));
  QN_stack_sp = sp;
}

// Adds one value to the pending checksum or pushes it.
static void S_sum_or_push_uv(UnpackLevel &u, UV v) {
  if (!u.checksum)
    S_push(Quon_newSVuv(v));
  else if (u.checksum > S_bits_in_uv)
    u.float_sum += (NV)v;
  else
    u.int_sum += v;
}

static void S_sum_or_push_iv(UnpackLevel &u, IV v) {
  if (!u.checksum)
    S_push(Quon_newSViv(v));
  else if (u.checksum > S_bits_in_uv)
    u.float_sum += (NV)v;
  else
    u.int_sum += (UV)v;
}

// Reads n bytes of a fixed-size item into buf (characters' low bytes in
// character mode); false when the subject runs out.
static bool S_read_bytes(UnpackLevel &u, char *buf, SSize_t n, U32 letter) {
  if (u.chars) return S_uni_to_bytes(&u.s, u.strend, buf, n, letter, false);
  if (u.strend - u.s < n) return false;
  memcpy(buf, u.s, (size_t)n);
  u.s += n;
  return true;
}

static UV S_assemble(const U8 *b, int n, bool big) {
  UV v = 0;
  if (big)
    for (int i = 0; i < n; i++) v = (v << 8) | b[i];
  else
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | b[i];
  return v;
}

static IV S_sign_extend(UV v, int bytes) {
  if (bytes >= (int)sizeof(UV)) return (IV)v;
  const UV sign = (UV)1 << (bytes * 8 - 1);
  return (IV)((v ^ sign) - sign);
}

// Fixed-size integers: size, signedness and byte order by letter.
struct IntKind {
  int size;
  bool is_signed;
  int order;  // 0 native or as modified, 1 big-endian, 2 little-endian
};

static bool S_int_kind(U32 letter, IntKind *k) {
  switch (letter) {
    case 's': case 's' | MOD_SHRIEK: *k = {2, true, 0}; return true;
    case 'S': case 'S' | MOD_SHRIEK: *k = {2, false, 0}; return true;
    case 'i': case 'i' | MOD_SHRIEK: *k = {(int)sizeof(int), true, 0}; return true;
    case 'I': case 'I' | MOD_SHRIEK: *k = {(int)sizeof(int), false, 0}; return true;
    case 'l': *k = {4, true, 0}; return true;
    case 'L': *k = {4, false, 0}; return true;
    case 'l' | MOD_SHRIEK: *k = {(int)sizeof(long), true, 0}; return true;
    case 'L' | MOD_SHRIEK: *k = {(int)sizeof(long), false, 0}; return true;
    case 'j': *k = {(int)sizeof(IV), true, 0}; return true;
    case 'J': *k = {(int)sizeof(UV), false, 0}; return true;
    case 'q': *k = {8, true, 0}; return true;
    case 'Q': *k = {8, false, 0}; return true;
    case 'n': *k = {2, false, 1}; return true;
    case 'n' | MOD_SHRIEK: *k = {2, true, 1}; return true;
    case 'N': *k = {4, false, 1}; return true;
    case 'N' | MOD_SHRIEK: *k = {4, true, 1}; return true;
    case 'v': *k = {2, false, 2}; return true;
    case 'v' | MOD_SHRIEK: *k = {2, true, 2}; return true;
    case 'V': *k = {4, false, 2}; return true;
    case 'V' | MOD_SHRIEK: *k = {4, true, 2}; return true;
    default: return false;
  }
}

static bool S_order_is_big(const IntKind &k, U32 code) {
  return k.order == 1 ? true : k.order == 2 ? false : S_big_endian(code);
}

static constexpr bool S_host_big =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    true;
#else
    false;
#endif

// An integer of 1, 2, 4 or 8 bytes in the given order, read or written in
// one move.
static inline UV S_load_int(const char *b, int size, bool big) {
  switch (size) {
    case 1:
      return (U8)*b;
    case 2: {
      uint16_t v;
      memcpy(&v, b, 2);
      return big != S_host_big ? __builtin_bswap16(v) : v;
    }
    case 4: {
      uint32_t v;
      memcpy(&v, b, 4);
      return big != S_host_big ? __builtin_bswap32(v) : v;
    }
    default: {
      uint64_t v;
      memcpy(&v, b, 8);
      return big != S_host_big ? __builtin_bswap64(v) : v;
    }
  }
}

static inline void S_store_int(char *b, UV v, int size, bool big) {
  switch (size) {
    case 1:
      *b = (char)v;
      return;
    case 2: {
      uint16_t w = (uint16_t)v;
      if (big != S_host_big) w = __builtin_bswap16(w);
      memcpy(b, &w, 2);
      return;
    }
    case 4: {
      uint32_t w = (uint32_t)v;
      if (big != S_host_big) w = __builtin_bswap32(w);
      memcpy(b, &w, 4);
      return;
    }
    default: {
      uint64_t w = (uint64_t)v;
      if (big != S_host_big) w = __builtin_bswap64(w);
      memcpy(b, &w, 8);
      return;
    }
  }
}

static void S_unpack_ints(UnpackLevel &u, const IntKind &k, SSize_t len) {
  U8 buf[8];
  const bool big = S_order_is_big(k, u.c->code);
  if (!u.chars) {
    const SSize_t room = (u.strend - u.s) / k.size;
    if (len > room) len = room;
    for (; len > 0; len--, u.s += k.size) {
      const UV raw = S_load_int(u.s, k.size, big);
      if (k.is_signed)
        S_sum_or_push_iv(u, S_sign_extend(raw, k.size));
      else
        S_sum_or_push_uv(u, raw);
    }
    return;
  }
  while (len-- > 0) {
    if (!S_read_bytes(u, (char *)buf, k.size, u.c->code)) break;
    const UV raw = S_assemble(buf, k.size, big);
    if (k.is_signed)
      S_sum_or_push_iv(u, S_sign_extend(raw, k.size));
    else
      S_sum_or_push_uv(u, raw);
  }
}

static void S_unpack_floats(UnpackLevel &u, U32 letter, SSize_t len) {
  const int size = letter == 'f' ? (int)sizeof(float) : (int)sizeof(double);
  char buf[sizeof(double)];
  while (len-- > 0) {
    if (!S_read_bytes(u, buf, size, u.c->code)) break;
    if (!S_native_order(u.c->code)) Quon_my_swabn(buf, size);
    NV value;
    if (size == (int)sizeof(float)) {
      float f;
      memcpy(&f, buf, sizeof f);
      value = f;
    } else {
      double d;
      memcpy(&d, buf, sizeof d);
      value = d;
    }
    if (!u.checksum)
      S_push(Quon_newSVnv(value));
    else
      u.float_sum += value;
  }
}

static void S_unpack_pointer(UnpackLevel &u, SSize_t len, bool fixed) {
  char buf[sizeof(char *)];
  const bool big = S_big_endian(u.c->code);
  const SSize_t times = fixed ? 1 : len;
  for (SSize_t i = 0; i < times; i++) {
    if (!S_read_bytes(u, buf, sizeof buf, u.c->code)) break;
    const UV addr = S_assemble((const U8 *)buf, sizeof buf, big);
    const char *p = (const char *)(uintptr_t)addr;
    if (!p)
      S_push(Quon_newSV(0));
    else
      S_push(fixed ? Quon_newSVpvn(p, (STRLEN)len) : Quon_newSVpvn(p, strlen(p)));
  }
}

static void S_unpack_string(UnpackLevel &u, U32 letter, SSize_t len) {
  const char *s = u.s;
  if (u.chars) {
    const char *hop = s;
    for (SSize_t l = len; l > 0 && hop < u.strend; l--) hop += UTF8SKIP(hop);
    if (hop > u.strend) Quon_croak("Malformed UTF-8 string in unpack");
    len = hop - s;
  } else if (len > u.strend - s) {
    len = u.strend - s;
  }
  SV *sv;
  if (letter == 'Z') {
    const char *nul = (const char *)memchr(s, 0, (size_t)len);
    const SSize_t n = nul ? nul - s : len;
    sv = Quon_newSVpvn(s, (STRLEN)n);
    if (u.howlen == COUNT_STAR) len = n + (s + n < u.strend ? 1 : 0);
  } else if (letter == 'A') {
    SSize_t n = len;
    if (u.chars && (u.c->flags & TPL_WAS_UTF8)) {
      // Trailing NULs and space characters go; the field keeps whole
      // characters.
      while (n > 0) {
        SSize_t start = n - 1;
        while (start > 0 && UTF8_IS_CONTINUATION(s[start])) start--;
        STRLEN retlen = 0;
        const UV cp = s[start] == 0 ? 0
                                    : Quon_utf8n_to_uvchr((const U8 *)s + start, (STRLEN)(u.strend - s - start),
                                                          &retlen, UTF8_ACCEPT_ALL);
        if (s[start] != 0 && !S_is_space_cp(cp)) break;
        n = start;
      }
      if (n > len) Quon_croak("Malformed UTF-8 string in unpack");
    } else {
      while (n > 0 && (s[n - 1] == 0 || S_is_space(s[n - 1]))) n--;
    }
    sv = Quon_newSVpvn(s, (STRLEN)n);
  } else {
    sv = Quon_newSVpvn(s, (STRLEN)len);
  }
  if (u.chars) {
    SvUTF8_on(sv);
    if (!(u.c->flags & TPL_WAS_UTF8)) Quon_sv_utf8_downgrade(sv, false);
  }
  S_push(sv);
  u.s += len;
}

static void S_unpack_bits(UnpackLevel &u, U32 letter, SSize_t len) {
  const SSize_t left = u.strend - u.s;
  if (u.howlen == COUNT_STAR || len > left * 8) len = left * 8;
  auto next_byte = [&]() -> U8 { return u.chars ? S_uni_to_byte(&u.s, u.strend, letter) : (U8)*u.s++; };
  if (u.checksum) {
    while (len >= 8 && u.s < u.strend) {
      u.int_sum += (UV)__builtin_popcount(next_byte());
      len -= 8;
    }
    if (len > 0 && u.s < u.strend) {
      U8 bits = next_byte();
      for (; len > 0; len--) {
        if (letter == 'b') {
          u.int_sum += bits & 1;
          bits >>= 1;
        } else {
          u.int_sum += (bits & 0x80) ? 1 : 0;
          bits <<= 1;
        }
      }
    }
    return;
  }
  std::string out;
  out.reserve((size_t)len);
  U8 bits = 0;
  for (SSize_t i = 0; i < len; i++) {
    if (i & 7) {
      if (letter == 'b')
        bits >>= 1;
      else
        bits <<= 1;
    } else {
      if (u.s >= u.strend) break;
      bits = next_byte();
    }
    out += (letter == 'b' ? (bits & 1) : (bits & 0x80)) ? '1' : '0';
  }
  S_push(Quon_newSVpvn(out.data(), out.size()));
}

static void S_unpack_hex(UnpackLevel &u, U32 letter, SSize_t len) {
  const SSize_t left = u.strend - u.s;
  if (u.howlen == COUNT_STAR || len > left * 2) len = left * 2;
  std::string out;
  U8 bits = 0;
  for (SSize_t i = 0; i < len; i++) {
    if (i & 1) {
      if (letter == 'h')
        bits >>= 4;
      else
        bits <<= 4;
    } else {
      if (u.s >= u.strend) break;
      bits = u.chars ? S_uni_to_byte(&u.s, u.strend, letter) : (U8)*u.s++;
    }
    if (!u.checksum) out += QN_hexdigit[(letter == 'h' ? bits : bits >> 4) & 15];
  }
  if (!u.checksum) S_push(Quon_newSVpvn(out.data(), out.size()));
}

// c, C and W: a byte, or in character mode a character's code point.
static void S_unpack_chars(UnpackLevel &u, U32 letter, SSize_t len) {
  while (len-- > 0 && u.s < u.strend) {
    UV cp;
    if (u.chars) {
      STRLEN retlen = 0;
      cp = Quon_utf8n_to_uvchr((const U8 *)u.s, (STRLEN)(u.strend - u.s), &retlen, S_utf8_flags_any());
      if (S_decode_failed(retlen)) Quon_croak("Malformed UTF-8 string in unpack");
      u.s += retlen > (STRLEN)(u.strend - u.s) ? (STRLEN)(u.strend - u.s) : retlen;
    } else {
      cp = (U8)*u.s++;
    }
    if (letter == 'c')
      S_sum_or_push_iv(u, cp >= 128 ? (IV)cp - 256 : (IV)cp);
    else
      S_sum_or_push_uv(u, cp);
  }
}

static void S_unpack_unicode(UnpackLevel &u, SSize_t len) {
  const U32 flags = Quon_ckwarn(packWARN(WARNCAT_44))
                        ? 0
                        : UTF8_ACCEPT_EMPTY | UTF8_ACCEPT_FE_FF | UTF8_ACCEPT_SURROGATE | UTF8_ACCEPT_FFFF;
  if (len > u.strend - u.s) len = u.strend - u.s;
  while (len-- > 0 && u.s < u.strend) {
    STRLEN retlen = 0;
    UV cp;
    if (u.chars) {
      U8 seq[UTF8_MAXBYTES + 1];
      const char *p = u.s;
      if (!S_uni_to_bytes(&p, u.strend, (char *)seq, 1, 'U', false)) break;
      const SSize_t n = UTF8SKIP(seq);
      if (n > 1 && !S_uni_to_bytes(&p, u.strend, (char *)seq + 1, n - 1, 'U', false)) break;
      cp = Quon_utf8n_to_uvuni(seq, (STRLEN)n, &retlen, flags);
      u.s = p;
    } else {
      cp = Quon_utf8n_to_uvuni((const U8 *)u.s, (STRLEN)(u.strend - u.s), &retlen, flags);
      if (S_decode_failed(retlen)) Quon_croak("Malformed UTF-8 string in unpack");
      u.s += retlen > (STRLEN)(u.strend - u.s) ? (STRLEN)(u.strend - u.s) : retlen;
    }
    S_sum_or_push_uv(u, cp);
  }
}

// Multiplies a decimal digit string by 128 and adds digit.
static void S_mul128(std::string &num, U8 digit) {
  if (num.compare(0, 4, "0000") != 0) num.insert(0, "0000000000");
  unsigned carry = digit;
  for (size_t i = num.size(); i-- > 1;) {
    const unsigned v = (unsigned)(num[i] - '0') * 128 + carry;
    num[i] = (char)('0' + v % 10);
    carry = v / 10;
  }
}

static void S_unpack_ber(UnpackLevel &u, SSize_t len) {
  UV value = 0;
  unsigned continuation = 0;
  auto next_byte = [&]() -> U8 { return u.chars ? S_uni_to_byte(&u.s, u.strend, 'w') : (U8)*u.s++; };
  while (len > 0 && u.s < u.strend) {
    U8 b = next_byte();
    value = (value << 7) | (b & 0x7F);
    if (b < 0x80) {
      continuation = 0;
      S_push(Quon_newSVuv(value));
      len--;
      value = 0;
      continue;
    }
    if (++continuation < sizeof(UV)) continue;
    // Too large for an integer: continue in decimal digits.
    char buf[32];
    snprintf(buf, sizeof buf, "%.*lu", 20, (unsigned long)value);
    std::string num(buf);
    while (u.s < u.strend) {
      b = next_byte();
      S_mul128(num, (U8)(b & 0x7F));
      if (!(b & 0x80)) {
        continuation = 0;
        break;
      }
    }
    const size_t first = num.find_first_not_of('0');
    num.erase(0, first == std::string::npos ? num.size() : first);
    S_push(Quon_newSVpvn(num.data(), num.size()));
    len--;
    value = 0;
  }
  if (u.s >= u.strend && continuation) Quon_croak("Unterminated compressed integer in unpack");
}

static inline int S_uu_value(U8 c) { return (c - 0x20) & 0x3F; }
static inline bool S_is_uu_char(U8 c) { return c >= 0x20 && c <= 0x60; }

static bool S_next_uni_uu(const char **s, const char *end, int *out) {
  if (*s >= end) {
    *out = 0;
    return false;
  }
  STRLEN retlen = 0;
  const UV cp = Quon_utf8n_to_uvchr((const U8 *)*s, (STRLEN)(end - *s), &retlen, UTF8_ACCEPT_ALL | UTF8_PROBE_ONLY);
  if (S_decode_failed(retlen) || cp < 0x20 || cp > 0x60) {
    *out = 0;
    return false;
  }
  *out = S_uu_value((U8)cp);
  *s += retlen;
  return true;
}

static void S_uu_append(std::string &out, int a, int b, int c, int d, int n) {
  const char hunk[3] = {(char)((a << 2) | (b >> 4)), (char)((b << 4) | (c >> 2)), (char)((c << 6) | d)};
  out.append(hunk, (size_t)(n > 3 ? 3 : n));
}

static void S_unpack_uu(UnpackLevel &u) {
  std::string out;
  if (u.chars) {
    int n;
    while (S_next_uni_uu(&u.s, u.strend, &n)) {
      for (; n > 0; n -= 3) {
        int a, b, c, d;
        S_next_uni_uu(&u.s, u.strend, &a);
        S_next_uni_uu(&u.s, u.strend, &b);
        S_next_uni_uu(&u.s, u.strend, &c);
        S_next_uni_uu(&u.s, u.strend, &d);
        S_uu_append(out, a, b, c, d, n);
      }
      if (u.s < u.strend) {
        if (*u.s == '\n') {
          u.s++;
        } else {
          const char *skip = u.s + UTF8SKIP(u.s);
          if (skip < u.strend && *skip == '\n') u.s = skip + 1;
        }
      }
    }
  } else {
    while (u.s < u.strend && (U8)*u.s > ' ' && S_is_uu_char((U8)*u.s)) {
      int n = S_uu_value((U8)*u.s++);
      for (; n > 0; n -= 3) {
        int v[4];
        for (int &x : v) x = u.s < u.strend && S_is_uu_char((U8)*u.s) ? S_uu_value((U8)*u.s++) : 0;
        S_uu_append(out, v[0], v[1], v[2], v[3], n);
      }
      if (u.s < u.strend && *u.s == '\n')
        u.s++;
      else if (u.s + 1 < u.strend && u.s[1] == '\n')
        u.s += 2;
    }
  }
  if (!u.checksum) S_push(Quon_newSVpvn(out.data(), out.size()));
}

static void S_unpack_skip(UnpackLevel &u, U32 letter, SSize_t len) {
  if (letter == ('x' | MOD_SHRIEK)) {
    const SSize_t n = len ? len : 1;
    const SSize_t r = (SSize_t)(u.chars ? S_subject_chars(u.strbeg, u.s) : (STRLEN)(u.s - u.strbeg)) % n;
    if (r == 0) return;
    len = n - r;
  }
  if (u.chars) {
    for (; len > 0; len--) {
      if (u.s >= u.strend) Quon_croak("'x' outside of string in unpack");
      u.s += UTF8SKIP(u.s);
    }
    if (u.s > u.strend) u.s = u.strend;
  } else {
    if (len > u.strend - u.s) Quon_croak("'x' outside of string in unpack");
    u.s += len;
  }
}

static void S_unpack_back(UnpackLevel &u, U32 letter, SSize_t len) {
  if (letter == ('X' | MOD_SHRIEK)) {
    const SSize_t n = len ? len : 1;
    if (u.chars) {
      // The last whole multiple of n characters from the start.
      const STRLEN steps = S_subject_chars(u.strbeg, u.s);
      const char *last = S_subject_hop(u.strbeg, steps - steps % (STRLEN)n);
      if (last > u.s) Quon_croak("Malformed UTF-8 string in unpack");
      u.s = last;
      return;
    }
    len = (u.s - u.strbeg) % n;
  }
  if (u.chars) {
    for (; len > 0; len--) {
      if (u.s <= u.strbeg) Quon_croak("'X' outside of string in unpack");
      do {
        u.s--;
      } while (u.s > u.strbeg && UTF8_IS_CONTINUATION(*u.s));
    }
  } else {
    if (len > u.s - u.strbeg) Quon_croak("'X' outside of string in unpack");
    u.s -= len;
  }
}

static void S_unpack_at(UnpackLevel &u, U32 letter, SSize_t len) {
  u.s = u.strbeg + u.c->group_offset;
  if (u.chars && !(letter & MOD_SHRIEK)) {
    for (; len > 0; len--) {
      if (u.s >= u.strend) Quon_croak("'@' outside of string in unpack");
      u.s += UTF8SKIP(u.s);
    }
    if (u.s > u.strend) Quon_croak("'@' outside of string with malformed UTF-8 in unpack");
  } else {
    if (len > u.strend - u.s) Quon_croak("'@' outside of string in unpack");
    u.s += len;
  }
}

// The reference point of '.': the subject start, the current position, or
// the start of a group repetition some levels out.
static STRLEN S_group_reference(const TemplateCursor *c, U32 howlen, SSize_t len, STRLEN current) {
  if (howlen == COUNT_STAR) return 0;
  if (len <= 0) return current;
  const TemplateCursor *group = c;
  while (--len && group) group = group->outer;
  return group ? group->group_offset : 0;
}

static void S_unpack_dot(UnpackLevel &u, U32 letter, SSize_t len) {
  const char *from = u.strbeg + S_group_reference(u.c, u.howlen, len, (STRLEN)(u.s - u.strbeg));
  const bool chars = u.chars && !(letter & MOD_SHRIEK);
  if (from <= u.s)
    S_push(Quon_newSVuv(chars ? S_subject_between(u.strbeg, from, u.s) : (UV)(u.s - from)));
  else
    S_push(Quon_newSViv(-(IV)(chars ? S_subject_between(u.strbeg, u.s, from) : (STRLEN)(from - u.s))));
}

static SSize_t S_unpack_rec(TemplateCursor *c, const char *s, const char *strbeg, const char *strend,
                            const char **new_s);

// The passes of a group. A pass depends only on the position it starts at:
// it starts from the group body in this level's character mode (the inner
// level's mode switches stay inside it), and the count of a length item
// inside it is read there. So once a pass starts where an earlier one did,
// the passes between them repeat for the rest of the count. Rather than run
// them again (a count read from the data can be 2**64), their values are
// repeated on the stack, as the list repetition "x" does; a result of more
// values than a list may hold dies (catchably) instead of exhausting memory.
static constexpr SSize_t S_max_list = 1073741823;

// Repeats the values on the stack above depth `from` `times` times more.
static void S_repeat_values(SSize_t from, SSize_t times) {
  const SSize_t made = (QN_stack_sp - QN_stack_base) - from;
  SSize_t extra = 0;
  if (__builtin_mul_overflow(made, times, &extra) || extra > S_max_list - made)
    Quon_croak("Out of memory during list extend");
  if (!extra) return;
  SV **sp = stack_extend(QN_stack_sp, extra);
  SV **first = QN_stack_base + from + 1;
  // The same values appear several times: none may give its buffer away.
  for (SV **p = first; p <= sp; p++) SvTEMP_off(*p);
  Quon_repeatcpy((char *)(sp + 1), (const char *)first, (STRLEN)made * sizeof(SV *), times);
  QN_stack_sp = sp + extra;
}

static void S_unpack_group(UnpackLevel &u, SSize_t len) {
  TemplateCursor saved = *u.c;
  const U32 group_modifiers = (u.c->code & ~u.c->flags) & MOD_ORDER;
  u.c->flags |= group_modifiers;
  u.c->end = saved.group_end;
  u.c->level++;
  u.c->outer = &saved;
  if ((u.c->flags & TPL_ONLY_ONE) && len) len = 1;
  // A cycle shows as a pass starting where the pass at the last checkpoint
  // (pass 1, 2, 4, 8, ...) started: at most a few times the cycle's length
  // and the passes before it, which are bounded by the subject's length.
  const char *mark = nullptr;
  SSize_t mark_pass = 0, mark_depth = 0, next_mark = 1;
  for (SSize_t done = 0; len > 0; --len, ++done) {
    const SSize_t before = QN_stack_sp - QN_stack_base;
    if (mark && u.s == mark) {
      const SSize_t cycle = done - mark_pass;
      S_repeat_values(mark_depth, len / cycle);
      // The passes left over run as they are, from the cycle's start.
      len %= cycle;
      if (!len) break;
      mark = nullptr;
      next_mark = SSIZE_MAX;
    } else if (done == next_mark) {
      mark = u.s;
      mark_pass = done;
      mark_depth = before;
      next_mark = done * 2;
    }
    u.c->pos = saved.group_start;
    if (u.chars)
      u.c->flags |= TPL_CHAR_MODE;
    else
      u.c->flags &= ~TPL_CHAR_MODE;
    const char *reached = u.s;
    S_unpack_rec(u.c, u.s, u.strbeg, u.strend, &reached);
    if (reached == u.strend && saved.count_kind == COUNT_STAR) {
      u.s = reached;
      break;
    }
    if (reached == u.s) {
      // A pass that ends where it began is a cycle of one pass.
      S_repeat_values(before, len - 1);
      break;
    }
    u.s = reached;
  }
  const U32 inner_flags = u.c->flags & ~group_modifiers;
  *u.c = saved;
  u.c->flags = inner_flags;
}

// Produces the pending checksum after an item.
static void S_finish_checksum(UnpackLevel &u, U32 letter) {
  const U32 bare = S_bare(letter);
  const bool floating = strchr("fFdD", (int)bare) ||
                        (u.checksum > S_bits_in_uv && bare && strchr("cCsSiIlLnNUWvVqQjJaAZ", (int)bare));
  if (floating) {
    U32 width = u.checksum;
    NV modulus = (NV)(1U << (width & 15));
    while (width >= 16) {
      width -= 16;
      modulus *= 65536.0;
    }
    NV sum = u.float_sum;
    // One step, not repeated additions: a sum far below zero would not
    // move under them.
    if (sum < 0.0) {
      sum = fmod(sum, modulus);
      sum = sum < 0.0 ? sum + modulus : 0.0;
    }
    NV whole;
    sum = modf(sum / modulus, &whole) * modulus;
    S_push(Quon_newSVnv(sum));
  } else {
    UV sum = u.int_sum;
    if (u.checksum < S_bits_in_uv) sum &= ((UV)1 << u.checksum) - 1;
    S_push(Quon_newSVuv(sum));
  }
  u.checksum = 0;
}

// Runs one letter with count len.
static void S_unpack_item(UnpackLevel &u, SSize_t len) {
  const U32 letter = S_letter(u.c->code);
  IntKind kind;
  if (S_int_kind(letter, &kind)) {
    S_unpack_ints(u, kind, len);
    return;
  }
  switch (letter) {
    case '(':
      S_unpack_group(u, len);
      return;
    case 'a':
    case 'A':
    case 'Z':
      if (u.checksum) {
        if (len > u.strend - u.s) len = u.strend - u.s;
        S_unpack_chars(u, 'W', len);
      } else {
        S_unpack_string(u, letter, len);
      }
      return;
    case 'b':
    case 'B':
      S_unpack_bits(u, letter, len);
      return;
    case 'h':
    case 'H':
      S_unpack_hex(u, letter, len);
      return;
    case 'c':
    case 'W':
      S_unpack_chars(u, letter, len);
      return;
    case 'C':
      if (len == 0) {
        if (u.explicit_len) u.chars = (u.c->flags & TPL_UTF8_DATA) != 0;
        return;
      }
      S_unpack_chars(u, letter, len);
      return;
    case 'U':
      if (len == 0) {
        if (u.explicit_len) {
          if (!(u.c->flags & TPL_UTF8_DATA)) Quon_croak("U0 mode on a byte string");
          u.chars = false;
        }
        return;
      }
      S_unpack_unicode(u, len);
      return;
    case 'f':
    case 'd':
    case 'F':
      S_unpack_floats(u, letter, len);
      return;
    case 'p':
      S_unpack_pointer(u, len, false);
      return;
    case 'P':
      if (u.c->count_kind == COUNT_STAR) Quon_croak("'P' must have an explicit size in unpack");
      S_unpack_pointer(u, len, true);
      return;
    case 'w':
      S_unpack_ber(u, len);
      return;
    case 'u':
      S_unpack_uu(u);
      return;
    case 'x':
    case 'x' | MOD_SHRIEK:
      S_unpack_skip(u, letter, len);
      return;
    case 'X':
    case 'X' | MOD_SHRIEK:
      S_unpack_back(u, letter, len);
      return;
    case '@':
    case '@' | MOD_SHRIEK:
      S_unpack_at(u, letter, len);
      return;
    case '.':
    case '.' | MOD_SHRIEK:
      S_unpack_dot(u, letter, len);
      return;
    case '/':
      Quon_croak("'/' must follow a numeric type in unpack");
    default:
      Quon_croak("Invalid type '%c' in unpack", (int)(letter & 0xFF));
  }
}

static SSize_t S_unpack_rec(TemplateCursor *c, const char *s, const char *strbeg, const char *strend,
                            const char **new_s) {
  UnpackLevel u{};
  u.c = c;
  u.s = s;
  u.strbeg = strbeg;
  u.strend = strend;
  u.chars = (c->flags & TPL_CHAR_MODE) != 0;
  u.base = QN_stack_sp - QN_stack_base;
  c->group_offset = (STRLEN)(s - strbeg);
  const bool only_one = (c->flags & TPL_ONLY_ONE) != 0;
  while (S_next_symbol(c)) {
    if (only_one && S_pushed(u) == 1 && S_letter(c->code) != '/') break;
    SSize_t len = c->count_kind == COUNT_STAR ? strend - strbeg : c->count;
    u.howlen = c->count_kind;
    u.explicit_len = true;
    for (;;) {
      const bool beyond = u.s >= strend;
      const U8 props = S_packprops(c->code);
      if (props) {
        const SSize_t size = props & PROP_SIZE;
        const SSize_t howmany = (strend - u.s) / size;
        if (len > howmany) len = howmany;
        if (!u.checksum || (props & PROP_NO_CHECKSUM)) {
          if (len && only_one) len = 1;
          SV **sp = QN_stack_sp;
          EXTEND(sp, len);
        }
      }
      if (S_letter(c->code) == '%') {
        u.checksum = c->count_kind == COUNT_NONE ? 16 : (U32)(len > 0 ? len : 0);
        u.int_sum = 0;
        u.float_sum = 0;
        break;
      }
      const U32 letter = S_letter(c->code);
      S_unpack_item(u, len);
      if (u.checksum) S_finish_checksum(u, letter);
      if (!(c->flags & TPL_SLASH)) break;
      // A length item: the value just read is the next item's count.
      if (S_pushed(u) == 0) Quon_croak("'/' must follow a numeric type in unpack");
      if (!S_next_symbol(c)) Quon_croak("Code missing after '/' in unpack");
      if (c->count_kind == COUNT_NUMBER) Quon_croak("Count after length/code in unpack");
      if (beyond) Quon_croak("length/code after end of string in unpack");
      SV **sp = QN_stack_sp;
      SV *countsv = POPs;
      QN_stack_sp = sp;
      len = (SSize_t)SvIV(countsv);
      if (len < 0) Quon_croak("Negative '/' count in unpack");
      u.explicit_len = false;
    }
  }
  if (new_s) *new_s = u.s;
  return S_pushed(u);
}

// ---- Flat templates ----

// A template of plain fixed items (no groups, length items, positions,
// checksums, mode switches or anything that warns while it is read) means
// the same every time it is read: it is read once into a list of items and
// kept, so that the many calls of a loop skip the scanning. Anything else,
// and anything the reading would warn about or refuse, goes through the
// scanner as before.
struct FlatItem {
  U32 code;
  SSize_t count;
  U32 count_kind;
  bool is_int;
  IntKind kind;
};

struct FlatTemplate {
  std::string text;
  bool flat = false;
  int busy = 0;  // runs using the list: a pack called from a value's
                 // overloading must not replace it under them
  std::vector<FlatItem> items;
};

struct FlatUse {
  FlatTemplate &t;
  explicit FlatUse(const FlatTemplate &ft) : t(const_cast<FlatTemplate &>(ft)) { t.busy++; }
  ~FlatUse() { t.busy--; }
};

static bool S_read_flat(const char *s, const char *end, std::vector<FlatItem> &items) {
  static const char letters[] = "sSiIlLqQjJnNvVfdFaAZcCx";
  static const char shriekable[] = "sSiIlLnNvV";
  for (;;) {
    s = S_skip_blank(s, end);
    if (s >= end) return true;
    const char letter = *s++;
    if (!letter || !strchr(letters, letter)) return false;
    FlatItem it{};
    it.code = (U8)letter;
    while (s < end && (*s == '!' || *s == '<' || *s == '>')) {
      const U32 bit = *s == '!' ? MOD_SHRIEK : *s == '>' ? MOD_BIG : MOD_LITTLE;
      if (!strchr(*s == '!' ? shriekable : S_order_letters, letter)) return false;
      if ((it.code & bit) || ((it.code | bit) & MOD_ORDER) == MOD_ORDER) return false;
      it.code |= bit;
      s++;
    }
    it.count = 1;
    it.count_kind = COUNT_NONE;
    if (s < end && S_is_digit(*s)) {
      SSize_t n = 0;
      for (int digits = 0; s < end && S_is_digit(*s); digits++, s++) {
        if (digits == 9) return false;
        n = n * 10 + (*s - '0');
      }
      it.count = n;
      it.count_kind = COUNT_NUMBER;
    } else if (s < end && *s == '*') {
      it.count_kind = COUNT_STAR;
      s++;
    } else if (s < end && *s == '[') {
      return false;
    }
    const char *after = S_skip_blank(s, end);
    if (after < end && *after == '/') return false;
    if (letter == 'C' && it.count_kind == COUNT_NUMBER && it.count == 0) return false;
    it.is_int = S_int_kind(S_letter(it.code), &it.kind);
    items.push_back(it);
  }
}

// The list of a flat template, or null for one that is not flat.
static const FlatTemplate *S_flat_template(const char *pat, const char *end) {
  static constexpr int S_CACHED = 8;
  static thread_local FlatTemplate cache[S_CACHED];
  static thread_local int next_slot;
  const size_t len = (size_t)(end - pat);
  if (len > 256) return nullptr;
  for (const FlatTemplate &t : cache)
    if (t.text.size() == len && memcmp(t.text.data(), pat, len) == 0 && (len || t.flat))
      return t.flat ? &t : nullptr;
  int tries = 0;
  while (cache[next_slot].busy) {
    if (++tries == S_CACHED) return nullptr;
    next_slot = (next_slot + 1) % S_CACHED;
  }
  FlatTemplate &slot = cache[next_slot];
  next_slot = (next_slot + 1) % S_CACHED;
  slot.items.clear();
  slot.flat = S_read_flat(pat, end, slot.items);
  slot.text.assign(pat, len);
  return slot.flat ? &slot : nullptr;
}

// Unpack of a byte subject by a flat template: the loop of the general
// engine without the scanning.
static SSize_t S_unpack_flat(const FlatTemplate &ft, const char *pat, const char *patend, const char *s,
                             const char *strend, U32 flags) {
  const FlatUse use(ft);
  TemplateCursor c = S_new_cursor(pat, patend, flags);
  UnpackLevel u{};
  u.c = &c;
  u.s = s;
  u.strbeg = s;
  u.strend = strend;
  u.base = QN_stack_sp - QN_stack_base;
  const bool only_one = (flags & TPL_ONLY_ONE) != 0;
  for (const FlatItem &it : ft.items) {
    if (only_one && S_pushed(u) == 1) break;
    c.code = it.code;
    c.count = it.count;
    c.count_kind = it.count_kind;
    SSize_t len = it.count_kind == COUNT_STAR ? strend - s : it.count;
    u.howlen = it.count_kind;
    u.explicit_len = true;
    if (const U8 props = S_packprops(it.code)) {
      const SSize_t howmany = (strend - u.s) / (props & PROP_SIZE);
      if (len > howmany) len = howmany;
      if (len && only_one) len = 1;
      SV **sp = QN_stack_sp;
      EXTEND(sp, len);
    }
    if (it.is_int)
      S_unpack_ints(u, it.kind, len);
    else
      S_unpack_item(u, len);
  }
  return S_pushed(u);
}

extern "C" SSize_t Quon_unpackstring(const char *pat, const char *patend, const char *s, const char *strend,
                                     U32 flags) {
  S_subject_start(nullptr);
  if (!(flags & TPL_UTF8_DATA))
    if (const FlatTemplate *ft = S_flat_template(pat, patend)) return S_unpack_flat(*ft, pat, patend, s, strend, flags);
  if (flags & TPL_UTF8_DATA) {
    flags |= TPL_WAS_UTF8;
  } else if (S_need_utf8(pat, patend)) {
    STRLEN len = (STRLEN)(strend - s);
    U8 *copy = Quon_bytes_to_utf8((const U8 *)s, &len);
    SAVEFREEPV(copy);
    s = (const char *)copy;
    strend = s + len;
    flags |= TPL_UTF8_DATA;
  }
  if (S_first_symbol(pat, patend) != 'U' && (flags & TPL_UTF8_DATA)) flags |= TPL_CHAR_MODE;
  TemplateCursor c = S_new_cursor(pat, patend, flags);
  return S_unpack_rec(&c, s, s, strend, nullptr);
}

extern "C" OP *Quon_pp_unpack(void) {
  dSP;
  SV *right = POPs;
  SV *left = POPs;
  PUTBACK;
  U8 gimme = QN_op->op_flags & OPf_WANT;
  if (!gimme) gimme = Quon_block_gimme();
  STRLEN llen, rlen;
  const char *pat = SvPV(left, llen);
  const char *s = SvPV(right, rlen);
  U32 flags = gimme == G_SCALAR ? (U32)TPL_ONLY_ONE : 0U;
  if (SvUTF8(right) && !S_in_bytes()) flags |= TPL_UTF8_DATA;
  const SSize_t count = Quon_unpackstring(pat, pat + llen, s, s + rlen, flags);
  SPAGAIN;
  if (!count && gimme == G_SCALAR) XPUSHs(&QN_sv_undef);
  RETURN;
}

// ---- Pack ----

// The string being built, with its write position. Fixed-size items make
// room first and then write without checks.
struct PackTarget {
  SV *cat;
  char *start;
  char *cur;

  void sync() {
    start = SvPVX(cat);
    cur = start + SvCUR(cat);
  }
  void grow(STRLEN needed) {
    const STRLEN used = (STRLEN)(cur - start);
    const STRLEN size = SvLEN(cat);
    if (size > used && size - used > needed) return;
    SvCUR_set(cat, used);
    const STRLEN extend = needed > size ? needed : size;
    Quon_sv_grow(cat, size + extend + 1);
    sync();
    cur = start + used;
  }
  void finish() {
    *cur = '\0';
    SvCUR_set(cat, (STRLEN)(cur - start));
  }
  STRLEN length() const { return (STRLEN)(cur - start); }
};

// The characters of the first bytes of a target, remembered so that "x!"
// in a long character-mode pack counts only what was written since it last
// looked instead of the whole string each time. The count is kept at
// checkpoints the walk from the start reached (every few kilobytes), so
// that moving the end of the target back keeps the checkpoints below it;
// re-encoding the target forgets them all.
struct CharMemo {
  const SV *cat = nullptr;
  std::vector<std::pair<STRLEN, STRLEN>> marks;  // (bytes walked, characters)
  std::pair<STRLEN, STRLEN> tips[2];             // the last two places counted
  void note(STRLEN bytes, STRLEN chars) {
    tips[1] = tips[0];
    tips[0] = {bytes, chars};
  }
};
static thread_local CharMemo S_char_memo;

static void S_forget_chars() {
  S_char_memo.cat = nullptr;
  S_char_memo.marks.clear();
  S_char_memo.tips[0] = S_char_memo.tips[1] = {0, 0};
}

// The end of the target moved back: checkpoints past it no longer hold.
static void S_lower_chars(const PackTarget &t) {
  if (S_char_memo.cat != t.cat) return;
  const STRLEN len = t.length();
  auto &marks = S_char_memo.marks;
  while (!marks.empty() && marks.back().first > len) marks.pop_back();
  for (auto &tip : S_char_memo.tips)
    if (tip.first > len) tip = marks.empty() ? std::pair<STRLEN, STRLEN>{0, 0} : marks.back();
}

// k characters end at pos, a place the walk from the start reaches.
static void S_note_chars(const PackTarget &t, const char *pos, STRLEN k) {
  if (S_char_memo.cat == t.cat) S_char_memo.note((STRLEN)(pos - t.start), k);
}

static STRLEN S_target_chars(const PackTarget &t) {
  if (S_char_memo.cat != t.cat) {
    S_forget_chars();
    S_char_memo.cat = t.cat;
  }
  S_lower_chars(t);
  auto &marks = S_char_memo.marks;
  STRLEN next_mark = (marks.empty() ? 0 : marks.back().first) + S_MARK_EVERY;
  bool last_mark;
  const std::pair<STRLEN, STRLEN> from_here = S_nearest<false>(marks, S_char_memo.tips, t.length(), &last_mark);
  const char *from = t.start + from_here.first;
  STRLEN n = from_here.second;
  while (from < t.cur) {
    from += UTF8SKIP(from);
    n++;
    const STRLEN walked = (STRLEN)(from - t.start);
    if (walked >= next_mark && from <= t.cur) {
      marks.emplace_back(walked, n);
      next_mark = walked + S_MARK_EVERY;
    }
  }
  if (from <= t.cur) S_char_memo.note((STRLEN)(from - t.start), n);
  return n;
}

// Where k characters from the target start end, k at most the count
// S_target_chars gave: from the last checkpoint at or before k.
static char *S_target_hop(const PackTarget &t, STRLEN k) {
  std::pair<STRLEN, STRLEN> from_here{0, 0};
  if (S_char_memo.cat == t.cat) from_here = S_nearest<true>(S_char_memo.marks, S_char_memo.tips, k, nullptr);
  char *p = t.start + from_here.first;
  for (STRLEN n = from_here.second; n < k; n++) p += UTF8SKIP(p);
  return p;
}

// One byte of item data: in character mode it is written as a character.
static inline void S_put_byte(PackTarget &t, bool chars, U8 b) {
  if (chars && b >= 0x80) {
    *t.cur++ = (char)(0xC0 | (b >> 6));
    *t.cur++ = (char)(0x80 | (b & 0x3F));
  } else {
    *t.cur++ = (char)b;
  }
}

static void S_put_bytes(PackTarget &t, bool chars, const char *p, STRLEN n) {
  if (!chars) {
    memcpy(t.cur, p, n);
    t.cur += n;
    return;
  }
  for (STRLEN i = 0; i < n; i++) S_put_byte(t, chars, (U8)p[i]);
}

// Turns the target into UTF-8, carrying the group offsets of every level
// to the same characters.
static void S_marked_upgrade(PackTarget &t, TemplateCursor *c) {
  SV *cat = t.cat;
  t.finish();
  if (SvUTF8(cat)) return;
  S_forget_chars();
  const STRLEN len = SvCUR(cat);
  const U8 *old = (const U8 *)SvPVX(cat);
  STRLEN high = 0;
  while (high < len && old[high] < 0x80) high++;
  if (high == len) {
    SvUTF8_on(cat);
    t.sync();
    return;
  }
  std::vector<STRLEN *> marks;
  for (TemplateCursor *g = c; g; g = g->outer) marks.push_back(&g->group_offset);
  for (STRLEN *m : marks)
    if (*m > len) Quon_croak("panic: marks beyond string end");
  std::string out;
  out.reserve((len - high) * 2 + high + 1);
  std::vector<STRLEN> moved(marks.size());
  for (STRLEN i = 0; i <= len; i++) {
    for (size_t k = 0; k < marks.size(); k++)
      if (*marks[k] == i) moved[k] = out.size();
    if (i == len) break;
    const U8 b = old[i];
    if (b < 0x80) {
      out += (char)b;
    } else {
      out += (char)(0xC0 | (b >> 6));
      out += (char)(0x80 | (b & 0x3F));
    }
  }
  for (size_t k = 0; k < marks.size(); k++) *marks[k] = moved[k];
  SvCUR_set(cat, 0);
  Quon_sv_grow(cat, out.size() + 1);
  memcpy(SvPVX(cat), out.data(), out.size());
  SvCUR_set(cat, out.size());
  SvPVX(cat)[out.size()] = '\0';
  SvUTF8_on(cat);
  t.sync();
}

struct PackLevel {
  PackTarget t;
  TemplateCursor *c;
  TemplateCursor *next;  // the item after the current one
  SV **values;
  SV **values_end;
  bool chars;
  bool warn_utf8;
  SV *length_value;
  U32 howlen;

  SV *next_value() {
    if (length_value) return length_value;
    return values < values_end ? *values++ : &QN_sv_no;
  }
  SSize_t values_left() const { return values_end - values; }
};

// Lowers the group offsets that lie beyond a shortened target.
static void S_after_shrink(PackLevel &p) {
  const STRLEN length = p.t.length();
  if (length >= p.c->group_offset) return;
  for (TemplateCursor *g = p.c; g && length < g->group_offset; g = g->outer) g->group_offset = length;
  p.next->group_offset = length;
}

[[noreturn]] static void S_outside(PackLevel &p, U32 letter) {
  p.t.finish();
  Quon_croak("'%c' outside of string in pack", (int)(letter & 0xFF));
}

// Steps back len characters.
static void S_back_chars(PackLevel &p, U32 letter, SSize_t len) {
  for (; len > 0; len--) {
    if (p.t.cur <= p.t.start) S_outside(p, letter);
    do {
      p.t.cur--;
    } while (p.t.cur > p.t.start && UTF8_IS_CONTINUATION(*p.t.cur));
  }
  S_lower_chars(p.t);
}

static void S_shrink_bytes(PackLevel &p, U32 letter, SSize_t len) {
  if ((SSize_t)p.t.length() < len) S_outside(p, letter);
  p.t.cur -= len;
  S_lower_chars(p.t);
  S_after_shrink(p);
}

static void S_pad(PackLevel &p, SSize_t len) {
  p.t.grow((STRLEN)len);
  memset(p.t.cur, 0, (size_t)len);
  p.t.cur += len;
}

// Moves the end of the target to offset from the reference point.
static void S_resize(PackLevel &p, U32 letter, const char *from, SSize_t offset) {
  if (p.chars && !(letter & MOD_SHRIEK)) {
    if (offset >= 0) {
      if (from == p.t.start && offset) {
        // From the start (".*", or "@" at the outer level): the count
        // of characters is kept, so only the last stretch is walked.
        const STRLEN steps = S_target_chars(p.t);
        const STRLEN k = (STRLEN)offset < steps ? (STRLEN)offset : steps;
        from = S_target_hop(p.t, k);
        if (from <= p.t.cur) S_note_chars(p.t, from, k);
        offset -= (SSize_t)k;
      }
      while (offset && from < p.t.cur) {
        from += UTF8SKIP(from);
        offset--;
      }
      if (from > p.t.cur) Quon_croak("Malformed UTF-8 string in pack");
      if (offset)
        S_pad(p, offset);
      else if (from < p.t.cur)
        S_shrink_bytes(p, letter, p.t.cur - from);
    } else {
      // No string holds -offset characters when -(offset + 1) bytes
      // already reach back past its start (and -offset may not exist).
      if (-(offset + 1) >= from - p.t.start) S_outside(p, letter);
      p.t.cur = (char *)from;
      S_lower_chars(p.t);
      S_back_chars(p, letter, -offset);
    }
    return;
  }
  // The new length, from the target start, without overflowing on any
  // offset: before the start is outside; a length beyond any string is
  // left to the allocator to refuse.
  const SSize_t base = from - p.t.start;
  if (offset < -base) S_outside(p, letter);
  const SSize_t used = p.t.cur - p.t.start;
  if (offset > SSIZE_MAX - base) {
    S_pad(p, SSIZE_MAX - used);
    return;
  }
  const SSize_t diff = base + offset - used;
  if (diff > 0)
    S_pad(p, diff);
  else if (diff < 0)
    S_shrink_bytes(p, letter, -diff);
}

static void S_pack_back(PackLevel &p, U32 letter, SSize_t len) {
  if (letter == ('X' | MOD_SHRIEK)) {
    const SSize_t n = len ? len : 1;
    if (p.chars) {
      // The last whole multiple of n characters from the start.
      const STRLEN steps = S_target_chars(p.t);
      char *last = S_target_hop(p.t, steps - steps % (STRLEN)n);
      if (last > p.t.cur) Quon_croak("Malformed UTF-8 string in pack");
      p.t.cur = last;
      S_lower_chars(p.t);
      S_note_chars(p.t, last, steps - steps % (STRLEN)n);
      return;
    }
    len = (SSize_t)p.t.length() % n;
  }
  if (p.chars) {
    if (len >= 1) S_back_chars(p, letter, len);
    return;
  }
  S_shrink_bytes(p, letter, len);
}

static void S_pack_forward(PackLevel &p, U32 letter, SSize_t len) {
  if (letter == ('x' | MOD_SHRIEK)) {
    const SSize_t n = len ? len : 1;
    const SSize_t r = (SSize_t)(p.chars ? S_target_chars(p.t) : p.t.length()) % n;
    if (r == 0) return;
    len = n - r;
  }
  S_pad(p, len);
}

// The length of a value as a length item counts it.
static SSize_t S_value_length(SV *sv) {
  if (SvGMAGICAL(sv) || (SvROK(sv) && SvAMAGIC(sv))) sv = Quon_sv_mortalcopy(sv);
  STRLEN len;
  const char *s = SvPV(sv, len);
  if (SvUTF8(sv) && !S_in_bytes()) return (SSize_t)Quon_utf8_length((const U8 *)s, (const U8 *)s + len);
  return (SSize_t)len;
}

static void S_pack_string(PackLevel &p, U32 letter, SSize_t len) {
  SV *from = p.next_value();
  STRLEN fromlen;
  const char *aptr = SvPV(from, fromlen);
  const bool star = p.howlen == COUNT_STAR;
  const bool value_utf8 = SvUTF8(from) && !S_in_bytes();
  if (value_utf8 && !p.chars && !SvUTF8(p.t.cat)) {
    S_marked_upgrade(p.t, p.c);
    p.next->flags |= TPL_UTF8_DATA;
    p.next->group_offset = p.c->group_offset;
    p.chars = true;
  }
  SSize_t copy;  // bytes of the value to copy
  if (value_utf8 && p.chars) {
    if (star) {
      copy = (SSize_t)fromlen;
      len = copy + (letter == 'Z' ? 1 : 0);
    } else {
      // Count whole characters into the field.
      SSize_t want = letter == 'Z' ? len - 1 : len;
      const char *s = aptr, *end = aptr + fromlen;
      while (want > 0 && s < end) {
        s += UTF8SKIP(s);
        want--;
      }
      if (s > end) Quon_croak("Malformed UTF-8 string in pack");
      copy = s - aptr;
      len = want + (letter == 'Z' ? 1 : 0) + copy;
    }
    p.t.grow((STRLEN)len);
    memcpy(p.t.cur, aptr, (size_t)copy);
    p.t.cur += copy;
    len -= copy;
  } else if (value_utf8) {
    // Characters written as bytes into a UTF-8 target.
    const char *end = aptr + fromlen;
    const SSize_t chars_in_value = (SSize_t)Quon_utf8_length((const U8 *)aptr, (const U8 *)end);
    if (star) len = chars_in_value + (letter == 'Z' ? 1 : 0);
    SSize_t n = len <= chars_in_value ? len : chars_in_value;
    if (letter == 'Z' && n == len && n > 0) n--;
    p.t.grow((STRLEN)len);
    if (!S_uni_to_bytes(&aptr, end, p.t.cur, n, letter, true))
      Quon_croak("panic: predicted utf8 length not available");
    p.t.cur += n;
    len -= n;
  } else {
    if (star) len = (SSize_t)fromlen + (letter == 'Z' ? 1 : 0);
    copy = len <= (SSize_t)fromlen ? len : (SSize_t)fromlen;
    if (letter == 'Z' && copy == len && copy > 0) copy--;
    p.t.grow((STRLEN)(copy * 2 + len));
    S_put_bytes(p.t, p.chars, aptr, (STRLEN)copy);
    len -= copy;
  }
  if (len > 0) {
    p.t.grow((STRLEN)len);
    memset(p.t.cur, letter == 'A' ? ' ' : '\0', (size_t)len);
    p.t.cur += len;
  }
  if (QN_tainting && QN_tainted) Quon_sv_magic(p.t.cat, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

// The digits of a b/B/h/H value, one code point at a time.
struct DigitReader {
  const char *s;
  const char *end;
  bool utf8;
  U32 flags;

  bool next(UV *out, PackLevel &p) {
    if (s >= end) return false;
    if (!utf8) {
      *out = (U8)*s++;
      return true;
    }
    STRLEN retlen = 0;
    *out = Quon_utf8n_to_uvchr((const U8 *)s, (STRLEN)(end - s), &retlen, flags);
    if (S_decode_failed(retlen)) {
      p.t.finish();
      Quon_croak("Malformed UTF-8 string in pack");
    }
    s += retlen;
    return true;
  }
};

static DigitReader S_digits(SV *from, PackLevel &p, SSize_t *len, STRLEN *fromlen) {
  const char *s = SvPV(from, *fromlen);
  const bool utf8 = SvUTF8(from) && !S_in_bytes();
  const STRLEN count = utf8 ? Quon_utf8_length((const U8 *)s, (const U8 *)s + *fromlen) : *fromlen;
  if (p.howlen == COUNT_STAR) *len = (SSize_t)*fromlen;
  if (*len > (SSize_t)count) *len = (SSize_t)count;
  return {s, s + *fromlen, utf8, p.warn_utf8 ? 0U : (U32)UTF8_ACCEPT_ALL};
}

// One digit of a b, B, h or H value placed into the byte being built.
static U8 S_place_digit(U32 letter, U8 bits, UV cp, SSize_t i) {
  switch (letter) {
    case 'B': return (U8)(bits | ((cp & 1) << (7 - (i & 7))));
    case 'b': return (U8)(bits | ((cp & 1) << (i & 7)));
    default: {
      // Hex digits: letters count from 10, anything else by its low bits.
      const U8 digit = (U8)(((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) ? (cp + 9) & 15 : cp & 15);
      const bool high = (letter == 'H') != ((i & 1) != 0);
      return (U8)(bits | (high ? digit << 4 : digit));
    }
  }
}

// b, B (eight digits a byte) and h, H (two): the field is padded with NULs
// to the size the count asks for.
static void S_pack_digits(PackLevel &p, U32 letter, SSize_t len) {
  const SSize_t per_byte = (letter == 'b' || letter == 'B') ? 8 : 2;
  SV *from = p.next_value();
  STRLEN fromlen;
  SSize_t field_len = len;
  DigitReader r = S_digits(from, p, &len, &fromlen);
  if (p.howlen == COUNT_STAR) field_len = len;
  const SSize_t field = (field_len + per_byte - 1) / per_byte;
  p.t.grow((STRLEN)field * 2 + 1);
  char *const field_start = p.t.cur;
  U8 bits = 0;
  SSize_t i = 0;
  UV cp;
  for (; i < len && r.next(&cp, p); i++) {
    bits = S_place_digit(letter, bits, cp, i);
    if (i % per_byte == per_byte - 1) {
      S_put_byte(p.t, p.chars, bits);
      bits = 0;
    }
  }
  if (i % per_byte) S_put_byte(p.t, p.chars, bits);
  const SSize_t written = p.chars ? (SSize_t)S_char_length(field_start, p.t.cur) : p.t.cur - field_start;
  if (written < field) S_pad(p, field - written);
}

static U32 S_uni_flags(const PackLevel &p) {
  return p.warn_utf8 ? 0 : (UNI_QUIET_SURROGATE | UNI_QUIET_FDD0 | UNI_QUIET_FFFE | UNI_QUIET_SUPER);
}

static void S_pack_c(PackLevel &p, U32 letter, SSize_t len) {
  while (len-- > 0) {
    SV *sv = p.next_value();
    const IV v = SvIV(sv);
    const bool wrapped = letter == 'c' ? (v < -128 || v > 127) : (v < 0 || v > 255);
    if (wrapped && Quon_ckwarn(packWARN(WARNCAT_16)))
      Quon_warner(packWARN(WARNCAT_16), "Character in '%c' format wrapped in pack", (int)letter);
    S_put_byte(p.t, p.chars, (U8)(v & 0xFF));
  }
}

static void S_pack_W(PackLevel &p, SSize_t len) {
  while (len-- > 0) {
    SV *sv = p.next_value();
    UV v = SvUV(sv);
    if (S_in_bytes()) v &= 0xFF;
    p.t.grow(UTF8_MAXBYTES + 1);
    if (p.chars) {
      p.t.cur = (char *)Quon_uvuni_to_utf8_flags((U8 *)p.t.cur, v, S_uni_flags(p));
    } else if (v >= 256 && !SvUTF8(p.t.cat)) {
      S_marked_upgrade(p.t, p.c);
      p.next->flags |= TPL_UTF8_DATA;
      p.next->group_offset = p.c->group_offset;
      p.chars = true;
      p.t.grow(UTF8_MAXBYTES + 1);
      p.t.cur = (char *)Quon_uvuni_to_utf8_flags((U8 *)p.t.cur, v, S_uni_flags(p));
    } else {
      if (v >= 256 && Quon_ckwarn(packWARN(WARNCAT_16)))
        Quon_warner(packWARN(WARNCAT_16), "Character in 'W' format wrapped in pack");
      *p.t.cur++ = (char)(v & 0xFF);
    }
  }
}

static void S_pack_U(PackLevel &p, SSize_t len) {
  while (len-- > 0) {
    SV *sv = p.next_value();
    const UV v = SvUV(sv);
    U8 buf[UTF8_MAXBYTES + 1];
    U8 *end = Quon_uvuni_to_utf8_flags(buf, v, S_uni_flags(p));
    p.t.grow((STRLEN)(end - buf) * 2 + 1);
    S_put_bytes(p.t, p.chars, (const char *)buf, (STRLEN)(end - buf));
  }
}

static void S_put_int(PackLevel &p, UV v, int size, bool big) {
  if (!p.chars) {
    S_store_int(p.t.cur, v, size, big);
    p.t.cur += size;
    return;
  }
  U8 buf[8];
  for (int i = 0; i < size; i++) {
    const int shift = big ? (size - 1 - i) * 8 : i * 8;
    buf[i] = (U8)(v >> shift);
  }
  S_put_bytes(p.t, p.chars, (const char *)buf, (STRLEN)size);
}

static void S_pack_ints(PackLevel &p, const IntKind &k, SSize_t len) {
  const bool big = S_order_is_big(k, p.c->code);
  // n, v, N and V take unsigned values whatever their '!'.
  const bool as_signed = k.order == 0 ? k.is_signed : (k.size == 2);
  while (len-- > 0) {
    SV *sv = p.next_value();
    const UV v = as_signed ? (UV)SvIV(sv) : SvUV(sv);
    p.t.grow((STRLEN)k.size * 2);
    S_put_int(p, v, k.size, big);
  }
}

static void S_pack_floats(PackLevel &p, U32 letter, SSize_t len) {
  while (len-- > 0) {
    const NV value = Quon_sv_2nv(p.next_value());
    char buf[sizeof(double)];
    int size;
    if (letter == 'f') {
      float f = (float)value;
      if (isfinite(value) && !isfinite(f)) f = value > 0 ? INFINITY : -INFINITY;
      memcpy(buf, &f, sizeof f);
      size = sizeof f;
    } else {
      const double d = value;
      memcpy(buf, &d, sizeof d);
      size = sizeof d;
    }
    if (!S_native_order(p.c->code)) Quon_my_swabn(buf, size);
    p.t.grow((STRLEN)size * 2);
    S_put_bytes(p.t, p.chars, buf, (STRLEN)size);
  }
}

static void S_pack_pointers(PackLevel &p, SSize_t len) {
  const bool big = S_big_endian(p.c->code);
  while (len-- > 0) {
    SV *sv = p.next_value();
    SvGETMAGIC(sv);
    const char *addr = nullptr;
    if (SvOK(sv) || SvTYPE(sv) == SVt_PVGV) {
      if ((SvTEMP(sv) || (SvPADTMP(sv) && !SvREADONLY(sv))) && Quon_ckwarn(packWARN(WARNCAT_16)))
        Quon_warner(packWARN(WARNCAT_16), "Attempt to pack pointer to temporary value");
      if (SvPOK(sv) || SvNIOK(sv)) {
        STRLEN n;
        addr = SvPV_nomg(sv, n);
      } else {
        STRLEN n;
        addr = Quon_sv_pvn_force_flags(sv, &n, 0);
      }
    }
    p.t.grow(sizeof(char *) * 2);
    S_put_int(p, (UV)(uintptr_t)addr, (int)sizeof(char *), big);
  }
}

// Normalises a decimal string for BER packing: digits only, a '+' before
// the first digit, anything after a '.' ignored. Empty for no integer.
static bool S_is_an_int(const char *s, STRLEN len, std::string &out) {
  bool seen_digit = false, after_point = false;
  for (STRLEN i = 0; i < len; i++) {
    const char c = s[i];
    if (c == ' ') continue;
    if (c == '+') {
      if (seen_digit) return false;
      continue;
    }
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (!S_is_digit(c)) return false;
    seen_digit = true;
    if (!after_point) out += c;
  }
  return true;
}

// Divides the decimal digits by 128 in place; returns the remainder and
// whether the quotient is zero.
static unsigned S_div128(std::string &num, bool *zero) {
  unsigned m = 0;
  bool all_zero = true;
  for (char &d : num) {
    const unsigned i = m * 10 + (unsigned)(d - '0');
    d = (char)('0' + (i >> 7));
    m = i & 0x7F;
    if (d != '0') all_zero = false;
  }
  *zero = all_zero;
  return m;
}

static void S_put_ber(PackLevel &p, const std::vector<U8> &groups_low_first) {
  p.t.grow(groups_low_first.size() * 2 + 1);
  for (size_t i = groups_low_first.size(); i-- > 0;) {
    const U8 b = (U8)(groups_low_first[i] | (i ? 0x80 : 0));
    S_put_byte(p.t, p.chars, b);
  }
}

static void S_pack_ber(PackLevel &p, SSize_t len) {
  while (len-- > 0) {
    SV *sv = p.next_value();
    const NV value = Quon_sv_2nv(sv);
    if (value < 0) {
      p.t.finish();
      Quon_croak("Cannot compress negative numbers in pack");
    }
    std::vector<U8> groups;
    if (SvIOK(sv) || value < 18446744073709551616.0) {
      UV v = SvUV(sv);
      do {
        groups.push_back((U8)(v & 0x7F));
        v >>= 7;
      } while (v);
    } else if (SvNOK(sv) && !SvPOK(sv)) {
      // An infinite value would run out of digits, and NaN has none.
      if (std::isnan(value) || std::isinf(value)) {
        p.t.finish();
        Quon_croak("Cannot compress integer in pack");
      }
      NV v = floor(value);
      do {
        if (groups.size() >= 155) {
          p.t.finish();
          Quon_croak("Cannot compress integer in pack");
        }
        const NV next = floor(v / 128);
        groups.push_back((U8)(v - next * 128));
        v = next;
      } while (v > 0);
    } else {
      STRLEN n;
      const char *s = SvPV(sv, n);
      std::string num;
      if (!S_is_an_int(s, n, num)) {
        p.t.finish();
        Quon_croak("Can only compress unsigned integers in pack");
      }
      if (num.empty()) num.push_back('0');
      bool zero = false;
      do {
        groups.push_back((U8)S_div128(num, &zero));
      } while (!zero);
    }
    S_put_ber(p, groups);
  }
}

static const char S_uuemap[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

static char *S_doencodes(char *out, const U8 *s, SSize_t len) {
  *out++ = S_uuemap[len];
  for (; len > 2; len -= 3, s += 3) {
    *out++ = S_uuemap[s[0] >> 2];
    *out++ = S_uuemap[((s[0] << 4) & 0x30) | (s[1] >> 4)];
    *out++ = S_uuemap[((s[1] << 2) & 0x3C) | (s[2] >> 6)];
    *out++ = S_uuemap[s[2] & 0x3F];
  }
  if (len > 0) {
    const U8 b0 = s[0], b1 = len > 1 ? s[1] : 0;
    *out++ = S_uuemap[b0 >> 2];
    *out++ = S_uuemap[((b0 << 4) & 0x30) | (b1 >> 4)];
    *out++ = len > 1 ? S_uuemap[(b1 << 2) & 0x3C] : S_uuemap[0];
    *out++ = S_uuemap[0];
  }
  *out++ = '\n';
  return out;
}

static void S_pack_uu(PackLevel &p, SSize_t len) {
  SV *from = p.next_value();
  STRLEN fromlen;
  const char *aptr = SvPV(from, fromlen);
  std::string bytes;
  if (SvUTF8(from) && !S_in_bytes()) {
    const char *end = aptr + fromlen;
    const SSize_t n = (SSize_t)Quon_utf8_length((const U8 *)aptr, (const U8 *)end);
    bytes.resize((size_t)n);
    if (!S_uni_to_bytes(&aptr, end, bytes.data(), n, 'u', true))
      Quon_croak("panic: string is shorter than advertised");
  } else {
    bytes.assign(aptr, fromlen);
  }
  if (bytes.empty()) return;
  if (len <= 2) {
    len = 45;
  } else {
    len = len / 3 * 3;
    if (len >= 64) {
      if (len > 64 + 1 && Quon_ckwarn(packWARN(WARNCAT_16)))
        Quon_warner(packWARN(WARNCAT_16), "Field too wide in 'u' format in pack");
      len = 63;
    }
  }
  const SSize_t total = (SSize_t)bytes.size();
  const SSize_t lines = (total + len - 1) / len;
  std::string out((size_t)((total + 2) / 3 * 4 + 2 * lines), '\0');
  char *o = out.data();
  for (SSize_t off = 0; off < total; off += len) {
    const SSize_t n = total - off < len ? total - off : len;
    o = S_doencodes(o, (const U8 *)bytes.data() + off, n);
  }
  const STRLEN produced = (STRLEN)(o - out.data());
  p.t.grow(produced * 2 + 1);
  S_put_bytes(p.t, p.chars, out.data(), produced);
}

static SV **S_pack_rec(SV *cat, TemplateCursor *c, SV **beglist, SV **endlist);

// The starts of the enclosing group repetitions, summed: a pass can only
// lower them (by shortening the target), so an unchanged sum means none moved.
static STRLEN S_outer_offsets(const TemplateCursor *c) {
  STRLEN sum = 0;
  for (; c; c = c->outer) sum += c->group_offset;
  return sum;
}

// The passes of a group. A pass depends only on the target's length and
// form, the values left and the enclosing repetitions' starts; a pass that
// changes none of them (it took no value and left the target as long as it
// found it) would be followed by passes doing the same, so the count ends
// there instead of running up to its limit.
static void S_pack_group(PackLevel &p, SSize_t len) {
  TemplateCursor saved = *p.c;
  const U32 group_modifiers = (p.c->code & ~p.c->flags) & MOD_ORDER;
  p.c->flags |= group_modifiers;
  p.c->end = saved.group_end;
  p.c->level++;
  p.c->outer = p.next;
  p.t.finish();
  while (len-- > 0) {
    if (p.chars)
      p.c->flags |= TPL_CHAR_MODE;
    else
      p.c->flags &= ~TPL_CHAR_MODE;
    const bool was_utf8 = SvUTF8(p.t.cat);
    const bool was_chars = p.chars;
    SV **const values_before = p.values;
    const STRLEN length_before = SvCUR(p.t.cat);
    const STRLEN outer_before = S_outer_offsets(p.c->outer);
    p.c->pos = saved.group_start;
    p.values = S_pack_rec(p.t.cat, p.c, p.values, p.values_end);
    if (SvUTF8(p.t.cat) && !was_utf8) p.chars = true;
    if (saved.count_kind == COUNT_STAR && p.values == p.values_end) break;
    if (p.values == values_before && SvCUR(p.t.cat) == length_before && (bool)SvUTF8(p.t.cat) == was_utf8 &&
        p.chars == was_chars && S_outer_offsets(p.c->outer) == outer_before)
      break;
  }
  p.next->flags = p.c->flags & ~group_modifiers;
  p.t.sync();
}

// Runs one letter; false when the target was left as it was.
static bool S_pack_item(PackLevel &p, SSize_t len) {
  const U32 letter = S_letter(p.c->code);
  IntKind kind;
  if (S_int_kind(letter, &kind)) {
    S_pack_ints(p, kind, len);
    return true;
  }
  switch (letter) {
    case '%':
      Quon_croak("'%%' may not be used in pack");
    case '@':
    case '@' | MOD_SHRIEK:
      S_resize(p, letter, p.t.start + p.c->group_offset, len);
      return true;
    case '.':
    case '.' | MOD_SHRIEK: {
      const STRLEN ref = S_group_reference(p.c, p.howlen, len, p.t.length());
      SV *sv = p.next_value();
      const SSize_t offset = (SSize_t)SvIV(sv);
      S_resize(p, letter, p.t.start + ref, offset);
      return true;
    }
    case '(':
      S_pack_group(p, len);
      return false;
    case 'X':
    case 'X' | MOD_SHRIEK:
      S_pack_back(p, letter, len);
      return true;
    case 'x':
    case 'x' | MOD_SHRIEK:
      S_pack_forward(p, letter, len);
      return true;
    case 'a':
    case 'A':
    case 'Z':
      S_pack_string(p, letter, len);
      return true;
    case 'b':
    case 'B':
    case 'h':
    case 'H':
      S_pack_digits(p, letter, len);
      return true;
    case 'c':
      S_pack_c(p, letter, len);
      return true;
    case 'C':
      if (len == 0) {
        p.chars = (p.c->flags & TPL_UTF8_DATA) != 0;
        return false;
      }
      S_pack_c(p, letter, len);
      return true;
    case 'W':
      S_pack_W(p, len);
      return true;
    case 'U':
      if (len == 0) {
        if (!SvUTF8(p.t.cat)) {
          S_marked_upgrade(p.t, p.c);
          p.next->flags |= TPL_UTF8_DATA;
          p.next->group_offset = p.c->group_offset;
        }
        p.chars = false;
        return false;
      }
      S_pack_U(p, len);
      return true;
    case 'f':
    case 'd':
    case 'F':
      S_pack_floats(p, letter, len);
      return true;
    case 'p':
      S_pack_pointers(p, len);
      return true;
    case 'P':
      S_pack_pointers(p, 1);
      return true;
    case 'w':
      S_pack_ber(p, len);
      return true;
    case 'u':
      S_pack_uu(p, len);
      return true;
    default:
      p.t.finish();
      Quon_croak("Invalid type '%c' in pack", (int)(letter & 0xFF));
  }
}

// The count a length item packs for the item after it.
static SSize_t S_length_count(PackLevel &p, const TemplateCursor &next) {
  const U32 letter = S_letter(next.code);
  if (letter == 'a' || letter == 'A' || letter == 'Z') {
    if (next.count_kind == COUNT_NUMBER) return next.count;
    SSize_t n = p.values_left() > 0 ? S_value_length(*p.values) : 0;
    return letter == 'Z' ? n + 1 : n;
  }
  if (next.count_kind == COUNT_NUMBER && next.count < p.values_left()) return next.count;
  return p.values_left();
}

static SV **S_pack_rec(SV *cat, TemplateCursor *c, SV **beglist, SV **endlist) {
  PackLevel p{};
  p.t.cat = cat;
  p.t.sync();
  p.c = c;
  p.values = beglist;
  p.values_end = endlist;
  p.chars = (c->flags & TPL_CHAR_MODE) != 0;
  p.warn_utf8 = Quon_ckwarn(packWARN(WARNCAT_44));
  bool found = S_next_symbol(c);
  if (c->level == 0 && found && c->code == 'U') {
    S_marked_upgrade(p.t, c);
    c->flags |= TPL_UTF8_DATA;
    p.chars = false;
  }
  c->group_offset = SvCUR(cat);
  while (found) {
    p.t.sync();
    const U32 letter = S_letter(c->code);
    SSize_t len;
    if (c->count_kind == COUNT_STAR)
      len = strchr("@Xxu", (int)S_bare(letter)) ? 0 : p.values_left();
    else
      len = c->count;
    p.howlen = c->count_kind;
    const U8 props = S_packprops(c->code);
    if (len && props && !(props & PROP_VARIES)) p.t.grow((STRLEN)(props & PROP_SIZE) * (STRLEN)len * (p.chars ? 2 : 1));
    TemplateCursor next = *c;
    found = S_next_symbol(&next);
    p.next = &next;
    p.length_value = nullptr;
    if (c->flags & TPL_SLASH) {
      if (!found) Quon_croak("Code missing after '/' in pack");
      const SSize_t count = S_length_count(p, next);
      next.count_kind = COUNT_NUMBER;
      next.count = count;
      p.length_value = Quon_sv_2mortal(Quon_newSViv(count));
    }
    if (S_pack_item(p, len)) p.t.finish();
    *c = next;
  }
  return p.values;
}

// Pack into a byte target by a flat template: the loop of the general
// engine without the scanning. An item may still turn the target into
// characters (a value with wide characters); the items after it follow.
static void S_pack_flat(SV *cat, const FlatTemplate &ft, const char *pat, const char *patend, SV **beglist,
                        SV **endlist) {
  const FlatUse use(ft);
  TemplateCursor c = S_new_cursor(pat, patend, TPL_PACK);
  c.group_offset = SvCUR(cat);
  TemplateCursor next = c;
  PackLevel p{};
  p.t.cat = cat;
  p.c = &c;
  p.next = &next;
  p.values = beglist;
  p.values_end = endlist;
  p.warn_utf8 = Quon_ckwarn(packWARN(WARNCAT_44));
  for (const FlatItem &it : ft.items) {
    p.t.sync();
    c.code = it.code;
    c.count = it.count;
    c.count_kind = it.count_kind;
    SSize_t len = it.count;
    if (it.count_kind == COUNT_STAR) len = S_bare(it.code) == 'x' ? 0 : p.values_left();
    p.howlen = it.count_kind;
    const U8 props = S_packprops(it.code);
    if (len && props && !(props & PROP_VARIES)) p.t.grow((STRLEN)(props & PROP_SIZE) * (STRLEN)len * (p.chars ? 2 : 1));
    if (it.is_int)
      S_pack_ints(p, it.kind, len);
    else
      S_pack_item(p, len);
    p.t.finish();
  }
}

extern "C" void Quon_packlist(SV *cat, const char *pat, const char *patend, SV **beglist, SV **endlist) {
  TemplateCursor c = S_new_cursor(pat, patend, TPL_PACK);
  if (!SvPOK(cat)) {
    STRLEN n;
    Quon_sv_pvn_force_flags(cat, &n, 0);
  }
  if (SvUTF8(cat) && !S_in_bytes()) c.flags |= TPL_CHAR_MODE | TPL_UTF8_DATA;
  c.group_offset = SvCUR(cat);
  // A pack run from inside this one (an overloaded value) may reuse the
  // target's value: no count outlives the call that made it.
  S_forget_chars();
  const FlatTemplate *ft = (c.flags & TPL_CHAR_MODE) ? nullptr : S_flat_template(pat, patend);
  if (ft)
    S_pack_flat(cat, *ft, pat, patend, beglist, endlist);
  else
    S_pack_rec(cat, &c, beglist, endlist);
  S_forget_chars();
}

extern "C" OP *Quon_pp_pack(void) {
  dSP;
  dMARK;
  SV *const TARG = op_target();
  SV *pat = *++mark;
  STRLEN patlen;
  const char *p = SvPV(pat, patlen);
  Quon_sv_setpvn(TARG, "", 0);
  SvUTF8_off(TARG);
  Quon_packlist(TARG, p, p + patlen, mark + 1, sp + 1);
  // Numbers are packed as bytes: an item read tainted taints the whole.
  S_taint_if_tainted(TARG);
  SvSETMAGIC(TARG);
  sp = mark - 1;
  XPUSHs(TARG);
  RETURN;
}
