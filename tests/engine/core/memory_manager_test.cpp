#include "engine/core/MemoryManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/RecursiveLock.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

// Every test works on a manager of its own, so the counters below hold whether the
// kernel's hooks go to the kernel's manager or straight to the C library.
namespace {

constexpr int kBlockOverhead = 32;
constexpr uint32_t kGuard = 0xDEADBEEFu;
constexpr uint32_t kTrailer = 0xFEEBDAEDu;

// What the block header before a payload records.
struct Header {
  intptr_t pool;
  uint32_t size;
  uint32_t guard;
};
Header HeaderOf(const void* p) {
  Header h;
  std::memcpy(&h, static_cast<const unsigned char*>(p) - 16, sizeof(h));
  return h;
}
uint32_t TrailerOf(const void* p, size_t size) {
  uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(p) + size, sizeof(v));
  return v;
}

struct Counters {
  int used, reserved, overhead;
  bool operator==(const Counters&) const = default;
};
Counters Read(const MemoryManager* m) { return {m->GetUsedBytes(), m->GetReservedBytes(), m->GetOverheadBytes()}; }
// Right after construction: seven chunks of (block + 32) * blocks + 32 bytes, i.e.
// 49184 + 32800 + 24608 + 20512 + 18464 + 17440 + 16928 reserved, a 32-byte header each.
constexpr Counters kStart{0, 179936, 224};
std::ostream& operator<<(std::ostream& os, const Counters& c) {
  return os << "{used " << c.used << ", reserved " << c.reserved << ", overhead " << c.overhead << "}";
}

// A private heap the test can make refuse: it grants `budget` more requests (-1: all).
std::atomic<int> g_budget{-1};
std::atomic<int> g_live{0};
void* BudgetAlloc(size_t bytes) {
  int b = g_budget.load();
  if (b == 0) return nullptr;
  if (b > 0) g_budget.store(b - 1);
  ++g_live;
  return std::malloc(bytes);
}
void BudgetFree(void* p) {
  --g_live;
  std::free(p);
}

class MemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_budget = -1;
    g_live = 0;
    m = MemoryManager::Create(&BudgetAlloc, &BudgetFree);
    ASSERT_NE(m, nullptr);
  }
  void TearDown() override {
    MemoryManager::Destroy(m);
    EXPECT_EQ(g_live.load(), 0) << "every chunk goes back to the heap";
  }
  MemoryManager* m = nullptr;
};

TEST_F(MemoryManagerTest, CountersAfterConstruction) {
  EXPECT_EQ(Read(m), kStart);
  EXPECT_EQ(g_live.load(), 8);  // the manager's own object and one chunk per pool
}

TEST_F(MemoryManagerTest, RequestsGoToTheirPoolOrAChunkOfTheirOwn) {
  struct Case {
    size_t request;
    intptr_t pool;    // -1: a chunk of its own
    int reserved;     // reserved bytes added while the block lives
  } cases[] = {
      {0, 0, 0},    {1, 0, 0},    {15, 0, 0},   {16, 1, 0},   {31, 1, 0},       {32, 2, 0},
      {511, 5, 0},  {512, 6, 0},  {1023, 6, 0}, {1024, 6, 0}, {1025, -1, 1104}, {1040, -1, 1104},
      {1041, -1, 1120}, {65536, -1, 65536 + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Counters before = Read(m);
    void* p = m->Alloc(c.request, nullptr, 0);
    ASSERT_NE(p, nullptr);
    const uint32_t recorded = c.request == 0 ? 1 : static_cast<uint32_t>(c.request);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    Header h = HeaderOf(p);
    EXPECT_EQ(h.pool, c.pool);
    EXPECT_EQ(h.size, recorded);
    EXPECT_EQ(h.guard, kGuard);
    EXPECT_EQ(TrailerOf(p, recorded), kTrailer);
    EXPECT_EQ(Read(m), (Counters{before.used + static_cast<int>(recorded), before.reserved + c.reserved,
                                 before.overhead + kBlockOverhead}));
    std::memset(p, 0xA5, recorded);  // the whole requested size is the caller's
    m->Free(p, nullptr, 0);
    // The large block's chunk is gone; a pooled block is back on its list.
    EXPECT_EQ(Read(m), before);
  }
  EXPECT_EQ(g_live.load(), 8);
}

TEST_F(MemoryManagerTest, FillingAPoolsFirstChunkAddsOneChunkAsTheLastBlockGoes) {
  std::vector<void*> blocks;
  for (int i = 0; i < 1023; ++i) blocks.push_back(m->Alloc(8, nullptr, 0));
  EXPECT_EQ(Read(m), (Counters{1023 * 8, 179936, 224 + 1023 * 32}));
  blocks.push_back(m->Alloc(8, nullptr, 0));  // the last free block of the first chunk
  EXPECT_EQ(Read(m), (Counters{8192, 229120, 33024}));
  blocks.push_back(m->Alloc(8, nullptr, 0));  // from the new chunk, no further chunk
  EXPECT_EQ(Read(m), (Counters{8200, 229120, 33056}));
  for (void* p : blocks) {
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 8);
  }
  // Released pool blocks stay with the pool; the pool keeps its second chunk.
  for (void* p : blocks) m->Free(p, nullptr, 0);
  EXPECT_EQ(Read(m), (Counters{0, 229120, 224 + 32}));
  m->CheckHeap();
}

