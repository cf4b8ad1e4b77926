// Track sampling, the model-space cache and pose blending, against blocks the model writer makes
// from keyframes; GLM is the oracle of the poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#define GLM_FORCE_CTOR_INIT
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/model_file.h"

namespace {

using tln_test::BoneKey;
using tln_test::Bytes;
using tln_test::SkeletonBlockSpec;

Quaternion Turn(float x, float y, float z, float angle) {
  Quaternion q;
  q.SetAxisAngle(CVector(x, y, z), angle);
  return q;
}

// root (0) holds spine (1) and leg (4); spine holds arm (2), arm holds hand (3). Every bone
// sits away from its parent and turned, so that each product and each step shows.
SkeletonBlockSpec Body() {
  SkeletonBlockSpec s;
  s.bones = {{"root", -1, 2, 4, {}}, {"spine", 0, 1, 2, {}}, {"arm", 1, 1, 1, {}}, {"hand", 2, 0, 0, {}}, {"leg", 0, 0, 0, {}}};
  s.SetRestPose({{CVector(0, 1, 0), Turn(0, 1, 0, 0.3f)},
                 {CVector(0, 2, 0), Turn(1, 0, 0, 0.2f)},
                 {CVector(1, 0, 0), Turn(0, 0, 1, -0.4f)},
                 {CVector(0.5f, 0, 0), Turn(0, 1, 0, 0.5f)},
                 {CVector(0, -1, 0.5f), Turn(1, 1, 0, 0.1f)}});
  return s;
}

// keys[bone][frame]: each bone moves and turns its own way over frames frames.
std::vector<std::vector<BoneKey>> Motion(int frames, float phase) {
  std::vector<std::vector<BoneKey>> keys(5);
  for (int b = 0; b < 5; ++b) {
    for (int f = 0; f < frames; ++f) {
      const float t = float(f) / 30.0f + phase;
      keys[size_t(b)].push_back({CVector(0.1f * float(b) + t, 1.0f - t * float(b), 0.5f * t),
                                 Turn(float(b % 2), 1.0f, float(b % 3), 0.7f * t + 0.2f * float(b))});
    }
  }
  return keys;
}

// "walk": keyed, 31 frames; "run": raw, 31 frames; "still": one frame; "count": bone 1's
// origin x is its frame number.
SkeletonBlockSpec Animated() {
  SkeletonBlockSpec s = Body();
  s.animations = {{"walk", 31, true, Motion(31, 0.0f)}, {"run", 31, false, Motion(31, 0.4f)}, {"still", 1, false, {}},
                  {"count", 31, true, {}}};
  s.animations[3].keys.resize(2);
  for (int f = 0; f < 31; ++f) s.animations[3].keys[1].push_back({CVector(float(f), 0, 0), Quaternion()});
  return s;
}

// The model-space matrices of every bone, composed by GLM from the keys as the block stores
// them (column vectors there; as row-vector matrices its m[i][j] is the engine's m[i][j]).
std::vector<glm::mat4> OracleModel(const SkeletonBlockSpec& s, size_t animation, int frame0, int frame1, float fraction) {
  std::vector<glm::mat4> model(s.bones.size());
  const bool raw = !s.animations[animation].keyed;
  for (size_t b = 0; b < s.bones.size(); ++b) {
    BoneKey a = s.Key(animation, b, frame0), c = s.Key(animation, b, frame1);
    if (raw) {
      for (Quaternion* q : {&a.rotation, &c.rotation})
        *q = Quaternion(tln_test::StoredRotation(q->x), tln_test::StoredRotation(q->y), tln_test::StoredRotation(q->z),
                        tln_test::StoredRotation(q->w));
    }
    const glm::quat qa(a.rotation.w, a.rotation.x, a.rotation.y, a.rotation.z);
    const glm::quat qc(c.rotation.w, c.rotation.x, c.rotation.y, c.rotation.z);
    glm::mat4 local = glm::mat4_cast(glm::normalize(glm::slerp(qa, qc, fraction)));
    const CVector o = a.origin + (c.origin - a.origin) * fraction;
    local[3] = glm::vec4(o.x, o.y, o.z, 1.0f);
    const int p = s.bones[b].parent;
    model[b] = p < 0 ? local : model[size_t(p)] * local;
  }
  return model;
}

glm::mat4 ToGlm(const Matrix44& m) {
  glm::mat4 g;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) g[i][j] = m.m[i][j];
  return g;
}

