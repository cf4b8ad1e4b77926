// The search helpers: the indexed heap against a reference queue, the work-array pool's best
// fit, its size report and its allocation failures, and the block-bit and pass-mask tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ai/PathManager.h"
#include "core/Kernel.h"
#include "tests/ai/xml_doc.h"
#include "tests/support/log_read.h"
#include "tests/support/refused_alloc.h"

namespace {

// A heap over arrays of its own.
struct HeapArrays {
  // Keys start at the largest value and positions at -1, which marks a node as not in the heap.
  // The heap works on raw pointers into these vectors, so they must not grow while it is in use.
  explicit HeapArrays(int capacity)
      : keys(capacity, 0xFFFFFFFFu), nodes(capacity), positions(capacity, -1),
        heap(keys.data(), nodes.data(), positions.data(), capacity) {}
  std::vector<uint32_t> keys;
  std::vector<int> nodes;
  std::vector<int> positions;
  // Declared last because members are initialised in declaration order, and the heap needs the
  // vectors' storage to exist.
  IndexedHeap heap;
};

// Random pushes, key changes and pops run against a standard queue. That queue can't change a key,
// so each push adds a new entry with a higher version. If a node goes from key 40 to key 20, the
// entry with 40 stays behind as version 1 and is discarded when it reaches the top.
TEST(IndexedHeap, AgreesWithAPriorityQueueOnPushesKeyChangesAndPops) {
  constexpr int kNodes = 300;
  HeapArrays a(kNodes);
  // The reference: a min-queue of (key, node, version) whose stale entries are skipped.
  using Entry = std::tuple<uint32_t, int, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> reference;
  std::vector<int> version(kNodes, 0);
  std::vector<bool> inHeap(kNodes, false);
  std::mt19937 random(45);
  // With 64 draws for 300 nodes many keys are equal, and about one in eleven is the infinite cost.
  const auto randomKey = [&random] {
    const uint32_t r = random() % 64;
    return r < 6 ? 0xFFFFFFFFu : r;  // some infinite costs, many ties
  };
  int pops = 0;
  for (int step = 0; step < 20000; ++step) {
    const int node = static_cast<int>(random() % kNodes);
    const uint32_t op = random() % 10;
    if (op < 6) {  // a push, or a key change of a node in the heap
      // The key is written to the array first, and Push then places the node by it. The same call
      // serves a new node and one already in the heap.
      a.keys[node] = randomKey();
      ASSERT_TRUE(a.heap.Push(node));
      inHeap[node] = true;
      reference.emplace(a.keys[node], node, ++version[node]);
    } else {
      // Discards entries whose node has left the heap or has been pushed again since. What remains
      // on top holds the smallest current key.
      while (!reference.empty() && (!inHeap[std::get<1>(reference.top())] ||
                                    std::get<2>(reference.top()) != version[std::get<1>(reference.top())])) {
        reference.pop();
      }
      int popped = -1;
      ASSERT_EQ(a.heap.PopMin(popped), !reference.empty());
      if (reference.empty()) continue;
      ++pops;
      ASSERT_TRUE(inHeap[popped]);
      // Only keys are compared, since among equal keys the heap may give another node than the
      // reference. The reference entry is not popped here: clearing inHeap for the popped node
      // makes its own entry stale.
      ASSERT_EQ(a.keys[popped], std::get<0>(reference.top())) << "step " << step;
      EXPECT_EQ(a.heap.GetPosition(popped), -1);
      inHeap[popped] = false;
    }
    ASSERT_EQ(a.heap.GetCount(), static_cast<int>(std::count(inHeap.begin(), inHeap.end(), true)));
  }
  // Guards against a run that passes without testing much. About 8000 of the 20000 steps try to
  // pop.
  EXPECT_GT(pops, 5000);
}

TEST(IndexedHeap, RefusesOutOfRangeNodesAndPopsInfiniteKeysLast) {
  HeapArrays a(3);
  int node = 7;
  // Popping from an empty heap returns false and leaves the output variable as it was.
  EXPECT_FALSE(a.heap.PopMin(node));
  EXPECT_EQ(node, 7);
  // Valid nodes are 0 to capacity - 1, so 3 is the first one refused here.
  EXPECT_FALSE(a.heap.Push(3));
  EXPECT_FALSE(a.heap.Push(-1));
  a.keys = {0xFFFFFFFFu, 5, 0x7FFFFFFFu};
  for (int n : {0, 1, 2}) EXPECT_TRUE(a.heap.Push(n));
  EXPECT_EQ(a.heap.GetCount(), 3);
  // A key lowered in place repositions its node.
  a.keys[0] = 1;
  EXPECT_TRUE(a.heap.Push(0));
  EXPECT_EQ(a.heap.GetCount(), 3);
  std::vector<int> order;
  while (a.heap.PopMin(node)) order.push_back(node);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Keys compare as unsigned. Read as signed, 0xFFFFFFFE would be -2 and come out before 3.
  a.keys = {0xFFFFFFFFu, 0xFFFFFFFEu, 3};
  for (int n : {0, 1, 2}) a.heap.Push(n);
  order.clear();
  while (a.heap.PopMin(node)) order.push_back(node);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

// The pool outlives a single test, so it is emptied before and after each one. Counts and
// positions then start from zero.
class PathFinderPool : public ::testing::Test {
 protected:
  void SetUp() override { FreeAllPathFinderHelpers(); }
  void TearDown() override { FreeAllPathFinderHelpers(); }
};

TEST_F(PathFinderPool, RequestsTakeTheSmallestFreeSetThatFits) {
  std::vector<PathFinderHelpers*> made;
  // All four sets are in use while they are requested, so each call makes a new one, the second 12
  // included.
  for (unsigned size : {8u, 12u, 12u, 20u}) made.push_back(GetPathFinderHelpers(size));
  ASSERT_EQ(GetPathFinderHelpersCount(), 4u);
  for (size_t i = 0; i < made.size(); ++i) {
    ASSERT_NE(made[i], nullptr);
    EXPECT_EQ(GetPathFinderHelpersAt(i), made[i]);
    // Clearing this flag is all it takes to give a set back. The set stays in the pool with its
    // arrays.
    made[i]->m_inUse = false;
  }
  // Size 10 skips the free 8 as too small and takes the first 12, then the second, then the 20.
  // Size 8 fits the first set exactly. By the request for 30 nothing is free, so the pool grows to
  // five.
  EXPECT_EQ(GetPathFinderHelpers(10), made[1]);
  EXPECT_TRUE(made[1]->m_inUse);
  EXPECT_EQ(GetPathFinderHelpers(10), made[2]);
  EXPECT_EQ(GetPathFinderHelpers(10), made[3]);
  EXPECT_EQ(GetPathFinderHelpers(8), made[0]);
  PathFinderHelpers* bigger = GetPathFinderHelpers(30);
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(GetPathFinderHelpersCount(), 5u);
  EXPECT_EQ(bigger->GetMaxSize(), 30);
  // A new set: costs -1, empty heap over them.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(bigger->GetCosts()[i], 0xFFFFFFFFu);
  EXPECT_EQ(bigger->GetHeap()->GetCount(), 0);
  EXPECT_EQ(bigger->GetHeap()->GetCapacity(), 30);
  // Destroying a set closes the gap: the second set of 12 moves from position 2 to 1, so positions
  // in the pool are not stable.
  DestroyPathFinderHelpers(made[1]);
  EXPECT_EQ(GetPathFinderHelpersCount(), 4u);
  EXPECT_EQ(GetPathFinderHelpersAt(1), made[2]);
}

TEST_F(PathFinderPool, LargeSizesAreReportedAndStillServed) {
  // The two sizes lie on either side of the limit. 705681 passes silently and 705682 is logged,
  // yet both get a usable set.
  for (unsigned size : {705681u, 705682u}) {
    tln_test::LogTail log;
    PathFinderHelpers* h = GetPathFinderHelpers(size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(log.Has(" m_MaxSize too large in PathFinderHelpers " + std::to_string(size)), size > 705681u);
    EXPECT_EQ(log.LineWith("m_MaxSize too large").empty(), size <= 705681u);
    // Writing the last cost and pushing the last node shows that the arrays really have the full
    // length. The heap reads its keys from this cost array, so node 7 with cost 2 comes out before
    // the last node with 4.
    h->GetCosts()[size - 1] = 4;
    h->GetCosts()[7] = 2;
    ASSERT_TRUE(h->GetHeap()->Push(static_cast<int>(size - 1)));
    ASSERT_TRUE(h->GetHeap()->Push(7));
    int node = -1;
    ASSERT_TRUE(h->GetHeap()->PopMin(node));
    EXPECT_EQ(node, 7);
  }
}

TEST_F(PathFinderPool, ASetWhoseArraysCannotBeAllocatedIsReportedAndNotKept) {
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  // The set itself, then its cost array, second array, heap array, position array and heap.
  for (int refused = 1; refused <= 6; ++refused) {
    tln_test::LogTail log;
    PathFinderHelpers* h = nullptr;
    {
      // The inner block ends the refusal before the checks run, as they may allocate memory
      // themselves.
      tln_test::RefusedAllocation refuse(refused);
      h = GetPathFinderHelpers(10);
    }
    EXPECT_EQ(h, nullptr) << refused;
    EXPECT_EQ(GetPathFinderHelpersCount(), 0u) << refused;
    // Refusal 1 hits the set itself and leaves no such message. Refusals 2 to 6 hit its arrays or
    // heap and are logged.
    EXPECT_EQ(log.Has("Bad ptr:040"), refused > 1) << refused;
  }
  EXPECT_NE(GetPathFinderHelpers(10), nullptr);
}

// ---- Block bits and pass masks ----

unsigned Bit(const char* name) { return GetBlockBit(CStr(name)); }
unsigned Mask(const char* name) { return GetPassMask(CStr(name)); }

// A bit's value is taken modulo 32: 33 gives 1 << 1 = 2, and both -1 and -33 give bit 31. Text
// without a leading number counts as 0 and gives mask 1, while a missing value gives no bit. The
// second bb_rock replaces the first, 1 << 4 = 16. A pass mask joins its parts with or: bb_water 2,
// hexadecimal 0x10 = 16 and octal 010 = 8 make 26, and unknown or empty entries add nothing.
TEST(BlockBitsAndPassMasks, SectionsFillTheTablesByTheirRules) {
  ref_ptr<tln::cmn::XmlFile> xml = tln_test::ParseXmlText(
      "<Root><BlockBits>"
      "<BlockBit Name='bb_water' Value='33'/><BlockBit Name='bb_rock' Value='3'/>"
      "<BlockBit Name='bb_below' Value='-1'/><BlockBit Name='bb_far' Value='-33'/>"
      "<BlockBit Name='bb_text' Value='x7'/><BlockBit Name='bb_huge' Value='99999999999'/>"
      "<BlockBit Name='bb_none'/><BlockBit Value='5'/><BlockBit Name='bb_rock' Value='4'/>"
      "</BlockBits><PassMasks>"
      "<PassMask Name='pm_mixed'><PassableBlockBit Name='bb_water'/><PassableBlockBit Name='bb_unknown'/>"
      "<PassableBlockBit/><PassableMask Value='0x10'/><PassableMask Value='010'/><PassableMask/></PassMask>"
      "<PassMask Name='pm_signed'><PassableMask Value='-1'/></PassMask>"
      "<PassMask Name='pm_empty'/>"
      "<PassMask><PassableMask Value='1'/></PassMask>"
      "</PassMasks></Root>");
  ASSERT_TRUE(xml);
  ref_ptr<tln::cmn::XmlNode> root = tln_test::TopElement(xml.get(), "Root");
  tln_test::LogTail log;
  // The block bits are loaded first because pm_mixed refers to bb_water by name.
  LoadBlockBits(xml.get(), root.get());
  LoadPassMasks(xml.get(), root.get());
  EXPECT_FALSE(log.Has("not found"));
  const struct Case {
    const char* name;
    unsigned mask;
  } bits[] = {{"bb_water", 2}, {"bb_rock", 16}, {"bb_below", 0x80000000u}, {"bb_far", 0x80000000u},
              {"bb_text", 1}, {"bb_huge", 0x80000000u}, {"bb_none", 0}, {"bb_unknown", 0}},
    masks[] = {{"pm_mixed", 2 | 16 | 8}, {"pm_signed", 0xFFFFFFFFu}, {"pm_empty", 0}, {"pm_unknown", 0}, {"bb_water", 0}};
  // Unknown names give 0 in both tables, and the tables are separate: bb_water is no pass mask.
  for (const Case& c : bits) EXPECT_EQ(Bit(c.name), c.mask) << c.name;
  for (const Case& c : masks) EXPECT_EQ(Mask(c.name), c.mask) << c.name;
  // Names are matched with their case.
  EXPECT_EQ(Bit("BB_WATER"), 0u);
}

TEST(BlockBitsAndPassMasks, MissingSectionsAreReportedAndChangeNothing) {
  ref_ptr<tln::cmn::XmlFile> xml = tln_test::ParseXmlText(
      "<Root><BlockBits><BlockBit Name='bb_kept' Value='6'/></BlockBits></Root>");
  ASSERT_TRUE(xml);
  ref_ptr<tln::cmn::XmlNode> root = tln_test::TopElement(xml.get(), "Root");
  LoadBlockBits(xml.get(), root.get());
  // Bit 6 is 1 << 6 = 64. The value has to survive the loads below, which find no section to read.
  ASSERT_EQ(Bit("bb_kept"), 64u);
  // Tag names are matched with their case as well, so <blockbits> doesn't count as the section.
  ref_ptr<tln::cmn::XmlFile> bare = tln_test::ParseXmlText("<Root><blockbits/></Root>");
  ASSERT_TRUE(bare);
  ref_ptr<tln::cmn::XmlNode> bareRoot = tln_test::TopElement(bare.get(), "Root");
  tln_test::LogTail log;
  LoadBlockBits(bare.get(), bareRoot.get());
  LoadPassMasks(bare.get(), bareRoot.get());
  // A null root is accepted and changes nothing.
  LoadPassMasks(bare.get(), nullptr);
  EXPECT_NE(log.LineWith("Error: Tag <BlockBits> not found.").find("E "), std::string::npos);
  EXPECT_NE(log.LineWith("Error: Tag <PassMasks> not found.").find("E "), std::string::npos);
  EXPECT_EQ(Bit("bb_kept"), 64u);
}

}  // namespace
