// Shapes of rigid bodies: their descriptions, meshes from cooked bytes, and their records.
#include "physics/primitives/GeometryNovodex.h"

#include <cmath>
#include <vector>

#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/MaterialNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/primitives/RecordBytes.h"

namespace tln {

namespace {

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kShapeUser = 0xFFFFFFFFu;
constexpr NxU32 kPlaceholderFlags = NX_SF_VISUALIZATION | NX_SF_DISABLE_COLLISION;
constexpr NxU32 kShapeFlags = NX_SF_VISUALIZATION | NX_SF_FEATURE_INDICES | NX_SF_POINT_CONTACT_FORCE;
// Fields of the single types start at 124: a sphere adds one float (128), a box three floats and a
// capsule two floats and its flags (136 each), a convex two words (132) with its cooked bytes
// behind them.
constexpr size_t kSphereSize = 128, kBoxSize = 136, kConvexSize = 132;

// Gives the value that stands in the user data of shapes built here; a record holds the same 32
// bits at 96 in place of a pointer.
void* ShapeMarker() { return reinterpret_cast<void*>(static_cast<uintptr_t>(kShapeUser)); }

// The common fields at 20..123, field by field in the descriptor's 32-bit layout.
void WriteCommon(RecordWriter& w, const NxShapeDesc& d) {
  w.U32(16, 0);
  w.U32(20, d.type);
  w.Floats(24, &d.localPose.M.m[0][0], 9);
  w.Floats(60, &d.localPose.t.x, 3);
  w.U32(72, d.shapeFlags);
  w.U16(76, d.group);
  w.U16(78, d.materialIndex);
  w.U32(80, 0);
  w.F32(84, d.density);
  w.F32(88, d.mass);
  w.F32(92, d.skinWidth);
  w.U32(96, kShapeUser);
  w.U32(100, 0);
  for (int i = 0; i < 4; ++i) w.U32(104 + 4 * size_t(i), d.groupsMask[i]);
  w.U32(120, d.nonInteractingCompartmentTypes);
}

// The same fields back; the links (CCD skeleton, user data, name) are never taken from a record.
void ReadCommon(const RecordReader& r, NxShapeDesc& d) {
  r.Floats(24, &d.localPose.M.m[0][0], 9);
  r.Floats(60, &d.localPose.t.x, 3);
  d.shapeFlags = r.U32(72);
  d.group = r.U16(76);
  d.materialIndex = r.U16(78);
  d.density = r.F32(84);
  d.mass = r.F32(88);
  d.skinWidth = r.F32(92);
  d.userData = ShapeMarker();
  for (int i = 0; i < 4; ++i) d.groupsMask[i] = r.U32(104 + 4 * size_t(i));
  d.nonInteractingCompartmentTypes = r.U32(120);
}

}  // namespace

// Built without Settle, so pose, group, material and mass keep the descriptor's defaults; only the
// marker and the flags that switch collision off are set.
cGeometryNovodex::cGeometryNovodex(NxScene* scene) : m_scene(scene) {
  auto* box = new NxBoxShapeDesc();
  box->shapeFlags = kPlaceholderFlags;
  box->userData = ShapeMarker();
  m_desc = box;
  m_kind = 0;
}

// Picks the descriptor by kind and leaves pose, filtering and mass to Settle. An unknown kind
// returns before that with m_desc null and m_kind 0; the placeholder box is also kind 0, so the
// null descriptor is what tells them apart.
cGeometryNovodex::cGeometryNovodex(NxScene* scene, int32_t kind, float a, float b, float c, const CVector& position,
                                   const Quaternion& rotation, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                   float mass)
    : m_scene(scene) {
  NxShapeDesc* desc = nullptr;
  if (kind == 1) {
    auto* box = new NxBoxShapeDesc();
    box->dimensions = NxVec3{a, b, c};
    desc = box;
  } else if (kind == 2) {
    auto* sphere = new NxSphereShapeDesc();
    sphere->radius = a;
    desc = sphere;
  } else if (kind == 3) {
    auto* capsule = new NxCapsuleShapeDesc();
    capsule->radius = a;
    capsule->height = b;
    desc = capsule;
  }
  if (!desc) return;
  Settle(desc, position, rotation, material, group, mass);
  m_kind = kind;
}

cGeometryNovodex::cGeometryNovodex(NxScene* scene, int32_t request, int32_t size, const void* data,
                                   const CVector& position, const Quaternion& rotation, IPhysicMaterial* material,
                                   IPhysicCollisionGroup* group, float mass)
    : m_scene(scene), m_cooked(size, data) {
  // MakeMesh reads m_cooked, which the initializer list has filled by now, and leaves its new
  // descriptor in m_desc for Settle to complete.
  if (!MakeMesh(request)) return;
  Settle(m_desc, position, rotation, material, group, mass);
}

cGeometryNovodex::cGeometryNovodex(NxScene* scene, const CVector& scale, int32_t pointCount, const CVector* points,
                                   int32_t triangleCount, const int32_t* triangles, const CVector& position,
                                   const Quaternion& rotation, IPhysicMaterial* material, IPhysicCollisionGroup* group,
                                   float mass)
    : m_scene(scene) {
  if (pointCount <= 0 || !points) return;
  // The points in physics space, scaled per axis.
  std::vector<NxVec3> scaled(static_cast<size_t>(pointCount));
  for (size_t i = 0; i < scaled.size(); ++i) {
    // Scaling happens in engine axes, before the conversion: point (1, 2, 3) with scale (2, 1,
    // 0.5) is converted as (2, 2, 1.5).
    ToPhysicsVector(&scaled[i], CVector(points[i].x * scale.x, points[i].y * scale.y, points[i].z * scale.z));
  }
  bool cooked = false;
  // A non-null triangle list alone decides for a mesh; a count of 0 beside it gives an empty
  // geometry, not a convex.
  if (triangles) {
    if (triangleCount <= 0) return;
    NxTriangleMeshDesc desc;
    desc.numVertices = static_cast<NxU32>(pointCount);
    desc.numTriangles = static_cast<NxU32>(triangleCount);
    desc.points = scaled.data();
    desc.triangles = triangles;
    cooked = NxCookTriangleMesh(desc, m_cooked);
  } else {
    NxConvexMeshDesc desc;
    desc.numVertices = static_cast<NxU32>(pointCount);
    desc.points = scaled.data();
    cooked = NxCookConvexMesh(desc, m_cooked);
  }
  // These are request numbers, not kinds: request 7 ends as kind 6, request 5 as kind 5.
  if (!cooked || !MakeMesh(triangles ? 7 : 5)) return;
  Settle(m_desc, position, rotation, material, group, mass);
}

// Reads the fields into a fresh descriptor first and asks the reader afterwards whether the reads
// stayed in bounds and were finite. m_desc and m_kind are set only on success, so a refused record
// leaves an empty geometry of kind 0 and its descriptor is deleted.
cGeometryNovodex::cGeometryNovodex(NxScene* scene, const void* record, size_t size, const char** error)
    : m_scene(scene) {
  const char* reason = nullptr;
  const RecordReader r(record, size);
  const uint32_t kind = r.U32(8);
  if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize) {
    reason = "geometry record without its header";
  } else if (r.U8(12) == 0 || kind > 5) {
    // Empty geometries and triangle meshes save no shape.
  } else {
    NxShapeDesc* desc = nullptr;
    size_t end = 0;
    if (kind == 2) {
      auto* sphere = new NxSphereShapeDesc();
      sphere->radius = r.F32(124);
      desc = sphere;
      end = kSphereSize;
    } else if (kind == 3) {
      auto* capsule = new NxCapsuleShapeDesc();
      capsule->radius = r.F32(124);
      capsule->height = r.F32(128);
      capsule->flags = r.U32(132);
      desc = capsule;
      end = kBoxSize;
    } else if (kind <= 1) {
      // Kinds 0 and 1 share the box layout; a placeholder stays without collision through the
      // shape flags in its record.
      auto* box = new NxBoxShapeDesc();
      r.Floats(124, &box->dimensions.x, 3);
      desc = box;
      end = kBoxSize;
    } else {
      auto* convex = new NxConvexShapeDesc();
      convex->meshFlags = r.U32(128);
      desc = convex;
      // The cooked length at 4 counts towards the end, so the check below covers those bytes
      // before storeBuffer reads them: 500 cooked bytes need a record of 632.
      end = kConvexSize + r.U32(4);
    }
    ReadCommon(r, *desc);
    if (!r.Has(0, end) || !r.InBounds()) {
      reason = "geometry record runs past its bytes";
    } else if (!r.Ok()) {
      reason = "geometry record holds a value that is not finite";
    }
    if (reason) {
      delete desc;
    } else if (kind == 4 || kind == 5) {
      const uint32_t n = r.U32(4);
      m_cooked.storeBuffer(r.At(kConvexSize), n);
      NxPhysicsSDK* sdk = Sdk();
      m_convex = sdk && n ? sdk->createConvexMesh(m_cooked) : nullptr;
      if (!m_convex) {
        delete desc;
        reason = "geometry record: its cooked convex makes no mesh";
      } else {
        static_cast<NxConvexShapeDesc*>(desc)->meshData = m_convex;
        m_desc = desc;
        // A 4 stays a 4 when saved again. MakeMesh marks its convexes as 5, so kind 4 comes only
        // from records.
        m_kind = static_cast<int32_t>(kind);
      }
    } else {
      m_desc = desc;
      m_kind = static_cast<int32_t>(kind);
    }
  }
  // The reason is also null for a valid record without a shape, so an empty geometry alone does
  // not mean a bad record.
  if (error) *error = reason;
}

