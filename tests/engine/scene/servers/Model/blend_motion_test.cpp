// Root motion: what a playing node reports as the frame's move and turn, from its trajectory
// bone, bone 0 or the scripts' knot functions, over a two-bone skeleton the model writer makes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationTrajectory.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "tests/support/model_file.h"

namespace {

using Node = tln::cAnimationBlendNode;

constexpr float kPace = 3.0f;  // bone 0 travels 3 along x a second
constexpr float kSpin = 0.3f;  // and turns 0.3 about y a second

Quaternion AboutY(float angle) {
  Quaternion q;
  q.SetAxisAngle(CVector(0, 1, 0), angle);
  return q;
}

CVector TurnedBy(float angle, const CVector& v) {
  CVector out;
  AboutY(angle).RotateVector(out, v);
  return out;
}

// "stride" (31 frames, 1 s, keyed): bone 0 at (3t, 0, 0), turned 0.3t about y.
tln_test::SkeletonBlockSpec Strider() {
  tln_test::SkeletonBlockSpec s = tln_test::SkeletonBlockSpec::Chain({"root", "tip"});
  s.animations = {{"stride", 31, true, {}}};
  s.animations[0].keys.resize(1);
  for (int f = 0; f < 31; ++f) {
    const float t = float(f) / 30.0f;
    s.animations[0].keys[0].push_back({CVector(kPace * t, 0, 0), AboutY(kSpin * t)});
  }
  return s;
}

void ExpectVector(const CVector& got, const CVector& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

void ExpectTurn(const Quaternion& got, const Quaternion& want, const char* what) {
  EXPECT_NEAR(std::fabs(got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w), 1.0f, 1e-5f) << what;
}

class BlendMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block = tln_test::WriteSkeletonBlock(Strider());
    ASSERT_TRUE(skeleton.Load(CStr("m"), block.data(), block.size()));
  }
  // A looped node of "stride" at t, then updated by dt (a first empty update takes the new
  // node's restart).
  void Step(Node& node, float t, float dt) {
    node.SetAnimationIndex(0);
    node.SetIsLooped(true);
    node.Update(0.0f);
    node.SetAnimationRunningTime(t);
    node.Update(dt);
  }
  tln_test::Bytes block;
  tln::cSkeleton skeleton;
};

TEST_F(BlendMotionTest, APlayingNodeReportsTheFramesMoveAndTurn) {
  const struct Case {
    const char* what;
    int trajectoryBone;
    float t;
    CVector move;
    Quaternion turn;
  } cases[] = {
      {"bone 0 without its turn", -1, 0.2f, CVector(0.3f, 0, 0), Quaternion()},
      {"bone 0 wrapping past the end: the two parts, not a jump back", -1, 0.95f, CVector(0.3f, 0, 0), Quaternion()},
      {"a trajectory bone: the move seen from the previous turn", 0, 0.2f, TurnedBy(-0.06f, CVector(0.3f, 0, 0)),
       AboutY(0.03f)},
      {"a trajectory bone wrapping: each part from its own start", 0, 0.95f,
       TurnedBy(-0.285f, CVector(0.15f, 0, 0)) + CVector(0.15f, 0, 0), AboutY(0.03f)},
  };
  for (const Case& c : cases) {
    Node node(&skeleton, c.trajectoryBone);
    Step(node, c.t, 0.1f);
    ExpectVector(node.GetMove(), c.move, c.what);
    ExpectTurn(node.GetTurn(), c.turn, c.what);
    // The linear move is the whole travel scaled to the frame.
    const CVector linear(kPace * 0.1f, 0, 0);
    ExpectVector(node.GetLinearMove(), c.trajectoryBone == -1 ? linear : TurnedBy(-kSpin * std::fmod(c.t, 1.0f), linear),
                 c.what);
    const float now = std::fmod(c.t + 0.1f, 1.0f);
    ExpectVector(node.GetRootPosition(), CVector(kPace * now, 0, 0), c.what);
    ExpectTurn(node.GetRootRotation(), c.trajectoryBone == -1 ? Quaternion() : AboutY(kSpin * now), c.what);
  }
  // Without animation, and paused, nothing moves; a paused node still reports where it is.
  Node still(&skeleton, 0);
  still.Update(0.1f);
  ExpectVector(still.GetMove(), CVector(), "no animation");
  ExpectTurn(still.GetTurn(), Quaternion(), "no animation");
  Node paused(&skeleton, -1);
  paused.SetIsPaused(true);
  Step(paused, 0.5f, 0.1f);
  ExpectVector(paused.GetMove(), CVector(), "paused");
  ExpectVector(paused.GetRootPosition(), CVector(1.5f, 0, 0), "paused");
}

