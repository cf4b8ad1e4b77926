// The terrain's render passes: the visible tiles of a pass collected per block and tile row, the
// pass's shader pair and constants, the per-block textures and one strip draw per run of tiles
// that lie one after another in the block's vertex buffer; the overlay pairs, the lighting
// composite and the water reflection's visibility.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DecalList.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/script/Profiler.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// "Stock texture 1" of the passes is the renderer's white built-in of kind 1: a blend map of
// full weights and a lit shadow where a block has none.
constexpr int kStockWhite = IRenderer::kDefaultDiffuse;
constexpr int kStockLit = IRenderer::kDefaultFurColour;
constexpr int kStockGrey = IRenderer::kDefaultNoDiffuse;
constexpr int kStockFlatNormal = IRenderer::kDefaultBump;
// The composite multiplies its lighting onto a target that already holds the terrain
// (destination colour x source colour).
constexpr int kBlendMultiply = IRenderer::BlendCode(8, 0);
// Number of strip indices one tile takes in m_chunkIndexBuffer. DrawBlockStrips multiplies tile
// numbers by it, so tile 10 of a block starts at index 7680; it has to agree with how that buffer
// is filled.
constexpr int kStripIndicesPerTile = 768;

// The constants that a pass sets only "when present" skip a shader that lacks them; the others
// are set whatever GetParameter answers (the shader ignores 0).
void SetVector(IRendererShader* s, const char* name, const float* v, bool always) {
  if (!s) return;
  const int p = s->GetParameter(name);
  if (p || always) s->SetVector(p, v);
}
void SetMatrix(IRendererShader* s, const char* name, const Matrix44& m, bool always) {
  if (!s) return;
  const int p = s->GetParameter(name);
  if (p || always) s->SetMatrix(p, &m);
}
// Unpacks 0xAARRGGBB into red, green, blue, alpha order, each scaled to 0..1. For example
// 0xFF800000 gives about (0.502, 0, 0, 1).
void SetColour(IRendererShader* s, const char* name, uint32_t argb, bool always) {
  const float v[4] = {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                      float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f};
  SetVector(s, name, v, always);
}

// vs and ps are indices into m_shaders. layers counts the draws per block, but only the loop for
// passes 0 to 2 reads it; the other passes draw each block once.
struct PassPair {
  int vs;
  int ps;
  int layers;
};
// Passes 0..7; 1 and 2 take pass 0's pair. Pass 3's pixel shader is chosen per block.
constexpr PassPair kPassPairs[8] = {
    {Landscape::kShDetailVs, Landscape::kShDetailPs, 2},
    {Landscape::kShDetailVs, Landscape::kShDetailPs, 2},
    {Landscape::kShDetailVs, Landscape::kShDetailPs, 2},
    {Landscape::kShSplatBumpVs, Landscape::kShSplatBumpOnePassPs, 1},
    {Landscape::kShDetailSsVs, Landscape::kShDetailSsPs, 1},
    {Landscape::kShDetailSmVs, Landscape::kShDetailSmPs, 1},
    {Landscape::kShShadowMapVs, Landscape::kShShadowMapPs, 1},
    {Landscape::kShLightMapVs, Landscape::kShLightMapPs, 1},
};

// One shader pair per overlay kind. Kinds 2 and 3 share both shaders and differ only in the
// useSpecular switch, while kinds 4 and 5 share the vertex shader and differ in the pixel shader.
struct OverlayPair {
  int vs;
  int ps;
  int useSpecular;  // -1: not set
};
constexpr OverlayPair kOverlayPairs[6] = {
    {Landscape::kShOverlayVs, Landscape::kShOverlayPs, -1},
    {Landscape::kShSpecularVs, Landscape::kShSpecularPs, -1},
    {Landscape::kShBumpVs, Landscape::kShBumpPs, 0},
    {Landscape::kShBumpVs, Landscape::kShBumpPs, 1},
    {Landscape::kShDynamicLightVs, Landscape::kShDynamicLightPs, -1},
    {Landscape::kShDynamicLightVs, Landscape::kShDynamicLightShadowPs, -1},
};

// A shader slot may be null when its shader did not load; then nothing is bound and the previous
// shader stays in place.
void Bind(IRendererShader* s) {
  if (s) s->Bind();
}

