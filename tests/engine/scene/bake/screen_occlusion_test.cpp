// The screen occlusion estimate: white without hits or without a surface, grey by the share of
// the 19 rays blocked, and the rays start just off the surface around its normal.
#include "engine/scene/bake/ScreenOcclusion.h"

#include <gtest/gtest.h>

#include <vector>

namespace tln_test {
namespace {

TEST(ScreenOcclusion, GreyLevelIsTheShareOfRaysNotBlocked) {
  // Three pixels: a surface facing up, one facing +X, and none.
  const std::vector<CVector4> positions = {CVector4(1, 2, 3, 1), CVector4(0, 0, 0, 1), CVector4(5, 5, 5, 1)};
  const std::vector<CVector4> normals = {CVector4(0, 1, 0, 1), CVector4(1, 0, 0, 1), CVector4(0, 0.3f, 0, 1)};
  struct Case {
    const char* what;
    tln::ScreenRaycast raycast;
    uint32_t first, second;
  } cases[] = {
      {"no physics scene", nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"no hit", [](const CVector&, const CVector&, float) { return false; }, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"all blocked", [](const CVector&, const CVector&, float) { return true; }, 0xFF000000u, 0xFF000000u},
      // Only the ray along the normal: 1 of 19 blocked.
      {"along the normal", [](const CVector&, const CVector& d, float) { return d.y > 0.999f || d.x > 0.999f; },
       0xFFF1F1F1u, 0xFFF1F1F1u},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out;
    tln::EstimateScreenOcclusion(3, 1, positions.data(), normals.data(), c.raycast, out);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(c.first, out[0]) << c.what;
    EXPECT_EQ(c.second, out[1]) << c.what;
    EXPECT_EQ(0xFFFFFFFFu, out[2]) << c.what;  // no surface
  }
  // Every ray starts 0.001 along the normal and reaches 1 unit.
  int rays = 0;
  std::vector<uint32_t> sink;
  tln::EstimateScreenOcclusion(1, 1, positions.data(), normals.data(),
                               [&](const CVector& o, const CVector& d, float length) {
                                 ++rays;
                                 EXPECT_NEAR(2.001f, o.y, 1e-6f);
                                 EXPECT_NEAR(1.0f, d.Length(), 1e-4f);
                                 EXPECT_EQ(1.0f, length);
                                 return false;
                               },
                               sink);
  EXPECT_EQ(19, rays);
}

}  // namespace
}  // namespace tln_test
