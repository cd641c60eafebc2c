// Format pictures: formline compiles a picture into field operations kept
// behind the picture's text and runs them, appending to the format
// accumulator ($^A); write runs a handle's format and prints the record,
// starting pages with the top-of-page format.
#include <cstring>
#include <vector>

#include "run/internal.h"
#include "io/doio.h"
#include "quon.h"
#include "sys/util.h"
#include "value/internal.h"

// ---- Compiled pictures ----
//
// Layout of a compiled picture value: its string is the picture text (every
// "~" turned into a blank); behind the terminating position come 1 to 4 pad
// bytes, so that the word array starts at a multiple of 4, then the words:
// each opcode, followed by its operand when it has one. The value carries
// 'f' magic, whose length field keeps the text length the words belong to,
// and SVpfm_COMPILED; assigning to the value drops both.

// name, number, has an operand
#define FORMOP_LIST(X)      \
  X(END, 0, 0)              \
  X(LINE_START, 1, 0)       \
  X(LITERAL, 2, 1)          \
  X(SKIP, 3, 1)             \
  X(FETCH, 4, 1)            \
  X(MEASURE_LINE, 5, 0)     \
  X(MEASURE_CHOP, 6, 0)     \
  X(PAD, 7, 0)              \
  X(HALF_PAD, 8, 0)         \
  X(ITEM, 9, 0)             \
  X(CHOP, 10, 0)            \
  X(WHOLE, 11, 0)           \
  X(NUMBER, 12, 1)          \
  X(NEWLINE, 13, 0)         \
  X(BLANK_LINE, 14, 1)      \
  X(ELLIPSIS, 15, 0)        \
  X(NUMBER_ZERO, 16, 1)     \
  X(FIRST_LINE, 17, 0)

enum FormOp : U32 {
#define X(name, num, operand) FORMOP_##name = num,
  FORMOP_LIST(X)
#undef X
};

static const bool S_formop_has_operand[] = {
#define X(name, num, operand) operand != 0,
    FORMOP_LIST(X)
#undef X
};
static_assert(sizeof S_formop_has_operand / sizeof S_formop_has_operand[0] == FORMOP_FIRST_LINE + 1,
              "one entry per opcode");

// Bits of the numeric fields' operand.
static const U32 FORMNUM_CHOP = 512;    // "^": an undefined value prints blanks
static const U32 FORMNUM_POINT = 256;   // the field has a decimal point
static const U32 FORMNUM_DIGITS = 255;  // digits after the point

static inline STRLEN S_pad_bytes(STRLEN len) { return 4 - (len % 4); }

static MAGIC *S_compiled_magic(SV *sv) {
  if (!SvMAGICAL(sv) || !(SvFLAGS(sv) & SVpfm_COMPILED) || !SvPOK(sv)) return nullptr;
  MAGIC *mg = Quon_mg_find(sv, QUON_MAGIC_fm);
  return mg && (STRLEN)mg->mg_len == SvCUR(sv) ? mg : nullptr;
}

// Compiling one picture: the walk state.
struct PictureParse {
  std::vector<U32> ops;
  char *s;
  STRLEN len;
  STRLEN literal_start = 0;   // where the pending literal text begins
  STRLEN trailing_blanks = 0;
  size_t line_start_word = 0;  // index of the current line's LINE_START
  bool suppress_empty = false;  // "~"
  bool repeat = false;          // "~~"
  bool pad_after = false;       // a left-justified or centred field wants padding
  bool has_repeat = false;
  bool has_plain_number = false;  // an "@" numeric field somewhere

  char at(STRLEN i) const { return i < len ? s[i] : '\0'; }
  void emit(U32 op) { ops.push_back(op); }
  void emit(U32 op, U32 operand) {
    ops.push_back(op);
    ops.push_back(operand);
  }
  void flush_pad() {
    if (pad_after) emit(FORMOP_PAD);
    pad_after = false;
  }
};

static void S_parse_line_end(PictureParse &p, STRLEN i) {
  const bool at_end = i >= p.len;
  const STRLEN text = i - p.literal_start;
  const STRLEN literal = text > p.trailing_blanks ? text - p.trailing_blanks : 0;
  if (literal) {
    p.flush_pad();
    p.emit(FORMOP_LITERAL, (U32)literal);
  }
  p.pad_after = false;
  const STRLEN skip = (text - literal) + (at_end ? 1 : 0);
  if (skip) p.emit(FORMOP_SKIP, (U32)skip);
  if (!at_end) p.emit(FORMOP_NEWLINE);
  if (p.suppress_empty) {
    const U32 back = p.repeat ? (U32)(p.ops.size() - p.line_start_word + 1) : 0;
    p.emit(FORMOP_BLANK_LINE, back);
  }
  if (p.repeat) p.has_repeat = true;
  // The marks belong to the line just ended: the end of a picture that ends
  // in a newline must not test the same line a second time.
  p.suppress_empty = p.repeat = false;
  if (i + 1 < p.len) {
    p.line_start_word = p.ops.size();
    p.emit(FORMOP_LINE_START);
  }
  p.literal_start = i + 1;
  p.trailing_blanks = 0;
}

