#pragma once
// The least cooker: convex meshes cooked with the layer's cooking, kept as the last cooked
// bytes, and SDK meshes made from those or from given bytes. Placeholder: triangle and cloth
// cooking come with the cooker's own issue; they cook nothing here.
#include <cstdint>

#include "physics/IPhysicCooker.h"
#include "physics/primitives/NxExMemoryBuffer.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cCookerNovodex final : public IPhysicCooker {
 public:
  explicit cCookerNovodex(NxScene* scene) : m_scene(scene) {}
  cCookerNovodex(const cCookerNovodex&) = delete;
  cCookerNovodex& operator=(const cCookerNovodex&) = delete;
  ~cCookerNovodex() = default;

  int32_t GetType() override { return PHYSIC_COOKER; }
  void ReleaseCookedData() override { m_cooked.Clear(); }
  // Points (engine space, each scaled per axis) at strides of at least 12 bytes; a count or
  // stride that does not fit cooks nothing.
  void CookConvexMesh(CVector scale, int32_t pointCount, int32_t pointStride, const void* points, float value) override;
  void CookConvexMeshPacked(CVector scale, int32_t pointCount, const CVector* points, float value) override {
    CookConvexMesh(scale, pointCount, static_cast<int32_t>(sizeof(CVector)), points, value);
  }
  void CookTriangleMesh(CVector, int32_t, int32_t, const void*, int32_t, int32_t, const void*, float) override {
    m_cooked.Clear();
  }
  void CookAuxiliaryMesh(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override {}
  void CookClothMesh(CVector, int32_t, int32_t, const void*, int32_t, const void*, int32_t, const void*, int32_t, float,
                     int32_t, int32_t, const void*, uint32_t) override {
    m_cooked.Clear();
  }
  void CookClothMeshPacked(CVector, int32_t, const CVector*, const void*, const void*, int32_t, float, int32_t,
                           const int32_t*, uint32_t) override {
    m_cooked.Clear();
  }
  int32_t GetCookedSize() override { return m_cooked.GetData() ? m_cooked.GetSize() : 0; }
  const void* GetCookedData() override { return m_cooked.GetData(); }

  // An SDK convex mesh from cooked bytes (null for bytes the SDK does not read).
  NxConvexMesh* CreateConvexMeshFromData(const void* data, int32_t size);
  void ReleaseConvexMesh(NxConvexMesh* mesh);

 private:
  NxScene* m_scene;
  NxExMemoryBuffer m_cooked;
};

}  // namespace tln
