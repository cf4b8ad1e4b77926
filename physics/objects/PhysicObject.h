#pragma once
// The common base of the compound physics objects (decoration, ragdoll, car): pose and world
// matrices, bounds, the part bodies with their bookkeeping (animated, physical, awake, lock
// counters, countdowns), owner, user and callbacks, the contact queue, named ropes, and the
// activator face that switches the object on and off.
//
// cObject does not derive from IPhysicObject itself: cObjectFace<Face> joins the object base to
// one face (IPhysicDecoration, IPhysicRagdoll, IPhysicCar), so that every object has exactly one
// IPhysicObject and its operations answer alike from the face and from the base.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/maths.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicObject.h"
#include "physics/IPhysicObjectTemplate.h"
#include "physics/PhysicContact.h"
#include "physics/engine/ObjectContacts.h"
#include "physics/primitives/FlagArray.h"

namespace tln {

class Mesh;
class IPhysicRope;
class cEngineNovodex;

// What an object reads of its owner, a model instance of the model layer above this one, which
// installs the reader before it makes objects. Every entry may be null (the object then reads
// kind 0, identity matrices and mass 0).
struct ModelInstanceReader {
  // The lock kind of a mesh (1: held by the animation).
  int32_t (*meshKind)(ModelInstance* owner, int32_t mesh) = nullptr;
  // The instance's matrix of a mesh and its world matrix; false when it has none.
  bool (*meshMatrix)(ModelInstance* owner, int32_t mesh, Matrix44* out) = nullptr;
  bool (*worldMatrix)(ModelInstance* owner, Matrix44* out) = nullptr;
  // The mass of a model geometry (a shape's user value).
  float (*geometryMass)(ModelInstance* owner, int32_t geometry) = nullptr;
  // A mesh's type (1 skinned, 2 bound to one bone, 3 none; -1 without the mesh) and its bones.
  int32_t (*meshType)(ModelInstance* owner, int32_t mesh) = nullptr;
  int32_t (*meshBoneCount)(ModelInstance* owner, int32_t mesh) = nullptr;
  int32_t (*meshBone)(ModelInstance* owner, int32_t mesh, int32_t index) = nullptr;
  // The nearest surface point of a mesh to a point in the mesh's frame; false when none.
  bool (*nearestSurfacePoint)(ModelInstance* owner, int32_t mesh, const CVector& point, CVector* surface,
                              CVector* normal, float* distance) = nullptr;
  // The model's mesh of the index (a cloth's source), or null.
  Mesh* (*mesh)(ModelInstance* owner, int32_t mesh) = nullptr;
};
void SetModelInstanceReader(const ModelInstanceReader& reader);
const ModelInstanceReader& GetModelInstanceReader();

// What a ragdoll reads of its skeleton, a class of the model layer above this one, which
// installs the reader. Entries may be null: the skeleton then has no bones.
struct SkeletonReader {
  int32_t (*boneCount)(const cSkeleton* skeleton) = nullptr;
  int32_t (*boneParent)(const cSkeleton* skeleton, int32_t bone) = nullptr;
  const Matrix44* (*bindMatrix)(const cSkeleton* skeleton, int32_t bone) = nullptr;
  const Matrix44* (*inverseBindMatrix)(const cSkeleton* skeleton, int32_t bone) = nullptr;
  // Whether bone lies in the subtree below ancestor.
  bool (*isDescendant)(const cSkeleton* skeleton, int32_t bone, int32_t ancestor) = nullptr;
};
void SetSkeletonReader(const SkeletonReader& reader);
const SkeletonReader& GetSkeletonReader();

// A countdown of seconds.
struct PartTimer {
  bool running = false;
  float duration = 0.0f;
  float elapsed = 0.0f;
  float defaultDuration = 0.0f;

  void Start() {
    running = true;
    duration = defaultDuration;
    elapsed = 0.0f;
  }
  void Advance(float dt) {
    if (running && duration >= elapsed) elapsed += dt;
  }
  bool Expired() const { return running && duration < elapsed; }
  void Stop() {
    running = false;
    duration = 0.0f;
    elapsed = 0.0f;
  }
};

// A named rope of the object and its scripted end motion: from and to hold three rope
// distances and an end velocity each.
struct RopeEntry {
  IPhysicRope* rope = nullptr;
  int32_t enabled = 0;
  float from[6] = {};
  float to[6] = {};
  float duration = 0.0f;
  int32_t releaseAtEnd = 0;
  float elapsed = 0.0f;
};

class cObject : public cObjectEvents, public IPhysicActivatorUser {
 public:
  // Kinds of QueryInterface.
  static constexpr int32_t kFaceKind = 0;
  static constexpr int32_t kObjectKind = 1;
  static constexpr int32_t kActivatorUserKind = 8;

