// Data::Dumper: the native sub Dumpxs, which writes values as source text
// that rebuilds them when evaluated. Every setting comes from the
// configuration object that the script half makes; the seen table inside
// it is shared with the script half and kept between calls.
#include <cstring>

#include "quon.h"
#include "xsub.h"
#include "xsdepth.h"

// ---- Module state ----

// Deepest nesting written before the dump gives up: each level costs a
// few C frames, and a structure without a seen table may be cyclic.
static const int S_MAX_DEPTH = 10000;

// The settings of one Dumpxs call, read once from the object, and the
// state that the walk shares. A nested call (from a freezer or a sortkeys
// sub) has its own.
namespace {
struct DumpStyle {
  HV *seenhv;       // seen table, or null: nothing is recorded
  AV *postav;       // fix-up statements of the current top-level value
  SV *xpad;         // indentation unit
  SV *sep;          // line end
  SV *pair;         // between a hash key and its value
  SV *pad;          // start of every line
  SV *freezer;      // method run on each object first
  SV *toaster;      // method written after each blessed value
  SV *bless;        // word before a blessed value's parenthesis
  SV *sortkeys;     // null: hash order; code: that sub; else string order
  I32 indent;
  I32 purity;
  I32 deepcopy;
  I32 quotekeys;
  I32 useqq;       // strings double-quoted with escapes
  IV maxdepth;
  int depth;        // C recursion depth, bounded by S_MAX_DEPTH
};
}  // namespace

// ---- Static helpers ----

static inline bool S_is_idfirst(U8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static inline bool S_is_word(U8 c) { return S_is_idfirst(c) || (c >= '0' && c <= '9'); }

// The language reads no identifier longer than this many bytes.
static const STRLEN S_MAX_BAREWORD = 252;

// True unless the text is identifiers joined by "::", optionally led by
// "::". A NUL anywhere or a text too long for a bareword needs quotes, so
// that the output always evaluates back to the same key.
static bool S_needs_quote(const char *s, STRLEN len) {
  if (len == 0 || len > S_MAX_BAREWORD || memchr(s, '\0', len)) return true;
  const char *const end = s + len;
  if (s + 1 < end && s[0] == ':' && s[1] == ':') s += 2;
  for (;;) {
    if (s == end || !S_is_idfirst((U8)*s)) return true;
    while (s < end && S_is_word((U8)*s)) ++s;
    if (s == end) return false;
    if (s + 1 < end && s[0] == ':' && s[1] == ':') {
      s += 2;
      continue;
    }
    return true;
  }
}

// Number of bytes that need a backslash in single quotes.
static STRLEN S_num_q(const char *s, STRLEN len) {
  STRLEN n = 0;
  for (STRLEN i = 0; i < len; ++i)
    if (s[i] == '\'' || s[i] == '\\') ++n;
  return n;
}

// Copies len bytes to dst with a backslash before each ' and \; returns
// the number of backslashes added. dst holds len + S_num_q(src, len).
static STRLEN S_esc_q(char *dst, const char *src, STRLEN len) {
  STRLEN added = 0;
  for (STRLEN i = 0; i < len; ++i) {
    if (src[i] == '\'' || src[i] == '\\') {
      *dst++ = '\\';
      ++added;
    }
    *dst++ = src[i];
  }
  return added;
}

// Appends the bytes single-quoted, escaped in place after one growth.
static void S_cat_single_quoted(SV *out, const char *s, STRLEN len) {
  const STRLEN cur = SvCUR(out);
  SvGROW(out, cur + 2 * len + 3);
  char *d = SvPVX(out) + cur;
  *d++ = '\'';
  d += S_esc_q(d, s, len) + len;
  *d++ = '\'';
  *d = '\0';
  SvCUR_set(out, (STRLEN)(d - SvPVX(out)));
}

// Appends a UTF-8 text quoted: double quotes with \x{...} escapes when it
// holds a character above 127, else single quotes. Returns the bytes added.
static STRLEN S_esc_q_utf8(SV *out, const char *src, STRLEN len) {
  const U8 *s = (const U8 *)src;
  const U8 *const send = s + len;
  STRLEN grow = 0, backslashes = 0, single_quotes = 0, qq_escapables = 0, normal = 0;
  for (; s < send; s += QN_utf8skip[*s]) {
    const UV k = *s < 0x80 ? *s : Quon_utf8_to_uvchr(s, nullptr);
    if (k > 127)
      grow += 4 + (k <= 0xFF ? 2 : k <= 0xFFF ? 3 : k <= 0xFFFF ? 4 : 8);
    else if (k == '\\')
      ++backslashes;
    else if (k == '\'')
      ++single_quotes;
    else if (k == '"' || k == '$' || k == '@')
      ++qq_escapables;
    else
      ++normal;
    if (s + QN_utf8skip[*s] > send) break;  // a truncated final character
  }
  const STRLEN cur = SvCUR(out);
  char *r;
  if (grow) {
    SvGROW(out, cur + 3 + grow + 2 * backslashes + single_quotes + 2 * qq_escapables + normal);
    r = SvPVX(out) + cur;
    *r++ = '"';
    for (s = (const U8 *)src; s < send; s += QN_utf8skip[*s]) {
      const UV k = *s < 0x80 ? *s : Quon_utf8_to_uvchr(s, nullptr);
      if (k == '"' || k == '\\' || k == '$' || k == '@') {
        *r++ = '\\';
        *r++ = (char)k;
      } else if (k < 0x80) {
        *r++ = (char)k;
      } else {
        r += snprintf(r, 20, "\\x{%lx}", (unsigned long)k);
      }
      if (s + QN_utf8skip[*s] > send) break;
    }
    *r++ = '"';
  } else {
    SvGROW(out, cur + 3 + 2 * backslashes + 2 * single_quotes + qq_escapables + normal);
    r = SvPVX(out) + cur;
    *r++ = '\'';
    for (s = (const U8 *)src; s < send; ++s) {
      if (*s == '\'' || *s == '\\') *r++ = '\\';
      *r++ = (char)*s;
    }
    *r++ = '\'';
  }
  *r = '\0';
  SvCUR_set(out, (STRLEN)(r - SvPVX(out)));
  return SvCUR(out) - cur;
}

// Appends count copies of the bytes to sv (a new string when sv is null).
static SV *S_sv_x(SV *sv, const char *s, STRLEN len, IV count) {
  if (!sv) sv = Quon_newSVpvn("", 0);
  if (count <= 0 || len == 0) return sv;
  const STRLEN cur = SvCUR(sv);
  SvGROW(sv, cur + len * (STRLEN)count + 1);
  char *d = SvPVX(sv) + cur;
  if (len == 1) {
    memset(d, *s, (size_t)count);
    d += count;
  } else {
    for (IV i = 0; i < count; ++i, d += len) memcpy(d, s, len);
  }
  *d = '\0';
  SvCUR_set(sv, (STRLEN)(d - SvPVX(sv)));
  return sv;
}

static SV *S_blanks(SV *base, STRLEN n) {
  SV *const sv = Quon_newSVsv(base);
  return S_sv_x(sv, " ", 1, (IV)n);
}

static inline void S_cat(SV *out, const char *s, STRLEN len) { Quon_sv_catpvn_flags(out, s, len, 0); }
static inline void S_cats(SV *out, SV *piece) {
  if (!piece || !SvOK(piece)) return;
  STRLEN len;
  const char *const s = SvPV(piece, len);
  Quon_sv_catpvn_flags(out, s, len, 0);
}
#define S_catlit(out, lit) S_cat((out), STR_WITH_LEN(lit))

static bool S_under_bytes(void) { return QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES); }

