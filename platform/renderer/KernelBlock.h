#pragma once
// An owned array whose memory comes from the kernel's allocator hooks, as every block a
// plug-in holds must. Elements are trivially copyable; new memory is zeroed.
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/Kernel.h"

namespace tln::render {

template <class T>
class KernelBlock {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  KernelBlock() = default;
  ~KernelBlock() { Reset(); }
  KernelBlock(const KernelBlock&) = delete;
  KernelBlock& operator=(const KernelBlock&) = delete;
  KernelBlock(KernelBlock&& other) noexcept { Swap(other); }
  KernelBlock& operator=(KernelBlock&& other) noexcept {
    if (this != &other) {
      Reset();
      Swap(other);
    }
    return *this;
  }

  // False when the kernel has no memory to give (the block is then empty).
  bool Allocate(size_t count) {
    Reset();
    if (count == 0) return true;
    if (count > static_cast<size_t>(-1) / sizeof(T)) return false;
    void* p = g_Kernel->m_fnAlloc(count * sizeof(T), nullptr, 0);
    if (!p) return false;
    std::memset(p, 0, count * sizeof(T));
    m_data = static_cast<T*>(p);
    m_count = count;
    return true;
  }
  void Reset() {
    if (m_data) g_Kernel->m_fnFree(m_data, nullptr, 0);
    m_data = nullptr;
    m_count = 0;
  }
  void Swap(KernelBlock& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_count, other.m_count);
  }

  T* data() { return m_data; }
  const T* data() const { return m_data; }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  T& operator[](size_t i) { return m_data[i]; }
  const T& operator[](size_t i) const { return m_data[i]; }

 private:
  T* m_data = nullptr;
  size_t m_count = 0;
};

}  // namespace tln::render
