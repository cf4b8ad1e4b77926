// The scene's oriented box and its small maths.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/scene/Obb.h"
#include "platform/d3dx/d3dxmath.h"

namespace {

using tln::Obb;

// Passes false for the last argument of Set, so a scale in the transform goes into the extents, as
// the Set test below shows. Without a transform the box stays aligned with the world axes.
Obb Box(const CVector& min, const CVector& max, const Matrix44* transform = nullptr) {
  Obb b;
  b.Set(min, max, transform, false);
  return b;
}

TEST(Obb, PointsOnTheFaceAreInsideAndTouchingBoxesIntersect) {
  Matrix44 turn;
  turn.SetRotationY(0.7f);
  turn._41 = 3.0f;
  const Obb unit = Box(CVector(-1, -1, -1), CVector(1, 1, 1));
  EXPECT_TRUE(unit.ContainsPoint(CVector(1, 0, 0)));
  EXPECT_TRUE(unit.ContainsPoint(CVector(-1, 1, -1)));  // a corner
  EXPECT_FALSE(unit.ContainsPoint(CVector(1.001f, 0, 0)));
  // The centre of the local +z face is taken to the world and tested there, so a point on the face
  // has to count as inside even after the rounding of a rotation by 0.7 and a shift of 3.
  const Obb turned = Box(CVector(-1, -1, -1), CVector(1, 1, 1), &turn);
  CVector face;
  turned.LocalToWorld(face, CVector(0, 0, 1));
  EXPECT_TRUE(turned.ContainsPoint(face));

  const struct {
    CVector min, max;
    bool intersects;
  } cases[] = {
      {CVector(1, -1, -1), CVector(3, 1, 1), true},             // faces touch
      {CVector(1, 1, 1), CVector(2, 2, 2), true},               // corners touch
      {CVector(1.01f, -1, -1), CVector(3, 1, 1), false},        // a gap
      {CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f), true},  // inside
  };
  for (const auto& c : cases) {
    const Obb other = Box(c.min, c.max);
    // Asked both ways round, since the answer must not depend on which box is the caller. The
    // printed min.x tells the cases apart.
    EXPECT_EQ(unit.Intersects(other), c.intersects) << c.min.x;
    EXPECT_EQ(other.Intersects(unit), c.intersects) << c.min.x;
  }
  // A box turned 45 degrees whose corner reaches into the other only along a cross axis.
  Matrix44 diagonal;
  diagonal.SetRotationY(0.785398163f);
  // Turned by 45 degrees, the box reaches sqrt(2) = 1.4142 along x, and the unit box reaches 1.
  // They meet up to a distance of 2.4142, so 2.4 still intersects and 2.43 does not.
  diagonal._41 = 2.4f;
  EXPECT_TRUE(unit.Intersects(Box(CVector(-1, -1, -1), CVector(1, 1, 1), &diagonal)));
  diagonal._41 = 2.43f;
  EXPECT_FALSE(unit.Intersects(Box(CVector(-1, -1, -1), CVector(1, 1, 1), &diagonal)));
}

TEST(Obb, TheWorldBoxOfATurnedBoxAndTheScaleOfSet) {
  Matrix44 turn;
  turn.SetRotationY(0.785398163f);
  Obb box;
  box.Init(Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)), turn, CVector(0, 0, 0), CVector(1, 1, 1));
  Aabb world;
  box.GetAabb(world);
  // The corners at (1, 1) in the xz plane lie sqrt(2) from the centre, and a turn of 45 degrees
  // brings them onto the x and z axes. The y extent stays 1 because the turn is about y.
  const float r2 = std::sqrt(2.0f);
  EXPECT_NEAR(world.min.x, -r2, 1e-5f);
  EXPECT_NEAR(world.max.x, r2, 1e-5f);
  EXPECT_NEAR(world.min.z, -r2, 1e-5f);
  EXPECT_NEAR(world.max.z, r2, 1e-5f);
  EXPECT_NEAR(world.max.y, 1.0f, 1e-6f);

  // Init scales the box by the scale given.
  box.Init(Aabb(CVector(-1, -2, -3), CVector(1, 2, 3)), Matrix44(), CVector(5, 0, 0), CVector(2, 1, 0.5f));
  // The extents are multiplied per axis: -1 * 2 = -2 for x and 3 * 0.5 = 1.5 for z.
  EXPECT_FLOAT_EQ(box.m_min.x, -2.0f);
  EXPECT_FLOAT_EQ(box.m_max.z, 1.5f);
  EXPECT_FLOAT_EQ(box.m_position.x, 5.0f);

  // Set with a transform that scales x by 2: the scale moves into the box, or is dropped.
  Matrix44 scale;
  D3DXMatrixScaling(&scale, 2.0f, 1.0f, 1.0f);
  // The translation row must reach m_position in both modes.
  scale._43 = 7.0f;
  for (bool unitAxes : {false, true}) {
    Obb s;
    s.Set(CVector(-1, -1, -1), CVector(1, 1, 1), &scale, unitAxes);
    EXPECT_FLOAT_EQ(s.m_axes[0][0], 1.0f) << unitAxes;
    EXPECT_FLOAT_EQ(s.m_axes[1][1], 1.0f) << unitAxes;
    // The axes have unit length either way. With false the factor 2 moves into the extent, 1 * 2 =
    // 2; with true it is dropped and the extent stays 1.
    EXPECT_FLOAT_EQ(s.m_max.x, unitAxes ? 1.0f : 2.0f);
    EXPECT_FLOAT_EQ(s.m_max.y, 1.0f);
    EXPECT_FLOAT_EQ(s.m_position.z, 7.0f);
  }
}