// A numeric field from its first "#" (or "0#", or ".#"); returns the end.
static STRLEN S_parse_number(PictureParse &p, STRLEN start, STRLEN i, bool chop, bool zero) {
  U32 bits = chop ? FORMNUM_CHOP : 0;
  if (zero) ++i;
  while (p.at(i) == '#') ++i;
  if (p.at(i) == '.') {
    ++i;
    U32 digits = 0;
    while (p.at(i) == '#') ++i, ++digits;
    bits |= FORMNUM_POINT | (digits & FORMNUM_DIGITS);
  }
  p.emit(FORMOP_FETCH, (U32)(i - start));
  p.emit(zero ? FORMOP_NUMBER_ZERO : FORMOP_NUMBER, bits);
  if (!chop) p.has_plain_number = true;
  return i;
}

static STRLEN S_parse_text_field(PictureParse &p, STRLEN start, STRLEN i, bool chop) {
  U32 prepad = 0;
  const char c = p.at(i);
  if (c == '>' || c == '|' || c == '<') {
    while (p.at(i) == c) ++i;
    if (c == '>') prepad = FORMOP_PAD;
    if (c == '|') prepad = FORMOP_HALF_PAD;
    if (c != '>') p.pad_after = true;
  }
  const bool ellipsis = p.at(i) == '.' && p.at(i + 1) == '.' && p.at(i + 2) == '.';
  if (ellipsis) i += 3;
  p.emit(FORMOP_FETCH, (U32)(i - start));
  p.emit(chop ? FORMOP_MEASURE_CHOP : FORMOP_MEASURE_LINE);
  if (prepad) p.emit(prepad);
  p.emit(FORMOP_ITEM);
  if (ellipsis) p.emit(FORMOP_ELLIPSIS);
  if (chop) p.emit(FORMOP_CHOP);
  return i;
}

static STRLEN S_parse_field(PictureParse &p, STRLEN i) {
  const bool chop = p.s[i] == '^';
  p.flush_pad();
  if (i > p.literal_start) p.emit(FORMOP_LITERAL, (U32)(i - p.literal_start));
  const STRLEN start = i++;
  const char c = p.at(i);
  if (c == '*') {
    p.emit(FORMOP_FETCH, 2);
    if (chop) {
      p.emit(FORMOP_FIRST_LINE);
      p.emit(FORMOP_CHOP);
    } else {
      p.emit(FORMOP_WHOLE);
    }
    i++;
  } else if (c == '#' || (c == '.' && p.at(i + 1) == '#')) {
    i = S_parse_number(p, start, i, chop, false);
  } else if (c == '0' && p.at(i + 1) == '#') {
    i = S_parse_number(p, start, i, chop, true);
  } else {
    i = S_parse_text_field(p, start, i, chop);
  }
  p.literal_start = i;
  p.trailing_blanks = 0;
  return i;
}

static void S_doparseform(SV *sv) {
  STRLEN len = 0;
  char *s = Quon_sv_pvn_force_flags(sv, &len, SV_GET_MAGIC);
  if (!len) Quon_croak("Null picture in formline");
  PictureParse p;
  p.s = s;
  p.len = len;
  p.ops.reserve(12 + len / 2);
  p.emit(FORMOP_LINE_START);
  for (STRLEN i = 0; i <= len;) {
    const char c = i < len ? s[i] : '\n';
    if (i == len || c == '\n') {
      S_parse_line_end(p, i);
      i++;
    } else if (c == '~') {
      if (p.at(i + 1) == '~') {
        s[i + 1] = ' ';
        p.repeat = true;
      }
      s[i++] = ' ';
      p.suppress_empty = true;
      p.trailing_blanks++;
    } else if (c == ' ' || c == '\t') {
      p.trailing_blanks++;
      i++;
    } else if (c == '@' || c == '^') {
      i = S_parse_field(p, i);
    } else {
      p.trailing_blanks = 0;
      i++;
    }
  }
  p.emit(FORMOP_END);
  // Checked before the words are attached: a picture left compiled after
  // this error would loop for ever on its next use.
  if (p.has_repeat && p.has_plain_number) Quon_croak("Repeated format line will never terminate (~~ and @#)");
  const STRLEN pad = S_pad_bytes(len);
  const STRLEN words = p.ops.size();
  if (words > (((STRLEN)-1) - len - pad - 4) / 4) Quon_croak("panic: memory wrap");
  char *buf = SvGROW(sv, len + pad + 4 * words + 4);
  memset(buf + len, 0, pad);
  memcpy(buf + len + pad, p.ops.data(), 4 * words);
  Quon_sv_magic(sv, nullptr, QUON_MAGIC_fm, nullptr, 0);
  if (MAGIC *mg = Quon_mg_find(sv, QUON_MAGIC_fm)) mg->mg_len = (I32)len;
  SvFLAGS(sv) |= SVpfm_COMPILED;
}

