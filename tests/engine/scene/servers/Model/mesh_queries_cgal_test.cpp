// The triangle and segment primitives of the mesh and geometry queries against CGAL's exact
// kernel on seeded random inputs. Inputs near the primitives' own cut-offs (the ray test's
// determinant 0.0001, the parallel test's 0.01) are left out: there the primitives decide by
// design, not by exact geometry.
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <CGAL/squared_distance_3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/scene/servers/Model/MeshQueries.h"
#include "geometry/Ray.h"

namespace {

using Exact = CGAL::Exact_predicates_exact_constructions_kernel;
using Point = Exact::Point_3;

Point P(const CVector& v) { return Point(v.x, v.y, v.z); }
double Distance(const Exact::FT& squared) { return std::sqrt(CGAL::to_double(squared)); }

struct Inputs {
  std::mt19937 random{20261219};
  std::uniform_real_distribution<float> coordinate{-3.0f, 3.0f};
  CVector Next() { return CVector(coordinate(random), coordinate(random), coordinate(random)); }
};

// Within 1e-4 relative to the distance (1e-4 absolute below 1).
void ExpectClose(double ours, double exact, const char* what, int i) {
  EXPECT_NEAR(ours, exact, 1e-4 * std::max(1.0, exact)) << what << " case " << i;
}

double ExactSegmentTriangle(const CVector& p0, const CVector& p1, const CVector& a, const CVector& b, const CVector& c) {
  const Exact::Segment_3 segment(P(p0), P(p1));
  const Exact::Triangle_3 triangle(P(a), P(b), P(c));
  if (CGAL::do_intersect(segment, triangle)) return 0.0;
  // Apart, the closest approach is an end point against the face or the segment against an edge.
  Exact::FT best = CGAL::squared_distance(P(p0), triangle);
  best = std::min(best, CGAL::squared_distance(P(p1), triangle));
  const CVector edges[3][2] = {{a, b}, {b, c}, {c, a}};
  for (const auto& e : edges) best = std::min(best, CGAL::squared_distance(segment, Exact::Segment_3(P(e[0]), P(e[1]))));
  return Distance(best);
}

bool Degenerate(const CVector& a, const CVector& b, const CVector& c) {
  return CrossProduct(b - a, c - a).Length() < 0.05f;
}

TEST(MeshQueriesCgal, PointToTriangle) {
  Inputs in;
  for (int i = 0; i < 5000; ++i) {
    const CVector p = in.Next(), a = in.Next(), b = in.Next(), c = in.Next();
    if (Degenerate(a, b, c)) continue;
    float s = 0.0f, t = 0.0f, d = 0.0f;
    tln::ClosestPointOnTriangle(p, a, b, c, s, t, d);
    EXPECT_TRUE(s >= 0.0f && t >= 0.0f && s + t <= 1.0f + 1e-5f) << i;
    const double exact = Distance(CGAL::squared_distance(P(p), Exact::Triangle_3(P(a), P(b), P(c))));
    ExpectClose(d, exact, "distance", i);
    // The reported weights give a point at that distance.
    ExpectClose((a + (b - a) * s + (c - a) * t - p).Length(), exact, "point", i);
  }
}

TEST(MeshQueriesCgal, SegmentToSegment) {
  Inputs in;
  int checked = 0;
  for (int i = 0; i < 5000; ++i) {
    const CVector p0 = in.Next(), p1 = in.Next(), q0 = in.Next(), q1 = in.Next();
    const CVector cross = CrossProduct(p1 - p0, q1 - q0);
    if (std::max({std::fabs(cross.x), std::fabs(cross.y), std::fabs(cross.z)}) < 0.05f) continue;
    float s = 0.0f, t = 0.0f, d = 0.0f;
    tln::SegmentSegmentDistance(p0, p1, q0, q1, s, t, d);
    const double exact =
        Distance(CGAL::squared_distance(Exact::Segment_3(P(p0), P(p1)), Exact::Segment_3(P(q0), P(q1))));
    ExpectClose(d, exact, "distance", i);
    ExpectClose((p0 + (p1 - p0) * s - (q0 + (q1 - q0) * t)).Length(), exact, "points", i);
    ++checked;
  }
  EXPECT_GT(checked, 4500);
}

TEST(MeshQueriesCgal, ParallelSegments) {
  Inputs in;
  for (int i = 0; i < 2000; ++i) {
    const CVector p0 = in.Next(), dir = in.Next(), q0 = in.Next();
    const float k = 0.5f + static_cast<float>(i % 7) * 0.25f;
    float s = 0.0f, t = 0.0f, d = 0.0f;
    tln::SegmentSegmentDistance(p0, p0 + dir, q0, q0 + dir * k, s, t, d);
    const double exact = Distance(CGAL::squared_distance(Exact::Segment_3(P(p0), P(p0 + dir)),
                                                         Exact::Segment_3(P(q0), P(q0 + dir * k))));
    ExpectClose(d, exact, "distance", i);
  }
}

TEST(MeshQueriesCgal, SegmentToTriangle) {
  Inputs in;
  int crossing = 0;
  for (int i = 0; i < 5000; ++i) {
    const CVector p0 = in.Next(), p1 = in.Next(), a = in.Next(), b = in.Next(), c = in.Next();
    if (Degenerate(a, b, c)) continue;
    // Segments nearly in the triangle's plane meet the ray test's cut-off.
    const CVector n = CrossProduct(b - a, c - a);
    const CVector d01 = p1 - p0;
    if (std::fabs(DotProduct(n, d01)) < 0.01f * n.Length() * d01.Length()) continue;
    float s = 0.0f, t = 0.0f, f = 0.0f, d = 0.0f;
    tln::SegmentTriangleDistance(p0, p1, a, b, c, s, t, f, d);
    const double exact = ExactSegmentTriangle(p0, p1, a, b, c);
    crossing += exact == 0.0;
    ExpectClose(d, exact, "distance", i);
    ExpectClose((a + (b - a) * s + (c - a) * t - (p0 + d01 * f)).Length(), exact, "points", i);
  }
  EXPECT_GT(crossing, 100);
}

TEST(MeshQueriesCgal, OneSidedRayHitsOnlyFrontFaces) {
  Inputs in;
  int hits = 0;
  int backFaces = 0;
  for (int i = 0; i < 5000; ++i) {
    const CVector origin = in.Next(), a = in.Next(), b = in.Next(), c = in.Next();
    if (Degenerate(a, b, c)) continue;
    // Aimed at a point of the triangle's plane around it, so that hits and misses both come.
    std::uniform_real_distribution<float> around(-0.3f, 1.3f);
    const CVector aim = a + (b - a) * around(in.random) + (c - a) * around(in.random);
    const CVector direction = aim - origin;
    if (direction.Length() < 0.1f) continue;
    const CVector n = CrossProduct(b - a, c - a);
    // The determinant of the test is the face normal against -direction.
    const float det = -DotProduct(n, direction);
    if (std::fabs(det) < 0.01f) continue;
    const Exact::Ray_3 ray(P(origin), P(origin + direction));
    const Exact::Triangle_3 triangle(P(a), P(b), P(c));
    const bool exactHit = CGAL::do_intersect(ray, triangle);
    // Rays that pass close to an edge are left out: both answers are right there.
    bool nearEdge = false;
    const CVector corners[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
      const float dist = static_cast<float>(std::sqrt(CGAL::to_double(CGAL::squared_distance(
          ray, Exact::Segment_3(P(corners[k]), P(corners[(k + 1) % 3]))))));
      nearEdge = nearEdge || dist < 1e-3f;
    }
    if (nearEdge) continue;
    float t = 0.0f, u = 0.0f, v = 0.0f;
    const bool ours = IntersectRayTriangle(origin, direction, a, b, c, &t, &u, &v) && t >= 0.0f;
    if (det < 0.0f) {
      backFaces += exactHit;
      EXPECT_FALSE(ours) << "back face, case " << i;
      continue;
    }
    EXPECT_EQ(ours, exactHit) << i;
    if (ours && exactHit) {
      ++hits;
      const auto where = CGAL::intersection(ray, triangle);
      const Point* hit = where ? boost::get<Point>(&*where) : nullptr;
      ASSERT_NE(hit, nullptr);
      const CVector p = origin + direction * t;
      const double gap = std::sqrt(CGAL::to_double(CGAL::squared_distance(*hit, P(p))));
      EXPECT_LT(gap, 1e-4 * std::max(1.0, static_cast<double>(t * direction.Length()))) << i;
    }
  }
  EXPECT_GT(hits, 300);
  EXPECT_GT(backFaces, 300);
}

}  // namespace
