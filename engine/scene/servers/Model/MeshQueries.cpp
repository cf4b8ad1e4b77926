/*
 * Answers hit, distance and bounds questions about triangles, segments, spheres and boxes, and
 * builds the mesh's own queries on those answers. A surface query walks the triangles of the
 * software vertices and gets back weights s and t along the two edges leaving a triangle's first
 * corner, plus f along the segment where there is one; the chosen triangle's weights are then
 * turned into a point and a normal. These queries need the software vertices to be filled first
 * and otherwise visit no triangle. Surface area and texture coordinates are read from the attached
 * block instead. The skinned bounds feed the oriented box, which the debug drawing shows.
 */
#include "engine/scene/servers/Model/MeshQueries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/random.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/Obb.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "geometry/Ray.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {
namespace {

float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The parameter in [0, 1] of the point of a..a+d nearest to p.
float ProjectOnSegment(const CVector& p, const CVector& a, const CVector& d) {
  // The projection is divided by the squared length, so d need not be normalised: p = (3, 1, 0), a
  // = 0 and d = (4, 0, 0) give 12 / 16 = 0.75. A zero-length segment answers 0, which is a itself.
  const float dd = DotProduct(d, d);
  return dd > 0.0f ? Clamp01(DotProduct(p - a, d) / dd) : 0.0f;
}

// -numer / denom kept in [0, 1]; 0 for a zero denominator (a degenerate edge).
float EdgeParameter(float numer, float denom) {
  // Both comparisons come before the division, which is therefore reached only with 0 < numer <
  // denom. A zero denom is never divided by: it gives 0 or 1 by the sign of numer. For example 16
  // over 32 gives 0.5 and 40 over 32 gives 1.
  if (numer <= 0.0f) return 0.0f;
  if (numer >= denom) return 1.0f;
  return numer / denom;
}

float Component(const CVector& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

}  // namespace

// Leaves the box inverted on purpose, so that the first point added sets both ends. The points are
// expected within -10000 .. 10000 on each axis, or a starting value would remain as a bound.
void ResetAabb(Aabb& box) {
  box.min = CVector(10000.0f, 10000.0f, 10000.0f);
  box.max = CVector(-10000.0f, -10000.0f, -10000.0f);
}

// Meant for a box that was reset and may have received no point: one inverted axis is enough to
// replace the whole box with a default one.
void ClearAabbIfInverted(Aabb& box) {
  if (box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z) box = Aabb();
}

// Tests the ray from p0 and then the one from p1 backwards, so a triangle that the ray test
// accepts from one side only is still found. f is written only on a hit; u and v go straight to
// the ray test, so their values count only when true is returned.
bool IntersectSegmentTriangle(const CVector& p0, const CVector& p1, const CVector& a, const CVector& b,
                              const CVector& c, float* f, float* u, float* v) {
  const CVector span = p1 - p0;
  const float length = span.Length();
  // Written as a negated comparison so that a NaN length is refused along with zero, before the
  // division below.
  if (!(length > 0.0f)) return false;
  const CVector d = span / length;
  float t = 0.0f;
  if (IntersectRayTriangle(p0, d, a, b, c, &t, u, v) && t >= 0.0f && t <= length) {
    *f = t / length;
    return true;
  }
  // Here t is measured from p1, so it is turned round to keep f running from p0 to p1: length 4
  // and t = 1 give f = 0.75.
  if (IntersectRayTriangle(p1, -d, a, b, c, &t, u, v) && t >= 0.0f && t <= length) {
    *f = 1.0f - t / length;
    return true;
  }
  return false;
}

// Minimises the squared distance from p to a + e0 * s + e1 * t, a quadratic in s and t. The
// unconstrained minimum is found first; its signs and its sum then tell which edge, corner or
// interior holds the answer. On return s >= 0, t >= 0 and s + t <= 1, up to rounding.
void ClosestPointOnTriangle(const CVector& p, const CVector& a, const CVector& b, const CVector& c, float& s,
                            float& t, float& d) {
  const CVector e0 = b - a;
  const CVector e1 = c - a;
  const CVector diff = a - p;
  const float a00 = DotProduct(e0, e0);
  const float a01 = DotProduct(e0, e1);
  const float a11 = DotProduct(e1, e1);
  const float b0 = DotProduct(e0, diff);
  const float b1 = DotProduct(e1, diff);
  const float det = std::fabs(a00 * a11 - a01 * a01);
  // ss and tt are still multiplied by det here, which lets the regions be told apart without
  // dividing. With a = 0, b = (4, 0, 0), c = (0, 4, 0) and p = (1, 1, 5), det is 256 and both are
  // 64, so the interior branch gives 0.25 each and d = 5.
  float ss = a01 * b1 - a11 * b0;
  float tt = a01 * b0 - a00 * b1;
  // The squared length of edge b-c, the denominator whenever the answer slides along that edge.
  const float edge12 = a00 - 2.0f * a01 + a11;
  if (!(det > 0.0f)) {
    // A degenerate triangle: the nearest of its three edges.
    float best = 0.0f;
    bool have = false;
    const CVector corners[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      const CVector& from = corners[i];
      const CVector& to = corners[(i + 1) % 3];
      const float k = ProjectOnSegment(p, from, to - from);
      const float dist = (from + (to - from) * k - p).Length();
      if (!have || dist < best) {
        have = true;
        best = dist;
        // Turns the position k along the edge into weights of b and c. Edge a-b gives (k, 0), b-c
        // gives (1 - k, k) and c-a, which starts at c, gives (0, 1 - k).
        ss = i == 0 ? k : (i == 1 ? 1.0f - k : 0.0f);
        tt = i == 0 ? 0.0f : (i == 1 ? k : 1.0f - k);
      }
    }
  } else if (ss + tt <= det) {
    if (ss < 0.0f) {
      if (tt < 0.0f) {  // Beyond corner a.
        // A negative b0 means that moving from a towards b brings the point nearer, so edge a-b is
        // searched. Otherwise edge a-c is, and EdgeParameter returns 0, corner a itself, when b1
        // is not negative either.
        if (b0 < 0.0f) {
          tt = 0.0f;
          ss = EdgeParameter(-b0, a00);
        } else {
          ss = 0.0f;
          tt = EdgeParameter(-b1, a11);
        }
      } else {  // Beyond edge a-c.
        ss = 0.0f;
        tt = EdgeParameter(-b1, a11);
      }
    } else if (tt < 0.0f) {  // Beyond edge a-b.
      tt = 0.0f;
      ss = EdgeParameter(-b0, a00);
    } else {  // Inside.
      ss /= det;
      tt /= det;
    }
  } else {
    if (ss < 0.0f) {  // Beyond corner c.
      const float tmp0 = a01 + b0;
      const float tmp1 = a11 + b1;
      // tmp1 - tmp0 is positive when moving from c towards b shortens the distance, so the answer
      // lies on edge b-c. Otherwise it lies on edge a-c, possibly at c.
      if (tmp1 > tmp0) {
        ss = EdgeParameter(tmp1 - tmp0, edge12);
        tt = 1.0f - ss;
      } else {
        ss = 0.0f;
        tt = EdgeParameter(-b1, a11);
      }
    } else if (tt < 0.0f) {  // Beyond corner b.
      const float tmp0 = a01 + b1;
      const float tmp1 = a00 + b0;
      // The same choice made at corner b: a positive difference means that moving towards c helps,
      // and otherwise edge a-b is used.
      if (tmp1 > tmp0) {
        tt = EdgeParameter(tmp1 - tmp0, edge12);
        ss = 1.0f - tt;
      } else {
        tt = 0.0f;
        ss = EdgeParameter(-b0, a00);
      }
    } else {  // Beyond edge b-c.
      // The s at which the distance along b-c is smallest; t is the rest to 1. For the triangle
      // above and p = (4, 4, 0) this is 16 / 32 = 0.5, the point (2, 2, 0).
      ss = EdgeParameter(a11 + b1 - a01 - b0, edge12);
      tt = 1.0f - ss;
    }
  }
  s = ss;
  t = tt;
  // Measured from the final weights, so d agrees with s and t whichever branch set them.
  d = (a + e0 * ss + e1 * tt - p).Length();
}

// A segment that crosses the triangle has distance 0. Otherwise the nearest pair involves either a
// triangle edge or an end of the segment, so three edge tests and two point tests cover the cases.
// Comparisons are strict, so the earlier candidate stays on a tie.
void SegmentTriangleDistance(const CVector& p0, const CVector& p1, const CVector& a, const CVector& b,
                             const CVector& c, float& s, float& t, float& f, float& d) {
  float hitF = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
  if (IntersectSegmentTriangle(p0, p1, a, b, c, &hitF, &u, &v)) {
    s = u;
    t = v;
    f = hitF;
    d = 0.0f;
    return;
  }
  float segment = 0.0f;
  float k = 0.0f;
  float dist = 0.0f;
  SegmentSegmentDistance(p0, p1, a, b, segment, k, dist);
  s = k;
  t = 0.0f;
  f = segment;
  d = dist;
  SegmentSegmentDistance(p0, p1, a, c, segment, k, dist);
  if (dist < d) {
    s = 0.0f;
    t = k;
    f = segment;
    d = dist;
  }
  SegmentSegmentDistance(p0, p1, b, c, segment, k, dist);
  if (dist < d) {
    // A point k of the way from b to c is a + e0 * (1 - k) + e1 * k, so k = 0.25 becomes s = 0.75
    // and t = 0.25.
    s = 1.0f - k;
    t = k;
    f = segment;
    d = dist;
  }
  float ps = 0.0f;
  float pt = 0.0f;
  ClosestPointOnTriangle(p0, a, b, c, ps, pt, dist);
  if (dist < d) {
    s = ps;
    t = pt;
    // The end points of the segment are its parameters 0 and 1, so f is known without a search.
    f = 0.0f;
    d = dist;
  }
  ClosestPointOnTriangle(p1, a, b, c, ps, pt, dist);
  if (dist < d) {
    s = ps;
    t = pt;
    f = 1.0f;
    d = dist;
  }
}

// Both ends are included: 3 and 5 give a span of 3, and remainders 0 .. 2 lead to 3 .. 5. The span
// is computed in 64 bits because b - a + 1 can overflow an int; a reversed range returns a.
int RandomInRange(int a, int b) {
  const long long span = static_cast<long long>(b) - a + 1;
  if (span <= 0) return a;
  return static_cast<int>(a + Rand() % span);
}

void SegmentSegmentDistance(const CVector& p0, const CVector& p1, const CVector& q0, const CVector& q1, float& s,
                            float& t, float& distance) {
  const CVector d1 = p1 - p0;
  const CVector d2 = q1 - q0;
  const CVector cross = CrossProduct(d1, d2);
  float bestS = 0.0f;
  float bestT = 0.0f;
  // A zero-length segment also has a zero cross product and comes here, where ProjectOnSegment
  // copes with it. This keeps near-zero values of denom out of the general solution.
  if (std::fabs(cross.x) < 0.01f && std::fabs(cross.y) < 0.01f && std::fabs(cross.z) < 0.01f) {
    // Parallel: the nearest of the four end points against the other segment.
    float best = 0.0f;
    // Each pair is (parameter on p, parameter on q). With p from (0, 0, 0) to (4, 0, 0) and q from
    // (2, 1, 0) to (6, 1, 0), the second pair (1, 0.5) has distance 1; the third is equally near
    // but does not replace it.
    const float candidates[4][2] = {{0.0f, ProjectOnSegment(p0, q0, d2)},
                                    {1.0f, ProjectOnSegment(p1, q0, d2)},
                                    {ProjectOnSegment(q0, p0, d1), 0.0f},
                                    {ProjectOnSegment(q1, p0, d1), 1.0f}};
    for (int i = 0; i < 4; ++i) {
      const float dist = (p0 + d1 * candidates[i][0] - (q0 + d2 * candidates[i][1])).Length();
      if (i == 0 || dist < best) {
        best = dist;
        bestS = candidates[i][0];
        bestT = candidates[i][1];
      }
    }
  } else {
    const CVector r = p0 - q0;
    const float a = DotProduct(d1, d1);
    const float b = DotProduct(d1, d2);
    const float c = DotProduct(d1, r);
    const float e = DotProduct(d2, d2);
    const float f = DotProduct(d2, r);
    const float denom = a * e - b * b;
    // us and ut are the nearest points of the two infinite lines. They are the answer only if both
    // fall within 0 .. 1.
    const float us = denom != 0.0f ? (b * f - c * e) / denom : 0.0f;
    const float ut = denom != 0.0f ? (a * f - b * c) / denom : 0.0f;
    if (us >= 0.0f && us <= 1.0f && ut >= 0.0f && ut <= 1.0f) {
      bestS = us;
      bestT = ut;
    } else {
      // Outside the square the minimum lies on one of its edges: the best of the four clamped
      // edge solutions.
      const float edges[4][2] = {{0.0f, e > 0.0f ? Clamp01(f / e) : 0.0f},
                                 {1.0f, e > 0.0f ? Clamp01((b + f) / e) : 0.0f},
                                 {a > 0.0f ? Clamp01(-c / a) : 0.0f, 0.0f},
                                 {a > 0.0f ? Clamp01((b - c) / a) : 0.0f, 1.0f}};
      float best = 0.0f;
      for (int i = 0; i < 4; ++i) {
        // Squared lengths are enough for choosing; the real distance is taken once at the end.
        const float dist = (p0 + d1 * edges[i][0] - (q0 + d2 * edges[i][1])).LengthSq();
        if (i == 0 || dist < best) {
          best = dist;
          bestS = edges[i][0];
          bestT = edges[i][1];
        }
      }
    }
  }
  s = bestS;
  t = bestT;
  distance = (p0 + d1 * bestS - (q0 + d2 * bestT)).Length();
}

// Solves the quadratic for |origin + direction * t - centre| = radius. The direction may have any
// length, and t counts in multiples of it. For a unit sphere at 0, origin (-3, 0, 0) and direction
// (2, 0, 0), disc is 16 and the roots are 1 and 2. The outputs are untouched when false is
// returned.
bool RaySphereIntersect(const CVector& centre, float radius, const CVector& origin, const CVector& direction,
                        int& count, float t[2], CVector points[2]) {
  const CVector m = origin - centre;
  const float a = DotProduct(direction, direction);
  const float b = 2.0f * DotProduct(direction, m);
  const float c = DotProduct(m, m) - radius * radius;
  const float disc = b * b - 4.0f * a * c;
  if (disc < 0.0f || !(a > 0.0f)) return false;
  // A discriminant this close to zero is treated as a touch, with one root instead of two nearly
  // equal ones.
  if (disc < 1.1920929e-7f) {
    const float root = -b / (2.0f * a);
    if (root < 0.0f) return false;
    count = 1;
    t[0] = root;
    points[0] = origin + direction * root;
    return true;
  }
  const float q = std::sqrt(disc);
  const float t1 = (-b - q) / (2.0f * a);
  const float t2 = (-b + q) / (2.0f * a);
  if (t2 < 0.0f) return false;
  count = 2;
  // The origin is inside or on the sphere, so the stretch inside starts at the origin rather than
  // at a root behind it.
  if (t1 <= 0.0f) {
    t[0] = 0.0f;
    points[0] = origin;
  } else {
    t[0] = t1;
    points[0] = origin + direction * t1;
  }
  t[1] = t2;
  points[1] = origin + direction * t2;
  return true;
}

// With p1 - p0 as the direction, t runs from 0 at p0 to 1 at p1. Results go through locals so that
// the caller's outputs stay untouched on a miss.
bool SegmentSphereIntersect(const CVector& centre, float radius, const CVector& p0, const CVector& p1, int& count,
                            float t[2], CVector points[2]) {
  int n = 0;
  float roots[2] = {0.0f, 0.0f};
  CVector hits[2];
  if (!RaySphereIntersect(centre, radius, p0, p1 - p0, n, roots, hits)) return false;
  if (n == 1) {
    if (roots[0] > 1.0f) return false;
  } else {
    if (roots[0] > 1.0f) return false;
    // The segment ends inside the sphere, so the second result is its end point and not a real
    // exit.
    if (roots[1] >= 1.0f) {
      roots[1] = 1.0f;
      hits[1] = p1;
    }
  }
  count = n;
  for (int i = 0; i < n; ++i) {
    t[i] = roots[i];
    points[i] = hits[i];
  }
  return true;
}

// Gives each side a thickness of at least 0.3 about its own centre, in the box's own units: 1 ..
// 1.1 becomes 0.9 .. 1.2.
void ThickenObb(Obb& box) {
  float* lo[3] = {&box.m_min.x, &box.m_min.y, &box.m_min.z};
  float* hi[3] = {&box.m_max.x, &box.m_max.y, &box.m_max.z};
  for (int i = 0; i < 3; ++i) {
    if (*hi[i] - *lo[i] < 0.3f) {
      const float centre = (*lo[i] + *hi[i]) * 0.5f;
      *lo[i] = centre - 0.15f;
      *hi[i] = centre + 0.15f;
    }
  }
}

// A separating-axis test in the box's own frame: the segment misses if its shadow and the box's
// are apart on a box axis or on the cross product of a box axis with the segment. A segment of
// almost no length has no usable direction and is tested as a point.
bool ObbIntersectsSegment(const Obb& box, const CVector& p0, const CVector& p1) {
  const CVector half = (p1 - p0) * 0.5f;
  if (half.Length() <= 0.0001f) return box.ContainsPoint(p0);
  // The segment's midpoint and half vector in the box's frame, relative to the box centre.
  const CVector mid = (p0 + p1) * 0.5f - box.m_position;
  float m[3];
  float w[3];
  float h[3];
  for (int i = 0; i < 3; ++i) {
    // The axes are the columns of m_axes. Dividing by the squared length removes their scale, so
    // m, w and h share the units of m_min and m_max; this relies on the columns being
    // perpendicular.
    const CVector axis(box.m_axes[0][i], box.m_axes[1][i], box.m_axes[2][i]);
    const float len2 = DotProduct(axis, axis);
    const float inv = len2 > 0.0f ? 1.0f / len2 : 0.0f;
    const float centre = (Component(box.m_min, i) + Component(box.m_max, i)) * 0.5f;
    m[i] = DotProduct(axis, mid) * inv - centre;
    w[i] = DotProduct(axis, half) * inv;
    h[i] = (Component(box.m_max, i) - Component(box.m_min, i)) * 0.5f;
  }
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(m[i]) > h[i] + std::fabs(w[i])) return false;
  }
  // Catches segments that pass a box edge diagonally, which the first three tests let through.
  // With h = 1 on each axis, m = (1.5, 1.5, 0) and w = (1, -1, 0), 1.5 is within 1 + 1, but here 3
  // exceeds 2.
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    if (std::fabs(m[j] * w[k] - m[k] * w[j]) > h[j] * std::fabs(w[k]) + h[k] * std::fabs(w[j])) return false;
  }
  return true;
}

}  // namespace tln

