// Events offered into a blend tree, decisions, selections and the behaviour lists told to the
// scripts' "g_ObjContainer", which records what it is told.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/model_file.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using Node = tln::cAnimationBlendNode;

// Stands in for the scripts' container. A behaviour report becomes one entry such as
// "F:Look|S:B|R:Move", another event "name@node", and a callback "cb:node:event:number". The
// callback returns handles[node], which is nil until a test sets it, so by default each node
// leaves its event unhandled.
constexpr const char* kContainer = R"(
g_ObjContainer = {seen = {}, handles = {}}
function g_ObjContainer.ProcessEvent(id, name, id2, params)
  if name == "EVN_UPDATE_BEHAVIORS" then
    table.insert(g_ObjContainer.seen, "F:" .. table.concat(params.Finished, " ") .. "|S:" ..
                 table.concat(params.Started, " ") .. "|R:" .. table.concat(params.Relinked, " "))
  else
    table.insert(g_ObjContainer.seen, name .. "@" .. tostring(params.BlendNodeName))
  end
end
function g_ObjContainer.BehaviorCallbackForAnimNode(node, event, id, number, params)
  table.insert(g_ObjContainer.seen, "cb:" .. node .. ":" .. event .. ":" .. number)
  return g_ObjContainer.handles[node]
end
)";

// Owns the nodes a test makes through unique_ptr, while the tree links them by plain pointers.
// Nodes the tree creates itself are not in that list and need the extra pass in Clear.
class BlendSelectTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ASSERT_EQ(Server()->ExecuteString(kContainer, "container"), 0);
    tln_test::SkeletonBlockSpec spec = tln_test::SkeletonBlockSpec::Chain({"a", "b"});
    // The order fixes the animation indices the tests use: 0 is "walk" and 1 is "idle".
    spec.animations = {{"walk", 31}, {"idle", 31}};
    block = tln_test::WriteSkeletonBlock(spec);
    ASSERT_TRUE(skeleton.Load(CStr("m"), block.data(), block.size()));
  }
  void TearDown() override {
    // The nodes go first, while the script state and the skeleton they point to still exist. The
    // global is then dropped before the base class tears down.
    Clear();
    Server()->ExecuteString("g_ObjContainer = nil", "container");
    ScriptServerTest::TearDown();
  }
  // The test's nodes, with the fading copies the selections made (those belong to the tree).
  void Clear() {
    for (auto& n : nodes) {
      // Counts down, so a copy leaving its parent cannot shift the children still to be visited.
      for (int i = n->GetChildCount() - 1; i >= 0; --i) {
        if (n->GetChild(i)->IsTemporary()) Node::DeleteTree(n->GetChild(i));
      }
    }
    nodes.clear();
  }
  // Appends to the parent, so the first child made under a switch is its child 0, the active one.
  // The weight starts at 1 for active and inactive children alike; a test that wants a faded-out
  // child has to set 0 itself.
  Node* Make(const char* name, Node* parent = nullptr, int kind = Node::kPlain, bool behaviour = false) {
    nodes.push_back(std::make_unique<Node>(&skeleton, 0));
    Node* n = nodes.back().get();
    n->SetName(CStr(name));
    n->SetBlendKind(kind);
    n->SetHasBehaviour(behaviour);
    n->SetWeight(1.0f);
    if (parent) parent->AppendChild(n);
    return n;
  }
  // Joins the recorded entries with commas and empties the list, so each call returns what was
  // told since the one before. Tests also call it just to discard earlier entries.
  std::string Seen() {
    return tln_test::EvalOn(State(), "local s = table.concat(g_ObjContainer.seen, ',') "
                                     "g_ObjContainer.seen = {} return s");
  }
  void Handles(const char* node) {
    ASSERT_EQ(Server()->ExecuteString((std::string("g_ObjContainer.handles['") + node + "'] = true").c_str(), "h"), 0);
  }
  // A null name leaves BlendNodeName out of the table altogether, which offers the event to the
  // active path instead of one named node.
  tln::Table Target(const char* name) {
    tln::Table t;
    if (name) t.SetByName(CStr("BlendNodeName"), tln::FuncArg(CStr(name)));
    return t;
  }

  tln_test::Bytes block;
  tln::cSkeleton skeleton;
  std::vector<std::unique_ptr<Node>> nodes;
};

