// The client registry: node creation by model id (servers of the application's list, names,
// the turn towards a direction), the model-name resolver and ground height it answers for the
// engine configuration, the two-way registry of the game-logic server's nodes with its removal
// and clearing (no deleted node stays registered, at any depth), and the renderer's
// notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"
#include "engine/core/RendererReach.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/stub_data_server.h"
#include "tests/support/texture_table_renderer.h"

namespace tln_test {
namespace {

using tln::CClient;
using tln::SgNode;

// A server whose nodes are the tests' recording nodes; it remembers the items asked for.
class NodeServer : public StubDataServer {
 public:
  using StubDataServer::StubDataServer;
  SgNode* CreateNode(int item) override {
    items.push_back(item);
    return new Node(log, "made");
  }
  std::vector<int> items;
  std::vector<std::string>* log = nullptr;
};

NodeServer* g_servers[2] = {nullptr, nullptr};
tln::DataServer* ServerAt(int position) { return position >= 0 && position < 2 ? g_servers[position] : nullptr; }

class ClientTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_servers[0] = &sprites;
    g_servers[1] = &models;
    host.dataServer = &ServerAt;
    sprites.log = models.log = &log;
  }
  void TearDown() override {
    host.dataServer = nullptr;
    g_servers[0] = g_servers[1] = nullptr;
    SceneTest::TearDown();
  }
  SgNode* Root() { return &sg->GetRoot(); }
  // A node without time to live hung under parent and registered under id.
  Node* Registered(SgNode* parent, int id) {
    Node* n = new Node(&log, ("n" + std::to_string(id)).c_str());
    n->SetTtl(-1.0);
    if (parent) parent->AddChild(n);
    client->AddNode(n, id);
    return n;
  }

  NodeServer sprites{"SpritesServer"};
  NodeServer models{"ModelsServer"};
};

TEST_F(ClientTest, CreateNodeAsksTheServerOfTheIdsTopByte) {
  const struct {
    int modelId;
    int server;  // -1: no node
    int item;
  } cases[] = {
      {-1, -1, 0},
      {0x00000003, 0, 3},
      {0x01FFFFFF, 1, 0xFFFFFF},
      {0x02000000, -1, 0},           // one past the list
      {static_cast<int>(0xFF000001u), -1, 0},  // a top byte read unsigned
  };
  std::string lastName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modelId);
    sprites.items.clear();
    models.items.clear();
    SgNode* node = client->CreateNode(c.modelId);
    if (c.server < 0) {
      EXPECT_EQ(nullptr, node);
      EXPECT_TRUE(sprites.items.empty() && models.items.empty());
      continue;
    }
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(std::vector<int>{c.item}, (c.server == 0 ? sprites : models).items);
    EXPECT_EQ(nullptr, node->GetParent());
    EXPECT_FALSE(sg->IsNodeInGrid(node));
    // "Node_0x" and eight hex digits of a counter: each node its own name.
    const std::string name = node->GetName().c_str();
    EXPECT_EQ(15u, name.size()) << name;
    EXPECT_EQ(0u, name.find("Node_0x")) << name;
    EXPECT_NE(lastName, name);
    lastName = name;
    delete node;
  }
}

