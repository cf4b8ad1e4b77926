// Technique selection beside a direct read of the technique table, and applying a
// texture-animated "specular" material beside the same calls into the renderer plug-in's
// effect made directly. Neither allocates per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "platform/base/Library.h"
#include "platform/renderer/IRenderer.h"

namespace {

namespace stdfs = std::filesystem;

// The renderer plug-in beside the program, its effect of the "specular" shader from a scratch
// data folder, and a texture-animated "specular" material on it.
struct Scene {
  tln::Library library;
  tln::IRenderer* renderer = nullptr;
  tln::MaterialManager manager;
  int material = -1;
  tln::IEffect* effect = nullptr;

  static tln::IRenderer*& Current() {
    static tln::IRenderer* r = nullptr;
    return r;
  }
  static tln::IRenderer* Query() { return Current(); }

  Scene() {
    if (!library.Load("rendrix.dll")) return;
    using Factory = tln::IRenderer* (*)(tln::Kernel*);
    auto factory = reinterpret_cast<Factory>(library.GetSymbol("createIRenderer"));
    renderer = factory ? factory(g_Kernel) : nullptr;
    if (!renderer || !renderer->Init(nullptr, g_Kernel)) return;
    Current() = renderer;
    tln::SetRendererQuery(&Query);
    const std::string root = "/tmp/bench_material_apply_" + std::to_string(getpid());
    std::error_code ec;
    stdfs::create_directories(root + "/data/materials", ec);
    stdfs::create_directories(root + "/shaders/compiledshaders", ec);
    Write(root + "/data/FileServer.cfg",
          "<FileServer enableMapping=\"0\"><Folder name=\"data_engine\" path=\"" + root + "\" gdpPath=\"\"/></FileServer>");
    Write(root + "/shaders/compiledshaders/specular.fx",
          "rendrix effect\n"
          "technique base 0 0 11 15 17 21 48 49\ntechnique lm 0x4 0 11 15 17 21 48 49\n"
          "technique lmDl1 0x104 1 11 15 17 21 48 49\ntechnique lmDl2 0x104 2 11 15 17 21 48 49\n"
          "technique lmDl3 0x104 3 11 15 17 21 48 49\n");
    Write(root + "/data/materials/m.mat",
          "<Material shader=\"specular\"><General><MaterialColor><Stage time=\"0\" fromColor=\"1 0 0\"/>"
          "<Stage time=\"1\" fromColor=\"0 1 0\"/><Stage time=\"2\" fromColor=\"0 0 1\"/></MaterialColor>"
          "<SpecularPower><Stage time=\"0\" fValue=\"8\"/><Stage time=\"2\" fValue=\"32\"/></SpecularPower></General></Material>");
    if (!g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(root.c_str()))) return;
    manager.Init();
    material = manager.FindMaterial(CStr("data/materials/m.mat"));
    effect = manager.GetMaterialEffect(material);
    stdfs::remove_all(root, ec);
  }
  static void Write(const std::string& file, const std::string& text) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
};

Scene& TheScene() {
  static Scene* scene = new Scene();
  return *scene;
}

void BM_SelectTechnique(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.effect) return state.SkipWithError("no material effect");
  int lights = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.manager.SelectTechnique(s.material, 0, 0x104, lights));
    lights = (lights + 1) & 3;
  }
}
BENCHMARK(BM_SelectTechnique);

// The material's table read at the index a selection would give, from the material index.
void BM_TechniqueTableRead(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.effect) return state.SkipWithError("no material effect");
  int lights = 0;
  for (auto _ : state) {
    int material = s.material;
    benchmark::DoNotOptimize(material);
    const tln::Material* m = s.manager.GetMaterial(material);
    benchmark::DoNotOptimize(m->techniques[32 + (lights ? lights + 1 : 0)]);
    lights = (lights + 1) & 3;
  }
}
BENCHMARK(BM_TechniqueTableRead);

void BM_ApplyMaterial(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.effect) return state.SkipWithError("no material effect");
  float t = 0.0f;
  for (auto _ : state) {
    s.manager.ApplyMaterial(s.material, t, s.effect);
    t = t > 2.0f ? 0.0f : t + 0.01f;
  }
}
BENCHMARK(BM_ApplyMaterial);

// What the material sets, from values worked out before.
void BM_DirectEffectCalls(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.effect) return state.SkipWithError("no material effect");
  const tln::Material* m = s.manager.GetMaterial(s.material);
  tln::IEffect* e = s.effect;
  const float power[4] = {16.0f, 0.0f, 0.0f, 0.0f};
  float blend[4] = {0.5f, 0.0f, 0.0f, 0.0f};
  float t = 0.0f;
  for (auto _ : state) {
    const bool hasPower = e->HasParameter(48);
    if (e->HasParameter(11)) e->SetTexture(11, &m->diffuseKeys[0].texture);
    if (e->HasParameter(17)) e->SetTexture(17, &m->diffuseKeys[1].texture);
    if (e->HasParameter(15)) e->SetTexture(15, &m->specularKeys[0].texture);
    if (e->HasParameter(21)) e->SetTexture(21, &m->specularKeys[0].texture);
    if (hasPower) e->SetVector(48, power);
    blend[0] = t;
    if (e->HasParameter(49)) e->SetVector(49, blend);
    t = t > 2.0f ? 0.0f : t + 0.01f;
  }
}
BENCHMARK(BM_DirectEffectCalls);

}  // namespace

BENCHMARK_MAIN();
