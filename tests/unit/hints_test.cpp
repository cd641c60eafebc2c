// Hints chains and statement labels.
#include <cstring>
#include <string>

#include "support.h"

#ifdef QUON_ALLOC_STRESS
// Exists only in allocation stress builds. The last test sets it to 1 so that the next allocation
// fails.
extern "C" long Quon_debug_alloc_fail_countdown;
#endif

namespace {

// Push adds entries at the front of a chain and Fetch searches from there, so a newer entry hides
// an older one with the same key. Push consumes the reference it is given: a test keeps only the
// returned pointer and frees that once at the end.
class HintsTest : public InterpTest {
 protected:
  static SV *Str(const char *s, bool utf8 = false) {
    SV *sv = Quon_sv_2mortal(Quon_newSVpvn(s, strlen(s)));
    if (utf8) SvUTF8_on(sv);
    return sv;
  }
  static SV *Int(IV i) { return Quon_sv_2mortal(Quon_newSViv(i)); }

  // Pushes key => value in front of chain (the chain's reference passes on).
  static refcounted_he *Push(refcounted_he *chain, const char *key, SV *value) {
    return Quon_refcounted_he_new(chain, Str(key), value);
  }
  // Looks the key up as plain bytes. A key that is absent or deleted yields the address of
  // QN_sv_placeholder, never null, so tests compare addresses.
  static SV *Fetch(const refcounted_he *chain, const char *key) {
    return Quon_refcounted_he_fetch(chain, nullptr, key, strlen(key), 0, 0);
  }
  static std::string Text(SV *sv) {
    STRLEN len;
    const char *pv = SvPV(sv, len);
    // Built from the reported length, so the text need not end in a null byte.
    return std::string(pv, len);
  }
  static std::string CroakText(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    const int code = RunCatching(fn);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0);
    return err;
  }
};

TEST_F(HintsTest, EmptyChainHasNoKeysAndNoLabel) {
  EXPECT_EQ(Fetch(nullptr, "feature_say"), &QN_sv_placeholder);
  EXPECT_EQ(Quon_refcounted_he_fetch(nullptr, Str("k"), nullptr, 0, 0, 0), &QN_sv_placeholder);
  // A caller-owned key is released even when there is nothing to search.
  char *owned = Quon_savepv("k");
  // The call takes over the buffer because of HEKf_FREEKEY, so the test must not free it.
  EXPECT_EQ(Quon_refcounted_he_fetch(nullptr, nullptr, owned, 1, HEKf_FREEKEY, 0), &QN_sv_placeholder);
  EXPECT_EQ(Quon_fetch_cop_label(nullptr, nullptr, nullptr), nullptr);
  Quon_refcounted_he_free(nullptr);
  // Even a null chain gives a real, empty hash, which the caller has to release.
  HV *hv = Quon_refcounted_he_chain_2hv(nullptr);
  EXPECT_EQ(HvUSEDKEYS(hv), 0);
  SvREFCNT_dec(hv);
}

