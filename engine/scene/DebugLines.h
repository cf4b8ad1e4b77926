#pragma once
// World-space debug lines, drawn at once through the renderer in its current world matrix.
// (Placeholder: least forms of the application's render helpers Application::DrawLine3D and
// Aabb::DebugDraw, kept at the scene level until the render helpers land and replace them.)
#include <cstdint>

#include "core/maths.h"

namespace tln {

// One line from `from` to `to` in ARGB colour: two vertices of format 2 (x, y, z, colour) in
// the renderer's transient buffer, drawn as a line list of one line. Nothing without a renderer.
void DrawLine3D(const CVector& from, const CVector& to, uint32_t colour);

// n lines through n + 1 points: format 2, drawn as one line strip. Nothing below one line.
void DrawLineStrip3D(const CVector* points, int n, uint32_t colour);

// The 12 edges of the box, untransformed, with stages 0 and 1 untextured first: the ring at
// minimum y (min x, min z) -> (min x, max z) -> (max x, max z) -> (max x, min z) -> back, the
// same ring at maximum y, then the four vertical edges.
void DebugDrawAabb(const Aabb& box, uint32_t colour);

}  // namespace tln
