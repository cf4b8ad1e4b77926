/*
 * Draws the sun sprite, its halos and a brightening of the whole screen, all blended additively
 * over the picture. Draw projects the sun, decides whether it touches the screen, and then lets
 * the pass number choose what is drawn. The halo pass carries a fade from call to call in
 * m_visibility and m_fadeStart, and may ask IsHidden whether something covers the sun. Textures
 * and clock are shared by all flares, so LoadTextures serves every instance. IdSlotPool::Remove at
 * the end stands apart from the drawing.
 */
#include "engine/world/LensFlare.h"

#include <algorithm>
#include <cmath>

#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "platform/win/Process.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

LensFlare::Clock g_clock = nullptr;
// 0 is the sun, 1 to 5 are the halos and 6 is the reflex sprite of pass 16; -1 means not loaded.
int g_textures[7] = {-1, -1, -1, -1, -1, -1, -1};

uint32_t NowMs() { return g_clock ? g_clock() : win::TimeGetTime(); }

// Additive one/one blending of the flare sprites.
constexpr int kBlendAdditive = 16;
// Factors along the line from the screen centre to the sun: 1 is the sun's own place, negative
// values lie opposite. With the sun 200 pixels right of the centre, -0.5 puts a halo 100 pixels
// left of it.
constexpr float kHaloPlace[6] = {1.2f, -0.7f, -0.8f, -1.5f, -0.5f, -0.3f};
constexpr float kHaloSize[6] = {1.0f, 0.5f, 0.7f, 1.0f, 0.5f, 0.3f};

// Tests a square centred on the point against the screen, touching edges included: a side of 100
// still counts at cx = -50.
bool Overlaps(float cx, float cy, float side, float w, float h) {
  const float r = side / 2.0f;
  return cx + r >= 0.0f && cx - r <= w && cy + r >= 0.0f && cy - r <= h;
}

bool AcceptEvery(int /*id*/, bool* accept, void* /*context*/) {
  *accept = true;
  return false;
}

}  // namespace

void LensFlare::SetClock(Clock clock) { g_clock = clock; }

// Old textures are released first, so loading again doesn't lose their references. The folder is
// joined directly to the file name and must bring its own separator. Without a renderer the
// present handles stay.
void LensFlare::LoadTextures(const CStr& folder) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  ReleaseTextures();
  for (int i = 0; i < 6; ++i) renderer->LoadTexture(&g_textures[i], folder + CStr("flare") + CStr(i) + CStr(".tga"), 2);
  renderer->LoadTexture(&g_textures[6], folder + CStr("flare_reflex.tga"), 2);
  for (int& t : g_textures) t = t < 0 ? -1 : t;
}

// Each slot is reset to -1 even when no renderer is there to take the handle back, so a second
// call releases nothing.
void LensFlare::ReleaseTextures() {
  IRenderer* renderer = CurrentRenderer();
  for (int& t : g_textures) {
    if (renderer && t >= 0) renderer->ReleaseTexture(&t);
    t = -1;
  }
}

int LensFlare::GetTexture(int index) { return index >= 0 && index < 7 ? g_textures[index] : -1; }

// Asks the occluder callback if one is set, otherwise traces the scene graph for landscape and
// model nodes along a line of 100000 times the sun vector. With neither, the sun counts as
// visible.
bool LensFlare::IsHidden(const CVector& sun) const {
  IRenderer* renderer = CurrentRenderer();
  const CVector from = renderer ? renderer->GetCameraPosition() : CVector();
  const CVector to(from.x + sun.x * 100000.0f, from.y + sun.y * 100000.0f, from.z + sun.z * 100000.0f);
  if (m_occluder) return m_occluder(from, to, m_occluderContext);
  if (!m_graph) return false;
  TraceClassSet classes;
  classes.Insert(&Landscape::StaticClass());
  classes.Insert(&SgModelNode::StaticClass());
  std::vector<TraceHit> hits;
  return m_graph->TraceNodes(&from, &to, 0.0f, 0, classes, &hits, 0, &AcceptEvery, nullptr, 0, 0) > 0;
}

