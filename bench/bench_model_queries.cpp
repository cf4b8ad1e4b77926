// The model node's queries beside the part routines they choose among (targets: within 1.2x):
// RayIntersectNode against the meshes of a model whose one mesh has 10,082 triangles, beside
// Mesh::RayPick on the same rays already in the mesh's space; and the segment query over ten
// geometries of 800 triangles each, beside the same ten CollectSegmentHits calls on the segment
// already in each geometry's space. The node stands away from the origin, turned and scaled, so
// that the node's side pays for its transforms. Each iteration asks 64 rays (segments).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/RendererReach.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Geometry.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/support/model_file.h"
#include "tests/support/software_format_renderer.h"
#include "tests/support/stub_data_server.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kMeshSide = 71;      // 2 x 71 x 71 = 10,082 triangles
constexpr int kGeometrySide = 20;  // 800 triangles each
constexpr int kGeometries = 10;
constexpr int kQueries = 64;

// The mask is the one the other model benches use without 0x80, and the stride falls with it from
// 56 to 48, the 8 bytes of a second texture set. The mask and the stride have to change together.
class SoftwareFormat : public tln_test::SoftwareFormatRenderer {
 public:
  SoftwareFormat() : SoftwareFormatRenderer(0x1 | 0x4 | 0x40 | 0x100, 48) {}
};

// A bumpy grid of side x side quads (two triangles each) facing +z, from (x0, y0).
void Grid(int side, float x0, float y0, std::vector<CVector>& vertices, std::vector<std::array<int32_t, 3>>& triangles) {
  // Both loops run to side inclusive, since a row of side quads has side + 1 vertices: 71 quads a
  // side make 72 x 72 = 5,184 vertices.
  for (int y = 0; y <= side; ++y) {
    for (int x = 0; x <= side; ++x) {
      // The remainder runs from 0 to 4, so heights stay within 0 to 0.4. The boxes written in
      // WriteModel use 0.4 as their top and must follow a change here.
      vertices.emplace_back(x0 + static_cast<float>(x), y0 + static_cast<float>(y),
                            0.1f * static_cast<float>((x * 7 + y * 3) % 5));
    }
  }
  const int row = side + 1;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Indices count from 0, so the vertex list has to be empty on entry. With side 71 a row is
      // 72 long, and the quad at x = 2, y = 1 has a = 74 and gives {74, 75, 146} and {75, 147,
      // 146}, both wound to face +z.
      const int a = y * row + x;
      triangles.push_back({a, a + 1, a + row});
      triangles.push_back({a + 1, a + row + 1, a + row});
    }
  }
}

// The model's "model.xml" and "model.bin": one rigid mesh, ten geometries side by side along x.
std::string WriteModel(tln_test::TempFolder& folder) {
  tln_test::ModelFileSpec bin;
  tln_test::MeshBlockSpec mesh;
  mesh.name = "grid";
  std::vector<CVector> positions;
  Grid(kMeshSide, 0.0f, 0.0f, positions, mesh.triangles);
  for (const CVector& p : positions) {
    tln_test::MeshVertexSpec v;
    v.position = p;
    v.normal = CVector(0, 0, 1);
    mesh.vertices.push_back(v);
    // Weights run parallel to the vertices, so a rigid vertex still gets an empty entry.
    mesh.weights.push_back({});
  }
  mesh.views = {tln_test::MeshViewSpec{0, Aabb(CVector(0, 0, 0), CVector(kMeshSide, kMeshSide, 0.4f))}};
  bin.meshes.push_back(tln_test::WriteMeshBlock(mesh));
  for (int g = 0; g < kGeometries; ++g) {
    tln_test::GeometryBlockSpec geometry;
    geometry.name = "piece" + std::to_string(g);
    geometry.shapeType = 1;
    // Pieces start 22 apart and are 20 wide, leaving a gap of 2 between neighbours: the last one
    // covers x from 198 to 218.
    const float x0 = static_cast<float>(g * (kGeometrySide + 2));
    Grid(kGeometrySide, x0, 0.0f, geometry.vertices, geometry.triangles);
    geometry.bounds = Aabb(CVector(x0, 0, 0), CVector(x0 + kGeometrySide, kGeometrySide, 0.4f));
    geometry.sphereCentre = CVector(x0 + kGeometrySide * 0.5f, kGeometrySide * 0.5f, 0.2f);
    // 0.75 x 20 = 15 is a little more than the half diagonal of the square, about 14.2, so the
    // sphere encloses the whole piece.
    geometry.sphereRadius = kGeometrySide * 0.75f;
    bin.geometries.push_back(tln_test::WriteGeometryBlock(geometry));
  }
  folder.Put("grid/model.xml", "<?xml version=\"1.0\" ?>\n<Model></Model>\n");
  folder.Put("grid/model.bin", tln_test::AsText(tln_test::WriteModelFile(bin)));
  return "/" + (folder / "grid") + "/model.xml";
}

