// The convex culling volume: box, point and sphere tests, the camera, polygon and portal
// builders, polygon clipping and the 2D helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/scene/ClipVolume.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/texture_table_renderer.h"
#include "tests/engine/scene/view_fixture.h"

namespace {

using tln::ClipVolume;

using tln_test::Projection;  // a camera at the origin looking along +z

// Answers the camera queries for that camera and records the lines drawn.
class CameraRenderer : public tln_test::TextureTableRenderer {
 public:
  Matrix44 projection = Projection();
  std::vector<std::string> draws;
  float vertices[4 * 64] = {};

  CVector GetCameraPosition() override { return CVector(); }
  void GetCameraMatrix(CMatrix* out) override { *out = CMatrix(); }
  void GetProjectionMatrix(CMatrix* out) override { *out = projection; }
  void GetViewProjMatrix(CMatrix* out) override { *out = projection; }
  int GetDynamicVertexBuffer(int format) override { return format == 2 ? 3 : -1; }
  void* LockDynamicVertices(int buffer, int count, unsigned, int* first) override {
    if (buffer != 3 || count > 64) return nullptr;
    *first = 0;
    return vertices;
  }
  void DrawPrimitive(int kind, int first, int primitives) override {
    draws.push_back(std::to_string(kind) + " " + std::to_string(first) + " " + std::to_string(primitives));
  }
};

ClipVolume Camera() {
  ClipVolume v;
  v.BuildFromCamera(Projection(), Matrix44());
  return v;
}

void ExpectPlane(const Plane& want, const Plane& got, float tolerance = 1e-5f) {
  EXPECT_NEAR(want.normal.x, got.normal.x, tolerance);
  EXPECT_NEAR(want.normal.y, got.normal.y, tolerance);
  EXPECT_NEAR(want.normal.z, got.normal.z, tolerance);
  EXPECT_NEAR(want.d, got.d, tolerance);
}

// The eight corners of an axis-aligned box in the visibility objects' order: bottom face
// (min y) 0-3, top face 4-7 above them.
void BoxCorners(const CVector& m, const CVector& M, CVector out[8]) {
  const CVector c[8] = {{m.x, m.y, m.z}, {m.x, m.y, M.z}, {M.x, m.y, M.z}, {M.x, m.y, m.z},
                        {m.x, M.y, m.z}, {m.x, M.y, M.z}, {M.x, M.y, M.z}, {M.x, M.y, m.z}};
  for (int i = 0; i < 8; ++i) out[i] = c[i];
}

TEST(ClipVolume, EmptyAndFreshVolumesContainEverything) {
  const ClipVolume fresh;
  const float box[6] = {-1e30f, -5, 3, 1e30f, 5, 4};
  EXPECT_TRUE(fresh.ContainsPoint(CVector(1e20f, -3, 7)));
  EXPECT_EQ(1, fresh.TestSphere(CVector(5, 5, 5), 0.0f));
  EXPECT_TRUE(fresh.OverlapsBounds(box));
  EXPECT_EQ(2, fresh.TestBoxPlanes(false, fresh.planes, fresh.cornerIndices, box, CVector()));
  EXPECT_EQ(1, fresh.TestBoxPlanes(true, fresh.planes, fresh.cornerIndices, box, CVector()));
  // Its bounds take every box, before any builder ran.
  EXPECT_EQ(2, fresh.TestAabb(false, box, CVector()));
  EXPECT_EQ(0.0f, fresh.centre.x);
  // Planes that are set but not counted do not take part.
  ClipVolume uncounted = Camera();
  uncounted.planeCount = 0;
  EXPECT_EQ(2, uncounted.TestBoxPlanes(false, uncounted.planes, uncounted.cornerIndices, box, CVector()));
}

TEST(ClipVolume, BoxesOnAPlaneCountAsInside) {
  ClipVolume v;
  v.planes[0] = Plane(CVector(1, 0, 0), 2.0f);  // x <= 2
  v.planeCount = 1;
  v.activeMask = 0xFFFFFFFFu;
  v.UpdateCornerIndices();
  const struct {
    const char* name;
    float box[6];
    CVector offset;
    int want;
  } cases[] = {
      {"far corner on the plane", {0, 0, 0, 2, 1, 1}, CVector(), 2},
      {"near corner on the plane", {2, 0, 0, 3, 1, 1}, CVector(), 1},
      {"just outside", {2.001f, 0, 0, 3, 1, 1}, CVector(), 0},
      {"across", {1, 0, 0, 3, 1, 1}, CVector(), 1},
      {"offset moves it out", {0, 0, 0, 1, 1, 1}, CVector(5, 0, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, v.TestBoxPlanes(false, v.planes, v.cornerIndices, c.box, c.offset));
  }
  // A sphere exactly its radius outside is accepted.
  EXPECT_EQ(1, v.TestSphere(CVector(3, 0, 0), 1.0f));
  EXPECT_EQ(0, v.TestSphere(CVector(3.01f, 0, 0), 1.0f));
  EXPECT_TRUE(v.ContainsPoint(CVector(2, 0, 0)));
  EXPECT_FALSE(v.ContainsPoint(CVector(2.001f, 0, 0)));
}

TEST(ClipVolume, TestAabbRejectsOutsideTheBoundsWithoutTheOffset) {
  ClipVolume v;  // no planes: only the bounds can reject
  v.bounds = Aabb(CVector(0, 0, 0), CVector(10, 10, 10));
  const float apart[6] = {11, 0, 0, 12, 1, 1};
  const float touching[6] = {10, 0, 0, 12, 1, 1};
  EXPECT_EQ(0, v.TestAabb(false, apart, CVector()));
  EXPECT_EQ(0, v.TestAabb(false, apart, CVector(-5, 0, 0)));  // the offset would bring it in
  EXPECT_TRUE(v.OverlapsBounds(touching));
  EXPECT_EQ(2, v.TestAabb(false, touching, CVector()));
  const float inside[6] = {1, 1, 1, 2, 2, 2};
  EXPECT_EQ(2, v.TestAabb(false, inside, CVector(20, 0, 0)));  // nor to the planes' absence
}

TEST(ClipVolume, ProjectionParametersReadBackTheBuilders) {
  float w, h, zn, zf;
  bool perspective;
  tln::GetProjectionParams(Projection(), w, h, zn, zf, perspective);
  EXPECT_TRUE(perspective);
  EXPECT_NEAR(1.0f, zn, 1e-4f);
  EXPECT_NEAR(100.0f, zf, 1e-2f);
  EXPECT_NEAR(2.0f, h, 1e-4f);
  // The left-handed orthographic matrix of width 10, height 20, near 1, far 11.
  const Matrix44 ortho(2.0f / 10, 0, 0, 0, 0, 2.0f / 20, 0, 0, 0, 0, 1.0f / 10, 0, 0, 0, -1.0f / 10, 1);
  tln::GetProjectionParams(ortho, w, h, zn, zf, perspective);
  EXPECT_FALSE(perspective);
  EXPECT_NEAR(10.0f, w, 1e-4f);
  EXPECT_NEAR(20.0f, h, 1e-4f);
  EXPECT_NEAR(1.0f, zn, 1e-4f);
  EXPECT_NEAR(11.0f, zf, 1e-4f);
}

TEST(ClipVolume, CameraVolumeHasItsCornersStrictlyInsideAndTestsBoxes) {
  const ClipVolume v = Camera();
  ASSERT_EQ(6u, v.planeCount);
  // The side planes pass through (+-w, +-h, near) of the full near size: the corners at half
  // of it lie strictly inside.
  EXPECT_LT(tln::kMaxClipPlanes, 27);
  CVector corners[8];
  tln::FrustumCornersFromProjection(Projection(), corners);
  for (const CVector& c : corners) {
    for (int i = 0; i < 4; ++i) EXPECT_LT(DotProduct(v.planes[i].normal, c) - v.planes[i].d, -1e-3f);
  }
  EXPECT_NEAR(-100.0f, v.bounds.min.x, 1e-2f);
  EXPECT_NEAR(100.0f, v.bounds.max.z, 1e-2f);
  EXPECT_NEAR((1.0f + 100.0f) / 2, v.centre.z, 1e-2f);

  Matrix44 turn;
  D3DXMatrixRotationY(&turn, 0.785398f);
  const struct {
    const char* name;
    CVector position;
    float half;  // half the box's edge; 0 for a box shrunk to its point
    int want;
  } cases[] = {{"in front", CVector(0, 0, 50), 1, 2},
               {"behind", CVector(0, 0, -5), 1, 0},
               {"across the top", CVector(0, 100, 50), 1, 1},
               {"a point in front", CVector(0, 0, 50), 0, 2},
               {"a point behind", CVector(0, 0, -5), 0, 0},
               {"a point beside", CVector(500, 0, 50), 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix44 m = turn;
    m._41 = c.position.x;
    m._42 = c.position.y;
    m._43 = c.position.z;
    tln::Obb box;
    box.Set(CVector(-c.half, -c.half, -c.half), CVector(c.half, c.half, c.half), &m, true);
    EXPECT_EQ(c.want, v.TestObb(false, box, CVector()));
    const float aabb[6] = {c.position.x - c.half, c.position.y - c.half, c.position.z - c.half,
                           c.position.x + c.half, c.position.y + c.half, c.position.z + c.half};
    EXPECT_EQ(c.want, v.TestAabb(false, aabb, CVector()));
  }
}

TEST(ClipVolume, PlaneMaskNarrowsToThePlanesThatStillCut) {
  ClipVolume v = Camera();
  const float inner[6] = {-1, -1, 40, 1, 1, 42};
  v.NarrowPlaneMask(inner, CVector());
  EXPECT_EQ(0xFFFFFFC0u, v.activeMask);
  v.ResetPlaneMask();
  // The side planes pass through twice the near size (y = 2z at the top): this box crosses the
  // top plane only.
  const float top[6] = {-1, 75, 40, 1, 90, 42};
  EXPECT_EQ(1, v.TestAabbAndNarrow(top, CVector()));
  EXPECT_EQ(0xFFFFFFC1u, v.activeMask);
  const float behind[6] = {-1, -1, -5, 1, 1, -3};
  v.ResetPlaneMask();
  EXPECT_EQ(0, v.TestAabbAndNarrow(behind, CVector()));
}

TEST(ClipVolume, PortalNarrowingCopiesFirstThenCutsToTheOutline) {
  CameraRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  const ClipVolume parent = Camera();

  // A fresh portal volume holds no planes the eye is outside of: it copies the parent whole.
  ClipVolume portal;
  CVector corners[8];
  BoxCorners(CVector(-1, -1, 10), CVector(1, 1, 12), corners);
  portal.NarrowThroughPortal(parent, corners, 8);
  EXPECT_EQ(0, std::memcmp(&parent, &portal, sizeof parent));

  // Now the eye lies outside the copied near plane: the next pass narrows. Wholly in view, each
  // side plane passes through the eye and the extreme corner on that side.
  portal.NarrowThroughPortal(parent, corners, 8);
  const float s = std::sqrt(101.0f);
  ExpectPlane(Plane(CVector(0, 10 / s, -1 / s), 0), portal.planes[0]);   // top, through corner 4
  ExpectPlane(Plane(CVector(0, -10 / s, -1 / s), 0), portal.planes[1]);  // bottom, corner 0
  ExpectPlane(Plane(CVector(-10 / s, 0, -1 / s), 0), portal.planes[2]);  // left
  ExpectPlane(Plane(CVector(10 / s, 0, -1 / s), 0), portal.planes[3]);   // right
  ExpectPlane(parent.planes[4], portal.planes[4]);
  // The near plane moves forward to the nearest corner.
  ExpectPlane(Plane(parent.planes[5].normal, -10.0f), portal.planes[5]);
  EXPECT_EQ(0xFFFFFFFFu, portal.activeMask);
  EXPECT_EQ(parent.bounds.max.z, portal.bounds.max.z);

  // An outline crossing the top plane in front of the eye keeps the parent's top plane.
  ClipVolume tall = parent;
  BoxCorners(CVector(-1, 0, 10), CVector(1, 20, 12), corners);
  tall.NarrowThroughPortal(parent, corners, 8);
  ExpectPlane(parent.planes[0], tall.planes[0]);
  ExpectPlane(Plane(CVector(0, -1, 0), 0), tall.planes[1]);  // its bottom edge lies at y 0

  // No corner within depth 0 .. 1 (all behind the eye): the four side planes stay, and a
  // corner on the near normal's positive side keeps the near plane.
  ClipVolume behind = parent;
  BoxCorners(CVector(-1, -1, -12), CVector(1, 1, -10), corners);
  behind.NarrowThroughPortal(parent, corners, 8);
  for (int i = 0; i < 6; ++i) ExpectPlane(parent.planes[i], behind.planes[i]);
}

TEST(ClipVolume, PolygonVolumesUseAtMost25VerticesAndKeepPlanesForOtherDirections) {
  std::vector<CVector> ring(30);
  for (int i = 0; i < 30; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 30.0f;
    ring[i] = CVector(std::cos(a), std::sin(a), 5.0f);  // counter-clockwise seen from the eye
  }
  ClipVolume v;
  v.BuildFromPolygon(1, ring.data(), 30, CVector(), nullptr);
  EXPECT_EQ(26u, v.planeCount);
  // Each side plane holds the eye; the closing plane is the polygon's plane.
  for (int i = 0; i < 25; ++i) EXPECT_NEAR(0.0f, v.planes[i].d, 1e-5f);
  EXPECT_NEAR(5.0f, std::fabs(v.planes[25].d), 1e-4f);

  ClipVolume kept = Camera();
  const CVector tri[3] = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
  Plane own;
  tln::PlaneFromPoints(own, tri);
  kept.BuildFromPolygon(-1, tri, 3, CVector(), nullptr);
  const ClipVolume camera = Camera();
  EXPECT_EQ(4u, kept.planeCount);
  for (int i = 0; i < 3; ++i) ExpectPlane(camera.planes[i], kept.planes[i]);
  ExpectPlane(own, kept.planes[3]);  // not negated
  Plane given(CVector(0, 1, 0), 3.0f);
  kept.BuildFromPolygon(1, tri, 3, CVector(), &given);
  ExpectPlane(given, kept.planes[3]);
}

TEST(ClipVolume, ClipPolygonSkipsTheLastPlane) {
  ClipVolume one;
  one.planes[0] = Plane(CVector(1, 0, 0), 0.0f);
  one.planeCount = 1;
  one.activeMask = 0xFFFFFFFFu;
  CVector poly[32] = {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}};
  EXPECT_EQ(4, one.ClipPolygon(poly, 4));
  EXPECT_EQ(1.0f, poly[1].x);
  EXPECT_EQ(4, one.ClipPolygonByLastPlane(poly, 4));
  EXPECT_EQ(0.0f, poly[1].x);

  ClipVolume two = one;
  two.planes[1] = Plane(CVector(0, 1, 0), 0.5f);
  two.planeCount = 2;
  CVector square[32] = {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}};
  EXPECT_EQ(4, two.ClipPolygon(square, 4));
  EXPECT_EQ(0.0f, square[1].x);
  EXPECT_EQ(1.0f, square[2].y);  // the last plane (y <= 0.5) is not applied
  const CVector seg[2] = {{0, 0, 0}, {0, 2, 0}};
  CVector out[2];
  two.ClipSegmentByLastPlane(out, seg);
  EXPECT_FLOAT_EQ(0.5f, out[1].y);
}

TEST(ClipVolume, DebugDrawOutlinesEveryPlaneAndItsNormal) {
  CameraRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  Camera().DebugDraw(CVector(0, 0, 10), 0xFF123456u);
  ASSERT_EQ(12u, renderer.draws.size());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ("2 0 4", renderer.draws[2 * i]);  // the square: a strip of four lines
    EXPECT_EQ("1 0 1", renderer.draws[2 * i + 1]);
  }
  uint32_t colour;
  std::memcpy(&colour, renderer.vertices + 3, 4);
  EXPECT_EQ(0xFF000000u, colour);  // the last plane drawn is the near one's black
}

