// The decal list's frame step, drawing and file.
//
// File (little-endian, 32-bit fields): int32 entry count N, then N entries, each an int32 block
// length L and L bytes of block. A block: int32 header size (16), int32 name length n, int32
// instance size s, int32 placement count p; then, when n > 0, the particle item's name and a
// zero byte; then s bytes of the instance's saved record; then p placements of 76 bytes (16
// floats of transform, float age, 4 reserved bytes, float state).
#include "engine/scene/DecalList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneStates.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "physics/IPhysicEffect.h"
#include "physics/IPhysicEngine.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\DecalList";
constexpr int kParamParticleSystem = 12294;
// A decal file is read whole; larger ones are refused.
constexpr unsigned kMaxFileBytes = 256u << 20;

using block::GetF32;
using block::GetI32;
using block::PutF32;
using block::PutI32;

void LogLine(unsigned line, const std::string& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

DataServer* Particles() { return GetSceneDataServer(kParticlesServerPosition); }

// Null stands for every failure here: no server, a negative handle or an item without the
// parameter. Step and Draw skip entries whose system is null.
ParticleSystemInterface* SystemOf(int handle) {
  DataServer* server = Particles();
  ParticleSystemInterface* system = nullptr;
  if (!server || handle < 0 || !server->GetItemParam(handle, kParamParticleSystem, &system)) return nullptr;
  return system;
}

// An instance whose particle store is a pool of its own from the physics engine (none without one).
ParticleInstance* NewInstance() {
  auto* instance = new (std::nothrow) ParticleInstance();
  if (!instance) return nullptr;
  instance->maxParticles = DecalList::kMaxParticles;
  if (IPhysicEngine* physics = GetScenePhysics()) {
    instance->pool = physics->CreateEffect(nullptr, DecalList::kMaxParticles, static_cast<int>(sizeof(ParticleRecord)),
                                           -1, -1, -1, -1, ParticleRecordLinkOffset());
  }
  return instance;
}

// The fallback answers while there is no kernel or no engine configuration yet, so callers need no
// check of their own.
bool CfgOn(CVar EngineConfig::*var, bool fallback) {
  return g_Kernel && g_Kernel->m_engineCfg ? (g_Kernel->GetEngineCfg().*var).GetBool() : fallback;
}

// Writes the fields at fixed offsets: the transform fills bytes 0 to 63, then come age at 64,
// reserved at 68 and state at 72, which ends at 76. GetPlacement must mirror any change. The
// indexing relies on the matrix holding its 16 floats in one run from _11.
void PutPlacement(uint8_t* p, const DecalPlacement& placement) {
  for (int i = 0; i < 16; ++i) PutF32(p, static_cast<size_t>(4 * i), (&placement.transform._11)[i]);
  PutF32(p, 64, placement.age);
  PutI32(p, 68, static_cast<int32_t>(placement.reserved));
  PutF32(p, 72, placement.state);
}
DecalPlacement GetPlacement(const uint8_t* p) {
  DecalPlacement placement;
  for (int i = 0; i < 16; ++i) (&placement.transform._11)[i] = GetF32(p + 4 * i);
  placement.age = GetF32(p + 64);
  placement.reserved = static_cast<uint32_t>(GetI32(p + 68));
  placement.state = GetF32(p + 72);
  return placement;
}

// A count read from the file as a size; false for a negative one.
bool Count(int32_t value, size_t& out) {
  // Refusing negatives before the cast matters, since -1 would become a huge size.
  if (value < 0) return false;
  out = static_cast<size_t>(value);
  return true;
}

}  // namespace

// ---- entries ----

DecalEntry::DecalEntry(DecalEntry&& other) noexcept
    : particleHandle(other.particleHandle),
      system(other.system),
      instance(std::exchange(other.instance, nullptr)),
      placements(std::move(other.placements)) {}

// The old instance is deleted before the other's is taken over, and the exchange leaves the source
// null so that its destructor frees nothing. The self-check keeps an entry from deleting the
// instance it is about to keep. The system pointer is only copied, because the entry does not own
// it.
DecalEntry& DecalEntry::operator=(DecalEntry&& other) noexcept {
  if (this != &other) {
    delete instance;
    particleHandle = other.particleHandle;
    system = other.system;
    instance = std::exchange(other.instance, nullptr);
    placements = std::move(other.placements);
  }
  return *this;
}

DecalEntry::~DecalEntry() { delete instance; }

namespace {
CStr NameOf(int handle) {
  DataServer* server = Particles();
  return server && handle != -1 ? server->CopyItemName(handle) : CStr();
}
}  // namespace

