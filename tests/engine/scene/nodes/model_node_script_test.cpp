// The script class "SgModelNode" as Lua sees it: its record, the fade, falloff, view and
// animation rows, the physics rows' defaults and the check of argument 1.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/script/ScriptServer.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using tln::SgModelNode;

// The tests drive one node from two sides: Lua code run through Eval calls the class's rows on the
// global "m", and C++ then reads the node's state, or sets it beforehand. The node must stay alive
// while the script can still reach it, since the global does not own it.
class ModelNodeScriptTest : public ModelNodeTest {
 protected:
  void SetUp() override {
    ModelNodeTest::SetUp();
    L = tln::ScriptServer::GetState();
    ASSERT_NE(L, nullptr);
  }
  // The nodes made in the test body are already destroyed here while the globals still name them,
  // so the globals are cleared before the base fixture is taken down.
  void TearDown() override {
    SetGlobalObject(L, "m", nullptr);
    SetGlobalObject(L, "plain", nullptr);
    ModelNodeTest::TearDown();
  }
  // Bones root and tip, one animation, two box meshes; the node is the script's "m".
  std::unique_ptr<SgModelNode> Animated() {
    SkeletonBlockSpec spec = SkeletonBlockSpec::Chain({"root", "tip"});
    spec.SetRestPose({{CVector(0, 0, 0), Quaternion()}, {CVector(0, 1, 0), Quaternion()}});
    spec.animations = {{"idle", 40}};
    ModelFileSpec bin;
    bin.skeleton = WriteSkeletonBlock(spec);
    for (const char* name : {"m0", "m1"}) bin.meshes.push_back(WriteMeshBlock(BoxMesh(name, {-1, -1, -1}, {1, 1, 1})));
    auto node = NodeOf(AddModel("animated", bin));
    // The script gets a bare pointer; ownership goes to the caller through the returned
    // unique_ptr, which must be held for as long as "m" is used.
    SetGlobalObject(L, "m", node.get());
    return node;
  }
  // Return values come back as text joined by commas, with nil spelled out and an empty string for
  // no results. If the code raises an error, its message comes back instead.
  std::string Eval(const std::string& code) { return EvalAllOn(L, code); }

  lua_State* L = nullptr;
};

TEST_F(ModelNodeScriptTest, TheClassRecordHoldsItsMethodsUnderSgNode) {
  const tln::Class& c = SgModelNode::StaticClass();
  EXPECT_STREQ(c.m_name, "SgModelNode");
  ASSERT_NE(c.m_fnGetParent, nullptr);
  EXPECT_EQ(c.m_fnGetParent(), &tln::SgNode::StaticClass());
  std::set<std::string> names;
  int count = 0;
  std::string described;
  // The table ends at an entry without a name. Counting the rows as well as collecting their names
  // in a set reveals duplicates: both figures must be 78. Checking the first and last names pins
  // the ends of the table.
  for (const tln::ScriptEntry* e = c.m_entries; e && e->name; ++e, ++count) {
    names.insert(e->name);
    EXPECT_EQ(e->isProperty, 0) << e->name;
    EXPECT_EQ(e->setter, nullptr) << e->name;
    EXPECT_NE(e->function, nullptr) << e->name;
    if (*e->helpText) described += std::string(e->name) + "=" + e->helpText + ";";
  }
  EXPECT_EQ(count, 78);
  EXPECT_EQ(names.size(), 78u);
  EXPECT_EQ(described, "SetAlpha=float;");
  EXPECT_STREQ(c.m_entries[0].name, "GetTriggerIndexByName");
  EXPECT_STREQ(c.m_entries[77].name, "SetFalloffFlickerProperties");
}

