// Constructors, mortals, references, blessing and shared-key values.
#include <cstdio>

#include "sv_testutil.h"

using SvNewTest = SvFixture;

// A stash with a name, built by hand: the name record follows the buckets.
static HV *NamedStash(const char *name) {
  HV *stash = (HV *)Quon_newSV_type(SVt_PVHV);
  // One zeroed block holds eight empty bucket pointers and, right behind them, the aux structure.
  // The eight has to agree with where HvAUX looks, or the name would be stored in the wrong place.
  char *mem = (char *)Quon_safesyscalloc(1, 8 * sizeof(HE *) + sizeof(struct xpvhv_aux));
  HvARRAY(stash) = (HE **)mem;
  SvFLAGS(stash) |= SVf_OOK;
  const size_t len = strlen(name);
  // Two bytes beyond the length: one for the NUL that memcpy brings along and one more that stays
  // zero.
  HEK *hek = (HEK *)Quon_safesyscalloc(1, sizeof(HEK) + len + 2);
  hek->hek_len = (I32)len;
  memcpy(hek->hek_key, name, len + 1);
  HvAUX(stash)->xhv_name = hek;
  return stash;
}

// A shared key entry built by hand, count 1.
static HEK *SharedKey(const char *key, U8 flags) {
  const size_t len = strlen(key);
  // The key sits inside a larger entry that also carries the count. The caller gets a pointer to
  // the inner key, so that pointer must not be passed to a free function; SHARED_HEK_REFCNT finds
  // its way back to the entry.
  struct shared_he *e = (struct shared_he *)Quon_safesyscalloc(1, sizeof(struct shared_he) + len + 2);
  HEK *hek = &e->shared_he_hek;
  hek->hek_len = (I32)len;
  memcpy(hek->hek_key, key, len + 1);
  HEK_FLAGS(hek) = flags;
  SHARED_HEK_REFCNT(hek) = 1;
  return hek;
}

// Builds the address as it appears in a stringified reference, lower-case hex after "0x". A 64-bit
// address needs at most 19 bytes with its NUL, so the buffer is large enough.
static std::string Hex(const void *p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%lx", (unsigned long)PTR2UV(p));
  return buf;
}

TEST_F(SvNewTest, StringConstructorsAndTheirLengths) {
  SV *undef = Quon_newSVpv(nullptr, 0);
  // A length of 0 asks for the C string to be measured, giving "abc", while 2 takes just "ab". A
  // null pointer gives an undefined value instead of an empty string.
  SV *all = Quon_newSVpv("abc", 0);
  SV *two = Quon_newSVpv("abc", 2);
  EXPECT_FALSE(SvOK(undef));
  EXPECT_EQ(PvOf(all), "abc");
  EXPECT_EQ(PvOf(two), "ab");
  const SSize_t ix = QN_tmps_ix;
  // With SVs_TEMP the new value goes straight onto the temporaries stack, which then owns its
  // count. That is why m is absent from the values released at the end.
  SV *m = Quon_newSVpvn_flags("\xc3\xa9", 2, SVf_UTF8 | SVs_TEMP);
  EXPECT_TRUE(SvUTF8(m) && SvTEMP(m));
  EXPECT_EQ(QN_tmps_ix, ix + 1);
  EXPECT_EQ(QN_tmps_stack[QN_tmps_ix], m);
  SV *iv = Quon_newSViv(-1);
  SV *uv = Quon_newSVuv(UV_MAX);
  SV *nv = Quon_newSVnv(0.5);
  EXPECT_EQ(SvIVX(iv), -1);
  EXPECT_TRUE(SvIsUV(uv));
  EXPECT_EQ(SvNVX(nv), 0.5);
  SV *av = Quon_newSV_type(SVt_PVAV);
  EXPECT_EQ(AvFILLp((AV *)av), -1);
  EXPECT_EQ(AvMAX((AV *)av), -1);
  for (SV *sv : {undef, all, two, iv, uv, nv}) SvREFCNT_dec(sv);
}

