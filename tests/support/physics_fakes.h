#pragma once
// Recording stand-ins for what the engine's contact and sleep reports meet in the SDK actors'
// user data: rigid bodies with an owner, physics objects that queue and flush contact records,
// activators and character controllers with an id, and primitives of any other kind. Every
// operation the reports do not read answers a zero value.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scene/Obb.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicCharacterController.h"
#include "physics/IPhysicObject.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/PhysicContact.h"
#include "physics/engine/ObjectContacts.h"

namespace tln_test {

using namespace tln;

class FakePrimitive final : public IPhysicPrimitive {
 public:
  explicit FakePrimitive(int32_t type) : type(type) {}
  int32_t GetType() override { return type; }
  int32_t type;
};

class FakeRigidBody final : public IPhysicRigidBody {
 public:
  int32_t GetType() override { return PHYSIC_RIGID_BODY; }
  int32_t GetState() override { return state; }
  bool IsSleeping() override { return sleeping; }
  float GetMass() override { return mass; }
  void SetOwner(IPhysicObject* o) override { owner = o; }
  IPhysicObject* GetOwner() override { return owner; }
  void GetLinearVelocity(CVector& out) override { out = velocity; }
  void GetPosition(CVector& out) override { out = position; }

  // Read and recorded by the physics objects.
  bool IsActive() override { return active; }
  void AddForceAtPos(CVector force, CVector /*point*/) override { forces.push_back(force); }
  void SetSleeping(bool value) override { sleeping = value; }
  int32_t GetPartIndex() override { return partIndex; }

  int32_t state = 2;
  bool sleeping = false;
  bool active = false;
  int32_t partIndex = 0;
  std::vector<CVector> forces;
  float mass = 1.0f;
  CVector velocity;
  CVector position;
  IPhysicObject* owner = nullptr;

