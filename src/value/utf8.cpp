// The extended UTF-8 codec: encoding one code point, decoding one character
// with its malformation rules, checking, counting and stepping, converting
// between bytes and UTF-8 and from UTF-16; and the four operations that
// change a scalar's string between bytes and UTF-8 in place.
#include "quon.h"

// Top of the range for both directions: the encoder clamps wider values to it, and the decoder and
// the slow checker refuse a sequence as soon as its value would pass it.
#define S_LARGEST_CP 0xFFFFFFFFul

static const char *S_plural(UV n) { return n > 1 ? "s" : ""; }

// Description of the current op (QN_op must be set).
static const char *S_op_desc(void) {
  return QN_op->op_type == OP_CUSTOM ? Quon_custom_op_desc(QN_op) : QN_op_desc[QN_op->op_type];
}

// A utf8-category warning, with " in <op description>" when an op runs.
#define S_WARN_UTF8(fmt, ...)                                                          \
  do {                                                                                 \
    if (QN_op)                                                                         \
      Quon_warner(WARNCAT_44, fmt " in %s", __VA_ARGS__ __VA_OPT__(, ) S_op_desc());   \
    else                                                                               \
      Quon_warner(WARNCAT_44, fmt __VA_OPT__(, ) __VA_ARGS__);                         \
  } while (0)

// ---- Encoding ----

static void S_warn_unusual_cp(UV cp, UV flags) {
  // Surrogates return here with or without a message, so the non-character tests below see only
  // other values.
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    if (!(flags & UNI_QUIET_SURROGATE)) Quon_warner(WARNCAT_44, "UTF-16 surrogate 0x%04lx", (unsigned long)cp);
    return;
  }
  bool nonchar = false;
  // Two groups count as non-characters: 0xFDD0 to 0xFDEF, and the last two code points of each
  // plane. For example 0x1FFFE & 0xFFFE is 0xFFFE, so it matches. Above 0x10FFFF, UNI_QUIET_SUPER
  // silences the second group as well.
  if (cp >= 0xFDD0 && cp <= 0xFDEF)
    nonchar = !(flags & UNI_QUIET_FDD0);
  else if (cp > 0xFDEF && (cp & 0xFFFE) == 0xFFFE)
    nonchar = !(flags & UNI_QUIET_FFFE) && !(cp > 0x10FFFF && (flags & UNI_QUIET_SUPER));
  if (nonchar)
    Quon_warner(WARNCAT_44, "Unicode non-character 0x%04lx is illegal for interchange", (unsigned long)cp);
}

// Returns the position just past the last byte written, so calls can be chained. No NUL is added,
// and d must have room for the UNISKIP(cp) bytes of the character.
extern "C" U8 *Quon_uvuni_to_utf8_flags(U8 *d, UV cp, UV flags) {
  // The form carries 32 bits; a wider value must not spill into the first
  // byte's marker bits, so it is written as the largest code point.
  if (UNLIKELY(cp > S_LARGEST_CP)) cp = S_LARGEST_CP;
  if (cp < 0x80) {
    *d = (U8)cp;
    return d + 1;
  }
  // This only warns: surrogates and non-characters are still encoded below. Comparing with 0xD800
  // first spares the common code points the warning lookup.
  if (UNLIKELY(cp >= 0xD800) && Quon_ckwarn(WARNCAT_44)) S_warn_unusual_cp(cp, flags);
  if (cp < 0x800) {
    d[0] = (U8)(0xC0 | (cp >> 6));
    d[1] = (U8)(0x80 | (cp & 0x3F));
    return d + 2;
  }
  const int len = UNISKIP(cp);
  // Marker bits of the first byte: len ones followed by a zero.
  d[0] = (U8)(((0xFF00u >> len) & 0xFF) | (cp >> (6 * (len - 1))));
  // Each following byte takes the next six bits, highest first. For 0x20AC len is 3: the first
  // byte is 0xE0 | 2 = 0xE2, then come 0x80 | 0x02 = 0x82 and 0x80 | 0x2C = 0xAC.
  for (int i = 1; i < len; i++) d[i] = (U8)(0x80 | ((cp >> (6 * (len - 1 - i))) & 0x3F));
  return d + len;
}

extern "C" U8 *Quon_uvchr_to_utf8_flags(U8 *d, UV cp, UV flags) { return Quon_uvuni_to_utf8_flags(d, cp, flags); }

