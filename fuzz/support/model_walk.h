#pragma once
// What the model fuzz targets share: a model folder of the target's own, its files written
// from the input, and every query of a loaded model description, over every index its counts
// give and one past each end (nothing may read outside the image or the arrays).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/support/temp_input.h"

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Skeleton.h"

namespace fuzz_support {

// The disk folder of the target's model files, made once and removed at exit.
template <const char* kTarget>
const std::string& ModelFolder() {
  static const std::string folder = [] {
    const std::string f = ScratchPath(kTarget, "model");
    std::filesystem::create_directories(f);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchPath(kTarget, "model"), ec);
    });
    return f;
  }();
  return folder;
}

inline bool PutFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

inline void WalkModel(const tln::cGameModel& model) {
  CStr text;
  const int meshes = model.GetMeshCount();
  const int geometries = model.GetGeometryCount();
  for (int i = -1; i <= meshes; ++i) {
    const tln::Mesh* mesh = model.GetMesh(i);
    if ((mesh != nullptr) != (i >= 0 && i < meshes)) std::abort();
    if (mesh) {
      mesh->GetName(text);
      if (model.FindMeshByName(text) < 0) std::abort();
    }
    model.GetMeshMass(i);
    model.GetMeshPart(i);
    model.GetMeshGroupOfMesh(i);
    model.GetMeshGeometries(i);
    model.GetMeshPhysicsMaterial(text, i);
    model.GetMeshRender(i);
    int words[7] = {0, 0, 0, 0, 0, 0, 0};
    model.GetMeshDrawRange(i, &words[0], &words[1], &words[2], &words[3], &words[4], &words[5], &words[6]);
    model.GetMeshBuffers(i, &words[0], &words[1]);
    const int part = model.MakePartId(tln::cGameModel::kPartMesh, i);
    if (model.GetMeshIndexFromPartId(part) != (i >= 0 && i < meshes ? i : -1)) std::abort();
  }
  for (int i = -1; i <= geometries; ++i) {
    const tln::Geometry* geometry = model.GetGeometry(i);
    if ((geometry != nullptr) != (i >= 0 && i < geometries)) std::abort();
    if (geometry) {
      geometry->GetName(text);
      if (model.FindGeometryByName(text) < 0) std::abort();
      if (geometry->GetBlock() && geometry->GetBoneIndex() >= model.GetBoneCount()) std::abort();
    }
    model.GetGeometryMass(i);
    model.GetGeometryBone(i);
    model.GetGeometryPart(i);
    const int part = model.MakePartId(tln::cGameModel::kPartGeometry, i);
    if (model.GetGeometryIndexFromPartId(part) != (i >= 0 && i < geometries ? i : -1)) std::abort();
  }
  for (int bone = -1; bone <= model.GetBoneCount(); ++bone) {
    if (const std::set<int>* bound = model.GetBoneMeshes(bone)) {
      for (int mesh : *bound) {
        if (mesh < 0 || mesh >= meshes) std::abort();
      }
    }
    model.GetSkeleton().GetBoneName(text, bone);
    model.GetSkeleton().GetBoneParent(bone);
    std::vector<int> children;
    model.GetSkeleton().GetChildBones(bone, children);
  }
  for (int a = -1; a <= model.GetAnimationCount(); ++a) {
    model.GetAnimationLength(a);
    model.GetAnimationFrameCount(a);
    model.GetAnimationName(text, a);
    if (!text.IsEmpty() && model.FindAnimation(text) < 0) std::abort();
    model.GetFileAnimationLength(a);
    model.GetAnimationTrack(a);
  }
  model.FindFileAnimation(CStr("walk"));
  // Every skeleton animation posed at its start, inside and past its end: the tracks are read
  // wherever the block's offsets point, so every read must stay inside the block.
  const tln::cSkeleton& skeleton = model.GetSkeleton();
  std::vector<Matrix44> pose(size_t(std::max(skeleton.GetBoneCount(), 0)));
  for (int a = 0; a < skeleton.GetAnimationCount() && !pose.empty(); ++a) {
    tln::cAnimationBlendNode node(&skeleton, 0);
    node.SetAnimationIndex(a);
    node.SetIsLooped(a % 2 == 0);
    node.SetWeight(1.0f);
    tln::BlendEvalList list(&skeleton);
    for (const float t : {0.0f, 0.45f, 1e6f}) {
      node.SetAnimationRunningTime(t);
      node.AdvanceTime(0.0f, false);
      node.CollectActiveNodes(list);
      skeleton.CalculatePose(pose.data(), &list, false, a % 3 == 0);
      CVector origin;
      skeleton.GetBoneOSRWithTimeOffset(skeleton.GetBoneCount() - 1, false, false, &origin, nullptr, nullptr, &list, -0.5f);
    }
  }
  for (int g = -1; g <= model.GetMeshGroupCount(); ++g) model.GetMeshGroup(g);
  model.FindMeshGroupIndex(CStr("aim"));
  for (int i = -1; i <= model.GetSoundCount(CStr("walk")); ++i) model.GetSound(CStr("walk"), i);
  for (int i = -1; i <= model.GetEffectCount(CStr("walk")); ++i) model.GetEffect(CStr("walk"), i);
  for (int mesh : model.GetFurMeshes()) {
    if (mesh < 0 || mesh >= meshes) std::abort();
  }
}

}  // namespace fuzz_support
