// Compiling a generated 1 MB script with luaL_loadbuffer, side by side with Debian's
// `luac5.1 -p` parsing the same file as a child process (when it is installed).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

extern char** environ;

namespace {

// A script of about `bytes' bytes in the syntax Lua 5.0 and 5.1 share: global functions
// with locals, tables, loops, branches, closures, strings and calls.
std::string MakeScript(size_t bytes) {
  std::string s;
  char buf[2048];
  for (int n = 0; s.size() < bytes; n++) {
    snprintf(buf, sizeof buf,
             "function mod_f%d(a, b, c)\n"
             "  local t = {a, b, c, %d, %d.5, x = %d, y = \"str%d\", [\"k%d\"] = a * b}\n"
             "  local s, u = 0, \"text with spaces %d\"\n"
             "  for i = 1, %d do\n"
             "    if t[i] and i > 2 then s = s + t[i] * 2 - 1\n"
             "    elseif a > b or c == nil then s = s - (a / 3)\n"
             "    else u = u .. \"-\" .. i end\n"
             "  end\n"
             "  while s > 100 and not (u == \"\") do s = s / 2 end\n"
             "  repeat s = s + 1 until s > 3\n"
             "  for k, v in pairs(t) do if type(v) == \"number\" then s = s + v end end\n"
             "  local g = function(z) return z + a - b * c, t.x end\n"
             "  obj:method(s, t.y, {1, 2, 3})\n"
             "  return s, t.x, t.y .. \"tail\", g, mod_f%d\n"
             "end\n",
             n, n, n, n, n, n, n, n % 17 + 3, n);
    s += buf;
  }
  return s;
}

const std::string& Script() {
  static const std::string script = MakeScript(1 << 20);
  return script;
}

// The script on disk, for the child process.
const std::string& ScriptPath() {
  static const std::string path = [] {
    std::string p = "/tmp/bench_script_compile_" + std::to_string(getpid()) + ".lua";
    if (FILE* f = fopen(p.c_str(), "wb")) {
      fwrite(Script().data(), 1, Script().size(), f);
      fclose(f);
    }
    return p;
  }();
  return path;
}

void BM_LoadBuffer(benchmark::State& state) {
  const std::string& script = Script();
  lua_State* L = lua_open();
  for (auto _ : state) {
    if (luaL_loadbuffer(L, script.data(), script.size(), "=bench") != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_settop(L, 0);  // the compiled function is freed here, as its count drops to 0
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size()));
  lua_close(L);
}
BENCHMARK(BM_LoadBuffer)->Unit(benchmark::kMillisecond);

// An if with 20000 elseifs: its exit jumps form one long list that every branch appends
// to, which must not cost quadratic time.
void BM_LoadBufferElseifChain(benchmark::State& state) {
  std::string script = "if x then ";
  for (int i = 0; i < 20000; i++) script += "elseif x then ";
  script += "end";
  lua_State* L = lua_open();
  for (auto _ : state) {
    if (luaL_loadbuffer(L, script.data(), script.size(), "=bench") != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_settop(L, 0);
  }
  lua_close(L);
}
BENCHMARK(BM_LoadBufferElseifChain)->Unit(benchmark::kMillisecond);

const char* const kLuac = "/usr/bin/luac5.1";

void BM_Luac51Parse(benchmark::State& state) {
  if (access(kLuac, X_OK) != 0) {
    state.SkipWithError("luac5.1 is not installed (apt-get install lua5.1)");
    return;
  }
  const std::string& path = ScriptPath();
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("luac5.1"), const_cast<char*>("-p"), const_cast<char*>(path.c_str()),
                    nullptr};
    pid_t pid;
    if (posix_spawn(&pid, kLuac, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start luac5.1");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("luac5.1 -p failed on the script");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Script().size()));
}
BENCHMARK(BM_Luac51Parse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of starting the child alone, to read the luac5.1 figure against.
void BM_SpawnTrue(benchmark::State& state) {
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("true"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start /bin/true");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(ScriptPath().c_str());
  return 0;
}
