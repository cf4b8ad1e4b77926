/*
 * Holds a convex volume as a list of planes whose normals point outward, and tests points, spheres
 * and boxes against it or clips polygons by it. A build step (camera, field of view, polygon or
 * portal) fills the planes, then picks for each plane the box corners to test and switches all
 * planes on in the active mask. The box tests read those corner picks, so they must be refreshed
 * whenever a normal changes. Box tests answer 0 for outside, 1 for crossing or not decided, and 2
 * for wholly inside. Narrowing calls switch off planes a box lies fully behind, so later tests of
 * things within that box do less work. The free functions at the end make planes, unpack
 * projection matrices and clip in 2D.
 */
#include "engine/scene/ClipVolume.h"

#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "engine/core/RendererReach.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/PolygonClip.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr uint32_t kAllPlanes = 0xFFFFFFFFu;

// Positive is outside, zero or less inside. It is a true distance only while the normal has unit
// length.
float PlaneValue(const Plane& p, const CVector& v) { return DotProduct(p.normal, v) - p.d; }

// The planes a loop may read, whatever a caller stored in the count.
uint32_t UsedPlanes(uint32_t count) { return count < kMaxClipPlanes ? count : kMaxClipPlanes; }

// The range check comes first because shifting a 32-bit value by 32 or more is undefined.
bool Active(uint32_t mask, uint32_t i) { return i < 32 && (mask & (1u << i)) != 0; }

// A box is six floats, minimum x, y, z and then maximum x, y, z, and a row holds indices into it:
// the far corner in 0 .. 2, the near one in 3 .. 5. A normal of (1, -2, 0) gives far 3, 1, 5 and
// near 0, 4, 2.
void CornerRow(const CVector& n, int row[6]) {
  const float c[3] = {n.x, n.y, n.z};
  for (int k = 0; k < 3; ++k) {
    row[k] = c[k] >= 0.0f ? 3 + k : k;      // far: the larger value along the normal
    row[3 + k] = c[k] >= 0.0f ? k : 3 + k;  // near
  }
}

CVector Corner(const float box[6], const int* pick, const CVector& offset) {
  return CVector(box[pick[0]], box[pick[1]], box[pick[2]]) + offset;
}

// The three box corners that differ from corner i in one local coordinate (bottom face 0-3,
// top face 4-7 with 4 + i above i).
void CornerNeighbours(int i, int out[3]) {
  // ring is 0 for the bottom face and 4 for the top, j the place on it. Corner 6 gives ring 4, j 2
  // and so the neighbours 7, 5 and 2.
  const int ring = i & ~3, j = i & 3;
  out[0] = ring + ((j + 1) & 3);
  out[1] = ring + ((j + 3) & 3);
  out[2] = i ^ 4;
}

#if defined(__SSE2__)
static_assert(sizeof(Plane) == 4 * sizeof(float), "a plane loads as four floats");

// An oriented box spread over four lanes, tested against four planes at once.
struct ObbLanes {
  __m128 px, py, pz;
  __m128 r00, r01, r02, r10, r11, r12, r20, r21, r22;
  __m128 l0, l1, l2, h0, h1, h2;

  ObbLanes(const Obb& b, const float lo[3], const float hi[3])
      : px(_mm_set1_ps(b.m_position.x)),
        py(_mm_set1_ps(b.m_position.y)),
        pz(_mm_set1_ps(b.m_position.z)),
        r00(_mm_set1_ps(b.m_axes[0][0])),
        r01(_mm_set1_ps(b.m_axes[0][1])),
        r02(_mm_set1_ps(b.m_axes[0][2])),
        r10(_mm_set1_ps(b.m_axes[1][0])),
        r11(_mm_set1_ps(b.m_axes[1][1])),
        r12(_mm_set1_ps(b.m_axes[1][2])),
        r20(_mm_set1_ps(b.m_axes[2][0])),
        r21(_mm_set1_ps(b.m_axes[2][1])),
        r22(_mm_set1_ps(b.m_axes[2][2])),
        l0(_mm_set1_ps(lo[0])),
        l1(_mm_set1_ps(lo[1])),
        l2(_mm_set1_ps(lo[2])),
        h0(_mm_set1_ps(hi[0])),
        h1(_mm_set1_ps(hi[1])),
        h2(_mm_set1_ps(hi[2])) {}

