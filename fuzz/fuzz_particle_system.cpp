// Any bytes twice over. First as a ".psm" file: the loader gives a system or null with its
// line; a system is instanced (a pool from a physics engine without an SDK), updated for two
// seconds with the wind and segment messages, saved and restored, and destroyed. Its ramps'
// textures come from a renderer that loads names starting with "t" as 4 x 4 textures and
// records what is held, so every texture the system took is given back with it.
// Then as the saved block of a particle node: the node reads its base block and an instance
// record only when the record's size fits the bytes left, and is deleted with the scene.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/RendererReach.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "engine/scene/servers/serverParticles.h"
#include "fuzz/support/client.h"
#include "physics/IPhysicEffect.h"
#include "physics/engine/EngineNovodex.h"
#include "render/IRenderer.h"
#include "tests/support/null_renderer.h"

namespace {

// Takes the line from the Check macro, where __LINE__ expands at the call, so the message names
// the failed check and not this helper.
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_particle_system: check at line %d failed\n", line);
  __builtin_trap();
}
#define Check(ok) CheckAt((ok), __LINE__)

// Each handle stays in the map from New until ReleaseTexture, so Live() counts the textures still
// held. The one global instance serves every input, which means a texture left over from one run
// would show up in the next.
class RecordingRenderer : public tln_test::NullRenderer {
 public:
  // The renderer is a global object, so no count is kept and a release never destroys it.
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  int LoadTexture(int* handle, const CStr& file, unsigned) override {
    int h = -1;
    if (file.c_str()[0] == 't') h = New(4, 4);
    if (handle) *handle = h;
    return h;
  }
  // Releasing a handle twice, or one that was never given out, fails here because the first
  // release erases its entry.
  int ReleaseTexture(const int* handle) override {
    Check(handle && m_textures.count(*handle) == 1);
    m_textures.erase(*handle);
    return 0;
  }
  void GetTextureSize(const int* handle, int* width, int* height) override {
    auto it = m_textures.find(*handle);
    if (it == m_textures.end()) return;
    *width = it->second.width;
    *height = it->second.width;
  }
  // The row pitch is three texels wider than the image, so code that steps rows by width instead
  // of pitch lands on the wrong texels. A width of 64 gives a pitch of 67 texels, which
  // LockTexture reports as 268 bytes.
  bool CreateTexture(int* handle, const CStr&, int width, int height, int, unsigned) override {
    Check(width > 0 && width <= 4096 && width == height);
    *handle = New(width, width + 3);
    return true;
  }
  void* LockTexture(const int* handle, int, int* pitch) override {
    auto it = m_textures.find(*handle);
    if (it == m_textures.end()) return nullptr;
    if (pitch) *pitch = it->second.pitch * 4;
    return it->second.texels.data();
  }
  void UnlockTexture(const int*) override {}
  size_t Live() const { return m_textures.size(); }

 private:
  struct Texture {
    int width;
    int pitch;
    std::vector<uint32_t> texels;
  };
  // Textures are square, so width also serves as the row count: 64 with pitch 67 allocates 4288
  // texels. Handles count up from 1 and are not reused, so a stale one cannot match a newer
  // texture.
  int New(int width, int pitch) {
    const int h = m_next++;
    m_textures[h] = Texture{width, pitch, std::vector<uint32_t>(static_cast<size_t>(pitch) * static_cast<size_t>(width))};
    return h;
  }
  std::map<int, Texture> m_textures;
  int m_next = 1;
};

RecordingRenderer g_renderer;
tln::IRenderer* Query() { return &g_renderer; }
tln::cEngineNovodex* g_engine = nullptr;
tln::ParticlesServer* g_server = nullptr;

// It names no texture: RunNodeBlock acquires this system once and keeps it, and a texture held by
// it could break RunSystem's check for zero live textures on the next input.
const char kNodeSystem[] =
    "<ParticleSystem><RenderParticlesAttribute ParticleRenderType=\"SPRITES\"/>"
    "<Emitter EmitterType=\"1\" Rate=\"30\"/></ParticleSystem>";

// The process id keeps fuzzers running in parallel from overwriting each other's files.
std::string Name(const char* what) { return "/tmp/fuzz_particle_system_" + std::to_string(getpid()) + what; }

