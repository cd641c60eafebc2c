// The program's preamble and source sections: the code the command-line
// switches put before the first line, reading the next line (byte-order
// marks, embedded documentation, "#!" switches, format bodies), the end of
// the program text at __END__ / __DATA__ / control-D / control-Z with the
// DATA handle, and documentation inside string evals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "lex/toke_scan_priv.h"
#include "life/quonlife.h"
#include "lex/quony.h"

// Debugger bits: keep statement hooks, save source lines.
static const U32 S_DB_LINE_BITS = 0x2 | 0x400;

// Positions at the start of the buffer; with_bufptr moves bufptr too.
static void S_reset_positions(bool with_bufptr) {
  struct parser_state *p = QN_parser;
  char *b = SvPVX(p->linestr);
  p->line_start = p->token_start = p->prev_token_start = b;
  if (with_bufptr) p->bufptr = b;
  p->buffer_end = b + SvCUR(p->linestr);
  p->last_unary = p->last_listop = nullptr;
}

// ---- The preamble ----

// The -a split: a pattern written with its own delimiters is used as it
// is; anything else is taken literally inside NUL-delimited q().
static void S_append_autosplit(SV *text) {
  if (!QN_minus_F) {
    sv_catpvs(text, "our @F=split(' ');");
    return;
  }
  const char *pat = QN_splitstr ? QN_splitstr : " ";
  const size_t len = strlen(pat);
  if ((*pat == '/' || *pat == '\'' || *pat == '"') && len > 1 && strchr(pat + 1, *pat)) {
    Quon_sv_catpvf(text, "our @F=split(%s);", pat);
    return;
  }
  sv_catpvs(text, "our @F=split(q");
  sv_catpvn(text, "\0", 1);
  for (const char *s = pat; *s; ++s) {
    if (*s == '\\') sv_catpvn(text, "\\", 1);
    sv_catpvn(text, s, 1);
  }
  sv_catpvn(text, "\0", 1);
  sv_catpvs(text, ");");
}

// The text the switches put before the program's first line.
static void S_build_preamble(SV *text) {
  Quon_sv_setpvn(text, "", 0);
  if (QN_quondb) {
    if (const char *db = getenv("QUON5DB")) {
      sv_catpvn(text, db, strlen(db));
      sv_catpvs(text, ";");
    } else {
      errno = 0;
      sv_catpvs(text, "BEGIN { require 'quon5db.qn' };");
    }
  }
  if (AV *pre = QN_preambleav) {
    for (SSize_t i = 0; i <= AvFILLp(pre); ++i) {
      SV *line = AvARRAY(pre)[i];
      if (line) sv_catsv(text, line);
      sv_catpvs(text, ";");
    }
    QN_preambleav = nullptr;
    SvREFCNT_dec(pre);
  }
  if (QN_minus_E) sv_catpvs(text, "use feature ':5.12';");
  if (QN_minus_n || QN_minus_p) {
    sv_catpvs(text, "LINE: while (<>) {");
    if (QN_minus_l) sv_catpvs(text, "chomp;");
    if (QN_minus_a) S_append_autosplit(text);
  }
  sv_catpvs(text, "\n");
}

static bool S_keeps_debugger_lines(void) {
  return (QN_quondb & S_DB_LINE_BITS) && QN_curstash != QN_debstash;
}

static void S_insert_preamble(void) {
  struct parser_state *p = QN_parser;
  p->preamble_done = 1;
  S_build_preamble(p->linestr);
  S_reset_positions(true);
  if (S_keeps_debugger_lines()) Quon_update_debugger_info(p->linestr, 0);
}

// ---- The "#!" line ----

// Runs the interpreter named on a "#!" line that is not ours in place of
// this program.
[[noreturn]] static void S_hand_over(char *ipath, char *ipathend, char *eol) {
  *ipathend = '\0';
  char *rest = ipathend + 1;
  while (rest < eol && S_isBLANK(*rest)) ++rest;
  const int argc = QN_origargc > 0 ? QN_origargc : 1;
  char **argv;
  Newx(argv, (size_t)argc + 3, char *);
  int n = 0;
  argv[n++] = ipath;
  if (rest < eol && *rest && !S_isSPACE((U8)*rest)) {
    char *word = rest;
    while (rest < eol && !S_isSPACE((U8)*rest)) ++rest;
    *rest = '\0';
    argv[n++] = word;
  }
  for (int i = 1; i < QN_origargc && QN_origargv; ++i) argv[n++] = QN_origargv[i];
  argv[n] = nullptr;
  struct sigaction old_fpe;
  sigaction(SIGFPE, nullptr, &old_fpe);
  execv(ipath, argv);
  sigaction(SIGFPE, &old_fpe, nullptr);
  Safefree(argv);
  Quon_croak("Can't exec %s", ipath);
}

