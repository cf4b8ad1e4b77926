#pragma once
// A scene for the scene tests: a client whose world holds the scene graph, the scene's host
// (a counter registry of the test's, a record of the nodes the application was told to forget
// and of the AI objects told of their nodes), and a kernel timer that steps a fixed 50 ms per
// frame, so that "now" and the frame length are known. Nodes the tests make that record what
// is done to them, and a data server that records its calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/Timer.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeCubeMap.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/landscape/Landscape.h"
#include "engine/client/Client.h"
#include "engine/scene/nodes/sgNodeSprite.h"
#include "engine/world/World.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {

// A data server that knows the items it is given and records the nodes that (un)register.
class RecordingDataServer : public StubDataServer {
 public:
  std::vector<std::string> calls;

  void SetItems(const std::vector<std::string>& names) {
    Clear();
    for (const std::string& name : names) Put(name);
  }
  void RegisterNode(tln::SgNode* node) override { calls.push_back("register " + std::string(node->GetName().c_str())); }
  void UnregisterNode(tln::SgNode* node) override {
    calls.push_back("unregister " + std::string(node->GetName().c_str()));
  }
  // Answers every item parameter with 7 and records the question.
  int GetItemParam(int handle, int id, void* /*out*/) override {
    calls.push_back("param " + std::to_string(handle) + " " + std::to_string(id));
    return 7;
  }
};

// A node that records its calls into a shared log (entries "<tag> <call>") and answers as the
// test sets it up. Base picks the class record it shows (exact-class rules).
template <class Base = tln::SgNode>
class TestNode : public Base {
 public:
  explicit TestNode(std::vector<std::string>* log = nullptr, const char* tag = "") : m_log(log), m_tag(tag) {
    if (*tag) this->SetName(CStr(tag));
  }
  ~TestNode() override {
    Note("destroyed");
    if (onDestroy) onDestroy(this);
    // The base's destructor no longer reaches this node's data server.
    this->StopThinking();
  }

  int Think(float dt, double now, bool fromThinkSet) override {
    thinks.emplace_back(dt, now);
    Note("think");
    if (onThink) onThink(this);
    return Base::Think(dt, now, fromThinkSet);
  }
  int UpdateXForms(bool onlyChanged, bool force) override {
    ++xformCalls;
    Note("xform");
    return Base::UpdateXForms(onlyChanged, force);
  }
  void OnLatencyStep(float t, const CVector& s, const CVector& o, const Quaternion& r) override {
    Note("latency step");
    Base::OnLatencyStep(t, s, o, r);
  }
  void OnLatencyDone(const CVector& s, const CVector& o, const Quaternion& r) override {
    Note("latency done");
    Base::OnLatencyDone(s, o, r);
  }
  bool CanRemove() override {
    ++canRemoveAsked;
    return canRemove;
  }
  int Kill() override {
    ++kills;
    return Base::Kill();
  }
  void UpdateShapeBox() override {
    if (hasShape)
      this->SetShapeBox(shape);
    else
      Base::UpdateShapeBox();
  }
  tln::DataServer* GetDataServer() override { return server; }
  using Base::GetParam;
  int GetParam(unsigned id, void* out) override {
    if (id == tln::SgNode::kParamDecal && decal && out) {
      const int yes = 1;
      std::memcpy(out, &yes, 4);
      return 1;
    }
    return Base::GetParam(id, out);
  }

  std::vector<std::pair<float, double>> thinks;
  int xformCalls = 0;
  int canRemoveAsked = 0;
  int kills = 0;
  bool canRemove = true;
  bool decal = false;
  bool hasShape = false;
  Aabb shape;
  tln::DataServer* server = nullptr;
  std::function<void(TestNode*)> onThink;
  std::function<void(TestNode*)> onDestroy;

 private:
  void Note(const char* what) {
    if (m_log) m_log->push_back(m_tag + " " + what);
  }
  std::vector<std::string>* m_log;
  std::string m_tag;
};

using Node = TestNode<tln::SgNode>;

// A node's save block as "scenegraph.sav" holds it, written from the block's layout: the
// object block (8, name length, name and its zero), then the node's 192 bytes, its texts and
// its child ids.
struct BlockFields {
  std::string name = "restored";
  std::string text;
  std::string model;
  CVector origin;
  CVector scale{1, 1, 1};
  Quaternion rotation;
  float latencyTime = -1.0f;
  float latencyRemaining = -1.0f;
  bool inTtl = false;
  bool ttlStop = false;
  double ttl = -1.0;
  bool inThink = false;
  double nextThink = 1.0;
  double lastThink = 1.0;
  bool inRemove = false;
  bool inGrid = false;
  int parentId = 0;
  std::vector<int> childIds;
  int header = 192;
};

inline void PutBytes(std::vector<uint8_t>& b, size_t at, const void* data, size_t n) {
  if (b.size() < at + n) b.resize(at + n);
  std::memcpy(b.data() + at, data, n);
}
template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T value) {
  PutBytes(b, at, &value, sizeof value);
}

