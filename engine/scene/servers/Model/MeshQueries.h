#pragma once
// The plain geometric functions the meshes, the model physics geometry, the model node's
// queries and the visibility system's segment tests share: triangle, segment and sphere tests,
// the small box helpers and a random integer in a range.
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/maths.h"

namespace tln {

class Obb;

// The distance of a query that found nothing.
inline constexpr float kNothingFound = 100000.0f;

// min 10000 and max -10000 on each axis, so that the first point added sets both.
void ResetAabb(Aabb& box);
// When max < min on any axis (nothing was added), all six values become 0.
void ClearAabbIfInverted(Aabb& box);

// The segment against the triangle through the one-sided ray test from p0, then from p1
// backwards (which sees the other face). On a hit, f is the fraction along p0..p1 and u, v the
// barycentric coordinates (u towards b, v towards c). A segment of no length never hits.
bool IntersectSegmentTriangle(const CVector& p0, const CVector& p1, const CVector& a, const CVector& b,
                              const CVector& c, float* f, float* u, float* v);
// The closest point of the triangle to p as barycentric (s, t), s, t >= 0, s + t <= 1 (the
// seven regions of the quadratic distance function), and its distance d.
void ClosestPointOnTriangle(const CVector& p, const CVector& a, const CVector& b, const CVector& c, float& s,
                            float& t, float& d);
// The closest approach of segment p0..p1 and the triangle: the triangle point (s, t), the
// fraction f along the segment and the distance d (0 when they cross).
void SegmentTriangleDistance(const CVector& p0, const CVector& p1, const CVector& a, const CVector& b,
                             const CVector& c, float& s, float& t, float& f, float& d);

// a + rand() mod (b - a + 1), with the engine's generator.
int RandomInRange(int a, int b);
// Closest points p0 + s (p1 - p0) and q0 + t (q1 - q0), s and t in [0, 1], and their distance.
// Directions whose cross product has every component below 0.01 in magnitude count as parallel.
void SegmentSegmentDistance(const CVector& p0, const CVector& p1, const CVector& q0, const CVector& q1, float& s,
                            float& t, float& distance);
// Where origin + t direction meets the sphere. A grazing ray gives count 1; otherwise count 2,
// the first hit being the origin itself (t 0) when the origin lies inside.
bool RaySphereIntersect(const CVector& centre, float radius, const CVector& origin, const CVector& direction,
                        int& count, float t[2], CVector points[2]);
// The same for the segment p0..p1 (t in units of its length); a second hit beyond p1 is p1.
bool SegmentSphereIntersect(const CVector& centre, float radius, const CVector& p0, const CVector& p1, int& count,
                            float t[2], CVector points[2]);
// On each local axis thinner than 0.3 the box becomes 0.3 thick about its centre, so that flat
// parts still have a box to pick.
void ThickenObb(Obb& box);

// The hits of a segment query within the tolerance of the nearest, written straight into the
// three output lists behind what they held: a strictly nearer hit outside the tolerance cuts
// them back to there, and so does finding nothing.
class SegmentHitList {
 public:
  SegmentHitList(std::vector<CVector>& points, std::vector<CVector>& normals, std::vector<CVector>& segmentPoints,
                 float tolerance)
      : m_points(points), m_normals(normals), m_segmentPoints(segmentPoints), m_base(points.size()),
        m_tolerance(tolerance) {}
  // One triangle at distance d; the hit itself is made only when it is kept.
  template <class MakeHit>
  void Offer(float d, MakeHit&& make) {
    const bool near = std::fabs(m_best - d) < m_tolerance;
    if (!near && !(d < m_best)) return;
    if (!near) {
      CutBack();
      m_best = d;
    }
    CVector point, normal, segmentPoint;
    make(point, normal, segmentPoint);
    m_points.push_back(point);
    m_normals.push_back(normal);
    m_segmentPoints.push_back(segmentPoint);
  }
  // True, with the best distance, when anything was found.
  bool Finish(float& distance) {
    if (!(m_best < kNothingFound)) {
      CutBack();
      return false;
    }
    distance = m_best;
    return true;
  }

 private:
  void CutBack() {
    m_points.resize(m_base);
    m_normals.resize(m_base);
    m_segmentPoints.resize(m_base);
  }

  std::vector<CVector>& m_points;
  std::vector<CVector>& m_normals;
  std::vector<CVector>& m_segmentPoints;
  size_t m_base;
  float m_tolerance;
  float m_best = kNothingFound;
};

// The point of triangle a, b, c at barycentric (s, t).
inline CVector SurfacePoint(const CVector& a, const CVector& b, const CVector& c, float s, float t) {
  return a + (b - a) * s + (c - a) * t;
}

// The nearest of `count` triangles, measure(i, s, t, f, d) giving triangle i's distance d with
// its triangle point (s, t) and segment fraction f. A strictly nearer triangle replaces the
// one found, so the first of equals stays; index -1 when none lies below kNothingFound.
struct NearestTriangle {
  int index = -1;
  float distance = kNothingFound;
  float s = 0.0f, t = 0.0f, f = 0.0f;
};
template <class Measure>
NearestTriangle FindNearestTriangle(int count, Measure&& measure) {
  NearestTriangle nearest;
  for (int i = 0; i < count; ++i) {
    float s = 0.0f, t = 0.0f, f = 0.0f, d = 0.0f;
    measure(i, s, t, f, d);
    if (d < nearest.distance) nearest = NearestTriangle{i, d, s, t, f};
  }
  return nearest;
}

// Where a triangle source's corners sit: at the query's own place, or moved by -by about the
// origin (to keep precision), the query then moved there and its hits moved back.
struct InPlace {
  CVector ToLocal(const CVector& v) const { return v; }
  CVector ToWorld(const CVector& v) const { return v; }
};
struct ShiftedBy {
  CVector by;
  CVector ToLocal(const CVector& v) const { return v - by; }
  CVector ToWorld(const CVector& v) const { return v + by; }
};

// Every triangle of the source (Count(), Corner(i, k), Normal(i)) within the tolerance of the
// nearest to segment start..end, collected as SegmentHitList does.
template <class Triangles, class Place>
bool CollectTriangleSegmentHits(const Triangles& triangles, const Place& place, const CVector& start,
                                const CVector& end, std::vector<CVector>& points, std::vector<CVector>& normals,
                                std::vector<CVector>& segmentPoints, float& distance, float tolerance) {
  const CVector p0 = place.ToLocal(start);
  const CVector p1 = place.ToLocal(end);
  SegmentHitList hits(points, normals, segmentPoints, tolerance);
  for (int i = 0; i < triangles.Count(); ++i) {
    const CVector& a = triangles.Corner(i, 0);
    const CVector& b = triangles.Corner(i, 1);
    const CVector& c = triangles.Corner(i, 2);
    float s = 0.0f, t = 0.0f, f = 0.0f, d = 0.0f;
    SegmentTriangleDistance(p0, p1, a, b, c, s, t, f, d);
    hits.Offer(d, [&](CVector& point, CVector& normal, CVector& segmentPoint) {
      point = place.ToWorld(SurfacePoint(a, b, c, s, t));
      normal = triangles.Normal(i);
      segmentPoint = place.ToWorld(p0 + (p1 - p0) * f);
    });
  }
  return hits.Finish(distance);
}

// Separating axes of the segment against the box; a segment shorter than 0.0002 is the point p0.
bool ObbIntersectsSegment(const Obb& box, const CVector& p0, const CVector& p1);

}  // namespace tln
