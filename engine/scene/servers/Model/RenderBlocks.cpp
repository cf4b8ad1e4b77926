#include "engine/scene/servers/Model/RenderBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Kernel.h"
#include "core/prefetch.h"
#include "core/random.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/core/StaticInit.h"
#include "engine/core/Timer.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/nodes/sgNodeCubeMap.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/serverCubeMaps.h"
#include "engine/scene/servers/Model/ModelNodeLights.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {

float g_modelSunDiffuse[4] = {kDefaultModelSunDiffuse[0], kDefaultModelSunDiffuse[1], kDefaultModelSunDiffuse[2],
                              kDefaultModelSunDiffuse[3]};

namespace {

// Elements built before main and never destroyed: nothing runs their destructors at exit,
// when the allocator may be gone.
template <class T, size_t N>
class Lasting {
 public:
  Lasting() {
    for (size_t i = 0; i < N; ++i) new (&(*this)[i]) T();
  }
  T& operator[](size_t i) { return *std::launder(reinterpret_cast<T*>(m_storage + i * sizeof(T))); }

 private:
  alignas(T) unsigned char m_storage[N * sizeof(T)];
};

constexpr size_t kLine = 64;
constexpr size_t InLines(size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }

// Template blocks, tree nodes and leaves are made in one store, handed out in filing order
// and whole again at every counter reset. A new key's node, the block made for it, that
// block's first key (inside it) and the leaf below then lie side by side, so that drawing and
// emptying the key reads one stretch of memory instead of a chain of far places. Each kind
// keeps its own count and limit; the store holds every kind at its limit at once, so it is
// never the first to run out.
class Store {
 public:
  void* Take(size_t bytes) {
    bytes = InLines(bytes);
    if (bytes > kBytes - m_used) return nullptr;
    void* p = m_bytes + m_used;
    m_used += bytes;
    return p;
  }
  void Recycle() { m_used = 0; }
  bool Holds(const void* p) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(m_bytes);
    return at >= start && at - start < m_used;
  }

 private:
  static constexpr size_t kBlockBytes =
      InLines(sizeof(TRenderBlock<EffectBlock>)) + InLines(sizeof(TRenderBlock<VbIbBlock>)) +
      InLines(sizeof(TRenderBlock<MaterialBlock>)) + InLines(sizeof(TRenderBlock<PerObjectBlock>)) +
      InLines(sizeof(TRenderBlock<LightMapBlock>)) + InLines(sizeof(TRenderBlock<DiffuseTextureBlock>)) +
      InLines(sizeof(TRenderBlock<GlowTextureBlock>)) + InLines(sizeof(TRenderBlock<ShadowMapBlock>));
  static constexpr size_t kBytes = kRenderBlockPoolSize * kBlockBytes + kRenderBlockPoolSize * InLines(sizeof(RenderBlock)) +
                                   kRenderBlockNodePoolSize * InLines(sizeof(RenderBlockNode));
  alignas(kLine) unsigned char m_bytes[kBytes];
  size_t m_used = 0;
};
Store g_store;

// Children made since the last counter reset that are not blocks of the store (fur leaves,
// blocks of a renderer's own making). While there are none, every block handed out since
// then is one the store made, which its hand-out makes empty again: emptying a tree then
// needs no walk below its top.
size_t g_outsideChildren = 0;

// Elements handed out since the last counter reset, per pool.
template <class Kind>
size_t g_blocksUsed = 0;
size_t g_leavesUsed = 0;
size_t g_furLeavesUsed = 0;
size_t g_nodesUsed = 0;

// The leaves' arrays, one per place in the leaf pool. Each grows to the most its place has
// held and keeps that room from frame to frame: most places hold a few records, and room for
// a whole frame's at every place would hold the pool's worth of memory for nothing.
Lasting<std::vector<ModelDrawRecord*>, kRenderBlockPoolSize> g_leafArrays;
Lasting<RenderFurBlock, kRenderBlockPoolSize> g_furLeaves;
// The store is empty when it holds not even its own first byte.
TLN_STATIC_ROW(25, "models", "pools of render blocks", [] {
  return g_nodesUsed == 0 && g_leavesUsed == 0 && g_furLeavesUsed == 0 && g_leafArrays[0].empty() &&
         g_leafArrays[0].capacity() == 0 && g_leafArrays[kRenderBlockPoolSize - 1].empty() && !g_store.Holds(&g_store);
});

