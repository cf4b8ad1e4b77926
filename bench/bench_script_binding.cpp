// The cost of the script binding, each against the plainest way to do the same work:
//   - obj:GetName() through the shared "__index" and the class metatable, against the same C
//     function read from a plain table field and called with the object (target: 2x);
//   - a property read through the class's getter, against the getter called the same way
//     (target: 3x);
//   - ScriptServer::CallMethod with 3 arguments, against lua_getglobal / lua_gettable /
//     lua_pcall by hand (target: 2x);
//   - tlnSprintf against string.format on the same format (target: 1.2x);
//   - window rows made by the binder (a saturating float setter, an int getter, a colour
//     setter), each against a hand-written C function doing the same, both read from a plain
//     table field (target: 1.2x).
// Each script benchmark runs 1000 calls per iteration, 1000 iterations: 1e6 calls.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/UIRect.h"
#include "engine/ui/Wnd.h"

namespace {

class BenchObject : public tln::Object {
 public:
  TLN_DECLARE_CLASS()
  double value = 1.5;
};

int BenchGetValue(lua_State* L) {
  BenchObject* self = tln::GetScriptSelf<BenchObject>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->value);
  return 1;
}

constexpr tln::ScriptEntry kBenchEntries[] = {
    {"Value", 1, &BenchGetValue, nullptr, "double", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};
const tln::Class* ParentObject() { return &tln::Object::StaticClass(); }
constinit tln::Class g_benchClass = tln::MakeClass("BenchObject", sizeof(BenchObject),
                                                   &tln::CreateInstance<BenchObject>, &ParentObject, kBenchEntries);

tln::Class& BenchObject::StaticClass() { return g_benchClass; }

tln::ScriptCFunction ObjectMethod(const char* name) {
  for (const tln::ScriptEntry* e = tln::Object::StaticClass().m_entries; e && e->name; ++e)
    if (std::strcmp(e->name, name) == 0) return e->function;
  return nullptr;
}

lua_State* L() { return tln::ScriptServer::GetState(); }

tln::ScriptCFunction WndMethod(const char* name) {
  for (const tln::ScriptEntry* e = tln::ui::Wnd::StaticClass().m_entries; e && e->name; ++e)
    if (std::strcmp(e->name, name) == 0) return e->function;
  return nullptr;
}

// The same work as the binder's rows, written out.
int HandSetLeft(lua_State* L) {
  auto* self = tln::GetScriptSelf<tln::ui::Wnd>(L);
  if (!self) return 0;
  const double v = lua_tonumber(L, 2);
  self->SetLeft(!(v == v) ? 0.0f : v >= FLT_MAX ? FLT_MAX : v <= -FLT_MAX ? -FLT_MAX : static_cast<float>(v));
  return 0;
}
int HandGetId(lua_State* L) {
  auto* self = tln::GetScriptSelf<tln::ui::Wnd>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->GetId());
  return 1;
}
int HandSetColor(lua_State* L) {
  auto* self = tln::GetScriptSelf<tln::ui::Wnd>(L);
  if (!self) return 0;
  self->SetColor(static_cast<unsigned>(tln::LuaToColor(L, 2)));
  return 0;
}

void SetField(const char* name, lua_CFunction f) {
  lua_pushstring(L(), name);
  lua_pushcclosure(L(), f, 0);
  lua_settable(L(), -3);
}

// The test object as global "obj", the plain table "direct" with the same C functions, and the
// functions the call benchmarks call.
void Prepare() {
  static BenchObject* object = nullptr;
  if (object) return;
  object = new BenchObject();
  object->AddRef();
  object->SetName(CStr("bench object"));
  lua_pushliteral(L(), "obj");
  object->PushToScript(L());
  lua_settable(L(), LUA_GLOBALSINDEX);
  auto* window = new tln::ui::Wnd();
  window->AddRef();
  window->Create(CStr(), 0x204, tln::ui::UIRect{0, 0, 10, 10}, 7);
  lua_pushliteral(L(), "wnd");
  window->PushToScript(L());
  lua_settable(L(), LUA_GLOBALSINDEX);
  lua_pushliteral(L(), "direct");
  lua_newtable(L());
  SetField("GetName", ObjectMethod("GetName"));
  SetField("GetValue", &BenchGetValue);
  SetField("set_Left", WndMethod("set_Left"));
  SetField("GetId", WndMethod("GetId"));
  SetField("SetColor", WndMethod("SetColor"));
  SetField("HandSetLeft", &HandSetLeft);
  SetField("HandGetId", &HandGetId);
  SetField("HandSetColor", &HandSetColor);
  lua_settable(L(), LUA_GLOBALSINDEX);
  tln::ScriptServer::Get()->ExecuteString("bench = { add3 = function(a, b, c) return a + b + c end }", "bench");
}