  // One local axis: near += c * (c >= 0 ? lo : hi), far += c * (c >= 0 ? hi : lo).
  [[gnu::always_inline]] static void Axis(__m128 c, __m128 l, __m128 h, __m128& nearValue, __m128& farValue) {
    // The compare yields all ones or all zeros per lane, so and / andnot picks lo or hi without a
    // branch.
    const __m128 positive = _mm_cmpge_ps(c, _mm_setzero_ps());
    nearValue = _mm_add_ps(nearValue, _mm_mul_ps(c, _mm_or_ps(_mm_and_ps(positive, l), _mm_andnot_ps(positive, h))));
    farValue = _mm_add_ps(farValue, _mm_mul_ps(c, _mm_or_ps(_mm_and_ps(positive, h), _mm_andnot_ps(positive, l))));
  }

  // Planes a .. d (normal, d each); or-s the lanes whose near corner is outside into outside
  // and those whose far corner is into cut, for the lanes set in lanes.
  [[gnu::always_inline]] void Test(__m128 a, __m128 b, __m128 c, __m128 d, uint32_t lanes, uint32_t& outside,
                                   uint32_t& cut) const {
    // After the transpose a, b and c hold the x, y and z of the four normals and d their
    // distances, one plane per lane.
    _MM_TRANSPOSE4_PS(a, b, c, d);
    const __m128 wx = a, wy = b, wz = c;
    const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, px), _mm_mul_ps(wy, py)), _mm_mul_ps(wz, pz));
    __m128 nearValue = _mm_sub_ps(dot, d);  // -(d - n . position), exactly
    // Both sums start from the plane value at the box's position; the three axes below then add
    // the near and the far extent.
    __m128 farValue = nearValue;
    // Each first argument is one component of the normal in the box's frame: the dot product of
    // the normal with one column of the axes matrix.
    Axis(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, r00), _mm_mul_ps(wy, r10)), _mm_mul_ps(wz, r20)), l0, h0, nearValue,
         farValue);
    Axis(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, r01), _mm_mul_ps(wy, r11)), _mm_mul_ps(wz, r21)), l1, h1, nearValue,
         farValue);
    Axis(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, r02), _mm_mul_ps(wy, r12)), _mm_mul_ps(wz, r22)), l2, h2, nearValue,
         farValue);
    const __m128 zero = _mm_setzero_ps();
    // Bit k of the move mask is lane k. Masking with lanes drops inactive planes as well as the
    // zero planes that fill up a short last step.
    outside |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(nearValue, zero))) & lanes;
    cut |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(farValue, zero))) & lanes;
  }
};
#endif

}  // namespace

// A fresh volume shuts nothing out: it has no planes to test and its infinite bounds overlap any
// box.
ClipVolume::ClipVolume() : activeMask(0), planeCount(0) {
  std::memset(cornerIndices, 0, sizeof cornerIndices);
  const float inf = std::numeric_limits<float>::infinity();
  bounds = Aabb(CVector(-inf, -inf, -inf), CVector(inf, inf, inf));
}

// A point exactly on a plane is inside.
bool ClipVolume::ContainsPoint(const CVector& p) const {
  for (uint32_t i = 0, n = UsedPlanes(planeCount); i < n; ++i) {
    if (Active(activeMask, i) && PlaneValue(planes[i], p) > 0.0f) return false;
  }
  return true;
}

// The radius is compared with a plane value, so the normals must have unit length. The answer is
// on the generous side: near an edge of the volume a sphere can be behind no single plane, and
// give 1, yet not touch the volume.
int ClipVolume::TestSphere(const CVector& c, float radius) const {
  for (uint32_t i = 0, n = UsedPlanes(planeCount); i < n; ++i) {
    if (Active(activeMask, i) && PlaneValue(planes[i], c) > radius) return 0;
  }
  return 1;
}

// Boxes that only touch count as overlapping. This is a cheap first rejection; a pass here still
// needs the plane tests.
bool ClipVolume::OverlapsBounds(const float box[6]) const {
  // Or-ed without short cuts: six compares cost less than the branches a random box mispredicts.
  const bool apart = (box[0] > bounds.max.x) | (box[1] > bounds.max.y) | (box[2] > bounds.max.z) |
                     (bounds.min.x > box[3]) | (bounds.min.y > box[4]) | (bounds.min.z > box[5]);
  return !apart;
}

