// The mesh and geometry queries on grids of 1k and 10k triangles, each beside a plain loop of
// the same primitive over a flat array (what the query costs above its arithmetic), Embree's
// one-ray query with back faces filtered beside the mesh's pick, and the software skinning of
// 10k vertices of four weights beside a flat loop.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/RendererReach.h"
#include "engine/scene/servers/Model/Geometry.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/MeshQueries.h"
#include "geometry/Ray.h"
#include "render/IRenderer.h"
#include "tests/support/model_blocks.h"
#include "tests/support/software_format_renderer.h"

namespace {

// Builds a bumpy grid in three forms, a Mesh, a Geometry and a flat array of triangle corners, and
// times the same kinds of query on them. GridOf keeps a small and a large grid alive for the whole
// run, and the benchmarks share them, so construction stays outside the timed loops. The flat
// loops visit each triangle with one primitive and so give the cost of the bare arithmetic. Embree
// gets its own scene made from the flat corners, and the last two benchmarks skin the large grid's
// vertices, once in the mesh and once over plain arrays.
class SoftwareFormat : public tln_test::SoftwareFormatRenderer {
 public:
  SoftwareFormat() : SoftwareFormatRenderer(0x1 | 0x4 | 0x40 | 0x100, 48) {}
};

SoftwareFormat* Renderer() {
  static SoftwareFormat r;
  return &r;
}

// A bumpy grid of side x side quads (two triangles each), facing +z, on four bones.
struct Grid {
  explicit Grid(int side) {
    // Installed before the mesh is attached and its software vertices are set up, so that a
    // renderer can already be reached during those steps.
    tln::SetRendererQuery([]() -> tln::IRenderer* { return Renderer(); });
    tln_test::MeshBlockSpec s;
    s.type = 1;
    s.boneRemap = {0, 1, 2, 3};
    for (int y = 0; y <= side; ++y) {
      for (int x = 0; x <= side; ++x) {
        tln_test::MeshVertexSpec v;
        // Heights repeat in five steps from 0 to 0.4: at x = 2, y = 1 the sum 17 leaves 2, which
        // gives 0.2. The bumps keep the triangles from sharing one plane, though the stored normal
        // stays straight up.
        v.position = CVector(static_cast<float>(x), static_cast<float>(y), 0.1f * static_cast<float>((x * 7 + y * 3) % 5));
        v.normal = CVector(0, 0, 1);
        s.vertices.push_back(v);
        // All four bones pull on each vertex, and the weights add up to 1.
        s.weights.push_back({4, {0, 1, 2, 3}, {0.4f, 0.3f, 0.2f, 0.1f}});
        positions.push_back(v.position);
      }
    }
    // A row holds one vertex more than it has quads. With side 22 a row is 23, so quad (1, 1)
    // starts at a = 24 and gives the triangles 24, 25, 47 and 25, 48, 47, both counter-clockwise
    // seen from +z.
    const int row = side + 1;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const int a = y * row + x;
        s.triangles.push_back({a, a + 1, a + row});
        s.triangles.push_back({a + 1, a + row + 1, a + row});
      }
    }
    // Corners are copied out per triangle, shared ones repeatedly, so the flat loops read straight
    // through memory without an index lookup.
    for (const auto& t : s.triangles) {
      for (int k = 0; k < 3; ++k) flat.push_back(positions[static_cast<size_t>(t[static_cast<size_t>(k)])]);
    }
    meshBytes = tln_test::WriteMeshBlock(s);
    mesh.Attach(meshBytes.data(), meshBytes.size());
    mesh.InitSoftwareVertices();
    tln_test::GeometryBlockSpec g;
    g.shapeType = 1;
    g.vertices = positions;
    g.triangles = s.triangles;
    geometryBytes = tln_test::WriteGeometryBlock(g);
    geometry.LoadBlock(CStr("bench"), geometryBytes.data(), geometryBytes.size());
    // The uneven offsets keep the point off vertices and edges. For side 22 it is (11.3, 11.2),
    // inside the first triangle of its quad; for side 71 it is (35.8, 35.7), inside the second.
    centre = CVector(side * 0.5f + 0.3f, side * 0.5f + 0.2f, 0.0f);
  }
  int Triangles() const { return static_cast<int>(flat.size() / 3); }

  // Declared before the mesh and the geometry that are given pointers into them, so these buffers
  // are destroyed after both.
  tln_test::Bytes meshBytes, geometryBytes;
  tln::Mesh mesh;
  tln::Geometry geometry;
  std::vector<CVector> positions;
  std::vector<CVector> flat;  // three corners per triangle
  CVector centre;
};

