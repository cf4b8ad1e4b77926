/*
 * Collects mesh draws for a render pass, files them into a tree of state blocks and draws them
 * from there. A caller asks whether a node is taken, has it prepared, then adds its meshes;
 * AddMesh fills a record from a fixed pool, lets the virtual SetupDraw pick effect and technique,
 * and inserts the record below the root. Render walks the tree and Reset empties it and gives the
 * records back. Live renderers are linked in one global list so that they can be reset together.
 * The creators at the end pair a renderer class with an ordered list of block types, which becomes
 * the tree's levels.
 */
#include "engine/scene/servers/Model/ModelsRender.h"

#include <bit>
#include <new>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/ModelNodeLights.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = "scene/servers/Model/ModelsRender";

// Technique flag bits of the renderers' choices.
constexpr unsigned kSkinning = 0x01;
// The flags are combined with OR into one value: a skinned mesh that receives shadows and has
// dynamic lights gets 0x01 | 0x02 | 0x100 = 0x103.
constexpr unsigned kDynamicShadow = 0x02;
constexpr unsigned kUseLightMapBit = 0x04;
constexpr unsigned kStaticColourTransform = 0x20;
constexpr unsigned kDynamicLights = 0x100;
constexpr unsigned kHighQuality = 0x200;
constexpr unsigned kShadowVariant = 0xc00;
// Lies inside kShadowVariant (0xc00 = 0x800 + 0x400), so a value can be read only with the
// renderer that built it in mind.
constexpr unsigned kUtilityBump = 0x400;
constexpr unsigned kUtilityReceiver = 0x802;

// A null node reads as 0, which the callers treat as the parameter being switched off.
int NodeParam(SgModelNode* node, unsigned id) { return node ? node->GetRenderParam(id) : 0; }

bool RenderingCubeMap() {
  const SceneWorld* world = GetSceneWorld();
  return world && world->IsRenderingCubeMap();
}

EngineConfig* Cfg() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// Takes a pointer to member so that one helper serves every switch; without a kernel or
// configuration the switch reads as off.
bool On(const CVar EngineConfig::*variable) {
  const EngineConfig* cfg = Cfg();
  return cfg && (cfg->*variable).GetBool();
}

template <class... Blocks>
ModelsRender* Make(auto make) {
  // The fold below runs left to right, so the first type in Blocks becomes level 0, the root. The
  // order of the template arguments is therefore the order of the levels.
  std::vector<std::unique_ptr<IRenderBlock>> chain;
  (chain.push_back(std::unique_ptr<IRenderBlock>(new (std::nothrow) Blocks())), ...);
  // One failed allocation gives up the whole chain; the vector then frees the blocks that were
  // made.
  for (const auto& block : chain) {
    if (!block) return nullptr;
  }
  return make(std::move(chain));
}

template <class Render, class... Blocks>
ModelsRender* Create() {
  return Make<Blocks...>([](std::vector<std::unique_ptr<IRenderBlock>> chain) -> ModelsRender* {
    return new (std::nothrow) Render(std::move(chain));
  });
}

}  // namespace

// ---- the pass memo ----

const ModelPassMemo::MeshDraw& ModelPassMemo::Mesh(const cGameModel* model, int meshIndex) {
  // Address bits and mesh index are mixed so that neighbouring meshes of one model take different
  // slots: a model at 0x1230 gives 0x123, which with mesh 0 lands in slot 3 and with mesh 2 in
  // slot 1. The model must not be null, as a miss calls into it. The returned reference holds
  // until another key takes the slot.
  MeshDraw& d = meshes[(size_t(reinterpret_cast<uintptr_t>(model) >> 4) ^ size_t(unsigned(meshIndex))) % kSlots];
  if (d.model == model && d.meshIndex == meshIndex) return d;
  // Cleared first so that nothing of the slot's former mesh stays behind in a field the two calls
  // below might not write.
  d = MeshDraw();
  d.model = model;
  d.meshIndex = meshIndex;
  model->GetMeshBuffers(meshIndex, &d.vertexBuffer, &d.indexBuffer);
  model->GetMeshDrawRange(meshIndex, &d.baseVertex, &d.minIndex, &d.vertexCount, &d.startIndex, &d.primitiveCount,
                          &d.vertexStride, &d.lightUvSet);
  return d;
}

