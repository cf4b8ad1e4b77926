// One full load of the application's event ring: 4,999 posts, then a drain that hands every
// event to a handler, side by side with the same work on a std::deque<AppEvent>. The ring
// should be at least as fast (it allocates nothing for events without text). Posting reads
// the timer for each event; the Append pair leaves that out and compares the queues alone.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>

#include "core/Kernel.h"
#include "engine/core/AppEvent.h"
#include "engine/app/Application.h"
#include "engine/core/Timer.h"

namespace {

constexpr int kEvents = tln::Application::kEventRingSize - 1;

// What a handler does with an event: enough that the compiler cannot drop the copy.
inline void Handle(const tln::AppEvent& e, intptr_t& sum) { sum += e.p1 + e.p2 + e.type; }

double NowSeconds() {
  tln::cmn::Timer* timer = ::g_Kernel ? ::g_Kernel->GetTimer() : nullptr;
  return timer ? timer->GetCurTime() / 1000.0 : 0.0;
}

void BM_EventRing(benchmark::State& state) {
  auto app = std::make_unique<tln::Application>();
  intptr_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) app->PostEvent(tln::kEventMouseMove, i, -i);
    tln::AppEvent event;
    while (app->PeekEvent(event, true)) Handle(event, sum);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_EventRing);

void BM_EventDeque(benchmark::State& state) {
  std::deque<tln::AppEvent> queue;
  intptr_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      tln::AppEvent event;
      event.time = NowSeconds();
      event.type = tln::kEventMouseMove;
      event.p1 = i;
      event.p2 = -i;
      queue.push_back(event);
    }
    while (!queue.empty()) {
      const tln::AppEvent event = queue.front();
      queue.pop_front();
      Handle(event, sum);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_EventDeque);

// The containers alone: events made once, appended as they are (no clock reading).
tln::AppEvent Prepared(int i) {
  tln::AppEvent event;
  event.time = 1.5;
  event.type = tln::kEventMouseMove;
  event.p1 = i;
  event.p2 = -i;
  return event;
}

void BM_EventRingAppend(benchmark::State& state) {
  auto app = std::make_unique<tln::Application>();
  const tln::AppEvent prepared = Prepared(7);
  intptr_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) app->AppendEvent(prepared);
    tln::AppEvent event;
    while (app->PeekEvent(event, true)) Handle(event, sum);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_EventRingAppend);

void BM_EventDequeAppend(benchmark::State& state) {
  std::deque<tln::AppEvent> queue;
  const tln::AppEvent prepared = Prepared(7);
  intptr_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) queue.push_back(prepared);
    while (!queue.empty()) {
      const tln::AppEvent event = queue.front();
      queue.pop_front();
      Handle(event, sum);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_EventDequeAppend);

}  // namespace

BENCHMARK_MAIN();