  // Not read by the reports.
  IPhysicGeometry* AddBox(int32_t /*reserved*/, IPhysicMaterial* /*material*/, IPhysicCollisionGroup* /*group*/, float /*mass*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*scale*/, float /*x*/, float /*y*/, float /*z*/) override { return {}; }
  IPhysicGeometry* AddSphere(int32_t /*reserved*/, IPhysicMaterial* /*material*/, IPhysicCollisionGroup* /*group*/, float /*mass*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*scale*/, float /*radius*/) override { return {}; }
  IPhysicGeometry* AddCapsule(int32_t /*reserved*/, IPhysicMaterial* /*material*/, IPhysicCollisionGroup* /*group*/, float /*mass*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*scale*/, float /*radius*/, float /*height*/) override { return {}; }
  IPhysicGeometry* AddConvex(int32_t /*reserved*/, IPhysicMaterial* /*material*/, IPhysicCollisionGroup* /*group*/, float /*mass*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*scale*/, int32_t /*pointCount*/, const CVector* /*points*/) override { return {}; }
  IPhysicGeometry* AddCookedConvex(int32_t /*reserved*/, IPhysicMaterial* /*material*/, IPhysicCollisionGroup* /*group*/, float /*mass*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*scale*/, int32_t /*size*/, const void* /*data*/) override { return {}; }
  IPhysicGeometry* AddTriangleMesh(int32_t /*reserved*/, IPhysicMaterial* /*material*/, IPhysicCollisionGroup* /*group*/, float /*mass*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*scale*/, int32_t /*vertexCount*/, const CVector* /*vertices*/, int32_t /*triangleCount*/, const int32_t* /*triangles*/) override { return {}; }
  IPhysicGeometry* AddCookedTriangleMesh(int32_t /*reserved*/, IPhysicMaterial* /*material*/, IPhysicCollisionGroup* /*group*/, float /*mass*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*scale*/, int32_t /*size*/, const void* /*data*/) override { return {}; }
  IPhysicGeometry* AddPlaceholderBox() override { return {}; }
  void SetCollisionGroup(IPhysicCollisionGroup* /*group*/) override {}
  void RemoveGeometry(IPhysicGeometry* /*geometry*/) override {}
  void SetStatic() override {}
  void SetKinematic() override {}
  void SetDynamic() override {}
  void SetState(int32_t /*state*/) override {}
  void SetPositionVector(CVector /*position*/) override {}
  void SetPosition(float /*x*/, float /*y*/, float /*z*/) override {}
  void SetRotation(Quaternion /*rotation*/) override {}
  void GetRotation(Quaternion& /*out*/) override {}
  void SetTransform(Matrix44 /*transform*/) override {}
  void GetTransform(Matrix44& /*out*/) override {}
  void SetUserScalar(float /*value*/) override {}
  float GetUserScalar() override { return {}; }
  void SetMassScale(float /*scale*/) override {}
  float GetMassScale() override { return {}; }
  void SetUserValue(int32_t /*value*/) override {}
  int32_t GetUserValue() override { return {}; }
  void SetLinearVelocityVector(CVector /*v*/) override {}
  void SetLinearVelocity(float /*x*/, float /*y*/, float /*z*/) override {}
  void AddLinearVelocityVector(CVector /*v*/) override {}
  void AddLinearVelocity(float /*x*/, float /*y*/, float /*z*/) override {}
  void SetAngularVelocityVector(CVector /*v*/) override {}
  void SetAngularVelocity(float /*x*/, float /*y*/, float /*z*/) override {}
  void AddAngularVelocityVector(CVector /*v*/) override {}
  void AddAngularVelocity(float /*x*/, float /*y*/, float /*z*/) override {}
  void GetAngularVelocity(CVector& /*out*/) override {}
  void SetLinearMomentumVector(CVector /*v*/) override {}
  void SetLinearMomentum(float /*x*/, float /*y*/, float /*z*/) override {}
  void AddLinearMomentumVector(CVector /*v*/) override {}
  void AddLinearMomentum(float /*x*/, float /*y*/, float /*z*/) override {}
  void GetLinearMomentum(CVector& /*out*/) override {}
  void SetAngularMomentumVector(CVector /*v*/) override {}
  void SetAngularMomentum(float /*x*/, float /*y*/, float /*z*/) override {}
  void AddAngularMomentumVector(CVector /*v*/) override {}
  void AddAngularMomentum(float /*x*/, float /*y*/, float /*z*/) override {}
  void GetAngularMomentum(CVector& /*out*/) override {}
  void AddForceAtLocalPos(CVector /*force*/, CVector /*point*/) override {}
  void AddImpulseAtPos(CVector /*impulse*/, CVector /*point*/) override {}
  void AddImpulseAtLocalPos(CVector /*impulse*/, CVector /*point*/) override {}
  void AddVelocityChangeAtPos(CVector /*change*/, CVector /*point*/) override {}
  void AddVelocityChangeAtLocalPos(CVector /*change*/, CVector /*point*/) override {}
  void AddSmoothImpulseAtPos(CVector /*impulse*/, CVector /*point*/) override {}
  void AddSmoothImpulseAtLocalPos(CVector /*impulse*/, CVector /*point*/) override {}
  void SetLinearDamping(float /*damping*/) override {}
  void SetAngularDamping(float /*damping*/) override {}
  int32_t GetShapeCount() override { return {}; }
  Obb GetShapeBox(Obb& /*out*/, int32_t /*index*/) override { return {}; }
  void GetShapeCenter(CVector& /*out*/, int32_t /*index*/) override {}
  void GetShapeFootprint(int32_t /*index*/, CVector* /*direction*/, CVector* /*centre*/, float* /*length*/, float* /*width*/) override {}
  void GetBounds(Aabb& /*out*/) override {}
  void SetSkinWidth(float /*factor*/) override {}
  void SetPartIndex(int32_t /*index*/) override {}
  int32_t GetSaveSize() override { return {}; }
  void Save(void* /*record*/) override {}
};

// Every operation of the common object face answering a zero value, for fakes of any of
// the object faces to build on.
template <class Interface>
class PhysicObjectZeros : public Interface {
 public:
  bool QueryInterface(int32_t /*kind*/, void** out) override {
    *out = nullptr;
    return false;
  }
  int32_t FindNearestSurfacePoint(float /*x*/, float /*y*/, float /*z*/, float /*nx*/, float /*ny*/, float /*nz*/,
                                  IPhysicRigidBody* /*body*/, CVector* /*worldPoint*/, CVector* /*worldNormal*/,
                                  CVector* /*localPoint*/, CVector* /*localNormal*/) override {
    return -1;
  }
  const char* GetName() override { return ""; }
  int32_t GetObjectKind() override { return {}; }
  void Reserved(int32_t /*value*/) override {}
  int32_t GetStatusA() override { return {}; }
  int32_t GetStatusB() override { return {}; }
  int32_t GetPhysicsType() override { return {}; }
  bool HasDynamicParts() override { return {}; }
  bool HasAnimatedKinematicParts() override { return {}; }
  bool HasBrokenJoint() override { return {}; }
  const char* SetName(const char* /*text*/) override { return {}; }
  void SetOwner(ModelInstance* /*owner*/, intptr_t /*userValue*/, PhysicObjectCallback /*sleep*/, PhysicObjectCallback /*wake*/) override {}
  int32_t LockMesh(int32_t /*mesh*/) override { return {}; }
  void UpdateMeshLock(int32_t /*mesh*/) override {}
  bool IsPartLocked(int32_t /*part*/) override { return {}; }
  int32_t ReservedQuery(int32_t /*value*/) override { return {}; }
  void SetPosition(float /*x*/, float /*y*/, float /*z*/) override {}
  void SetScale(float /*x*/, float /*y*/, float /*z*/) override {}
  void SetOrientation(Quaternion /*orientation*/) override {}
  void SetPose(CVector /*position*/, CVector /*scale*/, Quaternion /*orientation*/) override {}
  void SetBounds(const float* /*bounds*/) override {}
  void SetPartMassScale(float /*scale*/) override {}
  void SetUserFlag(bool /*flag*/) override {}
  bool GetUserFlag() override { return {}; }
  void SetSleepDelay(float /*seconds*/) override {}
  float GetSleepDelay() override { return {}; }
  void SetSecondDelay(float /*seconds*/) override {}
  float GetSecondDelay() override { return {}; }
  void SetThirdDelay(float /*seconds*/) override {}
  float GetThirdDelay() override { return {}; }
  void SetUserId(int32_t /*id*/) override {}
  int32_t GetUserId() override { return {}; }
  void SetUserId2(int32_t /*id*/) override {}
  void SetUser(IPhysicUser* /*user*/) override {}
  void Update(float /*seconds*/) override {}
  void SetUseCollisionGroup(bool /*use*/) override {}
  const char* SetCollisionGroupName(const char* /*text*/) override { return {}; }
  void ReservedPose(float /*a*/, float /*b*/, float /*c*/, float /*d*/, float /*e*/, float /*f*/) override {}
  void ReservedPose2(float /*a*/, float /*b*/, float /*c*/, float /*d*/, float /*e*/, float /*f*/, float /*g*/) override {}
  void AddForceAtPosition(int32_t /*mesh*/, float /*fx*/, float /*fy*/, float /*fz*/, float /*x*/, float /*y*/, float /*z*/, int32_t /*flags*/) override {}
  void AddScaledForceAtPosition(int32_t /*mesh*/, float /*fx*/, float /*fy*/, float /*fz*/, float /*x*/, float /*y*/, float /*z*/, int32_t /*flags*/) override {}
  void AddVelocityChangeAtPosition(int32_t /*mesh*/, float /*vx*/, float /*vy*/, float /*vz*/, float /*x*/, float /*y*/, float /*z*/, int32_t /*flags*/) override {}
  void SetPartAngularVelocity(int32_t /*mesh*/, float /*x*/, float /*y*/, float /*z*/, int32_t /*flags*/) override {}
  void ApplyPush(int32_t /*mesh*/, float /*x*/, float /*y*/, float /*z*/, float /*vx*/, float /*vy*/, float /*vz*/, int32_t /*kind*/, int32_t /*flags*/) override {}
  void ReturnAllPartsToAnimation() override {}
  void AttachRope(int32_t /*mesh*/, float /*x*/, float /*y*/, float /*z*/, int32_t /*flags*/, const char* /*name*/, uint8_t /*ropeValue*/, float /*dx*/, float /*dy*/, float /*dz*/) override {}
  void AttachRopeByBone(int32_t /*bone*/, float /*x*/, float /*y*/, float /*z*/, int32_t /*flags*/, const char* /*name*/, uint8_t /*ropeValue*/, float /*dx*/, float /*dy*/, float /*dz*/) override {}
  void SetRopeEnabled(const char* /*name*/, int32_t /*enabled*/) override {}
  void SetRopeMotion(const char* /*name*/, const float* /*from*/, const float* /*to*/, float /*duration*/, int32_t /*releaseAtEnd*/) override {}
  void SetRopeDistancesAndPosition(const char* /*name*/, const float* /*values*/) override {}
  void DetachRope(const char* /*name*/) override {}
  void SetUserWord1(intptr_t /*word*/) override {}
  void SetUserWord2(intptr_t /*word*/) override {}
  void SetUserFlag1(bool /*flag*/) override {}
  void SetUserFlag2(bool /*flag*/) override {}
  void SetUserFlag3(bool /*flag*/) override {}
  intptr_t GetUserWord1() override { return {}; }
  intptr_t GetUserWord2() override { return {}; }
  int32_t GetPartCount() override { return {}; }
  IPhysicRigidBody* GetPartBody(int32_t /*part*/) override { return {}; }
  int32_t FindPart(const char* /*name*/) override { return {}; }
  const char* GetPartName(int32_t /*part*/) override { return {}; }
  void SetUserFloat1(float /*value*/) override {}
  void SetUserFloat2(float /*value*/) override {}
  void SetUserInt3(int32_t /*value*/) override {}
  void SetUserFloat4(float /*value*/) override {}
  void SetPartValues(int32_t /*part*/, float /*a*/, int32_t /*b*/, float /*c*/) override {}
};

// A physics object: queues records while active, hands them out on flush, and answers the
// surface query with fixed values.
class FakePhysicObject final : public PhysicObjectZeros<IPhysicObject>, public cObjectEvents {
 public:
  struct SurfaceQuery {
    CVector point, normal;
    IPhysicRigidBody* body;
  };

