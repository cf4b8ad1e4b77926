// The colour-correction histogram of a 1920 x 1080 frame beside a flat loop over the same bytes
// (memory-bound: the two should be within 1.2x of each other).
//
// The glow pass at g_glow 2 (with g_bloom, which makes the blur targets) at 1024 x 768,
// off-screen: the engine started on a copy of the sample, its post effects' glow through the
// renderer plug-in (the frame copied, the glow target cleared with nothing glowing, one blur
// pass of two draws through the 256 x 256 targets, the result added onto the frame), beside the
// same copy, clear, two blurs and additive quad in raw GL, in the same run. Each frame ends with
// glFinish; the plug-in's frame should take at most 1.3 times the raw one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/frame_pair.h"
#include "core/Kernel.h"
#include "engine/app/PostEffects.h"
#include "engine/console/EngineConfig.h"
#include "render/IRenderer.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/sample_app.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<uint8_t>& Frame() {
  static std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 2654435761u >> 24);
    return f;
  }();
  return frame;
}

// A 1920 x 1080 back buffer whose copy locks as the frame above.
class FrameRenderer final : public tln_test::NullRenderer {
 public:
  void GetBackBufferSize(int* width, int* height) override {
    *width = kWidth;
    *height = kHeight;
  }
  bool CreateTexture(int* handle, const CStr&, int, int, int, unsigned) override {
    *handle = 1;
    return true;
  }
  void GetTextureSize(const int*, int* width, int* height) override {
    *width = kWidth;
    *height = kHeight;
  }
  void* LockTexture(const int*, int, int* pitch) override {
    *pitch = 4 * kWidth;
    return Frame().data();
  }
};

void BM_BuildHistogram(benchmark::State& state) {
  FrameRenderer renderer;
  tln_test::RendererScope reach(&renderer);
  tln::PostEffects effects;
  for (auto _ : state) {
    int red[256] = {}, green[256] = {}, blue[256] = {};
    effects.BuildHistogram(red, green, blue);
    benchmark::DoNotOptimize(red);
    benchmark::DoNotOptimize(green);
    benchmark::DoNotOptimize(blue);
  }
}
BENCHMARK(BM_BuildHistogram);

void BM_FlatHistogramLoop(benchmark::State& state) {
  const std::vector<uint8_t>& f = Frame();
  for (auto _ : state) {
    int red[256] = {}, green[256] = {}, blue[256] = {};
    for (size_t i = 0; i + 3 < f.size(); i += 4) {
      ++blue[f[i]];
      ++green[f[i + 1]];
      ++red[f[i + 2]];
    }
    benchmark::DoNotOptimize(red);
    benchmark::DoNotOptimize(green);
    benchmark::DoNotOptimize(blue);
  }
}
BENCHMARK(BM_FlatHistogramLoop);

constexpr int kGlowWidth = 1024;
constexpr int kGlowHeight = 768;
constexpr int kBlurSide = 256;
constexpr uint32_t kClear = 0xFF406080u;

tln_bench::FramePair g_pair(kGlowWidth, kGlowHeight);

void GlowThroughIRenderer(benchmark::State& state) {
  const tln_test::SampleAppFolder folder("bench_post_effects_");
  tln_test::HookedApp app;
  tln::IRenderer* r = nullptr;
  if (folder.ready() && tln_test::SampleAppFolder::Start(app)) r = app.GetRenderer();
  if (!r || !r->ResetDevice(nullptr, kGlowWidth, kGlowHeight, false)) {
    state.SkipWithError("the sample does not start on a 1024 x 768 device");
    app.Shutdown();
    return;
  }
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  cfg.g_glow.SetFromText("2", true);
  cfg.g_bloom.SetFromText("yes", true);
  {
    tln::PostEffects effects;
    auto frame = [&] {
      r->BeginScene();
      r->Clear(tln::IRenderer::kClearTarget, kClear);
      effects.BeginFrame();
      effects.RenderGlow();
      effects.EndFrame();
      r->EndScene();
      r->Present();
    };
    // The copy, the two blurs and the additive quad: three draws when the blur's shaders loaded.
    frame();
    tln::RendererFrameStats stats;
    if (effects.GetGlowTarget() < 0 || effects.GetBlurTarget(0) < 0 || effects.GetBlurTarget(1) < 0) {
      state.SkipWithError("the glow's targets were not made");
    } else if (!r->GetFrameStats(&stats) || stats.draws < 3) {
      state.SkipWithError("the glow pass did not blur");
    } else {
      g_pair.TimePlugin(state, r, frame);
    }
  }
  app.Shutdown();
}
BENCHMARK(GlowThroughIRenderer)->Unit(benchmark::kMillisecond);

void GlowRawGl(benchmark::State& state) {
  tln_bench::GlBaseline gl(kGlowWidth, kGlowHeight);
  if (!g_pair.RawReady(state, gl, gl.PrepareGlow(kBlurSide))) return;
  g_pair.TimeRaw(state, gl, [&] { gl.DrawGlow(kClear); });
}
BENCHMARK(GlowRawGl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return g_pair.Run(argc, argv, "the glow pass (g_glow 2) at 1024 x 768", 1.3);
}
