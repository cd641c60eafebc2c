// The extended UTF-8 codec and the UTF-8 state of scalars.
//
// Text is bytes (one character per byte) or, on a value with SVf_UTF8, an
// extended UTF-8 that carries any unsigned 32-bit code point in 1 to 7
// bytes:
//   0 - 0x7F                 1 byte   the code point
//   0x80 - 0x7FF             2 bytes  0xC0 | cp >> 6
//   0x800 - 0xFFFF           3 bytes  0xE0 | cp >> 12
//   0x10000 - 0x1FFFFF       4 bytes  0xF0 | cp >> 18
//   0x200000 - 0x3FFFFFF     5 bytes  0xF8 | cp >> 24
//   0x4000000 - 0x7FFFFFFF   6 bytes  0xFC | cp >> 30
//   0x80000000 - 0xFFFFFFFF  7 bytes  0xFE, then 0x80 | cp >> 30
// followed by continuation bytes 0x80 | six bits, most significant first.
// A start byte 0xFF announces a 13-byte sequence, which the encoder never
// writes and the decoder accepts only as overlong.
#ifndef QUON_UTF8_H
#define QUON_UTF8_H

#include "value/sv.h"

// Longest sequence a start byte can announce; a buffer of this many bytes
// always holds one whole character.
#define UTF8_MAXBYTES 13
// Longest sequence the encoder writes.
#define UTF8_MAXLEN 7

// Sequence length by first byte: 0x00-0xBF 1 (a stray continuation byte
// counts as one), 0xC0-0xDF 2, 0xE0-0xEF 3, 0xF0-0xF7 4, 0xF8-0xFB 5,
// 0xFC-0xFD 6, 0xFE 7, 0xFF 13. Initialiser of QN_utf8skip (intrpvar.h).
#define QUON_UTF8SKIP_INIT                                                    \
  {                                                                          \
    /* 0x00 - 0xBF */                                                        \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  \
    /* 0xC0 - 0xDF */                                                        \
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,                          \
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,                          \
    /* 0xE0 - 0xEF */                                                        \
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,                          \
    /* 0xF0 - 0xF7, 0xF8 - 0xFB, 0xFC - 0xFD, 0xFE, 0xFF */                  \
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 7, 13                          \
  }

#define UTF8SKIP(s) QN_utf8skip[*(const U8 *)(s)]
#define UTF8_IS_INVARIANT(c) (((U8)(c)) < 0x80)
#define UTF8_IS_CONTINUATION(c) ((((U8)(c)) & 0xC0) == 0x80)
#define UTF8_IS_START(c) (((U8)(c)) >= 0xC0)
// Encoded length of a code point (1 to 7).
#define UNISKIP(cp)                 \
  ((cp) < 0x80 ? 1                  \
   : (cp) < 0x800 ? 2               \
   : (cp) < 0x10000 ? 3             \
   : (cp) < 0x200000 ? 4            \
   : (cp) < 0x4000000 ? 5           \
   : (cp) < 0x80000000 ? 6 : 7)

// Length of the character at s when its whole sequence lies before e: its
// start byte's length, with continuation bytes after it. 0 for a stray
// continuation byte and for a sequence that is cut off or broken by another
// byte: what steps through characters reads that as one byte on its own.
static inline STRLEN utf8_whole_char_len(const U8 *s, const U8 *e) {
  const STRLEN n = QN_utf8skip[*s];
  if (n == 1) return *s < 0x80 ? 1 : 0;
  if ((STRLEN)(e - s) < n) return 0;
  for (STRLEN i = 1; i < n; i++)
    if (!UTF8_IS_CONTINUATION(s[i])) return 0;
  return n;
}