TEST(ClipVolume, TwoDimensionalHelpers) {
  EXPECT_EQ(0, tln::Outcode2D(CVector2(0, 0), -1, -1, 1, 1));
  EXPECT_EQ(1 | 8, tln::Outcode2D(CVector2(-2, 2), -1, -1, 1, 1));
  EXPECT_EQ(2 | 4, tln::Outcode2D(CVector2(2, -2), -1, -1, 1, 1));

  CVector2 seg[2] = {CVector2(0, 0), CVector2(4, 0)};
  EXPECT_TRUE(tln::ClipSegment2D(seg, -1, -1, 1, 1));
  EXPECT_FLOAT_EQ(1.0f, seg[1].x);
  CVector2 both[2] = {CVector2(-4, 0), CVector2(4, 0)};  // both ends out at once
  EXPECT_FALSE(tln::ClipSegment2D(both, -1, -1, 1, 1));
  CVector2 dot[2] = {CVector2(3, 3), CVector2(3, 3)};
  EXPECT_FALSE(tln::ClipSegment2D(dot, -1, -1, 1, 1));

  // Counter-clockwise in y-up: the normals (dy, -dx) point out.
  const CVector2 square[4] = {CVector2(0, 0), CVector2(1, 0), CVector2(1, 1), CVector2(0, 1)};
  EXPECT_TRUE(tln::PointInConvexPolygon2D(square, 4, CVector2(0.5f, 0.5f)));
  EXPECT_FALSE(tln::PointInConvexPolygon2D(square, 4, CVector2(1.5f, 0.5f)));
  // Within 0.001 of the first edge's line, beyond the edge's end.
  EXPECT_TRUE(tln::PointInConvexPolygon2D(square, 4, CVector2(5.0f, 0.0005f)));
}