// Must count exactly what SaveTo writes, because SaveToMemory sizes its buffer from this. For a
// five-letter name, no instance and one placement it is 16 + 6 + 0 + 76 = 98 bytes.
int64_t DecalEntry::GetSaveSize() const {
  const CStr name = NameOf(particleHandle);
  int64_t size = kDecalHeaderBytes;
  if (!name.IsEmpty()) size += name.Length() + 1;
  if (instance) size += std::max(instance->GetSavedSize(), 0);
  return size + static_cast<int64_t>(kDecalPlacementBytes * placements.size());
}

void DecalEntry::SaveTo(uint8_t* out) const {
  const CStr name = NameOf(particleHandle);
  const int32_t n = name.IsEmpty() ? 0 : name.Length();
  const int32_t s = instance ? std::max(instance->GetSavedSize(), 0) : 0;
  PutI32(out, 0, kDecalHeaderBytes);
  PutI32(out, 4, n);
  PutI32(out, 8, s);
  PutI32(out, 12, static_cast<int32_t>(placements.size()));
  size_t at = kDecalHeaderBytes;
  if (n > 0) {
    // The CStr's own terminator is copied along with the text; LoadFrom refuses a name without it.
    std::memcpy(out + at, name.c_str(), static_cast<size_t>(n) + 1);
    at += static_cast<size_t>(n) + 1;
  }
  if (s > 0) {
    instance->Save(out + at);
    at += static_cast<size_t>(s);
  }
  for (const DecalPlacement& p : placements) {
    PutPlacement(out + at, p);
    at += kDecalPlacementBytes;
  }
}

// All sizes are checked before any member is changed, so a refused block leaves the entry as it
// was. Throughout the checks at stays at or below size, which keeps the unsigned subtractions from
// wrapping.
bool DecalEntry::LoadFrom(const uint8_t* block, size_t size) {
  size_t n = 0, s = 0, p = 0;
  if (size < static_cast<size_t>(kDecalHeaderBytes) || GetI32(block) != kDecalHeaderBytes ||
      !Count(GetI32(block + 4), n) || !Count(GetI32(block + 8), s) || !Count(GetI32(block + 12), p))
    return false;
  size_t at = kDecalHeaderBytes;
  CStr name;
  if (n > 0) {
    // The name and its zero must lie inside the block.
    if (n >= size - at || block[at + n] != 0) return false;
    name = CStr(reinterpret_cast<const char*>(block + at), static_cast<int>(n));
    at += n + 1;
  }
  if (s > size - at) return false;
  const size_t instanceAt = at;
  at += s;
  // Dividing the bytes left avoids overflow in p * 76. With 160 bytes left, p may be at most 2.
  if (p > (size - at) / kDecalPlacementBytes) return false;
  // An unknown name is not a failure: the system stays null and the placements are still read, so
  // the entry is kept but idle.
  if (!name.IsEmpty()) {
    if (DataServer* server = Particles()) {
      particleHandle = server->AcquireItem(name);
      if (particleHandle != -1) system = SystemOf(particleHandle);
    }
  }
  if (s > 0) {
    instance = NewInstance();
    if (instance) instance->Load(block + instanceAt, s);
  }
  placements.reserve(p);
  for (size_t i = 0; i < p; ++i) placements.push_back(GetPlacement(block + at + i * kDecalPlacementBytes));
  return true;
}

// ---- the list ----

void DecalList::Add(const int* particleHandle, const Matrix44* transform) {
  if (!particleHandle || !transform) return;
  DecalPlacement placement;
  placement.transform = *transform;
  for (DecalEntry& entry : m_entries) {
    // One entry serves all placements of an item, so they share a single instance and its particle
    // limit.
    if (entry.particleHandle == *particleHandle) {
      entry.placements.push_back(placement);
      return;
    }
  }
  // The entry is added even when the system or the instance could not be had; Step and Draw then
  // pass over it.
  DecalEntry entry;
  entry.particleHandle = *particleHandle;
  entry.system = SystemOf(*particleHandle);
  entry.instance = NewInstance();
  entry.placements.push_back(placement);
  m_entries.push_back(std::move(entry));
}

void DecalList::Update() {
  const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  // The timer's value is divided by 1000 to give seconds: 16 becomes 0.016. Without a timer the
  // step has zero length.
  Step(timer ? static_cast<float>(timer->GetLastFrameTime() / 1000.0) : 0.0f);
}

