// The model's shared render ranges and light-map streams, on the recording renderer (whose
// ranges start past a gap of their own), for models from the model writer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/GameModel.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"

namespace {

using tln::RendererAnswer;
using tln_test::Bytes;
using tln_test::ModelFileSpec;

// A mesh of n vertices at (i, 0, 0) and one triangle; no vertices: an empty entry.
Bytes Strip(const std::string& name, int n, int type = 3, std::array<int32_t, 3> triangle = {0, 1, 2}) {
  if (n == 0) return {};
  tln_test::MeshBlockSpec s;
  s.name = name;
  s.type = type;
  s.vertices.resize(static_cast<size_t>(n));
  s.weights.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s.vertices[static_cast<size_t>(i)].position = CVector(float(i), 0.0f, 0.0f);
  s.triangles = {triangle};
  return tln_test::WriteMeshBlock(s);
}

// A skinned triangle over the skeleton's bones 0 and 1, in one bone group.
Bytes Skinned(const std::string& name) {
  tln_test::MeshBlockSpec s;
  s.name = name;
  s.type = 1;
  s.vertices.resize(3);
  s.vertices[1].position = CVector(1, 0, 0);
  s.vertices[2].position = CVector(0, 1, 0);
  s.weights = {{1, {1, 0, 0, 0}, {1, 0, 0, 0}}, {0, {}, {}}, {0, {}, {}}};
  s.triangles = {{0, 1, 2}};
  s.boneRemap = {0, 1};
  s.groupTriangles = {0};
  s.groupBones = {0, 1};
  s.palette = {0, 1};
  s.groups = {{0, 1, 0, 2, 0}};
  return tln_test::WriteMeshBlock(s);
}

// A mesh element giving the mesh its default material.
std::string Skin(int index, const std::string& name, const std::string& material) {
  return "<Mesh index=\"" + std::to_string(index) + "\" name=\"" + name + "\"><Skins><Skin name=\"s\" materialName=\"" +
         "data/materials/" + material + "\" default=\"1\"/></Skins></Mesh>";
}

struct Range {
  int baseVertex = 99, minIndex = 99, vertexCount = 99, startIndex = 99, primitives = 99, stride = 99, stream = 99;
};

// Each case loads a model of its own, released before the next.
class ModelBuffersTest : public tln_test::GameModelTest {
 protected:
  void TearDown() override {
    subject.reset();
    GameModelTest::TearDown();
  }
  bool LoadModel(const ModelFileSpec& bin, const std::string& meshes = "") {
    PutModel("buffers", Xml("<Meshes>" + meshes + "</Meshes>"), tln_test::WriteModelFile(bin));
    control->EnableCallLog(true);
    control->ClearCalls();
    subject = std::make_unique<tln::cGameModel>();
    return subject->LoadFromXml(CStr(Path("buffers").c_str()), false);
  }
  Range RangeOf(int mesh) const {
    Range r;
    subject->GetMeshDrawRange(mesh, &r.baseVertex, &r.minIndex, &r.vertexCount, &r.startIndex, &r.primitives, &r.stride,
                           &r.stream);
    return r;
  }
  int BufferOf(int mesh) const { return subject->GetMeshRender(mesh)->buffer; }
  // The renderer's calls that start with prefix.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (int i = 0; i < control->CallCount(); ++i) {
      if (std::strncmp(control->Call(i), prefix.c_str(), prefix.size()) == 0) out.emplace_back(control->Call(i));
    }
    return out;
  }
  // The first float of vertex v of the mesh in its shared range, read from the whole buffer.
  float FirstFloatOf(int mesh, int v) {
    const tln::ModelSharedBuffer& shared = subject->GetRenderBuffers()[size_t(BufferOf(mesh))];
    const auto* bytes = static_cast<const uint8_t*>(renderer->LockVertexBuffer(shared.vertex.handle, 0, 0, 0));
    float x = -1.0f;
    if (bytes) {
      const Range r = RangeOf(mesh);
      std::memcpy(&x, bytes + size_t(r.baseVertex + r.minIndex + v) * size_t(r.stride), 4);
    }
    renderer->UnlockVertexBuffer(shared.vertex.handle);
    return x;
  }
  std::vector<uint16_t> IndicesOf(int mesh) {
    const tln::ModelSharedBuffer& shared = subject->GetRenderBuffers()[size_t(BufferOf(mesh))];
    const auto* all = static_cast<const uint16_t*>(renderer->LockIndexBuffer(shared.index.handle, 0, 0, 0));
    const Range r = RangeOf(mesh);
    std::vector<uint16_t> out;
    for (int i = 0; all && i < 3 * r.primitives; ++i) out.push_back(all[r.startIndex + i]);
    renderer->UnlockIndexBuffer(shared.index.handle);
    return out;
  }

  std::unique_ptr<tln::cGameModel> subject;
};

