// Unicode::Normalize: decomposition, canonical reordering, composition,
// the normalization forms built from them, the quick checks, and the
// per-character properties they rest on.
#include <cstring>

#include "quon.h"
#include "xsub.h"

// ---- Character data ----

// A primary composition: (second character, composite); a list ends with
// a second character of 0.
struct UNF_complist {
  uint32_t nextchar;
  uint32_t composite;
};

#include "unfcmb.inc"

// The do/while wrapper makes the macro a single statement, so that it can follow an if without
// braces, as it does in UNF_PREDICATE.
#define XSRETURN_NO \
  do {              \
    ST(0) = &QN_sv_no; \
    XSRETURN(1);    \
  } while (0)

// The Hangul constants depend on each other: 21 vowels times 28 trailing slots give 588 syllables
// per leading consonant, and 19 times 588 gives 11172, so the last syllable is 0xAC00 + 11171 =
// 0xD7A3. The 28 trailing slots count "no trailing consonant" as slot 0, which is why TBase lies
// one below the first real trailing jamo.
#define Hangul_SBase 0xAC00
#define Hangul_SFinal 0xD7A3
#define Hangul_SCount 11172
#define Hangul_NCount 588
#define Hangul_LBase 0x1100
#define Hangul_LFinal 0x1112
#define Hangul_LCount 19
#define Hangul_VBase 0x1161
#define Hangul_VFinal 0x1175
#define Hangul_VCount 21
#define Hangul_TBase 0x11A7
#define Hangul_TFinal 0x11C2
#define Hangul_TCount 28

static bool S_is_hangul(UV uv) { return uv >= Hangul_SBase && uv <= Hangul_SFinal; }

// Room for one character written as it is, and for a syllable's jamo.
#define UNF_CHAR_ROOM UTF8_MAXBYTES
#define UNF_HANGUL_ROOM (3 * UTF8_MAXBYTES)

// The leaf of a three-level table, or null when a level has no data.
template <typename T>
static const T *S_leaf(T const *const *const *table, UV uv) {
  // The bound keeps the plane index within 0 to 16. The rest of the number splits into row and
  // cell: 0x1E9B is plane 0, row 0x1E, cell 0x9B.
  if (uv >= 0x110000) return nullptr;
  T const *const *const plane = table[uv >> 16];
  if (!plane) return nullptr;
  T const *const row = plane[(uv >> 8) & 0xFF];
  if (!row) return nullptr;
  return &row[uv & 0xFF];
}

// A character without table data gets class 0, so the scans below treat it as a starter.
static U8 getCombinClass(UV uv) {
  const U8 *const c = S_leaf(UNF_combin, uv);
  return c ? *c : 0;
}

// Returns a NUL-terminated UTF-8 string owned by the tables, or null when the character has no
// entry. Callers measure it with strlen and must not free it.
static const char *dec_canonical(UV uv) {
  const char *const *const d = S_leaf(UNF_canon, uv);
  return d ? *d : nullptr;
}

static const char *dec_compat(UV uv) {
  const char *const *const d = S_leaf(UNF_compat, uv);
  return d ? *d : nullptr;
}

// Returns the composite of a pair, or 0 when there is none. Composition exclusions are not applied
// here; pv_utf8_compose tests them itself.
static UV composite_uv(UV uv, UV uv2) {
  // A second character of 0 is refused at once, because 0 is the end mark of the lists searched
  // below.
  if (!uv2 || uv > 0x10FFFF || uv2 > 0x10FFFF) return 0;
  // Leading consonant plus vowel gives a syllable without a trailing consonant: 0x1112 and 0x1161
  // give 0xAC00 + (18 * 21 + 0) * 28 = 0xD558.
  if (uv >= Hangul_LBase && uv <= Hangul_LFinal && uv2 >= Hangul_VBase && uv2 <= Hangul_VFinal)
    return Hangul_SBase + ((uv - Hangul_LBase) * Hangul_VCount + (uv2 - Hangul_VBase)) * Hangul_TCount;
  // Only a syllable whose trailing slot is still 0 can take a trailing consonant: 0xD558 and
  // 0x11AB give 0xD55C. TBase itself is shut out by the strict comparison, since it stands for no
  // consonant.
  if (S_is_hangul(uv) && (uv - Hangul_SBase) % Hangul_TCount == 0 && uv2 > Hangul_TBase && uv2 <= Hangul_TFinal)
    return uv + (uv2 - Hangul_TBase);
  const UNF_complist *const *const list = S_leaf(UNF_compos, uv);
  // Two nulls are possible: no row for this character, or a row whose cell has no list.
  if (!list || !*list) return 0;
  for (const UNF_complist *p = *list; p->nextchar; ++p)
    if (p->nextchar == uv2) return p->composite;
  return 0;
}

