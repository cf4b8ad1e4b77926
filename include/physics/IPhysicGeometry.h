#pragma once
// One shape of a rigid body: its box, sphere, capsule, convex or triangle-mesh description.
// The body owns its geometries and builds its actor's shapes from them.
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicGeometry : public IPhysicPrimitive {
 public:
  // 6.
  int32_t GetType() override = 0;

 protected:
  ~IPhysicGeometry() = default;
};

}  // namespace tln
