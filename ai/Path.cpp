/*
 * Builds route segments from start and end poses and answers where a follower stands after a given
 * distance. InitTurning tries arc, straight, arc routes over two circles and keeps the shortest,
 * leaving the lengths and radius vectors that GetPointAtDistance reads later; InitStraight fills
 * the same lengths and tangent points for a plain line. Path chains finished segments, and
 * SetCurDistance walks the chain to refresh the stored pose. A segment must be initialised before
 * AddSegment, which copies it and adds its length at that moment. Scripts reach the path through
 * the table at the end, where plane vectors gain a zero height.
 */
#include "ai/Path.h"

#include <cmath>

#include "engine/script/Binder.h"
#include "engine/script/lua/lua.h"

namespace ai {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

PathVec2 operator+(PathVec2 a, PathVec2 b) { return {a.x + b.x, a.z + b.z}; }
PathVec2 operator-(PathVec2 a, PathVec2 b) { return {a.x - b.x, a.z - b.z}; }
PathVec2 operator*(PathVec2 a, float s) { return {a.x * s, a.z * s}; }
float Length(PathVec2 v) { return std::sqrt(v.x * v.x + v.z * v.z); }
float Dot(PathVec2 a, PathVec2 b) { return a.x * b.x + a.z * b.z; }
float Cross(PathVec2 a, PathVec2 b) { return a.x * b.z - a.z * b.x; }
PathVec2 Perp(PathVec2 v) { return {-v.z, v.x}; }
float Sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }
// A zero vector stays zero: a zero radius or direction gives no NaN.
PathVec2 Unit(PathVec2 v) {
  const float length = Length(v);
  return length > 0.0f ? v * (1.0f / length) : PathVec2{};
}

// The angle from a to b in 0 .. 2 pi, turning the way side says; a zero vector gives 0.
float ArcAngle(PathVec2 a, PathVec2 b, float side) {
  const float lengths = Length(a) * Length(b);
  const float cosine = lengths > 0.0f ? Dot(a, b) / lengths : 1.0f;
  // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos gives NaN, so
  // both ends are answered directly.
  const float angle = cosine >= 1.0f ? 0.0f : cosine <= -1.0f ? kPi : std::acos(cosine);
  // Side 1 turns towards a negative cross product. From (1, 0) to (0, 1) the cross product is 1,
  // so side 1 goes the long way, 3/2 pi, and side -1 takes pi/2.
  return side * Cross(a, b) > 0.0f ? kTwoPi - angle : angle;
}

// The pose on a circle of centre c, radius vector r and side s, theta along it.
PathPose OnCircle(PathVec2 c, PathVec2 r, float radius, float side, float travel, float theta) {
  PathPose pose;
  pose.position = c + Unit(r) * (radius * std::cos(theta)) - Unit(Perp(r)) * (radius * side * std::sin(theta));
  const PathVec2 e = pose.position - c;
  // With travel -1 InitTurning has put the centre on the other side, so the sign change here keeps
  // the direction facing as startDir does while the position moves against it.
  pose.direction = PathVec2{e.z, -e.x} * (travel * side);
  return pose;
}

}  // namespace

void PathSegment::InitTurning(PathVec2 p0, PathVec2 p1, PathVec2 d0, PathVec2 d1, float radius, signed char forward) {
  start = p0, end = p1, startDir = d0, endDir = d1;
  turnRadius = radius;
  travel = forward >= 1 ? 1 : -1;
  const float R = radius;
  float best = -1.0f;
  for (const float i : {-1.0f, 1.0f}) {
    for (const float j : {-1.0f, 1.0f}) {
      // Backward travel mirrors the circles.
      const float a = i * travel;
      const float b = j * travel;
      const PathVec2 r1 = Unit(Perp(d0)) * (R * a);
      const PathVec2 c1 = p0 - r1;
      const PathVec2 q = Unit(Perp(d1)) * (R * b);
      const PathVec2 c2 = p1 - q;
      const PathVec2 v = c2 - c1;
      const float distance = Length(v);
      PathVec2 t1, t2;
      if (i == j) {
        // Both circles turn the same way: one outer tangent serves both.
        PathVec2 t;
        if (distance >= kEpsilon) {
          t = Perp(v) * (R * i / distance);
        } else if (Length(r1 + q) < kEpsilon) {
          // Coincident circles with opposite radii leave a half turn. The tangent point goes
          // halfway along it, so each arc gets pi/2.
          t = Perp(r1) * -i;
        } else {
          // The bisector of the two radii splits the turn into equal arcs; the sign flips it when
          // the turn goes the long way round.
          t = Unit(r1 + q) * (R * i * Sign(r1.z * q.x - r1.x * q.z));
        }
        t1 = c1 + t;
        t2 = c2 + t;
      } else {
        // An inner tangent needs the circles apart.
        if (2.0f * R >= distance) continue;
        // g is a radius that meets v at the angle whose cosine is k. With R 1 and distance 4, k is
        // 0.5, so the angle is 60 degrees and the straight is the square root of 12.
        const float k = 2.0f * R / distance;
        const float h = R * i * std::sqrt(1.0f - k * k);
        const PathVec2 g{v.x * k * R / distance - v.z * h / distance, v.z * k * R / distance + v.x * h / distance};
        t1 = c1 + g;
        t2 = c2 - g;
      }
      const float angle1 = ArcAngle(r1, t1 - c1, i);
      const float angle2 = ArcAngle(t2 - c2, q, j);
      const float straight = Length(t2 - t1);
      const float total = R * angle1 + straight + R * angle2;
      // A negative best means no candidate yet. On equal totals the earlier pair of sides stays.
      if (best >= 0.0f && !(total < best)) continue;
      best = total;
      arc1Length = R * angle1;
      arc1StraightLength = R * angle1 + straight;
      totalLength = total;
      centre1 = c1, side1 = static_cast<signed char>(i), radius1 = r1;
      centre2 = c2, side2 = static_cast<signed char>(j), radius2 = t2 - c2;
      tangent1 = t1, tangent2 = t2;
      totalTurn = angle1 + angle2;
    }
  }
}