// Appends two or three jamo and returns the new end; for anything but a syllable it writes
// nothing. For 0xD55C the offset is 10588, so the leading index is 10588 / 588 = 18, the vowel
// index 4 / 28 = 0 and the trailing index 10588 % 28 = 4: 0x1112, 0x1161, 0x11AB.
static U8 *pv_cat_decompHangul(U8 *d, UV uv) {
  if (!S_is_hangul(uv)) return d;
  const UV s = uv - Hangul_SBase;
  d = Quon_uvuni_to_utf8_flags(d, Hangul_LBase + s / Hangul_NCount, 0);
  d = Quon_uvuni_to_utf8_flags(d, Hangul_VBase + (s % Hangul_NCount) / Hangul_TCount, 0);
  if (s % Hangul_TCount) d = Quon_uvuni_to_utf8_flags(d, Hangul_TBase + s % Hangul_TCount, 0);
  return d;
}

static bool S_comp_ex(UV uv) { return isExclusion(uv) || isSingleton(uv) || isNonStDecomp(uv); }

// A compatibility decomposition of its own: one that exists and is not
// the canonical one.
static bool S_own_compat(UV uv) {
  const char *const k = dec_compat(uv);
  if (!k) return false;
  const char *const c = dec_canonical(uv);
  // The mappings are compared by content, since equal strings may sit at different addresses in
  // the two tables.
  return !c || strcmp(c, k) != 0;
}

// ---- Strings ----

// Decodes the character at p; a zero length means the invariant that
// every character has bytes is broken.
static UV S_next(const U8 **p, const U8 *e, const char *op) {
  STRLEN len;
  // The length passed is what remains before e, which bounds the read. The flags let surrogates
  // and U+FFFF through, so strings holding them can still be normalized.
  const UV uv = Quon_utf8n_to_uvuni(*p, (STRLEN)(e - *p), &len, UTF8_ACCEPT_SURROGATE | UTF8_ACCEPT_FFFF);
  // Without this stop a zero length would leave *p where it is, and the callers' loops would never
  // end.
  if (!len) Quon_croak("panic (Unicode::Normalize %s): zero-length character", op);
  *p += len;
  return uv;
}

// The characters of sv as UTF-8: a byte string is read as Latin-1.
static const U8 *sv_2pvunicode(SV *sv, STRLEN *lp) {
  // The pointer leads into the argument's own buffer, so it holds only while that scalar is left
  // unchanged.
  if (SvUTF8(sv)) return (const U8 *)SvPV(sv, *lp);
  // The upgrade is done on a mortal copy, so the caller's scalar keeps its bytes; the returned
  // pointer lives as long as that temporary.
  SV *const tmp = Quon_sv_2mortal(Quon_newSVsv(sv));
  (void)SvPV_force(tmp, *lp);
  // Upgrading can lengthen the string, as Latin-1 characters from 0x80 up take two bytes, so the
  // length is read again afterwards.
  Quon_sv_utf8_upgrade_flags_grow(tmp, 0, 0);
  *lp = SvCUR(tmp);
  return (const U8 *)SvPVX(tmp);
}

