// The terrain's passes on a level of size 32 (1024 tiles in 16 blocks), every tile in view, at
// 1024 x 768 off-screen on llvmpipe: the engine started on a copy of the sample (for its terrain
// shaders), a flat terrain made on a client world, the camera 250 units above its middle
// looking straight down, the sun's splits fitted once. Timed: the shadow-receiving passes 4
// and 5 into a shadow mask of half the frame's size, the frame cleared, the main pass 0,
// EndScene, Present and the wait for the GL context to finish.
//
// The yardstick draws the same in raw GL in the same run: the blocks' own vertex bytes and the
// shared strip indices read back from the renderer, one draw per run of tiles and layer as the
// terrain makes them, the same texels (read back from the renderer before any frame is timed),
// with programs of its own doing what the terrain shaders do (the mask's shadow map reads
// white).
//
// Last, the sample level's start view: the level loaded, the level's own camera, the world's
// whole frame (the sun's splits, the normals, the shadow passes, the main pass, the composite,
// the grass and the rest), against the 16.7 ms a frame has at 60 Hz.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/gl_baseline.h"
#include "bench/support/frame_pair.h"
#include "bench/support/terrain_copy.h"
#include "core/Kernel.h"
#include "engine/app/Camera.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"
#include "tests/support/sample_app.h"

namespace {

using tln_bench::TimeFrames;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kLevelSize = 32;
constexpr double kTarget = 1.3;

struct Bench {
  bool Start();
  void Stop();
  // One frame of passes 4, 5 and 0.
  void Frame();
  // The L = 32 terrain goes and the sample level comes, seen from its own camera.
  bool LoadSampleLevel();
  void WorldFrame();

