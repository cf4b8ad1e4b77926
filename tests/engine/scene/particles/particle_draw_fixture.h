/*
 * Turns what a particle system draws into plain data that a test can read. A lock hands out the
 * renderer's own memory and notes the vertex format, and the draw that follows copies that memory
 * with the colour mask then in force, so a draw is only meaningful after its lock. The format
 * travels inside the buffer number. The fixture puts this renderer in place before the shared
 * effects are initialised, and destroys instances before their systems and releases the effects
 * while the renderer still exists.
 */
#pragma once
// What the particle drawing tests share: a renderer that keeps the vertices of every transient
// lock and every draw made from them, hands out effects that note their techniques and
// parameters, and a fixture that loads systems and runs their instances.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/particles/Lightning.h"
#include "engine/scene/particles/ParticleRender.h"
#include "engine/scene/particles/RenderTypes.h"
#include "physics/IPhysicEffect.h"
#include "tests/engine/scene/particles/particle_fixture.h"

namespace tln_test {

class NotedEffect : public NullEffect {
 public:
  explicit NotedEffect(std::string file) : name(std::move(file)) {}
  const char* GetFileName() override { return name.c_str(); }
  int GetTechniqueCount() override { return techniques; }
  void SetTechnique(int t) override { technique = t; }
  // Only the keys of numbered matter. The map starts empty, so an effect has no numbered parameter
  // until a test adds one.
  bool HasParameter(int number) override { return numbered.count(number) > 0; }
  // Copies the four floats, so the caller's array need not outlive the call.
  void SetVector(int number, const float* v) override { vectors[number] = {v[0], v[1], v[2], v[3]}; }
  void SetFloat(int number, float v) override { floats[number] = v; }
  void SetTexture(int number, const int* handle) override { textures[number] = handle ? *handle : -1; }
  void SetOption(int o) override { option = o; }
  int Begin() override { return 1; }
  // Only counts. The object belongs to the renderer's effects list, so a test can still read its
  // notes after the last release.
  int Release() override { return --refs; }

  std::string name;
  int techniques = 4;
  int technique = -1;
  int option = -1;
  int refs = 1;
  std::map<int, int> numbered;
  std::map<int, std::vector<float>> vectors;
  std::map<int, float> floats;
  std::map<int, int> textures;
};

class DrawRenderer : public ParticleRenderer {
 public:
  struct Draw {
    int kind = 0;
    int format = 0;
    int base = 0;
    int vertices = 0;
    int startIndex = 0;
    int primitives = 0;
    bool indexed = false;
    unsigned colourMask = 15;
    std::vector<uint8_t> bytes;  // the last lock's vertices
  };

