#pragma once
// The sound plug-in's manager over a scratch data folder: a sound project and tone files
// written by the case, the engine's kernel (its file server, XML and heap) as the plug-in's
// host, and OpenAL Soft's wave output to measure what was heard.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "platform/bass/bass.h"
#include "plugins/sonvox/Sonvox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tone_file.h"
#include "tests/support/wave_output.h"

extern "C" snd::ISound* createISound(tln::Kernel* kernel);

namespace tln_test {

// What the plug-in sent to the host's log callback.
struct SoundLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  static SoundLog& Get() {
    static SoundLog log;
    return log;
  }
  static void Callback(const CStr& text) {
    std::lock_guard<std::mutex> hold(Get().mutex);
    Get().lines.emplace_back(text.c_str());
  }
  static bool Has(const std::string& part) {
    std::lock_guard<std::mutex> hold(Get().mutex);
    for (const std::string& l : Get().lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  static std::string All() {
    std::lock_guard<std::mutex> hold(Get().mutex);
    std::string all;
    for (const std::string& l : Get().lines) all += l + "\n";
    return all;
  }
};

class SonvoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseWaveOutput();
    // The project's tables are the library's for good; each case reads its own.
    snd::Project().categories.clear();
    snd::Project().waveBanks.clear();
    snd::Project().soundBanks.clear();
    SoundLog::Get().lines.clear();
    data.Put("data/FileServer.cfg", "<FileServer enableMapping=\"false\"/>");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(data.path().c_str())));
    BASS_SetConfig(BASS_CONFIG_GVOL_SAMPLE, 10000);
    BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 10000);
  }
  void TearDown() override { ReleaseSound(); }

  // Writes the project and starts the manager on it.
  void Start(const std::string& project, int bits = 16) {
    data.Put("SoundBuild/sound.xml", "<?xml version=\"1.0\"?>\n" + project);
    sound = createISound(g_Kernel);
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->Init(&SoundLog::Callback, 44100, bits, 16)) << SoundLog::All();
  }
  void Put(const std::string& name, const ToneSpec& spec) { data.Put(name, ToneFile(spec)); }
  void ReleaseSound() {
    if (sound) sound->Release();
    sound = nullptr;
  }
  // Ends the manager (closing the device) and reads what was heard.
  Capture Heard() {
    ReleaseSound();
    return ReadCapture(UseWaveOutput().file);
  }
  static void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  TempFolder data{"TlnSound_"};
  snd::ISound* sound = nullptr;
};

// A project's parts, written as the sound tool writes them.
inline std::string Category(const std::string& name, int volume, int maxInstances = 255, int fadeIn = 0,
                            int fadeOut = 0) {
  return "<Category name=\"" + name + "\" volume=\"" + std::to_string(volume) + "\" max_instances=\"" +
         std::to_string(maxInstances) + "\" fade_in=\"" + std::to_string(fadeIn) + "\" fade_out=\"" +
         std::to_string(fadeOut) + "\"/>";
}
// A sound of one track with entries of waves of bank 0 (or bank, entry pairs).
inline std::string Sound(const std::string& name, const std::string& category, const std::string& rpc,
                         const std::vector<int>& waves, int loopCount = 0, int volume = 0) {
  std::string s = "<Sound name=\"" + name + "\" volume=\"" + std::to_string(volume) + "\" category=\"" + category +
                  "\" rpc_entry=\"" + rpc + "\"><Track volume=\"0\"><PlayWaveEvent loop_count=\"" +
                  std::to_string(loopCount) + "\">";
  for (int w : waves) s += "<WaveEntry bank_index=\"" + std::to_string(w / 256) + "\" entry_index=\"" + std::to_string(w % 256) + "\" weight_min=\"1\" weight=\"1\"/>";
  return s + "</PlayWaveEvent></Track></Sound>";
}
inline std::string Cue(const std::string& name, const std::vector<int>& sounds) {
  std::string s = "<Cue name=\"" + name + "\"><Variation new_variation_on_loop=\"false\"/>";
  for (int i : sounds) s += "<SoundEntry index=\"" + std::to_string(i) + "\" weight_min=\"0\" weight_max=\"1\"/>";
  return s + "</Cue>";
}

}  // namespace tln_test