TEST_F(ModelBuffersTest, MeshesShareRangesUpTo65536Vertices) {
  struct Case {
    const char* what;
    std::vector<int> vertices;     // per mesh, of one format
    std::vector<int> buffers;      // each mesh's shared buffer
    std::vector<int> firsts;       // each mesh's first vertex there
    std::vector<int> bufferSizes;  // the vertices of each buffer
    bool tooLarge;
  };
  const Case cases[] = {
      {"three of 30000", {30000, 30000, 30000}, {0, 0, 1}, {0, 30000, 0}, {60000, 30000}, false},
      {"65536 alone", {65536}, {0}, {0}, {65536}, false},
      {"a small one before 65536", {10, 65536}, {0, 1}, {0, 0}, {10, 65536}, false},
      // Too many for 16-bit indices: no range and no empty buffer before it.
      {"65537 first", {65537, 10}, {-1, 0}, {0, 0}, {10}, true},
      // Nothing to hold, nothing made.
      {"only an empty entry", {0}, {-1}, {0}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFileSpec bin;
    for (size_t i = 0; i < c.vertices.size(); ++i) bin.meshes.push_back(Strip("m" + std::to_string(i), c.vertices[i]));
    subject.reset();
    tln_test::LogTail log;
    ASSERT_TRUE(LoadModel(bin));
    EXPECT_EQ(log.Has("[Model error] " + Path("buffers") + ": mesh 0 needs 65537 vertices"), c.tooLarge);
    std::vector<int> sizes;
    for (const tln::ModelSharedBuffer& b : subject->GetRenderBuffers()) sizes.push_back(b.vertex.count);
    EXPECT_EQ(sizes, c.bufferSizes);
    EXPECT_EQ(Calls("CreateVertexBuffer(desc").size(), c.bufferSizes.size());
    for (size_t i = 0; i < c.vertices.size(); ++i) {
      EXPECT_EQ(BufferOf(int(i)), c.buffers[i]) << i;
      if (c.buffers[i] < 0 || BufferOf(int(i)) < 0) continue;
      const Range r = RangeOf(int(i));
      EXPECT_EQ(r.minIndex, c.firsts[i]) << i;
      EXPECT_EQ(r.vertexCount, c.vertices[i]) << i;
      // The mesh's own vertices at its range's base plus its first vertex, its indices counting
      // from its first vertex, both past the renderer's gap.
      EXPECT_GT(r.baseVertex, 0);
      EXPECT_EQ(FirstFloatOf(int(i), 1), 1.0f) << i;
      EXPECT_EQ(FirstFloatOf(int(i), c.vertices[i] - 1), float(c.vertices[i] - 1)) << i;
      const int first = c.firsts[i];
      const std::vector<uint16_t> want = {uint16_t(first), uint16_t(first + 1), uint16_t(first + 2)};
      EXPECT_EQ(IndicesOf(int(i)), want) << i;
    }
  }
}

TEST_F(ModelBuffersTest, RangesFollowMaterialThenTypeAndFormatsFollowTheMaterials) {
  for (int i = 1; i <= 7; ++i) PutMaterial("m" + std::to_string(i) + ".mat", "<Material shader=\"diffuse\"><General/></Material>");
  PutMaterial("bump.mat", "<Material shader=\"bump\"><General/></Material>");
  PutMaterial("tiled.mat", "<Material shader=\"diffuse_tiling\"><General/></Material>");
  for (int i = 1; i <= 7; ++i) ASSERT_EQ(Find("m" + std::to_string(i) + ".mat"), i);
  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"a", "b"}));
  bin.meshes = {Strip("seven", 5), Strip("three", 4), Strip("three_rigid", 6, 2), Strip("bumped", 3),
                Strip("tiled", 3), Skinned("skin"), Skinned("skin_bumped")};
  ASSERT_TRUE(LoadModel(bin, Skin(0, "seven", "m7.mat") + Skin(1, "three", "m3.mat") + Skin(2, "three_rigid", "m3.mat") +
                                 Skin(3, "bumped", "bump.mat") + Skin(4, "tiled", "tiled.mat") +
                                 Skin(6, "skin_bumped", "bump.mat")));
  // Material 3 before 7 whatever the mesh order; of one material, type 2 before type 3.
  EXPECT_EQ(BufferOf(0), BufferOf(1));
  EXPECT_EQ(RangeOf(2).minIndex, 0);
  EXPECT_EQ(RangeOf(1).minIndex, 6);
  EXPECT_EQ(RangeOf(0).minIndex, 10);
  struct Want {
    int mesh, format, vertices;
  };
  // Buffers in ascending format; the per-triangle format holds three vertices per triangle.
  for (const Want& w : {Want{0, 19, 5}, Want{3, 20, 3}, Want{4, 24, 3}, Want{5, 25, 3}, Want{6, 26, 3}}) {
    const tln::ModelSharedBuffer& shared = subject->GetRenderBuffers()[size_t(BufferOf(w.mesh))];
    EXPECT_EQ(shared.vertex.format, w.format) << w.mesh;
    EXPECT_EQ(RangeOf(w.mesh).vertexCount, w.vertices) << w.mesh;
    unsigned flags = 0;
    int stride = 0;
    ASSERT_TRUE(renderer->GetVertexFormatInfo(w.format, &flags, &stride));
    EXPECT_EQ(RangeOf(w.mesh).stride, stride);
  }
  EXPECT_EQ(subject->GetRenderBuffers().size(), 5u);
  EXPECT_EQ(Calls("CreateVertexBuffer(desc")[0], "CreateVertexBuffer(desc, 19, 15)");
}

