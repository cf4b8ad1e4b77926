// Sprites and lights on the ground: the terrain under an overlay's rectangle is drawn once more,
// in patches of 4 x 4 cells, through the overlay's shaders. One draw per touched block, its
// indices streamed through the dynamic index buffer.
#include <algorithm>
#include <cmath>

#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Draws overlays by finding the 4 x 4 cell patches under a rectangle and sending their triangles
// again with another shader. The public draws set their shader constants first, then PatchRect
// turns world bounds into patch numbers and DrawPatchRect splits these by block. Each block has
// its own vertex buffer, so indices start afresh for each one. Nothing is drawn before the terrain
// is loaded, without the vertex shader, or without the dynamic index buffer.
constexpr int kPatchesPerBlock = 32;
constexpr int kPatchIndices = 48;
// Limits one block's draw to 416 whole patches, since 416 * 48 = 19968. A 20 x 20 area fits; of a
// 21 x 21 area the last patches are left out.
constexpr int kMaxBlockIndices = 19999;

void SetVector(IRendererShader* s, const char* name, const float* v) {
  // A shader that did not load is skipped, so callers can pass table slots without testing them.
  if (s) s->SetVector(s->GetParameter(name), v);
}
void SetMatrix(IRendererShader* s, const char* name, const Matrix44& m) {
  if (s) s->SetMatrix(s->GetParameter(name), &m);
}

// The camera position: the fourth row of the inverse view.
void ViewPosition(IRenderer* renderer, float out[4]) {
  CMatrix view;
  renderer->GetViewMatrix(&view);
  Matrix44 camera;
  D3DXMatrixInverse(&camera, nullptr, &view);
  out[0] = camera._41;
  out[1] = camera._42;
  out[2] = camera._43;
  out[3] = camera._44;
}

}  // namespace

// Gives inclusive patch numbers in the order x0, z0, x1, z1. With m_cell = 2 a patch is 8 units
// wide, so x from 20 to 50 covers patches 2 to 6. A rectangle off the map is not refused but
// clamped to the nearest edge patches; false is returned only for NaN bounds or a level without
// size.
bool Landscape::PatchRect(float x0, float z0, float x1, float z1, int out[4]) const {
  const float patch = 4.0f * m_cell;
  const float bounds[4] = {x0 / patch, z0 / patch, x1 / patch, z1 / patch};
  // The level size is in units of 16 cells, or 4 patches: size 16 has 64 patches a side, numbered
  // up to 63.
  const float last = float(4 * GetLevelSize() - 1);
  if (last < 0.0f) return false;
  for (int i = 0; i < 4; ++i) {
    // Clamped before the cast, so a huge or infinite bound stays a number of the grid.
    if (std::isnan(bounds[i])) return false;
    out[i] = int(std::clamp(std::trunc(bounds[i]), 0.0f, last));
  }
  return true;
}

void Landscape::DrawTerrainSprite(const float colour[4], const CVector& centre, const float scale[2], float angle) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_loaded) return;
  SetOverlayConstants(scale[0], angle, centre);
  SetVector(m_shaders[kShOverlayPs], "MulColor", colour);
  // The scale is texture lengths per world unit, so the sprite spans 1 / scale: 0.1 gives 10
  // units, 5 to each side of the centre.
  DrawTerrainRect(centre.x, centre.z, 0.5f / scale[0], 0.5f / scale[1], false);
  renderer->ClearStageOption(0);
}

