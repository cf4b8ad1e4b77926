// The scene graph's frame update over a three-level tree (each node of the first level holds
// ten, each of those ten more), with every origin set each frame, beside a flat loop over an
// array of the same transforms (compose, times the parent, world rotation, bound sphere); and
// a large scene of which only a few nodes move, beside a small one where all move.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/maths.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"

namespace {

constexpr int kFanOut = 10;

// A scene of about n nodes in three levels under the root, in creation order (a node before
// its subtree).
struct Scene {
  std::unique_ptr<tln::CClient> client;
  tln::SceneGraph* sg = nullptr;
  std::vector<tln::SgNode*> nodes;

  explicit Scene(int n) : client(std::make_unique<tln::CClient>()) {
    client->CreateWorld();
    tln::g_Client = client.get();
    sg = tln::GetSceneGraph();
    const int top = n / (1 + kFanOut + kFanOut * kFanOut) > 0 ? n / (1 + kFanOut + kFanOut * kFanOut) : 1;
    for (int i = 0; i < top; ++i) {
      tln::SgNode* a = Add(&sg->GetRoot());
      for (int j = 0; j < kFanOut; ++j) {
        tln::SgNode* b = Add(a);
        for (int k = 0; k < kFanOut; ++k) Add(b);
      }
    }
    for (tln::SgNode* node : nodes) node->UpdateXForms(false, true);
  }
  ~Scene() {
    client.reset();
    tln::g_Client = nullptr;
  }
  tln::SgNode* Add(tln::SgNode* parent) {
    auto* node = new tln::SgNode();
    parent->AddChild(node);
    node->SetOriginAbs(CVector(static_cast<float>(nodes.size() % 97), 0.5f, static_cast<float>(nodes.size() % 89)));
    node->SetRotation(Quaternion(0, 0.38268343f, 0, 0.92387953f));
    nodes.push_back(node);
    return node;
  }
};

void BM_SceneUpdateAllMove(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  float step = 0.0f;
  for (auto _ : state) {
    step += 0.01f;
    for (tln::SgNode* node : scene.nodes) {
      const CVector& o = node->GetOrigin();
      node->SetOriginAbs(CVector(o.x, step, o.z));
    }
    scene.sg->Update();
  }
  state.counters["nodes"] = static_cast<double>(scene.nodes.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(scene.nodes.size()));
}
BENCHMARK(BM_SceneUpdateAllMove)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same transforms in flat arrays, each node after its parent.
void BM_FlatTransformLoop(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  const size_t n = scene.nodes.size();
  std::vector<CVector> origin(n), scale(n, CVector(1, 1, 1));
  std::vector<Quaternion> rotation(n);
  std::vector<int> parent(n, -1);
  std::unordered_map<const tln::Object*, int> index;
  for (size_t i = 0; i < n; ++i) {
    origin[i] = scene.nodes[i]->GetOrigin();
    rotation[i] = scene.nodes[i]->GetRotation();
    index[scene.nodes[i]] = static_cast<int>(i);
    auto p = index.find(scene.nodes[i]->GetParent());
    if (p != index.end()) parent[i] = p->second;
  }
  std::vector<Matrix44> world(n);
  std::vector<Quaternion> worldRotation(n);
  std::vector<CVector> centre(n);
  std::vector<float> radius(n);
  std::vector<Aabb> bounds(n);
  for (size_t i = 0; i < n; ++i) bounds[i] = scene.nodes[i]->GetBounds();
  float step = 0.0f;
  for (auto _ : state) {
    step += 0.01f;
    for (size_t i = 0; i < n; ++i) {
      origin[i].y = step;
      Matrix44 r, local;
      D3DXMatrixRotationQuaternion(&r, &rotation[i]);
      const float s[3] = {scale[i].x, scale[i].y, scale[i].z};
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) local.m[a][b] = r.m[a][b] * s[a];
        local.m[a][3] = 0.0f;
      }
      local.m[3][0] = origin[i].x;
      local.m[3][1] = origin[i].y;
      local.m[3][2] = origin[i].z;
      local.m[3][3] = 1.0f;
      if (parent[i] >= 0)
        D3DXMatrixMultiply(&world[i], &local, &world[static_cast<size_t>(parent[i])]);
      else
        world[i] = local;
      D3DXQuaternionRotationMatrix(&worldRotation[i], &world[i]);
      worldRotation[i].Normalize();
      const Aabb& b = bounds[i];
      const CVector c = (b.min + b.max) * 0.5f;
      const float largest = std::fmax(scale[i].x, std::fmax(scale[i].y, scale[i].z));
      radius[i] = (b.max - b.min).Length() * largest * 0.5f;
      D3DXVec3TransformCoord(&centre[i], &c, &world[i]);
    }
    benchmark::DoNotOptimize(centre.data());
    benchmark::ClobberMemory();
  }
  state.counters["nodes"] = static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_FlatTransformLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// 100,000 nodes of which 1,000 leaves (spread over the tree) move: the update touches those
// alone, so it costs about what the 1,000-node scene costs with all of them moving.
void BM_SceneUpdateFewMove(benchmark::State& state) {
  Scene scene(100000);
  std::vector<tln::SgNode*> moving;
  const size_t stride = scene.nodes.size() / 1000;
  for (size_t i = stride - 1; i < scene.nodes.size() && moving.size() < 1000; i += stride)
    moving.push_back(scene.nodes[i]);
  float step = 0.0f;
  for (auto _ : state) {
    step += 0.01f;
    for (tln::SgNode* node : moving) {
      const CVector& o = node->GetOrigin();
      node->SetOriginAbs(CVector(o.x, step, o.z));
    }
    scene.sg->Update();
  }
  state.counters["moving"] = static_cast<double>(moving.size());
}
BENCHMARK(BM_SceneUpdateFewMove)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