// The argument is a nominal size: 1000 picks the grid of 968 triangles and 10000 that of 10082.
// Rates use Triangles() for the real count. The first call builds both grids, so benchmarks call
// this before their timed loop.
Grid& GridOf(int triangles) {
  static Grid small(22);   // 968 triangles
  static Grid large(71);   // 10082 triangles
  return triangles < 5000 ? small : large;
}

void Args(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000); }

// ---- ray pick ----

void BM_MeshRayPick(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  const CVector origin = g.centre + CVector(0, 0, 5);
  CVector point, normal;
  for (auto _ : state) benchmark::DoNotOptimize(g.mesh.RayPick(origin, CVector(0, 0, -1), 0.5f, point, normal));
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_MeshRayPick)->Apply(Args);

void BM_FlatRayTriangles(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  const CVector origin = g.centre + CVector(0, 0, 5);
  for (auto _ : state) {
    // Zero stands for no hit yet. That works because the surface under the origin is at height
    // 0.12 in both grids, 4.88 below the start, so a real distance is not mistaken for the mark.
    float best = 0.0f;
    for (size_t i = 0; i < g.flat.size(); i += 3) {
      float t, u, v;
      if (IntersectRayTriangle(origin, CVector(0, 0, -1), g.flat[i], g.flat[i + 1], g.flat[i + 2], &t, &u, &v) &&
          t >= 0.0f && (best == 0.0f || t < best)) {
        best = t;
      }
    }
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_FlatRayTriangles)->Apply(Args);

// Embree's scene of the same triangles; hits on back faces are filtered out.
struct EmbreeScene {
  explicit EmbreeScene(const Grid& g) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), g.flat.size()));
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                               3 * sizeof(unsigned), g.flat.size() / 3));
    // Each corner is a vertex of its own, so the index buffer simply counts up: triangle k uses
    // 3k, 3k + 1 and 3k + 2. Both buffers therefore fill in one loop.
    for (size_t i = 0; i < g.flat.size(); ++i) {
      v[3 * i] = g.flat[i].x;
      v[3 * i + 1] = g.flat[i].y;
      v[3 * i + 2] = g.flat[i].z;
      idx[i] = static_cast<unsigned>(i);
    }
    // The filter and buffers must be in place before the geometry is committed, and the geometry
    // before the scene, whose commit builds the search structure. The scene holds its own
    // reference after the attach, so the local one can be released.
    rtcSetGeometryIntersectFilterFunction(geom, &BackFaces);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
  }
  ~EmbreeScene() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  // Embree's geometric normal is (v0 - v2) x (v1 - v0): facing the ray means a positive dot.
  static void BackFaces(const RTCFilterFunctionNArguments* args) {
    // rtcIntersect1 traces a single ray, so only entry 0 of the packet is read. Clearing its valid
    // flag rejects the candidate hit, and Embree goes on searching along the ray.
    const RTCRay ray = rtcGetRayFromRayN(args->ray, args->N, 0);
    const RTCHit hit = rtcGetHitFromHitN(args->hit, args->N, 0);
    if (ray.dir_x * hit.Ng_x + ray.dir_y * hit.Ng_y + ray.dir_z * hit.Ng_z < 0.0f) args->valid[0] = 0;
  }
  RTCDevice device;
  RTCScene scene;
};

