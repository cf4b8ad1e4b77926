/*
 * Runs the physics of a model made of parts, with a rigid body for each part, joints between them
 * and triggers that can break regions of it. Callers change m_physicsType or a trigger's state,
 * and Step compares these with the last values it handled: a change runs Build, state 3 is
 * followed by UpdateMeshMatrices and its timers, and a return to 0 runs Settle. SetPartMode and
 * OnUpdate form a second path that drives single parts through the model binding. SaveState and
 * Restore share one byte layout, whose table lengths come from the template.
 */
#include "physics/objects/DecorationNovodex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "physics/IPhysicJoint.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/IPhysicStaticGeometry.h"
#include "physics/IPhysicTrigger.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/templates/ObjectTemplates.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

constexpr int32_t kDecorationFaceKind = 4;
constexpr int32_t kDecorationClassKind = 5;
// The end of the fixed fields in SaveState: the last six floats start at byte 82, and 82 + 24 =
// 106.
constexpr size_t kFixedSize = 106;

// D3DX matrices act on row vectors, so a is applied first and b after it. Returning the result by
// value lets the products below be nested.
Matrix44 Multiply(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  D3DXMatrixMultiply(&out, &a, &b);
  return out;
}

Quaternion Product(const Quaternion& a, const Quaternion& b) {
  Quaternion out;
  D3DXQuaternionMultiply(&out, &a, &b);
  return out;
}

// Stands in as the callback of triggers made by Restore, since a function pointer is not part of
// the record.
int32_t NoTrigger(IPhysicTrigger*, void*, void*, void*, void*, int32_t) { return 0; }

// One countdown set: gives true when it has run out (the state returns to rest).
bool AdvanceTimers(float& rest, float& settle, float& sleepRest, float restLimit, float settleDelay,
                   float sleepRestLimit, bool allAsleep, float dt) {
  // A negative timer is off. This one caps the whole time, whether or not the bodies have come to
  // sleep.
  if (rest >= 0.0f) {
    rest += dt;
    if (rest > restLimit) {
      rest = settle = sleepRest = -1.0f;
      return true;
    }
  }
  // While this delay runs, sleeping bodies do not count yet, so a body that has not begun to move
  // cannot end the state at once.
  if (settle >= 0.0f) {
    settle += dt;
    if (settle > settleDelay) settle = -1.0f;
  }
  // Once started, this timer keeps running even if a body wakes again. With a settle delay of 1, a
  // sleep limit of 2, steps of 0.5 and sleeping bodies, the delay ends in step 3, which already
  // counts 0.5, and step 7 reaches 2.5 and gives true.
  if (allAsleep && settle < 0.0f && sleepRest < 0.0f) sleepRest = 0.0f;
  if (sleepRest >= 0.0f) {
    sleepRest += dt;
    if (sleepRest > sleepRestLimit) {
      rest = settle = sleepRest = -1.0f;
      return true;
    }
  }
  return false;
}

// A cursor over a record that refuses (with its reason) what does not fit.
class RecordCursor {
 public:
  RecordCursor(const void* bytes, size_t size) : m_in(bytes, size) {}
  bool Take(size_t count) {
    // A block that does not fit leaves the position where it was and records the reason.
    if (!m_in.Has(m_at, count)) return Fail("a block runs past the record's end");
    m_at += count;
    return true;
  }
  int32_t Int() {
    const auto v = static_cast<int32_t>(m_in.U32(m_at));
    if (!Take(4)) return 0;
    return v;
  }
  float Float() {
    const float v = m_in.F32(m_at);
    if (!Take(4)) return 0.0f;
    return v;
  }
  uint8_t Byte() {
    const uint8_t v = m_in.U8(m_at);
    if (!Take(1)) return 0;
    return v;
  }
  // A block size: not negative and within the bytes left.
  int32_t Size() {
    // The length is checked against the bytes after its own four. After any failure the answer is
    // 0, so a caller can still pass it to Take.
    const int32_t s = Int();
    if (!m_reason && (s < 0 || !m_in.Has(m_at, static_cast<size_t>(s)))) Fail("a block size runs past the record's end");
    return m_reason ? 0 : s;
  }
  const uint8_t* Here() const { return m_in.At(m_at); }
  size_t At() const { return m_at; }
  // Not checked here; the next read tests the new position.
  void Seek(size_t at) { m_at = at; }
  // Keeps the first reason, as later ones may merely follow from it. Returning false lets Take
  // pass the result straight on.
  bool Fail(const char* reason) {
    if (!m_reason) m_reason = reason;
    return false;
  }
  const char* Reason() const { return m_reason; }
  bool Ok() const { return !m_reason; }

 private:
  RecordReader m_in;
  size_t m_at = 0;
  const char* m_reason = nullptr;
};

}  // namespace

// ---- construction and release -------------------------------------------------------------------

cDecoration::cDecoration(cEngineNovodex* engine, cDecorationTemplate* decorationTemplate)
    : cObjectFace(0, engine, decorationTemplate), m_template(decorationTemplate) {
  m_mode = -1;
  SetName("decoration");
  // Only the joint and trigger tables are sized here. The part tables wait for CreateParts, Build
  // or the constructor that takes a record.
  if (m_template) SizeTriggerTables();
}

cDecoration::cDecoration(cEngineNovodex* engine, cDecorationTemplate* decorationTemplate, const void* record,
                         size_t size, int* read)
    : cDecoration(engine, decorationTemplate) {
  // Set first, so that a caller whose record is refused reads 0 bytes used.
  if (read) *read = 0;
  // Restored bodies stay in their parts: the part count is set here, so that activation keeps
  // them rather than building the parts anew.
  if (m_engine && m_template) SizePartTables();
  RecordReader head(record, size);
  // The four bytes are checked before the leading word is compared; a record with another word is
  // passed over without a report.
  if (record && head.Has(0, 4) && static_cast<int32_t>(head.U32(0)) == kRecordWord) {
    size_t used = 0;
    if (Restore(record, size, &used)) {
      if (read) *read = static_cast<int>(used);
    }
  }
  // Set even when no record was taken.
  m_loadedFromState = true;
}

cDecoration::~cDecoration() {
  if (m_template) {
    // Without a template the trigger and joint tables were never sized, so there is nothing in
    // them to release. Emptied slots are passed over, which is why code that releases something
    // early must null its slot.
    for (size_t t = 0; t < m_triggers.size(); ++t) {
      if (m_engine && m_triggers[t]) m_engine->ReleaseTrigger(m_triggers[t]);
      if (m_engine && m_triggerBodies[t]) m_engine->ReleaseRigidBody(m_triggerBodies[t]);
    }
    ReleaseAllBodies();
    RemoveStatic();
    for (IPhysicJoint* joint : m_joints) {
      if (m_engine && joint) m_engine->ReleaseJoint(joint);
    }
  }
}

// The per-part tables of the template, in their defaults.
void cDecoration::SizePartTables() {
  // Replaces the tables, so part values set earlier are lost. The defaults of -1 are the same ones
  // SaveState writes for an entry that does not exist.
  const int32_t parts = m_template->GetBodyCount();
  const auto p = static_cast<size_t>(parts);
  SizeParts(parts);
  m_partValueA.assign(p, -1.0f);
  m_partValueB.assign(p, -1);
  m_partValueC.assign(p, -1.0f);
  m_partMeshes.assign(p, {});
}

// The per-joint and per-trigger tables of the template, in their defaults.
void cDecoration::SizeTriggerTables() {
  // All the per-trigger tables must have one length: Step, Build and SaveState check an index
  // against one of them and then use it in the others.
  m_joints.assign(static_cast<size_t>(m_template->GetJointCount()), nullptr);
  const auto t = static_cast<size_t>(m_template->GetTriggerCount());
  m_triggers.assign(t, nullptr);
  m_triggerBodies.assign(t, nullptr);
  // Starts at 1, meaning the trigger's region is still whole. BreakTriggerBuild sets it to 0, and
  // nothing but Restore can set it back once the tables are sized.
  m_triggerBodyWanted.assign(t, 1);
  m_triggerParts.assign(t, {});
  m_lastTriggerState.assign(t, 0);
  m_triggerState.assign(t, 0);
  m_triggerRestTimer.assign(t, -1.0f);
  m_triggerSettleTimer.assign(t, -1.0f);
  m_triggerSleepRestTimer.assign(t, -1.0f);
  m_skipTriggerBuild.assign(t, 0);
  m_triggerPoint.assign(t, CVector());
  m_triggerValue.assign(t, 0.0f);
}