// A run buffer: 10 entries in place, then on the heap, 5 more each time.
template <typename T>
struct UNF_run {
  T local[10];
  // While the entries are in place, items points into the object itself, so a copied run would
  // point at the original's array. Use it as a local and pass it by reference.
  T *items = local;
  size_t size = 10, count = 0;
  ~UNF_run() {
    if (items != local) Safefree(items);
  }
  void push(const T &v) {
    if (count == size) grow();
    items[count++] = v;
  }
  // Runs only when the buffer is full, so all ten local entries are in use when they are first
  // moved. Entries move bytewise, which limits T to plain data.
  void grow() {
    const size_t next = size == 10 ? 15 : size + 5;
    if (next > (size_t)-1 / sizeof(T)) Quon_croak("panic: memory wrap");
    // The local array did not come from the allocator and cannot be passed to realloc, so the
    // first growth allocates and copies.
    if (items == local) {
      T *const heap = (T *)Quon_safesysmalloc(next * sizeof(T));
      memcpy(heap, local, sizeof local);
      items = heap;
    } else {
      items = (T *)Quon_safesysrealloc(items, next * sizeof(T));
    }
    size = next;
  }
};

struct UNF_cc {
  U8 cc;
  UV uv;
  size_t pos;
};

// Makes sure *room covers written + need, growing the buffer by need.
static U8 *S_reserve(U8 **buf, STRLEN *room, U8 *d, STRLEN need) {
  // The offset is taken before the buffer can move. As written never exceeds *room, adding need to
  // *room always makes enough space. Callers must go on with the returned pointer, because the old
  // one may be stale.
  const STRLEN written = (STRLEN)(d - *buf);
  if (*room >= written + need) return d;
  *room += need;
  *buf = (U8 *)Quon_safesysrealloc(*buf, *room + 1);
  return *buf + written;
}

// Replaces each character by its mapping and returns the end of the output, while *bufp and *roomp
// follow the buffer as it grows. Marks are left in the order the mappings give, so a normalization
// form still needs pv_utf8_reorder afterwards.
static U8 *pv_utf8_decompose(const U8 *p, STRLEN len, U8 **bufp, STRLEN *roomp, bool compat) {
  const U8 *const e = p + len;
  U8 *d = *bufp;
  while (p < e) {
    const UV uv = S_next(&p, e, "decompose");
    // Syllables are decomposed by arithmetic, ahead of the table lookup, and in the same way for
    // both kinds of decomposition.
    if (S_is_hangul(uv)) {
      d = S_reserve(bufp, roomp, d, UNF_HANGUL_ROOM);
      d = pv_cat_decompHangul(d, uv);
      continue;
    }
    const char *const r = compat ? dec_compat(uv) : dec_canonical(uv);
    if (r) {
      const STRLEN rlen = strlen(r);
      d = S_reserve(bufp, roomp, d, rlen);
      // The mapping is copied as it stands; its characters are not looked up again.
      memcpy(d, r, rlen);
      d += rlen;
    } else {
      d = S_reserve(bufp, roomp, d, UNF_CHAR_ROOM);
      d = Quon_uvuni_to_utf8_flags(d, uv, 0);
    }
  }
  return d;
}

static void S_check_room(const U8 *d, const U8 *dstart, STRLEN room, const char *op) {
  // With room equal to the source length plus UNF_CHAR_ROOM, this fires once the output passes the
  // source length. After each check that passes, one more character of any size still fits, which
  // is why checking after the write is enough.
  if (d > dstart + room - UNF_CHAR_ROOM) Quon_croak("panic (Unicode::Normalize %s): longer than source", op);
}

