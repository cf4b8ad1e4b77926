/*
 * Makes one list node per cell up front, so activating or deactivating a cell sets a flag and
 * relinks its node. Init must succeed first: until then the grid has zero columns and rows, and
 * CellAt answers null for every cell. Next walks the linked nodes, and RemoveCell keeps that walk
 * valid.
 */
#include "physics/primitives/CellMap.h"

#include <cstddef>
#include <new>

namespace tln {

namespace {

constexpr int64_t kMaxCells = 0x20000000;

cCellMap::Pair* NextOf(cCellMap::Pair* p) { return static_cast<cCellMap::Pair*>(p->GetNext()); }

}  // namespace

bool cCellMap::Init(int32_t columns, int32_t rows) {
  Release();
  if (columns <= 0 || rows <= 0) return false;
  // Two sides of 65536 give 4294967296, which 32 bits cannot hold, so one side is widened before
  // the product.
  const int64_t count = static_cast<int64_t>(columns) * rows;
  if (count >= kMaxCells) return false;
  m_cells = new (std::nothrow) Cell[static_cast<size_t>(count)];
  if (!m_cells) return false;
  // Release counts the cells from these sizes, so they are set before the nodes are made; after a
  // failure halfway the remaining nodes are null, and deleting null does nothing.
  m_columns = columns;
  m_rows = rows;
  for (int64_t i = 0; i < count; ++i) {
    m_cells[i].pair = new (std::nothrow) Pair;
    if (!m_cells[i].pair) {
      Release();
      return false;
    }
  }
  return true;
}

cCellMap::Cell* cCellMap::CellAt(int32_t column, int32_t row) const {
  if (column < 0 || column >= m_columns || row < 0 || row >= m_rows) return nullptr;
  return &m_cells[column + static_cast<int64_t>(row) * m_columns];
}

void cCellMap::AddCell(int32_t column, int32_t row) {
  Cell* cell = CellAt(column, row);
  if (!cell || cell->active) return;
  cell->active = true;
  Pair* p = cell->pair;
  p->column = column;
  p->row = row;
  if (m_activeLast) {
    m_activeLast->InsertAfter(p);
  } else {
    m_activeFirst = p;
  }
  m_activeLast = p;
}

void cCellMap::RemoveCell(int32_t column, int32_t row) {
  Cell* cell = CellAt(column, row);
  if (!cell || !cell->active) return;
  Pair* p = cell->pair;
  // The neighbours are read from p's links, so this comes before Unlink. The cell keeps owning the
  // node, so a cursor standing on it can still be read.
  if (m_activeFirst == p) m_activeFirst = NextOf(p);
  if (m_activeLast == p) m_activeLast = static_cast<Pair*>(p->GetPrev());
  // An iteration about to step onto this cell steps past it instead.
  if (m_savedNext == p) m_savedNext = NextOf(p);
  cell->active = false;
  p->Unlink();
}

bool cCellMap::Next() {
  m_cursor = m_cursor ? m_savedNext : m_activeFirst;
  if (!m_cursor) return false;
  m_savedNext = NextOf(m_cursor);
  return true;
}

void cCellMap::Release() {
  if (m_cells) {
    const int64_t count = static_cast<int64_t>(m_columns) * m_rows;
    for (int64_t i = 0; i < count; ++i) delete m_cells[i].pair;
  }
  delete[] m_cells;
  m_cells = nullptr;
  m_columns = 0;
  m_rows = 0;
  m_activeFirst = m_activeLast = nullptr;
  m_cursor = m_savedNext = nullptr;
}

}  // namespace tln
