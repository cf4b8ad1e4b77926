// The cell grid: which cells a node's box occupies, the lights it places with it, the
// lights-dirty marks, and the containers a node is registered with by its grid category.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/scene/CellGrid.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {


using tln::SceneClassIndex;
using tln::SgNode;

int KindOf(const tln::Class& cls) { return SceneClassIndex(&cls); }

bool Lists(const std::vector<SgNode*>& list, const SgNode* node) {
  return std::find(list.begin(), list.end(), node) != list.end();
}

class CellGridTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    client->GetWorld()->SetCurrentLevel(&level);
  }
  // A node of class N over the world box lo..hi, placed under the root (not yet in the grid).
  template <class N = Node>
  N* Boxed(const CVector& lo, const CVector& hi, const char* tag = "") {
    N* n = Placed<N>(&log, tag);
    n->hasShape = true;
    n->shape = Aabb(lo, hi);
    n->UpdateXForms(false, true);
    return n;
  }
  tln::Level level;
};

TEST_F(CellGridTest, TheBoxPicksTheCellRangeClampedToTheLevel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float minX, maxX;
    int levelSize;
    int x0, x1;
  } cases[] = {
      {9.0f, 11.0f, 64, 0, 1},
      {-5.0f, -1.0f, 64, 0, 0},
      {500.0f, 500.5f, 32, 31, 31},
      {-1e30f, 1e30f, 64, 0, 63},
      // Sizes the arrays cannot hold are clamped to 1..64.
      {1000.0f, 1001.0f, 100, 63, 63},
      {20.0f, 30.0f, 0, 0, 0},
      {20.0f, 30.0f, -3, 0, 0},
      {nan, nan, 64, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minX << ".." << c.maxX << " size " << c.levelSize);
    level.SetLevelSize(c.levelSize);
    Node* n = Boxed(CVector(c.minX, 0, 1), CVector(c.maxX, 1, 2));
    sg->InsertNode(n);
    ASSERT_TRUE(sg->IsNodeInGrid(n));
    const tln::NodeGridRecord* r = n->GetGridRecord();
    EXPECT_EQ(c.x0, r->x0);
    EXPECT_EQ(c.x1, r->x1);
    EXPECT_EQ(0, r->z0);
    EXPECT_EQ(0, r->z1);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(x >= c.x0 && x <= c.x1, Lists(sg->GetCellNodes(x, 0, 0), n)) << x;
    SgNode* gone = n;
    sg->DeleteNode(gone, true);
    for (int x = 0; x < 64; ++x) EXPECT_FALSE(Lists(sg->GetCellNodes(x, 0, 0), n)) << x;
  }
}

TEST_F(CellGridTest, ACellRangeChangesWhenTheNodeLeavesTheCellsItWasPlacedIn) {
  Node* n = Boxed(CVector(1, 0, 1), CVector(2, 1, 2));
  EXPECT_TRUE(n->CellRangeChanged()) << "not in the grid";
  sg->InsertNode(n);
  EXPECT_FALSE(n->CellRangeChanged());
  n->shape = Aabb(CVector(1.5f, 0, 1), CVector(2.5f, 1, 2));  // still in cell 0
  n->SetBoundsDirty(true);
  n->UpdateXForms(false, true);
  EXPECT_FALSE(n->CellRangeChanged());
  n->shape = Aabb(CVector(30, 0, 1), CVector(31, 1, 2));
  n->SetBoundsDirty(true);
  n->UpdateXForms(false, true);
  EXPECT_TRUE(n->CellRangeChanged());
  sg->RemoveNodeFromGrid(n);
  sg->InsertNode(n);
  EXPECT_FALSE(n->CellRangeChanged()) << "placed again";
}

