/*
 * Gives one game object its presence in the physics scene: a box for the trigger map, an optional
 * kinematic capsule, a trigger actor and a custom sweep actor, plus sweep, overlap and ray
 * queries. A query clears its result list, converts its input to physics space and calls the
 * scene, which reports back through onEvent or onHit while the call runs; Classify then names the
 * owner of each shape from the actor's userData. Named geometry records are added first, and the
 * trigger and custom sweep are built from the records their link lists name. Group names are
 * turned into masks when they are set, and the queries reuse those masks.
 */
#include "physics/objects/ActivatorNovodex.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>

#include "physics/IPhysicCharacterController.h"
#include "physics/IPhysicMaterial.h"
#include "physics/IPhysicObject.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/CookerNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "physics/primitives/RigidBodyNovodex.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

constexpr const char* kBaseGroup = "base_collisiongroup";
// Sweep flags of every query: static and dynamic shapes, all hits.
constexpr NxU32 kSweepFlags = NX_SF_STATICS | NX_SF_DYNAMICS | NX_SF_ALL_HITS;
constexpr NxU32 kCapsuleShapeFlags = 0xA8;
constexpr NxU32 kKinematicBodyFlags = NX_BF_KINEMATIC | NX_BF_VISUALIZATION;
constexpr NxU32 kTriggerShapeFlags = 0xF;
constexpr NxU32 kTriggerConvexFlags = 0xAF;
constexpr NxU32 kPlainShapeFlags = 0x18;
// A sweep hit this close to the start of the motion, or not ahead of it, is where the swept
// shape already stands.
constexpr float kNearStartSq = 0.00001f;
// Compared with the dot product of two vectors that are not normalised, so its effect depends on
// the length of the motion as well as on the angle.
constexpr float kAheadDot = 0.001f;
// Scales this close to 1 keep the cooked bytes given with a mesh.
constexpr float kScaleTolerance = 0.001f;
constexpr uint32_t kModeColours[3] = {0xFF122112u, 0xFFFFFF00u, 0xFFFFFFFFu};
// A non-null userData value that serves purely as a flag on shapes and must never be dereferenced.
// OnTrigger ignores trigger shapes that carry it.
void* const kMarked = reinterpret_cast<void*>(~uintptr_t(0));

CVector Rotate(const Quaternion& q, const CVector& v) {
  CVector out;
  q.RotateVector(out, v);
  return out;
}

// a then b, as the extension library's product applies them.
Quaternion Then(const Quaternion& a, const Quaternion& b) {
  Quaternion out;
  D3DXQuaternionMultiply(&out, &a, &b);
  return out;
}

Quaternion Inverse(const Quaternion& q) {
  Quaternion out;
  q.GetInverse(out);
  return out;
}

float Largest(float x, float y, float z) { return std::max(x, std::max(y, z)); }

// The capsule's axis is its local y, turned by q. The two ends are the centres of the round caps,
// so halfHeight leaves out the radius: half height 1 and radius 0.5 make a capsule 3 units long.
NxCapsule MakeCapsule(const CVector& centre, const Quaternion& q, float radius, float halfHeight) {
  const CVector u = Rotate(q, CVector(0, halfHeight, 0));
  NxCapsule capsule;
  ToPhysicsVector(&capsule.p0, centre + u);
  ToPhysicsVector(&capsule.p1, centre - u);
  capsule.radius = radius;
  return capsule;
}

// Centre and rotation are mirrored into physics space, but the extents are half lengths without a
// sign and go over unchanged. Negating z there would give a box of negative depth.
NxBox MakeBox(const CVector& centre, const Quaternion& q, const CVector& half) {
  NxBox box;
  ToPhysicsVector(&box.center, centre);
  box.extents = NxVec3{half.x, half.y, half.z};
  QuaternionToPhysicsMatrix(&box.rot, q);
  return box;
}

// The userData must have been stored as an IPhysicPrimitive pointer, not as a pointer to the
// derived class, because a void pointer has to be cast back to the very type it came from. An
// actor without userData gives null.
IPhysicPrimitive* OwnerOf(const NxShape* shape) {
  return shape ? static_cast<IPhysicPrimitive*>(shape->getActor().userData) : nullptr;
}

}  // namespace

// Engine and scene are kept as plain pointers. The four setters run here so that a group id and
// the query masks exist before the first query; without an engine they all come out as 0.
cActivatorNovodex::cActivatorNovodex(cEngineNovodex* engine, NxScene* scene) : m_engine(engine), m_scene(scene) {
  SetKinematicCollisionGroup(kBaseGroup);
  SetSweepCollisionGroup(kBaseGroup);
  SetIntersectCollisionGroup(kBaseGroup);
  SetRayTraceCollisionGroup(kBaseGroup);
}

cActivatorNovodex::~cActivatorNovodex() {
  DestroyKinematicCapsule();
  ClearGeometries();
  ReleaseActor(m_trigger);
  ReleaseActor(m_customSweep);
}

// Takes the member by reference so that it is cleared along with the release, which makes a second
// call harmless. Without a scene the pointer is simply dropped.
void cActivatorNovodex::ReleaseActor(NxActor*& actor) {
  if (actor && m_scene) m_scene->releaseActor(*actor);
  actor = nullptr;
}

// ---- groups, box, map ------------------------------------------------------------------------

