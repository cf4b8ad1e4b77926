// The meshes that draw themselves: skinned meshes (fixed-function and per bone group) and cloth.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "render/IRenderer.h"
#include "tests/support/fake_cloth.h"
#include "tests/support/log_read.h"
#include "tests/support/model_blocks.h"
#include "tests/support/software_format_renderer.h"
#include "tests/support/null_renderer.h"

namespace {

using tln::Mesh;
using tln_test::Bytes;
using tln_test::MeshBlockSpec;
using tln_test::MeshVertexSpec;

// Checks what a mesh sends to the renderer when it draws itself, as a skinned mesh or as a cloth.
// A spec is written to a block of bytes, Load attaches it and builds the software vertices, and
// RenderSkinned or RenderCloth then runs against a renderer that keeps the draw calls and the
// memory it lent out. A Draw holds the arguments of one indexed draw, so whole lists of them can
// be compared. The fixture sets the process-wide renderer query, fixed-function flag and
// hardware-skinning setting before each case, so one case does not affect the next.
struct Draw {
  int kind, baseVertex, minVertex, vertices, startIndex, primitives;
  bool operator==(const Draw& o) const {
    return kind == o.kind && baseVertex == o.baseVertex && minVertex == o.minVertex && vertices == o.vertices &&
           startIndex == o.startIndex && primitives == o.primitives;
  }
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Draw's namespace;
// otherwise a mismatch prints raw bytes.
void PrintTo(const Draw& d, std::ostream* os) {
  *os << "(" << d.kind << ", " << d.baseVertex << ", " << d.minVertex << ", " << d.vertices << ", " << d.startIndex
      << ", " << d.primitives << ")";
}

class DrawRenderer : public tln_test::SoftwareFormatRenderer {
 public:
  // Position (12 bytes), normal (12) and one texture coordinate set (8) make the stride of 32.
  DrawRenderer() : SoftwareFormatRenderer(0x1 | 0x4 | 0x40, 32) {}
  // With the second colour (0x100) the vertex is 48 bytes.
  void AddSecondColour() {
    // Four more floats, 32 + 16 = 48. This has to run before Load, which builds the software
    // vertices in the format the renderer gives at that moment.
    softwareFlags |= 0x100;
    softwareStride = 48;
  }
  int CreateIndexBuffer(int count, unsigned) override {
    indexBuffers[next] = std::vector<uint16_t>(static_cast<size_t>(count));
    return next++;
  }
  void* LockIndexBuffer(int buffer, int, int, unsigned) override { return indexBuffers[buffer].data(); }
  uint16_t* LockDynamicIndices(int buffer, int count, int* firstIndex) override {
    // The filler makes an index that the mesh left unwritten stand out. The first index 9, like
    // the first vertex 5 below, is not zero, so a draw that drops the lock's offset fails.
    dynamicIndices.assign(static_cast<size_t>(count), 0xeeee);
    lockedIndexBuffer = buffer;
    *firstIndex = 9;
    return dynamicIndices.data();
  }
  int GetDynamicVertexBuffer(int format) override {
    formats.push_back(format);
    // The handle carries the format, 8 giving 48 and 15 giving 55, so the stream set later tells
    // which buffer was drawn.
    return noDynamic ? -1 : 40 + format;
  }
  void* LockDynamicVertices(int buffer, int count, unsigned, int* firstVertex) override {
    vertices.assign(static_cast<size_t>(count) * (buffer == 40 + 15 ? 12 : 8), -7.0f);
    *firstVertex = 5;
    return vertices.data();
  }
  void SetStreamSource(int buffer) override { stream = buffer; }
  void SetIndices(int buffer, int) override { indices = buffer; }
  void DrawIndexed(int kind, int baseVertex, int minVertex, int count, int startIndex, int primitives) override {
    draws.push_back({kind, baseVertex, minVertex, count, startIndex, primitives});
  }
  void GetBaseTransform(CMatrix* out) override { *out = base; }

