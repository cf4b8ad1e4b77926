#pragma once
// Class records of the scene-node family that the kernel registers first (indices 0..7, in
// this order): SgNode, SgSpriteNode, SgParticlesNode, SgSoundSourceNode, SgLightNode,
// SgCubeMapNode, SgModelNode, Landscape. The scene graph supplies the classes behind them.
#include "core/rtClass.h"

namespace tln {

constexpr int kKernelSceneClassCount = 8;
// The records in registration order.
Class* const* KernelSceneClasses();

}  // namespace tln
