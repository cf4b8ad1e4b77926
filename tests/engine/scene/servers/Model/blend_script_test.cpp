// The script class "cAnimationBlendNode": its rows, its receiver and argument checks, the
// indexed queries, the debug dump and what scripts see of destroyed nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using Node = tln::cAnimationBlendNode;

// The tests call the nodes through script globals: "n" is the root for every test, while "c", "m"
// and "d" are set where they are needed. C++ keeps ownership of the nodes except where a test
// makes one loose.
class BlendScriptTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    tln_test::SkeletonBlockSpec spec = tln_test::SkeletonBlockSpec::Chain({"a", "b", "c"});
    // The order gives the indices the scripts see: "walk" is 0 and "idle" is 1. 31 frames last 1
    // s, the length a later case reads back.
    spec.animations = {{"walk", 31}, {"idle", 31}};
    block = tln_test::WriteSkeletonBlock(spec);
    ASSERT_TRUE(skeleton.Load(CStr("m"), block.data(), block.size()));
    root = Make("root");
    tln_test::SetGlobalObject(State(), "n", root);
  }
  void TearDown() override {
    // The globals are cleared before the nodes are freed, so no script name still refers to a node
    // while it is being destroyed. A test that publishes an object under another name has to add
    // that name here.
    for (const char* g : {"n", "c", "m", "d"}) tln_test::SetGlobalObject(State(), g, nullptr);
    nodes.clear();
    ScriptServerTest::TearDown();
  }
  Node* Make(const char* name) {
    nodes.push_back(std::make_unique<Node>(&skeleton, 0));
    nodes.back()->SetName(CStr(name));
    return nodes.back().get();
  }
  // The values a chunk returns are joined with commas: nil appears as "nil", an empty string as
  // nothing between its commas, and a call that returns no value at all gives "". The expectations
  // rely on telling these apart.
  std::string Eval(const std::string& code) { return tln_test::EvalAllOn(State(), code); }

  tln_test::Bytes block;
  tln::cSkeleton skeleton;
  std::vector<std::unique_ptr<Node>> nodes;
  // Not an owner: it points into "nodes" and is dangling once TearDown has cleared them.
  Node* root = nullptr;
};