uint32_t cActivatorNovodex::MaskOf(const char* name) {
  // Without an engine the mask is 0, with no group bit set.
  if (!m_engine) return 0;
  std::vector<IPhysicCollisionGroup*> groups;
  m_engine->GetCollidingGroups(name, groups);
  uint32_t mask = 0;
  for (IPhysicCollisionGroup* g : groups) {
    // One bit for each colliding group: indices 3 and 5 give 0x28. The index is cut to 0..31 to
    // keep the shift defined, so index 35 would share bit 3.
    mask |= 1u << (static_cast<uint32_t>(static_cast<cCollisionGroupNovodex*>(g)->GetGroupIndex()) & 31u);
  }
  return mask;
}

// Null changes nothing. An unknown name falls back to the group "Default" and then to id 0, while
// the stored name stays the one that was asked for. A capsule that already exists gets the new
// group at once; a later one takes m_groupId when it is created.
void cActivatorNovodex::SetKinematicCollisionGroup(const char* name) {
  if (!name) return;
  SetResourceName(m_groupNames[0], name);
  IPhysicCollisionGroup* group = m_engine ? m_engine->FindCollisionGroup(name) : nullptr;
  if (!group && m_engine) group = m_engine->FindCollisionGroup("Default");
  m_groupId = group ? static_cast<cCollisionGroupNovodex*>(group)->GetGroupIndex() : 0;
  if (m_capsule) {
    for (NxU32 i = 0; i < m_capsule->getNbShapes(); ++i) {
      m_capsule->getShapes()[i]->setGroup(static_cast<NxCollisionGroup>(m_groupId & 0xFFFF));
    }
  }
}

void cActivatorNovodex::SetSweepCollisionGroup(const char* name) {
  if (!name) return;
  SetResourceName(m_groupNames[1], name);
  // Worked out once here and reused by the sweeps, so a later change to which groups collide takes
  // effect when the name is set again.
  m_masks[0] = MaskOf(name);
  if (m_customSweep) {
    for (NxU32 i = 0; i < m_customSweep->getNbShapes(); ++i) {
      m_customSweep->getShapes()[i]->setGroup(static_cast<NxCollisionGroup>(m_masks[0] & 0xFFFF));
    }
  }
}

void cActivatorNovodex::SetIntersectCollisionGroup(const char* name) {
  if (!name) return;
  SetResourceName(m_groupNames[2], name);
  m_masks[1] = MaskOf(name);
}

void cActivatorNovodex::SetRayTraceCollisionGroup(const char* name) {
  if (!name) return;
  SetResourceName(m_groupNames[3], name);
  m_masks[2] = MaskOf(name);
}

// Indices 0 to 2 hold the minimum corner and 3 to 5 the maximum. Position (10, 0, 5) with half
// size 2 gives (8, -2, 3) and (12, 2, 7).
void cActivatorNovodex::UpdateBounds() {
  const float p[3] = {m_position.x, m_position.y, m_position.z};
  for (int i = 0; i < 3; ++i) {
    m_bounds[i] = p[i] - m_halfSize;
    m_bounds[i + 3] = p[i] + m_halfSize;
  }
}

// The box changes at once, but the capsule is kinematic: moveGlobalPosition sets a target that the
// SDK carries out in the next simulation step, so it can push bodies on its way. The trigger map
// is not told here; Enable passes it the activator again.
void cActivatorNovodex::SetPosition(CVector position) {
  m_position = position;
  UpdateBounds();
  if (m_capsule) {
    NxVec3 p;
    m_capsule->moveGlobalPosition(*ToPhysicsVector(&p, position));
  }
}

void cActivatorNovodex::SetSize(float halfSize) {
  m_halfSize = halfSize;
  UpdateBounds();
}

// Sets both values with a single bounds update. The kinematic capsule is not moved by this;
// SetPosition does that.
void cActivatorNovodex::SetPositionAndSize(CVector position, float halfSize) {
  m_position = position;
  m_halfSize = halfSize;
  UpdateBounds();
}

// Replaces the box without touching position or half size, so the next SetPosition or SetSize
// computes it afresh and the values given here are lost. The caller must supply all six floats,
// minimum corner first.
void cActivatorNovodex::SetBounds(const float* bounds) {
  if (bounds) std::memcpy(m_bounds, bounds, sizeof m_bounds);
}

void cActivatorNovodex::GetBounds(float* bounds) {
  if (bounds) std::memcpy(bounds, m_bounds, sizeof m_bounds);
}

void cActivatorNovodex::Enable() {
  if (m_attached && m_map) m_map->UpdateActivator(this);
}

// Takes the activator out of the map's cells but keeps the map pointer and the attached flag, so
// Enable can enter it again.
void cActivatorNovodex::Disable() {
  if (m_map) m_map->ClearActivatorCells(this);
}

// Both fields must be set before Enable, which does nothing unless the activator is attached and
// has a map.
void cActivatorNovodex::AttachToTriggerMap(cTriggerMapNovodex* map) {
  m_map = map;
  m_attached = true;
  Enable();
}

// The cells are cleared while the map is still known; once m_map is null there would be no way to
// reach them.
void cActivatorNovodex::DetachFromTriggerMap() {
  if (m_map) m_map->ClearActivatorCells(this);
  m_attached = false;
  m_map = nullptr;
}

