#pragma once
// The skeleton of a model as the mesh queries read it: the bone count and each bone's bind
// matrix.
// Placeholder: the least skeleton; the skeleton block, its animations and poses come with the
// skeletal animation. Until then the bind matrices are filled by whoever builds it.
#include <utility>
#include <vector>

#include "core/maths.h"

namespace tln {

class cSkeleton {
 public:
  cSkeleton() = default;

  int GetBoneCount() const { return static_cast<int>(m_bindMatrices.size()); }
  // The first of the bone's matrices; null outside 0 .. GetBoneCount() - 1.
  const Matrix44* GetBoneBindMatrix(int bone) const {
    return bone >= 0 && bone < GetBoneCount() ? &m_bindMatrices[static_cast<size_t>(bone)] : nullptr;
  }
  void SetBindMatrices(std::vector<Matrix44> matrices) { m_bindMatrices = std::move(matrices); }

 private:
  std::vector<Matrix44> m_bindMatrices;
};

}  // namespace tln
