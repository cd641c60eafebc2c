// Character classes and case mappings beyond Latin-1, through swashes: the
// utf8 module's SWASHNEW returns a table's ranges as text, and blocks of
// 64 or 128 entries are built from that text on demand and kept in the
// swash's hash. Also the display of UTF-8 text in diagnostics and the
// caseless compare of the pattern engine.
#include <string>

#include "quon.h"
#include "value/numeric.h"
#include "regex/regexp.h"
#include "value/internal.h"
#include "value/utf8.h"

// ---- Getting a swash ----

// Calls utf8->SWASHNEW, loading the module first when the method is not
// there yet. $@ keeps an earlier error unless the load or the call fails.
static SV *S_call_swashnew(HV *stash, const char *pkg, const char *name, SV *listsv, I32 minbits, I32 none) {
  if (!Quon_gv_fetchmeth(stash, "SWASHNEW", 8, -1)) {
    ENTER;
    SV *saved = Quon_newSVsv(GvSV(QN_errgv));
    SAVEBOOL(QN_tainted);
    QN_tainted = false;
    Quon_load_module(QUON_LOADMOD_NOIMPORT, Quon_newSVpvn(pkg, strlen(pkg)), nullptr);
    if (!Quon_sv_2bool(GvSV(QN_errgv))) Quon_sv_setsv_flags(GvSV(QN_errgv), saved, 0x602);
    SvREFCNT_dec(saved);
    LEAVE;
  }
  dSP;
  PUSHMARK(sp);
  EXTEND(sp, 5);
  PUSHs(Quon_sv_2mortal(Quon_newSVpvn(pkg, strlen(pkg))));
  PUSHs(Quon_sv_2mortal(Quon_newSVpvn(name, strlen(name))));
  PUSHs(listsv);
  PUSHs(Quon_sv_2mortal(Quon_newSViv(minbits)));
  PUSHs(Quon_sv_2mortal(Quon_newSViv(none)));
  PUTBACK;
  SV *saved = Quon_newSVsv(GvSV(QN_errgv));
  SV *result = &QN_sv_undef;
  if (Quon_call_method("SWASHNEW", G_SCALAR)) {
    SPAGAIN;
    result = Quon_newSVsv(POPs);
    PUTBACK;
  }
  if (!Quon_sv_2bool(GvSV(QN_errgv))) Quon_sv_setsv_flags(GvSV(QN_errgv), saved, 0x602);
  SvREFCNT_dec(saved);
  return result;
}

extern "C" SV *Quon_swash_init(const char *pkg, const char *name, SV *listsv, I32 minbits, I32 none) {
  // The tables come from script code: without a running interpreter (an
  // engine used on its own) there is nothing to load them with.
  if (!QN_defstash || !QN_errgv || !QN_curstackinfo)
    Quon_croak("Can't load the Unicode property definition \"%s\" without a running interpreter", name);
  HV *stash = Quon_gv_stashpvn(pkg, (U32)strlen(pkg), 0);
  PUSHSTACKi(QUONSI_MAGIC);
  ENTER;
  SAVEHINTS();
  Quon_save_re_context();
  SV *result = S_call_swashnew(stash, pkg, name, listsv, minbits, none);
  LEAVE;
  POPSTACK;
  if (QN_curcop == &QN_compiling) QN_compiling.cop_hints = QN_hints;
  if (SvROK(result) && SvTYPE(SvRV(result)) == SVt_PVHV) return result;
  Quon_sv_2mortal(result);
  if (SvPOK(result)) Quon_croak("Can't find Unicode property definition \"%-p\"", (void *)result);
  Quon_croak("SWASHNEW didn't return an HV ref");
}

// ---- Building blocks ----

// The value slot of a key; the slot action returns the slot itself.
static SV **S_hv_slot(HV *hv, const char *key, I32 len) {
  return (SV **)Quon_hv_common_key_len(hv, key, len, HVACT_SLOT, nullptr, 0);
}

