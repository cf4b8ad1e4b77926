/*
 * Builds an electric bolt from XML and animates it as a ribbon, and groups several particle
 * systems behind one interface. Loading turns numbered joints into spline segments and the shading
 * attributes into colours, ramps, textures and a blend mode. The first Update of an instance calls
 * ResetInstance, which allocates the particles and the index buffer; later Updates age the head
 * particle, recolour it and re-lay the path each period, and Render widens that path into quads.
 * Life, colour and seed of a whole bolt are read from its head particle. The composite gives its
 * children consecutive elements of one instance array, so child order is also the sub-instance
 * index.
 */
#include "engine/scene/particles/Lightning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/particles/Emitter.h"
#include "engine/scene/particles/ParticleRender.h"
#include "engine/scene/particles/ParticleXml.h"
#include "engine/scene/servers/ServerCommon.h"
#include "file/Xml.h"
#include "physics/IPhysicEffect.h"
#include "physics/IPhysicEngine.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

const char kSource[] = ".\\Lighting";

// The result is a node object even when nothing was found; callers test IsNull() instead of the
// pointer. A null parent gives an empty node too, so lookups can be chained.
ref_ptr<cmn::XmlNode> Child(cmn::XmlFile* file, cmn::XmlNode* parent, const char* name) {
  ref_ptr<cmn::XmlNode> child(file->CreateNode(0, nullptr));
  if (parent && !parent->IsNull()) parent->FirstChild(child.get(), name);
  return child;
}

// Takes an optional sign and then digits only: "-5" passes, while "1.5", "+" and an empty text do
// not. LoadShading relies on this to tell a packed colour from a texture name.
bool IsDecimal(const char* text) {
  if (!text || !*text) return false;
  if (*text == '-' || *text == '+') ++text;
  if (!*text) return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Only the first four characters are compared, and in lower case, so "ramp2" counts as a ramp and
// "Ramp2" does not.
bool IsRampName(const char* text) { return text && std::strlen(text) >= 4 && std::strncmp(text, "ramp", 4) == 0; }

// atof of an attribute that is present.
void ReadNumber(cmn::XmlNode* node, const char* name, float* out) {
  if (const char* text = ParticleAttribute(node, name)) *out = static_cast<float>(std::atof(text));
}

void ReadTranslation(cmn::XmlNode* node, CVector* v) {
  ScanParticleFloat(node, "TranslationX", &v->x);
  ScanParticleFloat(node, "TranslationY", &v->y);
  ScanParticleFloat(node, "TranslationZ", &v->z);
}

// Rounds before clamping, so 0.5 gives 128 and 1.2 (306) is held at 255.
uint32_t Byte(float v) {
  const long r = std::lround(v * 255.0f);
  return static_cast<uint32_t>(std::clamp(r, 0L, 255L));
}

uint32_t Rgb(const CVector& s) { return Byte(s.x) << 16 | Byte(s.y) << 8 | Byte(s.z); }

// For an atlas ramp the sample is not a colour: x and y are the numbers of two keys, rounded and
// held at 0 or above, and the x and y of those keys go to out. The sample's z is left for Colour
// to pack.
void Frames(const Ramp& ramp, const CVector& s, float out[4]) {
  const CVector a = ramp.GetKeyColour(static_cast<unsigned>(std::max(0L, std::lround(s.x))));
  const CVector b = ramp.GetKeyColour(static_cast<unsigned>(std::max(0L, std::lround(s.y))));
  out[0] = a.x;
  out[1] = a.y;
  out[2] = b.x;
  out[3] = b.y;
}

// A zero vector comes back as CVector() instead of being divided by its length; Render meets this
// when two neighbouring particles coincide.
CVector Normalised(const CVector& v) {
  const float l = v.Length();
  return l > 0.0f ? v * (1.0f / l) : CVector();
}

}  // namespace

// ---- description ----------------------------------------------------------------------------

LightingFM::~LightingFM() {
  m_segments.clear();
  if (IRenderer* renderer = ServerRenderer()) {
    if (m_colourTexture >= 0) renderer->ReleaseTexture(&m_colourTexture);
    if (m_incandescenceTexture >= 0) renderer->ReleaseTexture(&m_incandescenceTexture);
  }
  if (m_effect) m_effect->Release();
}

