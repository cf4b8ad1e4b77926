/*
 * Draws an instance's live particles in the shape its type name selects. Create picks the class,
 * ReadXml fills its settings and CreateBuffers sizes the index buffer from them, so it has to come
 * after ReadXml. The usual Draw walks the particle list in runs, writes each run's vertices
 * through a VertexLock, binds them and issues one draw call. Terrain sprites are drawn through the
 * ground instead, combined polygons join the particles into one ribbon, and fluids copy a surface
 * mesh from the physics pool.
 */
#include "engine/scene/particles/RenderTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/Obb.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/particles/ParticleRender.h"
#include "engine/scene/particles/ParticleXml.h"
#include "engine/scene/servers/ServerCommon.h"
#include "physics/IPhysicEffect.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

const char kSource[] = ".\\ParticleSystem";
constexpr int kPool = RenderParticleType::kPoolCapacity;

// A missing instance or pool reads as an empty list, which the Draw methods take as nothing to do.
ParticleRecord* FirstParticle(const ParticleInstance* instance) {
  return instance && instance->pool ? static_cast<ParticleRecord*>(instance->pool->GetFirstParticle()) : nullptr;
}

// The next run of at most limit particles from p on; p moves past them.
int NextRun(ParticleRecord*& p, ParticleRecord** run, int limit) {
  // Returns 0 once the list is used up, which ends the callers' loops. With a limit of 100, 250
  // particles come as 100, 100, 50 and then 0.
  int n = 0;
  while (p && n < limit) {
    run[n++] = p;
    p = p->next;
  }
  return n;
}

// One transient lock: the buffer (with its reference), the first vertex and the bytes.
struct VertexLock {
  IRenderer* renderer = nullptr;
  int buffer = -1;
  int base = 0;
  uint8_t* bytes = nullptr;

  VertexLock(IRenderer* r, int format, int count) : renderer(r) {
    // The reference taken here is given back in the destructor, so the lock object has to outlive
    // the draw call that uses the buffer.
    buffer = r->GetDynamicVertexBuffer(format);
    // bytes stays null when there is no buffer, no vertex to write or no lock; callers test it
    // before writing.
    if (buffer >= 0 && count > 0) bytes = static_cast<uint8_t*>(r->LockDynamicVertices(buffer, count, 0, &base));
  }
  VertexLock(const VertexLock&) = delete;
  VertexLock& operator=(const VertexLock&) = delete;
  ~VertexLock() {
    if (bytes) renderer->UnlockDynamicVertices(buffer);
    if (buffer >= 0) renderer->ReleaseVertexBuffer(buffer);
  }
  // Ends the write and sets the stream and the indices; false when nothing was locked.
  bool Bind(int indexBuffer) {
    if (!bytes) return false;
    renderer->UnlockDynamicVertices(buffer);
    // Tells the destructor that the buffer is already unlocked.
    bytes = nullptr;
    renderer->SetStreamSource(buffer);
    // The base vertex shifts the indices to where this lock begins, so the same index buffer,
    // numbered from 0, fits each run.
    renderer->SetIndices(indexBuffer, base);
    return true;
  }
};

// The sprites below scale axis 0 by their Y scale and axis 1 by their X scale, and turn about axis
// 2.
void Camera(IRenderer* renderer, CVector axes[3]) { renderer->GetCameraFrame(&axes[0], &axes[1], &axes[2]); }

// v turned about the unit axis by angle radians.
CVector Turn(const CVector& v, const CVector& axis, float angle) {
  // Rodrigues' formula. It holds for a unit axis only; a longer one would also stretch the result.
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const CVector cross(axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x);
  const float d = axis.x * v.x + axis.y * v.y + axis.z * v.z;
  return v * c + cross * s + axis * (d * (1.0f - c));
}

// A zero vector stays zero instead of dividing by its length.
CVector Normalised(const CVector& v) {
  const float l = v.Length();
  return l > 0.0f ? v * (1.0f / l) : CVector();
}

CVector Cross(const CVector& a, const CVector& b) {
  return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Dot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Four vertices and two triangles per quad: quad 1 gets 4, 5, 6 and 6, 7, 4. The loop condition
// writes whole quads only, so a count that is no multiple of 6 leaves its rest unwritten.
void FillQuads(uint16_t* at, int count) {
  for (int q = 0; q * 6 + 5 < count; ++q) {
    const auto b = static_cast<uint16_t>(4 * q);
    const uint16_t six[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 3), b};
    std::memcpy(at + 6 * q, six, sizeof six);
  }
}

// Five vertices per particle: four corners and a centre, joined by four triangles that meet in the
// centre. Particle 1 gets 5, 6, 9, then 6, 7, 9, then 7, 8, 9 and 8, 5, 9.
void FillCloud(uint16_t* at, int count) {
  for (int q = 0; q * 12 + 11 < count; ++q) {
    const auto b = static_cast<uint16_t>(5 * q);
    const uint16_t twelve[12] = {b, uint16_t(b + 1), uint16_t(b + 4), uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 4),
                                 uint16_t(b + 2), uint16_t(b + 3), uint16_t(b + 4), uint16_t(b + 3), b, uint16_t(b + 4)};
    std::memcpy(at + 12 * q, twelve, sizeof twelve);
  }
}

void FillLinear(uint16_t* at, int count) {
  for (int i = 0; i < count; ++i) at[i] = static_cast<uint16_t>(i);
}

// The same two triangles per quad as FillQuads, wound the other way round.
void FillLandQuads(uint16_t* at, int count) {
  for (int q = 0; q * 6 + 5 < count; ++q) {
    const auto b = static_cast<uint16_t>(4 * q);
    const uint16_t six[6] = {b, uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 2), b};
    std::memcpy(at + 6 * q, six, sizeof six);
  }
}

// Texture coordinates in units of 1/1024, so 1024 is one whole texture. The order must match the
// corner arrays in the Draw methods.
constexpr int16_t kCorners[4][2] = {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}};

}  // namespace

