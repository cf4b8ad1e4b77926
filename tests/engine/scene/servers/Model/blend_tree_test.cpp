// Bone weight masks, the blend node's tree operations and queries, and the time arithmetic of
// the blend tree's update, over a skeleton the model writer makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/engine/scene/servers/Model/blend_fixture.h"

namespace {

using Range = tln::cAnimationBlendMask::Range;
using Node = tln::cAnimationBlendNode;
using tln_test::SkeletonBlockSpec;

// Make takes a name, then an animation index and a weight. A node made without an index has no
// animation, and its running time is -1 until something starts it.
class BlendTreeTest : public tln_test::BlendNodesTest {};

TEST_F(BlendTreeTest, MaskWeightsGiveTheirSubtreesAsRanges) {
  // A range is a first bone and the number of bones after it: {0, 9} is all ten bones and {5, 3}
  // is bones 5 to 8. A new range starts where a bone's weight differs from its surroundings by
  // more than 0.001. In the nested case bones 1 to 4 get 1 and then 3 and 4 get 0.5, giving {1, 3}
  // with {3, 1} inside it, while bone 9 stays in {0, 9}.
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> weights;  // bone, weight set in its tree
    std::vector<Range> ranges;
  };
  const Case cases[] = {
      {"equal weights", {{0, 0.5f}}, {{0, 9}}},
      {"one subtree", {{5, 1.0f}}, {{0, 9}, {5, 3}}},
      {"two siblings, one nested", {{1, 1.0f}, {3, 0.5f}, {5, 1.0f}}, {{0, 9}, {1, 3}, {3, 1}, {5, 3}}},
      {"exactly 0.001 apart", {{5, 0.001f}}, {{0, 9}}},
      {"0.0011 apart", {{5, 0.0011f}}, {{0, 9}, {5, 3}}},
      {"a leaf", {{9, 1.0f}}, {{0, 9}, {9, 0}}},
  };
  for (const Case& c : cases) {
    tln::cAnimationBlendMask mask(&skeleton);
    // Each call overwrites the whole subtree, so an outer bone has to come before one nested in
    // it, as 1 does before 3.
    for (const auto& [bone, weight] : c.weights) mask.SetBoneWeightInTree(bone, weight);
    // Setting weights does not recompute the ranges; they stay invalid until RebuildRanges runs.
    EXPECT_FALSE(mask.AreRangesValid());
    mask.RebuildRanges();
    EXPECT_TRUE(mask.AreRangesValid());
    EXPECT_EQ(mask.GetRanges(), c.ranges) << c.what;
  }
  // A leaf's tree is the leaf; bones outside the skeleton and unknown names change nothing.
  tln::cAnimationBlendMask mask(&skeleton);
  mask.SetBoneWeightInTreeByName(CStr("b7"), 1.0f);
  mask.SetBoneWeight(10, 1.0f);
  mask.SetBoneWeight(-1, 1.0f);
  mask.SetBoneWeightByName(CStr("nobody"), 1.0f);
  mask.SetBoneWeightByName(CStr("b2"), 0.25f);
  // Only b7 and b2 changed. Index 10 is one past the last bone, and the by-name call on b2 leaves
  // the bones below it alone.
  for (int b = 0; b < 10; ++b) EXPECT_EQ(mask.GetBoneWeight(b), b == 7 ? 1.0f : b == 2 ? 0.25f : 0.0f) << b;
  // Without a skeleton: no weights, and a rebuild only marks the ranges valid.
  tln::cAnimationBlendMask bare(nullptr);
  bare.SetBoneWeight(0, 1.0f);
  EXPECT_EQ(bare.GetBoneWeight(0), 0.0f);
  bare.RebuildRanges();
  EXPECT_TRUE(bare.AreRangesValid());
  EXPECT_TRUE(bare.GetRanges().empty());
}

