// The plain geometric functions of the mesh queries: their edge cases and the paths the random
// checks against the exact kernel do not pick out.
#include "engine/scene/servers/Model/MeshQueries.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/random.h"
#include "engine/scene/Obb.h"

namespace {

// Checks the free geometric functions behind the mesh queries on inputs small enough to work out
// by hand. Most tests walk a table of named cases, call one function for each row and compare the
// results it hands back through its parameters with a small tolerance. Those results usually start
// at values such as -1 that no expected answer has, so one left unwritten shows up. The cases
// stand alone; only the random number check sets state outside itself, by seeding the generator.
void ExpectNear(const CVector& got, const CVector& want, float eps = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

TEST(RaySphereIntersect, RootsAndOrigins) {
  struct Case {
    const char* name;
    CVector origin;
    CVector direction;
    bool hit;
    int count;
    float t0, t1;
  };
  // Unit sphere at the origin.
  const Case cases[] = {
      {"through from outside", CVector(0, 0, -3), CVector(0, 0, 1), true, 2, 2.0f, 4.0f},
      {"from inside: the first hit is the origin", CVector(0, 0, 0.5f), CVector(0, 0, 1), true, 2, 0.0f, 0.5f},
      {"grazing: one root", CVector(1, 0, -3), CVector(0, 0, 1), true, 1, 3.0f, 0.0f},
      {"grazing behind", CVector(1, 0, 3), CVector(0, 0, 1), false, 0, 0, 0},
      {"sphere behind", CVector(0, 0, 3), CVector(0, 0, 1), false, 0, 0, 0},
      {"missing", CVector(2, 0, -3), CVector(0, 0, 1), false, 0, 0, 0},
  };
  // With a direction of length 1, t is a distance: from z = -3 the sphere's near side at z = -1
  // gives 2 and the far side at z = 1 gives 4. A ray starting inside has its first root raised to
  // 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int count = -1;
    float t[2] = {-1, -1};
    CVector points[2];
    EXPECT_EQ(tln::RaySphereIntersect(CVector(), 1.0f, c.origin, c.direction, count, t, points), c.hit);
    if (!c.hit) continue;
    EXPECT_EQ(count, c.count);
    EXPECT_NEAR(t[0], c.t0, 1e-5f);
    ExpectNear(points[0], c.origin + c.direction * c.t0);
    // With one root the second slot is not compared, so the 0 in the grazing row stands for no
    // expectation.
    if (c.count == 2) {
      EXPECT_NEAR(t[1], c.t1, 1e-5f);
      ExpectNear(points[1], c.origin + c.direction * c.t1);
    }
  }
}

TEST(SegmentSphereIntersect, EndsAtTheSegment) {
  struct Case {
    const char* name;
    CVector p0, p1;
    bool hit;
    float t1;
    CVector second;
  };
  const Case cases[] = {
      {"through", CVector(0, 0, -3), CVector(0, 0, 3), true, 4.0f / 6.0f, CVector(0, 0, 1)},
      {"ends inside: the second point is the end", CVector(0, 0, -3), CVector(0, 0, 0), true, 1.0f, CVector(0, 0, 0)},
      {"stops short", CVector(0, 0, -3), CVector(0, 0, -2), false, 0, CVector()},
  };
  // Here t is a fraction of the segment: z = -3 to 3 is 6 long and leaves the sphere after 4,
  // hence 4/6. A segment that ends inside still reports two points, the second at t = 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int count = 0;
    float t[2] = {0, 0};
    CVector points[2];
    EXPECT_EQ(tln::SegmentSphereIntersect(CVector(), 1.0f, c.p0, c.p1, count, t, points), c.hit);
    if (!c.hit) continue;
    EXPECT_EQ(count, 2);
    EXPECT_NEAR(t[1], c.t1, 1e-5f);
    ExpectNear(points[1], c.second);
  }
  // The line x = 1 touches the sphere at z = 0 only. A segment ending at z = -2 stops before that
  // point, while one reaching z = 3 passes it and gets a single root.
  int count = 0;
  float t[2];
  CVector points[2];
  EXPECT_FALSE(tln::SegmentSphereIntersect(CVector(), 1.0f, CVector(1, 0, -3), CVector(1, 0, -2), count, t, points))
      << "a grazing root beyond the end";
  EXPECT_TRUE(tln::SegmentSphereIntersect(CVector(), 1.0f, CVector(1, 0, -3), CVector(1, 0, 3), count, t, points));
  EXPECT_EQ(count, 1);
}

