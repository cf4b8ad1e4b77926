// A fresh visibility pass on a 64 x 64 level of terrain cells holding 1,000 / 10,000 / 100,000
// model nodes, the camera seeing about 3 % of the level, started from the camera's cell
// (portals on) or by testing every cell (portals off); beside a plain oriented-box test of
// every node followed by a sort of the visible entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/maths.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/SgNode.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

#include "tests/support/texture_table_renderer.h"

namespace {

// The camera in the middle of the level's near edge, looking into it through a narrow view.
class CameraRenderer : public tln_test::TextureTableRenderer {
 public:
  // The view is the inverse of the camera by negating the translation alone, which holds only
  // while the camera carries no rotation; turning the camera would need a real inverse. With a 0.4
  // radian field of view and a far plane at 180, the view is about 2 * 180 * tan(0.2) = 73 units
  // wide at its far end. The volume is built last because it reads both matrices.
  CameraRenderer() {
    const float side = 64 * tln::GetSceneGridScale().cellSize;
    camera._41 = side / 2, camera._42 = 2, camera._43 = 5;
    view._41 = -camera._41, view._42 = -camera._42, view._43 = -camera._43;
    D3DXMatrixPerspectiveFovLH(&projection, 0.4f, 1.0f, 1.0f, 180.0f);
    volume.BuildFromCamera(projection, camera);
  }
  CVector GetCameraPosition() override { return CVector(camera._41, camera._42, camera._43); }
  void GetCameraMatrix(CMatrix* out) override { *out = camera; }
  void GetProjectionMatrix(CMatrix* out) override { *out = projection; }
  void GetViewMatrix(CMatrix* out) override { *out = view; }
  Matrix44 camera, view, projection;
  tln::ClipVolume volume;
};

// Built at the first call rather than during static initialisation, then shared by both
// benchmarks, so they test against the same volume.
CameraRenderer& Renderer() {
  static CameraRenderer renderer;
  return renderer;
}
tln::IRenderer* Query() { return &Renderer(); }

struct Level {
  std::unique_ptr<tln::CClient> client;
  tln::SceneGraph* sg = nullptr;
  tln::Level level;
  std::vector<tln::SgNode*> nodes;

  explicit Level(int n) : client(std::make_unique<tln::CClient>()) {
    client->CreateWorld();
    tln::g_Client = client.get();
    tln::SetRendererQuery(&Query);
    sg = tln::GetSceneGraph();
    client->GetWorld()->SetCurrentLevel(&level);
    sg->BuildTerrainVisCells();
    const float side = 64 * tln::GetSceneGridScale().cellSize;
    // The fixed seed gives both benchmarks the same node positions at a given count.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> where(0.5f, side - 0.5f);
    for (int i = 0; i < n; ++i) {
      auto* node = new tln::SgModelNode();
      sg->GetRoot().AddChild(node);
      node->SetOriginAbs(CVector(where(random), 1.0f, where(random)));
      // Runs after the move and before InsertNode, so the node enters the graph with its final
      // transform.
      node->UpdateXForms(false, true);
      sg->InsertNode(node);
      nodes.push_back(node);
    }
  }
  // The level is detached while the world still exists, and g_Client is cleared last, so it still
  // points at the client during the client's teardown.
  ~Level() {
    client->GetWorld()->SetCurrentLevel(nullptr);
    client.reset();
    tln::g_Client = nullptr;
  }
};

void BM_VisibilityPass(benchmark::State& state) {
  Level level(static_cast<int>(state.range(0)));
  const bool portals = state.range(1) != 0;
  // A copy, because the pass takes a non-const pointer and the renderer's volume is shared.
  tln::ClipVolume volume = Renderer().volume;
  // This untimed pass keeps first-time work out of the measured loop.
  level.sg->VisibilityPass(&volume, true, portals);
  const tln::RenderQueue& queue = level.sg->GetQueue(0);
  for (auto _ : state) {
    level.sg->VisibilityPass(&volume, true, portals);
    benchmark::DoNotOptimize(queue.nodes.classCounts[6]);
  }
  state.counters["visible"] = queue.nodes.classCounts[6];
}
// Three node counts with portals off and on make six runs.
BENCHMARK(BM_VisibilityPass)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"nodes", "portals"})
    ->Unit(benchmark::kMicrosecond);

void BM_TestEveryNodeAndSort(benchmark::State& state) {
  Level level(static_cast<int>(state.range(0)));
  const tln::ClipVolume& volume = Renderer().volume;
  const CVector eye = Renderer().GetCameraPosition();
  std::vector<tln::VisibleNode> visible;
  // Room for every node, and clear() keeps the capacity, so the timed loop never reallocates.
  visible.reserve(level.nodes.size());
  for (auto _ : state) {
    visible.clear();
    for (tln::SgNode* node : level.nodes) {
      tln::Obb box;
      node->GetObb(box, false);
      if (volume.TestObb(true, box, CVector()) == 0) continue;
      const CVector d = eye - node->GetWorldOrigin();
      // The squared distance sorts in the same order as the distance and saves a square root: an
      // offset of (3, 0, 4) is stored as 25.
      visible.push_back(tln::VisibleNode{DotProduct(d, d), node});
    }
    std::sort(visible.begin(), visible.end(),
              [](const tln::VisibleNode& a, const tln::VisibleNode& b) { return a.distanceSq < b.distanceSq; });
    benchmark::DoNotOptimize(visible.data());
  }
  // Still holds the last iteration's entries, since clearing happens at the start of each one.
  state.counters["visible"] = static_cast<double>(visible.size());
}
BENCHMARK(BM_TestEveryNodeAndSort)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