// Pass 1 draws the sun, 16 the turned reflex sprite, 2 the halos, and 4 the halos with the
// occlusion test. Adding 8 to pass 2 also brightens the screen. The return value tells the last
// thing drawn.
int LensFlare::Draw(int pass, const CVector* sunVector, float intensity, float scale) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !sunVector) return kNothing;
  intensity = std::clamp(intensity, 0.1f, 1.0f);
  RendererViewport viewport;
  renderer->GetViewport(&viewport);
  const float w = static_cast<float>(viewport.width), h = static_cast<float>(viewport.height);
  // On a screen 600 pixels high the size runs from 15 to 150, because intensity was clamped to
  // 0.1..1.
  const float size = h * 0.25f * intensity;
  const CVector s = renderer->ProjectPoint(CVector(sunVector->x * 5000.0f, sunVector->y * 5000.0f, sunVector->z * 5000.0f));
  m_sunX = s.x;
  m_sunY = s.y;
  m_sunVisible = false;
  m_glowVisible = 0;
  // A point behind the eye projects too, mirrored through the screen centre (its depth beyond
  // the far plane as well): the sun behind the camera shows nothing.
  CVector right, up, forward(0.0f, 0.0f, 1.0f);
  renderer->GetCameraFrame(&right, &up, &forward);
  if (s.z > 1.0f && DotProduct(forward, *sunVector) >= 0.0f) {
    m_sunVisible = Overlaps(s.x, s.y, size, w, h);
    // The glow is tested with a square four times as wide, so it is reported before the sun itself
    // reaches the screen.
    m_glowVisible = Overlaps(s.x, s.y, 4.0f * size, w, h) ? 1 : 0;
  }
  const bool occlusion = (pass & 4) != 0;
  if (pass == 4) pass = 2;
  const bool brighten = (pass & 8) != 0;
  pass &= ~8;

  for (int stage = 0; stage < 2; ++stage) {
    renderer->SetTextureStageOp(stage, IRenderer::kChannelColour, stage == 0 ? 4 : 0);
    renderer->SetTextureStageOp(stage, IRenderer::kChannelAlpha, 0);
  }
  // Both pushes are undone at the end of the function, so a return added between them would leave
  // the renderer's mode stacks unbalanced.
  renderer->PushBlendMode(kBlendAdditive);
  renderer->PushDepthMode(0);
  int result = kNothing;
  if ((pass == 1 || pass == 16) && m_sunVisible) {
    renderer->SetAlphaTest(0);
    CVector2 corner[4] = {{s.x - size, s.y + size}, {s.x - size, s.y - size}, {s.x + size, s.y + size}, {s.x + size, s.y - size}};
    if (pass == 16) {
      const float dx = s.x - w / 2.0f, dy = s.y - h / 2.0f;
      // Half the distance from the screen centre over the screen diagonal: 0 in the centre, 0.25
      // in a corner. The sprite turns around the sun's own position.
      const float r = std::sqrt((dx * dx + dy * dy) / (w * w + h * h) * 0.25f);
      for (CVector2& c : corner) RotatePoint2D(c.x, c.y, 10.0f * r, s.x, s.y);
    }
    renderer->SetTexture(0, &g_textures[pass == 16 ? 6 : 0], -1.0);
    DrawTexturedQuad(corner[0], corner[1], corner[2], corner[3], 0x00FFFFFFu);
    result = kSun;
  } else if (pass == 2 && m_sunVisible) {
    // The trace runs only when occlusion was asked for; otherwise the target is full visibility.
    const float target = occlusion && IsHidden(*sunVector) ? 0.0f : 1.0f;
    const uint32_t now = NowMs();
    if (target == m_visibility) {
      // While nothing changes the start time follows the clock, so a fade is timed from the last
      // settled draw.
      m_fadeStart = now;
    } else {
      const float k = static_cast<float>(now - m_fadeStart) / 500.0f;
      // Each step starts from the current value, so the fade gathers pace. Going from 1 to 0 with
      // draws at 100 and 200 ms gives 0.8, then 0.48. From 500 ms on the target is assigned
      // exactly, which lets the equality test above succeed.
      m_visibility = k >= 1.0f ? target : m_visibility + (target - m_visibility) * k;
    }
    m_brightness = 0.0f;
    if (m_visibility != 0.0f) {
      const float dx = s.x - w / 2.0f, dy = s.y - h / 2.0f;
      const float qx = w > 0.0f ? dx / (w / 2.0f) : 0.0f, qy = h > 0.0f ? dy / (h / 2.0f) : 0.0f;
      const float r = std::min(1.0f, std::sqrt(qx * qx + qy * qy));
      // Falls with the cube of the distance from the centre: a sun halfway to the edge keeps
      // 0.125, and one at the edge nothing.
      m_brightness = (1.0f - r) * (1.0f - r) * (1.0f - r) * m_visibility * scale;
      // Below one step of an 8-bit colour channel the halos are skipped.
      if (m_brightness >= 1.0f / 255.0f) {
        for (int i = 1; i <= 5; ++i) {
          renderer->SetTexture(0, &g_textures[i], -1.0);
          DrawTexturedSquare(w / 2.0f + dx * kHaloPlace[i], h / 2.0f + dy * kHaloPlace[i], kHaloSize[i] * size, 0xFFFFFFFFu);
        }
        result = kHalos;
      }
    }
    if (brighten) {
      // The cap of 0.5 limits the added grey to 127, so the overlay can't turn a dark picture
      // white.
      const uint32_t g = static_cast<uint32_t>(std::min(m_brightness, 0.5f) * 255.0f);
      renderer->SetTexture(0, nullptr, -1.0);
      DrawTexturedQuad(CVector2(0, h), CVector2(0, 0), CVector2(w, h), CVector2(w, 0), 0xFF000000u | g << 16 | g << 8 | g);
      result = kBrightened;
    }
  }
  renderer->PopDepthMode();
  renderer->PopBlendMode();
  return result;
}

// The slot stays in m_slots, marked free and stamped with the time, so the indices held for other
// ids remain valid. An unknown id also returns 1, and without a timer the stamp is 0.
int IdSlotPool::Remove(int id) {
  const auto found = m_ids.find(id);
  if (found == m_ids.end()) return 1;
  const int slot = found->second;
  if (slot >= 0 && slot < static_cast<int>(m_slots.size())) {
    m_slots[slot].inUse = 0;
    const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
    m_slots[slot].releaseTime = timer ? static_cast<int>(timer->_GetCurTime()) : 0;
  }
  m_ids.erase(found);
  return 1;
}

}  // namespace tln
