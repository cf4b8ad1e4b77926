// The water surface: its resources at the shader level the renderer supports, the water frame
// and the surface's batches of water cells.
#include "engine/landscape/Water.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

// The template fills 64 quad slots of four vertices, 256 in all, and leaves the rest zero. A
// shaded batch must therefore hold at most 64 cells, since a further slot would supply only zero
// vertices.
constexpr int kTemplateVertices = 512;
// Cell k of a batch puts its four floats into vertex shader constant 20 + k, so a batch of a cells
// takes constants 20 to 19 + a.
constexpr int kFirstCellRegister = 20;
constexpr int kStripKind = 4;
// A water target's side: a nonsense setting must not ask for a huge or empty texture.
constexpr int kMaxTargetSide = 4096;

void Say(const CStr& text) { KernelLog("Water", __LINE__, text.c_str(), 18); }

// 0xAARRGGBB as (R, G, B, A) / 255.
void ColourVector(uint32_t argb, float out[4]) {
  // For example 0xFF336699 gives (0.2, 0.4, 0.6, 1.0): the alpha byte comes first in the integer
  // but last in the vector.
  out[0] = float((argb >> 16) & 0xFF) / 255.0f;
  out[1] = float((argb >> 8) & 0xFF) / 255.0f;
  out[2] = float(argb & 0xFF) / 255.0f;
  out[3] = float((argb >> 24) & 0xFF) / 255.0f;
}

// Gives opaque white when there is no kernel or no engine configuration, so a tint read too early
// leaves colours unchanged when multiplied in.
uint32_t ReadColour(CVar EngineConfig::*var) {
  return g_Kernel && g_Kernel->m_engineCfg ? (g_Kernel->GetEngineCfg().*var).GetColor() : 0xFFFFFFFFu;
}

// The projection's clip space to texture space of a target of side s: y down, half a texel in.
Matrix44 TextureSpace(float s) {
  // The offsets go into the fourth row, so they are scaled by w and still hold after a later
  // divide by w. With s = 256 the bias is 0.00195, and the left edge x / w = -1 lands at u = -0.5
  // + 0.5 + 0.00195, half a texel from the border.
  const float bias = 0.5f / s;
  Matrix44 t;
  D3DXMatrixIdentity(&t);
  t._11 = 0.5f;
  t._22 = -0.5f;
  t._33 = 0.5f;
  t._41 = 0.5f + bias;
  t._42 = 0.5f - bias;
  t._43 = 0.5f;
  return t;
}

// The renderer's view (into *view) times its projection.
Matrix44 ViewProjection(IRenderer* renderer, CMatrix* view) {
  CMatrix projection;
  renderer->GetViewMatrix(view);
  renderer->GetProjectionMatrix(&projection);
  Matrix44 viewProj;
  // D3DX matrices act on row vectors, so the transform applied first stands on the left.
  D3DXMatrixMultiply(&viewProj, view, &projection);
  return viewProj;
}

// A null shader is skipped here and in SetFloat. The parameter is looked up by name on each call.
void SetVector(IRendererShader* s, const char* name, const float* v) {
  if (s) s->SetVector(s->GetParameter(name), v);
}
void SetFloat(IRendererShader* s, const char* name, float v) {
  if (s) s->SetFloat(s->GetParameter(name), v);
}

}  // namespace

// Can be called repeatedly and on a half-built surface: each handle is tested before its release
// and then reset to -1 or null. The handles are reset even without a renderer, so a later Init
// doesn't mistake them for live ones. The render targets sit in the owner's array, so they are
// reached only while there is an owner.
void Water::Release() {
  IRenderer* renderer = CurrentRenderer();
  if (m_owner) {
    for (int& target : m_owner->m_waterTargets) {
      if (renderer && target >= 0) renderer->ReleaseTexture(&target);
      target = -1;
    }
  }
  if (renderer && m_bumpTexture >= 0) renderer->ReleaseTexture(&m_bumpTexture);
  m_bumpTexture = -1;
  if (renderer && m_vertexBuffer >= 0) renderer->ReleaseVertexBuffer(m_vertexBuffer);
  m_vertexBuffer = -1;
  for (IRendererShader** shader : {&m_vertexShader, &m_pixelShader}) {
    if (*shader) (*shader)->Release();
    *shader = nullptr;
  }
  m_shaderFailed = false;
  m_initialised = false;
  m_visible = 0;
}

