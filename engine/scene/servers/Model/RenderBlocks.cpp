#include "engine/scene/servers/Model/RenderBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Kernel.h"
#include "core/random.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/serverCubeMaps.h"
#include "engine/scene/servers/Model/ModelNodeLights.h"
#include "engine/world/World.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/IRenderer.h"

namespace tln {

Matrix44 g_modelLightViewProj;
float g_modelSunDiffuse[4] = {kDefaultModelSunDiffuse[0], kDefaultModelSunDiffuse[1], kDefaultModelSunDiffuse[2],
                              kDefaultModelSunDiffuse[3]};

namespace {

// Elements built before main and never destroyed: blocks handed out keep their arrays across
// frames, and nothing runs their destructors at exit, when the allocator may be gone.
template <class T, size_t N>
class Pool {
 public:
  Pool() {
    for (size_t i = 0; i < N; ++i) new (&At(i)) T();
  }
  T* Take() { return m_next < N ? &At(m_next++) : nullptr; }
  void Recycle() { m_next = 0; }
  size_t Used() const { return m_next; }

 private:
  T& At(size_t i) { return *std::launder(reinterpret_cast<T*>(m_storage + i * sizeof(T))); }

  alignas(T) unsigned char m_storage[N * sizeof(T)];
  size_t m_next = 0;
};

template <class Kind>
Pool<TRenderBlock<Kind>, kRenderBlockPoolSize> g_blocks;
Pool<RenderBlock, kRenderBlockPoolSize> g_leaves;
Pool<RenderFurBlock, kRenderBlockPoolSize> g_furLeaves;
Pool<RenderBlockNode, kRenderBlockNodePoolSize> g_nodes;

enum class Filed { Inserted, Equal, Failed };

using Side = RenderBlockNode* RenderBlockNode::*;

// The subtree on side `in` of n (the one balance `lean` points to) grew a level: n leans that
// way, or is even again, or is rotated back into balance, its new top stored in *slot.
void Grown(RenderBlockNode** slot, RenderBlockNode* n, Side in, Side out, int lean, bool& grew) {
  if (n->balance == -lean) {
    n->balance = 0;
    grew = false;
    return;
  }
  if (n->balance == 0) {
    n->balance = int8_t(lean);
    return;
  }
  RenderBlockNode* c = n->*in;
  RenderBlockNode* top = c;
  if (c->balance == lean) {
    n->*in = c->*out;
    if (c->*out) (c->*out)->parent = n;
    c->*out = n;
    n->balance = 0;
    c->balance = 0;
  } else {
    top = c->*out;
    c->*out = top->*in;
    if (top->*in) (top->*in)->parent = c;
    n->*in = top->*out;
    if (top->*out) (top->*out)->parent = n;
    top->*in = c;
    top->*out = n;
    c->parent = top;
    c->balance = int8_t(top->balance == -lean ? lean : 0);
    n->balance = int8_t(top->balance == lean ? -lean : 0);
    top->balance = 0;
  }
  top->parent = n->parent;
  n->parent = top;
  *slot = top;
  grew = false;
}

// The balanced insertion of the record's key under *slot; node gets the key's node (new or
// equal). grew: the subtree got one level deeper.
template <class LessFn>
Filed InsertKey(RenderBlockNode** slot, ModelDrawRecord* record, LessFn less, bool& grew, RenderBlockNode*& node) {
  RenderBlockNode* n = *slot;
  node = n;
  if (!n) {
    n = g_nodes.Take();
    if (!n) {
      grew = false;
      return Filed::Failed;
    }
    *n = RenderBlockNode();
    n->key = record;
    *slot = n;
    grew = true;
    node = n;
    return Filed::Inserted;
  }
  const bool left = less(record, n->key);
  if (!left && !less(n->key, record)) {
    grew = false;
    node = n;
    return Filed::Equal;
  }
  const Side in = left ? &RenderBlockNode::left : &RenderBlockNode::right;
  const Filed f = InsertKey(&(n->*in), record, less, grew, node);
  if (f != Filed::Inserted) return f;
  (n->*in)->parent = n;
  if (grew) Grown(slot, n, in, left ? &RenderBlockNode::right : &RenderBlockNode::left, left ? -1 : 1, grew);
  return f;
}

// The material number of the record's mesh; -1 when the instance has none for it.
int MaterialOf(const ModelDrawRecord* r) {
  const ModelInstance* inst = r->instance;
  if (!inst || r->meshIndex < 0 || size_t(r->meshIndex) >= inst->meshMaterials.size()) return -1;
  return inst->meshMaterials[size_t(r->meshIndex)];
}

template <class T>
int Compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void SetTextureIfUsed(IEffect* effect, int number, int handle, IRenderer* renderer) {
  if (!effect->HasParameter(number)) return;
  const int texture = handle >= 0 ? handle : renderer->GetDefaultTexture(IRenderer::kDefaultDiffuse);
  effect->SetTexture(number, &texture);
}

template <class T>
T Entry(const std::vector<T>& v, int index, T otherwise) {
  return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : otherwise;
}

const Matrix44* Bones(const ModelDrawRecord& r) {
  return r.instance && !r.instance->boneMatrices.empty() ? r.instance->boneMatrices.data() : nullptr;
}

// The mesh's geometry: skinned meshes through their bone groups, cloth (leaf draws only)
// through its simulation, the rest from stream 0 of the shared buffers, with the light-map
// stream, textures and box centre on a leaf draw.
void DrawMesh(const ModelDrawRecord& r, IRenderer* renderer, bool leaf) {
  const int type = r.mesh->GetType();
  if (type == 1) {
    renderer->SetStreamSource(0, &r.vertexBuffer, 0);
    MeshDrawContext context;
    context.bones = Bones(r);
    context.effect = r.effect;
    context.baseVertex = r.baseVertex + r.minIndex;
    context.startIndex = r.startIndex;
    r.mesh->RenderSkinned(context);
    return;
  }
  if (type == 4 && leaf) {
    r.mesh->RenderCloth(Bones(r), r.instance ? Entry<IPhysicCloth*>(r.instance->meshCloth, r.meshIndex, nullptr)
                                             : nullptr);
    return;
  }
  renderer->SetStreamSource(0, &r.vertexBuffer, r.baseVertex * r.vertexStride);
  if (leaf) {
    const ModelInstance* inst = r.instance;
    if (r.lightUvSet != -1 && inst && r.lightUvSet >= 0 && size_t(r.lightUvSet) < inst->lightMapStreams.size()) {
      const RendererVertexBufferDesc& s = inst->lightMapStreams[size_t(r.lightUvSet)];
      if (s.handle >= 0) renderer->SetStreamSource(1, &s.handle, s.baseVertex * s.stride);
    }
    if (!IsFixedFunctionFrame() && r.effect) {
      SetTextureIfUsed(r.effect, kParamLightMapA, inst ? Entry(inst->lightMapTexturesA, r.meshIndex, -1) : -1, renderer);
      SetTextureIfUsed(r.effect, kParamLightMapB, inst ? Entry(inst->lightMapTexturesB, r.meshIndex, -1) : -1, renderer);
      if (r.effect->HasParameter(kParamBoxCentre)) {
        const Aabb box = r.mesh->GetBoundingBox();
        const float centre[4] = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                 (box.min.z + box.max.z) * 0.5f, 0.0f};
        r.effect->SetVector(kParamBoxCentre, centre);
      }
    }
  }
  renderer->DrawIndexed(3, 0, r.minIndex, r.vertexCount, r.startIndex, r.primitiveCount);
}

}  // namespace

