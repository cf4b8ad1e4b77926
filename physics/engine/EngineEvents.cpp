// The engine as the receiver of the SDK's reports: contacts become records queued at the
// objects that own the touching bodies and handed to their users after the step; a pair of
// parties that reported is silent for half a second of stepped time.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "physics/IPhysicActivator.h"
#include "physics/IPhysicCharacterController.h"
#include "physics/IPhysicObject.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/ObjectContacts.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"

namespace tln {

namespace {

// The object base answers this kind with itself.
constexpr int32_t kObjectKind = 1;
// Seconds of stepped time a pair of parties stays silent after it reported.
constexpr float kContactCooldown = 0.5f;

// std::less orders any two pointers, which a plain < does not promise for unrelated objects; the
// sorted cool-down list needs such an order.
bool AddressLess(const void* a, const void* b) { return std::less<const void*>()(a, b); }

// A rigid body among the SDK actors' user data (which hold their owners' primitive faces).
IPhysicRigidBody* AsBody(IPhysicPrimitive* user) {
  return user && user->GetType() == PHYSIC_RIGID_BODY ? static_cast<IPhysicRigidBody*>(user) : nullptr;
}

// Mass times linear velocity.
CVector Momentum(IPhysicRigidBody* body) {
  CVector velocity;
  body->GetLinearVelocity(velocity);
  velocity *= body->GetMass();
  return velocity;
}

}  // namespace

// Parties without an owner come first. Two owners compare by address alone, so all bodies of one
// object count as one party. Without owners, a party with no feature (-1) precedes one that has
// it; two features compare by number whatever the primitive, so 3 and 3 are one party, and with no
// features the primitive's address decides.
bool ContactPartyLess(const ContactParty& a, const ContactParty& b) {
  if ((a.owner != nullptr) != (b.owner != nullptr)) return a.owner == nullptr;
  if (a.owner) return AddressLess(a.owner, b.owner);
  const bool aFeature = a.feature != -1;
  const bool bFeature = b.feature != -1;
  if (aFeature != bFeature) return !aFeature;
  if (aFeature) return a.feature < b.feature;
  return AddressLess(a.primitive, b.primitive);
}

ContactPartyPair::ContactPartyPair(const ContactParty& a, const ContactParty& b) {
  // The smaller party first, so both orders make the same key.
  if (ContactPartyLess(b, a)) {
    first = b;
    second = a;
  } else {
    first = a;
    second = b;
  }
}

bool ContactPartyPair::operator<(const ContactPartyPair& other) const {
  if (ContactPartyLess(first, other.first)) return true;
  if (ContactPartyLess(other.first, first)) return false;
  return ContactPartyLess(second, other.second);
}

// Returns true when the pair was not silent and so may report. m_cooldownPairs is sorted for the
// binary search, and m_cooldownTimes holds the time of the pair at the same index, so both must
// change together.
bool cEngineNovodex::StartContactCooldown(const ContactParty& a, const ContactParty& b, float seconds) {
  const ContactPartyPair key(a, b);
  const auto at = std::lower_bound(m_cooldownPairs.begin(), m_cooldownPairs.end(), key);
  // An existing entry keeps its remaining time.
  if (at != m_cooldownPairs.end() && !(key < *at)) return false;
  // Taken before the insertion, which makes the iterator invalid.
  const auto index = at - m_cooldownPairs.begin();
  m_cooldownPairs.insert(at, key);
  m_cooldownTimes.insert(m_cooldownTimes.begin() + index, seconds);
  return true;
}

// An entry goes once its time is below zero, not at zero: 0.5 aged by steps of 0.25 reads 0.25,
// then 0 and still silent, and is dropped at the third step.
void cEngineNovodex::AgeContactCooldowns(float step) {
  // A step that is not a finite positive time ages nothing.
  if (!(step > 0.0f) || !std::isfinite(step)) return;
  bool expired = false;
  for (float& seconds : m_cooldownTimes) {
    seconds -= step;
    expired |= seconds < 0.0f;
  }
  if (!expired) return;
  // Moves the survivors down in their order, which keeps the pairs sorted and each time at its
  // pair's index.
  size_t kept = 0;
  for (size_t i = 0; i < m_cooldownTimes.size(); ++i) {
    if (m_cooldownTimes[i] < 0.0f) continue;
    m_cooldownPairs[kept] = m_cooldownPairs[i];
    m_cooldownTimes[kept] = m_cooldownTimes[i];
    ++kept;
  }
  m_cooldownPairs.erase(m_cooldownPairs.begin() + static_cast<std::ptrdiff_t>(kept), m_cooldownPairs.end());
  m_cooldownTimes.resize(kept);
}

// The interface pointer comes back as void*, so whatever answers this kind must hand out a
// cObjectEvents* for the cast to be valid.
cObjectEvents* ObjectOf(IPhysicObject* owner) {
  void* object = nullptr;
  if (!owner || !owner->QueryInterface(kObjectKind, &object)) return nullptr;
  return static_cast<cObjectEvents*>(object);
}

// Queues the record at its owner and notes the owner for FlushPendingContacts. An owner that is no
// object, or whose queue declines the record, gives false and is not noted.
bool cEngineNovodex::DeliverContact(const PhysicContact& contact) {
  cObjectEvents* object = ObjectOf(contact.owner);
  if (!object || !object->QueueContactReport(contact)) return false;
  m_pendingOwners.insert(contact.owner);
  return true;
}

void cEngineNovodex::FlushPendingContacts() {
  // Taken one by one: a user's callback may release an object that is still waiting.
  while (!m_pendingOwners.empty()) {
    IPhysicObject* owner = *m_pendingOwners.begin();
    // Removed before its reports are flushed: a contact queued for the same owner meanwhile enters
    // it again, and the loop comes back to it.
    m_pendingOwners.erase(m_pendingOwners.begin());
    if (cObjectEvents* object = ObjectOf(owner)) object->FlushContactReports();
  }
}

// Tells the hit object's side alone. The push serves as normal force and, normalised, as the
// normal; friction is the tangent force, and scalar ends up in the record's penetration.
void cEngineNovodex::ReportControllerHit(IPhysicCharacterController* controller, IPhysicObject* owner,
                                         IPhysicRigidBody* body, float x, float y, float z, float pushX, float pushY,
                                         float pushZ, float frictionX, float frictionY, float frictionZ,
                                         float scalar) {
  // Nobody to tell without an owner.
  if (!owner) return;
  CVector direction(pushX, pushY, pushZ);
  direction.Normalize();
  const PhysicState state = body ? PhysicStateOfBody(body->GetState()) : PHYSIC_STATE_NO;
  // No cool-down: every hit of the controller's move reports; nothing fills the impulse.
  DeliverSide(WithController,
              ContactSide{owner, nullptr, body, nullptr, state, PHYSIC_STATE_NO, controller ? controller->GetId() : -1,
                          CVector()},
              CVector(x, y, z), direction, CVector(pushX, pushY, pushZ), CVector(frictionX, frictionY, frictionZ),
              scalar);
}

void cEngineNovodex::onContactNotify(NxContactPair& pair, NxU32 events) {
  if (!(events & NX_NOTIFY_ON_START_TOUCH)) return;
  if (!pair.actors[0] || !pair.actors[1] || !pair.actors[0]->userData || !pair.actors[1]->userData) return;
  ReportContactPair(pair, static_cast<IPhysicPrimitive*>(pair.actors[0]->userData),
                    static_cast<IPhysicPrimitive*>(pair.actors[1]->userData));
}

// Picks the body that receives the contact and what it touched, then turns the SDK's stream into
// records. Two bodies with different owners can both get one; with a single body, the partner
// gives the contact type and, for activators and controllers, its id. Pairs without a body, or
// with another kind of partner, report nothing.
void cEngineNovodex::ReportContactPair(const NxContactPair& pair, IPhysicPrimitive* userA, IPhysicPrimitive* userB) {
  IPhysicRigidBody* const bodyA = AsBody(userA);
  IPhysicRigidBody* const bodyB = AsBody(userB);
  PhysicContactType type = PHYSIC_CONTACT_NONE;
  IPhysicRigidBody* receiver = nullptr;
  IPhysicRigidBody* other = nullptr;
  IPhysicPrimitive* otherUser = nullptr;
  bool swapped = false;
  int32_t contactWithId = -1;
  CVector ownMomentum, otherMomentum;
  if (bodyA && bodyB) {
    type = WithRigidBody;
    receiver = bodyA;
    other = bodyB;
    otherUser = userB;
    ownMomentum = Momentum(bodyA);
    otherMomentum = Momentum(bodyB);
  } else if (bodyA || bodyB) {
    swapped = bodyB != nullptr;
    receiver = swapped ? bodyB : bodyA;
    otherUser = swapped ? userA : userB;
    // The partner is no rigid body, so the receiver's own momentum is given reversed: mass 2 at
    // velocity (0, -3, 0) yields the impulse (0, 6, 0).
    otherMomentum = Momentum(receiver);
    otherMomentum *= -1.0f;
    switch (otherUser->GetType()) {
      case PHYSIC_HEIGHT_FIELD:
        type = WithHeightField;
        break;
      case PHYSIC_ACTIVATOR:
        type = WithActivatorKinematic;
        contactWithId = static_cast<IPhysicActivator*>(otherUser)->GetId();
        break;
      case PHYSIC_CHARACTER_CONTROLLER:
        type = WithControllerKinematic;
        contactWithId = static_cast<IPhysicCharacterController*>(otherUser)->GetId();
        break;
      case PHYSIC_STATIC_GEOMETRY:
        type = WithStatic;
        break;
      default:
        return;
    }
  } else {
    return;
  }

  const PhysicState state = PhysicStateOfBody(receiver->GetState());
  const PhysicState otherState = other ? PhysicStateOfBody(other->GetState()) : PHYSIC_STATE_NO;
  // Two missing owners are equal as well, so an ownerless body against a partner that is no body
  // stops at the test below, and past it at least one side has an owner.
  IPhysicObject* const e = receiver->GetOwner();
  IPhysicObject* const f = other ? other->GetOwner() : nullptr;
  // An object does not report contacts between its own bodies.
  if (e == f) return;

  CVector normalForce, tangentForce;
  FromPhysicsVector(&normalForce, pair.sumNormalForce);
  FromPhysicsVector(&tangentForce, pair.sumFrictionForce);
  // Turns the pair's vectors to the receiver's view when it is the second actor: (0, 1, 0) becomes
  // (0, -1, 0).
  const float side = swapped ? -1.0f : 1.0f;
  normalForce *= side;
  tangentForce *= side;

  NxContactStreamIterator it(pair.stream);
  while (it.goNextPair()) {
    // The touched shape gives the id of one object in the static geometry, and the cool-down uses
    // it as the feature: a body silent towards one object can still report another.
    if (type == WithStatic) contactWithId = cStaticGeometryNovodex::ObjectIdOfShape(otherUser, it.getShape(swapped ? 0 : 1));
    // Started per shape pair, but two owners make the same key for all their shapes, so at most
    // the first shape pair of their notification is fresh.
    bool fresh = StartContactCooldown(ContactParty{e, receiver, -1}, ContactParty{f, otherUser, contactWithId},
                                      kContactCooldown);
    while (it.goNextPatch()) {
      CVector normal;
      FromPhysicsVector(&normal, it.getPatchNormal());
      normal *= side;
      // One record per side and shape pair, from its first point.
      while (it.goNextPoint()) {
        if (!fresh) continue;
        fresh = false;
        CVector point;
        FromPhysicsVector(&point, it.getPoint());
        if (e) {
          DeliverSide(type, ContactSide{e, f, receiver, other, state, otherState, contactWithId, otherMomentum}, point,
                      normal, normalForce, tangentForce, it.getSeparation());
        }
        if (f) {
          // The other side's record: everything seen from there.
          DeliverSide(type, ContactSide{f, e, other, receiver, otherState, state, -1, ownMomentum}, point,
                      -1.0f * normal, -1.0f * normalForce, -1.0f * tangentForce, it.getSeparation());
        }
      }
    }
  }
}

// side.owner must not be null, as it is asked for the surface point nearest to the contact; the
// callers test it first. The separation goes into penetration unchanged, sign included.
void cEngineNovodex::DeliverSide(PhysicContactType type, const ContactSide& side, const CVector& point,
                                 const CVector& normal, const CVector& normalForce, const CVector& tangentForce,
                                 float separation) {
  PhysicContact contact;
  contact.type = type;
  contact.owner = side.owner;
  contact.otherOwner = side.otherOwner;
  contact.body = side.body;
  contact.otherBody = side.otherBody;
  contact.state = side.state;
  contact.otherState = side.otherState;
  contact.meshId = side.owner->FindNearestSurfacePoint(point.x, point.y, point.z, normal.x, normal.y, normal.z,
                                                       side.body, &contact.originOnMesh, &contact.normalOnMesh,
                                                       &contact.originOnMeshLocal, &contact.normalOnMeshLocal);
  contact.contactWithId = side.contactWithId;
  contact.origin = point;
  contact.normal = normal;
  contact.normalForce = normalForce;
  contact.tangentForce = tangentForce;
  contact.impulse = side.impulse;
  contact.penetration = separation;
  DeliverContact(contact);
}

// Only activators own trigger actors with user data: a trigger's own actor carries none.
void cEngineNovodex::onTrigger(NxShape& triggerShape, NxShape& otherShape, NxTriggerFlag) {
  auto* owner = static_cast<IPhysicPrimitive*>(triggerShape.getActor().userData);
  if (owner && owner->GetType() == PHYSIC_ACTIVATOR) {
    static_cast<cActivatorNovodex*>(owner)->OnTrigger(triggerShape, otherShape);
  }
}

// Reaches the object straight from the SDK's callback, without the queue that contacts go through.
// A null array, null actors, actors that are no bodies and bodies without an object are passed
// over.
void cEngineNovodex::onWake(NxActor** actors, NxU32 count) {
  for (NxU32 i = 0; actors && i < count; ++i) {
    IPhysicRigidBody* body = actors[i] ? AsBody(static_cast<IPhysicPrimitive*>(actors[i]->userData)) : nullptr;
    if (cObjectEvents* object = body ? ObjectOf(body->GetOwner()) : nullptr) object->OnBodyWake(body);
  }
}

// Same path as onWake, ending in OnBodySleep.
void cEngineNovodex::onSleep(NxActor** actors, NxU32 count) {
  for (NxU32 i = 0; actors && i < count; ++i) {
    IPhysicRigidBody* body = actors[i] ? AsBody(static_cast<IPhysicPrimitive*>(actors[i]->userData)) : nullptr;
    if (cObjectEvents* object = body ? ObjectOf(body->GetOwner()) : nullptr) object->OnBodySleep(body);
  }
}

// The SDK keeps a broken joint's object.
bool cEngineNovodex::onJointBreak(NxReal, NxJoint&) { return false; }

// Accepts each contact as the SDK made it: no argument is read or changed.
bool cEngineNovodex::onContactConstraint(NxU32&, const NxShape*, const NxShape*, NxU32, NxU32,
                                         NxContactCallbackData&) {
  return true;
}

}  // namespace tln
