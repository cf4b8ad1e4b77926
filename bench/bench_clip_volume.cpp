// The clip volume's box tests over a million random boxes against a camera volume, in full
// mode (outside, crossing or inside), beside a naive test of all eight corners per plane; and
// the oriented-box test over the same boxes turned about y, beside the naive test of the
// turned box's eight world corners.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/maths.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/Obb.h"
#include "platform/d3dx/d3dxmath.h"

namespace {

constexpr int kBoxes = 1000000;

struct Boxes {
  std::vector<float> values;  // six per box
  std::vector<tln::Obb> turned;
  tln::ClipVolume camera;

  Boxes() {
    Matrix44 projection, view;
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 1.0f, 500.0f);
    camera.BuildFromCamera(projection, view);
    std::mt19937 random(29);
    std::uniform_real_distribution<float> where(-600.0f, 600.0f), size(0.5f, 20.0f), angle(0.0f, 6.28f);
    values.resize(6 * static_cast<size_t>(kBoxes));
    turned.resize(kBoxes);
    for (int i = 0; i < kBoxes; ++i) {
      const CVector c(where(random), where(random) * 0.25f, where(random));
      const CVector h(size(random), size(random), size(random));
      float* b = &values[6 * static_cast<size_t>(i)];
      b[0] = c.x - h.x, b[1] = c.y - h.y, b[2] = c.z - h.z, b[3] = c.x + h.x, b[4] = c.y + h.y, b[5] = c.z + h.z;
      Matrix44 m;
      D3DXMatrixRotationY(&m, angle(random));
      m._41 = c.x, m._42 = c.y, m._43 = c.z;
      turned[i].Set(-h, h, &m, true);
    }
  }
};

const Boxes& Data() {
  static const Boxes boxes;
  return boxes;
}

// Every corner against every plane: outside when all eight are outside one plane, inside when
// all are inside every plane.
int NaiveTest(const tln::ClipVolume& v, const float* b) {
  bool crossing = false;
  for (uint32_t i = 0; i < v.planeCount; ++i) {
    int outside = 0;
    for (int k = 0; k < 8; ++k) {
      const CVector p(b[(k & 1) ? 3 : 0], b[(k & 2) ? 4 : 1], b[(k & 4) ? 5 : 2]);
      if (DotProduct(v.planes[i].normal, p) - v.planes[i].d > 0.0f) ++outside;
    }
    if (outside == 8) return 0;
    if (outside > 0) crossing = true;
  }
  return crossing ? 1 : 2;
}

// The oriented box the naive way: its eight world corners, then every corner against every plane.
int NaiveObbTest(const tln::ClipVolume& v, const tln::Obb& box) {
  float b[6] = {box.m_min.x, box.m_min.y, box.m_min.z, box.m_max.x, box.m_max.y, box.m_max.z};
  CVector corners[8];
  for (int k = 0; k < 8; ++k) box.LocalToWorld(corners[k], CVector(b[(k & 1) ? 3 : 0], b[(k & 2) ? 4 : 1], b[(k & 4) ? 5 : 2]));
  bool crossing = false;
  for (uint32_t i = 0; i < v.planeCount; ++i) {
    int outside = 0;
    for (const CVector& p : corners) {
      if (DotProduct(v.planes[i].normal, p) - v.planes[i].d > 0.0f) ++outside;
    }
    if (outside == 8) return 0;
    if (outside > 0) crossing = true;
  }
  return crossing ? 1 : 2;
}

// One pass over every box with the test, summing the answers.
template <typename Test>
void RunOverBoxes(benchmark::State& state, Test test) {
  const Boxes& d = Data();
  int sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int i = 0; i < kBoxes; ++i) sum += test(d, i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
  // The answers' sum: a faster test must keep it.
  state.counters["answers"] = sum;
}

const float* Values(const Boxes& d, int i) { return &d.values[6 * static_cast<size_t>(i)]; }

void BM_TestAabb(benchmark::State& state) {
  RunOverBoxes(state, [](const Boxes& d, int i) { return d.camera.TestAabb(false, Values(d, i), CVector()); });
}
BENCHMARK(BM_TestAabb)->Unit(benchmark::kMillisecond);

void BM_TestObb(benchmark::State& state) {
  RunOverBoxes(state, [](const Boxes& d, int i) { return d.camera.TestObb(false, d.turned[i], CVector()); });
}
BENCHMARK(BM_TestObb)->Unit(benchmark::kMillisecond);

void BM_NaiveEightCorners(benchmark::State& state) {
  RunOverBoxes(state, [](const Boxes& d, int i) { return NaiveTest(d.camera, Values(d, i)); });
}
BENCHMARK(BM_NaiveEightCorners)->Unit(benchmark::kMillisecond);

void BM_NaiveObbEightCorners(benchmark::State& state) {
  RunOverBoxes(state, [](const Boxes& d, int i) { return NaiveObbTest(d.camera, d.turned[i]); });
}
BENCHMARK(BM_NaiveObbEightCorners)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
