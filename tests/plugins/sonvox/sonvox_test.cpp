// The sound plug-in's manager: its project reader, cues, groups, channels, 3D placement and
// music lock, heard through OpenAL Soft's wave output where the behaviour is a sound.
#include <atomic>
#include <cmath>
#include <future>

#include "tests/plugins/sonvox/sonvox_fixture.h"

namespace tln_test {
namespace {

// Categories 0 Global, 1 Default (-6 dB), 2 Music, 3 Limited (3 instances, fades 250/500 ms).
// Wave bank 0 holds samples, wave bank 1 streams. Cues name their sounds by index.
const std::string kProject =
    "<XAP><Categories>" + Category("Global", 0) + Category("Default", -600) + Category("Music", 0) +
    Category("Limited", 0, 3, 250, 500) +
    "</Categories>"
    "<WaveBank name=\"samples\"><Wave name=\"t440\" file=\"sfx/t440.wav\"/><Wave name=\"t660\" file=\"sfx/t660.wav\"/>"
    "<Wave name=\"b\" file=\"sfx/b.wav\"/><Wave name=\"long\" file=\"sfx/long.wav\"/>"
    "<Wave name=\"short\" file=\"sfx/short.wav\"/><Wave name=\"bad\" file=\"sfx/bad.wav\"/></WaveBank>"
    "<WaveBank name=\"streams\" streaming=\"yes\"><Wave name=\"a\" file=\"sfx/a.wav\"/></WaveBank>"
    "<SoundBank name=\"bank\">" +
    Sound("tone", "Global", "", {0}) + Sound("quiet", "Default", "", {0}) + Sound("pos", "Global", "Game3dSound", {0}) +
    Sound("t660", "Global", "", {1}) + Sound("b", "Global", "", {2}) + Sound("limited", "Limited", "", {3}) +
    Sound("loop2", "Global", "", {4}, 2) + Sound("stream", "Global", "", {256}) + Sound("bad", "Global", "", {5}) +
    Sound("forever", "Global", "", {4}, 255) +
    Cue("Tone", {0}) + Cue("Quiet", {1}) + Cue("Pos", {2}) + Cue("Vars", {0, 3, 4}) + Cue("Limited", {5}) +
    Cue("Loop2", {6}) + Cue("Stream", {7}) + Cue("Bad", {8}) + Cue("Forever", {9}) +
    "</SoundBank><SoundBank name=\"other\">" + Sound("o", "Global", "", {0}) + Cue("Never", {0}) + "</SoundBank></XAP>";

// Starts each case with the manager running on kProject and its tone files in the scratch folder.
// Two files differ on purpose from what the project names: "sfx/b.wav" and "sfx/a.wav" exist only
// as .ogg files, so loading them has to fall back on the other extension.
class SonvoxProjectTest : public SonvoxTest {
 protected:
  void SetUp() override {
    SonvoxTest::SetUp();
    Put("sfx/t440.wav", {440.0, 0.25});
    Put("sfx/t660.wav", {660.0, 0.25});
    Put("sfx/b.ogg", {440.0, 0.25, 0.5, 1, 44100, true});
    Put("sfx/long.wav", {440.0, 3.0});
    Put("sfx/short.wav", {440.0, 0.2});
    Put("sfx/a.ogg", {440.0, 0.5, 0.5, 1, 44100, true});
    // Only the first 20 bytes of a tone file are written, so the file is found and opened but
    // cannot be read as a sound.
    data.Put("sfx/bad.wav", ToneFile({440.0, 0.25}).substr(0, 20));
    Start(kProject);
  }
  // Gives the cue's id, or -1 when nothing was added. The id is the bank index plus 256 times the
  // cue index, so 0 is a valid id and callers must test for a negative value.
  int Add(const char* cue) { return sound->AddSound(CStr(cue), 1, 1, 128, 0); }
  // Refers into the library's global tables, which SonvoxTest::SetUp empties, so it may be called
  // only once Start has read a project. The index is not checked.
  static snd::SoundBank& Bank(int b = 0) { return snd::Project().soundBanks[static_cast<size_t>(b)]; }
};

// ---- project, cues, groups -----------------------------------------------------------------

TEST_F(SonvoxProjectTest, CategoriesBecomeTheFirstGroups) {
  const auto& categories = snd::Project().categories;
  ASSERT_EQ(categories.size(), 4u);
  // The project gives volumes in hundredths of a decibel: -600 is -6 dB, and 10^(-6/20) is about
  // 0.501.
  EXPECT_NEAR(categories[1].volume, 0.501f, 0.001f);
  EXPECT_FLOAT_EQ(categories[0].volume, 1.0f);
  EXPECT_EQ(sound->GetGroupIndex(CStr("Music")), 2);
  // Index 0 is the answer both for "Global" and for a name that is not found, so a caller cannot
  // tell the two apart by it.
  EXPECT_EQ(sound->GetGroupIndex(CStr("Global")), 0) << "the search starts at index 1";
  EXPECT_EQ(sound->GetGroupIndex(CStr("nothing")), 0);
  // An index out of range, here -1, answers with the name of group 0.
  EXPECT_EQ(sound->GetGroupName(-1), CStr("Global"));
  EXPECT_EQ(Bank().sounds[2].kind, snd::kSound3D);
  EXPECT_EQ(Bank().sounds[0].kind, snd::kSound2D);
}

TEST_F(SonvoxProjectTest, AddSoundLoadsEachWaveOnceAndNamesBankAndCue) {
  // The cue's sounds 0, 3 and 4 play waves 0, 1 and 2, so this one call has to load all three
  // files.
  const int vars = Add("vars");  // names compare without case
  // Cue 3 of bank 0 gives 3 * 256 + 0 = 768.
  EXPECT_EQ(vars, 0 + 256 * 3);
  const int t440 = snd::Project().waveBanks[0].waves[0].loadedIndex;
  EXPECT_GE(t440, 0);
  EXPECT_EQ(Add("Tone"), 0);
  EXPECT_EQ(snd::Project().waveBanks[0].waves[0].loadedIndex, t440) << "loaded once";
  EXPECT_EQ(Add("Vars"), vars);
  EXPECT_EQ(Add("missing"), -1);
  EXPECT_EQ(Add(""), -1);
  EXPECT_TRUE(SoundLog::Has("[ ERROR ]Sound : Can't add sound, because filename is empty !"));
  // The missing sample "sfx/b.wav" came from "sfx/b.ogg".
  EXPECT_GE(snd::Project().waveBanks[0].waves[2].loadedIndex, 0) << SoundLog::All();
}

TEST_F(SonvoxProjectTest, PlayCyclesVariationsTracksAndEntries) {
  // The cue has three variations. Its counter, read after each Play, names the variation just
  // chosen, so four plays give 0, 1, 2 and then 0 again.
  const int vars = Add("Vars");
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(sound->Play(vars, 0, false, 0), 0);
    seen.push_back(Bank().cues[3].variationCounter);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(SonvoxProjectTest, AStreamingWaveOpensItsOggFile) {
  // The sound's wave number 256 is written as bank 256 / 256 = 1 and entry 256 % 256 = 0, the one
  // wave of the streaming bank.
  const int stream = Add("Stream");
  ASSERT_GE(stream, 0);
  const int channel = sound->Play(stream, 0, false, 0);
  EXPECT_GT(channel, 0) << SoundLog::All();
  EXPECT_TRUE(sound->IsPlaying(channel));
}

TEST(SonvoxOggName, OnlyAFinalFourCharacterExtensionIsReplaced) {
  // The dot must stand exactly fourth from the end. In "a.wave" that character is 'w', so ".ogg"
  // is appended instead; "ab" and the empty name are too short to have such an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"sfx/a.wav", "sfx/a.ogg"}, {"a.wave", "a.wave.ogg"}, {"ab", "ab.ogg"}, {"", ".ogg"}, {"x.mp3", "x.ogg"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(snd::OggName(CStr(in)), CStr(out)) << in;
}

// Id 1 is also the index of a loaded sound here. Play must split the id into bank 1 and cue 0 and
// find that cue not added, rather than use the number as a sound index.
TEST_F(SonvoxProjectTest, ACueNeverAddedPlaysNothingEvenWhereALoadedSoundHasItsNumber) {
  ASSERT_GE(Add("Vars"), 0);  // three loaded sounds: indices 0 .. 2
  // "Never" is cue 0 of bank 1: id 1.
  EXPECT_EQ(sound->Play(1, 0, false, 0), -1);
}

TEST_F(SonvoxProjectTest, AfterUnloadAnAddedCuePlaysAgain) {
  const int tone = Add("Tone");
  ASSERT_TRUE(sound->Unload(false));
  EXPECT_EQ(snd::Project().waveBanks[0].waves[0].loadedIndex, -1);
  // The id outlives the unload because it is built from bank and cue indices, not from what is
  // loaded. With the wave's index back at -1, Play itself has to load the file again.
  const int channel = sound->Play(tone, 0, false, 0);
  EXPECT_GT(channel, 0) << "the main menu's sounds play after a level load";
  EXPECT_TRUE(sound->IsPlaying(channel));
}

TEST_F(SonvoxProjectTest, AFileThatIsNotASoundGivesTwoLinesAndNoChannel) {
  const int bad = Add("Bad");
  EXPECT_EQ(bad, -1);
  EXPECT_TRUE(SoundLog::Has("[ ERROR ]Sound : Can't load data from file sfx/bad.wav"));
  EXPECT_TRUE(SoundLog::Has("Bass error: unsupported file format"));
}

TEST_F(SonvoxProjectTest, ReleaseCueFreesItsWaves) {
  const int tone = Add("Tone");
  EXPECT_FALSE(sound->ReleaseCue(0)) << "id 0 is never released";
  const int vars = Add("Vars");
  EXPECT_TRUE(sound->ReleaseCue(vars));
  // Wave 1 is the one to check because no cue but Vars uses it; wave 0 is shared with Tone, which
  // was added too.
  EXPECT_EQ(snd::Project().waveBanks[0].waves[1].loadedIndex, -1);
  EXPECT_GE(tone, 0);
}

// ---- heard ---------------------------------------------------------------------------------

double LevelAfter(const Capture& c, double& at, int channel = 2) {
  // Steps through the recording one sound per call, so calls must follow the order in which the
  // sounds were played. The level is taken from 50 to 200 ms after the onset, inside a 250 ms tone
  // and clear of its edges.
  const double onset = c.Onset(at);
  EXPECT_GE(onset, 0.0);
  // 0.3 s past the onset lies after the end of a 0.25 s tone and before the next one, which the
  // cases start about 0.4 s after the last. The next search therefore begins in silence.
  at = onset + 0.3;
  return c.Rms(onset + 0.05, onset + 0.2, channel);
}

TEST_F(SonvoxProjectTest, TwoDimensionalCuesPlayAtTheirToneAndTheirGroupsLevels) {
  const int tone = Add("Tone"), quiet = Add("Quiet");
  sound->Play(tone, 0, false, 0);
  // Longer than the 250 ms tone, which leaves about 150 ms of silence for the next onset to stand
  // out from.
  Wait(400);
  sound->Play(quiet, 0, false, 0);
  Wait(400);
  EXPECT_EQ(sound->SetGroupVolume(CStr("Global"), 0.5f), 1);
  // The Global group also drives the output's two master volumes, whose full scale is 10000: 0.5
  // becomes 5000. They outlast the manager, which is why SetUp puts them back to 10000 before each
  // case.
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_GVOL_SAMPLE), 5000u);
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_GVOL_STREAM), 5000u);
  sound->Play(tone, 0, false, 0);
  Wait(400);
  const Capture c = Heard();
  double at = 0.0;
  const double onset = c.Onset();
  EXPECT_NEAR(c.Frequency(onset + 0.02, onset + 0.22), 440.0, 4.4);
  // The three declarations run from left to right and each moves "at" to the next sound, so their
  // order must match the order of the Play calls.
  const double full = LevelAfter(c, at), category = LevelAfter(c, at), global = LevelAfter(c, at);
  EXPECT_NEAR(Db(category / full), -6.0, 0.3);
  // Halving the amplitude is 20 * log10(0.5), about -6.02 dB, which nearly equals the -6 dB of the
  // Default category.
  EXPECT_NEAR(Db(global / full), -6.0, 0.3);
}