TEST_F(MemoryManagerTest, ReallocMovesEveryBlockAndKeepsTheBytesThatFit) {
  EXPECT_EQ(m->Realloc(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(Read(m), kStart);

  struct Case {
    size_t from, to;
  } cases[] = {{100, 50}, {50, 100}, {100, 100}, {600, 700}, {40, 3000}, {3000, 2000}, {5000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    unsigned char* p = static_cast<unsigned char*>(m->Realloc(nullptr, c.from, nullptr, 0));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    const Counters withOld = Read(m);
    unsigned char* n = static_cast<unsigned char*>(m->Realloc(p, c.to, nullptr, 0));
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n, p);  // the block always moves
    const size_t kept = c.from < c.to ? c.from : c.to;
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(n[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    EXPECT_EQ(HeaderOf(n).size, c.to);
    EXPECT_EQ(TrailerOf(n, c.to), kTrailer);
    EXPECT_EQ(m->GetUsedBytes(), withOld.used - static_cast<int>(c.from) + static_cast<int>(c.to));
    EXPECT_EQ(m->Realloc(n, 0, nullptr, 0), nullptr);  // (p, 0) releases
    EXPECT_EQ(Read(m), kStart);
  }
}

TEST_F(MemoryManagerTest, RefusedRequestsReachTheCallerAsNullAndChangeNothing) {
  void* p = m->Alloc(200, nullptr, 0);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x3C, 200);
  const Counters before = Read(m);
  const size_t tooBig = size_t{1} << 32;
  EXPECT_EQ(m->Alloc(tooBig, nullptr, 0), nullptr);
  EXPECT_EQ(m->Alloc(SIZE_MAX, nullptr, 0), nullptr);
  EXPECT_EQ(m->Realloc(nullptr, tooBig, nullptr, 0), nullptr);
  EXPECT_EQ(m->Realloc(p, tooBig, nullptr, 0), nullptr);  // a failed grow keeps the block
  EXPECT_EQ(Read(m), before);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0x3C);
  EXPECT_EQ(HeaderOf(p).size, 200u);
  m->Free(p, nullptr, 0);
  m->Free(nullptr, nullptr, 0);  // ignored
  EXPECT_EQ(Read(m), kStart);
}

TEST_F(MemoryManagerTest, HeapRefusals) {
  // A large block: null; only the chunk request's bookkeeping stays counted.
  g_budget = 0;
  EXPECT_EQ(m->Alloc(4096, nullptr, 0), nullptr);
  EXPECT_EQ(Read(m), (Counters{0, 179936, 224 + 32}));
  void* small = m->Alloc(300, nullptr, 0);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(m->Realloc(small, 4096, nullptr, 0), nullptr);  // failed grow: the old block stays
  EXPECT_EQ(HeaderOf(small).size, 300u);
  m->Free(small, nullptr, 0);
  const Counters base = Read(m);

  // A refused refill: the block taken is still handed out, then the pool is dry.
  std::vector<void*> blocks;
  for (int i = 0; i < 16; ++i) blocks.push_back(m->Alloc(1000, nullptr, 0));
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  EXPECT_EQ(Read(m), (Counters{base.used + 16000, base.reserved, base.overhead + 32 + 16 * 32}));
  const Counters dry = Read(m);
  EXPECT_EQ(m->Alloc(1000, nullptr, 0), nullptr);
  EXPECT_EQ(m->Alloc(600, nullptr, 0), nullptr);
  EXPECT_EQ(Read(m), dry);
  EXPECT_NE(m->Alloc(200, nullptr, 0), nullptr);  // other pools still serve (kept till Destroy)

  // A released block is served again, and taking it retries the refill.
  m->Free(blocks.back(), nullptr, 0);
  g_budget = -1;
  blocks.back() = m->Alloc(1000, nullptr, 0);
  EXPECT_NE(blocks.back(), nullptr);
  EXPECT_EQ(m->GetReservedBytes(), base.reserved + 16928);
  EXPECT_NE(m->Alloc(1000, nullptr, 0), nullptr);
  m->CheckHeap();
}

TEST(MemoryManagerCreate, RefusedPoolChunkFailsConstructionAndGivesAllBack) {
  for (int budget : {0, 1, 2, 5, 7}) {
    g_budget = budget;
    g_live = 0;
    EXPECT_EQ(MemoryManager::Create(&BudgetAlloc, &BudgetFree), nullptr) << budget;
    EXPECT_EQ(g_live.load(), 0) << budget;
  }
  g_budget = 8;  // the object and seven chunks
  MemoryManager* m = MemoryManager::Create(&BudgetAlloc, &BudgetFree);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Read(m), kStart);
  MemoryManager::Destroy(m);
  EXPECT_EQ(g_live.load(), 0);
  g_budget = -1;

  // The default heap is the C library's.
  m = MemoryManager::Create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Read(m), kStart);
  MemoryManager::Destroy(m);
}

