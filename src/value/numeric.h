// Numeric parsing and casts: saturating casts from NV, the binary, octal and
// hexadecimal digit parsers, the number classifier and the interpreter's own
// decimal-to-floating conversion. Nothing here allocates or keeps state.
#ifndef QUON_NUMERIC_H
#define QUON_NUMERIC_H

#include "value/sv.h"

// Flags of the digit parsers (a word passed in and out by address).
// In:
#define SCAN_ALLOW_UNDERSCORES 1  // "_" may separate digits
#define SCAN_DISALLOW_PREFIX 2    // no "0x"/"x" ("0b"/"b") prefix is looked for
#define SCAN_SILENT_ILLDIGIT 4    // no warning for the byte that ends the digits
// Out:
#define SCAN_GREATER_THAN_UV_MAX 2  // the result is UV_MAX; the exact value went to *result

// Classification returned by Quon_grok_number (0: not a number).
#define IS_NUMBER_IN_UV 0x01                // integer fitting a UV; magnitude stored
#define IS_NUMBER_GREATER_THAN_UV_MAX 0x02  // integer above UV_MAX; nothing stored
#define IS_NUMBER_NOT_INT 0x04              // radix, exponent, infinity or NaN
#define IS_NUMBER_NEG 0x08                  // negative; the stored value is the magnitude
#define IS_NUMBER_INFINITY 0x10
#define IS_NUMBER_NAN 0x20

extern "C" {
// ---- Casts from NV: defined for every input; out of range saturates ----
IV Quon_cast_iv(NV f);
IV Quon_cast_i32(NV f);
UV Quon_cast_uv(NV f);
UV Quon_cast_ulong(NV f);

// ---- Digit parsers ----
// *len_p: in, the bytes available; out, the bytes consumed. *flags: in,
// SCAN_* bits; out, 0 or SCAN_GREATER_THAN_UV_MAX. result may be NULL.
UV Quon_grok_bin(const char *start, STRLEN *len_p, I32 *flags, NV *result);
UV Quon_grok_oct(const char *start, STRLEN *len_p, I32 *flags, NV *result);
UV Quon_grok_hex(const char *start, STRLEN *len_p, I32 *flags, NV *result);
// *retlen: in, nonzero allows underscores; out, the bytes consumed.
NV Quon_scan_bin(const char *start, STRLEN len, STRLEN *retlen);
NV Quon_scan_oct(const char *start, STRLEN len, STRLEN *retlen);
NV Quon_scan_hex(const char *start, STRLEN len, STRLEN *retlen);

// ---- Decimal texts ----
bool Quon_grok_numeric_radix(const char **sp, const char *send);
int Quon_grok_number(const char *pv, STRLEN len, UV *valuep);
// Quon_grok_number, and in *nvp Quon_my_atof of the same NUL-ended text
// unless the classification is an integer within the unsigned range
// (whose value is *valuep); cheaper than the two calls for short numbers.
int Quon_grok_number_nv(const char *pv, STRLEN len, UV *valuep, NV *nvp);
NV Quon_my_atof(const char *s);
char *Quon_my_atof2(const char *s, NV *value);
int Quon_signbit(NV f);
}

#endif
