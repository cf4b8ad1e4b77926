#pragma once
// The decals' view of a landscape: the terrain World::Update fits the marks to.
#include "engine/landscape/Landscape.h"
#include "engine/scene/DecalList.h"

namespace tln {

class LandscapeDecalTerrain final : public DecalTerrain {
 public:
  explicit LandscapeDecalTerrain(const Landscape* landscape) : m_landscape(landscape) {}
  float GetCellSize() const override { return m_landscape->GetCellSize(); }
  float GetHeight(float x, float z) const override { return m_landscape->GetHeight(x, z); }
  float GetGridHeight(int column, int row) const override { return m_landscape->GetGridHeight(column, row); }
  CVector GetNormal(float x, float z) const override { return m_landscape->GetNormal(x, z); }

 private:
  const Landscape* m_landscape;
};

}  // namespace tln