// A void pointer carries no type, so each kind must be stored as exactly the type the caller casts
// back to; the face and the class may lie at different addresses. Unknown kinds give null and
// false.
bool cDecoration::QueryInterfaceOf(int32_t kind, void** out) {
  if (!out) return false;
  if (kind == kDecorationFaceKind) {
    *out = static_cast<IPhysicDecoration*>(this);
    return true;
  }
  if (kind == kDecorationClassKind) {
    *out = this;
    return true;
  }
  if (kind == cObject::kFaceKind || kind == cObject::kObjectKind) return cObject::QueryInterfaceOf(kind, out);
  *out = nullptr;
  return false;
}

// ---- plain answers ------------------------------------------------------------------------------

int32_t cDecoration::GetPartCount() { return m_template ? m_template->GetBodyCount() : 0; }

IPhysicRigidBody* cDecoration::GetPartBody(int32_t part) {
  return part >= 0 && part < GetPartCount() ? PartBody(part) : nullptr;
}

// The first exact match wins, with upper and lower case told apart; -1 when there is no template,
// name or match.
int32_t cDecoration::FindPart(const char* name) {
  if (!m_template || !name) return -1;
  for (int32_t b = 0; b < m_template->GetBodyCount(); ++b) {
    const char* own = m_template->GetBodyName(b);
    if (own && std::strcmp(own, name) == 0) return b;
  }
  return -1;
}

const char* cDecoration::GetPartName(int32_t part) { return m_template ? m_template->GetBodyName(part) : nullptr; }

void cDecoration::SetPartValues(int32_t part, float a, int32_t b, float c) {
  if (part < 0 || part >= GetPartCount()) return;
  const auto i = static_cast<size_t>(part);
  // The template can know the part while the tables are still empty. Values given before
  // SizePartTables are therefore dropped.
  if (i >= m_partValueA.size() || i >= m_partValueB.size() || i >= m_partValueC.size()) return;
  m_partValueA[i] = a;
  m_partValueB[i] = b;
  m_partValueC[i] = c;
}

void cDecoration::GetSingleDynamicPartPosition(CVector& out) {
  out = CVector();
  // Answers only when exactly one part is dynamic; with none or several the position stays at its
  // default.
  if (m_dynamicParts.size() != 1) return;
  if (IPhysicRigidBody* body = PartBody(*m_dynamicParts.begin())) body->GetPosition(out);
}

void cDecoration::GetSingleDynamicPartOrientation(Quaternion& out) {
  out = m_dynamicParts.size() == 1 ? m_orientation : Quaternion();
}

void cDecoration::SetModelBinding(const DecorationBinding& binding) {
  // Copies the struct but not the arrays it points to, so these must live as long as the binding
  // is in use. The mesh lists are marked stale and rebuilt at their next use.
  m_binding = binding;
  m_meshItemsBuilt = false;
}

// An index out of range reads as 0, the resting state.
int32_t cDecoration::GetTriggerState(int32_t trigger) const {
  return trigger >= 0 && static_cast<size_t>(trigger) < m_triggerState.size()
             ? m_triggerState[static_cast<size_t>(trigger)]
             : 0;
}

IPhysicJoint* cDecoration::GetJoint(int32_t joint) const {
  return joint >= 0 && static_cast<size_t>(joint) < m_joints.size() ? m_joints[static_cast<size_t>(joint)] : nullptr;
}

IPhysicTrigger* cDecoration::GetTrigger(int32_t trigger) const {
  return trigger >= 0 && static_cast<size_t>(trigger) < m_triggers.size() ? m_triggers[static_cast<size_t>(trigger)]
                                                                           : nullptr;
}

size_t cDecoration::TriggerPartCount(int32_t trigger) const {
  return trigger >= 0 && static_cast<size_t>(trigger) < m_triggerParts.size()
             ? m_triggerParts[static_cast<size_t>(trigger)].size()
             : 0;
}

void cDecoration::BreakTrigger(int32_t trigger) {
  if (trigger < 0 || static_cast<size_t>(trigger) >= m_triggerState.size()) return;
  // Only requests the break. The next Step that handles triggers sees the state differ from the
  // last one and runs Build.
  m_triggerState[static_cast<size_t>(trigger)] = 3;
}

void cDecoration::BreakTriggerAt(int32_t trigger, float x, float y, float z, float value) {
  if (trigger < 0 || static_cast<size_t>(trigger) >= m_triggerState.size()) return;
  const auto t = static_cast<size_t>(trigger);
  m_triggerState[t] = 3;
  // Makes the next change of this trigger's state start its timers without running Build. The
  // point and value are kept in their tables and go into the saved record.
  m_skipTriggerBuild[t] = 1;
  m_triggerPoint[t] = CVector(x, y, z);
  m_triggerValue[t] = value;
}

void cDecoration::BreakTriggerAtObject(int32_t trigger, float value) {
  BreakTriggerAt(trigger, m_position.x, m_position.y, m_position.z, value);
}

void cDecoration::SetPendingImpulse(float x, float y, float z, float value) {
  Reserved(3);
  m_pendingValue = value;
  m_pendingPoint = CVector(x, y, z);
  // Makes Step take the next change of physics type without a Build; the flag is used up there.
  m_skipWholeBuild = true;
}

void cDecoration::SetPendingImpulseAtObject(float value) {
  SetPendingImpulse(m_position.x, m_position.y, m_position.z, value);
}

void cDecoration::GetTriggerPosition(CVector& out, int32_t trigger) {
  out = CVector();
  if (!m_template || trigger < 0 || trigger >= m_template->GetTriggerCount()) return;
  // The template's offset is turned first and then shifted. In the other order the decoration's
  // world position would be rotated about the origin as well.
  m_orientation.RotateVector(out, m_template->GetTriggerPosition(trigger));
  out += m_position;
}

int32_t cDecoration::FindTrigger(const CStr& name) {
  return m_template ? m_template->FindTrigger(name.c_str()) : -1;
}

// ---- hooks --------------------------------------------------------------------------------------

bool cDecoration::CreateParts() {
  if (!m_template || m_template->GetBodyCount() == 0) return false;
  // Sizes the tables but makes no bodies: these are created on demand by Build or SetPartMode.
  // Without a template or any bodies the answer is false.
  SizePartTables();
  BuildMeshItems();
  return true;
}

void cDecoration::BuildMeshItems() {
  // Turns the mesh-to-part map round. A map of {1, -1, 1, 0} with two parts gives part 0 the list
  // {3} and part 1 the list {0, 2}; mesh 1 belongs to no part and is in no list.
  m_partMeshes.assign(static_cast<size_t>(std::max(m_partCount, 0)), {});
  if (m_binding.meshToPart) {
    for (int32_t mesh = 0; mesh < m_binding.meshCount; ++mesh) {
      const int32_t part = m_binding.meshToPart[mesh];
      if (part >= 0 && part < m_partCount) m_partMeshes[static_cast<size_t>(part)].push_back(mesh);
    }
  }
  // Set even without a map, so that empty lists are not rebuilt on every call; a new binding
  // clears it.
  m_meshItemsBuilt = true;
}

void cDecoration::ReleaseParts() {
  // Drops the pointers without releasing the bodies, which must have been dealt with before. A
  // part count of 0 makes Build size the tables again.
  m_partCount = 0;
  m_bodies.clear();
}

void cDecoration::ReleasePart(int32_t part, int32_t) {
  if (part < 0 || part >= m_partCount) return;
  // The body is deactivated but stays in its slot, so a later SetPartMode or Build uses it again.
  if (IPhysicRigidBody* body = PartBody(part); body && m_engine) m_engine->DeactivateRigidBody(body);
  m_dynamicParts.erase(part);
  m_kinematicParts.erase(part);
}

int32_t cDecoration::GetPartOfMesh(int32_t mesh) {
  return m_binding.meshToPart && mesh >= 0 && mesh < m_binding.meshCount ? m_binding.meshToPart[mesh] : -1;
}

int32_t cDecoration::GetPartOfBone(int32_t index) {
  return m_binding.geometryToPart && index >= 0 && index < m_binding.geometryCount ? m_binding.geometryToPart[index]
                                                                                   : -1;
}

