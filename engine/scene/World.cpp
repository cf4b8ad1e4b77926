#include "engine/scene/World.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/SceneGraph.h"

namespace tln {

Landscape::Landscape() : m_cellSize(GetSceneGridScale().tile) {}

void Landscape::GetTileHeightRange(float& min, float& max, int x, int z) const {
  auto found = m_tileHeights.find({x, z});
  if (found == m_tileHeights.end()) return;
  min = found->second.first;
  max = found->second.second;
}

void Landscape::GetBoxHeightRange(float box[6], float margin) const {
  const float perUnit = GetSceneGridScale().cellsPerUnit;
  auto cell = [perUnit](float v) {
    const float f = std::floor(v * perUnit);
    if (!(f >= 0.0f)) return 0;
    return f >= kSceneCellsPerSide - 1 ? kSceneCellsPerSide - 1 : static_cast<int>(f);
  };
  bool any = false;
  float lo = 0.0f;
  float hi = 0.0f;
  for (int z = cell(box[2]); z <= cell(box[5]); ++z) {
    for (int x = cell(box[0]); x <= cell(box[3]); ++x) {
      auto found = m_tileHeights.find({x, z});
      if (found == m_tileHeights.end()) continue;
      lo = any ? std::min(lo, found->second.first) : found->second.first;
      hi = any ? std::max(hi, found->second.second) : found->second.second;
      any = true;
    }
  }
  if (any) {
    box[1] = lo;
    box[4] = hi;
  }
  box[4] += m_cellSize + margin;
}

World::World() {
  m_sceneGraph = new SceneGraph();
  if (m_sceneGraph) m_sceneGraph->SetWorld(this);
}

World::~World() {
  // The nodes the scene graph deletes still find it while it clears.
  delete m_sceneGraph;
  m_sceneGraph = nullptr;
}

SceneGraph* GetSceneGraph() { return g_Client ? g_Client->GetWorld().GetSceneGraph() : nullptr; }

}  // namespace tln
