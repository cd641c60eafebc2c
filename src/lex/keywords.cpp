// The keyword table and its lookup.
#include "quon.h"
#include "lex/internal.h"

// Maps a name to a signed keyword code, and a code back to its row. Rows are indexed by code, so
// keywords.def must list its entries in code order without gaps; row 0 only fills the slot of "no
// keyword". A lookup finds the row first, then applies feature gating and the sign.
static const struct keyword_info S_keywords[KEY_COUNT] = {
    {"", nullptr, 0, 0, false, KWC_OWN},
#define KEYWORD(code, ident, word, reserved, feature, cls, op) \
  {word, feature, op, (U8)(sizeof(word) - 1), reserved != 0, cls},
#include "lex/keywords.def"
#undef KEYWORD
};

// Codes from here on are the lowercase words in byte order.
static const I32 FIRST_LOWERCASE = KEY_abs;

extern "C" const struct keyword_info *Quon_keyword_info(I32 code) {
  // Results of Quon_keyword fit unchanged: -5 and 5 give the same row, 0 gives null.
  if (code < 0) code = -code;
  return code > 0 && code < KEY_COUNT ? &S_keywords[code] : nullptr;
}

static int S_compare(const char *name, I32 len, const struct keyword_info *k) {
  const int c = memcmp(name, k->word, (size_t)(len < k->len ? len : k->len));
  // With an equal prefix the shorter word sorts first: "do" against "done" gives 2 - 4 = -2.
  return c ? c : len - (I32)k->len;
}

static I32 S_find(const char *name, I32 len) {
  // Reads a byte unchecked, so the caller must rule out empty names.
  if (name[0] < 'a') {
    for (I32 code = 1; code < FIRST_LOWERCASE; ++code)
      if (S_compare(name, len, &S_keywords[code]) == 0) return code;
    return 0;
  }
  I32 lo = FIRST_LOWERCASE, hi = KEY_COUNT - 1;
  while (lo <= hi) {
    const I32 mid = (lo + hi) / 2;
    const int c = S_compare(name, len, &S_keywords[mid]);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return 0;
}

extern "C" I32 Quon_keyword(const char *name, I32 len, bool all_keywords) {
  if (len < 1 || len > 16) return 0;
  const I32 code = S_find(name, len);
  if (!code) {
    if (len == 6 && memcmp(name, "elseif", 6) == 0) Quon_ck_warner_d(WARNCAT_28, "elseif should be elsif");
    return 0;
  }
  const struct keyword_info *k = &S_keywords[code];
  if (k->feature && !all_keywords &&
      !((QN_hints & HINTBIT_LOCALIZE_HH) && Quon_feature_is_enabled(k->feature, strlen(k->feature))))
    return 0;
  return k->reserved ? code : -code;
}
