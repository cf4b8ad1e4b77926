// The ray-tracing world: filling, building, the occlusion query (against a brute-force test
// of every triangle, on one thread and on four) and the benchmark's refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "geometry/Ray.h"
#include "geometry/RayTraceWorld.h"
#include "tests/geometry/geometry_support.h"
#include "tests/geometry/scene_records.h"
#include "tests/support/log_read.h"

namespace {

using geometry_test::BlockCount;
using geometry_test::StdoutOf;

// Nine floats a triangle.
std::vector<float> Records(std::initializer_list<std::array<float, 9>> triangles) {
  // The floats are the x, y, z of three corners in turn, with nothing between triangles, so the
  // triangle count is the size divided by 9.
  std::vector<float> out;
  for (const auto& t : triangles) out.insert(out.end(), t.begin(), t.end());
  return out;
}

// A square wall in the plane x = at, from -4 to 4 in y and z, as two triangles.
std::vector<float> Wall(float at) {
  // The two triangles share a diagonal and are wound the same way, with their normals towards +x.
  return Records({{at, -4, -4, at, 4, -4, at, -4, 4}, {at, 4, -4, at, 4, 4, at, -4, 4}});
}

// Follows one world from empty to rebuilt. Triangles gather in the world's own list, and queries
// see them only through the grid of the last BuildGrid.
TEST(RayTraceWorld, AddsTrianglesAndRebuildsOnRequest) {
  RayTraceWorld world;
  EXPECT_EQ(world.grid, nullptr);
  EXPECT_EQ(world.gridResolution, 0);
  EXPECT_EQ(world.IsOccluded(CVector(0, 0, 0), CVector(1, 0, 0), 10), 0);  // no grid
  const std::vector<float> wall = Wall(2);
  // A count of zero, a negative count and a null pointer each add nothing.
  world.AddTriangles(wall.data(), 0);
  world.AddTriangles(wall.data(), -3);
  world.AddTriangles(nullptr, 2);
  EXPECT_EQ(world.triangles.GetCount(), 0u);
  // The second argument counts triangles, not floats.
  world.AddTriangles(wall.data(), 2);
  ASSERT_EQ(world.triangles.GetCount(), 2u);
  const aTriangle& t = world.triangles.triangles[1];
  geometry_test::ExpectEqual(t.corners[2].position, CVector(2, -4, 4));
  // Nine floats carry no normals, so the corners keep zero ones.
  geometry_test::ExpectEqual(t.corners[0].normal, CVector());
  EXPECT_EQ(t.edgeA, 0.0f);

  EXPECT_EQ(world.BuildGrid(), 1);
  EXPECT_EQ(world.gridResolution, 32);
  ASSERT_NE(world.grid, nullptr);
  EXPECT_EQ(world.grid->resolution, 32u);
  EXPECT_EQ(world.lists, &world.meshLists);
  geometry_test::ExpectEqual(world.min, world.grid->min);
  geometry_test::ExpectEqual(world.max, world.grid->max);
  EXPECT_EQ(world.IsOccluded(CVector(0, 0, 0), CVector(1, 0, 0), 3), 1);

  // Added after the build: not seen until the next one.
  const std::vector<float> nearer = Wall(1);
  world.AddTriangles(nearer.data(), 2);
  // The segment ends at x = 1.5, between the new wall at 1 and the old one at 2, so the answer
  // depends on the new wall alone.
  EXPECT_EQ(world.IsOccluded(CVector(0, 0, 0), CVector(1, 0, 0), 1.5f), 0);
  world.BuildGrid();
  EXPECT_EQ(world.grid->triangles.GetCount(), 4u);
  EXPECT_EQ(world.IsOccluded(CVector(0, 0, 0), CVector(1, 0, 0), 1.5f), 1);
}

TEST(RayTraceWorld, SegmentEndsAndDirections) {
  RayTraceWorld world;
  const std::vector<float> wall = Wall(2);
  world.AddTriangles(wall.data(), 2);
  world.BuildGrid();
  struct Case {
    const char* what;
    CVector origin, direction;
    float maxDistance;
    int occluded;
  } cases[] = {
      {"blocker beyond the segment", CVector(0, 0.5f, 0.5f), CVector(1, 0, 0), 1.99f, 0},
      {"hit at exactly the length", CVector(0, 0.5f, 0.5f), CVector(1, 0, 0), 2.0f, 1},
      {"direction not unit", CVector(0, 0.5f, 0.5f), CVector(4, 0, 0), 0.5f, 1},
      {"from the back", CVector(3, 0.5f, 0.5f), CVector(-1, 0, 0), 1.5f, 1},
      {"outside, pointing away", CVector(-5, 0.5f, 0.5f), CVector(-1, 0, 0), 1e6f, 0},
      {"outside, pointing at it", CVector(-5, 0.5f, 0.5f), CVector(1, 0, 0), 7.0f, 1},
      {"outside, missing the box", CVector(-5, 50, 0.5f), CVector(1, 0, 0), 1e6f, 0},
      {"long ray past the wall's edge", CVector(0, 4.5f, 0.5f), CVector(1, 0, 0), 6000.0f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world.IsOccluded(c.origin, c.direction, c.maxDistance), c.occluded) << c.what;
  }
}

// A height field of 2 n^2 triangles over [0, 100] in x and z with heights up to 6, and boxes
// standing on it, 12 triangles each; a few big slanted triangles cross many cells.
struct Scene {
  std::vector<float> records;
  // These bounds are set by hand, not measured. They enclose the whole scene: a box reaches at
  // most 90 + 8.3 = 98.3 in x and z and 6 + 10.3 = 16.3 in y. MakeQueries places its origins by
  // them.
  CVector lo, hi;
};

// All values come from one generator, so an extra draw anywhere changes everything drawn after it.
// With n = 30 and 40 boxes the scene has 1800 + 480 + 6 = 2286 triangles.
Scene MakeScene(unsigned seed, int n, int boxes) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Scene s;
  // n squares a side need n + 1 grid points a side, stored row by row: point (i, j) is at i * (n +
  // 1) + j.
  std::vector<float> height((n + 1) * (n + 1));
  for (float& h : height) h = 6.0f * unit(random);
  geometry_test::PushHeightField(s.records, n, 100.0f, [&](int i, int j) { return height[i * (n + 1) + j]; });
  for (int k = 0; k < boxes; ++k) {
    const CVector lo(90 * unit(random), 2 + 4 * unit(random), 90 * unit(random));
    geometry_test::PushBox(s.records, lo,
                           lo + CVector(0.3f + 8 * unit(random), 0.3f + 10 * unit(random), 0.3f + 8 * unit(random)));
  }
  for (int k = 0; k < 6; ++k) {
    geometry_test::PushTriangle(s.records, CVector(100 * unit(random), 0, 100 * unit(random)),
                                CVector(100 * unit(random), 20, 100 * unit(random)),
                                CVector(100 * unit(random), 10 * unit(random), 100 * unit(random)));
  }
  s.lo = CVector(0, 0, 0);
  s.hi = CVector(100, 20, 100);
  return s;
}

