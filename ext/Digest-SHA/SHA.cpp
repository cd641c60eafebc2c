// Digest::SHA: SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 over bit
// strings of any length, incrementally; states saved as text and loaded
// back; HMACs over every algorithm; raw, hexadecimal and base64 output.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "live_records.h"

#include "quon.h"
#include "xsub.h"

// ---- Digest state ----

struct ShaState;
typedef void (*ShaCompress)(ShaState *s, const unsigned char *blocks, size_t n);

// One digest in progress. H holds the chaining value as native integers:
// 32-bit words for algorithms up to 256 (SHA-1 uses five), 64-bit words
// for 384 and 512. block holds blockcnt pending bits, the first in the
// top bit of byte 0. The 128-bit message length is lenhh:lenhl:lenlh:lenll.
struct ShaState {
  int alg;
  ShaCompress sha;
  union {
    uint32_t w32[16];
    uint64_t w64[8];
  } H;
  unsigned char block[128];
  uint32_t blockcnt;
  uint32_t blocksize;  // bits
  uint32_t lenhh, lenhl, lenlh, lenll;
  unsigned char digest[64];
  int digestlen;
  char hex[129];
  char base64[87];
};

// States this module opened and has not closed: a script's object is
// followed only when it names one of them.
static LiveRecords S_live;

alignas(16) static const uint32_t K256[64] = {
    0x428a2f98U, 0x71374491U, 0xb5c0fbcfU, 0xe9b5dba5U,
    0x3956c25bU, 0x59f111f1U, 0x923f82a4U, 0xab1c5ed5U,
    0xd807aa98U, 0x12835b01U, 0x243185beU, 0x550c7dc3U,
    0x72be5d74U, 0x80deb1feU, 0x9bdc06a7U, 0xc19bf174U,
    0xe49b69c1U, 0xefbe4786U, 0x0fc19dc6U, 0x240ca1ccU,
    0x2de92c6fU, 0x4a7484aaU, 0x5cb0a9dcU, 0x76f988daU,
    0x983e5152U, 0xa831c66dU, 0xb00327c8U, 0xbf597fc7U,
    0xc6e00bf3U, 0xd5a79147U, 0x06ca6351U, 0x14292967U,
    0x27b70a85U, 0x2e1b2138U, 0x4d2c6dfcU, 0x53380d13U,
    0x650a7354U, 0x766a0abbU, 0x81c2c92eU, 0x92722c85U,
    0xa2bfe8a1U, 0xa81a664bU, 0xc24b8b70U, 0xc76c51a3U,
    0xd192e819U, 0xd6990624U, 0xf40e3585U, 0x106aa070U,
    0x19a4c116U, 0x1e376c08U, 0x2748774cU, 0x34b0bcb5U,
    0x391c0cb3U, 0x4ed8aa4aU, 0x5b9cca4fU, 0x682e6ff3U,
    0x748f82eeU, 0x78a5636fU, 0x84c87814U, 0x8cc70208U,
    0x90befffaU, 0xa4506cebU, 0xbef9a3f7U, 0xc67178f2U};

static const uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

static const uint32_t H0224[8] = {
    0xc1059ed8U, 0x367cd507U, 0x3070dd17U, 0xf70e5939U,
    0xffc00b31U, 0x68581511U, 0x64f98fa7U, 0xbefa4fa4U};
static const uint32_t H0256[8] = {
    0x6a09e667U, 0xbb67ae85U, 0x3c6ef372U, 0xa54ff53aU,
    0x510e527fU, 0x9b05688cU, 0x1f83d9abU, 0x5be0cd19U};
static const uint64_t H0384[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
static const uint64_t H0512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

static const uint32_t H01[5] = {0x67452301U, 0xefcdab89U, 0x98badcfeU, 0x10325476U, 0xc3d2e1f0U};

static inline uint32_t S_be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
static inline uint64_t S_be64(const unsigned char *p) { return (uint64_t)S_be32(p) << 32 | S_be32(p + 4); }
static inline void S_put_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
static inline void S_put_be64(unsigned char *p, uint64_t v) {
  S_put_be32(p, (uint32_t)(v >> 32));
  S_put_be32(p + 4, (uint32_t)v);
}
static inline uint32_t S_rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
static inline uint32_t S_rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
static inline uint64_t S_rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// ---- Block functions ----

// Each compresses n consecutive blocks straight from p into the chaining
// words H. The portable ones run anywhere; faster ones for this processor
// are chosen once when the module loads (see S_choose_blocks).
typedef void (*ShaBlocks32)(uint32_t *H, const unsigned char *p, size_t n);
typedef void (*ShaBlocks64)(uint64_t *H, const unsigned char *p, size_t n);

// SHA-1 rounds on rotating names: the caller's a..e play the roles of
// A..E for round t; after it e holds the new A and b is rotated.
#define SHA1_ROUND(a, b, c, d, e, f, k, w)              \
  do {                                                  \
    e += S_rotl32(a, 5) + (f) + (uint32_t)(k) + (w);   \
    b = S_rotl32(b, 30);                                \
  } while (0)
#define SHA1_CH(b, c, d) (((c ^ d) & b) ^ d)
#define SHA1_PARITY(b, c, d) (b ^ c ^ d)
#define SHA1_MAJ(b, c, d) ((b & c) | ((b | c) & d))
// Schedule word t (t >= 16) kept in a ring of sixteen.
#define SHA1_W(t) (W[(t) & 15] = S_rotl32(W[((t) - 3) & 15] ^ W[((t) - 8) & 15] ^ W[((t) - 14) & 15] ^ W[(t) & 15], 1))
#define SHA1_FIVE(F, k, w, t)                                    \
  do {                                                           \
    SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, w(t));              \
    SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, w((t) + 1));        \
    SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, w((t) + 2));        \
    SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, w((t) + 3));        \
    SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, w((t) + 4));        \
  } while (0)

