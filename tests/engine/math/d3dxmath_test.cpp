// The extension maths layer checked against values worked out another way: by hand, or with a
// second formulation written here in double precision (Rodrigues' rotation formula, the Hamilton
// product, the cofactor inverse, the exponential form of slerp).
#include "platform/d3dx/d3dxmath.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace {

// Compares the float vector, matrix and quaternion functions with results worked out in double.
// The helpers at the top hold the reference side: D4 and DQuat are its matrix and quaternion, and
// ToD4, ToQ and ToDQ cross between it and the tested types. Vectors are rows, so in a product a *
// b the matrix a applies first and translation sits in the last row. Hamilton takes its operands
// the other way round, with the right one applied first. Random cases draw from the generator in
// D3dxReference; the rest use numbers that can be checked by hand.
constexpr double kPi = 3.14159265358979323846;
// Default allowance for float rounding. Tests pass 0 where the result must be exact and a looser
// value where errors add up.
constexpr float kTol = 1e-5f;

using D4 = std::array<std::array<double, 4>, 4>;

// The vector part comes first and w last, the order that the Quaternion constructor takes.
struct DQuat {
  double x, y, z, w;
};

// Widening float to double is exact, so the copy adds no error of its own.
D4 ToD4(const Matrix44& m) {
  D4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r[i][j] = m.m[i][j];
  }
  return r;
}

D4 Mul(const D4& a, const D4& b) {
  // The braces zero the matrix, which the sums below need as their start.
  D4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
    }
  }
  return r;
}

// Row-vector rotation by angle about the unit axis k: the transpose of Rodrigues' matrix
// c I + s [k]x + (1 - c) k k^T.
D4 Rodrigues(double kx, double ky, double kz, double angle) {
  // The axis must have unit length. A quarter turn about z has c = 0, s = 1 and t = 1, so row 0 is
  // (0, 1, 0): x goes to y.
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  D4 r{};
  r[0] = {c + t * kx * kx, t * kx * ky + s * kz, t * kx * kz - s * ky, 0};
  r[1] = {t * kx * ky - s * kz, c + t * ky * ky, t * ky * kz + s * kx, 0};
  r[2] = {t * kx * kz + s * ky, t * ky * kz - s * kx, c + t * kz * kz, 0};
  r[3] = {0, 0, 0, 1};
  return r;
}

// Uses half the angle, as a quaternion acts on a vector from both sides. A quarter turn about z
// gives (0, 0, 0.7071, 0.7071). The axis must have unit length.
DQuat AxisAngle(double kx, double ky, double kz, double angle) {
  const double s = std::sin(angle / 2);
  return {kx * s, ky * s, kz * s, std::cos(angle / 2)};
}

// Hamilton product a b (b applies first when rotating with q v q*).
DQuat Hamilton(const DQuat& a, const DQuat& b) {
  // The vector part is a.w * b + b.w * a + a x b. The cross product changes sign when the operands
  // are swapped, which is why their order matters.
  return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
          a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
          a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
          a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

Quaternion ToQ(const DQuat& q) {
  return Quaternion(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z),
                    static_cast<float>(q.w));
}
DQuat ToDQ(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }

// A tolerance of 0 demands equal values. The checks do not stop at a failure, so one run reports
// each wrong element with its place.
void ExpectMatrixNear(const Matrix44& actual, const D4& expected, double tol = kTol) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(actual.m[i][j], expected[i][j], tol) << "element [" << i << "][" << j << "]";
    }
  }
}

void ExpectVecNear(const CVector& a, double x, double y, double z, double tol = kTol) {
  EXPECT_NEAR(a.x, x, tol);
  EXPECT_NEAR(a.y, y, tol);
  EXPECT_NEAR(a.z, z, tol);
}