// Each element is optional: a missing one leaves the member defaults in place, and the load still
// reports success.
bool LightingFM::LoadFromXml(fs::IStream*, cmn::XmlFile* file, cmn::XmlNode* root) {
  m_segments.clear();
  if (!file) return true;
  ref_ptr<cmn::XmlNode> render = Child(file, root, "RenderParticlesAttribute");
  if (!render->IsNull()) {
    ReadNumber(render.get(), "Period", &m_period);
    ReadNumber(render.get(), "Thickness", &m_thickness);
    ReadNumber(render.get(), "Amplitude", &m_amplitude);
    ReadNumber(render.get(), "FragmentSize", &m_fragmentSize);
  }
  ref_ptr<cmn::XmlNode> particles = Child(file, root, "ParticlesAttribute");
  if (!particles->IsNull()) {
    ReadNumber(particles.get(), "Lifespan", &m_lifespan);
    ReadNumber(particles.get(), "LifespanRandom", &m_lifespanRandom);
  }
  ref_ptr<cmn::XmlNode> segments = Child(file, root, "Segments");
  if (!segments->IsNull()) LoadSegments(file, segments.get());
  ref_ptr<cmn::XmlNode> shading = Child(file, root, "ShadingAttribute");
  if (!shading->IsNull()) LoadShading(file, shading.get());
  return true;
}

// Joints are read in pairs and numbering must start at 1 without gaps, since the first missing
// number ends the loop. An odd joint supplies p0 and p1, the even one after it p2 and p3 and the
// finished segment; an odd joint left without a partner adds nothing.
void LightingFM::LoadSegments(cmn::XmlFile* file, cmn::XmlNode* segments) {
  // Declared outside the loop, so a component that ReadTranslation does not write keeps the value
  // of the joint before.
  CVector begin;
  CVector end;
  BoltSegment s;
  for (int n = 1;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "Joint%d", n);
    ref_ptr<cmn::XmlNode> joint = Child(file, segments, name);
    if (joint->IsNull()) break;
    ref_ptr<cmn::XmlNode> b = Child(file, joint.get(), "Begin");
    ref_ptr<cmn::XmlNode> e = Child(file, joint.get(), "End");
    ReadTranslation(b.get(), &begin);
    ReadTranslation(e.get(), &end);
    if (n % 2 == 1) {
      s.p0 = begin;
      // End is an offset from Begin, not a position: Begin (1,0,0) with End (0,2,0) puts p1 at
      // (1,2,0).
      s.p1 = begin + end;
    } else {
      s.p2 = begin;
      s.p3 = begin + end;
      // Length of the straight lines p0-p1-p3-p2, in the order the bolt runs. It stands in for the
      // curve's length when particles are counted.
      s.length = (s.p1 - s.p0).Length() + (s.p3 - s.p1).Length() + (s.p2 - s.p3).Length();
      m_segments.push_back(s);
    }
  }
}

// Appends a ramp in every case and returns its index, so the caller may read m_ramps.back()
// straight afterwards.
int LightingFM::LoadRamp(cmn::XmlFile* file, cmn::XmlNode* shading, const char* name) {
  ref_ptr<cmn::XmlNode> element = Child(file, shading, name);
  auto ramp = std::make_unique<Ramp>();
  // A ramp whose element is missing keeps no keys and samples zeros.
  if (!element->IsNull()) ramp->Load(element.get(), false);
  m_ramps.push_back(std::move(ramp));
  return static_cast<int>(m_ramps.size()) - 1;
}

// Any failure leaves the slot at -1, the value the other methods test for "no texture". A texture
// already in the slot is released first so that its handle is not lost.
void LightingFM::LoadTexture(int* slot, const char* name) {
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  if (*slot >= 0) renderer->ReleaseTexture(slot);
  *slot = -1;
  renderer->LoadTexture(slot, CStr(name), 2);
  if (*slot < 0) {
    *slot = -1;
    return;
  }
  renderer->SetTextureState(slot, 3, 3);
  renderer->SetTextureState(slot, 4, 3);
}

