#include "engine/scene/SceneClasses.h"

#include "engine/script/Scriptable.h"

namespace tln {
namespace {

// Until the scene graph exists its node classes cannot be created by name.
const Class* ParentObject() { return &Object::StaticClass(); }
constinit Class g_classSgNode = MakeClass("SgNode", sizeof(Object), nullptr, &ParentObject);
const Class* ParentSgNode() { return &g_classSgNode; }
constinit Class g_classSgSpriteNode = MakeClass("SgSpriteNode", sizeof(Object), nullptr, &ParentSgNode);
constinit Class g_classSgParticlesNode = MakeClass("SgParticlesNode", sizeof(Object), nullptr, &ParentSgNode);
constinit Class g_classSgSoundSourceNode = MakeClass("SgSoundSourceNode", sizeof(Object), nullptr, &ParentSgNode);
constinit Class g_classSgLightNode = MakeClass("SgLightNode", sizeof(Object), nullptr, &ParentSgNode);
constinit Class g_classSgCubeMapNode = MakeClass("SgCubeMapNode", sizeof(Object), nullptr, &ParentSgNode);
constinit Class g_classSgModelNode = MakeClass("SgModelNode", sizeof(Object), nullptr, &ParentSgNode);
constinit Class g_classLandscape = MakeClass("Landscape", sizeof(Object), nullptr, &ParentSgNode);

Class* const g_records[kKernelSceneClassCount] = {
    &g_classSgNode,       &g_classSgSpriteNode,  &g_classSgParticlesNode, &g_classSgSoundSourceNode,
    &g_classSgLightNode,  &g_classSgCubeMapNode, &g_classSgModelNode,     &g_classLandscape,
};

}  // namespace

Class* const* KernelSceneClasses() { return g_records; }

}  // namespace tln
