#pragma once
// What the particle tests share: a scene whose host hands out a particles server and a physics
// engine without an SDK (so instances get their record pools), a renderer whose key textures
// ("key<size>_<n>.tga") are square textures of that size filled with a known texel, and a
// scratch folder for ".psm" files written by the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "core/random.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "engine/scene/servers/serverParticles.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

class ParticleRenderer : public ServerRenderer {
 public:
  int LoadTexture(int* handle, const CStr& file, unsigned flags) override {
    const std::string name = file.c_str();
    int size = 0;
    int n = 0;
    if (std::sscanf(name.c_str(), "key%d_%d.tga", &size, &n) == 2 && size > 0) {
      const int h = next++;
      Texture& t = textures[h];
      t.pitch = size * 4;
      t.bytes.resize(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
      const uint32_t texel = 0xFF000000u | static_cast<uint32_t>(n);
      for (size_t i = 0; i < t.bytes.size(); i += 4) std::memcpy(&t.bytes[i], &texel, 4);
      sizes[h] = size;
      if (handle) *handle = h;
      return h;
    }
    return ServerRenderer::LoadTexture(handle, file, flags);
  }
  bool CreateTexture(int* handle, const CStr& name, int width, int height, int format, unsigned flags) override {
    const bool made = ServerRenderer::CreateTexture(handle, name, width, height, format, flags);
    if (made && handle) sizes[*handle] = width;
    return made;
  }
  void GetTextureSize(const int* handle, int* width, int* height) override {
    auto it = sizes.find(*handle);
    if (it == sizes.end()) return;
    *width = it->second;
    *height = it->second;
  }
  // The texel of a created texture at (x, y), read at its pitch.
  uint32_t Texel(int handle, int x, int y) const {
    const Texture& t = textures.at(handle);
    uint32_t v;
    std::memcpy(&v, &t.bytes[static_cast<size_t>(y) * static_cast<size_t>(t.pitch) + static_cast<size_t>(x) * 4], 4);
    return v;
  }

  std::map<int, int> sizes;
};

class ParticleTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    Engine() = &engine;
    host.physics = []() -> tln::IPhysicEngine* { return Engine(); };
    host.dataServer = [](int position) -> tln::DataServer* { return position == 2 ? Server() : nullptr; };
    Server() = &server;
    server.Init();
    tln::SRand(1);
  }
  void TearDown() override {
    SceneTest::TearDown();
    Server() = nullptr;
    Engine() = nullptr;
  }
  static tln::IPhysicEngine*& Engine() {
    static tln::IPhysicEngine* e = nullptr;
    return e;
  }
  static tln::ParticlesServer*& Server() {
    static tln::ParticlesServer* s = nullptr;
    return s;
  }

  // Writes a ".psm" file into the scratch folder; its full name.
  std::string Psm(const std::string& name, const std::string& text) {
    folder.Put(name, text);
    return folder / name;
  }
  // A system read from the text (null when it is refused).
  std::unique_ptr<tln::ParticleSystemFM> System(const std::string& text, const std::string& name = "system.psm") {
    const std::string file = Psm(name, text);
    return std::unique_ptr<tln::ParticleSystemFM>(
        dynamic_cast<tln::ParticleSystemFM*>(tln::LoadParticleSystem(file.c_str())));
  }

  TempFolder folder{"TlnParticles_"};
  tln::cEngineNovodex engine;
  ParticleRenderer renderer;
  RendererScope reach{&renderer};
  tln::ParticlesServer server;
};

// A minimal system: sprites, the given emitter, particles, shading and extra elements.
inline std::string SystemText(const std::string& rootAttributes, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<ParticleSystem Name=\"test\" " + rootAttributes +
         ">\n<RenderParticlesAttribute ParticleRenderType=\"SPRITES\"/>\n" + body + "</ParticleSystem>\n";
}

}  // namespace tln_test