// The four floats describe one running fade. A new target starts from the alpha reached so far,
// while a repeated target is ignored together with its new time.
TEST_F(ModelNodeScriptTest, AFadeStartsFromWhereItIsAndTheSameTargetChangesNothing) {
  auto node = Animated();
  float* fade = node->GetAlphaFade();  // target, start, elapsed, duration
  ASSERT_EQ(Eval("m:SetAlpha(0.5, 2)"), "");
  EXPECT_FLOAT_EQ(fade[0], 0.5f);
  EXPECT_FLOAT_EQ(fade[1], 1.0f);
  EXPECT_FLOAT_EQ(fade[2], 0.0f);
  EXPECT_FLOAT_EQ(fade[3], 2.0f);
  // One of two seconds has passed, so the alpha is 1 + (0.5 - 1) * 0.5 = 0.75. The repeated target
  // below must leave that progress and the duration of 2 alone, although it asks for 7.
  fade[2] = 1.0f;  // half way: at 0.75
  Eval("m:SetAlpha(0.5, 7)");
  EXPECT_FLOAT_EQ(fade[1], 1.0f);
  EXPECT_FLOAT_EQ(fade[2], 1.0f);
  EXPECT_FLOAT_EQ(fade[3], 2.0f);
  Eval("m:SetAlpha(0, 2)");
  EXPECT_FLOAT_EQ(fade[0], 0.0f);
  EXPECT_FLOAT_EQ(fade[1], 0.75f);
  EXPECT_FLOAT_EQ(fade[2], 0.0f);
  // The given time is scaled by the distance: 2 * 0.75 / 0.5 = 3 seconds.
  EXPECT_FLOAT_EQ(fade[3], 2.0f * 0.75f / 0.5f);
  // A time that is no number above 0, NaN included, completes the fade at once.
  Eval("m:SetAlpha(3, 0/0)");
  // The target 3 is limited to 1. Elapsed and duration both become 1, which marks the fade as
  // finished without a division by zero.
  EXPECT_FLOAT_EQ(fade[0], 1.0f);
  EXPECT_FLOAT_EQ(fade[1], 0.0f);
  EXPECT_FLOAT_EQ(fade[2], 1.0f);
  EXPECT_FLOAT_EQ(fade[3], 1.0f);
  // A target that is NaN becomes 0, so no NaN can reach the stored fade.
  Eval("m:SetAlpha(0/0, -1)");
  EXPECT_FLOAT_EQ(fade[0], 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(std::isnan(fade[i])) << i;
}

TEST_F(ModelNodeScriptTest, LookViewAndAnimationRows) {
  auto node = Animated();
  const tln::ModelInstance& state = node->GetModelState();
  Eval("m:SetFalloffFlickerProperties(true, -3, 2)");
  EXPECT_TRUE(state.flickerOn);
  // The negative speed is raised to 0, while the delay of 2 is kept.
  EXPECT_FLOAT_EQ(state.flickerSpeed, 0.0f);
  EXPECT_FLOAT_EQ(state.flickerDelay, 2.0f);
  // The model has two meshes, so index 5 is ignored and must not lengthen the vector.
  Eval("m:SetFallofEffectOnMesh(1, true) m:SetFallofEffectOnMesh(5, true)");
  EXPECT_EQ(state.meshFalloff, (std::vector<uint8_t>{0, 1}));
  Eval("m:SetOutlineColor('0x80102030')");
  // The top bit of the colour is set, so the signed word is compared as unsigned. Setting a colour
  // also switches the outline on.
  EXPECT_EQ(uint32_t(Word(*node, SgModelNode::kParamOutlineColor)), 0x80102030u);
  EXPECT_TRUE(node->GetOutlineRender());
  const struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"return m:GetMeshCurrentView(-1)", "-1"},
      {"return m:GetMeshCurrentView(7)", "-1"},
      {"m:SetMeshCurrentView(1, 3) return m:GetMeshCurrentView(1)", "3"},
      {"return m:GetNumMeshes(), m:GetMeshName(1), m:GetMeshName(2), m:GetMeshIndex('m1')", "2,m1,,1"},
      {"return m:GetNumBones(), m:GetBoneIndex('tip'), m:GetBoneName(1), m:GetBoneName(9)", "2,1,tip,"},
      {"local t = m:GetMeshIndicesWithNamePrefix('m') return t[1], t[2], t[3]", "0,1,nil"},
      {"return m:GetAnimationIndex('idle'), m:GetAnimationIndex('run')", "0,-1"},
      {"return next(m:GetBoneOSRGlobalWithTimeOffset(0, 1))", "nil"},
      {"return next(m:GetBoneOSRSamplesWhileSampleRateIs(0, 0))", "nil"},
      {"return m:SwitchModelSkin('none'), m:SwitchMeshSkin(9, 'none')", "false,false"},
      {"return m:GetTriggerIndexByName('t'), m:GetTrigger(CVector(0, 0, 0), CVector(1, 0, 0)), m:CanPlayPhysic()",
       "-1,-1,false"},
      {"return m:HasMeshContent(0), m:HasMeshContent(-1)", "true,false"},
  };
  // Indices out of range answer -1, false or an empty string rather than raising an error. The
  // cases using next() show that the function returned an empty table, since next(nil) would
  // itself raise an error.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(ModelNodeScriptTest, RunningTimeIsInMillisecondsAndCurrentTimeAlwaysZero) {
  auto node = Animated();
  tln::ModelInstance& state = node->GetModelState();
  ASSERT_NE(state.blendRoot, nullptr);
  ASSERT_NE(state.blendN1, nullptr);
  // The animation rows answer from the default blend tree only while it is the active root, so the
  // test makes it the root first.
  state.rootBlendNode = state.blendRoot;
  node->SetAnimationIndex(0, true, false);
  // The blend node counts in seconds and the script row in milliseconds: 1.5 becomes 1500.
  state.blendN1->SetAnimationRunningTime(1.5f);
  EXPECT_EQ(Eval("return m:GetAnimationRunningTime(), m:GetAnimationCurrentTime(), m:GetCurAnimationIndex()"),
            "1500,0,0");
  // Off the default tree the rows answer their defaults.
  state.rootBlendNode = nullptr;
  EXPECT_EQ(Eval("return m:GetAnimationRunningTime(), m:GetCurAnimationIndex()"), "0,-1");
  state.rootBlendNode = state.blendRoot;
}

// Calling with a dot instead of a colon lets the script choose argument 1 itself. The plain SgNode
// matters most: it is of the base class, and must be refused just as a number, nil or a table is.
TEST_F(ModelNodeScriptTest, AWrongFirstArgumentRaisesAnErrorNamingTheFunction) {
  auto node = Animated();
  tln::SgNode plain;
  SetGlobalObject(L, "plain", &plain);
  const char* calls[] = {"m.GetNumMeshes(5)", "m.SetAlpha(plain, 0.5, 1)", "m.GetMeshCurrentView(nil, 0)",
                         "m.SetOutlineColor({}, 5)"};
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    const std::string error = Eval(call);
    EXPECT_NE(error.find("SgModelNode expected"), std::string::npos) << error;
    // Takes the text between "m." and the bracket: in "m.GetNumMeshes(5)" the bracket is at 14, so
    // 12 characters from position 2 give GetNumMeshes.
    const std::string name = std::string(call).substr(2, std::string(call).find('(') - 2);
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tln_test