  bool QueryInterface(int32_t kind, void** out) override {
    if (kind == 0) {
      *out = static_cast<IPhysicObject*>(this);
      return true;
    }
    if (kind == 1) {
      *out = static_cast<cObjectEvents*>(this);
      return true;
    }
    *out = nullptr;
    return false;
  }
  bool QueueContactReport(const PhysicContact& contact) override {
    if (!active) return false;
    queued.push_back(contact);
    return true;
  }
  void FlushContactReports() override {
    delivered.insert(delivered.end(), queued.begin(), queued.end());
    queued.clear();
    ++flushes;
    if (log) log->push_back(name);
  }
  void OnBodyWake(IPhysicRigidBody* body) override { woken.push_back(body); }
  void OnBodySleep(IPhysicRigidBody* body) override { slept.push_back(body); }
  int32_t FindNearestSurfacePoint(float x, float y, float z, float nx, float ny, float nz, IPhysicRigidBody* body,
                                  CVector* worldPoint, CVector* worldNormal, CVector* localPoint,
                                  CVector* localNormal) override {
    queries.push_back(SurfaceQuery{CVector(x, y, z), CVector(nx, ny, nz), body});
    *worldPoint = CVector(x, y + 1.0f, z);
    *worldNormal = CVector(0.0f, 1.0f, 0.0f);
    *localPoint = CVector(x, y - 1.0f, z);
    *localNormal = CVector(0.0f, 0.0f, 1.0f);
    return meshId;
  }
  const char* GetName() override { return name.c_str(); }

