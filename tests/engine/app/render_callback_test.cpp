// The render callback's stages over a renderer that records what it is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "platform/renderer/IRenderer.h"
#include "tests/support/log_read.h"

namespace tln {
namespace {

using tln_test::LogTail;

class StageRenderer : public TextureTableRenderer {
 public:
  int IsDeviceReady() override {
    calls.push_back("IsDeviceReady");
    return ready;
  }
  bool BeginScene() override {
    calls.push_back("BeginScene");
    return begins;
  }
  void Clear(unsigned, unsigned) override { calls.push_back("Clear"); }
  void EndScene() override { calls.push_back("EndScene"); }
  void Present() override { calls.push_back("Present"); }
  void TakeScreenshot(const char* file, int w, int h) override {
    calls.push_back("TakeScreenshot " + std::string(file ? file : "0") + " " + std::to_string(w) + " " + std::to_string(h));
  }
  IRendererShader* LoadShader(const CStr& file, const CStr&, int) override {
    calls.push_back(std::string("LoadShader ") + file.c_str());
    return nullptr;
  }
  bool SaveTexture(const int*, const CStr& file) override {
    calls.push_back(std::string("SaveTexture ") + file.c_str());
    return true;
  }
  void SaveScreenshotAs(const CStr& file) override { calls.push_back(std::string("SaveScreenshotAs ") + file.c_str()); }
  std::vector<std::string> calls;
  int ready = IRenderer::kDeviceReady;
  bool begins = true;
};

class RenderCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { app.SetRenderer(&renderer); }
  void TearDown() override {
    app.SetRenderer(nullptr);
    cfg().physics_multiThreaded.SetFromText("true", true);
    cfg().dsShadows.SetFromText("2", true);
  }
  static EngineConfig& cfg() { return g_Kernel->GetEngineCfg(); }
  std::vector<std::string> Run(int stage, bool fromEngine) {
    renderer.calls.clear();
    Application::RenderCallback(stage, fromEngine);
    return renderer.calls;
  }
  Application app;
  StageRenderer renderer;
};

TEST_F(RenderCallbackTest, StagesDrawPresentAndDoNothingElse) {
  const std::vector<std::string> drawn = Run(1, false);
  ASSERT_GE(drawn.size(), 4u);
  EXPECT_EQ(drawn.front(), "IsDeviceReady");
  EXPECT_EQ(drawn[1], "BeginScene");
  EXPECT_EQ(std::vector<std::string>(drawn.end() - 2, drawn.end()), (std::vector<std::string>{"EndScene", "Present"}));
  // From the physics engine it runs only while physics_multiThreaded is on.
  EXPECT_EQ(Run(1, true), drawn);
  cfg().physics_multiThreaded.SetFromText("false", true);
  EXPECT_TRUE(Run(1, true).empty());
  EXPECT_EQ(Run(1, false), drawn);
  // No ready device, or no scene: nothing drawn, nothing presented.
  renderer.ready = IRenderer::kDeviceNone;
  EXPECT_EQ(Run(1, false), (std::vector<std::string>{"IsDeviceReady"}));
  renderer.ready = IRenderer::kDeviceReady;
  renderer.begins = false;
  EXPECT_EQ(Run(1, false), (std::vector<std::string>{"IsDeviceReady", "BeginScene"}));
  for (int stage : {3, -1, 0}) EXPECT_TRUE(Run(stage, false).empty()) << stage;
  // Stage 2 without a request (and without a capturing cinematic) saves nothing.
  EXPECT_TRUE(Run(2, false).empty());
}

TEST_F(RenderCallbackTest, ScreenshotWithAndWithoutTheShadowDump) {
  cfg().dsShadows.SetFromText("0", true);
  app.RequestScreenshot();
  LogTail log;
  EXPECT_EQ(Run(2, false), (std::vector<std::string>{"TakeScreenshot 0 -1 -1"}));
  EXPECT_FALSE(app.IsScreenshotRequested());
  EXPECT_TRUE(log.Has("Screen shot")) << log.Text();
  EXPECT_TRUE(Run(2, false).empty());  // served once
  // With shadows on both shaders are asked for; one that does not load skips the dump.
  cfg().dsShadows.SetFromText("2", true);
  app.RequestScreenshot();
  EXPECT_EQ(Run(2, false), (std::vector<std::string>{"TakeScreenshot 0 -1 -1",
                                                     "LoadShader %data_engine%/shaders/utils/shadow_map_render.vs",
                                                     "LoadShader %data_engine%/shaders/utils/shadow_map_render.ps"}));
}

}  // namespace
}  // namespace tln
