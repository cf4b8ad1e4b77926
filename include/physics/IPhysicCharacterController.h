#pragma once
// A walking character's capsule controller: moved towards a target, it slides along what it
// touches and keeps the contacts of its last move. Engine space throughout.
#include <cstdint>

#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicObject;
class IPhysicRigidBody;

class IPhysicCharacterController : public IPhysicPrimitive {
 public:
  // 14.
  int32_t GetType() override = 0;
  virtual void SetCollisionGroup(const char* name) = 0;
  virtual const char* GetCollisionGroupName() = 0;
  virtual void SetKinematicCollisionGroup(const char* name) = 0;
  virtual const char* GetKinematicCollisionGroupName() = 0;
  virtual void SetId(int32_t id) = 0;
  virtual int32_t GetId() = 0;
  virtual void SetPosition(float x, float y, float z) = 0;
  virtual CVector& GetPosition(CVector& out) = 0;
  virtual void SetUserValue(float value) = 0;
  virtual float GetUserValue() = 0;
  virtual void SetRadius(float radius) = 0;
  virtual float GetRadius() = 0;
  virtual void SetHeight(float height) = 0;
  virtual float GetHeight() = 0;
  virtual void SetStepOffset(float offset) = 0;
  // Degrees.
  virtual void SetSlopeLimit(float degrees) = 0;
  virtual void SetPushForce(float force) = 0;
  virtual float GetPushForce() = 0;
  // flags (may be null) gets 2 when the sides were hit, 4 the top, 1 the bottom.
  virtual void Move(float x, float y, float z, int32_t* flags, float minimumDistance) = 0;
  virtual int32_t GetContactCount() = 0;
  virtual CVector GetContactPoint(int32_t index) = 0;
  virtual CVector GetContactNormal(int32_t index) = 0;
  virtual IPhysicObject* GetContactObject(int32_t index) = 0;
  virtual IPhysicRigidBody* GetContactBody(int32_t index) = 0;
  virtual int32_t GetContactId(int32_t index) = 0;
  virtual int32_t GetContactReserved(int32_t index) = 0;
  virtual void SetAdditionalBoundingSpace(float space) = 0;
  // Six floats: min x, y, z, max x, y, z.
  virtual float* GetBounds(float* out) = 0;
  virtual void CreateKinematicCapsule(float radius, float height) = 0;
  virtual void RemoveKinematicCapsule() = 0;
  virtual bool HasController() = 0;

 protected:
  ~IPhysicCharacterController() = default;
};

}  // namespace tln
