#include "physics/objects/CookerNovodex.h"

#include <cstring>
#include <vector>

#include "physics/engine/SpaceConversions.h"

namespace tln {

namespace {
// More points than this are not a convex hull's.
constexpr int32_t kMaxPoints = 1 << 20;
}  // namespace

void cCookerNovodex::CookConvexMesh(CVector scale, int32_t pointCount, int32_t pointStride, const void* points,
                                    float) {
  m_cooked.Clear();
  if (!points || pointCount <= 0 || pointCount > kMaxPoints || pointStride < static_cast<int32_t>(sizeof(CVector))) {
    return;
  }
  std::vector<NxVec3> scaled(static_cast<size_t>(pointCount));
  const auto* at = static_cast<const uint8_t*>(points);
  for (size_t i = 0; i < scaled.size(); ++i) {
    CVector p;
    std::memcpy(&p, at + i * static_cast<size_t>(pointStride), sizeof p);
    ToPhysicsVector(&scaled[i], CVector(p.x * scale.x, p.y * scale.y, p.z * scale.z));
  }
  NxConvexMeshDesc desc;
  desc.numVertices = static_cast<NxU32>(pointCount);
  desc.points = scaled.data();
  if (!NxCookConvexMesh(desc, m_cooked)) m_cooked.Clear();
}

NxConvexMesh* cCookerNovodex::CreateConvexMeshFromData(const void* data, int32_t size) {
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  if (!sdk || !data || size <= 0) return nullptr;
  NxExMemoryBuffer stream;
  stream.SetData(size, data);
  return sdk->createConvexMesh(stream);
}

void cCookerNovodex::ReleaseConvexMesh(NxConvexMesh* mesh) {
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  if (sdk && mesh) sdk->releaseConvexMesh(*mesh);
}

}  // namespace tln
