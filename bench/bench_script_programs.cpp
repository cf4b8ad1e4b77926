// The project's own script programs (tests/data/bench/, in the syntax Lua 5.0 and 5.1 share,
// each printing one checksum line), run in-process through the script machine and, in the
// same run, through Debian's lua5.1 as a child process with its start-up on an empty script
// subtracted. Both must print the same output.
//
// The times are processor times (user and system) of the run, the child's from wait4: on a
// shared machine they vary far less than wall time, and both programs run on one thread. The
// wall time is shown as a counter.
//
// The machine's runs cover what a game does for a script: open the state (its blocks come
// from the engine's allocator hooks), open the libraries in the script server's order, load
// the file, run it and close the state.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/support/lua51_child.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"

extern char** environ;

namespace {

const char* const kPrograms[] = {"fib", "binary_trees", "nbody", "spectral_norm", "table_work", "string_work"};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// TLN_BENCH_DATA, else the folder beside this source in the tree.
std::string DataDir() {
  if (const char* dir = std::getenv("TLN_BENCH_DATA")) return dir;
  std::string here = __FILE__;
  here.erase(here.find_last_of('/') + 1);
  return here + "../tests/data/bench";
}

std::string ProgramPath(const std::string& name) { return DataDir() + "/" + name + ".lua"; }

// ---------------------------------------------------------------------------
// The machine.

int OpenLibraries(lua_State* L) {
  const lua_CFunction openers[] = {luaopen_base, luaopen_string, luaopen_math, luaopen_io, luaopen_debug, luaopen_table};
  for (lua_CFunction open : openers) {
    open(L);
    lua_settop(L, 0);
  }
  return 0;
}

// Standard output goes to a scratch file while a program runs, so its text can be compared.
class CaptureStdout {
 public:
  CaptureStdout() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(1);
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), 1);
  }
  ~CaptureStdout() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  // Ends the capture and returns what was written.
  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// One run; false with the error in *error.
bool RunInMachine(const std::string& path, std::string* error) {
  lua_State* L = lua_open();
  if (L == nullptr) {
    *error = "cannot open a state";
    return false;
  }
  int status = lua_cpcall(L, OpenLibraries, nullptr);
  if (status == 0) status = luaL_loadfile(L, path.c_str());
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char* msg = lua_tostring(L, -1);
    *error = msg ? msg : "(error object is not a string)";
  }
  lua_close(L);
  return status == 0;
}

// ---------------------------------------------------------------------------
// lua5.1 as a child process.

// What lua5.1 prints for the program (empty when it is not installed or fails).
const std::string& Lua51Output(const std::string& name) {
  static std::map<std::string, std::string> outputs;
  auto it = outputs.find(name);
  if (it == outputs.end()) {
    std::string out;
    if (!lua51::Installed() || lua51::RunFile(ProgramPath(name), &out).cpu < 0) out.clear();
    it = outputs.emplace(name, out).first;
  }
  return it->second;
}

// ---------------------------------------------------------------------------
// Benchmarks.

void BM_Machine(benchmark::State& state, const std::string& name) {
  const std::string path = ProgramPath(name);
  std::string output;
  double wall = 0;
  for (auto _ : state) {
    CaptureStdout capture;
    std::string error;
    const Clock::time_point start = Clock::now();
    const double cpu = lua51::ProcessSeconds();
    const bool ok = RunInMachine(path, &error);
    const double cpuEnd = lua51::ProcessSeconds();
    const Clock::time_point end = Clock::now();
    output = capture.Text();
    if (!ok) {
      state.SkipWithError(("the machine failed: " + error).c_str());
      return;
    }
    state.SetIterationTime(cpuEnd - cpu);
    wall += Seconds(start, end);
  }
  if (lua51::Installed()) {
    const std::string& expected = Lua51Output(name);
    if (expected.empty()) {
      state.SkipWithError("lua5.1 failed on the program");
    } else if (output != expected) {
      state.SkipWithError(("output differs: machine \"" + output + "\" lua5.1 \"" + expected + "\"").c_str());
    }
  }
  state.counters["wall_ms"] = benchmark::Counter(wall * 1000.0, benchmark::Counter::kAvgIterations);
  state.SetLabel(output.substr(0, output.find('\n')));
}

void BM_Lua51(benchmark::State& state, const std::string& name) {
  if (!lua51::Installed()) {
    state.SkipWithError("lua5.1 is not installed");
    return;
  }
  const std::string path = ProgramPath(name);
  const lua51::Times& startup = lua51::Startup();
  std::string output;
  double wall = 0;
  for (auto _ : state) {
    const lua51::Times t = lua51::RunFile(path, &output);
    if (t.cpu < 0) {
      state.SkipWithError("lua5.1 failed on the program");
      return;
    }
    state.SetIterationTime(std::max(t.cpu - startup.cpu, 0.0));
    wall += std::max(t.wall - startup.wall, 0.0);
  }
  state.counters["wall_ms"] = benchmark::Counter(wall * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["startup_ms"] = startup.cpu * 1000.0;
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const char* program : kPrograms) {
    const std::string name = program;
    benchmark::RegisterBenchmark(("ScriptPrograms/" + name + "/machine").c_str(), BM_Machine, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ScriptPrograms/" + name + "/lua5.1").c_str(), BM_Lua51, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
