// The world's construction (renderer resources, console variables) over the renderer plug-in,
// and its level loading with the timing lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/ConsoleImp.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/script/Profiler.h"
#include "engine/world/World.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/temp_folder.h"

namespace {

// Puts the named configuration variables back after the case.
class SavedVars {
 public:
  // Copies each variable's text now, so an instance must be made before the test's first
  // SetFromText; otherwise the changed text would be what comes back. The pointers are not owned
  // and must stay valid until the destructor has run.
  explicit SavedVars(std::vector<tln::CVar*> vars) : m_vars(std::move(vars)) {
    for (tln::CVar* v : m_vars) m_texts.emplace_back(v->GetText().c_str());
  }
  // Runs on every way out of the test, including the early return of a failed ASSERT, so changed
  // settings do not reach the next test.
  ~SavedVars() {
    for (size_t i = 0; i < m_vars.size(); ++i) m_vars[i]->SetFromText(m_texts[i].c_str(), true);
  }

 private:
  std::vector<tln::CVar*> m_vars;
  // Parallel to m_vars: m_texts[i] is the text that m_vars[i] had at construction.
  std::vector<std::string> m_texts;
};

// Keeps the calls that begin with the prefix, in their order and with repeats, so comparing the
// result with a list checks the number and order of calls as well as their arguments. rfind with
// position 0 matches only at the start of the text.
std::vector<std::string> WithPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

TEST(WorldResources, TargetsFollowTheSwitchesAndAllGoWithTheWorld) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  // Declared before the renderer objects, so it is destroyed after them and the variables change
  // back last.
  SavedVars saved({&cfg.dsShadows, &cfg.r_enableFFP, &cfg.lsDrawFeature, &cfg.lgtShadowTexSz});
  tln_test::PluginRenderer plugin;
  ASSERT_NE(plugin.control, nullptr);
  tln_test::RendererScope scope(plugin.renderer);
  ASSERT_TRUE(plugin.renderer->CreateDevice());
  // Both sides are odd, so the half-size textures show the rounding: 1023 / 2 gives 511 and 767 /
  // 2 gives 383.
  ASSERT_TRUE(plugin.renderer->ResetDevice(nullptr, 1023, 767, false));