// Sorts each run of characters with a nonzero class by that class and copies starters through. For
// a, U+0301 (class 230), U+0323 (class 220) it writes a, U+0323, U+0301. The target must not
// overlap the source and needs UNF_CHAR_ROOM bytes beyond its length.
static U8 *pv_utf8_reorder(const U8 *p, STRLEN len, U8 *dstart, STRLEN room) {
  // The first test still refuses a room below len when len + UNF_CHAR_ROOM wraps around to a small
  // number.
  if (room < len || room < len + UNF_CHAR_ROOM) Quon_croak("panic (Unicode::Normalize %s): target not enough", "reorder");
  const U8 *const e = p + len;
  U8 *d = dstart;
  UNF_run<UNF_cc> run;
  while (p < e) {
    const UV uv = S_next(&p, e, "reorder");
    const U8 cc = getCombinClass(uv);
    if (cc) {
      run.push({cc, uv, run.count});
      // A run is held back until a starter or the end of the string closes it.
      if (p < e) continue;
    }
    if (run.count > 1) {
      // Insertion sort: stable, and runs are short.
      for (size_t i = 1; i < run.count; ++i) {
        const UNF_cc v = run.items[i];
        size_t j = i;
        // The strict comparison keeps marks of equal class in their given order, which canonical
        // ordering requires.
        for (; j > 0 && run.items[j - 1].cc > v.cc; --j) run.items[j] = run.items[j - 1];
        run.items[j] = v;
      }
    }
    for (size_t i = 0; i < run.count; ++i) {
      d = Quon_uvuni_to_utf8_flags(d, run.items[i].uv, 0);
      S_check_room(d, dstart, room, "reorder");
    }
    run.count = 0;
    // At the end of the string uv may be a mark that the run has already written; only a starter
    // is still due here.
    if (!cc) {
      d = Quon_uvuni_to_utf8_flags(d, uv, 0);
      S_check_room(d, dstart, room, "reorder");
    }
  }
  return d;
}

// Joins each starter with later characters where a composite exists, and collects in run the marks
// that stay. It expects decomposed, reordered text: a, U+0323, U+0302 becomes U+1EA1 and then
// U+1EAD. With contiguous set, any mark left over stops further joining: a, U+0327, U+0301 gives
// U+00E1, U+0327 normally but stays as it is in contiguous mode.
static U8 *pv_utf8_compose(const U8 *p, STRLEN len, U8 *dstart, STRLEN room, bool contiguous) {
  if (room < len || room < len + UNF_CHAR_ROOM) Quon_croak("panic (Unicode::Normalize %s): target not enough", "compose");
  const U8 *const e = p + len;
  U8 *d = dstart;
  UV starter = 0;
  bool have_starter = false;
  U8 prev = 0;
  UNF_run<UV> run;
  while (p < e) {
    const UV uv = S_next(&p, e, "compose");
    const U8 cc = getCombinClass(uv);
    const bool more = p < e;
    if (!have_starter) {
      if (!cc) {
        starter = uv;
        have_starter = true;
        if (more) continue;
      } else {
        // Marks ahead of the first starter have nothing to join with and are written straight out.
        d = Quon_uvuni_to_utf8_flags(d, uv, 0);
        S_check_room(d, dstart, room, "compose");
        continue;
      }
    } else {
      // A mark is blocked by a left-over one of the same or a higher class. prev is set only for
      // characters that were not absorbed, so a composed mark blocks nothing. A starter has class
      // 0: it is blocked after a left-over mark, but directly after another starter it may join,
      // as Hangul jamo do.
      const bool blocked = (contiguous && run.count) || (cc != 0 && cc == prev) || prev > cc;
      if (!blocked) {
        const UV k = composite_uv(starter, uv);
        if (k && !isExclusion(k)) {
          starter = k;
          if (more) continue;
          // The last character was absorbed, so it must not be pushed, but the starter and its run
          // still have to be written.
          goto flush;
        }
      }
      prev = cc;
      // A final starter goes into the run too; otherwise it would only become the next starter and
      // the loop would end without writing it.
      if (cc != 0 || !more) run.push(uv);
      if (cc != 0 && more) continue;
    }
  flush:
    d = Quon_uvuni_to_utf8_flags(d, starter, 0);
    S_check_room(d, dstart, room, "compose");
    for (size_t i = 0; i < run.count; ++i) {
      d = Quon_uvuni_to_utf8_flags(d, run.items[i], 0);
      S_check_room(d, dstart, room, "compose");
    }
    run.count = 0;
    // Matters only when the loop goes on, and then uv is a starter that did not join; prev is
    // already 0 for it.
    starter = uv;
  }
  return d;
}

// ---- Native subs: normalization forms ----

#define dXSI32 const I32 ix = CvXSUBANY(cv).any_i32

// A new mortal UTF-8 string holding [s, s + len).
static SV *S_result(const U8 *s, STRLEN len) {
  SV *const r = Quon_sv_2mortal(Quon_newSVpvn((const char *)s, len));
  SvUTF8_on(r);
  return r;
}

