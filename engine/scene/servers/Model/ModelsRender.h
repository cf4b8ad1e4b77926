#pragma once
// The model renderers: each collects the mesh draws of model nodes for one pass, files them
// into its chain of render blocks and then draws and empties the chain. One implementation,
// ModelsRender; the subclasses change only which nodes and meshes they take and which effect
// and technique a draw gets.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/maths.h"
#include "engine/scene/servers/Model/RenderBlocks.h"

namespace tln {

class Mesh;
class ModelInstance;
class SgModelNode;
class cGameModel;

class IEffect;

// What a pass finds once per model mesh and once per material choice, kept for the pass: each
// is found again only when another key took its slot. Models and materials only grow during
// a pass (an item loaded on demand is new), so nothing kept goes stale before the pass ends.
struct ModelPassMemo {
  static constexpr size_t kSlots = 8;
  // A mesh's draw range, kept with the model and mesh it belongs to.
  struct MeshDraw : DrawRange {
    const cGameModel* model = nullptr;
    int meshIndex = -1;
  };
  // A material's effect and its technique for one choice of pass kind, flags and lights.
  struct Technique {
    IEffect* effect = nullptr;
    int material = -1;
    int kind = -1;
    int flags = -1;
    int lights = -1;
    int technique = 0;
    bool used = false;
  };
  // A model handle's description (null for none) as the node's data server gives it.
  struct Description {
    int handle = -1;
    const cGameModel* model = nullptr;
    bool used = false;
  };
  // The mesh's entry, found when it was not kept.
  const MeshDraw& Mesh(const cGameModel* model, int meshIndex);

  Description descriptions[kSlots];
  MeshDraw meshes[kSlots];
  Technique techniques[kSlots];
};

// What a node hands a renderer per mesh; built on the caller's stack and refilled per mesh.
struct ModelRenderBatch {
  // The node's model, looked up by its first renderer of a pass and kept for the others while
  // node stays the same node (the caller clears both between nodes).
  const cGameModel* model = nullptr;
  SgModelNode* node = nullptr;
  ModelInstance* instance = nullptr;
  Mesh* mesh = nullptr;
  int meshIndex = 0;
  // Mesh matrix x node world matrix.
  Matrix44 world;
  // The pass's light view-projection.
  Matrix44 lightViewProj;
  // Per-draw vector for effect parameters 54 and 59.
  uint32_t colour[4] = {};
  // Pass kind: 0 material effect, 1 to 4 shadow kinds, 5 glow, 6 fur, 8, 9, 10 bakes.
  int kind = 0;
  float reserved = -1.0f;
  int alphaRef = 0;
  uint8_t hardwareSkinning = 0;
  uint8_t spare = 0;
  uint8_t receiveShadows = 0;
  uint8_t dynamicLight = 0;
  uint8_t dynamicLightHQ = 0;
  uint8_t staticLight = 0;
  uint8_t lightMaps = 0;
  uint8_t shadowVariant = 0;
  // The scene renderer's lighting switches of the pass (ModelsRender::kPassLighting bits), read
  // at its first node: 0 until then. A batch lives for one pass.
  uint8_t passLighting = 0;
  ModelPassMemo memo;
};

class IModelsRender {
 public:
  IModelsRender() = default;
  IModelsRender(const IModelsRender&) = delete;
  IModelsRender& operator=(const IModelsRender&) = delete;

  virtual void ClearDrawnMeshes() {}
  virtual int GetDrawnMeshCount() { return 0; }
  // Files one mesh draw; one not accepted, or past the record pool, is dropped.
  virtual void AddMesh(ModelRenderBatch* batch) = 0;
  virtual void Render() = 0;
  virtual void Reset() = 0;
  virtual int GetDrawCount() = 0;
  // A fresh block of the chain's level; null past the chain's end or when its pool is used up.
  virtual IRenderBlock* AllocBlock(int level) = 0;
  virtual bool AcceptNode(SgModelNode* node, int kind) = 0;
  virtual void PrepareNode(SgModelNode* node, ModelRenderBatch* batch) = 0;

 protected:
  ~IModelsRender() = default;
};

class ModelsRender : public IModelsRender {
 public:
  // Draws one renderer files per pass; further ones are dropped.
  static constexpr int kMaxRecords = 20000;
  // ModelRenderBatch::passLighting: read; shader model 3 with r_allowPS30 (16 lights, else 3);
  // g_dynamicLight; g_staticLight.
  enum : uint8_t { kPassLightingRead = 1, kPassManyLights = 2, kPassDynamicLight = 4, kPassStaticLight = 8 };

  // Takes the chain's prototypes, level 0 first, and owns them.
  explicit ModelsRender(std::vector<std::unique_ptr<IRenderBlock>> prototypes);
  // Resets a root still held, then frees the prototypes.
  virtual ~ModelsRender();

