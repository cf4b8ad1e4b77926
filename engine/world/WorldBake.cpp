// What the light-map bake asks of the world: the sun's shadow of the level's static casters,
// fitted to one mesh at a time.
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/SceneGraph.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"
#include "engine/core/RendererReach.h"

namespace tln {

CStr World::GetLevelFilePath(const CStr& name) const { return m_level ? m_level->GetFullPathName(name) : name; }

void World::BakeTerrainStaticLightMaps(const std::vector<SgNode*>& nodes, const int targets[5], int size) {
  if (m_landscape) m_landscape->BakeBlockLightMaps(nodes, targets, size);
}

bool World::RenderBakeShadowMap(int target, const CVector corners[8], Matrix44* textureMatrix) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_sceneGraph || !corners) return false;
  m_shadowMap.FitToSphere(m_sunVector, 150.0f, corners);
  m_sceneGraph->SetCurrentQueue(1);
  m_sceneGraph->VisibilityPass(m_shadowMap.GetLightFrustum(), true, false);
  if (textureMatrix) *textureMatrix = m_shadowMap.GetShadowTexMatrix();
  if (!renderer->SetRenderTarget(&target, 1)) return false;
  renderer->Clear(IRenderer::kClearDepth, 0xFFFFFFFFu);
  renderer->Clear(IRenderer::kClearTarget, 0xFFFFFFFFu);
  // Every face of a caster, the nearest kept: a mesh standing on another shadows it even
  // where their faces touch.
  renderer->PushDepthMode(1);
  renderer->PushCullMode(1);
  renderer->PushBlendMode(IRenderer::kBlendOpaque);
  PrepareModels();
  m_sceneGraph->RenderPass(3);
  renderer->PopBlendMode();
  renderer->PopCullMode();
  renderer->PopDepthMode();
  renderer->RestoreRenderTarget();
  return true;
}

}  // namespace tln
