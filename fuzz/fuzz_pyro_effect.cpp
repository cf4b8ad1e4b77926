// Any bytes as a 2D effect file read by the 2D particle server through the Pyro stand-in and
// the file adaptor, then every emitter drawn through the device adaptor: a loaded item or the
// server's line, never a crash or a leak; every texture made is released when the server goes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "engine/scene/servers/serverParticles2d.h"
#include "fuzz/support/temp_input.h"
#include "fuzz/support/texture_counts.h"
#include "render/IRenderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/null_renderer.h"

namespace {

// Textures and buffers in memory, counted.
class BufferRenderer : public tln_test::NullRenderer {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  bool CreateTexture(int* handle, const CStr&, int width, int height, int format, unsigned) override {
    const int texel = format == 5 ? 4 : 2;
    *handle = next++;
    textures[*handle].assign(static_cast<size_t>(width) * static_cast<size_t>(height) * texel, 0);
    pitches[*handle] = width * texel;
    return true;
  }
  void* LockTexture(const int* handle, int, int* pitch) override {
    auto it = textures.find(*handle);
    if (it == textures.end()) return nullptr;
    *pitch = pitches[*handle];
    return it->second.data();
  }
  int ReleaseTexture(const int* handle) override {
    textures.erase(*handle);
    return 0;
  }
  int CreateIndexBuffer(int count, unsigned) override {
    buffers[next].assign(static_cast<size_t>(count) * 2, 0);
    return next++;
  }
  void* LockIndexBuffer(int buffer, int, int, unsigned) override {
    auto it = buffers.find(buffer);
    return it == buffers.end() ? nullptr : it->second.data();
  }
  int ReleaseIndexBuffer(int buffer) override {
    buffers.erase(buffer);
    return 0;
  }
  int GetDynamicVertexBuffer(int) override { return 9999; }
  void* LockDynamicVertices(int, int count, unsigned, int* first) override {
    *first = 0;
    vertices.assign(static_cast<size_t>(count) * 28, 0);
    return vertices.data();
  }
  std::map<int, std::vector<uint8_t>> textures;
  std::map<int, int> pitches;
  std::map<int, std::vector<uint8_t>> buffers;
  std::vector<uint8_t> vertices;
  int next = 0;
};

}  // namespace

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string name = "//tmp/fuzz_pyro_effect_" + std::to_string(getpid()) + ".pyro";
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  BufferRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  {
    tln::Particles2dServer server;
    const int item = server.AcquireItem(CStr(name.c_str()));
    if (item >= 0) {
      std::unique_ptr<PyroParticles::IPyroParticleEmitter> first(server.CreateFirstEmitter(CStr(name.c_str())));
      if (first) {
        first->Render();
        first->Render();
      }
    }
  }
  Check(renderer.textures.empty());
  Check(renderer.buffers.empty());
  return 0;
}
