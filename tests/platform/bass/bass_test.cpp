// The sound library layer, heard: every case mixes into OpenAL Soft's wave output and measures
// the WAV it wrote (frequency, levels in dB, the balance of the two channels, timing).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/bass/bass.h"
#include "tests/support/tone_file.h"
#include "tests/support/wave_output.h"

namespace tln_test {
namespace {

using namespace std::chrono_literals;

void Wait(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

class BassTest : public ::testing::Test {
 protected:
  // The output must be chosen before BASS_Init opens the device. Both global volumes are set to
  // full, 10000, because a test that lowers one would otherwise pass its setting on to the next.
  void SetUp() override {
    UseWaveOutput();
    ASSERT_TRUE(BASS_Init(-1, 44100, BASS_DEVICE_3D, nullptr, nullptr)) << BASS_ErrorGetCode();
    BASS_SetConfig(BASS_CONFIG_GVOL_SAMPLE, 10000);
    BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 10000);
  }
  void TearDown() override {
    if (open) BASS_Free();
  }
  // Closes the device and reads what it wrote.
  Capture Finish() {
    // The flag is cleared first so that TearDown doesn't free the device a second time. The file
    // is read only after BASS_Free has closed the device that writes it.
    open = false;
    EXPECT_TRUE(BASS_Free());
    return ReadCapture(UseWaveOutput().file);
  }
  static HSAMPLE Load(const ToneSpec& spec, uint32_t flags, uint32_t max = 8) {
    // These bytes die when the function returns, so the sample must not depend on the caller's
    // memory after loading.
    const std::string bytes = ToneFile(spec);
    return BASS_SampleLoad(true, bytes.data(), 0, static_cast<uint32_t>(bytes.size()), max, flags);
  }
  // Starts a channel of the sample at the volume; its handle.
  static HCHANNEL Start(HSAMPLE sample, float volume = 1.0f) {
    const HCHANNEL c = BASS_SampleGetChannel(sample, false);
    EXPECT_NE(c, 0u) << BASS_ErrorGetCode();
    BASS_ChannelSetAttribute(c, BASS_ATTRIB_VOL, volume);
    EXPECT_TRUE(BASS_ChannelPlay(c, false));
    return c;
  }
  bool open = true;
};

// The level of the sound that starts at or after from (s), over 200 ms from 50 ms into it.
double LevelFrom(const Capture& c, double& from, int channel = 2) {
  const double onset = c.Onset(from);
  EXPECT_GE(onset, 0.0) << "no sound after " << from << " s";
  // The caller's time moves to 0.3 s past this onset, beyond the end of a 0.25 s tone. The next
  // call therefore finds the following sound and not the rest of this one.
  from = onset + 0.3;
  return c.Rms(onset + 0.05, onset + 0.25, channel);
}

TEST_F(BassTest, ASampleChannelPlaysItsToneOnceAtItsFrequency) {
  const HSAMPLE sample = Load({440.0, 0.4}, 0);
  ASSERT_NE(sample, 0u);
  const HCHANNEL c = Start(sample);
  EXPECT_LT(c, 0x80000000u);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_PLAYING);
  Wait(700ms);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_STOPPED) << "the channel ends with its sample";
  const Capture cap = Finish();
  ASSERT_GT(cap.Frames(), 0u);
  const double onset = cap.Onset();
  ASSERT_GE(onset, 0.0);
  EXPECT_NEAR(cap.Frequency(onset + 0.05, onset + 0.35), 440.0, 4.4);
  // The tone lasts 0.4 s, so a second pass would be heard from 0.45 s on.
  EXPECT_LT(cap.Rms(onset + 0.45, onset + 0.65), 0.001) << "played once";
}

TEST_F(BassTest, ChannelAndGlobalVolumesScaleTheOutput) {
  const HSAMPLE sample = Load({440.0, 0.25}, 0);
  ASSERT_NE(sample, 0u);
  Start(sample, 1.0f);
  Wait(400ms);
  Start(sample, 0.5f);
  Wait(400ms);
  // The second tone has ended after the 400 ms wait, so the lower global volume touches the third
  // one alone.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_GVOL_SAMPLE, 5000));
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_GVOL_SAMPLE), 5000u);
  Start(sample, 1.0f);
  Wait(400ms);
  const Capture cap = Finish();
  double at = 0.0;
  const double full = LevelFrom(cap, at);
  const double half = LevelFrom(cap, at);
  const double global = LevelFrom(cap, at);
  // Half the amplitude is 20 * log10(0.5) = -6.02 dB, whether it comes from the channel's 0.5 or
  // from 5000 of 10000 for all samples.
  EXPECT_NEAR(Db(half / full), -6.02, 0.3);
  EXPECT_NEAR(Db(global / full), -6.02, 0.3);
}

