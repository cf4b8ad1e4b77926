// The triangle/box overlap test against CGAL's exact predicate (Triangle_3 against Bbox_3),
// on seeded random cases and on lattice cases where corners, edges and faces touch the box.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <gtest/gtest.h>

#include <random>

#include "geometry/Ray.h"
#include "geometry/TriangleList.h"
#include "tests/geometry/geometry_support.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

Kernel::Point_3 Point(const CVector& p) { return Kernel::Point_3(p.x, p.y, p.z); }

struct Outcome {
  int cases = 0;
  int overlaps = 0;
};

// Checks one case; degenerate triangles are left out (CGAL's triangle needs three corners
// that are not on one line).
void Check(const CVector& min, const CVector& max, const CVector& a, const CVector& b, const CVector& c,
           Outcome& outcome) {
  const Kernel::Triangle_3 triangle(Point(a), Point(b), Point(c));
  if (triangle.is_degenerate()) return;
  const CGAL::Bbox_3 box(min.x, min.y, min.z, max.x, max.y, max.z);
  const bool exact = CGAL::do_intersect(triangle, box);
  const bool ours = TriangleCellOverlap(geometry_test::Triangle(a, b, c), min, max);
  ++outcome.cases;
  outcome.overlaps += exact;
  if (ours != exact) {
    ADD_FAILURE() << "box (" << min.x << " " << min.y << " " << min.z << ")-(" << max.x << " " << max.y << " "
                  << max.z << ") triangle (" << a.x << " " << a.y << " " << a.z << ") (" << b.x << " " << b.y
                  << " " << b.z << ") (" << c.x << " " << c.y << " " << c.z << "): CGAL " << exact;
  }
}

TEST(TriangleBoxOverlapCgal, AgreesOnSeededRandomCases) {
  std::mt19937 random(20240538);
  // Box corners on a 1/64 grid, so the cell's centre and half-size are exact in float.
  std::uniform_int_distribution<int> corner(-128, 128);
  std::uniform_int_distribution<int> extent(4, 192);
  std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
  Outcome outcome;
  for (int i = 0; i < 20000; ++i) {
    const CVector min(corner(random) / 64.0f, corner(random) / 64.0f, corner(random) / 64.0f);
    const CVector max = min + CVector(extent(random) / 64.0f, extent(random) / 64.0f, extent(random) / 64.0f);
    CVector p[3];
    for (CVector& v : p) v = CVector(coordinate(random), coordinate(random), coordinate(random));
    Check(min, max, p[0], p[1], p[2], outcome);
  }
  EXPECT_GT(outcome.cases, 19000);
  // Both outcomes are well represented.
  EXPECT_GT(outcome.overlaps, outcome.cases / 10);
  EXPECT_LT(outcome.overlaps, outcome.cases * 9 / 10);
}

TEST(TriangleBoxOverlapCgal, AgreesWhereCornersEdgesAndFacesTouch) {
  // Corners on the half-unit lattice around the box [0, 2]^3: many triangles touch a face, an
  // edge or a corner of the box exactly, and every value the test computes is exact in float.
  std::mt19937 random(538);
  std::uniform_int_distribution<int> lattice(-2, 6);
  Outcome outcome;
  const CVector min(0, 0, 0), max(2, 2, 2);
  for (int i = 0; i < 30000; ++i) {
    CVector p[3];
    for (CVector& v : p) v = CVector(lattice(random) / 2.0f, lattice(random) / 2.0f, lattice(random) / 2.0f);
    Check(min, max, p[0], p[1], p[2], outcome);
  }
  // A triangle in each face plane, and one in each plane just past it.
  for (int axis = 0; axis < 3; ++axis) {
    for (const float at : {0.0f, 2.0f, -0.5f, 2.5f}) {
      CVector p[3] = {CVector(0.5f, 0.5f, 0.5f), CVector(1.5f, 0.5f, 1.5f), CVector(0.5f, 1.5f, 1.0f)};
      for (CVector& v : p) (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = at;
      Check(min, max, p[0], p[1], p[2], outcome);
    }
  }
  EXPECT_GT(outcome.cases, 25000);
  EXPECT_GT(outcome.overlaps, outcome.cases / 10);
}

}  // namespace