extern "C" U8 *Quon_uvchr_to_utf8(U8 *d, UV cp) { return Quon_uvuni_to_utf8_flags(d, cp, 0); }

// ---- Decoding ----

// Ends the decoder on a malformation: under UTF8_PROBE_ONLY silently with a
// length of all ones, otherwise with the (default-on) warning and the number
// of bytes to skip. Uses the decoder's flags and retlen.
#define S_MALFORMED(skip, reason, ...)                                           \
  do {                                                                           \
    if (flags & UTF8_PROBE_ONLY) {                                               \
      *retlen = (STRLEN)-1;                                                      \
      return 0;                                                                  \
    }                                                                            \
    if (Quon_ckwarn_d(WARNCAT_44))                                               \
      S_WARN_UTF8("Malformed UTF-8 character " reason __VA_OPT__(, ) __VA_ARGS__); \
    *retlen = (skip);                                                            \
    return 0;                                                                    \
  } while (0)

// len is the length the sequence used or declared, while the "need" figure is the shortest form of
// the value decoded so far.
#define S_OVERLONG(skip, len, value, b)                                                          \
  S_MALFORMED(skip, "(%d byte%s, need %d, after start byte 0x%02lx)", (int)(len), S_plural(len), \
              (int)UNISKIP(value), (unsigned long)(b))

// Sequence length and the value bits of a start byte (also of a continuation
// byte accepted as one: its bits are read the same way).
static STRLEN S_start_len(U8 b, UV *value) {
  // The first zero bit below the two top bits gives the length, and the bits after it start the
  // value. 0xE2 (1110 0010) gives length 3 and value 2. An accepted continuation byte such as 0x82
  // has bit 0x20 clear, so it reads as a two-byte start with value 2.
  if (!(b & 0x20)) return *value = b & 0x1F, 2;
  if (!(b & 0x10)) return *value = b & 0x0F, 3;
  if (!(b & 0x08)) return *value = b & 0x07, 4;
  if (!(b & 0x04)) return *value = b & 0x03, 5;
  if (!(b & 0x02)) return *value = b & 0x01, 6;
  *value = 0;
  // 0xFE and 0xFF carry no value bits of their own; the value comes entirely from the bytes that
  // follow.
  return (b & 0x01) ? 13 : 7;
}

