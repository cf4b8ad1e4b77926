#pragma once
// The level's static geometry: objects of boxes, spheres, convex and triangle-mesh shapes,
// cooked into actors, and the regions their shapes are gathered in. Object and shape indices
// are unsigned; engine space throughout.
#include <cstdint>

#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicCollisionGroup;
class IPhysicMaterial;

class IPhysicStaticGeometry : public IPhysicPrimitive {
 public:
  // 15.
  int32_t GetType() override = 0;
  virtual uint32_t CreateObject() = 0;
  // Each appends a shape (a null material takes the engine's base material) and gives its index.
  virtual uint32_t AddBox(uint32_t object, CVector position, Quaternion rotation, float halfX, float halfY,
                          float halfZ, IPhysicMaterial* material, IPhysicCollisionGroup* group) = 0;
  virtual uint32_t AddSphere(uint32_t object, CVector position, Quaternion rotation, float radius,
                             IPhysicMaterial* material, IPhysicCollisionGroup* group) = 0;
  virtual uint32_t AddTriangleMesh(uint32_t object, CVector position, Quaternion rotation, int32_t vertexCount,
                                   int32_t vertexStride, const void* vertices, int32_t triangleCount,
                                   int32_t triangleStride, const void* triangles, IPhysicMaterial* material,
                                   IPhysicCollisionGroup* group) = 0;
  virtual uint32_t AddConvex(uint32_t object, CVector position, Quaternion rotation, int32_t vertexCount,
                             int32_t vertexStride, const void* vertices, IPhysicMaterial* material,
                             IPhysicCollisionGroup* group) = 0;
  // Pose, id and sub id take effect at the next CookObject.
  virtual void SetObjectPosition(uint32_t object, float x, float y, float z) = 0;
  virtual void SetObjectScale(uint32_t object, float x, float y, float z) = 0;
  virtual void SetObjectRotation(uint32_t object, float x, float y, float z, float w) = 0;
  virtual void SetObjectId(uint32_t object, int32_t id) = 0;
  virtual void SetShapeSubId(uint32_t object, uint32_t shape, int32_t subId) = 0;
  virtual void CookObject(uint32_t object) = 0;
  virtual void RemoveObject(uint32_t object) = 0;
  virtual void UpdateRegionContents() = 0;
  // The saved block: Save writes GetSaveSize bytes; Load reads at most size bytes.
  virtual int32_t GetSaveSize() = 0;
  virtual void Save(void* buffer) = 0;
  virtual void Load(const void* block, int32_t size) = 0;
  virtual int32_t AddRegion(float minX, float maxX, float minY, float maxY, float minZ, float maxZ) = 0;
  virtual void RemoveRegion(int32_t region) = 0;
  virtual void AddRegularRegions(float minX, float maxX, float minY, float maxY, float minZ, float maxZ,
                                 int32_t columns, int32_t rows) = 0;
  virtual void Reserved() = 0;
  virtual void Clear() = 0;

 protected:
  ~IPhysicStaticGeometry() = default;
};

}  // namespace tln