void DecalList::Step(float dt) {
  // Written as a negated test so that a NaN also becomes 0. The cap below keeps a long stall from
  // emitting and ageing everything in one large jump.
  if (!(dt > 0.0f)) dt = 0.0f;
  if (dt > 0.2f) dt = 0.2f;
  static const Matrix44 kIdentity;
  for (DecalEntry& entry : m_entries) {
    ParticleSystemInterface* system = entry.system;
    ParticleInstance* instance = entry.instance;
    // An entry whose system or instance was not found on load does nothing.
    if (!system || !instance) continue;
    const float radius = system->GetParticleRadius();
    // The index moves on only when a placement is kept, because erasing brings the next one to the
    // same position.
    for (size_t i = 0; i < entry.placements.size();) {
      DecalPlacement& p = entry.placements[i];
      // The placements share one instance, so each lends it its own transform, age and emission
      // state before emitting. Leaving one out would let the previous placement's value leak into
      // this one.
      instance->world = &p.transform;
      instance->time = p.age;
      instance->emitCarry = p.state;
      const unsigned n = system->Emit(instance, dt);
      // The fit must follow each emission directly, while the instance's world is still this
      // placement's transform: the fit takes its origin from there, and count covers only the
      // particles just emitted.
      FitParticlesToTerrain(instance, n, radius);
      float limit = -1.0f;
      system->GetLifetime(&limit);
      // The age is tested after emission and before dt is added, and equality does not expire.
      // With a limit of 1 and dt of 0.125, a placement aged 1.0 stays and becomes 1.125; the next
      // step emits from it once more and then erases it. A limit left at -1 means it never
      // expires.
      if (limit >= 0.0f && limit < p.age) {
        entry.placements.erase(entry.placements.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      p.age += dt;
      p.state = instance->emitCarry;
      ++i;
    }
    // The instance keeps no pointer into the placements.
    instance->world = &kIdentity;
    ParticleUpdateArgs args;
    args.instance = instance;
    args.world = &kIdentity;
    Quaternion rotation;
    // The identity matrix gives the rotation (0, 0, 0, 1).
    D3DXQuaternionRotationMatrix(&rotation, &kIdentity);
    std::memcpy(args.poolRotation, &rotation, sizeof args.poolRotation);
    args.dt = dt;
    // The particles of all placements advance together, once per step and after every emission.
    // Calling this inside the loop would advance them once per placement.
    system->Update(&args);
  }
}

// Estimates how far the ground rises above a flat square of half size h around each particle, then
// stores an offset along the terrain normal that clears it. The offset is assigned, not added, so
// fitting a particle again does not pile up lift. Without a pool, a terrain or a positive cell
// size nothing changes.
void DecalList::FitParticlesToTerrain(ParticleInstance* instance, unsigned count, float h) {
  if (!instance || !instance->pool || !m_terrain || count == 0) return;
  const float c = m_terrain->GetCellSize();
  if (!(c > 0.0f)) return;
  // Both margins scale with the grid cell. For a cell of 2 the lift is at least 0.05 and the bias
  // adds 0.125, so the offset is never shorter than 0.175 times the normal.
  const float minimumLift = c * 0.025f;
  const float bias = c * 0.0625f;
  // This is one over the square's full width 2h, which turns a distance from its low corner into a
  // fraction from 0 to 1. A zero h would divide by zero, and its empty square holds no grid vertex
  // anyway.
  const float inv = h != 0.0f ? 0.5f / h : 1.0f;
  const CVector origin = instance->world ? CVector(instance->world->_41, instance->world->_42, instance->world->_43)
                                         : CVector(0.0f, 0.0f, 0.0f);
  auto* particle = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle());
  for (unsigned k = 0; k < count && particle; ++k, particle = particle->next) {
    const CVector P = particle->position + particle->originOffset + origin;
    const float x0 = P.x - h, x1 = P.x + h, z0 = P.z - h, z1 = P.z + h;
    const float h00 = m_terrain->GetHeight(x0, z0), h10 = m_terrain->GetHeight(x1, z0);
    const float h01 = m_terrain->GetHeight(x0, z1), h11 = m_terrain->GetHeight(x1, z1);
    float maxBulge = 0.0f;
    // The grid vertices inside the square; a square wider than the grid's range is cut.
    const double i0 = std::floor(x0 / c) + 1.0, i1 = std::floor(x1 / c);
    // Vertices strictly above the low edge and up to the high edge are taken. For c = 1, x0 = 0.7
    // and x1 = 1.7, both column bounds are 1.
    const double j0 = std::floor(z0 / c) + 1.0, j1 = std::floor(z1 / c);
    // The bounds are kept as doubles until this test, so the casts to int cannot overflow; a NaN
    // fails it too. When the scan is skipped, the centre sample below still counts.
    if (i1 - i0 < 4096.0 && j1 - j0 < 4096.0 && i0 > -2e9 && i1 < 2e9 && j0 > -2e9 && j1 < 2e9) {
      for (int i = static_cast<int>(i0); i <= static_cast<int>(i1); ++i) {
        for (int j = static_cast<int>(j0); j <= static_cast<int>(j1); ++j) {
          const float u = (c * static_cast<float>(i) - x0) * inv;
          const float v = (c * static_cast<float>(j) - z0) * inv;
          // The bilinear blend of the four corner heights is the surface the quad is taken to
          // follow. Only ground above it matters, so dips are ignored. In the example above u is
          // 0.3, which weighs the corners 0.7 to 0.3 along x.
          const float ground = (h00 * (1 - u) + h10 * u) * (1 - v) + (h01 * (1 - u) + h11 * u) * v;
          const float d = m_terrain->GetGridHeight(i, j) - ground;
          if (d > 0.0f && d > maxBulge) maxBulge = d;
        }
      }
    }
    const float middle = (h00 + h10 + h01 + h11) * 0.25f;
    // The centre is sampled as well, since a small square may contain no grid vertex.
    const float centreBulge = m_terrain->GetHeight((x0 + x1) * 0.5f, (z0 + z1) * 0.5f) - middle;
    float lift = std::max(maxBulge, centreBulge);
    if (!(lift > minimumLift)) lift = minimumLift;
    lift += bias;
    particle->surfaceOffset = m_terrain->GetNormal(P.x, P.z) * lift;
  }
}

void DecalList::Draw() {
  // An empty list changes no state.
  if (m_entries.empty() || !CfgOn(&EngineConfig::g_drawDecals, true)) return;
  IRenderer* renderer = CurrentRenderer();
  if (renderer) {
    renderer->PushCullMode(1);
    renderer->PushSurfaceMode(0);
  }
  for (DecalEntry& entry : m_entries) {
    // Entries are rendered even without a current renderer; only the two state pushes and their
    // pops depend on it, and they must stay paired.
    if (entry.system && entry.instance) entry.system->Render(0, &entry.instance, 0);
  }
  if (renderer) {
    renderer->PopCullMode();
    renderer->PopSurfaceMode();
  }
}

std::vector<uint8_t> DecalList::SaveToMemory() const {
  std::vector<int64_t> sizes;
  int64_t total = 4;
  for (const DecalEntry& entry : m_entries) {
    // Each size is taken once and used for both the total and the block's length field.
    sizes.push_back(entry.GetSaveSize());
    total += 4 + sizes.back();
  }
  std::vector<uint8_t> bytes;
  // An empty result means only that the list is too large: a list without entries still gives the
  // 4 bytes of its count, and Save relies on the difference.
  if (total > INT32_MAX) return bytes;
  bytes.assign(static_cast<size_t>(total), 0);
  PutI32(bytes.data(), 0, static_cast<int32_t>(m_entries.size()));
  size_t at = 4;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    PutI32(bytes.data(), at, static_cast<int32_t>(sizes[i]));
    m_entries[i].SaveTo(bytes.data() + at + 4);
    at += 4 + static_cast<size_t>(sizes[i]);
  }
  return bytes;
}

