// Acquiring items of a resource server by names as levels and scripts write them (backslashes,
// capitals) among 10,000 items, beside std::map<std::string, int>::find on names already
// normalised: the server's look-up normalises a copy of each name first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/stub_data_server.h"

namespace {

constexpr int kItems = 10000;

std::string Name(int i, bool written) {
  char text[64];
  std::snprintf(text, sizeof text, written ? "Data\\Sprites\\Decal%05d.DDS" : "data/sprites/decal%05d.dds", i);
  return text;
}

// The names asked for, in a stride that visits the whole map.
std::vector<int> Order() {
  std::vector<int> order;
  for (int i = 0; i < kItems; ++i) order.push_back((i * 7919) % kItems);
  return order;
}

void BM_AcquireItem(benchmark::State& state) {
  tln_test::StubDataServer server;
  for (int i = 0; i < kItems; ++i) server.Put(Name(i, false));
  std::vector<CStr> names;
  for (int i : Order()) names.emplace_back(Name(i, true).c_str());
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.AcquireItem(names[at]));
    at = at + 1 == names.size() ? 0 : at + 1;
  }
}
BENCHMARK(BM_AcquireItem);

void BM_MapFindNormalised(benchmark::State& state) {
  std::map<std::string, int> map;
  for (int i = 0; i < kItems; ++i) map.emplace(Name(i, false), i);
  std::vector<std::string> names;
  for (int i : Order()) names.push_back(Name(i, false));
  size_t at = 0;
  for (auto _ : state) {
    auto it = map.find(names[at]);
    benchmark::DoNotOptimize(it);
    at = at + 1 == names.size() ? 0 : at + 1;
  }
}
BENCHMARK(BM_MapFindNormalised);

}  // namespace

BENCHMARK_MAIN();
