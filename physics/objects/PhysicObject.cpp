/*
 * Runs the shared behaviour of a physics object built from several part bodies, and leaves
 * creating, switching and releasing those bodies to virtual hooks. Setting a pose only marks the
 * matrices stale; they are rebuilt when the pose-based bounds are next computed. Activation takes
 * the user handed over beforehand, resets the part bookkeeping and then applies a mode, in that
 * order, because the mode change walks the set that the reset fills. A push passes through one
 * preparation step that moves the parts it touches from the animated set to the physical set. Wake
 * and sleep notices from bodies and the per-frame update share one set of awake flags, which
 * drives the sleep countdown and the owner's callbacks.
 */
#include "physics/objects/PhysicObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3dx/d3dxmath.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/IPhysicRope.h"
#include "physics/engine/EngineNovodex.h"

namespace tln {

namespace {

// One reader serves all objects, so replacing it also affects objects that already exist. Its
// entries may be null, so each is tested before it is called.
ModelInstanceReader g_reader;
SkeletonReader g_skeletonReader;

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kYellow = 0xFFFFFF00u;

// Copies text into a fixed field (cut to fit) and gives the position behind text's terminator.
const char* CopyName(char* field, size_t size, const char* text) {
  // A null text leaves the field as it was.
  if (!text) return nullptr;
  const size_t length = std::strlen(text);
  // One byte is kept back for the terminator: a 300-character text in a 256-byte field keeps 255
  // characters.
  const size_t kept = std::min(length, size - 1);
  std::memcpy(field, text, kept);
  field[kept] = '\0';
  // Counts the full text, not the part kept, so a caller walking strings stored back to back stays
  // in step even after a cut.
  return text + length + 1;
}

// A singular matrix, such as a pose with a zero scale on one axis, has no inverse;
// D3DXMatrixInverse then returns null and the result is a default matrix.
Matrix44 Inverse(const Matrix44& m) {
  Matrix44 out;
  if (!D3DXMatrixInverse(&out, nullptr, &m)) out = Matrix44();
  return out;
}

// With the row vectors of D3DX, the product applies a first and b second.
Matrix44 Multiply(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  D3DXMatrixMultiply(&out, &a, &b);
  return out;
}

CVector TransformCoord(const CVector& v, const Matrix44& m) {
  CVector out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

// The axis-aligned box of the box lo..hi carried by m.
void TransformBox(const float* in, const Matrix44& m, float* out) {
  // The box starts inside out, so the first corner sets both ends of each axis; this holds for
  // coordinates within 10000 of the origin.
  float box[6] = {10000.0f, 10000.0f, 10000.0f, -10000.0f, -10000.0f, -10000.0f};
  for (int corner = 0; corner < 8; ++corner) {
    // Each bit of corner picks the low or high end of one axis: corner 5 (binary 101) takes high
    // x, low y and high z.
    const CVector p((corner & 1) ? in[3] : in[0], (corner & 2) ? in[4] : in[1], (corner & 4) ? in[5] : in[2]);
    const CVector q = TransformCoord(p, m);
    const float c[3] = {q.x, q.y, q.z};
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], c[a]);
      box[3 + a] = std::max(box[3 + a], c[a]);
    }
  }
  // Writing only at the end lets in and out be the same array, which UpdateBoundsFromPose relies
  // on.
  std::copy(box, box + 6, out);
}

void GrowBox(float* box, const CVector& lo, const CVector& hi) {
  box[0] = std::min(box[0], lo.x);
  box[1] = std::min(box[1], lo.y);
  box[2] = std::min(box[2], lo.z);
  box[3] = std::max(box[3], hi.x);
  box[4] = std::max(box[4], hi.y);
  box[5] = std::max(box[5], hi.z);
}

}  // namespace

// The reader is copied, so the caller's struct may go away afterwards, but the functions it points
// to must stay callable.
void SetModelInstanceReader(const ModelInstanceReader& reader) { g_reader = reader; }
const ModelInstanceReader& GetModelInstanceReader() { return g_reader; }
void SetSkeletonReader(const SkeletonReader& reader) { g_skeletonReader = reader; }
const SkeletonReader& GetSkeletonReader() { return g_skeletonReader; }

Matrix44 PoseMatrix(const CVector& position, const CVector& scale, const Quaternion& orientation) {
  Matrix44 r;
  orientation.GetRotationMatrix(r);
  // Scaling whole rows puts the scale before the rotation, along the object's own axes. With no
  // rotation and scale (2, 1, 1) the first row becomes (2, 0, 0).
  const float s[3] = {scale.x, scale.y, scale.z};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r.m[row][col] *= s[row];
    r.m[row][3] = 0.0f;
  }
  r._41 = position.x;
  r._42 = position.y;
  r._43 = position.z;
  r._44 = 1.0f;
  return r;
}

