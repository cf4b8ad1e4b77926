#include "engine/script/LuaAlloc.h"

#include "core/Kernel.h"
#include "core/random.h"
#include "engine/script/lua/lengine.h"

namespace {
long g_failCountdown = 0;
}  // namespace

// The kernel is built before any script block is asked for (by the program's first allocation
// or first static initialiser), so its hooks are read as a plug-in reads them. Without a kernel
// a block is refused, and none can be owed back.
void* LuaRealloc(void* block, size_t size) {
  if (g_failCountdown > 0 && --g_failCountdown == 0) return nullptr;
  return g_Kernel ? g_Kernel->m_fnRealloc(block, size, nullptr, 0) : nullptr;
}

void LuaFree(void* block) {
  if (block && g_Kernel) g_Kernel->m_fnFree(block, nullptr, 0);
}

void InstallScriptHost() {
  static constexpr lua_Host kHost{&LuaRealloc, &LuaFree, &tln::Rand, &tln::SRand};
  lua_sethost(&kHost);
}

void LuaAllocFailAfter(long countdown) { g_failCountdown = countdown > 0 ? countdown : 0; }