  const std::vector<std::string> features = {
      "CreateRenderTexture(511, 383, 0, 0)", "CreateRenderTexture(511, 383, 18, 0)", "CreateRenderTexture(511, 383, 18, 0)",
      "CreateRenderTexture(511, 383, 0, 0)", "CreateRenderTexture(511, 383, 0, 0)"};
  std::vector<std::string> squares;
  // Two textures for each side of 32, 64, 128, 256 and 512: ten in all.
  for (int side = 32; side <= 512; side *= 2)
    for (int k = 0; k < 2; ++k) squares.push_back("CreateRenderTexture(" + std::to_string(side) + ", " + std::to_string(side) + ", 0, 0)");
  // The width is four times the lgtShadowTexSz of 256 that each case sets: 4 * 256 = 1024.
  const std::string shadow = "CreateRenderTexture(1024, 256, 9, 0)";
  const std::string scene = "CreateRenderTexture(1023, 767, 8, 0)";
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // In these cases a nonzero dsShadows brings the shadow texture, r_enableFFP 0 brings the
  // full-size scene target and the squares, and lsDrawFeature 1 brings the five feature textures.
  // The first case therefore expects 1 + 1 + 5 + 10 = 17 creations, in exactly the order joined
  // here.
  const struct {
    const char* shadows;
    const char* ffp;
    const char* feature;
    std::vector<std::string> textures;
    bool shadowTexture;
    bool sceneTarget;
  } cases[] = {
      {"2", "0", "1", join({{shadow, scene}, features, squares}), true, true},
      {"0", "0", "1", join({{scene}, features, squares}), false, true},
      {"1", "1", "1", join({{shadow}, features}), true, false},
      {"0", "1", "0", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("dsShadows ") + c.shadows + " r_enableFFP " + c.ffp + " lsDrawFeature " + c.feature);
    cfg.dsShadows.SetFromText(c.shadows, true);
    cfg.r_enableFFP.SetFromText(c.ffp, true);
    cfg.lsDrawFeature.SetFromText(c.feature, true);
    cfg.lgtShadowTexSz.SetFromText("256", true);
    // Counts from before the world serve as the baseline, so whatever the device itself holds does
    // not matter; the same counts must return once the world is gone.
    const int textures = plugin.control->LiveTextures();
    const int vertexBuffers = plugin.control->LiveVertexBuffers();
    const int indexBuffers = plugin.control->LiveIndexBuffers();
    // Empties the list, so calls made for the device or by the previous case are not taken for
    // this world's.
    plugin.control->ClearCalls();
    plugin.control->EnableCallLog(true);
    {
      tln::World world;
      // Stops the log right after the constructor, so only creations made by the constructor are
      // compared.
      plugin.control->EnableCallLog(false);
      const std::vector<std::string> calls = plugin.Calls();
      EXPECT_EQ(WithPrefix(calls, "CreateRenderTexture("), c.textures);
      // The same single vertex buffer is expected in every case, whatever the switches say.
      EXPECT_EQ(WithPrefix(calls, "CreateVertexBuffer("), std::vector<std::string>{"CreateVertexBuffer(1, 4, 0x00000000)"});
      // Starts at a value that is not negative, so a getter that wrote nothing would fail in the
      // cases that expect no texture.
      int handle = 7;
      world.GetRenderHandle16(&handle);
      EXPECT_EQ(handle >= 0, c.shadowTexture);
      world.GetSceneTargetTexture(&handle);
      EXPECT_EQ(handle >= 0, c.sceneTarget);
      // While the world lives, the kernel finds its current level under this name; after the inner
      // block the lookup must give null.
      EXPECT_EQ(g_Kernel->FindObject("CurrentLevel"), world.GetCurrentLevel());
      auto* console = dynamic_cast<tln::ConsoleImp*>(cfg.GetConsole());
      ASSERT_NE(console, nullptr);
      // These console variables come with the world: they are found with these texts while it
      // lives, and skyIC is looked up again after the block to see that it has gone.
      const struct {
        const char* name;
        const char* text;
      } vars[] = {{"skyIC", "50"}, {"skyOC", "50"}, {"sunColorR", "100"}, {"sunColorG", "40"}, {"sunColorB", "10"}};
      for (const auto& v : vars) {
        tln::CVar* var = console->FindVariable(v.name);
        ASSERT_NE(var, nullptr) << v.name;
        EXPECT_STREQ(var->GetText().c_str(), v.text) << v.name;
      }
    }
    // The inner block has ended, so the world's destructor has run and must have released what the
    // constructor made.
    EXPECT_EQ(plugin.control->LiveTextures(), textures);
    EXPECT_EQ(plugin.control->LiveVertexBuffers(), vertexBuffers);
    EXPECT_EQ(plugin.control->LiveIndexBuffers(), indexBuffers);
    EXPECT_EQ(dynamic_cast<tln::ConsoleImp*>(cfg.GetConsole())->FindVariable("skyIC"), nullptr);
    EXPECT_EQ(g_Kernel->FindObject("CurrentLevel"), nullptr);
  }
}

