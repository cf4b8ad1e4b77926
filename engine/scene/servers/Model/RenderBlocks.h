#pragma once
// Render-state blocks. A model renderer files every mesh draw as a ModelDrawRecord into a tree
// of blocks, one block kind per level: each block groups the records sharing its kind's key,
// sets that state once per group and renders the group's child; the leaves draw. Blocks and
// their tree nodes come from fixed pools that live for the whole run and are handed out again
// after ResetModelRenderCounters, so filing and drawing a frame allocates nothing.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/maths.h"

namespace tln {

class IEffect;
class IModelsRender;
class Mesh;
class ModelInstance;
class SgModelNode;

// A mesh's buffers and the part of them its draw takes, as its model gives them.
struct DrawRange {
  int vertexBuffer = -1;
  int indexBuffer = -1;
  // First vertex of the model's buffer part that holds the mesh.
  int baseVertex = 0;
  int minIndex = 0;
  int vertexCount = 0;
  // 3 x the mesh's first triangle + the buffer part's first index.
  int startIndex = 0;
  int primitiveCount = 0;
  int vertexStride = 0;
  // Index into the instance's lightMapStreams; -1 none.
  int lightUvSet = -1;
};

// One mesh draw as a renderer files it.
struct ModelDrawRecord : DrawRange {
  // material below: not taken yet, read from the instance.
  static constexpr int kMaterialOfInstance = INT32_MIN;

  // In fixed-function mode the technique flag word itself (beside the range, so that the
  // record has no hole).
  int technique = 0;
  IEffect* effect = nullptr;
  SgModelNode* node = nullptr;
  ModelInstance* instance = nullptr;
  Mesh* mesh = nullptr;
  int meshIndex = 0;
  // Mesh matrix x node world matrix.
  Matrix44 world;
  float materialTime = 0.0f;
  // The mesh's material number (the instance's meshMaterials entry), taken when the draw is
  // filed so that the keys compare without reaching into the instance.
  int material = kMaterialOfInstance;
  uint8_t alphaRef = 0;
  // 1 when the instance draws without sun diffuse, taken when the draw is filed (the instance
  // is cold by the time the object's state is set); -1 not taken, read from the instance.
  int8_t sunDiffuseOff = -1;
  // Renderer texture handle keying the two texture kinds; -1 none.
  int textureKey = -1;
  uint32_t colour[4] = {};
  // The light view-projection of the filing renderer's pass (its last draw's), read by the
  // shadow-map blocks when the records are drawn; null: the identity.
  const Matrix44* lightViewProj = nullptr;
};

class IRenderBlock {
 public:
  IRenderBlock() = default;
  IRenderBlock(const IRenderBlock&) = delete;
  IRenderBlock& operator=(const IRenderBlock&) = delete;
  virtual ~IRenderBlock() = default;
  // Files the record here and below (the child of a new key is render's block of level);
  // false when a block or tree node could not be had, the record then being the caller's.
  virtual bool Insert(ModelDrawRecord* record, IModelsRender* render, int level) = 0;
  virtual void Render() = 0;
  // A fresh block of this one's kind from its pool; null when the pool is used up. Called on
  // a prototype, which itself never holds keys or records.
  virtual IRenderBlock* AllocNode() = 0;
  // Empties the block and, through it, its children (they go back with their pools).
  virtual void Reset() = 0;
};

// One distinct key of a block.
struct RenderBlockNode {
  // The first record filed under the key; later equal ones only reach the child.
  ModelDrawRecord* key = nullptr;
  IRenderBlock* child = nullptr;
  RenderBlockNode* left = nullptr;
  RenderBlockNode* right = nullptr;
  RenderBlockNode* parent = nullptr;
  // -1 left subtree one level deeper, +1 right one deeper.
  int8_t balance = 0;
  // The key packed by its kind, when it packs (KeyOf).
  uint64_t packed[2] = {};
};

// The block kinds: each gives the strict order of its key and the state it sets for a key
// before the key's child renders. A kind keyed by the draw's state alone (kDrawState: its
// effect and technique, buffers, material and material time, texture key) leads every draw of
// equal state to the same child. A kind whose key fits two words also packs it (KeyOf), in
// the same order, so that a tree compares keys without reaching into their records; a kind
// whose few keys each take many draws (kRemembered) finds a key it has again without a descent.
// A block keeps the nodes of its first kOwnKeys keys (1 unless the kind says) in itself; a kind
// of one-word keys with kListedKeys keeps its first keys side by side with their nodes and
// children, searched before anything else.
struct EffectBlock {
  static constexpr bool kDrawState = true;
  static constexpr bool kRemembered = true;
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static inline void KeyOf(const ModelDrawRecord& r, uint64_t key[2]);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};
struct VbIbBlock {
  static constexpr bool kDrawState = true;
  static constexpr bool kRemembered = true;
  // The buffers of the models drawn with one effect: a few dozen at most, each filed often.
  static constexpr unsigned kListedKeys = 32;
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static inline void KeyOf(const ModelDrawRecord& r, uint64_t key[2]);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};
struct MaterialBlock {
  static constexpr bool kDrawState = true;
  // A model's draws under one effect and buffer pair fall into a few materials, each seldom
  // filed twice: the search for a new key stays within the block's own lines.
  static constexpr unsigned kOwnKeys = 8;
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static inline void KeyOf(const ModelDrawRecord& r, uint64_t key[2]);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};
struct PerObjectBlock {
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static inline void KeyOf(const ModelDrawRecord& r, uint64_t key[2]);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};
struct LightMapBlock {
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static inline void KeyOf(const ModelDrawRecord& r, uint64_t key[2]);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};
struct DiffuseTextureBlock {
  static constexpr bool kDrawState = true;
  static constexpr bool kRemembered = true;
  static constexpr unsigned kListedKeys = 8;
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static inline void KeyOf(const ModelDrawRecord& r, uint64_t key[2]);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};
struct GlowTextureBlock {
  static constexpr bool kDrawState = true;
  static constexpr bool kRemembered = true;
  static constexpr unsigned kListedKeys = 8;
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static inline void KeyOf(const ModelDrawRecord& r, uint64_t key[2]);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};
struct ShadowMapBlock {
  static bool Less(const ModelDrawRecord* a, const ModelDrawRecord* b);
  static void Apply(const ModelDrawRecord& key, IRenderBlock* child);
};

template <class Kind>
class TRenderBlock final : public IRenderBlock {
 public:
  TRenderBlock();
  bool Insert(ModelDrawRecord* record, IModelsRender* render, int level) override;
  void Render() override;
  IRenderBlock* AllocNode() override;
  void Reset() override;

