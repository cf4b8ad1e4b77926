#pragma once
// The compound physics objects a model shows (decoration, ragdoll, car): parts built from an
// object template, a pose, bounds, an owner and a user, contacts handed to that user, sleep
// and wake callbacks and named ropes. Each kind's face repeats the object's operations and
// adds its own. The engine releases objects through their own classes (the faces have no
// destructor).
#include <cstdint>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class IPhysicCloth;
class IPhysicRigidBody;
class IPhysicUser;
class ModelInstance;
class cSkeleton;

// The owner's sleep and wake notifications, with the owner's user value.
using PhysicObjectCallback = void (*)(intptr_t userValue);

// Told which meshes change state; answers a vector (the mesh's position for state 6).
using MeshStateCallback = CVector* (*)(CVector* out, intptr_t userValue, int32_t mesh, int32_t word,
                                       int32_t state);

// What a decoration knows of its model: per-mesh and per-geometry matrices and the part of
// each mesh and geometry (-1 for none), and the mesh-state callback.
struct DecorationBinding {
  int32_t meshCount = 0;
  Matrix44* meshMatrices = nullptr;
  const int32_t* meshToPart = nullptr;
  int32_t geometryCount = 0;
  Matrix44* geometryMatrices = nullptr;
  const int32_t* geometryToPart = nullptr;
  intptr_t callbackUserValue = 0;
  MeshStateCallback callback = nullptr;
};

// Given with every decoration step.
struct DecorationStepRecord {
  int32_t meshCount = 0;
  Matrix44* meshMatrices = nullptr;
  const int32_t* meshToPart = nullptr;
  intptr_t callbackUserValue = 0;
  MeshStateCallback callback = nullptr;
};

// (user value, bone or -1 for the whole ragdoll, code, value); the result is not used.
using RagdollNotifyCallback = int32_t (*)(intptr_t userValue, int32_t bone, int32_t code, int32_t value);

// What a ragdoll knows of its model: the skeleton, the bone matrices it reads and writes, the
// notification, and the table it stores each cloth it creates in (by mesh index).
struct RagdollSkeletonBinding {
  cSkeleton* skeleton = nullptr;
  Matrix44* boneMatrices = nullptr;
  intptr_t notifyUserValue = 0;
  RagdollNotifyCallback notify = nullptr;
  IPhysicCloth** clothSlots = nullptr;
  // The slots of clothSlots (one per mesh of the model).
  int32_t clothSlotCount = 0;
};

class IPhysicObject {
 public:
  // 0 decoration, 1 ragdoll, 2 car.
  virtual int32_t GetObjectKind() = 0;
  virtual void Reserved(int32_t value) = 0;
  virtual int32_t GetStatusA() = 0;
  virtual int32_t GetStatusB() = 0;
  // 0 none, 1 static, 2 kinematic, 3 dynamic.
  virtual int32_t GetPhysicsType() = 0;
  virtual bool HasDynamicParts() = 0;
  virtual bool HasAnimatedKinematicParts() = 0;
  virtual bool HasBrokenJoint() = 0;
  // Returns the position behind the terminator in text.
  virtual const char* SetName(const char* text) = 0;
  virtual const char* GetName() = 0;
  virtual void SetOwner(ModelInstance* owner, intptr_t userValue, PhysicObjectCallback sleep,
                        PhysicObjectCallback wake) = 0;
  // The mesh's part, -1 when it has none.
  virtual int32_t LockMesh(int32_t mesh) = 0;
  virtual void UpdateMeshLock(int32_t mesh) = 0;
  virtual bool IsPartLocked(int32_t part) = 0;
  virtual int32_t ReservedQuery(int32_t value) = 0;
  virtual void SetPosition(float x, float y, float z) = 0;
  virtual void SetScale(float x, float y, float z) = 0;
  virtual void SetOrientation(Quaternion orientation) = 0;
  virtual void SetPose(CVector position, CVector scale, Quaternion orientation) = 0;
  // Six floats: min x, y, z, max x, y, z.
  virtual void SetBounds(const float* bounds) = 0;
  virtual void SetPartMassScale(float scale) = 0;
  virtual void SetUserFlag(bool flag) = 0;
  virtual bool GetUserFlag() = 0;
  // Seconds.
  virtual void SetSleepDelay(float seconds) = 0;
  virtual float GetSleepDelay() = 0;
  virtual void SetSecondDelay(float seconds) = 0;
  virtual float GetSecondDelay() = 0;
  virtual void SetThirdDelay(float seconds) = 0;
  virtual float GetThirdDelay() = 0;
  virtual void SetUserId(int32_t id) = 0;
  virtual int32_t GetUserId() = 0;
  virtual void SetUserId2(int32_t id) = 0;
  // Taken over at activation.
  virtual void SetUser(IPhysicUser* user) = 0;
  virtual void Update(float seconds) = 0;
  virtual void SetUseCollisionGroup(bool use) = 0;
  virtual const char* SetCollisionGroupName(const char* text) = 0;
  virtual void ReservedPose(float a, float b, float c, float d, float e, float f) = 0;
  virtual void ReservedPose2(float a, float b, float c, float d, float e, float f, float g) = 0;
  // The mesh nearest to the point, -1 for none; unused are not read.
  virtual int32_t FindNearestSurfacePoint(float x, float y, float z, float unused1, float unused2, float unused3,
                                          IPhysicRigidBody* body, CVector* worldPoint, CVector* worldNormal,
                                          CVector* localPoint, CVector* localNormal) = 0;
  // flags go through to the part's mode change.
  virtual void AddForceAtPosition(int32_t mesh, float fx, float fy, float fz, float x, float y, float z,
                                  int32_t flags) = 0;
  virtual void AddScaledForceAtPosition(int32_t mesh, float fx, float fy, float fz, float x, float y, float z,
                                        int32_t flags) = 0;
  virtual void AddVelocityChangeAtPosition(int32_t mesh, float vx, float vy, float vz, float x, float y,
                                           float z, int32_t flags) = 0;
  virtual void SetPartAngularVelocity(int32_t mesh, float x, float y, float z, int32_t flags) = 0;
  virtual void ApplyPush(int32_t mesh, float x, float y, float z, float vx, float vy, float vz, int32_t kind,
                         int32_t flags) = 0;
  virtual void ReturnAllPartsToAnimation() = 0;
  virtual void AttachRope(int32_t mesh, float x, float y, float z, int32_t flags, const char* name,
                          uint8_t ropeValue, float dx, float dy, float dz) = 0;
  virtual void AttachRopeByBone(int32_t bone, float x, float y, float z, int32_t flags, const char* name,
                                uint8_t ropeValue, float dx, float dy, float dz) = 0;
  virtual void SetRopeEnabled(const char* name, int32_t enabled) = 0;
  // Six values each: three rope distances and an end velocity.
  virtual void SetRopeMotion(const char* name, const float* from, const float* to, float duration,
                             int32_t releaseAtEnd) = 0;
  virtual void SetRopeDistancesAndPosition(const char* name, const float* values) = 0;
  virtual void DetachRope(const char* name) = 0;
  // 0 this face, 1 the object, 8 its activator user face; the kinds add their own.
  virtual bool QueryInterface(int32_t kind, void** out) = 0;
  // The kinds' own values.
  virtual void SetUserWord1(intptr_t word) = 0;
  virtual void SetUserWord2(intptr_t word) = 0;
  virtual void SetUserFlag1(bool flag) = 0;
  virtual void SetUserFlag2(bool flag) = 0;
  virtual void SetUserFlag3(bool flag) = 0;
  virtual intptr_t GetUserWord1() = 0;
  virtual intptr_t GetUserWord2() = 0;
  virtual int32_t GetPartCount() = 0;
  virtual IPhysicRigidBody* GetPartBody(int32_t part) = 0;
  virtual int32_t FindPart(const char* name) = 0;
  virtual const char* GetPartName(int32_t part) = 0;
  virtual void SetUserFloat1(float value) = 0;
  virtual void SetUserFloat2(float value) = 0;
  virtual void SetUserInt3(int32_t value) = 0;
  virtual void SetUserFloat4(float value) = 0;
  virtual void SetPartValues(int32_t part, float a, int32_t b, float c) = 0;