inline std::vector<uint8_t> NodeBlock(const BlockFields& s) {
  std::vector<uint8_t> b;
  Put<int32_t>(b, 0, 8);
  Put<int32_t>(b, 4, static_cast<int32_t>(s.name.size()));
  if (!s.name.empty()) PutBytes(b, 8, s.name.c_str(), s.name.size() + 1);
  const size_t o = b.size();
  b.resize(o + 192, 0);
  Put<int32_t>(b, o + 0, s.header);
  Put<int32_t>(b, o + 4, static_cast<int32_t>(s.text.size()));
  Put<int32_t>(b, o + 8, static_cast<int32_t>(s.model.size()));
  Put(b, o + 12, s.origin);
  Put(b, o + 24, s.scale);
  Put(b, o + 36, s.rotation);
  Put(b, o + 52, s.latencyTime);
  Put(b, o + 56, s.latencyRemaining);
  Put(b, o + 60, s.scale);
  Put(b, o + 72, s.origin);
  Put(b, o + 84, s.rotation);
  Put(b, o + 100, s.scale);
  Put(b, o + 112, s.origin);
  Put(b, o + 124, s.rotation);
  b[o + 140] = s.inTtl;
  b[o + 141] = s.ttlStop;
  Put(b, o + 144, s.ttl);
  b[o + 152] = s.inThink;
  Put(b, o + 160, s.nextThink);
  Put(b, o + 168, s.lastThink);
  b[o + 176] = s.inRemove;
  b[o + 177] = s.inGrid;
  Put<int32_t>(b, o + 180, s.parentId);
  Put<int32_t>(b, o + 184, static_cast<int32_t>(s.childIds.size()));
  size_t at = o + 192;
  for (const std::string* t : {&s.text, &s.model}) {
    if (t->empty()) continue;
    PutBytes(b, at, t->c_str(), t->size() + 1);
    at += t->size() + 1;
  }
  for (int id : s.childIds) {
    Put<int32_t>(b, at, id);
    at += 4;
  }
  return b;
}

// Loads the block into the node; the bytes it used.
inline int Load(tln::SgNode& node, const std::vector<uint8_t>& block) {
  int used = -1;
  node.LoadFromMemory(block.data(), block.size(), &used);
  return used;
}

class SceneTest : public ::testing::Test {
 protected:
  static constexpr unsigned kFrameMs = 50;

  void SetUp() override {
    Forgotten().clear();
    AiForgotten().clear();
    host.forgetNode = [](tln::SgNode* node) { Forgotten().push_back(node); };
    host.nameRegistry = [] { return Registry(); };
    // The object hears of the node after the node's link to it is gone.
    host.aiObjForgetNode = [](ai::Obj* obj, tln::SgNode* node) {
      AiForgotten().push_back(AiDetach{obj, node, node->GetAiObject() == nullptr});
    };
    Registry() = &registry;
    tln::SetSceneHost(&host);
    timer()->SetFixedFrameTime(kFrameMs);
    NextFrame();
    NextFrame();
    client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    sg = tln::GetSceneGraph();
    ASSERT_NE(sg, nullptr);
  }
  void TearDown() override {
    // The nodes the scene graph deletes still find it while it goes.
    client.reset();
    tln::g_Client = nullptr;
    tln::SetSceneHost(nullptr);
    Registry() = nullptr;
    timer()->SetFixedFrameTime(0);
    g_Kernel->GetEngineCfg().dbg_ThinkDisable.SetFromText("no", true);
  }

  static tln::cmn::Timer* timer() { return g_Kernel->GetTimer(); }
  static double Now() { return timer()->GetFrameStartTime(); }
  static void NextFrame() { timer()->NextFrame(); }
  // Steps the clock, then runs the scene graph's update.
  void Frame() {
    NextFrame();
    sg->Update();
  }
  // A node of the test's type hung under the root.
  template <class N = Node>
  N* Placed(std::vector<std::string>* log = nullptr, const char* tag = "") {
    N* n = new N(log, tag);
    sg->GetRoot().AddChild(n);
    return n;
  }
  int Counter(const char* name) {
    tln::NamedRecord* r = registry.Find(name);
    return r ? r->value : -12345;
  }
  bool CounterSet(const char* name) {
    tln::NamedRecord* r = registry.Find(name);
    return r && r->data != nullptr;
  }

  static std::vector<tln::SgNode*>& Forgotten() {
    static std::vector<tln::SgNode*> v;
    return v;
  }
  struct AiDetach {
    ai::Obj* obj;
    tln::SgNode* node;
    bool linkCleared;
  };
  static std::vector<AiDetach>& AiForgotten() {
    static std::vector<AiDetach> v;
    return v;
  }
  static tln::NameRegistry*& Registry() {
    static tln::NameRegistry* r = nullptr;
    return r;
  }

  // Logs of the test's nodes; they outlive the scene, whose clearing the nodes still log.
  std::vector<std::string> log;
  std::vector<std::string> otherLog;
  tln::NameRegistry registry;
  tln::SceneHost host;
  std::unique_ptr<tln::CClient> client;
  tln::SceneGraph* sg = nullptr;
};

}  // namespace tln_test
