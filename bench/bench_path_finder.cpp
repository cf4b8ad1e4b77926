// Corner-to-corner searches on a 256 x 256 lattice path graph (65,536 points ten units apart,
// each linked to its eight neighbours) with a wall across the middle that one gap passes:
// the group path finder's Start and Run (smoothing off, no world, so the work points link to
// their nearest lattice points) beside boost::astar_search on the same links, with the same
// Euclidean costs and distance heuristic truncated to whole numbers, in the same run.
//
// Target: the group path finder at most 1.0 times Boost's time per search.
//
// 100 units: 100 group searches across the sample level's path lattice (its wall between each
// start and goal) beside 100 Boost searches of the same pairs between the lattice points nearest
// to them. Target: at most 1.3 times Boost's time, and within one 16.7 ms frame ("frames" is
// the share of a frame the 100 take).
//
// Removing a brush's temporary points: the last k points of a 64 x 64 lattice graph removed last
// first, one RemovePoint at a time beside one RemovePoints call (which visits every link list
// once instead of once per point).
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cmath>
#include <vector>

#include "ai/GroupPathFinder.h"
#include "ai/PathSide.h"
#include "tests/support/path_lattice.h"
#include "tests/support/sample_path_lattice.h"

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
  ObjectGrid::SetInstance(&lattice->grid);
  g_PathGraph = &lattice->graph;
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

// One group search, smoothing off, its work points linked to one lattice point each; whether
// it reached the goal, with the number of its way points.
bool GroupSearch(ai::CPathGraph& graph, const CVector& from, const CVector& to, size_t& steps) {
  ai::PathFindParams params;
  params.smoothing = false;
  params.dynamicLinkCount = 1;
  ai::GroupPathFinder finder(params);
  finder.Start(&graph, from, to, 0);
  finder.Run();
  steps = finder.GetWayPoints().size();
  return finder.GetStatus() == ai::GroupPathFinder::kReached;
}

