// The facade's intrusive list, element pool, cell map and flag array: their orders, their
// bookkeeping, and what they do with indices and pointers that are not theirs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "physics/primitives/CellMap.h"
#include "physics/primitives/FlagArray.h"
#include "physics/primitives/ListItem.h"
#include "physics/primitives/Pool.h"
#include "tests/support/refused_alloc.h"

namespace {

using namespace tln;

struct Item : cListItem {
  explicit Item(char n) : name(n) {}
  void OnUnlink() override { ++unlinks; }
  char name;
  int unlinks = 0;
};

// The names walking forward from first, then backward from last.
std::string Walk(const cListItem* first, const cListItem* last) {
  std::string forward, backward;
  for (const cListItem* i = first; i; i = i->GetNext()) forward += static_cast<const Item*>(i)->name;
  for (const cListItem* i = last; i; i = i->GetPrev()) backward += static_cast<const Item*>(i)->name;
  return forward + "|" + backward;
}

TEST(ListItem, InsertsOnEitherSideAndUnlinksJoiningTheNeighbours) {
  Item a('a'), b('b'), c('c'), d('d'), z('z');
  b.InsertBefore(&a);
  b.InsertAfter(&d);
  b.InsertAfter(&c);   // between b and d
  b.InsertBefore(&z);  // between a and b
  EXPECT_EQ(Walk(&a, &d), "azbcd|dcbza");

  struct Case {
    Item* leaving;
    const cListItem* first;
    const cListItem* last;
    const char* rest;
  };
  const Case steps[] = {{&c, &a, &d, "azbd|dbza"}, {&a, &z, &d, "zbd|dbz"}, {&d, &z, &b, "zb|bz"},
                        {&z, &b, &b, "b|b"}, {&b, nullptr, nullptr, "|"}};
  for (const Case& s : steps) {
    SCOPED_TRACE(s.leaving->name);
    s.leaving->Unlink();
    EXPECT_EQ(s.leaving->GetNext(), nullptr);
    EXPECT_EQ(s.leaving->GetPrev(), nullptr);
    EXPECT_EQ(s.leaving->unlinks, 1);
    EXPECT_EQ(Walk(s.first, s.last), s.rest);
  }
}

// The element numbers a pool hands out, from their addresses.
int IndexIn(const cPool& pool, const void* base, const void* element) {
  return static_cast<int>((static_cast<const uint8_t*>(element) - static_cast<const uint8_t*>(base)) /
                          pool.GetElementSize());
}

struct PoolTest : testing::Test {
  void SetUp() override {
    pool.Init(4, 16);
    // The first element handed out sits at the block's start.
    base = pool.Alloc();
    pool.Free(base);
    for (int i = 0; i < 3; ++i) pool.Alloc();  // elements 1, 2, 3
    pool.Free(Element(1));
    pool.Free(Element(2));
    pool.Free(Element(3));
    ASSERT_EQ(pool.GetCount(), 0);
  }
  void* Element(int i) const { return static_cast<uint8_t*>(base) + i * 16; }
  // What iterating gives, as element numbers.
  std::vector<int> Visit() {
    std::vector<int> seen;
    if (!pool.Begin()) return seen;
    while (void* e = pool.Next()) seen.push_back(IndexIn(pool, base, e));
    return seen;
  }
  // Element numbers of n allocations (-1 for a refusal).
  std::vector<int> Take(int n) {
    std::vector<int> got;
    for (int i = 0; i < n; ++i) {
      void* e = pool.Alloc();
      got.push_back(e ? IndexIn(pool, base, e) : -1);
    }
    return got;
  }

