// The rectangle packer: where single charts land, page growth and spill, refusals of sizes that
// fit no page, queries before and after packing, and a random load checked for overlaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geometry/RectPacker.h"
#include "tests/support/log_read.h"

namespace {

struct Placement {
  int w, h, border;
  int pageW, pageH, x, y;
};

TEST(RectPacker, PlacesOneRectangleOnAnEstimatedPage) {
  const Placement cases[] = {
      {100, 50, 0, 128, 128, 0, 0},       // sqrt(5000) = 70 -> 128, and 100 < 128
      {100, 50, 3, 128, 128, 3, 3},       // root 122 x 122 leaves 22 >= 3 to the right
      {2048, 2048, 0, 2048, 2048, 0, 0},  // page less two borders fills the root exactly
      {2039, 10, 3, 2048, 256, 3, 3},     // page less three borders still fits
      {1, 1, 0, 2, 2, 0, 0},              // the smallest page is 2
  };
  for (const Placement& c : cases) {
    RectPacker packer(2048, 2048);
    packer.SetBorder(c.border);
    const int id = packer.AddRect(c.w, c.h);
    ASSERT_TRUE(packer.Pack()) << c.w << "x" << c.h;
    ASSERT_EQ(packer.GetPageCount(), 1);
    int pw = 0, ph = 0, x = -1, y = -1, w = 0, h = 0;
    ASSERT_TRUE(packer.GetPageSize(0, pw, ph));
    ASSERT_TRUE(packer.GetRect(id, x, y, w, h));
    EXPECT_EQ(pw, c.pageW) << c.w << "x" << c.h << " border " << c.border;
    EXPECT_EQ(ph, c.pageH) << c.w << "x" << c.h << " border " << c.border;
    EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(packer.GetRectPage(id), 0);
  }
}

TEST(RectPacker, GrowsAPageAndRestartsItThenSpillsToANewPage) {
  {
    // 100 and 60 do not fit the 128 x 128 estimate side by side: the width doubles first.
    RectPacker packer(2048, 2048);
    const int small = packer.AddRect(60, 60);
    const int big = packer.AddRect(100, 100);
    ASSERT_TRUE(packer.Pack());
    int pw = 0, ph = 0, x = -1, y = -1, w = 0, h = 0;
    ASSERT_TRUE(packer.GetPageSize(0, pw, ph));
    EXPECT_EQ(pw, 256);
    EXPECT_EQ(ph, 128);
    ASSERT_TRUE(packer.GetRect(big, x, y, w, h));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(packer.GetRect(small, x, y, w, h));
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 0);
  }
  {
    // Five 32 x 32 charts on 64 x 64 pages: four fill page 0, the fifth goes to page 1.
    RectPacker packer(64, 64);
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(packer.AddRect(32, 32));
    ASSERT_TRUE(packer.Pack());
    ASSERT_EQ(packer.GetPageCount(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(packer.GetRectPage(ids[static_cast<size_t>(i)]), 0) << i;
    EXPECT_EQ(packer.GetRectPage(ids[4]), 1);
    int pw = 0, ph = 0;
    ASSERT_TRUE(packer.GetPageSize(0, pw, ph));
    EXPECT_EQ(pw, 64);
    EXPECT_EQ(ph, 64);
    EXPECT_FALSE(packer.GetPageSize(2, pw, ph));
    EXPECT_FALSE(packer.GetPageSize(-1, pw, ph));
  }
}

TEST(RectPacker, RefusesSizesThatFitNoPage) {
  struct Refusal {
    int w, h, border;
    bool added, packs;
  };
  const Refusal cases[] = {
      {0, 10, 0, false, true},      {10, -1, 0, false, true},    {2049, 10, 0, false, true},
      {10, 2049, 0, false, true},   {2040, 10, 3, true, false},  {2042, 10, 3, true, false},
      {10, 2040, 3, true, false},   {2043, 10, 3, true, false},  {2039, 2039, 3, true, true},
      {10, 10, 1000, true, false},
  };
  for (const Refusal& c : cases) {
    tln_test::LogTail log;
    RectPacker packer(2048, 2048);
    packer.SetBorder(c.border);
    EXPECT_EQ(packer.AddRect(c.w, c.h) == 0, c.added) << c.w << "x" << c.h;
    EXPECT_EQ(packer.Pack(), c.packs) << c.w << "x" << c.h << " border " << c.border;
    const std::string line = log.LineWith("Rectangle packer error !!! To big rectangle size !");
    EXPECT_EQ(line.empty(), c.packs) << c.w << "x" << c.h;
    if (!c.packs) {
      EXPECT_NE(line.find(" rectPacker["), std::string::npos) << line;
      EXPECT_EQ(packer.GetPageCount(), 0);
      EXPECT_FALSE(packer.IsPacked());
    }
  }
}

TEST(RectPacker, AnswersQueriesOnlyWhenPackedAndForValidIds) {
  tln_test::LogTail log;
  RectPacker packer(16, 16);
  EXPECT_TRUE(packer.Pack());  // nothing to place: no page
  EXPECT_EQ(packer.GetPageCount(), 0);
  std::vector<int> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(packer.AddRect(4, 4));  // fills a 16 x 16 page
  EXPECT_FALSE(packer.IsPacked());
  int x = 0, y = 0, w = 0, h = 0;
  float u = 0, v = 0, du = 0, dv = 0;
  EXPECT_FALSE(packer.GetRect(0, x, y, w, h));
  EXPECT_EQ(packer.GetRectPage(0), -1);
  EXPECT_FALSE(packer.GetRectUv(0, u, v, du, dv, true));
  EXPECT_FALSE(log.Has("Wrong RectID"));

  ASSERT_TRUE(packer.Pack());
  ASSERT_EQ(packer.GetPageCount(), 1);
  ASSERT_TRUE(packer.GetRectUv(ids[0], u, v, du, dv, true));
  EXPECT_FLOAT_EQ(u, 1.0f / 32);
  EXPECT_FLOAT_EQ(v, 1.0f / 32);
  EXPECT_FLOAT_EQ(du, 0.25f - 1.0f / 16);
  EXPECT_FLOAT_EQ(dv, 0.25f - 1.0f / 16);
  ASSERT_TRUE(packer.GetRect(ids[1], x, y, w, h));
  ASSERT_TRUE(packer.GetRectUv(ids[1], u, v, du, dv, false));
  EXPECT_FLOAT_EQ(u, static_cast<float>(x) / 16);
  EXPECT_FLOAT_EQ(v, static_cast<float>(y) / 16);
  EXPECT_FLOAT_EQ(du, 0.25f);
  EXPECT_FLOAT_EQ(dv, 0.25f);

  for (int bad : {-1, 16}) {
    tln_test::LogTail badLog;
    EXPECT_FALSE(packer.GetRect(bad, x, y, w, h));
    EXPECT_EQ(packer.GetRectPage(bad), -1);
    EXPECT_FALSE(packer.GetRectUv(bad, u, v, du, dv, false));
    EXPECT_TRUE(badLog.Has("AHTUNG !!!! Wrong RectID")) << bad;
  }

  // Adding clears the packing; packing again keeps the earlier pages and appends new ones.
  const int extra = packer.AddRect(4, 4);
  EXPECT_FALSE(packer.GetRect(extra, x, y, w, h));
  ASSERT_TRUE(packer.Pack());
  EXPECT_GT(packer.GetPageCount(), 1);
  EXPECT_GE(packer.GetRectPage(extra), 1);
  packer.Clear();
  EXPECT_EQ(packer.GetPageCount(), 0);
  EXPECT_FALSE(packer.IsPacked());
  EXPECT_FALSE(packer.GetRect(0, x, y, w, h));
}

TEST(RectPacker, RandomChartsNeverOverlapAndKeepTheirBorders) {
  for (const int border : {0, 2, 3}) {
    std::mt19937 rng(static_cast<unsigned>(border) + 7u);
    std::uniform_int_distribution<int> side(2, 256);
    RectPacker packer(1024, 1024);
    packer.SetBorder(border);
    const int count = 600;
    for (int i = 0; i < count; ++i) ASSERT_EQ(packer.AddRect(side(rng), side(rng)), i);
    ASSERT_TRUE(packer.Pack());
    struct Box {
      int x, y, w, h, page;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < count; ++i) {
      Box b{};
      ASSERT_TRUE(packer.GetRect(i, b.x, b.y, b.w, b.h));
      b.page = packer.GetRectPage(i);
      int pw = 0, ph = 0;
      ASSERT_TRUE(packer.GetPageSize(b.page, pw, ph)) << i;
      EXPECT_TRUE(pw > 0 && (pw & (pw - 1)) == 0 && pw <= 1024) << pw;
      EXPECT_TRUE(ph > 0 && (ph & (ph - 1)) == 0 && ph <= 1024) << ph;
      EXPECT_GE(b.x, border);
      EXPECT_GE(b.y, border);
      EXPECT_LE(b.x + b.w + 2 * border, pw) << i;
      EXPECT_LE(b.y + b.h + 2 * border, ph) << i;
      boxes.push_back(b);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        const Box& a = boxes[i];
        const Box& b = boxes[j];
        if (a.page != b.page) continue;
        const bool apart = a.x + a.w + border <= b.x || b.x + b.w + border <= a.x ||
                           a.y + a.h + border <= b.y || b.y + b.h + border <= a.y;
        ASSERT_TRUE(apart) << "border " << border << ": " << i << " and " << j;
      }
    }
  }
}

// The packing as the packer's own description gives it, a tree of regions searched depth first
// for every rectangle: the oracle of loads built to give a full page many free regions that no
// other region contains.
class TreePacker {
 public:
  struct Placed {
    int x = 0, y = 0, page = -1;
  };
  TreePacker(int side, int border) : TreePacker(side, side, border) {}
  TreePacker(int width, int height, int border) : width_(width), height_(height), border_(border) {}