// Compares signs too, so q and -q differ here. Use ExpectSameRotation where the function may
// return either.
void ExpectQuatNear(const Quaternion& a, const DQuat& b, double tol = kTol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

// q and -q are the same rotation.
void ExpectSameRotation(const Quaternion& a, const DQuat& b, double tol = kTol) {
  // A negative dot product means the two lie on opposite sides, so b is negated first: (0, 0, 0,
  // -1) against (0, 0, 0, 1) gives -1 and then matches.
  const double dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  const double s = dot < 0 ? -1.0 : 1.0;
  ExpectQuatNear(a, {s * b.x, s * b.y, s * b.z, s * b.w}, tol);
}

// (x, y, z) times the upper 3x3 block.
CVector RowTimes(double x, double y, double z, const D4& m) {
  // Row 3 is left out, so a translation has no effect, as is right for a direction.
  return CVector(static_cast<float>(x * m[0][0] + y * m[1][0] + z * m[2][0]),
                 static_cast<float>(x * m[0][1] + y * m[1][1] + z * m[2][1]),
                 static_cast<float>(x * m[0][2] + y * m[1][2] + z * m[2][2]));
}

class D3dxReference : public ::testing::Test {
 protected:
  // The fixed seed, with a new fixture for each test, repeats the same numbers from run to run and
  // keeps a test independent of those before it.
  std::mt19937 gen{20240611u};
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  // A random unit axis.
  void Axis(double& x, double& y, double& z) {
    double len;
    // Points outside the unit ball are drawn again, as the corners of the cube would favour the
    // diagonals. Very short ones go too, to keep the division below accurate.
    do {
      x = Uniform(-1, 1);
      y = Uniform(-1, 1);
      z = Uniform(-1, 1);
      len = std::sqrt(x * x + y * y + z * z);
    } while (len < 0.1 || len > 1.0);
    x /= len;
    y /= len;
    z /= len;
  }
};

// ---------------------------------------------------------------------------------------------
// Vectors

TEST(D3dxVec3Normalize, UnitLengthAndZeroStaysZero) {
  struct Case {
    CVector in, expected;
  } cases[] = {
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{0, -2, 0}, {0, -1, 0}},
      {{1, 1, 1}, {0.57735027f, 0.57735027f, 0.57735027f}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Starts from 9s, so a function that leaves its output alone, above all for the zero vector,
    // would be noticed.
    CVector out(9, 9, 9);
    EXPECT_EQ(D3DXVec3Normalize(&out, &c.in), &out);
    ExpectVecNear(out, c.expected.x, c.expected.y, c.expected.z, 1e-6);
  }
  CVector v(0, 0, 5);
  D3DXVec3Normalize(&v, &v);  // in place
  ExpectVecNear(v, 0, 0, 1, 0);
}

// Scale (2, 3, 4), then a quarter turn about z, then translation (10, 20, 30), written out by hand:
// the rows are the turned, scaled axes and the translation.
const Matrix44 kAffine(0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1);

TEST(D3dxVec3Transform, HandWorkedAffineMatrix) {
  const CVector v(1, 2, 3);
  CVector out;
  // By hand: scaling gives (2, 6, 12), the quarter turn (-6, 2, 12), and the translation (4, 22,
  // 42).
  EXPECT_EQ(D3DXVec3TransformCoord(&out, &v, &kAffine), &out);
  ExpectVecNear(out, 4, 22, 42, 0);
  EXPECT_EQ(D3DXVec3TransformNormal(&out, &v, &kAffine), &out);
  ExpectVecNear(out, -6, 2, 12, 0);  // no translation

  CVector4 o4;
  EXPECT_EQ(D3DXVec3Transform(&o4, &v, &kAffine), &o4);
  EXPECT_EQ(o4.x, 4);
  EXPECT_EQ(o4.y, 22);
  EXPECT_EQ(o4.z, 42);
  EXPECT_EQ(o4.w, 1);

  // With w = 2 the translation counts twice: (-6 + 20, 2 + 40, 12 + 60) = (14, 42, 72). The result
  // is not divided by w.
  const CVector4 h(1, 2, 3, 2);
  EXPECT_EQ(D3DXVec4Transform(&o4, &h, &kAffine), &o4);
  EXPECT_EQ(o4.x, 14);
  EXPECT_EQ(o4.y, 42);
  EXPECT_EQ(o4.z, 72);
  EXPECT_EQ(o4.w, 2);

  // With one object as input and output, a function that stored x before reading it for y would go
  // wrong.
  CVector same = v;
  D3DXVec3TransformCoord(&same, &same, &kAffine);  // output aliasing the input
  ExpectVecNear(same, 4, 22, 42, 0);
}

TEST(D3dxVec3TransformCoord, DividesByW) {
  // Last column (1, 1, 1, 1): w = x + y + z + 1.
  const Matrix44 m(1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1);
  // Here w = 1 + 2 + 5 + 1 = 9, so each coordinate is divided by 9.
  const CVector v(1, 2, 5);
  CVector out;
  D3DXVec3TransformCoord(&out, &v, &m);
  ExpectVecNear(out, 1.0 / 9, 2.0 / 9, 5.0 / 9, 1e-7);
}

// ---------------------------------------------------------------------------------------------
// Matrices

TEST_F(D3dxReference, MatrixMultiplyIsFirstThenSecond) {
  for (int n = 0; n < 20; ++n) {
    Matrix44 a, b;
    for (auto& row : a.m) {
      for (float& e : row) e = static_cast<float>(Uniform(-3, 3));
    }
    for (auto& row : b.m) {
      for (float& e : row) e = static_cast<float>(Uniform(-3, 3));
    }
    Matrix44 ab;
    EXPECT_EQ(D3DXMatrixMultiply(&ab, &a, &b), &ab);
    ExpectMatrixNear(ab, Mul(ToD4(a), ToD4(b)), 1e-5);

    // v * (a b) = (v * a) * b.
    const CVector4 v(1, -2, 0.5f, 1);
    CVector4 va, vab, direct;
    D3DXVec4Transform(&va, &v, &a);
    D3DXVec4Transform(&vab, &va, &b);
    D3DXVec4Transform(&direct, &v, &ab);
    // Looser than the default, since the left path rounds twice and the right one uses an already
    // rounded product.
    EXPECT_NEAR(direct.x, vab.x, 1e-4);
    EXPECT_NEAR(direct.w, vab.w, 1e-4);

    // The product is written over its own first factor and must still equal the separate result
    // exactly.
    Matrix44 alias = a;
    D3DXMatrixMultiply(&alias, &alias, &b);
    ExpectMatrixNear(alias, ToD4(ab), 0);
  }
}

// The inverse as the adjugate over the determinant, each cofactor a 3x3 determinant.
double Minor3(const D4& a, int row, int col) {
  // The rows and columns that remain once the given ones are struck out: for row 1, r is {0, 2,
  // 3}. The counter k moves on for kept indices alone.
  int r[3], c[3];
  for (int i = 0, k = 0; i < 4; ++i) {
    if (i != row) r[k++] = i;
  }
  for (int j = 0, k = 0; j < 4; ++j) {
    if (j != col) c[k++] = j;
  }
  auto e = [&](int i, int j) { return a[r[i]][c[j]]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
         e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// Expansion along row 0 with the signs + - + -.
double CofactorDet(const D4& a) {
  double d = 0;
  for (int j = 0; j < 4; ++j) d += ((j % 2) ? -1 : 1) * a[0][j] * Minor3(a, 0, j);
  return d;
}

D4 CofactorInverse(const D4& a) {
  const double d = CofactorDet(a);
  D4 r{};
  for (int i = 0; i < 4; ++i) {
    // Writing to [j][i] transposes the cofactors, which makes them the adjugate. The determinant
    // must not be 0, as it is the divisor.
    for (int j = 0; j < 4; ++j) r[j][i] = (((i + j) % 2) ? -1 : 1) * Minor3(a, i, j) / d;
  }
  return r;
}

TEST_F(D3dxReference, MatrixInverseMatchesCofactorFormula) {
  // Relies on a default-made Matrix44 being the identity.
  const D4 identity = ToD4(Matrix44());
  for (int n = 0; n < 50; ++n) {
    Matrix44 m;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        // Adding 3 puts the diagonal in 2..4 against -1..1 elsewhere. This leans the samples away
        // from singular matrices, where rounding errors would swamp the tolerance.
        m.m[i][j] = static_cast<float>(Uniform(-1, 1) + (i == j ? 3 : 0));
      }
    }
    Matrix44 inv;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    const D4 md = ToD4(m);
    const double refDet = CofactorDet(md);
    // The tolerance grows with the determinant, which varies widely between samples.
    EXPECT_NEAR(det, refDet, 1e-5 * std::fabs(refDet));
    ExpectMatrixNear(inv, CofactorInverse(md));
    const D4 product = Mul(md, ToD4(inv));
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(product[i][j], identity[i][j], kTol);
    }
  }
}

