// The engine as the registry of physics resources: creation under unique names, lookups, the
// collision-group pairs, activation and release. The compound objects (decorations, ragdolls,
// cars) are made and released in EngineObjects.cpp.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/MaterialNovodex.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/objects/CharacterControllerNovodex.h"
#include "physics/effects/EffectNovodex.h"
#include "physics/primitives/ClothNovodex.h"
#include "physics/primitives/ColliderNovodex.h"
#include "physics/primitives/JointNovodex.h"
#include "physics/primitives/RigidBodyNovodex.h"
#include "physics/primitives/TerrainNovodex.h"
#include "physics/primitives/TriggerMapNovodex.h"
#include "physics/primitives/TriggerNovodex.h"
#include "physics/templates/ObjectTemplates.h"

namespace tln {

namespace {

// The SDK takes the group numbers 0 to 31.
constexpr size_t kMaxCollisionGroups = 32;

// A resource's default name: the kind's word and the resource's address in lowercase hex.
void DefaultName(char (&out)[kResourceNameSize], const char* word, const void* resource) {
  // The array is taken by reference, so sizeof gives its full length and snprintf cuts and
  // terminates within it. A body at address 0x1a2b40 becomes "rigidBody1a2b40"; two living
  // resources of a kind differ in address and so in name, as long as the text fits.
  std::snprintf(out, sizeof out, "%s%" PRIxPTR, word, reinterpret_cast<uintptr_t>(resource));
}

// Names the resource (its default name for a null one) and registers it; a taken name deletes
// it and gives null.
template <class T>
T* Register(std::map<std::string, T*>& registry, T* resource, const char* name, const char* word) {
  // Takes ownership of the resource: after a null result the object no longer exists, and the
  // caller must not touch its old pointer.
  if (!resource) return nullptr;
  if (name) {
    resource->SetName(name);
  } else {
    char generated[kResourceNameSize];
    DefaultName(generated, word, resource);
    resource->SetName(generated);
  }
  // The key is the name read back from the resource, not the argument, so the registry agrees with
  // what GetName reports. emplace never replaces an entry, so the resource that already has the
  // name stays and the new one goes.
  if (!registry.emplace(resource->GetName(), resource).second) {
    delete resource;
    return nullptr;
  }
  return resource;
}

// Unregisters the resource by identity: its registered name need not be its name now.
template <class T>
void Unregister(std::map<std::string, T*>& registry, const T* resource) {
  // Walks the whole map and compares pointers, so the cost grows with the registry. erase returns
  // the next iterator, which keeps the walk valid after a removal.
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second == resource ? registry.erase(it) : std::next(it);
  }
}

}  // namespace

// ---- creation --------------------------------------------------------------------------------

IPhysicCollisionGroup* cEngineNovodex::CreateCollisionGroup(const char* name) {
  // Unlike most resources a group gets no default name: a null name is refused.
  if (!m_sdk || !m_scene || !name) return nullptr;
  auto* group = new cCollisionGroupNovodex(m_scene);
  if (!group) return nullptr;
  group->SetName(name);
  // Both refusals come before a number is given out, so a failed creation uses up none of the 32
  // numbers.
  if (m_groups.size() >= kMaxCollisionGroups || m_groups.count(group->GetName()) != 0) {
    delete group;
    return nullptr;
  }
  // The number is the count of groups before this one: with three registered, the new group gets
  // 3. This stays unique because groups leave the map only together, all but the base group; the
  // next one then gets 1, so the base group must hold number 0.
  const auto number = static_cast<int32_t>(m_groups.size());
  group->SetGroupIndex(number);
  m_groups.emplace(group->GetName(), GroupEntry{number, group});
  // SetGroupsCollide finds both groups by name, so this must follow the emplace. While there is no
  // base group, nothing is paired.
  if (m_baseGroup) SetGroupsCollide(m_baseGroup->GetName(), group->GetName());
  return group;
}

IPhysicMaterial* cEngineNovodex::CreateMaterial(const char* name) {
  if (!m_sdk || !m_scene) return nullptr;
  auto* material = new cMaterialNovodex(m_scene);
  if (!material) return nullptr;
  // Names the material by the same rule as Register: the given name, or "material" and the address
  // in hex.
  if (name) {
    material->SetName(name);
  } else {
    char generated[kResourceNameSize];
    DefaultName(generated, "material", material);
    material->SetName(generated);
  }
  // A taken name refuses the new material and leaves the registered one untouched.
  if (!m_materials.emplace(material->GetName(), material).second) {
    delete material;
    return nullptr;
  }
  return material;
}

IPhysicRigidBody* cEngineNovodex::CreateRigidBody(const char* name) {
  if (!m_sdk) return nullptr;
  // The body is only registered here; it enters m_activeBodies when ActivateRigidBody is called.
  return Register(m_rigidBodies, new cRigidBodyNovodex(m_scene), name, "rigidBody");
}