TEST(ClipVolume, NanBoxesAndPlanesGiveAnAnswer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ClipVolume v = Camera();
  const float box[6] = {nan, 0, 10, nan, 1, 11};
  const int r = v.TestAabb(false, box, CVector());
  EXPECT_TRUE(r >= 0 && r <= 2);
  ClipVolume bad = v;
  bad.planes[0] = Plane(CVector(nan, nan, nan), nan);
  bad.UpdateCornerIndices();
  const float good[6] = {-1, -1, 10, 1, 1, 11};
  EXPECT_EQ(2, bad.TestAabb(false, good, CVector()));
  CVector poly[32] = {{0, 0, 10}, {1, 0, 10}, {0, 1, 10}};
  const int n = bad.ClipPolygon(poly, 3);
  EXPECT_TRUE(n >= 0 && n <= 32);
}

}  // namespace

namespace {

TEST(ClipVolume, FovVolumeTakesHalfWidthsFromAnglesAndBoundsFromTheProjection) {
  CameraRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  ClipVolume v;
  v.BuildFromFov(100.0f, 1.0f, 90.0f, 90.0f, 1.0f);
  const float s = std::sqrt(0.5f);
  ExpectPlane(Plane(CVector(0, s, -s), 0), v.planes[0]);
  ExpectPlane(Plane(CVector(s, 0, -s), 0), v.planes[3]);
  const ClipVolume camera = Camera();
  EXPECT_NEAR(camera.bounds.max.x, v.bounds.max.x, 1e-3f);
  EXPECT_NEAR(camera.centre.z, v.centre.z, 1e-3f);

  v.Translate(CVector(0, 0, 10));
  EXPECT_NEAR(110.0f, v.planes[4].d, 1e-3f);
  EXPECT_NEAR(-s * 10, v.planes[0].d, 1e-4f);
  EXPECT_NEAR(camera.centre.z, v.centre.z, 1e-3f);  // centre and bounds stay
}

}  // namespace
