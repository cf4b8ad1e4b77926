// Rigid bodies: shapes, motion states, the actor's life, motion and forces, shape queries and
// the saved record.
#include "physics/primitives/RigidBodyNovodex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/primitives/GeometryNovodex.h"
#include "physics/primitives/RecordBytes.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// Size of the fixed part of a record, also stored as its first field and checked on loading. The
// name and its terminator follow it, then the actor and body images if there was an actor, then
// the geometries. Moving a field means changing Save, GetSaveSize and the loading constructor
// together.
constexpr uint32_t kRecordHeader = 68;
// The two images take 104 + 136 = 240 bytes, the number GetSaveSize adds for a live actor.
constexpr size_t kActorImage = 104;
constexpr size_t kBodyImage = 136;
constexpr NxU32 kSolverIterations = 8;
constexpr float kWakeCounter = 0.39999998f;

// Corner numbers: 1 the maximum x side, 2 the maximum z side, 4 the maximum y side.
int32_t* g_boxEdges = nullptr;
// Counts constructed bodies: the first one makes the edge table, the last one to go deletes it.
int g_liveBodies = 0;
// Twelve pairs of corner numbers, one pair per box edge. The two ends differ in a single bit, the
// axis the edge runs along: 3 and 7 differ by 4, so that edge runs along y.
constexpr int32_t kBoxEdges[24] = {0, 1, 1, 3, 3, 2, 2, 0, 0, 4, 4, 5, 5, 7, 7, 6, 6, 4, 1, 5, 3, 7, 2, 6};

void TakeEdgeTable() {
  if (g_liveBodies++ == 0) {
    g_boxEdges = new (std::nothrow) int32_t[24];
    // A failed allocation leaves the table null and the body usable, since FindFootprint reads the
    // constant array instead.
    if (g_boxEdges) std::copy(std::begin(kBoxEdges), std::end(kBoxEdges), g_boxEdges);
  }
}

void DropEdgeTable() {
  if (--g_liveBodies == 0) {
    delete[] g_boxEdges;
    g_boxEdges = nullptr;
  }
}

CVector FromPhysics(const NxVec3& v) {
  CVector out;
  FromPhysicsVector(&out, v);
  return out;
}

NxVec3 ToPhysics(float x, float y, float z) {
  NxVec3 out;
  MakePhysicsVector(&out, x, y, z);
  return out;
}

// Nine floats of rotation take 36 bytes, so the translation starts at 36 and a pose fills 48.
void WritePose(RecordWriter& w, size_t at, const NxMat34& pose) {
  w.Floats(at, &pose.M.m[0][0], 9);
  w.Floats(at + 36, &pose.t.x, 3);
}

void ReadPose(const RecordReader& r, size_t at, NxMat34& pose) {
  r.Floats(at, &pose.M.m[0][0], 9);
  r.Floats(at + 36, &pose.t.x, 3);
}

// Fills all 104 bytes. Fields that would hold links are written as constants, so no memory address
// reaches a record and the offsets stay fixed.
void WriteActorImage(RecordWriter& w, size_t at, const NxActorDesc& d) {
  WritePose(w, at, d.globalPose);
  w.U32(at + 48, 0);
  w.F32(at + 52, d.density);
  w.U32(at + 56, d.flags);
  w.U16(at + 60, d.group);
  w.U16(at + 62, d.dominanceGroup);
  w.U32(at + 64, d.contactReportFlags);
  w.U16(at + 68, d.forceFieldMaterial);
  w.U16(at + 70, 0);
  for (size_t offset = 72; offset < 84; offset += 4) w.U32(at + offset, 0);
  w.U32(at + 84, 1);
  for (size_t offset = 88; offset < kActorImage; offset += 4) w.U32(at + offset, 0);
}

// The links of the image (body, user, name, compartment, shapes) are never read.
void ReadActorImage(const RecordReader& r, size_t at, NxActorDesc& d) {
  ReadPose(r, at, d.globalPose);
  d.density = r.F32(at + 52);
  d.flags = r.U32(at + 56);
  d.group = r.U16(at + 60);
  d.dominanceGroup = r.U16(at + 62);
  d.contactReportFlags = r.U32(at + 64);
  d.forceFieldMaterial = r.U16(at + 68);
}

// Offsets must match ReadBodyImage. The pose ends at 48, the five floats of tail cover 88 to 107,
// and the last float ends at 136, which is kBodyImage.
void WriteBodyImage(RecordWriter& w, size_t at, const NxBodyDesc& d) {
  WritePose(w, at, d.massLocalPose);
  w.Floats(at + 48, &d.massSpaceInertia.x, 3);
  w.F32(at + 60, d.mass);
  w.Floats(at + 64, &d.linearVelocity.x, 3);
  w.Floats(at + 76, &d.angularVelocity.x, 3);
  const float tail[] = {d.wakeUpCounter, d.linearDamping, d.angularDamping, d.maxAngularVelocity, d.CCDMotionThreshold};
  w.Floats(at + 88, tail, 5);
  w.U32(at + 108, d.flags);
  w.F32(at + 112, d.sleepLinearVelocity);
  w.F32(at + 116, d.sleepAngularVelocity);
  w.U32(at + 120, d.solverIterationCount);
  w.F32(at + 124, d.sleepEnergyThreshold);
  w.F32(at + 128, d.sleepDamping);
  w.F32(at + 132, d.contactReportThreshold);
}