// The first pass rejects a box whose near corner is outside some plane; the second looks for a far
// corner outside. For a plane with normal (1, 0, 0) and d 10, a box from x 11 to 12 gives 0, from
// 8 to 12 gives 1, and from 2 to 5 gives 2. With quick set the second pass is skipped, so 1 then
// means only "not outside".
int ClipVolume::TestBoxPlanes(bool quick, const Plane* ps, const int (*corners)[6], const float box[6],
                              const CVector& offset) const {
  for (uint32_t i = 0, n = UsedPlanes(planeCount); i < n; ++i) {
    if (Active(activeMask, i) && PlaneValue(ps[i], Corner(box, corners[i] + 3, offset)) > 0.0f) return 0;
  }
  if (quick) return 1;
  if (planeCount == 0) return 2;
  for (uint32_t i = 0, n = UsedPlanes(planeCount); i < n; ++i) {
    if (Active(activeMask, i) && PlaneValue(ps[i], Corner(box, corners[i], offset)) > 0.0f) return 1;
  }
  return 2;
}

int ClipVolume::TestAabb(bool quick, const float box[6], const CVector& offset) const {
  if (!OverlapsBounds(box)) return 0;
  return TestBoxPlanes(quick, planes, cornerIndices, box, offset);
}

// The offset is added to the local minimum and maximum, so it shifts the box along its own axes
// and not along the world's. The stored corner picks and the bounds are not used here.
int ClipVolume::TestObb(bool quick, const Obb& box, const CVector& offset) const {
  // Each plane carried into the box's frame (n' = R^T n, d' = d - n . position), its near and
  // far corners picked by the signs of n'; one pass gives what the two passes of the plane test
  // would: outside on any plane wins, then crossing, then inside.
  const float lo[3] = {box.m_min.x + offset.x, box.m_min.y + offset.y, box.m_min.z + offset.z};
  const float hi[3] = {box.m_max.x + offset.x, box.m_max.y + offset.y, box.m_max.z + offset.z};
  const uint32_t n = UsedPlanes(planeCount);
#if defined(__SSE2__)
  // Four planes a step, each lane doing the scalar sums in the same order, so the answers are
  // the scalar ones bit for bit (no contraction into fused operations here).
  const ObbLanes box4(box, lo, hi);
  uint32_t outside = 0, cut = 0;
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Bits i .. i + 3 of the mask become lanes 0 .. 3.
    const uint32_t lanes = (activeMask >> i) & 0xFu;
    box4.Test(_mm_loadu_ps(&planes[i].normal.x), _mm_loadu_ps(&planes[i + 1].normal.x),
              _mm_loadu_ps(&planes[i + 2].normal.x), _mm_loadu_ps(&planes[i + 3].normal.x), lanes, outside, cut);
  }
  // One to three planes remain. Lanes without a plane get zeros in place of a load past the used
  // planes, and their bits are masked off: with 6 planes, i is 4, left is 2 and the mask is 3.
  if (i < n) {
    const __m128 zero = _mm_setzero_ps();
    const uint32_t left = n - i;
    const uint32_t lanes = (activeMask >> i) & ((1u << left) - 1u);
    box4.Test(_mm_loadu_ps(&planes[i].normal.x), left > 1 ? _mm_loadu_ps(&planes[i + 1].normal.x) : zero,
              left > 2 ? _mm_loadu_ps(&planes[i + 2].normal.x) : zero, zero, lanes, outside, cut);
  }
  // No branch on the answer: whether a box is outside, crossing or inside is too hard to
  // predict for a branch to pay.
  const int inside = 2 - static_cast<int>(quick | (cut != 0));
  return inside & -static_cast<int>(outside == 0);
#else
  bool crossing = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!Active(activeMask, i)) continue;
    const CVector& w = planes[i].normal;
    // The plane value at the box's position, from which the loop adds the nearest and farthest
    // extent along each local axis.
    float nearValue = -(planes[i].d - DotProduct(w, box.m_position));
    float farValue = nearValue;
    for (int k = 0; k < 3; ++k) {
      const float c = w.x * box.m_axes[0][k] + w.y * box.m_axes[1][k] + w.z * box.m_axes[2][k];
      nearValue += c * (c >= 0.0f ? lo[k] : hi[k]);
      farValue += c * (c >= 0.0f ? hi[k] : lo[k]);
    }
    if (nearValue > 0.0f) return 0;
    if (farValue > 0.0f) crossing = true;
  }
  if (quick) return 1;
  return crossing ? 1 : 2;
#endif
}

// Switches off the planes whose far corner is inside, since nothing within this box can be outside
// them. The mask stays narrowed until a build step resets it, so a caller that goes on to test
// things beyond the box must restore it first.
void ClipVolume::NarrowPlaneMask(const float box[6], const CVector& offset) {
  for (uint32_t i = 0, n = UsedPlanes(planeCount); i < n; ++i) {
    if (Active(activeMask, i) && PlaneValue(planes[i], Corner(box, cornerIndices[i], offset)) <= 0.0f) {
      activeMask &= ~(1u << i);
    }
  }
}

