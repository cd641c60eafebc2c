// The UTF-8 codec and the UTF-8 state of scalars.
#include <memory>
#include <vector>

#include "support.h"

namespace {

using Bytes = std::vector<U8>;

// Drives the codec with tables of code points and byte sequences and compares results, lengths and
// the exact text on standard error, then does the same for scalars that change between byte and
// UTF-8 form. Encode wraps the encoder, Stderr captures messages and survives calls that die, and
// NewPV and PV put raw bytes into a scalar and read them back. QN_dowarn switches encoder warnings
// and also changes what one decoder entry point accepts, while QN_op adds the op's description to
// messages. Both are globals, so they are reset after each test.
class Utf8Test : public InterpTest {
 protected:
  void TearDown() override {
    QN_dowarn = 0;
    QN_op = nullptr;
    InterpTest::TearDown();
  }

  // Runs fn and returns what it wrote to standard error.
  static std::string Stderr(const std::function<void()> &fn, int *code = nullptr) {
    testing::internal::CaptureStderr();
    // The captured text is returned whether or not fn died; a caller that cares passes code to
    // learn which happened.
    int c = RunCatching(fn);
    if (code) *code = c;
    return testing::internal::GetCapturedStderr();
  }

  // A string value holding the bytes, in a buffer of at least room bytes.
  static SV *NewPV(const Bytes &b, STRLEN room = 0) {
    // One byte is added for the closing NUL. By default the buffer has no slack, which lets the
    // upgrade tests force a reallocation, while room asks for spare space.
    SV *sv = Quon_newSV(std::max<STRLEN>(room, b.size()) + 1);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!b.empty()) memcpy(SvPVX(sv), b.data(), b.size());
    SvPVX(sv)[b.size()] = '\0';
    SvCUR_set(sv, b.size());
    // The buffer was filled directly, so the string flags are set by hand. The UTF-8 flag stays
    // off; tests that need it turn it on.
    SvFLAGS(sv) |= SVf_POK | SVp_POK;
    return sv;
  }

  // Copies SvCUR bytes exactly as stored, without the closing NUL or any conversion.
  static Bytes PV(SV *sv) { return Bytes(SvPVX(sv), SvPVX(sv) + SvCUR(sv)); }
};

Bytes Encode(UV cp, UV flags = 0) {
  U8 buf[UTF8_MAXBYTES];
  U8 *end = Quon_uvuni_to_utf8_flags(buf, cp, flags);
  // The encoder returns the position after its last byte and the length comes from that, so code
  // point 0 gives one zero byte, not an empty result.
  return Bytes(buf, end);
}