void cActivatorNovodex::DebugDraw() {
  if (!m_attached || !m_engine) return;
  // Modes other than 1 and 2 take the first colour, which also keeps the index inside the table.
  const uint32_t colour = m_mode == 1 || m_mode == 2 ? kModeColours[m_mode] : kModeColours[0];
  const float x0 = m_bounds[0], y0 = m_bounds[1], z0 = m_bounds[2], x1 = m_bounds[3], y1 = m_bounds[4], z1 = m_bounds[5];
  // Each pass draws the four edges of one horizontal face, at y0 and then at y1. The four upright
  // edges follow after the loop, twelve lines in all.
  for (float y : {y0, y1}) {
    m_engine->AddDebugLine(x0, y, z0, x0, y, z1, colour);
    m_engine->AddDebugLine(x0, y, z1, x1, y, z1, colour);
    m_engine->AddDebugLine(x1, y, z1, x1, y, z0, colour);
    m_engine->AddDebugLine(x1, y, z0, x0, y, z0, colour);
  }
  m_engine->AddDebugLine(x0, y0, z0, x0, y1, z0, colour);
  m_engine->AddDebugLine(x0, y0, z1, x0, y1, z1, colour);
  m_engine->AddDebugLine(x1, y0, z1, x1, y1, z1, colour);
  m_engine->AddDebugLine(x1, y0, z0, x1, y1, z0, colour);
}

// Does nothing while a capsule exists, so a new size needs DestroyKinematicCapsule first. The
// height goes to the SDK as it is and means the distance between the cap centres, as the full
// height does in SweepCapsule.
void cActivatorNovodex::CreateKinematicCapsule(float radius, float height) {
  if (m_capsule || !m_scene) return;
  IPhysicMaterial* base = m_engine ? m_engine->FindMaterial(nullptr) : nullptr;
  NxCapsuleShapeDesc shape;
  shape.radius = radius;
  shape.height = height;
  shape.shapeFlags = kCapsuleShapeFlags;
  shape.group = static_cast<NxCollisionGroup>(m_groupId & 0xFFFF);
  shape.materialIndex = base ? static_cast<NxMaterialIndex>(base->GetMaterialIndex()) : 0;
  shape.userData = kMarked;
  NxBodyDesc body;
  body.flags |= kKinematicBodyFlags;
  NxActorDesc actor;
  MakePhysicsPose(&actor.globalPose, m_position, Quaternion());
  actor.density = 1000.0f;
  actor.body = &body;
  // The actor description points at the local shape and body descriptions, which therefore have to
  // live until createActor returns.
  actor.shapes = {&shape};
  m_capsule = m_scene->createActor(actor);
  if (!m_capsule) return;
  for (NxU32 i = 0; i < m_capsule->getNbShapes(); ++i) {
    m_capsule->getShapes()[i]->setGroup(static_cast<NxCollisionGroup>(m_groupId & 0xFFFF));
  }
  // Cast to the base class first because OwnerOf reads the pointer back as that type; Classify can
  // then recognise this capsule as an activator.
  m_capsule->userData = static_cast<IPhysicPrimitive*>(this);
}

void cActivatorNovodex::DestroyKinematicCapsule() { ReleaseActor(m_capsule); }

// ---- queries ---------------------------------------------------------------------------------

void cActivatorNovodex::Classify(NxShape* shape, Hit& hit, bool forRay) const {
  // A shape without an owner leaves the identity fields of the hit at their defaults. The callers
  // still record the hit with its point and normal.
  IPhysicPrimitive* owner = OwnerOf(shape);
  if (!owner) return;
  switch (owner->GetType()) {
    case PHYSIC_RIGID_BODY: {
      auto* body = static_cast<cRigidBodyNovodex*>(owner);
      hit.object = body->GetOwner();
      hit.body = body;
      break;
    }
    case PHYSIC_CHARACTER_CONTROLLER:
      // Sweeps do not tell controllers apart; rays do.
      if (forRay) hit.id = static_cast<IPhysicCharacterController*>(owner)->GetId();
      break;
    case PHYSIC_ACTIVATOR:
      hit.id = static_cast<cActivatorNovodex*>(owner)->GetId();
      break;
    case PHYSIC_STATIC_GEOMETRY:
      hit.id = cStaticGeometryNovodex::ObjectIdOfShape(owner, shape);
      break;
    default:
      break;
  }
}

// The overlap counterpart of the hit version: false tells the caller to drop the shape, here for a
// missing owner or an unhandled type. Static geometry gives a sub id as well as the object id.
bool cActivatorNovodex::Classify(NxShape* shape, Intersection& crossing) const {
  IPhysicPrimitive* owner = OwnerOf(shape);
  if (!owner) return false;
  switch (owner->GetType()) {
    case PHYSIC_RIGID_BODY: {
      auto* body = static_cast<cRigidBodyNovodex*>(owner);
      crossing.object = body->GetOwner();
      crossing.body = body;
      return true;
    }
    case PHYSIC_CHARACTER_CONTROLLER:
      crossing.id = static_cast<IPhysicCharacterController*>(owner)->GetId();
      return true;
    case PHYSIC_ACTIVATOR:
      crossing.id = static_cast<cActivatorNovodex*>(owner)->GetId();
      return true;
    case PHYSIC_STATIC_GEOMETRY:
      crossing.id = cStaticGeometryNovodex::ObjectIdOfShape(owner, shape);
      crossing.geometryId = cStaticGeometryNovodex::SubIdOfShape(owner, shape);
      return true;
    default:
      return false;
  }
}