// A node made in the store and the lines after it, where the store made what came with the
// node's key when it was new: the block made for it, that block's own first key and its leaf
// (a key of a block of one key or a few). Asked for together, they come at once instead of
// one after another.
constexpr size_t kAroundLines = 4;
constexpr size_t kChildLines = 6;
void PrefetchAround(const void* node) {
  const char* p = static_cast<const char*>(node);
  for (size_t i = 0; i < kAroundLines; ++i) __builtin_prefetch(p + i * kLine);
}

// A node for a new key: one of the block's own for its first keys, else one made in the store.
[[gnu::always_inline]] inline RenderBlockNode* NewNode(RenderBlockNode* own) {
  if (g_nodesUsed >= kRenderBlockNodePoolSize) return nullptr;
  void* p = own ? own : g_store.Take(sizeof(RenderBlockNode));
  if (!p) return nullptr;
  ++g_nodesUsed;
  return new (p) RenderBlockNode();
}

using Side = RenderBlockNode* RenderBlockNode::*;

// The subtree on side `in` of n, which already leant that way (balance `lean`), grew a level:
// rotated back into balance, the new top stored in *slot.
void Rotate(RenderBlockNode** slot, RenderBlockNode* n, Side in, Side out, int lean) {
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
}

// After a new leaf node n: each ancestor whose subtree grew on n's side leans that way, until
// one is even again or a rotation restores the balance.
void Rebalance(RenderBlockNode** root, RenderBlockNode* n) {
  for (RenderBlockNode* p = n->parent; p; n = p, p = p->parent) {
    const int lean = p->left == n ? -1 : 1;
    if (p->balance == -lean) {
      p->balance = 0;
      return;
    }
    if (p->balance == 0) {
      p->balance = int8_t(lean);
      continue;
    }
    RenderBlockNode* up = p->parent;
    RenderBlockNode** slot = !up ? root : up->left == p ? &up->left : &up->right;
    if (lean < 0) {
      Rotate(slot, p, &RenderBlockNode::left, &RenderBlockNode::right, -1);
    } else {
      Rotate(slot, p, &RenderBlockNode::right, &RenderBlockNode::left, 1);
    }
    return;
  }
}

// Signed values as unsigned ones of the same order.
uint64_t Biased(int v) { return uint64_t(uint32_t(v) ^ 0x80000000u); }

