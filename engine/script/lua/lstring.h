#pragma once
// Interned strings and the creation of userdata.
#include "lobject.h"
#include "lstate.h"

#define sizestring(l) (cast(lu_mem, sizeof(union TString)) + (cast(lu_mem, l) + 1) * sizeof(char))

// Header and block of a userdata.
#define sizeudata(l) (cast(lu_mem, sizeof(union Udata)) + (l))

#define luaS_new(L, s) (luaS_newlstr(L, s, strlen(s)))
#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))

// Sets the fixed bit (never freed before the close).
#define luaS_fix(s) ((s)->tsv.marked |= static_cast<lu_byte>(bitmask(FIXEDBIT)))

// Rebuilds the string table with newsize chains.
void luaS_resize(lua_State* L, int newsize);
// A new userdata (count 0): engine tag 0, not-finalized bit set, metatable the default
// metatable (counted), at the head of the userdata list.
Udata* luaS_newudata(lua_State* L, size_t s);
// The one string object of that content (a new one has count 0).
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
// Frees every string of the table (memory only) and the chain array; the closing sweep.
void luaS_freeall(lua_State* L);
