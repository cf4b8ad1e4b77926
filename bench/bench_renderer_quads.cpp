// 2,000 textured, alpha-blended interface quads a frame at 1024 x 768, off-screen: through the
// renderer plug-in's IRenderer as the interface's text draws them (pre-transformed vertices
// written into locked dynamic vertices, batches of 512 quads drawn as indexed triangle lists
// over one shared index buffer), and the same quads in raw GL (one buffer, one program, one
// draw), in the same run. Both sides write the vertices anew each frame, and each frame ends
// with glFinish. The plug-in's frame should take at most 1.3 times the raw one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/frame_pair.h"
#include "core/random.h"
#include "render/IRenderer.h"
#include "tests/support/tga_image.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
tln_bench::FramePair g_pair(kWidth, kHeight);
constexpr int kQuads = 2000;
constexpr int kBatchQuads = 512;
constexpr int kSide = 32;
constexpr int kVertexBytes = 28;
constexpr int kAlphaReference = 8;
constexpr uint32_t kClear = 0xFF000000u;


struct Quad {
  float x0, y0, x1, y1;
  uint32_t argb;
};

uint32_t Texel(int x, int y) { return uint32_t((x * 8) << 24 | (y * 8) << 8 | 0xFF); }

std::vector<Quad> Quads() {
  std::vector<Quad> quads;
  tln::SRand(1);
  for (int i = 0; i < kQuads; ++i) {
    const float x = float(tln::Rand() % (kWidth - 48));
    const float y = float(tln::Rand() % (kHeight - 48));
    const float size = float(16 + tln::Rand() % 32);
    quads.push_back({x, y, x + size, y + size, 0x80000000u | uint32_t(tln::Rand()) << 8 | 0xFF});
  }
  return quads;
}

// The quads' corners as the interface writes them: top-left, top-right, bottom-right,
// bottom-left.
void WriteQuads(uint8_t* at, const Quad* quads, int count) {
  for (int i = 0; i < count; ++i, at += 4 * kVertexBytes) {
    const Quad& q = quads[i];
    tln::WriteScreenVertex(at, q.x0, q.y0, 0.9f, 1.0f, q.argb, 0, 0);
    tln::WriteScreenVertex(at + kVertexBytes, q.x1, q.y0, 0.9f, 1.0f, q.argb, 1, 0);
    tln::WriteScreenVertex(at + 2 * kVertexBytes, q.x1, q.y1, 0.9f, 1.0f, q.argb, 1, 1);
    tln::WriteScreenVertex(at + 3 * kVertexBytes, q.x0, q.y1, 0.9f, 1.0f, q.argb, 0, 1);
  }
}

void ThroughIRenderer(benchmark::State& state) {
  tln_bench::PluginRenderer plugin;
  tln::IRenderer* r = g_pair.OpenPlugin(state, plugin);
  if (!r) return;
  int texture = -1;
  const std::string file =
      tln_bench::PutFile("/tmp/bench_renderer_quads.tga", tln_test::MakeTga(kSide, kSide, Texel));
  r->LoadTexture(&texture, CStr(file.c_str()), 4);
  // The interface's buffers: the dynamic vertices of its format, and one index buffer of a
  // batch's triangles.
  const int vertices = r->GetDynamicVertexBuffer(4);
  const int indices = r->CreateIndexBuffer(kBatchQuads * 6, 0);
  if (auto* idx = static_cast<uint16_t*>(r->LockIndexBuffer(indices, 0, kBatchQuads * 6, 0))) {
    for (int q = 0; q < kBatchQuads; ++q) {
      const auto b = uint16_t(4 * q);
      const uint16_t six[6] = {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)};
      std::copy(six, six + 6, idx + 6 * q);
    }
  }
  r->UnlockIndexBuffer(indices);
  const auto quads = Quads();
  auto frame = [&] {
    r->BeginScene();
    r->Clear(tln::IRenderer::kClearTarget, kClear);
    r->SetTexture(0, &texture, -1.0);
    r->PushViewMatrix();
    r->BeginTextDraw();
    r->SetStateA(0);
    r->SetBlendMode(tln::IRenderer::kBlendAlpha);
    r->SetAlphaRef(kAlphaReference);
    r->SetTextureStageOp(0, tln::IRenderer::kChannelColour, 4);
    r->SetTextureStageOp(0, tln::IRenderer::kChannelAlpha, 4);
    for (int done = 0; done < kQuads; done += kBatchQuads) {
      const int n = std::min(kBatchQuads, kQuads - done);
      int first = 0;
      if (auto* at = static_cast<uint8_t*>(r->LockDynamicVertices(vertices, n * 4, 0, &first))) {
        WriteQuads(at, quads.data() + done, n);
      }
      r->UnlockVertexBuffer(vertices);
      r->SetStreamSource(vertices);
      r->SetIndices(indices, first);
      r->DrawIndexedPrimitive(tln::IRenderer::kTriangleList, 0, n * 4, 0, n * 2);
    }
    r->SetTextureStageOp(0, tln::IRenderer::kChannelColour, 2);
    r->SetTextureStageOp(0, tln::IRenderer::kChannelAlpha, 2);
    r->SetInterfaceFlag(0);
    r->RestoreBlendMode();
    r->RestoreStateA();
    r->PopViewMatrix(0);
    r->EndScene();
    r->Present();
  };
  g_pair.TimePlugin(state, r, frame);
  state.SetItemsProcessed(state.iterations() * kQuads);
  r->ReleaseIndexBuffer(indices);
  r->ReleaseVertexBuffer(vertices);
  r->ReleaseTexture(&texture);
  r->Release();
}
BENCHMARK(ThroughIRenderer)->Unit(benchmark::kMillisecond);

void RawGl(benchmark::State& state) {
  tln_bench::GlBaseline gl(kWidth, kHeight);
  const auto texels = tln_bench::Texels(kSide, Texel);
  if (!g_pair.RawReady(state, gl, gl.PrepareQuads(kQuads, kSide, texels.data(), kAlphaReference))) return;
  const auto quads = Quads();
  std::vector<uint8_t> vertices(size_t(kQuads) * 4 * kVertexBytes);
  auto frame = [&] {
    WriteQuads(vertices.data(), quads.data(), kQuads);
    gl.DrawQuads(vertices.data(), kClear);
  };
  g_pair.TimeRaw(state, gl, frame);
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(RawGl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return g_pair.Run(argc, argv, "2,000 interface quads at 1024 x 768", 1.3); }