// Called by the scene during a sweep, possibly several times when one query covers several shapes,
// so hits are appended. Returning true lets the query go on.
bool cActivatorNovodex::onEvent(NxU32 count, NxSweepQueryHit* hits) {
  for (NxU32 i = 0; hits && i < count; ++i) {
    Hit hit;
    Classify(hits[i].hitShape, hit, false);
    // The SDK's t is a fraction of the motion, whereas ray hits store a distance in the same
    // field, so the two kinds of value can't be compared.
    hit.value = hits[i].t;
    FromPhysicsVector(&hit.point, hits[i].point);
    FromPhysicsVector(&hit.normal, hits[i].normal);
    const CVector offset = hit.point - m_sweepStart;
    // Drops hits that lie away from the start and not ahead of it. With start (0, 0, 0) and motion
    // (10, 0, 0), a hit at (-1, 0, 0) has dot product -10 and is dropped, while one at (-0.001, 0,
    // 0) is near enough to the start to be kept. A motion of almost no length turns the test off,
    // as it has no usable direction.
    if (m_sweepMotion.LengthSq() > kNearStartSq && offset.LengthSq() > kNearStartSq &&
        DotProduct(offset, m_sweepMotion) <= kAheadDot) {
      continue;
    }
    m_sweepHits.push_back(hit);
  }
  return true;
}

bool cActivatorNovodex::onEvent(NxU32 count, NxShape** shapes) {
  for (NxU32 i = 0; shapes && i < count; ++i) {
    Intersection crossing;
    if (shapes[i] && Classify(shapes[i], crossing)) m_intersections.push_back(crossing);
  }
  return true;
}

// Serves both as the callback of RayTrace and as a direct call from RayTraceClosest. A hit without
// impact point, distance or shape is skipped, and a missing normal is replaced by engine +z.
// Returning true asks for further hits.
bool cActivatorNovodex::onHit(const NxRaycastHit& raw) {
  const NxU32 needed = NX_RAYCAST_IMPACT | NX_RAYCAST_DISTANCE;
  if ((raw.flags & needed) != needed || !raw.shape) return true;
  Hit hit;
  hit.value = raw.distance;
  FromPhysicsVector(&hit.point, raw.worldImpact);
  if (raw.flags & NX_RAYCAST_NORMAL) {
    FromPhysicsVector(&hit.normal, raw.worldNormal);
  } else {
    hit.normal = CVector(0, 0, 1);
  }
  Classify(raw.shape, hit, true);
  m_rayHits.push_back(hit);
  return true;
}

// Receives the results of QueryTouchingActivators, which passes this object to the map as the
// receiver.
void cActivatorNovodex::OnOverlap(IPhysicActivator* activator) { m_touching.push_back(activator); }

// Start and motion are stored before the scene call because onEvent reads them while the sweep
// runs. If the query can't be made, the hit list is left empty, so hits of an earlier sweep don't
// linger.
void cActivatorNovodex::SweepCapsule(CVector p, Quaternion q, float radius, float height, CVector motion) {
  m_sweepHits.clear();
  m_sweepStart = p;
  m_sweepEnd = p + motion;
  m_sweepMotion = motion;
  if (!CanQuery()) return;
  NxVec3 m;
  // MakeCapsule wants half the height: height 2 puts the cap centres 1 above and 1 below p along
  // the turned axis. The first "this" is user data, the second is the receiver of the hits.
  m_scene->linearCapsuleSweep(MakeCapsule(p, q, radius, height * 0.5f), *ToPhysicsVector(&m, motion), kSweepFlags,
                              this, 0, nullptr, this, m_masks[0], nullptr);
}

void cActivatorNovodex::SweepBox(CVector centre, Quaternion q, CVector half, CVector motion) {
  m_sweepHits.clear();
  m_sweepStart = centre;
  m_sweepEnd = centre + motion;
  m_sweepMotion = motion;
  if (!CanQuery()) return;
  NxVec3 m;
  m_scene->linearOBBSweep(MakeBox(centre, q, half), *ToPhysicsVector(&m, motion), kSweepFlags, this, 0, nullptr, this,
                          m_masks[0], nullptr);
}

// The custom sweep actor's shapes, each swept as the box or capsule it is.
void cActivatorNovodex::SweepCustom(CVector p, Quaternion q, CVector motion) {
  m_sweepHits.clear();
  if (!m_customSweep || !m_scene) return;
  NxVec3 at;
  m_customSweep->setGlobalPosition(*ToPhysicsVector(&at, p));
  // The pose is read back after the move so that replacing its rotation keeps the new translation.
  NxMat34 pose = m_customSweep->getGlobalPose();
  QuaternionToPhysicsMatrix(&pose.M, q);
  m_customSweep->setGlobalPose(pose);
  NxVec3 m;
  ToPhysicsVector(&m, motion);
  for (const SweepPart& part : m_sweepParts) {
    // Each part is stored relative to the actor. Its offset is turned by q before p is added, and
    // its own rotation is applied before q. The motion is converted once and shared by the parts.
    SweepShape(part.type, part.dimensions, p + Rotate(q, part.offset), Then(part.rotation, q), m);
  }
}