void ReadBodyImage(const RecordReader& r, size_t at, NxBodyDesc& d) {
  ReadPose(r, at, d.massLocalPose);
  r.Floats(at + 48, &d.massSpaceInertia.x, 3);
  d.mass = r.F32(at + 60);
  r.Floats(at + 64, &d.linearVelocity.x, 3);
  r.Floats(at + 76, &d.angularVelocity.x, 3);
  d.wakeUpCounter = r.F32(at + 88);
  d.linearDamping = r.F32(at + 92);
  d.angularDamping = r.F32(at + 96);
  d.maxAngularVelocity = r.F32(at + 100);
  d.CCDMotionThreshold = r.F32(at + 104);
  d.flags = r.U32(at + 108);
  d.sleepLinearVelocity = r.F32(at + 112);
  d.sleepAngularVelocity = r.F32(at + 116);
  d.solverIterationCount = r.U32(at + 120);
  d.sleepEnergyThreshold = r.F32(at + 124);
  d.sleepDamping = r.F32(at + 128);
  d.contactReportThreshold = r.F32(at + 132);
}

}  // namespace

cRigidBodyNovodex::cRigidBodyNovodex(NxScene* scene) : m_scene(scene) { TakeEdgeTable(); }

cRigidBodyNovodex::cRigidBodyNovodex(cEngineNovodex* engine, NxScene* scene, const void* record, size_t size)
    : m_scene(scene) {
  // Taken before any early return, because the destructor drops its share however the loading
  // went.
  TakeEdgeTable();
  const RecordReader r(record, size);
  const char* reason = nullptr;
  const uint32_t nameLength = r.U32(4);
  const bool hadActor = r.U8(8) == 1;
  const size_t nameEnd = size_t(kRecordHeader) + size_t(nameLength) + 1;
  // The reads above gave zeros for a null record, as the reader then has size 0. Such a body keeps
  // its member defaults and nothing is reported.
  if (!record) return;
  // The first failure sets reason, and the later steps run only while it is null. The name length
  // is compared with the size before it is used as an offset, and the byte behind the name must be
  // its terminator.
  if (!r.Has(0, kRecordHeader) || r.U32(0) != kRecordHeader) {
    reason = "no rigid body header";
  } else if (nameLength >= size || !r.Has(kRecordHeader, size_t(nameLength) + 1) ||
             r.U8(kRecordHeader + nameLength) != 0) {
    reason = "its name runs past its bytes";
  }
  NxActorDesc actorDesc;
  NxBodyDesc bodyDesc;
  size_t at = nameEnd;
  if (!reason) {
    // Values go straight into the members before they are known to be good; the failure branch
    // below puts the defaults back.
    r.Floats(12, &m_position.x, 3);
    r.Floats(24, &m_rotation.x, 4);
    m_state = static_cast<int32_t>(r.U32(40));
    m_linearDamping = r.F32(52);
    m_angularDamping = r.F32(56);
    if (hadActor) {
      ReadActorImage(r, at, actorDesc);
      ReadBodyImage(r, at + kActorImage, bodyDesc);
      at += kActorImage + kBodyImage;
      // Reading the images before this check does no harm, since a read past the end gives zeros.
      // Testing the range here, ahead of Ok, gives the log the more exact reason.
      if (!r.Has(nameEnd, kActorImage + kBodyImage)) reason = "its actor runs past its bytes";
    }
    if (!reason && !r.Ok()) reason = "a pose, velocity or damping is not finite";
  }
  // The geometries: each a size and that many bytes, all within the record.
  const uint32_t count = r.U32(64);
  // A geometry takes at least the 4 bytes of its size, so 40 bytes left allow a count of 10 at
  // most. The min keeps the subtraction from wrapping when at lies beyond the end.
  if (!reason && count > (size - std::min(size, at)) / 4) reason = "its geometry count runs past its bytes";
  for (uint32_t i = 0; !reason && i < count; ++i) {
    const uint32_t entry = r.U32(at);
    // Also catches a size field that does not fit: it reads as 0, but at + 4 is then already past
    // the end.
    if (!r.Has(at + 4, entry)) {
      reason = "a geometry runs past its bytes";
      break;
    }
    const char* geometryError = nullptr;
    auto* geometry = new cGeometryNovodex(scene, r.At(at + 4), entry, &geometryError);
    // A geometry that reports an error is logged yet still appended, so one bad geometry does not
    // discard the whole body.
    if (geometryError && engine) engine->ReportBadRecord("geometry", geometryError);
    Append(geometry);
    at += 4 + size_t(entry);
  }
  if (reason) {
    if (engine) engine->ReportBadRecord("rigid body", reason);
    while (m_firstGeometry) RemoveGeometry(m_firstGeometry);
    // State 1 is kinematic. Geometries already appended are removed first, so a rejected record
    // leaves a body without shapes.
    m_position = CVector();
    m_rotation = Quaternion();
    m_state = 1;
    m_linearDamping = 0.0f;
    m_angularDamping = 0.05f;
    m_name[0] = '\0';
    return;
  }
  // The terminator was checked above, so the text ends within the record.
  SetName(reinterpret_cast<const char*>(r.At(kRecordHeader)));
  m_registered = r.U8(60);
  m_reportFlag = r.U8(61);
  m_geometryCount = static_cast<int32_t>(count);
  // Without a saved actor the body stays a description, and BuildActor can make its actor later.
  if (!hadActor || !m_scene) return;
  for (cListItem* item = m_firstGeometry; item; item = item->GetNext()) {
    if (NxShapeDesc* shape = static_cast<cGeometryNovodex*>(item)->GetShapeDesc()) actorDesc.shapes.push_back(shape);
  }
  // State 0 passes no body, which makes a static actor. Both descriptors are locals and have to
  // live until createActor returns.
  actorDesc.body = m_state == 0 ? nullptr : &bodyDesc;
  m_actor = m_scene->createActor(actorDesc);
  if (m_actor) {
    // The cast fixes which base the void pointer stands for. Code that reads userData must cast it
    // back to IPhysicPrimitive and not to the class, as the addresses of the bases may differ.
    m_actor->userData = static_cast<IPhysicPrimitive*>(this);
    BuildShapeBounds();
  }
}