  bool noDynamic = false;
  std::map<int, std::vector<uint16_t>> indexBuffers;
  std::vector<uint16_t> dynamicIndices;
  int lockedIndexBuffer = -1;
  std::vector<float> vertices;
  std::vector<int> formats;
  std::vector<Draw> draws;
  int stream = -1, indices = -1, next = 3;
  Matrix44 base;
};

class BoneEffect : public tln_test::NullEffect {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  const char* GetFileName() override { return "bones.fx"; }
  bool HasParameter(int number) override { return uses && number == 7; }
  void SetMatrixPointerArray(int number, const Matrix44* const* table, int count) override {
    std::vector<float> xs;
    for (int i = 0; i < count; ++i) xs.push_back(table[i]->_41);
    // The x translation is enough to name a matrix, because the tests give each bone its own.
    sets.push_back({number, xs});
  }
  bool uses = true;
  std::vector<std::pair<int, std::vector<float>>> sets;
};

class MeshDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Current() = &renderer;
    tln::SetRendererQuery([]() -> tln::IRenderer* { return Current(); });
    tln::SetFixedFunctionFrame(false);
    HardwareSkinning(true);
  }
  void TearDown() override {
    tln::SetFixedFunctionFrame(false);
    HardwareSkinning(true);
    // The mesh member is destroyed after TearDown, so its destructor runs when the query has
    // already been taken away.
    tln::SetRendererQuery(nullptr);
    Current() = nullptr;
  }
  static tln::IRenderer*& Current() {
    static tln::IRenderer* r = nullptr;
    return r;
  }
  // The setting belongs to the global kernel, so g_Kernel and its engine config must exist before
  // the fixture runs.
  static void HardwareSkinning(bool on) { g_Kernel->m_engineCfg->g_hardwareSkinning.SetFromText(on ? "yes" : "no", true); }
  void Load(const MeshBlockSpec& s) {
    // The bytes are a member because the mesh goes on using the attached block. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    bytes = tln_test::WriteMeshBlock(s);
    ASSERT_TRUE(mesh.Attach(bytes.data(), bytes.size()));
    ASSERT_TRUE(mesh.InitSoftwareVertices());
  }

  DrawRenderer renderer;
  Bytes bytes;
  Mesh mesh;
};

MeshVertexSpec V(float x, float y, float z, float u = 0, float v = 0) {
  MeshVertexSpec s;
  s.position = CVector(x, y, z);
  s.normal = CVector(0, 0, 1);
  s.uv0 = {u, v};
  s.tangent = {1, 0, 0, 1};
  return s;
}

// Two triangles in two bone groups; every vertex follows mesh bone 0 (skeleton bone 1) fully.
MeshBlockSpec Skinned() {
  MeshBlockSpec s;
  s.type = 1;
  s.vertices = {V(0, 0, 0, 0.5f, 0.25f), V(1, 0, 0), V(0, 1, 0), V(1, 1, 0)};
  s.triangles = {{0, 1, 2}, {1, 3, 2}};
  s.boneRemap = {1, 0};
  s.weights.assign(4, {1, {0, 0, 0, 0}, {1, 0, 0, 0}});
  s.groupTriangles = {0, 1};
  // These are skeleton bones, not mesh bones. Group 0 takes one entry from 0, which is bone 1;
  // group 1 takes two from 1, which are bones 0 and 1.
  s.groupBones = {1, 0, 1};
  s.palette = {0, 1};
  s.groups = {{0, 1, 0, 1, 0}, {1, 1, 1, 2, 0}};
  return s;
}