static SV **S_hv_slot(HV *hv, const char *key) { return S_hv_slot(hv, key, (I32)strlen(key)); }

static UV S_slot_uv(SV **slot) {
  if (!slot || !*slot) return 0;
  return SvIOK(*slot) ? (UV)SvIVX(*slot) : Quon_sv_2uv_flags(*slot, SV_GET_MAGIC);
}

static void S_store_entry(U8 *block, UV index, UV bits, UV value) {
  switch (bits) {
    case 1:
      if (value) block[index >> 3] |= (U8)(1 << (index & 7));
      else block[index >> 3] &= (U8)~(1 << (index & 7));
      return;
    case 8:
      block[index] = (U8)value;
      return;
    case 16:
      block[2 * index] = (U8)(value >> 8);
      block[2 * index + 1] = (U8)value;
      return;
    default:
      block[4 * index] = (U8)(value >> 24);
      block[4 * index + 1] = (U8)(value >> 16);
      block[4 * index + 2] = (U8)(value >> 8);
      block[4 * index + 3] = (U8)value;
      return;
  }
}

static UV S_read_entry(const U8 *block, UV index, UV bits) {
  switch (bits) {
    case 1: return (block[index >> 3] >> (index & 7)) & 1;
    case 8: return block[index];
    case 16: return ((UV)block[2 * index] << 8) | block[2 * index + 1];
    default:
      return ((UV)block[4 * index] << 24) | ((UV)block[4 * index + 1] << 16) | ((UV)block[4 * index + 2] << 8) |
             block[4 * index + 3];
  }
}

// Reads one hexadecimal number of a LIST line; false when there is none.
static bool S_hex_at(const char *&s, const char *end, UV *out) {
  STRLEN len = (STRLEN)(end - s);
  I32 flags = 6;
  *out = Quon_grok_hex(s, &len, &flags, nullptr);
  s += len;
  return len > 0;
}

static bool S_is_sep(const char *s, const char *end) { return s < end && (*s == ' ' || *s == '\t'); }

// Fills the block from the LIST text; stops at the first code point at or
// beyond end (the list is in ascending order).
static void S_fill_from_list(U8 *block, const char *s, const char *e, UV start, UV end, UV bits, UV none,
                             const char *type, bool to_table) {
  while (s < e) {
    UV min, max, value = 0;
    const char *line = s;
    if (!S_hex_at(s, e, &min)) {
      const char *nl = (const char *)memchr(s, '\n', (size_t)(e - s));
      if (!nl) return;
      s = nl + 1;
      continue;
    }
    max = min;
    if (S_is_sep(s, e)) {
      s++;
      if (!S_hex_at(s, e, &max)) max = min;
    }
    if (bits > 1) {
      if (S_is_sep(s, e)) {
        s++;
        if (!S_hex_at(s, e, &value)) value = 0;
      } else if (to_table) {
        const char *nl = (const char *)memchr(s, '\n', (size_t)(e - s));
        Quon_croak("%s: illegal mapping '%.*s'", type, (int)((nl ? nl : e) - line), line);
      }
    }
    const char *nl = (const char *)memchr(s, '\n', (size_t)(e - s));
    s = nl ? nl + 1 : e;
    if (max < start) continue;
    if (bits == 1) {
      for (UV k = min > start ? min : start; k <= max; k++) {
        if (k >= end) return;
        S_store_entry(block, k - start, 1, 1);
      }
      continue;
    }
    if (min < start) {
      if (!(none && value >= none)) value += start - min;
      min = start;
    }
    for (UV k = min; k <= max; k++) {
      if (k >= end) return;
      S_store_entry(block, k - start, bits, value);
      if (!(none && value >= none)) value++;
    }
  }
}

static SV *S_swash_get(SV *swash, UV start, UV span);