static inline __attribute__((always_inline)) void S_sha1_body(uint32_t *H, const unsigned char *p, size_t n) {
  uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
  for (; n; --n, p += 64) {
    uint32_t W[16];
#define SHA1_LOAD(t) (W[t] = S_be32(p + 4 * (t)))
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
    SHA1_FIVE(SHA1_CH, 0x5a827999U, SHA1_LOAD, 0);
    SHA1_FIVE(SHA1_CH, 0x5a827999U, SHA1_LOAD, 5);
    SHA1_FIVE(SHA1_CH, 0x5a827999U, SHA1_LOAD, 10);
    SHA1_ROUND(a, b, c, d, e, SHA1_CH(b, c, d), 0x5a827999U, SHA1_LOAD(15));
    SHA1_ROUND(e, a, b, c, d, SHA1_CH(a, b, c), 0x5a827999U, SHA1_W(16));
    SHA1_ROUND(d, e, a, b, c, SHA1_CH(e, a, b), 0x5a827999U, SHA1_W(17));
    SHA1_ROUND(c, d, e, a, b, SHA1_CH(d, e, a), 0x5a827999U, SHA1_W(18));
    SHA1_ROUND(b, c, d, e, a, SHA1_CH(c, d, e), 0x5a827999U, SHA1_W(19));
#undef SHA1_LOAD
#pragma GCC unroll 4
    for (int t = 20; t < 40; t += 5) SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1U, SHA1_W, t);
#pragma GCC unroll 4
    for (int t = 40; t < 60; t += 5) SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdcU, SHA1_W, t);
#pragma GCC unroll 4
    for (int t = 60; t < 80; t += 5) SHA1_FIVE(SHA1_PARITY, 0xca62c1d6U, SHA1_W, t);
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  H[0] = a;
  H[1] = b;
  H[2] = c;
  H[3] = d;
  H[4] = e;
}
#undef SHA1_FIVE
#undef SHA1_W
#undef SHA1_MAJ
#undef SHA1_PARITY
#undef SHA1_CH
#undef SHA1_ROUND

// One round of the SHA-2 family over eight working variables named in
// rotated order, so that no values move between rounds.
#define SHA2_ROUND(a, b, c, d, e, f, g, h, S0, S1, k, w)          \
  do {                                                            \
    const auto t1 = h + S1(e) + (((f ^ g) & e) ^ g) + (k) + (w);  \
    d += t1;                                                      \
    h = t1 + S0(a) + ((a & b) | ((a | b) & c));                   \
  } while (0)
#define SHA2_EIGHT(S0, S1, K, W, t)                                   \
  do {                                                                \
    SHA2_ROUND(a, b, c, d, e, f, g, h, S0, S1, K[t], W[t]);           \
    SHA2_ROUND(h, a, b, c, d, e, f, g, S0, S1, K[(t) + 1], W[(t) + 1]); \
    SHA2_ROUND(g, h, a, b, c, d, e, f, S0, S1, K[(t) + 2], W[(t) + 2]); \
    SHA2_ROUND(f, g, h, a, b, c, d, e, S0, S1, K[(t) + 3], W[(t) + 3]); \
    SHA2_ROUND(e, f, g, h, a, b, c, d, S0, S1, K[(t) + 4], W[(t) + 4]); \
    SHA2_ROUND(d, e, f, g, h, a, b, c, S0, S1, K[(t) + 5], W[(t) + 5]); \
    SHA2_ROUND(c, d, e, f, g, h, a, b, S0, S1, K[(t) + 6], W[(t) + 6]); \
    SHA2_ROUND(b, c, d, e, f, g, h, a, S0, S1, K[(t) + 7], W[(t) + 7]); \
  } while (0)

// The word size, round count, constants and rotations of SHA-256 and of
// SHA-512, for the one body below.
namespace {
struct Sha256Family {
  typedef uint32_t Word;
  static const int rounds = 64;
  static const uint32_t *constants() { return K256; }
  static Word load(const unsigned char *p) { return S_be32(p); }
  static Word Sigma0(Word x) { return S_rotr32(x, 2) ^ S_rotr32(x, 13) ^ S_rotr32(x, 22); }
  static Word Sigma1(Word x) { return S_rotr32(x, 6) ^ S_rotr32(x, 11) ^ S_rotr32(x, 25); }
  static Word sigma0(Word x) { return S_rotr32(x, 7) ^ S_rotr32(x, 18) ^ (x >> 3); }
  static Word sigma1(Word x) { return S_rotr32(x, 17) ^ S_rotr32(x, 19) ^ (x >> 10); }
};
struct Sha512Family {
  typedef uint64_t Word;
  static const int rounds = 80;
  static const uint64_t *constants() { return K512; }
  static Word load(const unsigned char *p) { return S_be64(p); }
  static Word Sigma0(Word x) { return S_rotr64(x, 28) ^ S_rotr64(x, 34) ^ S_rotr64(x, 39); }
  static Word Sigma1(Word x) { return S_rotr64(x, 14) ^ S_rotr64(x, 18) ^ S_rotr64(x, 41); }
  static Word sigma0(Word x) { return S_rotr64(x, 1) ^ S_rotr64(x, 8) ^ (x >> 7); }
  static Word sigma1(Word x) { return S_rotr64(x, 19) ^ S_rotr64(x, 61) ^ (x >> 6); }
};
}  // namespace

// The whole schedule is computed before the rounds: fewer instructions
// than keeping a ring of sixteen words.
template <typename F>
static inline __attribute__((always_inline)) void S_sha2_body(typename F::Word *H, const unsigned char *p, size_t n) {
  typedef typename F::Word Word;
  const Word *const K = F::constants();
  Word a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
  for (; n; --n, p += 16 * sizeof(Word)) {
    Word W[F::rounds];
    for (int t = 0; t < 16; ++t) W[t] = F::load(p + t * sizeof(Word));
    for (int t = 16; t < F::rounds; ++t) W[t] = F::sigma1(W[t - 2]) + W[t - 7] + F::sigma0(W[t - 15]) + W[t - 16];
#pragma GCC unroll 10
    for (int t = 0; t < F::rounds; t += 8) SHA2_EIGHT(F::Sigma0, F::Sigma1, K, W, t);
    a = H[0] += a;
    b = H[1] += b;
    c = H[2] += c;
    d = H[3] += d;
    e = H[4] += e;
    f = H[5] += f;
    g = H[6] += g;
    h = H[7] += h;
  }
}
#undef SHA2_EIGHT
#undef SHA2_ROUND