TEST_F(BlendSelectTest, EventsReachTheActivePathAndNodesActOnlyWhenUnhandled) {
  // The tree is a switch root over A (a1, a2) and B (b1), with A active and deciding "go" -> B. In
  // the first case a1, a2 and A all answer nil, so A's decision brings B to the front. In the
  // second a2 answers true: A's own callback is not reached and A stays in front.
  const struct Case {
    const char* what;
    const char* target;
    const char* handler;  // the behaviour whose script answers true
    std::string seen;
    const char* activeAfter;  // root's first child afterwards
  } cases[] = {
      {"children on the active path first, every one; then the decision", nullptr, nullptr,
       "cb:a1:go:2,cb:a2:go:2,cb:A:go:2", "B"},
      {"a handled event stops the parent's decision", nullptr, "a2", "cb:a1:go:2,cb:a2:go:2", "A"},
      {"a node in an inactive branch does not see it", "b1", nullptr, "", "A"},
      {"a named node acts itself", "A", nullptr, "cb:A:go:2", "B"},
  };
  for (const Case& c : cases) {
    Clear();
    Server()->ExecuteString("g_ObjContainer.handles = {}", "h");
    Node* root = Make("root", nullptr, Node::kSwitch);
    Node* a = Make("A", root, Node::kPlain, true);
    Make("a1", a, Node::kPlain, true);
    Make("a2", a, Node::kPlain, true);
    Node* b = Make("B", root);
    Make("b1", b, Node::kPlain, true);
    a->AddDecision(CStr("go"), CStr("B"));
    if (c.handler) Handles(c.handler);
    // Discards what building the tree recorded, so the next read holds the dispatch alone.
    Seen();
    const bool handled = root->DispatchEvent(CStr("go"), 2.0f, Target(c.target));
    EXPECT_EQ(handled, c.handler != nullptr) << c.what;  // a decision never counts
    std::string seen = Seen();
    // The selection's behaviour report follows the calls; only the calls matter here.
    seen = seen.substr(0, seen.find(",F:"));
    // With no callback before it, the report is the first entry and has no comma in front, so the
    // cut above misses it. Such a string holds no calls at all.
    if (seen.rfind("F:", 0) == 0) seen.clear();
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_EQ(root->GetChild(0)->GetName(), CStr(c.activeAfter)) << c.what;
  }
}