// Combines the tables named by the EXTRAS lines into the block.
static void S_apply_extras(HV *hv, U8 *block, STRLEN blen, const char *s, const char *e, UV start, UV span,
                           UV bits) {
  while (s < e) {
    const char *nl = (const char *)memchr(s, '\n', (size_t)(e - s));
    const char *line_end = nl ? nl : e;
    const char op = *s;
    if (line_end > s + 1 && (op == '+' || op == '!' || op == '-' || op == '&')) {
      std::string name(s + 1, (size_t)(line_end - s - 1));
      SV **other_slot = S_hv_slot(hv, name.c_str());
      SV *other_swash = other_slot ? *other_slot : nullptr;
      if (!other_swash || !SvROK(other_swash)) Quon_croak("panic: swash_get got improper swatch");
      const UV other_bits = S_slot_uv(S_hv_slot((HV *)SvRV(other_swash), "BITS"));
      if (other_bits > bits) Quon_croak("panic: swash_get found swatch size mismatch");
      SV *other = S_swash_get(other_swash, start, span);
      if (!other || !SvCUR(other)) Quon_croak("panic: swash_get got improper swatch");
      const U8 *o = (const U8 *)SvPVX(other);
      if (bits == 1 && other_bits == 1) {
        if (SvCUR(other) != blen) Quon_croak("panic: swash_get found swatch length mismatch");
        for (STRLEN i = 0; i < blen; i++) {
          switch (op) {
            case '+': block[i] |= o[i]; break;
            case '!': block[i] |= (U8)~o[i]; break;
            case '-': block[i] &= (U8)~o[i]; break;
            default: block[i] &= o[i]; break;
          }
        }
      } else {
        for (UV k = 0; k < span; k++) {
          const UV ov = S_read_entry(o, k, other_bits);
          if (op == '+' && ov) S_store_entry(block, k, bits, ov);
          else if (op == '!' && !ov) S_store_entry(block, k, bits, 1);
          else if (op == '-' && ov) S_store_entry(block, k, bits, 0);
          else if (op == '&' && !ov) S_store_entry(block, k, bits, 0);
        }
      }
      SvREFCNT_dec(other);
    }
    s = nl ? nl + 1 : e;
  }
}

static SV *S_swash_get(SV *swash, UV start, UV span) {
  HV *hv = (HV *)SvRV(swash);
  SV **listp = S_hv_slot(hv, "LIST");
  SV **typep = S_hv_slot(hv, "TYPE");
  SV **extrasp = S_hv_slot(hv, "EXTRAS");
  const UV bits = S_slot_uv(S_hv_slot(hv, "BITS"));
  const UV none = S_slot_uv(S_hv_slot(hv, "NONE"));
  STRLEN tlen = 0;
  const char *type = typep && *typep ? Quon_sv_2pv_flags(*typep, &tlen, SV_GET_MAGIC) : "";
  const bool to_table = tlen >= 2 && type[0] == 'T' && type[1] == 'o';
  if (bits != 1 && bits != 8 && bits != 16 && bits != 32)
    Quon_croak("panic: swash_get doesn't expect bits %lu", (unsigned long)bits);
  const STRLEN blen = bits == 1 ? (STRLEN)((span + 7) / 8) : (STRLEN)(bits / 8 * span);
  SV *block = Quon_newSV(blen);
  U8 *b = (U8 *)SvPVX(block);
  memset(b, 0, blen + 1);
  if (bits > 1 && none)
    for (UV k = 0; k < span; k++) S_store_entry(b, k, bits, none);
  SvFLAGS(block) |= SVf_POK | SVp_POK;
  SvCUR_set(block, blen);
  if (listp && *listp) {
    STRLEN llen;
    const char *l = SvPV(*listp, llen);
    S_fill_from_list(b, l, l + llen, start, start + span, bits, none, type, to_table);
  }
  if (extrasp && *extrasp) {
    STRLEN elen;
    const char *x = SvPV(*extrasp, elen);
    S_apply_extras(hv, b, blen, x, x + elen, start, span, bits);
  }
  return block;
}

