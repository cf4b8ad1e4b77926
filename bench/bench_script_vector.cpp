// The CVector and Quaternion classes at script speed, in one run:
// - 1e6 `v = v + w * 0.5` and 1e6 `q:vecRot(v)` on the script server's state, against the same
//   work on table vectors with Lua metamethods run by Debian's lua5.1 as a child process (its
//   start-up on an empty script subtracted); target: the machine no slower than lua5.1;
// - fib(25) with the profiler running against without; target: at most 5 times slower.
//   Skipped when the state has no "profiler" library.
//
// Times are processor times (user and system); the child's come from wait4. Each workload
// gives a checksum text, which must be the same on both sides.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/lua51_child.h"
#include "core/Kernel.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

extern char** environ;

namespace {


// The workloads, each a chunk that leaves its checksum text in `result`. Both sides compute in
// values that floats hold exactly, so the texts agree.
const char* const kAddScale =
    "local v, w = CVector(1, 2, 3), CVector(0.5, 0.25, 0.125)\n"
    "for i = 1, 1000000 do v = v + w * 0.5 end\n"
    "result = string.format('%.3f %.3f %.3f', v.x, v.y, v.z)\n";

const char* const kVecRot =
    "local q = Quaternion(0, 0.6, 0, 0.8)\n"
    "local v = CVector(1, 2, 3)\n"
    "local r, s = nil, 0\n"
    "for i = 1, 1000000 do r = q:vecRot(v); s = s + r.x end\n"
    "result = string.format('%.2f %.2f %.2f %.0f', r.x, r.y, r.z, s)\n";

// The same classes for lua5.1: tables with metamethods, the arithmetic of the engine classes
// (row-vector rotation matrix of the quaternion).
const char* const kTableClasses =
    "local V = {}\n"
    "V.__index = V\n"
    "local function vec(x, y, z) return setmetatable({x = x, y = y, z = z}, V) end\n"
    "CVector = vec\n"
    "V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y, a.z + b.z) end\n"
    "V.__mul = function(a, b)\n"
    "  if type(a) == 'number' then return vec(b.x * a, b.y * a, b.z * a) end\n"
    "  return vec(a.x * b, a.y * b, a.z * b)\n"
    "end\n"
    "local Q = {}\n"
    "Q.__index = Q\n"
    "Quaternion = function(x, y, z, w) return setmetatable({x = x, y = y, z = z, w = w}, Q) end\n"
    "function Q.vecRot(q, v)\n"
    "  local x, y, z, w = q.x, q.y, q.z, q.w\n"
    "  local m11, m12, m13 = 1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)\n"
    "  local m21, m22, m23 = 2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)\n"
    "  local m31, m32, m33 = 2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)\n"
    "  local a, b, c = v.x, v.y, v.z\n"
    "  return vec(a * m11 + b * m21 + c * m31, a * m12 + b * m22 + c * m32, a * m13 + b * m23 + c * m33)\n"
    "end\n";

const char* const kFib =
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "result = string.format('%d', fib(25))\n";

lua_State* ServerState() {
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  return server && server->IsInitialised() ? tln::ScriptServer::GetState() : nullptr;
}

// Runs code on the server's state; the text in `result`, or "error: ..." when it fails.
std::string RunInMachine(lua_State* L, const std::string& code) {
  const int top = lua_gettop(L);
  std::string out;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=bench") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* msg = lua_tostring(L, -1);
    out = std::string("error: ") + (msg ? msg : "?");
  } else {
    lua_getglobal(L, "result");
    if (const char* s = lua_tostring(L, -1)) out = s;
  }
  lua_settop(L, top);
  lua_pushnil(L);
  lua_setglobal(L, "result");
  return out;
}

// ---------------------------------------------------------------------------
// lua5.1 as a child process, reading the program on its standard input.

std::string Lua51Program(const char* work) { return std::string(kTableClasses) + work + "print(result)\n"; }

// ---------------------------------------------------------------------------
// Benchmarks.

void BM_Machine(benchmark::State& state, const char* work) {
  lua_State* L = ServerState();
  if (!L) {
    state.SkipWithError("the script server has no state");
    return;
  }
  std::string result;
  for (auto _ : state) {
    const double start = lua51::ProcessSeconds();
    result = RunInMachine(L, work);
    state.SetIterationTime(lua51::ProcessSeconds() - start);
  }
  if (result.rfind("error: ", 0) == 0) {
    state.SkipWithError(result.c_str());
    return;
  }
  if (lua51::Installed()) {
    std::string expected;
    if (lua51::RunText(Lua51Program(work), &expected).cpu < 0) {
      state.SkipWithError("lua5.1 failed on the program");
    } else if (result + "\n" != expected) {
      state.SkipWithError(("results differ: machine \"" + result + "\" lua5.1 \"" + expected + "\"").c_str());
    }
  }
  state.SetLabel(result);
}

void BM_Lua51(benchmark::State& state, const char* work) {
  if (!lua51::Installed()) {
    state.SkipWithError("lua5.1 is not installed");
    return;
  }
  const std::string program = Lua51Program(work);
  const double startup = lua51::Startup().cpu;
  std::string out;
  for (auto _ : state) {
    const double t = lua51::RunText(program, &out).cpu;
    if (t < 0) {
      state.SkipWithError("lua5.1 failed on the program");
      return;
    }
    state.SetIterationTime(std::max(t - startup, 0.0));
  }
  state.counters["startup_ms"] = startup * 1000.0;
  state.SetLabel(out.substr(0, out.find('\n')));
}

void BM_Fib(benchmark::State& state, bool profiled) {
  lua_State* L = ServerState();
  if (!L) {
    state.SkipWithError("the script server has no state");
    return;
  }
  if (profiled) {
    lua_getglobal(L, "profiler");
    const bool have = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!have) {
      state.SkipWithError("no profiler library in the state");
      return;
    }
  }
  // Without a name the profile writes no file.
  const std::string code =
      profiled ? std::string("profiler.start()\n") + kFib + "profiler.stop()\n" : std::string(kFib);
  std::string result;
  for (auto _ : state) {
    const double start = lua51::ProcessSeconds();
    result = RunInMachine(L, code);
    state.SetIterationTime(lua51::ProcessSeconds() - start);
  }
  if (result != "75025") state.SkipWithError(("fib(25) gave " + result).c_str());
  state.SetLabel(result);
}

[[maybe_unused]] const bool kRegistered = [] {
  const std::pair<const char*, const char*> works[] = {{"add_scale", kAddScale}, {"vec_rot", kVecRot}};
  for (const auto& [name, work] : works) {
    benchmark::RegisterBenchmark((std::string("ScriptVector/") + name + "/machine").c_str(), BM_Machine, work)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ScriptVector/") + name + "/lua5.1").c_str(), BM_Lua51, work)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ScriptProfiler/fib25/plain", BM_Fib, false)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ScriptProfiler/fib25/profiled", BM_Fib, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
