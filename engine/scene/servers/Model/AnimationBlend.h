#pragma once
// A node of an instance's animation blend tree and the list of nodes a pose is evaluated from.
// Placeholder: the least blend node and evaluation list until the skeletal animation: a node
// keeps its name, blend type, weight, children, animation, running time and play flags, runs
// its time forward and lists its weighted nodes; no animation is sampled.
#include <vector>

#include "core/stringtln.h"

namespace tln {

class cSkeleton;
class cAnimationBlendNode;

// The nodes that contribute to a pose, with their effective weights.
class BlendEvalList {
 public:
  struct Entry {
    const cAnimationBlendNode* node = nullptr;
    float weight = 0.0f;
  };

  explicit BlendEvalList(const cSkeleton* skeleton) : m_skeleton(skeleton) {}
  const cSkeleton* GetSkeleton() const { return m_skeleton; }
  void Clear() { m_entries.clear(); }
  void Add(const cAnimationBlendNode* node, float weight) { m_entries.push_back({node, weight}); }
  const std::vector<Entry>& GetEntries() const { return m_entries; }

 private:
  const cSkeleton* m_skeleton;
  std::vector<Entry> m_entries;
};

class cAnimationBlendNode {
 public:
  cAnimationBlendNode(const cSkeleton* skeleton, int trajectoryBone)
      : m_skeleton(skeleton), m_trajectoryBone(trajectoryBone) {}
  cAnimationBlendNode(const cAnimationBlendNode&) = delete;
  cAnimationBlendNode& operator=(const cAnimationBlendNode&) = delete;

  void SetName(const CStr& name) { m_name = name; }
  const CStr& GetName() const { return m_name; }
  void SetBlendType(int type) { m_blendType = type; }
  int GetBlendType() const { return m_blendType; }
  void SetWeight(float weight) { m_weight = weight; }
  float GetWeight() const { return m_weight; }
  void SetAnimation(int animation) { m_animation = animation; }
  int GetAnimation() const { return m_animation; }
  void SetTime(float seconds) { m_time = seconds; }
  float GetTime() const { return m_time; }
  void SetIsPaused(bool paused) { m_paused = paused; }
  bool IsPaused() const { return m_paused; }
  void SetLooped(bool looped) { m_looped = looped; }
  bool IsLooped() const { return m_looped; }
  int GetTrajectoryBone() const { return m_trajectoryBone; }

  // Children are not owned.
  void InsertChild(cAnimationBlendNode* child);
  void AppendChild(cAnimationBlendNode* child);
  // False when the node is not a child.
  bool RemoveChild(cAnimationBlendNode* child);
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  cAnimationBlendNode* GetChild(int i) const {
    return i >= 0 && i < GetChildCount() ? m_children[static_cast<size_t>(i)] : nullptr;
  }

  // Runs the node's time and its children's forward; a paused node stands still, and a
  // node that is not looped stops at its animation's length.
  void Update(float dt);
  // An animation that is not paused and, unless looped, has not reached its end.
  bool IsPlaying() const;
  // Adds every node with an animation and a weight above 0, weights multiplied down the tree.
  void CollectActiveNodes(BlendEvalList& list) const;

 private:
  float Length() const;
  void Collect(BlendEvalList& list, float weight) const;

  const cSkeleton* m_skeleton;
  int m_trajectoryBone;
  CStr m_name;
  int m_blendType = 0;
  float m_weight = 1.0f;
  int m_animation = -1;
  float m_time = 0.0f;
  bool m_paused = false;
  bool m_looped = false;
  std::vector<cAnimationBlendNode*> m_children;
};

}  // namespace tln
