// The node lights of a frame: 1,000 dirty model nodes, each collecting its 16 nearest of 200
// lights (about 50 in reach) and filling its light block, beside a flat loop over the same
// cells' lists (sort, unique, sphere test, std::partial_sort of 16, copy). The collection
// should stay within 3x of the flat loop, and allocate nothing per frame once warm.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "core/maths.h"
#include "engine/client/Client.h"
#include "engine/scene/CellGrid.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/world/World.h"

namespace {

constexpr int kNodes = 1000;
constexpr int kLights = 200;
constexpr int kKept = 16;
// Lights and nodes share a square of this side, about eight cells.
constexpr int kSpread = 80;

// Written only by CountingAlloc and reset by RunFrames after the warm-up, so it holds the timed
// frames' allocations alone.
int64_t g_allocations = 0;
tln::AllocHook g_alloc = nullptr;
// Counts the call and passes it on to the hook saved in g_alloc, so g_alloc must be set before
// this function is installed.
void* CountingAlloc(size_t size, const char* file, int line) {
  ++g_allocations;
  return g_alloc(size, file, line);
}

// A node of a cube of the given half size.
template <class Base>
class Boxed : public Base {
 public:
  explicit Boxed(float half) : m_half(half) {}
  void UpdateShapeBox() override {
    this->SetShapeBox(Aabb(CVector(-m_half, -m_half, -m_half), CVector(m_half, m_half, m_half)));
  }

