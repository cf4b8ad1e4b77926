// Values crossing to the physics SDK and back: z is negated, rotations are mirrored, and a
// transform of the engine moves points as its converted pose moves the converted points.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>

#include "physics/engine/SpaceConversions.h"
#include "platform/d3dx/d3dxmath.h"

namespace {

using namespace tln;

constexpr float kTurnTolerance = 1e-6f;

void ExpectVec(const NxVec3& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

TEST(SpaceConversions, VectorsNegateZAndComeBackExactly) {
  // The rows cover ordinary values, the largest float and the smallest subnormal. Flipping a sign
  // loses no bits, so exact equality holds even there, while any scaling or flushing of subnormals
  // would show.
  const CVector cases[] = {{1, 2, 3}, {-0.5f, 0, -7}, {FLT_MAX, -FLT_MIN, FLT_TRUE_MIN}, {0.1f, 0.2f, 0.3f}};
  for (const CVector& v : cases) {
    SCOPED_TRACE(testing::Message() << v.x << " " << v.y << " " << v.z);
    NxVec3 p;
    EXPECT_EQ(ToPhysicsVector(&p, v), &p);
    ExpectVec(p, v.x, v.y, -v.z);
    NxVec3 made;
    EXPECT_EQ(MakePhysicsVector(&made, v.x, v.y, v.z), &made);
    ExpectVec(made, v.x, v.y, -v.z);
    // Starts at 9 so that a component the conversion leaves unwritten cannot pass by chance.
    CVector back(9, 9, 9);
    EXPECT_EQ(FromPhysicsVector(&back, p), &back);
    EXPECT_EQ(back.x, v.x);
    EXPECT_EQ(back.y, v.y);
    EXPECT_EQ(back.z, v.z);

    NxExtendedVec3 e;
    EXPECT_EQ(ToPhysicsExtendedVector(&e, v), &e);
    // Every float has an exact double, so equality holds after widening, and narrowing gives the
    // same float back.
    EXPECT_EQ(e.x, static_cast<double>(v.x));
    EXPECT_EQ(e.y, static_cast<double>(v.y));
    EXPECT_EQ(e.z, -static_cast<double>(v.z));
    NxExtendedVec3 madeE;
    EXPECT_EQ(MakePhysicsExtendedVector(&madeE, v.x, v.y, v.z), &madeE);
    EXPECT_EQ(madeE.z, e.z);
    CVector backE;
    EXPECT_EQ(FromPhysicsExtendedVector(&backE, e), &backE);
    EXPECT_EQ(backE.x, v.x);
    EXPECT_EQ(backE.y, v.y);
    EXPECT_EQ(backE.z, v.z);
  }
}

TEST(SpaceConversions, ExtendedVectorsNarrowToTheNearestFloats) {
  CVector v;
  FromPhysicsExtendedVector(&v, NxExtendedVec3{0.1, 0.2, 0.3});
  EXPECT_EQ(v.x, 0.1f);
  EXPECT_EQ(v.y, 0.2f);
  EXPECT_EQ(v.z, -0.3f);
}

TEST(SpaceConversions, BoundsKeepTheirMinimumBelowTheirMaximum) {
  struct Case {
    Aabb box;
    NxVec3 min, max;
  };
  // Negating z makes the ends of its range trade places: -3 to 6 becomes -6 to 3, and 2 to 8
  // becomes -8 to -2. Negating each corner on its own would put the minimum above the maximum.
  const Case cases[] = {
      {{{-1, -2, -3}, {4, 5, 6}}, {-1, -2, -6}, {4, 5, 3}},
      {{{0, 0, 2}, {1, 1, 8}}, {0, 0, -8}, {1, 1, -2}},
  };
  for (const Case& c : cases) {
    NxBounds3 b;
    EXPECT_EQ(MakePhysicsBounds(&b, c.box), &b);
    ExpectVec(b.min, c.min.x, c.min.y, c.min.z);
    ExpectVec(b.max, c.max.x, c.max.y, c.max.z);
  }
}

// The physics pose applied to a column vector.
NxVec3 Apply(const NxMat34& pose, const NxVec3& v) {
  const float in[3] = {v.x, v.y, v.z};
  float out[3];
  for (int r = 0; r < 3; ++r) {
    // The comparisons yield 0 or 1, so each row picks up just its own translation component before
    // its dot product with the point is added.
    out[r] = pose.t.x * (r == 0) + pose.t.y * (r == 1) + pose.t.z * (r == 2);
    for (int c = 0; c < 3; ++c) out[r] += pose.M.m[r][c] * in[c];
  }
  return NxVec3{out[0], out[1], out[2]};
}

struct Transform {
  CVector axis;
  float degrees;
  CVector position;
};

// The quarter-turn test below takes entry 0 by index, so the 90 degree turn about y must stay
// first.
const Transform kTransforms[] = {
    {{0, 1, 0}, 90, {0, 0, 0}},
    {{1, 0, 0}, 30, {1, -2, 3}},
    {{0, 0, 1}, -45, {0, 5, 0}},
    {{1, 2, 3}, 123, {-4, 0.5f, 7}},
};

Quaternion Turn(const Transform& t) {
  Quaternion q;
  q.SetAxisAngle(t.axis, t.degrees * std::numbers::pi_v<float> / 180.0f);
  return q;
}

Matrix44 EngineMatrix(const Transform& t) {
  const Quaternion q = Turn(t);
  Matrix44 m;
  // This fills the whole matrix, so the translation has to be written afterwards. D3DX multiplies
  // row vectors, which puts the translation in the fourth row.
  D3DXMatrixRotationQuaternion(&m, &q);
  m._41 = t.position.x;
  m._42 = t.position.y;
  m._43 = t.position.z;
  return m;
}

TEST(SpaceConversions, PosesMovePointsAsTheEngineMatricesDo) {
  const CVector points[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, -3, 5}};
  for (const Transform& t : kTransforms) {
    SCOPED_TRACE(t.degrees);
    const Matrix44 m = EngineMatrix(t);
    NxMat34 pose;
    EXPECT_EQ(MatrixToPhysicsPose(&pose, m), &pose);
    NxMat34 made;
    EXPECT_EQ(MakePhysicsPose(&made, t.position, Turn(t)), &made);
    NxMat33 turned;
    EXPECT_EQ(QuaternionToPhysicsMatrix(&turned, Turn(t)), &turned);
    NxMat33 rotation;
    EXPECT_EQ(MatrixToPhysicsMatrix(&rotation, m), &rotation);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        // Quaternion and matrix inputs must give the same bits, not merely close values, so
        // reordering the arithmetic in one conversion alone can fail here.
        EXPECT_EQ(made.M.m[r][c], pose.M.m[r][c]);
        EXPECT_EQ(turned.m[r][c], pose.M.m[r][c]);
        EXPECT_EQ(rotation.m[r][c], pose.M.m[r][c]);
      }
    }
    ExpectVec(made.t, pose.t.x, pose.t.y, pose.t.z);