void cActivatorNovodex::SweepShape(int32_t type, const CVector& dimensions, const CVector& centre,
                                   const Quaternion& rotation, const NxVec3& motion) {
  // Type 1 is a box with half extents; any other type is swept as a capsule with radius in x and
  // half height in y. Callers must therefore pass boxes and capsules alone, which Linked ensures
  // when its flag is true. The motion is already in physics space, unlike centre and rotation.
  if (type == 1) {
    m_scene->linearOBBSweep(MakeBox(centre, rotation, dimensions), motion, kSweepFlags, this, 0, nullptr, this,
                            m_masks[0], nullptr);
  } else {
    m_scene->linearCapsuleSweep(MakeCapsule(centre, rotation, dimensions.x, dimensions.y), motion, kSweepFlags, this,
                                0, nullptr, this, m_masks[0], nullptr);
  }
}

// The shapes arrive through onEvent during the call. The result is the SDK's own count and can
// exceed the size of m_intersections, because shapes that Classify rejects are not recorded.
int32_t cActivatorNovodex::IntersectSphere(CVector centre, float radius) {
  m_intersections.clear();
  if (!CanQuery()) return 0;
  NxSphere sphere;
  ToPhysicsVector(&sphere.center, centre);
  sphere.radius = radius;
  return static_cast<int32_t>(
      m_scene->overlapSphereShapes(sphere, NX_ALL_SHAPES, 0, nullptr, this, m_masks[1], nullptr, true));
}

int32_t cActivatorNovodex::IntersectCapsule(CVector p, Quaternion q, float radius, float height) {
  m_intersections.clear();
  if (!CanQuery()) return 0;
  return static_cast<int32_t>(m_scene->overlapCapsuleShapes(MakeCapsule(p, q, radius, height * 0.5f), NX_ALL_SHAPES,
                                                            0, nullptr, this, m_masks[1], nullptr, true));
}

int32_t cActivatorNovodex::IntersectBox(CVector centre, Quaternion q, CVector half) {
  m_intersections.clear();
  if (!CanQuery()) return 0;
  return static_cast<int32_t>(
      m_scene->overlapOBBShapes(MakeBox(centre, q, half), NX_ALL_SHAPES, 0, nullptr, this, m_masks[1], nullptr, true));
}

int32_t cActivatorNovodex::RayTrace(CVector from, CVector to) {
  m_rayHits.clear();
  if (!CanQuery()) return 0;
  CVector d = to - from;
  // The length has to be taken before d is normalised. From (0, 0, 0) to (0, 0, 10) the length is
  // 10 and the physics direction is (0, 0, -1); the length then limits the ray to the segment.
  const float length = d.Length();
  d.Normalize();
  NxRay ray;
  ToPhysicsVector(&ray.orig, from);
  ToPhysicsVector(&ray.dir, d);
  return static_cast<int32_t>(
      m_scene->raycastAllShapes(ray, *this, NX_ALL_SHAPES, m_masks[2], length, 0xFFFFFFFFu, nullptr));
}

bool cActivatorNovodex::RayTraceClosest(CVector from, CVector to) {
  m_rayHits.clear();
  if (!CanQuery()) return false;
  CVector d = to - from;
  const float length = d.Length();
  d.Normalize();
  NxRay ray;
  ToPhysicsVector(&ray.orig, from);
  ToPhysicsVector(&ray.dir, d);
  NxRaycastHit hit;
  if (!m_scene->raycastClosestShape(ray, NX_ALL_SHAPES, hit, m_masks[2], length, 0xFFFFFFFFu, nullptr, nullptr)) {
    return false;
  }
  // Goes through the same path as RayTrace hits, so m_rayHits holds at most one entry in the same
  // form. The return value reports that the SDK found a shape.
  onHit(hit);
  return true;
}

void cActivatorNovodex::QueryTouchingActivators() {
  m_touching.clear();
  if (m_map) m_map->QueryOverlaps(this, *this);
}

// ---- geometry records, the trigger and the custom sweep ----------------------------------------

const cActivatorNovodex::Geometry* cActivatorNovodex::FindGeometry(const char* name) const {
  if (!name) return nullptr;
  auto it = m_geometries.find(name);
  return it == m_geometries.end() ? nullptr : &it->second;
}