// An early return, for want of a renderer or owner, leaves m_initialised false, and DrawSurface
// then draws nothing. The level chosen here decides which shaders, bump texture and vertex buffer
// layout exist, so it must not change without another Init.
void Water::Init() {
  // A terrain loaded over a loaded one makes its water again: the first one's goes.
  Release();
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_owner) return;
  const int side = std::clamp(ReadCfgInt(&EngineConfig::g_waterRTSize, 256), 1, kMaxTargetSide);
  for (int& target : m_owner->m_waterTargets) {
    // A target that could not be created gets no texture states, and the loop goes on to the next
    // one.
    if (!renderer->CreateRenderTexture(&target, side, side, 0, 0)) continue;
    renderer->SetTextureState(&target, 3, 3);
    renderer->SetTextureState(&target, 4, 3);
    renderer->SetTextureState(&target, 0, 4);
  }

  if (ReadCfgBool(&EngineConfig::r_enableFFP, false)) {
    m_level = 0;
  } else {
    const int forced = ReadCfgInt(&EngineConfig::g_forceWaterPSVersion, 0);
    // A forced value other than 11, 14 or 20 counts as 20. The two tests below then step down in
    // order, so 20 can fall through 14 to 11 in one pass, while 11 is accepted without a support
    // test.
    m_level = forced == 11 || forced == 14 || forced == 20 ? forced : 20;
    if (m_level == 20 && !renderer->HasShaderSupport(6)) m_level = 14;
    if (m_level == 14 && !renderer->HasShaderSupport(5)) m_level = 11;
  }

  if (m_level != 0) {
    CStr texture;
    if (m_level == 20) {
      m_vertexShader = renderer->LoadShader(CStr("%data_engine%/shaders/waterTest_ps20.vs"), CStr("WaterVS"), 0);
      m_pixelShader = renderer->LoadShader(CStr("%data_engine%/shaders/waterTest_ps20.ps"), CStr("WaterPS"), 6);
      texture = CStr("data/textures/water.tga");
    } else {
      m_vertexShader = renderer->LoadShader(CStr("%data_engine%/shaders/waterTest_vs11.vs"), CStr("WaterVS"), 0);
      m_pixelShader = renderer->LoadAssembledShader(
          CStr(m_level == 14 ? "%data_engine%/shaders/waterTest_ps14.asm" : "%data_engine%/shaders/waterTest_ps11.asm"),
          1);
      texture = CStr("data/textures/water_dsdt.shader");
    }
    renderer->LoadTexture(&m_bumpTexture, texture, 4);
    if (m_bumpTexture >= 0) {
      renderer->SetTextureState(&m_bumpTexture, 3, 1);
      renderer->SetTextureState(&m_bumpTexture, 4, 1);
      renderer->SetTextureState(&m_bumpTexture, 0, 4);
    }
    // Drawing through a missing shader would put the cells on screen unplaced: no surface.
    if (!m_vertexShader || !m_pixelShader) {
      m_shaderFailed = true;
      Say(CStr("Water: the shaders of level ") + CStr(std::to_string(m_level).c_str()) +
          CStr(" did not load; the water surface is not drawn"));
    }
    m_vertexBuffer = renderer->CreateVertexBuffer(27, kTemplateVertices, 0);
    auto* v = m_vertexBuffer >= 0
                  ? static_cast<float*>(renderer->LockVertexBuffer(m_vertexBuffer, 0, kTemplateVertices, 0))
                  : nullptr;
    if (v) {
      // Zeroing first covers both the fourth component, which the loop below leaves alone, and the
      // vertices past the last slot.
      std::fill(v, v + 4 * kTemplateVertices, 0.0f);
      // Vertex 4k + 2i + j of quad slot k is (j, i, k, 0).
      for (int k = 0; k < 64; ++k) {
        for (int i = 0; i < 2; ++i) {
          for (int j = 0; j < 2; ++j) {
            // For k = 3, i = 1, j = 0 this is vertex 14, holding (0, 1, 3, 0). The corner is
            // picked by the first two numbers and the slot within the batch by the third, so the
            // same buffer serves each batch and only the shader constants change.
            float* at = v + 4 * (4 * k + 2 * i + j);
            at[0] = float(j);
            at[1] = float(i);
            at[2] = float(k);
          }
        }
      }
      renderer->UnlockVertexBuffer(m_vertexBuffer);
    }
  } else {
    // This buffer starts without content: DrawFixedFunction writes whole vertices into it for each
    // batch.
    m_vertexBuffer = renderer->CreateVertexBuffer(12, kTemplateVertices, 512);
  }
  // Set even when a shader failed to load; m_shaderFailed is what keeps the surface off in that
  // case.
  m_initialised = true;
}

