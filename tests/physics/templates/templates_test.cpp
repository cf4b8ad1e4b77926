// The object templates as the model loader fills them and the objects read them back: trigger
// volumes and their point sets, decoration bodies with shapes, joints and point lists, ragdoll
// tables and cloth attachments, car wheels; and what they refuse of bad model data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "physics/templates/ObjectTemplates.h"
#include "tests/physics/engine/physics_fixture.h"

namespace {


using tln::cCarTemplate;
using tln::cDecorationTemplate;
using tln::cRagdollTemplate;

// EXPECT_FLOAT_EQ allows a few units in the last place, so sums and means need not match bit for
// bit. A failure here doesn't stop the calling test, and the components after it are still
// compared.
void ExpectVector(const CVector& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}
void ExpectBounds(const Aabb& box, const CVector& lo, const CVector& hi) {
  ExpectVector(box.min, lo.x, lo.y, lo.z);
  ExpectVector(box.max, hi.x, hi.y, hi.z);
}

class Templates : public tln_test::PhysicsTest {
 protected:
  // The engine has materials only with an SDK and a scene.
  void SetUp() override { WithScene(); }
};

// Add calls return one running index shared by spheres, capsules and boxes, and a volume added
// without a name gets "trigger" followed by that index. Indices outside the list must give
// harmless defaults from the readers, since they can come straight from model data.
TEST_F(Templates, TriggerVolumesAreAppendedWithTheirSizesAndReadersAnswerDefaultsForBadIndices) {
  cDecorationTemplate t(&engine);
  EXPECT_EQ(t.AddSphereTrigger(nullptr, 1, 2, 3, 0, 0, 0, 1, 4.0f), 0);
  EXPECT_EQ(t.AddCapsuleTrigger(nullptr, 0, 0, 0, 0, 0, 0, 1, 0.5f, 2.0f), 1);
  EXPECT_EQ(t.AddBoxTrigger(nullptr, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3), 2);
  struct Case {
    int32_t volume;
    int32_t kind;
    float s1, s2, s3;
    const char* name;
  };
  // Kind codes don't follow the order of adding: a sphere is 0, a box 1 and a capsule 2, so the
  // capsule added second reads 2 and the box after it reads 1. Sizes a kind doesn't use read as 0.
  for (const Case& c : {Case{0, 0, 4, 0, 0, "trigger0"}, Case{1, 2, 0.5f, 2, 0, "trigger1"},
                        Case{2, 1, 1, 2, 3, "trigger2"}}) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(t.GetTriggerKind(c.volume), c.kind);
    EXPECT_EQ(t.GetTriggerSize1(c.volume), c.s1);
    EXPECT_EQ(t.GetTriggerSize2(c.volume), c.s2);
    EXPECT_EQ(t.GetTriggerSize3(c.volume), c.s3);
    EXPECT_STREQ(t.GetTriggerName(c.volume), c.name);
  }
  ExpectVector(t.GetTriggerPosition(0), 1, 2, 3);
  // Three volumes make 0 to 2 valid, so -1 and 3 are the nearest bad index on each side.
  for (int32_t bad : {-1, 3}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(t.GetTriggerKind(bad), 0);
    ExpectVector(t.GetTriggerPosition(bad), 0, 0, 0);
    // The default rotation has w = 1, as the identity quaternion does. A quaternion of zeros would
    // not be a rotation.
    EXPECT_EQ(t.GetTriggerRotation(bad).w, 1.0f);
    EXPECT_EQ(t.GetTriggerSize1(bad), 0.0f);
    EXPECT_EQ(t.GetTriggerGeometryCount(bad), 0);
    EXPECT_EQ(t.GetTriggerGeometryVertices(bad, 0), nullptr);
    EXPECT_EQ(t.GetTriggerBody(bad), -1);
    // A bad index gives an empty string and not null: EXPECT_STREQ tells the two apart, so callers
    // can compare the name without a null check.
    EXPECT_STREQ(t.GetTriggerName(bad), "");
  }
  // Point sets go only to volumes that exist.
  const CVector points[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  t.AddTriggerConvex(-1, 0, 0, 0, 0, 0, 0, 1, 3, points);
  t.AddTriggerConvex(3, 0, 0, 0, 0, 0, 0, 1, 3, points);
  // Both refused adds must leave the three existing volumes alone, so an index of -1 or 3 is not
  // clamped to a neighbour.
  EXPECT_EQ(t.GetTriggerGeometryCount(0) + t.GetTriggerGeometryCount(1) + t.GetTriggerGeometryCount(2), 0);
  t.AddTriggerConvex(1, 5, 0, 0, 0, 0, 0, 1, 3, points);
  ASSERT_EQ(t.GetTriggerGeometryCount(1), 1);
  EXPECT_EQ(t.GetTriggerGeometryVertexCount(1, 0), 3);
  EXPECT_EQ(t.GetTriggerGeometryVertices(1, 0)[2].y, 1.0f);
  ExpectVector(t.GetTriggerGeometryPosition(1, 0), 5, 0, 0);
  // The set index is checked apart from the volume index: volume 1 exists but holds one set, so
  // its set 1 reads as empty.
  EXPECT_EQ(t.GetTriggerGeometryVertexCount(1, 1), 0);
}

TEST_F(Templates, CookedPointSetsKeepOnlyTheBuffersTheyAreGiven) {
  tln::cRagdollTemplate t(&engine, 1, 1);
  t.AddSphereTrigger("ignored", 0, 0, 0, 0, 0, 0, 1, 1);
  const CVector points[1] = {{1, 1, 1}};
  const uint8_t data[4] = {1, 2, 3, 4};
  // Each call gives one usable buffer and one broken one: first a vertex with cooked data of size
  // 0, then 4 cooked bytes with 3 claimed vertices and no pointer. Both sets are added, as 0 and
  // 1, and each keeps just the buffer that has both a pointer and a size.
  t.AddTriggerCookedConvex(0, 0, 0, 0, 0, 0, 0, 1, 1, points, 0, data);
  t.AddTriggerCookedConvex(0, 0, 0, 0, 0, 0, 0, 1, 3, nullptr, 4, data);
  EXPECT_EQ(t.GetTriggerGeometryDataSize(0, 0), 0);
  EXPECT_EQ(t.GetTriggerGeometryData(0, 0), nullptr);
  EXPECT_EQ(t.GetTriggerGeometryVertexCount(0, 0), 1);
  // The claimed 3 isn't kept without a pointer, so a loop up to the stored count never reads
  // through null.
  EXPECT_EQ(t.GetTriggerGeometryVertexCount(0, 1), 0);
  EXPECT_EQ(t.GetTriggerGeometryVertices(0, 1), nullptr);
  ASSERT_EQ(t.GetTriggerGeometryDataSize(0, 1), 4);
  EXPECT_EQ(static_cast<const uint8_t*>(t.GetTriggerGeometryData(0, 1))[3], 4);
}

// Counts whose bytes overflow 32 bits, and names longer than the fields, from model data.
TEST_F(Templates, OverflowingCountsStoreNothingAndLongNamesAreCut) {
  cDecorationTemplate t(&engine);
  const std::string longName(200, 'n');
  EXPECT_EQ(t.AddSphereTrigger(longName.c_str(), 0, 0, 0, 0, 0, 0, 1, 1), 0);
  // The 200 characters are cut to the first 127, and the name still reads back as an ordinary
  // terminated string.
  EXPECT_EQ(std::string(t.GetTriggerName(0)), longName.substr(0, 127));
  // The buffers hold a single vertex: a copy of the claimed count would read far beyond them.
  const CVector one[1] = {{1, 1, 1}};
  const int32_t triangle[3] = {0, 0, 0};
  // With three 4-byte floats to a point, 357913942 points take 4294967304 bytes, which wraps to 8
  // in 32 bits: a small allocation for a huge count. The largest int32_t wraps as well, and -1
  // turns into a huge size if it is read as unsigned.
  for (int32_t count : {357913942, std::numeric_limits<int32_t>::max(), -1}) {
    SCOPED_TRACE(count);
    t.AddTriggerConvex(0, 0, 0, 0, 0, 0, 0, 1, count, one);
    t.AddTriggerCookedConvex(0, 0, 0, 0, 0, 0, 0, 1, count, one, 0, nullptr);
  }
  // Three counts through two calls make six sets. A refused buffer still leaves an empty set
  // behind, so the indices of later sets stay in step with the calls.
  ASSERT_EQ(t.GetTriggerGeometryCount(0), 6);
  for (int32_t g = 0; g < 6; ++g) {
    EXPECT_EQ(t.GetTriggerGeometryVertexCount(0, g), 0);
    EXPECT_EQ(t.GetTriggerGeometryVertices(0, g), nullptr);
  }
  const int32_t body = t.AddBody(longName.c_str(), 0, 0, 0, 0, 0, 0, 1, 1, 2);
  EXPECT_EQ(std::string(t.GetBodyName(body)), longName.substr(0, 127));
  // The overflow is tried on each buffer in turn. Shape 0 claims too many vertices with one good
  // triangle, shape 1 has one good vertex and claims too many triangles; three 4-byte indices to a
  // triangle wrap just as the points do.
  t.AddBodyCookedMesh(body, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 357913942, one, 1, triangle, 0,
                      nullptr);
  t.AddBodyMesh(body, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 1, one, 357913942, triangle);
  ASSERT_EQ(t.GetShapeCount(body), 2);
  EXPECT_EQ(t.GetShapeVertexCount(body, 0), 0);
  EXPECT_EQ(t.GetShapeTriangleCount(body, 0), 0);  // no vertices: no triangle can name one
  EXPECT_EQ(t.GetShapeVertexCount(body, 1), 1);
  EXPECT_EQ(t.GetShapeTriangleCount(body, 1), 0);
  EXPECT_EQ(t.GetShapeTriangles(body, 1), nullptr);
}

TEST_F(Templates, TriangleListsNamingAVertexOutsideTheGivenOnesAreRefused) {
  cDecorationTemplate t(&engine);
  const int32_t body = t.AddBody("b", 0, 0, 0, 0, 0, 0, 1, 1, 2);
  const CVector vertices[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    int32_t last;
    int32_t stored;
  };
  // Three vertices allow the indices 0 to 2. The last index 2 keeps the triangle, 3 is one past
  // the end and -1 is below the start, and either of these drops the triangle list.
  for (const Case& c : {Case{2, 1}, Case{3, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(c.last);
    const int32_t triangles[3] = {0, 1, c.last};
    t.AddBodyMesh(body, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 3, vertices, 1, triangles);
    // Every pass adds a shape to the same body even when its triangles are refused, so the count
    // less one is the shape just added.
    EXPECT_EQ(t.GetShapeTriangleCount(body, t.GetShapeCount(body) - 1), c.stored);
  }
}

TEST_F(Templates, DecorationBodiesKeepTheirPoseAndCookedShapesGiveTheBounds) {
  cDecorationTemplate t(&engine);
  const int32_t body = t.AddBody("body", 1, 2, 3, 0, 0, 0, 1, 5, 2);
  EXPECT_EQ(body, 0);
  // The translation sits in the fourth row, _41 to _43. With an identity rotation the inverse is
  // simply the negated position, -1, -2, -3.
  const Matrix44 pose = t.GetBodyPose(body), inverse = t.GetBodyInversePose(body);
  ExpectVector(CVector(pose._41, pose._42, pose._43), 1, 2, 3);
  ExpectVector(CVector(inverse._41, inverse._42, inverse._43), -1, -2, -3);
  t.SetBodyPosition(body, 7, 7, 7);
  ExpectVector(t.GetBodyPosition(body), 7, 7, 7);
  // Moving a body changes the position that is read back but not its pose matrix, which keeps the
  // 1, 2, 3 given to AddBody. Code that needs the moved place must read GetBodyPosition.
  EXPECT_EQ(t.GetBodyPose(body)._41, 1.0f);

  const CVector vertex[1] = {{1, 1, 1}};
  const int32_t triangle[3] = {0, 0, 0};
  const uint8_t data[2] = {9, 9};
  const int32_t mesh = t.AddBody("mesh", 0, 0, 0, 0, 0, 0, 1, 0, 1);
  t.AddBodyCookedMesh(mesh, 3, "m", "Default", "Dynamic", 10, 0, 0, 0, 0, 0, 1, 1, vertex, 1, triangle, 2, data);
  const int32_t convex = t.AddBody("convex", 0, 0, 0, 0, 0, 0, 1, 0, 2);
  t.AddBodyCookedConvex(convex, 4, "c", "Default", "Dynamic", 10, 0, 0, 0, 0, 0, 1, 1, vertex, 2, data);
  // The mesh's bounds include its shape's offset: the vertex at 1 plus the offset of 10 gives x =
  // 11. The convex has the same offset, yet its bounds stay at the bare vertex.
  ExpectBounds(t.GetPartBounds(mesh), {11, 1, 1}, {11, 1, 1});
  ExpectBounds(t.GetPartBounds(convex), {1, 1, 1}, {1, 1, 1});
  // The whole box joins the mesh's and the convex's. The first body has no shapes yet and is left
  // out, otherwise its zero box would pull the minimum down to 0.
  ExpectBounds(t.GetBounds(), {1, 1, 1}, {11, 1, 1});
  EXPECT_EQ(t.GetShapeKind(mesh, 0), 7);
  EXPECT_EQ(t.GetShapeKind(convex, 0), 5);
  EXPECT_EQ(t.GetShapeUserValue(convex, 0), 4);
  EXPECT_STREQ(t.GetShapeGroupName(convex, 0), "Dynamic");
  EXPECT_EQ(t.GetShapeDataSize(mesh, 0), 2);
  EXPECT_EQ(t.GetShapeTriangleCount(mesh, 0), 1);
  EXPECT_NE(t.GetShapeMaterial(convex, 0), nullptr);
  EXPECT_EQ(t.GetPartCount(), 3);
  // A plain box carries no bounds of its own.
  t.AddBodyBox(body, 0, "box", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3);
  ExpectBounds(t.GetPartBounds(body), {0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(t.GetShapeSize3(body, 0), 3.0f);

  // Body names are matched with their case, so "Mesh" doesn't find "mesh".
  EXPECT_EQ(t.FindBody("Mesh"), -1);
  EXPECT_EQ(t.FindBody("mesh"), mesh);
  // A joint whose second body isn't found is still stored, with -1 for that body. After the
  // position and rotation come the motion kinds, where the third is 2, and then the float limits,
  // where the fifth is 4.
  t.AddJoint("j", "body", "nobody", 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 0, 1, 2, 0.5f, 1, 2, 3, 4, true, 10, 20);
  ASSERT_EQ(t.GetJointCount(), 1);
  EXPECT_EQ(t.GetJointBody1(0), body);
  EXPECT_EQ(t.GetJointBody2(0), -1);
  EXPECT_EQ(t.GetJointMotion(0).kinds[2], 2);
  EXPECT_EQ(t.GetJointMotion(0).limits[4], 4.0f);
  // Defaults differ by reader: a missing joint, shape or body has kind 1, while the shape count of
  // a missing body is -1. A loop up to that count runs zero times, but a comparison with 0 doesn't
  // catch it.
  EXPECT_EQ(t.GetJointMotion(5).kinds[0], 1);
  EXPECT_EQ(t.GetShapeCount(9), -1);
  EXPECT_EQ(t.GetShapeKind(9, 0), 1);
  EXPECT_EQ(t.GetBodyKind(9), 1);

  t.AddSphereTrigger("door", 0, 0, 0, 0, 0, 0, 1, 1);
  // One link call writes both directions, so the body finds its volume and the volume finds its
  // body.
  t.LinkBodyTrigger(convex, t.FindTrigger("door"));
  EXPECT_EQ(t.GetBodyTrigger(convex), 0);
  EXPECT_EQ(t.GetTriggerBody(0), convex);
}

// Two degrees of lack are tried. An engine without an SDK has no materials, so bodies are kept but
// shapes are refused; with no engine at all the template stores nothing.
TEST(TemplatesWithoutMaterials, RefuseShapesJointsAndBodiesWithoutAnEngineOrMaterials) {
  tln::cEngineNovodex noSdk;
  cDecorationTemplate t(&noSdk);
  const int32_t body = t.AddBody("b", 0, 0, 0, 0, 0, 0, 1, 1, 2);
  t.AddBodySphere(body, 0, "s", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(t.GetShapeCount(body), 0);
  cDecorationTemplate orphan(nullptr);
  EXPECT_EQ(orphan.AddBody("b", 0, 0, 0, 0, 0, 0, 1, 1, 2), -1);
  // The 0 returned here doesn't mean that a volume was stored: the lookup by the name it would
  // have received gives -1.
  EXPECT_EQ(orphan.AddSphereTrigger(nullptr, 0, 0, 0, 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(orphan.FindTrigger("trigger0"), -1);
  EXPECT_EQ(orphan.GetPartCount(), 0);
}

TEST_F(Templates, PointsAreListedPerTriggerOnceStrictlyInside) {
  cDecorationTemplate t(&engine);
  t.AddSphereTrigger(nullptr, 0, 0, 0, 0, 0, 0, 1, 1);
  t.AddCapsuleTrigger(nullptr, 0, 0, 0, 0, 0, 0, 1, 5, 5);
  // A box turned a quarter about y: its half extent 3 lies along x, so all four points are in.
  const float s = std::sqrt(0.5f);
  // Unturned, the box would reach just 0.25 along x and hold the first point alone. The quaternion
  // (0, s, 0, s) with s = sqrt(0.5) is the quarter turn.
  t.AddBoxTrigger(nullptr, 0, 0, 0, 0, s, 0, s, 0.25f, 1, 3);
  const CVector points[4] = {{0, 0, 0}, {2, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}};
  t.AssignPointsToTriggers(points, 4);
  // The sphere of radius 1 takes the points at distance 0 and 0.5. The one at 2 is outside, and
  // the one at exactly 1 lies on the surface, which doesn't count as inside.
  ASSERT_EQ(t.GetTriggerPointCount(0), 2);
  EXPECT_EQ(t.GetTriggerPoint(0, 0), 0);
  EXPECT_EQ(t.GetTriggerPoint(0, 1), 2);
  EXPECT_EQ(t.GetTriggerPoint(0, 5), -1);
  // A capsule collects no points, although all four lie well within its sizes of 5.
  EXPECT_EQ(t.GetTriggerPointCount(1), 0);
  EXPECT_EQ(t.GetTriggerPointCount(2), 4);
  const CVector again[1] = {{0.1f, 0, 0}};
  // A second call adds to the lists and doesn't clear them. Its single point is inside the sphere
  // but has index 0, which the list already holds, so the count stays at 2.
  t.AssignPointsToTriggers(again, 1);
  EXPECT_EQ(t.GetTriggerPointCount(0), 2);
  // A missing volume gives 0, whereas a missing entry of an existing volume gives -1 as above.
  EXPECT_EQ(t.GetTriggerPoint(7, 0), 0);
}

TEST_F(Templates, RagdollTablesHoldPartsJointsAndAttachments) {
  // One capacity of 0 leaves both at 0. The part added next is dropped, and the bounds stay a zero
  // box.
  cRagdollTemplate empty(&engine, 5, 0);
  EXPECT_EQ(empty.GetJointCapacity(), 0);
  EXPECT_EQ(empty.GetPartCapacity(), 0);
  const CVector two[2] = {{0, 0, 0}, {2, 4, 6}};
  empty.AddPartConvex(0, "p", nullptr, nullptr, 2, two, false);
  EXPECT_EQ(empty.GetPartCount(), 0);
  ExpectBounds(empty.GetBounds(), {0, 0, 0}, {0, 0, 0});

  cRagdollTemplate t(&engine, 3, 3);
  t.AddPartConvex(7, "arm", "Default", "Dynamic", 2, two, true);
  // The centre is the mean of the vertices: (0, 0, 0) and (2, 4, 6) give (1, 2, 3).
  ExpectVector(t.GetPartCentre(0), 1, 2, 3);
  ExpectBounds(t.GetPartBounds(0), {0, 0, 0}, {2, 4, 6});
  EXPECT_TRUE(t.IsPartFoundation(0));
  EXPECT_EQ(t.GetPartGeometryIndex(0), 7);
  // A plain part of no vertices is centred on the origin, not on the mean of nothing.
  t.AddPartMesh(8, "leg", nullptr, nullptr, 0, nullptr, 0, nullptr, false);
  const CVector centre = t.GetPartCentre(1);
  EXPECT_FALSE(std::isnan(centre.x));
  ExpectVector(centre, 0, 0, 0);
  // A cooked part takes its centre from the caller, so it has one even without vertices.
  t.AddPartCookedConvex(9, "head", nullptr, nullptr, 0, nullptr, 2, two, 5, 5, 5, false);
  ExpectVector(t.GetPartCentre(2), 5, 5, 5);
  // The table was made for three parts, so a fourth is dropped without disturbing the others.
  t.AddPartConvex(0, "full", nullptr, nullptr, 2, two, false);
  EXPECT_EQ(t.GetPartCount(), 3);

  // An unknown part name refuses the joint before anything is written, so "arm" still has no bone.
  // Parts get their bones from the joints that name them.
  t.AddHingeJoint(4, "arm", "arm", "tail", 1, 2, 0, 0, 0, 1);
  EXPECT_EQ(t.GetJointCount(), 0);
  EXPECT_EQ(t.GetPartBone(0), -1);
  t.AddHingeJoint(4, "arm", "arm", "leg", 1, 2, 0, 0, 0, 1);
  // The root is stored as a joint of kind 0 with no first part (-1), and the part's index is
  // returned. The unknown name adds nothing, so the hinge and one root make two joints.
  EXPECT_EQ(t.SetRootPart(6, "head"), 2);
  EXPECT_EQ(t.SetRootPart(6, "nothing"), -1);
  EXPECT_EQ(t.GetJointCount(), 2);
  EXPECT_EQ(t.GetJointKind(0), 1);
  EXPECT_EQ(t.GetJointPart2(0), 1);
  EXPECT_EQ(t.GetPartBone(0), 4);
  EXPECT_EQ(t.GetJointKind(1), 0);
  EXPECT_EQ(t.GetJointPart1(1), -1);
  EXPECT_EQ(t.GetJointBone(2), -1);
  EXPECT_EQ(t.GetJointKind(2), 0);
  EXPECT_EQ(t.FindPart(nullptr), -1);

  // Attachments resolve against the bones the joints gave the parts.
  static const int bones[3] = {6, 99, 4};
  // The reader reports three entries, vertices 10 to 12 on bones 6, 99 and 4. Bone 6 belongs to
  // "head", part 2, and bone 4 to "arm", part 0. No part has bone 99, so its entry is dropped and
  // vertex 12 moves up to index 1.
  tln::SetClothAttachmentReader({[](const tln::Geometry*) { return 3; },
                                 [](const tln::Geometry*, int i) { return 10 + i; },
                                 [](const tln::Geometry*, int i) { return bones[i]; }});
  // The reader's functions ignore their geometry argument, so an address serves as a handle that
  // they never look into.
  auto* geometry = reinterpret_cast<tln::Geometry*>(&t);
  t.AddClothAttachments(1, 77, geometry);
  // The reader is set outside of any template, so it is cleared here to keep these functions from
  // answering for later tests.
  tln::SetClothAttachmentReader({});
  ASSERT_EQ(t.GetAttachmentSetCount(), 1);
  EXPECT_EQ(t.GetAttachmentSetHandle(0), 77);
  ASSERT_EQ(t.GetAttachmentCount(0), 2);
  EXPECT_EQ(t.GetAttachmentVertex(0, 0), 10);
  EXPECT_EQ(t.GetAttachmentPart(0, 0), 2);
  EXPECT_EQ(t.GetAttachmentVertex(0, 1), 12);
  EXPECT_EQ(t.GetAttachmentPart(0, 1), 0);
  EXPECT_EQ(t.GetAttachmentPart(0, 2), -1);
  EXPECT_EQ(t.GetAttachmentPart(3, 0), 0);
}

TEST(CarTemplate, HoldsWheelsAndNoParts) {
  cCarTemplate t;
  // The first three values are the position, so wheel 2, the third one added, stands at (3, 1, 3).
  for (float x : {1.0f, 2.0f, 3.0f, 4.0f}) t.AddWheel(x, 1, x, 1);
  EXPECT_EQ(t.GetWheelCount(), 4);
  ExpectVector(t.GetWheelPosition(2), 3, 1, 3);
  ExpectVector(t.GetWheelPosition(4), 0, 0, 0);
  ExpectVector(t.GetWheelPosition(-1), 0, 0, 0);
  EXPECT_EQ(t.GetPartCount(), 0);
  ExpectBounds(t.GetPartBounds(0), {0, 0, 0}, {0, 0, 0});
}

}  // namespace