// ---- construction -------------------------------------------------------------------------------

cObject::cObject(int32_t objectKind, cEngineNovodex* engine, IPhysicObjectTemplate* objectTemplate)
    : m_engine(engine), m_objectTemplate(objectTemplate), m_objectKind(objectKind) {
  // ResetParts copies these default durations into the timers of each part. m_sleepTimer is also a
  // countdown of its own, run by Update for the whole object.
  m_sleepTimer.defaultDuration = 5.0f;
  m_secondTimerDefault.defaultDuration = 1.0f;
  m_thirdTimerDefault.defaultDuration = 1.0f;
  if (objectTemplate) {
    const Aabb box = objectTemplate->GetBounds();
    const float values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    std::copy(values, values + 6, m_bounds);
    // Lock counters are sized from the template, before any body exists, so meshes can be locked
    // before the parts are created. A negative count is raised to 0, as the cast to size_t would
    // turn it into a huge size.
    const int32_t parts = objectTemplate->GetPartCount();
    m_lockCounters.assign(static_cast<size_t>(std::max(parts, 0)), 0);
  }
}

cObject::~cObject() {
  // Only ropes are released here; part bodies are left to the concrete destructors. A rope already
  // forgotten by ForgetResources is null and is skipped.
  for (auto& [name, entry] : m_ropes) {
    if (entry.rope && m_engine) m_engine->ReleaseRope(entry.rope);
  }
  m_ropes.clear();
}

// The casts matter: with several base classes each base can sit at a different address, so a
// caller must turn the void pointer back into exactly the type named here. An unknown kind writes
// null and answers false.
bool cObject::QueryInterfaceOf(int32_t kind, void** out) {
  if (!out) return false;
  switch (kind) {
    case kFaceKind:
      *out = Face();
      return true;
    case kObjectKind:
      *out = static_cast<cObjectEvents*>(this);
      return true;
    case kActivatorUserKind:
      *out = static_cast<IPhysicActivatorUser*>(this);
      return true;
    default:
      *out = nullptr;
      return false;
  }
}

// ---- plain values -------------------------------------------------------------------------------

const char* cObject::SetName(const char* text) { return CopyName(m_name, sizeof m_name, text); }

// The name is only stored. A body takes the group when GivePartGroup next runs for it, and only
// while the use of a collision group is switched on.
const char* cObject::SetCollisionGroupName(const char* text) {
  return CopyName(m_collisionGroupName, sizeof m_collisionGroupName, text);
}

// Both callbacks receive the same userValue, and either may be null.
void cObject::SetOwner(ModelInstance* owner, intptr_t userValue, PhysicObjectCallback sleep,
                       PhysicObjectCallback wake) {
  m_owner = owner;
  m_userValue = userValue;
  m_sleepCallback = sleep;
  m_wakeCallback = wake;
}

// The single-value setters go through SetPose, so each of them also marks the matrices stale and
// reaches the pose hook.
void cObject::SetPosition(float x, float y, float z) { SetPose(CVector(x, y, z), m_scale, m_orientation); }
void cObject::SetScale(float x, float y, float z) { SetPose(m_position, CVector(x, y, z), m_orientation); }
void cObject::SetOrientation(Quaternion orientation) { SetPose(m_position, m_scale, orientation); }

void cObject::SetPose(CVector position, CVector scale, Quaternion orientation) {
  m_position = position;
  m_scale = scale;
  m_orientation = orientation;
  m_matricesValid = false;
  // An inactive object just stores the pose. The m_last values stay untouched, because
  // UpdateBounds needs them to measure the movement since its previous run.
  if (m_active) OnPoseChanged(m_position, m_scale, m_orientation);
}

// Six floats, the low corner and then the high one. The box is taken to belong to the pose
// UpdateBounds last recorded, as the next pose-based update carries it on from there.
void cObject::SetBounds(const float* bounds) {
  if (bounds) std::copy(bounds, bounds + 6, m_bounds);
}

// A countdown already running keeps its old duration, because PartTimer copies the default only in
// Start.
void cObject::SetSleepDelay(float seconds) {
  m_sleepTimer.defaultDuration = seconds;
  for (PartTimer& timer : m_firstTimers) timer.defaultDuration = seconds;
}

void cObject::SetSecondDelay(float seconds) {
  m_secondTimerDefault.defaultDuration = seconds;
  for (PartTimer& timer : m_secondTimers) timer.defaultDuration = seconds;
}