  void ClearDrawnMeshes() override;
  int GetDrawnMeshCount() override;
  void AddMesh(ModelRenderBatch* batch) override;
  void Render() override;
  void Reset() override;
  int GetDrawCount() override;
  IRenderBlock* AllocBlock(int level) override;
  // While the world renders a cube map only nodes visible in cube maps.
  bool AcceptNode(SgModelNode* node, int kind) override;
  // The node's lights for the pass, and its shadow and light-map switches on the batch.
  void PrepareNode(SgModelNode* node, ModelRenderBatch* batch) override;
  virtual bool AcceptMesh(ModelRenderBatch* batch);
  // The draw's effect and technique (and texture key, alpha reference); false drops the draw.
  virtual bool SetupDraw(ModelRenderBatch* batch, ModelDrawRecord* record);

  // The chain's root while draws are filed; null when nothing is.
  const IRenderBlock* Root() const { return m_root; }

  // Before the block pools are handed out again: every renderer still holding blocks (drawn
  // or not) is reset first, with a log line, so that no two trees share pool elements.
  static void ResetAllHolding();
  // A renderer whose draws wait for a pass that may never come in the frame (the glow
  // renderer's wait for the post effects): the next counter reset drops them without a line,
  // so that no record outlives the frame and the nodes it names.
  void SetDroppedAtCounterReset(bool on) { m_droppedAtCounterReset = on; }

 protected:
  // The mesh's current material on the batch's instance; -1 when it has none.
  static int MaterialOf(const ModelRenderBatch& batch);
  // 1 for a skinned mesh drawn with hardware skinning.
  static unsigned SkinFlag(const ModelRenderBatch& batch);
  // The mesh's light-map coordinates are there to bind as its second stream: the light-map
  // technique reads them, so without them it is not chosen.
  static bool HasLightMapStream(ModelRenderBatch& batch);
  // The two draws file alike through every draw-state kind of a chain.
  static bool SameDrawState(const ModelDrawRecord& a, const ModelDrawRecord& b);
  // The pass kind's utility effect with its technique for flags; false without the effect.
  static bool UseUtilityEffect(const ModelRenderBatch& batch, ModelDrawRecord* record, unsigned flags);

 private:
  std::set<const Mesh*> m_drawnMeshes;
  std::vector<std::unique_ptr<IRenderBlock>> m_prototypes;
  IRenderBlock* m_root = nullptr;
  std::unique_ptr<ModelDrawRecord[]> m_records;
  int m_recordCount = 0;
  // Where the last draw filed left the chain's draw-state levels (FiledPath), with that draw:
  // the next draw of the same state files there at once. Forgotten when a new tree starts.
  struct DrawPath {
    IRenderBlock* block = nullptr;
    int level = 0;
    const ModelDrawRecord* record = nullptr;
  };
  DrawPath m_lastPath;
  // The pass's light view-projection, the last filed draw's; the records point at it.
  Matrix44 m_lightViewProj;
  bool m_droppedAtCounterReset = false;
  // The live renderers, newest first.
  ModelsRender* m_prevRender = nullptr;
  ModelsRender* m_nextRender = nullptr;
};

// A renderer that changes only which nodes and meshes it takes and what a draw is set up
// with; it keeps no per-node lighting.
#define TLN_MODELS_RENDER_KIND(Name)                                   \
  class Name final : public ModelsRender {                             \
   public:                                                             \
    using ModelsRender::ModelsRender;                                  \
    bool AcceptNode(SgModelNode* node, int kind) override;             \
    void PrepareNode(SgModelNode*, ModelRenderBatch*) override {}      \
    bool AcceptMesh(ModelRenderBatch* batch) override;                 \
    bool SetupDraw(ModelRenderBatch* batch, ModelDrawRecord* record) override; \
  };
// Dynamic shadow casters (kind 2, or 1), static casters (3) and receivers (4).
TLN_MODELS_RENDER_KIND(ModelsShadowMapRender)
// Meshes with a glow colour (kind 5).
TLN_MODELS_RENDER_KIND(ModelsGlowRender)
// Meshes with fur (kind 6).
TLN_MODELS_RENDER_KIND(ModelsFurRender)
// The captures and bakes: every node, meshes neither skinned nor cloth.
TLN_MODELS_RENDER_KIND(ModelsUtilityRender)
#undef TLN_MODELS_RENDER_KIND

// The creators; the caller owns the renderer (null when memory ran out).
// Scene pass: effect, buffers, material, object, leaf.
ModelsRender* CreateModelsRender();
// Shadow casters: effect, buffers, diffuse texture, shadow map, leaf.
ModelsRender* CreateModelsShadowCasterRender();
// Shadow receivers: effect, buffers, diffuse texture, leaf.
ModelsRender* CreateModelsShadowReceiverRender();
// Fur: effect, buffers, fur leaf.
ModelsRender* CreateModelsFurRender();
// Glow: effect, buffers, glow texture, leaf.
ModelsRender* CreateModelsGlowRender();
// Captures and bakes: effect, buffers, diffuse texture, leaf.
ModelsRender* CreateModelsUtilityRender();
// Light-map bake: effect, buffers, light map, leaf.
ModelsRender* CreateModelsLightMapRender();

}  // namespace tln
