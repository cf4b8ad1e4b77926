// The visibility pass over a 64 x 64 landscape of cells joined by kind-1 portals: the flood
// from the camera's cell with a view of about 3 % of the cells, beside testing every cell's
// box against the camera volume; and the node collection over 1,000 / 10,000 / 100,000 nodes
// listed in the cells (a few thousand in view), beside a plain oriented-box test of each.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/maths.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "platform/d3dx/d3dxmath.h"

namespace {

constexpr int kSide = 64;
constexpr float kCell = 10.0f;

// Sets an object's box as -h to h around its own origin and moves it to c through the translation
// row. The other matrix elements stay as Matrix44's default constructor leaves them.
template <class T>
void Place(T& object, const CVector& c, const CVector& h) {
  Matrix44 at;
  at._41 = c.x, at._42 = c.y, at._43 = c.z;
  object.Set(-h, h, &at, true);
}

// The landscape shared by the benchmarks. Cells are stored row by row, cell (x, z) at z * 64 + x,
// and are all created before the first portal, since Join needs both neighbours. They are held by
// pointer, so their addresses stay valid for the portals and for start.
struct Level {
  std::vector<std::unique_ptr<tln::VisCell>> cells;
  std::vector<std::unique_ptr<tln::Portal>> portals;
  tln::ClipVolume camera;
  tln::VisCell* start = nullptr;

  Level() {
    for (int z = 0; z < kSide; ++z) {
      for (int x = 0; x < kSide; ++x) {
        cells.push_back(std::make_unique<tln::VisCell>());
        Place(*cells.back(), CVector(kCell * x + kCell / 2, 0, kCell * z + kCell / 2), CVector(kCell / 2, 5, kCell / 2));
        cells.back()->SetGridPos(x, z);
      }
    }
    for (int z = 0; z < kSide; ++z) {
      for (int x = 0; x < kSide; ++x) {
        // Each cell joins only its +x and +z neighbours, so a shared edge gets one portal, and the
        // last column and row add none outward: 2 * 63 * 64 = 8,064 portals. A portal is a thin
        // slab on the edge, 0.0025 to either side.
        if (x + 1 < kSide)
          Join(Cell(x, z), Cell(x + 1, z), CVector(kCell * (x + 1), 0, kCell * z + kCell / 2),
               CVector(0.0005f * kCell / 2, 5, kCell / 2));
        if (z + 1 < kSide)
          Join(Cell(x, z), Cell(x, z + 1), CVector(kCell * x + kCell / 2, 0, kCell * (z + 1)),
               CVector(kCell / 2, 5, 0.0005f * kCell / 2));
      }
    }
    // From the middle of one edge into the level: a narrow view 180 units deep.
    Matrix44 eye, projection;
    eye._41 = kCell * kSide / 2, eye._42 = 2, eye._43 = 5;
    // An angle of 0.4 radians opens to about 2 * 180 * tan(0.2) = 73 units at the far end, some
    // seven cells wide. Widening it or moving the far plane changes the share of cells in view.
    D3DXMatrixPerspectiveFovLH(&projection, 0.4f, 1.0f, 1.0f, 180.0f);
    camera.BuildFromCamera(projection, eye);
    // Must be the cell the eye stands in, as the flood begins there: x = 320 and z = 5 fall in
    // cell (32, 0).
    start = &Cell(kSide / 2, 0);
  }
  tln::VisCell& Cell(int x, int z) { return *cells[static_cast<size_t>(z * kSide + x)]; }
  void Join(tln::VisCell& a, tln::VisCell& b, const CVector& at, const CVector& half) {
    portals.push_back(std::make_unique<tln::Portal>(1));
    Place(*portals.back(), at, half);
    portals.back()->Link(&a);
    portals.back()->Link(&b);
  }
};

// Built on first use and kept for the whole program, so nodes listed in its cells by one benchmark
// stay there until somebody clears them.
Level& TheLevel() {
  static Level level;
  return level;
}

void BM_LandscapeFlood(benchmark::State& state) {
  Level& level = TheLevel();
  auto set = std::make_unique<tln::VisibleSet>();
  int frame = 0;
  for (auto _ : state) {
    // Each pass empties the set and restarts the portal numbering, and it hands Traverse a frame
    // number not yet used in this run, so that passes do the same work.
    set->Clear();
    tln::ResetPortalIndex();
    level.start->Traverse(&level.camera, nullptr, ++frame, tln::NextPortalIndex(), set.get());
    benchmark::DoNotOptimize(set->cellCount);
  }
  state.counters["cells"] = set->cellCount;
  state.counters["share %"] = 100.0 * set->cellCount / (kSide * kSide);
}
BENCHMARK(BM_LandscapeFlood)->Unit(benchmark::kMicrosecond);

void BM_TestEveryCellBox(benchmark::State& state) {
  Level& level = TheLevel();
  int seen = 0;
  for (auto _ : state) {
    seen = 0;
    for (const auto& cell : level.cells) {
      const tln::VisCell& c = *cell;
      // The cell's bounds are relative to its position, so both are added to get world corners,
      // minimum first. Cell (2, 0) has its centre at x = 25 and reaches from 20 to 30.
      const float box[6] = {c.m_position.x + c.m_min.x, c.m_position.y + c.m_min.y, c.m_position.z + c.m_min.z,
                            c.m_position.x + c.m_max.x, c.m_position.y + c.m_max.y, c.m_position.z + c.m_max.z};
      seen += level.camera.TestAabb(false, box, CVector()) != 0;
    }
    benchmark::DoNotOptimize(seen);
  }
  state.counters["cells"] = seen;
}
BENCHMARK(BM_TestEveryCellBox)->Unit(benchmark::kMicrosecond);

// n nodes with boxes of half size 1 spread over the level, each listed in the cell under it.
struct Nodes {
  // Owns the nodes; the cells only list plain pointers to them.
  std::vector<std::unique_ptr<tln::SgNode>> nodes;

