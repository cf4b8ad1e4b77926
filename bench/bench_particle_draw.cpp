// Particle sprites at 1024 x 768, off-screen on llvmpipe: the engine started on a copy of the
// sample (for the particle effects and the blob), 500 instances of one additive sprite system
// of 200 particles each (100,000 quads) on a grid in front of a fixed camera, each frame drawn
// instance by instance through ParticleSystemInterface::Render, which writes the vertices anew.
// Beside it in the same run, raw GL writes the same format-23 vertices of the same particles into
// one mapped buffer and draws them at once. Each frame ends with glFinish. The plug-in's frame
// should take at most 1.5 times the raw one.
//
// Also the batching of single-static systems: 300 instances of a system that keeps one still
// particle, drawn as the particles server draws a batch (one Render over all of them) beside one
// Render each, with the calls and draws the renderer's call log counts for each way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/frame_pair.h"
#include "core/random.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/Obb.h"
#include "engine/scene/particles/ParticleRender.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "physics/IPhysicEffect.h"
#include "physics/engine/EngineNovodex.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"
#include "tests/support/sample_app.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kInstances = 500;
constexpr int kParticles = 200;
constexpr int kBatched = 300;
constexpr float kTarget = 1.5f;
constexpr uint32_t kClear = 0xFF000000u;
// The sprite's half size: small, so that the frame measures vertices more than filled pixels.
constexpr float kScale = 0.08f;

tln_bench::FramePair g_pair(kWidth, kHeight);

// Sprites spread within a unit of their instance, additive with the blob, one colour, living on.
std::string SpriteSystem(bool still) {
  const std::string emitter = still ? "<Emitter EmitterType=\"1\" Rate=\"10\" MaxDistance=\"1\"/>"
                                    : "<Emitter EmitterType=\"1\" Rate=\"4000\" MaxDistance=\"1\"/>";
  return std::string("<?xml version=\"1.0\"?>\n<ParticleSystem Name=\"bench\" PositionDependency=\"Full\">"
                     "<RenderParticlesAttribute ParticleRenderType=\"SPRITES\" SpriteScaleX=\"") +
         std::to_string(kScale) + "\" SpriteScaleY=\"" + std::to_string(kScale) +
         "\"/><ParticlesAttribute Lifespan=\"2000000\"/>"
         "<ShadingAttribute Color=\"4227327\" Transparency=\"4210752\" BlendState=\"1\" "
         "BlobMap=\"data/effects/fire/blob.tga\"/>" +
         emitter + (still ? "<Expressions><Expression Value=\"if (time &gt; 0.01) rate = 0;\"/></Expressions>" : "") +
         "</ParticleSystem>\n";
}

struct Scene {
  std::unique_ptr<tln_test::SampleAppFolder> folder;
  std::unique_ptr<tln_test::HookedApp> app;
  tln::IRenderer* renderer = nullptr;
  tln::cEngineNovodex physics;
  tln::SceneHost host;
  std::unique_ptr<tln::ParticleSystemInterface> sprites;
  std::unique_ptr<tln::ParticleSystemInterface> still;
  std::vector<tln::ParticleInstance*> instances;
  std::vector<tln::ParticleInstance*> stillInstances;
  std::vector<Matrix44> worlds;
  Matrix44 view;
  Matrix44 projection;
  // The drawn particles as the raw side writes them: world centre, size, colour, offset.
  struct Flat {
    CVector centre;
    float size;
    uint32_t colour;
    int16_t offsetU, offsetV;
  };
  std::vector<Flat> flat;
  std::string error;

  bool Start();
  // Gives back the instances, the systems and the effects, and shuts the engine down.
  void Stop();
  tln::ParticleSystemInterface* Load(const std::string& name, const std::string& text) {
    // Into the copy of the sample, where the file server finds it.
    const std::string file = "data/effects/" + name;
    tln_test::WriteFile((folder->root() / "sample" / file).string(), text);
    return tln::LoadParticleSystem(file.c_str());
  }
  void Update(tln::ParticleSystemInterface* system, std::vector<tln::ParticleInstance*>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      tln::ParticleUpdateArgs args;
      args.instance = list[i];
      args.world = &worlds[i];
      Aabb bounds;
      args.bounds = &bounds;
      args.dt = 0.05f;
      args.emit = true;
      system->Update(&args);
    }
  }
  void SetCamera() {
    renderer->SetCameraViewMatrix(view);
    renderer->SetViewMatrix(view);
    renderer->SetProjectionMatrix(projection);
  }
};

Scene g_scene;

