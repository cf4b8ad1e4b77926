#pragma once
// A rigid body: a named list of shapes with a stored pose, a motion state (0 static,
// 1 kinematic, 2 dynamic), dampings, a mass scale, a collision group and an owner. Inactive it
// is a description; active it has an SDK actor that its pose, velocities and forces act on.
// Every value at this interface is in engine space.
//
// The shape-adding operations share their first arguments: a reserved word (callers pass 0),
// the material and the collision group (either may be null), the shape's mass (0 takes the
// density of the material), the local position, the local rotation and a scale.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicCollisionGroup;
class IPhysicGeometry;
class IPhysicMaterial;
class IPhysicObject;
class Obb;

class IPhysicRigidBody : public IPhysicPrimitive {
 public:
  // 10.
  int32_t GetType() override = 0;
  // Box dimensions x, y, z.
  virtual IPhysicGeometry* AddBox(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                  float mass, CVector position, Quaternion rotation, CVector scale, float x,
                                  float y, float z) = 0;
  virtual IPhysicGeometry* AddSphere(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                     float mass, CVector position, Quaternion rotation, CVector scale,
                                     float radius) = 0;
  virtual IPhysicGeometry* AddCapsule(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                      float mass, CVector position, Quaternion rotation, CVector scale,
                                      float radius, float height) = 0;
  virtual IPhysicGeometry* AddConvex(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                     float mass, CVector position, Quaternion rotation, CVector scale,
                                     int32_t pointCount, const CVector* points) = 0;
  // size bytes of a cooked convex stream.
  virtual IPhysicGeometry* AddCookedConvex(int32_t reserved, IPhysicMaterial* material,
                                           IPhysicCollisionGroup* group, float mass, CVector position,
                                           Quaternion rotation, CVector scale, int32_t size, const void* data) = 0;
  // Three vertex indices per triangle.
  virtual IPhysicGeometry* AddTriangleMesh(int32_t reserved, IPhysicMaterial* material,
                                           IPhysicCollisionGroup* group, float mass, CVector position,
                                           Quaternion rotation, CVector scale, int32_t vertexCount,
                                           const CVector* vertices, int32_t triangleCount,
                                           const int32_t* triangles) = 0;
  virtual IPhysicGeometry* AddCookedTriangleMesh(int32_t reserved, IPhysicMaterial* material,
                                                 IPhysicCollisionGroup* group, float mass, CVector position,
                                                 Quaternion rotation, CVector scale, int32_t size,
                                                 const void* data) = 0;
  // A unit box at the body's origin that collides with nothing.
  virtual IPhysicGeometry* AddPlaceholderBox() = 0;
  virtual void SetCollisionGroup(IPhysicCollisionGroup* group) = 0;
  virtual void RemoveGeometry(IPhysicGeometry* geometry) = 0;
  virtual void SetStatic() = 0;
  virtual void SetKinematic() = 0;
  virtual void SetDynamic() = 0;
  virtual void SetState(int32_t state) = 0;
  virtual int32_t GetState() = 0;
  virtual bool IsSleeping() = 0;
  virtual void SetSleeping(bool sleeping) = 0;
  // Whether the body has an actor.
  virtual bool IsActive() = 0;
  virtual void SetPositionVector(CVector position) = 0;
  virtual void SetPosition(float x, float y, float z) = 0;
  virtual void GetPosition(CVector& out) = 0;
  virtual void SetRotation(Quaternion rotation) = 0;
  virtual void GetRotation(Quaternion& out) = 0;
  virtual void SetTransform(Matrix44 transform) = 0;
  virtual void GetTransform(Matrix44& out) = 0;
  virtual void SetUserScalar(float value) = 0;
  virtual float GetUserScalar() = 0;
  virtual float GetMass() = 0;
  virtual void SetMassScale(float scale) = 0;
  virtual float GetMassScale() = 0;
  virtual void SetUserValue(int32_t value) = 0;
  virtual int32_t GetUserValue() = 0;
  virtual void SetOwner(IPhysicObject* owner) = 0;
  virtual IPhysicObject* GetOwner() = 0;

  // Four families of five, in this order: set (vector), set (x, y, z), add (vector),
  // add (x, y, z), get.
  virtual void SetLinearVelocityVector(CVector v) = 0;
  virtual void SetLinearVelocity(float x, float y, float z) = 0;
  virtual void AddLinearVelocityVector(CVector v) = 0;
  virtual void AddLinearVelocity(float x, float y, float z) = 0;
  virtual void GetLinearVelocity(CVector& out) = 0;
  virtual void SetAngularVelocityVector(CVector v) = 0;
  virtual void SetAngularVelocity(float x, float y, float z) = 0;
  virtual void AddAngularVelocityVector(CVector v) = 0;
  virtual void AddAngularVelocity(float x, float y, float z) = 0;
  virtual void GetAngularVelocity(CVector& out) = 0;
  virtual void SetLinearMomentumVector(CVector v) = 0;
  virtual void SetLinearMomentum(float x, float y, float z) = 0;
  virtual void AddLinearMomentumVector(CVector v) = 0;
  virtual void AddLinearMomentum(float x, float y, float z) = 0;
  virtual void GetLinearMomentum(CVector& out) = 0;
  virtual void SetAngularMomentumVector(CVector v) = 0;
  virtual void SetAngularMomentum(float x, float y, float z) = 0;
  virtual void AddAngularMomentumVector(CVector v) = 0;
  virtual void AddAngularMomentum(float x, float y, float z) = 0;
  virtual void GetAngularMomentum(CVector& out) = 0;

  // A force and the point it acts at: a world point, or one in the body's frame (Local).
  virtual void AddForceAtPos(CVector force, CVector point) = 0;
  virtual void AddForceAtLocalPos(CVector force, CVector point) = 0;
  virtual void AddImpulseAtPos(CVector impulse, CVector point) = 0;
  virtual void AddImpulseAtLocalPos(CVector impulse, CVector point) = 0;
  virtual void AddVelocityChangeAtPos(CVector change, CVector point) = 0;
  virtual void AddVelocityChangeAtLocalPos(CVector change, CVector point) = 0;
  virtual void AddSmoothImpulseAtPos(CVector impulse, CVector point) = 0;
  virtual void AddSmoothImpulseAtLocalPos(CVector impulse, CVector point) = 0;
  virtual void SetLinearDamping(float damping) = 0;
  virtual void SetAngularDamping(float damping) = 0;

  // The actor's shapes, 0 without an actor.
  virtual int32_t GetShapeCount() = 0;
  // The oriented box of a shape, also written to out (left unset for a bad index).
  virtual Obb GetShapeBox(Obb& out, int32_t index) = 0;
  virtual void GetShapeCenter(CVector& out, int32_t index) = 0;
  // Nothing without direction, length or width; the centre only when a footprint is found.
  virtual void GetShapeFootprint(int32_t index, CVector* direction, CVector* centre, float* length,
                                 float* width) = 0;
  virtual void GetBounds(Aabb& out) = 0;
  // A factor of the SDK's default skin width.
  virtual void SetSkinWidth(float factor) = 0;
  // The body's place among its owner's parts, -1 for none.
  virtual void SetPartIndex(int32_t index) = 0;
  virtual int32_t GetPartIndex() = 0;
  virtual int32_t GetSaveSize() = 0;
  virtual void Save(void* record) = 0;

 protected:
  ~IPhysicRigidBody() = default;
};

}  // namespace tln
