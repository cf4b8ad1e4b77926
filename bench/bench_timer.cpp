// The frame timer's hot calls: the refreshing current-time read that every posted event and
// log line makes, the stored-value reads, and the once-per-frame step.
#include <benchmark/benchmark.h>

#include "engine/core/Timer.h"

namespace {

void BM_TimerGetCurTime(benchmark::State& state) {
  tln::cmn::Timer timer;
  for (auto _ : state) benchmark::DoNotOptimize(timer.GetCurTime());
}
BENCHMARK(BM_TimerGetCurTime);

void BM_TimerStoredReads(benchmark::State& state) {
  tln::cmn::Timer timer;
  timer.NextFrame();
  double sum = 0.0;
  for (auto _ : state) {
    benchmark::ClobberMemory();  // each pass reads the fields again
    sum += timer.GetLastFrameTime() + static_cast<double>(timer.GetTimeScale()) + timer.GetCurFrame();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TimerStoredReads);

void BM_TimerNextFrame(benchmark::State& state) {
  tln::cmn::Timer timer;
  for (auto _ : state) timer.NextFrame();
  benchmark::DoNotOptimize(timer.GetCurFrame());
}
BENCHMARK(BM_TimerNextFrame);

}  // namespace

BENCHMARK_MAIN();