static bool S_under_locale(void) {
  const U32 hints = QN_curcop == &QN_compiling ? QN_hints : (QN_curcop ? QN_curcop->cop_hints : 0);
  return hints & HINTBIT_LOCALE;
}

// Appends the bytes (or UTF-8 characters) double-quoted, every byte
// that is not printable ASCII written as an escape, so the text is plain
// ASCII and evaluates back to the same string. Bytes from DEL up keep
// three octal digits.
static void S_cat_qquoted(SV *out, const char *src, STRLEN len, bool utf8) {
  static const char named[] = "\n\r\t\f\b\a\033";
  static const char letters[] = "nrtfbae";
  S_catlit(out, "\"");
  const U8 *s = (const U8 *)src;
  const U8 *const send = s + len;
  char buf[24];
  while (s < send) {
    UV c = *s;
    STRLEN step = 1;
    if (utf8 && c >= 0x80 && s + QN_utf8skip[c] <= send) {
      STRLEN got = 0;
      c = Quon_utf8_to_uvchr(s, &got);
      step = got ? got : 1;
    }
    s += step;
    const char *const hit = c && c < 0x80 ? strchr(named, (int)c) : nullptr;
    if (c == '\\' || c == '"' || c == '$' || c == '@') {
      buf[0] = '\\';
      buf[1] = (char)c;
      S_cat(out, buf, 2);
    } else if (hit) {
      buf[0] = '\\';
      buf[1] = letters[hit - named];
      S_cat(out, buf, 2);
    } else if (c >= 0x20 && c < 0x7f) {
      buf[0] = (char)c;
      S_cat(out, buf, 1);
    } else if (utf8 && c > 0xff) {
      S_cat(out, buf, (STRLEN)snprintf(buf, sizeof buf, "\\x{%lx}", (unsigned long)c));
    } else {
      // A control character takes the short octal form unless a digit
      // follows, which would read as part of the escape.
      const bool shortform = c < 0x20 && !(s < send && *s >= '0' && *s <= '9');
      S_cat(out, buf, (STRLEN)snprintf(buf, sizeof buf, shortform ? "\\%o" : "\\%03o", (unsigned)c));
    }
  }
  S_catlit(out, "\"");
}

// Appends the text of a plain string value: double-quoted with escapes
// under useqq, UTF-8 quoted when it carries characters, else
// single-quoted bytes.
static void S_cat_string(SV *out, SV *val, const DumpStyle *st) {
  STRLEN len;
  const char *const s = SvPV(val, len);
  const bool chars = SvUTF8(val) && !S_under_bytes();
  if (st->useqq)
    S_cat_qquoted(out, s, len, chars);
  else if (chars)
    S_esc_q_utf8(out, s, len);
  else
    S_cat_single_quoted(out, s, len);
}

