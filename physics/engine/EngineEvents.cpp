// The engine as the receiver of the SDK's reports: contacts become records queued at the
// objects that own the touching bodies and handed to their users after the step; a pair of
// parties that reported is silent for half a second of stepped time.
#include <cmath>

#include "physics/engine/EngineNovodex.h"

namespace tln {

namespace {

bool AddressLess(const void* a, const void* b) { return std::less<const void*>()(a, b); }

}  // namespace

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

bool cEngineNovodex::StartContactCooldown(const ContactParty& a, const ContactParty& b, float seconds) {
  return m_cooldowns.emplace(ContactPartyPair(a, b), seconds).second;
}

void cEngineNovodex::AgeContactCooldowns(float step) {
  // A step that is not a finite positive time ages nothing.
  if (!(step > 0.0f) || !std::isfinite(step)) return;
  for (auto it = m_cooldowns.begin(); it != m_cooldowns.end();) {
    it->second -= step;
    if (it->second < 0.0f) {
      it = m_cooldowns.erase(it);
    } else {
      ++it;
    }
  }
}

// Placeholder: the object side of delivery lands with the physics object base.
bool cEngineNovodex::DeliverContact(const PhysicContact&) { return false; }
void cEngineNovodex::FlushPendingContacts() { m_pendingOwners.clear(); }
void cEngineNovodex::ReportControllerHit(IPhysicPrimitive*, IPhysicObject*, IPhysicRigidBody*, float, float, float,
                                         float, float, float, float, float, float, float) {}
void cEngineNovodex::onContactNotify(NxContactPair&, NxU32) {}
void cEngineNovodex::ReportContactPair(NxContactPair&, IPhysicPrimitive*, IPhysicPrimitive*) {}
void cEngineNovodex::onTrigger(NxShape&, NxShape&, NxTriggerFlag) {}
void cEngineNovodex::onWake(NxActor**, NxU32) {}
void cEngineNovodex::onSleep(NxActor**, NxU32) {}

// The SDK keeps a broken joint's object.
bool cEngineNovodex::onJointBreak(NxReal, NxJoint&) { return false; }

bool cEngineNovodex::onContactConstraint(NxU32&, const NxShape*, const NxShape*, NxU32, NxU32,
                                         NxContactCallbackData&) {
  return true;
}

}  // namespace tln
