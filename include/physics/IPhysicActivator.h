#pragma once
// An activator: a box in the trigger map that wakes the entity behind it (a physics object or
// a static-geometry box) when others come near, and that runs the sweeps, intersection tests
// and ray traces of an AI character or a path-graph brush. Results are kept in lists that the
// indexed getters read (a bad index gives the getter's neutral value). Engine space
// throughout; vectors and quaternions by value.
#include <cstdint>

#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicObject;
class IPhysicRigidBody;

// What an activator wakes and lets sleep.
class IPhysicActivatorUser {
 public:
  // 1 a physics object, 2 a static-geometry box.
  virtual int32_t GetUserType() = 0;
  virtual void OnActivate() = 0;
  virtual void OnDeactivate() = 0;

 protected:
  ~IPhysicActivatorUser() = default;
};

class IPhysicActivator : public IPhysicPrimitive {
 public:
  // 1.
  int32_t GetType() override = 0;
  virtual void SetKinematicCollisionGroup(const char* name) = 0;
  virtual void SetSweepCollisionGroup(const char* name) = 0;
  virtual void SetIntersectCollisionGroup(const char* name) = 0;
  virtual void SetRayTraceCollisionGroup(const char* name) = 0;
  virtual const char* GetKinematicCollisionGroupName() = 0;
  virtual const char* GetSweepCollisionGroupName() = 0;
  virtual const char* GetIntersectCollisionGroupName() = 0;
  virtual const char* GetRayTraceCollisionGroupName() = 0;
  virtual void SetId(int32_t id) = 0;
  virtual int32_t GetId() = 0;
  virtual void SetPosition(CVector position) = 0;
  virtual CVector GetPosition() = 0;
  // Half the edge of the box.
  virtual void SetSize(float halfSize) = 0;
  virtual float GetSize() = 0;
  virtual void SetPositionAndSize(CVector position, float halfSize) = 0;
  // Six floats: min x, y, z, max x, y, z.
  virtual void SetBounds(const float* bounds) = 0;
  virtual void GetBounds(float* bounds) = 0;
  virtual void SetMode(int32_t mode) = 0;
  virtual int32_t GetMode() = 0;
  virtual void Enable() = 0;
  virtual void Disable() = 0;

  // Sweeps fill the sweep hit list.
  virtual void SweepCapsule(CVector position, Quaternion rotation, float radius, float height, CVector motion) = 0;
  virtual void SweepBox(CVector centre, Quaternion rotation, CVector halfExtents, CVector motion) = 0;
  virtual void SweepCustom(CVector position, Quaternion rotation, CVector motion) = 0;
  virtual void SweepTriggerGeometries(CVector origin, Quaternion initialRotation, CVector position,
                                      Quaternion rotation, CVector motion) = 0;
  virtual void SweepCustomSweepGeometries(CVector origin, Quaternion initialRotation, CVector position,
                                          Quaternion rotation, CVector motion) = 0;
  virtual int32_t GetSweepHitCount() = 0;
  virtual float GetSweepHitFraction(int32_t index) = 0;
  virtual CVector GetSweepHitPoint(int32_t index) = 0;
  virtual CVector GetSweepHitNormal(int32_t index) = 0;
  virtual IPhysicObject* GetSweepHitObject(int32_t index) = 0;
  virtual IPhysicRigidBody* GetSweepHitBody(int32_t index) = 0;
  virtual int32_t GetSweepHitId(int32_t index) = 0;