// Appends a "/"-delimited pattern body: a slash gets a backslash unless
// one escapes it already, so the text reads back as the same pattern.
static void S_cat_pattern(SV *out, const char *s, STRLEN len) {
  const STRLEN cur = SvCUR(out);
  SvGROW(out, cur + 2 * len + 6);
  char *d = SvPVX(out) + cur;
  memcpy(d, "qr/", 3);
  d += 3;
  bool escaped = false;
  for (STRLEN i = 0; i < len; ++i) {
    if (s[i] == '/' && !escaped) *d++ = '\\';
    escaped = s[i] == '\\' && !escaped;
    *d++ = s[i];
  }
  *d++ = '/';
  *d = '\0';
  SvCUR_set(out, (STRLEN)(d - SvPVX(out)));
}

// The seen table's key of a thing: its address bytes.
namespace {
struct SeenKey {
  char bytes[sizeof(void *)];
  explicit SeenKey(const void *p) { memcpy(bytes, &p, sizeof p); }
};
}  // namespace

static AV *S_seen_entry(const DumpStyle *st, const void *thing) {
  if (!st->seenhv) return nullptr;
  const SeenKey key(thing);
  SV **const svp = Quon_hv_fetch(st->seenhv, key.bytes, (I32)sizeof key.bytes, 0);
  if (svp && SvROK(*svp) && SvTYPE(SvRV(*svp)) == SVt_PVAV) return (AV *)SvRV(*svp);
  return nullptr;
}

static AV *S_seen_record(const DumpStyle *st, const void *thing, SV *name, SV *ref) {
  if (!st->seenhv) {
    SvREFCNT_dec(name);
    SvREFCNT_dec(ref);
    return nullptr;
  }
  AV *const entry = Quon_newAV();
  Quon_av_push(entry, name);
  Quon_av_push(entry, ref);
  const SeenKey key(thing);
  Quon_hv_store(st->seenhv, key.bytes, (I32)sizeof key.bytes, Quon_newRV_noinc((SV *)entry), 0);
  return entry;
}

// Ends the first writing of a thing: under deepcopy it is forgotten (so a
// second meeting writes it again), otherwise its entry is marked.
static void S_seen_done(const DumpStyle *st, const void *thing, AV *entry) {
  if (!st->seenhv) return;
  if (st->deepcopy) {
    const SeenKey key(thing);
    Quon_hv_delete(st->seenhv, key.bytes, (I32)sizeof key.bytes, G_DISCARD);
  } else if (entry) {
    SV **const mark = Quon_av_fetch(entry, 2, 1);
    if (mark) Quon_sv_setiv(*mark, 1);
  }
}

static bool S_dump(SV *val, const char *name, STRLEN namelen, SV *out, IV *levelp, SV *apad, DumpStyle *st);

// Dumps val under a name held in an SV.
static bool S_dump_named(SV *val, SV *name, SV *out, IV *levelp, SV *apad, DumpStyle *st) {
  STRLEN len;
  const char *const s = SvPV(name, len);
  return S_dump(val, s, len, out, levelp, apad, st);
}

// Calls the freezer method on an object's reference, reporting a death.
static void S_run_freezer(SV *val, DumpStyle *st) {
  dSP;
  ENTER;
  SAVETMPS;
  PUSHMARK(sp);
  XPUSHs(val);
  PUTBACK;
  Quon_call_method(SvPV_nolen(st->freezer), G_EVAL | G_VOID | G_DISCARD);
  SV *const err = GvSV(QN_errgv);
  if (err && SvTRUE(err)) Quon_warn("WARNING(Freezer method call failed): %-p", (void *)err);
  FREETMPS;
  LEAVE;
}

// The keys of a hash in the order that sortkeys asks for, as a new array;
// null means "walk the hash itself".
static AV *S_key_order(HV *hv, DumpStyle *st) {
  if (!st->sortkeys) return nullptr;
  if (SvROK(st->sortkeys) && SvTYPE(SvRV(st->sortkeys)) == SVt_PVCV) {
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(sp);
    XPUSHs(Quon_sv_2mortal(Quon_newRV((SV *)hv)));
    PUTBACK;
    const I32 count = Quon_call_sv(st->sortkeys, G_SCALAR | G_EVAL);
    SPAGAIN;
    AV *keys = nullptr;
    if (count) {
      SV *const r = POPs;
      if (SvROK(r) && SvTYPE(SvRV(r)) == SVt_PVAV) keys = (AV *)SvREFCNT_inc(SvRV(r));
    }
    PUTBACK;
    FREETMPS;
    LEAVE;
    if (!keys) {
      Quon_warn("Sortkeys subroutine did not return ARRAYREF\n");
      keys = Quon_newAV();
    }
    return keys;
  }
  AV *const keys = Quon_newAV();
  Quon_hv_iterinit(hv);
  while (HE *he = Quon_hv_iternext_flags(hv, 0)) Quon_av_push(keys, Quon_newSVsv(Quon_hv_iterkeysv(he)));
  const SSize_t n = AvFILLp(keys) + 1;
  if (n > 1) Quon_sortsv(AvARRAY(keys), (size_t)n, S_under_locale() ? Quon_sv_cmp_locale : Quon_sv_cmp);
  return keys;
}

