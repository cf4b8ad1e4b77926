/*
 * Keeps one weight per bone and turns the weights into ranges of nearly equal weight. Weights are
 * set for one bone or a whole subtree, and RebuildRanges then walks the skeleton from bone 0 to
 * collect the ranges anew. Each subtree must have consecutive bone numbers, parent first, since
 * the subtree loop and the walk both count on it.
 */
#include "engine/scene/servers/Model/AnimationBlendMask.h"

#include <cmath>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/Skeleton.h"

namespace tln {

cAnimationBlendMask::cAnimationBlendMask(const cSkeleton* skeleton) : m_skeleton(skeleton) {
  if (skeleton) m_weights.assign(size_t(skeleton->GetBoneCount()), 0.0f);
}

// SetBlendMask must take the node out of m_users, or the loop would not end.
cAnimationBlendMask::~cAnimationBlendMask() {
  while (!m_users.empty()) m_users.back()->SetBlendMask(nullptr);
}

void cAnimationBlendMask::SetBoneWeight(int bone, float weight) {
  if (bone >= 0 && size_t(bone) < m_weights.size()) m_weights[size_t(bone)] = weight;
}

void cAnimationBlendMask::SetBoneWeightByName(const CStr& name, float weight) {
  if (m_skeleton) SetBoneWeight(m_skeleton->FindBone(name), weight);
}

void cAnimationBlendMask::SetBoneWeightInTree(int bone, float weight) {
  if (!m_skeleton || bone < 0 || size_t(bone) >= m_weights.size()) return;
  const int last = bone + m_skeleton->GetBoneDescendantCount(bone);
  for (int b = bone; b <= last && size_t(b) < m_weights.size(); ++b) m_weights[size_t(b)] = weight;
}

void cAnimationBlendMask::SetBoneWeightInTreeByName(const CStr& name, float weight) {
  if (m_skeleton) SetBoneWeightInTree(m_skeleton->FindBone(name), weight);
}

float cAnimationBlendMask::GetBoneWeight(int bone) const {
  return bone >= 0 && size_t(bone) < m_weights.size() ? m_weights[size_t(bone)] : 0.0f;
}

void cAnimationBlendMask::RebuildRanges() {
  m_rangesValid = true;
  if (!m_skeleton) return;
  m_ranges.clear();
  if (m_skeleton->GetBoneCount() > 0 && !m_weights.empty()) {
    m_ranges.push_back({0, m_skeleton->GetBoneDescendantCount(0)});
    CollectRanges(0, 0);
  }
}

int cAnimationBlendMask::CollectRanges(int bone, size_t current) {
  // Compared with the first bone of the range, not the parent, so small steps cannot add up: after
  // 0.5 and 0.5008, 0.5016 starts a new range.
  if (std::fabs(GetBoneWeight(bone) - GetBoneWeight(m_ranges[current].first)) > 0.001f) {
    // The outer range is not shortened, so it still covers these bones.
    m_ranges.push_back({bone, m_skeleton->GetBoneDescendantCount(bone)});
    current = m_ranges.size() - 1;
  }
  int size = 1;
  // size counts the bones visited so far, so bone + size is the next child's number.
  for (int i = 0; i < m_skeleton->GetBoneChildCount(bone); ++i) size += CollectRanges(bone + size, current);
  return size;
}

}  // namespace tln
