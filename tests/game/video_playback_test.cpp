// Full-screen videos: the start-up sequence of the logo and the intro, a key release that ends
// a video, a name the catalogue does not hold, the time scale around a video, the frames drawn
// letterboxed through the renderer and the end of a video that runs out of frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/app/VideoManager.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "game/Talon3d.h"
#include "tests/support/file_read.h"
#include "tests/support/null_renderer.h"
#include "tests/support/own_file_root.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using game::CTalon3d;

// plain.ogv: 320 x 240, 12 frames at 25 fps, made once per build folder.
std::string PlainClip() {
  static const std::string path = [] {
    const std::string out = std::filesystem::absolute("video-fixtures").string();
    const std::string command = "sh '" + tln_test::DataPath("video/make_fixtures.sh") + "' '" + out + "'";
    return std::system(command.c_str()) == 0 ? out + "/plain.ogv" : std::string();
  }();
  return path;
}

// Textures that lock, a device that draws, and a count of the frames presented.
class VideoRenderer : public tln_test::NullRenderer {
 public:
  bool CreateTexture(int* handle, const CStr&, int width, int height, int, unsigned) override {
    texels.assign(static_cast<size_t>(width) * height * 4, 0);
    side[0] = width;
    side[1] = height;
    *handle = 3;
    return true;
  }
  void* LockTexture(const int* handle, int, int* pitch) override {
    if (!handle || *handle != 3) return nullptr;
    if (pitch) *pitch = side[0] * 4;
    return texels.data();
  }
  void GetTextureSize(const int*, int* width, int* height) override {
    *width = side[0];
    *height = side[1];
  }
  int IsDeviceReady() override { return kDeviceReady; }
  bool BeginScene() override { return true; }
  void GetBackBufferSize(int* width, int* height) override {
    *width = 1024;
    *height = 768;
  }
  void Present() override { ++presents; }
  std::vector<uint8_t> texels;
  int side[2] = {0, 0};
  int presents = 0;
};

unsigned g_now = 0;
unsigned FakeClock() { return g_now; }

class VideoPlaybackTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ASSERT_FALSE(PlainClip().empty());
    root = std::make_unique<tln_test::OwnFileRoot>("TlnVideoPlay_");
    ASSERT_TRUE(root->ok());
    const std::string item = "videoFile=\":" + PlainClip() + "\"";
    root->folder().Put("data/video/video.xml", "<?xml version=\"1.0\" ?>\n<Video>\n"
                                               "  <Item name=\"logo_start\" " + item + " aspect=\"1.3333334\"/>\n"
                                               "  <Item name=\"intro\" " + item + " aspect=\"1.7777778\"/>\n"
                                               "</Video>\n");
    tln::SetVideoClock(&FakeClock);
    g_now = 1000;
    tln_test::EvalOn(State(), "log = '' function OnApplicationStart() log = log .. 'start ' end "
                              "MusicManager = {CurrentTemplate = {name = 'battle'}, "
                              "StopTemplate = function(self) log = log .. 'stop ' end, "
                              "StartTemplate = function(self, t) log = log .. 'restart ' .. t.name .. ' ' end}");
  }
  void TearDown() override {
    tln::SetVideoClock(nullptr);
    g_Kernel->GetTimer()->SetTimeScale(1.0f);
    tln_test::EvalOn(State(), "log = nil OnApplicationStart = nil MusicManager = nil");
    root.reset();
    ScriptServerTest::TearDown();
  }
  static std::string Log() {
    const std::string out = tln_test::EvalOn(State(), "return log");
    tln_test::EvalOn(State(), "log = ''");
    return out;
  }
  static tln::AppEvent Event(int type) {
    tln::AppEvent e;
    e.type = type;
    return e;
  }
  // An application with the catalogue read and the renderer above.
  void Prepare(CTalon3d& app) {
    app.m_videoManager = std::make_unique<tln::VideoMan>();
    app.m_videoManager->Init();
    app.SetRenderer(&renderer);
  }
  void Release(CTalon3d& app) {
    app.StopVideo();
    app.m_videoManager.reset();
    app.SetRenderer(nullptr);
  }
  std::unique_ptr<tln_test::OwnFileRoot> root;
  VideoRenderer renderer;
};

TEST_F(VideoPlaybackTest, StartUpPlaysTheLogoThenTheIntroThenStartsTheApplicationOnce) {
  CTalon3d app;
  Prepare(app);
  g_Kernel->GetEngineCfg().showStartVideo.SetFromText("true", true);
  app.OnEvent(Event(tln::kEventStartCommand));
  ASSERT_TRUE(app.IsVideoPlaying());
  EXPECT_EQ(Log(), "stop ");
  EXPECT_FALSE(g_Kernel->GetEngineCfg().r_enableSgRender.GetBool());
  // A press alone leaves the video; its release ends it, and the intro follows.
  app.OnEvent(Event(tln::kEventKeyDown));
  EXPECT_TRUE(app.IsVideoPlaying());
  app.OnEvent(Event(tln::kEventKeyUp));
  EXPECT_TRUE(app.IsVideoPlaying());
  EXPECT_EQ(Log(), "restart battle stop ");
  app.OnEvent(Event(tln::kEventKeyUp));
  EXPECT_FALSE(app.IsVideoPlaying());
  EXPECT_EQ(Log(), "restart battle start ");
  EXPECT_TRUE(g_Kernel->GetEngineCfg().r_enableSgRender.GetBool());
  Release(app);
  EXPECT_EQ(Log(), "");
}