// Truncates toward zero, so the sign is kept: 2.25 gives 0.25 and -2.25 gives -0.25. The result
// lies strictly between -1 and 1.
float Frac(float v) { return v - std::trunc(v); }

}  // namespace

// Render only appends to the lists of passes 0 and 4, and pass 5 skips each tile that pass 4
// flagged. Without this reset before a new round of passes the lists would keep growing and pass 5
// would go on skipping tiles flagged earlier.
void Landscape::ClearTileLists() {
  m_mainTiles.clear();
  m_shadowTiles.clear();
  std::memset(m_tileFlags, 0, sizeof m_tileFlags);
}

// Binds the shader pair of one overlay kind and remembers the kind. A kind outside 0..5 changes
// nothing, so the earlier kind and shaders remain.
void Landscape::SetShaderPass(int kind) {
  if (kind < 0 || kind >= 6) return;
  m_overlayKind = kind;
  const OverlayPair& pair = kOverlayPairs[kind];
  IRendererShader* ps = m_shaders[pair.ps];
  if (pair.useSpecular >= 0 && ps) ps->SetBool(ps->GetParameter("useSpecular"), pair.useSpecular != 0);
  Bind(m_shaders[pair.vs]);
  Bind(ps);
}

// Works in three steps: sort the current queue's visible cells into blocks and tile rows, set what
// the whole pass shares (matrices, fog, sun, clouds, indices), then go block by block binding
// textures and drawing the rows. An unloaded terrain, a missing renderer or scene, or a pass
// outside 0..7 draws nothing.
void Landscape::Render(int pass, int /*overview*/) {
  IRenderer* renderer = CurrentRenderer();
  SceneGraph* scene = m_world ? m_world->GetSceneGraph() : nullptr;
  if (!m_loaded || !renderer || !scene || pass < 0 || pass >= 8) return;
  const int b = m_cellsPerSide / ColorMapBlock::kCells;
  const int tiles = m_cellsPerSide / 16;
  // Both tables describe this call only; marks left from another pass would draw tiles that are
  // not in the current queue.
  std::memset(m_blockFlags, 0, sizeof m_blockFlags);
  std::memset(m_rowTable, 0, sizeof m_rowTable);

  // Every visible tile is kept: a level of 64 x 64 tiles may show all of them.
  std::vector<int>& list = pass == 0 ? m_mainTiles : pass == 4 ? m_shadowTiles : m_passTiles;
  // m_passTiles is scratch space shared by the remaining passes, so it starts empty each time. The
  // lists of passes 0 and 4 are left to ClearTileLists.
  if (&list == &m_passTiles) list.clear();
  // The two kept lists may already hold tiles from an earlier call, so the test for an empty pass
  // compares sizes instead of asking whether the list is empty.
  const size_t before = list.size();
  const VisibleSet& visible = scene->GetQueue(scene->GetCurrentQueue()).set;
  for (int i = 0; i < visible.cellCount; ++i) {
    int x = 0;
    int z = 0;
    visible.cells[i]->GetGridPos(x, z);
    // The scene's grid may reach past a smaller terrain.
    if (x < 0 || z < 0 || x >= tiles || z >= tiles) continue;
    // Pass 5 takes only the tiles that pass 4 did not flag, so pass 4 has to run first.
    if (pass == 5 && m_tileFlags[x + z * kTilesPerSide]) continue;
    // Packs the tile as x in the low 16 bits and z above them: tile (3, 2) becomes 131075.
    list.push_back(x + z * 65536);
    // A block is 8 x 8 tiles and blocks are numbered row by row. With b = 4, tile (10, 3) falls in
    // block 1.
    const int block = x / 8 + (z / 8) * b;
    m_blockFlags[block] = 1;
    if (pass == 4) m_tileFlags[x + z * kTilesPerSide] = 1;
    // Each tile row of a block has two bytes, the first and last visible column counted from 1, so
    // that 0 can mean an empty row. Tile (10, 3) in block 1 is row 11, bytes 22 and 23, column 3.
    uint8_t* row = &m_rowTable[(block * 8 + z % 8) * 2];
    const uint8_t column = uint8_t(x % 8 + 1);
    // Only the ends of the range are kept: a row with columns 2 and 5 visible is drawn from 2
    // through 5.
    if (row[0] == 0 || column < row[0]) row[0] = column;
    if (column > row[1]) row[1] = column;
  }
  // Leaves before any shader is bound or any state pushed, so there is nothing to undo. It also
  // means pass 0 draws no decals when no tile was added.
  if (list.size() == before) return;

  const PassPair& pair = kPassPairs[pass];
  IRendererShader* vs = m_shaders[pair.vs];
  // Pass 3 has two candidates, and the block loop picks one by the block's second blend map.
  // Constants shared by the pass are therefore set on both entries; the helpers skip a null one.
  IRendererShader* pixel[2] = {m_shaders[pair.ps], pass == 3 ? m_shaders[kShSplatBumpTwoPassPs] : nullptr};
  // A pass whose pair did not load draws nothing rather than through another pass's shaders.
  if (!vs || (pass != 3 && !pixel[0])) return;

  CMatrix view;
  CMatrix projection;
  renderer->GetViewMatrix(&view);
  renderer->GetProjectionMatrix(&projection);
  Matrix44 viewProj;
  D3DXMatrixMultiply(&viewProj, &view, &projection);
  SetMatrix(vs, "mViewProj", viewProj, false);
  CascadedShadowMap& shadowMap = m_world->GetShadowMap();
  if (pass == 4) shadowMap.SetShaderParams(vs, pixel[0]);
  if (pass == 6) SetMatrix(vs, "g_ShadowMapMatrix", shadowMap.GetLightViewProj(), true);
  if (pass == 0 || pass == 7) {
    Matrix44 camera;
    // The inverse of the view matrix is the camera's own transform, and its fourth row holds the
    // camera position.
    D3DXMatrixInverse(&camera, nullptr, &view);
    const float eye[4] = {camera._41, camera._42, camera._43, camera._44};
    SetVector(vs, "ViewPos", eye, true);
  }
  float fogTerm[4] = {};
  m_world->GetFogTerm(fogTerm);
  for (IRendererShader* ps : pixel) SetVector(ps, "g_FogTerm", fogTerm, false);
  Bind(vs);
  if (pass != 3) Bind(pixel[0]);

  // These two pushes are undone after the block loop, so no return may be added between here and
  // there.
  if (pass == 4 || pass == 5) {
    renderer->PushBlendMode(0);
    renderer->PushColorMode(int(0xFF0000FFu));
    int shadowTexture = -1;
    m_world->GetRenderHandle16(&shadowTexture);
    if (shadowTexture >= 0) renderer->SetTexture(0, &shadowTexture, -1.0);
    if (pass == 4 && pixel[0] && pixel[0]->GetParameter("g_useSuperposition"))
      pixel[0]->SetBool(pixel[0]->GetParameter("g_useSuperposition"), ReadCfgBool(&EngineConfig::dsSuperpositionShadows, false));
  }
  const CVector& sun = m_world->GetSunVector();
  const float sunDir[4] = {sun.x, sun.y, sun.z, 0.0f};
  for (IRendererShader* ps : pixel) SetVector(ps, "g_SunDir", sunDir, false);
  if (pass == 5) {
    const CVector eye = renderer->GetCameraPosition();
    const float camPos[4] = {eye.x, eye.y, eye.z, 1.0f};
    SetVector(vs, "camPos", camPos, false);
  }

  // Builds a matrix that turns terrain positions into cloud texture coordinates: scale to the
  // terrain's size, rotate, shift by the drift, then move z into the second coordinate.
  if (ReadCfgInt(&EngineConfig::lsCloudsEnable, 0) != 0 && m_cloudsTexture >= 0) {
    // Values that are not finite numbers count as the defaults.
    float angle = ReadCfgFloat(&EngineConfig::lsCloudsAngle, 0.0f);
    float speed = ReadCfgFloat(&EngineConfig::lsCloudsSpeed, 1.0f);
    if (!std::isfinite(angle)) angle = 0.0f;
    if (!std::isfinite(speed)) speed = 1.0f;
    // Degrees to radians with the sign turned: an angle of 90 gives about -1.571.
    const float a = -angle * 0.017453292f;
    const float s = speed * m_shoreTime * 0.01f;
    // Dropping the whole units keeps the shift small however long the time runs. With angle 0,
    // speed 1 and m_shoreTime 250, s is 2.5, so u = 0.5 + 0.5 = 1.0 and v = 0.5.
    const float u = Frac(std::cos(a) * s) + 0.5f;
    const float v = Frac(std::sin(a) * s) + 0.5f;
    // One over the terrain's side length, so a position across the whole side maps to 0..1. The
    // zero y scale below drops the height from the lookup.
    const float k = 1.0f / (float(m_cellsPerSide) * m_cell);
    Matrix44 scale;
    Matrix44 turn;
    Matrix44 move;
    D3DXMatrixScaling(&scale, k, 0.0f, k);
    D3DXMatrixRotationY(&turn, a / 2.0f);
    D3DXMatrixTranslation(&move, u, 0.0f, v);
    // Exchanges y and z, which puts the flattened position's z where a two-component texture
    // coordinate has its second value.
    const Matrix44 swap(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
    Matrix44 t;
    D3DXMatrixMultiply(&t, &scale, &turn);
    D3DXMatrixMultiply(&t, &t, &move);
    D3DXMatrixMultiply(&m_textureMatrix, &t, &swap);
    SetMatrix(vs, "TextureTransform", m_textureMatrix, true);
    renderer->SetTexture(5, &m_cloudsTexture, -1.0);
  } else {
    // Stage 5 gets plain white when clouds are off, since a texture left there by another draw
    // would otherwise be sampled.
    const int white = renderer->GetDefaultTexture(kStockWhite);
    renderer->SetTexture(5, &white, -1.0);
  }

  renderer->SetIndices(m_chunkIndexBuffer, 0);
  const uint32_t under = m_world->GetUnderWaterColor();
  // The colour's own alpha byte is ignored and 1 is passed in its place.
  const float waterFog[4] = {float((under >> 16) & 0xFF) / 255.0f, float((under >> 8) & 0xFF) / 255.0f,
                             float(under & 0xFF) / 255.0f, 1.0f};
  // The second layer is added onto the first, so it takes black here; the water fog colour would
  // otherwise be added twice.
  const float noWaterFog[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const int stockLit = renderer->GetDefaultTexture(kStockLit);

  for (int e = 0; e < b * b && e < kMaxBlocks; ++e) {
    if (!m_blockFlags[e]) continue;
    const ColorMapBlock& block = m_blocks[e];
    IRendererShader* ps = pixel[0];
    switch (pass) {
      case 3:
        // A block without a second blend map takes the one-pass shader, otherwise the two-pass
        // one. If the chosen shader did not load, only the blocks that need it are skipped.
        ps = block.blendMaps[1] < 0 ? pixel[0] : pixel[1];
        if (!ps) continue;
        renderer->SetTexture(0, &block.colorMap, -1.0);
        break;
      case 4:
        renderer->SetTexture(1, &block.colorMap, -1.0);
        renderer->SetTexture(2, &block.blendMaps[0], -1.0);
        renderer->SetTexture(3, &stockLit, -1.0);
        break;
      case 5:
        renderer->SetTexture(0, &block.blendMaps[0], -1.0);
        renderer->SetTexture(1, &stockLit, -1.0);
        break;
      case 7:
        // Both light maps are needed, so a block missing either is left out of this pass. Note the
        // order: map 1 goes to stage 0 and map 0 to stage 1.
        if (block.lightMaps[0] < 0 || block.lightMaps[1] < 0) continue;
        renderer->SetTexture(0, &block.lightMaps[1], -1.0);
        renderer->SetTexture(1, &block.lightMaps[0], -1.0);
        break;
      default:  // 0, 1, 2 and 6
        renderer->SetTexture(0, &block.colorMap, -1.0);
        break;
    }
    // The block's origin in cells, the cell size and the terrain's side length. With b = 4, block
    // 6 has its origin at 2 x kCells, 1 x kCells. Vertices are drawn from the block's own buffer,
    // so this must be set per block.
    const float landFac[4] = {float((e % b) * ColorMapBlock::kCells), float((e / b) * ColorMapBlock::kCells), m_cell,
                              float(m_cellsPerSide) * m_cell};
    SetVector(vs, "LandFac", landFac, true);
    renderer->SetStreamSource(0, &block.vertexBuffer, 0);
    if (pass <= 2) {
      const bool second = block.blendMaps[1] >= 0;
      for (int layer = 0; layer < pair.layers; ++layer) {
        // False here means the block has no second blend map; skipping before the pushes keeps the
        // state stacks balanced.
        if (!BindBlockLayer(layer, e)) continue;
        renderer->PushDepthMode(layer == 0 ? 1 : 2);
        renderer->PushBlendMode(layer == 0 ? 0 : IRenderer::kBlendAdditive);
        // The colour mode is pushed only when a second layer follows, and the pop below has to
        // test the same condition.
        if (layer == 0 && second) renderer->PushColorMode(0);
        SetVector(ps, "g_WaterFog", layer == 0 ? waterFog : noWaterFog, true);
        DrawBlockStrips(8, e * 8, m_rowTable);
        renderer->PopBlendMode();
        renderer->PopDepthMode();
        if (layer == 0 && second) renderer->PopColorMode();
      }
      // The layers above have already drawn this block; going on would draw it once more at the
      // end of the loop.
      continue;
    }
    if (pass == 3) {
      // The pixel shader can change from block to block in pass 3, so it is bound here and not
      // with the vertex shader before the loop.
      ps->Bind();
      BindBlockBumpTextures(e);
    }
    DrawBlockStrips(8, e * 8, m_rowTable);
  }

  if (pass == 4 || pass == 5) {
    renderer->PopBlendMode();
    renderer->PopColorMode();
  }
  if (pass == 0 && ReadCfgBool(&EngineConfig::g_drawWheelTraces, true)) {
    renderer->PushCullMode(2);
    SceneGraph* sg = GetSceneGraph();
    if (SceneWorld* world = sg ? sg->GetWorld() : nullptr) world->GetDecals().Draw();
    renderer->PopCullMode();
  }
}

// Joins rows into one draw while the tiles stay consecutive. Rows 3..8, 1..8 and 1..4 give start 2
// and count 6 + 8 + 4 = 18, a single draw of tiles 2 to 19. Empty rows are passed over.
void Landscape::DrawBlockStrips(int rows, int firstRow, const uint8_t* rowTable) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !rowTable) return;
  int start = -1;
  int count = 0;
  for (int i = 0; i < rows; ++i) {
    const int f = rowTable[(firstRow + i) * 2];
    const int l = rowTable[(firstRow + i) * 2 + 1];
    if (f == 0) continue;
    // Tile indices count within the block: its vertex buffer holds its own 64 tiles only.
    if (start < 0) {
      start = 8 * i + f - 1;
      count = 0;
    }
    count += l - f + 1;
    // The last row sees 0 as its successor, which always closes the open run; without that its
    // tiles would never be drawn.
    const int next = i + 1 < rows ? rowTable[(firstRow + i + 1) * 2] : 0;
    // A run goes on only when this row reaches column 8 and the next begins at column 1, as only
    // then do the tile numbers follow without a gap.
    if (l == 8 && next == 1) continue;
    renderer->DrawIndexedShaded(IRenderer::kTriangleStrip, start * kTileVertices, count * kTileVertices,
                                start * kStripIndicesPerTile, count * kStripIndicesPerTile - 3);
    start = -1;
  }
}

