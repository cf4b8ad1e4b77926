// The blend tree's events reaching the scripts' "g_ObjContainer": a test table records every
// "ProcessEvent" as "<event>@<BlendNodeName>#<object id>" and claims the events its "claims"
// field names for behaviour nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using Node = tln::cAnimationBlendNode;

constexpr const char* kContainer = R"(
g_ObjContainer = {seen = {}, claims = {}}
function g_ObjContainer.ProcessEvent(id, name, id2, params)
  if name == "boom" then error("the handler failed") end
  table.insert(g_ObjContainer.seen, name .. "@" .. tostring(params.BlendNodeName) .. "#" .. id)
end
function g_ObjContainer.HasBehaviorEventHandler(node, event, id)
  return g_ObjContainer.claims[node .. ":" .. event]
end
)";

class BlendEventsTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ASSERT_EQ(Server()->ExecuteString(kContainer, "container"), 0);
    tln_test::SkeletonBlockSpec spec = tln_test::SkeletonBlockSpec::Chain({"a", "b"});
    spec.animations = {{"walk", 31}};  // 1 s
    block = tln_test::WriteSkeletonBlock(spec);
    ASSERT_TRUE(skeleton.Load(CStr("m"), block.data(), block.size()));
  }
  // The nodes go first, while the script server and the skeleton they were built over still exist.
  void TearDown() override {
    nodes.clear();
    Server()->ExecuteString("g_ObjContainer = nil", "container");
    ScriptServerTest::TearDown();
  }
  // The vector owns the node, so the returned pointer holds until TearDown. An animation of -1
  // means none.
  Node* Make(const char* name, int animation = -1) {
    nodes.push_back(std::make_unique<Node>(&skeleton, 0));
    Node* n = nodes.back().get();
    n->SetName(CStr(name));
    n->SetAnimationIndex(animation);
    return n;
  }
  // What the container has seen since the last call.
  std::string Seen() {
    // Events are joined in order of arrival and the list is emptied in the same chunk, so each
    // expectation also checks the order and covers just the updates since the previous one.
    const std::string s = tln_test::EvalOn(State(), "local s = table.concat(g_ObjContainer.seen, ',') "
                                                    "g_ObjContainer.seen = {} return s");
    return s;
  }

  tln_test::Bytes block;
  tln::cSkeleton skeleton;
  std::vector<std::unique_ptr<Node>> nodes;
};

TEST_F(BlendEventsTest, AnEventFiresOnceTheTimeHasPassedIt) {
  Node* n = Make("n", 0);
  n->SetIsLooped(true);
  n->SetObjectId(4);
  n->AddEvent(CStr("step"), 0.0f, tln::Table());
  n->AddEvent(CStr("late"), 0.5f, tln::Table());
  // The time stays at 0 here, and an event at 0.0 fires only once the time is beyond it.
  n->Update(0.0f);
  EXPECT_EQ(Seen(), "");
  n->Update(0.1f);
  EXPECT_EQ(Seen(), "step@n#4");
  n->Update(0.1f);
  EXPECT_EQ(Seen(), "");
  // The end of a pass delivers what had not fired, then "EVN_FINISHED"; wrapping a looped
  // animation re-arms neither.
  n->Update(1.0f);
  // 0.2 + 1.0 passes the end at 1 s and wraps to 0.2. "step" is missing because it fired earlier.
  EXPECT_EQ(Seen(), "late@n#4,EVN_FINISHED@n#4");
  // From 0.2 to 0.9 the time passes 0.5 again, yet "late" stays spent.
  n->Update(0.7f);
  EXPECT_EQ(Seen(), "");
  // Setting the time re-arms the events at or after it.
  n->SetAnimationRunningTime(0.3f);
  // The time goes from 0.3 to 0.6. "step" at 0.0 lies before the time that was set, so it is not
  // re-armed.
  n->Update(0.3f);
  EXPECT_EQ(Seen(), "late@n#4");
}