// Compiles a loop body run 1000 times; returns its registry reference.
int Compile(const std::string& body) {
  const std::string code = "local obj, direct, wnd = obj, direct, wnd\nfor i = 1, 1000 do\n" + body + "\nend";
  if (luaL_loadbuffer(L(), code.data(), code.size(), "=bench") != 0) return -1;
  return luaL_ref(L(), LUA_REGISTRYINDEX);
}

void RunLoop(benchmark::State& state, const char* body) {
  Prepare();
  const int ref = Compile(body);
  if (ref < 0) {
    state.SkipWithError("does not compile");
    return;
  }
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

void BM_MethodThroughMetatable(benchmark::State& state) { RunLoop(state, "local n = obj:GetName()"); }
void BM_MethodAsTableField(benchmark::State& state) { RunLoop(state, "local n = direct.GetName(obj)"); }
void BM_PropertyThroughGetter(benchmark::State& state) { RunLoop(state, "local v = obj.Value"); }
void BM_PropertyAsTableField(benchmark::State& state) { RunLoop(state, "local v = direct.GetValue(obj)"); }
void BM_TlnSprintf(benchmark::State& state) { RunLoop(state, "local s = tlnSprintf('%5.2f %d %s|%x', 3.14159, 42, 'abc', 255)"); }
void BM_StringFormat(benchmark::State& state) {
  RunLoop(state, "local s = string.format('%5.2f %d %s|%x', 3.14159, 42, 'abc', 255)");
}

void BM_WndFloatSetterRow(benchmark::State& state) { RunLoop(state, "direct.set_Left(wnd, i)"); }
void BM_WndFloatSetterByHand(benchmark::State& state) { RunLoop(state, "direct.HandSetLeft(wnd, i)"); }
void BM_WndIntGetterRow(benchmark::State& state) { RunLoop(state, "local v = direct.GetId(wnd)"); }
void BM_WndIntGetterByHand(benchmark::State& state) { RunLoop(state, "local v = direct.HandGetId(wnd)"); }
void BM_WndColourSetterRow(benchmark::State& state) { RunLoop(state, "direct.SetColor(wnd, i)"); }
void BM_WndColourSetterByHand(benchmark::State& state) { RunLoop(state, "direct.HandSetColor(wnd, i)"); }

BENCHMARK(BM_MethodThroughMetatable)->Iterations(1000);
BENCHMARK(BM_MethodAsTableField)->Iterations(1000);
BENCHMARK(BM_PropertyThroughGetter)->Iterations(1000);
BENCHMARK(BM_PropertyAsTableField)->Iterations(1000);
BENCHMARK(BM_TlnSprintf)->Iterations(1000);
BENCHMARK(BM_StringFormat)->Iterations(1000);
BENCHMARK(BM_WndFloatSetterRow)->Iterations(1000);
BENCHMARK(BM_WndFloatSetterByHand)->Iterations(1000);
BENCHMARK(BM_WndIntGetterRow)->Iterations(1000);
BENCHMARK(BM_WndIntGetterByHand)->Iterations(1000);
BENCHMARK(BM_WndColourSetterRow)->Iterations(1000);
BENCHMARK(BM_WndColourSetterByHand)->Iterations(1000);

// 1e5 calls of bench.add3(1, 2, 3).
void BM_CallMethod(benchmark::State& state) {
  Prepare();
  tln::ScriptServer* server = tln::ScriptServer::Get();
  const CStr table("bench");
  const CStr method("add3");
  for (auto _ : state) {
    tln::FuncArgs args;
    args.args[args.argCount++].SetInt(1);
    args.args[args.argCount++].SetInt(2);
    args.args[args.argCount++].SetInt(3);
    if (server->CallMethod(table, method, args) != 0 || args.results[0].ToInt() != 6) {
      state.SkipWithError("call failed");
      break;
    }
  }
}

void BM_RawCall(benchmark::State& state) {
  Prepare();
  lua_State* S = L();
  for (auto _ : state) {
    lua_getglobal(S, "bench");
    lua_pushliteral(S, "add3");
    lua_gettable(S, -2);
    lua_pushnumber(S, 1);
    lua_pushnumber(S, 2);
    lua_pushnumber(S, 3);
    if (lua_pcall(S, 3, 1, 0) != 0 || lua_tonumber(S, -1) != 6) {
      state.SkipWithError("call failed");
      break;
    }
    lua_pop(S, 2);
  }
}

// What of BM_CallMethod is the call block alone (built, filled and destroyed).
void BM_CallBlockOnly(benchmark::State& state) {
  for (auto _ : state) {
    tln::FuncArgs args;
    args.args[args.argCount++].SetInt(1);
    args.args[args.argCount++].SetInt(2);
    args.args[args.argCount++].SetInt(3);
    benchmark::DoNotOptimize(args.argCount);
  }
}

BENCHMARK(BM_CallMethod)->Iterations(100000);
BENCHMARK(BM_RawCall)->Iterations(100000);
BENCHMARK(BM_CallBlockOnly)->Iterations(100000);

}  // namespace

BENCHMARK_MAIN();
