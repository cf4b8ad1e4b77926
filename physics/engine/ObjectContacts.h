#pragma once
// What the engine's reports ask of a physics object: QueryInterface kind 1 yields this face of
// the object (the object base, physics/objects/PhysicObject.h, derives from it first), which
// queues contact records during a step and hears its part bodies wake and sleep.
#include "physics/PhysicContact.h"

namespace tln {

class IPhysicObject;
class IPhysicRigidBody;

class cObjectEvents {
 public:
  // False when the object is not active: the record is dropped.
  virtual bool QueueContactReport(const PhysicContact& contact) = 0;
  // Hands the queued records to the object's user, then tells it they are done.
  virtual void FlushContactReports() = 0;
  virtual void OnBodyWake(IPhysicRigidBody* body) = 0;
  virtual void OnBodySleep(IPhysicRigidBody* body) = 0;

 protected:
  ~cObjectEvents() = default;
};

// The object behind an owner, or null.
cObjectEvents* ObjectOf(IPhysicObject* owner);

}  // namespace tln
