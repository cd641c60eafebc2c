// Compile errors and syntax warnings with the text near the error, and the
// source encodings recognised at the start of a file: byte-order marks and
// UTF-16 text, which a source filter converts to UTF-8.
#include "quon.h"
#include "lex/quony.h"

#include <cctype>
#include <cstring>

// ---- Compile errors ----

// Queues a compile error: into $@ while an eval is compiled or run, else
// into the error buffer, else straight out as a warning; counted in the
// current compilation.
extern "C" void Quon_qerror(SV *err) {
  if (QN_in_eval) {
    GV *errgv = QN_errgv;
    if (errgv) {
      SV *errsv = GvSVn(errgv);
      Quon_sv_catsv_flags(errsv, err, SV_GMAGIC);
    }
  } else if (QN_errors) {
    Quon_sv_catsv_flags(QN_errors, err, SV_GMAGIC);
  } else {
    Quon_warn("%-p", (void *)err);
  }
  if (QN_parser) ++QN_parser->error_count;
}

static void S_skip_white(char *&p) {
  while (*p && strchr(" \t\n\r\f", *p)) ++p;
}

// What the lookahead is when no source text can be quoted.
static void S_describe_place(const struct parser_state *p, SV *where) {
  if (p->lookahead > 255) {
    Quon_sv_setpv(where, "next token ???");
  } else if (p->lookahead == -2) {
    const bool normal = p->lexer_state == LS_NORMAL || (p->lexer_state == LS_QUEUED && p->deferred_state == LS_NORMAL);
    Quon_sv_setpv(where, normal ? "at end of line" : p->pattern_op ? "within pattern" : "within string");
  } else {
    const int c = p->lookahead;
    if (c < 32)
      Quon_sv_setpvf(where, "next char ^%c", c ^ 0x40);
    else if (isprint(c))
      Quon_sv_setpvf(where, "next char %c", c);
    else
      Quon_sv_setpvf(where, "next char \\%03o", c & 0xFF);
  }
}

// Chooses the source text to quote after "near", or fills where with the
// wording for the position; returns the length of the quoted text or -1.
static int S_error_context(struct parser_state *p, const char **context, SV *where) {
  if (p->lookahead == 0 || (p->lookahead == ';' && !p->source_handle)) {
    Quon_sv_setpv(where, "at EOF");
    return -1;
  }
  if (p->prev_token_start && p->prev_token_start < p->bufptr && p->bufptr - p->prev_token_start < 200 &&
      p->prev_token_start != p->token_start && p->token_start != p->bufptr) {
    S_skip_white(p->prev_token_start);
    *context = p->prev_token_start;
    return (int)(p->bufptr - p->prev_token_start);
  }
  if (p->token_start && p->token_start < p->bufptr && p->bufptr - p->token_start < 200) {
    S_skip_white(p->token_start);
    *context = p->token_start;
    return (int)(p->bufptr - p->token_start);
  }
  S_describe_place(p, where);
  return -1;
}

static const char *S_cop_file(void) {
  const char *file = Quon_cop_file(QN_curcop);
  return file ? file : "-";
}

extern "C" void Quon_yyerror(const char *msg) {
  struct parser_state *p = QN_parser;
  const char *context = nullptr;
  SV *where = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  int contlen = -1;
  if (p)
    contlen = S_error_context(p, &context, where);
  else
    Quon_sv_setpv(where, "at EOF");
  const char *file = S_cop_file();
  const long line = QN_curcop ? (long)CopLINE(QN_curcop) : 0;
  SV *text = Quon_sv_2mortal(Quon_newSVpvf("%s at %s line %ld, ", msg, file, line));
  if (contlen >= 0)
    Quon_sv_catpvf(text, "near \"%.*s\"\n", contlen, context);
  else
    Quon_sv_catpvf(text, "%s\n", SvPVX(where));
  // A string that swallowed the rest of the file is named once.
  if (p && p->multi_start_line < p->multi_end_line && (U32)(line - p->multi_end_line) <= 1) {
    Quon_sv_catpvf(text, "  (Might be a runaway multi-line %c%c string starting on line %ld)\n", p->multi_open,
                   p->multi_close, (long)p->multi_start_line);
    p->multi_end_line = 0;
  }
  if (QN_in_eval & EVAL_WARNONLY) {
    if (Quon_ckwarn_d(WARNCAT_28)) Quon_warner(WARNCAT_28, "%-p", (void *)text);
  } else {
    Quon_qerror(text);
  }
  if (p && p->error_count >= 10) {
    SV *errsv = QN_in_eval && QN_errgv ? GvSV(QN_errgv) : nullptr;
    if (errsv && SvPOK(errsv) && SvCUR(errsv)) Quon_croak("%-p%s has too many errors.\n", (void *)errsv, file);
    Quon_croak("%s has too many errors.\n", file);
  }
  if (p) {
    // A declaration in progress is abandoned.
    p->declaring = 0;
    p->declaring_stash = nullptr;
  }
}

// ---- UTF-16 source ----

// The filter's record is its I/O value: its own string holds the converted
// UTF-8 text not yet handed out; the UTF-16 bytes not yet converted (at
// most one odd byte between calls) are in a buffer of their own.
#define UTF16_PENDING(f) IoTOP_NAME(f)
#define UTF16_PENDING_LEN(f) IoPAGE_LEN(f)
#define UTF16_LITTLE_ENDIAN(f) IoPAGE(f)
#define UTF16_STATUS(f) IoLINES(f)

static const int UTF16_READ_BLOCK = 160;

static void S_pending_append(SV *filter, const char *bytes, STRLEN len) {
  const STRLEN old = (STRLEN)UTF16_PENDING_LEN(filter);
  Renew(UTF16_PENDING(filter), old + len + 1, char);
  memcpy(UTF16_PENDING(filter) + old, bytes, len);
  UTF16_PENDING_LEN(filter) = (IV)(old + len);
}

