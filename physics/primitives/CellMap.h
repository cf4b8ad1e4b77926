#pragma once
// A grid of cells with the list of its active cells, in the order they were activated. The
// iteration takes each cell's successor before handing the cell out, so the caller may remove
// the cell it stands on and go on.
#include <cstdint>

#include "physics/primitives/ListItem.h"

namespace tln {

class cCellMap {
 public:
  class Pair final : public cListItem {
   public:
    int32_t column = 0;
    int32_t row = 0;
  };

  cCellMap() = default;
  cCellMap(const cCellMap&) = delete;
  cCellMap& operator=(const cCellMap&) = delete;
  // Owners release the map themselves; this only makes sure nothing is left behind.
  ~cCellMap() { Release(); }

  // A grid of columns x rows inactive cells (an earlier grid is released). False, with an
  // empty map, when a size is not positive or the cells cannot be had; the count of cells is
  // taken in 64 bits, and from 0x20000000 cells on the grid is refused.
  bool Init(int32_t columns, int32_t rows);
  // Activates the cell; a cell outside the grid or already active is ignored.
  void AddCell(int32_t column, int32_t row);
  // Deactivates the cell; a cell outside the grid or not active is ignored.
  void RemoveCell(int32_t column, int32_t row);
  // Steps to the next active cell; false after the last, and the next call starts again from
  // the first.
  bool Next();
  // The current cell, -1 when the iteration stands on none.
  int32_t GetColumn() const { return m_cursor ? m_cursor->column : -1; }
  int32_t GetRow() const { return m_cursor ? m_cursor->row : -1; }

  void Release();

 private:
  struct Cell {
    bool active = false;
    Pair* pair = nullptr;
  };

  Cell* CellAt(int32_t column, int32_t row) const;

  Pair* m_activeFirst = nullptr;
  Pair* m_activeLast = nullptr;
  Pair* m_cursor = nullptr;
  Pair* m_savedNext = nullptr;
  int32_t m_columns = 0;
  int32_t m_rows = 0;
  Cell* m_cells = nullptr;
};

}  // namespace tln
