#include "engine/scene/servers/Model/ModelInstance.h"

#include <algorithm>

#include "engine/scene/Obb.h"
#include "engine/scene/servers/Model/GameModel.h"

namespace tln {

namespace {

// The instance's matrix at i, or null when it has none there.
const Matrix44* MatrixAt(const std::vector<Matrix44>* list, int i) {
  return list && i >= 0 && static_cast<size_t>(i) < list->size() ? &(*list)[static_cast<size_t>(i)] : nullptr;
}

void Grow(Aabb& box, const Obb& obb) {
  Aabb b;
  obb.GetAabb(b);
  box.min = CVector(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z));
  box.max = CVector(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z));
}

}  // namespace

void ModelInstance::Init(const cGameModel* owner) {
  model = owner;
  meshMatrices.assign(owner ? static_cast<size_t>(std::max(owner->GetMeshCount(), 0)) : 0, Matrix44());
  geometryMatrices.assign(owner ? static_cast<size_t>(std::max(owner->GetGeometryCount(), 0)) : 0, Matrix44());
  boneMatrices.assign(owner ? static_cast<size_t>(std::max(owner->GetBoneCount(), 0)) : 0, Matrix44());
}

void cGameModel::GetMeshObb(Obb& out, int mesh, const ModelInstance* instance) const {
  const Mesh* m = GetMesh(mesh);
  if (!m) {
    out = Obb();
    return;
  }
  // Bone matrices only when the instance has one per bone: the skinning reads them by bone.
  const bool bones = instance && !instance->boneMatrices.empty() &&
                     instance->boneMatrices.size() >= static_cast<size_t>(GetBoneCount());
  m->GetObb(out, bones ? instance->boneMatrices.data() : nullptr, &m_skeleton, nullptr);
}

void cGameModel::GetBoundingBox(Aabb& out, const ModelInstance* instance) const {
  out = Aabb(CVector(10000.0f, 10000.0f, 10000.0f), CVector(-10000.0f, -10000.0f, -10000.0f));
  const bool bones = instance && !instance->boneMatrices.empty() &&
                     instance->boneMatrices.size() >= static_cast<size_t>(GetBoneCount());
  Obb obb;
  for (int32_t i = 0; i < m_meshCount; ++i) {
    m_meshes[static_cast<size_t>(i)].GetObb(obb, bones ? instance->boneMatrices.data() : nullptr, &m_skeleton,
                                            MatrixAt(instance ? &instance->meshMatrices : nullptr, i));
    Grow(out, obb);
  }
  for (int32_t i = 0; i < m_geometryCount; ++i) {
    m_geometries[static_cast<size_t>(i)].GetObb(obb, MatrixAt(instance ? &instance->geometryMatrices : nullptr, i));
    Grow(out, obb);
  }
  if (out.max.x < out.min.x || out.max.y < out.min.y || out.max.z < out.min.z) out = Aabb();
}

}  // namespace tln
