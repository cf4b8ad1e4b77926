// The colour-correction histogram of a 1920 x 1080 frame beside a flat loop over the same bytes
// (memory-bound: the two should be within 1.2x of each other).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/app/PostEffects.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"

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

}  // namespace

BENCHMARK_MAIN();