// ---- Running a picture ----

struct FormRun {
  SV *target;         // the accumulator
  bool out_utf8;      // the accumulator holds UTF-8
  STRLEN line_start;  // byte offset of the current output line
  IV lines = 0;
  bool got_text = false;
  bool chop_space;  // "^" fields may break at blanks
  bool picture_utf8;
  const char *picture;
  STRLEN fpos = 0;
  SV **arg_next;
  SV **arg_last;
  SV *arg = nullptr;   // the current argument
  const char *item = nullptr;  // its string
  STRLEN item_len = 0;          // its length in bytes
  bool item_utf8 = false;
  STRLEN shown_bytes = 0;  // bytes of the shown part
  IV shown = 0;            // characters of the shown part
  STRLEN chop_at = 0;      // byte offset of the chop point
  IV fieldsize = 0;
  STRLEN run_start;      // the accumulator's length when this run began
  bool chopped = false;  // a "^" field took text from its argument
};

// A "~~" line ends when its fields run dry. A "^" field chops its argument
// and gets there; any other field only does when its argument expression
// yields something new each time (shift @list). A line that has given the
// same text this many times in a row without chopping anything, or that has
// repeated that much text, is taken as one that never ends, before it fills
// the memory. Lists of identical values that long are not worth printing
// one per line.
static const IV S_repeat_limit = 10000;
static const STRLEN S_repeat_bytes_limit = (STRLEN)64 << 20;

static void S_note_repeat(const FormRun &r) {
  const STRLEN end = SvCUR(r.target);
  const STRLEN len = end - r.run_start;
  struct form_repeat &s = QN_form_repeat;
  const bool again = !r.chopped && s.op == QN_op && s.target == r.target && s.end == r.run_start && s.len == len &&
                     memcmp(SvPVX(r.target) + r.run_start - len, SvPVX(r.target) + r.run_start, len) == 0;
  s.same = again ? s.same + 1 : 0;
  s.op = QN_op;
  s.target = r.target;
  s.end = end;
  s.len = len;
  if (s.same >= S_repeat_limit || (s.same > 1 && (STRLEN)s.same * len >= S_repeat_bytes_limit)) {
    s = form_repeat{};
    Quon_croak("Repeated format line will never terminate");
  }
}

static inline char *S_out_room(FormRun &r, STRLEN n) {
  SvGROW(r.target, SvCUR(r.target) + n + 1);
  return SvPVX(r.target) + SvCUR(r.target);
}

static void S_out_bytes(FormRun &r, const char *s, STRLEN n) {
  char *t = S_out_room(r, n);
  memcpy(t, s, n);
  SvCUR_set(r.target, SvCUR(r.target) + n);
}

static void S_out_fill(FormRun &r, char c, IV n) {
  if (n <= 0) return;
  char *t = S_out_room(r, (STRLEN)n);
  memset(t, c, (STRLEN)n);
  SvCUR_set(r.target, SvCUR(r.target) + (STRLEN)n);
}

static STRLEN S_high_bytes(const char *s, STRLEN n) {
  STRLEN count = 0;
  for (STRLEN i = 0; i < n; i++) count += (U8)s[i] >= 0x80;
  return count;
}

// The accumulator becomes UTF-8; the line start follows its character.
static void S_out_upgrade(FormRun &r) {
  if (r.out_utf8) return;
  SV *t = r.target;
  *SvEND(t) = '\0';
  r.line_start += S_high_bytes(SvPVX(t), r.line_start);
  Quon_sv_utf8_upgrade_flags_grow(t, 0, 0);
  r.out_utf8 = true;
}

// Appends bytes of a byte string to a UTF-8 accumulator, control bytes
// (when asked) as blanks.
static void S_out_bytes_as_utf8(FormRun &r, const char *s, STRLEN n, bool blank_controls) {
  char *t = S_out_room(r, 2 * n);
  for (STRLEN i = 0; i < n; i++) {
    const U8 c = (U8)s[i];
    if (c >= 0x80) {
      *t++ = (char)(0xC0 | (c >> 6));
      *t++ = (char)(0x80 | (c & 0x3F));
    } else {
      *t++ = blank_controls && c < 32 ? ' ' : (char)c;
    }
  }
  SvCUR_set(r.target, (STRLEN)(t - SvPVX(r.target)));
}

static void S_run_literal(FormRun &r, U32 n) {
  const char *s = r.picture + r.fpos;
  r.fpos += n;
  if (r.out_utf8 && !r.picture_utf8) return S_out_bytes_as_utf8(r, s, n, false);
  if (!r.out_utf8 && r.picture_utf8) S_out_upgrade(r);
  S_out_bytes(r, s, n);
}

