#pragma once
// Gives a visibility object (or any box with Set (min, max, matrix, ...)) an axis-aligned box of
// half size h about centre c.
#include "core/maths.h"

namespace tln_test {

template <class T>
void Place(T& object, const CVector& c, const CVector& h) {
  Matrix44 at;
  at._41 = c.x, at._42 = c.y, at._43 = c.z;
  object.Set(-h, h, &at, true);
}

}  // namespace tln_test