TEST_F(Utf8Test, EncodesEveryLengthClass) {
  // Rows sit on both sides of the points where the length changes: 0x7F is one byte and 0x80 two,
  // 0x7FF two and 0x800 three. For 0x20AC the bits split into 0010, 000010 and 101100, which gives
  // E2 82 AC.
  const struct {
    UV cp;
    Bytes bytes;
  } cases[] = {
      {0x00, {0x00}},
      {0x41, {0x41}},
      {0x7F, {0x7F}},
      {0x80, {0xC2, 0x80}},
      {0xE9, {0xC3, 0xA9}},
      {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}},
      {0x20AC, {0xE2, 0x82, 0xAC}},
      {0x10348, {0xF0, 0x90, 0x8D, 0x88}},
      {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
      {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x80000000, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {0xFFFFFFFF, {0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const auto &c : cases) {
    const Bytes got = Encode(c.cp);
    EXPECT_EQ(got, c.bytes) << std::hex << c.cp;
    // Three sources must agree on the length: the macro from the code point, the skip table from
    // the first byte, and the encoder's real output.
    EXPECT_EQ((size_t)UNISKIP(c.cp), got.size());
    EXPECT_EQ(QN_utf8skip[got[0]], got.size());
    // And back again.
    STRLEN len = 0;
    // Code points from 0x80000000 up start with 0xFE, a byte the decoder refuses unless
    // UTF8_ACCEPT_FE_FF is passed.
    const U32 accept = UTF8_ACCEPT_FE_FF | UTF8_ACCEPT_FFFF;
    EXPECT_EQ(Quon_utf8n_to_uvuni(got.data(), got.size(), &len, accept), c.cp);
    EXPECT_EQ(len, got.size());
  }
}

TEST_F(Utf8Test, EncoderSaturatesBeyondThirtyTwoBits) {
  // Dropping the high bits would give 0x41, a plain letter; the encoder clamps to the largest
  // 32-bit value instead.
  EXPECT_EQ(Encode(0x100000041ull, UNI_QUIET_FFFE), Encode(0xFFFFFFFF));
}

TEST_F(Utf8Test, EncoderWarnsOnlyWhenUtf8WarningsAreOn) {
  // Each quiet flag silences one class of code points. UNI_QUIET_SUPER covers only values above
  // 0x10FFFF, so 0x11FFFF goes quiet while 0x10FFFF still warns.
  const struct {
    UV cp, flags;
    const char *warning;  // nullptr: silent
  } cases[] = {
      {0xD800, 0, "UTF-16 surrogate 0xd800.\n"},
      {0xD800, UNI_QUIET_SURROGATE, nullptr},
      {0xFDD0, 0, "Unicode non-character 0xfdd0 is illegal for interchange.\n"},
      {0xFDD0, UNI_QUIET_FDD0, nullptr},
      {0xFFFE, 0, "Unicode non-character 0xfffe is illegal for interchange.\n"},
      {0x1FFFF, 0, "Unicode non-character 0x1ffff is illegal for interchange.\n"},
      {0x1FFFF, UNI_QUIET_FFFE, nullptr},
      {0x11FFFF, 0, "Unicode non-character 0x11ffff is illegal for interchange.\n"},
      {0x11FFFF, UNI_QUIET_SUPER, nullptr},
      {0x10FFFF, UNI_QUIET_SUPER, "Unicode non-character 0x10ffff is illegal for interchange.\n"},
      {0xFFFD, 0, nullptr},
  };
  for (const auto &c : cases) {
    QN_dowarn = 1;
    Bytes got;
    EXPECT_EQ(Stderr([&] { got = Encode(c.cp, c.flags); }), c.warning ? c.warning : "") << std::hex << c.cp;
    // A warning does not stop the encoding: the full sequence is written either way.
    EXPECT_EQ(got.size(), (size_t)UNISKIP(c.cp));
    QN_dowarn = 0;
    EXPECT_EQ(Stderr([&] { got = Encode(c.cp, c.flags); }), "");
  }
  // A surrogate is still encoded like any other three-byte value: 0xD800 splits into 1101, 100000
  // and 000000, giving ED A0 80.
  QN_dowarn = 1;
  Bytes surrogate;
  Stderr([&] { surrogate = Encode(0xD800); });
  EXPECT_EQ(surrogate, (Bytes{0xED, 0xA0, 0x80}));
}

// One call of the decoder and what it must produce. Malformed rows expect the value 0, which is
// also the correct value for a NUL character, so value alone cannot signal failure.
struct DecodeCase {
  Bytes bytes;
  // Passed to the decoder in place of bytes.size(), so the empty-string row can offer no input
  // while its buffer still holds one byte.
  STRLEN curlen;
  U32 flags;
  UV value;
  // How far the caller should advance. After E2 41 42 it is 1, so decoding can resume at 0x41,
  // which may start a character; a bad byte later in the sequence skips the whole curlen.
  STRLEN retlen;
  const char *reason;  // appended to "Malformed UTF-8 character "; nullptr: well-formed
};

TEST_F(Utf8Test, DecoderReportsEachMalformation) {
  // "need" is the shortest length for the decoded value: E0 9F BF yields 31 * 64 + 63 = 0x7FF,
  // which fits in two bytes. Overflow is found before the shift that would pass 32 bits: FE 84 and
  // four bytes of 80 reach 0x4000000, and another six bits would make it 0x100000000. With
  // non-continuation bytes accepted, E2 41 42 keeps the low six bits of each, giving 0x2000 + 0x40
  // + 2 = 0x2042.
  const DecodeCase cases[] = {
      {{0x00}, 0, 0, 0, 1, "(empty string)"},
      {{0x80}, 1, 0, 0, 1, "(unexpected continuation byte 0x80, with no preceding start byte)"},
      {{0xE2, 0x41, 0x42}, 3, 0, 0, 1, "(unexpected non-continuation byte 0x41, immediately after start byte 0xe2)"},
      {{0xE2, 0x82, 0x41},
       3,
       0,
       0,
       3,
       "(unexpected non-continuation byte 0x41, 1 byte after start byte 0xe2, expected 3 bytes)"},
      {{0xF0, 0x90, 0x80, 0x41},
       4,
       0,
       0,
       4,
       "(unexpected non-continuation byte 0x41, 2 bytes after start byte 0xf0, expected 4 bytes)"},
      {{0xFE}, 1, 0, 0, 1, "(byte 0xfe)"},
      {{0xFF}, 1, 0, 0, 1, "(byte 0xff)"},
      {{0xE2, 0x82}, 2, 0, 0, 2, "(2 bytes, need 3, after start byte 0xe2)"},
      {{0xE2}, 1, 0, 0, 1, "(1 byte, need 3, after start byte 0xe2)"},
      {{0xC0, 0x80}, 2, 0, 0, 2, "(2 bytes, need 1, after start byte 0xc0)"},
      {{0xC1, 0xBF}, 2, 0, 0, 2, "(2 bytes, need 1, after start byte 0xc1)"},
      {{0xE0, 0x80, 0x80}, 3, 0, 0, 3, "(3 bytes, need 1, after start byte 0xe0)"},
      {{0xE0, 0x9F, 0xBF}, 3, 0, 0, 3, "(3 bytes, need 2, after start byte 0xe0)"},
      {{0xED, 0xA0, 0x80}, 3, 0, 0, 3, "(UTF-16 surrogate 0xd800)"},
      // Every 7-byte sequence above the largest code point overflows.
      {{0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF},
       7,
       UTF8_ACCEPT_FE_FF,
       0,
       7,
       "(overflow at 0x3fffffff, byte 0xbf, after start byte 0xfe)"},
      {{0xFE, 0x84, 0x80, 0x80, 0x80, 0x80, 0x80},
       7,
       UTF8_ACCEPT_FE_FF,
       0,
       7,
       "(overflow at 0x4000000, byte 0x80, after start byte 0xfe)"},
      {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
       13,
       UTF8_ACCEPT_FE_FF,
       0,
       13,
       "(13 bytes, need 1, after start byte 0xff)"},
      // Well-formed.
      {{0xE2, 0x82, 0xAC}, 3, 0, 0x20AC, 3, nullptr},
      {{0xEF, 0xBF, 0xBE}, 3, 0, 0xFFFE, 3, nullptr},
      {{0xEF, 0xBF, 0xBF}, 3, UTF8_ACCEPT_FFFF, 0xFFFF, 3, nullptr},
      {{0xC0, 0x80}, 2, UTF8_ACCEPT_LONG, 0, 2, nullptr},
      {{0xED, 0xA0, 0x80}, 3, UTF8_ACCEPT_SURROGATE, 0xD800, 3, nullptr},
      {{0x80, 0x80}, 2, UTF8_ACCEPT_CONTINUATION | UTF8_ACCEPT_LONG, 0, 2, nullptr},
      {{0xE2, 0x41, 0x42}, 3, UTF8_ACCEPT_NON_CONTINUATION, 0x2042, 3, nullptr},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, 0, 0x200000, 5, nullptr},
      {{0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 7, UTF8_ACCEPT_FE_FF | UTF8_ACCEPT_FFFF, 0xFFFFFFFF, 7, nullptr},
  };
  for (const auto &c : cases) {
    // An exact-size heap copy, so that reading past curlen is caught.
    std::unique_ptr<U8[]> buf(new U8[c.bytes.size()]);
    memcpy(buf.get(), c.bytes.data(), c.bytes.size());
    // 99 matches no expected result, so an output that the decoder fails to write shows up.
    STRLEN len = 99;
    UV value = 99;
    const std::string err = Stderr([&] { value = Quon_utf8n_to_uvuni(buf.get(), c.curlen, &len, c.flags); });
    const std::string want = c.reason ? std::string("Malformed UTF-8 character ") + c.reason + ".\n" : "";
    EXPECT_EQ(err, want);
    EXPECT_EQ(value, c.value) << want;
    EXPECT_EQ(len, c.retlen) << want;
    // Malformed rows run again as a probe, which prints nothing and reports failure through a
    // length of -1, the one sign that sets it apart from a decoded NUL.
    if (!c.reason) continue;
    len = 99;
    value = 99;
    EXPECT_EQ(Stderr([&] { value = Quon_utf8n_to_uvuni(buf.get(), c.curlen, &len, c.flags | UTF8_PROBE_ONLY); }),
              "");
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(len, (STRLEN)-1);
  }
}

// Random bytes, lengths and flags: the decoder never reads past curlen
// (the buffers are exact-size heap blocks) and never asks its caller to
// skip past it.
TEST_F(Utf8Test, DecoderStaysInBoundsOnRandomInput) {
  U32 seed = 12345;
  // The fixed seed makes a failing run repeatable. The low eight bits of the state are dropped
  // because they repeat with short periods in this kind of generator.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  // Values at the edges between lead-byte classes, used for about two bytes in three; the rest are
  // continuation bytes, so that longer sequences often get past their first byte.
  const U8 interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED,
                            0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFC, 0xFD, 0xFE, 0xFF};
  testing::internal::CaptureStderr();
  for (int iter = 0; iter < 20000; iter++) {
    const STRLEN curlen = next() % 15;
    // Zero-length input still gets one readable byte, and the upper bound on len below allows 1 in
    // that case.
    std::unique_ptr<U8[]> buf(new U8[curlen ? curlen : 1]);
    for (STRLEN i = 0; i < (curlen ? curlen : 1); i++)
      buf[i] = next() % 3 ? interesting[next() % sizeof interesting] : (U8)(0x80 | (next() & 0x3F));
    const U32 flags = (next() & 0xFF) | ((next() & 1) ? UTF8_PROBE_ONLY : 0);
    STRLEN len = 0;
    Quon_utf8n_to_uvuni(buf.get(), curlen, &len, flags);
    if (len != (STRLEN)-1) {
      // With input present the length must be at least 1, or a caller that steps by it would loop
      // forever.
      EXPECT_GE(len, curlen ? 1u : 0u);
      EXPECT_LE(len, curlen ? curlen : 1);
    } else {
      EXPECT_TRUE(flags & UTF8_PROBE_ONLY);
    }
    // A length of 0 tells the string validators to run up to a NUL, which these random buffers
    // need not contain.
    if (curlen) {
      const U8 *ep = nullptr;
      STRLEN el = 0;
      Quon_is_utf8_string_loclen(buf.get(), curlen, &ep, &el);
      EXPECT_LE(ep, buf.get() + curlen);
      EXPECT_LE(el, curlen);
      Quon_utf8_length(buf.get(), buf.get() + curlen);
    }
  }
  // Ends the capture and throws away the warnings that the random input produced.
  testing::internal::GetCapturedStderr();
}

TEST_F(Utf8Test, DecoderRefusesFFFFAsANonCharacter) {
  const U8 s[] = {0xEF, 0xBF, 0xBF};
  STRLEN len = 0;
  UV value = 99;
  // Unlike 0xFFFE, which decodes without complaint in the table above, 0xFFFF is refused by
  // default, with a message of its own. The length still covers all three bytes so that the caller
  // can move on.
  EXPECT_EQ(Stderr([&] { value = Quon_utf8n_to_uvuni(s, 3, &len, 0); }),
            "Unicode non-character 0xffff is illegal for interchange.\n");
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(Stderr([&] { value = Quon_utf8n_to_uvuni(s, 3, &len, UTF8_PROBE_ONLY); }), "");
  EXPECT_EQ(len, (STRLEN)-1);
}

TEST_F(Utf8Test, DecoderNamesTheCurrentOp) {
  OP op{};
  op.op_type = OP_CONST;
  QN_op = &op;
  const U8 s[] = {0x80};
  // The length pointer may be null when the caller does not want it.
  EXPECT_EQ(Stderr([&] { Quon_utf8n_to_uvuni(s, 1, nullptr, 0); }),
            std::string("Malformed UTF-8 character (unexpected continuation byte 0x80, with no preceding start "
                        "byte) in ") +
                QN_op_desc[OP_CONST] + ".\n");
}

TEST_F(Utf8Test, AcceptedShortSequenceStaysInsideTheBuffer) {
  std::unique_ptr<U8[]> buf(new U8[2]{0xE2, 0x82});
  STRLEN len = 0;
  // E2 announces three bytes but two exist. The value is built from those two alone: 2 * 64 + 2 =
  // 0x82.
  EXPECT_EQ(Quon_utf8n_to_uvuni(buf.get(), 2, &len, UTF8_ACCEPT_SHORT | UTF8_ACCEPT_LONG), 0x82u);
  EXPECT_EQ(len, 2u);
  // Still malformed as overlong, but the length to skip stays within curlen.
  Stderr([&] { Quon_utf8n_to_uvuni(buf.get(), 2, &len, UTF8_ACCEPT_SHORT); });
  EXPECT_EQ(len, 2u);
}

TEST_F(Utf8Test, Utf8ToUvchrToleratesAllWhenWarningsAreOff) {
  const U8 s[] = {0xED, 0xA0, 0x80, 0x00};
  STRLEN len = 0;
  // With warnings off the surrogate comes back as an ordinary value.
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(Quon_utf8_to_uvchr(s, &len), 0xD800u); }), "");
  EXPECT_EQ(len, 3u);
  // The switch changes the result as well as the output: the same bytes now decode to 0.
  QN_dowarn = 1;
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(Quon_utf8_to_uvchr(s, &len), 0u); }),
            "Malformed UTF-8 character (UTF-16 surrogate 0xd800).\n");
}