// ---- Looking a character up ----

extern "C" UV Quon_swash_fetch(SV *swash, const U8 *ptr, bool do_utf8) {
  HV *hv = (HV *)SvRV(swash);
  U8 local[2];
  if (!do_utf8 && *ptr >= 0x80) {
    local[0] = (U8)(0xC0 | (*ptr >> 6));
    local[1] = (U8)(0x80 | (*ptr & 0x3F));
    ptr = local;
  }
  const U32 klen = (U32)UTF8SKIP(ptr) - 1;
  // A malformed sequence is no character: it is in no list. The test stops
  // at the first byte that is not a continuation byte, so it never reads
  // past the end of a terminated string.
  if (!klen && *ptr >= 0x80) return 0;
  for (U32 i = 1; i <= klen; i++)
    if (!UTF8_IS_CONTINUATION(ptr[i])) return 0;
  const UV entries = klen ? 64 : 128;
  const UV off = klen ? (ptr[klen] & 0x3F) : ptr[0];
  const bool remembered = klen <= sizeof QN_last_swash_key;
  const U8 *tmps;
  STRLEN slen;
  if (hv == QN_last_swash_hv && klen == QN_last_swash_klen &&
      (klen == 0 || memcmp(ptr, QN_last_swash_key, klen) == 0)) {
    tmps = QN_last_swash_tmps;
    slen = QN_last_swash_slen;
  } else {
    SV **slot = S_hv_slot(hv, (const char *)ptr, (I32)klen);
    SV *found = slot ? *slot : nullptr;
    if (found && SvPOK(found) && SvPVX(found)) {
      tmps = (const U8 *)SvPVX(found);
      slen = SvCUR(found);
    } else {
      const UV c = Quon_utf8n_to_uvuni(ptr, UTF8_MAXBYTES, nullptr,
                                       Quon_ckwarn(packWARN(WARNCAT_44)) ? 0 : UTF8_ACCEPT_ALL);
      SV *block = S_swash_get(swash, klen ? c & ~(entries - 1) : 0, entries);
      if (QN_curcop == &QN_compiling) QN_compiling.cop_hints = QN_hints;
      slot = (SV **)Quon_hv_common_key_len(hv, (const char *)ptr, (I32)klen, HVACT_STORE | HVACT_SLOT, block, 0);
      SV *stored = slot ? *slot : nullptr;
      const char *s = nullptr;
      slen = 0;
      if (stored) s = SvPOK(stored) ? (slen = SvCUR(stored), SvPVX(stored)) : Quon_sv_2pv_flags(stored, &slen, SV_GET_MAGIC);
      if (!s || slen * 8 < entries) Quon_croak("panic: swash_fetch got improper swatch");
      tmps = (const U8 *)s;
    }
    if (remembered) {
      QN_last_swash_hv = hv;
      QN_last_swash_klen = (U8)klen;
      QN_last_swash_tmps = tmps;
      QN_last_swash_slen = slen;
      if (klen) memcpy(QN_last_swash_key, ptr, klen);
    }
  }
  const UV width = (UV)(8 * slen / entries);
  switch (width) {
    case 1:
    case 8:
    case 16:
    case 32:
      return S_read_entry(tmps, off, width);
    default:
      Quon_croak("panic: swash_fetch got swatch of unexpected bit width");
  }
}

// ---- Class tests ----

static bool S_is_utf8_common(const U8 *p, SV **cache, const char *property) {
  if (!Quon_is_utf8_char(p)) return false;
  if (!*cache) *cache = Quon_swash_init("utf8", property, &QN_sv_undef, 1, 0);
  return Quon_swash_fetch(*cache, p, true) != 0;
}

#define QUON_UNI_CLASS(name, property)                                                            \
  extern "C" bool Quon_is_utf8_##name(const U8 *p) { return S_is_utf8_common(p, &QN_utf8_##name, property); }