// Test and narrowing in one pass. When it returns 0, planes met before the rejecting one may
// already be switched off, so the mask has to be restored in that case too. The bounds are not
// consulted.
int ClipVolume::TestAabbAndNarrow(const float box[6], const CVector& offset) {
  for (uint32_t i = 0, n = UsedPlanes(planeCount); i < n; ++i) {
    if (!Active(activeMask, i)) continue;
    if (PlaneValue(planes[i], Corner(box, cornerIndices[i] + 3, offset)) > 0.0f) return 0;
    if (PlaneValue(planes[i], Corner(box, cornerIndices[i], offset)) <= 0.0f) activeMask &= ~(1u << i);
  }
  return 1;
}

// The picks depend only on the signs of the normals' components, so this must follow any change of
// a normal, whereas a change of d alone leaves them valid.
void ClipVolume::UpdateCornerIndices() {
  const uint32_t count = UsedPlanes(planeCount);
  for (uint32_t i = 0; i < count; ++i) CornerRow(planes[i].normal, cornerIndices[i]);
}

// The camera matrix takes view space to world space, with the eye in its fourth row.
void ClipVolume::BuildFromCamera(const Matrix44& projection, const Matrix44& camera) {
  float w, h, zNear, zFar;
  bool perspective;
  GetProjectionParams(projection, w, h, zNear, zFar, perspective);
  const CVector eye(camera._41, camera._42, camera._43);
  if (perspective)
    SetPerspectivePlanes(eye, camera, w, h, zNear, zFar);
  else
    SetOrthoPlanes(eye, camera, w, h, zNear, zFar);
  SetCornersAndBounds(projection, camera);
}

// The planes are made from the given angles, while centre and bounds come from the renderer's
// current projection. Without a renderer the volume is left as it was.
void ClipVolume::BuildFromFov(float zFar, float zNear, float fovX, float fovY, float fovScale) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  const CVector eye = renderer->GetCameraPosition();
  Matrix44 camera, projection;
  renderer->GetCameraMatrix(&camera);
  renderer->GetProjectionMatrix(&projection);
  constexpr double kDegree = 0.017453292;
  // Half the near plane's width is the near distance times the tangent of half the angle: 90
  // degrees at scale 1 with zNear 0.5 gives 0.5.
  const float halfW = zNear * static_cast<float>(std::tan(fovX * fovScale * kDegree / 2));
  const float halfH = zNear * static_cast<float>(std::tan(fovY * fovScale * kDegree / 2));
  SetPerspectivePlanes(eye, camera, halfW, halfH, zNear, zFar);
  SetCornersAndBounds(projection, camera);
}

void ClipVolume::SetPerspectivePlanes(const CVector& eye, const Matrix44& camera, float w, float h, float zNear,
                                      float zFar) {
  const CVector o;
  // Triangles in view space with the eye as first point, in the order top, bottom, left, right.
  // The order of the other two points turns each normal outward: for w, h and zNear of 1 the top
  // one is (0, 2, -2) before normalizing. NarrowThroughPortal relies on this order of the planes,
  // with far at 4 and near at 5.
  const CVector sides[4][3] = {{o, CVector(w, h, zNear), CVector(-w, h, zNear)},
                               {o, CVector(-w, -h, zNear), CVector(w, -h, zNear)},
                               {o, CVector(-w, h, zNear), CVector(-w, -h, zNear)},
                               {o, CVector(w, -h, zNear), CVector(w, h, zNear)}};
  for (int i = 0; i < 4; ++i) PlaneFromTriangle(planes[i], sides[i], camera, eye, 0.0f);
  // The far plane faces along the view and the near plane against it. For a camera at the origin
  // looking along z their values are z - zFar and zNear - z, positive beyond the far and before
  // the near distance.
  MakeTransformedPlane(planes[4], CVector(0, 0, 1), camera, eye, zFar);
  MakeTransformedPlane(planes[5], CVector(0, 0, -1), camera, eye, -zNear);
  planeCount = 6;
  UpdateCornerIndices();
  activeMask = kAllPlanes;
}