TEST_F(Utf8Test, ValidatorsAcceptOnlyWellFormedCharacters) {
  // Surrogates, the five- and six-byte forms and F4 90 80 80, which is 0x110000, all pass.
  // Overlong forms fail, and so does a lead byte of FE even where the decoder can be told to
  // accept the sequence.
  const struct {
    Bytes bytes;
    bool ok;
  } cases[] = {
      {{'a', 'b', 'c'}, true},
      {{0xE2, 0x82, 0xAC}, true},
      {{0xED, 0xA0, 0x80}, true},
      {{0xF4, 0x90, 0x80, 0x80}, true},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, true},
      {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, true},
      {{0xC0, 0x80}, false},
      {{0xC2, 0x41}, false},
      {{0xE0, 0x80, 0x80}, false},
      {{0xF0, 0x80, 0x80, 0x80}, false},
      {{0xF5, 0x80, 0x80, 0x80}, false},
      {{0xF8, 0x80, 0x80, 0x80, 0x80}, false},
      {{0xFE}, false},
      {{0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}, false},
      {{0xFF}, false},
      {{0x80}, false},
      {{'a', 0xE2, 0x82}, false},
  };
  for (const auto &c : cases) {
    // The NUL gives the zero-length call below its stopping point and keeps the single-character
    // check, which takes no length, inside the buffer.
    Bytes nul = c.bytes;
    nul.push_back(0);
    EXPECT_EQ(Quon_is_utf8_string(c.bytes.data(), c.bytes.size()), c.ok) << testing::PrintToString(c.bytes);
    EXPECT_EQ(Quon_is_utf8_string(nul.data(), 0), c.ok);  // up to the NUL
    // Only rows that are exactly one multi-byte character by the skip table suit the
    // single-character check.
    if (c.bytes[0] >= 0x80 && c.bytes.size() == QN_utf8skip[c.bytes[0]]) {
      EXPECT_EQ(Quon_is_utf8_char(nul.data()), c.ok ? c.bytes.size() : 0u);
    }
  }
  const Bytes mixed = {'a', 'b', 0xE2, 0x82, 0xAC, 0xC0, 0x80, 'z'};
  const U8 *ep = nullptr;
  STRLEN el = 0;
  EXPECT_FALSE(Quon_is_utf8_string_loclen(mixed.data(), mixed.size(), &ep, &el));
  // The pointer stops at the start of the first bad sequence: 1 + 1 + 3 = 5 bytes in, after three
  // good characters.
  EXPECT_EQ(ep, mixed.data() + 5);
  EXPECT_EQ(el, 3u);
  EXPECT_TRUE(Quon_is_utf8_string_loclen(mixed.data(), 5, &ep, &el));
  EXPECT_EQ(el, 3u);

  const U8 ascii[] = "plain text";
  EXPECT_TRUE(Quon_is_ascii_string(ascii, 0));
  const U8 high[] = {'a', 0xE9, 0};
  EXPECT_FALSE(Quon_is_ascii_string(high, 0));
  // The length of 1 ends the scan before the high byte.
  EXPECT_TRUE(Quon_is_ascii_string(high, 1));
}