TEST_F(BlendEventsTest, AnAnimationsEndSendsItsEventsThenFinishedOnce) {
  Node* root = Make("root");
  Node* n = Make("n", 0);
  root->AppendChild(n);
  root->SetObjectId(9);
  n->AddEvent(CStr("near the end"), 0.95f, tln::Table());
  root->AddEvent(CStr("parent's"), 5.0f, tln::Table());
  // The empty update uses up the new nodes' restart; otherwise the 0.9 set next would be lost.
  root->Update(0.0f);
  n->SetAnimationRunningTime(0.9f);
  root->Update(0.3f);
  // 0.9 + 0.3 passes the end of the 1 s animation. The root's own event at 5.0 is delivered as
  // well, although no time gets that far, and the child's event arrives under the root's name and
  // id because no node claims it.
  EXPECT_EQ(Seen(), "near the end@root#9,parent's@root#9,EVN_FINISHED@root#9");
  EXPECT_EQ(n->GetAnimationRunningTime(), -1.0f);
  EXPECT_EQ(n->GetPlayCount(), 1);
  root->Update(0.3f);
  root->Update(0.3f);
  EXPECT_EQ(Seen(), "");
}

TEST_F(BlendEventsTest, EventsGoToTheNodeThatClaimsThem) {
  Node* root = Make("root");
  Node* mid = Make("mid");
  Node* leaf = Make("leaf", 0);
  root->AppendChild(mid);
  mid->AppendChild(leaf);
  leaf->SetIsLooped(true);
  for (const char* e : {"claimed", "decided", "unclaimed"}) leaf->AddEvent(CStr(e), 0.0f, tln::Table());
  mid->SetHasBehaviour(true);
  ASSERT_EQ(Server()->ExecuteString("g_ObjContainer.claims['mid:claimed'] = true", "claims"), 0);
  root->AddDecision(CStr("decided"), CStr("leaf"));
  root->Update(0.1f);
  // "mid" takes just the event it claims. The root has the decision for "decided" and, as the top
  // of the tree, also receives what nobody claimed. The id is -1 because none was set.
  EXPECT_EQ(Seen(), "claimed@mid#-1,decided@root#-1,unclaimed@root#-1");
}

TEST_F(BlendEventsTest, APausedSubtreeRestartsWithItsEventsRearmed) {
  Node* root = Make("root");
  Node* n = Make("n", 0);
  n->SetIsLooped(true);
  root->AppendChild(n);
  n->AddEvent(CStr("step"), 0.05f, tln::Table());
  root->Update(0.1f);
  EXPECT_EQ(Seen(), "step@root#-1");
  root->SetIsPaused(true);
  root->Update(0.5f);
  EXPECT_FLOAT_EQ(n->GetAnimationRunningTime(), 0.1f);
  root->SetIsPaused(false);
  root->Update(0.1f);
  // 0.1 rather than 0.2 shows that the time restarted from 0 on resuming, which is why "step" at
  // 0.05 fires a second time.
  EXPECT_FLOAT_EQ(n->GetAnimationRunningTime(), 0.1f);
  EXPECT_EQ(Seen(), "step@root#-1");
}

TEST_F(BlendEventsTest, AFailingHandlerIsLoggedAndTheUpdateGoesOn) {
  Node* n = Make("n", 0);
  n->SetIsLooped(true);
  n->AddEvent(CStr("boom"), 0.0f, tln::Table());
  n->AddEvent(CStr("after"), 0.0f, tln::Table());
  tln_test::LogTail log;
  n->Update(0.1f);
  // Both events fall due in the same update, so the error in the first must not stop the delivery
  // of the second.
  EXPECT_EQ(Seen(), "after@n#-1");
  // Kind 24, from the blend tree's own source, with the script server's text.
  const std::string line = log.LineWith("E scene/servers/Model/AnimationBlend[");
  EXPECT_NE(line.find("(g_ObjContainer.ProcessEvent/ @ 4): run-time script error"), std::string::npos) << log.Text();
  EXPECT_TRUE(log.Has("the handler failed"));
  EXPECT_FLOAT_EQ(n->GetAnimationRunningTime(), 0.1f);
}

}  // namespace
