#pragma once
// The cell grid's records: per cell, the nodes listed in it by kind; per placed node, the cell
// range it occupies, what hung under it when it was placed, and the visibility containers it
// was added to, so that it can be taken out again exactly.
#include <vector>

#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"

namespace tln {

struct CellRecord {
  std::vector<SgNode*> lists[VisibilityContainer::kNodeListCount];
};

struct NodeGridRecord {
  // Inclusive; valid while x1 >= x0 and z1 >= z0.
  int x0 = 0;
  int z0 = 0;
  int x1 = -1;
  int z1 = -1;
  // The node's list index and light test, kept so that a node whose destruction has begun
  // (when its class no longer shows) still leaves the lists it is in.
  int kind = -1;
  bool light = false;
  std::vector<SgNode*> contents[VisibilityContainer::kNodeListCount];
  ObjectSet<VisibilityContainer> containers;

  bool IsValid() const { return x1 >= x0 && z1 >= z0; }
};

// The children, grandchildren and great-grandchildren of node, depth first in child order.
template <class F>
inline void ForThreeLevels(SgNode* node, F&& visit, int depth = 0) {
  if (depth == 3) return;
  for (Object* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    SgNode* child = SgNode::FromObject(c);
    if (!child) continue;
    visit(child);
    ForThreeLevels(child, visit, depth + 1);
  }
}

}  // namespace tln
