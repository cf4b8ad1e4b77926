// The application's small records.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/app/SmallFunctions.h"

namespace {

TEST(SmallRecords, RampKeysSortByPosition) {
  // The first value tags each key, so the expected 4, 2, 3, 1 reads as the positions -1, 0, 0.5,
  // 0.75.
  std::vector<tln::RampKey> keys = {{0.75f, {1, 0, 0, 0}}, {0.0f, {2, 0, 0, 0}}, {0.5f, {3, 0, 0, 0}},
                                    {-1.0f, {4, 0, 0, 0}}};
  std::sort(keys.begin(), keys.end(), tln::RampKeyLess);
  std::vector<float> order;
  for (const auto& k : keys) order.push_back(k.values[0]);
  EXPECT_EQ(order, (std::vector<float>{4, 2, 3, 1}));
  // std::sort requires a strict ordering, so a key is not less than itself.
  EXPECT_FALSE(tln::RampKeyLess(keys[1], keys[1]));
}

}  // namespace