TEST_F(BassTest, StoppedOutputHoldsItsChannelsUntilStart) {
  const HSAMPLE sample = Load({440.0, 0.6}, 0);
  const HCHANNEL c = Start(sample);
  Wait(200ms);
  ASSERT_TRUE(BASS_Stop());
  // A channel started while the output is stopped is accepted, and it waits beside the held one.
  const HCHANNEL later = Start(Load({660.0, 0.2}, 0));
  Wait(400ms);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_PLAYING) << "held, not ended";
  ASSERT_TRUE(BASS_Start());
  Wait(700ms);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelIsActive(later), BASS_ACTIVE_STOPPED);
  const Capture cap = Finish();
  ASSERT_GT(cap.Frames(), 0u) << "the output file stays whole";
  const double onset = cap.Onset();
  ASSERT_GE(onset, 0.0);
  // The first stretch lasts about 0.2 s, so searching from 0.25 s skips it and finds the restart.
  // Heard time of 0.2 s and stopped time of 0.4 s put that at 0.6 s.
  const double resumed = cap.Onset(onset + 0.25);
  EXPECT_NEAR(resumed - onset, 0.6, 0.1) << "silent while stopped";
  // Both play on from where they were: the held tone's last 0.4 s beside the waiting one.
  EXPECT_GT(cap.Rms(resumed + 0.25, resumed + 0.35), 0.1);
  // The window above lies past the 0.2 s tone and inside the 0.4 s left of the held one; by 0.5 s
  // both are over.
  EXPECT_LT(cap.Rms(resumed + 0.5, resumed + 0.6), 0.001);
}

TEST_F(BassTest, ThreeDimensionalChannelsFadeWithDistanceAndPanToTheirSide) {
  const HSAMPLE sample = Load({440.0, 0.25, 0.5, 2}, BASS_SAMPLE_3D);
  ASSERT_NE(sample, 0u);
  const BASS_3DVECTOR origin{0, 0, 0}, front{0, 0, 1}, top{0, 1, 0};
  ASSERT_TRUE(BASS_Set3DPosition(&origin, &origin, &front, &top));
  BASS_Apply3D();
  // Ahead at 300, 600 and 2000 (beyond the maximum), then on the right: x is right, z ahead.
  const BASS_3DVECTOR places[4] = {{0, 0, 300}, {0, 0, 600}, {0, 0, 2000}, {300, 0, 0}};
  for (const BASS_3DVECTOR& p : places) {
    const HCHANNEL c = BASS_SampleGetChannel(sample, false);
    ASSERT_NE(c, 0u);
    ASSERT_TRUE(BASS_ChannelSet3DPosition(c, &p, nullptr, nullptr));
    // 300 is the distance of full volume and 1000 the one where fading ends. The position and
    // these settings take effect with BASS_Apply3D, called before the start so that the tone is
    // placed from its first moment.
    ASSERT_TRUE(BASS_ChannelSet3DAttributes(c, BASS_3DMODE_NORMAL, 300.0f, 1000.0f, -1, -1, 0.0f));
    BASS_Apply3D();
    BASS_3DVECTOR got;
    ASSERT_TRUE(BASS_ChannelGet3DPosition(c, &got, nullptr, nullptr));
    EXPECT_EQ(got.x, p.x);
    EXPECT_EQ(got.z, p.z);
    ASSERT_TRUE(BASS_ChannelPlay(c, false));
    Wait(400ms);
  }
  const Capture cap = Finish();
  double at = 0.0;
  const double near = LevelFrom(cap, at);
  const double twice = LevelFrom(cap, at);
  const double far = LevelFrom(cap, at);
  // A copy is passed on so that the time after the call is at hand. It ends 0.3 s past the onset,
  // so 0.25 s and 0.05 s before it bound the same window for the left channel.
  double right = at;
  const double rightSide = LevelFrom(cap, right, 1);
  const double leftSide = cap.Rms(right - 0.25, right - 0.05, 0);
  EXPECT_NEAR(Db(twice / near), -6.02, 0.3);
  // The gain is the minimum distance over the actual one: 300 / 600 is a half, or -6.02 dB. At
  // 2000 the distance is held at the maximum, and 300 / 1000 gives -10.46 dB.
  EXPECT_NEAR(Db(far / near), -10.46, 0.3);
  // The small floor keeps a wholly silent left channel from causing a division by zero.
  EXPECT_GT(Db(rightSide / std::max(leftSide, 1e-9)), 20.0);
}

