#include "engine/script/LuaAlloc.h"

#include "core/Kernel.h"
#include "core/random.h"
#include "engine/script/lua/lengine.h"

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

void InstallScriptHost() {
  static constexpr lua_Host kHost{&LuaRealloc, &LuaFree, &tln::Rand, &tln::SRand};
  lua_sethost(&kHost);
}

void LuaAllocFailAfter(long countdown) { g_failCountdown = countdown > 0 ? countdown : 0; }
