#include "engine/core/MemoryManager.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

// Layout (64-bit)
// ---------------
// Chunk:  MemoryChunk header (next, prev, count, stride), 32 bytes, then `count` blocks of
//         `stride` bytes each, back to back. Chunk bytes = stride * count + 32.
// Block:  BlockHeader, 16 bytes: word (8; in use: pool index 0..6 or -1 for a large block;
//         free: next free block of the pool), requested size (4; 0 while free), guard
//         0xDEADBEEF (4, directly before the payload). Payload follows; the trailer
//         0xFEEBDAED (4, unaligned) sits at payload + requested size.
// Stride: block size + 32, rounded up to a multiple of 16: header, payload, and room for
//         the trailer of a request as large as the block. Pools: 16 + 32 = 48 ... 1024 +
//         32 = 1056. A large block of n bytes is one block of block size n.
// Chunks come 16-byte aligned from the heap; blocks start 32 + k * stride into them, so
// every header and payload is 16-byte aligned.
//
// Release (and Realloc of an old block) stops the program, with a line on stderr, when
// the guard or the trailer is damaged, the header's pool or size does not fit its block,
// or the block is not in use (released twice): the heap is already corrupt then.
//
// Counters
// --------
// reserved: chunk bytes held from the heap. used: requested sizes of blocks in use (a
// request of 0 counts as 1). overhead: +32 per chunk asked of the heap (counted before
// asking, so a refused request counts too), +32 per pooled block in use; a large block
// counts only its chunk header.
//
//   pool  block  blocks/chunk  stride  chunk bytes
//     0     16      1024          48      49184
//     1     32       512          64      32800
//     2     64       256          96      24608
//     3    128       128         160      20512
//     4    256        64         288      18464
//     5    512        32         544      17440
//     6   1024        16        1056      16928
//
// After construction: reserved = 179936 (sum above), overhead = 224 (7 chunk headers),
// used = 0. From there:
//   Alloc(0)      pool 0, used +1, overhead +32, reserved +0.
//   Alloc(15)     pool 0; Alloc(16) pool 1; Alloc(1024) pool 6: used +size, overhead +32.
//   Alloc(1025)   a chunk of its own: stride 1072, reserved +1104, used +1025, overhead
//                 +32; its release takes all three back and returns the chunk.
//   Alloc(n>1024) reserved + round16(n + 32) + 32, used +n, overhead +32.
//   Taking all 1024 blocks of pool 0's first chunk (say 8 bytes each): the 1024th takes
//                 the last free block and adds a chunk at once: reserved 179936 + 49184 =
//                 229120, overhead 224 + 32 + 1024 * 32 = 33024, used 8192. The 1023
//                 before it change reserved by nothing.
//   Refill refused by the heap: overhead +32 (the request) +32 (the block), the block is
//                 returned, the pool's list stays empty and its next request returns null
//                 with no counter change.
//   Large block refused by the heap: null, overhead +32, used and reserved unchanged.
//   Request above 0xFFFFFFFF bytes: null, no counter changes.
//   Realloc(null, 0): null, nothing changes. Realloc(null, n) = Alloc(n).
//   Realloc(p, 0): Free(p), null.
//   Realloc(p, n): a new block always (also when shrinking): used -old +n, overhead and
//                 reserved as for Free(p) and Alloc(n). Refused: null, p and every counter
//                 unchanged (except the +32 of a refused heap request, as above).

struct MemoryManager::BlockHeader {
  uintptr_t word;  // in use: pool index (-1: large block); free: next free BlockHeader*
  uint32_t size;   // requested bytes; 0 while free
  uint32_t guard;  // kGuard, directly before the payload

  BlockHeader* Next() const { return reinterpret_cast<BlockHeader*>(word); }
  void SetNext(BlockHeader* next) { word = reinterpret_cast<uintptr_t>(next); }
  intptr_t Pool() const { return static_cast<intptr_t>(word); }
  unsigned char* Payload() { return reinterpret_cast<unsigned char*>(this + 1); }
};

struct alignas(16) MemoryManager::MemoryChunk {
  MemoryChunk* next;
  MemoryChunk* prev;
  int count;
  size_t stride;

  BlockHeader* Block(int i) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<unsigned char*>(this) + sizeof(MemoryChunk) + stride * i);
  }
  size_t Bytes() const { return stride * count + sizeof(MemoryChunk); }
};

MemoryManager* g_MemoryManager = nullptr;