// Takes the value bits of the start byte, then shifts in six bits per following byte: E2 82 AC
// goes 2, 0x82, 0x20AC, with *retlen 3. A malformation returns 0, which is also the result for a
// NUL character, so a caller that must tell them apart passes UTF8_PROBE_ONLY and looks for a
// *retlen of all ones.
extern "C" UV Quon_utf8n_to_uvuni(const U8 *s, STRLEN curlen, STRLEN *retlen, U32 flags) {
  STRLEN unused;
  // S_MALFORMED writes through retlen unconditionally, so it has to point somewhere even when the
  // caller does not want the length.
  if (!retlen) retlen = &unused;
  if (curlen == 0 && !(flags & UTF8_ACCEPT_EMPTY)) S_MALFORMED(1, "(empty string)");
  const U8 b = s[0];
  if (b < 0x80) {
    *retlen = 1;
    return b;
  }
  if (b <= 0xBF && !(flags & UTF8_ACCEPT_CONTINUATION))
    S_MALFORMED(1, "(unexpected continuation byte 0x%02lx, with no preceding start byte)", (unsigned long)b);
  // Tested apart from the loop so that only the start byte is skipped: the byte after it may begin
  // a good character, and the caller resumes there. 0xFE and 0xFF are outside this test and reach
  // the loop if they are accepted.
  if (b >= 0xC0 && b <= 0xFD && curlen > 1 && !UTF8_IS_CONTINUATION(s[1]) &&
      !(flags & UTF8_ACCEPT_NON_CONTINUATION))
    S_MALFORMED(1, "(unexpected non-continuation byte 0x%02lx, immediately after start byte 0x%02lx)",
                (unsigned long)s[1], (unsigned long)b);
  if (b >= 0xFE && !(flags & UTF8_ACCEPT_FE_FF)) S_MALFORMED(1, "(byte 0x%02lx)", (unsigned long)b);

  UV value;
  const STRLEN len = S_start_len(b, &value);
  if (curlen < len && !(flags & UTF8_ACCEPT_SHORT))
    S_MALFORMED(curlen, "(%d byte%s, need %d, after start byte 0x%02lx)", (int)curlen, S_plural(curlen), (int)len,
                (unsigned long)b);
  // An accepted short sequence is decoded from the bytes there are, and
  // never skips past them.
  const STRLEN avail = curlen < len ? curlen : len;
  // avail is 0 when an empty input was accepted along with short sequences. The skip is still 1,
  // so a caller stepping by *retlen moves forward.
  const STRLEN skip = avail > 0 ? avail : 1;

  for (STRLEN i = 1; i < avail; i++) {
    const U8 c = s[i];
    if (!UTF8_IS_CONTINUATION(c) && !(flags & UTF8_ACCEPT_NON_CONTINUATION))
      S_MALFORMED(skip,
                  "(unexpected non-continuation byte 0x%02lx, %d byte%s after start byte 0x%02lx, expected %d bytes)",
                  (unsigned long)c, (int)(i - 1), S_plural(i - 1), (unsigned long)b, (int)len);
    // Computed wide, so that every sequence beyond 32 bits is caught,
    // including the 7-byte ones whose excess bits fall off a 32-bit shift.
    const UV next = (value << 6) | (c & 0x3F);
    if (next > S_LARGEST_CP)
      S_MALFORMED(skip, "(overflow at 0x%lx, byte 0x%02x, after start byte 0x%02lx)", (unsigned long)value,
                  (unsigned)c, (unsigned long)b);
    // next equals value only while both are 0, meaning that the start byte and this byte added no
    // bits, as in C0 80 or E0 80 80. The 13-byte form is exempt because its leading bytes are zero
    // for any value that fits 32 bits; it is left to the length test after the loop.
    if (next == value && !(flags & UTF8_ACCEPT_LONG) && len != 13) S_OVERLONG(skip, len, value, b);
    value = next;
  }

  // No start byte or single continuation byte reveals a surrogate, so this has to wait for the
  // complete value. ED A0 80, for instance, decodes to 0xD800.
  if (value >= 0xD800 && value <= 0xDFFF && !(flags & UTF8_ACCEPT_SURROGATE))
    S_MALFORMED(skip, "(UTF-16 surrogate 0x%04lx)", (unsigned long)value);
  // Catches overlong forms that do carry bits. E0 81 81 decodes to 0x41, which needs one byte and
  // not three.
  if (len > (STRLEN)UNISKIP(value) && !(flags & UTF8_ACCEPT_LONG)) S_OVERLONG(skip, len, value, b);
  // Of the non-characters only 0xFFFF is refused here; others, such as 0xFFFE, are returned as
  // ordinary values.
  if (value == 0xFFFF && !(flags & UTF8_ACCEPT_FFFF)) {
    if (flags & UTF8_PROBE_ONLY) {
      *retlen = (STRLEN)-1;
      return 0;
    }
    if (Quon_ckwarn_d(WARNCAT_44))
      S_WARN_UTF8("Unicode non-character 0x%04lx is illegal for interchange", (unsigned long)value);
    *retlen = skip;
    return 0;
  }
  *retlen = skip;
  return value;
}

extern "C" UV Quon_utf8n_to_uvchr(const U8 *s, STRLEN curlen, STRLEN *retlen, U32 flags) {
  return Quon_utf8n_to_uvuni(s, curlen, retlen, flags);
}

// No real length is known, so UTF8_MAXBYTES is passed and the caller must ensure that the whole
// character is present. Strictness follows the warning category: with it off, UTF8_ACCEPT_ALL is
// passed and malformed input may yield a value, although overflow is still refused because no flag
// lifts that test.
extern "C" UV Quon_utf8_to_uvchr(const U8 *s, STRLEN *retlen) {
  return Quon_utf8n_to_uvuni(s, UTF8_MAXBYTES, retlen, Quon_ckwarn(WARNCAT_44) ? 0 : UTF8_ACCEPT_ALL);
}

extern "C" UV Quon_utf8_to_uvuni(const U8 *s, STRLEN *retlen) { return Quon_utf8_to_uvchr(s, retlen); }

// ---- Checking ----

