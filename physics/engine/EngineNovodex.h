#pragma once
// The physics engine object: the only IPhysicEngine, and the receiver of the SDK's reports.
//
// No SDK is created by this build (InitEngine makes none), so every operation that needs the SDK
// or its scene takes its path for a missing one. The step still calls the application's
// callback, updates the character controllers, delivers pending contacts and ages the contact
// cool-downs. Tests hand the engine a recording SDK through UseSdk.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "physics/IPhysicEngine.h"
#include "physics/PhysicContact.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class IPhysicObject;
class IPhysicPrimitive;
class cCollisionGroupNovodex;
class cMaterialNovodex;
class cRigidBodyNovodex;
class cHeightFieldNovodex;
class cJointNovodex;
class cRopeNovodex;
class cWaterNovodex;
class cColliderNovodex;
class cColliderMapNovodex;
class cTriggerNovodex;
class cTriggerMapNovodex;
class cActivatorNovodex;
class cCharacterControllerNovodex;

// One side of a contact, as the cool-downs know it.
struct ContactParty {
  IPhysicObject* owner = nullptr;
  IPhysicPrimitive* primitive = nullptr;
  int32_t feature = -1;
};
// The cool-down map's order: a party without owner first, owners by address; among owner-less
// parties one without feature first, features by value; then primitives by address. Two parties
// are the same when neither orders before the other.
bool ContactPartyLess(const ContactParty& a, const ContactParty& b);

// An unordered pair of parties: (a, b) and (b, a) are one key.
struct ContactPartyPair {
  ContactParty first, second;
  ContactPartyPair(const ContactParty& a, const ContactParty& b);
  bool operator<(const ContactPartyPair& other) const;
};

