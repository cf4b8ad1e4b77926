/*
 * Declares the abstract boundary between the program's subsystems and the physics implementation;
 * no SDK type appears in a signature. A caller gets the engine from CreatePhysicEngine, creates an
 * object through it, sets that object up through the object's own interface, and hands the same
 * pointer back to activate, deactivate or release it. Decorations, ragdolls and cars need one step
 * more: a template is created and filled first, and the object is built from it. Saved objects
 * return through the creators that take a record. Simulate advances the scene and drives the
 * callback given to SetEventCallback.
 */
#pragma once
// The physics engine: the one object through which every subsystem reaches physics. It makes,
// names, finds, activates and releases every physics resource and object, steps the
// simulation, and hands out debug geometry and statistics. Operations that need the SDK or
// its scene return null, false or zero without them.
//
// The operations are in slot order. The engine has no public destructor: it is destroyed by
// DestroyPhysicEngine.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/maths.h"

namespace tln {

// Forward declarations are enough because the types are only passed as pointers here. Code that
// calls a method on one of these objects, or converts a decoration, ragdoll or car to
// IPhysicObject, must include that type's own header.
class Kernel;
class IPhysicActivator;
class IPhysicCar;
class IPhysicCarTemplate;
class IPhysicCharacterController;
class IPhysicCloth;
class IPhysicCollider;
class IPhysicColliderMap;
class IPhysicCollisionGroup;
class IPhysicCooker;
class IPhysicDecoration;
class IPhysicDecorationTemplate;
class IPhysicEffect;
class IPhysicHeightField;
class IPhysicJoint;
class IPhysicMaterial;
class IPhysicRagdoll;
class IPhysicRagdollTemplate;
class IPhysicRigidBody;
class IPhysicRope;
class IPhysicStaticGeometry;
class IPhysicTrigger;
class IPhysicTriggerMap;
class IPhysicWater;
struct CarSavedState;
struct RagdollSavedState;

// The application's frame callback, called by the step with kinds 0, 1 and 2 (fromStep true).
using PhysicsEventCallback = void (*)(int kind, bool fromStep);

// The declaration order fixes each operation's place in the virtual table. Inserting, removing or
// reordering one moves those behind it, and code built against the old order would then call the
// wrong function; rebuild the engine and its callers together after such a change.
class IPhysicEngine {
 public:
  // Output, initialisation, scene, accessors.
  virtual void StartOutput(int unused) = 0;
  virtual void EndOutput() = 0;
  virtual void SetCameraProjection(float fov, float aspect, float nearZ, float farZ) = 0;
  // Gives the four values back in the order SetCameraProjection takes them.
  virtual void GetCameraProjection(float* fov, float* aspect, float* nearZ, float* farZ) = 0;
  // Nine floats in three groups: origin, direction, up. They share one type, so the compiler does
  // not notice swapped groups.
  virtual void SetDebugCamera(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                              float upX, float upY, float upZ) = 0;
  virtual void GetDebugCamera(float* originX, float* originY, float* originZ, float* dirX, float* dirY,
                              float* dirZ, float* upX, float* upY, float* upZ) = 0;
  virtual bool InitEngine(int unused1, int unused2) = 0;
  // Takes a plain function pointer with no user value, so the callback must reach its own state
  // through something static, and a lambda with captures does not convert to it.
  virtual void SetEventCallback(PhysicsEventCallback callback) = 0;
  virtual bool CreateScene(bool hardware) = 0;
  virtual void ReleaseScene() = 0;
  virtual void ClearLoadedNames() = 0;
  virtual void ResetLoadedNames() = 0;
  virtual int GetOne() = 0;
  virtual int IsHardwareScene() = 0;
  virtual IPhysicCooker* GetCooker() = 0;
  virtual IPhysicStaticGeometry* GetStaticGeometry() = 0;

