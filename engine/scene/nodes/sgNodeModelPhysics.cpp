// The model node and its physics objects: the physics user that "PhysicType" chooses, the first
// think's activation, the per-frame step with the position events of a moving decoration or
// ragdoll, the contact events, the contact responses and the pushes at a mesh or a geometry.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/scene/Obb.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/nodes/PhysicUsers.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicObject.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

constexpr const char* kContactEvent = "EVN_CONTACT_OCCURED";

// The AI object's id of a node, -1 without one.
int AiIdOf(const SgNode* node) {
  ai::Obj* obj = node ? node->GetAiObject() : nullptr;
  return obj ? GetAiObjId(obj) : -1;
}

// Contacts are sent by default: without a kernel or a config the answer is true.
bool ContactsToScript() {
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return !cfg || cfg->physics_sendContactsToScript.GetBool();
}

// ProcessEvent of the script's object container: (id, event, id, data).
void SendObjectEvent(int id, const char* event, const Table& data) {
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server || !server->IsInitialised()) return;
  FuncArgs args;
  args.AddArg(FuncArg(id));
  args.AddArg(FuncArg(CStr(event)));
  args.AddArg(FuncArg(id));
  args.AddArg(FuncArg(data));
  server->CallMethod(CStr("g_ObjContainer"), CStr("ProcessEvent"), args);
}

FuncArg QuaternionArg(const Quaternion& q) {
  FuncArg arg;
  arg.SetQuaternion(q);
  return arg;
}

}  // namespace

// These strings reach scripts in the "type" field of a contact event, so changing one changes what
// scripts see. Unknown kinds give "undefined".
const char* ContactKindName(int kind) {
  switch (kind) {
    case WithRigidBody:
      return "WithRigidBody";
    case WithHeightField:
      return "WithHeightField";
    case WithActivatorKinematic:
      return "WithActivatorKinematic";
    case WithControllerKinematic:
      return "WithControllerKinematic";
    case WithController:
      return "WithController";
    case WithStatic:
      return "WithStatic";
    default:
      return "undefined";
  }
}

// Scripts receive these names in the "state" field; a value outside the three states gives
// "PHYSIC_STATE_NO".
const char* PhysicStateName(int state) {
  switch (state) {
    case PHYSIC_STATE_STATIC:
      return "PHYSIC_STATE_STATIC";
    case PHYSIC_STATE_KINEMATIC:
      return "PHYSIC_STATE_KINEMATIC";
    case PHYSIC_STATE_DYNAMIC:
      return "PHYSIC_STATE_DYNAMIC";
    default:
      return "PHYSIC_STATE_NO";
  }
}

