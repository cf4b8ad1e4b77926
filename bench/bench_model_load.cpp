// cGameModel::LoadFromXml of models of 1k, 20k and 100k vertices (packed into memory buffers of
// a renderer stand-in), against the floor of reading
// the same "model.xml" and "model.bin" through the file server plus one memcpy of the image, in
// the same run. Kinds: rigid and skinned images of the current formats (within 3x the floor),
// and the old formats, a version-1 image and version-2 images with format-1 geometries (within
// 4x). BM_Load500Models loads 500 distinct models of 1k vertices: its time is the figure for
// 500 models.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "tests/support/file_read.h"
#include "tests/support/model_file.h"
#include "tests/support/software_format_renderer.h"
#include "tests/support/temp_folder.h"

namespace {

using tln_test::Bytes;

enum Kind { kRigid, kSkinned, kVersion1, kOldGeometry };
constexpr int kMeshVertices = 10000;
constexpr int kGeometryVertices = 64;

// A strip of triangles over a grid of vertices; a skinned one weighs each vertex on two bones.
tln_test::MeshBlockSpec StripMesh(const std::string& name, int vertices, bool skinned) {
  tln_test::MeshBlockSpec s;
  s.name = name;
  s.type = skinned ? 1 : 3;
  for (int i = 0; i < vertices; ++i) {
    tln_test::MeshVertexSpec v;
    v.position = CVector(static_cast<float>(i % 100), static_cast<float>(i / 100), 0.0f);
    v.normal = CVector(0.0f, 0.0f, 1.0f);
    v.uv0 = {static_cast<float>(i % 100) / 100.0f, static_cast<float>(i / 100) / 100.0f};
    s.vertices.push_back(v);
    tln_test::SkinWeightSpec w;
    if (skinned) w = {2, {i % 4, (i + 1) % 4, 0, 0}, {0.75f, 0.25f, 0.0f, 0.0f}};
    s.weights.push_back(w);
  }
  for (int i = 0; i + 2 < vertices; ++i) s.triangles.push_back({i, i + 1, i + 2});
  if (skinned) {
    // One bone group over every triangle, drawn with the four bones.
    s.boneRemap = {0, 1, 2, 3};
    s.groupBones = {0, 1, 2, 3};
    s.palette = {0, 1, 2, 3};
    for (int t = 0; t < static_cast<int>(s.triangles.size()); ++t) s.groupTriangles.push_back(t);
    s.groups = {tln_test::BoneGroupSpec{0, static_cast<int32_t>(s.triangles.size()), 0, 4, 0}};
  }
  s.views = {tln_test::MeshViewSpec{0, Aabb(CVector(0, 0, 0), CVector(100, 100, 0))}};
  return s;
}

tln_test::GeometryBlockSpec PieceGeometry(const std::string& name, int format) {
  tln_test::GeometryBlockSpec g;
  g.format = format;
  g.name = name;
  g.shapeType = 1;
  for (int i = 0; i < kGeometryVertices; ++i) g.vertices.push_back(CVector(static_cast<float>(i), 1.0f, 2.0f));
  for (int i = 0; i + 2 < kGeometryVertices; ++i) g.triangles.push_back({i, i + 1, i + 2});
  g.bounds = Aabb(CVector(0, 1, 2), CVector(kGeometryVertices, 1, 2));
  return g;
}

// "model.xml" and "model.bin" of a model of that many vertices, in meshes of up to 10k, each
// with a geometry (not in version 1, which has none).
std::pair<std::string, Bytes> MakeModel(int vertices, Kind kind) {
  tln_test::ModelFileSpec bin;
  bin.version = kind == kVersion1 ? 1 : 2;
  if (kind == kSkinned) {
    bin.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"root", "spine", "neck", "head"}));
  }
  std::string meshes = "<Meshes>", geometries = "<Physics><Geometries>";
  for (int first = 0, i = 0; first < vertices; first += kMeshVertices, ++i) {
    const std::string name = "piece" + std::to_string(i);
    const int count = vertices - first < kMeshVertices ? vertices - first : kMeshVertices;
    bin.meshes.push_back(tln_test::WriteMeshBlock(StripMesh(name, count, kind == kSkinned)));
    meshes += "<Mesh index=\"" + std::to_string(i) + "\" name=\"" + name + "\" mass=\"2\"/>";
    if (kind != kVersion1) {
      bin.geometries.push_back(tln_test::WriteGeometryBlock(PieceGeometry(name, kind == kOldGeometry ? 1 : 5)));
      geometries += "<Geometry index=\"" + std::to_string(i) + "\" materialFromMeshIndex=\"" + std::to_string(i) + "\"/>";
    }
  }
  const std::string xml = "<?xml version=\"1.0\" ?>\n<Model>" + meshes + "</Meshes>" + geometries +
                          "</Geometries></Physics></Model>\n";
  return {xml, tln_test::WriteModelFile(bin)};
}