void cActivatorNovodex::AddGeometryFromMesh(const char* name, float sx, float sy, float sz, int32_t vertexCount,
                                            int32_t vertexStride, const void* vertices, int32_t cookedSize,
                                            const void* cooked, float x, float y, float z) {
  if (!name || vertexCount == 0) return;
  auto [it, fresh] = m_geometries.emplace(name, Geometry());
  // The first record under a name wins; adding the name again changes nothing. RescaleGeometry is
  // the way to alter a record that exists.
  if (!fresh) return;
  auto* cooker = m_engine ? static_cast<cCookerNovodex*>(m_engine->GetCooker()) : nullptr;
  // Model data: the count must fit and each point take its three floats from within its stride.
  if (!cooker || vertexCount < 0 || vertexCount > (1 << 20) || !vertices ||
      vertexStride < static_cast<int32_t>(sizeof(CVector))) {
    return;
  }
  Geometry& g = it->second;
  g.type = 4;
  g.scale = CVector(sx, sy, sz);
  g.position = CVector(x, y, z);
  g.vertices.resize(static_cast<size_t>(vertexCount));
  for (size_t i = 0; i < g.vertices.size(); ++i) {
    // Points may sit inside larger vertices: with a stride of 32, point 2 is read from byte 64.
    // Copying bytes also avoids any demand on the alignment of the source.
    std::memcpy(&g.vertices[i], static_cast<const uint8_t*>(vertices) + i * size_t(vertexStride), sizeof(CVector));
  }
  const bool scaled = std::fabs(sx - 1.0f) > kScaleTolerance || std::fabs(sy - 1.0f) > kScaleTolerance ||
                      std::fabs(sz - 1.0f) > kScaleTolerance;
  // The supplied bytes describe the mesh at its own size, so they are used just when each scale is
  // within 0.001 of 1. A scale of 1.0005 takes them; 1.01 on a single axis leads to cooking from
  // the vertices.
  if (!scaled && cookedSize > 0 && cooked) {
    const auto* bytes = static_cast<const uint8_t*>(cooked);
    g.cooked.assign(bytes, bytes + cookedSize);
    g.mesh = cooker->CreateConvexMeshFromData(g.cooked.data(), cookedSize);
    // Bytes of another cooker than the layer's count as none: the vertices are cooked instead.
    if (g.mesh) return;
    g.cooked.clear();
  }
  // The scale is given to the cooker and the stored vertices stay unscaled, so that
  // RescaleGeometry can cook them again at another scale.
  cooker->CookConvexMeshPacked(g.scale, vertexCount, g.vertices.data(), 0.0f);
  if (cooker->GetCookedSize() > 0) {
    const auto* bytes = static_cast<const uint8_t*>(cooker->GetCookedData());
    g.cooked.assign(bytes, bytes + cooker->GetCookedSize());
  }
  // The cooked bytes belong to the cooker and are copied into the record before this call lets
  // them go.
  cooker->ReleaseCookedData();
  // The position passed in is kept just for a mesh made from the supplied bytes; a mesh cooked
  // here has its record at the origin.
  g.position = CVector();
  if (!g.cooked.empty()) g.mesh = cooker->CreateConvexMeshFromData(g.cooked.data(), static_cast<int32_t>(g.cooked.size()));
}

void cActivatorNovodex::AddGeometryAsBox(const char* name, float sx, float sy, float sz, float hx, float hy, float hz,
                                         float x, float y, float z, float qx, float qy, float qz, float qw) {
  if (!name) return;
  auto [it, fresh] = m_geometries.emplace(name, Geometry());
  if (!fresh) return;
  Geometry& g = it->second;
  g.type = 1;
  g.scale = CVector(sx, sy, sz);
  g.position = CVector(x, y, z);
  g.rotation = Quaternion(qx, qy, qz, qw);
  // The largest of the three scales is applied to all sides, so the box keeps its proportions:
  // half extents (1, 1, 2) with scale (1, 3, 2) become (3, 3, 6). The separate scales stay in the
  // record because BuildActor applies them to the offset.
  const float s = Largest(sx, sy, sz);
  g.dimensions = CVector(hx * s, hy * s, hz * s);
}

void cActivatorNovodex::AddGeometryAsCapsule(const char* name, float sx, float sy, float sz, float radius,
                                             float halfHeight, float x, float y, float z, float qx, float qy, float qz,
                                             float qw) {
  if (!name) return;
  auto [it, fresh] = m_geometries.emplace(name, Geometry());
  if (!fresh) return;
  Geometry& g = it->second;
  g.type = 3;
  g.scale = CVector(sx, sy, sz);
  g.position = CVector(x, y, z);
  g.rotation = Quaternion(qx, qy, qz, qw);
  const float s = Largest(sx, sy, sz);
  // Radius goes in x and half height in y, the layout that SweepShape, BuildActor and
  // IntersectGeometries read. Radius 0.5 and half height 1 with scale (1, 3, 2) give 1.5 and 3.
  g.dimensions = CVector(radius * s, halfHeight * s, 0.0f);
}

void cActivatorNovodex::RescaleGeometry(const char* name, float sx, float sy, float sz) {
  auto* cooker = m_engine ? static_cast<cCookerNovodex*>(m_engine->GetCooker()) : nullptr;
  if (!name || !cooker) return;
  auto it = m_geometries.find(name);
  if (it == m_geometries.end()) return;
  Geometry& g = it->second;
  if (g.type == 1 || g.type == 3) {
    g.scale = CVector(sx, sy, sz);
    const float s = Largest(sx, sy, sz);
    g.dimensions = g.dimensions * s;
  } else if (g.type == 4 && !g.vertices.empty()) {
    g.scale = CVector(sx, sy, sz);
    g.position = CVector();
    g.rotation = Quaternion();
    // Cooks from the unscaled vertices, so for meshes the new scale replaces the earlier one. If
    // cooking yields no bytes, the record keeps its old ones and the mesh is made from those
    // again.
    cooker->CookConvexMeshPacked(g.scale, static_cast<int32_t>(g.vertices.size()), g.vertices.data(), 0.0f);
    if (cooker->GetCookedSize() > 0) {
      const auto* bytes = static_cast<const uint8_t*>(cooker->GetCookedData());
      g.cooked.assign(bytes, bytes + cooker->GetCookedSize());
    }
    cooker->ReleaseCookedData();
    if (!g.cooked.empty()) {
      // The mesh made before is no longer the record's: it goes now.
      cooker->ReleaseConvexMesh(g.mesh);
      g.mesh = cooker->CreateConvexMeshFromData(g.cooked.data(), static_cast<int32_t>(g.cooked.size()));
    }
  }
}

// The records hold plain mesh pointers, so each mesh must be given back to the SDK before the map
// is emptied. The SDK is reached through the scene.
void cActivatorNovodex::ClearGeometries() {
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  for (auto& [name, g] : m_geometries) {
    if (g.mesh && sdk) sdk->releaseConvexMesh(*g.mesh);
  }
  m_geometries.clear();
}