void ExpectNear(const Matrix44& got, const glm::mat4& want, float tolerance, const char* what) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(got.m[i][j], want[i][j], tolerance) << what << " [" << i << "][" << j << "]";
}

class SkeletonPoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spec = Animated();
    block = tln_test::WriteSkeletonBlock(spec);
    ASSERT_TRUE(skeleton.Load(CStr("m"), block.data(), block.size()));
  }
  // A node playing animation at time t (frames from the skeleton).
  void Play(tln::cAnimationBlendNode& node, int animation, float t, bool looped = true) {
    node.SetAnimationIndex(animation);
    node.SetIsLooped(looped);
    node.SetAnimationRunningTime(t);
    node.AdvanceTime(0.0f, false);
  }

  SkeletonBlockSpec spec;
  Bytes block;
  tln::cSkeleton skeleton;
};

TEST_F(SkeletonPoseTest, TracksReadTheirStoredValues) {
  // Raw rotations: 32767, -32767 and 0 read 1, -1 and 0.
  EXPECT_EQ(tln::DequantizeInt16(32767, -1, 1), 1.0f);
  EXPECT_EQ(tln::DequantizeInt16(-32767, -1, 1), -1.0f);
  EXPECT_EQ(tln::DequantizeInt16(0, -1, 1), 0.0f);
  SkeletonBlockSpec unit = SkeletonBlockSpec::Chain({"a"});
  unit.animations = {{"turn", 3, false, {{{CVector(), Quaternion(1, 0, 0, 0)}, {CVector(), Quaternion(0, -1, 0, 0)},
                                          {CVector(), Quaternion(0, 0, 0, 0)}}}}};
  const Bytes b = tln_test::WriteSkeletonBlock(unit);
  tln::cSkeleton s;
  ASSERT_TRUE(s.Load(CStr("m"), b.data(), b.size()));
  const float want[3][2] = {{1, 0}, {0, -1}, {0, 0}};
  for (int f = 0; f < 3; ++f) {
    CVector scale(0, 0, 0);
    Quaternion q;
    s.SampleBoneFrame(0, 0, f, nullptr, &scale, &q);
    EXPECT_EQ(q.x, want[f][0]) << f;
    EXPECT_EQ(q.y, want[f][1]) << f;
    EXPECT_EQ(scale.x + scale.y + scale.z, 3.0f) << f;
  }
}

// Origin x of one keyed bone: 0, 0.5, 1.0, 1.5 on the first segment, then 2.0 and 1.0.
TEST_F(SkeletonPoseTest, KeyedTracksReadTheirSegments) {
  struct Case {
    int frames;
    size_t width;
  };
  for (const Case c : {Case{6, 1}, Case{255, 2}}) {
    SkeletonBlockSpec one = SkeletonBlockSpec::Chain({"a"});
    one.animations = {{"k", c.frames, true, {{}}}};
    std::vector<float> want;
    for (int f = 0; f < c.frames; ++f) {
      const float x = f < 4 ? 0.5f * float(f) : 2.0f - float(f - 4);
      want.push_back(x);
      one.animations[0].keys[0].push_back({CVector(x, 7, 0), Quaternion()});
    }
    const Bytes b = tln_test::WriteSkeletonBlock(one);
    const size_t records = size_t(tln_test::GetI32(b, 28));
    const size_t header = size_t(tln_test::GetI32(b, size_t(tln_test::GetI32(b, records + 68)) + 4));
    ASSERT_EQ(tln_test::GetI32(b, header), 2) << c.frames;
    const size_t segments = size_t(tln_test::GetI32(b, header + 8));
    EXPECT_EQ(tln_test::GetI32(b, segments + 12), 4);
    EXPECT_EQ(tln_test::GetF32(b, segments + 16), 2.0f);
    // The index is as wide as the frame count asks: its last entry is there and nowhere else.
    const size_t index = size_t(tln_test::GetI32(b, header + 4));
    EXPECT_EQ(b[index + c.width * size_t(c.frames - 1)], 1) << c.frames;
    tln::cSkeleton s;
    ASSERT_TRUE(s.Load(CStr("m"), b.data(), b.size()));
    for (int f : {0, 3, 4, 5, c.frames - 1}) EXPECT_EQ(s.SampleTrackValue(0, 0, 1, f), want[size_t(f)]) << c.frames << " " << f;
    // Track 2 (origin y) is one segment: its index is not read, wherever it points.
    const size_t y = size_t(tln_test::GetI32(b, size_t(tln_test::GetI32(b, records + 68)) + 8));
    ASSERT_EQ(tln_test::GetI32(b, y), 1);
    Bytes stray = b;
    tln_test::PutI32(stray, y + 4, 0x7FFFFFF0);
    tln::cSkeleton t;
    ASSERT_TRUE(t.Load(CStr("m"), stray.data(), stray.size()));
    EXPECT_EQ(t.SampleTrackValue(0, 0, 2, 3), 7.0f);
  }
}

