// The blend node's packed extra record.
#include <gtest/gtest.h>

#include "engine/scene/BlendNodeExtra.h"

namespace {

TEST(SmallRecords, BlendNodeExtraAccessors) {
  tln::BlendNodeExtra extra;
  EXPECT_EQ(extra.GetFlag(0), 1);  // as the node creates it
  EXPECT_EQ(extra.GetFlag(3), 0);
  EXPECT_EQ(extra.GetFirstTime(), 0);
  EXPECT_EQ(extra.GetValueHigh(), 0u);

  extra.SetTimes(-7, 2147483647);
  EXPECT_EQ(extra.GetFirstTime(), -7);
  EXPECT_EQ(extra.GetSecondTime(), 2147483647);
  extra.SetValue(0xDEADBEEFu, 0x01234567u);
  EXPECT_EQ(extra.GetValueLow(), 0xDEADBEEFu);
  EXPECT_EQ(extra.GetValueHigh(), 0x01234567u);
  extra.SetFlag(2, 9);
  extra.SetFlag(4, 9);  // no such flag
  extra.SetFlag(-1, 9);
  EXPECT_EQ(extra.GetFlag(2), 9);
  EXPECT_EQ(extra.GetFlag(4), 0);
  EXPECT_EQ(extra.GetFlag(-1), 0);
}

}  // namespace
