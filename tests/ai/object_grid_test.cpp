// The object grid: its counts and cell coordinates, cells built on first access, the sphere,
// ring and class queries, the free-position test, registration, bad input (sizes, NaN and
// infinite values, huge radii, the level size), and the geometry of the segment query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "ai/ObjectGrid.h"
#include "ai/ObjContainer.h"
#include "ai/PathSide.h"
#include "core/Kernel.h"
#include "engine/level/Level.h"
#include "engine/script/Profiler.h"
#include "engine/world/World.h"
#include "tests/ai/grid_thing.h"
#include "tests/support/log_read.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using tln_test::Thing;
using Grid = BasicObjectGrid<Thing>;

// A grid of 8-unit cells over 64 x 64 x 64 (9 cells per axis).
class GridTest : public ::testing::Test {
 protected:
  // With extent 64 and cell size 8, valid indices run 0..8 on each axis. The assertion sits in
  // SetUp, so if Init fails gtest skips the test body instead of running it on a grid without
  // cells.
  void SetUp() override { ASSERT_TRUE(grid.Init(8, 8, 8, 64, 64, 64)); }
  // Registers thing in the cells of its position +- r.
  Thing& Place(Thing& thing, float r) {
    // The registrations are recorded in thing.cells, the same list that RemoveFromCells later
    // takes, so a test can undo a placement without naming the cells. Placing a thing again
    // appends to that list.
    grid.AddToCells(&thing, thing.position, r, thing.cells);
    return thing;
  }
  // Sorting the ids keeps the comparisons independent of the order in which a query walks the
  // cells. Duplicates are kept, so an object reported twice fails the comparison.
  static std::vector<int> Ids(const std::vector<Thing*>& found) {
    std::vector<int> ids;
    for (const Thing* t : found) ids.push_back(t->id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  Grid grid;
  std::vector<Thing*> found;
};

// The count is int(extent / cell + 1): 7.9 / 8 + 1 = 1.99 gives 1, 8 / 8 + 1 gives 2, 500 / 8 + 1
// = 63.5 gives 63 and 655.36 / 8 + 1 = 82.92 gives 82. Even extent 0 has one cell.
TEST(ObjectGridSizes, CountsAreExtentOverCellPlusOneTruncated) {
  struct Case {
    float extent;
    int count;
  } cases[] = {{0.0f, 1}, {7.9f, 1}, {8.0f, 2}, {500.0f, 63}, {655.36f, 82}};
  for (const Case& c : cases) {
    Grid grid;
    ASSERT_TRUE(grid.Init(8, 8, 8, c.extent, c.extent, c.extent)) << c.extent;
    // GetCellCount points at three ints, one per axis, so the pointer pair copies exactly x, y and
    // z.
    EXPECT_EQ((std::vector<int>(grid.GetCellCount(), grid.GetCellCount() + 3)),
              (std::vector<int>{c.count, c.count, c.count}))
        << c.extent;
  }
}

// Only the x cell size and x extent vary, while y and z stay valid, so one bad axis is enough to
// refuse the whole grid. The last case is finite on every axis but asks for about 1e9 cells along
// x alone.
TEST(ObjectGridSizes, SizesThatMakeNoGridBuildNoCellsAndSayWhy) {
  const struct Case {
    float cell;
    float extent;
  } cases[] = {{0.0f, 64}, {-8.0f, 64}, {kNaN, 64}, {8.0f, -1.0f}, {8.0f, kInf}, {8.0f, kNaN}, {0.001f, 1e6f}};
  for (const Case& c : cases) {
    tln_test::LogTail log;
    Grid grid;
    EXPECT_FALSE(grid.Init(c.cell, 8, 8, c.extent, 64, 64)) << c.cell << " " << c.extent;
    EXPECT_FALSE(grid.HasCells());
    EXPECT_TRUE(log.Has("ObjectGrid::Init -- ")) << c.cell << " " << c.extent;
    // A grid without cells answers every query empty.
    std::vector<Thing*> found;
    grid.CollectObjectsInSphere(found, CVector(4, 4, 4), 100.0f);
    EXPECT_TRUE(found.empty());
    // For this test the empty answer is true: with no cells there is no object that could block
    // the position.
    EXPECT_TRUE(grid.IsPositionFree(CVector(4, 4, 4), 100.0f));
    EXPECT_EQ(grid.GetCellChecked(0, 0, 0), nullptr);
  }
}

// Truncation rather than floor widens cell 0 below the origin: -3 / 8 = -0.375 becomes 0 and
// counts as inside, while -9 / 8 = -1.125 becomes -1. At the top 71.9 / 8 = 8.99 is still cell 8
// and 72 is cell 9, so positions up to just below 72 are inside although the extent is 64.
TEST_F(GridTest, CellCoordinatesTruncateTowardZero) {
  const struct Case {
    float x;
    int cell;
    bool inside;
  } cases[] = {{-3.0f, 0, true}, {-9.0f, -1, false}, {7.99f, 0, true}, {8.0f, 1, true},
               {71.9f, 8, true}, {72.0f, 9, false}};
  for (const Case& c : cases) {
    int coords[3];
    grid.GetCellCoords(CVector(c.x, 4, 4), coords);
    EXPECT_EQ(coords[0], c.cell) << c.x;
    EXPECT_EQ(grid.IsCellInside(coords[0], coords[1], coords[2]), c.inside) << c.x;
    EXPECT_EQ(grid.GetCellAt(c.x, 4, 4) != nullptr, c.inside) << c.x;
  }
  int coords[3];
  // Converting NaN or a float beyond the int range to int is undefined in C++, so such input can't
  // go through a plain cast. The test fixes no particular index, only that each one is rejected;
  // the other two axes are held at 0 so that each coordinate is judged alone.
  grid.GetCellCoords(CVector(kNaN, 1e30f, -1e30f), coords);
  EXPECT_FALSE(grid.IsCellInside(coords[0], 0, 0));
  EXPECT_FALSE(grid.IsCellInside(0, coords[1], 0));
  EXPECT_FALSE(grid.IsCellInside(0, 0, coords[2]));
}

TEST_F(GridTest, CellsAreBuiltOnFirstAccessWithTwoEmptyLists) {
  Grid::Cell* cell = grid.GetCellChecked(3, 2, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->IsInitialised());
  EXPECT_TRUE(cell->IsListEmpty(0));
  EXPECT_TRUE(cell->IsListEmpty(1));
  EXPECT_NE(cell->GetObjectList(0), nullptr);
  EXPECT_NE(cell->GetPointList(), nullptr);
  // IsListEmpty accepts index 1, but GetObjectList answers null for it just as it does for index
  // 2. Code that walks object lists must therefore use index 0 here.
  EXPECT_EQ(cell->GetObjectList(1), nullptr);
  EXPECT_EQ(cell->GetObjectList(2), nullptr);
  // Index 9 is one past the last cell and -1 one before the first; both give null and not a
  // neighbouring cell.
  EXPECT_EQ(grid.GetCellChecked(9, 0, 0), nullptr);
  EXPECT_EQ(grid.GetCellChecked(0, -1, 0), nullptr);
  Thing t;
  // 60 +- 0.5 spans 59.5..60.5, which divides to 7.4..7.6, so the thing lands in the single cell
  // (7, 7, 7).
  t.position = CVector(60, 60, 60);
  Place(t, 0.5f);
  EXPECT_FALSE(grid.GetCellChecked(7, 7, 7)->IsListEmpty(0));
  Grid::RemoveFromCells(t.cells);
  EXPECT_TRUE(grid.GetCellChecked(7, 7, 7)->IsListEmpty(0));
}

// The box spans x and z 6..10, which is cells 0 and 1 on both axes, and y 2..6, which is cell 0: 2
// * 1 * 2 = 4 cells. The query covers all four, so a count of one sphere test shows that repeats
// are dropped before the test is run and not merely filtered from the result.
TEST_F(GridTest, AnObjectOverFourCellsIsFoundAndTestedOnce) {
  Thing t;
  t.id = 7;
  t.position = CVector(8, 4, 8);
  EXPECT_EQ(Place(t, 2.0f).cells.size(), 4u);
  t.sphereTests = 0;
  grid.CollectObjectsInSphere(found, CVector(8, 4, 8), 6.0f);
  EXPECT_EQ(Ids(found), (std::vector<int>{7}));
  EXPECT_EQ(t.sphereTests, 1);
  // Registered twice, still once.
  Place(t, 2.0f);
  // AddToCells does not look for an earlier registration: the second call adds four more entries
  // to the first four.
  EXPECT_EQ(t.cells.size(), 8u);
  t.sphereTests = 0;
  grid.CollectObjectsInSphere(found, CVector(8, 4, 8), 6.0f);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(t.sphereTests, 1);
  // One removal takes both registrations.
  Grid::RemoveFromCells(t.cells);
  grid.CollectObjectsInSphere(found, CVector(8, 4, 8), 6.0f);
  EXPECT_TRUE(found.empty());
}

TEST_F(GridTest, SphereQueriesFindWhatTheirCellsHoldAndTheSphereMeets) {
  Thing border, inner, far;
  border.id = 1, border.position = CVector(2, 4, 4);
  inner.id = 2, inner.position = CVector(28, 4, 4);
  far.id = 3, far.position = CVector(60, 60, 60);
  for (Thing* t : {&border, &inner, &far}) Place(*t, 1.0f);
  const struct Case {
    CVector centre;
    float radius;
    std::vector<int> ids;
  } cases[] = {
      // The centre lies outside the level; the radius reaches the border cells.
      {CVector(-10, 4, 4), 12.0f, {1}},
      {CVector(-10, 4, 4), 10.9f, {}},
      {CVector(16, 4, 4), 14.0f, {1, 2}},
      {CVector(16, 4, 4), 12.9f, {2}},
      {CVector(-100, 4, 4), 12.0f, {}},
      // A huge radius takes the whole grid, clamped to it.
      {CVector(0, 0, 0), 1e30f, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    found.push_back(&far);  // cleared by the query
    grid.CollectObjectsInSphere(found, c.centre, c.radius);
    EXPECT_EQ(Ids(found), c.ids) << c.centre.x << " r " << c.radius;
  }
}

// Distance is measured to the nearest point of the box, not to its centre. An object belongs to
// the ring when that distance is within the outer radius and beyond the inner one: near, at 3, is
// in for inner 2 and out for inner 4, and mid, at 17, is out for outer 16.
TEST_F(GridTest, RingsFindTheObjectsBetweenTheirRadii) {
  Thing near, mid;
  near.id = 1, near.position = CVector(12, 4, 4);  // box 11..13: 3 from x = 8
  mid.id = 2, mid.position = CVector(26, 4, 4);    // box 25..27: 17
  for (Thing* t : {&near, &mid}) Place(*t, 1.0f);
  const struct Case {
    float inner;
    float outer;
    std::vector<int> ids;
  } cases[] = {{0.0f, 20.0f, {1, 2}}, {2.0f, 20.0f, {1, 2}}, {4.0f, 20.0f, {2}}, {4.0f, 16.0f, {}},
               {20.0f, 20.0f, {}}, {17.0f, 17.0f, {}}, {3.0f, 3.0f, {}}};
  for (const Case& c : cases) {
    grid.CollectObjectsInRing(found, CVector(8, 4, 4), c.inner, c.outer);
    EXPECT_EQ(Ids(found), c.ids) << c.inner << ".." << c.outer;
  }
}

TEST_F(GridTest, ClassQueriesAcceptOnlyListedClassesInTheSphere) {
  // The two classes only need to be different from each other; nothing else about them matters to
  // the query.
  const tln::Class& a = ai::ObjContainer::StaticClass();
  const tln::Class& b = tln::Profiler::StaticClass();
  Thing ta, tb, none;
  ta.id = 1, ta.cls = &a, ta.position = CVector(10, 4, 4);
  tb.id = 2, tb.cls = &b, tb.position = CVector(12, 4, 4);
  none.id = 3, none.position = CVector(14, 4, 4);
  for (Thing* t : {&ta, &tb, &none}) Place(*t, 1.0f);
  const struct Case {
    std::vector<const tln::Class*> classes;
    float radius;
    std::vector<int> ids;
  } cases[] = {{{}, 20.0f, {}}, {{&a}, 20.0f, {1}}, {{&b, &a}, 20.0f, {1, 2}}, {{&b}, 2.0f, {}}};
  for (const Case& c : cases) {
    grid.CollectObjectsOfClasses(found, CVector(8, 4, 4), c.radius, c.classes);
    EXPECT_EQ(Ids(found), c.ids) << c.classes.size();
  }
}

// The tested position is (4, 4, 4) with radius 5, so x and y scan -1..9, cells 0 and 1, but z
// scans only 3..5, cell 0. A thing 8 away along z is therefore not noticed, although the same
// distance and radii block along x and y.
TEST_F(GridTest, PositionsAreFreeUnlessARadiusReachesWithinOneCellAlongZ) {
  const struct Case {
    CVector position;
    float radius;
    bool free;
  } cases[] = {
      {CVector(12, 4, 4), 3.0f, false},   // x cell 1 is scanned, 5 + 3 reaches 8
      {CVector(12, 4, 4), 2.9f, true},    // 7.9 does not
      {CVector(4, 4, 12), 3.0f, true},    // z cell 1 lies beyond the margin of 1
      {CVector(4, 12, 4), 3.0f, false},   // y is scanned by r like x
  };
  for (const Case& c : cases) {
    Grid grid;
    ASSERT_TRUE(grid.Init(8, 8, 8, 64, 64, 64));
    Thing t;
    t.position = c.position;
    t.radius = c.radius;
    // The registration radius is separate from t.radius, which the distance test uses. At 0.5 the
    // thing stays in one cell, so the result depends on which cells the query scans and not on the
    // thing spilling into a nearer one.
    grid.AddToCells(&t, t.position, 0.5f, t.cells);
    EXPECT_EQ(grid.IsPositionFree(CVector(4, 4, 4), 5.0f), c.free) << c.position.x << c.position.y << c.position.z;
    Grid::RemoveFromCells(t.cells);
  }
}

// The thing is 2 away with radius 1. A query radius of 2 gives 3 and reaches it, ending in a
// blocked result; 0.5 gives 1.5 and does not, ending in a free one. Both calls scan the thing's
// cell, and the profiler total has to grow in each.
TEST_F(GridTest, FreePositionTestsCloseTheirProfilerSectionOnEveryReturn) {
  tln::ProfilerStack stack;
  ai::AIServer server(&stack);
  ai::g_AIServer = &server;
  tln::Profiler* world = server.GetProfiler(ai::AIServer::kProfWorld);
  ASSERT_NE(world, nullptr);
  ASSERT_STREQ(world->GetName(), " - AI World profiler");
  Thing t;
  t.position = CVector(6, 4, 4);
  t.radius = 1.0f;
  t.slowMs = 3;
  Place(t, 0.5f);
  for (bool reaches : {true, false}) {
    const int before = world->GetTotal();
    EXPECT_EQ(grid.IsPositionFree(CVector(4, 4, 4), reaches ? 2.0f : 0.5f), !reaches);
    // slowMs is 3 and the total has to grow by 2, which leaves room for one unit of timer
    // rounding. The total is compared with its value before the call because it accumulates over
    // both rounds.
    EXPECT_GE(world->GetTotal() - before, 2) << "reaches " << reaches;
  }
  // The server is a local, so the global pointer must be cleared before it goes out of scope, or
  // later code would reach a destroyed object.
  ai::g_AIServer = nullptr;
}

// A radius of 100 would cover the thing from any usable centre, so zero sphere tests means the
// query gave up before it looked into a cell. AddToCells reports how many cells it registered in,
// and on bad input it returns 0 and leaves the list empty.
TEST_F(GridTest, BadNumbersTouchNoCellAndHugeRadiiStayInTheGrid) {
  Thing t;
  t.id = 1;
  t.position = CVector(30, 30, 30);
  Place(t, 1.0f);
  const CVector centres[] = {CVector(kNaN, 4, 4), CVector(4, kInf, 4), CVector(4, 4, -kInf)};
  for (const CVector& c : centres) {
    t.sphereTests = 0;
    grid.CollectObjectsInSphere(found, c, 100.0f);
    grid.CollectObjectsInRing(found, c, 1.0f, 100.0f);
    EXPECT_TRUE(grid.IsPositionFree(c, 100.0f));
    EXPECT_EQ(t.sphereTests, 0);
    Thing other;
    EXPECT_EQ(grid.AddToCells(&other, c, 1.0f, other.cells), 0);
    EXPECT_TRUE(other.cells.empty());
  }
  // An infinite radius is refused, whereas a finite one, however large, is clamped to the grid, as
  // the 1e30 case below shows.
  for (float r : {kNaN, kInf, -kInf}) {
    t.sphereTests = 0;
    grid.CollectObjectsInSphere(found, CVector(30, 30, 30), r);
    grid.CollectObjectsInRing(found, CVector(30, 30, 30), 0.0f, r);
    EXPECT_TRUE(grid.IsPositionFree(CVector(30, 30, 30), r));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(t.sphereTests, 0) << r;
    Thing other;
    EXPECT_EQ(grid.AddToCells(&other, CVector(30, 30, 30), r, other.cells), 0) << r;
  }
  // A radius of 1e30 registers in every cell of the grid, and no further.
  Thing huge;
  EXPECT_EQ(grid.AddToCells(&huge, CVector(0, 0, 0), 1e30f, huge.cells), 9 * 9 * 9);
  Grid::RemoveFromCells(huge.cells);
}

TEST_F(GridTest, FreedCellsAnswerEmpty) {
  Thing t;
  t.position = CVector(4, 4, 4);
  Place(t, 1.0f);
  // The thing's list is emptied before FreeCells, so that it holds no entries for lists that no
  // longer exist.
  t.cells.clear();  // the lists go with the cells
  grid.FreeCells();
  EXPECT_FALSE(grid.HasCells());
  grid.CollectObjectsInSphere(found, CVector(4, 4, 4), 10.0f);
  EXPECT_TRUE(found.empty());
  // Access on demand does not bring cells back: after FreeCells even a valid index gives null.
  EXPECT_EQ(grid.GetCellChecked(0, 0, 0), nullptr);
}

// The line is a list of offsets from the start cell, which is not itself included. For {3, 1, 0}
// the default walk takes 3 entries, the largest axis distance, and may move diagonally; the
// connected walk takes 3 + 1 + 0 = 4 and moves one axis at a time. In the last case -3 truncates
// to cell 0, so both ends share a cell and the line is empty.
TEST_F(GridTest, CellLinesStepTheDominantAxisOrOneAxisAtATime) {
  const struct Case {
    CVector from;
    CVector to;
    int delta[3];
    int dominant;
  } cases[] = {
      {CVector(4, 4, 4), CVector(28, 12, 4), {3, 1, 0}, 3},
      {CVector(44, 44, 44), CVector(20, 44, 60), {-3, 0, 2}, 3},
      {CVector(4, 4, 4), CVector(12, 20, 36), {1, 2, 4}, 4},
      {CVector(4, 4, 4), CVector(-3, 7, 7.9f), {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    for (bool connected : {false, true}) {
      // The pointer starts as a non-null dummy, so finding null afterwards proves that GetCellLine
      // itself wrote it for an empty line.
      int* cells = reinterpret_cast<int*>(1);
      const int n = grid.GetCellLine(c.from, c.to, &cells, connected);
      const int expected = connected ? std::abs(c.delta[0]) + std::abs(c.delta[1]) + std::abs(c.delta[2]) : c.dominant;
      ASSERT_EQ(n, expected) << connected;
      if (n == 0) {
        EXPECT_EQ(cells, nullptr);
        continue;
      }
      // The walk starts at offset (0, 0, 0), so the first entry is also checked to be a neighbour
      // of the start cell. Each entry is three ints, and a largest step of exactly 1 rules out
      // both gaps and repeated cells.
      int prev[3] = {0, 0, 0};
      for (int i = 0; i < n; ++i) {
        int moved = 0, largest = 0;
        for (int a = 0; a < 3; ++a) {
          const int step = std::abs(cells[i * 3 + a] - prev[a]);
          moved += step;
          largest = std::max(largest, step);
          prev[a] = cells[i * 3 + a];
        }
        EXPECT_EQ(largest, 1);
        if (connected) {
          EXPECT_EQ(moved, 1) << i;
        }
      }
      // After the loop prev holds the last entry, which has to be the full offset to the end cell.
      EXPECT_EQ((std::vector<int>(prev, prev + 3)), (std::vector<int>(c.delta, c.delta + 3))) << connected;
      // The caller owns the returned array and releases it through the kernel's free function, not
      // with delete or free. An empty line returns null and leaves nothing to release.
      g_Kernel->m_fnFree(cells, nullptr, 0);
    }
  }
  int* cells = nullptr;
  EXPECT_EQ(grid.GetCellLine(CVector(kNaN, 0, 0), CVector(60, 0, 0), &cells), 0);
  EXPECT_EQ(cells, nullptr);
  // Ends far outside are taken to the cell beside the grid.
  EXPECT_EQ(grid.GetCellLine(CVector(4, 4, 4), CVector(1e30f, 4, 4), &cells), 9);
  g_Kernel->m_fnFree(cells, nullptr, 0);
}

TEST(ObjectGridClasses, AnObjectIsOfAnyScriptClassOfTheSetOrNone) {
  // These addresses are not real objects. The check may only compare the pointers and must never
  // read through them.
  const auto* a = reinterpret_cast<const ai::AIScriptClass*>(0x10);
  const auto* b = reinterpret_cast<const ai::AIScriptClass*>(0x20);
  Thing t;
  t.scriptClass = b;
  EXPECT_TRUE(IsObjOfAnyScriptClass(&t, std::vector<const ai::AIScriptClass*>{a, b}));
  EXPECT_FALSE(IsObjOfAnyScriptClass(&t, std::vector<const ai::AIScriptClass*>{a}));
  EXPECT_FALSE(IsObjOfAnyScriptClass(&t, std::vector<const ai::AIScriptClass*>{}));
  EXPECT_FALSE(IsObjOfAnyScriptClass(static_cast<const Thing*>(nullptr), std::vector<const ai::AIScriptClass*>{b}));
}

// ---- The level's grid ----

TEST(ObjectGridLevel, LevelSizesOutsideOneTo256BuildNoGrid) {
  const struct Case {
    int size;
    bool accepted;
  } cases[] = {{-5, false}, {0, false}, {1, true}, {64, true}, {256, true}, {257, false}, {1 << 30, false}};
  for (const Case& c : cases) {
    tln_test::LogTail log;
    EXPECT_EQ(ObjectGridBase::AcceptLevelSize(c.size), c.accepted) << c.size;
    EXPECT_EQ(log.Has("ObjectGrid: LevelSize " + std::to_string(c.size) + " is outside 1..256, no object grid is built"),
              !c.accepted)
        << c.size;
  }
}

TEST(ObjectGridLevel, TheServerBuildsTheGridOnlyForAcceptedLevelSizes) {
  ai::RegisterAIClasses();
  for (int size : {0, 257, 4}) {
    tln::Level level;
    tln::World world;
    world.SetCurrentLevel(&level);
    // The level and its size have to be in place before server.Init, which is where the decision
    // to build the grid is made.
    level.SetLevelSize(size);
    ai::AIServer server;
    server.Init(&world);
    EXPECT_EQ(ObjectGrid::GetInstance() != nullptr, size == 4) << size;
    if (ObjectGrid* grid = ObjectGrid::GetInstance()) {
      EXPECT_TRUE(grid->HasCells());
    }
    server.Unload();
    // Unload has to drop the instance, since the check after Init expects none for a refused size
    // and a leftover grid would break it.
    EXPECT_EQ(ObjectGrid::GetInstance(), nullptr);
  }
}

// ---- Geometry ----

// A box of half extents h around position, its local axes the columns given.
tln::Obb MakeBox(const CVector& position, const CVector& h, const CVector& ax, const CVector& ay, const CVector& az) {
  tln::Obb box;
  box.m_position = position;
  const CVector axes[3] = {ax, ay, az};
  for (int j = 0; j < 3; ++j) {
    box.m_axes[0][j] = axes[j].x;
    box.m_axes[1][j] = axes[j].y;
    box.m_axes[2][j] = axes[j].z;
  }
  box.m_min = -h;
  box.m_max = h;
  return box;
}

::testing::AssertionResult Near(const CVector& a, const CVector& b) {
  // The tolerance applies to each component separately. A NaN component compares false and so ends
  // in failure.
  if (std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

// Time is the fraction of from..to at which the line enters the box: from -3 to 3 the face at -1
// is reached after 2 of 6 units, 1/3. A start inside gives the entry behind it, -1 / 4 = -0.25,
// and an end short of the box still hits, with time 2. Only a box wholly behind the start or
// beside the line is missed, so callers that need a true segment hit must check the time
// themselves.
TEST(GridGeometry, SegmentsMeetOrientedBoxesAtTheirEntryFace) {
  const CVector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  const tln::Obb unit = MakeBox(CVector(), CVector(1, 1, 1), X, Y, Z);
  // Turned so that its local x runs along world z.
  const tln::Obb turned = MakeBox(CVector(10, 0, 0), CVector(1, 1, 2), Z, Y, -X);
  const struct Case {
    const tln::Obb* box;
    CVector from, to;
    bool hit;
    float time;
    CVector point, normal;
  } cases[] = {
      {&unit, CVector(-3, 0, 0), CVector(3, 0, 0), true, 1.0f / 3, CVector(-1, 0, 0), CVector(-1, 0, 0)},
      {&unit, CVector(3, 0, 0), CVector(-3, 0, 0), true, 1.0f / 3, CVector(1, 0, 0), CVector(1, 0, 0)},
      {&unit, CVector(0, -3, 0), CVector(0, 3, 0), true, 1.0f / 3, CVector(0, -1, 0), CVector(0, -1, 0)},
      {&unit, CVector(0, 0, 0), CVector(4, 0, 0), true, -0.25f, CVector(-1, 0, 0), CVector(-1, 0, 0)},
      {&unit, CVector(-3, 2, 0), CVector(3, 2, 0), false, 0, CVector(), CVector()},
      {&unit, CVector(3, 0, 0), CVector(6, 0, 0), false, 0, CVector(), CVector()},
      {&unit, CVector(-3, 0, 0), CVector(-2, 0, 0), true, 2.0f, CVector(-1, 0, 0), CVector(-1, 0, 0)},
      {&turned, CVector(10, 0, -5), CVector(10, 0, 5), true, 0.4f, CVector(10, 0, -1), CVector(0, 0, -1)},
      {&turned, CVector(5, 0, 0), CVector(15, 0, 0), true, 0.3f, CVector(8, 0, 0), CVector(-1, 0, 0)},
  };
  for (const Case& c : cases) {
    CVector point, normal;
    float time = 99.0f;
    ASSERT_EQ(IntersectSegmentObb(c.from, c.to, *c.box, point, normal, time), c.hit) << c.from.x << " " << c.to.x;
    if (!c.hit) continue;
    EXPECT_NEAR(time, c.time, 1e-6f);
    EXPECT_TRUE(Near(point, c.point));
    EXPECT_TRUE(Near(normal, c.normal));
  }
}

// The triangle lies in the plane y = 0 with its slanted edge on x + z = 4, so (2, 2) is on the
// edge and (3, 3) is outside. The normal points back to the side the segment comes from, whichever
// way the corners are wound.
TEST(GridGeometry, SegmentsMeetTrianglesFromEitherSideInEitherWinding) {
  const CVector a(0, 0, 0), b(4, 0, 0), c(0, 0, 4);
  const struct Case {
    CVector from, to;
    bool hit;
    float time;
    CVector normal;
  } cases[] = {
      {CVector(1, 5, 1), CVector(1, -5, 1), true, 0.5f, CVector(0, 1, 0)},
      {CVector(1, -5, 1), CVector(1, 5, 1), true, 0.5f, CVector(0, -1, 0)},
      {CVector(1, 5, 1), CVector(1, 4, 1), true, 5.0f, CVector(0, 1, 0)},  // no upper bound
      {CVector(2, 5, 2), CVector(2, -5, 2), true, 0.5f, CVector(0, 1, 0)},  // on the edge
      {CVector(1, 5, 1), CVector(1, 10, 1), false, 0, CVector()},           // behind
      {CVector(-1, 0, 1), CVector(5, 0, 1), false, 0, CVector()},           // in the plane
      {CVector(3, 5, 3), CVector(3, -5, 3), false, 0, CVector()},           // outside
  };
  for (const Case& k : cases) {
    for (bool reversed : {false, true}) {
      CVector point, normal;
      float time = 0;
      const bool hit = reversed ? IntersectSegmentTriangle(k.from, k.to, a, c, b, point, normal, time)
                                : IntersectSegmentTriangle(k.from, k.to, a, b, c, point, normal, time);
      ASSERT_EQ(hit, k.hit) << k.from.x << k.from.y << k.to.y << reversed;
      if (!hit) continue;
      EXPECT_NEAR(time, k.time, 1e-6f);
      EXPECT_TRUE(Near(normal, k.normal));
      // The point follows the time even past the end of the segment: for 5 to 4 with time 5 it is
      // y = 5 - 5 = 0, on the plane.
      EXPECT_TRUE(Near(point, k.from + (k.to - k.from) * k.time));
    }
  }
}

// Heights play no part: the corners sit at y 5, -5 and 0, and a point at y = 100 is still inside.
// In x and z the corner (0, 0), the side point (2, 0) and (2, 2) on the slanted edge all count as
// inside.
TEST(GridGeometry, PointsLieInTrianglesSeenFromAboveEdgesIncluded) {
  const CVector a(0, 5, 0), b(4, -5, 0), c(0, 0, 4);
  const struct Case {
    CVector p;
    bool inside;
  } cases[] = {{CVector(1, 100, 1), true}, {CVector(0, 0, 0), true}, {CVector(2, 0, 2), true},
               {CVector(2, 0, 0), true},   {CVector(3, 0, 3), false}, {CVector(-0.01f, 0, 1), false}};
  for (const Case& k : cases) {
    EXPECT_EQ(IsPointInTriangleXZ(k.p, a, b, c), k.inside) << k.p.x << " " << k.p.z;
    // Swapping b and c reverses the winding, which must not change the answer.
    EXPECT_EQ(IsPointInTriangleXZ(k.p, a, c, b), k.inside) << k.p.x << " " << k.p.z;
  }
}

}  // namespace