// The text of a hash key: quoted when asked or needed. Sets *quoted_len
// to the width that alignment counts for it.
static SV *S_key_text(SV *keysv, const DumpStyle *st, STRLEN *align_len) {
  STRLEN klen;
  const char *const key = SvOK(keysv) ? SvPV(keysv, klen) : (klen = 0, "");
  SV *const text = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  *align_len = klen;
  if (st->quotekeys || S_needs_quote(key, klen)) {
    if (st->useqq) {
      S_cat_qquoted(text, key, klen, SvUTF8(keysv) && !S_under_bytes());
    } else if (SvUTF8(keysv) && !S_under_bytes()) {
      S_esc_q_utf8(text, key, klen);
    } else {
      S_cat_single_quoted(text, key, klen);
      *align_len = SvCUR(text);
    }
  } else {
    S_cat(text, key, klen);
  }
  return text;
}

// The prefix of the names of a container's elements, and the opening
// bracket; returns the closing one.
static char S_open_container(bool is_array, const char *name, STRLEN namelen, SV *out, SV *iname) {
  const char sigil = is_array ? '@' : '%';
  Quon_sv_setpvn(iname, name, namelen);
  char close;
  if (namelen && name[0] == sigil) {
    S_catlit(out, "(");
    SvPVX(iname)[0] = '$';
    close = ')';
  } else {
    S_cat(out, is_array ? "[" : "{", 1);
    close = is_array ? ']' : '}';
    bool arrow = false;
    if ((namelen > 0 && name[namelen - 1] != ']' && name[namelen - 1] != '}') ||
        (namelen > 4 && (name[1] == '{' || (name[0] == '\\' && name[2] == '{'))))
      arrow = true;
    const char *const p = SvPVX(iname);
    const STRLEN n = SvCUR(iname);
    if (!arrow && n >= 8 && p[0] == '*' && p[n - 1] == '}' &&
        (memcmp(p + n - 8, "{SCALAR}", 8) == 0 || memcmp(p + n - 7, "{ARRAY}", 7) == 0 ||
         memcmp(p + n - 6, "{HASH}", 6) == 0))
      arrow = true;
    if (arrow) S_catlit(iname, "->");
  }
  S_cat(iname, is_array ? "[" : "{", 1);
  return close;
}

static void S_dump_array(AV *av, const char *name, STRLEN namelen, SV *out, IV *levelp, SV *apad, SV *ipad,
                         DumpStyle *st) {
  SV *const iname = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  const char close = S_open_container(true, name, namelen, out, iname);
  SV *const totpad = Quon_sv_2mortal(Quon_newSVsv(st->sep));
  S_cats(totpad, st->pad);
  S_cats(totpad, apad);
  const SSize_t last = AvFILL(av);
  const STRLEN base = SvCUR(iname);
  for (SSize_t ix = 0; ix <= last; ++ix) {
    SV **const svp = Quon_av_fetch(av, ix, 0);
    SV *const elem = svp ? *svp : &QN_sv_undef;
    SvCUR_set(iname, base);
    Quon_sv_catpvf(iname, "%ld]", (long)ix);
    if (st->indent >= 3) {
      S_cats(out, totpad);
      S_cats(out, ipad);
      Quon_sv_catpvf(out, "#%ld", (long)ix);
    }
    S_cats(out, totpad);
    S_cats(out, ipad);
    S_dump_named(elem, iname, out, levelp, apad, st);
    if (ix < last) S_catlit(out, ",");
  }
  if (last >= 0) {
    S_cats(out, totpad);
    STRLEN xlen;
    const char *const x = SvOK(st->xpad) ? SvPV(st->xpad, xlen) : (xlen = 0, "");
    S_sv_x(out, x, xlen, *levelp - 1);
  }
  S_cat(out, &close, 1);
}

static void S_dump_hash_entry(SV *keysv, SV *value, bool first, SV *iname, STRLEN base, SV *totpad, SV *ipad,
                              SV *out, IV *levelp, SV *apad, DumpStyle *st) {
  if (!first) S_catlit(out, ",");
  STRLEN align_len;
  SV *const ktext = S_key_text(keysv, st, &align_len);
  S_cats(out, totpad);
  S_cats(out, ipad);
  S_cats(out, ktext);
  S_cats(out, st->pair);
  SvCUR_set(iname, base);
  S_cats(iname, ktext);
  S_catlit(iname, "}");
  SV *const vapad = st->indent >= 2 ? Quon_sv_2mortal(S_blanks(apad, align_len + 4)) : apad;
  S_dump_named(value, iname, out, levelp, vapad, st);
}