cRigidBodyNovodex::~cRigidBodyNovodex() {
  // The actor goes before the geometries whose descriptors it was made from.
  if (m_scene && m_actor) m_scene->releaseActor(*m_actor);
  ClearShapeBounds();
  while (m_firstGeometry) {
    // The next pointer is read before the delete. Links of the remaining items are not repaired,
    // as the whole list is going.
    cGeometryNovodex* next = static_cast<cGeometryNovodex*>(m_firstGeometry->GetNext());
    delete m_firstGeometry;
    m_firstGeometry = next;
  }
  m_lastGeometry = nullptr;
  m_userValue = 0;
  m_owner = nullptr;
  m_scene = nullptr;
  m_actor = nullptr;
  DropEdgeTable();
}

// The pointer is shared by all bodies and dies with the last of them; it is null when no body
// lives or the allocation failed.
const int32_t* cRigidBodyNovodex::GetBoxEdgeTable() { return g_boxEdges; }

// ---- shapes -----------------------------------------------------------------------------------

IPhysicGeometry* cRigidBodyNovodex::Append(cGeometryNovodex* geometry) {
  // From here the body owns the geometry. This changes the list alone: an actor that already
  // exists gets no new shape, because shapes are gathered when the actor is built.
  if (!geometry) return nullptr;
  if (m_lastGeometry) {
    m_lastGeometry->InsertAfter(geometry);
  } else {
    m_firstGeometry = geometry;
  }
  m_lastGeometry = geometry;
  ++m_geometryCount;
  return geometry;
}

// The Add methods differ in what they hand to the geometry. The number behind the scene is its
// type: 1 box, 2 sphere, 3 capsule, 5 cooked convex, 7 cooked triangle mesh. Unnamed parameters,
// here the first integer and the scale, are ignored.
IPhysicGeometry* cRigidBodyNovodex::AddBox(int32_t, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                           float mass, CVector position, Quaternion rotation, CVector, float x, float y,
                                           float z) {
  return Append(new cGeometryNovodex(m_scene, 1, x, y, z, position, rotation, material, group, mass));
}

IPhysicGeometry* cRigidBodyNovodex::AddSphere(int32_t, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                              float mass, CVector position, Quaternion rotation, CVector,
                                              float radius) {
  return Append(new cGeometryNovodex(m_scene, 2, radius, 0.0f, 0.0f, position, rotation, material, group, mass));
}

IPhysicGeometry* cRigidBodyNovodex::AddCapsule(int32_t, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                               float mass, CVector position, Quaternion rotation, CVector,
                                               float radius, float height) {
  return Append(new cGeometryNovodex(m_scene, 3, radius, height, 0.0f, position, rotation, material, group, mass));
}

IPhysicGeometry* cRigidBodyNovodex::AddConvex(int32_t, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                              float mass, CVector position, Quaternion rotation, CVector scale,
                                              int32_t pointCount, const CVector* points) {
  // Zero triangles and a null index pointer go with the points; unlike the primitives, this shape
  // uses the scale.
  return Append(new cGeometryNovodex(m_scene, scale, pointCount, points, 0, nullptr, position, rotation, material,
                                     group, mass));
}

IPhysicGeometry* cRigidBodyNovodex::AddCookedConvex(int32_t, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                                    float mass, CVector position, Quaternion rotation, CVector,
                                                    int32_t size, const void* data) {
  return Append(new cGeometryNovodex(m_scene, 5, size, data, position, rotation, material, group, mass));
}