// Puts the layer's blend map in stage 1 and its three detail textures in stages 2 to 4. Only layer
// 1 is refused for want of a blend map; layer 0 goes ahead.
bool Landscape::BindBlockLayer(int layer, int e) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || layer < 0 || layer > 1 || e < 0 || e >= kMaxBlocks) return false;
  const ColorMapBlock& block = m_blocks[e];
  const int blend = block.blendMaps[layer];
  if (blend < 0 && layer == 1) return false;
  renderer->SetTexture(1, &blend, -1.0);
  const bool diffuse = ReadCfgBool(&EngineConfig::r_enableDiffuseColor, true);
  const int grey = renderer->GetDefaultTexture(kStockGrey);
  for (int k = 0; k < 3; ++k) {
    // Layer 0 uses slots 0 to 2 and layer 1 slots 3 to 5. An unset slot, one past the end of
    // m_details, or diffuse colour switched off gives the grey texture.
    const int s = block.detailSlots[layer * 3 + k];
    const bool set = s >= 0 && size_t(s) < m_details.size() && diffuse;
    renderer->SetTexture(2 + k, set ? &m_details[size_t(s)].texture : &grey, -1.0);
  }
  return true;
}

// The first blend map and its normals fill stages 0 to 3, the second set stages 4 to 7. The result
// tells whether the second set was bound; Render does not use it, having already chosen its
// shader.
bool Landscape::BindBlockBumpTextures(int e) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || e < 0 || e >= kMaxBlocks) return false;
  const ColorMapBlock& block = m_blocks[e];
  const int flat = renderer->GetDefaultTexture(kStockFlatNormal);
  // May return the address of the local flat handle, so the pointer is good only within this call.
  auto normalOf = [&](int slot) -> const int* {
    const int s = block.detailSlots[slot];
    if (s < 0 || size_t(s) >= m_details.size() || m_details[size_t(s)].normalTexture < 0) return &flat;
    return &m_details[size_t(s)].normalTexture;
  };
  if (block.blendMaps[0] < 0) {
    const int lit = renderer->GetDefaultTexture(kStockLit);
    renderer->SetTexture(0, &lit, -1.0);
    for (int k = 0; k < 3; ++k) renderer->SetTexture(1 + k, &flat, -1.0);
  } else {
    renderer->SetTexture(0, &block.blendMaps[0], -1.0);
    for (int k = 0; k < 3; ++k) renderer->SetTexture(1 + k, normalOf(k), -1.0);
  }
  // A second blend map alone is not enough: at least one of its three slots must be in use.
  const bool secondSlots = block.detailSlots[3] != -1 || block.detailSlots[4] != -1 || block.detailSlots[5] != -1;
  if (block.blendMaps[1] < 0 || !secondSlots) return false;
  renderer->SetTexture(4, &block.blendMaps[1], -1.0);
  for (int k = 0; k < 3; ++k) renderer->SetTexture(5 + k, normalOf(3 + k), -1.0);
  return true;
}