  bool active = true;
  int32_t meshId = 3;
  std::string name = "object";
  std::vector<PhysicContact> queued;
  std::vector<PhysicContact> delivered;
  int flushes = 0;
  std::vector<std::string>* log = nullptr;
  std::vector<IPhysicRigidBody*> woken, slept;
  std::vector<SurfaceQuery> queries;

};

class FakeActivator : public IPhysicActivator {
 public:
  int32_t GetType() override { return PHYSIC_ACTIVATOR; }
  int32_t GetId() override { return id; }
  int32_t id = 0;

  // Not read by the reports.
  void SetKinematicCollisionGroup(const char* /*name*/) override {}
  void SetSweepCollisionGroup(const char* /*name*/) override {}
  void SetIntersectCollisionGroup(const char* /*name*/) override {}
  void SetRayTraceCollisionGroup(const char* /*name*/) override {}
  const char* GetKinematicCollisionGroupName() override { return {}; }
  const char* GetSweepCollisionGroupName() override { return {}; }
  const char* GetIntersectCollisionGroupName() override { return {}; }
  const char* GetRayTraceCollisionGroupName() override { return {}; }
  void SetId(int32_t /*id*/) override {}
  void SetPosition(CVector /*position*/) override {}
  CVector GetPosition() override { return {}; }
  void SetSize(float /*halfSize*/) override {}
  float GetSize() override { return {}; }
  void SetPositionAndSize(CVector /*position*/, float /*halfSize*/) override {}
  void SetBounds(const float* /*bounds*/) override {}
  void GetBounds(float* /*bounds*/) override {}
  void SetMode(int32_t /*mode*/) override {}
  int32_t GetMode() override { return {}; }
  void Enable() override {}
  void Disable() override {}
  void SweepCapsule(CVector /*position*/, Quaternion /*rotation*/, float /*radius*/, float /*height*/, CVector /*motion*/) override {}
  void SweepBox(CVector /*centre*/, Quaternion /*rotation*/, CVector /*halfExtents*/, CVector /*motion*/) override {}
  void SweepCustom(CVector /*position*/, Quaternion /*rotation*/, CVector /*motion*/) override {}
  void SweepTriggerGeometries(CVector /*origin*/, Quaternion /*initialRotation*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*motion*/) override {}
  void SweepCustomSweepGeometries(CVector /*origin*/, Quaternion /*initialRotation*/, CVector /*position*/, Quaternion /*rotation*/, CVector /*motion*/) override {}
  int32_t GetSweepHitCount() override { return {}; }
  float GetSweepHitFraction(int32_t /*index*/) override { return {}; }
  CVector GetSweepHitPoint(int32_t /*index*/) override { return {}; }
  CVector GetSweepHitNormal(int32_t /*index*/) override { return {}; }
  IPhysicObject* GetSweepHitObject(int32_t /*index*/) override { return {}; }
  IPhysicRigidBody* GetSweepHitBody(int32_t /*index*/) override { return {}; }
  int32_t GetSweepHitId(int32_t /*index*/) override { return {}; }
  int32_t IntersectSphere(CVector /*centre*/, float /*radius*/) override { return {}; }
  int32_t IntersectCapsule(CVector /*position*/, Quaternion /*rotation*/, float /*radius*/, float /*height*/) override { return {}; }
  int32_t IntersectBox(CVector /*centre*/, Quaternion /*rotation*/, CVector /*halfExtents*/) override { return {}; }
  int32_t IntersectTriggerGeometries(CVector /*origin*/, Quaternion /*initialRotation*/, CVector /*position*/, Quaternion /*rotation*/) override { return {}; }
  int32_t IntersectCustomSweepGeometries(CVector /*origin*/, Quaternion /*initialRotation*/, CVector /*position*/, Quaternion /*rotation*/) override { return {}; }
  int32_t GetIntersectionCount() override { return {}; }
  IPhysicObject* GetIntersectionObject(int32_t /*index*/) override { return {}; }
  IPhysicRigidBody* GetIntersectionBody(int32_t /*index*/) override { return {}; }
  int32_t GetIntersectionId(int32_t /*index*/) override { return {}; }
  int32_t GetIntersectionGeometryId(int32_t /*index*/) override { return {}; }
  int32_t RayTrace(CVector /*from*/, CVector /*to*/) override { return {}; }
  bool RayTraceClosest(CVector /*from*/, CVector /*to*/) override { return {}; }
  int32_t GetRayHitCount() override { return {}; }
  float GetRayHitDistance(int32_t /*index*/) override { return {}; }
  CVector GetRayHitPoint(int32_t /*index*/) override { return {}; }
  CVector GetRayHitNormal(int32_t /*index*/) override { return {}; }
  IPhysicObject* GetRayHitObject(int32_t /*index*/) override { return {}; }
  IPhysicRigidBody* GetRayHitBody(int32_t /*index*/) override { return {}; }
  int32_t GetRayHitId(int32_t /*index*/) override { return {}; }
  void QueryTouchingActivators() override {}
  int32_t GetTouchingActivatorCount() override { return {}; }
  IPhysicActivator* GetTouchingActivator(int32_t /*index*/) override { return {}; }
  void SetUser(IPhysicActivatorUser* /*user*/) override {}
  IPhysicActivatorUser* GetUser() override { return {}; }
  void CreateKinematicCapsule(float /*radius*/, float /*height*/) override {}
  void DestroyKinematicCapsule() override {}
  void AddGeometryFromMesh(const char* /*name*/, float /*scaleX*/, float /*scaleY*/, float /*scaleZ*/, int32_t /*vertexCount*/, int32_t /*vertexStride*/, const void* /*vertices*/, int32_t /*cookedSize*/, const void* /*cooked*/, float /*x*/, float /*y*/, float /*z*/) override {}
  void AddGeometryAsBox(const char* /*name*/, float /*scaleX*/, float /*scaleY*/, float /*scaleZ*/, float /*halfX*/, float /*halfY*/, float /*halfZ*/, float /*x*/, float /*y*/, float /*z*/, float /*qx*/, float /*qy*/, float /*qz*/, float /*qw*/) override {}
  void AddGeometryAsCapsule(const char* /*name*/, float /*scaleX*/, float /*scaleY*/, float /*scaleZ*/, float /*radius*/, float /*halfHeight*/, float /*x*/, float /*y*/, float /*z*/, float /*qx*/, float /*qy*/, float /*qz*/, float /*qw*/) override {}
  void RescaleGeometry(const char* /*name*/, float /*scaleX*/, float /*scaleY*/, float /*scaleZ*/) override {}
  void ClearGeometries() override {}
  void LinkTriggerGeometry(const char* /*name*/) override {}
  void ClearTriggerGeometryLinkage() override {}
  void CreateTrigger(CVector /*origin*/, Quaternion /*rotation*/) override {}
  void SetTriggerOrigin(CVector /*origin*/) override {}
  void SetTriggerRotation(Quaternion /*rotation*/) override {}
  void DeleteTrigger() override {}
  void LinkCustomSweepGeometry(const char* /*name*/) override {}
  void ClearCustomSweepGeometryLinkage() override {}
  void CreateCustomSweep(CVector /*origin*/, Quaternion /*rotation*/) override {}
  void DeleteCustomSweep() override {}
  int32_t GetTriggerIntersectionCount() override { return {}; }
  IPhysicObject* GetTriggerIntersectionObject(int32_t /*index*/) override { return {}; }
  IPhysicRigidBody* GetTriggerIntersectionBody(int32_t /*index*/) override { return {}; }
  int32_t GetTriggerIntersectionId(int32_t /*index*/) override { return {}; }
};

class FakeController final : public IPhysicCharacterController {
 public:
  int32_t GetType() override { return PHYSIC_CHARACTER_CONTROLLER; }
  int32_t GetId() override { return id; }
  int32_t id = 0;