// After the start-up videos have played to their ends, "/showVideo intro" typed in the console
// plays the intro again from its first frame, to its end, without starting the game a second time.
TEST_F(VideoPlaybackTest, TheIntroTypedInTheConsoleAfterTheStartUpPlaysAgain) {
  CTalon3d app;
  Prepare(app);
  auto& console = *static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole());
  if (console.GetLineWidth() < 0) console.Init(4096, 1024);
  app.RegisterConsoleCommands();
  g_Kernel->GetEngineCfg().showStartVideo.SetFromText("true", true);
  g_Kernel->GetTimer()->SetTimeScale(0.5f);
  // Each run of frames to a video's end: the frames it drew.
  const auto playToTheEnd = [&] {
    int frames = 0;
    while (app.PlayVideoFrame() == 1 && frames < 100) {
      ++frames;
      g_now += 40;
    }
    return frames;
  };
  app.OnEvent(Event(tln::kEventStartCommand));
  ASSERT_TRUE(app.IsVideoPlaying());
  const int logo = playToTheEnd();
  ASSERT_TRUE(app.IsVideoPlaying());  // the intro follows the logo
  const int intro = playToTheEnd();
  EXPECT_FALSE(app.IsVideoPlaying());
  EXPECT_GE(logo, 10);
  EXPECT_GE(intro, 10);
  EXPECT_EQ(Log(), "stop restart battle stop restart battle start ");
  EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 0.5f);
  renderer.presents = 0;
  console.ExecuteCommand(CStr("/showVideo intro"));
  ASSERT_TRUE(app.IsVideoPlaying());
  EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 0.0f);
  EXPECT_EQ(playToTheEnd(), intro);
  EXPECT_EQ(renderer.presents, intro);
  EXPECT_FALSE(app.IsVideoPlaying());
  EXPECT_EQ(Log(), "stop restart battle ");
  EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 0.5f);
  // A second time, ended by a key's release.
  console.ExecuteCommand(CStr("/showVideo intro"));
  ASSERT_TRUE(app.IsVideoPlaying());
  app.OnEvent(Event(tln::kEventKeyUp));
  EXPECT_FALSE(app.IsVideoPlaying());
  EXPECT_EQ(Log(), "stop restart battle ");
  console.UnregisterCommands(&app);
  Release(app);
}

TEST_F(VideoPlaybackTest, ANameOutsideTheCatalogueRestoresTheGame) {
  CTalon3d app;
  Prepare(app);
  auto& console = *static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole());
  if (console.GetLineWidth() < 0) console.Init(4096, 1024);
  g_Kernel->GetTimer()->SetTimeScale(0.75f);
  ai::AIServer server;
  ai::AIServer* const before = ai::g_AIServer;
  ai::g_AIServer = &server;
  server.SetPause(true);
  const int64_t mark = console.GetLastLine();
  EXPECT_FALSE(app.PlayVideo(CStr("missing"), CTalon3d::kFinishStart));
  EXPECT_NE(std::string(console.GetLine(mark + 1).c_str()).find("Error opening video missing"), std::string::npos);
  EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 0.75f);
  EXPECT_FALSE(server.IsPaused());
  EXPECT_EQ(Log(), "start ");  // the finish action runs at once
  ai::g_AIServer = before;
  Release(app);
}

TEST_F(VideoPlaybackTest, FramesAreDrawnUntilTheVideoRunsOutAndTheTimeScaleReturns) {
  CTalon3d app;
  Prepare(app);
  g_Kernel->GetTimer()->SetTimeScale(0.5f);
  ASSERT_TRUE(app.PlayVideo(CStr("intro"), 0));
  EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 0.0f);
  EXPECT_EQ(renderer.side[0], 320);
  EXPECT_EQ(renderer.side[1], 320);
  int frames = 0;
  while (app.PlayVideoFrame() == 1 && frames < 100) {
    ++frames;
    g_now += 40;
  }
  EXPECT_GE(frames, 10);
  EXPECT_LT(frames, 100);
  EXPECT_EQ(renderer.presents, frames);
  EXPECT_FALSE(app.IsVideoPlaying());
  EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 0.5f);
  // The texture holds a decoded picture: not all black.
  bool lit = false;
  for (size_t i = 0; i < renderer.texels.size() && !lit; i += 4) lit = renderer.texels[i] > 16;
  EXPECT_TRUE(lit);
  Release(app);
}

TEST_F(VideoPlaybackTest, AWideVideoIsLetterboxedOnANarrowScreen) {
  struct Row {
    float screen, video;
    float top, bottom;
  };
  const Row rows[] = {{4.0f / 3.0f, 16.0f / 9.0f, 96.0f, 672.0f},
                      {16.0f / 9.0f, 4.0f / 3.0f, 0.0f, 768.0f},
                      {4.0f / 3.0f, 4.0f / 3.0f, 0.0f, 768.0f}};
  for (const Row& r : rows) {
    float top = -1.0f, bottom = -1.0f;
    CTalon3d::VideoRows(r.screen, r.video, &top, &bottom);
    EXPECT_NEAR(top, r.top, 1e-3f) << r.screen << " " << r.video;
    EXPECT_NEAR(bottom, r.bottom, 1e-3f) << r.screen << " " << r.video;
  }
}

}  // namespace
