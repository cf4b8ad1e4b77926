#pragma once
// A count hook that stops a fuzzer-made chunk once it has run long enough or holds too much
// memory (one instruction can at most double what the chunk holds).
#include "engine/script/lua/lua.h"

namespace fuzz_support {

inline constexpr int kInstructionBudget = 20000;
inline constexpr int kMemoryBudgetKiB = 64 << 10;  // lua_getgccount counts KiB

inline int g_instructions = 0;

inline void StopOverBudget(lua_State* L, lua_Debug*) {
  if (++g_instructions > kInstructionBudget || lua_getgccount(L) > kMemoryBudgetKiB) {
    lua_pushstring(L, "stopped by the fuzzer");
    lua_error(L);
  }
}

// Starts a fresh budget for the next chunk run on L.
inline void ArmBudget(lua_State* L) {
  g_instructions = 0;
  lua_sethook(L, StopOverBudget, LUA_MASKCOUNT, 1);
}

}  // namespace fuzz_support
