#pragma once
// The level-wide path-finding objects the server makes at Init and frees at Unload.
// (Placeholder: least form until path finding lands: the path graph is empty and loads
// nothing, the object grid keeps its extent, the tolerance table holds nothing.)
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

class ObjectGrid {
 public:
  // Cells of cellX x cellY x cellZ world units over sizeX x sizeY x sizeZ.
  void Init(float cellX, float cellY, float cellZ, float sizeX, float sizeY, float sizeZ) {
    m_cell[0] = cellX;
    m_cell[1] = cellY;
    m_cell[2] = cellZ;
    m_size[0] = sizeX;
    m_size[1] = sizeY;
    m_size[2] = sizeZ;
  }
  const float* GetCellSize() const { return m_cell; }
  const float* GetExtent() const { return m_size; }
  static ObjectGrid* GetInstance() { return s_instance; }
  static void SetInstance(ObjectGrid* grid) { s_instance = grid; }

 private:
  float m_cell[3] = {};
  float m_size[3] = {};
  static inline ObjectGrid* s_instance = nullptr;
};

class ToleranceTable {
 public:
  void Clear() {}
};

inline ai::CPathGraph* g_PathGraph = nullptr;
inline ToleranceTable* g_ToleranceTable = nullptr;