bool Scene::Start() {
  folder = std::make_unique<tln_test::SampleAppFolder>("tln_bench_particle_draw_");
  if (!folder->ready()) return error = "no copy of the sample", false;
  app = std::make_unique<tln_test::HookedApp>();
  if (!tln_test::SampleAppFolder::Start(*app)) {
    error = "the engine did not start on the sample; its log:\n" + tln_test::ReadFile(app->GetLogPath().c_str());
    return false;
  }
  renderer = app->GetRenderer();
  if (!renderer) return error = "no renderer: rendrix.so and rendrix-shaderc beside the benchmark", false;
  if (!renderer->ResetDevice(nullptr, kWidth, kHeight, false)) return error = "no 1024 x 768 device", false;
  // The instances' pools come from a physics engine of the benchmark's own.
  if (const tln::SceneHost* running = tln::GetSceneHost()) host = *running;
  host.physics = []() -> tln::IPhysicEngine* { return &g_scene.physics; };
  tln::SetSceneHost(&host);
  tln::InitParticleEffects();
  if (tln::GetParticleEffects().blobTexture < 0) return error = "no blob texture", false;
  sprites.reset(Load("sprites.psm", SpriteSystem(false)));
  still.reset(Load("still.psm", SpriteSystem(true)));
  if (!sprites || !still) return error = "a system did not load", false;

  const CVector eye(0.0f, 18.0f, -30.0f), at(0.0f, 0.0f, 4.0f), up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, float(kWidth) / float(kHeight), 0.5f, 400.0f);
  SetCamera();
  // 25 x 20 instances two units apart.
  worlds.resize(kInstances);
  for (int i = 0; i < kInstances; ++i) {
    D3DXMatrixIdentity(&worlds[size_t(i)]);
    worlds[size_t(i)]._41 = float(i % 25 - 12) * 2.0f;
    worlds[size_t(i)]._43 = float(i / 25) * 2.0f - 10.0f;
  }
  tln::SRand(1);
  for (int i = 0; i < kInstances; ++i) {
    tln::ParticleInstance* instance = nullptr;
    sprites->CreateInstance(instance, true);
    if (!instance || !instance->pool) return error = "an instance has no pool", false;
    instances.push_back(instance);
  }
  for (int frame = 0; frame < 3; ++frame) Update(sprites.get(), instances);
  for (int i = 0; i < kBatched; ++i) {
    tln::ParticleInstance* instance = nullptr;
    still->CreateInstance(instance, true);
    if (!instance || !instance->pool) return error = "an instance has no pool", false;
    stillInstances.push_back(instance);
  }
  for (int frame = 0; frame < 3; ++frame) Update(still.get(), stillInstances);
  if (!still->IsSingleStatic()) return error = "the still system is not single-static", false;

  for (size_t i = 0; i < instances.size(); ++i) {
    if (instances[i]->liveCount != kParticles) return error = "an instance's pool is not full", false;
    for (auto* p = static_cast<tln::ParticleRecord*>(instances[i]->pool->GetFirstParticle()); p; p = p->next) {
      Flat f;
      // The worlds only move the instances.
      f.centre = p->position + CVector(worlds[i]._41, worlds[i]._42, worlds[i]._43);
      f.size = p->size;
      f.colour = p->colour;
      f.offsetU = int16_t(p->textureOffset.x * 1024.0f);
      f.offsetV = int16_t(p->textureOffset.y * 1024.0f);
      flat.push_back(f);
    }
  }
  return true;
}

void Scene::Stop() {
  for (tln::ParticleInstance*& i : instances) sprites->DestroyInstance(i, true);
  for (tln::ParticleInstance*& i : stillInstances) still->DestroyInstance(i, true);
  sprites.reset();
  still.reset();
  tln::ReleaseParticleEffects();
  if (app) app->Shutdown();
}

void ThroughRender(benchmark::State& state) {
  if (!g_scene.error.empty()) return state.SkipWithError(g_scene.error.c_str());
  tln::IRenderer* r = g_scene.renderer;
  auto frame = [&] {
    r->BeginScene();
    r->Clear(tln::IRenderer::kClearTarget, kClear);
    g_scene.SetCamera();
    for (tln::ParticleInstance* instance : g_scene.instances) g_scene.sprites->Render(0, &instance, 0);
    r->EndScene();
    r->Present();
  };
  g_pair.TimePlugin(state, r, frame);
  state.SetItemsProcessed(state.iterations() * kInstances * kParticles);
}
BENCHMARK(ThroughRender)->Unit(benchmark::kMillisecond);

