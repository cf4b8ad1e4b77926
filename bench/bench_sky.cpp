// The sky pass at 1024 x 768, off-screen: the weather manager's cloud dome (its 400 vertices
// rebuilt and copied into their buffer, then drawn for the current weather's clouds, the next
// weather's and the stars at midnight) through the renderer plug-in, beside the same grid drawn
// three times with the same states in raw GL (one program, the vertices written anew each
// frame), in the same run. Each frame ends with glFinish. The plug-in's frame should take at
// most 1.3 times the raw one.
//
// Also the lens flare's occlusion test on the sample level: one trace a frame from the eye
// along the sun through the scene graph against the terrain and the models, the cost the halo
// pass adds each frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/frame_pair.h"
#include "core/Kernel.h"
#include "engine/Weather/Weather.h"
#include "engine/Weather/WeatherClock.h"
#include "engine/Weather/WeatherManager.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/level/Level.h"
#include "engine/world/LensFlare.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/support/sample_app.h"
#include "tests/support/tga_image.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kSide = 128;
constexpr uint32_t kClear = 0xFF406080u;

tln_bench::FramePair g_pair(kWidth, kHeight);

uint32_t CloudTexel(int x, int y) { return uint32_t(((x ^ y) * 2) & 0xFF) << 24 | 0xFFFFFFu; }
uint32_t StarTexel(int x, int y) { return (x * 7 + y * 13) % 61 == 0 ? 0xFFFFFFFFu : 0xFF000000u; }
double Frame() { return 16.0; }