// ---- the base ----------------------------------------------------------------------------------

RenderParticleType::~RenderParticleType() {
  if (m_indexBuffer >= 0) {
    if (IRenderer* renderer = ServerRenderer()) renderer->ReleaseIndexBuffer(m_indexBuffer);
  }
}

void RenderParticleType::Draw(ParticleInstance*, bool, IEffect*) {}
void RenderParticleType::ReadXml(cmn::XmlNode*) {}

// Replaces the index buffer with one of count 16-bit indices and lets fill write them. Without
// fill the buffer is left for the caller to write. On failure m_indexBuffer is negative or,
// without a renderer, unchanged.
bool RenderParticleType::BuildIndices(int count, void (*fill)(uint16_t*, int)) {
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return false;
  if (m_indexBuffer >= 0) renderer->ReleaseIndexBuffer(m_indexBuffer);
  m_indexBuffer = renderer->CreateIndexBuffer(count, 0);
  if (m_indexBuffer < 0) return false;
  if (!fill) return true;
  auto* at = static_cast<uint16_t*>(renderer->LockIndexBuffer(m_indexBuffer, 0, 0, 0));
  if (at) {
    fill(at, count);
    renderer->UnlockIndexBuffer(m_indexBuffer);
  }
  return true;
}

// Names must match exactly, including case; null or an unknown name gives null.
std::unique_ptr<RenderParticleType> RenderParticleType::Create(const char* name) {
  if (!name) return nullptr;
  struct Row {
    const char* name;
    int kind;
  };
  // Several names share a class. LAND_DECAL carries the negated kind to tell the decal form of the
  // land sprites from the plain one.
  static const Row kTypes[] = {{"POINTS", kPoints},       {"MULTI_POINT", kPoints},  {"STREAK", kStreak},
                               {"MULTI_STREAK", kStreak}, {"MODELS", kModels},       {"SPRITES", kSprites},
                               {"CLOUD", kCloud},         {"LAND_SPRITES", kLand},   {"LAND_DECAL", -kLand},
                               {"COMBINED_POLY", kCombinedPoly}, {"PHYSIC_FLUIDS", kFluids}};
  for (const Row& row : kTypes) {
    if (std::strcmp(row.name, name) != 0) continue;
    switch (row.kind) {
      case kPoints: return std::make_unique<RenderMultiPoints>();
      case kStreak: return std::make_unique<RenderMultiStreak>();
      case kModels: return std::make_unique<RenderModels>();
      case kSprites: return std::make_unique<RenderSprites>();
      case kCloud: return std::make_unique<RenderCloud>();
      case kLand: return std::make_unique<RenderLandSprites>(false);
      case -kLand: return std::make_unique<RenderLandSprites>(true);
      case kCombinedPoly: return std::make_unique<RenderCombinedPolygons>();
      default: return std::make_unique<RenderPhysicFluids>();
    }
  }
  return nullptr;
}

// ---- sprites ------------------------------------------------------------------------------------

void RenderSprites::ReadXml(cmn::XmlNode* element) {
  ScanParticleFloat(element, "SpriteTwist", &m_twist);
  ScanParticleFloat(element, "SpriteScaleX", &m_scaleX);
  ScanParticleFloat(element, "SpriteScaleY", &m_scaleY);
}

// Six indices for each particle of a full pool, which is also the longest run Draw makes.
void RenderSprites::CreateBuffers() { BuildIndices(kPool * 6, FillQuads); }

void RenderSprites::Draw(ParticleInstance* instance, bool local, IEffect* effect) {
  IRenderer* renderer = ServerRenderer();
  ParticleRecord* p = FirstParticle(instance);
  if (!renderer || !p) return;
  CVector a[3];
  Camera(renderer, a);
  // The corner offsets for a particle of size 1. The quads all face the camera alike, so these are
  // worked out once and then just scaled by each particle's size, which is half the side.
  CVector k[4] = {a[0] * -m_scaleY - a[1] * m_scaleX, a[0] * -m_scaleY + a[1] * m_scaleX,
                  a[0] * m_scaleY + a[1] * m_scaleX, a[0] * m_scaleY - a[1] * m_scaleX};
  if (m_twist != 0.0f) {
    // m_twist is in degrees: 90 becomes about 1.571 radians.
    const float angle = m_twist / 180.0f * 3.1415927f;
    for (CVector& c : k) c = Turn(c, a[2], angle);
  }
  ParticleRecord* run[kPool];
  while (int n = NextRun(p, run, kPool)) {
    // Made anew for each run, so that its destructor lets go of the buffer before the next lock.
    VertexLock lock(renderer, kParticleVertexFormat, n * 4);
    if (!lock.bytes) return;
    for (int i = 0; i < n; ++i) {
      const ParticleRecord& r = *run[i];
      ParticleVertex v = ParticleVertexBase(*instance, r);
      const CVector centre = ParticleCentre(*instance, r, local);
      for (int c = 0; c < 4; ++c) {
        v.position = centre + k[c] * r.size;
        v.u = kCorners[c][0];
        v.v = kCorners[c][1];
        WriteParticleVertex(lock.bytes + size_t(i * 4 + c) * kParticleVertexBytes, v);
      }
    }
    if (!lock.Bind(m_indexBuffer)) return;
    DrawParticlesIndexed(renderer, effect, IRenderer::kTriangleList, lock.base, n * 4, 0, n * 2);
  }
}

// ---- clouds -------------------------------------------------------------------------------------

void RenderCloud::ReadXml(cmn::XmlNode* element) {
  ScanParticleFloat(element, "Radius", &m_size);
  int notCloud = 0;
  // A nonzero value turns the cloud shape off; zero or a missing attribute leaves it as it was.
  if (ScanParticleInt(element, "NotCloudShape", &notCloud) && notCloud != 0) m_cloudShape = false;
}

void RenderCloud::CreateBuffers() { BuildIndices(kPool * 12, FillCloud); }