  cObject(int32_t objectKind, cEngineNovodex* engine, IPhysicObjectTemplate* objectTemplate);
  virtual ~cObject();
  cObject(const cObject&) = delete;
  cObject& operator=(const cObject&) = delete;

  // The object's one IPhysicObject.
  virtual IPhysicObject* Face() = 0;
  // The base's answers: 0 the face, 1 the object, 8 the activator face; the kinds answer their
  // own (and not 8).
  virtual bool QueryInterfaceOf(int32_t kind, void** out);

  // ---- the IPhysicObject operations the base answers ----
  int32_t GetObjectKind() const { return m_objectKind; }
  int32_t GetPhysicsType() const { return m_physicsType; }
  bool HasDynamicParts() const { return !m_dynamicParts.empty(); }
  bool HasAnimatedKinematicParts() const { return !m_animatedParts.empty() && m_mode == 2; }
  bool HasBrokenJoint() { return CheckBrokenJoints(); }
  const char* SetName(const char* text);
  const char* GetName() const { return m_name; }
  void SetOwner(ModelInstance* owner, intptr_t userValue, PhysicObjectCallback sleep, PhysicObjectCallback wake);
  int32_t LockMesh(int32_t mesh);
  void UpdateMeshLock(int32_t mesh);
  bool IsPartLocked(int32_t part) const;
  void SetPosition(float x, float y, float z);
  void SetScale(float x, float y, float z);
  void SetOrientation(Quaternion orientation);
  void SetPose(CVector position, CVector scale, Quaternion orientation);
  void SetBounds(const float* bounds);
  void SetPartMassScale(float scale) { m_partMassScale = scale; }
  void SetUserFlag(bool flag) { m_userFlag = flag; }
  bool GetUserFlag() const { return m_userFlag; }
  void SetSleepDelay(float seconds);
  float GetSleepDelay() const { return m_sleepTimer.defaultDuration; }
  void SetSecondDelay(float seconds);
  float GetSecondDelay() const { return m_secondTimerDefault.defaultDuration; }
  void SetThirdDelay(float seconds);
  float GetThirdDelay() const { return m_thirdTimerDefault.defaultDuration; }
  void SetUserId(int32_t id) { m_userId = id; }
  int32_t GetUserId() const { return m_userId; }
  void SetUserId2(int32_t id) { m_userId2 = id; }
  int32_t GetUserId2() const { return m_userId2; }
  void SetUser(IPhysicUser* user) { m_pendingUser = user; }
  void Update(float seconds);
  void SetUseCollisionGroup(bool use) { m_useCollisionGroup = use; }
  const char* SetCollisionGroupName(const char* text);
  int32_t FindNearestSurfacePoint(float x, float y, float z, IPhysicRigidBody* body, CVector* worldPoint,
                                  CVector* worldNormal, CVector* localPoint, CVector* localNormal);
  void AddForceAtPosition(int32_t mesh, CVector force, CVector position, int32_t flags);
  void AddScaledForceAtPosition(int32_t mesh, CVector force, CVector position, int32_t flags);
  void AddVelocityChangeAtPosition(int32_t mesh, CVector change, CVector position, int32_t flags);
  void SetPartAngularVelocity(int32_t mesh, CVector velocity, int32_t flags);
  void ApplyPush(int32_t mesh, CVector position, CVector vector, int32_t kind, int32_t flags);
  void ReturnAllPartsToAnimation();
  void AttachRope(int32_t mesh, bool byBone, CVector end, int32_t flags, const char* name, uint8_t ropeValue,
                  CVector direction);
  void SetRopeEnabled(const char* name, int32_t enabled);
  void SetRopeMotion(const char* name, const float* from, const float* to, float duration, int32_t releaseAtEnd);
  void SetRopeDistancesAndPosition(const char* name, const float* values);
  void DetachRope(const char* name);