TEST_F(SonvoxProjectTest, ThreeDimensionalCuesUseTheDefaultDistancesAndTheListenersFrame) {
  const int pos = Add("Pos");
  const CVector zero(0, 0, 0);
  // With the listener at the origin looking along +z and +y upward, +x is on the right; the last
  // place in the list below relies on this.
  sound->SetListener(zero, zero, CVector(0, 0, 1), CVector(0, 1, 0));
  sound->SetDefaultDistances(7, 1.0f, 2.0f);  // a channel handle: no effect
  // The default distances are 300 and 1000. At 300 the cue is at full level, at 600 it falls to
  // 300 / 600 or about -6 dB, and at 2000 the distance is held at 1000, giving 300 / 1000 or about
  // -10.5 dB. Unclamped it would be about -16.5 dB.
  for (const CVector& p : {CVector(0, 0, 300), CVector(0, 0, 600), CVector(0, 0, 2000), CVector(300, 0, 0)}) {
    // Handle -1 sets the pending place, which the next Play of a 3D sound takes, so it has to come
    // before Play.
    sound->Set3D(-1, p, zero);
    const int channel = sound->Play(pos, 0, false, 0);
    ASSERT_GT(channel, 0);
    BASS_3DVECTOR at;
    ASSERT_TRUE(BASS_ChannelGet3DPosition(static_cast<uint32_t>(channel), &at, nullptr, nullptr));
    EXPECT_EQ(at.z, p.z);
    Wait(400);
  }
  const Capture c = Heard();
  double at = 0.0;
  const double near = LevelAfter(c, at), twice = LevelAfter(c, at), far = LevelAfter(c, at);
  double side = at;
  const double right = LevelAfter(c, side, 1);
  // LevelAfter has left "side" 0.3 s past the onset, so this span is again 0.05 to 0.2 s after it:
  // the left channel over the same window as the right.
  const double left = c.Rms(side - 0.25, side - 0.1, 0);
  EXPECT_NEAR(Db(twice / near), -6.0, 0.3);
  EXPECT_NEAR(Db(far / near), -10.5, 0.3);
  EXPECT_GT(Db(right / std::max(left, 1e-9)), 20.0);
}

