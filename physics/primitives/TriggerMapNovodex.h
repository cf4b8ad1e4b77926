#pragma once
// The grid the activators are filed in by the cells their bounds cover (x and z only, in the
// space the activators report their bounds in). It finds an activator's overlapping
// neighbours, and its activation pass tells activators near an activating one (mode 2) to
// activate (mode 0) and those near none to deactivate (mode 1).
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "physics/IPhysicTriggerMap.h"
#include "physics/engine/ResourceName.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cTriggerMapNovodex;

// What the map asks of what it files (the activator).
class cTriggerMapMember {
 public:
  // min x, min y, min z, max x, max y, max z.
  virtual void GetMapBounds(float (&bounds)[6]) = 0;
  virtual int32_t GetMapMode() = 0;
  virtual void NotifyUserActivated() = 0;
  virtual void NotifyUserDeactivated() = 0;
  // What the map's listeners are given.
  virtual IPhysicActivator* AsActivator() = 0;
  // The map goes away: a member that remembers it forgets it.
  virtual void ForgetMap(cTriggerMapNovodex* map) = 0;

 protected:
  ~cTriggerMapMember() = default;
};

class cTriggerMapNovodex final : public IPhysicTriggerMap {
 public:
  // The cells exist only with a scene and a positive number of columns and rows.
  cTriggerMapNovodex(NxScene* scene, int32_t columns, int32_t rows);
  cTriggerMapNovodex(const cTriggerMapNovodex&) = delete;
  cTriggerMapNovodex& operator=(const cTriggerMapNovodex&) = delete;
  // Members still filed here forget the map.
  ~cTriggerMapNovodex();

  int32_t GetType() override { return PHYSIC_TRIGGER_MAP; }
  void SetOrigin(float x, float y, float z) override;
  void SetSize(float x, float y, float z) override;
  int32_t GetColumns() override { return m_columns; }
  int32_t GetRows() override { return m_rows; }

  void SetName(const char* name) { SetResourceName(m_name, name); }
  const char* GetName() const { return m_name; }
  void Activate() {
    if (!m_cells.empty()) m_active = true;
  }
  void Deactivate() { m_active = false; }
  bool IsActive() const { return m_active; }
  NxScene* GetScene() const { return m_scene; }

  // An entry, unplaced until the first update; a member that has one keeps it.
  void AddActivator(cTriggerMapMember* member);
  void RemoveActivator(cTriggerMapMember* member);
  void UpdateActivator(cTriggerMapMember* member);
  void ClearActivatorCells(cTriggerMapMember* member);
  // Reports each member sharing a cell with the querier whose bounds overlap its own, once per
  // shared cell; never the querier.
  void QueryOverlaps(cTriggerMapMember* member, cTriggerMapListener& listener);
  void UpdateActivation();
  bool GetActivatorFootprint(cTriggerMapMember* member, int32_t flag, float* minX, float* minZ, float* maxX,
                             float* maxZ);

  // For inspection: the cells the member's entry is in, in the order entered; the dirty cells.
  std::vector<int32_t> CellsOf(cTriggerMapMember* member) const;
  const std::set<int32_t>& DirtyCells() const { return m_dirty; }
  bool HasEntry(cTriggerMapMember* member) const { return m_entries.count(member) != 0; }

 private:
  struct Entry {
    bool placed = false;
    float bounds[4] = {};  // min x, min z, max x, max z
    int32_t rect[4] = {};  // column min, row min, column max, row max
    std::vector<int32_t> cells;
    cTriggerMapMember* member = nullptr;
    int32_t mode = 0;
  };
  struct Cell {
    std::set<Entry*> members;
    std::set<Entry*> modes[3];
    bool noActivating = true;
  };
  void LeaveCells(Entry& entry);
  void EnterRect(Entry& entry);
  void MarkDirty(const int32_t (&rect)[4]);
  static bool Overlap(const float (&a)[6], const float (&b)[6]);

  float m_origin[3] = {};
  float m_size[3] = {};
  int32_t m_columns;
  int32_t m_rows;
  NxScene* m_scene;
  std::vector<Cell> m_cells;
  bool m_active = false;
  std::map<cTriggerMapMember*, std::unique_ptr<Entry>> m_entries;
  std::set<int32_t> m_occupied;
  std::set<int32_t> m_emptied;
  std::set<int32_t> m_dirty;
  char m_name[kResourceNameSize] = {};
};

}  // namespace tln
