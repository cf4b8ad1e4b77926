// Two readers of a level's files whose cost must grow with their count and no faster: a
// "visObjects.bin" of 1,000 / 5,000 / 20,000 areas that each span the whole level (8 x 8
// cells, as the sample's), and a triangle-list file of 1,000 / 10,000 / 40,000 empty lists.
// The goal: 20,000 areas within 25x the time of 1,000, and 40,000 lists within 50x the time
// of 1,000 (both linear, with room for the caches). The scene is cleared and the lists
// dropped untimed.
#include <benchmark/benchmark.h>
#include <libbinio/binstr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/level/Level.h"
#include "engine/scene/SceneGraph.h"
#include "engine/world/World.h"
#include "geometry/TriangleList.h"

namespace {

constexpr int kLevelSize = 8;

std::string FilePath() {
  const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/bench_level_load_" + std::to_string(::getpid()) + ".bin";
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutFloat(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  Put32(out, bits);
}

struct Scene {
  std::unique_ptr<tln::CClient> client = std::make_unique<tln::CClient>();
  tln::SceneGraph* sg = nullptr;
  const std::string path = FilePath();
  // The file server takes a name after ':' literally.
  const std::string name = ":" + path;

  Scene() {
    client->CreateWorld();
    tln::g_Client = client.get();
    client->GetWorld()->GetCurrentLevel()->SetLevelSize(kLevelSize);
    sg = tln::GetSceneGraph();
  }
  ~Scene() {
    client.reset();
    tln::g_Client = nullptr;
    ::unlink(path.c_str());
  }
  // count areas, each a box over the whole level at its middle, slightly apart in height.
  void WriteAreas(int count) {
    const float side = static_cast<float>(kLevelSize) * tln::GetSceneGridScale().cellSize;
    std::string bytes;
    for (int i = 0; i < count; ++i) {
      Put32(bytes, 1);
      bytes.push_back(1);
      const float at[10] = {side / 2, 10.0f + 0.001f * static_cast<float>(i), side / 2, 0, 0, 0, 1, side, 20, side};
      for (float f : at) PutFloat(bytes, f);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};

void BM_VisibilityAreasLoad(benchmark::State& state) {
  Scene scene;
  const int count = static_cast<int>(state.range(0));
  scene.WriteAreas(count);
  for (auto _ : state) {
    scene.sg->BuildTerrainVisCells();
    scene.sg->LoadVisibilityObjects(CStr(scene.name.c_str()));
    state.PauseTiming();
    if (scene.sg->GetVisibilityObjects().size() != static_cast<size_t>(count + 2 * kLevelSize * (kLevelSize - 1)))
      state.SkipWithError("the file's areas were not all made");
    scene.sg->Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_VisibilityAreasLoad)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_TriangleListsLoad(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::string bytes;
  Put32(bytes, count);
  for (uint32_t i = 0; i < count; ++i) Put32(bytes, 0);
  for (auto _ : state) {
    binisstream in(bytes.data(), bytes.size());
    auto lists = std::make_unique<aTriangleListList>();
    lists->Load(in);
    state.PauseTiming();
    if (lists->GetCount() != count) state.SkipWithError("the file's lists were not all read");
    lists.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TriangleListsLoad)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
