// Rebuilding a closed road of 200 nodes over hilly terrain of level size 32 (what follows every
// script edit of the roads), beside a plain loop that makes the same spline points, terrain
// queries and vertex writes into plain arrays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/landscape/Landscape.h"
#include "engine/landscape/Roads.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/World.h"
#include "tests/support/file_read.h"
#include "tests/support/model_file.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/road_pieces.h"
#include "tests/support/temp_folder.h"

namespace {

// Times a road manager's full rebuild against a hand-written loop over the same inputs. Both
// benchmarks take one static scene from Data(): a terrain with heights set, one model used as the
// road piece, and 200 nodes linked in a ring. The manager works through its nodes and their links
// by name, while the plain pass reads the saved node positions, the piece's mesh and the terrain
// directly. The scene is built before either timed loop starts, so its cost stays out of the
// figures.
constexpr int kNodes = 200;

// Vertex and index ranges in plain memory, so that the pieces' writes are what they cost.
class BlockRenderer : public tln_test::NullRenderer {
 public:
  bool CreateVertexRange(tln::RendererVertexBufferDesc* desc, int format, int count) override {
    *desc = tln::RendererVertexBufferDesc();
    desc->format = format;
    desc->count = count;
    // The stride stays 36 whatever the format: nine four-byte values, as in the vertices PlainPass
    // writes. A range of 100 vertices takes 3600 bytes.
    desc->stride = 36;
    // Vertex and index ranges draw handles from one counter, so both kinds can share m_blocks
    // without clashing. Handle 0 is not given out.
    desc->handle = m_next++;
    m_blocks[desc->handle].resize(size_t(count) * 36);
    return true;
  }
  // The pointer holds until the range is released: a block is not resized after creation, and
  // adding other entries to a std::map does not move it.
  void* LockVertexRange(tln::RendererVertexBufferDesc* desc) override { return m_blocks[desc->handle].data(); }
  void UnlockVertexRange(tln::RendererVertexBufferDesc*) override {}
  void ReleaseVertexRange(tln::RendererVertexBufferDesc* desc) override { m_blocks.erase(desc->handle); }
  bool CreateIndexRange(tln::RendererIndexBufferDesc* desc, int count) override {
    *desc = tln::RendererIndexBufferDesc();
    desc->count = count;
    desc->handle = m_next++;
    // Two bytes per index, so 300 indices take 600 bytes.
    m_blocks[desc->handle].resize(size_t(count) * 2);
    return true;
  }
  void* LockIndexRange(tln::RendererIndexBufferDesc* desc) override { return m_blocks[desc->handle].data(); }
  void UnlockIndexRange(tln::RendererIndexBufferDesc*) override {}
  void ReleaseIndexRange(tln::RendererIndexBufferDesc* desc) override { m_blocks.erase(desc->handle); }

 private:
  std::map<int, std::vector<uint8_t>> m_blocks;
  int m_next = 1;
};

// The host's dataServer is a plain function that carries no state, so the server it returns has to
// be reachable through a global.
tln_test::NamedModelsServer* g_models = nullptr;
tln::DataServer* ModelsAt(int position) { return position == tln::ModelsServer::kServerNumber ? g_models : nullptr; }

// Members are destroyed in reverse order, so the renderer must stay declared before its scope, and
// the models server before the piece it was given a raw pointer to.
struct Road {
  tln_test::TempFolder folder{"tln_bench_roads_"};
  BlockRenderer renderer;
  tln_test::RendererScope scope{&renderer};
  tln_test::NamedModelsServer models;
  std::unique_ptr<tln::cGameModel> piece;
  tln::SceneHost host;
  tln::CClient client;
  tln::Level level;
  tln::Landscape* land = nullptr;
  std::vector<CVector> places;

