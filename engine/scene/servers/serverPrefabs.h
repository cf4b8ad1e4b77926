#pragma once
// The prefabs server: scene-node trees read once from a prefab file ("Prefabs" of "Node"
// elements) and cloned into the scene on demand; model names inside resolve on first use.
#include "engine/scene/DataServer.h"

namespace tln {

class PrefabModel : public Model {
 public:
  ~PrefabModel() override;
  // Deletes the tree.
  void Unload() override;
  // Unloads, then takes the node (an SgNode*) as its root.
  void Attach(void* payload) override;
  SgNode* root = nullptr;
};

class PrefabsServer : public DataServer {
 public:
  // Prefab trees deeper than this are refused.
  static constexpr int kMaxPrefabDepth = 64;

  const char* GetServerName() const override { return "PrefabsServer"; }
  void RenderItem(int, void*) override {}
  // Reads the "Prefabs" element of a prefab file.
  bool Load(cmn::XmlFile* file) override;
  // A clone of the item's tree.
  SgNode* CreateNode(int item) override;
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  // "prf" after the last '.', or no '.' at all.
  bool AcceptsItemName(const CStr& name) override;
  Model* CreateItem() override { return new PrefabModel(); }
  // "name", and the tree of a scene-node class "class", read with model names kept.
  bool ReadItemInfo(Model* item, cmn::XmlFile* file, cmn::XmlNode* node) override;
  // Resolves the tree's model names (once) and tells its nodes they are loaded.
  bool LoadItem(Model* item) override;
};

}  // namespace tln
