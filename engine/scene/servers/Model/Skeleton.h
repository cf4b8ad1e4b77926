#pragma once
// The skeleton of a model: a skeleton block of "model.bin" attached in place (its offsets stay
// offsets and are resolved on access), answering the bone and animation queries. Load checks
// the block against its bytes: header, names, bone table, matrices and animation records with
// their track tables; a refused block leaves the skeleton empty.
// Placeholder: the least skeleton. The old block format 1 and the check of a description's
// animation list log one line each until the skeletal animation; sampling and poses come then.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class BlendEvalList;

namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

class cSkeleton {
 public:
  static constexpr size_t kHeaderSize = 32;
  static constexpr size_t kNameSize = 64;
  static constexpr size_t kBoneSize = 12;
  static constexpr size_t kMatricesSize = 192;
  static constexpr size_t kAnimationSize = 72;
  static constexpr size_t kTrackTableSize = 44;

  cSkeleton() = default;
  cSkeleton(const cSkeleton&) = delete;
  cSkeleton& operator=(const cSkeleton&) = delete;

  // False, with a "[Model error] " line naming the model, for a block that does not fit its
  // bytes; the skeleton is then empty. The block is used in place and must outlive the skeleton.
  bool Load(const CStr& modelName, const uint8_t* block, size_t size);
  bool CheckAnimationList(const CStr& modelName, cmn::XmlFile* file, cmn::XmlNode* element);
  void Release();
  int GetState() const { return m_state; }

  int GetBoneCount() const { return static_cast<int>(m_bindMatrices.size()); }
  // -1 for the top bone and outside the table.
  int GetBoneParent(int bone) const;
  void GetChildBones(int bone, std::vector<int>& out) const;
  int FindBone(const CStr& name) const;
  // Empty outside the table.
  void GetBoneName(CStr& out, int bone) const;
  // The first of the bone's matrices; null outside 0 .. GetBoneCount() - 1.
  const Matrix44* GetBoneBindMatrix(int bone) const {
    return bone >= 0 && bone < GetBoneCount() ? &m_bindMatrices[static_cast<size_t>(bone)] : nullptr;
  }
  // Builds a skeleton of bind matrices alone (no block): the mesh queries' tests.
  void SetBindMatrices(std::vector<Matrix44> matrices) { m_bindMatrices = std::move(matrices); }

  int GetAnimationCount() const { return m_block ? m_animationCount : 0; }
  int GetAnimationFrameCount(int animation) const;
  // (frame count - 1) / 30 seconds; 0 for an invalid index.
  float GetAnimationLength(int animation) const;
  void GetAnimationName(CStr& out, int animation) const;
  int FindAnimation(const CStr& name) const;

  // One skinning matrix per bone from the list's nodes.
  // Placeholder: every bone in its bind pose (identity) until the skeletal animation.
  void CalculatePose(Matrix44* bones, const BlendEvalList* list, unsigned flags, bool bindPose) const;

 private:
  int32_t Field(size_t at) const;
  const char* BoneNameAt(int bone) const;
  const char* AnimationNameAt(int animation) const;
  bool Refuse(const CStr& modelName, const char* reason);

  int m_state = 0;
  const uint8_t* m_block = nullptr;
  size_t m_blockSize = 0;
  int32_t m_animationCount = 0;
  // Copies of the bind matrices, aligned wherever the block lies.
  std::vector<Matrix44> m_bindMatrices;
};

}  // namespace tln
