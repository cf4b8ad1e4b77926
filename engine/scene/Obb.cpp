/*
 * Keeps a box as an origin, three axes and two local corners, fills it from a transform, and
 * answers overlap, containment, bounds and ray queries on it. Queries cross between world and
 * local space: LocalToWorld applies R, while ContainsPoint and IntersectRay dot with R's columns,
 * which undoes R only when these are unit length and at right angles. IntersectRay leaves the
 * cutting itself to ClipPolygonByPlane. The free functions at the end are stateless helpers for
 * matrices, bounds, colours and text.
 */
#include "engine/scene/Obb.h"

#include <cmath>
#include <cstdio>

#include "engine/scene/PolygonClip.h"

namespace tln {
namespace {

float Component(const CVector& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
void SetComponent(CVector& v, int i, float value) {
  if (i == 0)
    v.x = value;
  else if (i == 1)
    v.y = value;
  else
    v.z = value;
}

// Column j of R: the box's axis j in world space.
CVector Axis(const Obb& b, int j) { return CVector(b.m_axes[0][j], b.m_axes[1][j], b.m_axes[2][j]); }

// The corners are measured from m_position and need not lie evenly around it, so the centre has to
// be worked out rather than read from m_position.
CVector LocalCentre(const Obb& b) { return (b.m_min + b.m_max) * 0.5f; }

}  // namespace

void Obb::Init(const Aabb& box, const Matrix44& rotation, const CVector& position, const CVector& scale) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m_axes[i][j] = rotation.m[j][i];
  }
  m_position = position;
  // Scale components must not be negative: a negative one would put min above max on that axis,
  // and ContainsPoint would then reject every point.
  m_min = CVector(box.min.x * scale.x, box.min.y * scale.y, box.min.z * scale.z);
  m_max = CVector(box.max.x * scale.x, box.max.y * scale.y, box.max.z * scale.z);
}

void Obb::Set(const CVector& min, const CVector& max, const Matrix44* transform, bool unitAxes) {
  const Matrix44 identity;
  const Matrix44& t = transform ? *transform : identity;
  m_position = CVector(t._41, t._42, t._43);
  if (unitAxes) {
    m_min = min;
    m_max = max;
    CVector a[3];
    // Column j of the block becomes column j of R here, whereas the branch below puts column i
    // into row i. The corners take no scale from the transform in this branch.
    GetUnitAxes(t, a[0], a[1], a[2]);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m_axes[i][j] = Component(a[j], i);
    }
    return;
  }
  float lo[3] = {min.x, min.y, min.z};
  float hi[3] = {max.x, max.y, max.z};
  for (int i = 0; i < 3; ++i) {
    const float c0 = t.m[0][i], c1 = t.m[1][i], c2 = t.m[2][i];
    // A column (2, 0, 0) with corners -1 and 1 has length 2, so the corners become -2 and 2 and
    // the row becomes (1, 0, 0).
    const float length = std::sqrt(c0 * c0 + c1 * c1 + c2 * c2);
    lo[i] *= length;
    hi[i] *= length;
    // A flattened axis stays zero rather than turning into NaN.
    const float d = length == 0.0f ? 1.0f : length;
    m_axes[i][0] = c0 / d;
    m_axes[i][1] = c1 / d;
    m_axes[i][2] = c2 / d;
  }
  m_min = CVector(lo[0], lo[1], lo[2]);
  m_max = CVector(hi[0], hi[1], hi[2]);
}

void Obb::SetFromAabb(const Aabb& box, const Matrix44* transform, bool unitAxes) {
  Set(box.min, box.max, transform, unitAxes);
}

bool Obb::Intersects(const Obb& other) const {
  const Obb& a = *this;
  const Obb& b = other;
  CVector centreA, centreB;
  a.LocalToWorld(centreA, LocalCentre(a));
  b.LocalToWorld(centreB, LocalCentre(b));
  const CVector ea = (a.m_max - a.m_min) * 0.5f;
  const CVector eb = (b.m_max - b.m_min) * 0.5f;
  const CVector t = centreB - centreA;
  const CVector axesA[3] = {Axis(a, 0), Axis(a, 1), Axis(a, 2)};
  const CVector axesB[3] = {Axis(b, 0), Axis(b, 1), Axis(b, 2)};
  // A direction separates the boxes when their projected half extents together fall short of the
  // projected distance between centres: half extents 1 and 1 with centres 3 apart give 2 < 3. The
  // direction need not be unit length, since both sides grow with it alike.
  auto separates = [&](const CVector& l) {
    float ra = 0.0f, rb = 0.0f;
    for (int j = 0; j < 3; ++j) {
      ra += std::fabs(DotProduct(l, axesA[j])) * Component(ea, j);
      rb += std::fabs(DotProduct(l, axesB[j])) * Component(eb, j);
    }
    return ra + rb < std::fabs(DotProduct(l, t));
  };
  for (const CVector& l : axesA) {
    if (separates(l)) return false;
  }
  for (const CVector& l : axesB) {
    if (separates(l)) return false;
  }
  // Parallel edges give a zero cross product. Both sides of the test are then 0, and the strict
  // comparison keeps such a direction from separating anything.
  for (const CVector& u : axesA) {
    for (const CVector& v : axesB) {
      if (separates(CrossProduct(u, v))) return false;
    }
  }
  return true;
}

CVector& Obb::LocalToWorld(CVector& out, const CVector& local) const {
  // The copy lets out and local be the same vector.
  const CVector p = local;
  out = CVector(m_axes[0][0] * p.x + m_axes[0][1] * p.y + m_axes[0][2] * p.z + m_position.x,
                m_axes[1][0] * p.x + m_axes[1][1] * p.y + m_axes[1][2] * p.z + m_position.y,
                m_axes[2][0] * p.x + m_axes[2][1] * p.y + m_axes[2][2] * p.z + m_position.z);
  return out;
}

