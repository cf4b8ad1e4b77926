// Any bytes as the sound project "SoundBuild/sound.xml" read by the sound plug-in's manager:
// Init succeeds whatever the file holds; every cue of every bank can then be added, played
// three times over (variations, tracks and entries cycling) and released, and any cue id
// played, without a crash, a hang or an index outside a table; an element that points outside
// its table is dropped with a line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "fuzz/support/temp_input.h"
#include "plugins/sonvox/Sonvox.h"

extern "C" snd::ISound* createISound(tln::Kernel* kernel);

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Root() {
  static const std::string root = [] {
    const std::string r = fuzz_support::ScratchPath("fuzz_sound_project", "data");
    std::filesystem::create_directories(r + "/data");
    std::filesystem::create_directories(r + "/SoundBuild");
    std::filesystem::create_directories(r + "/sfx");
    std::ofstream(r + "/data/FileServer.cfg") << "<FileServer enableMapping=\"false\"/>";
    // One short WAV for the waves the seeds name; other names stay missing.
    static const unsigned char kWav[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                         1,   0,   1,   0,   0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0,
                                         'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0xF0, 0xFF};
    std::ofstream(r + "/sfx/tone.wav", std::ios::binary).write(reinterpret_cast<const char*>(kWav), sizeof kWav);
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    ::setenv("ALSOFT_LOGLEVEL", "0", 1);
    if (!g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(r.c_str()))) std::abort();
    return r;
  }();
  return root;
}

void Quiet(const CStr&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = Root();
  std::ofstream(root + "/SoundBuild/sound.xml", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
  snd::ISound* sound = createISound(g_Kernel);
  Check(sound != nullptr);
  Check(sound->Init(&Quiet, 44100, 16, 16));
  const snd::SoundProject& project = snd::Project();
  for (const snd::SoundBank& bank : project.soundBanks) {
    for (const snd::SoundCue& cue : bank.cues) {
      const int id = sound->AddSound(cue.name.IsEmpty() ? CStr("?") : cue.name, 1, 1, 128, 0);
      for (int i = 0; i < 3 && id >= 0; ++i) {
        const int channel = sound->Play(id, 0, false, 0);
        if (channel >= 0) sound->Stop(channel);
      }
      if (id > 0) sound->ReleaseCue(id);
    }
  }
  for (int id : {0, 1, 255, 256, 257, 65535, 0x7fffffff}) sound->Play(id, 0, false, 0);
  sound->SetGroupVolume(CStr("Music"), 0.5f);
  sound->Unload(false);
  sound->Release();
  return 0;
}
