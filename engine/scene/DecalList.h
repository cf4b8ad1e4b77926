#pragma once
// The decals laid on the terrain, owned by the world. (Placeholder: least form until the
// decals land: it records the decals it is given instead of drawing them.)
#include <vector>

#include "core/maths.h"

namespace tln {

class DecalList {
 public:
  struct Decal {
    int model = -1;
    Matrix44 world;
  };

  // A decal instance of the model at the matrix; a null argument adds nothing.
  void AddDecal(const int* model, const Matrix44* world) {
    if (model && world) m_decals.push_back(Decal{*model, *world});
  }
  const std::vector<Decal>& GetDecals() const { return m_decals; }
  void Clear() { m_decals.clear(); }

 private:
  std::vector<Decal> m_decals;
};

}  // namespace tln
