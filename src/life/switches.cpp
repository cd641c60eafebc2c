// Command-line switches: the command-line loop, QUON5OPT, and the switch
// handler shared with the "#!" line; the usage text and the -v banner.
#include "life/internal.h"

static const char *const S_usage_lines[] = {
    "-0[octal]         specify record separator (\\0, if no argument)",
    "-a                autosplit mode with -n or -p (splits $_ into @F)",
    "-C[number/list]   enables the listed Unicode features",
    "-c                check syntax only (runs BEGIN and CHECK blocks)",
    "-d[:debugger]     run program under debugger",
    "-D[number/list]   set debugging flags (argument is a bit mask or alphabets)",
    "-e program        one line of program (several -e's allowed, omit programfile)",
    "-E program        like -e, but enables all optional features",
    "-f                don't do $sitelib/sitecustomize.qn at startup",
    "-F/pattern/       split() pattern for -a switch (//'s are optional)",
    "-i[extension]     edit <> files in place (makes backup if extension supplied)",
    "-Idirectory       specify @INC/#include directory (several -I's allowed)",
    "-l[octal]         enable line ending processing, specifies line terminator",
    "-[mM][-]module    execute \"use/no module...\" before executing program",
    "-n                assume \"while (<>) { ... }\" loop around program",
    "-p                assume loop like -n but print line also, like sed",
    "-s                enable rudimentary parsing for switches after programfile",
    "-S                look for programfile using PATH environment variable",
    "-t                enable tainting warnings",
    "-T                enable tainting checks",
    "-u                dump core after parsing program",
    "-U                allow unsafe operations",
    "-v                print version, subversion (includes VERY IMPORTANT quon info)",
    "-V[:variable]     print configuration summary (or a single Config.qm variable)",
    "-w                enable many useful warnings (RECOMMENDED)",
    "-W                enable all warnings",
    "-x[directory]     strip off text before #!quon line and perhaps cd to directory",
    "-X                disable all warnings",
    "\n",
};

static const char S_legal_notice[] =
    "\n\nCopyright the Quon developers.\n"
    "\n"
    "Quon may be copied only under the terms of the licence that comes with\n"
    "its sources; that licence also says what you may and may not do with it.\n"
    "\n"
    "Complete documentation for Quon should be found on this system; if you\n"
    "have access to the Internet, the project's pages hold it too.\n\n";

[[noreturn]] static void S_usage(void) {
  QuonIO *out = Quon_QuonIO_stdout();
  const char *name = QN_origargv && QN_origargv[0] ? QN_origargv[0] : "quon";
  QuonIO_printf(out, "\nUsage: %s [switches] [--] [programfile] [arguments]", name);
  for (const char *line : S_usage_lines) QuonIO_printf(out, "\n  %s", line);
  Quon_QuonIO_flush(out);
  Quon_my_exit(0);
}

static bool S_is_version_object(SV *sv) { return SvROK(sv) && SvOBJECT(SvRV(sv)); }

[[noreturn]] static void S_banner(void) {
  QuonIO *out = Quon_QuonIO_stdout();
  if (!QN_patchlevel) QN_patchlevel = newSVpvs("v5.12.3");
  if (!S_is_version_object(QN_patchlevel)) Quon_upg_version(QN_patchlevel, true);
  SV *text = Quon_sv_2mortal(Quon_vstringify(QN_patchlevel));
  QuonIO_printf(out, "\nThis is quon 5, version 12, subversion 3 (%-p) built for x86_64-linux", text);
  QuonIO_puts(out, S_legal_notice);
  Quon_QuonIO_flush(out);
  Quon_my_exit(0);
}

// ---- Small scanners ----

