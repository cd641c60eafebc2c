// Hash tables and growable strings of tavo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "hash.h"
#include "str.h"
#include "util.h"

// Checks the hash table, the growable strings and the text routines by calling them directly and
// comparing exact results, pointers included. Strings released by one test can be handed out again
// by str_new in a later one, so a test must not assume that a new string has no buffer. The line
// counter is shared in the same way and is set to 0 before it is checked.
int line;  // the translator's line counter, which str_gets advances

TEST(HashTable, KeyHashesAndBuckets)
{
    EXPECT_EQ(hash_key(""), 0);
    EXPECT_EQ(hash_key("a"), 29585);
    EXPECT_EQ(hash_key("a") & 7, 1);
    EXPECT_EQ(hash_key("ab"), 176835);
    EXPECT_EQ(hash_key("ab") & 7, 3);
}

TEST(HashTable, StoreTwiceKeepsOneEntry)
{
    HashTable *t = hnew();
    EXPECT_EQ(hstore(t, "x", str_make("1")), 0);
    EXPECT_EQ(hstore(t, "x", str_make("2")), 1);
    EXPECT_STREQ(str_text(hfetch(t, "x")), "2");
    EXPECT_EQ(hfetch(t, "y"), nullptr);
    // Counts occupied buckets, not entries, so replacing the value under an existing key leaves it
    // at 1.
    EXPECT_EQ(t->fill, 1);
}

TEST(HashTable, NoTable)
{
    EXPECT_EQ(hfetch(nullptr, "x"), nullptr);
    EXPECT_EQ(hstore(nullptr, "x", nullptr), 0);
}

// Keys of one character land in bucket (c * 305) & mask; these five fill
// five different buckets of a new table, and the fifth splits it.
TEST(HashTable, FifthOccupiedBucketSplits)
{
    HashTable *t = hnew();
    const char *keys[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 4; i++)
        hstore(t, keys[i], str_make(keys[i]));
    EXPECT_EQ(t->mask, 7);
    EXPECT_EQ(t->fill, 4);
    hstore(t, keys[4], str_make(keys[4]));
    EXPECT_EQ(t->mask, 15);
    // With mask 7 the keys "a" to "e" (97 to 101) fall in buckets 1 to 5, and with mask 15 they do
    // so again, so every key must still be found after the split.
    for (const char *key : keys)
        EXPECT_STREQ(str_text(hfetch(t, key)), key);
    int occupied = 0;
    for (int i = 0; i <= t->mask; i++)
        occupied += t->buckets[i] != nullptr;
    EXPECT_EQ(t->fill, occupied);
}

TEST(HashTable, ManyKeysStayReachable)
{
    HashTable *t = hnew();
    char key[16];
    for (int i = 0; i < 2000; i++) {
        snprintf(key, sizeof key, "k%d", i);
        hstore(t, key, str_make(key));
    }
    for (int i = 0; i < 2000; i++) {
        snprintf(key, sizeof key, "k%d", i);
        ASSERT_STREQ(str_text(hfetch(t, key)), key);
    }
    EXPECT_EQ(hiterinit(t), t->fill);
}

TEST(StrBuf, FreedBufferIsReusedEmpty)
{
    StrBuf *s = str_make("hello");
    char *buffer = s->text;
    str_free(s);
    StrBuf *again = str_new(0);
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->text, buffer);
    EXPECT_EQ(str_len(again), 0);
    str_free(again);
}

TEST(StrBuf, CatOnFreshString)
{
    StrBuf *s = str_new(0);
    // Released strings keep their buffers and are handed out first, so the loop uses them up until
    // a new one with capacity 0 appears.
    while (s->capacity) {  // take one without a buffer
        s = str_new(0);
    }
    str_cat(s, "ab");
    EXPECT_GE(s->capacity, 24);
    EXPECT_STREQ(s->text, "ab");
    EXPECT_EQ(s->length, 2);
}

TEST(StrBuf, NumbersToText)
{
    StrBuf *s = str_new(0);
    str_numset(s, 0.5);
    EXPECT_STREQ(str_2ptr(s), "0.5");
    str_numset(s, 3);
    EXPECT_STREQ(str_2ptr(s), "3");
    StrBuf *copy = str_new(0);
    // The text "3" made above is now out of date; the copy must come from the number 7.
    str_numset(s, 7);
    str_sset(copy, s);
    EXPECT_STREQ(str_text(copy), "7");
}

TEST(StrBuf, GetsJoinsBackslashNewline)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fputs("a \\\nb\nlast", fp);
    rewind(fp);
    StrBuf *s = str_new(0);
    line = 0;
    EXPECT_STREQ(str_gets(s, fp), "a b\n");
    // The call consumed two newlines, but the joined line counts once.
    EXPECT_EQ(line, 1);
    EXPECT_STREQ(str_gets(s, fp), "last");
    EXPECT_EQ(str_gets(s, fp), nullptr);
    fclose(fp);
}

TEST(TextUtil, CpytillStopsAtUnescapedDelimiter)
{
    char out[16];
    const char *src = "a\\\"b\"c";
    const char *stop = cpytill(out, src, '"');
    EXPECT_STREQ(out, "a\"b");
    // The escaped quote at index 2 loses its backslash and does not end the copy; the bare one at
    // index 4 does.
    EXPECT_EQ(stop, src + 4);
    cpytill(out, "x\\\\y", '"');
    EXPECT_STREQ(out, "x\\\\y");
}

TEST(TextUtil, Cpy2EscapesDollarAndKeepsPairs)
{
    StrBuf *s = str_new(0);
    const char *src = "a$b\\\"c\"rest";
    const char *stop = cpy2(s, src, '"');
    // Unlike cpytill, cpy2 keeps the backslash before an escaped delimiter.
    EXPECT_STREQ(str_text(s), "a\\$b\\\"c");
    EXPECT_EQ(*stop, '"');
    EXPECT_STREQ(stop + 1, "rest");
}

TEST(TextUtil, Instr)
{
    const char *text = "return a; return b";
    EXPECT_EQ(instr(text, "return "), text);
    // Starting one character on skips the match at 0, so the next is found at offset 10.
    EXPECT_EQ(instr(text + 1, "return "), text + 10);
    EXPECT_EQ(instr("", "x"), nullptr);
    // A named pointer is needed because two equal literals need not share an address.
    const char *abc = "abc";
    EXPECT_EQ(instr(abc, ""), abc);
    EXPECT_EQ(instr("abc", "z"), nullptr);
}