// The file is closed even after a short write, and a failed close counts as failure because
// buffered bytes may only reach the disk then.
bool Write(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// The host's callbacks read the globals when called, so the host can be installed while g_server
// is still null. The host is static because its address is handed out.
void Setup() {
  tln::SetRendererQuery(&Query);
  g_engine = new tln::cEngineNovodex();
  static tln::SceneHost host;
  host.physics = []() -> tln::IPhysicEngine* { return g_engine; };
  host.dataServer = [](int position) -> tln::DataServer* { return position == 2 ? g_server : nullptr; };
  tln::SetSceneHost(&host);
  fuzz_support::RunSceneGraph();
  g_server = new tln::ParticlesServer();
  std::atexit([] {
    ::unlink(Name(".psm").c_str());
    ::unlink(Name("_node.psm").c_str());
  });
}

void RunSystem(const uint8_t* data, size_t size) {
  const std::string file = Name(".psm");
  if (!Write(file, data, size)) return;
  tln::ParticleSystemInterface* system = tln::LoadParticleSystem(file.c_str());
  // A refused file must not leave behind textures loaded before the refusal.
  if (!system) {
    Check(g_renderer.Live() == 0);
    return;
  }
  tln::ParticleInstance* instance = nullptr;
  system->CreateInstance(instance, true);
  Check(instance && instance->pool);
  Matrix44 world;
  world._41 = 3.0f;
  Aabb bounds;
  const CVector wind(1.0f, 0.0f, 2.0f);
  const CVector segment[2] = {CVector(0, 0, 0), CVector(0, 4, 0)};
  // Sixty steps of 1/30 s make the two seconds; wind arrives at frame 20 and the segment at frame
  // 40, so the system also runs without either.
  for (int frame = 0; frame < 60; ++frame) {
    if (frame == 20) {
      tln::ParticleMessage message{tln::ParticleMessage::kWind, &wind};
      system->OnMessage(&message);
    }
    if (frame == 40) {
      tln::ParticleSegment s{instance, segment};
      tln::ParticleMessage message{tln::ParticleMessage::kSegment, &s};
      system->OnMessage(&message);
    }
    tln::ParticleUpdateArgs args;
    args.instance = instance;
    args.world = &world;
    args.bounds = &bounds;
    args.dt = 1.0f / 30.0f;
    args.emit = true;
    system->Update(&args);
    Check(instance->liveCount >= 0 && instance->liveCount <= instance->pool->GetCapacity());
  }
  system->IsFinished(instance);
  system->GetBoundingRadius();
  // The buffer has exactly the announced size, so the address sanitizer can catch a Save that
  // writes more.
  std::vector<uint8_t> saved(static_cast<size_t>(instance->GetSavedSize()));
  instance->Save(saved.data());
  Check(instance->Load(saved.data(), saved.size()));
  // The instance goes before the system that made it, and only then must the texture count be
  // zero.
  system->DestroyInstance(instance, true);
  delete system;
  Check(g_renderer.Live() == 0);
}

void RunNodeBlock(const uint8_t* data, size_t size) {
  // Written and acquired on the first input only; later inputs reuse the same item.
  static const int item = [] {
    const std::string file = Name("_node.psm");
    Write(file, kNodeSystem, sizeof kNodeSystem - 1);
    return g_server->AcquireItem(CStr(file.c_str()));
  }();
  Check(item >= 0);
  tln::SceneGraph* sg = &fuzz_support::RunSceneGraph();
  const std::vector<uint8_t> block(data, data + size);
  // Even an empty or malformed block must yield a node.
  tln::SgNode* node = g_server->CreateNodeFromState(block.empty() ? nullptr : block.data(), block.size());
  Check(node != nullptr);
  sg->GetRoot().AddChild(node);
  // The item is set after the state is read, so the node uses the known system whatever the block
  // held.
  node->SetParam(tln::SgNode::kParamReserved, &item);
  node->SetRegistration(tln::SgNode::kRegThink | tln::SgNode::kRegDataServer);
  node->Think(33.0f, 1000.0, true);
  fuzz_support::UpdateAndDelete(*sg, node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Setup();
    return true;
  }();
  (void)ready;
  RunSystem(data, size);
  RunNodeBlock(data, size);
  return 0;
}
