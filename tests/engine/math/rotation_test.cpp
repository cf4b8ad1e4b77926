// The look-at builder, ScaledToLength and the SetRotationYXZ angles of a matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/maths.h"
#include "platform/d3dx/d3dxmath.h"

namespace {

constexpr float kHalfPi = 1.5707963705062866f;

void ExpectMatrixNear(const Matrix44& a, const Matrix44& b, double tol) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "element " << r << c;
  }
}

TEST(Matrix44LookAtLH, WritesEveryElementAsTheLibraryView) {
  const CVector eye(1, -2, 3), target(-4, 5, 0.5f), up(0.1f, 1, -0.2f);
  Matrix44 m(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
  EXPECT_EQ(&m.LookAtLH(eye, target, up), &m);
  Matrix44 want;
  D3DXMatrixLookAtLH(&want, &eye, &target, &up);
  EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0);

  // Hand-worked: from (0, 0, -5) towards the origin is a pure translation by 5 along z.
  m.LookAtLH(CVector(0, 0, -5), CVector(0, 0, 0), CVector(0, 1, 0));
  ExpectMatrixNear(m, Matrix44(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1), 1e-7);
  // Looking along +x with y up: the view's columns are x = (0, 0, -1), y = (0, 1, 0), z = (1, 0, 0).
  m.LookAtLH(CVector(0, 0, 0), CVector(2, 0, 0), CVector(0, 1, 0));
  ExpectMatrixNear(m, Matrix44(0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1), 1e-7);
}

TEST(CVectorScaledToLength, ScalesOrGivesZeroAndLeavesTheVector) {
  struct Case {
    CVector v;
    float length;
    CVector want;
  };
  const Case cases[] = {
      {{3, 0, 4}, 1, {0.6f, 0, 0.8f}},
      {{3, 0, 4}, 10, {6, 0, 8}},
      {{0, -2, 0}, 0.5f, {0, -0.5f, 0}},
      {{1, 1, 1}, -1, {-0.57735027f, -0.57735027f, -0.57735027f}},
      {{0, 0, 0}, 5, {0, 0, 0}},
      // Squared length 1e-7 is not above the tolerance 2^-23: no direction, zero.
      {{3.1622776e-4f, 0, 0}, 5, {0, 0, 0}},
      // Just above it: scaled.
      {{4e-4f, 0, 0}, 5, {5, 0, 0}},
  };
  for (const Case& c : cases) {
    const CVector before = c.v;
    CVector out(9, 9, 9);
    EXPECT_EQ(&c.v.ScaledToLength(out, c.length), &out);
    EXPECT_NEAR(out.x, c.want.x, 1e-5) << c.v.x << " " << c.length;
    EXPECT_NEAR(out.y, c.want.y, 1e-5);
    EXPECT_NEAR(out.z, c.want.z, 1e-5);
    EXPECT_EQ(std::memcmp(&before, &c.v, sizeof before), 0);
  }
  // The output may be the vector itself.
  CVector self(0, 3, 4);
  self.ScaledToLength(self, 10);
  EXPECT_NEAR(self.y, 6, 1e-5);
  EXPECT_NEAR(self.z, 8, 1e-5);
}

TEST(GetMatrixYPR, GivesTheAnglesOfSetRotationYxz) {
  struct Case {
    float a, b, c;
  };
  const Case cases[] = {{0, 0, 0},          {0.5f, 0, 0},      {0, 0.5f, 0},       {0, 0, 0.5f},
                        {1.2f, -0.7f, 2.5f}, {-3, 1.4f, -0.1f}, {2.9f, -1.5f, 3.1f}};
  for (const Case& k : cases) {
    Matrix44 m;
    m.SetRotationYXZ(k.a, k.b, k.c);
    float a = 9, b = 9, c = 9;
    GetMatrixYPR(m, a, b, c);
    EXPECT_NEAR(a, k.a, 2e-5) << k.a << " " << k.b << " " << k.c;
    EXPECT_NEAR(b, k.b, 2e-5);
    EXPECT_NEAR(c, k.c, 2e-5);
  }
}

TEST(GetMatrixYPR, AtThePolesRollIsZeroAndYawCarriesTheTurn) {
  // _23 = +-1 exactly: the turns about y and z are one turn; it all goes to a.
  struct Case {
    float sign, a, c;
  };
  const Case cases[] = {{1, 0.3f, 0.2f}, {-1, 0.3f, 0.2f}, {1, -1, 0}, {-1, 2, -0.5f}};
  for (const Case& k : cases) {
    Matrix44 ry, rx, rz, m;
    ry.SetRotationY(k.a);
    rz.SetRotationZ(k.c);
    rx = Matrix44(1, 0, 0, 0, 0, 0, k.sign, 0, 0, -k.sign, 0, 0, 0, 0, 0, 1);
    D3DXMatrixMultiply(&m, &ry, &rx);
    D3DXMatrixMultiply(&m, &m, &rz);
    float a = 9, b = 9, c = 9;
    GetMatrixYPR(m, a, b, c);
    EXPECT_EQ(b, k.sign * kHalfPi);
    EXPECT_EQ(c, 0.0f);
    // The angles found rebuild the same rotation.
    Matrix44 back;
    back.SetRotationYXZ(a, b, c);
    ExpectMatrixNear(back, m, 1e-5);
  }
  // A component a little past 1 (rounding) stays at the pole instead of giving NaN.
  Matrix44 past(1, 0, 0, 0, 0, 0, 1.0000001f, 0, 0, -1, 0, 0, 0, 0, 0, 1);
  float a, b, c;
  GetMatrixYPR(past, a, b, c);
  EXPECT_EQ(b, kHalfPi);
  EXPECT_FALSE(std::isnan(a));
}

}  // namespace