TEST_F(SonvoxProjectTest, SetThreeDOnAChannelMovesItToThePendingPlace) {
  const int pos = Add("Pos");
  const CVector zero(0, 0, 0);
  sound->Set3D(-1, CVector(1, 2, 3), zero);
  const int channel = sound->Play(pos, 0, false, 0);
  BASS_3DVECTOR at;
  ASSERT_TRUE(BASS_ChannelGet3DPosition(static_cast<uint32_t>(channel), &at, nullptr, nullptr));
  EXPECT_EQ(std::vector<float>({at.x, at.y, at.z}), std::vector<float>({1, 2, 3}));
  sound->Set3D(-1, CVector(4, 5, 6), zero);
  // With a channel handle the call applies the pending place and ignores its own position: the
  // channel ends at (4, 5, 6), not (9, 9, 9). The pending place must therefore be set with handle
  // -1 first.
  EXPECT_TRUE(sound->Set3D(channel, CVector(9, 9, 9), zero));
  BASS_ChannelGet3DPosition(static_cast<uint32_t>(channel), &at, nullptr, nullptr);
  EXPECT_EQ(std::vector<float>({at.x, at.y, at.z}), std::vector<float>({4, 5, 6}));
}

// ---- channels ------------------------------------------------------------------------------

float VolumeOf(int channel) {
  // Starts at -1, outside the levels the cases expect, so a read that sets nothing cannot pass for
  // a real volume.
  float v = -1.0f;
  BASS_ChannelGetAttribute(static_cast<uint32_t>(channel), BASS_ATTRIB_VOL, &v);
  return v;
}