static void S_run_fetch(FormRun &r, U32 width) {
  r.fpos += width;
  r.fieldsize = width;
  if (r.arg_next <= r.arg_last) {
    r.arg = *r.arg_next++;
    if (!r.arg) r.arg = &QN_sv_undef;
  } else {
    r.arg = &QN_sv_no;
    if (Quon_ckwarn(WARNCAT_28)) Quon_warner(WARNCAT_28, "Not enough format arguments");
  }
}

static void S_take_item(FormRun &r) {
  STRLEN len = 0;
  r.item = SvPV_const(r.arg, len);
  r.item_len = len;
  r.item_utf8 = SvUTF8(r.arg) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES));
}

// One character at s (a byte in byte strings).
static inline STRLEN S_char_len(const FormRun &r, const char *s, const char *end) {
  if (!r.item_utf8) return 1;
  const STRLEN n = UTF8SKIP(s);
  return n <= (STRLEN)(end - s) ? n : (STRLEN)(end - s);
}

// Bytes of the first `chars` characters of the item (fewer at its end).
static STRLEN S_item_bytes(const FormRun &r, IV chars, const char *from) {
  const char *end = r.item + r.item_len;
  const char *s = from;
  while (chars-- > 0 && s < end) s += S_char_len(r, s, end);
  return (STRLEN)(s - from);
}

static IV S_item_chars(const FormRun &r, const char *s, const char *end) {
  if (!r.item_utf8) return (IV)(end - s);
  return (IV)Quon_utf8_length((const U8 *)s, (const U8 *)end);
}

static inline bool S_is_text(char c) { return (U8)c >= 32; }
static inline bool S_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

static void S_run_measure_line(FormRun &r) {
  S_take_item(r);
  const STRLEN limit = S_item_bytes(r, r.fieldsize, r.item);
  r.chop_at = limit;
  STRLEN i = 0;
  for (; i < limit; i++) {
    if (r.item[i] == '\n') break;
    if (S_is_text(r.item[i])) r.got_text = true;
  }
  r.shown_bytes = i;
  r.shown = S_item_chars(r, r.item, r.item + i);
}

static void S_run_measure_chop(FormRun &r) {
  S_take_item(r);
  const char *const end = r.item + r.item_len;
  if (S_item_chars(r, r.item, end) <= r.fieldsize) {
    STRLEN i = 0;
    for (; i < r.item_len && r.item[i] != '\r'; i++)
      if (S_is_text(r.item[i])) r.got_text = true;
    r.chop_at = r.shown_bytes = i;
    r.shown = S_item_chars(r, r.item, r.item + i);
    return;
  }
  const char *const field_end = r.item + S_item_bytes(r, r.fieldsize, r.item);
  const char *chop = field_end;
  for (const char *s = r.item; s < field_end || (s == field_end && s < end && S_is_space(*s));) {
    if (S_is_space(*s)) {
      if (r.chop_space) chop = s;
      if (*s == '\r') break;
    } else {
      if (S_is_text(*s)) r.got_text = true;
      if (strchr(QN_chopset, *s) && *s) chop = s + S_char_len(r, s, end);
    }
    s += S_char_len(r, s, end);
  }
  r.chop_at = r.shown_bytes = (STRLEN)(chop - r.item);
  r.shown = S_item_chars(r, r.item, chop);
}

static void S_run_pad(FormRun &r, bool half) {
  IV diff = r.fieldsize - r.shown;
  if (half) diff /= 2;
  if (diff <= 0) return;
  r.fieldsize -= diff;
  S_out_fill(r, ' ', diff);
}

static void S_blank_controls(char *s, STRLEN n) {
  for (STRLEN i = 0; i < n; i++)
    if (!S_is_text(s[i])) s[i] = ' ';
}

static void S_run_item(FormRun &r) {
  const STRLEN n = r.shown_bytes;
  if (r.item_utf8 || !r.out_utf8) {
    if (r.item_utf8) S_out_upgrade(r);
    char *t = S_out_room(r, n);
    memcpy(t, r.item, n);
    S_blank_controls(t, n);
    SvCUR_set(r.target, SvCUR(r.target) + n);
    return;
  }
  S_out_bytes_as_utf8(r, r.item, n, true);
}

// The argument's text from byte offset `at` on replaces the argument.
static void S_chop_arg(FormRun &r, STRLEN at) {
  if (!at) return;
  r.chopped = true;
  SV *sv = r.arg;
  if (SvPOK(sv) && SvPVX(sv) == r.item && SvCUR(sv) == r.item_len) {
    Quon_sv_chop(sv, SvPVX(sv) + at);
  } else {
    // The string came from get magic or a conversion: copy the rest first.
    SV *rest = Quon_sv_2mortal(Quon_newSVpvn(r.item + at, r.item_len - at));
    if (r.item_utf8) SvUTF8_on(rest);
    Quon_sv_setsv_flags(sv, rest, 0);
  }
  SvSETMAGIC(sv);
}