// Files the body under two names: the saved one in m_loadedBodies for FindLoadedRigidBody, and the
// saved or a generated one in m_rigidBodies. With keepName false, the same record can be loaded
// repeatedly without a clash in the registry.
IPhysicRigidBody* cEngineNovodex::CreateRigidBodyFromState(bool keepName, const void* record, int32_t size) {
  if (!m_sdk) return nullptr;
  // A negative size becomes 0; cast directly, -1 would turn into the largest size_t.
  auto* body = new cRigidBodyNovodex(this, m_scene, record, size > 0 ? size_t(size) : 0);
  // Kept as a copy, because Register may rename the body or delete it, and the name is still
  // needed afterwards.
  const std::string saved = body->GetName();
  // The first body loaded under a saved name keeps the entry. A later one is logged and still
  // created, but the saved name goes on finding the first.
  const bool fresh = m_loadedBodies.emplace(saved, body).second;
  if (!fresh) WriteInternalLog("ERROR: rigidBody( %s ) already loaded (Unstable behavior)\n", saved.c_str());
  // When this returns null the loaded entry is erased only if it was made by this call; otherwise
  // it belongs to an earlier body that is still alive.
  IPhysicRigidBody* made = Register(m_rigidBodies, body, keepName ? saved.c_str() : nullptr, "rigidBody");
  // A refused body is gone: its saved name must not find it.
  if (!made && fresh) m_loadedBodies.erase(saved);
  return made;
}

IPhysicHeightField* cEngineNovodex::CreateHeightField(const char* name, const float* heights, const uint16_t* materials,
                                                      int columns, int rows, float sizeX, float sizeZ) {
  if (!m_sdk) return nullptr;
  // Without a terrain hole material, index 0 is passed as the hole.
  const uint32_t hole = m_terrainHoleMaterial ? m_terrainHoleMaterial->GetMaterialIndex() : 0;
  return Register(m_heightFields,
                  new cHeightFieldNovodex(this, m_scene, heights, materials, hole, columns, rows, sizeX, sizeZ), name,
                  "heightfield");
}

IPhysicJoint* cEngineNovodex::CreateJoint(const char* name, IPhysicRigidBody* body1, IPhysicRigidBody* body2, int kind) {
  if (!m_sdk) return nullptr;
  return Register(m_joints, new cJointNovodex(this, m_scene, body1, body2, kind), name, "joint");
}

// Joints load as bodies do: the saved name goes to m_loadedJoints, and keepName decides whether it
// also becomes the registered name.
IPhysicJoint* cEngineNovodex::CreateJointFromState(bool keepName, const void* record, int32_t size) {
  if (!m_sdk) return nullptr;
  auto* joint = new cJointNovodex(this, m_scene, record, size > 0 ? size_t(size) : 0);
  const std::string saved = joint->GetName();
  const bool fresh = m_loadedJoints.emplace(saved, joint).second;
  if (!fresh) WriteInternalLog("ERROR: joint( %s ) already loaded (Unstable behavior)\n", saved.c_str());
  IPhysicJoint* made = Register(m_joints, joint, keepName ? saved.c_str() : nullptr, "joint");
  // Register has deleted the joint by now, so its entry must go; if the name was taken earlier,
  // the entry is another joint's and stays.
  if (!made && fresh) m_loadedJoints.erase(saved);
  return made;
}

IPhysicCollider* cEngineNovodex::CreateCollider(const char* name, const char* material1, const char* material2) {
  if (!m_sdk || !m_scene) return nullptr;
  // FindMaterial falls back to the base material for a null or unknown name, so a wrong name still
  // gives a collider, made for the base material.
  auto* first = static_cast<cMaterialNovodex*>(FindMaterial(material1));
  auto* second = static_cast<cMaterialNovodex*>(FindMaterial(material2));
  // Null pointers are left only when there is no base material to fall back on. Both materials
  // must also have their SDK material.
  if (!first || !second || !first->GetNxMaterial() || !second->GetNxMaterial()) return nullptr;
  auto* collider = new cColliderNovodex(m_scene);
  // Packs the two indices into one key, the second in the high half: first 3 and second 5 give
  // 0x00050003. FindCollider builds its key in the same way, so the two must change together.
  collider->SetPairKey((second->GetMaterialIndex() & 0xFFFFu) << 16 | (first->GetMaterialIndex() & 0xFFFFu));
  return Register(m_colliders, collider, name, "collider");
}

IPhysicColliderMap* cEngineNovodex::CreateColliderMap(const char* name, int columns, int rows, int capacity) {
  if (!m_sdk) return nullptr;
  return Register(m_colliderMaps, new cColliderMapNovodex(m_scene, columns, rows, capacity), name, "colliderMap");
}