// Splits each visible terrain cell of the scene's current queue into 4 by 4 water cells and keeps
// those that hold water. Cell (3, 2) covers columns 12 to 15 and rows 8 to 11; column 13, row 9
// gets the id 13 + 256 * 9 = 2317. The result refers to m_cells, which the next call overwrites.
// Without a scene it is empty.
const std::vector<int>& Water::CollectVisibleCells() {
  m_cells.clear();
  m_cells.reserve(200);
  World* world = m_owner ? m_owner->GetWorld() : nullptr;
  SceneGraph* scene = world ? world->GetSceneGraph() : nullptr;
  if (!scene) return m_cells;
  const int side = m_owner->GetWaterGridSize();
  const VisibleSet& visible = scene->GetQueue(scene->GetCurrentQueue()).set;
  for (int n = 0; n < visible.cellCount; ++n) {
    int cx = 0;
    int cz = 0;
    visible.cells[n]->GetGridPos(cx, cz);
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        const int column = 4 * cx + i;
        const int row = 4 * cz + j;
        // Ids hold a column below 256: a wider grid (or a cell off it) has no id.
        if (column < 0 || row < 0 || column >= side || row >= side || column >= 256) continue;
        // The column limit above keeps ids unique: column 256 of row 0 would otherwise share the
        // id 256 with column 0 of row 1.
        if (m_owner->HasWater(column, row)) m_cells.push_back(column + 256 * row);
      }
    }
  }
  return m_cells;
}

float Water::CellLevel(int id) const {
  // Undoes the packing of CollectVisibleCells: id 2317 gives column 13 and row 9.
  return m_owner ? m_owner->GetWaterHeight(id % 256, id / 256) : 0.0f;
}

// The surface depends on m_visible, but the shore waves are drawn either way, after the surface,
// when their setting allows it.
void Water::RenderFrame() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_owner) return;
  if (m_visible) {
    // The copy must come before DrawSurface, which samples this target: it holds the frame as it
    // was without the water surface.
    renderer->CopyFrameToTexture(&m_owner->m_waterTargets[1]);
    renderer->PushCullMode(0);
    renderer->PushDepthMode(1);
    DrawSurface();
    renderer->PopDepthMode();
    renderer->PopCullMode();
    if (m_owner->GetShores().GetEditFlag()) m_owner->GetShores().DrawDebug();
  }
  if (ReadCfgBool(&EngineConfig::g_drawShores, true)) m_owner->GetShores().DrawWaves();
}

void Water::DrawSurface() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_owner || !m_initialised || m_shaderFailed) return;
  if (m_level == 0) {
    DrawFixedFunction();
  } else {
    DrawShaded();
  }
  // Both drawing paths leave water textures and stage settings bound, so they are taken off here
  // before anything else is drawn.
  renderer->ResetTextureStage(1);
  for (int stage = 0; stage < 4; ++stage) renderer->SetTexture(stage, nullptr, -1.0);
  for (int stage : {0, 1, 2, 4}) renderer->ClearStageOption(stage);
}