// The models' folders, absolute names for the file server ("//" in front).
class Models {
 public:
  std::string Put(const std::string& name, int vertices, Kind kind) {
    const auto [xml, bin] = MakeModel(vertices, kind);
    m_folder.Put(name + "/model.xml", xml);
    m_folder.Put(name + "/model.bin", tln_test::AsText(bin));
    return "/" + (m_folder / name) + "/model.xml";
  }
  const std::string& root() const { return m_folder.path(); }

 private:
  tln_test::TempFolder m_folder{"TlnBenchModels_"};
};

// A renderer of memory buffers that knows the meshes' software format and the shared buffers'
// formats, so that the load packs its meshes as it would for the real one.
class MemoryRenderer : public tln_test::SoftwareFormatRenderer {
 public:
  MemoryRenderer() : SoftwareFormatRenderer(0x1 | 0x4 | 0x40 | 0x80 | 0x100, 56) {}
  bool GetVertexFormatInfo(int format, unsigned* flags, int* stride) override {
    static constexpr struct {
      int id;
      unsigned flags;
      int stride;
    } kFormats[] = {{19, 0x1 | 0x4 | 0x40 | 0x80, 40}, {20, 0x1 | 0x4 | 0x10 | 0x40, 36},
                    {24, 0x1 | 0x4 | 0x40 | 0x800, 56}, {25, 0x1 | 0x4 | 0x40 | 0x400, 52},
                    {26, 0x1 | 0x4 | 0x40 | 0x100 | 0x400, 68}};
    for (const auto& f : kFormats) {
      if (f.id != format) continue;
      *flags = f.flags;
      *stride = f.stride;
      return true;
    }
    return SoftwareFormatRenderer::GetVertexFormatInfo(format, flags, stride);
  }
  int CreateVertexBuffer(int format, int count, unsigned) override {
    unsigned flags = 0;
    int stride = 0;
    return GetVertexFormatInfo(format, &flags, &stride) ? New(static_cast<size_t>(count) * static_cast<size_t>(stride))
                                                        : -1;
  }
  int CreateIndexBuffer(int count, unsigned) override { return New(2 * static_cast<size_t>(count)); }
  void* LockVertexBuffer(int buffer, int, int, unsigned) override { return Data(buffer); }
  void* LockIndexBuffer(int buffer, int, int, unsigned) override { return Data(buffer); }
  int ReleaseVertexBuffer(int buffer) override { return Drop(buffer); }
  int ReleaseIndexBuffer(int buffer) override { return Drop(buffer); }