void RenderCloud::Draw(ParticleInstance* instance, bool local, IEffect* effect) {
  IRenderer* renderer = ServerRenderer();
  ParticleRecord* p = FirstParticle(instance);
  if (!renderer || !p) return;
  CVector a[3];
  Camera(renderer, a);
  // Local particles get the world matrix later, so the camera axes have to be brought into local
  // space. The rows of the inverse of world times view are the view axes seen from there, and
  // normalising them takes out the world's scale. If the matrix has no inverse, the camera's own
  // axes stay.
  if (local && instance->world) {
    CMatrix view;
    renderer->GetViewMatrix(&view);
    CMatrix worldView;
    D3DXMatrixMultiply(&worldView, instance->world, &view);
    CMatrix inverse;
    if (D3DXMatrixInverse(&inverse, nullptr, &worldView)) {
      a[0] = Normalised(CVector(inverse._11, inverse._12, inverse._13));
      a[1] = Normalised(CVector(inverse._21, inverse._22, inverse._23));
      a[2] = Normalised(CVector(inverse._31, inverse._32, inverse._33));
    }
  }
  const CVector base[4] = {-a[0] - a[1], -a[0] + a[1], a[0] + a[1], a[0] - a[1]};
  // Fixed-function frames use another vertex layout. Format, stride, writer and draw call below
  // must all follow the same choice.
  const bool ffp = IsFixedFunctionFrame();
  const float scale = GetParticleEffects().frameScale;
  const int format = ffp ? kParticleFixedVertexFormat : kParticleVertexFormat;
  const size_t stride = ffp ? kParticleFixedVertexBytes : kParticleVertexBytes;
  ParticleRecord* run[kPool];
  while (int n = NextRun(p, run, kPool)) {
    VertexLock lock(renderer, format, n * 5);
    if (!lock.bytes) return;
    for (int i = 0; i < n; ++i) {
      const ParticleRecord& r = *run[i];
      CVector c[4] = {base[0], base[1], base[2], base[3]};
      if (r.rotation.x != 0.0f || r.rotation.y != 0.0f || r.rotation.z != 0.0f) {
        // The corners turn within the quad's plane, about the view axis, by rotation.x in radians.
        for (CVector& o : c) o = Turn(o, a[2], r.rotation.x);
      }
      ParticleVertex v = ParticleVertexBase(*instance, r);
      const CVector centre = ParticleCentre(*instance, r, local);
      for (int k = 0; k < 5; ++k) {
        const bool middle = k == 4;
        // The middle normal points along the view axis and the corner normals point outwards, so
        // lighting varies over the flat quad as on a rounded shape.
        const CVector normal = middle ? -a[2] : Normalised(c[k]);
        v.position = middle ? centre : centre + c[k] * r.size;
        // 512 is the middle of the texture.
        v.u = middle ? int16_t(512) : kCorners[k][0];
        v.v = middle ? int16_t(512) : kCorners[k][1];
        uint8_t* at = lock.bytes + size_t(i * 5 + k) * stride;
        if (ffp) {
          // The fixed layout takes float coordinates, so the 1024 units are divided out here, and
          // the frame scale is applied in this branch alone.
          WriteParticleFixedVertex(at, v.position, normal, v.colour, float(v.u) / 1024.0f * scale,
                                   float(v.v) / 1024.0f * scale, r.textureOffset.x, r.textureOffset.y);
        } else {
          v.normal = PackNormalToColor(normal, 1.0f);
          WriteParticleVertex(at, v);
        }
      }
    }
    if (!lock.Bind(m_indexBuffer)) return;
    if (ffp) {
      renderer->DrawIndexed(IRenderer::kTriangleList, lock.base, 0, n * 5, 0, n * 4);
    } else {
      DrawParticlesIndexed(renderer, effect, IRenderer::kTriangleList, lock.base, n * 5, 0, n * 4);
    }
  }
}

// ---- points and streaks -------------------------------------------------------------------------

RenderMultiPoints::RenderMultiPoints() : RenderParticleType(kPoints) { m_boxMin = m_boxMax = CVector(); }

// A MultiCount of 0, or a negative one after the clamp, means a single point at the particle's
// centre.
void RenderMultiPoints::ReadXml(cmn::XmlNode* element) {
  ScanParticleInt(element, "MultiCount", &m_copies);
  ScanParticleFloat(element, "MultiRadius", &m_radius);
  ScanParticleInt(element, "PointSize", &m_pointSize);
  // More copies than 16-bit indices can number for a full pool are not drawn.
  m_copies = std::clamp(m_copies, 0, 65536 / kPool);
}

// Zero copies still need one index per particle, as Draw then writes one vertex for each.
void RenderMultiPoints::CreateBuffers() { BuildIndices(std::max(m_copies, 1) * kPool, FillLinear); }

void RenderMultiPoints::Draw(ParticleInstance* instance, bool local, IEffect* effect) {
  IRenderer* renderer = ServerRenderer();
  ParticleRecord* p = FirstParticle(instance);
  if (!renderer || !p) return;
  const int per = std::max(m_copies, 1);
  ParticleRecord* run[kPool];
  while (int n = NextRun(p, run, kPool)) {
    VertexLock lock(renderer, kParticleLineVertexFormat, n * per);
    if (!lock.bytes) return;
    uint8_t* at = lock.bytes;
    for (int i = 0; i < n; ++i) {
      const ParticleRecord& r = *run[i];
      const CVector centre = ParticleCentre(*instance, r, local);
      const uint32_t colour = ParticleDrawColour(*instance, r);
      if (m_copies == 0) {
        WriteParticleLineVertex(at, centre, colour);
        at += kParticleLineVertexBytes;
        continue;
      }
      // Starting from the particle's own seed keeps its copies' offsets independent of how many
      // particles were drawn before it.
      ParticleCopyRandomState() = r.seed;
      for (int c = 0; c < m_copies; ++c) {
        WriteParticleLineVertex(at, centre + ParticleCopyOffset(m_radius), colour);
        at += kParticleLineVertexBytes;
      }
    }
    if (!lock.Bind(m_indexBuffer)) return;
    DrawParticlesPlain(renderer, effect, IRenderer::kPointList, lock.base, n * per);
  }
}

