/*
 * Decides how many particles are born in a time step and gives them their starting state.
 * CreateEmitter builds the kind named in the XML and loads its fields, then the common ones.
 * UpdateAnimation moves the emitter's local matrix along its keys. Emit turns rate and time into a
 * whole count, takes records from the physics pool, lets the kind's InitParticle choose position
 * and velocity, and then adds lifespan, texture and transform before handing them back. The
 * fraction left over and the seed are kept in the ParticleInstance, not in the emitter.
 */
#include "engine/scene/particles/Emitter.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "engine/scene/particles/ParticleXml.h"
#include "engine/scene/servers/ServerCommon.h"
#include "file/Xml.h"
#include "physics/IPhysicEffect.h"

namespace tln {

namespace {

// An animation file: a 4-byte frame rate, then 30-byte keys.
constexpr size_t kAnimationHeader = 4;
// A two-byte frame number, four floats of quaternion and three of translation: 2 + 16 + 12.
constexpr size_t kAnimationKey = 30;
// The largest animation file read (over 35,000 keys).
constexpr unsigned kMaxAnimationFile = 1u << 20;
// Draws of RandomPerpendicular before it gives up on a degenerate direction.
constexpr int kPerpendicularDraws = 16;

// Built byte by byte, so neither the host's byte order nor alignment matters. The floats of a key
// start two bytes into it, so they are often unaligned.
float ReadLeFloat(const uint8_t* at) {
  const uint32_t bits = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                        (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// Maps a draw from 0 to 1 onto 1 to -1: 0.25 gives 0.5.
float Q() { return 1.0f - 2.0f * ParticleRandom(); }

CVector Normalised(CVector v) {
  CVector out;
  return v.GetNormalized(out);
}

// The direction is brought to unit length, so distances and speeds multiplied by it keep their
// size. Loading (0, 0, 5) gives (0, 0, 1), and that is what a later save writes.
void ReadDirection(cmn::XmlNode* element, CVector* direction) {
  ScanParticleFloat(element, "DirectionX", &direction->x);
  ScanParticleFloat(element, "DirectionY", &direction->y);
  ScanParticleFloat(element, "DirectionZ", &direction->z);
  *direction = Normalised(*direction);
}

void WriteDirection(cmn::XmlNode* element, const CVector& direction) {
  WriteParticleFloat(element, "DirectionX", direction.x);
  WriteParticleFloat(element, "DirectionY", direction.y);
  WriteParticleFloat(element, "DirectionZ", direction.z);
}

// The distances and speeds the directional, omni and surface kinds share.
void ReadShell(cmn::XmlNode* element, float* minDistance, float* maxDistance, float* speed, float* speedRandom) {
  ScanParticleFloat(element, "MinDistance", minDistance);
  ScanParticleFloat(element, "MaxDistance", maxDistance);
  ScanParticleFloat(element, "Speed", speed);
  ScanParticleFloat(element, "SpeedRandom", speedRandom);
}

void WriteShell(cmn::XmlNode* element, float minDistance, float maxDistance, float speed, float speedRandom) {
  WriteParticleFloat(element, "MinDistance", minDistance);
  WriteParticleFloat(element, "MaxDistance", maxDistance);
  WriteParticleFloat(element, "Speed", speed);
  WriteParticleFloat(element, "SpeedRandom", speedRandom);
}

// Points are row vectors with the translation in the fourth row, so (1, 0, 0) gives the first row
// plus the translation.
CVector TransformPoint(const Matrix44& m, const CVector& p) {
  return CVector(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                 p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

}  // namespace

CVector RandomPerpendicular(const CVector& d) { return RandomPerpendicularWith(d, Q); }

// The parameter Q hides the function of the same name above, so the draws come from the caller's
// source. The result is not of unit length, and it is zero for a direction shorter than 1e-6 or
// when the draws run out.
CVector RandomPerpendicularWith(const CVector& d, float (*Q)()) {
  if (d.Length() < 1e-6f) return CVector();
  for (int draw = 0; draw < kPerpendicularDraws; ++draw) {
    CVector v;
    // Along a unit axis the other two components are free, so they are drawn and the third stays
    // 0. The exact comparison with 1 expects a unit direction.
    if (std::fabs(d.x) == 1.0f) {
      v.y = Q();
      v.z = Q();
    } else if (std::fabs(d.y) == 1.0f) {
      v.x = Q();
      v.z = Q();
    } else if (d.z == 1.0f) {
      v.x = Q();
      v.y = Q();
    } else if (d.z != 0.0f) {
      v.x = Q();
      v.y = Q();
      // Solves the dot product for z so that it is 0. For d = (0.6, 0, 0.8) and a drawn x of 0.8,
      // z is -0.48 / 0.8 = -0.6.
      v.z = -(v.x * d.x + v.y * d.y) / d.z;
    } else if (d.x != 0.0f) {
      v.y = Q();
      v.z = Q();
      v.x = -(v.z * d.z + v.y * d.y) / d.x;
    } else {
      v.x = Q();
      v.z = Q();
      // Here x and z of the direction are 0, and the length test at the top guarantees that y is
      // not, so the division holds.
      v.y = -(v.x * d.x + v.z * d.z) / d.y;
    }
    // A draw of all zeros has no direction and is tried again.
    if (v.LengthSq() != 0.0f) return v;
  }
  return CVector();
}

// ---- the base -----------------------------------------------------------------------------

void EmitterBase::LoadCommon(cmn::XmlNode* element) {
  if (const char* name = ParticleAttribute(element, "Name")) m_name = CStr(name);
  ScanParticleFloat(element, "Rate", &m_rate);
  ScanParticleFloat(element, "TranslationX", &m_local._41);
  ScanParticleFloat(element, "TranslationY", &m_local._42);
  ScanParticleFloat(element, "TranslationZ", &m_local._43);
  if (HasParticleAttribute(element, "AnimationFile")) {
    m_animated = true;
    // The result is not checked. If the file will not load, the key list stays as it was; when
    // that is empty, UpdateAnimation does nothing and the translation read above stands.
    LoadAnimation(CStr(ParticleAttribute(element, "AnimationFile")));
    int looped = 0;
    if (ScanParticleInt(element, "AnimLooped", &looped) && looped != 0) m_looped = true;
  }
}

void EmitterBase::SaveXml(cmn::XmlNode* element) {
  element->SetAttribute("Name", m_name.c_str());
  // CreateEmitter chooses the class by this number and returns null without it.
  WriteParticleInt(element, "EmitterType", m_kind);
  WriteParticleFloat(element, "Rate", m_rate);
  WriteParticleFloat(element, "TranslationX", m_local._41);
  WriteParticleFloat(element, "TranslationY", m_local._42);
  WriteParticleFloat(element, "TranslationZ", m_local._43);
}

// With liveForever the two times are dropped, not remembered, so a later switch back must pass
// them again.
void EmitterBase::SetLifespan(bool liveForever, float lifespan, float lifespanRandom) {
  m_liveForever = liveForever;
  m_lifespan = liveForever ? 0.0f : lifespan;
  m_lifespanRandom = liveForever ? 0.0f : lifespanRandom;
}

// Keys are built aside and moved in at the end, so a refusal leaves the present ones untouched. An
// incomplete key at the end is ignored: 100 bytes give (100 - 4) / 30 = 3 keys. A bare frame rate
// is accepted and gives no keys.
bool EmitterBase::ReadAnimation(const uint8_t* bytes, size_t size) {
  if (!bytes || size < kAnimationHeader) return false;
  const float rate = ReadLeFloat(bytes);
  // A key's time is its frame over the rate: no rate, no times.
  if (!(rate != 0.0f) || !std::isfinite(rate)) return false;
  const size_t count = (size - kAnimationHeader) / kAnimationKey;
  std::vector<EmitterAnimationKey> keys(count);
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* at = bytes + kAnimationHeader + k * kAnimationKey;
    const auto frame = static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
    // Frame 45 at a rate of 30 is at 1.5 seconds. The frame is signed, so a time can be negative.
    keys[k].time = static_cast<float>(frame) / rate;
    const Quaternion q(ReadLeFloat(at + 2), ReadLeFloat(at + 6), ReadLeFloat(at + 10), ReadLeFloat(at + 14));
    q.GetRotationMatrix(keys[k].matrix);
    keys[k].matrix._41 = ReadLeFloat(at + 18);
    keys[k].matrix._42 = ReadLeFloat(at + 22);
    keys[k].matrix._43 = ReadLeFloat(at + 26);
  }
  m_keys = std::move(keys);
  return true;
}

bool EmitterBase::LoadAnimation(const CStr& fileName) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(fileName, 1)) return false;
  const unsigned size = stream->GetSize();
  // Checked before the buffer is allocated, so the file's size cannot ask for more than the limit.
  if (size > kMaxAnimationFile) {
    ServerLog(".\\ParticleSystem", 0, CStr("PS: animation file too large: ") + fileName);
    return false;
  }
  std::vector<uint8_t> bytes(size);
  unsigned got = 0;
  // A read may bring fewer bytes than asked for, so it is repeated until the size is reached or
  // nothing more comes. Just the bytes that arrived are parsed.
  while (got < size) {
    const unsigned part = stream->Read(bytes.data() + got, size - got);
    if (part == 0) break;
    got += part;
  }
  if (!ReadAnimation(bytes.data(), got)) {
    ServerLog(".\\ParticleSystem", 0, CStr("PS: animation file without a frame rate: ") + fileName);
    return false;
  }
  return true;
}

// Expects the keys in rising order of time, as the search stops at the first one later than t.
// With looping and a last key at 2, a t of 5 wraps to 5 - 2 * 2 = 1.
void EmitterBase::UpdateAnimation(float t) {
  if (!m_animated || m_keys.empty()) return;
  const float last = m_keys.back().time;
  // A loop needs a length: one whose last key is at 0 plays once.
  if (m_looped && last != 0.0f) t = t - last * std::trunc(t / last);
  size_t i = 0;
  while (i < m_keys.size() && !(m_keys[i].time > t)) ++i;
  // At or past the last key the matrix keeps what an earlier call gave it.
  if (i == m_keys.size()) return;
  if (i == 0) {
    m_local = m_keys[0].matrix;
    return;
  }
  const EmitterAnimationKey& a = m_keys[i - 1];
  const EmitterAnimationKey& b = m_keys[i];
  // The search leaves a.time <= t < b.time, so the divisor is above 0 and f runs from 0 up to 1.
  // Keys at 1 and 2 with t at 1.25 give 0.25.
  const float f = (t - a.time) / (b.time - a.time);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m_local.m[r][c] = a.matrix.m[r][c] + (b.matrix.m[r][c] - a.matrix.m[r][c]) * f;
  }
}

unsigned EmitterBase::Emit(ParticleInstance* instance, float dt, bool single, bool toWorld) {
  if (m_rate == 0.0f || !instance || instance->stopped || !instance->pool) return 0;
  IPhysicEffect* pool = instance->pool;
  CVector origin;
  // The instance's place travels separately in originOffset, while a particle's position stays
  // relative to it.
  if (instance->world) instance->world->GetTranslation(origin);
  const float x = dt * m_rate;
  // Counts are bounded by the pool, so a rate past it cannot overflow them.
  const float whole = std::trunc(x);
  double n = whole > 0.0f ? whole : 0.0;
  // The carry keeps low rates exact over time. A rate of 10 with steps of 0.25 gives 2.5: the
  // first call makes 2 and carries 0.5, the second makes 2 + 1 and carries 0.
  instance->emitCarry += x - whole;
  if (instance->emitCarry >= 1.0f) {
    const float carried = std::trunc(instance->emitCarry);
    n += carried;
    instance->emitCarry -= carried;
  }
  // With 98 alive, a maximum of 100 and 5 due, n becomes 2. The three cut here are not put back
  // into the carry.
  const int alive = instance->liveCount;
  if (static_cast<double>(alive) + n > static_cast<double>(instance->maxParticles))
    n = alive > instance->maxParticles ? 0.0 : static_cast<double>(instance->maxParticles - alive);
  // Also true for a NaN, so the conversion to unsigned below gets a number in range.
  if (!(n >= 0.0)) n = 0.0;
  if ((single || instance->segmentSet) && n > 1.0) n = 1.0;
  auto count = static_cast<unsigned>(n);

  // A segment makes one particle per call and skips InitParticle. Its life is the time to cover
  // the segment plus a small margin: length 10 at speed 5 gives 2.01.
  if (instance->segmentSet) {
    if (count == 0) return 0;
    const float v = GetSpeed();
    // The speed divides the length below, so a speed near 0 makes no particle.
    if (v < 1e-8f) return 0;
    auto* p = static_cast<ParticleRecord*>(pool->AllocParticle());
    if (!p) return 0;
    p->size = 1.0f;
    p->originOffset = origin;
    p->velocity = CVector(0.0f, v, 0.0f);
    p->lifespan = (instance->segmentEnd - instance->segmentStart).Length() / v + 0.01f;
    instance->liveCount += 1;
    p->colour = m_colour;
    pool->EmitParticle(p);
    return 1;
  }

  unsigned born = 0;
  for (; born < count; ++born) {
    auto* p = static_cast<ParticleRecord*>(pool->AllocParticle());
    // An exhausted pool ends the loop early; the return value counts the particles really made.
    if (!p) break;
    // Kinds other than the surface get a null instance, so their InitParticle must not use it.
    InitParticle(p, m_kind == kSurface ? instance : nullptr);
    // InitParticle works in the emitter's own space, so this has to come after it and before the
    // turn into the world below.
    p->position = TransformPoint(m_local, p->position);
    p->size = 0.0f;
    p->seed = ++instance->seed;
    p->colour = m_colour;
    p->incandescence = 0;
    if (!m_liveForever) {
      p->age = 0.0f;
      // Half the random span either way: a lifespan of 2 with a random part of 1 gives 1.5 to 2.5.
      p->lifespan = m_lifespan + m_lifespanRandom * (0.5f - ParticleRandom());
    }
    // Drawn in a statement of its own because the order in which arguments are evaluated is not
    // fixed; this way x is drawn before y. The same holds for the drift below.
    const float u = ParticleRandom() * 0.75f;
    p->textureOffset = CVector(u, ParticleRandom() * 0.75f, 0.0f);
    p->originOffset = origin;
    const float du = 0.0001f - ParticleRandom() * 0.0002f;
    p->textureDrift = CVector(du, 0.0001f - ParticleRandom() * 0.0002f, 0.0f);
    p->rotation = CVector();
    if (toWorld && instance->world) {
      CVector turned;
      // Turned as directions, without the translation, which originOffset already carries.
      instance->world->TransformNormal(turned, p->position);
      p->position = turned;
      instance->world->TransformNormal(turned, p->velocity);
      const float after = turned.LengthSq();
      // Restores the speed a scaled world matrix would change. At a scale of 2 a speed of 3
      // becomes 6, and the factor sqrt(9 / 36) = 0.5 brings it back. The position keeps the scale.
      if (after != 0.0f) p->velocity = turned * std::sqrt(p->velocity.LengthSq() / after);
    }
    pool->EmitParticle(p);
  }
  return born;
}

// ---- the kinds ------------------------------------------------------------------------------

void EmitterDirectional::LoadXml(cmn::XmlNode* element) {
  ReadShell(element, &minDistance, &maxDistance, &speed, &speedRandom);
  ReadDirection(element, &direction);
  ScanParticleFloat(element, "Spread", &spread);
}

void EmitterDirectional::SaveXml(cmn::XmlNode* element) {
  // The base writes the common fields, whereas LoadXml reads just its own; CreateEmitter calls
  // LoadCommon for the rest.
  EmitterBase::SaveXml(element);
  WriteShell(element, minDistance, maxDistance, speed, speedRandom);
  WriteParticleFloat(element, "Spread", spread);
  WriteDirection(element, direction);
}

void EmitterDirectional::InitParticle(ParticleRecord* p, ParticleInstance*) {
  CVector d = direction;
  const float b = ParticleRandom() * spread;
  // Blends the direction with a random perpendicular. With b at 0.25 the parts are 0.75 and 0.25,
  // a tilt of about 18 degrees; with b at 1 the particle leaves at a right angle.
  if (b != 0.0f) d = Normalised(d * (1.0f - b) + Normalised(RandomPerpendicular(direction)) * b);
  const float distance = minDistance + ParticleRandom() * maxDistance;
  p->position = d * distance;
  // A speed of 10 with a random part of 4 gives 8 to 12.
  const float s = speed + speedRandom * (0.5f - ParticleRandom());
  p->velocity = d * s;
  p->acceleration = CVector();
}

void EmitterOmni::LoadXml(cmn::XmlNode* element) { ReadShell(element, &minDistance, &maxDistance, &speed, &speedRandom); }

void EmitterOmni::SaveXml(cmn::XmlNode* element) {
  EmitterBase::SaveXml(element);
  WriteShell(element, minDistance, maxDistance, speed, speedRandom);
}

void EmitterOmni::InitParticle(ParticleRecord* p, ParticleInstance*) {
  // Scales the cube of draws so that its corners lie at the span: three draws of 1 give a length
  // of span * sqrt(3) * k, which is the span.
  static const float k = 1.0f / std::sqrt(3.0f);
  const float span = maxDistance - minDistance;
  CVector position;
  position.x = Q() * span * k;
  position.y = Q() * span * k;
  position.z = Q() * span * k;
  const float m = position.Length();
  // Pushes the point outward along its own direction. With distances 2 and 5 the span is 3, and a
  // point at 1.5 moves to 3.5.
  if (minDistance != 0.0f && m != 0.0f) position += position * (minDistance / m);
  const float s = ParticleRandom() * speedRandom + speed - speedRandom * 0.5f;
  // A point at the centre has no direction, so a fresh one is drawn and placed at the minimum
  // distance. Equal distances make the span 0, so the particles then start on that shell.
  if (m == 0.0f) {
    CVector d;
    d.x = Q();
    d.y = Q();
    d.z = Q();
    d = Normalised(d);
    p->velocity = d * s;
    p->position = d * minDistance;
  } else {
    p->velocity = position * (s / m);
    p->position = position;
  }
  p->acceleration = CVector();
}

void EmitterSurface::LoadXml(cmn::XmlNode* element) {
  ReadShell(element, &minDistance, &maxDistance, &speed, &speedRandom);
  ScanParticleFloat(element, "NormalSpeed", &normalSpeed);
  ScanParticleFloat(element, "TangentSpeed", &tangentSpeed);
}

void EmitterSurface::SaveXml(cmn::XmlNode* element) {
  EmitterBase::SaveXml(element);
  WriteShell(element, minDistance, maxDistance, speed, speedRandom);
  WriteParticleFloat(element, "TangentSpeed", tangentSpeed);
  WriteParticleFloat(element, "NormalSpeed", normalSpeed);
}

void EmitterSurface::InitParticle(ParticleRecord* p, ParticleInstance*) {
  p->position = CVector();
  p->velocity = CVector();
  p->acceleration = CVector();
}

void EmitterVolume::LoadXml(cmn::XmlNode* element) {
  ReadDirection(element, &direction);
  ScanParticleFloat(element, "DirectionalSpeed", &directionalSpeed);
  ScanParticleFloat(element, "SpeedRandom", &speedRandom);
  ScanParticleFloat(element, "AlongAxis", &alongAxis);
  ScanParticleFloat(element, "AroundAxis", &aroundAxis);
  ScanParticleFloat(element, "AwayFromCenter", &awayFromCenter);
  ScanParticleFloat(element, "RandomDirection", &randomDirection);
  ScanParticleInt(element, "VolumeShape", &volumeShape);
  ScanParticleFloat(element, "SizeX", &size.x);
  ScanParticleFloat(element, "SizeY", &size.y);
  ScanParticleFloat(element, "SizeZ", &size.z);
}

void EmitterVolume::SaveXml(cmn::XmlNode* element) {
  EmitterBase::SaveXml(element);
  WriteDirection(element, direction);
  WriteParticleFloat(element, "DirectionalSpeed", directionalSpeed);
  WriteParticleFloat(element, "SpeedRandom", speedRandom);
  WriteParticleFloat(element, "AlongAxis", alongAxis);
  WriteParticleFloat(element, "AroundAxis", aroundAxis);
  WriteParticleFloat(element, "AwayFromCenter", awayFromCenter);
  WriteParticleInt(element, "VolumeShape", volumeShape);
  WriteParticleFloat(element, "SizeX", size.x);
  WriteParticleFloat(element, "SizeY", size.y);
  WriteParticleFloat(element, "SizeZ", size.z);
}

void EmitterVolume::InitParticle(ParticleRecord* p, ParticleInstance*) {
  CVector position;
  if (volumeShape != 0) {
    position.x = 0.5f - ParticleRandom();
    position.y = 0.5f - ParticleRandom();
    position.z = 0.5f - ParticleRandom();
    // Unit length before scaling puts the point on the surface of an ellipsoid, not inside it,
    // with the sizes as half axes.
    position = Normalised(position);
    position = CVector(position.x * size.x, position.y * size.y, position.z * size.z);
  } else {
    // The size is a half extent: 3 gives positions from -3 to 3.
    position.x = (0.5f - ParticleRandom()) * 2.0f * size.x;
    position.y = (0.5f - ParticleRandom()) * 2.0f * size.y;
    position.z = (0.5f - ParticleRandom()) * 2.0f * size.z;
  }
  CVector rd;
  // With a weight of 0 no random numbers are drawn and rd stays zero.
  if (randomDirection != 0.0f) {
    rd.x = 0.5f - ParticleRandom();
    rd.y = 0.5f - ParticleRandom();
    rd.z = 0.5f - ParticleRandom();
    rd = Normalised(rd);
  }
  const CVector n = Normalised(position);
  CVector v = direction * directionalSpeed + n * awayFromCenter + rd * randomDirection;
  // Adds speed along the present direction: a velocity of length 4 with a random part of 2 ends
  // between 4 and 6.
  if (speedRandom != 0.0f) v += Normalised(v) * (speedRandom * ParticleRandom());
  p->position = position;
  p->velocity = v;
  p->acceleration = CVector();
}

// The caller owns the emitter returned. A missing or unknown type gives null before anything is
// allocated.
EmitterBase* CreateEmitter(cmn::XmlNode* element) {
  int kind = -1;
  if (!ScanParticleInt(element, "EmitterType", &kind)) return nullptr;
  EmitterBase* emitter = nullptr;
  switch (kind) {
    case EmitterBase::kDirectional:
      emitter = new EmitterDirectional();
      break;
    case EmitterBase::kOmni:
      emitter = new EmitterOmni();
      break;
    case EmitterBase::kSurface:
      emitter = new EmitterSurface();
      break;
    case EmitterBase::kVolume:
      emitter = new EmitterVolume();
      break;
    default:
      return nullptr;
  }
  emitter->LoadXml(element);
  emitter->LoadCommon(element);
  return emitter;
}

}  // namespace tln