TEST_F(SvNewTest, MortalsAndImmortals) {
  const SSize_t ix = QN_tmps_ix;
  // Null and the immortal values come back unchanged and take no entry, so the index checked below
  // has not moved.
  EXPECT_EQ(Quon_sv_2mortal(&QN_sv_undef), &QN_sv_undef);
  EXPECT_EQ(Quon_sv_2mortal(&QN_sv_yes), &QN_sv_yes);
  EXPECT_EQ(Quon_sv_2mortal(nullptr), nullptr);
  EXPECT_EQ(QN_tmps_ix, ix);
  SV *ro = Quon_newSViv(7);
  SvREADONLY_on(ro);
  Quon_sv_2mortal(ro);  // read-only but not immortal: pushed
  EXPECT_EQ(QN_tmps_ix, ix + 1);
  SV *twice = Quon_newSViv(1);
  // The count rises from 1 to 3. Each of the two sv_2mortal calls hands one count to an entry, so
  // FREETMPS takes it back to 1 and the value survives.
  Quon_SvREFCNT_inc(twice);
  Quon_SvREFCNT_inc(twice);
  Quon_sv_2mortal(twice);
  Quon_sv_2mortal(twice);
  EXPECT_EQ(QN_tmps_ix, ix + 3);
  SV *fresh = Quon_sv_newmortal();
  // The flags equal SVs_TEMP exactly, so a fresh mortal has no type bits and no value flags: it is
  // undefined.
  EXPECT_EQ(SvFLAGS(fresh), (U32)SVs_TEMP);
  FREETMPS;
  EXPECT_EQ(SvREFCNT(twice), 1u);  // one count per entry
  EXPECT_FALSE(SvTEMP(twice));
  SvREFCNT_dec(twice);
}

TEST_F(SvNewTest, CopiesOfFreedAndNullValues) {
  EXPECT_EQ(Quon_newSVsv(nullptr), nullptr);
  SV dead{};
  // Flags equal to the type mask mark a freed head; the head left behind by sv_replace has the
  // same pattern.
  dead.sv_flags = SVTYPEMASK;
  // Starts as a non-null value, so a null afterwards can only come from the call.
  SV *copy = &QN_sv_yes;
  const std::string err = StderrOf([&] { copy = Quon_newSVsv(&dead); });
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(StartsWith(err, "semi-panic: attempt to dup freed string")) << err;
}

TEST_F(SvNewTest, ReferencesCountTheirReferent) {
  SV *target = Quon_sv_2mortal(Quon_newSViv(5));
  // The count is 1 for the temporaries entry, 2 after this line and 3 after newRV. newRV_noinc
  // adds none but takes over an existing one, so releasing both references brings it from 3 down
  // to 1.
  Quon_SvREFCNT_inc(target);
  SV *ref = Quon_newRV(target);
  EXPECT_EQ(SvREFCNT(target), 3u);
  EXPECT_FALSE(SvTEMP(target));  // a referent is no longer a temporary
  EXPECT_EQ(SvTYPE(ref), SVt_IV);
  SV *noinc = Quon_newRV_noinc(target);
  EXPECT_EQ(SvREFCNT(target), 3u);
  SvREFCNT_dec(noinc);
  SvREFCNT_dec(ref);
  EXPECT_EQ(SvREFCNT(target), 1u);  // the temporaries entry still holds one
}

