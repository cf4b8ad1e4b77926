// A ProfilerScope around an empty block (start and stop of one profiler) against the two
// monotonic clock readings any other way of timing the block would take.
#include <benchmark/benchmark.h>

#include <ctime>

#include "engine/script/Profiler.h"

namespace {

void BM_ProfilerScopePair(benchmark::State& state) {
  tln::GetCpuCyclesPerMs();  // the one-time calibration stays out of the measurement
  tln::Profiler profiler;
  for (auto _ : state) {
    tln::ProfilerScope scope(&profiler);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(profiler.GetTotal());
}
BENCHMARK(BM_ProfilerScopePair);

void BM_TwoClockGettime(benchmark::State& state) {
  timespec a, b;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &a);
    benchmark::ClobberMemory();
    clock_gettime(CLOCK_MONOTONIC, &b);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_TwoClockGettime);

}  // namespace

BENCHMARK_MAIN();
