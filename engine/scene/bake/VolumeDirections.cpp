/*
 * Merges the colours that three axis views recorded for each volume texel into one packed
 * direction. CombineVolumeDirections finds a texel's three samples and CombineVolumeColours adds
 * them as unit vectors.
 */
#include "engine/scene/bake/VolumeDirections.h"

#include "core/maths.h"
#include "engine/scene/Obb.h"

namespace tln {

uint32_t CombineVolumeColours(const uint32_t* colours, int count) {
  CVector sum;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const uint32_t c = colours[i];
    // A view that saw nothing is skipped; decoded, its 0 would pull the sum towards (-1, -1, -1).
    if (c == 0) continue;
    // Maps bytes to -0.5..0.5. The missing factor of 2 does not matter, as each vector is
    // normalised and so weighs the same.
    CVector v(static_cast<float>((c >> 16) & 0xFF) / 255.0f - 0.5f, static_cast<float>((c >> 8) & 0xFF) / 255.0f - 0.5f,
              static_cast<float>(c & 0xFF) / 255.0f - 0.5f);
    sum += v.Normalize();
    any = true;
  }
  if (!any) return 0;
  return PackNormalToColor(sum.Normalize(), 1.0f);
}

void CombineVolumeDirections(const std::vector<uint32_t>& slices, int side, uint32_t* volume, size_t rowPitch,
                             size_t slicePitch) {
  if (side <= 0 || !volume) return;
  const size_t n = static_cast<size_t>(side);
  // Too few slices leave the volume untouched.
  if (slices.size() < 3 * n * n * n) return;
  auto at = [&](int view, int slice, int column, int row) {
    return slices[((static_cast<size_t>(view) * n + static_cast<size_t>(slice)) * n + static_cast<size_t>(row)) * n +
                  static_cast<size_t>(column)];
  };
  const int last = side - 1;
  for (int z = 0; z < side; ++z) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // The views are mirrored on some axes: with side 256, texel (0, 0, 0) reads column 255,
        // row 255 in view 0.
        const uint32_t seen[3] = {at(0, x, last - z, last - y), at(1, y, last - x, last - z), at(2, z, x, last - y)};
        volume[static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * rowPitch + static_cast<size_t>(x)] =
            CombineVolumeColours(seen, 3);
      }
    }
  }
}

}  // namespace tln