// A damaged block stops the release: the process dies with the message on stderr.
class MemoryManagerDeathTest : public MemoryManagerTest {
 protected:
  static void NoCoreFile() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};

TEST_F(MemoryManagerDeathTest, OneByteOverrunStopsTheRelease) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{700}, size_t{1024}, size_t{1025}, size_t{20000}}) {
    SCOPED_TRACE(size);
    unsigned char* p = static_cast<unsigned char*>(m->Alloc(size, nullptr, 0));
    ASSERT_NE(p, nullptr);
    p[size] ^= 0x01;
    EXPECT_DEATH(
        {
          NoCoreFile();
          m->Free(p, nullptr, 0);
        },
        "MemoryManager: trailer word damaged at 0x");
    EXPECT_DEATH(
        {
          NoCoreFile();
          m->CheckHeap();
        },
        "MemoryManager: trailer word damaged at 0x");
    EXPECT_DEATH(
        {
          NoCoreFile();
          m->Realloc(p, 10, nullptr, 0);
        },
        "MemoryManager: trailer word damaged at 0x");
    p[size] ^= 0x01;
    m->Free(p, nullptr, 0);
  }
  m->CheckHeap();
}

TEST_F(MemoryManagerDeathTest, DamagedGuardAndSecondReleaseStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned char* p = static_cast<unsigned char*>(m->Alloc(40, nullptr, 0));
  ASSERT_NE(p, nullptr);
  p[-1] ^= 0x80;  // an underrun hits the guard word
  EXPECT_DEATH(
      {
        NoCoreFile();
        m->Free(p, nullptr, 0);
      },
      "MemoryManager: guard word damaged at 0x");
  p[-1] ^= 0x80;
  m->Free(p, nullptr, 0);
  EXPECT_DEATH(
      {
        NoCoreFile();
        m->Free(p, nullptr, 0);
      },
      "MemoryManager: block is not in use");
}

TEST_F(MemoryManagerTest, DumpFootprintTakesTheFirstFreeName) {
  const tln_test::TempFolder folder("memfootprint");
  ASSERT_FALSE(folder.path().empty());
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  std::FILE* existing = std::fopen("memFootprint00001.log", "w");
  ASSERT_NE(existing, nullptr);
  std::fputs("kept\n", existing);
  std::fclose(existing);

  EXPECT_EQ(m->DumpFootprint(), 0);
  EXPECT_EQ(m->DumpFootprint(), 0);
  const std::string first = tln_test::ReadFile("memFootprint00000.log");
  EXPECT_EQ(tln_test::ReadFile("memFootprint00001.log"), "kept\n");
  EXPECT_EQ(tln_test::ReadFile("memFootprint00002.log"), first);
  EXPECT_EQ(access("memFootprint00003.log", F_OK), -1);

  const std::string hyphens = " " + std::string(72, '-') + "\n";
  const std::string head = "|           Memory footprint dump (";
  const std::string tail = ")             |\n";
  ASSERT_EQ(first.size(), hyphens.size() * 2 + head.size() + 24 + tail.size() + 1) << first;
  EXPECT_EQ(first.substr(0, hyphens.size()), hyphens);
  std::string line2 = first.substr(hyphens.size(), head.size() + 24 + tail.size());
  EXPECT_EQ(line2.substr(0, head.size()), head);
  EXPECT_EQ(line2.substr(head.size() + 24), tail);
  const std::string when = line2.substr(head.size(), 24);  // e.g. "Wed Jun 30 21:49:08 1993"
  EXPECT_EQ(when[3], ' ');
  EXPECT_EQ(when[13], ':');
  EXPECT_EQ(when[16], ':');
  EXPECT_EQ(first.substr(hyphens.size() + line2.size()), hyphens + "\n");

  ASSERT_EQ(chdir(old), 0);
  std::free(old);
  EXPECT_EQ(Read(m), kStart);
}

