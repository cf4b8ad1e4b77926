#pragma once
// The screen occlusion preview's estimate: per pixel of the view's position and normal images,
// the share of 19 short rays around the normal that the physics scene reports blocked, as a
// grey level (white: nothing blocked, or no surface).
#include <cstdint>
#include <functional>
#include <vector>

#include "core/maths.h"

namespace tln {

// True when the ray from origin along the unit direction hits something within length.
using ScreenRaycast = std::function<bool(const CVector& origin, const CVector& direction, float length)>;

inline constexpr int kScreenOcclusionRays = 19;

// 0xFF000000 | g << 16 | g << 8 | g per pixel, g = trunc((1 - hits / 19) x 255).
void EstimateScreenOcclusion(int width, int height, const CVector4* positions, const CVector4* normals,
                             const ScreenRaycast& raycast, std::vector<uint32_t>& out);

}  // namespace tln
