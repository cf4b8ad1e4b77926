#pragma once
// What the renderer benchmarks' raw GL side copies of the engine's terrain: the renderer's
// textures read back, and the main pass's blocks, runs and textures as the last frame drew them.
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "bench/gl_baseline.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"

namespace tln_bench {

// The texels of the renderer's textures, read back once before any frame is timed: a texture
// read back holds its pixels from then on, not its file's levels, so that the plug-in then
// samples what the raw side copies (mips made from the first level, as the raw side's are).
struct ReadTexels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> texels;  // empty when the texture could not be read
};
inline std::map<int, ReadTexels> g_texels;

// The renderer's textures as the raw side's, each made once; without a raw side (gl null) only
// read back.
class TexelCopies {
 public:
  TexelCopies(tln::IRenderer* r, GlBaseline* gl) : m_r(r), m_gl(gl) {}
  int Of(int handle, bool repeat) {
    if (handle < 0) return -1;
    const auto found = m_made.find(handle);
    if (found != m_made.end()) return found->second;
    const ReadTexels& t = TexelsOf(handle);
    const int made = m_gl && !t.texels.empty() ? m_gl->AddTexture(t.width, t.height, t.texels.data(), repeat) : -1;
    m_made[handle] = made;
    return made;
  }
  const ReadTexels& TexelsOf(int handle) {
    const auto found = g_texels.find(handle);
    if (found != g_texels.end()) return found->second;
    ReadTexels& t = g_texels[handle];
    int pitch = 0;
    m_r->GetTextureSize(&handle, &t.width, &t.height);
    const auto* bytes = static_cast<const uint8_t*>(m_r->LockTexture(&handle, 0, &pitch));
    if (bytes && t.width > 0 && t.height > 0 && pitch >= t.width * 4) {
      t.texels.resize(size_t(t.width) * size_t(t.height));
      for (int y = 0; y < t.height; ++y)
        std::memcpy(&t.texels[size_t(y) * size_t(t.width)], bytes + size_t(y) * size_t(pitch), size_t(t.width) * 4);
    }
    if (bytes) m_r->UnlockTexture(&handle);
    return t;
  }

 private:
  tln::IRenderer* m_r;
  GlBaseline* m_gl;
  std::map<int, int> m_made;
};

// The terrain's main pass as the last frame drew it (the camera at eye): its visible tiles gathered per block and
// tile row into runs of tiles that follow one another in the block's buffer.
inline bool ReadTerrain(tln::IRenderer* r, tln::World& world, TexelCopies& texels, const CVector& eye,
                        GlBaseline::Terrain& out) {
  tln::Landscape& land = *world.GetLandscape();
  const int perSide = land.GetCellsPerSide() / 128;
  const int buffer = land.GetChunkIndexBuffer();
  const auto* indices = static_cast<const uint16_t*>(r->LockIndexBuffer(buffer, 0, 0, 0));
  if (!indices || perSide < 1) return false;
  out.indices.assign(indices, indices + 64 * 768);
  r->UnlockIndexBuffer(buffer);

  std::map<int, std::vector<std::pair<int, int>>> rows;  // block: per row, first and last column (1..8)
  for (int tile : land.GetMainTiles()) {
    const int x = tile % 65536;
    const int z = tile / 65536;
    auto& row = rows[x / 8 + (z / 8) * perSide];
    row.resize(8, {0, 0});
    auto& [first, last] = row[size_t(z % 8)];
    const int column = x % 8 + 1;
    if (first == 0 || column < first) first = column;
    if (column > last) last = column;
  }
  const bool diffuse = g_Kernel->GetEngineCfg().r_enableDiffuseColor.GetBool();
  const int grey = texels.Of(r->GetDefaultTexture(tln::IRenderer::kDefaultNoDiffuse), true);
  const uint32_t under = world.GetUnderWaterColor();
  const auto& details = land.GetDetails();
  for (const auto& [e, row] : rows) {
    const tln::ColorMapBlock& source = land.GetBlock(e);
    GlBaseline::TerrainBlock block;
    auto* bytes = static_cast<const uint8_t*>(r->LockVertexBuffer(source.vertexBuffer, 0, 0, 0));
    if (!bytes) return false;
    block.vertices.assign(bytes, bytes + size_t(64) * tln::Landscape::kTileVertices * 16);
    r->UnlockVertexBuffer(source.vertexBuffer);
    const float landFac[4] = {float((e % perSide) * 128), float((e / perSide) * 128), land.GetCellSize(),
                              float(land.GetCellsPerSide()) * land.GetCellSize()};
    std::memcpy(block.landFac, landFac, sizeof landFac);
    block.colourMap = texels.Of(source.colorMap, false);
    for (int layer = 0; layer < 2; ++layer) {
      if (layer == 1 && source.blendMaps[1] < 0) break;
      GlBaseline::TerrainLayer l;
      l.blend = texels.Of(source.blendMaps[layer], false);
      for (int k = 0; k < 3; ++k) {
        const int s = source.detailSlots[layer * 3 + k];
        const bool set = s >= 0 && size_t(s) < details.size() && diffuse;
        l.details[k] = set ? texels.Of(details[size_t(s)].texture, true) : grey;
      }
      if (layer == 0) {
        const float fog[4] = {float((under >> 16) & 0xFF) / 255.0f, float((under >> 8) & 0xFF) / 255.0f,
                              float(under & 0xFF) / 255.0f, 1.0f};
        std::memcpy(l.waterFog, fog, sizeof fog);
      }
      block.layers.push_back(l);
    }
    // Runs continue across rows when one ends at column 8 and the next starts at column 1.
    int start = -1;
    int count = 0;
    for (int i = 0; i < 8; ++i) {
      const auto [f, l] = row[size_t(i)];
      if (f == 0) continue;
      if (start < 0) {
        start = 8 * i + f - 1;
        count = 0;
      }
      count += l - f + 1;
      const int next = i + 1 < 8 ? row[size_t(i + 1)].first : 0;
      if (l == 8 && next == 1) continue;
      block.runs.emplace_back(start, count);
      start = -1;
    }
    out.blocks.push_back(std::move(block));
  }
  int clouds = -1;
  land.GetCloudsTexture(&clouds);
  if (g_Kernel->GetEngineCfg().lsCloudsEnable.GetInt() != 0 && clouds >= 0) {
    out.clouds = texels.Of(clouds, true);
    out.textureTransform = *land.GetTextureMatrix();
  }
  world.GetFogTerm(out.fogTerm);
  const float viewPos[4] = {eye.x, eye.y, eye.z, 1.0f};
  std::memcpy(out.viewPos, viewPos, sizeof viewPos);
  return true;
}

}  // namespace tln_bench
