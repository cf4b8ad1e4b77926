#pragma once
// The models server at position 1 of the list: it turns model names into handles, loads each
// description from its "model.xml" on first use, makes model scene nodes for its handles and
// feeds each pass's visible model nodes to its six model renderers under the world's lighting.
// Being made loads the material effects and the default material; going clears them. Item 0
// is the fallback "BOX_MODEL". Main thread only.
#include <cstddef>
#include <cstdint>

#include "core/maths.h"
#include "engine/scene/DataServer.h"

namespace tln {

class IEffect;
class IModelsRender;
class ModelsRender;
class Profiler;
class SgModelNode;
class cGameModel;
struct ModelRenderBatch;
struct NamedRecord;

// An item of the models server: its description, owned, null while not loaded or failed.
class cGameModelInternal : public Model {
 public:
  cGameModelInternal() = default;
  ~cGameModelInternal() override;
  // Frees the description and goes back to state 0.
  void Unload() override;
  cGameModel* description = nullptr;
};

class ModelsServer : public DataServer {
 public:
  // GetItemParam: out (cGameModel**) receives the item's description, null when it failed.
  static constexpr int kParamDescription = 20480;
  // The engine-wide id of a model is (server number << 24) | handle.
  static constexpr int kServerNumber = kModelsServerPosition;
  // Pass kinds of the renderers.
  enum : int {
    kPassScene = 0,
    kPassSuperpositionCasters = 1,
    kPassDynamicCasters = 2,
    kPassStaticCasters = 3,
    kPassReceivers = 4,
    kPassGlow = 5,
    kPassFur = 6
  };
  // The renderers, in the order they are made and destroyed.
  enum : int { kSceneRender, kReceiverRender, kDynamicCasterRender, kStaticCasterRender, kGlowRender, kFurRender, kRenderCount };

  ModelsServer();
  ~ModelsServer() override;
  const char* GetServerName() const override { return "ModelsServer"; }
  // The base, then "BOX_MODEL" at handle 0, the profilers and counters, the sun diffuse
  // colour published; true.
  bool Init() override;
  // The base's answer (the item loaded on demand), then 20480: the description; 1.
  int GetItemParam(int handle, int id, void* out) override;
  // The base's answer as 0 or 1.
  int QueryItemParam(int handle, int id, int value) override;
  // params: a ModelRenderItem (mode 0 draws the node now, any other mode nothing). Negative handles other than the list commands are
  // logged; the node in params is drawn whatever its handle.
  void RenderItem(int handle, void* params) override;
  // One pass (mode is the pass kind) of the visible nodes of class list kind.
  void RenderList(const VisibleNodeLists& lists, int mode, int kind, float dt, double now) override;
  // The glow pass: the glow renderer's draws of the scene pass, whatever the pass; true.
  bool RenderPass(int pass) override;
  int GetPassItemCount(int pass) override;
  // Lighting for the frame and its light view-projection; 1.
  int PrepareFrame(const VisibleNodeLists* lists, const Matrix44* lightViewProj) override;
  // Into and out of the current scene graph's think set.
  void RegisterNode(SgNode* node) override;
  void UnregisterNode(SgNode* node) override;
  // A model node showing the item; null when none can be made.
  SgNode* CreateNode(int item) override;
  SgNode* CreateNodeFromState(const void* saved, size_t size) override;
  // A '.' and exactly "xml" after the last one.
  bool AcceptsItemName(const CStr& name) override;
  Model* CreateItem() override { return new cGameModelInternal(); }
  // Derives the file from the name when it has none, prefers the "exported" sub-folder and
  // loads the description; a failed item stays failed.
  bool LoadItem(Model* item) override;

  // ---- the server's own steps ----
  // The colours and fog terms from the world's weather, or the fixed ones without it; the
  // diffuse colour is published again.
  void UpdateLighting();
  // Parameters 36, 37, 38, 41, 46, 47 and 35 on the effect, each only when it has it.
  void SetLightingParams(IEffect* effect);
  // The effect set-up of one pass kind; 1.
  int PreparePass(int kind);
  // The file moves to F + "/exported/" + name when that opens and F is not itself a folder
  // named exported; true when it moved.
  bool FindExportedFile(Model* item);
  // The pass settings of a batch, read once per call; every one is written, whatever the
  // batch held.
  void FillBatchDefaults(ModelRenderBatch& batch) const;
  // A packed 0xAARRGGBB colour as red, green and blue in 0..1; alpha is not used.
  static void UnpackColour(uint32_t argb, float out[3]);

  const float* GetAmbient() const { return m_ambient; }
  const float* GetDiffuse() const { return m_diffuse; }
  const float* GetPlant() const { return m_plant; }
  const float* GetShadowColour() const { return m_shadowColour; }
  const float* GetFogColour() const { return m_fogColour; }
  const float* GetFogTerm() const { return m_fogTerm; }
  const Matrix44& GetLightViewProj() const { return m_lightViewProj; }
  int GetReceiverShadowTexture() const { return m_receiverShadowTexture; }
  void SetLightingEnabled(bool on) { m_lightingEnabled = on ? 1 : 0; }
  // The renderer of that slot (kSceneRender ..).
  IModelsRender* GetRenderer(int slot) const;

 protected:
  // Takes a renderer of that slot in place of the one it holds, which it destroys: a test
  // watches what a pass offers and draws.
  void ReplaceRenderer(int slot, IModelsRender* render, void (*destroy)(IModelsRender*));

 private:
  enum : int {
    kProfRenderTime,
    kProfPrepare,
    kProfJustRender,
    kProfMeshCycle,
    kProfMeshBlockCheck,
    kProfStateChange,
    kProfApplyMaterial,
    kProfRenderMesh,
    kProfRenderMeshBlock,
    kProfilerCount
  };
  static constexpr int kCounterCount = 5;

  // The diffuse colour as the process-wide sun diffuse of the per-object block.
  void PublishSunDiffuse() const;
  // The node's "AlphaTest" word, or alphaTestWorld when it holds -1 or is not answered.
  static int NodeAlphaRef(SgNode* node, int alphaTestWorld);
  // The same for a model node, its word read in place (a model node answers every render word).
  static int NodeAlphaRef(const SgModelNode* node, int alphaTestWorld);
  // AcceptNode, PrepareNode and the node's meshes into the renderer.
  static void Offer(IModelsRender* render, int passKind, SgModelNode* node, ModelRenderBatch& batch);
  void Span(int profiler, bool start) const;

  int m_lightingEnabled = 1;
  float m_ambient[3] = {0.3f, 0.3f, 0.3f};
  float m_diffuse[3] = {0.8f, 0.8f, 0.8f};
  float m_plant[3] = {0.0f, 0.0f, 0.0f};
  float m_shadowColour[3] = {0.3f, 0.3f, 0.3f};
  float m_fogColour[3] = {0.0f, 0.0f, 0.0f};
  float m_fogTerm[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Profiler* m_profilers[kProfilerCount] = {};
  NamedRecord* m_counters[kCounterCount] = {};
  int m_receiverShadowTexture = -1;
  Matrix44 m_lightViewProj;
  IModelsRender* m_renders[kRenderCount] = {};
  void (*m_destroy[kRenderCount])(IModelsRender*) = {};
};

}  // namespace tln