// ---- ModelsRender ----

namespace {
// Head of the list that ResetAllHolding walks; constructor and destructor keep it up to date.
ModelsRender* g_liveRenders = nullptr;
}  // namespace

// The record pool is allocated once and may come out null; AddMesh then drops every draw instead
// of failing.
ModelsRender::ModelsRender(std::vector<std::unique_ptr<IRenderBlock>> prototypes)
    : m_prototypes(std::move(prototypes)), m_records(new (std::nothrow) ModelDrawRecord[kMaxRecords]) {
  m_nextRender = g_liveRenders;
  if (g_liveRenders) g_liveRenders->m_prevRender = this;
  g_liveRenders = this;
}

ModelsRender::~ModelsRender() {
  // Done here because members are destroyed after this body: the blocks are let go while
  // prototypes and records still exist. A renderer without a predecessor is the list's head, so
  // the unlinking below moves g_liveRenders on instead.
  if (m_root) m_root->Reset();
  m_root = nullptr;
  (m_prevRender ? m_prevRender->m_nextRender : g_liveRenders) = m_nextRender;
  if (m_nextRender) m_nextRender->m_prevRender = m_prevRender;
}

void ModelsRender::ResetAllHolding() {
  for (ModelsRender* r = g_liveRenders; r; r = r->m_nextRender) {
    // Without a root there are no blocks to give back and the record count is already 0.
    if (!r->m_root) continue;
    if (!r->m_droppedAtCounterReset)
      KernelLog(kSource, __LINE__, "[Model warning] ModelsRender: still holding render blocks at a counter reset; reset first",
                kLogInfo);
    r->Reset();
  }
}

void ModelsRender::ClearDrawnMeshes() { m_drawnMeshes.clear(); }

int ModelsRender::GetDrawnMeshCount() { return int(m_drawnMeshes.size()); }

// The index is checked against this instance's own material list, so a missing instance, a
// negative index or one past the end all give -1.
int ModelsRender::MaterialOf(const ModelRenderBatch& batch) {
  const ModelInstance* inst = batch.instance;
  if (!inst || batch.meshIndex < 0 || size_t(batch.meshIndex) >= inst->meshMaterials.size()) return -1;
  return inst->meshMaterials[size_t(batch.meshIndex)];
}

unsigned ModelsRender::SkinFlag(const ModelRenderBatch& batch) {
  return batch.hardwareSkinning && batch.mesh && batch.mesh->GetType() == 1 ? kSkinning : 0;
}

// On false the record is untouched, and the callers return that false from SetupDraw, which drops
// the draw.
bool ModelsRender::UseUtilityEffect(const ModelRenderBatch& batch, ModelDrawRecord* record, unsigned flags) {
  const MaterialManager* materials = MaterialManager::Get();
  IEffect* effect = materials ? materials->GetUtilityEffect(batch.kind) : nullptr;
  if (!effect) return false;
  record->effect = effect;
  record->technique = effect->FindTechnique(flags);
  return true;
}

// Node, world matrix and colour are left out, so draws differing only in those count as alike.
// Comparing bits makes 0.0f and -0.0f different times, while a NaN equals its own pattern. Records
// marked kMaterialOfInstance never match, not even each other, and so are filed from the root.
bool ModelsRender::SameDrawState(const ModelDrawRecord& a, const ModelDrawRecord& b) {
  // Every field a draw-state kind keys on; the material time bit for bit.
  return a.effect == b.effect && a.technique == b.technique && a.vertexBuffer == b.vertexBuffer &&
         a.indexBuffer == b.indexBuffer && a.material == b.material &&
         a.material != ModelDrawRecord::kMaterialOfInstance &&
         std::bit_cast<uint32_t>(a.materialTime) == std::bit_cast<uint32_t>(b.materialTime) &&
         a.textureKey == b.textureKey;
}

// AddMesh writes each field of a record itself: a field added to the record needs its line
// there.
static_assert(sizeof(ModelDrawRecord) == 184);

