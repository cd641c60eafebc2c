// Locale set-up from the environment, the numeric locale and its radix,
// collation keys and the locale case-folding table.
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <climits>

#include "life/internal.h"

// ---- Names ----

// A name of the form "category=value.charset\n" (as some systems report
// composite locales) becomes the text after the first "=". Takes an owned
// copy; a name it cannot fix is freed before the error.
static char *S_stdize_locale(char *name) {
  char *eq = strchr(name, '=');
  // A name without "=" is already in plain form and goes back unchanged, still owned by the
  // caller.
  if (!eq) return name;
  char *dot = strchr(eq + 1, '.');
  char *nl = dot ? strchr(dot, '\n') : nullptr;
  // The newline has to be the last character, so text with anything after it is refused rather
  // than cut.
  if (!nl || nl[1] != '\0') {
    // The message needs the text after the buffer is gone, and the croak does not return, so a
    // mortal copy carries it.
    SV *shown = Quon_sv_2mortal(Quon_newSVpv(name, 0));
    Safefree(name);
    Quon_croak("Can't fix broken locale name \"%s\"", SvPVX(shown));
  }
  memmove(name, eq + 1, (size_t)(nl - eq));
  name[nl - eq] = '\0';
  return name;
}

static bool S_is_standard(const char *name) { return strEQ(name, "C") || strEQ(name, "POSIX"); }

// ---- The numeric locale ----

extern "C" void Quon_set_numeric_radix(void) {
  const struct lconv *lc = localeconv();
  if (!lc || !lc->decimal_point) {
    // A null radix value stands for the plain ".", so this case and the "." case below both drop
    // the old value. A locale with "," keeps an SV holding ",".
    if (QN_numeric_radix_sv) SvREFCNT_dec(QN_numeric_radix_sv);
    QN_numeric_radix_sv = nullptr;
    return;
  }
  if (strEQ(lc->decimal_point, ".")) {
    if (QN_numeric_radix_sv) SvREFCNT_dec(QN_numeric_radix_sv);
    QN_numeric_radix_sv = nullptr;
  } else if (QN_numeric_radix_sv) {
    Quon_sv_setpv(QN_numeric_radix_sv, lc->decimal_point);
  } else {
    QN_numeric_radix_sv = Quon_newSVpv(lc->decimal_point, 0);
  }
}

extern "C" void Quon_new_numeric(const char *newnum) {
  if (!newnum) {
    Safefree(QN_numeric_name);
    QN_numeric_name = nullptr;
    // With both flags set, the two switching functions below return at once and leave LC_NUMERIC
    // alone.
    QN_numeric_standard = QN_numeric_local = 1;
    return;
  }
  if (QN_numeric_name && strEQ(QN_numeric_name, newnum)) return;
  // The new name is made before the old one is freed: the clean-up can croak, and then the
  // recorded name must still be valid.
  char *name = S_stdize_locale(Quon_savepv(newnum));
  Safefree(QN_numeric_name);
  QN_numeric_name = name;
  // For "C" or "POSIX" both flags end up 1, since the local and the standard locale are then the
  // same and switching would be wasted. This function only records the name, so the caller must
  // already have set LC_NUMERIC.
  QN_numeric_standard = S_is_standard(QN_numeric_name);
  QN_numeric_local = 1;
  Quon_set_numeric_radix();
}

extern "C" void Quon_set_numeric_standard(void) {
  // The flags spare a setlocale call when the wanted locale is already in force.
  if (QN_numeric_standard) return;
  setlocale(LC_NUMERIC, "C");
  QN_numeric_standard = 1;
  QN_numeric_local = 0;
  // The radix is read from localeconv, which reflects the current locale, so this has to follow
  // the setlocale call.
  Quon_set_numeric_radix();
}

extern "C" void Quon_set_numeric_local(void) {
  if (QN_numeric_local) return;
  // With no recorded name, "" makes the C library take the locale from the environment.
  setlocale(LC_NUMERIC, QN_numeric_name ? QN_numeric_name : "");
  QN_numeric_local = 1;
  QN_numeric_standard = 0;
  Quon_set_numeric_radix();
}

// ---- Character types and collation ----

extern "C" void Quon_new_ctype(const char *) {
  // The name is ignored: the table is built from whatever LC_CTYPE is in force, so setlocale must
  // come first. Each entry holds the other case of its byte, so "A" maps to "a" and "a" to "A"; a
  // byte without case maps to itself.
  for (int i = 0; i < 256; ++i) {
    if (isupper(i))
      QN_fold_locale[i] = (U8)tolower(i);
    else if (islower(i))
      QN_fold_locale[i] = (U8)toupper(i);
    else
      QN_fold_locale[i] = (U8)i;
  }
}