// ---- The mesh's queries, on its software vertices ----

namespace tln {

// The software vertices as the surface queries walk them: the block's triangles over the
// positions array (so that corners go to the triangle tests without a copy) and the normals at
// byte 12 of each software vertex, looked up once per query rather than once per triangle.
class Mesh::SoftwareSurface {
 public:
  // Borrows pointers into the mesh, so it must not outlive a change of the mesh's arrays or block.
  // An empty positions array makes the count 0, which keeps loops from touching a null pointer.
  explicit SoftwareSurface(const Mesh& mesh)
      : m_triangles(mesh.GetTriangles()), m_positions(mesh.m_softwarePositions.data()),
        m_vertices(mesh.m_softwareVertices.data()), m_stride(static_cast<size_t>(mesh.GetSoftwareStride())),
        m_count(mesh.m_softwarePositions.empty() ? 0 : mesh.GetTriangleCount()) {}
  int Count() const { return m_count; }
  const CVector& Corner(int i, int k) const { return m_positions[m_triangles[3 * static_cast<size_t>(i) + k]]; }
  CVector Point(int i, float s, float t) const { return SurfacePoint(Corner(i, 0), Corner(i, 1), Corner(i, 2), s, t); }
  // The normalised sum of the triangle's three vertex normals.
  CVector Normal(int i) const {
    CVector sum;
    for (int k = 0; k < 3; ++k) {
      CVector n;
      std::memcpy(&n, m_vertices + m_stride * static_cast<size_t>(m_triangles[3 * static_cast<size_t>(i) + k]) + 12,
                  12);
      sum += n;
    }
    return sum.Normalize();
  }

