// The level's object face: its class record, Clone, and the script class "Level".
#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/world/World.h"
#include "tests/support/file_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using tln_test::EvalOn;

// Checks the level as scripts and the object system see it. The fixture writes a small level file,
// loads it, and puts the level in the script global "lvl"; EvalOn then runs a piece of script and
// hands back its result or error as text to compare. Levels are locals of the test bodies and the
// engine configuration is shared through the kernel, so TearDown clears the global and puts the
// view distance back. The last two tests need no script state: they check Clone and how a world
// registers its level.
class LevelScript : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ASSERT_TRUE(m_dir.made());
    tln::EngineConfig& c = g_Kernel->GetEngineCfg();
    // Kept as a string copy because the tests below overwrite this shared variable.
    m_view = c.worldViewDistance.GetText().c_str();
  }
  void TearDown() override {
    g_Kernel->GetEngineCfg().worldViewDistance.SetFromText(m_view.c_str(), true);
    // The test's level is already destroyed here, so the global must not go on naming it.
    lua_pushnil(State());
    lua_setglobal(State(), "lvl");
    ScriptServerTest::TearDown();
  }
  // Loads a level file whose inner element carries attrs.
  void Load(tln::Level& level, const std::string& attrs, const std::string& extra = "") {
    const std::string path = m_dir.path() + "/l.ssl";
    tln_test::WriteFile(path, "<Level><Level " + attrs + "/>" + extra + "</Level>");
    tln::LevelCamera camera;
    // A failed ASSERT leaves this helper alone; the calling test body still runs on.
    ASSERT_EQ(level.Load(CStr(path.c_str()), &camera), 1);
  }
  void Expose(tln::Level* level) { tln_test::SetGlobalObject(State(), "lvl", level); }
  static float Tile() { return 16.0f * tln::Landscape::CellSize(); }

  tln_test::WorkFolder m_dir{"level_script_test_" + tln_test::CaseName()};
  std::string m_view;
};

TEST_F(LevelScript, FunctionsAnswerFromTheLevel) {
  tln::Level level;
  Load(level,
       "LevelSize='64' LevelName='island' Path='maps/island' levelTitle='T' levelTitleWide='W' levelBriefing='B' "
       "levelSplashTexName='splash.dds' levelBriefingPos='3' isMultiplayer='yes' WeatherTypes='rain fog'");
  Expose(&level);
  const float t = Tile();
  char bounds[160];
  // The safe area stops five tiles short of the edges. LevelSize 64 gives 64 * 16 = 1024 tiles a
  // side, so it runs from tile 5 to tile 1019. The script formats its numbers with the same %.14g,
  // as the two are compared as text.
  std::snprintf(bounds, sizeof bounds, "%.14g %.14g %.14g %.14g", double(5 * t), double(5 * t), double(1024 * t - 5 * t),
                double(1024 * t - 5 * t));
  const struct {
    const char* code;
    std::string result;
  } cases[] = {
      {"return lvl:GetLandSize()", "64"},
      {"return lvl:GetFullPathName('quests.xml')", "maps/island/quests.xml"},
      {"return lvl:GetLevelName()", "island"},
      {"return lvl:GetWeatherName()", "none"},
      {"lvl:SetWeatherName('storm') return lvl:GetWeatherName()", "storm"},
      {"lvl:SetLevelWeathers('clear') return 1", "1"},
      {"return lvl:GetLevelTitle()", "T"},
      {"return lvl:GetLevelTitleWide()", "W"},
      {"return lvl:GetLevelBriefing()", "B"},
      {"return lvl:GetLevelSplashTexName()", "splash.dds"},
      {"return lvl:GetLevelBriefingPos()", "3"},
      {"return lvl:IsMultiplayer()", "true"},
      {"local b = lvl:GetLevelSafeBounds() return string.format('%.14g %.14g %.14g %.14g', b.minX, b.minZ, b.maxX, b.maxZ)",
       bounds},
  };
  // The cases share one level and run in order: the weather must be asked for while it is still
  // "none", before 'storm' is set.
  for (const auto& c : cases) EXPECT_EQ(EvalOn(State(), c.code), c.result) << c.code;
  EXPECT_STREQ(level.GetWeatherTypes().c_str(), "clear");
}

// The divider lives in the worldViewDistance variable and is held to 0..2000, so 2500 reads back
// as 2000.00. 0/0 is not a number in script and gives 0.
TEST_F(LevelScript, DistanceDividerIsLimitedAndKeepsAReadOnlyValue) {
  tln::Level level;
  Expose(&level);
  tln::CVar& view = g_Kernel->GetEngineCfg().worldViewDistance;
  const struct {
    const char* value;
    const char* text;
  } cases[] = {{"2500", "2000.00"}, {"-3", "0.00"}, {"123.456", "123.46"}, {"0/0", "0.00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EvalOn(State(), std::string("lvl:SetDistanceDivider(") + c.value +
                                  ") return string.format('%.2f', lvl:GetDistanceDivider())"),
              c.text);
    EXPECT_STREQ(view.GetText().c_str(), c.text) << c.value;
  }
  const int flags = view.GetFlags();
  // The flag is added to those already set. The last case above left 0.00, so a refused 55 shows
  // as 0.00.
  view.SetFlags(flags | tln::CVar::kFlagReadOnly);
  EvalOn(State(), "lvl:SetDistanceDivider(55)");
  EXPECT_STREQ(view.GetText().c_str(), "0.00");
  view.SetFlags(flags);
}