  // ---- hooks ----
  virtual void Activate();
  virtual void Deactivate();
  virtual void DebugDraw();
  virtual void OnUpdate(float) {}
  virtual bool CreateParts() { return false; }
  virtual void ReleaseParts() {}
  virtual void ReleasePart(int32_t, int32_t) {}
  virtual bool SetPartMode(int32_t part, int32_t mode, std::set<int32_t>* touched, int32_t flags);
  virtual void OnModeHook(int32_t) {}
  virtual bool OnStaticMode(int32_t) { return false; }
  virtual bool CheckBrokenJoints() { return false; }
  virtual void OnModeChanged(int32_t, bool, bool) {}
  virtual void OnPoseChanged(CVector, CVector, Quaternion) {}
  virtual void UpdateBoundsFromPose();
  virtual void ReleaseStatic() {}
  virtual int32_t GetPartOfMesh(int32_t) { return -1; }
  virtual int32_t GetPartOfBone(int32_t) { return -1; }
  virtual void CollectMeshesOfPart(IPhysicRigidBody*, std::set<int32_t>* out) {
    if (out) out->clear();
  }

  // The scene is going and takes the bodies and ropes with it: forget them.
  virtual void ForgetResources();

  // ---- part control ----
  void SetMode(int32_t mode, bool byActivator, bool byUser);
  void ResetParts();
  void ReturnPartToAnimation(int32_t part);
  int32_t PreparePartForPush(int32_t mesh, int32_t flags);
  int32_t PreparePartForPushByBone(int32_t bone, int32_t flags);
  void UpdateMatrices();
  void UpdateBounds();

  // ---- cObjectEvents ----
  bool QueueContactReport(const PhysicContact& contact) override;
  void FlushContactReports() override;
  void OnBodyWake(IPhysicRigidBody* body) override;
  void OnBodySleep(IPhysicRigidBody* body) override;

  // ---- IPhysicActivatorUser ----
  int32_t GetUserType() override { return 1; }
  void OnActivate() override;
  void OnDeactivate() override;

  // ---- reading, for the engine and tests ----
  bool IsActive() const { return m_active; }
  int32_t GetMode() const { return m_mode; }
  int32_t GetPartCountNow() const { return m_partCount; }
  IPhysicRigidBody* PartBody(int32_t part) const;
  const std::set<int32_t>& AnimatedParts() const { return m_animatedParts; }
  const std::set<int32_t>& PhysicalParts() const { return m_physicalParts; }
  const std::set<int32_t>& DynamicParts() const { return m_dynamicParts; }
  const std::set<int32_t>& KinematicParts() const { return m_kinematicParts; }
  bool IsPartAwake(int32_t part) const { return m_awakeParts.Get(part) != 0; }
  int32_t AwakePartCount() const { return m_awakeParts.GetSetCount(); }
  int32_t LockCounter(int32_t part) const;
  bool IsUndisturbed() const { return m_undisturbed; }
  const float* GetBounds() const { return m_bounds; }
  const CVector& GetPositionNow() const { return m_position; }
  const CVector& GetScaleNow() const { return m_scale; }
  const Quaternion& GetOrientationNow() const { return m_orientation; }
  const Matrix44& World() const { return m_world; }
  bool MatricesValid() const { return m_matricesValid; }
  size_t QueuedContactCount() const { return m_contactQueue.size(); }
  const RopeEntry* FindRope(const char* name) const;
  const PartTimer& FirstTimer(int32_t part) const { return m_firstTimers[static_cast<size_t>(part)]; }

 protected:
  // The owner's lock kind of a mesh (1 held by the animation); 0 without an owner.
  int32_t MeshLockKind(int32_t mesh) const;
  // Body operations of a push, after the preparation: null when the push has nothing to act on.
  IPhysicRigidBody* PushTarget(int32_t mesh, int32_t flags);
  void GivePartGroup(IPhysicRigidBody* body);
  void SetAwakeIfDynamic(int32_t part);
  // Releases every part body through the engine and forgets it (concrete destructors).
  void ReleaseAllBodies();
  // Sizes the bodies array (all null) to count parts.
  void SizeParts(int32_t count);