// Follows the weights and running times through two kinds of reselection: a child that is fully
// faded in, and one caught in the middle of its fade.
TEST_F(BlendSelectTest, SelectingWithAFadeRestartsOrFadesInAgain) {
  Node* root = Make("root", nullptr, Node::kSwitch);
  Node* walk = Make("walk", root);
  walk->SetAnimationIndex(0);
  walk->SetIsLooped(true);
  Node* idle = Make("idle", root);
  idle->SetAnimationIndex(1);
  // Starts faded out, so that selecting it later has a fade to run from 0.
  idle->SetWeight(0.0f);
  root->Update(0.0f);
  root->Update(0.5f);
  ASSERT_FLOAT_EQ(walk->GetAnimationRunningTime(), 0.5f);
  // The active child at full weight: a copy fades out, the child starts again at full weight.
  EXPECT_EQ(root->SelectTopByName(CStr("walk")), walk);
  // walk and idle keep places 0 and 1, and the fading copy is appended behind them at 2.
  ASSERT_EQ(root->GetChildCount(), 3);
  Node* copy = root->GetChild(2);
  EXPECT_TRUE(copy->IsTemporary());
  EXPECT_EQ(copy->GetName(), CStr("walk1"));
  root->Update(0.1f);
  EXPECT_FLOAT_EQ(walk->GetWeight(), 1.0f);
  EXPECT_FLOAT_EQ(walk->GetAnimationRunningTime(), 0.1f);  // from 0
  EXPECT_EQ(root->GetChildCount(), 2);  // the copy fell to 0 and went
  // A partly faded-in child starts its fade again from 0.
  EXPECT_EQ(root->SelectTopByName(CStr("idle")), idle);
  // Selecting moves the child to the front, since place 0 is what makes a switch's child active.
  // The child it replaces is paused.
  EXPECT_EQ(root->GetChild(0), idle);
  EXPECT_TRUE(walk->IsPaused());
  root->Update(0.1f);
  EXPECT_NEAR(idle->GetWeight(), 0.4f, 1e-5);
  EXPECT_EQ(root->SelectTopByName(CStr("idle")), idle);
  EXPECT_EQ(idle->GetBlendElapsed(), 0.0f);
  // The copy is again the last child; it fades out from the state idle had reached.
  Node* fading = root->GetChild(root->GetChildCount() - 1);
  EXPECT_TRUE(fading->IsTemporary());
  root->Update(0.1f);
  // The same 0.4 as after the first 0.1 step: the fade ran again from 0. Had it gone on from where
  // it was, the weight would now be higher.
  EXPECT_NEAR(idle->GetWeight(), 0.4f, 1e-5);
  // Names nothing has select nothing.
  EXPECT_EQ(root->SelectTopByName(CStr("nobody")), nullptr);
  EXPECT_EQ(root->SelectTopWithoutBlend(CStr("nobody")), nullptr);
}

// The default child starts as the second child with weight 0, so its place, weight and elapsed
// time all have to change for the checks to hold.
TEST_F(BlendSelectTest, ASelectedSwitchTakesItsDefaultChildAtOnce) {
  Node* root = Make("root", nullptr, Node::kSwitch);
  Make("sit", Make("stand", root));
  Node* moving = Make("moving", root, Node::kSwitch);
  Make("walk", moving);
  Node* idle = Make("idle", moving);
  idle->SetWeight(0.0f);
  // An elapsed time equal to this blend time means the fade counts as finished, which is how the
  // test tells an immediate switch from one just begun.
  idle->SetBlendTime(0.3f);
  moving->AddInitDecision(CStr("INI_DCS_DEFAULT"), CStr("idle"));
  EXPECT_EQ(root->SelectTopWithoutBlend(CStr("moving")), moving);
  EXPECT_EQ(root->GetChild(0), moving);
  EXPECT_EQ(moving->GetChild(0), idle);
  EXPECT_EQ(idle->GetWeight(), 1.0f);
  EXPECT_FLOAT_EQ(idle->GetBlendElapsed(), 0.3f);  // no fade
  // Below a switch only the active child is searched: "sit" under "stand" is out of reach,
  // "walk" is a child of the active "moving".
  EXPECT_EQ(root->SelectTopWithoutBlend(CStr("sit")), nullptr);
  Node* walk = root->SelectTopWithoutBlend(CStr("walk"));
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->GetName(), CStr("walk"));
  EXPECT_EQ(moving->GetChild(0), walk);
}

// Move exists under both A and B, Look only under A, and Aim only under B. Comparing the old and
// new behaviours by name gives Look as finished and Move as relinked, though the two Move nodes
// are different objects.
TEST_F(BlendSelectTest, BehavioursCarriedOverAreRelinkedNotFinished) {
  Node* root = Make("root", nullptr, Node::kSwitch);
  Node* a = Make("A", root);
  Make("Move", a, Node::kPlain, true);
  Make("Look", a, Node::kPlain, true);
  Node* b = Make("B", root, Node::kSwitch, true);
  Node* inner = Make("inner", b);
  Make("Move", inner, Node::kPlain, true);
  Make("Aim", inner, Node::kPlain, true);
  Seen();
  root->SelectTopByName(CStr("B"));
  // Started: a switch with behaviour stops the walk at itself.
  EXPECT_EQ(Seen(), "F:Look|S:B|R:Move");
  std::vector<CStr> active;
  // Unlike the started list, this walk goes on below B and names the children before their parent,
  // so Aim appears here although it was not reported as started.
  root->GetActiveBehaviorList(active);
  EXPECT_EQ(active, (std::vector<CStr>{CStr("Move"), CStr("Aim"), CStr("B")}));
}

