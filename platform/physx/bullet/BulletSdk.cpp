// The SDK object over Bullet: its memory hooks, parameters, scenes, the cooked-stream format
// with its readers, height fields and the utility library.
#include <cmath>
#include <cstring>
#include <string>

#include "platform/physx/bullet/BulletLayer.h"

namespace nxbt {

namespace {

// Set by the first successful NxCreatePhysicsSDK call and kept for the life of the process. Bullet
// blocks are freed through the same pointer that handed them out, so it must not change while any
// block is live.
NxUserAllocator* g_allocator = nullptr;
// Replaced by each successful NxCreatePhysicsSDK call, so reports go to the newest SDK's stream.
// Null means reports are dropped.
NxUserOutputStream* g_output = nullptr;

// A plain function, because Bullet's hook takes a function pointer with no context. It
// dereferences g_allocator unchecked, so the allocator has to be set before the hook is installed.
void* Allocate(size_t size) { return g_allocator->malloc(size, NX_MEMORY_PERSISTENT); }
void Free(void* block) { g_allocator->free(block); }

// The layer's cooked streams: a tag, a version, the counts, then the values.
constexpr NxU32 kConvexTag = 0x58564354u;    // "TCVX"
constexpr NxU32 kTriangleTag = 0x49525454u;  // "TTRI"
constexpr NxU32 kClothTag = 0x4F4C4354u;     // "TCLO"
// The cook functions write this value and ReadHeader accepts no other. A change to any stream's
// layout needs a new value, or streams cooked earlier would be read with their fields shifted.
constexpr NxU32 kCookVersion = 1;

// Leaves the stream just past the tag and version on success. A failure does not rewind: a wrong
// tag has already consumed four bytes, a wrong version eight.
bool ReadHeader(const NxStream& stream, NxU32 tag, const char* what) {
  // The size test comes first, so a stream with fewer than 8 bytes left is refused without a read.
  if (stream.getRemaining() < 8 || stream.readDword() != tag) {
    ReportError(NXE_INVALID_PARAMETER, (std::string("not a cooked ") + what + " stream").c_str());
    return false;
  }
  if (stream.readDword() != kCookVersion) {
    ReportError(NXE_INVALID_PARAMETER, (std::string("unknown version of a cooked ") + what + " stream").c_str());
    return false;
  }
  return true;
}

// count points of three floats, all finite; false (and a report) otherwise.
bool ReadPoints(const NxStream& stream, NxU32 count, std::vector<btVector3>& out, const char* what) {
  // Dividing the bytes left avoids an overflow that multiplying the count could cause: 357913942
  // points times 12 wraps to 8 in 32 bits and would pass for an 8-byte stream. The test also
  // bounds the reserve below by the stream's real size.
  if (count == 0 || stream.getRemaining() / 12u < count) {
    ReportError(NXE_INVALID_PARAMETER, (std::string("cooked ") + what + " stream: point count past its bytes").c_str());
    return false;
  }
  out.reserve(count);
  for (NxU32 i = 0; i < count; ++i) {
    // Separate statements fix the order of the reads. As arguments of one call they could be
    // evaluated in any order and swap the coordinates.
    const float x = stream.readFloat();
    const float y = stream.readFloat();
    const float z = stream.readFloat();
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
      ReportError(NXE_INVALID_PARAMETER, (std::string("cooked ") + what + " stream: a value is not finite").c_str());
      return false;
    }
    out.emplace_back(x, y, z);
  }
  return true;
}

// Writes the points tightly packed, 12 bytes each, whatever the source stride. The values go out
// unexamined; ReadPoints tests that they are finite when the stream is loaded.
void StorePoints(NxStream& stream, NxU32 count, NxU32 stride, const void* points) {
  const auto* bytes = static_cast<const unsigned char*>(points);
  for (NxU32 i = 0; i < count; ++i) {
    float p[3];
    // Copying the bytes lets the source sit at any alignment, and widening to size_t keeps the
    // offset from wrapping in 32 bits.
    std::memcpy(p, bytes + size_t(i) * stride, sizeof p);
    stream.storeFloat(p[0]).storeFloat(p[1]).storeFloat(p[2]);
  }
}

bool DescPointsOk(NxU32 count, NxU32 stride, const void* points) { return count > 0 && points && stride >= 12; }

// The separating-axis test of two oriented boxes over their 15 axes.
class UtilLib final : public NxUtilLib {
 public:
  bool NxBoxBoxIntersect(const NxVec3& extents0, const NxVec3& center0, const NxMat33& rotation0,
                         const NxVec3& extents1, const NxVec3& center1, const NxMat33& rotation1,
                         bool fullTest) override {
    // The columns of each rotation are taken as that box's axes in world space, and the extents as
    // half sizes along them.
    const btMatrix3x3 a = ToBt(rotation0);
    const btMatrix3x3 b = ToBt(rotation1);
    const btVector3 ea = ToBt(extents0);
    const btVector3 eb = ToBt(extents1);
    const btVector3 d = ToBt(center1) - ToBt(center0);
    btVector3 axesA[3] = {a.getColumn(0), a.getColumn(1), a.getColumn(2)};
    btVector3 axesB[3] = {b.getColumn(0), b.getColumn(1), b.getColumn(2)};
    auto separated = [&](const btVector3& axis) {
      // The cross product of two nearly parallel edges is close to zero and gives no usable
      // direction, so it counts as not separating. The face axes still decide such pairs.
      if (axis.length2() < btScalar(1e-12)) return false;
      btScalar ra = 0, rb = 0;
      for (int i = 0; i < 3; ++i) {
        ra += ea[i] * btFabs(axesA[i].dot(axis));
        rb += eb[i] * btFabs(axesB[i].dot(axis));
      }
      // Both sides scale with the length of the axis, so it need not be normalised. The comparison
      // is strict, so touching boxes intersect: with half sizes of 1 and centres 2 apart along x,
      // 2 > 2 is false, while 2.5 apart separates them.
      return btFabs(d.dot(axis)) > ra + rb;
    };
    for (const btVector3& axis : axesA) {
      if (separated(axis)) return false;
    }
    for (const btVector3& axis : axesB) {
      if (separated(axis)) return false;
    }
    // With only the six face axes tested, true means "not ruled out": boxes kept apart solely
    // along an edge-to-edge axis are still reported as intersecting. A false result is exact
    // either way.
    if (!fullTest) return true;
    for (const btVector3& u : axesA) {
      for (const btVector3& v : axesB) {
        if (separated(u.cross(v))) return false;
      }
    }
    return true;
  }
};

}  // namespace