// The sides are parallel to the view, so each passes through the eye moved by half the width or
// height and not through the eye itself. The half vectors serve as normals too; their length does
// not matter, as the plane maker normalizes. The plane order is that of the perspective case.
void ClipVolume::SetOrthoPlanes(const CVector& eye, const Matrix44& camera, float w, float h, float zNear,
                                float zFar) {
  const CVector halfW(w / 2, 0, 0), halfH(0, h / 2, 0);
  CVector r, u;
  D3DXVec3TransformNormal(&r, &halfW, &camera);
  D3DXVec3TransformNormal(&u, &halfH, &camera);
  MakeTransformedPlane(planes[0], halfH, camera, eye + u, 0.0f);
  MakeTransformedPlane(planes[1], -halfH, camera, eye - u, 0.0f);
  MakeTransformedPlane(planes[2], -halfW, camera, eye - r, 0.0f);
  MakeTransformedPlane(planes[3], halfW, camera, eye + r, 0.0f);
  MakeTransformedPlane(planes[4], CVector(0, 0, 1), camera, eye, zFar);
  MakeTransformedPlane(planes[5], CVector(0, 0, -1), camera, eye, -zNear);
  planeCount = 6;
  UpdateCornerIndices();
  activeMask = kAllPlanes;
}

// Moves the eight view-space corners to world space; centre is their mean and bounds the box
// around them.
void ClipVolume::SetCornersAndBounds(const Matrix44& projection, const Matrix44& camera) {
  CVector corners[8];
  FrustumCornersFromProjection(projection, corners);
  CVector sum;
  for (CVector& c : corners) {
    D3DXVec3TransformCoord(&c, &c, &camera);
    sum += c;
  }
  centre = sum * 0.125f;
  // Seeded with a real corner, so that the old bounds do not stay in the result.
  bounds = Aabb(corners[0], corners[0]);
  for (int i = 1; i < 8; ++i) AddPointToAabb(bounds, corners[i]);
}

// Builds a volume of one plane per polygon edge, through the eye, plus a closing plane in the last
// slot, where the clip methods look for it. Side planes are made only for direction 1, and centre
// and bounds are not changed.
void ClipVolume::BuildFromPolygon(int direction, const CVector* vertices, int count, const CVector& eye,
                                  const Plane* closingPlane) {
  // One slot is kept free for the closing plane.
  if (count > kMaxClipPlanes - 1) count = kMaxClipPlanes - 1;
  if (count < 0) count = 0;
  Plane closing;
  if (closingPlane) {
    closing = *closingPlane;
  } else if (count >= 3) {
    PlaneFromPoints(closing, vertices);
    // With the winding that turns the side normals outward, the polygon's own normal points away
    // from the eye. Negated, it makes the space between eye and polygon outside and the space
    // behind the polygon inside.
    if (direction == 1) NegatePlane(closing, closing);
  }
  if (direction == 1) {
    for (int b = 0; b < count; ++b) {
      const CVector u = vertices[b] - eye;
      const CVector t = vertices[(b + 1) % count] - eye;
      // The order of the product sets the side: with the eye at the origin, u (1, 1, 1) and t (-1,
      // 1, 1) give (0, 2, -2), which points up and out of the view through the polygon.
      CVector n = CrossProduct(t, u);
      // An edge seen edge-on gives no plane: the slot keeps what it held.
      if (DotProduct(n, n) >= 1e-20f) {
        n.Normalize();
        planes[b] = Plane(n, DotProduct(n, eye));
      }
    }
  }
  planes[count] = closing;
  planeCount = static_cast<uint32_t>(count) + 1;
  UpdateCornerIndices();
  activeMask = kAllPlanes;
}