extern "C" bool Quon_is_ascii_string(const U8 *s, STRLEN len) {
  // A length of 0 means "up to the NUL", so a caller with an empty range must still point at a
  // NUL-terminated string.
  if (len == 0) len = strlen((const char *)s);
  for (const U8 *e = s + len; s < e; s++)
    if (!UTF8_IS_INVARIANT(*s)) return false;
  return true;
}

// len when the len bytes at s are one well-formed character of 5 or more
// bytes, else 0.
static STRLEN S_is_utf8_char_slow(const U8 *s, STRLEN len) {
  const U8 b = s[0];
  if (UTF8_IS_INVARIANT(b)) return 1;
  // 0xFE and 0xFF are refused, which limits this check to forms of at most six bytes.
  if (b < 0xC0 || b > 0xFD || len <= 1 || !UTF8_IS_CONTINUATION(s[1])) return 0;
  // Keeps only the value bits of the start byte: for length 5 the mask is 0x1F >> 3 = 3, for
  // length 6 it is 1.
  UV value = len < 7 ? (UV)(b & (0x1F >> (len - 2))) : 0;
  for (STRLEN i = 1; i < len; i++) {
    if (!UTF8_IS_CONTINUATION(s[i])) return 0;
    const UV next = (value << 6) | (s[i] & 0x3F);
    if (next > S_LARGEST_CP) return 0;
    value = next;
  }
  // Refuses overlong forms. F8 88 80 80 80 is 0x200000, the first value that needs five bytes, and
  // passes; F8 80 80 80 80 is 0 and does not.
  return (STRLEN)UNISKIP(value) < len ? 0 : len;
}

// Well-formedness of one character of skip bytes (its QN_utf8skip length),
// all of which the caller has.
static STRLEN S_char_ok(const U8 *s, STRLEN skip) {
  const U8 b = s[0];
  switch (skip) {
    case 1:
      // A stray continuation byte also has skip 1, and is turned down here.
      return UTF8_IS_INVARIANT(b) ? 1 : 0;
    case 2:
      // 0xC0 and 0xC1 could only start overlong forms: C1 BF would be 0x7F, while C2 80 is 0x80.
      return b >= 0xC2 && UTF8_IS_CONTINUATION(s[1]) ? 2 : 0;
    case 3:
      // After 0xE0, a second byte below 0xA0 would be overlong: E0 9F BF is 0x7FF. Surrogates are
      // not singled out, so ED A0 80 passes here although the decoder refuses it by default.
      if (b == 0xE0 ? (s[1] < 0xA0 || s[1] > 0xBF) : !UTF8_IS_CONTINUATION(s[1])) return 0;
      return UTF8_IS_CONTINUATION(s[2]) ? 3 : 0;
    case 4:
      if (b > 0xF4) return 0;
      // The same rule for four bytes: F0 8F BF BF would be 0xFFFF, which fits in three.
      if (b == 0xF0 ? (s[1] < 0x90 || s[1] > 0xBF) : !UTF8_IS_CONTINUATION(s[1])) return 0;
      return UTF8_IS_CONTINUATION(s[2]) && UTF8_IS_CONTINUATION(s[3]) ? 4 : 0;
    default:
      return S_is_utf8_char_slow(s, skip);
  }
}

// Takes no length. The bytes are tested from left to right up to the first that is not a
// continuation byte, so a terminating NUL stops the check inside a cut-off character.
extern "C" STRLEN Quon_is_utf8_char(const U8 *s) { return S_char_ok(s, UTF8SKIP(s)); }

extern "C" bool Quon_is_utf8_string_loclen(const U8 *s, STRLEN len, const U8 **ep, STRLEN *el) {
  if (len == 0) len = strlen((const char *)s);
  const U8 *const e = s + len;
  STRLEN count = 0;
  while (s < e) {
    if (UTF8_IS_INVARIANT(*s)) {
      s++;
    } else {
      const STRLEN skip = UTF8SKIP(s);
      // The remaining length is compared first because S_char_ok may read all skip bytes.
      if ((STRLEN)(e - s) < skip || !S_char_ok(s, skip)) break;
      s += skip;
    }
    count++;
  }
  // Set on failure too: *ep then points at the first byte of the bad or cut-off character, and *el
  // counts the good characters before it.
  if (ep) *ep = s;
  if (el) *el = count;
  return s == e;
}

