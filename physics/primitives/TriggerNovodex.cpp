/*
 * Implements a sphere, capsule or box volume whose kind, pose and sizes are held in the object
 * and, for spheres and boxes, can be given to a kinematic actor. A saved record is checked and
 * loaded by Restore and written back by Save. The pose setters update both the actor and the
 * stored values, so CreateActor can build from the latter at a later time. Point and overlap tests
 * use the stored values alone, while Raycast asks the actor's shape when there is one. Capsules
 * get no actor and answer false to these tests.
 */
#include "physics/primitives/TriggerNovodex.h"

#include <cmath>
#include <cstring>

#include "physics/engine/SpaceConversions.h"
#include "physics/primitives/OverlapTests.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/templates/ObjectTemplates.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// Shape flags of the actor's two shapes: the outer one reports entering, staying and leaving.
constexpr NxU32 kOuterShapeFlags = 0x40F;
constexpr NxU32 kInnerShapeFlags = 0x408;
constexpr NxU32 kTriggerBodyFlags = NX_BF_KINEMATIC | NX_BF_VISUALIZATION;
// Taken off the sphere's radius or each half extent of the box, so the inner shape lies this far
// inside the outer one.
constexpr float kInnerShrink = 0.01f;
constexpr float kRayLength = 10000.0f;

}  // namespace

cTriggerNovodex::cTriggerNovodex(NxScene* scene) : m_scene(scene) { AcquireRayTestShapes(scene); }

cTriggerNovodex::cTriggerNovodex(NxScene* scene, const void* record, size_t size, const char** refusal)
    : m_scene(scene) {
  AcquireRayTestShapes(scene);
  // Cleared first, so a reason found afterwards always comes from this record.
  if (refusal) *refusal = nullptr;
  Restore(record, size, refusal);
  // Comes after Restore because CreateActor reads the kind, sizes and pose it loads.
  if (m_actorRequested) CreateActor();
}

cTriggerNovodex::~cTriggerNovodex() { ReleaseRayTestShapes(); }

// Every field is checked before any is taken, so a bad record leaves all the defaults.
void cTriggerNovodex::Restore(const void* record, size_t size, const char** refusal) {
  RecordReader in(record, size);
  // A null record or a zero first word means nothing was saved: the defaults stay and no refusal
  // is given.
  if (!record || (in.Has(0, 4) && in.U32(0) == 0)) return;
  const char* reason = nullptr;
  // Settled first, because the reads at fixed offsets below rely on the whole fixed part being
  // present.
  if (!in.Has(0, kRecordWord)) {
    reason = "record shorter than its fixed part";
  } else if (in.U32(0) != static_cast<uint32_t>(kRecordWord)) {
    reason = "unknown record size word";
  }
  const uint32_t nameLength = reason ? 0 : in.U32(4);
  // The name must leave room for its terminator in m_name.
  if (!reason && nameLength >= kResourceNameSize) reason = "name too long";
  // The name follows the fixed part with its terminator: "gate" has length 4 and takes 5 bytes. A
  // zero inside it is refused, as strlen would then give a shorter length than the record states.
  if (!reason && nameLength != 0 &&
      (!in.Has(kRecordWord, size_t(nameLength) + 1) || in.U8(kRecordWord + nameLength) != 0 ||
       std::memchr(in.At(kRecordWord), 0, nameLength) != nullptr)) {
    reason = "name not within the record";
  }
  // Falls back to 0 after an earlier refusal, so no field is read from a record that may be too
  // short.
  const auto kind = static_cast<int32_t>(reason ? 0 : in.U32(36));
  if (!reason && kind != kNone && kind != kSphere && kind != kCapsule && kind != kBox) reason = "unknown volume kind";
  float pose[7] = {}, sizes[3] = {};
  if (!reason) {
    // Seven floats from byte 8 fill the space up to the kind at 36: position x, y, z, then the
    // quaternion x, y, z, w.
    in.Floats(8, pose, 7);
    in.Floats(44, sizes, 3);
    if (!in.Ok()) reason = "value not finite";
  }
  if (!reason && (in.U8(40) > 1 || in.U8(41) > 1)) reason = "flag neither 0 nor 1";
  if (reason) {
    if (refusal) *refusal = reason;
    return;
  }
  m_position = CVector(pose[0], pose[1], pose[2]);
  m_orientation = Quaternion(pose[3], pose[4], pose[5], pose[6]);
  m_kind = kind;
  m_active = in.U8(40) != 0;
  // Only notes the wish for an actor; the constructor acts on it once loading is done.
  m_actorRequested = in.U8(41) != 0;
  std::memcpy(m_size, sizes, sizeof m_size);
  if (nameLength != 0) SetName(reinterpret_cast<const char*>(in.At(kRecordWord)));
}

