// The model physics geometry: its blocks in every format, their conversion into the current
// one, the checks that refuse bad blocks, and its triangle queries.
#include "engine/scene/servers/Model/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/scene/Obb.h"
#include "file/Xml.h"
#include "tests/support/log_read.h"
#include "tests/support/model_blocks.h"
#include "tests/support/refused_alloc.h"

namespace {

using tln::Geometry;
using tln_test::Bytes;
using tln_test::GeometryBlockSpec;
using tln_test::WriteGeometryBlock;

// The same part in any format: a right triangle of sides 4 and 3 with cooked bytes.
GeometryBlockSpec Part(int format) {
  // One set of values serves each format, so the conversion test can compare them all with a
  // single expected block.
  GeometryBlockSpec s;
  s.format = format;
  s.name = "hull";
  s.bone = 3;
  s.shapeType = 2;
  s.origin = CVector(1, 2, 3);
  s.vertices = {CVector(0, 0, 0), CVector(4, 0, 0), CVector(0, 3, 0)};
  s.triangles = {{0, 1, 2}};
  // Three bytes are not a multiple of four, so whatever needs alignment and follows the cooked
  // data has to be padded.
  s.cooked = {9, 8, 7};
  s.bounds = Aabb(CVector(0, 0, 0), CVector(4, 3, 0));
  // One mass and one flag for each of the three vertices.
  if (format >= 3) {
    s.masses = {1.0f, 2.0f, 3.0f};
    s.clothFlags = {1, 0, 1};
  }
  return s;
}

// Passes the bytes by address. A current block is used in place, so bytes must outlive g and must
// not be resized while g is in use. The "m" is the model name that the expected log lines quote.
bool Load(Geometry& g, Bytes& bytes) { return g.LoadBlock(CStr("m"), bytes.data(), bytes.size()); }

// Copies the block that g uses, whether that is the caller's memory or its own, so that blocks can
// be compared by content.
Bytes BlockOf(const Geometry& g) { return Bytes(g.GetBlock(), g.GetBlock() + g.GetBlockSize()); }

// The writer supplies both input and expected output for the load tests, so an error of layout in
// it could cancel out there. Here its result is compared with bytes set down by hand.
TEST(GeometryBlockWriter, WritesFormatOneFieldByField) {
  GeometryBlockSpec s;
  s.format = 1;
  s.name = "g";
  s.vertices = {CVector(1, 2, 3)};
  const Bytes b = WriteGeometryBlock(s);
  ASSERT_EQ(b.size(), 124u);
  // Everything starts at zero, so a byte that the list below does not name must be zero in the
  // writer's block too.
  Bytes expected(124, 0);
  // The vertex data starts at 112 and takes three floats of 4 bytes, so it ends at 124, the size
  // of the block. The two offsets after it both point there, as there are no triangles and no
  // cooked bytes.
  const std::vector<std::pair<size_t, std::vector<uint8_t>>> fields = {
      {0, {1, 0, 0, 0}},          {4, {'g'}},
      {68, {0xff, 0xff, 0xff, 0xff}},  // bone -1
      {72, {1, 0, 0, 0}},          {96, {2, 0, 0, 0}},  // one vertex, shape 2
      {100, {112, 0, 0, 0}},       {104, {124, 0, 0, 0}}, {108, {124, 0, 0, 0}},
      {112, {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}}};
  for (const auto& [at, bytes] : fields) std::memcpy(expected.data() + at, bytes.data(), bytes.size());
  EXPECT_EQ(b, expected);
}

TEST(GeometryLoad, OldFormatsConvertToTheCurrentBlockByteForByte) {
  // Formats 1 and 2 have no cloth fields: the conversion gives them the default cloth.
  for (int format = 1; format <= 5; ++format) {
    SCOPED_TRACE(format);
    GeometryBlockSpec want = Part(5);
    // The sphere follows from the bounds (0, 0, 0) to (4, 3, 0): the centre is their middle, and
    // the radius is half the diagonal of 5.
    want.sphereCentre = CVector(2, 1.5f, 0);
    want.sphereRadius = 2.5f;
    if (format <= 2) {
      want.masses.clear();
      want.cloth = {0.2f, 100.0f, 0.5f, 1.0f, 0.2f, 0.6f, 1.0f, 1.0f};
      want.clothFlags = {0, 0, 0};
    }
    // Format 5 is given the expected block itself, since there is nothing to convert. The older
    // ones start from the same part without the sphere, which the conversion has to add.
    Bytes in = WriteGeometryBlock(format == 5 ? want : Part(format));
    const Bytes original = in;
    tln_test::LogTail log;
    Geometry g;
    ASSERT_TRUE(Load(g, in));
    // The whole block is compared, so padding and unused fields must agree with the writer's as
    // well as the values.
    EXPECT_EQ(BlockOf(g), WriteGeometryBlock(want));
    // The bytes handed in stay as they were: an old block is converted into memory of the
    // geometry's own, not rewritten in place.
    EXPECT_EQ(in, original);
    EXPECT_EQ(log.Has("[Model warning] the model 'm' has old format of Geometry (you can reexport it, to avoid "
                      "convertion at load time)"),
              format < 5);
    // Format 5 is used in place.
    EXPECT_EQ(g.GetBlock() == in.data(), format == 5);
  }
}

TEST(GeometryLoad, ConversionEdgeCases) {
  {
    SCOPED_TRACE("format 1 without vertices: zero bounds and sphere");
    GeometryBlockSpec s = Part(1);
    // The spec has bounds up to (4, 3, 0), yet zeros are expected: in format 1 the bounds come
    // from the vertices. Without any there is no smallest or largest corner, and the start values
    // of such a search must not come through.
    s.vertices.clear();
    s.triangles.clear();
    Bytes b = WriteGeometryBlock(s);
    Geometry g;
    ASSERT_TRUE(Load(g, b));
    // Filled with ones, so that the zeros checked below must have been written by the call.
    Aabb box(CVector(1, 1, 1), CVector(1, 1, 1));
    g.GetBounds(box);
    CVector centre(1, 1, 1);
    g.GetBoundingSphereCenter(centre);
    EXPECT_EQ(box.min.x, 0.0f);
    EXPECT_EQ(box.max.z, 0.0f);
    EXPECT_EQ(box.max.x, 0.0f);
    EXPECT_EQ(centre.y, 0.0f);
    EXPECT_EQ(g.GetBoundingSphereRadius(), 0.0f);
  }
  {
    SCOPED_TRACE("format 2: default cloth, no attachments, cleared flags");
    Bytes b = WriteGeometryBlock(Part(2));
    Geometry g;
    ASSERT_TRUE(Load(g, b));
    const float cloth[8] = {g.GetClothThickness(),        g.GetClothDensity(),         g.GetClothBendingStiffness(),
                            g.GetClothStretchingStiffness(), g.GetClothDampingCoefficient(), g.GetClothFriction(),
                            g.GetClothPressure(),         g.GetClothTearFactor()};
    const float want[8] = {0.2f, 100.0f, 0.5f, 1.0f, 0.2f, 0.6f, 1.0f, 1.0f};
    // Both arrays list the eight settings in the same order, and a failure prints the index of the
    // one that differs.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cloth[i], want[i]) << i;
    EXPECT_EQ(g.GetAttachmentCount(), 0);
    // Format 2 has no masses, and the getter answers with null rather than an array of defaults,
    // so callers must test it.
    EXPECT_EQ(g.GetClothVertexMasses(), nullptr);
    EXPECT_FALSE(g.IsClothTearable() || g.IsClothGravityEnabled() || g.IsClothWeldingEnabled());
  }
  {
    SCOPED_TRACE("format 3 cloth: the later attachment of a vertex wins");
    GeometryBlockSpec s = Part(3);
    s.shapeType = 3;
    s.vertices.assign(8, CVector(0, 0, 0));
    s.masses.assign(8, 1.0f);
    // Vertex 5 is tied to two bones, first to 2 and then to 7. The vertex table has room for one
    // attachment per vertex, so one of them has to win.
    s.attachments = {{5, 2}, {5, 7}};
    Bytes b = WriteGeometryBlock(s);
    Geometry g;
    tln_test::LogTail log;
    ASSERT_TRUE(Load(g, b)) << log.Text();
    // The table holds indices into the attachments and not bones: vertex 5 gives 1, the second
    // entry, whose bone is 7. Vertices without an attachment give -1.
    for (int v = 0; v < 8; ++v) EXPECT_EQ(g.GetVertexAttachment(v), v == 5 ? 1 : -1) << v;
    EXPECT_EQ(g.GetAttachmentBone(1), 7);
    // The same data under another shape type gets no vertex table. The offset at 124 stays 0, and
    // the query for vertex 5 gives -1 although the attachments are there.
    s.shapeType = 1;
    Bytes hull = WriteGeometryBlock(s);
    Geometry h;
    ASSERT_TRUE(Load(h, hull));
    EXPECT_EQ(tln_test::GetI32(BlockOf(h), 124), 0);
    EXPECT_EQ(h.GetVertexAttachment(5), -1);
  }
  {
    SCOPED_TRACE("format 4: the sphere from the bounds");
    GeometryBlockSpec s = Part(4);
    // Half the diagonal of this box is (1, 2, 3), whose squared length is 1 + 4 + 9 = 14. The
    // block stores that square at 208, and the getter returns its root.
    s.bounds = Aabb(CVector(-1, -2, -3), CVector(1, 2, 3));
    Bytes b = WriteGeometryBlock(s);
    Geometry g;
    ASSERT_TRUE(Load(g, b));
    CVector centre(1, 1, 1);
    g.GetBoundingSphereCenter(centre);
    EXPECT_EQ(centre.x, 0.0f);
    EXPECT_EQ(centre.y, 0.0f);
    EXPECT_EQ(centre.z, 0.0f);
    EXPECT_EQ(tln_test::GetF32(BlockOf(g), 208), 14.0f);
    EXPECT_FLOAT_EQ(g.GetBoundingSphereRadius(), std::sqrt(14.0f));
  }
}

TEST(GeometryLoad, RefusesBadBlocksAndStaysEmpty) {
  struct Case {
    const char* name;
    int format;
    // Receives a good block of the given format and makes one thing in it wrong. A plain function
    // pointer is enough, as the lambdas capture nothing.
    void (*patch)(Bytes&);
    const char* reason;
  };
  // The values sit at the edge of what is allowed: 214 is no multiple of 4, index 3 is the first
  // beyond three vertices, and 4 cooked bytes are one more than the block has. Counts such as
  // 0x7fffffff would overflow 32 bits when multiplied by the size of an element.
  const Case cases[] = {
      {"format 6", 5, [](Bytes& b) { tln_test::PutI32(b, 0, 6); }, "unknown format 6"},
      {"format 0", 5, [](Bytes& b) { tln_test::PutI32(b, 0, 0); }, "unknown format 0"},
      {"short header", 5, [](Bytes& b) { b.resize(200); }, "block shorter than its header"},
      {"short old header", 3, [](Bytes& b) { b.resize(150); }, "block shorter than its header"},
      {"name without end", 5, [](Bytes& b) { std::memset(b.data() + 4, 'x', 64); }, "name not terminated"},
      {"negative vertex count", 5, [](Bytes& b) { tln_test::PutI32(b, 72, -1); }, "negative count"},
      {"vertices beyond the end", 5, [](Bytes& b) { tln_test::PutI32(b, 72, 1000); }, "vertices outside"},
      {"huge triangle count", 5, [](Bytes& b) { tln_test::PutI32(b, 76, 0x7fffffff); }, "triangles outside"},
      {"misaligned vertices", 5, [](Bytes& b) { tln_test::PutI32(b, 104, 214); }, "vertices misaligned"},
      {"triangle index at the vertex count", 5,
       [](Bytes& b) { tln_test::PutI32(b, tln_test::GetI32(b, 108) + 8, 3); }, "triangle index out of range"},
      {"negative triangle index", 5, [](Bytes& b) { tln_test::PutI32(b, tln_test::GetI32(b, 108), -1); },
       "triangle index out of range"},
      {"cooked data beyond the end", 5, [](Bytes& b) { tln_test::PutI32(b, 84, 4); }, "cooked data outside"},
      {"masses beyond the end", 5, [](Bytes& b) { tln_test::PutI32(b, 112, static_cast<int32_t>(b.size() / 4 * 4)); },
       "vertex masses outside"},
      {"attachments without their array", 5, [](Bytes& b) { tln_test::PutI32(b, 80, 1); }, "attachments missing"},
      {"attachment of no vertex", 5,
       [](Bytes& b) {
         // One attachment is claimed, and its array is placed over the vertex masses.
         tln_test::PutI32(b, 80, 1);
         // The first mass, 1.0f, reads as the integer 0x3f800000, far above the three vertices.
         // The array thus lies within the block, and it is the vertex number that fails.
         tln_test::PutI32(b, 120, tln_test::GetI32(b, 112));  // vertex 1.0f as an integer
       },
       "attachment vertex out of range"},
      {"vertex table entry beyond the attachments", 5,
       [](Bytes& b) { tln_test::PutI32(b, 124, tln_test::GetI32(b, 112)); }, "vertex attachment out of range"},
      {"format 1 vertices beyond the end", 1, [](Bytes& b) { tln_test::PutI32(b, 72, 100); }, "vertices outside"},
      {"format 3 cloth vertices beyond the end", 3,
       [](Bytes& b) {
         // Shape type 3 makes this a cloth, for which the conversion builds a table with one entry
         // per vertex. The huge count must be refused before memory is asked for by it.
         tln_test::PutI32(b, 100, 3);
         tln_test::PutI32(b, 72, 0x7fffffff);
       },
       "vertices outside"},
      {"format 3 cloth attachment of no vertex", 3,
       [](Bytes& b) {
         // Again a cloth, with the masses read as its attachments. The conversion would use the
         // vertex number to write into its table, so it must be checked before that write.
         tln_test::PutI32(b, 100, 3);
         tln_test::PutI32(b, 80, 1);
         tln_test::PutI32(b, 120, tln_test::GetI32(b, 112));
       },
       "attachment vertex out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = WriteGeometryBlock(Part(c.format));
    c.patch(b);
    // A copy from after the damage, to show that the check that refuses a block does not write to
    // the caller's bytes.
    const Bytes handed = b;
    tln_test::LogTail log;
    Geometry g;
    EXPECT_FALSE(Load(g, b));
    EXPECT_TRUE(log.Has(std::string("[Model error] the model 'm' has a bad Geometry: ") + c.reason)) << log.Text();
    EXPECT_EQ(b, handed);
    // After a refusal the geometry behaves like one that was never loaded: no block, no counts,
    // and a query that answers false instead of reading the bad data.
    EXPECT_EQ(g.GetBlock(), nullptr);
    EXPECT_EQ(g.GetVertexCount(), 0);
    EXPECT_EQ(g.GetTriangleCount(), 0);
    CVector p, n;
    float d = 0.0f;
    EXPECT_FALSE(g.GetClosestPoint(CVector(0, 0, 0), p, n, d));
  }
}

TEST(GeometryLoad, AMisalignedBlockIsReadFromAnAlignedCopy) {
  const Bytes block = WriteGeometryBlock(Part(5));
  std::vector<uint8_t> storage(block.size() + 1);
  // The vector's memory is aligned for the block's int32 and float fields, so one byte further on
  // it cannot be. The extra byte in the size makes room for the shift.
  std::memcpy(storage.data() + 1, block.data(), block.size());
  Geometry g;
  ASSERT_TRUE(g.LoadBlock(CStr("m"), storage.data() + 1, block.size()));
  EXPECT_NE(g.GetBlock(), storage.data() + 1);
  // Fields and arrays are read from the block as 4-byte values, which requires an address that is
  // a multiple of 4.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g.GetBlock()) % 4, 0u);
  EXPECT_EQ(BlockOf(g), block);
  // The vertices are a flat run of floats, so element 3 is the x of the second vertex, (4, 0, 0).
  EXPECT_EQ(g.GetVertices()[3], 4.0f);
}

// Refuses memory for the load alone. The guard ends on return, so the log and the assertions of
// the caller can allocate again.
bool LoadWithoutMemory(Geometry& g, Bytes& bytes) {
  tln_test::RefusedAllocations refuse;
  return Load(g, bytes);
}

// Converting an old block takes memory, and so does the copy of a current block's vertices.
TEST(GeometryLoad, WithoutMemoryConversionAndCurrentBlocksWithVerticesFail) {
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  for (const int format : {4, 5}) {
    SCOPED_TRACE(format);
    Bytes b = WriteGeometryBlock(Part(format));
    tln_test::LogTail log;
    Geometry g;
    EXPECT_FALSE(LoadWithoutMemory(g, b));
    EXPECT_TRUE(log.Has("[Model error] the model 'm' has a bad Geometry: out of memory"));
    EXPECT_EQ(g.GetBlock(), nullptr);
    CVector point, normal;
    float distance = 0.0f;
    // The failed load must also leave nothing for the queries, not even when the block itself was
    // good and just the copy of its vertices failed.
    EXPECT_FALSE(g.GetClosestPoint(CVector(), point, normal, distance));
  }
  // Without vertices nothing is copied, so nothing is asked of the allocator.
  Bytes empty = WriteGeometryBlock(GeometryBlockSpec());
  Geometry g;
  EXPECT_TRUE(LoadWithoutMemory(g, empty));
}

// One triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) of a triangle mesh placed at (10, 0, 0).
Bytes ShiftedTriangle(int shapeType) {
  GeometryBlockSpec s;
  s.shapeType = shapeType;
  // The shift is ten times the triangle's size, so a query that uses the wrong space misses the
  // triangle clearly.
  s.origin = CVector(10, 0, 0);
  s.vertices = {CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0)};
  s.triangles = {{0, 1, 2}};
  return WriteGeometryBlock(s);
}

// Compares by component with a small tolerance, as the queries round on the way.
void ExpectNear(const CVector& got, const CVector& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(GeometryQueries, TriangleMeshesAreShiftedByTheirOriginExceptForRays) {
  Bytes b = ShiftedTriangle(2);
  Geometry g;
  ASSERT_TRUE(Load(g, b));
  CVector point, normal, segmentPoint;
  float distance = 0.0f;
  // Less the origin, the query point is (0.2, 0.2, 1), right above the triangle. The point found
  // there, (0.2, 0.2, 0), is moved back by the origin before it is returned.
  ASSERT_TRUE(g.GetClosestPoint(CVector(10.2f, 0.2f, 1), point, normal, distance));
  ExpectNear(point, CVector(10.2f, 0.2f, 0));
  ExpectNear(normal, CVector(0, 0, 1));
  EXPECT_NEAR(distance, 1.0f, 1e-5f);

  // The segment runs down from z = 3 to z = 1, so its lower end is nearest, and segmentPoint
  // returns that end in the caller's space.
  ASSERT_TRUE(g.GetClosestPointToSegment(CVector(10.2f, 0.2f, 3), CVector(10.2f, 0.2f, 1), point, normal,
                                         segmentPoint, distance));
  ExpectNear(point, CVector(10.2f, 0.2f, 0));
  ExpectNear(segmentPoint, CVector(10.2f, 0.2f, 1));
  EXPECT_NEAR(distance, 1.0f, 1e-5f);

  std::vector<CVector> points, normals, segmentPoints;
  ASSERT_TRUE(g.CollectSegmentHits(CVector(10.2f, 0.2f, 3), CVector(10.2f, 0.2f, 1), points, normals, segmentPoints,
                                   distance, 0.0f));
  ASSERT_EQ(points.size(), 1u);
  ExpectNear(points[0], CVector(10.2f, 0.2f, 0));
  ExpectNear(segmentPoints[0], CVector(10.2f, 0.2f, 1));
  EXPECT_NEAR(distance, 1.0f, 1e-5f);

  // Rays are tested against the vertices as stored. The ray at x = 0.2 hits and the one at 10.2
  // misses, the reverse of the queries above, so a caller has to take the origin off the ray
  // itself.
  ASSERT_TRUE(g.IntersectRay(CVector(0.2f, 0.2f, 1), CVector(0, 0, -1), point, normal, distance));
  ExpectNear(point, CVector(0.2f, 0.2f, 0));
  EXPECT_NEAR(distance, 1.0f, 1e-6f);
  EXPECT_FALSE(g.IntersectRay(CVector(10.2f, 0.2f, 1), CVector(0, 0, -1), point, normal, distance));

  // Other shapes are not shifted.
  Bytes hullBytes = ShiftedTriangle(1);
  Geometry hull;
  ASSERT_TRUE(Load(hull, hullBytes));
  ASSERT_TRUE(hull.GetClosestPoint(CVector(0.2f, 0.2f, 1), point, normal, distance));
  ExpectNear(point, CVector(0.2f, 0.2f, 0));
}

TEST(GeometryQueries, RaysKeepTheNearestHitInFrontOfTheOrigin) {
  GeometryBlockSpec s;
  s.vertices = {CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0),
                CVector(0, 0, 2), CVector(1, 0, 2), CVector(0, 1, 2),
                CVector(0, 0, 5), CVector(1, 0, 5), CVector(0, 1, 5)};
  // Facing +z, towards a ray that goes down.
  s.triangles = {{6, 7, 8}, {0, 1, 2}, {3, 4, 5}};
  Bytes b = WriteGeometryBlock(s);
  Geometry g;
  ASSERT_TRUE(Load(g, b));
  CVector point, normal;
  float distance = 0.0f;
  // From z = 3 downwards: the triangle at z = 5 lies behind, the one at 2 is nearest.
  ASSERT_TRUE(g.IntersectRay(CVector(0.2f, 0.2f, 3), CVector(0, 0, -1), point, normal, distance));
  // From z = 3 the triangle at 2 is 1 away and the one at 0 is 3 away. The one at 5 would be at
  // -2, which does not count as a hit.
  EXPECT_NEAR(distance, 1.0f, 1e-6f);
  ExpectNear(normal, CVector(0, 0, 1));
}

// Triangles over the spot (0.5, 0.5), each given by its three corners in the order stored;
// the queries come from above. The values are exact in binary, so equal hits are exactly equal.
struct Corners {
  // The order of the corners sets the facing: (b - a) x (c - a) gives the normal, which for kFlat0
  // points up.
  CVector a, b, c;
};
const Corners kFlat0 = {CVector(-1, -1, 0), CVector(3, -1, 0), CVector(-1, 3, 0)};
const Corners kFlat1 = {CVector(-1, -1, 1), CVector(3, -1, 1), CVector(-1, 3, 1)};
// Through (0.5, 0.5, 1) too, tilted about the y axis.
const Corners kTilted1 = {CVector(-1, -1, 1.75f), CVector(3, -1, -0.25f), CVector(-1, 3, 1.75f)};
// kFlat1 wound the other way: its back faces up.
const Corners kBack1 = {CVector(-1, -1, 1), CVector(-1, 3, 1), CVector(3, -1, 1)};
// Three points on a line through the spot at z = 1.
const Corners kLine1 = {CVector(-1, -1, 1), CVector(1, 1, 1), CVector(3, 3, 1)};

// Gives each triangle three vertices of its own, so the second uses the indices 3, 4 and 5. The
// list's order becomes the stored order, on which the cases with equal hits depend. Shape type 1
// keeps the origin's shift out of it.
Bytes TrianglesOf(const std::vector<Corners>& triangles) {
  GeometryBlockSpec s;
  s.shapeType = 1;
  for (const Corners& t : triangles) {
    const int first = static_cast<int>(s.vertices.size());
    s.vertices.insert(s.vertices.end(), {t.a, t.b, t.c});
    s.triangles.push_back({first, first + 1, first + 2});
  }
  return WriteGeometryBlock(s);
}

TEST(GeometryQueries, RaysKeepTheFirstOfEqualHitsAndPassBackFacesAndDegenerateTriangles) {
  // The edges of kTilted1 are (4, 0, -2) and (0, 4, 0). Their cross product is (8, 0, 16), which
  // normalised is (1, 0, 2) over the root of 5.
  const CVector up(0, 0, 1), tilted(1 / std::sqrt(5.0f), 0, 2 / std::sqrt(5.0f));
  struct Case {
    const char* name;
    std::vector<Corners> triangles;
    float distance;  // 0: no hit
    CVector normal;
  };
  // The ray starts at z = 5, so a triangle at z = 1 is 4 away and kFlat0 is 5 away. A distance of
  // 5 means that the nearer triangle was passed over. With equal hits, the normal tells which of
  // the two was kept.
  const Case cases[] = {
      {"equal hits: the first stays", {kFlat1, kTilted1}, 4, up},
      {"equal hits the other way round", {kTilted1, kFlat1}, 4, tilted},
      {"a nearer back face is passed", {kFlat0, kBack1}, 5, up},
      {"a nearer degenerate triangle is passed", {kFlat0, kLine1}, 5, up},
      {"only a back face: no hit", {kBack1}, 0, CVector()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = TrianglesOf(c.triangles);
    Geometry g;
    ASSERT_TRUE(Load(g, b));
    // Values that no case produces, so the case without a hit can show that a miss leaves the
    // outputs alone.
    CVector point(7, 7, 7), normal(7, 7, 7);
    float distance = 7.0f;
    ASSERT_EQ(g.IntersectRay(CVector(0.5f, 0.5f, 5), CVector(0, 0, -1), point, normal, distance), c.distance > 0);
    if (c.distance == 0) {
      ExpectNear(point, CVector(7, 7, 7));
      EXPECT_EQ(distance, 7.0f);
      continue;
    }
    EXPECT_EQ(distance, c.distance);
    ExpectNear(point, CVector(0.5f, 0.5f, 5 - c.distance));
    ExpectNear(normal, c.normal);
  }
}

// Unlike rays, these queries take a triangle from either side and even one without area, since its
// points can still be the nearest.
TEST(GeometryQueries, ClosestPointsKeepTheFirstOfEqualsAndFindBackFacesAndDegenerateTriangles) {
  struct Case {
    const char* name;
    std::vector<Corners> triangles;
    CVector normal;
  };
  // The nearest triangle lies at z = 1 in every case.
  const Case cases[] = {
      {"equal distances: the first stays", {kFlat1, kBack1}, CVector(0, 0, 1)},
      {"equal distances the other way round", {kBack1, kFlat1}, CVector(0, 0, -1)},
      // Its corners span no plane: the normal of no length.
      {"a nearer degenerate triangle counts", {kFlat0, kLine1}, CVector()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = TrianglesOf(c.triangles);
    Geometry g;
    ASSERT_TRUE(Load(g, b));
    CVector point, normal, segmentPoint;
    float distance = 0.0f;
    ASSERT_TRUE(g.GetClosestPoint(CVector(0.5f, 0.5f, 5), point, normal, distance));
    // The point at z = 5 is 4 above the nearest triangle. The segment below ends at z = 4 and is
    // therefore 3 away.
    EXPECT_NEAR(distance, 4.0f, 1e-5f);
    ExpectNear(point, CVector(0.5f, 0.5f, 1));
    ExpectNear(normal, c.normal);
    ASSERT_TRUE(g.GetClosestPointToSegment(CVector(0.5f, 0.5f, 5), CVector(0.5f, 0.5f, 4), point, normal,
                                           segmentPoint, distance));
    EXPECT_NEAR(distance, 3.0f, 1e-5f);
    ExpectNear(point, CVector(0.5f, 0.5f, 1));
    ExpectNear(normal, c.normal);
    ExpectNear(segmentPoint, CVector(0.5f, 0.5f, 4));
  }
}

TEST(GeometryQueries, SegmentHitsWithinTheToleranceOfTheNearest) {
  GeometryBlockSpec s;
  // Three triangles at heights 0, 0 and -0.5 below a segment that ends at z = 1.
  s.vertices = {CVector(0, 0, 0),  CVector(1, 0, 0),  CVector(0, 1, 0),    CVector(-1, 0, 0),
                CVector(0, -1, 0), CVector(0, 0, -0.5f), CVector(1, 0, -0.5f), CVector(0, 1, -0.5f)};
  // The third triangle touches the second at vertex 0 and lies away from the segment. Its nearest
  // point to (0.1, 0.1, 1) is that corner, about 1.01 away, so tolerance 0 leaves it out and 0.1
  // lets it in.
  s.triangles = {{5, 6, 7}, {0, 1, 2}, {0, 3, 4}};
  Bytes b = WriteGeometryBlock(s);
  Geometry g;
  ASSERT_TRUE(Load(g, b));
  struct Case {
    float tolerance;
    size_t hits;
    float firstZ;
    float distance;
  };
  // Tolerance 0: the deeper triangle first, then the nearer one replaces it; the equal third
  // stays out. 0.1 keeps both at distance 1. 0.6 keeps the deeper first one, and its distance
  // stays the best one, as the nearer ones fall within the tolerance of it.
  const Case cases[] = {{0.0f, 1, 0.0f, 1.0f}, {0.1f, 2, 0.0f, 1.0f}, {0.6f, 3, -0.5f, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance);
    // The lists start with an entry from the caller. Hits are appended after it, and when a nearer
    // hit replaces earlier ones, just those of this call may go. The three lists grow together, so
    // one index fits them all.
    std::vector<CVector> points(1, CVector(7, 7, 7)), normals(1), segmentPoints(1);
    float distance = 0.0f;
    ASSERT_TRUE(g.CollectSegmentHits(CVector(0.1f, 0.1f, 2), CVector(0.1f, 0.1f, 1), points, normals, segmentPoints,
                                     distance, c.tolerance));
    EXPECT_NEAR(distance, c.distance, 1e-5f);
    ASSERT_EQ(points.size(), 1 + c.hits);
    ExpectNear(points[0], CVector(7, 7, 7));
    EXPECT_NEAR(points[1].z, c.firstZ, 1e-5f);
    ExpectNear(segmentPoints[1], CVector(0.1f, 0.1f, 1));
    ExpectNear(normals[1], CVector(0, 0, 1));
  }
}

TEST(GeometryQueries, NoTrianglesFindNothingAndLeaveTheOutputs) {
  // The default spec has no vertices and no triangles. It loads as a good block, so the queries
  // answer false for lack of triangles and not for lack of a block.
  GeometryBlockSpec s;
  Bytes b = WriteGeometryBlock(s);
  Geometry g;
  ASSERT_TRUE(Load(g, b));
  CVector point(7, 7, 7), normal(7, 7, 7), segmentPoint(7, 7, 7);
  float distance = 7.0f;
  std::vector<CVector> points, normals, segmentPoints;
  EXPECT_FALSE(g.IntersectRay(CVector(), CVector(0, 0, 1), point, normal, distance));
  EXPECT_FALSE(g.GetClosestPoint(CVector(), point, normal, distance));
  EXPECT_FALSE(g.GetClosestPointToSegment(CVector(), CVector(1, 0, 0), point, normal, segmentPoint, distance));
  EXPECT_FALSE(g.CollectSegmentHits(CVector(), CVector(1, 0, 0), points, normals, segmentPoints, distance, 1.0f));
  ExpectNear(point, CVector(7, 7, 7));
  ExpectNear(segmentPoint, CVector(7, 7, 7));
  EXPECT_EQ(distance, 7.0f);
  EXPECT_TRUE(points.empty());
}

TEST(GeometryQueries, ObbHasAMinimumThickness) {
  GeometryBlockSpec s;
  // The bounds are flat in y, at 2. The box is widened by 0.15 to each side, from 1.85 to 2.15,
  // while x and z are thick enough and stay as they are.
  s.bounds = Aabb(CVector(-1, 2, -3), CVector(1, 2, 3));
  Bytes b = WriteGeometryBlock(s);
  Geometry g;
  ASSERT_TRUE(Load(g, b));
  tln::Obb box;
  g.GetObb(box, nullptr);
  EXPECT_NEAR(box.m_min.y, 1.85f, 1e-6f);
  EXPECT_NEAR(box.m_max.y, 2.15f, 1e-6f);
  EXPECT_EQ(box.m_min.x, -1.0f);
  EXPECT_EQ(box.m_max.z, 3.0f);
  // Through a transform: the box follows it, still thickened on its flat axis.
  Matrix44 shift;
  // A move of 5 along x. The bounds have their middle at x = 0, so the box's position becomes 5.
  shift._41 = 5.0f;
  g.GetObb(box, &shift);
  EXPECT_NEAR(box.m_max.y - box.m_min.y, 0.3f, 1e-6f);
  EXPECT_EQ(box.m_position.x, 5.0f);
}

TEST(GeometryXml, WindAndCollisionGroup) {
  ref_ptr<tln::cmn::XmlFile> file(g_Kernel->CreateXmlFile());
  ASSERT_TRUE(file);
  {
    SCOPED_TRACE("no settings: the defaults");
    ref_ptr<tln::cmn::XmlNode> element(file->CreateNode(2, "Geometry"));
    Geometry g;
    EXPECT_TRUE(g.ReadXml(file.get(), element.get()));
    EXPECT_STREQ(g.GetCollisionGroupName().c_str(), "Defaulf");
    // Without an InternalWind child there is no wind, yet its settings have usable defaults, as
    // the checks below show.
    EXPECT_FALSE(g.HasInternalWind());
    CVector direction;
    g.GetWindDirection(direction);
    ExpectNear(direction, CVector(0, 0, 1));
    EXPECT_EQ(g.GetWindFrequency(), 30.0f);
    EXPECT_EQ(g.GetWindForceMin(), 1.0f);
    EXPECT_EQ(g.GetMaterialMeshIndex(), -1);
    // An element without settings names no material. The "Default" that a geometry has after a
    // whole model is loaded is not set by this step.
    EXPECT_TRUE(g.GetMaterialName().IsEmpty());
  }
  {
    SCOPED_TRACE("every setting");
    ref_ptr<tln::cmn::XmlNode> element(file->CreateNode(2, "Geometry"));
    element->SetAttribute("collisionGroup", "Debris");
    ref_ptr<tln::cmn::XmlNode> wind(file->CreateNode(2, "InternalWind"));
    wind->SetAttribute("isLocal", "1");
    wind->SetAttribute("direction", "1 0 0");
    wind->SetAttribute("forceMin", "2");
    wind->SetAttribute("vertexForceMax", "4.5");
    wind->SetAttribute("hz", "12");
    // The child has to be linked before ReadXml, which finds the wind through the geometry's
    // element.
    element->LinkEndChild(wind.get());
    Geometry g;
    EXPECT_TRUE(g.ReadXml(file.get(), element.get()));
    EXPECT_STREQ(g.GetCollisionGroupName().c_str(), "Debris");
    // None of the attributes set above switches the wind on; the child's presence does.
    EXPECT_TRUE(g.HasInternalWind());
    EXPECT_TRUE(g.IsInternalWindLocal());
    CVector direction;
    g.GetWindDirection(direction);
    ExpectNear(direction, CVector(1, 0, 0));
    EXPECT_EQ(g.GetWindForceMin(), 2.0f);
    // forceMax was not given and keeps its default of 1, although forceMin is now 2. The reader
    // takes each setting by itself and does not put the two in order.
    EXPECT_EQ(g.GetWindForceMax(), 1.0f);
    EXPECT_EQ(g.GetWindVertexForceMax(), 4.5f);
    EXPECT_EQ(g.GetWindFrequency(), 12.0f);
  }
}

}  // namespace