  // The base class is called for its own bookkeeping and its result dropped. The number returned
  // carries the format, for example 1023 for format 23, and the lock takes it out again.
  int GetDynamicVertexBuffer(int format) override {
    ParticleRenderer::GetDynamicVertexBuffer(format);
    return 1000 + format;
  }
  int GetDynamicCapacity(int buffer) override { return buffer >= 1000 ? capacity : 0; }
  void* LockDynamicVertices(int buffer, int count, unsigned flags, int* first) override {
    ParticleRenderer::LockDynamicVertices(buffer, count, flags, first);
    // The base has already seen the call by now, so a refused lock is still on its record. The
    // previous lock's bytes and format stay as they were.
    if (count > capacity) return nullptr;
    lockFormat = buffer - 1000;
    // Four vertices of format 23 take 4 * 32 = 128 bytes. The 0xCD fill makes bytes the system did
    // not write stand out from zeros. The pointer is good until the next lock.
    lock.assign(size_t(count) * size_t(Stride(lockFormat)), 0xCD);
    return lock.data();
  }
  uint16_t* LockDynamicIndices(int buffer, int count, int* first) override {
    auto it = indexBuffers.find(buffer);
    // Null for an unknown buffer or more indices than it holds. Otherwise the range always starts
    // at index 0.
    if (it == indexBuffers.end() || count > int(it->second.size())) return nullptr;
    if (first) *first = 0;
    return it->second.data();
  }
  void DrawIndexed(int kind, int base, int, int vertices, int start, int primitives) override {
    Keep(kind, base, vertices, start, primitives, true);
  }
  void DrawPrimitive(int kind, int first, int primitives) override { Keep(kind, first, primitives, 0, primitives, false); }
  void PushWorldMatrix(const CMatrix*) override { ++worldDepth; }
  void PopWorldMatrix() override { --worldDepth; }
  void PushColorMode(int mode) override {
    masks.push_back(mask);
    // Mode 0 opens all channels; other modes keep the present mask. The old mask is saved first,
    // so a SetColorWriteMask made before the matching pop is undone by it.
    mask = mode == 0 ? 15 : mask;
    ++colourDepth;
  }
  void PopColorMode() override {
    --colourDepth;
    // A pop too many leaves the mask alone but takes colourDepth below zero, which AllBalanced
    // then reports.
    if (!masks.empty()) {
      mask = masks.back();
      masks.pop_back();
    }
  }
  void SetColorWriteMask(int m) override {
    mask = unsigned(m);
    calls.push_back("SetColorWriteMask(" + std::to_string(m) + ")");
  }
  void SetTextureStageOp(int stage, int channel, int op) override {
    calls.push_back("SetTextureStageState(" + std::to_string(stage) + ", " + std::to_string(channel) + ", " +
                    std::to_string(op) + ")");
  }
  void SetMaterial(const tln::RendererMaterial& m) override { calls.push_back("SetMaterial(" + Num(m.diffuse[0]) + ")"); }
  int GetDefaultTexture(int kind) override { return 500 + kind; }
  void SetTexture(int stage, const int* handle, double value) override {
    ParticleRenderer::SetTexture(stage, handle, value);
    stageTextures[stage] = handle ? *handle : -1;
  }
  bool IsTextureSelfTimed(const int* handle) override { return handle && selfTimed.count(*handle) > 0; }
  tln::IEffect* CreateEffect(const char* file, int flags) override {
    // Noted before the check, so the request can be tested even when the answer is null.
    calls.push_back(std::string("LoadEffect(") + file + ", " + std::to_string(flags) + ")");
    if (!makeEffects) return nullptr;
    effects.push_back(std::make_unique<NotedEffect>(file));
    // The effect is held by pointer, so the address stays good as the vector grows.
    return effects.back().get();
  }
  NotedEffect* Effect(const std::string& tail) const {
    for (const auto& e : effects) {
      // Matches the end of the file name, so a test need not know the folder. The length check
      // comes first because the subtraction would wrap for a shorter name; the first match in
      // order of creation wins.
      if (e->name.size() >= tail.size() && e->name.compare(e->name.size() - tail.size(), tail.size(), tail) == 0)
        return e.get();
    }
    return nullptr;
  }
  // Bytes per vertex; a format not listed counts as 56. The readers below rely on 32 for format 23
  // and 16 for format 2.
  static int Stride(int format) {
    return format == 23 ? 32 : format == 10 ? 44 : format == 2 ? 16 : format == 7 ? 24 : 56;
  }
  bool AllBalanced() const { return Balanced() && worldDepth == 0 && colourDepth == 0; }

  // A vertex of format 23 from a draw.
  struct Vertex23 {
    CVector position;
    uint32_t colour, normal, frames;
    int16_t u, v, offsetU, offsetV;
  };
  static Vertex23 Read23(const Draw& d, int i) {
    Vertex23 v{};
    // The index counts from the start of the lock, so vertex 2 begins at byte 64. It is not
    // checked; the caller must stay within the bytes of the draw.
    const uint8_t* p = d.bytes.data() + size_t(i) * 32;
    std::memcpy(&v.position, p, 12);
    std::memcpy(&v.colour, p + 12, 4);
    std::memcpy(&v.normal, p + 16, 4);
    std::memcpy(&v.frames, p + 20, 4);
    std::memcpy(&v.u, p + 24, 2);
    std::memcpy(&v.v, p + 26, 2);
    std::memcpy(&v.offsetU, p + 28, 2);
    std::memcpy(&v.offsetV, p + 30, 2);
    return v;
  }
  // Position and colour of a vertex of format 2.
  static std::pair<CVector, uint32_t> Read2(const Draw& d, int i) {
    CVector p;
    uint32_t c;
    std::memcpy(&p, d.bytes.data() + size_t(i) * 16, 12);
    std::memcpy(&c, d.bytes.data() + size_t(i) * 16 + 12, 4);
    return {p, c};
  }

  std::vector<Draw> draws;
  std::vector<uint8_t> lock;
  int lockFormat = 0;
  // Lowering it makes larger locks fail, which lets a test reach that path.
  int capacity = 65536;
  int worldDepth = 0;
  int colourDepth = 0;
  unsigned mask = 15;
  std::vector<unsigned> masks;
  bool makeEffects = false;
  std::set<int> selfTimed;
  std::map<int, int> stageTextures;  // the last texture set at each stage
  std::vector<std::unique_ptr<NotedEffect>> effects;