void RawGl(benchmark::State& state) {
  if (!g_scene.error.empty()) return state.SkipWithError(g_scene.error.c_str());
  tln_bench::GlBaseline gl(kWidth, kHeight);
  std::vector<uint8_t> blob(size_t(tln::kBlobSide) * tln::kBlobSide);
  tln::BuildBlobTexels(blob.data());
  const int quads = int(g_scene.flat.size());
  if (!g_pair.RawReady(state, gl, gl.PrepareParticles(quads, tln::kBlobSide, blob.data()))) return;
  // The corners as the sprites lay them: the camera's right and up axes.
  const Matrix44& v = g_scene.view;
  const CVector right(v._11, v._21, v._31), up(v._12, v._22, v._32);
  const CVector k[4] = {right * -kScale - up * kScale, right * -kScale + up * kScale, right * kScale + up * kScale,
                        right * kScale - up * kScale};
  constexpr int16_t kCorner[4][2] = {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}};
  const uint32_t normal = tln::PackNormalToColor(CVector(-v._13, -v._23, -v._33), 1.0f);
  Matrix44 viewProjection;
  D3DXMatrixMultiply(&viewProjection, &g_scene.view, &g_scene.projection);
  const float params[4] = {0.0f, 0.0f, 0.25f, 1.0f / 1024.0f};
  auto frame = [&] {
    uint8_t* at = gl.MapParticles();
    if (!at) return;
    for (const Scene::Flat& f : g_scene.flat) {
      tln::ParticleVertex vertex;
      vertex.colour = f.colour;
      vertex.normal = normal;
      vertex.offsetU = f.offsetU;
      vertex.offsetV = f.offsetV;
      for (int c = 0; c < 4; ++c, at += tln::kParticleVertexBytes) {
        vertex.position = f.centre + k[c] * f.size;
        vertex.u = kCorner[c][0];
        vertex.v = kCorner[c][1];
        tln::WriteParticleVertex(at, vertex);
      }
    }
    gl.DrawParticles(viewProjection, params, kClear);
  };
  g_pair.TimeRaw(state, gl, frame);
  state.SetItemsProcessed(state.iterations() * quads);
}
BENCHMARK(RawGl)->Unit(benchmark::kMillisecond);

// The renderer calls and draws of the first n still instances drawn batched (one Render over
// them) or one Render each. Calls beyond the call log's limit are counted as dropped.
struct Counted {
  int64_t calls = 0;
  int64_t draws = 0;
};
Counted CountCalls(int n, bool batched) {
  Counted counted;
  tln::IRenderer* r = g_scene.renderer;
  auto* control = static_cast<tln::IRendererControl*>(r->QueryInterface(tln::kRendererControlId));
  if (!control) return counted;
  auto count = [&](auto draw) {
    control->ClearCalls();
    control->EnableCallLog(true);
    draw();
    control->EnableCallLog(false);
    counted.calls += control->CallCount() + control->DroppedCalls();
    for (int i = 0; i < control->CallCount(); ++i) counted.draws += std::strncmp(control->Call(i), "Draw", 4) == 0;
    control->ClearCalls();
  };
  r->BeginScene();
  if (batched) {
    count([&] { g_scene.still->Render(0, g_scene.stillInstances.data(), n); });
  } else {
    for (int i = 0; i < n; ++i) count([&] { g_scene.still->Render(0, &g_scene.stillInstances[size_t(i)], 0); });
  }
  r->EndScene();
  return counted;
}
// A whole batch's calls; its draws from batches of one and ten, whose calls the log keeps
// (each instance of the batch adds the same draws).
Counted CountFrame(bool batched) {
  Counted whole = CountCalls(kBatched, batched);
  if (batched) {
    const Counted one = CountCalls(1, true);
    const Counted ten = CountCalls(10, true);
    whole.draws = one.draws + (ten.draws - one.draws) / 9 * (kBatched - 1);
  }
  return whole;
}

void SingleStatic(benchmark::State& state, bool batched) {
  if (!g_scene.error.empty()) return state.SkipWithError(g_scene.error.c_str());
  tln::IRenderer* r = g_scene.renderer;
  g_scene.SetCamera();
  for (auto _ : state) {
    r->BeginScene();
    r->Clear(tln::IRenderer::kClearTarget, kClear);
    if (batched) {
      g_scene.still->Render(0, g_scene.stillInstances.data(), int(g_scene.stillInstances.size()));
    } else {
      for (tln::ParticleInstance* instance : g_scene.stillInstances) g_scene.still->Render(0, &instance, 0);
    }
    r->EndScene();
    r->Present();
    tln_bench::FinishCurrentGl();
  }
  const Counted n = CountFrame(batched);
  state.counters["calls"] = double(n.calls);
  state.counters["draws"] = double(n.draws);
}
void SingleStaticBatched(benchmark::State& state) { SingleStatic(state, true); }
void SingleStaticUnbatched(benchmark::State& state) { SingleStatic(state, false); }
BENCHMARK(SingleStaticBatched)->Unit(benchmark::kMillisecond);
BENCHMARK(SingleStaticUnbatched)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The plug-in's window and the yardstick's context are off-screen without a display.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_scene.Start()) std::printf("the particles did not start: %s\n", g_scene.error.c_str());
  const int result = g_pair.Run(argc, argv, "500 sprite instances of 200 particles at 1024 x 768", kTarget);
  if (g_scene.error.empty()) {
    const Counted batched = CountFrame(true);
    const Counted single = CountFrame(false);
    std::printf("%d single-static instances: batched 1 Render, %lld renderer calls and %lld draws; unbatched %d "
                "Renders, %lld calls and %lld draws; batching saves %d Renders, %lld calls and %lld draws\n",
                kBatched, static_cast<long long>(batched.calls), static_cast<long long>(batched.draws), kBatched,
                static_cast<long long>(single.calls), static_cast<long long>(single.draws), kBatched - 1,
                static_cast<long long>(single.calls - batched.calls), static_cast<long long>(single.draws - batched.draws));
  }
  g_scene.Stop();
  return result;
}
