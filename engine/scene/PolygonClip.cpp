#include "engine/scene/PolygonClip.h"

namespace tln {
namespace {
constexpr float kOnPlaneBand = 0.0001f;
}  // namespace

int ClipPolygonByPlane(CVector* polygon, int count, const Plane& plane) {
  if (count < 0 || count > kMaxPolygonVertices) return 0;
  float e[kMaxPolygonVertices];
  int kinds[kMaxPolygonVertices];  // -1 inside, 1 outside, 0 on the plane
  int inside = 0, outside = 0, on = 0;
  for (int i = 0; i < count; ++i) {
    e[i] = DotProduct(plane.normal, polygon[i]) - plane.d;
    // A NaN value is neither side: it counts as on the plane, so the answer is still a count.
    if (e[i] < -kOnPlaneBand) {
      kinds[i] = -1;
      ++inside;
    } else if (e[i] > kOnPlaneBand) {
      kinds[i] = 1;
      ++outside;
    } else {
      kinds[i] = 0;
      ++on;
    }
  }
  if (outside == 0 || on == count) return count;
  if (inside == 0) return 0;
  CVector out[kMaxPolygonVertices];
  int n = 0;
  auto emit = [&](const CVector& p) {
    if (n < kMaxPolygonVertices) out[n++] = p;
  };
  for (int j = 0; j < count; ++j) {
    const int k = (j + 1) % count;
    if (kinds[j] <= 0) emit(polygon[j]);
    if (kinds[j] != 0 && kinds[k] != 0 && kinds[j] != kinds[k]) {
      const float t = e[j] / (e[j] - e[k]);
      emit(polygon[j] + (polygon[k] - polygon[j]) * t);
    }
  }
  for (int i = 0; i < n; ++i) polygon[i] = out[i];
  return n;
}

}  // namespace tln
