/*
 * Holds objects made of simple and mesh shapes, turns each object into one static physics actor,
 * and tells from a touched shape which object it belongs to. The Add methods only copy data into
 * an entry of the object table, and the setters only store values; nothing reaches the physics
 * scene until CookObject, which releases what an earlier cooking made and builds again. Cooking
 * writes the object's id into the user data of each physics shape, and the lookup methods decode
 * it later. Loaded shapes share that user data field in a separate number range. Clear empties all
 * tables and also serves as the destructor's work.
 */
#include "physics/objects/StaticGeometryNovodex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/Log.h"
#include "physics/IPhysicMaterial.h"
#include "platform/d3dx/d3dxmath.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/CookerNovodex.h"

namespace tln {

static_assert(sizeof(intptr_t) == 8, "shape user data holds the loaded-shape mark above 32 bits");

namespace {

// Returned by the Add methods when the object index lies outside the table; nothing has been
// stored then.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr float kMinimumHalfWidth = 0.15f;

// The axis-aligned bounds of points; all zero without points.
Aabb PointBounds(const std::vector<CVector>& points) {
  // The limits start inverted so that the first point replaces both. This holds for coordinates
  // within -10000 to 10000, the range the start values span.
  CVector lo(10000.0f, 10000.0f, 10000.0f), hi(-10000.0f, -10000.0f, -10000.0f);
  for (const CVector& p : points) {
    lo = CVector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi = CVector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
  }
  // Without points the limits are still inverted, which is how the empty case is recognised.
  if (hi.x < lo.x || hi.y < lo.y || hi.z < lo.z) return Aabb();
  return Aabb(lo, hi);
}

// The bounds of the box from -half to +half turned by the rotation and moved to the position.
Aabb PlacedBoxBounds(const CVector& half, const Quaternion& rotation, const CVector& position) {
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &rotation);
  std::vector<CVector> corners;
  for (int i = 0; i < 8; ++i) {
    // The three low bits of i pick the sign on each axis, so i = 5 (binary 101) gives the corner
    // +x, -y, +z.
    const CVector local((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z);
    CVector turned;
    // Transforming as a normal applies only the rotation; the position is added afterwards.
    D3DXVec3TransformNormal(&turned, &local, &m);
    corners.push_back(turned + position);
  }
  return PointBounds(corners);
}

// An axis narrower than twice the half width becomes -half..+half around the object's origin.
void EnforceMinimumExtent(Aabb& box, float half) {
  float* lo[3] = {&box.min.x, &box.min.y, &box.min.z};
  float* hi[3] = {&box.max.x, &box.max.y, &box.max.z};
  for (int i = 0; i < 3; ++i) {
    // With a half width of 0.15 the threshold is 0.3: an axis 0.2 wide is replaced, one 0.4 wide
    // is left alone. Each axis is judged separately.
    if (*hi[i] - *lo[i] < 2.0f * half) {
      *lo[i] = -half;
      *hi[i] = half;
    }
  }
}

float Largest(const CVector& v) { return std::max(v.x, std::max(v.y, v.z)); }

}  // namespace

cStaticGeometryNovodex::cStaticGeometryNovodex(cEngineNovodex* engine, NxScene* scene)
    : m_engine(engine), m_scene(scene) {}

// Clear goes through the raw engine and scene pointers, so both must outlive this object unless
// they are null.
cStaticGeometryNovodex::~cStaticGeometryNovodex() { Clear(); }

void cStaticGeometryNovodex::Log(const char* text) const {
  if (m_log) KernelLog(".\\primitives\\staticgeometry_novodex", __LINE__, text, 18);
}

// Checks only the range, not the used flag. The pointer goes into the table's own storage, so it
// must not be kept across CreateObject or RemoveObject.
cStaticGeometryNovodex::StaticObject* cStaticGeometryNovodex::Object(uint32_t object) {
  return object < m_objects.size() ? &m_objects[object] : nullptr;
}

NxActor* cStaticGeometryNovodex::GetObjectActor(uint32_t object) const {
  return object < m_objects.size() ? m_objects[object].actor : nullptr;
}

// Drops the actor pointer without releasing the actor and leaves the shapes alone. A reused entry
// is ready for this because RemoveObject has already released its physics and cleared its shapes.
void cStaticGeometryNovodex::ResetObject(StaticObject& object) {
  object.position = CVector();
  object.scale = CVector(1.0f, 1.0f, 1.0f);
  object.rotation = Quaternion();
  object.id = -1;
  object.actor = nullptr;
}

uint32_t cStaticGeometryNovodex::CreateObject() {
  const uint32_t index = TakeEntry(m_objects, m_freeObjects);
  m_objects[index].used = true;
  ResetObject(m_objects[index]);
  return index;
}

// The kinds are 1 for a box, 2 for a sphere, 4 for a convex and 6 for a triangle mesh. The
// returned pointer is good only until the next shape is appended to the same object, as the vector
// may move.
cStaticGeometryNovodex::StaticShape* cStaticGeometryNovodex::AppendShape(uint32_t object, int32_t kind,
                                                                         CVector position, Quaternion rotation,
                                                                         IPhysicMaterial* material,
                                                                         IPhysicCollisionGroup* group) {
  StaticObject* o = Object(object);
  if (!o) return nullptr;
  StaticShape& s = o->shapes.emplace_back();
  // A missing material falls back to the one the engine finds for a null name, and to index 0 if
  // there is none. The material index is fixed here, while the group stays a pointer and becomes a
  // number only at cooking.
  s.material = material ? material : (m_engine ? m_engine->FindMaterial(nullptr) : nullptr);
  s.materialIndex = s.material ? static_cast<int32_t>(s.material->GetMaterialIndex()) : 0;
  s.group = group;
  s.kind = kind;
  s.position = position;
  s.rotation = rotation;
  return &s;
}

uint32_t cStaticGeometryNovodex::AddBox(uint32_t object, CVector position, Quaternion rotation, float halfX,
                                        float halfY, float halfZ, IPhysicMaterial* material,
                                        IPhysicCollisionGroup* group) {
  StaticShape* s = AppendShape(object, 1, position, rotation, material, group);
  if (!s) return kNoIndex;
  s->extents = CVector(halfX, halfY, halfZ);
  s->bounds = PlacedBoxBounds(s->extents, rotation, position);
  EnforceMinimumExtent(s->bounds, kMinimumHalfWidth);
  return static_cast<uint32_t>(m_objects[object].shapes.size() - 1);
}

uint32_t cStaticGeometryNovodex::AddSphere(uint32_t object, CVector position, Quaternion rotation, float radius,
                                           IPhysicMaterial* material, IPhysicCollisionGroup* group) {
  StaticShape* s = AppendShape(object, 2, position, rotation, material, group);
  if (!s) return kNoIndex;
  // Only x carries the radius; BuildObjectActor reads it from there.
  s->extents = CVector(radius, 0.0f, 0.0f);
  // The bounds enclose the cube around the sphere, turned with the rotation, so they can exceed
  // the sphere: radius 1 turned 45 degrees about z reaches about 1.41 on x and y.
  s->bounds = PlacedBoxBounds(CVector(radius, radius, radius), rotation, position);
  EnforceMinimumExtent(s->bounds, kMinimumHalfWidth);
  return static_cast<uint32_t>(m_objects[object].shapes.size() - 1);
}

uint32_t cStaticGeometryNovodex::AddTriangleMesh(uint32_t object, CVector position, Quaternion rotation,
                                                 int32_t vertexCount, int32_t vertexStride, const void* vertices,
                                                 int32_t triangleCount, int32_t, const void* triangles,
                                                 IPhysicMaterial* material, IPhysicCollisionGroup* group) {
  const uint32_t index = AddConvex(object, position, rotation, vertexCount, vertexStride, vertices, material, group);
  if (index == kNoIndex) return kNoIndex;
  StaticShape& s = m_objects[object].shapes[index];
  // AddConvex has stored the placed vertices as kind 4. The kind changes even if the triangles are
  // then refused, so that such a shape is skipped at cooking instead of being cooked as a convex.
  s.kind = 6;
  // Consecutive triples, whatever the stride given: every caller packs them.
  if (triangles && triangleCount > 0 && triangleCount <= cCookerNovodex::kMaxTriangles) {
    s.triangles.resize(size_t(triangleCount) * 3);
    std::memcpy(s.triangles.data(), triangles, s.triangles.size() * sizeof(uint32_t));
  }
  return index;
}

uint32_t cStaticGeometryNovodex::AddConvex(uint32_t object, CVector position, Quaternion rotation,
                                           int32_t vertexCount, int32_t vertexStride, const void* vertices,
                                           IPhysicMaterial* material, IPhysicCollisionGroup* group) {
  StaticShape* s = AppendShape(object, 4, position, rotation, material, group);
  if (!s) return kNoIndex;
  // Model data: a count that fits and a stride that holds a point, or no points at all.
  if (vertices && vertexCount > 0 && vertexCount <= cCookerNovodex::kMaxPoints &&
      vertexStride >= static_cast<int32_t>(sizeof(CVector))) {
    Matrix44 m;
    D3DXMatrixRotationQuaternion(&m, &rotation);
    s->vertices.resize(static_cast<size_t>(vertexCount));
    for (size_t i = 0; i < s->vertices.size(); ++i) {
      CVector p, turned;
      // Copying bytes allows any stride and alignment: with a stride of 32, point 2 is read from
      // byte 64 on.
      std::memcpy(&p, static_cast<const uint8_t*>(vertices) + i * size_t(vertexStride), sizeof p);
      D3DXVec3TransformNormal(&turned, &p, &m);
      // The shape's placement is worked into the vertices here, so cooking sets no local pose for
      // mesh shapes. Setting one as well would place them twice.
      s->vertices[i] = turned + position;
    }
  }
  // Refused vertex data still leaves a shape with a valid index; its zero bounds are widened to
  // the minimum and cooking passes over it.
  s->bounds = PointBounds(s->vertices);
  EnforceMinimumExtent(s->bounds, kMinimumHalfWidth);
  return static_cast<uint32_t>(m_objects[object].shapes.size() - 1);
}

// Like the scale, rotation and id setters, this changes only the stored value. An actor already
// built keeps its old state until CookObject runs again.
void cStaticGeometryNovodex::SetObjectPosition(uint32_t object, float x, float y, float z) {
  if (StaticObject* o = Object(object)) o->position = CVector(x, y, z);
}

void cStaticGeometryNovodex::SetObjectScale(uint32_t object, float x, float y, float z) {
  if (StaticObject* o = Object(object)) o->scale = CVector(x, y, z);
}

void cStaticGeometryNovodex::SetObjectRotation(uint32_t object, float x, float y, float z, float w) {
  if (StaticObject* o = Object(object)) o->rotation = Quaternion(x, y, z, w);
}

void cStaticGeometryNovodex::SetObjectId(uint32_t object, int32_t id) {
  if (StaticObject* o = Object(object)) o->id = id;
}

void cStaticGeometryNovodex::SetShapeSubId(uint32_t object, uint32_t shape, int32_t subId) {
  StaticObject* o = Object(object);
  if (o && shape < o->shapes.size()) o->shapes[shape].subId = subId;
}

void cStaticGeometryNovodex::CookObject(uint32_t object) {
  StaticObject* o = Object(object);
  if (!o) return;
  // Building overwrites the actor and mesh pointers, so the old ones must be released first or
  // they would be lost.
  ReleaseObjectPhysics(*o);
  BuildObjectActor(*o);
}

void cStaticGeometryNovodex::ReleaseObjectPhysics(StaticObject& object) {
  // The actor goes before the meshes because its shapes still refer to them. All pointers are
  // nulled afterwards, so a second call releases nothing twice.
  if (object.actor && m_scene) m_scene->releaseActor(*object.actor);
  object.actor = nullptr;
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  for (StaticShape& s : object.shapes) {
    if (sdk && s.triangleMesh) sdk->releaseTriangleMesh(*s.triangleMesh);
    if (sdk && s.convexMesh) sdk->releaseConvexMesh(*s.convexMesh);
    s.triangleMesh = nullptr;
    s.convexMesh = nullptr;
  }
}

int32_t cStaticGeometryNovodex::GroupNumber(IPhysicCollisionGroup* group) const {
  if (!group && m_engine) group = m_engine->FindCollisionGroupEither(nullptr, "Default");
  // The cast is unchecked: every group passed in must be a cCollisionGroupNovodex. No group at
  // all, or a negative index, gives group 0.
  const int32_t number = group ? static_cast<cCollisionGroupNovodex*>(group)->GetGroupIndex() : 0;
  return number < 0 ? 0 : number;
}

NxActor* cStaticGeometryNovodex::CreateStaticActor(const std::vector<NxShapeDesc*>& shapes) {
  if (shapes.empty() || !m_scene) return nullptr;
  // The descriptor is given no body, which is what makes the actor static. It holds plain
  // pointers, so the caller's shape descriptors must live until createActor returns.
  NxActorDesc desc;
  desc.shapes = shapes;
  NxActor* actor = m_scene->createActor(desc);
  // The cast to IPhysicPrimitive comes before the conversion to void*, so a reader must take the
  // pointer back as exactly that type.
  if (actor) actor->userData = static_cast<IPhysicPrimitive*>(this);
  return actor;
}

void cStaticGeometryNovodex::BuildObjectActor(StaticObject& object) {
  auto* cooker = m_engine ? static_cast<cCookerNovodex*>(m_engine->GetCooker()) : nullptr;
  if (!cooker) return;
  const std::string id = std::to_string(object.id);
  Log(("Cooking geometry for objId = '" + id + "' ...").c_str());
  NxActorDesc actor;
  MakePhysicsPose(&actor.globalPose, object.position, object.rotation);
  // Owns the descriptors while actor.shapes lists them as plain pointers; both must last until
  // createActor has run.
  std::vector<std::unique_ptr<NxShapeDesc>> made;
  for (StaticShape& s : object.shapes) {
    const NxCollisionGroup group = static_cast<NxCollisionGroup>(GroupNumber(s.group));
    // Measured from the vertices, before the object's scale, and not from s.bounds, whose axes
    // have been widened to at least 0.3 and would never fall below the limit. Being too small only
    // logs a line; the shape is still cooked.
    const Aabb b = PointBounds(s.vertices);
    const CVector size = b.max - b.min;
    if (size.x < kBoundingBoxLimit || size.y < kBoundingBoxLimit || size.z < kBoundingBoxLimit) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%.3f", double(kBoundingBoxLimit));
      Log(("Can't cook geometry for object with id '" + id + "'" +
           ". The geometry is too small (now BoundigBox limit is (" + limit + ")")
              .c_str());
    }
    std::unique_ptr<NxShapeDesc> desc;
    const auto keep = [&](const void* bytes, int32_t size) {
      const auto* at = static_cast<const uint8_t*>(bytes);
      // A null pointer or a size of zero or less leaves the stored bytes empty.
      s.cooked.assign(at, at + (at && size > 0 ? size : 0));
    };
    if (s.kind == 6 && !s.vertices.empty() && !s.triangles.empty()) {
      // Both strides are 12 bytes: three floats for a point, three 32-bit indices for a triangle.
      cooker->CookTriangleMesh(object.scale, static_cast<int32_t>(s.vertices.size()), 12, s.vertices.data(),
                               static_cast<int32_t>(s.triangles.size() / 3), 12, s.triangles.data(), 0.0f);
      s.triangleMesh = cooker->CreateTriangleMesh();
      if (s.triangleMesh) {
        // The cooked bytes belong to the cooker, so they are copied before ReleaseCookedData,
        // which runs whether or not a mesh was created.
        keep(cooker->GetCookedData(), cooker->GetCookedSize());
        auto mesh = std::make_unique<NxTriangleMeshShapeDesc>();
        mesh->meshData = s.triangleMesh;
        mesh->meshFlags = kTriangleMeshFlags;
        desc = std::move(mesh);
      }
      cooker->ReleaseCookedData();
    } else if (s.kind == 4 && !s.vertices.empty()) {
      cooker->CookConvexMeshPacked(object.scale, static_cast<int32_t>(s.vertices.size()), s.vertices.data(), 0.0f);
      s.convexMesh = cooker->CreateConvexMesh();
      if (s.convexMesh) {
        keep(cooker->GetCookedData(), cooker->GetCookedSize());
        auto mesh = std::make_unique<NxConvexShapeDesc>();
        mesh->meshData = s.convexMesh;
        desc = std::move(mesh);
      }
      cooker->ReleaseCookedData();
    } else if (s.kind == 1 || s.kind == 2) {
      // Boxes and spheres bypass the cooker, which is handed the scale for meshes, so the scale is
      // applied here by hand. An offset of 3 on x with a scale of 2 becomes 6.
      const CVector at(s.position.x * object.scale.x, s.position.y * object.scale.y, s.position.z * object.scale.z);
      if (s.kind == 1) {
        auto box = std::make_unique<NxBoxShapeDesc>();
        // The scale acts along the box's own axes, before its rotation.
        box->dimensions = NxVec3{s.extents.x * object.scale.x, s.extents.y * object.scale.y,
                                 s.extents.z * object.scale.z};
        desc = std::move(box);
      } else {
        auto sphere = std::make_unique<NxSphereShapeDesc>();
        // A sphere cannot be stretched, so the largest factor counts: radius 0.5 with scale (1, 3,
        // 2) gives 1.5.
        sphere->radius = s.extents.x * Largest(object.scale);
        desc = std::move(sphere);
      }
      MakePhysicsPose(&desc->localPose, at, s.rotation);
    }
    // Shapes without usable data or whose mesh could not be created are left out, and the rest
    // still form the actor.
    if (!desc) continue;
    desc->materialIndex = static_cast<NxMaterialIndex>(s.materialIndex);
    desc->shapeFlags = kShapeFlags;
    desc->userData = CookedShapeUserData(object.id);
    desc->group = group;
    // Moving the unique_ptr on the next line does not move the descriptor, so this pointer stays
    // valid.
    actor.shapes.push_back(desc.get());
    made.push_back(std::move(desc));
  }
  if (!actor.shapes.empty() && m_scene) {
    object.actor = m_scene->createActor(actor);
    if (object.actor) object.actor->userData = static_cast<IPhysicPrimitive*>(this);
  }
  Log(("Cooking geometry for objId = '" + id + "': done").c_str());
}

