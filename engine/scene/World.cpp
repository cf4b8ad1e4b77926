#include "engine/scene/World.h"

#include "engine/scene/SceneGraph.h"

namespace tln {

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