cGeometryNovodex::~cGeometryNovodex() { Release(); }

NxPhysicsSDK* cGeometryNovodex::Sdk() const { return m_scene ? m_scene->getPhysicsSDK() : nullptr; }

// Turns m_cooked into an SDK mesh and a new descriptor that refers to it. Pose, group, material
// and mass are still unset afterwards, so the caller has to run Settle next.
bool cGeometryNovodex::MakeMesh(int32_t request) {
  NxPhysicsSDK* sdk = Sdk();
  if (!sdk || m_cooked.GetSize() <= 0 || (request != 5 && request != 7)) return false;
  if (request == 5) {
    m_convex = sdk->createConvexMesh(m_cooked);
    if (!m_convex) return false;
    auto* desc = new NxConvexShapeDesc();
    desc->meshData = m_convex;
    desc->meshFlags = NX_MESH_SMOOTH_SPHERE_COLLISIONS;
    m_desc = desc;
    m_kind = 5;
    return true;
  }
  m_mesh = sdk->createTriangleMesh(m_cooked);
  if (!m_mesh) return false;
  auto* desc = new NxTriangleMeshShapeDesc();
  desc->meshData = m_mesh;
  desc->meshFlags = NX_MESH_SMOOTH_SPHERE_COLLISIONS;
  m_desc = desc;
  m_kind = 6;
  // A triangle mesh saves no shape, so its bytes are not kept.
  m_cooked.Clear();
  return true;
}

