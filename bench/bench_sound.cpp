// The sound plug-in beside raw OpenAL doing the same, on OpenAL Soft's null output in one run:
// 64 playing 3D channels repositioned every frame (Set3D each, then SetListener) beside 64
// alSource3f and the listener's calls; 64 channels of a cue started in an unlimited group
// beside 64 alSourcePlay; and the process's processor time while 64 channels play for 2 s
// (OpenAL Soft's mixer is the floor). The plug-in's side is linked in with its library layer.
#include <AL/al.h>
#include <AL/alc.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "plugins/sonvox/Sonvox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tone_file.h"

extern "C" snd::ISound* createISound(tln::Kernel* kernel);

namespace {

constexpr int kChannels = 64;
// A sample plays on at most 8 channels at once: the cue's eight variations use eight waves.
constexpr int kWaves = 8;

void UseNullOutput() {
  ::setenv("ALSOFT_DRIVERS", "null", 1);
  ::setenv("ALSOFT_LOGLEVEL", "0", 1);
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The plug-in over a scratch data folder whose project has one 3D cue of eight waves in an
// unlimited category, looping (loop count 255) or played once (0).
class Plugin {
 public:
  explicit Plugin(int loopCount) {
    UseNullOutput();
    std::string waves, sounds, entries;
    for (int i = 0; i < kWaves; ++i) {
      const std::string n = std::to_string(i);
      m_data.Put("sfx/" + n + ".wav", tln_test::ToneFile({220.0 + 20.0 * i, 1.0}));
      waves += "<Wave name=\"" + n + "\" file=\"sfx/" + n + ".wav\"/>";
      sounds += "<Sound name=\"s" + n + "\" category=\"All\" rpc_entry=\"Game3dSound\"><Track><PlayWaveEvent loop_count=\"" + std::to_string(loopCount) + "\">"
                "<WaveEntry bank_index=\"0\" entry_index=\"" + n + "\"/></PlayWaveEvent></Track></Sound>";
      entries += "<SoundEntry index=\"" + n + "\"/>";
    }
    m_data.Put("data/FileServer.cfg", "<FileServer enableMapping=\"false\"/>");
    m_data.Put("SoundBuild/sound.xml", "<XAP><Categories><Category name=\"All\"/></Categories><WaveBank name=\"w\">" +
                                           waves + "</WaveBank><SoundBank name=\"b\">" + sounds + "<Cue name=\"c\">" +
                                           entries + "</Cue></SoundBank></XAP>");
    g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(m_data.path().c_str()));
    m_sound = createISound(g_Kernel);
    if (!m_sound || !m_sound->Init([](const CStr&) {}, 44100, 16, 16)) std::abort();
    m_cue = m_sound->AddSound(CStr("c"), 1, 1, 128, 0);
    if (m_cue < 0) std::abort();
  }
  ~Plugin() { m_sound->Release(); }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  std::vector<int> StartAll() {
    std::vector<int> channels;
    for (int i = 0; i < kChannels; ++i) channels.push_back(m_sound->Play(m_cue, 0, false, 0));
    return channels;
  }
  snd::ISound* operator->() { return m_sound; }

 private:
  tln_test::TempFolder m_data{"TlnSoundBench_"};
  snd::ISound* m_sound = nullptr;
  int m_cue = -1;
};

// Raw OpenAL: a device, a context, eight mono buffers and 64 sources, as the plug-in has them.
class Raw {
 public:
  Raw() {
    UseNullOutput();
    m_device = alcOpenDevice(nullptr);
    m_context = m_device ? alcCreateContext(m_device, nullptr) : nullptr;
    if (!m_context || !alcMakeContextCurrent(m_context)) std::abort();
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alGenBuffers(kWaves, m_buffers);
    std::vector<short> pcm(44100);
    for (int i = 0; i < kWaves; ++i) {
      for (size_t f = 0; f < pcm.size(); ++f) pcm[f] = static_cast<short>(8000 * ((f / 50 + i) % 2 ? 1 : -1));
      alBufferData(m_buffers[i], AL_FORMAT_MONO16, pcm.data(), static_cast<ALsizei>(pcm.size() * 2), 44100);
    }
    alGenSources(kChannels, m_sources);
    for (int i = 0; i < kChannels; ++i) {
      alSourcei(m_sources[i], AL_BUFFER, static_cast<ALint>(m_buffers[i % kWaves]));
      alSourcei(m_sources[i], AL_LOOPING, AL_TRUE);
      alSourcef(m_sources[i], AL_REFERENCE_DISTANCE, 300.0f);
      alSourcef(m_sources[i], AL_MAX_DISTANCE, 1000.0f);
    }
  }
  ~Raw() {
    alSourceStopv(kChannels, m_sources);
    alDeleteSources(kChannels, m_sources);
    alDeleteBuffers(kWaves, m_buffers);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_context);
    alcCloseDevice(m_device);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  ALuint m_sources[kChannels] = {};
  ALuint m_buffers[kWaves] = {};

