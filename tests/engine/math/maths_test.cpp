/*
 * Checks the vector, quaternion, matrix and geometry helpers against hand-worked numbers, against
 * D3DX functions and against one another. Functions that fill an output parameter are expected to
 * return a reference to that same object, and several outputs are preset to 9 or 7 so that an
 * element left unwritten shows up. Vectors count as rows, so in a matrix product the left factor
 * acts first. The random generator keeps its state between calls, which is why its test seeds it
 * before reading any value.
 */
#include "core/maths.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/random.h"
#include "platform/d3dx/d3dxmath.h"

namespace {

// Kept in double and narrowed to float at the calls, so the cosine of a quarter turn comes out
// tiny rather than exactly zero; the angle tests need a tolerance for that.
constexpr double kPi = 3.14159265358979323846;

// EXPECT_NEAR passes when the difference is at most tol, so a tolerance of 0 demands equal values,
// though -0 still matches 0.
void ExpectVecNear(const CVector& a, const CVector& b, double tol = 1e-6) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Compares components, not rotations: q and -q turn a vector alike but fail here, so expected
// values must carry the right sign.
void ExpectQuatNear(const Quaternion& a, const Quaternion& b, double tol = 1e-6) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

// A start value that no builder under test would produce throughout; any element a builder forgets
// to write stays at v and fails the comparison.
Matrix44 Filled(float v) {
  return Matrix44(v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v);
}

// ---------------------------------------------------------------------------------------------
// CVector

TEST(CVectorOps, ArithmeticAndCrossProduct) {
  // Small whole numbers keep the sums, products and halves below exact in float, which is what
  // allows the zero tolerance.
  const CVector a(1, 2, 3), b(4, -5, 6);
  ExpectVecNear(a + b, CVector(5, -3, 9), 0);
  ExpectVecNear(a - b, CVector(-3, 7, -3), 0);
  ExpectVecNear(a * 2.0f, CVector(2, 4, 6), 0);
  ExpectVecNear(2.0f * a, CVector(2, 4, 6), 0);
  ExpectVecNear(b / 2.0f, CVector(2, -2.5f, 3), 0);
  CVector c = a;
  c -= b;
  ExpectVecNear(c, CVector(-3, 7, -3), 0);
  // (2*6 - 3*-5, 3*4 - 1*6, 1*-5 - 2*4)
  ExpectVecNear(CrossProduct(a, b), CVector(27, 6, -13), 0);
  // The cross product is at right angles to its inputs: 27*1 + 6*2 - 13*3 = 0.
  EXPECT_EQ(DotProduct(CrossProduct(a, b), a), 0);
  EXPECT_EQ(a.LengthSq(), 14);
  EXPECT_FLOAT_EQ(CVector(3, 0, 4).Length(), 5);
  EXPECT_FLOAT_EQ((CVector2(4, 6) - CVector2(1, 2)).Length(), 5);
}

TEST(CVectorOps, NormalizeKeepsZeroAtZero) {
  struct Case {
    CVector in, expected;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{0, -10, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    CVector v = c.in;
    v.Normalize();
    EXPECT_FLOAT_EQ(v.x, c.expected.x);
    EXPECT_FLOAT_EQ(v.y, c.expected.y);
    EXPECT_FLOAT_EQ(v.z, c.expected.z);

    CVector out(9, 9, 9);
    // The copying form must agree with the in-place Normalize above, including zero in, zero out
    // instead of a division by zero.
    EXPECT_EQ(&c.in.GetNormalized(out), &out);
    ExpectVecNear(out, c.expected);
  }
  // The added tolerance shows on a tiny vector: it is shortened, not made unit length.
  CVector tiny(1e-4f, 0, 0);
  tiny.Normalize();
  // Only an upper bound is checked, so the exact amount of shortening is not fixed by this test.
  EXPECT_LT(tiny.x, 0.999f);
}

// The expected values swap two components and negate one. With x and y both nonzero the result is
// (y, -x, 0), so (1, 2, 3) gives (2, -1, 0); with x zero it is (0, z, -y), and with y zero (z, 0,
// -x). The result is not normalised, and a zero vector stays zero.
TEST(CVectorOps, GetPerpendicular) {
  struct Case {
    CVector in, expected;
  } cases[] = {
      {{0, 1, 0}, {0, 0, -1}},
      {{1, 0, 0}, {0, 0, -1}},
      {{1, 1, 0}, {1, -1, 0}},
      {{0, 2, 3}, {0, 3, -2}},
      {{2, 0, 3}, {3, 0, -2}},
      {{1, 2, 3}, {2, -1, 0}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    CVector out(9, 9, 9);
    EXPECT_EQ(&c.in.GetPerpendicular(out), &out);
    ExpectVecNear(out, c.expected, 0);
    EXPECT_EQ(DotProduct(out, c.in), 0);
  }
}

TEST(CVectorOps, ApproxEqualIsAbsolutePerComponent) {
  const CVector a(1, 2, 3);
  EXPECT_TRUE(CVector::ApproxEqual(a, a));
  // The limit lies between 1e-7 and 2e-7 for a single component, whatever the size of the values
  // compared.
  EXPECT_TRUE(CVector::ApproxEqual(CVector(0, 0, 0), CVector(1e-7f, -1e-7f, 0)));
  EXPECT_FALSE(CVector::ApproxEqual(CVector(0, 0, 0), CVector(0, 0, 2e-7f)));
  EXPECT_FALSE(CVector::ApproxEqual(CVector(0, 0, 0), CVector(0, 2e-7f, 0)));
  // At 1000 the float spacing exceeds the tolerance: neighbouring floats differ.
  EXPECT_FALSE(CVector::ApproxEqual(CVector(1000, 0, 0), CVector(std::nextafter(1000.0f, 2000.0f), 0, 0)));
}

TEST(CVectorOps, LerpVectors) {
  const CVector a(1, 2, 3), b(5, -2, 3);
  ExpectVecNear(LerpVectors(a, b, 0), a, 0);
  ExpectVecNear(LerpVectors(a, b, 1), b, 0);
  ExpectVecNear(LerpVectors(a, b, 0.25f), CVector(2, 1, 3), 0);
  // The factor is not clamped: t = 2 runs past b, 1 + 2*4 = 9 and 2 - 2*4 = -6.
  ExpectVecNear(LerpVectors(a, b, 2), CVector(9, -6, 3), 0);
}

// ---------------------------------------------------------------------------------------------
// Quaternion

TEST(QuaternionOps, SetAxisAngleNormalisesTheAxis) {
  Quaternion q;
  q.SetAxisAngle(CVector(0, 0, 5), static_cast<float>(kPi / 2));
  // A quarter turn stores the sine and cosine of half the angle, 45 degrees, and both are
  // sqrt(0.5). The axis length of 5 must not show in the result.
  const float h = static_cast<float>(std::sqrt(0.5));
  ExpectQuatNear(q, Quaternion(0, 0, h, h));
  q.SetAxisAngle(CVector(3, 0, 4), static_cast<float>(kPi));
  ExpectQuatNear(q, Quaternion(0.6f, 0, 0.8f, 0));
  // A zero axis gives no turn axis but stays finite.
  q.SetAxisAngle(CVector(0, 0, 0), 1.0f);
  // The result is not a unit quaternion, since w is cos(0.5), about 0.88, and the other components
  // are zero.
  ExpectQuatNear(q, Quaternion(0, 0, 0, std::cos(0.5f)));
}

TEST(QuaternionOps, ApproxEqualTellsQFromMinusQ) {
  EXPECT_FALSE(Quaternion::ApproxEqual(Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, -1)));
  EXPECT_TRUE(Quaternion::ApproxEqual(Quaternion(0, 0, 0, 1), Quaternion()));
  EXPECT_TRUE(Quaternion::ApproxEqual(Quaternion(0, 0, 0, 1), Quaternion(1e-7f, 0, 0, 1)));
  // In float this lands three steps below 1, a gap of about 1.8e-7, and already counts as
  // different.
  EXPECT_FALSE(Quaternion::ApproxEqual(Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1.0f - 2e-7f)));
}

TEST(QuaternionOps, NormalizeAndInverse) {
  Quaternion q(0, 0, 0, 2);
  q.Normalize();
  ExpectQuatNear(q, Quaternion(), 0);
  Quaternion zero(0, 0, 0, 0);
  zero.Normalize();
  ExpectQuatNear(zero, Quaternion(0, 0, 0, 0), 0);

  // The inverse is the normalised conjugate, so it undoes the unit rotation even when the
  // input is long.
  const Quaternion longQ(1, 2, 3, 4);
  Quaternion inv;
  EXPECT_EQ(&longQ.GetInverse(inv), &inv);
  // 1 + 4 + 9 + 16 = 30 is the squared length of longQ.
  const float l = std::sqrt(30.0f);
  ExpectQuatNear(inv, Quaternion(-1 / l, -2 / l, -3 / l, 4 / l));
  Quaternion unit = longQ;
  unit.Normalize();
  Quaternion product;
  // Multiplying by longQ itself would leave a product of length sqrt(30), hence the normalised
  // copy.
  D3DXQuaternionMultiply(&product, &unit, &inv);
  ExpectQuatNear(product, Quaternion());
}

TEST(QuaternionOps, RotateVectorAndRotationMatrix) {
  Quaternion q;
  q.SetAxisAngle(CVector(0, 1, 0), static_cast<float>(kPi / 2));
  CVector out;
  EXPECT_EQ(&q.RotateVector(out, CVector(0, 0, 1)), &out);
  ExpectVecNear(out, CVector(1, 0, 0));  // left-handed: z turns towards x about y

  Matrix44 m = Filled(7);
  EXPECT_EQ(&q.GetRotationMatrix(m), &m);
  Matrix44 ry;
  ry.SetRotationY(static_cast<float>(kPi / 2));
  for (int i = 0; i < 4; ++i) {
    // Ties the two conventions together: a quaternion about y must give the same matrix, signs
    // included, as SetRotationY with the same angle.
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], ry.m[i][j], 1e-6);
  }
}

