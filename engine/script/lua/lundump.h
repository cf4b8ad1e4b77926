#pragma once
// Precompiled chunks: the loader and the writer.
//
// The format keeps int, size_t and Instruction at 4 bytes and numbers as 8-byte doubles,
// whatever the host, so chunks move between builds of the machine unchanged.
#include "lobject.h"
#include "lzio.h"

#ifndef LUA_SIGNATURE
#define LUA_SIGNATURE "\033Lua"  // ESC, then "Lua"
#endif

#define VERSION 0x50   // the version a chunk must have: 5.0
#define VERSION0 0x50  // the last format change
#define TEST_NUMBER (static_cast<lua_Number>(3.14159265358979323846E7))

// The sizes the header declares.
#define LUAU_SIZE_INT 4
#define LUAU_SIZE_SIZET 4
#define LUAU_SIZE_INSTRUCTION 4

// Loads a precompiled chunk (its first byte, ESC, still unread) and returns its main function.
Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff);

// 1 on a little-endian host: the byte-order byte that chunks written here carry.
int luaU_endianness(void);

// Writes a function as a precompiled chunk through the writer.
void luaU_dump(lua_State* L, const Proto* Main, lua_Chunkwriter w, void* data);