TEST(ObbIntersectsSegment, AxesAndCrossAxes) {
  tln::Obb box;
  box.SetFromAabb(Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)), nullptr, true);
  struct Case {
    const char* name;
    CVector p0, p1;
    bool hit;
  };
  const Case cases[] = {
      {"through", CVector(-3, 0, 0), CVector(3, 0, 0), true},
      {"inside", CVector(0.1f, 0, 0), CVector(0.2f, 0, 0), true},
      {"beyond on an axis", CVector(2, 0, 0), CVector(3, 0, 0), false},
      // Passes the corner diagonally: only a cross axis separates it.
      {"past the corner", CVector(2.5f, 0, 0), CVector(0, 2.5f, 0), false},
      {"across the corner", CVector(1.9f, 0, 0), CVector(0, 1.9f, 0), true},
      {"a point inside", CVector(0.5f, 0.5f, 0.5f), CVector(0.5f, 0.5f, 0.50001f), true},
      {"a point outside", CVector(1.00005f, 0, 0), CVector(1.00005f, 0, 0.0001f), false},
  };
  // For the corner rows x + y is constant along the segment, and the box reaches 2 at its corner:
  // 2.5 passes by and 1.9 cuts through. The last row lies 0.00005 outside, so a slack of that size
  // on the box would turn it into a hit.
  for (const Case& c : cases) EXPECT_EQ(tln::ObbIntersectsSegment(box, c.p0, c.p1), c.hit) << c.name;
  // A box moved and turned a quarter about z.
  Matrix44 m;
  m.SetRotationZ(1.5707963f);
  m._41 = 10.0f;
  tln::Obb turned;
  turned.SetFromAabb(Aabb(CVector(0, 0, 0), CVector(2, 1, 1)), &m, true);
  // The two segments differ only in the sign of y, so the pair tells the way of the turn. Without
  // the turn the box would lie at x 10..12, y 0..1 and both would miss.
  EXPECT_TRUE(tln::ObbIntersectsSegment(turned, CVector(10.5f, -1.5f, -1), CVector(10.5f, -1.5f, 2)));
  EXPECT_FALSE(tln::ObbIntersectsSegment(turned, CVector(10.5f, 1.5f, -1), CVector(10.5f, 1.5f, 2)));
}

TEST(SegmentTriangleDistance, CrossingsFromEitherFaceAndNearestParts) {
  const CVector a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  struct Case {
    const char* name;
    CVector p0, p1;
    float s, t, f, d;
  };
  const Case cases[] = {
      {"crossing downwards", CVector(0.25f, 0.5f, 1), CVector(0.25f, 0.5f, -1), 0.25f, 0.5f, 0.5f, 0.0f},
      {"crossing upwards (the back face)", CVector(0.25f, 0.5f, -1), CVector(0.25f, 0.5f, 3), 0.25f, 0.5f, 0.25f, 0.0f},
      {"end point above the face", CVector(0.2f, 0.2f, 1), CVector(0.2f, 0.2f, 3), 0.2f, 0.2f, 0.0f, 1.0f},
      {"far end nearest", CVector(0.2f, 0.2f, 3), CVector(0.2f, 0.2f, 2), 0.2f, 0.2f, 1.0f, 2.0f},
      {"across edge a-b", CVector(0.5f, -1, -1), CVector(0.5f, -1, 1), 0.5f, 0.0f, 0.5f, 1.0f},
      {"across edge a-c", CVector(-1, 0.5f, -1), CVector(-1, 0.5f, 1), 0.0f, 0.5f, 0.5f, 1.0f},
      {"across edge b-c", CVector(1, 1, -1), CVector(1, 1, 1), 0.5f, 0.5f, 0.5f, std::sqrt(0.5f)},
  };
  // s and t weigh the edges a-b and a-c, f is the fraction along the segment and d the distance.
  // Going up from z = -1 to 3 the plane is met after 1 of 4, so f is 0.25.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    float s = -1, t = -1, f = -1, d = -1;
    tln::SegmentTriangleDistance(k.p0, k.p1, a, b, c, s, t, f, d);
    EXPECT_NEAR(s, k.s, 1e-5f);
    EXPECT_NEAR(t, k.t, 1e-5f);
    EXPECT_NEAR(f, k.f, 1e-5f);
    EXPECT_NEAR(d, k.d, 1e-5f);
  }
  float f = 0, u = 0, v = 0;
  EXPECT_FALSE(tln::IntersectSegmentTriangle(CVector(0.2f, 0.2f, 1), CVector(0.2f, 0.2f, 1), a, b, c, &f, &u, &v))
      << "a segment of no length";
}