  // Intersection tests fill the intersection list and give the count the scene reported.
  virtual int32_t IntersectSphere(CVector centre, float radius) = 0;
  virtual int32_t IntersectCapsule(CVector position, Quaternion rotation, float radius, float height) = 0;
  virtual int32_t IntersectBox(CVector centre, Quaternion rotation, CVector halfExtents) = 0;
  virtual int32_t IntersectTriggerGeometries(CVector origin, Quaternion initialRotation, CVector position,
                                             Quaternion rotation) = 0;
  virtual int32_t IntersectCustomSweepGeometries(CVector origin, Quaternion initialRotation, CVector position,
                                                 Quaternion rotation) = 0;
  virtual int32_t GetIntersectionCount() = 0;
  virtual IPhysicObject* GetIntersectionObject(int32_t index) = 0;
  virtual IPhysicRigidBody* GetIntersectionBody(int32_t index) = 0;
  virtual int32_t GetIntersectionId(int32_t index) = 0;
  virtual int32_t GetIntersectionGeometryId(int32_t index) = 0;

  // Ray traces fill the ray hit list.
  virtual int32_t RayTrace(CVector from, CVector to) = 0;
  virtual bool RayTraceClosest(CVector from, CVector to) = 0;
  virtual int32_t GetRayHitCount() = 0;
  virtual float GetRayHitDistance(int32_t index) = 0;
  virtual CVector GetRayHitPoint(int32_t index) = 0;
  virtual CVector GetRayHitNormal(int32_t index) = 0;
  virtual IPhysicObject* GetRayHitObject(int32_t index) = 0;
  virtual IPhysicRigidBody* GetRayHitBody(int32_t index) = 0;
  virtual int32_t GetRayHitId(int32_t index) = 0;

  // The activators the trigger map finds overlapping this one.
  virtual void QueryTouchingActivators() = 0;
  virtual int32_t GetTouchingActivatorCount() = 0;
  virtual IPhysicActivator* GetTouchingActivator(int32_t index) = 0;

  virtual void SetUser(IPhysicActivatorUser* user) = 0;
  virtual IPhysicActivatorUser* GetUser() = 0;
  virtual void CreateKinematicCapsule(float radius, float height) = 0;
  virtual void DestroyKinematicCapsule() = 0;

  // Named shape records, and the trigger and custom sweep actors built from those linked.
  virtual void AddGeometryFromMesh(const char* name, float scaleX, float scaleY, float scaleZ, int32_t vertexCount,
                                   int32_t vertexStride, const void* vertices, int32_t cookedSize,
                                   const void* cooked, float x, float y, float z) = 0;
  virtual void AddGeometryAsBox(const char* name, float scaleX, float scaleY, float scaleZ, float halfX,
                                float halfY, float halfZ, float x, float y, float z, float qx, float qy, float qz,
                                float qw) = 0;
  virtual void AddGeometryAsCapsule(const char* name, float scaleX, float scaleY, float scaleZ, float radius,
                                    float halfHeight, float x, float y, float z, float qx, float qy, float qz,
                                    float qw) = 0;
  virtual void RescaleGeometry(const char* name, float scaleX, float scaleY, float scaleZ) = 0;
  virtual void ClearGeometries() = 0;
  virtual void LinkTriggerGeometry(const char* name) = 0;
  virtual void ClearTriggerGeometryLinkage() = 0;
  virtual void CreateTrigger(CVector origin, Quaternion rotation) = 0;
  virtual void SetTriggerOrigin(CVector origin) = 0;
  virtual void SetTriggerRotation(Quaternion rotation) = 0;
  virtual void DeleteTrigger() = 0;
  virtual void LinkCustomSweepGeometry(const char* name) = 0;
  virtual void ClearCustomSweepGeometryLinkage() = 0;
  virtual void CreateCustomSweep(CVector origin, Quaternion rotation) = 0;
  virtual void DeleteCustomSweep() = 0;
  virtual int32_t GetTriggerIntersectionCount() = 0;
  virtual IPhysicObject* GetTriggerIntersectionObject(int32_t index) = 0;
  virtual IPhysicRigidBody* GetTriggerIntersectionBody(int32_t index) = 0;
  virtual int32_t GetTriggerIntersectionId(int32_t index) = 0;

 protected:
  ~IPhysicActivator() = default;
};

}  // namespace tln
