/*
 * Runs scene queries for one game entity and keeps each query's answers until they are read back
 * by index. The SDK reports through the two onEvent overloads and onHit, the trigger map through
 * OnOverlap, and each kind of result has its own vector. The getters go through small checked
 * lookups that give null for a bad index, so a caller gets a neutral value instead of a read past
 * the end. Shapes follow another path: they are added by name, their names are linked into a
 * trigger list or a sweep list, and the Create calls take it from there.
 */
#pragma once
// An activator: a named axis-aligned box standing for one game entity in the trigger map, with
// its collision group and three query masks, an optional kinematic capsule, the scene queries
// (sweeps, intersection tests, ray traces, touching activators), and named shapes of its own
// from which it builds a trigger actor and a custom sweep actor. Engine space throughout; the
// SDK is spoken to in physics space.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "physics/IPhysicActivator.h"
#include "physics/IPhysicTriggerMap.h"
#include "physics/engine/ResourceName.h"
#include "physics/primitives/TriggerMapNovodex.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cEngineNovodex;

// The two NxUserEntityReport bases differ only in their element type, which is what keeps the two
// onEvent overrides apart. The last two bases face the trigger map: one is told of overlaps, the
// other answers for bounds, mode and notices.
class cActivatorNovodex final : public IPhysicActivator,
                                public NxUserEntityReport<NxSweepQueryHit>,
                                public NxUserEntityReport<NxShape*>,
                                public NxUserRaycastReport,
                                public cTriggerMapListener,
                                public cTriggerMapMember {
 public:
  cActivatorNovodex(cEngineNovodex* engine, NxScene* scene);
  // A memberwise copy would leave two activators holding the same raw pointers to the capsule,
  // trigger and sweep actors, so copying is ruled out.
  cActivatorNovodex(const cActivatorNovodex&) = delete;
  cActivatorNovodex& operator=(const cActivatorNovodex&) = delete;
  ~cActivatorNovodex();

  int32_t GetType() override { return PHYSIC_ACTIVATOR; }
  void SetKinematicCollisionGroup(const char* name) override;
  void SetSweepCollisionGroup(const char* name) override;
  void SetIntersectCollisionGroup(const char* name) override;
  void SetRayTraceCollisionGroup(const char* name) override;
  // The four name getters return pointers into the object's own buffers. The text changes with the
  // next name set and the pointer dies with the activator, so a caller who needs it longer must
  // copy it.
  const char* GetKinematicCollisionGroupName() override { return m_groupNames[0]; }
  const char* GetSweepCollisionGroupName() override { return m_groupNames[1]; }
  const char* GetIntersectCollisionGroupName() override { return m_groupNames[2]; }
  const char* GetRayTraceCollisionGroupName() override { return m_groupNames[3]; }
  void SetId(int32_t id) override { m_id = id; }
  int32_t GetId() override { return m_id; }
  void SetPosition(CVector position) override;
  CVector GetPosition() override { return m_position; }
  void SetSize(float halfSize) override;
  float GetSize() override { return m_halfSize; }
  void SetPositionAndSize(CVector position, float halfSize) override;
  void SetBounds(const float* bounds) override;
  void GetBounds(float* bounds) override;
  // The mode is only stored. The map reads it through GetMapMode, so a new value counts from the
  // next time the map asks.
  void SetMode(int32_t mode) override { m_mode = mode; }
  int32_t GetMode() override { return m_mode; }
  void Enable() override;
  void Disable() override;

  void SweepCapsule(CVector position, Quaternion rotation, float radius, float height, CVector motion) override;
  void SweepBox(CVector centre, Quaternion rotation, CVector halfExtents, CVector motion) override;
  void SweepCustom(CVector position, Quaternion rotation, CVector motion) override;
  void SweepTriggerGeometries(CVector origin, Quaternion initialRotation, CVector position, Quaternion rotation,
                              CVector motion) override;
  void SweepCustomSweepGeometries(CVector origin, Quaternion initialRotation, CVector position, Quaternion rotation,
                                  CVector motion) override;
  // While the activator is detached the count reads 0 even if m_sweepHits still holds records, and
  // SweepHit refuses every index in the same state, so count and getters agree.
  int32_t GetSweepHitCount() override { return m_attached ? static_cast<int32_t>(m_sweepHits.size()) : 0; }
  // The fallback 0 could also be a real fraction, so loop up to GetSweepHitCount rather than
  // testing the value.
  float GetSweepHitFraction(int32_t i) override { return SweepHit(i) ? SweepHit(i)->value : 0.0f; }
  CVector GetSweepHitPoint(int32_t i) override { return SweepHit(i) ? SweepHit(i)->point : CVector(); }
  // A bad index gives a unit vector along X, not a zero vector, so code that normalises or
  // projects on it still gets finite numbers. The ray getter falls back to Y instead.
  CVector GetSweepHitNormal(int32_t i) override { return SweepHit(i) ? SweepHit(i)->normal : CVector(1, 0, 0); }
  IPhysicObject* GetSweepHitObject(int32_t i) override { return SweepHit(i) ? SweepHit(i)->object : nullptr; }
  IPhysicRigidBody* GetSweepHitBody(int32_t i) override { return SweepHit(i) ? SweepHit(i)->body : nullptr; }
  int32_t GetSweepHitId(int32_t i) override { return SweepHit(i) ? SweepHit(i)->id : -1; }

  int32_t IntersectSphere(CVector centre, float radius) override;
  int32_t IntersectCapsule(CVector position, Quaternion rotation, float radius, float height) override;
  int32_t IntersectBox(CVector centre, Quaternion rotation, CVector halfExtents) override;
  int32_t IntersectTriggerGeometries(CVector origin, Quaternion initialRotation, CVector position,
                                     Quaternion rotation) override;
  int32_t IntersectCustomSweepGeometries(CVector origin, Quaternion initialRotation, CVector position,
                                         Quaternion rotation) override;
  // Unlike the sweep and ray counts this one does not look at m_attached, and neither does
  // Crossing, so intersection results stay readable after a detach.
  int32_t GetIntersectionCount() override { return static_cast<int32_t>(m_intersections.size()); }
  IPhysicObject* GetIntersectionObject(int32_t i) override { return Crossing(i) ? Crossing(i)->object : nullptr; }
  IPhysicRigidBody* GetIntersectionBody(int32_t i) override { return Crossing(i) ? Crossing(i)->body : nullptr; }
  int32_t GetIntersectionId(int32_t i) override { return Crossing(i) ? Crossing(i)->id : -1; }
  int32_t GetIntersectionGeometryId(int32_t i) override { return Crossing(i) ? Crossing(i)->geometryId : -1; }

  int32_t RayTrace(CVector from, CVector to) override;
  bool RayTraceClosest(CVector from, CVector to) override;
  int32_t GetRayHitCount() override { return m_attached ? static_cast<int32_t>(m_rayHits.size()) : 0; }
  // Hit::value is read as a distance here, while GetSweepHitFraction reads the same field as a
  // fraction.
  float GetRayHitDistance(int32_t i) override { return RayHit(i) ? RayHit(i)->value : 0.0f; }
  CVector GetRayHitPoint(int32_t i) override { return RayHit(i) ? RayHit(i)->point : CVector(); }
  CVector GetRayHitNormal(int32_t i) override { return RayHit(i) ? RayHit(i)->normal : CVector(0, 1, 0); }
  IPhysicObject* GetRayHitObject(int32_t i) override { return RayHit(i) ? RayHit(i)->object : nullptr; }
  IPhysicRigidBody* GetRayHitBody(int32_t i) override { return RayHit(i) ? RayHit(i)->body : nullptr; }
  int32_t GetRayHitId(int32_t i) override { return RayHit(i) ? RayHit(i)->id : -1; }

  void QueryTouchingActivators() override;
  // The list holds plain pointers, which are good only while the activators they name are alive.
  // Attachment is not tested here either.
  int32_t GetTouchingActivatorCount() override { return static_cast<int32_t>(m_touching.size()); }
  IPhysicActivator* GetTouchingActivator(int32_t i) override {
    return i >= 0 && static_cast<size_t>(i) < m_touching.size() ? m_touching[static_cast<size_t>(i)] : nullptr;
  }

  // Null is allowed and switches the notices off, since both Notify methods test the pointer
  // before they call it.
  void SetUser(IPhysicActivatorUser* user) override { m_user = user; }
  IPhysicActivatorUser* GetUser() override { return m_user; }
  void CreateKinematicCapsule(float radius, float height) override;
  void DestroyKinematicCapsule() override;

  void AddGeometryFromMesh(const char* name, float scaleX, float scaleY, float scaleZ, int32_t vertexCount,
                           int32_t vertexStride, const void* vertices, int32_t cookedSize, const void* cooked, float x,
                           float y, float z) override;
  void AddGeometryAsBox(const char* name, float scaleX, float scaleY, float scaleZ, float halfX, float halfY,
                        float halfZ, float x, float y, float z, float qx, float qy, float qz, float qw) override;
  void AddGeometryAsCapsule(const char* name, float scaleX, float scaleY, float scaleZ, float radius, float halfHeight,
                            float x, float y, float z, float qx, float qy, float qz, float qw) override;
  void RescaleGeometry(const char* name, float scaleX, float scaleY, float scaleZ) override;
  void ClearGeometries() override;
  // The name is copied and not looked up, so a link may be made before its geometry is added.
  // Nothing filters repeats: linking a name twice stores it twice. A null name is ignored.
  void LinkTriggerGeometry(const char* name) override {
    if (name) m_triggerLinks.emplace_back(name);
  }
  // Only the list of names is emptied. A trigger actor already held in m_trigger is not touched by
  // this call.
  void ClearTriggerGeometryLinkage() override { m_triggerLinks.clear(); }
  void CreateTrigger(CVector origin, Quaternion rotation) override;
  void SetTriggerOrigin(CVector origin) override;
  void SetTriggerRotation(Quaternion rotation) override;
  void DeleteTrigger() override;
  // This list is separate from the trigger's, so one named geometry can be linked into both.
  void LinkCustomSweepGeometry(const char* name) override {
    if (name) m_sweepLinks.emplace_back(name);
  }
  // As with the trigger links, m_customSweep and m_sweepParts stay as they are and only the names
  // go.
  void ClearCustomSweepGeometryLinkage() override { m_sweepLinks.clear(); }
  void CreateCustomSweep(CVector origin, Quaternion rotation) override;
  void DeleteCustomSweep() override;
  int32_t GetTriggerIntersectionCount() override { return static_cast<int32_t>(m_triggerHits.size()); }
  IPhysicObject* GetTriggerIntersectionObject(int32_t i) override { return TriggerHit(i) ? TriggerHit(i)->object : nullptr; }
  IPhysicRigidBody* GetTriggerIntersectionBody(int32_t i) override { return TriggerHit(i) ? TriggerHit(i)->body : nullptr; }
  // The neutral id is 0 here, matching the default in TriggerIntersection, where the other id
  // getters give -1. A test for -1 will not detect a bad index.
  int32_t GetTriggerIntersectionId(int32_t i) override { return TriggerHit(i) ? TriggerHit(i)->id : 0; }

  // ---- the SDK's reports of the activator's own queries, and the map's listener ----
  bool onEvent(NxU32 count, NxSweepQueryHit* hits) override;
  // This overload takes shapes, so it serves the overlap queries, while the one above takes sweep
  // hits.
  bool onEvent(NxU32 count, NxShape** shapes) override;
  bool onHit(const NxRaycastHit& hit) override;
  void OnOverlap(IPhysicActivator* activator) override;

  // ---- what the trigger map asks ----
  void GetMapBounds(float (&bounds)[6]) override { GetBounds(bounds); }
  // The map sees the same m_mode that SetMode stores, with no translation between them.
  int32_t GetMapMode() override { return m_mode; }
  void NotifyUserActivated() override {
    if (m_user) m_user->OnActivate();
  }
  void NotifyUserDeactivated() override {
    if (m_user) m_user->OnDeactivate();
  }
  // With several base classes a cTriggerMapMember pointer and an IPhysicActivator pointer to the
  // same object may differ in address. This virtual makes the conversion properly, where a raw
  // cast between the two would not.
  IPhysicActivator* AsActivator() override { return this; }
  // The back pointer is cleared only if it still names the map that is asking, so a member that
  // has since moved to another map keeps its new one. m_attached is left alone.
  void ForgetMap(cTriggerMapNovodex* map) override {
    if (m_map == map) m_map = nullptr;
  }

  // ---- the engine's ----
  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  void AttachToTriggerMap(cTriggerMapNovodex* map);
  void DetachFromTriggerMap();
  cTriggerMapNovodex* GetTriggerMap() const { return m_map; }
  bool IsAttached() const { return m_attached; }
  void DebugDraw();
  // A trigger shape of this activator's actors met another shape.
  void OnTrigger(NxShape& triggerShape, NxShape& otherShape);
  // The trigger intersections of the step before are let go as a step begins.
  void ClearTriggerIntersections() { m_triggerHits.clear(); }
  // This getter and the two after it give null as long as no such actor is held.
  NxActor* GetKinematicCapsule() const { return m_capsule; }
  NxActor* GetActivatorTrigger() const { return m_trigger; }
  NxActor* GetCustomSweepActor() const { return m_customSweep; }
  // The masks have no slot for the kinematic group, so they run one behind the names: sweep is
  // mask 0 but name 1, and ray trace is mask 2 but name 3.
  uint32_t GetSweepMask() const { return m_masks[0]; }
  uint32_t GetIntersectMask() const { return m_masks[1]; }
  uint32_t GetRayTraceMask() const { return m_masks[2]; }
  int32_t GetGroupId() const { return m_groupId; }

  // The vertices and cooked bytes are held by value, but mesh is a raw pointer, so a copied
  // Geometry shares its mesh with the source. The default type 0 matches none of the three listed
  // shapes.
  struct Geometry {
    int32_t type = 0;  // 1 box, 3 capsule, 4 convex mesh
    CVector scale{1, 1, 1};
    std::vector<CVector> vertices;
    std::vector<uint8_t> cooked;
    CVector position;
    Quaternion rotation;
    NxConvexMesh* mesh = nullptr;
    CVector dimensions;
  };
  const Geometry* FindGeometry(const char* name) const;

 private:
  // Sweeps and ray traces share this record. The object and body stay null and the id stays -1
  // unless something fills them in, so a reader must expect a hit without an owner.
  struct Hit {
    float value = 0.0f;
    CVector point;
    CVector normal;
    IPhysicObject* object = nullptr;
    IPhysicRigidBody* body = nullptr;
    int32_t id = -1;
  };
  struct Intersection {
    IPhysicObject* object = nullptr;
    IPhysicRigidBody* body = nullptr;
    int32_t id = -1;
    int32_t geometryId = -1;
  };
  struct TriggerIntersection {
    IPhysicObject* object = nullptr;
    IPhysicRigidBody* body = nullptr;
    int32_t id = 0;
  };
  // The result points into the vector and lasts only until the vector next changes, so the getters
  // use it at once and do not keep it. With two hits, indices 0 and 1 give records, while 2 and -1
  // give null.
  const Hit* SweepHit(int32_t i) const {
    return m_attached && i >= 0 && static_cast<size_t>(i) < m_sweepHits.size() ? &m_sweepHits[size_t(i)] : nullptr;
  }
  const Hit* RayHit(int32_t i) const {
    return m_attached && i >= 0 && static_cast<size_t>(i) < m_rayHits.size() ? &m_rayHits[size_t(i)] : nullptr;
  }
  // The same range check as the others, but without the test of m_attached.
  const Intersection* Crossing(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < m_intersections.size() ? &m_intersections[size_t(i)] : nullptr;
  }
  const TriggerIntersection* TriggerHit(int32_t i) const {
    return m_attached && i >= 0 && static_cast<size_t>(i) < m_triggerHits.size() ? &m_triggerHits[size_t(i)] : nullptr;
  }
  // Both pointers are needed: the scene alone is not enough once ForgetMap has cleared m_map.
  bool CanQuery() const { return m_scene && m_map; }
  uint32_t MaskOf(const char* name);
  void UpdateBounds();
  // The hit's owner, as the sweep, ray and intersection records take it.
  void Classify(NxShape* shape, Hit& hit, bool forRay) const;
  bool Classify(NxShape* shape, Intersection& crossing) const;
  NxActor* BuildActor(const std::vector<std::string>& links, CVector origin, Quaternion rotation, bool trigger);
  std::vector<const Geometry*> Linked(const std::vector<std::string>& links, bool boxesAndCapsules) const;
  void SweepGeometries(const std::vector<std::string>& links, CVector position, Quaternion initialRotation,
                       Quaternion rotation, CVector motion);
  void SweepShape(int32_t type, const CVector& dimensions, const CVector& centre, const Quaternion& rotation,
                  const NxVec3& motion);
  int32_t IntersectGeometries(const std::vector<std::string>& links, CVector position, Quaternion initialRotation,
                              Quaternion rotation);
  // The pointer is taken by reference, so the method can change the member itself and not just a
  // copy of it.
  void ReleaseActor(NxActor*& actor);

  // This pointer and m_scene have no default value, so a constructor must set both.
  cEngineNovodex* m_engine;
  NxScene* m_scene;
  NxActor* m_capsule = nullptr;
  NxActor* m_trigger = nullptr;
  NxActor* m_customSweep = nullptr;
  int32_t m_groupId = 0;
  // All masks start at zero, with no group bit set.
  uint32_t m_masks[3] = {};  // sweep, intersect, ray trace
  IPhysicActivatorUser* m_user = nullptr;
  char m_groupNames[4][kResourceNameSize] = {};
  int32_t m_mode = 0;
  // The id -1 is also what the hit records use for having none.
  int32_t m_id = -1;
  float m_bounds[6] = {};
  CVector m_position;
  float m_halfSize = 0.0f;
  CVector m_sweepStart, m_sweepEnd, m_sweepMotion;
  // Kept apart from m_map, because ForgetMap can null the map without changing this flag. Do not
  // take one as proof of the other.
  bool m_attached = false;
  cTriggerMapNovodex* m_map = nullptr;
  std::vector<Hit> m_sweepHits;
  std::vector<Intersection> m_intersections;
  std::vector<Hit> m_rayHits;
  std::vector<IPhysicActivator*> m_touching;
  std::vector<TriggerIntersection> m_triggerHits;
  // A std::map leaves its entries in place as others are added, so a pointer to an entry stays
  // good until that entry is erased.
  std::map<std::string, Geometry> m_geometries;
  std::vector<std::string> m_triggerLinks;
  std::vector<std::string> m_sweepLinks;
  // The custom sweep actor's shapes in its own frame, as its sweeps take them.
  struct SweepPart {
    // There is no default here, unlike Geometry::type, so a part has to be given its type when it
    // is made.
    int32_t type;
    CVector dimensions;
    CVector offset;
    Quaternion rotation;
  };
  std::vector<SweepPart> m_sweepParts;
  // GetName reads "activator" until SetName replaces it.
  char m_name[kResourceNameSize] = "activator";
};

}  // namespace tln
