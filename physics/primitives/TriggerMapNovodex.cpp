/*
 * Keeps activators in a grid of cells so that overlap searches compare only members sharing a
 * cell. AddActivator makes an unplaced entry, UpdateActivator files it and marks the touched cells
 * dirty, and UpdateActivation uses up the dirty cells to send notifications. An entry's cell list
 * and the cells' member sets mirror each other, so they change together through LeaveCells and
 * EnterRect. The origin and size belong in place before the first update, since the cell of a
 * position is computed from them.
 */
#include "physics/primitives/TriggerMapNovodex.h"

#include <cmath>

namespace tln {

namespace {

// Bounds that move less than this on every side keep their cells and mark nothing.
constexpr float kMoveThreshold = 0.001f;
// More cells than this are not a map of the landscape.
constexpr int64_t kMaxCells = 1 << 24;

// A NaN fails both comparisons and passes through; CellIndexOf then files it under cell 0.
float Clamped(float v, float lo, float hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// With origin 0, cells of 10 and a count of 4, value 25 falls in cell 2, and 40, the far edge, in
// the last cell, 3. The quotient is range-checked before the cast because converting a float that
// doesn't fit an int is undefined.
int32_t CellIndexOf(float value, float origin, float cell, int32_t count) {
  if (cell == 0.0f || !std::isfinite(cell)) return 0;
  const float q = (value - origin) / cell;
  int32_t i = std::isfinite(q) && q > -1.0f ? (q < static_cast<float>(count) ? static_cast<int32_t>(q) : count - 1) : 0;
  if (i < 0) i = 0;
  if (i > count - 1) i = count - 1;
  return i;
}

}  // namespace

cTriggerMapNovodex::cTriggerMapNovodex(NxScene* scene, int32_t columns, int32_t rows)
    : m_columns(columns), m_rows(rows), m_scene(scene) {
  // Otherwise m_cells stays empty, which is what UpdateActivator and Activate test for.
  if (scene && columns > 0 && rows > 0 && static_cast<int64_t>(columns) * rows <= kMaxCells) {
    m_cells.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
  }
}

cTriggerMapNovodex::~cTriggerMapNovodex() {
  // ForgetMap runs while the entries are being iterated, so a member must not call RemoveActivator
  // from it.
  for (auto& [member, entry] : m_entries) member->ForgetMap(this);
}

void cTriggerMapNovodex::SetOrigin(float x, float y, float z) {
  m_origin[0] = x;
  m_origin[1] = y;
  m_origin[2] = z;
}

void cTriggerMapNovodex::SetSize(float x, float y, float z) {
  m_size[0] = x;
  m_size[1] = y;
  m_size[2] = z;
}

void cTriggerMapNovodex::AddActivator(cTriggerMapMember* member) {
  if (!member || m_entries.count(member)) return;
  // Cells hold raw pointers to the entry, so it needs an address that stays put until it is
  // erased.
  auto entry = std::make_unique<Entry>();
  entry->member = member;
  m_entries.emplace(member, std::move(entry));
}

void cTriggerMapNovodex::RemoveActivator(cTriggerMapMember* member) {
  auto it = m_entries.find(member);
  if (it == m_entries.end()) return;
  // Has to come before the erase, which frees the entry the cells still point to.
  LeaveCells(*it->second);
  m_entries.erase(it);
}

void cTriggerMapNovodex::ClearActivatorCells(cTriggerMapMember* member) {
  auto it = m_entries.find(member);
  if (it == m_entries.end()) return;
  LeaveCells(*it->second);
  // The entry survives unplaced, so the next UpdateActivator files it afresh even if its bounds
  // haven't moved.
  it->second->placed = false;
}

void cTriggerMapNovodex::LeaveCells(Entry& entry) {
  for (int32_t index : entry.cells) {
    Cell& cell = m_cells[static_cast<size_t>(index)];
    cell.members.erase(&entry);
    // The mode sets hold the same raw pointer and last until the next UpdateActivation, so they
    // are purged as well.
    for (auto& set : cell.modes) set.erase(&entry);
    if (cell.members.empty()) {
      // A cell's index moves to the emptied set with its last member, which lets UpdateActivation
      // reset the cell without scanning the whole grid.
      m_occupied.erase(index);
      m_emptied.insert(index);
    }
  }
  entry.cells.clear();
}

// Appends to entry.cells, so the old cells must have been left first or they would be listed
// twice.
void cTriggerMapNovodex::EnterRect(Entry& entry) {
  for (int32_t row = entry.rect[1]; row <= entry.rect[3]; ++row) {
    for (int32_t column = entry.rect[0]; column <= entry.rect[2]; ++column) {
      const int32_t index = column + row * m_columns;
      entry.cells.push_back(index);
      m_cells[static_cast<size_t>(index)].members.insert(&entry);
      m_occupied.insert(index);
      // A cell emptied and entered again before the next pass counts as occupied, not emptied.
      m_emptied.erase(index);
    }
  }
}

void cTriggerMapNovodex::MarkDirty(const int32_t (&rect)[4]) {
  for (int32_t row = rect[1]; row <= rect[3]; ++row) {
    for (int32_t column = rect[0]; column <= rect[2]; ++column) m_dirty.insert(column + row * m_columns);
  }
}

void cTriggerMapNovodex::UpdateActivator(cTriggerMapMember* member) {
  auto it = m_entries.find(member);
  if (it == m_entries.end() || m_cells.empty()) return;
  Entry& entry = *it->second;
  float b[6];
  member->GetMapBounds(b);
  // Members beyond the map are pulled to its edge and filed in the border cells. Heights are
  // ignored here and count only in Overlap.
  const float clamped[4] = {Clamped(b[0], m_origin[0], m_origin[0] + m_size[0]),
                            Clamped(b[2], m_origin[2], m_origin[2] + m_size[2]),
                            Clamped(b[3], m_origin[0], m_origin[0] + m_size[0]),
                            Clamped(b[5], m_origin[2], m_origin[2] + m_size[2])};
  const float cellWidth = m_size[0] / static_cast<float>(m_columns);
  const float cellDepth = m_size[2] / static_cast<float>(m_rows);
  const int32_t rect[4] = {CellIndexOf(clamped[0], m_origin[0], cellWidth, m_columns),
                           CellIndexOf(clamped[1], m_origin[2], cellDepth, m_rows),
                           CellIndexOf(clamped[2], m_origin[0], cellWidth, m_columns),
                           CellIndexOf(clamped[3], m_origin[2], cellDepth, m_rows)};
  // An unplaced entry has no earlier bounds to compare with, so everything counts as changed.
  bool cellsChanged = true, boundsChanged = true;
  if (entry.placed) {
    bool still = true;
    for (int i = 0; i < 4; ++i) still = still && std::fabs(clamped[i] - entry.bounds[i]) < kMoveThreshold;
    if (still) {
      cellsChanged = boundsChanged = false;
    } else {
      cellsChanged = false;
      // A move within the same cells marks them dirty but keeps the membership: in cells 10 wide,
      // going from 12-18 to 13-19 stays in column 1.
      for (int i = 0; i < 4; ++i) cellsChanged = cellsChanged || rect[i] != entry.rect[i];
    }
  }
  // A changed mode can alter the neighbours' result without any movement, so it marks the cells
  // too.
  if (member->GetMapMode() != entry.mode) boundsChanged = true;
  // Must run before the rectangle is overwritten below, so that neighbours left behind are tested
  // again.
  if (boundsChanged && entry.placed) MarkDirty(entry.rect);
  for (int i = 0; i < 4; ++i) {
    entry.bounds[i] = clamped[i];
    entry.rect[i] = rect[i];
  }
  entry.placed = true;
  entry.mode = member->GetMapMode();
  if (boundsChanged) MarkDirty(entry.rect);
  if (cellsChanged) {
    LeaveCells(entry);
    EnterRect(entry);
  }
}

// Boxes overlap only if they do on all three axes. Touching counts: a maximum of 5 meets a minimum
// of 5.
bool cTriggerMapNovodex::Overlap(const float (&a)[6], const float (&b)[6]) {
  for (int axis = 0; axis < 3; ++axis) {
    if (a[axis] > b[axis + 3] || b[axis] > a[axis + 3]) return false;
  }
  return true;
}

// Candidates come from the cells of the last update, but the bounds are read afresh. The listener
// is called during the iteration, so it must not refile or remove members.
void cTriggerMapNovodex::QueryOverlaps(cTriggerMapMember* member, cTriggerMapListener& listener) {
  auto it = m_entries.find(member);
  if (it == m_entries.end()) return;
  float mine[6];
  member->GetMapBounds(mine);
  for (int32_t index : it->second->cells) {
    for (Entry* other : m_cells[static_cast<size_t>(index)].members) {
      if (other->member == member) continue;
      float theirs[6];
      other->member->GetMapBounds(theirs);
      if (Overlap(mine, theirs)) listener.OnOverlap(other->member->AsActivator());
    }
  }
}

void cTriggerMapNovodex::UpdateActivation() {
  for (int32_t index : m_emptied) m_cells[static_cast<size_t>(index)].noActivating = true;
  m_emptied.clear();
  for (int32_t index : m_occupied) {
    Cell& cell = m_cells[static_cast<size_t>(index)];
    // Rebuilt for every occupied cell, not just the dirty ones, because a mode may have changed
    // since its member was last updated.
    for (auto& set : cell.modes) set.clear();
    for (Entry* entry : cell.members) {
      if (!entry->member) continue;
      const int32_t mode = entry->member->GetMapMode();
      if (mode >= 0 && mode <= 2) cell.modes[mode].insert(entry);
    }
    cell.noActivating = cell.modes[2].empty();
  }
  // A set, so a member spanning several dirty cells is tested and notified once.
  std::set<Entry*> gathered;
  for (int32_t index : m_dirty) {
    const Cell& cell = m_cells[static_cast<size_t>(index)];
    gathered.insert(cell.members.begin(), cell.members.end());
  }
  // Cleared before the notifications, so cells marked by a notified member wait for the next pass.
  m_dirty.clear();
  for (Entry* entry : gathered) {
    cTriggerMapMember* a = entry->member;
    float mine[6];
    a->GetMapBounds(mine);
    bool found = false;
    for (size_t c = 0; c < entry->cells.size() && !found; ++c) {
      for (Entry* other : m_cells[static_cast<size_t>(entry->cells[c])].modes[2]) {
        if (other->member == a) continue;
        float theirs[6];
        other->member->GetMapBounds(theirs);
        if (Overlap(mine, theirs)) {
          found = true;
          break;
        }
      }
    }
    const int32_t mode = a->GetMapMode();
    // Only a mismatch is reported: mode 0 touching a mode 2 neighbour, or mode 1 touching none.
    // Other combinations are left alone.
    if (found && mode == 0) a->NotifyUserActivated();
    if (!found && mode == 1) a->NotifyUserDeactivated();
  }
}

// Reads the member's own bounds, unclamped, so the member needn't be filed here. Null outputs are
// skipped.
bool cTriggerMapNovodex::GetActivatorFootprint(cTriggerMapMember* member, int32_t flag, float* minX, float* minZ,
                                               float* maxX, float* maxZ) {
  if (flag != 0 || !member) return false;
  float b[6];
  member->GetMapBounds(b);
  if (minX) *minX = b[0];
  if (minZ) *minZ = b[2];
  if (maxX) *maxX = b[3];
  if (maxZ) *maxZ = b[5];
  return true;
}

std::vector<int32_t> cTriggerMapNovodex::CellsOf(cTriggerMapMember* member) const {
  auto it = m_entries.find(member);
  return it == m_entries.end() ? std::vector<int32_t>() : it->second->cells;
}

}  // namespace tln
