#pragma once
// The sprites server: textures drawn as flat quads projected on the terrain (decals,
// selection marks, ground effects). Item 0 is the fallback sprite "BOX".
#include <cstdint>

#include "engine/scene/DataServer.h"

namespace tln {

class Profiler;

class SpriteModel : public Model {
 public:
  ~SpriteModel() override;
  // Releases the texture.
  void Unload() override;
  int texture = -1;
};

// What a sprite node hands to RenderItem.
struct SpriteRenderRecord {
  const CVector* centre = nullptr;
  float inverseWidth = 1.0f;
  float inverseDepth = 1.0f;
  float angle = 0.0f;
  uint32_t colour = 0xFFFFFFFFu;
  // 0 modulate, 1 additive, 2 alpha blended and tested.
  int blendKind = 0;
  // 0 plain; otherwise the terrain shader pass, with the second texture bound.
  int terrainPass = 0;
  const int* secondTexture = nullptr;
};

class SpritesServer : public DataServer {
 public:
  enum : int { kParamTexture = 20480 };
  SpritesServer();

  const char* GetServerName() const override { return "SpritesServer"; }
  // The base, then the "BOX" item from "data/sprites/noentity.dds".
  bool Init() override;
  // 20480: out (int**) = the item's texture handle; 1.
  int GetItemParam(int handle, int id, void* out) override;
  void RenderItem(int handle, void* params) override;
  SgNode* CreateNode(int item) override;
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  // "tga", "dds" or "png" after the last '.'.
  bool AcceptsItemName(const CStr& name) override;
  Model* CreateItem() override { return new SpriteModel(); }
  bool LoadItem(Model* item) override;

 private:
  Profiler* m_profiler = nullptr;
};

}  // namespace tln
