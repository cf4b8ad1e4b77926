// Meshes: attaching and checking their blocks, the vertex query, the software vertices, the
// shared-buffer layouts and the geometric queries.
#include "engine/scene/servers/Model/Mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/RendererReach.h"
#include "engine/scene/Obb.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "render/IRenderer.h"
#include "tests/support/log_read.h"
#include "tests/support/model_blocks.h"
#include "tests/support/software_format_renderer.h"

namespace {

using tln::Mesh;
using tln_test::Bytes;
using tln_test::MeshBlockSpec;
using tln_test::MeshVertexSpec;
using tln_test::WriteMeshBlock;

// The renderer the meshes meet: format 6 is {position, normal, set 0}; index buffers live in
// memory.
class MeshRenderer : public tln_test::SoftwareFormatRenderer {
 public:
  // Position, normal, set 0 and a tangent of four floats: 12 + 12 + 8 + 16 = 48 bytes.
  static constexpr unsigned kSoftwareFlags = 0x1 | 0x4 | 0x40 | 0x100;
  static constexpr int kSoftwareStride = 48;

  MeshRenderer() : SoftwareFormatRenderer(kSoftwareFlags, kSoftwareStride) {}
  int CreateIndexBuffer(int count, unsigned flags) override {
    // Handles count up from 3, and the vector is sized here once, so the pointer lent by
    // LockIndexBuffer stays good while further buffers are made.
    buffers[next] = std::vector<uint16_t>(static_cast<size_t>(count));
    bufferFlags[next] = flags;
    return next++;
  }
  void* LockIndexBuffer(int buffer, int, int, unsigned) override { return buffers[buffer].data(); }
  int ReleaseIndexBuffer(int buffer) override {
    // The handle is only noted down and the contents stay in the map, so the size of buffers
    // counts what was created, not what is still alive.
    released.push_back(buffer);
    return 0;
  }

  std::map<int, std::vector<uint16_t>> buffers;
  std::map<int, unsigned> bufferFlags;
  std::vector<int> released;
  int next = 3;
};

class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Current() = &renderer;
    // The lambda can capture nothing and reads Current() on each call. A test may therefore point
    // Current() at another renderer halfway through, as the format and debug drawing tests do.
    tln::SetRendererQuery([]() -> tln::IRenderer* { return Current(); });
  }
  void TearDown() override {
    tln::SetRendererQuery(nullptr);
    Current() = nullptr;
  }
  static tln::IRenderer*& Current() {
    static tln::IRenderer* r = nullptr;
    return r;
  }

  MeshRenderer renderer;
};

MeshVertexSpec V(float x, float y, float z, float u = 0, float v = 0) {
  // Only the fields the geometry needs are set. A tangent left alone comes out of the skinning
  // test as (0, 0, 0, 1), and a vertex stores one texture coordinate set unless sets is raised.
  MeshVertexSpec s;
  s.position = CVector(x, y, z);
  s.normal = CVector(0, 0, 1);
  s.uv0 = {u, v};
  return s;
}

// A static unit right triangle in z = 0, facing +z.
MeshBlockSpec Triangle() {
  MeshBlockSpec s;
  s.vertices = {V(0, 0, 0, 0, 0), V(1, 0, 0, 1, 0), V(0, 1, 0, 0, 1)};
  // One record for each vertex, without bones. The texture coordinates equal x and y, which keeps
  // the expected values in the tests easy to work out.
  s.weights.resize(3);
  s.triangles = {{0, 1, 2}};
  return s;
}

TEST(MeshBlockWriter, WritesVersionOneFieldByField) {
  MeshBlockSpec s;
  s.name = "m";
  s.type = 2;
  s.vertices = {V(1, 0, 0)};
  const Bytes b = WriteMeshBlock(s);
  // Header 212, one vertex of 80 bytes, no weights, triangles or lists, one view of 92 bytes.
  ASSERT_EQ(b.size(), 212u + 80u + 92u);
  // Each pair is a byte offset and the word expected there. The vertices start at 212 and end at
  // 292, and since the weights, triangles and lists are empty, their offsets all come out as 292,
  // where view 0 starts as well. The last pair reads the set count inside the first vertex.
  const std::vector<std::pair<size_t, int32_t>> words = {
      {0, 1},     {68, 2},    {72, 1},    {76, 0},    {92, -1},   {128, 212}, {132, 292}, {136, 292},
      {140, 292}, {152, 292}, {164, 292}, {176, 292}, {200, 0},   {204, 292}, {208, 292}, {292 + 64, 0},
      {212 + 44, 1}};
  for (const auto& [at, value] : words) EXPECT_EQ(tln_test::GetI32(b, at), value) << at;
  EXPECT_EQ(b[4], 'm');
  EXPECT_EQ(b[5], 0);
  // These are the little-endian bytes of 1.0f, the x position of the only vertex.
  const uint8_t one[4] = {0, 0, 0x80, 0x3f};
  EXPECT_EQ(std::memcmp(b.data() + 212, one, 4), 0);
}

