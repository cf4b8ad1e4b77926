// The grass pass's own work on 5,000 instances: collecting them from the visible terrain tiles,
// sorting them farthest first and batching them 25 to a draw with their constant writes, on
// the sample level's grass model (the engine started on a copy of the sample, the level loaded,
// its grass replaced by 5,000 instances spread over the terrain in front of the camera). The
// renderer under the pass is a sink that keeps the constants written and nothing else, so that
// what is timed is the pass and not the drawing.
//
// The yardstick: std::sort of the same 5,000 squared distances, farthest first, and the same
// constant writes (two registers an instance, 25 instances a write) into the same sink.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Grass.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/world/World.h"
#include "tests/support/file_read.h"
#include "tests/support/null_renderer.h"
#include "tests/support/sample_app.h"

namespace {

constexpr int kInstances = 5000;
constexpr int kCopies = tln::Grass::kCopies;
constexpr double kTarget = 2.0;

// Keeps the last constants written, so that the writes cannot be left out; the camera is the
// null renderer's: at the origin looking along +z.
class ConstantSink : public tln_test::NullRenderer {
 public:
  void SetVertexShaderConstants(int first, const float* xyzw, int count) override {
    if (first < 0 || count < 0 || first + count > kRegisters) return;
    std::memcpy(registers[first], xyzw, sizeof(float) * 4 * size_t(count));
    ++writes;
  }
  static constexpr int kRegisters = 96;
  float registers[kRegisters][4] = {};
  long writes = 0;
};

ConstantSink g_sink;
tln::IRenderer* SinkQuery() { return &g_sink; }

struct Sample {
  std::unique_ptr<tln_test::SampleAppFolder> folder;
  std::unique_ptr<tln_test::HookedApp> app;
  std::unique_ptr<tln::CClient> client;
  tln::World* world = nullptr;
  tln::Landscape* land = nullptr;
  std::vector<float> keys;  // the instances' squared distances from the camera
  std::string error;
  bool ready = false;

  bool Start() {
    folder = std::make_unique<tln_test::SampleAppFolder>("tln_bench_grass_");
    if (!folder->ready()) return error = "no copy of the sample", false;
    app = std::make_unique<tln_test::HookedApp>();
    if (!tln_test::SampleAppFolder::Start(*app)) {
      error = "the engine did not start on the sample; its log:\n" + tln_test::ReadFile(app->GetLogPath().c_str());
      return false;
    }
    client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    world = client->GetWorld();
    tln::LevelCamera camera;
    if (!world || world->Load(CStr("data/maps/sample.ssl"), &camera, true) != 1) return error = "the level did not load", false;
    land = world->GetLandscape();
    if (!land || land->GetGrass().GetModelCount() < 1) return error = "no terrain or no grass model", false;
    tln::Grass& grass = land->GetGrass();
    const float side = float(land->GetCellsPerSide()) * land->GetCellSize();
    grass.RemoveRectangle(-1.0f, -1.0f, side + 1.0f, side + 1.0f);
    // A jittered lattice over the terrain in front of the camera (z > 0), yaws turning.
    const int perRow = int(std::ceil(std::sqrt(double(kInstances))));
    for (int i = 0; i < kInstances; ++i) {
      const float x = (float(i % perRow) + 0.5f) * (side - 2.0f) / float(perRow) + 1.0f;
      const float z = (float(i / perRow) + 0.5f) * (side - 2.0f) / float(perRow) + 1.0f;
      if (grass.AddInstance(0, CVector(x, 0.0f, z), float(i) * 0.37f, true) < 0) return error = "an instance was refused", false;
    }
    // Every terrain tile in view.
    tln::SceneGraph& sg = *world->GetSceneGraph();
    tln::VisibleSet& set = sg.GetQueue(sg.GetCurrentQueue()).set;
    set.Clear();
    const int tiles = land->GetLevelSize();
    for (int z = 0; z < tiles; ++z) {
      for (int x = 0; x < tiles; ++x) {
        tln::VisCell& cell = sg.GetVisCell(x, z);
        cell.SetGridPos(x, z);
        set.AddCell(&cell);
      }
    }
    for (int t = 0; t < tln::Grass::kTileCount; ++t) {
      const tln::GrassTile* tile = grass.GetTile(t);
      if (!tile) continue;
      for (const tln::GrassGroup* group : tile->groups) {
        if (!group) continue;
        for (const tln::GrassInstance* s : group->instances)
          if (s) keys.push_back(s->x * s->x + s->y * s->y + s->z * s->z);
      }
    }
    if (int(keys.size()) != kInstances) return error = "the grid does not hold every instance", false;
    ready = true;
    return true;
  }
  void Stop() {
    if (world) world->Unload(true);
    client.reset();
    tln::g_Client = nullptr;
    if (app) app->Shutdown();
    app.reset();
    folder.reset();
  }
};

Sample g_sample;
tln::IRenderer* AppQuery() { return g_sample.app ? g_sample.app->GetRenderer() : nullptr; }
double g_passNs = 0.0;
double g_sortNs = 0.0;
long g_passWrites = 0;
long g_sortWrites = 0;

// Mean nanoseconds of one iteration.
double MeanNs(const benchmark::State& state, std::chrono::steady_clock::duration total) {
  const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(total).count());
  return state.iterations() > 0 ? ns / double(state.iterations()) : 0.0;
}

