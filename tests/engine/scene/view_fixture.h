#pragma once
// What the visibility tests share: a box placed about a centre, and the test camera's projection.
#include "core/maths.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln_test {

// Gives a visibility object (or any box with Set (min, max, matrix, ...)) an axis-aligned box of
// half size h about centre c.
template <class T>
void Place(T& object, const CVector& c, const CVector& h) {
  Matrix44 at;
  at._41 = c.x, at._42 = c.y, at._43 = c.z;
  object.Set(-h, h, &at, true);
}

// The test camera's lens: 90 degrees vertically, square, near 1, far 100.
inline Matrix44 Projection() {
  Matrix44 p;
  D3DXMatrixPerspectiveFovLH(&p, 1.5707964f, 1.0f, 1.0f, 100.0f);
  return p;
}

}  // namespace tln_test
