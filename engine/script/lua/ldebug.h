#pragma once
// The debug interface's machine side: positions, hook bookkeeping, error raising and the
// checker of precompiled code.
#include "lstate.h"

#define pcRel(pc, p) (static_cast<int>((pc) - (p)->code) - 1)

#define luaG_getline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : 0)

#define resethookcount(L) ((L)->hookcount = (L)->basehookcount)

// Refreshes the saved positions of all Lua frames before the first line event.
void luaG_inithooks(lua_State* L);
[[noreturn]] void luaG_typeerror(lua_State* L, const TObject* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TObject* p1, const TObject* p2);
[[noreturn]] int luaG_ordererror(lua_State* L, const TObject* p1, const TObject* p2);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
// Calls the error function (status 5 when it is not a function) and raises status 1.
[[noreturn]] void luaG_errormsg(lua_State* L);
// 1 when the code of the prototype passes the checker of precompiled code.
int luaG_checkcode(const Proto* pt);