TEST(ClosestPointOnTriangle, SevenRegions) {
  const CVector a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  struct Case {
    const char* name;
    CVector p;
    float s, t;
  };
  const Case cases[] = {
      {"inside", CVector(0.5f, 0.5f, 1), 0.25f, 0.25f},   {"beyond a", CVector(-1, -1, 0), 0, 0},
      {"beyond b", CVector(3, -1, 0), 1, 0},              {"beyond c", CVector(-1, 3, 0), 0, 1},
      {"beyond a-b", CVector(1, -1, 0), 0.5f, 0},         {"beyond a-c", CVector(-1, 1, 0), 0, 0.5f},
      {"beyond b-c", CVector(2, 2, 0), 0.5f, 0.5f},       {"beyond c along b-c", CVector(-0.5f, 3, 0), 0, 1},
      {"beyond b along b-c", CVector(3, -0.5f, 0), 1, 0},
  };
  // The regions are the face, the three edges and the three corners. The two extra rows project
  // past an end of b-c: (-0.5, 3) falls at 11/8 of the way from b to c, so it is held at c.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    float s = -1, t = -1, d = -1;
    tln::ClosestPointOnTriangle(k.p, a, b, c, s, t, d);
    EXPECT_NEAR(s, k.s, 1e-5f);
    EXPECT_NEAR(t, k.t, 1e-5f);
    // The distance is checked against the point that the returned weights give, so the two results
    // must agree with each other.
    EXPECT_NEAR(d, (a + (b - a) * s + (c - a) * t - k.p).Length(), 1e-5f);
  }
  // A triangle folded onto a line answers from its edges, never NaN.
  float s = -1, t = -1, d = -1;
  tln::ClosestPointOnTriangle(CVector(1, 1, 0), a, b, CVector(1, 0, 0), s, t, d);
  EXPECT_NEAR(d, 1.0f, 1e-5f);
  EXPECT_FALSE(std::isnan(s) || std::isnan(t));
}

TEST(SmallHelpers, RandomInRangeAndBoxes) {
  tln::SRand(1);
  const int first = tln::Rand();
  tln::SRand(1);
  // Both ends belong to the range, so 10 to 12 has three values. The generator is seeded again so
  // that the call draws the same number as first.
  EXPECT_EQ(tln::RandomInRange(10, 12), 10 + first % 3);
  EXPECT_EQ(tln::RandomInRange(5, 5), 5);
  Aabb box;
  tln::ResetAabb(box);
  // A reset box has its minimum above its maximum, which marks it as holding no point yet.
  EXPECT_EQ(box.min.y, 10000.0f);
  EXPECT_EQ(box.max.z, -10000.0f);
  tln::ClearAabbIfInverted(box);
  EXPECT_EQ(box.min.x, 0.0f);
  EXPECT_EQ(box.max.x, 0.0f);
  // A box with no height has equal limits, which is not inverted, so it must survive the clearing.
  Aabb flat(CVector(0, 1, 0), CVector(1, 1, 1));
  tln::ClearAabbIfInverted(flat);
  EXPECT_EQ(flat.min.y, 1.0f);
}

}  // namespace