namespace {

using BlockHeader = MemoryManager::BlockHeader;
using MemoryChunk = MemoryManager::MemoryChunk;

constexpr uint32_t kGuard = 0xDEADBEEFu;
constexpr uint32_t kTrailer = 0xFEEBDAEDu;
constexpr intptr_t kLargeBlock = -1;
constexpr size_t kChunkPayload = 16384;
// Bookkeeping of a pooled block in use: its header and the room kept for its trailer.
constexpr long kBlockOverhead = 32;
constexpr long kChunkOverhead = 32;

static_assert(sizeof(BlockHeader) == 16);
static_assert(sizeof(MemoryChunk) == 32);
// The C library's malloc hands out 16-byte aligned memory, which the payloads rely on.
static_assert(alignof(std::max_align_t) >= 16);
static_assert(alignof(MemoryManager) <= alignof(std::max_align_t));

constexpr size_t StrideFor(size_t blockSize) { return (blockSize + 32 + 15) & ~size_t{15}; }

void* LibcHeapAlloc(size_t bytes) { return std::malloc(bytes); }
void LibcHeapFree(void* p) { std::free(p); }

uint32_t ReadTrailer(const unsigned char* at) {
  uint32_t v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}

void WriteTrailer(unsigned char* at) { std::memcpy(at, &kTrailer, sizeof(kTrailer)); }

// A damaged block means memory is already corrupt: report it and stop, under a debugger
// at the faulting call.
[[noreturn]] void StopDamaged(const char* what, const void* p) {
  std::fprintf(stderr, "MemoryManager: %s at %p\n", what, p);
  std::fflush(stderr);
  std::raise(SIGTRAP);
  std::abort();
}

}  // namespace

MemoryManager* MemoryManager::Create() { return Create(&LibcHeapAlloc, &LibcHeapFree); }

MemoryManager* MemoryManager::Create(HeapAllocFn heapAlloc, HeapFreeFn heapFree) {
  if (!heapAlloc || !heapFree) return nullptr;
  void* memory = heapAlloc(sizeof(MemoryManager));
  if (!memory) return nullptr;
  MemoryManager* manager = ::new (memory) MemoryManager(heapAlloc, heapFree);
  if (!manager->BuildPools()) {
    Destroy(manager);
    return nullptr;
  }
  return manager;
}

void MemoryManager::Destroy(MemoryManager* manager) {
  if (!manager) return;
  HeapFreeFn heapFree = manager->m_heapFree;
  manager->~MemoryManager();
  heapFree(manager);
}

MemoryManager::MemoryManager(HeapAllocFn heapAlloc, HeapFreeFn heapFree)
    : m_heapAlloc(heapAlloc), m_heapFree(heapFree) {}

MemoryManager::~MemoryManager() {
  MemoryChunk* chunk = m_firstChunk;
  while (chunk) {
    MemoryChunk* next = chunk->next;
    Add(m_reservedBytes, -static_cast<long>(chunk->Bytes()));
    Add(m_overheadBytes, -kChunkOverhead);
    m_heapFree(chunk);
    chunk = next;
  }
  m_firstChunk = m_lastChunk = nullptr;
}

bool MemoryManager::BuildPools() {
  for (int i = 0; i < kPoolCount; ++i) {
    m_blockSizes[i] = static_cast<int>(PoolBlockSize(i));
    m_blocksPerChunk[i] = static_cast<int>(kChunkPayload / PoolBlockSize(i));
    m_freeLists[i] = NewChunk(PoolBlockSize(i), m_blocksPerChunk[i]);
    if (!m_freeLists[i]) return false;
  }
  return true;
}

MemoryManager::BlockHeader* MemoryManager::NewChunk(size_t blockSize, int count) {
  const size_t stride = StrideFor(blockSize);
  const size_t bytes = stride * count + sizeof(MemoryChunk);
  Add(m_overheadBytes, kChunkOverhead);
  auto* chunk = static_cast<MemoryChunk*>(m_heapAlloc(bytes));
  if (!chunk) return nullptr;
  Add(m_reservedBytes, static_cast<long>(bytes));
  chunk->next = nullptr;
  chunk->prev = m_lastChunk;
  chunk->count = count;
  chunk->stride = stride;
  if (m_lastChunk)
    m_lastChunk->next = chunk;
  else
    m_firstChunk = chunk;
  m_lastChunk = chunk;
  for (int i = 0; i < count; ++i) {
    BlockHeader* b = chunk->Block(i);
    b->SetNext(i + 1 < count ? chunk->Block(i + 1) : nullptr);
    b->size = 0;
    b->guard = kGuard;
  }
  return chunk->Block(0);
}

// The pooled path (1..1024 bytes) with the lock taken the fast way (nested or biased)
// makes no call; every other case leaves through a tail call. Forced in line so that the
// kernel's hooks reach the pool in one call.
__attribute__((always_inline)) inline void* MemoryManager::AllocInline(size_t size) {
  if (size - 1 >= kLargestPooled) return AllocOther(size);
  if (!m_lock.TryLockFast()) return AllocPooledLocking(size);
  return AllocPooledHeld(size);
}