TEST(D3dxMatrixInverse, HandWorkedScaleAndTranslation) {
  // The determinant is 2 * 4 * 8 = 64. The inverse halves, quarters and divides by 8, so its
  // translation is -(2/2, 4/4, 8/8) = (-1, -1, -1).
  const Matrix44 m(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 2, 4, 8, 1);
  Matrix44 inv;
  float det = 0;
  ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
  EXPECT_FLOAT_EQ(det, 64);
  ExpectMatrixNear(inv, ToD4(Matrix44(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -1, -1, -1, 1)),
                   1e-7);
  // The determinant output is optional, and the output may be the input.
  Matrix44 same = m;
  ASSERT_EQ(D3DXMatrixInverse(&same, nullptr, &same), &same);
  ExpectMatrixNear(same, ToD4(inv), 0);
}

TEST(D3dxMatrixInverse, SingularGivesNullAndLeavesOutput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last matrix has a determinant that is not a number. It does not compare equal to 0, so a
  // plain test for zero would let it through.
  const Matrix44 cases[] = {
      Matrix44(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 1),  // row 1 = 2 * row 0
      Matrix44(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      Matrix44(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 5, 5, 1),  // flattened z
      Matrix44(nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
  };
  for (const Matrix44& m : cases) {
    Matrix44 out(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
    const Matrix44 before = out;
    float det = 1;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, &m), nullptr);
    // Compares the bytes, so a single element written before the refusal would be caught.
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    // The determinant is reported even on failure: it started as 1 and must have been overwritten.
    EXPECT_TRUE(det == 0 || std::isnan(det));
    EXPECT_EQ(D3DXMatrixInverse(&out, nullptr, &m), nullptr);
  }
}

TEST(D3dxMatrixBuilders, TranslationScalingAndAxisRotations) {
  Matrix44 m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  ExpectMatrixNear(m, ToD4(Matrix44(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)), 0);
  D3DXMatrixScaling(&m, 2, 3, 4);
  ExpectMatrixNear(m, ToD4(Matrix44(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1)), 0);

  // Left-handed quarter turns: about x y goes to z, about y z goes to x, about z x goes to y.
  const float q = static_cast<float>(kPi / 2);
  // The float quarter turn is not exactly pi / 2, so its cosine is a tiny number and the checks
  // below need a tolerance.
  CVector out;
  const CVector ex(1, 0, 0), ey(0, 1, 0), ez(0, 0, 1);
  D3DXMatrixRotationX(&m, q);
  ExpectVecNear(*D3DXVec3TransformNormal(&out, &ey, &m), 0, 0, 1);
  D3DXMatrixRotationY(&m, q);
  ExpectVecNear(*D3DXVec3TransformNormal(&out, &ez, &m), 1, 0, 0);
  D3DXMatrixRotationZ(&m, q);
  ExpectVecNear(*D3DXVec3TransformNormal(&out, &ex, &m), 0, 1, 0);

  // Both signs, zero and an angle close to a half turn, each compared with the general axis
  // formula.
  for (double a : {-2.5, -0.3, 0.0, 0.7, 1.9, 3.1}) {
    const float fa = static_cast<float>(a);
    D3DXMatrixRotationX(&m, fa);
    ExpectMatrixNear(m, Rodrigues(1, 0, 0, a));
    D3DXMatrixRotationY(&m, fa);
    ExpectMatrixNear(m, Rodrigues(0, 1, 0, a));
    D3DXMatrixRotationZ(&m, fa);
    ExpectMatrixNear(m, Rodrigues(0, 0, 1, a));
  }
}

TEST(D3dxMatrixLookAtLH, HandWorkedViewFromMinusZ) {
  // The eye looks along +z with y up, so the axes stay as they are and the view just moves the
  // world by 5 in z. The 7s in the output show that all 16 elements get written.
  const CVector eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
  Matrix44 m(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
  EXPECT_EQ(D3DXMatrixLookAtLH(&m, &eye, &at, &up), &m);
  ExpectMatrixNear(m, ToD4(Matrix44(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1)), 1e-7);
}

TEST_F(D3dxReference, LookAtColumnsAreTheNormalisedAxes) {
  for (int n = 0; n < 20; ++n) {
    const CVector eye(static_cast<float>(Uniform(-10, 10)), static_cast<float>(Uniform(-10, 10)),
                      static_cast<float>(Uniform(-10, 10)));
    const CVector at(static_cast<float>(Uniform(-10, 10)), static_cast<float>(Uniform(-10, 10)),
                     static_cast<float>(Uniform(-10, 10)));
    // The up vector is tilted and not of unit length, so the function has to straighten and
    // normalise the axes itself.
    const CVector up(static_cast<float>(Uniform(-0.2, 0.2)), 1, static_cast<float>(Uniform(-0.2, 0.2)));
    Matrix44 m;
    D3DXMatrixLookAtLH(&m, &eye, &at, &up);

    // The axes worked out in double: z towards the target, x = up x z, y = z x x.
    double z[3] = {double(at.x) - eye.x, double(at.y) - eye.y, double(at.z) - eye.z};
    const double dist = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& c : z) c /= dist;
    double x[3] = {up.y * z[2] - up.z * z[1], up.z * z[0] - up.x * z[2], up.x * z[1] - up.y * z[0]};
    // The up vector is not at right angles to z, so the cross product is shorter than 1 and needs
    // dividing. The y axis needs no such step, being the product of two perpendicular unit
    // vectors.
    const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& c : x) c /= xl;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                         z[0] * x[1] - z[1] * x[0]};
    const double e[3] = {eye.x, eye.y, eye.z};
    // Vectors are rows, so the axes stand in the columns: multiplying by the matrix takes the dot
    // product with each axis.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(m.m[i][0], x[i], kTol);
      EXPECT_NEAR(m.m[i][1], y[i], kTol);
      EXPECT_NEAR(m.m[i][2], z[i], kTol);
      EXPECT_EQ(m.m[i][3], 0);
    }
    // The last row is minus the dot product of each axis with the eye. The eye's coordinates reach
    // 10, so rounding grows and the tolerance is wider.
    EXPECT_NEAR(m._41, -(x[0] * e[0] + x[1] * e[1] + x[2] * e[2]), 1e-4);
    EXPECT_NEAR(m._42, -(y[0] * e[0] + y[1] * e[1] + y[2] * e[2]), 1e-4);
    EXPECT_NEAR(m._43, -(z[0] * e[0] + z[1] * e[1] + z[2] * e[2]), 1e-4);
    EXPECT_EQ(m._44, 1);

    // The eye lands at the origin and the target straight ahead on +z.
    CVector out;
    ExpectVecNear(*D3DXVec3TransformCoord(&out, &eye, &m), 0, 0, 0, 1e-4);
    ExpectVecNear(*D3DXVec3TransformCoord(&out, &at, &m), 0, 0, dist, 1e-4);
  }
}

