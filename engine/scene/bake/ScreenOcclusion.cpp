/*
 * Casts 19 rays per pixel over the hemisphere around its normal, six azimuths at three tilts plus
 * the normal itself, and stores the unblocked share as grey.
 */
#include "engine/scene/bake/ScreenOcclusion.h"

#include <cmath>

namespace tln {
namespace {

constexpr float kPi = 3.14159265358979f;

uint32_t Grey(int hits) {
  // 10 hits of 19 give trunc(0.4737 x 255) = 120; 19 hits give black.
  const auto g = static_cast<uint32_t>((1.0f - static_cast<float>(hits) / kScreenOcclusionRays) * 255.0f);
  return 0xFF000000u | g << 16 | g << 8 | g;
}

}  // namespace

void EstimateScreenOcclusion(int width, int height, const CVector4* positions, const CVector4* normals,
                             const ScreenRaycast& raycast, std::vector<uint32_t>& out) {
  const size_t count = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  out.assign(count, Grey(0));
  for (size_t o = 0; o < count; ++o) {
    const CVector n(normals[o].x, normals[o].y, normals[o].z);
    // Pixels without a usable normal, NaN included, keep the white set above.
    if (!(n.LengthSq() > 0.1f)) continue;
    // Lifted off the surface so that a ray does not start on it.
    const CVector origin = CVector(positions[o].x, positions[o].y, positions[o].z) + 0.001f * n;
    // The helper axis is switched when n is close to x, as their cross product would nearly
    // vanish.
    CVector a = CrossProduct(n, std::fabs(n.x) > 0.9f ? CVector(0, 1, 0) : CVector(1, 0, 0));
    a.Normalize();
    CVector b = CrossProduct(n, a);
    b.Normalize();
    int hits = 0;
    for (int k = 0; k < 6; ++k) {
      const float angle = static_cast<float>(k) * 2.0f * kPi / 6.0f;
      const CVector q = std::sin(angle) * b + std::cos(angle) * a;
      for (int j = 0; j < 3; ++j) {
        // t takes 0, 1/6 and 1/3, tilting the ray from the tangent plane towards the normal.
        const float t = static_cast<float>(j) * 0.5f / 3.0f;
        CVector d = q + (n - q) * t;
        d.Normalize();
        hits += raycast && raycast(origin, d, 1.0f) ? 1 : 0;
      }
    }
    hits += raycast && raycast(origin, n, 1.0f) ? 1 : 0;
    out[o] = Grey(hits);
  }
}

}  // namespace tln