TEST_F(BassTest, StereoFilesPlayedInThreeDimensionsAreMixedDownAndPlaced) {
  // Left loud, right silent in the file: mixed down, the sound stands where it is placed.
  const HSAMPLE sample = Load({440.0, 0.25, 0.5, 2, 44100, false, 0.0}, BASS_SAMPLE_3D);
  ASSERT_NE(sample, 0u);
  const HCHANNEL c = BASS_SampleGetChannel(sample, false);
  const BASS_3DVECTOR right{300, 0, 0};
  BASS_ChannelSet3DPosition(c, &right, nullptr, nullptr);
  BASS_ChannelSet3DAttributes(c, BASS_3DMODE_NORMAL, 300.0f, 1000.0f, -1, -1, 0.0f);
  BASS_Apply3D();
  BASS_ChannelPlay(c, false);
  Wait(400ms);
  const Capture cap = Finish();
  const double onset = cap.Onset();
  ASSERT_GE(onset, 0.0);
  // If the file's own balance survived, the left side would be the loud one. A right side 20 dB
  // stronger needs the mix down first and the placing after it.
  EXPECT_GT(Db(cap.Rms(onset + 0.05, onset + 0.2, 1) / std::max(cap.Rms(onset + 0.05, onset + 0.2, 0), 1e-9)), 20.0);
}

// Counts a channel's end syncs and stops it after a number of passes, as the plug-in does.
struct Passes {
  // Syncs run on another thread than the test, so the count is atomic.
  std::atomic<int> ends{0};
  int stopAfter = 0;
};
void CountPass(HSYNC, uint32_t channel, uint32_t, void* user) {
  auto* p = static_cast<Passes*>(user);
  // With stopAfter = 2 the first two ends let the loop go on, and the third, 3 > 2, stops the
  // channel from within its own sync.
  if (++p->ends > p->stopAfter) BASS_ChannelStop(channel);
}

TEST_F(BassTest, EndSyncsMarkEachPassOfALoopingChannel) {
  const HSAMPLE sample = Load({440.0, 0.2}, BASS_SAMPLE_LOOP);
  ASSERT_NE(sample, 0u);
  const HCHANNEL c = BASS_SampleGetChannel(sample, false);
  Passes passes;
  passes.stopAfter = 2;
  ASSERT_NE(BASS_ChannelSetSync(c, BASS_SYNC_END, 0, &CountPass, &passes), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(c, false));
  Wait(1000ms);
  EXPECT_EQ(passes.ends.load(), 3);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_STOPPED);
  const Capture cap = Finish();
  const double onset = cap.Onset();
  ASSERT_GE(onset, 0.0);
  // Three passes of 0.2 s last 0.6 s, so this window spans both joins between them.
  EXPECT_GT(cap.Rms(onset + 0.02, onset + 0.58), 0.1) << "three passes without a gap";
  EXPECT_LT(cap.Rms(onset + 0.66, onset + 0.9), 0.001) << "silence after the third";
}

void StopOnSlide(HSYNC, uint32_t channel, uint32_t, void* user) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
  BASS_ChannelStop(channel);
}

