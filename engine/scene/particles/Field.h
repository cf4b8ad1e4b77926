#pragma once
// Force fields: each gives every particle an acceleration from its position (and, for drag and
// air, its velocity), with a strength that falls off with the distance from the field.
#include "core/maths.h"
#include "core/stringtln.h"

namespace tln::cmn {
class XmlNode;
}

namespace tln {

struct ParticleRecord;

class FieldBase {
 public:
  explicit FieldBase(const char* typeName) : m_typeName(typeName) {}
  FieldBase(const FieldBase&) = delete;
  FieldBase& operator=(const FieldBase&) = delete;
  virtual ~FieldBase() = default;

  virtual void LoadXml(cmn::XmlNode* element) = 0;
  virtual void SaveXml(cmn::XmlNode* element);
  virtual CVector GetForce(const ParticleRecord* particle) const = 0;
  // True, with the force in *force, when GetForce gives that same force to every particle.
  virtual bool GetUniformForce(CVector* /*force*/) const { return false; }
  virtual bool SetWind(float, float, float) { return false; }
  virtual CVector GetDirection() const { return CVector(); }

  // 0 past the max distance (when one is set), else magnitude * exp(-attenuation * d * 1.54).
  float GetMagnitudeAt(float distance) const;
  void SetMagnitude(float magnitude) { m_magnitude = magnitude; }
  float GetMagnitude() const { return m_magnitude; }
  const CStr& GetTypeName() const { return m_typeName; }
  // Name, magnitude, attenuation, translation and max distance.
  void LoadCommon(cmn::XmlNode* element);

 protected:
  // GetMagnitudeAt(|T - p|), without the distance when neither falloff nor limit needs it.
  float StrengthAt(const CVector& position) const {
    if (m_attenuation == 0.0f && m_maxDistance == 0.0f) return m_magnitude;
    return GetMagnitudeAt((m_translation - position).Length());
  }

 protected:
  CStr m_name;
  CStr m_typeName;
  float m_magnitude = 0.0f;
  float m_attenuation = 0.0f;
  float m_maxDistance = 0.0f;
  CVector m_translation;
};

// Uniform and gravity pull along their direction.
class DirectionField : public FieldBase {
 public:
  using FieldBase::FieldBase;
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  CVector GetForce(const ParticleRecord* particle) const override;
  // Without falloff or limit the strength is the magnitude wherever the particle is.
  bool GetUniformForce(CVector* force) const override;
  CVector GetDirection() const override { return direction; }

  CVector direction;
};

class DragField final : public FieldBase {
 public:
  DragField() : FieldBase("Drag") {}
  void LoadXml(cmn::XmlNode* element) override;
  CVector GetForce(const ParticleRecord* particle) const override;

  CVector direction;
};

class VortexField final : public FieldBase {
 public:
  VortexField() : FieldBase("Vortex") {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  CVector GetForce(const ParticleRecord* particle) const override;

  CVector axis;
};

class RadialField final : public FieldBase {
 public:
  RadialField() : FieldBase("Radial") {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  CVector GetForce(const ParticleRecord* particle) const override;

  float radialType = 0.0f;
};

class AirField final : public FieldBase {
 public:
  AirField() : FieldBase("Air") {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  CVector GetForce(const ParticleRecord* particle) const override;
  bool SetWind(float x, float y, float z) override;

  CVector direction;
  float speed = 0.0f;
  float inheritVelocity = -1.0f;
  // -1: not given.
  float spread = -1.0f;
  bool componentOnly = false;
};

class TurbulenceField final : public FieldBase {
 public:
  TurbulenceField() : FieldBase("Turbulence") {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  CVector GetForce(const ParticleRecord* particle) const override;

  float frequency = 0.0f;
  CVector phase;
  float noiseLevel = 0.0f;
  float noiseRatio = 0.0f;
};

// The field a "Field" element describes; null for a missing or unknown "Type" (case matters).
FieldBase* CreateField(cmn::XmlNode* element);

// The noise tables, built once per process; the first build reseeds the generator with 0.
void InitNoiseTables();
// Lattice gradient noise; 0 at integer points.
float GradientNoise(float x, float y, float z);
// The lattice hash: P[256 + (n rem 256)].
int NoiseHash(int n);
int NoisePermutation(int index);

}  // namespace tln
