// Laying out and drawing 10 KB of text in the fixture face (tests/data/ui/fonts/test16.fnt) at
// line widths 200 and 800, side by side with a loop that only sums the same glyphs' advances.
// Layout should stay within 3x of the sum; a draw makes exactly one draw call per 512 glyphs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/text_renderer.h"
#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/ui/Font.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"

namespace {

using tln::ui::Font;

tln_bench::TextRenderer g_renderer;
tln::IRenderer* Renderer() { return &g_renderer; }

struct Setup {
  Font* font = nullptr;
  CStr text;
  int glyphs = 0;
  Setup() {
    tln::SetRendererQuery(&Renderer);
    tln::fs::FileServer* files = g_Kernel->GetFileServer();
    files->LoadConfig(CStr((":" + tln_test::DataPath("ui/FileServer.cfg")).c_str()),
                      CStr(tln_test::DataPath("ui").c_str()));
    Font::CreateBuffers();
    if (Font::LoadFromFile(CStr("fonts/test16.fnt"))) font = Font::GetFontByIndex(Font::FindFont(CStr("Test"), 16, 0));
    // Words of 1 to 9 letters, a paragraph break now and then.
    std::string s;
    for (int i = 0; s.size() < 10240; ++i) {
      s.append(static_cast<size_t>(1 + i % 9), static_cast<char>('a' + i % 26));
      s += i % 40 == 39 ? '|' : ' ';
    }
    text = CStr(s.c_str());
    for (char c : s) glyphs += c != '|';
  }
};

Setup& Get() {
  static Setup setup;
  return setup;
}

void BM_AdvanceSum(benchmark::State& state) {
  Setup& s = Get();
  const char* t = s.text.c_str();
  const int n = s.text.Length();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < n; ++i) {
      sum += s.font->GetAdvance(static_cast<unsigned char>(t[i]), static_cast<unsigned char>(t[i + 1]));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_AdvanceSum);

void BM_Layout(benchmark::State& state) {
  Setup& s = Get();
  tln::ui::MappedText m;
  for (auto _ : state) {
    s.font->MapText(s.text, static_cast<float>(state.range(0)), m, 2, tln::ui::kTextPixels);
    benchmark::DoNotOptimize(m.lines.data());
  }
  state.counters["lines"] = static_cast<double>(m.lines.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.text.Length());
}
BENCHMARK(BM_Layout)->Arg(200)->Arg(800);

void BM_DrawMapped(benchmark::State& state) {
  Setup& s = Get();
  tln::ui::MappedText m;
  s.font->MapText(s.text, static_cast<float>(state.range(0)), m, 2, tln::ui::kTextPixels);
  const tln::ui::UIRect rect{0, 0, static_cast<float>(state.range(0)), 1e9f};
  g_renderer.draws = g_renderer.quads = 0;
  for (auto _ : state) s.font->DrawMappedText2D(m, 0xFFFFFFFFu, rect, rect, 0, tln::ui::kTextPixels);
  // Blanks advance without a quad here; one call per 512 quads drawn.
  const double frames = static_cast<double>(state.iterations());
  state.counters["draws_per_frame"] = static_cast<double>(g_renderer.draws) / frames;
  state.counters["quads_per_frame"] = static_cast<double>(g_renderer.quads) / frames;
}
BENCHMARK(BM_DrawMapped)->Arg(200)->Arg(800);

void BM_DrawPoint(benchmark::State& state) {
  Setup& s = Get();
  g_renderer.draws = g_renderer.quads = 0;
  for (auto _ : state) s.font->DrawText2D(s.text, 0, 0, 0xFFFFFFFFu, tln::ui::kTextPixels, 0, 0);
  // Every character draws a glyph (blanks too), one call per 512 of them.
  const double frames = static_cast<double>(state.iterations());
  state.counters["draws_per_frame"] = static_cast<double>(g_renderer.draws) / frames;
  state.counters["quads_per_frame"] = static_cast<double>(g_renderer.quads) / frames;
}
BENCHMARK(BM_DrawPoint);

}  // namespace

BENCHMARK_MAIN();