// Decomposes src into a new heap buffer; *len receives the output length.
static U8 *S_decompose(const U8 *s, STRLEN slen, bool compat, STRLEN *len) {
  STRLEN room = slen;
  // The extra byte keeps the request above zero for an empty string. The caller releases the
  // buffer with Safefree.
  U8 *buf = (U8 *)Quon_safesysmalloc(room + 1);
  U8 *const end = pv_utf8_decompose(s, slen, &buf, &room, compat);
  *len = (STRLEN)(end - buf);
  return buf;
}

// Writes op(s) into a new mortal result sized for it.
static SV *S_into_result(const U8 *s, STRLEN slen, U8 *(*op)(const U8 *, STRLEN, U8 *, STRLEN, bool), bool flag) {
  // The result is mortal before op runs, so it is released with the other temporaries if op
  // croaks.
  SV *const r = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  // op is told of UNF_CHAR_ROOM spare bytes; the one beyond them is for the closing NUL.
  U8 *const d = (U8 *)SvGROW(r, slen + UNF_CHAR_ROOM + 1);
  U8 *const end = op(s, slen, d, slen + UNF_CHAR_ROOM, flag);
  SvCUR_set(r, (STRLEN)(end - d));
  *end = '\0';
  SvUTF8_on(r);
  return r;
}

// Gives pv_utf8_reorder the signature S_into_result expects; the flag has no meaning for it.
static U8 *S_reorder_op(const U8 *s, STRLEN len, U8 *d, STRLEN room, bool) { return pv_utf8_reorder(s, len, d, room); }
static U8 *S_compose_op(const U8 *s, STRLEN len, U8 *d, STRLEN room, bool contiguous) {
  return pv_utf8_compose(s, len, d, room, contiguous);
}

extern "C" void XS_Unicode__Normalize_decompose(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "src, compat = &QN_sv_no");
  STRLEN slen, len;
  const U8 *const s = sv_2pvunicode(ST(0), &slen);
  const bool compat = items > 1 && SvTRUE(ST(1));
  U8 *const buf = S_decompose(s, slen, compat, &len);
  // S_result copies the text, so the work buffer can be freed right after.
  ST(0) = S_result(buf, len);
  Safefree(buf);
  XSRETURN(1);
}

extern "C" void XS_Unicode__Normalize_reorder(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "src");
  STRLEN slen;
  const U8 *const s = sv_2pvunicode(ST(0), &slen);
  ST(0) = S_into_result(s, slen, S_reorder_op, false);
  XSRETURN(1);
}

// Serves compose (alias 0) and composeContiguous (alias 1). The text is taken as given, neither
// decomposed nor reordered first.
extern "C" void XS_Unicode__Normalize_compose(CV *cv) {
  dXSARGS;
  dXSI32;
  if (items != 1) Quon_croak_xs_usage(cv, "src");
  STRLEN slen;
  const U8 *const s = sv_2pvunicode(ST(0), &slen);
  ST(0) = S_into_result(s, slen, S_compose_op, ix == 1);
  XSRETURN(1);
}

// NFD (alias 0) and NFKD (alias 1): decompose, then reorder. ST(0) is replaced only at the end,
// because s may point into the argument.
extern "C" void XS_Unicode__Normalize_NFD(CV *cv) {
  dXSARGS;
  dXSI32;
  if (items != 1) Quon_croak_xs_usage(cv, "src");
  STRLEN slen, t;
  const U8 *const s = sv_2pvunicode(ST(0), &slen);
  U8 *const dec = S_decompose(s, slen, ix == 1, &t);
  SV *const r = S_into_result(dec, t, S_reorder_op, false);
  Safefree(dec);
  ST(0) = r;
  XSRETURN(1);
}