TEST_F(SkeletonPoseTest, TimesTurnIntoFramePairs) {
  const struct {
    int animation;
    float t;
    bool clamp;
    int frame0, frame1;
    float fraction;
  } cases[] = {
      {0, 0.55f, false, 16, 17, 0.5f}, {0, 1.2f, true, 30, 30, 1.0f},   {0, -0.1f, false, 30, 30, 0.0f},
      {0, 0.0f, true, 0, 1, 0.0f},     {2, 0.0f, false, 0, 0, 0.0f},    {2, 5.0f, true, 0, 0, 0.0f},
      {9, 0.5f, false, 0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    int f0 = -5, f1 = -5;
    float fraction = -5;
    skeleton.GetFramesAtTime(c.animation, c.t, c.clamp, f0, f1, fraction);
    EXPECT_EQ(f0, c.frame0) << c.animation << " " << c.t;
    EXPECT_EQ(f1, c.frame1) << c.animation << " " << c.t;
    EXPECT_NEAR(fraction, c.fraction, 1e-4f) << c.animation << " " << c.t;
  }
  // Unclamped past the end: the pair stays inside the animation, a frame before its end.
  int f0, f1;
  float fraction;
  skeleton.GetFramesAtTime(0, 1.2f, false, f0, f1, fraction);
  EXPECT_NEAR(float(f0) + fraction, 29.0f, 1e-3f);
  EXPECT_LE(f1, 30);
}

TEST_F(SkeletonPoseTest, TheCacheSamplesEachBoneOncePerEvaluation) {
  tln::cSkeleton::PrepareWorkBuffers();
  const uint64_t start = tln::cSkeleton::GetSampleCount();
  CVector o, lengths;
  Quaternion hand, arm;
  skeleton.GetBoneModelRotationCached(3, 0, 4, 5, 0.25f, true, &o, &lengths, &hand);
  EXPECT_EQ(tln::cSkeleton::GetSampleCount() - start, 4u);  // hand, arm, spine, root
  skeleton.GetBoneModelRotationCached(2, 0, 4, 5, 0.25f, true, nullptr, nullptr, &arm);
  EXPECT_EQ(tln::cSkeleton::GetSampleCount() - start, 4u);
  EXPECT_NEAR(lengths.x, 1.0f, 1e-5f);
  tln::cSkeleton::PrepareWorkBuffers();
  Quaternion again;
  skeleton.GetBoneModelRotationCached(2, 0, 4, 5, 0.25f, true, nullptr, nullptr, &again);
  EXPECT_EQ(tln::cSkeleton::GetSampleCount() - start, 7u);
  // The cached and the uncached compositions agree, for a bone below the top and deeper.
  for (int bone : {1, 3}) {
    CVector co, uo;
    Quaternion cq, uq;
    skeleton.GetBoneModelRotationCached(bone, 1, 7, 8, 0.5f, true, &co, nullptr, &cq);
    skeleton.GetBoneModelTransform(bone, 1, 7, 8, 0.5f, true, &uo, nullptr, &uq);
    EXPECT_NEAR(co.x, uo.x, 1e-5f) << bone;
    EXPECT_NEAR(co.y, uo.y, 1e-5f) << bone;
    EXPECT_NEAR(co.z, uo.z, 1e-5f) << bone;
    EXPECT_NEAR(std::fabs(cq.x * uq.x + cq.y * uq.y + cq.z * uq.z + cq.w * uq.w), 1.0f, 1e-5f) << bone;
  }
}

TEST_F(SkeletonPoseTest, OneFullContributionGivesTheAnimationsPose) {
  struct Case {
    int animation;
    float t;
  };
  for (const Case c : {Case{0, 0.0f}, Case{0, 13.4f / 30.0f}, Case{1, 20.0f / 30.0f}, Case{1, 7.75f / 30.0f}}) {
    tln::cAnimationBlendNode node(&skeleton, 0);
    Play(node, c.animation, c.t);
    tln::BlendEvalList list(&skeleton);
    list.AddRange(0, 4).contributions.push_back({&node, 1.0f});
    std::vector<Matrix44> skinning(5);
    skeleton.CalculatePose(skinning.data(), &list, false, false);
    const std::vector<glm::mat4> model =
        OracleModel(spec, size_t(c.animation), node.GetCurrentFrame(), node.GetNextFrame(), node.GetFrameFraction());
    for (size_t b = 0; b < 5; ++b) {
      const glm::mat4 inverseBind = glm::inverse(ToGlm(spec.bones[b].bind));
      // Row vectors: inverse bind first, then the model matrix.
      ExpectNear(skinning[b], model[b] * inverseBind, 1e-5f, spec.bones[b].name.c_str());
      Matrix44 back;
      skeleton.GetBoneModelMatrix(skinning.data(), int(b), back);
      ExpectNear(back, model[b], 1e-5f, "model matrix");
    }
  }
}

TEST_F(SkeletonPoseTest, ContributionsAverageByWeight) {
  tln::cAnimationBlendNode a(&skeleton, 0), b(&skeleton, 0), c(&skeleton, 0), none(&skeleton, 0);
  Play(a, 0, 0.2f);
  Play(b, 1, 0.5f);
  Play(c, 0, 0.9f);
  none.SetAnimationIndex(-1);
  CVector oa, ob, oc;
  Quaternion qa, qb;
  skeleton.SampleBoneLocal(2, 0, a.GetCurrentFrame(), a.GetNextFrame(), a.GetFrameFraction(), true, &oa, nullptr, nullptr);
  skeleton.SampleBoneLocal(2, 1, b.GetCurrentFrame(), b.GetNextFrame(), b.GetFrameFraction(), true, &ob, nullptr, nullptr);
  skeleton.SampleBoneLocal(2, 0, c.GetCurrentFrame(), c.GetNextFrame(), c.GetFrameFraction(), true, &oc, nullptr, nullptr);
  tln::cSkeleton::PrepareWorkBuffers();
  skeleton.GetBoneModelRotationCached(2, 0, a.GetCurrentFrame(), a.GetNextFrame(), a.GetFrameFraction(), true, nullptr,
                                      nullptr, &qa);
  skeleton.GetBoneModelRotationCached(2, 1, b.GetCurrentFrame(), b.GetNextFrame(), b.GetFrameFraction(), true, nullptr,
                                      nullptr, &qb);
  struct Case {
    std::vector<const tln::cAnimationBlendNode*> nodes;
    CVector origin;
  };
  const Case cases[] = {
      {{&a, &b}, (oa + ob) * 0.5f},
      {{&a, &none, &b}, (oa + ob) * 0.5f},  // no animation: no sample and no weight
      {{&a, &b, &c}, (oa + ob + oc) * (1.0f / 3.0f)},
      // One animation at two times: the cache's rotation serves both, each origin is its own.
      {{&a, &c}, (oa + oc) * 0.5f},
  };
  for (const Case& k : cases) {
    tln::BlendBoneRange range;
    for (const tln::cAnimationBlendNode* n : k.nodes) range.contributions.push_back({n, n == &none ? 5.0f : 1.0f});
    tln::cSkeleton::PrepareWorkBuffers();
    CVector o, s;
    Quaternion q;
    skeleton.BlendBoneOSR(&range, nullptr, 2, &o, &s, &q, false, false);
    EXPECT_NEAR(o.x, k.origin.x, 1e-5f) << k.nodes.size();
    EXPECT_NEAR(o.y, k.origin.y, 1e-5f) << k.nodes.size();
    EXPECT_NEAR(o.z, k.origin.z, 1e-5f) << k.nodes.size();
    EXPECT_EQ(s.x, 1.0f);
    if (k.nodes.size() == 2 && k.nodes[1] == &b) {
      const glm::quat want = glm::normalize(glm::slerp(glm::quat(qa.w, qa.x, qa.y, qa.z), glm::quat(qb.w, qb.x, qb.y, qb.z), 0.5f));
      EXPECT_NEAR(std::fabs(want.x * q.x + want.y * q.y + want.z * q.z + want.w * q.w), 1.0f, 1e-5f);
    }
  }
}

TEST_F(SkeletonPoseTest, TheFadeLandsBetweenTheRestAndThePose) {
  tln::cAnimationBlendNode a(&skeleton, 0), none(&skeleton, 0);
  Play(a, 1, 0.3f);
  tln::BlendEvalList list(&skeleton);
  list.AddRange(0, 4).contributions.push_back({&a, 0.25f});
  std::vector<Matrix44> skinning(5);
  skeleton.CalculatePose(skinning.data(), &list, false, true);  // fills the rest records
  CVector sample;
  skeleton.SampleBoneLocal(2, 1, a.GetCurrentFrame(), a.GetNextFrame(), a.GetFrameFraction(), true, &sample, nullptr, nullptr);
  const Matrix44& local = *skeleton.GetBoneLocalBindMatrix(2);
  const CVector rest(local._41, local._42, local._43);
  CVector o;
  skeleton.BlendBoneOSR(list.GetRange(0), nullptr, 2, &o, nullptr, nullptr, false, true);
  const CVector want = rest + (sample - rest) * 0.25f;
  EXPECT_NEAR(o.x, want.x, 1e-5f);
  EXPECT_NEAR(o.y, want.y, 1e-5f);
  EXPECT_NEAR(o.z, want.z, 1e-5f);
  // Nodes without animation leave the rest record: the bind pose, skinning the identity.
  tln::BlendEvalList still(&skeleton);
  still.AddRange(0, 4).contributions.push_back({&none, 1.0f});
  skeleton.CalculatePose(skinning.data(), &still, false, true);
  for (size_t b = 0; b < 5; ++b) ExpectNear(skinning[b], glm::mat4(1.0f), 1e-5f, "rest");
}

TEST_F(SkeletonPoseTest, AMaskedRangeKeepsItsSubtreeToTheLastBone) {
  tln::cAnimationBlendNode a(&skeleton, 0), b(&skeleton, 0);
  Play(a, 0, 0.4f);
  Play(b, 1, 0.7f);
  tln::BlendEvalList list(&skeleton);
  list.AddRange(0, 4).contributions.push_back({&a, 1.0f});
  list.AddRange(2, 1).contributions.push_back({&b, 1.0f});  // arm and hand
  std::vector<Matrix44> skinning(5);
  skeleton.CalculatePose(skinning.data(), &list, false, false);
  const auto modelA = OracleModel(spec, 0, a.GetCurrentFrame(), a.GetNextFrame(), a.GetFrameFraction());
  const auto modelB = OracleModel(spec, 1, b.GetCurrentFrame(), b.GetNextFrame(), b.GetFrameFraction());
  const auto same = [](const Quaternion& q, const glm::mat4& m) {
    const glm::quat r = glm::quat_cast(m);
    return std::fabs(r.x * q.x + r.y * q.y + r.z * q.z + r.w * q.w);
  };
  // Each bone takes the model-space rotation of its range's animation: the hand (2 + 1) the
  // masked one's, the leg after the subtree the first range's again.
  const struct {
    int bone;
    const std::vector<glm::mat4>* model;
  } cases[] = {{1, &modelA}, {2, &modelB}, {3, &modelB}, {4, &modelA}};
  for (const auto& c : cases) {
    EXPECT_NEAR(same(tln::cSkeleton::GetPoseRecord(c.bone)->rotation, (*c.model)[size_t(c.bone)]), 1.0f, 1e-5f) << c.bone;
    Quaternion q;
    skeleton.GetBoneOSRWithTimeOffset(c.bone, false, false, nullptr, nullptr, &q, &list, 0.0f);
    EXPECT_NEAR(same(q, (*c.model)[size_t(c.bone)]), 1.0f, 1e-5f) << c.bone;
  }
  // Positions follow the blended parents: the hand's origin from the pose of the arm.
  CVector hand;
  skeleton.GetBoneOSRWithTimeOffset(3, false, false, &hand, nullptr, nullptr, &list, 0.0f);
  EXPECT_NEAR(hand.x, tln::cSkeleton::GetPoseRecord(3)->origin.x, 1e-5f);
  EXPECT_NEAR(hand.y, tln::cSkeleton::GetPoseRecord(3)->origin.y, 1e-5f);
}

TEST_F(SkeletonPoseTest, ATimeOffsetWrapsLoopedNodesAndStopsOthersAtTheStart) {
  const struct {
    bool looped;
    float x;
  } cases[] = {{true, 24.0f}, {false, 0.0f}};
  for (const auto& c : cases) {
    tln::cAnimationBlendNode node(&skeleton, 0);
    Play(node, 3, 0.1f, c.looped);
    tln::cSkeleton::PrepareWorkBuffers();
    CVector o;
    skeleton.GetBoneOSRAtTimeOffset(&node, 1, &o, nullptr, nullptr, -0.3f);
    EXPECT_NEAR(o.x, c.x, 1e-3f) << c.looped;
  }
  // A still pose has no pass to wrap into.
  tln::cAnimationBlendNode still(&skeleton, 0);
  Play(still, 2, 0.0f);
  CVector o;
  skeleton.GetBoneOSRAtTimeOffset(&still, 1, &o, nullptr, nullptr, -0.3f);
  EXPECT_TRUE(std::isfinite(o.x));
}

TEST_F(SkeletonPoseTest, RootTurningIsTheTurnThenTheCombinedRotation) {
  tln::cAnimationBlendNode node(&skeleton, 0);
  Play(node, 0, 0.2f);
  const Quaternion q = Turn(0, 1, 0, 0.6f), c = Turn(1, 0, 0, -0.8f);
  node.SetTrajectoryResults(CVector(1, 2, 3), CVector(4, 5, 6), q, CVector(), Quaternion());
  node.SetRotation(c);
  tln::BlendEvalList list(&skeleton);
  node.CollectActiveNodes(list);
  ASSERT_EQ(list.GetRange(0)->contributions.size(), 0u);  // weight 0
  list.GetRange(0)->contributions.push_back({&node, 1.0f});
  Quaternion turning;
  skeleton.CalculateRootTurning(&turning, &list);
  // Rotation q followed by c: as GLM composes column-vector rotations, c * q.
  const glm::quat want = glm::quat(c.w, c.x, c.y, c.z) * glm::quat(q.w, q.x, q.y, q.z);
  EXPECT_NEAR(std::fabs(want.x * turning.x + want.y * turning.y + want.z * turning.z + want.w * turning.w), 1.0f, 1e-5f);
  // The move is turned by the combined rotation too, the root bone being bone 0.
  CVector move, linear;
  skeleton.CalculateRootMove(&move, &list);
  skeleton.CalculateRootLinearMove(&linear, &list);
  const glm::vec3 turned = glm::quat(c.w, c.x, c.y, c.z) * glm::vec3(4, 5, 6);
  EXPECT_NEAR(move.x, turned.x, 1e-5f);
  EXPECT_NEAR(move.y, turned.y, 1e-5f);
  EXPECT_NEAR(move.z, turned.z, 1e-5f);
  const glm::vec3 turnedLinear = glm::quat(c.w, c.x, c.y, c.z) * glm::vec3(1, 2, 3);
  EXPECT_NEAR(linear.z, turnedLinear.z, 1e-5f);
}

TEST_F(SkeletonPoseTest, AnUpperBodyMaskPosesItsSubtreeFromItsOwnBranch) {
  // root: "upper" (masked on the spine's tree, over "run") and "lower" (over "walk").
  tln::cAnimationBlendMask mask(&skeleton);
  mask.SetBoneWeightInTree(1, 1.0f);
  tln::cAnimationBlendNode root(&skeleton, 0), upper(&skeleton, 0), lower(&skeleton, 0), run(&skeleton, 0),
      walk(&skeleton, 0);
  for (tln::cAnimationBlendNode* n : {&root, &upper, &lower, &run, &walk}) n->SetWeight(1.0f);
  root.AppendChild(&upper);
  root.AppendChild(&lower);
  upper.AppendChild(&run);
  lower.AppendChild(&walk);
  upper.SetBlendMask(&mask);
  Play(run, 1, 0.45f);
  Play(walk, 0, 0.2f);
  tln::BlendEvalList list(&skeleton);
  root.CollectActiveNodes(list);
  ASSERT_EQ(list.GetRangeCount(), 2);
  EXPECT_EQ(list.GetRange(1)->first, 1);
  EXPECT_EQ(list.GetRange(1)->count, 2);
  ASSERT_EQ(list.GetRange(0)->contributions.size(), 1u);
  EXPECT_EQ(list.GetRange(0)->contributions[0].node, &walk);
  ASSERT_EQ(list.GetRange(1)->contributions.size(), 1u);
  EXPECT_EQ(list.GetRange(1)->contributions[0].node, &run);
  std::vector<Matrix44> skinning(5);
  skeleton.CalculatePose(skinning.data(), &list, false, false);
  const auto runPose = tln_test::ReferencePose(spec, 1, run.GetCurrentFrame(), run.GetNextFrame(), run.GetFrameFraction());
  const auto walkPose =
      tln_test::ReferencePose(spec, 0, walk.GetCurrentFrame(), walk.GetNextFrame(), walk.GetFrameFraction());
  for (int b = 0; b < 5; ++b) {
    const bool masked = b >= 1 && b <= 3;
    const Quaternion want = tln_test::skeleton_maths::RotationOf((masked ? runPose : walkPose)[size_t(b)]);
    const Quaternion& got = tln::cSkeleton::GetPoseRecord(b)->rotation;
    EXPECT_NEAR(std::fabs(want.x * got.x + want.y * got.y + want.z * got.z + want.w * got.w), 1.0f, 1e-4f) << b;
  }
  upper.SetBlendMask(nullptr);
}

}  // namespace

