/*
 * Answers the engine's rigid body interface partly from stored fields and partly from the SDK
 * actor behind m_actor. Shapes are described first through the Add methods, which feed a linked
 * list of geometries; BuildActor and ReleaseActor then mark the start and end of the time the
 * actor exists. The inline getters test m_actor for null and give a fixed answer when it is.
 * Vector forms of the motion setters forward to the three-float forms, and the force and impulse
 * calls meet in Push. Shape queries take an index and combine a world matrix with an unrotated box
 * from a separate bounds list.
 */
#pragma once
// A rigid body: a list of geometries with a stored pose, motion state, dampings, mass scale,
// collision group and owner. Inactive it is a description; active it has one SDK actor that
// its pose, velocities and forces act on.
#include <cstddef>
#include <cstdint>

#include "physics/IPhysicRigidBody.h"
#include "physics/engine/ResourceName.h"
#include "physics/primitives/ListItem.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

// These two are named here through pointers alone, so a declaration is enough; code that uses
// their members must include their own headers.
class cEngineNovodex;
class cGeometryNovodex;

class cRigidBodyNovodex final : public IPhysicRigidBody {
 public:
  // One shape's bounds in its own unrotated frame, engine space.
  class cGeoAabb final : public cListItem {
   public:
    // The corners are kept as given, without sorting, so the caller must pass the smaller value of
    // each axis in lo.
    cGeoAabb(const CVector& lo, const CVector& hi) : min(lo), max(hi) {}
    CVector min, max;
  };

  explicit cRigidBodyNovodex(NxScene* scene);
  // A saved record of size bytes; one that fails its checks gives the construction defaults
  // with an empty name, and its reason is logged through the engine.
  cRigidBodyNovodex(cEngineNovodex* engine, NxScene* scene, const void* record, size_t size);
  ~cRigidBodyNovodex();
  // The body holds raw pointers to an actor and two lists. A member-by-member copy would leave two
  // bodies pointing at the same ones, so copying is ruled out.
  cRigidBodyNovodex(const cRigidBodyNovodex&) = delete;
  cRigidBodyNovodex& operator=(const cRigidBodyNovodex&) = delete;

  int32_t GetType() override { return PHYSIC_RIGID_BODY; }
  IPhysicGeometry* AddBox(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass,
                          CVector position, Quaternion rotation, CVector scale, float x, float y, float z) override;
  IPhysicGeometry* AddSphere(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass,
                             CVector position, Quaternion rotation, CVector scale, float radius) override;
  IPhysicGeometry* AddCapsule(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass,
                              CVector position, Quaternion rotation, CVector scale, float radius,
                              float height) override;
  IPhysicGeometry* AddConvex(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass,
                             CVector position, Quaternion rotation, CVector scale, int32_t pointCount,
                             const CVector* points) override;
  IPhysicGeometry* AddCookedConvex(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                   float mass, CVector position, Quaternion rotation, CVector scale, int32_t size,
                                   const void* data) override;
  IPhysicGeometry* AddTriangleMesh(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                   float mass, CVector position, Quaternion rotation, CVector scale,
                                   int32_t vertexCount, const CVector* vertices, int32_t triangleCount,
                                   const int32_t* triangles) override;
  IPhysicGeometry* AddCookedTriangleMesh(int32_t reserved, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                         float mass, CVector position, Quaternion rotation, CVector scale,
                                         int32_t size, const void* data) override;
  IPhysicGeometry* AddPlaceholderBox() override;
  void SetCollisionGroup(IPhysicCollisionGroup* group) override;
  void RemoveGeometry(IPhysicGeometry* geometry) override;
  // State 0 means static. This changes the stored number and does not touch m_actor, so an actor
  // that already exists is not altered by the call itself.
  void SetStatic() override { m_state = 0; }
  void SetKinematic() override;
  void SetDynamic() override;
  void SetState(int32_t state) override;
  int32_t GetState() override { return m_state; }
  // An inactive body counts as asleep, so a true result does not prove that an actor exists; ask
  // IsActive for that.
  bool IsSleeping() override { return !m_actor || m_actor->isSleeping(); }
  void SetSleeping(bool sleeping) override;
  bool IsActive() override { return m_actor != nullptr; }
  // Unpacks the vector and forwards, so a change to how positions are applied belongs in
  // SetPosition. The velocity and momentum pairs below follow the same pattern.
  void SetPositionVector(CVector position) override { SetPosition(position.x, position.y, position.z); }
  void SetPosition(float x, float y, float z) override;
  void GetPosition(CVector& out) override;
  void SetRotation(Quaternion rotation) override;
  void GetRotation(Quaternion& out) override;
  void SetTransform(Matrix44 transform) override;
  void GetTransform(Matrix44& out) override;
  void SetUserScalar(float value) override { m_userScalar = value; }
  float GetUserScalar() override { return m_userScalar; }
  // The mass comes from the SDK, not from the geometry list, so an inactive body reports 0 even
  // when its geometries were added with a mass. Check for 0 before dividing by it.
  float GetMass() override { return m_actor ? m_actor->getMass() : 0.0f; }
  // Stores the factor and leaves m_actor alone: after SetMassScale(2) on an active body,
  // GetMassScale gives 2 while this call has not changed what GetMass reads.
  void SetMassScale(float scale) override { m_massScale = scale; }
  float GetMassScale() override { return m_massScale; }
  void SetUserValue(int32_t value) override { m_userValue = value; }
  int32_t GetUserValue() override { return m_userValue; }
  void SetOwner(IPhysicObject* owner) override { m_owner = owner; }
  IPhysicObject* GetOwner() override { return m_owner; }