TEST_F(Utf8Test, CountingAndStepping) {
  // Three characters, starting at offsets 0, 1 and 4.
  const Bytes s = {0x61, 0xE2, 0x82, 0xAC, 0x62};
  const U8 *b = s.data(), *e = b + s.size();
  EXPECT_EQ(Quon_utf8_length(b, e), 3u);
  // The distance is the first pointer minus the second, in characters, so swapping the arguments
  // flips the sign.
  EXPECT_EQ(Quon_utf8_distance(e, b), 3);
  EXPECT_EQ(Quon_utf8_distance(b, e), -3);
  EXPECT_EQ(Quon_utf8_hop(b, 1), b + 1);
  EXPECT_EQ(Quon_utf8_hop(b, 2), b + 4);
  // Going backwards skips continuation bytes until it reaches the start of a character.
  EXPECT_EQ(Quon_utf8_hop(b + 4, -1), b + 1);
  EXPECT_EQ(Quon_utf8_hop(b + 4, -2), b);

  const Bytes cut = {'a', 0xC3};
  STRLEN n = 99;
  const char *warning = "Malformed UTF-8 character (unexpected end of string).\n";
  EXPECT_EQ(Stderr([&] { n = Quon_utf8_length(cut.data(), cut.data() + 2); }), warning);
  // The character that was cut off is not counted.
  EXPECT_EQ(n, 1u);
  // A start beyond the end gets the same warning and a count of 0.
  EXPECT_EQ(Stderr([&] { n = Quon_utf8_length(cut.data() + 2, cut.data()); }), warning);
  EXPECT_EQ(n, 0u);
}

