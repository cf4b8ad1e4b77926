// The music thread's period while the main thread is busy: the intervals between the sound
// updates it makes (target: median 10 ms +- 1, 99th percentile below 13 ms). The argument
// is the number of extra threads that keep the other cores busy too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/app/Application.h"
#include "tests/engine/app/plugins/FakePlugins.h"

namespace {

constexpr int kPasses = 300;  // about 3 s of updates

// Work the optimiser cannot drop.
double Spin(double x) {
  for (int i = 0; i < 10000; ++i) x = std::sqrt(x + 1.0) * 1.0000001;
  return x;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

void BM_MusicThreadPeriod(benchmark::State& state) {
  const int extraBusy = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto control = std::make_unique<fakeplug::SoundControl>();
    tln::Application app;
    app.m_sound = new fakeplug::FakeSound(*control);

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < extraBusy; ++i) {
      busy.emplace_back([&stop] {
        double x = 1.0;
        while (!stop.load(std::memory_order_relaxed)) x = Spin(x);
        benchmark::DoNotOptimize(x);
      });
    }

    app.m_musicThread.Start([&app](tln::Thread& thread) { tln::MusicThreadProc(&app, thread); });
    double x = 1.0;
    while (control->updates.load() < kPasses + 1) x = Spin(x);  // the main thread renders
    benchmark::DoNotOptimize(x);
    app.m_musicThread.Join();
    stop = true;
    for (std::thread& t : busy) t.join();
    app.m_sound->Release();
    app.m_sound = nullptr;

    std::vector<double> intervals;
    const int n = std::min(control->updates.load(), fakeplug::SoundControl::kMaxStamps);
    for (int i = 1; i < n; ++i) intervals.push_back(static_cast<double>(control->stamps[i] - control->stamps[i - 1]) / 1e6);
    state.counters["median_ms"] = Percentile(intervals, 0.5);
    state.counters["p99_ms"] = Percentile(intervals, 0.99);
    state.counters["max_ms"] = Percentile(intervals, 1.0);
  }
}

BENCHMARK(BM_MusicThreadPeriod)
    ->Arg(0)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
