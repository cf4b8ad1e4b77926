/*
 * Moves a character through the SDK's capsule controller and gathers what it touches on the way.
 * CreateController must succeed before Move does anything. Move empties the contact list and steps
 * the controller, whose callbacks reach onShapeHit and fill the list again. An optional kinematic
 * capsule is moved along to wherever the controller ends up. Positions are kept in engine space
 * and converted at each SDK call.
 */
#include "physics/objects/CharacterControllerNovodex.h"

#include <cmath>

#include "physics/IPhysicMaterial.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "physics/primitives/RigidBodyNovodex.h"

namespace tln {

namespace {

constexpr const char* kBaseGroup = "base_collisiongroup";
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kLeastDistance = 0.005f;
constexpr NxU32 kCapsuleShapeFlags = 0xA8;
constexpr NxU32 kIgnorePair = 1;
// All bits set, so this is a mark to compare with and never a pointer to follow.
void* const kMarked = reinterpret_cast<void*>(~uintptr_t(0));

}  // namespace

cCharacterControllerNovodex::cCharacterControllerNovodex(cEngineNovodex* engine, NxScene* scene,
                                                         GlobalControllerManager* managers)
    : m_engine(engine), m_scene(scene), m_managers(managers) {
  SetCollisionGroup(kBaseGroup);
  SetKinematicCollisionGroup(kBaseGroup);
}

cCharacterControllerNovodex::~cCharacterControllerNovodex() { RemoveKinematicCapsule(); }

NxControllerManager* cCharacterControllerNovodex::Manager() const {
  return m_managers ? m_managers->GetManager() : nullptr;
}

int32_t cCharacterControllerNovodex::GroupIdOf(const char* name) const {
  if (!m_engine) return 0;
  IPhysicCollisionGroup* group = m_engine->FindCollisionGroup(name);
  // An unknown name falls back to the "Default" group, and to index 0 if that is absent too.
  if (!group) group = m_engine->FindCollisionGroup("Default");
  return group ? static_cast<cCollisionGroupNovodex*>(group)->GetGroupIndex() : 0;
}

void cCharacterControllerNovodex::SetCollisionGroup(const char* name) {
  if (!name) return;
  SetResourceName(m_groupName, name);
  m_moveMask = 0;
  if (m_engine) {
    std::vector<IPhysicCollisionGroup*> groups;
    m_engine->GetCollidingGroups(name, groups);
    for (IPhysicCollisionGroup* g : groups) {
      // One bit per colliding group: index 5 sets 0x20. Only the low five bits of the index count,
      // so 33 would share bit 1.
      m_moveMask |= 1u << (static_cast<uint32_t>(static_cast<cCollisionGroupNovodex*>(g)->GetGroupIndex()) & 31u);
    }
  }
  // Without a controller the stored name is enough, because CreateController applies it to the new
  // shapes.
  if (NxActor* actor = m_controller ? m_controller->getActor() : nullptr) {
    const auto group = static_cast<NxCollisionGroup>(GroupIdOf(name));
    for (NxU32 i = 0; i < actor->getNbShapes(); ++i) actor->getShapes()[i]->setGroup(group);
  }
}

void cCharacterControllerNovodex::SetKinematicCollisionGroup(const char* name) {
  if (!name) return;
  SetResourceName(m_kinematicGroupName, name);
  m_kinematicGroupId = GroupIdOf(name);
  if (m_capsule) {
    for (NxU32 i = 0; i < m_capsule->getNbShapes(); ++i) {
      m_capsule->getShapes()[i]->setGroup(static_cast<NxCollisionGroup>(m_kinematicGroupId));
    }
  }
}

void cCharacterControllerNovodex::SetPosition(float x, float y, float z) {
  // Stored even without a controller, since Describe takes it as the starting position.
  m_position = CVector(x, y, z);
  if (m_controller) {
    NxExtendedVec3 p;
    m_controller->setPosition(*ToPhysicsExtendedVector(&p, m_position));
  }
  if (m_capsule) {
    NxVec3 p;
    m_capsule->moveGlobalPosition(*ToPhysicsVector(&p, m_position));
  }
}

CVector& cCharacterControllerNovodex::GetPosition(CVector& out) {
  // The controller's own position wins once there is one. Move does not write m_position, which
  // holds only what SetPosition last stored.
  if (m_controller) return *FromPhysicsExtendedVector(&out, m_controller->getPosition());
  out = m_position;
  return out;
}

NxCapsuleControllerDesc cCharacterControllerNovodex::Describe() {
  NxCapsuleControllerDesc desc;
  ToPhysicsExtendedVector(&desc.position, m_position);
  desc.upDirection = NX_Y;
  // The limit is held in degrees and handed over as a cosine, so 45 becomes about 0.707 and a
  // steeper limit gives a smaller number.
  desc.slopeLimit = std::cos(m_slopeLimit * kDegreesToRadians);
  desc.skinWidth = m_skinWidth;
  desc.stepOffset = m_stepOffset;
  desc.radius = m_radius;
  desc.height = m_height;
  // This is what routes the controller's shape hits to onShapeHit.
  desc.callback = this;
  desc.interactionFlag = 2;
  return desc;
}

NxController* cCharacterControllerNovodex::CreateController() {
  NxControllerManager* manager = Manager();
  // Null is also returned when a controller already exists, so it does not always mean that
  // creation failed.
  if (m_controller || !manager || !m_scene) return nullptr;
  const NxCapsuleControllerDesc desc = Describe();
  m_controller = manager->createController(m_scene, desc);
  if (!m_controller) return nullptr;
  if (NxActor* actor = m_controller->getActor()) {
    // The cast matters: onShapeHit reads userData back as IPhysicPrimitive, and a void pointer
    // made from another base could have a different address.
    actor->userData = static_cast<IPhysicPrimitive*>(this);
    const auto group = static_cast<NxCollisionGroup>(GroupIdOf(m_groupName));
    for (NxU32 i = 0; i < actor->getNbShapes(); ++i) actor->getShapes()[i]->setGroup(group);
  }
  return m_controller;
}

void cCharacterControllerNovodex::ReleaseController() {
  if (!m_controller) return;
  if (NxControllerManager* manager = Manager()) manager->releaseController(*m_controller);
  m_controller = nullptr;
}

void cCharacterControllerNovodex::Move(float x, float y, float z, int32_t* flags, float minimumDistance) {
  if (!m_controller) return;
  // This has to come before the steps, which add contacts through onShapeHit. The contacts then
  // last until the next Move.
  m_contacts.clear();
  CVector at;
  GetPosition(at);
  // The arguments are a target position, not an offset. The way there is cut in two equal steps:
  // from x 0 to x 1 means 0.5 twice. The second step is not recomputed if the first is blocked.
  const CVector half = (CVector(x, y, z) - at) * 0.5f;
  const float least = minimumDistance > 0.0f ? minimumDistance : kLeastDistance;
  NxVec3 displacement;
  ToPhysicsVector(&displacement, half);
  NxU32 sdkFlags = 0;
  for (int i = 0; i < 2; ++i) {
    m_controller->move(displacement, m_moveMask, least, sdkFlags, 1.0f, nullptr);
    if (NxControllerManager* manager = Manager()) manager->updateControllers();
  }
  // The SDK's bits are repacked as 1 for down, 2 for sides and 4 for up, so standing against a
  // wall gives 3.
  if (flags) {
    *flags = ((sdkFlags & NXCC_COLLISION_SIDES) ? 2 : 0) | ((sdkFlags & NXCC_COLLISION_UP) ? 4 : 0) |
             ((sdkFlags & NXCC_COLLISION_DOWN) ? 1 : 0);
  }
  if (m_capsule) {
    CVector now;
    // The capsule goes to where the controller really stopped, which may be short of the target.
    FromPhysicsExtendedVector(&now, m_controller->getPosition());
    NxVec3 p;
    m_capsule->moveGlobalPosition(*ToPhysicsVector(&p, now));
  }
}

NxControllerAction cCharacterControllerNovodex::onShapeHit(const NxControllerShapeHit& hit) {
  if (!hit.shape) return NX_ACTION_NONE;
  auto* owner = static_cast<IPhysicPrimitive*>(hit.shape->getActor().userData);
  // Static geometry is recorded with the id of the shape that was hit, and with no object or body,
  // and it gets no push report.
  if (owner && owner->GetType() == PHYSIC_STATIC_GEOMETRY) {
    ControllerContact contact;
    FromPhysicsExtendedVector(&contact.point, hit.worldPos);
    FromPhysicsVector(&contact.normal, hit.worldNormal);
    contact.id = cStaticGeometryNovodex::ObjectIdOfShape(owner, hit.shape);
    m_contacts.push_back(contact);
    return NX_ACTION_NONE;
  }
  if (!owner || owner->GetType() != PHYSIC_RIGID_BODY) return NX_ACTION_NONE;
  auto* body = static_cast<cRigidBodyNovodex*>(owner);
  IPhysicObject* object = body->GetOwner();
  if (!object) return NX_ACTION_NONE;
  ControllerContact contact;
  FromPhysicsExtendedVector(&contact.point, hit.worldPos);
  FromPhysicsVector(&contact.normal, hit.worldNormal);
  contact.object = object;
  contact.body = body;
  // An object is reported once per Move, however many of its bodies or shapes are touched. Later
  // hits on it still add contacts.
  bool known = false;
  for (const ControllerContact& c : m_contacts) known = known || c.object == object;
  if (!known && m_pushForce > 0.0f && m_engine) {
    CVector dir;
    FromPhysicsVector(&dir, hit.dir);
    dir.Normalize();
    // The push keeps only the horizontal part of the direction and is then brought to unit length:
    // (0.6, -0.8, 0) with force 5 becomes (3, 0, 0), then (1, 0, 0).
    CVector push(dir.x * m_pushForce, 0.0f, dir.z * m_pushForce);
    push.Normalize();
    m_engine->ReportControllerHit(this, object, body, contact.point.x, contact.point.y, contact.point.z, push.x, push.y,
                                  push.z, 0, 0, 0, 0);
  }
  // Added after the search above, or the contact would find itself and no object would ever be
  // reported.
  m_contacts.push_back(contact);
  return NX_ACTION_NONE;
}

float* cCharacterControllerNovodex::GetBounds(float* out) {
  if (!out) return out;
  CVector p;
  GetPosition(p);
  // The height leaves out the round caps, so the radius is added to its half. Radius 0.5, height 1
  // and margin 0.1 reach 1.1 up and down but 0.6 sideways. Minimums come first, then maximums.
  const float r = m_radius, hh = m_height * 0.5f, m = m_boundingSpace;
  out[0] = p.x - r - m;
  out[1] = p.y - hh - r - m;
  out[2] = p.z - r - m;
  out[3] = p.x + r + m;
  out[4] = p.y + hh + r + m;
  out[5] = p.z + r + m;
  return out;
}

void cCharacterControllerNovodex::CreateKinematicCapsule(float radius, float height) {
  // An existing capsule is kept and the new sizes are ignored, so call RemoveKinematicCapsule
  // first to resize.
  if (m_capsule || !m_scene) return;
  IPhysicMaterial* base = m_engine ? m_engine->FindMaterial(nullptr) : nullptr;
  NxCapsuleShapeDesc shape;
  shape.radius = radius;
  shape.height = height;
  shape.shapeFlags = kCapsuleShapeFlags;
  shape.userData = kMarked;
  shape.group = static_cast<NxCollisionGroup>(m_kinematicGroupId & 0xFFFF);
  shape.materialIndex = base ? static_cast<NxMaterialIndex>(base->GetMaterialIndex()) : 0;
  NxBodyDesc body;
  body.flags |= NX_BF_KINEMATIC | NX_BF_VISUALIZATION;
  NxActorDesc actor;
  actor.density = 1000.0f;
  actor.body = &body;
  CVector at;
  GetPosition(at);
  MakePhysicsPose(&actor.globalPose, at, Quaternion());
  actor.shapes = {&shape};
  m_capsule = m_scene->createActor(actor);
  if (!m_capsule) return;
  for (NxU32 i = 0; i < m_capsule->getNbShapes(); ++i) {
    m_capsule->getShapes()[i]->setGroup(static_cast<NxCollisionGroup>(m_kinematicGroupId));
  }
  // The capsule sits in the same place as the controller's own actor, so contact between the two
  // is switched off. This happens only here, so the controller must exist before the capsule is
  // made.
  if (NxActor* own = m_controller ? m_controller->getActor() : nullptr) {
    m_scene->setActorPairFlags(*m_capsule, *own, kIgnorePair);
  }
  m_capsule->userData = static_cast<IPhysicPrimitive*>(this);
}

void cCharacterControllerNovodex::RemoveKinematicCapsule() {
  if (m_capsule && m_scene) m_scene->releaseActor(*m_capsule);
  // Clearing the pointer makes a second call harmless and lets CreateKinematicCapsule build again.
  m_capsule = nullptr;
}

}  // namespace tln