IPhysicTrigger* cEngineNovodex::CreateTrigger(const char* name) {
  if (!m_sdk) return nullptr;
  return Register(m_triggers, new cTriggerNovodex(m_scene), name, "trigger");
}

namespace {
// The bytes a saved trigger record states it has: its fixed part and its name with the zero.
size_t ClaimedTriggerRecordSize(const void* record) {
  // The fields are copied out with memcpy because the record need not be aligned. The name length
  // is read only once the first word has matched.
  if (!record) return 0;
  uint32_t word = 0, nameLength = 0;
  std::memcpy(&word, record, 4);
  // An unknown first word claims just the 4 bytes already read.
  if (word != static_cast<uint32_t>(cTriggerNovodex::kRecordWord)) return 4;
  std::memcpy(&nameLength, static_cast<const uint8_t*>(record) + 4, 4);
  // kRecordWord is both the mark of the record and the size of its fixed part. A name of 5
  // characters claims that size plus 6, one for the closing zero; a length of 0 or one too long
  // for a resource name claims the fixed part only.
  return nameLength == 0 || nameLength >= kResourceNameSize ? size_t(cTriggerNovodex::kRecordWord)
                                                            : size_t(cTriggerNovodex::kRecordWord) + nameLength + 1;
}
}  // namespace

IPhysicTrigger* cEngineNovodex::CreateTriggerFromState(const char* name, const void* record) {
  return CreateTriggerFromRecord(name, record, ClaimedTriggerRecordSize(record));
}

IPhysicTrigger* cEngineNovodex::CreateTriggerFromRecord(const char* name, const void* record, size_t size) {
  if (!m_sdk) return nullptr;
  const char* refusal = nullptr;
  // The constructor reports a bad record through refusal. That is only logged: the trigger exists
  // all the same and goes on to be registered.
  auto* trigger = new cTriggerNovodex(m_scene, record, size, &refusal);
  if (refusal) ReportBadRecord("trigger", refusal);
  const std::string saved = trigger->GetName();
  // A repeated saved name is logged and the earlier trigger keeps the entry, while the new one is
  // still created.
  if (!m_loadedTriggers.emplace(saved, trigger).second) {
    WriteInternalLog("ERROR: trigger( %s ) already loaded (Unstable behavior)\n", saved.c_str());
  }
  IPhysicTrigger* made = Register(m_triggers, trigger, name, "trigger");
  // Removes by pointer, so an entry that an earlier trigger holds under the same saved name is
  // kept.
  if (!made) Unregister(m_loadedTriggers, trigger);
  return made;
}

IPhysicTriggerMap* cEngineNovodex::CreateTriggerMap(const char* name, int columns, int rows) {
  if (!m_sdk) return nullptr;
  return Register(m_triggerMaps, new cTriggerMapNovodex(m_scene, columns, rows), name, "triggerMap");
}
IPhysicWater* cEngineNovodex::CreateWater(const char* name, const float* levels, int columns, int rows, float sizeX,
                                          float sizeZ) {
  if (!m_sdk) return nullptr;
  return Register(m_waters, new cWaterNovodex(m_scene, levels, columns, rows, sizeX, sizeZ), name, "water");
}
// The effect is a plain particle store and exists without an SDK.
IPhysicEffect* cEngineNovodex::CreateEffect(const char* name, int capacity, int stride, int positionOffset,
                                            int velocityOffset, int lifeOffset, int idOffset, int linkOffset) {
  auto* effect = new cEffectNovodex(capacity, stride, positionOffset, velocityOffset, lifeOffset, idOffset, linkOffset);
  // A store that finds its own layout unusable is deleted before it gets a name, so it never
  // reaches the registry.
  if (effect && !effect->IsUsable()) {
    delete effect;
    return nullptr;
  }
  return Register(m_effects, effect, name, "effect");
}
IPhysicEffect* cEngineNovodex::CreateEffectFromData(bool keepName, const void* record) {
  return CreateEffectFromRecord(keepName, record, cEffectNovodex::ClaimedRecordSize(record));
}

