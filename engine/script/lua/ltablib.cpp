// The table library: Lua 5.0.2's functions plus "collapse". Sizes follow the auxiliary
// library's rule (a count stored in the table by setn, else the run of non-nil integer keys
// from 1); a field "n" plays no part.
#include <climits>
#include <cstddef>

#include "lapi.h"
#include "lauxlib.h"
#include "llimits.h"
#include "lobject.h"
#include "ltable.h"
#include "lua.h"
#include "lualib.h"

namespace {

int CheckInt(lua_State* L, int narg) { return luaO_num2int(luaL_checknumber(L, narg)); }

int OptInt(lua_State* L, int narg, int def) { return lua_isnoneornil(L, narg) ? def : CheckInt(L, narg); }

int aux_getn(lua_State* L, int n) {
  luaL_checktype(L, n, LUA_TTABLE);
  return luaL_getn(L, n);
}

// ---------------------------------------------------------------------------
// Moving a range of elements of the table at index 1.

// The integer value of the number at idx, when it has one within int range.
bool IntegerKey(lua_State* L, int idx, long long* k) {
  if (lua_type(L, idx) != LUA_TNUMBER) return false;
  const lua_Number d = lua_tonumber(L, idx);
  if (!(d >= INT_MIN && d <= INT_MAX)) return false;
  const long long i = static_cast<long long>(d);
  if (static_cast<lua_Number>(i) != d) return false;
  *k = i;
  return true;
}

// Places the table has for entries: a range longer than that holds mostly nothing.
long long Capacity(lua_State* L) {
  const Table* t = hvalue(luaA_index(L, 1));
  return static_cast<long long>(t->sizearray) + sizenode(t);
}

// t[k + delta] = old t[k] for every k in [lo, hi], delta being 1 or -1, everything else
// unchanged. A short range is walked slot by slot; a range far longer than the table (a huge
// size from setn, or a position far below 1) is done from the entries the table holds, so
// that it costs their number and not the length of the range.
void ShiftRange(lua_State* L, long long lo, long long hi, int delta) {
  if (lo > hi) return;
  if (hi - lo < 2 * Capacity(L) + 64) {
    if (delta > 0) {
      for (long long k = hi; k >= lo; k--) {
        lua_rawgeti(L, 1, static_cast<int>(k));
        lua_rawseti(L, 1, static_cast<int>(k + 1));
      }
    } else {
      for (long long k = lo; k <= hi; k++) {
        lua_rawgeti(L, 1, static_cast<int>(k));
        lua_rawseti(L, 1, static_cast<int>(k - 1));
      }
    }
    return;
  }
  const int base = lua_gettop(L);
  lua_newtable(L);  // base + 1: destination -> value
  const int moved = base + 1;
  long long k;
  lua_pushnil(L);
  while (lua_next(L, 1)) {  // the values that move, keyed by where they go
    if (IntegerKey(L, -2, &k) && k >= lo && k <= hi) {
      lua_pushnumber(L, static_cast<lua_Number>(k + delta));
      lua_pushvalue(L, -2);
      lua_rawset(L, moved);
    }
    lua_pop(L, 1);
  }
  lua_pushnil(L);
  while (lua_next(L, 1)) {  // destinations whose source was empty become empty
    lua_pop(L, 1);
    if (IntegerKey(L, -1, &k) && k >= lo + delta && k <= hi + delta) {
      lua_pushvalue(L, -1);
      lua_rawget(L, moved);
      const bool filled = !lua_isnil(L, -1);
      lua_pop(L, 1);
      if (!filled) {  // clearing a present field is allowed during a traversal
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, 1);
      }
    }
  }
  lua_pushnil(L);
  while (lua_next(L, moved)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, 1);
  }
  lua_settop(L, base);
}

// ---------------------------------------------------------------------------
// Sizes and traversals.

int luaB_getn(lua_State* L) {
  lua_pushnumber(L, aux_getn(L, 1));
  return 1;
}

int luaB_setn(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_setn(L, 1, CheckInt(L, 2));
  return 0;
}

int luaB_foreachi(lua_State* L) {
  const int n = aux_getn(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, 2);
    lua_pushnumber(L, i);
    lua_rawgeti(L, 1, i);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;  // a value ends the loop and is the result
    lua_pop(L, 1);
  }
  return 0;
}

int luaB_foreach(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushnil(L);
  for (;;) {
    if (lua_next(L, 1) == 0) return 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);  // key
    lua_pushvalue(L, -3);  // value
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 2);  // the result and the value; the key stays for lua_next
  }
}

// ---------------------------------------------------------------------------
// insert and remove: the new size is stored in the table.

int luaB_tinsert(lua_State* L) {
  int v = lua_gettop(L);
  long long n = static_cast<long long>(aux_getn(L, 1)) + 1;
  long long pos;
  if (v == 2) {
    pos = n;  // at the end
  } else {
    pos = CheckInt(L, 2);
    if (pos > n) n = pos;  // the table grows to the position
    v = 3;  // further arguments play no part
  }
  if (n > INT_MAX) return luaL_error(L, "table overflow");
  luaL_setn(L, 1, static_cast<int>(n));
  ShiftRange(L, pos, n - 1, 1);
  lua_pushvalue(L, v);
  lua_rawseti(L, 1, static_cast<int>(pos));
  return 0;
}