static inline __attribute__((always_inline)) void S_sha256_body(uint32_t *H, const unsigned char *p, size_t n) {
  S_sha2_body<Sha256Family>(H, p, n);
}
static inline __attribute__((always_inline)) void S_sha512_body(uint64_t *H, const unsigned char *p, size_t n) {
  S_sha2_body<Sha512Family>(H, p, n);
}

static void S_sha1_portable(uint32_t *H, const unsigned char *p, size_t n) { S_sha1_body(H, p, n); }
static void S_sha256_portable(uint32_t *H, const unsigned char *p, size_t n) { S_sha256_body(H, p, n); }
static void S_sha512_portable(uint64_t *H, const unsigned char *p, size_t n) { S_sha512_body(H, p, n); }

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

// The same code where the processor has BMI2: its three-operand rotate
// spares the copies that every rotate of a live value costs otherwise.
#define SHA_BMI2 __attribute__((target("bmi2")))
SHA_BMI2 static void S_sha1_bmi2(uint32_t *H, const unsigned char *p, size_t n) { S_sha1_body(H, p, n); }
SHA_BMI2 static void S_sha256_bmi2(uint32_t *H, const unsigned char *p, size_t n) { S_sha256_body(H, p, n); }
SHA_BMI2 static void S_sha512_bmi2(uint64_t *H, const unsigned char *p, size_t n) { S_sha512_body(H, p, n); }
#undef SHA_BMI2

// The SHA extensions. SHA-1 keeps A..D in one register, A in the top
// word, and E in the top word of a second one; each SHA1RNDS4 does four
// rounds with the round function its immediate names.
#define SHA_NI __attribute__((target("sha,sse4.1")))

// Schedule words 4(g-4) .. 4g-1 of w0..w3 (w0 the oldest) give group g's
// four, which replace w0.
#define SHA1NI_SCHEDULE(w0, w1, w2, w3) \
  w0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3)
// Four rounds; prev keeps the state before them for the next group's E.
#define SHA1NI_ROUNDS(f, w)                \
  do {                                     \
    e = _mm_sha1nexte_epu32(prev, w);      \
    prev = abcd;                           \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f); \
  } while (0)
#define SHA1NI_GROUP(f, w0, w1, w2, w3) \
  do {                                  \
    SHA1NI_SCHEDULE(w0, w1, w2, w3);    \
    SHA1NI_ROUNDS(f, w0);               \
  } while (0)

SHA_NI static void S_sha1_ni(uint32_t *H, const unsigned char *p, size_t n) {
  const __m128i bswap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)H), 0x1B);
  // The lower words stay zero: they are added to the first schedule words.
  __m128i e0 = _mm_set_epi32((int)H[4], 0, 0, 0);
  for (; n; --n, p += 64) {
    const __m128i abcd_start = abcd, e_start = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)p), bswap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16)), bswap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 32)), bswap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 48)), bswap);
    __m128i e = _mm_add_epi32(e0, m0);
    __m128i prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    SHA1NI_ROUNDS(0, m1);
    SHA1NI_ROUNDS(0, m2);
    SHA1NI_ROUNDS(0, m3);
    SHA1NI_GROUP(0, m0, m1, m2, m3);
    SHA1NI_GROUP(1, m1, m2, m3, m0);
    SHA1NI_GROUP(1, m2, m3, m0, m1);
    SHA1NI_GROUP(1, m3, m0, m1, m2);
    SHA1NI_GROUP(1, m0, m1, m2, m3);
    SHA1NI_GROUP(1, m1, m2, m3, m0);
    SHA1NI_GROUP(2, m2, m3, m0, m1);
    SHA1NI_GROUP(2, m3, m0, m1, m2);
    SHA1NI_GROUP(2, m0, m1, m2, m3);
    SHA1NI_GROUP(2, m1, m2, m3, m0);
    SHA1NI_GROUP(2, m2, m3, m0, m1);
    SHA1NI_GROUP(3, m3, m0, m1, m2);
    SHA1NI_GROUP(3, m0, m1, m2, m3);
    SHA1NI_GROUP(3, m1, m2, m3, m0);
    SHA1NI_GROUP(3, m2, m3, m0, m1);
    SHA1NI_GROUP(3, m3, m0, m1, m2);
    // E after the last group plus E at the start, in the top word.
    e0 = _mm_sha1nexte_epu32(prev, e_start);
    abcd = _mm_add_epi32(abcd, abcd_start);
  }
  _mm_storeu_si128((__m128i *)H, _mm_shuffle_epi32(abcd, 0x1B));
  H[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}
#undef SHA1NI_GROUP
#undef SHA1NI_ROUNDS
#undef SHA1NI_SCHEDULE

// SHA-256 keeps the state as the pairs ABEF and CDGH that SHA256RNDS2
// works on, two rounds at a time from the low two words of W+K.
#define SHA256NI_ROUNDS(w, g)                                                     \
  do {                                                                            \
    __m128i wk = _mm_add_epi32(w, _mm_load_si128((const __m128i *)(K256 + 4 * (g)))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                 \
    wk = _mm_shuffle_epi32(wk, 0x0E);                                             \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);                                 \
  } while (0)
// Words 4(g-4) .. 4g-1 in w0..w3 (w0 the oldest) give group g's, into w0.
#define SHA256NI_GROUP(g, w0, w1, w2, w3)                                                              \
  do {                                                                                                 \
    w0 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3); \
    SHA256NI_ROUNDS(w0, g);                                                                            \
  } while (0)

