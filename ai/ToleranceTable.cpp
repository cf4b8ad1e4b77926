/*
 * Keeps a square table of floats, one row and one column per id, and turns its values into
 * relations. Init allocates and fills it; until then, and after Clear, no id is valid and reads
 * give defaults. Both writers store a value in the two mirrored cells, so a reader may look up
 * either order.
 */
#include "ai/ToleranceTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Kernel.h"
#include "engine/core/Log.h"

namespace {
constexpr int64_t kMostIds = 1000;
}  // namespace

ToleranceTable::ToleranceTable()
    : m_relations{{1, CStr("enemy")}, {2, CStr("neutral")}, {3, CStr("ally")}, {4, CStr("own")}} {}

ToleranceTable::~ToleranceTable() { Clear(); }

void ToleranceTable::Init(int minId, int maxId, int def) {
  g_Kernel->m_fnFree(m_table, nullptr, 0);
  // Cleared at once, so that the early return below leaves every id invalid.
  m_table = nullptr;
  m_min = minId;
  m_max = maxId;
  m_default = def;
  if (maxId < minId) return;
  // Counted in 64 bits: the full int range would overflow the count.
  if (int64_t{maxId} - minId + 1 > kMostIds) m_max = static_cast<int>(std::min<int64_t>(int64_t{minId} + 1001, INT32_MAX));
  const size_t n = static_cast<size_t>(int64_t{m_max} - m_min + 1);
  m_table = static_cast<float*>(g_Kernel->m_fnAlloc(n * n * sizeof(float), nullptr, 0));
  if (!m_table) {
    tln::KernelLog("ToleranceTable", 0, "ToleranceTable::Init -- cannot allocate the table", tln::kLogError);
    m_min = 0;
    m_max = -1;
    return;
  }
  std::fill(m_table, m_table + n * n, static_cast<float>(def));
}

void ToleranceTable::Clear() {
  if (g_Kernel) g_Kernel->m_fnFree(m_table, nullptr, 0);
  m_table = nullptr;
  // Only the constructor fills this list; Init does not bring it back.
  m_relations.clear();
}

// Row-major. For ids 1 to 4, row 3 and column 2 give 2 * 4 + 1 = 9. Both ids must be valid.
size_t ToleranceTable::Index(int row, int column) const {
  const size_t n = static_cast<size_t>(int64_t{m_max} - m_min + 1);
  return static_cast<size_t>(int64_t{row} - m_min) * n + static_cast<size_t>(int64_t{column} - m_min);
}

void ToleranceTable::SetTolerance(int id1, int id2, float value) {
  if (id1 == id2 || !IsValidId(id1) || !IsValidId(id2)) return;
  m_table[Index(id2, id1)] = value;
  m_table[Index(id1, id2)] = value;
}

float ToleranceTable::GetTolerance(int id1, int id2) const {
  if (id1 == id2) return 4.0f;
  if (!IsValidId(id1) || !IsValidId(id2)) return static_cast<float>(m_default);
  return m_table[Index(id2, id1)];
}

void ToleranceTable::AdjustTolerance(int id1, int id2, float delta) {
  if (id1 == id2 || !IsValidId(id1) || !IsValidId(id2)) return;
  // The ceiling is 3, so adjusting cannot reach 4, the value of equal ids.
  const float value = std::clamp(m_table[Index(id2, id1)] + delta, 0.0f, 3.0f);
  m_table[Index(id2, id1)] = value;
  m_table[Index(id1, id2)] = value;
}

int ToleranceTable::GetRelation(int id1, int id2) const {
  if (id1 == id2) return 4;
  if (!IsValidId(id1) || !IsValidId(id2)) return m_default;
  const float t = GetTolerance(id1, id2);
  int candidate = m_default;
  float distance = std::fabs(t - static_cast<float>(m_default));
  for (const RelationEntry& entry : m_relations) {
    const float d = std::fabs(t - static_cast<float>(entry.value));
    // Strict, so a tie keeps the earlier candidate: with default 1, a tolerance of 2.5 gives 2 and
    // 2.6 gives 3.
    if (d < distance) {
      candidate = entry.value;
      distance = d;
    }
  }
  return candidate;
}

bool ToleranceTable::IsRelationIn(int id1, int id2, const std::set<int>& relations) const {
  return relations.count(GetRelation(id1, id2)) != 0;
}