TEST(D3dxMatrixPerspectiveFovLH, MapsNearToZeroAndFarToOne) {
  const float fov = 1.0f, aspect = 4.0f / 3.0f, zn = 0.5f, zf = 100.0f;
  Matrix44 m(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
  EXPECT_EQ(D3DXMatrixPerspectiveFovLH(&m, fov, aspect, zn, zf), &m);
  // The field of view is 1 radian from edge to edge, so half of it is 0.5.
  const double h = std::tan(0.5);  // half height of the view at depth 1
  // The last case is a point at depth 10 on the lower left edge. Its depth comes out as 100 / 99.5
  // * (1 - 0.05), about 0.955: depth is not linear, and most of its range is spent close to the
  // near plane.
  struct Case {
    double x, y, z;      // view space point
    double ex, ey, ez;   // expected clip space point after the division by w
  } cases[] = {
      {0, 0, zn, 0, 0, 0},
      {0, 0, zf, 0, 0, 1},
      {0, h * zn, zn, 0, 1, 0},                   // top edge at the near plane
      {h * aspect * zf, 0, zf, 1, 0, 1},           // right edge at the far plane
      {-h * aspect * 10, -h * 10, 10, -1, -1, zf / (zf - zn) * (1 - zn / 10)},
  };
  for (const Case& c : cases) {
    const CVector p(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z));
    CVector out;
    D3DXVec3TransformCoord(&out, &p, &m);
    ExpectVecNear(out, c.ex, c.ey, c.ez);
  }
  // Only the five named elements are non-zero; w carries the view depth.
  const double s = 1 / h;
  // With these planes the depth terms are about 1.005 and -0.5025. At the near plane 0.5 * 1.005 -
  // 0.5025 = 0, as the first case expects.
  ExpectMatrixNear(m, ToD4(Matrix44(float(s / aspect), 0, 0, 0, 0, float(s), 0, 0, 0, 0,
                                    zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0)));
  // Must be exactly 0, so that w is the view depth with nothing added.
  EXPECT_EQ(m._44, 0);
}

