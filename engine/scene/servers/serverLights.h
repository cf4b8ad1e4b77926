#pragma once
// The lights server: light types (each a distance falloff, one row of a shared attenuation
// texture), the pool of light every light node draws on the terrain, and which lights touch a
// node. Items 0 .. 15 are the built-in types "light_1" .. "light_16".
#include <vector>

#include "engine/scene/DataServer.h"

namespace tln {

class Profiler;
class SgLightNode;

class LightModel : public Model {
 public:
  float rowCoordinate = 0.0f;
  int rowIndex = 0;
};

// What a light node hands to RenderItem; the first twelve floats are its shader constants.
struct LightRenderRecord {
  float position[3] = {0, 0, 0};
  float inverseOuterRadius = 1.0f;
  float colour[3] = {0, 0, 0};
  float radiusRatio = 0.0f;
  float spotDirection[3] = {0, 0, 0};
  float coneCosine = -1.0f;
  float outerRadius = 0.0f;
  int shadowTexture = -1;
};

// GetItemParam 12293: the lights whose bounding spheres overlap the node's, in registration
// order.
struct LightQuery {
  SgNode* node = nullptr;
  std::vector<SgLightNode*> lights;
};

class LightsServer : public DataServer {
 public:
  enum : int { kParamLightsOfNode = 12293, kParamRowCoordinate = 12307 };
  static constexpr int kTypes = 16;
  static constexpr int kTextureWidth = 2048;

  // Builds the attenuation texture unless r_enableFFP is on.
  LightsServer();
  // Releases the texture after Release.
  ~LightsServer() override;

  const char* GetServerName() const override { return "PointLightsServer"; }
  bool Init() override;
  // 12293 (out: LightQuery*), 12305, 12306, 12308 (the handle holds an item), 12307 (out:
  // float, the row coordinate).
  int GetItemParam(int handle, int id, void* out) override;
  int QueryItemParam(int handle, int id, int value) override;
  void RenderItem(int handle, void* params) override;
  void RegisterNode(SgNode* node) override;
  void UnregisterNode(SgNode* node) override;
  // Every file is accepted and nothing read from it.
  bool Load(cmn::XmlFile*) override { return true; }
  SgNode* CreateNode(int item) override;
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  bool AcceptsItemName(const CStr& name) override;
  Model* CreateItem() override { return new LightModel(); }
  bool ReadItemInfo(Model*, cmn::XmlFile*, cmn::XmlNode*) override { return true; }
  bool LoadItem(Model*) override { return false; }
  // The game logic's note that it added a light type; nothing to do.
  bool OnLightTypeAdded() { return true; }

  int GetAttenuationTexture() const { return m_attenuation; }
  const std::vector<SgLightNode*>& GetLightNodes() const { return m_nodes; }
  // The attenuation value of row at texel (what the texture holds there).
  static unsigned AttenuationValue(int row, int texel);

 private:
  void BuildAttenuationTexture();

  std::vector<SgLightNode*> m_nodes;
  int m_attenuation = -1;
  Profiler* m_profiler = nullptr;
};

}  // namespace tln
