#pragma once
// What one frame slot's visibility pass found: the areas, cells, portals and occluders it
// reached, and the scene nodes to draw, listed per class (and the blended ones apart) with
// their squared distance from the eye. Fixed arrays: a pass allocates nothing, and a list
// that is full takes no more.
#include "engine/scene/SceneGraph.h"

namespace tln {

class Occluder;
class Portal;
class SgNode;
class VisArea;
class VisCell;

struct VisibleSet {
  static constexpr int kAreaCapacity = 2048;
  // Every grid cell: the grid collection and a flood over the whole terrain reach all of them.
  static constexpr int kCellCapacity = kSceneCellsPerSide * kSceneCellsPerSide;
  static constexpr int kPortalCapacity = 2048;
  static constexpr int kOccluderCapacity = 2048;

  VisArea* areas[kAreaCapacity];
  int areaCount = 0;
  VisCell* cells[kCellCapacity];
  int cellCount = 0;
  Portal* portals[kPortalCapacity];
  int portalCount = 0;
  Occluder* occluders[kOccluderCapacity];
  int occluderCount = 0;
  // cellCount as it stood when the traversal ended.
  int traversalCellCount = 0;

  // The four counts and traversalCellCount to 0.
  void Clear() {
    areaCount = cellCount = portalCount = occluderCount = traversalCellCount = 0;
  }
  // Each appends, or drops the object when its list is full (false).
  bool AddArea(VisArea* area) { return Append(areas, areaCount, kAreaCapacity, area); }
  bool AddCell(VisCell* cell) { return Append(cells, cellCount, kCellCapacity, cell); }
  bool AddPortal(Portal* portal) { return Append(portals, portalCount, kPortalCapacity, portal); }
  bool AddOccluder(Occluder* occluder) { return Append(occluders, occluderCount, kOccluderCapacity, occluder); }

 private:
  template <class T>
  static bool Append(T** list, int& count, int capacity, T* item) {
    if (count >= capacity) return false;
    list[count++] = item;
    return true;
  }
};

struct VisibleNode {
  float distanceSq;
  SgNode* node;
};

struct VisibleNodeLists {
  static constexpr int kClassCount = 8;
  static constexpr int kListCapacity = 4096;

  VisibleNode classLists[kClassCount][kListCapacity];
  int classCounts[kClassCount] = {};
  VisibleNode blendedList[kListCapacity];
  int blendedCount = 0;

  void ClearCounts() {
    for (int& count : classCounts) count = 0;
    blendedCount = 0;
  }
  // The collected mark of every listed node back to clear, for the next pass.
  void ClearCollectedMarks();
};

}  // namespace tln