IPhysicEffect* cEngineNovodex::CreateEffectFromRecord(bool keepName, const void* record, size_t size) {
  // Loading from a record needs the SDK, although CreateEffect does not.
  if (!m_sdk) return nullptr;
  const char* refusal = nullptr;
  auto* effect = new cEffectNovodex(record, size, &refusal);
  if (refusal) ReportBadRecord("effect", refusal);
  const std::string saved = effect->GetName();
  if (!m_loadedEffects.emplace(saved, effect).second) {
    WriteInternalLog("ERROR: effect( %s ) already loaded (Unstable behavior)\n", saved.c_str());
  }
  // With keepName false the effect gets a generated name, and its saved name lives on only in
  // m_loadedEffects.
  IPhysicEffect* made = Register(m_effects, effect, keepName ? saved.c_str() : nullptr, "effect");
  if (!made) Unregister(m_loadedEffects, effect);
  return made;
}
IPhysicCharacterController* cEngineNovodex::CreateCharacterController(const char* name) {
  if (!m_sdk) return nullptr;
  // All controllers made here share the one global controller manager.
  return Register(m_controllers, new cCharacterControllerNovodex(this, m_scene, &GetGlobalControllerManager()), name,
                  "characterController");
}
IPhysicActivator* cEngineNovodex::CreateActivator(const char* name) {
  if (!m_sdk) return nullptr;
  return Register(m_activators, new cActivatorNovodex(this, m_scene), name, "activator");
}
IPhysicCloth* cEngineNovodex::CreateCloth(const char* name) {
  if (!m_sdk) return nullptr;
  // The cloth is given the compartment that the engine holds at this moment.
  return Register(m_cloths, new cClothNovodex(this, m_scene, m_clothCompartment), name, "cloth");
}
IPhysicRope* cEngineNovodex::CreateRope(const char* name, IPhysicRigidBody* body) {
  if (!m_sdk) return nullptr;
  return Register(m_ropes, new cRopeNovodex(m_scene, body), name, "rope");
}
// Templates are plain containers: they exist with or without an SDK.
IPhysicDecorationTemplate* cEngineNovodex::CreateDecorationTemplate() { return new cDecorationTemplate(this); }
// Templates are returned without entering a registry, so the caller must hand each one back to its
// release method.
IPhysicRagdollTemplate* cEngineNovodex::CreateRagdollTemplate(int jointCapacity, int partCapacity) {
  return new cRagdollTemplate(this, jointCapacity, partCapacity);
}
IPhysicCarTemplate* cEngineNovodex::CreateCarTemplate() { return new cCarTemplate(); }

// Forgets only the saved names; the resources stay registered and alive. The next load can then
// use the same saved names without being logged as a repeat.
void cEngineNovodex::ClearLoadedNames() {
  m_loadedBodies.clear();
  m_loadedJoints.clear();
  m_loadedTriggers.clear();
  m_loadedEffects.clear();
}

void cEngineNovodex::ResetLoadedNames() { ClearLoadedNames(); }

// Looks up the name from the record, not the registered one: a body saved as "crate" and loaded
// with keepName false is found here as "crate", though it is registered under a generated name.
IPhysicRigidBody* cEngineNovodex::FindLoadedRigidBody(const char* savedName) {
  if (!savedName) return nullptr;
  auto it = m_loadedBodies.find(savedName);
  return it == m_loadedBodies.end() ? nullptr : it->second;
}

// ---- lookups and group pairs -----------------------------------------------------------------

IPhysicCollisionGroup* cEngineNovodex::FindCollisionGroup(const char* name) {
  // Null asks for the base group, but an unknown name gives null; FindMaterial differs in falling
  // back for both.
  if (!name) return m_baseGroup;
  auto it = m_groups.find(name);
  return it == m_groups.end() ? nullptr : it->second.group;
}

IPhysicCollisionGroup* cEngineNovodex::FindCollisionGroupEither(const char* first, const char* second) {
  // The order decides: the second name counts only when the first is null or unknown, and the base
  // group only when both are.
  for (const char* name : {first, second}) {
    if (!name) continue;
    auto it = m_groups.find(name);
    if (it != m_groups.end()) return it->second.group;
  }
  return m_baseGroup;
}

void cEngineNovodex::GetCollidingGroups(const char* name, std::vector<IPhysicCollisionGroup*>& out) {
  // Emptied first, so a null or unknown name leaves an empty list and not the results of an
  // earlier call.
  out.clear();
  if (!name) return;
  auto it = m_groups.find(name);
  if (it == m_groups.end()) return;
  const int32_t number = it->second.number;
  for (const GroupPair& pair : m_groupPairs) {
    // A pair is stored once, in the order it was made, so both sides are compared. With pairs 0-1
    // and 2-1, asking for group 1 gives groups 0 and 2. The else keeps a group paired with itself
    // from being listed twice.
    if (pair.numberA == number) {
      out.push_back(pair.groupB);
    } else if (pair.numberB == number) {
      out.push_back(pair.groupA);
    }
  }
}

IPhysicMaterial* cEngineNovodex::FindMaterial(const char* name) {
  if (!name) return m_baseMaterial;
  auto it = m_materials.find(name);
  // An unknown name quietly gives the base material, which may itself be null; a caller cannot
  // tell from the result that the name was missing.
  return it == m_materials.end() ? m_baseMaterial : it->second;
}

IPhysicActivator* cEngineNovodex::FindActivator(const char* name) {
  if (!name) return nullptr;
  auto it = m_activators.find(name);
  return it == m_activators.end() ? nullptr : it->second;
}