TEST(QuaternionOps, FromYawPitchRollIsNotTheYxzBuilderOrder) {
  const float yaw = 0.7f, pitch = -0.4f, roll = 1.1f;
  Quaternion q(9, 9, 9, 9);
  q.FromYawPitchRoll(yaw, pitch, roll);
  // Roll first, then pitch, then yaw: Rz * Rx * Ry in row-vector order.
  Matrix44 rz, rx, ry, zx, expected;
  rz.SetRotationZ(roll);
  rx.SetRotationX(pitch);
  ry.SetRotationY(yaw);
  // D3DXMatrixMultiply writes the second argument times the third, so zx rolls first and then
  // pitches.
  D3DXMatrixMultiply(&zx, &rz, &rx);
  D3DXMatrixMultiply(&expected, &zx, &ry);
  const CVector v(0.3f, -1.2f, 2.0f);
  CVector got, want;
  q.RotateVector(got, v);
  expected.TransformNormal(want, v);
  ExpectVecNear(got, want, 1e-5);

  Matrix44 yxz;
  yxz.SetRotationYXZ(yaw, pitch, roll);
  CVector other;
  yxz.TransformNormal(other, v);
  // The same three angles taken in the order y, x, z must move v somewhere clearly different, so
  // the two functions can't be swapped for one another.
  EXPECT_GT((other - got).Length(), 0.1f);

  // With one angle only the orders agree.
  q.FromYawPitchRoll(yaw, 0, 0);
  yxz.SetRotationYXZ(yaw, 0, 0);
  q.RotateVector(got, v);
  yxz.TransformNormal(want, v);
  ExpectVecNear(got, want, 1e-6);
}