void cObject::SetThirdDelay(float seconds) {
  m_thirdTimerDefault.defaultDuration = seconds;
  for (PartTimer& timer : m_thirdTimers) timer.defaultDuration = seconds;
}

IPhysicRigidBody* cObject::PartBody(int32_t part) const {
  return part >= 0 && static_cast<size_t>(part) < m_bodies.size() ? m_bodies[static_cast<size_t>(part)] : nullptr;
}

int32_t cObject::LockCounter(int32_t part) const {
  return part >= 0 && static_cast<size_t>(part) < m_lockCounters.size() ? m_lockCounters[static_cast<size_t>(part)]
                                                                         : 0;
}

// The pointer leads into the map and stays good until that entry is erased, whatever happens to
// other ropes.
const RopeEntry* cObject::FindRope(const char* name) const {
  if (!name) return nullptr;
  const auto it = m_ropes.find(name);
  return it == m_ropes.end() ? nullptr : &it->second;
}

// The old pointers are dropped without a release, so bodies still held must be released first.
// Timers and awake flags get their size later, in ResetParts.
void cObject::SizeParts(int32_t count) {
  m_partCount = std::max(count, 0);
  m_bodies.assign(static_cast<size_t>(m_partCount), nullptr);
}

void cObject::ReleaseAllBodies() {
  // The loop takes references to the slots, so the null is written into the array itself, which
  // keeps its length.
  for (IPhysicRigidBody*& body : m_bodies) {
    if (body && m_engine) m_engine->ReleaseRigidBody(body);
    body = nullptr;
  }
}

// Nothing is released here. Rope entries stay in the map with a null rope, so their names remain
// taken until DetachRope removes them.
void cObject::ForgetResources() {
  std::fill(m_bodies.begin(), m_bodies.end(), nullptr);
  for (auto& [name, entry] : m_ropes) entry.rope = nullptr;
  m_dynamicParts.clear();
  m_kinematicParts.clear();
}

// ---- matrices and bounds ------------------------------------------------------------------------

void cObject::UpdateMatrices() {
  // The flag starts out true, so the default matrices stand until the first SetPose.
  if (m_matricesValid) return;
  m_world = PoseMatrix(m_position, m_scale, m_orientation);
  m_inverseWorld = Inverse(m_world);
  m_scaleMatrix = Matrix44(m_scale.x, 0, 0, 0, 0, m_scale.y, 0, 0, 0, 0, m_scale.z, 0, 0, 0, 0, 1);
  m_inverseScale = Inverse(m_scaleMatrix);
  m_matricesValid = true;
}

void cObject::UpdateBounds() {
  if (m_physicsType == 3) {
    float box[6] = {10000.0f, 10000.0f, 10000.0f, -10000.0f, -10000.0f, -10000.0f};
    for (IPhysicRigidBody* body : m_bodies) {
      if (!body) continue;
      CVector velocity;
      body->GetLinearVelocity(velocity);
      Aabb bounds;
      body->GetBounds(bounds);
      GrowBox(box, bounds.min, bounds.max);
      // Also covers where the body would be after one whole velocity vector, not just one frame's
      // share. A body from x 0 to 1 with velocity 5 gives 0 to 6, and -0.1 to 6.1 with the margin
      // below.
      GrowBox(box, bounds.min + velocity, bounds.max + velocity);
    }
    // Without any body the box is still inside out; it collapses to zero, and the margin then
    // makes it -0.1 to 0.1 on each axis.
    if (box[0] > box[3] || box[1] > box[4] || box[2] > box[5]) std::fill(box, box + 6, 0.0f);
    for (int a = 0; a < 3; ++a) {
      box[a] -= 0.1f;
      box[3 + a] += 0.1f;
    }
    std::copy(box, box + 6, m_bounds);
  } else {
    UpdateBoundsFromPose();
  }
  // Recorded after the bounds are done: earlier, the movement measured by UpdateBoundsFromPose
  // would come out as none.
  m_lastPosition = m_position;
  m_lastScale = m_scale;
  m_lastOrientation = m_orientation;
}

void cObject::UpdateBoundsFromPose() {
  UpdateMatrices();
  const Matrix44 last = PoseMatrix(m_lastPosition, m_lastScale, m_lastOrientation);
  // Undoes the last pose and then applies the current one. A move from x 1 to x 4 without rotation
  // gives a shift of 3, so a box from 0 to 2 becomes 3 to 5.
  const Matrix44 delta = Multiply(Inverse(last), m_world);
  TransformBox(m_bounds, delta, m_bounds);
}

// ---- activation and the frame -------------------------------------------------------------------

