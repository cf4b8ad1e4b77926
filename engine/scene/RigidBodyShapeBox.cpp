// The rigid body's oriented shape box: the box type is the scene's, so the one operation of the
// physics body that returns it is defined beside it.
#include "engine/scene/Obb.h"
#include "physics/primitives/RigidBodyNovodex.h"

namespace tln {

Obb cRigidBodyNovodex::GetShapeBox(Obb& out, int32_t index) {
  Matrix44 world;
  CVector min, max;
  if (GetShapeFrame(index, world, min, max)) out.SetFromAabb(Aabb(min, max), &world, true);
  return out;
}

}  // namespace tln