void BM_GroupPathFinder(benchmark::State& state) {
  Lattice& l = Shared();
  size_t steps = 0;
  for (auto _ : state) {
    if (!GroupSearch(l.graph, At(0, 0), At(kSide - 1, kSide - 1), steps)) state.SkipWithError("no way found");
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

// The sample level's lattice on flat ground, with both Boost's copy and the 100 pairs.
struct SampleLattice {
  tln_test::SamplePathLattice lattice = tln_test::SamplePathLatticeMake();
  ObjectGrid grid;
  ai::CPathGraph graph;
  Graph oracle{lattice.points.size()};
  std::vector<std::pair<CVector, CVector>> pairs;
  std::vector<std::pair<Vertex, Vertex>> vertexPairs;

  SampleLattice() {
    grid.Init(8.0f, 8.0f, 8.0f, 96.0f, 64.0f, 96.0f);
    Use();
    graph.AddCreature(0);
    for (const auto& p : lattice.points) graph.AddPoint(CVector(p.x, 1.0f, p.z), Quaternion(0, 0, 0, 1), 0, false, 0.5f);
    for (size_t i = 0; i < lattice.links.size(); ++i) {
      for (int to : lattice.links[i]) {
        graph.GetPoint(unsigned(i))->AddLinkTyped(0, to, 1);
        boost::add_edge(i, to, static_cast<unsigned>(graph.GetDistance(unsigned(i), unsigned(to))), oracle);
      }
    }
    graph.AddPoint(CVector(0, 1, 0), Quaternion(0, 0, 0, 0), 2, false, 0.5f);
    graph.AddPoint(CVector(0, 1, 0), Quaternion(0, 0, 0, 0), 2, false, 0.5f);
    // West of the wall to east of it, row by row, a little off the lattice points.
    const auto nearest = [&](const CVector& at) {
      Vertex best = 0;
      for (Vertex v = 0; v < lattice.points.size(); ++v) {
        if ((graph.GetPoint(unsigned(v))->GetCoords() - at).Length() < (graph.GetPoint(unsigned(best))->GetCoords() - at).Length()) best = v;
      }
      return best;
    };
    for (int i = 0; i < 100; ++i) {
      const CVector from(16.3f + 2.0f * float(i % 7), 1.0f, 68.2f + 2.0f * float(i % 6));
      const CVector to(64.1f - 2.0f * float(i % 5), 1.0f, 80.0f - 2.0f * float(i % 7) - 0.3f);
      pairs.emplace_back(from, to);
      vertexPairs.emplace_back(nearest(from), nearest(to));
    }
  }
  void Use() {
    ObjectGrid::SetInstance(&grid);
    g_PathGraph = &graph;
  }
};

SampleLattice& SharedSample() {
  static SampleLattice* lattice = new SampleLattice();
  lattice->Use();
  return *lattice;
}

void BM_HundredUnits(benchmark::State& state) {
  SampleLattice& l = SharedSample();
  size_t found = 0;
  size_t steps = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& [from, to] : l.pairs) found += GroupSearch(l.graph, from, to, steps);
    benchmark::DoNotOptimize(found);
  }
  if (found != l.pairs.size()) state.SkipWithError("a way was not found");
  state.counters["frames"] = benchmark::Counter(0.0167, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_HundredUnits)->Unit(benchmark::kMillisecond);

void BM_HundredBoostSearches(benchmark::State& state) {
  SampleLattice& l = SharedSample();
  std::vector<Vertex> parent(boost::num_vertices(l.oracle));
  std::vector<unsigned> distance(boost::num_vertices(l.oracle));
  size_t steps = 0;
  for (auto _ : state) {
    for (const auto& [start, goal] : l.vertexPairs) {
      const CVector end = l.graph.GetPoint(unsigned(goal))->GetCoords();
      const auto heuristic = [&](Vertex v) {
        return static_cast<unsigned>((l.graph.GetPoint(unsigned(v))->GetCoords() - end).Length());
      };
      try {
        boost::astar_search(l.oracle, start, heuristic,
                            boost::predecessor_map(parent.data()).distance_map(distance.data()).visitor(StopAtGoal(goal)));
      } catch (const Found&) {
      }
      for (Vertex v = goal; v != start; v = parent[v]) ++steps;
    }
    benchmark::DoNotOptimize(steps);
  }
}
BENCHMARK(BM_HundredBoostSearches)->Unit(benchmark::kMillisecond);

struct SmallLattice {
  static constexpr int kSmallSide = 64;
  ObjectGrid grid;
  ai::CPathGraph graph;
  SmallLattice() {
    grid.Init(8.0f, 8.0f, 8.0f, kSmallSide * kStep + 16.0f, 64.0f, kSmallSide * kStep + 16.0f);
    ObjectGrid::SetInstance(&grid);
    g_PathGraph = &graph;
    graph.AddCreature(0);
    tln_test::BuildWalledLattice(graph, kSmallSide, kStep, At(0, 0), kSmallSide / 2, kSmallSide / 4, [](int, int) {});
  }
};

// Adds k temporaries between the lattice's points, then removes them, last first.
template <bool kAtOnce>
void BM_RemoveTemporaries(benchmark::State& state) {
  static SmallLattice* lattice = new SmallLattice();
  ObjectGrid::SetInstance(&lattice->grid);
  g_PathGraph = &lattice->graph;
  ai::CPathGraph& graph = lattice->graph;
  const auto k = static_cast<unsigned>(state.range(0));
  std::vector<unsigned> order;
  for (auto _ : state) {
    state.PauseTiming();
    const unsigned first = graph.GetPointCount();
    for (unsigned i = 0; i < k; ++i) {
      graph.AddPoint(At(static_cast<int>(i % 60), static_cast<int>(i / 60)) + CVector(2.5f, 0, 2.5f), Quaternion(), 0,
                     false, 0.5f);
    }
    order.clear();
    for (unsigned i = graph.GetPointCount(); i-- > first;) order.push_back(i);
    state.ResumeTiming();
    if constexpr (kAtOnce) {
      graph.RemovePoints(order);
    } else {
      for (unsigned index : order) graph.RemovePoint(index);
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveTemporaries<false>)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveTemporaries<true>)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