TEST_F(MeshTest, AttachRefusesBadBlocksAndLeavesTheMeshEmpty) {
  struct Case {
    const char* name;
    // A plain function pointer, so the patches can capture nothing; that is why the offset of the
    // group records goes through a static below.
    void (*patch)(Bytes&);
    const char* line;
  };
  // The starting block is valid and small, with one triangle, two mesh bones and one group that
  // uses both. Each row changes a single thing in it, so the reason in the log belongs to that
  // change.
  auto skinned = [] {
    MeshBlockSpec s = Triangle();
    s.type = 1;
    s.boneRemap = {0, 1};
    s.weights[0] = {1, {1, 0, 0, 0}, {1, 0, 0, 0}};
    s.groupTriangles = {0};
    s.groupBones = {0, 1};
    s.palette = {0, 1};
    s.groups = {{0, 1, 0, 2, 0}};
    return WriteMeshBlock(s);
  };
  // Word 204 of the header holds the offset of the group records. Within a record the rows below
  // patch the first list entry at 8, the triangle count at 12, the bone count at 20 and the
  // palette row at 24.
  const size_t group = static_cast<size_t>(tln_test::GetI32(skinned(), 204));
  static size_t groupAt;
  groupAt = group;
  const Case cases[] = {
      {"version 2", [](Bytes& b) { tln_test::PutI32(b, 0, 2); }, "[Mesh error] Mesh block refused: version 2"},
      {"short", [](Bytes& b) { b.resize(100); }, "block shorter than its header"},
      {"name without end", [](Bytes& b) { std::memset(b.data() + 4, 'n', 64); }, "name not terminated"},
      {"negative count", [](Bytes& b) { tln_test::PutI32(b, 76, -1); }, "negative count"},
      {"vertices beyond the end", [](Bytes& b) { tln_test::PutI32(b, 72, 50); }, "vertices outside the block"},
      {"view 0 beyond the vertices", [](Bytes& b) { tln_test::PutI32(b, tln_test::GetI32(b, 208) + 64, 100); },
       "vertices outside the block"},
      {"view 0 outside", [](Bytes& b) { tln_test::PutI32(b, 208, static_cast<int32_t>(b.size())); },
       "view 0 outside the block"},
      // Its first-vertex word would be the software format word, written after these checks.
      {"view 0 over the header", [](Bytes& b) { tln_test::PutI32(b, 208, 32); }, "view 0 inside the header"},
      {"groups over the header", [](Bytes& b) { tln_test::PutI32(b, 204, 0); }, "area inside the header"},
      {"triangles over the header", [](Bytes& b) { tln_test::PutI32(b, 136, 96); }, "area inside the header"},
      // The groups' records are rewritten when the buffers are built.
      {"view 0 over the groups", [](Bytes& b) { tln_test::PutI32(b, 208, static_cast<int32_t>(groupAt)); },
       "bone groups over another area"},
      {"bone remap over the groups", [](Bytes& b) { tln_test::PutI32(b, 140, static_cast<int32_t>(groupAt)); },
       "bone groups over another area"},
      {"misaligned triangles", [](Bytes& b) { tln_test::PutI32(b, 136, tln_test::GetI32(b, 136) + 2); },
       "triangles outside the block"},
      {"triangle index at the vertex count", [](Bytes& b) { tln_test::PutI32(b, tln_test::GetI32(b, 136) + 4, 3); },
       "triangle index out of range"},
      {"five weights", [](Bytes& b) { tln_test::PutI32(b, tln_test::GetI32(b, 132), 5); },
       "weight count out of range"},
      {"weight bone beyond the mesh bones", [](Bytes& b) { tln_test::PutI32(b, tln_test::GetI32(b, 132) + 4, 2); },
       "weight bone out of range"},
      {"group of 65 bones", [](Bytes& b) { tln_test::PutI32(b, groupAt + 20, 65); }, "more than 64 bones"},
      {"group triangle out of range", [](Bytes& b) { tln_test::PutI32(b, tln_test::GetI32(b, 152), 1); },
       "bone group triangle out of range"},
      {"group list beyond the end", [](Bytes& b) { tln_test::PutI32(b, groupAt + 8, 1000); },
       "bone group triangles outside the block"},
      {"groups with more triangles than the mesh", [](Bytes& b) { tln_test::PutI32(b, groupAt + 12, 2); },
       "bone groups hold more triangles than the mesh"},
      {"palette row beyond the end", [](Bytes& b) { tln_test::PutI32(b, groupAt + 24, 1000); },
       "palette row outside the block"},
      {"groups beyond the end", [](Bytes& b) { tln_test::PutI32(b, 200, 1000); }, "bone groups outside the block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a fresh block, because a patch may shrink the bytes or move an area
    // and would spoil the next row.
    Bytes b = skinned();
    c.patch(b);
    tln_test::LogTail log;
    Mesh mesh;
    EXPECT_FALSE(mesh.Attach(b.data(), b.size()));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_TRUE(log.Has("[Mesh error] ")) << log.Text();
    // A refused mesh has to act like one that was never attached: counts of zero, no software
    // vertices and queries that answer false, rather than pointers into a block that failed its
    // checks.
    EXPECT_FALSE(mesh.IsAttached());
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    EXPECT_EQ(mesh.GetTriangleCount(), 0);
    EXPECT_FALSE(mesh.InitSoftwareVertices());
    CVector p, n;
    float d = 0;
    EXPECT_FALSE(mesh.FindClosestPoint(CVector(), p, n, d));
  }
  // The unpatched block is accepted, which shows that the refusals above come from the patches and
  // not from the block they start with.
  Bytes good = skinned();
  Mesh mesh;
  EXPECT_TRUE(mesh.Attach(good.data(), good.size()));
  EXPECT_EQ(mesh.GetVertexCount(), 3);
}

// A skinned strip of 37 vertices and 35 triangles in one bone group of three bones: long
// enough that its arrays are checked and copied many values a step, with values left over.
// Vertex i weighs (i % 5) bones; its slots past that count hold bones the mesh does not have.
MeshBlockSpec SkinnedStrip() {
  MeshBlockSpec s;
  s.type = 1;
  s.boneRemap = {0, 1, 2};
  // The remainder gives records with 0 to 4 bones in turn, so each possible count occurs several
  // times along the strip.
  for (int i = 0; i < 37; ++i) {
    s.vertices.push_back(V(static_cast<float>(i), 0, 0));
    const int count = i % 5;
    // The four slots first get numbers that would be refused if they were read, and the loop then
    // overwrites the counted ones. Vertex 7 counts two, with bones 7 % 3 = 1 and 8 % 3 = 2, and
    // keeps 1000 and 3 in its last two slots.
    tln_test::SkinWeightSpec w{count, {99, -7, 1000, 3}, {0.1f, 0.2f, 0.3f, 0.4f}};
    for (int k = 0; k < count; ++k) w.bone[static_cast<size_t>(k)] = (i + k) % 3;
    s.weights.push_back(w);
  }
  // Triangle i uses vertices i, i + 1 and i + 2, so the corner at position n of the index list is
  // n / 3 + n % 3. The buffer test relies on this formula.
  for (int i = 0; i + 2 < 37; ++i) {
    s.triangles.push_back({i, i + 1, i + 2});
    s.groupTriangles.push_back(i);
  }
  s.groupBones = {0, 1, 2};
  // The palette values differ from the bone numbers 0 to 2, so a bone number written where a
  // palette slot belongs is noticed.
  s.palette = {0x0a, 0x0b, 0x0c};
  s.groups = {{0, 35, 0, 3, 0}};
  return s;
}

// A bad value at any place of the large arrays is found with the reason of the first bad one; a
// weight record's slots past its count are not looked at.
TEST_F(MeshTest, AttachChecksEveryValueOfTheLargeArrays) {
  // True needs both the refusal and the given reason directly after the word refused, so a block
  // turned down for another cause counts as a failure.
  auto refuses = [](const MeshBlockSpec& s, const std::string& reason) {
    Bytes b = WriteMeshBlock(s);
    tln_test::LogTail log;
    Mesh mesh;
    return !mesh.Attach(b.data(), b.size()) && log.Has("refused: " + reason);
  };
  {
    // The strip as it stands is accepted, although its uncounted slots hold bones such as 99 and
    // -7.
    const MeshBlockSpec s = SkinnedStrip();
    Bytes b = WriteMeshBlock(s);
    Mesh mesh;
    EXPECT_TRUE(mesh.Attach(b.data(), b.size()));
  }
  struct Kind {
    const char* name;
    // How many positions of the array the value is tried at: 105 is 35 triangles with three
    // corners, and 4 * 37 is four slots for each weight record. The patch splits the position
    // again by division and remainder.
    size_t places;
    void (*patch)(MeshBlockSpec&, size_t place);
    const char* reason;
  };
  const Kind kinds[] = {
      {"corner at the vertex count", 105, [](MeshBlockSpec& s, size_t p) { s.triangles[p / 3][p % 3] = 37; },
       "triangle index out of range"},
      {"negative corner", 105, [](MeshBlockSpec& s, size_t p) { s.triangles[p / 3][p % 3] = -1; },
       "triangle index out of range"},
      {"count of five", 37, [](MeshBlockSpec& s, size_t p) { s.weights[p].count = 5; }, "weight count out of range"},
      {"negative count", 37, [](MeshBlockSpec& s, size_t p) { s.weights[p].count = -1; }, "weight count out of range"},
      {"counted slot beyond the bones", 4 * 37,
       [](MeshBlockSpec& s, size_t p) {
         // The count is raised to four so that the patched slot is looked at whatever the vertex
         // had before. Bone 3 is the first number past the mesh's three bones.
         s.weights[p / 4].count = 4;
         s.weights[p / 4].bone = {0, 1, 2, 0};
         s.weights[p / 4].bone[p % 4] = 3;
       },
       "weight bone out of range"},
      {"negative counted slot", 4 * 37,
       [](MeshBlockSpec& s, size_t p) {
         // Here the bad slot is the last counted one: position 6 means record 1 with a count of 3
         // and -1 in slot 2. A check that stops one slot early would let it through.
         s.weights[p / 4].count = static_cast<int32_t>(p % 4) + 1;
         s.weights[p / 4].bone = {2, 1, 0, 1};
         s.weights[p / 4].bone[p % 4] = -1;
       },
       "weight bone out of range"},
      {"group entry at the triangle count", 35, [](MeshBlockSpec& s, size_t p) { s.groupTriangles[p] = 35; },
       "bone group triangle out of range"},
      {"negative group entry", 35, [](MeshBlockSpec& s, size_t p) { s.groupTriangles[p] = -2; },
       "bone group triangle out of range"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // Trying each position in turn matters when values are checked several at a time, since a
    // mistake may show only at certain places in a step or among the values left over.
    for (size_t place = 0; place < k.places; ++place) {
      MeshBlockSpec s = SkinnedStrip();
      k.patch(s, place);
      EXPECT_TRUE(refuses(s, k.reason)) << place;
    }
  }
  // Of a bad count and a bad bone, the first record's reason.
  MeshBlockSpec boneFirst = SkinnedStrip();
  // Vertex 12 counts 12 % 5 = 2 slots, so its slot 1 is looked at. The record at 12 comes before
  // the bad count at 20 and decides the reason.
  boneFirst.weights[12].bone[1] = 3;
  boneFirst.weights[20].count = 9;
  EXPECT_TRUE(refuses(boneFirst, "weight bone out of range"));
  MeshBlockSpec countFirst = SkinnedStrip();
  countFirst.weights[12].count = 9;
  countFirst.weights[20].bone[0] = 3;
  EXPECT_TRUE(refuses(countFirst, "weight count out of range"));
}

// The large strip's buffers: rigid indices from a base past 32767 and the skinned mesh's own
// indices, each value cut to 16 bits as it is; the skin tails of every count.
TEST_F(MeshTest, LargeMeshesFillEveryIndexAndSkinTail) {
  MeshBlockSpec rigid = SkinnedStrip();
  rigid.type = 3;
  Bytes rigidBlock = WriteMeshBlock(rigid);
  Mesh r;
  ASSERT_TRUE(r.Attach(rigidBlock.data(), rigidBlock.size()));
  std::vector<uint8_t> vertices(37 * 12);
  // One index more than the 105 needed, filled with 0xeeee, catches a write past the end.
  std::vector<uint16_t> indices(105 + 1, 0xeeee);
  // The base is 65499, and the last vertex, 36, lands on 65535, the largest 16-bit index. The
  // values are past 32767, so a conversion that treats them as signed 16-bit numbers would go
  // wrong.
  ASSERT_EQ(r.FillBuffers(vertices.data(), indices.data(), 0x1, 12, 65536 - 37), 0);
  for (size_t i = 0; i < 105; ++i) EXPECT_EQ(indices[i], 65536 - 37 + i / 3 + i % 3) << i;
  EXPECT_EQ(indices[105], 0xeeee);

  Bytes skinnedBlock = WriteMeshBlock(SkinnedStrip());
  Mesh k;
  ASSERT_TRUE(k.Attach(skinnedBlock.data(), skinnedBlock.size()));
  // With a single group no vertex has to be copied, so the count stays at the mesh's 37.
  ASSERT_EQ(k.CountSkinnedVertices(), 37);
  constexpr size_t kStride = 12 + Mesh::kSkinTailSize;
  std::vector<uint8_t> skinned(37 * kStride, 0xee);
  ASSERT_EQ(k.FillBuffers(skinned.data(), indices.data(), 0x1, static_cast<int>(kStride), 0), 0);
  // One buffer for two filled meshes: the rigid mesh writes only to the memory it is given, while
  // the skinned one also makes an index buffer of its own.
  ASSERT_EQ(renderer.buffers.size(), 1u);
  const std::vector<uint16_t>& own = renderer.buffers.begin()->second;
  ASSERT_EQ(own.size(), 105u);
  for (size_t i = 0; i < 105; ++i) {
    // The group numbers its vertices in the order the corners first name them. In a strip that is
    // the block's own order, so here the group's indices and the mesh's own ones are equal.
    EXPECT_EQ(own[i], i / 3 + i % 3) << i;
    EXPECT_EQ(indices[i], i / 3 + i % 3) << i;
  }
  const float weights[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  for (size_t v = 0; v < 37; ++v) {
    SCOPED_TRACE(v);
    // The tail follows the 12 bytes of position: four float weights in 16 bytes, then four palette
    // slots of one byte.
    const uint8_t* tail = skinned.data() + v * kStride + 12;
    const size_t count = v % 5;
    float w[4];
    std::memcpy(w, tail, sizeof w);
    std::vector<uint8_t> slots(4, 0);
    for (size_t q = 0; q < count; ++q) {
      EXPECT_EQ(w[q], weights[q]);
      slots[q] = static_cast<uint8_t>(0x0a + (v + q) % 3);
    }
    // The block holds 0.1 to 0.4 in all four places of each record, so zeros here show that
    // uncounted weights are dropped and not copied along.
    for (size_t q = count; q < 4; ++q) EXPECT_EQ(w[q], 0.0f);
    EXPECT_EQ(std::vector<uint8_t>(tail + 16, tail + 20), slots);
  }
}

TEST_F(MeshTest, AccessorsReadTheBlockAndAMisalignedOneFromACopy) {
  MeshBlockSpec s = Triangle();
  s.name = "hull";
  s.skeletonBone = 4;
  s.views = {{0, Aabb(CVector(-1, -2, -3), CVector(1, 2, 3))}};
  const Bytes block = WriteMeshBlock(s);
  // The block is placed one byte into the buffer, so its words cannot lie on multiples of four.
  std::vector<uint8_t> storage(block.size() + 1);
  std::memcpy(storage.data() + 1, block.data(), block.size());
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(storage.data() + 1, block.size()));
  // The triangle pointer is aligned although the bytes passed in were not, so it must point into a
  // copy held by the mesh.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh.GetTriangles()) % 4, 0u);
  CStr name;
  mesh.GetName(name);
  EXPECT_STREQ(name.c_str(), "hull");
  EXPECT_EQ(mesh.GetType(), 3);
  EXPECT_EQ(mesh.GetBoneIndex(), 4);
  EXPECT_EQ(mesh.GetTriangles()[2], 2);
  EXPECT_EQ(mesh.GetBoundingBox().min.y, -2.0f);
  EXPECT_EQ(mesh.GetBoundingBox().max.z, 3.0f);
  EXPECT_EQ(mesh.GetVertexStride(), 80);
  EXPECT_EQ(mesh.GetTriangleStride(), 12);
}

// Reads n floats written by the vertex query.
std::vector<float> Floats(const uint8_t* bytes, const uint8_t* end) {
  // The query returns the end of what it wrote, and the distance to the start in bytes, divided by
  // four, gives the number of floats.
  std::vector<float> out(static_cast<size_t>(end - bytes) / 4);
  std::memcpy(out.data(), bytes, out.size() * 4);
  return out;
}

TEST_F(MeshTest, VertexQueryTable) {
  MeshBlockSpec s;
  s.type = 1;
  // Two views of two vertices: view 1 moved by (2, 0, 0) with other texture coordinates.
  MeshVertexSpec a = V(1, 2, 3, 0.25f, 0.5f);
  a.colour = 0x102000ff;
  a.tangent = {1, 0, 0, -1};
  MeshVertexSpec twoSets = V(0, 0, 0, 0.1f, 0.2f);
  twoSets.sets = 2;
  twoSets.uv1 = {0.7f, 0.8f};
  MeshVertexSpec a1 = V(3, 2, 3, 0.75f, 1.0f);
  a1.colour = 0x3040ff00;
  a1.tangent = {0, 1, 0, 1};
  // Four records serve two vertices: view 0 reads records 0 and 1, view 1 reads records 2 and 3.
  // The vertex count is set apart, as it would otherwise not match the number of records.
  s.vertices = {a, twoSets, a1, twoSets};
  s.vertexCount = 2;
  s.views = {{0, Aabb()}, {2, Aabb()}};
  s.boneRemap = {1, 0};
  // Vertex 0: half on mesh bone 0 (skeleton bone 1), half on mesh bone 1 (skeleton bone 0).
  s.weights = {{2, {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}}, {0, {}, {}}};
  const Bytes block = WriteMeshBlock(s);
  // The mesh works on a copy, and the original stays behind to be compared at the end.
  Bytes b = block;
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
  // Skinning adds the weighted results. Point (1, 2, 3) becomes (1, 22, 3) by bone 1 and (11, 2,
  // 3) by bone 0, and half of each gives (6, 12, 3).
  Matrix44 bones[2];
  bones[0]._41 = 10;  // skeleton bone 0 moves by x 10
  bones[1]._42 = 20;  // skeleton bone 1 by y 20
  struct Case {
    const char* name;
    unsigned flags;
    int vertex, viewA, viewB;
    float t;
    bool skinned;
    const Matrix44* bones;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"set 0 asked twice from one set", 0x40 | 0x80, 0, 0, 0, 0, false, nullptr, {0.25f, 0.5f, 0.25f, 0.5f}},
      {"set 1 alone from one set", 0x80, 0, 0, 0, 0, false, nullptr, {0, 0}},
      {"set 1 of two sets", 0x40 | 0x80, 1, 0, 0, 0, false, nullptr, {0.1f, 0.2f, 0.7f, 0.8f}},
      {"equal views ignore t", 0x1 | 0x40, 0, 1, 1, 0.37f, false, nullptr, {3, 2, 3, 0.75f, 1.0f}},
      {"between two views", 0x1 | 0x40, 0, 0, 1, 0.5f, false, nullptr, {2, 2, 3, 0.5f, 0.75f}},
      {"tangent with the first view's handedness", 0x100, 0, 0, 1, 0.5f, false, nullptr, {0.5f, 0.5f, 0, -1}},
      {"null bones: unskinned", 0x1, 0, 0, 0, 0, true, nullptr, {1, 2, 3}},
      {"skinned points", 0x1, 0, 0, 0, 0, true, bones, {6, 12, 3}},
      {"skinned directions have no translation", 0x4, 0, 0, 0, 0, true, bones, {0, 0, 1}},
      {"no weights: the zero position", 0x1, 1, 0, 0, 0, true, bones, {0, 0, 0}},
      {"skinning asked off", 0x1, 0, 0, 0, 0, false, bones, {1, 2, 3}},
  };
  // The flags choose the fields, which are written one after another without gaps. Between views
  // each value is mixed by t, so x goes from 1 to 3 and gives 2 at one half; the mixed tangent
  // (0.5, 0.5, 0) is not brought back to length 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Enough for one vertex with every field: 12 + 12 + 4 + 8 + 8 + 16 = 60 bytes.
    uint8_t out[64] = {};
    const uint8_t* end = mesh.GetVertexAttributes(out, c.flags, c.vertex, c.viewA, c.viewB, c.t, c.skinned, c.bones);
    const std::vector<float> got = Floats(out, end);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << i;
  }
  // The colour of two views mixes channel by channel, each truncated: 0x10 .. 0x30, 0x20 .. 0x40,
  // 0x00 .. 0xff, 0xff .. 0x00 (mixing the whole words would carry between channels).
  uint8_t out[4];
  mesh.GetVertexAttributes(out, 0x10, 0, 0, 1, 0.5f, false, nullptr);
  uint32_t colour;
  std::memcpy(&colour, out, 4);
  EXPECT_EQ(colour, 0x20307f7fu);
  EXPECT_EQ(b, block) << "queries leave the block alone";
}