IPhysicGeometry* cRigidBodyNovodex::AddTriangleMesh(int32_t, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                                    float mass, CVector position, Quaternion rotation, CVector scale,
                                                    int32_t vertexCount, const CVector* vertices, int32_t triangleCount,
                                                    const int32_t* triangles) {
  return Append(new cGeometryNovodex(m_scene, scale, vertexCount, vertices, triangleCount, triangles, position,
                                     rotation, material, group, mass));
}

IPhysicGeometry* cRigidBodyNovodex::AddCookedTriangleMesh(int32_t, IPhysicMaterial* material,
                                                          IPhysicCollisionGroup* group, float mass, CVector position,
                                                          Quaternion rotation, CVector, int32_t size,
                                                          const void* data) {
  return Append(new cGeometryNovodex(m_scene, 7, size, data, position, rotation, material, group, mass));
}

IPhysicGeometry* cRigidBodyNovodex::AddPlaceholderBox() { return Append(new cGeometryNovodex(m_scene)); }

void cRigidBodyNovodex::PutShapesInGroup() {
  // Runs when a group is set and again after the actor is built, since a group chosen earlier had
  // no shapes to reach. A null group leaves live shapes in the group they have.
  if (!m_group || !m_actor) return;
  const auto number = static_cast<NxCollisionGroup>(static_cast<cCollisionGroupNovodex*>(m_group)->GetGroupIndex());
  for (NxU32 i = 0; i < m_actor->getNbShapes(); ++i) m_actor->getShapes()[i]->setGroup(number);
}

void cRigidBodyNovodex::SetCollisionGroup(IPhysicCollisionGroup* group) {
  m_group = group;
  PutShapesInGroup();
}

void cRigidBodyNovodex::RemoveGeometry(IPhysicGeometry* geometry) {
  if (!geometry) return;
  auto* own = static_cast<cGeometryNovodex*>(geometry);
  // Both ends are corrected while the links still exist. Unlink then lets the geometry release its
  // shape before it is deleted, so the pointer is dead for the caller afterwards.
  if (own == m_firstGeometry) m_firstGeometry = static_cast<cGeometryNovodex*>(own->GetNext());
  if (own == m_lastGeometry) m_lastGeometry = static_cast<cGeometryNovodex*>(own->GetPrev());
  own->Unlink();
  delete own;
  --m_geometryCount;
}

// ---- motion state -----------------------------------------------------------------------------

void cRigidBodyNovodex::SetKinematic() {
  // The flags are touched only on the way from dynamic to kinematic. In other cases the number
  // alone is recorded, for BuildActor to use.
  if (m_actor && m_state == 2) {
    m_actor->raiseBodyFlag(NX_BF_KINEMATIC);
    m_actor->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
  }
  m_state = 1;
}

void cRigidBodyNovodex::SetDynamic() {
  if (m_actor && m_state == 1) {
    // Sends the stored dampings again, so the body enters free motion with the current values.
    SetLinearDamping(m_linearDamping);
    SetAngularDamping(m_angularDamping);
    m_actor->clearBodyFlag(NX_BF_KINEMATIC);
    m_actor->clearBodyFlag(NX_BF_DISABLE_GRAVITY);
  }
  m_state = 2;
}

void cRigidBodyNovodex::SetState(int32_t state) {
  // Numbers other than 0, 1 and 2 change nothing.
  if (state == 0) SetStatic();
  if (state == 1) SetKinematic();
  if (state == 2) SetDynamic();
}

void cRigidBodyNovodex::SetSleeping(bool sleeping) {
  if (!m_actor) return;
  if (sleeping) {
    m_actor->putToSleep();
  } else {
    m_actor->wakeUp(kWakeCounter);
  }
}

// ---- the actor --------------------------------------------------------------------------------

void cRigidBodyNovodex::BuildActor() {
  // Does nothing when an actor exists, so a changed description takes effect after ReleaseActor
  // and a new build.
  if (m_actor || !m_scene) return;
  NxBodyDesc body;
  body.solverIterationCount = kSolverIterations;
  body.linearDamping = m_linearDamping;
  body.angularDamping = m_angularDamping;
  // A kinematic body is an SDK body with both flags raised, the same pair SetDynamic clears later.
  if (m_state == 1) body.flags |= NX_BF_KINEMATIC | NX_BF_DISABLE_GRAVITY;
  NxActorDesc actor;
  MakePhysicsPose(&actor.globalPose, m_position, m_rotation);
  actor.density = 1.0f;
  if (m_state != 0) actor.body = &body;
  for (cListItem* item = m_firstGeometry; item; item = item->GetNext()) {
    NxShapeDesc* shape = static_cast<cGeometryNovodex*>(item)->GetShapeDesc();
    // Geometries without a descriptor are skipped, so a shape's index in the actor need not be its
    // geometry's position in the list.
    if (!shape) continue;
    // A shape with neither density nor mass would add no weight, so it gets a density of 1000. The
    // write goes to the geometry's own descriptor and outlasts this build.
    if (shape->density == 0.0f && shape->mass == 0.0f) shape->density = 1000.0f;
    actor.shapes.push_back(shape);
  }
  m_actor = m_scene->createActor(actor);
  if (!m_actor) return;
  BuildShapeBounds();
  // The SDK works out the mass while creating the actor, so scaling has to follow: a computed 50
  // with a scale of 2 becomes 100. A static actor has no mass to scale.
  if (m_state != 0) m_actor->setMass(m_actor->getMass() * m_massScale);
  m_actor->userData = static_cast<IPhysicPrimitive*>(this);
  // Skin width and group are set on live shapes, so settings made before the build are applied
  // here again.
  SetSkinWidth(m_skinWidthFactor);
  PutShapesInGroup();
}