extern "C" void Quon_new_collate(const char *newcoll) {
  if (!newcoll) {
    if (QN_collation_name) {
      // The generation moves only when a named collation is really dropped, so repeated resets do
      // not outdate existing keys.
      ++QN_collation_ix;
      Safefree(QN_collation_name);
      QN_collation_name = nullptr;
    }
    QN_collation_standard = 1;
    QN_collxfrm_base = 0;
    QN_collxfrm_mult = 2;
    return;
  }
  if (QN_collation_name && strEQ(QN_collation_name, newcoll)) return;
  char *name = S_stdize_locale(Quon_savepv(newcoll));
  // Keys start with this number, so a key made under the previous collation can be told from a
  // current one.
  ++QN_collation_ix;
  Safefree(QN_collation_name);
  QN_collation_name = name;
  QN_collation_standard = S_is_standard(QN_collation_name);
  char xbuf[100];
  // Two probes fit a line to the key lengths. If "a" gives 5 and "ab" gives 8, the multiplier is 3
  // and the base 2, so a text of n bytes is expected to need 2 + 3n. Only the returned lengths
  // matter, not the contents of the buffer.
  const size_t fa = strxfrm(xbuf, "a", sizeof xbuf);
  const size_t fb = strxfrm(xbuf, "ab", sizeof xbuf);
  const SSize_t mult = (SSize_t)fb - (SSize_t)fa;
  if (mult < 1) Quon_croak("strxfrm() gets absurd");
  QN_collxfrm_mult = (Size_t)mult;
  QN_collxfrm_base = fa > (size_t)mult ? fa - (size_t)mult : 0;
}

// Key layout: the 4-byte collation generation, the transformed text, a NUL.
extern "C" char *Quon_mem_collxfrm(const char *s, STRLEN len, STRLEN *xlen) {
  const size_t prefix = sizeof(U32);
  // Rearranged as a division so that the size computed next cannot wrap; the inner test avoids
  // dividing by zero.
  if (len > (SIZE_MAX - prefix - QN_collxfrm_base - 1) / (QN_collxfrm_mult ? QN_collxfrm_mult : 1))
    Quon_croak("%s", QN_memory_wrap);
  size_t xAlloc = prefix + QN_collxfrm_base + QN_collxfrm_mult * len + 1;
  char *xbuf;
  Newx(xbuf, xAlloc, char);
  const U32 ix = QN_collation_ix;
  memcpy(xbuf, &ix, prefix);
  size_t xout = prefix;
  for (const char *p = s, *e = s + len; p < e;) {
    // strxfrm stops at a NUL, so text with embedded NULs is transformed piece by piece, each
    // result starting over the terminator of the one before.
    const size_t piece = strnlen(p, (size_t)(e - p));
    // strxfrm needs a NUL-terminated piece; the last may lack one.
    char *copy = Quon_savepvn(p, piece);
    size_t got;
    for (;;) {
      got = strxfrm(xbuf + xout, copy, xAlloc - xout);
      if (got >= (size_t)INT_MAX) {
        Safefree(copy);
        Safefree(xbuf);
        *xlen = 0;
        return nullptr;
      }
      // strxfrm returns the length without the NUL, so a result equal to the room did not fit. The
      // estimate is only a guess; the new size leaves room for more than got bytes, and the piece
      // is transformed again.
      if (got < xAlloc - xout) break;
      xAlloc = 2 * xAlloc + 1 + got;
      Renew(xbuf, xAlloc, char);
    }
    Safefree(copy);
    xout += got;
    p += piece + 1;
  }
  // Needed for empty input, where the loop writes nothing. The reported length leaves out the
  // generation prefix and this NUL.
  xbuf[xout] = '\0';
  *xlen = xout - prefix;
  return xbuf;
}

// ---- Start-up ----

static bool S_names_utf8(const char *name) {
  // Only the start is compared, in either case, so "utf8" and "UTF-8@euro" both match.
  return name && (strncasecmp(name, "UTF-8", 5) == 0 || strncasecmp(name, "UTF8", 4) == 0);
}

// The charset part of a locale name such as "en_GB.UTF-8".
static bool S_locale_name_utf8(const char *name) {
  if (!name) return false;
  const char *dot = strchr(name, '.');
  return S_names_utf8(dot ? dot + 1 : name);
}