void cDecoration::CollectMeshesOfPart(IPhysicRigidBody* body, std::set<int32_t>* out) {
  if (!out) return;
  // Cleared before the part is looked up, so a body that belongs to no part gives an empty set
  // rather than old contents.
  out->clear();
  const int32_t part = body ? body->GetPartIndex() : -1;
  if (part < 0 || static_cast<size_t>(part) >= m_partMeshes.size()) return;
  out->insert(m_partMeshes[static_cast<size_t>(part)].begin(), m_partMeshes[static_cast<size_t>(part)].end());
}

void cDecoration::MeshState(const DecorationBinding& binding, int32_t mesh, int32_t word, int32_t state) {
  // The callback fills in a vector on each call, and here nobody needs it. The callback itself is
  // not tested for null, so callers do that first.
  CVector ignored;
  binding.callback(&ignored, binding.callbackUserValue, mesh, word, state);
}

bool cDecoration::SetPartMode(int32_t part, int32_t mode, std::set<int32_t>* touched, int32_t) {
  if (touched) touched->clear();
  if (part < 0 || part >= m_partCount) return false;
  // A reference to the slot, so that a body made below is kept for later calls.
  IPhysicRigidBody*& body = m_bodies[static_cast<size_t>(part)];
  if (!body) {
    body = CreatePartBodyForMode(part);
    if (body) {
      // Owner and damping are set once, on a new body; one that already exists keeps its own.
      body->SetOwner(Face());
      body->SetUserValue(0);
      body->SetLinearDamping(0.1f);
      body->SetAngularDamping(0.1f);
    }
  }
  if (!body) return false;
  // Placed before it is activated, so that the body enters the simulation where its mesh is drawn.
  PlacePartFromMesh(body, part);
  body->SetMassScale(m_partMassScale);
  // Modes other than 2 and 3 leave the body in the state it has.
  if (mode == 2) body->SetKinematic();
  if (mode == 3) body->SetDynamic();
  if (m_engine) m_engine->ActivateRigidBody(body);
  // The sets follow the state the body reports, not the mode asked for. State 1 counts as
  // kinematic and 2 as dynamic; OnPoseChanged and OnUpdate depend on a part being in the right
  // one.
  const int32_t state = body->GetState();
  if (state == 1) {
    m_dynamicParts.erase(part);
    m_kinematicParts.insert(part);
  } else if (state == 2) {
    m_dynamicParts.insert(part);
    m_kinematicParts.erase(part);
  }
  if (touched) touched->insert(part);
  // The listener is called only when its user value is set as well. A mesh of -1 in these calls
  // names no single mesh.
  if (m_binding.callback && m_binding.callbackUserValue) {
    if (!m_meshItemsBuilt) BuildMeshItems();
    MeshState(m_binding, -1, 0, -1);
    for (int32_t mesh : m_partMeshes[static_cast<size_t>(part)]) MeshState(m_binding, mesh, 0, 3);
    MeshState(m_binding, -1, 0, -1);
    for (int32_t mesh = 0; m_binding.meshToPart && mesh < m_binding.meshCount; ++mesh) {
      if (m_binding.meshToPart[mesh] == part) MeshState(m_binding, mesh, 0, 3);
    }
  }
  return true;
}

void cDecoration::PlacePartFromMesh(IPhysicRigidBody* body, int32_t part) {
  if (!m_template || !body) return;
  UpdateMatrices();
  if (!m_meshItemsBuilt) BuildMeshItems();
  Matrix44 m = m_template->GetBodyPose(part);
  const auto& meshes = m_partMeshes[static_cast<size_t>(part)];
  // The first mesh speaks for the whole part, as the meshes of a part are given one common matrix.
  if (!meshes.empty() && m_binding.meshMatrices) m = Multiply(m, m_binding.meshMatrices[meshes.front()]);
  m = Multiply(m, m_world);
  // In row-vector order this is inverse scale, body pose, mesh matrix, world. PartMatrix undoes
  // it: inverse pose, scale, this transform and inverse world cancel down to the mesh matrix. A
  // change to one of the two therefore needs the matching change in the other.
  body->SetTransform(Multiply(m_inverseScale, m));
}

void cDecoration::OnPoseChanged(CVector, CVector, Quaternion) {
  // Only kinematic parts follow the decoration; dynamic ones are moved by the simulation and must
  // not be pulled back.
  for (int32_t part : m_kinematicParts) {
    if (IPhysicRigidBody* body = PartBody(part)) PlacePartFromMesh(body, part);
  }
}

// N(p): the matrix a mesh of part p takes from the part's body.
Matrix44 cDecoration::PartMatrix(int32_t part, IPhysicRigidBody* body) const {
  Matrix44 transform;
  body->GetTransform(transform);
  // Neither the template nor the body is tested here, so callers must have checked both. The
  // result is relative to the decoration, because the world matrix is taken out at the end.
  return Multiply(Multiply(Multiply(m_template->GetBodyInversePose(part), m_scaleMatrix), transform), m_inverseWorld);
}

void cDecoration::WritePartGeometry(int32_t part, const Matrix44& m) {
  if (!m_binding.geometryMatrices) return;
  for (int32_t s = 0; s < m_template->GetShapeCount(part); ++s) {
    // A shape's user value is the index of the geometry it belongs to. Values outside the
    // binding's geometry are passed over.
    const int32_t u = m_template->GetShapeUserValue(part, s);
    if (u >= 0 && u < m_binding.geometryCount) m_binding.geometryMatrices[u] = m;
  }
}

void cDecoration::OnUpdate(float) {
  if (!m_template) return;
  UpdateMatrices();
  if (!m_meshItemsBuilt) BuildMeshItems();
  // With one dynamic part the whole model follows it: every mesh gets its matrix, even a mesh
  // mapped to another part or to none.
  if (m_dynamicParts.size() == 1) {
    const int32_t part = *m_dynamicParts.begin();
    IPhysicRigidBody* body = PartBody(part);
    if (!body) return;
    const Matrix44 m = PartMatrix(part, body);
    for (int32_t mesh = 0; m_binding.meshMatrices && mesh < m_binding.meshCount; ++mesh) m_binding.meshMatrices[mesh] = m;
    WritePartGeometry(part, m);
    return;
  }
  // With several dynamic parts each moves only its own meshes, and the others keep the matrices
  // they have.
  for (int32_t part : m_dynamicParts) {
    IPhysicRigidBody* body = PartBody(part);
    if (!body) continue;
    const Matrix44 m = PartMatrix(part, body);
    for (int32_t mesh : m_partMeshes[static_cast<size_t>(part)]) {
      if (m_binding.meshMatrices && mesh < m_binding.meshCount) m_binding.meshMatrices[mesh] = m;
    }
    WritePartGeometry(part, m);
  }
}

void cDecoration::ForgetResources() {
  // Pointers are dropped here and nothing is released. The destructor passes over null slots and a
  // static entry of -1, so it will not release these resources again.
  cObject::ForgetResources();
  std::fill(m_joints.begin(), m_joints.end(), nullptr);
  std::fill(m_triggers.begin(), m_triggers.end(), nullptr);
  std::fill(m_triggerBodies.begin(), m_triggerBodies.end(), nullptr);
  m_staticEntry = -1;
}

// ---- bodies and joints --------------------------------------------------------------------------

bool cDecoration::IsScaled() const {
  // Differences below 0.01 count as unscaled: 1.005 does, 1.02 does not. It decides whether cooked
  // shapes may be used, since their size is already fixed in the bytes.
  return std::fabs(m_scale.x - 1.0f) >= 0.01f || std::fabs(m_scale.y - 1.0f) >= 0.01f ||
         std::fabs(m_scale.z - 1.0f) >= 0.01f;
}

