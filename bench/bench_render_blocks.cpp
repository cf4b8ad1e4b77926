// The scene pass's block chain (effect, buffers, material, object, leaf) filing, drawing and
// emptying one record per model node (50 effects, 200 materials) into a renderer that only
// counts, beside sorting the same records' packed 64-bit keys and walking them once. The
// counters give the state calls per level, which must equal the distinct keys of that level
// within its parents, and the kernel allocations per frame once warm (none are allowed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "render/IRenderer.h"
#include "tests/support/block_chain.h"
#include "tests/support/model_blocks.h"
#include "tests/support/null_renderer.h"

namespace {

struct Counts {
  int64_t passes = 0, indices = 0, draws = 0;
};
Counts g_counts;

class CountingEffect final : public tln_test::NullEffect {
 public:
  int GetTechniqueCount() override { return 1; }
  const tln::TechniqueInfo* GetTechniqueInfo(int) override { return &m_info; }
  int Begin() override {
    ++g_counts.passes;
    return 1;
  }

 private:
  tln::TechniqueInfo m_info;
};

class CountingRenderer final : public tln_test::NullRenderer {
 public:
  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  void SetIndices(int, int) override { ++g_counts.indices; }
  void DrawIndexed(int, int, int, int, int, int) override { ++g_counts.draws; }
};

CountingRenderer g_renderer;
tln::IRenderer* Query() { return &g_renderer; }

int64_t g_allocations = 0;
tln::AllocHook g_alloc = nullptr;
void* CountingAlloc(size_t size, const char* file, int line) {
  ++g_allocations;
  return g_alloc(size, file, line);
}

constexpr int kEffects = 50;
constexpr int kMaterials = 200;
constexpr int kBuffers = 20;

// n nodes, a record each: effects, buffers and materials drawn at random, every node its own.
struct Scene {
  explicit Scene(int n) : nodes(size_t(n)), instances(size_t(n)), records(size_t(n)) {
    tln_test::MeshBlockSpec spec;
    spec.vertices.resize(3);
    spec.weights.resize(3);
    spec.triangles = {{0, 1, 2}};
    bytes = tln_test::WriteMeshBlock(spec);
    mesh.Attach(bytes.data(), bytes.size());
    std::mt19937 random(7);
    for (int i = 0; i < n; ++i) {
      instances[size_t(i)] = std::make_unique<tln::ModelInstance>();
      instances[size_t(i)]->meshMaterials = {int32_t(random() % kMaterials)};
      tln::ModelDrawRecord& r = records[size_t(i)];
      const uint64_t effect = random() % kEffects;
      r.effect = &effects[effect];
      r.technique = int(random() % 2);
      r.vertexBuffer = int(random() % kBuffers);
      r.indexBuffer = r.vertexBuffer;
      r.instance = instances[size_t(i)].get();
      // As a renderer files it: the mesh's material and sun diffuse switch taken from the instance.
      r.material = instances[size_t(i)]->meshMaterials[0];
      r.sunDiffuseOff = instances[size_t(i)]->sunDiffuseEnabled ? 0 : 1;
      r.node = reinterpret_cast<tln::SgModelNode*>(&nodes[size_t(i)]);
      r.mesh = &mesh;
      r.primitiveCount = 1;
      keys.push_back(effect << 58 | uint64_t(r.technique) << 57 | uint64_t(r.vertexBuffer) << 51 |
                     uint64_t(instances[size_t(i)]->meshMaterials[0]) << 43 | uint64_t(i));
    }
    // The state calls each level must make: its distinct keys within its parents.
    std::set<std::tuple<uint64_t, uint64_t>> a, b;
    for (uint64_t k : keys) {
      a.insert({k >> 57, 0});
      b.insert({k >> 57, k >> 51 & 63});
    }
    expectedPasses = int64_t(a.size());
    expectedIndices = int64_t(b.size());
  }
  ~Scene() {
    for (auto& inst : instances) inst->meshMaterials.clear();
  }

  CountingEffect effects[kEffects];
  std::vector<int> nodes;
  std::vector<std::unique_ptr<tln::ModelInstance>> instances;
  std::vector<tln::ModelDrawRecord> records;
  std::vector<uint64_t> keys;
  tln_test::Bytes bytes;
  tln::Mesh mesh;
  int64_t expectedPasses = 0, expectedIndices = 0;
};

void BM_BlockChainFrame(benchmark::State& state) {
  tln::SetRendererQuery(&Query);
  Scene scene(int(state.range(0)));
  tln_test::ChainRender render(tln_test::ChainRender::Leaves::None);
  render.Then<tln::TRenderBlock<tln::EffectBlock>>()
      .Then<tln::TRenderBlock<tln::VbIbBlock>>()
      .Then<tln::TRenderBlock<tln::MaterialBlock>>()
      .Then<tln::TRenderBlock<tln::PerObjectBlock>>()
      .Then<tln::RenderBlock>();
  const auto frame = [&] {
    tln::ResetModelRenderCounters();
    for (tln::ModelDrawRecord& r : scene.records) render.File(&r);
    render.Render();
    render.Reset();
  };
  frame();  // warm-up: the leaves reserve their records
  g_alloc = g_Kernel->m_fnAlloc;
  g_Kernel->m_fnAlloc = &CountingAlloc;
  g_allocations = 0;
  g_counts = Counts();
  for (auto _ : state) frame();
  g_Kernel->m_fnAlloc = g_alloc;
  const double frames = double(state.iterations());
  state.counters["allocations/frame"] = double(g_allocations) / frames;
  state.counters["passes/frame"] = double(g_counts.passes) / frames;
  state.counters["indices/frame"] = double(g_counts.indices) / frames;
  state.counters["draws/frame"] = double(g_counts.draws) / frames;
  if (g_allocations != 0) state.SkipWithError("the chain allocated after warm-up");
  if (g_counts.passes != scene.expectedPasses * state.iterations() ||
      g_counts.indices != scene.expectedIndices * state.iterations() ||
      g_counts.draws != int64_t(scene.records.size()) * state.iterations()) {
    state.SkipWithError("state calls differ from the distinct keys per level");
  }
  tln::ResetModelRenderCounters();
  tln::SetRendererQuery(nullptr);
}
BENCHMARK(BM_BlockChainFrame)->Arg(1000)->Arg(10000);

// The baseline: sort the packed keys and walk them once, counting key changes.
void BM_SortedKeysFrame(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  std::vector<uint64_t> keys(scene.keys.size());
  for (auto _ : state) {
    std::copy(scene.keys.begin(), scene.keys.end(), keys.begin());
    std::sort(keys.begin(), keys.end());
    uint64_t last = ~0ull;
    int64_t changes = 0;
    for (uint64_t k : keys) {
      changes += (k >> 43) != last ? 1 : 0;
      last = k >> 43;
    }
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_SortedKeysFrame)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