void cStaticGeometryNovodex::RemoveObject(uint32_t object) {
  StaticObject* o = Object(object);
  if (!o) return;
  ReleaseObjectPhysics(*o);
  // Needed because CreateObject may hand this entry out again and ResetObject does not clear
  // shapes.
  o->shapes.clear();
  o->used = false;
  // Other objects keep their indices. With three objects, removing 1 puts it on the free stack for
  // the next CreateObject, while removing 2 shrinks the table to two entries. The pointer o must
  // not be used after this.
  GiveBackEntry(m_objects, m_freeObjects, object);
}

const cStaticGeometryNovodex::LoadedShape* cStaticGeometryNovodex::LoadedShapeOf(const NxShape* shape) const {
  const intptr_t u = shape ? reinterpret_cast<intptr_t>(shape->userData) : 0;
  if (u < kLoadedShapeMark) return nullptr;
  // Loaded shape 5 is stored as the mark plus 5. Negated ids reach at most 2^31, far below the
  // mark of 2^40, so the two ranges cannot meet; an index past the table gives null.
  const auto index = static_cast<uintptr_t>(u - kLoadedShapeMark);
  return index < m_loadedShapes.size() ? &m_loadedShapes[index] : nullptr;
}

// An object with id 7 has -7 in its shapes and reads back as 7. Id 0 is stored as a null pointer,
// so any shape with null user data also reads as object 0; the caller must know that the shape
// belongs to a static geometry.
int32_t cStaticGeometryNovodex::GetObjectIdByShape(const NxShape* shape) const {
  if (!shape) return -1;
  const intptr_t u = reinterpret_cast<intptr_t>(shape->userData);
  if (u < kLoadedShapeMark) {
    // A cooked object's id, negated; anything else is no shape of these.
    return u >= -intptr_t{INT32_MAX} && u <= -intptr_t{INT32_MIN} ? static_cast<int32_t>(-u) : -1;
  }
  const LoadedShape* loaded = LoadedShapeOf(shape);
  return loaded ? loaded->objectId : -1;
}