TEST_F(CellGridTest, ALightUnderANodeIsPlacedWithItAndLeavesWithIt) {
  Node* parent = Boxed(CVector(1, 0, 1), CVector(2, 1, 2), "parent");
  auto* light = new TestNode<tln::SgLightNode>(&log, "light");
  light->hasShape = true;
  light->shape = Aabb(CVector(-1, -1, -1), CVector(1, 1, 1));
  light->SetOriginAbs(CVector(30, 0, 30));
  parent->AddChild(light);
  parent->UpdateXForms(false, true);

  sg->InsertNode(parent);
  ASSERT_TRUE(sg->IsNodeInGrid(light));
  EXPECT_NE(parent->GetGridRecord(), light->GetGridRecord());
  EXPECT_TRUE(Lists(parent->GetGridRecord()->contents[KindOf(tln::SgLightNode::StaticClass())], light));
  const int lightKind = KindOf(tln::SgLightNode::StaticClass());
  EXPECT_TRUE(Lists(sg->GetCellNodes(2, 2, lightKind), light));
  // A second insert of a placed node changes nothing.
  tln::NodeGridRecord* before = parent->GetGridRecord();
  sg->InsertNode(parent);
  EXPECT_EQ(before, parent->GetGridRecord());

  sg->RemoveNodeFromGrid(parent);
  EXPECT_FALSE(sg->IsNodeInGrid(parent));
  EXPECT_FALSE(sg->IsNodeInGrid(light));
  EXPECT_FALSE(Lists(sg->GetCellNodes(2, 2, lightKind), light));
}

TEST_F(CellGridTest, ALightEnteringOrLeavingMarksTheModelsOfItsCellsLightsDirty) {
  using Model = TestNode<tln::SgModelNode>;
  Model* near = Boxed<Model>(CVector(21, 0, 21), CVector(22, 1, 22), "near");
  Model* far = Boxed<Model>(CVector(300, 0, 300), CVector(301, 1, 301), "far");
  auto* child = new Model(&log, "child");
  near->AddChild(child);
  sg->InsertNode(near);
  sg->InsertNode(far);
  auto cleanAll = [&] {
    for (SgNode* n : {static_cast<SgNode*>(near), static_cast<SgNode*>(far), static_cast<SgNode*>(child)})
      n->SetLightsDirty(false);
  };
  auto* light = Boxed<TestNode<tln::SgLightNode>>(CVector(20, 0, 20), CVector(25, 1, 25), "light");
  for (bool inserting : {true, false}) {
    SCOPED_TRACE(inserting ? "insert" : "remove");
    cleanAll();
    if (inserting)
      sg->InsertNode(light);
    else
      sg->RemoveNodeFromGrid(light);
    EXPECT_TRUE(near->GetLightsDirty());
    EXPECT_TRUE(child->GetLightsDirty());
    EXPECT_FALSE(far->GetLightsDirty());
  }
}

TEST_F(CellGridTest, TheGridCategoryPicksTheAreaTheCellsOrBoth) {
  // An area over the middle of cell (1, 1).
  auto* area = new tln::VisArea();
  Matrix44 at;
  at._41 = 15.36f, at._42 = 2.0f, at._43 = 15.36f;
  area->Set(CVector(-2, -2, -2), CVector(2, 2, 2), &at, true);
  sg->GetVisibilityObjects().push_back(area);
  area->Link(&sg->GetVisCell(1, 1));
  struct Case {
    int category;
    bool inArea, inCell;
  } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    Node* n = Boxed(CVector(15, 1, 15), CVector(16, 2, 16));
    n->SetGridCategory(c.category);
    sg->InsertNode(n);
    EXPECT_EQ(c.inArea, Lists(area->GetNodeList(0), n));
    EXPECT_EQ(c.inCell, Lists(sg->GetVisCell(1, 1).GetNodeList(0), n));
    sg->RemoveNodeFromGrid(n);
    EXPECT_FALSE(Lists(area->GetNodeList(0), n));
    EXPECT_FALSE(Lists(sg->GetVisCell(1, 1).GetNodeList(0), n));
  }
  // A node away from the area is in its cell whatever its category.
  Node* apart = Boxed(CVector(11, 1, 11), CVector(11.5f, 2, 11.5f));
  sg->InsertNode(apart);
  EXPECT_TRUE(Lists(sg->GetVisCell(1, 1).GetNodeList(0), apart));
}

