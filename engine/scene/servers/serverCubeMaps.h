#pragma once
// The cube-map server: the two fixed cube-map kinds and the set of cube-map nodes, of which
// it finds the nearest one.
#include <set>

#include "engine/scene/DataServer.h"

namespace tln {

class SgCubeMapNode;

class CubeMapServer : public DataServer {
 public:
  const char* GetServerName() const override { return "CubeMapServer"; }
  // The base, then "cube_map_static" and "cube_map_dynamic".
  bool Init() override;
  // Cube-map nodes render their cube themselves.
  void RenderItem(int, void*) override {}
  // Only nodes of the cube-map class join the set.
  void RegisterNode(SgNode* node) override;
  void UnregisterNode(SgNode* node) override;
  // A new cube-map node; the item is not passed.
  SgNode* CreateNode(int item) override;
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  bool AcceptsItemName(const CStr& name) override;
  // Cube maps are never read from server files.
  bool ReadItemInfo(Model*, cmn::XmlFile*, cmn::XmlNode*) override { return false; }
  bool LoadItem(Model*) override { return false; }

  // The registered node whose bounding-sphere centre is nearest to point (the first of equally
  // near ones in set order); null when there is none.
  SgCubeMapNode* FindNearest(const CVector& point) const;
  const std::set<SgCubeMapNode*>& GetNodes() const { return m_nodes; }

 private:
  std::set<SgCubeMapNode*> m_nodes;
};

}  // namespace tln