TEST_F(BassTest, ASlideMovesTheVolumeLinearlyAndItsOneTimeSyncRunsAtItsEnd) {
  // A looping sample can't end by itself, so it is the slide's sync that stops the channel.
  const HSAMPLE sample = Load({440.0, 1.0}, BASS_SAMPLE_LOOP);
  const HCHANNEL c = Start(sample);
  std::atomic<int> slides{0};
  ASSERT_NE(BASS_ChannelSetSync(c, BASS_SYNC_SLIDE | BASS_SYNC_ONETIME, 0, &StopOnSlide, &slides), 0u);
  const auto start = std::chrono::steady_clock::now();
  // From 1 to 0 in 500 ms, a linear slide stands at 0.5 after the 250 ms wait.
  ASSERT_TRUE(BASS_ChannelSlideAttribute(c, BASS_ATTRIB_VOL, 0.0f, 500));
  float mid = -1.0f;
  Wait(250ms);
  BASS_ChannelGetAttribute(c, BASS_ATTRIB_VOL, &mid);
  while (BASS_ChannelIsActive(c) == BASS_ACTIVE_PLAYING && std::chrono::steady_clock::now() - start < 2s) Wait(2ms);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NEAR(mid, 0.5f, 0.1f);
  // The loop gives up after 2 s, so a sync that never comes fails here and doesn't hang the test.
  EXPECT_NEAR(took, 0.5, 0.05);
  EXPECT_EQ(slides.load(), 1);
  Finish();
}

// The caller's file for a stream: a string read in whatever pieces the decoder asks for.
struct UserFile {
  std::string bytes;
  uint64_t position = 0;
  std::atomic<int> closes{0};
};
// The functions are matched by position: close, length, read, seek. They get the UserFile back as
// their last argument, so it must outlive the stream.
const BASS_FILEPROCS kUserFile = {
    [](void* u) { static_cast<UserFile*>(u)->closes++; },
    [](void* u) -> uint64_t { return static_cast<UserFile*>(u)->bytes.size(); },
    [](void* buffer, uint32_t length, void* u) -> uint32_t {
      auto* f = static_cast<UserFile*>(u);
      // A read gives at most what is left, and 0 at the end. The subtraction can't wrap because
      // the position never passes the size: reads stop there, and the seek below refuses larger
      // offsets.
      const uint64_t n = std::min<uint64_t>(length, f->bytes.size() - f->position);
      std::memcpy(buffer, f->bytes.data() + f->position, n);
      f->position += n;
      return static_cast<uint32_t>(n);
    },
    [](uint64_t offset, void* u) {
      auto* f = static_cast<UserFile*>(u);
      if (offset > f->bytes.size()) return false;
      f->position = offset;
      return true;
    }};

TEST_F(BassTest, AUserFileStreamDecodesWholeAndFreesItselfAtItsEnd) {
  UserFile file;
  file.bytes = ToneFile({660.0, 1.2, 0.5, 2, 44100, true});
  ASSERT_FALSE(file.bytes.empty());
  const HSTREAM s = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_AUTOFREE, &kUserFile, &file);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(s, false));
  Wait(1600ms);
  EXPECT_EQ(BASS_ChannelIsActive(s), BASS_ACTIVE_STOPPED);
  // Since the stream frees itself when it ends, its handle is already invalid, and the caller's
  // file has been closed once and not again by this call.
  EXPECT_FALSE(BASS_StreamFree(s)) << "freed at its end";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(file.closes.load(), 1);
  const Capture cap = Finish();
  const double onset = cap.Onset();
  ASSERT_GE(onset, 0.0);
  EXPECT_NEAR(cap.Frequency(onset + 0.05, onset + 1.1), 660.0, 6.6);
  EXPECT_GT(cap.Rms(onset + 1.05, onset + 1.15), 0.1) << "chunks past the first are decoded";
  EXPECT_LT(cap.Rms(onset + 1.3, onset + 1.5), 0.001);
}