void GrassPass(benchmark::State& state) {
  if (!g_sample.ready) {
    state.SkipWithError(("no sample level: " + g_sample.error).c_str());
    return;
  }
  tln::SetRendererQuery(&SinkQuery);
  g_sink.writes = 0;
  tln::Grass& grass = g_sample.land->GetGrass();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    g_sample.land->ClearTileLists();
    grass.Render();
    benchmark::DoNotOptimize(g_sink.registers);
  }
  g_passNs = MeanNs(state, std::chrono::steady_clock::now() - start);
  g_passWrites = state.iterations() > 0 ? g_sink.writes / long(state.iterations()) : 0;
  tln::SetRendererQuery(&AppQuery);
}
BENCHMARK(GrassPass);

void SortAndWrite(benchmark::State& state) {
  if (!g_sample.ready) {
    state.SkipWithError(("no sample level: " + g_sample.error).c_str());
    return;
  }
  g_sink.writes = 0;
  std::vector<float> keys;
  float registers[2 * kCopies][4] = {};
  const float c9[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    keys = g_sample.keys;
    std::sort(keys.begin(), keys.end(), [](float a, float b) { return a > b; });
    g_sink.SetVertexShaderConstants(9, c9, 1);
    for (size_t at = 0; at < keys.size(); at += kCopies) {
      const int b = int(std::min<size_t>(kCopies, keys.size() - at));
      for (int k = 0; k < b; ++k) {
        const float place[4] = {keys[at + size_t(k)], 0.0f, 0.0f, 1.0f};
        const float turn[4] = {0.0f, 1.0f, 1.0f, 0.0f};
        std::copy(place, place + 4, registers[2 * k]);
        std::copy(turn, turn + 4, registers[2 * k + 1]);
      }
      g_sink.SetVertexShaderConstants(20, &registers[0][0], 2 * b);
    }
    benchmark::DoNotOptimize(g_sink.registers);
  }
  g_sortNs = MeanNs(state, std::chrono::steady_clock::now() - start);
  g_sortWrites = state.iterations() > 0 ? g_sink.writes / long(state.iterations()) : 0;
}
BENCHMARK(SortAndWrite);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_sample.Start()) std::printf("the sample level did not start: %s\n", g_sample.error.c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* what = "the grass pass over 5000 instances";
  int result = 0;
  if (g_passNs <= 0.0 || g_sortNs <= 0.0) {
    std::printf("%s: a side did not run\n", what);
    result = 1;
  } else {
    const double ratio = g_passNs / g_sortNs;
    std::printf("%s: %.1f us (%ld constant writes), std::sort and the same writes %.1f us (%ld writes); ratio %.2f, "
                "target %.2f: %s\n",
                what, g_passNs / 1000.0, g_passWrites, g_sortNs / 1000.0, g_sortWrites, ratio, kTarget,
                ratio <= kTarget ? "met" : "missed");
  }
  g_sample.Stop();
  return result;
}