void ModelsRender::AddMesh(ModelRenderBatch* batch) {
  if (!batch || !batch->mesh || !m_records || !AcceptMesh(batch)) return;
  if (m_recordCount >= kMaxRecords) return;
  // The slot is claimed before it is known whether the draw will be filed; each failing path below
  // lowers the count again, so the records below m_recordCount are exactly the filed ones. The
  // array does not grow, which keeps the pointer in m_lastPath valid.
  ModelDrawRecord* r = &m_records[size_t(m_recordCount++)];
  // Noted before SetupDraw, so a mesh counts even if its draw is dropped further down; being a
  // set, it counts a mesh once however often it is added.
  if (IsSceneRenderStatsOn()) m_drawnMeshes.insert(batch->mesh);
  // Every field is written here, once: a cleared copy first would cost as much as the rest.
  r->effect = nullptr;
  r->technique = 0;
  r->node = batch->node;
  r->instance = batch->instance;
  r->mesh = batch->mesh;
  r->meshIndex = batch->meshIndex;
  r->world = batch->world;
  r->materialTime = batch->instance ? batch->instance->materialTime : 0.0f;
  r->material = MaterialOf(*batch);
  r->alphaRef = uint8_t(batch->alphaRef & 0xff);
  // Stored inverted: 1 when the instance has its sun diffuse switched off, 0 when it is on or
  // there is no instance.
  r->sunDiffuseOff = int8_t(batch->instance && !batch->instance->sunDiffuseEnabled);
  // Stays -1 unless SetupDraw puts a texture handle here, as the shadow and glow renderers do.
  r->textureKey = -1;
  for (int i = 0; i < 4; ++i) r->colour[i] = batch->colour[i];
  // All records point at this one matrix, so the latest value applies to the whole tree. That
  // works as long as a pass keeps to one light view-projection.
  m_lightViewProj = batch->lightViewProj;
  r->lightViewProj = &m_lightViewProj;
  // Has to come before filing, because effect, technique and texture key are part of the state
  // that SameDrawState compares.
  if (!SetupDraw(batch, r)) {
    --m_recordCount;
    return;
  }
  // The buffers and draw range (the set-up above does not read them); none without a model.
  static const ModelPassMemo::MeshDraw kNoMesh;
  const ModelPassMemo::MeshDraw& d = batch->model ? batch->memo.Mesh(batch->model, batch->meshIndex) : kNoMesh;
  // The cast copies the DrawRange part alone; the model and mesh index that MeshDraw adds as its
  // key stay out of the record.
  static_cast<DrawRange&>(*r) = d;
  if (!m_root) {
    // A new tree: the last path led into the old one.
    m_root = AllocBlock(0);
    // Reset leaves m_lastPath pointing into the old tree. It is harmless there because a null root
    // always leads through here before the path is read; moving this line would let a draw go into
    // a released block.
    m_lastPath = DrawPath();
  }
  if (!m_root) {
    --m_recordCount;
    return;
  }
  // Nodes of one model follow each other with the same draw state: such a draw goes straight
  // to the block its state led the last one to, as filing from the root would take it.
  if (m_lastPath.block && SameDrawState(*r, *m_lastPath.record)) {
    // m_lastPath keeps naming the first record of the run, which serves as well as a later one
    // since their states are equal.
    if (!m_lastPath.block->Insert(r, this, m_lastPath.level)) --m_recordCount;
    return;
  }
  FiledPath& path = LastFiledPath();
  // The slot is shared, so it is emptied first: a path left from an earlier insertion must not be
  // taken for this draw's.
  path = FiledPath();
  // The root itself is level 0, so filing goes on at level 1. If it fails, m_lastPath still names
  // an earlier draw that was filed and stays usable.
  if (!m_root->Insert(r, this, 1)) {
    --m_recordCount;
    return;
  }
  m_lastPath = path.block ? DrawPath{path.block, path.level, r} : DrawPath();
}

// Leaves root and record count as they are; Reset has to follow before the pool can be filled
// afresh.
void ModelsRender::Render() {
  if (m_root) m_root->Render();
}

// The tree is emptied before the count goes to 0, since the next AddMesh overwrites records from
// the start. The drawn-mesh set is kept; ClearDrawnMeshes empties that.
void ModelsRender::Reset() {
  if (m_root) m_root->Reset();
  m_root = nullptr;
  m_recordCount = 0;
}

int ModelsRender::GetDrawCount() { return m_recordCount; }