void cEngineNovodex::EnableGroupPair(int32_t a, int32_t b, bool enable) {
  // Sets the flag for both orders of the pair, so the result does not depend on which group comes
  // first. The scene is used unchecked: callers must make sure it exists.
  m_scene->setGroupCollisionFlag(static_cast<NxCollisionGroup>(a), static_cast<NxCollisionGroup>(b), enable);
  m_scene->setGroupCollisionFlag(static_cast<NxCollisionGroup>(b), static_cast<NxCollisionGroup>(a), enable);
}

void cEngineNovodex::SetGroupsCollide(const char* first, const char* second) {
  if (!m_scene || !first || !second) return;
  auto a = m_groups.find(first);
  auto b = m_groups.find(second);
  if (a == m_groups.end() || b == m_groups.end()) return;
  const int32_t na = a->second.number;
  const int32_t nb = b->second.number;
  for (const GroupPair& pair : m_groupPairs) {
    // The pair may be stored either way round: after 2-5, a request for 5-2 ends here. This keeps
    // m_groupPairs free of duplicates, so GetCollidingGroups lists each partner once.
    if ((pair.numberA == na && pair.numberB == nb) || (pair.numberA == nb && pair.numberB == na)) return;
  }
  m_groupPairs.push_back(GroupPair{a->second.group, na, b->second.group, nb});
  EnableGroupPair(na, nb, true);
}

void cEngineNovodex::ReleaseAllCollisionGroups() {
  for (auto it = m_groups.begin(); it != m_groups.end();) {
    // The base group survives with its entry and number, so it can be paired again with groups
    // made later.
    if (it->second.group == m_baseGroup) {
      ++it;
      continue;
    }
    delete it->second.group;
    it = m_groups.erase(it);
  }
  if (m_scene) {
    // The groups are deleted by now, so only the numbers stored in the pairs may be used here, not
    // their group pointers. Pairs with the base group are switched off too.
    for (const GroupPair& pair : m_groupPairs) EnableGroupPair(pair.numberA, pair.numberB, false);
  }
  m_groupPairs.clear();
}

// ---- activation and release ------------------------------------------------------------------

void cEngineNovodex::ReleaseMaterial(IPhysicMaterial* material) {
  if (!material || !m_sdk) return;
  auto* own = static_cast<cMaterialNovodex*>(material);
  m_materials.erase(own->GetName());
  // The engine's own pointers must not outlive the material.
  if (own == m_baseMaterial) m_baseMaterial = nullptr;
  // One material may serve as both base and hole material, so the two pointers are checked
  // independently.
  if (own == m_terrainHoleMaterial) m_terrainHoleMaterial = nullptr;
  delete own;
}

void cEngineNovodex::ReleaseMaterialByName(const char* name) {
  if (!name) return;
  auto it = m_materials.find(name);
  // Searches the map itself and not through FindMaterial, whose fallback would release the base
  // material for an unknown name.
  if (it != m_materials.end()) ReleaseMaterial(it->second);
}

void cEngineNovodex::ActivateRigidBody(IPhysicRigidBody* body) {
  auto* own = m_sdk && body ? static_cast<cRigidBodyNovodex*>(body) : nullptr;
  if (!own) return;
  // Runs on every activation, also for a body that is already active; only the flags below are
  // limited to the first entry.
  own->BuildActor();
  // emplace succeeds only when the name is not yet active, so activating the same body again
  // leaves its flags alone.
  if (m_activeBodies.emplace(own->GetName(), own).second) {
    own->SetRegistered(true);
    own->SetReportFlag(false);
  }
}

void cEngineNovodex::DeactivateRigidBody(IPhysicRigidBody* body) {
  auto* own = m_sdk && body ? static_cast<cRigidBodyNovodex*>(body) : nullptr;
  if (!own) return;
  own->ReleaseActor();
  m_activeBodies.erase(own->GetName());
}

void cEngineNovodex::ReleaseRigidBody(IPhysicRigidBody* body) {
  auto* own = m_sdk && body ? static_cast<cRigidBodyNovodex*>(body) : nullptr;
  if (!own) return;
  // Takes the body out of m_activeBodies, which holds plain pointers, before it is deleted.
  DeactivateRigidBody(own);
  m_rigidBodies.erase(own->GetName());
  // Searched by pointer, because the saved name may differ from the registered one. A body whose
  // saved name was already taken has no entry, and nothing is removed.
  for (auto it = m_loadedBodies.begin(); it != m_loadedBodies.end();) {
    it = it->second == own ? m_loadedBodies.erase(it) : std::next(it);
  }
  delete own;
}

void cEngineNovodex::ReleaseAllRigidBodies() {
  // Needed for the loop to end: without an SDK ReleaseRigidBody returns at once, and the registry
  // would never become empty.
  if (!m_sdk) return;
  while (!m_rigidBodies.empty()) ReleaseRigidBody(m_rigidBodies.begin()->second);
}