TEST_F(MemoryManagerTest, HooksForwardToTheGlobalManager) {
  // Nothing else may allocate while the hooks point at this manager.
  MemoryManager* const saved = g_MemoryManager;
  g_MemoryManager = m;
  void* p = KernelAlloc(100, nullptr, 0);
  const Counters afterAlloc = Read(m);
  void* q = p ? KernelRealloc(p, 2000, nullptr, 0) : nullptr;
  const Counters afterRealloc = Read(m);
  if (q) KernelFree(q, nullptr, 0);
  const Counters afterFree = Read(m);
  g_MemoryManager = saved;

  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(afterAlloc, (Counters{100, 179936, 224 + 32}));
  EXPECT_EQ(afterRealloc, (Counters{2000, 179936 + 2064, 224 + 32}));
  EXPECT_EQ(afterFree, kStart);
}

// The hooks' own paths for the cases of Realloc that are no move: a null block, a size of 0,
// and both, each with the counters of the Alloc or Free it stands for.
TEST_F(MemoryManagerTest, ReallocHookWithoutAMove) {
  MemoryManager* const saved = g_MemoryManager;
  g_MemoryManager = m;
  void* const none = KernelRealloc(nullptr, 0, nullptr, 0);
  const Counters afterNone = Read(m);
  void* const small = KernelRealloc(nullptr, 40, nullptr, 0);
  const Counters afterSmall = Read(m);
  void* const large = KernelRealloc(nullptr, 1025, nullptr, 0);
  const Counters afterLarge = Read(m);
  const intptr_t smallPool = small ? HeaderOf(small).pool : 0;
  const intptr_t largePool = large ? HeaderOf(large).pool : 0;
  void* const smallGone = small ? KernelRealloc(small, 0, nullptr, 0) : &g_live;
  void* const largeGone = large ? KernelRealloc(large, 0, nullptr, 0) : &g_live;
  KernelFree(nullptr, nullptr, 0);
  const Counters afterRelease = Read(m);
  g_MemoryManager = saved;

  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(afterNone, kStart);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(smallPool, 2);
  EXPECT_EQ(afterSmall, (Counters{40, 179936, 224 + 32}));
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(largePool, -1);
  EXPECT_EQ(afterLarge, (Counters{40 + 1025, 179936 + 1104, 224 + 32 + 32}));
  EXPECT_EQ(smallGone, nullptr);
  EXPECT_EQ(largeGone, nullptr);
  EXPECT_EQ(afterRelease, kStart);
}

// Threads allocate, fill, check and release mixed sizes on one manager while another
// reads the counters without the lock. Overlapping blocks or a lost update of a list
// show as a damaged pattern, a stop in Free, or counters that do not return. Two
// phases: everyone flat out; then one thread flat out while the others come in now and
// then, so the busy thread has the lock to itself for long runs between intrusions.
class MemoryManagerThreadsTest : public MemoryManagerTest {
 protected:
  static constexpr int kThreads = 6;
  static constexpr int kSlots = 8;