class cEngineNovodex : public IPhysicEngine,
                       public NxUserContactReport,
                       public NxUserTriggerReport,
                       public NxUserOutputStream,
                       public NxUserContactModify,
                       public NxUserNotify {
 public:
  cEngineNovodex();
  ~cEngineNovodex() override;
  cEngineNovodex(const cEngineNovodex&) = delete;
  cEngineNovodex& operator=(const cEngineNovodex&) = delete;

  // ---- output, initialisation, scene, accessors ----
  void StartOutput(int unused) override;
  void EndOutput() override;
  void SetCameraProjection(float fov, float aspect, float nearZ, float farZ) override;
  void GetCameraProjection(float* fov, float* aspect, float* nearZ, float* farZ) override;
  void SetDebugCamera(float originX, float originY, float originZ, float dirX, float dirY, float dirZ, float upX,
                      float upY, float upZ) override;
  void GetDebugCamera(float* originX, float* originY, float* originZ, float* dirX, float* dirY, float* dirZ,
                      float* upX, float* upY, float* upZ) override;
  bool InitEngine(int unused1, int unused2) override;
  void SetEventCallback(PhysicsEventCallback callback) override { m_callback = callback; }
  bool CreateScene(bool hardware) override;
  void ReleaseScene() override;
  void ClearLoadedNames() override;
  void ResetLoadedNames() override;
  int GetOne() override { return 1; }
  int IsHardwareScene() override { return m_hardwareScene; }
  IPhysicCooker* GetCooker() override { return m_cooker; }
  IPhysicStaticGeometry* GetStaticGeometry() override { return m_staticGeometry; }

  // ---- creation ----
  IPhysicCollisionGroup* CreateCollisionGroup(const char* name) override;
  IPhysicMaterial* CreateMaterial(const char* name) override;
  IPhysicRigidBody* CreateRigidBody(const char* name) override;
  IPhysicRigidBody* CreateRigidBodyFromState(bool keepName, const void* record, int32_t size) override;
  IPhysicHeightField* CreateHeightField(const char* name, const float* heights, const uint16_t* materials, int columns, int rows,
                                        float sizeX, float sizeZ) override;
  IPhysicJoint* CreateJoint(const char* name, IPhysicRigidBody* body1, IPhysicRigidBody* body2, int kind) override;
  IPhysicJoint* CreateJointFromState(bool keepName, const void* record, int32_t size) override;
  IPhysicCollider* CreateCollider(const char* name, const char* material1, const char* material2) override;
  IPhysicColliderMap* CreateColliderMap(const char* name, int columns, int rows, int cellSize) override;
  IPhysicTrigger* CreateTrigger(const char* name) override;
  IPhysicTrigger* CreateTriggerFromState(const char* name, const void* record) override;
  IPhysicTriggerMap* CreateTriggerMap(const char* name, int columns, int rows) override;
  IPhysicWater* CreateWater(const char* name, const float* levels, int columns, int rows, float sizeX,
                            float sizeZ) override;
  IPhysicEffect* CreateEffect(const char* name, int capacity, int stride, int positionOffset, int velocityOffset,
                              int lifeOffset, int idOffset, int linkOffset) override;
  IPhysicEffect* CreateEffectFromData(bool keepName, const void* record) override;
  IPhysicCharacterController* CreateCharacterController(const char* name) override;
  IPhysicActivator* CreateActivator(const char* name) override;
  IPhysicCloth* CreateCloth(const char* name) override;
  IPhysicRope* CreateRope(const char* name, IPhysicRigidBody* body) override;
  IPhysicDecorationTemplate* CreateDecorationTemplate() override;
  IPhysicDecoration* CreateDecoration(IPhysicDecorationTemplate* objectTemplate) override;
  IPhysicDecoration* CreateDecorationFromState(IPhysicDecorationTemplate* objectTemplate, const void* record,
                                               int* read) override;
  IPhysicRagdollTemplate* CreateRagdollTemplate(int jointCapacity, int partCapacity) override;
  IPhysicRagdoll* CreateRagdoll(IPhysicRagdollTemplate* objectTemplate) override;
  IPhysicRagdoll* CreateRagdollFromState(IPhysicRagdollTemplate* objectTemplate, const RagdollSavedState* record,
                                         int* read) override;
  IPhysicCarTemplate* CreateCarTemplate() override;
  IPhysicCar* CreateCar(IPhysicCarTemplate* objectTemplate) override;
  IPhysicCar* CreateCarFromState(IPhysicCarTemplate* objectTemplate, const CarSavedState* record,
                                 int* read) override;

  // ---- lookups and group pairs ----
  IPhysicCollisionGroup* FindCollisionGroup(const char* name) override;
  IPhysicCollisionGroup* FindCollisionGroupEither(const char* first, const char* second) override;
  void GetCollidingGroups(const char* name, std::vector<IPhysicCollisionGroup*>& out) override;
  IPhysicMaterial* FindMaterial(const char* name) override;
  void* ReservedLookup1(const char*) override { return nullptr; }
  void* ReservedLookup2(const char*) override { return nullptr; }
  void* ReservedLookup3(const char*) override { return nullptr; }
  void* ReservedLookup4(const char*) override { return nullptr; }
  IPhysicActivator* FindActivator(const char* name) override;
  void SetGroupsCollide(const char* first, const char* second) override;
  void ReleaseAllCollisionGroups() override;

  // ---- activation and release ----
  void ReleaseMaterial(IPhysicMaterial* material) override;
  void ReleaseMaterialByName(const char* name) override;
  void ReservedMaterialOperation() override {}
  void ActivateRigidBody(IPhysicRigidBody* body) override;
  void DeactivateRigidBody(IPhysicRigidBody* body) override;
  void ReleaseRigidBody(IPhysicRigidBody* body) override;
  void ReleaseAllRigidBodies() override;
  void ActivateHeightField(IPhysicHeightField* field) override;
  void DeactivateHeightField(IPhysicHeightField* field) override;
  void ReleaseHeightField(IPhysicHeightField* field) override;
  void ActivateJoint(IPhysicJoint* joint) override;
  void DeactivateJoint(IPhysicJoint* joint) override;
  void ReleaseJoint(IPhysicJoint* joint) override;
  void ReservedJointOperation() override {}
  void ActivateCollider(IPhysicCollider* collider) override;
  void DeactivateCollider(IPhysicCollider* collider) override;
  void ReleaseCollider(IPhysicCollider* collider) override;
  void ReleaseAllColliders() override;
  void ActivateColliderMap(IPhysicColliderMap* map) override;
  void DeactivateColliderMap(IPhysicColliderMap* map) override;
  void ReleaseColliderMap(IPhysicColliderMap* map) override;
  void ActivateTrigger(IPhysicTrigger* trigger) override;
  void DeactivateTrigger(IPhysicTrigger* trigger) override;
  void ReleaseTrigger(IPhysicTrigger* trigger) override;
  void ActivateTriggerMap(IPhysicTriggerMap* map) override;
  void DeactivateTriggerMap(IPhysicTriggerMap* map) override;
  void ReleaseTriggerMap(IPhysicTriggerMap* map) override;
  void ActivateWater(IPhysicWater* water) override;
  void DeactivateWater(IPhysicWater* water) override;
  void ReleaseWater(IPhysicWater* water) override;
  void ActivateEffect(IPhysicEffect* effect) override;
  void DeactivateEffect(IPhysicEffect* effect) override;
  void ReleaseEffect(IPhysicEffect* effect) override;
  void ActivateCharacterController(IPhysicCharacterController* controller) override;
  void DeactivateCharacterController(IPhysicCharacterController* controller) override;
  void ReleaseCharacterController(IPhysicCharacterController* controller) override;
  // The controllers are updated by the step; this is the console's name for nothing.
  void UpdateAllCharacterControllers() override {}
  void ActivateActivator(IPhysicActivator* activator) override;
  void DeactivateActivator(IPhysicActivator* activator) override;
  void ReleaseActivator(IPhysicActivator* activator) override;
  void ActivateCloth(IPhysicCloth* cloth) override;
  void DeactivateCloth(IPhysicCloth* cloth) override;
  void ReleaseCloth(IPhysicCloth* cloth) override;
  void ActivateRope(IPhysicRope* rope) override;
  void DeactivateRope(IPhysicRope* rope) override;
  void ReleaseRope(IPhysicRope* rope) override;
  void ActivateDecoration(IPhysicDecoration* decoration) override;
  void DeactivateDecoration(IPhysicDecoration* decoration) override;
  void ReleaseDecorationTemplate(IPhysicDecorationTemplate* objectTemplate) override;
  void ReleaseDecoration(IPhysicDecoration* decoration) override;
  void ActivateRagdoll(IPhysicRagdoll* ragdoll) override;
  void DeactivateRagdoll(IPhysicRagdoll* ragdoll) override;
  void ReleaseRagdollTemplate(IPhysicRagdollTemplate* objectTemplate) override;
  void ReleaseRagdoll(IPhysicRagdoll* ragdoll) override;
  void ActivateCar(IPhysicCar* car) override;
  void DeactivateCar(IPhysicCar* car) override;
  void ReleaseCarTemplate(IPhysicCarTemplate* objectTemplate) override;
  void ReleaseCar(IPhysicCar* car) override;

  // ---- world ----
  void SetGravity(float x, float y, float z) override;
  CVector* GetGravity(CVector* out) override;
  void ReservedWorldOperation1() override {}
  void ReservedWorldOperation2() override {}
  void ReservedWorldOperation3() override {}
  void ReservedWorldOperation4() override {}
  void ReservedWorldOperation5() override {}
  void ReservedWorldOperation6() override {}

  // ---- step, queries, debug output, statistics, dump ----
  void Simulate(float step, bool debugDraw) override;
  bool RaycastStatic(float originX, float originY, float originZ, float dirX, float dirY, float dirZ, CVector* point,
                     CVector* normal) override;
  bool RaycastAny(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                  float maxDistance) override;
  void SetVisualizationScale(float scale) override;
  int GetDebugPointCount() override;
  void GetDebugPoint(int index, CVector* position, uint32_t* colour) override;
  int GetDebugLineCount() override;
  void GetDebugLine(int index, CVector* start, CVector* end, uint32_t* colour) override;
  int GetDebugTriangleCount() override;
  void GetDebugTriangle(int index, CVector* corner1, CVector* corner2, CVector* corner3, uint32_t* colour) override;
  void ClearDebugRecords() override;
  int GetEngineActorCount() override;
  int GetEngineAwakeActorCount() override;
  int GetEngineJointCount() override;
  int GetRigidBodyCount() override;
  int GetJointCount() override;
  int GetTriggerCount() override { return 0; }
  int GetSimulateTime() override { return m_simulateTime; }
  int GetPreProcessTime() override { return m_preProcessTime; }
  int GetPostProcessTime() override { return m_postProcessTime; }
  int GetErrorCode() override { return m_errorCode; }
  void StartTest() override;
  bool IsTesting() override { return m_testing; }
  int GetTestInt0() override { return m_testInts[0]; }
  int GetTestInt1() override { return m_testInts[1]; }
  int GetTestInt2() override { return m_testInts[2]; }
  int GetTestInt3() override { return m_testInts[3]; }
  int EndTest() override;
  int DumpResources() override;

  // ---- the SDK's output stream ----
  void reportError(NxErrorCode code, const char* message, const char* file, int line) override;
  NxAssertResponse reportAssertViolation(const char* message, const char* file, int line) override;
  void print(const char* message) override;

  // ---- the SDK's reports ----
  void onContactNotify(NxContactPair& pair, NxU32 events) override;
  void onTrigger(NxShape& triggerShape, NxShape& otherShape, NxTriggerFlag status) override;
  bool onContactConstraint(NxU32& changeFlags, const NxShape* shape0, const NxShape* shape1, NxU32 featureIndex0,
                           NxU32 featureIndex1, NxContactCallbackData& data) override;
  bool onJointBreak(NxReal breakingImpulse, NxJoint& brokenJoint) override;
  void onWake(NxActor** actors, NxU32 count) override;
  void onSleep(NxActor** actors, NxU32 count) override;

  // ---- engine methods the facade's objects call ----
  void WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteInternalLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A character controller pushed a body.
  void ReportControllerHit(IPhysicCharacterController* controller, IPhysicObject* owner, IPhysicRigidBody* body,
                           float x, float y, float z, float pushX, float pushY, float pushZ, float frictionX,
                           float frictionY, float frictionZ, float scalar);
  bool DeliverContact(const PhysicContact& contact);
  bool StartContactCooldown(const ContactParty& a, const ContactParty& b, float seconds);
  void FlushPendingContacts();
  void AgeContactCooldowns(float step);
  void AddDebugPoint(float x, float y, float z, uint32_t colour);
  void AddDebugLine(float x0, float y0, float z0, float x1, float y1, float z1, uint32_t colour);
  void AddDebugTriangle(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2,
                        uint32_t colour);
  void DrawAwakeBodyMarker(IPhysicRigidBody* body);
  // The objects' own debug lines, with debugDraw on.
  void DebugWalk();
  IPhysicRigidBody* FindLoadedRigidBody(const char* savedName);
  // A trigger from a saved record of size bytes (CreateTriggerFromState trusts the sizes the
  // record states of itself); a record that does not check gives the defaults and a log line.
  IPhysicTrigger* CreateTriggerFromRecord(const char* name, const void* record, size_t size);
  // Likewise an effect (CreateEffectFromData trusts the sizes the record states of itself).
  IPhysicEffect* CreateEffectFromRecord(bool keepName, const void* record, size_t size);
  // Likewise a decoration and a car from a saved record of size bytes.
  IPhysicDecoration* CreateDecorationFromRecord(IPhysicDecorationTemplate* objectTemplate, const void* record,
                                                size_t size, int* read) override;
  IPhysicRagdoll* CreateRagdollFromRecord(IPhysicRagdollTemplate* objectTemplate, const void* record, size_t size,
                                          int* read) override;
  IPhysicCar* CreateCarFromRecord(IPhysicCarTemplate* objectTemplate, const void* record, size_t size,
                                  int* read) override;
  // The compound objects let go of their bodies, joints, triggers and ropes (the scene deletes
  // them); ReleaseObjects deletes the objects themselves.
  void ForgetObjectResources();
  void ReleaseObjects();
  size_t GetDecorationCount() const { return m_decorations.size(); }
  size_t GetCarCount() const { return m_cars.size(); }
  size_t GetRagdollCount() const { return m_ragdolls.size(); }
  // Whether the layer can read cooked bytes (a convex or a triangle mesh); a line is logged when
  // it cannot.
  bool CanReadCooked(const void* data, int32_t size, bool triangleMesh);
  // The collider answering for a pair of SDK material indices, in either order.
  IPhysicCollider* FindCollider(uint32_t firstIndex, uint32_t secondIndex) const;
  IPhysicTriggerMap* GetCurrentTriggerMap() const { return m_currentTriggerMap; }
  IPhysicColliderMap* GetCurrentColliderMap() const { return m_currentColliderMap; }
  // A record, stream or table from outside that was refused: one line in the main log while it
  // is open, whether output is started or not.
  void ReportBadRecord(const char* kind, const char* reason);
  float GetLastStepLength() const { return m_lastStep; }
  size_t GetContactCooldownCount() const { return m_cooldownPairs.size(); }

  // Test seams, never used by the program: the SDK the engine works with (its release is the
  // engine's, as for one it made itself), and the two logs opened as InitEngine opens them.
  void UseSdk(NxPhysicsSDK* sdk) { m_sdk = sdk; }
  // The folder of the three logs (the working folder while empty), ending without a slash: the
  // game puts them beside its own log.
  void SetLogFolder(const std::string& folder) { m_logFolder = folder; }
  std::string LogPath(const char* file) const { return m_logFolder.empty() ? file : m_logFolder + "/" + file; }
  NxScene* GetScene() const { return m_scene; }
  void OpenLogs();

 private:
  struct DebugPoint {
    CVector position;
    uint32_t colour;
  };
  struct DebugLine {
    CVector start, end;
    uint32_t colour;
  };
  struct DebugTriangle {
    CVector corners[3];
    uint32_t colour;
  };
  struct GroupEntry {
    int32_t number;
    cCollisionGroupNovodex* group;
  };
  struct GroupPair {
    cCollisionGroupNovodex* groupA;
    int32_t numberA;
    cCollisionGroupNovodex* groupB;
    int32_t numberB;
  };

  void CreateDefaultResources();
  void ReleaseDefaultResources();
  void ReleaseStaticGeometry();
  void CloseLogs();
  void WriteTo(FILE* file, const char* format, va_list args);
  // One line to the main log when it is open, whether output is started or not.
  void WriteHeaderLine(FILE* file, const char* text);
  // One receiver's view of a contact pair.
  struct ContactSide {
    IPhysicObject* owner;
    IPhysicObject* otherOwner;
    IPhysicRigidBody* body;
    IPhysicRigidBody* otherBody;
    PhysicState state;
    PhysicState otherState;
    int32_t contactWithId;
    CVector impulse;
  };
  void ReportContactPair(const NxContactPair& pair, IPhysicPrimitive* userA, IPhysicPrimitive* userB);
  void DeliverSide(PhysicContactType type, const ContactSide& side, const CVector& point, const CVector& normal,
                   const CVector& normalForce, const CVector& tangentForce, float separation);
  void CallEventCallback(int kind);
  void EnableGroupPair(int32_t a, int32_t b, bool enable);

  std::string m_logFolder;
  bool m_outputStarted = false;
  FILE* m_mainLog = nullptr;
  FILE* m_internalLog = nullptr;
  int m_hardwareScene = 0;
  // The cooker and the static geometry are made with the scene's default resources.
  IPhysicCooker* m_cooker = nullptr;
  IPhysicStaticGeometry* m_staticGeometry = nullptr;

  // Registries, keyed by the resource's name as bytes. Placeholder: only the kinds built so far
  // have one; each later kind adds its own (and its line in ReleaseScene).
  std::map<std::string, GroupEntry> m_groups;
  std::map<std::string, cMaterialNovodex*> m_materials;
  std::map<std::string, cRigidBodyNovodex*> m_rigidBodies;
  std::map<std::string, cRigidBodyNovodex*> m_activeBodies;
  std::map<std::string, cHeightFieldNovodex*> m_heightFields;
  std::map<std::string, cJointNovodex*> m_joints;
  std::map<std::string, cRopeNovodex*> m_ropes;
  std::map<std::string, cWaterNovodex*> m_waters;
  std::map<std::string, cRigidBodyNovodex*> m_loadedBodies;
  std::map<std::string, cJointNovodex*> m_loadedJoints;
  std::map<std::string, class cEffectNovodex*> m_effects;
  std::map<std::string, cColliderNovodex*> m_colliders;
  std::map<std::string, cColliderMapNovodex*> m_colliderMaps;
  std::map<std::string, cTriggerNovodex*> m_triggers;
  std::map<std::string, cTriggerNovodex*> m_loadedTriggers;
  std::map<std::string, class cEffectNovodex*> m_loadedEffects;
  std::map<std::string, cTriggerMapNovodex*> m_triggerMaps;
  std::map<std::string, cActivatorNovodex*> m_activators;
  std::map<std::string, class cClothNovodex*> m_cloths;
  std::map<std::string, cCharacterControllerNovodex*> m_controllers;
  // The active colliders under their pair key, each under both orders of its pair.
  std::map<uint32_t, cColliderNovodex*> m_colliderKeys;
  std::vector<GroupPair> m_groupPairs;
  std::set<IPhysicObject*> m_pendingOwners;
  // The compound objects made here, by their faces.
  std::set<IPhysicDecoration*> m_decorations;
  std::set<IPhysicRagdoll*> m_ragdolls;
  std::set<IPhysicCar*> m_cars;
  // The contact cool-downs: the pairs in their order, and beside them (same index) the seconds
  // each has left, so that ageing sweeps only the times.
  std::vector<ContactPartyPair> m_cooldownPairs;
  std::vector<float> m_cooldownTimes;

  float m_lastStep = 0.0f;
  NxPhysicsSDK* m_sdk = nullptr;
  NxScene* m_scene = nullptr;
  NxCompartment* m_clothCompartment = nullptr;
  float m_cameraProjection[4] = {};
  float m_debugCamera[9] = {};
  const NxDebugRenderable* m_debugRenderable = nullptr;
  std::vector<DebugPoint> m_debugPoints;
  std::vector<DebugLine> m_debugLines;
  std::vector<DebugTriangle> m_debugTriangles;
  PhysicsEventCallback m_callback = nullptr;
  cCollisionGroupNovodex* m_baseGroup = nullptr;
  cMaterialNovodex* m_baseMaterial = nullptr;
  cMaterialNovodex* m_terrainHoleMaterial = nullptr;
  IPhysicColliderMap* m_currentColliderMap = nullptr;
  IPhysicColliderMap* m_baseColliderMap = nullptr;
  IPhysicTriggerMap* m_currentTriggerMap = nullptr;
  IPhysicTriggerMap* m_baseTriggerMap = nullptr;
  uint64_t m_counterFrequency = 0;
  int32_t m_simulateTime = 0;
  int32_t m_preProcessTime = 0;
  int32_t m_postProcessTime = 0;
  int32_t m_errorCode = 0;
  bool m_testing = false;
  int32_t m_testInts[4] = {};
};

