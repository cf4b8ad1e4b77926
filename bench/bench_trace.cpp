// Segment queries on a 64 x 64 level holding 10,000 / 100,000 boxed model nodes: 1,000 segments
// of up to 100 units through the level, each traced with TraceLine (first hit) and TraceNodes
// (box hits, portals off), beside a brute-force oriented-box ray test of every node (over the
// first 100 segments: compare the time per segment, "segments" per second). The last pair
// traces segments of a tenth of the level's width through the cells' portals, beside the
// brute-force test of the same segments (the query should take at most a fifth of its time).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "core/Kernel.h"
#include "core/maths.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/world/World.h"

namespace {

// A model node whose shape is a 1 x 2 x 1 box on its origin.
class BoxedModel : public tln::SgModelNode {
 public:
  void UpdateShapeBox() override { SetShapeBox(Aabb(CVector(-0.5f, 0, -0.5f), CVector(0.5f, 2, 0.5f))); }
};

// What the nodes' AI object pointer points at: the queries only pass it on.
char g_aiObject;

struct Segment {
  CVector from, to;
};

struct Level {
  std::unique_ptr<tln::CClient> client;
  tln::SceneGraph* sg = nullptr;
  tln::Level level;
  std::vector<tln::SgNode*> nodes;
  std::vector<Segment> segments;
  tln::TraceClassSet classes;

  // segmentLength 0: lengths of 10 to 100 units.
  explicit Level(int n, float segmentLength = 0.0f) : client(std::make_unique<tln::CClient>()) {
    client->CreateWorld();
    tln::g_Client = client.get();
    sg = tln::GetSceneGraph();
    client->GetWorld()->SetCurrentLevel(&level);
    sg->BuildTerrainVisCells();
    g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText("false", true);
    classes.Insert(&tln::SgModelNode::StaticClass());
    const float side = 64 * tln::GetSceneGridScale().cellSize;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> where(0.5f, side - 0.5f);
    ai::Obj* object = reinterpret_cast<ai::Obj*>(&g_aiObject);
    for (int i = 0; i < n; ++i) {
      auto* node = new BoxedModel();
      sg->GetRoot().AddChild(node);
      node->SetOriginAbs(CVector(where(random), 0.0f, where(random)));
      node->UpdateXForms(false, true);
      node->SetParam(tln::SgNode::kParamAiObject, &object);
      sg->InsertNode(node);
      nodes.push_back(node);
    }
    std::uniform_real_distribution<float> length(10.0f, 100.0f), angle(0.0f, 6.2831853f), height(0.2f, 1.8f);
    for (int i = 0; i < 1000; ++i) {
      const CVector from(where(random), height(random), where(random));
      const float a = angle(random), l = segmentLength > 0.0f ? segmentLength : length(random);
      segments.push_back(Segment{from, from + CVector(std::cos(a) * l, height(random) - from.y, std::sin(a) * l)});
    }
  }
  ~Level() {
    g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText("true", true);
    client->GetWorld()->SetCurrentLevel(nullptr);
    client.reset();
    tln::g_Client = nullptr;
  }
};

void BM_TraceLine(benchmark::State& state) {
  Level level(static_cast<int>(state.range(0)));
  int hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Segment& s : level.segments) {
      CVector at;
      hits += level.sg->TraceLine(&at, &s.from, &s.to, level.classes, 0, nullptr, 1.0f) != nullptr;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * level.segments.size()));
}
BENCHMARK(BM_TraceLine)->Arg(10000)->Arg(100000)->ArgName("nodes")->Unit(benchmark::kMicrosecond);

bool AcceptAll(int, bool* accept, void*) {
  *accept = true;
  return false;
}

// The scene's segment query over every segment, segments of segmentLength (0: the level's own);
// with portals, through the level's visibility objects.
void TraceNodes(benchmark::State& state, float segmentLength, bool portals) {
  Level level(static_cast<int>(state.range(0)), segmentLength);
  if (portals) g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText("true", true);
  std::vector<tln::TraceHit> list;
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Segment& s : level.segments) {
      level.sg->TraceNodes(&s.from, &s.to, 0.0f, 0, level.classes, &list, 0, &AcceptAll, nullptr, 1, 0);
      hits += list.size();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * level.segments.size()));
}
void BM_TraceNodes(benchmark::State& state) { TraceNodes(state, 0.0f, false); }
BENCHMARK(BM_TraceNodes)->Arg(10000)->Arg(100000)->ArgName("nodes")->Unit(benchmark::kMicrosecond);

// Every node's box against every segment, keeping the nearest hit within the length.
void RayTestEveryNode(benchmark::State& state, float segmentLength) {
  Level level(static_cast<int>(state.range(0)), segmentLength);
  const std::vector<Segment> segments(level.segments.begin(), level.segments.begin() + 100);
  int hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Segment& s : segments) {
      const CVector d = s.to - s.from;
      const float length = d.Length();
      const CVector u = d / length;
      float best = -1.0f;
      for (tln::SgNode* node : level.nodes) {
        tln::Obb box;
        node->GetObb(box, false);
        const float t = box.IntersectRay(s.from, u);
        if (t >= 0.0f && t <= length && (best < 0.0f || t < best)) best = t;
      }
      hits += best >= 0.0f;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * segments.size()));
}
void BM_RayTestEveryNode(benchmark::State& state) { RayTestEveryNode(state, 0.0f); }
BENCHMARK(BM_RayTestEveryNode)->Arg(10000)->Arg(100000)->ArgName("nodes")->Unit(benchmark::kMillisecond);

float TenthOfTheLevel() { return 6.4f * tln::GetSceneGridScale().cellSize; }

void BM_TraceNodesThroughPortals(benchmark::State& state) { TraceNodes(state, TenthOfTheLevel(), true); }
BENCHMARK(BM_TraceNodesThroughPortals)->Arg(10000)->ArgName("nodes")->Unit(benchmark::kMicrosecond);

void BM_RayTestEveryNodeTenthOfTheLevel(benchmark::State& state) { RayTestEveryNode(state, TenthOfTheLevel()); }
BENCHMARK(BM_RayTestEveryNodeTenthOfTheLevel)->Arg(10000)->ArgName("nodes")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