 private:
  // Room as a driver's pool hands it out: a released buffer's room serves the next buffer of
  // its size, and nothing is cleared, since the load writes every byte it draws.
  int New(size_t bytes) {
    const auto free = m_free.find(bytes);
    if (free != m_free.end()) {
      const int buffer = free->second;
      m_free.erase(free);
      m_buffers[static_cast<size_t>(buffer)].used = true;
      return buffer;
    }
    m_buffers.push_back(Room{std::unique_ptr<uint8_t[]>(new uint8_t[bytes]), bytes, true});
    return static_cast<int>(m_buffers.size()) - 1;
  }
  void* Data(int buffer) {
    return buffer >= 0 && static_cast<size_t>(buffer) < m_buffers.size() && m_buffers[static_cast<size_t>(buffer)].used
               ? m_buffers[static_cast<size_t>(buffer)].bytes.get()
               : nullptr;
  }
  int Drop(int buffer) {
    if (buffer >= 0 && static_cast<size_t>(buffer) < m_buffers.size() && m_buffers[static_cast<size_t>(buffer)].used) {
      Room& room = m_buffers[static_cast<size_t>(buffer)];
      room.used = false;
      m_free.emplace(room.size, buffer);
    }
    return 0;
  }
  struct Room {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    bool used = false;
  };
  std::vector<Room> m_buffers;
  std::multimap<size_t, int> m_free;
};

MemoryRenderer* Renderer() {
  static MemoryRenderer renderer;
  return &renderer;
}

Models& Folder() {
  static Models models;
  static const bool installed = [] {
    tln::SetRendererQuery([]() -> tln::IRenderer* { return Renderer(); });
    return true;
  }();
  (void)installed;
  return models;
}

std::string ModelFor(int vertices, Kind kind) {
  return Folder().Put("m" + std::to_string(vertices) + "_" + std::to_string(kind), vertices, kind);
}

void BM_LoadFromXml(benchmark::State& state) {
  const CStr path(ModelFor(static_cast<int>(state.range(0)), static_cast<Kind>(state.range(1))).c_str());
  for (auto _ : state) {
    tln::cGameModel model;
    if (!model.LoadFromXml(path, false) || model.GetMeshCount() == 0 || !model.GetMesh(0)->IsAttached() ||
        model.GetMesh(0)->GetSoftwareVertices() == nullptr || model.GetRenderBuffers().empty()) {
      state.SkipWithError("the model did not load");
      return;
    }
    benchmark::DoNotOptimize(model.GetMesh(0));
  }
}

bool ReadWhole(tln::fs::FileServer* files, const std::string& name, std::vector<uint8_t>& out) {
  std::unique_ptr<tln::fs::FileStream> stream(files->CreateStream());
  if (!stream || !stream->Open(CStr(name.c_str()), tln::fs::IFileStream::kModeRead)) return false;
  out.resize(stream->GetSize());
  const bool read = stream->Read(out.data(), static_cast<unsigned>(out.size())) == out.size();
  stream->Close();
  return read;
}

// The floor: both files read through the file server, and the image copied once.
void BM_ReadFloor(benchmark::State& state) {
  const std::string path = ModelFor(static_cast<int>(state.range(0)), static_cast<Kind>(state.range(1)));
  const std::string bin = path.substr(0, path.rfind('/')) + "/model.bin";
  tln::fs::FileServer* files = g_Kernel->GetFileServer();
  std::vector<uint8_t> xml, image, copy;
  for (auto _ : state) {
    if (!ReadWhole(files, path, xml) || !ReadWhole(files, bin, image)) {
      state.SkipWithError("the files cannot be read");
      return;
    }
    copy.resize(image.size());
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::DoNotOptimize(xml.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int kind : {kRigid, kSkinned, kVersion1, kOldGeometry}) {
    for (int vertices : {1000, 20000, 100000}) b->Args({vertices, kind});
  }
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_LoadFromXml)->Apply(Sizes);
BENCHMARK(BM_ReadFloor)->Apply(Sizes);

void BM_Load500Models(benchmark::State& state) {
  std::vector<CStr> paths;
  for (int i = 0; i < 500; ++i) {
    paths.emplace_back(Folder().Put("distinct" + std::to_string(i), 1000, static_cast<Kind>(i % 2)).c_str());
  }
  for (auto _ : state) {
    std::vector<std::unique_ptr<tln::cGameModel>> loaded;
    for (const CStr& path : paths) {
      loaded.push_back(std::make_unique<tln::cGameModel>());
      if (!loaded.back()->LoadFromXml(path, false)) {
        state.SkipWithError("a model did not load");
        return;
      }
    }
    benchmark::DoNotOptimize(loaded.data());
  }
}
BENCHMARK(BM_Load500Models)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