static STRLEN S_skip_chop_blanks(const FormRun &r, STRLEN at) {
  if (r.chop_space)
    while (at < r.item_len && S_is_space(r.item[at])) at++;
  return at;
}

static void S_run_chop(FormRun &r) {
  if (!r.item) return;
  S_chop_arg(r, S_skip_chop_blanks(r, r.chop_at));
}

// "@*" copies the whole argument but a final newline; "^*" its first line.
static void S_run_whole(FormRun &r, bool first_line) {
  if (first_line) r.chop_space = false;
  S_take_item(r);
  r.chop_at = 0;
  if (!r.item_len) return;
  r.got_text = true;
  STRLEN n = r.item_len;
  if (first_line) {
    const char *nl = (const char *)memchr(r.item, '\n', r.item_len);
    n = nl ? (STRLEN)(nl - r.item) : r.item_len;
    r.chop_at = nl ? n + 1 : n;
  } else {
    if (r.item[n - 1] == '\n') n--;
    for (STRLEN i = 0; i < n; i++) r.lines += r.item[i] == '\n';
  }
  if (r.item_utf8) S_out_upgrade(r);
  if (r.out_utf8 && !r.item_utf8)
    S_out_bytes_as_utf8(r, r.item, n, false);
  else
    S_out_bytes(r, r.item, n);
}

// True when value cannot be printed in a field of this size.
static bool S_num_overflow(NV value, IV fieldsize, U32 bits) {
  IV intdigits = fieldsize;
  const U32 decimals = bits & FORMNUM_DIGITS;
  if (value < 0) intdigits--;
  if (bits & FORMNUM_POINT) intdigits--;
  intdigits -= decimals;
  NV limit = 1;
  for (IV i = 0; i < intdigits; i++) limit *= 10;
  NV half = 0.5;
  for (U32 i = 0; i < decimals; i++) half /= 10;
  if (intdigits < 0) return true;
  return value >= 0 ? value + half >= limit : value - half <= -limit;
}

static void S_run_number(FormRun &r, U32 bits, bool zero) {
  if ((bits & FORMNUM_CHOP) && !SvOK(r.arg)) {
    SvGETMAGIC(r.arg);
    if (!SvOK(r.arg)) return S_out_fill(r, ' ', r.fieldsize);
  }
  r.got_text = true;
  const NV value = SvNV(r.arg);
  if (S_num_overflow(value, r.fieldsize, bits)) return S_out_fill(r, '#', r.fieldsize);
  const bool point = (bits & FORMNUM_POINT) != 0;
  const char *fmt = zero ? (point ? "%#0*.*f" : "%0*.*f") : (point ? "%#*.*f" : "%*.*f");
  const STRLEN room = (STRLEN)r.fieldsize + 64;
  char *t = S_out_room(r, room);
  const bool local = QN_curcop && (QN_curcop->cop_hints & HINTBIT_LOCALE) && QN_numeric_standard;
  if (local) Quon_set_numeric_local();
  const int n = snprintf(t, room, fmt, (int)r.fieldsize, (int)(bits & FORMNUM_DIGITS), (double)value);
  if (local) Quon_set_numeric_standard();
  // A value the overflow rule let through but printf widened (not a number)
  // must not spill past its field.
  if (n < 0 || (IV)n > r.fieldsize) return S_out_fill(r, '#', r.fieldsize);
  SvCUR_set(r.target, SvCUR(r.target) + (STRLEN)n);
}

static void S_run_newline(FormRun &r) {
  r.fpos++;
  STRLEN cur = SvCUR(r.target);
  const char *s = SvPVX(r.target);
  while (cur > r.line_start && s[cur - 1] == ' ') cur--;
  SvCUR_set(r.target, cur);
  S_out_bytes(r, "\n", 1);
}

static void S_run_ellipsis(FormRun &r) {
  if (!r.item || S_skip_chop_blanks(r, r.chop_at) >= r.item_len) return;
  S_run_pad(r, false);
  char *const base = SvPVX(r.target);
  const STRLEN end = SvCUR(r.target);
  // The last three characters of the output line (UTF-8 aware).
  STRLEN from = end;
  for (int k = 0; k < 3 && from > r.line_start; k++) {
    from--;
    if (r.out_utf8)
      while (from > r.line_start && ((U8)base[from] & 0xC0) == 0x80) from--;
  }
  if (end - from == 3 && !memcmp(base + from, "   ", 3))
    while (from > r.line_start && base[from - 1] == ' ') from--;
  // Count the characters replaced: the dots take the first three, blanks
  // keep the field width.
  STRLEN chars = 0;
  for (STRLEN i = from; i < end; i++) chars += !r.out_utf8 || ((U8)base[i] & 0xC0) != 0x80;
  SvCUR_set(r.target, from);
  S_out_bytes(r, "...", chars < 3 ? chars : 3);
  if (chars > 3) S_out_fill(r, ' ', (IV)(chars - 3));
}