void cObject::Activate() {
  if (m_active) return;
  // SetUser must come first: without a pending user the object stays inactive.
  if (m_pendingUser) {
    m_activeUser = m_pendingUser;
    m_active = true;
  }
  if (!m_active) return;
  m_activeUser->NeedsRefreshOnActivate();
  const int32_t state = m_activeUser->GetPhysicState();
  // The static state is handed to its own hook, and no part bodies are made here.
  if (state == PHYSIC_STATE_STATIC) {
    OnStaticMode(1);
    return;
  }
  // The object is active but has no parts made for it here; OnActivate or a push can still create
  // them later.
  if (state == PHYSIC_STATE_NO) return;
  if (HasParts() || CreateParts()) {
    ResetParts();
    SetMode(state, true, true);
  }
}

// Bodies, mode, queued contacts and the pending user are kept, so a later Activate can take the
// same user again.
void cObject::Deactivate() {
  m_active = false;
  m_activeUser = nullptr;
}

void cObject::Update(float seconds) {
  if (!m_active) return;
  OnUpdate(seconds);
  UpdateBounds();
  // m_allAsleep still holds the previous frame's answer, so the countdown starts only on the
  // change from no awake part to some, not on each frame.
  if (m_allAsleep && m_awakeParts.GetSetCount() > 0) m_sleepTimer.Start();
  m_sleepTimer.Advance(seconds);
  // Expiry needs the elapsed time to pass the duration, not just reach it: with 5 seconds and
  // steps of 0.5 it comes on the eleventh step.
  if (m_sleepTimer.Expired()) {
    for (int32_t part : m_dynamicParts) {
      if (IPhysicRigidBody* body = PartBody(part)) body->SetSleeping(true);
      m_awakeParts.Set(part, 0);
    }
    if (m_sleepCallback) m_sleepCallback(m_userValue);
    m_sleepTimer.Stop();
  }
  // Written last, for the next frame to compare with. If the parts fell asleep by themselves, the
  // countdown is dropped.
  if (m_awakeParts.GetSetCount() == 0) {
    m_allAsleep = true;
    m_sleepTimer.Stop();
  } else {
    m_allAsleep = false;
  }
  RunRopeMotions(seconds);
}

void cObject::DebugDraw() {
  if (!m_engine) return;
  // While no push has disturbed the object, a red flag stands on the box centre: a pole of height
  // 3 and a pennant with its tip at (2, 2).
  if (m_undisturbed) {
    const CVector c((m_bounds[0] + m_bounds[3]) * 0.5f, (m_bounds[1] + m_bounds[4]) * 0.5f,
                    (m_bounds[2] + m_bounds[5]) * 0.5f);
    const CVector a = c + CVector(0, 3, 0), b = c + CVector(2, 2, 0), d = c + CVector(0, 1, 0);
    m_engine->AddDebugLine(c.x, c.y, c.z, a.x, a.y, a.z, kRed);
    m_engine->AddDebugLine(a.x, a.y, a.z, b.x, b.y, b.z, kRed);
    m_engine->AddDebugLine(b.x, b.y, b.z, d.x, d.y, d.z, kRed);
  }
  // Shows the contacts still waiting in the queue, so it has to run before FlushContactReports
  // empties it.
  for (const PhysicContact& record : m_contactQueue) {
    const CVector& p = record.origin;
    m_engine->AddDebugLine(p.x, p.y, p.z, p.x + 0.1f, p.y, p.z, kRed);
    m_engine->AddDebugLine(p.x, p.y, p.z, p.x, p.y + 0.1f, p.z, kRed);
    m_engine->AddDebugLine(p.x, p.y, p.z, p.x, p.y, p.z + 0.1f, kRed);
    if (record.meshId == -1) continue;
    Matrix44 mesh, world;
    if (g_reader.meshMatrix) g_reader.meshMatrix(m_owner, record.meshId, &mesh);
    if (g_reader.worldMatrix) g_reader.worldMatrix(m_owner, &world);
    const Matrix44 m = Multiply(mesh, world);
    const CVector& l = record.originOnMeshLocal;
    const CVector q = TransformCoord(l, m);
    // Each end point is transformed by itself, so the yellow axes show the rotation and scale of
    // the mesh at the contact.
    const CVector ends[3] = {TransformCoord(l + CVector(0.2f, 0, 0), m), TransformCoord(l + CVector(0, 0.2f, 0), m),
                             TransformCoord(l + CVector(0, 0, 0.2f), m)};
    for (const CVector& e : ends) m_engine->AddDebugLine(q.x, q.y, q.z, e.x, e.y, e.z, kYellow);
  }
}

// ---- contacts and body notifications ------------------------------------------------------------

