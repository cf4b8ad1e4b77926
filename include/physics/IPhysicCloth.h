#pragma once
// A cloth made from a model's render mesh and physics geometry, placed by a position, an
// orientation and a scale; vertices the geometry attaches follow the skinned mesh.
#include <cstdint>

#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class Geometry;
class IPhysicRigidBody;
class Mesh;

class IPhysicCloth : public IPhysicPrimitive {
 public:
  // 16.
  int32_t GetType() override = 0;
  // While the SDK cloth exists.
  virtual bool IsCreated() = 0;
  // The render mesh, the model's physics geometry and the model instance's skinning data.
  virtual void SetSource(Mesh* mesh, Geometry* geometry, void* skinning) = 0;
  // Writes the pointers that are given.
  virtual void GetSource(Mesh** mesh, Geometry** geometry, void** skinning) = 0;
  virtual void SetPosition(float x, float y, float z) = 0;
  virtual CVector GetPosition() = 0;
  virtual void SetOrientation(Quaternion orientation) = 0;
  virtual Quaternion GetOrientation() = 0;
  virtual void SetScale(float x, float y, float z) = 0;
  virtual CVector GetScale() = 0;
  virtual void AttachVertexToBody(int32_t vertex, IPhysicRigidBody* body) = 0;
  // Pins the vertex where it is now; the object gives its pose.
  virtual void AttachVertexToWorld(int32_t vertex, IPhysicRigidBody* object) = 0;
  virtual uint32_t GetVertexCount() = 0;
  // Through the matrix as a point (positions) or a direction (normals).
  virtual void GetVertexPosition(CVector& out, int32_t vertex, int32_t flag, const Matrix44& matrix) = 0;
  virtual void GetVertexNormal(CVector& out, int32_t vertex, int32_t flag, const Matrix44& matrix) = 0;
  virtual uint16_t GetParentIndex(int32_t index) = 0;
  virtual uint32_t GetTriangleCount() = 0;
  virtual const uint16_t* GetIndices() = 0;
  virtual bool HasWind() = 0;
  // Seconds.
  virtual void UpdateWind(float timeStep) = 0;

 protected:
  ~IPhysicCloth() = default;
};

}  // namespace tln
