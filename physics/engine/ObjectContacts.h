#pragma once
// What the engine's reports ask of a physics object: the object base answers QueryInterface
// kind 1 with itself. Placeholder: the least form of the physics object base (cObject) until it
// lands; the object base then declares these among its own operations.
#include "physics/PhysicContact.h"

namespace tln {

class IPhysicObject;
class IPhysicRigidBody;

class cObject {
 public:
  // False when the object is not active: the record is dropped.
  virtual bool QueueContactReport(const PhysicContact& contact) = 0;
  // Hands the queued records to the object's user, then tells it they are done.
  virtual void FlushContactReports() = 0;
  virtual void OnBodyWake(IPhysicRigidBody* body) = 0;
  virtual void OnBodySleep(IPhysicRigidBody* body) = 0;

 protected:
  ~cObject() = default;
};

// The object behind an owner, or null.
cObject* ObjectOf(IPhysicObject* owner);

}  // namespace tln
