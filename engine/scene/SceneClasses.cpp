#include "engine/scene/SceneClasses.h"

#include "engine/landscape/Landscape.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/script/Scriptable.h"

namespace tln {
namespace {

Class* const g_records[kKernelSceneClassCount] = {
    &g_classSgNode,       &g_classSgSpriteNode,  &g_classSgParticlesNode, &g_classSgSoundSourceNode,
    &g_classSgLightNode,  &g_classSgCubeMapNode, &g_classSgModelNode,     &g_classLandscape,
};

}  // namespace

Class* const* KernelSceneClasses() { return g_records; }

}  // namespace tln
