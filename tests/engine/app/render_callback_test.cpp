// The render callback's stages over a renderer that records what it is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"
#include "tests/support/log_read.h"
#include "tests/support/texture_table_renderer.h"

namespace tln {
namespace {

using tln_test::LogTail;

// Writes each call it overrides as one line of text, so a test can compare a whole stage, order
// included, with a list. The public flags make single steps fail: no ready device, no scene, no
// shaders, or a refused render target.
class StageRenderer : public tln_test::TextureTableRenderer {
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
    // A null file name is logged as "0", since a std::string cannot be built from null.
    calls.push_back("TakeScreenshot " + std::string(file ? file : "0") + " " + std::to_string(w) + " " + std::to_string(h));
  }
  IRendererShader* LoadShader(const CStr& file, const CStr& entry, int) override {
    calls.push_back(std::string("LoadShader ") + file.c_str());
    // The shader gets the renderer's own call list, so its binds appear between the draws. It is
    // known by its entry point, as both files share a base name.
    return shadersLoad ? new Shader(calls, entry.c_str()) : nullptr;
  }
  bool SaveTexture(const int* handle, const CStr& file) override {
    calls.push_back(std::string("SaveTexture ") + Handle(handle) + " " + file.c_str());
    return true;
  }
  // Render textures get handles from 100 on.
  bool CreateRenderTexture(int* handle, int width, int height, int, int) override {
    *handle = nextTexture++;
    calls.push_back("CreateRenderTexture " + std::to_string(width) + "x" + std::to_string(height));
    return true;
  }
  int ReleaseTexture(const int* handle) override {
    calls.push_back("ReleaseTexture " + Handle(handle));
    return 0;
  }
  bool SetRenderTarget(const int* handle, int slot) override {
    calls.push_back("SetRenderTarget " + Handle(handle) + " " + std::to_string(slot));
    // The attempt is logged even when it is refused, so the refused case still shows its
    // SetRenderTarget line.
    return targetsSet;
  }
  void RestoreRenderTarget() override { calls.push_back("RestoreRenderTarget"); }
  void SetStateA(int value) override { calls.push_back("SetStateA " + std::to_string(value)); }
  void RestoreStateA() override { calls.push_back("RestoreStateA"); }
  void SetTexture(int stage, const int* handle, double) override {
    calls.push_back("SetTexture " + std::to_string(stage) + " " + Handle(handle));
  }
  void DrawScreenQuad(int mode) override { calls.push_back("DrawScreenQuad " + std::to_string(mode)); }
  void SaveScreenshotAs(const CStr& file) override { calls.push_back(std::string("SaveScreenshotAs ") + file.c_str()); }
  std::vector<std::string> calls;
  int ready = IRenderer::kDeviceReady;
  bool begins = true;
  bool shadersLoad = false;
  bool targetsSet = true;
  int nextTexture = 100;

 private:
  // A shader that tells when it is bound, by its entry point.
  class Shader final : public IRendererShader {
   public:
    // The list is held by reference, so the shader must not outlive the renderer.
    Shader(std::vector<std::string>& calls, std::string entry) : m_calls(calls), m_entry(std::move(entry)) {}
    void Bind() override { m_calls.push_back("Bind " + m_entry); }
    int GetParameter(const char*) override { return 0; }
    void SetFloat(int, float) override {}
    void SetVector(int, const float*) override {}
    void SetMatrix(int, const Matrix44*) override {}
    void SetBool(int, bool) override {}
    void SetMatrixArray(int, const Matrix44* const*, int) override {}
    // There is no reference count: the first Release deletes the shader.
    int Release() override {
      delete this;
      return 0;
    }
    int AddRef() override { return 1; }
    void* QueryInterface(int) override { return nullptr; }

   private:
    std::vector<std::string>& m_calls;
    std::string m_entry;
  };
  static std::string Handle(const int* handle) { return handle ? std::to_string(*handle) : "null"; }
};

class RenderCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { app.SetRenderer(&renderer); }
  void TearDown() override {
    // The renderer member is declared after app and so destroyed before it; detaching it here
    // keeps app from holding a dead pointer while it is torn down.
    app.SetRenderer(nullptr);
    cfg().physics_multiThreaded.SetFromText("true", true);
    cfg().dsShadows.SetFromText("2", true);
    cfg().lgtShadowTexSz.SetFromText("512", true);
  }
  static EngineConfig& cfg() { return g_Kernel->GetEngineCfg(); }
  // Clearing first means the returned list holds this one stage's calls. The callback is static
  // and takes no application, so it has to find the fixture's one by itself.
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
  // Guards the index and the end() - 2 below, which need at least these four calls. What is drawn
  // between BeginScene and EndScene is left open.
  ASSERT_GE(drawn.size(), 4u);
  EXPECT_EQ(drawn.front(), "IsDeviceReady");
  EXPECT_EQ(drawn[1], "BeginScene");
  EXPECT_EQ(std::vector<std::string>(drawn.end() - 2, drawn.end()), (std::vector<std::string>{"EndScene", "Present"}));
  // From the physics engine it runs only while physics_multiThreaded is on.
  EXPECT_EQ(Run(1, true), drawn);
  // The setting matters only for calls coming from the physics engine: with it off, Run(1, true)
  // does not even ask for the device, while Run(1, false) draws as before.
  cfg().physics_multiThreaded.SetFromText("false", true);
  EXPECT_TRUE(Run(1, true).empty());
  EXPECT_EQ(Run(1, false), drawn);
  // No ready device, or no scene: nothing drawn, nothing presented.
  renderer.ready = IRenderer::kDeviceNone;
  EXPECT_EQ(Run(1, false), (std::vector<std::string>{"IsDeviceReady"}));
  renderer.ready = IRenderer::kDeviceReady;
  renderer.begins = false;
  // A scene that did not begin is not ended either, so the list stops at BeginScene.
  EXPECT_EQ(Run(1, false), (std::vector<std::string>{"IsDeviceReady", "BeginScene"}));
  for (int stage : {3, -1, 0}) EXPECT_TRUE(Run(stage, false).empty()) << stage;
  // Stage 2 without a request (and without a capturing cinematic) saves nothing.
  EXPECT_TRUE(Run(2, false).empty());
}