bool cObject::QueueContactReport(const PhysicContact& contact) {
  if (!m_active) return false;
  m_contactQueue.push_back(contact);
  return true;
}

void cObject::FlushContactReports() {
  if (!m_active || !m_activeUser) return;
  // The user may queue or push while it hears the records: deliver a copy.
  std::vector<PhysicContact> records;
  // The swap also empties the queue, so contacts added during delivery wait for the next flush.
  records.swap(m_contactQueue);
  for (const PhysicContact& record : records) m_activeUser->OnContact(record);
  m_activeUser->OnContactsDone();
}

void cObject::OnBodyWake(IPhysicRigidBody* body) {
  const int32_t part = body ? body->GetPartIndex() : -1;
  if (part == -1) return;
  m_awakeParts.Set(part, 1);
  // Called for each part that wakes, whereas the sleep callback in OnBodySleep waits until the
  // last part is asleep.
  if (m_awakeParts.GetSetCount() > 0 && m_wakeCallback) m_wakeCallback(m_userValue);
}

void cObject::OnBodySleep(IPhysicRigidBody* body) {
  const int32_t part = body ? body->GetPartIndex() : -1;
  if (part == -1) return;
  m_awakeParts.Set(part, 0);
  if (m_awakeParts.GetSetCount() == 0 && m_sleepCallback) m_sleepCallback(m_userValue);
}

void cObject::OnActivate() {
  m_activatedByActivator = true;
  if (!HasParts() && !CreateParts()) return;
  ResetParts();
  // Without a user the mode falls back to 2 here, and to 0 in OnDeactivate.
  SetMode(m_activeUser ? m_activeUser->GetActivatedState() : 2, true, false);
  UpdateBounds();
}

void cObject::OnDeactivate() {
  m_activatedByActivator = false;
  SetMode(m_activeUser ? m_activeUser->GetDeactivatedState() : 0, false, true);
  UpdateBounds();
}

// ---- modes --------------------------------------------------------------------------------------

bool cObject::SetPartMode(int32_t, int32_t, std::set<int32_t>* touched, int32_t) {
  // The base switches nothing, and clears touched so that PreparePart does not act on leftover
  // parts.
  if (touched) touched->clear();
  return false;
}

int32_t cObject::MeshLockKind(int32_t mesh) const {
  return g_reader.meshKind && m_owner ? g_reader.meshKind(m_owner, mesh) : 0;
}

void cObject::GivePartGroup(IPhysicRigidBody* body) {
  if (!m_useCollisionGroup || !body || !m_engine) return;
  // The group is looked up by name each time rather than kept; an unknown name leaves the body's
  // group alone.
  if (IPhysicCollisionGroup* group = m_engine->FindCollisionGroup(m_collisionGroupName)) body->SetCollisionGroup(group);
}

// Only raises the flag. Clearing it is left to the sleep notice, the expired countdown, a reset
// and the release paths.
void cObject::SetAwakeIfDynamic(int32_t part) {
  IPhysicRigidBody* body = PartBody(part);
  if (body && body->GetState() == 2) m_awakeParts.Set(part, 1);
}

void cObject::SetMode(int32_t mode, bool byActivator, bool byUser) {
  // Repeating the current mode does nothing at all, not even the OnModeChanged hook.
  if (mode == m_mode) return;
  void* ragdoll = nullptr;
  // The query is made only for mode 2. The base refuses kind 2, so this is true just for objects
  // that answer it themselves, and it lets their unlocked parts switch too.
  const bool movesUnlocked = mode == 2 && QueryInterfaceOf(2, &ragdoll);
  // A hook may change the set while it is walked: walk a copy.
  const std::vector<int32_t> parts(m_animatedParts.begin(), m_animatedParts.end());
  for (int32_t part : parts) {
    // Mode 0 releases each animated part whether locked or not. Parts in the physical set are not
    // walked and are left alone.
    if (mode == 0) {
      ReleasePart(part, 3);
      m_awakeParts.Set(part, 0);
      continue;
    }
    if (LockCounter(part) <= 0 && !movesUnlocked) continue;
    SetPartMode(part, mode, nullptr, 0);
    SetAwakeIfDynamic(part);
    GivePartGroup(PartBody(part));
  }
  // Set after the loop, so SetPartMode still sees the old mode in m_mode, while OnModeChanged sees
  // the new one.
  m_mode = mode;
  OnModeChanged(mode, byActivator, byUser);
}