 protected:
  ~IPhysicObject() = default;
};

class IPhysicDecoration : public IPhysicObject {
 public:
  virtual bool HasSingleDynamicPart() = 0;
  virtual void GetSingleDynamicPartPosition(CVector& out) = 0;
  virtual void GetSingleDynamicPartOrientation(Quaternion& out) = 0;
  virtual void SetModelBinding(const DecorationBinding& binding) = 0;
  virtual void BreakTrigger(int32_t trigger) = 0;
  virtual void ReservedSignal() = 0;
  virtual void BreakTriggerAt(int32_t trigger, float x, float y, float z, float value) = 0;
  virtual void BreakTriggerAtObject(int32_t trigger, float value) = 0;
  virtual void SetPendingImpulse(float x, float y, float z, float value) = 0;
  virtual void SetPendingImpulseAtObject(float value) = 0;
  virtual void Step(const DecorationStepRecord& record, bool writeMatrices, float seconds) = 0;
  virtual void UpdateStaticObject() = 0;
  virtual int32_t RaycastTriggers(float a, float b, float c, float d, float e, float f, CVector& out) = 0;
  virtual void GetTriggerPosition(CVector& out, int32_t trigger) = 0;
  virtual int32_t FindTrigger(const CStr& name) = 0;
  virtual int32_t GetSavedSize() = 0;
  virtual void SaveState(void* buffer) = 0;

 protected:
  ~IPhysicDecoration() = default;
};

class IPhysicRagdoll : public IPhysicObject {
 public:
  virtual bool IsRootDynamic() = 0;
  virtual void GetRootPosition(CVector& out) = 0;
  virtual void GetRootOrientation(Quaternion& out) = 0;
  virtual void GetRootMatrix(Matrix44& out) = 0;
  virtual void AttachSkeleton(const RagdollSkeletonBinding& binding) = 0;
  virtual void SetDynamic() = 0;
  virtual void SetRootPush(float dx, float dy, float dz, float strength, float sx, float sy, float sz) = 0;
  virtual void ReservedA(int32_t a, int32_t b) = 0;
  virtual void ReservedB(int32_t a, int32_t b, int32_t c) = 0;
  virtual int32_t GetSavedStateSize() = 0;
  virtual void SaveState(void* buffer) = 0;

 protected:
  ~IPhysicRagdoll() = default;
};

class IPhysicCar : public IPhysicObject {
 public:
  virtual void GetGroundPosition(CVector& out) = 0;
  virtual void GetGroundOrientation(Quaternion& out) = 0;
  virtual void GetGroundMatrix(Matrix44& out) = 0;
  virtual void UpdateGround(int32_t a, int32_t b) = 0;
  virtual int32_t GetSavedStateSize() = 0;
  virtual void SaveState(void* buffer) = 0;

 protected:
  ~IPhysicCar() = default;
};

}  // namespace tln
