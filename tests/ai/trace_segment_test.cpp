// The object grid's segment query on boxed objects and a fake height function: hits by
// ascending time, the predicate's selection and stops, the terrain's diagonal rule, the walk
// past the end cell and the entries of the result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/ObjectGrid.h"
#include "engine/script/FuncArg.h"
#include "tests/ai/grid_thing.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using tln_test::Thing;
using Grid = BasicObjectGrid<Thing>;

// Each hit as "<ObjId or T>@<Time>", blank-separated.
constexpr const char* kHits =
    "local s = {} for i, h in ipairs(hits) do s[i] = (h.ObjId or 'T') .. '@' .. string.format('%.3f', h.Time) end "
    "return table.concat(s, ' ')";

float Flat(float, float) { return 0.0f; }

class TraceSegmentTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ASSERT_TRUE(grid.Init(8, 8, 8, 64, 64, 64));
  }
  void TearDown() override {
    for (Thing& t : things) Grid::RemoveFromCells(t.cells);
    Eval("pred = nil calls = nil hits = nil");
    ScriptServerTest::TearDown();
  }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

  // A thing with a node box of half size 1 around boxAt, registered in the cell of cellAt.
  void Add(int id, const CVector& cellAt, const CVector& boxAt, bool hasNode = true) {
    Thing& t = things.emplace_back();
    t.id = id;
    t.position = cellAt;
    t.hasNode = hasNode;
    t.box.m_position = boxAt;
    t.box.m_axes[0][0] = t.box.m_axes[1][1] = t.box.m_axes[2][2] = 1.0f;
    t.box.m_min = CVector(-1, -1, -1);
    t.box.m_max = CVector(1, 1, 1);
    grid.AddToCells(&t, cellAt, 0.5f, t.cells);
  }
  // Traces with the global function pred that `code` defines; the result is the global hits.
  std::string Trace(const std::string& code, const CVector& from, const CVector& to,
                    const Grid::HeightQuery& heights = Flat) {
    const std::string made = Eval("calls = '' " + code);
    EXPECT_EQ(made, "nil") << made;
    const tln::LuaFunction pred = tln::FuncArg::Global(CStr("pred")).GetFunction();
    tln::Table result;
    tln::Table& same = grid.TraceSegment(result, from, to, pred, heights);
    EXPECT_EQ(&same, &result);
    lua_State* L = State();
    lua_pushstring(L, "hits");
    result.Push(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return Eval(kHits);
  }

  Grid grid;
  std::vector<Thing> things = [] {
    std::vector<Thing> v;
    v.reserve(8);  // the grid keeps their addresses
    return v;
  }();
};

// Records each call's argument; answers sel[id], stop[id] (terrain: the two globals).
constexpr const char* kPredicate =
    "function pred(id) calls = calls .. tostring(id) .. ' ' "
    "  if id == nil then return terrain, stopTerrain end "
    "  asked = asked or {} asked[id] = (asked[id] or 0) + 1 "
    "  return sel[id], stop[id] == true or stop[id] == asked[id] end ";

TEST_F(TraceSegmentTest, HitsComeByTimeAsThePredicateSelectsAndStops) {
  Add(1, CVector(10, 4, 4), CVector(31, 4, 4));  // its cell comes first, its box second
  Add(2, CVector(18, 4, 4), CVector(19, 4, 4));
  Add(3, CVector(44, 4, 4), CVector(45, 4, 4));
  Add(4, CVector(50, 4, 4), CVector(51, 4, 4), false);  // no scene node: never asked
  const struct Case {
    const char* answers;
    const char* hits;
    const char* calls;
  } cases[] = {
      {"sel = {true, true, true} stop = {}", "2@0.250 1@0.464 3@0.714", "nil 1 2 3 2 1 3 "},
      {"sel = {true, true, false} stop = {}", "2@0.250 1@0.464", "nil 1 2 3 2 1 "},
      // A stop asked at a hit ends the walk after that cell; the sorted walk ends there too.
      {"sel = {true, true, true} stop = {false, true}", "2@0.250", "nil 1 2 2 "},
      // A stop that only the sorted walk sees drops the later hits.
      {"sel = {true, true, true} stop = {2, 5, 5}", "2@0.250 1@0.464", "nil 1 2 3 2 1 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trace(std::string("asked = nil terrain = false ") + c.answers + " " + kPredicate, CVector(4, 4, 4),
                    CVector(60, 4, 4)),
              c.hits)
        << c.answers;
    EXPECT_EQ(Eval("return calls"), c.calls) << c.answers;
  }
}

TEST_F(TraceSegmentTest, PredicateResultsCountAsTrueByTheirValue) {
  Add(1, CVector(18, 4, 4), CVector(19, 4, 4));
  tln_test::ExpectEach(
      {
          tln_test::CodeCase{"true", "1@0.250"},
          tln_test::CodeCase{"1", "1@0.250"},
          tln_test::CodeCase{"-0.5", "1@0.250"},
          tln_test::CodeCase{"1e-8", ""},
          tln_test::CodeCase{"0", ""},
          tln_test::CodeCase{"'yes'", ""},
          tln_test::CodeCase{"{}", ""},
          tln_test::CodeCase{"nil", ""},
          tln_test::CodeCase{"false", ""},
      },
      [&](const std::string& value) {
        return Trace("function pred(id) if id then return " + value + " end end", CVector(4, 4, 4),
                     CVector(60, 4, 4));
      });
}