void cDecoration::AddPartShapes(IPhysicRigidBody* body, int32_t part, bool forMode) {
  const Quaternion identity;
  const CVector one(1.0f, 1.0f, 1.0f);
  // The engine and template are used without a test, so both must be checked before the call, as
  // the two callers do.
  const CVector bodyPos = m_template->GetBodyPosition(part);
  const CVector partPos(bodyPos.x * m_scale.x, bodyPos.y * m_scale.y, bodyPos.z * m_scale.z);
  const bool scaled = IsScaled();
  const ModelInstanceReader& reader = GetModelInstanceReader();
  for (int32_t s = 0; s < m_template->GetShapeCount(part); ++s) {
    IPhysicMaterial* material = m_template->GetShapeMaterial(part, s);
    IPhysicCollisionGroup* group = m_engine->FindCollisionGroupEither(m_template->GetShapeGroupName(part, s), "Default");
    const CVector sp = m_template->GetShapePosition(part, s);
    const CVector shapePos(sp.x * m_scale.x, sp.y * m_scale.y, sp.z * m_scale.z);
    const Quaternion rotation = m_template->GetShapeRotation(part, s);
    const int32_t vertexCount = m_template->GetShapeVertexCount(part, s);
    const CVector* vertices = m_template->GetShapeVertices(part, s);
    const int32_t triangleCount = m_template->GetShapeTriangleCount(part, s);
    const int32_t* triangles = m_template->GetShapeTriangles(part, s);
    const int32_t dataSize = m_template->GetShapeDataSize(part, s);
    const void* data = m_template->GetShapeData(part, s);
    // Masses are read from the model only for a body made through SetPartMode and with an owner
    // set; otherwise the shapes are added with 0.
    const float mass = forMode && m_owner && reader.geometryMass
                           ? reader.geometryMass(m_owner, m_template->GetShapeUserValue(part, s))
                           : 0.0f;
    // Bodies made for a mode take mesh shapes relative to the part's position, others at the
    // shape's own position.
    const CVector meshPos = forMode ? shapePos - partPos : shapePos;
    switch (m_template->GetShapeKind(part, s)) {
      case 4:
        if (vertices) body->AddConvex(0, material, group, mass, shapePos, rotation, m_scale, vertexCount, vertices);
        break;
      case 5:
        // Cooked bytes the layer cannot read count as absent: the vertices stand in.
        if (!scaled && data && m_engine->CanReadCooked(data, dataSize, false)) {
          body->AddCookedConvex(0, material, group, mass, shapePos - partPos, identity, one, dataSize, data);
          break;
        }
        // The vertices are shifted back by the part's position, while the cooked form above starts
        // from the shape's. With a part at x = 3 and a shape at x = 5, the cooked shape goes to 2,
        // and a vertex stored at 5 also lands on 2.
        if (vertices) body->AddConvex(0, material, group, mass, -partPos, identity, m_scale, vertexCount, vertices);
        break;
      case 6:
        if (vertices && triangles) {
          body->AddTriangleMesh(0, material, group, mass, meshPos, rotation, m_scale, vertexCount, vertices,
                                triangleCount, triangles);
        }
        break;
      case 7:
        if (!scaled && data && m_engine->CanReadCooked(data, dataSize, true)) {
          body->AddCookedTriangleMesh(0, material, group, mass, meshPos, rotation, m_scale, dataSize, data);
          break;
        }
        if (vertices && triangles) {
          body->AddTriangleMesh(0, material, group, mass, meshPos, rotation, m_scale, vertexCount, vertices,
                                triangleCount, triangles);
        }
        break;
      default:
        break;
    }
  }
}

IPhysicRigidBody* cDecoration::CreatePartBody(int32_t part) {
  UpdateMatrices();
  if (!m_engine || !m_template) return nullptr;
  IPhysicRigidBody* body = m_engine->CreateRigidBody(nullptr);
  if (!body) return nullptr;
  CVector position;
  // The part's offset is turned by the decoration's orientation before its position is added,
  // which gives the body's place in the world.
  m_orientation.RotateVector(position, m_template->GetBodyPosition(part));
  position += m_position;
  body->SetPositionVector(position);
  body->SetRotation(Product(m_orientation, m_template->GetBodyRotation(part)));
  body->SetState(m_template->GetBodyKind(part));
  AddPartShapes(body, part, false);
  // This index is how CollectMeshesOfPart finds its way from a body back to the part's meshes.
  body->SetPartIndex(part);
  return body;
}

IPhysicRigidBody* cDecoration::CreatePartBodyForMode(int32_t part) {
  if (!m_engine || !m_template) return nullptr;
  IPhysicRigidBody* body = m_engine->CreateRigidBody(nullptr);
  if (!body) return nullptr;
  // No pose is set here: SetPartMode follows with PlacePartFromMesh, which takes it from the mesh.
  AddPartShapes(body, part, true);
  body->SetPartIndex(part);
  return body;
}

IPhysicRigidBody* cDecoration::CreateTriggerBody(int32_t trigger) {
  // A trigger without geometry gets no body, and Build accepts the null.
  if (!m_engine || !m_template || m_template->GetTriggerGeometryCount(trigger) < 1) return nullptr;
  IPhysicRigidBody* body = m_engine->CreateRigidBody(nullptr);
  if (!body) return nullptr;
  IPhysicMaterial* material = m_engine->FindMaterial("Default");
  IPhysicCollisionGroup* group = m_engine->FindCollisionGroupEither(nullptr, "Default");
  const bool scaled = IsScaled();
  for (int32_t g = 0; g < m_template->GetTriggerGeometryCount(trigger); ++g) {
    const void* data = m_template->GetTriggerGeometryData(trigger, g);
    const CVector* vertices = m_template->GetTriggerGeometryVertices(trigger, g);
    const int32_t dataSize = m_template->GetTriggerGeometryDataSize(trigger, g);
    // Cooked bytes are used only at a scale of about 1 and when they can be read; otherwise the
    // plain vertices are added with the scale applied.
    if (!scaled && data && m_engine->CanReadCooked(data, dataSize, false)) {
      body->AddCookedConvex(0, material, group, 0.0f, m_template->GetTriggerGeometryPosition(trigger, g), Quaternion(),
                            CVector(1, 1, 1), dataSize, data);
      continue;
    }
    if (vertices) {
      body->AddConvex(0, material, group, 0.0f, CVector(), Quaternion(), m_scale,
                      m_template->GetTriggerGeometryVertexCount(trigger, g), vertices);
    }
  }
  body->SetPositionVector(m_position);
  body->SetRotation(m_orientation);
  // Kinematic, so the volume stays at the decoration's pose instead of falling or being pushed.
  body->SetKinematic();
  return body;
}

IPhysicJoint* cDecoration::CreateJoint(int32_t k) {
  const int32_t b1 = m_template->GetJointBody1(k);
  const int32_t b2 = m_template->GetJointBody2(k);
  // A side of -1 gives null, which Build treats as a failure of the whole build.
  if (b1 == -1 || b2 == -1 || !m_engine) return nullptr;
  UpdateMatrices();
  // Takes the bodies from the part slots, so the parts must have been created first; Build keeps
  // to that order.
  IPhysicJoint* joint = m_engine->CreateJoint(nullptr, PartBody(b1), PartBody(b2), 1);
  if (!joint) return nullptr;
  CVector anchor;
  // The anchor is given in world space: the template's offset turned by the orientation, then
  // shifted by the position.
  m_orientation.RotateVector(anchor, m_template->GetJointAnchor(k));
  anchor += m_position;
  joint->SetAnchor(anchor.x, anchor.y, anchor.z);
  joint->SetRotation(Product(m_orientation, m_template->GetJointRotation(k)));
  joint->SetBreakable(m_template->IsJointBreakable(k));
  joint->SetMaxForce(m_template->GetJointBreakForce(k));
  joint->SetMaxTorque(m_template->GetJointBreakTorque(k));
  const JointMotionSettings motion = m_template->GetJointMotion(k);
  joint->SetMotion(motion.kinds[0], motion.kinds[1], motion.kinds[2], motion.kinds[3], motion.kinds[4],
                   motion.kinds[5], motion.limits[0], motion.limits[1], motion.limits[2], motion.limits[3],
                   motion.limits[4]);
  return joint;
}

void cDecoration::ReleasePartBodies() {
  // The slots stay, emptied, so the part count holds and a later Build can fill them again.
  for (IPhysicRigidBody*& body : m_bodies) {
    if (body && m_engine) m_engine->ReleaseRigidBody(body);
    body = nullptr;
  }
  m_dynamicParts.clear();
  m_kinematicParts.clear();
}

bool cDecoration::TriggerContains(int32_t trigger, IPhysicRigidBody* body) const {
  IPhysicTrigger* object = GetTrigger(trigger);
  if (!object || !body) return false;
  CVector position;
  body->GetPosition(position);
  // Tests the single point of the body's position, not its shapes. A large body that reaches into
  // the trigger from outside does not count as inside.
  return object->ContainsPoint(position);
}