bool Obb::ContainsPoint(const CVector& p) const {
  const CVector d = p - m_position;
  for (int i = 0; i < 3; ++i) {
    const float local = DotProduct(Axis(*this, i), d);
    // Written as a negated range test so that a NaN coordinate counts as outside.
    if (!(Component(m_min, i) <= local && local <= Component(m_max, i))) return false;
  }
  return true;
}

Aabb& Obb::GetAabb(Aabb& out) const {
  // Each world coordinate of a corner is a sum of one term per local axis (in LocalToWorld's
  // order), and a rounded sum never falls when one of its terms grows: the smallest corner
  // value takes the smaller term of every axis, the largest the larger.
  const float lo[3] = {m_min.x, m_min.y, m_min.z};
  const float hi[3] = {m_max.x, m_max.y, m_max.z};
  const float at[3] = {m_position.x, m_position.y, m_position.z};
  float low[3], high[3];
  for (int i = 0; i < 3; ++i) {
    float sumLow = 0.0f, sumHigh = 0.0f;
    for (int j = 0; j < 3; ++j) {
      const float a = m_axes[i][j] * lo[j];
      const float b = m_axes[i][j] * hi[j];
      // A negative axis element swaps the roles of the corners: with element -1, lo 1 and hi 2 the
      // products are -1 and -2, so hi supplies the smaller term.
      const float small = b < a ? b : a;
      const float large = b < a ? a : b;
      sumLow = j == 0 ? small : sumLow + small;
      sumHigh = j == 0 ? large : sumHigh + large;
    }
    low[i] = sumLow + at[i];
    high[i] = sumHigh + at[i];
  }
  out.min = CVector(low[0], low[1], low[2]);
  out.max = CVector(high[0], high[1], high[2]);
  return out;
}

float Obb::IntersectRay(const CVector& from, const CVector& direction) const {
  const CVector rel = from - m_position;
  const CVector start(DotProduct(rel, Axis(*this, 0)), DotProduct(rel, Axis(*this, 1)),
                      DotProduct(rel, Axis(*this, 2)));
  const CVector localDir(DotProduct(direction, Axis(*this, 0)), DotProduct(direction, Axis(*this, 1)),
                         DotProduct(direction, Axis(*this, 2)));
  CVector reach;
  // The ray is handled as a segment with its far end 10000 away, so a box beyond that reach counts
  // as a miss.
  localDir.ScaledToLength(reach, 10000.0f);
  CVector points[kMaxPolygonVertices] = {start, start + reach};
  int count = 2;
  // x >= min.x, x <= max.x, then y and z likewise, each as n . v - d <= 0.
  for (int i = 0; i < 3 && count > 0; ++i) {
    CVector n;
    SetComponent(n, i, -1.0f);
    // From local x = -5 towards +x with min.x = -1, the plane values are 4 at the start and -9996
    // at the far end, so the cut falls at t = 0.0004, which is x = -1, a distance of 4.
    count = ClipPolygonByPlane(points, count, Plane(n, -Component(m_min, i)));
    if (count == 0) break;
    SetComponent(n, i, 1.0f);
    count = ClipPolygonByPlane(points, count, Plane(n, Component(m_max, i)));
  }
  if (count == 0) return -1.0f;
  // Clipping keeps the order of the points, so the first one is the start itself or the place
  // where the segment enters.
  return (points[0] - start).Length();
}

void GetUnitAxes(const Matrix44& m, CVector& a0, CVector& a1, CVector& a2) {
  a0 = CVector(m.m[0][0], m.m[1][0], m.m[2][0]);
  a1 = CVector(m.m[0][1], m.m[1][1], m.m[2][1]);
  a2 = CVector(m.m[0][2], m.m[1][2], m.m[2][2]);
  a0.Normalize();
  a1.Normalize();
  a2.Normalize();
}

Matrix44 MatrixFromColumns(const CVector& a, const CVector& b, const CVector& c) {
  // The last element is 0 as well, so the result carries only the 3 x 3 block and would drop any
  // translation multiplied through it.
  return Matrix44(a.x, b.x, c.x, 0, a.y, b.y, c.y, 0, a.z, b.z, c.z, 0, 0, 0, 0, 0);
}

void AddToAabb(Aabb& box, const Aabb& other) {
  // Both comparisons fail on NaN, so a NaN in other leaves box's own value in place.
  const auto lower = [](float a, float b) { return b < a ? b : a; };
  const auto higher = [](float a, float b) { return a < b ? b : a; };
  box.min = CVector(lower(box.min.x, other.min.x), lower(box.min.y, other.min.y), lower(box.min.z, other.min.z));
  box.max = CVector(higher(box.max.x, other.max.x), higher(box.max.y, other.max.y), higher(box.max.z, other.max.z));
}

uint32_t PackNormalToColor(const CVector& n, float a) {
  // The normal (0, 0, 1) with a = 1 packs to 0xFF8080FF. Values past 255 wrap instead of
  // saturating: a = 2 gives 510, which is stored as 254.
  auto byte = [](float v) { return static_cast<uint32_t>(std::lrint(v)) & 0xFFu; };
  return (byte(255.0f * a) << 24) | (byte(127.0f * n.x + 128.0f) << 16) | (byte(127.0f * n.y + 128.0f) << 8) |
         byte(127.0f * n.z + 128.0f);
}

CStr QuaternionText(const Quaternion& q) {
  CStr text;
  text.Format("%.4f %.4f %.4f %.4f", static_cast<double>(q.x), static_cast<double>(q.y), static_cast<double>(q.z),
              static_cast<double>(q.w));
  return text;
}

}  // namespace tln
