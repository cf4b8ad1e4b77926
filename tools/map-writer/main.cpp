// map-writer write|check SAMPLE: writes (or checks byte for byte) the terrain files of the
// sample level under SAMPLE/data/maps/sample/: an L = 8 heightfield of gentle hills
// ("height.raw", 128 x 128 16-bit samples), a pond in the water mask ("water.raw", 32 x 32),
// a lit light map ("light.raw", 512 x 512) with the shadow texture of its one colour-map block
// ("ls0_shadow.tga", the same light), empty static collisions ("static.bin"), no visibility
// objects ("visObjects.bin"), no light-mapped objects ("textures/lightUvSet.bin") and so two
// light-map atlases without pages ("textures/lightmap0.tai", "textures/lightmap1.tai"), and
// the water's caustic texture shared by every level ("SAMPLE/data/tiles/caustic.shader").
// Exit status 0 when everything was written or matches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_read.h"
#include "tests/support/map_folder.h"
#include "tests/support/tga_image.h"

namespace {

constexpr int kLevelSize = 8;
constexpr int kSamples = 16 * kLevelSize;
constexpr int kWaterCells = 4 * kLevelSize;

constexpr int kBlockTexels = 512;
constexpr uint8_t kLight = 200;

// The water's caustic light: bright seams where two sets of waves cross, on a dim ground; it
// tiles, since every wave has a whole number of periods across the texture.
uint8_t Caustic(int x, int y) {
  constexpr double kTau = 6.2831853071795864;
  constexpr double kSide = 64.0;
  const double u = x / kSide, v = y / kSide;
  const double a = std::sin(kTau * (2 * u + v)) + std::sin(kTau * (u - 3 * v));
  const double b = std::sin(kTau * (3 * u + 2 * v)) + std::sin(kTau * (-2 * u + 3 * v));
  const double seam = 1.0 - std::min(1.0, std::fabs(a + b) / 1.5);
  return static_cast<uint8_t>(40.0 + 215.0 * seam * seam * seam);
}

// The renderer's atlas file for an atlas without pages or entries, as its save writes it.
const char kEmptyAtlas[] = "rendrix atlas 1\npages 0\nentries 0\n";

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
      {"data/maps/sample/height.raw", MapBytes::HeightsU16(kSamples, height)},
      {"data/maps/sample/water.raw", MapBytes::WaterMask(kWaterCells, wet)},
      {"data/maps/sample/light.raw", MapBytes::LightMap(kSamples, [](int, int) { return kLight; })},
      {"data/maps/sample/ls0_shadow.tga", tln_test::GreyRleTga(kBlockTexels, kBlockTexels, [](int, int) { return kLight; })},
      {"data/maps/sample/static.bin", MapBytes::StaticCollision("")},
      {"data/maps/sample/visObjects.bin", ""},
      {"data/maps/sample/textures/lightUvSet.bin", MapBytes::U32(0)},
      {"data/maps/sample/textures/lightmap0.tai", kEmptyAtlas},
      {"data/maps/sample/textures/lightmap1.tai", kEmptyAtlas},
      {"data/tiles/caustic.shader", tln_test::GreyRleTga(64, 64, Caustic)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: map-writer write|check SAMPLE\n");
    return 1;
  }
  const bool write = std::strcmp(argv[1], "write") == 0;
  const std::filesystem::path folder = argv[2];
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