  // Creation; a null name gives the kind's default name, a taken one null.
  virtual IPhysicCollisionGroup* CreateCollisionGroup(const char* name) = 0;
  // Because a taken name gives null, a second CreateMaterial with the same name does not hand back
  // the first material; use FindMaterial to get that one.
  virtual IPhysicMaterial* CreateMaterial(const char* name) = 0;
  virtual IPhysicRigidBody* CreateRigidBody(const char* name) = 0;
  // A saved record of size bytes (the bytes the caller holds).
  virtual IPhysicRigidBody* CreateRigidBodyFromState(bool keepName, const void* record, int32_t size) = 0;
  // The heights form a grid of columns x rows, so 129 columns and 65 rows need 8385 floats. sizeX
  // and sizeZ are the extent of the whole field, not the distance between two samples.
  virtual IPhysicHeightField* CreateHeightField(const char* name, const float* heights, const uint16_t* materials, int columns,
                                                int rows, float sizeX, float sizeZ) = 0;
  virtual IPhysicJoint* CreateJoint(const char* name, IPhysicRigidBody* body1, IPhysicRigidBody* body2,
                                    int kind) = 0;
  // Takes back what IPhysicJoint::Save wrote; size is the length of the caller's buffer, which
  // GetSaveSize gave when the joint was saved.
  virtual IPhysicJoint* CreateJointFromState(bool keepName, const void* record, int32_t size) = 0;
  // The two materials are given by name, not by pointer.
  virtual IPhysicCollider* CreateCollider(const char* name, const char* material1, const char* material2) = 0;
  virtual IPhysicColliderMap* CreateColliderMap(const char* name, int columns, int rows, int cellSize) = 0;
  virtual IPhysicTrigger* CreateTrigger(const char* name) = 0;
  virtual IPhysicTrigger* CreateTriggerFromState(const char* name, const void* record) = 0;
  virtual IPhysicTriggerMap* CreateTriggerMap(const char* name, int columns, int rows) = 0;
  virtual IPhysicWater* CreateWater(const char* name, const float* levels, int columns, int rows, float sizeX,
                                    float sizeZ) = 0;
  // The stride and the five offsets together describe the layout of one record, so a change to the
  // record's fields has to be carried into these arguments. All of them are ints, so their order
  // is not checked by the compiler.
  virtual IPhysicEffect* CreateEffect(const char* name, int capacity, int stride, int positionOffset,
                                      int velocityOffset, int lifeOffset, int idOffset, int linkOffset) = 0;
  virtual IPhysicEffect* CreateEffectFromData(bool keepName, const void* record) = 0;
  virtual IPhysicCharacterController* CreateCharacterController(const char* name) = 0;
  virtual IPhysicActivator* CreateActivator(const char* name) = 0;
  virtual IPhysicCloth* CreateCloth(const char* name) = 0;
  virtual IPhysicRope* CreateRope(const char* name, IPhysicRigidBody* body) = 0;
  // Takes no description: the template is filled afterwards through its own interface, with
  // AddBody, the shape operations and AddJoint, before decorations are built from it.
  virtual IPhysicDecorationTemplate* CreateDecorationTemplate() = 0;
  virtual IPhysicDecoration* CreateDecoration(IPhysicDecorationTemplate* objectTemplate) = 0;
  // Restores what IPhysicDecoration::SaveState wrote. The saved state does not replace the
  // template, which is still passed in. No length is passed here; CreateDecorationFromRecord takes
  // one.
  virtual IPhysicDecoration* CreateDecorationFromState(IPhysicDecorationTemplate* objectTemplate,
                                                       const void* record, int* read) = 0;
  // Unlike the decoration and car templates, this one is told its joint and part capacities at
  // creation, so count both before calling.
  virtual IPhysicRagdollTemplate* CreateRagdollTemplate(int jointCapacity, int partCapacity) = 0;
  virtual IPhysicRagdoll* CreateRagdoll(IPhysicRagdollTemplate* objectTemplate) = 0;
  virtual IPhysicRagdoll* CreateRagdollFromState(IPhysicRagdollTemplate* objectTemplate,
                                                 const RagdollSavedState* record, int* read) = 0;
  virtual IPhysicCarTemplate* CreateCarTemplate() = 0;
  virtual IPhysicCar* CreateCar(IPhysicCarTemplate* objectTemplate) = 0;
  virtual IPhysicCar* CreateCarFromState(IPhysicCarTemplate* objectTemplate, const CarSavedState* record,
                                         int* read) = 0;

  // Lookups and group pairs.
  virtual IPhysicCollisionGroup* FindCollisionGroup(const char* name) = 0;
  virtual IPhysicCollisionGroup* FindCollisionGroupEither(const char* first, const char* second) = 0;
  virtual void GetCollidingGroups(const char* name, std::vector<IPhysicCollisionGroup*>& out) = 0;
  virtual IPhysicMaterial* FindMaterial(const char* name) = 0;
  // The reserved operations hold their slots; removing one would move the later operations in the
  // virtual table.
  virtual void* ReservedLookup1(const char* name) = 0;
  virtual void* ReservedLookup2(const char* name) = 0;
  virtual void* ReservedLookup3(const char* name) = 0;
  virtual void* ReservedLookup4(const char* name) = 0;
  virtual IPhysicActivator* FindActivator(const char* name) = 0;
  // The pair is given by group names, as in the lookups, so no group pointers are needed.
  virtual void SetGroupsCollide(const char* first, const char* second) = 0;
  virtual void ReleaseAllCollisionGroups() = 0;

