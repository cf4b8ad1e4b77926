// A video's sound through the sound plug-in: the catalogue entry's "soundFile" names a cue of
// the sound project, the video's start starts its tone with the first frame, its stop silences
// it and its close releases the cue. Heard through OpenAL Soft's wave output.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "engine/app/Application.h"
#include "engine/app/VideoManager.h"
#include "tests/plugins/sonvox/sonvox_fixture.h"
#include "tests/support/file_read.h"

namespace tln_test {
namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_opened;
// The video clock: milliseconds since the sound device opened, the wave output's time 0.
unsigned SinceOpened() {
  return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_opened).count());
}

TEST_F(SonvoxTest, AVideosCueStartsWithItsFirstFrameStopsWithItAndIsReleasedAtClose) {
  const std::string fixtures = std::filesystem::absolute("video-fixtures").string();
  ASSERT_EQ(std::system(("sh '" + DataPath("video/make_fixtures.sh") + "' '" + fixtures + "'").c_str()), 0);
  Put("sfx/tone.wav", {440.0, 2.0});
  data.Put("data/video/video.xml", "<Video><Item name='clip' videoFile=':" + fixtures +
                                       "/plain.ogv' soundFile='tone'/></Video>");
  const std::string project = "<XAP><Categories>" + Category("Global", 0) +
                              "</Categories><WaveBank name='w'><Wave name='t' file='sfx/tone.wav'/></WaveBank>"
                              "<SoundBank name='b'>" + Sound("tone", "Global", "", {0}) + Cue("other", {0}) +
                              Cue("tone", {0}) +
                              "</SoundBank></XAP>";
  g_opened = Clock::now();
  Start(project);
  tln::Application app;
  tln::g_App = &app;
  app.m_sound = sound;
  tln::SetVideoClock(&SinceOpened);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(data.path());

  tln::VideoMan man;
  man.Init();
  tln::IVideoFile* video = man.OpenVideo(CStr("clip"));
  ASSERT_NE(video, nullptr);
  const int cue = static_cast<tln::VideoFile*>(video)->GetSoundCue();
  // The second cue: ReleaseCue never releases id 0.
  EXPECT_EQ(cue, 256);
  Wait(300);
  const unsigned start = SinceOpened();
  ASSERT_TRUE(video->Play(start));
  EXPECT_NE(video->GetFrame(start + 40), nullptr) << "the first frame";
  Wait(300);
  video->Stop();
  Wait(300);
  man.CloseVideo(video);
  EXPECT_EQ(snd::Project().waveBanks[0].waves[0].loadedIndex, -1) << "the cue is released";

  std::filesystem::current_path(cwd);
  tln::SetVideoClock(nullptr);
  app.m_sound = nullptr;
  tln::g_App = nullptr;
  const Capture c = Heard();
  const double onset = c.Onset();
  ASSERT_GE(onset, 0.0);
  EXPECT_NEAR(onset, start / 1000.0, 0.05) << "the tone begins with the first frame";
  EXPECT_NEAR(c.Frequency(onset + 0.05, onset + 0.25), 440.0, 4.4);
  EXPECT_GT(c.Rms(onset + 0.05, onset + 0.25), 0.1);
  EXPECT_LT(c.Rms(onset + 0.4, onset + 0.55), 0.001) << "silent after Stop";
}

}  // namespace
}  // namespace tln_test
