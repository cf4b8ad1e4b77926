// The inner blend kinds' updates: the switch's fades, the axis switch's choice and the axis
// blend's movement, weights and reach paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "tests/engine/scene/servers/Model/blend_fixture.h"

namespace {

using Node = tln::cAnimationBlendNode;

class BlendKindsTest : public tln_test::BlendNodesTest {
 protected:
  // A child of an axis node: placed at (x, y) with the radius.
  Node* Place(Node* parent, const char* name, float x, float y, float radius) {
    // The weight starts at 0, so any weight a test finds later was given by the parent's update.
    Node* n = Make(name, 0, 0.0f);
    n->SetAxisPos(CStr("x"), x);
    n->SetAxisPos(CStr("y"), y);
    n->SetRadius(radius);
    parent->AppendChild(n);
    return n;
  }
};

// A fade step is the update's time over the blend time, here 0.1 / 0.25 = 0.4. The other children
// share what the first leaves over, in the proportions they had: after one step 0.6 is left, so
// 0.75 and 0.25 become 0.45 and 0.15. The third step would reach 1.2 and stops at 1. In the last
// case 0.001 * 0.6 falls under the 0.01 limit and becomes 0.
TEST_F(BlendKindsTest, ASwitchFadesItsFirstChildInAndTheOthersOut) {
  const struct Case {
    const char* what;
    float first;
    std::vector<float> others;
    // After each update: the first child's weight, then the others'.
    std::vector<std::vector<float>> steps;
  } cases[] = {
      {"a full first child drops the others at once", 1.0f, {0.5f, 0.5f}, {{1.0f, 0.0f, 0.0f}}},
      {"a new first child fades in over 0.25 s",
       0.0f,
       {0.75f, 0.25f},
       {{0.4f, 0.45f, 0.15f}, {0.8f, 0.15f, 0.05f}, {1.0f, 0.0f, 0.0f}}},
      {"an other child at 0.01 or less is cut to 0", 0.0f, {0.999f, 0.001f}, {{0.4f, 0.5994f, 0.0f}}},
  };
  for (const Case& c : cases) {
    Node* root = Make("root");
    root->SetBlendKind(Node::kSwitch);
    // The first child appended is the one a switch fades in, so the order of this vector matters.
    std::vector<Node*> children{Make("first", 0, c.first)};
    for (float w : c.others) children.push_back(Make("other", 0, w));
    for (Node* child : children) {
      child->SetBlendTime(0.25f);
      root->AppendChild(child);
    }
    for (size_t s = 0; s < c.steps.size(); ++s) {
      root->Update(0.1f);
      for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_NEAR(children[i]->GetWeight(), c.steps[s][i], 1e-5) << c.what << " step " << s << " child " << i;
        if (i == 0) continue;
        EXPECT_TRUE(children[i]->IsPaused()) << c.what;
        // The elapsed blend time follows the weight down: at a weight of 0.45 it reads 0.1125 s.
        EXPECT_NEAR(children[i]->GetBlendElapsed(), children[i]->GetWeight() * 0.25f, 1e-5) << c.what;
      }
      EXPECT_FALSE(children[0]->IsPaused()) << c.what;
    }
  }
}

// The first child already has full weight, so a single update drops the other from 0.5 to 0.
// Whether it then leaves the tree depends on its temporary flag.
TEST_F(BlendKindsTest, AFadedTemporaryChildGoesAndOthersStayAtZero) {
  for (const bool temporary : {false, true}) {
    Node* root = Make("root");
    root->SetBlendKind(Node::kSwitch);
    root->AppendChild(Make("first", 0, 1.0f));
    // The switch destroys a faded temporary child itself, so that one must not also be owned by
    // the fixture, which would free it a second time.
    Node* faded = temporary ? MakeLoose("copy", 0, 0.5f) : Make("copy", 0, 0.5f);
    faded->SetTemporary(temporary);
    faded->AppendChild(MakeLoose("below", 0, 1.0f));  // owned by the copy's subtree
    if (!temporary) faded->GetChild(0)->SetTemporary(false);
    root->AppendChild(faded);
    root->Update(0.1f);
    ASSERT_EQ(root->GetChildCount(), temporary ? 1 : 2) << temporary;
    if (!temporary) {
      EXPECT_EQ(faded->GetWeight(), 0.0f);
      // The copy stays in the tree and belongs to the fixture, so nothing else frees the loose
      // node below it.
      delete faded->GetChild(0);
    }
  }
  // A temporary switch keeps its own faded temporaries: its parent destroys it whole.
  Node* copy = Make("copy");
  copy->SetBlendKind(Node::kSwitch);
  copy->SetTemporary(true);
  copy->AppendChild(Make("first", 0, 1.0f));
  // This one may belong to the fixture although it is temporary, because the temporary switch
  // above leaves it alone.
  Node* inner = Make("inner", 0, 0.0f);
  inner->SetTemporary(true);
  copy->AppendChild(inner);
  copy->Update(0.1f);
  EXPECT_EQ(copy->GetChildCount(), 2);
}