// Fills the fields common to the shapes and hands the descriptor to m_desc, which Release deletes.
// For meshes desc is already m_desc, and the last assignment changes nothing.
void cGeometryNovodex::Settle(NxShapeDesc* desc, const CVector& position, const Quaternion& rotation,
                              IPhysicMaterial* material, IPhysicCollisionGroup* group, float mass) {
  MakePhysicsPose(&desc->localPose, position, rotation);
  desc->shapeFlags = kShapeFlags;
  desc->userData = ShapeMarker();
  desc->group = group ? static_cast<NxCollisionGroup>(static_cast<cCollisionGroupNovodex*>(group)->GetGroupIndex()) : 0;
  NxMaterial* sdkMaterial = material ? static_cast<cMaterialNovodex*>(material)->GetNxMaterial() : nullptr;
  desc->materialIndex = sdkMaterial ? sdkMaterial->getMaterialIndex() : 0;
  // Mass and density exclude each other: mass 5 gives mass 5 and density 0, while mass 0 with a
  // material of density 2 gives density 2 and mass 0, so that the SDK derives the mass from the
  // volume.
  if (mass != 0.0f) {
    desc->density = 0.0f;
    desc->mass = mass;
  } else {
    desc->density = material ? material->GetDensity() : 0.0f;
    desc->mass = 0.0f;
  }
  m_desc = desc;
}

void cGeometryNovodex::Release() {
  // OnUnlink and the destructor both come here; the null descriptor makes the second call do
  // nothing. The descriptor goes before the mesh it points to.
  if (!m_desc) return;
  delete m_desc;
  m_desc = nullptr;
  NxPhysicsSDK* sdk = Sdk();
  if (m_convex && sdk) sdk->releaseConvexMesh(*m_convex);
  if (m_mesh && sdk) sdk->releaseTriangleMesh(*m_mesh);
  m_convex = nullptr;
  m_mesh = nullptr;
}

// Has to agree with what Serialize writes, since that method is given no buffer size to check. A
// convex with 500 cooked bytes takes 132 + 500 = 632.
int32_t cGeometryNovodex::GetSerializedSize() const {
  if (!m_desc) return kHeaderSize;
  switch (m_kind) {
    case 2:
      return kSphereSize;
    case 4:
    case 5:
      return static_cast<int32_t>(kConvexSize) + m_cooked.GetSize();
    case 6:
      return kHeaderSize;
    default:
      return kBoxSize;
  }
}

void cGeometryNovodex::Serialize(void* record) const {
  if (!record) return;
  RecordWriter w(static_cast<uint8_t*>(record));
  w.U32(0, kHeaderSize);
  w.U32(4, 0);
  w.U32(8, static_cast<uint32_t>(m_kind));
  w.U8(12, m_desc ? 1 : 0);
  for (size_t i = 13; i < 16; ++i) w.U8(i, 0);
  // A triangle mesh stops after the header although its byte at 12 is 1; the loader builds no
  // shape for it because its kind is above 5.
  if (!m_desc || m_kind == 6) return;
  WriteCommon(w, *m_desc);
  switch (m_kind) {
    case 2:
      w.F32(124, static_cast<const NxSphereShapeDesc*>(m_desc)->radius);
      break;
    case 3: {
      const auto* capsule = static_cast<const NxCapsuleShapeDesc*>(m_desc);
      w.F32(124, capsule->radius);
      w.F32(128, capsule->height);
      w.U32(132, capsule->flags);
      break;
    }
    case 4:
    case 5: {
      w.U32(124, 0);
      w.U32(128, static_cast<const NxConvexShapeDesc*>(m_desc)->meshFlags);
      const int32_t n = m_cooked.GetSize();
      // Replaces the 0 written at the start; the loader needs this length to find the end of the
      // cooked bytes.
      w.U32(4, static_cast<uint32_t>(n));
      w.Bytes(kConvexSize, m_cooked.GetData(), static_cast<size_t>(n));
      break;
    }
    default:
      w.Floats(124, &static_cast<const NxBoxShapeDesc*>(m_desc)->dimensions.x, 3);
      break;
  }
}

}  // namespace tln
