// The sdbm library on real files: hashing, page layout, splitting, the
// scan, and the refusal of damaged pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../sdbm.h"

namespace {

// Borrows the string's bytes without copying, so the string must outlive the item. A temporary
// lasts until the end of the full expression, which covers the call it is passed to.
sdbm_item Item(const std::string &s) { return sdbm_item{const_cast<char *>(s.data()), (int32_t)s.size()}; }
std::string Key(const char *prefix, int n) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%d", prefix, n);
  return buf;
}
// The marker keeps a missing item apart from an empty value, which gives "".
std::string Str(sdbm_item i) { return i.dptr ? std::string(i.dptr, (size_t)i.dsize) : std::string("<null>"); }

class SdbmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/kirvan-sdbm-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    name_ = dir_ + "/db";
  }
  void TearDown() override {
    // rmdir needs an empty directory, so both files go first. A test that created none merely gets
    // ignored unlink failures.
    unlink((name_ + ".dir").c_str());
    unlink((name_ + ".pag").c_str());
    rmdir(dir_.c_str());
  }
  sdbm_handle *Open(int flags = O_RDWR | O_CREAT) { return sdbm_open(name_.c_str(), flags, 0644); }
  // Gives -1 for a missing file, as opposed to 0 for one that exists but is empty.
  off_t Size(const char *suffix) {
    struct stat st;
    return stat((name_ + suffix).c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::string dir_, name_;
};

TEST(SdbmHash, KnownValues) {
  EXPECT_EQ(sdbm_hash("a", 1), 97u);
  // By steps: 97, then 98 + 65599 * 97 = 6363201, then 99 + 65599 * 6363201, which is 807794786
  // modulo 2^32.
  EXPECT_EQ(sdbm_hash("abc", 3), 807794786u);
  // The byte counts as -1 and wraps to the top value; read as unsigned it would give 255.
  EXPECT_EQ(sdbm_hash("\xff", 1), 0xFFFFFFFFu);
  EXPECT_EQ(sdbm_hash("", 0), 0u);
}

TEST_F(SdbmTest, EmptyDatabase) {
  sdbm_handle *db = Open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Size(".dir"), 0);
  EXPECT_EQ(Size(".pag"), 0);
  // Reading past the end of the empty page file yields a zeroed page, so a miss is no I/O error.
  EXPECT_EQ(sdbm_fetch(db, Item("x")).dptr, nullptr);
  EXPECT_EQ(sdbm_exists(db, Item("x")), 0);
  EXPECT_EQ(db->flags & SDBM_IO_ERROR, 0);
  EXPECT_EQ(sdbm_firstkey(db).dptr, nullptr);
  // The scan finds page 0 empty, reads no bytes for page 1 and ends through the path that sets the
  // error flag.
  EXPECT_EQ(db->flags & SDBM_IO_ERROR, SDBM_IO_ERROR);
  sdbm_close(db);
}

