// The grass passes: the instances near the camera on the pass's terrain tiles, sorted back to
// front and drawn model by model, up to 25 instances a draw, each copy of the model's mesh
// reading its instance from two vertex-shader constant registers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/landscape/Grass.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/script/Profiler.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// The most instances one pass takes. The limit bites while tiles are being read, before the sort,
// so what is left out depends on tile order and not on distance.
constexpr int kMaxCollected = 5000;
constexpr int kModelRegister = 9;
// Each copy takes two registers, so a full batch of 25 fills 50: from 20 to 69 in the plain pass,
// from 40 to 89 in the shadowed one. The model's register 9 stays below both ranges.
constexpr int kPlainRegisters = 20;
constexpr int kShadowedRegisters = 40;

// With always false, a parameter the shader lacks (handle 0) is skipped; with always true the
// value is set even on handle 0.
void SetVector(IRendererShader* s, const char* name, const float* v, bool always) {
  if (!s) return;
  const int p = s->GetParameter(name);
  if (p || always) s->SetVector(p, v);
}
// Splits 0xAARRGGBB into red, green and blue from 0 to 1 and drops the alpha: 0xFF804020 becomes
// about (0.502, 0.251, 0.125, 0).
void SetColour(IRendererShader* s, const char* name, uint32_t argb) {
  const float v[4] = {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                      float(argb & 0xFF) / 255.0f, 0.0f};
  SetVector(s, name, v, true);
}
// A variable's value, its default when it is not a finite number.
float FiniteCfg(CVar EngineConfig::*var, float fallback) {
  const float v = ReadCfgFloat(var, fallback);
  return std::isfinite(v) ? v : fallback;
}

}  // namespace

// Sorts by counting digits, moving the pairs back and forth between the two vectors. The index in
// the low half is carried along but never compared. Afterwards scratch holds leftovers, and the
// two vectors may have traded storage, so pointers into either are stale.
void Grass::SortByKey(std::vector<uint64_t>& order, std::vector<uint64_t>& scratch) {
  // Least significant digit first, three stable passes over 11-bit digits of the key; a digit
  // every key shares is passed over: three linear passes for the few thousand keys of a frame.
  constexpr int kDigitBits = 11;
  constexpr uint32_t kDigits = 1u << kDigitBits;
  const size_t n = order.size();
  if (n < 2) return;
  // All three digit counts come from one reading: the passes only reorder the pairs, so the counts
  // stay valid throughout.
  uint32_t counts[3 * kDigits] = {};
  for (const uint64_t v : order) {
    const uint32_t key = uint32_t(v >> 32);
    ++counts[key & (kDigits - 1)];
    ++counts[kDigits + ((key >> kDigitBits) & (kDigits - 1))];
    // The top digit has only the 10 bits left of 32, so it needs no mask.
    ++counts[2 * kDigits + (key >> (2 * kDigitBits))];
  }
  scratch.resize(n);
  uint64_t* from = order.data();
  uint64_t* to = scratch.data();
  for (int d = 0; d < 3; ++d) {
    const int shift = 32 + kDigitBits * d;
    uint32_t* slot = counts + size_t(d) * kDigits;
    if (slot[(from[0] >> shift) & (kDigits - 1)] == n) continue;
    // Turns the counts into each digit's first output position: counts 2, 0, 3 become 0, 2, 2.
    uint32_t sum = 0;
    for (uint32_t b = 0; b < kDigits; ++b) {
      const uint32_t c = slot[b];
      slot[b] = sum;
      sum += c;
    }
    // Reading forwards while each slot advances keeps equal digits in order, which the later
    // passes rely on to preserve the work of the earlier ones.
    for (size_t i = 0; i < n; ++i) to[slot[(from[i] >> shift) & (kDigits - 1)]++] = from[i];
    std::swap(from, to);
  }
  // After an odd number of passes actually run, the result lies in scratch; swapping the vectors
  // hands it over without a copy.
  if (from != order.data()) order.swap(scratch);
}