// An attribute is tried as a ramp name, then as a decimal number, and what remains is taken for a
// texture name. Transparency has no texture form, so other text there is ignored.
void LightingFM::LoadShading(cmn::XmlFile* file, cmn::XmlNode* shading) {
  const char* colour = ParticleAttribute(shading, "Color");
  if (IsRampName(colour)) {
    m_colourRamp = LoadRamp(file, shading, colour);
    // Has to be known before the effect is created at the end of this method, because it selects
    // the shader file.
    m_colourAtlas = m_ramps.back()->IsAtlas();
  } else if (IsDecimal(colour)) {
    // Parsed as 64 bits and then cut to 32, so values above the signed 32-bit range keep their
    // bits: 4294967295 becomes 0xFFFFFFFF.
    m_colour = static_cast<uint32_t>(std::strtoll(colour, nullptr, 10));
  } else if (colour && *colour) {
    LoadTexture(&m_colourTexture, colour);
  }
  const char* transparency = ParticleAttribute(shading, "Transparency");
  if (IsDecimal(transparency)) {
    const auto value = static_cast<uint32_t>(std::strtoll(transparency, nullptr, 10));
    // The red byte serves as the transparency and is inverted into alpha: 8421504 is 0x808080,
    // whose red is 128, giving alpha 127. The clamp covers values with bits above the red byte,
    // where the subtraction goes below zero.
    m_alpha = std::clamp(255 - static_cast<int>(value >> 16), 0, 255);
  } else if (IsRampName(transparency)) {
    m_transparencyRamp = LoadRamp(file, shading, transparency);
  }
  const char* incandescence = ParticleAttribute(shading, "Incandescence");
  if (IsRampName(incandescence)) {
    m_incandescenceRamp = LoadRamp(file, shading, incandescence);
  } else if (IsDecimal(incandescence)) {
    m_incandescence = static_cast<uint32_t>(std::strtoll(incandescence, nullptr, 10));
  } else if (incandescence && *incandescence) {
    LoadTexture(&m_incandescenceTexture, incandescence);
    // White, so the constant neither darkens the glow texture nor tints it.
    m_incandescence = 0xFFFFFFu;
  }
  // Indexed by BlendState, so "1" selects mode 16. Modes 16 and 18 are the two for which Colour
  // multiplies the colour by its alpha.
  static const int kCodes[4] = {2, 16, 18, 0};
  const int state = HasParticleAttribute(shading, "BlendState") ? ParticleLeadingInt(shading, "BlendState") : 0;
  const char* blendText = ParticleAttribute(shading, "BlendState");
  // The text is checked as well as the number, so "-0" is refused although its value is 0.
  const bool negative = blendText && blendText[0] == '-';
  if (negative || state < 0 || state > 3) {
    ServerLog(kSource, 288, CStr("PS:ERROR: wrong blend mode"));
    m_blendMode = 2;
  } else {
    m_blendMode = kCodes[state];
  }
  if (IRenderer* renderer = ServerRenderer()) {
    const CStr name(m_colourAtlas ? "shaders/particles/particle_tblend.fx" : "shaders/particles/particle.fx");
    if (m_effect) m_effect->Release();
    m_effect = renderer->CreateEffect(name.c_str(), 1);
    if (m_effect) m_effect->SetTechnique(0);
  }
}

float LightingFM::GetLifetime(float* emitDuration) const {
  if (emitDuration) *emitDuration = 0.0f;
  return m_lifespan;
}

// Ramp members start at -1, which gives null here; callers take null as "use the constant
// instead".
const Ramp* LightingFM::RampAt(int index) const {
  return index >= 0 && index < static_cast<int>(m_ramps.size()) ? m_ramps[static_cast<size_t>(index)].get() : nullptr;
}

bool LightingFM::HasGlow() const { return m_incandescence != 0 || m_incandescenceRamp >= 0 || m_incandescenceTexture >= 0; }

// ---- instances --------------------------------------------------------------------------------

uint32_t& LightingFM::BoltRandom() {
  static uint32_t state = 362436069u;
  return state;
}

// Multiply-with-carry step: the low 16 bits times 36969 plus the high 16 bits. From state 1 the
// next state is 36969 and the draw about 0.99998. State 0 maps to itself and would yield 1 on each
// draw.
float LightingFM::BoltDraw() {
  uint32_t& s = BoltRandom();
  s = (s & 0xFFFFu) * 36969u + (s >> 16);
  return static_cast<float>(1.0 - 2.0 * static_cast<double>(s) / 4294967296.0);
}

CVector LightingFM::RandomPerpendicular(const CVector& d) { return RandomPerpendicularWith(d, BoltDraw); }

// Stretches the path so that p0 to p2 spans the target, then multiplies by m_fragmentSize, so a
// larger value means more particles. Length 12, span 10, target 20 and 0.5 give 12 * 2 * 0.5 = 12.
// A zero target or span means no stretching, and a count of zero becomes 5.
int LightingFM::SegmentCount(const BoltSegment& s, float target) const {
  const float span = (s.p0 - s.p2).Length();
  const float scale = target != 0.0f && span != 0.0f ? target / span : 1.0f;
  const double wanted = double(s.length) * double(scale) * double(m_fragmentSize);
  // A count past the ribbon's indices is capped by the caller; keep the cast in range.
  const int count = wanted >= double(kMaxRibbonVertices) ? kMaxRibbonVertices : wanted > 0.0 ? int(wanted) : 0;
  return count == 0 ? 5 : count;
}

