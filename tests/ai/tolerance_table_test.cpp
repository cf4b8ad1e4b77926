// The tolerance table: its id range, the symmetric set and get, the adjustment's clamp, the
// relation lookup's nearest value, and what it answers without a table.
#include <gtest/gtest.h>

#include <climits>

#include "ai/ToleranceTable.h"
#include "tests/support/log_read.h"
#include "tests/support/refused_alloc.h"

namespace {

// A span of 1000 or more past the minimum ends at min + 1001, so 0..1000 gains id 1001 while
// 0..999 stays as asked. The case from INT_MIN to INT_MAX has a width that does not fit an int, so
// a plain max - min could not judge it.
TEST(ToleranceTable, RangesAreCutTo1002IdsAndEmptyRangesHoldNoTable) {
  const struct Case {
    int min, max;
    int lastValid;
  } cases[] = {{0, 2000, 1001}, {0, 999, 999}, {0, 1000, 1001}, {-5, -5, -5}, {INT_MIN, INT_MAX, INT_MIN + 1001}};
  for (const Case& c : cases) {
    ToleranceTable table;
    table.Init(c.min, c.max, 1);
    EXPECT_TRUE(table.IsValidId(c.min)) << c.min << ".." << c.max;
    EXPECT_TRUE(table.IsValidId(c.lastValid)) << c.min << ".." << c.max;
    EXPECT_FALSE(table.IsValidId(c.lastValid + 1)) << c.min << ".." << c.max;
    // INT_MIN - 1 would overflow a signed int, so that case skips the look below its range.
    if (c.min > INT_MIN) {
      EXPECT_FALSE(table.IsValidId(c.min - 1)) << c.min << ".." << c.max;
    }
    table.SetTolerance(c.min, c.lastValid, 2.5f);
    // In the range -5..-5 both ids are the same: the set is ignored and equal ids answer 4.
    EXPECT_EQ(table.GetTolerance(c.lastValid, c.min), c.min == c.lastValid ? 4.0f : 2.5f);
  }
  ToleranceTable fresh;
  EXPECT_FALSE(fresh.IsValidId(0));
  EXPECT_EQ(fresh.GetTolerance(0, 1), 1.0f);
  ToleranceTable empty;
  // A maximum below the minimum leaves no valid id, yet the default 2 is kept and answers both the
  // tolerance and the relation.
  empty.Init(5, 4, 2);
  EXPECT_FALSE(empty.IsValidId(5));
  EXPECT_EQ(empty.GetTolerance(5, 6), 2.0f);
  EXPECT_EQ(empty.GetTolerance(5, 5), 4.0f);
  empty.SetTolerance(5, 6, 3.0f);
  EXPECT_EQ(empty.GetTolerance(5, 6), 2.0f);
  EXPECT_EQ(empty.GetRelation(5, 6), 2);
}

TEST(ToleranceTable, SetsAndAdjustmentsGoBothWaysAndIgnoreEqualOrInvalidIds) {
  ToleranceTable table;
  table.Init(0, 9, 1);
  EXPECT_EQ(table.GetTolerance(4, 7), 1.0f);
  table.SetTolerance(1, 2, 3.0f);
  EXPECT_EQ(table.GetTolerance(2, 1), 3.0f);
  EXPECT_EQ(table.GetTolerance(1, 2), 3.0f);
  table.SetTolerance(3, 3, 1.0f);
  EXPECT_EQ(table.GetTolerance(3, 3), 4.0f);
  table.SetTolerance(3, 10, 0.0f);
  EXPECT_EQ(table.GetTolerance(3, 10), 1.0f);
  // 2.5 + 1.0 is cut to 3 and 0.5 - 2.0 to 0; 1.5 lies inside the limits and stays.
  const struct Case {
    float start, delta, result;
  } cases[] = {{2.5f, 1.0f, 3.0f}, {0.5f, -2.0f, 0.0f}, {1.0f, 0.5f, 1.5f}};
  for (const Case& c : cases) {
    table.SetTolerance(5, 6, c.start);
    table.AdjustTolerance(6, 5, c.delta);
    EXPECT_EQ(table.GetTolerance(5, 6), c.result) << c.start << " + " << c.delta;
    EXPECT_EQ(table.GetTolerance(6, 5), c.result) << c.start << " + " << c.delta;
  }
  table.AdjustTolerance(7, 7, -3.0f);
  table.AdjustTolerance(7, -1, -3.0f);
  EXPECT_EQ(table.GetTolerance(7, 8), 1.0f);
}

// On a tie the default wins: 1.5 is as far from 1 as from 2 and gives 1. Without the default in
// the tie the lower value wins, as 3.5 gives 3. With default -3, a tolerance of -1 still gives -3,
// so 0 is no candidate there.
TEST(ToleranceTable, RelationsAreTheNearestValueTheDefaultFirst) {
  const struct Case {
    int def;
    float tolerance;
    int relation;
  } cases[] = {{1, 1.5f, 1}, {0, 0.0f, 0}, {0, 0.6f, 1}, {2, 2.4f, 2}, {1, 2.6f, 3}, {1, 3.5f, 3}, {1, 9.0f, 4},
               {-3, -1.0f, -3}};
  for (const Case& c : cases) {
    ToleranceTable table;
    table.Init(0, 3, c.def);
    table.SetTolerance(0, 1, c.tolerance);
    EXPECT_EQ(table.GetRelation(1, 0), c.relation) << c.def << " " << c.tolerance;
    EXPECT_TRUE(table.IsRelationIn(0, 1, {c.relation, 99}));
    EXPECT_FALSE(table.IsRelationIn(0, 1, {c.relation + 1}));
    EXPECT_EQ(table.GetRelation(2, 2), 4);
    EXPECT_EQ(table.GetRelation(2, 7), c.def);
  }
  // Clear empties the relations: only the default remains to choose.
  ToleranceTable table;
  table.Clear();
  table.Init(0, 3, 1);
  table.SetTolerance(0, 1, 3.0f);
  EXPECT_EQ(table.GetRelation(0, 1), 1);
}

TEST(ToleranceTable, ATableThatCannotBeAllocatedLeavesNoValidId) {
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  tln_test::LogTail log;
  ToleranceTable table;
  {
    // The refusal covers Init alone and ends with this block, before the log is read.
    tln_test::RefusedAllocations refused;
    table.Init(0, 10, 2);
  }
  EXPECT_TRUE(log.Has("ToleranceTable::Init -- cannot allocate the table"));
  EXPECT_FALSE(table.IsValidId(0));
  table.SetTolerance(0, 1, 3.0f);
  EXPECT_EQ(table.GetTolerance(0, 1), 2.0f);
}

}  // namespace
