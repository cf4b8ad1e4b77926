// Packing light-map charts of 2..256 texels a side (1,000 and 5,000 of them) into pages of
// 2048 x 2048 with a border of 3, by the rectangle packer and by a shelf packer written here
// (tallest first, rows left to right, a new page when a row no longer fits). Both report their
// page count and occupancy (chart area over the area of the pages they opened).
//
// Target: the packer within 3 times the shelf packer's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "geometry/RectPacker.h"

namespace {

constexpr int kPage = 2048;
constexpr int kBorder = 3;

std::vector<std::pair<int, int>> Charts(int count) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> side(2, 256);
  std::vector<std::pair<int, int>> charts(static_cast<size_t>(count));
  for (auto& c : charts) c = {side(rng), side(rng)};
  return charts;
}

int64_t ChartArea(const std::vector<std::pair<int, int>>& charts) {
  int64_t area = 0;
  for (const auto& c : charts) area += static_cast<int64_t>(c.first) * c.second;
  return area;
}

void BM_RectPacker(benchmark::State& state) {
  const auto charts = Charts(static_cast<int>(state.range(0)));
  int pages = 0;
  int64_t pageArea = 0;
  for (auto _ : state) {
    RectPacker packer(kPage, kPage);
    packer.SetBorder(kBorder);
    for (const auto& c : charts) packer.AddRect(c.first, c.second);
    if (!packer.Pack()) {
      state.SkipWithError("packing failed");
      return;
    }
    pages = packer.GetPageCount();
    pageArea = 0;
    for (int p = 0; p < pages; ++p) {
      int w = 0, h = 0;
      packer.GetPageSize(p, w, h);
      pageArea += static_cast<int64_t>(w) * h;
    }
    benchmark::DoNotOptimize(pages);
  }
  state.counters["pages"] = pages;
  state.counters["occupancy"] = static_cast<double>(ChartArea(charts)) / static_cast<double>(pageArea);
}

struct ShelfPlacement {
  int x, y, page;
};

// Returns the page count; every page is full size.
int ShelfPack(const std::vector<std::pair<int, int>>& charts, std::vector<ShelfPlacement>& out) {
  std::vector<int> order(charts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return charts[static_cast<size_t>(a)].second > charts[static_cast<size_t>(b)].second;
  });
  out.assign(charts.size(), ShelfPlacement{});
  int page = 0, x = kBorder, y = kBorder, rowH = 0;
  for (int id : order) {
    const auto [w, h] = charts[static_cast<size_t>(id)];
    if (x + w + kBorder > kPage) {
      x = kBorder;
      y += rowH + kBorder;
      rowH = 0;
    }
    if (y + h + kBorder > kPage) {
      ++page;
      x = y = kBorder;
      rowH = 0;
    }
    out[static_cast<size_t>(id)] = {x, y, page};
    x += w + kBorder;
    rowH = std::max(rowH, h);
  }
  return page + 1;
}

void BM_ShelfPacker(benchmark::State& state) {
  const auto charts = Charts(static_cast<int>(state.range(0)));
  std::vector<ShelfPlacement> placements;
  int pages = 0;
  for (auto _ : state) {
    pages = ShelfPack(charts, placements);
    benchmark::DoNotOptimize(placements.data());
  }
  state.counters["pages"] = pages;
  state.counters["occupancy"] =
      static_cast<double>(ChartArea(charts)) / (static_cast<double>(pages) * kPage * kPage);
}

BENCHMARK(BM_RectPacker)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShelfPacker)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