void cRigidBodyNovodex::ReleaseActor() {
  // Copies the live pose into the members first, so a later BuildActor starts where the body was.
  // Without an actor the two calls copy the members onto themselves. Velocities are not kept.
  GetPosition(m_position);
  GetRotation(m_rotation);
  if (!m_actor) return;
  ClearShapeBounds();
  if (m_scene) m_scene->releaseActor(*m_actor);
  m_actor = nullptr;
}

void cRigidBodyNovodex::BuildShapeBounds() {
  if (!m_actor) return;
  ClearShapeBounds();
  // The SDK gives bounds in world space. Putting the actor and then each shape at the identity
  // makes those the shape's bounds in its own frame; the shape's local pose and the actor's pose
  // are put back afterwards.
  const NxMat34 kept = m_actor->getGlobalPose();
  m_actor->setGlobalPose(NxMat34());
  for (NxU32 k = 0; k < m_actor->getNbShapes(); ++k) {
    NxShape* shape = m_actor->getShapes()[k];
    if (!shape) continue;
    const NxMat34 local = shape->getLocalPose();
    shape->setGlobalPose(NxMat34());
    NxBounds3 bounds;
    shape->getWorldBounds(bounds);
    // Engine z is the negated SDK z, so minimum and maximum trade places: an SDK range of -1 to 3
    // becomes -3 to 1.
    auto* item = new cGeoAabb(CVector(bounds.min.x, bounds.min.y, -bounds.max.z),
                              CVector(bounds.max.x, bounds.max.y, -bounds.min.z));
    shape->setLocalPose(local);
    // Appending keeps the items in the order of the actor's shapes, which ShapeMatrix relies on to
    // pair them by index.
    if (m_lastBounds) {
      m_lastBounds->InsertAfter(item);
    } else {
      m_firstBounds = item;
    }
    m_lastBounds = item;
  }
  m_actor->setGlobalPose(kept);
}

void cRigidBodyNovodex::ClearShapeBounds() {
  while (m_firstBounds) {
    // Read before Unlink, which clears the link.
    auto* next = static_cast<cGeoAabb*>(m_firstBounds->GetNext());
    m_firstBounds->Unlink();
    delete m_firstBounds;
    m_firstBounds = next;
  }
  m_lastBounds = nullptr;
}

// ---- pose -------------------------------------------------------------------------------------

void cRigidBodyNovodex::SetPosition(float x, float y, float z) {
  m_position = CVector(x, y, z);
  // Only a kinematic actor is moved, by a target the SDK carries it to in its next step. With a
  // dynamic or static actor just the member changes, and GetPosition keeps answering from the
  // actor.
  if (m_actor && m_state == 1) m_actor->moveGlobalPosition(ToPhysics(x, y, z));
}

void cRigidBodyNovodex::GetPosition(CVector& out) {
  out = m_actor ? FromPhysics(m_actor->getGlobalPosition()) : m_position;
}

void cRigidBodyNovodex::SetRotation(Quaternion rotation) {
  m_rotation = rotation;
  if (m_actor && m_state == 1) {
    NxMat33 orientation;
    m_actor->moveGlobalOrientation(*QuaternionToPhysicsMatrix(&orientation, rotation));
  }
}

void cRigidBodyNovodex::GetRotation(Quaternion& out) {
  if (m_actor) {
    PhysicsMatrixToQuaternion(&out, m_actor->getGlobalOrientation());
  } else {
    out = m_rotation;
  }
}

void cRigidBodyNovodex::SetTransform(Matrix44 transform) {
  // The translation sits in the fourth row, as D3DX transforms row vectors. The quaternion is
  // normalised before it is stored, while a kinematic actor gets the matrix itself.
  m_position = CVector(transform._41, transform._42, transform._43);
  Quaternion q;
  D3DXQuaternionRotationMatrix(&q, &transform);
  D3DXQuaternionNormalize(&m_rotation, &q);
  if (m_actor && m_state == 1) {
    NxMat34 pose;
    m_actor->moveGlobalPose(*MatrixToPhysicsPose(&pose, transform));
  }
}

void cRigidBodyNovodex::GetTransform(Matrix44& out) {
  if (m_actor) {
    PhysicsPoseToMatrix(&out, m_actor->getGlobalPose());
    return;
  }
  // Without an actor the matrix is built from the stored rotation and position; the rotation call
  // leaves the fourth row at zero translation, so it is filled in after it.
  D3DXMatrixRotationQuaternion(&out, &m_rotation);
  out._41 = m_position.x;
  out._42 = m_position.y;
  out._43 = m_position.z;
}