void cEngineNovodex::ActivateHeightField(IPhysicHeightField* field) {
  if (m_sdk && field) static_cast<cHeightFieldNovodex*>(field)->Activate();
}

void cEngineNovodex::DeactivateHeightField(IPhysicHeightField* field) {
  if (m_sdk && field) static_cast<cHeightFieldNovodex*>(field)->Deactivate();
}

void cEngineNovodex::ReleaseHeightField(IPhysicHeightField* field) {
  auto* own = m_sdk && field ? static_cast<cHeightFieldNovodex*>(field) : nullptr;
  if (!own) return;
  // The field is deactivated while it is still whole; its entry and the object go afterwards.
  own->Deactivate();
  m_heightFields.erase(own->GetName());
  delete own;
}

void cEngineNovodex::ActivateJoint(IPhysicJoint* joint) {
  if (m_sdk && joint) static_cast<cJointNovodex*>(joint)->Activate();
}

void cEngineNovodex::DeactivateJoint(IPhysicJoint* joint) {
  // Only the joint's own release step runs; the object stays in m_joints and can be activated
  // again.
  if (m_sdk && joint) static_cast<cJointNovodex*>(joint)->ReleaseJoint();
}

void cEngineNovodex::ReleaseJoint(IPhysicJoint* joint) {
  auto* own = m_sdk && joint ? static_cast<cJointNovodex*>(joint) : nullptr;
  if (!own) return;
  own->ReleaseJoint();
  m_joints.erase(own->GetName());
  // The loaded entry is matched by pointer, since a joint loaded with keepName false has a
  // registered name that differs from its saved one.
  for (auto it = m_loadedJoints.begin(); it != m_loadedJoints.end();) {
    it = it->second == own ? m_loadedJoints.erase(it) : std::next(it);
  }
  delete own;
}

namespace {
// Exchanges the halves, 0x00050003 to 0x00030005, which is the key of the same two materials in
// the other order.
uint32_t SwappedKey(uint32_t key) { return key << 16 | key >> 16; }
}  // namespace

IPhysicCollider* cEngineNovodex::FindCollider(uint32_t firstIndex, uint32_t secondIndex) const {
  // Finds active colliders only. The order of the indices does not matter, since ActivateCollider
  // files each collider under both keys.
  auto it = m_colliderKeys.find((secondIndex & 0xFFFFu) << 16 | (firstIndex & 0xFFFFu));
  return it == m_colliderKeys.end() ? nullptr : it->second;
}

void cEngineNovodex::ActivateCollider(IPhysicCollider* collider) {
  auto* own = m_sdk && collider ? static_cast<cColliderNovodex*>(collider) : nullptr;
  if (!own) return;
  const uint32_t key = own->GetPairKey();
  // One active collider per material pair: if another holds the pair, or this one is already
  // active, the call ends silently without activating anything.
  if (m_colliderKeys.count(key) || m_colliderKeys.count(SwappedKey(key))) return;
  m_colliderKeys[key] = own;
  // For two equal indices the swapped key is the same, and this writes the one entry again.
  m_colliderKeys[SwappedKey(key)] = own;
  own->Activate();
}

void cEngineNovodex::DeactivateCollider(IPhysicCollider* collider) {
  auto* own = m_sdk && collider ? static_cast<cColliderNovodex*>(collider) : nullptr;
  if (!own) return;
  // Only the keys this collider holds: a second collider of the pair leaves the first's alone.
  for (uint32_t key : {own->GetPairKey(), SwappedKey(own->GetPairKey())}) {
    auto it = m_colliderKeys.find(key);
    if (it != m_colliderKeys.end() && it->second == own) m_colliderKeys.erase(it);
  }
  // Runs even when the collider held no keys, as happens when its pair was already taken.
  own->Deactivate();
}

void cEngineNovodex::ReleaseCollider(IPhysicCollider* collider) {
  auto* own = m_sdk && collider ? static_cast<cColliderNovodex*>(collider) : nullptr;
  if (!own) return;
  // Frees the pair's keys first; otherwise FindCollider could return the deleted collider.
  DeactivateCollider(own);
  Unregister(m_colliders, own);
  delete own;
}

void cEngineNovodex::ReleaseAllColliders() {
  if (!m_sdk) return;
  // Deletes directly, without deactivating one by one; that is enough for the tables because both
  // are cleared whole right after, before anything can look up a dead pointer.
  for (auto& [name, collider] : m_colliders) delete collider;
  m_colliders.clear();
  m_colliderKeys.clear();
}

void cEngineNovodex::ActivateColliderMap(IPhysicColliderMap* map) {
  if (!m_sdk || !map) return;
  static_cast<cColliderMapNovodex*>(map)->Activate();
  // The map activated last is the current one. The map it replaces is not deactivated here.
  m_currentColliderMap = map;
}

