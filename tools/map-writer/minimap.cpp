/*
 * Reduces each of three detail textures to one mean colour, then for each minimap texel weights
 * those means by the blend picture and scales the sum by the colour picture.
 */
#include "minimap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tests/support/tga_image.h"

namespace map_writer {
namespace {

using Rgb = std::array<double, 3>;

// The mean colour of a tileable detail texture, over one tile.
Rgb MeanOf(uint32_t (*texel)(int, int, int)) {
  constexpr int kSide = 64;
  Rgb sum{};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const uint32_t c = texel(x, y, kSide);
      for (int i = 0; i < 3; ++i) sum[size_t(i)] += double((c >> (16 - 8 * i)) & 0xFF);
    }
  }
  for (double& c : sum) c /= double(kSide * kSide);
  return sum;
}

}  // namespace

std::string MinimapTga(int side, int sourceSide, const Picture& blend, const Picture& colour) {
  const Rgb details[3] = {MeanOf(GrassTexel), MeanOf(RockTexel), MeanOf(SandTexel)};
  return tln_test::MakeTga(side, side, [&](int x, int y) {
    // Integer division picks one source texel without averaging: with main's sides of 256 and 512,
    // x = 255 reads u = 510.
    const int u = x * sourceSide / side, row = y * sourceSide / side;
    const uint32_t weights = blend(u, row), light = colour(u, row);
    uint32_t out = 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
      double mixed = 0.0;
      for (int d = 0; d < 3; ++d) mixed += double((weights >> (16 - 8 * d)) & 0xFF) / 255.0 * details[d][size_t(i)];
      // A light channel of 128 keeps the mix as it is and 192 turns 100 into 150; the clamp below
      // keeps brighter results out of the neighbouring channel.
      const double lit = mixed * double((light >> (16 - 8 * i)) & 0xFF) / 128.0;
      out |= uint32_t(std::clamp(std::lrint(lit), 0L, 255L)) << (16 - 8 * i);
    }
    return out;
  });
}

}  // namespace map_writer
