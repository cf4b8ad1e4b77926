#include "weather_textures.h"

#include <cmath>
#include <cstdint>

#include "tests/support/tga_image.h"

namespace map_writer {
namespace {

constexpr int kCloudSide = 128;
constexpr int kFlareSide = 64;
constexpr double kTau = 6.283185307179586;

// A tileable sum of waves: whole periods across the side, so the texture repeats without seams.
double Waves(int x, int y, int side) {
  const double u = kTau * x / side, v = kTau * y / side;
  return 0.5 * std::sin(u * 2 + 1.3 * std::cos(v)) * std::cos(v * 3) + 0.3 * std::sin(u * 5 + v * 4 + 0.7) +
         0.2 * std::cos(u * 9 - v * 7);
}

uint32_t CloudTexel(int x, int y) {
  const double w = Waves(x, y, kCloudSide);
  const double a = w < 0.0 ? 0.0 : (w > 0.8 ? 1.0 : w / 0.8);
  return static_cast<uint32_t>(a * 255.0) << 24 | 0xFFFFFFu;
}

// A few bright points on black; the same points in every run.
uint32_t StarTexel(int x, int y) {
  const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
  return (h % 97u) == 0 ? 0xFFFFFFFFu : 0xFF000000u;
}

// A round glow falling off from the centre; ring > 0 puts the brightest part at that radius.
uint32_t FlareTexel(int x, int y, double ring, uint32_t tint) {
  const double c = (kFlareSide - 1) / 2.0;
  const double r = std::hypot(x - c, y - c) / c;
  const double d = ring > 0.0 ? std::fabs(r - ring) / 0.15 : r;
  const double k = d >= 1.0 ? 0.0 : (1.0 - d) * (1.0 - d);
  const auto channel = [&](int shift) { return static_cast<uint32_t>(((tint >> shift) & 0xFFu) * k) << shift; };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> WeatherFiles() {
  std::vector<std::pair<std::string, std::string>> files = {
      {"data/weatherTexs/clouds.tga", tln_test::MakeTga(kCloudSide, kCloudSide, CloudTexel)},
      {"data/weatherTexs/stars.tga", tln_test::MakeTga(kCloudSide, kCloudSide, StarTexel)},
  };
  const struct {
    double ring;
    uint32_t tint;
  } flares[6] = {{0.0, 0xFFF0D0}, {0.0, 0x6080FF}, {0.6, 0x80FF80}, {0.0, 0xFF8060}, {0.7, 0x8080FF}, {0.0, 0xFFFF80}};
  for (int i = 0; i < 6; ++i) {
    const auto f = flares[i];
    files.push_back({"data/textures/fx/flare" + std::to_string(i) + ".tga",
                     tln_test::MakeTga(kFlareSide, kFlareSide, [f](int x, int y) { return FlareTexel(x, y, f.ring, f.tint); })});
  }
  files.push_back({"data/textures/fx/flare_reflex.tga",
                   tln_test::MakeTga(kFlareSide, kFlareSide, [](int x, int y) { return FlareTexel(x, y, 0.8, 0xFFE0C0); })});
  return files;
}

}  // namespace map_writer
