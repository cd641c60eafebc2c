// Digest::MD5: the MD5 message digest of RFC 1321, as objects that data is
// added to and as one-call functions, in raw, hexadecimal and base64 form.
#include <cstdint>
#include <cstring>

#include "live_records.h"

#include "quon.h"
#include "xsub.h"

// ---- Context record ----

static const uint32_t MD5_TAG = 0x0BEBCE5DU;

// One digest in progress. pending holds count_low mod 64 bytes of an
// incomplete block; finalisation may spill padding into its second half.
struct MD5Context {
  uint32_t tag;
  uint32_t state[4];
  uint32_t count_low;  // bytes added since the last reset, low half
  uint32_t count_high;
  unsigned char pending[128];
};

// Records this module created and has not freed: an object's integer is
// followed only when it names one of them.
static LiveRecords S_live;

static const unsigned char PADDING[64] = {0x80};

enum DigestForm { FORM_RAW = 0, FORM_HEX = 1, FORM_BASE64 = 2 };

// ---- The MD5 engine ----

static void MD5Init(MD5Context *ctx) {
  ctx->state[0] = 0x67452301U;
  ctx->state[1] = 0xefcdab89U;
  ctx->state[2] = 0x98badcfeU;
  ctx->state[3] = 0x10325476U;
  ctx->count_low = ctx->count_high = 0;
}

static inline uint32_t S_rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static inline void S_put_le32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// Each step adds the word and the constant before the round function,
// so that only the function's last operation and the rotate wait for b.
// G is written as a sum of its two disjoint halves: the half without b is
// ready early, leaving one AND on the path from b.
#define MD5_F(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5_STEP(f, a, b, c, d, x, s, ac)  \
  do {                                     \
    (a) += (x) + (uint32_t)(ac);           \
    (a) += f((b), (c), (d));               \
    (a) = S_rotl((a), (s)) + (b);          \
  } while (0)
#define MD5_G_STEP(a, b, c, d, x, s, ac)          \
  do {                                            \
    (a) += (x) + (uint32_t)(ac) + ((c) & ~(d));   \
    (a) += (b) & (d);                             \
    (a) = S_rotl((a), (s)) + (b);                 \
  } while (0)