TEST_F(MeshTest, SoftwareVerticesAreInTheRenderersFormatSix) {
  Bytes b = WriteMeshBlock(Triangle());
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
  ASSERT_TRUE(mesh.InitSoftwareVertices());
  // The format number, the flags and the stride are written into the attached block itself, so the
  // caller's bytes must be writable and must outlive the mesh's use of them.
  EXPECT_EQ(tln_test::GetI32(b, 96), 6);
  EXPECT_EQ(static_cast<unsigned>(tln_test::GetI32(b, 100)), MeshRenderer::kSoftwareFlags);
  EXPECT_EQ(tln_test::GetI32(b, 104), MeshRenderer::kSoftwareStride);
  const uint8_t* v = mesh.GetSoftwareVertices() + 2 * MeshRenderer::kSoftwareStride;
  float f[8];
  std::memcpy(f, v, sizeof f);
  EXPECT_EQ(f[1], 1.0f);  // position y of vertex 2
  EXPECT_EQ(f[5], 1.0f);  // normal z
  EXPECT_EQ(f[7], 1.0f);  // v of set 0

  // A renderer without format 6 leaves the mesh without software vertices, said in the log.
  struct Bare : MeshRenderer {
    // Only the question about the format fails; the rest of the renderer works as before, so the
    // refusal has a single cause.
    bool GetVertexFormatInfo(int, unsigned*, int*) override { return false; }
  } bare;
  Current() = &bare;
  tln_test::LogTail log;
  Mesh other;
  Bytes again = WriteMeshBlock(Triangle());
  ASSERT_TRUE(other.Attach(again.data(), again.size()));
  EXPECT_FALSE(other.InitSoftwareVertices());
  EXPECT_TRUE(log.Has("[Mesh error] "));
  EXPECT_EQ(other.GetSoftwareVertices(), nullptr);
}