TEST_F(BlendScriptTest, TheClassRegistersItsRowsInOrder) {
  // Each row holds a method's name, return text and argument text. The comparison covers order as
  // well as content, so a method that is added, moved or given another signature must be changed
  // here too, and the count below with it.
  const std::vector<std::vector<std::string>> golden = {
      {"SetName", "void", "string name"},
      {"GetName", "string", "void"},
      {"SetType", "void", "int type"},
      {"GetType", "int", "void"},
      {"SetBlendTime", "void", "float seconds"},
      {"GetBlendTime", "float", "void"},
      {"SetTransSpeed", "void", "float seconds"},
      {"SetWeight", "void", "float weight"},
      {"GetWeight", "float", "void"},
      {"SetIsLooped", "void", "bool looped"},
      {"SetIsLoopedNodeAndChildren", "void", "bool looped"},
      {"GetIsLooped", "bool", "void"},
      {"SetIsPaused", "void", "bool paused"},
      {"GetIsPaused", "bool", "void"},
      {"IsPlaying", "bool", "void"},
      {"SetOrigin", "void", "CVector origin"},
      {"GetOrigin", "CVector", "void"},
      {"SetRotation", "void", "Quaternion rotation"},
      {"GetRotation", "Quaternion", "void"},
      {"SetTransformationFlagOnlyRoot", "void", "void"},
      {"ClearTransformationFlagOnlyRoot", "void", "void"},
      {"SetTransformationFlagOnlyBones", "void", "void"},
      {"ClearTransformationFlagOnlyBones", "void", "void"},
      {"AddTranslationFuncKnot", "void", "float key, CVector value"},
      {"AddRotationFuncKnotByQuaternion", "void", "float key, Quaternion value"},
      {"AddRotationFuncKnotByVectors", "void", "float key, CVector from, CVector to, CVector axis"},
      {"SetAnimation", "void", "int animation"},
      {"SetAnimationByName", "int", "string name"},
      {"SetAnimationRunningTime", "void", "float seconds"},
      {"SetAnimationSpeed", "void", "float speed"},
      {"GetAnimationName", "string", "void"},
      {"GetAnimationIndex", "int", "void"},
      {"GetAnimationIsLooped", "bool", "void"},
      {"GetAnimationPlayCount", "int", "void"},
      {"GetAnimationRunningTime", "float", "void"},
      {"GetAnimationSpeed", "float", "void"},
      {"GetAnimationLength", "float", "void"},
      {"GetMaxAxisPos", "float", "string axis"},
      {"GetMinAxisPos", "float", "string axis"},
      {"SetActionTag", "void", "string tag"},
      {"GetActionTag", "string", "void"},
      {"SetRangeFunctionName", "void", "string axis, string name"},
      {"GetRangeFunctionName", "string", "string axis"},
      {"GetActiveBehaviorList", "table", "void"},
      {"SetHasBehavior", "void", "bool has"},
      {"GetHasBehavior", "bool", "void"},
      {"OnEvent", "void", "string event, float value, table params"},
      {"AddDecision", "void", "string input, string node"},
      {"AddInitDecision", "void", "string input, string node"},
      {"GetDecisionList", "table", "void"},
      {"GetDecisionByInputName", "string", "string input"},
      {"AddEvent", "void", "string event, float time, table params"},
      {"SetAxisPos", "void", "string axis, float position"},
      {"GetAxisPos", "float", "string axis"},
      {"GetFollowKeeperPos", "float", "string axis"},
      {"SetAxisPeriod", "void", "string axis, float period"},
      {"GetAxisPeriod", "float", "string axis"},
      {"SetRadius", "void", "float radius"},
      {"GetRadius", "float", "void"},
      {"SetDriverMode", "void", "bool driver"},
      {"GetDriverMode", "bool", "void"},
      {"SetRotationKeeperMode", "void", "bool keeper"},
      {"GetRotationKeeperMode", "bool", "void"},
      {"GetRotationKeeper", "cAnimationBlendNode", "void"},
      {"DeleteSelf", "void", "void"},
      {"InsertChild", "void", "cAnimationBlendNode child"},
      {"AppendChild", "void", "cAnimationBlendNode child"},
      {"RemoveChild", "void", "cAnimationBlendNode child"},
      {"CreateReachLists", "void", "void"},
      {"GetParent", "cAnimationBlendNode", "void"},
      {"GetNumChildren", "int", "void"},
      {"GetFirstChild", "cAnimationBlendNode", "void"},
      {"GetNextChild", "cAnimationBlendNode", "void"},
      {"SearchByName", "cAnimationBlendNode", "string name"},
      {"SearchByTag", "table", "string tag"},
      {"SelectTopByName", "cAnimationBlendNode", "string name"},
      {"SelectTopWithoutBlend", "cAnimationBlendNode", "string name"},
      {"SelectBranchByName", "void", "string name"},
      {"SetBlendMask", "void", "cAnimationBlendMask mask"},
      {"GetBlendMask", "cAnimationBlendMask", "void"},
      {"SetMaskWeight", "void", "float weight"},
      {"GetMaskWeight", "float", "void"},
      {"PrintDebugInfo", "void", "void"},
      {"GetAxisNumber", "int", "void"},
      {"GetEventNumber", "int", "void"},
      {"GetDecisionNumber", "int", "void"},
      {"GetInitDecisionNumber", "int", "void"},
      {"GetAxisAtNumberName", "string", "int index"},
      {"GetAxisAtNumberPos", "float", "int index"},
      {"GetAxisAtNumberPer", "float", "int index"},
      {"GetEventAtNumberName", "string", "int index"},
      {"GetEventAtNumberTime", "float", "int index"},
      {"GetEventAtNumberParams", "table", "int index"},
      {"GetSiblingAtInd", "string", "int index"},
      {"GetDecisionAtInd", "string", "int index"},
      {"GetInitDecisionNameAtInd", "string", "int index"},
      {"GetInitDecisionNodeNameAtInd", "string", "int index"},
  };
  ASSERT_EQ(golden.size(), 97u);
  std::vector<std::vector<std::string>> got;
  // The entry table has no stored length; a null name ends it.
  for (const tln::ScriptEntry* e = Node::StaticClass().m_entries; e->name; ++e) {
    EXPECT_EQ(e->isProperty, 0) << e->name;
    EXPECT_STREQ(e->helpText, "") << e->name;
    got.push_back({e->name, e->returnText, e->argumentText});
  }
  EXPECT_EQ(got, golden);
  // The node class sits directly under the scriptable base class, and neither it nor the mask
  // class has a create function.
  EXPECT_EQ(Node::StaticClass().m_fnGetParent(), &tln::IScriptable::StaticClass());
  EXPECT_EQ(Node::StaticClass().m_fnCreateObject, nullptr);
  EXPECT_STREQ(tln::cAnimationBlendMask::StaticClass().m_name, "cAnimationBlendMask");
  EXPECT_EQ(tln::cAnimationBlendMask::StaticClass().m_fnCreateObject, nullptr);
}