TEST_F(BlendSelectTest, TagsAndBranchesAreFoundByName) {
  Node* root = Make("root", nullptr, Node::kSwitch);
  Node* a = Make("A", root);
  Node* b = Make("B", root, Node::kSwitch);
  Node* b1 = Make("b1", b);
  Node* b2 = Make("b2", b);
  b2->SetAnimationIndex(1);  // "idle"
  a->SetActionTag(CStr("t"));
  Make("a1", a)->SetActionTag(CStr("t"));
  b1->SetActionTag(CStr("t"));
  std::vector<Node*> tagged;
  // a1 carries the tag too but is missing from the result, because the search does not go below a
  // node that matched. b1 is found although B is not the active child.
  root->SearchByTag(CStr("t"), tagged);
  EXPECT_EQ(tagged, (std::vector<Node*>{a, b1}));
  // By animation name, through both switches on the way.
  root->SelectBranchByName(CStr("idle"));
  // b2 lies in the inactive branch, so both switches have to turn: root brings B to the front and
  // B brings b2 to the front.
  EXPECT_EQ(root->GetChild(0), b);
  EXPECT_EQ(b->GetChild(0), b2);
  EXPECT_EQ(b2->GetWeight(), 1.0f);  // the lower switch without a fade
  root->SelectBranchByName(CStr("nothing"));
  EXPECT_EQ(root->GetChild(0), b);
  // Decisions need both names; the first match wins.
  a->AddDecision(CStr(""), CStr("x"));
  a->AddDecision(CStr("e"), CStr("first"));
  a->AddDecision(CStr("e"), CStr("second"));
  // Both "e" entries are stored; a repeated input name is not refused, and the lookup answers with
  // the earlier one.
  EXPECT_EQ(a->GetDecisions().size(), 2u);
  EXPECT_EQ(a->GetDecisionByInputName(CStr("e")), CStr("first"));
  EXPECT_EQ(a->GetDecisionByInputName(CStr("f")), CStr(""));
}

// The two "legs" nodes share a name but not a parent. That name is what pairs them when B replaces
// A.
TEST_F(BlendSelectTest, TheNewBranchTakesOverSameNamedStateAndTheTurn) {
  Node* root = Make("root", nullptr, Node::kSwitch);
  Node* a = Make("A", root);
  Node* legsA = Make("legs", a);
  legsA->SetAnimationIndex(0);
  Node* b = Make("B", root);
  Node* legsB = Make("legs", b);
  legsB->SetAnimationIndex(0);
  legsA->SetAnimationRunningTime(0.6f);
  legsA->SetWeight(0.7f);
  Quaternion turn;
  turn.SetAxisAngle(CVector(0, 1, 0), 0.5f);
  a->SetRotation(turn);
  root->SelectTopWithoutBlend(CStr("B"));
  // legsB was made with weight 1 and has never run, so 0.6 and 0.7 can only have come from legsA.
  // The turn passes from A itself to B.
  EXPECT_FLOAT_EQ(legsB->GetAnimationRunningTime(), 0.6f);
  EXPECT_FLOAT_EQ(legsB->GetWeight(), 0.7f);
  EXPECT_NEAR(b->GetRotation().y, turn.y, 1e-6f);
  EXPECT_TRUE(legsB->IsSynced());
  EXPECT_TRUE(a->IsPaused());
}

}  // namespace
