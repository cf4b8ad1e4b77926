#pragma once
// The model renderers: each collects the mesh draws of model nodes for one pass, files them
// into its chain of render blocks and then draws and empties the chain.
#include <cstdint>

#include "core/maths.h"

namespace tln {

class IRenderBlock;
class Mesh;
class ModelInstance;
class SgModelNode;
class cGameModel;

// What a node hands a renderer per mesh; built on the caller's stack and refilled per mesh.
struct ModelRenderBatch {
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

}  // namespace tln
