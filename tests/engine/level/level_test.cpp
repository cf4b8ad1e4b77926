// The level description: reading a level file, its defaults and refusals, and writing it back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace {

using tln_test::ReadFile;
using tln_test::WriteFile;

// Checks how a level description is read from XML, what it falls back to, what it refuses, and how
// it is written back. Tests build files through Write in a folder of their own, then Load them
// into a level and a camera. Load and Save answer 1 or 0, and after a refused load GetLoadError
// holds the reason. Loading and saving also touch the shared engine configuration, so the tests
// that set its variables save the old text first and restore it at the end.
class LevelFile : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no case runs without its
  // folder.
  void SetUp() override { ASSERT_TRUE(m_dir.made()); }
  // Writes a level file whose inner element carries attrs and whose root also holds extra.
  std::string Write(const std::string& attrs, const std::string& extra = "", const char* name = "a.ssl") {
    // Calls that leave the name out overwrite the same a.ssl, so files that must exist side by
    // side need names of their own.
    const std::string path = m_dir.path() + "/" + name;
    WriteFile(path, "<Level><Level " + attrs + "/>" + extra + "</Level>");
    return path;
  }
  // A level file whose root holds no inner element.
  std::string WriteRootOnly() {
    const std::string path = m_dir.path() + "/root.ssl";
    WriteFile(path, "<Level/>");
    return path;
  }
  // Side of a tile in world units: 16 landscape cells. The safe bounds are counted in these.
  static float Tile() { return 16.0f * tln::Landscape::CellSize(); }
  // Relative: the file server writes below the working folder. One per case, as cases run side by side.
  tln_test::WorkFolder m_dir{"level_test_" + tln_test::CaseName()};
  tln::Level m_level;
  tln::LevelCamera m_camera;
};

TEST_F(LevelFile, AnEmptyInnerElementGivesTheDefaults) {
  ASSERT_EQ(m_level.Load(CStr(Write("").c_str()), &m_camera), 1);
  const struct {
    const char* key;
    const char* text;
  } texts[] = {{"CameraMap", "cameraMap.raw"},  {"StaticGeometry", "static_collisions.bin"},
               {"RoadMap", "roadMap.xml"},       {"RoadSet", "Roads.xml"},
               {"LightMap", "lightmap.raw"},     {"VisibilityObjects", "visObjects.bin"},
               {"WayPoints", "Ways.xml"},        {"BeachSets", "Beachsets.xml"},
               {"ShoreLine", "ShoreLine.xml"},   {"BlockMap", "blockmap.raw"},
               {"levelTitle", ""},               {"Path", ""},
               {"Servers", ""},                  {"ServerGlobProp", ""},
               {"ENV_SKY_Z_POS", ""},            {"FlareFolder", "data/textures/fx/"}};
  for (const auto& t : texts) EXPECT_STREQ(m_level.GetText(t.key).c_str(), t.text) << t.key;
  const float t = Tile();
  // The default LevelSize is 64, which makes 64 * 16 = 1024 tiles, so the upper safe bounds lie at
  // tile 1019 and the lower ones at tile 5.
  const struct {
    const char* key;
    float value;
  } numbers[] = {{"MaxHeight", 2500.0f},         {"MinSafeX", 5 * t},
                 {"MinSafeY", 5 * t},            {"MaxSafeX", 1024 * t - 5 * t},
                 {"MaxSafeY", 1024 * t - 5 * t}, {"SUN_AZIMUTH", 45.0f},
                 {"SUN_ASCENTION", 53.0f},       {"UNDERWATER_FOG_START", 0.0f},
                 {"UNDERWATER_FOG_END", 30.0f},  {"EFFECTS_BRIGHTNESS", 1.0f},
                 {"GRASS_BRIGHTNESS", 1.0f},     {"LS_CLOUDS_SPEED", 1.0f},
                 {"ENV_SKY_SCROLL_SPEED", 1.0f}, {"ENV_SKY_ROTATE_SPEED", 1.0f}};
  for (const auto& n : numbers) EXPECT_FLOAT_EQ(m_level.GetNumber(n.key), n.value) << n.key;
  EXPECT_STREQ(m_level.GetWeatherName().c_str(), "none");
}