  std::unique_ptr<tln_test::SampleAppFolder> folder;
  std::unique_ptr<tln_test::HookedApp> app;
  std::unique_ptr<tln::CClient> client;
  tln::Level level;
  std::unique_ptr<tln::Landscape> land;
  tln::IRenderer* renderer = nullptr;
  tln::World* world = nullptr;
  int mask = -1;
  CMatrix view;
  CMatrix projection;
  CVector eye;
  uint32_t clear = 0;
  int pluginDraws = 0;
  std::string error;
  bool ready = false;
  bool sampleLevel = false;
};

Bench g_bench;
double g_pluginMs = 0.0;
double g_rawMs = 0.0;
double g_startViewMs = 0.0;
int g_rawDraws = 0;
std::vector<uint32_t> g_pluginPixels;
std::vector<uint32_t> g_rawPixels;

tln::IRendererControl* Control() {
  return static_cast<tln::IRendererControl*>(g_bench.renderer->QueryInterface(tln::kRendererControlId));
}

bool Bench::Start() {
  folder = std::make_unique<tln_test::SampleAppFolder>("tln_bench_terrain_frame_");
  if (!folder->ready()) return error = "no copy of the sample", false;
  app = std::make_unique<tln_test::HookedApp>();
  if (!tln_test::SampleAppFolder::Start(*app)) {
    error = "the engine did not start on the sample; its log:\n" + tln_test::ReadFile(app->GetLogPath().c_str());
    return false;
  }
  renderer = app->GetRenderer();
  if (!renderer) return error = "no renderer: rendrix.so and rendrix-shaderc beside the benchmark", false;
  if (!renderer->ResetDevice(nullptr, kWidth, kHeight, false)) return error = "no 1024 x 768 device", false;
  client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  world = client->GetWorld();
  level.SetLevelSize(kLevelSize);
  world->SetCurrentLevel(&level);
  land = std::make_unique<tln::Landscape>();
  land->SetWorld(world);
  world->SetLandscape(land.get());
  if (!land->CreateFlat(0.0f) || land->GetLevelSize() != kLevelSize) return error = "no terrain of level size 32", false;
  // Every tile in view.
  tln::SceneGraph& sg = *world->GetSceneGraph();
  tln::VisibleSet& set = sg.GetQueue(sg.GetCurrentQueue()).set;
  set.Clear();
  for (int z = 0; z < kLevelSize; ++z) {
    for (int x = 0; x < kLevelSize; ++x) {
      tln::VisCell& cell = sg.GetVisCell(x, z);
      cell.SetGridPos(x, z);
      set.AddCell(&cell);
    }
  }
  const float middle = float(land->GetCellsPerSide()) * land->GetCellSize() * 0.5f;
  eye = CVector(middle, 250.0f, middle);
  const CVector at(middle, 0.0f, middle);
  const CVector up(0.0f, 0.0f, 1.0f);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 70.0f * 3.14159265f / 180.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
  renderer->SetCameraViewMatrix(view);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
  CMatrix camera;
  renderer->GetCameraMatrix(&camera);
  world->GetShadowMap().Update(camera, projection, world->GetSunVector(), 30.0f, 4);
  if (!renderer->CreateRenderTexture(&mask, kWidth / 2, kHeight / 2, 0, 0)) return error = "no shadow mask target", false;
  clear = world->GetFogColor();
  tln::IRendererControl* control = Control();
  if (control) {
    control->ClearCalls();
    control->EnableCallLog(true);
  }
  Frame();
  if (control) {
    control->EnableCallLog(false);
    for (int i = 0; i < control->CallCount(); ++i) pluginDraws += std::strncmp(control->Call(i), "Draw", 4) == 0;
    control->ClearCalls();
  }
  if (int(land->GetMainTiles().size()) != kLevelSize * kLevelSize) return error = "not every tile was drawn", false;
  ready = true;
  return true;
}

void Bench::Frame() {
  renderer->BeginScene();
  land->ClearTileLists();
  renderer->SetCullMode(1, 0);
  if (renderer->SetRenderTarget(&mask, 1)) {
    renderer->Clear(tln::IRenderer::kClearTarget | tln::IRenderer::kClearDepth, 0xFF0000FFu);
    land->Render(4, 0);
    land->Render(5, 0);
    renderer->RestoreRenderTarget();
  }
  renderer->Clear(tln::IRenderer::kClearTarget | tln::IRenderer::kClearDepth, clear);
  land->Render(0, 0);
  renderer->EndScene();
  renderer->Present();
  tln_bench::FinishCurrentGl();
}

// The level file's camera as the game sets it: the view moved to its position and turned by
// its angles, its field of view fitted to the window, the far plane at 2000.
bool Bench::LoadSampleLevel() {
  if (sampleLevel) return true;
  world->SetLandscape(nullptr);
  land.reset();
  world->SetCurrentLevel(nullptr);
  tln::LevelCamera start;
  if (world->Load(CStr("data/maps/sample.ssl"), &start, true) != 1) return false;
  tln::CCamera camera;
  camera.SetRotation(start.yaw, start.pitch, start.roll);
  camera.SetFov(camera.GetFov(), float(kWidth), float(kHeight));
  Matrix44 translation, angles;
  translation._41 = -start.worldOrigin.x;
  translation._42 = -start.worldOrigin.y;
  translation._43 = -start.worldOrigin.z;
  camera.GetRotationMatrix(angles);
  D3DXMatrixMultiply(&view, &translation, &angles);
  const float nearDist = g_Kernel->GetEngineCfg().worldMinViewDistance.GetFloat();
  D3DXMatrixPerspectiveFovLH(&projection, camera.GetFovY() * 0.017453292f, camera.GetAspect(), nearDist, 2000.0f);
  renderer->SetCameraViewMatrix(view);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
  world->Update();
  sampleLevel = true;
  return true;
}

void Bench::WorldFrame() {
  renderer->BeginScene();
  world->Render();
  renderer->EndScene();
  renderer->Present();
  tln_bench::FinishCurrentGl();
}

void Bench::Stop() {
  if (world && sampleLevel) world->Unload(true);
  if (world && land) {
    world->SetLandscape(nullptr);
    land.reset();
    world->SetCurrentLevel(nullptr);
  }
  if (renderer && mask >= 0) renderer->ReleaseTexture(&mask);
  client.reset();
  tln::g_Client = nullptr;
  if (app) app->Shutdown();
  app.reset();
  folder.reset();
}

bool Ready(benchmark::State& state) {
  if (g_bench.ready) return true;
  state.SkipWithError(("no terrain: " + g_bench.error).c_str());
  return false;
}

void TerrainPasses(benchmark::State& state) {
  if (!Ready(state) || g_bench.sampleLevel) return;
  g_pluginMs = TimeFrames(state, [] { g_bench.Frame(); });
  tln::IRendererControl* control = Control();
  g_pluginPixels.assign(size_t(kWidth) * size_t(kHeight), 0);
  if (!control || !control->ReadBackBuffer(g_pluginPixels.data(), kWidth, kHeight)) g_pluginPixels.clear();
}
BENCHMARK(TerrainPasses)->Unit(benchmark::kMillisecond);

// The blocks in the order ReadTerrain gives them (by block number), with what the mask reads.
bool ReadMask(tln_bench::TexelCopies& texels, tln_bench::GlBaseline::TerrainLighting& out) {
  tln::Landscape& l = *g_bench.land;
  tln::IRenderer* r = g_bench.renderer;
  out.lit = texels.Of(r->GetDefaultTexture(tln::IRenderer::kDefaultFurColour), true);
  for (int e = 0; e < l.GetBlockCount(); ++e) {
    tln_bench::GlBaseline::TerrainLighting::Block block;
    block.blend = l.GetBlock(e).blendMaps[0] >= 0 ? texels.Of(l.GetBlock(e).blendMaps[0], false) : out.lit;
    out.blocks.push_back(block);
  }
  const CVector& sun = g_bench.world->GetSunVector();
  const float sunDir[4] = {sun.x, sun.y, sun.z, 0.0f};
  std::memcpy(out.sunDir, sunDir, sizeof sunDir);
  out.featureSize = out.maskSize = {kWidth / 2, kHeight / 2};
  return true;
}

void RawGl(benchmark::State& state) {
  if (!Ready(state) || g_bench.sampleLevel) return;
  tln_bench::GlBaseline gl(kWidth, kHeight);
  tln_bench::TexelCopies texels(g_bench.renderer, &gl);
  tln_bench::GlBaseline::Terrain terrain;
  tln_bench::GlBaseline::TerrainLighting lighting;
  const bool prepared = gl.IsReady() &&
                        tln_bench::ReadTerrain(g_bench.renderer, *g_bench.world, texels, g_bench.eye, terrain) &&
                        gl.PrepareTerrain(terrain) && ReadMask(texels, lighting) && gl.PrepareLighting(lighting);
  if (!prepared) {
    state.SkipWithError(("the raw side's set-up failed: " + gl.Error()).c_str());
    return;
  }
  g_rawMs = TimeFrames(state, [&] { gl.DrawTerrainPasses(g_bench.view, g_bench.projection, g_bench.clear); });
  g_rawDraws = gl.TerrainPassesDraws();
  g_rawPixels = gl.ReadPixels();
}
BENCHMARK(RawGl)->Unit(benchmark::kMillisecond);

void SampleStartView(benchmark::State& state) {
  if (!Ready(state)) return;
  if (!g_bench.LoadSampleLevel()) {
    state.SkipWithError("the sample level did not load");
    return;
  }
  g_startViewMs = TimeFrames(state, [] { g_bench.WorldFrame(); });
}
BENCHMARK(SampleStartView)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The plug-in's window and the yardstick's context are off-screen without a display.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_bench.Start()) {
    std::printf("the terrain did not start: %s\n", g_bench.error.c_str());
  } else {
    // Both sides sample the same texels from the first timed frame on.
    tln_bench::TexelCopies read(g_bench.renderer, nullptr);
    tln_bench::GlBaseline::Terrain terrain;
    (void)tln_bench::ReadTerrain(g_bench.renderer, *g_bench.world, read, g_bench.eye, terrain);
    tln_bench::GlBaseline::TerrainLighting lighting;
    (void)ReadMask(read, lighting);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* what = "passes 4, 5 and 0 of a level of size 32, every tile in view, at 1024 x 768";
  int result = 0;
  if (g_pluginMs <= 0.0 || g_rawMs <= 0.0) {
    std::printf("%s: a side did not run (plug-in %.2f ms, raw GL %.2f ms)\n", what, g_pluginMs, g_rawMs);
    result = 1;
  } else {
    size_t ground = 0;
    for (uint32_t pixel : g_pluginPixels) ground += (pixel & 0xFFFFFFu) != (g_bench.clear & 0xFFFFFFu);
    std::printf("%s: draws a frame: plug-in %d, raw GL %d; the ground covers %.1f%% of the plug-in's frame\n", what,
                g_bench.pluginDraws, g_rawDraws, g_pluginPixels.empty() ? 0.0 : 100.0 * double(ground) / double(g_pluginPixels.size()));
    for (int tolerance : {2, 8}) {
      const double share = tln_bench::AgreeingShare(g_pluginPixels, g_rawPixels, tolerance);
      if (share >= 0.0) std::printf("%s: %.1f%% of the two sides' pixels agree within %d/255\n", what, 100.0 * share, tolerance);
    }
    const double ratio = g_pluginMs / g_rawMs;
    std::printf("%s: plug-in %.2f ms/frame, raw GL %.2f ms/frame; ratio %.2f, target %.2f: %s\n", what, g_pluginMs,
                g_rawMs, ratio, kTarget, ratio <= kTarget ? "met" : "missed");
  }
  if (g_startViewMs > 0.0) {
    std::printf("the sample level's start view, the world's whole frame: %.2f ms/frame against %.1f ms at 60 Hz: %s\n",
                g_startViewMs, tln_bench::kFrameBudgetMs, g_startViewMs <= tln_bench::kFrameBudgetMs ? "met" : "missed");
  }
  g_bench.Stop();
  return result;
}
