/*
 * Keeps one mutable table of class record pointers, which the kernel reads through a const view
 * and the terrain's layer completes.
 */
#include "engine/scene/SceneClasses.h"

#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeCubeMap.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/scene/nodes/sgNodeSprite.h"
#include "engine/script/Scriptable.h"

namespace tln {
namespace {

Class* g_records[kKernelSceneClassCount] = {
    &g_classSgNode,      &g_classSgSpriteNode,  &g_classSgParticlesNode, &g_classSgSoundSourceNode,
    &g_classSgLightNode, &g_classSgCubeMapNode, &g_classSgModelNode,     nullptr,
};

}  // namespace

// Hands out the table itself, not a copy, so a terrain class set later shows through a pointer
// obtained earlier.
Class* const* KernelSceneClasses() { return g_records; }

void SetSceneTerrainClass(Class* terrain) { g_records[kSceneTerrainClassIndex] = terrain; }

}  // namespace tln
