// The engine's maths functions that are not inline. Heavy matrix and quaternion work goes through
// the extension maths layer so that every subsystem gets the same results.
#include "core/maths.h"

#include <cmath>

#include "core/random.h"
#include "platform/d3dx/d3dxmath.h"

CVector& CVector::GetNormalized(CVector& out) const {
  D3DXVec3Normalize(&out, this);
  return out;
}

// The angle is in radians. The axis need not be unit length, as a local copy is normalised: axis
// (0, 0, 2) with angle pi gives n = (0, 0, 1), s = 1 and so the quaternion (0, 0, 1, 0).
Quaternion& Quaternion::SetAxisAngle(const CVector& axis, float angle) {
  CVector n = axis;
  n.Normalize();
  const float half = angle * 0.5f;
  const float s = std::sin(half);
  x = n.x * s;
  y = n.y * s;
  z = n.z * s;
  w = std::cos(half);
  return *this;
}

Quaternion& Quaternion::FromYawPitchRoll(float yaw, float pitch, float roll) {
  D3DXQuaternionRotationYawPitchRoll(this, yaw, pitch, roll);
  return *this;
}

Quaternion& Quaternion::Normalize() {
  // The source is a copy, so the call never reads components it has already overwritten.
  const Quaternion copy = *this;
  D3DXQuaternionNormalize(this, &copy);
  return *this;
}

// Gives the inverse rotation, in unit length whatever the input's length: (0, 0, 0, 2) yields (0,
// 0, 0, 1), not the algebraic inverse 0.5. The local conjugate lets out be this same quaternion.
Quaternion& Quaternion::GetInverse(Quaternion& out) const {
  const Quaternion conjugate(-x, -y, -z, w);
  D3DXQuaternionNormalize(&out, &conjugate);
  return out;
}

Matrix44& Quaternion::GetRotationMatrix(Matrix44& out) const {
  D3DXMatrixRotationQuaternion(&out, this);
  return out;
}

// Builds a matrix on each call; for many vectors, take GetRotationMatrix once and use
// TransformNormal.
CVector& Quaternion::RotateVector(CVector& out, const CVector& v) const {
  Matrix44 r;
  D3DXMatrixRotationQuaternion(&r, this);
  D3DXVec3TransformNormal(&out, &v, &r);
  return out;
}

Quaternion& SlerpQuaternions(Quaternion& out, const Quaternion& q1, const Quaternion& q2, float t) {
  D3DXQuaternionSlerp(&out, &q1, &q2, t);
  out.Normalize();
  return out;
}

namespace {

// The builders' sines and cosines, taken in double.
void SinCos(float a, float& s, float& c) {
  const double ad = a;
  s = static_cast<float>(std::sin(ad));
  c = static_cast<float>(std::cos(ad));
}

}  // namespace