// Takes the parent's frustum and pulls its side planes in to the outline of an eight-corner box as
// seen from the eye. The corners must be in the order CornerNeighbours expects, and the parent's
// planes in the order the camera builds use.
void ClipVolume::NarrowThroughPortal(const ClipVolume& parent, const CVector* corners, int count) {
  planeCount = parent.planeCount;
  IRenderer* renderer = CurrentRenderer();
  const CVector eye = renderer ? renderer->GetCameraPosition() : CVector();
  // Reads this volume's own planes from before the call, so it has to come before any of them is
  // overwritten. In each of these cases the parent is taken over whole, its mask included.
  if (ContainsPoint(eye) || !renderer || count < 8 || parent.planeCount < 6) {
    *this = parent;
    return;
  }
  CVector right, up, look;
  renderer->GetCameraFrame(&right, &up, &look);
  Matrix44 vp;
  renderer->GetViewProjMatrix(&vp);
  CVector dir[8];
  CVector4 clip[8];
  for (int i = 0; i < 8; ++i) {
    const CVector rel = corners[i] - eye;
    D3DXVec3Normalize(&dir[i], &rel);
    const CVector4 in(corners[i].x, corners[i].y, corners[i].z, 1.0f);
    D3DXVec4Transform(&clip[i], &in, &vp);
    // The divide brings x and y to -1 .. 1 inside the view; a corner with w of 0 is left
    // undivided.
    if (clip[i].w != 0.0f) {
      const float w = clip[i].w;
      clip[i] = CVector4(clip[i].x / w, clip[i].y / w, clip[i].z / w, 1.0f);
    }
  }
  for (int k = 0; k < 4; ++k) {
    const Plane& bound = parent.planes[k];
    const bool vertical = k < 2;  // top and bottom compare clip y, left and right clip x
    // Top and right look for the largest clip coordinate, bottom and left for the smallest.
    const bool largest = k == 0 || k == 3;
    int chosen = -1;
    bool crossed = false;
    for (int i = 0; i < 8 && !crossed; ++i) {
      // Corners outside the depth range neither start an edge test nor become candidates.
      if (!(clip[i].z >= 0.0f && clip[i].z <= 1.0f)) continue;
      int next[3];
      CornerNeighbours(i, next);
      for (int e = 0; e < 3; ++e) {
        const CVector edge = corners[next[e]] - corners[i];
        const float t = bound.RayDistance(corners[i], edge);
        // t between 0 and 1 means the edge itself meets the parent's plane, and the dot product
        // asks that it does so in front of the camera. The box then reaches past this side of the
        // view, so the parent's plane is kept.
        if (t > 0.0f && t < 1.0f && DotProduct(corners[i] + edge * t - eye, look) > 0.0f) {
          crossed = true;
          break;
        }
      }
      if (crossed) break;
      const float key = vertical ? clip[i].y : clip[i].x;
      if (chosen < 0) {
        // The first candidate must lie within the limit of this side; later ones replace it only
        // when further out. For the top, clip y values of 0.2, 0.6 and 0.4 choose the corner with
        // 0.6.
        if (largest ? key < 1.0f : key > -1.0f) chosen = i;
      } else {
        const float best = vertical ? clip[chosen].y : clip[chosen].x;
        if (largest ? key > best : key < best) chosen = i;
      }
    }
    if (crossed || chosen < 0) {
      planes[k] = bound;
      continue;
    }
    const CVector& axis = vertical ? right : up;
    const bool dirFirst = k == 0 || k == 2;
    // The plane through the eye holding dir_M and the axis: the cross product's order picks
    // the normal pointing out of the view on this side.
    const CVector tri[3] = {dirFirst ? dir[chosen] : axis, CVector(), dirFirst ? axis : dir[chosen]};
    // The directions are already in world space, so no transform is wanted.
    const Matrix44 identity;
    PlaneFromTriangle(planes[k], tri, identity, eye, 0.0f);
  }
  planes[4] = parent.planes[4];
  const CVector& n = parent.planes[5].normal;
  float best = -100000.0f;
  bool narrowed = true;
  for (int i = 0; i < 8; ++i) {
    const float s = DotProduct(n, corners[i]);
    if (s >= 0.0f) narrowed = false;
    if (s > best) best = s;
  }
  planes[5] = parent.planes[5];
  // A smaller d moves the near plane away from the eye, up to the nearest corner. With the eye at
  // the origin looking along z and a near distance of 1, d is -1; corners from z 5 to 9 give a
  // best of -5, and the plane moves to z 5.
  if (narrowed && best < planes[5].d) planes[5].d = best;
  centre = parent.centre;
  bounds = parent.bounds;
  UpdateCornerIndices();
  activeMask = kAllPlanes;
}

void ClipVolume::Translate(const CVector& offset) {
  const uint32_t count = UsedPlanes(planeCount);
  // Moving a plane by an offset adds the offset's length along the normal: normal (1, 0, 0), d 10
  // and offset (5, 0, 0) give 15.
  for (uint32_t i = 0; i < count; ++i) planes[i].d += DotProduct(planes[i].normal, offset);
  UpdateCornerIndices();
}