void cEngineNovodex::DeactivateColliderMap(IPhysicColliderMap* map) {
  if (!m_sdk || !map) return;
  static_cast<cColliderMapNovodex*>(map)->Deactivate();
  // Deactivating a map that is not current must leave the current one in place.
  if (m_currentColliderMap == map) m_currentColliderMap = nullptr;
}

void cEngineNovodex::ReleaseColliderMap(IPhysicColliderMap* map) {
  auto* own = m_sdk && map ? static_cast<cColliderMapNovodex*>(map) : nullptr;
  if (!own) return;
  DeactivateColliderMap(own);
  // Deactivation has already cleared the current pointer if it was this map; the base pointer is
  // separate and must not outlive it either.
  if (m_baseColliderMap == map) m_baseColliderMap = nullptr;
  Unregister(m_colliderMaps, own);
  delete own;
}

void cEngineNovodex::ActivateTrigger(IPhysicTrigger* trigger) {
  // The trigger gets the map that is current now, possibly null; a map activated later is not
  // passed on to it.
  if (m_sdk && trigger) static_cast<cTriggerNovodex*>(trigger)->Activate(m_currentTriggerMap);
}

void cEngineNovodex::DeactivateTrigger(IPhysicTrigger* trigger) {
  if (m_sdk && trigger) static_cast<cTriggerNovodex*>(trigger)->ReleaseActor();
}

void cEngineNovodex::ReleaseTrigger(IPhysicTrigger* trigger) {
  auto* own = m_sdk && trigger ? static_cast<cTriggerNovodex*>(trigger) : nullptr;
  if (!own) return;
  own->ReleaseActor();
  Unregister(m_triggers, own);
  // A loaded trigger may be held by two tables under different names, so both are cleared by
  // identity before the delete.
  Unregister(m_loadedTriggers, own);
  delete own;
}

void cEngineNovodex::ActivateTriggerMap(IPhysicTriggerMap* map) {
  if (!m_sdk || !map) return;
  static_cast<cTriggerMapNovodex*>(map)->Activate();
  m_currentTriggerMap = map;
}

void cEngineNovodex::DeactivateTriggerMap(IPhysicTriggerMap* map) {
  if (m_sdk && map) static_cast<cTriggerMapNovodex*>(map)->Deactivate();
}

// The map's activators forget it as it goes (its destruction detaches them), so none updates
// or queries a released map.
void cEngineNovodex::ReleaseTriggerMap(IPhysicTriggerMap* map) {
  auto* own = m_sdk && map ? static_cast<cTriggerMapNovodex*>(map) : nullptr;
  if (!own) return;
  own->Deactivate();
  // The released map may be current, base or both, so each pointer is checked by itself.
  if (m_currentTriggerMap == map) m_currentTriggerMap = nullptr;
  if (m_baseTriggerMap == map) m_baseTriggerMap = nullptr;
  // Triggers were given a map when activated, so every registered one is told to drop this map
  // while the pointer is still valid.
  for (auto& [name, trigger] : m_triggers) trigger->ForgetMap(own);
  Unregister(m_triggerMaps, own);
  delete own;
}
void cEngineNovodex::ActivateWater(IPhysicWater* water) {
  if (m_sdk && water) static_cast<cWaterNovodex*>(water)->Activate();
}

void cEngineNovodex::DeactivateWater(IPhysicWater* water) {
  if (m_sdk && water) static_cast<cWaterNovodex*>(water)->Deactivate();
}

void cEngineNovodex::ReleaseWater(IPhysicWater* water) {
  auto* own = m_sdk && water ? static_cast<cWaterNovodex*>(water) : nullptr;
  if (!own) return;
  // Deactivation needs the living object, so it comes before both the erase and the delete.
  own->Deactivate();
  m_waters.erase(own->GetName());
  delete own;
}
void cEngineNovodex::ActivateEffect(IPhysicEffect* effect) {
  if (m_sdk && effect) static_cast<cEffectNovodex*>(effect)->Activate();
}
void cEngineNovodex::DeactivateEffect(IPhysicEffect* effect) {
  if (m_sdk && effect) static_cast<cEffectNovodex*>(effect)->Deactivate();
}
void cEngineNovodex::ReleaseEffect(IPhysicEffect* effect) {
  // No SDK is asked for here, because CreateEffect works without one and such effects must be
  // releasable too. The cast keeps null as null, so the check below covers it.
  auto* store = static_cast<cEffectNovodex*>(effect);
  if (!store) return;
  store->Deactivate();
  Unregister(m_effects, store);
  Unregister(m_loadedEffects, store);
  delete store;
}
void cEngineNovodex::ActivateCharacterController(IPhysicCharacterController* controller) {
  if (m_sdk && controller) static_cast<cCharacterControllerNovodex*>(controller)->CreateController();
}

