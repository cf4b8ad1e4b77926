/*
 * Describes a joint's frame, the motion allowed on its axes, its breaking and its saved form; the
 * engine creates, activates and releases it.
 */
#pragma once
// A joint between two rigid bodies: an anchor, a rotation giving its axes, six degrees of
// freedom each free (2), limited (1) or locked (0), and optional break limits.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicJoint : public IPhysicPrimitive {
 public:
  // 8.
  int32_t GetType() override = 0;
  virtual void SetAnchor(float x, float y, float z) = 0;
  virtual void SetRotation(Quaternion rotation) = 0;
  virtual void UpdateAxesFromRotation() = 0;
  virtual void UseAxesAsLocal() = 0;
  virtual void AlignNormalToBody() = 0;
  virtual void AlignAxisToBody() = 0;
  virtual void SetBreakable(bool breakable) = 0;
  virtual void SetMaxForce(float force) = 0;
  virtual void SetMaxTorque(float torque) = 0;
  virtual void FreeX() = 0;
  virtual void LockX() = 0;
  virtual void LimitX() = 0;
  virtual void FreeY() = 0;
  virtual void LockY() = 0;
  virtual void LimitY() = 0;
  virtual void FreeZ() = 0;
  virtual void LockZ() = 0;
  virtual void LimitZ() = 0;
  // One limit serves x, y and z together, which is why LimitX, LimitY and LimitZ take no value
  // while the swing and twist limits do.
  virtual void SetLinearLimit(float limit) = 0;
  virtual void FreeSwing1() = 0;
  virtual void LockSwing1() = 0;
  virtual void LimitSwing1(float limit) = 0;
  virtual void FreeSwing2() = 0;
  virtual void LockSwing2() = 0;
  virtual void LimitSwing2(float limit) = 0;
  virtual void FreeTwist() = 0;
  virtual void LockTwist() = 0;
  virtual void LimitTwist(float low, float high) = 0;
  // Sets all six motions and their limits at once. For example, motions 0, 0, 0, 2, 0, 0 lock
  // everything but swing 1, which makes a hinge.
  virtual void SetMotion(int32_t x, int32_t y, int32_t z, int32_t swing1, int32_t swing2, int32_t twist,
                         float linearLimit, float swing1Limit, float swing2Limit, float twistLow,
                         float twistHigh) = 0;
  virtual int32_t GetSaveSize() = 0;
  // Takes no length, so the buffer must hold at least GetSaveSize bytes.
  virtual void Save(void* record) = 0;

 protected:
  ~IPhysicJoint() = default;
};

}  // namespace tln