 private:
  ALCdevice* m_device = nullptr;
  ALCcontext* m_context = nullptr;
};

CVector Place(int i, int frame) {
  return CVector(static_cast<float>((i * 37 + frame) % 400) - 200.0f, 0.0f, static_cast<float>((i * 11) % 500));
}

void BM_Sonvox_Reposition64(benchmark::State& state) {
  Plugin sound(255);
  const std::vector<int> channels = sound.StartAll();
  const CVector still(0, 0, 0), front(0, 0, 1), top(0, 1, 0);
  int frame = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChannels; ++i) {
      const CVector p = Place(i, frame);
      sound->Set3D(-1, p, still);
      sound->Set3D(channels[static_cast<size_t>(i)], p, still);
    }
    sound->SetListener(CVector(static_cast<float>(frame % 10), 0, 0), still, front, top);
    ++frame;
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_Sonvox_Reposition64)->Unit(benchmark::kMicrosecond);

void BM_RawOpenAL_Reposition64(benchmark::State& state) {
  Raw raw;
  alSourcePlayv(kChannels, raw.m_sources);
  int frame = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChannels; ++i) {
      const CVector p = Place(i, frame);
      alSource3f(raw.m_sources[i], AL_POSITION, p.x, p.y, -p.z);
      alSource3f(raw.m_sources[i], AL_VELOCITY, 0, 0, 0);
    }
    const ALfloat orientation[6] = {0, 0, -1, 0, 1, 0};
    alListener3f(AL_POSITION, static_cast<float>(frame % 10), 0, 0);
    alListener3f(AL_VELOCITY, 0, 0, 0);
    alListenerfv(AL_ORIENTATION, orientation);
    ++frame;
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_RawOpenAL_Reposition64)->Unit(benchmark::kMicrosecond);

// Each pass starts 64 channels and stops them again.
void BM_Sonvox_Start64(benchmark::State& state) {
  Plugin sound(0);
  for (auto _ : state) {
    for (int c : sound.StartAll()) sound->Stop(c);
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_Sonvox_Start64)->Unit(benchmark::kMicrosecond);

void BM_RawOpenAL_Start64(benchmark::State& state) {
  Raw raw;
  for (ALuint s : raw.m_sources) alSourcei(s, AL_LOOPING, AL_FALSE);
  for (auto _ : state) {
    for (ALuint s : raw.m_sources) alSourcePlay(s);
    for (ALuint s : raw.m_sources) alSourceStop(s);
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_RawOpenAL_Start64)->Unit(benchmark::kMicrosecond);

// Processor seconds of the whole process while 64 channels play for 2 s.
template <class Body>
void PlayTwoSeconds(benchmark::State& state, Body start) {
  for (auto _ : state) {
    start();
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["cpu_s"] = CpuSeconds() - before;
  }
}

void BM_Sonvox_PlayFor2s(benchmark::State& state) {
  Plugin sound(255);
  PlayTwoSeconds(state, [&] { sound.StartAll(); });
}
BENCHMARK(BM_Sonvox_PlayFor2s)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RawOpenAL_PlayFor2s(benchmark::State& state) {
  Raw raw;
  PlayTwoSeconds(state, [&] { alSourcePlayv(kChannels, raw.m_sources); });
}
BENCHMARK(BM_RawOpenAL_PlayFor2s)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