TEST_F(ModelBuffersTest, ClothHasNoRangeAndOtherMeshesOutsideAreLeftAlone) {
  ModelFileSpec bin;
  bin.meshes = {Strip("cloth", 3, 4)};
  ASSERT_TRUE(LoadModel(bin));
  const Range r = RangeOf(0);
  for (int v : {r.baseVertex, r.minIndex, r.vertexCount, r.startIndex, r.primitives, r.stride, r.stream}) EXPECT_EQ(v, 0);
  int vb = 5, ib = 5;
  subject->GetMeshBuffers(0, &vb, &ib);
  EXPECT_EQ(vb, -1);
  EXPECT_EQ(ib, -1);
  EXPECT_TRUE(subject->GetRenderBuffers().empty());
  EXPECT_TRUE(Calls("CreateVertexBuffer(desc").empty());
  for (int outside : {-1, 1}) {
    const Range untouched = RangeOf(outside);
    EXPECT_EQ(untouched.baseVertex, 99);
    EXPECT_EQ(untouched.stream, 99);
    vb = ib = 5;
    subject->GetMeshBuffers(outside, &vb, &ib);
    EXPECT_EQ(vb + ib, 10);
  }
}

TEST_F(ModelBuffersTest, RefusedRangesLeaveTheirMeshesUndrawnAndEveryRangeGoesOnce) {
  PutMaterial("bump.mat", "<Material shader=\"bump\"><General/></Material>");
  struct Case {
    const char* what;
    RendererAnswer refused;
    bool logged;
  };
  // Meshes 0 and 1 share the first range (format 19), mesh 2 has the second (format 20).
  for (const Case& c : {Case{"vertices made", RendererAnswer::CreateVertexRange, true},
                        Case{"indices made", RendererAnswer::CreateIndexRange, true},
                        Case{"vertices locked", RendererAnswer::LockVertexRange, true},
                        Case{"indices locked", RendererAnswer::LockIndexRange, true}}) {
    SCOPED_TRACE(c.what);
    ModelFileSpec bin;
    bin.meshes = {Strip("a", 3), Strip("b", 4), Strip("c", 5)};
    subject.reset();
    const int live = control->LiveVertexBuffers() + control->LiveIndexBuffers();
    control->QueueAnswer(c.refused, 0);
    tln_test::LogTail log;
    ASSERT_TRUE(LoadModel(bin, Skin(2, "c", "bump.mat")));
    control->ClearAnswers();
    EXPECT_TRUE(log.Has("[Model error] " + Path("buffers") + ": the renderer ")) << log.Text();
    for (int mesh : {0, 1}) {
      const Range r = RangeOf(mesh);
      EXPECT_EQ(r.vertexCount + r.primitives + r.baseVertex, 0) << mesh;
      int vb = 5, ib = 5;
      subject->GetMeshBuffers(mesh, &vb, &ib);
      EXPECT_EQ(vb, -1);
      EXPECT_EQ(ib, -1);
    }
    EXPECT_EQ(RangeOf(2).vertexCount, 5);
    EXPECT_EQ(FirstFloatOf(2, 4), 4.0f);
    // Nothing stays locked; what the load made goes with the model, each range once.
    const int made = control->LiveVertexBuffers() + control->LiveIndexBuffers() - live;
    control->ClearCalls();
    subject.reset();
    EXPECT_EQ(control->LiveVertexBuffers() + control->LiveIndexBuffers(), live);
    EXPECT_EQ(int(Calls("ReleaseVertexBuffer(desc").size() + Calls("ReleaseIndexBuffer(desc").size()), made);
  }
}