TEST_F(MeshTest, SoftwareSkinningMovesPositionsNormalsAndTangents) {
  MeshBlockSpec s = Triangle();
  s.type = 1;
  s.boneRemap = {1};
  s.vertices[1].tangent = {1, 0, 0, -1};
  // The three records cover a full weight, a lone weight of one half and no bones, which show that
  // weights are used as stored and not scaled up to a sum of 1.
  s.weights = {{1, {0, 0, 0, 0}, {1, 0, 0, 0}}, {1, {0, 0, 0, 0}, {0.5f, 0, 0, 0}}, {0, {}, {}}};
  Bytes b = WriteMeshBlock(s);
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
  ASSERT_TRUE(mesh.InitSoftwareVertices());
  // Skeleton bone 1 turns a quarter about z (x to y) and moves by (0, 0, 5).
  Matrix44 bones[2];
  bones[1].SetRotationZ(1.5707963f);
  bones[1]._43 = 5.0f;
  // Vertex 1 goes from (1, 0, 0) to (0, 1, 5) and its weight halves that to (0, 0.5, 2.5). Normal
  // and tangent are halved too and get no translation, while the handedness -1 is kept. Vertex 2
  // has no bones and collapses to zero, but its texture coordinates remain.
  mesh.SkinSoftware(bones);
  struct Want {
    int vertex;
    std::vector<float> floats;  // position, normal, set 0, tangent with handedness
  };
  const Want wants[] = {{0, {0, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
                        {1, {0, 0.5f, 2.5f, 0, 0, 0.5f, 1, 0, 0, 0.5f, 0, -1}},
                        {2, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.vertex);
    float f[12];
    std::memcpy(f, mesh.GetSoftwareVertices() + MeshRenderer::kSoftwareStride * w.vertex, sizeof f);
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(f[i], w.floats[i], 1e-6f) << i;
  }
  // The whole-mesh query packs the same positions.
  std::vector<float> positions(9);
  // The positions are packed three floats to a vertex, so elements 4 and 5 are y and z of vertex
  // 1.
  mesh.GetAllVertexPositions(reinterpret_cast<uint8_t*>(positions.data()), 0, 0, 0.0f, true, bones);
  EXPECT_NEAR(positions[4], 0.5f, 1e-6f);
  EXPECT_NEAR(positions[5], 2.5f, 1e-6f);
  CVector normal;
  mesh.GetVertexNormal(normal, 1, 0, 0, 0.0f, true, bones);
  EXPECT_NEAR(normal.z, 0.5f, 1e-6f);
}

TEST_F(MeshTest, RigidMeshesFillVerticesAndIndicesFromTheBase) {
  MeshBlockSpec s = Triangle();
  s.vertices.push_back(V(1, 1, 0, 1, 1));
  s.weights.resize(4);
  s.triangles.push_back({1, 3, 2});
  Bytes b = WriteMeshBlock(s);
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
  // A stride of 20 holds the position in 12 bytes and one texture coordinate set in 8.
  std::vector<uint8_t> vertices(4 * 20, 0xee);
  std::vector<uint16_t> indices(6, 0xeeee);
  EXPECT_EQ(mesh.FillBuffers(vertices.data(), indices.data(), 0x1 | 0x40, 20, 100), 0);
  // The base of 100 is added to each corner, because the mesh's vertices start at that place in
  // the shared buffer.
  EXPECT_EQ(indices, (std::vector<uint16_t>{100, 101, 102, 101, 103, 102}));
  float f[5];
  std::memcpy(f, vertices.data() + 3 * 20, sizeof f);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 1.0f);
  EXPECT_EQ(f[4], 1.0f);
  // Past 16-bit indices: refused and said.
  tln_test::LogTail log;
  // The last vertex would be 65533 + 3 = 65536, one more than 16 bits can hold. A base of 65532
  // ends exactly at 65535 and is accepted below.
  EXPECT_EQ(mesh.FillBuffers(vertices.data(), indices.data(), 0x1 | 0x40, 20, 65533), -1);
  EXPECT_TRUE(log.Has("[Mesh error] 4 vertices from 65533 do not fit 16-bit indices")) << log.Text();
  EXPECT_EQ(mesh.FillBuffers(vertices.data(), indices.data(), 0x1 | 0x40, 20, 65532), 0);
  EXPECT_EQ(indices[4], 65535);
}

TEST_F(MeshTest, TangentFrameLayoutWritesThreeVerticesPerTriangle) {
  MeshBlockSpec s = Triangle();
  // A second triangle whose texture coordinates lie on one line: det 0.
  s.vertices.push_back(V(5, 5, 0, 0.5f, 0.5f));
  s.vertices[0].uv0 = {0, 0};
  s.weights.resize(4);
  // Two corners name the same vertex, so the two texture edges are equal and their determinant is
  // zero.
  s.triangles.push_back({0, 3, 3});
  Bytes b = WriteMeshBlock(s);
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
  // Each corner gets a vertex of its own, 2 * 3 = 6, with 14 floats: position, normal, texture
  // coordinates, tangent and binormal.
  std::vector<float> vertices(6 * 14, -7.0f);
  std::vector<uint16_t> indices(6);
  EXPECT_EQ(mesh.FillBuffers(reinterpret_cast<uint8_t*>(vertices.data()), indices.data(), 0x1 | 0x4 | 0x40 | 0x800,
                             56, 10),
            2);
  // Since corners are not shared, the indices simply count up from the base, whatever the
  // triangles in the block say.
  EXPECT_EQ(indices, (std::vector<uint16_t>{10, 11, 12, 13, 14, 15}));
  // Corner d of triangle 0: position (1, 0, 0), normal, uv (1, 0), tangent dP1 = (1, 0, 0) and
  // binormal dP2 = (0, 1, 0) (det 1).
  const std::vector<float> corner(vertices.begin() + 14, vertices.begin() + 28);
  // Triangle 0 has texture coordinates equal to x and y, so the directions of growing u and v are
  // the axes themselves.
  EXPECT_EQ(corner, (std::vector<float>{1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0}));
  // Triangle 1's frame is zero.
  for (int i = 8; i < 14; ++i) EXPECT_EQ(vertices[3 * 14 + static_cast<size_t>(i)], 0.0f) << i;
}

TEST_F(MeshTest, SkinnedLayoutCopiesSharedVerticesIntoEachGroup) {
  MeshBlockSpec s;
  s.type = 1;
  s.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 1, 0)};
  s.triangles = {{0, 1, 2}, {1, 3, 2}};
  s.boneRemap = {5, 6, 7};
  // Vertex 2, shared by both groups, has three weights.
  s.weights = {{1, {0, 0, 0, 0}, {1, 0, 0, 0}},
               {1, {1, 0, 0, 0}, {1, 0, 0, 0}},
               {3, {0, 1, 2, 0}, {0.5f, 0.25f, 0.25f, 0}},
               {1, {2, 0, 0, 0}, {1, 0, 0, 0}}};
  // Group A takes list entry 1 (triangle 1), group B entry 2 (triangle 0).
  s.groupTriangles = {0, 1, 0};
  s.groupBones = {6, 7, 5, 6};
  // Palette row 0 for group A, row 3 for B: slot of mesh bone b = low byte of entry row + b.
  s.palette = {0x100, 0x201, 0x302, 0x400, 0x501, 0x602};
  // A record holds the first list entry, the number of triangles, the first group bone, the number
  // of bones and the palette row.
  s.groups = {{1, 1, 0, 2, 0}, {2, 1, 2, 2, 3}};
  Bytes b = WriteMeshBlock(s);
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
  // Each group needs its own copy of a vertex because the palette slots in the tail count within
  // that group. Vertices 1 and 2 are used by both, so four vertices become six.
  EXPECT_EQ(mesh.CountSkinnedVertices(), 6);
  constexpr int kStride = 12 + 20;
  std::vector<uint8_t> vertices(6 * kStride, 0xee);
  std::vector<uint16_t> indices(6, 0xeeee);
  EXPECT_EQ(mesh.FillBuffers(vertices.data(), indices.data(), 0x1, kStride, 0), 0);
  // Each group numbers its own vertices from 0 in corner order.
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 0, 1, 2}));
  // Filling gives each group its place in the shared vertices. It also moves firstTriangle from
  // the list entries 1 and 2 to 0 and 1, the places where the groups' indices were written.
  const Mesh::BoneGroup a = mesh.GetBoneGroup(0), g = mesh.GetBoneGroup(1);
  EXPECT_EQ(a.vertexBase, 0);
  EXPECT_EQ(a.vertexCount, 3);
  EXPECT_EQ(g.vertexBase, 3);
  EXPECT_EQ(g.vertexCount, 3);
  EXPECT_EQ(a.firstTriangle, 0);
  EXPECT_EQ(g.firstTriangle, 1);
  struct Copy {
    int place;
    float x, y;
    std::vector<float> weights;
    std::vector<uint8_t> slots;
  };
  // Group A: vertices 1, 3, 2; group B: 0, 1, 2. Vertex 2 appears in both with its palette
  // slots of each group's row.
  const Copy copies[] = {{0, 1, 0, {1, 0, 0, 0}, {1, 0, 0, 0}},
                         {2, 0, 1, {0.5f, 0.25f, 0.25f, 0}, {0, 1, 2, 0}},
                         {3, 0, 0, {1, 0, 0, 0}, {0, 0, 0, 0}},
                         {5, 0, 1, {0.5f, 0.25f, 0.25f, 0}, {0, 1, 2, 0}}};
  // For the copy of vertex 2 in group B, mesh bones 0, 1 and 2 read the entries 3, 4 and 5, which
  // are 0x400, 0x501 and 0x602, and their low bytes give the slots 0, 1 and 2.
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.place);
    const uint8_t* v = vertices.data() + kStride * c.place;
    float f[7];
    std::memcpy(f, v, sizeof f);
    EXPECT_EQ(f[0], c.x);
    EXPECT_EQ(f[1], c.y);
    EXPECT_EQ(std::vector<float>(f + 3, f + 7), c.weights);
    EXPECT_EQ(std::vector<uint8_t>(v + 28, v + 32), c.slots);
  }
  // The mesh's own index buffer holds the plain triangles.
  ASSERT_EQ(renderer.buffers.size(), 1u);
  // These indices name the block's vertices and not the copies, which is what a draw of the whole
  // mesh needs.
  EXPECT_EQ(renderer.buffers.begin()->second, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
  // Filled again (buffers rebuilt), the groups still read their own triangles.
  std::vector<uint16_t> again(6);
  // The first filling has rewritten the group records, so a second one that took firstTriangle for
  // a list entry would read the wrong triangles.
  mesh.FillBuffers(vertices.data(), again.data(), 0x1, kStride, 0);
  EXPECT_EQ(again, indices);
}

