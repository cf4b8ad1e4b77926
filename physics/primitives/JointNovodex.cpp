// Joints between rigid bodies, with their saved record, and ropes.
#include "physics/primitives/JointNovodex.h"

#include <cmath>
#include <cstring>

#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/primitives/RigidBodyNovodex.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// The last fixed field is the float at 160, so the names start at 164.
constexpr uint32_t kJointHeader = 164;

float Length(const CVector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float Dot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CVector Scaled(const CVector& v, float s) { return CVector(v.x * s, v.y * s, v.z * s); }
CVector Minus(const CVector& a, const CVector& b) { return CVector(a.x - b.x, a.y - b.y, a.z - b.z); }
// A zero vector comes back unchanged, which avoids a division by 0.
CVector Unit(const CVector& v) {
  const float length = Length(v);
  return length > 0.0f ? Scaled(v, 1.0f / length) : v;
}

// Stored motions are 0 locked, 1 limited and anything else free. The arguments of SetMotion are
// numbered differently and are translated there.
NxD6JointMotion Motion(int32_t stored) {
  return stored == 0 ? NX_D6JOINT_MOTION_LOCKED : stored == 1 ? NX_D6JOINT_MOTION_LIMITED : NX_D6JOINT_MOTION_FREE;
}

// Names of both bodies are saved only when both bodies have one.
bool SavesBodyNames(const cRigidBodyNovodex* a, const cRigidBodyNovodex* b) {
  return a && b && a->GetName()[0] && b->GetName()[0];
}

}  // namespace

cJointNovodex::cJointNovodex(cEngineNovodex* engine, NxScene* scene, IPhysicRigidBody* body1, IPhysicRigidBody* body2,
                             int32_t flag)
    : m_engine(engine),
      m_scene(scene),
      m_body1(static_cast<cRigidBodyNovodex*>(body1)),
      m_body2(static_cast<cRigidBodyNovodex*>(body2)),
      m_flag(static_cast<uint8_t>(flag)) {}

// Works in three steps: bounds of the names, then the floats, then flags, motions and bodies. A
// failure in the first two reports a reason and returns before any flag, motion or name is taken
// over. A null record returns at once without a report.
cJointNovodex::cJointNovodex(cEngineNovodex* engine, NxScene* scene, const void* record, size_t size)
    : m_engine(engine), m_scene(scene) {
  if (!record) return;
  const RecordReader r(record, size);
  const uint32_t nameLength = r.U32(4), length1 = r.U32(8), length2 = r.U32(12);
  const char* reason = nullptr;
  // The three names, each with its zero, behind the header.
  size_t at = kJointHeader;
  size_t starts[3] = {0, 0, 0};
  const uint32_t lengths[3] = {nameLength, length1, length2};
  if (!r.Has(0, kJointHeader) || r.U32(0) != kJointHeader) {
    reason = "no joint header";
  } else {
    for (int i = 0; i < 3 && !reason; ++i) {
      if (lengths[i] == 0) continue;
      // The plain comparison comes first, so that adding 1 to a huge length cannot wrap where
      // size_t has 32 bits. The closing zero is demanded because the names are used as C strings
      // below.
      if (lengths[i] >= size || !r.Has(at, size_t(lengths[i]) + 1) || r.U8(at + lengths[i]) != 0) {
        reason = "a name runs past its bytes";
        break;
      }
      // Lengths 4, 0 and 6 give the starts 164, 0 and 169: an absent name takes no bytes, not even
      // a zero.
      starts[i] = at;
      at += size_t(lengths[i]) + 1;
    }
  }
  if (!reason) {
    // Only the configured anchor at 20 is restored; the current anchor that Save puts at 32 is
    // passed over.
    r.Floats(20, &m_anchor.x, 3);
    r.Floats(44, &m_rotation.x, 4);
    r.Floats(60, &m_axis.x, 3);
    r.Floats(72, &m_normal.x, 3);
    r.Floats(84, &m_localAxis.x, 3);
    r.Floats(96, &m_localNormal.x, 3);
    m_maxForce = r.F32(112);
    m_maxTorque = r.F32(116);
    m_linearLimit = r.F32(132);
    m_swing1Limit = r.F32(140);
    m_swing2Limit = r.F32(148);
    m_twistLow = r.F32(156);
    m_twistHigh = r.F32(160);
    if (!r.Ok()) reason = "a value is not finite";
  }
  if (reason) {
    if (engine) engine->ReportBadRecord("joint", reason);
    // The floats were read straight into the members, so one bad value means that all of them go
    // back to fixed values.
    m_anchor = CVector();
    m_rotation = Quaternion();
    m_axis = m_localAxis = CVector(1.0f, 0.0f, 0.0f);
    m_normal = m_localNormal = CVector(0.0f, 1.0f, 0.0f);
    m_maxForce = m_maxTorque = m_linearLimit = m_swing1Limit = m_swing2Limit = m_twistLow = m_twistHigh = 0.0f;
    return;
  }
  m_flag = r.U8(17);
  m_breakable = r.U8(108);
  for (int i = 0; i < 3; ++i) m_motion[i] = static_cast<int32_t>(r.U32(120 + 4 * size_t(i)));
  m_swing1Motion = static_cast<int32_t>(r.U32(136));
  m_swing2Motion = static_cast<int32_t>(r.U32(144));
  m_twistMotion = static_cast<int32_t>(r.U32(152));
  if (nameLength) SetName(reinterpret_cast<const char*>(r.At(starts[0])));
  // Save writes both body names or neither, so the bodies are resolved only as a pair. The engine
  // has to know them before the joint is read.
  if (engine && length1 && length2) {
    m_body1 = static_cast<cRigidBodyNovodex*>(engine->FindLoadedRigidBody(reinterpret_cast<const char*>(r.At(starts[1]))));
    m_body2 = static_cast<cRigidBodyNovodex*>(engine->FindLoadedRigidBody(reinterpret_cast<const char*>(r.At(starts[2]))));
  }
}