TEST_F(SdbmTest, OpenRefusals) {
  errno = 0;
  EXPECT_EQ(sdbm_open("", O_RDWR, 0644), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Open(O_RDWR), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SdbmTest, StoreFetchReplaceInsertDelete) {
  sdbm_handle *db = Open();
  ASSERT_EQ(sdbm_store(db, Item("k"), Item("v1"), DBM_REPLACE), 0);
  EXPECT_EQ(Size(".pag"), 1024);
  // Only a split writes the directory; one page needs no entry there.
  EXPECT_EQ(Size(".dir"), 0);
  EXPECT_EQ(Str(sdbm_fetch(db, Item("k"))), "v1");
  EXPECT_EQ(sdbm_store(db, Item("k"), Item("v2"), DBM_INSERT), 1);
  EXPECT_EQ(Str(sdbm_fetch(db, Item("k"))), "v1");
  EXPECT_EQ(sdbm_store(db, Item("k"), Item("v3"), DBM_REPLACE), 0);
  EXPECT_EQ(Str(sdbm_fetch(db, Item("k"))), "v3");
  // Just fits beside "k" and "v3": these leave 1021 - 6 = 1015 free bytes, and the pair needs 1008
  // + 4 for its two offsets.
  EXPECT_EQ(sdbm_store(db, Item(""), Item(std::string(1008, 'e')), DBM_REPLACE), 0);
  EXPECT_EQ(Str(sdbm_fetch(db, Item(""))).size(), 1008u);
  errno = 0;
  // One key byte makes the pair 1009, over SDBM_PAIR_MAX, so it is refused before any page is
  // read.
  EXPECT_EQ(sdbm_store(db, Item("x"), Item(std::string(1008, 'e')), DBM_REPLACE), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(sdbm_delete(db, Item("missing")), -1);
  // An absent key and a failure both return -1; the untouched errno tells them apart here.
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(sdbm_delete(db, Item("k")), 0);
  EXPECT_EQ(sdbm_exists(db, Item("k")), 0);
  sdbm_close(db);
  db = Open(O_RDONLY);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Str(sdbm_fetch(db, Item(""))).size(), 1008u);
  errno = 0;
  EXPECT_EQ(sdbm_store(db, Item("a"), Item("b"), DBM_REPLACE), -1);
  EXPECT_EQ(errno, EPERM);
  sdbm_close(db);
}

TEST_F(SdbmTest, FirstSplitMovesOddHashes) {
  sdbm_handle *db = Open();
  std::vector<std::string> keys;
  int n = 0;
  // The first split writes a whole directory block, so the size jumps from 0 to 4096 and ends the
  // loop.
  while (Size(".dir") <= 0) {
    keys.push_back(Key("key", n++));
    ASSERT_EQ(sdbm_store(db, Item(keys.back()), Item(std::string(40, 'v')), DBM_REPLACE), 0);
  }
  EXPECT_EQ(Size(".dir"), 4096);
  sdbm_close(db);
  // Page 1 holds exactly the keys with an odd hash.
  int fd = open((name_ + ".pag").c_str(), O_RDONLY);
  char page[1024];
  ASSERT_EQ(pread(fd, page, 1024, 1024), 1024);
  close(fd);
  for (int k = 1;; ++k) {
    sdbm_item key = sdbm__getnkey(page, k);
    if (!key.dptr) break;
    EXPECT_EQ(sdbm_hash(key.dptr, key.dsize) & 1u, 1u);
  }
  db = Open();
  for (const std::string &k : keys) EXPECT_EQ(Str(sdbm_fetch(db, Item(k))), std::string(40, 'v')) << k;
  sdbm_close(db);
}

TEST_F(SdbmTest, ManyKeysAndTheScan) {
  sdbm_handle *db = Open();
  std::map<std::string, std::string> want;
  for (int i = 0; i < 3000; ++i) {
    // 7919 and 10007 are both prime, so the 3000 keys are distinct but arrive out of order. Value
    // lengths run from 0 to 49, empty ones included.
    std::string k = Key("k", i * 7919 % 10007), v(i % 50, (char)('a' + i % 26));
    want[k] = v;
    ASSERT_EQ(sdbm_store(db, Item(k), Item(v), DBM_REPLACE), 0);
  }
  for (int i = 0; i < 3000; i += 2) {
    std::string k = Key("k", i * 7919 % 10007);
    ASSERT_EQ(sdbm_delete(db, Item(k)), 0);
    want.erase(k);
  }
  std::set<std::string> seen;
  // The database is not changed during the walk: the scan counts pairs on its page, and a delete
  // would shift later pairs down a place.
  for (sdbm_item k = sdbm_firstkey(db); k.dptr; k = sdbm_nextkey(db)) seen.insert(Str(k));
  EXPECT_EQ(seen.size(), want.size());
  for (const auto &kv : want) EXPECT_EQ(Str(sdbm_fetch(db, Item(kv.first))), kv.second);
  sdbm_close(db);
}

TEST_F(SdbmTest, InseparableKeysFailAfterTenSplits) {
  // Three large pairs whose hashes agree in their low 12 bits.
  std::map<uint32_t, std::vector<std::string>> groups;
  std::vector<std::string> same;
  for (int i = 0; same.empty(); ++i) {
    std::string k = Key("x", i);
    // Ten splits look at hash bits 0 to 9 only, so keys equal in the low 12 stay on one page
    // throughout.
    auto &g = groups[sdbm_hash(k.data(), (int32_t)k.size()) & 0xFFF];
    g.push_back(k);
    if (g.size() == 3) same = g;
  }
  sdbm_handle *db = Open();
  const std::string big(400, 'b');
  ASSERT_EQ(sdbm_store(db, Item(same[0]), Item(big), DBM_REPLACE), 0);
  // Two pairs take a little over 800 of the 1024 bytes, so a third cannot join them.
  ASSERT_EQ(sdbm_store(db, Item(same[1]), Item(big), DBM_REPLACE), 0);
  EXPECT_EQ(sdbm_store(db, Item(same[2]), Item(big), DBM_REPLACE), -1);
  EXPECT_EQ(db->flags & SDBM_IO_ERROR, SDBM_IO_ERROR);
  // The splits made before the failure stay in place, and the earlier pairs must still be
  // reachable through them.
  EXPECT_EQ(Str(sdbm_fetch(db, Item(same[0]))), big);
  sdbm_close(db);
}

TEST(SdbmPage, CheckRefusesDamage) {
  char page[1024] = {};
  EXPECT_TRUE(sdbm__chkpage(page));
  // Gives a count of 2, the key at 1021 and the value at 1016; the offset table ends at byte 6.
  sdbm__putpair(page, Item("key"), Item("value"));
  EXPECT_TRUE(sdbm__chkpage(page));
  // Changes one 16-bit word in a copy: word 0 is the count, 1 the key's offset, 2 the value's.
  auto with = [&](int word, int16_t v) {
    char copy[1024];
    memcpy(copy, page, 1024);
    memcpy(copy + 2 * word, &v, 2);
    return sdbm__chkpage(copy);
  };
  EXPECT_FALSE(with(0, 511));
  // Even and within SDBM_ENTRIES_MAX, but its table would need 2 * 513 = 1026 bytes, more than a
  // page.
  EXPECT_FALSE(with(0, 512));
  EXPECT_FALSE(with(0, 3));
  EXPECT_FALSE(with(0, -2));
  EXPECT_FALSE(with(1, 1025));
  EXPECT_FALSE(with(2, 1023));  // value above its key
  EXPECT_FALSE(with(2, -100));  // below the page
  EXPECT_FALSE(with(2, 4));     // inside the offset table
}

TEST_F(SdbmTest, DamagedPageFailsTheLookup) {
  sdbm_handle *db = Open();
  ASSERT_EQ(sdbm_store(db, Item("k"), Item("v"), DBM_REPLACE), 0);
  sdbm_close(db);
  int fd = open((name_ + ".pag").c_str(), O_WRONLY);
  // Overwrites the entry count with a number above the limit of 512, so the page check rejects the
  // page.
  const int16_t bad = 600;
  ASSERT_EQ(pwrite(fd, &bad, 2, 0), 2);
  close(fd);
  db = Open();
  EXPECT_EQ(sdbm_fetch(db, Item("k")).dptr, nullptr);
  EXPECT_EQ(db->flags & SDBM_IO_ERROR, SDBM_IO_ERROR);
  // A store loads the page before changing it, so it fails as well and does not write over the
  // damaged page.
  EXPECT_EQ(sdbm_store(db, Item("k"), Item("v"), DBM_REPLACE), -1);
  sdbm_close(db);
}

}  // namespace