static void S_dump_hash(HV *hv, const char *name, STRLEN namelen, SV *out, IV *levelp, SV *apad, SV *ipad,
                        DumpStyle *st) {
  SV *const iname = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  const char close = S_open_container(false, name, namelen, out, iname);
  SV *const totpad = Quon_sv_2mortal(Quon_newSVsv(st->sep));
  S_cats(totpad, st->pad);
  S_cats(totpad, apad);
  const STRLEN base = SvCUR(iname);
  AV *const keys = S_key_order(hv, st);
  bool any = false;
  if (keys) {
    Quon_sv_2mortal((SV *)keys);
    const SSize_t last = AvFILL(keys);
    for (SSize_t i = 0; i <= last; ++i) {
      SV **const kp = Quon_av_fetch(keys, i, 0);
      SV *const keysv = kp ? *kp : &QN_sv_undef;
      SV *value = &QN_sv_undef;
      if (SvOK(keysv)) {
        STRLEN klen;
        const char *const k = SvPV(keysv, klen);
        SV **const vp = Quon_hv_fetch(hv, k, SvUTF8(keysv) ? -(I32)klen : (I32)klen, 0);
        if (vp) value = *vp;
      }
      S_dump_hash_entry(keysv, value, !any, iname, base, totpad, ipad, out, levelp, apad, st);
      any = true;
    }
  } else {
    Quon_hv_iterinit(hv);
    while (HE *he = Quon_hv_iternext_flags(hv, 0)) {
      SV *const keysv = Quon_hv_iterkeysv(he);
      SV *const value = Quon_hv_iterval(hv, he);
      S_dump_hash_entry(keysv, value, !any, iname, base, totpad, ipad, out, levelp, apad, st);
      any = true;
    }
  }
  if (any) {
    S_cats(out, totpad);
    STRLEN xlen;
    const char *const x = SvOK(st->xpad) ? SvPV(st->xpad, xlen) : (xlen = 0, "");
    S_sv_x(out, x, xlen, *levelp - 1);
  }
  S_cat(out, &close, 1);
}

// A value reached through a reference that was written before: its name,
// or a placeholder plus a fix-up statement when purity asks for one.
static void S_dump_seen_ref(SV *othername, svtype realtype, const char *name, STRLEN namelen, SV *out,
                            IV level, DumpStyle *st) {
  if (st->purity && level > 0) {
    S_cat(out, realtype == SVt_PVHV ? "{}" : realtype == SVt_PVAV ? "[]" : "do{my $o}",
          realtype == SVt_PVHV || realtype == SVt_PVAV ? 2 : 9);
    SV *const post = Quon_newSVpvn(name, namelen);
    S_catlit(post, " = ");
    S_cats(post, othername);
    Quon_av_push(st->postav, post);
    return;
  }
  STRLEN olen;
  const char *const other = SvPV(othername, olen);
  if (namelen && (name[0] == '@' || name[0] == '%')) {
    if (olen >= 2 && other[0] == '\\' && other[1] == name[0]) {
      S_cat(out, other + 1, olen - 1);
    } else {
      S_cat(out, name, 1);
      S_catlit(out, "{");
      S_cat(out, other, olen);
      S_catlit(out, "}");
    }
    return;
  }
  S_cat(out, other, olen);
}

// The name under which a newly met referent is recorded.
static SV *S_seen_name(svtype realtype, const char *name, STRLEN namelen) {
  if (name[0] == '@' || name[0] == '%') {
    SV *const sv = Quon_newSVpvn("\\", 1);
    S_cat(sv, name, namelen);
    return sv;
  }
  if (realtype == SVt_PVCV && name[0] == '*') {
    SV *const sv = Quon_newSVpvn("\\&", 2);
    S_cat(sv, name + 1, namelen - 1);
    return sv;
  }
  return Quon_newSVpvn(name, namelen);
}

