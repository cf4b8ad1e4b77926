#pragma once
// A trigger volume (sphere, capsule or box) that a decoration or ragdoll places in the scene;
// it can also be asked whether a point lies inside it or where a ray meets it.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicTrigger;

// The trigger, four objects (the one notified in one of them, the others null) and a value.
using TriggerCallback = int32_t (*)(IPhysicTrigger* trigger, void* first, void* second, void* third,
                                    void* fourth, int32_t value);

class IPhysicTrigger : public IPhysicPrimitive {
 public:
  // 11.
  int32_t GetType() override = 0;
  virtual void SetCallback(TriggerCallback callback) = 0;
  virtual void SetPosition(CVector position) = 0;
  virtual void SetOrientation(Quaternion orientation) = 0;
  virtual void SetPose(CVector position, Quaternion orientation) = 0;
  virtual void SetSphere(float radius) = 0;
  virtual void SetCapsule(float height, float radius) = 0;
  // Half extents.
  virtual void SetBox(float x, float y, float z) = 0;
  // Decorations pass 0, ragdolls 1.
  virtual void SetOwnerKind(int32_t kind) = 0;
  virtual int32_t GetOwnerKind() = 0;
  virtual void SetOwner(void* owner) = 0;
  virtual void* GetOwner() = 0;
  virtual void SetUserValue(int32_t value) = 0;
  virtual int32_t GetUserValue() = 0;
  // Strictly inside a sphere or box volume.
  virtual bool ContainsPoint(CVector point) = 0;
  // Where the ray meets the volume; hit and distance may be null.
  virtual bool Raycast(CVector origin, CVector direction, CVector* hit, float* distance) = 0;
  virtual bool IsActive() = 0;
  virtual int32_t GetSaveSize() = 0;
  // Nothing for a null record.
  virtual void Save(void* record) = 0;

 protected:
  ~IPhysicTrigger() = default;
};

}  // namespace tln