SHA_NI static void S_sha256_ni(uint32_t *H, const unsigned char *p, size_t n) {
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)H), 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(H + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
  for (; n; --n, p += 64) {
    const __m128i abef_start = abef, cdgh_start = cdgh;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)p), bswap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16)), bswap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 32)), bswap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 48)), bswap);
    SHA256NI_ROUNDS(m0, 0);
    SHA256NI_ROUNDS(m1, 1);
    SHA256NI_ROUNDS(m2, 2);
    SHA256NI_ROUNDS(m3, 3);
    SHA256NI_GROUP(4, m0, m1, m2, m3);
    SHA256NI_GROUP(5, m1, m2, m3, m0);
    SHA256NI_GROUP(6, m2, m3, m0, m1);
    SHA256NI_GROUP(7, m3, m0, m1, m2);
    SHA256NI_GROUP(8, m0, m1, m2, m3);
    SHA256NI_GROUP(9, m1, m2, m3, m0);
    SHA256NI_GROUP(10, m2, m3, m0, m1);
    SHA256NI_GROUP(11, m3, m0, m1, m2);
    SHA256NI_GROUP(12, m0, m1, m2, m3);
    SHA256NI_GROUP(13, m1, m2, m3, m0);
    SHA256NI_GROUP(14, m2, m3, m0, m1);
    SHA256NI_GROUP(15, m3, m0, m1, m2);
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128((__m128i *)H, _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128((__m128i *)(H + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#undef SHA256NI_GROUP
#undef SHA256NI_ROUNDS
#undef SHA_NI

static bool S_has_sha_ni(void) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1U << 9), sse41 = c & (1U << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1U << 29));
}
#endif

static bool S_has_faster_blocks(void) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") || S_has_sha_ni();
#else
  return false;
#endif
}

static ShaBlocks32 S_sha1_blocks = S_sha1_portable;
static ShaBlocks32 S_sha256_blocks = S_sha256_portable;
static ShaBlocks64 S_sha512_blocks = S_sha512_portable;

// Which block functions the digests use: the fastest this processor
// has, the fastest without the SHA instructions, or the portable ones
// throughout (so that tests reach each on any machine).
enum BlockChoice { BLOCKS_FASTEST = 0, BLOCKS_NO_SHA_NI = 1, BLOCKS_PORTABLE = 2 };

// Returns whether the processor has faster block functions than the
// portable ones.
static bool S_choose_blocks(int choice) {
  S_sha1_blocks = S_sha1_portable;
  S_sha256_blocks = S_sha256_portable;
  S_sha512_blocks = S_sha512_portable;
  if (choice == BLOCKS_PORTABLE) return S_has_faster_blocks();
#if defined(__x86_64__)
  if (__builtin_cpu_supports("bmi2")) {
    S_sha1_blocks = S_sha1_bmi2;
    S_sha256_blocks = S_sha256_bmi2;
    S_sha512_blocks = S_sha512_bmi2;
  }
  if (choice == BLOCKS_FASTEST && S_has_sha_ni()) {
    S_sha1_blocks = S_sha1_ni;
    S_sha256_blocks = S_sha256_ni;
  }
#endif
  return S_has_faster_blocks();
}

static void sha1(ShaState *s, const unsigned char *p, size_t n) { S_sha1_blocks(s->H.w32, p, n); }
static void sha256(ShaState *s, const unsigned char *p, size_t n) { S_sha256_blocks(s->H.w32, p, n); }
static void sha512(ShaState *s, const unsigned char *p, size_t n) { S_sha512_blocks(s->H.w64, p, n); }

// ---- Opening, rewinding, duplicating, closing ----

// What each algorithm sets in a rewound state.
namespace {
struct ShaAlgorithm {
  int alg;
  ShaCompress sha;
  const void *H0;
  size_t H0size;
  uint32_t blocksize;  // bits
  int digestlen;       // bytes
};
}  // namespace

static const ShaAlgorithm S_algorithms[] = {
    {1, sha1, H01, sizeof H01, 512, 20},           {224, sha256, H0224, sizeof H0224, 512, 28},
    {256, sha256, H0256, sizeof H0256, 512, 32},   {384, sha512, H0384, sizeof H0384, 1024, 48},
    {512, sha512, H0512, sizeof H0512, 1024, 64},
};

static const ShaAlgorithm *S_algorithm(int alg) {
  for (const ShaAlgorithm &a : S_algorithms)
    if (a.alg == alg) return &a;
  return nullptr;
}

static void sharewind(ShaState *s) {
  const ShaAlgorithm *const a = S_algorithm(s->alg);
  memset(s, 0, sizeof *s);
  s->alg = a->alg;
  s->sha = a->sha;
  memcpy(&s->H, a->H0, a->H0size);
  s->blocksize = a->blocksize;
  s->digestlen = a->digestlen;
}

static ShaState *shaopen(int alg) {
  if (!S_algorithm(alg)) return nullptr;
  ShaState *const s = (ShaState *)S_live.create(sizeof(ShaState));
  s->alg = alg;
  sharewind(s);
  return s;
}

static ShaState *shadup(const ShaState *s) {
  ShaState *const p = (ShaState *)S_live.create(sizeof(ShaState));
  memcpy(p, s, sizeof *p);
  return p;
}

// Wipes the record before freeing it, so that no message bits or chaining
// values stay behind in freed memory.
static int shaclose(ShaState *s) {
  if (s) {
    S_live.destroy(s, sizeof *s);
  }
  return 0;
}

// ---- Feeding bits ----

static inline STRLEN S_nbytes(UV bits) { return (STRLEN)((bits + 7) >> 3); }

// blockcnt is 0: whole blocks straight from the caller's bytes.
static void S_shadirect(const unsigned char *bitstr, UV bitcnt, ShaState *s) {
  const UV blocks = bitcnt / s->blocksize;
  if (blocks) {
    s->sha(s, bitstr, (size_t)blocks);
    bitstr += blocks * (s->blocksize >> 3);
    bitcnt -= blocks * s->blocksize;
  }
  if (bitcnt) {
    memcpy(s->block, bitstr, S_nbytes(bitcnt));
    s->blockcnt = (uint32_t)bitcnt;
  }
}