// Save takes no buffer size, so its caller must provide at least this many bytes. An unnamed
// volume needs the fixed part only, without a terminator.
int32_t cTriggerNovodex::GetSaveSize() {
  const size_t length = std::strlen(m_name);
  return length == 0 ? kRecordWord : kRecordWord + 1 + static_cast<int32_t>(length);
}

// Uses the same offsets as Restore, so the two must change together.
void cTriggerNovodex::Save(void* record) {
  if (!record) return;
  RecordWriter out(static_cast<uint8_t*>(record));
  const auto length = static_cast<uint32_t>(std::strlen(m_name));
  out.U32(0, kRecordWord);
  out.U32(4, length);
  const float pose[7] = {m_position.x,    m_position.y,    m_position.z,   m_orientation.x,
                         m_orientation.y, m_orientation.z, m_orientation.w};
  out.Floats(8, pose, 7);
  out.U32(36, static_cast<uint32_t>(m_kind));
  out.U8(40, m_active ? 1 : 0);
  // Stores the request, not whether an actor exists, so a volume that couldn't get one keeps
  // asking after loading.
  out.U8(41, m_actorRequested ? 1 : 0);
  out.Floats(44, m_size, 3);
  if (length != 0) out.Bytes(kRecordWord, m_name, length + 1);
}

void cTriggerNovodex::SetPosition(CVector position) {
  if (m_actor) {
    NxVec3 p;
    m_actor->setGlobalPosition(*ToPhysicsVector(&p, position));
  }
  m_position = position;
}

void cTriggerNovodex::SetOrientation(Quaternion orientation) {
  if (m_actor) {
    // Starts from the actor's current pose so that its translation is kept and just the rotation
    // part replaced.
    NxMat34 pose = m_actor->getGlobalPose();
    QuaternionToPhysicsMatrix(&pose.M, orientation);
    m_actor->setGlobalPose(pose);
  }
  m_orientation = orientation;
}

void cTriggerNovodex::SetPose(CVector position, Quaternion orientation) {
  // One call moves and turns the actor together, with no state in between where only half the pose
  // is new.
  if (m_actor) {
    NxMat34 pose;
    m_actor->setGlobalPose(*MakePhysicsPose(&pose, position, orientation));
  }
  m_position = position;
  m_orientation = orientation;
}

void cTriggerNovodex::SetSphere(float radius) {
  if (m_kind == kSphere && m_actor && m_actor->getNbShapes() > 0) m_actor->getShapes()[0]->setRadius(radius);
  m_kind = kSphere;
  m_size[0] = radius;
}

void cTriggerNovodex::SetCapsule(float height, float radius) {
  // Capsule volumes never have an actor.
  m_kind = kCapsule;
  // The slots depend on the kind: here the height comes first and the radius second, while a
  // sphere keeps its radius in the first.
  m_size[0] = height;
  m_size[1] = radius;
}

void cTriggerNovodex::SetBox(float x, float y, float z) {
  // The shape's own type is tested as well, because m_kind can change while an existing actor
  // keeps its shapes.
  if (m_kind == kBox && m_actor && m_actor->getNbShapes() > 0 && m_actor->getShapes()[0]->getType() == NX_SHAPE_BOX) {
    m_actor->getShapes()[0]->setDimensions(NxVec3{x, y, z});
  }
  m_kind = kBox;
  m_size[0] = x;
  m_size[1] = y;
  m_size[2] = z;
}

// Works from the stored values, so it needs no actor. Capsules and volumes without a kind contain
// no point.
bool cTriggerNovodex::ContainsPoint(CVector point) {
  if (m_kind == kSphere) return PointInSphere(point, m_position, m_size[0]);
  if (m_kind == kBox) return PointInOrientedBox(point, m_position, m_orientation, CVector(m_size[0], m_size[1], m_size[2]));
  return false;
}

bool cTriggerNovodex::Raycast(CVector origin, CVector direction, CVector* hit, float* distance) {
  if (m_kind != kSphere && m_kind != kBox) return false;
  // Without an actor the ray is tested against the stored pose and sizes instead.
  if (!m_actor) {
    if (m_kind == kSphere) return RaycastTestSphere(m_position, m_orientation, m_size[0], origin, direction, hit, distance);
    return RaycastTestBox(m_position, m_orientation, m_size[0], m_size[1], m_size[2], origin, direction, hit, distance);
  }
  if (m_actor->getNbShapes() == 0) return false;
  NxRay ray;
  ToPhysicsVector(&ray.orig, origin);
  CVector unit = direction;
  // The SDK expects a unit direction; with one, kRayLength and the returned distance are in world
  // units.
  unit.Normalize();
  ToPhysicsVector(&ray.dir, unit);
  NxRaycastHit result;
  // Shape 0 is the outer one, the volume's true size. On a miss the outputs stay untouched.
  if (!m_actor->getShapes()[0]->raycast(ray, kRayLength, NX_RAYCAST_IMPACT | NX_RAYCAST_DISTANCE, result, false)) {
    return false;
  }
  if (hit) FromPhysicsVector(hit, result.worldImpact);
  if (distance) *distance = result.distance;
  return true;
}