  Road() {
    g_models = &models;
    host.dataServer = &ModelsAt;
    tln::SetSceneHost(&host);
    client.CreateWorld();
    tln::g_Client = &client;
    level.SetLevelSize(32);
    client.GetWorld()->SetCurrentLevel(&level);
    land = client.GetWorld()->GetLandscape();
    land->CreateFlat(0.0f);
    const int n = land->GetCellsPerSide();
    // Runs to n inclusive, because n cells have n + 1 grid points along a side. The heights stay
    // between 1 and 5.
    for (int r = 0; r <= n; ++r) {
      for (int c = 0; c <= n; ++c) land->SetGridHeight(c, r, 3.0f + 2.0f * std::sin(c * 0.05f) * std::cos(r * 0.04f));
    }
    tln_test::ModelFileSpec bin;
    // A strip 4 wide and 8 long in rows every 2 units.
    bin.meshes.push_back(tln_test::WriteMeshBlock(tln_test::RoadRibbon({-2.0f, 0.0f, 2.0f}, {0, 2, 4, 6, 8}, 0.05f)));
    std::filesystem::create_directories(folder.path() + "/piece");
    tln_test::WriteFile(folder / "piece/model.bin", tln_test::AsText(tln_test::WriteModelFile(bin)));
    tln_test::WriteFile(folder / "piece/model.xml", "<?xml version=\"1.0\" ?>\n<Model></Model>\n");
    auto model = std::make_unique<tln::cGameModel>();
    if (!model->LoadFromXml(CStr((":" + folder.path() + "/piece/model.xml").c_str()), false)) std::abort();
    // The server gets a raw pointer, which stays good when ownership moves to piece. The name must
    // match the model attribute in Roads.xml.
    models.Add("piece", model.get());
    piece = std::move(model);
    tln_test::WriteFile(folder / "Roads.xml",
                        "<Roads><Set name=\"road\"><Item model=\"piece\" type=\"0\"/><Item model=\"piece\" type=\"3\"/>"
                        "</Set></Roads>");
    tln::RoadManager& roads = client.GetWorld()->GetRoadManager();
    if (!roads.LoadRoadSets((":" + folder.path() + "/Roads.xml").c_str())) std::abort();
    // A closed loop round the middle of the terrain, each node linked to the next and back.
    const float middle = land->GetTileSize() * 16.0f;
    std::vector<tln::RoadNode*> nodes;
    for (int i = 0; i < kNodes; ++i) {
      tln::RoadNode* node = roads.AddNewNode();
      // Node 50 is a quarter turn round, at (middle, middle + 120). Neighbours lie about 3.8 units
      // apart.
      const float a = 6.2831853f * float(i) / float(kNodes);
      node->org = CVector(middle + 120.0f * std::cos(a), 0.0f, middle + 120.0f * std::sin(a));
      node->roadset = 0;
      places.push_back(node->org);
      nodes.push_back(node);
    }
    // Links are made by name, so this waits until the nodes exist. Node 199 leads on to 0; adding
    // kNodes - 1 sends node 0 back to 199 without a negative index.
    for (int i = 0; i < kNodes; ++i) {
      nodes[size_t(i)]->SetLinkedName(tln::RoadNode::kFwdZ, nodes[size_t((i + 1) % kNodes)]->GetName());
      nodes[size_t(i)]->SetLinkedName(tln::RoadNode::kBackZ, nodes[size_t((i + kNodes - 1) % kNodes)]->GetName());
    }
  }
  // The media go while the client, host and renderer are still in place; the globals are cleared
  // before the members they point to are destroyed.
  ~Road() {
    client.GetWorld()->GetRoadManager().ReleaseMedia();
    tln::g_Client = nullptr;
    tln::SetSceneHost(nullptr);
  }
};

Road& Data() {
  static Road road;
  return road;
}

void BM_RoadRebuild(benchmark::State& state) {
  Road& r = Data();
  tln::RoadManager& roads = r.client.GetWorld()->GetRoadManager();
  for (auto _ : state) {
    roads.RebuildStructures();
    benchmark::DoNotOptimize(roads.GetTileList(0, 0));
  }
  state.counters["nodes"] = double(roads.GetRootNode()->GetNumChildren());
}
BENCHMARK(BM_RoadRebuild)->Unit(benchmark::kMillisecond);

// Per piece and vertex: two spline points, the height, normal and light, and a vertex written.
__attribute__((noinline)) size_t PlainPass(const Road& r, const tln::Mesh& mesh, std::vector<tln::RoadManager::Vertex>& out) {
  const int n = mesh.GetVertexCount();
  // The caller keeps this vector between passes, so only the first one has to allocate.
  out.resize(size_t(kNodes) * size_t(n));
  size_t k = 0;
  for (int i = 0; i < kNodes; ++i) {
    // The curve runs from p1 to p2, with p0 and p3 shaping its ends. For i = 199 the four are
    // nodes 198, 199, 0 and 1.
    const CVector& p0 = r.places[size_t((i + kNodes - 1) % kNodes)];
    const CVector& p1 = r.places[size_t(i)];
    const CVector& p2 = r.places[size_t((i + 1) % kNodes)];
    const CVector& p3 = r.places[size_t((i + 2) % kNodes)];
    for (int v = 0; v < n; ++v) {
      CVector m;
      mesh.GetVertexPosition(m, v, 0, 0, 0.0f, false, nullptr);
      // The piece is 8 long, so a vertex at z = 6 falls at t = 0.75.
      const float t = m.z / 8.0f;
      CVector c, c2;
      CatmullRomInterpolate(c, t, p0, p1, p2, p3);
      // A second point slightly further on gives the road's heading there.
      CatmullRomInterpolate(c2, t + 0.01f, p0, p1, p2, p3);
      const float dx = c2.x - c.x, dz = c2.z - c.z, l = std::sqrt(dx * dx + dz * dz);
      // (dz, -dx) / l is the unit vector across the road. Heading along +z, a vertex at m.x = 2
      // lands 2.1 to the side; a zero length gives no offset instead of a division by zero.
      const float x = c.x + (l > 0 ? dz / l : 0.0f) * m.x * 1.05f, z = c.z - (l > 0 ? dx / l : 0.0f) * m.x * 1.05f;
      const CVector normal = r.land->GetNormal(x, z);
      // Lifts the vertex 0.02 above level ground, and less on a slope, where normal.y is smaller.
      const CVector at(x, m.y + r.land->GetHeight(x, z) + 0.02f * normal.y, z);
      const uint32_t light = r.land->GetLightValue(at);
      // The multiplication copies a light value of 0 to 255 into all four bytes: 0x80 becomes
      // 0x80808080.
      out[k++] = tln::RoadManager::Vertex{at.x, at.y, at.z, normal.x, normal.y, normal.z, light * 0x01010101u, 0.0f, 0.0f};
    }
  }
  return k;
}

void BM_PlainRoadPass(benchmark::State& state) {
  Road& r = Data();
  const tln::Mesh* mesh = r.piece->GetMesh(0);
  std::vector<tln::RoadManager::Vertex> out;
  for (auto _ : state) benchmark::DoNotOptimize(PlainPass(r, *mesh, out));
}
BENCHMARK(BM_PlainRoadPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