static void S_end_output(FormRun &r) {
  *SvEND(r.target) = '\0';
  if (r.out_utf8) SvUTF8_on(r.target);
  SvIVX(r.target) += r.lines;
  // The fields are copied byte by byte: an argument or picture read tainted
  // taints the accumulator, until it is emptied or assigned.
  if (UNLIKELY(QN_tainting && QN_tainted)) Quon_sv_magic(r.target, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

static inline U32 S_word(const char *p) {
  U32 w;
  memcpy(&w, p, sizeof w);
  return w;
}

// The accumulator as a plain string whose integer slot counts lines.
static void S_prepare_target(SV *t) {
  if (SvTYPE(t) < SVt_PVIV) Quon_sv_upgrade(t, SVt_PVIV);
  const IV lines = SvIOK(t) ? 0 : SvIVX(t);
  STRLEN len = 0;
  if (!SvPOK(t)) Quon_sv_pvn_force_flags(t, &len, 0);
  SvFLAGS(t) &= ~(U32)(SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK);
  SvIVX(t) = lines;
  SvOOK_off(t);
}

static OP *S_run_picture(SV **mark, SV **sp, SV *picture, const char *ops_at) {
  FormRun r;
  r.target = QN_formtarget;
  S_prepare_target(r.target);
  r.out_utf8 = SvUTF8(r.target) != 0;
  r.line_start = SvCUR(r.target);
  r.run_start = r.line_start;
  r.chop_space = strchr(QN_chopset, ' ') != nullptr;
  r.picture = SvPVX(picture);
  r.picture_utf8 = SvUTF8(picture) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES));
  r.arg_next = mark + 2;
  r.arg_last = sp;
  for (const char *w = ops_at;; w += 4) {
    const U32 op = S_word(w);
    U32 operand = 0;
    if (op <= FORMOP_FIRST_LINE && S_formop_has_operand[op]) {
      w += 4;
      operand = S_word(w);
    }
    switch (op) {
      case FORMOP_LINE_START:
        r.line_start = SvCUR(r.target);
        r.lines++;
        r.got_text = false;
        break;
      case FORMOP_LITERAL: S_run_literal(r, operand); break;
      case FORMOP_SKIP: r.fpos += operand; break;
      case FORMOP_FETCH: S_run_fetch(r, operand); break;
      case FORMOP_MEASURE_LINE: S_run_measure_line(r); break;
      case FORMOP_MEASURE_CHOP: S_run_measure_chop(r); break;
      case FORMOP_PAD: S_run_pad(r, false); break;
      case FORMOP_HALF_PAD: S_run_pad(r, true); break;
      case FORMOP_ITEM: S_run_item(r); break;
      case FORMOP_CHOP: S_run_chop(r); break;
      case FORMOP_WHOLE: S_run_whole(r, false); break;
      case FORMOP_FIRST_LINE: S_run_whole(r, true); break;
      case FORMOP_NUMBER: S_run_number(r, operand, false); break;
      case FORMOP_NUMBER_ZERO: S_run_number(r, operand, true); break;
      case FORMOP_NEWLINE: S_run_newline(r); break;
      case FORMOP_ELLIPSIS: S_run_ellipsis(r); break;
      case FORMOP_BLANK_LINE:
        if (!r.got_text) {
          SvCUR_set(r.target, r.line_start);
          r.lines--;
        } else if (operand) {
          // The line printed something: evaluate the arguments again and
          // run this line once more.
          S_end_output(r);
          S_note_repeat(r);
          QN_stack_sp = mark;
          return cLISTOPx(QN_op)->op_first;
        }
        break;
      case FORMOP_END:
        if (QN_form_repeat.op == QN_op) QN_form_repeat = form_repeat{};
        S_end_output(r);
        QN_stack_sp = mark;
        *++QN_stack_sp = &QN_sv_yes;
        return QN_op->op_next;
      default: break;
    }
  }
}

extern "C" OP *Quon_pp_formline(void) {
  dSP;
  dMARK;
  SV *picture = mark[1];
  // A picture that is also one of its own arguments may be chopped while its
  // words run: run a private copy.
  for (SV **a = mark + 2; a <= sp; a++)
    if (*a == picture) {
      picture = Quon_sv_mortalcopy(picture);
      break;
    }
  if (!S_compiled_magic(picture)) {
    const bool ro = SvREADONLY(picture) != 0;
    if (ro) SvREADONLY_off(picture);
    try {
      S_doparseform(picture);
    } catch (...) {
      if (ro) SvREADONLY_on(picture);
      throw;
    }
    if (ro) SvREADONLY_on(picture);
  }
  // A compiled picture is not read again through its magic.
  if (QN_tainting && SvTAINTED(picture)) QN_tainted = true;
  const STRLEN len = SvCUR(picture);
  return S_run_picture(mark, sp, picture, SvPVX(picture) + len + S_pad_bytes(len));
}

