#pragma once
// The pooled memory manager behind the kernel's allocator hooks.
//
// Requests of up to 1024 bytes come from seven pools (block sizes 16 .. 1024) carved out of
// chunks of 16 KiB of payload; larger requests get a chunk of their own, given back on
// release. Every block carries a guard word before its payload and a trailer word right
// after the requested bytes; both are checked on release. Payloads are 16-byte aligned.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/base/RecursiveLock.h"

class MemoryManager {
 public:
  // The private heap the chunks (and the manager's own object) come from; it must hand
  // out 16-byte aligned memory, or null.
  using HeapAllocFn = void* (*)(size_t bytes);
  using HeapFreeFn = void (*)(void* p);

  static constexpr int kPoolCount = 7;
  static constexpr size_t kLargestPooled = 1024;
  // The block header records the requested size in 32 bits; larger requests are refused.
  static constexpr size_t kMaxRequest = 0xFFFFFFFFu;

  // Takes the manager's own object from the private heap (not through the hooks) and
  // constructs it, building the seven pools. Null when the heap refuses.
  static MemoryManager* Create();
  // The same on a heap of the caller's choosing (the C library's malloc/free by default).
  static MemoryManager* Create(HeapAllocFn heapAlloc, HeapFreeFn heapFree);
  // Gives every chunk and the object back to the heap. The kernel never calls it: blocks
  // may still be released after its destruction.
  static void Destroy(MemoryManager* manager);

  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // One recursive lock serialises these three; file and line are ignored.
  // Null when the size is above kMaxRequest or the heap refuses; 0 bytes is 1 byte.
  void* Alloc(size_t size, const char* file, int line);
  // Always a new block: null p allocates, size 0 releases p and gives null; null on
  // failure with p untouched.
  void* Realloc(void* p, size_t size, const char* file, int line);
  // Null is ignored. A damaged guard or trailer stops the program (message on stderr).
  void Free(void* p, const char* file, int line);
  // Writes "memFootprintNNNNN.log" (the first free number) in the current folder and
  // returns the close result (0 on success); 0 as well when no file can be opened.
  int DumpFootprint();
  // Verifies guard and trailer of every block in use; stops like Free on damage.
  void CheckHeap();

  // Counters, read without the lock.
  int GetUsedBytes() const { return m_usedBytes.load(std::memory_order_relaxed); }
  int GetReservedBytes() const { return m_reservedBytes.load(std::memory_order_relaxed); }
  int GetOverheadBytes() const { return m_overheadBytes.load(std::memory_order_relaxed); }

  // Block size of pool i: 16 << i.
  static constexpr size_t PoolBlockSize(int pool) { return size_t{16} << pool; }
  // Pool serving a request of 1..1024 bytes: the first whose block size exceeds it, at
  // most the 1024-byte pool.
  static int PoolFor(size_t size) {
    // size >> 4 is 0 for 1..15, 1 for 16..31, 2..3 for 32..63, ...: its bit width is the pool.
    const int pool = static_cast<int>(std::bit_width(size >> 4));
    return pool < kPoolCount ? pool : kPoolCount - 1;
  }

  struct BlockHeader;
  struct MemoryChunk;

 private:
  // The kernel's hooks take the in-line paths below.
  friend void* KernelAlloc(size_t size, const char* file, int line);
  friend void* KernelRealloc(void* p, size_t size, const char* file, int line);
  friend void KernelFree(void* p, const char* file, int line);

  MemoryManager(HeapAllocFn heapAlloc, HeapFreeFn heapFree);
  ~MemoryManager();

  bool BuildPools();
  BlockHeader* NewChunk(size_t blockSize, int count);
  void* AllocInline(size_t size);
  void* ReallocInline(void* p, size_t size);
  void FreeInline(void* p);
  void* Move(void* p, size_t size);
  void* AllocPooledLocking(size_t size);
  void* AllocPooledHeld(size_t size);
  void HandOut(BlockHeader* b, int pool, size_t size);
  void* AllocLastBlock(int pool, size_t size);
  void* AllocOther(size_t size);
  void* AllocLarge(size_t size);
  void FreeLocking(void* p);
  void FreeHeld(void* p);
  void FreeLarge(BlockHeader* b);
  void ReleaseChunk(MemoryChunk* chunk);
  BlockHeader* CheckedHeader(void* p);
  // Counters change only under the lock (or while one thread builds or destroys the
  // manager), so a plain load and store keeps them exact without a locked instruction.
  static void Add(std::atomic<int>& counter, long delta) {
    counter.store(static_cast<int>(counter.load(std::memory_order_relaxed) + delta), std::memory_order_relaxed);
  }

  MemoryChunk* m_firstChunk = nullptr;
  MemoryChunk* m_lastChunk = nullptr;
  BlockHeader* m_freeLists[kPoolCount] = {};
  int m_blockSizes[kPoolCount] = {};
  int m_blocksPerChunk[kPoolCount] = {};
  tln::RecursiveLock m_lock;
  std::atomic<int> m_reservedBytes{0};
  std::atomic<int> m_usedBytes{0};
  std::atomic<int> m_overheadBytes{0};
  HeapAllocFn m_heapAlloc;
  HeapFreeFn m_heapFree;
};

extern MemoryManager* g_MemoryManager;

void* KernelAlloc(size_t size, const char* file, int line);
void* KernelRealloc(void* p, size_t size, const char* file, int line);
void KernelFree(void* p, const char* file, int line);