// ---------------------------------------------------------------------------------------------
// Quaternions

TEST_F(D3dxReference, RotationQuaternionMatchesRodrigues) {
  for (int n = 0; n < 30; ++n) {
    double x, y, z;
    Axis(x, y, z);
    const double angle = Uniform(-kPi, kPi);
    const Quaternion q = ToQ(AxisAngle(x, y, z, angle));
    Matrix44 m;
    EXPECT_EQ(D3DXMatrixRotationQuaternion(&m, &q), &m);
    ExpectMatrixNear(m, Rodrigues(x, y, z, angle));
  }
}

TEST_F(D3dxReference, QuaternionFromMatrixRoundTrips) {
  struct Rot {
    double x, y, z, angle;
  };
  // In a half turn w is 0, so a method that divides by w cannot work and the largest diagonal
  // element has to lead: about x the diagonal is (1, -1, -1). The angles near pi come close to the
  // same limit, and angle 0 gives the identity.
  std::vector<Rot> rots = {
      {1, 0, 0, kPi}, {0, 1, 0, kPi}, {0, 0, 1, kPi},  // w = 0: every branch by the diagonal
      {1, 0, 0, 3.0}, {0, 1, 0, -3.0}, {0, 0, 1, 3.1}, {0, 0, 1, 0}, {0, 1, 0, 0.01},
  };
  for (int n = 0; n < 40; ++n) {
    Rot r;
    Axis(r.x, r.y, r.z);
    r.angle = Uniform(-kPi, kPi);
    rots.push_back(r);
  }
  for (const Rot& r : rots) {
    const D4 expected = Rodrigues(r.x, r.y, r.z, r.angle);
    Matrix44 m;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) m.m[i][j] = static_cast<float>(expected[i][j]);
    }
    Quaternion q(9, 9, 9, 9);
    EXPECT_EQ(D3DXQuaternionRotationMatrix(&q, &m), &q);
    // A matrix does not tell q from -q, so either sign is accepted.
    ExpectSameRotation(q, AxisAngle(r.x, r.y, r.z, r.angle));
    // Going back to a matrix checks the result without any choice of sign.
    Matrix44 back;
    D3DXMatrixRotationQuaternion(&back, &q);
    ExpectMatrixNear(back, expected);
  }
}