// Draws the lighting composite, not just its bindings. A valid t0 is the scene's own target and is
// drawn without blending; otherwise white takes its place and the result multiplies onto the
// current target. A valid t2 selects the shader that also reads t2 and t4.
void Landscape::BindLightingShaders(const int* t0, const int* t1, const int* t2, const int* t4) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  const bool ownTarget = t0 && *t0 >= 0;
  const int white = ownTarget ? -1 : renderer->GetDefaultTexture(kStockWhite);
  renderer->SetTexture(0, ownTarget ? t0 : &white, -1.0);
  renderer->SetTexture(1, t1, -1.0);
  const bool lights = t2 && *t2 >= 0;
  if (lights) {
    renderer->SetTexture(2, t2, -1.0);
    renderer->SetTexture(4, t4, -1.0);
  }
  IRendererShader* vs = m_shaders[kShCompositeVs];
  IRendererShader* ps = m_shaders[lights ? kShCompositePs : kShCompositeNoDlPs];
  Bind(vs);
  Bind(ps);
  if (m_world) {
    SetColour(ps, "g_Ambient", m_world->GetAmbientColor(), false);
    SetColour(ps, "g_Diffuse", m_world->GetDiffuseColor(), false);
    SetColour(ps, "g_Shadow", m_world->GetShadowColor(), false);
    const CVector& sun = m_world->GetSunVector();
    const float sunDir[4] = {sun.x, sun.y, sun.z, 0.0f};
    SetVector(ps, "g_SunDir", sunDir, false);
    SetColour(ps, "g_Fog", m_world->GetFogColor(), true);
  }
  // The state operation that ends the binding is the composite's full-screen draw. Drawn over a
  // target that already holds the terrain (no scene target of its own), the lighting multiplies
  // onto it.
  if (!vs || !ps) return;
  if (!ownTarget) renderer->PushBlendMode(kBlendMultiply);
  renderer->DrawScreenQuad(1);
  if (!ownTarget) renderer->PopBlendMode();
}