void RenderMultiStreak::ReadXml(cmn::XmlNode* element) {
  ScanParticleFloat(element, "LineWidth", &m_lineWidth);
  ScanParticleInt(element, "MultiCount", &m_copies);
  ScanParticleFloat(element, "MultiRadius", &m_radius);
  float fade = -1.0f;
  // Maps the range -1 to 1 onto 0 to 1, so 0 in the file gives 0.5. A missing attribute keeps the
  // present fade.
  if (ScanParticleFloat(element, "TailFade", &fade)) m_tailFade = std::clamp((fade + 1.0f) / 2.0f, 0.0f, 1.0f);
  ScanParticleFloat(element, "TailSize", &m_tailSize);
  // Each copy takes two vertices, so half as many copies as for points fit into 16-bit indices.
  m_copies = std::clamp(m_copies, 0, 65536 / (2 * kPool));
}

void RenderMultiStreak::CreateBuffers() { BuildIndices(std::max(m_copies, 1) * 2 * kPool, FillLinear); }

void RenderMultiStreak::Draw(ParticleInstance* instance, bool local, IEffect* effect) {
  IRenderer* renderer = ServerRenderer();
  ParticleRecord* p = FirstParticle(instance);
  if (!renderer || !p) return;
  const int per = std::max(m_copies, 1);
  ParticleRecord* run[kPool];
  while (int n = NextRun(p, run, kPool)) {
    VertexLock lock(renderer, kParticleLineVertexFormat, n * per * 2);
    if (!lock.bytes) return;
    uint8_t* at = lock.bytes;
    for (int i = 0; i < n; ++i) {
      const ParticleRecord& r = *run[i];
      const CVector centre = ParticleCentre(*instance, r, local);
      // The tail lies behind the particle, with a part that grows with speed and a small fixed
      // part. A tail size of 25 at speed 2 gives 2 + 0.125 = 2.125 units. A resting particle gets
      // a tail of no length.
      const CVector tail = r.velocity * (-m_tailSize / 25.0f) + Normalised(r.velocity) * (-m_tailSize / 200.0f);
      const uint32_t head = ParticleDrawColour(*instance, r);
      // The tail's end moves from the head's colour towards maskedColour by m_tailFade: 0 keeps
      // the head's colour.
      const uint32_t end = LerpParticleColour(head, r.maskedColour, m_tailFade);
      if (m_copies > 0) ParticleCopyRandomState() = r.seed;
      for (int c = 0; c < per; ++c) {
        // One offset serves both ends, so the copies run parallel to the particle's own streak.
        const CVector shift = m_copies > 0 ? ParticleCopyOffset(m_radius) : CVector();
        WriteParticleLineVertex(at, centre + shift, head);
        WriteParticleLineVertex(at + kParticleLineVertexBytes, centre + shift + tail, end);
        at += 2 * kParticleLineVertexBytes;
      }
    }
    if (!lock.Bind(m_indexBuffer)) return;
    DrawParticlesIndexed(renderer, effect, IRenderer::kLineList, lock.base, n * per * 2, 0, n * per);
  }
}

// ---- land sprites and decals --------------------------------------------------------------------

RenderLandSprites::RenderLandSprites(bool decal) : RenderParticleType(kLand) {
  m_decal = decal;
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  // The buffer is fetched just to learn how many vertices it holds, and its reference is given
  // back at once.
  const int buffer = renderer->GetDynamicVertexBuffer(7);
  const int capacity = buffer >= 0 ? renderer->GetDynamicCapacity(buffer) : 0;
  if (buffer >= 0) renderer->ReleaseVertexBuffer(buffer);
  // Quads past the 16-bit indices cannot be numbered.
  m_quadCapacity = std::min(capacity / 4, 65536 / 4);
  // A buffer of 100000 vertices would hold 25000 quads, but 16-bit indices reach just 16384, so
  // the smaller number counts. With a capacity of 0, DrawQuads draws nothing.
  if (m_quadCapacity > 0) BuildIndices(m_quadCapacity * 6, FillLandQuads);
}

void RenderLandSprites::ReadXml(cmn::XmlNode* element) { ScanParticleFloat(element, "Size", &m_size); }

void RenderLandSprites::Draw(ParticleInstance* instance, bool local, IEffect* effect) {
  SceneGround* ground = ServerTerrain();
  // Without loaded ground both forms fall back to flat quads at the particles' own height. With
  // it, decals are quads laid over the ground and plain land sprites are drawn by the ground
  // itself.
  if (!ground || !ground->IsGroundLoaded()) {
    DrawQuads(instance, local, effect, nullptr);
  } else if (m_decal) {
    DrawQuads(instance, local, effect, ground);
  } else {
    IRenderer* renderer = ServerRenderer();
    ParticleRecord* p = FirstParticle(instance);
    if (!renderer || !p) return;
    // Has to be paired with EndTerrainOverlay below, so nothing between the two may return early.
    BeginTerrainOverlay(renderer);
    ground->SetShaderPass(0);
    for (; p; p = p->next) {
      const uint32_t c = ParticleDrawColour(*instance, *p);
      // Splits the packed colour, alpha in the top byte, into red, green, blue and alpha from 0 to
      // 1.
      const float colour[4] = {float((c >> 16) & 0xFFu) / 255.0f, float((c >> 8) & 0xFFu) / 255.0f,
                               float(c & 0xFFu) / 255.0f, float(c >> 24) / 255.0f};
      // One over the sprite's full width: a size of 2 is 4 units across and gives 0.25. The test
      // avoids dividing by a size of 0.
      const float inverse = p->size != 0.0f ? 1.0f / (2.0f * p->size) : 0.0f;
      const float scale[2] = {inverse, inverse};
      ground->DrawTerrainSprite(colour, ParticleCentre(*instance, *p, local), scale, 0.0f);
    }
    EndTerrainOverlay(renderer);
  }
}