TEST_F(D3dxReference, QuaternionMultiplyIsFirstThenSecond) {
  // A quarter turn about x takes y to z; a quarter turn about y then takes z to x.
  const Quaternion qx = ToQ(AxisAngle(1, 0, 0, kPi / 2));
  const Quaternion qy = ToQ(AxisAngle(0, 1, 0, kPi / 2));
  Quaternion q;
  EXPECT_EQ(D3DXQuaternionMultiply(&q, &qx, &qy), &q);
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &q);
  CVector out;
  const CVector ey(0, 1, 0);
  // y goes to z and then to x. In the other order the turn about y would leave y alone and the
  // turn about x would give (0, 0, 1), so this case tells the orders apart.
  ExpectVecNear(*D3DXVec3TransformNormal(&out, &ey, &m), 1, 0, 0);

  for (int n = 0; n < 20; ++n) {
    double x1, y1, z1, x2, y2, z2;
    Axis(x1, y1, z1);
    Axis(x2, y2, z2);
    const double a1 = Uniform(-3, 3), a2 = Uniform(-3, 3);
    const Quaternion q1 = ToQ(AxisAngle(x1, y1, z1, a1));
    const Quaternion q2 = ToQ(AxisAngle(x2, y2, z2, a2));
    D3DXQuaternionMultiply(&q, &q1, &q2);
    // The tested function takes the first rotation first, while Hamilton applies its right operand
    // first, hence the swap.
    ExpectQuatNear(q, Hamilton(ToDQ(q2), ToDQ(q1)));
    D3DXMatrixRotationQuaternion(&m, &q);
    // The matrix product keeps the written order, so quaternions and matrices combine alike.
    ExpectMatrixNear(m, Mul(Rodrigues(x1, y1, z1, a1), Rodrigues(x2, y2, z2, a2)));

    Quaternion alias = q1;
    D3DXQuaternionMultiply(&alias, &alias, &q2);
    ExpectQuatNear(alias, ToDQ(q), 0);
  }
}

