#pragma once
// What the colour maps and the painting brushes share: texel access to a locked block texture,
// the colour interpolation and the renormalisation of detail weights. A block texture is 512
// rows of 512 texels of 32 bits (byte 0 blue, 1 green, 2 red, 3 alpha); its texture row 511 - t
// holds the block-local light texel row t.
#include <cstdint>
#include <cstring>

#include "core/stringtln.h"

namespace tln {

class IRenderer;

// Per-channel linear interpolation of two packed ARGB colours, t clamped to 0..1; each channel
// is a + t x (b - a), truncated.
uint32_t LerpColorArgb(uint32_t a, uint32_t b, float t);

// Renormalises one texel pair of the two blend maps so that the six weights sum to 255: a's
// blue, green and red plus extra's, and b's three channels (b null or 0: only a's). Alphas stay;
// when the sum is 0, a becomes 0.
void RenormaliseWeights(uint32_t& a, uint32_t* b, uint32_t extra);

// A texture locked for the scope; texels are addressed by column and texture row at the pitch
// the lock returned. Nothing is locked for a handle below 0 or one the renderer refuses.
class TexelLock {
 public:
  TexelLock(IRenderer* renderer, int handle, int mode);
  ~TexelLock();
  TexelLock(const TexelLock&) = delete;
  TexelLock& operator=(const TexelLock&) = delete;

  explicit operator bool() const { return m_bits != nullptr; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The caller keeps u and row inside the texture.
  uint32_t Get(int u, int row) const {
    uint32_t texel;
    std::memcpy(&texel, m_bits + static_cast<size_t>(row) * m_pitch + static_cast<size_t>(u) * 4, 4);
    return texel;
  }
  void Set(int u, int row, uint32_t texel) {
    std::memcpy(m_bits + static_cast<size_t>(row) * m_pitch + static_cast<size_t>(u) * 4, &texel, 4);
  }

 private:
  IRenderer* m_renderer = nullptr;
  int m_handle = -1;
  uint8_t* m_bits = nullptr;
  size_t m_pitch = 0;
  int m_width = 0;
  int m_height = 0;
};

// A new 512 x 512 block texture of 32-bit colour with alpha, clamped on both axes; -1 when
// the renderer cannot make one.
int CreateBlockTexture(IRenderer* renderer);

// The configuration variable lsDrawFeature (on when there is no configuration).
bool TerrainDrawFeature();

}  // namespace tln