// Relies on DrawSurface having checked the owner and m_shaderFailed, since both shaders are used
// below without a null test.
void Water::DrawShaded() {
  IRenderer* renderer = CurrentRenderer();
  World* world = m_owner->GetWorld();
  const int* targets = m_owner->m_waterTargets;
  renderer->SetBlendMode(0);
  renderer->SetAlphaTest(0);
  // The stage layout differs by level: level 20 has the bump texture on stage 0 and the targets on
  // 1 and 2, while the lower levels bind the bump texture twice and move the targets to 2 and 3.
  if (m_level == 20) {
    renderer->SetTexture(0, &m_bumpTexture, -1.0);
    renderer->SetTexture(1, &targets[0], -1.0);
    renderer->SetTexture(2, &targets[1], -1.0);
    renderer->ResetTextureStage(3);
  } else {
    renderer->SetTexture(0, &m_bumpTexture, -1.0);
    renderer->SetTexture(1, &m_bumpTexture, -1.0);
    renderer->SetTexture(2, &targets[0], -1.0);
    renderer->SetTexture(3, &targets[1], -1.0);
    renderer->ResetTextureStage(4);
    if (m_level == 11) {
      const float a = ReadCfgFloat(&EngineConfig::g_ps11_water_reflection_amount, 0.012f);
      const float b = ReadCfgFloat(&EngineConfig::g_ps11_water_refraction_amount, 0.014f);
      renderer->SetBumpEnvMatrix(2, a, 0.0f, 0.0f, a);
      renderer->SetBumpEnvMatrix(3, b, 0.0f, 0.0f, b);
      renderer->SetTextureTransformFlags(2, 7);
      renderer->SetTextureTransformFlags(3, 7);
    }
  }

  CMatrix view;
  const Matrix44 viewProj = ViewProjection(renderer, &view);
  // Uses the same setting, default and clamp as Init, so the half texel in the texture matrix fits
  // targets made from the same value.
  const float side = float(std::clamp(ReadCfgInt(&EngineConfig::g_waterRTSize, 256), 1, kMaxTargetSide));
  const Matrix44 space = TextureSpace(side);
  Matrix44 texture;
  D3DXMatrixMultiply(&texture, &viewProj, &space);
  Matrix44 camera;
  // The fourth row of the inverted view matrix is the camera's position in the world, which is
  // passed on as ViewPos.
  D3DXMatrixInverse(&camera, nullptr, &view);
  IRendererShader* vs = m_vertexShader;
  IRendererShader* ps = m_pixelShader;
  vs->SetMatrix(vs->GetParameter("mViewProj"), &viewProj);
  vs->SetMatrix(vs->GetParameter("mTexture"), &texture);
  const float eye[4] = {camera._41, camera._42, camera._43, camera._44};
  SetVector(vs, "ViewPos", eye);

  float reflection[4];
  float refraction[4];
  ColourVector(ReadColour(&EngineConfig::g_tmp_reflectionTint), reflection);
  ColourVector(ReadColour(&EngineConfig::g_tmp_refractionTint), refraction);
  if (m_level == 20) {
    SetVector(ps, "reflectionTint", reflection);
    SetVector(ps, "refractionTint", refraction);
    const float coeff = ReadCfgFloat(&EngineConfig::g_waterReflectionCoeff, 1.0f);
    // NaN is tested separately because std::clamp would hand it through: its comparisons with both
    // bounds are false.
    SetFloat(ps, "reflectionCoeff", std::isnan(coeff) ? 1.0f : std::clamp(coeff, 0.0f, 1.0f));
  } else {
    SetFloat(vs, "fresnelBias", 0.25f);
    SetFloat(vs, "fresnelScale", 1.0f);
    SetFloat(vs, "fresnelPower", 4.0f);
    // These tints go to numbered pixel shader constants: 5 and 6 at level 14, 0 and 1 at level 11.
    const int first = m_level == 14 ? 5 : 0;
    renderer->SetPixelShaderConstants(first, reflection, 1);
    renderer->SetPixelShaderConstants(first + 1, refraction, 1);
  }
  // A parameter of 0 counts as absent, so the world is asked for its fog only when the vertex
  // shader takes it.
  if (const int fog = vs->GetParameter("g_FogTerm"); fog && world) {
    float term[4] = {};
    world->GetFogTerm(term);
    vs->SetVector(fog, term);
  }

  const std::vector<int>& cells = CollectVisibleCells();
  const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  SetFloat(vs, "timeVal", timer ? float(timer->GetFrameStartTimeSec()) : 0.0f);
  const float tile = 4.0f * Landscape::CellSize();
  SetFloat(vs, "distBetweenVerts", tile);
  if (m_level != 20) SetFloat(vs, "numVertsInWaterTileEdgeRec", 1.0f);

  renderer->SetStreamSource(m_vertexBuffer);
  // The index buffer belongs to the landscape, so the corner order of the water vertices must
  // agree with its indices.
  renderer->SetIndices(m_owner->GetCellGroupIndexBuffer(), 0);
  vs->Bind();
  ps->Bind();
  const int perQuad = m_owner->GetCellGroupIndexCount();
  float places[4 * kCellsPerBatch];
  int triangles = 0;
  for (size_t next = 0; next < cells.size();) {
    const int a = int(std::min(cells.size() - next, size_t(kCellsPerBatch)));
    // The inner loop moves next along with k, so the outer loop ends once all cells are batched;
    // the last batch may be smaller.
    for (int k = 0; k < a; ++k, ++next) {
      const int id = cells[next];
      float* at = places + 4 * k;
      at[0] = float(id % 256) * tile;
      at[1] = CellLevel(id);
      at[2] = float(id / 256) * tile;
      at[3] = 0.0f;
    }
    // The places must be uploaded before the draw: they are what tells apart two batches using the
    // same template vertices.
    renderer->SetVertexShaderConstants(kFirstCellRegister, places, a);
    renderer->DrawIndexedShaded(kStripKind, 0, 4 * a, 0, a * perQuad - 3);
    triangles += a * perQuad - 3;
  }
  m_triangles = triangles;
  if (NameRegistry* lines = GetSceneNameRegistry()) {
    char line[32];
    std::snprintf(line, sizeof line, "waterTris = %d", triangles);
    lines->AddTextLine(line);
  }
}