    for (const CVector& p : points) {
      CVector moved;
      // Moves the point in engine space and converts it afterwards, while Apply works on the
      // converted point. With the first transform, (1, 0, 0) moves to about (0, 0, -1) and
      // converts to (0, 0, 1), which the pose must also give for (1, 0, 0). The sums run in a
      // different order, hence the tolerance.
      D3DXVec3TransformCoord(&moved, &p, &m);
      NxVec3 physicsPoint, expected;
      ToPhysicsVector(&physicsPoint, p);
      ToPhysicsVector(&expected, moved);
      const NxVec3 got = Apply(pose, physicsPoint);
      EXPECT_NEAR(got.x, expected.x, 1e-5f);
      EXPECT_NEAR(got.y, expected.y, 1e-5f);
      EXPECT_NEAR(got.z, expected.z, 1e-5f);
    }
  }
}

void ExpectMatrixEq(const Matrix44& a, const Matrix44& b) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a.m[r][c], b.m[r][c]) << r << c;
  }
}

TEST(SpaceConversions, MatricesAndPosesComeBackExactly) {
  for (const Transform& t : kTransforms) {
    SCOPED_TRACE(t.degrees);
    const Matrix44 m = EngineMatrix(t);
    NxMat34 pose;
    MatrixToPhysicsPose(&pose, m);
    Matrix44 back;
    // The engine matrix has 1 here, so the conversion must write the last column too.
    back._44 = 7;
    EXPECT_EQ(PhysicsPoseToMatrix(&back, pose), &back);
    ExpectMatrixEq(back, m);

    // The orientation alone comes back as a matrix without translation.
    Matrix44 rotationOnly = m;
    rotationOnly._41 = rotationOnly._42 = rotationOnly._43 = 0;
    NxMat33 p;
    MatrixToPhysicsMatrix(&p, m);
    Matrix44 fromP(5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5);
    EXPECT_EQ(PhysicsMatrixToMatrix(&fromP, p), &fromP);
    ExpectMatrixEq(fromP, rotationOnly);

    Quaternion q;
    EXPECT_EQ(PhysicsMatrixToQuaternion(&q, p), &q);
    const Quaternion want = Turn(t);
    // A quaternion and its negative describe the same turn, so either may come back. A negative
    // dot product means q has the opposite sign, and flipping it makes the components comparable.
    const float sign = q.w * want.w + q.x * want.x + q.y * want.y + q.z * want.z < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * q.x, want.x, kTurnTolerance);
    EXPECT_NEAR(sign * q.y, want.y, kTurnTolerance);
    EXPECT_NEAR(sign * q.z, want.z, kTurnTolerance);
    EXPECT_NEAR(sign * q.w, want.w, kTurnTolerance);
  }
}

TEST(SpaceConversions, AQuarterTurnAboutYTurnsTheOtherWayInPhysicsSpace) {
  // The right-handed turn by -90 degrees about y, for column vectors.
  const float c = std::cos(-std::numbers::pi_v<float> / 2), s = std::sin(-std::numbers::pi_v<float> / 2);
  // With c near 0 and s = -1 this is about {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}. The float cosine of
  // a quarter turn is not exactly zero, so the comparison needs a tolerance.
  const float want[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
  NxMat33 p;
  QuaternionToPhysicsMatrix(&p, Turn(kTransforms[0]));
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) EXPECT_NEAR(p.m[r][col], want[r][col], kTurnTolerance) << r << col;
  }
}

}  // namespace