  void Pack(const std::vector<std::pair<int, int>>& sizes) {
    placed_.assign(sizes.size(), Placed{});
    std::vector<int> pending(sizes.size());
    int64_t area = 0;
    int maxW = 0, maxH = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      pending[i] = static_cast<int>(i);
      area += int64_t{sizes[i].first} * sizes[i].second;
      maxW = std::max(maxW, sizes[i].first);
      maxH = std::max(maxH, sizes[i].second);
    }
    std::stable_sort(pending.begin(), pending.end(), [&](int a, int b) {
      const auto longest = [&](int i) { return std::max(sizes[size_t(i)].first, sizes[size_t(i)].second); };
      return longest(a) > longest(b);
    });
    std::vector<int> current;
    size_t next = 0;
    int64_t placed = 0;
    while (true) {
      if (next >= current.size()) {
        if (pending.empty()) break;
        current.swap(pending);
        pending.clear();
        next = 0;
        pages_.push_back(Estimate(area, maxW, maxH));
        Reset();
        area -= placed;
        placed = 0;
        maxW = maxH = 0;
      }
      const int id = current[next++];
      const auto [w, h] = sizes[size_t(id)];
      if (Insert(0, id, w, h)) {
        placed += int64_t{w} * h;
        maxW = std::max(maxW, w);
        maxH = std::max(maxH, h);
      } else if (Grow()) {
        pending.clear();
        placed = 0;
        maxW = maxH = 0;
        next = 0;
      } else {
        pending.push_back(id);
      }
    }
  }
  const std::vector<Placed>& placed() const { return placed_; }
  const std::vector<std::pair<int, int>>& pages() const { return pages_; }