// ---- kinds ----

bool EffectBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  const int c = Compare(Address(a->effect), Address(b->effect));
  return c != 0 ? c < 0 : a->technique < b->technique;
}

void EffectBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (IsFixedFunctionFrame() || !key.effect) {
    child->Render();
    return;
  }
  key.effect->SetTechnique(key.technique);
  const int passes = key.effect->Begin();
  for (int i = 0; i < passes; ++i) {
    key.effect->BeginPass(i);
    child->Render();
    key.effect->EndPass();
  }
  key.effect->End();
}

bool VbIbBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  const int c = Compare(a->vertexBuffer, b->vertexBuffer);
  return c != 0 ? c < 0 : a->indexBuffer < b->indexBuffer;
}

void VbIbBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (key.indexBuffer >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->SetIndices(key.indexBuffer, 0);
  }
  child->Render();
}

bool MaterialBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  const int c = Compare(MaterialOf(a), MaterialOf(b));
  return c != 0 ? c < 0 : a->materialTime < b->materialTime;
}

void MaterialBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (MaterialManager* m = MaterialManager::Get()) m->ApplyMaterial(MaterialOf(&key), key.materialTime, key.effect);
  child->Render();
}

bool PerObjectBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  return Address(a->node) < Address(b->node);
}

bool LightMapBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  return Address(a->node) < Address(b->node);
}

