#pragma once
// A weight for every bone of a skeleton, so that a blend node can act on part of the body. The
// weights give bone ranges: subtrees inside which the weight changes by no more than 0.001,
// which the blend tree splits its evaluation list along.
#include <vector>

#include "core/stringtln.h"
#include "engine/script/Scriptable.h"

namespace tln {

class cSkeleton;
class cAnimationBlendNode;

class cAnimationBlendMask : public IScriptable {
 public:
  TLN_DECLARE_CLASS()

  struct Range {
    int first = 0;
    int count = 0;  // the bones below first: the range is first .. first + count
    bool operator==(const Range&) const = default;
  };

  // One weight 0 per bone; none without a skeleton.
  explicit cAnimationBlendMask(const cSkeleton* skeleton);
  // The nodes that use the mask lose it.
  ~cAnimationBlendMask() override;
  cAnimationBlendMask(const cAnimationBlendMask&) = delete;
  cAnimationBlendMask& operator=(const cAnimationBlendMask&) = delete;

  void SetName(const CStr& name) { m_name = name; }
  const CStr& GetName() const { return m_name; }
  const cSkeleton* GetSkeleton() const { return m_skeleton; }

  // Each does nothing for a bone outside the skeleton (or an unknown name). Setting weights
  // leaves the ranges as they are until the next RebuildRanges.
  void SetBoneWeight(int bone, float weight);
  void SetBoneWeightByName(const CStr& name, float weight);
  // The bone and every bone below it.
  void SetBoneWeightInTree(int bone, float weight);
  void SetBoneWeightInTreeByName(const CStr& name, float weight);
  // 0 outside the skeleton.
  float GetBoneWeight(int bone) const;

  void RebuildRanges();
  void InvalidateRanges() { m_rangesValid = false; }
  bool AreRangesValid() const { return m_rangesValid; }
  const std::vector<Range>& GetRanges() const { return m_ranges; }

 private:
  friend class cAnimationBlendNode;
  int CollectRanges(int bone, size_t current);
  std::vector<cAnimationBlendNode*> m_users;

  CStr m_name;
  const cSkeleton* m_skeleton;
  bool m_rangesValid = false;
  std::vector<float> m_weights;
  std::vector<Range> m_ranges;
};

}  // namespace tln
