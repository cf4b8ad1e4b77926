// The input plug-in's paths a frame depends on, each beside its bare peer in the same run:
// - a scripted key change reaching GetKey through the worker (device notification, wake, state
//   read, record), beside a std::condition_variable hand-off between two threads: within 3x,
//   and under 1 ms;
// - draining 4095 waiting records through GetKey, beside 4095 rounds of std::mutex lock,
//   24-byte copy, unlock: within 2x.
// The plug-in is the built tactor.so, loaded and used as the application uses it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "input/IInput.h"
#include "platform/base/Library.h"
#include "platform/dinput/InputControl.h"
#include "platform/win/Window.h"

namespace {

namespace di = tln::dinput;

bool WaitUntil(bool (*condition)()) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The plug-in, started on a main window of its own.
class Tactor {
 public:
  Tactor() {
    di::ResetInput();
    m_window = tln::win::CreateMainWindow("bench", 640, 480, nullptr);
    g_Kernel->m_engineCfg->m_mainWnd = m_window;
    if (!m_library.LoadPath(TLN_TACTOR_PATH)) return;
    auto factory = reinterpret_cast<CreateIInputFn>(m_library.GetSymbol("createIInput"));
    m_input = factory ? factory(g_Kernel) : nullptr;
    if (!m_input || !m_input->Init(g_Kernel, [](const CStr&) {}, nullptr) ||
        !WaitUntil([] { return di::IsAcquired(di::Device::kMouse); })) {
      Stop();
      return;
    }
    m_input->SetKeyRepeatDelay(1000);
  }
  ~Tactor() { Stop(); }
  Tactor(const Tactor&) = delete;
  Tactor& operator=(const Tactor&) = delete;

  tln::input::IInput* operator->() { return m_input; }
  explicit operator bool() const { return m_input != nullptr; }

  bool Take() {
    uint16_t code;
    uint8_t scan;
    uint8_t pressed;
    double time;
    return m_input->GetKey(code, scan, pressed, time, true);
  }

 private:
  void Stop() {
    if (m_input) m_input->Release();
    m_input = nullptr;
    g_Kernel->m_engineCfg->m_mainWnd = nullptr;
    if (m_window) tln::win::DestroyWindow(m_window);
    m_window = nullptr;
  }
  tln::Library m_library;
  tln::input::IInput* m_input = nullptr;
  void* m_window = nullptr;
};

void BM_KeyChangeToGetKey(benchmark::State& state) {
  Tactor input;
  if (!input) {
    state.SkipWithError("tactor.so did not start");
    return;
  }
  bool down = false;
  for (auto _ : state) {
    down = !down;
    di::SetKey(0x1E, down);
    while (!input.Take()) {
    }
  }
}
BENCHMARK(BM_KeyChangeToGetKey)->UseRealTime();

void BM_ConditionVariableHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake;
  bool ready = false;
  bool quit = false;
  std::atomic<bool> seen{false};
  std::thread peer([&] {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      wake.wait(hold, [&] { return ready || quit; });
      if (quit) return;
      ready = false;
      seen.store(true, std::memory_order_release);
    }
  });
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      ready = true;
    }
    wake.notify_one();
    while (!seen.load(std::memory_order_acquire)) {
    }
    seen.store(false, std::memory_order_relaxed);
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    quit = true;
  }
  wake.notify_one();
  peer.join();
}
BENCHMARK(BM_ConditionVariableHandOff)->UseRealTime();

constexpr int kWaiting = 4095;

// 16 reads in which every key changes: 4096 records offered, 4095 kept.
bool FillRing() {
  di::BYTE keys[256];
  for (int i = 0; i < 16; ++i) {
    const int reads = di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState);
    std::memset(keys, i % 2 == 0 ? 0x80 : 0, sizeof keys);
    di::SetKeys(keys);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState) == reads) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
  }
  // The worker's mouse read comes after the keyboard read it began: once it is made, the last
  // records are in.
  const int mouseReads = di::CallCount(di::Device::kMouse, di::Call::kGetDeviceState);
  di::MoveMouse(1, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (di::CallCount(di::Device::kMouse, di::Call::kGetDeviceState) == mouseReads) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

void BM_DrainFullRing(benchmark::State& state) {
  Tactor input;
  if (!input) {
    state.SkipWithError("tactor.so did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const bool filled = FillRing();
    state.ResumeTiming();
    int taken = 0;
    while (input.Take()) ++taken;
    if (!filled || taken != kWaiting) {
      state.SkipWithError("the ring did not fill");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kWaiting);
}
BENCHMARK(BM_DrainFullRing)->Iterations(300);

void BM_MutexCopy4095(benchmark::State& state) {
  struct Record {
    uint16_t code;
    double time;
    int32_t pressed;
  };
  static_assert(sizeof(Record) == 24);
  static Record ring[4096];
  std::mutex mutex;
  Record out{};
  for (auto _ : state) {
    for (int i = 0; i < kWaiting; ++i) {
      std::lock_guard<std::mutex> hold(mutex);
      std::memcpy(&out, &ring[i], sizeof out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kWaiting);
}
BENCHMARK(BM_MutexCopy4095)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