int luaB_tremove(lua_State* L) {
  const int n = aux_getn(L, 1);
  const int pos = OptInt(L, 2, n);
  if (n <= 0) return 0;  // an empty table gives nothing
  luaL_setn(L, 1, n - 1);
  lua_rawgeti(L, 1, pos);  // the result
  ShiftRange(L, static_cast<long long>(pos) + 1, n, -1);
  lua_pushnil(L);
  lua_rawseti(L, 1, n);
  return 1;
}

// ---------------------------------------------------------------------------
// concat.

int str_concat(lua_State* L) {
  luaL_Buffer b;
  size_t lsep;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  const long long first = OptInt(L, 3, 1);
  const long long last = lua_isnoneornil(L, 4) ? aux_getn(L, 1) : (luaL_checktype(L, 1, LUA_TTABLE), CheckInt(L, 4));
  luaL_buffinit(L, &b);
  for (long long i = first; i <= last; i++) {
    lua_rawgeti(L, 1, static_cast<int>(i));
    luaL_argcheck(L, lua_isstring(L, -1), 1, "table contains non-strings");
    luaL_addvalue(&b);
    if (i != last) luaL_addlstring(&b, sep, lsep);
  }
  luaL_pushresult(&b);
  return 1;
}

// ---------------------------------------------------------------------------
// sort: the quicksort of Lua 5.0.2 (median of three, the smaller part by recursion, the
// larger by iteration), so that equal keys end where they end there. The comparator (or
// "<") works on values on the stack; a comparator that contradicts itself is caught before
// any index leaves [l, u].

void set2(lua_State* L, int i, int j) {
  lua_rawseti(L, 1, i);
  lua_rawseti(L, 1, j);
}

// a < b for the values at the (negative) indices a and b.
int sort_comp(lua_State* L, int a, int b) {
  if (lua_isnil(L, 2)) return lua_lessthan(L, a, b);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, a - 1);  // the function is now above
  lua_pushvalue(L, b - 2);  // and the first argument too
  lua_call(L, 2, 1);
  const int res = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return res;
}

[[noreturn]] void bad_order(lua_State* L) {
  luaL_error(L, "invalid order function for sorting");
  __builtin_unreachable();
}

void auxsort(lua_State* L, int l, int u) {
  while (l < u) {
    // order a[l], a[m], a[u]
    lua_rawgeti(L, 1, l);
    lua_rawgeti(L, 1, u);
    if (sort_comp(L, -1, -2))  // a[u] < a[l]
      set2(L, l, u);
    else
      lua_pop(L, 2);
    if (u - l == 1) break;
    int i = l + (u - l) / 2;
    lua_rawgeti(L, 1, i);
    lua_rawgeti(L, 1, l);
    if (sort_comp(L, -2, -1)) {  // a[m] < a[l]
      set2(L, i, l);
    } else {
      lua_pop(L, 1);
      lua_rawgeti(L, 1, u);
      if (sort_comp(L, -1, -2))  // a[u] < a[m]
        set2(L, i, u);
      else
        lua_pop(L, 2);
    }
    if (u - l == 2) break;
    // the pivot P = a[m] goes to u - 1; a[l] <= P <= a[u], so [l + 1, u - 2] is left
    lua_rawgeti(L, 1, i);
    lua_pushvalue(L, -1);
    lua_rawgeti(L, 1, u - 1);
    set2(L, i, u - 1);
    i = l;
    int j = u - 1;
    for (;;) {
      // up from l while a[i] < P
      for (;;) {
        if (++i > u) bad_order(L);
        lua_rawgeti(L, 1, i);
        if (!sort_comp(L, -1, -2)) break;
        lua_pop(L, 1);
      }
      // down from u - 1 while P < a[j]
      for (;;) {
        if (--j < l) bad_order(L);
        lua_rawgeti(L, 1, j);
        if (!sort_comp(L, -3, -1)) break;
        lua_pop(L, 1);
      }
      if (j < i) {
        lua_pop(L, 3);  // the pivot, a[i] and a[j]
        break;
      }
      set2(L, i, j);
    }
    lua_rawgeti(L, 1, u - 1);
    lua_rawgeti(L, 1, i);
    set2(L, u - 1, i);  // the pivot to its place i
    // recurse into the smaller part, loop on the larger
    if (i - l < u - i) {
      j = l;
      i = i - 1;
      l = i + 2;
    } else {
      j = i + 1;
      i = u;
      u = j - 2;
    }
    auxsort(L, j, i);
  }
}

int luaB_sort(lua_State* L) {
  const int n = aux_getn(L, 1);
  luaL_checkstack(L, 40, "");  // the recursion's values
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  auxsort(L, 1, n);
  return 0;
}

// ---------------------------------------------------------------------------
// collapse(t): entries whose values are nil go, and their keys are released. Anything but
// a table is left alone; no argument is checked and nothing is returned.

int luaB_collapse(lua_State* L) {
  if (lua_istable(L, 1)) luaH_collapse(L, hvalue(luaA_index(L, 1)));
  return 0;
}

const luaL_reg tab_funcs[] = {{"concat", str_concat}, {"foreach", luaB_foreach}, {"foreachi", luaB_foreachi},
                              {"getn", luaB_getn},    {"setn", luaB_setn},       {"sort", luaB_sort},
                              {"insert", luaB_tinsert}, {"remove", luaB_tremove}, {"collapse", luaB_collapse},
                              {nullptr, nullptr}};

}  // namespace

LUALIB_API int luaopen_table(lua_State* L) {
  luaL_openlib(L, LUA_TABLIBNAME, tab_funcs, 0);
  return 1;
}
