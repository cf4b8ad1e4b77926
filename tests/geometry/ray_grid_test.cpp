// The uniform ray grid: filing, the cell walk, the texture layout and the statistics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/Ray.h"
#include "geometry/RayGrid.h"
#include "tests/geometry/geometry_support.h"

namespace {

using geometry_test::BlockCount;
using geometry_test::ListOf;
using geometry_test::StdoutOf;
using geometry_test::Triangle;

// Two small triangles at (-1.5, -1.5, -1.5) and (4.5, 4.5, 4.5), each inside one cell, give
// the box [-3, 5] on every axis (padded, then rounded out), as long as the other triangles stay
// within (-2, 5); with 8 cells a side each cell is one unit: cell i spans [i - 3, i - 2].
aTriangleList Framed(std::initializer_list<aTriangle> inner) {
  aTriangleList list = ListOf(inner);
  list.triangles.push_back(Triangle(CVector(-1.5f, -1.5f, -1.5f), CVector(-1.4f, -1.5f, -1.5f),
                                    CVector(-1.5f, -1.4f, -1.5f)));
  list.triangles.push_back(Triangle(CVector(4.5f, 4.5f, 4.5f), CVector(4.4f, 4.5f, 4.5f), CVector(4.5f, 4.4f, 4.5f)));
  return list;
}

const RayGridCell& CellAt(const RayGrid& grid, unsigned x, unsigned y, unsigned z) {
  return grid.cells[grid.GetCellIndex(x, y, z)];
}

bool Holds(const RayGrid& grid, unsigned x, unsigned y, unsigned z, uint32_t triangle) {
  for (const uint32_t j : CellAt(grid, x, y, z).triangleIndices) {
    if (j == triangle) return true;
  }
  return false;
}

bool Visited(const RayGrid& grid, unsigned x, unsigned y, unsigned z) {
  const float* m = CellAt(grid, x, y, z).marker;
  return m[0] == 0.0f && m[1] == 1.0f && m[2] == 0.0f;
}

TEST(RayGridBuild, BoxCellsAndBoundaryPlanes) {
  RayGrid grid;
  // Triangle 0 lies in the plane y = 1, triangle 1 in the plane x = 2: both are cell
  // boundaries, and each triangle goes in the cell beyond its plane only.
  grid.Build(8, Framed({Triangle(CVector(0.25f, 1, 0.25f), CVector(0.75f, 1, 0.25f), CVector(0.25f, 1, 0.75f)),
                        Triangle(CVector(2, 0.25f, 0.25f), CVector(2, 0.75f, 0.25f), CVector(2, 0.25f, 0.75f))}));
  geometry_test::ExpectEqual(grid.min, CVector(-3, -3, -3));
  geometry_test::ExpectEqual(grid.max, CVector(5, 5, 5));
  geometry_test::ExpectEqual(grid.cellSize, CVector(1, 1, 1));
  ASSERT_EQ(grid.cells.size(), 512u);
  EXPECT_EQ(grid.triangles.GetCount(), 4u);
  EXPECT_TRUE(Holds(grid, 3, 4, 3, 0));
  EXPECT_FALSE(Holds(grid, 3, 3, 3, 0));
  EXPECT_TRUE(Holds(grid, 5, 3, 3, 1));
  EXPECT_FALSE(Holds(grid, 4, 3, 3, 1));
  const float* filled = CellAt(grid, 3, 4, 3).marker;
  EXPECT_EQ(filled[0] + filled[1] + filled[2], 3.0f);
  int cellsWithTriangles = 0;
  for (const RayGridCell& cell : grid.cells) cellsWithTriangles += !cell.triangleIndices.empty();
  EXPECT_EQ(cellsWithTriangles, 4);  // two inner triangles, two frame triangles

  int lo[3], hi[3];
  ASSERT_TRUE(grid.GetTriangleCells(grid.triangles.triangles[1], lo, hi));
  EXPECT_EQ(lo[0], 5);
  EXPECT_EQ(hi[0], 5);
  EXPECT_EQ(lo[1], 3);
  EXPECT_EQ(hi[2], 3);
  CVector cellMin, cellMax;
  grid.GetCellBox(1, 2, 7, cellMin, cellMax);
  geometry_test::ExpectEqual(cellMin, CVector(-2, -1, 4));
  geometry_test::ExpectEqual(cellMax, CVector(-1, 0, 5));
  EXPECT_EQ(grid.CellToWorld(1, 6), 3.0f);
  EXPECT_EQ(grid.WorldToCell(2, 0.5f), 3);
  // Float indices are clamped to the grid before they become integers; a NaN is none.
  EXPECT_EQ(grid.WorldToCell(0, 1e30f), 7);
  EXPECT_EQ(grid.WorldToCell(0, -1e30f), 0);
  EXPECT_EQ(grid.WorldToCell(0, NAN), -1);

  // A NaN corner files the triangle nowhere; the rest of the grid is built as before.
  RayGrid withNaN;
  withNaN.Build(8, Framed({Triangle(CVector(0.5f, NAN, 0.5f), CVector(0.6f, 0.5f, 0.5f), CVector(0.5f, 0.6f, 0.5f))}));
  int filledCells = 0;
  for (const RayGridCell& cell : withNaN.cells) filledCells += !cell.triangleIndices.empty();
  EXPECT_EQ(filledCells, 2);
}

TEST(RayGridBuild, OneCandidateCellMoreOnYAndZThanOnX) {
  // With 14 cells over [-3, 5] a cell is 4/7 wide and the boundary between cells 6 and 7 lies
  // at 1 (in exact arithmetic). A coordinate of 1 falls in cell 6, so a triangle that reaches
  // it is tried on y and z in cell 7 as well, and overlaps it there; on x it is not tried.
  const aTriangle reachesY = Triangle(CVector(-1.5f, 0.7f, -1.5f), CVector(-1.3f, 1, -1.5f), CVector(-1.5f, 0.7f, -1.3f));
  const aTriangle reachesX = Triangle(CVector(0.7f, -1.5f, -1.5f), CVector(1, -1.3f, -1.5f), CVector(0.7f, -1.5f, -1.3f));
  const aTriangle reachesZ = Triangle(CVector(-1.5f, -1.5f, 0.7f), CVector(-1.3f, -1.5f, 1), CVector(-1.5f, -1.3f, 0.7f));
  RayGrid grid;
  grid.Build(14, Framed({reachesY, reachesX, reachesZ}));
  ASSERT_EQ(grid.WorldToCell(0, 1.0f), 6);
  ASSERT_EQ(grid.WorldToCell(1, 1.0f), 6);
  ASSERT_EQ(grid.WorldToCell(2, 1.0f), 6);
  EXPECT_TRUE(Holds(grid, 2, 6, 2, 0));
  EXPECT_TRUE(Holds(grid, 2, 7, 2, 0));
  EXPECT_TRUE(Holds(grid, 2, 2, 6, 2));
  EXPECT_TRUE(Holds(grid, 2, 2, 7, 2));
  EXPECT_TRUE(Holds(grid, 6, 2, 2, 1));
  EXPECT_FALSE(Holds(grid, 7, 2, 2, 1));
  CVector cellMin, cellMax;
  grid.GetCellBox(7, 2, 2, cellMin, cellMax);
  EXPECT_TRUE(TriangleCellOverlap(reachesX, cellMin, cellMax));
}

// The grid of the walk tests: the frame only, so every inner cell is empty until a test adds
// triangles.
struct WalkCase {
  const char* what;
  CVector origin, direction;
  std::vector<std::array<unsigned, 3>> visited, notVisited;
  bool left;
};

TEST(RayGridWalk, TiesZeroComponentsAndEntryOnTheFarFace) {
  const WalkCase cases[] = {
      // tMax x = y < z steps along y.
      {"x = y < z", CVector(0.5f, 0.5f, 0.5f), CVector(1, 1, 0.5f), {{3, 3, 3}, {3, 4, 3}, {4, 4, 3}}, {{4, 3, 3}}, true},
      // tMax x = z < y steps along z.
      {"x = z < y", CVector(0.5f, 0.5f, 0.5f), CVector(1, 0.5f, 1), {{3, 3, 3}, {3, 3, 4}, {4, 3, 4}}, {{4, 3, 3}}, true},
      // tMax y = z < x steps along z.
      {"y = z < x", CVector(0.5f, 0.5f, 0.5f), CVector(0.5f, 1, 1), {{3, 3, 3}, {3, 3, 4}, {3, 4, 4}}, {{3, 4, 3}}, true},
      // A zero component never steps: the walk stays in its row.
      {"zero y and z", CVector(0.5f, 0.5f, 0.5f), CVector(1, 0, 0), {{3, 3, 3}, {7, 3, 3}}, {{3, 4, 3}, {3, 2, 3}, {3, 3, 4}},
       true},
      // ... also from a boundary plane, where the distance to the next plane on that axis is 0.
      {"zero y on the top face", CVector(0.5f, 5, 0.5f), CVector(1, 0, 0), {{3, 7, 3}, {7, 7, 3}}, {{3, 6, 3}}, true},
      // Entering on the far face (index 8) starts in cell 7.
      {"enters at y = max", CVector(0.5f, 10, 0.5f), CVector(0, -1, 0), {{3, 7, 3}, {3, 0, 3}}, {{2, 7, 3}}, true},
      // A ray without direction cannot step: only its own cell.
      {"no direction", CVector(0.5f, 0.5f, 0.5f), CVector(0, 0, 0), {{3, 3, 3}}, {{4, 3, 3}, {3, 4, 3}, {3, 3, 4}}, false},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    RayGrid grid;
    grid.Build(8, Framed({}));
    EXPECT_EQ(grid.MarkCells(aRay(c.origin, c.direction)), c.left);
    for (const auto& v : c.visited) EXPECT_TRUE(Visited(grid, v[0], v[1], v[2])) << v[0] << v[1] << v[2];
    for (const auto& v : c.notVisited) EXPECT_FALSE(Visited(grid, v[0], v[1], v[2])) << v[0] << v[1] << v[2];
  }
  RayGrid column;
  column.Build(8, Framed({}));
  ASSERT_TRUE(column.MarkCells(aRay(CVector(0.5f, 10, 0.5f), CVector(0, -1, 0))));
  int visited = 0;
  for (unsigned y = 0; y < 8; ++y) visited += Visited(column, 3, y, 3);
  EXPECT_EQ(visited, 8);
}

TEST(RayGridTrace, NearerHitInALaterCellIsFound) {
  // The big triangle lies in the plane x + 10 y = 8.5: it crosses the start cell, but the ray
  // (along x at y = z = 0.5) meets it only at x = 3.5. The small one stands at x = 1.5.
  const aTriangle big = Triangle(CVector(4, 0.45f, -1), CVector(4, 0.45f, 4), CVector(-1, 0.95f, 0.5f));
  const aTriangle small = Triangle(CVector(1.5f, -0.5f, -0.5f), CVector(1.5f, 1.5f, -0.5f), CVector(1.5f, -0.5f, 1.5f));
  RayGrid grid;
  grid.Build(8, Framed({big, small}));
  ASSERT_TRUE(Holds(grid, 2, 3, 3, 0));
  aRay ray(CVector(-0.5f, 0.5f, 0.5f), CVector(1, 0, 0));
  ray.SetMaxDistance(2.5f);
  ASSERT_TRUE(grid.Trace(ray));
  EXPECT_FLOAT_EQ(ray.t, 2.0f);
  geometry_test::ExpectNear(ray.hitPoint, CVector(1.5f, 0.5f, 0.5f));
  // Without the small one the far hit is the answer.
  RayGrid bigOnly;
  bigOnly.Build(8, Framed({big}));
  aRay far(CVector(-0.5f, 0.5f, 0.5f), CVector(1, 0, 0));
  far.SetMaxDistance(5000);
  ASSERT_TRUE(bigOnly.Trace(far));
  EXPECT_FLOAT_EQ(far.t, 4.0f);
}

TEST(RayGridTrace, ShortRaysStopWhereTheNextCellStartsBeyondTheirLength) {
  // Cells 0, 1 and 2 along x are empty; the triangle stands in the fourth, at x = 0.6.
  RayGrid grid;
  grid.Build(8, Framed({Triangle(CVector(0.6f, -0.5f, -0.5f), CVector(0.6f, 1.5f, -0.5f), CVector(0.6f, -0.5f, 1.5f)),
                        Triangle(CVector(3.5f, -0.5f, -0.5f), CVector(3.5f, 1.5f, -0.5f), CVector(3.5f, -0.5f, 1.5f))}));
  aRay fourth(CVector(-2.5f, 0.5f, 0.5f), CVector(5, 0, 0));
  ASSERT_TRUE(grid.Trace(fourth));
  EXPECT_NEAR(fourth.t, 0.62f, 1e-6f);

  // Along a unit direction from x = -2.5 the second cell ends at t = 1.5 > 1: the walk stops
  // there. From 5000 on it walks on (the first triangle removed, the second is found).
  RayGrid second;
  second.Build(8, Framed({Triangle(CVector(3.5f, -0.5f, -0.5f), CVector(3.5f, 1.5f, -0.5f), CVector(3.5f, -0.5f, 1.5f))}));
  aRay shortRay(CVector(-2.5f, 0.5f, 0.5f), CVector(1, 0, 0));
  EXPECT_FALSE(second.Trace(shortRay));
  EXPECT_EQ(shortRay.t, 1e20f);
  aRay longRay(CVector(-2.5f, 0.5f, 0.5f), CVector(1, 0, 0));
  longRay.SetMaxDistance(5000);
  ASSERT_TRUE(second.Trace(longRay));
  EXPECT_FLOAT_EQ(longRay.t, 6.0f);

  // A triangle in the top boundary plane y = 4 lies in cell 7; a ray from above enters on the
  // face y = 5 (index 8, brought back to 7) and finds it there.
  RayGrid top;
  top.Build(8, Framed({Triangle(CVector(0, 4, 0), CVector(1, 4, 0), CVector(0, 4, 1))}));
  aRay down(CVector(0.25f, 9, 0.25f), CVector(0, -1, 0));
  ASSERT_TRUE(top.Trace(down));
  EXPECT_FLOAT_EQ(down.t, 5.0f);
}

TEST(RayGridTrace, NothingToTrace) {
  aRay ray(CVector(0.5f, 0.5f, 0.5f), CVector(1, 0, 0));
  RayGrid unbuilt;
  EXPECT_FALSE(unbuilt.Trace(ray));
  RayGrid empty;
  empty.Build(8, aTriangleList());
  EXPECT_GT(empty.min.x, empty.max.x);
  EXPECT_FALSE(empty.Trace(ray));
  EXPECT_FALSE(empty.MarkCells(ray));
  RayGrid none;
  none.Build(0, Framed({}));
  EXPECT_TRUE(none.cells.empty());
  EXPECT_FALSE(none.Trace(ray));
  EXPECT_FALSE(none.MarkCells(ray));
  RayGrid grid;
  grid.Build(8, Framed({Triangle(CVector(1, -1, -1), CVector(1, 3, -1), CVector(1, -1, 3))}));
  aRay hits(CVector(0.5f, 0.5f, 0.5f), CVector(1, 0, 0));
  EXPECT_TRUE(grid.Trace(hits));
  for (const CVector& d : {CVector(NAN, 0, 0), CVector(1, NAN, 0)}) {
    aRay nan(CVector(0.5f, 0.5f, 0.5f), d);
    EXPECT_FALSE(grid.Trace(nan));
  }
  aRay nanOrigin(CVector(0.5f, NAN, 0.5f), CVector(1, 0, 0));
  EXPECT_FALSE(grid.Trace(nanOrigin));
  EXPECT_FALSE(grid.TraceForPixel(nanOrigin, 1, 2));
}

TEST(RayGridTextures, LayoutOfOneTriangle) {
  aTriangle t = Triangle(CVector(0.25f, 0.5f, 0.75f), CVector(2, 0.5f, 0.75f), CVector(0.25f, 3, 0.75f));
  t.corners[0].normal = CVector(0, 0, 1);
  t.corners[2].normal = CVector(7, 8, 9);
  RayGrid grid;
  grid.Build(4, ListOf({t}));
  grid.EncodeTextures();
  ASSERT_EQ(grid.GetTriangleDataSide(), 8u);
  ASSERT_NE(grid.triangleDataTexture, nullptr);
  const float* d = grid.triangleDataTexture;
  const std::vector<float> first(d, d + 32);
  const std::vector<float> expected = {0, 0.75f, 0.5f, 0.25f, 0, 1, 0, 0, 0, 0.75f, 0.5f, 2, 0, 0, 0, 0,
                                       0, 0.75f, 3, 0.25f,    0, 9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(first, expected);
  for (int i = 8; i < 64; ++i) {
    EXPECT_EQ(d[4 * i + 3], 1.0f) << i;
    EXPECT_EQ(d[4 * i], 0.0f) << i;
  }
  // 4^3 = 64 cells: index side Pow2Above(8) = 16. Every non-empty cell lists triangle 0.
  ASSERT_EQ(grid.GetVoxelIndexSide(), 16u);
  size_t nonEmpty = 0;
  for (size_t c = 0; c < 256; ++c) {
    const float offset = grid.voxelIndexTexture[c];
    if (c >= 64 || grid.cells[c].triangleIndices.empty()) {
      EXPECT_EQ(offset, -1.0f) << c;
      continue;
    }
    EXPECT_EQ(offset, static_cast<float>(2 * nonEmpty)) << c;
    EXPECT_EQ(grid.triangleListTexture[2 * nonEmpty], 0.0f);
    EXPECT_EQ(grid.triangleListTexture[2 * nonEmpty + 1], -1.0f);
    ++nonEmpty;
  }
  ASSERT_GT(nonEmpty, 1u);
  const uint64_t side = grid.GetTriangleListSide();
  EXPECT_EQ(side, Pow2Above(static_cast<uint64_t>(std::sqrt(2.0 * nonEmpty))));
  for (uint64_t i = 2 * nonEmpty; i < side * side; ++i) EXPECT_EQ(grid.triangleListTexture[i], -1.0f);
}

TEST(RayGridTextures, EncodingAgainFreesAllThreeArrays) {
  RayGrid grid;
  grid.Build(4, Framed({}));
  BlockCount count;
  grid.EncodeTextures();
  EXPECT_EQ(BlockCount::Live(), 3);
  grid.EncodeTextures();
  EXPECT_EQ(BlockCount::Live(), 3);
  {
    RayGrid other;
    other.Build(2, Framed({}));
    const long before = BlockCount::Live();
    other.EncodeTextures();
    EXPECT_EQ(BlockCount::Live(), before + 3);
  }
}

TEST(RayGridInfo, StatisticsOfTenFilledCells) {
  // Ten small triangles, each well inside one cell of the box [-2, 32] (cells 1.0625 wide).
  aTriangleList list;
  // The first starts at 0 and the last ends at 31: their cells are 1 and 31.
  for (int i = 0; i < 10; ++i) {
    const float at = i == 0 ? 0.0f : i == 9 ? 30.99f : 3.0f * static_cast<float>(i) + 0.4f;
    const float to = i == 9 ? 31.0f : at + 0.01f;
    list.triangles.push_back(Triangle(CVector(at, at, at), CVector(to, at, at), CVector(at, to, to)));
  }
  RayGrid grid;
  grid.Build(32, list);
  const std::string separator(79, '-');
  const std::string expected = separator + "\nGRID INFO:\n----------\nUniform Grid size: [32,32, 32]\n"
                               "Number of cells: 32768\nNumber of triangles: 10\nMax triangles per cell:1\n"
                               "Avg triangles per non empty cell: 1\nempty cells: 32758, total: 32768\n"
                               "empty (percent): 99.9695\nVoxel Index Texture Size: 256 x 256\n"
                               "GridTriangleList Size: 8 x 8\nTriangleData Size: 16 x 16\n"
                               "Voxel-Size: (x,y,z)=(1.0625, 1.0625, 1.0625)\n" +
                               separator + "\n";
  EXPECT_EQ(StdoutOf([&] { grid.DumpInfo(); }), expected);
  EXPECT_EQ(StdoutOf([] { PrintSeparator('='); }), std::string(79, '=') + "\n");
}

TEST(RayGridBuild, FromListsJoinsThemInOrder) {
  aTriangleListList lists;
  lists.lists.push_back(Framed({}));
  lists.lists.push_back(aTriangleList());
  lists.lists.push_back(ListOf({Triangle(CVector(1, 1, 1), CVector(2, 1, 1), CVector(1, 2, 1))}));
  RayGrid grid;
  EXPECT_EQ(StdoutOf([&] { grid.BuildFromLists(8, lists); }), "3 3");
  ASSERT_EQ(grid.triangles.GetCount(), 3u);
  EXPECT_EQ(grid.triangles.triangles[2].corners[1].position.x, 2.0f);
  EXPECT_EQ(Pow2Above(0), 1u);
  EXPECT_EQ(Pow2Above(8), 16u);
  EXPECT_EQ(Pow2NotBelow(0), 1u);
  EXPECT_EQ(Pow2NotBelow(8), 8u);
  EXPECT_EQ(Pow2NotBelow(9), 16u);
}

}  // namespace