// Reports a contact to the script object of this user's node, and for some static contacts sends a
// mirrored event to the other object too. Nothing is sent when contact events are switched off or
// the node has no AI object.
void cPhysicUserBase::OnContact(const PhysicContact& contact) {
  const int own = AiIdOf(m_node);
  if (!ContactsToScript() || !m_node || own == -1) return;
  // The id from the physics side is the fallback. For a rigid body the id of the other object's
  // own node replaces it, provided that node has an AI object.
  int otherId = contact.contactWithId;
  if (contact.type == WithRigidBody && contact.otherOwner) {
    // The other object's first user word is its node.
    auto* other = reinterpret_cast<SgNode*>(contact.otherOwner->GetUserWord1());
    if (AiIdOf(other) != -1) otherId = AiIdOf(other);
  }
  Table table;
  table.SetByName(CStr("type"), FuncArg(CStr(ContactKindName(contact.type))));
  table.SetByName(CStr("state"), FuncArg(CStr(PhysicStateName(contact.state))));
  table.SetByName(CStr("originOnMesh"), FuncArg(contact.originOnMesh));
  table.SetByName(CStr("normalOnMesh"), FuncArg(contact.normalOnMesh));
  table.SetByName(CStr("originOnMeshLocal"), FuncArg(contact.originOnMeshLocal));
  table.SetByName(CStr("normalOnMeshLocal"), FuncArg(contact.normalOnMeshLocal));
  table.SetByName(CStr("meshId"), FuncArg(contact.meshId));
  table.SetByName(CStr("origin"), FuncArg(contact.origin));
  table.SetByName(CStr("normalForce"), FuncArg(contact.normalForce));
  table.SetByName(CStr("tangentForce"), FuncArg(contact.tangentForce));
  table.SetByName(CStr("impulse"), FuncArg(contact.impulse));
  table.SetByName(CStr("penetration"), FuncArg(static_cast<double>(contact.penetration)));
  table.SetByName(CStr("contactWithId"), FuncArg(otherId));
  PostSceneObjEvent(own, kContactEvent, -1, table);
  if (contact.type != WithStatic) return;
  // A static contact with a plain model node (not a derived kind) tells that node's object too,
  // at the node's nearest geometry point, with the forces it took.
  SgNode* otherNode = GetAiObjNodeById(otherId);
  // The class pointer is compared for equality, so derived model nodes are left out; the match
  // also makes the cast below valid.
  if (!otherNode || otherNode->GetClass() != &SgModelNode::StaticClass()) return;
  int geometry = -1;
  CVector worldPoint, worldNormal, partPoint, partNormal;
  float distance = 0.0f;
  if (!static_cast<SgModelNode*>(otherNode)->GetNearestPointToPoint(contact.origin, &geometry, &worldPoint, &worldNormal,
                                                                    &partPoint, &partNormal, &distance, true)) {
    // No geometry found: zero points and normals.
    geometry = -1;
    worldPoint = worldNormal = partPoint = partNormal = CVector();
  }
  Table second;
  // Seen from the other object, the partner is a rigid body, so the kind is fixed here instead of
  // copied from the contact.
  second.SetByName(CStr("type"), FuncArg(CStr(ContactKindName(WithRigidBody))));
  second.SetByName(CStr("state"), FuncArg(CStr(PhysicStateName(PHYSIC_STATE_STATIC))));
  second.SetByName(CStr("originOnMesh"), FuncArg(worldPoint));
  second.SetByName(CStr("normalOnMesh"), FuncArg(worldNormal));
  second.SetByName(CStr("originOnMeshLocal"), FuncArg(partPoint));
  second.SetByName(CStr("normalOnMeshLocal"), FuncArg(partNormal));
  second.SetByName(CStr("meshId"), FuncArg(geometry));
  second.SetByName(CStr("origin"), FuncArg(contact.origin));
  // The normal and tangent forces change sign for the opposite side, while impulse and penetration
  // are passed on as they are.
  second.SetByName(CStr("normalForce"), FuncArg(-contact.normalForce));
  second.SetByName(CStr("tangentForce"), FuncArg(-contact.tangentForce));
  second.SetByName(CStr("impulse"), FuncArg(contact.impulse));
  second.SetByName(CStr("penetration"), FuncArg(static_cast<double>(contact.penetration)));
  // The ids swap roles: this event goes to otherId and names our own object as the partner.
  second.SetByName(CStr("contactWithId"), FuncArg(own));
  PostSceneObjEvent(otherId, kContactEvent, -1, second);
}

// ---- the physics user ---------------------------------------------------------------------------

