// 1,000 boxes of one material a frame at 1024 x 768, off-screen, lit by one directional light
// through fixed-function lighting and textured: through the renderer plug-in's IRenderer as a
// model renderer draws its meshes (PushWorldMatrix, SetStreamSource and DrawIndexed per box), and
// in raw GL (one uniform and one glDrawElementsBaseVertex per box), in the same run. Each frame
// ends with glFinish, the plug-in's after its Present on the context Present leaves current. The
// plug-in's frame should take at most 1.5 times the raw one.
// Each side's first frame is read back before the timing, and the share of pixels on which the
// two agree is printed with the figures: both should draw the same picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/gl_baseline.h"
#include "bench/support/frame_pair.h"
#include "bench/support/plugin_renderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/box_frame.h"
#include "tests/support/tga_image.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kBoxes = 1000;
constexpr int kSide = 64;
constexpr uint32_t kClear = 0xFF203040u;

double g_pluginMs = 0.0;
double g_rawMs = 0.0;
tln_bench::FramePixels g_frames;

uint32_t Texel(int x, int y) { return ((x / 8 + y / 8) % 2) ? 0xFFE0C080u : 0xFF806040u; }

std::vector<uint32_t> Texels() {
  std::vector<uint32_t> texels;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) texels.push_back(Texel(x, y));
  }
  return texels;
}

void ThroughIRenderer(benchmark::State& state) {
  tln_bench::PluginRenderer plugin;
  tln::IRenderer* r = plugin.renderer;
  if (!r || !r->CreateDevice() || !r->ResetDevice(nullptr, kWidth, kHeight, false)) {
    state.SkipWithError("no renderer: rendrix.so beside the benchmark, and a GL 3.3 device");
    if (r) r->Release();
    return;
  }
  const std::string file =
      tln_bench::PutFile("/tmp/bench_renderer_boxes.tga", tln_test::MakeTga(kSide, kSide, Texel));
  int texture = -1;
  r->LoadTexture(&texture, CStr(file.c_str()), 4);
  const tln_test::BoxBuffers buffers = tln_test::MakeBoxBuffers(r, tln_test::MakeBoxMesh());
  const tln_test::BoxScene scene = tln_test::MakeBoxScene(kBoxes);
  auto frame = [&] {
    tln_test::DrawBoxFrame(r, scene, buffers, texture, kClear);
    tln_bench::FinishCurrentGl();
  };
  // The program and the device's copies are made by the first frame, not timed.
  frame();
  g_frames.plugin.assign(size_t(kWidth) * kHeight, 0);
  auto* control = static_cast<tln::IRendererControl*>(r->QueryInterface(tln::kRendererControlId));
  if (!control || !control->ReadBackBuffer(g_frames.plugin.data(), kWidth, kHeight)) g_frames.plugin.clear();
  tln_bench::TimeFrames(state, &g_pluginMs, frame);
  state.SetItemsProcessed(state.iterations() * kBoxes);
  tln_test::ReleaseBoxBuffers(r, buffers);
  r->ReleaseTexture(&texture);
  r->Release();
}
BENCHMARK(ThroughIRenderer)->Unit(benchmark::kMillisecond);

void RawGl(benchmark::State& state) {
  tln_bench::GlBaseline gl(kWidth, kHeight);
  const tln_test::BoxMesh mesh = tln_test::MakeBoxMesh();
  const auto texels = Texels();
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
  if (!gl.IsReady() || !gl.PrepareBoxes(mesh.vertices.data(), mesh.indices.data(), kSide, texels.data(), lighting)) {
    state.SkipWithError(("no GL 3.3 context: " + gl.Error()).c_str());
    return;
  }
  const tln_test::BoxScene scene = tln_test::MakeBoxScene(kBoxes);
  auto frame = [&] { gl.DrawBoxes(scene.worlds.data(), kBoxes, scene.view, scene.projection, kClear); };
  frame();
  g_frames.raw = gl.ReadPixels();
  tln_bench::TimeFrames(state, &g_rawMs, frame);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(RawGl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return tln_bench::PrintFramePair("1,000 lit boxes of one material at 1024 x 768", g_pluginMs, g_rawMs, 1.5, g_frames);
}
