#pragma once
// A named volume (sphere, capsule or box) with a pose, an owner and a saved form. It answers
// whether a point lies inside it and where a ray meets it; a restored sphere or box whose
// record asks for it carries a kinematic actor with an outer trigger shape and an inner one.
#include <cstddef>
#include <cstdint>

#include "physics/IPhysicTrigger.h"
#include "physics/engine/ResourceName.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class IPhysicTriggerMap;

class cTriggerNovodex final : public IPhysicTrigger {
 public:
  enum Kind : int32_t { kNone = -1, kSphere = 1, kCapsule = 2, kBox = 3 };
  // The saved record's fixed part; a name and its zero follow when the name is not empty.
  static constexpr int32_t kRecordWord = 56;

  explicit cTriggerNovodex(NxScene* scene);
  // From a saved record of size bytes: a null record or one whose first word is 0 gives the
  // defaults; so does a record that does not check, with *refusal set to the reason.
  cTriggerNovodex(NxScene* scene, const void* record, size_t size, const char** refusal);
  cTriggerNovodex(const cTriggerNovodex&) = delete;
  cTriggerNovodex& operator=(const cTriggerNovodex&) = delete;
  ~cTriggerNovodex();

  int32_t GetType() override { return PHYSIC_TRIGGER; }
  void SetCallback(TriggerCallback callback) override { m_callback = callback; }
  void SetPosition(CVector position) override;
  void SetOrientation(Quaternion orientation) override;
  void SetPose(CVector position, Quaternion orientation) override;
  void SetSphere(float radius) override;
  void SetCapsule(float height, float radius) override;
  void SetBox(float x, float y, float z) override;
  void SetOwnerKind(int32_t kind) override { m_ownerKind = kind; }
  int32_t GetOwnerKind() override { return m_ownerKind; }
  void SetOwner(void* owner) override { m_owner = owner; }
  void* GetOwner() override { return m_owner; }
  void SetUserValue(int32_t value) override { m_userValue = value; }
  int32_t GetUserValue() override { return m_userValue; }
  bool ContainsPoint(CVector point) override;
  bool Raycast(CVector origin, CVector direction, CVector* hit, float* distance) override;
  bool IsActive() override { return m_active; }
  int32_t GetSaveSize() override;
  void Save(void* record) override;

  void SetName(const char* name) { SetResourceName(m_name, name); }
  const char* GetName() const { return m_name; }
  void Activate(IPhysicTriggerMap* map) {
    m_active = true;
    m_map = map;
  }
  void ForgetMap(IPhysicTriggerMap* map) {
    if (m_map == map) m_map = nullptr;
  }
  IPhysicTriggerMap* GetMap() const { return m_map; }
  // Builds the actor of a sphere or box volume (and remembers that one was asked for).
  void CreateActor();
  // Forgets the map link, the active flag and the actor request, and releases the actor.
  void ReleaseActor();
  // Releases the actor and the request only.
  void DropActor();
  bool IsActorRequested() const { return m_actorRequested; }
  NxActor* GetActor() const { return m_actor; }
  int32_t GetKind() const { return m_kind; }
  void GetWorldBounds(float* minX, float* maxX, float* minY, float* maxY, float* minZ, float* maxZ) const;
  bool OverlapsBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) const;
  bool OverlapsOrientedBox(const CVector& centre, const CVector& half, const Quaternion& rotation) const;
  // The callback with the object as its first, second or fourth object argument; 0 without one.
  int32_t NotifyFirst(void* object, int32_t value) { return Notify(object, nullptr, nullptr, value); }
  int32_t NotifySecond(void* object, int32_t value) { return Notify(nullptr, object, nullptr, value); }
  int32_t NotifyFourth(void* object, int32_t value) { return Notify(nullptr, nullptr, object, value); }

 private:
  int32_t Notify(void* first, void* second, void* fourth, int32_t value) {
    return m_callback ? m_callback(this, first, second, nullptr, fourth, value) : 0;
  }
  void Restore(const void* record, size_t size, const char** refusal);

  NxScene* m_scene;
  NxActor* m_actor = nullptr;
  TriggerCallback m_callback = nullptr;
  CVector m_position;
  Quaternion m_orientation;
  int32_t m_kind = kNone;
  bool m_active = false;
  bool m_actorRequested = false;
  IPhysicTriggerMap* m_map = nullptr;
  float m_size[3] = {};
  int32_t m_ownerKind = 0;
  void* m_owner = nullptr;
  int32_t m_userValue = 0;
  char m_name[kResourceNameSize] = {};
};

}  // namespace tln