TEST_F(SonvoxProjectTest, AFullGroupFadesOutItsNewestAndFadesTheNewChannelIn) {
  const int cue = Add("Limited");
  std::vector<int> channels;
  // Three channels fill the Limited category. Its wave lasts 3 s, so none of them ends by itself
  // during the case, and the short waits make the last one clearly the newest.
  for (int i = 0; i < 3; ++i) {
    channels.push_back(sound->Play(cue, 0, false, 0));
    Wait(5);
  }
  const auto start = std::chrono::steady_clock::now();
  const int fresh = sound->Play(cue, 0, false, 0);
  Wait(125);
  // 125 of 250 ms gives 0.5.
  EXPECT_NEAR(VolumeOf(fresh), 0.5f, 0.1f) << "raised over 250 ms";
  // 1 - 125 / 500 = 0.75. This holds only if the channel was already at full level when the fade
  // began, although it was just a few milliseconds old: the fade-in is for a channel that
  // displaces another.
  EXPECT_NEAR(VolumeOf(channels[2]), 0.75f, 0.1f) << "lowered over 500 ms";
  // The two-second limit makes a channel that never stops fail the check below instead of hanging
  // the program.
  while (BASS_ChannelIsActive(static_cast<uint32_t>(channels[2])) == BASS_ACTIVE_PLAYING &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    Wait(2);
  }
  const double stopped = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NEAR(stopped, 0.5, 0.05);
  EXPECT_FLOAT_EQ(VolumeOf(fresh), 1.0f);
  EXPECT_TRUE(sound->IsPlaying(channels[0]));
  EXPECT_TRUE(sound->IsPlaying(channels[1]));
  EXPECT_TRUE(sound->IsPlaying(fresh));
}

