#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace tln {

// The nodes' other blocks, carved from chunks of their own: were they taken from the pool
// the nodes come from, each node would stand a block away from the next, and the per-frame
// pass over nodes made one after another would walk twice the memory. Main thread only.
// Where the allocator hooks go straight to the C library (the sanitizer builds), each block
// is a plain allocation, so that the sanitizers see it.
template <size_t Size>
class BlockPool {
 public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (void* chunk : m_chunks) ::operator delete(chunk);
  }
  void* Take() {
#if defined(TLN_HOOKS_TO_LIBC)
    return ::operator new(Size, std::nothrow);
#else
    if (!m_free && !Grow()) return nullptr;
    Free* block = m_free;
    m_free = block->next;
    return block;
#endif
  }
  void Give(void* block) {
#if defined(TLN_HOOKS_TO_LIBC)
    ::operator delete(block);
#else
    Free* f = static_cast<Free*>(block);
    f->next = m_free;
    m_free = f;
#endif
  }

 private:
  struct Free {
    Free* next;
  };
  static constexpr size_t kStride = (Size + 15) / 16 * 16;
  static constexpr size_t kPerChunk = 64;
  bool Grow() {
    if (m_chunks.size() == m_chunks.capacity()) {
      std::vector<void*> bigger;
      bigger.reserve(m_chunks.empty() ? 16 : m_chunks.size() * 2);
      if (bigger.capacity() == 0) return false;
      bigger.assign(m_chunks.begin(), m_chunks.end());
      m_chunks.swap(bigger);
    }
    char* chunk = static_cast<char*>(::operator new(kStride * kPerChunk, std::nothrow));
    if (!chunk) return false;
    m_chunks.push_back(chunk);
    // Threaded so that blocks go out in ascending order.
    for (size_t i = kPerChunk; i-- > 0;) Give(chunk + i * kStride);
    return true;
  }

  Free* m_free = nullptr;
  std::vector<void*> m_chunks;
};

}  // namespace tln