// Vectors are rows, multiplied from the left: at a quarter turn (0, 1, 0) becomes the second row,
// (0, c, s) = (0, 0, 1).
Matrix44& Matrix44::SetRotationX(float a) {
  float s, c;
  SinCos(a, s, c);
  *this = Matrix44(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return *this;
}

Matrix44& Matrix44::SetRotationY(float a) {
  float s, c;
  SinCos(a, s, c);
  *this = Matrix44(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return *this;
}

Matrix44& Matrix44::SetRotationZ(float a) {
  float s, c;
  SinCos(a, s, c);
  *this = Matrix44(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return *this;
}

// Maps depth zNear to 0 and zFar to 1 after the divide by z: with 1 and 101, q is 1.01, and z =
// 101 gives (102.01 - 1.01) / 101 = 1. zNear and zFar must differ, and fovY and aspect must not be
// 0.
Matrix44& Matrix44::SetPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
  const double s = 1.0 / std::tan(static_cast<double>(fovY) / 2.0);
  const float q = zFar / (zFar - zNear);
  *this = Matrix44(static_cast<float>(s / aspect), 0, 0, 0, 0, static_cast<float>(s), 0, 0, 0, 0, q,
                   1, 0, 0, -zNear * q, 0);
  return *this;
}

// With row vectors the Y turn acts first, then X, then Z. GetMatrixYPR relies on this order to
// recover the angles.
Matrix44& Matrix44::SetRotationYXZ(float a, float b, float c) {
  Matrix44 ry, rx, rz;
  ry.SetRotationY(a);
  rx.SetRotationX(b);
  rz.SetRotationZ(c);
  D3DXMatrixMultiply(this, &ry, &rx);
  D3DXMatrixMultiply(this, this, &rz);
  return *this;
}

Matrix44& Matrix44::LookAtLH(const CVector& eye, const CVector& target, const CVector& up) {
  D3DXMatrixLookAtLH(this, &eye, &target, &up);
  return *this;
}

// Undoes SetRotationYXZ, whose product holds sin(b) in m[1][2].
void GetMatrixYPR(const Matrix44& m, float& a, float& b, float& c) {
  // asin of a component a little past 1 (a matrix that is not quite orthonormal) would be NaN.
  double s = m.m[1][2];
  if (s > 1.0) s = 1.0;
  if (s < -1.0) s = -1.0;
  b = static_cast<float>(std::asin(s));
  constexpr float kHalfPi = 1.5707963705062866f;
  // At the poles cos(b) is 0 and only the sum or difference of a and c is left in the matrix, so c
  // is set to 0 and a takes it all: a = 0.3, c = 0.2 at b = pi/2 comes back as a = 0.5, c = 0.
  if (b >= kHalfPi) {
    a = static_cast<float>(std::atan2(m.m[0][1], m.m[0][0]));
    c = 0.0f;
  } else if (b <= -kHalfPi) {
    a = static_cast<float>(-std::atan2(m.m[0][1], m.m[0][0]));
    c = 0.0f;
  } else {
    a = static_cast<float>(std::atan2(-m.m[0][2], m.m[2][2]));
    c = static_cast<float>(std::atan2(-m.m[1][0], m.m[1][1]));
  }
}

CVector& Matrix44::TransformNormal(CVector& out, const CVector& v) const {
  D3DXVec3TransformNormal(&out, &v, this);
  return out;
}

// The result is in multiples of direction's length, or -1 for no hit ahead. Normal (0, 1, 0), d =
// 2, origin (0, 5, 0), direction (0, -1, 0): num = -3, den = -1, distance 3.
float Plane::RayDistance(const CVector& origin, const CVector& direction) const {
  // Working with d * |n|^2 keeps the test right for a normal that is not unit length.
  const float num = DotProduct(normal, normal * d - origin);
  // Tested before the parallel case, so a ray lying in the plane gives 0, not -1.
  if (std::fabs(num) < kMathsTolerance) return 0.0f;
  const float den = DotProduct(normal, direction);
  if (std::fabs(den) < kMathsTolerance) return -1.0f;
  const float t = num / den;
  return t >= 0.0f ? t : -1.0f;
}

// The curve runs from p1 at t = 0 to p2 at t = 1; p0 and p3 only shape it. At t = 0.5 the weights
// are -0.0625, 0.5625, 0.5625, -0.0625, which sum to 1.
CVector& CatmullRomInterpolate(CVector& out, float t, const CVector& p0, const CVector& p1,
                               const CVector& p2, const CVector& p3) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float w0 = 0.5f * (-t3 + 2.0f * t2 - t);
  const float w1 = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
  const float w2 = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
  const float w3 = 0.5f * (t3 - t2);
  out = CVector(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y,
                w0 * p0.z + w1 * p1.z + w2 * p2.z + w3 * p3.z);
  return out;
}

void RotatePoint2D(float& x, float& y, float angle, float cx, float cy) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // Both offsets are taken before x is overwritten, since y needs the old x. Point (2, 1) turned
  // by pi/2 about (1, 1) becomes (1, 2).
  const float dx = x - cx;
  const float dy = y - cy;
  x = cx + c * dx - s * dy;
  y = cy + c * dy + s * dx;
}

// If lo is above hi the result is hi, as that test runs last. A NaN passes through unchanged.
void ClampFloat(float& value, float lo, float hi) {
  if (value < lo) value = lo;
  if (value > hi) value = hi;
}

void ClampInt(int& value, int lo, int hi) {
  if (value < lo) value = lo;
  if (value > hi) value = hi;
}

float RandomFloat(float lo, float hi) {
  return lo + static_cast<float>(tln::Rand()) / static_cast<float>(tln::kRandMax) * (hi - lo);
}
