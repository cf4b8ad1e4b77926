/*
 * Declares the functions that open the standard libraries, the library names, and compatibility
 * macros that forward to the openers.
 */
#pragma once
// Openers of the standard libraries.
#include "lua.h"

#ifndef LUALIB_API
// A build that defines LUALIB_API beforehand chooses the openers' linkage itself.
#define LUALIB_API LUA_API
#endif

#define LUA_COLIBNAME "coroutine"
LUALIB_API int luaopen_base(lua_State* L);

#define LUA_TABLIBNAME "table"
LUALIB_API int luaopen_table(lua_State* L);

#define LUA_IOLIBNAME "io"
// The two names have one opener between them, luaopen_io; no separate one is declared for "os".
#define LUA_OSLIBNAME "os"
LUALIB_API int luaopen_io(lua_State* L);

#define LUA_STRLIBNAME "string"
LUALIB_API int luaopen_string(lua_State* L);

#define LUA_MATHLIBNAME "math"
LUALIB_API int luaopen_math(lua_State* L);

#define LUA_DBLIBNAME "debug"
LUALIB_API int luaopen_debug(lua_State* L);

LUALIB_API int luaopen_loadlib(lua_State* L);

// Compatibility names.
#define lua_baselibopen(L) luaopen_base(L)
#define lua_tablibopen(L) luaopen_table(L)
#define lua_iolibopen(L) luaopen_io(L)
#define lua_strlibopen(L) luaopen_string(L)
#define lua_mathlibopen(L) luaopen_math(L)
#define lua_dblibopen(L) luaopen_debug(L)
