// The visibility pass (fresh tests, the camera start, collection and sorting) and the render
// passes (which kinds go to which server with which mode, the top-down capture, debug drawing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/scene/ClipVolume.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/texture_table_renderer.h"

namespace tln_test {
namespace {

using tln::SceneClassIndex;
using tln::SgNode;

// A camera that looks along +z from where the test puts it; records the view changes.
class CameraRenderer : public tln_test::TextureTableRenderer {
 public:
  // Far enough inside the level that the camera start test finds this point in cell 3, 0.
  CVector eye{40, 2, 5};
  Matrix44 view;
  Matrix44 projection;
  std::vector<std::string>* log = nullptr;
  CameraRenderer() {
    // A field of view of 90 degrees with aspect 1, so the half width of the view equals the
    // distance ahead. The near plane is at 1 and the far plane at 60; from z = 5 the camera sees
    // up to z = 65.
    D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 60.0f);
    Place(eye);
  }
  void Place(const CVector& at) {
    eye = at;
    view = Matrix44();
    // The inverse of a camera matrix that holds nothing but a translation: an eye at (40, 2, 5)
    // gives -40, -2, -5. Both this and Camera() rely on a default Matrix44 being the identity.
    view._41 = -at.x, view._42 = -at.y, view._43 = -at.z;
  }
  Matrix44 Camera() const {
    Matrix44 m;
    m._41 = eye.x, m._42 = eye.y, m._43 = eye.z;
    return m;
  }
  tln::ClipVolume Volume() const {
    tln::ClipVolume v;
    v.BuildFromCamera(projection, Camera());
    return v;
  }
  CVector GetCameraPosition() override { return eye; }
  void GetCameraMatrix(CMatrix* out) override { *out = Camera(); }
  void GetProjectionMatrix(CMatrix* out) override { *out = projection; }
  void GetViewMatrix(CMatrix* out) override { *out = view; }
  // The matrix is kept for the test to inspect but view stays as Place() left it, so GetViewMatrix
  // goes on answering with the placed camera.
  void SetViewMatrix(const CMatrix& v) override {
    setViews.push_back(v);
    Note("set view");
  }
  void BeginAlternativeView() override { Note("begin alternative view"); }
  void EndAlternativeView() override { Note("end alternative view"); }
  void BeginFlatLines() override { Note("begin flat lines"); }
  void EndFlatLines() override { Note("end flat lines"); }
  // Debug lines: each draw counted under the colour of its first vertex.
  int GetDynamicVertexBuffer(int) override { return 1; }
  // Each lock hands out the same buffer from vertex 0, so a draw overwrites the one before it. A
  // request for more than 512 vertices gets null, since the buffer holds no more.
  void* LockDynamicVertices(int, int count, unsigned, int* first) override {
    if (first) *first = 0;
    return count <= 512 ? vertices : nullptr;
  }
  void UnlockDynamicVertices(int) override {
    // A vertex takes 16 bytes with its colour in the last four, hence offset 12. A draw counts
    // once however many vertices it has, so a line list sent one segment at a time counts once per
    // segment.
    uint32_t colour;
    std::memcpy(&colour, vertices + 12, 4);
    ++drawsByColour[colour];
  }
  std::vector<Matrix44> setViews;
  std::map<uint32_t, int> drawsByColour;
  unsigned char vertices[16 * 512] = {};

