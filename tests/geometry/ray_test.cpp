// The ray record and the elementary tests: ray against box, ray against triangle (both the
// hit-recording test and the one-sided stand-alone one), triangle against box.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/Ray.h"
#include "geometry/TriangleList.h"
#include "tests/geometry/geometry_support.h"

namespace {

using geometry_test::ExpectEqual;
using geometry_test::ExpectNear;
using geometry_test::Triangle;

// A default-built ray marks "no hit" twice: t is 1e20, farther than any hit these tests use, and
// both hit indices are -1. The second half shows how far each reset goes: ResetHit puts back t
// alone, while Reset also clears the triangle index and the length.
TEST(Ray, BuiltRayHoldsNoHit) {
  const aRay ray;
  EXPECT_EQ(ray.t, 1e20f);
  EXPECT_EQ(ray.hitTriangle, -1);
  EXPECT_EQ(ray.hitObject, -1);
  EXPECT_EQ(ray.maxDistance, 1.0f);
  EXPECT_EQ(ray.tNear, 0.0f);
  EXPECT_EQ(ray.tFar, 0.0f);
  for (const CVector& v : {ray.hitPoint, ray.hitNormal, ray.hitShadingNormal, ray.origin, ray.direction,
                           ray.invDirection}) {
    ExpectEqual(v, CVector());
  }
  // The three flags are ORed, so the result is 0 only if each of them is 0.
  EXPECT_EQ(ray.dirNegative[0] | ray.dirNegative[1] | ray.dirNegative[2], 0);

  aRay set(CVector(1, 2, 3), CVector(2, -4, 0.5f));
  ExpectEqual(set.GetOrigin(), CVector(1, 2, 3));
  // The components are powers of two, so their reciprocals are exact in float and need no
  // tolerance.
  ExpectEqual(set.invDirection, CVector(0.5f, -0.25f, 2.0f));
  EXPECT_EQ(set.dirNegative[0], 0);
  EXPECT_EQ(set.dirNegative[1], 1);
  EXPECT_EQ(set.dirNegative[2], 0);
  set.t = 3;
  set.hitTriangle = 4;
  set.SetMaxDistance(7);
  // After ResetHit the old triangle index 4 and the length 7 are still there, so t, not
  // hitTriangle, tells whether a ray reset this way has hit something.
  set.ResetHit();
  EXPECT_EQ(set.t, 1e20f);
  EXPECT_EQ(set.hitTriangle, 4);
  EXPECT_EQ(set.maxDistance, 7.0f);
  set.Reset();
  EXPECT_EQ(set.hitTriangle, -1);
  EXPECT_EQ(set.maxDistance, 1.0f);
}

// With direction (0, 2, 0) only y limits the ray: the box's y range [0, 1] is reached from -5 at t
// = 5 / 2 = 2.5 and left at 6 / 2 = 3. The infinite inverses on x and z must neither narrow that
// interval nor turn it into a miss.
TEST(Ray, ZeroComponentStillCutsBetweenItsSlabs) {
  aRay ray(CVector(0.5f, -5, 0.25f), CVector(0, 2, 0));
  EXPECT_TRUE(std::isinf(ray.invDirection.x));
  EXPECT_GT(ray.invDirection.x, 0.0f);
  EXPECT_EQ(ray.dirNegative[0], 0);
  EXPECT_EQ(ray.dirNegative[2], 0);
  ASSERT_TRUE(ray.IntersectBox(CVector(0, 0, 0), CVector(1, 1, 1)));
  EXPECT_FLOAT_EQ(ray.tNear, 2.5f);
  EXPECT_FLOAT_EQ(ray.tFar, 3.0f);
  // On a slab's plane still counts; beyond it the ray misses.
  ray.SetOrigin(CVector(1, -5, 0));
  // The origin now lies on the planes x = 1 and z = 0, where a distance of 0 times the infinite
  // inverse gives NaN in float arithmetic. The answer must still be a hit.
  EXPECT_TRUE(ray.IntersectBox(CVector(0, 0, 0), CVector(1, 1, 1)));
  ray.SetOrigin(CVector(1.5f, -5, 0.5f));
  EXPECT_FALSE(ray.IntersectBox(CVector(0, 0, 0), CVector(1, 1, 1)));
}

// IntersectBox treats the ray as a whole line, so true does not mean that the box lies ahead. Here
// z decides: (-1 - 10) / 1 = -11 and (1 - 10) / 1 = -9, while x allows the wider range -20 to 20.
// A caller that wants only what lies ahead has to look at the sign of tFar.
TEST(Ray, BoxBehindTheOriginGivesNegativeParameters) {
  aRay ray(CVector(0, 0, 10), CVector(0.5f, 0, 1));
  ASSERT_TRUE(ray.IntersectBox(CVector(-10, -1, -1), CVector(10, 1, 1)));
  EXPECT_FLOAT_EQ(ray.tNear, -11.0f);
  EXPECT_FLOAT_EQ(ray.tFar, -9.0f);
  aRay past(CVector(0, 5, 10), CVector(0, 0, 1));
  EXPECT_FALSE(past.IntersectBox(CVector(-1, -1, -1), CVector(1, 1, 1)));
}

TEST(Ray, EnterBoxStartsAtTheOriginInsideOrOnAFace) {
  const CVector min(0, 0, 0), max(2, 2, 2);
  // The second origin is on the face x = 2 and the ray is leaving the box there; it still counts
  // as inside, and the entry is the origin itself.
  for (const CVector& origin : {CVector(1, 1, 1), CVector(2, 1, 0.5f), CVector(0, 0, 0)}) {
    aRay ray(origin, CVector(1, 0, 0));
    CVector entry(9, 9, 9);
    ASSERT_TRUE(ray.EnterBox(min, max, entry));
    ExpectEqual(entry, origin);
  }
  aRay outside(CVector(-3, 1, 1), CVector(2, 0, 0));
  CVector entry;
  ASSERT_TRUE(outside.EnterBox(min, max, entry));
  // From x = -3 at 2 units per t the face x = 0 is reached at t = 1.5.
  ExpectEqual(entry, CVector(0, 1, 1));
  EXPECT_FLOAT_EQ(outside.tNear, 1.5f);
  aRay missing(CVector(-3, 5, 1), CVector(1, 0, 0));
  EXPECT_FALSE(missing.EnterBox(min, max, entry));
  EXPECT_TRUE(PointInBox(max, min, max));
  EXPECT_FALSE(PointInBox(CVector(2.0001f, 1, 1), min, max));
}

// The ray starts 3 units from the plane z = 5, on either side, and moves 0.5 per t, so t is 6 both
// times. The hit normal is the plain cross product (4, 0, 0) x (0, 4, 0) = (0, 0, 16): neither
// scaled to length 1 nor turned towards the ray.
TEST(TriangleIntersect, HitsEitherSideAndRecordsTheHit) {
  aTriangle t = Triangle(CVector(0, 0, 5), CVector(4, 0, 5), CVector(0, 4, 5));
  t.corners[0].normal = CVector(0, 0, 1);
  t.corners[1].normal = CVector(1, 0, 1);
  t.corners[2].normal = CVector(0, 1, 1);
  for (const float dz : {1.0f, -1.0f}) {
    SCOPED_TRACE(dz);
    aRay ray(CVector(1, 2, 5 - 3 * dz), CVector(0, 0, dz * 0.5f));
    ASSERT_TRUE(t.Intersect(ray));
    EXPECT_FLOAT_EQ(ray.t, 6.0f);
    ExpectNear(ray.hitPoint, CVector(1, 2, 5));
    ExpectNear(ray.hitNormal, CVector(0, 0, 16));
    // The point (1, 2) has the corner weights 0.25, 0.25 and 0.5, which blend the three normals to
    // (0.25, 0.5, 1), again without scaling to unit length.
    ExpectNear(ray.hitShadingNormal, CVector(0.25f, 0.5f, 1));
  }
  // Behind the origin, and parallel: no hit, and the ray keeps what it had.
  aRay ray(CVector(1, 1, 6), CVector(0, 0, 1));
  EXPECT_FALSE(t.Intersect(ray));
  ray.SetDirection(CVector(1, 0, 0));
  EXPECT_FALSE(t.Intersect(ray));
  EXPECT_EQ(ray.t, 1e20f);
  ExpectEqual(ray.hitPoint, CVector());
}

// The ray's own t is the limit that the next Intersect has to beat, so one ray can be passed over
// many triangles in any order and ends with the nearest hit.
TEST(TriangleIntersect, RecordsOnlyStrictlyNearerHits) {
  const aTriangle first = Triangle(CVector(0, 0, 2), CVector(2, 0, 2), CVector(0, 2, 2));
  const aTriangle same = Triangle(CVector(-1, -1, 2), CVector(0, 3, 2), CVector(3, 0, 2));
  const aTriangle nearer = Triangle(CVector(0, 0, 1), CVector(2, 0, 1), CVector(0, 2, 1));
  aRay ray(CVector(0.5f, 0.5f, 0), CVector(0, 0, 1));
  ASSERT_TRUE(first.Intersect(ray));
  const CVector normal = ray.hitNormal;
  // Both triangles lie at t = 2 but are wound opposite ways, so their normals point to +z and -z;
  // an overwrite on a tie would show in hitNormal.
  EXPECT_FALSE(same.Intersect(ray));
  ExpectEqual(ray.hitNormal, normal);
  EXPECT_TRUE(nearer.Intersect(ray));
  EXPECT_EQ(ray.t, 1.0f);
  EXPECT_FALSE(first.Intersect(ray));
}

TEST(IntersectRayTriangle, FrontFacesOnlyAndNoSignTest) {
  const CVector p0(0, 0, 0), p1(4, 0, 0), p2(0, 4, 0);
  float t = 0, u = 0, v = 0;
  // (p1 - p0) x (p2 - p0) points to +z: a ray coming down from above meets that side.
  ASSERT_TRUE(IntersectRayTriangle(CVector(1, 2, 3), CVector(0, 0, -1), p0, p1, p2, &t, &u, &v));
  EXPECT_FLOAT_EQ(t, 3.0f);
  EXPECT_FLOAT_EQ(u, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_FALSE(IntersectRayTriangle(CVector(1, 2, -3), CVector(0, 0, 1), p0, p1, p2, &t, &u, &v));
  EXPECT_FALSE(IntersectRayTriangle(CVector(1, 2, 0), CVector(1, 0, 0), p0, p1, p2, &t, &u, &v));
  // Here u = v = 1.25, outside the triangle.
  EXPECT_FALSE(IntersectRayTriangle(CVector(5, 5, 3), CVector(0, 0, -1), p0, p1, p2, &t, &u, &v));
  // Behind the origin: a hit with a negative t.
  ASSERT_TRUE(IntersectRayTriangle(CVector(1, 1, -2), CVector(0, 0, -1), p0, p1, p2, &t, &u, &v));
  EXPECT_FLOAT_EQ(t, -2.0f);
  // The determinant here is 2^-14 (about 0.000061), below the 0.0001 that a hit needs.
  const float s = 1.0f / 128;
  EXPECT_FALSE(IntersectRayTriangle(CVector(s / 4, s / 4, 1), CVector(0, 0, -1), CVector(0, 0, 0), CVector(s, 0, 0),
                                    CVector(0, s, 0), &t, &u, &v));
  // Twice the side gives a determinant of 2^-12, about 0.00024, which passes. Both rays meet their
  // triangle at u = v = 0.25, so size is the only difference.
  EXPECT_TRUE(IntersectRayTriangle(CVector(s / 2, s / 2, 1), CVector(0, 0, -1), CVector(0, 0, 0),
                                   CVector(2 * s, 0, 0), CVector(0, 2 * s, 0), &t, &u, &v));
}

TEST(TriangleBoxOverlap, TouchingCountsSeparatedDoesNot) {
  const CVector centre(1, 1, 1), half(1, 1, 1);
  // The box is [0, 2] on each axis. "through the box" has no corner inside it, so testing corners
  // would not be enough. In "cuts only past the corner" the bounding boxes overlap, and only the
  // plane separates them: x + y + z is 10 there and at most 6 in the box.
  struct Case {
    const char* what;
    CVector a, b, c;
    bool overlaps;
  } cases[] = {
      {"in a face", CVector(0.5f, 0.5f, 2), CVector(1.5f, 0.5f, 2), CVector(0.5f, 1.5f, 2), true},
      {"beyond the face", CVector(0.5f, 0.5f, 2.001f), CVector(1.5f, 0.5f, 2.001f), CVector(0.5f, 1.5f, 2.001f), false},
      {"corner on an edge", CVector(2, 2, 1), CVector(3, 4, 1), CVector(4, 3, 1), true},
      {"through the box", CVector(-5, 1, -5), CVector(5, 1, -5), CVector(0, 1, 9), true},
      {"slanted through the box", CVector(3, 0, 0), CVector(0, 3, 0), CVector(0, 0, 3.01f), true},
      {"cuts only past the corner", CVector(10, 0, 0), CVector(0, 10, 0), CVector(0, 0, 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TriangleBoxOverlap(centre, half, c.a, c.b, c.c), c.overlaps);
    // The same box, given by its minimum and maximum instead of centre and half size, must give
    // the same answer.
    EXPECT_EQ(TriangleCellOverlap(Triangle(c.a, c.b, c.c), CVector(0, 0, 0), CVector(2, 2, 2)), c.overlaps);
  }
  // PlaneBoxOverlap takes a normal, a point of the plane and the half size of a box centred on
  // zero. Touching counts: the plane through (1, 1, 1) meets the box's corner, while -x - y - z =
  // -3.1 lies just beyond the opposite limit of -3.
  EXPECT_TRUE(PlaneBoxOverlap(CVector(0, 0, 1), CVector(0, 0, 1), half));
  EXPECT_FALSE(PlaneBoxOverlap(CVector(0, 0, 1), CVector(0, 0, 1.01f), half));
  EXPECT_TRUE(PlaneBoxOverlap(CVector(1, 1, 1), CVector(1, 1, 1), half));
  EXPECT_FALSE(PlaneBoxOverlap(CVector(-1, -1, -1), CVector(1.1f, 1, 1), half));
}

}  // namespace