// ---- velocities, momenta, forces --------------------------------------------------------------

namespace {

// The four families: the actor's value set, read and added to, in engine space.
using ActorSet = void (NxActor::*)(const NxVec3&);
using ActorGet = NxVec3 (NxActor::*)() const;

void SetOn(NxActor* actor, ActorSet set, float x, float y, float z) {
  // Without an actor the value is dropped and not kept for a later build; GetFrom likewise answers
  // zero.
  if (actor) (actor->*set)(ToPhysics(x, y, z));
}

CVector GetFrom(NxActor* actor, ActorGet get) { return actor ? FromPhysics((actor->*get)()) : CVector(); }

// Reads, adds and writes back in engine space: a velocity of (1, 0, 0) with (0, 2, 0) added is set
// as (1, 2, 0).
void AddOn(NxActor* actor, ActorSet set, ActorGet get, float x, float y, float z) {
  if (!actor) return;
  const CVector v = GetFrom(actor, get);
  SetOn(actor, set, v.x + x, v.y + y, v.z + z);
}

}  // namespace

void cRigidBodyNovodex::SetLinearVelocity(float x, float y, float z) { SetOn(m_actor, &NxActor::setLinearVelocity, x, y, z); }
void cRigidBodyNovodex::AddLinearVelocity(float x, float y, float z) {
  AddOn(m_actor, &NxActor::setLinearVelocity, &NxActor::getLinearVelocity, x, y, z);
}
void cRigidBodyNovodex::GetLinearVelocity(CVector& out) { out = GetFrom(m_actor, &NxActor::getLinearVelocity); }
void cRigidBodyNovodex::SetAngularVelocity(float x, float y, float z) {
  SetOn(m_actor, &NxActor::setAngularVelocity, x, y, z);
}
void cRigidBodyNovodex::AddAngularVelocity(float x, float y, float z) {
  AddOn(m_actor, &NxActor::setAngularVelocity, &NxActor::getAngularVelocity, x, y, z);
}
void cRigidBodyNovodex::GetAngularVelocity(CVector& out) { out = GetFrom(m_actor, &NxActor::getAngularVelocity); }
void cRigidBodyNovodex::SetLinearMomentum(float x, float y, float z) { SetOn(m_actor, &NxActor::setLinearMomentum, x, y, z); }
void cRigidBodyNovodex::AddLinearMomentum(float x, float y, float z) {
  AddOn(m_actor, &NxActor::setLinearMomentum, &NxActor::getLinearMomentum, x, y, z);
}
void cRigidBodyNovodex::GetLinearMomentum(CVector& out) { out = GetFrom(m_actor, &NxActor::getLinearMomentum); }
void cRigidBodyNovodex::SetAngularMomentum(float x, float y, float z) {
  SetOn(m_actor, &NxActor::setAngularMomentum, x, y, z);
}
void cRigidBodyNovodex::AddAngularMomentum(float x, float y, float z) {
  AddOn(m_actor, &NxActor::setAngularMomentum, &NxActor::getAngularMomentum, x, y, z);
}
void cRigidBodyNovodex::GetAngularMomentum(CVector& out) { out = GetFrom(m_actor, &NxActor::getAngularMomentum); }

void cRigidBodyNovodex::Push(const CVector& force, const CVector& point, NxForceMode mode, bool local) {
  if (!m_actor) return;
  NxVec3 f, p;
  ToPhysicsVector(&f, force);
  ToPhysicsVector(&p, point);
  // The flag picks the frame of the point; the force is in world directions either way. The final
  // true wakes a sleeping body.
  if (local) {
    m_actor->addForceAtLocalPos(f, p, mode, true);
  } else {
    m_actor->addForceAtPos(f, p, mode, true);
  }
}

void cRigidBodyNovodex::SetLinearDamping(float damping) {
  // Stored even without an actor, because BuildActor, SetDynamic and Save take the value from
  // here.
  m_linearDamping = damping;
  if (m_actor) m_actor->setLinearDamping(damping);
}

void cRigidBodyNovodex::SetAngularDamping(float damping) {
  m_angularDamping = damping;
  if (m_actor) m_actor->setAngularDamping(damping);
}

// ---- shape queries ----------------------------------------------------------------------------

void cRigidBodyNovodex::SetSkinWidth(float factor) {
  m_skinWidthFactor = factor;
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  if (!m_actor || !sdk) return;
  // The factor scales the SDK's global skin width: 0.5 with a parameter of 0.02 gives 0.01. The
  // parameter is read now, so a later change of it is not followed until the next call.
  const float skin = factor * sdk->getParameter(NX_SKIN_WIDTH);
  for (NxU32 i = 0; i < m_actor->getNbShapes(); ++i) m_actor->getShapes()[i]->setSkinWidth(skin);
}

