// Loading a 32-tile terrain (512 cells a side) from its map folder, beside read(2) of the same
// files plus one normal pass; and each step on its own: reading the files, the normal pass,
// the tangent pass and the tile records. No renderer: the steps that fill textures and buffers
// have nothing to fill.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/landscape/Landscape.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "tests/support/map_folder.h"

namespace {

// Builds one map folder and one Landscape on a client world, which the benchmarks share through
// Data. The load and step benchmarks work on that same Landscape again and again, so a pass redoes
// work whose results are already there. The steps that need a loaded terrain call Load themselves
// before the timed loop, so each can run alone under a filter. The hand-written baseline takes its
// heights from the map's files and writes to arrays of its own.
struct Map {
  tln_test::MapFolder map{32};
  tln::CClient client;
  tln::Level level;
  // Declared last, so it is destroyed first, while the client and the world it was given still
  // exist.
  std::unique_ptr<tln::Landscape> land = std::make_unique<tln::Landscape>();

  Map() {
    client.CreateWorld();
    tln::g_Client = &client;
    const int n = map.N();
    // The mask wraps the heights into 0 to 1023: column 100, row 10 gives 3810, stored as 738.
    map.PutHeights(tln_test::MapBytes::HeightsU16(n, [](int c, int r) { return uint16_t((c * 37 + r * 11) & 0x3FF); }));
    map.PutWater(tln_test::MapBytes::WaterU16(map.W(), [](int c, int r) { return int16_t(c < r ? 200 : 0); }));
    map.PutLight(tln_test::MapBytes::LightMap(n, [](int u, int v) { return uint8_t(u ^ v); }));
    map.Apply(level, *client.GetWorld());
    land->SetWorld(client.GetWorld());
  }
};

Map& Data() {
  static Map map;
  return map;
}

void BM_LandscapeLoad(benchmark::State& state) {
  Map& m = Data();
  for (auto _ : state) benchmark::DoNotOptimize(m.land->Load());
}
BENCHMARK(BM_LandscapeLoad)->Unit(benchmark::kMillisecond);

size_t ReadAll(const std::string& path, std::vector<uint8_t>& into) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  // The size is found by seeking to the end, so the offset must go back to 0 before the read. A
  // vector passed in again keeps its capacity, so later iterations need no new allocation for the
  // same files.
  into.resize(size_t(::lseek(fd, 0, SEEK_END)));
  ::lseek(fd, 0, SEEK_SET);
  const ssize_t got = ::read(fd, into.data(), into.size());
  ::close(fd);
  return got > 0 ? size_t(got) : 0;
}

// The files read with read(2), then one pass of smoothed normals over the heights.
void BM_ReadFilesAndNormalPass(benchmark::State& state) {
  Map& m = Data();
  const int n = m.map.N();
  const float s = tln::Landscape::CellSize();
  std::vector<uint8_t> heights, water, light;
  // The height file is read as n x n samples; the array has one more column and row, which the
  // loops leave at 0.
  std::vector<float> h(size_t(n + 1) * size_t(n + 1));
  std::vector<CVector> normals(h.size());
  for (auto _ : state) {
    ReadAll(m.map.Folder() / "height.raw", heights);
    ReadAll(m.map.Folder() / "water.raw", water);
    ReadAll(m.map.Folder() / "light.raw", light);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        // A sample is two bytes, low byte first: 0x34 then 0x12 reads as 0x1234, or 4660, before
        // scaling.
        h[size_t(c + r * (n + 1))] = float(heights[size_t(2 * (c + r * n))] | heights[size_t(2 * (c + r * n) + 1)] << 8) * s * 0.015f;
      }
    }
    for (int r = 0; r + 2 <= n; ++r) {
      // The sum reads column c + 2, so c ends at n - 2: with 512 cells, c = 510 reads column 512.
      for (int c = 0; c + 2 <= n; ++c) {
        auto at = [&](int i, int j) { return h[size_t(i + j * (n + 1))]; };
        CVector sum(-s * (at(c + 2, r) - at(c + 1, r)) + s * (at(c, r + 1) - at(c + 1, r + 1)), 4.0f * s * s,
                    -s * (at(c + 1, r + 1) - at(c + 1, r)) + s * (at(c + 1, r) - at(c + 1, r + 1)));
        normals[size_t(c + r * (n + 1))] = sum.Normalize();
      }
    }
    benchmark::DoNotOptimize(normals.data());
  }
}
BENCHMARK(BM_ReadFilesAndNormalPass)->Unit(benchmark::kMillisecond);

void BM_StepReadFiles(benchmark::State& state) {
  Map& m = Data();
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    size_t total = ReadAll(m.map.Folder() / "height.raw", bytes);
    total += ReadAll(m.map.Folder() / "water.raw", bytes);
    total += ReadAll(m.map.Folder() / "light.raw", bytes);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_StepReadFiles)->Unit(benchmark::kMillisecond);

void BM_StepRecalcNormals(benchmark::State& state) {
  Map& m = Data();
  m.land->Load();
  const int n = m.map.N();
  for (auto _ : state) benchmark::DoNotOptimize(m.land->RecalcNormals(0, 0, n, n));
}
BENCHMARK(BM_StepRecalcNormals)->Unit(benchmark::kMillisecond);

void BM_StepCalculateTangents(benchmark::State& state) {
  Map& m = Data();
  m.land->Load();
  for (auto _ : state) {
    m.land->CalculateTangents();
    benchmark::DoNotOptimize(m.land->GetTangents());
  }
}
BENCHMARK(BM_StepCalculateTangents)->Unit(benchmark::kMillisecond);

void BM_StepBuildTileRecords(benchmark::State& state) {
  Map& m = Data();
  m.land->Load();
  for (auto _ : state) {
    m.land->BuildTileRecords();
    benchmark::DoNotOptimize(m.land->TileHasWater(3, 3));
  }
}
BENCHMARK(BM_StepBuildTileRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
