// The paint of a text list box of 100 and of 10,000 items in the same 300 x 200 box (the same
// few lines show), in the fixture face (tests/data/ui/fonts/test16.fnt), with a renderer that
// hands out vertex memory and draws nothing. The 10,000-item list should paint within 2x of
// the 100-item one: items wholly outside the client area are passed over.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/text_renderer.h"
#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/core/AppEvent.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/ListBoxWnd.h"
#include "engine/ui/WndStation.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"

namespace {

using tln::ui::UIRect;

class BenchStation : public tln::ui::WndStation {
 public:
  int OnUnhandledEvent(const tln::AppEvent&) override { return 0; }
};

tln_bench::TextRenderer g_renderer;
tln::IRenderer* Renderer() { return &g_renderer; }

struct Setup {
  std::unique_ptr<BenchStation> station;
  Setup() {
    tln::SetRendererQuery(&Renderer);
    tln::fs::FileServer* files = g_Kernel->GetFileServer();
    files->LoadConfig(CStr((":" + tln_test::DataPath("ui/FileServer.cfg")).c_str()),
                      CStr(tln_test::DataPath("ui").c_str()));
    tln::ui::Font::CreateBuffers();
    tln::ui::Font::LoadFromFile(CStr("fonts/test16.fnt"));
    tln::ui::Font::FindFont(CStr("Test"), 16, 0);
    tln::ui::GetGfxServer();
    g_Kernel->m_classManager->RegisterClass(&tln::ui::ScrollWnd::StaticClass());
    station = std::make_unique<BenchStation>();
  }
};

Setup& Get() {
  static Setup setup;
  return setup;
}

void BM_ListBoxPaint(benchmark::State& state) {
  Setup& setup = Get();
  auto* list = new tln::ui::StringsListBoxWnd();
  list->Create(CStr(), 0, UIRect{100, 100, 300, 200}, 1);
  list->SetFontById(0);
  for (int64_t i = 0; i < state.range(0); ++i) list->AddItem(CStr("a list line of some words"));
  list->SetCurSel(0);
  setup.station->AddChild(list);
  for (auto _ : state) setup.station->DrawWnd(list);
  delete list;
}
BENCHMARK(BM_ListBoxPaint)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