bool cRigidBodyNovodex::ShapeMatrix(int32_t index, Matrix44& world, const cGeoAabb** item) {
  // Finds the bounds item that belongs to shape index and builds that shape's world matrix. On
  // false, neither the matrix nor the item may be used.
  if (!m_actor || index < 0 || index >= GetShapeCount()) return false;
  int32_t k = 0;
  for (cListItem* it = m_firstBounds; it; it = it->GetNext(), ++k) {
    if (k != index) continue;
    NxShape* shape = m_actor->getShapes()[index];
    if (!shape) return false;
    // The shape's own pose is used, not the actor's, because the bounds are in the shape's frame.
    const NxMat34 pose = shape->getGlobalPose();
    Quaternion q;
    PhysicsMatrixToQuaternion(&q, pose.M);
    D3DXMatrixRotationQuaternion(&world, &q);
    const CVector t = FromPhysics(pose.t);
    world._41 = t.x;
    world._42 = t.y;
    world._43 = t.z;
    *item = static_cast<const cGeoAabb*>(it);
    return true;
  }
  return false;
}

bool cRigidBodyNovodex::GetShapeFrame(int32_t index, Matrix44& world, CVector& min, CVector& max) {
  const cGeoAabb* item = nullptr;
  if (!ShapeMatrix(index, world, &item)) return false;
  // These corners are in the shape's frame; world carries them out. On failure min and max keep
  // what the caller had.
  min = item->min;
  max = item->max;
  return true;
}

