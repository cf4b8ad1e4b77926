#pragma once
// The interpreter and the operations it shares with the C API.
#include "ldo.h"
#include "lobject.h"
#include "ltm.h"

#define tostring(L, o) ((ttype(o) == LUA_TSTRING) || (luaV_tostring(L, o)))

#define tonumber(L, o, n) (ttype(o) == LUA_TNUMBER || (((o) = luaV_tonumber(L, o, n)) != NULL))

#define equalobj(L, o1, o2) (ttype(o1) == ttype(o2) && luaV_equalval(L, o1, o2))

int luaV_lessthan(lua_State* L, const TObject* l, const TObject* r);
int luaV_equalval(lua_State* L, const TObject* t1, const TObject* t2);
// Converts obj to a number into n (a counted store that releases what n held); returns n,
// or obj itself when it is a number, or null when it does not convert.
const TObject* luaV_tonumber(lua_State* L, const TObject* obj, TObject* n);
// Converts the number in obj to a string in place; 0 when obj is not a number.
int luaV_tostring(lua_State* L, StkId obj);
// t[key] into val (a counted store), honouring "__index".
void luaV_gettable(lua_State* L, const TObject* t, TObject* key, StkId val);
// t[key] = val, honouring "__newindex".
void luaV_settable(lua_State* L, const TObject* t, TObject* key, StkId val);
StkId luaV_execute(lua_State* L);
// Concatenates total values ending at slot base + last into the lowest of them.
void luaV_concat(lua_State* L, int total, int last);