  // Activation and release.
  virtual void ReleaseMaterial(IPhysicMaterial* material) = 0;
  virtual void ReleaseMaterialByName(const char* name) = 0;
  virtual void ReservedMaterialOperation() = 0;
  // Creation and activation are separate calls, which leaves room to set the object up in between.
  // Collision groups, materials and templates have no activate and deactivate pair.
  virtual void ActivateRigidBody(IPhysicRigidBody* body) = 0;
  virtual void DeactivateRigidBody(IPhysicRigidBody* body) = 0;
  virtual void ReleaseRigidBody(IPhysicRigidBody* body) = 0;
  virtual void ReleaseAllRigidBodies() = 0;
  virtual void ActivateHeightField(IPhysicHeightField* field) = 0;
  virtual void DeactivateHeightField(IPhysicHeightField* field) = 0;
  virtual void ReleaseHeightField(IPhysicHeightField* field) = 0;
  virtual void ActivateJoint(IPhysicJoint* joint) = 0;
  virtual void DeactivateJoint(IPhysicJoint* joint) = 0;
  // A joint's interface has a protected destructor, so callers cannot delete the pointer and must
  // give it back here.
  virtual void ReleaseJoint(IPhysicJoint* joint) = 0;
  virtual void ReservedJointOperation() = 0;
  virtual void ActivateCollider(IPhysicCollider* collider) = 0;
  virtual void DeactivateCollider(IPhysicCollider* collider) = 0;
  virtual void ReleaseCollider(IPhysicCollider* collider) = 0;
  virtual void ReleaseAllColliders() = 0;
  virtual void ActivateColliderMap(IPhysicColliderMap* map) = 0;
  virtual void DeactivateColliderMap(IPhysicColliderMap* map) = 0;
  virtual void ReleaseColliderMap(IPhysicColliderMap* map) = 0;
  virtual void ActivateTrigger(IPhysicTrigger* trigger) = 0;
  virtual void DeactivateTrigger(IPhysicTrigger* trigger) = 0;
  virtual void ReleaseTrigger(IPhysicTrigger* trigger) = 0;
  virtual void ActivateTriggerMap(IPhysicTriggerMap* map) = 0;
  virtual void DeactivateTriggerMap(IPhysicTriggerMap* map) = 0;
  virtual void ReleaseTriggerMap(IPhysicTriggerMap* map) = 0;
  virtual void ActivateWater(IPhysicWater* water) = 0;
  virtual void DeactivateWater(IPhysicWater* water) = 0;
  virtual void ReleaseWater(IPhysicWater* water) = 0;
  virtual void ActivateEffect(IPhysicEffect* effect) = 0;
  virtual void DeactivateEffect(IPhysicEffect* effect) = 0;
  virtual void ReleaseEffect(IPhysicEffect* effect) = 0;
  virtual void ActivateCharacterController(IPhysicCharacterController* controller) = 0;
  virtual void DeactivateCharacterController(IPhysicCharacterController* controller) = 0;
  virtual void ReleaseCharacterController(IPhysicCharacterController* controller) = 0;
  virtual void UpdateAllCharacterControllers() = 0;
  virtual void ActivateActivator(IPhysicActivator* activator) = 0;
  virtual void DeactivateActivator(IPhysicActivator* activator) = 0;
  virtual void ReleaseActivator(IPhysicActivator* activator) = 0;
  virtual void ActivateCloth(IPhysicCloth* cloth) = 0;
  virtual void DeactivateCloth(IPhysicCloth* cloth) = 0;
  virtual void ReleaseCloth(IPhysicCloth* cloth) = 0;
  virtual void ActivateRope(IPhysicRope* rope) = 0;
  virtual void DeactivateRope(IPhysicRope* rope) = 0;
  virtual void ReleaseRope(IPhysicRope* rope) = 0;
  // The user set with IPhysicObject::SetUser is taken over at activation, so set it before this
  // call. The same holds for ragdolls and cars.
  virtual void ActivateDecoration(IPhysicDecoration* decoration) = 0;
  virtual void DeactivateDecoration(IPhysicDecoration* decoration) = 0;
  // Templates are released separately from the objects built from them, through their own
  // operation for each kind.
  virtual void ReleaseDecorationTemplate(IPhysicDecorationTemplate* objectTemplate) = 0;
  virtual void ReleaseDecoration(IPhysicDecoration* decoration) = 0;
  virtual void ActivateRagdoll(IPhysicRagdoll* ragdoll) = 0;
  virtual void DeactivateRagdoll(IPhysicRagdoll* ragdoll) = 0;
  virtual void ReleaseRagdollTemplate(IPhysicRagdollTemplate* objectTemplate) = 0;
  virtual void ReleaseRagdoll(IPhysicRagdoll* ragdoll) = 0;
  virtual void ActivateCar(IPhysicCar* car) = 0;
  virtual void DeactivateCar(IPhysicCar* car) = 0;
  virtual void ReleaseCarTemplate(IPhysicCarTemplate* objectTemplate) = 0;
  virtual void ReleaseCar(IPhysicCar* car) = 0;