// blockcnt is a multiple of 8.
static void S_shabytes(const unsigned char *bitstr, UV bitcnt, ShaState *s) {
  const uint32_t offset = s->blockcnt >> 3;
  if (s->blockcnt + bitcnt >= s->blocksize) {
    const uint32_t numbits = s->blocksize - s->blockcnt;
    memcpy(s->block + offset, bitstr, numbits >> 3);
    s->sha(s, s->block, 1);
    s->blockcnt = 0;
    S_shadirect(bitstr + (numbits >> 3), bitcnt - numbits, s);
  } else {
    memcpy(s->block + offset, bitstr, S_nbytes(bitcnt));
    s->blockcnt += (uint32_t)bitcnt;
  }
}

static void S_shaaligned(const unsigned char *bitstr, UV bitcnt, ShaState *s) {
  if (s->blockcnt == 0)
    S_shadirect(bitstr, bitcnt, s);
  else
    S_shabytes(bitstr, bitcnt, s);
}

// blockcnt is not a multiple of 8: complete the partial byte, then shift
// the rest into alignment through a fixed buffer.
static void S_shabits(const unsigned char *bitstr, UV bitcnt, ShaState *s) {
  const unsigned gap = 8 - s->blockcnt % 8;
  unsigned char *const partial = s->block + (s->blockcnt >> 3);
  *partial = (unsigned char)((*partial & (0xff << gap)) | (bitstr[0] >> (8 - gap)));
  s->blockcnt += (uint32_t)(bitcnt < gap ? bitcnt : gap);
  if (bitcnt < gap) return;
  if (s->blockcnt == s->blocksize) {
    s->sha(s, s->block, 1);
    s->blockcnt = 0;
  }
  if (bitcnt == gap) return;

  const STRLEN inbytes = S_nbytes(bitcnt);  // input bytes spanned
  UV rest = bitcnt - gap;                   // bits from bit gap of byte 0 on
  STRLEN at = 0;                            // input byte of the pass's first output byte
  unsigned char buf[512];
  for (;;) {
    const UV passbits = rest > 4096 ? 4096 : rest;
    const STRLEN outbytes = S_nbytes(passbits);
    for (STRLEN j = 0; j < outbytes; ++j) {
      const STRLEN i = at + j;
      buf[j] = (unsigned char)(bitstr[i] << gap);
      if (i + 1 < inbytes) buf[j] |= (unsigned char)(bitstr[i + 1] >> (8 - gap));
    }
    S_shaaligned(buf, passbits, s);
    rest -= passbits;
    if (!rest) break;
    at += 512;
  }
}

static UV shawrite(const unsigned char *bitstr, UV bitcnt, ShaState *s) {
  if (bitcnt == 0) return 0;
  const uint64_t low = (uint64_t)s->lenlh << 32 | s->lenll;
  const uint64_t sum = low + bitcnt;
  if (sum < low) {
    const uint64_t high = ((uint64_t)s->lenhh << 32 | s->lenhl) + 1;
    s->lenhh = (uint32_t)(high >> 32);
    s->lenhl = (uint32_t)high;
  }
  s->lenlh = (uint32_t)(sum >> 32);
  s->lenll = (uint32_t)sum;
  if (s->blockcnt % 8 == 0)
    S_shaaligned(bitstr, bitcnt, s);
  else
    S_shabits(bitstr, bitcnt, s);
  return bitcnt;
}

// ---- Finishing and output ----

static void shafinish(ShaState *s) {
  const uint32_t lenpos = s->blocksize == 512 ? 448 : 896;
  unsigned char *const b = s->block;
  // The one bit after the message; the rest of its byte is cleared.
  const uint32_t byte = s->blockcnt >> 3, bit = s->blockcnt & 7;
  b[byte] = (unsigned char)((b[byte] & (0xff00 >> bit)) | (0x80 >> bit));
  s->blockcnt++;
  if (s->blockcnt > lenpos) {
    memset(b + byte + 1, 0, (s->blocksize >> 3) - byte - 1);
    s->sha(s, b, 1);
    memset(b, 0, lenpos >> 3);
  } else {
    memset(b + byte + 1, 0, (lenpos >> 3) - byte - 1);
  }
  if (s->blocksize == 1024) {
    S_put_be32(b + 112, s->lenhh);
    S_put_be32(b + 116, s->lenhl);
    S_put_be32(b + 120, s->lenlh);
    S_put_be32(b + 124, s->lenll);
  } else {
    S_put_be32(b + 56, s->lenlh);
    S_put_be32(b + 60, s->lenll);
  }
  s->sha(s, b, 1);
}

static unsigned char *shadigest(ShaState *s) {
  if (s->alg <= 256)
    for (int i = 0; i < 8; ++i) S_put_be32(s->digest + 4 * i, s->H.w32[i]);
  else
    for (int i = 0; i < 8; ++i) S_put_be64(s->digest + 8 * i, s->H.w64[i]);
  return s->digest;
}

static int shadsize(const ShaState *s) { return s->digestlen; }

static const char S_hexdigits[] = "0123456789abcdef";
static const char S_base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static char *shahex(ShaState *s) {
  const unsigned char *const d = shadigest(s);
  char *h = s->hex;
  for (int i = 0; i < s->digestlen; ++i) {
    *h++ = S_hexdigits[d[i] >> 4];
    *h++ = S_hexdigits[d[i] & 0xF];
  }
  *h = '\0';
  return s->hex;
}

// Base64 without "=" padding and without line breaks.
static char *shabase64(ShaState *s) {
  const unsigned char *d = shadigest(s);
  char *out = s->base64;
  for (int left = s->digestlen; left > 0; left -= 3, d += 3) {
    const unsigned b0 = d[0], b1 = left > 1 ? d[1] : 0, b2 = left > 2 ? d[2] : 0;
    *out++ = S_base64_digits[b0 >> 2];
    *out++ = S_base64_digits[((b0 & 0x3) << 4) | (b1 >> 4)];
    if (left > 1) *out++ = S_base64_digits[((b1 & 0xF) << 2) | (b2 >> 6)];
    if (left > 2) *out++ = S_base64_digits[b2 & 0x3F];
  }
  *out = '\0';
  return s->base64;
}

// ---- State text ----

