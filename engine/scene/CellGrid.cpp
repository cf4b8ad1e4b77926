// The cell grid: every placed node is listed per kind in the cells its world box overlaps and
// registered with the visibility containers (cells, areas, the global area) it meets.
#include "engine/scene/CellGrid.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"

namespace tln {
namespace {

constexpr int kCellSlots = kSceneCellsPerSide * kSceneCellsPerSide;

bool IsLight(const SgNode* node) { return node->GetClass() == &SgLightNode::StaticClass(); }

// Removes one entry and keeps the order of the rest; a node that is not in the list is ignored.
void EraseFirst(std::vector<SgNode*>& list, SgNode* node) {
  auto found = std::find(list.begin(), list.end(), node);
  if (found != list.end()) list.erase(found);
}

}  // namespace

int SceneGraph::GetLevelSize() const {
  if (!m_world) return kSceneCellsPerSide;
  // The arrays hold 64 x 64 cells: a larger or non-positive size would run past them.
  return std::clamp(m_world->GetLevelSize(), 1, kSceneCellsPerSide);
}

int SceneGraph::CellIndex(float coordinate) const {
  return PointCell(coordinate, GetSceneGridScale().cellsPerUnit, GetLevelSize() - 1);
}

// Cells are stored row by row along z: x 3, z 2 is slot 3 + 64 * 2 = 131. Neither the coordinates
// nor kind are checked here, so the caller must pass values in range.
const std::vector<SgNode*>& SceneGraph::GetCellNodes(int x, int z, int kind) const {
  return m_cells[static_cast<size_t>(x + kSceneCellsPerSide * z)].lists[kind];
}

VisCell& SceneGraph::GetVisCell(int x, int z) { return m_visCells[static_cast<size_t>(x + kSceneCellsPerSide * z)]; }

// A record alone is not enough: one whose cell range is still empty (x1 below x0) counts as not
// placed, which lets InsertNode replace it.
bool SceneGraph::IsNodeInGrid(SgNode* node) const {
  return node && node->GetGridRecord() && node->GetGridRecord()->IsValid();
}

// Places a node in three steps: list it and its near descendants in a new record, enter it in each
// cell its world box covers, then join visibility containers. The record remembers each list and
// container joined, because RemoveNodeFromGrid undoes the placement from the record alone.
void SceneGraph::InsertNode(SgNode* node) {
  if (!node || node->m_destroying || IsNodeInGrid(node)) return;
  const int kind = SceneClassIndex(node->GetClass());
  if (kind < 0) return;
  // A record that could not be placed (a box with NaN bounds) still leaves what it joined.
  RemoveNodeFromGrid(node);
  // Held by the node through a raw pointer; RemoveNodeFromGrid deletes it.
  auto* record = new NodeGridRecord();
  record->kind = kind;
  record->light = IsLight(node);
  node->SetGridRecord(record);
  record->contents[kind].push_back(node);
  ForThreeLevels(node, [&](SgNode* child) {
    const int childKind = SceneClassIndex(child->GetClass());
    if (childKind >= 0) record->contents[childKind].push_back(child);
    // Lights hung under a node are placed on their own.
    if (IsLight(child) && !IsNodeInGrid(child)) InsertNode(child);
  });

  node->RebuildObb();
  Obb box;
  node->GetObb(box, false);
  Aabb world;
  box.GetAabb(world);
  // The range is inclusive and uses only x and z; height plays no part until the containers are
  // tested against the box.
  record->x0 = CellIndex(world.min.x);
  record->z0 = CellIndex(world.min.z);
  record->x1 = CellIndex(world.max.x);
  record->z1 = CellIndex(world.max.z);

  if (record->light) MarkCellNodesLightsDirty(record->x0, record->z0, record->x1, record->z1);
  for (int x = record->x0; x <= record->x1; ++x) {
    for (int z = record->z0; z <= record->z1; ++z)
      m_cells[static_cast<size_t>(x + kSceneCellsPerSide * z)].lists[kind].push_back(node);
  }

  // A node that meets the placed global area joins that alone. It is still in the cell lists
  // filled above, but in no area or cell container.
  if (m_globalAreaPlaced && m_globalArea->Intersects(box)) {
    m_globalArea->AddNode(node, nullptr);
    record->containers.Insert(m_globalArea.get());
    return;
  }
  // Category 1 joins cells only. Category 0 joins the areas it meets, and cells only when it met
  // no area. Other categories join both.
  const int category = node->GetGridCategory();
  // Collected over the whole range before anything is added, since category 0 can fall back to
  // cells only once every area in the range has been tried.
  ObjectSet<VisCell> cells;
  ObjectSet<VisibilityContainer> objects;
  for (int z = record->z0; z <= record->z1; ++z) {
    for (int x = record->x0; x <= record->x1; ++x) {
      VisCell& cell = GetVisCell(x, z);
      if (cell.Intersects(box)) cells.Insert(&cell);
      if (category == 1) continue;
      for (VisArea* area : cell.GetObjectList()) {
        if (area->Intersects(box)) objects.Insert(area);
      }
    }
  }
  if (category != 1) {
    for (VisibilityContainer* object : objects) {
      object->AddNode(node, nullptr);
      record->containers.Insert(object);
    }
  }
  if (category != 0 || objects.Empty()) {
    for (VisCell* cell : cells) {
      cell->AddNode(node, &world);
      record->containers.Insert(cell);
    }
  }
}

// Undoes InsertNode from the stored record, not from the node's present box or class, so a node
// that has moved since still leaves the right cells. Lights up to three levels below, which have
// records of their own, are taken out too.
void SceneGraph::RemoveNodeFromGrid(SgNode* node) {
  if (!node || !node->GetGridRecord()) return;
  NodeGridRecord* record = node->GetGridRecord();
  // Done while the range is still known: the models in these cells were lit by this light.
  if (record->light) MarkCellNodesLightsDirty(record->x0, record->z0, record->x1, record->z1);
  node->SetGridRecord(nullptr);
  ForThreeLevels(node, [&](SgNode* child) {
    if (IsLight(child)) RemoveNodeFromGrid(child);
  });
  for (int x = record->x0; x <= record->x1; ++x) {
    for (int z = record->z0; z <= record->z1; ++z)
      EraseFirst(m_cells[static_cast<size_t>(x + kSceneCellsPerSide * z)].lists[record->kind], node);
  }
  for (VisibilityContainer* container : record->containers) container->RemoveNode(node);
  record->containers.Clear();
  record->x0 = record->z0 = 0;
  record->x1 = record->z1 = -1;
  delete record;
}

// Flags the models listed in the range, and model children down to three levels, for a new light
// choice. The range is clamped to the arrays, and an empty one (x1 = -1) flags nothing.
void SceneGraph::MarkCellNodesLightsDirty(int x0, int z0, int x1, int z1) {
  const int model = SceneClassIndex(&SgModelNode::StaticClass());
  x0 = std::max(x0, 0);
  z0 = std::max(z0, 0);
  x1 = std::min(x1, kSceneCellsPerSide - 1);
  z1 = std::min(z1, kSceneCellsPerSide - 1);
  for (int x = x0; x <= x1; ++x) {
    for (int z = z0; z <= z1; ++z) {
      for (SgNode* node : m_cells[static_cast<size_t>(x + kSceneCellsPerSide * z)].lists[model]) {
        node->SetLightsDirty(true);
        ForThreeLevels(node, [](SgNode* child) {
          if (child->GetClass() == &SgModelNode::StaticClass()) child->SetLightsDirty(true);
        });
      }
    }
  }
}

void SceneGraph::ForgetNodeInParentRecord(SgNode* node) {
  SgNode* parent = SgNode::FromObject(node->GetParent());
  NodeGridRecord* record = parent ? parent->GetGridRecord() : nullptr;
  const int kind = SceneClassIndex(node->GetClass());
  if (record && kind >= 0) EraseFirst(record->contents[kind], node);
}

// Returns how many list entries were dropped; a node spanning four cells counts four times. The
// nodes' own records are not touched.
size_t SceneGraph::ResetGrid() {
  size_t entries = 0;
  for (int i = 0; i < kCellSlots; ++i) {
    for (std::vector<SgNode*>& list : m_cells[static_cast<size_t>(i)].lists) {
      entries += list.size();
      list.clear();
    }
    m_visCells[static_cast<size_t>(i)].Clear();
  }
  return entries;
}

// The cell's box is symmetric about its own origin and the matrix carries it to the cell's middle.
// With a cell size of 10, x 2, bottom 0 and top 8, the centre is at x 25, y 4 and the box reaches
// 5 sideways and 4 up and down.
void SceneGraph::PlaceVisCell(int x, int z, float bottom, float top) {
  const float c = GetSceneGridScale().cellSize;
  const float h = top - bottom;
  Matrix44 at;
  at._41 = c * (static_cast<float>(x) + 0.5f);
  at._42 = (top + bottom) * 0.5f;
  at._43 = c * (static_cast<float>(z) + 0.5f);
  VisCell& cell = GetVisCell(x, z);
  cell.Set(CVector(-c * 0.5f, -h * 0.5f, -c * 0.5f), CVector(c * 0.5f, h * 0.5f, c * 0.5f), &at, true);
  cell.SetGridPos(x, z);
}

}  // namespace tln
