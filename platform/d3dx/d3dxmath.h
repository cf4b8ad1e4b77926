#pragma once
// The extension maths operations the engine calls, implemented here on the engine's own types.
//
// Conventions (those of core/maths.h):
// - row vectors: v' = v * M; D3DXMatrixMultiply (a, b) is the transform a followed by b;
// - left-handed: a positive angle about an axis turns y towards z (about x), z towards x (about y)
//   and x towards y (about z);
// - quaternions (x, y, z, w), w the real part; D3DXQuaternionMultiply (q1, q2) is the rotation q1
//   followed by q2 (the Hamilton product q2 q1), matching the matrix product order above.
//
// Every operation writes its result into the output argument and returns that pointer. The
// output may be the same object as an input. The products and conversions that pose evaluation
// runs per bone are defined here, inline.
#include <cmath>
#include <cstdint>

#include "core/maths.h"

// Vectors.
// Unit length; a zero vector gives (0, 0, 0).
CVector* D3DXVec3Normalize(CVector* out, const CVector* v);
// (x, y, z, 0) * M: rotation and scale, no translation.
inline CVector* D3DXVec3TransformNormal(CVector* out, const CVector* v, const Matrix44* m) {
  const CVector r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31,
                  v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                  v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  *out = r;
  return out;
}
// (x, y, z, 1) * M, divided by the resulting w (IEEE results when w is 0).
CVector* D3DXVec3TransformCoord(CVector* out, const CVector* v, const Matrix44* m);
// (x, y, z, 1) * M, all four components.
CVector4* D3DXVec3Transform(CVector4* out, const CVector* v, const Matrix44* m);
CVector4* D3DXVec4Transform(CVector4* out, const CVector4* v, const Matrix44* m);

// Matrices.
Matrix44* D3DXMatrixIdentity(Matrix44* out);
Matrix44* D3DXMatrixTranspose(Matrix44* out, const Matrix44* m);
// a * b.
inline Matrix44* D3DXMatrixMultiply(Matrix44* out, const Matrix44* a, const Matrix44* b) {
  Matrix44 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
    }
  }
  *out = r;
  return out;
}
// The inverse, or null (out untouched) when the determinant is 0 or not finite. The determinant
// is stored through det when det is not null, in either case.
Matrix44* D3DXMatrixInverse(Matrix44* out, float* det, const Matrix44* m);
Matrix44* D3DXMatrixTranslation(Matrix44* out, float x, float y, float z);
Matrix44* D3DXMatrixScaling(Matrix44* out, float sx, float sy, float sz);
Matrix44* D3DXMatrixRotationX(Matrix44* out, float angle);
Matrix44* D3DXMatrixRotationY(Matrix44* out, float angle);
Matrix44* D3DXMatrixRotationZ(Matrix44* out, float angle);
// The rotation matrix of q (q is used as given; a unit quaternion gives a pure rotation).
inline Matrix44* D3DXMatrixRotationQuaternion(Matrix44* out, const Quaternion* q) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  *out = Matrix44(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0,
                  2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0,
                  2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0,
                  0, 0, 0, 1);
  return out;
}
// View matrix: z = normalise(at - eye), x = normalise(up x z), y = z x x; columns 0-2 hold
// x, y, z and row 3 is (-x.eye, -y.eye, -z.eye, 1).
Matrix44* D3DXMatrixLookAtLH(Matrix44* out, const CVector* eye, const CVector* at,
                             const CVector* up);
// Projection: s = 1 / tan(fovY / 2); _11 = s / aspect, _22 = s, _33 = zf / (zf - zn), _34 = 1,
// _43 = -zn * zf / (zf - zn): view depth zn maps to 0 and zf to 1.
Matrix44* D3DXMatrixPerspectiveFovLH(Matrix44* out, float fovY, float aspect, float zn,
                                     float zf);

// Quaternions.
// The rotation of the upper 3x3 block of m (meant for rotation matrices).
inline Quaternion* D3DXQuaternionRotationMatrix(Quaternion* out, const Matrix44* m) {
  // Shoemake's method: divide by the largest of 4w, 4x, 4y, 4z, so the root taken is never
  // below 1 for a rotation matrix.
  const float trace = m->_11 + m->_22 + m->_33;
  Quaternion r;
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    r = Quaternion((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    const float s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;
    r = Quaternion(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 > m->_33) {
    const float s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;
    r = Quaternion((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    const float s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;
    r = Quaternion((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *out = r;
  return out;
}
// Rotation q1 followed by q2.
inline Quaternion* D3DXQuaternionMultiply(Quaternion* out, const Quaternion* q1, const Quaternion* q2) {
  // The Hamilton product q2 q1: applying q1 and then q2.
  const Quaternion a = *q2;
  const Quaternion b = *q1;
  *out = Quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                    a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                    a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  return out;
}
// Unit length; a zero quaternion gives (0, 0, 0, 0).
Quaternion* D3DXQuaternionNormalize(Quaternion* out, const Quaternion* q);
// Conjugate over squared length; a zero quaternion gives (0, 0, 0, 0).
Quaternion* D3DXQuaternionInverse(Quaternion* out, const Quaternion* q);
// Spherical interpolation from q1 (t = 0) to q2 (t = 1) along the shorter arc.
Quaternion* D3DXQuaternionSlerp(Quaternion* out, const Quaternion* q1, const Quaternion* q2,
                                float t);
// Roll (about z) first, then pitch (about x), then yaw (about y).
Quaternion* D3DXQuaternionRotationYawPitchRoll(Quaternion* out, float yaw, float pitch,
                                               float roll);
// The turn by angle about the axis (normalised here).
Quaternion* D3DXQuaternionRotationAxis(Quaternion* out, const CVector* axis, float angle);
// axis = (x, y, z) as stored (not normalised), angle = 2 acos(w); either output may be null.
void D3DXQuaternionToAxisAngle(const Quaternion* q, CVector* axis, float* angle);

// Half floats (1 sign, 5 exponent, 10 mantissa bits, IEEE 754 binary16) to floats.
float* D3DXFloat16To32Array(float* out, const uint16_t* in, unsigned count);
