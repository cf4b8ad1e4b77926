/*
 * Shows native containers to Lua as userdata that hold a pointer to the container and carry the
 * tag kTagContainer. PushToScript makes such a value and gives it a metatable whose "__call" is
 * the container's own function. CreateMetatable builds that table, keeps it in the registry and
 * hands its reference to SetMetatableReff, so a derived class that stores it can reuse the table
 * on later pushes. FromScript goes the other way and checks the tag before it reads the pointer.
 */
#include "script/IStdContainer.h"

#include <new>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/Log.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln::Lua {
namespace {

const char kSource[] = ".\\script\\IStdContainer";

void LogInfo(unsigned line, const char* text) {
  KernelLog(kSource, line, text, kLogInfo);
}

// True when the registry entry ref is a container metatable whose "__call" is fn: a kept
// reference may be left over from an earlier state, where the number now names something else.
bool IsMetatableOf(lua_State* L, int ref, IStdContainer::CallFunction fn) {
  if (ref == -1) return false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  bool ok = false;
  if (lua_istable(L, -1)) {
    lua_pushstring(L, "__call");
    lua_rawget(L, -2);
    ok = lua_tocfunction(L, -1) == fn;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return ok;
}

}  // namespace

IStdContainer* IStdContainer::Clone() const {
  // The raw block comes from the kernel's hook, so the object must go back through the matching
  // Free hook, not through plain delete.
  void* block = g_Kernel->m_fnAlloc(sizeof(IStdContainer), nullptr, 0);
  if (!block) return nullptr;
  return new (block) IStdContainer();
}

// With -1 as the stored reference, IsMetatableOf fails and each push builds a new metatable; a
// derived class overrides this pair to keep one.
int IStdContainer::GetMetatableReff() { return -1; }

void IStdContainer::SetMetatableReff(int) {}

IStdContainer::CallFunction IStdContainer::GetCallFunction() { return nullptr; }

int IStdContainer::CreateMetatable() {
  lua_State* L = ScriptServer::GetState();
  if (!L || !lua_checkstack(L, 4)) return -1;
  const CallFunction fn = GetCallFunction();
  if (!fn) {
    LogInfo(44, "Error: container has no call function; no metatable made");
    return -1;
  }
  lua_newtable(L);
  lua_pushstring(L, "__call");
  lua_pushcfunction(L, fn);
  lua_rawset(L, -3);
  ext_setTagToMetatable(L, -1, kTagContainer);
  // luaL_ref pops the table, which leaves the stack as it was on entry.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  SetMetatableReff(ref);
  return ref;
}

int IStdContainer::PushToScript() {
  lua_State* L = ScriptServer::GetState();
  if (!L || !lua_checkstack(L, 4)) return 0;
  const CallFunction fn = GetCallFunction();
  if (!fn) {
    // A value without "__call" could not be called: nil says so at once.
    LogInfo(61, "Error: container has no call function; pushed nil");
    lua_pushnil(L);
    return 0;
  }
  int ref = GetMetatableReff();
  if (!IsMetatableOf(L, ref, fn)) ref = CreateMetatable();
  // The block holds the pointer, not the container, so the container must outlive the script
  // values that refer to it.
  IStdContainer** block = static_cast<IStdContainer**>(lua_newuserdata(L, sizeof(IStdContainer*)));
  *block = this;
  ext_setTagToUData(L, -1, kTagContainer);
  // The tagged userdata stays on the stack without a metatable; 0 tells the caller so.
  if (ref == -1) return 0;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  return lua_setmetatable(L, -2);
}

IStdContainer* IStdContainer::FromScript(lua_State* L, int index) {
  if (!L || ext_type(L, index) != kTagContainer) return nullptr;
  IStdContainer* const* block = static_cast<IStdContainer* const*>(lua_touserdata(L, index));
  return block ? *block : nullptr;
}

}  // namespace tln::Lua
