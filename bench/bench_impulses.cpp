// One key pressed and released over 4 to 10 held keys, with 200 bindings of one to three keys
// in the game mode, through the key-binding manager's input handling, side by side with a bare
// hash look-up of the held set among the same combinations. The pressed key is one of the bound
// keys, or a key bound to nothing, for which the search in its given order would try every
// order of dropping held keys before it gives up. The manager must stay below 0.1 ms per event
// at 10 held keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/stringtln.h"
#include "engine/app/GameImpulse.h"
#include "tests/support/test_impulses.h"

namespace {

using tln::AppEvent;

// The manager without the test table's records.
class BenchImpulses : public tln_test::TestImpulses {
 public:
  int OnImpulse(const tln::InputEvent&, tln::ui::Wnd*) override {
    ++count;
    return 1;
  }
  int OnInputEvent(const AppEvent& event, tln::ui::Wnd* target) override {
    return GameImpulse::OnInputEvent(event, target);
  }
  int count = 0;
};

AppEvent Key(bool down, int scan) {
  AppEvent e;
  e.type = down ? tln::kEventKeyDown : tln::kEventKeyUp;
  e.p1 = AppEvent::PackKey(0, scan);
  return e;
}

// Letter and digit keys only: no modifier among them.
const int kCodes[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17, 18, 19, 20, 21, 22, 23,
                      24, 25, 30, 31, 32, 33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
constexpr int kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr int kBindings = 200;

// The same combinations every run: a fixed generator.
std::vector<std::vector<int>> Combinations() {
  std::vector<std::vector<int>> out;
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 214013u + 2531011u;
    return static_cast<int>((seed >> 16) & 0x7FFF);
  };
  while (static_cast<int>(out.size()) < kBindings) {
    std::vector<int> c;
    const int size = 1 + next() % 3;
    while (static_cast<int>(c.size()) < size) {
      const int code = kCodes[next() % kCodeCount];
      if (std::find(c.begin(), c.end(), code) == c.end()) c.push_back(code);
    }
    std::sort(c.begin(), c.end());
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

uint64_t SetKey(const std::vector<int>& set) {
  uint64_t key = 0;
  for (int c : set) key = key * 1000003u + static_cast<uint64_t>(c);
  return key;
}

void BM_OnInputEvent(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  tln_test::GameModeApp app;
  BenchImpulses imp;
  imp.Init();
  CStr name;
  const auto combos = Combinations();
  for (size_t i = 0; i < combos.size(); ++i) {
    CStr keys[3];
    for (size_t k = 0; k < combos[i].size(); ++k) imp.GetKeyName(keys[k], combos[i][k]);
    imp.BindKey(CStr("GS_GAME"), keys[0], keys[1], keys[2], FormatStr("IM_%zu", i));
  }
  for (int i = 0; i < held; ++i) imp.OnInputEvent(Key(true, kCodes[i]), nullptr);
  // The space bar is in no binding.
  const int extra = state.range(1) ? kCodes[kCodeCount - 1] : 57;
  tln::AppEvent drained;
  for (auto _ : state) {
    imp.OnInputEvent(Key(true, extra), nullptr);
    imp.OnInputEvent(Key(false, extra), nullptr);
    while (app.PeekEvent(drained, true)) {
    }
  }
  benchmark::DoNotOptimize(imp.count);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_OnInputEvent)->ArgsProduct({benchmark::CreateDenseRange(4, 10, 1), {1, 0}})->ArgNames({"held", "bound"});

// The bare peer: the held set with the extra key looked up whole in a hash table of the
// combinations, and the held set again on release.
void BM_HashLookupOfHeldSet(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  std::unordered_map<uint64_t, int> table;
  const auto combos = Combinations();
  for (size_t i = 0; i < combos.size(); ++i) table.emplace(SetKey(combos[i]), static_cast<int>(i));
  std::vector<int> set(kCodes, kCodes + held);
  const int extra = kCodes[kCodeCount - 1];
  int found = 0;
  for (auto _ : state) {
    std::vector<int> with = set;
    with.insert(std::lower_bound(with.begin(), with.end(), extra), extra);
    auto it = table.find(SetKey(with));
    found += it != table.end();
    it = table.find(SetKey(set));
    found += it != table.end();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_HashLookupOfHeldSet)->DenseRange(4, 10, 1);

}  // namespace

BENCHMARK_MAIN();