void Water::DrawFixedFunction() {
  IRenderer* renderer = CurrentRenderer();
  const int* targets = m_owner->m_waterTargets;
  renderer->SetBlendMode(0);
  renderer->SetAlphaTest(0);
  renderer->SetTexture(0, &targets[0], -1.0);
  renderer->SetTexture(1, &targets[1], -1.0);
  renderer->SetTextureStageOp(0, 1, 1);
  renderer->SetTextureStageOp(0, 2, 11);
  renderer->SetTextureStageOp(1, 1, 24);
  renderer->SetTextureStageOp(1, 2, 11);
  // White with an alpha of 0xAA, which is 170 / 255 or two thirds.
  renderer->SetTextureFactor(0xAAFFFFFFu, 0);
  renderer->ResetTextureStage(2);

  CMatrix view;
  const Matrix44 viewProj = ViewProjection(renderer, &view);
  const float shadowSide = float(std::clamp(ReadCfgInt(&EngineConfig::lgtShadowTexSz, 512), 1, kMaxTargetSide));
  Matrix44 space = TextureSpace(shadowSide);
  // Both offsets take the half texel the same way here.
  space._42 = space._41;
  Matrix44 projected;
  D3DXMatrixMultiply(&projected, &viewProj, &space);
  for (int stage = 0; stage < 2; ++stage) {
    // Both stages get the same projection, so the two targets line up on the surface.
    renderer->SetTextureMatrix(stage, projected);
    renderer->SetTextureTransformFlags(stage, 7);
  }

  const std::vector<int>& cells = CollectVisibleCells();
  const float tile = 4.0f * Landscape::CellSize();
  const int perQuad = m_owner->GetCellGroupIndexCount();
  int triangles = 0;
  struct Vertex {
    float x, y, z;
    uint32_t colour;
    float u, v, w;
  };
  static_assert(sizeof(Vertex) == 28, "the fixed-function water vertex is 28 bytes");
  for (size_t next = 0; next < cells.size();) {
    const int b = int(std::min(cells.size() - next, size_t(kCellsPerBatch)));
    int base = 0;
    // The lock reports in base where this batch begins in the buffer; SetIndices takes it below,
    // so indices counted from 0 reach the right vertices.
    auto* out = static_cast<Vertex*>(renderer->LockDynamicVertices(m_vertexBuffer, 4 * b, 0, &base));
    // A failed lock ends the drawing for this frame; the triangle count then covers only the
    // batches already drawn.
    if (!out) break;
    for (int k = 0; k < b; ++k, ++next) {
      const int id = cells[next];
      const float x = float(id % 256) * tile;
      const float z = float(id / 256) * tile;
      const float y = CellLevel(id);
      // Same corner order as the shader template, x running fastest: (0, 0), (1, 0), (0, 1), (1,
      // 1). Both paths draw with the same index buffer, so changing the order in one would break
      // its quads.
      const float corners[4][2] = {{x, z}, {x + tile, z}, {x, z + tile}, {x + tile, z + tile}};
      for (int c = 0; c < 4; ++c) {
        // The texture coordinates repeat the position, shifted by half a unit in x and z, as input
        // for the projecting texture matrices set above.
        out[4 * k + c] = Vertex{corners[c][0], y, corners[c][1], 0xFFFFFFFFu, corners[c][0] + 0.5f, y,
                                corners[c][1] + 0.5f};
      }
    }
    renderer->UnlockDynamicVertices(m_vertexBuffer);
    renderer->SetStreamSource(m_vertexBuffer);
    renderer->SetIndices(m_owner->GetCellGroupIndexBuffer(), base);
    renderer->DrawIndexedPrimitive(kStripKind, 0, 4 * b, 0, b * perQuad - 3);
    triangles += b * perQuad - 3;
  }
  m_triangles = triangles;
  renderer->ClearStageOption(0);
  renderer->ClearStageOption(1);
  renderer->ResetTextureStage(1);
}

}  // namespace tln