bool DiffuseTextureBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  return a->textureKey < b->textureKey;
}

void DiffuseTextureBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (MaterialManager* m = MaterialManager::Get()) {
    m->ApplyMaterialToEffect(MaterialOf(&key), key.materialTime, key.effect, 1);
  }
  child->Render();
}

bool GlowTextureBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  return a->textureKey < b->textureKey;
}

void GlowTextureBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (MaterialManager* m = MaterialManager::Get()) m->ApplyUtilityMaterial(MaterialOf(&key), key.materialTime, 5);
  child->Render();
}

// Any strict order over the bytes; equal only for byte-equal matrices.
bool ShadowMapBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  return std::memcmp(&a->world, &b->world, sizeof(Matrix44)) < 0;
}

void ShadowMapBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (key.effect && key.effect->HasParameter(kParamShadowWorldViewProj)) {
    Matrix44 m;
    D3DXMatrixMultiply(&m, &key.world, &g_modelLightViewProj);
    key.effect->SetMatrix(kParamShadowWorldViewProj, &m);
  }
  child->Render();
}

// ---- the template ----

template <class Kind>
TRenderBlock<Kind>::TRenderBlock() = default;

template <class Kind>
bool TRenderBlock<Kind>::Insert(ModelDrawRecord* record, IModelsRender* render, int level) {
  if (!record) return false;
  bool grew = false;
  RenderBlockNode* node = nullptr;
  if (InsertKey(&root, record, less, grew, node) == Filed::Failed) return false;
  if (!node->child) {
    node->child = render ? render->AllocBlock(level) : nullptr;
    if (!node->child) return false;
  }
  return node->child->Insert(record, render, level + 1);
}

template <class Kind>
RenderBlockNode* TRenderBlock<Kind>::Next(RenderBlockNode* node) {
  if (node->left) return node->left;
  if (node->right) return node->right;
  for (RenderBlockNode* p = node->parent; p; node = p, p = p->parent) {
    if (p->left == node && p->right) return p->right;
  }
  return nullptr;
}

template <class Kind>
void TRenderBlock<Kind>::Render() {
  for (cursor = root; cursor; cursor = Next(cursor)) {
    if (cursor->child) Kind::Apply(*cursor->key, cursor->child);
  }
}

template <class Kind>
IRenderBlock* TRenderBlock<Kind>::AllocNode() {
  TRenderBlock* b = g_blocks<Kind>.Take();
  if (b) b->root = b->cursor = nullptr;
  return b;
}

template <class Kind>
void TRenderBlock<Kind>::Reset() {
  for (cursor = root; cursor; cursor = Next(cursor)) {
    if (cursor->child) cursor->child->Reset();
  }
  root = cursor = nullptr;
}

template class TRenderBlock<EffectBlock>;
template class TRenderBlock<VbIbBlock>;
template class TRenderBlock<MaterialBlock>;
template class TRenderBlock<PerObjectBlock>;
template class TRenderBlock<LightMapBlock>;
template class TRenderBlock<DiffuseTextureBlock>;
template class TRenderBlock<GlowTextureBlock>;
template class TRenderBlock<ShadowMapBlock>;

// ---- leaves ----

RenderBlock::RenderBlock() = default;

bool RenderBlock::Insert(ModelDrawRecord* record, IModelsRender*, int) {
  if (!record) return false;
  m_records.push_back(record);
  return true;
}