TEST_F(Utf8Test, BytesAndUtf8Conversions) {
  U8 in_place[] = {0xC3, 0xA9, 0x41, 0x00};
  STRLEN len = 3;
  // The result is never longer than the input, so the conversion reuses the buffer, updates len
  // and writes a new NUL.
  EXPECT_EQ(Quon_utf8_to_bytes(in_place, &len), in_place);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(Bytes(in_place, in_place + 3), (Bytes{0xE9, 0x41, 0x00}));

  // Three reasons to refuse: a character above 0xFF (C4 80 is 0x100), a sequence cut short, and a
  // lead byte followed by a non-continuation byte.
  for (Bytes wide : {Bytes{0xC4, 0x80}, Bytes{'a', 0xC3}, Bytes{0xC3, 0x41}}) {
    const Bytes before = wide;
    len = wide.size();
    EXPECT_EQ(Quon_utf8_to_bytes(wide.data(), &len), nullptr);
    EXPECT_EQ(len, (STRLEN)-1);
    // A refused conversion leaves the bytes untouched even though it works in place.
    EXPECT_EQ(wide, before);

    bool is_utf8 = true;
    len = wide.size();
    // This variant signals refusal by returning its own argument and leaving the flag true.
    EXPECT_EQ(Quon_bytes_from_utf8(wide.data(), &len, &is_utf8), wide.data());
    EXPECT_TRUE(is_utf8);
  }

  const Bytes utf8 = {0xC3, 0xA9, 0x41, 0xC2, 0xFF & 0xBF};
  bool is_utf8 = false;
  len = utf8.size();
  // With the flag off the input already counts as bytes and comes back as it is.
  EXPECT_EQ(Quon_bytes_from_utf8(utf8.data(), &len, &is_utf8), utf8.data());
  is_utf8 = true;
  U8 *bytes = Quon_bytes_from_utf8(utf8.data(), &len, &is_utf8);
  // A different pointer means a new allocation that the caller must free. Were it the vector's own
  // memory, the free below would be wrong, hence the hard assertion.
  ASSERT_NE(bytes, utf8.data());
  EXPECT_FALSE(is_utf8);
  EXPECT_EQ(Bytes(bytes, bytes + len + 1), (Bytes{0xE9, 0x41, 0xBF, 0x00}));
  Quon_safesysfree(bytes);

  const Bytes latin1 = {0x41, 0xE9, 0x00, 0xFF};
  len = latin1.size();
  U8 *up = Quon_bytes_to_utf8(latin1.data(), &len);
  // The zero byte is data, since the length governs the loop: 1 + 2 + 1 + 2 = 6 bytes and then the
  // closing NUL.
  EXPECT_EQ(Bytes(up, up + len + 1), (Bytes{0x41, 0xC3, 0xA9, 0x00, 0xC3, 0xBF, 0x00}));
  Quon_safesysfree(up);
}