namespace {

// The slerp in double from the angle itself, the reference the pose's slerp is held to.
glm::dvec4 ReferenceSlerp(const Quaternion& a, const Quaternion& b, double t) {
  const glm::dvec4 p(a.x, a.y, a.z, a.w);
  glm::dvec4 q(b.x, b.y, b.z, b.w);
  double c = glm::dot(p, q);
  if (c < 0.0) {
    c = -c;
    q = -q;
  }
  const double angle = std::acos(std::min(c, 1.0));
  const glm::dvec4 r = angle < 1e-12 ? p + (q - p) * t
                                     : (std::sin((1.0 - t) * angle) * p + std::sin(t * angle) * q) / std::sin(angle);
  return r / glm::length(r);
}

}  // namespace

TEST(PoseSlerp, MatchesTheDoubleSlerpOverADenseSweepOfArcs) {
  // Arcs from nothing to half a turn of the quaternion (both sides of the series' limit at a
  // cosine of 0.5), either sign of the dot product, t across [0, 1] and a little beyond.
  const Quaternion a = Turn(0.3f, 1.0f, -0.2f, 0.7f);
  const CVector axes[] = {CVector(1, 0, 0), CVector(0.2f, -0.5f, 1.0f)};
  double worst = 0.0;
  for (const CVector& axis : axes)
    for (int i = 0; i <= 2000; ++i) {
      // Dense near zero, where the arcs between frames lie.
      const float angle = 6.2831853f * float(i) * float(i) / (2000.0f * 2000.0f);
      const Quaternion b = tln::QuaternionProduct(a, Turn(axis.x, axis.y, axis.z, angle));
      for (int k = -2; k <= 42; ++k) {
        const float t = float(k) / 40.0f;
        Quaternion got;
        tln::PoseSlerp(got, a, b, t);
        const glm::dvec4 want = ReferenceSlerp(a, b, t);
        const double error = std::max({std::fabs(got.x - want.x), std::fabs(got.y - want.y),
                                       std::fabs(got.z - want.z), std::fabs(got.w - want.w)});
        worst = std::max(worst, error);
        ASSERT_LT(error, 4e-7) << "angle " << angle << " t " << t;
      }
    }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst", text);
}

