#pragma once
// A count hook that stops a fuzzer-made chunk once it has run long enough or holds too much
// memory (one instruction can at most double what the chunk holds).
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"

namespace fuzz_support {

inline constexpr int kInstructionBudget = 20000;
inline constexpr lu_mem kMemoryBudget = 64u << 20;

inline int g_instructions = 0;

inline void StopOverBudget(lua_State* L, lua_Debug*) {
  if (++g_instructions > kInstructionBudget || G(L)->nblocks > kMemoryBudget) {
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