TEST_F(MeshDrawTest, FixedFunctionSkinsIntoTheDynamicBuffer) {
  Load(Skinned());
  // The two groups have three corners each, so six vertices are written: 32 bytes of attributes
  // and a skin tail of 20.
  std::vector<uint8_t> shared(6 * 52);
  std::vector<uint16_t> index(6);
  mesh.FillBuffers(shared.data(), index.data(), 0x1 | 0x4 | 0x40 | 0x400, 52, 0);
  tln::SetFixedFunctionFrame(true);
  Matrix44 bones[2];
  bones[1]._41 = 10.0f;
  tln::MeshDrawContext context;
  context.bones = bones;
  mesh.RenderSkinned(context);
  EXPECT_EQ(renderer.formats, (std::vector<int>{8}));
  ASSERT_EQ(renderer.draws.size(), 1u);
  // The mesh's own indices name the four block vertices, not the six group copies, so one draw
  // covers both triangles. Base 5 comes from the dynamic lock.
  EXPECT_EQ(renderer.draws[0], (Draw{3, 5, 0, 4, 0, 2}));
  EXPECT_EQ(renderer.stream, 48);
  EXPECT_EQ(renderer.indices, 3) << "the mesh's own index buffer";
  // Vertex 0 moved by bone 1: (10, 0, 0), normal (0, 0, 1), uv (0.5, 0.25).
  EXPECT_EQ(std::vector<float>(renderer.vertices.begin(), renderer.vertices.begin() + 8),
            (std::vector<float>{10, 0, 0, 0, 0, 1, 0.5f, 0.25f}));
  renderer.draws.clear();
  renderer.noDynamic = true;
  mesh.RenderSkinned(context);
  EXPECT_TRUE(renderer.draws.empty()) << "no dynamic buffer, no draw";
}

TEST_F(MeshDrawTest, HardwareSkinningDrawsEachGroupWithItsBones) {
  Load(Skinned());
  std::vector<uint8_t> shared(6 * 52);
  std::vector<uint16_t> index(6);
  mesh.FillBuffers(shared.data(), index.data(), 0x1 | 0x4 | 0x40 | 0x400, 52, 0);
  Matrix44 bones[2];
  bones[0]._41 = 100.0f;
  bones[1]._41 = 200.0f;
  BoneEffect effect;
  tln::MeshDrawContext context{bones, &effect, 1000, 30};
  // The context's 1000 and 30 say where the mesh lies in the shared buffers. Group 1 follows three
  // vertices and three indices later, at 1003 and 33.
  mesh.RenderSkinned(context);
  // Group 0: three vertices from 0, triangle 0; group 1: three from 3, triangle 1.
  EXPECT_EQ(renderer.draws, (std::vector<Draw>{{3, 1000, 0, 3, 30, 1}, {3, 1003, 0, 3, 33, 1}}));
  ASSERT_EQ(effect.sets.size(), 2u);
  EXPECT_EQ(effect.sets[0], (std::pair<int, std::vector<float>>{7, {200}}));
  EXPECT_EQ(effect.sets[1], (std::pair<int, std::vector<float>>{7, {100, 200}}));
  // An effect without the bone parameter still draws, setting nothing.
  BoneEffect plain;
  plain.uses = false;
  renderer.draws.clear();
  mesh.RenderSkinned({bones, &plain, 0, 0});
  EXPECT_EQ(renderer.draws.size(), 2u);
  EXPECT_TRUE(plain.sets.empty());
  // Without hardware skinning a shader frame draws no skinned mesh, and says so once.
  HardwareSkinning(false);
  renderer.draws.clear();
  tln_test::LogTail log;
  mesh.RenderSkinned(context);
  mesh.RenderSkinned(context);
  EXPECT_TRUE(renderer.draws.empty());
  EXPECT_LE(log.Count(), 1);
}

// A cloth mesh of two triangles over four vertices.
MeshBlockSpec Cloth() {
  MeshBlockSpec s;
  s.type = 4;
  s.vertices = {V(0, 0, 0, 0.1f, 0.2f), V(1, 0, 0, 0.3f, 0.4f), V(0, 1, 0, 0.5f, 0.6f), V(1, 1, 0, 0.7f, 0.8f)};
  s.triangles = {{0, 1, 2}, {1, 3, 2}};
  s.weights.assign(4, {});
  return s;
}