TEST_F(SonvoxProjectTest, AnUnlimitedGroupNeverDisplacesAndStartsAtFullLevel) {
  const int cue = Add("Tone");
  std::vector<int> channels;
  // A max_instances of 255 stands for no limit. The five starts follow without a wait, so all of
  // them should still be sounding when checked.
  for (int i = 0; i < 5; ++i) channels.push_back(sound->Play(cue, 0, false, 0));
  for (int c : channels) {
    EXPECT_TRUE(sound->IsPlaying(c));
    EXPECT_FLOAT_EQ(VolumeOf(c), 1.0f);
  }
}

TEST_F(SonvoxProjectTest, LoopCountTwoPlaysThreeTimesAndLoopCount255UntilStopped) {
  const int loop2 = Add("Loop2"), forever = Add("Forever");
  const int channel = sound->Play(loop2, 0, false, 0);
  // One play and two repeats of a 0.2 s wave last 0.6 s, so the channel is over by now.
  Wait(1000);
  EXPECT_FALSE(sound->IsPlaying(channel));
  const int endless = sound->Play(forever, 0, false, 0);
  // Longer than the 0.6 s of the counted loop, so a channel still playing here is not merely
  // repeating twice.
  Wait(900);
  EXPECT_TRUE(sound->IsPlaying(endless));
  EXPECT_TRUE(sound->Stop(endless));
  const Capture c = Heard();
  const double onset = c.Onset();
  EXPECT_GT(c.Rms(onset + 0.02, onset + 0.58), 0.1);
  // The silent span starts after the 0.6 s of the three plays and ends before the endless sound,
  // which began about 1 s after the first.
  EXPECT_LT(c.Rms(onset + 0.66, onset + 0.95), 0.001);
}

