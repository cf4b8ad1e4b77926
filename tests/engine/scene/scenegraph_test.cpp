// The scene graph's frame update, its deletions and its clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/script/Scriptable.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::SgNode;
using tln_test::Node;
using tln_test::SceneTest;

using SceneGraphTest = SceneTest;

// Writes unlinking and destruction as separate lines, because the graph does them at different
// times: RemoveVisibilityObject unlinks at once, and the next update destroys.
class TestVisObject : public tln::VisibilityObject {
 public:
  explicit TestVisObject(std::vector<std::string>* log) : m_log(log) {}
  ~TestVisObject() override { m_log->push_back("vis destroyed"); }
  void Unlink() override { m_log->push_back("vis unlinked"); }

 private:
  // Borrowed, and written to by the destructor, so the vector must outlive the object.
  std::vector<std::string>* m_log;
};

// Each node writes a line to the shared log when a step reaches it. The lines are mapped to step
// ranks, and the rank may never fall from one line to the next. Lines of one step share a rank, so
// their order among themselves stays free.
TEST_F(SceneGraphTest, UpdateRunsItsStepsInOrder) {
  Node* blending = Placed(&log, "latency");
  blending->SetLatencyTargetOrigin(4, 0, 0);
  blending->StartLatency(1.0f);
  Node* moved = Placed(&log, "moved");
  moved->SetOriginAbs(CVector(1, 1, 1));
  moved->SetOriginAbs(CVector(2, 1, 1));  // twice in the frame, updated once
  Node* thinker = Placed(&log, "thinker");
  sg->AddToThinkList(thinker);
  Node* expired = Placed(&log, "expired");
  // The expiry becomes the current time. Frame moves the clock on before updating, so the expiry
  // has passed when the pass looks at it.
  expired->SetTtl(0);
  sg->AddToTtlList(expired);
  Node* removed = Placed(&log, "removed");
  sg->AddToRemoveList(removed);
  sg->GetVisibilityObjects().push_back(new TestVisObject(&log));
  ASSERT_TRUE(sg->RemoveVisibilityObject(0));
  // Drops the "vis unlinked" line that RemoveVisibilityObject has just written. It has no rank, so
  // the loop below would stop on it.
  log.clear();

  Frame();
  const std::map<std::string, int> rank = {
      {"latency latency step", 0}, {"latency xform", 1}, {"moved xform", 1},     {"thinker think", 2},
      {"expired destroyed", 3},    {"removed destroyed", 3}, {"vis destroyed", 4},
  };
  int last = -1;
  std::vector<std::string> seen;
  for (const std::string& line : log) {
    auto r = rank.find(line);
    ASSERT_NE(r, rank.end()) << line;
    EXPECT_GE(r->second, last) << line;
    last = r->second;
    seen.push_back(line);
  }
  // The loop judges only lines that were written. The count catches a step that stayed silent:
  // seven ranks, seven lines.
  EXPECT_EQ(seen.size(), rank.size()) << ::testing::PrintToString(seen);
  EXPECT_EQ(moved->xformCalls, 1);
  // The target is 4 away and a twentieth of the time has gone: 4 * 0.05 = 0.2. The world origin
  // shows it already, so the latency step has to come before the transform step.
  EXPECT_NEAR(blending->GetWorldOrigin().x, 0.2f, 1e-5f);  // 50 ms of 1 s, moved in the same frame
  EXPECT_TRUE(sg->GetVisibilityObjects().empty());

  EXPECT_EQ(Counter("UpdateLatencyListSize"), 1);
  // The two are "moved", counted once despite its two origin changes, and "latency", which the
  // latency step queued earlier in the same update.
  EXPECT_EQ(Counter("UpdateXFormListSize"), 2);
  EXPECT_EQ(Counter("UpdateThinkListSize"), 1);
  EXPECT_TRUE(CounterSet("UpdateThinkListSize"));
  // Registered, never written.
  ASSERT_NE(registry.Find("UpdateTTLListSize"), nullptr);
  ASSERT_NE(registry.Find("UpdateRemoveListSize"), nullptr);
  EXPECT_FALSE(CounterSet("UpdateTTLListSize"));
  EXPECT_FALSE(CounterSet("UpdateRemoveListSize"));
}

