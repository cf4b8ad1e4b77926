// cGameModel::BuildRenderBuffers of a model of 20k vertices (two rigid meshes of 10k, one
// format), against the floor of a plain loop copying the same attributes (position, normal and
// both texture sets, and the indices with their base) from the same vertex records into
// buffers of the same stride, in the same run: within 1.5x the floor. The renderer keeps its
// buffers in memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "tests/support/file_read.h"
#include "tests/support/model_file.h"
#include "tests/support/software_format_renderer.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kMeshVertices = 10000;
constexpr int kMeshes = 2;
// Format 19: position, normal, two texture sets.
constexpr int kFormat = 19;
constexpr unsigned kFormatFlags = 0x1 | 0x4 | 0x40 | 0x80;
constexpr int kStride = 40;
// Where the mesh block's vertex records keep what format 19 takes.
constexpr size_t kRecordSize = 80;
constexpr size_t kRecordNormal = 12;
constexpr size_t kRecordSets = 48;

// Buffers in memory, whole: the descriptor forms take the interface's defaults over these.
class MemoryRenderer final : public tln_test::SoftwareFormatRenderer {
 public:
  MemoryRenderer() : SoftwareFormatRenderer(0x1 | 0x4 | 0x40 | 0x80 | 0x100, 56) {}
  bool GetVertexFormatInfo(int format, unsigned* flags, int* stride) override {
    if (format != kFormat) return SoftwareFormatRenderer::GetVertexFormatInfo(format, flags, stride);
    *flags = kFormatFlags;
    *stride = kStride;
    return true;
  }
  int CreateVertexBuffer(int, int count, unsigned) override { return Make(size_t(count) * kStride); }
  int CreateIndexBuffer(int count, unsigned) override { return Make(size_t(count) * 2); }
  void* LockVertexBuffer(int buffer, int first, int, unsigned) override { return At(buffer, size_t(first) * kStride); }
  void* LockIndexBuffer(int buffer, int first, int, unsigned) override { return At(buffer, size_t(first) * 2); }
  int ReleaseVertexBuffer(int buffer) override { return Drop(buffer); }
  int ReleaseIndexBuffer(int buffer) override { return Drop(buffer); }

 private:
  // Not cleared: what the holder locks it writes.
  int Make(size_t bytes) {
    m_buffers[m_next].reset(new uint8_t[bytes]);
    return m_next++;
  }
  void* At(int buffer, size_t offset) {
    auto it = m_buffers.find(buffer);
    return it == m_buffers.end() ? nullptr : it->second.get() + offset;
  }
  int Drop(int buffer) {
    m_buffers.erase(buffer);
    return 0;
  }
  std::map<int, std::unique_ptr<uint8_t[]>> m_buffers;
  int m_next = 0;
};

tln_test::MeshBlockSpec Grid(const std::string& name) {
  tln_test::MeshBlockSpec s;
  s.name = name;
  s.type = 3;
  for (int i = 0; i < kMeshVertices; ++i) {
    tln_test::MeshVertexSpec v;
    v.position = CVector(float(i % 100), float(i / 100), 0.0f);
    v.normal = CVector(0.0f, 0.0f, 1.0f);
    v.sets = 2;
    v.uv0 = {float(i % 100) / 100.0f, float(i / 100) / 100.0f};
    v.uv1 = {0.5f, 0.25f};
    s.vertices.push_back(v);
    s.weights.push_back({});
  }
  for (int i = 0; i + 2 < kMeshVertices; ++i) s.triangles.push_back({i, i + 1, i + 2});
  return s;
}

// One loaded model of kMeshes meshes, with the renderer installed.
struct Fixture {
  Fixture() {
    tln::SetRendererQuery([]() -> tln::IRenderer* { return Renderer(); });
    tln_test::ModelFileSpec bin;
    std::string meshes;
    for (int i = 0; i < kMeshes; ++i) bin.meshes.push_back(tln_test::WriteMeshBlock(Grid("grid" + std::to_string(i))));
    folder.Put("grid/model.xml", "<?xml version=\"1.0\" ?>\n<Model/>\n");
    folder.Put("grid/model.bin", tln_test::AsText(tln_test::WriteModelFile(bin)));
    loaded = model.LoadFromXml(CStr(("/" + (folder / "grid") + "/model.xml").c_str()), false) &&
             model.GetRenderBuffers().size() == 1;
  }
  static MemoryRenderer* Renderer() {
    static MemoryRenderer renderer;
    return &renderer;
  }
  tln_test::TempFolder folder{"TlnBenchBuffers_"};
  tln::cGameModel model;
  bool loaded = false;
};

Fixture& Model() {
  static Fixture fixture;
  return fixture;
}

void BM_BuildRenderBuffers(benchmark::State& state) {
  Fixture& f = Model();
  if (!f.loaded) {
    state.SkipWithError("the model did not load");
    return;
  }
  for (auto _ : state) {
    f.model.BuildRenderBuffers();
    benchmark::DoNotOptimize(f.model.GetRenderBuffers().data());
  }
  state.SetItemsProcessed(state.iterations() * kMeshes * kMeshVertices);
}
BENCHMARK(BM_BuildRenderBuffers)->Unit(benchmark::kMicrosecond);

// The floor: the same attributes and indices copied by a plain loop into buffers made once.
void BM_CopyAttributes(benchmark::State& state) {
  Fixture& f = Model();
  if (!f.loaded) {
    state.SkipWithError("the model did not load");
    return;
  }
  std::vector<uint8_t> vertices(size_t(kMeshes) * kMeshVertices * kStride);
  std::vector<uint16_t> indices;
  for (int m = 0; m < kMeshes; ++m) indices.resize(indices.size() + 3 * size_t(f.model.GetMesh(m)->GetTriangleCount()));
  for (auto _ : state) {
    uint8_t* out = vertices.data();
    uint16_t* index = indices.data();
    int base = 0;
    for (int m = 0; m < kMeshes; ++m) {
      const tln::Mesh& mesh = *f.model.GetMesh(m);
      const auto* records = static_cast<const uint8_t*>(mesh.GetVertices());
      for (int v = 0; v < mesh.GetVertexCount(); ++v, out += kStride) {
        const uint8_t* r = records + kRecordSize * size_t(v);
        std::memcpy(out, r, 12);
        std::memcpy(out + 12, r + kRecordNormal, 12);
        std::memcpy(out + 24, r + kRecordSets, 16);
      }
      const auto* triangles = reinterpret_cast<const uint8_t*>(mesh.GetTriangles());
      for (int i = 0; i < 3 * mesh.GetTriangleCount(); ++i) {
        int32_t t;
        std::memcpy(&t, triangles + 4 * size_t(i), 4);
        *index++ = uint16_t(t + base);
      }
      base += mesh.GetVertexCount();
    }
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kMeshes * kMeshVertices);
}
BENCHMARK(BM_CopyAttributes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