TEST_F(BlendMotionTest, KnotFunctionsTakeOverFromTheBones) {
  const struct Case {
    const char* what;
    std::vector<tln::TranslationKnot> moves;
    std::vector<tln::RotationKnot> turns;
    CVector move;
    Quaternion turn;
  } cases[] = {
      {"one translation knot moves nowhere", {{0.5f, CVector(7, 7, 7)}}, {}, CVector(), Quaternion()},
      {"two knots interpolate", {{0.0f, CVector()}, {1.0f, CVector(2, 0, 0)}}, {}, CVector(0.2f, 0, 0), Quaternion()},
      {"keys outside 0 .. 1 are ignored", {{1.5f, CVector(9, 0, 0)}, {-0.1f, CVector(9, 0, 0)}}, {},
       CVector(0.3f, 0, 0), Quaternion()},
      {"a rotation knot uses the knots' turn and bone 0's move",
       {},
       {{0.0f, Quaternion()}, {1.0f, AboutY(1.0f)}},
       TurnedBy(-0.2f, CVector(0.3f, 0, 0)),
       AboutY(0.1f)},
  };
  for (const Case& c : cases) {
    Node node(&skeleton, 0);
    for (const auto& k : c.moves) node.AddTranslationFuncKnot(k.key, k.value);
    for (const auto& k : c.turns) node.AddRotationFuncKnot(k.key, k.value);
    EXPECT_EQ(node.GetTrajectoryBone(), -1) << c.what;  // any knot, even an ignored one
    Step(node, 0.2f, 0.1f);
    ExpectVector(node.GetMove(), c.move, c.what);
    ExpectTurn(node.GetTurn(), c.turn, c.what);
  }
  // Knots stay sorted, an equal key after the earlier one; 1 itself is a key.
  Node node(&skeleton, 0);
  node.AddTranslationFuncKnot(1.0f, CVector(1, 0, 0));
  node.AddTranslationFuncKnot(0.5f, CVector(2, 0, 0));
  node.AddTranslationFuncKnot(0.5f, CVector(3, 0, 0));
  std::vector<float> order;
  for (const auto& k : node.GetTranslationKnots()) order.push_back(k.value.x);
  EXPECT_EQ(order, (std::vector<float>{2, 3, 1}));
  ExpectVector(tln::TranslationAt(node.GetTranslationKnots(), 0.1f, 1.0f), CVector(2, 0, 0), "before the first key");
  ExpectVector(tln::TranslationAt(node.GetTranslationKnots(), 0.75f, 1.0f), CVector(2, 0, 0), "between");
  ExpectVector(tln::TranslationAt(node.GetTranslationKnots(), 0.75f, 0.0f), CVector(2, 0, 0), "a still pose");
}

TEST_F(BlendMotionTest, RotationsFromVectorsStayFinite) {
  // Perpendicular: a quarter turn, its sign from the axis.
  const Quaternion q = tln::RotationFromVectors(CVector(1, 0, 0), CVector(0, 0, 1), CVector(0, 1, 0));
  EXPECT_NEAR(q.y, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(q.w, -std::sqrt(0.5f), 1e-6f);
  const struct {
    CVector a, b;
  } cases[] = {{CVector(), CVector()},
               {CVector(0.1f, 0.1f, 0.3f), CVector(0.1f, 0.1f, 0.3f)},
               {CVector(1, 1, 1), CVector(1, 1, 1)},
               {CVector(0.1f, 0.1f, 0.3f), CVector(-0.1f, -0.1f, -0.3f)},
               {CVector(1, 2, 3), CVector(2, 4, 6)}};
  for (const auto& c : cases) {
    const Quaternion r = tln::RotationFromVectors(c.a, c.b, CVector(0, 0, 1));
    for (float v : {r.x, r.y, r.z, r.w}) EXPECT_TRUE(std::isfinite(v)) << c.a.x << " " << c.b.x;
  }
}

TEST_F(BlendMotionTest, TheRootBoneOriginSamplesTheCurrentFrames) {
  Node node(&skeleton, 0);
  CVector origin;
  node.GetRootBoneOrigin(origin);
  ExpectVector(origin, CVector(), "no animation");
  node.SetAnimationIndex(0);
  node.SetAnimationRunningTime(0.5f);
  node.AdvanceTime(0.0f, false);
  node.GetRootBoneOrigin(origin);
  ExpectVector(origin, CVector(1.5f, 0, 0), "half way");
  node.SetAnimationRunningTime(-1.0f);  // stopped: the last frame
  node.AdvanceTime(0.0f, false);
  node.GetRootBoneOrigin(origin);
  ExpectVector(origin, CVector(kPace, 0, 0), "stopped");
  // The move a game reads is turned by the node's combined rotation.
  Node top(&skeleton, -1);
  top.SetRotation(AboutY(0.5f));
  top.SetTrajectoryResults(CVector(), CVector(1, 0, 0), Quaternion(), CVector(), Quaternion());
  tln::BlendEvalList list(&skeleton);
  top.CollectActiveNodes(list);
  CVector move;
  top.GetTrajectoryMove(move);
  ExpectVector(move, TurnedBy(0.5f, CVector(1, 0, 0)), "turned");
}

}  // namespace