void PathSegment::InitStraight(PathVec2 p0, PathVec2 p1, signed char forward) {
  start = p0, end = p1;
  startDir = endDir = p1 - p0;
  tangent1 = p0, tangent2 = p1;
  travel = forward > 0 ? 1 : -1;
  arc1Length = 0.0f;
  arc1StraightLength = totalLength = Length(p1 - p0);
  totalTurn = 0.0f;
}

bool PathSegment::GetPointAtDistance(float s, PathPose& out) const {
  if (s < 0.0f) {
    out = {start, startDir};
    return false;
  }
  if (s >= totalLength) {
    out = {end, endDir};
    return false;
  }
  // A segment made by InitStraight has arc1Length 0 and arc1StraightLength equal to the total, so
  // neither arc branch, with its division by the radius, is reached.
  if (s < arc1Length) {
    out = OnCircle(centre1, radius1, turnRadius, side1, travel, s / turnRadius);
  } else if (s < arc1StraightLength) {
    out.position = tangent1 + Unit(tangent2 - tangent1) * (s - arc1Length);
    out.direction = (tangent2 - tangent1) * static_cast<float>(travel);
  } else {
    out = OnCircle(centre2, radius2, turnRadius, side2, travel, (s - arc1StraightLength) / turnRadius);
  }
  return true;
}

void Path::AddSegment(const PathSegment& segment) {
  m_segments.push_back(segment);
  m_length += segment.totalLength;
}

void Path::SetCurDistance(float distance) {
  m_curDistance = distance;
  if (m_segments.empty()) return;
  float d = distance;
  for (const PathSegment& segment : m_segments) {
    // A distance on a joint belongs to the segment that ends there. With lengths 5 and 3, 5 gives
    // the first segment's end, 6 lies 1 into the second, and 9 falls through to the last end pose.
    if (d - segment.totalLength <= 0.0f) {
      segment.GetPointAtDistance(d, m_pose);
      return;
    }
    d -= segment.totalLength;
  }
  m_pose = {m_segments.back().end, m_segments.back().endDir};
}

CVector Path::GetWayPoint(int index) const {
  const int n = static_cast<int>(m_segments.size());
  if (n == 0) return CVector(0.0f, 0.0f, 0.0f);
  const PathVec2 p = index < n ? m_segments[index <= 0 ? 0 : index].start : m_segments.back().end;
  return CVector(p.x, 0.0f, p.z);
}

namespace {

namespace bind = tln::bind;

const tln::Class* ParentScriptable() { return &tln::IScriptable::StaticClass(); }

CVector Flat(PathVec2 v) { return CVector(v.x, 0.0f, v.z); }

int GetWayPointsCount(const Path& path) { return path.GetWayPointsCount(); }
CVector GetWayPoint(const Path& path, int index) { return path.GetWayPoint(index); }
void AdjustCurDistance(Path& path, float delta) { path.SetCurDistance(path.GetCurDistance() + delta); }
CVector CurPos(const Path& path) { return Flat(path.GetCurPose().position); }
CVector CurDir(const Path& path) { return Flat(path.GetCurPose().direction); }
int GetSegmentCount(const Path& path) { return static_cast<int>(path.GetSegments().size()); }

const tln::ScriptEntry g_pathScriptEntries[] = {
    {"GetWayPointsCount", 0, bind::Method<&GetWayPointsCount>, nullptr, "", "", ""},
    {"GetWayPoint", 0, bind::Method<&GetWayPoint>, nullptr, "", "", ""},
    {"SetCurDistance", 0, bind::Method<&Path::SetCurDistance>, nullptr, "", "", ""},
    {"AdjustCurDistance", 0, bind::Method<&AdjustCurDistance>, nullptr, "", "", ""},
    {"CurPos", 0, bind::Method<&CurPos>, nullptr, "", "", ""},
    {"CurDir", 0, bind::Method<&CurDir>, nullptr, "", "", ""},
    {"CurDistance", 0, bind::Method<&Path::GetCurDistance>, nullptr, "", "", ""},
    {"Length", 0, bind::Method<&Path::GetLength>, nullptr, "", "", ""},
    {"IsPathFinished", 0, bind::Method<&Path::IsFinished>, nullptr, "", "", ""},
    {"GetSegmentCount", 0, bind::Method<&GetSegmentCount>, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// constinit demands constant initialisation, so the class object is ready before any dynamic
// initialiser runs. The parent is passed as a function's address, which is a constant.
constinit tln::Class g_classPath = tln::MakeClass("Path", sizeof(Path), nullptr, &ParentScriptable, g_pathScriptEntries);
tln::Class& Path::StaticClass() { return g_classPath; }

}  // namespace ai
