// node:GetNumMeshes() through the model node's class, against the same C function read from a
// plain table field and called with the node (target: within 1.5x). Each iteration runs 1000
// calls, 1000 iterations: 1e6 calls.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace {

lua_State* L() { return tln::ScriptServer::GetState(); }

tln::ScriptCFunction ModelNodeRow(const char* name) {
  for (const tln::ScriptEntry* e = tln::SgModelNode::StaticClass().m_entries; e && e->name; ++e)
    if (std::strcmp(e->name, name) == 0) return e->function;
  return nullptr;
}

// A model node as global "node" and the plain table "direct" holding the class's C function.
void Prepare() {
  static tln::SgModelNode* node = nullptr;
  if (node) return;
  node = new tln::SgModelNode();
  node->AddRef();
  lua_pushliteral(L(), "node");
  node->PushToScript(L());
  lua_settable(L(), LUA_GLOBALSINDEX);
  lua_pushliteral(L(), "direct");
  lua_newtable(L());
  lua_pushliteral(L(), "GetNumMeshes");
  lua_pushcclosure(L(), ModelNodeRow("GetNumMeshes"), 0);
  lua_settable(L(), -3);
  lua_settable(L(), LUA_GLOBALSINDEX);
}

void RunLoop(benchmark::State& state, const char* body) {
  Prepare();
  const std::string code = "local node, direct = node, direct\nfor i = 1, 1000 do\n" + std::string(body) + "\nend";
  if (luaL_loadbuffer(L(), code.data(), code.size(), "=bench") != 0) {
    state.SkipWithError("does not compile");
    return;
  }
  const int ref = luaL_ref(L(), LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L(), LUA_REGISTRYINDEX, ref);
    if (lua_pcall(L(), 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L(), -1));
      lua_pop(L(), 1);
      break;
    }
  }
  luaL_unref(L(), LUA_REGISTRYINDEX, ref);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_GetNumMeshesThroughTheClass(benchmark::State& state) { RunLoop(state, "local n = node:GetNumMeshes()"); }
void BM_GetNumMeshesAsTableField(benchmark::State& state) { RunLoop(state, "local n = direct.GetNumMeshes(node)"); }

BENCHMARK(BM_GetNumMeshesThroughTheClass)->Iterations(1000);
BENCHMARK(BM_GetNumMeshesAsTableField)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