// Writes the eight tagged lines; write errors are not reported.
static int shadump(const char *file, ShaState *s) {
  const bool to_stdout = !file || !*file;
  QuonIO *const f = to_stdout ? Quon_QuonIO_stdout() : QuonIO_open(file, "w");
  if (!f) return 0;
  const unsigned char *const d = shadigest(s);
  const int wordbytes = s->alg <= 256 ? 4 : 8;
  QuonIO_printf(f, "alg:%d\nH", s->alg);
  for (int i = 0; i < 8 * wordbytes; ++i) QuonIO_printf(f, "%s%02x", i % wordbytes ? "" : ":", (unsigned)d[i]);
  QuonIO_printf(f, "\nblock");
  for (uint32_t i = 0; i < s->blocksize >> 3; ++i) QuonIO_printf(f, ":%02x", (unsigned)s->block[i]);
  QuonIO_printf(f, "\nblockcnt:%u\n", (unsigned)s->blockcnt);
  QuonIO_printf(f, "lenhh:%lu\nlenhl:%lu\nlenlh:%lu\nlenll:%lu\n", (unsigned long)s->lenhh, (unsigned long)s->lenhl,
                (unsigned long)s->lenlh, (unsigned long)s->lenll);
  if (!to_stdout) Quon_QuonIO_close(f);
  return 1;
}

static const unsigned LINE_MAX_BYTES = 512;  // a line is read as at most 511 bytes

// Bytes up to and including a newline, at most maxsize - 1 of them;
// null at end of file.
static char *fgetstr(char *line, unsigned maxsize, QuonIO *f) {
  unsigned n = 0;
  while (n < maxsize - 1) {
    const int c = QuonIO_getc(f);
    if (c == -1) break;
    line[n++] = (char)c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n ? line : nullptr;
}

static bool S_field_sep(char c) { return c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The next field of the line at *pos, ended in place with a NUL; null when
// none is left.
static char *getval(char **pos) {
  char *p = *pos;
  while (*p && S_field_sep(*p)) ++p;
  if (!*p) return nullptr;
  char *const field = p;
  while (*p && !S_field_sep(*p)) ++p;
  if (*p) *p++ = '\0';
  *pos = p;
  return field;
}

static bool S_skippable(const char *line) {
  if (line[0] == '#') return true;
  for (const char *p = line; *p; ++p)
    if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) return false;
  return true;
}

static uint32_t S_strto32(const char *field, int base) {
  const unsigned long long v = strtoull(field, nullptr, base);
  return v > 0xffffffffULL ? 0xffffffffU : (uint32_t)v;
}

// Leading hexadecimal digits; more than 16 of them keep the last 16.
static uint64_t strto64(const char *field) {
  uint64_t v = 0;
  for (; *field; ++field) {
    int d;
    if (*field >= '0' && *field <= '9')
      d = *field - '0';
    else if (*field >= 'a' && *field <= 'f')
      d = *field - 'a' + 10;
    else if (*field >= 'A' && *field <= 'F')
      d = *field - 'A' + 10;
    else
      break;
    v = v << 4 | (uint64_t)d;
  }
  return v;
}

enum ValKind { VAL_BYTE_HEX, VAL_U32_DEC, VAL_U32_HEX, VAL_U64_HEX };

// Reads the next tagged line into count values of target; fewer values
// are accepted and leave the rest as they were.
static bool ldvals(QuonIO *f, const char *tag, ValKind kind, void *target, int count) {
  char line[LINE_MAX_BYTES];
  char *p;
  do {
    p = fgetstr(line, sizeof line, f);
    if (!p) return false;
  } while (S_skippable(line));
  const char *const first = getval(&p);
  if (!first || strcmp(first, tag) != 0) return false;
  for (int i = 0; i < count; ++i) {
    const char *const field = getval(&p);
    if (!field) break;
    switch (kind) {
      case VAL_BYTE_HEX:
        ((unsigned char *)target)[i] = (unsigned char)S_strto32(field, 16);
        break;
      case VAL_U32_DEC:
        ((uint32_t *)target)[i] = S_strto32(field, 10);
        break;
      case VAL_U32_HEX:
        ((uint32_t *)target)[i] = S_strto32(field, 16);
        break;
      case VAL_U64_HEX:
        ((uint64_t *)target)[i] = strto64(field);
        break;
    }
  }
  return true;
}

static bool S_ldstate(QuonIO *f, ShaState **out) {
  uint32_t alg = 0;
  if (!ldvals(f, "alg", VAL_U32_DEC, &alg, 1)) return false;
  ShaState *const s = *out = shaopen(alg > 512 ? 0 : (int)alg);
  if (!s) return false;
  const bool words32 = s->alg <= 256;
  if (!ldvals(f, "H", words32 ? VAL_U32_HEX : VAL_U64_HEX, words32 ? (void *)s->H.w32 : (void *)s->H.w64, 8))
    return false;
  if (!ldvals(f, "block", VAL_BYTE_HEX, s->block, (int)(s->blocksize >> 3))) return false;
  if (!ldvals(f, "blockcnt", VAL_U32_DEC, &s->blockcnt, 1)) return false;
  if (s->blockcnt >= s->blocksize) return false;
  return ldvals(f, "lenhh", VAL_U32_DEC, &s->lenhh, 1) && ldvals(f, "lenhl", VAL_U32_DEC, &s->lenhl, 1) &&
         ldvals(f, "lenlh", VAL_U32_DEC, &s->lenlh, 1) && ldvals(f, "lenll", VAL_U32_DEC, &s->lenll, 1);
}

static ShaState *shaload(const char *file) {
  const bool from_stdin = !file || !*file;
  QuonIO *const f = from_stdin ? Quon_QuonIO_stdin() : QuonIO_open(file, "r");
  if (!f) return nullptr;
  ShaState *s = nullptr;
  const bool ok = S_ldstate(f, &s);
  if (!from_stdin) Quon_QuonIO_close(f);
  if (ok) return s;
  shaclose(s);
  return nullptr;
}

// ---- HMAC ----

struct HmacState {
  ShaState *ksha;  // shortens a long key while opening
  ShaState *isha;  // key block ^ 0x36, then the message
  ShaState *osha;  // key block ^ 0x5c, then the inner digest
  unsigned char key[128];
};

static HmacState *hmacopen(int alg, const unsigned char *key, STRLEN keylen) {
  HmacState *const h = (HmacState *)Quon_safesyscalloc(1, sizeof(HmacState));
  h->isha = shaopen(alg);
  h->osha = shaopen(alg);
  if (!h->isha || !h->osha) {
    shaclose(h->isha);
    shaclose(h->osha);
    Quon_safesysfree(h);
    return nullptr;
  }
  const STRLEN blockbytes = h->isha->blocksize >> 3;
  if (keylen > blockbytes) {
    h->ksha = shaopen(alg);
    shawrite(key, (UV)keylen << 3, h->ksha);
    shafinish(h->ksha);
    memcpy(h->key, shadigest(h->ksha), (size_t)shadsize(h->ksha));
    shaclose(h->ksha);
    h->ksha = nullptr;
  } else {
    memcpy(h->key, key, keylen);
  }
  for (STRLEN i = 0; i < blockbytes; ++i) h->key[i] ^= 0x5c;
  shawrite(h->key, blockbytes << 3, h->osha);
  for (STRLEN i = 0; i < blockbytes; ++i) h->key[i] ^= (0x5c ^ 0x36);
  shawrite(h->key, blockbytes << 3, h->isha);
  memset(h->key, 0, sizeof h->key);
  return h;
}

static UV hmacwrite(const unsigned char *bitstr, UV bitcnt, HmacState *h) { return shawrite(bitstr, bitcnt, h->isha); }

static void hmacfinish(HmacState *h) {
  shafinish(h->isha);
  shawrite(shadigest(h->isha), (UV)shadsize(h->isha) << 3, h->osha);
  shaclose(h->isha);
  h->isha = nullptr;
  shafinish(h->osha);
}

static unsigned char *hmacdigest(HmacState *h) { return shadigest(h->osha); }
static char *hmachex(HmacState *h) { return shahex(h->osha); }
static char *hmacbase64(HmacState *h) { return shabase64(h->osha); }

// Also releases an inner digest that was never finished.
static int hmacclose(HmacState *h) {
  if (h) {
    shaclose(h->isha);
    shaclose(h->osha);
    memset(h, 0, sizeof *h);
    Quon_safesysfree(h);
  }
  return 0;
}

// ---- Native subs: argument helpers ----

static const int ix2alg[5] = {1, 224, 256, 384, 512};
enum ShaForm { FORM_RAW = 0, FORM_HEX = 1, FORM_BASE64 = 2 };

static const unsigned char *S_data(SV *sv, STRLEN *len) { return (const unsigned char *)SvPV(sv, *len); }

// The state behind a state object; sub names the caller in the message.
static ShaState *S_state_arg(SV *sv, const char *sub) {
  bool typed;
  ShaState *const s = (ShaState *)S_live.object(sv, "SHAPtr", &typed);
  if (!typed) Quon_croak("%s: %s is not of type %s", sub, "s", "SHAPtr");
  if (!s) Quon_croak("%s: %s is a closed SHA state", sub, "s");
  return s;
}

// The state behind a method's self: a reference to a state object.
static ShaState *S_self_arg(SV *self) {
  if (SvROK(self)) {
    SV *const obj = SvRV(self);
    if (SvROK(obj)) {
      if (ShaState *const s = (ShaState *)S_live.named_by(obj)) return s;
    }
  }
  Quon_croak("Not a reference to a Digest::SHA object");
}

static SV *S_state_object(ShaState *s) {
  return s ? Quon_sv_setref_pv(Quon_sv_newmortal(), "SHAPtr", s) : &QN_sv_undef;
}

static SV *S_result_sv(const char *bytes, STRLEN len) { return Quon_sv_2mortal(Quon_newSVpvn(bytes, len)); }

static SV *S_digest_sv(ShaState *s, int form) {
  if (form == FORM_RAW) return S_result_sv((const char *)shadigest(s), (STRLEN)shadsize(s));
  const char *const text = form == FORM_HEX ? shahex(s) : shabase64(s);
  return S_result_sv(text, strlen(text));
}

// ---- Native subs: states ----

extern "C" void XS_Digest__SHA_shaopen(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "alg");
  const IV alg = SvIV(ST(0));
  ST(0) = S_state_object(alg == (int)alg ? shaopen((int)alg) : nullptr);
  XSRETURN(1);
}

