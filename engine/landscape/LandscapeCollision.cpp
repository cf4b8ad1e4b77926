// The terrain as the physics sees it: a height field with a material per triangle, a water
// volume, the static geometry's regions (or the block saved with the level) and a trigger map.
// A facade that creates nothing leaves each step without its follow-up calls.
#include <vector>

#include "engine/core/Log.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicHeightField.h"
#include "physics/IPhysicMaterial.h"
#include "physics/IPhysicStaticGeometry.h"
#include "physics/IPhysicTriggerMap.h"
#include "physics/IPhysicWater.h"

namespace tln {

// Returns 1 on every path, so the result does not tell whether anything was created. An existing
// height field or water volume is kept, so changed heights or water levels reach the physics only
// after ReleaseCollision.
int Landscape::BuildCollision() {
  IPhysicEngine* physics = GetScenePhysics();
  const int n = m_cellsPerSide;
  const int w = GetWaterGridSize();
  const float side = float(n) * CellSize();
  if (physics && n > 0 && m_heights.size() == size_t(n + 1) * size_t(n + 1)) {
    // Two entries per cell, one for each triangle, row by row. With n = 256, cell (3, 1) and
    // triangle 1 land at (3 + 256) * 2 + 1 = 519. A material the physics does not know becomes
    // index 0.
    std::vector<uint16_t> materials(size_t(n) * size_t(n) * 2, 0);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        for (int t = 0; t < 2; ++t) {
          IPhysicMaterial* material = physics->FindMaterial(GetCellMaterial(c, r, t)->c_str());
          materials[(size_t(c) + size_t(n) * size_t(r)) * 2 + size_t(t)] =
              material ? static_cast<uint16_t>(material->GetMaterialIndex()) : 0;
        }
      }
    }
    if (!m_heightField) {
      m_heightField = physics->CreateHeightField(nullptr, m_heights.data(), materials.data(), n + 1, n + 1, side, side);
      if (m_heightField) {
        m_heightField->SetCollisionGroupName("Landscape");
        // Half a side in x and z places the field over the same 0 to side square that the regular
        // regions use.
        m_heightField->SetPosition(side / 2.0f, 0.0f, side / 2.0f);
        physics->ActivateHeightField(m_heightField);
      }
    }
  }
  if (physics && !m_waterVolume && w > 0) {
    // The water grid is coarser than the height field but is stretched over the same side length.
    std::vector<float> levels(size_t(w) * size_t(w));
    for (int r = 0; r < w; ++r) {
      for (int c = 0; c < w; ++c) levels[size_t(c) + size_t(r) * size_t(w)] = GetWaterHeight(c, r);
    }
    m_waterVolume = physics->CreateWater(nullptr, levels.data(), w, w, side, side);
    if (m_waterVolume) {
      m_waterVolume->SetPosition(side / 2.0f, 0.0f, side / 2.0f);
      physics->ActivateWater(m_waterVolume);
    }
  }
  KernelLog("Landscape", __LINE__, "GetStaticGeometry", 18);
  IPhysicStaticGeometry* geometry = physics ? physics->GetStaticGeometry() : nullptr;
  if (!geometry) return 1;
  // A block saved with the level replaces the regular regions altogether; what the geometry held
  // before is cleared first.
  if (m_staticCollisionSize != 0 && !m_staticCollisionData.empty()) {
    geometry->Clear();
    geometry->Load(m_staticCollisionData.data(), m_staticCollisionSize);
    // Consumed: the next build of this level adds the regular regions.
    m_staticCollisionData.clear();
    m_staticCollisionSize = 0;
    return 1;
  }
  KernelLog("Landscape", __LINE__, "AddRegularBoxes", 18);
  const int l = GetLevelSize();
  // An l x l grid of regions over the whole terrain, from height 0 to 512.
  geometry->AddRegularRegions(0.0f, side, 0.0f, 512.0f, 0.0f, side, l, l);
  return 1;
}

// Undoes BuildCollision so that it can run again. A saved static block that has not been loaded
// yet is left in place for the next build.
void Landscape::ReleaseCollision() {
  World* world = m_world ? m_world : GetClientWorld();
  // The roads give up their physics before the static geometry is cleared.
  if (world) world->GetRoadManager().ReleasePhysic();
  IPhysicEngine* physics = GetScenePhysics();
  // With no physics engine there is nothing to hand the objects back to, so the pointers are just
  // dropped.
  if (!physics) {
    m_heightField = nullptr;
    m_waterVolume = nullptr;
    return;
  }
  if (IPhysicStaticGeometry* geometry = physics->GetStaticGeometry()) geometry->Clear();
  if (m_heightField) physics->ReleaseHeightField(m_heightField);
  if (m_waterVolume) physics->ReleaseWater(m_waterVolume);
  m_heightField = nullptr;
  m_waterVolume = nullptr;
}

// Keeps an existing map and returns 1 either way. The size is taken from the terrain at creation,
// so a terrain of another size needs ReleaseTriggerMap first.
int Landscape::CreateTriggerMap() {
  IPhysicEngine* physics = GetScenePhysics();
  if (m_triggerMap || !physics) return 1;
  m_triggerMap = physics->CreateTriggerMap(nullptr, 16, 16);
  if (m_triggerMap) {
    const float side = float(m_cellsPerSide) * CellSize();
    m_triggerMap->SetOrigin(0.0f, 255.0f, 0.0f);
    m_triggerMap->SetSize(side, 64.0f, side);
    physics->ActivateTriggerMap(m_triggerMap);
  }
  return 1;
}

void Landscape::ReleaseTriggerMap() {
  IPhysicEngine* physics = GetScenePhysics();
  if (m_triggerMap && physics) physics->ReleaseTriggerMap(m_triggerMap);
  // Cleared even without a physics engine, so that CreateTriggerMap can make a new map later.
  m_triggerMap = nullptr;
}

}  // namespace tln
