// The permission rule behind -r -w -x and their real-id forms: root, then
// exactly one of owner, group and other decides.
#include <sys/stat.h>
#include <grp.h>
#include <unistd.h>

#include <vector>

#include "support.h"

namespace {

class CandoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_[0] = QN_uid, saved_[1] = QN_euid;
    saved_gid_[0] = QN_gid, saved_gid_[1] = QN_egid;
  }
  void TearDown() override {
    QN_uid = saved_[0], QN_euid = saved_[1];
    QN_gid = saved_gid_[0], QN_egid = saved_gid_[1];
  }
  uid_t saved_[2];
  gid_t saved_gid_[2];
};

// Ids no process of the test machine belongs to.
constexpr uid_t kUser = 4001, kOther = 4002;
constexpr gid_t kGroup = 54001, kStranger = 54002;

struct Case {
  const char *what;
  uid_t id;        // the process's id (real or effective, as asked)
  uid_t owner;     // the file's owner
  gid_t group;     // the file's group
  mode_t mode;
  unsigned bit;    // S_IRUSR, S_IWUSR or S_IXUSR
  bool allowed;
};

const Case kCases[] = {
    {"root reads anything", 0, kUser, kStranger, S_IFREG | 0000, S_IRUSR, true},
    {"root writes anything", 0, kUser, kStranger, S_IFREG | 0000, S_IWUSR, true},
    {"root runs nothing without an x bit", 0, 0, 0, S_IFREG | 0666, S_IXUSR, false},
    {"root runs a file with any x bit", 0, kUser, kStranger, S_IFREG | 0001, S_IXUSR, true},
    {"root enters any directory", 0, kUser, kStranger, S_IFDIR | 0000, S_IXUSR, true},
    {"owner bit allows", kUser, kUser, kStranger, S_IFREG | 0400, S_IRUSR, true},
    {"owner without the bit, world-writable", kUser, kUser, kStranger, S_IFREG | 0466, S_IWUSR, false},
    {"owner without the bit, group bit set", kUser, kUser, kGroup, S_IFREG | 0070, S_IXUSR, false},
    {"group member by the group bits", kUser, kOther, kGroup, S_IFREG | 0040, S_IRUSR, true},
    {"group member lacking the group bit", kUser, kOther, kGroup, S_IFREG | 0407, S_IRUSR, false},
    {"other by the other bits", kUser, kOther, kStranger, S_IFREG | 0002, S_IWUSR, true},
    {"other lacking the other bit", kUser, kOther, kStranger, S_IFREG | 0770, S_IWUSR, false},
};

TEST_F(CandoTest, OwnerGroupOtherAndRoot) {
  for (const Case &c : kCases) {
    struct stat st = {};
    st.st_uid = c.owner;
    st.st_gid = c.group;
    st.st_mode = c.mode;
    // The asked id is the effective one; the real one is someone else.
    QN_euid = c.id, QN_uid = kOther + 1;
    QN_egid = kGroup, QN_gid = kStranger + 1;
    EXPECT_EQ(Quon_cando(c.bit, true, &st), c.allowed) << c.what << " (effective)";
    // And the other way round for the real ids.
    QN_uid = c.id, QN_euid = kOther + 1;
    QN_gid = kGroup, QN_egid = kStranger + 1;
    EXPECT_EQ(Quon_cando(c.bit, false, &st), c.allowed) << c.what << " (real)";
  }
}

// A supplementary group counts as the process's own group. The list is
// set for the test, which needs root.
TEST_F(CandoTest, SupplementaryGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "setting the group list needs root";
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> saved(count > 0 ? count : 0);
  if (count > 0) {
    ASSERT_EQ(getgroups(count, saved.data()), count);
  }
  const gid_t mine[] = {kStranger + 7, kGroup};
  ASSERT_EQ(setgroups(2, mine), 0);
  struct stat st = {};
  st.st_uid = kOther;
  st.st_gid = kGroup;
  st.st_mode = S_IFREG | 0040;
  QN_euid = kUser, QN_egid = kStranger;
  EXPECT_TRUE(Quon_cando(S_IRUSR, true, &st));
  st.st_gid = kStranger + 8;
  EXPECT_FALSE(Quon_cando(S_IRUSR, true, &st));
  ASSERT_EQ(setgroups(saved.size(), saved.data()), 0);
}

}  // namespace