extern "C" void XS_Digest__SHA_shaclose(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  ShaState *const s = S_state_arg(ST(0), "Digest::SHA::shaclose");
  dXSTARG;
  Quon_sv_setiv(targ, shaclose(s));
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Digest__SHA_sharewind(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  sharewind(S_state_arg(ST(0), "Digest::SHA::sharewind"));
  XSRETURN_EMPTY;
}

extern "C" void XS_Digest__SHA_shawrite(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "bitstr, bitcnt, s");
  STRLEN len;
  const unsigned char *const bits = S_data(ST(0), &len);
  UV bitcnt = SvUV(ST(1));
  ShaState *const s = S_state_arg(ST(2), "Digest::SHA::shawrite");
  // Never read past the string.
  if (bitcnt > (UV)len * 8) bitcnt = (UV)len * 8;
  dXSTARG;
  Quon_sv_setuv(targ, shawrite(bits, bitcnt, s));
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Digest__SHA_shadup(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  ST(0) = S_state_object(shadup(S_state_arg(ST(0), "Digest::SHA::shadup")));
  XSRETURN(1);
}

extern "C" void XS_Digest__SHA_shadump(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "file, s");
  const char *const file = SvPV_nolen(ST(0));
  ShaState *const s = S_state_arg(ST(1), "Digest::SHA::shadump");
  dXSTARG;
  Quon_sv_setiv(targ, shadump(file, s));
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Digest__SHA_shaload(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "file");
  ST(0) = S_state_object(shaload(SvPV_nolen(ST(0))));
  XSRETURN(1);
}

// ---- Native subs: one-call digests and HMACs ----