TEST_F(D3dxReference, YawPitchRollIsRollThenPitchThenYaw) {
  // Sine and cosine of 45 degrees, half of a quarter turn.
  const double h = std::sqrt(0.5);
  struct Case {
    float yaw, pitch, roll;
    DQuat expected;
  } hand[] = {
      {static_cast<float>(kPi / 2), 0, 0, {0, h, 0, h}},
      {0, static_cast<float>(kPi / 2), 0, {h, 0, 0, h}},
      {0, 0, static_cast<float>(kPi / 2), {0, 0, h, h}},
      {0, 0, 0, {0, 0, 0, 1}},
  };
  for (const Case& c : hand) {
    Quaternion q;
    EXPECT_EQ(D3DXQuaternionRotationYawPitchRoll(&q, c.yaw, c.pitch, c.roll), &q);
    ExpectQuatNear(q, c.expected, 1e-6);
  }

  for (int n = 0; n < 30; ++n) {
    // Pitch is held to a quarter turn either way, while yaw and roll cover the full circle.
    const double yaw = Uniform(-kPi, kPi), pitch = Uniform(-kPi / 2, kPi / 2),
                 roll = Uniform(-kPi, kPi);
    Quaternion q;
    D3DXQuaternionRotationYawPitchRoll(&q, float(yaw), float(pitch), float(roll));
    // The same rotation as the product of the three axis turns, roll applied first ...
    const DQuat qz = AxisAngle(0, 0, 1, roll), qx = AxisAngle(1, 0, 0, pitch),
                qy = AxisAngle(0, 1, 0, yaw);
    // The innermost product is applied first: roll, then pitch, then yaw. The signs must agree as
    // well.
    ExpectQuatNear(q, Hamilton(qy, Hamilton(qx, qz)));
    // ... and turns vectors as the row-vector matrices Rz * Rx * Ry do.
    const D4 r = Mul(Mul(Rodrigues(0, 0, 1, roll), Rodrigues(1, 0, 0, pitch)),
                     Rodrigues(0, 1, 0, yaw));
    Matrix44 m;
    D3DXMatrixRotationQuaternion(&m, &q);
    const CVector v(static_cast<float>(Uniform(-2, 2)), static_cast<float>(Uniform(-2, 2)),
                    static_cast<float>(Uniform(-2, 2)));
    CVector out;
    D3DXVec3TransformNormal(&out, &v, &m);
    const CVector expected = RowTimes(v.x, v.y, v.z, r);
    ExpectVecNear(out, expected.x, expected.y, expected.z);
  }
}

// Slerp as q1 (q1^-1 q2)^t, the power taken through the axis and angle of the relative turn.
DQuat SlerpByPower(const DQuat& q1, DQuat q2, double t) {
  // Of the two forms of the end rotation, takes the one nearer to q1, so that the turn is at most
  // half a circle.
  if (q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w < 0) q2 = {-q2.x, -q2.y, -q2.z, -q2.w};
  // For a unit quaternion the inverse is the conjugate, which is what the negated vector part
  // gives.
  const DQuat rel = Hamilton({-q1.x, -q1.y, -q1.z, q1.w}, q2);
  const double half = std::atan2(std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z), rel.w);
  const double s = std::sin(half);
  // Equal ends have no axis, and the division below would be by zero.
  if (s < 1e-12) return q1;
  // The vector part has length sin(half) and must get length sin(t * half). For a quarter turn and
  // t = 0.5 this is sin(pi/8) / sin(pi/4), about 0.541.
  const double k = std::sin(t * half) / s;
  return Hamilton(q1, {rel.x * k, rel.y * k, rel.z * k, std::cos(t * half)});
}

TEST_F(D3dxReference, SlerpFollowsTheShorterArc) {
  // Halfway from the identity to a quarter turn about z is an eighth turn.
  const Quaternion id;
  const Quaternion quarter = ToQ(AxisAngle(0, 0, 1, kPi / 2));
  Quaternion q;
  EXPECT_EQ(D3DXQuaternionSlerp(&q, &id, &quarter, 0.5f), &q);
  ExpectQuatNear(q, AxisAngle(0, 0, 1, kPi / 4), 1e-6);

  for (int n = 0; n < 40; ++n) {
    double x1, y1, z1, x2, y2, z2;
    Axis(x1, y1, z1);
    Axis(x2, y2, z2);
    const DQuat a = AxisAngle(x1, y1, z1, Uniform(-kPi, kPi));
    const DQuat b = AxisAngle(x2, y2, z2, Uniform(-kPi, kPi));
    const Quaternion q1 = ToQ(a), q2 = ToQ(b), negQ2(-q2.x, -q2.y, -q2.z, -q2.w);
    // Includes both ends, where the result has to be q1, and q2 or its negative, whichever is
    // nearer.
    for (double t : {0.0, 0.2, 0.5, 0.9, 1.0}) {
      D3DXQuaternionSlerp(&q, &q1, &q2, float(t));
      const DQuat expected = SlerpByPower(a, b, t);
      ExpectQuatNear(q, expected);
      // -q2 is the same rotation: the result does not change.
      Quaternion viaNeg;
      D3DXQuaternionSlerp(&viaNeg, &q1, &negQ2, float(t));
      ExpectQuatNear(viaNeg, ToDQ(q), 1e-6);
    }
  }

  // Nearly the same rotation: no division by a vanishing sine.
  const Quaternion p = ToQ(AxisAngle(0, 1, 0, 1.0));
  // Half of the difference is 5e-8, about the last bit of a float here, so the two quaternions are
  // equal or next to it.
  const Quaternion r = ToQ(AxisAngle(0, 1, 0, 1.0 + 1e-7));
  D3DXQuaternionSlerp(&q, &p, &r, 0.5f);
  ExpectQuatNear(q, ToDQ(p), 1e-6);
}