TEST(PoseSlerp, EqualEndsAndAZeroSumAreKept) {
  const Quaternion a = Turn(0, 0, 1, 0.4f);
  Quaternion got;
  tln::PoseSlerp(got, a, a, 0.3f);
  EXPECT_NEAR(got.x, a.x, 1e-7f);
  EXPECT_NEAR(got.z, a.z, 1e-7f);
  EXPECT_NEAR(got.w, a.w, 1e-7f);
  tln::PoseSlerp(got, Quaternion(0, 0, 0, 0), Quaternion(0, 0, 0, 0), 0.5f);
  EXPECT_EQ(got.x, 0.0f);
  EXPECT_EQ(got.w, 0.0f);
}

TEST_F(SkeletonPoseTest, TheCacheGivesTheUncachedRotationWithItsSign) {
  // Every bone of both animations, interpolated and as stored: the cached record (built from
  // quaternion products when interpolated) and the matrix composition agree part by part, the
  // quaternion's sign included, and the cache's axis lengths stay 1.
  struct Case {
    int animation, frame0, frame1;
    float fraction;
    bool interpolate;
  };
  const Case cases[] = {{0, 4, 5, 0.25f, true}, {1, 7, 8, 0.5f, true}, {0, 2, 3, 0.9f, true}, {1, 3, 3, 0.0f, false}};
  for (const Case& c : cases) {
    tln::cSkeleton::PrepareWorkBuffers();
    for (int bone = 0; bone < skeleton.GetBoneCount(); ++bone) {
      CVector co, cl, uo;
      Quaternion cq, uq;
      skeleton.GetBoneModelRotationCached(bone, c.animation, c.frame0, c.frame1, c.fraction, c.interpolate, &co, &cl,
                                          &cq);
      skeleton.GetBoneModelTransform(bone, c.animation, c.frame0, c.frame1, c.fraction, c.interpolate, &uo, nullptr, &uq);
      const float got[] = {co.x, co.y, co.z, cq.x, cq.y, cq.z, cq.w};
      const float want[] = {uo.x, uo.y, uo.z, uq.x, uq.y, uq.z, uq.w};
      for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(got[k], want[k], 1e-5f) << "animation " << c.animation << " bone " << bone << " part " << k;
      if (c.interpolate) {
        EXPECT_NEAR(cl.y, 1.0f, 1e-5f) << bone;
      }
    }
  }
}

