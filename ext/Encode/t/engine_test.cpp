// The table walker over the built-in tables.
#include <gtest/gtest.h>

#include <cstring>

#include "encengine.h"

// Defined with hidden visibility, so the test must be linked into the same binary as the tables.
const encoding_record *const *Encode_def_t_records(void);

namespace {

// Compares first names only and returns null for an unknown one; the tests use the result
// unchecked.
const encoding_record *Record(const char *name) {
  for (const encoding_record *const *r = Encode_def_t_records(); *r; ++r)
    if (strcmp((*r)->names[0], name) == 0) return *r;
  return nullptr;
}

// consumed counts whole characters only, so it can stop short of the byte that ended the walk.
struct Walk {
  int code;
  size_t consumed, written;
  std::string out;
};

// Approximate mappings are off. slen goes in as the source size and comes back as the bytes
// consumed.
Walk Convert(const page_entry *page, const std::string &src, size_t room, const char *term = nullptr) {
  std::string buf(room, '\0');
  size_t slen = src.size(), dlen = 0;
  const int code = do_encode(page, (const U8 *)src.data(), &slen, (U8 *)buf.data(), room, &dlen, 0, (const U8 *)term,
                             term ? strlen(term) : 0);
  return {code, slen, dlen, buf.substr(0, dlen)};
}

TEST(EncodeEngine, BuiltInTablesInOrder) {
  const char *const names[] = {"ascii", "ascii-ctrl", "iso-8859-1", "null"};
  const encoding_record *const *r = Encode_def_t_records();
  for (const char *name : names) {
    // Ends the test before the lines below would follow a null pointer if the list were short.
    ASSERT_NE(*r, nullptr);
    EXPECT_STREQ((*r)->names[0], name);
    EXPECT_EQ((*r)->names[1], nullptr);
    EXPECT_EQ((*r)->replen, 1);
    EXPECT_EQ((*r)->rep[0], '?');
    ++r;
  }
  EXPECT_EQ(*r, nullptr);
}

TEST(EncodeEngine, Latin1BothWays) {
  const encoding_record *const latin1 = Record("iso-8859-1");
  Walk w = Convert(latin1->to_utf8, "\xE9", 8);
  EXPECT_EQ(w.code, CONV_OK);
  EXPECT_EQ(w.out, "\xC3\xA9");
  w = Convert(latin1->from_utf8, "\xC3\xA9", 8);
  EXPECT_EQ(w.code, CONV_OK);
  EXPECT_EQ(w.out, "\xE9");
  // U+0100 is the first code point beyond Latin-1.
  w = Convert(latin1->from_utf8, "\xC4\x80", 8);
  EXPECT_EQ(w.code, CONV_NOREP);
  EXPECT_EQ(w.consumed, 0u);
  // The lead byte needs two bytes and only one is there, so the engine reports a partial character
  // before looking further.
  w = Convert(latin1->from_utf8, "\xC3", 8);
  EXPECT_EQ(w.code, CONV_PARTIAL);
  EXPECT_EQ(w.consumed, 0u);
  w = Convert(latin1->from_utf8, "a\xC3\x41", 8);  // anything but a continuation after a lead byte
  EXPECT_EQ(w.code, CONV_NOREP);
  // Only "a" counts: C3 was accepted, but its character never completed.
  EXPECT_EQ(w.consumed, 1u);
}

TEST(EncodeEngine, EmptyNoSpaceAndCounting) {
  const encoding_record *const latin1 = Record("iso-8859-1");
  Walk w = Convert(latin1->to_utf8, "", 4);
  EXPECT_EQ(w.code, CONV_OK);
  EXPECT_EQ(w.consumed + w.written, 0u);
  // "a" fits, the two bytes of U+00E9 do not.
  w = Convert(latin1->to_utf8, "a\xE9", 2);
  // After "a" one byte of room is left, and the engine writes both bytes of a step or neither.
  EXPECT_EQ(w.code, CONV_NOSPACE);
  EXPECT_EQ(w.consumed, 1u);
  EXPECT_EQ(w.written, 1u);
  size_t slen = 3, dlen = 0;
  // With a null destination the size 0 is not checked, and the lengths still add up: 2 + 2 + 1 =
  // 5.
  EXPECT_EQ(do_encode(latin1->to_utf8, (const U8 *)"\xE9\xE9z", &slen, nullptr, 0, &dlen, 0, nullptr, 0), CONV_OK);
  EXPECT_EQ(dlen, 5u);
  EXPECT_EQ(slen, 3u);
}

TEST(EncodeEngine, Terminator) {
  const encoding_record *const ascii = Record("ascii");
  Walk w = Convert(ascii->to_utf8, "abc\nde", 16, "\n");
  EXPECT_EQ(w.code, CONV_FOUND_TERM);
  // The terminator itself is consumed and written; "de" stays unread.
  EXPECT_EQ(w.consumed, 4u);
  EXPECT_EQ(w.out, "abc\n");
  w = Convert(ascii->to_utf8, "ab", 16, "\n");
  EXPECT_EQ(w.code, CONV_OK);
  EXPECT_EQ(w.consumed, 2u);
}

TEST(EncodeEngine, NullAndAsciiUnmapped) {
  // The explicit length keeps the NUL byte; a plain literal would give an empty source, which
  // converts with CONV_OK.
  EXPECT_EQ(Convert(Record("null")->to_utf8, std::string(1, '\0'), 4).code, CONV_NOREP);
  EXPECT_EQ(Convert(Record("null")->from_utf8, "a", 4).code, CONV_NOREP);
  const Walk w = Convert(Record("ascii")->to_utf8, "ab\x80", 4);
  EXPECT_EQ(w.code, CONV_NOREP);
  EXPECT_EQ(w.consumed, 2u);
  EXPECT_EQ(Convert(Record("ascii-ctrl")->to_utf8, " ", 4).code, CONV_NOREP);
}

}  // namespace