  cPool pool;
  void* base = nullptr;
};

TEST_F(PoolTest, ReusesTheElementFreedLongestAgoAndZeroesIt) {
  // After the set-up the free list is 0, 1, 2, 3 in the order they were freed.
  std::memset(Element(0), 0xAB, 16);
  EXPECT_EQ(Take(5), (std::vector<int>{0, 1, 2, 3, -1}));
  const uint8_t zeros[16] = {};
  EXPECT_EQ(std::memcmp(Element(0), zeros, 16), 0);
  EXPECT_EQ(pool.GetCount(), 4);
  pool.Free(Element(1));
  pool.Free(Element(0));
  EXPECT_EQ(pool.GetCount(), 2);
  EXPECT_EQ(Take(3), (std::vector<int>{1, 0, -1}));
}

TEST_F(PoolTest, IteratesInAllocationOrderWhileElementsAreFreed) {
  Take(3);  // 0, 1, 2
  pool.Free(Element(0));
  Take(2);  // 3, then 0 again
  EXPECT_EQ(Visit(), (std::vector<int>{1, 2, 3, 0}));

  // Freeing the element just returned, and the one the iteration would come to next.
  ASSERT_TRUE(pool.Begin());
  EXPECT_EQ(IndexIn(pool, base, pool.Next()), 1);
  pool.Free(Element(1));
  pool.Free(Element(2));
  EXPECT_EQ(IndexIn(pool, base, pool.Next()), 3);
  EXPECT_EQ(IndexIn(pool, base, pool.Next()), 0);
  EXPECT_EQ(pool.Next(), nullptr);
  EXPECT_EQ(Visit(), (std::vector<int>{3, 0}));

  // Freeing every element as it comes empties the pool.
  ASSERT_TRUE(pool.Begin());
  while (void* e = pool.Next()) pool.Free(e);
  EXPECT_EQ(pool.GetCount(), 0);
  EXPECT_FALSE(pool.Begin());
  EXPECT_EQ(Take(5), (std::vector<int>{1, 2, 3, 0, -1}));
}

TEST_F(PoolTest, IgnoresPointersThatAreNotItsElementsInUse) {
  Take(2);  // 0, 1
  int outside = 0;
  void* const cases[] = {nullptr,
                         &outside,
                         static_cast<uint8_t*>(Element(0)) + 1,
                         static_cast<uint8_t*>(Element(0)) - 16,
                         Element(2),  // not in use
                         Element(4),  // one past the last
                         static_cast<uint8_t*>(Element(0)) + 4 * 16 * 1000};
  for (void* p : cases) {
    EXPECT_EQ(pool.Free(p), nullptr) << p;
    EXPECT_EQ(pool.GetCount(), 2);
  }
  EXPECT_EQ(Visit(), (std::vector<int>{0, 1}));
  EXPECT_EQ(Take(3), (std::vector<int>{2, 3, -1}));
  EXPECT_NE(pool.Free(Element(3)), nullptr);
}

TEST(Pool, WithoutBlocksItHandsOutNothing) {
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  cPool never;
  int x = 0;
  EXPECT_EQ(never.Alloc(), nullptr);
  EXPECT_FALSE(never.Begin());
  EXPECT_EQ(never.Free(&x), nullptr);

  struct Case {
    int capacity, size;
    bool refused;
  };
  const Case cases[] = {{-1, 8, false}, {4, -8, false}, {0, 8, false}, {4, 8, true}};
  for (const Case& c : cases) {
    cPool pool;
    {
      std::optional<tln_test::RefusedAllocations> refusal;
      if (c.refused) refusal.emplace();
      pool.Init(c.capacity, c.size);
    }
    EXPECT_EQ(pool.GetCapacity(), 0);
    EXPECT_EQ(pool.GetElementSize(), 0);
    EXPECT_EQ(pool.Alloc(), nullptr);
  }

  // A second Init starts afresh (the first blocks are freed).
  cPool pool;
  pool.Init(2, 8);
  ASSERT_NE(pool.Alloc(), nullptr);
  pool.Init(3, 8);
  EXPECT_EQ(pool.GetCapacity(), 3);
  EXPECT_EQ(pool.GetCount(), 0);
  ASSERT_NE(pool.Alloc(), nullptr);
  pool.Release();
  EXPECT_EQ(pool.GetCapacity(), 0);
  EXPECT_EQ(pool.GetCount(), 0);
  EXPECT_EQ(pool.Alloc(), nullptr);
  EXPECT_FALSE(pool.Begin());
}

// The cells an iteration visits, "column,row" each.
std::string Cells(cCellMap& map) {
  std::string seen;
  while (map.Next()) seen += std::to_string(map.GetColumn()) + "," + std::to_string(map.GetRow()) + " ";
  return seen;
}

TEST(CellMap, RefusesGridsWithoutCellsOrTooManyOfThem) {
  struct Case {
    int columns, rows;
  };
  // 65536 x 65536 is 0 in 32 bits; 0x4000 x 0x8000 is the first count refused.
  const Case cases[] = {{4, 0}, {0, 4}, {-1, 4}, {4, -3}, {65536, 65536}, {0x4000, 0x8000}, {INT_MAX, INT_MAX}};
  for (const Case& c : cases) {
    cCellMap map;
    EXPECT_FALSE(map.Init(c.columns, c.rows)) << c.columns << " x " << c.rows;
    map.AddCell(0, 0);
    map.AddCell(1, 1);
    EXPECT_FALSE(map.Next());
  }
}

TEST(CellMap, ARefusedGridLeavesAnEmptyMap) {
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  cCellMap map;
  ASSERT_TRUE(map.Init(2, 2));
  map.AddCell(1, 1);
  bool made;
  {
    tln_test::RefusedAllocations refusal;
    made = map.Init(4, 4);
  }
  EXPECT_FALSE(made);
  map.AddCell(1, 1);
  EXPECT_EQ(Cells(map), "");
}

TEST(CellMap, ActivatesEachCellOfTheGridOnceInOrder) {
  cCellMap map;
  ASSERT_TRUE(map.Init(4, 3));
  EXPECT_EQ(map.GetColumn(), -1);
  EXPECT_EQ(map.GetRow(), -1);
  const int outside[][2] = {{4, 0}, {-1, 0}, {0, 3}, {0, -1}};
  for (const auto& c : outside) map.AddCell(c[0], c[1]);
  map.AddCell(1, 2);
  map.AddCell(3, 0);
  map.AddCell(1, 2);
  map.AddCell(0, 1);
  EXPECT_EQ(Cells(map), "1,2 3,0 0,1 ");
  EXPECT_EQ(map.GetColumn(), -1);
  // The next iteration starts again from the first cell.
  EXPECT_EQ(Cells(map), "1,2 3,0 0,1 ");

  // Removing the first and the last cell, an inactive one and one outside.
  map.RemoveCell(1, 2);
  map.RemoveCell(0, 1);
  map.RemoveCell(2, 2);
  map.RemoveCell(9, 9);
  map.AddCell(2, 1);
  map.AddCell(1, 2);
  EXPECT_EQ(Cells(map), "3,0 2,1 1,2 ");
}

TEST(CellMap, CellsCanLeaveDuringTheIteration) {
  cCellMap map;
  ASSERT_TRUE(map.Init(4, 4));
  for (int i = 0; i < 4; ++i) map.AddCell(i, 3 - i);

  // The cell the iteration stands on, then the one it would come to next.
  ASSERT_TRUE(map.Next());
  map.RemoveCell(map.GetColumn(), map.GetRow());
  ASSERT_TRUE(map.Next());
  EXPECT_EQ(map.GetColumn(), 1);
  map.RemoveCell(2, 1);
  ASSERT_TRUE(map.Next());
  EXPECT_EQ(map.GetColumn(), 3);
  EXPECT_FALSE(map.Next());
  EXPECT_EQ(Cells(map), "1,2 3,0 ");

  int visits = 0;
  while (map.Next()) {
    ++visits;
    map.RemoveCell(map.GetColumn(), map.GetRow());
  }
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(Cells(map), "");

  map.AddCell(0, 0);
  map.Release();
  map.AddCell(0, 0);
  EXPECT_EQ(Cells(map), "");
}

TEST(FlagArray, CountsSetAndClearFlags) {
  FlagArray flags;
  EXPECT_EQ(flags.Init(5, 1), 5);
  flags.Set(2, 0);
  flags.Set(2, 0);
  EXPECT_EQ(flags.GetSetCount(), 4);
  EXPECT_EQ(flags.GetClearCount(), 1);
  // Any non-zero value sets the flag to 1; setting a set flag again changes no count.
  uint8_t* at = flags.Set(2, 7);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(*at, 1);
  flags.Set(3, 2);
  EXPECT_EQ(flags.Get(2), 1);
  EXPECT_EQ(flags.GetSetCount(), 5);
  EXPECT_EQ(flags.GetClearCount(), 0);

  EXPECT_EQ(flags.Init(3, 0), 3);
  EXPECT_EQ(flags.GetSetCount(), 0);
  EXPECT_EQ(flags.GetClearCount(), 3);
  flags.Set(0, 1);
  EXPECT_EQ(flags.Get(0), 1);
  EXPECT_EQ(flags.Get(1), 0);
  EXPECT_EQ(flags.GetSetCount(), 1);
  EXPECT_EQ(flags.GetClearCount(), 2);

  flags.Release();
  EXPECT_EQ(flags.GetSetCount() + flags.GetClearCount(), 0);
  EXPECT_EQ(flags.Set(0, 1), nullptr);
}

TEST(FlagArray, IgnoresIndicesOutsideIt) {
  FlagArray flags;
  flags.Init(5, 0);
  for (int index : {-1, 5, INT_MAX, INT_MIN}) {
    EXPECT_EQ(flags.Set(index, 1), nullptr) << index;
    EXPECT_EQ(flags.Get(index), 0) << index;
  }
  EXPECT_EQ(flags.GetSetCount(), 0);
  EXPECT_EQ(flags.GetClearCount(), 5);
}

TEST(FlagArray, WithoutItsBytesItIsEmpty) {
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  FlagArray flags;
  flags.Init(2, 1);
  for (int count : {-3, 4}) {
    int32_t got;
    {
      tln_test::RefusedAllocations refusal;
      got = flags.Init(count, 1);
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(flags.GetSetCount(), 0);
    EXPECT_EQ(flags.GetClearCount(), 0);
    EXPECT_EQ(flags.Set(0, 1), nullptr);
  }
}

}  // namespace