#define QUON_UNI_CLASS_CP(name, property)                                   \
  QUON_UNI_CLASS(name, property)                                            \
  extern "C" bool Quon_is_uni_##name(UV c) {                                \
    U8 buf[UTF8_MAXBYTES + 1];                                              \
    Quon_uvuni_to_utf8_flags(buf, c, 0);                                    \
    return Quon_is_utf8_##name(buf);                                        \
  }                                                                         \
  extern "C" bool Quon_is_uni_##name##_lc(UV c) { return Quon_is_uni_##name(c); }

QUON_UNI_CLASS_CP(alnum, "IsWord")
QUON_UNI_CLASS_CP(alpha, "IsAlpha")
QUON_UNI_CLASS_CP(ascii, "IsAscii")
QUON_UNI_CLASS_CP(space, "IsSpaceQuon")
QUON_UNI_CLASS(quon_space, "IsQuonSpace")
QUON_UNI_CLASS(quon_word, "IsQuonWord")
QUON_UNI_CLASS_CP(digit, "IsDigit")
QUON_UNI_CLASS(posix_digit, "IsPosixDigit")
QUON_UNI_CLASS_CP(upper, "IsUppercase")
QUON_UNI_CLASS_CP(lower, "IsLowercase")
QUON_UNI_CLASS_CP(cntrl, "IsCntrl")
QUON_UNI_CLASS_CP(graph, "IsGraph")
QUON_UNI_CLASS_CP(print, "IsPrint")
QUON_UNI_CLASS_CP(punct, "IsPunct")
QUON_UNI_CLASS_CP(xdigit, "IsXDigit")
QUON_UNI_CLASS(mark, "IsM")
QUON_UNI_CLASS(X_begin, "_X_Begin")
QUON_UNI_CLASS(X_extend, "_X_Extend")
QUON_UNI_CLASS(X_prepend, "GCB=Prepend")
QUON_UNI_CLASS(X_non_hangul, "HST=Not_Applicable")
QUON_UNI_CLASS(X_L, "GCB=L")
QUON_UNI_CLASS(X_LV, "GCB=LV")
QUON_UNI_CLASS(X_LVT, "GCB=LVT")
QUON_UNI_CLASS(X_T, "GCB=T")
QUON_UNI_CLASS(X_V, "GCB=V")
QUON_UNI_CLASS(X_LV_LVT_V, "_X_LV_LVT_V")

// The identifier tests know "_" without loading anything.
extern "C" bool Quon_is_utf8_idfirst(const U8 *p) {
  if (*p == '_') return true;
  return S_is_utf8_common(p, &QN_utf8_idstart, "IdStart");
}

extern "C" bool Quon_is_utf8_idcont(const U8 *p) {
  if (*p == '_') return true;
  return S_is_utf8_common(p, &QN_utf8_idcont, "IdContinue");
}

extern "C" bool Quon_is_uni_idfirst(UV c) {
  U8 buf[UTF8_MAXBYTES + 1];
  Quon_uvuni_to_utf8_flags(buf, c, 0);
  return Quon_is_utf8_idfirst(buf);
}

extern "C" bool Quon_is_uni_idfirst_lc(UV c) { return Quon_is_uni_idfirst(c); }

// ---- Case mappings ----

