/*
 * Turns a field element into a force object and works out the push it gives a particle.
 * CreateField picks the class from the type string, then LoadCommon reads the shared strength and
 * position and the class's LoadXml the rest. GetForce later combines that data with the particle's
 * position, and for drag and air its velocity, scaled by the falloff in GetMagnitudeAt. Turbulence
 * takes its direction from the shared tables in g_noise, which InitNoiseTables must fill before
 * any noise is sampled; TurbulenceField::LoadXml sees to that.
 */
#include "engine/scene/particles/Field.h"

#include <cmath>
#include <cstring>

#include "core/random.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "engine/scene/particles/ParticleXml.h"
#include "file/Xml.h"

namespace tln {

namespace {

CVector Normalised(const CVector& v) {
  CVector out;
  return v.GetNormalized(out);
}

void ReadVector(cmn::XmlNode* element, const char* x, const char* y, const char* z, CVector* out) {
  ScanParticleFloat(element, x, &out->x);
  ScanParticleFloat(element, y, &out->y);
  ScanParticleFloat(element, z, &out->z);
}

void WriteVector(cmn::XmlNode* element, const char* x, const char* y, const char* z, const CVector& v) {
  WriteParticleFloat(element, x, v.x);
  WriteParticleFloat(element, y, v.y);
  WriteParticleFloat(element, z, v.z);
}

// Once built, p holds each of 0..511 exactly once and g holds unit vectors, so a value from p is a
// valid index into g.
struct NoiseTables {
  bool built = false;
  int p[512] = {};
  CVector g[512];
};

NoiseTables g_noise;

// Smooth fade for t in 0..1: 1 at 0, 0.5 at 0.5 and 0 at 1, flat at both ends, so a lattice
// corner's influence vanishes without a crease at the cell border.
float Weight(float t) { return 2.0f * t * t * t - 3.0f * t * t + 1.0f; }

}  // namespace

void InitNoiseTables() {
  if (g_noise.built) return;
  g_noise.built = true;
  // Both loops draw from this one seeded sequence, so changing the order or number of draws
  // changes the noise of every turbulence field.
  SRand(0);
  bool used[512] = {};
  for (int i = 0; i < 512;) {
    const int v = Rand() % 512;
    g_noise.p[i] = v;
    // A repeated value leaves i in place and the next draw overwrites the slot, which makes p a
    // permutation.
    if (used[v]) continue;
    used[v] = true;
    ++i;
  }
  for (int i = 0; i < 512;) {
    const float x = 2.0f * static_cast<float>(Rand()) / static_cast<float>(kRandMax) - 1.0f;
    const float y = 2.0f * static_cast<float>(Rand()) / static_cast<float>(kRandMax) - 1.0f;
    const float z = 2.0f * static_cast<float>(Rand()) / static_cast<float>(kRandMax) - 1.0f;
    const float s = x * x + y * y + z * z;
    // Keeping only points inside the unit sphere avoids favouring the cube's corners; the zero
    // vector is redrawn because it cannot be divided by its length.
    if (s > 1.0f || s == 0.0f) continue;
    const float len = std::sqrt(s);
    g_noise.g[i] = CVector(x / len, y / len, z / len);
    ++i;
  }
}

int NoisePermutation(int index) { return g_noise.p[index & 511]; }

// The remainder keeps the sign of n, so the index runs from 1 to 511: n = 259 reads p[259], n = -3
// reads p[253]. Negative lattice coordinates therefore need no wrapping.
int NoiseHash(int n) { return g_noise.p[256 + (n % 256)]; }

float GradientNoise(float x, float y, float z) {
  // Far from the origin (or not a number) a float has no lattice fraction left: no push.
  constexpr float kFar = 1e9f;
  // Written as a negated "less than" so that NaN fails it too. The bound also keeps the
  // conversions to int and the hash sums below in range.
  if (!(std::fabs(x) < kFar && std::fabs(y) < kFar && std::fabs(z) < kFar)) return 0.0f;
  const int ix = static_cast<int>(std::floor(x));
  const int iy = static_cast<int>(std::floor(y));
  const int iz = static_cast<int>(std::floor(z));
  float sum = 0.0f;
  for (int i = ix + 1; i >= ix; --i) {
    for (int j = iy + 1; j >= iy; --j) {
      for (int k = iz + 1; k >= iz; --k) {
        const float u = x - static_cast<float>(i);
        const float v = y - static_cast<float>(j);
        const float w = z - static_cast<float>(k);
        // Each of the cell's eight corners picks its gradient by hashing z, then y, then x. The
        // dot product with the offset from the corner is zero at the corner itself.
        const CVector& g = g_noise.g[NoiseHash(i + NoiseHash(j + NoiseHash(k)))];
        sum += Weight(std::fabs(v)) * Weight(std::fabs(u)) * Weight(std::fabs(w)) * (u * g.x + v * g.y + w * g.z);
      }
    }
  }
  return sum;
}

// ---- the base -----------------------------------------------------------------------------

void FieldBase::LoadCommon(cmn::XmlNode* element) {
  if (const char* name = ParticleAttribute(element, "Name")) m_name = CStr(name);
  ScanParticleFloat(element, "Magnitude", &m_magnitude);
  ScanParticleFloat(element, "Attenuation", &m_attenuation);
  ReadVector(element, "TranslationX", "TranslationY", "TranslationZ", &m_translation);
  // Zero stands for no limit.
  m_maxDistance = 0.0f;
  ScanParticleFloat(element, "MaxDistance", &m_maxDistance);
}

void FieldBase::SaveXml(cmn::XmlNode* element) {
  element->SetAttribute("Name", m_name.c_str());
  element->SetAttribute("Type", m_typeName.c_str());
  WriteParticleFloat(element, "Magnitude", m_magnitude);
  WriteParticleFloat(element, "Attenuation", m_attenuation);
  WriteVector(element, "TranslationX", "TranslationY", "TranslationZ", m_translation);
}

float FieldBase::GetMagnitudeAt(float distance) const {
  // A particle exactly at the limit still feels the field. With magnitude 10 and attenuation 1,
  // distance 1 gives 10 * exp(-1.54), about 2.14.
  if (m_maxDistance != 0.0f && distance > m_maxDistance) return 0.0f;
  return m_magnitude * std::exp(-m_attenuation * distance * 1.54f);
}

// ---- the kinds ------------------------------------------------------------------------------

void DirectionField::LoadXml(cmn::XmlNode* element) { ReadVector(element, "DirX", "DirY", "DirZ", &direction); }

void DirectionField::SaveXml(cmn::XmlNode* element) {
  FieldBase::SaveXml(element);
  WriteVector(element, "DirX", "DirY", "DirZ", direction);
}

// The direction is not normalised, so its length scales the force: strength 2 along (0, -3, 0)
// gives (0, -6, 0).
CVector DirectionField::GetForce(const ParticleRecord* p) const {
  return direction * StrengthAt(p->position);
}

bool DirectionField::GetUniformForce(CVector* force) const {
  // Must match the shortcut in StrengthAt, or the shared force would differ from GetForce. On
  // false, *force is left untouched.
  if (m_attenuation != 0.0f || m_maxDistance != 0.0f) return false;
  *force = direction * m_magnitude;
  return true;
}

void DragField::LoadXml(cmn::XmlNode* element) {
  // DirX decides for all three components; without it the direction keeps its value.
  if (HasParticleAttribute(element, "DirX")) ReadVector(element, "DirX", "DirY", "DirZ", &direction);
}

CVector DragField::GetForce(const ParticleRecord* p) const {
  const float h = StrengthAt(p->position);
  const CVector& v = p->velocity;
  // A zero direction means drag on all axes. Otherwise each axis is weighted by its component:
  // direction (1, 0, 0), velocity (4, 2, 0) and strength 0.5 give (-2, 0, 0).
  if (direction.LengthSq() == 0.0f) return -v * h;
  return -CVector(v.x * direction.x, v.y * direction.y, v.z * direction.z) * h;
}

void VortexField::LoadXml(cmn::XmlNode* element) { ReadVector(element, "AxisX", "AxisY", "AxisZ", &axis); }

void VortexField::SaveXml(cmn::XmlNode* element) {
  FieldBase::SaveXml(element);
  WriteVector(element, "AxisX", "AxisY", "AxisZ", axis);
}

CVector VortexField::GetForce(const ParticleRecord* p) const {
  const CVector w = m_translation - p->position;
  const float d = w.Length();
  if (d == 0.0f || (m_maxDistance != 0.0f && d > m_maxDistance)) return CVector();
  // The push is at right angles to both the axis and the line to the centre. Only the axis's
  // orientation counts, not its length. Strength grows with distance before falloff: magnitude 10
  // without attenuation gives 5 at distance 5.
  return Normalised(CrossProduct(axis, w)) * (GetMagnitudeAt(d) / 10.0f) * d;
}

void RadialField::LoadXml(cmn::XmlNode* element) { ScanParticleFloat(element, "RadialType", &radialType); }

void RadialField::SaveXml(cmn::XmlNode* element) {
  FieldBase::SaveXml(element);
  WriteParticleFloat(element, "RadialType", radialType);
}

CVector RadialField::GetForce(const ParticleRecord* p) const {
  const CVector away = p->position - m_translation;
  // A positive magnitude pushes away from the centre, a negative one pulls towards it.
  return Normalised(away) * 3.0f * GetMagnitudeAt(away.Length());
}

void AirField::LoadXml(cmn::XmlNode* element) {
  ReadVector(element, "DirX", "DirY", "DirZ", &direction);
  ScanParticleFloat(element, "Speed", &speed);
  if (HasParticleAttribute(element, "InheritVelocity")) ScanParticleFloat(element, "InheritVelocity", &inheritVelocity);
  if (HasParticleAttribute(element, "Spread")) ScanParticleFloat(element, "Spread", &spread);
  // The attribute's presence alone sets the flag; its value is not read.
  componentOnly = HasParticleAttribute(element, "ComponentOnly");
}

void AirField::SaveXml(cmn::XmlNode* element) {
  FieldBase::SaveXml(element);
  WriteVector(element, "DirX", "DirY", "DirZ", direction);
}

bool AirField::SetWind(float x, float y, float z) {
  direction = CVector(x, y, z);
  return true;
}

CVector AirField::GetForce(const ParticleRecord* p) const {
  const float along = DotProduct(direction, p->velocity) / direction.Length();
  // A particle already moving along the wind faster than the magnitude gets no push.
  if (m_magnitude < along) return CVector();
  const CVector away = p->position - m_translation;
  const float h = GetMagnitudeAt(away.Length());
  if (spread == -1.0f) {
    if (componentOnly) return direction * h * speed * speed;
    // Steers the velocity towards direction * h: direction (1, 0, 0), h 5, velocity (2, 0, 0) and
    // speed 0.5 give (1.5, 0, 0).
    return (direction * h - p->velocity) * speed;
  }
  // Spread blends the two directions: 1 is purely along the wind, 0 purely away from the field's
  // position.
  return (Normalised(direction) * spread + Normalised(away) * (1.0f - spread)) * h * speed;
}

void TurbulenceField::LoadXml(cmn::XmlNode* element) {
  InitNoiseTables();
  ScanParticleFloat(element, "Frequency", &frequency);
  ScanParticleFloat(element, "NoiseLevel", &noiseLevel);
  ScanParticleFloat(element, "NoiseRatio", &noiseRatio);
  ReadVector(element, "PhaseX", "PhaseY", "PhaseZ", &phase);
}

void TurbulenceField::SaveXml(cmn::XmlNode* element) {
  FieldBase::SaveXml(element);
  WriteParticleFloat(element, "Frequency", frequency);
  WriteParticleFloat(element, "NoiseLevel", noiseLevel);
  WriteParticleFloat(element, "NoiseRatio", noiseRatio);
  WriteVector(element, "PhaseX", "PhaseY", "PhaseZ", phase);
}

CVector TurbulenceField::GetForce(const ParticleRecord* p) const {
  const float r = StrengthAt(p->position);
  if (frequency == 0.0f) return CVector(r, r, r);
  const CVector q = phase + (p->position - m_translation) * (frequency * 0.5f);
  // Flipping signs samples three different places of the same noise, one for each component.
  const CVector n(GradientNoise(q.x, q.y, q.z), GradientNoise(q.x, -q.y, q.z), GradientNoise(-q.x, q.y, -q.z));
  CVector unit = n;
  unit.Normalize();
  // Noise supplies only the direction; the strength comes from r.
  return unit * r;
}

// The caller owns the returned field.
FieldBase* CreateField(cmn::XmlNode* element) {
  const char* type = ParticleAttribute(element, "Type");
  if (!type || !*type) return nullptr;
  FieldBase* field = nullptr;
  if (std::strcmp(type, "Vortex") == 0) {
    field = new VortexField();
  } else if (std::strcmp(type, "Turbulence") == 0) {
    field = new TurbulenceField();
  } else if (std::strcmp(type, "Uniform") == 0) {
    field = new DirectionField("Uniform");
  } else if (std::strcmp(type, "Radial") == 0) {
    field = new RadialField();
  } else if (std::strcmp(type, "Gravity") == 0) {
    field = new DirectionField("Gravity");
  } else if (std::strcmp(type, "Drag") == 0) {
    field = new DragField();
  } else if (std::strcmp(type, "Air") == 0) {
    field = new AirField();
  } else {
    return nullptr;
  }
  field->LoadCommon(element);
  field->LoadXml(element);
  return field;
}

}  // namespace tln
