// The skeleton block attached in place: its checks against the block's bytes and the bone and
// animation queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/log_read.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/model_file.h"
#include "tests/support/refused_alloc.h"

namespace {

using tln_test::Bytes;
using tln_test::SkeletonBlockSpec;

// root holds a (with a1), b and c: three children, the first with a subtree of its own.
SkeletonBlockSpec Tree() {
  // After the name come the parent's index, the number of direct children and the number of bones
  // in the whole subtree: root has 3 children but 4 descendants. The order is depth first and the
  // counts are written by hand, so adding a bone means updating those of its ancestors too.
  SkeletonBlockSpec s;
  s.bones = {{"root", -1, 3, 4, {}}, {"a", 0, 1, 1, {}}, {"a1", 1, 0, 0, {}}, {"b", 0, 0, 0, {}}, {"c", 0, 0, 0, {}}};
  // Row 3 of the matrix holds the translation. This single move of b is what the bind, inverse
  // bind and local bind checks read back.
  s.bones[3].bind.m[3][0] = 7.0f;
  // 31 frames span 30 intervals and are expected to last 1.0; the single frame of "idle" spans
  // none and lasts 0.
  s.animations = {{"idle", 1}, {"run", 31}};
  return s;
}

// A block of the current format is used in place, without a copy, so `block` must outlive the
// loaded skeleton. The name "m" is the one that the expected log lines quote.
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
  // Index 2 is missing because a1 belongs to a. In depth-first order the next sibling lies at
  // index + 1 + descendants: from a that is 1 + 1 + 1 = 3.
  EXPECT_EQ(children, (std::vector<int>{1, 3, 4}));
  // The vector still holds the root's children here, so an empty result also shows that the call
  // clears what it is given.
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
  // 5 is one past the last bone. `name` still holds "c", so the query has to empty it rather than
  // leave it alone.
  skeleton.GetBoneName(name, 5);
  EXPECT_STREQ(name.c_str(), "");
  ASSERT_NE(skeleton.GetBoneBindMatrix(3), nullptr);
  EXPECT_FLOAT_EQ(skeleton.GetBoneBindMatrix(3)->m[3][0], 7.0f);
  EXPECT_EQ(skeleton.GetBoneBindMatrix(5), nullptr);

  EXPECT_EQ(skeleton.GetAnimationCount(), 2);
  EXPECT_EQ(skeleton.GetAnimationFrameCount(0), 1);
  EXPECT_FLOAT_EQ(skeleton.GetAnimationLength(0), 0.0f);
  EXPECT_FLOAT_EQ(skeleton.GetAnimationLength(1), 1.0f);
  // Indices outside 0 .. 1 answer 0, the same as a real animation of one frame, so a length of 0
  // does not tell the two apart.
  EXPECT_FLOAT_EQ(skeleton.GetAnimationLength(2), 0.0f);
  EXPECT_EQ(skeleton.GetAnimationFrameCount(-1), 0);
  EXPECT_EQ(skeleton.FindAnimation(CStr("run")), 1);
  EXPECT_EQ(skeleton.FindAnimation(CStr("")), -1);
  skeleton.GetAnimationName(name, 1);
  EXPECT_STREQ(name.c_str(), "run");

  // Release brings the state back to 0 and both counts with it, so an index that was valid before
  // is out of range afterwards.
  skeleton.Release();
  EXPECT_EQ(skeleton.GetState(), 0);
  EXPECT_EQ(skeleton.GetBoneCount(), 0);
  EXPECT_EQ(skeleton.GetAnimationCount(), 0);
}