void SgModelNode::ApplyPhysicType(Table& table) {
  ModelInstance& state = m_d->m_modelState;
  const FuncArg type = table.GetByName(CStr("PhysicType"));
  // Later property tables without the key leave the chosen user as it is.
  if (m_d->m_physicsUser && type.GetType() == kArgNil) return;
  IPhysicObject* target = PhysicsObject();
  IPhysicEngine* engine = GetScenePhysics();
  // An object activated with the old user must not keep it past its deletion: it runs again
  // with the new one.
  const bool wasActive = target && m_d->m_physicsUser && !m_d->m_justLoaded && engine;
  if (wasActive) {
    if (state.ragdoll) engine->DeactivateRagdoll(state.ragdoll);
    if (state.decoration) engine->DeactivateDecoration(state.decoration);
  }
  // Safe in this order only because the objects were deactivated above; SetUser hands them the
  // replacement before they are activated again.
  delete m_d->m_physicsUser;
  m_d->m_physicsUser = nullptr;
  // The default for a missing key, a value that is not a string, or a text that none of the
  // branches below matches.
  cPhysicUserBase* user = new cPhysicUserNo(this);
  if (type.GetType() == kArgString) {
    const bool game = std::strcmp(GetSceneApplicationClassName(), "CTalon3d") == 0;
    const char* text = type.GetString() ? type.GetString() : "";
    cPhysicUserBase* chosen = user;
    if (std::strcmp(text, "DYNAMIC") == 0) {
      // The same text gives different users by application: under "CTalon3d" DYNAMIC is truly
      // dynamic, elsewhere it becomes kinematic.
      chosen = game ? static_cast<cPhysicUserBase*>(new cPhysicUserDynamic(this)) : new cPhysicUserKinematic(this);
    } else if (std::strcmp(text, "KINEMATIC") == 0 || std::strcmp(text, "ALLWAYS_KINEMATIC") == 0) {
      chosen = new cPhysicUserKinematic(this);
    } else if (std::strcmp(text, "STATIC") == 0) {
      // Under "CTalon3d" STATIC picks no user at all. The null then fails the test below, and the
      // node's decoration and ragdoll are released.
      chosen = game ? nullptr : new cPhysicUserStatic(this);
    }
    if (chosen != user) {
      delete user;
      user = chosen;
    }
  }
  if (target && user) {
    m_d->m_physicsUser = user;
    target->SetUser(user);
    // The object's dynamic time-out is off until "Physic" switches it on.
    target->SetUserFlag(false);
    if (wasActive) {
      if (state.decoration) engine->ActivateDecoration(state.decoration);
      if (state.ragdoll) engine->ActivateRagdoll(state.ragdoll);
    }
    return;
  }
  // Reached with no physics object or no user. The pointers are cleared after the release so that
  // later steps find nothing to update.
  if (engine) {
    if (state.decoration) engine->ReleaseDecoration(state.decoration);
    if (state.ragdoll) engine->ReleaseRagdoll(state.ragdoll);
  }
  state.decoration = nullptr;
  state.ragdoll = nullptr;
  delete user;
}

// ---- activation and the step --------------------------------------------------------------------

namespace {

float LastFrameSeconds() {
  const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  // The timer counts milliseconds: a 20 ms frame gives 0.02. Without a timer the step is zero.
  return timer ? static_cast<float>(timer->GetLastFrameTime() / 1000.0) : 0.0f;
}

}  // namespace

// Writes six floats, the minimum corner and then the maximum, so out must have room for all of
// them. The box is the axis-aligned one around the node's oriented box.
void SgModelNode::NodeBounds(float* out) {
  Obb obb;
  Aabb box;
  GetObb(obb, false).GetAabb(box);
  const float values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  std::memcpy(out, values, sizeof values);
}

// Starts the node's physics objects. StepPhysics calls it once, on the first step after loading.
void SgModelNode::ActivatePhysics() {
  // Comes first, so the model state holds the node's current placement before the objects are
  // activated.
  CopyTransformToModelState();
  ModelInstance& state = m_d->m_modelState;
  IPhysicEngine* engine = GetScenePhysics();
  if (GetModel() && engine) {
    float bounds[6];
    NodeBounds(bounds);
    bool awake = false;
    const intptr_t self = reinterpret_cast<intptr_t>(this);
    if (IPhysicDecoration* decoration = state.decoration) {
      decoration->SetBounds(bounds);
      // The owner and callbacks are set before activation, so a sleep or wake note raised by it
      // can already find this node.
      decoration->SetOwner(&state, self, &SgModelNode::OnPhysicsSleep, &SgModelNode::OnPhysicsWake);
      engine->ActivateDecoration(decoration);
      awake = decoration->HasDynamicParts();
    }
    if (IPhysicRagdoll* ragdoll = state.ragdoll) {
      ragdoll->SetBounds(bounds);
      ragdoll->SetOwner(&state, self, &SgModelNode::OnPhysicsSleep, &SgModelNode::OnPhysicsWake);
      engine->ActivateRagdoll(ragdoll);
      // For a ragdoll, animated kinematic parts count as awake too, not just dynamic ones.
      awake = awake || ragdoll->HasDynamicParts() || ragdoll->HasAnimatedKinematicParts();
    }
    // Clears the flag but never sets it; going to sleep is reported through OnPhysicsSleep.
    if (awake) m_d->m_physicsAsleep = 0;
  }
  // The AI id is handed over only when the node has one and its static geometry id is -1.
  if (AiIdOf(this) != -1 && state.staticGeometryId == -1) {
    if (state.decoration) state.decoration->SetUserId2(AiIdOf(this));
    if (state.ragdoll) state.ragdoll->SetUserId2(AiIdOf(this));
  }
}

