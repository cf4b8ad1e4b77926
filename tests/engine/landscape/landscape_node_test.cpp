// The terrain node's construction: the terrain shaders from the sample's folder, the error line
// of each group that misses one, the fixed-function pipeline, the empty copy and the release of
// what the node holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/console/ConsoleImp.h"
#include "tests/engine/landscape/paint_fixture.h"

namespace tln_test {
namespace {

using tln::Landscape;

class LandscapeNodeTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    // Each case makes its own nodes.
    World().SetLandscape(nullptr);
    land.reset();
    Cfg().r_enableFFP.SetFromText("no", true);
    // The sample's shader files, as "%data_engine%/shaders/landscape/".
    std::filesystem::create_directories(dir / "shaders/landscape");
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TLN_SAMPLE_DIR) + "/shaders/landscape"))
      std::filesystem::copy_file(entry.path(), dir / ("shaders/landscape/" + entry.path().filename().string()));
  }
  static int ErrorLines(const LogTail& log) {
    int n = 0;
    for (const std::string& line : SplitLines(log.Text())) n += line.find("[ ERROR ] One of ") != std::string::npos;
    return n;
  }
};

TEST_F(LandscapeNodeTest, EachShaderGroupLoadsOrSaysOnceThatOneFailed) {
  const struct {
    const char* missing;  // null: none
    bool ffp;
    const char* line;  // null: no error line
    int missingIndex;
  } cases[] = {
      {nullptr, false, nullptr, -1},
      {"ls_compositeNoDl.ps", false, "[ ERROR ] One of composite shaders is FAILED !!!", 29},
      {"ls_detail.vs", false, "[ ERROR ] One of splatting shaders is FAILED !!!", 0},
      {"ls_lightmap_modification.ps", false, "[ ERROR ] One of lightmap shaders is FAILED !!!", 15},
      {nullptr, true, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.missing ? c.missing : "none") + (c.ffp ? " ffp" : ""));
    if (c.missing) std::filesystem::rename(dir / (std::string("shaders/landscape/") + c.missing), dir / "held");
    Cfg().r_enableFFP.SetFromText(c.ffp ? "yes" : "no", true);
    const LogTail log;
    auto node = std::make_unique<Landscape>();
    EXPECT_EQ(ErrorLines(log), c.line ? 1 : 0) << log.Text();
    if (c.line) {
      EXPECT_NE(log.LineWith(c.line), "");
    }
    for (int i = 0; i < Landscape::kShaderCount; ++i) {
      const bool loaded = !c.ffp && i != c.missingIndex;
      EXPECT_EQ(node->GetShader(i) != nullptr, loaded) << i;
    }
    EXPECT_EQ(Control()->LiveShaders(), c.ffp ? 0 : Landscape::kShaderCount - (c.missing ? 1 : 0));
    node.reset();
    EXPECT_EQ(Control()->LiveShaders(), 0);
    if (c.missing) std::filesystem::rename(dir / "held", dir / (std::string("shaders/landscape/") + c.missing));
  }
}

TEST_F(LandscapeNodeTest, TheCopyIsAnEmptyNodeAndEachReleasesWhatItHolds) {
  const int buffers = Control()->LiveIndexBuffers();
  // The world's own terrain and renderer targets stay while the client lives.
  const int textures = Control()->LiveTextures();
  const int worldShaders = Control()->LiveShaders();
  level.SetLevelSize(8);
  World().SetCurrentLevel(&level);
  auto node = std::make_unique<Landscape>();
  node->SetWorld(&World());
  ASSERT_TRUE(node->CreateFlat(3.0f));
  EXPECT_GE(node->GetCellGroupIndexBuffer(), 0);
  EXPECT_EQ(node->GetCellGroupIndexCount(), 6);
  EXPECT_FALSE(node->GetLockVis());
  EXPECT_EQ(node->GetClass(), &Landscape::StaticClass());
  EXPECT_EQ(Landscape::StaticClass().m_size, int(sizeof(Landscape)));
  const int shaders = Control()->LiveShaders();
  std::unique_ptr<tln::Object> copy(node->Clone());
  auto* empty = dynamic_cast<Landscape*>(copy.get());
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->IsLoaded());
  EXPECT_EQ(empty->GetGridSize(), 1);
  EXPECT_EQ(empty->GetCellGroupIndexBuffer(), -1);
  EXPECT_EQ(empty->GetShader(0), nullptr);
  EXPECT_EQ(Control()->LiveShaders(), shaders);
  // Only the node made by the default constructor registers "lockVis" with the console, and
  // takes it back when it goes.
  ASSERT_NE(Cfg().GetConsole(), nullptr);
  // The world's own terrain holds one registration besides the node's.
  const auto savedLockVis = [&]() {
    auto* console = dynamic_cast<tln::ConsoleImp*>(Cfg().GetConsole());
    int count = 0;
    for (const tln::CVar* var : console ? console->GetVariables() : std::vector<tln::CVar*>())
      count += std::strcmp(var->GetName().c_str(), "lockVis") == 0;
    return count;
  };
  const int registered = savedLockVis();
  EXPECT_GE(registered, 1);
  node.reset();
  EXPECT_EQ(savedLockVis(), registered - 1);
  copy.reset();
  EXPECT_EQ(Control()->LiveShaders(), worldShaders);
  EXPECT_EQ(Control()->LiveIndexBuffers(), buffers);
  EXPECT_EQ(Control()->LiveTextures(), textures);
}

TEST_F(LandscapeNodeTest, WireframeToggles) {
  auto node = std::make_unique<Landscape>();
  Cfg().lsWireframe.SetFromText("no", true);
  node->ToggleWireframe();
  EXPECT_TRUE(Cfg().lsWireframe.GetBool());
  node->ToggleWireframe();
  EXPECT_FALSE(Cfg().lsWireframe.GetBool());
}

}  // namespace
}  // namespace tln_test
