#pragma once
// Fake input, sound and debugger plug-ins for the application's loading tests. Each fake
// library exports, besides its factory, a function that hands out its control record: the
// test opens the same library itself (so the record outlives the application's unload),
// sets what the fake answers and reads what the application did.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "input/IInput.h"
#include "sound/ISound.h"
#include "tests/support/null_sound.h"

struct lua_State;

namespace fakeplug {

struct InputControl {
  bool factoryReturnsNull = false;
  std::atomic<int> created{0};
  std::atomic<int> inits{0};
  std::atomic<int> released{0};
  tln::Kernel* initKernel = nullptr;
  tln::input::LogCallback log = nullptr;
  tln::input::MouseMoveCallback mouseMove = nullptr;
  int layoutCalls = 0;
  uint8_t plain[256] = {};
  uint8_t shifted[256] = {};
  // The activation calls (the last value, -1 before any) and the user layout toggles.
  int activations = 0;
  int lastActive = -1;
  int layoutToggles = 0;

  void Reset() {
    factoryReturnsNull = false;
    created = inits = released = 0;
    initKernel = nullptr;
    log = nullptr;
    mouseMove = nullptr;
    layoutCalls = 0;
    activations = 0;
    lastActive = -1;
    layoutToggles = 0;
    std::memset(plain, 0, sizeof plain);
    std::memset(shifted, 0, sizeof shifted);
  }
};

struct SoundControl {
  static constexpr int kMaxStamps = 8192;

  // Set by the test.
  bool factoryReturnsNull = false;
  bool initResult = true;
  bool hasMusic = false;
  // When set, every update holds this lock for a while, as a channel operation would.
  std::atomic<std::recursive_mutex*> updateLock{nullptr};

  // What the application did.
  std::atomic<int> created{0};
  std::atomic<int> inits{0};
  std::atomic<int> musicQueries{0};
  std::atomic<int> released{0};
  int sampleRate = 0;
  int bitsPerSample = 0;
  int maxSounds = 0;
  snd::LogCallback log = nullptr;
  std::atomic<int> updates{0};
  std::atomic<double> lastTimeScale{0.0};
  std::atomic<float> lastElapsed{0.0f};
  // Steady-clock nanoseconds of the first kMaxStamps updates.
  std::atomic<int64_t> stamps[kMaxStamps] = {};

  void Reset() {
    factoryReturnsNull = false;
    initResult = true;
    hasMusic = false;
    updateLock = nullptr;
    created = inits = musicQueries = released = updates = 0;
    sampleRate = bitsPerSample = maxSounds = 0;
    log = nullptr;
    lastTimeScale = 0.0;
    lastElapsed = 0.0f;
    for (auto& s : stamps) s.store(0);
  }
};

struct DebuggerControl {
  int initResult = 1;
  int releaseResult = 1;
  lua_State* state = nullptr;
  // 'I' per DebuggerInit, 'R' per DebuggerRelease, in call order.
  char calls[32] = {};
  int callCount = 0;

  void Reset() { *this = DebuggerControl(); }
  void Note(char c) {
    if (callCount < static_cast<int>(sizeof calls) - 1) calls[callCount++] = c;
  }
};

// The sound object: records what it is asked. Also used in-process by the benchmark.
class FakeSound : public tln_test::NullSound {
 public:
  explicit FakeSound(SoundControl& control) : m_control(control) { ++m_control.created; }

  int Release() override {
    if (--m_refs > 0) return m_refs;
    ++m_control.released;
    delete this;
    return 0;
  }
  int AddRef() override { return ++m_refs; }

  bool Init(snd::LogCallback log, int sampleRate, int bitsPerSample, int maxSounds) override {
    ++m_control.inits;
    m_control.log = log;
    m_control.sampleRate = sampleRate;
    m_control.bitsPerSample = bitsPerSample;
    m_control.maxSounds = maxSounds;
    if (!m_control.initResult && log) log(CStr("Cannot initialize sound engine. Error: no device"));
    return m_control.initResult;
  }
  int Update(double timeScale, float elapsed) override {
    const int n = m_control.updates.load();
    if (n < SoundControl::kMaxStamps) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      m_control.stamps[n] = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    }
    m_control.lastTimeScale = timeScale;
    m_control.lastElapsed = elapsed;
    if (std::recursive_mutex* lock = m_control.updateLock.load()) {
      std::lock_guard<std::recursive_mutex> hold(*lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    m_control.updates.store(n + 1);
    return 1;
  }
  bool Stub44() override {
    ++m_control.musicQueries;
    return m_control.hasMusic;
  }
  int GetInfoLines(std::vector<CStr>& out) override { return static_cast<int>(out.size()); }

 private:
  ~FakeSound() override = default;
  SoundControl& m_control;
  int m_refs = 1;
};

}  // namespace fakeplug

// The control exports of the fake libraries.
using FakeInputControlFn = fakeplug::InputControl* (*)();
using FakeSoundControlFn = fakeplug::SoundControl* (*)();
using FakeDebuggerControlFn = fakeplug::DebuggerControl* (*)();
