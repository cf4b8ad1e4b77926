// The terrain's point queries at a million random points of a 1024-cell terrain (heights,
// smoothed normals, light values), each beside a plain function over the same arrays; and the
// tile ray test for 10,000 rays beside a loop over the tile's 578 triangles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/landscape/Landscape.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "geometry/Ray.h"
#include "tests/support/map_folder.h"

namespace {

// Loads one terrain on first use and draws the points and rays ahead of time, so the timed loops
// hold only the queries. The plain functions and the triangle loop read the height and light
// arrays of that same Landscape, which puts both sides of a pair on equal data. Results are summed
// or counted and handed to DoNotOptimize, or the compiler could drop the work.
constexpr int kPoints = 1000000;
constexpr int kRays = 10000;

struct Terrain {
  tln_test::MapFolder map{64};
  tln::CClient client;
  tln::Level level;
  std::unique_ptr<tln::Landscape> land = std::make_unique<tln::Landscape>();
  std::vector<float> xs;
  std::vector<float> zs;
  struct Ray {
    int tx, tz;
    CVector origin, direction;
  };
  std::vector<Ray> rays;
  float cell = tln::Landscape::CellSize();
  int n = 0;

  Terrain() {
    client.CreateWorld();
    tln::g_Client = &client;
    n = map.N();
    // One generator with a fixed seed feeds the heights, the points and the rays in that order, so
    // an extra draw in one changes everything drawn after it.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> bump(0.0f, 3.0f);
    map.PutHeights(tln_test::MapBytes::HeightsFloat(n, [&](int c, int r) {
      return 20.0f * std::sin(float(c) * 0.05f) * std::cos(float(r) * 0.03f) + bump(random);
    }));
    map.PutLight(tln_test::MapBytes::LightMap(n, [&](int u, int v) { return uint8_t((u * 7 + v * 3) & 0xFF); }));
    map.Apply(level, *client.GetWorld());
    land->SetWorld(client.GetWorld());
    land->Load();
    // The range covers the outermost cells too, so some points take the early returns of
    // PlainNormal and PlainLight.
    std::uniform_real_distribution<float> where(0.0f, float(n) * cell);
    xs.resize(kPoints);
    zs.resize(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      xs[size_t(i)] = where(random);
      zs[size_t(i)] = where(random);
    }
    std::uniform_int_distribution<int> tile(0, 63);
    std::uniform_real_distribution<float> within(0.0f, 16.0f * cell);
    for (int i = 0; i < kRays; ++i) {
      Ray r;
      r.tx = tile(random);
      r.tz = tile(random);
      // Down onto the tile, half of them slanted so they cross several cells first.
      r.origin = CVector(float(16 * r.tx) * cell + within(random), 60.0f, float(16 * r.tz) * cell + within(random));
      // Odd rays fall straight; even ones drift 3 units in x and 1.8 in z over a fall of 60. The
      // slanted direction is not of unit length, which does not matter while only hits are
      // counted.
      r.direction = (i & 1) ? CVector(0.0f, -1.0f, 0.0f) : CVector(0.05f, -1.0f, 0.03f);
      rays.push_back(r);
    }
  }
};

Terrain& Data() {
  static Terrain terrain;
  return terrain;
}

// ---- plain functions over the same arrays ----
// Kept out of line, as the node's queries are for their callers.

__attribute__((noinline)) float PlainHeight(const float* h, int n, float cell, float x, float z) {
  const int c = int(x / cell);
  const int r = int(z / cell);
  // Stopping at cell n - 1 keeps the far corner p[n + 2] inside the array: for c = r = n - 1 it is
  // element n * (n + 2), the last of (n + 1) * (n + 1).
  if (c < 0 || r < 0 || c > n - 1 || r > n - 1) return 0.0f;
  const float* p = h + c + r * (n + 1);
  const float fx = (x - float(c) * cell) / cell;
  const float fz = (z - float(r) * cell) / cell;
  // The cell is split along the diagonal from p[1] to p[n + 1], and each half is interpolated from
  // its own right-angled corner. With corners p[0] = 0, p[1] = 4, p[n + 1] = 8 and p[n + 2] = 20,
  // fx = 0.25 and fz = 0.5 give 5 here; fx = 0.75 and fz = 0.5 give 9 below. Both formulas give 6
  // at the middle of the diagonal, so there is no step.
  if (std::fabs(fx) + std::fabs(fz) <= 1.0f) return p[0] + fz * (p[n + 1] - p[0]) + fx * (p[1] - p[0]);
  return p[n + 2] + (1.0f - fz) * (p[1] - p[n + 2]) + (1.0f - fx) * (p[n + 1] - p[n + 2]);
}

__attribute__((noinline)) CVector PlainNormal(const float* h, int n, float s, float x, float z) {
  const int c = int(x / s);
  const int r = int(z / s);
  // The triangles below reach column c + 2 and row r + 2, so the last row and column of cells
  // answer straight up instead.
  if (c < 0 || r < 0 || c + 2 > n || r + 2 > n) return CVector(0.0f, 1.0f, 0.0f);
  auto at = [&](int i, int j) { return h[i + j * (n + 1)]; };
  auto nearN = [&](int i, int j) { return CVector(-s * (at(i + 1, j) - at(i, j)), s * s, -s * (at(i, j + 1) - at(i, j))); };
  auto farN = [&](int i, int j) {
    return CVector(s * (at(i, j + 1) - at(i + 1, j + 1)), s * s, s * (at(i + 1, j) - at(i + 1, j + 1)));
  };
  // Adds four of the triangles that meet at corner (c + 1, r + 1), so a whole cell shares one
  // normal. Heights rising by s per column make each term (-s * s, s * s, 0), and the sum
  // normalizes to about (-0.707, 0.707, 0).
  CVector sum = nearN(c + 1, r) + farN(c, r) + farN(c, r + 1) + nearN(c + 1, r + 1);
  return sum.Normalize();
}

__attribute__((noinline)) uint8_t PlainLight(const uint8_t* m, int n, float cell, float x, float z) {
  const int w = 4 * n;
  const float texel = cell * 0.25f;
  const float qu = x / texel;
  const float qv = z / texel;
  const int u = int(qu);
  const int v = int(qv);
  // The blend needs the next texel both ways, so u and v end at w - 2: 4094 for 1024 cells.
  if (u < 0 || v < 0 || u >= w - 1 || v >= w - 1) return 0;
  const float fx = qu - float(u);
  const float fz = qv - float(v);
  const uint8_t* p = m + u + v * w;
  // Each blend drops its fraction, so 10 and 13 at 0.5 give 11; blending in another order could
  // change the result.
  auto lerp = [](int a, int b, float f) { return uint8_t(float(a) + float(b - a) * f); };
  return lerp(lerp(p[0], p[1], fx), lerp(p[w], p[w + 1], fx), fz);
}

// ---- benchmarks ----

void BM_LandscapeGetHeight(benchmark::State& state) {
  Terrain& t = Data();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kPoints; ++i) sum += t.land->GetHeight(t.xs[size_t(i)], t.zs[size_t(i)]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_LandscapeGetHeight)->Unit(benchmark::kMillisecond);

void BM_PlainHeight(benchmark::State& state) {
  Terrain& t = Data();
  const float* h = t.land->GetHeights();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kPoints; ++i) sum += PlainHeight(h, t.n, t.cell, t.xs[size_t(i)], t.zs[size_t(i)]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PlainHeight)->Unit(benchmark::kMillisecond);

void BM_LandscapeGetNormal(benchmark::State& state) {
  Terrain& t = Data();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kPoints; ++i) {
      const CVector v = t.land->GetNormal(t.xs[size_t(i)], t.zs[size_t(i)]);
      // Adding all three components keeps each of them in use.
      sum += v.x + v.y + v.z;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_LandscapeGetNormal)->Unit(benchmark::kMillisecond);

void BM_PlainNormal(benchmark::State& state) {
  Terrain& t = Data();
  const float* h = t.land->GetHeights();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kPoints; ++i) {
      const CVector v = PlainNormal(h, t.n, t.cell, t.xs[size_t(i)], t.zs[size_t(i)]);
      sum += v.x + v.y + v.z;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PlainNormal)->Unit(benchmark::kMillisecond);

void BM_LandscapeGetLightValue(benchmark::State& state) {
  Terrain& t = Data();
  for (auto _ : state) {
    unsigned sum = 0;
    for (int i = 0; i < kPoints; ++i) sum += t.land->GetLightValue(CVector(t.xs[size_t(i)], 0.0f, t.zs[size_t(i)]));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_LandscapeGetLightValue)->Unit(benchmark::kMillisecond);

void BM_PlainLight(benchmark::State& state) {
  Terrain& t = Data();
  const uint8_t* m = t.land->GetLightMap();
  for (auto _ : state) {
    unsigned sum = 0;
    for (int i = 0; i < kPoints; ++i) sum += PlainLight(m, t.n, t.cell, t.xs[size_t(i)], t.zs[size_t(i)]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PlainLight)->Unit(benchmark::kMillisecond);

void BM_LandscapeIntersectTile(benchmark::State& state) {
  Terrain& t = Data();
  for (auto _ : state) {
    int hits = 0;
    for (const Terrain::Ray& r : t.rays) {
      float hit = 0.0f;
      hits += t.land->IntersectTile(hit, r.tx, r.tz, r.origin, r.direction) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_LandscapeIntersectTile)->Unit(benchmark::kMillisecond);

// The tile's 17 x 17 cells, two triangles each, built and tested in the same order.
void BM_TriangleLoop(benchmark::State& state) {
  Terrain& t = Data();
  const float* h = t.land->GetHeights();
  const int n = t.n;
  const float s = t.cell;
  auto corner = [&](int c, int r) {
    // On the last tiles the extra cells reach past the terrain: tile 63 gets to column 1025 of
    // 1024, where the height is taken as 0 instead of being read.
    return CVector(float(c) * s, (c <= n && r <= n) ? h[c + r * (n + 1)] : 0.0f, float(r) * s);
  };
  for (auto _ : state) {
    int hits = 0;
    for (const Terrain::Ray& ray : t.rays) {
      bool hit = false;
      // The search ends at the first triangle hit in this order, which need not be the nearest.
      for (int j = 0; j < 17 && !hit; ++j) {
        for (int i = 0; i < 17 && !hit; ++i) {
          const int c = 16 * ray.tx + i;
          const int r = 16 * ray.tz + j;
          float d = 0.0f;
          float u = 0.0f;
          float v = 0.0f;
          // Both triangles share the diagonal PlainHeight splits on, from (c + 1, r) to (c, r +
          // 1); the second is tested only if the first misses.
          hit = IntersectRayTriangle(ray.origin, ray.direction, corner(c, r + 1), corner(c + 1, r), corner(c, r), &d,
                                          &u, &v) ||
                IntersectRayTriangle(ray.origin, ray.direction, corner(c, r + 1), corner(c + 1, r + 1),
                                          corner(c + 1, r), &d, &u, &v);
        }
      }
      hits += hit ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_TriangleLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
