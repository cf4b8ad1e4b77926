// The StrW script type: a full userdata (tag 1008) owning a wide string.
#include "core/stringW.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lapi.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lobject.h"
#include "engine/script/lua/lstate.h"

namespace tln {
namespace {

int g_strwMeta = -1;
const lua_State* g_strwState = nullptr;

// "__gc": the block owns its string.
int StrWCollect(lua_State* L) {
  if (lua_type(L, 1) == LUA_TUSERDATA) {
    Udata* u = uvalue(luaA_index(L, 1));
    if (u->uv.len >= sizeof(StrW*)) {
      StrW** p = static_cast<StrW**>(udatablock(u));
      delete *p;
      *p = nullptr;
    }
  }
  return 0;
}

}  // namespace

void OpenStrWClass(lua_State* L) {
  lua_newtable(L);
  lua_pushliteral(L, "__gc");
  lua_pushcclosure(L, StrWCollect, 0);
  lua_rawset(L, -3);
  ext_setTagToMetatable(L, -1, kTagStrW);
  g_strwMeta = luaL_ref(L, LUA_REGISTRYINDEX);
  g_strwState = L;
}

void ResetStrWClass() {
  g_strwMeta = -1;
  g_strwState = nullptr;
}

void PushNewStrW(lua_State* L, const StrW& text) {
  StrW** block = static_cast<StrW**>(lua_newuserdata(L, sizeof(StrW*)));
  *block = nullptr;
  ext_setTagToUData(L, -1, kTagStrW);
  if (g_strwState && L->l_G == g_strwState->l_G && g_strwMeta >= 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_strwMeta);
    lua_setmetatable(L, -2);
  }
  *block = new StrW(text);
}

}  // namespace tln