// With allocate false, out already points at storage owned by the caller, as when a composite
// passes one element of its array. Without a physics engine the instance stays without a pool,
// which the other methods check for.
void LightingFM::CreateInstance(ParticleInstance*& out, bool allocate) {
  if (allocate) out = new ParticleInstance();
  if (!out) return;
  IPhysicEngine* physics = GetScenePhysics();
  if (!physics) return;
  out->pool = physics->CreateEffect(nullptr, RenderParticleType::kPoolCapacity, static_cast<int>(sizeof(ParticleRecord)),
                                    -1, -1, -1, -1, ParticleRecordLinkOffset());
  if (out->pool) physics->ActivateEffect(out->pool);
}

void LightingFM::DestroyInstance(ParticleInstance*& instance, bool free) { FreeParticleInstance(instance, free); }

// Allocates the particles and numbers the ribbon's triangles, but sets no positions; Update does
// that right after calling this.
void LightingFM::ResetInstance(ParticleInstance* instance) {
  if (!instance) return;
  instance->initialised = true;
  const int vpp = m_verticesPerParticle;
  std::vector<int> counts;
  int64_t total = 0;
  for (const BoltSegment& s : m_segments) {
    counts.push_back(SegmentCount(s, instance->emitCarry));
    total += counts.back();
  }
  // Vertex numbers must fit 16 bits: with two vertices per particle the limit is 32767 particles.
  const int64_t most = kMaxRibbonVertices / vpp;
  if (total > most) {
    ServerLog(kSource, 0, CStr("PS: too many lightning particles in ") + m_file + CStr(": capped"));
    int64_t left = most;
    for (int& c : counts) {
      // Earlier segments keep their particles and later ones take what is left: 20000 and 20000
      // become 20000 and 12767.
      c = static_cast<int>(std::min<int64_t>(c, left));
      left -= c;
    }
    total = most;
  }
  IPhysicEffect* pool = instance->pool;
  // The pool's capacity is only raised here, so a reset that needs fewer particles keeps the
  // larger one.
  if (instance->maxParticles < total) {
    instance->maxParticles = static_cast<int>(total);
    if (pool) pool->SetCapacity(static_cast<int32_t>(total));
  }
  IRenderer* renderer = ServerRenderer();
  if (renderer && instance->indexBuffer >= 0) renderer->ReleaseIndexBuffer(instance->indexBuffer);
  instance->indexBuffer = -1;
  instance->primitiveCount = 0;
  uint16_t* indices = nullptr;
  if (renderer && total > 0) {
    // With two vertices per particle this comes to 12 for each particle, matching six 16-bit
    // indices.
    instance->indexBuffer = renderer->CreateIndexBuffer(static_cast<int>(total) * vpp * 6, 0);
    if (instance->indexBuffer >= 0)
      indices = static_cast<uint16_t*>(renderer->LockIndexBuffer(instance->indexBuffer, 0, 0, 0));
  }
  int base = 0;
  for (size_t s = 0; s < counts.size() && pool; ++s) {
    const int count = counts[s];
    for (int j = 0; j < count; ++j) {
      auto* p = static_cast<ParticleRecord*>(pool->AllocParticle());
      if (!p) break;
      std::memset(static_cast<void*>(p), 0, sizeof *p);
      instance->seed += 1;
      // Consecutive particles get different seeds, but Render uses the head's for the entire
      // ribbon.
      p->seed = instance->seed;
      pool->EmitParticle(p);
      instance->liveCount += 1;
      // The last particle of a segment starts no quad, so separate segments are not joined by the
      // ribbon.
      if (j == count - 1 || !indices) continue;
      const auto c = static_cast<uint16_t>(base + j * vpp);
      const auto d = static_cast<uint16_t>(base + (j + 1) * vpp);
      // Two triangles between this particle's vertex pair and the next one's: the first quad is
      // 0,2,1 and 1,2,3. A second segment after one of 3 particles starts at vertex 6.
      const uint16_t six[6] = {c, d, uint16_t(c + 1), uint16_t(c + 1), d, uint16_t(d + 1)};
      std::memcpy(indices + instance->primitiveCount * 3, six, sizeof six);
      instance->primitiveCount += 2;
    }
    base += vpp * count;
  }
  if (indices) renderer->UnlockIndexBuffer(instance->indexBuffer);
  instance->time = 0.0f;
  if (auto* head = pool ? static_cast<ParticleRecord*>(pool->GetFirstParticle()) : nullptr) {
    // The random part is centred on m_lifespan: with 1.0 and 0.4, a draw of 0.75 gives 1.1. Only
    // the head needs a life, as Update ends the entire bolt with it.
    head->lifespan = m_lifespan + m_lifespanRandom * (ParticleRandom() - 0.5f);
    head->age = 0.0f;
  }
}

