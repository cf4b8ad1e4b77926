/*
 * Fills two tables of captureless callbacks, one over model instances and one over skeletons, and
 * hands each to its setter. Callbacks answer a null object with 0, -1, false or null, so a caller
 * needs no check of its own. Mesh queries go through MeshOf to the owner's model, while views and
 * matrices come from the instance's own members.
 */
#include "engine/scene/servers/Model/PhysicsReaders.h"

#include "physics/objects/PhysicObject.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/Skeleton.h"

namespace tln {

namespace {

const Mesh* MeshOf(ModelInstance* owner, int32_t mesh) {
  return owner && owner->model ? owner->model->GetMesh(mesh) : nullptr;
}

}  // namespace

void InstallPhysicsObjectReaders() {
  ModelInstanceReader model;
  // A mesh's view is its lock kind: 1 while it is shown.
  model.meshKind = [](ModelInstance* owner, int32_t mesh) {
    return owner && mesh >= 0 && static_cast<size_t>(mesh) < owner->meshViews.size()
               ? owner->meshViews[static_cast<size_t>(mesh)]
               : 0;
  };
  model.meshMatrix = [](ModelInstance* owner, int32_t mesh, Matrix44* out) {
    // The sign test must precede the cast, which would turn -1 into a huge size_t. On false, *out
    // is left unwritten.
    if (!owner || mesh < 0 || static_cast<size_t>(mesh) >= owner->meshMatrices.size()) return false;
    *out = owner->meshMatrices[static_cast<size_t>(mesh)];
    return true;
  };
  model.worldMatrix = [](ModelInstance* owner, Matrix44* out) {
    if (!owner) return false;
    *out = owner->world;
    return true;
  };
  model.geometryMass = [](ModelInstance* owner, int32_t geometry) {
    return owner && owner->model ? owner->model->GetGeometryMass(geometry) : 0.0f;
  };
  model.meshType = [](ModelInstance* owner, int32_t mesh) {
    const Mesh* m = MeshOf(owner, mesh);
    return m ? m->GetType() : -1;
  };
  model.meshBoneCount = [](ModelInstance* owner, int32_t mesh) {
    const Mesh* m = MeshOf(owner, mesh);
    if (!m) return 0;
    // Type 2 counts as one bone without needing a remap table; other types count 0 when they have
    // none.
    return m->GetType() == 2 ? 1 : (m->GetBoneRemap() ? m->GetBoneCount() : 0);
  };
  model.meshBone = [](ModelInstance* owner, int32_t mesh, int32_t index) {
    const Mesh* m = MeshOf(owner, mesh);
    if (!m) return -1;
    // The index is ignored: a type 2 mesh gives its single bone for any value.
    if (m->GetType() == 2) return m->GetBoneIndex();
    // With three remapped bones, indices 0 to 2 give table entries, and 3 gives -1.
    return m->GetBoneRemap() && index >= 0 && index < m->GetBoneCount() ? m->GetBoneRemap()[index] : -1;
  };
  model.mesh = [](ModelInstance* owner, int32_t mesh) {
    // The cloth reads its source mesh and does not change it.
    return const_cast<Mesh*>(MeshOf(owner, mesh));
  };
  SetModelInstanceReader(model);

  SkeletonReader skeleton;
  skeleton.boneCount = [](const cSkeleton* s) { return s ? s->GetBoneCount() : 0; };
  skeleton.boneParent = [](const cSkeleton* s, int32_t bone) { return s ? s->GetBoneParent(bone) : -1; };
  skeleton.bindMatrix = [](const cSkeleton* s, int32_t bone) { return s ? s->GetBoneBindMatrix(bone) : nullptr; };
  skeleton.inverseBindMatrix = [](const cSkeleton* s, int32_t bone) {
    return s ? s->GetBoneInverseBindMatrix(bone) : nullptr;
  };
  skeleton.isDescendant = [](const cSkeleton* s, int32_t bone, int32_t ancestor) {
    return s && s->IsDescendantBone(bone, ancestor);
  };
  SetSkeletonReader(skeleton);
}

}  // namespace tln