  void SetLinearVelocityVector(CVector v) override { SetLinearVelocity(v.x, v.y, v.z); }
  void SetLinearVelocity(float x, float y, float z) override;
  void AddLinearVelocityVector(CVector v) override { AddLinearVelocity(v.x, v.y, v.z); }
  void AddLinearVelocity(float x, float y, float z) override;
  void GetLinearVelocity(CVector& out) override;
  void SetAngularVelocityVector(CVector v) override { SetAngularVelocity(v.x, v.y, v.z); }
  void SetAngularVelocity(float x, float y, float z) override;
  void AddAngularVelocityVector(CVector v) override { AddAngularVelocity(v.x, v.y, v.z); }
  void AddAngularVelocity(float x, float y, float z) override;
  void GetAngularVelocity(CVector& out) override;
  // Momentum is velocity weighted by mass: a body of mass 2 moving at 3 has linear momentum 6. The
  // same argument therefore means a different speed here than in SetLinearVelocity.
  void SetLinearMomentumVector(CVector v) override { SetLinearMomentum(v.x, v.y, v.z); }
  void SetLinearMomentum(float x, float y, float z) override;
  void AddLinearMomentumVector(CVector v) override { AddLinearMomentum(v.x, v.y, v.z); }
  void AddLinearMomentum(float x, float y, float z) override;
  void GetLinearMomentum(CVector& out) override;
  void SetAngularMomentumVector(CVector v) override { SetAngularMomentum(v.x, v.y, v.z); }
  void SetAngularMomentum(float x, float y, float z) override;
  void AddAngularMomentumVector(CVector v) override { AddAngularMomentum(v.x, v.y, v.z); }
  void AddAngularMomentum(float x, float y, float z) override;
  void GetAngularMomentum(CVector& out) override;

  // The eight calls from here differ in two arguments to Push: the SDK mode and whether the point
  // is local. In the SDK's terms a force acts over time, an impulse is divided by mass and a
  // velocity change ignores mass. Through the centre of mass, an impulse of 10 on a mass of 2 adds
  // a speed of 5, while a velocity change of 10 adds 10.
  void AddForceAtPos(CVector force, CVector point) override { Push(force, point, NX_FORCE, false); }
  void AddForceAtLocalPos(CVector force, CVector point) override { Push(force, point, NX_FORCE, true); }
  void AddImpulseAtPos(CVector impulse, CVector point) override { Push(impulse, point, NX_IMPULSE, false); }
  void AddImpulseAtLocalPos(CVector impulse, CVector point) override { Push(impulse, point, NX_IMPULSE, true); }
  void AddVelocityChangeAtPos(CVector change, CVector point) override {
    Push(change, point, NX_VELOCITY_CHANGE, false);
  }
  void AddVelocityChangeAtLocalPos(CVector change, CVector point) override {
    Push(change, point, NX_VELOCITY_CHANGE, true);
  }
  void AddSmoothImpulseAtPos(CVector impulse, CVector point) override { Push(impulse, point, NX_SMOOTH_IMPULSE, false); }
  void AddSmoothImpulseAtLocalPos(CVector impulse, CVector point) override {
    Push(impulse, point, NX_SMOOTH_IMPULSE, true);
  }
  void SetLinearDamping(float damping) override;
  void SetAngularDamping(float damping) override;

