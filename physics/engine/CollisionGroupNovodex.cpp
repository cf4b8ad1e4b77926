/*
 * Starts a collision group under a default name, ignoring the scene.
 */
#include "physics/engine/CollisionGroupNovodex.h"

namespace tln {

cCollisionGroupNovodex::cCollisionGroupNovodex(NxScene* /*scene*/) {
  SetResourceName(m_name, "collisionGroup");
}

}  // namespace tln
