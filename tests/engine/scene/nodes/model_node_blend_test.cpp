// The blend trees scripts build on a model node: the nodes and masks it owns, the root it
// evaluates instead of its crossfade, and the switching of its own animations by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"

namespace {

using tln::cAnimationBlendNode;
using tln::SgModelNode;

class ModelNodeBlendTest : public tln_test::ModelNodeTest {
 protected:
  // A chain of three bones with "walk" (1 s) and a box mesh.
  std::unique_ptr<SgModelNode> Walker() {
    Scene();
    tln_test::SkeletonBlockSpec spec = tln_test::SkeletonBlockSpec::Chain({"root", "spine", "hand"});
    spec.animations = {{"walk", 31}};
    tln_test::ModelFileSpec bin;
    bin.skeleton = tln_test::WriteSkeletonBlock(spec);
    bin.meshes.push_back(tln_test::WriteMeshBlock(tln_test::BoxMesh("m0", {-1, -1, -1}, {1, 1, 1})));
    return NodeOf(AddModel("walker", bin));
  }
};

TEST_F(ModelNodeBlendTest, AScriptRootReplacesTheCrossfadeAndGoesWhenItsNodeGoes) {
  auto node = Walker();
  tln::ModelInstance& state = node->GetModelState();
  ASSERT_NE(state.blendRoot, nullptr);
  node->SetAnimation(CStr("walk"), true, true);
  ASSERT_TRUE(state.animationFlag);
  cAnimationBlendNode* mine = node->CreateBlendNode();
  ASSERT_NE(mine, nullptr);
  mine->SetAnimationByName(CStr("walk"));
  mine->SetIsLooped(true);
  mine->SetWeight(1.0f);
  node->SetCurrentRootBlendNode(mine);
  EXPECT_FALSE(state.animationFlag);  // the default crossfade is off
  EXPECT_EQ(node->GetRootBlendNode(), mine);
  EXPECT_TRUE(node->IsInThinkSet());
  node->UpdateAnimation(0.1f);
  EXPECT_NEAR(mine->GetAnimationRunningTime(), 0.1f, 1e-6f);
  EXPECT_EQ(node->GetLastAnimationStepMs(), 100);
  // A destroyed root leaves the node without one (and the node's list without it).
  delete mine;
  EXPECT_EQ(node->GetRootBlendNode(), nullptr);
  node->UpdateAnimation(0.1f);  // nothing to update
  node->DeleteBlendNode(mine);  // long gone: ignored
  node->SetCurrentRootBlendNode(nullptr);
  EXPECT_EQ(node->GetRootBlendNode(), nullptr);
}

TEST_F(ModelNodeBlendTest, TheNodeDeletesOnlyWhatItMade) {
  auto node = Walker();
  tln::ModelInstance& state = node->GetModelState();
  node->DeleteBlendNode(state.blendRoot);
  node->DeleteBlendNode(nullptr);
  ASSERT_NE(state.blendRoot, nullptr);
  EXPECT_EQ(state.blendRoot->GetName(), CStr("root"));
  // The three nodes of the default tree refuse a script's DeleteSelf.
  tln_test::LogTail log;
  for (cAnimationBlendNode* own : {state.blendRoot, state.blendN1, state.blendN2})
    EXPECT_FALSE(cAnimationBlendNode::DeleteByScript(own));
  EXPECT_EQ(log.Count(), 3);
  EXPECT_EQ(state.blendRoot->GetChildCount(), 2);
  // A mask goes with its nodes' references to it.
  tln::cAnimationBlendMask* mask = node->CreateBlendMask();
  ASSERT_NE(mask, nullptr);
  state.blendN1->SetBlendMask(mask);
  node->DeleteBlendMask(mask);
  EXPECT_EQ(state.blendN1->GetBlendMask(), nullptr);
  // A new node takes the trajectory bone by name.
  node->SetTrajectoryBoneByName(CStr("spine"));
  EXPECT_EQ(node->CreateBlendNode()->GetTrajectoryBone(), 1);
  node->SetTrajectoryBoneByName(CStr("tail"));
  EXPECT_EQ(node->CreateBlendNode()->GetTrajectoryBone(), -1);
  // Without a skeleton there is nothing to make.
  auto box = NodeOf(AddBoxModel("box", 1, 0));
  EXPECT_EQ(box->CreateBlendNode(), nullptr);
  EXPECT_EQ(box->CreateBlendMask(), nullptr);
}

TEST_F(ModelNodeBlendTest, AnAnimationTheModelLacksIsLoggedAndChangesNothing) {
  auto node = Walker();
  tln::ModelInstance& state = node->GetModelState();
  node->SetAnimation(CStr("walk"), true, false);
  const int before = state.blendRoot->GetChild(0)->GetAnimationIndex();
  tln_test::LogTail log;
  node->SetAnimation(CStr("fly"), true, true);
  node->BlendToAnimation(CStr("fly"), true, true);
  EXPECT_EQ(log.Count(), 2);
  EXPECT_TRUE(log.Has("No animation fly"));
  EXPECT_EQ(state.blendRoot->GetChild(0)->GetAnimationIndex(), before);
}

}  // namespace