// A split side outside 64 .. 4096 is clamped, with a line; the texture holds four splits side by side.
TEST(WorldResources, TheShadowTextureSideIsClamped) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  SavedVars saved({&cfg.dsShadows, &cfg.lgtShadowTexSz});
  tln_test::PluginRenderer plugin;
  ASSERT_NE(plugin.control, nullptr);
  tln_test::RendererScope scope(plugin.renderer);
  ASSERT_TRUE(plugin.renderer->CreateDevice());
  ASSERT_TRUE(plugin.renderer->ResetDevice(nullptr, 640, 480, false));
  cfg.dsShadows.SetFromText("2", true);
  // The limits 64 and 4096 are themselves accepted without a line. A side of 0 becomes 64, giving
  // a texture 4 * 64 = 256 wide, and 100000 becomes 4096, giving one 16384 wide.
  const struct {
    const char* side;
    const char* texture;
    const char* line;  // null: none
  } cases[] = {
      {"64", "CreateRenderTexture(256, 64, 9, 0)", nullptr},
      {"4096", "CreateRenderTexture(16384, 4096, 9, 0)", nullptr},
      {"0", "CreateRenderTexture(256, 64, 9, 0)", "lgtShadowTexSz 0 lies outside 64..4096; 64 is used"},
      {"100000", "CreateRenderTexture(16384, 4096, 9, 0)", "lgtShadowTexSz 100000 lies outside 64..4096; 4096 is used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    cfg.lgtShadowTexSz.SetFromText(c.side, true);
    plugin.control->ClearCalls();
    plugin.control->EnableCallLog(true);
    // Made before the world, because the clamping line is written during construction.
    tln_test::LogTail log;
    {
      tln::World world;
      plugin.control->EnableCallLog(false);
      const std::vector<std::string> textures = WithPrefix(plugin.Calls(), "CreateRenderTexture(");
      ASSERT_FALSE(textures.empty());
      // The shadow texture is the first one made. The textures after it depend on switches this
      // test does not set, so they are not compared.
      EXPECT_EQ(textures[0], c.texture);
    }
    // Looks for the part common to both messages, so an accepted side fails on a clamping line
    // with any number in it.
    EXPECT_EQ(log.Has("lies outside 64..4096"), c.line != nullptr) << log.Text();
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
  }
}

TEST(WorldResources, ThreeProfilersJoinTheApplicationsStack) {
  // Static, so the lambda below can name it without a capture and it outlives the world and the
  // host.
  static tln::ProfilerStack stack;
  tln::SceneHost host;
  host.profilers = []() -> tln::ProfilerStack* { return &stack; };
  tln::SetSceneHost(&host);
  const unsigned before = stack.GetCount();
  {
    tln::World world;
    // The terrain's and the scene graph's own come first: they are made before.
    std::vector<std::string> names;
    // Starts at the earlier count, so only profilers added during the world's construction are
    // listed.
    for (unsigned i = before; i < stack.GetCount(); ++i) names.emplace_back(stack.GetProfiler(i)->GetName());
    // Must stop the test on a shorter list, because names.end() - 3 below would otherwise point
    // before its beginning.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"SceneGraph Update", "Scene Visibility", "Scene render"}));
    world.Update();
  }
  // The host is a local object, so the global pointer to it is cleared before it goes out of
  // scope.
  tln::SetSceneHost(nullptr);
}

class WorldLoad : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running without its folder.
  void SetUp() override { ASSERT_TRUE(m_dir.made()); }
  std::string Path(const char* name) const { return m_dir.path() + "/" + name; }
  tln_test::WorkFolder m_dir{"world_load_test_" + tln_test::CaseName()};
};

