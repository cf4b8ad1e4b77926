#pragma once
// The level-wide path-finding objects the server makes at Init and frees at Unload: the path
// graph, the object grid and the tolerance table. (Placeholder: least form of the path graph
// until it lands: it is empty and loads nothing.)
#include "ai/ObjectGrid.h"
#include "ai/ToleranceTable.h"
#include "core/stringtln.h"

namespace ai {

class CPathGraph {
 public:
  // Reads the graph file; false (nothing is read yet).
  bool Load(const CStr& fileName) {
    m_lastFile = fileName;
    return false;
  }
  const CStr& GetLastFile() const { return m_lastFile; }

 private:
  CStr m_lastFile;
};

}  // namespace ai

inline ai::CPathGraph* g_PathGraph = nullptr;
