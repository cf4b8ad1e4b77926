// The game's full-screen pictures drawn by the renderer plug-in ("rendrix.dll" beside the test
// program) off-screen at 1024 x 768 and compared with golden pictures in tests/data/frames
// (written with TLN_UPDATE_GOLDENS=1): a frame of the sample's 16:9 intro, letterboxed on the
// 4:3 screen, and the sample level's minimap as its in-game layout shows it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/app/VideoManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/UISerialization.h"
#include "engine/ui/Wnd.h"
#include "game/MinimapWnd.h"
#include "game/Talon3d.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/app_renderer.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/script_fixture.h"

namespace {

using game::CTalon3d;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kTolerance = 6;

unsigned g_now = 0;
unsigned FakeClock() { return g_now; }

class GameFrames : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    const std::string sample = TLN_SAMPLE_DIR;
    g_Kernel->GetFileServer()->LoadConfig(CStr((":" + sample + "/data/FileServer.cfg").c_str()), CStr(sample.c_str()));
    app = std::make_unique<CTalon3d>();
    ASSERT_NO_FATAL_FAILURE(tln_test::StartAppRenderer(*app, kWidth, kHeight, renderer, control));
  }
  void TearDown() override {
    tln::SetVideoClock(nullptr);
    if (app) app->GetStation().RemoveAllChildren();
    if (tln::ui::GfxServer* server = tln::ui::FindGfxServer()) server->Shutdown();
    if (app) {
      app->StopVideo();
      app->m_videoManager.reset();
      app->ReleaseRenderer();
    }
    app.reset();
    g_Kernel->GetTimer()->SetTimeScale(1.0f);
    g_Kernel->GetFileServer()->Reset();
    ScriptServerTest::TearDown();
  }
  tln_test::Picture ReadBack() {
    tln_test::Picture frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(size_t(kWidth) * kHeight, 0);
    EXPECT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
    // What the screen shows: the alpha is no part of it.
    for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
    return frame;
  }

  std::unique_ptr<CTalon3d> app;
  tln::IRenderer* renderer = nullptr;
  tln::IRendererControl* control = nullptr;
};

// Half a second into the intro: the clip fills the rows 96 to 671 across the whole width, the
// bands above and below stay black.
TEST_F(GameFrames, TheIntroIsLetterboxedOnAFourByThreeScreen) {
  tln::SetVideoClock(&FakeClock);
  g_now = 1000;
  app->m_videoManager = std::make_unique<tln::VideoMan>();
  app->m_videoManager->Init();
  ASSERT_TRUE(app->PlayVideo(CStr("intro"), 0));
  g_now += 500;
  ASSERT_EQ(app->PlayVideoFrame(), 1);
  const tln_test::Picture frame = ReadBack();
  // A row's lit pixels: none in the bands, most of the row inside the clip.
  const auto lit = [&](int y) {
    int count = 0;
    for (int x = 0; x < kWidth; ++x) count += (frame.At(x, y) & 0x00FFFFFFu) != 0;
    return count;
  };
  for (int y : {0, 50, 95, 672, 700, 767}) EXPECT_EQ(lit(y), 0) << y;
  for (int y : {96, 384, 671}) EXPECT_GT(lit(y), kWidth / 2) << y;
  EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath("frames/intro_letterboxed.png"), kTolerance,
                                        "intro_letterboxed"),
            "");
}

// The sample level's minimap in the in-game layout's corner: its picture under the fog, a disc
// revealed and a red marker at each of three walkers, and the outline of the ground a camera 25
// units above the ground sees, looking north and down.
TEST_F(GameFrames, TheLevelsMinimapShowsFogDiscsMarkersAndTheCameraOutline) {
  tln::ui::GfxServer* gfx = tln::ui::GetGfxServer();
  gfx->SetInitialized();
  ASSERT_TRUE(gfx->SetSchema(g_Kernel->GetEngineCfg().ui_pathToSchema.GetText()));
  tln::ui::Wnd* hud = tln::ui::LoadDialog(CStr("data/gamedata/Interface/InGame/inGame.xml"));
  ASSERT_NE(hud, nullptr);
  app->GetStation().AddChild(hud);
  tln::ui::Wnd* found = app->GetStation().FindChild(CStr("Minimap"));
  ASSERT_NE(found, nullptr);
  auto* map = dynamic_cast<game::MinimapWnd*>(found);
  ASSERT_NE(map, nullptr);
  // What the level's loading gives the window: its picture and its size of 8 blocks.
  map->SetImage(CStr("data/maps/sample/minimap.tga"));
  map->ForcedRefresh(8.0f);
  for (const CVector& walker : {CVector(20, 0, 30), CVector(45, 0, 55), CVector(62, 0, 18)}) {
    map->AddSpot(walker, 0.08f);
    map->AddElement(walker, 6.0f, 6.0f, 0xFFFF2020u, -1, false);
  }
  map->EnableCameraFov(true);
  // The sample's config gives the outline an opaque yellow.
  tln::CVar& outline = g_Kernel->GetEngineCfg().cameraFovColor;
  const std::string outlineText = outline.GetText().c_str();
  outline.SetFromText("255 255 0 255", true);
  tln::CCamera& camera = app->GetCamera();
  camera.SetWorldOrigin(CVector(40.0f, 25.0f, 10.0f));
  camera.SetRotation(0.0f, -0.9f, 0.0f);
  app->ApplyCamera(false);
  tln::IRenderer& r = *renderer;
  ASSERT_TRUE(r.BeginScene());
  r.Clear(tln::IRenderer::kClearTarget | tln::IRenderer::kClearDepth, 0xFF000000);
  app->GetStation().DrawFrame();
  r.EndScene();
  r.Present();
  outline.SetFromText(outlineText.c_str(), true);
  const tln_test::Picture frame = ReadBack();
  EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath("frames/sample_minimap.png"), kTolerance,
                                        "sample_minimap"),
            "");
}

}  // namespace