extern "C" UV Quon_to_utf8_case(const U8 *p, U8 *ustrp, STRLEN *lenp, SV **cache, const char *normal,
                                const char *special) {
  const UV c = Quon_utf8_to_uvchr(p, nullptr);
  U8 key[UTF8_MAXBYTES + 1];
  U8 *const key_end = Quon_uvuni_to_utf8_flags(key, c, 0);
  if (!*cache) *cache = Quon_swash_init("utf8", normal, &QN_sv_undef, 4, 0);
  STRLEN len = 0;
  if (special && (c == 0xDF || c >= 0x100)) {
    if (HV *hv = Quon_get_hv(special, 0)) {
      SV **slot = S_hv_slot(hv, (const char *)key, (I32)(key_end - key));
      if (slot && *slot) {
        SV *val = *slot;
        STRLEN vlen;
        const char *s = SvPOK(val) ? (vlen = SvCUR(val), SvPVX(val)) : Quon_sv_2pv_flags(val, &vlen, SV_GET_MAGIC);
        if (vlen == 1) {
          len = (STRLEN)(Quon_uvuni_to_utf8_flags(ustrp, (U8)*s, 0) - ustrp);
        } else {
          if (vlen > UTF8_MAXBYTES_CASE) vlen = UTF8_MAXBYTES_CASE;
          memcpy(ustrp, s, vlen);
          len = vlen;
        }
      }
    }
  }
  if (!len && *cache) {
    const UV v = Quon_swash_fetch(*cache, key, true);
    if (v) len = (STRLEN)(Quon_uvuni_to_utf8_flags(ustrp, v, 0) - ustrp);
  }
  if (!len) len = (STRLEN)(Quon_uvuni_to_utf8_flags(ustrp, c, 0) - ustrp);
  if (lenp) *lenp = len;
  return Quon_utf8_to_uvchr(ustrp, nullptr);
}

#define QUON_UNI_CASE(name, table, special)                                                   \
  extern "C" UV Quon_to_utf8_##name(const U8 *p, U8 *ustrp, STRLEN *lenp) {                    \
    return Quon_to_utf8_case(p, ustrp, lenp, &QN_utf8_to##name, table, special);               \
  }                                                                                            \
  extern "C" UV Quon_to_uni_##name(UV c, U8 *p, STRLEN *lenp) {                                \
    Quon_uvuni_to_utf8_flags(p, c, 0);                                                         \
    return Quon_to_utf8_##name(p, p, lenp);                                                    \
  }

QUON_UNI_CASE(upper, "ToUpper", "utf8::ToSpecUpper")
QUON_UNI_CASE(title, "ToTitle", "utf8::ToSpecTitle")
QUON_UNI_CASE(lower, "ToLower", "utf8::ToSpecLower")
QUON_UNI_CASE(fold, "ToFold", "utf8::ToSpecFold")

#define QUON_UNI_CASE_LC(name)                           \
  extern "C" U32 Quon_to_uni_##name##_lc(U32 c) {       \
    U8 buf[UTF8_MAXBYTES_CASE + 1];                      \
    STRLEN len;                                          \
    return (U32)Quon_to_uni_##name(c, buf, &len);        \
  }

QUON_UNI_CASE_LC(upper)
QUON_UNI_CASE_LC(title)
QUON_UNI_CASE_LC(lower)

// ---- Display and caseless compare ----

extern "C" char *Quon_pv_uni_display(SV *dsv, const U8 *spv, STRLEN len, STRLEN pvlim, UV flags) {
  Quon_sv_setpvn(dsv, "", 0);
  SvUTF8_off(dsv);
  const U8 *const end = spv + len;
  for (const U8 *s = spv; s < end; s += UTF8SKIP(s)) {
    if (pvlim && SvCUR(dsv) >= pvlim) {
      Quon_sv_catpvn_flags(dsv, "...", 3, 0);
      break;
    }
    const UV c = Quon_utf8_to_uvchr(s, nullptr);
    if (c < 0x100) {
      if (flags & UNI_SHOW_ESCAPES) {
        static const char escapes[] = "\nn\rr\tt\ff\aa\\\\";
        const char *hit = nullptr;
        for (const char *e = escapes; *e; e += 2)
          if ((UV)(U8)*e == c) hit = e;
        if (hit) {
          const char out[2] = {'\\', hit[1]};
          Quon_sv_catpvn_flags(dsv, out, 2, 0);
          continue;
        }
      }
      if ((flags & UNI_SHOW_PRINTABLE) && c >= 0x20 && c <= 0x7E) {
        const char out = (char)c;
        Quon_sv_catpvn_flags(dsv, &out, 1, 0);
        continue;
      }
    }
    Quon_sv_catpvf(dsv, "\\x{%lx}", (unsigned long)c);
  }
  return SvPVX(dsv);
}