// Packs colours as alpha, red, green, blue from the top byte down. The order matters: the colour
// comes first, then its alpha, and the multiplication by alpha last.
void LightingFM::Colour(ParticleRecord* head, float f) const {
  std::memset(head->frameA, 0, sizeof head->frameA);
  uint32_t colour = m_colour;
  if (const Ramp* ramp = RampAt(m_colourRamp)) {
    const CVector s = ramp->Sample(f);
    if (ramp->IsAtlas()) {
      Frames(*ramp, s, head->frameA);
      // For an atlas the channels carry data: blue holds the sample's z, and green starts at full
      // so that alpha can replace it below.
      colour = 0x0000FF00u + Byte(s.z);
    } else {
      colour = Rgb(s);
    }
  }
  if (const Ramp* ramp = RampAt(m_transparencyRamp)) {
    // The ramp holds transparency, so it is inverted: a sample of 0.25 gives 191.25, cut to 191.
    const float a = std::clamp((1.0f - ramp->Sample(f).x) * 255.0f, 0.0f, 255.0f);
    colour = (colour & 0x00FFFFFFu) + (static_cast<uint32_t>(a) << 24);
  } else {
    colour = (colour & 0x00FFFFFFu) + (static_cast<uint32_t>(m_alpha) << 24);
  }
  std::memset(head->frameB, 0, sizeof head->frameB);
  if (const Ramp* ramp = RampAt(m_incandescenceRamp)) {
    const CVector s = ramp->Sample(f);
    if (ramp->IsAtlas()) {
      Frames(*ramp, s, head->frameB);
      head->incandescence = 0xFF00FF00u + Byte(s.z);
    } else {
      head->incandescence = 0xFF000000u | Rgb(s);
    }
  } else {
    // Unsigned wrap-around fills the top byte when it was zero: 0x00FFFFFF becomes 0xFFFFFFFF, and
    // 0 becomes 0xFF000000.
    head->incandescence = m_incandescence - 0x01000000u;
  }
  if (m_blendMode == 16 || m_blendMode == 18) {
    const uint32_t alpha = colour >> 24;
    if (m_colourAtlas) {
      // Green was 255, so writing alpha there equals multiplying it by alpha, while the z value in
      // blue stays untouched.
      colour = (colour & 0xFFFF00FFu) | (alpha << 8);
    } else {
      // Example: 0x80FF4000 has alpha 128, so red 255 becomes 128 and green 64 becomes 32, giving
      // 0x80802000.
      const uint32_t r = ((colour >> 16) & 0xFFu) * alpha / 255u;
      const uint32_t g = ((colour >> 8) & 0xFFu) * alpha / 255u;
      const uint32_t b = (colour & 0xFFu) * alpha / 255u;
      colour = alpha << 24 | r << 16 | g << 8 | b;
    }
  }
  head->colour = colour;
}

