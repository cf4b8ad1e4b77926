#pragma once
// The landscape's two physics resources: the height field (one static actor carrying the SDK
// field of the whole grid) and the water volume (one static trigger box per rectangle of
// cells of one level).
#include <cstdint>
#include <vector>

#include "physics/IPhysicHeightField.h"
#include "physics/IPhysicWater.h"
#include "physics/engine/ResourceName.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cEngineNovodex;

class cHeightFieldNovodex final : public IPhysicHeightField {
 public:
  // columns x rows heights, row after row along the engine's z; materials holds two SDK
  // material indices per cell (the near triangle of the cell's first corner, then the far one).
  // Bad values (fewer than two columns or rows, a missing table, heights that are not finite)
  // build no field, and activation makes no actor.
  cHeightFieldNovodex(cEngineNovodex* engine, NxScene* scene, const float* heights, const uint16_t* materials,
                      uint32_t holeMaterial, int32_t columns, int32_t rows, float sizeX, float sizeZ);
  ~cHeightFieldNovodex();
  cHeightFieldNovodex(const cHeightFieldNovodex&) = delete;
  cHeightFieldNovodex& operator=(const cHeightFieldNovodex&) = delete;

  int32_t GetType() override { return PHYSIC_HEIGHT_FIELD; }
  const char* SetCollisionGroupName(const char* text) override { return SetResourceName(m_groupName, text); }
  void SetPosition(float x, float y, float z) override;
  void GetPosition(CVector& out) override;
  int32_t GetColumnCount() override { return m_columns; }
  int32_t GetRowCount() override { return m_rows; }
  float GetSizeX() override { return m_sizeX; }
  float GetSizeZ() override { return m_sizeZ; }
  float GetHeight(float, float) override { return 0.0f; }
  void GetNormal(CVector& out, float, float) override { out = CVector(0.0f, 1.0f, 0.0f); }

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  void Activate();
  void Deactivate();
  float GetMinHeight() const { return m_minHeight; }
  float GetMaxHeight() const { return m_maxHeight; }
  NxActor* GetNxActor() const { return m_actor; }

 private:
  cEngineNovodex* m_engine = nullptr;
  NxScene* m_scene = nullptr;
  NxHeightField* m_field = nullptr;
  NxActor* m_actor = nullptr;
  char m_groupName[kResourceNameSize] = {};
  float m_minHeight = 0.0f, m_maxHeight = 0.0f;
  uint32_t m_holeMaterial = 0;
  int32_t m_columns = 0, m_rows = 0;
  float m_sizeX = 0.0f, m_sizeZ = 0.0f;
  CVector m_position;
  char m_name[kResourceNameSize] = {};
};

struct WaterRectangle {
  float level;
  int32_t firstColumn, firstRow, lastColumn, lastRow;
  NxActor* actor;
};

class cWaterNovodex final : public IPhysicWater {
 public:
  // Levels that are not finite count as dry.
  cWaterNovodex(NxScene* scene, const float* levels, int32_t columns, int32_t rows, float sizeX, float sizeZ);
  ~cWaterNovodex() = default;

  int32_t GetType() override { return PHYSIC_WATER; }
  void SetPosition(float x, float y, float z) override { m_position = CVector(x, y, z); }
  void GetPosition(CVector& out) override { out = m_position; }
  void SetUserData(int32_t value) override { m_userData = value; }

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  void Activate();
  void Deactivate();
  const std::vector<WaterRectangle>& GetRectangles() const { return m_rectangles; }

  // The next rectangle of one level (within 0.01) from the first wet cell; its cells are dried.
  static bool NextRectangle(std::vector<float>& grid, int32_t columns, int32_t rows, WaterRectangle& out);

 private:
  NxScene* m_scene;
  std::vector<WaterRectangle> m_rectangles;
  int32_t m_columns = 0, m_rows = 0;
  float m_sizeX = 0.0f, m_sizeZ = 0.0f;
  CVector m_position;
  bool m_active = false;
  int32_t m_userData = 0;
  char m_name[kResourceNameSize] = {};
};

}  // namespace tln