// Methods are called with a dot, so the receiver is an ordinary first argument and can be
// anything: a table, a number, nil, a string, a boolean or an object of another class. None of
// these may be taken for a node.
TEST_F(BlendScriptTest, AnotherReceiverChangesNothingAndAnswersNothing) {
  tln::cAnimationBlendMask mask(&skeleton);
  tln_test::SetGlobalObject(State(), "m", &mask);
  const char* calls[] = {"n.SetName({}, 'x')", "n.SetWeight(5, 0.5)", "n.SetName(m, 'x')", "n.GetName(nil)",
                         "n.GetNumChildren('n')", "n.SearchByTag(m, 't')", "n.GetAxisAtNumberName(1, 0)",
                         "n.SetAxisPos(true, 'x', 1)", "n.DeleteSelf(m)"};
  // An empty result means that no value came back, not even nil, which would show as "nil".
  for (const char* call : calls) EXPECT_EQ(Eval(std::string("return ") + call), "") << call;
  EXPECT_EQ(root->GetName(), CStr("root"));
  // The call with true as its receiver named the axis "x". A count of 0 shows that it did not land
  // on the root.
  EXPECT_EQ(root->GetAxisCount(), 0);
  // Node and mask arguments of another class count as none.
  EXPECT_EQ(Eval("n:AppendChild(m) n:InsertChild({}) n:SetBlendMask(n) return n:GetNumChildren()"), "0");
  // The node passed as a mask counted as none, just as the mask and the table passed as children
  // did.
  EXPECT_EQ(root->GetBlendMask(), nullptr);
}

