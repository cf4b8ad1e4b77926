#pragma once
// A rope: a distance joint that holds one body towards a point.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicRope : public IPhysicPrimitive {
 public:
  // 17.
  int32_t GetType() override = 0;
  virtual void SetUserValue(int32_t value) = 0;
  virtual void SetDirection(const CVector* direction) = 0;
  virtual void SetMaxForce(float force) = 0;
  virtual void SetMaxTorque(float torque) = 0;
  virtual void SetPosition(const CVector* position) = 0;
  virtual void GetPosition(CVector& out) = 0;
  virtual void SetDistances(float minimum, float maximum, float spring) = 0;

 protected:
  ~IPhysicRope() = default;
};

}  // namespace tln