void* MemoryManager::Alloc(size_t size, const char*, int) { return AllocInline(size); }

void* MemoryManager::AllocPooledLocking(size_t size) {
  m_lock.lock();
  return AllocPooledHeld(size);
}

// Entered with the lock held; releases it. Kept out of line so that the callers stay a
// few tests and a jump, with no registers to save.
__attribute__((noinline)) void* MemoryManager::AllocPooledHeld(size_t size) {
  const int pool = PoolFor(size);
  BlockHeader* b = m_freeLists[pool];
  if (!b || !b->Next()) return AllocLastBlock(pool, size);
  BlockHeader* next = b->Next();
  m_freeLists[pool] = next;
  // Blocks mostly go in runs of one size (a tree being built): the block the pool hands out
  // next is asked for now, its header and where a request of this size puts its trailer, so
  // that the next request neither follows the list nor writes its words into memory it
  // waits for.
  __builtin_prefetch(next, 1);
  __builtin_prefetch(next->Payload() + size, 1);
  HandOut(b, pool, size);
  m_lock.unlock();
  return b->Payload();
}

inline void MemoryManager::HandOut(BlockHeader* b, int pool, size_t size) {
  b->word = static_cast<uintptr_t>(pool);
  b->size = static_cast<uint32_t>(size);
  b->guard = kGuard;
  WriteTrailer(b->Payload() + size);
  Add(m_usedBytes, static_cast<long>(size));
  Add(m_overheadBytes, kBlockOverhead);
}

// Entered with the lock held; releases it.
void* MemoryManager::AllocLastBlock(int pool, size_t size) {
  BlockHeader* b = m_freeLists[pool];
  if (!b) {  // an earlier refill was refused
    m_lock.unlock();
    return nullptr;
  }
  // Refill as the last free block goes, so the list is never empty on entry while the
  // heap gives memory; a refused refill still hands out the block taken.
  m_freeLists[pool] = NewChunk(PoolBlockSize(pool), m_blocksPerChunk[pool]);
  HandOut(b, pool, size);
  m_lock.unlock();
  return b->Payload();
}

void* MemoryManager::AllocOther(size_t size) {
  if (size > kMaxRequest) return nullptr;
  if (size == 0) return Alloc(1, nullptr, 0);  // a request of 0 is one of 1
  std::lock_guard<tln::RecursiveLock> hold(m_lock);
  return AllocLarge(size);
}

void* MemoryManager::AllocLarge(size_t size) {
  BlockHeader* b = NewChunk(size, 1);
  if (!b) return nullptr;
  b->word = static_cast<uintptr_t>(kLargeBlock);
  b->size = static_cast<uint32_t>(size);
  b->guard = kGuard;
  WriteTrailer(b->Payload() + size);
  Add(m_usedBytes, static_cast<long>(size));
  return b->Payload();
}

namespace {

// Whether the recorded size fits the block, so the trailer can be read where it says.
inline bool SizeFits(const BlockHeader* b) {
  const intptr_t pool = b->Pool();
  if (pool >= 0) return pool < MemoryManager::kPoolCount && b->size <= MemoryManager::PoolBlockSize(static_cast<int>(pool));
  if (pool != kLargeBlock) return false;
  const MemoryChunk* chunk = reinterpret_cast<const MemoryChunk*>(b) - 1;
  return chunk->count == 1 && b->size <= chunk->stride - 32;
}

[[noreturn]] __attribute__((cold, noinline)) void StopOnBlock(const BlockHeader* b, void* p) {
  if (b->guard != kGuard) StopDamaged("guard word damaged", p);
  // A free block records size 0; releasing it again would corrupt its pool's list.
  if (b->size == 0) StopDamaged("block is not in use (released twice?)", p);
  if (!SizeFits(b)) StopDamaged("block header damaged", p);
  StopDamaged("trailer word damaged", p);
}

}  // namespace

inline MemoryManager::BlockHeader* MemoryManager::CheckedHeader(void* p) {
  BlockHeader* b = reinterpret_cast<BlockHeader*>(p) - 1;
  if (b->guard != kGuard || b->size == 0 || !SizeFits(b) || ReadTrailer(b->Payload() + b->size) != kTrailer)
    StopOnBlock(b, p);
  return b;
}

// In line in the hooks for the same reason as AllocInline.
__attribute__((always_inline)) inline void MemoryManager::FreeInline(void* p) {
  if (!p) return;
  if (!m_lock.TryLockFast()) return FreeLocking(p);
  FreeHeld(p);
}

