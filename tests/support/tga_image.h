#pragma once
// Texture files for tests: an uncompressed 32-bit TGA and a run-length encoded 8-bit grey one,
// rows from the top, as the renderer's decoder and writer take them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tln_test {

// The 18-byte header of an image without identification or colour map.
inline std::string TgaHeader(int type, int width, int height, int depth, int descriptor) {
  std::string bytes(18, '\0');
  bytes[2] = char(type);
  bytes[12] = char(width & 0xFF);
  bytes[13] = char(width >> 8);
  bytes[14] = char(height & 0xFF);
  bytes[15] = char(height >> 8);
  bytes[16] = char(depth);
  bytes[17] = char(descriptor);
  return bytes;
}

// Each texel's 0xAARRGGBB from colour(x, y).
template <class F>
std::string MakeTga(int width, int height, F colour) {
  std::string bytes = TgaHeader(2, width, height, 32, 0x28);
  bytes.reserve(18 + size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t argb = colour(x, y);
      for (int b = 0; b < 4; ++b) bytes.push_back(char(argb >> (8 * b)));
    }
  return bytes;
}

// Each texel's grey byte from grey(x, y); packets stay within a row.
template <class F>
std::string GreyRleTga(int width, int height, F grey) {
  std::string bytes = TgaHeader(11, width, height, 8, 0x20);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width;) {
      const uint8_t value = grey(x, y);
      int run = 1;
      while (x + run < width && run < 128 && grey(x + run, y) == value) ++run;
      if (run > 1) {
        bytes.push_back(char(0x80 | (run - 1)));
        bytes.push_back(char(value));
        x += run;
        continue;
      }
      // A raw packet ends where a run of two or more begins.
      int raw = 1;
      while (x + raw < width && raw < 128 && !(x + raw + 1 < width && grey(x + raw, y) == grey(x + raw + 1, y))) ++raw;
      bytes.push_back(char(raw - 1));
      for (int i = 0; i < raw; ++i) bytes.push_back(char(grey(x + i, y)));
      x += raw;
    }
  }
  return bytes;
}

inline std::string SolidTga(int width, int height, uint32_t argb) {
  return MakeTga(width, height, [argb](int, int) { return argb; });
}

}  // namespace tln_test