// Needs the part count from SizeParts. All parts go back to the animated set with stopped timers
// and cleared awake flags; bodies and lock counters are not touched.
void cObject::ResetParts() {
  if (m_partCount == 0) return;
  const auto count = static_cast<size_t>(m_partCount);
  PartTimer first, second, third;
  first.defaultDuration = m_sleepTimer.defaultDuration;
  second.defaultDuration = m_secondTimerDefault.defaultDuration;
  third.defaultDuration = m_thirdTimerDefault.defaultDuration;
  m_firstTimers.assign(count, first);
  m_secondTimers.assign(count, second);
  m_thirdTimers.assign(count, third);
  for (int32_t part = 0; part < m_partCount; ++part) {
    m_animatedParts.insert(part);
    m_physicalParts.erase(part);
  }
  m_awakeParts.Release();
  m_awakeParts.Init(m_partCount, 0);
}

// Moves the part between the sets and then brings its body in line with the current mode, where
// mode 0 means release.
void cObject::ReturnPartToAnimation(int32_t part) {
  m_animatedParts.insert(part);
  m_physicalParts.erase(part);
  if (m_mode == 0) {
    ReleasePart(part, 3);
    m_awakeParts.Set(part, 0);
    return;
  }
  SetPartMode(part, m_mode, nullptr, 0);
  SetAwakeIfDynamic(part);
  GivePartGroup(PartBody(part));
}

void cObject::ReturnAllPartsToAnimation() {
  // Works on a copy, because ReturnPartToAnimation erases from the set being walked.
  const std::vector<int32_t> parts(m_physicalParts.begin(), m_physicalParts.end());
  for (int32_t part : parts) ReturnPartToAnimation(part);
}

// ---- mesh locks ---------------------------------------------------------------------------------

int32_t cObject::LockMesh(int32_t mesh) {
  const int32_t part = GetPartOfMesh(mesh);
  if (part == -1) return -1;
  if (part >= 0 && static_cast<size_t>(part) < m_lockCounters.size()) m_lockCounters[static_cast<size_t>(part)] += 1;
  return part;
}

void cObject::UpdateMeshLock(int32_t mesh) {
  const int32_t part = GetPartOfMesh(mesh);
  if (part < 0 || static_cast<size_t>(part) >= m_lockCounters.size()) return;
  int32_t& counter = m_lockCounters[static_cast<size_t>(part)];
  // Lock kind 1 adds a lock and any other kind takes one away. From a counter of 1, kind 0 gives
  // 0, and the part is unlocked below.
  counter += MeshLockKind(mesh) == 1 ? 1 : -1;
  if (counter <= 0) {
    ReturnPartToAnimation(part);
    // Has to follow ReturnPartToAnimation, which may have switched the body to the current mode
    // and raised its awake flag.
    ReleasePart(part, 0);
    m_awakeParts.Set(part, 0);
    return;
  }
  SetPartMode(part, 0, nullptr, 0);
  SetAwakeIfDynamic(part);
  GivePartGroup(PartBody(part));
}

bool cObject::IsPartLocked(int32_t part) const { return LockCounter(part) > 0; }

// ---- pushes -------------------------------------------------------------------------------------

int32_t cObject::PreparePartForPush(int32_t mesh, int32_t flags) {
  if (!m_active) return -1;
  return PreparePart(GetPartOfMesh(mesh), flags, true);
}

// Unlike the mesh route, the bone route leaves out the wake callback.
int32_t cObject::PreparePartForPushByBone(int32_t bone, int32_t flags) {
  if (!m_active) return -1;
  return PreparePart(GetPartOfBone(bone), flags, false);
}

int32_t cObject::PreparePart(int32_t part, int32_t flags, bool tellWake) {
  if (part == -1) return -1;
  // The part number is returned even when no bodies could be made, so callers must check m_bodies
  // as well.
  if (!HasParts() && !CreateParts()) return part;
  ResetParts();
  std::set<int32_t> touched;
  // An unlocked part skips SetPartMode: touched stays empty and the push goes to the body as it
  // stands. A locked part that fails to switch leaves early, without counting as disturbed.
  if (IsPartLocked(part) && !SetPartMode(part, 3, &touched, flags)) {
    GivePartGroup(PartBody(part));
    return part;
  }
  for (int32_t r : touched) SetAwakeIfDynamic(r);
  m_undisturbed = false;
  for (int32_t r : touched) {
    // The hook may report more parts than the one pushed; the range check guards the timer arrays
    // indexed below.
    if (r < 0 || r >= m_partCount) continue;
    m_animatedParts.erase(r);
    m_physicalParts.insert(r);
    m_firstTimers[static_cast<size_t>(r)].Start();
    m_secondTimers[static_cast<size_t>(r)].Start();
    m_thirdTimers[static_cast<size_t>(r)].Stop();
  }
  if (tellWake && m_awakeParts.GetSetCount() > 0 && m_wakeCallback) m_wakeCallback(m_userValue);
  return part;
}

