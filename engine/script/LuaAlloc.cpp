#include "engine/script/LuaAlloc.h"

#include "core/Kernel.h"

namespace {
long g_failCountdown = 0;

tln::Kernel* TheKernel() { return g_Kernel ? g_Kernel : tln::Kernel::Bootstrap(); }
}  // namespace

void* LuaRealloc(void* block, size_t size) {
  if (g_failCountdown > 0 && --g_failCountdown == 0) return nullptr;
  return TheKernel()->m_fnRealloc(block, size, nullptr, 0);
}

void LuaFree(void* block) {
  if (block) TheKernel()->m_fnFree(block, nullptr, 0);
}

void LuaAllocFailAfter(long countdown) { g_failCountdown = countdown > 0 ? countdown : 0; }
