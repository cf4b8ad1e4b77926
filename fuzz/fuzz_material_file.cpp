// Any bytes as a material file: the manager finds it (a file that fails gives -1 and a line),
// applies it at the times 0, 7, -1 and NaN to an effect that has every parameter, runs the
// utility passes 1 to 6 in both pipelines, asks the texture queries, and releases it; every
// texture reference the manager took is given back, and nothing it set names a texture it
// does not hold.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "fuzz/support/temp_input.h"
#include "render/IRenderer.h"

#include "tests/support/null_renderer.h"

namespace {

// The failed check's line goes to standard error before the trap.
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_material_file: check at line %d failed\n", line);
  __builtin_trap();
}
#define Check(ok) CheckAt((ok), __LINE__)

// Far above any handle a run makes.
constexpr int kDefaults = 1 << 30;

// Textures by name: a file name loads when it starts with "t" (others fail), created textures
// hold their texels; the built-in ones are kDefaults + kind and never go.
class MaterialRenderer : public tln_test::NullRenderer {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }

  int LoadTexture(int* handle, const CStr& file, unsigned flags) override {
    Check(flags == 2);
    int h = -1;
    const std::string name(file.c_str());
    auto known = m_byName.find(name);
    if (known != m_byName.end()) {
      h = known->second;
      ++m_textures[h].refs;
    } else if (!name.empty() && name[0] == 't') {
      h = New(name, 1, 1);
    }
    if (handle) *handle = h;
    return h;
  }
  bool CreateTexture(int* handle, const CStr& name, int width, int height, int format, unsigned) override {
    Check(format == kFormatArgb32 && width >= 1 && height >= 1 && width <= 256 && height <= 256);
    Check(name.IsEmpty() || !m_byName.count(name.c_str()));
    *handle = New(name.c_str(), width, height);
    return true;
  }
  int GetDefaultTexture(int kind) override { return kind >= 0 && kind < 5 ? kDefaults + kind : -1; }
  int AddRefTexture(const int* handle) override {
    Check(handle && (*handle >= kDefaults || m_textures.count(*handle)));
    return *handle >= kDefaults ? 2 : ++m_textures[*handle].refs;
  }
  int ReleaseTexture(const int* handle) override {
    Check(handle && (*handle >= kDefaults || m_textures.count(*handle)));
    if (*handle >= kDefaults) return 1;
    Texture& t = m_textures[*handle];
    Check(!t.locked && t.refs > 0);
    if (--t.refs > 0) return t.refs;
    if (!t.name.empty()) m_byName.erase(t.name);
    m_textures.erase(*handle);
    return 0;
  }
  void* LockTexture(const int* handle, int, int* pitch) override {
    Check(handle && m_textures.count(*handle));
    Texture& t = m_textures[*handle];
    Check(!t.locked);
    t.locked = true;
    if (pitch) *pitch = t.width * 4;
    return t.texels.data();
  }
  void UnlockTexture(const int* handle) override {
    Check(handle && m_textures.count(*handle) && m_textures[*handle].locked);
    m_textures[*handle].locked = false;
  }
  void SetTexture(int, const int* handle, double) override { Check(!handle || Held(*handle)); }

  bool Held(int handle) const { return handle >= kDefaults || m_textures.count(handle); }
  size_t Live() const { return m_textures.size(); }

 private:
  struct Texture {
    std::string name;
    int width = 0;
    int refs = 1;
    bool locked = false;
    std::vector<uint32_t> texels;
  };
  int New(const std::string& name, int width, int height) {
    const int h = m_next++;
    Texture& t = m_textures[h];
    t.name = name;
    t.width = width;
    t.texels.assign(size_t(width) * size_t(height), 0);
    if (!name.empty()) m_byName[name] = h;
    return h;
  }
  std::map<int, Texture> m_textures;
  std::map<std::string, int> m_byName;
  int m_next = 1;
};

// Every parameter; what is set must be a texture the renderer holds.
class AllParameters : public tln_test::NullEffect {
 public:
  explicit AllParameters(MaterialRenderer& r) : m_renderer(r) {}
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  const char* GetFileName() override { return "all"; }
  bool HasParameter(int) override { return true; }
  void SetVector(int, const float* v) override { Check(v != nullptr); }
  void SetVector3(int, const float* v) override { Check(v != nullptr); }
  void SetTexture(int, const int* handle) override { Check(handle && m_renderer.Held(*handle)); }

 private:
  MaterialRenderer& m_renderer;
};

MaterialRenderer g_renderer;
tln::IRenderer* Query() { return &g_renderer; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tln::MaterialManager* manager = [] {
    tln::SetRendererQuery(&Query);
    return new tln::MaterialManager();
  }();
  static const std::string name = [] {
    std::atexit([] { ::unlink(fuzz_support::TempInputName("fuzz_material_file").c_str() + 1); });
    return fuzz_support::TempInputName("fuzz_material_file");
  }();
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  const int index = manager->FindMaterial(CStr(name.c_str()));
  if (index < 0) {
    Check(manager->GetMaterial(index) == nullptr && g_renderer.Live() == 0);
    return 0;
  }
  AllParameters effect(g_renderer);
  for (bool fixedFunction : {false, true}) {
    tln::SetFixedFunctionFrame(fixedFunction);
    for (float t : {0.0f, 7.0f, -1.0f, std::nanf("")}) {
      manager->ApplyMaterial(index, t, &effect);
      for (int kind = 1; kind <= 6; ++kind) manager->ApplyUtilityMaterial(index, t, kind);
      manager->SelectTechnique(index, 0, 0x1FF, 3);
    }
  }
  tln::SetFixedFunctionFrame(false);
  for (int kind = 0; kind <= 6; ++kind) {
    manager->HasTexture(index, kind);
    for (int stage = -1; stage < 3; ++stage) {
      const int texture = manager->GetTextureHandle(index, stage, kind);
      Check(texture < 0 || g_renderer.Held(texture));
    }
  }
  Check(manager->ReleaseMaterial(index) == 0);
  Check(g_renderer.Live() == 0);
  return 0;
}