 private:
  void Note(const char* what) {
    if (log) log->push_back(what);
  }
};

// Records each list it is handed ("<name> list <mode> <kind>"), then draws it as the base does.
class ListServer : public tln_test::StubDataServer {
 public:
  ListServer(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
  // The qualified call runs the inherited drawing instead of recursing. That drawing calls back
  // into RenderItem with -2 before the nodes and -3 after them, which is how the "item" entries
  // come to frame the "render" entries in the log.
  void RenderList(const tln::VisibleNodeLists& lists, int mode, int kind, float dt, double now) override {
    m_log->push_back(m_name + " list " + std::to_string(mode) + " " + std::to_string(kind));
    DataServer::RenderList(lists, mode, kind, dt, now);
  }
  void RenderItem(int handle, void*) override {
    m_log->push_back(m_name + " item " + std::to_string(handle));
  }

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

template <class Base>
class DrawnNode : public TestNode<Base> {
 public:
  // The base gets a null log, so thinking, transform updates and destruction leave no entries
  // among the render calls. The tag still goes to the base because it becomes the node's name,
  // which Nodes() and Blended() report.
  DrawnNode(std::vector<std::string>* log, const char* tag) : TestNode<Base>(nullptr, tag), m_log(log), m_tag(tag) {}
  int Render(const tln::NodeRenderParams* params) override {
    // Logs -1 when no parameters are passed, to tell that apart from flags of 0.
    m_log->push_back(m_tag + " render " + std::to_string(params ? params->flags : -1));
    // Runs while the render pass is still under way, so a test can look at state that the pass
    // changes and later puts back.
    if (onRender) onRender();
    return 0;
  }
  int DebugDraw() override {
    m_log->push_back(m_tag + " debug");
    return 0;
  }
  // The visibility pass asks this to choose between the kind's array and the blended one. Tests
  // that call QueueNode themselves pass that choice as an argument instead.
  bool IsAlphaBlended() override { return blended; }
  bool blended = false;
  std::function<void()> onRender;

 private:
  std::vector<std::string>* m_log;
  std::string m_tag;
};

class RenderPassTest : public SceneTest {
 protected:
  void SetUp() override {
    // Has to come first: it creates the client and the world that the lines below fill in.
    SceneTest::SetUp();
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    client->GetWorld()->SetLandscape(&land);
    renderer.log = &calls;
    // Position 1 alone has a server. The lambda captures nothing, so it finds the fixture's server
    // through the static slot behind ModelsServer(), which TearDown empties again.
    host.dataServer = [](int position) -> tln::DataServer* { return position == 1 ? ModelsServer() : nullptr; };
    ModelsServer() = &models;
  }
  void TearDown() override {
    // The switches belong to the kernel's configuration, which outlives the test, so a value left
    // behind would reach the tests that run next.
    for (const char* name : {"dsRender", "esRender", "snd_Enable", "g_dynamicLight", "g_staticLight"}) Var(name).SetFromText("yes", true);
    for (const char* name : {"sg_debugNodes", "sg_debugVis", "sg_showVisObjects"}) Var(name).SetFromText("0", true);
    ModelsServer() = nullptr;
    // The landscape and the level are members of this fixture. The world lets go of them while it
    // still exists, since the base TearDown destroys the client that owns it.
    client->GetWorld()->SetLandscape(nullptr);
    client->GetWorld()->SetCurrentLevel(nullptr);
    SceneTest::TearDown();
  }
  // A name that is not listed falls through to sg_showVisObjects, so a new switch needs its own
  // line here before a test uses it.
  static tln::CVar& Var(const std::string& name) {
    tln::EngineConfig& c = g_Kernel->GetEngineCfg();
    if (name == "dsRender") return c.dsRender;
    if (name == "esRender") return c.esRender;
    if (name == "snd_Enable") return c.snd_Enable;
    if (name == "g_dynamicLight") return c.g_dynamicLight;
    if (name == "g_staticLight") return c.g_staticLight;
    if (name == "dsShadows") return c.dsShadows;
    if (name == "g_glow") return c.g_glow;
    if (name == "sg_debugNodes") return c.sg_debugNodes;
    if (name == "sg_debugVis") return c.sg_debugVis;
    return c.sg_showVisObjects;
  }
  static tln::DataServer*& ModelsServer() {
    static tln::DataServer* s = nullptr;
    return s;
  }
  // A node of kind Base at the origin given, 1 unit wide, placed in the grid.
  template <class Base = tln::SgModelNode>
  DrawnNode<Base>* Put(const char* tag, const CVector& at, tln::DataServer* server = nullptr) {
    auto* n = new DrawnNode<Base>(&calls, tag);
    sg->GetRoot().AddChild(n);
    // The shape and the origin must be in place before UpdateXForms, and the node enters the grid
    // last, when its transforms are up to date. The shape is the test's own, so no model data is
    // needed.
    n->hasShape = true;
    n->shape = Aabb(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f));
    n->SetOriginAbs(at);
    n->server = server;
    n->UpdateXForms(false, true);
    sg->InsertNode(n);
    return n;
  }
  void Pass(bool viewChanged = false, bool useVisObjects = false) {
    // The volume is built from where the camera stands now, so a test calls Place() before Pass().
    tln::ClipVolume volume = renderer.Volume();
    sg->VisibilityPass(&volume, viewChanged, useVisObjects);
  }
  tln::RenderQueue& Queue() { return sg->GetQueue(sg->GetCurrentQueue()); }
  // Names come out in array order, so comparing them checks the sorting as well as the contents.
  std::vector<std::string> Nodes(int kind) {
    std::vector<std::string> out;
    const tln::VisibleNodeLists& l = Queue().nodes;
    for (int i = 0; i < l.classCounts[kind]; ++i) out.push_back(l.classLists[kind][i].node->GetName().c_str());
    return out;
  }
  std::vector<std::string> Blended() {
    std::vector<std::string> out;
    const tln::VisibleNodeLists& l = Queue().nodes;
    for (int i = 0; i < l.blendedCount; ++i) out.push_back(l.blendedList[i].node->GetName().c_str());
    return out;
  }

  // Declared ahead of models, which keeps a pointer to it; likewise renderer comes before the
  // scope that installs it. Members are built in this order and destroyed in reverse.
  std::vector<std::string> calls;
  tln::Level level;
  tln::Landscape land;
  CameraRenderer renderer;
  RendererScope scope{&renderer};
  ListServer models{&calls, "models"};
  const int kModel = SceneClassIndex(&tln::SgModelNode::StaticClass());
};

// A fresh test needs a dirty queue or a changed view, and a lock overrides both. Each case first
// runs a pass from x = 40, then moves the camera to x = 41: the queue's stored view and the frame
// number show whether the second pass tested anew.
TEST_F(RenderPassTest, AFreshTestRunsOnlyWhenAskedOrDirtyAndNotLocked) {
  struct Case {
    bool dirty, viewChanged, locked, fresh;
  } cases[] = {{true, false, false, true}, {false, false, false, false}, {false, true, false, true},
               {true, true, true, false}};
  // In view from both camera places: 15 units straight ahead of the first, then 14 ahead and 1
  // aside of the second.
  Put("near", CVector(40, 2, 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dirty << c.viewChanged << c.locked);
    renderer.Place(CVector(40, 2, 5));
    Pass(true);
    ASSERT_EQ(std::vector<std::string>{"near"}, Nodes(kModel));
    // Set after the first pass, because an unlocked pass leaves the queue clean and would wipe the
    // flag the case asks for.
    sg->SetQueueDirty(sg->GetCurrentQueue(), c.dirty);
    land.SetLockVis(c.locked);
    const int frame = sg->GetVisFrame();
    renderer.Place(CVector(41, 2, 6));
    Pass(c.viewChanged);
    // Unlocked again at once, or the next case's opening pass would keep the old view.
    land.SetLockVis(false);
    EXPECT_EQ(c.fresh ? frame + 1 : frame, sg->GetVisFrame());
    EXPECT_FLOAT_EQ(c.fresh ? -41.0f : -40.0f, Queue().view._41);
    // The node arrays are rebuilt every time.
    EXPECT_EQ(std::vector<std::string>{"near"}, Nodes(kModel));
    // The flag is checked just for unlocked cases; for the locked one either value is accepted.
    EXPECT_FALSE(sg->IsQueueDirty(sg->GetCurrentQueue()) && !c.locked);
  }
}

TEST_F(RenderPassTest, KindArraysAscendTheBlendedDescendsAndMarksAreCleared) {
  // Added out of order on purpose. From the camera at z = 5 the depths are 40, 7 and 25, so near,
  // mid, far can come only from sorting.
  Put("far", CVector(40, 2, 45));
  Put("near", CVector(40, 2, 12));
  Put("mid", CVector(42, 2, 30));
  auto* glassNear = Put("glass near", CVector(39, 2, 15));
  auto* glassFar = Put("glass far", CVector(38, 2, 40));
  // Their depths are 10 and 35. Blended nodes are expected farthest first, and they must not show
  // up in the model array as well.
  glassNear->blended = glassFar->blended = true;
  Put<tln::SgParticlesNode>("smoke", CVector(40, 2, 20));
  Put<tln::SgSpriteNode>("sprite", CVector(40, 2, 21));
  // Four units behind the camera, so it must be missing from the model array.
  Put<tln::SgModelNode>("behind", CVector(40, 2, 1));
  Pass(true);
  EXPECT_EQ((std::vector<std::string>{"near", "mid", "far"}), Nodes(kModel));
  EXPECT_EQ((std::vector<std::string>{"glass far", "glass near"}), Blended());
  EXPECT_EQ(std::vector<std::string>{"smoke"}, Nodes(SceneClassIndex(&tln::SgParticlesNode::StaticClass())));
  // A collected mark left standing would outlast the pass, so the nodes in the kind arrays and a
  // blended one are checked for it.
  for (int k = 0; k < 8; ++k) {
    for (int i = 0; i < Queue().nodes.classCounts[k]; ++i) EXPECT_FALSE(Queue().nodes.classLists[k][i].node->GetCollected());
  }
  EXPECT_FALSE(glassNear->GetCollected());

  Var("esRender").SetFromText("no", true);
  Var("dsRender").SetFromText("no", true);
  Pass(true);
  EXPECT_TRUE(Nodes(kModel).empty());
  EXPECT_TRUE(Nodes(SceneClassIndex(&tln::SgParticlesNode::StaticClass())).empty());
  EXPECT_TRUE(Nodes(SceneClassIndex(&tln::SgSpriteNode::StaticClass())).empty());
}

TEST_F(RenderPassTest, TheCameraStartsInTheGlobalAreaElseInItsCellElseEveryCellIsTested) {
  sg->BuildTerrainVisCells();
  const float c = tln::GetSceneGridScale().cellSize;
  // Inside the global area, which also holds an area object of the cell below.
  const CVector low(4 * c, -100, 4 * c);
  const CVector size(6, 6, 6);
  const Quaternion turn;
  // The area object is created at the very point where the camera will stand, so the check below
  // shows that the global area still comes first.
  ASSERT_GE(sg->CreateVisibilityObject(1, &low, &turn, &size), 0);
  renderer.Place(low);
  Pass(true, true);
  ASSERT_GE(Queue().set.areaCount, 1);
  EXPECT_EQ(&sg->GetGlobalArea(), Queue().set.areas[0]);
  // No cell is walked when the camera starts in the global area.
  EXPECT_EQ(0, Queue().set.traversalCellCount);

  // On the terrain: the walk starts in the camera's cell.
  renderer.Place(CVector(40, 2, 5));
  Pass(true, true);
  ASSERT_GE(Queue().set.cellCount, 1);
  int x = -1, z = -1;
  Queue().set.cells[0]->GetGridPos(x, z);
  // With a grid that starts at 0 this is 40 / cellSize rounded down, which gives 3 for a cell size
  // above 10 and up to 13.33; z = 5 then falls in cell 0.
  EXPECT_EQ(3, x);
  EXPECT_EQ(0, z);
  // Equal counts mean that each cell in the set was reached by the walk.
  EXPECT_EQ(Queue().set.cellCount, Queue().set.traversalCellCount);

  // Outside the grid: every cell is tested, z outer and x inner.
  renderer.Place(CVector(-30, 2, -30));
  Pass(true, true);
  ASSERT_GT(Queue().set.cellCount, 1);
  int lastKey = -1;
  for (int i = 0; i < Queue().set.cellCount; ++i) {
    Queue().set.cells[i]->GetGridPos(x, z);
    // The key grows strictly when x runs inside z: cell 7, 0 gives 7 and cell 0, 1 gives 64.
    // Strict growth also rules out a cell listed twice.
    EXPECT_LT(lastKey, z * 64 + x);
    lastKey = z * 64 + x;
  }
}

// Nodes are queued by hand, so what is checked is the dispatch alone. Passes 2, 3 and 4 use the
// host's server at position 1 even though the model has its own; passes 0, 1, 5 and 7 use the
// node's server. Pass 1 then renders the blended node directly with flag 1, and pass 9 renders
// cube map and light directly with flag 64.
TEST_F(RenderPassTest, EachPassHandsItsKindsToTheirServersWithItsMode) {
  ListServer own(&calls, "own");
  sg->ClearQueueNodes();
  auto* model = new DrawnNode<tln::SgModelNode>(&calls, "model");
  auto* sound = new DrawnNode<tln::SgSoundSourceNode>(&calls, "sound");
  auto* fire = new DrawnNode<tln::SgParticlesNode>(&calls, "fire");
  auto* sprite = new DrawnNode<tln::SgSpriteNode>(&calls, "sprite");
  auto* light = new DrawnNode<tln::SgLightNode>(&calls, "light");
  auto* cube = new DrawnNode<tln::SgCubeMapNode>(&calls, "cube");
  auto* glass = new DrawnNode<tln::SgModelNode>(&calls, "glass");
  model->server = sound->server = fire->server = light->server = &own;
  // The glass is a model too but goes into the blended array, so it is absent from the model lists
  // expected below.
  for (SgNode* n : std::initializer_list<SgNode*>{model, sound, fire, sprite, light, cube, glass}) {
    sg->GetRoot().AddChild(n);
    ASSERT_TRUE(sg->QueueNode(n, n == glass));
  }
  const std::string m = std::to_string(kModel);
  const std::string s = std::to_string(SceneClassIndex(&tln::SgSoundSourceNode::StaticClass()));
  const std::string p = std::to_string(SceneClassIndex(&tln::SgParticlesNode::StaticClass()));
  const std::string l = std::to_string(SceneClassIndex(&tln::SgLightNode::StaticClass()));
  // The log of one list handed to a server: the list entry, item -2, the node's render with flags
  // 0, item -3. For a model on its own server in pass 0 that makes four entries.
  auto list = [](const std::string& server, const std::string& mode, const std::string& kind, const std::string& node) {
    std::vector<std::string> out{server + " list " + mode + " " + kind, server + " item -2"};
    if (!node.empty()) out.push_back(node + " render 0");
    out.push_back(server + " item -3");
    return out;
  };
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    unsigned pass;
    const char* off;  // a switch turned off for the case, or ""
    std::vector<std::string> want;
  } cases[] = {
      {0, "", join({list("own", "0", m, "model"), list("own", "0", s, "sound"), list("own", "0", p, "fire")})},
      {0, "dsRender", join({list("own", "0", s, "sound"), list("own", "0", p, "fire")})},
      {0, "snd_Enable", join({list("own", "0", m, "model"), list("own", "0", p, "fire")})},
      {1, "", join({list("own", "6", m, "model"), {"glass render 1"}})},
      {2, "dsRender", list("models", "2", m, "model")},
      {3, "", list("models", "3", m, "model")},
      {4, "", list("models", "4", m, "model")},
      {5, "", list("own", "0", m, "model")},
      {5, "dsRender", {}},
      // The sprite has no server: its kind is skipped.
      {6, "", {}},
      {7, "g_dynamicLight", list("own", "0", l, "light")},
      {8, "", {}},
      {9, "", {"cube render 64", "light render 64"}},
      {12, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pass " << c.pass << " off " << c.off);
    // An empty string means that the case leaves the switches alone.
    if (*c.off) Var(c.off).SetFromText("no", true);
    calls.clear();
    sg->RenderPass(c.pass);
    EXPECT_EQ(c.want, calls);
    // Switched back on so that the next case starts with all of them on.
    if (*c.off) Var(c.off).SetFromText("yes", true);
  }
  // Lights draw while either switch is on, and not when both are off.
  Var("g_dynamicLight").SetFromText("no", true);
  Var("g_staticLight").SetFromText("no", true);
  calls.clear();
  sg->RenderPass(7);
  EXPECT_TRUE(calls.empty());
  // The sound and light nodes registered themselves when made: they leave the server while
  // the server lives.
  sound->StopThinking();
  light->StopThinking();
}

TEST_F(RenderPassTest, TheTopDownCaptureDrawsInItsOwnViewAndRestoresTheSwitches) {
  ListServer own(&calls, "own");
  auto* model = new DrawnNode<tln::SgModelNode>(&calls, "model");
  model->server = &own;
  sg->GetRoot().AddChild(model);
  sg->ClearQueueNodes();
  ASSERT_TRUE(sg->QueueNode(model, false));
  Var("dsShadows").SetInt(2, true);
  Var("g_glow").SetInt(1, true);
  // Stays -1 if the model is never rendered, which the check for 0 would then catch.
  int seenDuring = -1;
  model->onRender = [&] {
    // The sum is 0 only if shadows, glow and both light switches are all off while the capture
    // draws; one left on would raise it.
    seenDuring = Var("dsShadows").GetInt() + Var("g_glow").GetInt() + Var("g_dynamicLight").GetInt() +
                 Var("g_staticLight").GetInt();
  };
  renderer.Place(CVector(100, 50, 20));
  calls.clear();
  sg->RenderPass(10);
  EXPECT_EQ((std::vector<std::string>{"begin alternative view", "set view", "own list 0 " + std::to_string(kModel),
                                      "own item -2", "model render 0", "own item -3", "end alternative view"}),
            calls);
  EXPECT_EQ(0, seenDuring);
  // Starting from 2 rather than 1 shows that the old value itself comes back, not merely an "on".
  EXPECT_EQ(2, Var("dsShadows").GetInt());
  EXPECT_EQ(1, Var("g_glow").GetInt());
  EXPECT_TRUE(Var("g_dynamicLight").GetBool());
  EXPECT_TRUE(Var("g_staticLight").GetBool());
  // With no terrain heights, minY is the box's own 255; h is half the level's side.
  const float h = 8 * tln::GetSceneGridScale().cellSize * 0.5f;
  Matrix44 moved = renderer.Camera();
  // Multiplied out, x is 100 + 7h, z is 20 + 7h and y is 50 - 255 - 8 * 255 = -2245. The position
  // is already in scaled units, so the checks below divide it by 8 to get a world point.
  moved._41 = 8 * ((100 - h) * 0.125f + h);
  moved._42 = 8 * ((50 - 255) * 0.125f - 255);
  moved._43 = 8 * ((20 - h) * 0.125f + h);
  // The view is set once; the way back to the normal view is left to EndAlternativeView.
  ASSERT_EQ(1u, renderer.setViews.size());
  // The view scales by 8 first, then takes the moved camera's position to the origin.
  CVector4 at;
  tln::Vec4TransformByMatrix(renderer.setViews[0], at, CVector4(moved._41 / 8, moved._42 / 8, moved._43 / 8, 1));
  EXPECT_NEAR(0.0f, at.x, 1e-2f);
  EXPECT_NEAR(0.0f, at.y, 1e-2f);
  EXPECT_NEAR(0.0f, at.z, 1e-2f);
  CVector4 ahead;
  // The point at the origin fixes the position but not the scale. A second point, 1 unit further
  // along z, must land 8 units ahead.
  tln::Vec4TransformByMatrix(renderer.setViews[0], ahead, CVector4(moved._41 / 8, moved._42 / 8, moved._43 / 8 + 1, 1));
  EXPECT_NEAR(8.0f, ahead.z, 1e-2f);
}

TEST_F(RenderPassTest, DebugDrawingWalksThreeLevelsBetweenFlatLines) {
  auto* a = new DrawnNode<tln::SgNode>(&calls, "a");
  auto* b = new DrawnNode<tln::SgNode>(&calls, "b");
  auto* c = new DrawnNode<tln::SgNode>(&calls, "c");
  // Fourth level below the root, so it must not appear in the log.
  auto* d = new DrawnNode<tln::SgNode>(&calls, "d");
  sg->GetRoot().AddChild(a);
  a->AddChild(b);
  b->AddChild(c);
  c->AddChild(d);
  calls.clear();
  sg->RenderPass(11);
  // With the debug switches at 0 the pass does not even open the flat lines.
  EXPECT_TRUE(calls.empty());
  Var("sg_debugNodes").SetInt(1, true);
  sg->RenderPass(11);
  EXPECT_EQ((std::vector<std::string>{"begin flat lines", "a debug", "b debug", "c debug", "end flat lines"}), calls);
}

TEST_F(RenderPassTest, DebugSpheresAndTheVisibilityObjectsPickedByTheirBits) {
  auto* a = Put<tln::SgNode>("a", CVector(5, 1, 5));
  auto* b = new DrawnNode<tln::SgNode>(&calls, "b");
  auto* c = new DrawnNode<tln::SgNode>(&calls, "c");
  auto* d = new DrawnNode<tln::SgNode>(&calls, "d");
  a->AddChild(b);
  b->AddChild(c);
  c->AddChild(d);
  Var("sg_debugVis").SetInt(1, true);
  // One draw per segment makes 3 + 96 = 99 for a sphere and 297 for a, b and c. The node d lies a
  // level too deep to count.
  sg->RenderPass(11);
  // Three levels of nodes, each sphere an axis cross and three circles of 32 segments.
  EXPECT_EQ((std::map<uint32_t, int>{{0xFFFFFF00u, 3 * (3 + 3 * 32)}}), renderer.drawsByColour);
  // The spheres share their yellow with the boxes of the cells, so they must be off before boxes
  // are counted by colour.
  Var("sg_debugVis").SetInt(0, true);

  tln::VisArea area;
  tln::VisCell cell;
  tln::Portal door(0), seam(1);
  tln::Occluder wall;
  for (tln::VisibilityObject* o : std::initializer_list<tln::VisibilityObject*>{&area, &cell, &door, &seam, &wall})
    o->Set(CVector(-1, -1, -1), CVector(1, 1, 1), nullptr, true);
  // Filled by hand with objects on the stack, one of each sort and two portals of different type,
  // so the expected counts do not depend on a camera.
  tln::VisibleSet& set = sg->GetQueue(0).set;
  set.Clear();
  set.AddArea(&area);
  set.AddCell(&cell);
  set.AddPortal(&door);
  set.AddPortal(&seam);
  set.AddOccluder(&wall);
  const uint32_t red = 0xFFFF0000u, yellow = 0xFFFFFF00u, blue = 0xFF0000FFu, cyan = 0xFF00FFFFu, green = 0xFF00FF00u;
  // Bit 1 shows areas, 2 cells, 4 occluders, and 8 and 32 one portal type each. Bit 16 picks
  // nothing in this set, and 0x38, which is 8, 16 and 32 together, shows both portals.
  struct Case {
    int flags;
    int areas, cells, portals, occluders;
  } cases[] = {{1, 1, 0, 0, 0}, {2, 0, 1, 0, 0}, {4, 0, 0, 0, 1}, {8, 0, 0, 1, 0},   {16, 0, 0, 0, 0},
               {32, 0, 0, 1, 0}, {0x38, 0, 0, 2, 0}, {7, 1, 1, 0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    Var("sg_showVisObjects").SetInt(k.flags, true);
    renderer.drawsByColour.clear();
    calls.clear();
    sg->RenderPass(11);
    // A box is 12 edges, one draw each. One more red box and a green one appear for any of these
    // flags, even 16. For 7 that makes red 24, green 12, yellow 12 and cyan 12.
    std::map<uint32_t, int> want{{red, 12 * (k.areas + 1)}, {green, 12}};
    // Colours without draws are left out of the map, since an entry of 0 would not equal a missing
    // one.
    if (k.cells) want[yellow] = 12 * k.cells;
    if (k.portals) want[blue] = 12 * k.portals;
    if (k.occluders) want[cyan] = 12 * k.occluders;
    EXPECT_EQ(want, renderer.drawsByColour);
    EXPECT_EQ((std::vector<std::string>{"begin flat lines", "end flat lines"}), calls);
  }
  // The set holds pointers to the local objects above, which end with this test while the queue
  // lives on.
  set.Clear();
}

// Counts the blocks asked of the kernel's hook while armed.
tln::AllocHook g_realAlloc = nullptr;
int g_allocations = 0;
// Passes the request on to the saved hook, so g_realAlloc must be set before this function is
// installed.
void* CountingAlloc(size_t size, const char* file, int line) {
  ++g_allocations;
  return g_realAlloc(size, file, line);
}

TEST_F(RenderPassTest, AFreshPassAfterTheFirstAllocatesNothing) {
#if defined(TLN_RUNTIME_OWNS_NEW)
  GTEST_SKIP() << "operator new does not reach the kernel's hook";
#endif
  sg->BuildTerrainVisCells();
  // Spread over x from 30 to 39 and z from 10 to 59, so a good part of them lies in view.
  for (int i = 0; i < 50; ++i) Put("n", CVector(30.0f + i % 10, 2, 10.0f + i));
  for (bool portals : {false, true}) {
    SCOPED_TRACE(portals);
    // The pass that may still allocate, run before counting starts. It is repeated for each value
    // of portals, because the two settings take different ways through the visibility pass.
    Pass(true, portals);
    g_realAlloc = g_Kernel->m_fnAlloc;
    g_allocations = 0;
    g_Kernel->m_fnAlloc = &CountingAlloc;
    Pass(true, portals);
    // The real hook goes back before the checks, so that blocks the test framework asks for are
    // not counted.
    g_Kernel->m_fnAlloc = g_realAlloc;
    EXPECT_EQ(0, g_allocations);
    // Guards against a count of 0 that comes from a pass that collected nothing.
    EXPECT_GT(Queue().nodes.classCounts[kModel], 0);
  }
}

TEST_F(RenderPassTest, AFullArrayRefusesTheNextNode) {
  auto* n = new DrawnNode<tln::SgModelNode>(&calls, "n");
  sg->GetRoot().AddChild(n);
  sg->ClearQueueNodes();
  // The same node fills the whole array: QueueNode does not turn away a duplicate.
  for (int i = 0; i < tln::VisibleNodeLists::kListCapacity; ++i) ASSERT_TRUE(sg->QueueNode(n, false));
  EXPECT_FALSE(sg->QueueNode(n, false));
  EXPECT_EQ(tln::VisibleNodeLists::kListCapacity, Queue().nodes.classCounts[kModel]);
  // The blended array has its own room, so a full model array does not stop the node from going
  // there.
  EXPECT_TRUE(sg->QueueNode(n, true));
}

}  // namespace
}  // namespace tln_test