TEST(SkeletonCache, TurnsPastAHalfTurnKeepTheMatrixSign) {
  // A chain of four bones, each turned 100 degrees about z: the model rotations pass 180 and 360
  // degrees, where a product of quaternions comes out negated.
  SkeletonBlockSpec s;
  s.bones = {{"a", -1, 1, 3, {}}, {"b", 0, 1, 2, {}}, {"c", 1, 1, 1, {}}, {"d", 2, 0, 0, {}}};
  const BoneKey key{CVector(0, 1, 0), Turn(0, 0, 1, 1.745329f)};
  s.SetRestPose({key, key, key, key});
  s.animations = {{"spin", 2, false, {{key, key}, {key, key}, {key, key}, {key, key}}}};
  const Bytes block = tln_test::WriteSkeletonBlock(s);
  tln::cSkeleton skeleton;
  ASSERT_TRUE(skeleton.Load(CStr("m"), block.data(), block.size()));
  tln::cSkeleton::PrepareWorkBuffers();
  for (int bone = 0; bone < 4; ++bone) {
    Quaternion cached, composed;
    skeleton.GetBoneModelRotationCached(bone, 0, 0, 1, 0.5f, true, nullptr, nullptr, &cached);
    skeleton.GetBoneModelTransform(bone, 0, 0, 1, 0.5f, true, nullptr, nullptr, &composed);
    EXPECT_NEAR(cached.z, composed.z, 1e-4f) << bone;
    EXPECT_NEAR(cached.w, composed.w, 1e-4f) << bone;
  }
}

