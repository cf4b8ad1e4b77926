/*
 * Holds one installed query function and asks it anew on each call, so the current world is never
 * cached; without a query or a world, the scene graph is null too.
 */
#include "engine/scene/SceneWorld.h"

#include "engine/scene/SgNode.h"

namespace tln {
namespace {

SceneWorld* (*g_worldQuery)() = nullptr;

}  // namespace

void SetSceneWorldQuery(SceneWorld* (*query)()) { g_worldQuery = query; }

SceneWorld* GetSceneWorld() { return g_worldQuery ? g_worldQuery() : nullptr; }

SceneGraph* GetSceneGraph() {
  SceneWorld* world = GetSceneWorld();
  return world ? world->GetSceneGraph() : nullptr;
}

}  // namespace tln