TEST_F(TraceSegmentTest, TheWalkGoesOnPastTheEndCellUntilItLeavesTheGrid) {
  Add(3, CVector(44, 4, 4), CVector(45, 4, 4));
  EXPECT_EQ(Trace("function pred(id) return id ~= nil end", CVector(4, 4, 4), CVector(12, 4, 4)), "3@5.000");
  // From and to in one cell: the walk runs along +x.
  EXPECT_EQ(Trace("function pred(id) return id ~= nil end", CVector(1, 4, 4), CVector(2, 4, 4)), "3@43.000");
  // Cells behind the start are not walked.
  EXPECT_EQ(Trace("function pred(id) return id ~= nil end", CVector(50, 4, 4), CVector(58, 4, 4)), "");
}

TEST_F(TraceSegmentTest, WhenTwoAxesLagAlikeXStepsBeforeZAndZBeforeY) {
  // One thing beside the start cell on each axis; a diagonal walk meets only the one of the
  // axis that steps first.
  Add(1, CVector(12, 4, 4), CVector(60, 60, 60));  // cell (1, 0, 0)
  Add(2, CVector(4, 12, 4), CVector(60, 60, 60));  // cell (0, 1, 0)
  Add(3, CVector(4, 4, 12), CVector(60, 60, 60));  // cell (0, 0, 1)
  const struct Case {
    const char* name;
    CVector to;
    const char* calls;
  } cases[] = {
      {"x and z", CVector(12, 4, 12), "nil 1 "},
      {"z and y", CVector(4, 12, 12), "nil 3 "},
      {"x and y", CVector(12, 12, 4), "nil 1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trace("function pred(id) calls = calls .. tostring(id) .. ' ' end", CVector(4, 4, 4), c.to), "");
    EXPECT_EQ(Eval("return calls"), c.calls);
  }
}

TEST_F(TraceSegmentTest, TerrainIsHitWhereTheSegmentCrossesItAndCanStopTheWalk) {
  Add(3, CVector(52, 4, 4), CVector(53, 4, 4));
  const std::string objects =
      "function pred(id) calls = calls .. tostring(id) .. ' ' if id == nil then return true, stopTerrain end "
      "return true end ";
  EXPECT_EQ(Trace("stopTerrain = false " + objects, CVector(4, 10, 4), CVector(68, -10, 4)), "T@0.500");
  EXPECT_EQ(Eval("local h = hits[1] return string.format('%g %g %g / %g %g %g', h.Point.x, h.Point.y, h.Point.z, "
                 "h.Normal.x + 0, h.Normal.y + 0, h.Normal.z + 0)"),
            "36 0 4 / 0 1 0");
  // Along y = 4 the segment stays above the ground and meets the object.
  EXPECT_EQ(Trace("stopTerrain = true " + objects, CVector(4, 4, 4), CVector(60, 4, 4)), "3@0.857");
  EXPECT_EQ(Trace("stopTerrain = true " + objects, CVector(4, 10, 4), CVector(68, -10, 4)), "T@0.500");
  EXPECT_EQ(Eval("return calls"), "nil nil ") << "the walk stopped before the object's cell";
}

TEST_F(TraceSegmentTest, TerrainCellsSplitAlongTheirFlatterDiagonal) {
  // Cell (0, 0): corners 0 but (8, 8) at 8. With the centre at 0 the diagonal (8, 0)-(0, 8)
  // splits it: at (6, 6) the ground is 4. With the centre at 4 the diagonal (0, 0)-(8, 8)
  // does: 6.
  for (const auto& [centre, hits] : {std::pair{0.0f, "T@0.175"}, std::pair{4.0f, "T@0.075"}}) {
    const float hc = centre;
    const auto heights = [hc](float x, float z) {
      if (x == 8.0f && z == 8.0f) return 8.0f;
      if (x == 4.0f && z == 4.0f) return hc;
      return 0.0f;
    };
    EXPECT_EQ(Trace("function pred() return true end", CVector(6, 7.5f, 6), CVector(6, -12.5f, 6), heights), hits)
        << centre;
  }
}

TEST_F(TraceSegmentTest, EntriesHoldTheirFieldsAndBadPointsGiveAnEmptyTable) {
  Add(1, CVector(21, 4, 4), CVector(21, 5, 4));
  const char* keys =
      "local s = {} for i, h in ipairs(hits) do local k = {} for name in pairs(h) do table.insert(k, name) end "
      "table.sort(k) s[i] = table.concat(k, ',') end return table.concat(s, ' / ')";
  EXPECT_EQ(Trace("function pred() return true end", CVector(4, 10, 4), CVector(68, -10, 4)), "1@0.250 T@0.500");
  EXPECT_EQ(Eval(keys), "Normal,ObjId,Point,Time / Normal,Point,Time");
  EXPECT_EQ(Eval("return hits[1].Time == hits[1].Time and type(hits[1].ObjId)"), "number");
  for (const CVector& bad : {CVector(std::nanf(""), 4, 4), CVector(4, 1.0f / 0.0f, 4)}) {
    EXPECT_EQ(Trace("function pred() return true end", bad, CVector(60, 4, 4)), "");
    EXPECT_EQ(Eval("return type(hits) .. table.getn(hits)"), "table0");
  }
}

}  // namespace