TEST_F(CellGridTest, ADeletedChildLeavesItsParentsRecord) {
  Node* parent = Boxed(CVector(1, 0, 1), CVector(2, 1, 2), "parent");
  SgNode* child = new Node(&log, "child");
  parent->AddChild(child);
  sg->InsertNode(parent);
  ASSERT_TRUE(Lists(parent->GetGridRecord()->contents[0], child));
  sg->DeleteNode(child, true);
  EXPECT_FALSE(Lists(parent->GetGridRecord()->contents[0], child));
  EXPECT_TRUE(Lists(parent->GetGridRecord()->contents[0], parent));
}

// A scene graph takes the nodes it deletes out of its own cells itself: a node's destructor
// only reaches the current client's scene graph, which another one (one being torn down, or
// not the client's) is not.
TEST_F(CellGridTest, NodesLeaveTheCellsOfASceneGraphThatIsNotTheCurrentOne) {
  const struct {
    const char* how;
    std::function<void(tln::SceneGraph*, SgNode*)> remove;
  } cases[] = {
      {"deleted at once", [](tln::SceneGraph* graph, SgNode* n) { graph->DeleteNode(n, true); }},
      {"time to live ended", [](tln::SceneGraph* graph, SgNode* n) {
         n->SetTtl(500);
         graph->AddToTtlList(n);
         ASSERT_TRUE(n->IsInTtlSet());
         graph->DeleteTtlNodes();
       }},
      {"scene cleared", [](tln::SceneGraph* graph, SgNode*) { graph->Clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Node* n = Boxed(CVector(9, 0, 9), CVector(11, 1, 11));
    sg->InsertNode(n);
    ASSERT_TRUE(Lists(sg->GetCellNodes(0, 0, 0), n));
    ASSERT_TRUE(Lists(sg->GetCellNodes(1, 1, 0), n));
    tln::g_Client = nullptr;
    c.remove(sg, n);
    tln::g_Client = client.get();
    for (int x = 0; x < 2; ++x) {
      for (int z = 0; z < 2; ++z) EXPECT_FALSE(Lists(sg->GetCellNodes(x, z, 0), n)) << x << ", " << z;
    }
  }
  // A node that something still holds outlives the clearing, out of the grid.
  Node* held = Boxed(CVector(9, 0, 9), CVector(11, 1, 11));
  sg->InsertNode(held);
  held->AddRef();
  held->AddRef();
  sg->Clear();
  ASSERT_EQ(held->GetRefCount(), 1);
  EXPECT_FALSE(sg->IsNodeInGrid(held));
  EXPECT_EQ(held->GetGridRecord(), nullptr);
  held->Release();
}

TEST_F(CellGridTest, ClearCountsTheCellEntriesOfNodesTheTreeNoLongerHeld) {
  tln_test::LogTail before;
  sg->Clear();
  EXPECT_FALSE(before.Has("undeceased")) << "an empty grid";
  // Held by the test, out of the tree, still listed in cells 0 and 1 of row 0.
  Node* kept = Boxed(CVector(9, 0, 1), CVector(11, 1, 2));
  sg->InsertNode(kept);
  kept->AddRef();
  sg->GetRoot().RemoveChild(kept);
  Boxed(CVector(1, 0, 1), CVector(2, 1, 2));  // in the tree: deleted with it, not counted
  tln_test::LogTail after;
  sg->Clear();
  EXPECT_TRUE(after.Has("SceneGraph warning: num undeceased nodes: 2\n")) << after.Text();
  EXPECT_FALSE(Lists(sg->GetCellNodes(0, 0, 0), kept));
  kept->Release();
}

}  // namespace
}  // namespace tln_test