TEST_F(ClientTest, SpawnedNodesTurnOnlyByTheAngleFromTheVertical) {
  const float s = std::sin(0.3926991f), c = std::cos(0.3926991f);  // half of 45 degrees
  const Quaternion start(0.0f, 0.6f, 0.0f, 0.8f);
  const struct {
    const char* name;
    CVector direction;
    Quaternion rotation;
  } cases[] = {
      {"zero", CVector(0, 0, 0), Quaternion(0, 0, 0, 1)},
      {"up", CVector(0, 1, 0), start},
      {"down", CVector(0, -5, 0), start},
      {"up and x", CVector(1, 1, 0), Quaternion(0, 0, -s, c)},
      {"down and x", CVector(1, -1, 0), Quaternion(0, 0, -s, c)},
  };
  struct StartServer : NodeServer {
    using NodeServer::NodeServer;
    Quaternion start;
    SgNode* CreateNode(int item) override {
      SgNode* n = NodeServer::CreateNode(item);
      n->SetRotation(start);
      return n;
    }
  } turned{"ModelsServer"};
  turned.start = start;
  g_servers[1] = &turned;
  const CVector at(3, 4, 5);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SgNode* node = client->SpawnNode(0x01000000, &at, &k.direction, false);
    ASSERT_NE(nullptr, node);
    const Quaternion& q = node->GetRotation();
    EXPECT_NEAR(k.rotation.x, q.x, 1e-5f);
    EXPECT_NEAR(k.rotation.y, q.y, 1e-5f);
    EXPECT_NEAR(k.rotation.z, q.z, 1e-5f);
    EXPECT_NEAR(k.rotation.w, q.w, 1e-5f);
    EXPECT_EQ(3.0f, node->GetOrigin().x);
    EXPECT_EQ(5.0f, node->GetOrigin().z);
    EXPECT_LT(node->GetExpiryTime(), 0.0);
    EXPECT_EQ(nullptr, node->GetParent());
    delete node;
  }
  // Into the scene: under the root, in the grid and due for a regrid.
  const CVector none(0, 0, 0);
  SgNode* placed = client->SpawnNode(0x01000000, &at, &none, true);
  ASSERT_NE(nullptr, placed);
  EXPECT_EQ(Root(), placed->GetParent());
  EXPECT_TRUE(sg->IsNodeInGrid(placed));
  EXPECT_TRUE(sg->GetRegridSet().Contains(placed));
  EXPECT_EQ(nullptr, client->SpawnNode(-1, &at, &none, true));
}

TEST_F(ClientTest, ModelIdsComeFromTheFirstServerHoldingTheNormalisedName) {
  sprites.Put("shared.dds");
  models.Put("box_model");
  models.Put("models/tank/tank.xml");
  models.Put("shared.dds");
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  EXPECT_EQ(-1, cfg.GetModelId(""));
  EXPECT_EQ(0x01000001, cfg.GetModelId("models/tank/tank.xml"));
  EXPECT_EQ(0x01000001, cfg.GetModelId("Models\\Tank\\TANK.xml"));
  EXPECT_EQ(0x00000000, cfg.GetModelId("SHARED.dds"));
  // An unknown name gets the box model, with one warning per call.
  LogTail tail;
  EXPECT_EQ(0x1000000, cfg.GetModelId("Models\\None.xml"));
  EXPECT_EQ(0x1000000, cfg.GetModelId("Models\\None.xml"));
  const std::string warning = "Warning: Unknown model 'Models\\None.xml' use BOX_MODEL";
  const std::string text = tail.Text();
  EXPECT_EQ(2, tail.Count()) << text;
  EXPECT_NE(std::string::npos, text.find(warning)) << text;
  EXPECT_NE(text.find(warning), text.rfind(warning)) << text;
  // A name the first pass misses is asked again of the servers whose name test takes it.
  models.accepted.insert("models/new.xml");
  EXPECT_EQ(0x01000003, cfg.GetModelId("MODELS/new.xml"));
  // Spawned by name.
  const CVector at(0, 0, 0);
  SgNode* node = client->SpawnNodeByName(CStr("models\\tank\\tank.XML"), &at, &at, false);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(std::vector<int>{1}, models.items);
  delete node;
}

TEST_F(ClientTest, GroundHeightIsTheClientWorldsTerrains) {
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  tln::Level level;
  level.SetLevelSize(8);
  tln::Landscape land;
  client->GetWorld()->SetCurrentLevel(&level);
  client->GetWorld()->SetLandscape(&land);
  ASSERT_TRUE(land.CreateFlat(12.5f));
  EXPECT_FLOAT_EQ(12.5f, cfg.GetGroundHeight(1.0f, 1.0f));
  tln::g_Client = nullptr;
  EXPECT_EQ(-999999.0f, cfg.GetGroundHeight(1.0f, 1.0f));
  tln::g_Client = client.get();
  client->GetWorld()->SetLandscape(nullptr);
  client->GetWorld()->SetCurrentLevel(nullptr);
}