btMatrix3x3 ToBt(const NxMat33& m) {
  return btMatrix3x3(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1],
                     m.m[2][2]);
}

NxMat33 ToNx(const btMatrix3x3& m) {
  NxMat33 out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.m[i][j] = m[i][j];
  }
  return out;
}

bool IsFinite(const NxVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool IsFinite(const NxMat34& m) {
  for (const auto& row : m.M.m) {
    for (float value : row) {
      if (!std::isfinite(value)) return false;
    }
  }
  return IsFinite(m.t);
}

void ReportError(NxErrorCode code, const char* message) {
  if (g_output) g_output->reportError(code, message, "bullet", 0);
}

// ---- the SDK ----------------------------------------------------------------------------------

Sdk::~Sdk() {
  // The scenes go first, while the SDK's other members still exist; those are destroyed only after
  // this body ends.
  m_scenes.clear();
  // A later SDK may have installed its own stream, which must stay in place when this older one is
  // destroyed.
  if (g_output == m_output) g_output = nullptr;
}

bool Sdk::setParameter(NxParameter parameter, NxReal value) {
  switch (parameter) {
    case NX_SKIN_WIDTH:
      // Written as a negated comparison so that NaN is refused along with negative values; value <
      // 0 would let NaN through.
      if (!(value >= 0.0f)) return false;
      m_skinWidth = value;
      return true;
    case NX_VISUALIZATION_SCALE:
      m_visualizationScale = value;
      return true;
  }
  return false;
}

NxReal Sdk::getParameter(NxParameter parameter) const {
  switch (parameter) {
    case NX_SKIN_WIDTH:
      return m_skinWidth;
    case NX_VISUALIZATION_SCALE:
      return m_visualizationScale;
  }
  return 0.0f;
}

NxScene* Sdk::createScene(const NxSceneDesc& desc) {
  if (!IsFinite(desc.gravity)) {
    ReportError(NXE_INVALID_PARAMETER, "scene gravity is not finite");
    return nullptr;
  }
  m_scenes.push_back(std::make_unique<Scene>(*this, desc));
  // The SDK owns the scene; the caller borrows the pointer until releaseScene or the SDK's
  // destruction. Growing the list moves only the owning pointers, not the scene itself.
  return m_scenes.back().get();
}

// Finds the scene by address and destroys it by erasing its owner. A scene that this SDK does not
// hold is ignored.
void Sdk::releaseScene(NxScene& scene) {
  for (auto it = m_scenes.begin(); it != m_scenes.end(); ++it) {
    if (it->get() == &scene) {
      m_scenes.erase(it);
      return;
    }
  }
}

NxConvexMesh* Sdk::createConvexMesh(const NxStream& stream) {
  if (!ReadHeader(stream, kConvexTag, "convex")) return nullptr;
  if (stream.getRemaining() < 4) {
    ReportError(NXE_INVALID_PARAMETER, "cooked convex stream: no point count");
    return nullptr;
  }
  std::vector<btVector3> points;
  // The count is read before ReadPoints starts, so the bytes it measures are those of the points
  // alone.
  if (!ReadPoints(stream, stream.readDword(), points, "convex")) return nullptr;
  m_convexMeshes.push_back(std::make_unique<ConvexMesh>(std::move(points)));
  return m_convexMeshes.back().get();
}

namespace {

// count triangles of three indices below vertexCount; false (and a report) otherwise.
bool ReadTriangles(const NxStream& stream, NxU32 count, NxU32 vertexCount, std::vector<int>& out, const char* what) {
  // Twelve bytes a triangle, tested by division for the same overflow reason as in ReadPoints, and
  // before the resize that depends on it.
  if (count == 0 || stream.getRemaining() / 12u < count) {
    ReportError(NXE_INVALID_PARAMETER, (std::string("cooked ") + what + " stream: triangle count past its bytes").c_str());
    return false;
  }
  out.resize(size_t(count) * 3);
  for (int& index : out) {
    const NxU32 value = stream.readDword();
    // Compared while still unsigned, so a value such as 0xFFFFFFFF is refused here and cannot
    // become a negative int below.
    if (value >= vertexCount) {
      ReportError(NXE_INVALID_PARAMETER, (std::string("cooked ") + what + " stream: an index past the vertices").c_str());
      return false;
    }
    index = static_cast<int>(value);
  }
  return true;
}

}  // namespace

// Reads in the order NxCookTriangleMesh writes: header, both counts, vertices, indices. The mesh
// is built only after every check has passed, so a failed load adds nothing to the SDK.
NxTriangleMesh* Sdk::createTriangleMesh(const NxStream& stream) {
  if (!ReadHeader(stream, kTriangleTag, "triangle mesh")) return nullptr;
  if (stream.getRemaining() < 8) {
    ReportError(NXE_INVALID_PARAMETER, "cooked triangle mesh stream: no counts");
    return nullptr;
  }
  const NxU32 vertexCount = stream.readDword();
  const NxU32 triangleCount = stream.readDword();
  std::vector<btVector3> vertices;
  if (!ReadPoints(stream, vertexCount, vertices, "triangle mesh")) return nullptr;
  std::vector<int> indices;
  if (!ReadTriangles(stream, triangleCount, vertexCount, indices, "triangle mesh")) return nullptr;
  m_triangleMeshes.push_back(std::make_unique<TriangleMesh>(std::move(vertices), std::move(indices)));
  return m_triangleMeshes.back().get();
}

NxClothMesh* Sdk::createClothMesh(const NxStream& stream) {
  if (!ReadHeader(stream, kClothTag, "cloth mesh")) return nullptr;
  if (stream.getRemaining() < 12) {
    ReportError(NXE_INVALID_PARAMETER, "cooked cloth mesh stream: no counts");
    return nullptr;
  }
  const NxU32 vertexCount = stream.readDword();
  const NxU32 triangleCount = stream.readDword();
  const NxU32 flags = stream.readDword();
  std::vector<btVector3> vertices;
  if (!ReadPoints(stream, vertexCount, vertices, "cloth mesh")) return nullptr;
  // A flag word, then (when set) one mass a particle, each finite and not negative.
  std::vector<float> masses;
  // The flag word is present even when there are no masses, so its absence means a truncated
  // stream.
  if (stream.getRemaining() < 4) {
    ReportError(NXE_INVALID_PARAMETER, "cooked cloth mesh stream: no mass flag");
    return nullptr;
  }
  // When the flag is 0 the vector stays empty, and that is how ClothMesh is told that no masses
  // were given.
  if (stream.readDword() != 0) {
    if (stream.getRemaining() / 4u < vertexCount) {
      ReportError(NXE_INVALID_PARAMETER, "cooked cloth mesh stream: masses past its bytes");
      return nullptr;
    }
    masses.resize(vertexCount);
    for (float& mass : masses) {
      mass = stream.readFloat();
      if (!std::isfinite(mass) || mass < 0.0f) {
        ReportError(NXE_INVALID_PARAMETER, "cooked cloth mesh stream: a mass is not finite or below 0");
        return nullptr;
      }
    }
  }
  // The triangles follow the masses, so their byte check only works once the masses have been
  // consumed.
  std::vector<int> indices;
  if (!ReadTriangles(stream, triangleCount, vertexCount, indices, "cloth mesh")) return nullptr;
  m_clothMeshes.push_back(
      std::make_unique<ClothMesh>(std::move(vertices), std::move(masses), std::move(indices), flags));
  return m_clothMeshes.back().get();
}

NxHeightField* Sdk::createHeightField(const NxHeightFieldDesc& desc) {
  // Two samples each way are the least that enclose one cell.
  if (desc.nbColumns < 2 || desc.nbRows < 2 || !desc.samples || desc.nbColumns > 65536 || desc.nbRows > 65536) {
    ReportError(NXE_INVALID_PARAMETER, "height field needs at least 2 columns and 2 rows of samples");
    return nullptr;
  }
  // The samples are copied, so the caller's array may go after the call. The product is widened
  // first: 65536 by 65536 is 4294967296, which would wrap to 0 in 32 bits.
  std::vector<NxHeightFieldSample> samples(desc.samples, desc.samples + size_t(desc.nbColumns) * desc.nbRows);
  m_heightFields.push_back(std::make_unique<HeightField>(desc.nbColumns, desc.nbRows, std::move(samples)));
  return m_heightFields.back().get();
}

// ---- materials --------------------------------------------------------------------------------

Material::Material(NxMaterialIndex index, const NxMaterialDesc& desc) : m_index(index), m_desc(desc) {}

namespace {

// Each contact point takes the average of its two shapes' materials (the static friction is
// the one simulated); a triangle of a mesh or height field has its own.
NxMaterialIndex MaterialOf(const btCollisionObjectWrapper* wrapper, int index) {
  const btCollisionShape* shape = wrapper->getCollisionShape();
  // For a mesh or height field Bullet collides a temporary triangle shape, which carries no user
  // pointer of ours. The parent wrapper holds the real shape, and the index then picks the
  // triangle's material.
  if (shape->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE && wrapper->m_parent) {
    shape = wrapper->m_parent->getCollisionShape();
  }
  const auto* own = static_cast<const Shape*>(shape->getUserPointer());
  // A shape without a user pointer falls back to material 0.
  return own ? own->MaterialAt(index) : NxMaterialIndex(0);
}

// Bullet calls this as a contact point is added, and only when one of the two objects has the
// custom material callback flag. The early returns leave the friction and restitution that Bullet
// had already combined.
bool CombineMaterials(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int indexA,
                      const btCollisionObjectWrapper* b, int, int indexB) {
  const auto* actor = static_cast<const Actor*>(a->getCollisionObject()->getUserPointer());
  if (!actor) return false;
  // Material indices are resolved in the scene of the first object's actor, for both sides of the
  // contact.
  const Scene& scene = actor->GetScene();
  const Material* ma = scene.MaterialOf(MaterialOf(a, indexA));
  const Material* mb = scene.MaterialOf(MaterialOf(b, indexB));
  if (!ma || !mb) return false;
  // Replaces Bullet's default product with the mean: frictions of 0.2 and 0.6 give 0.4 rather than
  // 0.12.
  point.m_combinedFriction = (ma->getStaticFriction() + mb->getStaticFriction()) * btScalar(0.5);
  point.m_combinedRestitution = (ma->getRestitution() + mb->getRestitution()) * btScalar(0.5);
  return true;
}

}  // namespace

}  // namespace nxbt