TEST_F(LevelFile, NumbersAreReadInTheCLocaleAndNonNumbersAreZero) {
  // A rotate speed of 0 is taken as not given and becomes 1. Text that is no finite number gives 0
  // and not the 2500 default of MaxHeight. LevelSize 8 makes 8 * 16 = 128 tiles, so the safe area
  // ends at tile 123.
  const struct {
    const char* attrs;
    const char* key;
    float value;
  } cases[] = {
      {"ENV_SKY_ROTATE_SPEED=\"0\"", "ENV_SKY_ROTATE_SPEED", 1.0f},
      {"ENV_SKY_ROTATE_SPEED=\"2.5\"", "ENV_SKY_ROTATE_SPEED", 2.5f},
      {"MaxHeight=\"nan\"", "MaxHeight", 0.0f},
      {"MaxHeight=\"inf\"", "MaxHeight", 0.0f},
      {"MaxHeight=\"tall\"", "MaxHeight", 0.0f},
      {"MaxHeight=\"12.5\"", "MaxHeight", 12.5f},
      {"LevelSize=\"8\"", "MaxSafeX", 128 * Tile() - 5 * Tile()},
  };
  for (const auto& c : cases) {
    // A new level for each case, so that no value can be left over from the case before.
    tln::Level level;
    ASSERT_EQ(level.Load(CStr(Write(c.attrs).c_str()), &m_camera), 1) << c.attrs;
    EXPECT_FLOAT_EQ(level.GetNumber(c.key), c.value) << c.attrs;
  }
}

TEST_F(LevelFile, RefusedFilesLeaveTheLevelAsItWasAndSayWhy) {
  // The state that the refused loads below must leave alone: title "kept" and size 8. The refused
  // files with attributes carry the title "new", so a partial load would show.
  ASSERT_EQ(m_level.Load(CStr(Write("levelTitle=\"kept\" LevelSize=\"8\"").c_str()), &m_camera), 1);
  EXPECT_STREQ(m_level.GetLoadError().c_str(), "");
  const std::string missing = m_dir.path() + "/none.ssl";
  const std::string fifo = m_dir.path() + "/fifo.ssl";
  // Opening a pipe for reading waits until someone writes to it, so the loader has to refuse it by
  // its file type and not by trying to read it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string damaged = m_dir.path() + "/damaged.ssl";
  WriteFile(damaged, "<Level>\n  <Level levelTitle=\"new\"\n</Level>");
  // The files are written while this table is built, before the first load, hence the separate
  // names c1 to c8. In the Path cases a backslash separates folders as a slash does: maps\..\..\a
  // goes one down and two up, and so ends outside.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {Write("levelTitle=\"new\" LevelSize=\"65\"", "", "c1.ssl"), "has a LevelSize of \"65\"; it must be 1..64"},
      {Write("levelTitle=\"new\" LevelSize=\"0\"", "", "c2.ssl"), "has a LevelSize of \"0\"; it must be 1..64"},
      {Write("levelTitle=\"new\" LevelSize=\"x\"", "", "c3.ssl"), "has a LevelSize of \"x\"; it must be 1..64"},
      {missing, "not found"},
      {fifo, "is not a regular file"},
      {m_dir.path(), "is not a regular file"},
      {damaged, "is not valid XML: "},
      {WriteRootOnly(), "has no Level element inside its Level root"},
      {m_dir.path() + "/../x/a.ssl", "has a name that climbs out of its folder"},
      // A map folder outside the data folder would let the level's files be read from anywhere.
      {Write("levelTitle=\"new\" Path=\"../maps/a\"", "", "c4.ssl"), "has a Path outside the data folder: ../maps/a"},
      {Write("levelTitle=\"new\" Path=\"maps\\..\\..\\a\"", "", "c5.ssl"), "has a Path outside the data folder: maps\\..\\..\\a"},
      {Write("levelTitle=\"new\" Path=\"/etc\"", "", "c6.ssl"), "has a Path outside the data folder: /etc"},
      {Write("levelTitle=\"new\" Path=\"c:/maps\"", "", "c7.ssl"), "has a Path outside the data folder: c:/maps"},
      {Write("levelTitle=\"new\" Path=\":/tmp/maps\"", "", "c8.ssl"), "has a Path outside the data folder: :/tmp/maps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tln_test::LogTail log;
    EXPECT_EQ(m_level.Load(CStr(c.path.c_str()), &m_camera), 0);
    // rfind from position 0 matches at the very start or not at all, so this is a prefix test. The
    // parser's own words may follow the reason.
    EXPECT_EQ(std::string(m_level.GetLoadError().c_str()).rfind(c.reason, 0), 0u) << m_level.GetLoadError().c_str();
    EXPECT_STREQ(m_level.GetText("levelTitle").c_str(), "kept");
    EXPECT_FLOAT_EQ(m_level.GetNumber("LevelSize"), 8.0f);
  }
  // The parser's message comes with the place where it stopped.
  m_level.Load(CStr(damaged.c_str()), &m_camera);
  EXPECT_NE(std::string(m_level.GetLoadError().c_str()).find(" at line 3, column "), std::string::npos)
      << m_level.GetLoadError().c_str();
  tln_test::LogTail log;
  m_level.Load(CStr(missing.c_str()), &m_camera);
  EXPECT_TRUE(log.Has("Error: could't open " + missing + " file")) << log.Text();
  // Names that stay inside are taken, and a load that succeeds forgets the last reason.
  ASSERT_EQ(m_level.Load(CStr(Write("Path=\"data/maps/a..b/c\"").c_str()), &m_camera), 1);
  // In a..b the dots are part of a folder name and not a step up, so the path is accepted.
  EXPECT_STREQ(m_level.GetLoadError().c_str(), "");
  EXPECT_STREQ(m_level.GetText("Path").c_str(), "data/maps/a..b/c");
}