// NFC (alias 0), NFKC (alias 1) and FCC (alias 2): decompose, reorder, compose. Only alias 1 uses
// compatibility mappings and only alias 2 composes contiguously.
extern "C" void XS_Unicode__Normalize_NFC(CV *cv) {
  dXSARGS;
  dXSI32;
  if (items != 1) Quon_croak_xs_usage(cv, "src");
  STRLEN slen, t;
  const U8 *const s = sv_2pvunicode(ST(0), &slen);
  U8 *const dec = S_decompose(s, slen, ix == 1, &t);
  U8 *const ord = (U8 *)Quon_safesysmalloc(t + UNF_CHAR_ROOM + 1);
  U8 *const end = pv_utf8_reorder(dec, t, ord, t + UNF_CHAR_ROOM);
  Safefree(dec);
  SV *const r = S_into_result(ord, (STRLEN)(end - ord), S_compose_op, ix == 2);
  Safefree(ord);
  ST(0) = r;
  XSRETURN(1);
}

// ---- Native subs: quick checks ----

enum UNF_answer { UNF_YES, UNF_NO, UNF_MAYBE };

// Answers yes or no, never maybe: a character that would decompose, or a mark after one of higher
// class, settles it. A starter resets prev to 0, so order is compared only within a run.
static UNF_answer S_check_nfd(const U8 *p, const U8 *e, bool compat) {
  U8 prev = 0;
  while (p < e) {
    const UV uv = S_next(&p, e, "checkNFD or -NFKD");
    const U8 cc = getCombinClass(uv);
    if ((cc && prev > cc) || S_is_hangul(uv) || (compat ? dec_compat(uv) : dec_canonical(uv))) return UNF_NO;
    prev = cc;
  }
  return UNF_YES;
}

// Characters that may combine with one before them leave the answer open; the caller then has to
// normalize and compare to be sure.
static UNF_answer S_check_nfc(const U8 *p, const U8 *e, bool compat) {
  U8 prev = 0;
  bool maybe = false;
  while (p < e) {
    const UV uv = S_next(&p, e, "checkNFC or -NFKC");
    const U8 cc = getCombinClass(uv);
    if (cc && prev > cc) return UNF_NO;
    if (!S_is_hangul(uv)) {
      if (S_comp_ex(uv)) return UNF_NO;
      if (isComp2nd(uv)) {
        // The scan goes on, since a later character can still turn maybe into no.
        maybe = true;
      } else if (compat && S_own_compat(uv)) {
        return UNF_NO;
      }
    }
    prev = cc;
  }
  return maybe ? UNF_MAYBE : UNF_YES;
}

// The class of the last character of a decomposition string.
static U8 S_last_class(const U8 *d, const U8 *de) {
  // de is one past the end, so a single step back lands on the last character's first byte.
  const U8 *last = Quon_utf8_hop(de, -1);
  if (last < d) Quon_croak("panic (Unicode::Normalize): hopping before start");
  return getCombinClass(S_next(&last, de, "checkFCD or -FCC"));
}

// Checks mark order as if the text were decomposed, without building it: the first class of each
// decomposition is compared with the last class of the one before. U+00E1 followed by U+0323 gives
// no, because U+00E1 ends in class 230 and 220 follows.
static UNF_answer S_check_fcd(const U8 *p, const U8 *e, bool fcc) {
  U8 prev = 0;
  bool maybe = false;
  while (p < e) {
    const UV uv = S_next(&p, e, "checkFCD or -FCC");
    const U8 *const dec = (const U8 *)dec_canonical(uv);
    const U8 *const de = dec ? dec + strlen((const char *)dec) : nullptr;
    // S_next advances the pointer it is given, so a copy is used; dec is needed again for the last
    // class.
    const U8 *dp = dec;
    const U8 cc = getCombinClass(dec ? S_next(&dp, de, "checkFCD or -FCC") : uv);
    if (cc && cc < prev) return UNF_NO;
    if (fcc) {
      if (S_comp_ex(uv)) return UNF_NO;
      if (isComp2nd(uv)) maybe = true;
    }
    prev = dec ? S_last_class(dec, de) : cc;
  }
  return maybe ? UNF_MAYBE : UNF_YES;
}

