#pragma once
// Scenes for the ray-tracing world, shared by its tests and its benchmark: triangle records
// (nine floats each, as RayTraceWorld::AddTriangles takes them) of height fields and boxes,
// and random unit directions.
#include <random>
#include <vector>

#include "core/maths.h"

namespace geometry_test {

inline void PushTriangle(std::vector<float>& records, const CVector& a, const CVector& b, const CVector& c) {
  records.insert(records.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
}

// The 12 triangles of the box's faces.
inline void PushBox(std::vector<float>& records, const CVector& lo, const CVector& hi) {
  const CVector p[8] = {CVector(lo.x, lo.y, lo.z), CVector(hi.x, lo.y, lo.z), CVector(lo.x, hi.y, lo.z),
                        CVector(hi.x, hi.y, lo.z), CVector(lo.x, lo.y, hi.z), CVector(hi.x, lo.y, hi.z),
                        CVector(lo.x, hi.y, hi.z), CVector(hi.x, hi.y, hi.z)};
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& f : faces) PushTriangle(records, p[f[0]], p[f[1]], p[f[2]]);
}

// 2 n^2 triangles over [0, size] in x and z; height(i, j) is the height of grid point (i, j).
template <class Height>
void PushHeightField(std::vector<float>& records, int n, float size, Height height) {
  const float step = size / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const float x0 = step * i, x1 = step * (i + 1), z0 = step * j, z1 = step * (j + 1);
      const CVector a(x0, height(i, j), z0), b(x1, height(i + 1, j), z0), c(x0, height(i, j + 1), z1),
          d(x1, height(i + 1, j + 1), z1);
      PushTriangle(records, a, c, b);
      PushTriangle(records, b, c, d);
    }
  }
}

inline CVector RandomUnit(std::mt19937& random) {
  std::normal_distribution<float> normal;
  for (;;) {
    const CVector v(normal(random), normal(random), normal(random));
    const float length = v.Length();
    if (length > 1e-3f) return v / length;
  }
}

}  // namespace geometry_test