// The prototypes serve as factories and are not part of the tree. The scene chain has five, so
// levels 0 to 4 give a block and level 5 gives null.
IRenderBlock* ModelsRender::AllocBlock(int level) {
  if (level < 0 || size_t(level) >= m_prototypes.size()) return nullptr;
  return m_prototypes[size_t(level)]->AllocNode();
}

bool ModelsRender::AcceptNode(SgModelNode* node, int) {
  return !RenderingCubeMap() || NodeParam(node, SgModelNode::kParamIsVisibleInCubeMap) != 0;
}

void ModelsRender::PrepareNode(SgModelNode* node, ModelRenderBatch* batch) {
  if (!batch) return;
  // The renderer and the variables stay as they are through a pass: they are read once.
  if (!(batch->passLighting & kPassLightingRead)) {
    IRenderer* renderer = CurrentRenderer();
    const bool manyLights = renderer && renderer->HasCapability(IRenderer::kCapabilityShaderModel3) &&
                            On(&EngineConfig::r_allowPS30);
    batch->passLighting = uint8_t(kPassLightingRead | (manyLights ? kPassManyLights : 0) |
                                  (On(&EngineConfig::g_dynamicLight) ? kPassDynamicLight : 0) |
                                  (On(&EngineConfig::g_staticLight) ? kPassStaticLight : 0));
  }
  const bool manyLights = batch->passLighting & kPassManyLights;
  const int maxLights = manyLights ? 16 : 3;
  // Shadows and light maps are only switched off here, not back on, so the values the batch
  // arrives with decide what a node can get.
  if (NodeParam(node, SgModelNode::kParamReceiveDynamicShadow) == 0) batch->receiveShadows = 0;
  batch->lightMaps = batch->lightMaps && NodeParam(node, SgModelNode::kParamUseLightMap) != 0 ? 1 : 0;
  // The node's own instance: the batch gets it only when the node submits its meshes, after this.
  const bool includeStatic = (batch->passLighting & kPassStaticLight) &&
                             !(batch->lightMaps && node && node->GetModelState().hasLightMap);
  // Static lights under the limit of 3 are approximated, and the collecting step is skipped. With
  // 16 lights, or with no static light to include, the lights are collected first and the block is
  // updated from there.
  const bool approximate = includeStatic && !manyLights;
  SgNode* base = node;
  NodeLights& lights = GetNodeLights();
  if (!approximate) lights.CollectNodeLights(base, maxLights);
  lights.UpdateLightBlock(base, maxLights, batch->passLighting & kPassDynamicLight, includeStatic, approximate);
}

bool ModelsRender::AcceptMesh(ModelRenderBatch*) { return true; }

bool ModelsRender::HasLightMapStream(ModelRenderBatch& batch) {
  const ModelInstance* inst = batch.instance;
  if (!batch.model || !inst) return false;
  // Goes through the pass memo, so AddMesh finds the same entry later without asking the model
  // again.
  const int stream = batch.memo.Mesh(batch.model, batch.meshIndex).lightUvSet;
  return stream >= 0 && size_t(stream) < inst->lightMapStreams.size() && inst->lightMapStreams[size_t(stream)].handle >= 0;
}

