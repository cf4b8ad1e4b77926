#pragma once
// The particles server: one particle system per ".psm" file, one instance per registered node,
// the nodes' updates, drawing batched by system for the systems that keep one static particle,
// and the glow and hot-air lists of the frame.
#include "engine/scene/DataServer.h"
#include "engine/scene/particles/ParticleSystem.h"

namespace tln {

class Profiler;
class SgParticlesNode;

class ParticleModel : public Model {
 public:
  ParticleModel() = default;
  ParticleModel(const ParticleModel&) = delete;
  ParticleModel& operator=(const ParticleModel&) = delete;
  ~ParticleModel() override { Unload(); }
  void Unload() override;

  ParticleSystemInterface* system = nullptr;
};

// What a node hands to UpdateItem: the time step in ms and the box the update writes.
struct ParticleUpdateRecord {
  SgParticlesNode* node;
  float ms;
  Aabb* box;
};

// What a node hands to RenderItem.
struct ParticleRenderRecord {
  const Matrix44* world;
  SgParticlesNode* node;
};

class ParticlesServer : public DataServer {
 public:
  enum : int { kParamSystem = 12294 };
  // The batch table: systems per visible list and instances per system.
  static constexpr int kBatchSystems = 128;
  static constexpr int kBatchInstances = 512;
  // The empty particle shape, "data/effects/eff_empty/particleshape1.psm".
  static const CStr kEmptyEffect;

  ParticlesServer();
  // The shared particle effects and blob texture go with the server's release and with it.
  ~ParticlesServer() override;
  bool Release() override;

  const char* GetServerName() const override { return "ParticlesServer"; }
  // The base, then the shared particle effects and the empty effect as item 0.
  bool Init() override;
  // 12294: out (ParticleSystemInterface**) = the item's system, not loaded on demand; 1.
  int GetItemParam(int handle, int id, void* out) override;
  void RenderItem(int handle, void* params) override;
  // Single-static systems are drawn once for all their visible nodes.
  void RenderList(const VisibleNodeLists& lists, int mode, int kind, float dt, double now) override;
  // 0 the hot-air list, 1 the glow list; each is drawn and emptied.
  bool RenderPass(int pass) override;
  int GetPassItemCount(int pass) override;
  void UpdateItem(int handle, void* params) override;
  void RegisterNode(SgNode* node) override;
  void UnregisterNode(SgNode* node) override;
  SgNode* CreateNode(int item) override;
  // A particle node read from its saved block; null when the class cannot be made.
  SgNode* CreateNodeFromState(const void* saved, size_t size) override;
  // Exactly "psm" after the last '.'.
  bool AcceptsItemName(const CStr& name) override;
  Model* CreateItem() override { return new ParticleModel(); }
  bool LoadItem(Model* item) override;
  // Restarts the node's instance.
  void ResetNode(SgParticlesNode* node);

  // How many batches and single draws the last RenderList made (for the tests and statistics).
  struct BatchStats {
    int batches = 0;
    int singles = 0;
    int batchSizes[kBatchSystems] = {};
  };
  const BatchStats& GetLastBatchStats() const { return m_batchStats; }
  const ParticlePassList& GetGlowList() const { return m_glow; }
  const ParticlePassList& GetHotAirList() const { return m_hotAir; }

 private:
  ParticleSystemInterface* SystemOf(int handle);

  Profiler* m_profiler = nullptr;
  ParticlePassList m_hotAir;
  ParticlePassList m_glow;
  BatchStats m_batchStats;
};

}  // namespace tln