IPhysicRigidBody* cObject::PushTarget(int32_t mesh, int32_t flags) {
  const int32_t part = PreparePartForPush(mesh, flags);
  if (part == -1 || m_bodies.empty()) return nullptr;
  return PartBody(part);
}

void cObject::AddForceAtPosition(int32_t mesh, CVector force, CVector position, int32_t flags) {
  if (IPhysicRigidBody* body = PushTarget(mesh, flags)) body->AddForceAtPos(force, position);
}

void cObject::AddScaledForceAtPosition(int32_t mesh, CVector force, CVector position, int32_t flags) {
  IPhysicRigidBody* body = PushTarget(mesh, flags);
  if (!body) return;
  float largest = 0.0f;
  // Searched after PushTarget, since the preparation may create bodies or change them. With active
  // masses 2 and 8, a push on the lighter part is scaled by 0.25, so the force 100 becomes 25.
  for (IPhysicRigidBody* part : m_bodies) {
    if (part && part->IsActive()) largest = std::max(largest, part->GetMass());
  }
  // Without an active part (or with massless ones) the scale has no finite value: no push.
  const float k = largest > 0.0f ? body->GetMass() / largest : 0.0f;
  if (!(largest > 0.0f) || !std::isfinite(k)) return;
  body->AddForceAtPos(force * k, position);
}

void cObject::AddVelocityChangeAtPosition(int32_t mesh, CVector change, CVector position, int32_t flags) {
  if (IPhysicRigidBody* body = PushTarget(mesh, flags)) body->AddVelocityChangeAtPos(change, position);
}

void cObject::SetPartAngularVelocity(int32_t mesh, CVector velocity, int32_t flags) {
  if (IPhysicRigidBody* body = PushTarget(mesh, flags)) body->SetAngularVelocityVector(velocity);
}

// The kind decides what vector means: a force, a scaled force, a velocity change or an angular
// velocity. Kind 3 ignores position.
void cObject::ApplyPush(int32_t mesh, CVector position, CVector vector, int32_t kind, int32_t flags) {
  switch (kind) {
    case 0:
      AddForceAtPosition(mesh, vector, position, flags);
      break;
    case 1:
      AddScaledForceAtPosition(mesh, vector, position, flags);
      break;
    case 2:
      AddVelocityChangeAtPosition(mesh, vector, position, flags);
      break;
    case 3:
      SetPartAngularVelocity(mesh, vector, flags);
      break;
    default:
      // An unknown kind still prepares the part for physics, but applies nothing to it.
      PreparePartForPush(mesh, flags);
      break;
  }
}

// ---- ropes --------------------------------------------------------------------------------------

void cObject::AttachRope(int32_t index, bool byBone, CVector end, int32_t flags, const char* name, uint8_t ropeValue,
                         CVector direction) {
  if (!name || !m_engine) return;
  const int32_t part = byBone ? PreparePartForPushByBone(index, flags) : PreparePartForPush(index, flags);
  if (part == -1 || m_bodies.empty()) return;
  IPhysicRigidBody* body = PartBody(part);
  // A rope is tied only to a dynamic body, which is state 2.
  if (!body || body->GetState() != 2) return;
  IPhysicRope* rope = m_engine->CreateRope(nullptr, body);
  if (!rope) return;
  const auto [it, fresh] = m_ropes.emplace(name, RopeEntry{});
  // A name already in use keeps its old rope and the new one is given back; replacing a rope takes
  // a DetachRope first.
  if (!fresh) {
    m_engine->ReleaseRope(rope);
    return;
  }
  // From here on the entry holds the rope until DetachRope or the destructor releases it. It
  // starts with enabled at 0, so RunRopeMotions passes it by until SetRopeEnabled.
  it->second.rope = rope;
  rope->SetUserValue(ropeValue);
  rope->SetDirection(&direction);
  rope->SetPosition(&end);
  rope->SetDistances(0.0f, 0.0f, 1000.0f);
  m_engine->ActivateRope(rope);
}

void cObject::SetRopeEnabled(const char* name, int32_t enabled) {
  // The cast only undoes the const that FindRope adds; the map itself is not const in this method.
  if (auto* entry = const_cast<RopeEntry*>(FindRope(name))) entry->enabled = enabled;
}

void cObject::SetRopeMotion(const char* name, const float* from, const float* to, float duration,
                            int32_t releaseAtEnd) {
  auto* entry = const_cast<RopeEntry*>(FindRope(name));
  if (!entry) return;
  // A null from or to keeps the earlier values. The motion restarts from zero elapsed time, but is
  // not enabled here.
  if (from) std::copy(from, from + 6, entry->from);
  if (to) std::copy(to, to + 6, entry->to);
  entry->duration = duration;
  entry->releaseAtEnd = releaseAtEnd;
  entry->elapsed = 0.0f;
}