// Disabling thinking skips the whole think step, including the removal of nodes waiting in the
// drop set. Those requests are kept and carried out by the first update after thinking is enabled
// again.
TEST_F(SceneGraphTest, ThinkDisabledStopsThinkingAndTheDropSet) {
  Node* thinker = Placed();
  Node* dropped = Placed();
  sg->AddToThinkList(thinker);
  sg->AddToThinkList(dropped);
  sg->AddToDeleteFromThinkList(dropped);
  Node* moved = Placed();
  moved->SetOriginAbs(CVector(0, 1, 0));
  g_Kernel->GetEngineCfg().dbg_ThinkDisable.SetFromText("yes", true);
  Frame();
  EXPECT_TRUE(thinker->thinks.empty());
  EXPECT_EQ(Counter("UpdateThinkListSize"), 0);
  EXPECT_TRUE(sg->GetThinkSet().Contains(dropped));
  EXPECT_EQ(moved->xformCalls, 1);  // the rest runs

  g_Kernel->GetEngineCfg().dbg_ThinkDisable.SetFromText("no", true);
  Frame();
  EXPECT_EQ(thinker->thinks.size(), 1u);
  // The size is taken before the drop set is applied, so the node that leaves in this very update
  // is still counted.
  EXPECT_EQ(Counter("UpdateThinkListSize"), 2);
  EXPECT_FALSE(sg->GetThinkSet().Contains(dropped));
  EXPECT_FALSE(dropped->IsInThinkSet());
  EXPECT_TRUE(sg->GetDropFromThinkSet().Empty());
}

TEST_F(SceneGraphTest, TheTtlPassDeletesOnlyAfterTheExpiryAndHonoursAStop) {
  int deaths = 0;
  auto count = [&deaths](Node*) { ++deaths; };
  Node* now = Placed();
  now->onDestroy = count;
  now->SetTtl(0);
  sg->AddToTtlList(now);
  // Updates without moving the clock, unlike Frame. It pins the comparison as strict: a node whose
  // expiry equals the current time survives.
  sg->Update();  // the same frame: expiry == now
  EXPECT_EQ(deaths, 0);
  Frame();
  EXPECT_EQ(deaths, 1);

  Node* zero = Placed();
  zero->SetTtl(10);
  sg->AddToTtlList(zero);
  // Comes after SetTtl so that it replaces the expiry of 10 ms from now, which the first 50 ms
  // frame would already have passed.
  zero->SetExpiryTime(0.0);  // 0 or below: never deleted by the pass
  Node* stopped = Placed();
  stopped->SetTtl(10);
  sg->AddToTtlList(stopped);
  // The pass itself answers the request: it takes the node out of the set, sets both times to -1
  // and clears the request. The node stays alive under the root.
  stopped->SetTtlStopRequest(true);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(sg->GetTtlSet().Contains(zero));
  EXPECT_FALSE(sg->GetTtlSet().Contains(stopped));
  EXPECT_FALSE(stopped->IsInTtlSet());
  EXPECT_EQ(stopped->GetTtl(), -1.0);
  EXPECT_EQ(stopped->GetExpiryTime(), -1.0);
  EXPECT_FALSE(stopped->GetTtlStopRequest());
  EXPECT_EQ(stopped->GetParent(), &sg->GetRoot());
}

TEST_F(SceneGraphTest, AfterARestoreTimesToLiveCountFromTheFirstUpdate) {
  Node* restored = Placed();
  bool gone = false;
  restored->onDestroy = [&gone](Node*) { gone = true; };
  // Sets the time to live apart from the expiry, as a restore would leave them: a valid duration
  // beside an absolute time from an earlier clock.
  restored->SetTtlValue(2000);
  restored->SetExpiryTime(5.0);  // the saved absolute time, long past
  sg->AddToTtlList(restored);
  Node* negative = Placed();
  negative->SetTtlValue(-7);
  negative->SetExpiryTime(3.0);
  sg->AddToTtlList(negative);
  // A one-shot request, cleared by the update that carries it out. Without it the expiry of 5
  // would count as long past and the node would be deleted in the next frame.
  sg->SetTtlRebase(true);
  // The rebase runs before the expiry pass of the same update.
  Frame();
  EXPECT_FALSE(gone);
  EXPECT_FALSE(sg->GetTtlRebase());
  const double first = Now();
  EXPECT_EQ(restored->GetExpiryTime(), first + 2000);
  EXPECT_EQ(negative->GetTtl(), -1.0);
  // A negative time to live is not added to the clock. It moves unchanged into the expiry, and the
  // time to live becomes -1.
  EXPECT_EQ(negative->GetExpiryTime(), -7.0);
  while (Now() < first + 2000) Frame();
  // Frames of 50 ms reach the 2000 ms exactly after 40 steps, so the clock now equals the expiry.
  // Deletion needs one more frame.
  EXPECT_FALSE(gone);
  Frame();
  EXPECT_TRUE(gone);
}