// Decoder flags (Quon_utf8n_to_uvuni).
#define UTF8_ACCEPT_EMPTY 0x01             // a length of 0 is not malformed
#define UTF8_ACCEPT_CONTINUATION 0x02      // a continuation byte may start a sequence
#define UTF8_ACCEPT_NON_CONTINUATION 0x04  // following bytes are not tested
#define UTF8_ACCEPT_FE_FF 0x08             // start bytes 0xFE and 0xFF
#define UTF8_ACCEPT_SHORT 0x10             // a sequence cut off by the length
#define UTF8_ACCEPT_SURROGATE 0x20         // results 0xD800-0xDFFF
#define UTF8_ACCEPT_FFFF 0x40              // the result 0xFFFF
#define UTF8_ACCEPT_LONG 0x80              // overlong sequences
#define UTF8_ACCEPT_ALL 0xFF
#define UTF8_PROBE_ONLY 0x200  // malformed: result 0, length all ones, silent

// Encoder flags (Quon_uvuni_to_utf8_flags): they only silence warnings.
#define UNI_QUIET_SURROGATE 1  // 0xD800-0xDFFF
#define UNI_QUIET_FDD0 2       // 0xFDD0-0xFDEF
#define UNI_QUIET_FFFE 4       // above 0xFDEF with low 16 bits 0xFFFE or 0xFFFF
#define UNI_QUIET_SUPER 8      // those same code points above 0x10FFFF

extern "C" {
// ---- Encoding ----
// Writes cp (at most 7 bytes; d needs room for them) and returns the
// position after them. Code points are 32-bit: a larger value is written as
// 0xFFFFFFFF.
U8 *Quon_uvuni_to_utf8_flags(U8 *d, UV cp, UV flags);
U8 *Quon_uvchr_to_utf8_flags(U8 *d, UV cp, UV flags);
U8 *Quon_uvchr_to_utf8(U8 *d, UV cp);

// ---- Decoding ----
// Decodes the character at s within curlen bytes. *retlen (when retlen is
// not NULL) receives the sequence length, the bytes to skip on malformed
// input, or all ones under UTF8_PROBE_ONLY.
UV Quon_utf8n_to_uvuni(const U8 *s, STRLEN curlen, STRLEN *retlen, U32 flags);
UV Quon_utf8n_to_uvchr(const U8 *s, STRLEN curlen, STRLEN *retlen, U32 flags);
// The caller guarantees a whole character at s (UTF8_MAXBYTES bytes).
UV Quon_utf8_to_uvchr(const U8 *s, STRLEN *retlen);
UV Quon_utf8_to_uvuni(const U8 *s, STRLEN *retlen);

// ---- Checking ----
bool Quon_is_ascii_string(const U8 *s, STRLEN len);
STRLEN Quon_is_utf8_char(const U8 *s);
bool Quon_is_utf8_string(const U8 *s, STRLEN len);
bool Quon_is_utf8_string_loclen(const U8 *s, STRLEN len, const U8 **ep, STRLEN *el);

// ---- Counting and stepping ----
STRLEN Quon_utf8_length(const U8 *s, const U8 *e);
IV Quon_utf8_distance(const U8 *a, const U8 *b);
U8 *Quon_utf8_hop(const U8 *s, SSize_t off);

// ---- Conversions ----
// New buffers come from Quon_safesysmalloc and belong to the caller.
U8 *Quon_utf8_to_bytes(U8 *s, STRLEN *len);
U8 *Quon_bytes_from_utf8(const U8 *s, STRLEN *len, bool *is_utf8);
U8 *Quon_bytes_to_utf8(const U8 *s, STRLEN *len);
U8 *Quon_utf16_to_utf8(U8 *p, U8 *d, STRLEN bytelen, STRLEN *newlen);
U8 *Quon_utf16_to_utf8_reversed(U8 *p, U8 *d, STRLEN bytelen, STRLEN *newlen);

// ---- UTF-8 state of scalars ----
STRLEN Quon_sv_utf8_upgrade_flags_grow(SV *sv, U32 flags, STRLEN extra);
bool Quon_sv_utf8_downgrade(SV *sv, bool fail_ok);
void Quon_sv_utf8_encode(SV *sv);
bool Quon_sv_utf8_decode(SV *sv);
}

#endif