// Every set of the six attribute flags is written by the rigid and skinned layouts and the
// software vertices byte for byte as the vertex query writes it from view 0: the fields' order,
// set 1 standing in for itself or falling back to set 0 (zeros without set 0), view 0's own
// first record, and nothing past the attributes but the skin tail.
TEST_F(MeshTest, EveryAttributeSetIsWrittenAsTheVertexQueryWritesIt) {
  MeshVertexSpec one = V(1, 2, 3, 0.25f, 0.5f);
  one.normal = CVector(0, 1, 0);
  one.colour = 0x11223344;
  one.tangent = {1, 0, 0, -1};
  MeshVertexSpec two = V(4, 5, 6, 0.1f, 0.2f);
  two.sets = 2;
  two.uv1 = {0.7f, 0.8f};
  two.colour = 0x55667788;
  two.tangent = {0, 0, 1, 1};
  MeshBlockSpec rigid;
  // View 0 starts at record 1; record 0 belongs to no vertex of it.
  rigid.vertices = {V(9, 9, 9, 9, 9), one, two, one};
  // There are four records but three vertices, because view 0 begins at record 1. A reader that
  // ignores the view's start would copy the nines of record 0.
  rigid.vertexCount = 3;
  rigid.views = {{1, Aabb()}};
  // Weights go by vertex and not by record, so three are enough. They cover one bone, two bones
  // and none.
  rigid.weights = {{1, {1, 0, 0, 0}, {1, 0, 0, 0}}, {2, {0, 1, 0, 0}, {0.75f, 0.25f, 0, 0}}, {0, {}, {}}};
  rigid.triangles = {{0, 1, 2}};
  rigid.boneRemap = {0, 1};
  MeshBlockSpec skinned = rigid;
  skinned.type = 1;
  skinned.groupTriangles = {0};
  skinned.groupBones = {0, 1};
  // The low bytes 3 and 4 are the slots of mesh bones 0 and 1; the high byte 7 or 8 must not
  // appear in a tail.
  skinned.palette = {0x703, 0x804};
  skinned.groups = {{0, 1, 0, 2, 0}};
  Bytes rigidBlock = WriteMeshBlock(rigid), skinnedBlock = WriteMeshBlock(skinned);
  Mesh r, k;
  ASSERT_TRUE(r.Attach(rigidBlock.data(), rigidBlock.size()));
  ASSERT_TRUE(k.Attach(skinnedBlock.data(), skinnedBlock.size()));
  constexpr unsigned kBits[] = {0x1, 0x4, 0x10, 0x40, 0x80, 0x100};
  // Six flags give 64 sets. The empty one is tried as well, with no attribute bytes and a stride
  // that holds only the padding.
  for (unsigned set = 0; set < 64; ++set) {
    unsigned flags = 0;
    for (unsigned b = 0; b < 6; ++b) flags |= (set >> b & 1u) != 0 ? kBits[b] : 0u;
    SCOPED_TRACE(flags);
    std::vector<std::vector<uint8_t>> want;
    for (int v = 0; v < 3; ++v) {
      uint8_t out[64];
      // The query's return value serves as the end of the range, so each expected vertex is
      // exactly as long as what was written.
      want.emplace_back(out, r.GetVertexAttributes(out, flags, v, 0, 0, 0.0f, false, nullptr));
    }
    // The number of bytes depends on the flags alone, so the first vertex gives the size for all
    // three.
    const size_t size = want[0].size();
    // Rigid: four bytes of room after each vertex stay untouched.
    const size_t stride = size + 4;
    std::vector<uint8_t> vertices(3 * stride, 0xee);
    std::vector<uint16_t> indices(3);
    ASSERT_EQ(r.FillBuffers(vertices.data(), indices.data(), flags, static_cast<int>(stride), 0), 0);
    for (size_t v = 0; v < 3; ++v) {
      EXPECT_EQ(std::vector<uint8_t>(vertices.begin() + v * stride, vertices.begin() + v * stride + size), want[v]) << v;
      EXPECT_EQ(std::vector<uint8_t>(vertices.begin() + v * stride + size, vertices.begin() + (v + 1) * stride),
                std::vector<uint8_t>(4, 0xee))
          << v;
    }
    // Skinned: the attributes, then weights and palette slots (zeros past the vertex's count).
    const size_t skinStride = size + Mesh::kSkinTailSize;
    std::vector<uint8_t> skinnedVertices(3 * skinStride, 0xee);
    // The skinned mesh has a single group and its triangle names the vertices in order, so the
    // copies can be compared with vertices 0, 1 and 2 directly.
    ASSERT_EQ(k.FillBuffers(skinnedVertices.data(), indices.data(), flags, static_cast<int>(skinStride), 0), 0);
    const float tailWeights[3][4] = {{1, 0, 0, 0}, {0.75f, 0.25f, 0, 0}, {0, 0, 0, 0}};
    // Vertex 0 hangs on mesh bone 1 and gets slot 4; vertex 1 uses bones 0 and 1 and gets 3 and 4.
    // The unused places are zero, not the slot of bone 0, which is 3.
    const std::vector<uint8_t> slots[3] = {{4, 0, 0, 0}, {3, 4, 0, 0}, {0, 0, 0, 0}};
    for (size_t v = 0; v < 3; ++v) {
      const uint8_t* at = skinnedVertices.data() + v * skinStride;
      EXPECT_EQ(std::vector<uint8_t>(at, at + size), want[v]) << v;
      float weights[4];
      std::memcpy(weights, at + size, sizeof weights);
      EXPECT_EQ(std::vector<float>(weights, weights + 4), std::vector<float>(tailWeights[v], tailWeights[v] + 4)) << v;
      EXPECT_EQ(std::vector<uint8_t>(at + size + 16, at + skinStride), slots[v]) << v;
    }
    // The software vertices, for the sets the renderer may give (position and normal), zero
    // past the attributes.
    if ((flags & 0x5) != 0x5) continue;
    // The same mesh builds its software vertices again after each change of format, so the new
    // flags and stride must replace the ones from the round before.
    renderer.softwareFlags = flags;
    renderer.softwareStride = static_cast<int>(stride);
    ASSERT_TRUE(r.InitSoftwareVertices());
    const uint8_t* software = r.GetSoftwareVertices();
    for (size_t v = 0; v < 3; ++v) {
      EXPECT_EQ(std::vector<uint8_t>(software + v * stride, software + v * stride + size), want[v]) << v;
      // Unlike FillBuffers, which leaves the padding as it found it, the software vertices are
      // zero there.
      EXPECT_EQ(std::vector<uint8_t>(software + v * stride + size, software + (v + 1) * stride),
                std::vector<uint8_t>(4, 0))
          << v;
    }
  }
}