TEST_F(SonvoxProjectTest, VolumesReadAsWholeNumbers) {
  const int channel = sound->Play(Add("Long"), 0, false, 0);
  const int tone = sound->Play(Add("Tone"), 0, false, 0);
  ASSERT_GT(tone, 0);
  sound->SetVolume(tone, 0.7f, 0);
  // The volume reads back with its fraction cut off, not rounded: 0.7 gives 0, and only 1.0 gives
  // 1.
  EXPECT_EQ(sound->GetVolume(tone), 0.0);
  sound->SetCueVolume(tone, 1.0f);
  EXPECT_EQ(sound->GetVolume(tone), 1.0);
  EXPECT_EQ(channel, -1) << "no cue is named Long";
  EXPECT_EQ(snd::BassErrorText(26), CStr(""));
  EXPECT_EQ(snd::BassErrorText(41), CStr("unsupported file format"));
}

// ---- the music lock ------------------------------------------------------------------------

TEST_F(SonvoxProjectTest, TheMusicLockHoldsTheLoadingAndPlayingCallsOnly) {
  // The cues are added before the lock is taken elsewhere, since AddSound is itself one of the
  // calls that wait for it.
  const int tone = Add("Tone"), quiet = Add("Quiet"), vars = Add("Vars");
  const int channel = sound->Play(tone, 0, false, 0);
  std::shared_ptr<std::recursive_mutex> lock = snd::OpenMusicMutex();
  std::promise<void> held, done;
  // The lock is recursive, so holding it on this thread would not hold up calls made here; a
  // second thread has to own it.
  std::thread holder([&] {
    lock->lock();
    held.set_value();
    done.get_future().wait();
    lock->unlock();
  });
  // Without this wait the calls below could run before the holder has the lock and would prove
  // nothing.
  held.get_future().wait();
  // These return at once while another thread holds the lock.
  const CVector zero(0, 0, 0);
  EXPECT_TRUE(sound->Stop(channel));
  EXPECT_TRUE(sound->SetVolume(channel, 1.0f, 0));
  EXPECT_TRUE(sound->Set3D(-1, zero, zero));
  EXPECT_TRUE(sound->SetListener(zero, zero, CVector(0, 0, 1), CVector(0, 1, 0)));
  EXPECT_TRUE(sound->PauseGroup(0, false));
  // These wait for it.
  const std::function<void()> waiting[] = {
      [&] { sound->AddSound(CStr("Tone"), 0, 0, 0, 0); }, [&] { sound->Play(vars, 0, false, 0); },
      [&] { sound->IsPlaying(channel); }, [&] { sound->ReleaseCue(quiet); }, [&] { sound->Unload(false); }};
  const int variation = Bank().cues[3].variationCounter;
  std::vector<std::future<void>> calls;
  // Each call gets a thread of its own, so that all five can be blocked at the same time.
  for (const auto& call : waiting) calls.push_back(std::async(std::launch::async, call));
  // Only EXPECT may be used while the lock is held. An early return would destroy the futures
  // first, and those of std::async wait for their calls, which wait for a holder that is never
  // told to let go.
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "call " << i;
  }
  // A waiting Play has not yet chosen the cue's next variation.
  EXPECT_EQ(Bank().cues[3].variationCounter, variation);
  done.set_value();
  holder.join();
  // Once the lock is free the calls may run in any order, so only their completion is checked,
  // within a bound that keeps a deadlock from passing.
  for (auto& f : calls) EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// ---- life ----------------------------------------------------------------------------------