// Word i of the block, read where it lies.
static inline uint32_t S_word(const unsigned char *block, int i) {
  uint32_t v;
  memcpy(&v, block + 4 * i, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Compresses n consecutive 64-byte blocks into the chaining words.
static void MD5Transform(MD5Context *ctx, const unsigned char *blocks, STRLEN n) {
  uint32_t A = ctx->state[0], B = ctx->state[1], C = ctx->state[2], D = ctx->state[3];
  for (; n; --n, blocks += 64) {
#define W(i) S_word(blocks, i)
    uint32_t a = A, b = B, c = C, d = D;

    MD5_STEP(MD5_F, a, b, c, d, W(0), 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, W(1), 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, W(2), 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, W(3), 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, W(4), 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, W(5), 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, W(6), 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, W(7), 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, W(8), 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, W(9), 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, W(10), 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, W(11), 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, W(12), 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, W(13), 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, W(14), 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, W(15), 22, 0x49b40821);

    MD5_G_STEP(a, b, c, d, W(1), 5, 0xf61e2562);
    MD5_G_STEP(d, a, b, c, W(6), 9, 0xc040b340);
    MD5_G_STEP(c, d, a, b, W(11), 14, 0x265e5a51);
    MD5_G_STEP(b, c, d, a, W(0), 20, 0xe9b6c7aa);
    MD5_G_STEP(a, b, c, d, W(5), 5, 0xd62f105d);
    MD5_G_STEP(d, a, b, c, W(10), 9, 0x02441453);
    MD5_G_STEP(c, d, a, b, W(15), 14, 0xd8a1e681);
    MD5_G_STEP(b, c, d, a, W(4), 20, 0xe7d3fbc8);
    MD5_G_STEP(a, b, c, d, W(9), 5, 0x21e1cde6);
    MD5_G_STEP(d, a, b, c, W(14), 9, 0xc33707d6);
    MD5_G_STEP(c, d, a, b, W(3), 14, 0xf4d50d87);
    MD5_G_STEP(b, c, d, a, W(8), 20, 0x455a14ed);
    MD5_G_STEP(a, b, c, d, W(13), 5, 0xa9e3e905);
    MD5_G_STEP(d, a, b, c, W(2), 9, 0xfcefa3f8);
    MD5_G_STEP(c, d, a, b, W(7), 14, 0x676f02d9);
    MD5_G_STEP(b, c, d, a, W(12), 20, 0x8d2a4c8a);

    MD5_STEP(MD5_H, a, b, c, d, W(5), 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, W(8), 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, W(11), 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, W(14), 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, W(1), 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, W(4), 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, W(7), 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, W(10), 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, W(13), 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, W(0), 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, W(3), 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, W(6), 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, W(9), 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, W(12), 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, W(15), 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, W(2), 23, 0xc4ac5665);

    MD5_STEP(MD5_I, a, b, c, d, W(0), 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, W(7), 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, W(14), 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, W(5), 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, W(12), 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, W(3), 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, W(10), 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, W(1), 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, W(8), 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, W(15), 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, W(6), 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, W(13), 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, W(4), 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, W(11), 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, W(2), 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, W(9), 21, 0xeb86d391);

#undef W
    A += a;
    B += b;
    C += c;
    D += d;
  }
  ctx->state[0] = A;
  ctx->state[1] = B;
  ctx->state[2] = C;
  ctx->state[3] = D;
}

// Whole blocks go straight from the caller's buffer; only a partial block
// is copied into pending.
static void MD5Update(MD5Context *ctx, const unsigned char *buf, STRLEN len) {
  const STRLEN fill = ctx->count_low & 0x3F;
  const uint64_t count = ((uint64_t)ctx->count_high << 32 | ctx->count_low) + len;
  ctx->count_low = (uint32_t)count;
  ctx->count_high = (uint32_t)(count >> 32);
  if (fill) {
    const STRLEN missing = 64 - fill;
    if (len < missing) {
      memcpy(ctx->pending + fill, buf, len);
      return;
    }
    memcpy(ctx->pending + fill, buf, missing);
    MD5Transform(ctx, ctx->pending, 1);
    buf += missing;
    len -= missing;
  }
  const STRLEN blocks = len / 64;
  if (blocks) MD5Transform(ctx, buf, blocks);
  const STRLEN rest = len & 0x3F;
  if (rest) memcpy(ctx->pending, buf + blocks * 64, rest);
}

// Pads, appends the bit count and writes the chaining words; the context
// is left finalised until the caller resets it.
static void MD5Final(unsigned char digest[16], MD5Context *ctx) {
  const STRLEN fill = ctx->count_low & 0x3F;
  const STRLEN padlen = (fill < 56 ? 56 : 120) - fill;
  memcpy(ctx->pending + fill, PADDING, padlen);
  const STRLEN at = fill + padlen;
  S_put_le32(ctx->pending + at, ctx->count_low << 3);
  S_put_le32(ctx->pending + at + 4, (ctx->count_low >> 29) | (ctx->count_high << 3));
  MD5Transform(ctx, ctx->pending, (at + 8) / 64);
  for (int i = 0; i < 4; ++i) S_put_le32(digest + 4 * i, ctx->state[i]);
}

// ---- Objects ----

static MD5Context *S_new_context(void) {
  MD5Context *const ctx = (MD5Context *)S_live.create(sizeof(MD5Context));
  ctx->tag = MD5_TAG;
  return ctx;
}

static MD5Context *get_md5_ctx(SV *sv) {
  if (SvROK(sv)) {
    SV *const inner = SvRV(sv);
    if (SvIOK(inner)) {
      MD5Context *const ctx = INT2PTR(MD5Context *, SvIVX(inner));
      if (S_live.has(ctx) && ctx->tag == MD5_TAG) return ctx;
    }
  }
  Quon_croak("Not a reference to a Digest::MD5 object");
}

// A new mortal reference to ctx blessed into klass, its referent read-only
// so that a script cannot make the object name another record.
static SV *S_new_md5_ref(const char *klass, MD5Context *ctx) {
  SV *const rv = Quon_sv_setref_pv(Quon_sv_newmortal(), klass, ctx);
  SvREADONLY_on(SvRV(rv));
  return rv;
}

// ---- Output forms ----

static const char S_hexdigits[] = "0123456789abcdef";
static const char S_base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void S_hex_16(const unsigned char *digest, char *out) {
  for (int i = 0; i < 16; ++i) {
    *out++ = S_hexdigits[digest[i] >> 4];
    *out++ = S_hexdigits[digest[i] & 0xF];
  }
}

// Base64 of the 16 bytes without the "==" that would pad them.
static void base64_16(const unsigned char *digest, char *out) {
  const unsigned char *p = digest;
  for (int group = 0; group < 5; ++group, p += 3) {
    *out++ = S_base64_digits[p[0] >> 2];
    *out++ = S_base64_digits[((p[0] & 0x3) << 4) | (p[1] >> 4)];
    *out++ = S_base64_digits[((p[1] & 0xF) << 2) | (p[2] >> 6)];
    *out++ = S_base64_digits[p[2] & 0x3F];
  }
  *out++ = S_base64_digits[p[0] >> 2];
  *out++ = S_base64_digits[(p[0] & 0x3) << 4];
}

static SV *make_mortal_sv(const unsigned char *digest, int form) {
  char text[32];
  STRLEN len = 16;
  const char *out = (const char *)digest;
  if (form == FORM_HEX) {
    S_hex_16(digest, text);
    out = text;
    len = 32;
  } else if (form == FORM_BASE64) {
    base64_16(digest, text);
    out = text;
    len = 22;
  }
  return Quon_sv_2mortal(Quon_newSVpvn(out, len));
}

static void S_add_sv(MD5Context *ctx, SV *data) {
  STRLEN len;
  const char *bytes = SvPVbyte(data, len);
  MD5Update(ctx, (const unsigned char *)bytes, len);
}

// ---- Native subs ----

extern "C" void XS_Digest__MD5_new(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "xclass");
  SV *const xclass = ST(0);
  if (SvROK(xclass)) {
    MD5Init(get_md5_ctx(xclass));
  } else {
    const char *const klass = SvPV_nolen(xclass);
    MD5Context *const ctx = S_new_context();
    ST(0) = S_new_md5_ref(klass, ctx);
    MD5Init(ctx);
  }
  XSRETURN(1);
}

extern "C" void XS_Digest__MD5_clone(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "self");
  SV *const self = ST(0);
  const MD5Context *const source = get_md5_ctx(self);
  const char *const klass = Quon_sv_reftype(SvRV(self), 1);
  MD5Context *const ctx = S_new_context();
  ST(0) = S_new_md5_ref(klass, ctx);
  memcpy(ctx, source, sizeof *ctx);
  XSRETURN(1);
}

