// Pointer tables.
#include "support.h"
#include "value/internal.h"

using PtrTableTest = InterpTest;

// Addresses i * 8 above this base fall in distinct buckets of a 512-bucket
// table for i below 512.
static const void *Spread(UV i) { return INT2PTR(const void *, ((UV)1 << 23) + (i << 3)); }

TEST_F(PtrTableTest, StoreReplacesAndFetchMisses) {
  PtrTable *t = Quon_ptr_table_new();
  int a, b, c;
  EXPECT_EQ(Quon_ptr_table_fetch(t, &a), nullptr);
  Quon_ptr_table_store(t, &a, &b);
  // Storing under a key that is already present replaces its value and adds no entry, so tbl_items
  // stays 1 and the fetch gives &c.
  Quon_ptr_table_store(t, &a, &c);
  EXPECT_EQ(Quon_ptr_table_fetch(t, &a), &c);
  EXPECT_EQ(t->tbl_items, 1u);
  EXPECT_EQ(Quon_ptr_table_fetch(t, &b), nullptr);
  Quon_ptr_table_free(t);
  Quon_ptr_table_free(nullptr);
  Quon_ptr_table_clear(nullptr);
}

TEST_F(PtrTableTest, SplitsOnlyOnACollisionPastTheBucketCount) {
  PtrTable *t = Quon_ptr_table_new();
  EXPECT_EQ(t->tbl_max, 511u);
  // The 512 keys take one bucket each, so the item count goes past tbl_max without a collision and
  // the table keeps its 512 buckets.
  for (UV i = 0; i < 512; ++i) Quon_ptr_table_store(t, Spread(i), (void *)Spread(i + 1));
  EXPECT_EQ(t->tbl_items, 512u);
  EXPECT_EQ(t->tbl_max, 511u);  // no chain ever held two entries
  // With 512 occupied buckets a 513th key must share one. This collision, with the count already
  // past tbl_max, doubles the table to 1024 buckets.
  Quon_ptr_table_store(t, Spread(512), (void *)Spread(513));
  EXPECT_EQ(t->tbl_max, 1023u);
  EXPECT_EQ(t->tbl_items, 513u);
  for (UV i = 0; i <= 512; ++i) EXPECT_EQ(Quon_ptr_table_fetch(t, Spread(i)), Spread(i + 1)) << i;
  Quon_ptr_table_free(t);
}

TEST_F(PtrTableTest, ManyEntriesSurviveRepeatedSplitsAndClearing) {
  PtrTable *t = Quon_ptr_table_new();
  std::vector<SV *> heads;
  for (int i = 0; i < 5000; ++i) heads.push_back(Quon_newSV(0));
  // Each head maps to its mirror, 0 to 4999 and 1 to 4998, so an entry that a split mixed up with
  // its neighbour would show.
  for (size_t i = 0; i < heads.size(); ++i) Quon_ptr_table_store(t, heads[i], heads[heads.size() - 1 - i]);
  EXPECT_GT(t->tbl_max, 511u);
  for (size_t i = 0; i < heads.size(); ++i) ASSERT_EQ(Quon_ptr_table_fetch(t, heads[i]), heads[heads.size() - 1 - i]);
  Quon_ptr_table_clear(t);
  EXPECT_EQ(t->tbl_items, 0u);
  for (SV *sv : heads) ASSERT_EQ(Quon_ptr_table_fetch(t, sv), nullptr);
  // Clearing drops the entries but leaves the table ready for new stores.
  Quon_ptr_table_store(t, heads[0], heads[1]);
  EXPECT_EQ(Quon_ptr_table_fetch(t, heads[0]), heads[1]);
  Quon_ptr_table_free(t);
  for (SV *sv : heads) SvREFCNT_dec(sv);
}