  // Counts the actor's shapes, not the list entries, so it is 0 while inactive even if
  // GetGeometryCount is not. Loops over shape indices should use this count.
  int32_t GetShapeCount() override { return m_actor ? static_cast<int32_t>(m_actor->getNbShapes()) : 0; }
  Obb GetShapeBox(Obb& out, int32_t index) override;
  void GetShapeCenter(CVector& out, int32_t index) override;
  void GetShapeFootprint(int32_t index, CVector* direction, CVector* centre, float* length, float* width) override;
  void GetBounds(Aabb& out) override;
  void SetSkinWidth(float factor) override;
  void SetPartIndex(int32_t index) override { m_partIndex = index; }
  int32_t GetPartIndex() override { return m_partIndex; }
  int32_t GetSaveSize() override;
  // No buffer length is passed, so the caller must size the record with GetSaveSize first and
  // leave the body unchanged between the two calls.
  void Save(void* record) override;

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  // Points into the body itself: the text changes with the next SetName and the pointer dies with
  // the body. Copy it to keep it longer.
  const char* GetName() const { return m_name; }
  // Null while inactive. Fetch it again after ReleaseActor or BuildActor instead of holding on to
  // it.
  NxActor* GetNxActor() const { return m_actor; }
  void SetRegistered(bool on) { m_registered = on ? 1 : 0; }
  bool IsRegistered() const { return m_registered != 0; }
  void SetReportFlag(bool on) { m_reportFlag = on ? 1 : 0; }
  bool GetReportFlag() const { return m_reportFlag != 0; }
  int32_t GetGeometryCount() const { return m_geometryCount; }
  cGeometryNovodex* GetFirstGeometry() const { return m_firstGeometry; }
  // Shape index's world matrix and bounds item; false for a bad index or an inactive body.
  bool GetShapeFrame(int32_t index, Matrix44& world, CVector& min, CVector& max);
  void BuildActor();
  void ReleaseActor();
  void BuildShapeBounds();
  void ClearShapeBounds();
  // The footprint of a box under a world matrix: the outline edge of the least score.
  static void FindFootprint(const Matrix44& world, const CVector& min, const CVector& max, CVector* direction,
                            CVector* centre, float* length, float* width, int mode);
  // The box edge table while a body lives (test seam).
  static const int32_t* GetBoxEdgeTable();

 private:
  // Takes the concrete geometry and returns it as the interface type that the Add methods hand to
  // their callers.
  IPhysicGeometry* Append(cGeometryNovodex* geometry);
  void Push(const CVector& force, const CVector& point, NxForceMode mode, bool local);
  void PutShapesInGroup();
  // Gives out a pointer to the bounds item, whereas GetShapeFrame fills in the corners as values.
  // The item belongs to the bounds list, so do not hold the pointer across ClearShapeBounds.
  bool ShapeMatrix(int32_t index, Matrix44& world, const cGeoAabb** item);

  NxScene* m_scene;
  // Doubles as the active flag: IsActive is just a null test on it, so it must be null whenever no
  // live actor stands behind it.
  NxActor* m_actor = nullptr;
  float m_userScalar = 0.0f;
  float m_massScale = 1.0f;
  CVector m_position;
  Quaternion m_rotation;
  // Starts at 1, so a new body is not static until SetStatic or SetState makes it so.
  int32_t m_state = 1;
  float m_linearDamping = 0.0f;
  float m_angularDamping = 0.05f;
  int32_t m_userValue = 0;
  IPhysicObject* m_owner = nullptr;
  // Kept beside the list and returned as is by GetGeometryCount, so code that links or unlinks a
  // geometry must update the count and both end pointers together.
  int32_t m_geometryCount = 0;
  cGeometryNovodex* m_firstGeometry = nullptr;
  cGeometryNovodex* m_lastGeometry = nullptr;
  IPhysicCollisionGroup* m_group = nullptr;
  float m_skinWidthFactor = 1.0f;
  cGeoAabb* m_firstBounds = nullptr;
  cGeoAabb* m_lastBounds = nullptr;
  // Zero-filled, so GetName gives an empty string before a name is set. The array is of fixed
  // size, which is why writes go through SetResourceName.
  char m_name[kResourceNameSize] = {};
  uint8_t m_registered = 0;
  uint8_t m_reportFlag = 0;
  // Starts at -1, outside the range of ordinary indices, so an unset part can be told from part 0.
  int32_t m_partIndex = -1;
};

}  // namespace tln