  cEngineNovodex* m_engine = nullptr;
  IPhysicObjectTemplate* m_objectTemplate = nullptr;
  IPhysicUser* m_pendingUser = nullptr;
  IPhysicUser* m_activeUser = nullptr;
  std::vector<PhysicContact> m_contactQueue;
  int32_t m_userId = -1;
  int32_t m_userId2 = -1;
  bool m_useCollisionGroup = false;
  char m_collisionGroupName[131] = {};
  ModelInstance* m_owner = nullptr;
  PhysicObjectCallback m_sleepCallback = nullptr;
  PhysicObjectCallback m_wakeCallback = nullptr;
  intptr_t m_userValue = 0;
  bool m_active = false;
  int32_t m_objectKind = 0;
  int32_t m_physicsType = 0;
  CVector m_position;
  CVector m_scale{1.0f, 1.0f, 1.0f};
  Quaternion m_orientation;
  Matrix44 m_world;
  Matrix44 m_inverseWorld;
  Matrix44 m_scaleMatrix;
  Matrix44 m_inverseScale;
  bool m_matricesValid = true;
  float m_partMassScale = 0.0f;
  int32_t m_partCount = 0;
  FlagArray m_awakeParts;
  std::vector<IPhysicRigidBody*> m_bodies;
  std::vector<PartTimer> m_firstTimers, m_secondTimers, m_thirdTimers;
  std::set<int32_t> m_dynamicParts;
  std::set<int32_t> m_kinematicParts;
  std::set<int32_t> m_animatedParts;
  std::set<int32_t> m_physicalParts;
  std::vector<int32_t> m_lockCounters;
  intptr_t m_classWord1 = 0;
  intptr_t m_classWord2 = 0;
  int32_t m_staticEntry = -1;
  int32_t m_mode = 0;
  bool m_activatedByActivator = false;
  bool m_userFlag = true;
  PartTimer m_sleepTimer, m_secondTimerDefault, m_thirdTimerDefault;
  bool m_allAsleep = true;
  bool m_undisturbed = true;
  CVector m_lastPosition;
  CVector m_lastScale{1.0f, 1.0f, 1.0f};
  Quaternion m_lastOrientation;
  float m_bounds[6] = {};
  std::map<std::string, RopeEntry> m_ropes;
  char m_name[256] = {};

 private:
  void RunRopeMotions(float dt);
  // The common steps of the two preparations; tellWake: the wake callback at the end.
  int32_t PreparePart(int32_t part, int32_t flags, bool tellWake);
  bool HasParts() const { return m_partCount > 0 && !m_bodies.empty(); }
};

// World matrix of a pose: the rotation's rows scaled, then the translation.
Matrix44 PoseMatrix(const CVector& position, const CVector& scale, const Quaternion& orientation);

// The object base joined to one face: every IPhysicObject operation the base answers is
// answered here from it; the kinds override the rest (and may override these).
template <class FaceType>
class cObjectFace : public FaceType, public cObject {
 public:
  cObjectFace(int32_t objectKind, cEngineNovodex* engine, IPhysicObjectTemplate* objectTemplate)
      : cObject(objectKind, engine, objectTemplate) {}

  IPhysicObject* Face() override { return this; }
  bool QueryInterface(int32_t kind, void** out) override { return QueryInterfaceOf(kind, out); }

