#pragma once
// A followable route in the ground plane (x, z; y is up and 0 in whatever scripts get): a chain
// of segments, each a turning arc, a straight piece and a second arc, or a straight piece
// alone, with a current distance along the chain and the position and direction there. Scripts
// see it as the script class "Path" and cannot make one; its builder appends the segments.
#include <vector>

#include "core/maths.h"
#include "engine/script/Scriptable.h"

namespace ai {

struct PathVec2 {
  float x = 0.0f;
  float z = 0.0f;
};

// Where a segment puts a follower: position and (unnormalised) direction.
struct PathPose {
  PathVec2 position;
  PathVec2 direction;
};

struct PathSegment {
  PathVec2 start, end;
  PathVec2 startDir, endDir;
  PathVec2 centre1;
  signed char side1 = 1;
  PathVec2 radius1;  // start - centre1
  PathVec2 centre2;
  signed char side2 = 1;
  PathVec2 radius2;  // tangent2 - centre2
  PathVec2 tangent1, tangent2;
  float arc1Length = 0.0f;
  float arc1StraightLength = 0.0f;
  float totalLength = 0.0f;
  float turnRadius = 0.0f;
  float totalTurn = 0.0f;
  signed char travel = 1;  // +1 forward, -1 backward

  // The shortest arc, straight, arc way from the start pose to the end pose on circles of the
  // radius; a forward flag below 1 travels backward.
  void InitTurning(PathVec2 p0, PathVec2 p1, PathVec2 d0, PathVec2 d1, float radius, signed char forward);
  // A straight piece; a flag of 0 or less travels backward.
  void InitStraight(PathVec2 p0, PathVec2 p1, signed char forward);
  // False, with the start or end pose, when the distance lies outside 0 .. total.
  bool GetPointAtDistance(float distance, PathPose& out) const;
};

class Path : public tln::IScriptable {
 public:
  TLN_DECLARE_CLASS()

  // Appends a segment; the length grows by its total.
  void AddSegment(const PathSegment& segment);
  const std::vector<PathSegment>& GetSegments() const { return m_segments; }

  // The pose at the distance along the chain; a path without segments keeps its pose.
  void SetCurDistance(float distance);
  // Way points 0 .. n: the chain's start, every joint and its end; indices outside clamp.
  CVector GetWayPoint(int index) const;
  int GetWayPointsCount() const { return m_segments.empty() ? 0 : static_cast<int>(m_segments.size()) + 1; }
  float GetLength() const { return m_length; }
  float GetCurDistance() const { return m_curDistance; }
  const PathPose& GetCurPose() const { return m_pose; }
  bool IsFinished() const { return m_length <= m_curDistance; }

 private:
  float m_length = 0.0f;
  float m_curDistance = 0.0f;
  PathPose m_pose;
  std::vector<PathSegment> m_segments;
};

}  // namespace ai