// The SDK's memory hooks on the kernel's allocation hooks.
class TlnAllocator final : public NxUserAllocator {
 public:
  void* mallocDEBUG(size_t size, const char* fileName, int line, const char* className, NxMemoryType type) override;
  void* mallocDEBUG(size_t size, const char* fileName, int line) override;
  void* malloc(size_t size, NxMemoryType type) override;
  void* malloc(size_t size) override;
  void* realloc(void* memory, size_t size) override;
  void free(void* memory) override;
  void check() override {}
};
// The allocator handed to an SDK at its creation; made by the first engine, kept for the process.
TlnAllocator* GetSdkAllocator();

// The character-controller library's memory, from the C run time.
class ControllerManagerAllocator final : public NxUserAllocator {
 public:
  void* mallocDEBUG(size_t size, const char* fileName, int line, const char* className, NxMemoryType type) override;
  void* mallocDEBUG(size_t size, const char* fileName, int line) override;
  void* malloc(size_t size, NxMemoryType type) override;
  void* malloc(size_t size) override;
  void* realloc(void* memory, size_t size) override;
  void free(void* memory) override;
  void check() override {}
};

// The process's character-controller manager, made before the program's entry and released at
// its exit.
class GlobalControllerManager {
 public:
  GlobalControllerManager();
  ~GlobalControllerManager();
  GlobalControllerManager(const GlobalControllerManager&) = delete;
  GlobalControllerManager& operator=(const GlobalControllerManager&) = delete;

  NxControllerManager* GetManager() const { return m_manager; }
  // Test seam: the manager the step updates; returns the one it replaces.
  NxControllerManager* SwapManager(NxControllerManager* manager) { return std::exchange(m_manager, manager); }

 private:
  NxControllerManager* m_manager = nullptr;
  ControllerManagerAllocator* m_allocator = nullptr;
};
GlobalControllerManager& GetGlobalControllerManager();

}  // namespace tln