TEST_F(BlendTreeTest, AttachingPassesTheObjectIdAndKeepsTheMaskedChildren) {
  Node* root = Make("root");
  Node* a = Make("a");
  Node* a1 = Make("a1");
  // a1 is attached before a has an id, so the id it shows later must have travelled down through a
  // when a joined root.
  a->AppendChild(a1);
  root->SetObjectId(7);
  root->AppendChild(a);
  EXPECT_EQ(a->GetObjectId(), 7);
  EXPECT_EQ(a1->GetObjectId(), 7);
  EXPECT_EQ(a->GetParent(), root);
  tln::cAnimationBlendMask mask(&skeleton);
  mask.SetBoneWeightInTree(5, 1.0f);
  Node* b = Make("b");
  b->SetBlendMask(&mask);
  // Assigning the mask to a node rebuilt its ranges, with no explicit call.
  EXPECT_TRUE(mask.AreRangesValid());
  root->InsertChild(b);
  EXPECT_EQ(root->GetChild(0), b);
  // b already had its mask when it was inserted, so the parent has to count it on attaching.
  // Taking the mask away afterwards must undo that count and also invalidates the mask's ranges.
  EXPECT_EQ(root->GetMaskedChildCount(), 1);
  b->SetBlendMask(nullptr);
  EXPECT_EQ(root->GetMaskedChildCount(), 0);
  EXPECT_FALSE(mask.AreRangesValid());
  // The child iterator walks the children in order.
  std::vector<Node*> seen;
  for (Node* n = root->GetFirstChild(); n; n = root->GetNextChild()) seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<Node*>{b, a}));
  // Removing clears the child's parent pointer, so a second removal finds no such child and
  // answers false.
  EXPECT_TRUE(root->RemoveChild(a));
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_FALSE(root->RemoveChild(a));
}

// Names are looked up along what is active: below a switch that means child 0 and its subtree. The
// other children do not match, not even by their own name.
TEST_F(BlendTreeTest, SearchesSkipInactiveAndTemporaryBranches) {
  Node* root = Make("root");
  Node* sw = Make("switch");
  sw->SetBlendKind(Node::kSwitch);
  Node* active = Make("active");
  Node* idle = Make("idle");
  Node* deep = Make("deep");
  Node* hidden = Make("hidden");
  root->AppendChild(sw);
  sw->AppendChild(active);
  sw->AppendChild(idle);
  active->AppendChild(deep);
  idle->AppendChild(hidden);
  EXPECT_EQ(root->SearchByName(CStr("deep")), deep);
  EXPECT_EQ(root->SearchByName(CStr("idle")), nullptr);
  EXPECT_EQ(root->SearchByName(CStr("hidden")), nullptr);
  // Inserted first, a child becomes the active one.
  sw->InsertChild(idle);
  // idle was already a child, so inserting it again moves it to the front. Its subtree becomes
  // reachable, and the one below "active" drops out.
  EXPECT_EQ(root->SearchByName(CStr("hidden")), hidden);
  EXPECT_EQ(root->SearchByName(CStr("deep")), nullptr);
  idle->SetTemporary(true);
  EXPECT_EQ(root->SearchByName(CStr("hidden")), nullptr);
  // The temporary flag hides the node from a search that starts at the node itself, not just from
  // one coming from above.
  EXPECT_EQ(idle->SearchByName(CStr("idle")), nullptr);
}

TEST_F(BlendTreeTest, AClonedSubtreeTakesTheFirstFreeNumberedName) {
  Node* root = Make("root");
  Node* walk = Make("walk", 0, 0.7f);
  Node* leg = Make("leg", 2);
  walk->AppendChild(leg);
  walk->SetAnimationRunningTime(0.4f);
  root->AppendChild(walk);
  // Takes the first numbered name, so the copy has to move on to "walk2".
  root->AppendChild(Make("walk1"));
  // The copy comes back detached and belongs to the caller. The unique_ptr covers an early exit
  // from the test; the normal path hands it to DeleteTree below, which takes the copied child as
  // well.
  std::unique_ptr<Node> copy(walk->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetName().c_str(), "walk2");
  EXPECT_TRUE(copy->IsTemporary());
  EXPECT_TRUE(copy->IsPaused());
  EXPECT_TRUE(copy->IsSynced());
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetWeight(), 0.7f);
  EXPECT_EQ(copy->GetAnimationRunningTime(), 0.4f);
  ASSERT_EQ(copy->GetChildCount(), 1);
  Node* legCopy = copy->GetChild(0);
  // Only the top of the copied subtree is renamed; nodes below keep their names and animations.
  EXPECT_STREQ(legCopy->GetName().c_str(), "leg");
  EXPECT_EQ(legCopy->GetAnimationIndex(), 2);
  EXPECT_EQ(walk->GetChildCount(), 1);
  Node::DeleteTree(copy.release());
  // A node without a parent cannot be cloned and gives null.
  EXPECT_EQ(Make("orphan")->Clone(), nullptr);
}

