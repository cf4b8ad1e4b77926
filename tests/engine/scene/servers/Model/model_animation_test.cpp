// The animation services a model gives its instances: crossfades and immediate starts on the
// default blend tree, the crossfade's advance, model-file animations and the bone copy.
#include <gtest/gtest.h>

#include <string>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/engine/scene/servers/Model/model_meshes.h"
#include "tests/support/model_file.h"

namespace {

using tln_test::ModelFileSpec;

class ModelAnimationTest : public tln_test::GameModelTest {
 protected:
  // Two bones, two skeleton animations of 31 frames (1 s), two model-file animations, and a
  // rigid mesh riding on bone 1.
  void SetUp() override {
    GameModelTest::SetUp();
    tln_test::SkeletonBlockSpec skeleton = tln_test::SkeletonBlockSpec::Chain({"a", "b"});
    skeleton.animations = {{"walk", 31}, {"run", 31}};
    ModelFileSpec bin;
    bin.skeleton = tln_test::WriteSkeletonBlock(skeleton);
    tln_test::MeshBlockSpec rider = tln_test::BoxMesh("rider", {-1, -1, -1}, {1, 1, 1});
    rider.type = 2;
    rider.skeletonBone = 1;
    bin.meshes = {tln_test::WriteMeshBlock(rider)};
    bin.animations = {{"open", 1.0f}, {"close", 2.0f}};
    PutModel("walker", Xml(""), tln_test::WriteModelFile(bin));
    ASSERT_TRUE(Load("walker"));
    ASSERT_EQ(model.GetSkeleton().GetAnimationCount(), 2);
    ASSERT_EQ(model.GetAnimationCount(), 4);
    instance.Init(&model);
  }
  tln::cAnimationBlendNode* Child(int i) const { return instance.blendRoot->GetChild(i); }