TEST_F(Utf8Test, Utf16ToUtf8) {
  // A surrogate pair joins as 0x10000 plus ten bits from each half: D800 DC00 is 0x10000 itself,
  // and DBFF DFFF is 0x10FFFF, the highest value the pairs can reach.
  const struct {
    Bytes be;
    Bytes utf8;
  } cases[] = {
      {{0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC}, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
      {{0xD8, 0x00, 0xDC, 0x00}, {0xF0, 0x90, 0x80, 0x80}},
      {{0xDB, 0xFF, 0xDF, 0xFF}, {0xF4, 0x8F, 0xBF, 0xBF}},
      {{}, {}},
  };
  for (const auto &c : cases) {
    Bytes in = c.be;
    U8 out[32];
    STRLEN newlen = 99;
    U8 *end = Quon_utf16_to_utf8(in.data(), out, in.size(), &newlen);
    EXPECT_EQ(Bytes(out, end), c.utf8);
    EXPECT_EQ(newlen, c.utf8.size());

    Bytes le = c.be;
    // Writing the bound as i + 1 avoids the wrap-around that size() - 1 would have on the empty
    // row.
    for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    end = Quon_utf16_to_utf8_reversed(le.data(), out, le.size(), &newlen);
    EXPECT_EQ(Bytes(out, end), c.utf8);
    // The reversed variant swaps the bytes within its input buffer, so it needs writable memory
    // and changes what the caller passed.
    EXPECT_EQ(le, c.be);  // the input is left big-endian
  }

  const struct {
    Bytes in;
    bool reversed;
    const char *message;
  } bad[] = {
      {{0xDC, 0x00}, false, "Malformed UTF-16 surrogate.\n"},
      {{0xD8, 0x00}, false, "Malformed UTF-16 surrogate.\n"},
      {{0xD8, 0x00, 0x00, 0x41}, false, "Malformed UTF-16 surrogate.\n"},
      {{0x00, 0x41, 0x00}, false, "panic: utf16_to_utf8: odd bytelen 3.\n"},
      {{0x41, 0x00, 0x00}, true, "panic: utf16_to_utf8_reversed: odd bytelen 3.\n"},
  };
  // These inputs end the call by dying, not by a return value, so the outputs are not looked at.
  for (const auto &c : bad) {
    Bytes in = c.in;
    U8 out[32];
    STRLEN newlen;
    int code = 0;
    const std::string err = Stderr(
        [&] {
          if (c.reversed)
            Quon_utf16_to_utf8_reversed(in.data(), out, in.size(), &newlen);
          else
            Quon_utf16_to_utf8(in.data(), out, in.size(), &newlen);
        },
        &code);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(code, JMPENV_CODE_EXIT);
  }
}

// ---- UTF-8 state of scalars ----

TEST_F(Utf8Test, UpgradeConvertsHighBytesAndLeavesAsciiAlone) {
  SV *ascii = NewPV({'a', 'b'});
  char *const before = SvPVX(ascii);
  // Pure ASCII reads the same in both forms, so only the flag changes and the buffer stays where
  // it is.
  EXPECT_EQ(Quon_sv_utf8_upgrade_flags_grow(ascii, SV_GET_MAGIC, 0), 2u);
  EXPECT_TRUE(SvUTF8(ascii));
  EXPECT_EQ(SvPVX(ascii), before);
  EXPECT_EQ(PV(ascii), (Bytes{'a', 'b'}));

  // Too small a buffer: a new one of the worst-case size.
  SV *small = NewPV({0x41, 0xE9});
  EXPECT_EQ(Quon_sv_utf8_upgrade_flags_grow(small, SV_GET_MAGIC, 0), 3u);
  EXPECT_TRUE(SvUTF8(small));
  EXPECT_EQ(PV(small), (Bytes{0x41, 0xC3, 0xA9}));
  EXPECT_EQ(SvPVX(small)[3], '\0');

  // Room enough: converted in place from the end.
  SV *roomy = NewPV({0xE9, 0x41, 0xFF, 0x42}, 64);
  char *const roomy_buf = SvPVX(roomy);
  // Four bytes grow to six. Working backwards, each write lands at or beyond the byte being read,
  // so no unread byte is overwritten.
  EXPECT_EQ(Quon_sv_utf8_upgrade_flags_grow(roomy, SV_GET_MAGIC, 0), 6u);
  EXPECT_EQ(SvPVX(roomy), roomy_buf);
  EXPECT_EQ(PV(roomy), (Bytes{0xC3, 0xA9, 0x41, 0xC3, 0xBF, 0x42}));
  EXPECT_EQ(SvPVX(roomy)[6], '\0');

  for (SV *sv : {ascii, small, roomy}) SvREFCNT_dec(sv);
}

TEST_F(Utf8Test, UpgradeLeavesRoomForExtra) {
  SV *high = NewPV({0xE9});
  Quon_sv_utf8_upgrade_flags_grow(high, 0, 10);
  EXPECT_GE(SvLEN(high), SvCUR(high) + 10);
  SV *already = NewPV({0xC3, 0xA9});
  SvUTF8_on(already);
  // A value already in UTF-8 needs no conversion, yet the space is still reserved: 2 + 100 = 102.
  EXPECT_EQ(Quon_sv_utf8_upgrade_flags_grow(already, 0, 100), 2u);
  EXPECT_GE(SvLEN(already), 102u);
  EXPECT_EQ(PV(already), (Bytes{0xC3, 0xA9}));
  SV *empty = NewPV({});
  EXPECT_EQ(Quon_sv_utf8_upgrade_flags_grow(empty, 0, 50), 0u);
  EXPECT_GE(SvLEN(empty), 50u);
  EXPECT_TRUE(SvUTF8(empty));
  for (SV *sv : {high, already, empty}) SvREFCNT_dec(sv);
  EXPECT_EQ(Quon_sv_utf8_upgrade_flags_grow(&QN_sv_undef, 0, 10), 0u);
}

TEST_F(Utf8Test, DowngradeRefusesWideCharacters) {
  SV *sv = NewPV({0x41, 0xC3, 0xA9});
  SvUTF8_on(sv);
  EXPECT_TRUE(Quon_sv_utf8_downgrade(sv, false));
  EXPECT_FALSE(SvUTF8(sv));
  EXPECT_EQ(PV(sv), (Bytes{0x41, 0xE9}));

  SV *wide = NewPV({0xC4, 0x80});
  SvUTF8_on(wide);
  // The second argument permits failure: the call returns false and leaves both bytes and flag
  // alone. With false it dies instead.
  EXPECT_FALSE(Quon_sv_utf8_downgrade(wide, true));
  EXPECT_TRUE(SvUTF8(wide));
  EXPECT_EQ(PV(wide), (Bytes{0xC4, 0x80}));

  int code = 0;
  EXPECT_EQ(Stderr([&] { Quon_sv_utf8_downgrade(wide, false); }, &code), "Wide character.\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  OP op{};
  op.op_type = OP_PRINT;
  QN_op = &op;
  EXPECT_EQ(Stderr([&] { Quon_sv_utf8_downgrade(wide, false); }),
            std::string("Wide character in ") + QN_op_desc[OP_PRINT] + ".\n");

  SV *empty = NewPV({});
  SvUTF8_on(empty);
  EXPECT_TRUE(Quon_sv_utf8_downgrade(empty, false));
  EXPECT_FALSE(SvUTF8(empty));
  // A scalar with no string at all is not an error; its flag is simply cleared.
  SV *nostring = Quon_newSV(0);
  SvUTF8_on(nostring);
  EXPECT_TRUE(Quon_sv_utf8_downgrade(nostring, false));
  EXPECT_FALSE(SvUTF8(nostring));
  for (SV *v : {sv, wide, empty, nostring}) SvREFCNT_dec(v);
}

TEST_F(Utf8Test, DecodeAndEncode) {
  SV *e9 = NewPV({0xC3, 0xA9});
  // Decoding reinterprets the bytes already there: they stay the same and the flag goes on if they
  // form valid UTF-8.
  EXPECT_TRUE(Quon_sv_utf8_decode(e9));
  EXPECT_TRUE(SvUTF8(e9));

  SV *cut = NewPV({0xC3});
  EXPECT_FALSE(Quon_sv_utf8_decode(cut));
  EXPECT_FALSE(SvUTF8(cut));

  SV *ascii = NewPV({'o', 'k'});
  EXPECT_TRUE(Quon_sv_utf8_decode(ascii));
  // True means valid, not flagged: with no multi-byte character the flag stays off.
  EXPECT_FALSE(SvUTF8(ascii));

  Quon_sv_utf8_encode(e9);
  EXPECT_FALSE(SvUTF8(e9));
  // The bytes are kept and only the flag is dropped, so each byte now counts as one character.
  EXPECT_EQ(PV(e9), (Bytes{0xC3, 0xA9}));

  SvREADONLY_on(ascii);
  int code = 0;
  EXPECT_EQ(Stderr([&] { Quon_sv_utf8_encode(ascii); }, &code), "Modification of a read-only value attempted.\n");
  EXPECT_EQ(code, JMPENV_CODE_EXIT);
  SvREADONLY_off(ascii);
  for (SV *v : {e9, cut, ascii}) SvREFCNT_dec(v);
}

}  // namespace