TEST_F(WorldLoad, StepsAndTimingLinesFollowWhatLoads) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  SavedVars saved({&cfg.levFileName});
  tln_test::WriteFile(Path("servers.xml"), "<Servers/>");
  const std::string good = Path("servers.xml");
  const std::string bad = Path("none.xml");
  const char* kLines[4] = {"----------------------- Landscape loaded in: ", "----------------------- Servers loaded in: ",
                           "----------------------- Nodes loaded in: ", "----------------------- World loaded in: "};
  const struct {
    const char* what;
    std::string servers;  // null level file when empty and missing is set
    bool missing;
    bool full;
    int result;
    // How many of kLines must appear, counted from the first: 1 means only the landscape line, 4
    // means all of them. A failed server list or terrain still leaves the landscape line.
    int timingLines;
    // The server lists tried, in order: the level's own, if it names one, then data/servers.xml
    // when that fails.
    std::vector<std::string> serverLists;
    std::string failure;  // the failure line after "Level file <name> "
  } cases[] = {
      {"missing level file", "", true, false, 0, 0, {}, "not found"},
      {"failing list falls back", bad, false, false, 0, 1, {bad, "data/servers.xml"},
       "was read, but its server list failed to load: " + bad + " and data/servers.xml"},
      {"empty servers text", "", false, false, 0, 1, {"data/servers.xml"},
       "was read, but its server list failed to load: data/servers.xml"},
      {"loads without terrain", good, false, false, 1, 4, {good}, ""},
      {"terrain that fails", good, false, true, 0, 1, {good}, "was read, but its terrain failed to load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string level = c.missing ? Path("absent.ssl") : Path("level.ssl");
    if (!c.missing) {
      // No nothing.raw is written, so a load with terrain fails on it, while the same level loads
      // when c.full is false.
      tln_test::WriteFile(level, "<Level><Level LevelSize='8' Path='" + m_dir.path() + "' Servers='" + c.servers +
                                     "' HighMap='nothing.raw'/></Level>");
    }
    tln_test::LogTail log;
    tln::World world;
    tln::LevelCamera camera;
    EXPECT_EQ(world.Load(CStr(level.c_str()), &camera, c.full), c.result);
    EXPECT_TRUE(log.Has("----------------------- World Loading"));
    // The variable takes the level's name even when the load fails.
    EXPECT_STREQ(cfg.levFileName.GetText().c_str(), level.c_str());
    EXPECT_EQ(log.Has("Level file " + level + " not found"), c.missing);
    EXPECT_STREQ(world.GetLoadError().c_str(), c.failure.c_str());
    // One line says why, and no other "Level file" line.
    const std::vector<std::string> lines = tln_test::SplitLines(log.Text());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("Level file ") != std::string::npos; }),
              c.failure.empty() ? 0 : 1)
        << log.Text();
    if (!c.failure.empty()) {
      EXPECT_TRUE(log.Has("Level file " + level + " " + c.failure + "\n")) << log.Text();
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(log.Has(kLines[i]), i < c.timingLines) << kLines[i];
    // With no terrain asked for, the landscape time is exactly 0; the newline rules out a longer
    // number that begins with 0.
    if (c.timingLines > 0 && !c.full) {
      EXPECT_TRUE(log.Has(std::string(kLines[0]) + "0\n")) << log.Text();
    }
    std::vector<std::string> lists;
    for (const std::string& line : tln_test::SplitLines(log.Text())) {
      const size_t at = line.find("Loading Servers: ");
      // 17 is the length of "Loading Servers: ", so what remains is the list's path alone.
      if (at != std::string::npos) lists.push_back(line.substr(at + 17));
    }
    EXPECT_EQ(lists, c.serverLists);
  }
}

TEST_F(WorldLoad, AVisibilityObjectsNameOutsideTheMapFolderIsNotRead) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  SavedVars saved({&cfg.levFileName});
  tln_test::WriteFile(Path("servers.xml"), "<Servers/>");
  // One record of an area: read only when the name is taken.
  std::string record(45, '\0');
  record[0] = 1;
  const float box[10] = {5, 5, 5, 0, 0, 0, 1, 2, 2, 2};
  // Ten floats take 40 bytes, so from offset 5 they fill the record to its end: 5 + 40 = 45. They
  // are copied as bytes because offset 5 is not aligned for a float.
  std::memcpy(&record[5], box, sizeof box);
  tln_test::WriteFile(Path("inside.bin"), record);
  // Only the plain name is taken; a parent step with either kind of slash and an absolute path are
  // refused.
  const struct {
    std::string name;
    bool read;
  } cases[] = {
      {"inside.bin", true}, {"../inside.bin", false}, {"/etc/passwd", false}, {"..\\inside.bin", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string level = Path("level.ssl");
    tln_test::WriteFile(level, "<Level><Level LevelSize='1' Path='" + m_dir.path() + "' Servers='" + Path("servers.xml") +
                                   "' VisibilityObjects='" + c.name + "'/></Level>");
    tln_test::LogTail log;
    tln::World world;
    tln::LevelCamera camera;
    // A refused name does not fail the load: the result is 1 in every case.
    ASSERT_EQ(world.Load(CStr(level.c_str()), &camera, false), 1);
    // A level of one cell has no portals: the objects are the file's.
    EXPECT_EQ(world.GetSceneGraph()->GetVisibilityObjects().size(), c.read ? 1u : 0u);
    EXPECT_EQ(log.Has("Error: the level's VisibilityObjects names a file outside the map folder: " + c.name), !c.read)
        << log.Text();
  }
}

}  // namespace