 private:
  float m_half;
};

// A fixed spread, so both benchmarks get the same layout. Place(3) is (31, 3, 79): 111 % 80, 3 % 7
// and 159 % 80. As x and z repeat every 80 indices, lights i and i + 80 stand at the same point.
CVector Place(int i) {
  return CVector(static_cast<float>((i * 37) % kSpread), static_cast<float>(i % 7),
                 static_cast<float>((i * 53) % kSpread));
}

struct Scene {
  std::unique_ptr<tln::CClient> client = std::make_unique<tln::CClient>();
  tln::SceneGraph* sg = nullptr;
  // Borrowed pointers: the destructor deletes none of them itself.
  std::vector<tln::SgNode*> nodes;
  Scene() {
    client->CreateWorld();
    tln::g_Client = client.get();
    sg = tln::GetSceneGraph();
    // Spheres of radius about 28.
    for (int i = 0; i < kLights; ++i) {
      // A cube of half size 16 has a half diagonal of 16 * sqrt(3), about 27.7, close to the outer
      // radius set below.
      auto* light = new Boxed<tln::SgLightNode>(16.0f);
      light->SetModelHandle(0);
      light->outerRadius = 28.0f;
      light->staticLight = i % 4 == 0;
      light->SetOriginAbs(Place(i * 7 + 3));
      sg->GetRoot().AddChild(light);
      light->UpdateXForms(false, true);
      // Inserted last, once the origin, the parent and the transforms are set.
      sg->InsertNode(light);
    }
    for (int i = 0; i < kNodes; ++i) {
      auto* node = new Boxed<tln::SgModelNode>(1.0f);
      node->SetOriginAbs(Place(i * 3 + 1));
      sg->GetRoot().AddChild(node);
      node->UpdateXForms(false, true);
      sg->InsertNode(node);
      nodes.push_back(node);
    }
  }
  ~Scene() {
    // g_Client is cleared after the client is gone, so it does not dangle until the next Scene
    // sets it.
    client.reset();
    tln::g_Client = nullptr;
  }
};

// Counts the kernel's allocations over the timed frames; an error when there were any.
template <class Frame>
void RunFrames(benchmark::State& state, Frame&& frame) {
  frame();  // warm-up: the lists and the working storage take their size
  // Saved before the swap because CountingAlloc forwards through it. The hook is put back after
  // the loop; otherwise a second run would save CountingAlloc itself and recurse without end.
  g_alloc = g_Kernel->m_fnAlloc;
  g_Kernel->m_fnAlloc = &CountingAlloc;
  g_allocations = 0;
  for (auto _ : state) frame();
  g_Kernel->m_fnAlloc = g_alloc;
  state.counters["allocations/frame"] = double(g_allocations) / double(state.iterations());
  if (g_allocations != 0) state.SkipWithError("the frame allocated after warm-up");
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_CollectAndFillLightBlocks(benchmark::State& state) {
  Scene scene;
  int64_t kept = 0;
  RunFrames(state, [&] {
    for (tln::SgNode* node : scene.nodes) {
      // Set again in each frame, or later frames would not measure dirty nodes.
      node->SetLightsDirty(true);
      kept += scene.sg->CollectNodeLights(node, kKept);
      node->FillLightBlock(kKept, true, true, false);
    }
  });
  benchmark::DoNotOptimize(kept);
  // The warm-up frame adds to kept too, hence iterations + 1: with 16 lights kept per node the
  // counter reads exactly 16.
  state.counters["lights/node"] = double(kept) / double(state.iterations() + 1) / kNodes;
}
BENCHMARK(BM_CollectAndFillLightBlocks);

void BM_FlatNearestLights(benchmark::State& state) {
  Scene scene;
  const int lightKind = tln::SceneClassIndex(&tln::SgLightNode::StaticClass());
  std::vector<tln::SgNode*> candidates;
  std::vector<std::pair<float, tln::SgLightNode*>> near;
  std::vector<tln::SgLightNode*> dynamicLights, staticLights;
  std::vector<std::array<float, 4>> positions, colours, spots;
  int64_t kept = 0, inReach = 0;
  RunFrames(state, [&] {
    for (tln::SgNode* node : scene.nodes) {
      const tln::NodeGridRecord* r = node->GetGridRecord();
      // clear() keeps the capacity, so these vectors stop growing once the warm-up frame has sized
      // them.
      candidates.clear();
      // Both ends of the cell range are inclusive: x 2 to 3 and z 5 to 5 reads two cells.
      for (int z = r->z0; z <= r->z1; ++z) {
        for (int x = r->x0; x <= r->x1; ++x) {
          const std::vector<tln::SgNode*>& cell = scene.sg->GetCellNodes(x, z, lightKind);
          candidates.insert(candidates.end(), cell.begin(), cell.end());
        }
      }
      // A light listed in several cells is gathered once per cell; sorting by pointer puts the
      // copies side by side, as std::unique needs.
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      near.clear();
      const CVector& c = node->GetBoundSphereCentre();
      for (tln::SgNode* l : candidates) {
        // Spheres that only touch are left out. The test uses the sphere centres, while the
        // ranking uses the squared distance from the light's origin.
        const float reach = l->GetBoundSphereRadius() + node->GetBoundSphereRadius();
        if ((l->GetBoundSphereCentre() - c).Length() < reach)
          near.emplace_back((l->GetWorldOrigin() - c).LengthSq(), static_cast<tln::SgLightNode*>(l));
      }
      inReach += static_cast<int64_t>(near.size());
      // Fewer than 16 lights may be in reach, and partial_sort's middle must not pass the end.
      const size_t n = std::min<size_t>(kKept, near.size());
      std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(n), near.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; });
      dynamicLights.clear();
      staticLights.clear();
      positions.clear();
      colours.clear();
      spots.clear();
      for (size_t i = 0; i < n; ++i) {
        tln::SgLightNode* light = near[i].second;
        (light->IsStaticLight() ? staticLights : dynamicLights).push_back(light);
        // Zeroed for each light, so no value carries over from the one before.
        std::array<float, 4> p{}, col{}, s{};
        light->GetShaderConstants(node, p.data(), col.data(), s.data());
        positions.push_back(p);
        colours.push_back(col);
        spots.push_back(s);
      }
      kept += static_cast<int64_t>(n);
    }
  });
  benchmark::DoNotOptimize(kept);
  // Counts the lights that passed the sphere test, before the cut to 16, over the same iterations
  // + 1 frames.
  state.counters["in reach/node"] = double(inReach) / double(state.iterations() + 1) / kNodes;
}
BENCHMARK(BM_FlatNearestLights);

}  // namespace

BENCHMARK_MAIN();