void Landscape::SetOverlayConstants(float scale, float angle, const CVector& centre) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  Matrix44 move;
  Matrix44 size;
  Matrix44 turn;
  Matrix44 toCentre;
  D3DXMatrixTranslation(&move, -centre.x, 0.0f, -centre.z);
  D3DXMatrixScaling(&size, scale, 0.0f, scale);
  D3DXMatrixRotationY(&turn, -angle);
  D3DXMatrixTranslation(&toCentre, 0.5f, 0.0f, 0.5f);
  // x and z of the ground become the texture's u and v.
  const Matrix44 swap(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
  Matrix44 t;
  // D3DX transforms row vectors, so the steps apply in the order multiplied: centre to origin,
  // scale, turn, then shift to the middle of the texture. For centre (100, 200), scale 0.1 and no
  // turn, the ground point (105, 200) becomes (0.5, 0) and lands at u = 1, v = 0.5.
  D3DXMatrixMultiply(&t, &move, &size);
  D3DXMatrixMultiply(&t, &t, &turn);
  D3DXMatrixMultiply(&t, &t, &toCentre);
  D3DXMatrixMultiply(&m_overlayTransform, &t, &swap);

  if (m_overlayKind == 0) {
    SetMatrix(m_shaders[kShOverlayVs], "TextureTransform", m_overlayTransform);
    // The roads' overlay shader places the same texture under the roads.
    if (World* world = m_world ? m_world : GetClientWorld())
      SetMatrix(world->GetRoadManager().GetShader(RoadManager::kShaderOverlayVS), "TextureTransform", m_overlayTransform);
    return;
  }
  // Kind 1 uses the specular shader, 2 and 3 share the bump shader, and any other kind sets
  // nothing further.
  if (m_overlayKind < 1 || m_overlayKind > 3) return;
  IRendererShader* vs = m_shaders[m_overlayKind == 1 ? kShSpecularVs : kShBumpVs];
  if (m_overlayKind != 1) {
    // Sine and cosine of half the negated angle, the same direction as the turn in the matrix.
    // Angle 0 gives (0, 1, 1, 0).
    const float rot[4] = {std::sin(-angle * 0.5f), std::cos(-angle * 0.5f), 1.0f, 0.0f};
    SetVector(vs, "rotAngle", rot);
  }
  SetMatrix(vs, "TextureTransform", m_overlayTransform);
  float eye[4];
  ViewPosition(renderer, eye);
  SetVector(vs, "ViewPos", eye);
  const CVector sun = m_world ? m_world->GetSunVector() : CVector();
  const float light[4] = {sun.x, sun.y, sun.z, 0.0f};
  SetVector(vs, "LightDir", light);
}

// Unless force is set, a rectangle that meets an excluded area is dropped whole, not trimmed.
void Landscape::DrawTerrainRect(float x, float z, float hx, float hz, bool force) {
  if (!force) {
    for (const ExcludedArea* area : m_excludedAreas) {
      const float* b = area->box;
      // Only x (entries 0 and 3) and z (2 and 5) are compared; height plays no part. Touching
      // counts as meeting: a box starting at x = 10 stops a rectangle that ends at 10, if they
      // also meet in z.
      if (x - hx <= b[3] && x + hx >= b[0] && z - hz <= b[5] && z + hz >= b[2]) return;
    }
  }
  int patches[4];
  if (!PatchRect(x - hx, z - hz, x + hx, z + hz, patches)) return;
  DrawPatchRect(patches, m_shaders[kShOverlayVs]);
}

// The light covers a square of half-side radius around place[0] and place[2]. It goes straight to
// DrawPatchRect, so excluded areas do not hold it back.
void Landscape::DrawTerrainLight(const float place[4], const float colour[4], const float spot[4], float radius,
                                 bool shadow) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_loaded) return;
  IRendererShader* ps = m_shaders[shadow ? kShDynamicLightShadowPs : kShDynamicLightPs];
  SetVector(ps, "LightPos", place);
  SetVector(ps, "LightColor", colour);
  SetVector(ps, "LightSpot", spot);
  IRendererShader* vs = m_shaders[kShDynamicLightVs];
  float eye[4];
  ViewPosition(renderer, eye);
  SetVector(vs, "ViewPos", eye);
  int patches[4];
  if (!PatchRect(place[0] - radius, place[2] - radius, place[0] + radius, place[2] + radius, patches)) return;
  DrawPatchRect(patches, vs);
}