// ---- builds and the step ------------------------------------------------------------------------

void cDecoration::BreakTriggerBuild(int32_t t) {
  const auto i = static_cast<size_t>(t);
  // From now on state 2 no longer brings back the body for this trigger's region. Trigger and body
  // are only deactivated; the destructor releases them.
  m_triggerBodyWanted[i] = 0;
  if (m_triggers[i] && m_triggers[i]->IsActive()) m_engine->DeactivateTrigger(m_triggers[i]);
  if (m_triggerBodies[i] && m_triggerBodies[i]->IsActive()) m_engine->DeactivateRigidBody(m_triggerBodies[i]);
}

void cDecoration::Build(const DecorationStepRecord& record, int32_t t) {
  if (!m_template || !m_engine) return;
  // A decoration broken before its first activation or push has no part tables yet.
  if (m_partCount == 0) SizePartTables();
  if (!m_meshItemsBuilt || m_partMeshes.size() != static_cast<size_t>(m_partCount)) BuildMeshItems();
  // A negative t builds the whole decoration, otherwise only what lies in trigger t.
  const bool whole = t < 0;
  if (!whole) {
    const auto i = static_cast<size_t>(t);
    m_triggerParts[i].clear();
    // State 2 on a region still whole is served by one kinematic body for the region. The parts
    // are not touched, so the function ends here.
    if (m_triggerBodyWanted[i] && m_triggerState[i] == 2) {
      if (m_triggerBodies[i]) {
        m_engine->DeactivateRigidBody(m_triggerBodies[i]);
      } else {
        m_triggerBodies[i] = CreateTriggerBody(t);
      }
      if (IPhysicRigidBody* body = m_triggerBodies[i]) {
        body->SetOwner(Face());
        body->SetUserValue(0);
        m_engine->ActivateRigidBody(body);
      }
      return;
    }
    if (m_triggerState[i] == 3) BreakTriggerBuild(t);
  }
  // Breaking the whole decoration breaks every trigger region too, so that no region body is left
  // active among the loose parts.
  if (whole && m_physicsType == 3) {
    for (size_t i = 0; i < m_triggerState.size(); ++i) BreakTriggerBuild(static_cast<int32_t>(i));
  }
  // Type 1 needs no bodies at all; its shapes go into the shared static geometry.
  if (m_physicsType == 1) {
    BuildStatic();
    return;
  }
  for (int32_t part = 0; part < m_partCount; ++part) {
    IPhysicRigidBody*& body = m_bodies[static_cast<size_t>(part)];
    // An active body is taken out before its state changes and put back afterwards. In a trigger
    // build this concerns only the active bodies inside the trigger.
    if (body) {
      if (whole) {
        m_engine->DeactivateRigidBody(body);
      } else if (body->IsActive() && TriggerContains(t, body)) {
        m_engine->DeactivateRigidBody(body);
      }
    } else {
      body = CreatePartBody(part);
    }
    if (!body) {
      // If a part cannot be made, the ones before it are released: a failure at part 3 releases 0,
      // 1 and 2. Their slots become null, so a later Build starts them afresh.
      for (int32_t built = 0; built < part; ++built) {
        IPhysicRigidBody*& earlier = m_bodies[static_cast<size_t>(built)];
        if (earlier) m_engine->ReleaseRigidBody(earlier);
        earlier = nullptr;
      }
      return;
    }
    const bool included = whole || TriggerContains(t, body);
    // An earlier build may have made the body kinematic or static, so the template's kind is
    // restored before the case below changes it.
    if (included) body->SetState(m_template->GetBodyKind(part));
    if (whole) {
      if (m_physicsType == 2) body->SetKinematic();
      if (m_physicsType == 1) body->SetStatic();
    } else if (included && m_triggerState[static_cast<size_t>(t)] == 2) {
      body->SetStatic();
    }
    body->SetUserValue(0);
    body->SetOwner(Face());
    if (whole) {
      m_engine->ActivateRigidBody(body);
    } else if (included) {
      m_engine->ActivateRigidBody(body);
      // Remembered for the trigger's timers, its matrix updates and Settle, which all work from
      // this list.
      m_triggerParts[static_cast<size_t>(t)].push_back(part);
    } else {
      continue;
    }
    if (body->GetState() == 2) {
      m_dynamicParts.insert(part);
      m_kinematicParts.erase(part);
      // The linked trigger would stay behind while its part moves away, so it is switched off.
      // SettlePart switches it on again where the part came to rest.
      IPhysicTrigger* linked = GetTrigger(m_template->GetBodyTrigger(part));
      if (linked && linked->IsActive()) m_engine->DeactivateTrigger(linked);
    }
  }
  // A trigger that breaks activates all the joints of the template, not only those within it.
  // State 2 leaves the joints alone.
  if (whole || m_triggerState[static_cast<size_t>(t)] == 3) {
    for (size_t k = 0; k < m_joints.size(); ++k) {
      IPhysicJoint*& joint = m_joints[k];
      if (joint) {
        m_engine->DeactivateJoint(joint);
      } else {
        joint = CreateJoint(static_cast<int32_t>(k));
      }
      // One failed joint undoes the build: all part bodies go, and so do the joints before it in
      // the list.
      if (!joint) {
        ReleasePartBodies();
        for (size_t before = 0; before < k; ++before) {
          if (m_joints[before]) m_engine->ReleaseJoint(m_joints[before]);
          m_joints[before] = nullptr;
        }
        return;
      }
      m_engine->ActivateJoint(joint);
    }
  }
  if (record.callback && record.callbackUserValue) {
    // MeshState takes a binding, so the step record's callback is put into a temporary one.
    DecorationBinding view;
    view.callback = record.callback;
    view.callbackUserValue = record.callbackUserValue;
    for (int32_t mesh = 0; record.meshToPart && mesh < record.meshCount; ++mesh) {
      const int32_t p = record.meshToPart[mesh];
      if (p == -1) {
        bool tell = whole && m_physicsType == 3;
        // A mesh without a part has no body to test, so the callback is asked for its position
        // with 6, and the mesh is reported with 5 only if the trigger contains that point.
        if (!whole && m_triggerState[static_cast<size_t>(t)] == 3 && GetTrigger(t)) {
          CVector where;
          record.callback(&where, record.callbackUserValue, mesh, 0, 6);
          tell = GetTrigger(t)->ContainsPoint(where);
        }
        // Meshes of no part are reported with 5, meshes of an active dynamic part with 4.
        if (tell) MeshState(view, mesh, 0, 5);
      } else if (IPhysicRigidBody* body = PartBody(p); body && body->IsActive() && body->GetState() == 2) {
        MeshState(view, mesh, 0, 4);
      }
    }
  }
}

void cDecoration::UpdateMeshMatrices(const DecorationStepRecord& record, bool write, int32_t t, float dt) {
  bool allAsleep = true;
  auto writePart = [&](int32_t part) {
    IPhysicRigidBody* body = PartBody(part);
    // Parts that are not dynamic are passed over, so they neither write a matrix nor hold up the
    // timers. With no dynamic part at all, allAsleep stays true.
    if (!body || body->GetState() != 2) return;
    // Tested before the write check, so the timers see the true sleep state even in steps that
    // write no matrices.
    if (!body->IsSleeping()) allAsleep = false;
    if (!write || !record.meshMatrices || static_cast<size_t>(part) >= m_partMeshes.size()) return;
    const Matrix44 m = PartMatrix(part, body);
    for (int32_t mesh : m_partMeshes[static_cast<size_t>(part)]) {
      if (mesh < record.meshCount) record.meshMatrices[mesh] = m;
    }
  };
  if (t < 0) {
    for (int32_t part = 0; part < m_partCount; ++part) writePart(part);
    // Running out only sets the type to 0; the next Step notices the change, writes the final
    // matrices and settles.
    if (m_wholeTimersEnabled && AdvanceTimers(m_restTimer, m_settleTimer, m_sleepRestTimer, m_restLimit,
                                              m_settleDelay, m_sleepRestLimit, allAsleep, dt)) {
      m_physicsType = 0;
    }
    return;
  }
  const auto i = static_cast<size_t>(t);
  // A trigger with no parts has nothing to wait for and goes back to rest at once.
  if (m_triggerParts[i].empty()) {
    m_triggerState[i] = 0;
    return;
  }
  for (int32_t part : m_triggerParts[i]) writePart(part);
  if (AdvanceTimers(m_triggerRestTimer[i], m_triggerSettleTimer[i], m_triggerSleepRestTimer[i], m_restLimit,
                    m_settleDelay, m_sleepRestLimit, allAsleep, dt)) {
    m_triggerState[i] = 0;
  }
}

