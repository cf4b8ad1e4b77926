// The engine as the factory of the compound objects: decorations, ragdolls and cars are made
// from their templates (with or without an SDK), kept in their sets, activated, deactivated and
// deleted here.
#include <cstdint>
#include <limits>

#include "physics/engine/EngineNovodex.h"
#include "physics/objects/CarNovodex.h"
#include "physics/objects/DecorationNovodex.h"
#include "physics/objects/RagdollNovodex.h"
#include "physics/primitives/NxExMemoryBuffer.h"
#include "physics/templates/ObjectTemplates.h"

namespace tln {

namespace {

// What a record of unstated length is read as: the sizes it states of itself are trusted.
constexpr size_t kTrustedRecordSize = std::numeric_limits<size_t>::max() / 2;

// Gets the cObject behind an interface. QueryInterface hands back a void pointer that is read as
// cObjectEvents first and only then cast down to cObject, so the compiler can adjust the address
// between the two bases; a direct cast from void to cObject would skip that. A null face, a
// refused query or a null result gives null, which the activation methods take as nothing to do.
cObject* BaseOf(IPhysicObject* face) {
  void* object = nullptr;
  if (!face || !face->QueryInterface(cObject::kObjectKind, &object) || !object) return nullptr;
  return static_cast<cObject*>(static_cast<cObjectEvents*>(object));
}

}  // namespace

// Works without an SDK. The set is keyed by the interface pointer, and ReleaseDecoration accepts
// only pointers found in it, so a decoration left out of the set could not be deleted there.
IPhysicDecoration* cEngineNovodex::CreateDecoration(IPhysicDecorationTemplate* objectTemplate) {
  if (!objectTemplate) return nullptr;
  auto* decoration = new cDecoration(this, static_cast<cDecorationTemplate*>(objectTemplate));
  m_decorations.insert(decoration);
  return decoration;
}

IPhysicDecoration* cEngineNovodex::CreateDecorationFromState(IPhysicDecorationTemplate* objectTemplate,
                                                             const void* record, int* read) {
  // A null record is passed on with size 0, so no bytes are claimed behind a null pointer. A
  // caller that knows the real length should call CreateDecorationFromRecord, since the size given
  // here sets no practical limit.
  return CreateDecorationFromRecord(objectTemplate, record, record ? kTrustedRecordSize : 0, read);
}

IPhysicDecoration* cEngineNovodex::CreateDecorationFromRecord(IPhysicDecorationTemplate* objectTemplate,
                                                              const void* record, size_t size, int* read) {
  // Cleared before the template check, so a call refused for a null template reports 0 instead of
  // leaving the caller's old value.
  if (read) *read = 0;
  if (!objectTemplate) return nullptr;
  auto* decoration = new cDecoration(this, static_cast<cDecorationTemplate*>(objectTemplate), record, size, read);
  m_decorations.insert(decoration);
  return decoration;
}

// A ragdoll follows the same path as a decoration: a null template gives null, and otherwise the
// new object belongs to the engine's set until ReleaseRagdoll.
IPhysicRagdoll* cEngineNovodex::CreateRagdoll(IPhysicRagdollTemplate* objectTemplate) {
  if (!objectTemplate) return nullptr;
  auto* ragdoll = new cRagdoll(this, static_cast<cRagdollTemplate*>(objectTemplate));
  m_ragdolls.insert(ragdoll);
  return ragdoll;
}

IPhysicRagdoll* cEngineNovodex::CreateRagdollFromState(IPhysicRagdollTemplate* objectTemplate,
                                                       const RagdollSavedState* record, int* read) {
  return CreateRagdollFromRecord(objectTemplate, record, record ? kTrustedRecordSize : 0, read);
}

IPhysicRagdoll* cEngineNovodex::CreateRagdollFromRecord(IPhysicRagdollTemplate* objectTemplate, const void* record,
                                                        size_t size, int* read) {
  // As for decorations, the count is set to 0 before anything can fail; the constructor gets the
  // same pointer afterwards.
  if (read) *read = 0;
  if (!objectTemplate) return nullptr;
  auto* ragdoll = new cRagdoll(this, static_cast<cRagdollTemplate*>(objectTemplate), record, size, read);
  m_ragdolls.insert(ragdoll);
  return ragdoll;
}

IPhysicCar* cEngineNovodex::CreateCar(IPhysicCarTemplate* objectTemplate) {
  if (!objectTemplate) return nullptr;
  auto* car = new cCar(this, static_cast<cCarTemplate*>(objectTemplate));
  m_cars.insert(car);
  return car;
}

IPhysicCar* cEngineNovodex::CreateCarFromState(IPhysicCarTemplate* objectTemplate, const CarSavedState* record,
                                               int* read) {
  return CreateCarFromRecord(objectTemplate, record, record ? kTrustedRecordSize : 0, read);
}

IPhysicCar* cEngineNovodex::CreateCarFromRecord(IPhysicCarTemplate* objectTemplate, const void* record, size_t size,
                                                int* read) {
  if (read) *read = 0;
  if (!objectTemplate) return nullptr;
  // The constructor gets the record with its size and the read counter; the result enters the set
  // whatever was read, so the caller gets a car for every non-null template.
  auto* car = new cCar(this, static_cast<cCarTemplate*>(objectTemplate), record, size, read);
  m_cars.insert(car);
  return car;
}

void cEngineNovodex::ActivateDecoration(IPhysicDecoration* decoration) {
  // Without an SDK the decoration is not even queried: the conditional gives null and the call
  // does nothing.
  if (cObject* object = m_sdk ? BaseOf(decoration) : nullptr) object->Activate();
}

void cEngineNovodex::DeactivateDecoration(IPhysicDecoration* decoration) {
  if (cObject* object = m_sdk ? BaseOf(decoration) : nullptr) object->Deactivate();
}

void cEngineNovodex::ReleaseDecoration(IPhysicDecoration* decoration) {
  // The erase is also the ownership test. A pointer that is null or not in the set, such as one
  // already released, is turned away before it is dereferenced or deleted.
  if (!decoration || m_decorations.erase(decoration) == 0) return;
  // Must go before the delete, or the pending owners would keep a pointer to a destroyed object.
  m_pendingOwners.erase(decoration);
  delete static_cast<cDecoration*>(decoration);
}

void cEngineNovodex::ActivateRagdoll(IPhysicRagdoll* ragdoll) {
  if (cObject* object = m_sdk ? BaseOf(ragdoll) : nullptr) object->Activate();
}

void cEngineNovodex::DeactivateRagdoll(IPhysicRagdoll* ragdoll) {
  if (cObject* object = m_sdk ? BaseOf(ragdoll) : nullptr) object->Deactivate();
}

// Released with or without an SDK: the caller lets go of the ragdoll here.
void cEngineNovodex::ReleaseRagdoll(IPhysicRagdoll* ragdoll) {
  // Erasing comes before deleting, so the set never holds a dead ragdoll, and a second release of
  // the same pointer finds nothing and returns.
  if (!ragdoll || m_ragdolls.erase(ragdoll) == 0) return;
  m_pendingOwners.erase(ragdoll);
  delete static_cast<cRagdoll*>(ragdoll);
}

void cEngineNovodex::ActivateCar(IPhysicCar* car) {
  if (cObject* object = m_sdk ? BaseOf(car) : nullptr) object->Activate();
}

void cEngineNovodex::DeactivateCar(IPhysicCar* car) {
  if (cObject* object = m_sdk ? BaseOf(car) : nullptr) object->Deactivate();
}

// Released with or without an SDK: the caller lets go of the car here.
void cEngineNovodex::ReleaseCar(IPhysicCar* car) {
  if (!car || m_cars.erase(car) == 0) return;
  m_pendingOwners.erase(car);
  // The cast back to the concrete class makes the delete run on the type that CreateCar allocated.
  delete static_cast<cCar*>(car);
}

// Tests cooked bytes by building a mesh from them and releasing it at once; only the answer is
// kept. No SDK, null data or a size of zero or less gives false without a report, while bytes the
// SDK refuses are reported as well.
bool cEngineNovodex::CanReadCooked(const void* data, int32_t size, bool triangleMesh) {
  if (!m_sdk || !data || size <= 0) return false;
  NxExMemoryBuffer stream(size, data);
  if (triangleMesh) {
    NxTriangleMesh* mesh = m_sdk->createTriangleMesh(stream);
    if (mesh) m_sdk->releaseTriangleMesh(*mesh);
    if (!mesh) ReportBadRecord("cooked triangle mesh", "the layer cannot read its bytes; its vertices are used");
    return mesh != nullptr;
  }
  // Reached only for convex data, since the triangle branch returns in both cases; the stream is
  // therefore still unread here.
  NxConvexMesh* mesh = m_sdk->createConvexMesh(stream);
  if (mesh) m_sdk->releaseConvexMesh(*mesh);
  if (!mesh) ReportBadRecord("cooked convex", "the layer cannot read its bytes; its vertices are used");
  return mesh != nullptr;
}

// Tells each living object to forget its resources. The sets are left as they are, so the objects
// stay registered and can still be released afterwards.
void cEngineNovodex::ForgetObjectResources() {
  for (IPhysicDecoration* decoration : m_decorations) static_cast<cDecoration*>(decoration)->ForgetResources();
  for (IPhysicRagdoll* ragdoll : m_ragdolls) static_cast<cRagdoll*>(ragdoll)->ForgetResources();
  for (IPhysicCar* car : m_cars) static_cast<cCar*>(car)->ForgetResources();
}

// Each loop takes begin() afresh, because the release erases that element and would invalidate a
// kept iterator. The loops end because every pointer taken comes from the set, so its release
// always shrinks the set by one.
void cEngineNovodex::ReleaseObjects() {
  while (!m_decorations.empty()) ReleaseDecoration(*m_decorations.begin());
  while (!m_ragdolls.empty()) ReleaseRagdoll(*m_ragdolls.begin());
  while (!m_cars.empty()) ReleaseCar(*m_cars.begin());
}

}  // namespace tln