TEST(QuaternionOps, SlerpQuaternionsIsNormalised) {
  Quaternion a, b;
  b.SetAxisAngle(CVector(0, 0, 1), static_cast<float>(kPi / 2));
  Quaternion out;
  EXPECT_EQ(&SlerpQuaternions(out, a, b, 0.5f), &out);
  Quaternion eighth;
  eighth.SetAxisAngle(CVector(0, 0, 1), static_cast<float>(kPi / 4));
  ExpectQuatNear(out, eighth);

  // Long inputs come out unit length.
  const Quaternion la(0, 0, 0, 3), lb(0, 2, 0, 2);
  // The inputs have lengths 3 and sqrt(8). Only the length of the result is checked, not its
  // direction.
  SlerpQuaternions(out, la, lb, 0.3f);
  EXPECT_NEAR(out.x * out.x + out.y * out.y + out.z * out.z + out.w * out.w, 1.0, 1e-6);

  // The output may be one of the inputs.
  Quaternion self = a;
  // An implementation that writes out before it has finished reading its inputs would break this
  // call.
  SlerpQuaternions(self, self, b, 1.0f);
  ExpectQuatNear(self, b);
}

// ---------------------------------------------------------------------------------------------
// Matrix builders

TEST(CMatrixBuilders, EachOverwritesTheWholeMatrix) {
  const float a = static_cast<float>(kPi / 6);
  const float c = static_cast<float>(std::cos(kPi / 6)), s = 0.5f;
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so builders with different
    // parameters fit one table. The perspective entry ignores the angle.
    void (*build)(CMatrix&, float);
    Matrix44 expected;
  } cases[] = {
      {"X", [](CMatrix& m, float v) { m.SetRotationX(v); }, {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}},
      {"Y", [](CMatrix& m, float v) { m.SetRotationY(v); }, {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}},
      {"Z", [](CMatrix& m, float v) { m.SetRotationZ(v); }, {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      // fov 90 degrees, aspect 2, near 1, far 11: s = 1.
      {"Perspective", [](CMatrix& m, float) { m.SetPerspectiveFovLH(float(kPi / 2), 2, 1, 11); },
       {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.1f, 1, 0, 0, -1.1f, 0}},
  };
  // The perspective numbers: 1 / tan(45 degrees) = 1, divided by aspect 2 gives 0.5; 11 / (11 - 1)
  // = 1.1 is the depth scale, and -1 * 1.1 the depth offset.
  for (const Case& k : cases) {
    CMatrix m = Filled(7);
    k.build(m, a);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(m.m[i][j], k.expected.m[i][j], 1e-6) << k.name << " [" << i << "][" << j << "]";
      }
    }
  }
}