 private:
  struct Node {
    int x, y, w, h;
    bool taken = false;
    int right = -1, below = -1;
  };
  static int Pow2(int64_t v) {
    if (v <= 0 || v > 65536) return 0;
    int p = 2;
    while (p < v) p <<= 1;
    return p;
  }
  std::pair<int, int> Estimate(int64_t area, int maxW, int maxH) const {
    if (area >= int64_t{width_} * height_) return {width_, height_};
    const int s = Pow2(static_cast<int64_t>(std::sqrt(static_cast<double>(area))));
    return {std::min(maxW < s ? s : Pow2(maxW), width_), std::min(maxH < s ? s : Pow2(maxH), height_)};
  }
  void Reset() {
    const auto [w, h] = pages_.back();
    nodes_.assign(1, Node{border_, border_, w - 2 * border_, h - 2 * border_});
  }
  bool Grow() {
    auto& [w, h] = pages_.back();
    if (w >= width_ && h >= height_) return false;
    // A side estimated as 0 (a longest side above 65536) doubles from 1; none passes its limit.
    const auto twice = [](int& side, int limit) { side = std::min(std::max(side, 1) * 2, limit); };
    if (w > h) h < height_ ? twice(h, height_) : twice(w, width_);
    else w < width_ ? twice(w, width_) : twice(h, height_);
    Reset();
    return true;
  }
  bool Insert(int n, int id, int w, int h) {
    if (nodes_[size_t(n)].taken) {
      const int right = nodes_[size_t(n)].right, below = nodes_[size_t(n)].below;
      return Insert(right, id, w, h) || Insert(below, id, w, h);
    }
    const Node at = nodes_[size_t(n)];
    if (at.w - w < border_ || at.h - h < border_) return false;
    nodes_[size_t(n)].taken = true;
    nodes_[size_t(n)].right = int(nodes_.size());
    nodes_.push_back(Node{at.x + w + border_, at.y, at.w - w - border_, h + border_});
    nodes_[size_t(n)].below = int(nodes_.size());
    nodes_.push_back(Node{at.x, at.y + h + border_, at.w, at.h - h - border_});
    placed_[size_t(id)] = Placed{at.x, at.y, int(pages_.size()) - 1};
    return true;
  }