static bool S_dump_ref(SV *val, const char *name, STRLEN namelen, SV *out, IV *levelp, SV *apad, DumpStyle *st) {
  SV *ival = SvRV(val);
  if (SvOBJECT(ival) && st->freezer && SvOK(st->freezer) && SvCUR(st->freezer) &&
      Quon_gv_fetchmethod_autoload(SvSTASH(ival), SvPV_nolen(st->freezer), 0))
    S_run_freezer(val, st);
  if (!SvROK(val)) return S_dump(val, name, namelen, out, levelp, apad, st);
  ival = SvRV(val);
  const svtype realtype = SvTYPE(ival);
  const char *const realpack = SvOBJECT(ival) ? HvNAME_get(SvSTASH(ival)) : nullptr;

  AV *entry = nullptr;
  if (namelen) {
    if (AV *const found = S_seen_entry(st, ival)) {
      SV **const op = Quon_av_fetch(found, 0, 0);
      if (op && SvOK(*op)) {
        S_dump_seen_ref(*op, realtype, name, namelen, out, *levelp, st);
        return true;
      }
      Quon_warn("ref name not found for 0x%lx", (unsigned long)(UV)ival);
      return false;
    }
    entry = S_seen_record(st, ival, S_seen_name(realtype, name, namelen), SvREFCNT_inc(val));
  }

  const bool is_regex = realtype == SVt_REGEXP && realpack;
  const bool no_bless = is_regex && strcmp(realpack, "Regexp") == 0;
  if (!st->purity && st->maxdepth > 0 && *levelp >= st->maxdepth) {
    STRLEN len;
    const char *const s = SvPV(val, len);
    S_catlit(out, "'");
    S_cat(out, s, len);
    S_catlit(out, "'");
    return true;
  }
  SV *capad = apad;
  if (realpack && !no_bless) {
    S_cats(out, st->bless);
    S_catlit(out, "( ");
    if (st->indent >= 2) capad = Quon_sv_2mortal(S_blanks(apad, (st->bless ? SvCUR(st->bless) : 0) + 2));
  }
  ++*levelp;
  STRLEN xlen;
  const char *const x = SvOK(st->xpad) ? SvPV(st->xpad, xlen) : (xlen = 0, "");
  SV *const ipad = Quon_sv_2mortal(S_sv_x(nullptr, x, xlen, *levelp));

  if (is_regex) {
    STRLEN len;
    const char *const s = SvPV(val, len);
    S_cat_pattern(out, s, len);
  } else if (realtype <= SVt_PVMG) {
    SV *const inner = Quon_sv_2mortal(Quon_newSVpvn("${", 2));
    S_cat(inner, name, namelen);
    S_catlit(inner, "}");
    if (realpack) {
      S_catlit(out, "do{\\(my $o = ");
      S_dump_named(ival, inner, out, levelp, capad, st);
      S_catlit(out, ")}");
    } else {
      S_catlit(out, "\\");
      S_dump_named(ival, inner, out, levelp, capad, st);
    }
  } else if (realtype == SVt_PVGV) {
    SV *const inner = Quon_sv_2mortal(Quon_newSVpvn("*{", 2));
    S_cat(inner, name, namelen);
    S_catlit(inner, "}");
    S_catlit(out, "\\");
    S_dump_named(ival, inner, out, levelp, capad, st);
  } else if (realtype == SVt_PVAV) {
    S_dump_array((AV *)ival, name, namelen, out, levelp, capad, ipad, st);
  } else if (realtype == SVt_PVHV) {
    S_dump_hash((HV *)ival, name, namelen, out, levelp, capad, ipad, st);
  } else if (realtype == SVt_PVCV) {
    S_catlit(out, "sub { \"DUMMY\" }");
    if (st->purity) Quon_warn("Encountered CODE ref, using dummy placeholder");
  } else {
    Quon_warn("cannot handle ref type %ld", (long)realtype);
  }

  if (realpack && !no_bless) {
    S_catlit(out, ", '");
    const STRLEN plen = strlen(realpack);
    const STRLEN cur = SvCUR(out);
    SvGROW(out, cur + plen + S_num_q(realpack, plen) + 1);
    const STRLEN added = S_esc_q(SvPVX(out) + cur, realpack, plen);
    SvCUR_set(out, cur + plen + added);
    *SvEND(out) = '\0';
    S_catlit(out, "' )");
    if (st->toaster && SvOK(st->toaster) && SvCUR(st->toaster)) {
      S_catlit(out, "->");
      S_cats(out, st->toaster);
      S_catlit(out, "()");
    }
  }
  --*levelp;
  if (namelen) S_seen_done(st, ival, entry);
  return true;
}

// A glob's own text, and with purity the fix-ups that refill its slots.
static void S_dump_glob(SV *val, SV *out, DumpStyle *st) {
  STRLEN len;
  const char *c = SvPV(val, len);
  if (len) {
    ++c;
    --len;
  }
  if (len >= 6 && memcmp(c, "main::", 6) == 0) {
    c += 4;
    len -= 4;
  }
  SV *const text = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  if (S_needs_quote(c, len)) {
    S_catlit(text, "*{");
    S_cat_single_quoted(text, c, len);
    S_catlit(text, "}");
  } else {
    S_catlit(text, "*");
    S_cat(text, c, len);
  }
  S_cats(out, text);
  if (!st->purity || SvTYPE(val) != SVt_PVGV || !GvGP((GV *)val)) return;
  GV *const gv = (GV *)val;
  struct Slot {
    SV *value;
    const char *suffix;
  } slots[3] = {{GvSV(gv) && SvOK(GvSV(gv)) ? GvSV(gv) : nullptr, "{SCALAR}"},
                {(SV *)GvAV(gv), "{ARRAY}"},
                {(SV *)GvHV(gv), "{HASH}"}};
  for (const Slot &slot : slots) {
    if (!slot.value) continue;
    SV *const post = Quon_newSVsv(text);
    S_catlit(post, " = ");
    SV *const pname = Quon_sv_2mortal(Quon_newSVsv(text));
    Quon_sv_catpv(pname, slot.suffix);
    SV *const papad = st->indent >= 2 ? Quon_sv_2mortal(S_blanks(&QN_sv_no, SvCUR(post))) : &QN_sv_no;
    IV plevel = 0;
    S_dump_named(Quon_sv_2mortal(Quon_newRV(slot.value)), pname, post, &plevel, papad, st);
    Quon_av_push(st->postav, post);
  }
}