// sha1 ... sha512_base64: ix = 3 * algorithm index + form.
extern "C" void XS_Digest__SHA_sha1(CV *cv) {
  dXSARGS;
  const int ix = CvXSUBANY(cv).any_i32;
  ShaState *const s = shaopen(ix2alg[ix / 3]);
  if (!s) XSRETURN_UNDEF;
  for (I32 i = 0; i < items; ++i) {
    STRLEN len;
    const unsigned char *const data = S_data(ST(i), &len);
    shawrite(data, (UV)len << 3, s);
  }
  shafinish(s);
  ST(0) = S_digest_sv(s, ix % 3);
  shaclose(s);
  XSRETURN(1);
}

// hmac_sha1 ... hmac_sha512_base64: the key is the last argument; with no
// argument at all the key and the message are empty.
extern "C" void XS_Digest__SHA_hmac_sha1(CV *cv) {
  dXSARGS;
  const int ix = CvXSUBANY(cv).any_i32;
  STRLEN keylen = 0;
  const unsigned char *key = (const unsigned char *)"";
  if (items > 0) key = S_data(ST(items - 1), &keylen);
  HmacState *const h = hmacopen(ix2alg[ix / 3], key, keylen);
  if (!h) XSRETURN_UNDEF;
  for (I32 i = 0; i < items - 1; ++i) {
    STRLEN len;
    const unsigned char *const data = S_data(ST(i), &len);
    hmacwrite(data, (UV)len << 3, h);
  }
  hmacfinish(h);
  switch (ix % 3) {
    case FORM_RAW:
      ST(0) = S_result_sv((const char *)hmacdigest(h), (STRLEN)shadsize(h->osha));
      break;
    default: {
      const char *const text = ix % 3 == FORM_HEX ? hmachex(h) : hmacbase64(h);
      ST(0) = S_result_sv(text, strlen(text));
      break;
    }
  }
  hmacclose(h);
  XSRETURN(1);
}

// ---- Native subs: object methods ----

// hashsize (ix 0) and algorithm (ix 1).
extern "C" void XS_Digest__SHA_hashsize(CV *cv) {
  dXSARGS;
  const int ix = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "self");
  int bits = shadsize(S_self_arg(ST(0))) * 8;
  if (ix == 1 && bits == 160) bits = 1;
  ST(0) = Quon_sv_2mortal(Quon_newSViv(bits));
  XSRETURN(1);
}

extern "C" void XS_Digest__SHA_add(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "self, ...");
  ShaState *const s = S_self_arg(ST(0));
  for (I32 i = 1; i < items; ++i) {
    STRLEN len;
    const unsigned char *const data = S_data(ST(i), &len);
    shawrite(data, (UV)len << 3, s);
  }
  XSRETURN(1);
}

// digest (ix 0), Hexdigest (ix 1) and B64digest (ix 2): finish, render,
// rewind for the next message.
extern "C" void XS_Digest__SHA_digest(CV *cv) {
  dXSARGS;
  const int ix = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "self");
  ShaState *const s = S_self_arg(ST(0));
  shafinish(s);
  ST(0) = S_digest_sv(s, ix);
  sharewind(s);
  XSRETURN(1);
}

// ---- Native subs: internal ----

// _block_functions(CHOICE): 0 makes every digest use the fastest block
// functions of this processor (the choice made at load), 1 the fastest
// without the SHA instructions, 2 the portable ones. Returns whether this
// processor has faster ones than the portable. For the module's tests.
extern "C" void XS_Digest__SHA__block_functions(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "choice");
  const IV choice = SvIV(ST(0));
  if (choice < BLOCKS_FASTEST || choice > BLOCKS_PORTABLE) Quon_croak("Unknown block function choice %ld", (long)choice);
  ST(0) = S_choose_blocks((int)choice) ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

// ---- Boot ----

static void S_register(const char *name, XSUBADDR_t fn, const char *proto, int ix) {
  CvXSUBANY(Quon_newXS_flags(name, fn, "SHA", proto, 0)).any_i32 = ix;
}

extern "C" void boot_Digest__SHA(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("5.47");
  S_choose_blocks(BLOCKS_FASTEST);
  S_register("Digest::SHA::shaopen", XS_Digest__SHA_shaopen, "$", 0);
  S_register("Digest::SHA::shaclose", XS_Digest__SHA_shaclose, "$", 0);
  S_register("Digest::SHA::sharewind", XS_Digest__SHA_sharewind, "$", 0);
  S_register("Digest::SHA::shawrite", XS_Digest__SHA_shawrite, "$$$", 0);
  S_register("Digest::SHA::shadup", XS_Digest__SHA_shadup, "$", 0);
  S_register("Digest::SHA::shadump", XS_Digest__SHA_shadump, "$$", 0);
  S_register("Digest::SHA::shaload", XS_Digest__SHA_shaload, "$", 0);
  static const char *const algs[] = {"1", "224", "256", "384", "512"};
  static const char *const forms[] = {"", "_hex", "_base64"};
  for (int k = 0; k < 5; ++k)
    for (int form = 0; form < 3; ++form) {
      char name[64];
      snprintf(name, sizeof name, "Digest::SHA::sha%s%s", algs[k], forms[form]);
      S_register(name, XS_Digest__SHA_sha1, ";@", 3 * k + form);
      snprintf(name, sizeof name, "Digest::SHA::hmac_sha%s%s", algs[k], forms[form]);
      S_register(name, XS_Digest__SHA_hmac_sha1, ";@", 3 * k + form);
    }
  S_register("Digest::SHA::hashsize", XS_Digest__SHA_hashsize, "$", 0);
  S_register("Digest::SHA::algorithm", XS_Digest__SHA_hashsize, "$", 1);
  S_register("Digest::SHA::add", XS_Digest__SHA_add, "$;@", 0);
  S_register("Digest::SHA::digest", XS_Digest__SHA_digest, "$", FORM_RAW);
  S_register("Digest::SHA::Hexdigest", XS_Digest__SHA_digest, "$", FORM_HEX);
  S_register("Digest::SHA::B64digest", XS_Digest__SHA_digest, "$", FORM_BASE64);
  S_register("Digest::SHA::_block_functions", XS_Digest__SHA__block_functions, "$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