extern "C" void XS_Digest__MD5_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "context");
  MD5Context *const ctx = get_md5_ctx(ST(0));
  S_live.destroy(ctx, sizeof *ctx);
  XSRETURN_EMPTY;
}

extern "C" void XS_Digest__MD5_add(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "self, ...");
  MD5Context *const ctx = get_md5_ctx(ST(0));
  for (I32 i = 1; i < items; ++i) S_add_sv(ctx, ST(i));
  XSRETURN(1);
}

extern "C" void XS_Digest__MD5_addfile(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "self, fh");
  SV *const self = ST(0);
  QuonIO *const fh = IoIFP(Quon_sv_2io(ST(1)));
  MD5Context *const ctx = get_md5_ctx(self);
  if (!fh) Quon_croak("No filehandle passed");
  unsigned char buffer[4096];
  // Top up a partial block first, so that every later read starts on a
  // block boundary and is transformed without copying.
  const STRLEN fill = ctx->count_low & 0x3F;
  if (fill) {
    const SSize_t n = Quon_QuonIO_read(fh, buffer, 64 - fill);
    if (n <= 0) XSRETURN(1);
    MD5Update(ctx, buffer, (STRLEN)n);
  }
  for (;;) {
    const SSize_t n = Quon_QuonIO_read(fh, buffer, sizeof buffer);
    if (n <= 0) break;
    MD5Update(ctx, buffer, (STRLEN)n);
  }
  if (Quon_QuonIO_error(fh)) Quon_croak("Reading from filehandle failed");
  XSRETURN(1);
}