TEST_F(SceneGraphTest, ARemovedNodeWaitsForAllItsDescendants) {
  Node* node = Placed();
  Node* child = new Node();
  Node* grandchild = new Node();
  Node* great = new Node();
  Node* tooDeep = new Node();
  node->AddChild(child);
  child->AddChild(grandchild);
  grandchild->AddChild(great);
  great->AddChild(tooDeep);
  grandchild->canRemove = false;
  tooDeep->canRemove = false;  // four levels down: not asked
  sg->AddToRemoveList(node);
  Frame();
  EXPECT_TRUE(sg->GetRemoveSet().Contains(node));
  // The node itself is not asked while a descendant refuses.
  EXPECT_EQ(node->canRemoveAsked, 0);
  // The refusal of grandchild does not end the walk: great, below it, is asked in the same pass.
  for (Node* n : {child, grandchild, great}) EXPECT_EQ(n->canRemoveAsked, 1);
  EXPECT_EQ(tooDeep->canRemoveAsked, 0);

  // tooDeep still refuses, yet the node now goes, which shows that the fourth level has no say.
  grandchild->canRemove = true;
  bool gone = false;
  node->onDestroy = [&gone](Node*) { gone = true; };
  Frame();
  EXPECT_TRUE(gone);
  EXPECT_TRUE(sg->GetRemoveSet().Empty());
  EXPECT_EQ(sg->GetRoot().GetFirstChild(), nullptr);

  // Expired and removable in the same frame: deleted once.
  Node* both = Placed();
  int deaths = 0;
  both->onDestroy = [&deaths](Node*) { ++deaths; };
  both->SetTtl(1);
  sg->AddToTtlList(both);
  sg->AddToRemoveList(both);
  Frame();
  EXPECT_EQ(deaths, 1);
}

TEST_F(SceneGraphTest, AParentAndItsTtlChildExpiringTogetherAreEachDeletedOnce) {
  // The candidates go in address order: the parent is the lower address, so that it goes
  // first and takes its child with it.
  Node* x = new Node();
  Node* y = new Node();
  Node* parent = x < y ? x : y;
  Node* child = x < y ? y : x;
  // Its address relative to the other two is left open, so it may be visited before or after them.
  Node* grandchild = new Node();
  sg->GetRoot().AddChild(parent);
  parent->AddChild(child);
  child->AddChild(grandchild);
  std::map<Node*, int> deaths;
  for (Node* n : {parent, child, grandchild}) {
    // Keyed by address only. The nodes are gone when the map is read, so the keys must not be
    // dereferenced.
    n->onDestroy = [&deaths](Node* d) { ++deaths[d]; };
    n->SetTtl(10);
    sg->AddToTtlList(n);
  }
  Frame();
  EXPECT_EQ(deaths.size(), 3u);
  for (const auto& [node, n] : deaths) EXPECT_EQ(n, 1);
  EXPECT_TRUE(sg->GetTtlSet().Empty());
  EXPECT_TRUE(sg->GetDeleteSet().Empty());
  // A second update would walk any stale pointer that the first one had left in a set.
  Frame();
}

