#pragma once
// One shape of a rigid body: its SDK shape description, the mesh made for convex and
// triangle-mesh shapes, and the cooked bytes of a convex (kept, so that a saved body keeps
// its shape). Kinds: 0 placeholder box, 1 box, 2 sphere, 3 capsule, 4 and 5 convex, 6
// triangle mesh.
#include <cstddef>
#include <cstdint>

#include "core/maths.h"
#include "physics/IPhysicGeometry.h"
#include "physics/primitives/ListItem.h"
#include "physics/primitives/NxExMemoryBuffer.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class IPhysicCollisionGroup;
class IPhysicMaterial;

class cGeometryNovodex final : public IPhysicGeometry, public cListItem {
 public:
  // The placeholder box: unit half extents at the body's origin, collision off.
  explicit cGeometryNovodex(NxScene* scene);
  // Kinds 1 box (half extents a, b, c), 2 sphere (radius a), 3 capsule (radius a, height b);
  // any other kind gives an empty geometry.
  cGeometryNovodex(NxScene* scene, int32_t kind, float a, float b, float c, const CVector& position,
                   const Quaternion& rotation, IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass);
  // Cooked bytes: request 5 a convex, 7 a triangle mesh.
  cGeometryNovodex(NxScene* scene, int32_t request, int32_t size, const void* data, const CVector& position,
                   const Quaternion& rotation, IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass);
  // Points scaled per axis: a convex of them, or with triangles (three indices each) a mesh.
  cGeometryNovodex(NxScene* scene, const CVector& scale, int32_t pointCount, const CVector* points,
                   int32_t triangleCount, const int32_t* triangles, const CVector& position,
                   const Quaternion& rotation, IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass);
  // A saved record of size bytes; a bad one gives an empty geometry and the reason.
  cGeometryNovodex(NxScene* scene, const void* record, size_t size, const char** error);
  ~cGeometryNovodex();

  int32_t GetType() override { return PHYSIC_GEOMETRY; }
  int32_t GetKind() const { return m_kind; }
  NxShapeDesc* GetShapeDesc() const { return m_desc; }
  int32_t GetSerializedSize() const;
  void Serialize(void* record) const;
  void OnUnlink() override { Release(); }
  const NxExMemoryBuffer& GetCookedData() const { return m_cooked; }

 private:
  void Settle(NxShapeDesc* desc, const CVector& position, const Quaternion& rotation, IPhysicMaterial* material,
              IPhysicCollisionGroup* group, float mass);
  // The mesh of the cooked bytes; false leaves the geometry empty.
  bool MakeMesh(int32_t request);
  void Release();
  NxPhysicsSDK* Sdk() const;

  int32_t m_kind = 0;
  NxScene* m_scene;
  NxShapeDesc* m_desc = nullptr;
  NxConvexMesh* m_convex = nullptr;
  NxTriangleMesh* m_mesh = nullptr;
  NxExMemoryBuffer m_cooked;
};

}  // namespace tln