  // The tree, for checks of its shape.
  const RenderBlockNode* Root() const { return root; }

 private:
  // The pre-order step after node: left, else right, else the right child of the nearest
  // ancestor whose left subtree was just left; null at the end.
  static RenderBlockNode* Next(RenderBlockNode* node);
  // The rest of Insert once the key's node is had: its child, made on first use, files on.
  [[gnu::always_inline]] static bool Filed(RenderBlockNode* node, ModelDrawRecord* record, IModelsRender* render, int level);

  static constexpr unsigned kOwn = [] {
    if constexpr (requires { Kind::kOwnKeys; }) return Kind::kOwnKeys;
    return 1u;
  }();
  static_assert(kOwn >= 1);
  // The node of the i-th key of the block (i < kOwn).
  RenderBlockNode* Own(unsigned i) {
    if constexpr (kOwn > 1) {
      if (i > 0) return reinterpret_cast<RenderBlockNode*>(rest.bytes + (i - 1) * sizeof(RenderBlockNode));
    }
    return reinterpret_cast<RenderBlockNode*>(first);
  }

  // The kind's order is Kind::Less, called directly rather than through a pointer kept here.
  RenderBlockNode* root = nullptr;
  RenderBlockNode* cursor = nullptr;
  // The nodes of the block's first keys live in the block (they still count against the node
  // pool): most blocks low in a chain hold one key or a few, and reaching the block then
  // brings its keys along instead of leading on to other places in memory. The first follows
  // the walk's fields, so that a walk over a block of one key reads one line of it; the others
  // come after the block's other fields, one line each. Made when their keys come.
  alignas(RenderBlockNode) unsigned char first[sizeof(RenderBlockNode)];
  // The node of the greatest key (packed kinds): keys often come in rising order (a list's
  // nodes lie in memory as they were made), and a greater one is its right child at once.
  RenderBlockNode* greatest = nullptr;
  // New with every first key (kinds that remember keys): remembered keys of an older tree are
  // not this one's.
  uint64_t epoch = 0;
  // Keys in the block's own nodes; set anew by the first key.
  unsigned owned = 0;
  struct NoRest {};
  struct Rest {
    alignas(64) unsigned char bytes[(kOwn > 1 ? kOwn - 1 : 1) * sizeof(RenderBlockNode)];
  };
  [[no_unique_address]] std::conditional_t<(kOwn > 1), Rest, NoRest> rest;