extern "C" char *Quon_sv_uni_display(SV *dsv, SV *ssv, STRLEN pvlim, UV flags) {
  return Quon_pv_uni_display(dsv, (const U8 *)SvPVX_const(ssv), SvCUR(ssv), pvlim, flags);
}

// One side of a caseless compare: where it stands, its bounds, and the
// folded characters of its current character still to be matched.
struct FoldSide {
  const U8 *p;
  const U8 *end;   // null when none
  const U8 *goal;  // null when none
  bool utf8;
  U8 folded[UTF8_MAXBYTES_CASE + 1];
  STRLEN pending;  // bytes of folded not yet consumed
  STRLEN at;
  bool raw;  // the current byte is malformed UTF-8: no character, no fold

  bool can_go() const { return (!end || p < end) && (!goal || p < goal); }
  void fold() {
    U8 tmp[2];
    const U8 *c = p;
    raw = false;
    if (utf8 && !utf8_whole_char_len(p, end ? end : goal)) {
      raw = true;
      folded[0] = *p;
      pending = 1;
      at = 0;
      return;
    }
    if (!utf8) {
      if (*p < 0x80) {
        tmp[0] = *p;
      } else {
        tmp[0] = (U8)(0xC0 | (*p >> 6));
        tmp[1] = (U8)(0x80 | (*p & 0x3F));
      }
      c = tmp;
    }
    STRLEN len = 0;
    Quon_to_utf8_fold(c, folded, &len);
    pending = len;
    at = 0;
  }
  void step() { p += utf8 && !raw ? UTF8SKIP(p) : 1; }
};

static void S_fold_bounds(FoldSide &side, const U8 *s, const char **pe, UV l, bool u) {
  side.p = s;
  side.end = pe ? (const U8 *)*pe : nullptr;
  side.goal = nullptr;
  if (!side.end || (l && (STRLEN)l < (STRLEN)(side.end - s))) side.goal = s + l;
  side.utf8 = u;
  side.pending = 0;
  side.at = 0;
  side.raw = false;
}

extern "C" I32 Quon_ibcmp_utf8(const char *s1, char **pe1, UV l1, bool u1, const char *s2, char **pe2, UV l2,
                               bool u2) {
  FoldSide a, b;
  S_fold_bounds(a, (const U8 *)s1, (const char **)pe1, l1, u1);
  S_fold_bounds(b, (const U8 *)s2, (const char **)pe2, l2, u2);
  if ((!a.goal && !b.goal) || (!a.end && !a.goal) || (!b.end && !b.goal)) return 1;
  while (a.can_go() && b.can_go()) {
    if (!a.pending) a.fold();
    if (!b.pending) b.fold();
    if (a.raw || b.raw) {
      // A malformed byte equals only the same malformed byte.
      if (!(a.raw && b.raw && a.folded[0] == b.folded[0])) return 1;
      a.pending = b.pending = 0;
    }
    while (a.pending && b.pending) {
      const STRLEN na = UTF8SKIP(a.folded + a.at), nb = UTF8SKIP(b.folded + b.at);
      if (na != nb || memcmp(a.folded + a.at, b.folded + b.at, na) != 0) return 1;
      a.at += na;
      a.pending -= na;
      b.at += nb;
      b.pending -= nb;
    }
    if (!a.pending) a.step();
    if (!b.pending) b.step();
  }
  if (a.pending || b.pending) return 1;
  if ((a.goal && a.p != a.goal) || (b.goal && b.p != b.goal)) return 1;
  if (pe1) *pe1 = (char *)a.p;
  if (pe2) *pe2 = (char *)b.p;
  return 0;
}