TEST(SkeletonTest, ABlockThatLeavesItsBytesIsRefusedWithItsReason) {
  const Bytes good = tln_test::WriteSkeletonBlock(Tree());
  // The header keeps the format at byte 0, the bone and animation counts at 4 and 8, and the
  // offsets of names, bone table, matrices and animation records at 16, 20, 24 and 28.
  const size_t names = static_cast<size_t>(tln_test::GetI32(good, 16));
  const size_t table = static_cast<size_t>(tln_test::GetI32(good, 20));
  const size_t records = static_cast<size_t>(tln_test::GetI32(good, 28));
  // `at` is the byte offset of the one 32-bit field that gets overwritten with `value`; `reason`
  // is the end of the log line that must follow.
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
    const char* reason;
  };
  // Bone table entries take 12 bytes, with the parent at +0 and the descendant count at +8: 2
  // descendants for bone 3 would reach index 5, past the last bone 4. Animation records take 72
  // bytes: a 64-byte name, the frame count at +64 and the offset of the track tables at +68. A
  // count that is too large is reported by the first area it overruns, hence "bone names" for too
  // many bones.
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
    // Each case patches a fresh copy, so exactly one field is wrong and the logged reason can only
    // come from it.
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
  // Fills the whole name slot of bone 1, leaving no terminating zero. The slot itself lies inside
  // the block, yet the reason is the same as for a bad offset.
  std::memset(block.data() + names + 64, 'x', 64);
  tln::cSkeleton skeleton;
  tln_test::LogTail log;
  EXPECT_FALSE(Load(skeleton, block));
  EXPECT_TRUE(log.Has("bone names outside the block"));
  // The last header field occupies bytes 28 .. 31, so 31 bytes are one too few. The skeleton
  // refused just above is used again.
  EXPECT_FALSE(skeleton.Load(CStr("m"), good.data(), 31));
  EXPECT_TRUE(log.Has("[Model error] the model 'm' has a bad Skeleton: the header does not fit"));
}

// An animation of Tree() whose bones turn and move: rotations of 1.0, -1.0 and 0.5 in their
// components, each frame its own.
SkeletonBlockSpec Animated(bool keyed) {
  SkeletonBlockSpec s = Tree();
  // "idle" is left without keys; "turn" gets one list per bone with as many entries as its 3
  // frames.
  s.animations = {{"idle", 1, keyed, {}}, {"turn", 3, keyed, {}}};
  auto& keys = s.animations[1].keys;
  keys.resize(s.bones.size());
  for (size_t b = 0; b < s.bones.size(); ++b) {
    // The bone index is worked into each origin so that tracks of different bones can be told
    // apart: x of bone 3 in frame 0 is 3.0, which the conversion test looks for.
    keys[b] = {{CVector(float(b), 1, 2), Quaternion(1, 0, 0, 0)},
               {CVector(0, float(b), 3), Quaternion(0, -1, 0, 0)},
               {CVector(4, 5, float(b)), Quaternion(0.5f, 0.5f, 0.5f, 0.5f)}};
  }
  return s;
}

// Where a bone's track k (0 .. 9) of an animation lies in a format-2 block, and its flags.
size_t TrackAt(const Bytes& b, int animation, int bone, int k) {
  // Two offsets are followed, both counted from the start of the block: the header leads to the
  // animation's record, and the record to its tables of 44 bytes per bone. A table is 4 bytes
  // followed by ten 4-byte track offsets, so track 7 of bone 1 is read at tables + 44 + 4 + 28.
  const size_t records = size_t(tln_test::GetI32(b, 28));
  const size_t tables = size_t(tln_test::GetI32(b, records + 72 * size_t(animation) + 68));
  return size_t(tln_test::GetI32(b, tables + 44 * size_t(bone) + 4 + 4 * size_t(k)));
}
uint16_t KeyedFlags(const Bytes& b, int animation, int bone) {
  const size_t records = size_t(tln_test::GetI32(b, 28));
  const size_t tables = size_t(tln_test::GetI32(b, records + 72 * size_t(animation) + 68));
  // The flags are the first two bytes of the bone's table. They are copied out because a byte
  // buffer promises no alignment for a 16-bit read.
  uint16_t flags;
  std::memcpy(&flags, b.data() + tables + 44 * size_t(bone), 2);
  return flags;
}

