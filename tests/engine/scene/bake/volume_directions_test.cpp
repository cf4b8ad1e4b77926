// The volume of scene directions: per texel the views' directions added and packed, 0 where no
// view saw anything, each view read at its own flipped slice coordinates.
#include "engine/scene/bake/VolumeDirections.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/scene/Obb.h"

namespace tln_test {
namespace {

uint32_t Packed(CVector v) { return tln::PackNormalToColor(v.Normalize(), 1.0f); }

TEST(VolumeDirections, ViewColoursAddToOnePackedDirection) {
  const struct {
    const char* what;
    std::vector<uint32_t> colours;
    uint32_t want;
  } cases[] = {
      {"unseen", {0, 0, 0}, 0},
      // (255, 128, 128): (0.5, 0.0019, 0.0019) normalised.
      {"one view", {0, 0xFFFF8080u, 0}, Packed(CVector(0.5f, 128 / 255.0f - 0.5f, 128 / 255.0f - 0.5f))},
      // Two opposite-free directions: their unit vectors' sum.
      {"two views", {0xFFFF8080u, 0, 0xFF80FF80u},
       Packed(CVector(0.5f, 128 / 255.0f - 0.5f, 128 / 255.0f - 0.5f).Normalize() +
              CVector(128 / 255.0f - 0.5f, 0.5f, 128 / 255.0f - 0.5f).Normalize())},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, tln::CombineVolumeColours(c.colours.data(), 3)) << c.what;
  // The one-view direction packs to full alpha, red 255 and the middle in green and blue.
  EXPECT_EQ(0xFFFF8080u, cases[1].want);
}

TEST(VolumeDirections, EachViewIsReadAtItsFlippedCoordinates) {
  const int n = 4;
  const size_t slice = size_t(n) * n;
  struct Case {
    const char* what;
    int view, sliceIndex, column, row;
    int x, y, z;
  } cases[] = {
      // View 0: slice x, column n-1-z, row n-1-y.
      {"along x", 0, 1, 0, 3, 1, 0, 3},
      // View 1: slice y, column n-1-x, row n-1-z.
      {"along y", 1, 2, 3, 1, 0, 2, 2},
      // View 2: slice z, column x, row n-1-y.
      {"along z", 2, 3, 2, 0, 2, 3, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> slices(3 * slice * n, 0);
    slices[(size_t(c.view) * n + c.sliceIndex) * slice + size_t(c.row) * n + c.column] = 0xFFFF8080u;
    // Padded rows and slices: 5 texels a row, 22 a slice.
    std::vector<uint32_t> volume(22 * n, 0xDEADBEEFu);
    tln::CombineVolumeDirections(slices, n, volume.data(), 5, 22);
    const uint32_t seen = 0xFFFF8080u;
    const uint32_t lit = tln::CombineVolumeColours(&seen, 1);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const bool there = x == c.x && y == c.y && z == c.z;
          EXPECT_EQ(there ? lit : 0u, volume[size_t(z) * 22 + size_t(y) * 5 + x]) << c.what << " " << x << y << z;
        }
    // The padding is left alone.
    EXPECT_EQ(0xDEADBEEFu, volume[4]) << c.what;
  }
}

}  // namespace
}  // namespace tln_test