// A float's bits as an unsigned value of the same order (both zeros as one).
uint64_t Ordered(float f) {
  if (f == 0.0f) f = 0.0f;
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

template <class Kind>
bool PackedLess(const ModelDrawRecord* a, const ModelDrawRecord* b);

// The node's left or right link, chosen by a mask rather than a jump.
RenderBlockNode** LinkOf(RenderBlockNode* node, bool left) {
  const uintptr_t l = reinterpret_cast<uintptr_t>(&node->left);
  const uintptr_t r = reinterpret_cast<uintptr_t>(&node->right);
  const uintptr_t mask = uintptr_t(0) - uintptr_t(left);
  return reinterpret_cast<RenderBlockNode**>((l & mask) | (r & ~mask));
}

int Compare(const uint64_t a[2], const uint64_t b[2]) {
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  return a[1] < b[1] ? -1 : (b[1] < a[1] ? 1 : 0);
}

// The material number of the record's mesh; -1 when the instance has none for it.
int MaterialOf(const ModelDrawRecord* r) {
  if (r->material != ModelDrawRecord::kMaterialOfInstance) return r->material;
  const ModelInstance* inst = r->instance;
  if (!inst || r->meshIndex < 0 || size_t(r->meshIndex) >= inst->meshMaterials.size()) return -1;
  return inst->meshMaterials[size_t(r->meshIndex)];
}

template <class Kind>
bool PackedLess(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  uint64_t ka[2], kb[2];
  Kind::KeyOf(*a, ka);
  Kind::KeyOf(*b, kb);
  return Compare(ka, kb) < 0;
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The record's lines, asked for ahead of its draw: records are drawn in key order, not in the
// order they lie in memory.
void Prefetch(const ModelDrawRecord* r) {
  // Records need not start on a line: every line from the first byte's to the last byte's.
  PrefetchBytes(r, sizeof *r);
}

// What an effect key's pass loop holds for everything drawn under it (every record below the
// key has its effect): the renderer and the material manager, and which of the parameters a
// leaf draw sets the effect has, asked once per key rather than once per object or draw.
// Outside a pass loop (fixed-function frames, chains without an effect level) each is asked
// where it is needed.
struct DrawPass {
  bool active = false;
  bool leafAsked = false;
  // kLeafLightMapA | kLeafLightMapB | kLeafBoxCentre, once asked.
  uint8_t leaf = 0;
  IEffect* effect = nullptr;
  IRenderer* renderer = nullptr;
  MaterialManager* materials = nullptr;
};
DrawPass g_pass;

constexpr uint8_t kLeafLightMapA = 1, kLeafLightMapB = 2, kLeafBoxCentre = 4;

IRenderer* DrawRenderer() { return g_pass.active ? g_pass.renderer : CurrentRenderer(); }
MaterialManager* DrawMaterials() { return g_pass.active ? g_pass.materials : MaterialManager::Get(); }

[[gnu::noinline]] uint8_t AskLeafParameters(IEffect* effect) {
  return uint8_t((effect->HasParameter(kParamLightMapA) ? kLeafLightMapA : 0) |
                 (effect->HasParameter(kParamLightMapB) ? kLeafLightMapB : 0) |
                 (effect->HasParameter(kParamBoxCentre) ? kLeafBoxCentre : 0));
}

// Which of the leaf draw's parameters the effect has.
uint8_t LeafParameters(IEffect* effect) {
  if (!g_pass.active || effect != g_pass.effect) return AskLeafParameters(effect);
  if (!g_pass.leafAsked) {
    g_pass.leaf = AskLeafParameters(effect);
    g_pass.leafAsked = true;
  }
  return g_pass.leaf;
}

template <class T>
T Entry(const std::vector<T>& v, int index, T otherwise) {
  return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : otherwise;
}

// The mesh's light-map texture of the instance's list (its handle, or the default one for a
// negative or missing handle), for an effect that has the parameter.
void SetLightMap(const ModelDrawRecord& r, int number, const std::vector<int> ModelInstance::*list,
                 IRenderer* renderer) {
  const int handle = r.instance ? Entry(r.instance->*list, r.meshIndex, -1) : -1;
  const int texture = handle >= 0 ? handle : renderer->GetDefaultTexture(IRenderer::kDefaultDiffuse);
  r.effect->SetTexture(number, &texture);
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
      // The instance is read only for an effect with light maps, which most draws' are not.
      const uint8_t has = LeafParameters(r.effect);
      if (has & kLeafLightMapA) SetLightMap(r, kParamLightMapA, &ModelInstance::lightMapTexturesA, renderer);
      if (has & kLeafLightMapB) SetLightMap(r, kParamLightMapB, &ModelInstance::lightMapTexturesB, renderer);
      if (has & kLeafBoxCentre) {
        const Aabb box = r.mesh->GetBoundingBox();
        const float centre[4] = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                 (box.min.z + box.max.z) * 0.5f, 0.0f};
        r.effect->SetVector(kParamBoxCentre, centre);
      }
    }
  }
  renderer->DrawIndexed(IRenderer::kTriangleList, 0, r.minIndex, r.vertexCount, r.startIndex, r.primitiveCount);
}

}  // namespace

// ---- kinds ----

inline void EffectBlock::KeyOf(const ModelDrawRecord& r, uint64_t key[2]) {
  key[0] = Address(r.effect);
  key[1] = Biased(r.technique);
}

bool EffectBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) { return PackedLess<EffectBlock>(a, b); }

void EffectBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (IsFixedFunctionFrame() || !key.effect) {
    child->Render();
    return;
  }
  // A pass loop inside another one (a chain of two effect levels) holds its own answers.
  const DrawPass outer = g_pass;
  g_pass = DrawPass();
  g_pass.active = true;
  g_pass.effect = key.effect;
  g_pass.renderer = CurrentRenderer();
  g_pass.materials = MaterialManager::Get();
  key.effect->SetTechnique(key.technique);
  const int passes = key.effect->Begin();
  for (int i = 0; i < passes; ++i) {
    key.effect->BeginPass(i);
    child->Render();
    key.effect->EndPass();
  }
  key.effect->End();
  g_pass = outer;
}

inline void VbIbBlock::KeyOf(const ModelDrawRecord& r, uint64_t key[2]) {
  key[0] = Biased(r.vertexBuffer) << 32 | Biased(r.indexBuffer);
  key[1] = 0;
}

bool VbIbBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) { return PackedLess<VbIbBlock>(a, b); }

void VbIbBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (key.indexBuffer >= 0) {
    if (IRenderer* renderer = DrawRenderer()) renderer->SetIndices(key.indexBuffer, 0);
  }
  child->Render();
}

inline void MaterialBlock::KeyOf(const ModelDrawRecord& r, uint64_t key[2]) {
  key[0] = Biased(MaterialOf(&r)) << 32 | Ordered(r.materialTime);
  key[1] = 0;
}

bool MaterialBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) { return PackedLess<MaterialBlock>(a, b); }

void MaterialBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (MaterialManager* m = DrawMaterials()) m->ApplyMaterial(MaterialOf(&key), key.materialTime, key.effect);
  child->Render();
}

inline void PerObjectBlock::KeyOf(const ModelDrawRecord& r, uint64_t key[2]) {
  key[0] = Address(r.node);
  key[1] = 0;
}

bool PerObjectBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) { return PackedLess<PerObjectBlock>(a, b); }

inline void LightMapBlock::KeyOf(const ModelDrawRecord& r, uint64_t key[2]) {
  key[0] = Address(r.node);
  key[1] = 0;
}

bool LightMapBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) { return PackedLess<LightMapBlock>(a, b); }

inline void DiffuseTextureBlock::KeyOf(const ModelDrawRecord& r, uint64_t key[2]) {
  key[0] = Biased(r.textureKey);
  key[1] = 0;
}

bool DiffuseTextureBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) { return PackedLess<DiffuseTextureBlock>(a, b); }

void DiffuseTextureBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (MaterialManager* m = DrawMaterials()) {
    m->ApplyMaterialToEffect(MaterialOf(&key), key.materialTime, key.effect, 1);
  }
  child->Render();
}

inline void GlowTextureBlock::KeyOf(const ModelDrawRecord& r, uint64_t key[2]) {
  key[0] = Biased(r.textureKey);
  key[1] = 0;
}

bool GlowTextureBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) { return PackedLess<GlowTextureBlock>(a, b); }

void GlowTextureBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (MaterialManager* m = DrawMaterials()) m->ApplyUtilityMaterial(MaterialOf(&key), key.materialTime, 5);
  child->Render();
}

// Any strict order over the bytes; equal only for byte-equal matrices.
bool ShadowMapBlock::Less(const ModelDrawRecord* a, const ModelDrawRecord* b) {
  return std::memcmp(&a->world, &b->world, sizeof(Matrix44)) < 0;
}

void ShadowMapBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  if (key.effect && key.effect->HasParameter(kParamShadowWorldViewProj)) {
    static const Matrix44 kIdentity;
    Matrix44 m;
    D3DXMatrixMultiply(&m, &key.world, key.lightViewProj ? key.lightViewProj : &kIdentity);
    key.effect->SetMatrix(kParamShadowWorldViewProj, &m);
  }
  child->Render();
}

// ---- the template ----

namespace {

// The child last found for a key of a block, by a hash of the block's place and the key: an
// entry of the block's epoch and key is the key's. The entry holds the key and child
// themselves, so that a key found again leads from its entry straight to its child without
// reading its node. The epoch is left out of the hash: a block made again in the same place
// for the same keys next frame finds the same entries, lines still near, instead of new ones
// far off every frame.
struct alignas(32) RememberedKey {
  uint64_t epoch = 0;
  uint64_t key[2] = {};
  IRenderBlock* child = nullptr;
};
constexpr int kRememberedBits = 14;
template <class Kind>
RememberedKey g_remembered[size_t(1) << kRememberedBits];
uint64_t g_epoch = 0;

RememberedKey& Remembered(RememberedKey* table, const void* block, const uint64_t key[2]) {
  const uint64_t h = (uint64_t(Address(block)) * 0x9E3779B97F4A7C15ull) ^ (key[0] * 0xC2B2AE3D27D4EB4Full) ^ (key[1] * 0x165667B19E3779F9ull);
  return table[size_t(h >> (64 - kRememberedBits))];
}

FiledPath g_filedPath;

// The record goes on into child (filing with level + 1): a draw-state kind records where, the
// others end the record.
template <class Kind>
[[gnu::always_inline]] inline void Reached(IRenderBlock* child, int level) {
  if constexpr (requires { Kind::kDrawState; }) {
    if (!g_filedPath.sealed) {
      g_filedPath.block = child;
      g_filedPath.level = level + 1;
    }
  } else {
    g_filedPath.sealed = true;
  }
}

// Files under the key's child and remembers the two (a child not had is not remembered).
template <class Kind>
[[gnu::always_inline]] inline bool FiledRemembered(RememberedKey& memo, uint64_t epoch, const uint64_t key[2],
                                                   IRenderBlock* child, ModelDrawRecord* record, IModelsRender* render,
                                                   int level) {
  if (!child) return false;
  memo.epoch = epoch;
  memo.key[0] = key[0];
  memo.key[1] = key[1];
  memo.child = child;
  Reached<Kind>(child, level);
  return child->Insert(record, render, level + 1);
}

}  // namespace

