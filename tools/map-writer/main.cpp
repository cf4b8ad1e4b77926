// map-writer write|check SAMPLE: writes (or checks byte for byte) the terrain files of the
// sample level under SAMPLE/data/maps/sample/: an L = 8 heightfield of gentle hills
// ("height.raw", 128 x 128 16-bit samples), a pond in the water mask ("water.raw", 32 x 32),
// a lit light map ("light.raw", 512 x 512), empty static collisions ("static.bin"), no
// visibility objects ("visObjects.bin") and no light-map coordinates
// ("textures/lightUvSet.bin"). Exit status 0 when everything was written or matches.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_read.h"
#include "tests/support/map_folder.h"

namespace {

constexpr int kLevelSize = 8;
constexpr int kSamples = 16 * kLevelSize;
constexpr int kWaterCells = 4 * kLevelSize;

struct File {
  const char* name;
  std::string bytes;
};

std::vector<File> SampleFiles() {
  using tln_test::MapBytes;
  // Heights in sample units (x cell size x 0.015): two soft hills over a floor of 1000.
  auto height = [](int c, int r) {
    const double x = c / double(kSamples), z = r / double(kSamples);
    const double hills = std::sin(x * 6.2831853) * std::cos(z * 6.2831853);
    return static_cast<uint16_t>(1000.0 + 400.0 * hills);
  };
  auto wet = [](int c, int r) { return (c - 8) * (c - 8) + (r - 8) * (r - 8) < 9; };
  return {
      {"height.raw", MapBytes::HeightsU16(kSamples, height)},
      {"water.raw", MapBytes::WaterMask(kWaterCells, wet)},
      {"light.raw", MapBytes::LightMap(kSamples, [](int, int) { return uint8_t(200); })},
      {"static.bin", MapBytes::StaticCollision("")},
      {"visObjects.bin", ""},
      {"textures/lightUvSet.bin", MapBytes::U32(0)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: map-writer write|check SAMPLE\n");
    return 1;
  }
  const bool write = std::strcmp(argv[1], "write") == 0;
  const std::filesystem::path folder = std::filesystem::path(argv[2]) / "data" / "maps" / "sample";
  int failures = 0;
  for (const File& f : SampleFiles()) {
    const std::filesystem::path path = folder / f.name;
    if (write) tln_test::WriteFile(path, f.bytes);
    if (!tln_test::Exists(path) || tln_test::ReadFile(path) != f.bytes) {
      std::fprintf(stderr, "map-writer: %s %s\n", path.c_str(), write ? "could not be written" : "differs from its making");
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
