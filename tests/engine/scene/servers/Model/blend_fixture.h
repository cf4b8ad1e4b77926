#pragma once
// A ten-bone skeleton the model writer makes and blend nodes over it that the test owns.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/model_file.h"

namespace tln_test {

// Ten bones: 0 holds 1 (with 2 .. 4 in a chain) and 5 (8's subtree: 6 with 7, then 8) and 9.
inline SkeletonBlockSpec TenBones() {
  SkeletonBlockSpec s;
  s.bones = {{"b0", -1, 3, 9, {}}, {"b1", 0, 1, 3, {}}, {"b2", 1, 1, 2, {}}, {"b3", 2, 1, 1, {}}, {"b4", 3, 0, 0, {}},
             {"b5", 0, 2, 3, {}},  {"b6", 5, 1, 1, {}}, {"b7", 6, 0, 0, {}}, {"b8", 5, 0, 0, {}}, {"b9", 0, 0, 0, {}}};
  s.animations = {{"walk", 31}, {"still", 1}, {"run", 31}};
  return s;
}

class BlendNodesTest : public ::testing::Test {
 protected:
  using Node = tln::cAnimationBlendNode;
  void SetUp() override {
    block = WriteSkeletonBlock(TenBones());
    ASSERT_TRUE(skeleton.Load(CStr("m"), block.data(), block.size()));
  }
  // A node owned by the test, freed with it.
  Node* Make(const char* name, int animation = -1, float weight = 1.0f) {
    nodes.push_back(std::make_unique<Node>(&skeleton, 0));
    Node* n = nodes.back().get();
    n->SetName(CStr(name));
    n->SetAnimationIndex(animation);
    n->SetWeight(weight);
    return n;
  }
  // A node the tree may destroy (temporary copies, deleted subtrees).
  Node* MakeLoose(const char* name, int animation = -1, float weight = 1.0f) {
    Node* n = new Node(&skeleton, 0);
    n->SetName(CStr(name));
    n->SetAnimationIndex(animation);
    n->SetWeight(weight);
    return n;
  }

  Bytes block;
  tln::cSkeleton skeleton;
  std::vector<std::unique_ptr<Node>> nodes;
};

}  // namespace tln_test
