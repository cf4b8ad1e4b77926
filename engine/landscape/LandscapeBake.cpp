// The terrain's static-light maps: every block drawn in its own light-map space once per
// static light and jittered draw, added up, read back and written as the block's two textures.
#include <cstring>
#include <vector>

#include "core/random.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/bake/LightMapPage.h"
#include "engine/scene/bake/TerrainLightBake.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\Landscape\\Landscape";
// The light's colour is scaled by 0.05 for each draw, which is 1/20, so the twenty additive draws
// sum to the light's full colour. Change this count and that factor together, or every baked map
// gets brighter or darker.
constexpr int kJitterDraws = 20;

// Skips a null shader and a name the shader does not have (handle 0), so a missing shader or
// parameter simply leaves its constant unset.
void SetConstant(IRendererShader* s, const char* name, const float v[4]) {
  if (!s) return;
  if (const int p = s->GetParameter(name)) s->SetVector(p, v);
}

// The encoded texels of one block: the direction read-back and the colour read-back, size x
// size texels of four halves each, into the two 32-bit textures.
bool EncodeBlock(IRenderer* renderer, const int targets[5], int size, int direction, int colour) {
  int pitchD = 0, pitchC = 0, pitchOutD = 0, pitchOutC = 0;
  // Only the two CPU-side copies, targets[2] and targets[3], are read here, so the caller must
  // have copied the render targets into them first.
  const auto* d = static_cast<const uint8_t*>(renderer->LockTexture(&targets[2], IRenderer::kLockRead, &pitchD));
  const auto* c = static_cast<const uint8_t*>(renderer->LockTexture(&targets[3], IRenderer::kLockRead, &pitchC));
  auto* outD = static_cast<uint8_t*>(renderer->LockTexture(&direction, IRenderer::kLockWrite, &pitchOutD));
  auto* outC = static_cast<uint8_t*>(renderer->LockTexture(&colour, IRenderer::kLockWrite, &pitchOutC));
  // The source texel is four 2-byte halves and the output texel is one 32-bit word. For size 256 a
  // row therefore needs 2048 bytes on the read side and 1024 on the write side.
  const size_t halfRow = static_cast<size_t>(size) * 8, row = static_cast<size_t>(size) * 4;
  // A pitch may be larger than the row because of padding, but a smaller one would make the loops
  // run past the row. Any failed lock or short pitch means nothing is converted or written and the
  // result is false.
  const bool ok = d && c && outD && outC && static_cast<size_t>(pitchD) >= halfRow &&
                  static_cast<size_t>(pitchC) >= halfRow && static_cast<size_t>(pitchOutD) >= row &&
                  static_cast<size_t>(pitchOutC) >= row;
  if (ok) {
    std::vector<CVector4> dirs(static_cast<size_t>(size) * static_cast<size_t>(size)), cols(dirs.size());
    ConvertHalfTexels(d, static_cast<size_t>(pitchD), size, dirs.data());
    ConvertHalfTexels(c, static_cast<size_t>(pitchC), size, cols.data());
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x);
        uint32_t lightColour = 0, lightDirection = 0;
        // The outputs come in the order colour, then direction, the reverse of the two inputs.
        // Swapping them would compile and silently exchange the two textures.
        EncodeLightMapTexel(dirs[i], cols[i], lightColour, lightDirection);
        // Rows are stepped by the locked pitch rather than by size * 4, since the two can differ.
        std::memcpy(outD + static_cast<size_t>(y) * static_cast<size_t>(pitchOutD) + static_cast<size_t>(x) * 4,
                    &lightDirection, 4);
        std::memcpy(outC + static_cast<size_t>(y) * static_cast<size_t>(pitchOutC) + static_cast<size_t>(x) * 4,
                    &lightColour, 4);
      }
    }
  }
  // Each lock is undone on its own, so a texture that did lock is released even when another one
  // failed.
  if (d) renderer->UnlockTexture(&targets[2]);
  if (c) renderer->UnlockTexture(&targets[3]);
  if (outD) renderer->UnlockTexture(&direction);
  if (outC) renderer->UnlockTexture(&colour);
  return ok;
}

}  // namespace

