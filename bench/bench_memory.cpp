// The pooled memory manager against the C library's malloc/free, side by side: mixed small
// blocks (16..1024 bytes, served by the pools) and large blocks (2..64 KiB, a heap chunk
// each), on one thread and on four threads sharing the one manager.
//
// Hooks:   through the kernel's m_fnAlloc/m_fnFree, as every engine allocation goes (in a
//          TLN_HOOKS_TO_LIBC build these are malloc/free).
// Manager: straight on a MemoryManager of the benchmark's own.
// Libc:    malloc/free.
//
// Ring: each thread keeps 64 blocks alive; every iteration releases the oldest and
// allocates the next size in its place. Pair: allocate, touch, release at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/MemoryManager.h"

namespace {

// Built before main, lives as long as the program.
MemoryManager* const g_benchManager = MemoryManager::Create();

struct Hooks {
  static void* Alloc(size_t n) { return g_Kernel->m_fnAlloc(n, nullptr, 0); }
  static void Free(void* p) { g_Kernel->m_fnFree(p, nullptr, 0); }
};
struct Manager {
  static void* Alloc(size_t n) { return g_benchManager->Alloc(n, nullptr, 0); }
  static void Free(void* p) { g_benchManager->Free(p, nullptr, 0); }
};
struct Libc {
  static void* Alloc(size_t n) { return std::malloc(n); }
  static void Free(void* p) { std::free(p); }
};

constexpr size_t kSizeCount = 1024;  // a power of two
constexpr size_t kRing = 64;

// Sizes spread evenly over [lo, hi], a different sequence on each thread.
std::vector<size_t> Sizes(size_t lo, size_t hi, int thread) {
  std::vector<size_t> sizes(kSizeCount);
  uint32_t rng = 2463534242u + static_cast<uint32_t>(thread) * 2654435761u;
  for (size_t& s : sizes) {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    s = lo + rng % (hi - lo + 1);
  }
  return sizes;
}

template <class A>
void Ring(benchmark::State& state, size_t lo, size_t hi) {
  const std::vector<size_t> sizes = Sizes(lo, hi, state.thread_index());
  void* ring[kRing];
  for (size_t i = 0; i < kRing; ++i) ring[i] = A::Alloc(sizes[i]);
  size_t i = 0;
  for (auto _ : state) {
    A::Free(ring[i % kRing]);
    void* p = A::Alloc(sizes[i % kSizeCount]);
    static_cast<unsigned char*>(p)[0] = static_cast<unsigned char>(i);
    ring[i % kRing] = p;
    benchmark::DoNotOptimize(p);
    ++i;
  }
  for (void* p : ring) A::Free(p);
  state.SetItemsProcessed(state.iterations());
}

template <class A>
void Pair(benchmark::State& state, size_t lo, size_t hi) {
  const std::vector<size_t> sizes = Sizes(lo, hi, state.thread_index());
  size_t i = 0;
  for (auto _ : state) {
    void* p = A::Alloc(sizes[i++ % kSizeCount]);
    static_cast<unsigned char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    A::Free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class A>
void BM_SmallRing(benchmark::State& state) {
  Ring<A>(state, 16, 1024);
}
template <class A>
void BM_SmallPair(benchmark::State& state) {
  Pair<A>(state, 16, 1024);
}
template <class A>
void BM_LargeRing(benchmark::State& state) {
  Ring<A>(state, 2048, 65536);
}

#define TLN_MEMORY_BENCH(fn)                                                   \
  BENCHMARK_TEMPLATE(fn, Hooks)->Threads(1)->Threads(4)->UseRealTime();   \
  BENCHMARK_TEMPLATE(fn, Manager)->Threads(1)->Threads(4)->UseRealTime(); \
  BENCHMARK_TEMPLATE(fn, Libc)->Threads(1)->Threads(4)->UseRealTime()

TLN_MEMORY_BENCH(BM_SmallRing);
TLN_MEMORY_BENCH(BM_SmallPair);
TLN_MEMORY_BENCH(BM_LargeRing);

}  // namespace

BENCHMARK_MAIN();