// Returns 0 when there is no instance or no particle left, otherwise 1, including the call in
// which the bolt dies.
int LightingFM::Update(ParticleUpdateArgs* args) {
  if (!args || !args->instance) return 0;
  ParticleInstance* instance = args->instance;
  instance->world = args->world;
  IPhysicEffect* pool = instance->pool;
  if (pool) {
    pool->SetPosition(args->poolPosition.x, args->poolPosition.y, args->poolPosition.z);
    pool->SetFrameRotation(args->poolRotation[0], args->poolRotation[1], args->poolRotation[2], args->poolRotation[3]);
  }
  bool reset = false;
  if (!instance->initialised) {
    ResetInstance(instance);
    reset = true;
  }
  instance->time += args->dt;
  instance->updated = true;
  auto* head = pool ? static_cast<ParticleRecord*>(pool->GetFirstParticle()) : nullptr;
  if (!head) {
    if (args->bounds) *args->bounds = Aabb();
    return 0;
  }
  // A bolt that was just reset is not aged, so its first frame shows the colours of age 0.
  if (!reset) head->age += args->dt;
  // The head's age decides for all: the entire list is freed at once. The next call then finds no
  // head, clears the bounds and returns 0.
  if (head->age > head->lifespan) {
    while (pool->GetFirstParticle()) pool->FreeParticle(nullptr, pool->GetFirstParticle());
    instance->liveCount = 0;
    return 1;
  }
  // A lifespan of zero would divide by zero, so it is coloured as at the end of life.
  Colour(head, head->lifespan > 0.0f ? head->age / head->lifespan : 1.0f);
  // Between layouts the colour still changes, but positions and the caller's bounds stay as they
  // were. A reset goes on regardless of the period, because its particles have no positions yet.
  if (instance->time < m_period && !reset) return 1;

  instance->time = 0.0f;
  CVector lo(1e8f, 1e8f, 1e8f);
  CVector hi(-1e8f, -1e8f, -1e8f);
  ParticleRecord* p = head;
  const float target = instance->emitCarry;
  for (const BoltSegment& s : m_segments) {
    if (!p) break;
    const float span = (s.p0 - s.p2).Length();
    // The same factor as in SegmentCount. It scales about the local origin, so p0 moves too unless
    // it lies there.
    const float scale = target != 0.0f && span != 0.0f ? target / span : 1.0f;
    const CVector t0 = s.p0 * scale, t1 = s.p1 * scale, t2 = s.p2 * scale, t3 = s.p3 * scale;
    const int count = SegmentCount(s, target);
    for (int i = 0; i < count && p; ++i, p = p->next) {
      const float u = float(i) / float(count);
      // The path has three spans, each given a third of the particles, with the end points doubled
      // where a neighbour is lacking. For count 9, i = 4 has u = 4/9 and falls in the middle span
      // at 3u - 1 = 1/3 between t1 and t3.
      const float third = float(count) / 3.0f;
      CVector point;
      if (float(i) < third) CatmullRomInterpolate(point, 3.0f * u, t0, t0, t1, t3);
      else if (float(i) < 2.0f * third) CatmullRomInterpolate(point, 3.0f * u - 1.0f, t0, t1, t3, t2);
      else CatmullRomInterpolate(point, 3.0f * u - 2.0f, t1, t3, t2, t2);
      // The first and last particles get no jitter, which keeps the segment's ends steady while
      // the rest jumps about.
      if (i > 0 && i < count - 1) {
        point.x += (0.5f - ParticleRandom()) * m_amplitude;
        point.y += (0.5f - ParticleRandom()) * m_amplitude;
        point.z += (0.5f - ParticleRandom()) * m_amplitude;
      }
      p->position = point;
      // This is a half-width, since Render offsets by it to both sides. With thickness 2, a draw
      // of 0.5 gives 1.5.
      p->size = (ParticleRandom() + 1.0f) * m_thickness * 0.5f;
      lo = CVector(std::min(lo.x, point.x - p->size), std::min(lo.y, point.y - p->size), std::min(lo.z, point.z - p->size));
      hi = CVector(std::max(hi.x, point.x + p->size), std::max(hi.y, point.y + p->size), std::max(hi.z, point.z + p->size));
    }
  }
  if (instance->liveCount != 0 && args->bounds) *args->bounds = Aabb(lo, hi);
  return 1;
}

// Relies on glowPass, which Render sets beforehand. The technique is chosen on each call because
// one effect object serves both passes and all instances of this system.
IEffect* LightingFM::SetupEffect(ParticleInstance* instance) {
  if (!m_effect) return nullptr;
  const int technique = instance->glowPass ? 2 : 0;
  if (technique < m_effect->GetTechniqueCount()) m_effect->SetTechnique(technique);
  float params[4] = {0.0f, 0.0f, 0.25f, 1.0f / 1024.0f};
  const Ramp* colourRamp = RampAt(m_colourRamp);
  if (m_colourAtlas && colourRamp) params[0] = params[1] = colourRamp->GetTileFraction();
  m_effect->SetVector(kParticleParamParams, params);
  if (IRenderer* renderer = ServerRenderer()) {
    int texture = m_colourTexture;
    if (instance->glowPass && m_incandescenceTexture >= 0) texture = m_incandescenceTexture;
    else if (m_colourAtlas && colourRamp) texture = colourRamp->GetAtlasTexture();
    // Without a texture the effect's texel would be black and the bolt unseen: the stock white
    // one leaves the colour as it is.
    if (texture < 0) texture = renderer->GetDefaultTexture(0);
    renderer->SetTexture(0, &texture, -1.0);
  }
  return m_effect;
}

