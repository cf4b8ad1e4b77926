/*
 * Loads ramps from XML and answers questions about their keys and tiles. Load reads numbered keys,
 * sorts them by position and, when they name textures, either uses a ready atlas or copies the
 * textures into the tiles of a new one. The values of an atlas ramp's keys are then overwritten
 * with tile coordinates. m_atlas is an owned texture handle where -1 means none, and Load, the
 * move constructor and the destructor rely on that.
 */
#include "engine/scene/particles/Ramp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/scene/particles/ParticleXml.h"
#include "engine/scene/servers/ServerCommon.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

const char kRampSource[] = ".\\Ramp";

CStr Numbered(const char* name, int i) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%d", name, i);
  return CStr(text);
}

// With a = 1 and b = 4, kExpFromB starts at b and moves on by the ratio b / a, giving 4, 8 and 16
// at f = 0, 0.5 and 1. kExpTowardsA runs from b to a, giving 4, 2 and 1.
float Interpolate(int mode, float a, float b, float f) {
  switch (mode) {
    case Ramp::kStep:
      return a;
    case Ramp::kExpFromB:
      // The logarithms need positive values; others fall back to a straight line.
      if (a > 0.0f && b > 0.0f) return std::exp(std::log(b) + f * std::log(b / a));
      break;
    case Ramp::kExpTowardsA:
      if (a > 0.0f && b > 0.0f) return std::exp(std::log(b) + f * std::log(a / b));
      break;
    default:
      break;
  }
  return a + (b - a) * f;
}

// The alpha weight of a faded tile's texel at distance d from the centre of a tile of half size h.
uint32_t FadedAlpha(uint32_t alpha, float d, float h) {
  // The weight is full up to two thirds of h and falls to 0 at h. For h = 32 and d = 24 it is 0.75
  // * 255, cut to 191, and an alpha of 200 becomes 149.
  int w = 0;
  if (d < h) w = static_cast<int>(std::min(255.0f, (1.0f - (3.0f * d - 2.0f * h) / h) * 255.0f));
  return static_cast<uint32_t>(static_cast<float>(alpha) * static_cast<float>(w) / 65025.0f * 255.0f);
}

}  // namespace

Ramp::Ramp(Ramp&& other) noexcept
    : m_keys(std::move(other.m_keys)),
      m_interpolation(other.m_interpolation),
      m_atlas(other.m_atlas),
      m_atlasSize(other.m_atlasSize),
      m_tileSize(other.m_tileSize) {
  // Without this the moved-from ramp's destructor would release the texture that now belongs here.
  other.m_atlas = -1;
}

Ramp::~Ramp() { ReleaseAtlas(); }

// The handle goes back to -1 even when the renderer is already gone, since IsAtlas tests just
// that.
void Ramp::ReleaseAtlas() {
  if (m_atlas >= 0) {
    if (IRenderer* renderer = ServerRenderer()) renderer->ReleaseTexture(&m_atlas);
  }
  m_atlas = -1;
}

// After an atlas has been built the values are a tile's left and top coordinates and 1 / tile
// size, not a colour.
CVector Ramp::GetKeyColour(unsigned index) const {
  if (index >= m_keys.size()) return CVector();
  const RampKey& k = m_keys[index];
  return CVector(k.value[0], k.value[1], k.value[2]);
}

// Tiles are numbered row by row: with a 256 atlas and 64 tiles, index 6 is column 2, row 1.
void Ramp::GetTile(int index, int* column, int* row) const {
  if (!IsAtlas() || m_tileSize <= 0) {
    *column = 1;
    *row = 1;
    return;
  }
  const int perRow = std::max(1, m_atlasSize / m_tileSize);
  *column = index % perRow;
  *row = index / perRow;
}

float Ramp::GetTileFraction() const {
  return m_atlasSize > 0 ? static_cast<float>(m_tileSize) / static_cast<float>(m_atlasSize) : 0.0f;
}

CVector Ramp::Curved(const RampKey& a, const RampKey& b, float f) const {
  return CVector(Interpolate(m_interpolation, a.value[0], b.value[0], f),
                 Interpolate(m_interpolation, a.value[1], b.value[1], f),
                 Interpolate(m_interpolation, a.value[2], b.value[2], f));
}

