// Technique selection beside a direct read of the technique table, and applying a
// texture-animated "specular" material beside the same calls, with the same values, into the
// renderer plug-in's effect made directly. Neither allocates per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/plugin_renderer.h"
#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/technique_list_effect.h"

namespace {

namespace stdfs = std::filesystem;

// The renderer plug-in beside the program, its effect of the "specular" shader from a scratch
// data folder, and a texture-animated "specular" material on it.
struct Scene {
  tln_bench::PluginRenderer plugin;
  tln::IRenderer* renderer = plugin.renderer;
  tln::MaterialManager manager;
  int material = -1;
  tln::IEffect* effect = nullptr;

  Scene() {
    if (!renderer) return;
    const std::string root = "/tmp/bench_material_apply_" + std::to_string(getpid());
    std::error_code ec;
    stdfs::create_directories(root + "/data/materials", ec);
    stdfs::create_directories(root + "/shaders/compiledshaders", ec);
    Write(root + "/data/FileServer.cfg",
          "<FileServer enableMapping=\"0\"><Folder name=\"data_engine\" path=\"" + root + "\" gdpPath=\"\"/></FileServer>");
    Write(root + "/shaders/compiledshaders/specular.fx",
          tln_test::TechniqueListContainer("rendrix effect\n"
          "technique base 0 0 11 15 17 21 48 49\ntechnique lm 0x4 0 11 15 17 21 48 49\n"
          "technique lmDl1 0x104 1 11 15 17 21 48 49\ntechnique lmDl2 0x104 2 11 15 17 21 48 49\n"
          "technique lmDl3 0x104 3 11 15 17 21 48 49\n"));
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
    std::fwrite(text.data(), 1, text.size(), f);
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

// The times the application loop goes through, one cycle of them.
std::vector<float> Times() {
  std::vector<float> times;
  float t = 0.0f;
  do {
    times.push_back(t);
    t = t > 2.0f ? 0.0f : t + 0.01f;
  } while (t != 0.0f);
  return times;
}

// What the material sets at one of those times: the textures of 11, 17, 15 and 21 and the
// vectors of 48 and 49.
struct Values {
  int texture[4] = {};
  float power[4] = {};
  float blend[4] = {};
};

// The values of each time, as the application leaves them in the effect's store; empty when
// it did not set all six there.
std::vector<Values> ValuesAt(Scene& s, const std::vector<float>& times) {
  auto* control = static_cast<tln::IEffectControl*>(s.effect->QueryInterface(tln::kEffectControlId));
  if (!control) return {};
  std::vector<Values> out;
  for (float t : times) {
    control->ClearParameters();
    s.manager.ApplyMaterial(s.material, t, s.effect);
    Values v;
    const int textures[4] = {11, 17, 15, 21};
    for (int i = 0; i < 4; ++i) {
      const tln::EffectParameter* p = control->Parameter(textures[i]);
      if (p->sets != 1) return {};
      v.texture[i] = p->texture;
    }
    const tln::EffectParameter* power = control->Parameter(48);
    const tln::EffectParameter* blend = control->Parameter(49);
    if (power->sets != 1 || blend->sets != 1) return {};
    std::copy(power->value, power->value + 4, v.power);
    std::copy(blend->value, blend->value + 4, v.blend);
    out.push_back(v);
  }
  control->ClearParameters();
  return out;
}

// The same calls with the same values, worked out before: the application's own at each time
// of its loop.
void BM_DirectEffectCalls(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.effect) return state.SkipWithError("no material effect");
  const std::vector<Values> values = ValuesAt(s, Times());
  if (values.empty()) return state.SkipWithError("the material did not set its six parameters");
  tln::IEffect* e = s.effect;
  size_t i = 0;
  for (auto _ : state) {
    const Values& v = values[i];
    const bool hasPower = e->HasParameter(48);
    if (e->HasParameter(11)) e->SetTexture(11, &v.texture[0]);
    if (e->HasParameter(17)) e->SetTexture(17, &v.texture[1]);
    if (e->HasParameter(15)) e->SetTexture(15, &v.texture[2]);
    if (e->HasParameter(21)) e->SetTexture(21, &v.texture[3]);
    if (hasPower) e->SetVector(48, v.power);
    if (e->HasParameter(49)) e->SetVector(49, v.blend);
    i = i + 1 == values.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_DirectEffectCalls);

}  // namespace

BENCHMARK_MAIN();
