// The script class "Landscape" as Lua sees it: on a flat terrain of level size 16 (four blocks),
// the node set as the global "ls".
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "tests/engine/landscape/paint_fixture.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using tln::Landscape;

// Exposes the fixture's terrain to the script server's Lua state for the length of one test. SetUp
// and TearDown bracket each test with a stack height check, so a binding or helper that leaves a
// value behind fails the test that did it.
class LandscapeScriptTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    ASSERT_NE(L, nullptr);
    // Taken before anything is pushed, so the check in TearDown also covers the setting and
    // clearing of the global.
    m_top = lua_gettop(L);
    // Flat replaces the node with a new one, so it has to run before the global takes land.get().
    // The height 2 is what the queries below read back.
    Flat(16, 2.0f);
    SetGlobalObject(L, "ls", land.get());
  }
  void TearDown() override {
    // Cleared while the base fixture is still up, so later scripts cannot reach this test's node
    // through the global.
    SetGlobalObject(L, "ls", nullptr);
    EXPECT_EQ(lua_gettop(L), m_top);
    PaintTest::TearDown();
  }
  std::string Eval(const std::string& code) { return EvalAllOn(L, code); }
  // The handle a TexHandle global holds, or -2 when it is none.
  int GlobalTexture(const char* name) {
    lua_pushstring(L, name);
    // The raw read takes the name off the stack and leaves the value, without running metamethods
    // of the globals table.
    lua_rawget(L, LUA_GLOBALSINDEX);
    const int* block = tln::ToTexHandle(L, -1);
    // Copied out before the pop, because the block belongs to a Lua value that may be collected
    // once it is off the stack. -2 stays distinct from -1, which a TexHandle without a texture
    // holds.
    const int handle = block ? *block : -2;
    lua_pop(L, 1);
    return handle;
  }

  // Initialised when the fixture is constructed, before SetUp runs, so the script server must
  // already have its state by then.
  lua_State* L = tln::ScriptServer::GetState();
  int m_top = 0;
};