// Looking up from the origin into the dome, as the camera that sees the sky does.
void LookUp(CMatrix* view, CMatrix* projection) {
  const CVector eye(0, 0, 0), at(0.3f, 1.0f, 0.5f), up(0, 0, 1);
  D3DXMatrixLookAtLH(view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(projection, 1.0471976f, float(kWidth) / float(kHeight), 0.1f, 800.0f);
}

// Two weathers (the current and the next) over a level of 8 tiles, at midnight: the stars show.
struct SkyScene {
  tln::Level level;
  tln::WeatherManager manager;
  SkyScene() {
    tln::RegisterWeatherClassRecords();
    tln::SetWeatherClock(&Frame, &Frame);
    if (g_Kernel && g_Kernel->m_engineCfg) g_Kernel->m_engineCfg->weather_PathToTextures.SetFromText(":/tmp/", true);
    tln_bench::PutFile("/tmp/bench_sky_clouds.tga", tln_test::MakeTga(kSide, kSide, CloudTexel));
    tln_bench::PutFile("/tmp/bench_sky_stars.tga", tln_test::MakeTga(kSide, kSide, StarTexel));
    level.SetSkyType(1);
    level.SetLevelSize(8);
    manager.SetLevelSource([this] { return &level; });
    manager.SetGameDateHook([](int out[3]) { out[0] = out[1] = out[2] = 0; });
    manager.AddWeather(CStr("a"), CStr("WeatherClear"));
    manager.AddWeather(CStr("b"), CStr("WeatherFoggy"));
    const float common[][2] = {{0, 18000}, {1, 68400}, {2, 5400}, {3, 5400}, {22, 3600}, {23, 3600}, {24, 21600}, {25, 3600}};
    for (const auto& c : common) manager.SetCommonParam(static_cast<int>(c[0]), c[1]);
    for (int i = 0; i < 2; ++i) manager.GetWeather(i)->ChangeCloudTexture(CStr("bench_sky_clouds.tga"));
    manager.SetStarsTexture(CStr("bench_sky_stars.tga"));
    manager.SetLevelWeathers(CStr("a b"));
    manager.CreateCloudBuffers();
    manager.Update();
  }
  ~SkyScene() { tln::SetWeatherClock(nullptr, nullptr); }
};

void ThroughIRenderer(benchmark::State& state) {
  tln_bench::PluginRenderer plugin;
  tln::IRenderer* r = g_pair.OpenPlugin(state, plugin);
  if (!r) return;
  {
    SkyScene sky;
    CMatrix view, projection;
    LookUp(&view, &projection);
    r->SetCameraViewMatrix(view);
    r->SetViewMatrix(view);
    r->SetProjectionMatrix(projection);
    auto frame = [&] {
      r->BeginScene();
      r->Clear(tln::IRenderer::kClearTarget, kClear);
      sky.manager.FillCloudGrid();
      sky.manager.RenderClouds();
      r->EndScene();
      r->Present();
    };
    g_pair.TimePlugin(state, r, frame);
    if (sky.manager.GetStarsFactor() <= 0.0f) state.SkipWithError("the stars are not drawn");
  }
  r->Release();
}
BENCHMARK(ThroughIRenderer)->Unit(benchmark::kMillisecond);

void RawGl(benchmark::State& state) {
  tln_bench::GlBaseline gl(kWidth, kHeight);
  const auto clouds = tln_bench::Texels(kSide, CloudTexel);
  const auto stars = tln_bench::Texels(kSide, StarTexel);
  if (!g_pair.RawReady(state, gl,
                       gl.PrepareClouds(tln::WeatherManager::GetCloudIndices(), tln::kCloudIndices, kSide, clouds.data(),
                                        stars.data()))) {
    return;
  }
  // The grid and the colours the manager makes, with no renderer behind it (the plug-in's side
  // has let its renderer go).
  tln::SetRendererQuery(nullptr);
  SkyScene sky;
  sky.manager.FillCloudGrid();
  std::vector<uint8_t> vertices(sizeof(tln::CloudVertex) * tln::kCloudVertices);
  CMatrix view, projection;
  LookUp(&view, &projection);
  CMatrix viewProjection;
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  const auto rgb = [](const tln::Weather* w) {
    const CVector c = *w->CurrentColor(tln::WeatherManager::kSky);
    const auto channel = [](float v) { return uint32_t(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f); };
    return channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
  };
  // As the manager draws them at blend 0: the current clouds whole, the next ones not at all,
  // the stars at half.
  const uint32_t factors[3] = {0xFF000000u | rgb(sky.manager.GetCurrent()), rgb(sky.manager.GetNext()), 0x80000000u};
  auto frame = [&] {
    std::memcpy(vertices.data(), sky.manager.GetCloudGrid(), vertices.size());
    gl.DrawClouds(vertices.data(), viewProjection, factors, kClear);
  };
  g_pair.TimeRaw(state, gl, frame);
}
BENCHMARK(RawGl)->Unit(benchmark::kMillisecond);

// The halo pass's trace on the sample level from the start view's eye along its sun.
void FlareOcclusion(benchmark::State& state) {
  const tln_test::SampleAppFolder folder("bench_sky_");
  tln_test::HookedApp app;
  if (!folder.ready() || !tln_test::SampleAppFolder::Start(app)) {
    state.SkipWithError("the sample does not start");
    return;
  }
  {
    auto client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    tln::World& world = *client->GetWorld();
    tln::LevelCamera camera;
    if (world.Load(CStr("data/maps/sample.ssl"), &camera, true) != 1) {
      state.SkipWithError("the sample level does not load");
    } else {
      tln::IRenderer* r = app.GetRenderer();
      CMatrix view;
      const CVector eye(52.0f, 18.0f, 36.0f), at(32.0f, 4.0f, 58.0f), up(0.0f, 1.0f, 0.0f);
      D3DXMatrixLookAtLH(&view, &eye, &at, &up);
      r->SetCameraViewMatrix(view);
      r->SetViewMatrix(view);
      tln::LensFlare& flare = world.GetLensFlare();
      const CVector sun = world.GetSunVector();
      for (auto _ : state) benchmark::DoNotOptimize(flare.IsHidden(sun));
    }
    world.Unload(true);
    tln::g_Client = nullptr;
  }
  app.Shutdown();
}
BENCHMARK(FlareOcclusion)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return g_pair.Run(argc, argv, "the sky pass (two weathers and the stars) at 1024 x 768", 1.3);
}