TEST(SkeletonTest, BonesAreTheirSubtreesInDepthFirstOrder) {
  const Bytes block = tln_test::WriteSkeletonBlock(Tree());
  tln::cSkeleton skeleton;
  ASSERT_TRUE(Load(skeleton, block));
  // A bone's descendants are the indices right after it, as many as its descendant count. For a
  // (1, with one descendant) that is only 2, so b at 3 is outside. A bone is not its own
  // descendant.
  const struct {
    int bone, ancestor;
    bool descendant;
  } cases[] = {{1, 0, true}, {4, 0, true}, {2, 1, true}, {3, 1, false}, {0, 0, false}, {2, 2, false}, {0, 1, false}};
  for (const auto& c : cases)
    EXPECT_EQ(skeleton.IsDescendantBone(c.bone, c.ancestor), c.descendant) << c.bone << " " << c.ancestor;
  EXPECT_EQ(skeleton.GetBoneDescendantCount(0), 4);
  EXPECT_EQ(skeleton.GetBoneChildCount(1), 1);
  // The inverse and local binds the writer made from the bind matrix.
  EXPECT_FLOAT_EQ(skeleton.GetBoneInverseBindMatrix(3)->m[3][0], -7.0f);
  // Tree() gives root no move of its own, so b's bind relative to its parent equals its bind.
  EXPECT_FLOAT_EQ(skeleton.GetBoneLocalBindMatrix(3)->m[3][0], 7.0f);
}

// Points track k of bone 4 of "turn" at the block's last `left` bytes.
void TrackAtTheEnd(Bytes& b, int k, int32_t left) {
  const size_t records = size_t(tln_test::GetI32(b, 28));
  const size_t tables = size_t(tln_test::GetI32(b, records + 72 + 68));
  // A `left` greater than the block's size makes the offset negative: size - (size + 4) is -4.
  tln_test::PutI32(b, tables + 44 * 4 + 4 + 4 * size_t(k), int32_t(b.size()) - left);
}

TEST(SkeletonTest, TracksThatLeaveTheirBytesAreRefused) {
  // `keyed` picks which form of Animated() is written before `apply` damages it. The lambdas
  // capture nothing, which is what lets them convert to a plain function pointer.
  struct Case {
    const char* what;
    bool keyed;
    void (*apply)(Bytes&);
    const char* reason;
  };
  // A keyed track starts with a 12-byte header: the segment count at +0, the offset of the index
  // at +4 and that of the segment array at +8. Hence 11 bytes cut it short. An index offset of 0
  // stands for no index, which is refused when there are two segments to choose from.
  const Case cases[] = {
      // Three frames: 12 bytes of reals, 6 of 16-bit values.
      {"a raw origin track cut short", false, [](Bytes& b) { TrackAtTheEnd(b, 1, 11); }, "track outside the block"},
      {"a raw rotation track cut short", false, [](Bytes& b) { TrackAtTheEnd(b, 8, 5); }, "track outside the block"},
      {"a negative track offset", false, [](Bytes& b) { TrackAtTheEnd(b, 0, int32_t(b.size()) + 4); },
       "track outside the block"},
      {"a keyed header cut short", true, [](Bytes& b) { TrackAtTheEnd(b, 1, 11); }, "keyed track outside the block"},
      {"many segments", true, [](Bytes& b) { tln_test::PutI32(b, TrackAt(b, 1, 1, 7), 1 << 28); },
       "keyed segments outside the block"},
      {"a segment array outside", true, [](Bytes& b) { tln_test::PutI32(b, TrackAt(b, 1, 1, 7) + 8, 1 << 30); },
       "keyed segments outside the block"},
      {"an index outside", true, [](Bytes& b) { tln_test::PutI32(b, TrackAt(b, 1, 1, 7) + 4, int32_t(b.size()) - 2); },
       "keyed index outside the block"},
      {"no index for two segments", true, [](Bytes& b) { tln_test::PutI32(b, TrackAt(b, 1, 1, 7) + 4, 0); },
       "keyed index outside the block"},
  };
  for (const Case& c : cases) {
    Bytes block = tln_test::WriteSkeletonBlock(Animated(c.keyed));
    c.apply(block);
    tln::cSkeleton skeleton;
    tln_test::LogTail log;
    EXPECT_FALSE(Load(skeleton, block)) << c.what;
    EXPECT_TRUE(log.Has(std::string("[Model error] the model 'm' has a bad Skeleton: ") + c.reason)) << c.what;
    EXPECT_EQ(skeleton.GetAnimationCount(), 0) << c.what;
  }
  // An index entry must name one of the segments.
  Bytes block = tln_test::WriteSkeletonBlock(Animated(true));
  const size_t header = TrackAt(block, 1, 1, 7);
  // The value written next is wrong only if there are exactly two segments: entries 0 and 1 are
  // valid and 2 is the first beyond them.
  ASSERT_EQ(tln_test::GetI32(block, header), 2);
  block[size_t(tln_test::GetI32(block, header + 4)) + 2] = 2;
  tln::cSkeleton skeleton;
  tln_test::LogTail log;
  EXPECT_FALSE(Load(skeleton, block));
  EXPECT_TRUE(log.Has("has a bad Skeleton: keyed index entry beyond the segments"));
}

