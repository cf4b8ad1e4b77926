#pragma once
// What a physics object's owner hears of contacts: the contact record, its kinds and the body
// states it carries, and the callback interface the owner gives its physics object.
#include <cstdint>

#include "core/maths.h"

namespace tln {

class IPhysicObject;
class IPhysicRigidBody;

// The kind of the other party of a contact; 0 reports nothing.
enum PhysicContactType : int32_t {
  PHYSIC_CONTACT_NONE = 0,
  WithRigidBody = 1,
  WithHeightField = 2,
  WithActivatorKinematic = 3,
  WithControllerKinematic = 4,
  WithController = 5,
  WithStatic = 6,
};

enum PhysicState : int32_t {
  PHYSIC_STATE_NO = 0,
  PHYSIC_STATE_STATIC = 1,
  PHYSIC_STATE_KINEMATIC = 2,
  PHYSIC_STATE_DYNAMIC = 3,
};

// A rigid body's own state (0 static, 1 kinematic, 2 dynamic) as a physic state; any other
// value is none.
inline PhysicState PhysicStateOfBody(int bodyState) {
  return bodyState >= 0 && bodyState <= 2 ? static_cast<PhysicState>(bodyState + 1) : PHYSIC_STATE_NO;
}

// One contact as its receiver sees it, every vector in engine space. Copied by value.
struct PhysicContact {
  PhysicContactType type = PHYSIC_CONTACT_NONE;
  IPhysicObject* owner = nullptr;
  IPhysicObject* otherOwner = nullptr;
  IPhysicRigidBody* body = nullptr;
  IPhysicRigidBody* otherBody = nullptr;
  PhysicState state = PHYSIC_STATE_NO;
  PhysicState otherState = PHYSIC_STATE_NO;
  CVector originOnMesh;
  CVector normalOnMesh;
  CVector originOnMeshLocal;
  CVector normalOnMeshLocal;
  int32_t meshId = -1;
  int32_t reserved = -1;
  int32_t contactWithId = -1;
  CVector origin;
  CVector normal;
  CVector normalForce;
  CVector tangentForce;
  CVector impulse;
  float penetration = 0.0f;
};

// Given by a model node to its physics object; the object calls it, never deletes it.
class IPhysicUser {
 public:
  virtual bool NeedsRefreshOnActivate() = 0;
  virtual PhysicState GetPhysicState() = 0;
  virtual PhysicState GetActivatedState() = 0;
  virtual PhysicState GetDeactivatedState() = 0;
  virtual int GetReserveState() = 0;
  virtual void OnContact(const PhysicContact& contact) = 0;
  virtual void OnContactsDone() = 0;

 protected:
  ~IPhysicUser() = default;
};

}  // namespace tln