  tln::ModelInstance instance;
};

TEST_F(ModelAnimationTest, ACrossfadeStartsInTheLighterChildAndPausesTheOther) {
  tln::cAnimationBlendNode* n1 = instance.blendN1;
  tln::cAnimationBlendNode* n2 = instance.blendN2;
  model.CrossfadeToAnimation(&instance, 1, true);
  EXPECT_EQ(Child(0), n2);
  EXPECT_EQ(Child(1), n1);
  EXPECT_EQ(n2->GetAnimationIndex(), 1);
  EXPECT_EQ(n2->GetWeight(), 0.0f);
  EXPECT_FALSE(n2->IsPaused());
  EXPECT_TRUE(n2->IsLooped());
  EXPECT_TRUE(n1->IsPaused());
  EXPECT_EQ(n1->GetWeight(), 1.0f);
  EXPECT_EQ(instance.rootBlendNode, instance.blendRoot);
  // The crossfade then raises the new animation and lowers the old one, and again after the
  // next crossfade, which goes back into the other child.
  model.SetBlendActive(&instance, true);
  model.UpdateBlend(&instance, 0.1f);
  EXPECT_NEAR(n2->GetWeight(), 0.4f, 1e-6f);
  EXPECT_NEAR(n1->GetWeight(), 0.6f, 1e-6f);
  model.UpdateBlend(&instance, 1.0f);
  model.CrossfadeToAnimation(&instance, 0, true);
  EXPECT_EQ(Child(0), n1);
  model.UpdateBlend(&instance, 0.1f);
  EXPECT_NEAR(n1->GetWeight(), 0.4f, 1e-6f);
  EXPECT_NEAR(n2->GetWeight(), 0.6f, 1e-6f);
  model.SetBlendActive(&instance, false);

  // Equal weights: nothing moves; the first child takes the animation.
  n1->SetWeight(0.5f);
  n2->SetWeight(0.5f);
  model.CrossfadeToAnimation(&instance, 1, false);
  EXPECT_EQ(Child(0), n1);
  EXPECT_EQ(n1->GetAnimationIndex(), 1);
}

TEST_F(ModelAnimationTest, PlayingAtOnceSwapsTheChildrenAndSilencesTheOther) {
  tln::cAnimationBlendNode* n1 = instance.blendN1;
  tln::cAnimationBlendNode* n2 = instance.blendN2;
  model.PlayAnimationAtOnce(&instance, 0, false);
  EXPECT_EQ(Child(0), n2);
  EXPECT_EQ(instance.blendN1, n2);
  EXPECT_EQ(Child(0)->GetWeight(), 1.0f);
  EXPECT_EQ(Child(0)->GetAnimationIndex(), 0);
  EXPECT_EQ(Child(1), n1);
  EXPECT_EQ(n1->GetWeight(), 0.0f);
  EXPECT_TRUE(n1->IsPaused());
}

TEST_F(ModelAnimationTest, TheCrossfadeRisesFourTimesTheFrameTimeAndStopsAtOne) {
  const struct {
    float start, dt, n1, n2;
  } cases[] = {{0.0f, 0.1f, 0.4f, 0.6f}, {0.0f, 1.0f, 1.0f, 0.0f}, {0.9f, 0.1f, 1.0f, 0.0f}, {0.5f, -1.0f, 0.0f, 1.0f}};
  for (const auto& c : cases) {
    instance.blendN1->SetWeight(c.start);
    model.SetBlendActive(&instance, true);
    model.UpdateBlend(&instance, c.dt);
    EXPECT_NEAR(instance.blendN1->GetWeight(), c.n1, 1e-6f) << c.start << " " << c.dt;
    EXPECT_NEAR(instance.blendN2->GetWeight(), c.n2, 1e-6f) << c.start << " " << c.dt;
  }
  // Inactive: nothing moves.
  model.SetBlendActive(&instance, false);
  instance.blendN1->SetWeight(0.0f);
  EXPECT_FALSE(model.UpdateBlend(&instance, 0.1f));
  EXPECT_EQ(instance.blendN1->GetWeight(), 0.0f);
}

TEST_F(ModelAnimationTest, UpdateBlendPlaysPosesAndRunsTheFileAnimationsTime) {
  // Twice at once: the animation ends in blendN1, which the crossfade raises.
  model.PlayAnimationAtOnce(&instance, 0, false);
  model.PlayAnimationAtOnce(&instance, 1, false);
  ASSERT_EQ(instance.blendN1->GetAnimationIndex(), 1);
  model.CrossfadeToAnimation(&instance, 2, false);  // a model-file animation beside it
  model.SetBlendActive(&instance, true);
  instance.boneMatrices[1]._41 = 5.0f;
  EXPECT_TRUE(model.UpdateBlend(&instance, 0.25f));
  EXPECT_FLOAT_EQ(instance.variantTime, 0.25f);
  EXPECT_EQ(instance.blendN1->GetAnimationRunningTime(), 0.25f);
  EXPECT_EQ(instance.blendN2->GetAnimationRunningTime(), 0.0f);  // paused
  // The bind pose reaches the bone and the mesh on it, which the copy disables.
  EXPECT_EQ(instance.boneMatrices[1]._41, 0.0f);
  EXPECT_EQ(instance.meshEnabled[0], 0);
  ASSERT_EQ(instance.evalList->GetRangeCount(), 1);
  const tln::BlendBoneRange& all = *instance.evalList->GetRange(0);
  EXPECT_EQ(all.first, 0);
  EXPECT_EQ(all.count, 1);
  ASSERT_EQ(all.contributions.size(), 1u);
  EXPECT_EQ(all.contributions[0].node, instance.blendN1);

  // The paused other keeps its running time, so the pair still plays; stopped, it plays no
  // more. Past its end the animation no longer plays and the file animation's time stands.
  EXPECT_TRUE(instance.blendN2->IsPlaying());
  instance.blendN2->SetAnimationRunningTime(-1.0f);
  EXPECT_TRUE(model.UpdateBlend(&instance, 0.5f));
  EXPECT_FALSE(model.UpdateBlend(&instance, 1.0f));
  EXPECT_FLOAT_EQ(instance.variantTime, 0.75f);
}

TEST_F(ModelAnimationTest, FileAnimationsSetTheVariantAndBadIndicesDoNothing) {
  model.CrossfadeToAnimation(&instance, 3, false);
  EXPECT_EQ(instance.variantIndex, 1);
  EXPECT_EQ(instance.variantTime, 0.0f);
  EXPECT_TRUE(instance.variantActive);
  EXPECT_EQ(instance.blendN1->GetAnimationIndex(), -1);
  EXPECT_EQ(instance.rootBlendNode, nullptr);
  instance.variantTime = 2.0f;
  model.PlayAnimationAtOnce(&instance, 2, true);
  EXPECT_EQ(instance.variantIndex, 0);
  EXPECT_EQ(instance.variantTime, 0.0f);
  for (int bad : {-1, 4}) {
    model.CrossfadeToAnimation(&instance, bad, false);
    model.PlayAnimationAtOnce(&instance, bad, false);
    EXPECT_EQ(instance.variantIndex, 0) << bad;
    EXPECT_EQ(instance.blendN1->GetAnimationIndex(), -1) << bad;
  }
  // Without a blend root a skeleton animation is ignored.
  tln::ModelInstance bare;
  model.CrossfadeToAnimation(&bare, 0, false);
  model.PlayAnimationAtOnce(&bare, 0, false);
  EXPECT_EQ(bare.rootBlendNode, nullptr);
}

TEST_F(ModelAnimationTest, TheBoneCopyRunsOnlyWithARagdoll) {
  instance.boneMatrices[1]._42 = 3.0f;
  model.CopyBoneMatricesToParts(&instance);
  EXPECT_EQ(instance.meshMatrices[0]._42, 0.0f);
  EXPECT_EQ(instance.meshEnabled[0], 1);
}

}  // namespace
