#pragma once
// Cooks convex, triangle and cloth meshes into SDK streams and keeps the last cooked bytes.
// Scales apply to the points; strides are in bytes.
#include <cstdint>

#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicCooker : public IPhysicPrimitive {
 public:
  // 4.
  int32_t GetType() override = 0;
  virtual void ReleaseCookedData() = 0;
  // value: callers pass 0.
  virtual void CookConvexMesh(CVector scale, int32_t pointCount, int32_t pointStride, const void* points,
                              float value) = 0;
  virtual void CookConvexMeshPacked(CVector scale, int32_t pointCount, const CVector* points, float value) = 0;
  virtual void CookTriangleMesh(CVector scale, int32_t vertexCount, int32_t vertexStride, const void* vertices,
                                int32_t triangleCount, int32_t triangleStride, const void* triangles,
                                float value) = 0;
  // Eight words that nothing gives.
  virtual void CookAuxiliaryMesh(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                                 intptr_t g, intptr_t h) = 0;
  virtual void CookClothMesh(CVector scale, int32_t vertexCount, int32_t pointStride, const void* points,
                             int32_t firstStride, const void* first, int32_t secondStride, const void* second,
                             int32_t count, float value, int32_t triangleCount, int32_t triangleStride,
                             const void* triangles, uint32_t flags) = 0;
  // Points of 12 bytes, per-vertex values of 4, triangles of 12.
  virtual void CookClothMeshPacked(CVector scale, int32_t vertexCount, const CVector* points, const void* first,
                                   const void* second, int32_t count, float value, int32_t triangleCount,
                                   const int32_t* triangles, uint32_t flags) = 0;
  // 0 and null when nothing is cooked.
  virtual int32_t GetCookedSize() = 0;
  virtual const void* GetCookedData() = 0;

 protected:
  ~IPhysicCooker() = default;
};

}  // namespace tln