// The scene's world, built.
void Build(RayTraceWorld& world, const Scene& scene) {
  // The triangles must be added before BuildGrid, or the queries would not see them.
  world.AddTriangles(scene.records.data(), static_cast<int>(scene.records.size() / 9));
  world.BuildGrid();
}

struct Query {
  CVector origin, direction;
  float maxDistance;
};

// The occlusion that a test of every triangle gives, and whether the ray is too close to a
// cell face or edge to compare: one of its hits or its end point lies within 1e-4 of a cell
// boundary plane, where filing and walking round either way.
struct Brute {
  // 0 or 1, as IsOccluded returns it, so the two can be compared directly.
  int occluded;
  bool nearBoundary;
};

// Runs through the whole list without stopping at the first blocker, because a later hit may still
// lie on a cell boundary and make the ray unfit for comparison.
Brute BruteForce(const aTriangleList& triangles, const RayGrid& grid, const Query& q) {
  auto nearPlane = [&](const CVector& p) {
    for (int a = 0; a < 3; ++a) {
      const float c = a == 0 ? p.x : a == 1 ? p.y : p.z;
      const float lo = a == 0 ? grid.min.x : a == 1 ? grid.min.y : grid.min.z;
      const float size = a == 0 ? grid.cellSize.x : a == 1 ? grid.cellSize.y : grid.cellSize.z;
      const float f = (c - lo) / size;
      // f counts cells from the grid's minimum; multiplying by the cell size turns the gap to the
      // nearest plane back into world units. With cells of 4 and a point 8.00004 from the minimum,
      // f is 2.00001 and the gap 0.00004, so the point is near.
      if (std::fabs(f - std::round(f)) * size < 1e-4f) return true;
    }
    return false;
  };
  Brute b{0, nearPlane(q.origin + q.direction * q.maxDistance)};
  for (const aTriangle& t : triangles.triangles) {
    // Each triangle gets a fresh ray. Intersect records only hits nearer than the ray's t, so a
    // shared ray would hide the farther ones from the boundary check.
    aRay ray(q.origin, q.direction);
    if (!t.Intersect(ray)) continue;
    if (ray.t <= q.maxDistance) b.occluded = 1;
    // Hits beyond maxDistance set this flag too, so some rays are left out that could have been
    // compared.
    if (nearPlane(ray.hitPoint)) b.nearBoundary = true;
  }
  return b;
}