 private:
  const int32_t* m_triangles;
  const CVector* m_positions;
  const uint8_t* m_vertices;
  size_t m_stride;
  int m_count;
};

bool Mesh::RayPick(const CVector& origin, const CVector& direction, float threshold, CVector& point,
                   CVector& normal) const {
  const SoftwareSurface surface(*this);
  const CVector towards = -direction;
  // A triangle is kept when it faces the ray beyond the threshold and the ray hits it nearer
  // than the kept one. Both tests are pure, so the cheap hit test goes first and the facing is
  // measured only for a triangle that would be kept.
  float best = 0.0f;
  for (int i = 0; i < surface.Count(); ++i) {
    float t = 0.0f, u = 0.0f, v = 0.0f;
    if (!IntersectRayTriangle(origin, direction, surface.Corner(i, 0), surface.Corner(i, 1), surface.Corner(i, 2),
                              &t, &u, &v) ||
        !(t >= 0.0f) ||
        !(best == 0.0f || t < best)) {
      continue;
    }
    const CVector n = surface.Normal(i);
    // For a unit direction this compares a cosine, so a threshold of 0.5 keeps triangles whose
    // normal is within 60 degrees of pointing back along the ray.
    if (DotProduct(n, towards) > threshold) {
      point = origin + direction * t;
      normal = n;
      best = t;
    }
  }
  if (best != 0.0f) return true;
  // No hit: the centroid of the most facing triangle (the first of equals), when one faces.
  float bestFacing = 0.0f;
  // This fallback fills point and normal but still returns false, so a caller must go by the
  // return value to know whether there was a hit.
  int facingTriangle = -1;
  CVector facingNormal;
  for (int i = 0; i < surface.Count(); ++i) {
    const CVector n = surface.Normal(i);
    const float facing = DotProduct(n, towards);
    if (facing > bestFacing) {
      bestFacing = facing;
      facingTriangle = i;
      facingNormal = n;
    }
  }
  if (facingTriangle >= 0) {
    point = (surface.Corner(facingTriangle, 0) + surface.Corner(facingTriangle, 1) + surface.Corner(facingTriangle, 2)) /
            3.0f;
    normal = facingNormal;
  }
  return false;
}

bool Mesh::FindClosestPoint(const CVector& point, CVector& closest, CVector& normal, float& distance) const {
  const SoftwareSurface surface(*this);
  const NearestTriangle nearest = FindNearestTriangle(surface.Count(), [&](int i, float& s, float& t, float&, float& d) {
    ClosestPointOnTriangle(point, surface.Corner(i, 0), surface.Corner(i, 1), surface.Corner(i, 2), s, t, d);
  });
  // A negative index means that no triangle was chosen, and the outputs are left as they were.
  if (nearest.index < 0) return false;
  closest = surface.Point(nearest.index, nearest.s, nearest.t);
  normal = surface.Normal(nearest.index);
  distance = nearest.distance;
  return true;
}

bool Mesh::FindSegmentClosestPoint(const CVector& start, const CVector& end, CVector& point, CVector& normal,
                                   CVector& segmentPoint, float& distance) const {
  const SoftwareSurface surface(*this);
  const NearestTriangle nearest =
      FindNearestTriangle(surface.Count(), [&](int i, float& s, float& t, float& f, float& d) {
        SegmentTriangleDistance(start, end, surface.Corner(i, 0), surface.Corner(i, 1), surface.Corner(i, 2), s, t, f,
                                d);
      });
  if (nearest.index < 0) return false;
  point = surface.Point(nearest.index, nearest.s, nearest.t);
  normal = surface.Normal(nearest.index);
  // f runs from 0 at start to 1 at end, so this is the place on the segment paired with the
  // surface point.
  segmentPoint = start + (end - start) * nearest.f;
  distance = nearest.distance;
  return true;
}

bool Mesh::CollectSegmentHits(const CVector& start, const CVector& end, std::vector<CVector>& points,
                              std::vector<CVector>& normals, std::vector<CVector>& segmentPoints, float& distance,
                              float tolerance) const {
  return CollectTriangleSegmentHits(SoftwareSurface(*this), InPlace{}, start, end, points, normals, segmentPoints,
                                    distance, tolerance);
}

// For a type 1 mesh with matrices and a skeleton, the box is built from the posed bone origins;
// otherwise it is view 0's box, unscaled.
Aabb& Mesh::GetSkinnedBounds(Aabb& out, const Matrix44* bones, const cSkeleton* skeleton) const {
  out = GetBoundingBox();
  if (GetType() != 1 || !bones || !skeleton) return out;
  ResetAabb(out);
  const int32_t* remap = GetBoneRemap();
  for (int i = 0; i < GetBoneCount(); ++i) {
    const Matrix44* bind = skeleton->GetBoneBindMatrix(remap[i]);
    // A bone without a bind matrix is skipped before its entry in bones is read.
    if (!bind) continue;
    Matrix44 m;
    D3DXMatrixMultiply(&m, bind, &bones[remap[i]]);
    AddPointToAabb(out, CVector(m._41, m._42, m._43));
  }
  ClearAabbIfInverted(out);
  // Only bone origins were measured, not the surface around them, so the box is widened by a fifth
  // about its centre: 0 .. 10 becomes -1 .. 11.
  const CVector centre = (out.min + out.max) * 0.5f;
  const CVector half = (out.max - out.min) * 0.5f;
  out.min = centre - half * 1.2f;
  out.max = centre + half * 1.2f;
  return out;
}

Obb& Mesh::GetObb(Obb& out, const Matrix44* bones, const cSkeleton* skeleton, const Matrix44* transform) const {
  Aabb box;
  GetSkinnedBounds(box, bones, skeleton);
  if (transform) {
    out.SetFromAabb(box, transform, true);
  } else {
    out.Set(box.min, box.max, nullptr, true);
  }
  // Comes last so that flat meshes, and skinned ones whose bones lie in a plane, still get some
  // depth.
  ThickenObb(out);
  return out;
}

// Uses the block's vertices, taken as row vectors with the translation in the matrix's fourth row,
// so the software vertices are not needed.
float Mesh::ComputeSurfaceArea(const Matrix44& transform) const {
  if (!IsAttached()) return 0.0f;
  const auto* vertices = static_cast<const uint8_t*>(GetVertices());
  const int32_t* tri = GetTriangles();
  auto position = [&](int32_t v) {
    float f[3];
    std::memcpy(f, vertices + kVertexStride * static_cast<size_t>(v), sizeof f);
    const CVector p(f[0], f[1], f[2]);
    return CVector(p.x * transform._11 + p.y * transform._21 + p.z * transform._31 + transform._41,
                   p.x * transform._12 + p.y * transform._22 + p.z * transform._32 + transform._42,
                   p.x * transform._13 + p.y * transform._23 + p.z * transform._33 + transform._43);
  };
  float sum = 0.0f;
  for (int i = 0; i < GetTriangleCount(); ++i) {
    const CVector p0 = position(tri[3 * i]);
    const CVector e1 = position(tri[3 * i + 2]) - p0;
    const CVector e2 = position(tri[3 * i + 1]) - p0;
    // The angle comes from normalised copies, while e1 and e2 keep their lengths for the area.
    CVector n1 = e1, n2 = e2;
    float c = DotProduct(n1.Normalize(), n2.Normalize());
    // Keeps the cosine inside the domain of acos despite rounding.
    c = c < -0.999f ? -0.999f : (c > 0.999f ? 0.999f : c);
    const float area = 0.5f * e1.Length() * e2.Length() * std::sin(std::acos(c));
    // The comparison also drops a NaN, which would otherwise spoil the whole sum.
    if (area > 0.0f) sum += area;
  }
  return sum;
}

bool Mesh::GetTexCoordBounds(int set, CVector2& min, CVector2& max) {
  if (!IsAttached() || GetVertexCount() == 0 || set < 0 || set > 3) return false;
  const auto* vertices = static_cast<const uint8_t*>(GetVertices());
  int32_t sets = 0;
  // The number of sets is taken from the first vertex alone and applied to the whole mesh. The
  // coordinates start at byte 48 with 8 bytes per set, so set 3 ends exactly at the 80-byte
  // stride.
  std::memcpy(&sets, vertices + 44, 4);
  if (set >= sets) return false;
  TexCoordBounds& cache = m_texCoordBounds[set];
  // Each set is scanned once; later calls answer from the cache, so changed coordinates are not
  // noticed while valid stays set.
  if (!cache.valid) {
    cache.min = CVector2(10000.0f, 10000.0f);
    cache.max = CVector2(-10000.0f, -10000.0f);
    for (int i = 0; i < GetVertexCount(); ++i) {
      float uv[2];
      std::memcpy(uv, vertices + kVertexStride * static_cast<size_t>(i) + 48 + 8 * static_cast<size_t>(set), 8);
      cache.min = CVector2(std::min(cache.min.x, uv[0]), std::min(cache.min.y, uv[1]));
      cache.max = CVector2(std::max(cache.max.x, uv[0]), std::max(cache.max.y, uv[1]));
    }
    cache.valid = true;
  }
  min = cache.min;
  max = cache.max;
  return true;
}

namespace {

// Normalised when its squared length exceeds the float epsilon, else zero.
CVector2 Unit(const CVector2& v) {
  const float sq = v.x * v.x + v.y * v.y;
  if (!(sq > kMathsTolerance)) return CVector2();
  const float len = std::sqrt(sq);
  return CVector2(v.x / len, v.y / len);
}

}  // namespace

void Mesh::ComputeLightmapUVs(const float rect[4], CVector2* out, int width, int height) {
  if (!IsAttached() || !out || GetVertexCount() == 0 || width <= 0 || height <= 0) return;
  const auto* vertices = static_cast<const uint8_t*>(GetVertices());
  int32_t sets = 0;
  std::memcpy(&sets, vertices + 44, 4);
  // Set 1 is used from two sets upwards, even if there are more. With no sets at all, set 0 is
  // refused by GetTexCoordBounds and out is not written.
  const int set = sets >= 2 ? 1 : 0;
  CVector2 lo, hi;
  if (!GetTexCoordBounds(set, lo, hi)) return;
  // A layout with no extent on an axis divides by 1 instead of 0, which puts its vertices at the
  // rectangle's start on that axis.
  const float du = hi.x - lo.x == 0.0f ? 1.0f : hi.x - lo.x;
  const float dv = hi.y - lo.y == 0.0f ? 1.0f : hi.y - lo.y;
  const int count = GetVertexCount();
  auto uvOf = [&](int v) {
    float uv[2];
    std::memcpy(uv, vertices + kVertexStride * static_cast<size_t>(v) + 48 + 8 * static_cast<size_t>(set), 8);
    return CVector2(uv[0], uv[1]);
  };
  // Each corner's offset: the directions into its triangles, summed over them.
  m_lightmapOffsets.assign(static_cast<size_t>(count), CVector2());
  const int32_t* tri = GetTriangles();
  for (int k = 0; k < GetTriangleCount(); ++k) {
    for (int j = 0; j < 3; ++j) {
      const int corner = tri[3 * k + j];
      const CVector2 at = uvOf(corner);
      const CVector2 e1 = uvOf(tri[3 * k + (j + 1) % 3]) - at;
      const CVector2 e2 = uvOf(tri[3 * k + (j + 2) % 3]) - at;
      // e1 + e2 points from the corner to the middle of the opposite side. Reduced to unit length,
      // each triangle counts equally at a shared vertex, whatever its size.
      const CVector2 sum = Unit(CVector2(e1.x + e2.x, e1.y + e2.y));
      CVector2& o = m_lightmapOffsets[static_cast<size_t>(corner)];
      o = CVector2(o.x + sum.x, o.y + sum.y);
    }
  }
  for (int v = 0; v < count; ++v) {
    const CVector2 uv = uvOf(v);
    const float u1 = rect[0] + (uv.x - lo.x) / du * rect[2];
    const float v1 = rect[1] + (uv.y - lo.y) / dv * rect[3];
    // Snaps to the centre of the texel containing the coordinate: u1 = 0.3 at width 8 is 2.4
    // texels, which becomes 2.5 / 8 = 0.3125.
    const float uc = (std::floor(u1 * static_cast<float>(width)) + 0.5f) / static_cast<float>(width);
    const float vc = (std::floor(v1 * static_cast<float>(height)) + 0.5f) / static_cast<float>(height);
    const CVector2 o = Unit(m_lightmapOffsets[static_cast<size_t>(v)]);
    out[v] = CVector2(uc - o.x * 0.00001f, vc - o.y * 0.00001f);
  }
}

void Mesh::DebugDraw(const Matrix44* bones, const cSkeleton* skeleton) const {
  if (!IsAttached()) return;
  const int type = GetType();
  // The range check also guards the index into the colour table. The box does not need the
  // software vertices, so it is drawn before they are tested for.
  if (type >= 1 && type <= 3) {
    static const uint32_t kColours[3] = {0xffaaffaa, 0xffffaaaa, 0xffaaaaff};
    Obb box;
    GetObb(box, bones, skeleton, nullptr);
    DebugDrawObb(box, kColours[type - 1], false);
  }
  if (type != 1 || m_softwareVertices.empty()) return;
  const SoftwareSurface surface(*this);
  for (int i = 0; i < surface.Count(); ++i) {
    const CVector& a = surface.Corner(i, 0);
    const CVector& b = surface.Corner(i, 1);
    const CVector& c = surface.Corner(i, 2);
    DrawLine3D(a, b, 0xffccbb00);
    DrawLine3D(b, c, 0xffccbb00);
    DrawLine3D(c, a, 0xffccbb00);
  }
}

}  // namespace tln