TEST_F(SvNewTest, DroppingTheLastReferenceIsDeferred) {
  SV *target = newSVpvs("alive");
  SV *ref = Quon_newRV_noinc(target);
  const IV live = QN_sv_count;
  // Without the immediate flag the reference's count passes to the temporaries stack, so the
  // target can still be read until FREETMPS.
  Quon_sv_unref_flags(ref, 0);
  EXPECT_FALSE(SvROK(ref));
  EXPECT_EQ(QN_sv_count, live);  // still alive, now a temporary
  EXPECT_EQ(PvOf(target), "alive");
  FREETMPS;
  EXPECT_EQ(QN_sv_count, live - 1);
  SV *now = Quon_newSViv(1);
  // The assignment gives ref its own count on the new value, and FREETMPS then drops the temporary
  // reference. That leaves ref as the only holder, so the immediate unref below must free the
  // value on the spot.
  Quon_sv_setsv_flags(ref, Quon_sv_2mortal(Quon_newRV_noinc(now)), 0);
  FREETMPS;
  const IV before = QN_sv_count;
  Quon_sv_unref_flags(ref, SV_IMMEDIATE_UNREF);
  EXPECT_EQ(QN_sv_count, before - 1);
  SvREFCNT_dec(ref);
}

TEST_F(SvNewTest, NewSVrvEmptiesTheValueFirst) {
  SV *rv = newSVpvs("a string with a buffer");
  SV *inner = Quon_newSVrv(rv, nullptr);
  EXPECT_TRUE(SvROK(rv));
  EXPECT_EQ(SvRV(rv), inner);
  EXPECT_EQ(SvTYPE(rv), SVt_PV);
  // The string's buffer is gone, although the value keeps its type PV: a reference does not need
  // the string space.
  EXPECT_EQ(SvLEN(rv), 0u);
  EXPECT_EQ(SvFLAGS(rv) & (SVf_POK | SVp_POK), 0u);
  EXPECT_EQ(SvREFCNT(inner), 1u);
  // A reference made again releases the old referent.
  const IV live = QN_sv_count;
  SV *second = Quon_newSVrv(rv, nullptr);
  EXPECT_EQ(SvRV(rv), second);
  EXPECT_TRUE(SvTEMP(inner));  // the old referent lives until temporaries go
  FREETMPS;
  // The count was taken while inner was alive. Making second added one and freeing inner removed
  // one, so the total is the same again.
  EXPECT_EQ(QN_sv_count, live);
  // Each setref call makes a new inner value of the matching kind and points rv at it. A null
  // class name leaves that value unblessed, and the referent it replaces is dropped.
  Quon_sv_setref_iv(rv, nullptr, -4);
  EXPECT_EQ(SvIVX(SvRV(rv)), -4);
  Quon_sv_setref_uv(rv, nullptr, UV_MAX);
  EXPECT_EQ(SvUVX(SvRV(rv)), UV_MAX);
  Quon_sv_setref_nv(rv, nullptr, 1.25);
  EXPECT_EQ(SvNVX(SvRV(rv)), 1.25);
  Quon_sv_setref_pvn(rv, nullptr, "xy", 2);
  EXPECT_EQ(PvOf(SvRV(rv)), "xy");
  int object = 0;
  Quon_sv_setref_pv(rv, nullptr, &object);
  EXPECT_EQ(SvIVX(SvRV(rv)), PTR2IV(&object));
  // A null pointer does not become a reference to 0: it makes rv undefined. FREETMPS then clears
  // the referents whose release was put off.
  Quon_sv_setref_pv(rv, nullptr, nullptr);
  FREETMPS;
  EXPECT_FALSE(SvOK(rv));
  SvREFCNT_dec(rv);
}