// The cases run in order on the same root and build on each other. "bare" is event 1 because
// "step" was added as event 0, and the later rows need the child that an earlier one appended.
// Moving or removing a row changes what the rows after it see.
TEST_F(BlendScriptTest, MethodsReadAndAnswerThroughTheirFields) {
  Node* child = Make("child");
  tln_test::SetGlobalObject(State(), "c", child);
  // Bad input has fixed answers. An unknown animation name or an index beyond the two animations
  // leaves -1, even if one was set before. A number out of range gives an empty string for names
  // and nil for positions, periods and parameters. Something that is not a vector reads as (0, 0),
  // and nil as a rotation gives w = 1. Appending a node's own ancestor is refused, so
  // c:AppendChild(n) leaves c without children and n without a parent.
  const struct {
    const char* code;
    const char* want;
  } cases[] = {
      {"return n:SetAnimationByName('idle'), n:GetAnimationName()", "1,idle"},
      {"return n:SetAnimationByName('fly'), n:GetAnimationIndex()", "-1,-1"},
      {"n:SetAnimation(7) return n:GetAnimationIndex()", "-1"},
      {"n:SetAnimation(0) return n:GetAnimationName(), n:GetAnimationLength()", "walk,1"},
      {"n:SetRangeFunctionName('Y', 'lean') return n:GetRangeFunctionName('Y'), n:GetRangeFunctionName('W')", "lean,"},
      {"n:SetAxisPos('speed', 0.5) n:SetAxisPeriod('dir', 360) return n:GetAxisNumber(), n:GetAxisAtNumberName(1), "
       "n:GetAxisAtNumberPer(1), n:GetAxisAtNumberPos(0)",
       "2,dir,360,0.5"},
      {"return n:GetAxisAtNumberName(2), n:GetAxisAtNumberPos(2), n:GetAxisAtNumberPer(-1)", ",nil,nil"},
      {"return n:GetAxisPeriod('none'), n:GetAxisPos('none')", "-1,0"},
      {"return n:GetDecisionAtInd(0), n:GetSiblingAtInd(0), n:GetInitDecisionNameAtInd(0), "
       "n:GetInitDecisionNodeNameAtInd(0)",
       ",,,"},
      {"n:AddDecision('hit', 'fall') n:AddInitDecision('INI_DCS_DEFAULT', 'idle') return n:GetDecisionAtInd(0), "
       "n:GetSiblingAtInd(0), n:GetInitDecisionNameAtInd(0), n:GetInitDecisionNodeNameAtInd(0), "
       "n:GetDecisionList().hit, n:GetDecisionByInputName('hit'), n:GetDecisionAtInd(1)",
       "hit,fall,INI_DCS_DEFAULT,idle,fall,fall,"},
      {"n:AddEvent('step', 0.5, {foot = 'left'}) local p = n:GetEventAtNumberParams(0) p.foot = 'right' "
       "return n:GetEventNumber(), n:GetEventAtNumberName(0), n:GetEventAtNumberTime(0), "
       "n:GetEventAtNumberParams(0).foot, n:GetEventAtNumberName(1), n:GetEventAtNumberParams(1)",
       "1,step,0.5,left,,nil"},
      {"n:AddEvent('bare', 1) return n:GetEventAtNumberParams(1) ~= nil", "true"},
      {"n:AppendChild(c) return n:GetNumChildren(), n:GetFirstChild():GetName(), n:GetNextChild(), "
       "c:GetParent():GetName()",
       "1,child,nil,root"},
      {"c:AppendChild(n) return c:GetNumChildren(), n:GetParent()", "0,nil"},
      {"c:SetActionTag('t') local t = n:SearchByTag('t') return table.getn(t), t[1]:GetName(), n:SearchByName('child'):GetName()",
       "1,child,child"},
      {"n:SetOrigin(5) local o = n:GetOrigin() return o.x, o.y", "0,0"},
      {"n:SetRotation(nil) return n:GetRotation().w", "1"},
  };
  // The "step" row changes the table it was handed and then asks again: "left" is still there, so
  // a script gets a copy of an event's parameters and cannot edit the event through it.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.want) << c.code;
}

// The parent keeps its own record of children that have a mask, so each change of a child's mask
// must be matched there. The test reads the mask on the child and the count on the parent after
// each step.
TEST_F(BlendScriptTest, ClearingAMaskTakesTheParentsEntryAlong) {
  Node* child = Make("child");
  root->AppendChild(child);
  tln::cAnimationBlendMask mask(&skeleton);
  tln_test::SetGlobalObject(State(), "c", child);
  tln_test::SetGlobalObject(State(), "m", &mask);
  // Comparing with "m" shows that the script gets the same mask object back, not a new wrapper
  // that is unequal to it.
  EXPECT_EQ(Eval("c:SetBlendMask(m) return c:GetBlendMask() == m"), "true");
  EXPECT_EQ(root->GetMaskedChildCount(), 1);
  EXPECT_EQ(Eval("c:SetBlendMask(nil) return c:GetBlendMask()"), "nil");
  EXPECT_EQ(root->GetMaskedChildCount(), 0);
  // A mask that goes first takes itself out of its nodes.
  {
    auto gone = std::make_unique<tln::cAnimationBlendMask>(&skeleton);
    // The mask dies at the end of this block while the child still uses it. Its destructor has to
    // clear the child's pointer and the parent's entry, or both would refer to freed memory.
    child->SetBlendMask(gone.get());
  }
  EXPECT_EQ(child->GetBlendMask(), nullptr);
  EXPECT_EQ(root->GetMaskedChildCount(), 0);
}

