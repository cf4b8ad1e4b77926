#pragma once
// Metamethods: their names and the fast look-up through a metatable's cache of absent ones.
#include "lobject.h"
#include "ltable.h"

// WARNING: if you change the order of this enumeration, grep "ORDER TM".
typedef enum {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  TM_EQ,  // last tag method with `fast' access
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_POW,
  TM_UNM,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL,
  TM_N  // number of elements in the enum
} TMS;

// The metamethod e of metatable et, or null; a metatable's flags remember absent ones.
#define gfasttm(g, et, e) \
  (((et)->flags & (1u << (e))) ? static_cast<const TObject*>(nullptr) : luaT_gettm(et, e, (g)->tmname[e]))

#define fasttm(l, et, e) gfasttm(G(l), et, e)

// Looks a metamethod up in a metatable; for e <= TM_EQ an absent one sets its flag.
// Returns null when absent. (In line: every read through "__index" asks for it.)
inline const TObject* luaT_gettm(Table* events, TMS event, TString* ename) {
  const TObject* tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {  // no tag method
    if (event < 8) events->flags |= cast(lu_byte, 1u << event);  // cache this fact
    return nullptr;
  }
  return tm;
}
// The metamethod of an object: from its metatable for a table or userdata, else nil.
// Returns &luaO_nilobject when absent.
const TObject* luaT_gettmbyobj(lua_State* L, const TObject* o, TMS event);
// Interns and pins the 15 metamethod names (state creation).
void luaT_init(lua_State* L);

extern const char* const luaT_typenames[];