bool ModelsRender::SetupDraw(ModelRenderBatch* batch, ModelDrawRecord* record) {
  MaterialManager* materials = MaterialManager::Get();
  // AddMesh has taken the material already.
  const int material =
      record->material != ModelDrawRecord::kMaterialOfInstance ? record->material : MaterialOf(*batch);
  unsigned flags = SkinFlag(*batch);
  int lightCount = 0;
  const ModelInstance* inst = batch->instance;
  // A negative index turns into a huge number here, so the size tests on m below reject it too.
  const size_t m = size_t(batch->meshIndex);
  if (inst && batch->meshIndex >= 0 && m < inst->meshFalloff.size() && inst->meshFalloff[m]) {
    // Excludes the other lighting: such a mesh gets no light-map, shadow or dynamic-light flag,
    // and its light count stays 0.
    flags |= kStaticColourTransform;
  } else {
    if (batch->lightMaps && inst && m < inst->lightMapTexturesA.size() && m < inst->lightMapTexturesB.size() &&
        inst->lightMapTexturesA[m] >= 0 && inst->lightMapTexturesB[m] >= 0 && HasLightMapStream(*batch))
      flags |= kUseLightMapBit;
    if (batch->receiveShadows) flags |= kDynamicShadow;
    // Reads the NodeLights that PrepareNode updates, so PrepareNode must have run for this node
    // before its meshes are added.
    lightCount = GetNodeLights().GetLightCount(batch->node);
    if (lightCount > 0) flags |= kDynamicLights;
    if (batch->dynamicLightHQ) flags |= kHighQuality;
  }
  if (!materials) {
    // The draw is kept even without an effect; in a fixed-function frame the technique field
    // carries the raw flags instead of a technique number.
    record->effect = nullptr;
    record->technique = IsFixedFunctionFrame() ? int(flags) : 0;
    return true;
  }
  if (IsFixedFunctionFrame()) {
    record->effect = materials->GetMaterialEffect(material);
    record->technique = int(flags);
    return true;
  }
  // The material alone picks the slot: 13 and 21 both land in slot 5 and push each other out. All
  // five keys are compared, so a collision costs a new lookup but cannot give a wrong technique.
  ModelPassMemo::Technique& t = batch->memo.techniques[size_t(material) % ModelPassMemo::kSlots];
  if (!t.used || t.material != material || t.kind != batch->kind || t.flags != int(flags) || t.lights != lightCount) {
    t.effect = materials->GetMaterialEffect(material);
    t.technique = materials->SelectTechnique(material, batch->kind, int(flags), lightCount);
    t.material = material;
    t.kind = batch->kind;
    t.flags = int(flags);
    t.lights = lightCount;
    t.used = true;
  }
  record->effect = t.effect;
  record->technique = t.technique;
  return true;
}

// ---- the subclasses ----

bool ModelsShadowMapRender::AcceptNode(SgModelNode* node, int kind) {
  switch (kind) {
    case 1:
      return true;
    case 2: {
      const unsigned cast = unsigned(NodeParam(node, SgModelNode::kParamCastDynamicShadow));
      const EngineConfig* cfg = Cfg();
      // The node's value is a threshold: with dsShadows at 2, nodes with 1 or 2 cast a shadow,
      // those with 0 or 3 do not. Without a configuration none do.
      return cast != 0 && cfg && cast <= unsigned(cfg->dsShadows.GetInt());
    }
    case 3:
      return NodeParam(node, SgModelNode::kParamCastStaticShadow) != 0;
    case 4:
      return NodeParam(node, SgModelNode::kParamReceiveDynamicShadow) != 0;
    default:
      return false;
  }
}

bool ModelsShadowMapRender::AcceptMesh(ModelRenderBatch*) { return true; }

bool ModelsShadowMapRender::SetupDraw(ModelRenderBatch* batch, ModelDrawRecord* record) {
  if (!UseUtilityEffect(*batch, record, SkinFlag(*batch) | (batch->shadowVariant ? kShadowVariant : 0))) return false;
  // The manager needs no null check here, since UseUtilityEffect returns true only when there is
  // one.
  record->textureKey = MaterialManager::Get()->GetTextureHandle(MaterialOf(*batch), 0, MaterialManager::kTextureDiffuse);
  return true;
}

// A quick test on the whole model; AcceptMesh then picks out the meshes whose material has a glow
// texture.
bool ModelsGlowRender::AcceptNode(SgModelNode* node, int) { return node && node->GetModelState().hasGlow; }

bool ModelsGlowRender::AcceptMesh(ModelRenderBatch* batch) {
  const MaterialManager* materials = MaterialManager::Get();
  return materials && materials->HasTexture(MaterialOf(*batch), MaterialManager::kTextureGlow);
}

bool ModelsGlowRender::SetupDraw(ModelRenderBatch* batch, ModelDrawRecord* record) {
  MaterialManager* materials = MaterialManager::Get();
  if (!materials) return false;
  // Asked for directly because UseUtilityEffect would report a missing effect as false and so lose
  // the draw.
  record->effect = materials->GetUtilityEffect(batch->kind);
  // Without its effect the draw keeps technique 0 and its texture; the blocks draw it plain.
  if (record->effect) record->technique = record->effect->FindTechnique(SkinFlag(*batch));
  record->textureKey = materials->GetTextureHandle(MaterialOf(*batch), 0, MaterialManager::kTextureGlow);
  return true;
}

