#pragma once
// The particles server. (Placeholder: least form until the particle systems land: ".psm"
// items load without a system, so no node gets an instance and nothing is drawn; the state
// bracket of a visible list is kept.)
#include "engine/scene/DataServer.h"

namespace tln {

class Profiler;

class ParticleModel : public Model {
 public:
  // The particle system; none until the systems land.
  void* system = nullptr;
};

class ParticlesServer : public DataServer {
 public:
  enum : int { kParamSystem = 12294 };
  // The empty particle shape, "data/effects/eff_empty/particleshape1.psm".
  static const CStr kEmptyEffect;

  ParticlesServer();

  const char* GetServerName() const override { return "ParticlesServer"; }
  // The base, then the empty effect as item 0.
  bool Init() override;
  // 12294: out (void**) = the item's system, not loaded on demand; 1.
  int GetItemParam(int handle, int id, void* out) override;
  void RenderItem(int handle, void* params) override;
  SgNode* CreateNode(int item) override;
  // A particle node read from its saved block; null when the class cannot be made.
  SgNode* CreateNodeFromState(const void* saved, size_t size) override;
  // Exactly "psm" after the last '.'.
  bool AcceptsItemName(const CStr& name) override;
  Model* CreateItem() override { return new ParticleModel(); }
  bool LoadItem(Model* item) override;

 private:
  Profiler* m_profiler = nullptr;
};

}  // namespace tln
