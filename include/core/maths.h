#pragma once
// Core maths value types shared by every subsystem.
//
// Conventions, the same as the extension maths layer (platform/d3dx):
// - row vectors: a point p transforms as the row (x, y, z, 1) times the matrix, so in a product
//   A * B the transform A applies first;
// - left-handed coordinates, angles in radians;
// - matrices stored row after row, element _rc at row r, column c; rows 0-2 are the transformed
//   x, y, z axes and row 3 (_41, _42, _43) the translation;
// - quaternions are (x, y, z, w) with w the real part; the identity is (0, 0, 0, 1).
#include <cmath>
#include <cstring>
#include <type_traits>

// Absolute tolerance of the approximate tests: the float machine epsilon, 2^-23.
inline constexpr float kMathsTolerance = 1.1920929e-7f;

struct CVector {
  float x, y, z;
  constexpr CVector() : x(0.0f), y(0.0f), z(0.0f) {}
  constexpr CVector(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  CVector& operator+=(const CVector& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  CVector& operator-=(const CVector& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  CVector& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }

  float LengthSq() const { return x * x + y * y + z * z; }
  float Length() const { return std::sqrt(LengthSq()); }

  // The added tolerance keeps a zero vector at (0, 0, 0) instead of dividing by zero; for any
  // other vector it changes only the last bits.
  CVector& Normalize() {
    const float len = std::sqrt(x * x + y * y + z * z + kMathsTolerance);
    x /= len;
    y /= len;
    z /= len;
    return *this;
  }

  // The extension library's normalise of this vector (a zero vector gives (0, 0, 0)).
  CVector& GetNormalized(CVector& out) const;

  // A vector perpendicular to this one, not normalised.
  CVector& GetPerpendicular(CVector& out) const {
    if (std::fabs(x) < kMathsTolerance) {
      out = CVector(0.0f, z, -y);
    } else if (std::fabs(y) < kMathsTolerance) {
      out = CVector(z, 0.0f, -x);
    } else {
      out = CVector(y, -x, 0.0f);
    }
    return out;
  }

  // This vector scaled to the given length (the factor taken in float); (0, 0, 0) when it is too
  // short to have a direction. This vector is unchanged.
  CVector& ScaledToLength(CVector& out, float length) const {
    const float sq = x * x + y * y + z * z;
    if (sq > kMathsTolerance) {
      const float k = length / std::sqrt(sq);
      out = CVector(x * k, y * k, z * k);
    } else {
      out = CVector(0.0f, 0.0f, 0.0f);
    }
    return out;
  }

  static bool ApproxEqual(const CVector& a, const CVector& b) {
    return std::fabs(a.x - b.x) < kMathsTolerance && std::fabs(a.y - b.y) < kMathsTolerance &&
           std::fabs(a.z - b.z) < kMathsTolerance;
  }
};

inline CVector operator+(const CVector& a, const CVector& b) {
  return CVector(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline CVector operator-(const CVector& a, const CVector& b) {
  return CVector(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline CVector operator-(const CVector& a) { return CVector(-a.x, -a.y, -a.z); }
inline CVector operator*(const CVector& a, float s) { return CVector(a.x * s, a.y * s, a.z * s); }
inline CVector operator*(float s, const CVector& a) { return CVector(a.x * s, a.y * s, a.z * s); }
inline CVector operator/(const CVector& a, float s) { return CVector(a.x / s, a.y / s, a.z / s); }

inline float DotProduct(const CVector& a, const CVector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline CVector CrossProduct(const CVector& a, const CVector& b) {
  return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline CVector LerpVectors(const CVector& a, const CVector& b, float t) {
  return CVector(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

struct CVector2 {
  float x, y;
  constexpr CVector2() : x(0.0f), y(0.0f) {}
  constexpr CVector2(float ax, float ay) : x(ax), y(ay) {}

  float Length() const { return std::sqrt(x * x + y * y); }
};

inline CVector2 operator-(const CVector2& a, const CVector2& b) {
  return CVector2(a.x - b.x, a.y - b.y);
}

// Four floats: homogeneous points and shader constants.
struct CVector4 {
  float x, y, z, w;
  constexpr CVector4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  constexpr CVector4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
};

struct Matrix44;

struct Quaternion {
  float x, y, z, w;
  constexpr Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
  constexpr Quaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

  // The turn by angle about the axis (normalised here; it need not be unit length).
  Quaternion& SetAxisAngle(const CVector& axis, float angle);
  // The extension library's yaw (about y), pitch (about x), roll (about z): roll applies first,
  // then pitch, then yaw.
  Quaternion& FromYawPitchRoll(float yaw, float pitch, float roll);
  // The extension library's normalise; a zero quaternion stays zero.
  Quaternion& Normalize();
  // The normalised conjugate: the inverse of a unit quaternion.
  Quaternion& GetInverse(Quaternion& out) const;
  Matrix44& GetRotationMatrix(Matrix44& out) const;
  // v turned by this rotation (as a direction).
  CVector& RotateVector(CVector& out, const CVector& v) const;

  // Component-wise: q and -q, the same rotation, are not equal under this test.
  static bool ApproxEqual(const Quaternion& a, const Quaternion& b) {
    return std::fabs(a.x - b.x) < kMathsTolerance && std::fabs(a.y - b.y) < kMathsTolerance &&
           std::fabs(a.z - b.z) < kMathsTolerance && std::fabs(a.w - b.w) < kMathsTolerance;
  }
};

// The extension library's spherical interpolation (along the shorter arc), normalised.
Quaternion& SlerpQuaternions(Quaternion& out, const Quaternion& q1, const Quaternion& q2, float t);

struct Matrix44 {
  union {
    struct {
      float _11, _12, _13, _14;
      float _21, _22, _23, _24;
      float _31, _32, _33, _34;
      float _41, _42, _43, _44;
    };
    float m[4][4];
  };

  // The identity, so that no matrix is ever read uninitialised.
  constexpr Matrix44() : m{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}} {}
  constexpr Matrix44(float a11, float a12, float a13, float a14, float a21, float a22, float a23,
                     float a24, float a31, float a32, float a33, float a34, float a41, float a42,
                     float a43, float a44)
      : m{{a11, a12, a13, a14}, {a21, a22, a23, a24}, {a31, a32, a33, a34}, {a41, a42, a43, a44}} {}

  static constexpr Matrix44 Identity() { return Matrix44(); }

  Matrix44& SetIdentity() {
    *this = Matrix44();
    return *this;
  }

  // In-place builders: each overwrites all sixteen elements (the ones not named stay 0).
  // Sines and cosines are taken in double and stored as float.
  Matrix44& SetRotationX(float a);
  Matrix44& SetRotationY(float a);
  Matrix44& SetRotationZ(float a);
  // Left-handed perspective with depth 0 at zNear and 1 at zFar.
  Matrix44& SetPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);
  // RotationY(a) * RotationX(b) * RotationZ(c): the turn about y applies first.
  Matrix44& SetRotationYXZ(float a, float b, float c);
  // The left-handed view matrix looking from eye towards target with up as the y hint:
  // z = normalise(target - eye), x = normalise(up x z), y = z x x in columns 0-2, row 3 the
  // translation (-x.eye, -y.eye, -z.eye, 1). Every element is written.
  Matrix44& LookAtLH(const CVector& eye, const CVector& target, const CVector& up);

  // Whether the sixteen entries are bitwise equal (the 64 bytes compared: -0 differs from 0,
  // a NaN equals its own bits).
  static bool Equals(const Matrix44* a, const Matrix44* b) { return std::memcmp(a->m, b->m, sizeof a->m) == 0; }

  CVector& GetTranslation(CVector& out) const {
    out = CVector(_41, _42, _43);
    return out;
  }
  // v as a direction: rotation and scale, no translation.
  CVector& TransformNormal(CVector& out, const CVector& v) const;
};

// The name the in-place builders go by; the same type and layout.
using CMatrix = Matrix44;

// The angles (a, b, c) of CMatrix::SetRotationYXZ that give the rotation part of m: b = asin(_23);
// away from the poles a = atan2(-_13, _33) and c = atan2(-_21, _22); at b = +-pi/2 (as float)
// c = 0 and a = +-atan2(_12, _11). These are not the arguments of the extension library's
// yaw-pitch-roll, which composes the turns in another order.
void GetMatrixYPR(const Matrix44& m, float& a, float& b, float& c);

// Normal and distance: the points p with normal . p = d for a unit normal.
struct Plane {
  CVector normal;
  float d;
  constexpr Plane() : normal(), d(0.0f) {}
  constexpr Plane(const CVector& n, float dist) : normal(n), d(dist) {}
  constexpr Plane(float nx, float ny, float nz, float dist) : normal(nx, ny, nz), d(dist) {}

  // Distance t along the ray to the plane in units of the direction's length: 0 when the origin
  // lies on the plane, -1 when the ray is parallel or the plane lies behind the origin.
  float RayDistance(const CVector& origin, const CVector& direction) const;
};

struct Aabb {
  CVector min;
  CVector max;
  constexpr Aabb() : min(), max() {}
  constexpr Aabb(const CVector& lo, const CVector& hi) : min(lo), max(hi) {}
};

// The Catmull-Rom point between p1 (t = 0) and p2 (t = 1).
CVector& CatmullRomInterpolate(CVector& out, float t, const CVector& p0, const CVector& p1,
                               const CVector& p2, const CVector& p3);
// Turns (x, y) about (cx, cy) by angle in place, counter-clockwise for a y-up system.
void RotatePoint2D(float& x, float& y, float angle, float cx, float cy);
// Raise to lo first, then lower to hi: with lo > hi the result is hi.
void ClampFloat(float& value, float lo, float hi);
void ClampInt(int& value, int lo, int hi);
// lo + rand() / 32767 * (hi - lo), with the engine's rand() (tln::Rand).
float RandomFloat(float lo, float hi);

// The layouts that files, the renderer and the scripts rely on.
static_assert(sizeof(CVector) == 12 && std::is_trivially_copyable_v<CVector>);
static_assert(sizeof(CVector2) == 8 && std::is_trivially_copyable_v<CVector2>);
static_assert(sizeof(CVector4) == 16 && std::is_trivially_copyable_v<CVector4>);
static_assert(sizeof(Quaternion) == 16 && std::is_trivially_copyable_v<Quaternion>);
static_assert(sizeof(Matrix44) == 64 && std::is_trivially_copyable_v<Matrix44>);
static_assert(sizeof(Plane) == 16 && std::is_trivially_copyable_v<Plane>);
static_assert(sizeof(Aabb) == 24 && std::is_trivially_copyable_v<Aabb>);