// The switches written after "quon" on the "#!" line. Returns true when
// they changed what the preamble must contain (it is built again).
static bool S_line_switches(const char *d) {
  const bool had_switches = QN_doswitches;
  const U32 old_db = QN_quondb;
  const bool old_np = QN_minus_n || QN_minus_p;
  const char *sw = d;
  do {
    bool too_late = *sw == 'M' || *sw == 'm';
    if (*sw == 'C') {
      const char *opts = sw + 1;
      too_late = Quon_parse_unicode_opts(&opts) != QN_unicode;
    }
    if (too_late) {
      const char *e = sw;
      while (*e && !S_isSPACE((U8)*e)) ++e;
      Quon_croak("Too late for \"-%.*s\" option", (int)(e - sw), sw);
    }
    sw = Quon_moreswitches(sw);
  } while (sw);
  if (QN_doswitches && !had_switches) {
    int i = 1;
    while (i < QN_origargc && QN_origargv[i][0] == '-' && QN_origargv[i][1]) ++i;
    Quon_init_argv_symbols(QN_origargc - i, QN_origargv + i);
  }
  const bool db_on = (QN_quondb & S_DB_LINE_BITS) && !(old_db & S_DB_LINE_BITS);
  return db_on || ((QN_minus_n || QN_minus_p) && !old_np);
}

// Handles a "#!" line at s. Returns true when the rest of the line was
// dropped and the preamble is to be built again.
static bool S_shebang(char *s) {
  struct parser_state *p = QN_parser;
  char *eol = (char *)memchr(s, '\n', (size_t)(p->buffer_end - s));
  if (!eol) eol = p->buffer_end;
  char *d = s + 2;
  while (d < eol && S_isSPACE((U8)*d)) ++d;
  char *ipath = d;
  while (d < eol && *d && !S_isSPACE((U8)*d)) ++d;
  char *ipathend = d;

  const size_t linelen = (size_t)(eol - s);
  char *q = (char *)memmem(s, linelen, "quon -", 6);
  if (!q) q = (char *)memmem(s, linelen, "quon", 4);
  if (!q) {
    if (ipathend > ipath && !QN_minus_c && !memmem(s, linelen, "indir", 5) && QN_origargv && QN_origargv[0] &&
        strstr(QN_origargv[0], "quon"))
      S_hand_over(ipath, ipathend, eol);
    return false;
  }
  while (q < eol && !S_isSPACE((U8)*q)) ++q;
  while (q < eol && S_isBLANK(*q)) ++q;
  if (*q != '-') return false;
  if (!S_line_switches(q + 1)) return false;
  Quon_sv_setpvn(p->linestr, "", 0);
  S_reset_positions(true);
  p->preamble_done = 0;
  if (QN_quondb & S_DB_LINE_BITS) Quon_gv_fetchfile(QN_origfilename ? QN_origfilename : "-");
  return true;
}

// ---- Reading lines ----

// The text may begin with a byte-order mark or be UTF-16: looked at only
// at the very start of the file.
static bool S_may_have_bom(const char *s) {
  const U8 c = (U8)s[0];
  return c == 0 || c == 0xEF || c >= 0xFE || s[1] == '\0';
}

// "=cut" (not "=cutting") ends skipped documentation.
static bool S_is_cut_line(const char *s) { return strnEQ(s, "=cut", 4) && !S_isALPHA((U8)s[4]); }

// Reads lines until one is to be lexed; false when the source is used up.
static bool S_read_line(char **sp, bool fake_eof) {
  struct parser_state *p = QN_parser;
  char *s;
  do {
    const bool at_start = p->source_handle != nullptr;
    p->bufptr = p->buffer_end;
    S_line_inc();
    const bool got = Quon_lex_next_chunk(fake_eof ? LEXF_AS_AT_END : 0);
    S_line_set(S_line() - 1);
    if (!got) return false;
    fake_eof = false;
    s = p->bufptr;
    if (at_start && p->source_handle && S_may_have_bom(s) &&
        Quon_QuonIO_tell(p->source_handle) == (Off_t)SvCUR(p->linestr)) {
      p->buffer_end = SvPVX(p->linestr) + SvCUR(p->linestr);
      s = Quon_swallow_bom(s);
    }
    if (QN_doextract && S_is_cut_line(s)) {
      Quon_sv_setpvn(p->linestr, "", 0);
      S_reset_positions(false);
      s = SvPVX(p->linestr);
      QN_doextract = false;
    }
    if (p->source_handle) Quon_incline(s);
  } while (QN_doextract);
  *sp = s;
  return true;
}