int32_t cStaticGeometryNovodex::GetSubIdByShape(const NxShape* shape) const {
  // Only loaded shapes carry a sub id that can be found this way; a shape cooked from an object
  // gives -1, whatever SetShapeSubId stored.
  const LoadedShape* loaded = LoadedShapeOf(shape);
  return loaded ? loaded->subId : -1;
}

int32_t cStaticGeometryNovodex::ObjectIdOfShape(IPhysicPrimitive* owner, const NxShape* shape) {
  // The type is tested before the downcast, which has no check of its own. The owner must also be
  // the geometry that made the shape, since a loaded shape's index is looked up in the owner's
  // table.
  if (!owner || owner->GetType() != PHYSIC_STATIC_GEOMETRY) return -1;
  return static_cast<cStaticGeometryNovodex*>(static_cast<IPhysicStaticGeometry*>(owner))->GetObjectIdByShape(shape);
}

int32_t cStaticGeometryNovodex::SubIdOfShape(IPhysicPrimitive* owner, const NxShape* shape) {
  if (!owner || owner->GetType() != PHYSIC_STATIC_GEOMETRY) return -1;
  return static_cast<cStaticGeometryNovodex*>(static_cast<IPhysicStaticGeometry*>(owner))->GetSubIdByShape(shape);
}

void cStaticGeometryNovodex::Clear() {
  for (StaticObject& o : m_objects) ReleaseObjectPhysics(o);
  m_objects.clear();
  m_freeObjects.clear();
  m_regions.clear();
  m_freeRegions.clear();
  for (auto& box : m_boxes) {
    // Activators and actors are released while the boxes still exist, as only the boxes hold these
    // pointers.
    if (box->activator && m_engine) m_engine->ReleaseActivator(box->activator);
    if (box->actor && m_scene) m_scene->releaseActor(*box->actor);
  }
  m_boxes.clear();
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  // Loaded meshes go last, after the box actors whose shapes may use them. The mode and the log
  // switch survive a Clear.
  for (LoadedShape& s : m_loadedShapes) {
    if (sdk && s.triangleMesh) sdk->releaseTriangleMesh(*s.triangleMesh);
    if (sdk && s.convexMesh) sdk->releaseConvexMesh(*s.convexMesh);
  }
  m_loadedShapes.clear();
}

}  // namespace tln