void cDecoration::SettlePart(int32_t part) {
  IPhysicRigidBody* body = PartBody(part);
  IPhysicTrigger* linked = GetTrigger(m_template->GetBodyTrigger(part));
  // Build switched this trigger off when the part became dynamic. It now moves to where the part
  // lies: a body at (10, 0, 0) without rotation and an offset of (0, 2, 0) put it at (10, 2, 0).
  if (linked && !linked->IsActive() && body) {
    const int32_t volume = m_template->GetBodyTrigger(part);
    CVector position, offset;
    Quaternion rotation;
    body->GetPosition(position);
    body->GetRotation(rotation);
    rotation.RotateVector(offset, m_template->GetTriggerPosition(volume));
    linked->SetPose(position + offset, Product(rotation, m_template->GetTriggerRotation(volume)));
    m_engine->ActivateTrigger(linked);
  }
  // Done last, after the pose has been read for the trigger. The body keeps its slot for the next
  // Build.
  if (body) m_engine->DeactivateRigidBody(body);
}

void cDecoration::Settle(const DecorationStepRecord& record, int32_t t) {
  // The listener is told even when there is no template or engine, as this comes before that test.
  if (record.callback) {
    CVector ignored;
    record.callback(&ignored, record.callbackUserValue, -1, 2, -1);
  }
  if (!m_template || !m_engine) return;
  if (t < 0) {
    RemoveStatic();
    for (int32_t part = 0; part < m_partCount; ++part) SettlePart(part);
    return;
  }
  const auto i = static_cast<size_t>(t);
  // Ends the region's own body as well as its parts; emptying the list afterwards keeps a second
  // Settle from handling the same parts again.
  if (m_triggerBodies[i] && m_triggerBodies[i]->IsActive()) m_engine->DeactivateRigidBody(m_triggerBodies[i]);
  for (int32_t part : m_triggerParts[i]) SettlePart(part);
  m_triggerParts[i].clear();
}

void cDecoration::Step(const DecorationStepRecord& record, bool writeMatrices, float dt) {
  // Kept before the time test, so the stored record is current even when the step is too short to
  // do anything.
  m_stepRecord = record;
  // Steps below 0.0001 do nothing, and a pending change of state waits for the next longer one.
  if (dt < 0.0001f) return;
  UpdateMatrices();
  if (!m_template) return;
  if (m_partMeshes.size() != static_cast<size_t>(m_partCount)) BuildMeshItems();
  // Build and Settle run on a change of type only, not in every step.
  if (m_physicsType != m_lastPhysicsType) {
    if (m_physicsType == 0) {
      // The last matrices are written whatever writeMatrices says, and before Settle deactivates
      // the bodies, so the model stays as it came to rest.
      UpdateMeshMatrices(record, true, -1, dt);
      Settle(record, -1);
      m_lastPhysicsType = 0;
      return;
    }
    if (m_physicsType == 3) {
      // Total time and settle delay start at 0; the sleep timer stays off until AdvanceTimers
      // finds the delay over and the bodies asleep.
      m_restTimer = 0.0f;
      m_settleTimer = 0.0f;
      m_sleepRestTimer = -1.0f;
    }
    // Either flag leaves out this one Build and is then cleared. When both are set, the first is
    // used here, and the second is cleared below if the type is 3.
    if (m_skipWholeBuild) {
      m_skipWholeBuild = false;
    } else {
      if (!m_skipWholeBuild2) Build(record, -1);
      m_skipWholeBuild2 = false;
    }
    m_lastPhysicsType = m_physicsType;
  }
  if (m_physicsType == 3) {
    if (m_loadedFromState && !m_meshItemsBuilt) BuildMeshItems();
    if (m_skipWholeBuild) {
      m_skipWholeBuild = false;
    } else if (m_skipWholeBuild2) {
      m_skipWholeBuild2 = false;
    }
    UpdateMeshMatrices(record, writeMatrices, -1, dt);
    // While the whole decoration is broken the triggers are not stepped, as their regions are
    // already broken with it.
    return;
  }
  for (size_t i = 0; i < m_triggerState.size(); ++i) {
    const auto t = static_cast<int32_t>(i);
    if (m_triggerState[i] != m_lastTriggerState[i]) {
      if (m_triggerState[i] == 0) {
        // The same closing order as for the whole decoration: final matrices first, then Settle.
        UpdateMeshMatrices(record, true, t, dt);
        Settle(record, t);
        m_lastTriggerState[i] = 0;
        continue;
      }
      if (m_triggerState[i] == 3) {
        m_triggerRestTimer[i] = 0.0f;
        m_triggerSettleTimer[i] = 0.0f;
        m_triggerSleepRestTimer[i] = -1.0f;
      }
      if (m_skipTriggerBuild[i]) {
        m_skipTriggerBuild[i] = 0;
      } else {
        Build(record, t);
      }
      // Recorded before the timers run. If they set the state to 0 below, the next Step sees 3
      // against 0 and settles the trigger.
      m_lastTriggerState[i] = m_triggerState[i];
    }
    if (m_triggerState[i] == 3) {
      // A skip flag raised while the trigger is already broken is dropped here, so it cannot
      // suppress a later Build.
      m_skipTriggerBuild[i] = 0;
      UpdateMeshMatrices(record, writeMatrices, t, dt);
    }
  }
  m_loadedFromState = false;
}

// ---- static mode --------------------------------------------------------------------------------

bool cDecoration::OnStaticMode(int32_t mode) {
  // Answers for mode 1 only; false tells the caller that nothing was built for another mode.
  if (mode != 1) return false;
  BuildStatic();
  return true;
}

