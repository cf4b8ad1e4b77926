// The animation services a model gives each of its instances: starting an animation with a
// crossfade or at once, advancing the crossfade and the pose, and copying bone matrices to the
// meshes and geometries that ride on bones.
#include <algorithm>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelInstance.h"

namespace tln {

namespace {

// The crossfade pair is the root's first two children in the order the start operations leave
// them: the crossfade raises the first, the target, and lowers the other. Held as the nodes
// they were at the start, a second crossfade would fade its own animation out.
void FollowCrossfadePair(ModelInstance* instance) {
  instance->blendN1 = instance->blendRoot->GetChild(0);
  instance->blendN2 = instance->blendRoot->GetChild(1);
}

}  // namespace

void cGameModel::SetBlendActive(ModelInstance* instance, bool active) const {
  if (instance) instance->animationFlag = active;
}

bool cGameModel::StartFileAnimation(ModelInstance* instance, int animation) const {
  const int skeletal = m_skeleton.GetAnimationCount();
  if (animation < skeletal) return false;
  instance->variantIndex = animation - skeletal;
  instance->variantTime = 0.0f;
  instance->variantActive = true;
  return true;
}

void cGameModel::CrossfadeToAnimation(ModelInstance* instance, int animation, bool looped) const {
  if (!instance || animation < 0 || animation >= GetAnimationCount()) return;
  if (StartFileAnimation(instance, animation)) return;
  cAnimationBlendNode* root = instance->blendRoot;
  if (!root || root->GetChildCount() < 2) return;
  cAnimationBlendNode* first = root->GetChild(0);
  // The lighter child takes the new animation; on equal weights nothing moves.
  if (root->GetChild(1)->GetWeight() < first->GetWeight()) {
    root->RemoveChild(first);
    root->AppendChild(first);
  }
  cAnimationBlendNode* target = root->GetChild(0);
  root->GetChild(1)->SetIsPaused(true);
  target->SetAnimationIndex(animation);
  target->SetWeight(0.0f);
  target->SetAnimationRunningTime(0.0f);
  target->SetIsPaused(false);
  target->SetIsLooped(looped);
  instance->rootBlendNode = root;
  FollowCrossfadePair(instance);
}

void cGameModel::PlayAnimationAtOnce(ModelInstance* instance, int animation, bool looped) const {
  if (!instance || animation < 0 || animation >= GetAnimationCount()) return;
  if (StartFileAnimation(instance, animation)) return;
  cAnimationBlendNode* root = instance->blendRoot;
  if (!root || root->GetChildCount() < 2) return;
  cAnimationBlendNode* first = root->GetChild(0);
  root->RemoveChild(first);
  root->AppendChild(first);
  cAnimationBlendNode* target = root->GetChild(0);
  cAnimationBlendNode* other = root->GetChild(1);
  other->SetIsPaused(true);
  other->SetWeight(0.0f);
  target->SetAnimationIndex(animation);
  target->SetWeight(1.0f);
  target->SetAnimationRunningTime(0.0f);
  target->SetIsPaused(false);
  target->SetIsLooped(looped);
  instance->rootBlendNode = root;
  FollowCrossfadePair(instance);
}

bool cGameModel::UpdateBlend(ModelInstance* instance, float dt) const {
  if (!instance || !instance->animationFlag || !instance->blendN1 || !instance->blendN2) return false;
  cAnimationBlendNode* n1 = instance->blendN1;
  cAnimationBlendNode* n2 = instance->blendN2;
  const float w = std::clamp(n1->GetWeight() + 4.0f * dt, 0.0f, 1.0f);
  n1->SetWeight(w);
  n2->SetWeight(1.0f - w);
  const bool bindPose = n2->GetAnimationIndex() == -1 && n1->GetWeight() < 1.0f;
  UpdatePose(instance, dt, 0, bindPose, true);
  if (!n1->IsPlaying() && !n2->IsPlaying()) return false;
  if (instance->variantIndex != -1) instance->variantTime += dt;
  return true;
}

void cGameModel::UpdatePose(ModelInstance* instance, float dt, unsigned flags, bool bindPose, bool calculate) const {
  if (!instance || !instance->blendN1 || !instance->blendN2 || !instance->rootBlendNode) return;
  instance->rootBlendNode->Update(dt);
  if (instance->evalList) instance->rootBlendNode->CollectActiveNodes(*instance->evalList);
  if (!calculate) return;
  // The pose writes one matrix per bone: only into arrays sized for this model.
  if (instance->boneMatrices.size() != static_cast<size_t>(GetBoneCount())) return;
  m_skeleton.CalculatePose(instance->boneMatrices.data(), instance->evalList, flags != 0, bindPose);
  CopyBonesToParts(instance);
}

void cGameModel::CopyBoneMatricesToParts(ModelInstance* instance) const {
  if (instance && instance->ragdoll) CopyBonesToParts(instance);
}

void cGameModel::CopyBonesToParts(ModelInstance* instance) const {
  const int bones = static_cast<int>(instance->boneMatrices.size());
  const int meshes = std::min(m_meshCount, static_cast<int>(std::min(instance->meshMatrices.size(), instance->meshEnabled.size())));
  for (int i = 0; i < meshes; ++i) {
    const Mesh& mesh = m_meshes[static_cast<size_t>(i)];
    const int bone = mesh.GetBoneIndex();
    if (mesh.GetType() != 2 || bone < 0 || bone >= bones) continue;
    instance->meshMatrices[static_cast<size_t>(i)] = instance->boneMatrices[static_cast<size_t>(bone)];
    instance->meshEnabled[static_cast<size_t>(i)] = 0;
  }
  const int geometries =
      std::min(m_geometryCount, static_cast<int>(std::min(instance->geometryMatrices.size(), instance->geometryEnabled.size())));
  for (int i = 0; i < geometries; ++i) {
    const int bone = m_geometryBone ? m_geometryBone[static_cast<size_t>(i)] : -1;
    if (bone < 0 || bone >= bones) continue;
    instance->geometryMatrices[static_cast<size_t>(i)] = instance->boneMatrices[static_cast<size_t>(bone)];
    instance->geometryEnabled[static_cast<size_t>(i)] = 0;
  }
}

}  // namespace tln
