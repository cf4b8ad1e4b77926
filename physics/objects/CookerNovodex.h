#pragma once
// The engine's one place where mesh data becomes SDK meshes: convex, triangle and cloth meshes
// cooked with the layer's cooking and kept as the last cooked bytes, and SDK meshes made from
// those or from bytes a caller holds.
#include <cstdint>
#include <utility>

#include "physics/IPhysicCooker.h"
#include "physics/primitives/NxExMemoryBuffer.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cCookerNovodex final : public IPhysicCooker {
 public:
  // More points or triangles than these are no model's.
  static constexpr int32_t kMaxPoints = 1 << 20;
  static constexpr int32_t kMaxTriangles = 1 << 22;
  // A cloth's particles are named by 16-bit indices.
  static constexpr int32_t kMaxClothVertices = 0xFFFF;

  // Refused data is reported to the output (when given).
  explicit cCookerNovodex(NxScene* scene, NxUserOutputStream* output = nullptr) : m_scene(scene), m_output(output) {}
  cCookerNovodex(const cCookerNovodex&) = delete;
  cCookerNovodex& operator=(const cCookerNovodex&) = delete;
  ~cCookerNovodex() = default;

  int32_t GetType() override { return PHYSIC_COOKER; }
  void ReleaseCookedData() override { m_cooked.Clear(); }
  // Points (engine space, each scaled per axis) at strides of at least 12 bytes, triangles of
  // three 32-bit indices at strides of at least 12, each index below the vertex count. Data
  // that does not fit cooks nothing, with a line on the error stream.
  void CookConvexMesh(CVector scale, int32_t pointCount, int32_t pointStride, const void* points, float value) override;
  void CookConvexMeshPacked(CVector scale, int32_t pointCount, const CVector* points, float value) override {
    CookConvexMesh(scale, pointCount, static_cast<int32_t>(sizeof(CVector)), points, value);
  }
  void CookTriangleMesh(CVector scale, int32_t vertexCount, int32_t vertexStride, const void* vertices,
                        int32_t triangleCount, int32_t triangleStride, const void* triangles, float value) override;
  void CookAuxiliaryMesh(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override {}
  // first: one mass a vertex (may be null) at its stride of at least 4; second is not read.
  // count: non-zero welds vertices within value of each other; flags: non-zero makes the
  // cloth tearable.
  void CookClothMesh(CVector scale, int32_t vertexCount, int32_t pointStride, const void* points, int32_t firstStride,
                     const void* first, int32_t secondStride, const void* second, int32_t count, float value,
                     int32_t triangleCount, int32_t triangleStride, const void* triangles, uint32_t flags) override;
  void CookClothMeshPacked(CVector scale, int32_t vertexCount, const CVector* points, const void* first,
                           const void* second, int32_t count, float value, int32_t triangleCount,
                           const int32_t* triangles, uint32_t flags) override {
    CookClothMesh(scale, vertexCount, static_cast<int32_t>(sizeof(CVector)), points, 4, first, 4, second, count, value,
                  triangleCount, 12, triangles, flags);
  }
  int32_t GetCookedSize() override { return m_cooked.GetData() ? m_cooked.GetSize() : 0; }
  const void* GetCookedData() override { return m_cooked.GetData(); }

  // SDK meshes from the cooked bytes; null without them.
  NxConvexMesh* CreateConvexMesh();
  NxTriangleMesh* CreateTriangleMesh();
  NxClothMesh* CreateClothMesh();
  // SDK meshes from a caller's bytes (null for bytes the SDK does not read, and while cooked
  // bytes are held).
  NxConvexMesh* CreateConvexMeshFromData(const void* data, int32_t size);
  NxTriangleMesh* CreateTriangleMeshFromData(const void* data, int32_t size);
  NxClothMesh* CreateClothMeshFromData(const void* data, int32_t size);
  void ReleaseConvexMesh(NxConvexMesh* mesh);
  void ReleaseClothMesh(NxClothMesh* mesh);

 private:
  NxPhysicsSDK* Sdk() const { return m_scene ? m_scene->getPhysicsSDK() : nullptr; }
  template <class Make>
  auto Read(const void* data, int32_t size, Make make) -> decltype(make(std::declval<NxPhysicsSDK&>(), std::declval<const NxStream&>()));

  void Refuse(const char* what, const char* why);

  NxScene* m_scene;
  NxUserOutputStream* m_output;
  NxExMemoryBuffer m_cooked;
};

}  // namespace tln