void cDecoration::BuildStatic() {
  IPhysicStaticGeometry* geometry = m_engine ? m_engine->GetStaticGeometry() : nullptr;
  // An entry other than -1 is already in the static geometry, so repeated calls add no second
  // copy.
  if (!geometry || !m_template || m_staticEntry != -1) return;
  const uint32_t entry = geometry->CreateObject();
  // The entry is kept as a signed number with -1 for none, so an index above the signed range
  // cannot be stored and is turned away.
  if (entry == static_cast<uint32_t>(-1) || entry > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return;
  m_staticEntry = static_cast<int32_t>(entry);
  UpdateMatrices();
  for (int32_t b = 0; b < m_template->GetBodyCount(); ++b) {
    for (int32_t s = 0; s < m_template->GetShapeCount(b); ++s) {
      IPhysicCollisionGroup* group = m_engine->FindCollisionGroupEither(m_template->GetShapeGroupName(b, s), "Default");
      IPhysicMaterial* material = m_template->GetShapeMaterial(b, s);
      const int32_t kind = m_template->GetShapeKind(b, s);
      const CVector* vertices = m_template->GetShapeVertices(b, s);
      uint32_t shape = 0;
      if (kind == 6 || kind == 7) {
        // The strides of 12 bytes stand for three floats a vertex and three 32-bit indices a
        // triangle. Pose and scale are left out here; UpdateStaticObject sets them on the whole
        // object.
        shape = geometry->AddTriangleMesh(entry, m_template->GetShapePosition(b, s), m_template->GetShapeRotation(b, s),
                                          m_template->GetShapeVertexCount(b, s), 12, vertices,
                                          m_template->GetShapeTriangleCount(b, s), 12,
                                          m_template->GetShapeTriangles(b, s), material, group);
      } else if (kind == 4 || kind == 5) {
        shape = geometry->AddConvex(entry, CVector(), Quaternion(), m_template->GetShapeVertexCount(b, s), 12,
                                    vertices, material, group);
      } else {
        // Other kinds add no shape, so there is nothing to give a sub id to.
        continue;
      }
      // The shape keeps its geometry's number, the same value WritePartGeometry uses as an index.
      geometry->SetShapeSubId(entry, shape, m_template->GetShapeUserValue(b, s));
    }
  }
}

void cDecoration::RemoveStatic() {
  // May be called at any time: with no entry it does nothing, and the entry is forgotten after the
  // first call.
  if (m_staticEntry == -1) return;
  if (IPhysicStaticGeometry* geometry = m_engine ? m_engine->GetStaticGeometry() : nullptr) {
    geometry->RemoveObject(static_cast<uint32_t>(m_staticEntry));
  }
  m_staticEntry = -1;
}

void cDecoration::OnModeHook(int32_t value) {
  if (value == 1) RemoveStatic();
}

void cDecoration::ReleaseStatic() {
  RemoveStatic();
  for (IPhysicRigidBody*& body : m_bodies) {
    if (body && m_engine) {
      // Part bodies are released along with the static entry, and the slots are nulled so that the
      // destructor does not release them twice.
      m_engine->DeactivateRigidBody(body);
      m_engine->ReleaseRigidBody(body);
    }
    body = nullptr;
  }
}

void cDecoration::UpdateStaticObject() {
  IPhysicStaticGeometry* geometry = m_engine ? m_engine->GetStaticGeometry() : nullptr;
  if (!geometry || !m_template || m_staticEntry == -1) return;
  const auto entry = static_cast<uint32_t>(m_staticEntry);
  geometry->SetObjectPosition(entry, m_position.x, m_position.y, m_position.z);
  geometry->SetObjectScale(entry, m_scale.x, m_scale.y, m_scale.z);
  geometry->SetObjectRotation(entry, m_orientation.x, m_orientation.y, m_orientation.z, m_orientation.w);
  geometry->SetObjectId(entry, m_userId2);
  // Comes last, so that the object is cooked with the position, scale and rotation just set.
  geometry->CookObject(entry);
}

int32_t cDecoration::RaycastTriggers(float x, float y, float z, float dx, float dy, float dz, CVector& out) {
  int32_t best = -1;
  float nearest = 0.0f;
  CVector point;
  for (size_t i = 0; i < m_triggers.size(); ++i) {
    IPhysicTrigger* trigger = m_triggers[i];
    // Inactive triggers cannot be hit, so those switched off by a break are passed over.
    if (!trigger || !trigger->IsActive()) continue;
    CVector hit;
    float distance = 0.0f;
    if (!trigger->Raycast(CVector(x, y, z), CVector(dx, dy, dz), &hit, &distance)) continue;
    // The nearest hit wins, and on equal distances the lower index: 7, 3 and 3 give trigger 1. The
    // first hit is taken whatever its distance.
    if (best == -1 || distance < nearest) {
      best = static_cast<int32_t>(i);
      nearest = distance;
      point = hit;
    }
  }
  // The output point is left untouched when no trigger is hit.
  if (best != -1) out = point;
  return best;
}

// ---- the saved record ---------------------------------------------------------------------------

int32_t cDecoration::GetSavedSize() {
  const size_t n = std::strlen(m_name);
  // Must agree byte for byte with what SaveState writes, because the buffer is sized from this. An
  // empty name takes no bytes; without a template, the name "decoration" makes 106 + 11 = 117.
  size_t size = kFixedSize + (n > 0 ? n + 1 : 0);
  if (m_template) {
    const int32_t parts = GetPartCount();
    // Three tables of 4 bytes a part.
    size += 12 * static_cast<size_t>(parts);
    for (int32_t i = 0; i < parts; ++i) {
      IPhysicRigidBody* body = PartBody(i);
      size += 4 + (body ? static_cast<size_t>(std::max(body->GetSaveSize(), 0)) : 0);
    }
    for (IPhysicJoint* joint : m_joints) size += 4 + (joint ? static_cast<size_t>(std::max(joint->GetSaveSize(), 0)) : 0);
    // The fixed tables take 38 bytes a trigger: two single bytes, the two states, three timers and
    // the value at 4 each, and a point of 12.
    size += 38 * m_triggers.size();
    for (IPhysicTrigger* trigger : m_triggers) {
      size += 4 + (trigger ? static_cast<size_t>(std::max(trigger->GetSaveSize(), 0)) : 0);
    }
    for (const auto& list : m_triggerParts) size += 4 + 4 * list.size();
  }
  return static_cast<int32_t>(size);
}

void cDecoration::SaveState(void* buffer) {
  // No size is passed in, so the buffer must hold at least GetSavedSize bytes.
  if (!buffer) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  RecordWriter out(bytes);
  const size_t n = std::strlen(m_name);
  out.U32(0, static_cast<uint32_t>(kRecordWord));
  out.U32(4, static_cast<uint32_t>(n));
  out.F32(16, m_userFloat1);
  out.F32(20, m_userFloat2);
  out.U32(24, static_cast<uint32_t>(m_userInt3));
  out.F32(28, m_userFloat4);
  out.U32(32, static_cast<uint32_t>(m_lastPhysicsType));
  out.U32(36, static_cast<uint32_t>(m_physicsType));
  const float timers[6] = {m_restLimit, m_restTimer, m_settleDelay, m_settleTimer, m_sleepRestLimit, m_sleepRestTimer};
  out.Floats(40, timers, 6);
  // This single byte leaves the floats after it at odd offsets such as 65 and 69, so they have to
  // go through the record writer rather than a struct.
  out.U8(64, m_skipWholeBuild ? 1 : 0);
  const float point[3] = {m_pendingPoint.x, m_pendingPoint.y, m_pendingPoint.z};
  out.Floats(65, point, 3);
  out.F32(77, m_pendingValue);
  out.U8(81, m_skipWholeBuild2 ? 1 : 0);
  out.Floats(82, m_reserved, 6);
  size_t at = kFixedSize;
  if (n > 0) {
    // Written with its terminating zero, which Restore checks for.
    out.Bytes(at, m_name, n + 1);
    at += n + 1;
  }
  if (!m_template) return;
  auto block = [&](auto* resource) {
    // An empty slot writes a length of 0 and no bytes. The blocks carry no index, so this is what
    // keeps the later ones matched to their slots.
    const int32_t s = resource ? std::max(resource->GetSaveSize(), 0) : 0;
    out.U32(at, static_cast<uint32_t>(s));
    at += 4;
    if (s > 0) {
      resource->Save(bytes + at);
      at += static_cast<size_t>(s);
    }
  };
  const auto p = static_cast<size_t>(GetPartCount());
  // The part tables may not be sized yet, in which case the defaults are written and the record
  // still has its full length.
  for (size_t i = 0; i < p; ++i, at += 4) out.F32(at, i < m_partValueA.size() ? m_partValueA[i] : -1.0f);
  for (size_t i = 0; i < p; ++i, at += 4) out.U32(at, static_cast<uint32_t>(i < m_partValueB.size() ? m_partValueB[i] : -1));
  for (size_t i = 0; i < p; ++i, at += 4) out.F32(at, i < m_partValueC.size() ? m_partValueC[i] : -1.0f);
  for (size_t i = 0; i < p; ++i) block(PartBody(static_cast<int32_t>(i)));
  for (IPhysicJoint* joint : m_joints) block(joint);
  const size_t t = m_triggers.size();
  // Written table by table, not trigger by trigger; Restore reads in the same order, so a new
  // field must go into both and into the 38 bytes.
  for (size_t i = 0; i < t; ++i) out.U8(at++, m_triggerBodyWanted[i]);
  for (size_t i = 0; i < t; ++i, at += 4) out.U32(at, static_cast<uint32_t>(m_lastTriggerState[i]));
  for (size_t i = 0; i < t; ++i, at += 4) out.U32(at, static_cast<uint32_t>(m_triggerState[i]));
  for (size_t i = 0; i < t; ++i, at += 4) out.F32(at, m_triggerRestTimer[i]);
  for (size_t i = 0; i < t; ++i, at += 4) out.F32(at, m_triggerSettleTimer[i]);
  for (size_t i = 0; i < t; ++i, at += 4) out.F32(at, m_triggerSleepRestTimer[i]);
  for (size_t i = 0; i < t; ++i) out.U8(at++, m_skipTriggerBuild[i]);
  for (size_t i = 0; i < t; ++i, at += 12) {
    const float v[3] = {m_triggerPoint[i].x, m_triggerPoint[i].y, m_triggerPoint[i].z};
    out.Floats(at, v, 3);
  }
  for (size_t i = 0; i < t; ++i, at += 4) out.F32(at, m_triggerValue[i]);
  for (IPhysicTrigger* trigger : m_triggers) block(trigger);
  for (const auto& list : m_triggerParts) {
    out.U32(at, static_cast<uint32_t>(list.size()));
    at += 4;
    for (int32_t part : list) {
      out.U32(at, static_cast<uint32_t>(part));
      at += 4;
    }
  }
}

// Checks the whole record first, then takes it: a record that does not check leaves the
// decoration as from its template.
bool cDecoration::Restore(const void* record, size_t size, size_t* used) {
  RecordCursor in(record, size);
  const int32_t n = [&] {
    // The name length is read first, because the place of everything after the fixed fields
    // depends on it.
    in.Seek(4);
    return in.Int();
  }();
  if (in.Ok() && (n < 0 || n > 255)) in.Fail("its name length is out of range");
  in.Seek(0);
  in.Take(kFixedSize);
  const size_t nameAt = in.At();
  if (in.Ok() && n > 0) {
    in.Take(static_cast<size_t>(n) + 1);
    // SetName is later given a pointer into the record, so the text has to end inside it.
    if (in.Ok() && static_cast<const uint8_t*>(record)[nameAt + static_cast<size_t>(n)] != 0) {
      in.Fail("its name has no terminating zero");
    }
  }
  struct Block {
    const uint8_t* at;
    int32_t size;
  };
  std::vector<Block> bodies, joints, triggers;
  std::vector<std::vector<int32_t>> lists;
  const bool withTemplate = m_template && m_engine;
  size_t partsAt = 0, triggersAt = 0;
  if (withTemplate && in.Ok()) {
    // The record does not say how many parts, joints or triggers it has; the counts come from the
    // tables sized from the template. It must therefore be read with a template of the same
    // counts.
    const size_t p = m_bodies.size(), t = m_triggers.size();
    partsAt = in.At();
    in.Take(12 * p);
    for (size_t i = 0; i < p && in.Ok(); ++i) {
      const int32_t s = in.Size();
      // Size has already moved past the length, so this points at the block itself. The pointers
      // lead into the caller's record and are used before the function returns.
      bodies.push_back({in.Here(), s});
      in.Take(static_cast<size_t>(s));
    }
    for (size_t i = 0; i < m_joints.size() && in.Ok(); ++i) {
      const int32_t s = in.Size();
      joints.push_back({in.Here(), s});
      in.Take(static_cast<size_t>(s));
    }
    triggersAt = in.At();
    in.Take(38 * t);
    for (size_t i = 0; i < t && in.Ok(); ++i) {
      const int32_t s = in.Size();
      triggers.push_back({in.Here(), s});
      in.Take(static_cast<size_t>(s));
    }
    for (size_t i = 0; i < t && in.Ok(); ++i) {
      const int32_t c = in.Int();
      // A trigger can hold each part once at most, so the part count is the limit, which also
      // bounds the loop below.
      if (in.Ok() && (c < 0 || static_cast<size_t>(c) > p)) in.Fail("a trigger's part count is out of range");
      std::vector<int32_t> list;
      for (int32_t k = 0; k < c && in.Ok(); ++k) {
        const int32_t part = in.Int();
        if (in.Ok() && (part < 0 || static_cast<size_t>(part) >= p)) in.Fail("a trigger names a part out of range");
        list.push_back(part);
      }
      lists.push_back(std::move(list));
    }
  }
  // Up to here no member has been changed, so returning leaves the decoration untouched.
  if (!in.Ok()) {
    if (m_engine) m_engine->ReportBadRecord("decoration", in.Reason());
    return false;
  }
  *used = in.At();
  // The second pass reads without checks of its own, as the first has shown that every block fits.
  RecordReader r(record, size);
  m_userFloat1 = r.F32(16);
  m_userFloat2 = r.F32(20);
  m_userInt3 = static_cast<int32_t>(r.U32(24));
  m_userFloat4 = r.F32(28);
  m_lastPhysicsType = static_cast<int32_t>(r.U32(32));
  m_physicsType = static_cast<int32_t>(r.U32(36));
  float timers[6];
  r.Floats(40, timers, 6);
  m_restLimit = timers[0];
  m_restTimer = timers[1];
  m_settleDelay = timers[2];
  m_settleTimer = timers[3];
  m_sleepRestLimit = timers[4];
  m_sleepRestTimer = timers[5];
  m_skipWholeBuild = r.U8(64) != 0;
  m_pendingPoint = CVector(r.F32(65), r.F32(69), r.F32(73));
  m_pendingValue = r.F32(77);
  m_skipWholeBuild2 = r.U8(81) != 0;
  r.Floats(82, m_reserved, 6);
  if (n > 0) {
    SetName(reinterpret_cast<const char*>(r.At(nameAt)));
  } else {
    m_name[0] = '\0';
  }
  // Without a template or engine the fixed fields and the name are taken, and the used size ends
  // after the name.
  if (!withTemplate) return true;
  const size_t p = m_bodies.size(), t = m_triggers.size();
  size_t at = partsAt;
  for (size_t i = 0; i < p; ++i, at += 4) m_partValueA[i] = r.F32(at);
  for (size_t i = 0; i < p; ++i, at += 4) m_partValueB[i] = static_cast<int32_t>(r.U32(at));
  for (size_t i = 0; i < p; ++i, at += 4) m_partValueC[i] = r.F32(at);
  for (size_t i = 0; i < p; ++i) {
    // A length of 0 was written for an empty slot, and the slot stays empty.
    if (bodies[i].size == 0) continue;
    IPhysicRigidBody* body = m_engine->CreateRigidBodyFromState(false, bodies[i].at, bodies[i].size);
    m_bodies[i] = body;
    // A body that cannot be made leaves its slot null, and the rest of the record is still taken.
    if (!body) continue;
    // Owner and part index are set anew, since the owner is a pointer to this very object.
    body->SetOwner(Face());
    body->SetPartIndex(static_cast<int32_t>(i));
  }
  for (size_t k = 0; k < m_joints.size(); ++k) {
    if (joints[k].size > 0) m_joints[k] = m_engine->CreateJointFromState(false, joints[k].at, joints[k].size);
  }
  // Goes back to the offset noted in the first pass, where the trigger tables begin after the body
  // and joint blocks.
  at = triggersAt;
  for (size_t i = 0; i < t; ++i) m_triggerBodyWanted[i] = r.U8(at++);
  // Both the last state and the current one are restored, so a change that was pending when saving
  // is still handled by the next Step.
  for (size_t i = 0; i < t; ++i, at += 4) m_lastTriggerState[i] = static_cast<int32_t>(r.U32(at));
  for (size_t i = 0; i < t; ++i, at += 4) m_triggerState[i] = static_cast<int32_t>(r.U32(at));
  for (size_t i = 0; i < t; ++i, at += 4) m_triggerRestTimer[i] = r.F32(at);
  for (size_t i = 0; i < t; ++i, at += 4) m_triggerSettleTimer[i] = r.F32(at);
  for (size_t i = 0; i < t; ++i, at += 4) m_triggerSleepRestTimer[i] = r.F32(at);
  for (size_t i = 0; i < t; ++i) m_skipTriggerBuild[i] = r.U8(at++);
  for (size_t i = 0; i < t; ++i, at += 12) m_triggerPoint[i] = CVector(r.F32(at), r.F32(at + 4), r.F32(at + 8));
  for (size_t i = 0; i < t; ++i, at += 4) m_triggerValue[i] = r.F32(at);
  for (size_t i = 0; i < t; ++i) {
    if (triggers[i].size == 0) continue;
    IPhysicTrigger* trigger =
        m_engine->CreateTriggerFromRecord(nullptr, triggers[i].at, static_cast<size_t>(triggers[i].size));
    m_triggers[i] = trigger;
    if (!trigger) continue;
    trigger->SetCallback(NoTrigger);
    trigger->SetOwnerKind(0);
    trigger->SetOwner(Face());
    // A trigger that comes back marked active still has to be activated with the engine.
    if (trigger->IsActive()) m_engine->ActivateTrigger(trigger);
  }
  // The part numbers were checked against the part count in the first pass, so later code can use
  // them as indices directly.
  m_triggerParts = std::move(lists);
  return true;
}

}  // namespace tln
