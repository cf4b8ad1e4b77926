// The project's own script programs (tests/data/bench/, in the syntax Lua 5.0, 5.1 and 5.4
// share, each printing one checksum line), run in-process through the script machine and, in
// the same run, through Debian's lua5.4 and lua5.1 as child processes with their start-up on
// an empty script subtracted. All must print the same output, so the programs print whole
// numbers through "%d" or "%.0f" (5.4 writes a float such as 3 as "3.0").
//
// After the runs a table gives each program's best time per interpreter and the machine's
// ratio to each peer.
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

const char* const kPrograms[] = {"fib",        "binary_trees", "nbody",   "spectral_norm",
                                 "table_work", "string_work",  "objects", "closures"};

// The peers, in the order they run after the machine.
struct Peer {
  const char* name;
  const char* path;
};
const Peer kPeers[] = {{"lua5.4", "/usr/bin/lua5.4"}, {"lua5.1", lua51::kPath}};

// Best processor time of each (program, interpreter), for the closing table.
std::map<std::string, std::map<std::string, double>>& BestTimes() {
  static std::map<std::string, std::map<std::string, double>> best;
  return best;
}

void NoteTime(const std::string& program, const std::string& runner, double seconds) {
  auto& slot = BestTimes()[program];
  auto it = slot.find(runner);
  if (it == slot.end() || seconds < it->second) slot[runner] = seconds;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// TLN_BENCH_DATA, else the tree's tests/data/bench.
std::string DataDir() {
  if (const char* dir = std::getenv("TLN_BENCH_DATA")) return dir;
  return TLN_BENCH_DATA_DIR;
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
// The peers as child processes.

// What lua5.1 prints for the program (empty when it is not installed or fails): the output
// every runner must match.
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

const lua51::Times& PeerStartup(const Peer& peer) {
  static std::map<std::string, lua51::Times> startups;
  auto it = startups.find(peer.name);
  if (it == startups.end()) it = startups.emplace(peer.name, lua51::MeasureStartup(peer.path)).first;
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
    NoteTime(name, "machine", cpuEnd - cpu);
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

void BM_Peer(benchmark::State& state, const Peer& peer, const std::string& name) {
  if (!lua51::Installed(peer.path)) {
    state.SkipWithError((std::string(peer.name) + " is not installed").c_str());
    return;
  }
  const std::string path = ProgramPath(name);
  const lua51::Times& startup = PeerStartup(peer);
  std::string output;
  double wall = 0;
  for (auto _ : state) {
    const lua51::Times t = lua51::RunFile(path, &output, peer.path);
    if (t.cpu < 0) {
      state.SkipWithError((std::string(peer.name) + " failed on the program").c_str());
      return;
    }
    const double cpu = std::max(t.cpu - startup.cpu, 0.0);
    state.SetIterationTime(cpu);
    NoteTime(name, peer.name, cpu);
    wall += std::max(t.wall - startup.wall, 0.0);
  }
  if (lua51::Installed() && output != Lua51Output(name)) {
    state.SkipWithError(("output differs: " + std::string(peer.name) + " \"" + output + "\" lua5.1 \"" +
                         Lua51Output(name) + "\"").c_str());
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
    for (const Peer& peer : kPeers) {
      benchmark::RegisterBenchmark(("ScriptPrograms/" + name + "/" + peer.name).c_str(), BM_Peer, peer, name)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

// The machine's best time against each peer's best, per program.
void PrintRatios() {
  std::printf("\n%-14s %10s", "best cpu ms", "machine");
  for (const Peer& peer : kPeers) std::printf(" %10s", peer.name);
  for (const Peer& peer : kPeers) std::printf("  /%-8s", peer.name);
  std::printf("\n");
  for (const char* program : kPrograms) {
    auto found = BestTimes().find(program);
    if (found == BestTimes().end()) continue;
    const auto& times = found->second;
    auto ms = [&](const char* runner) {
      auto it = times.find(runner);
      return it == times.end() ? -1.0 : it->second * 1000.0;
    };
    const double machine = ms("machine");
    std::printf("%-14s %10.1f", program, machine);
    for (const Peer& peer : kPeers) std::printf(" %10.1f", ms(peer.name));
    for (const Peer& peer : kPeers) {
      const double peerMs = ms(peer.name);
      if (machine > 0 && peerMs > 0)
        std::printf("  %8.2fx", machine / peerMs);
      else
        std::printf("  %9s", "-");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
