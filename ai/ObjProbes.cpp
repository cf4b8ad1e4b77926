// The object's physics probes: its character controller and its activator, both made by the
// scene's physics engine, and what the object keeps of their answers (the last move and the
// intersection records).
#include <algorithm>

#include "ai/Obj.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicCharacterController.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicObject.h"

namespace ai {

namespace {

// The controller is put in this group and the activator's sweep, intersection and ray tests start
// out set to it, so the two sides meet on one name; a change made for one side alone would part
// them.
constexpr const char* kCharacterGroup = "CharacterController";

}  // namespace

void Obj::CreateCharacterController(float yOffset, float radius, float height, float stepOffset, float slopeLimit,
                                    float additionalBoundingSpace) {
  // A second controller takes the place of the first, which would otherwise stay in the scene.
  RemoveCharacterController();
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  m_controller = physics ? physics->CreateCharacterController(nullptr) : nullptr;
  if (!m_controller) return;
  m_controller->SetId(id);
  m_controller->SetPosition(m_position.x, m_position.y + yOffset, m_position.z);
  m_controller->SetRadius(radius);
  m_controller->SetHeight(height);
  m_controller->SetStepOffset(stepOffset);
  m_controller->SetSlopeLimit(slopeLimit);
  m_controller->SetAdditionalBoundingSpace(additionalBoundingSpace);
  m_controller->SetCollisionGroup(kCharacterGroup);
  // Activation comes last, so that the id, place, sizes and group are already set when the engine
  // takes the controller up.
  physics->ActivateCharacterController(m_controller);
}

// May be called when there is no controller. Without a physics engine the pointer is just dropped,
// so m_controller is null afterwards either way.
void Obj::RemoveCharacterController() {
  if (!m_controller) return;
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ReleaseCharacterController(m_controller);
  m_controller = nullptr;
}

void Obj::CreateActivator(float size) {
  // Likewise a second activator.
  RemoveActivator();
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  m_activator = physics ? physics->CreateActivator(nullptr) : nullptr;
  if (!m_activator) return;
  m_activator->SetId(id);
  m_activator->SetPosition(m_position);
  m_activator->SetSize(size);
  m_activator->SetMode(2);
  // Sweeps, intersections and ray traces each have their own group; SweepCapsuleFromPoint changes
  // the first two for a call and leaves the ray group alone.
  m_activator->SetSweepCollisionGroup(kCharacterGroup);
  m_activator->SetIntersectCollisionGroup(kCharacterGroup);
  m_activator->SetRayTraceCollisionGroup(kCharacterGroup);
  physics->ActivateActivator(m_activator);
}

void Obj::RemoveActivator() {
  if (!m_activator) return;
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ReleaseActivator(m_activator);
  m_activator = nullptr;
}

void Obj::MoveActivator(const CVector& position) {
  if (m_activator) m_activator->SetPosition(position);
}

CStr Obj::GetSweepCollisionGroupName() const {
  const char* name = m_activator ? m_activator->GetSweepCollisionGroupName() : nullptr;
  return CStr(name ? name : "");
}

void Obj::SweepCapsuleFromPoint(float radius, float height, const CVector& start, const CVector& end,
                                const CStr& group) {
  // Stored before the activator is looked at, so that ProcessLatestSweepTest still gives the full
  // move when no activator is there to stop it.
  m_lastMove = end - start;
  if (!m_activator) return;
  const CStr earlier = GetSweepCollisionGroupName();
  if (!group.IsEmpty()) {
    m_activator->SetSweepCollisionGroup(group.c_str());
    m_activator->SetIntersectCollisionGroup(group.c_str());
  }
  m_activator->SweepCapsule(start, Quaternion(), radius, height, end - start);
  if (!group.IsEmpty()) {
    m_activator->SetSweepCollisionGroup(earlier.c_str());
    m_activator->SetIntersectCollisionGroup(earlier.c_str());
  }
}

// The nearest blocking hit shortens the last move, which is then added to m_position. As t starts
// at 1, a sweep without such hits leaves the move whole. With a last move of (4, 0, 0) and
// blocking hits at 0.6 and 0.25, t ends at 0.25 and the result is m_position plus (1, 0, 0).
CVector Obj::ProcessLatestSweepTest() const {
  float t = 1.0f;
  if (m_activator) {
    const int hits = m_activator->GetSweepHitCount();
    // Only hits on a physics object's body block; the rest are passed through.
    for (int i = 0; i < hits; ++i) {
      if (m_activator->GetSweepHitObject(i) && m_activator->GetSweepHitBody(i)) {
        t = std::min(t, m_activator->GetSweepHitFraction(i));
      }
    }
  }
  return m_position + m_lastMove * t;
}

int Obj::GetSweepHitCount() const { return m_activator ? m_activator->GetSweepHitCount() : 0; }

float Obj::GetSweepHitFraction(int index) const {
  return m_activator ? m_activator->GetSweepHitFraction(index) : 1.0f;
}

// storedId counts only when there is no physics object. With one, the answer comes from its node
// alone, and a missing node or game object gives -1 even if storedId was valid.
int Obj::HitObjId(tln::IPhysicObject* hit, int storedId) {
  if (!hit) return storedId;
  // A model node's physics object holds the node in its first user word.
  const auto* node = reinterpret_cast<const tln::SgModelNode*>(hit->GetUserWord1());
  const Obj* obj = node ? node->GetAiObject() : nullptr;
  return obj ? obj->id : -1;
}

void Obj::ClearIntersections() {
  // The index holds positions in m_intersections, so the two are emptied together; otherwise an
  // old id would point at a record that is gone.
  m_intersections.clear();
  m_intersectionIndex.clear();
}

void Obj::CollectIntersections() {
  if (!m_activator) return;
  const int hits = m_activator->GetIntersectionCount();
  for (int i = 0; i < hits; ++i) {
    // The stored id first; a hit that stored none is known by its physics object's node.
    int objId = m_activator->GetIntersectionId(i);
    if (objId == -1) objId = HitObjId(m_activator->GetIntersectionObject(i), -1);
    if (objId == -1) continue;
    // The size is read before the push, so it is the position the new record will get. Hits on ids
    // 7, 9, 7 with geometries 1, 2, 3 give two records: 7 with {1, 3} and 9 with {2}.
    const auto [at, added] = m_intersectionIndex.emplace(objId, static_cast<int>(m_intersections.size()));
    if (added) m_intersections.push_back(IntersectionRecord{objId, {}});
    if (at->second < 0) continue;
    const int geometry = m_activator->GetIntersectionGeometryId(i);
    if (geometry != -1) m_intersections[static_cast<size_t>(at->second)].geometryIds.push_back(geometry);
  }
}

void Obj::IntersectCapsule(const CVector& position, const Quaternion& rotation, float radius, float height) {
  ClearIntersections();
  if (!m_activator) return;
  m_activator->IntersectCapsule(position, rotation, radius, height);
  CollectIntersections();
}

int Obj::GetIntersectionObjId(int index) const {
  return index < 0 || index >= GetIntersectionCount() ? -1 : m_intersections[static_cast<size_t>(index)].objId;
}

std::vector<int> Obj::GetIntersectionGeometryIds(int index) const {
  if (index < 0 || index >= GetIntersectionCount()) return {};
  return m_intersections[static_cast<size_t>(index)].geometryIds;
}

}  // namespace ai
