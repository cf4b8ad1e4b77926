/*
 * Fills the global state's tmname array with interned event names, then uses those same strings as
 * keys to find an object's metamethod in its metatable.
 */
#include "ltm.h"

#include <cstring>

#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

const char* const luaT_typenames[] = {"nil",      "boolean", "userdata", "number", "string", "table",
                                      "function", "userdata", "thread",  "proto",  "upval"};

void luaT_init(lua_State* L) {
  // Entry i names event i of TMS, so both lists must keep one order: TM_EQ is 4 and gets "__eq".
  static const char* const luaT_eventname[] = {
      // ORDER TM
      "__index", "__newindex", "__gc", "__mode", "__eq", "__add", "__sub", "__mul",
      "__div", "__pow", "__unm", "__lt", "__le", "__concat", "__call"};
  for (int i = 0; i < TM_N; i++) {
    TString* ts = luaS_new(L, luaT_eventname[i]);
    luaS_fix(ts);  // never collect these names
    ts->tsv.refcount = 1;  // the pin
    G(L)->tmname[i] = ts;
  }
}

const TObject* luaT_gettmbyobj(lua_State* L, const TObject* o, TMS event) {
  TString* ename = G(L)->tmname[event];
  switch (ttype(o)) {
    case LUA_TTABLE:
      // The metatable is used without a null test, so a table must always have one; absent-flags
      // are neither read nor set here.
      return luaH_getstr(hvalue(o)->metatable, ename);
    case LUA_TUSERDATA:
      return luaH_getstr(uvalue(o)->uv.metatable, ename);
    default:
      return &luaO_nilobject;
  }
}