static void S_detect_utf8(const char *lc_all, const char *ctype, const char *lang) {
  const char *codeset = nl_langinfo(CODESET);
  // A codeset reported by the system settles the question, even when it is not UTF-8; the names
  // are a fallback.
  if (codeset && *codeset) {
    if (S_names_utf8(codeset)) QN_utf8locale = 1;
    return;
  }
  const char *name = lc_all ? lc_all : ctype ? ctype : lang;
  if (S_locale_name_utf8(name)) QN_utf8locale = 1;
}

static void S_print_quoted(QuonIO *err, const char *label, const char *value, const char *end) {
  if (value)
    QuonIO_printf(err, "\t%s = %c%s%c%s", label, '"', value, '"', end);
  else
    QuonIO_printf(err, "\t%s = %c%s%c%s", label, '(', "unset", ')', end);
}

static QuonIO *S_error_handle(void) {
  if (QN_stderrgv && SvTYPE(QN_stderrgv) == SVt_PVGV && GvGP(QN_stderrgv) && GvIOp(QN_stderrgv) &&
      IoOFP(GvIOp(QN_stderrgv)))
    return IoOFP(GvIOp(QN_stderrgv));
  return Quon_QuonIO_stderr();
}

static void S_warn_locale_failed(const char *lc_all, const char *lang) {
  QuonIO *err = S_error_handle();
  QuonIO_puts(err, "quon: warning: Setting locale failed.\n");
  QuonIO_puts(err, "quon: warning: Please check that your locale settings:\n");
  S_print_quoted(err, "LC_ALL", lc_all, ",\n");
  for (char **e = environ; e && *e; ++e) {
    // LC_ALL has its own line above, shown even when unset, so the loop skips it.
    if (strncmp(*e, "LC_", 3) != 0 || strncmp(*e, "LC_ALL=", 7) == 0) continue;
    const char *eq = strchr(*e, '=');
    if (!eq) continue;
    QuonIO_printf(err, "\t%.*s = \"%s\",\n", (int)(eq - *e), *e, eq + 1);
  }
  S_print_quoted(err, "LANG", lang, "\n");
  QuonIO_puts(err, "    are supported and installed on your system.\n");
}

static bool S_should_warn(int printwarn) {
  // Above 1 the warning is unconditional. At 1, QUON_BADLANG can silence it: "0" does, and so does
  // "no", which atoi reads as 0.
  if (printwarn > 1) return true;
  if (printwarn != 1) return false;
  const char *bad = getenv("QUON_BADLANG");
  return !bad || atoi(bad) != 0;
}

static char *S_setlocale_copy(int category, const char *name) {
  // A later setlocale call may overwrite the returned string, so each name is copied at once.
  const char *got = setlocale(category, name);
  return got ? Quon_savepv(got) : nullptr;
}

extern "C" int Quon_init_i18nl10n(int printwarn) {
  const char *lc_all = getenv("LC_ALL");
  const char *lang = getenv("LANG");
  char *ctype = nullptr, *collate = nullptr, *numeric = nullptr;
  bool ok = setlocale(LC_ALL, "") != nullptr;
  if (ok) {
    ctype = S_setlocale_copy(LC_CTYPE, "");
    collate = S_setlocale_copy(LC_COLLATE, "");
    numeric = S_setlocale_copy(LC_NUMERIC, "");
    ok = ctype && collate && numeric;
  }
  int result = 1;
  if (ok) {
    Quon_new_ctype(ctype);
    Quon_new_collate(collate);
    Quon_new_numeric(numeric);
  } else {
    const bool warn = S_should_warn(printwarn);
    if (warn) S_warn_locale_failed(lc_all, lang);
    const bool fell_back = setlocale(LC_ALL, "C") != nullptr;
    result = fell_back ? 0 : -1;
    if (warn) {
      QuonIO_puts(S_error_handle(), fell_back ? "quon: warning: Falling back to the standard locale (\"C\").\n"
                                              : "quon: warning: Failed to fall back to the standard locale (\"C\").\n");
    }
    Safefree(ctype);
    Safefree(collate);
    Safefree(numeric);
    // A null name only queries the locale, so these report what is in force after the fallback
    // without changing it.
    ctype = S_setlocale_copy(LC_CTYPE, nullptr);
    collate = S_setlocale_copy(LC_COLLATE, nullptr);
    numeric = S_setlocale_copy(LC_NUMERIC, nullptr);
  }
  S_detect_utf8(lc_all, ctype, lang);
  if (const char *uni = getenv("QUON_UNICODE")) {
    QN_unicode = Quon_parse_unicode_opts(&uni);
    if (QN_unicode & 0x100) QN_utf8cache = -1;
  } else {
    QN_unicode = 0;
  }
  // The recording functions keep copies of their own, so these can go on both paths.
  Safefree(ctype);
  Safefree(collate);
  Safefree(numeric);
  return result;
}
