#pragma once
// The records every particle system shares: one particle, one running occurrence of an effect
// (an instance), the message a system is sent and the arguments of its per-frame update.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/maths.h"

namespace tln {

class IPhysicEffect;

// One particle. The pool is told where position, velocity, age, lifespan and the link lie, so
// the layout is the compiler's (the link is pointer-sized) and the offsets come from offsetof.
struct ParticleRecord {
  CVector position;
  // The emitter's world position at birth for world-space particles, else 0.
  CVector originOffset;
  CVector rotation;
  float frameA[4];
  float frameB[4];
  CVector velocity;
  CVector acceleration;
  CVector textureDrift;
  float size;
  uint32_t colour;
  // Only the alpha byte (additive blends) or only the colour bytes (the others).
  uint32_t maskedColour;
  uint32_t incandescence;
  CVector textureOffset;
  CVector direction;
  CVector surfaceOffset;
  float age;
  float lifespan;
  ParticleRecord* next;
  uint32_t seed;
};
static_assert(std::is_standard_layout_v<ParticleRecord> && std::is_trivially_copyable_v<ParticleRecord>);

// The size of an instance's saved record before its pool's data.
inline constexpr int kInstanceRecordSize = 72;

// One occurrence of an effect. Its pool owns the particle records.
struct ParticleInstance {
  ParticleInstance() = default;
  ParticleInstance(const ParticleInstance&) = delete;
  ParticleInstance& operator=(const ParticleInstance&) = delete;
  // Frees every particle and releases the pool (and the index buffer, when one was made).
  ~ParticleInstance();

  int maxParticles = 200;
  int liveCount = 0;
  uint32_t seed = 0x159A55E5u;
  const Matrix44* world = nullptr;
  float time = 0.0f;
  // The fraction of a particle carried to the next emission; a new instance carries a whole one.
  float emitCarry = 1.0f;
  bool initialised = false;
  bool updated = false;
  bool hotAir = false;
  CVector nodePosition;
  CVector segmentStart;
  CVector segmentEnd;
  bool randomTexCoords = false;
  bool segmentSet = false;
  bool stopped = false;
  bool glowPass = false;
  IPhysicEffect* pool = nullptr;
  int indexBuffer = -1;
  int primitiveCount = 0;

  // 72 plus the pool's saved size.
  int GetSavedSize() const;
  // Writes GetSavedSize() bytes.
  void Save(void* out) const;
  // Reads a record of size bytes; one whose first word is not 72, or whose pool data does not
  // fit the bytes given, is ignored (false). The pool cannot be rebuilt without a simulation, so
  // a restored instance keeps the pool it has and plays on.
  bool Load(const void* data, size_t size);
  // Frees every particle of the pool.
  void FreeAll();
};

struct ParticleMessage {
  enum : int { kWind = 1, kSegment = 2 };
  int id = 0;
  const void* data = nullptr;
};

// What message 2 points at.
struct ParticleSegment {
  ParticleInstance* instance = nullptr;
  const CVector* points = nullptr;  // start, end
};

struct ParticleUpdateArgs {
  ParticleInstance* instance = nullptr;
  const Matrix44* world = nullptr;
  Aabb* bounds = nullptr;
  CVector poolPosition;
  float poolRotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float dt = 0.0f;
  bool emit = false;
};

// r = rand() / 32767 of the engine's Windows-compatible generator.
float ParticleRandom();

}  // namespace tln
