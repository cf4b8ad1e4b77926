/*
 * Turns raw points and triangles into cooked bytes, and cooked bytes into SDK meshes. Each cook
 * call clears m_cooked, checks the caller's arrays, scales and converts the points into a
 * temporary list and lets the SDK cook into m_cooked. A refusal or a failed cook leaves m_cooked
 * empty. The create calls then go through Read, which wraps the held bytes or a caller's bytes in
 * a stream. Held bytes block creation from a caller's bytes, so ReleaseCookedData has to come
 * between the two uses.
 */
#include "physics/objects/CookerNovodex.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "physics/engine/SpaceConversions.h"

namespace tln {

namespace {

// The points of model data, each scaled per axis and put into physics space.
std::vector<NxVec3> ScaledPoints(CVector scale, int32_t count, int32_t stride, const void* points) {
  // The count must have passed PointsFault first: a negative one would turn into an enormous size
  // here.
  std::vector<NxVec3> out(static_cast<size_t>(count));
  const auto* at = static_cast<const uint8_t*>(points);
  for (size_t i = 0; i < out.size(); ++i) {
    CVector p;
    // Copied bytewise because a caller's stride may leave a point unaligned. With a stride of 16,
    // point 2 is read from bytes 32 to 43.
    std::memcpy(&p, at + i * static_cast<size_t>(stride), sizeof p);
    // The scale is applied along the engine's axes, so it has to come before the conversion to
    // physics space.
    ToPhysicsVector(&out[i], CVector(p.x * scale.x, p.y * scale.y, p.z * scale.z));
  }
  return out;
}

// Why the points cannot be read, or null.
const char* PointsFault(int32_t count, int32_t stride, const void* points, int32_t most) {
  if (!points || count <= 0) return "no points";
  if (count > most) return "too many points";
  if (stride < static_cast<int32_t>(sizeof(CVector))) return "a point stride below 12 bytes";
  return nullptr;
}

// Why the triangles cannot be read, or null: each of three 32-bit indices must name a vertex.
const char* TrianglesFault(int32_t count, int32_t stride, const void* triangles, int32_t vertexCount) {
  if (!triangles || count <= 0) return "no triangles";
  if (count > cCookerNovodex::kMaxTriangles) return "too many triangles";
  if (stride < 12) return "a triangle stride below 12 bytes";
  const auto* at = static_cast<const uint8_t*>(triangles);
  // Every index is read before anything is cooked, since the SDK would follow a bad one outside
  // the point list. With 8 vertices, 7 passes and 8 is refused.
  for (size_t t = 0; t < static_cast<size_t>(count); ++t) {
    int32_t corners[3];
    std::memcpy(corners, at + t * static_cast<size_t>(stride), sizeof corners);
    for (int32_t c : corners) {
      if (c < 0 || c >= vertexCount) return "a triangle index past the vertices";
    }
  }
  return nullptr;
}

}  // namespace

void cCookerNovodex::Refuse(const char* what, const char* why) {
  // Without an output stream a refusal is silent, and the empty cooked buffer is its one sign.
  if (!m_output) return;
  char line[160];
  std::snprintf(line, sizeof line, "cooker: %s not cooked: %s", what, why);
  m_output->reportError(NXE_INVALID_PARAMETER, line, nullptr, 0);
}

void cCookerNovodex::CookConvexMesh(CVector scale, int32_t pointCount, int32_t pointStride, const void* points,
                                    float) {
  // Cleared before the checks, so that refused data cannot leave the previous mesh behind to be
  // taken for this one.
  m_cooked.Clear();
  if (const char* fault = PointsFault(pointCount, pointStride, points, kMaxPoints)) {
    Refuse("convex mesh", fault);
    return;
  }
  // The descriptor holds a pointer into this list, so the list must live until the cook call has
  // returned.
  const std::vector<NxVec3> scaled = ScaledPoints(scale, pointCount, pointStride, points);
  NxConvexMeshDesc desc;
  desc.numVertices = static_cast<NxU32>(pointCount);
  desc.points = scaled.data();
  // A failed cook may have written some bytes already; clearing them keeps GetCookedData null
  // unless a cook succeeded.
  if (!NxCookConvexMesh(desc, m_cooked)) m_cooked.Clear();
}

void cCookerNovodex::CookTriangleMesh(CVector scale, int32_t vertexCount, int32_t vertexStride, const void* vertices,
                                      int32_t triangleCount, int32_t triangleStride, const void* triangles, float) {
  m_cooked.Clear();
  const char* fault = PointsFault(vertexCount, vertexStride, vertices, kMaxPoints);
  // Runs only when the points passed, because the index check relies on a valid vertex count.
  if (!fault) fault = TrianglesFault(triangleCount, triangleStride, triangles, vertexCount);
  if (fault) {
    Refuse("triangle mesh", fault);
    return;
  }
  const std::vector<NxVec3> scaled = ScaledPoints(scale, vertexCount, vertexStride, vertices);
  NxTriangleMeshDesc desc;
  desc.numVertices = static_cast<NxU32>(vertexCount);
  desc.numTriangles = static_cast<NxU32>(triangleCount);
  desc.points = scaled.data();
  // The triangles are read straight from the caller's memory at the caller's stride; only the
  // points were copied.
  desc.triangles = triangles;
  desc.triangleStrideBytes = static_cast<NxU32>(triangleStride);
  if (!NxCookTriangleMesh(desc, m_cooked)) m_cooked.Clear();
}

void cCookerNovodex::CookClothMesh(CVector scale, int32_t vertexCount, int32_t pointStride, const void* points,
                                   int32_t firstStride, const void* first, int32_t, const void*, int32_t count,
                                   float value, int32_t triangleCount, int32_t triangleStride, const void* triangles,
                                   uint32_t flags) {
  m_cooked.Clear();
  const char* fault = PointsFault(vertexCount, pointStride, points, kMaxClothVertices);
  if (!fault) fault = TrianglesFault(triangleCount, triangleStride, triangles, vertexCount);
  // The mass stride matters only when masses are given.
  if (!fault && first && firstStride < 4) fault = "a mass stride below 4 bytes";
  if (fault) {
    Refuse("cloth mesh", fault);
    return;
  }
  const std::vector<NxVec3> scaled = ScaledPoints(scale, vertexCount, pointStride, points);
  NxClothMeshDesc desc;
  desc.numVertices = static_cast<NxU32>(vertexCount);
  desc.numTriangles = static_cast<NxU32>(triangleCount);
  desc.points = scaled.data();
  desc.triangles = triangles;
  desc.triangleStrideBytes = static_cast<NxU32>(triangleStride);
  desc.vertexMasses = first;
  desc.vertexMassStrideBytes = first ? static_cast<NxU32>(firstStride) : 4u;
  desc.weldingDistance = value;
  // Both arguments act as switches: a count of 1 or 50 welds alike, and the distance comes from
  // value.
  desc.flags = (count != 0 ? NX_CLOTH_MESH_WELD_VERTICES : 0u) | (flags != 0 ? NX_CLOTH_MESH_TEARABLE : 0u);
  if (!NxCookClothMesh(desc, m_cooked)) m_cooked.Clear();
}

namespace {
// These three let Read share its checks and stream set-up; they differ only in the SDK call made.
constexpr auto kConvex = [](NxPhysicsSDK& sdk, const NxStream& s) { return sdk.createConvexMesh(s); };
constexpr auto kTriangles = [](NxPhysicsSDK& sdk, const NxStream& s) { return sdk.createTriangleMesh(s); };
constexpr auto kCloth = [](NxPhysicsSDK& sdk, const NxStream& s) { return sdk.createClothMesh(s); };
}  // namespace

// A reader over the bytes (never a copy), from their first byte.
template <class Make>
auto cCookerNovodex::Read(const void* data, int32_t size, Make make) -> decltype(make(std::declval<NxPhysicsSDK&>(), std::declval<const NxStream&>())) {
  NxPhysicsSDK* sdk = Sdk();
  // An empty cooked buffer ends here too, so creating a mesh before any successful cook gives
  // null.
  if (!sdk || !data || size <= 0) return nullptr;
  NxExMemoryBuffer stream;
  // The bytes are borrowed for the length of the create call, and the size comes before the
  // pointer.
  stream.SetData(size, data);
  return make(*sdk, stream);
}

// The cooked bytes stay held.
NxConvexMesh* cCookerNovodex::CreateConvexMesh() { return Read(m_cooked.GetData(), m_cooked.GetSize(), kConvex); }
NxTriangleMesh* cCookerNovodex::CreateTriangleMesh() {
  return Read(m_cooked.GetData(), m_cooked.GetSize(), kTriangles);
}
NxClothMesh* cCookerNovodex::CreateClothMesh() { return Read(m_cooked.GetData(), m_cooked.GetSize(), kCloth); }

NxConvexMesh* cCookerNovodex::CreateConvexMeshFromData(const void* data, int32_t size) {
  // While cooked bytes are held the caller's data is not even looked at.
  return m_cooked.GetData() ? nullptr : Read(data, size, kConvex);
}
NxTriangleMesh* cCookerNovodex::CreateTriangleMeshFromData(const void* data, int32_t size) {
  return m_cooked.GetData() ? nullptr : Read(data, size, kTriangles);
}
NxClothMesh* cCookerNovodex::CreateClothMeshFromData(const void* data, int32_t size) {
  return m_cooked.GetData() ? nullptr : Read(data, size, kCloth);
}

void cCookerNovodex::ReleaseConvexMesh(NxConvexMesh* mesh) {
  // The mesh goes back to the SDK of the cooker's scene; without a scene, or for a null mesh,
  // nothing happens.
  NxPhysicsSDK* sdk = Sdk();
  if (sdk && mesh) sdk->releaseConvexMesh(*mesh);
}

void cCookerNovodex::ReleaseClothMesh(NxClothMesh* mesh) {
  NxPhysicsSDK* sdk = Sdk();
  if (sdk && mesh) sdk->releaseClothMesh(*mesh);
}

}  // namespace tln
