/*
 * Drives particle systems on behalf of the scene nodes that use them. RegisterNode gives a node
 * its instance, UpdateItem steps it and UnregisterNode takes it away. RenderList brackets its
 * draws with the begin and end marker handles of RenderItem, renders ordinary nodes one by one and
 * gathers single-static ones in a process-wide table that it draws last. RenderItem also fills the
 * glow and hot-air lists, which the next begin marker clears, so RenderPass has to run between one
 * RenderList and the next.
 */
#include "engine/scene/servers/serverParticles.h"

#include <cstring>
#include <vector>

#include "engine/core/StaticInit.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/particles/ParticleRender.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/servers/ServerCommon.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

// item is the model index the entry collects for, -1 while the entry is free. Slots of instances
// at or past count may hold pointers from an earlier list and must not be read.
struct BatchEntry {
  int item = -1;
  int count = 0;
  ParticleInstance* instances[ParticlesServer::kBatchInstances];
};

// One table for the process, used within one RenderList at a time.
BatchEntry g_batches[ParticlesServer::kBatchSystems];

// Brackets one system draw; PopDrawStates takes the three states off in reverse order. The two
// must stay paired, or the renderer's state stacks grow with each draw.
void PushDrawStates(IRenderer* renderer) {
  renderer->PushCullMode(1);
  renderer->PushCurrentDepthMode();
  renderer->PushCurrentBlendMode();
}

void PopDrawStates(IRenderer* renderer) {
  renderer->PopBlendMode();
  renderer->PopDepthMode();
  renderer->PopCullMode();
}

}  // namespace

const CStr ParticlesServer::kEmptyEffect("data/effects/eff_empty/particleshape1.psm");
TLN_STATIC_ROW(18, "resource servers", "name of the empty particle shape",
               [] { return ParticlesServer::kEmptyEffect == CStr("data/effects/eff_empty/particleshape1.psm"); });

// Going back to kNotLoaded also clears a failed state, which lets LoadItem try the file again.
void ParticleModel::Unload() {
  delete system;
  system = nullptr;
  state = kNotLoaded;
}

ParticlesServer::ParticlesServer() : m_profiler(AddApplicationProfiler("particles")) {}

ParticlesServer::~ParticlesServer() { ReleaseParticleEffects(); }

bool ParticlesServer::Release() {
  ReleaseParticleEffects();
  return DataServer::Release();
}

bool ParticlesServer::Init() {
  DataServer::Init();
  InitParticleEffects();
  AcquireItem(kEmptyEffect);
  return true;
}

// Copies the pointer itself, so out has to point at room for one pointer. An item that exists
// without a system still gives 1, with null written.
int ParticlesServer::GetItemParam(int handle, int id, void* out) {
  if (id != kParamSystem) return DataServer::GetItemParam(handle, id, out);
  auto* item = static_cast<ParticleModel*>(PeekItem(handle));
  if (!item || !out) return 0;
  std::memcpy(out, &item->system, sizeof item->system);
  return 1;
}

// Peeks without loading, so null means either no such item or an item that has no system yet. The
// cast relies on CreateItem making a ParticleModel.
ParticleSystemInterface* ParticlesServer::SystemOf(int handle) {
  auto* item = static_cast<ParticleModel*>(PeekItem(handle));
  return item ? item->system : nullptr;
}

