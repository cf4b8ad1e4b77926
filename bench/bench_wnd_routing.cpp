// Mouse moves routed through the window station, over trees of 100, 1,000 and 10,000
// windows, with and without alpha-tested windows, side by side with a bare recursive walk of
// the same tree that only finds the window under the point. The tree is a grid of panels, each
// a grid of leaves; the mouse runs a path of short steps to and fro over the whole screen, so
// that it crosses from leaf to leaf (mouse out and in) as a hand-moved mouse does. Without
// alpha tests routing should stay within 3x of the walk.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/AppEvent.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/WndStation.h"
#include "render/IRenderer.h"

#include "tests/support/texture_table_renderer.h"

namespace {

using tln::AppEvent;
using tln::ui::UIRect;
using tln::ui::Wnd;

class BenchStation : public tln::ui::WndStation {
 public:
  int OnUnhandledEvent(const AppEvent&) override { return 0; }
};

// Textures of one opaque pixel, enough for the alpha test to read.
class PixelRenderer : public tln_test::TextureTableRenderer {
 public:
  PixelRenderer() { AddTexture(0, CStr("opaque"), 1, 1); }
  void* LockTexture(const int* handle, int, int* pitch) override {
    if (!handle || *handle != 0) return nullptr;
    if (pitch) *pitch = 4;
    return &m_pixel;
  }
  int AddRefTexture(const int*) override { return 2; }
  int ReleaseTexture(const int*) override { return 1; }

 private:
  uint32_t m_pixel = 0xFF000000u;
};

PixelRenderer* g_renderer = nullptr;
tln::IRenderer* Renderer() { return g_renderer; }

// A grid of `count` windows of the rectangle's size inside parent.
void AddGrid(Wnd* parent, int count, float width, float height, bool alpha, std::vector<Wnd*>* made) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  const float cw = width / static_cast<float>(side);
  const float ch = height / static_cast<float>(side);
  for (int i = 0; i < count; ++i) {
    auto* w = new Wnd();
    w->Create(CStr(), 0x204, UIRect{cw * static_cast<float>(i % side), ch * static_cast<float>(i / side), cw, ch}, i);
    if (alpha) {
      w->SetBackgroundTexture(0);
      w->SetMouseAlphaTested(true);
    }
    parent->AddChild(w);
    if (made) made->push_back(w);
  }
}

struct Tree {
  std::unique_ptr<BenchStation> station;
  std::vector<AppEvent> moves;

  Tree(int windows, bool alpha) : station(std::make_unique<BenchStation>()) {
    const int panels = static_cast<int>(std::sqrt(static_cast<double>(windows)));
    std::vector<Wnd*> made;
    AddGrid(station.get(), panels, 1024.0f, 768.0f, alpha, &made);
    const int leaves = windows / panels - 1;
    for (Wnd* panel : made) AddGrid(panel, leaves, panel->GetWidth(), panel->GetHeight(), alpha, nullptr);
    // Rows 24 units apart, run left to right and back, in steps of 4 units.
    for (int y = 4, row = 0; y < 768; y += 24, ++row) {
      for (int step = 0; step < 256; ++step) {
        AppEvent e;
        e.type = tln::kEventMouseMove;
        e.p1 = AppEvent::Pack16(row % 2 ? 1020 - 4 * step : 4 * step, y);
        e.p2 = AppEvent::Pack16(row % 2 ? -4 : 4, 0);
        moves.push_back(e);
      }
    }
  }
};

// The window under the point, found as the hit test finds it, and nothing else.
Wnd* Walk(Wnd* w, float ox, float oy, float x, float y) {
  for (tln::Object* c = w->GetFirstChild(); c; c = c->GetNextSibling()) {
    auto* child = static_cast<Wnd*>(c);
    if (!child->IsVisible()) continue;
    const UIRect& r = child->Rect();
    const UIRect s{ox + r.x, oy + r.y, r.width, r.height};
    if (s.Contains(x, y)) return Walk(child, s.x, s.y, x, y);
  }
  return w;
}

void BM_RouteMouseMove(benchmark::State& state) {
  g_renderer = new PixelRenderer();
  tln::SetRendererQuery(&Renderer);
  {
    Tree tree(static_cast<int>(state.range(0)), state.range(1) != 0);
    size_t i = 0;
    int sum = 0;
    for (auto _ : state) {
      sum += tree.station->DispatchEvent(tree.moves[i]);
      if (++i == tree.moves.size()) i = 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  tln::SetRendererQuery(nullptr);
  delete g_renderer;
  g_renderer = nullptr;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouteMouseMove)->ArgsProduct({{100, 1000, 10000}, {0, 1}})->ArgNames({"windows", "alpha"});

void BM_BareWalk(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)), false);
  size_t i = 0;
  for (auto _ : state) {
    const AppEvent& e = tree.moves[i];
    Wnd* hit = Walk(tree.station.get(), 0.0f, 0.0f, static_cast<float>(AppEvent::Low16(e.p1)),
                    static_cast<float>(AppEvent::High16(e.p1)));
    benchmark::DoNotOptimize(hit);
    if (++i == tree.moves.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWalk)->Arg(100)->Arg(1000)->Arg(10000)->ArgName("windows");

}  // namespace

BENCHMARK_MAIN();
