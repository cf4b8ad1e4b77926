#include "core/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The Windows runtime's sequences for seeds 1 and 0.
const std::vector<int> kSeed1 = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};

std::vector<int> Draw(size_t n) {
  std::vector<int> v;
  for (size_t i = 0; i < n; ++i) v.push_back(tln::Rand());
  return v;
}

TEST(Rand, WindowsRuntimeSequence) {
  tln::SRand(1);
  EXPECT_EQ(Draw(kSeed1.size()), kSeed1);
  tln::SRand(0);
  EXPECT_EQ(Draw(3), (std::vector<int>{38, 7719, 21238}));
  // Reseeding restarts the sequence.
  tln::SRand(1);
  EXPECT_EQ(Draw(3), (std::vector<int>{41, 18467, 6334}));
}

TEST(Rand, EachThreadStartsAtSeedOne) {
  tln::SRand(12345);
  Draw(5);
  std::vector<int> inThread;
  std::thread t([&] { inThread = Draw(kSeed1.size()); });
  t.join();
  EXPECT_EQ(inThread, kSeed1);
  // The thread's draws did not move this thread's state.
  tln::SRand(12345);
  const std::vector<int> fresh = Draw(6);
  tln::SRand(12345);
  Draw(5);
  std::thread other([] { Draw(100); });
  other.join();
  EXPECT_EQ(tln::Rand(), fresh[5]);
}

}  // namespace
