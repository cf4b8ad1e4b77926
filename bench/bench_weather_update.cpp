// The weather manager's frame (the weather change, the colour evaluation of two states and the
// cloud dome's 400 vertices) beside a flat loop that computes the same colour lerps (8 items,
// two states) and writes 400 vertices into a plain array.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "engine/Weather/Weather.h"
#include "engine/Weather/WeatherClock.h"
#include "engine/Weather/WeatherManager.h"
#include "engine/level/Level.h"

namespace {

double Frame() { return 16.0; }

void BM_ManagerUpdateAndGrid(benchmark::State& state) {
  tln::RegisterWeatherClassRecords();
  tln::SetWeatherClock(&Frame, &Frame);
  tln::Level level;
  level.SetSkyType(1);
  level.SetLevelSize(8);
  tln::WeatherManager manager;
  manager.SetLevelSource([&level] { return &level; });
  manager.AddWeather(CStr("a"), CStr("WeatherClear"));
  manager.AddWeather(CStr("b"), CStr("WeatherFoggy"));
  // Sunrise 5 h for 1.5 h, sunset 19 h, windows of one hour, a change every six hours.
  const float common[][2] = {{0, 18000}, {1, 68400}, {2, 5400}, {3, 5400}, {24, 21600}, {25, 3600}};
  for (const auto& c : common) manager.SetCommonParam(static_cast<int>(c[0]), c[1]);
  for (int i = 4; i < 24; ++i) manager.SetCommonParam(i, 3600.0f);
  manager.SetLevelWeathers(CStr("a b"));
  for (auto _ : state) {
    manager.Update();
    manager.FillCloudGrid();
    benchmark::DoNotOptimize(manager.GetCloudGrid()[7].y);
  }
  tln::SetWeatherClock(nullptr, nullptr);
}
BENCHMARK(BM_ManagerUpdateAndGrid);

struct Vertex {
  float x, y, z;
  uint32_t color;
  float u1, v1, u2, v2;
};

void BM_FlatLerpsAndGrid(benchmark::State& state) {
  CVector table[2][8][4];
  for (auto& w : table)
    for (auto& item : w)
      for (CVector& c : item) c = CVector(100, 120, 140);
  CVector current[2][8];
  Vertex grid[400];
  float scroll = 0.0f;
  const float e = 10.0f * 16.0f, h = e / 2, step = e / 20, r = h * 0.707f, inner = r * 0.25f, top = e / 8;
  float t = 0.25f;
  for (auto _ : state) {
    for (int w = 0; w < 2; ++w)
      for (int i = 0; i < 8; ++i) current[w][i] = LerpVectors(table[w][i][1], table[w][i][2], t);
    for (int row = 0; row < 20; ++row)
      for (int c = 0; c < 20; ++c) {
        Vertex& v = grid[row * 20 + c];
        v.x = c * step - h;
        v.z = row * step - h;
        const float d2 = v.x * v.x + v.z * v.z, d = std::sqrt(d2);
        float f = (d - inner) / (r * 0.75f);
        f = f > 0 ? (f < 1 ? f : 1) : 0;
        v.color = static_cast<uint32_t>(d <= inner ? 255 : static_cast<int>(255 - 255 * f)) << 24;
        v.y = top - d2 / 20000.0f;
        v.u2 = 0.25f * c;
        v.v2 = 0.25f * row;
        v.u1 = v.u2 + scroll;
        v.v1 = v.v2 + scroll;
      }
    scroll += 0.0016f;
    benchmark::DoNotOptimize(current);
    benchmark::DoNotOptimize(grid[7].y);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FlatLerpsAndGrid);

}  // namespace

BENCHMARK_MAIN();