TEST(D3dxQuaternion, NormalizeInverseAxisAngle) {
  Quaternion q;
  const Quaternion zero(0, 0, 0, 0);
  // There is no direction to keep, so zero stays zero and does not turn into a division by zero.
  D3DXQuaternionNormalize(&q, &zero);
  ExpectQuatNear(q, {0, 0, 0, 0}, 0);
  const Quaternion long1(1, 2, 3, 4);
  D3DXQuaternionNormalize(&q, &long1);
  // The squares add up to 1 + 4 + 9 + 16 = 30.
  const double l = std::sqrt(30.0);
  ExpectQuatNear(q, {1 / l, 2 / l, 3 / l, 4 / l}, 1e-7);

  // The inverse undoes a quaternion of any length.
  Quaternion inv, product;
  // The conjugate must be divided by the squared length: (-1, -2, -3, 4) / 30. Without the
  // division the product would be 30 times the identity.
  EXPECT_EQ(D3DXQuaternionInverse(&inv, &long1), &inv);
  D3DXQuaternionMultiply(&product, &long1, &inv);
  ExpectQuatNear(product, {0, 0, 0, 1}, 1e-6);
  D3DXQuaternionInverse(&inv, &zero);
  ExpectQuatNear(inv, {0, 0, 0, 0}, 0);

  const CVector axis(0, 0, 2);  // normalised by the builder
  EXPECT_EQ(D3DXQuaternionRotationAxis(&q, &axis, static_cast<float>(kPi / 2)), &q);
  const double h = std::sqrt(0.5);
  ExpectQuatNear(q, {0, 0, h, h}, 1e-7);
  CVector outAxis;
  float angle = 0;
  D3DXQuaternionToAxisAngle(&q, &outAxis, &angle);
  ExpectVecNear(outAxis, 0, 0, h, 1e-7);  // the stored vector part, not normalised
  EXPECT_NEAR(angle, kPi / 2, 1e-6);
  // Both outputs are optional, and the call has to accept neither.
  D3DXQuaternionToAxisAngle(&q, nullptr, nullptr);
  // A w just above 1 can come from rounding. The arc cosine of it is not a number, so the function
  // must limit w first and answer 0.
  const Quaternion tooLong(0, 0, 0, 1.0000001f);
  D3DXQuaternionToAxisAngle(&tooLong, nullptr, &angle);
  EXPECT_EQ(angle, 0);
}

TEST(D3dxFloat16To32Array, ConvertsEveryClassOfValue) {
  // A half has a sign bit, 5 exponent bits biased by 15 and 10 fraction bits. For 0x3555 the
  // exponent is 13 and the fraction 341 / 1024, so the value is 2^-2 * 1.33301 = 0.33325. The
  // table takes in both zeros, subnormal values, the largest finite one and the infinities.
  const uint16_t in[] = {0x3C00, 0xC000, 0x0000, 0x8000, 0x0001, 0x03FF, 0x0400,
                         0x7BFF, 0x3555, 0x7C00, 0xFC00, 0x7E00};
  const float expected[] = {1.0f, -2.0f, 0.0f, -0.0f, 5.9604645e-8f, 6.0975552e-5f,
                            6.1035156e-5f, 65504.0f, 0.33325195f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  // Sized by the input, which has one entry more than the expected values: the last is not a
  // number, equals nothing, and is checked after the loop.
  float out[std::size(in)] = {};
  EXPECT_EQ(D3DXFloat16To32Array(out, in, std::size(in)), out);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(out[i], expected[i]) << "half 0x" << std::hex << in[i];
    // The two zeros compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(out[i]), std::signbit(expected[i])) << "half 0x" << std::hex << in[i];
  }
  EXPECT_TRUE(std::isnan(out[std::size(in) - 1]));
  float untouched = 3;
  // A count of 0 must write nothing, not even the first element.
  D3DXFloat16To32Array(&untouched, in, 0);
  EXPECT_EQ(untouched, 3);
}

}  // namespace