// Looks the names up in link order and passes over those without a record. The flag keeps boxes
// and capsules and leaves out meshes, which SweepShape can't handle. The pointers lead into
// m_geometries, so they must not be held once records are removed.
std::vector<const cActivatorNovodex::Geometry*> cActivatorNovodex::Linked(const std::vector<std::string>& links,
                                                                         bool boxesAndCapsules) const {
  std::vector<const Geometry*> found;
  for (const std::string& name : links) {
    const Geometry* g = FindGeometry(name.c_str());
    if (g && (!boxesAndCapsules || g->type == 1 || g->type == 3)) found.push_back(g);
  }
  return found;
}

// Turns the linked records into one kinematic actor. A trigger may contain convex meshes; a custom
// sweep takes boxes and capsules and also fills m_sweepParts. Null comes back without a scene,
// links or matching records, or when the SDK refuses the actor.
NxActor* cActivatorNovodex::BuildActor(const std::vector<std::string>& links, CVector origin, Quaternion rotation,
                                       bool trigger) {
  if (!m_scene || links.empty()) return nullptr;
  const std::vector<const Geometry*> records = Linked(links, !trigger);
  if (records.empty()) return nullptr;
  const Quaternion qi = Inverse(rotation);
  std::vector<std::unique_ptr<NxShapeDesc>> shapes;
  for (const Geometry* g : records) {
    // Position relative to origin, scaled per axis, then turned into the frame of the given
    // rotation. Position (3, 0, 0), origin (1, 0, 0) and scale (2, 1, 1) give (4, 0, 0) before the
    // turn. Giving the actor that same rotation later brings the offset back to this value.
    const CVector offset = Rotate(qi, CVector((g->position.x - origin.x) * g->scale.x,
                                              (g->position.y - origin.y) * g->scale.y,
                                              (g->position.z - origin.z) * g->scale.z));
    std::unique_ptr<NxShapeDesc> shape;
    if (g->type == 4 && trigger) {
      // A record whose mesh could not be made adds no shape; the others are still built.
      if (!g->mesh) continue;
      auto convex = std::make_unique<NxConvexShapeDesc>();
      convex->meshData = g->mesh;
      convex->meshFlags = 1;
      convex->shapeFlags = kTriggerConvexFlags;
      shape = std::move(convex);
    } else if (g->type == 1) {
      auto box = std::make_unique<NxBoxShapeDesc>();
      box->dimensions = NxVec3{g->dimensions.x, g->dimensions.y, g->dimensions.z};
      shape = std::move(box);
    } else if (g->type == 3) {
      auto capsule = std::make_unique<NxCapsuleShapeDesc>();
      capsule->radius = g->dimensions.x;
      // The record holds half the distance between the cap centres, while the SDK's description
      // takes all of it.
      capsule->height = 2.0f * g->dimensions.y;
      shape = std::move(capsule);
    } else {
      continue;
    }
    if (g->type != 4) {
      shape->shapeFlags = trigger ? kTriggerShapeFlags : kPlainShapeFlags;
      if (!trigger) shape->group = static_cast<NxCollisionGroup>(m_masks[0] & 0xFFFF);
    }
    MakePhysicsPose(&shape->localPose, offset, Then(qi, g->rotation));
    shapes.push_back(std::move(shape));
    // Keeps the same offset and rotation as the shape's local pose, in engine space, so that
    // SweepCustom can place each part without asking the actor.
    if (!trigger) m_sweepParts.push_back(SweepPart{g->type, g->dimensions, offset, Then(qi, g->rotation)});
  }
  if (trigger) {
    auto sphere = std::make_unique<NxSphereShapeDesc>();
    sphere->radius = 1.0f;
    sphere->shapeFlags = kPlainShapeFlags;
    // The mark makes OnTrigger ignore this extra sphere. It is added after the loop, so a trigger
    // actor has at least one shape even when each mesh was skipped.
    sphere->userData = kMarked;
    shapes.push_back(std::move(sphere));
  }
  NxBodyDesc body;
  body.flags = kKinematicBodyFlags;
  NxActorDesc actor;
  // The actor starts at the origin without rotation; SetTriggerOrigin, SetTriggerRotation or
  // SweepCustom place it later.
  MakePhysicsPose(&actor.globalPose, CVector(), Quaternion());
  actor.body = &body;
  // The description holds bare pointers, so the vector that owns the shapes must outlive the
  // createActor call.
  for (const auto& s : shapes) actor.shapes.push_back(s.get());
  NxActor* made = m_scene->createActor(actor);
  if (made) made->userData = static_cast<IPhysicPrimitive*>(this);
  return made;
}

// A second build lets the earlier actor go first.
void cActivatorNovodex::CreateTrigger(CVector origin, Quaternion rotation) {
  // Checked before the release, so a call that finds no linked record leaves the present trigger
  // in place.
  if (!m_scene || Linked(m_triggerLinks, false).empty()) return;
  ReleaseActor(m_trigger);
  m_trigger = BuildActor(m_triggerLinks, origin, rotation, true);
}

void cActivatorNovodex::CreateCustomSweep(CVector origin, Quaternion rotation) {
  if (!m_scene || Linked(m_sweepLinks, true).empty()) return;
  ReleaseActor(m_customSweep);
  // BuildActor appends its parts, so those of the earlier actor have to go first or they would be
  // swept as well.
  m_sweepParts.clear();
  m_customSweep = BuildActor(m_sweepLinks, origin, rotation, false);
}

