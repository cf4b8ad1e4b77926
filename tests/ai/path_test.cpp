// The path class: straight and turning segments, the pose at a distance along them, the chain's
// current distance and way points, and its script face.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ai/Path.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using ai::Path;
using ai::PathPose;
using ai::PathSegment;
using ai::PathVec2;

constexpr float kPi = 3.14159265f;

void ExpectPose(const PathPose& pose, PathVec2 position, PathVec2 direction, const std::string& what) {
  EXPECT_NEAR(pose.position.x, position.x, 1e-4f) << what;
  EXPECT_NEAR(pose.position.z, position.z, 1e-4f) << what;
  EXPECT_NEAR(pose.direction.x, direction.x, 1e-4f) << what;
  EXPECT_NEAR(pose.direction.z, direction.z, 1e-4f) << what;
}

TEST(PathSegmentTest, AStraightPieceGoesEitherWayAndClampsToItsEnds) {
  const struct Case {
    signed char forward;
    float distance;
    bool inside;
    PathVec2 position, direction;
  } cases[] = {
      {1, 4.0f, true, {4, 0}, {10, 0}},     {0, 4.0f, true, {4, 0}, {-10, 0}},   {-1, 4.0f, true, {4, 0}, {-10, 0}},
      {1, 0.0f, true, {0, 0}, {10, 0}},     {1, -1.0f, false, {0, 0}, {10, 0}},  {1, 10.0f, false, {10, 0}, {10, 0}},
      {0, 12.0f, false, {10, 0}, {10, 0}},
  };
  for (const Case& c : cases) {
    PathSegment s;
    s.InitStraight({0, 0}, {10, 0}, c.forward);
    EXPECT_FLOAT_EQ(s.totalLength, 10.0f);
    PathPose pose;
    const std::string what = std::to_string(int(c.forward)) + " at " + std::to_string(c.distance);
    EXPECT_EQ(s.GetPointAtDistance(c.distance, pose), c.inside) << what;
    ExpectPose(pose, c.position, c.direction, what);
  }
}

TEST(PathSegmentTest, TurningTakesTheShortestOfTheFourCircleCombinations) {
  const struct Case {
    const char* what;
    PathVec2 p0, p1, d0, d1;
    float radius;
    float total, straight, turn;
  } cases[] = {
      // Start and end on one circle of radius 5 about (0, 5), travelled the same way.
      {"a quarter of one circle", {0, 0}, {5, 5}, {1, 0}, {0, 1}, 5.0f, 2.5f * kPi, 0.0f, kPi / 2},
      {"a half circle: the same circle with both centres at once", {0, 0}, {0, 10}, {1, 0}, {-1, 0}, 5.0f, 5.0f * kPi,
       0.0f, kPi},
      // Left then right would be two quarter circles (5 pi), but their centres lie exactly 2R
      // apart: the inner tangents are skipped, and the best outer one turns a whole circle.
      {"an S with its circles 2R apart", {0, 0}, {10, 10}, {1, 0}, {1, 0}, 5.0f, 10.0f * kPi + 10.0f * std::sqrt(2.0f),
       10.0f * std::sqrt(2.0f), 2.0f * kPi},
      {"straight on", {0, 0}, {20, 0}, {1, 0}, {1, 0}, 2.0f, 20.0f, 20.0f, 0.0f},
      {"no radius: straight across", {0, 0}, {3, 4}, {1, 0}, {0, 1}, 0.0f, 5.0f, 5.0f, kPi},
  };
  for (const Case& c : cases) {
    PathSegment s;
    s.InitTurning(c.p0, c.p1, c.d0, c.d1, c.radius, 1);
    EXPECT_NEAR(s.totalLength, c.total, 1e-3f) << c.what;
    EXPECT_NEAR(s.arc1StraightLength - s.arc1Length, c.straight, 1e-3f) << c.what;
    if (c.radius > 0.0f) {
      EXPECT_NEAR(s.totalTurn, c.turn, 1e-3f) << c.what;
    }
    // The way starts and ends at the poses, and never jumps in between.
    PathPose pose;
    s.GetPointAtDistance(0.0f, pose);
    ExpectPose(pose, c.p0, {pose.direction.x, pose.direction.z}, c.what);
    PathPose previous = pose;
    const int steps = 200;
    for (int k = 1; k <= steps; ++k) {
      s.GetPointAtDistance(s.totalLength * k / steps, pose);
      const float dx = pose.position.x - previous.position.x, dz = pose.position.z - previous.position.z;
      EXPECT_LE(std::sqrt(dx * dx + dz * dz), s.totalLength / steps * 1.01f + 1e-4f) << c.what << " step " << k;
      previous = pose;
    }
    EXPECT_FALSE(s.GetPointAtDistance(s.totalLength, pose)) << c.what;
    ExpectPose(pose, c.p1, c.d1, c.what);
  }
  // The half circle, on its way: a quarter along it lies at (5, 5) heading +z with length R.
  PathSegment s;
  s.InitTurning({0, 0}, {0, 10}, {1, 0}, {-1, 0}, 5.0f, 1);
  PathPose pose;
  EXPECT_TRUE(s.GetPointAtDistance(2.5f * kPi, pose));
  ExpectPose(pose, {5, 5}, {0, 5}, "half way");
  // Backward travel mirrors the circles: reversing from a pose facing +x swings out to -x, and
  // the follower faces against its motion.
  s.InitTurning({0, 0}, {0, 10}, {1, 0}, {-1, 0}, 5.0f, 0);
  EXPECT_EQ(s.travel, -1);
  EXPECT_NEAR(s.totalLength, 5.0f * kPi, 1e-3f);
  EXPECT_EQ(s.side1, 1);
  EXPECT_TRUE(s.GetPointAtDistance(2.5f * kPi, pose));
  ExpectPose(pose, {-5, 5}, {0, -5}, "half way back");
}