TEST_F(BlendTreeTest, AnimationNamesAndInnerNodesAnswerForTheirChildren) {
  Node* n = Make("n");
  EXPECT_STREQ(n->GetAnimationName().c_str(), "no animation");
  EXPECT_FALSE(n->IsPlaying());
  tln_test::LogTail log;
  // Set first, so that the -1 below shows the failed lookup clearing an animation that was there.
  n->SetAnimationIndex(0);
  n->SetAnimationByName(CStr("x"));
  EXPECT_EQ(n->GetAnimationIndex(), -1);
  EXPECT_TRUE(log.Has("warning: animation <x> is absent"));
  n->SetAnimationByName(CStr("run"));
  EXPECT_EQ(n->GetAnimationIndex(), 2);
  EXPECT_STREQ(n->GetAnimationName().c_str(), "run");

  // Running times and lengths of inner nodes come from their children.
  Node* group = Make("group");
  Node* sw = Make("switch");
  sw->SetBlendKind(Node::kSwitch);
  Node* a = Make("a", 0);
  Node* b = Make("b", 2);
  group->AppendChild(a);
  group->AppendChild(b);
  sw->AppendChild(Make("s1", 0));
  sw->AppendChild(Make("s2", 2));
  // Neither child has been started, so the group has no time to report.
  EXPECT_EQ(group->GetAnimationRunningTime(), -1.0f);
  group->SetAnimationRunningTime(0.5f);
  b->SetAnimationRunningTime(0.75f);
  EXPECT_EQ(a->GetAnimationRunningTime(), 0.5f);
  EXPECT_EQ(group->GetAnimationRunningTime(), 0.75f);
  sw->SetAnimationRunningTime(0.25f);
  // Setting a time on a switch reaches the active child alone; s2 is still not started. The group
  // above passed its 0.5 to both children.
  EXPECT_EQ(sw->GetChild(1)->GetAnimationRunningTime(), -1.0f);
  EXPECT_EQ(sw->GetAnimationRunningTime(), 0.25f);
  // The group passes the speed to its children. Both animations last 1 second, so at speed 2 the
  // group's length is 0.5.
  group->SetAnimationSpeed(2.0f);
  EXPECT_EQ(b->GetAnimationSpeed(), 2.0f);
  EXPECT_FLOAT_EQ(group->GetAnimationLength(), 0.5f);
  group->SetIsLoopedNodeAndChildren(true);
  EXPECT_TRUE(a->IsLooped());
  sw->SetIsLoopedNodeAndChildren(true);
  EXPECT_TRUE(sw->GetChild(0)->IsLooped());
  EXPECT_FALSE(sw->GetChild(1)->IsLooped());
}

