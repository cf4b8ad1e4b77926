// The light-map bake's CPU work.
//
// Occlusion: a page of 256 x 256 texels on a ground with boxes (the level's occluders) baked by
// the pass's four workers with the fixed ray pattern, beside the very rays of that bake
// (recorded once: origins, directions and lengths) cast through RayTraceWorld::IsOccluded on
// four threads alone. Target: the bake within 1.25 times the bare rays' time; both report
// rays per second.
//
// Light-map pass, per 1024 x 1024 target: the half-float conversion of its two read-backs, the
// resampling into a 256 x 256 rectangle and the nearest-texel fill of a mostly empty render,
// beside a flat loop converting the same buffer. Target: within 3 times the flat loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/scene/bake/AmbientOcclusion.h"
#include "engine/scene/bake/LightMapPage.h"
#include "geometry/RayTraceWorld.h"

namespace {

constexpr int kPage = 256;

void AddBox(std::vector<float>& out, float x0, float y0, float z0, float x1, float y1, float z1) {
  const float c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                         {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  const int f[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
  for (const auto& q : f) {
    for (int k : {q[0], q[1], q[2], q[0], q[2], q[3]}) out.insert(out.end(), c[k], c[k] + 3);
  }
}

struct AoScene {
  RayTraceWorld world;
  std::vector<CVector4> positions, normals;
  std::vector<tln::AoRay> rays;
  tln::AoSettings settings;

  AoScene() {
    std::vector<float> t;
    // The ground, 32 x 32 units in 1-unit quads, and boxes standing on it.
    for (int z = 0; z < 32; ++z) {
      for (int x = 0; x < 32; ++x) {
        const float q[6][3] = {{float(x), 0, float(z)},     {float(x + 1), 0, float(z)}, {float(x + 1), 0, float(z + 1)},
                               {float(x), 0, float(z)},     {float(x + 1), 0, float(z + 1)}, {float(x), 0, float(z + 1)}};
        for (const auto& p : q) t.insert(t.end(), p, p + 3);
      }
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> at(1.0f, 30.0f), size(0.3f, 1.5f);
    for (int i = 0; i < 200; ++i) {
      const float x = at(rng), z = at(rng), s = size(rng);
      AddBox(t, x, 0, z, x + s, s, z + s);
    }
    world.AddTriangles(t.data(), static_cast<int>(t.size() / 9));
    world.BuildGrid();
    // The page shows the ground, texel by texel.
    for (int y = 0; y < kPage; ++y) {
      for (int x = 0; x < kPage; ++x) {
        positions.emplace_back(32.0f * (x + 0.5f) / kPage, 0.0f, 32.0f * (y + 0.5f) / kPage, 1.0f);
        normals.emplace_back(0.0f, 1.0f, 0.0f, 1.0f);
      }
    }
    settings.useJitter = false;
    std::vector<uint8_t> bytes;
    tln::BakeAoPage(world, kPage, kPage, positions.data(), normals.data(), settings, bytes, tln::StartAoThread, 50,
                    &rays);
  }
};

AoScene& Scene() {
  static AoScene scene;
  return scene;
}

void BM_OcclusionBake(benchmark::State& state) {
  AoScene& s = Scene();
  std::vector<uint8_t> bytes;
  double rays = 0;
  for (auto _ : state) {
    rays += tln::BakeAoPage(s.world, kPage, kPage, s.positions.data(), s.normals.data(), s.settings, bytes,
                            tln::StartAoThread, 50);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["rays/s"] = benchmark::Counter(rays, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OcclusionBake)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OcclusionBareRays(benchmark::State& state) {
  AoScene& s = Scene();
  double rays = 0;
  for (auto _ : state) {
    std::thread threads[tln::kAoWorkerCount];
    int hits[tln::kAoWorkerCount] = {};
    const size_t share = s.rays.size() / tln::kAoWorkerCount;
    for (int i = 0; i < tln::kAoWorkerCount; ++i) {
      threads[i] = std::thread([&, i] {
        const size_t end = i + 1 == tln::kAoWorkerCount ? s.rays.size() : (i + 1) * share;
        for (size_t k = i * share; k < end; ++k) {
          const tln::AoRay& r = s.rays[k];
          hits[i] += s.world.IsOccluded(r.origin, r.direction, r.length);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    benchmark::DoNotOptimize(hits);
    rays += static_cast<double>(s.rays.size());
  }
  state.counters["rays/s"] = benchmark::Counter(rays, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OcclusionBareRays)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two read-backs of a 1024 target in half floats: a lit disc in the middle, the rest empty.
struct Readback {
  static constexpr int kSide = tln::kLightMapBufferSide;
  std::vector<uint16_t> c, d;
  Readback() : c(size_t(kSide) * kSide * 4, 0), d(size_t(kSide) * kSide * 4, 0) {
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const float dx = x - 512.0f, dy = y - 512.0f;
        if (dx * dx + dy * dy > 200.0f * 200.0f) continue;
        uint16_t* pc = &c[(size_t(y) * kSide + x) * 4];
        uint16_t* pd = &d[(size_t(y) * kSide + x) * 4];
        pc[0] = pc[1] = pc[2] = 0x3800;  // 0.5
        pc[3] = 0x3C00;
        pd[2] = pd[3] = 0x3C00;
      }
    }
  }
};

void BM_LightMapTargetCpuWork(benchmark::State& state) {
  static const Readback rb;
  std::vector<CVector4> c(size_t(Readback::kSide) * Readback::kSide), d(c.size());
  tln::LightMapPageTexels page;
  for (auto _ : state) {
    tln::ConvertHalfTexels(reinterpret_cast<const uint8_t*>(rb.c.data()), Readback::kSide * 8, Readback::kSide,
                           c.data());
    tln::ConvertHalfTexels(reinterpret_cast<const uint8_t*>(rb.d.data()), Readback::kSide * 8, Readback::kSide,
                           d.data());
    page.Reset(300, 300);
    tln::ResampleIntoPage(c.data(), d.data(), Readback::kSide, 20, 20, 256, 256, page);
    benchmark::DoNotOptimize(page.colour.data());
  }
}
BENCHMARK(BM_LightMapTargetCpuWork)->Unit(benchmark::kMillisecond);

void BM_FlatHalfConversion(benchmark::State& state) {
  static const Readback rb;
  std::vector<float> out(rb.c.size() * 2);
  for (auto _ : state) {
    for (size_t i = 0; i < rb.c.size(); ++i) out[i] = tln::HalfToFloat(rb.c[i]);
    for (size_t i = 0; i < rb.d.size(); ++i) out[rb.c.size() + i] = tln::HalfToFloat(rb.d[i]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FlatHalfConversion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