// digest, hexdigest and b64digest: the alias index is the output form.
extern "C" void XS_Digest__MD5_digest(CV *cv) {
  dXSARGS;
  const int form = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "context");
  MD5Context *const ctx = get_md5_ctx(ST(0));
  unsigned char digest[16];
  MD5Final(digest, ctx);
  MD5Init(ctx);
  ST(0) = make_mortal_sv(digest, form);
  XSRETURN(1);
}

static bool S_is_md5_object_ref(SV *sv) {
  return SvROK(sv) && SvOBJECT(SvRV(sv)) && strcmp(Quon_sv_reftype(SvRV(sv), 1), "Digest::MD5") == 0;
}

// The functional interface called the way a method would be.
static void S_md5_misuse_warnings(I32 ax, I32 items, int form) {
  static const char *const names[] = {"md5", "md5_hex", "md5_base64"};
  const char *msg = nullptr;
  if (items == 1) {
    SV *const arg = ST(0);
    if (SvROK(arg)) msg = S_is_md5_object_ref(arg) ? "probably called as method" : "called with reference argument";
  } else if (items > 1) {
    STRLEN len;
    const char *const first = SvPVbyte(ST(0), len);
    if (len == 11 && memcmp(first, "Digest::MD5", 11) == 0)
      msg = "probably called as class method";
    else if (S_is_md5_object_ref(ST(0)))
      msg = "probably called as method";
  }
  if (msg) Quon_warn("&Digest::MD5::%s function %s", names[form], msg);
}

// md5, md5_hex and md5_base64: the alias index is the output form.
extern "C" void XS_Digest__MD5_md5(CV *cv) {
  dXSARGS;
  const int form = CvXSUBANY(cv).any_i32;
  MD5Context ctx;
  MD5Init(&ctx);
  if (QN_dowarn & G_WARN_ON) S_md5_misuse_warnings(ax, items, form);
  for (I32 i = 0; i < items; ++i) S_add_sv(&ctx, ST(i));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  ST(0) = make_mortal_sv(digest, form);
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Digest__MD5(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("2.39");
  Quon_newXS("Digest::MD5::new", XS_Digest__MD5_new, "MD5");
  Quon_newXS("Digest::MD5::clone", XS_Digest__MD5_clone, "MD5");
  Quon_newXS("Digest::MD5::DESTROY", XS_Digest__MD5_DESTROY, "MD5");
  Quon_newXS("Digest::MD5::add", XS_Digest__MD5_add, "MD5");
  Quon_newXS("Digest::MD5::addfile", XS_Digest__MD5_addfile, "MD5");
  static const struct {
    const char *name;
    XSUBADDR_t fn;
    int form;
  } aliases[] = {
      {"Digest::MD5::hexdigest", XS_Digest__MD5_digest, FORM_HEX},
      {"Digest::MD5::digest", XS_Digest__MD5_digest, FORM_RAW},
      {"Digest::MD5::b64digest", XS_Digest__MD5_digest, FORM_BASE64},
      {"Digest::MD5::md5", XS_Digest__MD5_md5, FORM_RAW},
      {"Digest::MD5::md5_base64", XS_Digest__MD5_md5, FORM_BASE64},
      {"Digest::MD5::md5_hex", XS_Digest__MD5_md5, FORM_HEX},
  };
  for (const auto &a : aliases) CvXSUBANY(Quon_newXS(a.name, a.fn, "MD5")).any_i32 = a.form;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