TEST_F(BassTest, ANinthStartTakesOverTheChannelPlayedLongest) {
  const HSAMPLE sample = Load({440.0, 2.0}, BASS_SAMPLE_OVER_POS);
  std::vector<HCHANNEL> channels;
  for (int i = 0; i < 8; ++i) {
    channels.push_back(Start(sample));
    // The short waits give the channels different play positions, so that one of them is clearly
    // the longest played.
    Wait(2ms);
  }
  const HCHANNEL ninth = Start(sample);
  // A stopped channel and a dead handle both read as stopped; the error code checked next tells
  // them apart.
  EXPECT_EQ(BASS_ChannelIsActive(channels[0]), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << "the oldest channel is gone";
  for (size_t i = 1; i < channels.size(); ++i) EXPECT_EQ(BASS_ChannelIsActive(channels[i]), BASS_ACTIVE_PLAYING);
  EXPECT_EQ(BASS_ChannelIsActive(ninth), BASS_ACTIVE_PLAYING);
  // Without the flag a ninth is refused.
  const HSAMPLE plain = Load({440.0, 2.0}, 0, 1);
  Start(plain);
  EXPECT_EQ(BASS_SampleGetChannel(plain, false), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOCHAN);
  Finish();
}

TEST_F(BassTest, DataThatIsNotASoundFileGivesNoSample) {
  const std::string wav = ToneFile({440.0, 0.2});
  // Neither a WAV cut to 30 bytes nor plain text may become a sample. The failure must show as a
  // handle of 0 with the format error, so callers can tell bad data from a device problem.
  const std::string cases[] = {wav.substr(0, 30), std::string(), "<?xml version=\"1.0\"?><XAP/>",
                               std::string(64, '\0')};
  for (const std::string& bytes : cases) {
    EXPECT_EQ(BASS_SampleLoad(true, bytes.data(), 0, static_cast<uint32_t>(bytes.size()), 8, 0), 0u) << bytes.size();
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM) << bytes.size();
  }
  UserFile file;
  file.bytes = "not a sound";
  EXPECT_EQ(BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, 0, &kUserFile, &file), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  EXPECT_EQ(file.closes.load(), 1) << "the file is closed when the stream cannot be made";
  Finish();
}

// A sync that holds its call until told to go on.
struct Gate {
  // The test waits on inside and the sync waits on release, each on its own thread, hence the
  // atomics.
  std::atomic<bool> inside{false}, release{false};
};
void HoldSync(HSYNC, uint32_t, uint32_t, void* user) {
  auto* g = static_cast<Gate*>(user);
  g->inside = true;
  while (!g->release) std::this_thread::sleep_for(1ms);
  g->inside = false;
}

TEST_F(BassTest, RemovingASyncWaitsForItsCallUnderWay) {
  const HSAMPLE sample = Load({440.0, 0.05}, 0);
  const HCHANNEL c = BASS_SampleGetChannel(sample, false);
  Gate gate;
  const HSYNC sync = BASS_ChannelSetSync(c, BASS_SYNC_END, 0, &HoldSync, &gate);
  BASS_ChannelPlay(c, false);
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (!gate.inside && std::chrono::steady_clock::now() < end) Wait(1ms);
  ASSERT_TRUE(gate.inside);
  // The removal below blocks the test's thread, so another one has to open the gate 100 ms later.
  std::thread releaser([&] {
    Wait(100ms);
    gate.release = true;
  });
  EXPECT_TRUE(BASS_ChannelRemoveSync(c, sync));
  // HoldSync clears the flag as its last step, so finding it clear shows that the removal waited.
  // The gate lives on this stack, and a caller may drop a sync's data only because of that wait.
  EXPECT_FALSE(gate.inside) << "RemoveSync returned while the procedure still ran";
  releaser.join();
  Finish();
}

TEST(BassLifeTest, AProcessMayEndWithoutFree) {
  UseWaveOutput();
  // The child inherits a copy of any unwritten output and std::exit would write it again, so the
  // buffers are emptied before the fork.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    // std::exit runs the static destructors and exit handlers while the device is still open. If
    // they hang, the alarm ends the child by a signal, which the parent sees as no normal exit;
    // code 3 means that Init itself failed.
    std::exit(BASS_Init(-1, 44100, BASS_DEVICE_3D, nullptr, nullptr) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(BassLifeTest, CallsBeforeInitAndASecondInitFail) {
  UseWaveOutput();
  EXPECT_EQ(BASS_SampleGetChannel(1, false), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_ChannelPlay(1, false));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  ASSERT_TRUE(BASS_Init(-1, 44100, BASS_DEVICE_3D, nullptr, nullptr)) << BASS_ErrorGetCode();
  // The second call asks for other settings on purpose: the frequency and flags read below must
  // still be those of the first.
  EXPECT_FALSE(BASS_Init(-1, 22050, BASS_DEVICE_3D | BASS_DEVICE_8BITS, nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  BASS_INFO info;
  ASSERT_TRUE(BASS_GetInfo(&info));
  EXPECT_EQ(info.freq, 44100u);
  EXPECT_EQ(info.initflags, BASS_DEVICE_3D);
  EXPECT_TRUE(BASS_Free());
  EXPECT_FALSE(BASS_Free());
}

}  // namespace
}  // namespace tln_test
