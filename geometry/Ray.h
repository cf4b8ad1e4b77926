#pragma once
// The ray record of the ray-casting tools and the elementary tests the ray grid and the
// ray-tracing world are made of: ray against box, ray against triangle, triangle against box.
// All are pure functions of their arguments apart from the ray they are given, so threads
// call them at the same time with rays of their own.
#include <cstdint>

#include "core/maths.h"
#include "geometry/Drawable.h"

class aTriangle;

class aRay final : public aDrawable {
 public:
  // t 1e20 (no hit), ids -1, maxDistance 1.0, everything else zero.
  aRay() = default;
  aRay(const CVector& origin, const CVector& direction);

  void Draw() override {}

  void SetOrigin(const CVector& o) { origin = o; }
  // Sets the direction (not normalised: every t is in units of its length), its inverse (an
  // infinity for a zero component) and the sign bytes.
  void SetDirection(const CVector& d);
  void Reset() {
    t = 1e20f;
    hitTriangle = -1;
    hitObject = -1;
    maxDistance = 1.0f;
  }
  void ResetHit() { t = 1e20f; }

  CVector GetOrigin() const { return origin; }
  CVector GetDirection() const { return direction; }
  CVector GetHitPoint() const { return hitPoint; }
  void SetMaxDistance(float d) { maxDistance = d; }

  // Slab test; on true writes tNear and tFar. A box wholly behind the origin also gives true,
  // with both parameters negative.
  bool IntersectBox(const CVector& min, const CVector& max);
  // The first point of the ray in the box: the origin when it lies in the box (faces
  // included), else the point at tNear.
  bool EnterBox(const CVector& min, const CVector& max, CVector& entry);

  CVector hitPoint;
  CVector hitNormal;         // e1 x e2 of the hit triangle, not normalised
  CVector hitShadingNormal;  // corner normals interpolated at the hit
  float t = 1e20f;
  float tNear = 0.0f;
  float tFar = 0.0f;
  int32_t hitTriangle = -1;
  int32_t hitObject = -1;
  float maxDistance = 1.0f;
  CVector origin;
  CVector direction;
  CVector invDirection;
  uint8_t dirNegative[3] = {0, 0, 0};
};

// min <= p <= max on every axis.
bool PointInBox(const CVector& p, const CVector& min, const CVector& max);

// The one-sided ray/triangle test of the terrain and the models: a determinant below 0.0001
// rejects, so a triangle seen from its back or edge-on never hits. On a hit writes t (in units
// of the direction's length, its sign not tested), u (towards p1) and v (towards p2).
bool IntersectRayTriangle(const CVector& origin, const CVector& direction, const CVector& p0, const CVector& p1,
                          const CVector& p2, float* t, float* u, float* v);

// Triangle against axis-aligned box (separating axes); touching counts as overlap.
bool TriangleBoxOverlap(const CVector& centre, const CVector& halfSize, const CVector& a, const CVector& b,
                        const CVector& c);
// The plane through the point with the normal against a box centred at the origin.
bool PlaneBoxOverlap(const CVector& normal, const CVector& point, const CVector& halfSize);
// The triangle's positions against the box (min, max).
bool TriangleCellOverlap(const aTriangle& triangle, const CVector& min, const CVector& max);
