#pragma once
// One of the scene graph's six render queues: the view and projection of its last fresh
// visibility test, the containers that test found, the nodes collected from them, and the
// mark that asks for a fresh test.
#include "core/maths.h"
#include "engine/scene/VisibleSet.h"

namespace tln {

struct RenderQueue {
  Matrix44 view;
  Matrix44 projection;
  VisibleSet set;
  VisibleNodeLists nodes;
  bool dirty = true;
};

}  // namespace tln