  // World.
  virtual void SetGravity(float x, float y, float z) = 0;
  virtual CVector* GetGravity(CVector* out) = 0;
  virtual void ReservedWorldOperation1() = 0;
  virtual void ReservedWorldOperation2() = 0;
  virtual void ReservedWorldOperation3() = 0;
  virtual void ReservedWorldOperation4() = 0;
  virtual void ReservedWorldOperation5() = 0;
  virtual void ReservedWorldOperation6() = 0;

  // Step, queries, debug output, statistics, dump.
  virtual void Simulate(float step, bool debugDraw) = 0;
  // Reports where the ray hit and the surface normal there, but takes no distance limit.
  virtual bool RaycastStatic(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                             CVector* point, CVector* normal) = 0;
  // Answers only whether something was hit, within maxDistance; use RaycastStatic when the hit
  // point or normal is needed.
  virtual bool RaycastAny(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                          float maxDistance) = 0;
  virtual void SetVisualizationScale(float scale) = 0;
  virtual int GetDebugPointCount() = 0;
  // Debug geometry is read one record per call, with the index running against the matching count.
  // Points, lines and triangles are counted and indexed separately.
  virtual void GetDebugPoint(int index, CVector* position, uint32_t* colour) = 0;
  virtual int GetDebugLineCount() = 0;
  virtual void GetDebugLine(int index, CVector* start, CVector* end, uint32_t* colour) = 0;
  virtual int GetDebugTriangleCount() = 0;
  virtual void GetDebugTriangle(int index, CVector* corner1, CVector* corner2, CVector* corner3,
                                uint32_t* colour) = 0;
  virtual void ClearDebugRecords() = 0;
  virtual int GetEngineActorCount() = 0;
  virtual int GetEngineAwakeActorCount() = 0;
  virtual int GetEngineJointCount() = 0;
  virtual int GetRigidBodyCount() = 0;
  virtual int GetJointCount() = 0;
  virtual int GetTriggerCount() = 0;
  virtual int GetSimulateTime() = 0;
  virtual int GetPreProcessTime() = 0;
  virtual int GetPostProcessTime() = 0;
  virtual int GetErrorCode() = 0;
  virtual void StartTest() = 0;
  virtual bool IsTesting() = 0;
  virtual int GetTestInt0() = 0;
  virtual int GetTestInt1() = 0;
  virtual int GetTestInt2() = 0;
  virtual int GetTestInt3() = 0;
  virtual int EndTest() = 0;
  virtual int DumpResources() = 0;

  // Saved objects of a known length: the reader checks the record against size bytes. An
  // engine without such a reader falls back on the record's own sizes.
  virtual IPhysicDecoration* CreateDecorationFromRecord(IPhysicDecorationTemplate* objectTemplate, const void* record,
                                                        size_t, int* read) {
    // The virtual call reaches the implementing engine's own reader. The length parameter is
    // unnamed because this default does not use it; an engine that checks lengths overrides this
    // operation.
    return CreateDecorationFromState(objectTemplate, record, read);
  }
  virtual IPhysicRagdoll* CreateRagdollFromRecord(IPhysicRagdollTemplate* objectTemplate, const void* record, size_t,
                                                  int* read) {
    // The cast only gives the pointer its type back, with no copy or conversion, so record must
    // really point to a RagdollSavedState. The forward declaration is enough for it.
    return CreateRagdollFromState(objectTemplate, static_cast<const RagdollSavedState*>(record), read);
  }
  virtual IPhysicCar* CreateCarFromRecord(IPhysicCarTemplate* objectTemplate, const void* record, size_t,
                                          int* read) {
    // As for the ragdoll, record must point to a CarSavedState; read is passed on unchanged.
    return CreateCarFromState(objectTemplate, static_cast<const CarSavedState*>(record), read);
  }

 protected:
  // Protected and not virtual: deleting through an IPhysicEngine pointer does not compile outside
  // the class hierarchy, and the destructor takes no slot in the virtual table.
  ~IPhysicEngine() = default;
};

// Kind 0 makes the engine (the only kind) and stores it in *out; the kernel becomes the program's
// kernel pointer. False, and *out null, for any other kind or when memory runs out.
extern "C" bool CreatePhysicEngine(int kind, IPhysicEngine** out, Kernel* kernel);
// A null engine is ignored.
extern "C" void DestroyPhysicEngine(IPhysicEngine* engine);

}  // namespace tln
