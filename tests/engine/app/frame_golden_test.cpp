// Whole frames drawn by the renderer plug-in ("rendrix.dll" beside the test program) on SDL's
// software renderer, off-screen, compared with golden pictures in tests/data/frames: the
// console open with a line of text, a skinned window with its caption, and the loading splash's
// picture with its progress bar. The fixtures (a font with real glyphs, a skin, the splash
// picture) are made by tests/data/frames/make_fixtures.py.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/Timer.h"
#include "engine/app/Application.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/ImageWnd.h"
#include "engine/ui/Wnd.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/app_renderer.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"

namespace {

using tln::IRenderer;
using tln::IRendererControl;

// The frame's size: half the interface's 1024 x 768, so that scaling is drawn too.
constexpr int kWidth = 512;
constexpr int kHeight = 384;
// Per channel: the software renderer is exact, the margin is for edge pixels.
constexpr int kTolerance = 3;

// A window drawn in the skin: its pane, then its caption (as the dialogs draw themselves).
class SkinnedWnd : public tln::ui::Wnd {
 public:
  bool Paint(tln::ui::DrawContext& context) override {
    if (tln::ui::GfxServer* gfx = tln::ui::FindGfxServer()) {
      tln::ui::UIRect rect;
      GetRect(&rect);
      gfx->DrawPane(context, rect.Local(), GetColor(), GetPaneFlags(), CStr("defaultWnd"), 0);
    }
    DrawText(context);
    return true;
  }
};

class FrameGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    tln::fs::FileServer* files = g_Kernel->GetFileServer();
    files->LoadConfig(CStr((":" + tln_test::DataPath("frames/FileServer.cfg")).c_str()),
                      CStr(tln_test::DataPath("frames").c_str()));
    app = std::make_unique<tln::Application>();
    ASSERT_NO_FATAL_FAILURE(tln_test::StartAppRenderer(*app, kWidth, kHeight, renderer, control));
    tln::ui::Font::ReleaseAll();
    tln::ui::Font::CreateBuffers();
    ASSERT_TRUE(tln::ui::Font::LoadFromFile(CStr("fonts/mono16.fnt")));
    cfg().ui_pathToFrames.SetFromText("skin/frames.xml", true);
    tln::ui::GfxServer* gfx = tln::ui::GetGfxServer();
    gfx->SetInitialized();
    ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
    cfg().r_cursorShow.SetFromText("no", true);
  }
  void TearDown() override {
    console.reset();
    if (app) app->GetStation().RemoveAllChildren();
    if (tln::ui::GfxServer* gfx = tln::ui::FindGfxServer()) gfx->Shutdown();
    tln::ui::Font::ReleaseAll();
    cfg().ui_pathToFrames.SetFromText(cfg().ui_pathToFrames.GetDefault(), true);
    cfg().r_cursorShow.SetFromText("yes", true);
    cfg().consoleScreenSize.SetFromText(cfg().consoleScreenSize.GetDefault(), true);
    if (app) app->ReleaseRenderer();
    app.reset();
    g_Kernel->GetFileServer()->Reset();
  }
  static tln::EngineConfig& cfg() { return *g_Kernel->m_engineCfg; }

  // One frame: cleared to the colour, drawn by draw, presented; then read back.
  tln_test::Picture Frame(unsigned clear, const std::function<void()>& draw) {
    tln_test::Picture frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(size_t(kWidth) * kHeight, 0);
    EXPECT_TRUE(renderer->BeginScene());
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, clear);
    draw();
    renderer->EndScene();
    renderer->Present();
    EXPECT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
    return frame;
  }
  static std::string Golden(const char* name) { return tln_test::DataPath(std::string("frames/") + name + ".png"); }

  std::unique_ptr<tln::Application> app;
  IRenderer* renderer = nullptr;
  IRendererControl* control = nullptr;
  std::unique_ptr<tln::ConsoleImp> console;
};

TEST_F(FrameGolden, FramesMatchTheirGoldenPictures) {
  // The splash's picture and bar, as the splash window lays them out: the picture over the
  // whole window, the bar's track and its filled part below it.
  const auto splash = [&] {
    auto* picture = new tln::ui::ImageWnd();
    ASSERT_TRUE(picture->CreateWithImage(tln::ui::UIRect{0, 0, 1024, 768}, CStr("splash.tga")));
    picture->SetColor(0xFFFFFFFF);
    picture->SetPaneFlags(0);
    // The track in the skin's frame, filled to 40 of 100.
    auto* track = new tln::ui::ImageWnd();
    ASSERT_TRUE(track->CreateWithImage(tln::ui::UIRect{112, 680, 800, 32}, CStr("skin/bar.tga")));
    track->SetColor(0xC0101010);
    track->SetPane(CStr("track"));
    auto* bar = new tln::ui::ImageWnd();
    ASSERT_TRUE(bar->CreateWithImage(tln::ui::UIRect{120, 688, 784 * 40 / 100, 16}, CStr("skin/bar.tga")));
    bar->SetColor(0xFF40C040);
    bar->SetPaneFlags(0);
    // The first child is the front-most.
    app->GetStation().AddChild(bar);
    app->GetStation().AddChild(track);
    app->GetStation().AddChild(picture);
  };
  const struct Case {
    const char* name;
    std::function<void()> build;
    std::function<void()> draw;
  } cases[] = {
      {"console",
       [&] {
         cfg().consoleScreenSize.SetFromText("0.5", true);
         console = std::make_unique<tln::ConsoleImp>();
         console->Init(kWidth, kHeight);
         console->Show(true);
         console->Print(CStr("Corvex console: /conCmdList lists the commands\n"));
       },
       [&] {
         // The input line's mark blinks with the clock: the clock is held in a half-period
         // without it while the frame is drawn.
         tln::cmn::Timer* timer = g_Kernel->GetTimer();
         timer->SetNoRedundantNotch(true);
         do {
           timer->Update();
         } while ((static_cast<int64_t>(timer->GetCurTimeUnscaled()) & 256) != 0);
         console->Draw();
         timer->SetNoRedundantNotch(false);
       }},
      {"skinned_window",
       [&] {
         auto* w = new SkinnedWnd();
         w->Create(CStr(), 0x204, tln::ui::UIRect{200, 150, 600, 400}, 0);
         w->SetColor(0xFFFFFFFF);
         w->SetText(CStr("Corvex window"));
         app->GetStation().AddChild(w);
       },
       [&] { app->GetStation().DrawFrame(); }},
      {"splash", splash, [&] { app->GetStation().DrawFrame(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.build();
    const tln_test::Picture frame = Frame(0xFF304050, c.draw);
    EXPECT_EQ(tln_test::CompareWithGolden(frame, Golden(c.name), kTolerance, c.name), "");
    if (std::string(c.name) == "splash") {
      // The picture's 128 x 96 texels fill the 512 x 384 frame four pixels each: its band of
      // rows 80 to 84 covers rows 320 to 339 exactly, left of the bar's track.
      const uint32_t dark = 0xFF141820u, band = 0xFF5A6E8Cu;
      EXPECT_EQ(frame.At(5, 319) | 0xFF000000u, dark);
      EXPECT_EQ(frame.At(5, 320) | 0xFF000000u, band);
      EXPECT_EQ(frame.At(5, 339) | 0xFF000000u, band);
      EXPECT_EQ(frame.At(5, 340) | 0xFF000000u, dark);
    }
    console.reset();
    app->GetStation().RemoveAllChildren();
  }
}

}  // namespace