// The type behind params depends on the handle: RenderList passes its NodeRenderParams with the
// two markers, while an item handle comes with a ParticleRenderRecord. The markers therefore have
// to be handled before the cast.
void ParticlesServer::RenderItem(int handle, void* params) {
  ProfilerScope timed(m_profiler);
  IRenderer* renderer = ServerRenderer();
  if (handle == kBeginList) {
    // Emptied even without a renderer, since entries left over from the last list would be drawn
    // by the next RenderPass.
    m_hotAir.clear();
    m_glow.clear();
    if (!renderer) return;
    renderer->PushCullMode(1);
    renderer->PushCurrentDepthMode();
    renderer->PushCurrentBlendMode();
    renderer->PushLightingMode(0);
    renderer->PushParticleMode(0);
    renderer->SetAlphaTest(1);
    return;
  }
  if (handle == kEndList) {
    if (!renderer) return;
    renderer->PopParticleMode();
    renderer->PopLightingMode();
    renderer->PopBlendMode();
    renderer->PopDepthMode();
    renderer->PopCullMode();
    renderer->ResetTextureStage(2);
    renderer->ResetTextureStage(1);
    return;
  }
  if (handle < 0 || !params) return;
  const auto* record = static_cast<const ParticleRenderRecord*>(params);
  ParticleSystemInterface* system = SystemOf(handle);
  ParticleInstance* instance = record->node ? record->node->GetInstance() : nullptr;
  if (!system || !instance) return;
  if (renderer) PushDrawStates(renderer);
  // A lone instance goes in with count 0, whereas RenderList passes the real count for a batch.
  system->Render(0, &instance, 0);
  if (renderer) PopDrawStates(renderer);
  system->AddToPassLists(instance, &m_glow, &m_hotAir);
}

void ParticlesServer::RenderList(const VisibleNodeLists& lists, int, int kind, float dt, double now) {
  NodeRenderParams params;
  params.dt = dt;
  params.now = now;
  params.flags = 1;
  RenderItem(kBeginList, &params);
  for (BatchEntry& entry : g_batches) {
    entry.item = -1;
    entry.count = 0;
  }
  m_batchStats = BatchStats();
  if (kind >= 0 && kind < VisibleNodeLists::kClassCount) {
    for (int i = 0; i < lists.classCounts[kind]; ++i) {
      SgNode* node = lists.classLists[kind][i].node;
      auto* particles = dynamic_cast<SgParticlesNode*>(node);
      const int item = node->GetModelHandle();
      ParticleSystemInterface* system = particles ? SystemOf(item) : nullptr;
      if (!system || !system->IsSingleStatic()) {
        node->Render(&params);
        ++m_batchStats.singles;
        continue;
      }
      BatchEntry* target = nullptr;
      // Entries are taken front to back and not freed within a list: the first search finds the
      // item's own entry, the second the first free one. With 600 visible nodes of one
      // single-static system, 512 share its entry and the other 88 are drawn singly.
      for (BatchEntry& entry : g_batches) {
        if (entry.item == item) {
          target = &entry;
          break;
        }
      }
      if (!target) {
        for (BatchEntry& entry : g_batches) {
          if (entry.item == -1) {
            target = &entry;
            break;
          }
        }
      }
      // Past the table's systems, or a full entry, the node is drawn on its own.
      if (!target || target->count >= kBatchInstances || !particles->GetInstance()) {
        node->Render(&params);
        ++m_batchStats.singles;
        continue;
      }
      // The entry is claimed only once an instance is at hand, so a claimed entry holds at least
      // one.
      target->item = item;
      target->instances[target->count++] = particles->GetInstance();
    }
  }
  IRenderer* renderer = ServerRenderer();
  for (BatchEntry& entry : g_batches) {
    if (entry.item == -1 || entry.count == 0) continue;
    ParticleSystemInterface* system = SystemOf(entry.item);
    if (!system) continue;
    if (renderer) PushDrawStates(renderer);
    system->Render(0, entry.instances, entry.count);
    if (renderer) PopDrawStates(renderer);
    m_batchStats.batchSizes[m_batchStats.batches++] = entry.count;
  }
  RenderItem(kEndList, &params);
}

// Emptying the list after drawing means a second call for the same pass draws nothing, and
// GetPassItemCount has to be asked before the pass.
bool ParticlesServer::RenderPass(int pass) {
  ParticlePassList* list = pass == 0 ? &m_hotAir : pass == 1 ? &m_glow : nullptr;
  if (!list) return true;
  for (const ParticlePassEntry& entry : *list) {
    ParticleInstance* instance = entry.instance;
    entry.system->Render(pass == 0 ? 2 : 1, &instance, 0);
  }
  list->clear();
  return true;
}

