#pragma once
// The terrain's water, grass and road units as the terrain node calls them.
// (Placeholder: least forms until their own code lands: the road network holds no physics.)
#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/landscape/Grass.h"
#include "engine/landscape/Water.h"

namespace tln {

// The world's road network. (Placeholder: holds no roads and no static physics geometry.)
class RoadManager {
 public:
  void ReleasePhysic() {}
  void Clear() {}
};

}  // namespace tln
