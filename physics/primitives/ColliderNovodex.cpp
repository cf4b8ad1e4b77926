/*
 * Filters contacts for a pair of materials and keeps a grid of timed items that limits how much
 * may gather in one place. FilterContact passes a contact to the callback when its three
 * magnitudes lie within their ranges. In the map, CanAdd asks and Add stores, both against the
 * same capacity per cell, and Decay ages the items. m_activeCells lists the cells that hold items,
 * so Decay visits those alone.
 */
#include "physics/primitives/ColliderNovodex.h"

#include <cmath>

namespace tln {

namespace {
// The most cells a collider map makes (as the cell grid allows).
constexpr int64_t kMaxCells = 0x20000000;
}  // namespace

void cColliderNovodex::SetFirstMaterialName(const char* name) {
  if (m_active || !name) return;
  SetResourceName(m_firstName, name);
  // The index belonged to the previous name, so it is reset along with it.
  m_firstIndex = -1;
}

void cColliderNovodex::SetSecondMaterialName(const char* name) {
  if (m_active || !name) return;
  SetResourceName(m_secondName, name);
  m_secondIndex = -1;
}

void cColliderNovodex::FilterContact(const CVector& point, const CVector& first, const CVector& second, float scalar) {
  if (!m_active || !m_callback) return;
  const float a = first.Length(), b = second.Length(), c = std::fabs(scalar);
  // Both ends of each range are allowed. The scalar counts by size: with a range of 1 to 5, -3
  // passes as 3.
  if (a < m_ranges[0] || a > m_ranges[1] || b < m_ranges[2] || b > m_ranges[3] || c < m_ranges[4] || c > m_ranges[5]) {
    return;
  }
  m_callback(this, point, first, second);
}

cColliderMapNovodex::cColliderMapNovodex(NxScene* scene, int32_t columns, int32_t rows, int32_t capacity)
    : m_scene(scene) {
  // Init runs last, once the sizes have passed. After a refusal m_cells stays empty, so CellAt
  // finds no cell, CanAdd answers true and Add stores nothing.
  if (!scene || columns <= 0 || rows <= 0 || capacity < 0 ||
      static_cast<int64_t>(columns) * rows > kMaxCells || !m_activeCells.Init(columns, rows)) {
    return;
  }
  m_cells.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
  m_columns = columns;
  m_rows = rows;
  m_capacity = capacity;
}

cColliderMapNovodex::Cell* cColliderMapNovodex::CellAt(float x, float z, int32_t* columnOut, int32_t* rowOut) {
  if (m_cells.empty()) return nullptr;
  const float cellX = m_size[0] / static_cast<float>(m_columns);
  const float cellZ = m_size[1] / static_cast<float>(m_rows);
  // Measured in cells from the low edge: with size 100, 10 columns and centre 0, x = 12 gives (12
  // + 50) / 10 = 6.2, column 6.
  const float c = (x - (m_centre[0] - m_size[0] * 0.5f)) / cellX;
  const float r = (z - (m_centre[1] - m_size[1] * 0.5f)) / cellZ;
  // A map without extent divides by zero: every point is outside it.
  if (!std::isfinite(c) || !std::isfinite(r)) return nullptr;
  // Checked before the casts, since converting a float beyond the integer's range is undefined.
  // The casts cut toward zero, so -0.5 counts as column or row 0.
  if (c <= -1.0f || r <= -1.0f || c >= static_cast<float>(m_columns) || r >= static_cast<float>(m_rows)) return nullptr;
  const auto column = static_cast<int32_t>(c), row = static_cast<int32_t>(r);
  if (column < 0 || column >= m_columns || row < 0 || row >= m_rows) return nullptr;
  if (columnOut) *columnOut = column;
  if (rowOut) *rowOut = row;
  return &m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)];
}

bool cColliderMapNovodex::CanAdd(float x, float z, int32_t amount) {
  const Cell* cell = CellAt(x, z);
  return !cell || static_cast<int64_t>(cell->sum) + amount <= m_capacity;
}

void cColliderMapNovodex::Add(float x, float z, int32_t amount, float value) {
  int32_t column = 0, row = 0;
  Cell* cell = CellAt(x, z, &column, &row);
  // The sum is taken in 64 bits so a large amount cannot wrap. The item count has the same limit,
  // so items with amount 0 cannot pile up without end.
  if (!cell || static_cast<int64_t>(cell->sum) + amount > m_capacity ||
      cell->items.size() >= static_cast<size_t>(m_capacity)) {
    return;
  }
  if (cell->items.empty()) m_activeCells.AddCell(column, row);
  cell->items.push_back(Item{amount, value});
  cell->sum += amount;
}

bool cColliderMapNovodex::Decay(float step) {
  while (m_activeCells.Next()) {
    const int32_t column = m_activeCells.GetColumn(), row = m_activeCells.GetRow();
    Cell& cell = m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)];
    size_t kept = 0;
    int32_t sum = 0;
    // Survivors are moved forward in place; kept never passes the item being read. With step 1,
    // values 3, 0.5 and 2 become 2 and 1, and an item that reaches exactly 0 stays for one more
    // pass.
    for (const Item& item : cell.items) {
      const float value = item.value - step;
      if (value >= 0.0f) {
        cell.items[kept++] = Item{item.amount, value};
        sum += item.amount;
      }
    }
    cell.items.resize(kept);
    cell.sum = sum;
    // Removing the cell the walk stands on is allowed, as Next already holds its successor.
    if (kept == 0) m_activeCells.RemoveCell(column, row);
  }
  return false;
}

std::vector<cColliderMapNovodex::Item> cColliderMapNovodex::ItemsAt(float x, float z) {
  const Cell* cell = CellAt(x, z);
  return cell ? cell->items : std::vector<Item>();
}

}  // namespace tln