// Advances the physics by one frame and returns whether the object still has dynamic parts. A
// moving node with an AI object also sends its new position and rotation to the script.
bool SgModelNode::StepPhysics() {
  if (m_d->m_justLoaded) {
    ActivatePhysics();
    m_d->m_justLoaded = 0;
  }
  ModelInstance& state = m_d->m_modelState;
  IPhysicObject* physics = PhysicsObject();
  if (!physics) return false;
  physics->Update(LastFrameSeconds());
  float bounds[6];
  NodeBounds(bounds);
  // The bounds are measured again after the update, so the object receives the box that belongs to
  // this step's result.
  physics->SetBounds(bounds);
  const bool awake = physics->HasDynamicParts();
  const int id = AiIdOf(this);
  // Resting nodes, and nodes without a model or an AI id, send no position events, but the caller
  // still gets the awake state.
  if (!awake || !GetModel() || id == -1) return awake;
  CVector position;
  Quaternion rotation;
  const char* events[2] = {nullptr, nullptr};
  if (IPhysicDecoration* decoration = state.decoration) {
    // A decoration with several dynamic parts has no one position that stands for the node, so it
    // sends nothing. When a node has both objects, the decoration is used and the ragdoll ignored.
    if (!decoration->HasSingleDynamicPart()) return awake;
    decoration->GetSingleDynamicPartPosition(position);
    decoration->GetSingleDynamicPartOrientation(rotation);
    events[0] = "EVN_UPDATEPOS_BY_DECORATION";
    events[1] = "EVN_UPDATEQUAT_BY_DECORATION";
  } else if (IPhysicRagdoll* ragdoll = state.ragdoll) {
    if (!ragdoll->IsRootDynamic()) return awake;
    Matrix44 m;
    ragdoll->GetRootMatrix(m);
    m.GetTranslation(position);
    // The rotation comes from the same root matrix as the position, so the two events describe one
    // pose.
    D3DXQuaternionRotationMatrix(&rotation, &m);
    events[0] = "EVN_UPDATEPOS_BY_RAGDOLL";
    events[1] = "EVN_UPDATEQUAT_BY_RAGDOLL";
  }
  // The names stay null when neither object is present, and then there is no position to send.
  if (!events[0]) return awake;
  // Both events of a step share one table.
  Table table;
  table.SetByName(CStr("Pos"), FuncArg(position));
  table.SetByName(CStr("Quat"), QuaternionArg(rotation));
  SendObjectEvent(id, events[0], table);
  SendObjectEvent(id, events[1], table);
  return awake;
}

// The physics side knows the node as the integer that ActivatePhysics passed to SetOwner, and it
// is cast back here. A zero value is ignored.
void SgModelNode::OnPhysicsSleep(intptr_t node) {
  if (auto* self = reinterpret_cast<SgModelNode*>(node)) self->m_d->m_physicsAsleep = 1;
}

void SgModelNode::OnPhysicsWake(intptr_t node) {
  auto* self = reinterpret_cast<SgModelNode*>(node);
  if (!self) return;
  self->m_d->m_physicsAsleep = 0;
  // Clearing the flag alone would not resume the updates; the node also has to return to the think
  // list.
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(self);
}

// ---- state callbacks ----------------------------------------------------------------------------

void SgModelNode::OnPhysicsStateSettled() {
  SceneGraph* sg = GetSceneGraph();
  if (!sg || m_d->m_modelState.rootBlendNode) return;
  // Starts at zero in case GetParam leaves it alone. A swaying node keeps thinking and leaves just
  // the transform list.
  int32_t sway = 0;
  GetParam(kParamShearAmplitude, &sway);
  if (sway == 0) sg->AddToDeleteFromThinkList(this);
  sg->RemoveFromXFormList(this);
}