TEST_F(SonvoxTest, InitOnceWithSixteenBitOutputForAnyOtherDepth) {
  sound = createISound(g_Kernel);
  // Before Init every operation that tests the flag answers its failure value.
  EXPECT_EQ(sound->AddSound(CStr("x"), 0, 0, 0, 0), -1);
  EXPECT_EQ(sound->Play(0, 0, false, 0), -1);
  EXPECT_FALSE(sound->IsPlaying(1));
  EXPECT_FALSE(sound->Stop(1));
  EXPECT_EQ(sound->StopAll(), 0);
  EXPECT_EQ(sound->GetVolume(1), 0.0);
  EXPECT_FALSE(sound->Set3D(-1, CVector(0, 0, 0), CVector(0, 0, 0)));
  EXPECT_FALSE(sound->Unload(false));
  EXPECT_EQ(sound->Update(1.0, 0.01f), 0);
  std::vector<CStr> lines{CStr("a"), CStr("b")};
  EXPECT_EQ(sound->GetInfoLines(lines), 3);
  float lo = 0, hi = 0;
  // A handle other than 0 leaves the defaults at 300 and 1000; handle 0 replaces them. Both work
  // before Init.
  sound->SetDefaultDistances(5, 10.0f, 20.0f);
  sound->GetDefaultDistances(&lo, &hi);
  EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(300.0f, 1000.0f));
  sound->SetDefaultDistances(0, 10.0f, 20.0f);
  sound->GetDefaultDistances(&lo, &hi);
  EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(10.0f, 20.0f));

  // A depth of 24 falls back to 16 bits, seen as the 8-bit flag being absent; 8 keeps its flag.
  // The unchanged 44100 Hz shows that the second Init's 22050 was not taken.
  for (int bits : {24, 8}) {
    ASSERT_TRUE(sound->Init(&SoundLog::Callback, 44100, bits, 16));
    EXPECT_FALSE(sound->Init(&SoundLog::Callback, 22050, 16, 16)) << "a second Init changes nothing";
    BASS_INFO info;
    ASSERT_TRUE(BASS_GetInfo(&info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ((info.initflags & BASS_DEVICE_8BITS) != 0, bits == 8) << bits;
    EXPECT_EQ(sound->Update(1.0, 0.01f), 1);
    ReleaseSound();
    // Init works once per manager, so the next depth needs a new one. The one made in the last
    // round is never initialized and is released by TearDown.
    sound = createISound(g_Kernel);
  }
}

TEST_F(SonvoxTest, SoundGroupsFileErrorsAndDefaults) {
  Start("<XAP/>");
  // The cast is not checked at run time: it holds only while createISound returns an object
  // derived from snd::SoundGroups.
  auto* groups = static_cast<snd::SoundGroups*>(sound);
  EXPECT_EQ(groups->LoadSoundGroups(),
            CStr("[ ERROR ]Sound : Error reading SoundGroups: Can't open file: data/SoundGroups.xml"));
  // The XML breaks off inside a tag, so the file opens but cannot be parsed, which has a message
  // of its own.
  data.Put("data/SoundGroups.xml", "<SoundGroups><SoundGroup");
  EXPECT_EQ(groups->LoadSoundGroups(),
            CStr("[ ERROR ]Sound : Error reading SoundGroups: Can't read file: data/SoundGroups.xml"));
  data.Put("data/SoundGroups.xml", "<Other/>");
  EXPECT_EQ(groups->LoadSoundGroups(),
            CStr("[ ERROR ]Sound : Error reading SoundGroups: Can't find <SoundGroups> tag in file: data/SoundGroups.xml"));
  data.Put("data/SoundGroups.xml",
           "<SoundGroups><SoundGroup Type=\"Music\"/><SoundGroup Name=\"a\"/><SoundGroup Name=\"b\" Type=\"Dialog\"/></SoundGroups>");
  EXPECT_EQ(groups->LoadSoundGroups(), CStr(""));
  // The three entries give two groups: "b" has index 1, and index 2 is refused below.
  EXPECT_EQ(sound->GetGroupIndex(CStr("b")), 1);
  EXPECT_EQ(sound->GetGroupName(0), CStr("")) << "group 0 loses its name";
  float lo = 0, hi = 0;
  ASSERT_TRUE(sound->GetGroupDistances(0, &lo, &hi));
  // No entry names any distances, so 4 and 60 are the values a group gets by default.
  EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(4.0f, 60.0f));
  EXPECT_FALSE(sound->GetGroupDistances(2, &lo, &hi));
}