// Finds whether visible tiles hold water, then gathers what the reflection sees. The rectangle
// around the water tiles is clipped to the view, and a volume from the mirrored camera through
// that polygon drives a second visibility pass.
void Landscape::UpdateVisibleTiles(ClipVolume* volume) {
  SceneGraph* scene = m_world ? m_world->GetSceneGraph() : nullptr;
  ProfilerStack* profilers = GetSceneProfilers();
  const ProfilerScope timed(profilers ? profilers->GetProfiler(m_profilers[0]) : nullptr);
  // With lockVis on, the stored volumes and the water's visibility stay as they were.
  if (!volume || !scene || m_lockVis.GetBool()) return;
  ClipVolume& own = m_clipVolumes[0];
  own = *volume;
  // The first clip volume is reused for the reflection below, so this copy is what restores it on
  // each way out after that.
  m_visBackup = *volume;
  if (!m_loaded) return;
  const int tiles = m_cellsPerSide / 16;
  const int waterSide = GetWaterGridSize();
  const VisibleSet& visible = scene->GetQueue(scene->GetCurrentQueue()).set;
  bool water = false;
  // Starts as an inverted rectangle, so the first water tile sets all four sides and x1 stays -1
  // if there is none.
  int x0 = tiles, z0 = tiles, x1 = -1, z1 = -1;
  for (int i = 0; i < visible.cellCount; ++i) {
    int x = 0;
    int z = 0;
    visible.cells[i]->GetGridPos(x, z);
    if (x < 0 || z < 0 || x >= tiles || z >= tiles) continue;
    for (int k = 0; k < 16 && !water; ++k) {
      // A tile covers 4 x 4 water grid points. For tile (2, 1), k = 6 reads column 10, row 5; the
      // bounds test keeps the lookup inside the grid.
      const int c = x * 4 + k % 4, r = z * 4 + k / 4;
      water = c < waterSide && r < waterSide && m_waterGrid[size_t(c + r * waterSide)] != 0;
    }
    if (TileHasWater(x, z)) {
      x0 = std::min(x0, x);
      z0 = std::min(z0, z);
      x1 = std::max(x1, x);
      z1 = std::max(z1, z);
    }
  }
  m_water.SetVisible(water ? 1 : 0);
  // Without a water surface there is nothing to reflect.
  if (!water || !GetWater() || x1 < 0) return;
  Level* level = CurrentLevel();
  const float h = (level ? level->GetWaterLevel() : 0.0f) + 0.1f;
  m_water.GetReflectionPlane()[3] = h;
  const float tile = GetTileSize();
  // The far edges use the last tile plus one so that the tile itself is covered: tiles 2 to 4 at
  // size 16 span 32 to 80. The spare entries leave room for corners that clipping adds.
  CVector polygon[32] = {CVector(float(x0) * tile, h, float(z0) * tile), CVector(float(x1 + 1) * tile, h, float(z0) * tile),
                         CVector(float(x1 + 1) * tile, h, float(z1 + 1) * tile), CVector(float(x0) * tile, h, float(z1 + 1) * tile)};
  const int count = own.ClipPolygon(polygon, 4);
  // Fewer than three corners enclose no area, so no water is in view and no reflection pass is
  // run.
  if (count < 3) {
    own = m_visBackup;
    return;
  }
  IRenderer* renderer = CurrentRenderer();
  const CVector eye = renderer ? renderer->GetCameraPosition() : CVector();
  // The camera mirrored in the water plane y = h.
  const CVector mirrored(eye.x, 2.0f * h - eye.y, eye.z);
  own.BuildFromPolygon(1, polygon, count, mirrored, nullptr);
  const int queue = scene->GetCurrentQueue();
  // Queue 2 is current only during the reflection's pass. The earlier queue must be put back,
  // since Render takes its tiles from whichever queue is current.
  scene->SetCurrentQueue(2);
  scene->VisibilityPass(&own, true, false);
  scene->SetCurrentQueue(queue);
  own = m_visBackup;
}