  // One worker: `rounds` operations (or until `stop`), sleeping `pauseUs` after each.
  void Work(int t, int rounds, int pauseUs, const std::atomic<bool>* stop) {
    uint32_t rng = 12345u + static_cast<uint32_t>(t) * 7919u;
    auto next = [&rng] {
      rng = rng * 1664525u + 1013904223u;
      return rng >> 8;
    };
    unsigned char* slot[kSlots] = {};
    size_t size[kSlots] = {};
    for (int round = 0; (stop ? !stop->load() : round < rounds) && !failed.load(std::memory_order_relaxed); ++round) {
      const int s = static_cast<int>(next() % kSlots);
      const unsigned char tag = static_cast<unsigned char>(t * 31 + s);
      for (size_t i = 0; slot[s] && i < size[s]; ++i) {
        if (slot[s][i] != tag) failed = true;
      }
      const uint32_t kind = next() % 16;
      const size_t n = kind == 0 ? 1025 + next() % 6000 : next() % 1025;
      if (kind == 1 && slot[s]) {
        slot[s] = static_cast<unsigned char*>(m->Realloc(slot[s], n, nullptr, 0));
      } else {
        if (slot[s]) m->Free(slot[s], nullptr, 0);
        slot[s] = static_cast<unsigned char*>(m->Alloc(n, nullptr, 0));
      }
      size[s] = n;
      if (n != 0 && !slot[s]) failed = true;
      if (slot[s]) std::memset(slot[s], tag, n);
      if (pauseUs) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    for (int s = 0; s < kSlots; ++s)
      if (slot[s]) m->Free(slot[s], nullptr, 0);
  }

  std::atomic<bool> failed{false};
};

TEST_F(MemoryManagerThreadsTest, ThreadsShareOneManager) {
  // Grow every pool first so the run needs no new pool chunk and the counters can return
  // to exactly where they start: a thread holds at most its slots and, inside Realloc,
  // one block more.
  {
    std::vector<void*> warm;
    for (int pool = 0; pool < MemoryManager::kPoolCount; ++pool)
      for (int i = 0; i <= kThreads * (kSlots + 1); ++i)
        warm.push_back(m->Alloc(MemoryManager::PoolBlockSize(pool) / 2, nullptr, 0));
    for (void* p : warm) m->Free(p, nullptr, 0);
  }
  const Counters start = Read(m);

  std::atomic<bool> done{false};
  std::thread reader([&] {
    long sum = 0;
    while (!done.load()) sum += m->GetUsedBytes() + m->GetReservedBytes() + m->GetOverheadBytes();
    (void)sum;
  });
  {
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) workers.emplace_back([this, t] { Work(t, 20000, 0, nullptr); });
    for (std::thread& w : workers) w.join();
  }
  EXPECT_EQ(Read(m), start);
  {
    std::atomic<bool> intrudersDone{false};
    std::thread busy([&] { Work(0, 0, 0, &intrudersDone); });
    std::vector<std::thread> intruders;
    for (int t = 1; t < kThreads; ++t) intruders.emplace_back([this, t] { Work(t, 8, 30000, nullptr); });
    for (std::thread& w : intruders) w.join();
    intrudersDone = true;
    busy.join();
  }
  done = true;
  reader.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(Read(m), start);
  m->CheckHeap();
}

// The lock the manager serialises with: nested and contended use keeps one owner at a time.
TEST(MemoryManagerLock, NestedContendedUseKeepsOneOwner) {
  tln::RecursiveLock lock;
  long counter = 0;  // plain: only touched under the lock
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<tln::RecursiveLock> outer(lock);
        if (inside.fetch_add(1) != 0) overlap = true;
        {
          std::lock_guard<tln::RecursiveLock> inner(lock);
          ++counter;
        }
        if (lock.try_lock()) {
          ++counter;
          lock.unlock();
        }
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, 4 * 20000 * 2);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// A thread that has had the lock to itself for long (the case the lock makes cheap) and
// a newcomer: the newcomer stays out while the first holds it, gets in once it is free,
// and then keeps the first out in turn.
TEST(MemoryManagerLock, LongRunOwnerAndNewcomerExcludeEachOther) {
  tln::RecursiveLock lock;
  std::atomic<int> step{0};
  std::atomic<bool> newcomerInside{false};
  std::atomic<bool> ownerInside{false};
  bool ownerSawNewcomer = false, newcomerSawOwner = false, tryLockGotIn = true;

  std::thread owner([&] {
    for (int i = 0; i < 100000; ++i) {
      lock.lock();
      lock.unlock();
    }
    lock.lock();
    ownerInside = true;
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong entry
    ownerSawNewcomer = newcomerInside.load();
    ownerInside = false;
    lock.unlock();
    while (step.load() != 3) std::this_thread::yield();
    lock.lock();  // the newcomer holds it now
    ownerSawNewcomer = ownerSawNewcomer || newcomerInside.load();
    lock.unlock();
  });
  std::thread newcomer([&] {
    while (step.load() != 1) std::this_thread::yield();
    tryLockGotIn = lock.try_lock();
    if (tryLockGotIn) lock.unlock();
    step = 2;
    lock.lock();
    newcomerSawOwner = ownerInside.load();
    newcomerInside = true;
    step = 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    newcomerInside = false;
    lock.unlock();
  });
  owner.join();
  newcomer.join();
  EXPECT_FALSE(tryLockGotIn);
  EXPECT_FALSE(ownerSawNewcomer);
  EXPECT_FALSE(newcomerSawOwner);
}

}  // namespace