TEST_F(SvNewTest, BlessingCountsObjectsAndMovesTheStash) {
  HV *foo = NamedStash("Foo");
  HV *bar = NamedStash("Bar");
  SV *target = Quon_newSViv(1);
  SV *ref = Quon_newRV_noinc(target);
  const IV objects = QN_sv_objcount;
  const U32 foo_count = SvREFCNT(foo);
  EXPECT_EQ(Quon_sv_bless(ref, foo), ref);
  EXPECT_EQ(QN_sv_objcount, objects + 1);
  // An integer body has no place for a stash, so blessing raises the type to PVMG. The object
  // holds a count on its stash, which is what moves from foo to bar when it is blessed again.
  EXPECT_EQ(SvTYPE(target), SVt_PVMG);
  EXPECT_TRUE(SvOBJECT(target));
  EXPECT_EQ(SvSTASH(target), foo);
  EXPECT_EQ(SvREFCNT(foo), foo_count + 1);
  EXPECT_TRUE(Quon_sv_isobject(ref));
  EXPECT_TRUE(Quon_sv_isa(ref, "Foo"));
  EXPECT_FALSE(Quon_sv_isa(ref, "Bar"));
  EXPECT_STREQ(Quon_sv_reftype(target, 1), "Foo");
  EXPECT_STREQ(Quon_sv_reftype(target, 0), "SCALAR");
  Quon_sv_bless(ref, bar);  // blessed again: the count stays, the stash moves
  EXPECT_EQ(QN_sv_objcount, objects + 1);
  EXPECT_EQ(SvREFCNT(foo), foo_count);
  EXPECT_TRUE(Quon_sv_isa(ref, "Bar"));
  SV *plain = Quon_newSViv(3);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_bless(plain, foo); }), "Can't bless non-reference value"));
  EXPECT_FALSE(Quon_sv_isobject(plain));
  SV *ro = Quon_newSViv(2);
  SvREADONLY_on(ro);
  SV *roref = Quon_newRV(ro);
  // The check looks at the referent: roref itself is writable, yet the bless dies and ro does not
  // become an object.
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_bless(roref, foo); }), "Modification of a read-only value"));
  EXPECT_FALSE(SvOBJECT(ro));
  // An anonymous class.
  HV *anon = (HV *)Quon_newSV_type(SVt_PVHV);
  SV *aref = Quon_newRV_noinc(Quon_newSV(0));
  Quon_sv_bless(aref, anon);
  EXPECT_STREQ(Quon_sv_reftype(SvRV(aref), 1), "__ANON__");
  // "__ANON__" is only a name for display. A stash without a name matches no class name, not even
  // that one.
  EXPECT_FALSE(Quon_sv_isa(aref, "__ANON__"));
  for (SV *sv : {plain, roref}) SvREFCNT_dec(sv);
  SvREADONLY_off(ro);
  SvREFCNT_dec(ro);
}

TEST_F(SvNewTest, ReferencesStringifyWithTypeAndAddress) {
  ENTER;
  SV *scalar = Quon_newSViv(1);
  SV *sref = Quon_newRV(scalar);
  EXPECT_EQ(PvOf(sref), "SCALAR(" + Hex(scalar) + ")");
  SV *refref = Quon_newRV(sref);
  // The word depends on the referent: a reference to a reference reads REF, and a blessed referent
  // puts its class in front, as in Foo=ARRAY(0x...).
  EXPECT_EQ(PvOf(refref), "REF(" + Hex(sref) + ")");
  SV *array = Quon_newSV_type(SVt_PVAV);
  SV *aref = Quon_newRV(array);
  Quon_sv_bless(aref, NamedStash("Foo"));
  EXPECT_EQ(PvOf(aref), "Foo=ARRAY(" + Hex(array) + ")");
  SV *hash = Quon_newSV_type(SVt_PVHV);
  SV *href = Quon_newRV(hash);
  EXPECT_EQ(PvOf(href), "HASH(" + Hex(hash) + ")");
  // The text is not cached: the value stays a reference.
  EXPECT_TRUE(SvROK(href));
  EXPECT_FALSE(SvPOK(href));
  SV *nullref = Quon_newSV_type(SVt_IV);
  SvROK_on(nullref);
  EXPECT_EQ(PvOf(nullref), "NULLREF");
  // The flag was set by hand with no referent behind it, so it is taken off before the value is
  // released.
  SvROK_off(nullref);
  LEAVE;
  for (SV *sv : {refref, sref, scalar, nullref}) SvREFCNT_dec(sv);
}

