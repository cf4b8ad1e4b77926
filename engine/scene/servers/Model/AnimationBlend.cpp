#include "engine/scene/servers/Model/AnimationBlend.h"

#include <algorithm>

#include "engine/scene/servers/Model/Skeleton.h"

namespace tln {

void cAnimationBlendNode::InsertChild(cAnimationBlendNode* child) {
  if (child) m_children.insert(m_children.begin(), child);
}

void cAnimationBlendNode::AppendChild(cAnimationBlendNode* child) {
  if (child) m_children.push_back(child);
}

bool cAnimationBlendNode::RemoveChild(cAnimationBlendNode* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  m_children.erase(it);
  return true;
}

float cAnimationBlendNode::Length() const {
  return m_skeleton ? m_skeleton->GetAnimationLength(m_animation) : 0.0f;
}

void cAnimationBlendNode::Update(float dt) {
  if (m_animation >= 0 && !m_paused) {
    m_time += dt;
    const float length = Length();
    if (!m_looped && m_time > length) m_time = length;
  }
  for (cAnimationBlendNode* child : m_children) child->Update(dt);
}

bool cAnimationBlendNode::IsPlaying() const {
  if (m_animation < 0 || m_paused) return false;
  return m_looped || m_time < Length();
}

void cAnimationBlendNode::CollectActiveNodes(BlendEvalList& list) const {
  list.Clear();
  Collect(list, 1.0f);
}

void cAnimationBlendNode::Collect(BlendEvalList& list, float weight) const {
  const float w = weight * m_weight;
  if (w <= 0.0f) return;
  if (m_animation >= 0) list.Add(this, w);
  for (const cAnimationBlendNode* child : m_children) child->Collect(list, w);
}

void cSkeleton::CalculatePose(Matrix44* bones, const BlendEvalList* /*list*/, unsigned /*flags*/,
                              bool /*bindPose*/) const {
  if (!bones) return;
  for (int i = 0; i < GetBoneCount(); ++i) bones[i] = Matrix44();
}

}  // namespace tln
