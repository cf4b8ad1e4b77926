#pragma once
// A named surface material: friction and restitution live in the scene, the density only here
// (shapes without a mass of their own take it).
#include <cstdint>

#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicMaterial : public IPhysicPrimitive {
 public:
  virtual void SetStaticFriction(float value) = 0;
  virtual void SetDynamicFriction(float value) = 0;
  virtual void SetRestitution(float value) = 0;
  virtual void SetDensity(float value) = 0;
  virtual void SetProperties(float staticFriction, float dynamicFriction, float restitution) = 0;
  virtual float GetStaticFriction() = 0;
  virtual float GetDynamicFriction() = 0;
  virtual float GetRestitution() = 0;
  virtual float GetDensity() = 0;
  virtual uint32_t GetMaterialIndex() = 0;

 protected:
  ~IPhysicMaterial() = default;
};

}  // namespace tln
