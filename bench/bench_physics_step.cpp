// The physics engine's per-frame step without a scene (the assembled program's case), beside what
// it must do at the least: four counter reads and the three calls of the application's callback.
// And the ageing of the contact cool-downs, beside a plain sweep over a vector of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "physics/engine/EngineNovodex.h"
#include "platform/base/Clock.h"

namespace {

constexpr int kCooldowns = 10000;
// Small enough that no entry runs out during a run, large enough to change every value.
constexpr float kAgeStep = 1e-7f;

int g_callbackCalls = 0;
void CountingCallback(int kind, bool fromStep) {
  g_callbackCalls += kind + (fromStep ? 1 : 0);
  benchmark::ClobberMemory();
}

void BM_PhysicsSimulateWithoutScene(benchmark::State& state) {
  tln::cEngineNovodex engine;
  engine.SetEventCallback(&CountingCallback);
  for (auto _ : state) engine.Simulate(1.0f / 60.0f, false);
  benchmark::DoNotOptimize(g_callbackCalls);
}
BENCHMARK(BM_PhysicsSimulateWithoutScene);

void BM_PhysicsStepFloor(benchmark::State& state) {
  tln::PhysicsEventCallback volatile callback = &CountingCallback;
  for (auto _ : state) {
    uint64_t sum = tln::MonotonicMicros() + tln::MonotonicMicros();
    callback(0, true);
    callback(1, true);
    callback(2, true);
    sum += tln::MonotonicMicros() + tln::MonotonicMicros();
    benchmark::DoNotOptimize(sum);
  }
  benchmark::DoNotOptimize(g_callbackCalls);
}
BENCHMARK(BM_PhysicsStepFloor);

void BM_PhysicsAgeCooldowns(benchmark::State& state) {
  tln::cEngineNovodex engine;
  for (int i = 0; i < kCooldowns; ++i) {
    engine.StartContactCooldown(tln::ContactParty{nullptr, nullptr, i}, tln::ContactParty{}, 0.5f);
  }
  for (auto _ : state) engine.AgeContactCooldowns(kAgeStep);
  if (engine.GetContactCooldownCount() != static_cast<size_t>(kCooldowns)) state.SkipWithError("entries ran out");
}
BENCHMARK(BM_PhysicsAgeCooldowns);

void BM_PhysicsAgeVectorFloor(benchmark::State& state) {
  std::vector<float> remaining(kCooldowns, 0.5f);
  for (auto _ : state) {
    for (float& r : remaining) r -= kAgeStep;
    remaining.erase(std::remove_if(remaining.begin(), remaining.end(), [](float r) { return r < 0.0f; }),
                    remaining.end());
    benchmark::DoNotOptimize(remaining.data());
  }
}
BENCHMARK(BM_PhysicsAgeVectorFloor);

}  // namespace

BENCHMARK_MAIN();