// child hangs below a but keeps its own speed of 1: the same 0.125 step moves a by 0.25 and child
// by 0.125. A parent's speed is not multiplied into the nodes below.
TEST_F(BlendTreeTest, TheUpdateRunsEachAnimationWithItsOwnSpeed) {
  Node* root = Make("root");
  Node* a = Make("a", 0);
  a->SetIsLooped(true);
  a->SetAnimationSpeed(2.0f);
  Node* child = Make("child", 2);
  child->SetIsLooped(true);
  a->AppendChild(child);
  root->AppendChild(a);
  EXPECT_EQ(a->GetAnimationRunningTime(), -1.0f);
  root->Update(0.125f);
  EXPECT_FLOAT_EQ(a->GetAnimationRunningTime(), 0.25f);  // starts and runs in one update
  EXPECT_FLOAT_EQ(child->GetAnimationRunningTime(), 0.125f);
  // At 30 frames a second, 0.25 seconds is frame 7.5: between 7 and 8, halfway.
  EXPECT_EQ(a->GetCurrentFrame(), 7);
  EXPECT_EQ(a->GetNextFrame(), 8);
  EXPECT_NEAR(a->GetFrameFraction(), 0.5f, 1e-4f);
  // Several lengths at once: that many passes, wrapped into the first.
  root->Update(1.2f);
  // For a, 0.25 + 1.2 * 2 = 2.65, which is two passes of 1 second and 0.65 left. For child, 0.125
  // + 1.2 = 1.325, one pass and 0.325 left.
  EXPECT_NEAR(a->GetAnimationRunningTime(), 0.65f, 1e-5f);
  EXPECT_EQ(a->GetPlayCount(), 2);
  EXPECT_NEAR(child->GetAnimationRunningTime(), 0.325f, 1e-5f);
  EXPECT_EQ(child->GetPlayCount(), 1);
}

TEST_F(BlendTreeTest, ANonLoopedAnimationEndsWithThePlayedPart) {
  Node* n = Make("n", 0);
  // A zero step starts the animation without moving it, so that the time can then be placed by
  // hand.
  n->Update(0.0f);
  n->SetAnimationRunningTime(0.9f);
  // From 0.9 only 0.1 of the 0.3 step fits before the end at 1, and that played part is the
  // result. The time goes back to -1, while the frames stay on the last one, 30.
  EXPECT_NEAR(n->AdvanceTime(0.3f, false), 0.1f, 1e-6f);
  EXPECT_EQ(n->GetAnimationRunningTime(), -1.0f);
  EXPECT_EQ(n->GetPlayCount(), 1);
  EXPECT_EQ(n->GetCurrentFrame(), 30);
  EXPECT_EQ(n->GetNextFrame(), 30);
  // Once ended, the animation no longer shortens the step: all of 0.3 comes back and no further
  // pass is counted.
  EXPECT_EQ(n->AdvanceTime(0.3f, false), 0.3f);
  EXPECT_EQ(n->GetPlayCount(), 1);
}

// A one-frame animation is a still pose of length 0: looped, it stays at 0 and counts no pass
// (the time is never divided by its length); not looped, it ends at its first step.
TEST_F(BlendTreeTest, AStillPoseNeitherDividesByZeroNorCountsPasses) {
  Node* looped = Make("looped", 1);
  looped->SetIsLooped(true);
  // Several steps, because a time that crept forward or a pass counted by mistake would show up
  // after the first.
  for (int i = 0; i < 3; ++i) looped->Update(0.1f);
  EXPECT_EQ(looped->GetAnimationRunningTime(), 0.0f);
  EXPECT_EQ(looped->GetPlayCount(), 0);
  EXPECT_EQ(looped->GetCurrentFrame(), 0);
  Node* once = Make("once", 1);
  once->Update(0.0f);
  EXPECT_NEAR(once->AdvanceTime(0.1f, false), 0.0f, 1e-7f);
  EXPECT_EQ(once->GetAnimationRunningTime(), -1.0f);
  EXPECT_EQ(once->GetPlayCount(), 1);
}

// The pause is set on root and holds the child below it. Resuming does not continue from 0.2,
// which would give 0.3 after the last step; the animation starts over and reaches 0.1.
TEST_F(BlendTreeTest, PausedSubtreesKeepTheirTimesAndRestartAfterwards) {
  Node* root = Make("root");
  Node* a = Make("a", 0);
  a->SetIsLooped(true);
  root->AppendChild(a);
  root->Update(0.2f);
  root->SetIsPaused(true);
  root->Update(0.3f);
  EXPECT_FLOAT_EQ(a->GetAnimationRunningTime(), 0.2f);
  root->SetIsPaused(false);
  root->Update(0.1f);
  EXPECT_FLOAT_EQ(a->GetAnimationRunningTime(), 0.1f);  // restarted from 0
}