  static constexpr unsigned kListed = [] {
    if constexpr (requires { Kind::kListedKeys; }) return Kind::kListedKeys;
    return 0u;
  }();
  // The first keys in the order they came, their nodes and their children (null until had):
  // finding one of them reads a few lines of the block and leads straight to the child.
  unsigned listed = 0;
  struct NoList {};
  struct List {
    uint64_t keys[kListed > 0 ? kListed : 1];
    RenderBlockNode* nodes[kListed > 0 ? kListed : 1];
    IRenderBlock* children[kListed > 0 ? kListed : 1];
  };
  [[no_unique_address]] std::conditional_t<(kListed > 0), List, NoList> list;
  // The node's child, made on first use; null when none could be had.
  [[gnu::always_inline]] static IRenderBlock* ChildOf(RenderBlockNode* node, IModelsRender* render, int level);
  // Files under the i-th listed key.
  bool FiledListed(unsigned i, ModelDrawRecord* record, IModelsRender* render, int level);
};

extern template class TRenderBlock<EffectBlock>;
extern template class TRenderBlock<VbIbBlock>;
extern template class TRenderBlock<MaterialBlock>;
extern template class TRenderBlock<PerObjectBlock>;
extern template class TRenderBlock<LightMapBlock>;
extern template class TRenderBlock<DiffuseTextureBlock>;
extern template class TRenderBlock<GlowTextureBlock>;
extern template class TRenderBlock<ShadowMapBlock>;

// Leaf: the records in filing order.
class RenderBlock final : public IRenderBlock {
 public:
  RenderBlock();
  // A pool element: its array is the one of its place in the pool.
  explicit RenderBlock(std::vector<ModelDrawRecord*>* more) : m_more(more) {}
  ~RenderBlock() override;
  bool Insert(ModelDrawRecord* record, IModelsRender* render, int level) override;
  void Render() override;
  IRenderBlock* AllocNode() override;
  void Reset() override;

  size_t Count() const { return m_count; }
  size_t Capacity() const { return kInline + (m_more ? m_more->capacity() : 0); }

 private:
  // The first records stay in the block itself, the rest go to the array: most leaves hold
  // the draws of one node, which then need no other memory to be filed and drawn.
  static constexpr size_t kInline = 3;
  const ModelDrawRecord* At(size_t i) const { return i < kInline ? m_first[i] : (*m_more)[i - kInline]; }
  // Filing past the first records, apart so that filing one of those stays short.
  [[gnu::noinline]] bool InsertMore(ModelDrawRecord* record);

  ModelDrawRecord* m_first[kInline] = {};
  size_t m_count = 0;
  // The records past the first few. A pool element's array belongs to its place in the pool,
  // which keeps it and its capacity from frame to frame while the element itself is made
  // afresh where filing puts it; a block made otherwise owns an array, made on first need.
  std::vector<ModelDrawRecord*>* m_more = nullptr;
  bool m_ownsMore = false;
};

// Fur leaf: the records in filing order, one list entry each, drawn layer by layer.
class RenderFurBlock final : public IRenderBlock {
 public:
  RenderFurBlock();
  ~RenderFurBlock() override;
  bool Insert(ModelDrawRecord* record, IModelsRender* render, int level) override;
  void Render() override;
  IRenderBlock* AllocNode() override;
  void Reset() override;

  size_t Count() const { return m_count; }

 private:
  struct Entry {
    ModelDrawRecord* record;
    Entry* next;
  };
  Entry* m_head = nullptr;
  Entry* m_tail = nullptr;
  size_t m_count = 0;
};

// Where the last filing left the chain's top levels of draw-state kinds: the block below them
// (the first of another kind, or the leaf) and the level to file into it with; null when the
// chain starts with another kind or no block was reached. A draw of the same state as the one
// filed then goes to the same block.
struct FiledPath {
  IRenderBlock* block = nullptr;
  int level = 0;
  // A block of another kind was passed: nothing below it is recorded.
  bool sealed = false;
};
FiledPath& LastFiledPath();

// Pool sizes, per scene render across all renderers.
inline constexpr size_t kRenderBlockPoolSize = 20000;
inline constexpr size_t kRenderBlockNodePoolSize = 100000;

// Hands every pool out again from its start; a renderer still holding blocks is reset first.
void ResetModelRenderCounters();
// Elements handed out of the tree-node pool since the last reset.
size_t UsedRenderBlockNodes();

// The models server's sun diffuse colour, put back on parameter 37 after a model drawn without
// it; (0.8, 0.8, 0.8) until the server's lighting first sets it.
extern float g_modelSunDiffuse[4];
inline constexpr float kDefaultModelSunDiffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};

// The light-map block draws its child this many times per static light, jittered.
inline constexpr int kLightMapJitterSamples = 20;

// Effect parameters the blocks set.
enum ModelBlockParameter : int {
  kParamShadowWorldViewProj = 6,
  kParamEnvironmentCube = 14,
  kParamLightMapA = 28,
  kParamLightMapB = 29,
  // Shadow textures of lights 0, 1, 2 (the light-map block's current light: the first).
  kParamLightShadow = 30,
  kParamSunDiffuse = 37,
  kParamObjectColour = 40,
  // Light arrays: position with inverse radius, colour with cone ratio, spot direction with
  // cone value; then 16 ints, 1 for each light in use.
  kParamLightPositions = 42,
  kParamLightColours = 43,
  kParamLightSpots = 44,
  kParamLightsUsed = 45,
  kParamFurGravity = 50,
  kParamFurLayer = 51,
  kParamFurAlpha = 52,
  kParamBoxCentre = 53,
  kParamObjectVector = 54,
  kParamJitter = 58,
  kParamBakeVector = 59,
};

}  // namespace tln