// Shows the reflection target as a square at the UI origin when the setting is on. Returns 1 only
// if it was drawn.
int Landscape::DebugDraw() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !ReadCfgBool(&EngineConfig::g_showReflRefrMaps, false)) return 0;
  // The water's first target: the reflection.
  const int target = GetWater() ? m_waterTargets[0] : -1;
  if (target < 0) return 0;
  float g = float(ReadCfgInt(&EngineConfig::g_waterRTSize, 256));
  float x0 = 0.0f, y0 = 0.0f;
  renderer->UIToScreen(&x0, &y0);
  float x1 = g, y1 = g;
  renderer->UIToScreen(&x1, &y1);
  renderer->SetTexture(0, &target, -1.0);
  // The texture's v runs from 1 at y0 to 0 at y1, so the picture is flipped vertically against the
  // target.
  const RendererVertex2D corners[4] = {{x0, y0, 0.0f, 1.0f}, {x1, y0, 1.0f, 1.0f}, {x0, y1, 0.0f, 0.0f}, {x1, y1, 1.0f, 0.0f}};
  renderer->DrawQuad2D(corners, 0.0f, 0xFFFFFFFFu);
  renderer->SetBlendMode(0);
  renderer->SetAlphaTest(0);
  renderer->ResetTextureStage(1);
  return 1;
}

}  // namespace tln