// The skinned ranges are the attached block's: a mesh attached again counts the new block's
// groups, and filling after counting keeps them.
TEST_F(MeshTest, SkinnedRangesFollowTheAttachedBlock) {
  MeshBlockSpec s;
  s.type = 1;
  s.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  s.weights = {{1, {0, 0, 0, 0}, {1, 0, 0, 0}}, {1, {0, 0, 0, 0}, {1, 0, 0, 0}}, {1, {0, 0, 0, 0}, {1, 0, 0, 0}}};
  s.triangles = {{0, 1, 2}, {2, 1, 0}};
  s.boneRemap = {0};
  s.groupTriangles = {0, 1};
  s.groupBones = {0};
  s.palette = {0};
  s.groups = {{0, 1, 0, 1, 0}};
  MeshBlockSpec two = s;
  // The second block differs only in an extra group for triangle 1, so a count of 6 can come only
  // from reading the new records.
  two.groups = {{0, 1, 0, 1, 0}, {1, 1, 0, 1, 0}};
  Bytes first = WriteMeshBlock(s), second = WriteMeshBlock(two);
  Mesh mesh;
  ASSERT_TRUE(mesh.Attach(first.data(), first.size()));
  EXPECT_EQ(mesh.CountSkinnedVertices(), 3);
  ASSERT_TRUE(mesh.Attach(second.data(), second.size()));
  // The ranges have already been counted for the first block. If they were kept when the mesh is
  // attached again, this would still answer 3.
  EXPECT_EQ(mesh.CountSkinnedVertices(), 6);
  std::vector<uint8_t> vertices(6 * 32);
  std::vector<uint16_t> indices(6);
  ASSERT_EQ(mesh.FillBuffers(vertices.data(), indices.data(), 0x1, 32, 0), 0);
  // Counting again after the filling gives the same result, although the filling rewrites the
  // group records from which the ranges come.
  EXPECT_EQ(mesh.CountSkinnedVertices(), 6);
  EXPECT_EQ(mesh.GetBoneGroup(1).vertexBase, 3);
  EXPECT_EQ(mesh.GetBoneGroup(1).vertexCount, 3);
  EXPECT_EQ(mesh.GetBoneGroup(1).firstTriangle, 1);
}

TEST_F(MeshTest, DestructionReleasesTheIndexBuffers) {
  MeshBlockSpec s = Triangle();
  s.type = 4;
  Bytes b = WriteMeshBlock(s);
  {
    // The inner scope ends the mesh's life while the renderer can still be reached; in TearDown
    // the query is taken away.
    Mesh mesh;
    ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
    ASSERT_TRUE(mesh.InitSoftwareVertices());
    ASSERT_EQ(renderer.buffers.size(), 1u);
    // A triangle has three indices, and a cloth keeps room for its back side too, which makes six.
    EXPECT_EQ(renderer.buffers.begin()->second.size(), 6u);
    // The cloth already got its index buffer with the software vertices, so this call must not
    // make another. It is given no memory to write to.
    mesh.FillBuffers(nullptr, nullptr, 0x1, 12, 0);
    EXPECT_EQ(renderer.buffers.size(), 1u) << "the cloth's buffer is made once";
  }
  EXPECT_EQ(renderer.released, (std::vector<int>{3}));
}

// ---- Queries ----

class MeshQueryTest : public MeshTest {
 protected:
  void Load(const MeshBlockSpec& s) {
    // The bytes are replaced before the mesh is attached to them, so nothing may query the mesh
    // between these two steps. Tests that call Load in a loop use the same mesh for one block
    // after another.
    bytes = WriteMeshBlock(s);
    ASSERT_TRUE(mesh.Attach(bytes.data(), bytes.size()));
    // The geometric queries work on the software vertices, which is why they are built here as
    // part of loading.
    ASSERT_TRUE(mesh.InitSoftwareVertices());
  }
  Bytes bytes;
  Mesh mesh;
};

TEST_F(MeshQueryTest, RayPickFacingThresholdAndFallbacks) {
  MeshBlockSpec s;
  // Triangle 0 in z = 0 facing +z; triangle 1 tilted 70 degrees away from a ray going down, at
  // z = 1 over the same spot.
  const float c70 = std::cos(70.0f * 3.14159265f / 180.0f), s70 = std::sin(70.0f * 3.14159265f / 180.0f);
  s.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(-1, -1, 1), V(2, -1, 1), V(-1, 2, 1)};
  // The corners of triangle 1 all lie at z = 1, so the tilt exists only in the stored normals. The
  // threshold is compared with these normals: cos 70 degrees is about 0.34, which fails 0.5 and
  // passes 0.3.
  for (int i = 3; i < 6; ++i) s.vertices[static_cast<size_t>(i)].normal = CVector(s70, 0, c70);
  s.weights.resize(6);
  s.triangles = {{0, 1, 2}, {3, 4, 5}};
  Load(s);
  CVector point, normal;
  EXPECT_TRUE(mesh.RayPick(CVector(0.2f, 0.2f, 2), CVector(0, 0, -1), 0.5f, point, normal));
  EXPECT_NEAR(point.z, 0.0f, 1e-6f) << "the steep triangle above is ignored";
  // With threshold 0.3 (72.5 degrees) the tilted one counts and is nearer.
  EXPECT_TRUE(mesh.RayPick(CVector(0.2f, 0.2f, 2), CVector(0, 0, -1), 0.3f, point, normal));
  EXPECT_NEAR(point.z, 1.0f, 1e-6f);
  // A miss: the centroid of the most facing triangle, and false.
  point = CVector(9, 9, 9);
  EXPECT_FALSE(mesh.RayPick(CVector(5, 5, 2), CVector(0, 0, -1), 0.5f, point, normal));
  // The centroid of triangle 0 is (1/3, 1/3, 0). So a false result can still change the outputs,
  // and callers must go by the return value.
  EXPECT_NEAR(point.x, 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(point.y, 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(normal.z, 1.0f, 1e-6f);
  // From the surface itself (t = 0): the first hit is not kept.
  EXPECT_FALSE(mesh.RayPick(CVector(0.2f, 0.2f, 0), CVector(0, 0, -1), 0.5f, point, normal));
  // Nothing faces a ray going up: the outputs stay.
  point = CVector(9, 9, 9);
  EXPECT_FALSE(mesh.RayPick(CVector(0.2f, 0.2f, -2), CVector(0, 0, 1), 0.5f, point, normal));
  EXPECT_EQ(point.x, 9.0f);
}

TEST_F(MeshQueryTest, ClosestPointsAndSegmentHits) {
  MeshBlockSpec s;
  s.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, -1), V(1, 0, -1), V(0, 1, -1)};
  s.weights.resize(6);
  // The farther triangle comes first and the nearest one is stored twice, so the list has to drop
  // an early entry and then meet an equal distance.
  s.triangles = {{3, 4, 5}, {0, 1, 2}, {0, 1, 2}};
  Load(s);
  CVector point, normal, segmentPoint;
  float distance = 0;
  ASSERT_TRUE(mesh.FindClosestPoint(CVector(0.2f, 0.3f, 2), point, normal, distance));
  // The triangles lie at z = 0 and z = -1. From z = 2 the upper one is at distance 2, and from the
  // segment's lower end at z = 1 it is at distance 1.
  EXPECT_NEAR(distance, 2.0f, 1e-5f);
  EXPECT_NEAR(point.y, 0.3f, 1e-6f);
  ASSERT_TRUE(mesh.FindSegmentClosestPoint(CVector(0.2f, 0.3f, 3), CVector(0.2f, 0.3f, 1), point, normal,
                                           segmentPoint, distance));
  EXPECT_NEAR(distance, 1.0f, 1e-5f);
  EXPECT_NEAR(segmentPoint.z, 1.0f, 1e-6f);
  // Tolerance 0: only strictly nearer hits replace the list; the equal copy stays out.
  std::vector<CVector> points, normals, segmentPoints;
  ASSERT_TRUE(mesh.CollectSegmentHits(CVector(0.2f, 0.3f, 3), CVector(0.2f, 0.3f, 1), points, normals, segmentPoints,
                                      distance, 0.0f));
  EXPECT_EQ(points.size(), 1u);
  EXPECT_NEAR(points[0].z, 0.0f, 1e-6f);
  // The lists are emptied by hand, so the size checked next comes from the second call alone.
  points.clear();
  normals.clear();
  segmentPoints.clear();
  ASSERT_TRUE(mesh.CollectSegmentHits(CVector(0.2f, 0.3f, 3), CVector(0.2f, 0.3f, 1), points, normals, segmentPoints,
                                      distance, 0.01f));
  // Within a tolerance of 0.01 both copies at distance 1 are kept. The triangle at z = -1 is 2
  // away and is dropped once they are found.
  EXPECT_EQ(points.size(), 2u);

  // Without triangles nothing is found and the outputs stay.
  Mesh empty;
  MeshBlockSpec none;
  none.vertices = {V(0, 0, 0)};
  none.weights.resize(1);
  Bytes b = WriteMeshBlock(none);
  ASSERT_TRUE(empty.Attach(b.data(), b.size()));
  ASSERT_TRUE(empty.InitSoftwareVertices());
  point = CVector(9, 9, 9);
  distance = 9;
  EXPECT_FALSE(empty.FindClosestPoint(CVector(), point, normal, distance));
  EXPECT_EQ(point.x, 9.0f);
  EXPECT_EQ(distance, 9.0f);
}