// Draws just the first instance of the array; the count is not used. The early returns come before
// the first push, so the renderer's state stacks remain balanced.
int LightingFM::Render(int pass, ParticleInstance** instances, int) {
  ParticleInstance* instance = instances ? *instances : nullptr;
  if (!instance || !instance->pool || !instance->updated) return 1;
  auto* head = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle());
  IRenderer* renderer = ServerRenderer();
  if (!head || !renderer || instance->indexBuffer < 0 || instance->liveCount <= 0) return 1;
  instance->glowPass = pass == 1;
  IEffect* effect = SetupEffect(instance);
  renderer->PushWorldMatrix(instance->world);
  renderer->SetAlphaTest(1);
  renderer->PushBlendMode(m_blendMode);
  renderer->PushDepthMode(1);
  renderer->SetCullMode(0, 0);
  const int vertices = m_verticesPerParticle * instance->liveCount;
  const int buffer = renderer->GetDynamicVertexBuffer(kParticleVertexFormat);
  int base = 0;
  // If the buffer or the lock fails, only the drawing is skipped; the pops below still have to
  // run.
  auto* bytes = buffer >= 0 ? static_cast<uint8_t*>(renderer->LockDynamicVertices(buffer, vertices, 0, &base)) : nullptr;
  if (bytes) {
    const uint32_t c = instance->glowPass ? head->incandescence : head->colour;
    const ParticleRecord* previous = nullptr;
    int k = 0;
    for (const ParticleRecord* q = head; q && k < instance->liveCount; previous = q, q = q->next, ++k) {
      // The generator is shared by the process, so it is set back to the head's seed for each
      // particle. Equal directions then give equal sides, which keeps the ribbon from twisting at
      // random along its length or flickering between frames.
      BoltRandom() = head->seed;
      CVector dir(0.0f, 1.0f, 0.0f);
      // Direction runs towards the next particle; the last one uses the step from its predecessor,
      // and a lone particle keeps the Y axis.
      if (q->next) dir = Normalised(q->next->position - q->position);
      else if (previous) dir = Normalised(q->position - previous->position);
      const CVector side = Normalised(RandomPerpendicular(dir));
      ParticleVertex v;
      v.colour = c;
      const bool odd = (k & 1) != 0;
      v.position = q->position + side * q->size;
      v.u = 0;
      v.v = odd ? int16_t(0) : int16_t(1024);
      WriteParticleVertex(bytes + size_t(2 * k) * kParticleVertexBytes, v);
      v.position = q->position - side * q->size;
      v.u = 1024;
      v.v = odd ? int16_t(1024) : int16_t(0);
      WriteParticleVertex(bytes + size_t(2 * k + 1) * kParticleVertexBytes, v);
    }
    renderer->UnlockDynamicVertices(buffer);
    renderer->SetStreamSource(buffer);
    // The stored indices count from 0, while the locked vertices begin at base, so base is passed
    // along with them.
    renderer->SetIndices(instance->indexBuffer, base);
    DrawParticlesIndexed(renderer, effect, IRenderer::kTriangleList, base, vertices, 0, instance->primitiveCount);
  }
  if (buffer >= 0) renderer->ReleaseVertexBuffer(buffer);
  renderer->PopWorldMatrix();
  renderer->PopBlendMode();
  renderer->PopDepthMode();
  instance->glowPass = false;
  return 1;
}

void LightingFM::AddToPassLists(ParticleInstance* instance, void* glowList, void*) {
  if (HasGlow() && glowList) static_cast<ParticlePassList*>(glowList)->push_back({this, instance});
}

// The distance between the two points becomes the length the bolt is stretched to; 0 leaves the
// path at its loaded size. ResetInstance sizes the particle list from this value, so it should
// arrive before the first Update.
void LightingFM::OnMessage(const ParticleMessage* message) {
  if (!message || message->id != ParticleMessage::kSegment || !message->data) return;
  const auto* segment = static_cast<const ParticleSegment*>(message->data);
  if (!segment->instance || !segment->points) return;
  segment->instance->emitCarry = (segment->points[0] - segment->points[1]).Length();
}

// Lifespans of -2 or above 300 end as soon as the instance is stopped, even with live particles.
// Otherwise the particles must be gone first. Update restarts time at each layout but lets it run
// once they are freed, so a timed bolt finishes when more than a lifespan has passed since its
// last layout.
bool LightingFM::IsFinished(const ParticleInstance* instance) const {
  if (!instance) return true;
  const float l = m_lifespan;
  if (instance->stopped && (l == -2.0f || l > 300.0f)) return true;
  if (instance->liveCount != 0) return false;
  if (l >= 0.0f && instance->time > l) return true;
  return l == -1.0f && instance->stopped;
}

// ---- composite --------------------------------------------------------------------------------

bool MultiParticleSystem::LoadFromXml(fs::IStream* stream, cmn::XmlFile* file, cmn::XmlNode* root) {
  if (!file || !root) return true;
  ref_ptr<cmn::XmlNode> element(file->CreateNode(0, nullptr));
  for (bool found = root->FirstChild(element.get()); found; found = element->NextSibling(element.get())) {
    if (!element->IsType(2)) continue;
    const CStr tag(element->GetValue() ? element->GetValue() : "");
    if (tag == CStr("ParticlesSystem")) {
      // One sub-instance record cannot hold a composite's own sub-instances.
      ServerLog(".\\ParticleSystem", 0, CStr("Error: PS: a composite within a composite is not loaded: ") + m_file);
      continue;
    }
    std::unique_ptr<ParticleSystemInterface> child(CreateParticleSystem(tag));
    if (!child) continue;
    if (auto* bolt = dynamic_cast<LightingFM*>(child.get())) bolt->SetFileName(m_file);
    if (!child->LoadFromXml(stream, file, element.get())) {
      ServerLog(".\\ParticleSystem", 0, CStr("Error: PS: a part of ") + m_file + CStr(" has no render type: not loaded"));
      continue;
    }
    m_children.push_back(std::move(child));
  }
  return true;
}