TEST_F(SkeletonPoseTest, DecodedFramesReadAsTheTracksStoreThem) {
  // Twice over every animation, frame and bone (long animations: more frames than the decoded
  // slots hold, so slots are taken over and read back): the sampled frame is the tracks' own
  // values.
  SkeletonBlockSpec s = Body();
  s.animations = {{"long", 300, true, Motion(300, 0.0f)}, {"raw", 300, false, Motion(300, 0.2f)}};
  const Bytes longBlock = tln_test::WriteSkeletonBlock(s);
  ASSERT_TRUE(skeleton.Load(CStr("m"), longBlock.data(), longBlock.size()));
  for (int pass = 0; pass < 2; ++pass)
    for (int animation = 0; animation < skeleton.GetAnimationCount(); ++animation)
      for (int frame = 0; frame < skeleton.GetAnimationFrameCount(animation); ++frame)
        for (int bone = 0; bone < skeleton.GetBoneCount(); ++bone) {
          CVector o;
          Quaternion q;
          skeleton.SampleBoneFrame(bone, animation, frame, &o, nullptr, &q);
          ASSERT_EQ(o.x, skeleton.SampleTrackValue(animation, bone, 1, frame)) << animation << " " << frame << " " << bone;
          ASSERT_EQ(o.z, skeleton.SampleTrackValue(animation, bone, 3, frame)) << animation << " " << frame << " " << bone;
          ASSERT_EQ(q.x, skeleton.SampleTrackValue(animation, bone, 7, frame)) << animation << " " << frame << " " << bone;
          ASSERT_EQ(q.w, skeleton.SampleTrackValue(animation, bone, 10, frame)) << animation << " " << frame << " " << bone;
        }
}

TEST_F(SkeletonPoseTest, ALoadForgetsTheFramesDecodedBefore) {
  CVector before;
  skeleton.SampleBoneFrame(1, 0, 5, &before, nullptr, nullptr);
  // Another block into the same skeleton: its own values, not the ones decoded before.
  SkeletonBlockSpec other = Animated();
  other.animations[0].keys = Motion(31, 0.3f);
  const Bytes otherBlock = tln_test::WriteSkeletonBlock(other);
  ASSERT_TRUE(skeleton.Load(CStr("m"), otherBlock.data(), otherBlock.size()));
  CVector after;
  skeleton.SampleBoneFrame(1, 0, 5, &after, nullptr, nullptr);
  EXPECT_NE(after.x, before.x);
  EXPECT_EQ(after.x, skeleton.SampleTrackValue(0, 1, 1, 5));
}
