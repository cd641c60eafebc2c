// String buffer operations: set, hand over, append, cut, splice, replace.
#include "sv_testutil.h"

using SvStrTest = SvFixture;

// Reads back how many bytes were cut from the front. Counts that fit sit in the byte before the
// start; a 0 there means that the full count lies in the size_t before that byte. It is copied
// with memcpy as it may not be aligned. Use it only when SvOOK is set, since otherwise the byte
// before the start is outside the buffer.
static size_t StoredOffset(const SV *sv) {
  const char *start = SvPVX_const(sv);
  size_t offset = (U8)start[-1];
  if (offset == 0) memcpy(&offset, start - 1 - sizeof(size_t), sizeof(size_t));
  return offset;
}

TEST_F(SvStrTest, SetpvnKeepsUtf8AndDropsNumbers) {
  SV *sv = Quon_newSVnv(1.5);
  // Set beforehand because sv_setpvn takes bytes only and leaves the flag alone: a caller with
  // bytes of the other kind has to change it separately.
  SvUTF8_on(sv);
  Quon_sv_setpvn(sv, "abc", 3);
  EXPECT_EQ(PvOf(sv), "abc");
  EXPECT_EQ(SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_POK | SVp_POK | SVf_UTF8),
            (U32)(SVf_POK | SVp_POK | SVf_UTF8));
  EXPECT_EQ(SvLEN(sv) % 4, 0u);
  // A null pointer makes the value undefined, and the length 5 is ignored.
  Quon_sv_setpvn(sv, nullptr, 5);
  EXPECT_FALSE(SvOK(sv));
  Quon_sv_setpv(sv, "xyz");
  EXPECT_EQ(PvOf(sv), "xyz");
  Quon_sv_setpv(sv, nullptr);
  EXPECT_FALSE(SvOK(sv));
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_setpvn(sv, "x", (STRLEN)-1); }),
                         "panic: sv_setpvn called with negative strlen"));
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, SetpvnFromItsOwnBuffer) {
  SV *sv = newSVpvs("hello world");
  // Source and target overlap in one buffer, so the bytes have to be moved before anything is
  // released or overwritten.
  Quon_sv_setpvn(sv, SvPVX(sv) + 6, 5);
  EXPECT_EQ(PvOf(sv), "world");
  // After a front cut the bytes before the start are part of the buffer.
  Quon_sv_setpv(sv, "0123456789");
  // The cut leaves "456789", so two further on is "6789". Undoing the cut would shift the text,
  // and the source pointer must still give the bytes it pointed at.
  Quon_sv_chop(sv, SvPVX(sv) + 4);
  Quon_sv_setpvn(sv, SvPVX(sv) + 2, 4);
  EXPECT_EQ(PvOf(sv), "6789");
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, UsepvnTakesTheBuffer) {
  SV *sv = newSVpvs("old");
  // Exactly five bytes, with no room for a NUL, so without SV_HAS_NUL the buffer has to be
  // resized: 5 + 1 raised to 8. From the call on, the value owns the buffer and the test must not
  // free it.
  char *buf = (char *)Quon_safesysmalloc(5);
  memcpy(buf, "hello", 5);
  Quon_sv_usepvn_flags(sv, buf, 5, 0);
  EXPECT_EQ(PvOf(sv), "hello");
  EXPECT_EQ(SvLEN(sv), 8u);  // length + 1 raised to a multiple of 4
  char *withnul = Quon_savepv("abc");
  Quon_sv_usepvn_flags(sv, withnul, 3, SV_HAS_NUL);
  // SV_HAS_NUL promises that the byte after the text is already a NUL, so the very same pointer is
  // kept with a length of 3 + 1.
  EXPECT_EQ(SvPVX(sv), withnul);
  EXPECT_EQ(SvLEN(sv), 4u);
  Quon_sv_usepvn_flags(sv, nullptr, 0, 0);
  EXPECT_FALSE(SvOK(sv));
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, ChopMovesTheStartAndRecordsTheOffset) {
  std::string text(400, 'x');
  // A repeating alphabet makes a wrong offset visible, which a run of equal letters would hide.
  for (size_t i = 0; i < text.size(); ++i) text[i] = (char)('a' + i % 26);
  SV *sv = Quon_newSVpvn(text.data(), text.size());
  const STRLEN len = SvLEN(sv);
  Quon_sv_chop(sv, SvPVX(sv) + 10);
  EXPECT_TRUE(SvOOK(sv));
  EXPECT_EQ(StoredOffset(sv), 10u);
  EXPECT_EQ(PvOf(sv), text.substr(10));
  Quon_sv_chop(sv, SvPVX(sv) + 290);  // 300 in all: a zero byte and the full count
  EXPECT_EQ((U8)SvPVX(sv)[-1], 0);
  EXPECT_EQ(StoredOffset(sv), 300u);
  // SvLEN counts from the moved start, so it shrinks by the cut. sv_backoff moves the text to the
  // real start and restores the full length, leaving the text unchanged.
  EXPECT_EQ(SvLEN(sv), len - 300);
  EXPECT_EQ(PvOf(sv), text.substr(300));
  Quon_sv_backoff(sv);
  EXPECT_EQ(SvLEN(sv), len);
  EXPECT_EQ(PvOf(sv), text.substr(300));
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, ChopOfAnUnownedBufferCopiesItFirst) {
  static const char shared[] = "abcdef";
  SV *sv = Quon_newSV_type(SVt_PV);
  SvPV_set(sv, (char *)shared);
  SvCUR_set(sv, 6);
  // A length of 0 says that the buffer is not the value's own. Cutting in place would write the
  // offset just before the new start, into shared[1], so the bytes must be copied first and the
  // cut position carried over to the copy.
  SvLEN_set(sv, 0);
  SvPOK_on(sv);
  Quon_sv_chop(sv, shared + 2);
  EXPECT_EQ(PvOf(sv), "cdef");
  EXPECT_NE(SvLEN(sv), 0u);
  EXPECT_STREQ(shared, "abcdef");
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, ChopRefusesPointersOutsideTheString) {
  SV *sv = newSVpvs("abc");
  char *start = SvPVX(sv);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_chop(sv, start - 1); }), "panic: sv_chop ptr="));
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_chop(sv, start + SvLEN(sv) + 1); }), "panic: sv_chop ptr="));
  // Inside the buffer but past the end of the string: refused as well.
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_chop(sv, start + 4); }), "panic: sv_chop ptr="));
  EXPECT_EQ(PvOf(sv), "abc");
  // The end of the string is the last position allowed and leaves an empty string.
  Quon_sv_chop(sv, start + 3);  // the whole string
  EXPECT_EQ(PvOf(sv), "");
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, AppendingToItself) {
  SV *sv = newSVpvs("abc");
  // Each round doubles the string, from 3 to 3 * 64 bytes after six. The source length must be
  // taken before the append changes it, and the source pointer again after the buffer has grown.
  for (int i = 0; i < 6; ++i) Quon_sv_catsv_flags(sv, sv, SV_GET_MAGIC);
  EXPECT_EQ(SvCUR(sv), 3u * 64);
  EXPECT_EQ(PvOf(sv).substr(0, 9), "abcabcabc");
  // A piece of its own string, while the buffer grows.
  Quon_sv_setpv(sv, "0123456789");
  // Growing may move the buffer, which would leave the source pointer dangling unless it is turned
  // into an offset first. The sv_catpv below does the same with the whole string.
  Quon_sv_catpvn_flags(sv, SvPVX(sv) + 5, 5, 0);
  EXPECT_EQ(PvOf(sv), "012345678956789");
  Quon_sv_catpv(sv, SvPVX(sv));
  EXPECT_EQ(PvOf(sv), "012345678956789012345678956789");
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, AppendingForcesAString) {
  SV *sv = Quon_newSViv(12);
  Quon_sv_catpvn_flags(sv, "ab", 2, SV_GET_MAGIC);
  EXPECT_EQ(PvOf(sv), "12ab");
  // The integer 12 no longer matches the text "12ab", so its flag has to go with the append.
  EXPECT_FALSE(SvIOK(sv));
  SV *num = Quon_newSVnv(0.5);
  Quon_sv_catsv_flags(sv, num, SV_GET_MAGIC);
  EXPECT_EQ(PvOf(sv), "12ab0.5");
  // A null source is accepted by both append calls and changes nothing.
  Quon_sv_catsv_flags(sv, nullptr, SV_GET_MAGIC);
  Quon_sv_catpv(sv, nullptr);
  EXPECT_EQ(PvOf(sv), "12ab0.5");
  SV *undef = Quon_newSV(0);
  Quon_sv_catpv(undef, "x");
  EXPECT_EQ(PvOf(undef), "x");
  SV *ro = newSVpvs("ro");
  SvREADONLY_on(ro);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_catpv(ro, "x"); }), "Modification of a read-only value attempted"));
  for (SV *v : {sv, num, undef, ro}) SvREFCNT_dec(v);
}