extern "C" int Quon_lex_buffer_end(char **sp, bool fake_eof) {
  struct parser_state *p = QN_parser;
  p->last_unary = p->last_listop = nullptr;
  if (!fake_eof && !QN_in_eval && !p->preamble_done) {
    S_insert_preamble();
    *sp = p->bufptr;
    return LEX_RETRY;
  }
  char *s;
  for (;;) {
    const U32 line = S_line();
    if (!S_read_line(&s, fake_eof)) {
      S_line_set(line);
      *sp = p->bufptr;
      return TK_SEMICOLON;
    }
    fake_eof = false;
    p->line_start = p->bufptr = p->token_start = p->prev_token_start = s;
    p->buffer_end = SvPVX(p->linestr) + SvCUR(p->linestr);
    p->last_unary = p->last_listop = nullptr;
    if (S_line() != 1) break;
    while (s < p->buffer_end && S_isSPACE((U8)*s)) ++s;
    if (*s == ':' && s[1] != ':') ++s;
    if (QN_in_eval || s[0] != '#' || s[1] != '!' || !S_shebang(s)) break;
    *sp = p->bufptr;  // the preamble is built again first
    return LEX_RETRY;
  }
  if (p->format_depth && p->bracket_depth <= p->format_depth) {
    p->bufptr = s;
    p->lexer_state = LS_FORMAT_LINE;
    *sp = s;
    return Quon_yylex();
  }
  *sp = s;
  return LEX_RETRY;
}

// ---- The end of the program text ----

// The rest of the source file becomes readable through PKG::DATA.
static void S_open_data(bool is_data) {
  struct parser_state *p = QN_parser;
  const char *pkg = "main";
  if (is_data) {
    HV *stash = QN_curstash ? QN_curstash : QN_defstash;
    if (stash && HvNAME_get(stash)) pkg = HvNAME_get(stash);
  }
  const char *name = Quon_form("%s::DATA", pkg);
  GV *gv = Quon_gv_fetchpvn_flags(name, strlen(name), GVFETCH_ADD, SVt_PVIO);
  GvFLAGS(gv) |= GVf_MULTI;
  IO *io = GvIOn(gv);
  IoIFP(io) = p->source_handle;
  const int fd = Quon_QuonIO_fileno(p->source_handle);
  if (fd >= 0) fcntl(fd, F_SETFD, fd >= 3 ? 1 : 0);
  IoFLAGS(io) |= IOFLAG_UNTAINT;
  IoTYPE(io) = p->source_handle == Quon_QuonIO_stdin() ? '-' : '<';
  if (!S_in_bytes()) {
    if (S_source_utf8()) {
      QuonIO_apply_layers(p->source_handle, nullptr, ":utf8");
    } else if (QN_encoding) {
      dSP;
      ENTER;
      SAVETMPS;
      PUSHMARK(sp);
      XPUSHs(QN_encoding);
      PUTBACK;
      Quon_call_method("name", G_SCALAR);
      SPAGAIN;
      SV *encname = POPs;
      PUTBACK;
      QuonIO_apply_layers(p->source_handle, nullptr, Quon_form(":encoding(%-p)", (void *)encname));
      FREETMPS;
      LEAVE;
    }
  }
  p->source_handle = nullptr;
}

extern "C" int Quon_lex_end_of_text(char **sp, const char *word) {
  struct parser_state *p = QN_parser;
  if (word && p->source_handle) {
    const bool is_data = word[2] == 'D';
    if (!QN_in_eval || is_data) S_open_data(is_data);
  }
  p->bufptr = p->buffer_end;
  return Quon_lex_buffer_end(sp, true);
}

// ---- Embedded documentation ----

extern "C" int Quon_lex_pod(char **sp) {
  struct parser_state *p = QN_parser;
  char *s = *sp;
  if (QN_in_eval && !p->source_handle) {
    for (char *nl; (nl = (char *)memchr(s, '\n', (size_t)(p->buffer_end - s)));) {
      s = nl + 1;
      Quon_incline(s);
      if (!S_is_cut_line(s)) continue;
      char *after = (char *)memchr(s, '\n', (size_t)(p->buffer_end - s));
      s = after ? after + 1 : p->buffer_end;
      Quon_incline(s);
      *sp = s;
      return LEX_RETRY;
    }
    *sp = p->buffer_end;
    return LEX_RETRY;
  }
  *sp = p->buffer_end;
  QN_doextract = true;
  return LEX_RETRY;
}