// Hands out the converted text up to and including a newline, or all of it
// at the end of input; -1 when more must be read first.
static I32 S_utf16_hand_out(SV *filter, SV *out) {
  const char *text = SvPVX(filter);
  const STRLEN len = SvCUR(filter);
  const char *nl = len ? (const char *)memchr(text, '\n', len) : nullptr;
  if (!nl && UTF16_STATUS(filter) != 0) return -1;
  const STRLEN take = nl ? (STRLEN)(nl - text + 1) : len;
  if (!take) return 0;
  sv_catpvn(out, text, take);
  Quon_sv_chop(filter, text + take);
  return 1;
}

// True when the last complete unit pending is a leading surrogate, whose
// partner must be read before converting.
static bool S_ends_in_lead_surrogate(SV *filter) {
  const STRLEN len = (STRLEN)UTF16_PENDING_LEN(filter) & ~(STRLEN)1;
  const U8 *unit = (const U8 *)UTF16_PENDING(filter) + len - 2;
  const U8 high = UTF16_LITTLE_ENDIAN(filter) ? unit[1] : unit[0];
  return high >= 0xD8 && high <= 0xDB;
}

static I32 S_utf16_read_more(int idx, SV *filter) {
  while (UTF16_STATUS(filter) > 0) {
    if (UTF16_PENDING_LEN(filter) >= 2 && !S_ends_in_lead_surrogate(filter)) break;
    SV *chunk = Quon_sv_2mortal(Quon_newSVpvn("", 0));
    const int want = UTF16_READ_BLOCK + (UTF16_PENDING_LEN(filter) & 1);
    const I32 status = Quon_filter_read(idx + 1, chunk, want);
    UTF16_STATUS(filter) = status;
    if (status < 0) return status;
    if (SvCUR(chunk)) S_pending_append(filter, SvPVX(chunk), SvCUR(chunk));
  }
  return 1;
}

static void S_utf16_convert(SV *filter) {
  const STRLEN len = (STRLEN)UTF16_PENDING_LEN(filter);
  const STRLEN bytes = len & ~(STRLEN)1;
  if (!bytes) return;
  const STRLEN old = SvCUR(filter);
  char *buf = Quon_sv_grow(filter, old + bytes / 2 * 3 + 1);
  U8 *src = (U8 *)UTF16_PENDING(filter);
  STRLEN got = 0;
  if (UTF16_LITTLE_ENDIAN(filter))
    Quon_utf16_to_utf8_reversed(src, (U8 *)buf + old, bytes, &got);
  else
    Quon_utf16_to_utf8(src, (U8 *)buf + old, bytes, &got);
  SvCUR_set(filter, old + got);
  buf[old + got] = '\0';
  if (len & 1) src[0] = src[len - 1];
  UTF16_PENDING_LEN(filter) = (IV)(len & 1);
}

static I32 S_utf16_textfilter(int idx, SV *out, int maxlen) {
  SV *filter = AvARRAY(QN_parser->source_filters)[idx];
  if (maxlen) Quon_croak("panic: utf16_textfilter called in block mode (for %d characters)", maxlen);
  if (UTF16_STATUS(filter) < 0)
    Quon_croak("panic: utf16_textfilter called after error (status=%ld)", (long)UTF16_STATUS(filter));
  for (;;) {
    const I32 handed = S_utf16_hand_out(filter, out);
    if (handed >= 0) return handed;
    const I32 status = S_utf16_read_more(idx, filter);
    if (status < 0) return status;
    S_utf16_convert(filter);
  }
}

// Converts the rest of the file through the filter; the bytes from s to the
// end of the buffer are the first UTF-16 input.
static char *S_add_utf16_textfilter(char *s, bool little_endian) {
  struct parser_state *p = QN_parser;
  SV *filter = Quon_filter_add(S_utf16_textfilter, nullptr);
  Quon_sv_setpvn(filter, "", 0);
  UTF16_PENDING(filter) = nullptr;
  UTF16_PENDING_LEN(filter) = 0;
  S_pending_append(filter, s, (STRLEN)(p->buffer_end - s));
  UTF16_LITTLE_ENDIAN(filter) = little_endian;
  UTF16_STATUS(filter) = 1;

  SV *linestr = p->linestr;
  SvCUR_set(linestr, 0);
  *SvPVX(linestr) = '\0';
  (void)Quon_filter_read(0, linestr, 0);
  SvUTF8_on(linestr);
  char *start = SvPVX(linestr);
  p->buffer_end = start + SvCUR(linestr);
  // The old positions pointed into text that is gone.
  p->bufptr = p->line_start = p->token_start = p->prev_token_start = start;
  p->last_unary = p->last_listop = nullptr;
  return start;
}

extern "C" char *Quon_swallow_bom(char *s) {
  const STRLEN n = SvCUR(QN_parser->linestr);
  const U8 *b = (const U8 *)s;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    if (n >= 4 && b[2] == 0 && b[3] == 0) Quon_croak("Unsupported script encoding UTF-32LE");
    s += 2;
    return n > 2 ? S_add_utf16_textfilter(s, true) : s;
  }
  if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    s += 2;
    return n > 2 ? S_add_utf16_textfilter(s, false) : s;
  }
  if (n > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return s + 3;
  if (n > 3) {
    if (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) Quon_croak("Unsupported script encoding UTF-32BE");
    if (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0) return S_add_utf16_textfilter(s, false);
    if (b[1] == 0 && b[3] == 0 && b[2] != 0 && b[0] != 0xFF && b[0] != 0xFE && b[0] != 0xEF)
      return S_add_utf16_textfilter(s, true);
  }
  return s;
}
