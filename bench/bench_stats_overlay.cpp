// The statistics overlay with every switch on (20 profilers with full histories, 30 Lua
// profile rows, 50 debug lines, the memory, network, counter and renderer sections) against
// drawing the same text lines with Font::DrawText2D directly: target within 1.5x. With every
// switch off against formatting the caption alone: target within 2x.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/text_renderer.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/file/FileServer.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/ui/Font.h"
#include "platform/base/Clock.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"

namespace {

using tln::ui::Font;

// Hands out vertex memory and the figures the overlay reads; nothing is drawn.
class NullDrawRenderer : public tln_bench::TextRenderer {
 public:
  tln::RendererMemoryStats* GetMemoryStats() override { return &m_memory; }
  tln::RendererDisplayMode* GetDisplayMode(tln::RendererDisplayMode* mode) override {
    if (mode) mode->bitsPerPixel = 32;
    return mode;
  }

 private:
  tln::RendererMemoryStats m_memory;
};

std::atomic<uint64_t> g_micros{1000000000};
uint64_t Now() { return g_micros.load(); }
// Time passes inside the profiled functions, so each has a share.
int Tick(lua_State*) {
  g_micros += 10;
  return 0;
}

struct DrawnLine {
  Font* font;
  tln::ui::FontDrawCall call;
};

struct Setup {
  NullDrawRenderer renderer;
  tln::Application app;
  std::vector<DrawnLine> lines;

  Setup() {
    app.SetRenderer(&renderer);
    tln::SetClockSource(&Now);
    tln::fs::FileServer* files = g_Kernel->GetFileServer();
    files->LoadConfig(CStr((":" + tln_test::DataPath("ui/FileServer.cfg")).c_str()),
                      CStr(tln_test::DataPath("ui").c_str()));
    Font::CreateBuffers();
    Font::LoadFromFile(CStr("fonts/test16.fnt"));

    // 20 profilers with full histories.
    tln::ProfilerStack& stack = app.GetProfilerStack();
    while (stack.GetCount() < 20) stack.AddProfiler(("profiler" + std::to_string(stack.GetCount())).c_str(), 30, 10.0, 0);
    for (int frame = 0; frame < 30; ++frame) {
      stack.StartFrame();
      stack.EndFrame();
    }

    // 30 Lua rows: a profile over 30 functions, sampled once.
    lua_State* L = tln::ScriptServer::GetState();
    std::string code;
    lua_register(L, "benchTick", &Tick);
    for (int i = 0; i < 30; ++i) code += "function benchFn" + std::to_string(i) + "() benchTick() end\n";
    code += "function benchAll() for i = 0, 29 do _G['benchFn' .. i]() end end\n";
    luaL_loadbuffer(L, code.data(), code.size(), "=bench");
    lua_pcall(L, 0, 0, 0);
    app.m_showLuaProfiler = true;
    app.DrawStatistics();
    for (int i = 0; i < 10; ++i) {
      luaL_loadbuffer(L, "benchAll()", 10, "=bench");
      lua_pcall(L, 0, 0, 0);
      g_micros += 100;
    }
    g_micros += 1001000;
    app.DrawStatistics();

    // Every other switch on; the lines one frame draws, for the direct drawing.
    for (bool* flag : {&app.m_showProfilers, &app.m_showMemStats, &app.m_showNetStats, &app.m_showCounters,
                       &app.m_showRendererStats}) {
      *flag = true;
    }
    AddDebugLines();
    Font::RecordCalls(true);
    app.DrawStatistics();
    Font::RecordCalls(false);
    for (float height : {14.0f, 16.0f, 20.0f}) {
      Font* font = Font::GetFont(CStr("Lucida Console"), height, 1);
      for (const tln::ui::FontDrawCall& call : font->Calls()) lines.push_back({font, call});
      font->ClearCalls();
    }
  }
  void AddDebugLines() {
    for (int i = 0; i < 50; ++i) app.GetDebugTextLines().Add("# road tris = 12345");
  }
};

Setup& Get() {
  static Setup setup;
  return setup;
}

void BM_OverlayAllOn(benchmark::State& state) {
  Setup& s = Get();
  for (auto _ : state) {
    s.AddDebugLines();
    s.app.DrawStatistics();
  }
  state.counters["lines"] = static_cast<double>(s.lines.size());
}
BENCHMARK(BM_OverlayAllOn);

void BM_SameLinesDirect(benchmark::State& state) {
  Setup& s = Get();
  for (auto _ : state) {
    s.AddDebugLines();
    for (const DrawnLine& line : s.lines) {
      line.font->DrawText2D(line.call.text, line.call.x, line.call.y, line.call.colour, line.call.flags, line.call.a,
                            line.call.b);
    }
    s.app.GetDebugTextLines().ClearLines();
  }
  state.counters["lines"] = static_cast<double>(s.lines.size());
}
BENCHMARK(BM_SameLinesDirect);

void BM_OverlayAllOff(benchmark::State& state) {
  Setup& s = Get();
  bool* flags[] = {&s.app.m_showProfilers,   &s.app.m_showMemStats,   &s.app.m_showNetStats,
                   &s.app.m_showCounters,    &s.app.m_showLuaProfiler, &s.app.m_showPlayingCues,
                   &s.app.m_showRendererStats, &s.app.m_showPhysicsStats};
  bool saved[8];
  for (int i = 0; i < 8; ++i) {
    saved[i] = *flags[i];
    *flags[i] = false;
  }
  s.app.DrawStatistics();  // stops the Lua profile
  for (auto _ : state) s.app.DrawStatistics();
  for (int i = 0; i < 8; ++i) *flags[i] = saved[i];
}
BENCHMARK(BM_OverlayAllOff);

void BM_CaptionAlone(benchmark::State& state) {
  Setup& s = Get();
  tln::RendererViewport viewport;
  tln::RendererDisplayMode mode;
  for (auto _ : state) {
    s.renderer.GetViewport(&viewport);
    s.renderer.GetDisplayMode(&mode);
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%.3f fps [%dx%dx%d]", 60.0, viewport.width, viewport.height,
                                mode.bitsPerPixel);
    CStr caption(text, n);
    benchmark::DoNotOptimize(caption.c_str());
  }
}
BENCHMARK(BM_CaptionAlone);

}  // namespace

BENCHMARK_MAIN();