TEST_F(LandscapeScriptTest, QueriesAnswerWithTheTerrainsValues) {
  // The rows run in order on one terrain, so a setter's effect stays for the rows after it. With
  // 257 points a side and four blocks, a block spans 128 cells: cell (200, 10) falls in the second
  // block along x, index 1. A point off the grid, a negative water height and a number in place of
  // a vector each give 0.
  const struct {
    const char* code;
    std::string expected;
  } cases[] = {
      {"return ls:GetTileSize()", "64"},
      {"return ls:GetWaterSide()", "64"},
      {"return ls:GetLsSize()", "257"},
      {"return ls:getHgtAtHfPoint(3, 4)", "2"},
      {"ls:setHgtAtHfPoint(3, 4, 7.5) return ls:getHgtAtHfPoint(3, 4)", "7.5"},
      {"return ls:getHgtAtHfPoint(-1, 4)", "0"},
      {"return ls:GetLsHeight(100, 100)", "2"},
      {"return ls:RecalcNormalMap(0, 0, 4, 4)", "1"},
      {"return ls:GetColorMapIndex(CVector(200 * 0.64, 0, 10 * 0.64))", "1"},
      {"return ls:GetColorMapIndex(5)", "0"},
      {"return ls:GetLandscapeColor(CVector(1, 0, 1))", std::to_string(0x007F7F7Fu)},
      {"return ls:GetMaxDetail(CVector(1, 0, 1))", "0,255"},
      {"ls:setWaterHeight(2, 3, 9.6) return ls:getWaterHeight(2, 3) > 9.59", "true"},
      {"ls:setWaterHeight(2, 3, -1) return ls:getWaterHeight(2, 3)", "0"},
      {"return ls:AddGrassModel('bush', CVector(1, 2, 3))", "false"},
      {"return ls:GetNumGrassModels()", "0"},
      {"return ls:getGrassModelIdByName('bush')", "-1"},
      {"ls:RecalculateLighting() ls:CalculateTangentW() ls:RefreshColorMapsVertexBuffers(CVector(1, 0, 1), 2) return 1",
       "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LandscapeScriptTest, DetailSlotsAndTexturesGoThroughTexHandles) {
  tln::ColorMapBlock& block = land->GetBlock(2);
  const int rock = LoadSolid("data/rock.tga", 0xFF808080u);
  ASSERT_GE(rock, 0);
  // lua_rawset wants the key below the value, so the name goes first; it then pops both and the
  // stack is level again.
  lua_pushstring(L, "rock");
  *tln::PushNewTexHandle(L) = rock;
  lua_rawset(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(Eval("ls:ChangeDetailInColorMap(2, 3, rock) d = ls:GetDetailMap(2, 3) e = ls:GetDetailMap(2, 6)"), "");
  EXPECT_EQ(GlobalTexture("d"), rock);
  // Slot 6 was not filled, yet the script still gets a TexHandle, one holding -1.
  EXPECT_EQ(GlobalTexture("e"), -1);
  // The slot keeps an index into the terrain's detail list, not the texture handle; the texture
  // just added is the last entry.
  EXPECT_EQ(block.detailSlots[3], int(land->GetDetails().size()) - 1);
  // A number where the texture belongs clears the slot.
  EXPECT_EQ(Eval("ls:ChangeDetailInColorMap(2, 3, 17)"), "");
  EXPECT_EQ(block.detailSlots[3], -1);
  // A colour above the int range reaches the brush whole (type 2 tints with it as given).
  EXPECT_EQ(Eval("ls:DrawTerrRadius(2, CVector(10, 0, 10), 3, 0, nil, 4294901760, 1)"), "");
  // 4294901760 is 0xFFFF0000, above the int maximum of 2147483647; a clamp or a signed conversion
  // on the way would change the colour read here.
  EXPECT_EQ(Eval("return ls:GetLandscapeColor(CVector(10, 0, 10))"), std::to_string(0xFFFF0000u));
  // TearDown clears only "ls", so the globals this test made are dropped here.
  Eval("rock = nil d = nil e = nil");
}

// Every row of the class is a function the terrain object answers; the texts stay as
// registered, the grass texts in each other's places among them.
TEST_F(LandscapeScriptTest, EveryRowIsReachableWithItsRegisteredTexts) {
  int rows = 0;
  std::map<std::string, std::pair<std::string, std::string>> texts;
  // The table ends at the entry with a null name.
  for (const tln::ScriptEntry* e = Landscape::StaticClass().m_entries; e->name; ++e, ++rows) {
    // Looked up through the object rather than in the table, so this also proves that the method
    // lookup finds the row.
    EXPECT_EQ(Eval(std::string("return type(ls.") + e->name + ")"), "function") << e->name;
    EXPECT_STREQ(e->helpText, "") << e->name;
    texts[e->name] = {e->returnText, e->argumentText};
  }
  EXPECT_EQ(rows, 27);
  const std::map<std::string, std::pair<std::string, std::string>> odd = {
      {"RemoveGrassModel", {"string", "void"}},
      {"GetGrassModelName", {"int", "string"}},
      {"getGrassModelIdByName", {"string", "numModel"}},
      {"RemoveGrassRectangle", {"void", " Min Max "}},
      {"RecalculateLighting", {"", ""}},
      {"GetMaxDetail", {"int DetailIndex, int Intesivity", "Vector pos"}},
  };
  for (const auto& [name, pair] : odd) EXPECT_EQ(texts[name], pair) << name;
}

TEST_F(LandscapeScriptTest, AWrongReceiverDoesNothing) {
  // Called with a dot, so the first argument stands where the object belongs: a table, numbers, a
  // string, nil, a vector and a boolean.
  const char* calls[] = {"setHgtAtHfPoint({}, 3, 4, 9)", "setWaterHeight(5, 1, 1, 9)", "GetTileSize('x')",
                         "GetMaxDetail(nil, CVector(1, 0, 1))", "GetDetailMap(CVector(), 0, 0)",
                         "ChangeDetailInColorMap(1, 0, 1, 5)", "DrawTerrRadius(true, 0, CVector(10, 0, 10), 3, 0, nil, 255, 1)"};
  for (const char* call : calls)
    EXPECT_EQ(Eval(std::string("return ls.") + call), "") << call;
  // The setters above would have left 9 here and in the water; the values are still those of the
  // fresh terrain.
  EXPECT_EQ(land->GetGridHeight(3, 4), 2.0f);
  EXPECT_EQ(land->GetWaterHeight(1, 1), 0.0f);
  EXPECT_EQ(land->GetBlock(0).detailSlots[0], 0);
  EXPECT_EQ(Eval("return ls:GetLandscapeColor(CVector(10, 0, 10))"), std::to_string(0x007F7F7Fu));
}

}  // namespace
}  // namespace tln_test
