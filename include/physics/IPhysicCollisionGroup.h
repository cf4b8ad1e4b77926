#pragma once
// A named collision group of the physics scene; the engine decides which groups collide.
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicCollisionGroup : public IPhysicPrimitive {
 protected:
  ~IPhysicCollisionGroup() = default;
};

}  // namespace tln