TEST_F(BlendTreeTest, TheDefaultTreeContributesItsWeightedLeaves) {
  // A switch root of weight 1 over n1 (1) and n2 (0): only n1's animation, with weight 1; the
  // root's own weight enters twice; a weight at 0.0001 or below adds nothing.
  const struct {
    // With a root of 0.5 the leaf gets 0.5 * 0.5 * 1 = 0.25. In the last case n1 is below the
    // limit and n2 still contributes 0.5 although it is not child 0: collecting goes by weight,
    // not by which child is active.
    float root, n1, n2;
    std::vector<float> weights;
  } cases[] = {{1.0f, 1.0f, 0.0f, {1.0f}}, {0.5f, 1.0f, 0.0f, {0.25f}}, {1.0f, 0.00005f, 0.5f, {0.5f}}};
  for (const auto& c : cases) {
    Node* root = Make("root", -1, c.root);
    root->SetBlendKind(Node::kSwitch);
    Node* n1 = Make("n1", 0, c.n1);
    root->AppendChild(n1);
    root->AppendChild(Make("n2", 2, c.n2));
    tln::BlendEvalList list(&skeleton);
    root->CollectActiveNodes(list);
    ASSERT_EQ(list.GetRangeCount(), 1);
    // Without masks nothing splits the list, so a single range covers bone 0 and the nine after
    // it.
    EXPECT_EQ(list.GetRange(0)->first, 0);
    EXPECT_EQ(list.GetRange(0)->count, 9);
    std::vector<float> weights;
    for (const auto& contribution : list.GetRange(0)->contributions) weights.push_back(contribution.weight);
    EXPECT_EQ(weights, c.weights) << c.root << " " << c.n1;
  }
  // Without a skeleton the list stays empty.
  Node bare(nullptr, 0);
  tln::BlendEvalList list(&skeleton);
  bare.CollectActiveNodes(list);
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(BlendTreeTest, MaskedSiblingsLeaveTheRestToTheUnmaskedOnes) {
  // Under a plain root: two masked inner nodes over every bone and two unmasked ones, each over
  // one leaf; the leaves' weights show each inner node's factor.
  const struct Case {
    // The masked nodes take 0.3 + 0.5 = 0.8, and the two unmasked ones split the remaining 0.2
    // into 0.1 each. With 0.7 + 0.5 the sum is capped at 1, so the unmasked leaves get 0 and are
    // left out of the list. The masked ones keep 0.7 and 0.5 and are not scaled down to add up to
    // 1.
    const char* what;
    float first, second;  // the masked nodes' mask weights
    std::vector<float> leaves;
  } cases[] = {
      {"0.3 and 0.5 leave 0.2 to share", 0.3f, 0.5f, {0.3f, 0.5f, 0.1f, 0.1f}},
      {"above 1 they leave nothing", 0.7f, 0.5f, {0.7f, 0.5f}},
  };
  for (const Case& c : cases) {
    tln::cAnimationBlendMask mask(&skeleton);
    // A weight of 1 on each bone makes a node's factor equal to its mask weight alone.
    mask.SetBoneWeightInTree(0, 1.0f);
    Node* root = Make("root");
    std::vector<Node*> leaves;
    for (int i = 0; i < 4; ++i) {
      Node* inner = Make("inner");
      if (i < 2) {
        inner->SetBlendMask(&mask);
        inner->SetMaskWeight(i == 0 ? c.first : c.second);
      }
      root->AppendChild(inner);  // the masked entry follows the child
      leaves.push_back(Make("leaf", 0, 1.0f));
      inner->AppendChild(leaves.back());
    }
    EXPECT_EQ(root->GetMaskedChildCount(), 2);
    // The share is what one unmasked node gets, so the rest is divided by the two of them.
    EXPECT_NEAR(leaves[2]->GetParent()->GetUnmaskedShareAt(0), (1.0f - std::min(1.0f, c.first + c.second)) / 2, 1e-6);
    EXPECT_EQ(leaves[0]->GetParent()->GetUnmaskedShareAt(0), 0.0f);  // masked itself
    tln::BlendEvalList list(&skeleton);
    root->CollectActiveNodes(list);
    ASSERT_EQ(list.GetRangeCount(), 1) << c.what;  // a mask over every bone splits nothing
    std::vector<float> weights;
    for (const auto& contribution : list.GetRange(0)->contributions) weights.push_back(contribution.weight);
    ASSERT_EQ(weights.size(), c.leaves.size()) << c.what;
    for (size_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(weights[i], c.leaves[i], 1e-6) << c.what << " " << i;
    // The mask ends with this pass of the loop, so no node may keep pointing to it.
    for (Node* leaf : leaves) leaf->GetParent()->SetBlendMask(nullptr);
  }
  // Mask weights answer 0 outside the skeleton or without a mask.
  tln::cAnimationBlendMask mask(&skeleton);
  mask.SetBoneWeight(9, 0.5f);
  Node* n = Make("n");
  EXPECT_EQ(n->GetMaskWeightAt(9), 0.0f);
  n->SetBlendMask(&mask);
  n->SetMaskWeight(0.5f);
  // The node's mask weight and the bone's weight multiply: 0.5 * 0.5 = 0.25.
  EXPECT_EQ(n->GetMaskWeightAt(9), 0.25f);
  EXPECT_EQ(n->GetMaskWeightAt(10), 0.0f);
  EXPECT_EQ(n->GetMaskWeightAt(-1), 0.0f);
  n->SetBlendMask(nullptr);
}

TEST_F(BlendTreeTest, MasksOfInnerNodesSplitTheListInBoneOrder) {
  const struct Case {
    const char* what;
    // Ranges come out ordered by first bone, not by the order of the nodes: masks at 5 and then 1
    // still list {1, 3} before {5, 3}. In the nested case {1, 3} keeps its full count although {3,
    // 1} lies inside it.
    std::vector<std::vector<int>> masks;  // per inner node, the bones whose trees weigh 1
    std::vector<std::pair<int, int>> ranges;
  } cases[] = {
      {"one subtree", {{5}}, {{0, 9}, {5, 3}}},
      {"two masks, the later one first in bone order", {{5}, {1}}, {{0, 9}, {1, 3}, {5, 3}}},
      {"a range already there is not repeated", {{5}, {5}}, {{0, 9}, {5, 3}}},
      {"nested ranges keep their own counts", {{1, 3}}, {{0, 9}, {1, 3}, {3, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<tln::cAnimationBlendMask>> masks;
    Node* root = Make("root");
    for (const auto& bones : c.masks) {
      // Each mask is allocated on its own, so the pointer given to a node stays valid when the
      // vector grows.
      masks.push_back(std::make_unique<tln::cAnimationBlendMask>(&skeleton));
      // Later bones get 0.5 because a nested subtree with the same weight as its surroundings
      // would not form a range of its own.
      for (size_t i = 0; i < bones.size(); ++i) masks.back()->SetBoneWeightInTree(bones[i], i == 0 ? 1.0f : 0.5f);
      Node* inner = Make("inner");
      inner->AppendChild(Make("leaf", 0));
      inner->SetBlendMask(masks.back().get());
      root->AppendChild(inner);
    }
    // A mask on a leaf is not used.
    Node* leaf = Make("masked leaf", 0);
    leaf->SetBlendMask(masks.front().get());
    tln::BlendEvalList list(&skeleton);
    root->CollectActiveNodes(list);
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < list.GetRangeCount(); ++i) ranges.emplace_back(list.GetRange(i)->first, list.GetRange(i)->count);
    EXPECT_EQ(ranges, c.ranges) << c.what;
    // The masks are destroyed at the end of this pass, so each node has to let go of its mask
    // first.
    for (int i = 0; i < root->GetChildCount(); ++i) root->GetChild(i)->SetBlendMask(nullptr);
    leaf->SetBlendMask(nullptr);
  }
}

}  // namespace
