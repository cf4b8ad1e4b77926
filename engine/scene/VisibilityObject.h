#pragma once
// A visibility object of the level (portal, occluder, area, cell): an oriented box that is
// linked into the visibility containers it lies in. (Placeholder: least form until the
// portal and cell visibility lands: detaching does nothing.)
#include "engine/scene/Obb.h"

namespace tln {

class VisibilityObject : public Obb {
 public:
  VisibilityObject() = default;
  ~VisibilityObject() override = default;
  // Unlinks the object from every container it is registered in.
  virtual void Detach() {}
};

}  // namespace tln
