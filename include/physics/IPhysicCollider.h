#pragma once
// A collider tells about contacts between bodies of two given materials whose values fall in
// its three ranges. A collider map is a grid over the horizontal plane whose cells gather
// short-lived items, up to a capacity per cell. Their settings are fixed while they are active.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicCollider;

// Called with the collider, the contact point and the contact's two vectors.
using ColliderCallback = void (*)(IPhysicCollider* collider, CVector point, CVector first, CVector second);

class IPhysicCollider : public IPhysicPrimitive {
 public:
  // 2.
  int32_t GetType() override = 0;
  virtual const char* GetFirstMaterialName() = 0;
  virtual const char* GetSecondMaterialName() = 0;
  // A name set anew resets its material index to -1.
  virtual void SetFirstMaterialName(const char* name) = 0;
  virtual void SetSecondMaterialName(const char* name) = 0;
  virtual void SetFirstMaterialIndex(int32_t index) = 0;
  virtual void SetSecondMaterialIndex(int32_t index) = 0;
  virtual int32_t GetFirstMaterialIndex() = 0;
  virtual int32_t GetSecondMaterialIndex() = 0;
  // The lengths of the contact's first and second vectors, and the size of its scalar.
  virtual void SetFirstRangeMin(float value) = 0;
  virtual void SetFirstRangeMax(float value) = 0;
  virtual void SetSecondRangeMin(float value) = 0;
  virtual void SetSecondRangeMax(float value) = 0;
  virtual void SetThirdRangeMin(float value) = 0;
  virtual void SetThirdRangeMax(float value) = 0;
  // The user value and scalar may change while the collider is active.
  virtual void SetUserValue(int32_t value) = 0;
  virtual int32_t GetUserValue() = 0;
  virtual void SetUserScalar(float value) = 0;
  virtual float GetUserScalar() = 0;
  virtual void SetCallback(ColliderCallback callback) = 0;

 protected:
  ~IPhysicCollider() = default;
};

class IPhysicColliderMap : public IPhysicPrimitive {
 public:
  // 3.
  int32_t GetType() override = 0;
  // Engine-space x and z of the map's centre and of its whole extent.
  virtual void SetCentre(float x, float z) = 0;
  virtual void SetSize(float x, float z) = 0;
  virtual int32_t GetColumns() = 0;
  virtual int32_t GetRows() = 0;

 protected:
  ~IPhysicColliderMap() = default;
};

}  // namespace tln
