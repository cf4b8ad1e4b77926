#pragma once
// The engine's convex culling volume: the intersection of up to 26 half-spaces, built from
// cameras, polygons and portals, testing points, spheres and boxes. A point p is inside a plane
// when normal . p - d <= 0 (on the plane counts as inside). Box tests take a box as six floats:
// min x, y, z then max x, y, z.
#include <cstdint>

#include "core/maths.h"
#include "engine/scene/Obb.h"

namespace tln {

inline constexpr int kMaxClipPlanes = 26;

class ClipVolume {
 public:
  // Zero planes, rows, mask and count (so every point is inside); centre 0 and bounds that
  // overlap every box, so the box tests answer before a camera builder runs.
  ClipVolume();

  bool ContainsPoint(const CVector& p) const;
  // 0 when the centre lies farther than radius outside some active plane, else 1.
  int TestSphere(const CVector& centre, float radius) const;
  // False when the box and the bounds are apart on some axis; touching overlaps.
  bool OverlapsBounds(const float box[6]) const;
  // 0 outside, 1 intersecting, 2 inside, against the given planes and corner rows with this
  // volume's count and mask; quick stops after the outside pass (1).
  int TestBoxPlanes(bool quick, const Plane* planes, const int (*corners)[6], const float box[6],
                    const CVector& offset) const;
  // The bounds pre-test (without the offset), then the planes.
  int TestAabb(bool quick, const float box[6], const CVector& offset) const;
  // The planes carried into the box's own frame; no bounds pre-test.
  int TestObb(bool quick, const Obb& box, const CVector& offset) const;
  // Clears the bit of every active plane that wholly contains the box.
  void NarrowPlaneMask(const float box[6], const CVector& offset);
  // 0 when some active plane has the box wholly outside (bits of earlier planes may already be
  // cleared); else clears the bits of the planes wholly containing it and returns 1.
  int TestAabbAndNarrow(const float box[6], const CVector& offset);
  void ResetPlaneMask() { activeMask = 0xFFFFFFFFu; }
  // The far and near corner rows of planes 0 .. planeCount-1 from their normals' signs.
  void UpdateCornerIndices();

  // Six planes from a D3DX left-handed projection and the camera's world matrix, then the
  // corners, centre and bounds.
  void BuildFromCamera(const Matrix44& projection, const Matrix44& camera);
  // Six perspective planes from angles in degrees and the renderer's camera; centre and bounds
  // from the renderer's projection.
  void BuildFromFov(float zFar, float zNear, float fovX, float fovY, float fovScale);
  // Side planes through (+-w, +-h, zNear) in camera space and the eye, far and near planes.
  void SetPerspectivePlanes(const CVector& eye, const Matrix44& camera, float w, float h, float zNear,
                            float zFar);
  // A box of full width w and height h about the camera's axes, far and near planes.
  void SetOrthoPlanes(const CVector& eye, const Matrix44& camera, float w, float h, float zNear, float zFar);
  void SetCornersAndBounds(const Matrix44& projection, const Matrix44& camera);
  // Direction 1: side planes through the eye and each polygon edge; any other direction keeps
  // planes 0 .. count-1. The closing plane goes at count. At most 25 vertices are used.
  void BuildFromPolygon(int direction, const CVector* vertices, int count, const CVector& eye,
                        const Plane* closingPlane);
  // This portal's volume becomes the parent narrowed to the screen extent of the portal's eight
  // world corners (bottom face 0-3, top face 4-7 above them).
  void NarrowThroughPortal(const ClipVolume& parent, const CVector* corners, int count);
  // d += normal . offset for every plane; centre and bounds stay.
  void Translate(const CVector& offset);
  // Per plane a square of half size 2 about the point's projection and the normal from its
  // centre, in fixed colours per plane (the colour argument is not used).
  void DebugDraw(const CVector& point, uint32_t colour) const;

  // Clips by planes 0 .. planeCount-2, stopping when the count leaves 3 .. 32; unchanged with
  // fewer than two planes. The polygon holds room for 32 vertices.
  int ClipPolygon(CVector* polygon, int count) const;
  int ClipPolygonByLastPlane(CVector* polygon, int count) const;
  int ClipSegmentByLastPlane(CVector out[2], const CVector in[2]) const;

  Plane planes[kMaxClipPlanes];
  int cornerIndices[kMaxClipPlanes][6];
  uint32_t activeMask;
  uint32_t planeCount;
  CVector centre;
  Aabb bounds;
};

// normal = normalize(cross(p1 - p0, p2 - p0)), d = normal . p1.
void PlaneFromPoints(Plane& out, const CVector p[3]);
// n = normalize(m applied to normal as a direction), d = n . point + offset.
void MakeTransformedPlane(Plane& out, const CVector& normal, const Matrix44& m, const CVector& point,
                          float offset);
// MakeTransformedPlane with normal = cross(t0 - t1, t2 - t1).
void PlaneFromTriangle(Plane& out, const CVector t[3], const Matrix44& m, const CVector& point, float offset);
// All four components times s.
void ScalePlane(Plane& plane, float s);
// out = all four components negated.
void NegatePlane(const Plane& plane, Plane& out);
// Reads a D3DX left-handed projection: the full width and height at the near plane (or of the
// box for an orthographic one), the depth range, and whether it is a perspective.
void GetProjectionParams(const Matrix44& projection, float& w, float& h, float& zNear, float& zFar,
                         bool& perspective);
// The eight camera-space corners: near 0 (-w/2, -h/2), 1 (-w/2, +h/2), 2 (+w/2, +h/2),
// 3 (+w/2, -h/2), far 4-7 in the same order.
void FrustumCornersFromProjection(const Matrix44& projection, CVector corners[8]);
CVector4& Vec4TransformByMatrix(const Matrix44& m, CVector4& out, const CVector4& v);
// Grows the box to take p, axis by axis.
void AddPointToAabb(Aabb& box, const CVector& p);

// 1 left, else 2 right; or-ed with 4 below, else 8 above; 0 inside the rectangle.
int Outcode2D(const CVector2& p, float xMin, float yMin, float xMax, float yMax);
// Clips the segment in place to the rectangle; true when both ends end inside.
bool ClipSegment2D(CVector2 seg[2], float xMin, float yMin, float xMax, float yMax);
// True within 0.001 of the first deciding edge's line or inside every edge.
bool PointInConvexPolygon2D(const CVector2* vertices, int count, const CVector2& p);

}  // namespace tln