// Handles state notes about a decoration. Code pair 0 and -1 makes the node think, 0 and 3
// disables the mesh at part, and 2 and -1 settles the node. The 0 cases need an AI object; the 2
// case does not.
CVector* SgModelNode::OnDecorationState(CVector* out, intptr_t node, int32_t part, int32_t codeA, int32_t codeB) {
  // Cleared before any early return, so the caller gets a zero vector back on every path.
  if (out) *out = CVector();
  auto* self = reinterpret_cast<SgModelNode*>(node);
  if (!self) return out;
  const int id = AiIdOf(self);
  if (id != -1 && codeA == 0) {
    if (codeB == -1) {
      PostScenePlayerCommand(-1, 150, id);
      PostScenePlayerCommand(-1, 200, id);
      if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(self);
    } else if (codeB == 3) {
      std::vector<uint8_t>& enabled = self->m_d->m_modelState.meshEnabled;
      if (part >= 0 && static_cast<size_t>(part) < enabled.size()) enabled[static_cast<size_t>(part)] = 0;
    } else {
      // Other codes leave here, before the sway is stopped below.
      return out;
    }
    // The physics took the node: it sways no more.
    const int32_t still = 0;
    self->SetParam(kParamShearAmplitude, &still);
  } else if (codeA == 2 && codeB == -1) {
    self->OnPhysicsStateSettled();
  }
  return out;
}

// The ragdoll counterpart of OnDecorationState. It differs in spawning the "physic" key effects at
// the start and in stopping the meshes of a bone instead of disabling one mesh. The result is 0 on
// every path.
int32_t SgModelNode::OnRagdollState(intptr_t node, int32_t bone, int32_t codeA, int32_t codeB) {
  auto* self = reinterpret_cast<SgModelNode*>(node);
  if (!self) return 0;
  if (AiIdOf(self) != -1 && codeA == 0) {
    if (codeB == -1) {
      self->SpawnKeyEffects(CStr("physic"));
      if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(self);
    } else if (codeB == 3 && bone != -1) {
      self->StopBoneMeshes(bone);
    } else {
      return 0;
    }
    const int32_t still = 0;
    self->SetParam(kParamShearAmplitude, &still);
  } else if (codeA == 2 && codeB == -1) {
    // Set before settling, and unlike the list removal it happens even when a root blend node
    // keeps the node on its lists.
    self->m_d->m_modelState.physicsFlag = true;
    self->OnPhysicsStateSettled();
  }
  return 0;
}

// ---- contact responses --------------------------------------------------------------------------

int32_t SgModelNode::OnPhysicsContact(SgModelNode* node, IPhysicObject* other, uint32_t part, int32_t flag,
                                      SgNode* otherNode, float value, float force, int32_t kind) {
  if (!node || part == 0 || flag == 0) return 0;
  auto& contacts = node->m_d->m_contacts;
  const auto it = contacts.find(part);
  switch (kind) {
    case 0:
      // A reset reuses an existing entry and stores a new value in it; it does not create an entry
      // for an unknown part.
      if (it != contacts.end()) {
        it->second.partners.clear();
        it->second.time = value;
        it->second.touched = false;
      }
      return 0;
    case 2:
    case 3:
    case 4:
      if (it == contacts.end()) {
        // The value is stored only when the entry is created. If the part is already known, its
        // earlier value stays in force.
        ContactEntry entry;
        entry.time = value;
        entry.touched = true;
        contacts.emplace(part, std::move(entry));
      } else {
        it->second.touched = true;
      }
      return 0;
    case 1: {
      if (!otherNode || !other) return 0;
      if (it != contacts.end()) {
        auto partner = it->second.partners.find(otherNode);
        if (partner == it->second.partners.end()) {
          it->second.partners.emplace(otherNode, ContactPartner{other, force});
        } else if (force > partner->second.force) {
          partner->second.force = force;
        }
        return 0;
      }
      ContactEntry entry;
      entry.time = value;
      entry.partners.emplace(otherNode, ContactPartner{other, force});
      contacts.emplace(part, std::move(entry));
      return 0;
    }
    case 5: {
      int32_t hidden = 0;
      node->GetParam(kParamHidden, &hidden);
      // A hidden node answers 0, and so does a part for which nothing was recorded.
      if (hidden != 0 || it == contacts.end()) return 0;
      const ContactEntry& entry = it->second;
      const bool own = node->GetAiObject() != nullptr;
      // The game logic's contact hooks answer -1 (no answer of their own) for every object.
      if (entry.partners.empty() && !entry.touched) return 0;
      // A plain touch starts at 2, and a partner can then raise it to 3.
      int32_t result = entry.touched ? 2 : 0;
      for (const auto& [partnerNode, partner] : entry.partners) {
        int32_t u = 0;
        // A partner counts only when both nodes have AI objects. Its force is compared with the
        // value stored in the entry: with 10 stored, a force of 4 gives 2 and a force of 12 gives
        // 3.
        if (own && partnerNode && partnerNode->GetAiObject()) u = partner.force > entry.time ? 3 : 2;
        if (result == 0 && (u == 2 || u == 3)) result = u;
        // The result can only rise, from 0 to 2 to 3, so the order in which the partners are
        // visited does not matter.
        if (result == 2 && u == 3) result = 3;
      }
      if (result == 2 || result == 3) {
        if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(node);
      }
      return result;
    }
    default:
      return 0;
  }
}