TEST_F(SceneGraphTest, DeleteTtlNodesLeavesNoDeletedNodeInAnySet) {
  Node* a = Placed();
  Node* b = Placed();
  for (Node* n : {a, b}) {
    // Far from expiry: DeleteTtlNodes takes the nodes in the TTL set whatever time they have left.
    n->SetTtl(5000);
    sg->AddToTtlList(n);
    // In the grid, so that the regrid set takes it.
    sg->InsertNode(n);
    sg->AddToRegridList(n);
    sg->AddToRemoveList(n);
    sg->AddToThinkList(n);
    sg->AddToDeleteFromThinkList(n);
  }
  Node* stays = Placed();
  sg->AddToRemoveList(stays);
  // A childless node can hold back its own removal, so this one is still in the remove set after
  // the frame below.
  stays->canRemove = false;
  sg->DeleteTtlNodes();
  EXPECT_EQ(sg->GetRoot().GetFirstChild(), stays);
  for (const tln::NodeSet* set : {&sg->GetTtlSet(), &sg->GetRegridSet(), &sg->GetThinkSet(),
                                  &sg->GetDropFromThinkSet(), &sg->GetXFormSet(), &sg->GetLatencySet()}) {
    EXPECT_TRUE(set->Empty());
  }
  EXPECT_EQ(sg->GetRemoveSet().Size(), 1u);
  Frame();  // would walk the freed nodes
  EXPECT_TRUE(sg->GetRemoveSet().Contains(stays));
}

TEST_F(SceneGraphTest, TheWorldMakesTheSceneGraphWhichNeedsAClient) {
  EXPECT_EQ(client->GetWorld()->GetSceneGraph(), sg);
  EXPECT_EQ(sg->GetWorld(), client->GetWorld());
  tln::g_Client = nullptr;
  EXPECT_EQ(tln::GetSceneGraph(), nullptr);
  // Without a client a node links nothing and deletes its children itself.
  Node* n = new Node();
  Node* child = new Node();
  n->AddChild(child);
  bool gone = false;
  child->onDestroy = [&gone](Node*) { gone = true; };
  n->ResolveLinks();
  delete n;
  EXPECT_TRUE(gone);
  // Put back for the fixture, which still owns the client. The checks since the reset are all
  // EXPECTs, so a failed one cannot skip this line.
  tln::g_Client = client.get();
}

TEST_F(SceneGraphTest, DeleteNodeLookupAndVisibilityObjects) {
  Node* n = Placed();
  // DeleteNode works on the caller's pointer and nulls it after a real deletion, hence a variable
  // of the base type. A mere kill, a null and the root leave the pointer as it was.
  SgNode* ptr = n;
  sg->DeleteNode(ptr, false);  // only a kill
  EXPECT_EQ(n->kills, 1);
  EXPECT_EQ(ptr, n);
  SgNode* none = nullptr;
  sg->DeleteNode(none, true);
  SgNode* root = &sg->GetRoot();
  sg->DeleteNode(root, true);
  EXPECT_EQ(root, &sg->GetRoot());

  // The saved root id finds the live root; ids of deleted nodes find nothing.
  sg->SetSavedRootId(0x51);
  EXPECT_EQ(sg->FindNodeById(0x51), &sg->GetRoot());
  EXPECT_EQ(sg->FindNodeById(3), nullptr);
  sg->MapNodeId(3, n);
  EXPECT_EQ(sg->FindNodeById(3), n);
  sg->DeleteNode(ptr, true);
  EXPECT_EQ(ptr, nullptr);
  EXPECT_EQ(sg->FindNodeById(3), nullptr);

  auto* object = new TestVisObject(&log);
  sg->GetVisibilityObjects().push_back(object);
  // Cleared first, so that the flags found set below can only come from the successful removal.
  for (int q = 0; q < tln::SceneGraph::kRenderQueueCount; ++q) sg->SetQueueDirty(q, false);
  EXPECT_FALSE(sg->RemoveVisibilityObject(1));  // the count itself
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(sg->RemoveVisibilityObject(0));
  EXPECT_EQ(log, (std::vector<std::string>{"vis unlinked"}));
  for (int q = 0; q < tln::SceneGraph::kRenderQueueCount; ++q) EXPECT_TRUE(sg->IsQueueDirty(q)) << q;
  EXPECT_EQ(sg->GetVisibilityObjects().size(), 1u);  // until the update
  sg->Update();
  EXPECT_TRUE(sg->GetVisibilityObjects().empty());
  EXPECT_EQ(log.back(), "vis destroyed");
}

