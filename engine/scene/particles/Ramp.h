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
  // Zeros without keys. An atlas ramp gives (first tile, second tile, blend).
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

  std::vector<RampKey> m_keys;
  int m_interpolation = kLinear;
  int m_atlas = -1;
  int m_atlasSize = 0;
  int m_tileSize = 0;
};

}  // namespace tln
