#include "geometry/Ray.h"

#include <cmath>

#include "geometry/TriangleList.h"

namespace {

// One axis of the slab test: the parameters where the ray enters and leaves the slab. A zero
// component gives the whole line when the origin lies between the planes and nothing else;
// a NaN misses.
bool Slab(float o, float d, float lo, float hi, float& t0, float& t1) {
  if (d == 0.0f) {
    if (!(o >= lo && o <= hi)) return false;
    t0 = -INFINITY;
    t1 = INFINITY;
    return true;
  }
  if (d > 0.0f) {
    t0 = (lo - o) / d;
    t1 = (hi - o) / d;
  } else {
    t0 = (hi - o) / d;
    t1 = (lo - o) / d;
  }
  return !std::isnan(t0) && !std::isnan(t1);
}

}  // namespace

aRay::aRay(const CVector& o, const CVector& d) : origin(o) { SetDirection(d); }

void aRay::SetDirection(const CVector& d) {
  direction = d;
  invDirection = CVector(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
  dirNegative[0] = invDirection.x < 0.0f;
  dirNegative[1] = invDirection.y < 0.0f;
  dirNegative[2] = invDirection.z < 0.0f;
}

bool aRay::IntersectBox(const CVector& min, const CVector& max) {
  float tx0, tx1, ty0, ty1, tz0, tz1;
  if (!Slab(origin.x, direction.x, min.x, max.x, tx0, tx1)) return false;
  if (!Slab(origin.y, direction.y, min.y, max.y, ty0, ty1)) return false;
  if (ty1 < tx0 || tx1 < ty0) return false;
  float lo = tx0 > ty0 ? tx0 : ty0;
  float hi = tx1 < ty1 ? tx1 : ty1;
  if (!Slab(origin.z, direction.z, min.z, max.z, tz0, tz1)) return false;
  if (tz1 < lo || hi < tz0) return false;
  if (tz0 > lo) lo = tz0;
  if (tz1 < hi) hi = tz1;
  tNear = lo;
  tFar = hi;
  return true;
}

bool aRay::EnterBox(const CVector& min, const CVector& max, CVector& entry) {
  if (PointInBox(origin, min, max)) {
    entry = origin;
    return true;
  }
  if (!IntersectBox(min, max)) return false;
  entry = origin + direction * tNear;
  return true;
}

bool PointInBox(const CVector& p, const CVector& min, const CVector& max) {
  return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
}

// Moeller-Trumbore, both faces.
bool aTriangle::Intersect(aRay& ray) const {
  const CVector& p0 = corners[0].position;
  const CVector e1 = corners[1].position - p0;
  const CVector e2 = corners[2].position - p0;
  const CVector p = CrossProduct(ray.direction, e2);
  const float det = DotProduct(e1, p);
  const CVector tv = ray.origin - p0;
  CVector q;
  float u, v;
  if (det > 1e-6f) {
    u = DotProduct(tv, p);
    if (u < 0.0f || u > det) return false;
    q = CrossProduct(tv, e1);
    v = DotProduct(ray.direction, q);
    if (v < 0.0f || u + v > det) return false;
  } else if (det < -1e-6f) {
    u = DotProduct(tv, p);
    if (u > 0.0f || u < det) return false;
    q = CrossProduct(tv, e1);
    v = DotProduct(ray.direction, q);
    if (v > 0.0f || u + v < det) return false;
  } else {
    return false;
  }
  const float inv = 1.0f / det;
  const float t = DotProduct(e2, q) * inv;
  if (!(t > 0.0f && t < ray.t)) return false;
  u *= inv;
  v *= inv;
  ray.t = t;
  ray.hitPoint = ray.origin + ray.direction * t;
  ray.hitNormal = CrossProduct(e1, e2);
  const CVector& n0 = corners[0].normal;
  ray.hitShadingNormal = n0 + (corners[1].normal - n0) * u + (corners[2].normal - n0) * v;
  return true;
}

bool IntersectRayTriangle(const CVector& origin, const CVector& direction, const CVector& p0, const CVector& p1,
                          const CVector& p2, float* t, float* u, float* v) {
  const CVector e1 = p1 - p0;
  const CVector e2 = p2 - p0;
  const CVector p = CrossProduct(direction, e2);
  const float det = DotProduct(e1, p);
  if (!(det >= 0.0001f)) return false;
  const CVector tv = origin - p0;
  const float uu = DotProduct(tv, p);
  if (uu < 0.0f || uu > det) return false;
  const CVector q = CrossProduct(tv, e1);
  const float vv = DotProduct(direction, q);
  if (vv < 0.0f || uu + vv > det) return false;
  const float inv = 1.0f / det;
  *t = DotProduct(e2, q) * inv;
  *u = uu * inv;
  *v = vv * inv;
  return true;
}

bool PlaneBoxOverlap(const CVector& normal, const CVector& point, const CVector& halfSize) {
  const float n[3] = {normal.x, normal.y, normal.z};
  const float p[3] = {point.x, point.y, point.z};
  const float h[3] = {halfSize.x, halfSize.y, halfSize.z};
  float nearest[3], farthest[3];
  for (int q = 0; q < 3; ++q) {
    if (n[q] > 0.0f) {
      nearest[q] = -h[q] - p[q];
      farthest[q] = h[q] - p[q];
    } else {
      nearest[q] = h[q] - p[q];
      farthest[q] = -h[q] - p[q];
    }
  }
  if (n[0] * nearest[0] + n[1] * nearest[1] + n[2] * nearest[2] > 0.0f) return false;
  return n[0] * farthest[0] + n[1] * farthest[1] + n[2] * farthest[2] >= 0.0f;
}

namespace {

// One separating-axis test: the triangle's projections p and q (the third corner projects
// onto one of them) against the box's radius on the axis. A strict gap separates.
bool Separated(float p, float q, float rad) {
  const float lo = p < q ? p : q;
  const float hi = p < q ? q : p;
  return lo > rad || hi < -rad;
}

bool SeparatedOnBoxAxis(float a, float b, float c, float half) {
  float lo = a, hi = a;
  if (b < lo) lo = b;
  if (b > hi) hi = b;
  if (c < lo) lo = c;
  if (c > hi) hi = c;
  return lo > half || hi < -half;
}

}  // namespace

// Akenine-Moeller's triangle/box overlap test, in its order: the nine edge-cross-axis axes,
// the three box axes, then the triangle's plane.
bool TriangleBoxOverlap(const CVector& centre, const CVector& h, const CVector& a, const CVector& b,
                        const CVector& c) {
  const CVector v0 = a - centre;
  const CVector v1 = b - centre;
  const CVector v2 = c - centre;
  const CVector e0 = v1 - v0;
  const CVector e1 = v2 - v1;
  const CVector e2 = v0 - v2;

  // Axis e x X: projections a*v.y - b*v.z with (a, b) = (e.z, e.y); radius over y and z.
  auto crossX = [&](const CVector& e, const CVector& p, const CVector& q) {
    const float fa = std::fabs(e.z), fb = std::fabs(e.y);
    return Separated(e.z * p.y - e.y * p.z, e.z * q.y - e.y * q.z, fa * h.y + fb * h.z);
  };
  // Axis e x Y: -a*v.x + b*v.z with (a, b) = (e.z, e.x); radius over x and z.
  auto crossY = [&](const CVector& e, const CVector& p, const CVector& q) {
    const float fa = std::fabs(e.z), fb = std::fabs(e.x);
    return Separated(-e.z * p.x + e.x * p.z, -e.z * q.x + e.x * q.z, fa * h.x + fb * h.z);
  };
  // Axis e x Z: a*v.x - b*v.y with (a, b) = (e.y, e.x); radius over x and y.
  auto crossZ = [&](const CVector& e, const CVector& p, const CVector& q) {
    const float fa = std::fabs(e.y), fb = std::fabs(e.x);
    return Separated(e.y * p.x - e.x * p.y, e.y * q.x - e.x * q.y, fa * h.x + fb * h.y);
  };
  // For each edge the corner left out projects onto the same value as one of the other two.
  if (crossX(e0, v0, v2) || crossY(e0, v0, v2) || crossZ(e0, v1, v2)) return false;
  if (crossX(e1, v0, v2) || crossY(e1, v0, v2) || crossZ(e1, v0, v1)) return false;
  if (crossX(e2, v0, v1) || crossY(e2, v0, v1) || crossZ(e2, v1, v2)) return false;

  if (SeparatedOnBoxAxis(v0.x, v1.x, v2.x, h.x)) return false;
  if (SeparatedOnBoxAxis(v0.y, v1.y, v2.y, h.y)) return false;
  if (SeparatedOnBoxAxis(v0.z, v1.z, v2.z, h.z)) return false;

  return PlaneBoxOverlap(CrossProduct(e0, e1), v0, h);
}

bool TriangleCellOverlap(const aTriangle& triangle, const CVector& min, const CVector& max) {
  const CVector size(std::fabs(max.x - min.x), std::fabs(max.y - min.y), std::fabs(max.z - min.z));
  const CVector half = size / 2.0f;
  const CVector centre = min + half;
  return TriangleBoxOverlap(centre, half, triangle.corners[0].position, triangle.corners[1].position,
                            triangle.corners[2].position);
}