  explicit Nodes(int n) {
    Level& level = TheLevel();
    for (const auto& cell : level.cells) cell->Clear();
    // The fixed seed gives both node benchmarks the same nodes for the same count.
    std::mt19937 random(7);
    // The upper end stays just under 640, so the division below yields 63 at most; 640 itself
    // would give 64, outside the grid.
    std::uniform_real_distribution<float> where(0.0f, kCell * kSide - 0.01f);
    for (int i = 0; i < n; ++i) {
      nodes.push_back(std::make_unique<tln::SgNode>());
      tln::SgNode* node = nodes.back().get();
      node->SetShapeBox(Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
      const CVector at(where(random), 0, where(random));
      // The order matters: the transforms follow from the origin, and the box is rebuilt last so
      // that it matches the node's new place.
      node->SetOriginAbs(at);
      node->UpdateXForms(false, true);
      node->RebuildObb();
      // The centre alone decides the cell: x = 137.2 and z = 45 go to cell (13, 4). A box reaching
      // over the edge is still listed once.
      level.Cell(static_cast<int>(at.x / kCell), static_cast<int>(at.z / kCell)).AddNode(node, nullptr);
    }
  }
  // Runs before the nodes are freed, so the lasting level keeps no pointers to them.
  ~Nodes() {
    for (const auto& cell : TheLevel().cells) cell->Clear();
  }
};

// Asks all 4,096 cells, not just those the flood would reach, so the time is that of collecting
// alone and compares with the plain loop below.
void BM_CollectNodes(benchmark::State& state) {
  Level& level = TheLevel();
  Nodes nodes(static_cast<int>(state.range(0)));
  auto lists = std::make_unique<tln::VisibleNodeLists>();
  const std::set<int> classes{0, 1, 2, 3, 4, 5, 6};
  const CVector eye(kCell * kSide / 2, 2, 5);
  for (auto _ : state) {
    lists->ClearCounts();
    for (const auto& cell : level.cells) cell->CollectNodes(eye, &level.camera, 1, classes, lists.get());
    // Clears the marks after each pass, so that the next one collects the same nodes again; the
    // counts stay for the counter below.
    lists->ClearCollectedMarks();
    benchmark::DoNotOptimize(lists->classCounts[0]);
  }
  state.counters["collected"] = lists->classCounts[0];
  // Counts the nodes listed, not those collected, which makes the rates of the three sizes
  // comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectNodes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same nodes, each box tested, in the cells' order.
void BM_PlainObbLoop(benchmark::State& state) {
  Level& level = TheLevel();
  Nodes nodes(static_cast<int>(state.range(0)));
  int seen = 0;
  for (auto _ : state) {
    seen = 0;
    for (const auto& cell : level.cells) {
      // Reads list 0, the class whose count BM_CollectNodes reports, so the two "collected"
      // counters can be set side by side.
      for (tln::SgNode* node : cell->GetNodeList(0)) {
        tln::Obb box;
        seen += level.camera.TestObb(false, node->GetObb(box, false), CVector()) > 0;
      }
    }
    benchmark::DoNotOptimize(seen);
  }
  state.counters["collected"] = seen;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainObbLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
