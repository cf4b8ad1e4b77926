// A scene node's life in the scene: when it thinks, its time to live, the latency blend, how
// it dies with its children, its decal children and the links it finds again after a restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene/DecalList.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/world/World.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_read.h"

namespace {

using namespace tln_test;
using tln::SgNode;

using NodeLifeTest = SceneTest;

ai::Obj* FakeAiObject(int n) { return reinterpret_cast<ai::Obj*>(static_cast<uintptr_t>(0x1000 * n)); }

TEST_F(NodeLifeTest, ANewNodeThinksOnceWithAStepOf100AndOnlyAfterItsThinkTime) {
  Node* n = Placed();
  sg->AddToThinkList(n);
  ASSERT_TRUE(n->IsInThinkSet());
  Frame();
  ASSERT_EQ(n->thinks.size(), 1u);
  EXPECT_EQ(n->thinks[0].first, 100.0f);  // whatever the frame length
  EXPECT_EQ(n->thinks[0].second, Now());
  EXPECT_EQ(n->GetLastThinkTime(), Now());
  EXPECT_EQ(n->GetNextThinkTime(), 0.0);  // the base thinks once
  Frame();
  EXPECT_EQ(n->thinks.size(), 1u);

  // A next think time equal to the frame start is not yet due; the frame after is.
  const double last = n->GetLastThinkTime();
  n->SetNextThinkTime(Now() + kFrameMs);
  Frame();
  EXPECT_EQ(n->thinks.size(), 1u);
  Frame();
  ASSERT_EQ(n->thinks.size(), 2u);
  EXPECT_EQ(n->thinks[1].first, static_cast<float>(Now() - last));
  // Zero or below never thinks.
  for (double never : {0.0, -5.0}) {
    n->SetNextThinkTime(never);
    Frame();
    EXPECT_EQ(n->thinks.size(), 2u) << never;
  }
}

TEST_F(NodeLifeTest, SetTtlKeepsTheValueOrANegativeExpiry) {
  Node* n = Placed();
  n->SetTtl(0);
  EXPECT_EQ(n->GetTtl(), 0.0);
  EXPECT_EQ(n->GetExpiryTime(), Now());
  n->SetTtl(250);
  EXPECT_EQ(n->GetExpiryTime(), Now() + 250);

  Node* none = Placed();
  none->SetTtl(-5);
  EXPECT_EQ(none->GetTtl(), -1.0);
  EXPECT_EQ(none->GetExpiryTime(), -5.0);
  sg->AddToTtlList(none);
  EXPECT_FALSE(sg->GetTtlSet().Contains(none));
  EXPECT_FALSE(none->IsInTtlSet());

  // Already in the set when its expiry turned negative: it never expires.
  Node* kept = Placed();
  kept->SetTtl(10);
  sg->AddToTtlList(kept);
  kept->SetTtl(-5);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(sg->GetTtlSet().Contains(kept));
  EXPECT_EQ(kept->GetParent(), &sg->GetRoot());
}

TEST_F(NodeLifeTest, ALatencyBlendMovesTheNodeToItsTargetAndEnds) {
  Node* n = Placed(&log, "n");
  n->SetLatencyTargetOrigin(10, 0, 0);
  n->SetLatencyTargetScale(1, 1, 1);
  n->SetLatencyTargetRotation(0, 0, 0, 1);
  n->StartLatency(0.1f);
  ASSERT_TRUE(sg->GetLatencySet().Contains(n));
  log.clear();
  Frame();  // 50 ms of 100
  EXPECT_NEAR(n->GetOrigin().x, 5.0f, 1e-4f);
  EXPECT_NEAR(n->GetWorldOrigin().x, 5.0f, 1e-4f);  // the transform pass of the same frame
  Frame();
  EXPECT_NEAR(n->GetOrigin().x, 10.0f, 1e-4f);
  EXPECT_TRUE(sg->GetLatencySet().Contains(n));  // remaining 0 is not yet done
  Frame();
  EXPECT_FALSE(sg->GetLatencySet().Contains(n));
  EXPECT_EQ(n->GetLatencyTime(), -1.0f);
  EXPECT_EQ(n->GetLatencyRemaining(), -1.0f);
  const std::vector<std::string> steps = {"n latency step", "n xform", "n latency step", "n xform",
                                          "n latency step", "n latency done", "n xform"};
  EXPECT_EQ(log, steps);
}

TEST_F(NodeLifeTest, LatencyRestartsZeroSecondsAndTargetsAlreadyReached) {
  // A restart during a blend starts from the current transform and adds nobody.
  Node* n = Placed(&log, "n");
  Node* child = new Node(&log, "child");
  n->AddChild(child);
  n->SetLatencyTargetOrigin(10, 0, 0);
  n->StartLatency(0.1f);
  EXPECT_TRUE(sg->GetLatencySet().Contains(child));
  Frame();
  sg->RemoveFromLatencyList(child);
  n->StartLatency(0.1f);
  EXPECT_FALSE(sg->GetLatencySet().Contains(child));
  EXPECT_TRUE(sg->GetLatencySet().Contains(n));
  Frame();
  EXPECT_NEAR(n->GetOrigin().x, 7.5f, 1e-4f);  // half way from 5 to 10

  // Zero seconds: the next step ends it, unmoved and without callbacks.
  Node* still = Placed(&log, "still");
  still->SetLatencyTargetOrigin(3, 0, 0);
  still->StartLatency(0.0f);
  log.clear();
  Frame();
  EXPECT_FALSE(sg->GetLatencySet().Contains(still));
  EXPECT_EQ(still->GetOrigin().x, 0.0f);
  for (const std::string& line : log) EXPECT_EQ(line.find("still"), std::string::npos) << line;

  // A target within 0.001 of the start: no setter, only the two callbacks.
  Node* near = Placed(&otherLog, "near");
  near->SetLatencyTargetOrigin(0.0005f, 0, 0);
  near->SetLatencyTargetRotation(0, 0, 0.0009f, 1);
  near->StartLatency(0.01f);
  Frame();
  EXPECT_EQ(otherLog, (std::vector<std::string>{"near latency step", "near latency done"}));
  EXPECT_EQ(near->GetOrigin().x, 0.0f);
  EXPECT_FALSE(near->GetChangeFlag(1));
}

TEST_F(NodeLifeTest, ADyingChildSurvivesItsParentUnderTheRootAtItsPlace) {
  Node* parent = Placed();
  parent->SetOriginAbs(CVector(10, 0, 0));
  Quaternion quarter;
  quarter.SetAxisAngle(CVector(0, 1, 0), 1.5707963f);
  parent->SetRotation(quarter);
  Node* dying = new Node();
  Node* plain = new Node();
  parent->AddChild(dying);
  parent->AddChild(plain);
  dying->SetOriginAbs(CVector(1, 0, 0));
  Frame();
  const CVector worldOrigin = dying->GetWorldOrigin();
  const Quaternion worldRotation = dying->GetWorldRotation();
  sg->AddToRemoveList(dying);
  EXPECT_FALSE(dying->IsAlive());
  dying->canRemove = false;  // it takes its time

  bool plainGone = false;
  plain->onDestroy = [&](Node*) { plainGone = true; };
  SgNode* doomed = parent;
  sg->DeleteNode(doomed, true);
  EXPECT_EQ(doomed, nullptr);
  EXPECT_TRUE(plainGone);
  EXPECT_EQ(dying->GetParent(), &sg->GetRoot());
  EXPECT_NEAR(dying->GetOrigin().x, worldOrigin.x, 1e-5f);
  EXPECT_NEAR(dying->GetOrigin().z, worldOrigin.z, 1e-5f);
  EXPECT_NEAR(dying->GetRotation().y, worldRotation.y, 1e-6f);
  EXPECT_EQ(dying->kills, 1);
  EXPECT_TRUE(dying->IsInThinkSet());
  EXPECT_EQ(dying->GetRegistration() & SgNode::kRegThink, SgNode::kRegThink);
  EXPECT_TRUE(sg->GetXFormSet().Contains(dying));
  Frame();
  EXPECT_NEAR(dying->GetWorldOrigin().x, worldOrigin.x, 1e-5f);

  // While the scene is cleared it dies with its parent.
  Node* parent2 = Placed();
  Node* dying2 = new Node();
  parent2->AddChild(dying2);
  sg->AddToRemoveList(dying2);
  bool gone = false;
  dying2->onDestroy = [&](Node*) { gone = true; };
  sg->SetClearing(true);
  delete parent2;
  sg->SetClearing(false);
  EXPECT_TRUE(gone);
}

TEST_F(NodeLifeTest, TtlChildrenOfADeletedNode) {
  // Normally a TTL child dies with its parent and leaves the TTL set.
  Node* parent = Placed();
  Node* child = new Node();
  parent->AddChild(child);
  child->SetTtl(1000);
  sg->AddToTtlList(child);
  int childDeaths = 0;
  child->onDestroy = [&](Node*) { ++childDeaths; };
  SgNode* doomed = parent;
  sg->DeleteNode(doomed, true);
  EXPECT_EQ(childDeaths, 1);
  EXPECT_TRUE(sg->GetTtlSet().Empty());

  // Under DeleteTtlNodes the child is let go with time to live 1 and stays in the TTL set,
  // which then deletes it in its turn. The set is walked in address order: the parent is the
  // lower address, so that it goes first.
  Node* a = new Node();
  Node* b = new Node();
  Node* p = a < b ? a : b;
  Node* c = a < b ? b : a;
  sg->GetRoot().AddChild(p);
  p->AddChild(c);
  for (Node* n : {p, c}) {
    n->SetTtl(5000);
    sg->AddToTtlList(n);
  }
  struct Seen {
    double ttl = 0;
    double expiry = 0;
    bool parentless = false;
    int deaths = 0;
  } seen;
  const double now = Now();
  c->onDestroy = [&](Node* n) {
    seen.ttl = n->GetTtl();
    seen.expiry = n->GetExpiryTime();
    seen.parentless = n->GetParent() == nullptr;
    ++seen.deaths;
  };
  sg->DeleteTtlNodes();
  EXPECT_EQ(seen.deaths, 1);
  EXPECT_EQ(seen.ttl, 1.0);
  EXPECT_EQ(seen.expiry, now + 1.0);
  EXPECT_TRUE(seen.parentless);
  EXPECT_TRUE(sg->GetTtlSet().Empty());
  EXPECT_TRUE(sg->IsTtlEnabled());
  EXPECT_FALSE(sg->IsClearing());
}

TEST_F(NodeLifeTest, DestructionTellsTheApplicationAndTheAiObjectAndLeavesEverySet) {
  Node* n = Placed();
  ai::Obj* obj = FakeAiObject(3);
  ASSERT_EQ(n->SetParam(SgNode::kParamAiObject, &obj), 1);
  // In every set at once (being in the grid lets it into the regrid set).
  sg->InsertNode(n);
  n->SetTtl(100);
  sg->AddToTtlList(n);
  sg->AddToThinkList(n);
  sg->AddToDeleteFromThinkList(n);
  sg->AddToRemoveList(n);
  sg->AddToXFormList(n);
  sg->AddToLatencyList(n);
  sg->AddToRegridList(n);
  ASSERT_TRUE(sg->GetRegridSet().Contains(n));
  delete n;
  for (const tln::NodeSet* set : {&sg->GetThinkSet(), &sg->GetDropFromThinkSet(), &sg->GetTtlSet(),
                                  &sg->GetRemoveSet(), &sg->GetXFormSet(), &sg->GetLatencySet(),
                                  &sg->GetRegridSet()}) {
    EXPECT_TRUE(set->Empty());
  }
  ASSERT_EQ(Forgotten().size(), 1u);
  EXPECT_EQ(Forgotten()[0], n);
  ASSERT_EQ(AiForgotten().size(), 1u);
  EXPECT_EQ(AiForgotten()[0].obj, obj);
  EXPECT_EQ(AiForgotten()[0].node, n);
  EXPECT_TRUE(AiForgotten()[0].linkCleared);
  Frame();  // touches nothing of the node

  // A node without an AI object tells no object.
  delete Placed();
  EXPECT_EQ(AiForgotten().size(), 1u);
  EXPECT_EQ(Forgotten().size(), 2u);
}

TEST_F(NodeLifeTest, RegistrationReachesTheDataServerAndTheThinkSet) {
  tln_test::RecordingDataServer server;
  Node* n = Placed(nullptr, "reg");
  n->server = &server;
  n->SetRegistration(SgNode::kRegThink | SgNode::kRegDataServer);
  EXPECT_TRUE(n->IsInThinkSet());
  n->StopThinking();
  EXPECT_FALSE(n->IsInThinkSet());
  EXPECT_FALSE(sg->GetThinkSet().Contains(n));
  EXPECT_EQ(n->GetRegistration(), 0);
  EXPECT_EQ(server.calls, (std::vector<std::string>{"register reg", "unregister reg"}));
  n->SetRegistration(SgNode::kRegDataServer);
  delete n;
  EXPECT_EQ(server.calls.back(), "unregister reg");
}

TEST_F(NodeLifeTest, OnPlacedHandsDecalChildrenToTheWorldAndDeletesThem) {
  Node* placed = Placed();
  placed->SetOriginAbs(CVector(2, 0, 0));
  placed->UpdateXForms(false, true);
  Node* decal = new Node(nullptr, "decal");
  decal->decal = true;
  decal->SetModelHandle(5);
  Node* holder = new Node(nullptr, "holder");
  Node* deep = new Node(nullptr, "deep");
  deep->decal = true;
  deep->SetModelHandle(7);
  Node* underDecal = new Node(nullptr, "underDecal");
  underDecal->decal = true;
  underDecal->SetModelHandle(9);
  placed->AddChild(decal);
  placed->AddChild(holder);
  holder->AddChild(deep);
  decal->AddChild(underDecal);
  std::vector<std::string> gone;
  for (Node* n : {decal, deep, underDecal}) {
    n->onDestroy = [&gone](Node* d) { gone.emplace_back(d->GetName().c_str()); };
  }
  EXPECT_TRUE(placed->OnPlaced());
  const auto& decals = client->GetWorld()->GetDecals().GetEntries();
  ASSERT_EQ(decals.size(), 3u);
  EXPECT_EQ(decals[0].particleHandle, 5);
  EXPECT_EQ(decals[1].particleHandle, 9);
  EXPECT_EQ(decals[2].particleHandle, 7);
  for (const auto& d : decals) {
    ASSERT_EQ(d.placements.size(), 1u);
    EXPECT_EQ(d.placements[0].transform._41, 2.0f);
  }
  EXPECT_EQ(gone, (std::vector<std::string>{"deep", "underDecal", "decal"}));
  EXPECT_EQ(placed->GetFirstChild(), holder);
  EXPECT_EQ(holder->GetFirstChild(), nullptr);
}

// A node restored from a block, mapped under its saved id.
Node* Restored(tln::SceneGraph* sg, int id, BlockFields fields) {
  Node* n = new Node();
  fields.name = "n" + std::to_string(id);
  Load(*n, NodeBlock(fields));
  sg->MapNodeId(id, n);
  return n;
}

TEST_F(NodeLifeTest, ResolveLinksAttachesKnownIdsOnceAndRefusesLoops) {
  constexpr int kRoot = 100;
  sg->SetSavedRootId(kRoot);
  EXPECT_EQ(sg->FindNodeById(kRoot), &sg->GetRoot());
  BlockFields a, b, c;
  a.parentId = kRoot;
  a.childIds = {999, 2, 3};  // 999: nobody
  b.parentId = 1;
  b.childIds = {1, 2};  // its parent and itself
  c.parentId = 1;
  c.childIds = {2};  // the first node's other child, already placed
  Node* na = Restored(sg, 1, a);
  Node* nb = Restored(sg, 2, b);
  Node* nc = Restored(sg, 3, c);
  na->ResolveLinks();
  EXPECT_EQ(na->GetParent(), &sg->GetRoot());
  EXPECT_EQ(nb->GetParent(), nc);  // taken over by the later claim
  EXPECT_EQ(nc->GetParent(), na);
  EXPECT_EQ(na->GetNumChildren(), 1);

  // A loop of two nodes that names no root: each ends where the tree allows.
  BlockFields d, e;
  d.parentId = 5;
  d.childIds = {5};
  e.parentId = 4;
  e.childIds = {4};
  Node* nd = Restored(sg, 4, d);
  Node* ne = Restored(sg, 5, e);
  nd->ResolveLinks();
  ne->ResolveLinks();
  EXPECT_EQ(nd->GetParent(), ne);
  EXPECT_EQ(ne->GetParent(), nullptr);
  delete ne;

  // Once per restore: a second call does nothing, a new load resolves again.
  Node* nf = Restored(sg, 6, BlockFields());
  nf->ResolveLinks();
  EXPECT_EQ(nf->GetParent(), nullptr);
  sg->GetRoot().AddChild(nf);
  BlockFields again;
  again.childIds = {1};
  Load(*nf, NodeBlock(again));
  nf->ResolveLinks();
  EXPECT_EQ(na->GetParent(), nf);
  // With the block's grid flag the node's transforms are built at once.
  BlockFields grid;
  grid.inGrid = true;
  grid.origin = CVector(0, 4, 0);
  Node* ng = Restored(sg, 7, grid);
  sg->GetRoot().AddChild(ng);
  ng->ResolveLinks();
  EXPECT_EQ(ng->GetWorldOrigin().y, 4.0f);
}

TEST_F(NodeLifeTest, ResolveLinksStopsAChainThatWouldHangTooDeep) {
  tln_test::LogTail logTail;
  constexpr int kLength = 1100;
  std::vector<Node*> chain;
  for (int i = 1; i <= kLength; ++i) {
    BlockFields s;
    if (i < kLength) s.childIds = {i + 1};
    chain.push_back(Restored(sg, i, s));
  }
  sg->GetRoot().AddChild(chain[0]);
  chain[0]->ResolveLinks();
  int depth = 0;
  for (tln::Object* o = chain[0]; o; o = o->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, 1000);
  EXPECT_TRUE(logTail.Has("Error in SgNode::ResolveLinks: node 'n1001' would hang too deep under 'n1000'"));
  for (size_t i = 999; i < chain.size(); ++i) {
    if (!chain[i]->GetParent()) delete chain[i];
  }
}

}  // namespace