TEST_F(SvStrTest, InsertGrowsShrinksAndZeroFills) {
  // An offset past the end fills the gap with zero bytes: "abcde" with offset 10 gets five of them
  // and then "xy", 12 bytes in all, and the length 3 has nothing to remove. Its expected text
  // needs an explicit size because of the embedded zeros.
  struct Case {
    const char *before;
    STRLEN offset, len;
    const char *repl;
    std::string after;
  } cases[] = {
      {"hello world", 6, 5, "there", "hello there"},
      {"hello world", 0, 5, "goodbye", "goodbye world"},
      {"hello world", 5, 0, ",", "hello, world"},
      {"hello world", 0, 6, "", "world"},          // more after the range: the head moves
      {"hello world", 1, 3, "E", "hEo world"},      // head moves, replacement inside
      {"hello world", 8, 3, "", "hello wo"},        // more before the range: the tail moves
      {"hello world", 6, 4, "W", "hello Wd"},
      {"abcde", 10, 3, "xy", std::string("abcde\0\0\0\0\0xy", 12)},
  };
  for (const Case &c : cases) {
    SV *sv = Quon_newSVpv(c.before, 0);
    Quon_sv_insert_flags(sv, c.offset, c.len, c.repl, strlen(c.repl), SV_GET_MAGIC);
    EXPECT_EQ(PvOf(sv), c.after) << c.before << " " << c.offset << " " << c.len << " " << c.repl;
    // The closing NUL has to be right whichever side of the range was moved.
    EXPECT_EQ(SvPVX(sv)[SvCUR(sv)], '\0');
    SvREFCNT_dec(sv);
  }
  EXPECT_TRUE(StartsWith(DiesWith([] { Quon_sv_insert_flags(nullptr, 0, 0, "", 0, 0); }),
                         "Can't modify non-existent substring"));
}