void Grass::Render() { RenderPass(false); }
void Grass::RenderShadowed() { RenderPass(true); }

// Sets the shaders' per-frame values, collects the instances into m_drawn with sort pairs in
// m_order, fills in their light, sorts the pairs and draws runs of one model. Both passes reuse
// these buffers, so nothing in them outlasts a call.
void Grass::RenderPass(bool shadowed) {
  const float drawDistance = FiniteCfg(&EngineConfig::g_grassDrawDist, 150.0f);
  if (drawDistance < 1.0f) return;
  IRenderer* renderer = CurrentRenderer();
  World* world = m_owner ? m_owner->GetWorld() : nullptr;
  SceneGraph* scene = world ? world->GetSceneGraph() : nullptr;
  IRendererShader* vs = m_shaders[shadowed ? kShadowedVs : kPlainVs];
  IRendererShader* ps = m_shaders[shadowed ? kShadowedPs : kPlainPs];
  // A scene implies an owner and a world, so both are used unchecked below. Leaving here, before
  // the profiler starts, keeps its Start and Stop paired.
  if (!renderer || !scene || !vs || !ps || !HasGrid()) return;
  Profiler* profiler = m_owner->GetGrassProfiler();
  if (profiler) profiler->Start();
  vs->Bind();
  ps->Bind();

  CMatrix view;
  CMatrix projection;
  renderer->GetViewMatrix(&view);
  renderer->GetProjectionMatrix(&projection);
  Matrix44 camera;
  D3DXMatrixInverse(&camera, nullptr, &view);
  // The inverse view matrix holds the eye in its fourth row; the view matrix holds the camera's
  // forward axis in its third column.
  const CVector eye(camera._41, camera._42, camera._43);
  const CVector viewDir(view._13, view._23, view._33);
  if (!shadowed) {
    Matrix44 viewProj;
    D3DXMatrixMultiply(&viewProj, &view, &projection);
    vs->SetMatrix(vs->GetParameter("mViewProj"), &viewProj);
    const float position[4] = {eye.x, eye.y, eye.z, 1.0f};
    SetVector(vs, "ViewPos", position, true);
  }
  CascadedShadowMap& shadowMap = world->GetShadowMap();
  const float drawDist[4] = {drawDistance, shadowed ? shadowMap.GetFarDistance() : 0.0f,
                             FiniteCfg(&EngineConfig::g_grassAmplitude, 1.0f), 0.0f};
  SetVector(vs, "drawDist", drawDist, true);
  float fog[4] = {};
  world->GetFogTerm(fog);
  SetVector(vs, "g_FogTerm", fog, true);
  if (shadowed) vs->SetMatrix(vs->GetParameter("TextureTransform"), m_owner->GetTextureMatrix());
  if (const int p = vs->GetParameter("timeVal")) {
    const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
    const double now = timer ? timer->GetFrameStartTimeSec() : 0.0;
    vs->SetFloat(p, FiniteCfg(&EngineConfig::g_grassFrequency, 1.0f) * float(now));
  }
  SetColour(ps, "g_Ambient", world->GetAmbientColor());
  SetColour(ps, "g_Diffuse", world->GetDiffuseColor());
  const CVector& sun = world->GetSunVector();
  const float sunDir[4] = {sun.x, sun.y, sun.z, 0.0f};
  SetVector(ps, "g_SunDir", sunDir, false);
  if (shadowed) {
    shadowMap.SetShaderParams(vs, ps);
    int shadowTexture = -1;
    world->GetRenderHandle16(&shadowTexture);
    renderer->SetTexture(1, &shadowTexture, -1.0);
  }

  // Collection, cell by cell: each instance taken is copied out, to read its light value in the
  // grid's order, where neighbours share the light map's lines.
  std::vector<Drawn>& drawn = m_drawn;
  drawn.clear();
  drawn.reserve(kMaxCollected);
  int tilesCulled = 0, farAway = 0, behind = 0, culled = 0;
  const float side = GetTileSide();
  const float maxSq = drawDistance * drawDistance;
  const ClipVolume& clip = m_owner->GetReflectionVolume();
  uint8_t* flags = m_owner->GetTileFlags();
  const Landscape::LightSampler light = m_owner->GetLightSampler();
  // Each terrain tile covers 4 x 4 grass tiles: cx 3, cz 2 with i 1, j 0 gives column 13, row 8,
  // and so index 8 * 256 + 13 = 2061.
  const auto collectCell = [&](int cx, int cz) {
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        const int column = cx * 4 + i;
        const int row = cz * 4 + j;
        const GrassTile* tile = GetTile(row * kGridSide + column);
        if (!tile) continue;
        const float x = (float(column) + 0.5f) * side;
        const float z = (float(row) + 0.5f) * side;
        // The radius is about 1.41 sides, twice the tile's half diagonal, which leaves room for
        // grass standing above or below the height at the centre.
        if (!clip.TestSphere(CVector(x, m_owner->GetHeight(x, z), z), side / 0.707f)) {
          ++tilesCulled;
          continue;
        }
        for (const GrassGroup* group : tile->groups) {
          if (!group || group->modelIndex < 0 || group->modelIndex >= m_modelCount) continue;
          for (const GrassInstance* s : group->instances) {
            if (!s || drawn.size() >= size_t(kMaxCollected)) continue;
            const CVector p(s->x, s->y, s->z);
            const CVector toEye = eye - p;
            const float dSq = toEye.LengthSq();
            if (dSq > maxSq) {
              ++farAway;
            } else if (toEye.x * viewDir.x + toEye.y * viewDir.y + toEye.z * viewDir.z > 0.0f) {
              // toEye runs from the instance to the eye, so a positive product with the view
              // direction puts the instance behind the camera.
              ++behind;
            } else if (clip.TestSphere(p, 4.5f)) {
              // Farthest first: a distance's bits order as the distance does (it is never
              // negative), inverted so that the sort can run ascending.
              uint32_t bits = 0;
              std::memcpy(&bits, &dSq, sizeof bits);
              // The pair takes drawn's size before the push below, which is the index the instance
              // is about to get. Squared distances 400 and 100 give keys 0xBC37FFFF and
              // 0xBD37FFFF, so the farther one sorts first.
              m_order.push_back((uint64_t(~bits) << 32) | uint64_t(drawn.size()));
              drawn.push_back({{s->x, s->y, s->z, 0.0f}, s->sinYaw, s->cosYaw, group->modelIndex});
            } else {
              ++culled;
            }
          }
        }
      }
    }
  };
  // Must be emptied together with drawn, since the pairs index into it.
  m_order.clear();
  m_order.reserve(kMaxCollected);
  const int terrainTiles = Landscape::kTilesPerSide;
  if (shadowed) {
    for (int id : m_owner->GetShadowTiles()) {
      // The id packs the column in the low 16 bits and the row in the high 16: 0x00020003 is
      // column 3, row 2. The masks rule out negatives, so only the upper bounds need testing
      // before the flag is written.
      const int cx = id & 0xFFFF;
      const int cz = (id >> 16) & 0xFFFF;
      if (cx >= terrainTiles || cz >= terrainTiles) continue;
      flags[cx + cz * terrainTiles] = 1;
      collectCell(cx, cz);
    }
  } else {
    const VisibleSet& visible = scene->GetQueue(scene->GetCurrentQueue()).set;
    for (int i = 0; i < visible.cellCount; ++i) {
      int cx = 0;
      int cz = 0;
      visible.cells[i]->GetGridPos(cx, cz);
      if (cx < 0 || cz < 0 || cx >= terrainTiles || cz >= terrainTiles) continue;
      // Tiles flagged by the shadowed pass are left out, or their grass would be drawn twice.
      if (flags[cx + cz * terrainTiles]) continue;
      collectCell(cx, cz);
    }
  }

  // The light values in a loop of their own, where one instance's light-map reads overlap the
  // next one's; the table holds v / 255 for every byte.
  static const auto kUnit = [] {
    std::array<float, 256> unit{};
    for (int v = 0; v < 256; ++v) unit[size_t(v)] = float(v) / 255.0f;
    return unit;
  }();
  // Replaces the 0 that collection left in the fourth component.
  for (Drawn& d : drawn) d.place[3] = kUnit[light.At(d.place[0], d.place[2])];

  // Farthest first (equal distances in the order collected), then runs of one model in batches
  // of 25.
  SortByKey(m_order, m_orderScratch);
  // The cast drops the key and keeps the low 32 bits, the index into drawn.
  const auto drawnAt = [&](size_t k) -> const Drawn& { return drawn[size_t(uint32_t(m_order[k]))]; };
  int polys = 0;
  int dips = 0;
  const float brightness = FiniteCfg(&EngineConfig::g_grassBrightness, 1.0f) - 1.0f;
  const int firstRegister = shadowed ? kShadowedRegisters : kPlainRegisters;
  float registers[2 * kCopies][4];
  const size_t count = m_order.size();
  // Only neighbours in the sorted order share a run, so that the back-to-front order holds: models
  // A A B A make three runs. The inner loop moves at forward to end.
  for (size_t at = 0; at < count;) {
    const int m = drawnAt(at).model;
    size_t end = at;
    while (end < count && drawnAt(end).model == m) ++end;
    const GrassModel& model = m_models[m];
    polys += int(end - at) * model.triangleCount;
    renderer->SetTexture(0, &model.texture, -1.0);
    renderer->SetStreamSource(0, &model.vertexBuffer, 0);
    renderer->SetIndices(model.indexBuffer, 0);
    const float height = model.boundsMax.y - model.boundsMin.y;
    // The mesh's centre in x and z, its lowest y, and one over its height: 0.5 for a mesh 2 high,
    // 0 for a flat one to avoid dividing by zero.
    const float c9[4] = {(model.boundsMin.x + model.boundsMax.x) * 0.5f, model.boundsMin.y,
                         (model.boundsMin.z + model.boundsMax.z) * 0.5f, height != 0.0f ? 1.0f / height : 0.0f};
    renderer->SetVertexShaderConstants(kModelRegister, c9, 1);
    const float bright[4] = {brightness, model.lighting[0], model.lighting[1], 0.0f};
    SetVector(ps, "g_Brightness", bright, false);
    while (at < end) {
      // A run of 60 is drawn as 25, 25 and 10.
      const int b = int(std::min<size_t>(kCopies, end - at));
      for (int k = 0; k < b; ++k) {
        const Drawn& s = drawnAt(at + size_t(k));
        std::copy(s.place, s.place + 4, registers[2 * k]);
        const float turn[4] = {s.sinYaw, s.cosYaw, 1.0f, 0.0f};
        std::copy(turn, turn + 4, registers[2 * k + 1]);
      }
      renderer->SetVertexShaderConstants(firstRegister, &registers[0][0], 2 * b);
      // The copies lie one after another in the model's buffers, so a smaller batch draws just the
      // first b of them, matching the 2 * b registers set above.
      renderer->DrawIndexedShaded(IRenderer::kTriangleList, 0, b * model.vertexCount, 0, b * model.triangleCount);
      ++dips;
      at += size_t(b);
    }
  }

  if (NameRegistry* lines = GetSceneNameRegistry()) {
    const struct {
      const char* text;
      int value;
    } report[] = {{"grass polys = ", polys},
                  {"grass dips = ", dips},
                  {"grass tiles = ", 0},
                  {"grass instances = ", int(count)},
                  {"grass tiles cull s = ", tilesCulled},
                  {"grass tiles cull b = ", 0},
                  {"grass instances far away = ", farAway},
                  {"grass instances behind cam = ", behind},
                  {"grass instances cull = ", culled}};
    for (const auto& r : report) {
      char line[64];
      std::snprintf(line, sizeof line, "%s%d", r.text, r.value);
      lines->AddTextLine(line);
    }
  }
  if (profiler) profiler->Stop();
}

}  // namespace tln