  // Not read by the reports.
  void SetCollisionGroup(const char* /*name*/) override {}
  const char* GetCollisionGroupName() override { return {}; }
  void SetKinematicCollisionGroup(const char* /*name*/) override {}
  const char* GetKinematicCollisionGroupName() override { return {}; }
  void SetId(int32_t /*id*/) override {}
  void SetPosition(float /*x*/, float /*y*/, float /*z*/) override {}
  CVector& GetPosition(CVector& out) override { return out; }
  void SetUserValue(float /*value*/) override {}
  float GetUserValue() override { return {}; }
  void SetRadius(float /*radius*/) override {}
  float GetRadius() override { return {}; }
  void SetHeight(float /*height*/) override {}
  float GetHeight() override { return {}; }
  void SetStepOffset(float /*offset*/) override {}
  void SetSlopeLimit(float /*degrees*/) override {}
  void SetPushForce(float /*force*/) override {}
  float GetPushForce() override { return {}; }
  void Move(float /*x*/, float /*y*/, float /*z*/, int32_t* /*flags*/, float /*minimumDistance*/) override {}
  int32_t GetContactCount() override { return {}; }
  CVector GetContactPoint(int32_t /*index*/) override { return {}; }
  CVector GetContactNormal(int32_t /*index*/) override { return {}; }
  IPhysicObject* GetContactObject(int32_t /*index*/) override { return {}; }
  IPhysicRigidBody* GetContactBody(int32_t /*index*/) override { return {}; }
  int32_t GetContactId(int32_t /*index*/) override { return {}; }
  int32_t GetContactReserved(int32_t /*index*/) override { return {}; }
  void SetAdditionalBoundingSpace(float /*space*/) override {}
  float* GetBounds(float* /*out*/) override { return {}; }
  void CreateKinematicCapsule(float /*radius*/, float /*height*/) override {}
  void RemoveKinematicCapsule() override {}
  bool HasController() override { return {}; }
};

}  // namespace tln_test