NxPhysicsSDK* NxCreatePhysicsSDK(NxU32, NxUserAllocator* allocator, NxUserOutputStream* outputStream) {
  if (!allocator || !outputStream) return nullptr;
  // Once for the process and before any Bullet object: every later block is the allocator's.
  if (!nxbt::g_allocator) {
    nxbt::g_allocator = allocator;
    btAlignedAllocSetCustom(&nxbt::Allocate, &nxbt::Free);
    gContactAddedCallback = &nxbt::CombineMaterials;
    // The SDK's wake-up interval: a body at rest sleeps after 0.4 s of it.
    gDeactivationTime = btScalar(0.4);
  }
  nxbt::g_output = outputStream;
  return new nxbt::Sdk(outputStream);
}

// Stores the points as given, with no hull computed. The stream is 12 bytes of tag, version and
// count plus 12 a point, so 8 points take 108 bytes. A refused description writes nothing.
bool NxCookConvexMesh(const NxConvexMeshDesc& desc, NxStream& stream) {
  if (!nxbt::DescPointsOk(desc.numVertices, desc.pointStrideBytes, desc.points)) return false;
  stream.storeDword(nxbt::kConvexTag).storeDword(nxbt::kCookVersion).storeDword(desc.numVertices);
  nxbt::StorePoints(stream, desc.numVertices, desc.pointStrideBytes, desc.points);
  return true;
}