void cActivatorNovodex::SetTriggerOrigin(CVector origin) {
  if (!m_trigger) return;
  NxVec3 p;
  m_trigger->setGlobalPosition(*ToPhysicsVector(&p, origin));
}

void cActivatorNovodex::SetTriggerRotation(Quaternion rotation) {
  if (!m_trigger) return;
  // Starts from the present pose and replaces the rotation alone, so the origin set before is
  // kept.
  NxMat34 pose = m_trigger->getGlobalPose();
  QuaternionToPhysicsMatrix(&pose.M, rotation);
  m_trigger->setGlobalPose(pose);
}

void cActivatorNovodex::DeleteTrigger() { ReleaseActor(m_trigger); }
// The parts describe the actor's shapes and are dropped together with it.
void cActivatorNovodex::DeleteCustomSweep() {
  ReleaseActor(m_customSweep);
  m_sweepParts.clear();
}

// Sweeps the records directly, without an actor. It does not clear m_sweepHits, which lets the
// hits of all records collect in one list; the public callers clear it first.
void cActivatorNovodex::SweepGeometries(const std::vector<std::string>& links, CVector p, Quaternion q0,
                                        Quaternion q1, CVector motion) {
  const std::vector<const Geometry*> records = Linked(links, true);
  if (records.empty() || !CanQuery()) return;
  NxVec3 m;
  ToPhysicsVector(&m, motion);
  for (const Geometry* g : records) {
    // The record's position is turned by q1 around p. Its orientation is the inverse of q0, then
    // its own rotation, then q1, so with q0 as identity it is simply its own rotation followed by
    // q1.
    SweepShape(g->type, g->dimensions, p + Rotate(q1, g->position), Then(Then(Inverse(q0), g->rotation), q1), m);
  }
}

// Adds up the SDK's counts over the records. A shape touched by two of them counts twice and is
// also recorded twice: 3 and 1 touched shapes give 4, even if one of them is the same.
int32_t cActivatorNovodex::IntersectGeometries(const std::vector<std::string>& links, CVector p, Quaternion q0,
                                               Quaternion q1) {
  const std::vector<const Geometry*> records = Linked(links, true);
  if (records.empty() || !CanQuery()) return 0;
  NxU32 count = 0;
  for (const Geometry* g : records) {
    const CVector w = p + Rotate(q1, g->position);
    const Quaternion qw = Then(Then(Inverse(q0), g->rotation), q1);
    if (g->type == 1) {
      count += m_scene->overlapOBBShapes(MakeBox(w, qw, g->dimensions), NX_ALL_SHAPES, 0, nullptr, this, m_masks[1],
                                         nullptr, true);
    } else {
      count += m_scene->overlapCapsuleShapes(MakeCapsule(w, qw, g->dimensions.x, g->dimensions.y), NX_ALL_SHAPES, 0,
                                             nullptr, this, m_masks[1], nullptr, true);
    }
  }
  return static_cast<int32_t>(count);
}

void cActivatorNovodex::SweepTriggerGeometries(CVector, Quaternion q0, CVector p, Quaternion q1, CVector motion) {
  // Cleared here because SweepGeometries may return before any sweep, and old hits would then pass
  // for new ones.
  m_sweepHits.clear();
  SweepGeometries(m_triggerLinks, p, q0, q1, motion);
}

void cActivatorNovodex::SweepCustomSweepGeometries(CVector, Quaternion q0, CVector p, Quaternion q1, CVector motion) {
  m_sweepHits.clear();
  SweepGeometries(m_sweepLinks, p, q0, q1, motion);
}

int32_t cActivatorNovodex::IntersectTriggerGeometries(CVector, Quaternion q0, CVector p, Quaternion q1) {
  // Cleared once before the loop over the records, since each overlap query appends to the same
  // list.
  m_intersections.clear();
  return IntersectGeometries(m_triggerLinks, p, q0, q1);
}

int32_t cActivatorNovodex::IntersectCustomSweepGeometries(CVector, Quaternion q0, CVector p, Quaternion q1) {
  m_intersections.clear();
  return IntersectGeometries(m_sweepLinks, p, q0, q1);
}

// Appends one record for each reported contact between the trigger actor and a body, controller or
// static geometry. Marked trigger shapes, shapes without an owner and other types, activators
// among them, leave no record.
void cActivatorNovodex::OnTrigger(NxShape& triggerShape, NxShape& otherShape) {
  if (triggerShape.userData) return;
  IPhysicPrimitive* owner = OwnerOf(&otherShape);
  if (!owner) return;
  TriggerIntersection record;
  switch (owner->GetType()) {
    case PHYSIC_RIGID_BODY: {
      auto* body = static_cast<cRigidBodyNovodex*>(owner);
      record.object = body->GetOwner();
      record.body = body;
      // A body without an owning object is still recorded, with id -1 and its body pointer set.
      record.id = record.object ? record.object->GetUserId() : -1;
      break;
    }
    case PHYSIC_CHARACTER_CONTROLLER:
      record.id = static_cast<IPhysicCharacterController*>(owner)->GetId();
      break;
    case PHYSIC_STATIC_GEOMETRY:
      record.id = cStaticGeometryNovodex::ObjectIdOfShape(owner, &otherShape);
      break;
    default:
      return;
  }
  m_triggerHits.push_back(record);
}

}  // namespace tln