void cEngineNovodex::DeactivateCharacterController(IPhysicCharacterController* controller) {
  if (m_sdk && controller) static_cast<cCharacterControllerNovodex*>(controller)->ReleaseController();
}

void cEngineNovodex::ReleaseCharacterController(IPhysicCharacterController* controller) {
  auto* own = m_sdk && controller ? static_cast<cCharacterControllerNovodex*>(controller) : nullptr;
  if (!own) return;
  // The controller's own part is released first, while the wrapper still exists to do it.
  own->ReleaseController();
  Unregister(m_controllers, own);
  delete own;
}
// The activator is attached first (its update finds no entry yet), then entered in the map; its
// next Enable places it.
void cEngineNovodex::ActivateActivator(IPhysicActivator* activator) {
  auto* own = m_sdk && activator ? static_cast<cActivatorNovodex*>(activator) : nullptr;
  if (!own) return;
  // May be null when no trigger map is active: the activator is then attached to nothing and filed
  // nowhere.
  auto* map = static_cast<cTriggerMapNovodex*>(m_currentTriggerMap);
  own->AttachToTriggerMap(map);
  if (map) map->AddActivator(own);
}

void cEngineNovodex::DeactivateActivator(IPhysicActivator* activator) {
  auto* own = m_sdk && activator ? static_cast<cActivatorNovodex*>(activator) : nullptr;
  if (!own) return;
  // The map it remembers is the one it is filed in, current or not.
  cTriggerMapNovodex* map = own->GetTriggerMap();
  // The remembered map was read just before, because detaching makes the activator forget it and
  // the removal below still needs it.
  own->DetachFromTriggerMap();
  if (map) map->RemoveActivator(own);
  // The current map is cleared of the activator as well when it is a different one, so neither map
  // keeps a pointer to it.
  if (m_currentTriggerMap && m_currentTriggerMap != map) {
    static_cast<cTriggerMapNovodex*>(m_currentTriggerMap)->RemoveActivator(own);
  }
}

void cEngineNovodex::ReleaseActivator(IPhysicActivator* activator) {
  auto* own = m_sdk && activator ? static_cast<cActivatorNovodex*>(activator) : nullptr;
  if (!own) return;
  // Takes the activator out of the maps before it is deleted, as they would otherwise go on
  // holding its pointer.
  DeactivateActivator(own);
  Unregister(m_activators, own);
  delete own;
}
void cEngineNovodex::ActivateCloth(IPhysicCloth* cloth) {
  if (m_sdk && cloth) static_cast<cClothNovodex*>(cloth)->Create();
}

void cEngineNovodex::DeactivateCloth(IPhysicCloth* cloth) {
  // Gives up the cloth's simulated part only; the object stays registered, and ActivateCloth can
  // create that part again.
  if (m_sdk && cloth) static_cast<cClothNovodex*>(cloth)->Release();
}

void cEngineNovodex::ReleaseCloth(IPhysicCloth* cloth) {
  auto* own = m_sdk && cloth ? static_cast<cClothNovodex*>(cloth) : nullptr;
  if (!own) return;
  // Called on the object directly, as the SDK and null checks are already done.
  own->Release();
  Unregister(m_cloths, own);
  delete own;
}
// The rope's anchor actor and distance joint (the rope's own activation step).
void cEngineNovodex::ActivateRope(IPhysicRope* rope) {
  if (m_sdk && rope) static_cast<cRopeNovodex*>(rope)->Activate();
}

void cEngineNovodex::DeactivateRope(IPhysicRope* rope) {
  if (m_sdk && rope) static_cast<cRopeNovodex*>(rope)->Deactivate();
}

void cEngineNovodex::ReleaseRope(IPhysicRope* rope) {
  auto* own = m_sdk && rope ? static_cast<cRopeNovodex*>(rope) : nullptr;
  if (!own) return;
  // The rope is deactivated before it leaves the registry and is deleted.
  own->Deactivate();
  m_ropes.erase(own->GetName());
  delete own;
}
void cEngineNovodex::ReleaseDecorationTemplate(IPhysicDecorationTemplate* objectTemplate) {
  // Needs no SDK, like the creation, and null is harmless because deleting a null pointer does
  // nothing. The cast gives the delete the concrete type that was allocated.
  delete static_cast<cDecorationTemplate*>(objectTemplate);
}
void cEngineNovodex::ReleaseRagdollTemplate(IPhysicRagdollTemplate* objectTemplate) {
  // No registry has to be updated, since CreateRagdollTemplate enters the template in none; the
  // caller's pointer is dead after this.
  delete static_cast<cRagdollTemplate*>(objectTemplate);
}
void cEngineNovodex::ReleaseCarTemplate(IPhysicCarTemplate* objectTemplate) {
  delete static_cast<cCarTemplate*>(objectTemplate);
}

}  // namespace tln
