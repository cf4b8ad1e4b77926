#pragma once
// Clipping a convex polygon by one plane, shared by the segment queries, the scene's boxes and
// the clip volumes.
#include "core/maths.h"

namespace tln {

// The most vertices a clipped polygon holds.
inline constexpr int kMaxPolygonVertices = 32;

// Clips the convex polygon in place to the side where n . v - d <= 0 (Sutherland-Hodgman).
// Vertices within 0.0001 of the plane count as on it. Returns the count unchanged when no vertex
// is outside or every vertex is on the plane, 0 when none is inside; a longer result keeps its
// first 32 vertices. A count outside 0 .. 32 is refused: 0, the polygon untouched.
int ClipPolygonByPlane(CVector* polygon, int count, const Plane& plane);

}  // namespace tln