IPhysicRigidBody* cJointNovodex::GetBody(int index) const { return index == 0 ? m_body1 : m_body2; }

// Derives the world axis and normal by turning (-1, 0, 0) and (0, 1, 0); an identity rotation
// gives just these two. The quaternion is normalized in a copy, so m_rotation keeps its stored
// value.
void cJointNovodex::UpdateAxesFromRotation() {
  Quaternion q;
  D3DXQuaternionNormalize(&q, &m_rotation);
  Matrix44 r;
  D3DXMatrixRotationQuaternion(&r, &q);
  const CVector back(-1.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  CVector axis, normal;
  D3DXVec3TransformNormal(&axis, &back, &r);
  D3DXVec3TransformNormal(&normal, &up, &r);
  m_axis = Unit(axis);
  m_normal = Unit(normal);
}

// Activate takes its axes from the local pair, so this copy is what carries m_axis and m_normal
// into the SDK joint.
void cJointNovodex::UseAxesAsLocal() {
  m_localAxis = m_axis;
  m_localNormal = m_normal;
}

void cJointNovodex::AlignNormalToBody() {
  UseAxesAsLocal();
  if (!m_body2 || !m_engine) return;
  CVector p;
  m_body2->GetPosition(p);
  CVector v = Minus(p, m_anchor);
  // Removes the part of v along the axis, which must have unit length for this. With axis (1, 0,
  // 0) and v = (3, 4, 0), (0, 4, 0) remains and the normal becomes (0, 1, 0).
  v = Minus(v, Scaled(m_localAxis, Dot(v, m_localAxis)));
  // A body practically on the axis gives no direction, and the normal copied above stays.
  if (Length(v) > 0.0001f) m_localNormal = Unit(v);
}

// Points the axis from the anchor to the second body; without that body, or with it at the anchor,
// the plain copies of m_axis and m_normal stay.
void cJointNovodex::AlignAxisToBody() {
  UseAxesAsLocal();
  if (!m_body2) return;
  CVector p;
  m_body2->GetPosition(p);
  const CVector d = Minus(p, m_anchor);
  if (Length(d) <= 0.0001f) return;
  m_localAxis = Unit(d);
  // Takes the new axis out of the old normal. For d = (3, 4, 0) and normal (0, 1, 0) the axis is
  // (0.6, 0.8, 0), the rest (-0.48, 0.36, 0) and the new normal (-0.8, 0.6, 0).
  m_localNormal = Unit(Minus(m_normal, Scaled(m_localAxis, Dot(m_localAxis, m_normal))));
}

void cJointNovodex::SetBreakable(bool breakable) {
  m_breakable = breakable ? 1 : 0;
  if (breakable && m_joint) m_joint->setBreakable(m_maxForce, m_maxTorque);
}

void cJointNovodex::SetMaxForce(float force) {
  m_maxForce = force;
  // The SDK takes force and torque together, so the unchanged torque is passed along. Without a
  // live breakable joint the value just waits for Activate.
  if (m_breakable && m_joint) m_joint->setBreakable(m_maxForce, m_maxTorque);
}

void cJointNovodex::SetMaxTorque(float torque) {
  m_maxTorque = torque;
  if (m_breakable && m_joint) m_joint->setBreakable(m_maxForce, m_maxTorque);
}

void cJointNovodex::SetMotion(int32_t x, int32_t y, int32_t z, int32_t swing1, int32_t swing2, int32_t twist,
                              float linearLimit, float swing1Limit, float swing2Limit, float twistLow,
                              float twistHigh) {
  // Arguments 0 free, 1 locked and 2 limited become the stored 2, 0 and 1. Any other argument
  // leaves that motion as it was.
  const int32_t kinds[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] == 0) m_motion[i] = 2;
    if (kinds[i] == 1) m_motion[i] = 0;
    if (kinds[i] == 2) m_motion[i] = 1;
  }
  // The three linear axes share one limit, which is replaced only when at least one of them is
  // limited.
  if (x == 2 || y == 2 || z == 2) m_linearLimit = linearLimit;
  if (swing1 == 0) FreeSwing1();
  if (swing1 == 1) LockSwing1();
  if (swing1 == 2) LimitSwing1(swing1Limit);
  if (swing2 == 0) FreeSwing2();
  if (swing2 == 1) LockSwing2();
  if (swing2 == 2) LimitSwing2(swing2Limit);
  if (twist == 0) FreeTwist();
  if (twist == 1) LockTwist();
  if (twist == 2) LimitTwist(twistLow, twistHigh);
}

