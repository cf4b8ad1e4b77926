#pragma once
// The emitters: how many particles an instance gets at each step and where and how fast each
// starts. The four kinds differ only in the start; the animation moves the emitter's frame.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln::cmn {
class XmlNode;
}

namespace tln {

struct ParticleInstance;
struct ParticleRecord;

struct EmitterAnimationKey {
  float time = 0.0f;
  Matrix44 matrix;
};

class EmitterBase {
 public:
  enum : int { kDirectional = 0, kOmni = 1, kSurface = 2, kVolume = 4 };

  explicit EmitterBase(int kind) : m_kind(kind) {}
  EmitterBase(const EmitterBase&) = delete;
  EmitterBase& operator=(const EmitterBase&) = delete;
  virtual ~EmitterBase() = default;

  virtual void LoadXml(cmn::XmlNode* element) = 0;
  virtual void SaveXml(cmn::XmlNode* element);
  // Position and velocity in the emitter's space; the acceleration is zeroed.
  virtual void InitParticle(ParticleRecord* particle, ParticleInstance* instance) = 0;
  virtual float GetSpeed() const = 0;

  // The particles born into the instance's pool this step.
  unsigned Emit(ParticleInstance* instance, float dt, bool single, bool toWorld);
  void SetLifespan(bool liveForever, float lifespan, float lifespanRandom);
  void UpdateAnimation(float time);
  // The key count comes from the size; a frame rate of 0 refuses the file (false).
  bool LoadAnimation(const CStr& fileName);
  // Reads the keys from a whole file's bytes; false (keys unchanged) for a frame rate of 0 or a
  // file too short for its header.
  bool ReadAnimation(const uint8_t* bytes, size_t size);

  int GetKind() const { return m_kind; }
  float GetRate() const { return m_rate; }
  void SetRate(float rate) { m_rate = rate; }
  uint32_t GetColour() const { return m_colour; }
  void SetColour(uint32_t colour) { m_colour = colour; }
  const Matrix44& GetLocalMatrix() const { return m_local; }
  bool IsLiveForever() const { return m_liveForever; }
  float GetLifespan() const { return m_lifespan; }
  float GetLifespanRandom() const { return m_lifespanRandom; }
  const std::vector<EmitterAnimationKey>& GetKeys() const { return m_keys; }
  bool IsLooped() const { return m_looped; }

  // Reads the attributes common to every kind.
  void LoadCommon(cmn::XmlNode* element);

 protected:
  CStr m_name;
  int m_kind;
  float m_rate = 0.0f;
  Matrix44 m_local;
  bool m_animated = false;
  std::vector<EmitterAnimationKey> m_keys;
  bool m_looped = false;
  bool m_liveForever = false;
  float m_lifespan = 0.0f;
  float m_lifespanRandom = 0.0f;
  uint32_t m_colour = 0;
};

class EmitterDirectional final : public EmitterBase {
 public:
  EmitterDirectional() : EmitterBase(kDirectional) {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  void InitParticle(ParticleRecord* particle, ParticleInstance* instance) override;
  float GetSpeed() const override { return speed; }

  float minDistance = 0.0f, maxDistance = 0.0f, speed = 0.0f, speedRandom = 0.0f, spread = 0.0f;
  CVector direction;
};

class EmitterOmni final : public EmitterBase {
 public:
  EmitterOmni() : EmitterBase(kOmni) {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  void InitParticle(ParticleRecord* particle, ParticleInstance* instance) override;
  float GetSpeed() const override { return speed; }

  float minDistance = 0.0f, maxDistance = 0.0f, speed = 0.0f, speedRandom = 0.0f;
};

// Carries the attributes of a surface emitter; it places its particles at the emitter's origin
// at rest, since no surface is given to it.
class EmitterSurface final : public EmitterBase {
 public:
  EmitterSurface() : EmitterBase(kSurface) {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  void InitParticle(ParticleRecord* particle, ParticleInstance* instance) override;
  float GetSpeed() const override { return speed; }

  float minDistance = 0.0f, maxDistance = 0.0f, speed = 0.0f, speedRandom = 0.0f, tangentSpeed = 0.0f,
        normalSpeed = 0.0f;
};

class EmitterVolume final : public EmitterBase {
 public:
  EmitterVolume() : EmitterBase(kVolume) {}
  void LoadXml(cmn::XmlNode* element) override;
  void SaveXml(cmn::XmlNode* element) override;
  void InitParticle(ParticleRecord* particle, ParticleInstance* instance) override;
  float GetSpeed() const override { return 0.0f; }

  CVector direction;
  float directionalSpeed = 0.0f, speedRandom = 0.0f, alongAxis = 0.0f, aroundAxis = 0.0f, awayFromCenter = 0.0f,
        randomDirection = 0.0f;
  int volumeShape = 0;
  CVector size;
};

// The emitter an "Emitter" element describes, or null for a missing or unknown "EmitterType".
EmitterBase* CreateEmitter(cmn::XmlNode* element);
// A random vector perpendicular to d; zero for a d shorter than 1e-6, and after a bounded
// number of zero draws.
CVector RandomPerpendicular(const CVector& d);
// The same construction with its random components in -1..1 from q.
CVector RandomPerpendicularWith(const CVector& d, float (*q)());

}  // namespace tln