static bool S_dump_scalar(SV *val, svtype realtype, const char *name, STRLEN namelen, SV *out, IV *levelp,
                          DumpStyle *st) {
  (void)levelp;
  AV *entry = nullptr;
  if (namelen) {
    entry = S_seen_entry(st, val);
    if (entry) {
      SV **const np = Quon_av_fetch(entry, 0, 0);
      SV **const mp = Quon_av_fetch(entry, 2, 0);
      if (np && SvOK(*np) && mp && SvTRUE(*mp) && SvIV(*mp) > 0) {
        S_catlit(out, "${");
        S_cats(out, *np);
        S_catlit(out, "}");
        return true;
      }
    } else if (val != &QN_sv_undef) {
      SV *const nm = Quon_newSVpvn("\\", 1);
      S_cat(nm, name, namelen);
      entry = S_seen_record(st, val, nm, Quon_newRV(val));
    }
  }
  if (SvIOK(val)) {
    char buf[128];
    const int n = SvIsUV(val) ? snprintf(buf, sizeof buf, "%lu", (unsigned long)SvUVX(val))
                              : snprintf(buf, sizeof buf, "%ld", (long)SvIVX(val));
    if (SvPOK(val) && (SvCUR(val) != (STRLEN)n || memcmp(SvPVX(val), buf, (size_t)n) != 0)) {
      S_cat_string(out, val, st);
    } else if (n > 10) {
      // Long integers are quoted so that a reader with narrower integers
      // keeps every digit; under useqq the quotes are double, as for any
      // other quoted value.
      const char *const q = st->useqq ? "\"" : "'";
      S_cat(out, q, 1);
      S_cat(out, buf, (STRLEN)n);
      S_cat(out, q, 1);
    } else {
      S_cat(out, buf, (STRLEN)n);
    }
  } else if (realtype == SVt_PVGV) {
    S_dump_glob(val, out, st);
  } else if (val == &QN_sv_undef || !SvOK(val)) {
    S_catlit(out, "undef");
  } else {
    S_cat_string(out, val, st);
  }
  if (namelen) S_seen_done(st, val, entry);
  return true;
}

// Writes one value under its name; false when it wrote nothing.
static bool S_dump(SV *val, const char *name, STRLEN namelen, SV *out, IV *levelp, SV *apad, DumpStyle *st) {
  if (!val) return false;
  if (SvLEN(out) - SvCUR(out) < 42 && SvCUR(out) + SvCUR(out) / 2 > SvLEN(out))
    Quon_sv_grow(out, SvCUR(out) + SvCUR(out) / 2);
  if (++st->depth > S_MAX_DEPTH || xsdepth_exhausted()) {
    st->depth = 0;
    Quon_croak("Data::Dumper: structure nested too deeply");
  }
  const svtype realtype = SvTYPE(val);
  SvGETMAGIC(val);
  const bool written = SvROK(val) ? S_dump_ref(val, name, namelen, out, levelp, apad, st)
                                  : S_dump_scalar(val, realtype, name, namelen, out, levelp, st);
  --st->depth;
  return written;
}

// ---- Reading the configuration ----

static SV *S_setting(HV *hv, const char *key) {
  SV **const svp = Quon_hv_fetch(hv, key, (I32)strlen(key), 0);
  return svp ? *svp : nullptr;
}

static SV *S_string_setting(HV *hv, const char *key) {
  SV *const sv = S_setting(hv, key);
  return sv ? sv : &QN_sv_undef;
}

static I32 S_int_setting(HV *hv, const char *key, I32 dflt) {
  SV *const sv = S_setting(hv, key);
  return sv ? (I32)SvIV(sv) : dflt;
}

static AV *S_array_setting(HV *hv, const char *key) {
  SV *const sv = S_setting(hv, key);
  return sv && SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVAV ? (AV *)SvRV(sv) : nullptr;
}

static void S_read_style(HV *hv, DumpStyle *st) {
  SV *const seen = S_setting(hv, "seen");
  st->seenhv = seen && SvROK(seen) && SvTYPE(SvRV(seen)) == SVt_PVHV ? (HV *)SvRV(seen) : nullptr;
  st->indent = S_int_setting(hv, "indent", 2);
  st->purity = S_int_setting(hv, "purity", 0);
  st->deepcopy = SvTRUE(S_setting(hv, "deepcopy"));
  SV *const qk = S_setting(hv, "quotekeys");
  st->quotekeys = qk ? SvTRUE(qk) : 1;
  st->useqq = SvTRUE(S_setting(hv, "useqq"));
  st->pad = S_string_setting(hv, "pad");
  st->xpad = S_string_setting(hv, "xpad");
  st->sep = S_string_setting(hv, "sep");
  st->pair = S_string_setting(hv, "pair");
  st->freezer = S_string_setting(hv, "freezer");
  st->toaster = S_string_setting(hv, "toaster");
  st->bless = S_string_setting(hv, "bless");
  SV *const md = S_setting(hv, "maxdepth");
  st->maxdepth = md ? SvIV(md) : 0;
  SV *const sk = S_setting(hv, "sortkeys");
  st->sortkeys = sk && SvTRUE(sk) ? sk : nullptr;
  st->depth = 0;
}

