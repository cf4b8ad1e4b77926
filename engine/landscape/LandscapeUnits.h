#pragma once
// The terrain's water, grass and road units as the terrain node calls them.
// (Placeholder: least forms until their own code lands: there is no water surface, the grass
// store stays empty and the road network holds no physics.)
#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

// The water surface. (Placeholder: never made; the terrain's GetWater gives null.)
class Water;

// The level's grass store. (Placeholder: an empty store: nothing is added, found or kept.)
class Grass {
 public:
  void Init() {}
  bool Load(const CStr& /*path*/) { return false; }
  void Clear() {}
  bool AddModel(const CStr& /*name*/, float /*lighting0*/, float /*lighting1*/) { return false; }
  void RemoveModel(const CStr& /*name*/) {}
  int GetModelCount() const { return 0; }
  CStr GetModelName(int /*index*/) const { return CStr(); }
  CVector GetModelLighting(int /*index*/) const { return CVector(); }
  void SetModelLighting(int /*index*/, float /*a*/, float /*b*/) {}
  void AddInstance(int /*model*/, const CVector& /*position*/, float /*yaw*/, bool /*placeOnTerrain*/) {}
  int FindModel(const CStr& /*name*/) const { return -1; }
  void RemoveRectangle(const CVector& /*min*/, const CVector& /*max*/) {}
};

// The world's road network. (Placeholder: holds no roads and no static physics geometry.)
class RoadManager {
 public:
  void ReleasePhysic() {}
  void Clear() {}
};

}  // namespace tln