void Landscape::DrawPatchRect(const int patches[4], IRendererShader* vs) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_loaded || !vs || m_dynamicIndexBuffer < 0) return;
  CMatrix view;
  CMatrix projection;
  renderer->GetViewMatrix(&view);
  renderer->GetProjectionMatrix(&projection);
  Matrix44 viewProj;
  D3DXMatrixMultiply(&viewProj, &view, &projection);
  SetMatrix(vs, "mViewProj", viewProj);
  renderer->SetIndices(m_dynamicIndexBuffer, 0);
  const int blocksPerSide = m_cellsPerSide / ColorMapBlock::kCells;
  uint16_t indices[kMaxBlockIndices];
  for (int bz = patches[1] / kPatchesPerBlock; bz <= patches[3] / kPatchesPerBlock; ++bz) {
    for (int bx = patches[0] / kPatchesPerBlock; bx <= patches[2] / kPatchesPerBlock; ++bx) {
      // Limits the rectangle to this block and renumbers it from the block's corner. Patches 30 to
      // 35 become 30 to 31 in block 0 and 0 to 3 in block 1.
      const int x0 = std::max(patches[0] - bx * kPatchesPerBlock, 0);
      const int x1 = std::min(patches[2] - bx * kPatchesPerBlock, kPatchesPerBlock - 1);
      const int z0 = std::max(patches[1] - bz * kPatchesPerBlock, 0);
      const int z1 = std::min(patches[3] - bz * kPatchesPerBlock, kPatchesPerBlock - 1);
      int m = 0;
      for (int pz = z0; pz <= z1 && m + kPatchIndices <= kMaxBlockIndices; ++pz) {
        for (int px = x0; px <= x1 && m + kPatchIndices <= kMaxBlockIndices; ++px) {
          // Vertices are stored tile by tile, 8 tiles a row, each tile holding 4 x 4 patches.
          // Within a tile a patch step is 4 vertices in x and 68, four rows of 17, in z. Patch (5,
          // 2) therefore starts at kTileVertices + 4 + 136.
          const int first = (px / 4 + (pz / 4) * 8) * kTileVertices + (px % 4) * 4 + (pz % 4) * 68;
          CopyIndicesWithOffset(indices + m, m_patchStrip, kPatchIndices, first);
          m += kPatchIndices;
        }
      }
      if (m == 0) continue;
      const int block = bx + bz * blocksPerSide;
      int firstIndex = 0;
      uint16_t* to = renderer->LockDynamicIndices(m_dynamicIndexBuffer, m, &firstIndex);
      // When the buffer cannot be locked only this block is skipped, and the loop goes on with the
      // next.
      if (!to) continue;
      std::copy(indices, indices + m, to);
      renderer->UnlockIndexBuffer(m_dynamicIndexBuffer);
      renderer->SetStreamSource(0, &m_blocks[block].vertexBuffer, 0);
      const float landFac[4] = {float(bx * ColorMapBlock::kCells), float(bz * ColorMapBlock::kCells), m_cell,
                                float(m_cellsPerSide) * m_cell};
      SetVector(vs, "LandFac", landFac);
      // The vertex range runs from the tile of the lowest corner to that of the highest in row
      // order, so it also spans tiles outside the rectangle. Patches 3 to 9 in x and 0 to 4 in z
      // give tiles 0 to 10.
      const int firstTile = x0 / 4 + (z0 / 4) * 8;
      const int lastTile = x1 / 4 + (z1 / 4) * 8;
      // The patches are joined into one strip, and a strip of m indices has m - 2 triangles: two
      // patches make 96 indices and 94 triangles. firstIndex is where the lock placed this block's
      // indices in the shared buffer.
      renderer->DrawIndexedShaded(IRenderer::kTriangleStrip, firstTile * kTileVertices,
                                  (lastTile - firstTile + 1) * kTileVertices, firstIndex, m - 2);
    }
  }
}

}  // namespace tln