static bool S_is_octal(char c) { return c >= '0' && c <= '7'; }
static bool S_is_digit(char c) { return c >= '0' && c <= '9'; }
static bool S_is_word(char c) {
  return S_is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
static int S_hex_value(char c) {
  if (S_is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads at most max octal digits at s; *used gets their count.
static UV S_octal(const char *s, int max, int *used) {
  UV value = 0;
  int n = 0;
  while (n < max && S_is_octal(s[n])) value = value * 8 + (UV)(s[n++] - '0');
  *used = n;
  return value;
}

// ---- Record separators (-0, -l) ----

static void S_set_rs(SV *rs) {
  if (QN_rs) SvREFCNT_dec(QN_rs);
  QN_rs = rs;
  GV *gv = Quon_gv_fetchpv("/", GVFETCH_ADD, SVt_PV);
  Quon_sv_setsv_flags(GvSVn(gv), QN_rs, 0);
}

static SV *S_single_char(U8 code) {
  const char c = (char)code;
  return Quon_newSVpvn(&c, 1);
}

// -0x<hex>: every character after the "x" must be a hexadecimal digit.
static const char *S_switch_zero_hex(const char *s) {
  const char *p = s + 2;
  UV code = 0;
  while (*p && S_hex_value(*p) >= 0) {
    code = code > (UV_MAX >> 4) ? UV_MAX : (code << 4) | (UV)S_hex_value(*p);
    ++p;
  }
  if (*p) {
    // Not all hex: a NUL separator, and the cluster goes on at the "x".
    SV *rs = S_single_char(0);
    SvUTF8_on(rs);
    S_set_rs(rs);
    return s + 1;
  }
  U8 buf[UTF8_MAXBYTES + 1];
  U8 *end = Quon_uvchr_to_utf8(buf, code);
  SV *rs = Quon_newSVpvn((const char *)buf, (STRLEN)(end - buf));
  SvUTF8_on(rs);
  S_set_rs(rs);
  return p;
}

static const char *S_switch_zero(const char *s) {
  if (s[1] == 'x' && s[2]) return S_switch_zero_hex(s);
  int used;
  const UV code = S_octal(s, 4, &used);
  if (code > 255)
    S_set_rs(Quon_newSV(0));
  else if (code == 0 && used >= 2)
    S_set_rs(newSVpvs(""));
  else
    S_set_rs(S_single_char((U8)code));
  return s + used;
}

static const char *S_switch_l(const char *s) {
  QN_minus_l = 1;
  ++s;
  if (QN_ors_sv) {
    SvREFCNT_dec(QN_ors_sv);
    QN_ors_sv = nullptr;
  }
  if (S_is_digit(*s)) {
    int used;
    const UV code = S_octal(s, *s == '0' ? 4 : 3, &used);
    QN_ors_sv = S_single_char((U8)code);
    return s + used;
  }
  if (QN_rs && SvPOK(QN_rs) && SvCUR(QN_rs) == 0)
    QN_ors_sv = newSVpvs("\n\n");
  else
    QN_ors_sv = Quon_newSVsv(QN_rs ? QN_rs : &QN_sv_undef);
  return s;
}

// ---- Preamble switches (-M, -m, -d) ----

static void S_preamble_push(SV *line) {
  if (!QN_preambleav) QN_preambleav = Quon_newAV();
  Quon_av_push(QN_preambleav, line);
}

static const char *S_switch_module(const char *s) {
  const char option = *s;
  Quon_forbid_setid(option, false);
  if (option == 'M') Quon_forbid_setid('m', false);
  ++s;
  if (!*s) Quon_croak("Missing argument to -%c", option);
  SV *line = newSVpvs("use ");
  if (*s == '-') {
    sv_setpvs(line, " no ");
    ++s;
  }
  const char *start = s;
  while (S_is_word(*s) || *s == ':') {
    if (*s++ != ':') continue;
    if (*s != ':') {
      SvREFCNT_dec(line);
      Quon_croak("Invalid module name %.*s with -%c option: contains single ':'", (int)(s - start), start, option);
    }
    ++s;
  }
  if (s == start) {
    SvREFCNT_dec(line);
    Quon_croak("Module name required with -%c option", option);
  }
  if (*s == '=') {
    Quon_sv_catpvn_flags(line, start, (STRLEN)(s - start), 0);
    Quon_sv_catpvn_flags(line, " split(/,/,q\0", 13, 0);
    Quon_sv_catpv(line, s + 1);
    Quon_sv_catpvn_flags(line, "\0)", 2, 0);
  } else {
    if (*s && option == 'm') {
      SvREFCNT_dec(line);
      Quon_croak("Can't use '%c' after -mname", *s);
    }
    Quon_sv_catpv(line, start);
    if (option == 'm') sv_catpvs(line, " ()");
  }
  S_preamble_push(line);
  return nullptr;
}

// -d[t][:Name[=args]]
static const char *S_switch_debugger(const char *s) {
  Quon_forbid_setid('d', false);
  const char *after = s + 1;
  const char *p = after;
  bool consumed = false;
  if (*p == 't' && !S_is_word(p[1])) {
    ++p;
    consumed = true;
    Quon_my_setenv("QUON5DB_THREADED", "1");
  }
  if (*p == ':' || *p == '=') {
    ++p;
    SV *text = Quon_sv_2mortal(newSVpvs("use Devel::"));
    const char *name = p;
    while (S_is_word(*p) || *p == ':') ++p;
    if (*p == '=') {
      Quon_sv_catpvn_flags(text, name, (STRLEN)(p - name), 0);
      Quon_sv_catpvf(text, " split(/,/,q{%s});", p + 1);
    } else {
      Quon_sv_catpv(text, name);
    }
    Quon_my_setenv("QUON5DB", SvPV_nolen(text));
    if (!QN_quondb) {
      QN_quondb = 0x73f;
      Quon_init_debugger();
    }
    return nullptr;
  }
  if (!QN_quondb) {
    QN_quondb = 0x73f;
    Quon_init_debugger();
  }
  return consumed ? p : after;
}

// ---- Warnings switches ----

static void S_set_compile_warnings(WarningsMask marker) {
  if (!WARNBITS_IS_MARKER(QN_compiling.cop_warnings)) free(QN_compiling.cop_warnings);
  QN_compiling.cop_warnings = marker;
}

// ---- Simple switches ----

static const char *S_switch_inplace(const char *s) {
  Safefree(QN_inplace);
  const char *start = ++s;
  while (*s && !S_is_blank_class(*s)) ++s;
  QN_inplace = Quon_savepvn(start, (STRLEN)(s - start));
  if (*s) {
    ++s;
    if (*s == '-') ++s;
  }
  return s;
}

static const char *S_switch_split(const char *s) {
  const char *start = ++s;
  while (*s && !S_is_blank_class(*s)) ++s;
  // The default " " is static; only a pattern of an earlier -F is owned.
  if (QN_minus_F) Safefree(QN_splitstr);
  QN_minus_F = 1;
  QN_splitstr = Quon_savepvn(start, (STRLEN)(s - start));
  return s;
}

// -I from QUON5OPT or the "#!" line: the directory may hold blanks that are
// not followed by another switch.
static const char *S_switch_include(const char *s) {
  Quon_forbid_setid('I', false);
  ++s;
  while (S_is_blank_class(*s)) ++s;
  if (!*s) Quon_croak("No directory specified for -I");
  const char *start = s;
  const char *end = s;
  const char *p = s;
  do {
    for (end = p; *end && !S_is_blank_class(*end); ++end) {
    }
    p = end;
    while (S_is_blank_class(*p)) ++p;
  } while (*p && *p != '-');
  Quon_incpush(start, (STRLEN)(end - start),
               INCPUSH_UNSHIFT | INCPUSH_ADD_OLD_VERS | INCPUSH_ADD_VERSIONED_SUB_DIRS | INCPUSH_ADD_ARCHONLY_SUB_DIRS);
  if (*p == '-') ++p;
  return p;
}

static const char *S_switch_unicode(const char *s) {
  ++s;
  QN_unicode = Quon_parse_unicode_opts(&s);
  if (QN_unicode & 0x100) QN_utf8cache = -1;
  return s;
}

static const char *S_switch_no_debugging(const char *s) {
  Quon_ck_warner_d(packWARN(WARNCAT_22), "Recompile quon with -DDEBUGGING to use -D switch (did you mean -d ?)\n");
  ++s;
  while (S_is_word(*s)) ++s;
  return s;
}

static const char *S_switch_flag(const char *s, U8 *flag) {
  *flag = 1;
  return s + 1;
}

extern "C" const char *Quon_moreswitches(const char *s) {
  switch (*s) {
    case '0':
      return S_switch_zero(s);
    case 'C':
      return S_switch_unicode(s);
    case 'F':
      return S_switch_split(s);
    case 'a':
      return S_switch_flag(s, &QN_minus_a);
    case 'c':
      return S_switch_flag(s, &QN_minus_c);
    case 'd':
      return S_switch_debugger(s);
    case 'D':
      return S_switch_no_debugging(s);
    case 'h':
      S_usage();
    case 'i':
      return S_switch_inplace(s);
    case 'I':
      return S_switch_include(s);
    case 'l':
      return S_switch_l(s);
    case 'M':
    case 'm':
      return S_switch_module(s);
    case 'n':
      QN_minus_n = true;
      return s + 1;
    case 'p':
      QN_minus_p = true;
      return s + 1;
    case 's':
      Quon_forbid_setid('s', false);
      return S_switch_flag(s, &QN_doswitches);
    case 't':
    case 'T':
      if (!QN_tainting) Quon_croak("\"-%c\" is on the #! line, it must also be used on the command line%s", *s, "");
      return s + 1;
    case 'u':
      return S_switch_flag(s, &QN_do_undump);
    case 'U':
      return S_switch_flag(s, &QN_unsafe);
    case 'v':
      S_banner();
    case 'w':
      if (!(QN_dowarn & (G_WARN_ALL_ON | G_WARN_ALL_OFF))) QN_dowarn |= G_WARN_ON;
      return s + 1;
    case 'W':
      QN_dowarn = G_WARN_ALL_ON | G_WARN_ON;
      S_set_compile_warnings(WARNBITS_ALL);
      return s + 1;
    case 'X':
      QN_dowarn = G_WARN_ALL_OFF;
      S_set_compile_warnings(WARNBITS_NONE);
      return s + 1;
    case '*':
    case ' ':
      while (*s == ' ') ++s;
      return *s == '-' ? s + 1 : nullptr;
    case '-':
    case '\0':
    case '\r':
    case '\n':
    case '\t':
      return nullptr;
    default:
      Quon_croak("Can't emulate -%.1s on #! line", s);
  }
}

// ---- The command-line loop ----

static bool S_handled_by_moreswitches(char c) {
  return c && strchr("0CDFMUWXacdhilmnpsuvw \r", c) != nullptr;
}

// -e / -E: the text is the rest of the argument or the next argument.
static int S_switch_e(const char *s, int i, int argc, char **argv) {
  const char option = *s;
  if (option == 'E') QN_minus_E = 1;
  Quon_forbid_setid('e', false);
  if (!QN_e_script) QN_e_script = newSVpvs("");
  if (s[1]) {
    Quon_sv_catpv(QN_e_script, s + 1);
  } else if (i + 1 < argc && argv[i + 1]) {
    Quon_sv_catpv(QN_e_script, argv[++i]);
  } else {
    Quon_croak("No code specified for -%c", option);
  }
  sv_catpvs(QN_e_script, "\n");
  return i;
}

static int S_switch_I(const char *s, int i, int argc, char **argv) {
  Quon_forbid_setid('I', false);
  const char *dir = s + 1;
  if (!*dir) dir = i + 1 < argc ? argv[++i] : nullptr;
  if (!dir || !*dir) Quon_croak("No directory specified for -I");
  Quon_incpush(dir, 0, INCPUSH_ADD_OLD_VERS | INCPUSH_ADD_VERSIONED_SUB_DIRS | INCPUSH_ADD_ARCHONLY_SUB_DIRS);
  return i;
}

static const char *S_switch_V(const char *s, struct SwitchScan *scan) {
  scan->scriptname = "/dev/null";
  if (s[1] != ':') {
    S_preamble_push(newSVpvs("use Config; Config::_V()"));
    return s + 1;
  }
  S_preamble_push(Quon_newSVpvf("use Config; Config::config_vars(qw%c%s%c)", 0, s + 2, 0));
  return s + strlen(s);
}

// Handles the switches of one argument; returns the index of the last
// argument used, or -1 when "--" ended the switches.
static int S_switch_argument(int i, int argc, char **argv, struct SwitchScan *scan) {
  const char *s = argv[i] + 1;
  for (;;) {
    const char c = *s;
    if (S_handled_by_moreswitches(c)) {
      s = Quon_moreswitches(s);
      if (!s) return i;
      continue;
    }
    switch (c) {
      case '\0':
        return i;
      case 't':
        if (!QN_tainting) {
          QN_taint_warn = 1;
          QN_tainting = 1;
        }
        ++s;
        continue;
      case 'T':
        QN_tainting = 1;
        QN_taint_warn = 0;
        ++s;
        continue;
      case 'e':
      case 'E':
        return S_switch_e(s, i, argc, argv);
      case 'f':
        ++s;
        continue;
      case 'I':
        return S_switch_I(s, i, argc, argv);
      case 'S':
        Quon_forbid_setid('S', false);
        scan->dosearch = true;
        ++s;
        continue;
      case 'V':
        s = S_switch_V(s, scan);
        continue;
      case 'x':
        QN_doextract = true;
        if (s[1]) scan->cddir = s + 1;
        return i;
      case '-':
        if (!s[1] || S_is_blank_class(s[1])) return -1 - i;
        if (strEQ(s + 1, "version")) S_banner();
        if (strEQ(s + 1, "help")) S_usage();
        Quon_croak("Unrecognized switch: -%s  (-h will show valid options)", s);
      default:
        Quon_croak("Unrecognized switch: -%s  (-h will show valid options)", s);
    }
  }
}

extern "C" int Quon_switch_loop(int argc, char **argv, struct SwitchScan *scan) {
  int i = 1;
  for (; i < argc && argv[i]; ++i) {
    if (argv[i][0] != '-' || !argv[i][1]) break;
    const int last = S_switch_argument(i, argc, argv, scan);
    if (last < 0) return -last;  // "--": consumed, the next one is the program
    i = last;
  }
  return i;
}

// ---- QUON5OPT ----

static bool S_opt_letter_allowed(char c) { return c && strchr("CDIMUdmtwW", c) != nullptr; }

extern "C" void Quon_switches_from_env(void) {
  const char *s = getenv("QUON5OPT");
  if (!s) return;
  while (S_is_blank_class(*s)) ++s;
  if (s[0] == '-' && s[1] == 'T') {
    QN_tainting = 1;
    QN_taint_warn = 0;
    return;
  }
  // Words end at a blank, which a private copy replaces by a NUL.
  SV *copy = Quon_sv_2mortal(Quon_newSVpv(s, 0));
  char *p = SvPVX(copy);
  while (*p) {
    while (S_is_blank_class(*p)) ++p;
    if (*p == '-') {
      ++p;
      if (S_is_blank_class(*p)) continue;
    }
    if (!*p) break;
    if (!S_opt_letter_allowed(*p)) Quon_croak("Illegal switch in QUON5OPT: -%c", *p);
    char *word = p;
    while (*++p) {
      if (S_is_blank_class(*p)) {
        *p++ = '\0';
        break;
      }
    }
    if (*word == 't') {
      if (!QN_tainting) {
        QN_taint_warn = 1;
        QN_tainting = 1;
      }
    } else {
      Quon_moreswitches(word);
    }
  }
}

// ---- Trace entry points of a build without debugging output ----

extern "C" void Quon_deb(const char *, ...) {}
extern "C" void Quon_vdeb(const char *, va_list *) {}
extern "C" I32 Quon_debstackptrs(void) { return 0; }
extern "C" void Quon_deb_stack_all(void) {}

extern "C" I32 Quon_debstack(void) {
  const bool in_debstash = QN_curcop && CopSTASH(QN_curcop) == QN_debstash;
  if (!in_debstash || (QN_debug & 0x80000)) QuonIO_printf(Quon_QuonIO_stderr(), "    =>  ");
  return 0;
}