// With ground set, each corner is dropped onto the terrain; with null the quads stay level.
void RenderLandSprites::DrawQuads(ParticleInstance* instance, bool local, IEffect* effect, SceneGround* ground) {
  IRenderer* renderer = ServerRenderer();
  ParticleRecord* p = FirstParticle(instance);
  if (!renderer || !p || m_quadCapacity <= 0) return;
  // A run must fit the indices built in the constructor; the bound of 4096 also keeps each vertex
  // lock moderate.
  std::vector<ParticleRecord*> run(size_t(std::min(m_quadCapacity, 4096)));
  while (int n = NextRun(p, run.data(), int(run.size()))) {
    VertexLock lock(renderer, kParticleVertexFormat, n * 4);
    if (!lock.bytes) return;
    for (int i = 0; i < n; ++i) {
      const ParticleRecord& r = *run[size_t(i)];
      ParticleVertex v = ParticleVertexBase(*instance, r);
      // A decal lies in the world, whatever the draw's space.
      const CVector centre = ground ? r.position + r.originOffset + instance->nodePosition : ParticleCentre(*instance, r, local);
      const float s = r.size;
      const CVector corner[4] = {CVector(-s, 0, -s), CVector(-s, 0, s), CVector(s, 0, s), CVector(s, 0, -s)};
      for (int c = 0; c < 4; ++c) {
        CVector at = centre + corner[c];
        if (ground) {
          // Each corner takes the height under itself, so the quad follows the slope. The surface
          // offset has to be added afterwards, or its y part would be overwritten.
          at.y = ground->GetGroundHeight(at.x, at.z, 0, false);
          at += r.surfaceOffset;
        }
        v.position = at;
        v.u = kCorners[c][0];
        v.v = kCorners[c][1];
        WriteParticleVertex(lock.bytes + size_t(i * 4 + c) * kParticleVertexBytes, v);
      }
    }
    if (!lock.Bind(m_indexBuffer)) return;
    DrawParticlesIndexed(renderer, effect, IRenderer::kTriangleList, lock.base, n * 4, 0, n * 2);
  }
}

// ---- models -------------------------------------------------------------------------------------

bool ParseParticleMesh(const uint8_t* data, size_t size, ParticleMesh* mesh, const char** why) {
  // Each failure empties the mesh, so a half-read one can never be drawn, and gives a reason if
  // the caller asked for it.
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    *mesh = ParticleMesh();
    return false;
  };
  // The counts start at odd offsets, so they are copied out byte by byte instead of being read
  // through an int pointer.
  auto word = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, data + at, 4);
    return v;
  };
  // The layout is one byte that is not read, a 32-bit vertex count, 32 bytes per vertex, a 32-bit
  // index count and 16-bit indices. The byte and the two counts make up the 9.
  if (!data || size < 9) return fail("too short for its counts");
  const int32_t n = word(1);
  // Comparing against a quotient keeps a huge count from overflowing a product. Three vertices
  // need 9 + 96 = 105 bytes, and their index count then stands at offset 101.
  if (n <= 0 || uint64_t(n) > (size - 9) / 32) return fail("vertex count past the file's end");
  const size_t indexAt = 5 + 32 * size_t(n);
  const int32_t m = word(indexAt);
  if (m <= 0 || m % 3 != 0) return fail("index count is not a whole number of triangles");
  // indexAt + 4 is within the file, as the vertex check left room for this count, so the
  // subtraction cannot wrap.
  if (uint64_t(m) > (size - indexAt - 4) / 2) return fail("index count past the file's end");
  mesh->vertices.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    float f[8];
    std::memcpy(f, data + 5 + 32 * size_t(i), sizeof f);
    ParticleMesh::Vertex& v = mesh->vertices[size_t(i)];
    v.position = CVector(f[0], f[1], f[2]);
    v.normal = CVector(f[3], f[4], f[5]);
    v.u = f[6];
    v.v = f[7];
  }
  mesh->indices.resize(size_t(m));
  std::memcpy(mesh->indices.data(), data + indexAt + 4, size_t(m) * 2);
  // An index outside the vertices would reach into the next copy or past the locked range when
  // drawn.
  for (uint16_t index : mesh->indices) {
    if (index >= n) return fail("an index past the vertices");
  }
  // Every copy's indices must stay within 16 bits.
  mesh->copies = std::min(kPool, int(65536 / n));
  return true;
}

// The mesh has to be loaded before the box is taken, since the box is the smallest one around its
// vertices.
void RenderModels::ReadXml(cmn::XmlNode* element) {
  ScanParticleFloat(element, "Size", &m_size);
  const char* file = ParticleAttribute(element, "ModelName");
  if (file && *file) LoadMesh(file);
  CVector lo(1e8f, 1e8f, 1e8f);
  CVector hi(-1e8f, -1e8f, -1e8f);
  for (const ParticleMesh::Vertex& v : m_mesh.vertices) {
    lo = CVector(std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z));
    hi = CVector(std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z));
  }
  m_boxMin = lo;
  m_boxMax = hi;
}

// If the file cannot be opened or is read short, the reason is logged and the mesh stays as it
// was; a malformed one leaves it empty. Draw skips an empty mesh.
void RenderModels::LoadMesh(const char* file) {
  const CStr name(file);
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(name, 1)) {
    ServerLog(kSource, 0, CStr("Error: PS: Can't open particle mesh: ") + name);
    return;
  }
  const unsigned size = stream->GetSize();
  std::vector<uint8_t> bytes(size);
  const unsigned read = size ? stream->Read(bytes.data(), size) : 0;
  stream->Close();
  const char* why = nullptr;
  // The parser gives its own reason, so a null one here means that fewer bytes arrived than the
  // file holds.
  if (read != size || !ParseParticleMesh(bytes.data(), bytes.size(), &m_mesh, &why)) {
    ServerLog(kSource, 0, CStr("Error: PS: Bad particle mesh ") + name + CStr(": ") + CStr(why ? why : "short read"));
  }
}

