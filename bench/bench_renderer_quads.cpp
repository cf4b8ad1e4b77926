// 2,000 textured, alpha-blended interface quads a frame on SDL's software renderer: through
// the renderer plug-in's IRenderer (loaded as the application loads it), and the same quads
// handed straight to SDL_RenderGeometry, in the same run. The plug-in's frame should take at
// most 1.3 times the direct one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "platform/base/Library.h"
#include "core/random.h"
#include "render/IRenderer.h"
#include "platform/renderer/SdlBaseline.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kQuads = 2000;
constexpr int kSide = 32;

std::vector<uint32_t> Texels() {
  std::vector<uint32_t> texels(size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) texels[size_t(y) * kSide + size_t(x)] = uint32_t((x * 8) << 24 | (y * 8) << 8 | 0xFF);
  }
  return texels;
}

std::vector<tln::render::BaselineQuad> Quads() {
  std::vector<tln::render::BaselineQuad> quads;
  tln::SRand(1);
  for (int i = 0; i < kQuads; ++i) {
    const float x = float(tln::Rand() % (kWidth - 48));
    const float y = float(tln::Rand() % (kHeight - 48));
    const float size = float(16 + tln::Rand() % 32);
    quads.push_back({x, y, x + size, y + size, 0x80000000u | uint32_t(tln::Rand()) << 8 | 0xFF});
  }
  return quads;
}

// The texture as a TGA file, for the plug-in to load.
std::string TextureFile() {
  const std::string path = "/tmp/bench_renderer_quads.tga";
  std::string bytes(18, '\0');
  bytes[2] = 2;
  bytes[12] = char(kSide);
  bytes[14] = char(kSide);
  bytes[16] = 32;
  bytes[17] = 0x28;
  for (uint32_t c : Texels()) {
    for (int b = 0; b < 4; ++b) bytes.push_back(char(c >> (8 * b)));
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

void ThroughIRenderer(benchmark::State& state) {
  tln::Library library;
  if (!library.Load("rendrix.dll")) {
    state.SkipWithError(("rendrix.so beside the benchmark: " + library.LastError()).c_str());
    return;
  }
  auto factory = reinterpret_cast<tln::IRenderer* (*)(tln::Kernel*)>(library.GetSymbol("createIRenderer"));
  tln::IRenderer* r = factory ? factory(g_Kernel) : nullptr;
  if (!r || !r->Init([](const CStr&) {}, g_Kernel) || !r->CreateDevice() || !r->ResetDevice(nullptr, kWidth, kHeight, false)) {
    state.SkipWithError("no renderer");
    return;
  }
  int texture = -1;
  r->LoadTexture(&texture, CStr((":" + TextureFile()).c_str()), 4);
  const auto quads = Quads();
  for (auto _ : state) {
    r->BeginScene();
    r->Clear(tln::IRenderer::kClearTarget, 0xFF000000u);
    r->SetTextureStageOp(0, tln::IRenderer::kChannelColour, 4);
    r->SetTextureStageOp(0, tln::IRenderer::kChannelAlpha, 4);
    r->SetBlendMode(2);
    r->SetTexture(0, &texture, -1.0);
    for (const auto& q : quads) {
      const tln::RendererVertex2D corners[4] = {
          {q.x0, q.y0, 0, 0}, {q.x1, q.y0, 1, 0}, {q.x0, q.y1, 0, 1}, {q.x1, q.y1, 1, 1}};
      r->DrawQuad2D(corners, 0.0f, q.argb);
    }
    r->RestoreBlendMode();
    r->EndScene();
    r->Present();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
  r->ReleaseTexture(&texture);
  r->Release();
}
BENCHMARK(ThroughIRenderer)->Unit(benchmark::kMillisecond);

void StraightToSdl(benchmark::State& state) {
  const auto texels = Texels();
  tln::render::SdlBaseline baseline(kWidth, kHeight, kSide, kSide, texels.data());
  if (!baseline.IsReady()) {
    state.SkipWithError("no SDL software renderer");
    return;
  }
  const auto quads = Quads();
  for (auto _ : state) baseline.DrawFrame(quads.data(), int(quads.size()));
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(StraightToSdl)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