TEST_F(LevelFile, PushedVariablesKeepAReadOnlyValue) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  const std::string savedGrass = cfg.g_grassBrightness.GetText().c_str();
  const std::string savedEffects = cfg.g_effectsBrightness.GetText().c_str();
  const int flags = cfg.g_grassBrightness.GetFlags();
  // The value is set before the read-only flag goes on.
  cfg.g_grassBrightness.SetFromText("0.5", true);
  cfg.g_grassBrightness.SetFlags(flags | tln::CVar::kFlagReadOnly);
  // The file asks for 3 and 2. The locked grass brightness stays 0.5 while the effects brightness
  // follows to 2.00, and the load still counts as a success.
  EXPECT_EQ(m_level.Load(CStr(Write("GRASS_BRIGHTNESS=\"3\" EFFECTS_BRIGHTNESS=\"2\"").c_str()), &m_camera), 1);
  EXPECT_FLOAT_EQ(cfg.g_grassBrightness.GetFloat(), 0.5f);
  EXPECT_STREQ(cfg.g_effectsBrightness.GetText().c_str(), "2.00");
  // Flags first, so the old text goes back into a variable that is no longer read-only.
  cfg.g_grassBrightness.SetFlags(flags);
  cfg.g_grassBrightness.SetFromText(savedGrass.c_str(), true);
  cfg.g_effectsBrightness.SetFromText(savedEffects.c_str(), true);
}

// The clouds' angle and speed variables that are not finite numbers are saved as their
// defaults (0 and 1): the saved level, loaded again, pushes those.
TEST_F(LevelFile, CloudVariablesThatAreNotNumbersAreSavedAsTheirDefaults) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  const std::string savedAngle = cfg.lsCloudsAngle.GetText().c_str();
  const std::string savedSpeed = cfg.lsCloudsSpeed.GetText().c_str();
  // The first two cases are saved as 0 and 1. The last has finite values and shows that those pass
  // through the file unchanged: 30 comes back as 30.00.
  const struct Case {
    const char* angle;
    const char* speed;
    const char* loadedAngle;
    const char* loadedSpeed;
  } cases[] = {
      {"nan", "inf", "0.00", "1.00"},
      {"-inf", "nan", "0.00", "1.00"},
      {"30", "2", "30.00", "2.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    ASSERT_EQ(m_level.Load(CStr(Write("levelTitle=\"t\"").c_str()), &m_camera), 1);
    // Set after the load, because loading pushes the file's own cloud values into these variables
    // and would overwrite them. Save then takes them from here.
    cfg.lsCloudsAngle.SetFromText(c.angle, true);
    cfg.lsCloudsSpeed.SetFromText(c.speed, true);
    const std::string out = m_dir.path() + "/clouds.ssl";
    ASSERT_EQ(m_level.Save(CStr(out.c_str()), &m_camera), 1);
    tln::Level again;
    tln::LevelCamera camera;
    // This load pushes the saved values back into the configuration, where the checks below read
    // them.
    ASSERT_EQ(again.Load(CStr(out.c_str()), &camera), 1);
    EXPECT_STREQ(cfg.lsCloudsAngle.GetText().c_str(), c.loadedAngle);
    EXPECT_STREQ(cfg.lsCloudsSpeed.GetText().c_str(), c.loadedSpeed);
  }
  cfg.lsCloudsAngle.SetFromText(savedAngle.c_str(), true);
  cfg.lsCloudsSpeed.SetFromText(savedSpeed.c_str(), true);
}

