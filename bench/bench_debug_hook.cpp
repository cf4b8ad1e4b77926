// The script debugger's cost on running scripts. One loop gives 10^6 line events per
// iteration:
//   - with the debugger shown (10 open documents, 100 breakpoints, none on the lines run),
//     against the same loop under an empty line hook (target: at most 1.5x): each line event
//     is a look-up by line in each document;
//   - with the window hidden, against no hook at all (target: within 5%): hiding removes
//     the hook.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "game/Scryer/DbgWindow.h"
#include "platform/dbgui/DbgUi.h"
#include "tests/support/temp_folder.h"

namespace {

// Two line events per pass: the loop's body and its back jump.
constexpr const char* kLoop =
    "function bench_loop(n)\n"
    "  local s = 0\n"
    "  for i = 1, n do\n"
    "    s = s + i\n"
    "  end\n"
    "  return s\n"
    "end\n";
constexpr int kPasses = 500000;

lua_State* L() { return tln::ScriptServer::GetState(); }

void RunLoop(benchmark::State& state) {
  for (auto _ : state) {
    lua_getglobal(L(), "bench_loop");
    lua_pushnumber(L(), kPasses);
    lua_call(L(), 1, 1);
    benchmark::DoNotOptimize(lua_tonumber(L(), -1));
    lua_pop(L(), 1);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPasses);
}

void EmptyHook(lua_State*, lua_Debug*) {}

struct Debugger {
  tln_test::TempFolder folder{"TlnBenchDbg_"};
  std::unique_ptr<DbgWindow> window;

  Debugger() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tln::ScriptServer::Get()->ExecuteString(kLoop, (folder / "loop.lua").c_str());
    window = std::make_unique<DbgWindow>();
    std::string lines;
    for (int i = 1; i <= 200; ++i) lines += "x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    for (int d = 0; d < 10; ++d) {
      const std::string name = "doc" + std::to_string(d) + ".lua";
      folder.Put(name, lines);
      DbgScriptDocument* document = window->OpenDocument(CStr((folder / name).c_str()));
      for (int b = 0; b < 10; ++b) document->ToggleBreakpoint(window->LineStart(document, 100 + b));
    }
  }
  ~Debugger() {
    window.reset();
    dbgui::Stop();
  }
};

Debugger& TheDebugger() {
  static Debugger* debugger = new Debugger();
  return *debugger;
}

void BM_NoHook(benchmark::State& state) {
  TheDebugger();
  tln::SetScriptDebugHook(nullptr);
  RunLoop(state);
}
BENCHMARK(BM_NoHook)->Unit(benchmark::kMillisecond);

void BM_EmptyLineHook(benchmark::State& state) {
  TheDebugger();
  tln::SetScriptDebugHook(EmptyHook);
  RunLoop(state);
  tln::SetScriptDebugHook(nullptr);
}
BENCHMARK(BM_EmptyLineHook)->Unit(benchmark::kMillisecond);

void BM_DebuggerShown(benchmark::State& state) {
  Debugger& d = TheDebugger();
  d.window->Show(true);
  RunLoop(state);
  d.window->Show(false);
  if (d.window->StopCount() != 0) state.SkipWithError("the debugger stopped");
}
BENCHMARK(BM_DebuggerShown)->Unit(benchmark::kMillisecond);

void BM_DebuggerHidden(benchmark::State& state) {
  Debugger& d = TheDebugger();
  d.window->Show(true);
  d.window->Show(false);
  RunLoop(state);
}
BENCHMARK(BM_DebuggerHidden)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Qt goes before the kernel.
  delete &TheDebugger();
  return 0;
}