TEST_F(RenderCallbackTest, ScreenshotWithAndWithoutTheShadowDump) {
  cfg().dsShadows.SetFromText("0", true);
  app.RequestScreenshot();
  LogTail log;
  // The request carries no name or size, which reaches the renderer as a null file and -1 by -1.
  // With dsShadows at 0 no shader is asked for.
  EXPECT_EQ(Run(2, false), (std::vector<std::string>{"TakeScreenshot 0 -1 -1"}));
  EXPECT_FALSE(app.IsScreenshotRequested());
  EXPECT_TRUE(log.Has("Screen shot")) << log.Text();
  EXPECT_TRUE(Run(2, false).empty());  // served once
  // With shadows on both shaders are asked for; one that does not load skips the dump.
  cfg().dsShadows.SetFromText("2", true);
  // The earlier request was used up by its stage, so a new one is needed.
  app.RequestScreenshot();
  // shadersLoad is still false here. The pixel shader is asked for although the vertex shader has
  // already failed, and no render texture is made.
  EXPECT_EQ(Run(2, false), (std::vector<std::string>{"TakeScreenshot 0 -1 -1",
                                                     "LoadShader %data_engine%/shaders/utils/shadow_map_render.vs",
                                                     "LoadShader %data_engine%/shaders/utils/shadow_map_render.ps"}));
}

// The dump draws the client world's shadow map into a square render texture of lgtShadowTexSz
// pixels and writes that to "shadow_map.tga"; a render target that cannot be set still writes
// the undrawn texture. Without a world there is nothing to draw from.
TEST_F(RenderCallbackTest, ShadowMapDumpDrawsTheWorldsShadowMap) {
  renderer.shadersLoad = true;
  const std::vector<std::string> shot = {"TakeScreenshot 0 -1 -1",
                                         "LoadShader %data_engine%/shaders/utils/shadow_map_render.vs",
                                         "LoadShader %data_engine%/shaders/utils/shadow_map_render.ps"};
  app.RequestScreenshot();
  // The shaders load this time, yet the list still ends after them, since the dump also needs a
  // client world.
  EXPECT_EQ(Run(2, false), shot);

  CClient client;
  CClient* const saved = g_Client;
  // The dump reaches the world through this global, so the local client is put in its place and
  // the old pointer is restored at the end.
  g_Client = &client;
  ASSERT_EQ(client.CreateWorld(), 1);
  // Starts at -1 so that the check below can tell a handle that was filled in from one that was
  // not.
  int shadow = -1;
  client.GetWorld()->GetRenderHandle16(&shadow);
  ASSERT_GE(shadow, 0) << "the world makes its shadow map while dsShadows is on";
  const std::string map = std::to_string(shadow);
  struct Case {
    const char* size;
    bool targetSet;
    std::vector<std::string> dump;
  };
  // With the target set, the state and the target are restored before the texture is saved, and
  // the release comes last because the save still needs the handle. With the target refused there
  // is nothing to restore, so the list goes straight to the save.
  const Case cases[] = {
      {"512", true, {"CreateRenderTexture 512x512", "SetRenderTarget 200 2", "SetStateA 0", "Bind VS_Quad",
                     "Bind PS_SmRender", "SetTexture 0 " + map, "DrawScreenQuad 1", "RestoreStateA",
                     "RestoreRenderTarget", "SaveTexture 200 shadow_map.tga", "ReleaseTexture 200"}},
      {"256", true, {"CreateRenderTexture 256x256", "SetRenderTarget 200 2", "SetStateA 0", "Bind VS_Quad",
                     "Bind PS_SmRender", "SetTexture 0 " + map, "DrawScreenQuad 1", "RestoreStateA",
                     "RestoreRenderTarget", "SaveTexture 200 shadow_map.tga", "ReleaseTexture 200"}},
      {"512", false, {"CreateRenderTexture 512x512", "SetRenderTarget 200 2", "SaveTexture 200 shadow_map.tga",
                      "ReleaseTexture 200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + (c.targetSet ? " target set" : " no target"));
    cfg().lgtShadowTexSz.SetFromText(c.size, true);
    renderer.targetsSet = c.targetSet;
    // Creating the world and the earlier cases may have used up handles, so the counter is reset
    // and each case can expect 200.
    renderer.nextTexture = 200;
    app.RequestScreenshot();
    // The screenshot and both shader loads come first in each case; the dump's calls follow them.
    std::vector<std::string> expected = shot;
    expected.insert(expected.end(), c.dump.begin(), c.dump.end());
    EXPECT_EQ(Run(2, false), expected);
    EXPECT_FALSE(app.IsScreenshotRequested());
  }
  g_Client = saved;
}

}  // namespace
}  // namespace tln