template <class Kind>
TRenderBlock<Kind>::TRenderBlock() = default;

namespace {

// The child's first line comes with the call into it; its next ones, where its own keys'
// nodes and a leaf made with it lie, are asked for at the same time.
void PrefetchChild(const IRenderBlock* child) {
  const char* p = reinterpret_cast<const char*>(child);
  for (size_t i = 1; i < kChildLines; ++i) __builtin_prefetch(p + i * kLine);
}

}  // namespace

template <class Kind>
inline IRenderBlock* TRenderBlock<Kind>::ChildOf(RenderBlockNode* node, IModelsRender* render, int level) {
  if (IRenderBlock* child = node->child) {
    PrefetchChild(child);
    return child;
  }
  node->child = render ? render->AllocBlock(level) : nullptr;
  if (node->child && !g_store.Holds(node->child)) ++g_outsideChildren;
  return node->child;
}

template <class Kind>
inline bool TRenderBlock<Kind>::Filed(RenderBlockNode* node, ModelDrawRecord* record, IModelsRender* render, int level) {
  IRenderBlock* child = ChildOf(node, render, level);
  if (!child) return false;
  Reached<Kind>(child, level);
  return child->Insert(record, render, level + 1);
}

template <class Kind>
bool TRenderBlock<Kind>::FiledListed(unsigned i, ModelDrawRecord* record, IModelsRender* render, int level) {
  if constexpr (kListed > 0) {
    IRenderBlock* child = list.children[i];
    if (child) {
      PrefetchChild(child);
    } else {
      child = list.children[i] = ChildOf(list.nodes[i], render, level);
      if (!child) return false;
    }
    Reached<Kind>(child, level);
    return child->Insert(record, render, level + 1);
  }
  return false;
}

