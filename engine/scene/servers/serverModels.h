#pragma once
// The models server at position 1 of the list. Being made loads the material effects and
// the default material; going clears every material and effect. (Placeholder: least form
// until the models land: it accepts ".xml" names, whose items stand loaded without a model,
// and reads no file.)
#include "engine/scene/DataServer.h"

namespace tln {

class ModelsServer : public DataServer {
 public:
  ModelsServer();
  ~ModelsServer() override;
  const char* GetServerName() const override { return "ModelsServer"; }
  void RenderItem(int, void*) override {}
  SgNode* CreateNode(int) override { return nullptr; }
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  bool AcceptsItemName(const CStr& name) override;
  bool LoadItem(Model* item) override;
};

}  // namespace tln
