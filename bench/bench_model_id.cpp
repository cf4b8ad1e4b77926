// The model id of a name as levels and scripts write it (backslashes, capitals), through the
// client's resolver over the application's server list (a sprites server that holds none of
// the names, then the models server with 10,000 items), beside the models server's own
// AcquireItem of the names already normalised.
//
// Target: the resolver within 2 times the server's look-up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneHost.h"
#include "tests/support/stub_data_server.h"

namespace {

constexpr int kItems = 10000;

std::string Name(int i, bool written) {
  char text[64];
  std::snprintf(text, sizeof text, written ? "Models\\Units\\Unit%05d\\UNIT.xml" : "models/units/unit%05d/unit.xml", i);
  return text;
}

// The names asked for, in a stride that visits the whole map.
std::vector<int> Order() {
  std::vector<int> order;
  for (int i = 0; i < kItems; ++i) order.push_back((i * 7919) % kItems);
  return order;
}

struct Servers {
  tln_test::StubDataServer sprites{"SpritesServer"};
  tln_test::StubDataServer models{"ModelsServer"};
  tln::SceneHost host;
  Servers() {
    for (int i = 0; i < 100; ++i) sprites.Put("data/sprites/decal" + std::to_string(i) + ".dds");
    for (int i = 0; i < kItems; ++i) models.Put(Name(i, false));
    host.dataServer = [](int position) -> tln::DataServer* {
      return position == 0 ? &The().sprites : position == 1 ? &The().models : nullptr;
    };
    tln::SetSceneHost(&host);
  }
  ~Servers() { tln::SetSceneHost(nullptr); }
  static Servers& The() {
    static Servers servers;
    return servers;
  }
};

void BM_GetModelId(benchmark::State& state) {
  Servers::The();
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  std::vector<std::string> names;
  for (int i : Order()) names.push_back(Name(i, true));
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cfg.GetModelId(names[at].c_str()));
    at = at + 1 == names.size() ? 0 : at + 1;
  }
  if (cfg.GetModelId(names[0].c_str()) != tln::MakeResourceHandle(1, Order()[0])) state.SkipWithError("wrong id");
}
BENCHMARK(BM_GetModelId);

void BM_ModelsAcquireItem(benchmark::State& state) {
  tln::DataServer& models = Servers::The().models;
  std::vector<CStr> names;
  for (int i : Order()) names.emplace_back(Name(i, false).c_str());
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(models.AcquireItem(names[at]));
    at = at + 1 == names.size() ? 0 : at + 1;
  }
}
BENCHMARK(BM_ModelsAcquireItem);

}  // namespace

BENCHMARK_MAIN();
