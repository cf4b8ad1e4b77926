/*
 * Keeps the settings of a character controller apart from the SDK controller, so they can be given
 * before one exists. The setters written inline only store a value, and CreateController makes the
 * SDK controller from what is stored. As an NxUserControllerHitReport the object can be handed to
 * the SDK, which then calls it back on hits. The contact getters read m_contacts by index, and
 * HasController tells whether a controller exists at the moment.
 */
#pragma once
// A walking character's controller: the settings of a capsule controller of the process-wide
// controller manager, the controller itself while active, its moves in two halves with the
// contacts they met, and an optional kinematic capsule that follows it.
#include <cstdint>
#include <vector>

#include "physics/IPhysicCharacterController.h"
#include "physics/engine/ResourceName.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cEngineNovodex;
class GlobalControllerManager;

class cCharacterControllerNovodex final : public IPhysicCharacterController, public NxUserControllerHitReport {
 public:
  cCharacterControllerNovodex(cEngineNovodex* engine, NxScene* scene, GlobalControllerManager* managers);
  // Not copyable: the object holds bare pointers to its controller and capsule, and a second copy
  // would release the same capsule again in its destructor.
  cCharacterControllerNovodex(const cCharacterControllerNovodex&) = delete;
  cCharacterControllerNovodex& operator=(const cCharacterControllerNovodex&) = delete;
  // Releases the kinematic capsule; the engine releases the controller first.
  ~cCharacterControllerNovodex() override;

  int32_t GetType() override { return PHYSIC_CHARACTER_CONTROLLER; }
  void SetCollisionGroup(const char* name) override;
  const char* GetCollisionGroupName() override { return m_groupName; }
  void SetKinematicCollisionGroup(const char* name) override;
  const char* GetKinematicCollisionGroupName() override { return m_kinematicGroupName; }
  void SetId(int32_t id) override { m_id = id; }
  int32_t GetId() override { return m_id; }
  void SetPosition(float x, float y, float z) override;
  CVector& GetPosition(CVector& out) override;
  void SetUserValue(float value) override { m_userValue = value; }
  float GetUserValue() override { return m_userValue; }
  // Changes the stored number and nothing else, so a controller that already exists is not told by
  // this call. The same holds for the height, step offset, slope limit and push force.
  void SetRadius(float radius) override { m_radius = radius; }
  float GetRadius() override { return m_radius; }
  void SetHeight(float height) override { m_height = height; }
  float GetHeight() override { return m_height; }
  void SetStepOffset(float offset) override { m_stepOffset = offset; }
  void SetSlopeLimit(float degrees) override { m_slopeLimit = degrees; }
  void SetPushForce(float force) override { m_pushForce = force; }
  float GetPushForce() override { return m_pushForce; }
  void Move(float x, float y, float z, int32_t* flags, float minimumDistance) override;
  int32_t GetContactCount() override { return static_cast<int32_t>(m_contacts.size()); }
  // Any index may be asked for: one outside the list gives a default CVector here, and null or 0
  // in the getters below.
  CVector GetContactPoint(int32_t i) override { return Contact(i) ? Contact(i)->point : CVector(); }
  CVector GetContactNormal(int32_t i) override { return Contact(i) ? Contact(i)->normal : CVector(); }
  IPhysicObject* GetContactObject(int32_t i) override { return Contact(i) ? Contact(i)->object : nullptr; }
  IPhysicRigidBody* GetContactBody(int32_t i) override { return Contact(i) ? Contact(i)->body : nullptr; }
  // An index outside the list gives 0, while a contact whose id was never set gives -1, so the two
  // cases differ.
  int32_t GetContactId(int32_t i) override { return Contact(i) ? Contact(i)->id : 0; }
  int32_t GetContactReserved(int32_t i) override { return Contact(i) ? Contact(i)->reserved : 0; }
  void SetAdditionalBoundingSpace(float space) override { m_boundingSpace = space; }
  float* GetBounds(float* out) override;
  void CreateKinematicCapsule(float radius, float height) override;
  void RemoveKinematicCapsule() override;
  bool HasController() override { return m_controller != nullptr; }

  NxControllerAction onShapeHit(const NxControllerShapeHit& hit) override;
  // Meeting another controller records no contact and asks the SDK for no action.
  NxControllerAction onControllerHit(const NxControllersHit&) override { return NX_ACTION_NONE; }

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  // The controller of the stored settings; null when one exists already or none can be made.
  NxController* CreateController();
  void ReleaseController();
  // The descriptor CreateController hands the manager.
  NxCapsuleControllerDesc Describe();
  NxController* GetController() const { return m_controller; }
  NxActor* GetKinematicCapsule() const { return m_capsule; }

 private:
  struct ControllerContact {
    CVector point;
    CVector normal;
    IPhysicObject* object = nullptr;
    IPhysicRigidBody* body = nullptr;
    int32_t id = -1;
    int32_t reserved = 0;
  };
  // The pointer leads into m_contacts and is stale once that list grows or is cleared, so use it
  // at once. With two contacts, 0 and 1 give an entry; 2 and -1 give null.
  const ControllerContact* Contact(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < m_contacts.size() ? &m_contacts[static_cast<size_t>(i)] : nullptr;
  }
  NxControllerManager* Manager() const;
  int32_t GroupIdOf(const char* name) const;

  cEngineNovodex* m_engine;
  NxScene* m_scene;
  GlobalControllerManager* m_managers;
  // Null means that no controller exists, which is what HasController tests.
  NxController* m_controller = nullptr;
  NxActor* m_capsule = nullptr;
  uint32_t m_moveMask = 0;
  int32_t m_kinematicGroupId = 0;
  // The name getters hand out pointers to these buffers, so a caller's pointer shows the new text
  // after the next change.
  char m_groupName[kResourceNameSize] = {};
  char m_kinematicGroupName[kResourceNameSize] = {};
  int32_t m_id = -1;
  // Has a fixed start value and no setter in this class.
  float m_skinWidth = 0.05f;
  CVector m_position;
  float m_userValue = 0.0f;
  float m_radius = 0.0f;
  float m_height = 0.0f;
  float m_stepOffset = 0.0f;
  float m_slopeLimit = 0.0f;
  float m_boundingSpace = 0.0f;
  float m_pushForce = 0.0f;
  std::vector<ControllerContact> m_contacts;
  char m_name[kResourceNameSize] = "characterController";
};

}  // namespace tln
