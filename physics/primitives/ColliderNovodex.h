#pragma once
// A collider (a material pair, three value ranges and a callback for the contacts that fall in
// them) and a collider map (a grid over the horizontal plane whose cells gather short-lived
// items up to a capacity). Settings are fixed while they are active.
#include <cstdint>
#include <vector>

#include "physics/IPhysicCollider.h"
#include "physics/engine/ResourceName.h"
#include "physics/primitives/CellMap.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cColliderNovodex final : public IPhysicCollider {
 public:
  explicit cColliderNovodex(NxScene* scene) : m_scene(scene) {}
  cColliderNovodex(const cColliderNovodex&) = delete;
  cColliderNovodex& operator=(const cColliderNovodex&) = delete;
  ~cColliderNovodex() = default;

  int32_t GetType() override { return PHYSIC_COLLIDER; }
  const char* GetFirstMaterialName() override { return m_firstName; }
  const char* GetSecondMaterialName() override { return m_secondName; }
  void SetFirstMaterialName(const char* name) override;
  void SetSecondMaterialName(const char* name) override;
  void SetFirstMaterialIndex(int32_t index) override {
    if (!m_active) m_firstIndex = index;
  }
  void SetSecondMaterialIndex(int32_t index) override {
    if (!m_active) m_secondIndex = index;
  }
  int32_t GetFirstMaterialIndex() override { return m_firstIndex; }
  int32_t GetSecondMaterialIndex() override { return m_secondIndex; }
  void SetFirstRangeMin(float v) override { SetRange(0, v); }
  void SetFirstRangeMax(float v) override { SetRange(1, v); }
  void SetSecondRangeMin(float v) override { SetRange(2, v); }
  void SetSecondRangeMax(float v) override { SetRange(3, v); }
  void SetThirdRangeMin(float v) override { SetRange(4, v); }
  void SetThirdRangeMax(float v) override { SetRange(5, v); }
  void SetUserValue(int32_t value) override { m_userValue = value; }
  int32_t GetUserValue() override { return m_userValue; }
  void SetUserScalar(float value) override { m_userScalar = value; }
  float GetUserScalar() override { return m_userScalar; }
  void SetCallback(ColliderCallback callback) override {
    if (!m_active) m_callback = callback;
  }

  void SetName(const char* name) { SetResourceName(m_name, name); }
  const char* GetName() const { return m_name; }
  void SetPairKey(uint32_t key) { m_pairKey = key; }
  uint32_t GetPairKey() const { return m_pairKey; }
  uint32_t GetFirstKeyIndex() const { return m_pairKey & 0xFFFFu; }
  uint32_t GetSecondKeyIndex() const { return m_pairKey >> 16; }
  NxScene* GetScene() const { return m_scene; }
  void Activate() { m_active = true; }
  void Deactivate() { m_active = false; }
  bool IsActive() const { return m_active; }
  // Calls back for a contact whose two vector lengths and scalar size lie in the closed ranges.
  void FilterContact(const CVector& point, const CVector& first, const CVector& second, float scalar);

 private:
  void SetRange(int i, float v) {
    if (!m_active) m_ranges[i] = v;
  }

  NxScene* m_scene;
  char m_firstName[kResourceNameSize] = {};
  char m_secondName[kResourceNameSize] = {};
  int32_t m_firstIndex = -1;
  int32_t m_secondIndex = -1;
  float m_ranges[6] = {};
  int32_t m_userValue = 0;
  float m_userScalar = 0.0f;
  ColliderCallback m_callback = nullptr;
  bool m_active = false;
  char m_name[kResourceNameSize] = {};
  uint32_t m_pairKey = 0xFFFFFFFFu;
};

class cColliderMapNovodex final : public IPhysicColliderMap {
 public:
  // Without a scene, or with a size the grid cannot hold, the map has no cells: 0 columns, rows
  // and capacity.
  cColliderMapNovodex(NxScene* scene, int32_t columns, int32_t rows, int32_t capacity);
  cColliderMapNovodex(const cColliderMapNovodex&) = delete;
  cColliderMapNovodex& operator=(const cColliderMapNovodex&) = delete;
  ~cColliderMapNovodex() = default;

  int32_t GetType() override { return PHYSIC_COLLIDER_MAP; }
  // Engine-space x and z, kept as physics space (z negated).
  void SetCentre(float x, float z) override {
    if (!m_active) m_centre[0] = x, m_centre[1] = -z;
  }
  void SetSize(float x, float z) override {
    if (!m_active) m_size[0] = x, m_size[1] = -z;
  }
  int32_t GetColumns() override { return m_columns; }
  int32_t GetRows() override { return m_rows; }

  void SetName(const char* name) { SetResourceName(m_name, name); }
  const char* GetName() const { return m_name; }
  void Activate() { m_active = true; }
  void Deactivate() { m_active = false; }
  bool IsActive() const { return m_active; }
  int32_t GetCapacity() const { return m_capacity; }
  NxScene* GetScene() const { return m_scene; }
  // Physics-space x and z. A point outside the map (or any point of a map without extent) may
  // always be added and is never stored.
  bool CanAdd(float x, float z, int32_t amount);
  void Add(float x, float z, int32_t amount, float value);
  // Ages every item by step; the items whose value stays at or above 0 remain. False.
  bool Decay(float step);
  // The items of the point's cell, for inspection; empty outside.
  struct Item {
    int32_t amount;
    float value;
  };
  std::vector<Item> ItemsAt(float x, float z);

 private:
  struct Cell {
    int32_t sum = 0;
    std::vector<Item> items;
  };
  // The point's cell, or null outside the map.
  Cell* CellAt(float x, float z, int32_t* column = nullptr, int32_t* row = nullptr);

  NxScene* m_scene;
  cCellMap m_activeCells;
  std::vector<Cell> m_cells;
  int32_t m_columns = 0;
  int32_t m_rows = 0;
  int32_t m_capacity = 0;
  float m_centre[2] = {};
  float m_size[2] = {};
  bool m_active = false;
  char m_name[kResourceNameSize] = {};
};

}  // namespace tln
