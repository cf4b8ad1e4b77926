// Corner-to-corner searches on a 256 x 256 lattice path graph (65,536 points ten units apart,
// each linked to its eight neighbours) with a wall across the middle that one gap passes:
// the group path finder's Start and Run (smoothing off, no world, so the work points link to
// their nearest lattice points) beside boost::astar_search on the same links, with the same
// Euclidean costs and distance heuristic truncated to whole numbers, in the same run.
//
// Target: the group path finder at most 1.0 times Boost's time per search.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cmath>
#include <vector>

#include "ai/GroupPathFinder.h"
#include "ai/PathSide.h"
#include "tests/support/path_lattice.h"

namespace {

constexpr int kSide = 256;
constexpr float kStep = 10.0f;
constexpr int kWall = kSide / 2;
constexpr int kGap = kSide / 4;

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, unsigned>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

CVector At(int x, int z) { return CVector(5.0f + kStep * x, 1.0f, 5.0f + kStep * z); }
int Index(int x, int z) { return z * kSide + x; }

struct Lattice {
  ObjectGrid grid;
  ai::CPathGraph graph;
  Graph oracle{static_cast<size_t>(kSide * kSide)};

  Lattice() {
    grid.Init(8.0f, 8.0f, 8.0f, kSide * kStep + 16.0f, 64.0f, kSide * kStep + 16.0f);
    ObjectGrid::SetInstance(&grid);
    g_PathGraph = &graph;
    graph.AddCreature(0);
    tln_test::BuildWalledLattice(graph, kSide, kStep, At(0, 0), kWall, kGap, [this](int from, int to) {
      boost::add_edge(from, to, static_cast<unsigned>(graph.GetDistance(from, to)), oracle);
    });
  }
};

Lattice& Shared() {
  static Lattice* lattice = new Lattice();
  return *lattice;
}

struct Found {};
class StopAtGoal : public boost::default_astar_visitor {
 public:
  explicit StopAtGoal(Vertex goal) : m_goal(goal) {}
  void examine_vertex(Vertex v, const Graph&) const {
    if (v == m_goal) throw Found();
  }

 private:
  Vertex m_goal;
};

void BM_GroupPathFinder(benchmark::State& state) {
  Lattice& l = Shared();
  ai::PathFindParams params;
  params.smoothing = false;
  params.dynamicLinkCount = 1;
  size_t steps = 0;
  for (auto _ : state) {
    ai::GroupPathFinder finder(params);
    finder.Start(&l.graph, At(0, 0), At(kSide - 1, kSide - 1), 0);
    finder.Run();
    if (finder.GetStatus() != ai::GroupPathFinder::kReached) state.SkipWithError("no way found");
    steps = finder.GetWayPoints().size();
    benchmark::DoNotOptimize(steps);
  }
  state.counters["way points"] = static_cast<double>(steps);
}
BENCHMARK(BM_GroupPathFinder)->Unit(benchmark::kMillisecond);

void BM_BoostAStar(benchmark::State& state) {
  Lattice& l = Shared();
  const Vertex start = Index(0, 0);
  const Vertex goal = Index(kSide - 1, kSide - 1);
  const CVector end = At(kSide - 1, kSide - 1);
  std::vector<Vertex> parent(boost::num_vertices(l.oracle));
  std::vector<unsigned> distance(boost::num_vertices(l.oracle));
  const auto heuristic = [&](Vertex v) {
    const int x = static_cast<int>(v) % kSide, z = static_cast<int>(v) / kSide;
    return static_cast<unsigned>((At(x, z) - end).Length());
  };
  size_t steps = 0;
  for (auto _ : state) {
    try {
      boost::astar_search(l.oracle, start, heuristic,
                          boost::predecessor_map(parent.data()).distance_map(distance.data()).visitor(StopAtGoal(goal)));
    } catch (const Found&) {
    }
    steps = 0;
    for (Vertex v = goal; v != start; v = parent[v]) ++steps;
    benchmark::DoNotOptimize(steps);
  }
  state.counters["way points"] = static_cast<double>(steps + 1);
}
BENCHMARK(BM_BoostAStar)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
