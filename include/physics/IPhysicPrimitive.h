#pragma once
// The root of every physics resource interface. Code that holds only an SDK actor's owner
// (contact reports, the resource dump) asks it for its kind and then treats it as that kind's
// interface. The kind codes are shared by the whole facade and never change.
#include <cstdint>

namespace tln {

enum PhysicPrimitiveType : int32_t {
  PHYSIC_COLLISION_GROUP = 0,
  PHYSIC_ACTIVATOR = 1,
  PHYSIC_COLLIDER = 2,
  PHYSIC_COLLIDER_MAP = 3,
  PHYSIC_COOKER = 4,
  PHYSIC_EFFECT = 5,
  PHYSIC_GEOMETRY = 6,
  PHYSIC_HEIGHT_FIELD = 7,
  PHYSIC_JOINT = 8,
  PHYSIC_MATERIAL = 9,
  PHYSIC_RIGID_BODY = 10,
  PHYSIC_TRIGGER = 11,
  PHYSIC_TRIGGER_MAP = 12,
  PHYSIC_WATER = 13,
  PHYSIC_CHARACTER_CONTROLLER = 14,
  PHYSIC_STATIC_GEOMETRY = 15,
  PHYSIC_CLOTH = 16,
  PHYSIC_ROPE = 17,
};

// Resources die through the engine's release operations, which delete them by their own
// class; the interface has no virtual destructor, so it keeps its one slot: 0 GetType.
class IPhysicPrimitive {
 public:
  virtual int32_t GetType() = 0;

 protected:
  ~IPhysicPrimitive() = default;
};

}  // namespace tln