 private:
  void Keep(int kind, int base, int vertices, int start, int primitives, bool indexed) {
    Draw d;
    d.kind = kind;
    d.format = lockFormat;
    d.base = base;
    d.vertices = vertices;
    d.startIndex = start;
    d.primitives = primitives;
    d.indexed = indexed;
    d.colourMask = mask;
    // A copy, since the next lock overwrites the memory. Several draws from one lock each get the
    // same bytes.
    d.bytes = lock;
    draws.push_back(std::move(d));
  }
};

// The particle fixture over the drawing renderer, with the shared effects released after each
// test (they belong to the renderer of the test).
class ParticleDrawTest : public ParticleTest {
 protected:
  void SetUp() override {
    ParticleTest::SetUp();
    // Effects held from before are released first; then the renderer is changed, and only then are
    // the effects initialised, so that they come from draw.
    tln::ReleaseParticleEffects();
    reach.Set(&draw);
    tln::InitParticleEffects();
  }
  void TearDown() override {
    // Instances go back to the system that made them, so this must precede systems.clear().
    for (auto& [system, instance] : owned) system->DestroyInstance(instance, true);
    owned.clear();
    systems.clear();
    tln::ReleaseParticleEffects();
    ParticleTest::TearDown();
  }
  // A system of any kind from the text, kept by the fixture (null when refused).
  tln::ParticleSystemInterface* Any(const std::string& text, const std::string& name = "system.psm") {
    const std::string file = Psm(name, text);
    systems.emplace_back(tln::LoadParticleSystem(file.c_str()));
    // The fixture owns the system, and the pointer is good until TearDown.
    return systems.back().get();
  }
  // Null when the text is refused and also when it gives a system of another kind.
  tln::ParticleSystemFM* Fm(const std::string& text) { return dynamic_cast<tln::ParticleSystemFM*>(Any(text)); }
  // An instance of the system, updated `updates` times by dt with emission.
  tln::ParticleInstance* Run(tln::ParticleSystemInterface* system, int updates, float dt = 1.0f / 30.0f,
                             const CMatrix* world = nullptr) {
    tln::ParticleInstance* instance = nullptr;
    system->CreateInstance(instance, true);
    // Registered before the updates, so the instance is destroyed in TearDown even if a test stops
    // early.
    owned.emplace_back(system, instance);
    for (int i = 0; i < updates; ++i) Step(system, instance, dt, world);
    return instance;
  }
  void Step(tln::ParticleSystemInterface* system, tln::ParticleInstance* instance, float dt, const CMatrix* world = nullptr) {
    // Takes the bounds the update writes and is then dropped; a test that needs them has to call
    // Update itself.
    Aabb box;
    tln::ParticleUpdateArgs args;
    args.instance = instance;
    args.world = world;
    args.bounds = &box;
    args.dt = dt;
    args.emit = true;
    system->Update(&args);
  }
  void Draw(tln::ParticleSystemInterface* system, tln::ParticleInstance* instance, int pass = 0) {
    system->Render(pass, &instance, 0);
  }
  // Places count particles by hand at the positions given (newest first), each of size 1.
  void Place(tln::ParticleInstance* instance, const std::vector<CVector>& at) {
    // Goes backwards because the particle emitted last stands first in the pool, which leaves
    // at[0] at the head.
    for (auto it = at.rbegin(); it != at.rend(); ++it) {
      auto* p = static_cast<tln::ParticleRecord*>(instance->pool->AllocParticle());
      // A failure here returns from Place only; the calling test goes on.
      ASSERT_NE(p, nullptr);
      // Clears whatever the pool's memory held. It has to come before the fields are set and
      // before EmitParticle takes the particle in.
      std::memset(static_cast<void*>(p), 0, sizeof *p);
      p->position = *it;
      p->size = 1.0f;
      p->colour = 0xFF336699u;
      p->lifespan = 100.0f;
      instance->pool->EmitParticle(p);
    }
    // No update has run to set the count and the two flags, so they are set by hand to match the
    // pool.
    instance->liveCount = instance->pool->GetCount();
    instance->initialised = true;
    instance->updated = true;
  }
  DrawRenderer draw;
  std::vector<std::unique_ptr<tln::ParticleSystemInterface>> systems;
  std::vector<std::pair<tln::ParticleSystemInterface*, tln::ParticleInstance*>> owned;
};

}  // namespace tln_test