TEST_F(SvStrTest, InsertIntoReadOnlyOnlyWhileCompiling) {
  SV *sv = newSVpvs("abc");
  SvREADONLY_on(sv);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_insert_flags(sv, 0, 1, "X", 1, 0); }),
                         "Modification of a read-only value attempted"));
  // The same call on the same value now passes, because the read-only check is lifted while the
  // current cop is QN_compiling.
  QN_curcop = &QN_compiling;
  Quon_sv_insert_flags(sv, 0, 1, "X", 1, 0);
  EXPECT_EQ(PvOf(sv), "Xbc");
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, ForcingAStringOfNonStrings) {
  SV *iv = Quon_newSViv(-3);
  STRLEN len;
  char *s = Quon_sv_pvn_force_flags(iv, &len, SV_GET_MAGIC);
  EXPECT_EQ(std::string(s, len), "-3");
  // The result is the value's own buffer and not a temporary text, so a caller may edit the string
  // through it.
  EXPECT_EQ(s, SvPVX(iv));
  SV *undef = Quon_newSV(0);
  s = Quon_sv_pvn_force_flags(undef, &len, 0);
  EXPECT_EQ(len, 0u);
  // Forcing an undefined value gives a defined empty string, unlike reading it with sv_2pv_flags,
  // which leaves it undefined.
  EXPECT_TRUE(SvPOK(undef));
  SV *ro = Quon_newSViv(1);
  SvREADONLY_on(ro);
  SV *av = Quon_newSV_type(SVt_PVAV);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_pvn_force_flags(ro, &len, 0); }),
                         "Modification of a read-only value attempted"));
  QN_curcop = &QN_compiling;  // read-only values pass the writable check while compiling
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_pvn_force_flags(ro, &len, 0); }),
                         "Can't coerce readonly SCALAR to string"));
  OP op{};
  op.op_type = OP_AASSIGN;
  QN_op = &op;
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_pvn_force_flags(ro, &len, 0); }),
                         "Can't coerce readonly SCALAR to string in aassign"));
  QN_curcop = nullptr;
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_pvn_force_flags(av, &len, 0); }),
                         "Can't coerce ARRAY to string in aassign"));
  for (SV *v : {iv, undef, ro}) SvREFCNT_dec(v);
}

