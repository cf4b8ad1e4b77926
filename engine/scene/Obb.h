#pragma once
// The oriented box of the scene (node bounds, visibility objects) and the small scene-math
// operations the scene and its neighbours share.
//
// A box is a local origin (position), a rotation R whose row i gives the world coordinate i of
// a local point (world = R . local + position; the columns of R are the box's axes in world
// space) and a local minimum and maximum corner. Bounds are included.
#include <cmath>
#include <cstdint>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class Obb {
 public:
  // The box means nothing until a setter runs (its fields start at zero).
  Obb() = default;
  Obb(const Obb&) = default;
  Obb& operator=(const Obb&) = default;
  virtual ~Obb() = default;

  // R's row i = column i of the rotation's 3 x 3 block (not normalised); the box scaled by
  // scale component by component.
  virtual void Init(const Aabb& box, const Matrix44& rotation, const CVector& position, const CVector& scale);
  // position = the transform's translation row. unitAxes: R = the normalised columns, the box
  // as given; otherwise R = the columns, each then made unit length with its length moved into
  // the box (a scaling transform gives unit rows and a scaled box). A null transform is the
  // identity.
  virtual void Set(const CVector& min, const CVector& max, const Matrix44* transform, bool unitAxes);
  // Set through its slot, so that a derived box's Set runs.
  virtual void SetFromAabb(const Aabb& box, const Matrix44* transform, bool unitAxes);
  // Separating-axis test over the 15 axes; boxes that touch intersect.
  virtual bool Intersects(const Obb& other) const;

  CVector& LocalToWorld(CVector& out, const CVector& local) const;
  bool ContainsPoint(const CVector& p) const;
  // The world box of the eight corners.
  Aabb& GetAabb(Aabb& out) const;
  // The distance from `from` along `direction` to where the ray enters the box (0 from
  // inside), -1 when it misses.
  float IntersectRay(const CVector& from, const CVector& direction) const;

  CVector m_position;
  float m_axes[3][3] = {};
  CVector m_min;
  CVector m_max;
};

// The columns of the 3 x 3 block, each normalised with CVector::Normalize.
void GetUnitAxes(const Matrix44& m, CVector& a0, CVector& a1, CVector& a2);
// The lengths of the columns of the 3 x 3 block.
inline CVector GetAxisLengths(const Matrix44& m) {
  return CVector(std::sqrt(m.m[0][0] * m.m[0][0] + m.m[1][0] * m.m[1][0] + m.m[2][0] * m.m[2][0]),
                 std::sqrt(m.m[0][1] * m.m[0][1] + m.m[1][1] * m.m[1][1] + m.m[2][1] * m.m[2][1]),
                 std::sqrt(m.m[0][2] * m.m[0][2] + m.m[1][2] * m.m[1][2] + m.m[2][2] * m.m[2][2]));
}
// Columns 0, 1 and 2 of the 3 x 3 block hold a, b and c; every other element is 0.
Matrix44 MatrixFromColumns(const CVector& a, const CVector& b, const CVector& c);
// Widens box to take other.
void AddToAabb(Aabb& box, const Aabb& other);

// A normal in a colour: alpha round(255 a), red, green and blue round(127 n + 128), each taken
// to its low 8 bits; rounding to nearest, ties to even.
uint32_t PackNormalToColor(const CVector& n, float a);

// The four components as "%.4f %.4f %.4f %.4f".
CStr QuaternionText(const Quaternion& q);

}  // namespace tln