void BM_EmbreeRayPick(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  EmbreeScene embree(g);
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  for (auto _ : state) {
    // Filled anew in each iteration because Embree writes its result into it: a hit shortens tfar
    // and sets geomID, and a reused ray would start from the previous answer.
    RTCRayHit rh;
    rh.ray.org_x = g.centre.x;
    rh.ray.org_y = g.centre.y;
    rh.ray.org_z = 5.0f;
    rh.ray.dir_x = 0.0f;
    rh.ray.dir_y = 0.0f;
    rh.ray.dir_z = -1.0f;
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = 1e30f;
    rh.ray.mask = ~0u;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(embree.scene, &context, &rh);
    benchmark::DoNotOptimize(rh.ray.tfar);
  }
}
BENCHMARK(BM_EmbreeRayPick)->Apply(Args);

// ---- closest point ----

void BM_MeshClosestPoint(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  CVector point, normal;
  float d;
  for (auto _ : state) benchmark::DoNotOptimize(g.mesh.FindClosestPoint(g.centre + CVector(0, 0, 2), point, normal, d));
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_MeshClosestPoint)->Apply(Args);

void BM_GeometryClosestPoint(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  CVector point, normal;
  float d;
  for (auto _ : state) benchmark::DoNotOptimize(g.geometry.GetClosestPoint(g.centre + CVector(0, 0, 2), point, normal, d));
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_GeometryClosestPoint)->Apply(Args);

void BM_FlatClosestPoint(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  const CVector p = g.centre + CVector(0, 0, 2);
  for (auto _ : state) {
    // The start value has to exceed any real distance for the first triangle to replace it.
    // Distances are only compared with one another here.
    float best = tln::kNothingFound;
    for (size_t i = 0; i < g.flat.size(); i += 3) {
      float s, t, d;
      tln::ClosestPointOnTriangle(p, g.flat[i], g.flat[i + 1], g.flat[i + 2], s, t, d);
      if (d < best) best = d;
    }
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_FlatClosestPoint)->Apply(Args);

// ---- segments ----

void BM_MeshSegmentClosestPoint(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  CVector point, normal, segmentPoint;
  float d;
  for (auto _ : state) {
    // The segment runs from height 3 down to 1 and the bumps end at 0.4, so it never crosses the
    // surface and the search cannot end on a zero distance.
    benchmark::DoNotOptimize(g.mesh.FindSegmentClosestPoint(g.centre + CVector(0, 0, 3), g.centre + CVector(1, 0, 1),
                                                            point, normal, segmentPoint, d));
  }
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_MeshSegmentClosestPoint)->Apply(Args);

void BM_MeshCollectSegmentHits(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  std::vector<CVector> points, normals, segmentPoints;
  // Reserved outside the loop; clearing keeps the capacity, so results of up to 64 entries cause
  // no allocation while timing.
  points.reserve(64);
  normals.reserve(64);
  segmentPoints.reserve(64);
  float d;
  for (auto _ : state) {
    points.clear();
    normals.clear();
    segmentPoints.clear();
    benchmark::DoNotOptimize(g.mesh.CollectSegmentHits(g.centre + CVector(0, 0, 3), g.centre + CVector(1, 0, 1),
                                                       points, normals, segmentPoints, d, 0.01f));
  }
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_MeshCollectSegmentHits)->Apply(Args);

void BM_FlatSegmentTriangles(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  // The same segment as in the mesh queries above, so the results differ only by the way the
  // triangles are walked.
  const CVector p0 = g.centre + CVector(0, 0, 3), p1 = g.centre + CVector(1, 0, 1);
  for (auto _ : state) {
    float best = tln::kNothingFound;
    for (size_t i = 0; i < g.flat.size(); i += 3) {
      float s, t, f, d;
      tln::SegmentTriangleDistance(p0, p1, g.flat[i], g.flat[i + 1], g.flat[i + 2], s, t, f, d);
      if (d < best) best = d;
    }
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_FlatSegmentTriangles)->Apply(Args);

void BM_GeometryIntersectRay(benchmark::State& state) {
  Grid& g = GridOf(static_cast<int>(state.range(0)));
  CVector point, normal;
  float d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.geometry.IntersectRay(g.centre + CVector(0, 0, 5), CVector(0, 0, -1), point, normal, d));
  }
  state.SetItemsProcessed(state.iterations() * g.Triangles());
}
BENCHMARK(BM_GeometryIntersectRay)->Apply(Args);