// The client's world is the first listed world of the current client, however often it was
// asked for before: after the current client changes, a world changes its client, or a world
// leaves the list.
TEST_F(ClientTest, TheClientsWorldFollowsTheClientAndTheListedWorlds) {
  tln::World* first = tln::GetClientWorld();
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(client->GetWorld(), first);
  CClient other;
  ASSERT_EQ(1, other.CreateWorld());
  tln::World* second = other.GetWorld();
  tln::g_Client = &other;
  EXPECT_EQ(second, tln::GetClientWorld());
  tln::g_Client = client.get();
  EXPECT_EQ(first, tln::GetClientWorld());
  tln::g_Client = &other;
  EXPECT_EQ(second, tln::GetClientWorld());
  second->SetClient(client.get());
  EXPECT_EQ(nullptr, tln::GetClientWorld());
  tln::g_Client = client.get();
  EXPECT_EQ(first, tln::GetClientWorld());
  tln::UnlistClientWorld(first);
  EXPECT_EQ(second, tln::GetClientWorld());
  tln::UnlistClientWorld(second);
  EXPECT_EQ(nullptr, tln::GetClientWorld());
  tln::ListClientWorld(first);
  EXPECT_EQ(first, tln::GetClientWorld());
  second->SetClient(&other);
  tln::ListClientWorld(second);
}

TEST_F(ClientTest, AddedNodesAreRegisteredUnlessTheirTimeRuns) {
  Node* top = Registered(nullptr, 7);
  EXPECT_EQ(Root(), top->GetParent());
  EXPECT_TRUE(sg->IsNodeInGrid(top));
  EXPECT_FALSE(top->GetSaveFlag());
  EXPECT_EQ(top, client->FindNode(7));
  EXPECT_EQ(7, client->GetServerId(top));
  // A node with a parent joins the TTL and regrid sets where it hangs.
  Node* child = Registered(top, 8);
  EXPECT_EQ(top, child->GetParent());
  EXPECT_TRUE(sg->GetRegridSet().Contains(child) || !sg->IsNodeInGrid(child));
  // A running time to live: in the scene, not in the registry; clearing does not delete it.
  Node* timed = new Node(&log, "timed");
  timed->SetTtl(5000.0);
  client->AddNode(timed, 9);
  EXPECT_EQ(Root(), timed->GetParent());
  EXPECT_EQ(nullptr, client->FindNode(9));
  EXPECT_EQ(-1, client->GetServerId(timed));
  // With its stop request set it is registered.
  Node* stopped = new Node(&log, "stopped");
  stopped->SetTtl(5000.0);
  stopped->SetTtlStopRequest(true);
  client->AddNode(stopped, 10);
  EXPECT_EQ(stopped, client->FindNode(10));
  EXPECT_EQ((std::list<SgNode*>{top, child, stopped}), client->GetNodeList());

  bool timedGone = false;
  timed->onDestroy = [&timedGone](Node*) { timedGone = true; };
  client->Clear();
  EXPECT_FALSE(timedGone);
  EXPECT_EQ(Root(), timed->GetParent());
  EXPECT_TRUE(client->GetNodeList().empty());
  EXPECT_EQ(nullptr, client->FindNode(7));
  EXPECT_EQ(nullptr, Root()->FindChildByName(CStr("n7")));
  // The scene deletes it after this body: the flag it would set is gone by then.
  timed->onDestroy = nullptr;
}

TEST_F(ClientTest, RemoveUnregistersTheWholeSubtreeItDeletes) {
  // A chain five levels deep below the removed node, every level registered.
  Node* top = Registered(nullptr, 1);
  SgNode* parent = top;
  std::vector<bool> gone(6, false);
  top->onDestroy = [&gone](Node*) { gone[0] = true; };
  for (int depth = 1; depth <= 5; ++depth) {
    Node* n = Registered(parent, 1 + depth);
    n->onDestroy = [&gone, depth](Node*) { gone[static_cast<size_t>(depth)] = true; };
    parent = n;
  }
  Node* other = Registered(nullptr, 50);
  client->RemoveNode(top, false);
  for (int depth = 0; depth <= 5; ++depth) {
    EXPECT_TRUE(gone[static_cast<size_t>(depth)]) << depth;
    EXPECT_EQ(nullptr, client->FindNode(1 + depth)) << depth;
  }
  EXPECT_EQ((std::list<SgNode*>{other}), client->GetNodeList());
  EXPECT_EQ(nullptr, Root()->FindChildByName(CStr("n1")));

  // Unregistering only: the node lives on in the scene; a second call finds nothing to do.
  client->RemoveNode(other, true);
  EXPECT_EQ(Root(), other->GetParent());
  EXPECT_EQ(nullptr, client->FindNode(50));
  client->RemoveNode(other, true);
  EXPECT_TRUE(client->GetNodeList().empty());
}

