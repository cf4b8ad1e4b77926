#pragma once
// The state one placed copy of a model keeps beside the shared description.
// Placeholder: the least instance, the bone, mesh and geometry matrices that the description's
// box queries read; the rest of the instance (views, materials, blend tree, physics objects,
// saved block) comes with the model node.
#include <vector>

#include "core/maths.h"

namespace tln {

class cGameModel;

class ModelInstance {
 public:
  // Sizes the matrices for the model (identity each); null empties them.
  void Init(const cGameModel* model);

  const cGameModel* model = nullptr;
  std::vector<Matrix44> meshMatrices;
  std::vector<Matrix44> geometryMatrices;
  std::vector<Matrix44> boneMatrices;
};

}  // namespace tln