// With radii of 1 the two children overlap at a distance of 1.5, so each has one reach with a path
// of a single hop. That gives the dump one line of every sort for each child.
TEST_F(BlendScriptTest, TheDebugDumpListsChildrenReachesAndPaths) {
  root->SetBlendKind(Node::kAxisBlend);
  Node* a = Make("a");
  Node* b = Make("b");
  for (Node* n : {a, b}) {
    n->SetRadius(1.0f);
    root->AppendChild(n);
  }
  a->SetAxisPos(CStr("x"), 0.0f);
  b->SetAxisPos(CStr("x"), 1.5f);
  // The positions and radii must be set before this call, since the links are worked out from them
  // here. The dump prints what was stored.
  root->CreateReachLists();
  tln_test::LogTail log;
  Eval("n:PrintDebugInfo()");
  const std::string text = log.Text();
  const char* lines[] = {"node root", "    child a", "        reach b length = 1.500",
                         "            pathlength = 1.500 path = b,", "    child b", "        reach a length = 1.500",
                         "            pathlength = 1.500 path = a,"};
  // Each search starts where the previous line was found, so the lines must come in this order.
  // After a miss the position stays, and one absent line does not make the following ones fail as
  // well.
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << text;
    if (found != std::string::npos) at = found;
  }
}

TEST_F(BlendScriptTest, ADeletedNodeIsDetachedAndReadsAsNoObject) {
  // Owned by the script: made loose, so that DeleteSelf frees it.
  Node* loose = new Node(&skeleton, 0);
  // This node is not in "nodes". DeleteSelf frees it, and a node the fixture also owned would be
  // freed again in TearDown.
  loose->SetName(CStr("loose"));
  root->AppendChild(loose);
  Node* below = Make("below");
  loose->AppendChild(below);
  tln_test::SetGlobalObject(State(), "d", loose);
  // The second value is asked for with a dot and "d" as the receiver. The answer is "0" and
  // nothing after it: the script variable still exists but counts as no object, so the call
  // returns no value.
  EXPECT_EQ(Eval("d:DeleteSelf() return n:GetNumChildren(), n.GetName(d)"), "0");
  // Deleting a node frees that node alone. Its child loses its parent and stays alive with its
  // owner, here the fixture.
  EXPECT_EQ(below->GetParent(), nullptr);  // detached, not destroyed
  EXPECT_EQ(below->GetName(), CStr("below"));
  // A model's own tree refuses.
  Node* kept = Make("n1");
  // The flag makes DeleteSelf refuse, so this node can belong to the fixture. It still answers to
  // its name afterwards, and the root counts 1 child because the loose one has gone.
  kept->SetKeptByModel(true);
  root->AppendChild(kept);
  tln_test::SetGlobalObject(State(), "d", kept);
  tln_test::LogTail log;
  EXPECT_EQ(Eval("d:DeleteSelf() return d:GetName(), n:GetNumChildren()"), "n1,1");
  EXPECT_TRUE(log.Has("DeleteSelf: the node 'n1' belongs to the model's own tree and is not deleted"));
}

TEST_F(BlendScriptTest, AnAbsentAnimationNameWarns) {
  tln_test::LogTail log;
  // A wrong name does not raise a script error: the caller gets -1, and the warning in the log
  // carries the name that was asked for.
  EXPECT_EQ(Eval("return n:SetAnimationByName('fly')"), "-1");
  EXPECT_TRUE(log.Has("warning: animation <fly> is absent"));
}

}  // namespace