void DecalList::LoadFromMemory(const uint8_t* data, size_t size) {
  if (!data || size < 4) return;
  const int32_t count = GetI32(data);
  size_t at = 4;
  for (int32_t i = 0; i < count; ++i) {
    // Each length must fit the bytes left; the reading stops at the first that does not.
    if (size - at < 4) return;
    size_t length = 0;
    if (!Count(GetI32(data + at), length) || length > size - at - 4) return;
    if (length != 0) {
      DecalEntry entry;
      // A bad block becomes an empty entry, and reading goes on because the outer length still
      // tells where the next block starts. A zero length adds no entry.
      if (!entry.LoadFrom(data + at + 4, length)) entry = DecalEntry();
      m_entries.push_back(std::move(entry));
    }
    at += 4 + length;
  }
}

bool DecalList::Save(const CStr& path) const {
  const std::vector<uint8_t> bytes = SaveToMemory();
  // WriteReplacing answers with the reason for a failure, or null when the file was written.
  const char* why = bytes.empty() ? "the list is too large" : WriteReplacing(path, bytes.data(), bytes.size());
  if (why) LogLine(__LINE__, "DecalList::Save: nothing written to \"" + std::string(path.c_str()) + "\": " + why);
  return why == nullptr;
}

bool DecalList::Load(const CStr& path) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(path, fs::IFileStream::kModeRead)) {
    LogLine(__LINE__, "DecalList::Load: can't open \"" + std::string(path.c_str()) + "\"");
    return false;
  }
  const unsigned size = stream->GetSize();
  // The size is checked before the buffer is allocated.
  if (size > kMaxFileBytes) {
    stream->Close();
    LogLine(__LINE__, "DecalList::Load: \"" + std::string(path.c_str()) + "\" is too large");
    return false;
  }
  std::unique_ptr<uint8_t[]> buffer(size ? new (std::nothrow) uint8_t[size] : nullptr);
  const size_t got = buffer ? stream->Read(buffer.get(), size) : 0;
  stream->Close();
  // A zero-byte file or a failed allocation leaves the buffer null, which LoadFromMemory ignores.
  // After a short read only the bytes that arrived are parsed.
  LoadFromMemory(buffer.get(), std::min<size_t>(got, size));
  return true;
}

}  // namespace tln