template <class Kind>
bool TRenderBlock<Kind>::Insert(ModelDrawRecord* record, IModelsRender* render, int level) {
  if (!record) return false;
  // Packed keys compare in the nodes; the others against their key records.
  constexpr bool packed = requires(uint64_t k[2]) { Kind::KeyOf(*record, k); };
  constexpr bool remembered = packed && requires { Kind::kRemembered; };
  uint64_t key[2] = {};
  if constexpr (packed) Kind::KeyOf(*record, key);
  if (!root) {
    // The first key, in the block's own node: nothing to find, nothing to balance. A new
    // epoch leaves behind what the table remembers of the block's older trees.
    RenderBlockNode* node = NewNode(Own(0));
    if (!node) return false;
    node->key = record;
    node->packed[0] = key[0];
    node->packed[1] = key[1];
    root = greatest = node;
    owned = 1;
    if constexpr (remembered) epoch = ++g_epoch;
    if constexpr (kListed > 0) {
      list.keys[0] = key[0];
      list.nodes[0] = node;
      list.children[0] = nullptr;
      listed = 1;
      return FiledListed(0, record, render, level);
    } else if constexpr (remembered) {
      return FiledRemembered<Kind>(Remembered(g_remembered<Kind>, this, key), epoch, key, ChildOf(node, render, level),
                             record, render, level);
    }
    return Filed(node, record, render, level);
  }
  if constexpr (kListed > 0) {
    // While the listed keys are all the block's keys, one not among them is new.
    const unsigned n = listed;
    for (unsigned i = 0; i < n; ++i) {
      if (list.keys[i] == key[0]) return FiledListed(i, record, render, level);
    }
  }
  if constexpr (kOwn > 1) {
    // The block's other keys, asked for at once rather than one by one down the tree.
    for (unsigned i = 1; i < owned; ++i) __builtin_prefetch(Own(i));
  }
  RememberedKey* memo = nullptr;
  if constexpr (remembered) {
    if (listed >= kListed) {
      memo = &Remembered(g_remembered<Kind>, this, key);
      if (memo->epoch == epoch && memo->key[0] == key[0] && memo->key[1] == key[1]) {
        IRenderBlock* child = memo->child;
        PrefetchChild(child);
        Reached<Kind>(child, level);
        return child->Insert(record, render, level + 1);
      }
    }
  }
  RenderBlockNode* parent = nullptr;
  RenderBlockNode** slot = &root;
  RenderBlockNode* node = root;
  bool descend = true;
  bool newGreatest = false;
  if constexpr (packed) {
    RenderBlockNode* g = greatest;
    const uint64_t* k = g->packed;
    if (key[0] == k[0] && key[1] == k[1]) {
      node = g;
      descend = false;
    } else if (key[0] > k[0] || (key[0] == k[0] && key[1] > k[1])) {
      // Where the descent would end: the greatest node has no right child.
      parent = g;
      slot = &g->right;
      node = nullptr;
      descend = false;
      newGreatest = true;
    }
  }
  while (descend && node) {
    bool goLeft = false;
    if constexpr (packed) {
      // Equal keys end the descent (seldom); the side is chosen without a branch, as a
      // key's side is as good as random.
      const uint64_t* k = node->packed;
      if (key[0] == k[0] && key[1] == k[1]) break;
      goLeft = (key[0] < k[0]) | ((key[0] == k[0]) & (key[1] < k[1]));
    } else {
      goLeft = Kind::Less(record, node->key);
      if (!goLeft && !Kind::Less(node->key, record)) break;
    }
    parent = node;
    slot = LinkOf(node, goLeft);
    node = *slot;
  }
  if (!node) {
    const bool own = owned < kOwn;
    node = NewNode(own ? Own(owned) : nullptr);
    if (!node) return false;
    if (own) ++owned;
    node->key = record;
    node->parent = parent;
    node->packed[0] = key[0];
    node->packed[1] = key[1];
    *slot = node;
    if (packed && newGreatest) greatest = node;
    Rebalance(&root, node);
    if constexpr (kListed > 0) {
      if (listed < kListed) {
        const unsigned i = listed++;
        list.keys[i] = key[0];
        list.nodes[i] = node;
        list.children[i] = nullptr;
        return FiledListed(i, record, render, level);
      }
    }
  }
  if constexpr (remembered) {
    if (memo) return FiledRemembered<Kind>(*memo, epoch, key, ChildOf(node, render, level), record, render, level);
  }
  return Filed(node, record, render, level);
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

namespace {

// A key's record and child, asked for two keys ahead of its draw: one key's subtree low in a
// chain draws in less time than its lines take to come.
void PrefetchKey(const RenderBlockNode* node) {
  Prefetch(node->key);
  if (const IRenderBlock* child = node->child) {
    __builtin_prefetch(child);
    PrefetchChild(child);
  }
}

}  // namespace

template <class Kind>
void TRenderBlock<Kind>::Render() {
  cursor = root;
  if (!cursor) return;
  PrefetchKey(cursor);
  RenderBlockNode* next = Next(cursor);
  if (next) PrefetchKey(next);
  while (cursor) {
    RenderBlockNode* after = next ? Next(next) : nullptr;
    if (after) {
      PrefetchAround(after);
      PrefetchKey(after);
    }
    if (IRenderBlock* child = cursor->child) Kind::Apply(*cursor->key, child);
    cursor = next;
    next = after;
  }
}

template <class Kind>
IRenderBlock* TRenderBlock<Kind>::AllocNode() {
  if (g_blocksUsed<Kind> >= kRenderBlockPoolSize) return nullptr;
  void* p = g_store.Take(sizeof(TRenderBlock));
  if (!p) return nullptr;
  ++g_blocksUsed<Kind>;
  return new (p) TRenderBlock();
}

template <class Kind>
void TRenderBlock<Kind>::Reset() {
  if (g_outsideChildren == 0) {
    root = cursor = nullptr;
    return;
  }
  for (cursor = root; cursor;) {
    RenderBlockNode* next = Next(cursor);
    if (next) {
      PrefetchAround(next);
      __builtin_prefetch(next->child);
    }
    if (cursor->child) cursor->child->Reset();
    cursor = next;
  }
  // The greatest node and the epoch are renewed with the next first key.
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

RenderBlock::~RenderBlock() {
  if (m_ownsMore) delete m_more;
}

bool RenderBlock::Insert(ModelDrawRecord* record, IModelsRender*, int) {
  if (!record) return false;
  if (m_count < kInline) {
    m_first[m_count++] = record;
    return true;
  }
  return InsertMore(record);
}

bool RenderBlock::InsertMore(ModelDrawRecord* record) {
  if (!m_more) {
    m_more = new (std::nothrow) std::vector<ModelDrawRecord*>();
    if (!m_more) return false;
    m_ownsMore = true;
  }
  // A pool place's array may still hold the records of an element never emptied.
  if (m_count == kInline) m_more->clear();
  m_more->push_back(record);
  ++m_count;
  return true;
}

void RenderBlock::Render() {
  IRenderer* renderer = DrawRenderer();
  if (!renderer) return;
  for (size_t i = 0; i < m_count; ++i) {
    const ModelDrawRecord* r = At(i);
    if (i + 1 < m_count) Prefetch(At(i + 1));
    if (!r->mesh) continue;
    renderer->PushWorldMatrix(&r->world);
    renderer->SetAlphaRef(r->alphaRef);
    DrawMesh(*r, renderer, true);
    renderer->PopWorldMatrix();
  }
}

IRenderBlock* RenderBlock::AllocNode() {
  if (g_leavesUsed >= kRenderBlockPoolSize) return nullptr;
  void* p = g_store.Take(sizeof(RenderBlock));
  if (!p) return nullptr;
  // The array is not touched until a leaf outgrows its first records.
  return new (p) RenderBlock(&g_leafArrays[g_leavesUsed++]);
}

void RenderBlock::Reset() {
  if (m_count > kInline) m_more->clear();
  m_count = 0;
}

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
  IRenderer* renderer = DrawRenderer();
  MaterialManager* materials = DrawMaterials();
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

IRenderBlock* RenderFurBlock::AllocNode() {
  return g_furLeavesUsed < kRenderBlockPoolSize ? &g_furLeaves[g_furLeavesUsed++] : nullptr;
}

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
    if (auto* server = dynamic_cast<CubeMapServer*>(GetSceneDataServer(kCubeMapsServerPosition))) {
      inst->cubeMapNode = server->FindNearest(node->GetBoundSphereCentre());
    }
  }
  const SceneWorld* world = GetSceneWorld();
  if (!inst->cubeMapNode || !world || world->IsRenderingCubeMap()) return;
  int texture = -1;
  static_cast<const SgCubeMapNode*>(inst->cubeMapNode)->GetTexture(&texture);
  key.effect->SetTexture(kParamEnvironmentCube, &texture);
}

}  // namespace

void PerObjectBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  IRenderer* renderer = DrawRenderer();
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
  if (info->used[kParamObjectColour] && inst) {
    const float colour[4] = {inst->falloffColor.x, inst->falloffColor.y, inst->falloffColor.z,
                             FalloffAlpha(*inst, inst->falloffMax)};
    effect->SetVector(kParamObjectColour, colour);
  }
  // The used-bytes first: most draws need nothing of the instance here.
  if (info->used[kParamSunDiffuse] &&
      (key.sunDiffuseOff >= 0 ? key.sunDiffuseOff != 0 : inst && !inst->sunDiffuseEnabled)) {
    const float zero[4] = {};
    effect->SetVector(kParamSunDiffuse, zero);
    child->Render();
    effect->SetVector(kParamSunDiffuse, g_modelSunDiffuse);
    return;
  }
  child->Render();
}

void LightMapBlock::Apply(const ModelDrawRecord& key, IRenderBlock* child) {
  IRenderer* renderer = DrawRenderer();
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
  ModelsRender::ResetAllHolding();
  g_blocksUsed<EffectBlock> = 0;
  g_blocksUsed<VbIbBlock> = 0;
  g_blocksUsed<MaterialBlock> = 0;
  g_blocksUsed<PerObjectBlock> = 0;
  g_blocksUsed<LightMapBlock> = 0;
  g_blocksUsed<DiffuseTextureBlock> = 0;
  g_blocksUsed<GlowTextureBlock> = 0;
  g_blocksUsed<ShadowMapBlock> = 0;
  g_leavesUsed = 0;
  g_furLeavesUsed = 0;
  g_nodesUsed = 0;
  g_outsideChildren = 0;
  g_store.Recycle();
}

size_t UsedRenderBlockNodes() { return g_nodesUsed; }

FiledPath& LastFiledPath() { return g_filedPath; }

}  // namespace tln