TEST_F(HintsTest, NewestEntryForAKeyDecides) {
  refcounted_he *chain = Push(nullptr, "k", Int(1));
  chain = Push(chain, "other", Int(7));
  chain = Push(chain, "k", Str("x"));
  EXPECT_EQ(Text(Fetch(chain, "k")), "x");
  // A deletion is one more entry: it hides the older values of "k" without removing them, and a
  // later entry can bring the key back.
  chain = Push(chain, "k", &QN_sv_placeholder);
  EXPECT_EQ(Fetch(chain, "k"), &QN_sv_placeholder);
  chain = Push(chain, "k", Int(2));

  SV *v = Fetch(chain, "k");
  ASSERT_TRUE(SvIOK(v));
  EXPECT_EQ(SvIVX(v), 2);
  EXPECT_TRUE(SvTEMP(v));
  EXPECT_EQ(SvIVX(Fetch(chain, "other")), 7);
  EXPECT_EQ(Fetch(chain, "absent"), &QN_sv_placeholder);

  HV *hv = Quon_refcounted_he_chain_2hv(chain);
  // The chain holds five entries, four of them for "k", but the hash gets one key per name.
  EXPECT_EQ(HvUSEDKEYS(hv), 2);
  EXPECT_TRUE(HvHASKFLAGS(hv));
  SV **k = Quon_hv_fetch(hv, "k", 1, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(SvIVX(*k), 2);
  int seen = 0;
  Quon_hv_iterinit(hv);
  while (HE *he = Quon_hv_iternext(hv)) seen += HeKLEN(he) == 1 && HeKEY(he)[0] == 'k';
  EXPECT_EQ(seen, 1);
  SvREFCNT_dec(hv);
  Quon_refcounted_he_free(chain);
}

TEST_F(HintsTest, DeletedKeysLeaveTheHash) {
  refcounted_he *chain = Push(nullptr, "a", Int(1));
  chain = Push(chain, "a", &QN_sv_placeholder);
  chain = Push(chain, "b", &QN_sv_placeholder);
  HV *hv = Quon_refcounted_he_chain_2hv(chain);
  // The total would include placeholders, so 0 shows that deleted keys are left out altogether,
  // also "b", which never had a value.
  EXPECT_EQ(HvTOTALKEYS(hv), 0);
  EXPECT_FALSE(Quon_hv_exists(hv, "a", 1));
  SvREFCNT_dec(hv);
  Quon_refcounted_he_free(chain);
}

TEST_F(HintsTest, ValueKindsSurviveTheRoundTrip) {
  refcounted_he *chain = Push(nullptr, "undef", Quon_sv_2mortal(Quon_newSV(0)));
  chain = Push(chain, "iv", Int(-5));
  // UV_MAX does not fit a signed integer, so the entry has to remember that the value is unsigned.
  chain = Push(chain, "uv", Quon_sv_2mortal(Quon_newSVuv(UV_MAX)));
  chain = Push(chain, "bytes", Str("abc"));
  chain = Push(chain, "utf8", Str("\xc3\xa9", true));
  chain = Push(chain, "nv", Quon_sv_2mortal(Quon_newSVnv(1.5)));
  chain = Push(chain, "empty", Str(""));

  EXPECT_FALSE(SvOK(Fetch(chain, "undef")));
  EXPECT_EQ(SvIVX(Fetch(chain, "iv")), -5);
  SV *uv = Fetch(chain, "uv");
  EXPECT_TRUE(SvIsUV(uv));
  EXPECT_EQ(SvUVX(uv), UV_MAX);
  SV *bytes = Fetch(chain, "bytes");
  EXPECT_EQ(Text(bytes), "abc");
  EXPECT_FALSE(SvUTF8(bytes));
  EXPECT_TRUE(SvREADONLY(bytes));
  // Zero allocated length means that the scalar does not own its buffer, which is why it must also
  // be read-only.
  EXPECT_EQ(SvLEN(bytes), 0u);
  SV *utf8 = Fetch(chain, "utf8");
  EXPECT_EQ(Text(utf8), "\xc3\xa9");
  EXPECT_TRUE(SvUTF8(utf8));
  SV *nv = Fetch(chain, "nv");
  // A floating-point value is kept as its text, so 1.5 comes back as the string "1.5".
  EXPECT_TRUE(SvPOK(nv));
  EXPECT_EQ(Text(nv), "1.5");
  EXPECT_EQ(Text(Fetch(chain, "empty")), "");
  Quon_refcounted_he_free(chain);
}

TEST_F(HintsTest, FetchedStringsAreReadOnlyViewsOfTheEntry) {
  refcounted_he *chain = Push(nullptr, "k", Str("value"));
  SV *v = Fetch(chain, "k");
  const std::string err = CroakText([&] { sv_setsv(v, Int(3)); });
  EXPECT_EQ(err.rfind("Modification of a read-only value attempted", 0), 0u) << err;
  EXPECT_EQ(Text(Fetch(chain, "k")), "value");
  Quon_refcounted_he_free(chain);
}

TEST_F(HintsTest, KeysByValueAndByBytes) {
  refcounted_he *chain = Push(nullptr, "k", Int(1));
  EXPECT_EQ(SvIVX(Quon_refcounted_he_fetch(chain, Str("k"), nullptr, 0, 0, 0)), 1);
  // A shared-key value brings its own hash.
  SV *shared = Quon_sv_2mortal(Quon_newSVpvn_share("k", 1, 0));
  EXPECT_EQ(SvIVX(Quon_refcounted_he_fetch(chain, shared, nullptr, 0, 0, 0)), 1);
  // An owned key buffer is released whether or not a value is given.
  EXPECT_EQ(SvIVX(Quon_refcounted_he_fetch(chain, nullptr, Quon_savepv("k"), 1, HEKf_FREEKEY, 0)), 1);
  // When both are given, the key value decides: "k" is found although the buffer says "zz".
  EXPECT_EQ(SvIVX(Quon_refcounted_he_fetch(chain, Str("k"), Quon_savepv("zz"), 2, HEKf_FREEKEY, 0)), 1);
  // The UTF-8 state is part of the key.
  EXPECT_EQ(Quon_refcounted_he_fetch(chain, nullptr, "k", 1, HEKf_UTF8, 0), &QN_sv_placeholder);
  Quon_refcounted_he_free(chain);
}

TEST_F(HintsTest, DowngradableUtf8KeysAreStoredAsBytes) {
  SV *key = Str("\xc3\xa9", true);  // U+00E9 as UTF-8
  refcounted_he *chain = Quon_refcounted_he_new(nullptr, key, Int(1));
  // The two UTF-8 bytes stand for one character that fits a byte, so the entry stores \xe9 and
  // only notes that the key came as UTF-8.
  EXPECT_EQ(chain->refcounted_he_flags & (HEKf_UTF8 | HEKf_WASUTF8), HEKf_WASUTF8);
  // The stored entry no longer matches the UTF-8 spelling it was made with; the plain byte finds
  // it.
  EXPECT_EQ(Quon_refcounted_he_fetch(chain, key, nullptr, 0, 0, 0), &QN_sv_placeholder);
  EXPECT_EQ(SvIVX(Fetch(chain, "\xe9")), 1);

  SV *wide = Str("\xe2\x82\xac", true);  // U+20AC stays UTF-8
  chain = Quon_refcounted_he_new(chain, wide, Int(2));
  EXPECT_EQ(chain->refcounted_he_flags & (HEKf_UTF8 | HEKf_WASUTF8), HEKf_UTF8);
  EXPECT_EQ(SvIVX(Quon_refcounted_he_fetch(chain, wide, nullptr, 0, 0, 0)), 2);
  // The same three bytes without the UTF-8 flag are a different key.
  EXPECT_EQ(Fetch(chain, "\xe2\x82\xac"), &QN_sv_placeholder);
  Quon_refcounted_he_free(chain);
}

TEST_F(HintsTest, SharedTailsLiveUntilTheirLastOwnerLetsGo) {
  refcounted_he *base = Push(nullptr, "k", Int(1));
  refcounted_he *a = Push(Quon_refcounted_he_inc(base), "a", Int(2));
  refcounted_he *b = Push(Quon_refcounted_he_inc(base), "b", Int(3));
  Quon_refcounted_he_free(base);
  Quon_refcounted_he_free(a);
  // The count goes from 1 to 3 with the two shared pushes, then to 2 and 1 as base and a are
  // freed. The entry stays readable here because b still holds it.
  EXPECT_EQ(base->refcounted_he_refcnt, 1u);
  EXPECT_EQ(SvIVX(Fetch(b, "k")), 1);
  EXPECT_EQ(Fetch(b, "a"), &QN_sv_placeholder);
  Quon_refcounted_he_free(b);
}

TEST_F(HintsTest, LabelIsTheNewestEntryOnly) {
  refcounted_he *chain = Push(nullptr, "h", Int(1));
  chain = Quon_store_cop_label(chain, "LOOP");
  STRLEN len = 0;
  // Preset to a value that is no valid answer, so the 0 below proves that the call wrote it.
  U32 flags = 99;
  const char *label = Quon_fetch_cop_label(chain, &len, &flags);
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label, "LOOP");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(SvIVX(Fetch(chain, "h")), 1);

  chain = Push(chain, "h", Int(2));
  // The label counts only while it is the front entry; the newer hint hides it from this call,
  // though it stays in the chain.
  EXPECT_EQ(Quon_fetch_cop_label(chain, &len, &flags), nullptr);
  // A hint named ":" whose value is not a string is no label.
  refcounted_he *colon = Push(nullptr, ":", Int(5));
  EXPECT_EQ(Quon_fetch_cop_label(colon, nullptr, nullptr), nullptr);
  refcounted_he *utf8 = Quon_refcounted_he_new(nullptr, Str(":"), Str("\xc3\xa9", true));
  EXPECT_NE(Quon_fetch_cop_label(utf8, nullptr, &flags), nullptr);
  EXPECT_EQ(flags, (U32)SVf_UTF8);

  HV *hv = Quon_refcounted_he_chain_2hv(chain);
  // The two entries for "h" collapse into one key; the label is the other, under the name ":".
  EXPECT_EQ(HvUSEDKEYS(hv), 2);
  SV **seen = Quon_hv_fetch(hv, ":", 1, 0);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(Text(*seen), "LOOP");
  SvREFCNT_dec(hv);
  for (refcounted_he *c : {chain, colon, utf8}) Quon_refcounted_he_free(c);
}

TEST_F(HintsTest, UnknownValueKindPanics) {
  refcounted_he *chain = Push(nullptr, "k", Int(1));
  // Replaces only the bits that select the value kind, with one that the fetch does not know; the
  // message prints it in hexadecimal.
  chain->refcounted_he_flags = (unsigned char)((chain->refcounted_he_flags & ~HVrhek_typemask) | 0x60);
  const std::string err = CroakText([&] { Fetch(chain, "k"); });
  EXPECT_EQ(err.rfind("panic: refcounted_he_value bad flags 60", 0), 0u) << err;
  Quon_refcounted_he_free(chain);
}

#ifdef QUON_ALLOC_STRESS
TEST_F(HintsTest, OutOfMemoryForAnEntryEndsTheProcess) {
  // The statement runs in a child process, so neither the armed counter nor the exit affects the
  // other tests.
  EXPECT_EXIT(
      {
        Quon_debug_alloc_fail_countdown = 1;
        Quon_store_cop_label(nullptr, "L");
      },
      testing::ExitedWithCode(1), "^Out of memory!\n$");
}
#endif

}  // namespace