  int32_t GetObjectKind() override { return cObject::GetObjectKind(); }
  void Reserved(int32_t) override {}
  int32_t GetPhysicsType() override { return cObject::GetPhysicsType(); }
  bool HasDynamicParts() override { return cObject::HasDynamicParts(); }
  bool HasAnimatedKinematicParts() override { return cObject::HasAnimatedKinematicParts(); }
  bool HasBrokenJoint() override { return cObject::HasBrokenJoint(); }
  const char* SetName(const char* text) override { return cObject::SetName(text); }
  const char* GetName() override { return cObject::GetName(); }
  void SetOwner(ModelInstance* owner, intptr_t userValue, PhysicObjectCallback sleep,
                PhysicObjectCallback wake) override {
    cObject::SetOwner(owner, userValue, sleep, wake);
  }
  int32_t LockMesh(int32_t mesh) override { return cObject::LockMesh(mesh); }
  void UpdateMeshLock(int32_t mesh) override { cObject::UpdateMeshLock(mesh); }
  bool IsPartLocked(int32_t part) override { return cObject::IsPartLocked(part); }
  int32_t ReservedQuery(int32_t) override { return -1; }
  void SetPosition(float x, float y, float z) override { cObject::SetPosition(x, y, z); }
  void SetScale(float x, float y, float z) override { cObject::SetScale(x, y, z); }
  void SetOrientation(Quaternion orientation) override { cObject::SetOrientation(orientation); }
  void SetPose(CVector position, CVector scale, Quaternion orientation) override {
    cObject::SetPose(position, scale, orientation);
  }
  void SetBounds(const float* bounds) override { cObject::SetBounds(bounds); }
  void SetPartMassScale(float scale) override { cObject::SetPartMassScale(scale); }
  void SetUserFlag(bool flag) override { cObject::SetUserFlag(flag); }
  bool GetUserFlag() override { return cObject::GetUserFlag(); }
  void SetSleepDelay(float seconds) override { cObject::SetSleepDelay(seconds); }
  float GetSleepDelay() override { return cObject::GetSleepDelay(); }
  void SetSecondDelay(float seconds) override { cObject::SetSecondDelay(seconds); }
  float GetSecondDelay() override { return cObject::GetSecondDelay(); }
  void SetThirdDelay(float seconds) override { cObject::SetThirdDelay(seconds); }
  float GetThirdDelay() override { return cObject::GetThirdDelay(); }
  void SetUserId(int32_t id) override { cObject::SetUserId(id); }
  int32_t GetUserId() override { return cObject::GetUserId(); }
  void SetUserId2(int32_t id) override { cObject::SetUserId2(id); }
  void SetUser(IPhysicUser* user) override { cObject::SetUser(user); }
  void Update(float seconds) override { cObject::Update(seconds); }
  void SetUseCollisionGroup(bool use) override { cObject::SetUseCollisionGroup(use); }
  const char* SetCollisionGroupName(const char* text) override { return cObject::SetCollisionGroupName(text); }
  void ReservedPose(float, float, float, float, float, float) override {}
  void ReservedPose2(float, float, float, float, float, float, float) override {}
  int32_t FindNearestSurfacePoint(float x, float y, float z, float, float, float, IPhysicRigidBody* body,
                                  CVector* worldPoint, CVector* worldNormal, CVector* localPoint,
                                  CVector* localNormal) override {
    return cObject::FindNearestSurfacePoint(x, y, z, body, worldPoint, worldNormal, localPoint, localNormal);
  }
  void AddForceAtPosition(int32_t mesh, float fx, float fy, float fz, float x, float y, float z,
                          int32_t flags) override {
    cObject::AddForceAtPosition(mesh, CVector(fx, fy, fz), CVector(x, y, z), flags);
  }
  void AddScaledForceAtPosition(int32_t mesh, float fx, float fy, float fz, float x, float y, float z,
                                int32_t flags) override {
    cObject::AddScaledForceAtPosition(mesh, CVector(fx, fy, fz), CVector(x, y, z), flags);
  }
  void AddVelocityChangeAtPosition(int32_t mesh, float vx, float vy, float vz, float x, float y, float z,
                                   int32_t flags) override {
    cObject::AddVelocityChangeAtPosition(mesh, CVector(vx, vy, vz), CVector(x, y, z), flags);
  }
  void SetPartAngularVelocity(int32_t mesh, float x, float y, float z, int32_t flags) override {
    cObject::SetPartAngularVelocity(mesh, CVector(x, y, z), flags);
  }
  void ApplyPush(int32_t mesh, float x, float y, float z, float vx, float vy, float vz, int32_t kind,
                 int32_t flags) override {
    cObject::ApplyPush(mesh, CVector(x, y, z), CVector(vx, vy, vz), kind, flags);
  }
  void ReturnAllPartsToAnimation() override { cObject::ReturnAllPartsToAnimation(); }
  void AttachRope(int32_t mesh, float x, float y, float z, int32_t flags, const char* name, uint8_t ropeValue,
                  float dx, float dy, float dz) override {
    cObject::AttachRope(mesh, false, CVector(x, y, z), flags, name, ropeValue, CVector(dx, dy, dz));
  }
  void AttachRopeByBone(int32_t bone, float x, float y, float z, int32_t flags, const char* name, uint8_t ropeValue,
                        float dx, float dy, float dz) override {
    cObject::AttachRope(bone, true, CVector(x, y, z), flags, name, ropeValue, CVector(dx, dy, dz));
  }
  void SetRopeEnabled(const char* name, int32_t enabled) override { cObject::SetRopeEnabled(name, enabled); }
  void SetRopeMotion(const char* name, const float* from, const float* to, float duration,
                     int32_t releaseAtEnd) override {
    cObject::SetRopeMotion(name, from, to, duration, releaseAtEnd);
  }
  void SetRopeDistancesAndPosition(const char* name, const float* values) override {
    cObject::SetRopeDistancesAndPosition(name, values);
  }
  void DetachRope(const char* name) override { cObject::DetachRope(name); }
};

}  // namespace tln