void RenderModels::CreateBuffers() {
  const int n = int(m_mesh.vertices.size());
  const int m = int(m_mesh.indices.size());
  if (n == 0 || m == 0) return;
  const int copies = m_mesh.copies;
  // The indices of every copy, stored for the fill below.
  static thread_local const ParticleMesh* filling = nullptr;
  // BuildIndices takes a plain function pointer, so the lambda can capture nothing and finds the
  // mesh through this variable. It is per thread, so that two threads filling at once do not share
  // it.
  filling = &m_mesh;
  BuildIndices(m * copies, [](uint16_t* at, int count) {
    const ParticleMesh& mesh = *filling;
    const size_t per = mesh.indices.size();
    for (size_t i = 0; i < size_t(count); ++i) {
      // Copy k repeats the mesh's indices shifted by k times its vertex count: a triangle 0, 1, 2
      // becomes 3, 4, 5 in copy 1.
      const size_t k = i / per;
      at[i] = static_cast<uint16_t>(mesh.indices[i % per] + k * mesh.vertices.size());
    }
  });
  filling = nullptr;
}

void RenderModels::Draw(ParticleInstance* instance, bool local, IEffect* effect) {
  IRenderer* renderer = ServerRenderer();
  ParticleRecord* p = FirstParticle(instance);
  const int n = int(m_mesh.vertices.size());
  const int m = int(m_mesh.indices.size());
  if (!renderer || !p || n == 0 || m_indexBuffer < 0) return;
  const bool ffp = IsFixedFunctionFrame();
  const int format = ffp ? kParticleFixedVertexFormat : kParticleVertexFormat;
  const size_t stride = ffp ? kParticleFixedVertexBytes : kParticleVertexBytes;
  const int probe = renderer->GetDynamicVertexBuffer(format);
  const int capacity = probe >= 0 ? renderer->GetDynamicCapacity(probe) : 0;
  if (probe >= 0) renderer->ReleaseVertexBuffer(probe);
  // A batch is limited by the copies in the index buffer and by the whole meshes the vertex buffer
  // can hold. With 1000 vertices, 16-bit indices allow 65 copies at most, and a buffer of 20000
  // cuts that to 20.
  const int perBatch = std::min(m_mesh.copies, capacity / n);
  if (perBatch <= 0) return;
  renderer->PushCullMode(2);
  std::vector<ParticleRecord*> run(static_cast<size_t>(perBatch));
  while (int models = NextRun(p, run.data(), perBatch)) {
    VertexLock lock(renderer, format, models * n);
    // Leaves the loop instead of returning, so that the cull mode pushed above is popped.
    if (!lock.bytes) break;
    for (int i = 0; i < models; ++i) {
      const ParticleRecord& r = *run[size_t(i)];
      const bool turned = r.rotation.x != 0.0f || r.rotation.y != 0.0f || r.rotation.z != 0.0f;
      CMatrix rotation;
      if (turned) rotation.SetRotationYXZ(r.rotation.y, r.rotation.x, r.rotation.z);
      const CVector centre = ParticleCentre(*instance, r, local);
      ParticleVertex v = ParticleVertexBase(*instance, r);
      // Offsets are stored in 1/1024 of the texture, so 0.25 becomes 256.
      v.offsetU = static_cast<int16_t>(std::lround(r.textureOffset.x * 1024.0f));
      v.offsetV = static_cast<int16_t>(std::lround(r.textureOffset.y * 1024.0f));
      for (int k = 0; k < n; ++k) {
        const ParticleMesh::Vertex& mv = m_mesh.vertices[size_t(k)];
        CVector at = mv.position;
        // Turns the vertex about the mesh's origin; the particle's centre is added after scaling.
        if (turned) rotation.TransformNormal(at, mv.position);
        v.position = centre + at * m_size;
        uint8_t* to = lock.bytes + size_t(i * n + k) * stride;
        if (ffp) {
          WriteParticleFixedVertex(to, v.position, mv.normal, v.colour, mv.u, mv.v, r.textureOffset.x, r.textureOffset.y);
        } else {
          v.normal = PackNormalToColor(mv.normal, 1.0f);
          v.u = static_cast<int16_t>(std::lround(mv.u * 1024.0f));
          v.v = static_cast<int16_t>(std::lround(mv.v * 1024.0f));
          WriteParticleVertex(to, v);
        }
      }
    }
    if (!lock.Bind(m_indexBuffer)) break;
    if (ffp) renderer->DrawIndexed(IRenderer::kTriangleList, lock.base, 0, n * models, 0, m * models / 3);
    else DrawParticlesIndexed(renderer, effect, IRenderer::kTriangleList, lock.base, n * models, 0, m * models / 3);
  }
  renderer->PopCullMode();
}

// ---- combined polygons --------------------------------------------------------------------------

void RenderCombinedPolygons::ReadXml(cmn::XmlNode* element) {
  ScanParticleFloat(element, "Radius", &m_size);
  ScanParticleInt(element, "QuadDetailing", &m_quadDetailing);
  ScanParticleInt(element, "TriangleDetailing", &m_triangleDetailing);
  ScanParticleFloat(element, "DistanceBetweenParticles", &m_spacing);
  int flag = 0;
  // The flags change only when their attribute can be read, so a missing one keeps the present
  // setting.
  if (ScanParticleInt(element, "FacedToCamera", &flag)) m_facedToCamera = flag != 0;
  if (ScanParticleInt(element, "UseZBuffer", &flag)) m_depthPrepass = flag != 0;
  // A section pair makes no more steps than a 16-bit strip of a full pool can number.
  m_quadDetailing = std::clamp(m_quadDetailing, 1, 64);
}