namespace nxbt {
namespace {

// Triangles of three 32-bit indices at their stride, each below the vertex count.
bool DescTrianglesOk(NxU32 count, NxU32 stride, const void* triangles, NxU32 vertexCount) {
  if (count == 0 || !triangles || stride < 12) return false;
  const auto* bytes = static_cast<const unsigned char*>(triangles);
  for (NxU32 t = 0; t < count; ++t) {
    NxU32 corners[3];
    std::memcpy(corners, bytes + size_t(t) * stride, sizeof corners);
    for (NxU32 c : corners) {
      // Valid indices run from 0 to vertexCount - 1, the same rule ReadTriangles applies on
      // loading.
      if (c >= vertexCount) return false;
    }
  }
  return true;
}

// Expects a description that DescTrianglesOk has accepted; it checks nothing itself. Strided input
// comes out packed at 12 bytes a triangle.
void StoreTriangles(NxStream& stream, NxU32 count, NxU32 stride, const void* triangles) {
  const auto* bytes = static_cast<const unsigned char*>(triangles);
  for (NxU32 t = 0; t < count; ++t) {
    NxU32 corners[3];
    std::memcpy(corners, bytes + size_t(t) * stride, sizeof corners);
    stream.storeDword(corners[0]).storeDword(corners[1]).storeDword(corners[2]);
  }
}

}  // namespace
}  // namespace nxbt