void RenderBlock::Render() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  for (const ModelDrawRecord* r : m_records) {
    if (!r->mesh) continue;
    renderer->PushWorldMatrix(&r->world);
    renderer->SetAlphaRef(r->alphaRef);
    DrawMesh(*r, renderer, true);
    renderer->PopWorldMatrix();
  }
}

IRenderBlock* RenderBlock::AllocNode() {
  RenderBlock* b = g_leaves.Take();
  if (b && b->m_records.capacity() < kReserve) b->m_records.reserve(kReserve);
  return b;
}

void RenderBlock::Reset() { m_records.clear(); }

RenderFurBlock::RenderFurBlock() = default;

RenderFurBlock::~RenderFurBlock() { Reset(); }

bool RenderFurBlock::Insert(ModelDrawRecord* record, IModelsRender*, int) {
  if (!record) return false;
  auto* e = new (std::nothrow) Entry{record, nullptr};
  if (!e) return false;
  (m_tail ? m_tail->next : m_head) = e;
  m_tail = e;
  ++m_count;
  return true;
}

void RenderFurBlock::Render() {
  IRenderer* renderer = CurrentRenderer();
  MaterialManager* materials = MaterialManager::Get();
  if (!renderer || !materials) return;
  for (const Entry* e = m_head; e; e = e->next) {
    const ModelDrawRecord& r = *e->record;
    if (!r.mesh) continue;
    const Aabb box = r.mesh->GetBoundingBox();
    const float extent[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    float size = extent[0];
    for (float x : {extent[1], extent[2]}) size = x > size ? x : size;
    const int material = MaterialOf(&r);
    materials->ApplyUtilityMaterial(material, r.materialTime, 6);
    const FurParams* fur = materials->GetFurParams(material);
    const int layers = fur ? fur->layerCount : 0;
    if (fur && r.effect && r.effect->HasParameter(kParamFurGravity)) {
      const float gravity[4] = {fur->currentGravity.x * size, fur->currentGravity.y * size,
                                fur->currentGravity.z * size, fur->currentTiling};
      r.effect->SetVector(kParamFurGravity, gravity);
    }
    renderer->PushWorldMatrix(&r.world);
    for (int i = 0; i < layers; ++i) {
      const float t = float(i) / float(layers);
      if (r.effect && r.effect->HasParameter(kParamFurLayer)) {
        const float layer[4] = {fur->currentLength * t * size, t, 0.0f, 0.0f};
        r.effect->SetVector(kParamFurLayer, layer);
      }
      if (r.effect && r.effect->HasParameter(kParamFurAlpha)) r.effect->SetFloat(kParamFurAlpha, (1.0f - t) * fur->currentAlpha);
      DrawMesh(r, renderer, false);
    }
    renderer->PopWorldMatrix();
  }
}

IRenderBlock* RenderFurBlock::AllocNode() { return g_furLeaves.Take(); }

void RenderFurBlock::Reset() {
  for (Entry* e = m_head; e;) {
    Entry* next = e->next;
    delete e;
    e = next;
  }
  m_head = m_tail = nullptr;
  m_count = 0;
}

// ---- per-object and light-map states ----

namespace {

constexpr unsigned kStaticColourTransform = 0x20;
constexpr unsigned kDynamicLights = 0x100;
constexpr unsigned kUseLightMap = 0x04;
constexpr unsigned kDynamicShadow = 0x02;
constexpr int kCubeMapServer = 4;

bool ConfigOn(const CVar EngineConfig::*variable) {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return cfg && (cfg->*variable).GetBool();
}

uint32_t TimerNow() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? uint32_t(int64_t(timer->GetCurTime())) : 0u;
}

// The object colour's alpha: steady, unless the falloff flickers (a rise from falloffMin to
// falloffMax over half a flicker, the fall back, then falloffMin for the delay).
float FalloffAlpha(const ModelInstance& inst, float steady) {
  const float p = inst.flickerSpeed;
  if (!inst.flickerOn || p == 0.0f) return steady;
  const float c = 1.0f / p + inst.flickerDelay;
  if (c == 0.0f) return steady;
  const float s = float(uint32_t(TimerNow() - inst.falloffStartTime)) * 0.001f / c;
  const float t = (s - std::floor(s)) * c;
  const float h = 0.5f / p;
  if (t < h) return inst.falloffMin + (t / h) * (inst.falloffMax - inst.falloffMin);
  if (t < 1.0f / p) return inst.falloffMax + ((t - h) / h) * (inst.falloffMin - inst.falloffMax);
  return inst.falloffMin;
}

void ColourVector(const ModelDrawRecord& r, float out[4]) { std::memcpy(out, r.colour, sizeof(float) * 4); }

SgNode* NodeOf(const ModelDrawRecord& r) { return r.node; }

// Fixed-function frames: the blink colour as the stages' constant, or plain modulation.
void ApplyFixedFunctionObject(const ModelDrawRecord& key, IRenderer* renderer) {
  if (unsigned(key.technique) & kStaticColourTransform) {
    const float a = std::clamp(key.instance ? FalloffAlpha(*key.instance, 1.0f) : 1.0f, 0.0f, 1.0f);
    const CVector colour = key.instance ? key.instance->falloffColor : CVector();
    unsigned word = 0;
    for (float c : {colour.x, colour.y, colour.z}) {
      const float v = std::clamp(255.0f * c * a, 0.0f, 255.0f);
      word = word << 8 | unsigned(v);
    }
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 29);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 29);
    renderer->DisableStage(1);
    renderer->SetTextureFactor(word, 0);
    return;
  }
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 5);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 1);
  renderer->DisableStage(1);
}

