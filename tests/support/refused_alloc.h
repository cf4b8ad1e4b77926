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

}  // namespace tln_test
