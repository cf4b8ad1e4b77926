#pragma once
// While one of these lives, the kernel's allocation hook refuses every block: the tests of
// what code does when memory runs out. Keep the scope to the calls under test (the test
// framework allocates too). Builds whose run time owns operator new never reach the hook:
// such tests skip with TLN_SKIP_WITHOUT_ALLOC_HOOK.
#include <cstddef>

#include "core/Kernel.h"

#if defined(TLN_RUNTIME_OWNS_NEW)
#define TLN_SKIP_WITHOUT_ALLOC_HOOK() GTEST_SKIP() << "operator new does not reach the kernel's hook"
#else
#define TLN_SKIP_WITHOUT_ALLOC_HOOK() static_cast<void>(0)
#endif

namespace tln_test {

class RefusedAllocations {
 public:
  RefusedAllocations() : m_previous(g_Kernel->m_fnAlloc) { g_Kernel->m_fnAlloc = &Refuse; }
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
  ~RefusedAllocations() { g_Kernel->m_fnAlloc = m_previous; }

 private:
  static void* Refuse(size_t, const char*, int) { return nullptr; }

  tln::AllocHook m_previous;
};

// While one of these lives, the kernel's allocation hook refuses only the n-th block asked
// from now on (1 is the next one); the others go through.
class RefusedAllocation {
 public:
  explicit RefusedAllocation(int n) : m_previous(g_Kernel->m_fnAlloc) {
    s_previous = m_previous;
    s_countdown = n;
    g_Kernel->m_fnAlloc = &Hook;
  }
  RefusedAllocation(const RefusedAllocation&) = delete;
  RefusedAllocation& operator=(const RefusedAllocation&) = delete;
  ~RefusedAllocation() { g_Kernel->m_fnAlloc = m_previous; }

 private:
  static void* Hook(size_t size, const char* file, int line) {
    if (s_countdown > 0 && --s_countdown == 0) return nullptr;
    return s_previous(size, file, line);
  }
  static inline tln::AllocHook s_previous = nullptr;
  static inline int s_countdown = 0;
  tln::AllocHook m_previous;
};

// While one of these lives, the kernel's allocation hook refuses every block larger than the
// limit (an image, the arrays of a large part) and lets the smaller ones through.
class RefusedAllocationsAbove {
 public:
  explicit RefusedAllocationsAbove(size_t limit) : m_previous(g_Kernel->m_fnAlloc) {
    s_limit = limit;
    s_previous = m_previous;
    g_Kernel->m_fnAlloc = &Hook;
  }
  RefusedAllocationsAbove(const RefusedAllocationsAbove&) = delete;
  RefusedAllocationsAbove& operator=(const RefusedAllocationsAbove&) = delete;
  ~RefusedAllocationsAbove() { g_Kernel->m_fnAlloc = m_previous; }

 private:
  static void* Hook(size_t size, const char* file, int line) {
    return size > s_limit ? nullptr : s_previous(size, file, line);
  }
  static inline size_t s_limit = 0;
  static inline tln::AllocHook s_previous = nullptr;
  tln::AllocHook m_previous;
};

}  // namespace tln_test