// The indices depend on how many sections the ribbon has, so the buffer is dynamic and Draw fills
// it.
void RenderCombinedPolygons::CreateBuffers() {
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  if (m_indexBuffer >= 0) renderer->ReleaseIndexBuffer(m_indexBuffer);
  m_indexBuffer = renderer->CreateIndexBuffer(kIndexCapacity, IRenderer::kBufferDynamic);
}

void RenderCombinedPolygons::DrawStrip(IRenderer* renderer, IEffect* effect, int baseVertex, int vertexCount,
                                       int firstIndex, int triangles) {
  if (IsFixedFunctionFrame()) renderer->DrawIndexed(IRenderer::kTriangleList, baseVertex, 0, vertexCount, firstIndex, triangles);
  else DrawParticlesIndexed(renderer, effect, IRenderer::kTriangleList, baseVertex, vertexCount, firstIndex, triangles);
}

// Builds one ribbon through the particles in list order. Each particle gives a section, a pair of
// points across the ribbon; the sections are smoothed by a spline into vertex pairs, and
// neighbouring pairs are joined by two triangles.
void RenderCombinedPolygons::Draw(ParticleInstance* instance, bool local, IEffect* effect) {
  IRenderer* renderer = ServerRenderer();
  ParticleRecord* first = FirstParticle(instance);
  if (!renderer || !first || !first->next || m_indexBuffer < 0) return;
  struct Section {
    CVector a, b;
    uint32_t colour;
    float size;
  };
  CVector axes[3];
  Camera(renderer, axes);
  std::vector<Section> sections;
  sections.reserve(kPool + 1);
  auto add = [&](const Section& s) {
    if (!sections.empty()) {
      const Section& last = sections.back();
      // Drops a section whose two ends move in opposite directions from the last one, since the
      // ribbon would fold over itself. If a moves by 1 and b by -1 along the same line, the
      // product is -1.
      if (Dot(s.b - last.b, s.a - last.a) < 0.0f) return;
    }
    sections.push_back(s);
  };
  // The section at the emitter has no particle of its own and borrows size and colour from the
  // first one with a size.
  ParticleRecord* sized = first;
  while (sized && sized->size == 0.0f) sized = sized->next;
  if (!sized) return;
  // While the instance still runs, the ribbon starts at the emitter; once stopped, it starts at
  // the first particle.
  if (!instance->stopped) {
    CVector at;
    CVector down(0.0f, 0.0f, -1.0f);
    // Local particles already have the emitter at their origin, so the translation is left out for
    // them.
    if (instance->world && !local) instance->world->GetTranslation(at);
    if (instance->world) instance->world->TransformNormal(down, CVector(0.0f, 0.0f, -1.0f));
    down = Normalised(down);
    add({at, at - down * (2.0f * sized->size), ParticleDrawColour(*instance, *sized), sized->size});
  }
  auto centre = [&](const ParticleRecord* r) { return local ? r->position : r->position + r->originOffset; };
  CVector lastSide;
  for (ParticleRecord* p = first; p; p = p->next) {
    if (p->size == 0.0f) continue;
    ParticleRecord* q = p->next;
    while (q && q->size == 0.0f) q = q->next;
    // A particle that gives no direction of its own, such as the last one when facing the camera,
    // keeps the side of the one before it.
    CVector side = lastSide;
    if (m_facedToCamera) {
      // The cross product is at right angles to both the path and the view axis, which turns the
      // ribbon's flat side to the camera.
      if (q) side = Normalised(Cross(centre(q) - centre(p), axes[2]));
    } else if (p->direction.LengthSq() > 0.0f) {
      side = Normalised(p->direction);
    }
    lastSide = side;
    const CVector a = centre(p);
    // The particle's centre is one edge of the ribbon and the other edge lies twice its size away.
    add({a, a - side * (2.0f * p->size), ParticleDrawColour(*instance, *p), p->size});
  }
  // At least three sections are needed, so two particles and a stopped emitter draw nothing.
  if (sections.size() <= 2) return;

  // The strip: two vertices per point pair, two triangles per step.
  const int steps = m_quadDetailing;
  std::vector<ParticleVertex> vertices;
  // The first pair and one pair per step. Four sections with 5 steps make 3 spans, so 2 + 3 * 5 *
  // 2 = 32 vertices and 15 quads.
  vertices.reserve(sections.size() * size_t(steps) * 2 + 2);
  auto vertex = [&](const CVector& at, uint32_t colour, int16_t u) {
    ParticleVertex v;
    v.position = at;
    v.colour = colour;
    v.u = u;
    v.v = 512;
    vertices.push_back(v);
  };
  vertex(sections[0].a, sections[0].colour, 0);
  vertex(sections[0].b, sections[0].colour, 1024);
  const int last = int(sections.size()) - 1;
  for (int i = 0; i < last; ++i) {
    // The spline needs a neighbour on either side of the span; at the ribbon's ends the end
    // section stands in for the missing one.
    const Section& s0 = sections[size_t(std::max(i - 1, 0))];
    const Section& s1 = sections[size_t(i)];
    const Section& s2 = sections[size_t(i + 1)];
    const Section& s3 = sections[size_t(std::min(i + 2, last))];
    // A span where either edge does not move is left out, and the next span joins the last pair
    // written.
    if (std::min((s2.a - s1.a).Length(), (s2.b - s1.b).Length()) == 0.0f) continue;
    // Starts at 1 because the pair at t = 0 is already there as the end of the span before.
    for (int k = 1; k <= steps; ++k) {
      const float t = float(k) / float(steps);
      CVector a;
      CVector b;
      CatmullRomInterpolate(a, t, s0.a, s1.a, s2.a, s3.a);
      CatmullRomInterpolate(b, t, s0.b, s1.b, s2.b, s3.b);
      const uint32_t colour = LerpParticleColour(s1.colour, s2.colour, t);
      vertex(a, colour, 0);
      vertex(b, colour, 1024);
    }
  }
  const int vertexCount = int(vertices.size());
  const int quads = vertexCount / 2 - 1;
  if (quads <= 0) return;
  const bool ffp = IsFixedFunctionFrame();
  // The vertices of the whole ribbon go into one lock, and the index parts below all refer to it.
  VertexLock lock(renderer, ffp ? kParticleFixedVertexFormat : kParticleVertexFormat, vertexCount);
  if (!lock.bytes) return;
  for (int i = 0; i < vertexCount; ++i) {
    const ParticleVertex& v = vertices[size_t(i)];
    if (ffp) {
      WriteParticleFixedVertex(lock.bytes + size_t(i) * kParticleFixedVertexBytes, v.position, CVector(), v.colour,
                               float(v.u) / 1024.0f, 0.5f, 0.0f, 0.0f);
    } else {
      WriteParticleVertex(lock.bytes + size_t(i) * kParticleVertexBytes, v);
    }
  }
  if (!lock.Bind(m_indexBuffer)) return;
  renderer->PushCullMode(0);
  // The strip goes in parts that fit the index buffer.
  constexpr int kQuadsPerPart = kIndexCapacity / 6;
  for (int from = 0; from < quads; from += kQuadsPerPart) {
    const int count = std::min(kQuadsPerPart, quads - from);
    int firstIndex = 0;
    uint16_t* at = renderer->LockDynamicIndices(m_indexBuffer, count * 6, &firstIndex);
    // Leaves the loop instead of returning, so that the cull mode is popped.
    if (!at) break;
    for (int q = 0; q < count; ++q) {
      // Quad 3 uses vertices 6 to 9, as 6, 7, 8 and 7, 8, 9. Counting from the ribbon's start, not
      // the part's, keeps later parts on the right vertices.
      const auto pa = static_cast<uint16_t>(2 * (from + q));
      const uint16_t six[6] = {pa, uint16_t(pa + 1), uint16_t(pa + 2), uint16_t(pa + 1), uint16_t(pa + 2), uint16_t(pa + 3)};
      std::memcpy(at + 6 * q, six, sizeof six);
    }
    renderer->UnlockIndexBuffer(m_indexBuffer);
    renderer->SetIndices(m_indexBuffer, lock.base);
    // Draws the part twice: first with all colour channels masked under its own depth mode, then
    // visibly. The mask has to return to 15, all four channels, before the second draw.
    if (m_depthPrepass) {
      renderer->PushDepthMode(1);
      renderer->SetColorWriteMask(0);
      DrawStrip(renderer, effect, lock.base, vertexCount, firstIndex, count * 2);
      renderer->SetColorWriteMask(15);
      renderer->PopDepthMode();
    }
    DrawStrip(renderer, effect, lock.base, vertexCount, firstIndex, count * 2);
  }
  renderer->PopCullMode();
}

