// The older entry points: the direct reads of the plain forms, hash access
// with signed key lengths, glob names, the save-stack forms and the run
// functions kept under an op's own name.
#include "ppop_support.h"

namespace {

// The counter is shared by the whole process, so a test may compare it with absolute numbers only
// because SetUp puts it back to zero.
int g_gets;
// The comma expression counts the call and then yields 0, so the hook leaves a trace without
// touching the value it is attached to.
int CountGet(SV *, MAGIC *) { return ++g_gets, 0; }
// The first slot is the get hook. The others stay null, so counting reads is the one effect of
// this magic.
MGVTBL count_get_vtbl = {CountGet, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class CompatTest : public InterpTest {
 protected:
  // The base fixture goes first because the main stash is built inside the interpreter it sets up.
  // TearDown undoes the two in the opposite order.
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
    g_gets = 0;
  }
  void TearDown() override {
    TearDownMainStash();
    InterpTest::TearDown();
  }
  // An integer value with a counting get-magic whose integer is still
  // marked valid, as a value is between a get and the next change.
  static SV *CachedMagicInteger(IV value) {
    SV *sv = Quon_newSViv(value);
    // The vtable has static storage, so the magic entry can point at it for as long as the value
    // lives.
    Quon_sv_magicext(sv, nullptr, '~', &count_get_vtbl, nullptr, 0);
    // The flag is set after the magic is attached, so the direct reads find a valid integer
    // whatever attaching did to the flags.
    SvFLAGS(sv) |= SVf_IOK;
    return sv;
  }
};

// The two direct reads come first and leave the counter at 0. Each converting read that follows
// runs the get hook once, taking it to 1 and then 2, while the number read stays 42 throughout.
TEST_F(CompatTest, PlainReadsUseTheValidSlotAndSkipMagic) {
  SV *sv = CachedMagicInteger(42);
  EXPECT_EQ(Quon_sv_iv(sv), 42);
  EXPECT_EQ(Quon_sv_uv(sv), 42u);
  EXPECT_EQ(g_gets, 0);
  EXPECT_EQ(Quon_sv_2iv(sv), 42);
  EXPECT_EQ(g_gets, 1);
  EXPECT_EQ(Quon_sv_2uv(sv), 42u);
  EXPECT_EQ(g_gets, 2);
  SvREFCNT_dec(sv);

  SV *num = Quon_newSVnv(2.5);
  EXPECT_EQ(Quon_sv_nv(num), 2.5);
  // The string has no number slot yet, so the read converts it: the leading 7.25 is taken and the
  // trailing x ends the number. The text itself is unchanged, as the next reads show.
  SV *str = Quon_newSVpvn("7.25x", 5);
  EXPECT_EQ(Quon_sv_nv(str), 7.25);
  STRLEN len = 0;
  EXPECT_STREQ(Quon_sv_pvn(str, &len), "7.25x");
  EXPECT_EQ(len, 5u);
  // The number is given a string form on demand. The returned text is compared before the values
  // are released at the end.
  EXPECT_STREQ(Quon_sv_2pv_nolen(num), "2.5");
  EXPECT_STREQ(Quon_sv_pv(num), "2.5");
  for (SV *v : {num, str}) SvREFCNT_dec(v);
}

TEST_F(CompatTest, ByteAndUtf8Forms) {
  // Five bytes hold four characters here. The byte form rewrites the value itself to four bytes
  // and clears its UTF-8 mark. The UTF-8 form then starts from that changed value and brings back
  // five bytes and the mark, so the order of the two calls matters.
  SV *sv = Quon_newSVpvn("caf\xc3\xa9", 5);
  SvUTF8_on(sv);
  STRLEN len = 0;
  EXPECT_STREQ(Quon_sv_pvbyten(sv, &len), "caf\xe9");
  EXPECT_EQ(len, 4u);
  EXPECT_FALSE(SvUTF8(sv));
  EXPECT_STREQ(Quon_sv_pvutf8n(sv, &len), "caf\xc3\xa9");
  EXPECT_EQ(len, 5u);
  EXPECT_TRUE(SvUTF8(sv));
  // U+263A does not fit in one byte, so the downgrade must die. The value has to keep its UTF-8
  // mark, since a half-converted string would be read wrongly afterwards.
  SV *wide = Quon_newSVpvn("\xe2\x98\xba", 3);
  SvUTF8_on(wide);
  testing::internal::CaptureStderr();
  EXPECT_NE(RunCatching([&] { Quon_sv_pvbyte(wide); }), 0);
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the text.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Wide character", 0), 0u);
  EXPECT_TRUE(SvUTF8(wide));
  for (SV *v : {sv, wide}) SvREFCNT_dec(v);
}

TEST_F(CompatTest, HashAccessWithSignedLengths) {
  HV *hv = Quon_newHV();
  // A negative length marks the key bytes as UTF-8: "caf\x{e9}" in either
  // form is one key.
  Quon_hv_store(hv, "caf\xc3\xa9", -5, Quon_newSViv(1), 0);
  // The key was stored from five UTF-8 bytes with length -5 and is looked up here as four plain
  // bytes with length 4. Both name the same four characters and must reach one entry.
  SV **slot = Quon_hv_fetch(hv, "caf\xe9", 4, 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(SvIVX(*slot), 1);
  EXPECT_TRUE(Quon_hv_exists(hv, "caf\xc3\xa9", -5));

  EXPECT_EQ(Quon_hv_fetch(hv, "new", 3, 0), nullptr);
  // The last argument asks for the entry to be created when it is absent. The plain fetch before
  // it returned null and created nothing, and the one after it must find this same slot.
  SV **made = Quon_hv_fetch(hv, "new", 3, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Quon_hv_fetch(hv, "new", 3, 0), made);

  SV *doomed = Quon_newSViv(5);
  // The extra count keeps the value alive for the check below: 1 from creation plus 1 here makes
  // 2, the hash takes over one of them, and the discarding delete brings it back to 1.
  SvREFCNT_inc(doomed);
  Quon_hv_store(hv, "gone", 4, doomed, 0);
  EXPECT_EQ(Quon_hv_delete(hv, "gone", 4, G_DISCARD), nullptr);
  EXPECT_EQ(SvREFCNT(doomed), 1u);  // the hash's count was released
  EXPECT_FALSE(Quon_hv_exists(hv, "gone", 4));
  SvREFCNT_dec(doomed);
  SvREFCNT_dec((SV *)hv);
}

TEST_F(CompatTest, GlobNamesAndSlots) {
  GV *gv = Quon_gv_fetchpvn_flags("thing", 5, GVFETCH_ADD, SVt_PV);
  SV *name = Quon_newSV(0);
  Quon_gv_fullname(name, gv);
  EXPECT_STREQ(SvPV_nolen(name), "main::thing");
  // The name is written over the earlier text, not appended to it, so the same scalar can be
  // reused. The prefix goes in front of the package name.
  Quon_gv_fullname3(name, gv, "&");
  EXPECT_STREQ(SvPV_nolen(name), "&main::thing");
  SvREFCNT_dec(name);

  EXPECT_EQ(GvAV(gv), nullptr);
  // The call returns the glob, not the new array, which is then reached through the glob's slot.
  EXPECT_EQ(Quon_gv_AVadd(gv), gv);
  EXPECT_EQ(SvTYPE(GvAV(gv)), SVt_PVAV);
  Quon_gv_HVadd(gv);
  EXPECT_EQ(SvTYPE(GvHV(gv)), SVt_PVHV);
  Quon_gv_IOadd(gv);
  EXPECT_EQ(SvTYPE(GvIOp(gv)), SVt_PVIO);

  // A glob named into itself takes the "*" of its string form.
  GV *self = Quon_gv_fetchpvn_flags("self", 4, GVFETCH_ADD, SVt_PV);
  Quon_gv_fullname((SV *)self, self);
  EXPECT_STREQ(SvPV_nolen((SV *)self), "*main::self");

  IO *io = Quon_newIO();
  EXPECT_EQ(SvTYPE(io), SVt_PVIO);
  SvREFCNT_dec((SV *)io);
}

TEST_F(CompatTest, SaveListRestoresElementsOneToCount) {
  // The save stack takes elements 1 to count and leaves element 0 out. A count of 0 therefore
  // pushes nothing, while a count of 2 covers "one" and "two", so "zero" keeps its changed text
  // after the scope is left.
  SV *items[3] = {Quon_newSVpvn("zero", 4), Quon_newSVpvn("one", 3), Quon_newSVpvn("two", 3)};
  const I32 before = QN_savestack_ix;
  ENTER;
  Quon_save_list(items, 0);
  EXPECT_EQ(QN_savestack_ix, before);
  Quon_save_list(items, 2);
  for (SV *sv : items) Quon_sv_setpvn(sv, "changed", 7);
  LEAVE;
  EXPECT_STREQ(SvPV_nolen(items[0]), "changed");
  EXPECT_STREQ(SvPV_nolen(items[1]), "one");
  EXPECT_STREQ(SvPV_nolen(items[2]), "two");
  for (SV *sv : items) SvREFCNT_dec(sv);
}

TEST_F(CompatTest, SaveFormsFreeAtScopeExit) {
  SV *sv = Quon_newSV(0);
  // With two counts held, leaving the scope may drop one and the value can still be inspected.
  SvREFCNT_inc(sv);
  ENTER;
  Quon_save_freesv(sv);
  // The block comes from the interpreter's own allocator because the scope exit releases it
  // through that allocator.
  Quon_save_freepv((char *)Quon_safesysmalloc(8));
  LEAVE;
  EXPECT_EQ(SvREFCNT(sv), 1u);
  SvREFCNT_dec(sv);
}

TEST_F(CompatTest, SmallForwarders) {
  U8 buf[8];
  // The return value points just past the last byte written. 0x263a splits into the bits 0010,
  // 011000 and 111010, which give the bytes e2, 98 and ba, hence buf + 3.
  EXPECT_EQ(Quon_uvuni_to_utf8(buf, 0x263a), buf + 3);
  EXPECT_EQ(memcmp(buf, "\xe2\x98\xba", 3), 0);
  const U8 *end = nullptr;
  EXPECT_TRUE(Quon_is_utf8_string_loc(buf, 3, &end));
  EXPECT_EQ(end, buf + 3);
  // Two of the three bytes are a cut-off character, so the check must refuse them.
  EXPECT_FALSE(Quon_is_utf8_string_loc(buf, 2, &end));
  EXPECT_TRUE(std::isinf(Quon_huge()) && Quon_huge() > 0);
}

using CompatRunTest = PPOpTest;

// Each kept name runs exactly as the shared run function does for its op.
TEST_F(CompatRunTest, KeptNamesRunAsTheSharedFunction) {
  // The shared function serves several ops and tells them apart by the type of the current op, so
  // both runs of a row are given the same type, operands and private bits.
  struct Case {
    OP *(*kept)(void);
    OP *(*shared)(void);
    I32 type;
    std::initializer_list<Operand> operands;
    U8 priv;
  };
  const Case cases[] = {
      {Quon_pp_slt, Quon_pp_sle, OP_SLT, {S("abc"), S("abd")}, 0},
      {Quon_pp_sgt, Quon_pp_sle, OP_SGT, {S("abc"), S("abd")}, 0},
      {Quon_pp_sge, Quon_pp_sle, OP_SGE, {S("b"), S("b")}, 0},
      {Quon_pp_hex, Quon_pp_oct, OP_HEX, {S("ff")}, 0},
      {Quon_pp_rindex, Quon_pp_index, OP_RINDEX, {S("hello"), S("l")}, 2},
      {Quon_pp_lcfirst, Quon_pp_ucfirst, OP_LCFIRST, {S("ABC")}, 0},
      {Quon_pp_sqrt, Quon_pp_sin, OP_SQRT, {N(16)}, 0},
      {Quon_pp_cos, Quon_pp_sin, OP_COS, {N(0)}, 0},
  };
  for (const Case &c : cases) {
    const std::string want = Run(c.shared, c.type, c.operands, c.priv);
    EXPECT_EQ(Run(c.kept, c.type, c.operands, c.priv), want) << QN_op_name[c.type];
  }
  // The loop shows only that two functions agree. This line fixes one actual outcome, "abc" being
  // less than "abd", so that two equally wrong results would not pass.
  EXPECT_EQ(Run(Quon_pp_slt, OP_SLT, {S("abc"), S("abd")}), "yes");
}

TEST_F(CompatRunTest, KeptNamesForwardToTheTableEntry) {
// The list macro expands this once per row. It pastes the enum name onto OP_ to index the table
// and prints the kept name when the entry differs.
#define QUON_CHECK_ROW(name, ENUM, shared) EXPECT_EQ(QN_ppaddr[OP_##ENUM], (Quon_ppaddr_t)shared) << #name;
  QUON_COMPAT_RUN_FUNCTIONS(QUON_CHECK_ROW)
#undef QUON_CHECK_ROW
}

TEST_F(CompatRunTest, OpsThatNeverRun) {
  EXPECT_EQ(Run(Quon_pp_padany, OP_PADANY, {}), "die:NOT IMPL LINE 686.\n");
  EXPECT_EQ(Run(Quon_pp_mapstart, OP_MAPSTART, {}), "die:panic: mapstart.\n");
  // These four do nothing but hand back the next op, so two zeroed ops linked together are enough
  // to run them.
  for (OP *(*fn)(void) : {Quon_pp_scalar, Quon_pp_regcmaybe, Quon_pp_lineseq, Quon_pp_scope}) {
    OP next{};
    OP self{};
    self.op_next = &next;
    QN_op = &self;
    EXPECT_EQ(fn(), &next);
  }
}

}  // namespace