// ---- software skinning: 10k vertices of four weights ----

void BM_MeshSkinSoftware(benchmark::State& state) {
  // The size is chosen by triangles: this is the grid of side 71, which has 72 * 72 = 5184
  // vertices, and the rate below counts those.
  Grid& g = GridOf(10000);
  Matrix44 bones[4];
  // Each bone adds its own shift along x. Weighted, the shifts come to 0 * 0.4 + 1 * 0.3 + 2 * 0.2
  // + 3 * 0.1 = 1.
  for (int i = 0; i < 4; ++i) bones[i]._41 = static_cast<float>(i);
  for (auto _ : state) {
    g.mesh.SkinSoftware(bones);
    benchmark::DoNotOptimize(g.mesh.GetSoftwareVertices());
  }
  state.SetItemsProcessed(state.iterations() * g.mesh.GetVertexCount());
}
BENCHMARK(BM_MeshSkinSoftware);

// The same skinning over flat arrays: each vertex's position, normal and tangent, its four bone
// indices (through the same remap) and weights are read per vertex, as the mesh reads its block.
void BM_FlatSkin(benchmark::State& state) {
  Grid& g = GridOf(10000);
  Matrix44 bones[4];
  for (int i = 0; i < 4; ++i) bones[i]._41 = static_cast<float>(i);
  struct FlatVertex {
    float position[3], normal[3], tangent[4];
    int32_t count;
    int32_t bone[4];
    float weight[4];
  };
  std::vector<FlatVertex> vertices(g.positions.size());
  for (size_t v = 0; v < vertices.size(); ++v) {
    vertices[v] = FlatVertex{{g.positions[v].x, g.positions[v].y, g.positions[v].z}, {0, 0, 1}, {1, 0, 0, 1}, 4,
                             {0, 1, 2, 3}, {0.4f, 0.3f, 0.2f, 0.1f}};
  }
  // The remap changes no index, but the lookup stays in the loop so that the flat version pays for
  // the same indirection as the mesh.
  const int32_t remap[4] = {0, 1, 2, 3};
  // Makes the compiler treat the vertex data as unknown, so it cannot fold the constant weights
  // and normals into the loop.
  benchmark::DoNotOptimize(vertices.data());
  std::vector<float> out(g.positions.size() * 10);
  for (auto _ : state) {
    for (size_t v = 0; v < vertices.size(); ++v) {
      const FlatVertex& f = vertices[v];
      const CVector p(f.position[0], f.position[1], f.position[2]);
      const CVector n(f.normal[0], f.normal[1], f.normal[2]);
      const CVector t(f.tangent[0], f.tangent[1], f.tangent[2]);
      // The loop below adds to these, so they have to start at zero for each vertex.
      CVector sp, sn, st;
      for (int32_t k = 0; k < f.count; ++k) {
        const Matrix44& m = bones[remap[f.bone[k]]];
        const float w = f.weight[k];
        // Points are row vectors, so the shift sits in the fourth row. The normal and tangent
        // below leave that row out, since directions do not move, and they are not rescaled to
        // unit length afterwards.
        sp += CVector(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                      p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43) * w;
        sn += CVector(n.x * m._11 + n.y * m._21 + n.z * m._31, n.x * m._12 + n.y * m._22 + n.z * m._32,
                      n.x * m._13 + n.y * m._23 + n.z * m._33) * w;
        st += CVector(t.x * m._11 + t.y * m._21 + t.z * m._31, t.x * m._12 + t.y * m._22 + t.z * m._32,
                      t.x * m._13 + t.y * m._23 + t.z * m._33) * w;
      }
      // Ten floats per vertex: position at 0, normal at 3, tangent at 6 and the tangent's fourth
      // value at 9, copied without skinning. Vertex 2 therefore starts at float 20.
      float* o = out.data() + 10 * v;
      std::memcpy(o, &sp, 12);
      std::memcpy(o + 3, &sn, 12);
      std::memcpy(o + 6, &st, 12);
      o[9] = f.tangent[3];
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g.positions.size()));
}
BENCHMARK(BM_FlatSkin);

}  // namespace

BENCHMARK_MAIN();
