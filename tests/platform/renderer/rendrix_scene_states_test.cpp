// The renderer plug-in's scene-state scopes and created textures, as the resource servers use
// them: each push and pop recorded and kept per group, an empty pop told, textures of the two
// texel formats filled through a lock whose pitch a test can widen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/renderer_plugin.h"

namespace {

using tln::IRenderer;
using tln::IRendererControl;
using tln::RendererStack;

// The call log is on from the start of each test, so the tests compare the recorded text of the
// calls as well as the state of the stacks. A test calls ClearCalls where it wants only the calls
// that follow.
class RendrixSceneStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(control, nullptr);
    control->EnableCallLog(true);
  }
  std::vector<std::string> Calls() { return plugin.Calls(); }

  tln_test::PluginRenderer plugin;
  IRenderer* renderer = plugin.renderer;
  IRendererControl* control = plugin.control;
};

TEST_F(RendrixSceneStatesTest, ScopesAreRecordedAndKeptPerGroup) {
  // Each row pairs a stack with its push and pop as member pointers, so a single loop puts all the
  // groups through the same steps. The two texts are what the log must hold for those calls.
  const struct {
    RendererStack stack;
    void (IRenderer::*push)(int);
    void (IRenderer::*pop)();
    const char* pushed;
    const char* popped;
  } cases[] = {
      {RendererStack::Blend, &IRenderer::PushBlendMode, &IRenderer::PopBlendMode, "PushBlendMode(16)", "PopBlendMode()"},
      {RendererStack::BlendOp, &IRenderer::PushBlendOp, &IRenderer::PopBlendOp, "PushBlendOp(16)", "PopBlendOp()"},
      {RendererStack::Depth, &IRenderer::PushDepthMode, &IRenderer::PopDepthMode, "PushDepthMode(16)", "PopDepthMode()"},
      {RendererStack::Cull, &IRenderer::PushCullMode, &IRenderer::PopCullMode, "PushCullMode(16)", "PopCullMode()"},
      {RendererStack::Overlay, &IRenderer::PushOverlayMode, &IRenderer::PopOverlayMode, "PushOverlayMode(16)",
       "PopOverlayMode()"},
      {RendererStack::Particle, &IRenderer::PushParticleMode, &IRenderer::PopParticleMode, "PushParticleMode(16)",
       "PopParticleMode()"},
      {RendererStack::Lighting, &IRenderer::PushLightingMode, &IRenderer::PopLightingMode, "PushLightingMode(16)",
       "PopLightingMode()"},
      {RendererStack::Surface, &IRenderer::PushSurfaceMode, &IRenderer::PopSurfaceMode, "PushSurfaceMode(16)",
       "PopSurfaceMode()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushed);
    // Drops the calls of the case before, since the whole log is compared at the end of this one.
    control->ClearCalls();
    (renderer->*c.push)(16);
    (renderer->*c.push)(16);
    EXPECT_EQ(control->StackDepth(c.stack), 2);
    (renderer->*c.pop)();
    (renderer->*c.pop)();
    EXPECT_EQ(control->StackDepth(c.stack), 0);
    // The counter keeps running over the cases, so the test looks at its growth and not at its
    // value.
    const int empty = control->EmptyRestores();
    (renderer->*c.pop)();
    EXPECT_EQ(control->EmptyRestores(), empty + 1);
    // Three pops for two pushes: the pop that found the stack empty is recorded like the others.
    EXPECT_EQ(Calls(), (std::vector<std::string>{c.pushed, c.pushed, c.popped, c.popped, c.popped}));
  }
  // The blend scopes share the blend group with its set and restore.
  renderer->PushBlendMode(56);
  EXPECT_EQ(control->CurrentValue(RendererStack::Blend), 56);
  // The depth goes 1, 2, 1, 0: RestoreBlendMode takes off what PushCurrentBlendMode saved, and
  // PopBlendMode then takes off the 56 and brings back the 0 from before it.
  renderer->PushCurrentBlendMode();
  renderer->RestoreBlendMode();
  renderer->PopBlendMode();
  EXPECT_EQ(control->CurrentValue(RendererStack::Blend), 0);
  renderer->PushCurrentDepthMode();
  // The saved depth mode goes on the same stack as PushDepthMode uses, so PopDepthMode can take it
  // off.
  EXPECT_EQ(control->StackDepth(RendererStack::Depth), 1);
  renderer->PopDepthMode();
  control->ClearCalls();
  renderer->SetAlphaTest(32);
  renderer->SetWorldTransform(CMatrix());
  renderer->ClearStageOption(0);
  renderer->ResetTextureStage(2);
  // The matrix is logged as its 16 elements, and a new CMatrix is the identity.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetAlphaTest(32)",
                                               "SetWorldTransform(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)",
                                               "ClearStageOption(0)", "ResetTextureStage(2)"}));
}

TEST_F(RendrixSceneStatesTest, CreatedTexturesOfEachFormatAtAWidenedPitch) {
  // A row of 3 texels takes 12 bytes in formats 5 and 7 and 6 bytes in format 32, and the padding
  // is added to that: 12 + 20 = 32, 6 + 10 = 16. The last case gives 9, an odd pitch, so a row
  // need not start on a multiple of the texel size.
  const struct {
    int format;
    int padding;
    int pitch;  // of a 3-texel row
  } cases[] = {{5, 0, 12}, {7, 0, 12}, {32, 0, 6}, {5, 20, 32}, {32, 10, 16}, {32, 3, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " +" + std::to_string(c.padding));
    control->SetLockPitchPadding(c.padding);
    int handle = -1;
    ASSERT_TRUE(renderer->CreateTexture(&handle, CStr("made"), 3, 2, c.format, 0));
    ASSERT_GE(handle, 0);
    int width = 0, height = 0;
    renderer->GetTextureSize(&handle, &width, &height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    int pitch = 0;
    auto* bits = static_cast<uint8_t*>(renderer->LockTexture(&handle, c.format, &pitch));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(pitch, c.pitch);
    // The whole of both rows can be written.
    std::memset(bits, 0x5A, static_cast<size_t>(pitch) * 2);
    renderer->UnlockTexture(&handle);
    EXPECT_EQ(renderer->ReleaseTexture(&handle), 0);
  }
  // The padding stays in force until it is set again, so it is put back to 0 here.
  control->SetLockPitchPadding(0);
  // Another format, or no size: no texture.
  for (const auto& [format, side] : std::vector<std::pair<int, int>>{{6, 4}, {5, 0}, {32, -1}}) {
    // Starts as 3 so that the -1 below must have been written by the failed call. The cases are an
    // unknown format with a good size, then known formats with a width of 0 and of -1.
    int handle = 3;
    EXPECT_FALSE(renderer->CreateTexture(&handle, CStr("bad"), side, 4, format, 0));
    EXPECT_EQ(handle, -1);
  }
  // The first entry is the first case's CreateTexture, so the call that set the padding before it
  // is not in the log.
  EXPECT_NE(Calls().front().find("CreateTexture(\"made\", 3, 2, 5, 0x00000000)"), std::string::npos) << Calls().front();
}

}  // namespace
