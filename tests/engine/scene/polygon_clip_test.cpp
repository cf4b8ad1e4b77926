// Clipping a convex polygon by one plane.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/scene/PolygonClip.h"

namespace {

using tln::ClipPolygonByPlane;

// x <= 1 is the inside.
const Plane kXAtMostOne(CVector(1, 0, 0), 1.0f);

void ExpectSame(const std::vector<CVector>& want, const CVector* got, int count) {
  ASSERT_EQ(static_cast<int>(want.size()), count);
  for (int i = 0; i < count; ++i) {
    EXPECT_FLOAT_EQ(want[i].x, got[i].x) << i;
    EXPECT_FLOAT_EQ(want[i].y, got[i].y) << i;
    EXPECT_FLOAT_EQ(want[i].z, got[i].z) << i;
  }
}

TEST(PolygonClip, TrianglesTouchingThePlaneKeepOrLoseTheirSide) {
  struct Case {
    const char* name;
    std::vector<CVector> in;
    std::vector<CVector> want;
  };
  const Case cases[] = {
      {"two on the plane, third outside", {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {}},
      {"two on the plane, third inside",
       {{1, 0, 0}, {1, 1, 0}, {0, 0, 0}},
       {{1, 0, 0}, {1, 1, 0}, {0, 0, 0}}},
      {"within the band counts as on", {{1.00005f, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {}},
      {"all on the plane", {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}},
      {"wholly inside", {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}},
      // Crossing: the outside corners give way to the two crossing points, in order.
      {"square across the plane",
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}},
       {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}}},
      // A two-point polygon gets its crossing once from each edge.
      {"segment across the plane", {{3, 0, 0}, {-1, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clip writes its result in place: callers hold room for 32 vertices.
    CVector poly[tln::kMaxPolygonVertices];
    for (size_t i = 0; i < c.in.size(); ++i) poly[i] = c.in[i];
    const int n = ClipPolygonByPlane(poly, static_cast<int>(c.in.size()), kXAtMostOne);
    if (c.want.empty()) {
      EXPECT_EQ(0, n);
    } else {
      ExpectSame(c.want, poly, n);
    }
  }
}

TEST(PolygonClip, ResultIsCutTo32AndLongerInputIsRefused) {
  // A 32-gon around the origin with one vertex poking past the plane: clipping it makes 33.
  CVector poly[tln::kMaxPolygonVertices];
  for (int i = 0; i < tln::kMaxPolygonVertices; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 32.0f;
    poly[i] = CVector(0.9f * std::cos(a), 0.9f * std::sin(a), 0);
  }
  poly[0].x = 2.0f;
  const CVector second = poly[1];
  EXPECT_EQ(32, ClipPolygonByPlane(poly, 32, kXAtMostOne));
  EXPECT_FLOAT_EQ(1.0f, poly[0].x);  // the crossing out of vertex 0 comes first
  EXPECT_FLOAT_EQ(second.x, poly[1].x);

  CVector big[33] = {};
  big[0] = CVector(5, 0, 0);
  EXPECT_EQ(0, ClipPolygonByPlane(big, 33, kXAtMostOne));
  EXPECT_FLOAT_EQ(5.0f, big[0].x);
  EXPECT_EQ(0, ClipPolygonByPlane(big, -1, kXAtMostOne));
}

TEST(PolygonClip, NanVerticesOrPlanesGiveACount) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CVector poly[tln::kMaxPolygonVertices] = {{nan, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  const int n = ClipPolygonByPlane(poly, 3, kXAtMostOne);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, tln::kMaxPolygonVertices);
  CVector tri[3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};
  EXPECT_EQ(3, ClipPolygonByPlane(tri, 3, Plane(CVector(nan, 0, 0), 1.0f)));
}

}  // namespace