TEST_F(SvNewTest, ReferenceTypeNames) {
  SV *lv = Quon_newSV_type(SVt_PVLV);
  LvTYPE(lv) = 't';
  EXPECT_STREQ(Quon_sv_reftype(lv, 0), "SCALAR");
  LvTYPE(lv) = 'x';
  EXPECT_STREQ(Quon_sv_reftype(lv, 0), "LVALUE");
  SV *copied_glob = Quon_newSV_type(SVt_PVGV);  // not a real glob
  EXPECT_STREQ(Quon_sv_reftype(copied_glob, 0), "SCALAR");
  SV *ref = Quon_newRV(lv);
  EXPECT_STREQ(Quon_sv_reftype(ref, 0), "REF");
  SvREFCNT_dec(ref);
  // Only the type letter was ever set on this value, with no target behind it, so it is cleared
  // before the release.
  LvTYPE(lv) = 0;
  for (SV *sv : {lv, copied_glob}) SvREFCNT_dec(sv);
}

TEST_F(SvNewTest, SharedKeyValues) {
  HEK *hek = SharedKey("key", 0);
  SV *sv = Quon_newSVhek(hek);
  // The value points into the key and adds a count to it instead of copying. A buffer length of 0
  // says that the value does not own those bytes.
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 2u);
  EXPECT_EQ(SvPVX(sv), HEK_KEY(hek));
  EXPECT_EQ(SvLEN(sv), 0u);
  // The mask drops the low byte, which holds the type, so only the flags are compared.
  EXPECT_EQ(SvFLAGS(sv) & 0xffffff00U, 0x9004400U);
  // Assigned with key sharing, the target shares the key as well.
  SV *target = Quon_newSV(0);
  Quon_sv_setsv_flags(target, sv, SV_GET_MAGIC | SV_SHARE_KEYS);
  EXPECT_EQ(SvPVX(target), HEK_KEY(hek));
  EXPECT_EQ(SHARED_HEK_REFCNT(hek), 3u);
  EXPECT_TRUE(SvREADONLY(target) && SvFAKE(target));
  // Without it, the bytes are copied.
  SV *copy = Quon_newSVsv(sv);
  EXPECT_NE(SvPVX(copy), HEK_KEY(hek));
  EXPECT_EQ(PvOf(copy), "key");
  EXPECT_FALSE(SvREADONLY(copy));
  SvREFCNT_dec(copy);
  // Keys that are not shareable are copied; a UTF-8 key keeps its flag.
  HEK *unshared = SharedKey("u", HEKf_UNSHARED | HEKf_UTF8);
  SV *u = Quon_newSVhek(unshared);
  EXPECT_EQ(SHARED_HEK_REFCNT(unshared), 1u);
  EXPECT_TRUE(SvUTF8(u));
  EXPECT_NE(SvLEN(u), 0u);
  SvREFCNT_dec(u);
  HEK *was_utf8 = SharedKey("\xe9", HEKf_WASUTF8);
  SV *w = Quon_newSVhek(was_utf8);
  // The key is stored as the single byte e9 but marked as having been UTF-8, so the value gets the
  // two-byte form back together with the flag.
  EXPECT_EQ(PvOf(w), "\xc3\xa9");
  EXPECT_TRUE(SvUTF8(w));
  SvREFCNT_dec(w);
  EXPECT_FALSE(SvOK(Quon_sv_2mortal(Quon_newSVhek(nullptr))));
  // The shared values are left alive: releasing a key is built with the
  // shared key table.
}

TEST_F(SvNewTest, TaintBitLivesInTheTaintMagic) {
  SV *sv = newSVpvs("x");
  EXPECT_FALSE(Quon_sv_tainted(sv));
  // On a value without taint magic, untainting must be harmless and must not leave it tainted.
  Quon_sv_untaint(sv);  // nothing to do
  EXPECT_FALSE(Quon_sv_tainted(sv));
  SvREFCNT_dec(sv);
}