void cJointNovodex::Activate() {
  NxActor* first = m_body1 ? m_body1->GetNxActor() : nullptr;
  // A live joint is kept, so a repeated call creates no second one. The first body needs an SDK
  // actor.
  if (m_joint || !m_scene || !first) return;
  NxD6JointDesc desc;
  desc.actor[0] = first;
  // A null second actor ties the first body to the world.
  desc.actor[1] = m_body2 ? m_body2->GetNxActor() : nullptr;
  ToPhysicsVector(&desc.globalAnchor, m_anchor);
  ToPhysicsVector(&desc.globalAxis, m_localAxis);
  ToPhysicsVector(&desc.globalNormal, m_localNormal);
  desc.xMotion = Motion(m_motion[0]);
  desc.yMotion = Motion(m_motion[1]);
  desc.zMotion = Motion(m_motion[2]);
  desc.swing1Motion = Motion(m_swing1Motion);
  desc.swing2Motion = Motion(m_swing2Motion);
  desc.twistMotion = Motion(m_twistMotion);
  desc.linearLimit.value = m_linearLimit;
  desc.swing1Limit.value = m_swing1Limit;
  desc.swing2Limit.value = m_swing2Limit;
  desc.twistLimit.low.value = m_twistLow;
  desc.twistLimit.high.value = m_twistHigh;
  // Otherwise the descriptor keeps its default limits, with which a joint does not break.
  if (m_breakable) {
    desc.maxForce = m_maxForce;
    desc.maxTorque = m_maxTorque;
  }
  // The cast settles which base address goes into the void pointer; whoever reads it has to cast
  // back to IPhysicPrimitive.
  desc.userData = static_cast<IPhysicPrimitive*>(this);
  m_joint = m_scene->createD6Joint(desc);
}

void cJointNovodex::ReleaseJoint() {
  if (m_joint && m_scene) m_scene->releaseJoint(*m_joint);
  // Cleared so that Activate can build the joint again.
  m_joint = nullptr;
}

// Has to match Save, which writes without knowing the buffer's size. A joint "hinge" between "a"
// and "door" takes 164 + 6 + 7 = 177 bytes, where the 7 includes two closing zeros.
int32_t cJointNovodex::GetSaveSize() {
  const size_t length = std::strlen(m_name);
  size_t size = kJointHeader + (length ? length + 1 : 0);
  if (SavesBodyNames(m_body1, m_body2)) size += std::strlen(m_body1->GetName()) + std::strlen(m_body2->GetName()) + 2;
  return static_cast<int32_t>(size);
}