// The node's dynamic lights, at most the technique's count, with their shadow textures.
void ApplyLights(const ModelDrawRecord& key, const TechniqueInfo& info, IRenderer* renderer) {
  IEffect* effect = key.effect;
  const NodeLightSet& set = GetNodeLights().GetLightSet(NodeOf(key));
  const int most = std::clamp(info.lights, 0, NodeLightSet::kMax);
  const int n = std::min(std::clamp(set.count, 0, NodeLightSet::kMax), most);
  int used[NodeLightSet::kMax] = {};
  for (int i = 0; i < n; ++i) used[i] = 1;
  if (info.used[kParamLightColours]) effect->SetVectorArray(kParamLightColours, set.colours, n);
  if (info.used[kParamLightPositions]) effect->SetVectorArray(kParamLightPositions, set.positions, n);
  if (info.used[kParamLightSpots]) effect->SetVectorArray(kParamLightSpots, set.spots, n);
  if (info.used[kParamLightsUsed]) effect->SetIntArray(kParamLightsUsed, used, most);
  const bool highQuality = ConfigOn(&EngineConfig::g_dynamicLightHighQuality);
  for (int i = 0; i < 3 && i < n; ++i) {
    if (!info.used[kParamLightShadow + i]) continue;
    int texture = renderer->GetDefaultTexture(IRenderer::kDefaultShadow);
    if (highQuality && set.shadowTextures[i] >= 0) texture = set.shadowTextures[i];
    effect->SetTexture(kParamLightShadow + i, &texture);
  }
}

// The environment cube map: the first cube-map node found for the instance, kept in it.
void ApplyCubeMap(const ModelDrawRecord& key, SgNode* node) {
  ModelInstance* inst = key.instance;
  if (!inst || !node) return;
  if (key.node->GetRenderParam(SgModelNode::kParamUseWorldCubeMap) == 0) return;
  if (!inst->cubeMapNode) {
    if (auto* server = dynamic_cast<CubeMapServer*>(GetSceneDataServer(kCubeMapServer))) {
      inst->cubeMapNode = server->FindNearest(node->GetBoundSphereCentre());
    }
  }
  if (!inst->cubeMapNode || !g_Client || g_Client->GetWorld().IsRenderingCubeMap()) return;
  int texture = -1;
  static_cast<const SgCubeMapNode*>(inst->cubeMapNode)->GetTexture(&texture);
  key.effect->SetTexture(kParamEnvironmentCube, &texture);
}

}  // namespace

void PerObjectBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  IRenderer* renderer = CurrentRenderer();
  if (IsFixedFunctionFrame()) {
    if (renderer) ApplyFixedFunctionObject(key, renderer);
    child->Render();
    return;
  }
  const TechniqueInfo* info = key.effect ? key.effect->GetTechniqueInfo(key.technique) : nullptr;
  if (!info || !renderer) {
    child->Render();
    return;
  }
  IEffect* effect = key.effect;
  if (info->flags & kDynamicLights) ApplyLights(key, *info, renderer);
  if (info->used[kParamEnvironmentCube]) ApplyCubeMap(key, NodeOf(key));
  if (info->used[kParamObjectVector]) {
    float v[4];
    ColourVector(key, v);
    effect->SetVector(kParamObjectVector, v);
  }
  const ModelInstance* inst = key.instance;
  if (inst && info->used[kParamObjectColour]) {
    const float colour[4] = {inst->falloffColor.x, inst->falloffColor.y, inst->falloffColor.z,
                             FalloffAlpha(*inst, inst->falloffMax)};
    effect->SetVector(kParamObjectColour, colour);
  }
  if (inst && !inst->sunDiffuseEnabled && info->used[kParamSunDiffuse]) {
    const float zero[4] = {};
    effect->SetVector(kParamSunDiffuse, zero);
    child->Render();
    effect->SetVector(kParamSunDiffuse, g_modelSunDiffuse);
    return;
  }
  child->Render();
}

void LightMapBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  IRenderer* renderer = CurrentRenderer();
  IEffect* effect = key.effect;
  if (!renderer || !effect) {
    child->Render();
    return;
  }
  if (effect->HasParameter(kParamBakeVector)) {
    float v[4];
    ColourVector(key, v);
    effect->SetVector(kParamBakeVector, v);
  }
  const TechniqueInfo* info = effect->GetTechniqueInfo(key.technique);
  const unsigned flags = info ? info->flags : 0u;
  if (flags & (kUseLightMap | kDynamicShadow)) {
    renderer->PushRenderState(flags & kUseLightMap ? 0 : 16);
    child->Render();
    renderer->PopRenderState();
    return;
  }
  renderer->PushRenderState(16);
  SgNode* node = NodeOf(key);
  const bool jitter = effect->HasParameter(kParamJitter);
  for (SgLightNode* light : GetNodeLights().GetLights(node)) {
    if (!light || !light->IsStaticLight()) continue;
    float position[2][4] = {}, colour[4] = {}, spot[4] = {0, 0, 0, -1};
    light->GetShaderConstants(node, position[0], colour, spot);
    std::memcpy(position[1], position[0], sizeof(position[0]));
    effect->SetVectorArray(kParamLightPositions, position, 2);
    effect->SetVector(kParamLightSpots, spot);
    int shadow = -1;
    light->GetShadowTexture(&shadow);
    if (shadow < 0) shadow = renderer->GetDefaultTexture(IRenderer::kDefaultShadow);
    effect->SetTexture(kParamLightShadow, &shadow);
    const float tint[4] = {colour[0] * 0.05f, colour[1] * 0.05f, colour[2] * 0.05f, colour[3]};
    effect->SetVector(kParamLightColours, tint);
    for (int i = 0; i < kLightMapJitterSamples; ++i) {
      if (jitter) {
        const float x = float(Rand()) / float(kRandMax) * 2.0f * 0.25f - 0.25f;
        const float y = float(Rand()) / float(kRandMax) * 2.0f * 0.25f - 0.25f;
        const float offset[4] = {x, y, 0.0f, 0.0f};
        effect->SetVector(kParamJitter, offset);
      }
      child->Render();
    }
  }
  renderer->PopRenderState();
}

// ---- pools ----

void ResetModelRenderCounters() {
  g_blocks<EffectBlock>.Recycle();
  g_blocks<VbIbBlock>.Recycle();
  g_blocks<MaterialBlock>.Recycle();
  g_blocks<PerObjectBlock>.Recycle();
  g_blocks<LightMapBlock>.Recycle();
  g_blocks<DiffuseTextureBlock>.Recycle();
  g_blocks<GlowTextureBlock>.Recycle();
  g_blocks<ShadowMapBlock>.Recycle();
  g_leaves.Recycle();
  g_furLeaves.Recycle();
  g_nodes.Recycle();
}

size_t UsedRenderBlockNodes() { return g_nodes.Used(); }

}  // namespace tln
