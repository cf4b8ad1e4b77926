// The game's full-screen pictures drawn by the renderer plug-in ("rendrix.dll" beside the test
// program) off-screen at 1024 x 768 and compared with golden pictures in tests/data/frames
// (written with TLN_UPDATE_GOLDENS=1): a frame of the sample's 16:9 intro, letterboxed on the
// 4:3 screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/app/VideoManager.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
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

}  // namespace