void cTriggerNovodex::CreateActor() {
  // Set even if the next line gives up, so Save still records the request.
  m_actorRequested = true;
  if (m_actor || !m_scene || (m_kind != kSphere && m_kind != kBox)) return;
  NxBodyDesc body;
  // A kinematic body is placed by the pose setters and isn't pushed by forces or contacts.
  body.flags = kTriggerBodyFlags;
  // Declared outside the branch because the actor description holds pointers to the chosen pair
  // until createActor has run.
  NxSphereShapeDesc outerSphere, innerSphere;
  NxBoxShapeDesc outerBox, innerBox;
  NxShapeDesc* outer = &outerSphere;
  NxShapeDesc* inner = &innerSphere;
  if (m_kind == kSphere) {
    outerSphere.radius = m_size[0];
    innerSphere.radius = m_size[0] - kInnerShrink;
  } else {
    outer = &outerBox;
    inner = &innerBox;
    outerBox.dimensions = NxVec3{m_size[0], m_size[1], m_size[2]};
    innerBox.dimensions = NxVec3{m_size[0] - kInnerShrink, m_size[1] - kInnerShrink, m_size[2] - kInnerShrink};
  }
  outer->shapeFlags = kOuterShapeFlags;
  inner->shapeFlags = kInnerShapeFlags;
  outer->userData = inner->userData = reinterpret_cast<void*>(~uintptr_t(0));
  NxActorDesc actor;
  actor.density = 0.01f;
  actor.body = &body;
  MakePhysicsPose(&actor.globalPose, m_position, m_orientation);
  // The order matters: SetSphere, SetBox and Raycast take shape 0 to be the outer one.
  actor.shapes = {outer, inner};
  m_actor = m_scene->createActor(actor);
  if (m_actor) m_actor->userData = nullptr;
}

void cTriggerNovodex::DropActor() {
  // Withdraws the request too, so a volume saved afterwards loads without an actor.
  m_actorRequested = false;
  if (m_actor && m_scene) m_scene->releaseActor(*m_actor);
  m_actor = nullptr;
}

void cTriggerNovodex::ReleaseActor() {
  m_map = nullptr;
  // DropActor leaves the active state alone, so a full release clears it here.
  m_active = false;
  DropActor();
}

void cTriggerNovodex::GetWorldBounds(float* minX, float* maxX, float* minY, float* maxY, float* minZ,
                                     float* maxZ) const {
  // Anything but a box is treated as a cube of half side m_size[0] and turned like one. A sphere's
  // bounds can therefore exceed its radius, by a factor of about 1.414 at 45 degrees around one
  // axis, but still enclose it.
  const CVector half = m_kind == kBox ? CVector(m_size[0], m_size[1], m_size[2]) : CVector(m_size[0], m_size[0], m_size[0]);
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &m_orientation);
  CVector extent;
  for (int axis = 0; axis < 3; ++axis) {
    // Sums how far each rotated half axis reaches along this world axis. Half extents 2, 1, 1
    // turned 90 degrees around y reach 1 in x and 2 in z.
    const float e = std::fabs(m.m[0][axis]) * half.x + std::fabs(m.m[1][axis]) * half.y + std::fabs(m.m[2][axis]) * half.z;
    (axis == 0 ? extent.x : axis == 1 ? extent.y : extent.z) = e;
  }
  if (minX) *minX = m_position.x - extent.x;
  if (maxX) *maxX = m_position.x + extent.x;
  if (minY) *minY = m_position.y - extent.y;
  if (maxY) *maxY = m_position.y + extent.y;
  if (minZ) *minZ = m_position.z - extent.z;
  if (maxZ) *maxZ = m_position.z + extent.z;
}

// Both tests use the stored pose, so they work without an actor.
bool cTriggerNovodex::OverlapsOrientedBox(const CVector& centre, const CVector& half, const Quaternion& rotation) const {
  if (m_kind == kSphere) return TestSphereBoxOverlap(half, centre, rotation, m_position, m_size[0]);
  if (m_kind == kBox) {
    return TestBoxBoxOverlap(CVector(m_size[0], m_size[1], m_size[2]), m_position, m_orientation, half, centre, rotation);
  }
  return false;
}

bool cTriggerNovodex::OverlapsBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) const {
  // Turns corners into centre and half extents: 2 to 6 becomes centre 4, half 2. Each minimum must
  // not exceed its maximum, or the half extent turns negative.
  const CVector centre((minX + maxX) * 0.5f, (minY + maxY) * 0.5f, (minZ + maxZ) * 0.5f);
  const CVector half((maxX - minX) * 0.5f, (maxY - minY) * 0.5f, (maxZ - minZ) * 0.5f);
  return OverlapsOrientedBox(centre, half, Quaternion());
}

}  // namespace tln