// The name of value i: the given one, with its sigil chosen by the value,
// or "$" varname (i + 1).
static SV *S_value_name(AV *names, SSize_t i, SV *val, SV *varname) {
  SV *const name = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  SV **const np = names ? Quon_av_fetch(names, i, 1) : nullptr;
  if (np && SvOK(*np)) {
    STRLEN len;
    const char *const s = SvPV(*np, len);
    if (len && s[0] == '*') {
      char sigil = '$';
      if (SvROK(val)) {
        const svtype t = SvTYPE(SvRV(val));
        sigil = t == SVt_PVAV ? '@' : t == SVt_PVHV ? '%' : t == SVt_PVCV ? '*' : '$';
      }
      S_cat(name, &sigil, 1);
      S_cat(name, s + 1, len - 1);
    } else if (len && s[0] == '$') {
      S_cat(name, s, len);
    } else {
      S_catlit(name, "$");
      S_cat(name, s, len);
    }
    return name;
  }
  S_catlit(name, "$");
  S_cats(name, varname);
  Quon_sv_catpvf(name, "%ld", (long)(i + 1));
  return name;
}

// Appends the text of value i (with its name and fix-ups) to result.
static void S_dump_top(SV *val, SV *name, HV *hv, DumpStyle *st, SV *result) {
  SV *const apad0 = S_string_setting(hv, "apad");
  SV *const apad = st->indent >= 2 ? Quon_sv_2mortal(S_blanks(apad0, SvCUR(name) + 3))
                                   : Quon_sv_2mortal(Quon_newSVsv(apad0));
  SV *const valstr = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  IV level = 0;
  S_dump_named(val, name, valstr, &level, apad, st);
  const bool has_post = AvFILLp(st->postav) >= 0;
  const bool terse = SvTRUE(S_setting(hv, "terse"));
  S_cats(result, st->pad);
  if (has_post || !terse) {
    S_cats(result, name);
    S_catlit(result, " = ");
    S_cats(result, valstr);
    S_catlit(result, ";");
  } else {
    S_cats(result, valstr);
  }
  S_cats(result, st->sep);
  if (!has_post) return;
  S_cats(result, st->pad);
  const SSize_t last = AvFILLp(st->postav);
  for (SSize_t i = 0; i <= last; ++i) {
    S_cats(result, AvARRAY(st->postav)[i]);
    S_catlit(result, ";");
    S_cats(result, st->sep);
    if (i < last) S_cats(result, st->pad);
  }
}

// The configuration object: the first argument, or what the class's
// constructor makes of the values and names.
static HV *S_config(I32 ax, I32 items) {
  SV *href = ST(0);
  if (!SvROK(href)) {
    if (items < 2) Quon_croak("Usage: Data::Dumper::Dumpxs(PACKAGE, VAL_ARY_REF, [NAME_ARY_REF])");
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(sp);
    EXTEND(sp, 3);
    PUSHs(href);
    PUSHs(Quon_sv_2mortal(Quon_newSVsv(ST(1))));
    if (items >= 3) PUSHs(Quon_sv_2mortal(Quon_newSVsv(ST(2))));
    PUTBACK;
    const I32 count = Quon_call_method("new", G_SCALAR);
    SPAGAIN;
    href = count ? Quon_newSVsv(POPs) : Quon_newSV(0);
    PUTBACK;
    FREETMPS;
    LEAVE;
    Quon_sv_2mortal(href);
  }
  if (!SvROK(href) || SvTYPE(SvRV(href)) != SVt_PVHV) Quon_croak("Call to new() method failed to return HASH ref");
  return (HV *)SvRV(href);
}

// ---- Native subs ----

extern "C" void XS_Data__Dumper_Dumpxs(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "href, ...");
  const U8 gimme = op_context();
  xsdepth_note_top();
  HV *const hv = S_config(ax, items);
  DumpStyle st;
  S_read_style(hv, &st);
  st.postav = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  AV *const todump = S_array_setting(hv, "todump");
  AV *const names = S_array_setting(hv, "names");
  SV *const varname = S_string_setting(hv, "varname");
  const bool list = gimme == G_ARRAY;
  AV *const results = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  SV *result = Quon_newSVpvn("", 0);
  const SSize_t last = todump ? AvFILL(todump) : -1;
  for (SSize_t i = 0; i <= last; ++i) {
    Quon_av_clear(st.postav);
    SV **const vp = Quon_av_fetch(todump, i, 0);
    SV *const val = vp ? *vp : &QN_sv_undef;
    SV *const name = S_value_name(names, i, val, varname);
    S_dump_top(val, name, hv, &st, result);
    if (list) {
      Quon_av_push(results, result);
      result = Quon_newSVpvn("", 0);
    }
  }
  if (!list) {
    ST(0) = Quon_sv_2mortal(result);
    XSRETURN(1);
  }
  SvREFCNT_dec(result);
  const SSize_t n = AvFILLp(results) + 1;
  sp = mark;
  EXTEND(sp, n);
  for (SSize_t i = 0; i < n; ++i) *++sp = Quon_sv_2mortal(SvREFCNT_inc(AvARRAY(results)[i]));
  QN_stack_sp = sp;
}

// ---- Boot ----

extern "C" void boot_Data__Dumper(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("2.125");
  Quon_newXS_flags("Data::Dumper::Dumpxs", XS_Data__Dumper_Dumpxs, "Dumper", "$;$$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