// ---- write ----

// The accumulator is emptied after every record, printed or not, so that a
// failed record is never printed later on another handle.
static void S_empty_target(SV *t) {
  SvCUR_set(t, 0);
  if (SvPVX(t)) *SvPVX(t) = '\0';
  SvIVX(t) = 0;
  if (QN_tainting && SvMAGICAL(t)) Quon_sv_untaint(t);
}

extern "C" void Quon_format_abandoned(void) {
  if (QN_toptarget) S_empty_target(QN_toptarget);
  if (QN_bodytarget) S_empty_target(QN_bodytarget);
  QN_formtarget = QN_bodytarget;
}

static OP *S_doform(CV *cv, GV *gv, OP *retop) {
  const U8 gimme = op_context();
  ENTER;
  SAVETMPS;
  // The format's own code may undefine or delete its glob: the format and
  // the glob stay until the run's scope is left.
  SAVEFREESV(SvREFCNT_inc((SV *)cv));
  SAVEFREESV(SvREFCNT_inc((SV *)gv));
  struct context_frame *cx = push_frame(CXt_FORMAT, gimme, QN_stack_sp);
  cx->blk_format.retop = retop;
  cx->blk_format.cv = cv;
  cx->blk_format.gv = gv;
  cx->blk_format.dfoutgv = QN_defoutgv;
  SvREFCNT_inc(QN_defoutgv);
  SAVECOMPPAD();
  QN_comppad = (AV *)AvARRAY(CvPADLIST(cv))[1];
  QN_curpad = AvARRAY(QN_comppad);
  Quon_setdefout(gv);
  return CvSTART(cv);
}

// A glob a handle names for its formats may have been emptied since.
static inline bool S_live_glob(GV *gv) { return isGV_with_GP(gv) && GvGP(gv); }

// The format of a glob, ready to run (a closure prototype is cloned); dies
// naming the glob when it has none.
static CV *S_format_of(GV *fgv, const char *named, const char *unnamed) {
  CV *cv = S_live_glob(fgv) ? GvFORM(fgv) : nullptr;
  if (!cv) {
    SV *name = Quon_sv_newmortal();
    Quon_gv_efullname4(name, fgv, nullptr, false);
    if (SvPOK(name) && *SvPV_nolen(name)) Quon_die(named, SvPVX(name));
    Quon_die("%s", unnamed);
  }
  return (CvFLAGS(cv) & CVf_CLONE) ? (CV *)Quon_sv_2mortal((SV *)Quon_cv_clone(cv)) : cv;
}

extern "C" OP *Quon_pp_enterwrite(void) {
  dSP;
  GV *gv;
  if ((QN_op->op_private & 15) == 0) {
    EXTEND(sp, 1);
    gv = QN_defoutgv;
  } else {
    gv = (GV *)POPs;
    if (!gv) gv = QN_defoutgv;
  }
  PUTBACK;
  IO *io = GvIO(gv);
  if (!io) {
    XPUSHs(&QN_sv_no);
    RETURN;
  }
  GV *fgv = IoFMT_GV(io) ? IoFMT_GV(io) : gv;
  CV *cv = S_format_of(fgv, "Undefined format \"%s\" called", "Not a format reference");
  IoFLAGS(io) &= ~IOFLAG_TOP_DONE;
  return S_doform(cv, gv, QN_op->op_next);
}

// The top-of-page format's glob, resolving its name on first use; NULL
// when there is none.
static GV *S_top_format(GV *gv, IO *io) {
  if (IoTOP_GV(io)) return S_live_glob(IoTOP_GV(io)) ? IoTOP_GV(io) : nullptr;
  if (!IoTOP_NAME(io)) {
    if (!IoFMT_NAME(io)) IoFMT_NAME(io) = Quon_savepv(GvNAME(gv));
    SV *topname = Quon_sv_2mortal(Quon_newSVpvf("%s_TOP", GvNAME(gv)));
    GV *topgv = Quon_gv_fetchsv(topname, 0, SVt_PVFM);
    if ((topgv && GvFORM(topgv)) || !Quon_gv_fetchpv("top", GVFETCH_NOTQUAL, SVt_PVFM))
      IoTOP_NAME(io) = Quon_savepv(SvPV_nolen(topname));
    else
      IoTOP_NAME(io) = Quon_savepv("top");
  }
  GV *topgv = Quon_gv_fetchpv(IoTOP_NAME(io), 0, SVt_PVFM);
  if (!topgv || !GvFORM(topgv)) return nullptr;
  IoTOP_GV(io) = (GV *)SvREFCNT_inc((SV *)topgv);
  return topgv;
}

