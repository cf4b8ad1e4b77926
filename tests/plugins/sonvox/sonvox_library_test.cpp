// The built plug-in as the executable meets it: "Sonvox.dll" loaded from beside the test
// program, created through its one export with the engine's kernel, over OpenAL Soft's null
// output (or, in the no-device program, a driver list that names no back end).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "platform/base/Library.h"
#include "sound/ISound.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tone_file.h"
#include "tests/support/wave_output.h"

#ifndef TLN_SOUND_DRIVER
#define TLN_SOUND_DRIVER "null"
#endif

namespace tln_test {
namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;
void Collect(const CStr& text) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.emplace_back(text.c_str());
}

class SonvoxLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseWaveOutput(TLN_SOUND_DRIVER);
    ASSERT_TRUE(library.Load("Sonvox.dll")) << library.LastError();
    factory = reinterpret_cast<CreateISoundFn>(library.GetSymbol("createISound"));
    ASSERT_NE(factory, nullptr);
    data.Put("data/FileServer.cfg", "<FileServer enableMapping=\"false\"/>");
    data.Put("SoundBuild/sound.xml",
             "<XAP><Categories><Category name=\"Global\" volume=\"0\"/></Categories>"
             "<WaveBank name=\"w\"><Wave name=\"x\" file=\"x.wav\"/></WaveBank><SoundBank name=\"s\">"
             "<Sound name=\"x\" category=\"Global\"><Track><PlayWaveEvent><WaveEntry bank_index=\"0\" "
             "entry_index=\"0\"/></PlayWaveEvent></Track></Sound><Cue name=\"x\"><SoundEntry index=\"0\"/></Cue>"
             "</SoundBank></XAP>");
    data.Put("x.wav", ToneFile({440.0, 0.1}));
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(data.path().c_str())));
    g_lines.clear();
  }
  tln::Library library;
  CreateISoundFn factory = nullptr;
  TempFolder data{"TlnSonvox_"};
};

#if TLN_SOUND_DEVICE

TEST_F(SonvoxLibraryTest, OnlyTheFactoryIsExported) {
  EXPECT_EQ(library.GetSymbol("BASS_Init"), nullptr);
  EXPECT_EQ(library.GetSymbol("_ZN3snd13SonvoxManager4InitEPFvRK4CStrEiii"), nullptr);
}

// Counts the kernel blocks alive, so that a release can be seen to give back all it took.
std::atomic<long> g_liveBlocks{0};
tln::AllocHook g_alloc = nullptr;
tln::FreeHook g_free = nullptr;
void* CountingAlloc(size_t size, const char* file, int line) {
  void* p = g_alloc(size, file, line);
  if (p) ++g_liveBlocks;
  return p;
}
void CountingFree(void* p, const char* file, int line) {
  if (p) --g_liveBlocks;
  g_free(p, file, line);
}

TEST_F(SonvoxLibraryTest, ThePlugInsBlocksComeFromTheKernelAndGoBackAtRelease) {
  // The process-wide lock, held here, so that the plug-in opens it and makes none.
  std::shared_ptr<std::recursive_mutex> lock = snd::OpenMusicMutex();
  // A first run, so that what the libraries keep for good exists already.
  snd::ISound* warm = factory(g_Kernel);
  ASSERT_TRUE(warm->Init(&Collect, 44100, 16, 16));
  warm->AddSound(CStr("x"), 1, 1, 128, 0);
  warm->Play(0, 0, false, 0);
  warm->Release();
  for (bool play : {false, true}) {
    g_alloc = g_Kernel->m_fnAlloc;
    g_free = g_Kernel->m_fnFree;
    g_liveBlocks = 0;
    g_Kernel->m_fnAlloc = &CountingAlloc;
    g_Kernel->m_fnFree = &CountingFree;
    snd::ISound* sound = factory(g_Kernel);
    const long created = g_liveBlocks.load();
    // A host callback that keeps nothing, so that every block counted is the plug-in's.
    const bool init = sound && sound->Init([](const CStr&) {}, 44100, 16, 16);
    if (init && play) {
      EXPECT_EQ(sound->AddSound(CStr("x"), 1, 1, 128, 0), 0);
      EXPECT_GT(sound->Play(0, 0, false, 0), 0);
    }
    const long held = g_liveBlocks.load();
    if (sound) sound->Release();
    const long left = g_liveBlocks.load();
    g_Kernel->m_fnAlloc = g_alloc;
    g_Kernel->m_fnFree = g_free;
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(init);
    EXPECT_GE(created, 1) << "the manager comes from the kernel's hooks";
    EXPECT_GT(held, created) << "its tables too";
    EXPECT_EQ(left, 0) << (play ? "after a cue" : "after Init");
  }
}

#else

TEST_F(SonvoxLibraryTest, WithoutAnAudioDeviceInitFailsWithTheDriversText) {
  snd::ISound* sound = factory(g_Kernel);
  ASSERT_NE(sound, nullptr);
  EXPECT_FALSE(sound->Init(&Collect, 44100, 16, 16));
  EXPECT_EQ(sound->Update(1.0, 0.01f), 0);
  EXPECT_EQ(sound->AddSound(CStr("x"), 1, 1, 128, 0), -1);
  sound->Release();
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "Cannot initialize sound engine. Error: can't find a free/valid driver");
}

#endif

}  // namespace
}  // namespace tln_test
