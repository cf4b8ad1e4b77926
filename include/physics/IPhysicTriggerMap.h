#pragma once
// The grid the activators are filed in by their bounds, so that each finds its neighbours
// without looking at all the others.
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicActivator;

class IPhysicTriggerMap : public IPhysicPrimitive {
 public:
  // 12.
  int32_t GetType() override = 0;
  // The origin and the extent of the whole map; entries keep their cells until their next
  // update.
  virtual void SetOrigin(float x, float y, float z) = 0;
  virtual void SetSize(float x, float y, float z) = 0;
  virtual int32_t GetColumns() = 0;
  virtual int32_t GetRows() = 0;

 protected:
  ~IPhysicTriggerMap() = default;
};

// Told of each activator that a trigger map query finds overlapping.
class cTriggerMapListener {
 public:
  virtual void OnOverlap(IPhysicActivator* /*activator*/) {}

 protected:
  ~cTriggerMapListener() = default;
};

}  // namespace tln