// Draws each used plane, active or not, as a square around the spot nearest to point, with a line
// of the normal's length showing its outer side. Planes past the sixth share the last colour.
void ClipVolume::DebugDraw(const CVector& point, uint32_t /*colour*/) const {
  static constexpr uint32_t kColours[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                           0xFFFF00FFu, 0xFF000000u, 0xFF000000u};
  const uint32_t count = UsedPlanes(planeCount);
  for (uint32_t i = 0; i < count; ++i) {
    const CVector& n = planes[i].normal;
    const uint32_t colour = kColours[i < 6 ? i : 5];
    const CVector c = point - n * PlaneValue(planes[i], point);
    CVector u = CrossProduct(n, CVector(0, 1, 0));
    // A normal along y gives a cross product near zero, which cannot be normalized, so another
    // axis is used.
    if (u.Length() < 0.01f) u = CrossProduct(n, CVector(1, 0, 0));
    u.Normalize();
    const CVector v = CrossProduct(n, u);
    const CVector square[5] = {c + (u + v) * 2.0f, c + (u - v) * 2.0f, c - (u + v) * 2.0f, c - (u - v) * 2.0f,
                               c + (u + v) * 2.0f};
    DrawLineStrip3D(square, 4, colour);
    DrawLine3D(c, c + n, colour);
  }
}

// Clips in place by the active planes except the last, which ClipPolygonByLastPlane handles. It
// stops once fewer than three vertices remain or the count exceeds the limit, so callers must
// check the returned count before using the polygon.
int ClipVolume::ClipPolygon(CVector* polygon, int count) const {
  if (planeCount < 2) return count;
  for (uint32_t i = 0; i + 1 < planeCount && i < kMaxClipPlanes; ++i) {
    if (!Active(activeMask, i)) continue;
    count = ClipPolygonByPlane(polygon, count, planes[i]);
    if (count < 3 || count > kMaxPolygonVertices) break;
  }
  return count;
}

int ClipVolume::ClipPolygonByLastPlane(CVector* polygon, int count) const {
  if (planeCount == 0 || planeCount > kMaxClipPlanes) return count;
  return ClipPolygonByPlane(polygon, count, planes[planeCount - 1]);
}

// The segment is clipped as a polygon of two vertices, in an array of full size because the
// clipping works in place. Both out points are written whatever the count, so the returned count
// tells whether they mean anything.
int ClipVolume::ClipSegmentByLastPlane(CVector out[2], const CVector in[2]) const {
  CVector points[kMaxPolygonVertices] = {in[0], in[1]};
  const int n = ClipPolygonByLastPlane(points, 2);
  out[0] = points[0];
  out[1] = points[1];
  return n;
}

// The normal follows (p1 - p0) x (p2 - p0), so swapping two points flips the plane. Points on one
// line give a zero normal.
void PlaneFromPoints(Plane& out, const CVector p[3]) {
  const CVector n = CrossProduct(p[1] - p[0], p[2] - p[0]);
  D3DXVec3Normalize(&out.normal, &n);
  out.d = DotProduct(out.normal, p[1]);
}

// Only the matrix's upper 3 x 3 part turns the normal; the position comes from point alone. The
// normal is made unit length first, so offset is a distance along it.
void MakeTransformedPlane(Plane& out, const CVector& normal, const Matrix44& m, const CVector& point,
                          float offset) {
  CVector n;
  D3DXVec3TransformNormal(&n, &normal, &m);
  D3DXVec3Normalize(&out.normal, &n);
  out.d = DotProduct(out.normal, point) + offset;
}

// The triangle supplies only a direction, (t0 - t1) x (t2 - t1); the plane itself is laid through
// point.
void PlaneFromTriangle(Plane& out, const CVector t[3], const Matrix44& m, const CVector& point, float offset) {
  MakeTransformedPlane(out, CrossProduct(t[0] - t[1], t[2] - t[1]), m, point, offset);
}

// The plane stays where it is for a factor above 0, but its values are no longer distances, which
// TestSphere needs.
void ScalePlane(Plane& plane, float s) {
  plane.normal *= s;
  plane.d *= s;
}

// Swaps inside and outside. The result is built before it is stored, so plane and out may be the
// same object, as in BuildFromPolygon.
void NegatePlane(const Plane& plane, Plane& out) { out = Plane(-plane.normal, -plane.d); }

// Reverses a Direct3D projection with depth 0 .. 1; w and h are the full width and height, at the
// near plane if perspective. For near 1 and far 101, _33 is 1.01 and _43 is -1.01, which give back
// 1 and 1.01 / 0.01 = 101. For an orthographic near 1 and far 5, 0.25 and -0.25 give 1.25 / 0.25 =
// 5 and 5 - 4 = 1.
void GetProjectionParams(const Matrix44& p, float& w, float& h, float& zNear, float& zFar, bool& perspective) {
  perspective = p._34 != 0.0f;
  if (perspective) {
    zNear = -p._43 / p._33;
    zFar = zNear * p._33 / (p._33 - 1.0f);
    w = 2.0f * zNear / p._11;
    h = 2.0f * zNear / p._22;
  } else {
    w = 2.0f / p._11;
    h = 2.0f / p._22;
    zFar = (1.0f - p._43) / p._33;
    zNear = zFar - 1.0f / p._33;
  }
}

