// Occlusion queries of the ray-tracing world against a brute-force test of every triangle
// (aTriangle::Intersect, the nearest hit at most maxDistance away), on a height field with
// boxes of 10,000 and of 100,000 triangles. Two kinds of rays: those of the light-map bake
// (from 0.05 above a random point of a random triangle, a unit direction into the hemisphere
// of its normal, maxDistance 1.0) and 2,000-unit rays from random points of the scene's box.
// Both answer the same rays, and the occluded counts of the set-up must agree (the run stops
// with an error otherwise); they are reported as counters. The world is also run from 1 and
// from 4 threads, each thread tracing every ray.
//
// Targets: the world at least 20 times the brute-force rays per second at 10,000 triangles and
// 100 times at 100,000, and 3 times the rays per second on 4 threads as on 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "geometry/Ray.h"
#include "geometry/RayTraceWorld.h"
#include "geometry/TriangleList.h"
#include "tests/geometry/scene_records.h"

namespace {

constexpr int kRays = 4096;

struct Query {
  CVector origin, direction;
  float maxDistance;
};

struct Scene {
  RayTraceWorld world;
  std::vector<Query> rays[2];  // bake rays, 2,000-unit rays
  int bruteOccluded[2] = {0, 0};
  int worldOccluded[2] = {0, 0};
};

int BruteForce(const aTriangleList& triangles, const Query& q) {
  aRay ray(q.origin, q.direction);
  for (const aTriangle& t : triangles.triangles) t.Intersect(ray);
  return ray.t <= q.maxDistance ? 1 : 0;
}

// A rolling height field of 2 n^2 triangles over 200 x 200 units, and boxes of 12 triangles
// standing on it, so that there are about `count` triangles in all.
std::unique_ptr<Scene> MakeScene(int count) {
  auto scene = std::make_unique<Scene>();
  std::mt19937 random(static_cast<unsigned>(count));
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int boxes = count / 600;
  const int n = static_cast<int>(std::sqrt((count - 12.0 * boxes) / 2.0));
  const float size = 200.0f;
  const float step = size / static_cast<float>(n);
  auto height = [](float x, float z) {
    return 4.0f * std::sin(x * 0.05f) * std::cos(z * 0.07f) + 1.5f * std::sin(x * 0.31f + z * 0.23f);
  };
  std::vector<float> records;
  geometry_test::PushHeightField(records, n, size, [&](int i, int j) { return height(step * i, step * j); });
  for (int k = 0; k < boxes; ++k) {
    const float x = (size - 10) * unit(random), z = (size - 10) * unit(random);
    const CVector lo(x, height(x, z) - 1, z);
    geometry_test::PushBox(records, lo, lo + CVector(1 + 6 * unit(random), 2 + 8 * unit(random), 1 + 6 * unit(random)));
  }
  RayTraceWorld& world = scene->world;
  world.AddTriangles(records.data(), static_cast<int>(records.size() / 9));
  world.BuildGrid();

  const std::vector<aTriangle>& all = world.triangles.triangles;
  std::uniform_int_distribution<size_t> pick(0, all.size() - 1);
  while (scene->rays[0].size() < kRays) {
    const aTriangle& t = all[pick(random)];
    const CVector& p0 = t.corners[0].position;
    const CVector e1 = t.corners[1].position - p0, e2 = t.corners[2].position - p0;
    CVector normal = CrossProduct(e1, e2);
    const float length = normal.Length();
    if (!(length > 0.0f)) continue;
    normal = normal / length;
    float u = unit(random), v = unit(random);
    if (u + v > 1) {
      u = 1 - u;
      v = 1 - v;
    }
    CVector d = geometry_test::RandomUnit(random);
    if (DotProduct(d, normal) < 0) d = -d;
    scene->rays[0].push_back({p0 + e1 * u + e2 * v + normal * 0.05f, d, 1.0f});
  }
  const CVector lo = world.min, span = world.max - world.min;
  while (scene->rays[1].size() < kRays) {
    const CVector o = lo + CVector(span.x * unit(random), span.y * unit(random), span.z * unit(random));
    scene->rays[1].push_back({o, geometry_test::RandomUnit(random), 2000.0f});
  }
  for (int kind = 0; kind < 2; ++kind) {
    for (const Query& q : scene->rays[kind]) {
      scene->bruteOccluded[kind] += BruteForce(world.triangles, q);
      scene->worldOccluded[kind] += world.IsOccluded(q.origin, q.direction, q.maxDistance);
    }
  }
  return scene;
}

Scene& SceneOf(int count) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<Scene>& s = scenes[count];
  if (!s) s = MakeScene(count);
  return *s;
}

bool Agree(benchmark::State& state, const Scene& s, int kind) {
  state.counters["occluded"] = benchmark::Counter(s.worldOccluded[kind], benchmark::Counter::kAvgThreads);
  state.counters["brute_occluded"] = benchmark::Counter(s.bruteOccluded[kind], benchmark::Counter::kAvgThreads);
  if (s.worldOccluded[kind] == s.bruteOccluded[kind]) return true;
  state.SkipWithError("the world and the brute-force test disagree");
  return false;
}

// Answers the scene's rays one after the other, one an iteration. Arguments: triangles, ray
// kind (0 bake, 1 2,000 units).
template <class Answer>
void RunRays(benchmark::State& state, Answer answer) {
  Scene& s = SceneOf(static_cast<int>(state.range(0)));
  const int kind = static_cast<int>(state.range(1));
  if (!Agree(state, s, kind)) return;
  const std::vector<Query>& rays = s.rays[kind];
  size_t i = 0;
  int occluded = 0;
  for (auto _ : state) {
    occluded += answer(s, rays[i]);
    if (++i == rays.size()) i = 0;
  }
  benchmark::DoNotOptimize(occluded);
  state.SetItemsProcessed(state.iterations());
}

void BM_WorldIsOccluded(benchmark::State& state) {
  RunRays(state, [](const Scene& s, const Query& q) { return s.world.IsOccluded(q.origin, q.direction, q.maxDistance); });
}
BENCHMARK(BM_WorldIsOccluded)->ArgsProduct({{10000, 100000}, {0, 1}})->ArgNames({"triangles", "long"});
BENCHMARK(BM_WorldIsOccluded)->Args({100000, 0})->ArgNames({"triangles", "long"})->Threads(1)->Threads(4)->UseRealTime();

void BM_BruteForce(benchmark::State& state) {
  RunRays(state, [](const Scene& s, const Query& q) { return BruteForce(s.world.triangles, q); });
}
BENCHMARK(BM_BruteForce)->ArgsProduct({{10000, 100000}, {0, 1}})->ArgNames({"triangles", "long"});

}  // namespace

BENCHMARK_MAIN();