// ---- pushes -------------------------------------------------------------------------------------

void SgModelNode::PushAtPart(int32_t id, const CVector& first, const CVector& second, int32_t operation, bool flag) {
  const cGameModel* model = GetModel();
  IPhysicObject* physics = PhysicsObject();
  if (!model || !physics || id == -1) return;
  // The top byte of the id is the kind and the low 24 bits are the index: 0x01000005 is kind 1,
  // index 5. The unsigned cast keeps a negative id from filling the shift with sign bits.
  const auto kind = static_cast<uint32_t>(id) >> 24;
  const int32_t index = id & 0xFFFFFF;
  // An id that fits neither branch below goes to the physics object unchanged.
  int32_t mesh = id;
  if (kind == 0 && index < model->GetMeshCount()) {
    mesh = index;
  } else if (kind == 1 && index < model->GetGeometryCount()) {
    // A geometry pushes its part: through the first mesh of that part.
    const int32_t part = model->GetGeometryPart(index);
    mesh = -1;
    for (int32_t m = 0; m < model->GetMeshCount() && mesh == -1; ++m) {
      // The loop ends at the first match. A geometry whose part is -1 matches no mesh, so the push
      // is dropped.
      if (part != -1 && model->GetMeshPart(m) == part) mesh = m;
    }
    if (mesh == -1) return;
    // ApplyPush takes the point before the force, the reverse of the calls below, and receives the
    // operation as a number.
    physics->ApplyPush(mesh, second.x, second.y, second.z, first.x, first.y, first.z, operation, flag ? 1 : 0);
    return;
  }
  const int32_t flags = flag ? 1 : 0;
  switch (operation) {
    case 0:
      physics->AddForceAtPosition(mesh, first.x, first.y, first.z, second.x, second.y, second.z, flags);
      break;
    case 1:
      physics->AddScaledForceAtPosition(mesh, first.x, first.y, first.z, second.x, second.y, second.z, flags);
      break;
    case 2:
      physics->AddVelocityChangeAtPosition(mesh, first.x, first.y, first.z, second.x, second.y, second.z, flags);
      break;
    default:
      // Operation 3 lands here. Turning a part needs no point, so the second vector is unused.
      physics->SetPartAngularVelocity(mesh, first.x, first.y, first.z, flags);
      break;
  }
}

void SgModelNode::AddForceAtPointToMesh(int32_t id, const CVector& force, const CVector& point, bool flag) {
  PushAtPart(id, force, point, 0, flag);
}
void SgModelNode::AddForceScaledAtPointToMesh(int32_t id, const CVector& force, const CVector& point, bool flag) {
  PushAtPart(id, force, point, 1, flag);
}
void SgModelNode::AddVelocityAtPointToMesh(int32_t id, const CVector& velocity, const CVector& point, bool flag) {
  PushAtPart(id, velocity, point, 2, flag);
}
void SgModelNode::AddAngularVelocityToMesh(int32_t id, const CVector& velocity, bool flag) {
  // The empty vector only fills the point parameter; the geometry route still passes it on to
  // ApplyPush.
  PushAtPart(id, velocity, CVector(), 3, flag);
}

}  // namespace tln