TEST_F(LevelScript, AReceiverThatIsNoLevelIsAScriptError) {
  tln::Level level;
  Expose(&level);
  for (const char* fn : {"GetLandSize", "GetLevelName", "GetLevelSafeBounds", "SetDistanceDivider", "Remove"}) {
    for (const char* receiver : {"5", "nil", "{}"}) {
      // The dot call passes the receiver by hand in place of lvl. SetDistanceDivider gets no
      // number here, so its error must name the receiver and not the absent argument.
      const std::string code = std::string("return lvl.") + fn + "(" + receiver + ")";
      const std::string result = EvalOn(State(), code);
      EXPECT_NE(result.find("error: "), std::string::npos) << code << " -> " << result;
      EXPECT_NE(result.find("Level expected"), std::string::npos) << code << " -> " << result;
    }
  }
}

TEST_F(LevelScript, RemoveRefusesTheWorldsLevelAndDeletesAnother) {
  tln::World world;
  tln::Level* own = world.GetCurrentLevel();
  ASSERT_NE(own, nullptr);
  Expose(own);
  const std::string refused = EvalOn(State(), "lvl:Remove() return 1");
  EXPECT_NE(refused.find("cannot be removed"), std::string::npos) << refused;
  EXPECT_EQ(EvalOn(State(), "return lvl:GetLandSize()"), "64");
  EXPECT_EQ(world.GetCurrentLevel(), own);

  // Belongs to no world, so Remove may delete it; the test must not delete it again.
  auto* loose = new tln::Level();
  Expose(loose);
  EXPECT_EQ(EvalOn(State(), "lvl:Remove() return 1"), "1");
  // The userdata outlives the object and reads as no level.
  const std::string after = EvalOn(State(), "return lvl:GetLandSize()");
  EXPECT_NE(after.find("error: "), std::string::npos) << after;
}

TEST(LevelObject, CloneIsAnEmptyLevelOfTheClass) {
  tln::Level level;
  level.SetPath(CStr("maps/x"));
  level.SetWeatherName(CStr("rain"));
  level.SetSkyFace(tln::Level::kSkyXPos, CStr("sky.dds"));
  level.SetTracks(tln::Level::kAmbient, {CStr("a.ogg"), CStr("b.ogg")});
  tln::Object* clone = level.Clone();
  ASSERT_NE(clone, nullptr);
  ASSERT_TRUE(clone->IsKindOf(&tln::Level::StaticClass()));
  auto* copy = static_cast<tln::Level*>(clone);
  EXPECT_STREQ(copy->GetClassName(), "Level");
  // FlareFolder is in the list because a new level has a default there, which the clone must not
  // carry.
  for (const char* key : {"Path", "FlareFolder", "ServerGlobProp", "ServerDyn", "VisibilityObjects", "ENV_SKY_X_POS"})
    EXPECT_STREQ(copy->GetText(key).c_str(), "") << key;
  EXPECT_STREQ(copy->GetWeatherName().c_str(), "");
  for (int k = 0; k < tln::Level::kMusicKinds; ++k) EXPECT_TRUE(copy->GetTracks(k).empty()) << k;
  // The original is left as it was.
  EXPECT_STREQ(level.GetText("FlareFolder").c_str(), "data/textures/fx/");
  EXPECT_EQ(level.GetTracks(tln::Level::kAmbient).size(), 2u);
  delete clone;
}

TEST(LevelObject, TheWorldMakesItsLevelByClassNameAndRegistersIt) {
  {
    tln::World world;
    tln::Level* level = world.GetCurrentLevel();
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(g_Kernel->FindObject("CurrentLevel"), level);
    // An object made by class name belongs to the caller, hence the delete below.
    tln::IScriptable* made = g_Kernel->New("Level");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(&tln::Level::StaticClass()));
    delete made;
    // A second world's level takes the name; the first one's going leaves it.
    {
      tln::World second;
      EXPECT_EQ(g_Kernel->FindObject("CurrentLevel"), second.GetCurrentLevel());
    }
    // The name does not fall back to the first world's level, though that one still lives.
    EXPECT_EQ(g_Kernel->FindObject("CurrentLevel"), nullptr);
  }
  EXPECT_EQ(g_Kernel->FindObject("CurrentLevel"), nullptr);
}

}  // namespace
