#pragma once
// A water volume of the landscape: levels over a grid.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicWater : public IPhysicPrimitive {
 public:
  // 13.
  int32_t GetType() override = 0;
  // Used at the next activation.
  virtual void SetPosition(float x, float y, float z) = 0;
  virtual void GetPosition(CVector& out) = 0;
  virtual void SetUserData(int32_t value) = 0;

 protected:
  ~IPhysicWater() = default;
};

}  // namespace tln
