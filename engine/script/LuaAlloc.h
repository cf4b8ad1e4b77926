#pragma once
// The script machine's allocator: every block of the script state goes through the
// kernel's Realloc and Free hooks.
#include <cstddef>


// Resizes (or, for a null block, allocates) through the kernel's Realloc hook, file null and
// line 0. Returns null when refused.
void* LuaRealloc(void* block, size_t size);
// Returns a block through the kernel's Free hook.
void LuaFree(void* block);

// Gives the script machine its host: blocks through LuaRealloc / LuaFree, math.random through
// the engine's generator. The script server does it when it is built, before its state opens.
void InstallScriptHost();

// Test seam: the countdown-th allocation from now on is refused (1 = the next one);
// 0 turns refusals off.
void LuaAllocFailAfter(long countdown);
