/*
 * Collects the settings of two constraints in plain members and hands out the SDK objects built
 * from them. The joint's inline setters store numbers and do nothing else, so the settings belong
 * before Activate; calling one later leaves an existing SDK joint as it is. Getters expose the SDK
 * pointers, which start null, along with the motion codes and axes. Both classes give back what
 * they made when destroyed, through the same ReleaseJoint and Deactivate that callers may use
 * earlier.
 */
#pragma once
// A joint of six axes between two rigid bodies, and a rope that holds one body towards a
// point. Both are descriptions until activated: the joint then makes a six-axis SDK joint, the
// rope an anchor actor at its position and a distance joint to the body.
#include <cstddef>
#include <cstdint>

#include "physics/IPhysicJoint.h"
#include "physics/IPhysicRope.h"
#include "physics/engine/ResourceName.h"
#include "physics/primitives/ListItem.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cEngineNovodex;
class cRigidBodyNovodex;
class IPhysicRigidBody;

class cJointNovodex final : public IPhysicJoint, public cListItem {
 public:
  cJointNovodex(cEngineNovodex* engine, NxScene* scene, IPhysicRigidBody* body1, IPhysicRigidBody* body2, int32_t flag);
  // A saved record of size bytes; one that fails its checks gives the construction defaults
  // without bodies, and its reason is logged.
  cJointNovodex(cEngineNovodex* engine, NxScene* scene, const void* record, size_t size);
  ~cJointNovodex() { ReleaseJoint(); }

  int32_t GetType() override { return PHYSIC_JOINT; }
  void SetAnchor(float x, float y, float z) override { m_anchor = CVector(x, y, z); }
  void SetRotation(Quaternion rotation) override { m_rotation = rotation; }
  void UpdateAxesFromRotation() override;
  void UseAxesAsLocal() override;
  void AlignNormalToBody() override;
  void AlignAxisToBody() override;
  void SetBreakable(bool breakable) override;
  void SetMaxForce(float force) override;
  void SetMaxTorque(float torque) override;
  // Motion codes are shared by all six axes: 0 locked, 1 limited, 2 free. The linear axes x, y and
  // z sit at indices 0, 1 and 2 of m_motion, while the swings and the twist have fields of their
  // own.
  void FreeX() override { m_motion[0] = 2; }
  void LockX() override { m_motion[0] = 0; }
  void LimitX() override { m_motion[0] = 1; }
  void FreeY() override { m_motion[1] = 2; }
  void LockY() override { m_motion[1] = 0; }
  void LimitY() override { m_motion[1] = 1; }
  void FreeZ() override { m_motion[2] = 2; }
  void LockZ() override { m_motion[2] = 0; }
  void LimitZ() override { m_motion[2] = 1; }
  // One limit serves the three linear axes, which is why LimitX, LimitY and LimitZ take no value.
  // After LimitX, LimitZ and SetLinearLimit(2), x and z both hold code 1 and share the 2.
  void SetLinearLimit(float limit) override { m_linearLimit = limit; }
  void FreeSwing1() override { m_swing1Motion = 2; }
  void LockSwing1() override { m_swing1Motion = 0; }
  // Sets code and limit together. A later FreeSwing1 or LockSwing1 changes the code alone, so the
  // old limit stays stored.
  void LimitSwing1(float limit) override {
    m_swing1Motion = 1;
    m_swing1Limit = limit;
  }
  void FreeSwing2() override { m_swing2Motion = 2; }
  void LockSwing2() override { m_swing2Motion = 0; }
  void LimitSwing2(float limit) override {
    m_swing2Motion = 1;
    m_swing2Limit = limit;
  }
  void FreeTwist() override { m_twistMotion = 2; }
  void LockTwist() override { m_twistMotion = 0; }
  // The twist has a separate low and high bound; their order is not checked here.
  void LimitTwist(float low, float high) override {
    m_twistMotion = 1;
    m_twistLow = low;
    m_twistHigh = high;
  }
  void SetMotion(int32_t x, int32_t y, int32_t z, int32_t swing1, int32_t swing2, int32_t twist, float linearLimit,
                 float swing1Limit, float swing2Limit, float twistLow, float twistHigh) override;
  int32_t GetSaveSize() override;
  void Save(void* record) override;

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  // The six-axis SDK joint between the bodies' actors (the world for a missing second one).
  void Activate();
  void ReleaseJoint();
  NxJoint* GetNxJoint() const { return m_joint; }
  IPhysicRigidBody* GetBody(int index) const;
  // Points at the three linear codes only; reading past index 2 leaves the array.
  const int32_t* GetMotions() const { return m_motion; }
  CVector GetAxis() const { return m_axis; }
  CVector GetNormal() const { return m_normal; }

 private:
  cEngineNovodex* m_engine;
  NxScene* m_scene;
  NxJoint* m_joint = nullptr;
  cRigidBodyNovodex* m_body1 = nullptr;
  cRigidBodyNovodex* m_body2 = nullptr;
  uint8_t m_flag = 0;
  CVector m_anchor;
  Quaternion m_rotation;
  // Axis and normal start as perpendicular x and y, in both the plain and the local pair.
  CVector m_axis{1.0f, 0.0f, 0.0f};
  CVector m_normal{0.0f, 1.0f, 0.0f};
  CVector m_localAxis{1.0f, 0.0f, 0.0f};
  CVector m_localNormal{0.0f, 1.0f, 0.0f};
  uint8_t m_breakable = 0;
  float m_maxForce = 0.0f, m_maxTorque = 0.0f;
  // The defaults are all free, so a joint whose motions are never set restrains none of its six
  // axes.
  int32_t m_motion[3] = {2, 2, 2};
  float m_linearLimit = 0.0f;
  int32_t m_swing1Motion = 2;
  float m_swing1Limit = 0.0f;
  int32_t m_swing2Motion = 2;
  float m_swing2Limit = 0.0f;
  int32_t m_twistMotion = 2;
  float m_twistLow = 0.0f, m_twistHigh = 0.0f;
  char m_name[kResourceNameSize] = {};
};

class cRopeNovodex final : public IPhysicRope {
 public:
  cRopeNovodex(NxScene* scene, IPhysicRigidBody* body);
  ~cRopeNovodex() { Deactivate(); }

  int32_t GetType() override { return PHYSIC_ROPE; }
  void SetUserValue(int32_t value) override { m_userValue = value; }
  void SetDirection(const CVector* direction) override;
  void SetMaxForce(float force) override { m_maxForce = force; }
  void SetMaxTorque(float torque) override { m_maxTorque = torque; }
  void SetPosition(const CVector* position) override;
  void GetPosition(CVector& out) override { out = m_position; }
  void SetDistances(float minimum, float maximum, float spring) override;

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  void Activate();
  void Deactivate();
  NxActor* GetNxActor() const { return m_actor; }
  NxJoint* GetNxJoint() const { return m_joint; }

 private:
  void Update();

  NxScene* m_scene;
  NxActor* m_actor = nullptr;
  NxJoint* m_joint = nullptr;
  IPhysicRigidBody* m_body;
  CVector m_position;
  int32_t m_userValue = 0;
  CVector m_direction{0.0f, 1.0f, 0.0f};
  // The largest finite float: until a caller sets a smaller value, force and torque have
  // practically no limit.
  float m_maxForce = 3.4028235e38f;
  float m_maxTorque = 3.4028235e38f;
  float m_minDistance = 0.0f, m_maxDistance = 0.0f, m_spring = 0.0f;
  char m_name[kResourceNameSize] = {};
};

}  // namespace tln
