/*
 * Runs particle systems described in files, from loading to the step of each frame.
 * LoadParticleSystem opens a file, finds its root element, creates the class named there and has
 * it read its settings. One ParticleSystemFM can serve many instances: CreateInstance gives an
 * instance its pool, Update ages, moves and colours the particles and then calls Emit, and
 * DestroyInstance frees it. Settings belong to the system, while time and particles belong to the
 * instance; yet Emit and a wind message change the shared emitter and fields. An instance that was
 * never reset is reset by its first Update.
 */
#include "engine/scene/particles/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "core/Kernel.h"
#include "core/prefetch.h"
#include "core/ref_ptr.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/particles/Lightning.h"
#include "engine/scene/particles/ParticleRender.h"
#include "engine/scene/particles/ParticleXml.h"
#include "engine/scene/particles/RenderTypes.h"
#include "engine/scene/servers/ServerCommon.h"
#include "file/Xml.h"
#include "physics/IPhysicEffect.h"
#include "physics/IPhysicEngine.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

const char kSource[] = ".\\ParticleSystem";

// A live instance's pool: 200 records, 2000 for a fluid with a surface.
constexpr int kPoolRecords = 200;
constexpr int kFluidSurfaceRecords = 2000;
// An instance whose system lives longer than this is finished as soon as it is stopped.
constexpr float kLongestStoppedLife = 300.0f;

