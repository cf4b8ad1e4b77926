#pragma once
// Class records of the scene-node family that the kernel registers first (indices 0..7, in
// this order): SgNode, SgSpriteNode, SgParticlesNode, SgSoundSourceNode, SgLightNode,
// SgCubeMapNode, SgModelNode, Landscape. The scene graph supplies the classes behind the first
// seven, the terrain's layer the last.
#include "core/rtClass.h"

namespace tln {

constexpr int kKernelSceneClassCount = 8;
// The records in registration order.
Class* const* KernelSceneClasses();
// The terrain's record is its own layer's, above the scene: the composition gives it before
// the kernel registers the records; null until then.
constexpr int kSceneTerrainClassIndex = 7;
void SetSceneTerrainClass(Class* terrain);

}  // namespace tln