// The kind of ray repeats every 3 queries and the wider origin box every 4. As 3 and 4 share no
// factor, each kind gets a quarter of its origins from the wider box: 3, 7 and 11 are of kinds 0,
// 1 and 2.
std::vector<Query> MakeQueries(unsigned seed, const Scene& s, int count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Query> out;
  for (int i = 0; i < count; ++i) {
    Query q;
    const bool outside = i % 4 == 3;
    const CVector span = s.hi - s.lo;
    // The wider box adds 60 on each side, so x runs from -60 to 160. Such an origin may still fall
    // inside the scene.
    const CVector grow = outside ? CVector(60, 60, 60) : CVector();
    q.origin = s.lo - grow + CVector(unit(random) * (span.x + 2 * grow.x), unit(random) * (span.y + 2 * grow.y),
                                     unit(random) * (span.z + 2 * grow.z));
    q.direction = geometry_test::RandomUnit(random);
    switch (i % 3) {
      case 0:  // bake rays: unit direction, length 1
        q.maxDistance = 1.0f;
        break;
      case 1:  // longer segments: a direction of several units, length 1, through several cells
        // The direction becomes 1 to 15 units long while maxDistance stays 1, so the segment has
        // that length in the world.
        q.direction *= 1.0f + 14.0f * unit(random);
        q.maxDistance = 1.0f;
        break;
      default:  // long rays: through the whole grid
        q.maxDistance = 5000.0f + 3000.0f * unit(random);
        break;
    }
    out.push_back(q);
  }
  return out;
}

// The grid's answers must equal those of the plain loop over all triangles. The counts at the end
// keep the test meaningful: they fail if too many rays are skipped or if nearly all rays have the
// same answer.
TEST(RayTraceWorld, OcclusionEqualsBruteForceOnSeededScenes) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Scene scene = MakeScene(seed, 30, 40);
    RayTraceWorld world;
    Build(world, scene);
    const std::vector<Query> queries = MakeQueries(seed * 7, scene, 6000);
    int compared = 0, occluded = 0, skipped = 0;
    int occludedByKind[3] = {0, 0, 0};
    for (size_t i = 0; i < queries.size(); ++i) {
      const Query& q = queries[i];
      const Brute b = BruteForce(world.triangles, *world.grid, q);
      if (b.nearBoundary) {
        ++skipped;
        continue;
      }
      ++compared;
      occluded += b.occluded;
      // The index i % 3 matches the switch in MakeQueries; changing one means changing the other.
      occludedByKind[i % 3] += b.occluded;
      ASSERT_EQ(world.IsOccluded(q.origin, q.direction, q.maxDistance), b.occluded)
          << "query " << i << " from (" << q.origin.x << ", " << q.origin.y << ", " << q.origin.z << ") along ("
          << q.direction.x << ", " << q.direction.y << ", " << q.direction.z << ") up to " << q.maxDistance;
    }
    // At most about 2 percent may be skipped. Each kind of ray needs more than 50 blocked queries,
    // and over a tenth of all compared ones must be free.
    EXPECT_LT(skipped, compared / 50);
    for (const int k : occludedByKind) EXPECT_GT(k, 50);
    EXPECT_LT(occluded, compared * 9 / 10);
  }
}