// One optional sign, then digits only, so "0.5", "-" and an empty text are refused. ReadShading
// uses it to tell a constant from the name of a ramp or a texture.
bool IsDecimal(const char* text) {
  if (!text || !*text) return false;
  if (*text == '-' || *text == '+') ++text;
  if (!*text) return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

bool StartsWithRamp(const char* text) { return text && std::strncmp(text, "ramp", 4) == 0; }

// v rounded to the nearest integer (halves up), within 0..255; NaN gives 0.
[[gnu::always_inline]] inline uint32_t ToByte(float v) {
  // Clamped without branches (each particle takes several): NaN fails the first test.
  const float low = v > 0.0f ? v : 0.0f;
  // Capped at 254.5 so that adding 0.5 reaches 255 at most: 127.5 gives 128 and 300 gives 255.
  const float clamped = low < 254.5f ? low : 254.5f;
  return static_cast<uint32_t>(static_cast<int>(clamped + 0.5f));
}

// 0x00RRGGBB of three values in 0..1.
[[gnu::always_inline]] inline uint32_t PackRgb(const CVector& v) { return (ToByte(v.x * 255.0f) << 16) | (ToByte(v.y * 255.0f) << 8) | ToByte(v.z * 255.0f); }

// The atlas offsets of the two tiles an atlas ramp's sample names.
void AtlasFrames(const Ramp& ramp, const CVector& sample, float out[4]) {
  // The sample's x and y are key numbers here, not colours, and the keys they pick hold the tile
  // offsets. Its z, the blend between the two tiles, is left to the caller.
  const CVector a = ramp.GetKeyColour(ToByte(sample.x));
  const CVector b = ramp.GetKeyColour(ToByte(sample.y));
  out[0] = a.x;
  out[1] = a.y;
  out[2] = b.x;
  out[3] = b.y;
}

// A missing parent or child leaves the new node empty instead of giving a null pointer, so lookups
// can be chained and the result tested with IsNull.
ref_ptr<cmn::XmlNode> Child(cmn::XmlFile* file, cmn::XmlNode* parent, const char* name) {
  ref_ptr<cmn::XmlNode> child(file->CreateNode(0, nullptr));
  if (parent && !parent->IsNull()) parent->FirstChild(child.get(), name);
  return child;
}

IPhysicEngine* Physics() { return GetScenePhysics(); }

// Treats the point as a row vector with the translation in the fourth row, and does not divide by
// w, so it suits matrices without perspective.
CVector TransformPoint(const Matrix44& m, const CVector& p) {
  return CVector(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                 p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

// The box's eight corners through the inverse of world, boxed again.
Aabb ToLocal(const Matrix44* world, const CVector& lo, const CVector& hi) {
  Matrix44 inverse;
  // Without a matrix, or with one that cannot be inverted, the box is returned in the space it
  // came in.
  if (!world || !D3DXMatrixInverse(&inverse, nullptr, world)) return Aabb(lo, hi);
  CVector mn(1e30f, 1e30f, 1e30f);
  CVector mx(-1e30f, -1e30f, -1e30f);
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose low or high for each axis: 5 is high x, low y, high z. All eight are
    // needed, since after a rotation the two extreme corners no longer bound the box.
    const CVector c((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    const CVector t = TransformPoint(inverse, c);
    mn = CVector(std::min(mn.x, t.x), std::min(mn.y, t.y), std::min(mn.z, t.z));
    mx = CVector(std::max(mx.x, t.x), std::max(mx.y, t.y), std::max(mx.z, t.z));
  }
  return Aabb(mn, mx);
}

// The state must lie in 0..3, which ReadShading checks before calling. States 1 and 2 give the two
// additive codes.
int BlendCode(int state) {
  static const int kCodes[4] = {2, 16, 18, 0};
  return kCodes[state];
}

}  // namespace

int ParticleRecordLinkOffset() { return static_cast<int>(offsetof(ParticleRecord, next)); }

// ---- the instance ---------------------------------------------------------------------------

void ParticleInstance::FreeAll() {
  // The head is freed each time, so there is no record before it to relink and the first argument
  // is null.
  if (!pool) return;
  while (void* head = pool->GetFirstParticle()) pool->FreeParticle(nullptr, head);
}

// The particles go back while the pool still exists, and the pool is released after them. Physics
// and renderer are looked up at this moment because either may be gone by then.
ParticleInstance::~ParticleInstance() {
  FreeAll();
  if (pool) {
    if (IPhysicEngine* physics = Physics()) physics->ReleaseEffect(pool);
  }
  if (indexBuffer >= 0) {
    if (IRenderer* renderer = ServerRenderer()) renderer->ReleaseIndexBuffer(indexBuffer);
  }
}

int ParticleInstance::GetSavedSize() const { return kInstanceRecordSize + (pool ? pool->GetSaveSize() : 0); }

namespace {

// Writes the lowest byte first on any machine, so 72 is stored as 48 00 00 00 in hexadecimal, and
// GetWord reads it back the same way.
void PutWord(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}
// The bits are copied, not converted, so a value comes back exactly as it was saved.
void PutReal(uint8_t* at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutWord(at, bits);
}
void PutVector(uint8_t* at, const CVector& v) {
  PutReal(at, v.x);
  PutReal(at + 4, v.y);
  PutReal(at + 8, v.z);
}
uint32_t GetWord(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}
float GetReal(const uint8_t* at) {
  const uint32_t bits = GetWord(at);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
CVector GetVector(const uint8_t* at) { return CVector(GetReal(at), GetReal(at + 4), GetReal(at + 8)); }

}  // namespace

// The buffer must hold GetSavedSize() bytes. The world pointer and the index buffer are not
// written, as they mean nothing in another run; Update sets the world pointer again.
void ParticleInstance::Save(void* out) const {
  auto* at = static_cast<uint8_t*>(out);
  std::memset(at, 0, kInstanceRecordSize);
  const int poolSize = pool ? pool->GetSaveSize() : 0;
  PutWord(at, kInstanceRecordSize);
  PutWord(at + 4, static_cast<uint32_t>(poolSize));
  PutWord(at + 8, static_cast<uint32_t>(maxParticles));
  PutWord(at + 12, static_cast<uint32_t>(liveCount));
  PutWord(at + 16, seed);
  PutReal(at + 20, time);
  PutReal(at + 24, emitCarry);
  at[28] = initialised;
  at[29] = updated;
  at[30] = hotAir;
  // Three vectors of 12 bytes each fill bytes 32 to 67, and the last four flags follow at 68. Load
  // reads the same offsets, so a change here needs one there.
  PutVector(at + 32, nodePosition);
  PutVector(at + 44, segmentStart);
  PutVector(at + 56, segmentEnd);
  at[68] = randomTexCoords;
  at[69] = segmentSet;
  at[70] = stopped;
  at[71] = glowPass;
  if (pool && poolSize > 0) pool->Save(at + kInstanceRecordSize);
}

// Both refusals come before any field is assigned, so a bad record leaves the instance as it was.
bool ParticleInstance::Load(const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  if (!at || size < static_cast<size_t>(kInstanceRecordSize) || GetWord(at) != kInstanceRecordSize) return false;
  const uint32_t poolSize = GetWord(at + 4);
  // The subtraction cannot wrap, because size is known to be at least 72 here. A record of 100
  // bytes may claim up to 28 bytes of pool data.
  if (poolSize > size - kInstanceRecordSize) return false;
  maxParticles = static_cast<int>(GetWord(at + 8));
  liveCount = static_cast<int>(GetWord(at + 12));
  seed = GetWord(at + 16);
  time = GetReal(at + 20);
  emitCarry = GetReal(at + 24);
  initialised = at[28] != 0;
  updated = at[29] != 0;
  hotAir = at[30] != 0;
  nodePosition = GetVector(at + 32);
  segmentStart = GetVector(at + 44);
  segmentEnd = GetVector(at + 56);
  randomTexCoords = at[68] != 0;
  segmentSet = at[69] != 0;
  stopped = at[70] != 0;
  glowPass = at[71] != 0;
  // The pool is not rebuilt from its data without a simulation: the instance plays on from the
  // pool it has, emptied, and never holds more than that pool.
  if (maxParticles < 0 || maxParticles > (pool ? pool->GetCapacity() : 0)) maxParticles = pool ? pool->GetCapacity() : 0;
  if (poolSize != 0) {
    if (IPhysicEngine* physics = Physics()) {
      if (IPhysicEffect* restored = physics->CreateEffectFromData(false, at + kInstanceRecordSize)) {
        FreeAll();
        physics->ReleaseEffect(pool);
        pool = restored;
      }
    }
  }
  // The particles are dropped and the count is asked of the pool, which overrides the liveCount
  // read from the record.
  FreeAll();
  liveCount = pool ? pool->GetCount() : 0;
  return true;
}

// ---- the description -----------------------------------------------------------------------

ParticleSystemFM::~ParticleSystemFM() {
  // The colour texture may be the shared blob. Releasing it here is right because ReadShading took
  // a reference of the system's own.
  if (IRenderer* renderer = ServerRenderer()) {
    for (int* t : {&m_colourTexture, &m_incandescenceTexture, &m_blobTexture}) {
      if (*t >= 0) renderer->ReleaseTexture(t);
    }
  }
}

// The pointer goes into m_ramps, so it holds only until the next LoadRamp, which can move the
// ramps.
const Ramp* ParticleSystemFM::GetRamp(int role) const {
  const int i = m_rampIndex[role];
  return i >= 0 ? &m_ramps[static_cast<size_t>(i)] : nullptr;
}

// The attribute gives the name of a child element of the same parent, and the ramp's keys are read
// from there. An index is returned rather than a pointer because push_back can move earlier ramps;
// -1 stands for a missing or empty attribute.
int ParticleSystemFM::LoadRamp(cmn::XmlNode* parent, const char* attribute, bool fadeEdges) {
  const char* name = ParticleAttribute(parent, attribute);
  if (!name || !*name) return -1;
  ref_ptr<cmn::XmlNode> element = Child(m_loadingFile, parent, name);
  Ramp ramp;
  ramp.Load(element.get(), fadeEdges);
  m_ramps.push_back(std::move(ramp));
  return static_cast<int>(m_ramps.size() - 1);
}

// What the slot held is released first, so loading twice into one slot leaks nothing. Without a
// renderer the slot is left as it is.
void ParticleSystemFM::LoadTexture(int* slot, const CStr& name) {
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  if (*slot >= 0) renderer->ReleaseTexture(slot);
  *slot = -1;
  renderer->LoadTexture(slot, name, 2);
}

void ParticleSystemFM::ReadParticles(cmn::XmlNode* element) {
  const char* mode = ParticleAttribute(element, "LifespanMode");
  // Immortal particles return here, before the motion, radius and rotation ramps and the rotation
  // constant are read. Colour, transparency and incandescence still apply, as ReadShading loads
  // those.
  if (mode && std::strcmp(mode, "LiveForever") == 0) {
    m_liveForever = true;
    if (m_emitter) m_emitter->SetLifespan(true, 0.0f, 0.0f);
    return;
  }
  // A file without a lifespan gives its particles one second.
  float lifespan = 1.0f;
  ScanParticleFloat(element, "Lifespan", &lifespan);
  float random = 0.0f;
  ScanParticleFloat(element, "LifespanRandom", &random);
  // The longest a particle is counted on to live. ComputeLifetime adds it to the emission time: 2
  // with a random part of 0.5 gives 2.5.
  m_longestLife = lifespan + random;
  if (m_emitter) m_emitter->SetLifespan(false, lifespan, random);
  m_rampIndex[kRampPosition] = LoadRamp(element, "RampPosition", false);
  m_rampIndex[kRampVelocity] = LoadRamp(element, "RampVelocity", false);
  m_rampIndex[kRampAcceleration] = LoadRamp(element, "RampAcceleration", false);
  m_rampIndex[kRampRadius] = LoadRamp(element, "RadiusPP", false);
  // A number turns all three axes by the same constant. Only when none can be read is the
  // attribute taken as the name of a ramp.
  float rotation = 0.0f;
  if (ScanParticleFloat(element, "RotatePP", &rotation)) {
    m_constantRotation = CVector(rotation, rotation, rotation);
  } else {
    m_rampIndex[kRampRotation] = LoadRamp(element, "RotatePP", false);
  }
}

// Needs a render type whose settings are already read, since its kind and cloud shape decide how
// the colour texture is addressed and whether the colour ramp fades at its edges.
void ParticleSystemFM::ReadShading(cmn::XmlNode* element) {
  IRenderer* renderer = ServerRenderer();
  const int kind = m_renderType->GetKind();
  const bool cloudShape = kind == RenderParticleType::kCloud && m_renderType->HasCloudShape();
  const char* colour = ParticleAttribute(element, "Color");
  // The attribute has three forms: a decimal number for 0xRRGGBB (16711680 is red), a name that
  // starts with "ramp", or else a texture file.
  if (IsDecimal(colour)) {
    m_colour = static_cast<uint32_t>(str_detail::StrToInt(colour));
    const int blob = GetParticleEffects().blobTexture;
    if (cloudShape && blob >= 0 && renderer) {
      if (m_colourTexture >= 0) renderer->ReleaseTexture(&m_colourTexture);
      m_colourTexture = blob;
      // The destructor releases m_colourTexture like any other texture, so the system needs its
      // own reference; without it each system would take one away from the shared blob.
      renderer->AddRefTexture(&m_colourTexture);
    }
  } else if (StartsWithRamp(colour)) {
    m_rampIndex[kRampColour] = LoadRamp(element, "Color", cloudShape);
    // The attribute is known not to be empty here, so LoadRamp returned a real index and GetRamp
    // cannot give null.
    m_textureRamp = GetRamp(kRampColour)->IsAtlas();
  } else if (colour && *colour) {
    LoadTexture(&m_colourTexture, CStr(colour));
    if (renderer && m_colourTexture >= 0) {
      const int address = kind == RenderParticleType::kLand ? 4 : kind == RenderParticleType::kCombinedPoly ? 1 : 3;
      renderer->SetTextureState(&m_colourTexture, 3, address);
      renderer->SetTextureState(&m_colourTexture, 4, address);
      if (kind == RenderParticleType::kLand) renderer->SetTextureState(&m_colourTexture, 6, 0);
    }
  }
  const char* transparency = ParticleAttribute(element, "Transparency");
  if (IsDecimal(transparency)) {
    const auto value = static_cast<uint32_t>(str_detail::StrToInt(transparency));
    // Only the red byte counts, and it is inverted into an alpha: 8421504 is 0x808080, which gives
    // 255 - 128 = 127. The clamp catches numbers above 0xFFFFFF.
    m_alpha = std::clamp(255 - static_cast<int>(value >> 16), 0, 255);
  } else if (transparency && std::strlen(transparency) >= 4 && StartsWithRamp(transparency)) {
    m_rampIndex[kRampTransparency] = LoadRamp(element, "Transparency", false);
  }
  const char* incandescence = ParticleAttribute(element, "Incandescence");
  if (IsDecimal(incandescence)) {
    m_incandescence = static_cast<uint32_t>(str_detail::StrToInt(incandescence));
  } else if (StartsWithRamp(incandescence)) {
    m_rampIndex[kRampIncandescence] = LoadRamp(element, "Incandescence", false);
  } else if (incandescence && *incandescence) {
    LoadTexture(&m_incandescenceTexture, CStr(incandescence));
    m_incandescence = 0xFFFFFFu;
    if (renderer && m_incandescenceTexture >= 0) {
      renderer->SetTextureState(&m_incandescenceTexture, 3, 3);
      renderer->SetTextureState(&m_incandescenceTexture, 4, 3);
    }
  }
  // Stands when the attribute is missing or out of range. A wrong state is logged but does not
  // fail the load.
  m_blendMode = 2;
  if (HasParticleAttribute(element, "BlendState")) {
    const int state = ParticleLeadingInt(element, "BlendState");
    if (state < 0 || state > 3) {
      ServerLog(kSource, 0, CStr("PS:ERROR: wrong blend mode"));
    } else {
      m_blendMode = BlendCode(state);
    }
  }
  const char* blob = ParticleAttribute(element, "BlobMap");
  // A number is not taken as a file name, so such a system has no blob map of its own and uses the
  // technique without one.
  if (blob && *blob && !IsDecimal(blob)) {
    LoadTexture(&m_blobTexture, CStr(blob));
    if (renderer && m_blobTexture >= 0) {
      renderer->SetTextureState(&m_blobTexture, 3, 3);
      renderer->SetTextureState(&m_blobTexture, 4, 3);
    }
  }
  m_randTexCoord = ParticleLeadingInt(element, "RandTexCoord");
  const char* light = ParticleAttribute(element, "LightModel");
  m_lightModel = 0;
  if (light && std::strcmp(light, "local") == 0) {
    m_lightModel = 1;
    ReadXmlVector(&m_localDiffuse, element, "LocalDiffuse");
    ReadXmlVector(&m_localAmbient, element, "LocalAmbient");
    CVector dir;
    ReadXmlVector(&dir, element, "LocalLightDir");
    // A zero vector has no direction to normalise, so (0, 1, 0) takes its place.
    m_localLightDir = dir.LengthSq() > 0.0f ? dir.GetNormalized(dir) : CVector(0.0f, 1.0f, 0.0f);
  } else if (light && std::strcmp(light, "global") == 0) {
    m_lightModel = 2;
  }
  // The emitter was made before the colour was known, so it is told now.
  if (m_emitter) m_emitter->SetColour(m_colour);
}

// The order of steps matters. The render type comes first because the later steps use it, the
// emitter exists before ReadParticles hands it the lifespan, and the render type reads its
// settings before its buffers are made and before ReadShading asks for its shape. An unknown
// render type is the one cause of failure; other missing elements leave defaults.
bool ParticleSystemFM::LoadFromXml(fs::IStream*, cmn::XmlFile* file, cmn::XmlNode* root) {
  m_loadingFile = file;
  ref_ptr<cmn::XmlNode> renderNode = Child(file, root, "RenderParticlesAttribute");
  ref_ptr<cmn::XmlNode> particles = Child(file, root, "ParticlesAttribute");
  ref_ptr<cmn::XmlNode> shading = Child(file, root, "ShadingAttribute");
  ref_ptr<cmn::XmlNode> emitter = Child(file, root, "Emitter");
  ref_ptr<cmn::XmlNode> fields = Child(file, root, "Fields");
  // Every later step needs the render type: a file without a known one is refused.
  m_renderType = RenderParticleType::Create(ParticleAttribute(renderNode.get(), "ParticleRenderType"));
  if (!m_renderType) return false;

  if (const char* name = ParticleAttribute(root, "Name")) m_name = CStr(name);
  // Any text other than Full or Independent means kPositionOnly. Files without the attribute are
  // read by two flags instead, and IndependCoord wins when both are set.
  const char* dependency = ParticleAttribute(root, "PositionDependency");
  if (dependency && *dependency) {
    m_dependency = kPositionOnly;
    if (std::strcmp(dependency, "Full") == 0) m_dependency = kFull;
    if (std::strcmp(dependency, "Independent") == 0) m_dependency = kIndependent;
  } else {
    m_dependency = kLegacy;
    if (ParticleLeadingInt(root, "UpdateXForm") != 0) m_dependency = kFull;
    if (ParticleLeadingInt(root, "IndependCoord") != 0) m_dependency = kIndependent;
  }
  m_physic = ParticleLeadingInt(root, "Physic") != 0;
  m_implicitMesh = m_physic && ParticleLeadingInt(root, "Physic_HasImplicitMesh") != 0;
  if (m_physic) {
    ref_ptr<cmn::XmlNode> fluid = Child(file, root, "PhysicParticlesAttribute");
    static const char* const kFluidNames[10] = {"KernelRadiusMultiplier", "RestParticlesPerMeter",
                                                "RestParticlesDensity", "Stiffness", "Viscosity", "Damping",
                                                "StaticCollisionRestitution", "StaticCollisionAdhesion",
                                                "DynamicCollisionRestitution", "DynamicCollisionAdhesion"};
    // The names stand in the order in which CreateInstance reads m_fluid by index, so the two
    // lists must change together.
    for (int i = 0; i < 10; ++i) ScanParticleFloat(fluid.get(), kFluidNames[i], &m_fluid[i]);
    const char* method = ParticleAttribute(fluid.get(), "SimulationMethod");
    m_simulationMethod = method && std::strcmp(method, "COMPLEX") == 0 ? 1 : 0;
    if (m_implicitMesh) {
      ref_ptr<cmn::XmlNode> mesh = Child(file, root, "ImplicitMeshAttribute");
      ScanParticleFloat(mesh.get(), "ParticleRadius", &m_particleRadius);
      ScanParticleFloat(mesh.get(), "Threshold", &m_threshold);
      ScanParticleInt(mesh.get(), "DepthSmoothing", &m_depthSmoothing);
      ScanParticleInt(mesh.get(), "SilhouetteSmoothing", &m_silhouetteSmoothing);
    }
  }
  ReadXmlBool(&m_hotAir, root, "IsHotAir");
  ScanParticleFloat(root, "AirDistortion", &m_airDistortion);
  bool zBuffer = false;
  ReadXmlBool(&zBuffer, root, "UseZBuffer");
  m_depthMode = zBuffer ? 1 : 2;

  m_emitter.reset(CreateEmitter(emitter.get()));
  // Kept apart because Emit overwrites the emitter's rate, while the expression needs the file's
  // own value each time.
  if (m_emitter) m_fileRate = m_emitter->GetRate();
  ReadParticles(particles.get());
  m_renderType->ReadXml(renderNode.get());
  m_renderType->CreateBuffers();
  m_landDecal = m_renderType->IsDecal();
  ReadShading(shading.get());

  // Fields are numbered from 0 without gaps: with Field0 and Field2 in the file, only Field0 is
  // read. An element that CreateField cannot use is passed over and the reading goes on.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Field%d", i);
    ref_ptr<cmn::XmlNode> element = Child(file, fields.get(), name);
    if (element->IsNull()) break;
    if (FieldBase* field = CreateField(element.get())) m_fields.emplace_back(field);
  }

  ref_ptr<cmn::XmlNode> expressions = Child(file, root, "Expressions");
  ref_ptr<cmn::XmlNode> expression = Child(file, expressions.get(), "Expression");
  if (!expression->IsNull()) {
    m_rate = std::make_unique<RateExpression>();
    m_rate->Parse(ParticleAttribute(expression.get(), "Value"));
  }
  // Comes last, as it needs the emitter's rate, the expression and the longest life.
  ComputeLifetime();
  return true;
}

void ParticleSystemFM::ComputeLifetime() {
  const float rate = m_emitter ? m_emitter->GetRate() : 0.0f;
  const float d = m_rate ? m_rate->EmitDuration() : (rate == 0.0f ? 0.0f : -1.0f);
  m_emitDuration = d;
  m_totalLifetime = (d == -1.0f || m_liveForever) ? d : d + m_longestLife;
  if (m_liveForever) m_totalLifetime = -2.0f;
}

float ParticleSystemFM::GetLifetime(float* emitDuration) const {
  if (emitDuration) *emitDuration = m_emitDuration;
  return m_totalLifetime;
}

float ParticleSystemFM::GetBoundingRadius() const {
  float size = m_renderType ? m_renderType->GetSize() : 1.0f;
  // The radius ramp scales the type's size by its x, as in Update, so the largest key is taken:
  // size 2 with keys 0.5 and 1.5 gives 3.
  if (const Ramp* radius = GetRamp(kRampRadius)) {
    float largest = 0.0f;
    for (int i = 0; i < radius->KeyCount(); ++i) largest = std::max(largest, radius->GetKeyColour(static_cast<unsigned>(i)).x);
    size *= largest;
  }
  return size;
}

bool ParticleSystemFM::IsFinished(const ParticleInstance* instance) const {
  if (!instance) return true;
  const float l = m_totalLifetime;
  // Immortal particles, or a total above 300 s, would keep a stopped instance going for too long,
  // so it ends at once even with particles alive.
  if (instance->stopped && (l == -2.0f || l > kLongestStoppedLife)) return true;
  if (instance->liveCount > 0) return false;
  // Reached with no particle alive. A timed system ends once its time is past the total, so one of
  // 2.5 s is not finished at exactly 2.5. An endless one ends only after it was stopped, since it
  // may just be between two emissions.
  return (l >= 0.0f && l < instance->time) || (l == -1.0f && instance->stopped);
}

// With allocate set, the caller receives a new instance and hands it to DestroyInstance later;
// otherwise the instance passed in gets the pool. Without physics the instance has no pool, which
// Update and Emit both allow for.
void ParticleSystemFM::CreateInstance(ParticleInstance*& out, bool allocate) {
  if (allocate) out = new ParticleInstance();
  if (!out) return;
  IPhysicEngine* physics = Physics();
  if (!physics) return;
  const int stride = static_cast<int>(sizeof(ParticleRecord));
  const int link = ParticleRecordLinkOffset();
  IPhysicEffect* pool = nullptr;
  if (m_physic) {
    pool = physics->CreateEffect(nullptr, m_implicitMesh ? kFluidSurfaceRecords : kPoolRecords, stride,
                                 static_cast<int>(offsetof(ParticleRecord, position)),
                                 static_cast<int>(offsetof(ParticleRecord, velocity)),
                                 static_cast<int>(offsetof(ParticleRecord, age)),
                                 static_cast<int>(offsetof(ParticleRecord, lifespan)), link);
    if (pool) {
      pool->SetKernelRadiusMultiplier(m_fluid[0]);
      pool->SetRestParticlesPerMeter(m_fluid[1]);
      pool->SetRestParticlesDensity(m_fluid[2]);
      pool->SetStiffness(m_fluid[3]);
      pool->SetViscosity(m_fluid[4]);
      pool->SetDamping(m_fluid[5]);
      pool->SetStaticCollisionRestitution(m_fluid[6]);
      pool->SetStaticCollisionAdhesion(m_fluid[7]);
      pool->SetDynamicCollisionRestitution(m_fluid[8]);
      pool->SetDynamicCollisionAdhesion(m_fluid[9]);
      pool->SetSimulationMethod(m_simulationMethod);
      if (m_implicitMesh) {
        pool->SetParticleRadius(m_particleRadius);
        pool->SetThreshold(m_threshold);
        pool->SetDepthSmoothing(m_depthSmoothing);
        pool->SetSilhouetteSmoothing(m_silhouetteSmoothing);
      }
      pool->SetHasImplicitMesh(m_implicitMesh);
    }
  } else {
    // Only the link offset is given and the other four are -1: Update itself ages and moves these
    // records.
    pool = physics->CreateEffect(nullptr, kPoolRecords, stride, -1, -1, -1, -1, link);
  }
  out->pool = pool;
  if (pool) {
    out->maxParticles = std::min(out->maxParticles, pool->GetCapacity());
    physics->ActivateEffect(pool);
  }
}

// The destructor gives back the particles, the pool and the index buffer. The pointer is cleared,
// so a second call does no harm; with free false nothing happens and the caller still owns the
// instance.
void FreeParticleInstance(ParticleInstance*& instance, bool free) {
  if (!free) return;
  delete instance;
  instance = nullptr;
}

void ParticleSystemFM::DestroyInstance(ParticleInstance*& instance, bool free) { FreeParticleInstance(instance, free); }

// Starts the instance again with the pool it has. The seed returns to the value of a new instance,
// so each run begins from the same number. Flags that come from the system are copied anew.
void ParticleSystemFM::ResetInstance(ParticleInstance* instance) {
  if (!instance) return;
  instance->initialised = true;
  instance->segmentStart = CVector();
  instance->segmentEnd = CVector();
  instance->seed = 0x159A55E5u;
  instance->hotAir = m_hotAir;
  instance->randomTexCoords = m_randTexCoord != 0;
  instance->FreeAll();
  instance->time = 0.0f;
  instance->liveCount = 0;
}

void ParticleSystemFM::OnMessage(const ParticleMessage* message) {
  if (!message) return;
  if (message->id == ParticleMessage::kWind && message->data) {
    const CVector wind = *static_cast<const CVector*>(message->data);
    for (auto& field : m_fields) {
      // Only the first Air field takes the wind. The fields belong to the system, so every
      // instance of it feels the change, not just one. Strength and direction are handed over
      // separately.
      if (field->GetTypeName() == CStr("Air")) {
        field->SetMagnitude(wind.Length());
        CVector unit;
        wind.GetNormalized(unit);
        field->SetWind(unit.x, unit.y, unit.z);
        break;
      }
    }
  } else if (message->id == ParticleMessage::kSegment && message->data) {
    const auto* segment = static_cast<const ParticleSegment*>(message->data);
    if (!segment->instance || !segment->points) return;
    ParticleInstance* instance = segment->instance;
    // Must come first, because the reset clears the two segment ends that are set below.
    ResetInstance(instance);
    CVector d = segment->points[1] - segment->points[0];
    const float l = d.Length();
    if (l != 0.0f) {
      CVector lo;
      CVector hi;
      m_renderType->GetBox(&lo, &hi);
      // The segment is shortened by the height of the type's box: a length of 10 and a height of 2
      // give a factor of 0.8, so it ends 2 short of the second point. A length of 0 is skipped to
      // avoid the division.
      d = d * ((l - (hi.y - lo.y)) / l);
    }
    instance->segmentStart = segment->points[0];
    instance->segmentEnd = segment->points[0] + d;
    instance->segmentSet = true;
  }
}

// Both pointers must be to a ParticlePassList, and a null one is skipped. A hot-air system goes to
// its own list only, even when it is incandescent, which matches the pass test in Render.
void ParticleSystemFM::AddToPassLists(ParticleInstance* instance, void* glowList, void* hotAirList) {
  const bool incandescent = HasIncandescence();
  if (m_hotAir) {
    if (hotAirList) static_cast<ParticlePassList*>(hotAirList)->push_back({this, instance});
  } else if (incandescent && glowList) {
    static_cast<ParticlePassList*>(glowList)->push_back({this, instance});
  }
}

unsigned ParticleSystemFM::Emit(ParticleInstance* instance, float dt) {
  if (!m_emitter || !instance || !instance->pool) return 0;
  // The emitter is shared by all instances, so its rate is worked out again from this instance's
  // time before each emission.
  if (m_rate) m_emitter->SetRate(m_rate->Evaluate(instance->time, m_fileRate));
  const bool chain = m_renderType->GetKind() == RenderParticleType::kCombinedPoly;
  const bool toWorld = m_dependency == kPositionOnly || m_dependency == kIndependent;
  const unsigned n = m_emitter->Emit(instance, dt, chain, toWorld);
  if (n == 0) return 0;
  auto* p = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle());
  for (unsigned i = 0; i < n && p; ++i, p = p->next) {
    // The new particles are the first n of the list. Only independent ones keep their place of
    // birth; for the others the node's position or matrix is applied at draw time, and an offset
    // kept here would shift them again.
    if (m_dependency != kIndependent) p->originOffset = CVector();
  }
  if (!chain) return n;
  // The new particles continue the chain from the previous head.
  CVector down(0.0f, 0.0f, -1.0f);
  if (instance->world) instance->world->TransformNormal(down, CVector(0.0f, 0.0f, -1.0f));
  down.GetNormalized(down);
  auto* newest = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle());
  ParticleRecord* previous = newest;
  // Steps over the n new records to the newest old one. It ends null when the pool was empty
  // before, and the fallbacks below then use the newest particle, the node's downward direction
  // and dt.
  for (unsigned i = 0; i < n && previous; ++i) previous = previous->next;
  const CVector endOrigin = previous ? previous->originOffset : newest->originOffset;
  const CVector endDirection = previous ? previous->direction : down;
  const float endAge = previous ? previous->age : dt;
  const float spacing = m_renderType->GetSpacing();
  CVector last;
  p = newest;
  for (unsigned i = 0; i < n && p; ++i, p = p->next) {
    // Runs from 0 at the newest particle towards the old head without reaching 1: four new ones
    // get 0, 0.25, 0.5 and 0.75. Origin, direction and age are blended by it, so with an end age
    // of 0.1 the third gets 0.05 and the chain shows no step between frames.
    const float f = static_cast<float>(i) / static_cast<float>(n);
    p->originOffset = LerpVectors(p->originOffset, endOrigin, f);
    CVector dir = LerpVectors(down, endDirection, f);
    p->direction = dir.GetNormalized(dir);
    if ((p->originOffset - last).LengthSq() >= spacing) {
      last = p->originOffset;
      p->age = f * endAge;
    } else {
      // An age past the lifespan marks the particle for removal: the next Update frees it, unless
      // the particles live forever.
      p->age = p->lifespan + 1.0f;
    }
  }
  if (previous && (newest->originOffset - previous->originOffset).LengthSq() < spacing) newest->age = newest->lifespan + 1.0f;
  return n;
}

// Steps one instance by one frame: it places the pool, walks the live list once to age, move and
// colour each particle and gather the bounds, and then emits. The result is 1 on every path. A
// missing pool is allowed and gives no particles.
int ParticleSystemFM::Update(ParticleUpdateArgs* args) {
  if (!args || !args->instance) return 1;
  ParticleInstance* instance = args->instance;
  if (!instance->initialised) ResetInstance(instance);
  instance->world = args->world;
  IPhysicEffect* pool = instance->pool;
  if (pool) {
    pool->SetPosition(args->poolPosition.x, args->poolPosition.y, args->poolPosition.z);
    pool->SetFrameRotation(args->poolRotation[0], args->poolRotation[1], args->poolRotation[2], args->poolRotation[3]);
  }
  // Stays zero for kFull, whose draws use the matrix, and for kIndependent, whose particles carry
  // their own origin, so ParticleCentre can add it in each case.
  CVector nodePosition;
  if (args->world && (m_dependency == kPositionOnly || m_dependency == kLegacy)) args->world->GetTranslation(nodePosition);
  instance->nodePosition = nodePosition;
  // A long frame counts as 0.2 s at most, so particles do not leap after a stall. The instance's
  // time advances by the capped step too and can fall behind the clock.
  const float dt = std::min(args->dt, 0.2f);
  instance->updated = true;
  if (m_emitter) m_emitter->UpdateAnimation(instance->time + dt);

  CVector mn(1e8f, 1e8f, 1e8f);
  CVector mx(-1e8f, -1e8f, -1e8f);
  CVector boxLo;
  CVector boxHi;
  m_renderType->GetBox(&boxLo, &boxHi);
  const CVector e = boxHi - boxLo;
  const Ramp* positionRamp = GetRamp(kRampPosition);
  const Ramp* accelerationRamp = GetRamp(kRampAcceleration);
  const Ramp* rotationRamp = GetRamp(kRampRotation);
  const Ramp* radiusRamp = GetRamp(kRampRadius);
  const Ramp* colourRamp = GetRamp(kRampColour);
  const Ramp* transparencyRamp = GetRamp(kRampTransparency);
  const Ramp* incandescenceRamp = GetRamp(kRampIncandescence);
  const bool additive = m_blendMode == 16 || m_blendMode == 18;
  const bool ffp = IsFixedFunctionFrame();
  const float typeSize = m_renderType->GetSize();
  const float drift = static_cast<float>(m_randTexCoord) * dt;
  // When every field pulls each particle alike, their sum (added in the same order) is the same
  // for all of them: it is made once here rather than once per particle.
  bool uniformFields = !m_fields.empty();
  CVector uniformSum;
  for (const auto& field : m_fields) {
    CVector force;
    if (!field->GetUniformForce(&force)) {
      uniformFields = false;
      break;
    }
    uniformSum += force;
  }

  // The last record kept, or null while p is the head. It is passed with p so that the pool can
  // unlink p without a search.
  ParticleRecord* q = nullptr;
  auto* p = pool ? static_cast<ParticleRecord*>(pool->UpdateParticles()) : nullptr;
  // The pool hands its records out in address order and takes them back oldest first, and the
  // list runs newest first: the records a few steps down the list mostly lie just below this one
  // in memory, where no link has to be read to ask for them.
  constexpr uintptr_t kAheadBytes = 8 * sizeof(ParticleRecord);
  while (p) {
    // The list hops between records: ask for the next one while this one is worked on.
    if (p->next) PrefetchBytes(p->next, sizeof(ParticleRecord));
    PrefetchBytes(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) - kAheadBytes), sizeof(ParticleRecord));
    p->age += dt;
    if (!m_liveForever && p->age > p->lifespan) {
      // The link is read before the record is given back, as it may not be valid afterwards. q
      // does not move, since it still comes right before the next record.
      ParticleRecord* next = p->next;
      pool->FreeParticle(q, p);
      p = next;
      continue;
    }
    // A particle that lives forever has lifespan 0: it reads its ramps at their end.
    const float t = p->lifespan != 0.0f ? p->age / p->lifespan : 1.0f;
    if (positionRamp) {
      // The ramp places the particle outright, so velocity and fields play no part in its
      // position.
      p->position = positionRamp->Sample(t);
    } else {
      if (accelerationRamp) {
        p->acceleration = accelerationRamp->Sample(t);
      } else if (!m_fields.empty()) {
        CVector sum = uniformSum;
        if (!uniformFields) {
          // uniformSum cannot be the start here: the loop that made it stopped at the first field
          // without a uniform force and may hold a part of the sum.
          sum = CVector();
          for (const auto& field : m_fields) sum += field->GetForce(p);
        }
        p->acceleration = sum;
        // The velocity changes first and then moves the particle: from rest, an acceleration of 10
        // over 0.1 s gives a speed of 1 and a step of 0.1.
        p->velocity += p->acceleration * dt;
      }
      p->position += p->velocity * dt;
    }
    p->rotation = rotationRamp ? rotationRamp->Sample(t) : m_constantRotation;
    p->size = typeSize;
    if (radiusRamp) p->size *= radiusRamp->Sample(t).x;

    std::memset(p->frameA, 0, sizeof p->frameA);
    uint32_t colour = m_colour;
    if (colourRamp) {
      const CVector v = colourRamp->Sample(t);
      if (colourRamp->IsAtlas()) {
        AtlasFrames(*colourRamp, v, p->frameA);
        const uint32_t blend = ToByte(v.z * 255.0f);
        // With an atlas the colour bytes carry the blend between the two tiles, not a colour: in
        // blue with green full, or in all three bytes on a fixed-function frame.
        colour = ffp ? (blend << 16) | (blend << 8) | blend : 0x0000FF00u | blend;
      } else {
        colour = PackRgb(v);
      }
    }
    // The ramp holds transparency, so it is inverted: a sample of 0.25 gives an alpha of 191.
    const uint32_t alpha = transparencyRamp ? ToByte((1.0f - transparencyRamp->Sample(t).x) * 255.0f)
                                            : static_cast<uint32_t>(m_alpha);
    colour = (colour & 0x00FFFFFFu) | (alpha << 24);

    std::memset(p->frameB, 0, sizeof p->frameB);
    if (!incandescenceRamp) {
      p->incandescence = m_incandescence | 0xFF000000u;
    } else {
      const CVector v = incandescenceRamp->Sample(t);
      if (incandescenceRamp->IsAtlas()) {
        AtlasFrames(*incandescenceRamp, v, p->frameB);
        p->incandescence = 0xFF00FF00u | ToByte(v.z * 255.0f);
      } else {
        p->incandescence = 0xFF000000u | PackRgb(v);
      }
    }
    if (additive) {
      if (!(colourRamp && colourRamp->IsAtlas())) {
        // The colour is scaled by alpha in advance, so that a fading particle adds less light: 200
        // at an alpha of 128 becomes 100.
        const uint32_t r = ((colour >> 16) & 0xFFu) * alpha / 255u;
        const uint32_t g = ((colour >> 8) & 0xFFu) * alpha / 255u;
        const uint32_t b = (colour & 0xFFu) * alpha / 255u;
        colour = (alpha << 24) | (r << 16) | (g << 8) | b;
      } else if (!ffp) {
        // These bytes hold the tile blend and cannot be scaled like a colour, so the alpha is
        // passed on in the green byte.
        colour = (colour & 0xFFFF00FFu) | (alpha << 8);
      }
    }
    p->colour = colour;
    p->maskedColour = additive ? (colour & 0xFF000000u) : (colour & 0x00FFFFFFu);

    if (m_randTexCoord != 0) {
      p->textureOffset += p->textureDrift * drift;
      float* offset[2] = {&p->textureOffset.x, &p->textureOffset.y};
      float* speed[2] = {&p->textureDrift.x, &p->textureDrift.y};
      // Each axis drifts between 0 and 0.75 and turns back at either end. The offset is put on the
      // limit before the speed is reversed, so it cannot get stuck outside.
      for (int k = 0; k < 2; ++k) {
        if (*offset[k] > 0.75f) {
          *offset[k] = 0.75f;
          *speed[k] = -*speed[k];
        } else if (*offset[k] < 0.0f) {
          *offset[k] = 0.0f;
          *speed[k] = -*speed[k];
        }
      }
    }
    // The node's position is left out here and added once to the finished box below.
    const CVector c = p->position + p->originOffset;
    const CVector half = e * p->size;
    mn = CVector(std::min(mn.x, c.x - half.x), std::min(mn.y, c.y - half.y), std::min(mn.z, c.z - half.z));
    mx = CVector(std::max(mx.x, c.x + half.x), std::max(mx.y, c.y + half.y), std::max(mx.z, c.z + half.z));
    q = p;
    p = p->next;
  }

  // The box is handed over in the node's own space. kFull particles are in it already, independent
  // ones are in world space and go through the inverse matrix, and the rest get the node's
  // position first. An empty pool is tested first, as mn would still lie above mx.
  if (args->bounds) {
    if (!pool || pool->GetCount() == 0) {
      *args->bounds = Aabb();
    } else if (m_dependency == kFull || (m_dependency == kLegacy && !args->world)) {
      *args->bounds = Aabb(mn, mx);
    } else if (m_dependency == kIndependent) {
      *args->bounds = ToLocal(args->world, mn, mx);
    } else {
      *args->bounds = ToLocal(args->world, mn + nodePosition, mx + nodePosition);
    }
  }
  // Emission comes after the walk, so new particles are not moved or coloured in this frame and
  // enter the bounds in the next one.
  if (args->emit) Emit(instance, dt);
  if (m_emitter && m_emitter->GetRate() == 0.0f && instance->liveCount == 1 && m_longestLife > 1e6f) m_singleStatic = true;
  instance->time += dt;
  // Counted after Emit, so that Render draws an instance that has just emitted and IsFinished does
  // not end it.
  instance->liveCount = pool ? pool->GetCount() : 0;
  return 1;
}