extern "C" bool Quon_is_utf8_string(const U8 *s, STRLEN len) {
  return Quon_is_utf8_string_loclen(s, len, nullptr, nullptr);
}

// ---- Counting and stepping ----

static void S_warn_unexpected_end(void) {
  static const char msg[] = "Malformed UTF-8 character (unexpected end of string)";
  if (QN_op)
    Quon_ck_warner_d(WARNCAT_44, "%s in %s", msg, S_op_desc());
  else
    Quon_ck_warner_d(WARNCAT_44, "%s", msg);
}

extern "C" STRLEN Quon_utf8_length(const U8 *s, const U8 *e) {
  if (e < s) {
    S_warn_unexpected_end();
    return 0;
  }
  STRLEN count = 0;
  while (s < e) {
    // Steps by the start byte alone and does not look at the bytes between, so s must be at a
    // character start.
    s += UTF8SKIP(s);
    count++;
  }
  // The last character claimed more bytes than there are and is not counted. For 41 E2 82 the loop
  // ends one byte past e with count 2, and the result is 1.
  if (s > e) {
    S_warn_unexpected_end();
    count--;
  }
  return count;
}

// The result is a minus b in characters, negative when a comes first. Both must point into the
// same string.
extern "C" IV Quon_utf8_distance(const U8 *a, const U8 *b) {
  return a < b ? -(IV)Quon_utf8_length(a, b) : (IV)Quon_utf8_length(b, a);
}

// There is no bound in either direction: the caller must know that off characters exist there.
// Going forward, s must be at a character start.
extern "C" U8 *Quon_utf8_hop(const U8 *s, SSize_t off) {
  if (off >= 0) {
    while (off--) s += UTF8SKIP(s);
  } else {
    // Steps back one byte and then over continuation bytes to the start byte. From the byte after
    // E2 82 AC it passes AC and 82 and stops at E2.
    while (off++) {
      s--;
      while (UTF8_IS_CONTINUATION(*s)) s--;
    }
  }
  return (U8 *)s;
}

// ---- Conversions ----

// Counts the two-byte characters of s when every byte of 0x80 or above
// begins one that fits a byte (start 0xC0-0xC3 and a continuation byte
// within len); -1 when some character does not.
static SSize_t S_count_downgradable(const U8 *s, STRLEN len) {
  SSize_t count = 0;
  for (STRLEN i = 0; i < len; i++) {
    if (UTF8_IS_INVARIANT(s[i])) continue;
    // 0xC3 is the last usable start: C3 BF is 0xFF, while C4 80 is 0x100 and no longer fits a
    // byte.
    if (s[i] < 0xC0 || s[i] > 0xC3 || i + 1 >= len || !UTF8_IS_CONTINUATION(s[i + 1])) return -1;
    i++;
    count++;
  }
  return count;
}

extern "C" U8 *Quon_utf8_to_bytes(U8 *s, STRLEN *len) {
  // The whole string is checked before anything is written, so on failure it is unchanged and only
  // *len is set.
  if (S_count_downgradable(s, *len) < 0) {
    *len = (STRLEN)-1;
    return nullptr;
  }
  const U8 *src = s;
  const U8 *const end = s + *len;
  // Writing over the source works because each character takes one or two bytes and yields one, so
  // d cannot pass src. If nothing shrinks, the final NUL lands at s[*len], so the buffer needs
  // that extra byte.
  U8 *d = s;
  while (src < end) {
    STRLEN ulen;
    *d++ = (U8)Quon_utf8_to_uvchr(src, &ulen);
    src += ulen;
  }
  *d = '\0';
  *len = (STRLEN)(d - s);
  return s;
}

// Returns either s itself or a new buffer that the caller must free; comparing the result with s
// tells which. When some character does not fit a byte, s comes back with *is_utf8 still true and
// *len unchanged.
extern "C" U8 *Quon_bytes_from_utf8(const U8 *s, STRLEN *len, bool *is_utf8) {
  if (!*is_utf8) return (U8 *)s;
  const SSize_t count = S_count_downgradable(s, *len);
  if (count < 0) return (U8 *)s;
  *is_utf8 = false;
  // The exact size: C3 A9 41 has *len 3 and count 1, giving two bytes and the NUL.
  U8 *const buf = (U8 *)Quon_safesysmalloc(*len - (STRLEN)count + 1);
  U8 *d = buf;
  for (const U8 *e = s + *len; s < e; s++) {
    if (UTF8_IS_INVARIANT(*s)) {
      *d++ = *s;
    } else {
      *d++ = (U8)(((s[0] << 6) | (s[1] & 0x3F)) & 0xFF);
      // Passes the continuation byte just used; the counting pass has established that it exists.
      // For C3 A9 the bits combine to 0x30E9, and the mask leaves 0xE9.
      s++;
    }
  }
  *d = '\0';
  *len = (STRLEN)(d - buf);
  return buf;
}

