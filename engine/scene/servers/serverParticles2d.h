#pragma once
// The 2D particle server of the interface's effect files, at position 7 of the list.
// (Placeholder: least form until the Pyro adaptors land: it holds the items the server files
// name and loads none of them.)
#include "engine/scene/DataServer.h"

namespace tln {

class Particles2dServer : public DataServer {
 public:
  const char* GetServerName() const override { return "Particles2dServer"; }
  void RenderItem(int, void*) override {}
  // 2D effects have no scene nodes.
  SgNode* CreateNode(int) override { return nullptr; }
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  bool AcceptsItemName(const CStr&) override { return true; }
  bool LoadItem(Model* item) override {
    item->state = Model::kFailed;
    return false;
  }
};

}  // namespace tln