TEST_F(BlendKindsTest, AxesWrapOnTheirPeriodAndMeasureTheShortWay) {
  // With a period of 360, 350 - 10 = 340 is more than half way round and becomes -20. A period of
  // 0 or below means the axis is not cyclic, and the plain difference stands.
  const struct {
    float a, b, period, difference;
  } cases[] = {{350, 10, 360, -20}, {10, 350, 360, 20}, {350, 10, 0, 340}, {350, 10, -1, 340}, {90, 10, 360, 80}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(Node::AxisDifference(c.a, c.b, c.period), c.difference) << c.a << " " << c.b << " " << c.period;

  Node* n = Make("n");
  EXPECT_EQ(n->GetAxisPeriod(CStr("dir")), -1.0f);
  EXPECT_EQ(n->GetAxisPos(CStr("dir")), 0.0f);
  EXPECT_EQ(n->GetFollowKeeperPos(CStr("dir")), 0.0f);
  n->SetAxisPos(CStr("dir"), 370.0f);
  EXPECT_EQ(n->GetAxisPos(CStr("dir")), 370.0f);  // not cyclic yet
  Node* child = Make("child");
  n->AppendChild(child);
  child->SetAxisPos(CStr("dir"), -30.0f);
  n->SetAxisPeriod(CStr("dir"), 360.0f);  // the children first, then the node
  // Setting the period wraps positions that are already there: 370 becomes 10 here and the child's
  // -30 becomes 330.
  EXPECT_FLOAT_EQ(n->GetAxisPos(CStr("dir")), 10.0f);
  EXPECT_FLOAT_EQ(child->GetAxisPos(CStr("dir")), 330.0f);
  EXPECT_EQ(n->GetAxisCount(), 1);
  // At this size neighbouring floats lie much further apart than 360, so a loop that subtracts the
  // period would never change the value.
  n->SetAxisPos(CStr("dir"), 1e30f);  // any number wraps without stepping there
  EXPECT_GE(n->GetAxisPos(CStr("dir")), 0.0f);
  EXPECT_LT(n->GetAxisPos(CStr("dir")), 360.0f);
  // A new axis by its period starts at 0; the extremes skip positions of exactly 0.
  n->SetAxisPeriod(CStr("speed"), -1.0f);
  EXPECT_EQ(child->GetAxisPeriod(CStr("speed")), -1.0f);
  child->SetAxisPos(CStr("speed"), 2.0f);
  // The node's own position on the new axis is 0. If it counted, the minimum would be 0 instead of
  // 2.
  EXPECT_EQ(n->GetMaxAxisPos(CStr("speed")), 2.0f);
  EXPECT_EQ(n->GetMinAxisPos(CStr("speed")), 2.0f);
  // With no position to compare, the search's starting value comes back.
  EXPECT_EQ(n->GetMaxAxisPos(CStr("none")), -100000.0f);
}

// A child is in reach when its distance to the wanted position is within its radius. At 1.0 the
// second child is at distance 0 and the first, at 1, is out of its 0.6. At 3.0 even the nearer one
// is 2 away. At 0.5 both are 0.5 away and in reach, and the earlier one stays in front.
TEST_F(BlendKindsTest, AnAxisSwitchMakesTheNearestChildInReachTheFirst) {
  const struct Case {
    const char* what;
    float want;
    std::vector<float> places;  // radius 0.6 each
    int first;                  // the index of the child first afterwards
  } cases[] = {
      {"the nearer child swaps to the front", 1.0f, {0.0f, 1.0f}, 1},
      {"out of every reach nothing swaps", 3.0f, {0.0f, 1.0f}, 0},
      {"one child never swaps", 1.0f, {0.0f}, 0},
      {"ties go to the earlier child", 0.5f, {0.0f, 1.0f}, 0},
  };
  for (const Case& c : cases) {
    Node* root = Make("root");
    root->SetBlendKind(Node::kAxisSwitch);
    // Driver mode makes the root's own axis position the wanted one.
    root->SetDriverMode(true);
    root->SetAxisPos(CStr("x"), c.want);
    std::vector<Node*> children;
    for (float x : c.places) children.push_back(Place(root, "c", x, 0.0f, 0.6f));
    root->Update(0.1f);
    EXPECT_EQ(root->GetChild(0), children[size_t(c.first)]) << c.what;
    EXPECT_FALSE(root->GetChild(0)->IsPaused()) << c.what;
    // After the choice the node behaves like a switch, so the children behind the first are
    // paused.
    for (int i = 1; i < root->GetChildCount(); ++i) EXPECT_TRUE(root->GetChild(i)->IsPaused()) << c.what;
  }
  // On a cyclic axis a child near 0 reaches a driver near the period's end.
  Node* root = Make("root");
  root->SetBlendKind(Node::kAxisSwitch);
  root->SetDriverMode(true);
  // "far" is appended first, so "near" can only get to the front by a swap. The short way from 350
  // to 5 is 15, within the radius of 30, while 180 is 170 away. Measured without the period, 5
  // would be 345 away and nothing would swap.
  Node* far = Place(root, "far", 180.0f, 0.0f, 30.0f);
  Node* near = Place(root, "near", 5.0f, 0.0f, 30.0f);
  root->SetAxisPeriod(CStr("x"), 360.0f);
  root->SetAxisPos(CStr("x"), 350.0f);
  root->Update(0.1f);
  EXPECT_EQ(root->GetChild(0), near);
  EXPECT_NE(root->GetChild(0), far);
}

// The radii add up to 2.2, so neighbours 2 apart overlap, while a and c are about 2.83 apart and
// do not. One update moves the follow position by 1 * 0.5 = 0.5: along x towards b when there are
// paths, or along the diagonal, about 0.354 on each axis, when there are none.
TEST_F(BlendKindsTest, AnAxisBlendFollowsItsDriverAlongTheReachPaths) {
  // a (0, 0), b (2, 0) and c (2, 2) overlap pairwise along a-b and b-c only.
  const struct Case {
    const char* what;
    bool reachLists;
    float transSpeed;
    float x, y;  // the follow position after one update of 0.5 s towards (2, 2)
  } cases[] = {
      {"through the first hop of the cheapest path", true, 1.0f, 0.5f, 0.0f},
      {"straight without reach lists", false, 1.0f, 0.5f / std::sqrt(2.0f), 0.5f / std::sqrt(2.0f)},
      {"a trans speed of 0 snaps", true, 0.0f, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    Node* root = Make("root");
    root->SetBlendKind(Node::kAxisBlend);
    root->SetDriverMode(true);
    root->SetTransSpeed(c.transSpeed);
    // The first position set on an axis is also where the follow position starts. Setting (0, 0)
    // before (2, 2) is what leaves the node a way to travel.
    root->SetAxisPos(CStr("x"), 0.0f);
    root->SetAxisPos(CStr("y"), 0.0f);
    Node* a = Place(root, "a", 0, 0, 1.1f);
    Place(root, "b", 2, 0, 1.1f);
    Place(root, "c", 2, 2, 1.1f);
    if (c.reachLists) root->CreateReachLists();
    root->SetAxisPos(CStr("x"), 2.0f);
    root->SetAxisPos(CStr("y"), 2.0f);
    root->Update(0.5f);
    EXPECT_NEAR(root->GetFollowKeeperPos(CStr("x")), c.x, 1e-5) << c.what;
    EXPECT_NEAR(root->GetFollowKeeperPos(CStr("y")), c.y, 1e-5) << c.what;
    if (c.transSpeed > 0.0f) {
      // Both moves end 0.5 from a, inside its 1.1, and more than 1.1 from b and c.
      EXPECT_FLOAT_EQ(a->GetWeight(), 1.0f) << c.what;  // the only child in reach
    }
  }
}

// The expected weights match a closeness of 1 - distance / radius: at 0.25 idle gets 0.75 and walk
// 0.25. A child exactly one radius away gets 0, and when none is in reach the weights stay 0
// instead of being scaled up to a sum of 1.
TEST_F(BlendKindsTest, AnAxisBlendWeightsItsChildrenByCloseness) {
  const struct Case {
    const char* what;
    bool driver;
    float at;
    std::vector<float> weights;  // idle at 0, walk at 1, both radius 1
  } cases[] = {
      {"at idle", true, 0.0f, {1.0f, 0.0f}},
      {"a quarter of the way", true, 0.25f, {0.75f, 0.25f}},
      {"at walk", true, 1.0f, {0.0f, 1.0f}},
      {"beyond both", true, 3.0f, {0.0f, 0.0f}},
      {"without a driver it stays at its follow place", false, 1.0f, {1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    Node* root = Make("root");
    root->SetBlendKind(Node::kAxisBlend);
    root->SetDriverMode(c.driver);
    // A trans speed of 0 lets the follow position arrive within the single update, so the weights
    // belong to the wanted position itself.
    root->SetTransSpeed(0.0f);
    root->SetAxisPos(CStr("x"), 0.0f);
    Node* idle = Place(root, "idle", 0, 0, 1.0f);
    Node* walk = Place(root, "walk", 1, 0, 1.0f);
    root->SetAxisPos(CStr("x"), c.at);
    root->Update(0.1f);
    EXPECT_NEAR(idle->GetWeight(), c.weights[0], 1e-5) << c.what;
    EXPECT_NEAR(walk->GetWeight(), c.weights[1], 1e-5) << c.what;
  }
  // A driver higher up steers an axis blend below it.
  Node* top = Make("top");
  // Only "top" is a driver. Its x of 1 pulls the blend below from 0 to 1, where walk is at
  // distance 0 and idle a full radius away.
  top->SetDriverMode(true);
  top->SetAxisPos(CStr("x"), 1.0f);
  Node* blend = Make("blend");
  blend->SetBlendKind(Node::kAxisBlend);
  blend->SetTransSpeed(0.0f);
  blend->SetAxisPos(CStr("x"), 0.0f);
  top->AppendChild(blend);
  Node* walk = Place(blend, "walk", 1, 0, 1.0f);
  Place(blend, "idle", 0, 0, 1.0f);
  top->Update(0.1f);
  EXPECT_FLOAT_EQ(walk->GetWeight(), 1.0f);
}

TEST_F(BlendKindsTest, ReachListsLinkOverlappingChildrenByTheirCheapestPaths) {
  Node* root = Make("root");
  root->SetBlendKind(Node::kAxisBlend);
  Node* a = Place(root, "a", 0, 0, 1.1f);
  Node* b = Place(root, "b", 2, 0, 1.1f);
  Node* c = Place(root, "c", 2, 2, 1.1f);
  Node* lone = Place(root, "lone", 9, 9, 0.5f);
  root->CreateReachLists();
  // a and b are 2 apart and their radii sum to 2.2, so they are linked. "lone" overlaps nobody and
  // gets neither neighbours nor reaches.
  ASSERT_EQ(a->GetNeighbours().size(), 1u);
  EXPECT_EQ(a->GetNeighbours()[0].node, b);
  EXPECT_FLOAT_EQ(a->GetNeighbours()[0].distance, 2.0f);
  EXPECT_EQ(b->GetNeighbours().size(), 2u);
  EXPECT_TRUE(lone->GetNeighbours().empty());
  ASSERT_EQ(a->GetReaches().size(), 2u);
  // The first reach leads to b, the second to c. Its path names each hop's target with the length
  // of that hop, and the hops add up: 2 + 2 = 4.
  const auto& toC = a->GetReaches()[1];
  ASSERT_EQ(toC.path.size(), 2u);
  EXPECT_EQ(toC.path[0].node, b);
  EXPECT_FLOAT_EQ(toC.path[0].length, 2.0f);
  EXPECT_EQ(toC.path[1].node, c);
  EXPECT_FLOAT_EQ(toC.path[1].length, 2.0f);
  EXPECT_FLOAT_EQ(toC.length, 4.0f);
  EXPECT_TRUE(lone->GetReaches().empty());
  // A second call appends to the neighbour lists and rebuilds the reaches.
  root->CreateReachLists();
  // b is now listed twice among the neighbours, while the reaches are still one to b and one to c.
  // Code that builds the lists again has to expect the duplicates.
  EXPECT_EQ(a->GetNeighbours().size(), 2u);
  EXPECT_EQ(a->GetReaches().size(), 2u);
  // A child that leaves takes its links along.
  root->RemoveChild(b);
  // Both entries for b go, and the reach to c goes too because its path led through b.
  EXPECT_TRUE(a->GetNeighbours().empty());
  EXPECT_TRUE(a->GetReaches().empty());
  EXPECT_TRUE(b->GetNeighbours().empty());
  // Other kinds build nothing.
  Node* plain = Make("plain");
  // The two children lie on the same spot, so they would be linked if the parent were an axis
  // blend.
  Node* p1 = Place(plain, "p1", 0, 0, 1.0f);
  Place(plain, "p2", 0, 0, 1.0f);
  plain->CreateReachLists();
  EXPECT_TRUE(p1->GetNeighbours().empty());
}

}  // namespace