void cJointNovodex::Save(void* record) {
  if (!record) return;
  auto* bytes = static_cast<uint8_t*>(record);
  RecordWriter w(bytes);
  const auto length = static_cast<uint32_t>(std::strlen(m_name));
  const bool names = SavesBodyNames(m_body1, m_body2);
  const auto length1 = names ? static_cast<uint32_t>(std::strlen(m_body1->GetName())) : 0u;
  const auto length2 = names ? static_cast<uint32_t>(std::strlen(m_body2->GetName())) : 0u;
  w.U32(0, kJointHeader);
  w.U32(4, length);
  w.U32(8, length1);
  w.U32(12, length2);
  w.U8(16, m_joint ? 1 : 0);
  w.U8(17, m_flag);
  w.U16(18, 0);
  w.Floats(20, &m_anchor.x, 3);
  // A live joint reports where its anchor is now; without one the configured anchor is written
  // twice.
  CVector current = m_anchor;
  if (m_joint) FromPhysicsVector(&current, m_joint->getGlobalAnchor());
  w.Floats(32, &current.x, 3);
  w.Floats(44, &m_rotation.x, 4);
  w.Floats(60, &m_axis.x, 3);
  w.Floats(72, &m_normal.x, 3);
  w.Floats(84, &m_localAxis.x, 3);
  w.Floats(96, &m_localNormal.x, 3);
  w.U8(108, m_breakable);
  for (size_t i = 109; i < 112; ++i) w.U8(i, 0);
  w.F32(112, m_maxForce);
  w.F32(116, m_maxTorque);
  for (int i = 0; i < 3; ++i) w.U32(120 + 4 * size_t(i), static_cast<uint32_t>(m_motion[i]));
  w.F32(132, m_linearLimit);
  w.U32(136, static_cast<uint32_t>(m_swing1Motion));
  w.F32(140, m_swing1Limit);
  w.U32(144, static_cast<uint32_t>(m_swing2Motion));
  w.F32(148, m_swing2Limit);
  w.U32(152, static_cast<uint32_t>(m_twistMotion));
  w.F32(156, m_twistLow);
  w.F32(160, m_twistHigh);
  // The order joint, first body, second body is the one the loading constructor walks through.
  size_t at = kJointHeader;
  if (length) {
    w.Bytes(at, m_name, length + 1);
    at += length + 1;
  }
  if (names) {
    w.Bytes(at, m_body1->GetName(), length1 + 1);
    w.Bytes(at + length1 + 1, m_body2->GetName(), length2 + 1);
  }
}

// ---- rope -------------------------------------------------------------------------------------

cRopeNovodex::cRopeNovodex(NxScene* scene, IPhysicRigidBody* body) : m_scene(scene), m_body(body) {}

void cRopeNovodex::SetDirection(const CVector* direction) {
  if (direction) m_direction = *direction;
}

void cRopeNovodex::SetPosition(const CVector* position) {
  if (!position) return;
  m_position = *position;
  // A live rope moves its anchor actor along; otherwise Activate uses the stored position.
  if (m_actor) {
    NxVec3 p;
    m_actor->setGlobalPosition(*ToPhysicsVector(&p, m_position));
  }
}

void cRopeNovodex::SetDistances(float minimum, float maximum, float spring) {
  m_minDistance = minimum;
  m_maxDistance = maximum;
  m_spring = spring;
  Update();
}

// Loads the stored distances into the live joint; without a joint it does nothing, so SetDistances
// may come before Activate.
void cRopeNovodex::Update() {
  NxDistanceJoint* distance = m_joint ? m_joint->isDistanceJoint() : nullptr;
  if (!distance) return;
  NxDistanceJointDesc desc;
  // Starting from the joint's own description keeps its actors and anchors when it is loaded back.
  distance->saveToDesc(desc);
  desc.minDistance = m_minDistance;
  desc.maxDistance = m_maxDistance;
  desc.spring.spring = m_spring;
  // A minimum of 0 or less switches the lower bound off: distances 0 and 5 enable only the
  // maximum.
  desc.flags = NX_DJF_MAX_DISTANCE_ENABLED | (m_minDistance > 0.0f ? NX_DJF_MIN_DISTANCE_ENABLED : 0u);
  distance->loadFromDesc(desc);
}

// The anchor actor at the rope's position (static, without shapes) and the distance joint from
// the body's actor to it.
void cRopeNovodex::Activate() {
  NxActor* bodyActor = m_body ? static_cast<cRigidBodyNovodex*>(m_body)->GetNxActor() : nullptr;
  if (m_actor || !m_scene || !bodyActor) return;
  NxActorDesc anchor;
  MakePhysicsPose(&anchor.globalPose, m_position, Quaternion());
  m_actor = m_scene->createActor(anchor);
  if (!m_actor) return;
  NxDistanceJointDesc desc;
  desc.actor[0] = bodyActor;
  desc.actor[1] = m_actor;
  desc.userData = static_cast<IPhysicPrimitive*>(this);
  m_joint = m_scene->createDistanceJoint(desc);
  // The joint was created with default distances, so the stored ones are applied now. If no joint
  // came out, Update returns at once.
  Update();
}

void cRopeNovodex::Deactivate() {
  // The anchor actor marks a rope as active, even when its joint could not be made.
  if (!m_actor) return;
  // The joint goes with the anchor actor it holds.
  if (m_joint) m_scene->releaseJoint(*m_joint);
  // Released after the joint, which still refers to this actor.
  m_scene->releaseActor(*m_actor);
  m_joint = nullptr;
  m_actor = nullptr;
}

}  // namespace tln
