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

 protected:
  // The mesh's current material on the batch's instance; -1 when it has none.
  static int MaterialOf(const ModelRenderBatch& batch);
  // 1 for a skinned mesh drawn with hardware skinning.
  static unsigned SkinFlag(const ModelRenderBatch& batch);
  // The pass kind's utility effect with its technique for flags; false without the effect.
  static bool UseUtilityEffect(const ModelRenderBatch& batch, ModelDrawRecord* record, unsigned flags);

 private:
  std::set<const Mesh*> m_drawnMeshes;
  std::vector<std::unique_ptr<IRenderBlock>> m_prototypes;
  IRenderBlock* m_root = nullptr;
  std::unique_ptr<ModelDrawRecord[]> m_records;
  int m_recordCount = 0;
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
