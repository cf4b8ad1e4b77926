#pragma once
// The tolerance table: a square table of tolerance values between player (belong) ids, with
// the relations "enemy" 1, "neutral" 2, "ally" 3 and "own" 4. Equal ids read as 4 (own),
// invalid ids as the default, and writes to them are ignored.
#include <set>
#include <vector>

#include "core/stringtln.h"

class ToleranceTable {
 public:
  struct RelationEntry {
    int value;
    CStr name;
  };

  // An empty id range (0 .. -1), default 1 and the four relations.
  ToleranceTable();
  ~ToleranceTable();
  ToleranceTable(const ToleranceTable&) = delete;
  ToleranceTable& operator=(const ToleranceTable&) = delete;

  // Frees the old table and stores the range and the default; a range of more than 1000 ids
  // is cut to minimum .. minimum + 1001; max < min keeps no table. The table holds def
  // everywhere. When it cannot be allocated the range becomes empty (logged).
  void Init(int minId, int maxId, int def);
  // Frees the table and empties the relation list.
  void Clear();

  bool IsValidId(int id) const { return m_table && id >= m_min && id <= m_max; }
  void SetTolerance(int id1, int id2, float value);
  float GetTolerance(int id1, int id2) const;
  // The tolerance plus delta, clamped to 0 .. 3, in both orders.
  void AdjustTolerance(int id1, int id2, float delta);
  // The relation value nearest the tolerance (the default first; ties keep the earlier).
  int GetRelation(int id1, int id2) const;
  bool IsRelationIn(int id1, int id2, const std::set<int>& relations) const;

  int GetMinId() const { return m_min; }
  int GetMaxId() const { return m_max; }
  int GetDefault() const { return m_default; }
  const std::vector<RelationEntry>& GetRelations() const { return m_relations; }

 private:
  size_t Index(int row, int column) const;

  int m_min = 0;
  int m_max = -1;
  int m_default = 1;
  std::vector<RelationEntry> m_relations;
  float* m_table = nullptr;
};

inline ToleranceTable* g_ToleranceTable = nullptr;