  int width_, height_, border_;
  std::vector<Node> nodes_;
  std::vector<Placed> placed_;
  std::vector<std::pair<int, int>> pages_;
};

// A row of narrow charts whose heights fall by ever larger steps leaves below each chart a
// region wider and lower than the one before; squares then fill the rest of a full page, and
// the thinnest charts come last, for the few regions that are still left.
std::vector<std::pair<int, int>> StaircaseLoad(int steps, int top, int square, int squares) {
  std::vector<std::pair<int, int>> sizes;
  int height = top;
  for (int i = 1; i <= steps; ++i) {
    sizes.emplace_back(6, height);
    height -= i;
  }
  for (int i = 0; i < squares; ++i) sizes.emplace_back(square, square);
  for (int i = 0; i < 6 * steps; ++i) sizes.emplace_back(1 + i % (square - 1), 1 + i * 7 % (square - 1));
  return sizes;
}

// Few longest sides, each lying both ways and square, with short sides in no order: each
// length's charts are turned away, taken later on the same page, and spread over many pages.
std::vector<std::pair<int, int>> FewSidesLoad(int count) {
  const int longest[] = {40, 33, 17, 9};
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < count; ++i) {
    const int side = longest[i * 7 % 4];
    const int across = 1 + i * 13 % side;
    if (i % 3 == 0) sizes.emplace_back(side, across);
    else if (i % 3 == 1) sizes.emplace_back(across, side);
    else sizes.emplace_back(side, side);
  }
  return sizes;
}