void FrustumCornersFromProjection(const Matrix44& projection, CVector corners[8]) {
  float w, h, zNear, zFar;
  bool perspective;
  GetProjectionParams(projection, w, h, zNear, zFar, perspective);
  corners[0] = CVector(-w / 2, -h / 2, zNear);
  corners[1] = CVector(-w / 2, h / 2, zNear);
  corners[2] = CVector(w / 2, h / 2, zNear);
  corners[3] = CVector(w / 2, -h / 2, zNear);
  for (int i = 0; i < 4; ++i) {
    if (perspective) {
      // Sight lines spread from the eye, so a far corner is the near one scaled by the ratio of
      // distances: (1, 1, 1) with near 1 and far 10 becomes (10, 10, 10).
      corners[4 + i] = corners[i] * (zFar / zNear);
    } else {
      corners[4 + i] = CVector(corners[i].x, corners[i].y, zFar);
    }
  }
}

CVector4& Vec4TransformByMatrix(const Matrix44& m, CVector4& out, const CVector4& v) {
  D3DXVec4Transform(&out, &v, &m);
  return out;
}

void AddPointToAabb(Aabb& box, const CVector& p) {
  if (p.x < box.min.x) box.min.x = p.x;
  if (p.y < box.min.y) box.min.y = p.y;
  if (p.z < box.min.z) box.min.z = p.z;
  if (p.x > box.max.x) box.max.x = p.x;
  if (p.y > box.max.y) box.max.y = p.y;
  if (p.z > box.max.z) box.max.z = p.z;
}

// Bits 1 and 2 mean left and right, 4 and 8 below and above; 0 is inside or on the border. In a 0
// .. 10 square the point (15, 20) gives 2 + 8 = 10.
int Outcode2D(const CVector2& p, float xMin, float yMin, float xMax, float yMax) {
  int code = p.x < xMin ? 1 : (p.x > xMax ? 2 : 0);
  code |= p.y < yMin ? 4 : (p.y > yMax ? 8 : 0);
  return code;
}

// Moves the outside end onto the border, first in x and then in y if still needed, and gives false
// as soon as both ends are outside. In a 0 .. 10 square, (5, 5) to (15, 20) moves its end to (10,
// 12.5) and then to about (8.33, 10).
bool ClipSegment2D(CVector2 seg[2], float xMin, float yMin, float xMax, float yMax) {
  for (int moves = 0;; ++moves) {
    const int c0 = Outcode2D(seg[0], xMin, yMin, xMax, yMax);
    const int c1 = Outcode2D(seg[1], xMin, yMin, xMax, yMax);
    if (c0 == 0 && c1 == 0) return true;
    if (c0 != 0 && c1 != 0) return false;
    // One move per axis is normally enough; the limit ends the loop should rounding keep an end
    // outside.
    if (moves == 3) return false;
    CVector2& p = c0 != 0 ? seg[0] : seg[1];
    const CVector2& q = c0 != 0 ? seg[1] : seg[0];
    const int code = c0 != 0 ? c0 : c1;
    const float dx = q.x - p.x, dy = q.y - p.y;
    if (code & 3) {
      const float x = (code & 1) ? xMin : xMax;
      // dx cannot be 0 here: p is beyond the x border and q is not. The same holds for dy below.
      p = CVector2(x, p.y + dy * (x - p.x) / dx);
    } else {
      const float y = (code & 4) ? yMin : yMax;
      p = CVector2(p.x + dx * (y - p.y) / dy, y);
    }
  }
}

bool PointInConvexPolygon2D(const CVector2* vertices, int count, const CVector2& p) {
  for (int i = 0; i < count; ++i) {
    const CVector2& a = vertices[i];
    const CVector2& b = vertices[(i + 1) % count];
    // The edge normal points outward for vertices running counterclockwise with x right and y up:
    // the edge (0, 0) to (1, 0) gives (0, -1). Scaled to unit length, it makes s a distance, so
    // that the 0.001 tolerance does not depend on the edge's length.
    float nx = b.y - a.y, ny = -(b.x - a.x);
    const float len = std::sqrt(nx * nx + ny * ny);
    if (len > 0.0f) {
      nx /= len;
      ny /= len;
    }
    const float s = nx * p.x + ny * p.y - (nx * a.x + ny * a.y);
    if (std::fabs(s) < 0.001f) return true;
    if (s > 0.0f) return false;
  }
  return true;
}

}  // namespace tln