TEST_F(MeshDrawTest, ClothWithoutSimulationDrawsTheMeshWithABackSide) {
  Load(Cloth());
  mesh.RenderCloth(nullptr, nullptr);
  EXPECT_EQ(renderer.formats, (std::vector<int>{8}));
  ASSERT_EQ(renderer.draws.size(), 1u);
  EXPECT_EQ(renderer.draws[0], (Draw{3, 5, 0, 8, 9, 4}));
  EXPECT_EQ(renderer.lockedIndexBuffer, 3);
  EXPECT_EQ(renderer.indices, 3);
  // The back side is each triangle with 4 added and its corners reversed: 0, 1, 2 becomes 6, 5, 4,
  // and 1, 3, 2 becomes 6, 7, 5.
  EXPECT_EQ(renderer.dynamicIndices, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2, 6, 5, 4, 6, 7, 5}));
  // Vertex 3 in front, its copy facing back at 3 + 4.
  const auto at = [&](size_t v) {
    return std::vector<float>(renderer.vertices.begin() + 8 * v, renderer.vertices.begin() + 8 * v + 8);
  };
  EXPECT_EQ(at(3), (std::vector<float>{1, 1, 0, 0, 0, 1, 0.7f, 0.8f}));
  EXPECT_EQ(at(7), (std::vector<float>{1, 1, 0, 0, 0, -1, 0.7f, 0.8f}));
  renderer.draws.clear();
  renderer.noDynamic = true;
  mesh.RenderCloth(nullptr, nullptr);
  EXPECT_TRUE(renderer.draws.empty()) << "a negative dynamic handle draws nothing";
}

TEST_F(MeshDrawTest, SimulatedClothTakesItsVerticesParentsAndTriangles) {
  renderer.AddSecondColour();
  Load(Cloth());
  renderer.base._41 = 3.0f;
  tln_test::FakeCloth cloth;
  cloth.positions = {CVector(0, 0, 1), CVector(1, 0, 1), CVector(0, 1, 1), CVector(1, 1, 1),
                     CVector(2, 2, 1), CVector(3, 3, 1), CVector(4, 4, 1), CVector(5, 5, 1)};
  cloth.normals.assign(8, CVector(0, 1, 0));
  // Parents: mesh vertices; 4 for a vertex split off written vertex 4; 7 for one not written
  // yet; -1 for none.
  cloth.parents = {0, 1, 2, 3, 2, 4, 7, -1};
  cloth.indices = {0, 1, 4, 4, 5, 6};
  mesh.RenderCloth(nullptr, &cloth);
  EXPECT_EQ(renderer.formats, (std::vector<int>{15}));
  ASSERT_EQ(renderer.draws.size(), 1u);
  // Eight cloth vertices and their eight back copies make 16, and the cloth's two triangles drawn
  // on both sides make 4.
  EXPECT_EQ(renderer.draws[0], (Draw{3, 5, 0, 16, 9, 4}));
  EXPECT_EQ(std::vector<uint16_t>(renderer.dynamicIndices.begin(), renderer.dynamicIndices.begin() + 12),
            (std::vector<uint16_t>{0, 1, 4, 4, 5, 6, 12, 9, 8, 14, 13, 12}));
  // The cloth is handed the inverse of the base transform.
  EXPECT_EQ(cloth.lastMatrix._41, -3.0f);
  const auto at = [&](size_t v) {
    return std::vector<float>(renderer.vertices.begin() + 12 * v, renderer.vertices.begin() + 12 * v + 12);
  };
  EXPECT_EQ(at(1), (std::vector<float>{1, 0, 1, 0, 1, 0, 0.3f, 0.4f, 1, 0, 0, 1}));
  EXPECT_EQ(at(4), (std::vector<float>{2, 2, 1, 0, 1, 0, 0.5f, 0.6f, 1, 0, 0, 1}));
  EXPECT_EQ(at(5), (std::vector<float>{3, 3, 1, 0, 1, 0, 0.5f, 0.6f, 1, 0, 0, 1})) << "the tail of written vertex 4";
  EXPECT_EQ(at(6), (std::vector<float>{4, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0})) << "parent not yet written";
  EXPECT_EQ(at(7), (std::vector<float>{5, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0})) << "no parent";
  // The back copy of vertex 1 lies at 1 + 8. Its normal is turned round, while the texture
  // coordinates and the last four floats stay as they are.
  EXPECT_EQ(at(9), (std::vector<float>{1, 0, 1, 0, -1, 0, 0.3f, 0.4f, 1, 0, 0, 1}));
  // A cloth triangle naming a vertex the cloth does not have draws nothing.
  cloth.indices[5] = 8;
  // Index 8 is the first one past the cloth's eight vertices, so this checks the limit itself.
  renderer.draws.clear();
  mesh.RenderCloth(nullptr, &cloth);
  EXPECT_TRUE(renderer.draws.empty());
}

}  // namespace
