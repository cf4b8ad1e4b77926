// The station's per-frame pass over trees of 100, 1,000 and 10,000 windows (a grid of panels,
// each a grid of leaves, every one painted: background texture and caption), with an inert
// renderer (nothing recorded), side by side with a walk of the same tree that only calls each
// window's Update. 1,000 windows should draw in under 1 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/AppEvent.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/WndStation.h"
#include "render/IRenderer.h"

#include "tests/support/texture_table_renderer.h"

namespace {

using tln::ui::UIRect;
using tln::ui::Wnd;

class BenchStation : public tln::ui::WndStation {
 public:
  int OnUnhandledEvent(const tln::AppEvent&) override { return 0; }
};

class InertRenderer : public tln_test::TextureTableRenderer {
 public:
  InertRenderer() { AddTexture(0, CStr("skin"), 64, 64); }
  int AddRefTexture(const int*) override { return 2; }
  int ReleaseTexture(const int*) override { return 1; }
};

InertRenderer g_renderer;
tln::IRenderer* Renderer() { return &g_renderer; }

void AddGrid(Wnd* parent, int count, float width, float height, std::vector<Wnd*>* made) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  const float cw = width / static_cast<float>(side);
  const float ch = height / static_cast<float>(side);
  for (int i = 0; i < count; ++i) {
    auto* w = new Wnd();
    w->Create(CStr(), 0x204 | 0x10000, UIRect{cw * static_cast<float>(i % side), ch * static_cast<float>(i / side), cw, ch}, i);
    w->SetBackgroundTexture(0);
    w->SetColor(0xFF808080u);
    parent->AddChild(w);
    if (made) made->push_back(w);
  }
}

struct Tree {
  std::unique_ptr<BenchStation> station = std::make_unique<BenchStation>();
  explicit Tree(int windows) {
    tln::SetRendererQuery(&Renderer);
    const int panels = static_cast<int>(std::sqrt(static_cast<double>(windows)));
    std::vector<Wnd*> made;
    AddGrid(station.get(), panels, 1024.0f, 768.0f, &made);
    for (Wnd* panel : made) AddGrid(panel, windows / panels - 1, panel->GetWidth(), panel->GetHeight(), nullptr);
  }
};

void UpdateWalk(Wnd* w) {
  w->Update(0, 16);
  for (tln::Object* c = w->GetFirstChild(); c; c = c->GetNextSibling()) UpdateWalk(static_cast<Wnd*>(c));
}

void BM_DrawFrame(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) tree.station->DrawFrame();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrawFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_UpdateWalk(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) UpdateWalk(tree.station.get());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateWalk)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