bool ModelsFurRender::AcceptNode(SgModelNode* node, int) { return node && node->GetModelState().hasFur; }

bool ModelsFurRender::AcceptMesh(ModelRenderBatch* batch) {
  const MaterialManager* materials = MaterialManager::Get();
  return materials && materials->GetFurParams(MaterialOf(*batch)) != nullptr;
}

bool ModelsFurRender::SetupDraw(ModelRenderBatch* batch, ModelDrawRecord* record) {
  return UseUtilityEffect(*batch, record, SkinFlag(*batch));
}

bool ModelsUtilityRender::AcceptNode(SgModelNode*, int) { return true; }

bool ModelsUtilityRender::AcceptMesh(ModelRenderBatch* batch) {
  const int type = batch->mesh ? batch->mesh->GetType() : 0;
  // Type 1 is the one SkinFlag marks, so with it refused here SetupDraw has no need of the
  // skinning flag.
  return type != 1 && type != 4;
}

bool ModelsUtilityRender::SetupDraw(ModelRenderBatch* batch, ModelDrawRecord* record) {
  const MaterialManager* materials = MaterialManager::Get();
  unsigned flags =
      materials && materials->HasTexture(MaterialOf(*batch), MaterialManager::kTextureBump) ? kUtilityBump : 0u;
  if (batch->lightMaps) flags += kUseLightMapBit;
  // Replaces the flags gathered so far instead of adding to them: bump with light maps gives
  // 0x404, but a shadow receiver gets 0x802 whatever else is set.
  if (batch->receiveShadows) flags = kUtilityReceiver;
  // Overrides the alpha reference that AddMesh took from the batch.
  record->alphaRef = 0;
  return UseUtilityEffect(*batch, record, flags);
}

// ---- the creators ----

ModelsRender* CreateModelsRender() {
  return Create<ModelsRender, TRenderBlock<EffectBlock>, TRenderBlock<VbIbBlock>, TRenderBlock<MaterialBlock>,
                TRenderBlock<PerObjectBlock>, RenderBlock>();
}

ModelsRender* CreateModelsShadowCasterRender() {
  return Create<ModelsShadowMapRender, TRenderBlock<EffectBlock>, TRenderBlock<VbIbBlock>,
                TRenderBlock<DiffuseTextureBlock>, TRenderBlock<ShadowMapBlock>, RenderBlock>();
}

ModelsRender* CreateModelsShadowReceiverRender() {
  // The caster chain without its shadow-map level; both use the same class, and the pass kind
  // decides in AcceptNode which nodes are taken.
  return Create<ModelsShadowMapRender, TRenderBlock<EffectBlock>, TRenderBlock<VbIbBlock>,
                TRenderBlock<DiffuseTextureBlock>, RenderBlock>();
}

ModelsRender* CreateModelsFurRender() {
  return Create<ModelsFurRender, TRenderBlock<EffectBlock>, TRenderBlock<VbIbBlock>, RenderFurBlock>();
}

ModelsRender* CreateModelsGlowRender() {
  ModelsRender* glow = Create<ModelsGlowRender, TRenderBlock<EffectBlock>, TRenderBlock<VbIbBlock>,
                              TRenderBlock<GlowTextureBlock>, RenderBlock>();
  // Create gives null when an allocation fails, hence the test. The mark lets ResetAllHolding drop
  // waiting glow draws without logging.
  if (glow) glow->SetDroppedAtCounterReset(true);
  return glow;
}

ModelsRender* CreateModelsUtilityRender() {
  return Create<ModelsUtilityRender, TRenderBlock<EffectBlock>, TRenderBlock<VbIbBlock>,
                TRenderBlock<DiffuseTextureBlock>, RenderBlock>();
}

ModelsRender* CreateModelsLightMapRender() {
  // Same class as the utility renderer; the one difference is level 2, which holds the light map
  // instead of the diffuse texture.
  return Create<ModelsUtilityRender, TRenderBlock<EffectBlock>, TRenderBlock<VbIbBlock>, TRenderBlock<LightMapBlock>,
                RenderBlock>();
}

}  // namespace tln