TEST_F(ClientTest, RemovingAParentlessNodeLogsItThenDeletesIt) {
  Node* loose = new Node(&log, "loose");
  loose->SetOriginAbs(CVector(1.0f, 2.0f, 3.0f));
  bool gone = false;
  loose->onDestroy = [&gone](Node*) { gone = true; };
  LogTail tail;
  client->RemoveNode(loose, false);
  EXPECT_TRUE(gone);
  const std::vector<std::string> lines = SplitLines(tail.Text());
  const std::vector<std::string> want = {"ERROR: NO PARENT CRASH!", "Class Name: SgNode", "Node Name: loose",
                                         "Ttl: ",  "Inverted ttl flag: 0", "Origin: 1.000 2.000 3.000",
                                         "Server Id: -1"};
  ASSERT_EQ(want.size(), lines.size()) << tail.Text();
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NE(std::string::npos, lines[i].find(want[i])) << lines[i];
}

TEST_F(ClientTest, ClearDeletesTheListedNodesUnderTheRootWithTheirSubtrees) {
  // Listed at every depth below a listed node under the root, and one listed node below an
  // unlisted one, which clearing does not delete.
  Node* top = Registered(nullptr, 1);
  SgNode* parent = top;
  int deleted = 0;
  top->onDestroy = [&deleted](Node*) { ++deleted; };
  for (int depth = 1; depth <= 4; ++depth) {
    Node* n = Registered(parent, 10 + depth);
    n->onDestroy = [&deleted](Node*) { ++deleted; };
    parent = n;
  }
  Node* holder = new Node(&log, "holder");
  Root()->AddChild(holder);
  Node* held = Registered(holder, 20);
  bool heldGone = false;
  held->onDestroy = [&heldGone](Node*) { heldGone = true; };
  client->Clear();
  EXPECT_EQ(5, deleted);
  EXPECT_FALSE(heldGone);
  EXPECT_EQ(holder, held->GetParent());
  EXPECT_TRUE(client->GetNodeList().empty());
  EXPECT_EQ(nullptr, client->FindNode(20));
  EXPECT_EQ(holder, Root()->GetFirstChild());
  // The held node goes with the scene after this case: its hook must not reach the case's flag.
  held->onDestroy = nullptr;
}

// Records the renderer's notification registrations.
class HookRenderer : public tln_test::TextureTableRenderer {
 public:
  void SetNotifyHookA(tln::RendererNotifyHook hook) override { a.push_back(hook); }
  void SetNotifyHookB(tln::RendererNotifyHook hook) override { b.push_back(hook); }
  std::vector<tln::RendererNotifyHook> a, b;
};
HookRenderer* g_hookRenderer = nullptr;
tln::IRenderer* HookQuery() { return g_hookRenderer; }

TEST_F(ClientTest, TheRendererNotifiesTheClientsWorld) {
  HookRenderer renderer;
  g_hookRenderer = &renderer;
  tln::SetRendererQuery(&HookQuery);
  {
    CClient second;
    ASSERT_EQ(1u, renderer.a.size());
    ASSERT_EQ(1u, renderer.b.size());
    // Without a world of the client in g_Client the notifications do nothing.
    tln::g_Client = &second;
    renderer.a[0]();
    renderer.b[0]();
    tln::g_Client = client.get();
    renderer.a[0]();
    renderer.b[0]();
  }
  tln::SetRendererQuery(nullptr);
  g_hookRenderer = nullptr;
}

}  // namespace
}  // namespace tln_test