// One triangle of a test surface over the spot (0.2, 0.2): its height, how it is wound and the
// normal its three corners carry (which tells the triangles apart in the results).
enum class Winding { kUp, kDown, kDegenerate };
struct Layer {
  float z;
  Winding winding;
  CVector normal;
};

MeshBlockSpec Layers(const std::vector<Layer>& layers) {
  MeshBlockSpec s;
  for (const Layer& l : layers) {
    // Each layer brings three corners of its own, so no vertex is shared and every triangle can
    // carry a different normal.
    const int first = static_cast<int>(s.vertices.size());
    // Up: counter-clockwise seen from +z, so it faces a ray going down; its centroid is
    // (1/3, 1/3). Degenerate: three points on a line through the spot.
    std::vector<CVector> corners = {CVector(-1, -1, l.z), CVector(3, -1, l.z), CVector(-1, 3, l.z)};
    // Exchanging two corners turns the winding round but leaves the stored normal alone. A
    // triangle can therefore face the ray by its normal and still be a back face by its winding.
    if (l.winding == Winding::kDown) std::swap(corners[1], corners[2]);
    // The line x = y passes through (0.2, 0.2), so the triangle has no area but still has a point
    // exactly over the spot.
    if (l.winding == Winding::kDegenerate) corners = {CVector(-1, -1, l.z), CVector(1, 1, l.z), CVector(3, 3, l.z)};
    for (const CVector& c : corners) {
      MeshVertexSpec v = V(c.x, c.y, c.z);
      v.normal = l.normal;
      s.vertices.push_back(v);
    }
    s.triangles.push_back({first, first + 1, first + 2});
  }
  s.weights.resize(s.vertices.size());
  return s;
}

void ExpectNear(const CVector& got, const CVector& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// Normals facing a ray going down by 1, 0.8 and 0.6.
const CVector kUp(0, 0, 1), kLean(0.6f, 0, 0.8f), kSteep(0.8f, 0, 0.6f);

TEST_F(MeshQueryTest, RayPickTiesBackFacesDegenerateTrianglesAndHitsAtTheOrigin) {
  struct Case {
    const char* name;
    std::vector<Layer> layers;
    CVector origin;
    bool hit;
    CVector point, normal;
  };
  // The first origin stands over the spot that the layers cover; the second lies outside the
  // triangles, so a ray straight down misses them.
  const CVector above(0.2f, 0.2f, 5), beside(10, 10, 5);
  const CVector centroid(1.0f / 3.0f, 1.0f / 3.0f, 0);
  const Case cases[] = {
      {"equal hits: the first stays", {{1, Winding::kUp, kLean}, {1, Winding::kUp, kUp}}, above, true,
       CVector(0.2f, 0.2f, 1), kLean},
      {"equal hits the other way round", {{1, Winding::kUp, kUp}, {1, Winding::kUp, kLean}}, above, true,
       CVector(0.2f, 0.2f, 1), kUp},
      {"a nearer back face is not hit", {{0, Winding::kUp, kLean}, {2, Winding::kDown, kUp}}, above, true,
       CVector(0.2f, 0.2f, 0), kLean},
      {"a nearer degenerate triangle is not hit", {{0, Winding::kUp, kLean}, {2, Winding::kDegenerate, kUp}}, above,
       true, CVector(0.2f, 0.2f, 0), kLean},
      {"a hit at the origin does not hide a later one", {{5, Winding::kUp, kUp}, {1, Winding::kUp, kLean}}, above,
       true, CVector(0.2f, 0.2f, 1), kLean},
      // t = 0 is nearer than any kept hit and leaves best at 0: nothing counts as hit.
      {"a hit at the origin after another: the most facing centroid",
       {{1, Winding::kUp, kLean}, {5, Winding::kUp, kUp}}, above, false,
       centroid + CVector(0, 0, 5), kUp},
      {"a miss: the first of equally facing triangles", {{0, Winding::kUp, kLean}, {1, Winding::kUp, kLean}}, beside,
       false, centroid, kLean},
      {"a miss: the most facing one, back faces included",
       {{0, Winding::kUp, kSteep}, {1, Winding::kDown, kUp}, {2, Winding::kUp, kLean}}, beside, false,
       centroid + CVector(0, 0, 1), kUp},
  };
  // Two tests decide here: the stored normal must face the ray by at least 0.5, and the winding
  // must face it for a hit. A nearer triangle replaces the kept one only if it is strictly nearer.
  // After a miss only the normals matter, so in the last row the back face with 1 beats 0.6 and
  // 0.8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Layers(c.layers));
    // Values that no row expects, so outputs left untouched would not pass.
    CVector point(9, 9, 9), normal(9, 9, 9);
    EXPECT_EQ(mesh.RayPick(c.origin, CVector(0, 0, -1), 0.5f, point, normal), c.hit);
    ExpectNear(point, c.point);
    ExpectNear(normal, c.normal);
  }
}

TEST_F(MeshQueryTest, ClosestPointsKeepTheFirstOfEqualsAndFindBackFacesAndDegenerateTriangles) {
  struct Case {
    const char* name;
    std::vector<Layer> layers;
    float height;  // of the point found
    CVector normal;
  };
  const Case cases[] = {
      {"equal distances: the first stays", {{1, Winding::kUp, kLean}, {1, Winding::kUp, kUp}}, 1, kLean},
      {"equal distances the other way round", {{1, Winding::kUp, kUp}, {1, Winding::kUp, kLean}}, 1, kUp},
      {"a nearer back face counts", {{0, Winding::kUp, kLean}, {2, Winding::kDown, kUp}}, 2, kUp},
      {"a nearer degenerate triangle counts", {{0, Winding::kUp, kLean}, {2, Winding::kDegenerate, kSteep}}, 2,
       kSteep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Layers(c.layers));
    CVector point, normal, segmentPoint;
    float distance = 0;
    // The distance does not depend on the winding or the area. The layer at z = 2 is nearer to z =
    // 5 than the one at z = 0, 3 against 5, and wins even as a back face or a mere line.
    ASSERT_TRUE(mesh.FindClosestPoint(CVector(0.2f, 0.2f, 5), point, normal, distance));
    ExpectNear(point, CVector(0.2f, 0.2f, c.height));
    ExpectNear(normal, c.normal);
    EXPECT_NEAR(distance, 5 - c.height, 1e-5f);
    ASSERT_TRUE(mesh.FindSegmentClosestPoint(CVector(0.2f, 0.2f, 5), CVector(0.2f, 0.2f, 4), point, normal,
                                          segmentPoint, distance));
    ExpectNear(point, CVector(0.2f, 0.2f, c.height));
    ExpectNear(normal, c.normal);
    // The segment runs down from z = 5 to 4, so its lower end is the nearest point and the
    // distance is 4 less the height.
    ExpectNear(segmentPoint, CVector(0.2f, 0.2f, 4));
    EXPECT_NEAR(distance, 4 - c.height, 1e-5f);
  }
}