TEST(CMatrixBuilders, PerspectiveAgreesWithTheLibrary) {
  CMatrix m;
  m.SetPerspectiveFovLH(0.9f, 1.6f, 0.25f, 500.0f);
  Matrix44 lib;
  D3DXMatrixPerspectiveFovLH(&lib, 0.9f, 1.6f, 0.25f, 500.0f);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], lib.m[i][j], 1e-5);
  }
}

TEST(CMatrixBuilders, SetRotationYxzTurnsAboutYThenXThenZ) {
  for (float a : {-2.0f, 0.0f, 0.5f, 3.0f}) {
    CMatrix yxz = Filled(7), y;
    yxz.SetRotationYXZ(a, 0, 0);
    y.SetRotationY(a);
    for (int i = 0; i < 4; ++i) {
      // Exact equality is asked for: zero angles for x and z must not disturb the y rotation even
      // by rounding.
      for (int j = 0; j < 4; ++j) EXPECT_EQ(yxz.m[i][j], y.m[i][j]) << a;
    }
  }

  const float a = 0.8f, b = -0.3f, c = 2.1f;
  CMatrix m, rx, ry, rz;
  m.SetRotationYXZ(a, b, c);
  ry.SetRotationY(a);
  rx.SetRotationX(b);
  rz.SetRotationZ(c);
  const CVector v(1, 2, 3);
  CVector step, direct;
  ry.TransformNormal(step, v);
  // The vector is input and output at once, so TransformNormal has to read all components before
  // it writes one.
  rx.TransformNormal(step, step);
  rz.TransformNormal(step, step);
  m.TransformNormal(direct, v);
  ExpectVecNear(direct, step, 1e-5);
}

TEST(Matrix44Ops, GetTranslationAndTransformNormal) {
  const Matrix44 m(0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1);
  CVector t;
  EXPECT_EQ(&m.GetTranslation(t), &t);
  ExpectVecNear(t, CVector(10, 20, 30), 0);
  CVector n;
  EXPECT_EQ(&m.TransformNormal(n, CVector(1, 2, 3)), &n);
  // Row 3 is left out, as a direction has no position: x = 2*-3 = -6, y = 1*2 = 2, z = 3*4 = 12.
  ExpectVecNear(n, CVector(-6, 2, 12), 0);
  EXPECT_EQ(Matrix44().m[3][3], 1);
  EXPECT_EQ(Matrix44().m[0][1], 0);
}

// ---------------------------------------------------------------------------------------------
// Geometric functions

TEST(PlaneRayDistance, Cases) {
  // The plane passes through the normal times the fourth value, not through the solution of normal
  // * p = d. For {0, 2, 0, 1} that point is (0, 2, 0), so a ray down from y = 5 travels 3. A miss
  // is reported as -1, which no hit can return because hits are zero or positive.
  struct Case {
    Plane plane;
    CVector origin, direction;
    float expected;
  } cases[] = {
      {{0, 1, 0, 0}, {0, 5, 0}, {0, -1, 0}, 5},
      {{0, 1, 0, 0}, {0, 5, 0}, {1, 0, 0}, -1},   // parallel
      {{0, 1, 0, 0}, {0, 0, 0}, {0, -1, 0}, 0},   // origin on the plane
      {{0, 1, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0},    // on the plane wins over parallel
      {{0, 1, 0, 0}, {0, 5, 0}, {0, 1, 0}, -1},   // plane behind
      {{0, 1, 0, 0}, {0, 5, 0}, {0, -2, 0}, 2.5f},  // in units of the direction's length
      {{0, 1, 0, 255}, {3, 300, 4}, {0, -1, 0}, 45},
      {{0, 2, 0, 1}, {0, 5, 0}, {0, -1, 0}, 3},   // normal length 2: the plane y = 2
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.plane.RayDistance(c.origin, c.direction), c.expected)
        << c.origin.y << " " << c.direction.x << " " << c.direction.y;
  }
}

