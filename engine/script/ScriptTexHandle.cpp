// The TexHandle script type (a full userdata, tag 1004, holding the renderer's int handle).
#include "engine/script/ScriptTexHandle.h"

#include <string_view>

#include "core/stringtln.h"
#include "engine/core/RendererReach.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Registry reference of the shared metatable; 0 while it is not built. It belongs to the
// state whose global block is g_metaOwner: a handle pushed on another state gets none.
int g_metaRef = 0;
const void* g_metaOwner = nullptr;

IRenderer* Renderer() { return CurrentRenderer(); }

bool MetatableBuiltFor(lua_State* L) { return g_metaRef != 0 && g_metaOwner == lua_stateid(L); }

void SetSharedMetatable(lua_State* L) {
  if (!MetatableBuiltFor(L)) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, g_metaRef);
  lua_setmetatable(L, -2);
}


}  // namespace

int* ToTexHandle(lua_State* L, int index) {
  // A table can carry the tag too (through a borrowed metatable): only a userdata has a block.
  return static_cast<int*>(lua_toengineblock(L, index, kTagTexHandle, sizeof(int)));
}

int TexHandle::New(lua_State* L) {
  PushNewTexHandle(L);
  return 1;
}

int TexHandle::Collect(lua_State* L) {
  if (int* handle = ToTexHandle(L, 1)) *handle = -1;
  return 0;
}

int TexHandle::Index(lua_State* L) {
  size_t len = 0;
  const char* key = luaL_checklstring(L, 2, &len);
  const int* handle = ToTexHandle(L, 1);
  if (!handle) return luaL_typerror(L, 1, "TexHandle");
  const std::string_view k(key, len);
  IRenderer* renderer = Renderer();
  if (k == "name") {
    CStr name;
    if (renderer) renderer->GetTextureName(handle, name);
    if (name.c_str() && name.c_str()[0] != '\0')
      lua_pushstring(L, name.c_str());
    else
      lua_pushnil(L);
  } else if (k == "IsValid") {
    lua_pushboolean(L, *handle >= 0);
  } else if (k == "dims") {
    if (*handle >= 0) {
      int width = 0;
      int height = 0;
      if (renderer) renderer->GetTextureSize(handle, &width, &height);
      lua_newtable(L);
      lua_pushliteral(L, "x");
      lua_pushnumber(L, width);
      lua_rawset(L, -3);
      lua_pushliteral(L, "y");
      lua_pushnumber(L, height);
      lua_rawset(L, -3);
    } else {
      lua_pushnil(L);
    }
  } else {
    lua_pushnil(L);
  }
  return 1;
}

}  // namespace tln

template <>
struct tln::bind::Value<tln::TexHandle> {
  static int* To(lua_State* L, int index) { return tln::ToTexHandle(L, index); }
  static constexpr const char* kName = "TexHandle";
};

namespace tln {
namespace {

// A plain message, as the other script value types raise theirs.
constexpr char kEqMessage[] = "Wrong argument type in TexHandleEq";
using HandleOrRaise = bind::Raising<TexHandle, kEqMessage>;

bool SameHandle(HandleOrRaise a, HandleOrRaise b) { return a.value == b.value; }

}  // namespace

int TexHandleEq(lua_State* L) { return bind::Function<&SameHandle>(L); }

void RegisterTexHandleType(lua_State* L) {
  lua_pushliteral(L, "TexHandle");
  lua_pushcclosure(L, TexHandle::New, 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
  if (MetatableBuiltFor(L)) return;
  static const bind::Row kMethods[] = {
      {"__gc", TexHandle::Collect},
      {"__index", TexHandle::Index},
      {"__eq", TexHandleEq},
  };
  lua_newtable(L);
  bind::SetRows(L, kMethods);
  ext_setTagToMetatable(L, -1, kTagTexHandle);
  g_metaRef = luaL_ref(L, LUA_REGISTRYINDEX);
  g_metaOwner = lua_stateid(L);
}

void OpenTexHandleClass(lua_State* L) { RegisterTexHandleType(L); }

// The state that held the reference is closing; a later state builds its own table (a kept
// number would name whatever that state stores under it).
void ResetTexHandleClass() {
  g_metaRef = 0;
  g_metaOwner = nullptr;
}

int* PushNewTexHandle(lua_State* L) {
  int* block = static_cast<int*>(lua_newuserdata(L, sizeof(int)));
  *block = -1;
  ext_setTagToUData(L, -1, kTagTexHandle);
  SetSharedMetatable(L);
  return block;
}

}  // namespace tln