TEST_F(MeshQueryTest, QueriesSeeTheLastSkinnedPose) {
  MeshBlockSpec s = Triangle();
  s.type = 1;
  s.boneRemap = {0};
  s.weights.assign(3, {1, {0, 0, 0, 0}, {1, 0, 0, 0}});
  Load(s);
  // The second height shows that a pose starts from the block's vertices and not from the last
  // pose: adding up would give 5 - 1 = 4 instead of -1. Going far down also shows whether anything
  // kept from the first pose still limits the queries.
  for (const float height : {5.0f, -1.0f}) {
    SCOPED_TRACE(height);
    Matrix44 bone;
    bone._43 = height;
    mesh.SkinSoftware(&bone);
    CVector point, normal, segmentPoint;
    float distance = 0;
    ASSERT_TRUE(mesh.RayPick(CVector(0.2f, 0.2f, 10), CVector(0, 0, -1), 0.5f, point, normal));
    ExpectNear(point, CVector(0.2f, 0.2f, height));
    ASSERT_TRUE(mesh.FindClosestPoint(CVector(0.2f, 0.2f, 10), point, normal, distance));
    EXPECT_NEAR(distance, 10 - height, 1e-5f);
    ASSERT_TRUE(mesh.FindSegmentClosestPoint(CVector(0.2f, 0.2f, 10), CVector(0.2f, 0.2f, 9), point, normal,
                                             segmentPoint, distance));
    EXPECT_NEAR(distance, 9 - height, 1e-5f);
    std::vector<CVector> points, normals, segmentPoints;
    ASSERT_TRUE(mesh.CollectSegmentHits(CVector(0.2f, 0.2f, 10), CVector(0.2f, 0.2f, 9), points, normals,
                                        segmentPoints, distance, 0.0f));
    ASSERT_EQ(points.size(), 1u);
    ExpectNear(points[0], CVector(0.2f, 0.2f, height));
  }
}

TEST_F(MeshQueryTest, BoxesAreaAndTexCoordBounds) {
  MeshBlockSpec s = Triangle();
  s.views = {{0, Aabb(CVector(0, 0, 0), CVector(1, 1, 0))}};
  Load(s);
  tln::Obb box;
  mesh.GetObb(box, nullptr, nullptr, nullptr);
  // View 0's box has no thickness in z, and the query widens it to 0.3 about the plane. The x side
  // is thick enough and stays at 1.
  EXPECT_NEAR(box.m_min.z, -0.15f, 1e-6f);
  EXPECT_NEAR(box.m_max.z, 0.15f, 1e-6f);
  EXPECT_EQ(box.m_max.x, 1.0f);
  EXPECT_NEAR(mesh.ComputeSurfaceArea(Matrix44()), 0.5f, 1e-5f);
  Matrix44 twice;
  // Doubling x and y multiplies the area by four, from 0.5 to 2, so the matrix is applied before
  // the area is taken.
  twice._11 = twice._22 = 2.0f;
  EXPECT_NEAR(mesh.ComputeSurfaceArea(twice), 2.0f, 1e-5f);
  CVector2 lo, hi;
  EXPECT_FALSE(mesh.GetTexCoordBounds(1, lo, hi)) << "one set stored";
  ASSERT_TRUE(mesh.GetTexCoordBounds(0, lo, hi));
  EXPECT_EQ(lo.x, 0.0f);
  EXPECT_EQ(hi.y, 1.0f);
  // The second call answers from the cache.
  tln_test::PutF32(bytes, 212 + 48, -5.0f);
  // The word just changed is u of vertex 0 in the attached block. Counting the bounds afresh would
  // give a lower limit of -5, so 0 shows the kept result.
  ASSERT_TRUE(mesh.GetTexCoordBounds(0, lo, hi));
  EXPECT_EQ(lo.x, 0.0f);
}

TEST_F(MeshQueryTest, SkinnedBoundsFollowTheBones) {
  MeshBlockSpec s = Triangle();
  s.type = 1;
  // The mesh bones are stored in the opposite order to the skeleton's, but the box is the same
  // either way since both bones are used.
  s.boneRemap = {1, 0};
  s.views = {{0, Aabb(CVector(-1, -1, -1), CVector(1, 1, 1))}};
  Load(s);
  Aabb box;
  mesh.GetSkinnedBounds(box, nullptr, nullptr);
  EXPECT_EQ(box.min.x, -1.0f) << "without a skeleton: view 0's box";
  tln::cSkeleton skeleton;
  Matrix44 bind0, bind1;
  bind0._41 = 2.0f;
  bind1._42 = 4.0f;
  // Each bone's origin is its bind translation moved by the current bone matrix: (2, 0, 0) stays
  // where it is, and (0, 4, 0) moves by x 1 to (1, 4, 0).
  skeleton.SetBindMatrices({bind0, bind1});
  Matrix44 bones[2];
  bones[1]._41 = 1.0f;
  mesh.GetSkinnedBounds(box, bones, &skeleton);
  // Bone origins (2, 0, 0) and (1, 4, 0): the box (1, 0, 0)-(2, 4, 0) grown by 1.2 about its
  // centre.
  EXPECT_NEAR(box.min.x, 0.9f, 1e-5f);
  EXPECT_NEAR(box.max.x, 2.1f, 1e-5f);
  EXPECT_NEAR(box.min.y, -0.4f, 1e-5f);
  EXPECT_NEAR(box.max.y, 4.4f, 1e-5f);
  EXPECT_EQ(box.min.z, 0.0f);
}

TEST_F(MeshQueryTest, LightmapUVsFitTheRectangleAtTexelCentresMovedInwards) {
  MeshBlockSpec s = Triangle();
  // Set 1 holds the light-map layout when a vertex stores two sets.
  for (auto& v : s.vertices) {
    v.sets = 2;
    // The layout spans 0 to 4, so the expected results come out only if it is first scaled to its
    // own bounds. Set 1 has to be computed before set 0 is overwritten with nines, which would
    // show up if the wrong set were read.
    v.uv1 = {v.uv0[0] * 4.0f, v.uv0[1] * 4.0f};
    v.uv0 = {9.0f, 9.0f};
  }
  Load(s);
  // The rectangle is given as x, y, width and height: the layout's corner (1, 0) lands at 0.5 +
  // 0.5 = 1, and (0, 1) at y = 0.5.
  const float rect[4] = {0.5f, 0.0f, 0.5f, 0.5f};
  CVector2 out[3];
  mesh.ComputeLightmapUVs(rect, out, 8, 8);
  // The length of the small shift. The centre of texel 4 of 8 is 4.5 / 8 = 0.5625, and the factors
  // below are parts of directions of length 1, such as 2 and 1 over the root of 5. The tolerance
  // is a hundred times smaller than the shift, so a missing one fails.
  const float k = 0.00001f;
  // Vertex 0 at (0.5, 0) lands in texel (4, 0) and moves along (1, 1); vertex 1 at (1, 0) in
  // texel (8, 0), moving along (-2, 1).
  EXPECT_NEAR(out[0].x, 0.5625f - k * 0.70710678f, 1e-7f);
  EXPECT_NEAR(out[0].y, 0.0625f - k * 0.70710678f, 1e-7f);
  EXPECT_NEAR(out[1].x, 1.0625f + k * 0.89442719f, 1e-7f);
  EXPECT_NEAR(out[1].y, 0.0625f - k * 0.44721360f, 1e-7f);
  EXPECT_NEAR(out[2].x, 0.5625f - k * 0.44721360f, 1e-7f);
  EXPECT_NEAR(out[2].y, 0.5625f + k * 0.89442719f, 1e-7f);
}

// Counts the debug lines by colour.
class LineRenderer : public MeshRenderer {
 public:
  // Only format 2 is offered, so drawing that asks for another one gets the negative handle.
  int GetDynamicVertexBuffer(int format) override { return format == 2 ? 2 : -1; }
  void* LockDynamicVertices(int, int count, unsigned, int* first) override {
    // Four words for each vertex: a position of three floats and a colour.
    lines.resize(static_cast<size_t>(count) * 4);
    *first = 0;
    return lines.data();
  }
  void DrawPrimitive(int, int, int) override {
    // Starting at 3 and going on by 4 visits the colour words. Their bits are copied, because
    // reading them as floats would not give the number. Each vertex counts once, so a line adds
    // two.
    for (size_t i = 3; i < lines.size(); i += 4) {
      uint32_t colour;
      std::memcpy(&colour, &lines[i], 4);
      ++colours[colour];
    }
  }
  std::vector<float> lines;
  std::map<uint32_t, int> colours;
};

TEST_F(MeshTest, DebugDrawShowsTheBoxAndASkinnedMeshsEdges) {
  struct Case {
    int type;
    uint32_t box;
    int edges;
  };
  // A triangle has three edges with two ends each, hence 6 for the skinned type. For type 4 the
  // colour 0 stands for no box, and the check then wants no vertex of that colour.
  const Case cases[] = {{1, 0xffaaffaa, 6}, {2, 0xffffaaaa, 0}, {3, 0xffaaaaff, 0}, {4, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    LineRenderer lines;
    // Each row gets a renderer of its own, so the counts start at zero.
    Current() = &lines;
    MeshBlockSpec s = Triangle();
    s.type = c.type;
    Bytes b = WriteMeshBlock(s);
    Mesh mesh;
    ASSERT_TRUE(mesh.Attach(b.data(), b.size()));
    ASSERT_TRUE(mesh.InitSoftwareVertices());
    mesh.DebugDraw(nullptr, nullptr);
    EXPECT_EQ(lines.colours[0xffccbb00], c.edges);
    EXPECT_EQ(lines.colours[c.box] > 0, c.box != 0);
    // The local renderer goes away at the end of this round, so Current() is set back first. The
    // mesh is destroyed after this line and finds the fixture's renderer.
    Current() = &renderer;
  }
}

}  // namespace
