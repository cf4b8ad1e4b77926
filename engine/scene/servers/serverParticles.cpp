#include "engine/scene/servers/serverParticles.h"

#include <cstring>

#include "engine/core/StaticInit.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/servers/ServerCommon.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {

const CStr ParticlesServer::kEmptyEffect("data/effects/eff_empty/particleshape1.psm");
TLN_STATIC_ROW(18, "resource servers", "name of the empty particle shape",
               [] { return ParticlesServer::kEmptyEffect == CStr("data/effects/eff_empty/particleshape1.psm"); });

ParticlesServer::ParticlesServer() : m_profiler(AddApplicationProfiler("particles")) {}

bool ParticlesServer::Init() {
  DataServer::Init();
  AcquireItem(kEmptyEffect);
  return true;
}

int ParticlesServer::GetItemParam(int handle, int id, void* out) {
  if (id != kParamSystem) return DataServer::GetItemParam(handle, id, out);
  auto* item = static_cast<ParticleModel*>(PeekItem(handle));
  if (!item || !out) return 0;
  std::memcpy(out, &item->system, sizeof item->system);
  return 1;
}

void ParticlesServer::RenderItem(int handle, void* /*params*/) {
  ProfilerScope timed(m_profiler);
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  if (handle == kBeginList) {
    renderer->PushCullMode(1);
    renderer->PushCurrentDepthMode();
    renderer->PushCurrentBlendMode();
    renderer->PushLightingMode(0);
    renderer->PushParticleMode(0);
    renderer->SetAlphaTest(1);
  } else if (handle == kEndList) {
    renderer->PopParticleMode();
    renderer->PopLightingMode();
    renderer->PopBlendMode();
    renderer->PopDepthMode();
    renderer->PopCullMode();
    renderer->ResetTextureStage(2);
    renderer->ResetTextureStage(1);
  }
  // Placeholder: an item has no system to draw yet.
}

SgNode* ParticlesServer::CreateNode(int item) {
  SgNode* node = NewSceneNode("SgParticlesNode");
  if (node) node->SetParam(SgNode::kParamReserved, &item);
  return node;
}

SgNode* ParticlesServer::CreateNodeFromState(const void* saved, size_t size) {
  SgNode* node = NewSceneNode("SgParticlesNode");
  if (node && saved) {
    int used = 0;
    node->LoadFromMemory(saved, size, &used);
  }
  return node;
}

bool ParticlesServer::AcceptsItemName(const CStr& name) {
  return std::strchr(name.c_str(), '.') && NameExtension(name) == "psm";
}

bool ParticlesServer::LoadItem(Model* item) {
  if (item->state == Model::kLoaded) return true;
  if (item->state == Model::kFailed) return false;
  if (item->file.IsEmpty()) {
    item->file = item->name;
    NormalizePath(item->file);
  }
  // Placeholder: no system is read from the file until the particle systems land.
  item->state = Model::kLoaded;
  return true;
}

}  // namespace tln