TEST_F(SvStrTest, ReplaceTakesOverTheNewHead) {
  SV *sv = newSVpvs("old");
  // Raises the count of sv to 2, so the check below can tell its own count, which must stay, from
  // the 1 that nsv had.
  Quon_SvREFCNT_inc(sv);
  SV *nsv = Quon_newSViv(99);
  const IV live = QN_sv_count;
  Quon_sv_replace(sv, nsv);
  EXPECT_EQ(QN_sv_count, live - 1);
  EXPECT_EQ(SvREFCNT(sv), 2u);
  EXPECT_EQ(SvTYPE(sv), SVt_IV);
  EXPECT_EQ(SvIVX(sv), 99);  // the bodyless integer is reached through sv's own head
  // The old head of nsv has been given back and carries the mark of a freed head, so the test must
  // not release nsv again.
  EXPECT_EQ(SvFLAGS(nsv), (U32)SVTYPEMASK);
  SV *shared = Quon_newSViv(1);
  Quon_SvREFCNT_inc(shared);
  // The contents of nsv move to another head, which would pull them away from a second holder. A
  // count other than 1 is therefore refused, and shared still needs both of its releases.
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_replace(sv, shared); }),
                         "panic: reference miscount on nsv in sv_replace() (2 != 1)"));
  SvREFCNT_dec(shared);
  SvREFCNT_dec(shared);
  SvREFCNT_dec(sv);
  SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, AppendingReconcilesUtf8) {
  SV *bytes = newSVpvs("abc");
  SV *smiley = newSVpvs("\xe2\x98\xba");  // U+263A
  SvUTF8_on(smiley);
  // The target was plain bytes, so it has to become UTF-8 before the character can be added; its
  // letters are ASCII, so only the flag changes.
  Quon_sv_catsv_flags(bytes, smiley, SV_GET_MAGIC);
  EXPECT_EQ(PvOf(bytes), "abc\xe2\x98\xba");
  EXPECT_TRUE(SvUTF8(bytes));
  SV *latin = newSVpvs("\xe9");
  Quon_sv_catsv_flags(bytes, latin, SV_GET_MAGIC);  // a byte appended to UTF-8 is encoded
  EXPECT_EQ(PvOf(bytes), "abc\xe2\x98\xba\xc3\xa9");
  // The encoding was done for the appended bytes alone; the source value keeps its own form.
  EXPECT_FALSE(SvUTF8(latin));
  // Under "use bytes" the raw bytes are appended.
  COP cop{};
  cop.cop_hints = 0x8;  // "use bytes"
  QN_curcop = &cop;
  SV *raw = newSVpvs("x");
  Quon_sv_catsv_flags(raw, smiley, SV_GET_MAGIC);
  EXPECT_EQ(PvOf(raw), "x\xe2\x98\xba");
  EXPECT_FALSE(SvUTF8(raw));
  // The cop is a local variable, so the global must not go on pointing at it.
  QN_curcop = nullptr;
  for (SV *sv : {bytes, smiley, latin, raw}) SvREFCNT_dec(sv);
}

TEST_F(SvStrTest, ForcingBytesOrCharacters) {
  SV *sv = newSVpvs("\xc3\xa9");
  SvUTF8_on(sv);
  STRLEN len;
  char *s = Quon_sv_pvbyten_force(sv, &len);
  // The two bytes c3 a9 are one character, e9, which fits a byte. Forcing characters afterwards
  // gives the two bytes and the flag back, so the round trip loses nothing.
  EXPECT_EQ(std::string(s, len), "\xe9");
  EXPECT_FALSE(SvUTF8(sv));
  s = Quon_sv_pvutf8n_force(sv, &len);
  EXPECT_EQ(std::string(s, len), "\xc3\xa9");
  EXPECT_TRUE(SvUTF8(sv));
  SV *wide = newSVpvs("\xc4\x80");  // U+0100 has no byte form
  SvUTF8_on(wide);
  EXPECT_TRUE(StartsWith(DiesWith([&] { Quon_sv_pvbyten_force(wide, &len); }), "Wide character"));
  for (SV *v : {sv, wide}) SvREFCNT_dec(v);
}