TEST_F(SonvoxTest, TheReaderGivesMissingNumbersFixedDefaultsAndDropsWhatPointsOutside) {
  Start("<XAP><Categories><Category name=\"Global\"/><Category name=\"Music\" volume=\"-600\"/></Categories>"
        "<WaveBank name=\"w\"><Wave name=\"x\" file=\"x.wav\"/></WaveBank>"
        "<SoundBank name=\"s\"><Sound name=\"first\" rpc_entry=\"game3dsound\" category=\"nope\"><Track>"
        "<PlayWaveEvent><WaveEntry bank_index=\"0\" entry_index=\"0\"/><WaveEntry bank_index=\"3\" entry_index=\"0\"/>"
        "<WaveEntry bank_index=\"0\" entry_index=\"1\"/><WaveEntry entry_index=\"0\"/></PlayWaveEvent></Track></Sound>"
        "<Cue name=\"c\"><SoundEntry index=\"0\"/><SoundEntry/><SoundEntry index=\"4\"/></Cue></SoundBank></XAP>");
  const snd::SoundCategory& global = snd::Project().categories[0];
  // A missing volume counts as 0 dB, which is a factor of 1.
  EXPECT_EQ(global.volume, 1.0f);
  EXPECT_EQ(global.maxInstances, 255);
  EXPECT_EQ(global.fadeIn, 0);
  EXPECT_EQ(global.fadeOut, 0);
  const snd::SoundInfo& first = snd::Project().soundBanks[0].sounds[0];
  EXPECT_EQ(first.kind, snd::kSound2D) << "the kind's name is case-sensitive";
  // An unknown category name falls back to category 0.
  EXPECT_EQ(first.category, 0);
  EXPECT_EQ(first.volume, 1.0f);
  // Of four entries only the first survives: bank 3 does not exist, entry 1 lies past the bank's
  // single wave, and the last one has no bank_index.
  ASSERT_EQ(first.tracks[0].entries.size(), 1u);
  EXPECT_EQ(first.tracks[0].entries[0].loopCount, 0);
  EXPECT_EQ(first.tracks[0].entries[0].weight, 1.0f);
  const snd::SoundCue& cue = snd::Project().soundBanks[0].cues[0];
  // A SoundEntry without an index reads as -1 and is dropped like index 4, since the bank has only
  // sound 0.
  EXPECT_EQ(cue.variations.size(), 1u);
  EXPECT_FALSE(cue.newVariationOnLoop);
  EXPECT_TRUE(SoundLog::Has("SoundBuild/sound.xml: WaveEntry bank_index 3 entry_index 0 of Sound \"first\" names no wave, dropped"));
  EXPECT_TRUE(SoundLog::Has("SoundBuild/sound.xml: WaveEntry bank_index 0 entry_index 1 of Sound \"first\""));
  EXPECT_TRUE(SoundLog::Has("SoundBuild/sound.xml: SoundEntry index -1 of Cue \"c\" names no Sound of its bank, dropped"));
  EXPECT_TRUE(SoundLog::Has("SoundEntry index 4 of Cue \"c\""));
  EXPECT_EQ(sound->GetGroupIndex(CStr("Music")), 1);
}

}  // namespace
}  // namespace tln_test