int ParticlesServer::GetPassItemCount(int pass) {
  if (pass == 0) return static_cast<int>(m_hotAir.size());
  if (pass == 1) return static_cast<int>(m_glow.size());
  return 0;
}

void ParticlesServer::UpdateItem(int handle, void* params) {
  ProfilerScope timed(m_profiler);
  const auto* record = static_cast<const ParticleUpdateRecord*>(params);
  if (!record || !record->node) return;
  ParticleInstance* instance = record->node->GetInstance();
  ParticleSystemInterface* system = SystemOf(handle);
  if (!instance || !system) return;
  SgParticlesNode* node = record->node;
  ParticleUpdateArgs args;
  args.instance = instance;
  args.world = &node->GetWorldMatrix();
  args.bounds = record->box;
  node->GetWorldMatrix().GetTranslation(args.poolPosition);
  const Quaternion& rotation = node->GetWorldRotation();
  args.poolRotation[0] = rotation.x;
  args.poolRotation[1] = rotation.y;
  args.poolRotation[2] = rotation.z;
  args.poolRotation[3] = rotation.w;
  // Milliseconds become seconds: a step of 16 gives 0.016.
  args.dt = record->ms / 1000.0f;
  // A stopped instance is still updated, but with emit false.
  args.emit = !instance->stopped;
  system->Update(&args);
}

void ParticlesServer::RegisterNode(SgNode* node) {
  auto* particles = dynamic_cast<SgParticlesNode*>(node);
  if (!particles || node->GetModelHandle() == -1) return;
  ParticleSystemInterface* system = SystemOf(node->GetModelHandle());
  if (!system) {
    // The item may not be loaded yet: loading it makes the system.
    if (GetItem(node->GetModelHandle(), false)) system = SystemOf(node->GetModelHandle());
  }
  if (!system) return;
  ParticleInstance* instance = particles->GetInstance();
  system->CreateInstance(instance, true);
  // The node has to hold the instance before ApplyPendingState runs on it.
  particles->SetParam(SgParticlesNode::kParamInstance, &instance);
  particles->ApplyPendingState();
}

void ParticlesServer::UnregisterNode(SgNode* node) {
  auto* particles = dynamic_cast<SgParticlesNode*>(node);
  if (!particles) return;
  ParticleInstance* instance = particles->GetInstance();
  ParticleSystemInterface* system = SystemOf(node->GetModelHandle());
  if (instance && system) {
    system->DestroyInstance(instance, true);
  } else {
    // Without a system to destroy it, the instance is deleted here, and the null written below
    // keeps the node from pointing at freed memory.
    delete instance;
    instance = nullptr;
  }
  particles->SetParam(SgParticlesNode::kParamInstance, &instance);
}

void ParticlesServer::ResetNode(SgParticlesNode* node) {
  if (!node || !node->GetInstance()) return;
  if (ParticleSystemInterface* system = SystemOf(node->GetModelHandle())) system->ResetInstance(node->GetInstance());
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

// A failed item is not read again until Unload resets its state. The name serves as the path when
// file is empty, and the path is normalized only in that case.
bool ParticlesServer::LoadItem(Model* model) {
  auto* item = static_cast<ParticleModel*>(model);
  if (item->state == Model::kLoaded) return true;
  if (item->state == Model::kFailed) return false;
  if (item->file.IsEmpty()) {
    item->file = item->name;
    NormalizePath(item->file);
  }
  delete item->system;
  item->system = LoadParticleSystem(item->file.c_str());
  item->state = item->system ? Model::kLoaded : Model::kFailed;
  return item->system != nullptr;
}

}  // namespace tln