// The models server of one item: the loaded description.
class OneModelServer : public tln_test::StubDataServer {
 public:
  // The model is borrowed and has to outlive the server.
  explicit OneModelServer(const tln::cGameModel* model) : StubDataServer("ModelsServer"), m_model(model) {
    Put("grid");
  }
  // Any other parameter or handle returns 0 and leaves the output untouched.
  int GetItemParam(int handle, int id, void* out) override {
    if (id != tln::SgModelNode::kItemParamModel || handle != 0) return 0;
    *static_cast<const tln::cGameModel**>(out) = m_model;
    return 1;
  }

 private:
  const tln::cGameModel* m_model;
};

// Overriding GetDataServer hands the node this bench's own server, which it borrows.
class ServedNode : public tln::SgModelNode {
 public:
  explicit ServedNode(tln::DataServer* server) : m_server(server) {}
  tln::DataServer* GetDataServer() override { return m_server; }

 private:
  tln::DataServer* m_server;
};

// Applies the translation too, so it suits positions.
CVector Point(const CVector& v, const Matrix44& m) {
  CVector out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}
// Leaves the translation out but keeps the scale and does not normalise: a matrix that doubles
// sizes turns a unit direction into one of length 2.
CVector Direction(const CVector& v, const Matrix44& m) {
  CVector out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

struct Scene {
  Scene() {
    // Installed before the load, which asks the renderer for its formats when it packs the meshes.
    tln::SetRendererQuery([]() -> tln::IRenderer* {
      static SoftwareFormat r;
      return &r;
    });
    ready = model.LoadFromXml(CStr(WriteModel(folder).c_str()), false) && model.GetMeshCount() == 1 &&
            model.GetGeometryCount() == kGeometries;
    if (!ready) return;
    server = std::make_unique<OneModelServer>(&model);
    node = std::make_unique<ServedNode>(server.get());
    // Handle 0 is the one item that OneModelServer answers for.
    int handle = 0;
    node->SetParam(tln::SgModelNode::kParamModel, &handle);
    node->SetOriginAbs(CVector(100.0f, 20.0f, -40.0f));
    Quaternion turn;
    const CVector axis(0.3f, 1.0f, 0.2f);
    D3DXQuaternionRotationAxis(&turn, &axis, 0.7f);
    node->SetRotation(turn);
    node->SetScale(CVector(2.0f, 2.0f, 2.0f));
    // The updates follow the origin, rotation and scale, so that the matrices read below belong to
    // the final placement.
    node->UpdateShapeBox();
    node->UpdateXForms(false, true);
    const tln::ModelInstance& state = node->GetModelState();
    // The counts are checked before use: the code below indexes the first mesh matrix and all ten
    // geometry matrices.
    ready = state.meshViews.size() == 1 && state.meshViews[0] == 1 && state.meshMatrices.size() == 1 &&
            state.geometryMatrices.size() == kGeometries;
    if (!ready) return;
    // Rays straight down onto the mesh over a spread of points, and segments along the row of
    // geometries a little above them, all in the world.
    Matrix44 meshToWorld, meshInverse;
    // D3DX multiplies row vectors, so the part's own matrix comes first and the node's world
    // matrix second.
    D3DXMatrixMultiply(&meshToWorld, &state.meshMatrices[0], &state.world);
    D3DXMatrixInverse(&meshInverse, nullptr, &meshToWorld);
    for (int i = 0; i < kQueries; ++i) {
      // 37 and 70 share no factor, so the 64 values of x do not repeat, and they stay between 0.5
      // and 69.5, inside the mesh. For i = 2, x is 74 % 70 + 0.5 = 4.5 and y is 106 % 70 + 0.5 =
      // 36.5.
      const float x = 0.5f + static_cast<float>((i * 37) % (kMeshSide - 1));
      const float y = 0.5f + static_cast<float>((i * 53) % (kMeshSide - 1));
      const CVector o = Point(CVector(x, y, 5.0f), meshToWorld), d = Direction(CVector(0, 0, -1), meshToWorld);
      rays.push_back({o, d});
      // Derived from the world ray by the inverse, so that both ray benchmarks ask the same
      // question and differ only in who pays for the transform.
      modelRays.push_back({Point(o, meshInverse), Direction(d, meshInverse)});
      const float sy = 0.5f + static_cast<float>((i * 7) % (kGeometrySide - 1));
      // Segments run from x = -5 to 225, past both ends of the row. They start at a height of 1 to
      // 1.63 and end at 1, above the highest vertex at 0.4.
      const CVector a = Point(CVector(-5.0f, sy, 1.0f + 0.01f * static_cast<float>(i)), state.world);
      const CVector b = Point(CVector(kGeometries * (kGeometrySide + 2) + 5.0f, sy, 1.0f), state.world);
      segments.push_back({a, b});
      std::vector<std::pair<CVector, CVector>> parts;
      for (int g = 0; g < kGeometries; ++g) {
        Matrix44 m, inverse;
        // Each geometry has its own matrix, so one world segment becomes ten local ones, stored in
        // geometry order.
        D3DXMatrixMultiply(&m, &state.geometryMatrices[static_cast<size_t>(g)], &state.world);
        D3DXMatrixInverse(&inverse, nullptr, &m);
        parts.push_back({Point(a, inverse), Point(b, inverse)});
      }
      partSegments.push_back(parts);
    }
  }

  tln_test::TempFolder folder{"TlnBenchModelQueries_"};
  tln::cGameModel model;
  // Members are destroyed in reverse order: the node goes before the server it borrows, and the
  // server before the model.
  std::unique_ptr<OneModelServer> server;
  std::unique_ptr<ServedNode> node;
  bool ready = false;
  // Entry i of rays and of modelRays is the same ray, as origin and direction; segments hold two
  // end points.
  std::vector<std::pair<CVector, CVector>> rays, modelRays, segments;
  // Indexed by segment, then by geometry.
  std::vector<std::vector<std::pair<CVector, CVector>>> partSegments;
};

// Built on the first call and shared by the four benchmarks. Ready makes that call ahead of the
// timed loops, so loading is not measured.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

// On false the benchmark is already marked as skipped, and the caller has to return without
// running its loop.
bool Ready(benchmark::State& state) {
  if (TheScene().ready) return true;
  state.SkipWithError("the model did not load or place its parts");
  return false;
}

void BM_RayIntersectNodeMeshes(benchmark::State& state) {
  if (!Ready(state)) return;
  Scene& s = TheScene();
  int hits = 0;
  for (auto _ : state) {
    for (const auto& [o, d] : s.rays) {
      tln::SgModelNode::ModelHit hit;
      hits += s.node->RayIntersectNode(o, d, 0.0f, 0.5f, true, &hit) ? 1 : 0;
      benchmark::DoNotOptimize(hit);
    }
  }
  // The count runs over all iterations, so every ray must hit each time: 10 iterations need 640
  // hits. A miss would make the timing meaningless.
  if (hits != static_cast<int>(state.iterations()) * kQueries) state.SkipWithError("a ray missed the mesh");
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_RayIntersectNodeMeshes)->Unit(benchmark::kMicrosecond);

void BM_MeshRayPickInModelSpace(benchmark::State& state) {
  if (!Ready(state)) return;
  Scene& s = TheScene();
  const tln::Mesh& mesh = *s.model.GetMesh(0);
  int hits = 0;
  for (auto _ : state) {
    for (const auto& [o, d] : s.modelRays) {
      CVector p, n;
      hits += mesh.RayPick(o, d, 0.5f, p, n) ? 1 : 0;
      benchmark::DoNotOptimize(p);
    }
  }
  if (hits != static_cast<int>(state.iterations()) * kQueries) state.SkipWithError("a ray missed the mesh");
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_MeshRayPickInModelSpace)->Unit(benchmark::kMicrosecond);

void BM_NodeSegmentOverTenGeometries(benchmark::State& state) {
  if (!Ready(state)) return;
  Scene& s = TheScene();
  size_t hits = 0;
  for (auto _ : state) {
    for (const auto& [a, b] : s.segments) {
      tln::SgModelNode::SegmentHits found;
      float distance = 0.0f;
      if (s.node->GetNearestPointOnGeometryToSegment(a, b, found, &distance, 0.01f)) hits += found.parts.size();
      benchmark::DoNotOptimize(distance);
    }
  }
  // Looser than the ray check: one hit in the whole run is enough. The node's side counts parts
  // and the floor counts points, so the two totals are not comparable.
  if (hits == 0) state.SkipWithError("no segment met a geometry");
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_NodeSegmentOverTenGeometries)->Unit(benchmark::kMicrosecond);

void BM_CollectSegmentHitsTenTimes(benchmark::State& state) {
  if (!Ready(state)) return;
  Scene& s = TheScene();
  std::vector<CVector> points, normals, segmentPoints;
  size_t hits = 0;
  for (auto _ : state) {
    for (const auto& parts : s.partSegments) {
      for (int g = 0; g < kGeometries; ++g) {
        // Clearing keeps the vectors' capacity, so later calls seldom pay for allocation.
        points.clear();
        normals.clear();
        segmentPoints.clear();
        // Reset for each geometry, so that no call starts from the distance left by the one
        // before.
        float d = 1000000.0f;
        const auto& [a, b] = parts[static_cast<size_t>(g)];
        s.model.GetGeometry(g)->CollectSegmentHits(a, b, points, normals, segmentPoints, d, 0.01f);
        hits += points.size();
        benchmark::DoNotOptimize(d);
      }
    }
  }
  if (hits == 0) state.SkipWithError("no segment met a geometry");
  // An item is one segment against all ten geometries, as on the node's side, not one
  // CollectSegmentHits call.
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_CollectSegmentHitsTenTimes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
