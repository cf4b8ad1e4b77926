// The rectangle packer: where single charts land, page growth and spill, refusals of sizes that
// fit no page, queries before and after packing, and a random load checked for overlaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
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