TEST_F(SceneGraphTest, ClearingAnEmptySceneLogsItsHeaderOnly) {
  tln_test::LogTail logTail;
  sg->Clear();
  const std::string rule(100, '-');
  const std::string text = logTail.Text();
  EXPECT_EQ(logTail.Count(), 4) << text;
  const size_t header = text.find("Clear SceneGraph\n");
  ASSERT_NE(header, std::string::npos) << text;
  size_t at = header;
  for (int i = 0; i < 3; ++i) {
    // Searching from one past the last match finds three separate rules after the header. Together
    // with the header they make the four lines counted above.
    at = text.find(rule + "\n", at + 1);
    ASSERT_NE(at, std::string::npos) << i;
    // A rule of 101 dashes would also match, from its second dash on, but then the character
    // before the match would be a dash.
    EXPECT_NE(text[at - 1], '-');  // exactly 100
  }
}

TEST_F(SceneGraphTest, ClearEmptiesEverySetAndWarnsOfLeftoverThinkers) {
  Node* a = Placed();
  Node* b = new Node();
  a->AddChild(b);
  for (Node* n : {a, b}) {
    n->SetTtl(100);
    sg->AddToTtlList(n);
    sg->AddToThinkList(n);
    sg->AddToXFormList(n);
    n->StartLatency(1.0f);
  }
  sg->AddToRemoveList(b);
  sg->AddToDeleteFromThinkList(a);
  // Clear deletes what hangs under the root, so this node is still in the think set afterwards and
  // causes the warning.
  Node* outside = new Node();  // thinks, but hangs nowhere
  sg->AddToThinkList(outside);
  sg->GetVisibilityObjects().push_back(new TestVisObject(&log));
  tln_test::LogTail logTail;
  sg->Clear();
  for (const tln::NodeSet* set : {&sg->GetThinkSet(), &sg->GetDropFromThinkSet(), &sg->GetTtlSet(),
                                  &sg->GetRemoveSet(), &sg->GetXFormSet(), &sg->GetLatencySet(),
                                  &sg->GetRegridSet(), &sg->GetDeleteSet()}) {
    EXPECT_TRUE(set->Empty());
  }
  EXPECT_EQ(sg->GetPendingVisibilityDeletions(), 0u);
  EXPECT_TRUE(sg->GetVisibilityObjects().empty());
  EXPECT_EQ(sg->GetRoot().GetFirstChild(), nullptr);
  EXPECT_TRUE(logTail.Has("SceneGraph Release Warning: Thinklist not empty"));
  EXPECT_FALSE(logTail.Has("DeleteFromThinkList not empty"));  // a's entry went with a
  EXPECT_FALSE(sg->IsClearing());
  Frame();
  // Clear takes the node out of the think set but does not delete it, so the test has to.
  delete outside;
}

TEST_F(SceneGraphTest, RemoveAllChildrenReleasesEachChild) {
  tln::Object parent;
  auto* loose = new Node();
  auto* held = new Node();
  held->AddRef();
  held->AddRef();  // a second holder keeps it
  bool looseGone = false;
  loose->onDestroy = [&looseGone](Node*) { looseGone = true; };
  parent.AddChild(loose);
  parent.AddChild(held);
  loose->AddChild(new Node());
  parent.RemoveAllChildren();
  EXPECT_TRUE(looseGone);
  EXPECT_EQ(parent.GetFirstChild(), nullptr);
  EXPECT_EQ(parent.GetNumChildren(), 0);
  EXPECT_EQ(held->GetParent(), nullptr);
  // Two references were added and RemoveAllChildren released one. The loose child, with no added
  // reference, was destroyed by the same release.
  EXPECT_EQ(held->GetRefCount(), 1);
  held->Release();
}