// Prints the first `lines` lines of the accumulator and removes them; false
// when it holds fewer.
static bool S_print_page_part(SV *t, IV lines, QuonIO *ofp) {
  const char *s = SvPVX(t);
  const char *const end = s + SvCUR(t);
  for (IV left = lines; left > 0; left--) {
    const char *nl = (const char *)memchr(s, '\n', (STRLEN)(end - s));
    if (!nl) return false;
    s = nl + 1;
  }
  const STRLEN part = (STRLEN)(s - SvPVX(t));
  const STRLEN whole = SvCUR(t);
  SvCUR_set(t, part);
  Quon_do_print(t, ofp);
  SvCUR_set(t, whole);
  memmove(SvPVX(t), SvPVX(t) + part, whole - part + 1);
  SvCUR_set(t, whole - part);
  SvIVX(t) -= lines;
  return true;
}

static SV *S_formfeed(void) {
  if (!QN_formfeed) (void)Quon_gv_fetchpv("\x0C", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  return QN_formfeed;
}

// A record that does not fit the page: returns the top-of-page format's
// first op, or NULL when the record is to be printed as it stands.
static OP *S_start_page(GV *gv, IO *io, QuonIO *ofp) {
  GV *topgv = S_top_format(gv, io);
  if (!topgv) {
    IoLINES_LEFT(io) = IoPAGE_LEN(io);
    return nullptr;
  }
  if (IoFLAGS(io) & IOFLAG_TOP_DONE) {
    // Each split prints at least one line or gives up, so a page split
    // always ends.
    if (IoLINES_LEFT(io) <= 0 || !S_print_page_part(QN_formtarget, IoLINES_LEFT(io), ofp)) return nullptr;
  }
  if (IoLINES_LEFT(io) >= 0 && IoPAGE(io) > 0)
    if (SV *ff = S_formfeed()) Quon_do_print(ff, ofp);
  IoLINES_LEFT(io) = IoPAGE_LEN(io);
  IoPAGE(io)++;
  QN_formtarget = QN_toptarget;
  IoFLAGS(io) |= IOFLAG_TOP_DONE;
  CV *cv = S_format_of(topgv, "Undefined top format \"%s\" called", "Undefined top format called");
  return S_doform(cv, gv, QN_op);
}

static bool S_print_record(GV *gv, IO *io) {
  SV *const t = QN_formtarget;
  QuonIO *const ofp = io ? IoOFP(io) : nullptr;
  if (!ofp) {
    if (Quon_ckwarn(packWARN2(WARNCAT_06, WARNCAT_05))) {
      if (io && IoIFP(io))
        Quon_report_evil_fh(gv, io, OP_IN_ONLY);
      else if (Quon_ckwarn(packWARN2(WARNCAT_11, WARNCAT_06)))
        Quon_report_evil_fh(gv, io, OP_ENTERWRITE);
    }
    return false;
  }
  IoLINES_LEFT(io) -= SvIVX(t);
  if (IoLINES_LEFT(io) < 0 && Quon_ckwarn(WARNCAT_05)) Quon_warner(WARNCAT_05, "page overflow");
  if (!Quon_do_print(t, ofp)) return false;
  if (IoFLAGS(io) & IOFLAG_AUTOFLUSH) Quon_QuonIO_flush(ofp);
  return true;
}

extern "C" OP *Quon_pp_leavewrite(void) {
  const struct context_frame *top = &cxstack[cxstack_ix];
  GV *const gv = top->blk_format.gv;
  IO *io = GvIO(gv);
  QuonIO *const ofp = io ? IoOFP(io) : nullptr;
  if (ofp && IoLINES_LEFT(io) < SvIVX(QN_formtarget) && QN_formtarget != QN_toptarget)
    if (OP *start = S_start_page(gv, io, ofp)) return start;

  SV **newsp;
  struct context_frame *cx = pop_frame(&newsp);
  QN_curpm = cx->blk_oldpm;
  GV *const dfout = cx->blk_format.dfoutgv;
  OP *const retop = cx->blk_format.retop;
  Quon_setdefout(dfout);
  SvREFCNT_dec(dfout);
  // Leaving the scope may release the last hold on the glob; the record is
  // printed through it first.
  Quon_sv_2mortal(SvREFCNT_inc((SV *)gv));
  LEAVE;
  io = GvIO(gv);
  const bool ok = S_print_record(gv, io);
  S_empty_target(QN_formtarget);
  QN_formtarget = QN_bodytarget;
  SV **sp = newsp;
  XPUSHs(ok ? &QN_sv_yes : &QN_sv_no);
  PUTBACK;
  return retop;
}