extern "C" U8 *Quon_bytes_to_utf8(const U8 *s, STRLEN *len) {
  // Keeps 2 * *len + 1, the worst case in which every byte doubles, from wrapping around to a
  // small allocation.
  if (UNLIKELY(*len >= (SIZE_MAX - 1) / 2)) Quon_croak_memory_wrap();
  U8 *const buf = (U8 *)Quon_safesysmalloc(2 * *len + 1);
  U8 *d = buf;
  for (const U8 *e = s + *len; s < e; s++) {
    const U8 c = *s;
    if (UTF8_IS_INVARIANT(c)) {
      *d++ = c;
    } else {
      *d++ = (U8)(0xC0 | (c >> 6));
      *d++ = (U8)(0x80 | (c & 0x3F));
    }
  }
  *d = '\0';
  *len = (STRLEN)(d - buf);
  // A new buffer even for plain ASCII input, owned by the caller; *len has become the UTF-8 length
  // without the NUL.
  return buf;
}

// d needs 3 bytes per 2 input bytes (a surrogate pair: 4 for 4).
extern "C" U8 *Quon_utf16_to_utf8(U8 *p, U8 *d, STRLEN bytelen, STRLEN *newlen) {
  // An even length is what lets the loop read p[0] and p[1] together whenever p is below pend.
  if (bytelen & 1) Quon_croak("panic: utf16_to_utf8: odd bytelen %lu", (unsigned long)bytelen);
  U8 *const dstart = d;
  const U8 *const pend = p + bytelen;
  while (p < pend) {
    UV u = ((UV)p[0] << 8) | p[1];
    p += 2;
    if (u < 0x80) {
      *d++ = (U8)u;
    } else if (u < 0x800) {
      *d++ = (U8)(0xC0 | (u >> 6));
      *d++ = (U8)(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate was the last unit, so there is no second half to read.
      if (p >= pend) Quon_croak("Malformed UTF-16 surrogate");
      const UV v = ((UV)p[0] << 8) | p[1];
      if (v < 0xDC00 || v > 0xDFFF) Quon_croak("Malformed UTF-16 surrogate");
      p += 2;
      // Each half gives ten bits above 0x10000. D83D DE00 gives 0xF400 + 0x200 + 0x10000 =
      // 0x1F600, written as F0 9F 98 80.
      u = ((u - 0xD800) << 10) + (v - 0xDC00) + 0x10000;
      *d++ = (U8)(0xF0 | (u >> 18));
      *d++ = (U8)(0x80 | ((u >> 12) & 0x3F));
      *d++ = (U8)(0x80 | ((u >> 6) & 0x3F));
      *d++ = (U8)(0x80 | (u & 0x3F));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A low surrogate that belongs to a pair was consumed with its high half, so one met here
      // stands alone.
      Quon_croak("Malformed UTF-16 surrogate");
    } else {
      *d++ = (U8)(0xE0 | (u >> 12));
      *d++ = (U8)(0x80 | ((u >> 6) & 0x3F));
      *d++ = (U8)(0x80 | (u & 0x3F));
    }
  }
  *newlen = (STRLEN)(d - dstart);
  // The end of the output, with no NUL written there.
  return d;
}

// The input is left byte-swapped (big-endian).
extern "C" U8 *Quon_utf16_to_utf8_reversed(U8 *p, U8 *d, STRLEN bytelen, STRLEN *newlen) {
  // Checked before the swap, which would otherwise touch a byte past an odd-length input and leave
  // it altered before the panic.
  if (bytelen & 1) Quon_croak("panic: utf16_to_utf8_reversed: odd bytelen %lu", (unsigned long)bytelen);
  for (U8 *s = p, *e = p + bytelen; s < e; s += 2) {
    const U8 tmp = s[0];
    s[0] = s[1];
    s[1] = tmp;
  }
  return Quon_utf16_to_utf8(p, d, bytelen, newlen);
}

// ---- UTF-8 state of scalars ----

static bool S_is_shared_key_string(const SV *sv) {
  // Both flags together mark this state. Either alone does not, so a plain read-only value is not
  // matched.
  return (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE);
}

// Makes room for extra bytes after the string.
static void S_ensure_extra(SV *sv, STRLEN extra) {
  // extra is counted from CUR and nothing is added for a NUL. With extra 0 the buffer is left as
  // it is.
  if (extra && SvLEN(sv) < SvCUR(sv) + extra) Quon_sv_grow(sv, SvCUR(sv) + extra);
}

// Writes the upgraded form of the bytes from..end (from the first high byte
// on) into a fresh buffer of need bytes, keeping the head.
static void S_upgrade_into_new_buffer(SV *sv, STRLEN head, STRLEN need) {
  const U8 *const old = (const U8 *)SvPVX(sv);
  const STRLEN cur = SvCUR(sv);
  U8 *const buf = (U8 *)Quon_safesysmalloc(need);
  memcpy(buf, old, head);
  U8 *d = buf + head;
  for (const U8 *s = old + head, *e = old + cur; s < e; s++) {
    if (UTF8_IS_INVARIANT(*s)) {
      *d++ = *s;
    } else {
      *d++ = (U8)(0xC0 | (*s >> 6));
      *d++ = (U8)(0x80 | (*s & 0x3F));
    }
  }
  *d = '\0';
  // With LEN 0 the old buffer is not owned and must not be freed. For an owned one SvOOK_off comes
  // first, because after a front cut the string pointer is not the start of the allocation. Both
  // must follow the copy above, which reads the old bytes.
  if (SvLEN(sv)) {
    SvOOK_off(sv);
    Safefree(SvPVX(sv));
  }
  SvPV_set(sv, (char *)buf);
  SvCUR_set(sv, (STRLEN)(d - buf));
  SvLEN_set(sv, need);
}

// Upgrades in place from the end: the buffer holds the grown string.
static void S_upgrade_in_place(SV *sv, STRLEN head) {
  U8 *const buf = (U8 *)SvPVX(sv);
  const STRLEN cur = SvCUR(sv);
  // Counts the bytes that will double, which fixes the final end before anything moves.
  STRLEN high = 0;
  for (STRLEN i = head; i < cur; i++) high += !UTF8_IS_INVARIANT(buf[i]);
  U8 *d = buf + cur + high;
  *d = '\0';
  // Working backwards keeps d at or above s, so no unread byte is overwritten. For 61 E9 62 with
  // head 1, the NUL goes to index 4, 62 to 3, A9 to 2 and C3 to 1, where s and d meet at the head.
  for (U8 *s = buf + cur; s > buf + head;) {
    const U8 c = *--s;
    if (UTF8_IS_INVARIANT(c)) {
      *--d = c;
    } else {
      *--d = (U8)(0x80 | (c & 0x3F));
      *--d = (U8)(0xC0 | (c >> 6));
    }
  }
  SvCUR_set(sv, cur + high);
}

// Returns the string's length in bytes after the upgrade. The UTF8 flag is set only once the bytes
// are in their new form, and a string that already has it is not converted again.
extern "C" STRLEN Quon_sv_utf8_upgrade_flags_grow(SV *sv, U32 flags, STRLEN extra) {
  if (sv == &QN_sv_undef) return 0;
  if (!SvPOK(sv)) {
    STRLEN len = 0;
    // A read-only value cannot be forced to a string without an error, so it is only asked for its
    // string form.
    if (SvREADONLY(sv) && (SvFLAGS(sv) & (SVp_IOK | SVp_NOK | SVp_POK))) {
      (void)Quon_sv_2pv_flags(sv, &len, flags);
      if (SvUTF8(sv)) {
        S_ensure_extra(sv, extra);
        return len;
      }
    } else {
      (void)Quon_sv_pvn_force_flags(sv, &len, SV_GET_MAGIC);
    }
  }
  if (SvUTF8(sv)) {
    S_ensure_extra(sv, extra);
    return SvCUR(sv);
  }
  // Must come before the buffer is rewritten, because the in-place path below stores directly into
  // it.
  if (S_is_shared_key_string(sv)) Quon_sv_force_normal_flags(sv, 0);
  if (QN_encoding && !(flags & SV_SKIP_ENCODING)) {
    (void)Quon_sv_recode_to_utf8(sv, QN_encoding);
    S_ensure_extra(sv, extra);
    return SvCUR(sv);
  }
  const STRLEN cur = SvCUR(sv);
  if (cur == 0) {
    if (SvLEN(sv) < extra) Quon_sv_grow(sv, extra);
    SvUTF8_on(sv);
    return 0;
  }
  const U8 *const s = (const U8 *)SvPVX(sv);
  STRLEN head = 0;
  // ASCII bytes are the same in both forms, so the leading run needs no conversion. SV_FORCE_UTF8
  // skips the scan and sends the whole string through conversion.
  if (!(flags & SV_FORCE_UTF8))
    while (head < cur && UTF8_IS_INVARIANT(s[head])) head++;
  if (head == cur) {
    SvUTF8_on(sv);
    return cur;
  }
  // Room for the worst case, every byte after the head doubling, plus the NUL. With cur 3, head 1
  // and extra 0 that is 1 + 4 + 1 = 6; a smaller LEN takes the new-buffer path.
  const STRLEN need = extra + head + 2 * (cur - head) + 1;
  if (SvLEN(sv) < need)
    S_upgrade_into_new_buffer(sv, head, need);
  else
    S_upgrade_in_place(sv, head);
  SvUTF8_on(sv);
  return SvCUR(sv);
}

extern "C" bool Quon_sv_utf8_downgrade(SV *sv, bool fail_ok) {
  if ((SvFLAGS(sv) & (SVf_UTF8 | SVp_POK)) == (SVf_UTF8 | SVp_POK) && SvCUR(sv)) {
    if (S_is_shared_key_string(sv)) Quon_sv_force_normal_flags(sv, 0);
    STRLEN len = SvCUR(sv);
    U8 *s = SvPOK(sv) ? (U8 *)SvPVX(sv) : (U8 *)Quon_sv_2pv_flags(sv, &len, SV_GET_MAGIC);
    // A failed conversion has changed nothing, so with fail_ok the string still has its old bytes,
    // length and UTF8 flag.
    if (!Quon_utf8_to_bytes(s, &len)) {
      if (fail_ok) return false;
      if (QN_op) Quon_croak("Wide character in %s", S_op_desc());
      Quon_croak("Wide character");
    }
    SvCUR_set(sv, len);
  }
  // Strings that are empty or not UTF-8 come straight here, since they have no bytes to convert.
  SvUTF8_off(sv);
  return true;
}

extern "C" void Quon_sv_utf8_encode(SV *sv) {
  // The shared-key state includes SVf_READONLY, so it must be tested before the plain read-only
  // case or such strings would be refused.
  if (S_is_shared_key_string(sv))
    Quon_sv_force_normal_flags(sv, 0);
  else if (SvREADONLY(sv))
    Quon_croak("%s", QN_no_modify);
  (void)Quon_sv_utf8_upgrade_flags_grow(sv, SV_GET_MAGIC, 0);
  // Dropping the flag while keeping the bytes makes each byte a character: the single character
  // 0xE9 becomes the two characters 0xC3 and 0xA9.
  SvUTF8_off(sv);
}

extern "C" bool Quon_sv_utf8_decode(SV *sv) {
  if (!SvPOKp(sv)) return true;
  // Decoding works on bytes, so a string marked UTF-8 is brought down first; one with characters
  // above 0xFF cannot be and is left unchanged.
  if (!Quon_sv_utf8_downgrade(sv, true)) return false;
  const U8 *const s = (const U8 *)SvPVX(sv);
  const STRLEN cur = SvCUR(sv);
  // The NUL at CUR is included so that an empty string passes length 1, since a length of 0 would
  // mean strlen. Being ASCII, it does not affect the verdict. When this fails, the downgrade above
  // stays in effect.
  if (!Quon_is_utf8_string(s, cur + 1)) return false;
  for (STRLEN i = 0; i < cur; i++)
    if (!UTF8_IS_INVARIANT(s[i])) {
      // Set only when a high byte is present: C3 A9 becomes one character, while pure ASCII keeps
      // the flag off.
      SvUTF8_on(sv);
      break;
    }
  return true;
}