void MemoryManager::Free(void* p, const char*, int) { FreeInline(p); }

void MemoryManager::FreeLocking(void* p) {
  m_lock.lock();
  FreeHeld(p);
}

// Entered with the lock held; releases it. Out of line for the same reason.
__attribute__((noinline)) void MemoryManager::FreeHeld(void* p) {
  BlockHeader* b = CheckedHeader(p);
  if (b->Pool() == kLargeBlock) return FreeLarge(b);
  // Pool chunks are never given back.
  const int pool = static_cast<int>(b->Pool());
  Add(m_usedBytes, -static_cast<long>(b->size));
  Add(m_overheadBytes, -kBlockOverhead);
  b->size = 0;
  b->SetNext(m_freeLists[pool]);
  m_freeLists[pool] = b;
  m_lock.unlock();
}

// Entered with the lock held; releases it.
void MemoryManager::FreeLarge(BlockHeader* b) {
  Add(m_usedBytes, -static_cast<long>(b->size));
  b->size = 0;
  ReleaseChunk(reinterpret_cast<MemoryChunk*>(b) - 1);
  m_lock.unlock();
}

void MemoryManager::ReleaseChunk(MemoryChunk* chunk) {
  Add(m_reservedBytes, -static_cast<long>(chunk->Bytes()));
  if (chunk->prev)
    chunk->prev->next = chunk->next;
  else
    m_firstChunk = chunk->next;
  if (chunk->next)
    chunk->next->prev = chunk->prev;
  else
    m_lastChunk = chunk->prev;
  Add(m_overheadBytes, -kChunkOverhead);
  m_heapFree(chunk);
}

// A new block and a release are one step each, under their own entry of the lock; only a
// move holds the lock across the check, the new block, the copy and the release.
__attribute__((always_inline)) inline void* MemoryManager::ReallocInline(void* p, size_t size) {
  if (!p) return size == 0 ? nullptr : AllocInline(size);
  if (size == 0) {
    FreeInline(p);
    return nullptr;
  }
  return Move(p, size);
}

void* MemoryManager::Realloc(void* p, size_t size, const char*, int) { return ReallocInline(p, size); }

void* MemoryManager::Move(void* p, size_t size) {
  std::lock_guard<tln::RecursiveLock> hold(m_lock);
  // Check the old block before its recorded size steers the copy.
  const size_t oldSize = CheckedHeader(p)->size;
  void* n = AllocInline(size);
  if (!n) return nullptr;
  std::memcpy(n, p, oldSize < size ? oldSize : size);
  FreeInline(p);
  return n;
}

int MemoryManager::DumpFootprint() {
  // The first free name; "x" creates exclusively, so an existing file is never overwritten.
  std::FILE* f = nullptr;
  for (unsigned i = 0; i < 100000 && !f; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "memFootprint%05u.log", i);
    f = std::fopen(name, "wx");
    if (!f && errno != EEXIST) return 0;
  }
  if (!f) return 0;

  char when[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local) && asctime_r(&local, when)) when[24] = 0;

  char hyphens[74];
  hyphens[0] = ' ';
  std::memset(hyphens + 1, '-', 72);
  hyphens[73] = 0;
  std::fprintf(f, "%s\n", hyphens);
  std::fprintf(f, "|           Memory footprint dump (%s)             |\n", when);
  std::fprintf(f, "%s\n", hyphens);
  std::fprintf(f, "\n");
  return std::fclose(f);
}

void MemoryManager::CheckHeap() {
  std::lock_guard<tln::RecursiveLock> hold(m_lock);
  for (MemoryChunk* chunk = m_firstChunk; chunk; chunk = chunk->next) {
    for (int i = 0; i < chunk->count; ++i) {
      BlockHeader* b = chunk->Block(i);
      if (b->size == 0) continue;  // free
      if (b->guard != kGuard) StopDamaged("guard word damaged", b->Payload());
      if (b->size > chunk->stride - 32) StopDamaged("block header damaged", b->Payload());
      if (ReadTrailer(b->Payload() + b->size) != kTrailer) StopDamaged("trailer word damaged", b->Payload());
    }
  }
}

// File and line are ignored at every level.
void* KernelAlloc(size_t size, const char*, int) {
  return g_MemoryManager ? g_MemoryManager->AllocInline(size) : nullptr;
}

void* KernelRealloc(void* p, size_t size, const char*, int) {
  return g_MemoryManager ? g_MemoryManager->ReallocInline(p, size) : nullptr;
}

void KernelFree(void* p, const char*, int) {
  if (g_MemoryManager) g_MemoryManager->FreeInline(p);
}