TEST_F(LevelFile, SaveWritesTheAttributesInOrderAndLoadsBack) {
  const std::string music =
      "<Camera WorldOrigin=\"1 2 3\" Yaw=\"10\"/><Music><Ambient Track00=\"a\" Track01=\"b\" Track02=\"c\"/>"
      "<Weather Track00=\"w\"/></Music>";
  // SkyType decides whether the ENV_BDROP attributes are written: 0 writes them, 1 leaves them
  // out. A briefing position of 0 and an empty CinematicFile are left out too. A null column means
  // nothing to look for.
  const struct {
    const char* attrs;
    const char* present;
    const char* absent;
  } cases[] = {
      {"SkyType=\"0\" ENV_BDROP_X_POS=\"bx\" CinematicFile=\"c.xml\" levelBriefingPos=\"3\"", "ENV_BDROP_X_POS=\"bx\"",
       nullptr},
      {"SkyType=\"1\" ENV_BDROP_X_POS=\"bx\"", nullptr, "ENV_BDROP"},
      {"levelBriefingPos=\"0\"", nullptr, "levelBriefingPos"},
      {"CinematicFile=\"\"", nullptr, "CinematicFile"},
  };
  for (const auto& c : cases) {
    tln::Level level;
    ASSERT_EQ(level.Load(CStr(Write(c.attrs, music).c_str()), &m_camera), 1) << c.attrs;
    const std::string out = m_dir.path() + "/out.ssl";
    ASSERT_EQ(level.Save(CStr(out.c_str()), &m_camera), 1);
    const std::string text = ReadFile(out);
    if (c.present) {
      EXPECT_NE(text.find(c.present), std::string::npos) << text;
    }
    if (c.absent) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
    // A few attributes whose order is fixed.
    size_t at = 0;
    // The search goes on from the last match, so a key written too early is not found and fails
    // the test.
    for (const char* key : {"notWaitForAnyKey=", "levelTitle=", "Path=", "ShoreLine=", "LevelSize=", "drawLandscape=",
                            "worldViewDistance=", "MaxHeight=", "ServerDyn=", "BlockMap=", "PassMapCellSize=",
                            "FlareFolder=", "SkyType=", "ENV_SKY_Z_POS=", "ENV_SKY_X_NEG=", "ENV_SKY_SCALE_S=",
                            "SUN_AZIMUTH_SPEED=", "UNDERWATER_FOG_END=", "EFFECTS_BRIGHTNESS=", "LS_CLOUDS_SPEED=",
                            "WeatherTypes="}) {
      // The leading tab keeps a key such as Path= from matching the tail of a longer attribute
      // name.
      const size_t found = text.find(std::string("\t") + key, at);
      ASSERT_NE(found, std::string::npos) << key << "\n" << text;
      at = found;
    }
    tln::Level again;
    // A new camera, so the origin and yaw checked below must come from the saved file and not from
    // the first load.
    tln::LevelCamera camera;
    ASSERT_EQ(again.Load(CStr(out.c_str()), &camera), 1);
    ASSERT_EQ(again.GetTracks(tln::Level::kAmbient).size(), 3u);
    // The last track shows that the order survives as well as the count. No Combat element was
    // given, so that list comes back empty.
    EXPECT_STREQ(again.GetTracks(tln::Level::kAmbient)[2].c_str(), "c");
    EXPECT_EQ(again.GetTracks(tln::Level::kCombat).size(), 0u);
    EXPECT_EQ(again.GetTracks(tln::Level::kWeather).size(), 1u);
    EXPECT_FLOAT_EQ(camera.worldOrigin.y, 2.0f);
    EXPECT_FLOAT_EQ(camera.yaw, 10.0f);
  }
}

TEST_F(LevelFile, AFailedSaveKeepsTheOldFile) {
  ASSERT_EQ(m_level.Load(CStr(Write("levelTitle=\"t\"").c_str()), &m_camera), 1);
  const std::string out = m_dir.path() + "/kept.ssl";
  WriteFile(out, "old");
  // The temporary file cannot be made where a folder of its name stands.
  std::filesystem::create_directory(out + ".tmp");
  tln_test::LogTail log;
  EXPECT_EQ(m_level.Save(CStr(out.c_str()), &m_camera), 0);
  // Save writes to the temporary name first, so a failure there has not yet touched the file that
  // is being replaced.
  EXPECT_EQ(ReadFile(out), "old");
  EXPECT_TRUE(log.Has("Error: could't open")) << log.Text();
}

}  // namespace