TEST(SkeletonTest, AnOldBlockIsConvertedOnceWithItsWarning) {
  SkeletonBlockSpec old = Animated(false);
  old.format = 1;
  const Bytes block = tln_test::WriteSkeletonBlock(old);
  // The same content written directly in the current format serves as the reference for the
  // conversion.
  const Bytes current = tln_test::WriteSkeletonBlock(Animated(false));
  tln::cSkeleton skeleton;
  tln_test::LogTail log;
  ASSERT_TRUE(Load(skeleton, block));
  EXPECT_EQ(log.Count(), 1);
  EXPECT_TRUE(log.Has("[Model warning] the model 'm' has old format of Skeleton (you can reexport it, to avoid "
                      "convertion at load time)"));
  EXPECT_TRUE(skeleton.OwnsData());
  // Copied now because the converted block belongs to the skeleton and is gone after Release.
  const Bytes converted(skeleton.GetBlock(), skeleton.GetBlock() + skeleton.GetBlockSize());
  EXPECT_EQ(tln_test::GetI32(converted, 0), 2);
  // Names, bone table and matrices as the block of the current format holds them.
  const auto area = [](const Bytes& b, size_t field, size_t size) {
    const size_t at = size_t(tln_test::GetI32(b, field));
    return Bytes(b.begin() + long(at), b.begin() + long(at + size));
  };
  EXPECT_EQ(area(converted, 16, 64 * 5), area(current, 16, 64 * 5));
  EXPECT_EQ(area(converted, 20, 12 * 5), area(current, 20, 12 * 5));
  EXPECT_EQ(area(converted, 24, 192 * 5), area(current, 24, 192 * 5));
  CStr name;
  skeleton.GetAnimationName(name, 1);
  EXPECT_STREQ(name.c_str(), "turn");
  EXPECT_EQ(skeleton.GetAnimationFrameCount(1), 3);
  for (int b = 0; b < 5; ++b) EXPECT_EQ(KeyedFlags(converted, 1, b), 0) << b;
  // Rotations quantised over [-1, 1]: x of frames 0 and 2, y of frame 1.
  const auto rotation = [&](int k, int frame) {
    int16_t v;
    std::memcpy(&v, converted.data() + TrackAt(converted, 1, 3, k) + 2 * size_t(frame), 2);
    return v;
  };
  // Values are scaled by 32767 and the fraction is dropped: 1.0 gives 32767, -1.0 gives -32767,
  // and 0.5 gives 16383.5, stored as 16383.
  EXPECT_EQ(rotation(6, 0), 32767);
  EXPECT_EQ(rotation(7, 1), -32767);
  EXPECT_EQ(rotation(6, 2), 16383);
  float origin;
  std::memcpy(&origin, converted.data() + TrackAt(converted, 1, 3, 0), 4);
  EXPECT_EQ(origin, 3.0f);
  // Released, the converted block goes; a caller's block is never the skeleton's to free.
  skeleton.Release();
  EXPECT_FALSE(skeleton.OwnsData());
  // The same skeleton now takes a block of the current format, so ownership has to follow the
  // latest load and not the earlier conversion.
  ASSERT_TRUE(Load(skeleton, current));
  EXPECT_FALSE(skeleton.OwnsData());
  skeleton.Release();
  // Writing the block again gives the same bytes only if loading and releasing left the caller's
  // copy untouched.
  EXPECT_EQ(current, tln_test::WriteSkeletonBlock(Animated(false)));
}