void Ramp::Load(cmn::XmlNode* element, bool fadeEdges) {
  IRenderer* renderer = ServerRenderer();
  m_interpolation = kLinear;
  if (HasParticleAttribute(element, "Interpolation")) m_interpolation = str_detail::StrToInt(ParticleAttribute(element, "Interpolation"));
  // The old atlas must go before LoadTexture or CreateTexture writes a new handle into m_atlas.
  ReleaseAtlas();
  m_keys.clear();
  m_atlasSize = 0;
  m_tileSize = 0;

  bool fromFile = false;
  bool atlasRamp = false;
  if (HasParticleAttribute(element, "AtlasName")) {
    int tile = 0;
    if (renderer) renderer->LoadTexture(&m_atlas, CStr(ParticleAttribute(element, "AtlasName")), 2);
    if (m_atlas >= 0 && ScanParticleInt(element, "TexSizeInAtlas", &tile) && renderer) {
      m_tileSize = tile;
      int width = 0;
      int height = 0;
      renderer->GetTextureSize(&m_atlas, &width, &height);
      // The width serves as the side for both axes, so a ready atlas is taken as square.
      m_atlasSize = width;
      fromFile = true;
      atlasRamp = true;
    } else {
      ServerLog(kRampSource, 76, CStr("[ ERROR ]Can't load Atlas texture for Ramp !"));
    }
  }

  std::vector<int> textures;
  int commonWidth = 0;
  auto releaseKeyTextures = [&] {
    if (!renderer) return;
    for (int& h : textures) {
      if (h >= 0) renderer->ReleaseTexture(&h);
    }
  };
  // The first missing or empty position ends the list: with Position0, Position1 and Position3,
  // two keys are read.
  for (int i = 0;; ++i) {
    float position = 0.0f;
    const CStr positionName = Numbered("Position", i);
    if (!HasParticleAttribute(element, positionName.c_str())) break;
    ScanParticleFloat(element, positionName.c_str(), &position);
    RampKey key;
    key.position = position;
    int texture = -1;
    const CStr colourName = Numbered("Color", i);
    // A Color attribute names a texture. With a ready atlas the name is not loaded, because the
    // key's place in the sorted list picks the tile.
    if (HasParticleAttribute(element, colourName.c_str())) {
      if (!fromFile && renderer) {
        renderer->LoadTexture(&texture, CStr(ParticleAttribute(element, colourName.c_str())), 2);
        if (texture >= 0) {
          int width = 0;
          int height = 0;
          renderer->GetTextureSize(&texture, &width, &height);
          // The first texture that loads sets the tile size, and a later one of another width ends
          // the load.
          if (commonWidth == 0) commonWidth = width;
          if (width != commonWidth) {
            // This texture is not in the list yet, so releaseKeyTextures would miss it.
            renderer->ReleaseTexture(&texture);
            ServerLog(kRampSource, 139,
                      CStr("Error: PS : Can't build dynamic atlas texture for particle system( diffrent size )"));
            releaseKeyTextures();
            return;
          }
          renderer->SetTextureState(&texture, 3, 3);
          renderer->SetTextureState(&texture, 4, 3);
        }
        atlasRamp = true;
      }
    } else {
      ScanParticleFloat(element, Numbered("ColorR", i).c_str(), &key.value[0]);
      ScanParticleFloat(element, Numbered("ColorG", i).c_str(), &key.value[1]);
      ScanParticleFloat(element, Numbered("ColorB", i).c_str(), &key.value[2]);
    }
    // The cap keeps the index within its byte. It cannot mix up textures, as an atlas ramp with
    // more than 256 keys is refused below.
    key.textureIndex = static_cast<uint8_t>(std::min(i, 255));
    // Failed loads are stored as -1 too, so that positions in this list match textureIndex.
    textures.push_back(texture);
    m_keys.push_back(key);
  }
  // Sample needs ascending positions. The stable sort keeps keys at the same position in file
  // order.
  std::stable_sort(m_keys.begin(), m_keys.end(),
                   [](const RampKey& a, const RampKey& b) { return a.position < b.position; });
  if (!atlasRamp) return;

  const int n = KeyCount();
  const bool dynamic = !fromFile;
  if (dynamic) {
    m_tileSize = commonWidth;
    // Five keys of 64 texels need 3 tiles a side, 192 texels, so the atlas side becomes 256. The
    // doubling stops past kMaxAtlasSize, where the check below refuses it.
    int perSide = 1;
    while (perSide * perSide < n) ++perSide;
    m_atlasSize = 2;
    while (m_atlasSize < perSide * m_tileSize && m_atlasSize < kMaxAtlasSize * 2) m_atlasSize *= 2;
  }
  // A tile of no size, too many keys or an atlas past the largest texture cannot be packed.
  if (m_tileSize <= 0 || n > kMaxAtlasKeys || m_atlasSize > kMaxAtlasSize || m_atlasSize < m_tileSize) {
    ServerLog(kRampSource, 139, CStr("Error: PS : Can't build atlas texture for particle system: ") +
                                    CStr(m_tileSize <= 0 ? "tile size 0" : "too many or too large tiles"));
    releaseKeyTextures();
    ReleaseAtlas();
    m_atlasSize = 0;
    m_tileSize = 0;
    return;
  }
  uint8_t* texels = nullptr;
  int pitch = 0;
  if (dynamic && renderer && renderer->CreateTexture(&m_atlas, CStr(), m_atlasSize, m_atlasSize, IRenderer::kFormatArgb32, 0)) {
    texels = static_cast<uint8_t*>(renderer->LockTexture(&m_atlas, IRenderer::kLockWrite, &pitch));
    if (pitch < m_atlasSize * 4) pitch = m_atlasSize * 4;
  }
  // At least 1, because an atlas smaller than its tile was refused above; the row and column
  // divide by it.
  const int perRow = m_atlasSize / m_tileSize;
  const float h = static_cast<float>(m_tileSize) / 2.0f;
  for (int i = 0; i < n; ++i) {
    RampKey& key = m_keys[static_cast<size_t>(i)];
    const int row = i / perRow;
    const int column = i % perRow;
    // Key 5 in a 256 atlas with 64 tiles is row 1, column 1, so it gets 0.25, 0.25 and 1 / 64.
    key.value[0] = static_cast<float>(column * m_tileSize) / static_cast<float>(m_atlasSize);
    key.value[1] = static_cast<float>(row * m_tileSize) / static_cast<float>(m_atlasSize);
    key.value[2] = 1.0f / static_cast<float>(m_tileSize);
    // Tiles follow the sorted order, so the source texture has to be found through the index kept
    // from the file.
    const int texture = key.textureIndex < textures.size() ? textures[key.textureIndex] : -1;
    if (!texels || texture < 0) continue;
    int sourcePitch = 0;
    const auto* source = static_cast<const uint8_t*>(renderer->LockTexture(&texture, IRenderer::kLockRead, &sourcePitch));
    if (!source) continue;
    if (sourcePitch < m_tileSize * 4) sourcePitch = m_tileSize * 4;
    for (int j = 0; j < m_tileSize; ++j) {
      // Rows are written at the lock's pitch, which may be wider than the atlas.
      auto* out = texels + static_cast<size_t>(row * m_tileSize + j) * static_cast<size_t>(pitch) +
                  static_cast<size_t>(column * m_tileSize) * 4;
      const uint8_t* in = source + static_cast<size_t>(j) * static_cast<size_t>(sourcePitch);
      for (int k = 0; k < m_tileSize; ++k) {
        uint32_t texel;
        std::memcpy(&texel, in + static_cast<size_t>(k) * 4, 4);
        if (fadeEdges) {
          const float dx = h - static_cast<float>(k);
          const float dy = h - static_cast<float>(j);
          const uint32_t alpha = FadedAlpha(texel >> 24, std::sqrt(dx * dx + dy * dy), h);
          texel = (texel & 0x00FFFFFFu) | ((alpha & 0xFFu) << 24);
        }
        std::memcpy(out + static_cast<size_t>(k) * 4, &texel, 4);
      }
    }
    renderer->UnlockTexture(&texture);
  }
  // The copies are complete, so the key textures are no longer needed. A ready atlas has none.
  if (dynamic && renderer) {
    if (texels) renderer->UnlockTexture(&m_atlas);
    releaseKeyTextures();
  }
}

}  // namespace tln
