#pragma once
// The AI object tests' world: a client whose world holds the scene graph, a models server whose
// items make box nodes of the sizes the test gives, a scene host through which destroyed nodes
// reach their objects, a game-logic server for the frame step, a 64-unit object grid of 8-unit
// cells, and the AI script classes Obj, Unit (based on Obj), Tank (on Unit) and Tree.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ai/AIScriptClass.h"
#include "ai/AIServer.h"
#include "ai/Obj.h"
#include "ai/ObjectGrid.h"
#include "engine/client/Client.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {

// A scene node whose shape is a fixed box; it notes the colours broadcast to it, its kills and
// whether it still named an AI object when it was destroyed.
class BoxNode : public tln::SgNode {
 public:
  explicit BoxNode(const Aabb& box, std::vector<std::string>* deaths = nullptr) : m_box(box), m_deaths(deaths) {}
  ~BoxNode() override {
    if (m_deaths) m_deaths->push_back(std::string(GetName().c_str()) + (GetAiObject() ? " linked" : " detached"));
  }
  using tln::SgNode::GetParam;
  using tln::SgNode::SetParam;
  int SetParam(unsigned id, const void* value) override {
    if (id == 9217 && value) {
      int word = 0;
      std::memcpy(&word, value, sizeof word);
      colours.push_back(static_cast<unsigned>(word));
      return 1;
    }
    return tln::SgNode::SetParam(id, value);
  }
  void UpdateShapeBox() override { SetShapeBox(m_box); }
  int Kill() override {
    ++kills;
    return tln::SgNode::Kill();
  }

  std::vector<unsigned> colours;
  int kills = 0;

 private:
  Aabb m_box;
  std::vector<std::string>* m_deaths;
};

// Items of names the test gives: each makes a BoxNode of its box, unless it is listed as
// refused. Item 0 is the box model.
class BoxModels : public StubDataServer {
 public:
  BoxModels() : StubDataServer("ModelsServer") { Add("box_model", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1))); }
  void Add(const std::string& name, const Aabb& box) {
    Put(name);
    boxes[name] = box;
  }
  tln::SgNode* CreateNode(int item) override {
    const std::string name = CopyItemName(item).c_str();
    if (refused.count(name) || !boxes.count(name)) return nullptr;
    return new BoxNode(boxes[name], &deaths);
  }

  std::map<std::string, Aabb> boxes;
  std::set<std::string> refused;
  // "<node name> linked|detached" for each node destroyed.
  std::vector<std::string> deaths;
};

class ObjWorldTest : public ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    Models() = &models;
    host.dataServer = [](int position) -> tln::DataServer* { return position <= 1 ? Models() : nullptr; };
    host.aiObjForgetNode = &ai::ForgetObjNode;
    host.aiObjId = [](ai::Obj* obj) { return obj->GetId(); };
    tln::SetSceneHost(&host);
    client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    ai::g_AIServer = &server;
    grid = std::make_unique<::ObjectGrid>();
    ASSERT_TRUE(grid->Init(8.0f, 8.0f, 8.0f, 64.0f, 64.0f, 64.0f));
    ::ObjectGrid::SetInstance(grid.get());
    Eval("Obj = {} Unit = {BaseClassName = 'Obj'} Tank = {BaseClassName = 'Unit'} Tree = {}");
  }
  void TearDown() override {
    client.reset();
    tln::g_Client = nullptr;
    ::ObjectGrid::SetInstance(nullptr);
    grid.reset();
    ai::g_AIServer = nullptr;
    tln::SetSceneHost(nullptr);
    Models() = nullptr;
    ai::ClearAIScriptClasses();
    Eval("Obj = nil Unit = nil Tank = nil Tree = nil");
    ScriptServerTest::TearDown();
  }

  static std::string Eval(const std::string& code) { return EvalOn(State(), code); }
  static std::string EvalAll(const std::string& code) { return EvalAllOn(State(), code); }
  static tln::DataServer*& Models() {
    static tln::DataServer* m = nullptr;
    return m;
  }
  tln::SceneGraph& Scene() { return *tln::GetSceneGraph(); }
  // The objects of list 0 of the cell that holds the point.
  std::vector<ai::Obj*> CellObjects(const CVector& p) {
    std::vector<ai::Obj*> out;
    ::ObjectGrid::Cell* cell = grid->GetCellAt(p.x, p.y, p.z);
    if (!cell) return out;
    ai::CellObjList* list = cell->GetObjectList(0);
    for (auto* n = list->First(); n; n = list->Next(n)) out.push_back(n->value);
    return out;
  }

  BoxModels models;
  tln::SceneHost host;
  std::unique_ptr<tln::CClient> client;
  ai::AIServer server;
  std::unique_ptr<::ObjectGrid> grid;
};

}  // namespace tln_test