bool NxCookTriangleMesh(const NxTriangleMeshDesc& desc, NxStream& stream) {
  // Points and triangles are both checked before the first store, so a false return leaves the
  // stream untouched.
  if (!nxbt::DescPointsOk(desc.numVertices, desc.pointStrideBytes, desc.points) ||
      !nxbt::DescTrianglesOk(desc.numTriangles, desc.triangleStrideBytes, desc.triangles, desc.numVertices)) {
    return false;
  }
  stream.storeDword(nxbt::kTriangleTag).storeDword(nxbt::kCookVersion).storeDword(desc.numVertices);
  stream.storeDword(desc.numTriangles);
  nxbt::StorePoints(stream, desc.numVertices, desc.pointStrideBytes, desc.points);
  nxbt::StoreTriangles(stream, desc.numTriangles, desc.triangleStrideBytes, desc.triangles);
  return true;
}

bool NxCookClothMesh(const NxClothMeshDesc& desc, NxStream& stream) {
  if (!nxbt::DescPointsOk(desc.numVertices, desc.pointStrideBytes, desc.points) ||
      !nxbt::DescTrianglesOk(desc.numTriangles, desc.triangleStrideBytes, desc.triangles, desc.numVertices) ||
      (desc.vertexMasses && desc.vertexMassStrideBytes < 4)) {
    return false;
  }
  stream.storeDword(nxbt::kClothTag).storeDword(nxbt::kCookVersion).storeDword(desc.numVertices);
  stream.storeDword(desc.numTriangles).storeDword(desc.flags);
  nxbt::StorePoints(stream, desc.numVertices, desc.pointStrideBytes, desc.points);
  // Written in either case, because createClothMesh always reads this word before deciding whether
  // masses follow.
  stream.storeDword(desc.vertexMasses ? 1u : 0u);
  if (desc.vertexMasses) {
    const auto* bytes = static_cast<const unsigned char*>(desc.vertexMasses);
    for (NxU32 i = 0; i < desc.numVertices; ++i) {
      float mass;
      std::memcpy(&mass, bytes + size_t(i) * desc.vertexMassStrideBytes, sizeof mass);
      stream.storeFloat(mass);
    }
  }
  // Must stay after the masses, where createClothMesh looks for the indices.
  nxbt::StoreTriangles(stream, desc.numTriangles, desc.triangleStrideBytes, desc.triangles);
  return true;
}

// One stateless instance serves every caller and lives until the process ends; the caller does not
// own it.
NxUtilLib* NxGetUtilLib() {
  static nxbt::UtilLib library;
  return &library;
}