// The five targets stay the caller's. 0 and 1 collect the light draws, 4 receives the modification
// pass, and 2 and 3 are the read-back copies of 0 and 4. The blocks' vertex buffers and the shared
// chunk index buffer must already be built, because the draws use them directly.
void Landscape::BakeBlockLightMaps(const std::vector<SgNode*>& nodes, const int targets[5], int size) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_world || !targets || size <= 0) return;
  IRendererShader* vs = m_shaders[kShLightMapCreateVs];
  IRendererShader* ps = m_shaders[kShLightMapCreatePs];
  IRendererShader* modification = m_shaders[kShLightMapModificationPs];
  std::vector<SgLightNode*> lights;
  for (SgNode* node : nodes) {
    if (node && node->IsKindOf(&SgLightNode::StaticClass()) && static_cast<SgLightNode*>(node)->IsStaticLight())
      lights.push_back(static_cast<SgLightNode*>(node));
  }
  // Every tile of a block's eight rows: one draw of the whole block.
  uint8_t wholeBlock[8 * 2];
  for (int r = 0; r < 8; ++r) {
    wholeBlock[2 * r] = 1;
    wholeBlock[2 * r + 1] = 8;
  }
  // These four pushes are matched by four pops in reverse order at the end. Nothing inside the
  // block loop may return early, or the renderer's state stacks stay unbalanced.
  renderer->PushDepthMode(3);
  renderer->PushCullMode(1);
  renderer->PushBlendMode(IRenderer::kBlendAdditive);
  renderer->PushLightingMode(0);
  const int b = m_cellsPerSide / ColorMapBlock::kCells;
  for (int row = 0; row < b; ++row) {
    for (int column = 0; column < b; ++column) {
      // Blocks are numbered row by row. Indices from kMaxBlocks up are skipped to stay inside
      // m_blocks.
      const int e = column + row * b;
      if (e >= kMaxBlocks) continue;
      const ColorMapBlock& block = m_blocks[e];
      // The block's first cell column and row, the size of a cell, and the side of the whole
      // terrain in world units.
      const float landFac[4] = {float(column * ColorMapBlock::kCells), float(row * ColorMapBlock::kCells), m_cell,
                                float(m_cellsPerSide) * m_cell};
      SetConstant(vs, "LandFac", landFac);
      if (vs) vs->Bind();
      renderer->SetStreamSource(0, &block.vertexBuffer, 0);
      renderer->SetIndices(m_chunkIndexBuffer, 0);
      if (ps) ps->Bind();
      if (renderer->SetRenderTarget(&targets[0], 1)) {
        // With the second target bound, one draw fills both accumulation targets.
        renderer->SetSecondRenderTarget(&targets[1]);
        // Blending is additive, so the sum must start from zero, or the previous block's light
        // would be added to this one.
        renderer->Clear(IRenderer::kClearTarget, 0);
        for (SgLightNode* light : lights) {
          float position[4] = {}, colour[4] = {}, spot[4] = {0, 0, 0, -1};
          light->GetShaderConstants(light, position, colour, spot);
          // Only the three colour channels are scaled; the fourth component reaches the shader as
          // the light gave it.
          for (int k = 0; k < 3; ++k) colour[k] *= 0.05f;
          SetConstant(ps, "LightSpaceData", position);
          SetConstant(ps, "LightColorData", colour);
          SetConstant(ps, "LightShiftData", spot);
          int shadow = -1;
          light->GetShadowTexture(&shadow);
          renderer->SetTexture(0, &shadow, -1.0);
          for (int i = 0; i < kJitterDraws; ++i) {
            // Each offset lies between -0.25 and 0.25: a random value of 0 gives -0.25, half of
            // kRandMax gives 0 and kRandMax gives 0.25.
            const float pair[4] = {float(Rand()) / float(kRandMax) * 0.5f - 0.25f,
                                   float(Rand()) / float(kRandMax) * 0.5f - 0.25f, 0.0f, 0.0f};
            SetConstant(ps, "RandomPair", pair);
            DrawBlockStrips(8, 0, wholeBlock);
          }
        }
        renderer->RestoreRenderTarget();
      }
      // This pass samples the two accumulation targets, so it has to come after they are no longer
      // being rendered to. The vertex shader, stream and indices are still those bound for the
      // light draws.
      if (renderer->SetRenderTarget(&targets[4], 1)) {
        // The result must replace what is in the target, not add to it as the surrounding additive
        // mode would.
        renderer->PushBlendMode(IRenderer::kBlendOpaque);
        renderer->Clear(IRenderer::kClearTarget, 0);
        if (modification) modification->Bind();
        renderer->SetTexture(1, &targets[1], -1.0);
        renderer->SetTexture(2, &targets[0], -1.0);
        DrawBlockStrips(8, 0, wholeBlock);
        // Both accumulation targets are unbound as textures because the next block renders into
        // them again.
        renderer->SetTexture(1, nullptr, -1.0);
        renderer->SetTexture(2, nullptr, -1.0);
        renderer->PopBlendMode();
        renderer->RestoreRenderTarget();
      }
      // Whatever the targets hold is read back, drawn or not.
      renderer->CopyRenderTargetToTexture(&targets[0], &targets[2]);
      renderer->CopyRenderTargetToTexture(&targets[4], &targets[3]);
      int direction = -1, colour = -1;
      renderer->CreateTexture(&direction, CStr(), size, size, IRenderer::kFormatArgb32, 0);
      renderer->CreateTexture(&colour, CStr(), size, size, IRenderer::kFormatArgb32, 0);
      if (direction >= 0 && colour >= 0 && EncodeBlock(renderer, targets, size, direction, colour)) {
        // File index 0 is the direction map and index 1 the colour map.
        const CStr names[2] = {m_world->GetMapFilePath(TerrainBlockLightMapName(e, 0)),
                               m_world->GetMapFilePath(TerrainBlockLightMapName(e, 1))};
        // If the direction map cannot be saved, the colour map is not tried. A failure is logged
        // and the bake carries on with the next block.
        if (!renderer->SaveTexture(&direction, names[0]) || !renderer->SaveTexture(&colour, names[1]))
          KernelLog(kSource, __LINE__, (CStr("[ ERROR ] Can't write the light maps of block ") + CStr(e)).c_str(), kLogInfo);
      } else {
        KernelLog(kSource, __LINE__, (CStr("[ ERROR ] Can't read back the light maps of block ") + CStr(e)).c_str(), kLogInfo);
      }
      // The two textures exist only to be written to disk. Each is released by its own handle,
      // which also covers the case where just one could be created.
      if (direction >= 0) renderer->ReleaseTexture(&direction);
      if (colour >= 0) renderer->ReleaseTexture(&colour);
    }
  }
  renderer->PopLightingMode();
  renderer->PopBlendMode();
  renderer->PopCullMode();
  renderer->PopDepthMode();
}

}  // namespace tln
