#pragma once
// A curve of three values over a particle's normalised life, given by keys; or, for a colour
// ramp, one texture tile per key packed into an atlas, sampled as two tiles and a blend.
#include <cstdint>
#include <vector>

#include "core/maths.h"

namespace tln::cmn {
class XmlNode;
}

namespace tln {

struct RampKey {
  float position = 0.0f;
  float value[3] = {0.0f, 0.0f, 0.0f};
  // The key's index in file order, kept through the sort: it picks the key's texture.
  uint8_t textureIndex = 0;
};

class Ramp {
 public:
  enum : int { kStep = 0, kLinear = 1, kExpFromB = 2, kExpTowardsA = 3 };
  // An atlas holds at most this many tiles (a key's texture index is one byte).
  static constexpr int kMaxAtlasKeys = 256;
  // The largest dynamic atlas side built.
  static constexpr int kMaxAtlasSize = 4096;

  Ramp() = default;
  Ramp(const Ramp&) = delete;
  Ramp& operator=(const Ramp&) = delete;
  Ramp(Ramp&& other) noexcept;
  Ramp& operator=(Ramp&&) = delete;
  ~Ramp();

  // Reads the ramp element. fadeEdges fades each dynamic atlas tile's alpha towards a circle.
  void Load(cmn::XmlNode* element, bool fadeEdges);
  // Zeros without keys. An atlas ramp gives (first tile, second tile, blend). Inline: every
  // particle samples its ramps at each update.
  CVector Sample(float t) const;
  int KeyCount() const { return static_cast<int>(m_keys.size()); }
  // (0, 0, 0) for an index out of range.
  CVector GetKeyColour(unsigned index) const;
  void GetTile(int index, int* column, int* row) const;
  float GetTileFraction() const;
  int GetAtlasTexture() const { return m_atlas; }
  bool IsAtlas() const { return m_atlas != -1; }
  int GetAtlasSize() const { return m_atlasSize; }
  int GetTileSize() const { return m_tileSize; }
  int GetInterpolation() const { return m_interpolation; }

 private:
  void ReleaseAtlas();
  // The keys' values between a and b at f for the step and exponential interpolations.
  CVector Curved(const RampKey& a, const RampKey& b, float f) const;

  std::vector<RampKey> m_keys;
  int m_interpolation = kLinear;
  int m_atlas = -1;
  int m_atlasSize = 0;
  int m_tileSize = 0;
};

[[gnu::always_inline]] inline CVector Ramp::Sample(float t) const {
  const size_t n = m_keys.size();
  if (n == 0) return CVector();
  const RampKey* keys = m_keys.data();
  const bool atlas = IsAtlas();
  const auto last = static_cast<float>(n - 1);
  auto end = [&] {
    const RampKey& k = keys[n - 1];
    return atlas ? CVector(last, last, 1.0f) : CVector(k.value[0], k.value[1], k.value[2]);
  };
  if (t >= 1.0f) return end();
  size_t i = 0;
  for (; i < n; ++i) {
    if (keys[i].position == t) {
      const auto fi = static_cast<float>(i);
      return atlas ? CVector(fi, fi, 0.0f) : CVector(keys[i].value[0], keys[i].value[1], keys[i].value[2]);
    }
    if (keys[i].position > t) break;
  }
  if (i == n) return end();
  if (n == 1) return atlas ? CVector(0.0f, 0.0f, 0.0f) : CVector(keys[0].value[0], keys[0].value[1], keys[0].value[2]);
  const size_t a = i == 0 ? 0 : i - 1;
  const size_t b = a + 1;
  const float span = keys[b].position - keys[a].position;
  const float f = span != 0.0f ? (t - keys[a].position) / span : 0.0f;
  if (atlas) return CVector(static_cast<float>(a), static_cast<float>(b), f);
  const RampKey& ka = keys[a];
  const RampKey& kb = keys[b];
  if (m_interpolation != kLinear) return Curved(ka, kb, f);
  return CVector(ka.value[0] + (kb.value[0] - ka.value[0]) * f, ka.value[1] + (kb.value[1] - ka.value[1]) * f,
                 ka.value[2] + (kb.value[2] - ka.value[2]) * f);
}

}  // namespace tln