TEST(CatmullRom, PassesThroughTheMiddlePoints) {
  const CVector p0(-1, 4, 2), p1(0, 0, 0), p2(3, 1, -2), p3(5, 5, 5);
  CVector out;
  EXPECT_EQ(&CatmullRomInterpolate(out, 0, p0, p1, p2, p3), &out);
  ExpectVecNear(out, p1, 0);
  CatmullRomInterpolate(out, 1, p0, p1, p2, p3);
  ExpectVecNear(out, p2, 0);
  // Weights at t = 0.5 are (-1/16, 9/16, 9/16, -1/16).
  CatmullRomInterpolate(out, 0.5f, CVector(0, 0, 0), CVector(1, 0, 0), CVector(1, 0, 0),
                        CVector(0, 0, 0));
  // 9/16 + 9/16 = 1.125: the negative outer weights let the curve overshoot middle points that
  // both lie at 1.
  ExpectVecNear(out, CVector(1.125f, 0, 0));
  // Evenly spaced points on a line are followed linearly.
  for (float t : {0.1f, 0.37f, 0.8f}) {
    CatmullRomInterpolate(out, t, CVector(0, 0, 0), CVector(1, 2, 0), CVector(2, 4, 0),
                          CVector(3, 6, 0));
    ExpectVecNear(out, CVector(1 + t, 2 + 2 * t, 0));
  }
}

TEST(RotatePoint2D, CounterClockwiseAboutTheCentre) {
  float x = 2, y = 1;
  // The coordinates are changed in place. The offset (1, 0) becomes (0, 1), giving (1, 2);
  // computing y from the already changed x would leave y at 1.
  RotatePoint2D(x, y, static_cast<float>(kPi / 2), 1, 1);
  EXPECT_NEAR(x, 1, 1e-6);
  EXPECT_NEAR(y, 2, 1e-6);
  RotatePoint2D(x, y, static_cast<float>(kPi / 2), 1, 1);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, 1, 1e-6);
  float cx = 1, cy = 1;
  RotatePoint2D(cx, cy, 2.0f, 1, 1);  // the centre stays
  EXPECT_EQ(cx, 1);
  EXPECT_EQ(cy, 1);
}

TEST(Clamp, RaisesToLoThenLowersToHi) {
  struct Case {
    float value, lo, hi, expected;
  } cases[] = {
      {-3, 0, 10, 0}, {4, 0, 10, 4}, {12, 0, 10, 10},
      {-10, 5, 1, 1}, {3, 5, 1, 1}, {10, 5, 1, 1},  // lo > hi: always hi
  };
  for (const Case& c : cases) {
    float f = c.value;
    // With lo above hi the order of the steps decides: 3 in 5..1 is raised to 5, then lowered to
    // 1.
    ClampFloat(f, c.lo, c.hi);
    EXPECT_EQ(f, c.expected) << c.value << " in " << c.lo << ".." << c.hi;
    // The table holds whole numbers only, so the casts lose nothing and both versions can share
    // it.
    int i = static_cast<int>(c.value);
    ClampInt(i, static_cast<int>(c.lo), static_cast<int>(c.hi));
    EXPECT_EQ(i, static_cast<int>(c.expected)) << c.value << " in " << c.lo << ".." << c.hi;
  }
}

TEST(RandomFloat, ScalesTheRuntimeSequence) {
  tln::SRand(1);
  // Each call uses one draw, scaled as lo + draw / 32767 * (hi - lo). With this range the first
  // draw, 41, comes back unchanged.
  EXPECT_FLOAT_EQ(RandomFloat(0, 32767), 41);
  EXPECT_FLOAT_EQ(RandomFloat(-1, 1), -1 + 18467.0f / 32767.0f * 2);
  EXPECT_FLOAT_EQ(RandomFloat(10, 10), 10);  // draws 6334, range empty
  // Seeding again restarts the sequence, which shows that RandomFloat and Rand draw from the same
  // generator.
  tln::SRand(1);
  EXPECT_EQ(tln::Rand(), 41);
}

}  // namespace
