#pragma once
// A resource server for tests of the base and of its callers: a name of its own, items that
// load as they are (LoadItem gives state 1 unless the item's name is listed as failing), no
// new items from unknown names unless accepted, no nodes, and RenderItem calls recorded.
#include <set>
#include <string>
#include <vector>

#include "engine/scene/DataServer.h"

namespace tln_test {

class StubDataServer : public tln::DataServer {
 public:
  explicit StubDataServer(std::string name = "StubServer") : m_name(std::move(name)) {}

  // Adds an item as it stands (state 1, or 0 when not loaded); false when the name is held.
  bool Put(const std::string& name, const std::string& file = "", int state = tln::Model::kLoaded) {
    tln::Model* item = CreateItem();
    item->name = CStr(name.c_str());
    item->file = CStr(file.c_str());
    item->state = state;
    if (AddItem(item)) return true;
    delete item;
    return false;
  }

  const char* GetServerName() const override { return m_name.c_str(); }
  void RenderItem(int handle, void*) override { rendered.push_back(handle); }
  tln::SgNode* CreateNode(int) override { return nullptr; }
  tln::SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  bool AcceptsItemName(const CStr& name) override { return accepted.count(name.c_str()) != 0; }
  bool LoadItem(tln::Model* item) override {
    ++loads;
    if (item->state != tln::Model::kNotLoaded) return item->state == tln::Model::kLoaded;
    item->state = failing.count(item->name.c_str()) ? tln::Model::kFailed : tln::Model::kLoaded;
    return item->state == tln::Model::kLoaded;
  }

  std::set<std::string> accepted;  // unknown names that become items
  std::set<std::string> failing;   // names whose load fails
  std::vector<int> rendered;
  int loads = 0;

 private:
  std::string m_name;
};

}  // namespace tln_test