// A quick check answers yes, no, or (undefined) maybe.
#define UNF_CHECK(name, scan)                              \
  extern "C" void XS_Unicode__Normalize_##name(CV *cv) {   \
    dXSARGS;                                               \
    dXSI32;                                                \
    if (items != 1) Quon_croak_xs_usage(cv, "src");        \
    STRLEN slen;                                           \
    const U8 *const s = sv_2pvunicode(ST(0), &slen);       \
    switch (scan(s, s + slen, ix != 0)) {                  \
      case UNF_YES:                                        \
        XSRETURN_YES;                                      \
      case UNF_NO:                                         \
        XSRETURN_NO;                                       \
      default:                                             \
        XSRETURN_UNDEF;                                    \
    }                                                      \
  }

// A nonzero alias number selects the second variant: NFKD, NFKC or FCC.
UNF_CHECK(checkNFD, S_check_nfd)
UNF_CHECK(checkNFC, S_check_nfc)
UNF_CHECK(checkFCD, S_check_fcd)

// ---- Native subs: one character ----

#define UNF_UV(sv) SvUV(sv)

#define UNF_PREDICATE(name, test)                    \
  extern "C" void XS_Unicode__Normalize_##name(CV *cv) { \
    dXSARGS;                                         \
    if (items != 1) Quon_croak_xs_usage(cv, "uv");   \
    SV *const arg = ST(0);                           \
    const UV uv = UNF_UV(arg);                       \
    (void)cv;                                        \
    if (test) XSRETURN_YES;                          \
    XSRETURN_NO;                                     \
  }

extern "C" void XS_Unicode__Normalize_getCombinClass(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "uv");
  SV *const arg = ST(0);
  const UV uv = UNF_UV(arg);
  dXSTARG;
  Quon_sv_setuv(targ, getCombinClass(uv));
  ST(0) = targ;
  XSRETURN(1);
}

// Each test is pasted into a sub that has uv and cv in scope. isNFD_NO reads its alias number
// through cv to choose the compatibility table.
UNF_PREDICATE(isExclusion, isExclusion(uv))
UNF_PREDICATE(isSingleton, isSingleton(uv))
UNF_PREDICATE(isNonStDecomp, isNonStDecomp(uv))
UNF_PREDICATE(isComp2nd, isComp2nd(uv))
UNF_PREDICATE(isNFD_NO, S_is_hangul(uv) || (CvXSUBANY(cv).any_i32 ? dec_compat(uv) : dec_canonical(uv)))
UNF_PREDICATE(isComp_Ex, S_comp_ex(uv))
UNF_PREDICATE(isNFKC_NO, S_comp_ex(uv) || S_own_compat(uv))

extern "C" void XS_Unicode__Normalize_getComposite(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "uv, uv2");
  SV *const a = ST(0), *const b = ST(1);
  const UV uv = UNF_UV(a), uv2 = UNF_UV(b);
  const UV composite = composite_uv(uv, uv2);
  // Here 0 means no composite and becomes undef. Unlike compose, this sub also reports composites
  // that are excluded from composition.
  ST(0) = composite ? Quon_sv_2mortal(Quon_newSVuv(composite)) : &QN_sv_undef;
  XSRETURN(1);
}

// getCanon (alias 0) and getCompat (alias 1); undef means the character has no such mapping.
extern "C" void XS_Unicode__Normalize_getCanon(CV *cv) {
  dXSARGS;
  dXSI32;
  if (items != 1) Quon_croak_xs_usage(cv, "uv");
  SV *const arg = ST(0);
  const UV uv = UNF_UV(arg);
  if (S_is_hangul(uv)) {
    // Three jamo at most fit this stack buffer, and S_result copies them before it goes away.
    U8 buf[UNF_HANGUL_ROOM];
    U8 *const end = pv_cat_decompHangul(buf, uv);
    ST(0) = S_result(buf, (STRLEN)(end - buf));
    XSRETURN(1);
  }
  const char *const d = ix ? dec_compat(uv) : dec_canonical(uv);
  if (!d) XSRETURN_UNDEF;
  ST(0) = S_result((const U8 *)d, strlen(d));
  XSRETURN(1);
}