void cRigidBodyNovodex::GetShapeCenter(CVector& out, int32_t index) {
  out = CVector();
  Matrix44 world;
  const cGeoAabb* item = nullptr;
  if (!ShapeMatrix(index, world, &item)) return;
  // The midpoint is taken in the shape's frame and then transformed, so it stays right for a
  // rotated shape. A bad index leaves the zero set above.
  const CVector centre((item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2,
                       (item->min.z + item->max.z) / 2);
  D3DXVec3TransformCoord(&out, &centre, &world);
}

void cRigidBodyNovodex::GetShapeFootprint(int32_t index, CVector* direction, CVector* centre, float* length,
                                          float* width) {
  // The centre is optional and, unlike the other three outputs, gets no default when nothing is
  // found.
  if (!direction || !length || !width) return;
  *direction = CVector(1.0f, 0.0f, 0.0f);
  *length = 0.0f;
  *width = 0.0f;
  Matrix44 world;
  const cGeoAabb* item = nullptr;
  if (ShapeMatrix(index, world, &item)) FindFootprint(world, item->min, item->max, direction, centre, length, width, 1);
}

// The outline edges of the box seen from above: the one whose rectangle (its extent along the
// edge times the extent across it) is smallest.
void cRigidBodyNovodex::FindFootprint(const Matrix44& world, const CVector& min, const CVector& max,
                                      CVector* direction, CVector* centre, float* length, float* width, int mode) {
  CVector corners[8];
  for (int i = 0; i < 8; ++i) {
    // Bits follow the corner numbers: corner 5 is 1 + 4, so it has the maximum x, maximum y and
    // minimum z.
    const CVector local((i & 1) ? max.x : min.x, (i & 4) ? max.y : min.y, (i & 2) ? max.z : min.z);
    D3DXVec3TransformCoord(&corners[i], &local, &world);
  }
  // Rectangles of this area or more are never chosen; the outputs then stay as they were.
  float best = 1000000.0f;
  bool found = false;
  CVector bestDirection, bestCentre;
  float bestLength = 0.0f, bestWidth = 0.0f;
  for (int e = 0; e < 12; ++e) {
    const CVector& a = corners[kBoxEdges[2 * e]];
    const CVector& b = corners[kBoxEdges[2 * e + 1]];
    CVector d(b.x - a.x, b.y - a.y, b.z - a.z);
    const float edge = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A flat box has edges without length, which give no direction to divide by.
    if (edge <= 0.001f) continue;
    d = CVector(d.x / edge, d.y / edge, d.z / edge);
    // Across the edge, horizontally: d x (0, 1, 0).
    CVector p(-d.z, 0.0f, d.x);
    const float across = std::sqrt(p.x * p.x + p.z * p.z);
    // A vertical edge has no horizontal perpendicular, so it cannot be an outline direction.
    if (across < 1e-6f) continue;
    p = CVector(p.x / across, 0.0f, p.z / across);
    // All four may start at 0 because corner a itself projects to 0 on both axes.
    float sMin = 0, sMax = 0, tMin = 0, tMax = 0;
    bool above = false, below = false;
    for (const CVector& c : corners) {
      const CVector r(c.x - a.x, c.y - a.y, c.z - a.z);
      const float s = d.x * r.x + d.y * r.y + d.z * r.z;
      const float t = p.x * r.x + p.z * r.z;
      sMin = std::min(sMin, s);
      sMax = std::max(sMax, s);
      tMin = std::min(tMin, t);
      tMax = std::max(tMax, t);
      above = above || t > 1e-6f;
      below = below || t < -1e-6f;
    }
    // An outline edge has all corners on one side of it, so exactly one flag is set. Corners on
    // both sides mean the edge crosses the outline's interior; none on either side means the box
    // has no width there.
    if (mode == 1 && (above == below)) continue;
    const float score = (sMax - sMin) * (tMax - tMin);
    // Ties keep the earlier edge. An upright box of 4 along x and 2 along z scores 8 on every
    // horizontal edge, so the first, along x, wins with length 4 and width 2. With the sizes
    // swapped the length is 2, so it is not always the longer side.
    if (score >= best) continue;
    best = score;
    found = true;
    bestDirection = d;
    const float ms = (sMin + sMax) / 2, mt = (tMin + tMax) / 2;
    // Half the extents along and across lead from corner a to the middle of the rectangle. The
    // across direction has no y, so for an upright box the centre stays at the height of the
    // chosen edge.
    bestCentre = CVector(a.x + d.x * ms + p.x * mt, a.y + d.y * ms, a.z + d.z * ms + p.z * mt);
    bestLength = sMax - sMin;
    bestWidth = tMax - tMin;
  }
  if (!found) return;
  *direction = bestDirection;
  if (centre) *centre = bestCentre;
  *length = bestLength;
  *width = bestWidth;
}

void cRigidBodyNovodex::GetBounds(Aabb& out) {
  // Starts inside out, so the first corner sets both ends; if no shape adds one, the check at the
  // end returns a default box.
  out = Aabb(CVector(10000, 10000, 10000), CVector(-10000, -10000, -10000));
  if (m_actor) {
    int32_t k = 0;
    for (cListItem* it = m_firstBounds; it; it = it->GetNext(), ++k) {
      Matrix44 world;
      const cGeoAabb* item = nullptr;
      if (!ShapeMatrix(k, world, &item)) continue;
      // All eight corners are needed because a rotated box has its extremes at any of them. The
      // result can exceed the shape: a sphere with bounds of -1 to 1, turned 45 degrees about y,
      // reaches about 1.414 in x.
      for (int i = 0; i < 8; ++i) {
        const CVector local((i & 1) ? item->max.x : item->min.x, (i & 4) ? item->max.y : item->min.y,
                            (i & 2) ? item->max.z : item->min.z);
        CVector w;
        D3DXVec3TransformCoord(&w, &local, &world);
        out.min = CVector(std::min(out.min.x, w.x), std::min(out.min.y, w.y), std::min(out.min.z, w.z));
        out.max = CVector(std::max(out.max.x, w.x), std::max(out.max.y, w.y), std::max(out.max.z, w.z));
      }
    }
  }
  if (out.max.x < out.min.x || out.max.y < out.min.y || out.max.z < out.min.z) out = Aabb();
}

// ---- the record -------------------------------------------------------------------------------

int32_t cRigidBodyNovodex::GetSaveSize() {
  // The 69 is the 68-byte header plus the name's terminator. A body named with 3 letters, without
  // actor or geometries, takes 72 bytes. Save writes up to this size, so the caller's buffer must
  // have it.
  int32_t size = 69 + static_cast<int32_t>(std::strlen(m_name)) + (m_actor ? 240 : 0);
  for (cListItem* item = m_firstGeometry; item; item = item->GetNext()) {
    size += 4 + static_cast<cGeometryNovodex*>(item)->GetSerializedSize();
  }
  return size;
}

void cRigidBodyNovodex::Save(void* record) {
  if (!record) return;
  auto* bytes = static_cast<uint8_t*>(record);
  RecordWriter w(bytes);
  const auto length = static_cast<uint32_t>(std::strlen(m_name));
  w.U32(0, kRecordHeader);
  w.U32(4, length);
  w.U8(8, m_actor ? 1 : 0);
  // The members go in here; the actor's live pose is saved in its image, which the loader uses for
  // the new actor.
  w.Floats(12, &m_position.x, 3);
  w.Floats(24, &m_rotation.x, 4);
  w.U32(40, static_cast<uint32_t>(m_state));
  w.F32(52, m_linearDamping);
  w.F32(56, m_angularDamping);
  w.U8(60, m_registered);
  w.U8(61, m_reportFlag);
  w.U32(64, static_cast<uint32_t>(m_geometryCount));
  w.Bytes(68, m_name, length + 1);
  size_t at = 69 + length;
  if (m_actor) {
    NxActorDesc actor;
    NxBodyDesc body;
    // Both images are written whenever there is an actor, even a static one, so the geometries
    // start at the offset the loader expects.
    m_actor->saveToDesc(actor);
    m_actor->saveBodyToDesc(body);
    WriteActorImage(w, at, actor);
    WriteBodyImage(w, at + kActorImage, body);
    at += kActorImage + kBodyImage;
  }
  for (cListItem* item = m_firstGeometry; item; item = item->GetNext()) {
    const auto* geometry = static_cast<cGeometryNovodex*>(item);
    const int32_t size = geometry->GetSerializedSize();
    // The size ahead of the bytes lets the loader check a geometry's range before reading it and
    // step on to the next.
    w.U32(at, static_cast<uint32_t>(size));
    geometry->Serialize(bytes + at + 4);
    at += 4 + size_t(size);
  }
}

}  // namespace tln