TEST(RectPacker, PlacesEveryChartWhereTheRegionTreeDoes) {
  struct Load {
    const char* name;
    int width, height, border;
    std::vector<std::pair<int, int>> sizes;
  };
  std::vector<Load> loads = {
      {"staircase", 256, 256, 0, StaircaseLoad(20, 240, 20, 150)},
      {"staircase with border", 512, 512, 1, StaircaseLoad(28, 500, 24, 400)},
      {"few sides", 256, 256, 2, FewSidesLoad(1500)},
      // The first page, estimated too small, grows and starts again before it spills charts to
      // three more pages; every page drops the regions too small for the charts still to come.
      {"grown, then spilled", 18, 18, 2, {{8, 2}, {3, 1}, {7, 5}, {6, 1}, {2, 9}, {3, 6}, {4, 2}, {3, 7}, {7, 1}, {3, 7}, {8, 8}}},
  };
  for (unsigned seed : {3u, 11u}) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> side(1, 90);
    Load load{"random", 512, 512, int(seed % 3), {}};
    for (int i = 0; i < 900; ++i) {
      const int w = side(rng);
      load.sizes.emplace_back(w, side(rng));
    }
    loads.push_back(std::move(load));
  }
  // Pages wider than 65536, filled many times over by long low strips: up to 60000 wide, and
  // up to 70000 wide, wider than a page estimated from the area can be.
  for (const int widest : {60000, 70000}) {
    std::mt19937 rng(static_cast<unsigned>(widest));
    std::uniform_int_distribution<int> width(1, widest), height(1, 12);
    Load load{widest > 65536 ? "strips wider than 65536" : "strips on a page wider than 65536", 1 << 17, 16, 1, {}};
    for (int i = 0; i < 80; ++i) {
      const int w = width(rng);
      load.sizes.emplace_back(w, height(rng));
    }
    loads.push_back(std::move(load));
  }
  for (const Load& load : loads) {
    TreePacker tree(load.width, load.height, load.border);
    tree.Pack(load.sizes);
    RectPacker packer(load.width, load.height);
    packer.SetBorder(load.border);
    for (const auto& [w, h] : load.sizes) ASSERT_GE(packer.AddRect(w, h), 0) << load.name;
    ASSERT_TRUE(packer.Pack()) << load.name;
    ASSERT_EQ(packer.GetPageCount(), int(tree.pages().size())) << load.name;
    for (int p = 0; p < packer.GetPageCount(); ++p) {
      int w = 0, h = 0;
      ASSERT_TRUE(packer.GetPageSize(p, w, h));
      EXPECT_EQ(std::make_pair(w, h), tree.pages()[size_t(p)]) << load.name << " page " << p;
    }
    for (size_t i = 0; i < load.sizes.size(); ++i) {
      int x = 0, y = 0, w = 0, h = 0;
      ASSERT_TRUE(packer.GetRect(int(i), x, y, w, h));
      const TreePacker::Placed& want = tree.placed()[i];
      ASSERT_EQ(packer.GetRectPage(int(i)), want.page) << load.name << " chart " << i;
      ASSERT_EQ(x, want.x) << load.name << " chart " << i;
      ASSERT_EQ(y, want.y) << load.name << " chart " << i;
    }
  }
}

// Loads of many sizes, borders, page sizes and a second packing, folded into one digest of
// every page size and placement: a faster packer must place every chart where the packer
// always has.
TEST(RectPacker, ManyLoadsKeepTheirPlacements) {
  uint64_t digest = 1469598103934665603ull;
  const auto mix = [&digest](int64_t v) { digest = (digest ^ static_cast<uint64_t>(v)) * 1099511628211ull; };
  for (int seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    const int count = 1 + seed * 37 % 3000;
    const int maxSide = seed % 3 == 0 ? 256 : seed % 3 == 1 ? 700 : 40;
    std::uniform_int_distribution<int> side(1, maxSide);
    const int page = seed % 2 ? 2048 : 1024;
    RectPacker p(page, page);
    p.SetBorder(seed % 4);
    // Width, then height: the order of a call's arguments is the compiler's.
    const auto add = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const int w = side(rng);
        p.AddRect(w, side(rng));
      }
    };
    add(count);
    mix(p.Pack());
    if (seed % 5 == 0) {
      add(50);
      mix(p.Pack());
    }
    mix(p.GetPageCount());
    for (int pg = 0; pg < p.GetPageCount(); ++pg) {
      int w = 0, h = 0;
      p.GetPageSize(pg, w, h);
      mix(w);
      mix(h);
    }
    for (int i = 0; i < count; ++i) {
      int x = 0, y = 0, w = 0, h = 0;
      if (p.GetRect(i, x, y, w, h)) {
        mix(x);
        mix(y);
        mix(p.GetRectPage(i));
      }
    }
  }
  EXPECT_EQ(0xd3f43bf1d4aeb7f2ull, digest);
}

}  // namespace