TEST(Obb, RayDistanceFromOutsideInsideAndAway) {
  const Obb unit = Box(CVector(-1, -1, -1), CVector(1, 1, 1));
  // From x = -5 to the face at x = -1 is a distance of 4.
  EXPECT_NEAR(unit.IntersectRay(CVector(-5, 0, 0), CVector(1, 0, 0)), 4.0f, 1e-3f);
  EXPECT_FLOAT_EQ(unit.IntersectRay(CVector(0, 0, 0), CVector(1, 0, 0)), 0.0f);
  // A miss gives -1, here because the box lies behind the ray, while a start inside the box gives
  // 0.
  EXPECT_FLOAT_EQ(unit.IntersectRay(CVector(-5, 0, 0), CVector(-1, 0, 0)), -1.0f);
  EXPECT_FLOAT_EQ(unit.IntersectRay(CVector(-5, 3, 0), CVector(1, 0, 0)), -1.0f);  // passes above
}

TEST(SceneMath, PackNormalToColorUnitAxesAndText) {
  // The colours are in the order alpha, x, y, z from the high byte down. The components fit 128 +
  // 127 * n, so -1 becomes 0x01, 0 becomes 0x80 and 1 becomes 0xFF; alpha is scaled by 255.
  const struct {
    CVector n;
    float a;
    uint32_t colour;
  } cases[] = {
      {CVector(0, 0, 1), 1.0f, 0xFF8080FFu},
      {CVector(0, 0, -1), 0.0f, 0x00808001u},
      {CVector(1, 0, 0), 0.5f, 0x80FF8080u},  // 127.5 rounds to even
      {CVector(0, -1, 0), 1.0f, 0xFF800180u},
  };
  for (const auto& c : cases) EXPECT_EQ(tln::PackNormalToColor(c.n, c.a), c.colour) << c.n.x << c.n.y << c.n.z;

  Matrix44 m;
  D3DXMatrixScaling(&m, 3.0f, 1.0f, 0.5f);
  CVector a0, a1, a2;
  tln::GetUnitAxes(m, a0, a1, a2);
  EXPECT_NEAR(a0.x, 1.0f, 1e-6f);
  EXPECT_NEAR(a2.z, 1.0f, 1e-6f);
  // The lengths are those of the axes before they are made unit, so they give back the scale.
  const CVector lengths = tln::GetAxisLengths(m);
  EXPECT_FLOAT_EQ(lengths.x, 3.0f);
  EXPECT_FLOAT_EQ(lengths.z, 0.5f);

  const Matrix44 cols = tln::MatrixFromColumns(CVector(1, 2, 3), CVector(4, 5, 6), CVector(7, 8, 9));
  // The vectors become columns: m[1][0] is the y of the first and m[0][2] the x of the third. The
  // last corner is 0 rather than 1, so the result cannot serve as an affine transform as it
  // stands.
  EXPECT_EQ(cols.m[1][0], 2.0f);
  EXPECT_EQ(cols.m[0][2], 7.0f);
  EXPECT_EQ(cols.m[3][3], 0.0f);

  EXPECT_STREQ(tln::QuaternionText(Quaternion(0.5f, -1, 0, 0.12345f)).c_str(), "0.5000 -1.0000 0.0000 0.1235");
}

}  // namespace