Path ThreeStraights() {
  Path path;
  PathSegment s;
  s.InitStraight({0, 0}, {4, 0}, 1);
  path.AddSegment(s);
  s.InitStraight({4, 0}, {4, 3}, 1);
  path.AddSegment(s);
  s.InitStraight({4, 3}, {0, 3}, 1);
  path.AddSegment(s);
  return path;
}

TEST(PathTest, TheCurrentDistanceRunsAlongTheChain) {
  Path path = ThreeStraights();
  EXPECT_FLOAT_EQ(path.GetLength(), 11.0f);
  const struct Case {
    float distance;
    PathVec2 position, direction;
    bool finished;
  } cases[] = {
      {-2.0f, {0, 0}, {4, 0}, false}, {2.0f, {2, 0}, {4, 0}, false},  {4.0f, {4, 0}, {4, 0}, false},
      {5.0f, {4, 1}, {0, 3}, false},  {10.5f, {0.5f, 3}, {-4, 0}, false}, {11.0f, {0, 3}, {-4, 0}, true},
      {30.0f, {0, 3}, {-4, 0}, true},
  };
  for (const Case& c : cases) {
    path.SetCurDistance(c.distance);
    EXPECT_EQ(path.GetCurDistance(), c.distance);
    ExpectPose(path.GetCurPose(), c.position, c.direction, std::to_string(c.distance));
    EXPECT_EQ(path.IsFinished(), c.finished) << c.distance;
  }
  const struct {
    int index;
    float x, z;
  } ways[] = {{-2, 0, 0}, {0, 0, 0}, {1, 4, 0}, {2, 4, 3}, {3, 0, 3}, {9, 0, 3}};
  EXPECT_EQ(path.GetWayPointsCount(), 4);
  for (const auto& w : ways) {
    const CVector p = path.GetWayPoint(w.index);
    EXPECT_EQ(p.x, w.x) << w.index;
    EXPECT_EQ(p.y, 0.0f) << w.index;
    EXPECT_EQ(p.z, w.z) << w.index;
  }
  // Without segments the pose stays and nothing is read.
  Path empty;
  empty.SetCurDistance(3.0f);
  ExpectPose(empty.GetCurPose(), {0, 0}, {0, 0}, "empty");
  EXPECT_EQ(empty.GetWayPointsCount(), 0);
  EXPECT_EQ(empty.GetWayPoint(2).x, 0.0f);
  EXPECT_FALSE(empty.IsFinished() && empty.GetCurDistance() < empty.GetLength());
}

class PathScriptTest : public tln_test::ScriptServerTest {};

TEST_F(PathScriptTest, ScriptsFollowAPathTheyCannotMake) {
  Path path = ThreeStraights();
  tln_test::SetGlobalObject(State(), "p", &path);
  const auto run = [](const std::string& code) { return tln_test::EvalAllOn(State(), code); };
  tln_test::ExpectEach(
      {
          {"return p:GetWayPointsCount(), p:GetSegmentCount(), p:Length()", "4,3,11"},
          {"return p:GetWayPoint(1.9).x, p:GetWayPoint(1.9).y, p:GetWayPoint(-1).x", "4,0,0"},
          {"p:SetCurDistance(5) return p:CurDistance(), p:CurPos().x, p:CurPos().y, p:CurPos().z, p:CurDir().z",
           "5,4,0,1,3"},
          {"p:AdjustCurDistance(5.5) return p:CurDistance(), p:IsPathFinished(), p:CurDir().x", "10.5,false,-4"},
          {"p:AdjustCurDistance(0.5) return p:IsPathFinished()", "true"},
      },
      run);
  tln_test::SetGlobalObject(State(), "p", nullptr);
}

}  // namespace
