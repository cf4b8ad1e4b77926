#pragma once
// The bake's 3 x 3 smoothing of a byte map: the texel weighs 4, its edge neighbours 2 and its
// diagonal ones 1, each neighbour counted only inside the map and when take(texel, neighbour)
// allows it; the result is the truncated weighted mean.
#include <cstddef>
#include <cstdint>

namespace tln {

template <class Take>
void Smooth3x3(int width, int height, const uint8_t* in, uint8_t* out, Take&& take) {
  auto at = [width](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t o = at(x, y);
      int sum = 4 * in[o], weight = 4;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if ((!dx && !dy) || xx < 0 || yy < 0 || xx >= width || yy >= height || !take(o, at(xx, yy))) continue;
          const int w = (dx == 0 || dy == 0) ? 2 : 1;
          sum += w * in[at(xx, yy)];
          weight += w;
        }
      }
      out[o] = static_cast<uint8_t>(sum / weight);
    }
  }
}

}  // namespace tln