TEST_F(SceneGraphTest, DumpNodesWritesTheTreeDepthFirst) {
  tln_test::TempFolder folder("tln_scene_");
  sg->GetRoot().SetName(CStr("root"));
  Node* a = Placed(nullptr, "a");
  a->SetOriginAbs(CVector(1, 2.5f, -3));
  Node* a1 = new Node(nullptr, "a1");
  a->AddChild(a1);
  a1->SetRotation(Quaternion(0, 0.7071f, 0, 0.7071f));
  Placed(nullptr, "b");
  const std::string file = folder / "nodes.txt";
  // The leading colon is not part of the file name: the dump is read back from the path without
  // it.
  sg->DumpNodes(CStr((":" + file).c_str()));
  // Depth shows only in the order, as no line is indented: a1 stands between a and b. Its position
  // is its own, without the offset of its parent.
  EXPECT_EQ(tln_test::ReadFile(file),
            "root pos(0.000 0.000 0.000) rot(0.0000 0.0000 0.0000 1.0000) \n"
            "a pos(1.000 2.500 -3.000) rot(0.0000 0.0000 0.0000 1.0000) \n"
            "a1 pos(0.000 0.000 0.000) rot(0.0000 0.7071 0.0000 0.7071) \n"
            "b pos(0.000 0.000 0.000) rot(0.0000 0.0000 0.0000 1.0000) \n");
  sg->DumpNodes(CStr(":/proc/no/such/folder/nodes.txt"));  // nothing happens
}

// Converting a float that int cannot hold is undefined in C++, so the clamp must come first. With
// cells of 10.24, x = 15 gives 1.46, cell 1; x = -5 gives -0.49, clamped to 0; x = 650 gives
// 63.48, cell 63, where 1e30 also ends.
TEST_F(SceneGraphTest, CellIndicesAreClampedAsFloatsBeforeConversion) {
  const float cell = tln::GetSceneGridScale().cellSize;
  EXPECT_FLOAT_EQ(cell, 10.24f);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An infinite origin turns the world matrix's translation into NaN (infinity times zero).
  const struct {
    float x;
    int cellX, cellZ;
  } cases[] = {{15.0f, 1, 1}, {-5.0f, 0, 1}, {1e30f, 63, 1}, {-1e30f, 0, 1}, {650.0f, 63, 1},
               {inf, 0, 0},   {-inf, 0, 0},  {nan, 0, 0}};
  for (const auto& c : cases) {
    Node* n = Placed();
    n->SetOriginAbs(CVector(c.x, 0, 20.0f));
    // Brings the world matrix up to date without running a frame.
    n->UpdateXForms(false, true);
    // -1 is no valid cell, so an output left unwritten fails the checks.
    int x0 = -1, z0 = -1, x1 = -1, z1 = -1;
    n->GetCellRange(x0, z0, x1, z1);
    EXPECT_EQ(x0, c.cellX) << c.x;
    EXPECT_EQ(x1, c.cellX) << c.x;
    EXPECT_EQ(z0, c.cellZ) << c.x;
    EXPECT_EQ(z1, c.cellZ) << c.x;
    delete n;
  }
}

// The tile is 0.64 times the multiplier, and the other sizes follow from it. For 2 the tile is
// 1.28, the cell 20.48 and finePerUnit 1 / 5.12. Both 0.01 and 100 are still accepted, and a
// refused value falls back to 1.
TEST(SceneGridScale, MultipliersOutsideTheSaneRangeAreRefusedWithALineNamingTheVariable) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct Case {
    float multiplier;
    float tile;
    bool refused;
  } cases[] = {
      {2.0f, 1.28f, false},  {100.0f, 64.0f, false}, {0.01f, 0.0064f, false},
      {0.0f, 0.64f, false},  {-2.0f, 0.64f, false},  // 0 and below count as 1, without a word
      {1.0e30f, 0.64f, true}, {inf, 0.64f, true},    {100.5f, 0.64f, true}, {1.0e-30f, 0.64f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multiplier);
    tln_test::LogTail log;
    tln::SetSceneGridScale(c.multiplier);
    const tln::SceneGridScale& s = tln::GetSceneGridScale();
    EXPECT_FLOAT_EQ(s.tile, c.tile);
    EXPECT_FLOAT_EQ(s.cellSize, 16.0f * c.tile);
    EXPECT_FLOAT_EQ(s.finePerUnit, 1.0f / (4.0f * c.tile));
    EXPECT_EQ(log.LineWith("lsScaleMultiplier ").find("; 1.0 is used") != std::string::npos, c.refused);
  }
  // The scale is global, and the cell index test above relies on the cell size of 10.24 that
  // belongs to 1.
  tln::SetSceneGridScale(1.0f);
}

}  // namespace