// One array element per child. The children are told not to allocate, since their storage is part
// of this array; the set of children must therefore not change while instances exist.
void MultiParticleSystem::CreateInstance(ParticleInstance*& out, bool allocate) {
  if (m_children.empty()) return;
  if (allocate) out = new ParticleInstance[m_children.size()];
  if (!out) return;
  for (size_t i = 0; i < m_children.size(); ++i) {
    ParticleInstance* sub = out + i;
    m_children[i]->CreateInstance(sub, false);
  }
}

// Each child clears its own element first with free false, because an element cannot be deleted on
// its own; the array goes last.
void MultiParticleSystem::DestroyInstance(ParticleInstance*& instance, bool free) {
  if (!instance) return;
  for (size_t i = 0; i < m_children.size(); ++i) {
    ParticleInstance* sub = instance + i;
    m_children[i]->DestroyInstance(sub, false);
  }
  if (free) {
    delete[] instance;
    instance = nullptr;
  }
}

int MultiParticleSystem::Render(int pass, ParticleInstance** instances, int count) {
  if (!instances || !*instances) return 1;
  std::vector<ParticleInstance*> subs(static_cast<size_t>(std::max(count, 1)));
  for (size_t i = 0; i < m_children.size(); ++i) {
    // Gathers element i of each instance, so a child sees a plain list of its own sub-instances.
    // The list has at least one entry even for a count of 0.
    for (size_t k = 0; k < subs.size(); ++k) subs[k] = instances[k] ? instances[k] + i : nullptr;
    if (!subs[0]) continue;
    m_children[i]->Render(pass, subs.data(), count);
  }
  return 1;
}

void MultiParticleSystem::ResetInstance(ParticleInstance* instance) {
  if (!instance) return;
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->ResetInstance(instance + i);
}

// Reuses the caller's args for the children, pointing instance and bounds at each one's own; both
// are put back before returning. The result is the box around the children's boxes.
int MultiParticleSystem::Update(ParticleUpdateArgs* args) {
  if (!args || !args->instance) return 1;
  ParticleInstance* instance = args->instance;
  Aabb* bounds = args->bounds;
  CVector lo(10000.0f, 10000.0f, 10000.0f);
  CVector hi(-10000.0f, -10000.0f, -10000.0f);
  Aabb local;
  for (size_t i = 0; i < m_children.size(); ++i) {
    args->instance = instance + i;
    args->bounds = &local;
    m_children[i]->Update(args);
    lo = CVector(std::min(lo.x, local.min.x), std::min(lo.y, local.min.y), std::min(lo.z, local.min.z));
    hi = CVector(std::max(hi.x, local.max.x), std::max(hi.y, local.max.y), std::max(hi.z, local.max.z));
  }
  // With no children the start values are still inverted, and the box collapses to CVector() on
  // both corners.
  if (hi.x < lo.x || hi.y < lo.y || hi.z < lo.z) lo = hi = CVector();
  args->instance = instance;
  args->bounds = bounds;
  if (bounds) *bounds = Aabb(lo, hi);
  return 1;
}

unsigned MultiParticleSystem::Emit(ParticleInstance* instance, float dt) {
  if (!instance) return 0;
  unsigned sum = 0;
  for (size_t i = 0; i < m_children.size(); ++i) sum += m_children[i]->Emit(instance + i, dt);
  return sum;
}

void MultiParticleSystem::AddToPassLists(ParticleInstance* instance, void* glowList, void* hotAirList) {
  if (!instance) return;
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->AddToPassLists(instance + i, glowList, hotAirList);
}

// IsLoaded asks only the first child, so all of them are given the same state.
void MultiParticleSystem::SetLoaded(bool loaded) {
  for (auto& child : m_children) child->SetLoaded(loaded);
}

void MultiParticleSystem::OnMessage(const ParticleMessage* message) {
  for (auto& child : m_children) child->OnMessage(message);
}

// The slowest child decides: one that is still running keeps the composite alive. Without children
// it counts as finished.
bool MultiParticleSystem::IsFinished(const ParticleInstance* instance) const {
  if (!instance) return true;
  for (size_t i = 0; i < m_children.size(); ++i) {
    if (!m_children[i]->IsFinished(instance + i)) return false;
  }
  return true;
}

bool MultiParticleSystem::IsSingleStatic() const {
  for (const auto& child : m_children) {
    if (!child->IsSingleStatic()) return false;
  }
  return true;
}

}  // namespace tln
