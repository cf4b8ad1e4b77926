// The indexed heap of the path searches beside std::priority_queue with lazy deletion (a key
// change pushes a new entry; a pop skips entries whose node has since changed or left), on the
// same sequence of pushes, key changes and pops: a search's open list over 1,000 and 100,000
// nodes, three pushes or key changes per pop, keys rising as a search's costs do. The nodes are
// drawn from all of them, or (second argument 1) near a front that moves through them as a
// search's wave does through a graph whose neighbours have near indices.
//
// Target: the indexed heap at most 1.5 times the queue's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <queue>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "ai/PathManager.h"

namespace {

struct Op {
  int node;  // -1: pop
  uint32_t key;
};

// Costs grow from the last popped key, as they do when a search settles nodes in order.
const std::vector<Op>& OpsOf(int nodes, bool front) {
  static std::map<std::pair<int, bool>, std::vector<Op>> made;
  std::vector<Op>& ops = made[{nodes, front}];
  if (!ops.empty()) return ops;
  std::mt19937 random(static_cast<unsigned>(nodes));
  uint32_t base = 0;
  unsigned at = 0;
  for (int i = 0; i < 400000; ++i) {
    if (i % 4 == 3) {
      ops.push_back({-1, 0});
      base += static_cast<uint32_t>(random() % 16);
      at += 1;
    } else {
      const unsigned node = front ? (at + static_cast<unsigned>(random() % 256)) : static_cast<unsigned>(random());
      ops.push_back({static_cast<int>(node % static_cast<unsigned>(nodes)), base + static_cast<uint32_t>(random() % 4096)});
    }
  }
  return ops;
}

void BM_IndexedHeap(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const std::vector<Op>& ops = OpsOf(nodes, state.range(1) != 0);
  std::vector<uint32_t> keys(static_cast<size_t>(nodes));
  std::vector<int> heapNodes(static_cast<size_t>(nodes)), positions(static_cast<size_t>(nodes));
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(keys.begin(), keys.end(), 0xFFFFFFFFu);
    std::fill(positions.begin(), positions.end(), -1);
    IndexedHeap heap(keys.data(), heapNodes.data(), positions.data(), nodes);
    state.ResumeTiming();
    int popped = 0;
    for (const Op& op : ops) {
      if (op.node < 0) {
        heap.PopMin(popped);
      } else {
        keys[static_cast<size_t>(op.node)] = op.key;
        heap.Push(op.node);
      }
    }
    benchmark::DoNotOptimize(popped);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops.size()));
}

void BM_LazyPriorityQueue(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const std::vector<Op>& ops = OpsOf(nodes, state.range(1) != 0);
  using Entry = std::tuple<uint32_t, int, uint32_t>;  // key, node, version
  std::vector<uint32_t> version(static_cast<size_t>(nodes));
  std::vector<char> inQueue(static_cast<size_t>(nodes));
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(version.begin(), version.end(), 0u);
    std::fill(inQueue.begin(), inQueue.end(), 0);
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    state.ResumeTiming();
    int popped = 0;
    for (const Op& op : ops) {
      if (op.node < 0) {
        while (!queue.empty()) {
          const auto [key, node, v] = queue.top();
          queue.pop();
          if (inQueue[static_cast<size_t>(node)] && v == version[static_cast<size_t>(node)]) {
            inQueue[static_cast<size_t>(node)] = 0;
            popped = node;
            break;
          }
        }
      } else {
        inQueue[static_cast<size_t>(op.node)] = 1;
        queue.emplace(op.key, op.node, ++version[static_cast<size_t>(op.node)]);
      }
    }
    benchmark::DoNotOptimize(popped);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops.size()));
}

BENCHMARK(BM_IndexedHeap)->Args({1000, 0})->Args({100000, 0})->Args({100000, 1});
BENCHMARK(BM_LazyPriorityQueue)->Args({1000, 0})->Args({100000, 0})->Args({100000, 1});

}  // namespace

BENCHMARK_MAIN();