// ---- physics fluids -----------------------------------------------------------------------------

RenderPhysicFluids::~RenderPhysicFluids() {
  // This class owns the vertex buffer; the index buffer is released by the base destructor.
  if (m_vertexBuffer >= 0) {
    if (IRenderer* renderer = ServerRenderer()) renderer->ReleaseVertexBuffer(m_vertexBuffer);
  }
}

void RenderPhysicFluids::CreateBuffers() {
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  if (m_indexBuffer >= 0) renderer->ReleaseIndexBuffer(m_indexBuffer);
  if (m_vertexBuffer >= 0) renderer->ReleaseVertexBuffer(m_vertexBuffer);
  // These sizes are the limits that Draw checks the surface against, so they must change together.
  m_indexBuffer = renderer->CreateIndexBuffer(65536, IRenderer::kBufferDynamic);
  m_vertexBuffer = renderer->CreateVertexBuffer(6, 32768, IRenderer::kBufferDynamic);
}

void RenderPhysicFluids::Draw(ParticleInstance* instance, bool, IEffect* effect) {
  IRenderer* renderer = ServerRenderer();
  IPhysicEffect* pool = instance ? instance->pool : nullptr;
  if (!renderer || !pool || !pool->HasSurfaceMesh() || m_indexBuffer < 0 || m_vertexBuffer < 0) return;
  const int vertices = pool->GetSurfaceVertexCount();
  const int indices = pool->GetSurfaceIndexCount();
  // A surface larger than the buffers is not drawn at all, as a part of its indices could point to
  // vertices that were left out.
  if (vertices <= 0 || indices <= 0 || vertices > 32768 || indices > 65536) return;
  unsigned flags = 0;
  int stride = 0;
  // The copy below writes at byte 0 and byte 12 of each vertex, so a vertex needs room for two
  // groups of three floats.
  if (!renderer->GetVertexFormatInfo(6, &flags, &stride) || stride < 24) return;
  auto* v = static_cast<uint8_t*>(renderer->LockVertexBuffer(m_vertexBuffer, 0, vertices, 0));
  auto* i = static_cast<uint8_t*>(renderer->LockIndexBuffer(m_indexBuffer, 0, indices, 0));
  if (v && i) {
    // Clears the fields of the vertex format that the surface copy does not fill.
    std::memset(v, 0, size_t(vertices) * size_t(stride));
    pool->CopySurfaceMesh(v, stride, v + 12, stride, i, 2);
    float window[4];
    pool->GetSurfaceWindow(&window[0], &window[1], &window[2], &window[3]);
    if (effect) effect->SetVector(kParticleParamFluidWindow, window);
  }
  // Either lock may have failed alone, so each is undone on its own before giving up.
  if (v) renderer->UnlockVertexBuffer(m_vertexBuffer);
  if (i) renderer->UnlockIndexBuffer(m_indexBuffer);
  if (!v || !i) return;
  renderer->SetStreamSource(m_vertexBuffer);
  // The mesh fills its own buffer from the start, so the base vertex is 0, unlike with the
  // transient locks above.
  renderer->SetIndices(m_indexBuffer, 0);
  DrawParticlesIndexed(renderer, effect, IRenderer::kTriangleList, 0, vertices, 0, indices / 3);
}

}  // namespace tln