TEST(RayTraceWorld, FourThreadsAnswerAsOne) {
  const Scene scene = MakeScene(11, 40, 60);
  RayTraceWorld world;
  Build(world, scene);
  const std::vector<Query> queries = MakeQueries(12, scene, 20000);
  std::vector<int> one(queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    one[i] = world.IsOccluded(queries[i].origin, queries[i].direction, queries[i].maxDistance);
  }
  // -1 is not an answer IsOccluded gives in these tests, so a query that no thread handled would
  // show up as a difference.
  std::vector<int> four(queries.size(), -1);
  std::vector<std::thread> threads;
  for (size_t w = 0; w < 4; ++w) {
    // Thread w takes the queries w, w + 4, w + 8 and so on. No two threads write the same element,
    // and the world is shared without a lock. w is captured by value because the loop changes it
    // while the threads run.
    threads.emplace_back([&, w] {
      for (size_t i = w; i < queries.size(); i += 4) {
        four[i] = world.IsOccluded(queries[i].origin, queries[i].direction, queries[i].maxDistance);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(four, one);
}

TEST(RayTraceWorld, QueriesAllocateNothing) {
  const Scene scene = MakeScene(5, 20, 10);
  RayTraceWorld world;
  Build(world, scene);
  const std::vector<Query> queries = MakeQueries(6, scene, 3000);
  int occluded = 0;
  // Counting starts here, after the scene, the grid and the queries have taken their memory, so
  // only the loop below is measured.
  BlockCount count;
  for (const Query& q : queries) occluded += world.IsOccluded(q.origin, q.direction, q.maxDistance);
  EXPECT_EQ(BlockCount::Allocations(), 0);
  // Shows that the queries really reached triangles and did not all end early.
  EXPECT_GT(occluded, 0);
}

// First the refusals, then one full run whose printed text is checked piece by piece. The timings
// differ from run to run, so only the text around them is compared.
TEST(RayTraceWorld, BenchmarkTracesAFullImageAndRefusesSmallerOnes) {
  aTriangleListList lists;
  lists.lists.emplace_back();
  const std::vector<float> wall = Records({{0, -500, -500, 0, 500, -500, 0, -500, 500}, {0, 500, -500, 0, 500, 500, 0, -500, 500}});
  // Serves only to turn the float records into a triangle list; its own grid is never built.
  RayTraceWorld source;
  source.AddTriangles(wall.data(), 2);
  lists.lists[0] = source.triangles;
  RayGrid grid;
  grid.Build(8, lists.lists[0]);
  const CVector eye(-10, 0, 0);

  tln_test::LogTail log;
  RayTraceWorld world;
  // One side below 256 is enough for a refusal, as are zero and negative sizes. Nothing goes to
  // stdout then; the reason is in the log.
  for (const auto& size : {std::pair{255, 256}, std::pair{256, 100}, std::pair{0, 0}, std::pair{-256, 256}}) {
    const std::string out = StdoutOf([&] {
      EXPECT_FALSE(world.RunBenchmark(size.first, size.second, false, false, 1, &lists, &grid, &eye, false, false));
    });
    EXPECT_EQ(out, "");
  }
  EXPECT_TRUE(log.Has("RayTraceWorld::RunBenchmark -- image 255 x 256 is smaller than 256 x 256"));
  // The size is accepted here, but the grid is null, so the run is refused as well.
  EXPECT_FALSE(world.RunBenchmark(256, 256, false, false, 1, &lists, nullptr, &eye, false, false));

  const std::string out = StdoutOf([&] {
    EXPECT_TRUE(world.RunBenchmark(300, 256, true, false, 2, &lists, &grid, &eye, false, true));
  });
  // rfind with start position 0 can match only at the beginning, so this checks the prefix.
  EXPECT_EQ(out.rfind("world size: 1\nNumber of Iterations: 2\n\nFinished Ray Tracing.\nTime to ray Trace:", 0), 0u)
      << out;
  EXPECT_NE(out.find(" Seconds.\n"), std::string::npos);
  // 300 rate lines; every ray of both passes meets the wall the eye looks at.
  const std::string rates = out.substr(out.find(" Seconds.\n") + 10);
  int lines = 0;
  for (char c : rates) lines += c == '\n';
  EXPECT_EQ(lines, 300);
  const std::string first = rates.substr(0, rates.find('\n'));
  // 131072 is 2 * 256 * 256: each of the two passes counts 256 x 256 rays, although the image is
  // 300 wide.
  EXPECT_EQ(first.substr(first.find(' ')), " 131072");
  // The four bool arguments were true, false, false, true; the first and the last appear as flags
  // 0 and 3.
  EXPECT_EQ(world.flags[0], 1);
  EXPECT_EQ(world.flags[3], 1);
  EXPECT_EQ(world.pixels, nullptr);
}

}  // namespace