TEST(SkeletonTest, AnOldBlockTooLargeToConvertIsRefused) {
  // Many animations over the same frames: the converted block would pass 2 GiB.
  SkeletonBlockSpec old = SkeletonBlockSpec::Chain({"a"});
  old.format = 1;
  old.animations = {{"long", 20000, false, {}}};
  Bytes block = tln_test::WriteSkeletonBlock(old);
  const size_t records = size_t(tln_test::GetI32(block, 28));
  const size_t data = size_t(tln_test::GetI32(block, records + 68));
  // 3500 animations of 20000 frames make 70,000,000 frames, which pass 2 GiB as soon as a
  // converted frame takes 31 bytes. The old block grows by only 72 * 3500 = 252,000 bytes.
  const int32_t animations = 3500;
  const size_t more = tln_test::Grow(block, 72 * size_t(animations));
  // The header is pointed at the new records; the one that the writer made is no longer used.
  tln_test::PutI32(block, 8, animations);
  tln_test::PutI32(block, 28, int32_t(more));
  for (int32_t a = 0; a < animations; ++a) {
    tln_test::PutName(block, more + 72 * size_t(a), "long");
    tln_test::PutI32(block, more + 72 * size_t(a) + 64, 20000);
    // All records share the frame data of the first animation, which is what keeps the input
    // small.
    tln_test::PutI32(block, more + 72 * size_t(a) + 68, int32_t(data));
  }
  tln::cSkeleton skeleton;
  tln_test::LogTail log;
  EXPECT_FALSE(Load(skeleton, block));
  EXPECT_TRUE(log.Has("[Model error] the model 'm' has a bad Skeleton: the converted Skeleton is too large"));
  EXPECT_EQ(skeleton.GetBoneCount(), 0);
  EXPECT_FALSE(skeleton.OwnsData());
}

TEST(SkeletonTest, AnOldBlockWithoutMemoryForItsConversionIsRefused) {
  SkeletonBlockSpec old = Animated(false);
  old.format = 1;
  const Bytes block = tln_test::WriteSkeletonBlock(old);
  tln::cSkeleton skeleton;
  tln_test::LogTail log;
  bool loaded;
  {
    // Refusal covers the load alone. The expectations and the log search below allocate memory
    // themselves, so they have to run after this scope ends.
    tln_test::RefusedAllocations refused;
    loaded = Load(skeleton, block);
  }
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(log.Has("[Model error] the model 'm' has a bad Skeleton: no memory for the converted Skeleton"));
  EXPECT_EQ(skeleton.GetState(), 0);
  EXPECT_EQ(skeleton.GetBoneCount(), 0);
}

class SkeletonListTest : public tln_test::GameModelTest {};

// The description's animation list against the block's "idle" (0) and "run" (1).
TEST_F(SkeletonListTest, TheAnimationListReportsWhatTheBlockLacks) {
  tln_test::ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(Tree());
  // `lines` are the messages that must appear; an empty list means that no skeleton error may
  // appear. The first case gives "idle" the index 1 and is still accepted, so a known name is
  // enough and a differing index goes unreported.
  const struct {
    const char* entries;
    std::vector<std::string> lines;
  } cases[] = {
      {"<Animation name=\"run\" index=\"1\"/><Animation name=\"idle\" index=\"1\"/>", {}},
      {"<Animation name=\"\" index=\"3\"/>",
       {"[Skeleton error] Animation with index '3' has empty name. Model name is 'data/models/list/model.xml'"}},
      {"<Animation name=\"x\" index=\"0\"/>",
       {"[Skeleton error] Animation with name 'x' not found in binary file. Model name is 'data/models/list/model.xml'"}},
      // An entry without index is checked as the one before it.
      {"<Animation name=\"run\" index=\"3\"/><Animation/>", {"Animation with index '3' has empty name"}},
      {"<Animation/>", {"Animation with index '-1' has empty name"}},
  };
  for (const auto& c : cases) {
    PutModel("list", Xml(std::string("<Skeleton><Animations>") + c.entries + "</Animations></Skeleton>"), tln_test::WriteModelFile(bin));
    tln_test::LogTail log;
    tln::cGameModel fresh;  // a description is loaded once
    // Mismatches in the list are only logged: the load must succeed in every case, including those
    // that expect an error.
    ASSERT_TRUE(fresh.LoadFromXml(CStr(Path("list").c_str()), false)) << c.entries;
    for (const std::string& line : c.lines) EXPECT_TRUE(log.Has(line)) << c.entries << "\n" << log.Text();
    // Checks both directions, so an error in the case that expects none fails the test as well.
    EXPECT_EQ(log.Has("[Skeleton error]"), !c.lines.empty()) << c.entries << "\n" << log.Text();
  }
}

}  // namespace
