// 1,000 boxes of one material a frame at 1024 x 768, off-screen, lit by one directional light
// through fixed-function lighting and textured: through the renderer plug-in's IRenderer as a
// model renderer draws its meshes (PushWorldMatrix, SetStreamSource and DrawIndexed per box), and
// in raw GL (one uniform and one glDrawElementsBaseVertex per box), in the same run. Each frame
// ends with glFinish. The plug-in's frame should take at most 1.5 times the raw one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/frame_pair.h"
#include "tests/support/box_frame.h"
#include "tests/support/tga_image.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
tln_bench::FramePair g_pair(kWidth, kHeight);
constexpr int kBoxes = 1000;
constexpr int kSide = 64;
constexpr uint32_t kClear = 0xFF203040u;

uint32_t Texel(int x, int y) { return ((x / 8 + y / 8) % 2) ? 0xFFE0C080u : 0xFF806040u; }

void ThroughIRenderer(benchmark::State& state) {
  tln_bench::PluginRenderer plugin;
  tln::IRenderer* r = g_pair.OpenPlugin(state, plugin);
  if (!r) return;
  const std::string file =
      tln_bench::PutFile("/tmp/bench_renderer_boxes.tga", tln_test::MakeTga(kSide, kSide, Texel));
  int texture = -1;
  r->LoadTexture(&texture, CStr(file.c_str()), 4);
  const tln_test::BoxBuffers buffers = tln_test::MakeBoxBuffers(r, tln_test::MakeBoxMesh());
  const tln_test::BoxScene scene = tln_test::MakeBoxScene(kBoxes);
  g_pair.TimePlugin(state, r, [&] { tln_test::DrawBoxFrame(r, scene, buffers, texture, kClear); });
  state.SetItemsProcessed(state.iterations() * kBoxes);
  tln_test::ReleaseBoxBuffers(r, buffers);
  r->ReleaseTexture(&texture);
  r->Release();
}
BENCHMARK(ThroughIRenderer)->Unit(benchmark::kMillisecond);

void RawGl(benchmark::State& state) {
  tln_bench::GlBaseline gl(kWidth, kHeight);
  const tln_test::BoxMesh mesh = tln_test::MakeBoxMesh();
  const auto texels = tln_bench::Texels(kSide, Texel);
  const tln::RendererFixedLight light = tln_test::BoxLight();
  const tln::RendererMaterial material = tln_test::BoxMaterial();
  tln_bench::BoxLighting lighting;
  for (int k = 0; k < 3; ++k) {
    lighting.toLight[k] = -light.direction[k];
    lighting.lightDiffuse[k] = light.diffuse[k];
    lighting.lightAmbient[k] = light.ambient[k];
    lighting.materialDiffuse[k] = material.diffuse[k];
    lighting.materialAmbient[k] = material.ambient[k];
  }
  const bool prepared = gl.PrepareBoxes(mesh.vertices.data(), mesh.indices.data(), kSide, texels.data(), lighting);
  if (!g_pair.RawReady(state, gl, prepared)) return;
  const tln_test::BoxScene scene = tln_test::MakeBoxScene(kBoxes);
  g_pair.TimeRaw(state, gl, [&] { gl.DrawBoxes(scene.worlds.data(), kBoxes, scene.view, scene.projection, kClear); });
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(RawGl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return g_pair.Run(argc, argv, "1,000 lit boxes of one material at 1024 x 768", 1.5);
}