// ---- creation and loading -------------------------------------------------------------------

ParticleSystemInterface* CreateParticleSystem(const CStr& rootName) {
  // The first and third names differ by a single "s": one is a single system, the other a
  // composite. The caller owns the object returned.
  if (rootName == CStr("ParticleSystem")) return new ParticleSystemFM();
  if (rootName == CStr("Lightning")) return new LightingFM();
  if (rootName == CStr("ParticlesSystem")) return new MultiParticleSystem();
  ServerLog(kSource, 0, CStr("New: wrong class name"));
  return nullptr;
}

ParticleSystemInterface* LoadParticleSystemFromXml(const char* fileName, fs::IStream* stream, cmn::XmlFile* xml) {
  const CStr name(fileName ? fileName : "");
  const size_t length = std::strlen(name.c_str());
  // The length is tested first, so that the pointer cannot fall before the start of the name. The
  // comparison minds case and does not ask for a dot.
  if (length < 3 || std::strcmp(name.c_str() + length - 3, "psm") != 0) {
    ServerLog(kSource, 0, CStr("Error: PS: Wrong file name: ") + name);
    return nullptr;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  bool found = xml->FirstChild(root.get());
  while (found && !root->IsType(2)) found = root->NextSibling(root.get());
  if (!found) {
    ServerLog(kSource, 0, CStr("Error: PS: Error while reading file: ") + name);
    return nullptr;
  }
  ParticleSystemInterface* system = CreateParticleSystem(CStr(root->GetValue()));
  if (!system) return nullptr;
  // File names are set before LoadFromXml runs, so both classes have theirs while they load.
  if (auto* bolt = dynamic_cast<LightingFM*>(system)) bolt->SetFileName(name);
  if (auto* composite = dynamic_cast<MultiParticleSystem*>(system)) composite->SetFileName(name);
  if (!system->LoadFromXml(stream, xml, root.get())) {
    const char* type = nullptr;
    // The type is read again for the message alone, and a missing one is shown as empty quotes.
    // The system is deleted here, so a null result leaves the caller nothing to free.
    ref_ptr<cmn::XmlNode> render = Child(xml, root.get(), "RenderParticlesAttribute");
    type = ParticleAttribute(render.get(), "ParticleRenderType");
    ServerLog(kSource, 0, CStr("Error: PS: Unknown ParticleRenderType '") + CStr(type ? type : "") +
                              CStr("' in file: ") + name);
    delete system;
    return nullptr;
  }
  system->SetLoaded(true);
  return system;
}

// The caller owns the system returned. Each failure is logged and gives null, including a missing
// kernel or file server, which counts as a file that cannot be opened.
ParticleSystemInterface* LoadParticleSystem(const char* fileName) {
  const CStr name(fileName ? fileName : "");
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(name, 1)) {
    ServerLog(kSource, 0, CStr("Error: PS: Can't open file: ") + name);
    return nullptr;
  }
  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  // Editable: its elements answer their names.
  if (!xml || !xml->Load(stream.get(), false)) {
    ServerLog(kSource, 0, CStr("Error: PS: Error while reading file: ") + name);
    return nullptr;
  }
  return LoadParticleSystemFromXml(fileName, stream.get(), xml.get());
}

}  // namespace tln