// Cuts the string before its last starter, so the tail holds that starter and the marks after it,
// which later input could still change. Without any starter the head is empty and the tail is the
// whole string; an empty source gives two empty strings.
extern "C" void XS_Unicode__Normalize_splitOnLastStarter(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "src");
  STRLEN slen;
  const U8 *const s = sv_2pvunicode(ST(0), &slen);
  const U8 *const e = s + slen;
  const U8 *p = e;
  while (s < p) {
    p = Quon_utf8_hop(p, -1);
    if (p < s) Quon_croak("panic (Unicode::Normalize): hopping before start");
    const U8 *q = p;
    // S_next moves q, so p still marks the start of the character where the cut falls.
    if (getCombinClass(S_next(&q, e, "splitOnLastStarter")) == 0) break;
  }
  // Both parts are copied before ST(0) is overwritten, since s may point into the argument.
  SV *const head = S_result(s, (STRLEN)(p - s));
  SV *const tail = S_result(p, (STRLEN)(e - p));
  // One argument came in and two results go out, so the stack may need another slot.
  EXTEND(sp, 2);
  ST(0) = head;
  ST(1) = tail;
  XSRETURN(2);
}

// ---- Boot ----

static void S_register(const char *name, XSUBADDR_t fn, const char *proto, I32 ix) {
  CV *const cv = Quon_newXS_flags(name, fn, "Normalize", proto, 0);
  // The number set here is the ix that dXSI32 reads, which lets one native sub serve several
  // names.
  CvXSUBANY(cv).any_i32 = ix;
}

extern "C" void boot_Unicode__Normalize(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.03");
// The last argument matters only to subs that read it; isComp2nd and isNFKC_NO ignore theirs, so
// isNFC_MAYBE, isNFKC_MAYBE and isComp2nd give the same answers.
#define UNF_SUB(name, fn, proto, ix) S_register("Unicode::Normalize::" name, XS_Unicode__Normalize_##fn, proto, ix);
  UNF_SUB("decompose", decompose, "$;$", 0)
  UNF_SUB("reorder", reorder, "$", 0)
  UNF_SUB("composeContiguous", compose, "$", 1)
  UNF_SUB("compose", compose, "$", 0)
  UNF_SUB("NFKD", NFD, "$", 1)
  UNF_SUB("NFD", NFD, "$", 0)
  UNF_SUB("NFC", NFC, "$", 0)
  UNF_SUB("FCC", NFC, "$", 2)
  UNF_SUB("NFKC", NFC, "$", 1)
  UNF_SUB("checkNFD", checkNFD, "$", 0)
  UNF_SUB("checkNFKD", checkNFD, "$", 1)
  UNF_SUB("checkNFC", checkNFC, "$", 0)
  UNF_SUB("checkNFKC", checkNFC, "$", 1)
  UNF_SUB("checkFCD", checkFCD, "$", 0)
  UNF_SUB("checkFCC", checkFCD, "$", 1)
  UNF_SUB("getCombinClass", getCombinClass, "$", 0)
  UNF_SUB("isExclusion", isExclusion, "$", 0)
  UNF_SUB("isSingleton", isSingleton, "$", 0)
  UNF_SUB("isNonStDecomp", isNonStDecomp, "$", 0)
  UNF_SUB("isNFKC_MAYBE", isComp2nd, "$", 2)
  UNF_SUB("isComp2nd", isComp2nd, "$", 0)
  UNF_SUB("isNFC_MAYBE", isComp2nd, "$", 1)
  UNF_SUB("isNFKD_NO", isNFD_NO, "$", 1)
  UNF_SUB("isNFD_NO", isNFD_NO, "$", 0)
  UNF_SUB("isNFKC_NO", isNFKC_NO, "$", 1)
  UNF_SUB("isComp_Ex", isComp_Ex, "$", 0)
  UNF_SUB("isNFC_NO", isComp_Ex, "$", 0)
  UNF_SUB("getComposite", getComposite, "$$", 0)
  UNF_SUB("getCanon", getCanon, "$", 0)
  UNF_SUB("getCompat", getCanon, "$", 1)
  Quon_newXS("Unicode::Normalize::splitOnLastStarter", XS_Unicode__Normalize_splitOnLastStarter, "Normalize");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
