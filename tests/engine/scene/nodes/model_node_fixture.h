#pragma once
// The model node tests' world: the model description tests' data folder and renderer, a models
// server at position 1 that hands out the descriptions it is given (item parameter 20480), a
// scene host with that server, game objects whose id is their own and a "DisapearTimeout" of
// the test's, and a client whose world holds the scene graph when a case asks for one. A
// recording car stands in for the physics objects a model state can hold.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "ai/Obj.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "physics/IPhysicObject.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/model_file.h"
#include "tests/support/physics_fakes.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {

// Items whose descriptions the test hands over; RenderItem calls recorded with their mode.
class ModelServer : public StubDataServer {
 public:
  ModelServer() : StubDataServer("ModelsServer") {}
  // The new item's handle.
  int Add(const std::string& name, const tln::cGameModel* model) {
    Put(name);
    models.resize(size_t(GetItemCount()), nullptr);
    models.back() = model;
    return GetItemCount() - 1;
  }
  int GetItemParam(int handle, int id, void* out) override {
    if (id != tln::SgModelNode::kItemParamModel || handle < 0 || size_t(handle) >= models.size() || !models[size_t(handle)])
      return 0;
    std::memcpy(out, &models[size_t(handle)], sizeof(const tln::cGameModel*));
    return 1;
  }
  // A saved model node's record read into a new model node, as the models server does.
  tln::SgNode* CreateNodeFromState(const void* saved, size_t size) override {
    auto* node = new tln::SgModelNode();
    node->LoadFromMemory(saved, size, nullptr);
    return node;
  }
  void RenderItem(int handle, void* params) override {
    StubDataServer::RenderItem(handle, params);
    const auto* item = static_cast<const tln::ModelRenderItem*>(params);
    renderedItems.push_back(*item);
  }
  std::vector<const tln::cGameModel*> models;
  std::vector<tln::ModelRenderItem> renderedItems;
};

// The pose calls of a car (the decoration and ragdoll take the same ones), as text lines; its
// physics type and body rotation are the test's.
class PoseCar final : public PhysicObjectZeros<tln::IPhysicCar> {
 public:
  void SetPosition(float x, float y, float z) override { Note("SetPosition(%g, %g, %g)", x, y, z); }
  void SetScale(float x, float y, float z) override { Note("SetScale(%g, %g, %g)", x, y, z); }
  void SetOrientation(Quaternion q) override { Note("SetOrientation(%g, %g, %g, %g)", q.x, q.y, q.z, q.w); }
  void Reserved(int32_t value) override { Note("Reserved(%d)", value); }
  // A car's mode is its second status; its physics type is never set.
  int32_t GetStatusB() override { return carMode; }
  void UpdateGround(int32_t a, int32_t b) override { Note("UpdateGround(%d, %d)", a, b); }
  void GetGroundOrientation(Quaternion& out) override { out = body; }
  void GetGroundPosition(CVector& out) override { out = CVector(); }
  void GetGroundMatrix(Matrix44& out) override { out = Matrix44(); }
  int32_t GetSavedStateSize() override { return 0; }
  void SaveState(void*) override {}

  std::vector<std::string> calls;
  int32_t carMode = 0;
  Quaternion body;

 private:
  __attribute__((format(printf, 2, 3))) void Note(const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    calls.emplace_back(line);
  }
};

// A link of a model node's lists.
inline tln::AttachLink Link(tln::SgNode* node, int bone, int mesh, uint32_t savedId = 0) {
  tln::AttachLink link;
  link.node = node;
  link.bone = bone;
  link.mesh = mesh;
  link.savedId = savedId;
  return link;
}
inline tln::SoundLink Sound(tln::SgNode* node, int animation, uint32_t savedId = 0) {
  tln::SoundLink link;
  link.node = node;
  link.animationIndex = animation;
  link.savedId = savedId;
  return link;
}

class ModelNodeTest : public GameModelTest {
 protected:
  void SetUp() override {
    GameModelTest::SetUp();
    Server() = &server;
    Timeout() = 0.0f;
    host.dataServer = [](int position) -> tln::DataServer* { return position == 1 ? Server() : nullptr; };
    host.aiObjId = [](ai::Obj* obj) { return obj->id; };
    host.disapearTimeout = [] { return Timeout(); };
    tln::SetSceneHost(&host);
  }
  void TearDown() override {
    client.reset();
    tln::g_Client = nullptr;
    tln::SetSceneHost(nullptr);
    Server() = nullptr;
    models.clear();
    GameModelTest::TearDown();
  }

  static tln::DataServer*& Server() {
    static tln::DataServer* s = nullptr;
    return s;
  }
  // The physics engine a case gives the host.
  static tln::IPhysicEngine*& Engine() {
    static tln::IPhysicEngine* e = nullptr;
    return e;
  }
  static float& Timeout() {
    static float t = 0.0f;
    return t;
  }

  // A client, so that the nodes made from now on find a scene graph.
  tln::SceneGraph& Scene() {
    if (!client) {
      client = std::make_unique<tln::CClient>();
      client->CreateWorld();
      tln::g_Client = client.get();
    }
    return *tln::GetSceneGraph();
  }

  // A model of the given meshes (boxes named m0, m1, ...) and geometries, loaded and held by
  // the server; its handle.
  int AddBoxModel(const std::string& folder, int meshes, int geometries, const std::string& xml = "") {
    ModelFileSpec bin;
    for (int i = 0; i < meshes; ++i)
      bin.meshes.push_back(WriteMeshBlock(BoxMesh("m" + std::to_string(i), {-1, -1, -1}, {1, 1, 1})));
    for (int i = 0; i < geometries; ++i)
      bin.geometries.push_back(WriteGeometryBlock(BoxGeometry("g" + std::to_string(i), {-1, -1, -1}, {1, 1, 1})));
    return AddModel(folder, bin, xml);
  }
  int AddModel(const std::string& folder, const ModelFileSpec& bin, const std::string& xml = "") {
    PutModel(folder, Xml(xml), WriteModelFile(bin));
    auto model = std::make_unique<tln::cGameModel>();
    EXPECT_TRUE(model->LoadFromXml(CStr(Path(folder).c_str()), false)) << folder;
    models.push_back(std::move(model));
    return server.Add(Path(folder), models.back().get());
  }

  // A node showing the model of the handle (none for -1).
  static std::unique_ptr<tln::SgModelNode> NodeOf(int handle) {
    auto node = std::make_unique<tln::SgModelNode>();
    if (handle != -1) node->SetParam(tln::SgModelNode::kParamModel, &handle);
    return node;
  }
  static int Word(tln::SgModelNode& node, unsigned id) {
    int32_t w = 0x7eadbeef;
    EXPECT_TRUE(node.GetParam(id, &w)) << id;
    return w;
  }

  // The table a Lua constructor builds ("{AlphaTest = 128}").
  static tln::Table LuaTable(const std::string& constructor) {
    lua_State* L = tln::ScriptServer::GetState();
    const std::string code = "return " + constructor;
    tln::Table table;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=table") == 0 && lua_pcall(L, 0, 1, 0) == 0) {
      table.FromStack(-1);
    } else {
      ADD_FAILURE() << constructor;
    }
    lua_pop(L, 1);
    return table;
  }

  ModelServer server;
  tln::SceneHost host;
  std::unique_ptr<tln::CClient> client;
  // The server's descriptions; they go after the nodes of a case and before the materials.
  std::vector<std::unique_ptr<tln::cGameModel>> models;
};

}  // namespace tln_test