void cObject::SetRopeDistancesAndPosition(const char* name, const float* values) {
  const RopeEntry* entry = FindRope(name);
  if (!entry || !entry->rope || !values) return;
  entry->rope->SetDistances(values[0], values[1], values[2]);
  // The last three values are an absolute position here, unlike in from and to, where they are a
  // velocity.
  const CVector position(values[3], values[4], values[5]);
  entry->rope->SetPosition(&position);
}

void cObject::DetachRope(const char* name) {
  if (!name) return;
  const auto it = m_ropes.find(name);
  if (it == m_ropes.end()) return;
  if (it->second.rope && m_engine) m_engine->ReleaseRope(it->second.rope);
  m_ropes.erase(it);
}

void cObject::RunRopeMotions(float dt) {
  // Names are collected and detached after the loop, since erasing the current entry would break
  // the walk over the map.
  std::vector<std::string> ended;
  for (auto& [name, entry] : m_ropes) {
    if (!entry.rope || entry.enabled == 0) continue;
    // Past this test the duration is above the elapsed time, so the division below is never by
    // zero. A motion of duration 0 ends here at once, without moving the rope.
    if (entry.duration <= entry.elapsed) {
      entry.elapsed = entry.duration;
      if (entry.releaseAtEnd) ended.push_back(name);
      continue;
    }
    // Uses the time before this step, so the first step gives exactly the from values. At 0.5 of 2
    // seconds t is 0.25, and a distance going from 10 to 30 becomes 15.
    const float t = std::clamp(entry.elapsed / entry.duration, 0.0f, 1.0f);
    float now[6];
    for (int i = 0; i < 6; ++i) now[i] = entry.from[i] + (entry.to[i] - entry.from[i]) * t;
    entry.rope->SetDistances(now[0], now[1], now[2]);
    CVector position;
    entry.rope->GetPosition(position);
    // The last three values are a velocity, so they are added up over time: 4 with a dt of 0.1
    // moves the end by 0.4.
    position += CVector(now[3], now[4], now[5]) * dt;
    entry.rope->SetPosition(&position);
    entry.elapsed += dt;
  }
  for (const std::string& name : ended) DetachRope(name.c_str());
}

// ---- surface query ------------------------------------------------------------------------------

int32_t cObject::FindNearestSurfacePoint(float x, float y, float z, IPhysicRigidBody* body, CVector* worldPoint,
                                         CVector* worldNormal, CVector* localPoint, CVector* localNormal) {
  if (!m_owner || !g_reader.nearestSurfacePoint) return -1;
  std::set<int32_t> meshes;
  CollectMeshesOfPart(body, &meshes);
  // Also acts as a cutoff: a surface at this distance or farther is not taken.
  float best = 1000000.0f;
  int32_t result = -1;
  CVector wp, wn, lp, ln;
  Matrix44 world;
  if (g_reader.worldMatrix) g_reader.worldMatrix(m_owner, &world);
  for (int32_t mesh : meshes) {
    Matrix44 meshMatrix;
    // A missing reader entry leaves the default matrix in use, whereas an entry that answers false
    // drops the mesh.
    if (g_reader.meshMatrix && !g_reader.meshMatrix(m_owner, mesh, &meshMatrix)) continue;
    const Matrix44 m = Multiply(meshMatrix, world);
    // The reader expects the point in the mesh's own frame, so the world point is carried back
    // through the inverse.
    const CVector local = TransformCoord(CVector(x, y, z), Inverse(m));
    CVector surface, normal;
    float distance = 0.0f;
    if (!g_reader.nearestSurfacePoint(m_owner, mesh, local, &surface, &normal, &distance)) continue;
    // On equal distances the mesh met first wins, which is the lower index because the set is
    // sorted. A distance that is not a number is turned down too.
    if (!(distance < best)) continue;
    best = distance;
    result = mesh;
    wp = TransformCoord(surface, m);
    // A normal is a direction, so it is transformed without the translation that the point above
    // receives.
    D3DXVec3TransformNormal(&wn, &normal, &m);
    lp = surface;
    ln = normal;
  }
  // Without a hit the outputs stay untouched, and callers may pass null for those they do not
  // need.
  if (result != -1) {
    if (worldPoint) *worldPoint = wp;
    if (worldNormal) *worldNormal = wn;
    if (localPoint) *localPoint = lp;
    if (localNormal) *localNormal = ln;
  }
  return result;
}

}  // namespace tln
