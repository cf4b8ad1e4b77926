// The skeleton block attached in place: its checks against the block's bytes and the bone and
// animation queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"

namespace {

using tln_test::Bytes;
using tln_test::SkeletonBlockSpec;

// root holds a (with a1), b and c: three children, the first with a subtree of its own.
SkeletonBlockSpec Tree() {
  SkeletonBlockSpec s;
  s.bones = {{"root", -1, 3, 4, {}}, {"a", 0, 1, 1, {}}, {"a1", 1, 0, 0, {}}, {"b", 0, 0, 0, {}}, {"c", 0, 0, 0, {}}};
  s.bones[3].bind.m[3][0] = 7.0f;
  s.animations = {{"idle", 1}, {"run", 31}};
  return s;
}

bool Load(tln::cSkeleton& skeleton, const Bytes& block) {
  return skeleton.Load(CStr("m"), block.data(), block.size());
}

TEST(SkeletonTest, AnswersItsBonesAndAnimationsFromTheBlock) {
  const Bytes block = tln_test::WriteSkeletonBlock(Tree());
  tln::cSkeleton skeleton;
  ASSERT_TRUE(Load(skeleton, block));
  EXPECT_EQ(skeleton.GetState(), 2);
  EXPECT_EQ(skeleton.GetBoneCount(), 5);
  std::vector<int> children;
  skeleton.GetChildBones(0, children);
  EXPECT_EQ(children, (std::vector<int>{1, 3, 4}));
  skeleton.GetChildBones(3, children);
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(skeleton.GetBoneParent(2), 1);
  EXPECT_EQ(skeleton.GetBoneParent(0), -1);
  EXPECT_EQ(skeleton.FindBone(CStr("b")), 3);
  EXPECT_EQ(skeleton.FindBone(CStr("")), -1);
  EXPECT_EQ(skeleton.FindBone(CStr("B")), -1);
  CStr name;
  skeleton.GetBoneName(name, 4);
  EXPECT_STREQ(name.c_str(), "c");
  skeleton.GetBoneName(name, 5);
  EXPECT_STREQ(name.c_str(), "");
  ASSERT_NE(skeleton.GetBoneBindMatrix(3), nullptr);
  EXPECT_FLOAT_EQ(skeleton.GetBoneBindMatrix(3)->m[3][0], 7.0f);
  EXPECT_EQ(skeleton.GetBoneBindMatrix(5), nullptr);

  EXPECT_EQ(skeleton.GetAnimationCount(), 2);
  EXPECT_EQ(skeleton.GetAnimationFrameCount(0), 1);
  EXPECT_FLOAT_EQ(skeleton.GetAnimationLength(0), 0.0f);
  EXPECT_FLOAT_EQ(skeleton.GetAnimationLength(1), 1.0f);
  EXPECT_FLOAT_EQ(skeleton.GetAnimationLength(2), 0.0f);
  EXPECT_EQ(skeleton.GetAnimationFrameCount(-1), 0);
  EXPECT_EQ(skeleton.FindAnimation(CStr("run")), 1);
  EXPECT_EQ(skeleton.FindAnimation(CStr("")), -1);
  skeleton.GetAnimationName(name, 1);
  EXPECT_STREQ(name.c_str(), "run");

  skeleton.Release();
  EXPECT_EQ(skeleton.GetState(), 0);
  EXPECT_EQ(skeleton.GetBoneCount(), 0);
  EXPECT_EQ(skeleton.GetAnimationCount(), 0);
}

TEST(SkeletonTest, ABlockThatLeavesItsBytesIsRefusedWithItsReason) {
  const Bytes good = tln_test::WriteSkeletonBlock(Tree());
  const size_t names = static_cast<size_t>(tln_test::GetI32(good, 16));
  const size_t table = static_cast<size_t>(tln_test::GetI32(good, 20));
  const size_t records = static_cast<size_t>(tln_test::GetI32(good, 28));
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
    const char* reason;
  };
  const Case cases[] = {
      {"unknown format", 0, 3, "unknown format"},
      {"negative bones", 4, -1, "negative count"},
      {"negative animations", 8, -2, "negative count"},
      {"many bones", 4, 1 << 24, "bone names outside the block"},
      {"names outside", 16, static_cast<int32_t>(good.size()) - 10, "bone names outside the block"},
      {"table outside", 20, -12, "bone table outside the block"},
      {"matrices outside", 24, static_cast<int32_t>(good.size()), "bone matrices outside the block"},
      {"many animations", 8, 1 << 20, "animation records outside the block"},
      {"a parent after its bone", table + 12, 3, "bad bone table"},
      {"a second top bone", table + 12 * 3, -1, "bad bone table"},
      {"a subtree past the end", table + 12 * 3 + 8, 2, "bad bone table"},
      {"negative frames", records + 72 + 64, -1, "animation track tables outside the block"},
      {"tracks outside", records + 68, static_cast<int32_t>(good.size()) - 40, "animation track tables outside the block"},
  };
  for (const Case& c : cases) {
    Bytes block = good;
    tln_test::PutI32(block, c.at, c.value);
    tln::cSkeleton skeleton;
    tln_test::LogTail log;
    EXPECT_FALSE(Load(skeleton, block)) << c.what;
    EXPECT_TRUE(log.Has(std::string("[Model error] the model 'm' has a bad Skeleton: ") + c.reason)) << c.what;
    EXPECT_EQ(skeleton.GetBoneCount(), 0) << c.what;
    EXPECT_EQ(skeleton.GetAnimationCount(), 0) << c.what;
  }
  // Names must end within their 64 bytes.
  Bytes block = good;
  std::memset(block.data() + names + 64, 'x', 64);
  tln::cSkeleton skeleton;
  tln_test::LogTail log;
  EXPECT_FALSE(Load(skeleton, block));
  EXPECT_TRUE(log.Has("bone names outside the block"));
  EXPECT_FALSE(skeleton.Load(CStr("m"), good.data(), 31));
  EXPECT_TRUE(log.Has("[Model error] the model 'm' has a bad Skeleton: the header does not fit"));
}

TEST(SkeletonTest, TheOldFormatAndTheAnimationListLogOneLineEach) {
  SkeletonBlockSpec old = Tree();
  old.format = 1;
  const Bytes block = tln_test::WriteSkeletonBlock(old);
  tln::cSkeleton skeleton;
  tln_test::LogTail log;
  EXPECT_FALSE(Load(skeleton, block));
  EXPECT_EQ(log.Count(), 1);
  EXPECT_TRUE(log.Has("[Model warning] the model 'm' has old format of Skeleton"));
  EXPECT_EQ(skeleton.GetBoneCount(), 0);
  EXPECT_TRUE(skeleton.CheckAnimationList(CStr("m"), nullptr, nullptr));
  EXPECT_EQ(log.Count(), 2);
}

}  // namespace