TEST_F(ModelBuffersTest, LightmapStreamsMirrorTheRangesWhereTheyMayHaveOne) {
  PutMaterial("tiled.mat", "<Material shader=\"diffuse_tiling\"><General/></Material>");
  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"a", "b"}));
  bin.meshes = {Strip("first", 3), Strip("plain", 4), Strip("corners", 3, 3, {2, 0, 1}), Skinned("skin")};
  ASSERT_TRUE(LoadModel(bin, Skin(2, "corners", "tiled.mat")));
  std::vector<tln::ModelLightmapUVs> uvs;
  subject->BuildLightmapUVs(uvs, {});
  ASSERT_EQ(uvs.size(), 4u);
  EXPECT_EQ(uvs[1].coords.size(), 4u);
  EXPECT_TRUE(uvs[3].coords.empty());  // skinned: none
  for (size_t i = 0; i < 3; ++i) {
    for (size_t v = 0; v < uvs[i].coords.size(); ++v) uvs[i].coords[v] = CVector2(float(10 * i + v), 0.5f);
  }
  std::vector<tln::ModelVertexBufferDesc> streams;
  subject->CreateLightmapStreams(streams, uvs);
  ASSERT_EQ(streams.size(), subject->GetRenderBuffers().size());
  const auto stream = [&](int mesh) -> tln::ModelVertexBufferDesc& { return streams[size_t(BufferOf(mesh))]; };
  // The skinned range takes no stream; the others one each, of format 22, as long as the range.
  EXPECT_EQ(stream(3).handle, -1);
  EXPECT_EQ(RangeOf(3).stream, -1);
  EXPECT_EQ(stream(1).format, 22);
  EXPECT_EQ(stream(1).count, 7);
  EXPECT_EQ(RangeOf(1).stream, BufferOf(1));
  const auto read = [&](int mesh) {
    std::vector<float> u;
    tln::ModelVertexBufferDesc& s = stream(mesh);
    const auto* all = static_cast<const float*>(renderer->LockVertexBuffer(s.handle, 0, 0, 0));
    const Range r = RangeOf(mesh);
    for (int v = 0; all && v < r.vertexCount; ++v) u.push_back(all[2 * (s.baseVertex + r.minIndex + v)]);
    renderer->UnlockVertexBuffer(s.handle);
    return u;
  };
  EXPECT_EQ(read(1), (std::vector<float>{10, 11, 12, 13}));
  EXPECT_EQ(read(0), (std::vector<float>{0, 1, 2}));
  // Per triangle corner: corner k has the coordinates of the vertex the index list names there.
  EXPECT_EQ(read(2), (std::vector<float>{22, 20, 21}));

  // Made again: the old streams go first; a refused stream or lock leaves its meshes none.
  const int live = control->LiveVertexBuffers();
  control->QueueAnswer(RendererAnswer::CreateVertexRange, 0);
  control->QueueAnswer(RendererAnswer::LockVertexRange, 0);
  tln_test::LogTail log;
  subject->BuildLightmapUVs(uvs, {});
  subject->CreateLightmapStreams(streams, uvs);
  control->ClearAnswers();
  EXPECT_EQ(control->LiveVertexBuffers(), live - 1);
  int lines = 0;
  for (const std::string& line : tln_test::SplitLines(log.Text())) lines += line.find("[Model error] ") != std::string::npos;
  EXPECT_EQ(lines, 2) << log.Text();
  EXPECT_EQ(RangeOf(0).stream, -1);
  EXPECT_EQ(RangeOf(1).stream, -1);
  EXPECT_EQ(RangeOf(2).stream, -1);
  for (tln::ModelVertexBufferDesc& s : streams) renderer->ReleaseVertexBuffer(&s);
}

}  // namespace
