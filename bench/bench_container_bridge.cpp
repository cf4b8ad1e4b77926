// The object container's bridge against the same work written with the raw script API, on
// empty script members (target: at most 1.5x each):
//   - ObjContainer::Update (the member "Update" with dt, mode and the cinematic flag, then the
//     clock) against lua_getglobal("g_ObjContainer"), the field "Update" and lua_pcall;
//   - PostObjEvent (the member "PostEvent" with id, name, value and a table) against the same
//     look-up and a call with the table pushed from its registry reference.
#include <benchmark/benchmark.h>

#include "ai/ObjContainer.h"
#include "core/Kernel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"

namespace {

lua_State* L() { return tln::ScriptServer::GetState(); }

// The scripts' container with empty members, and one event table.
tln::Table& Prepare() {
  static tln::Table* data = nullptr;
  if (data) return *data;
  tln::ScriptServer::Get()->ExecuteString(
      "g_ObjContainer = {Update = function(dt, mode, cinematic) end, "
      "PostEvent = function(id, name, value, data) end}",
      "bench");
  data = new tln::Table();
  data->SetByName(CStr("penetration"), tln::FuncArg(0.25));
  return *data;
}

void BM_ContainerUpdate(benchmark::State& state) {
  Prepare();
  ai::ObjContainer container;
  for (auto _ : state) container.Update(0.016f, 2, false);
  benchmark::DoNotOptimize(container.clock.Get());
}

void BM_RawUpdate(benchmark::State& state) {
  Prepare();
  lua_State* S = L();
  for (auto _ : state) {
    const int top = lua_gettop(S);
    lua_getglobal(S, "g_ObjContainer");
    lua_pushstring(S, "Update");
    lua_gettable(S, -2);
    lua_pushnumber(S, 0.016f);
    lua_pushnumber(S, 2);
    lua_pushboolean(S, 0);
    if (lua_pcall(S, 3, LUA_MULTRET, 0) != 0) {
      state.SkipWithError("call failed");
      break;
    }
    lua_settop(S, top);
  }
}

void BM_PostObjEvent(benchmark::State& state) {
  const tln::Table& data = Prepare();
  const CStr name("EVN_CONTACT_OCCURED");
  for (auto _ : state) ai::PostObjEvent(7, name, -1, data);
}

void BM_RawPostEvent(benchmark::State& state) {
  const tln::Table& data = Prepare();
  lua_State* S = L();
  for (auto _ : state) {
    const int top = lua_gettop(S);
    lua_getglobal(S, "g_ObjContainer");
    lua_pushstring(S, "PostEvent");
    lua_gettable(S, -2);
    lua_pushnumber(S, 7);
    lua_pushstring(S, "EVN_CONTACT_OCCURED");
    lua_pushnumber(S, -1);
    lua_rawgeti(S, LUA_REGISTRYINDEX, data.GetRef());
    if (lua_pcall(S, 4, LUA_MULTRET, 0) != 0) {
      state.SkipWithError("call failed");
      break;
    }
    lua_settop(S, top);
  }
}

// What of BM_PostObjEvent is its call block alone: built with the name's copy and the table's
// new handle, then destroyed.
void BM_PostEventBlockOnly(benchmark::State& state) {
  const tln::Table& data = Prepare();
  const CStr name("EVN_CONTACT_OCCURED");
  for (auto _ : state) {
    tln::FuncArgs args;
    args.args[args.argCount++].SetInt(7);
    args.args[args.argCount++].SetString(name);
    args.args[args.argCount++].SetInt(-1);
    args.args[args.argCount++].SetTable(data);
    benchmark::DoNotOptimize(args.argCount);
  }
}

BENCHMARK(BM_ContainerUpdate)->Iterations(200000);
BENCHMARK(BM_RawUpdate)->Iterations(200000);
BENCHMARK(BM_PostObjEvent)->Iterations(200000);
BENCHMARK(BM_RawPostEvent)->Iterations(200000);
BENCHMARK(BM_PostEventBlockOnly)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
