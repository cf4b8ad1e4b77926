#pragma once
// Texture files for tests: an uncompressed 32-bit TGA, rows from the top, as the renderer's
// decoder and writer take them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tln_test {

// Each texel's 0xAARRGGBB from colour(x, y).
template <class F>
std::string MakeTga(int width, int height, F colour) {
  std::string bytes(18, '\0');
  bytes[2] = 2;
  bytes[12] = char(width & 0xFF);
  bytes[13] = char(width >> 8);
  bytes[14] = char(height & 0xFF);
  bytes[15] = char(height >> 8);
  bytes[16] = 32;
  bytes[17] = 0x28;
  bytes.reserve(18 + size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t argb = colour(x, y);
      for (int b = 0; b < 4; ++b) bytes.push_back(char(argb >> (8 * b)));
    }
  return bytes;
}

inline std::string SolidTga(int width, int height, uint32_t argb) {
  return MakeTga(width, height, [argb](int, int) { return argb; });
}

}  // namespace tln_test
