/*
 * Turns a value within a range into a fan of triangles drawn over a button, and exposes the
 * settings to Lua. SetProgress holds the geometry: it clamps the value, maps it to an angle and
 * fills m_sweep and m_sweepRect in screen space. Paint runs it again before drawing, so indents,
 * inversion or a moved window take effect at the next paint although their setters rebuild
 * nothing. The script functions fetch the window from the Lua stack and forward to these methods.
 */
#include "engine/ui/ProgressButtonWnd.h"

#include <cmath>
#include <new>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/WidgetSupport.h"
#include "engine/ui/StationHost.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Reads the setting at each call; without a kernel or configuration the reference is 8.
int AlphaTestInterface() {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return cfg ? cfg->alphaTestInterface.GetInt() : 8;
}

}  // namespace

// Handle 0 counts as a real texture; -1 stands for none.
ProgressButtonWnd::~ProgressButtonWnd() {
  if (m_progressTexture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->ReleaseTexture(&m_progressTexture);
  }
}

// The copy constructor passes on just the ButtonWnd part, so a clone starts without a progress
// texture and two buttons don't release the same handle. Null when memory runs out.
Object* ProgressButtonWnd::Clone() const { return new (std::nothrow) ProgressButtonWnd(*this); }

// The old reference goes back even when the same handle is set again, so the caller has to bring a
// fresh one.
void ProgressButtonWnd::SetProgressTexture(int handle) {
  if (m_progressTexture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->ReleaseTexture(&m_progressTexture);
  }
  m_progressTexture = handle < 0 ? -1 : handle;
}

void ProgressButtonWnd::SetIndents(float left, float top, float right, float bottom) {
  m_indents[0] = left;
  m_indents[1] = top;
  m_indents[2] = right;
  m_indents[3] = bottom;
}

void ProgressButtonWnd::SetMinMax(float minValue, float maxValue) {
  if (std::isnan(minValue) || std::isnan(maxValue)) return;
  m_minValue = minValue;
  m_maxValue = maxValue;
  SetProgress(m_progress);
}

void ProgressButtonWnd::SetProgress(float value) {
  if (std::isnan(value)) return;
  m_progress = value;
  if (m_progress < m_minValue) m_progress = m_minValue;
  if (m_progress > m_maxValue) m_progress = m_maxValue;
  if (!m_created) return;
  // Cleared ahead of the early returns below, or a sweep from an earlier value would still be
  // painted.
  m_sweep.clear();
  // An empty range has no angle, and an inner rectangle of no size no texture coordinates:
  // both sweep nothing.
  const float range = m_maxValue - m_minValue;
  if (!(range > 0.0f) || !std::isfinite(range)) return;
  // A value of 30 in 20..60 gives 10 * 2pi / 40, a quarter turn.
  float angle = (m_progress - m_minValue) * kTwoPi / range;
  // Inverted shows the remainder: a quarter turn becomes three quarters, and the mirroring at the
  // end leaves the first clockwise quarter bare.
  if (m_inverted) angle = kTwoPi - angle;
  if (angle < 0.0f) angle = 0.0f;
  if (angle > kTwoPi) angle = kTwoPi;
  if (angle == 0.0f) return;

  float tl[2], br[2];
  const float localTl[2] = {m_indents[0], m_indents[1]};
  const float localBr[2] = {m_rect.width - m_indents[2], m_rect.height - m_indents[3]};
  LocalToScreen(tl, localTl);
  LocalToScreen(br, localBr);
  if (IRenderer* r = CurrentRenderer()) {
    r->UIToScreen(&tl[0], &tl[1]);
    r->UIToScreen(&br[0], &br[1]);
  }
  const float l = tl[0], t = tl[1], rt = br[0], b = br[1];
  m_sweepRect[0] = l;
  m_sweepRect[1] = t;
  m_sweepRect[2] = rt - l;
  m_sweepRect[3] = b - t;
  // NaN passes the comparison with 0, hence the separate finite tests.
  if (!(m_sweepRect[2] != 0.0f && m_sweepRect[3] != 0.0f) || !std::isfinite(m_sweepRect[2]) ||
      !std::isfinite(m_sweepRect[3]))
    return;
  const float cx = (l + rt) / 2, cy = (t + b) / 2;
  auto add = [this](float x, float y) {
    m_sweep.push_back(x);
    m_sweep.push_back(y);
  };
  // A full turn needs its own case: the hand is back at 12 o'clock, where a tiny positive sine
  // would read as no corner passed and an almost empty sweep.
  if (angle >= kTwoPi) {
    add(l, t), add(rt, t), add(rt, b);
    add(l, t), add(l, b), add(rt, b);
  } else {
    const float hw = (rt - l) / 2, hh = (b - t) / 2;
    // Half the diagonal, so the hand reaches the rectangle's edge at every angle.
    const float radius = std::sqrt(hw * hw + hh * hh);
    // The angle starts at 12 o'clock, so sine gives x and cosine gives y, which is subtracted
    // because screen y grows downwards.
    const float sx = std::sin(angle) * radius, sy = std::cos(angle) * radius;
    // The corners clockwise from the top right, and how many the hand passed.
    const float corners[4][2] = {{rt, t}, {rt, b}, {l, b}, {l, t}};
    int passed = 0;
    float ex = 0, ey = 0;
    // Finds the edge the hand crosses. In a 100 x 100 square at a quarter turn, radius is 70.7 and
    // sx 70.7 exceeds hw 50: the hand leaves at the middle of the right edge, one corner passed.
    if (sx > hw) {
      passed = 1;
      ex = rt, ey = cy - hw * sy / sx;
    } else if (sx < -hw) {
      passed = 3;
      ex = l, ey = cy + hw * sy / sx;
    } else if (sy <= 0) {
      passed = 2;
      ex = cx - hh * sx / sy, ey = b;
    } else {
      // The top edge is met both at the start and at the end of the turn; the sign of sx tells
      // them apart.
      passed = sx > 0 ? 0 : 4;
      ex = cx + hh * sx / sy, ey = t;
    }
    // The fan starts at the top middle; each triangle joins the centre, the last rim point and the
    // next one. The quarter turn above gives two triangles.
    float px = cx, py = t;
    for (int i = 0; i < passed; ++i) {
      add(cx, cy), add(px, py), add(corners[i][0], corners[i][1]);
      px = corners[i][0], py = corners[i][1];
    }
    add(cx, cy), add(px, py), add(ex, ey);
  }
  if (m_inverted) {
    // Mirrors the x values, at the even indices, about the centre, so the wipe runs anticlockwise.
    for (size_t i = 0; i < m_sweep.size(); i += 2) m_sweep[i] = 2 * cx - m_sweep[i];
  }
}

// The button is painted first so the sweep lies on top of it.
bool ProgressButtonWnd::Paint(DrawContext& context) {
  SetProgress(m_progress);
  ButtonWnd::Paint(context);
  if (m_sweep.size() < 2) return true;
  IRenderer* r = CurrentRenderer();
  if (!r) return true;
  r->SetAlphaRef(AlphaTestInterface());
  r->SetAlphaBlend(tln::IRenderer::kBlendAlpha, 0);
  r->SetTextureStageOp(0, 1, 4);
  r->SetTextureStageOp(0, 2, 4);
  r->SetInterfaceFlag(1);
  // Without a progress texture the sweep borrows the button's own back texture.
  const int texture = m_progressTexture >= 0 ? m_progressTexture : m_backTexture;
  r->SetTexture(0, &texture, -1.0);
  const StationHost* host = GetStationHost();
  if (host && host->drawScreenTriangles) {
    host->drawScreenTriangles(m_sweep.data(), static_cast<int>(m_sweep.size() / 2), m_progressColor, m_sweepRect[0],
                              m_sweepRect[1], m_sweepRect[2], m_sweepRect[3]);
  }
  return true;
}

// ---- script methods ------------------------------------------------------------------------

namespace {

ProgressButtonWnd* Pb(lua_State* L) { return GetScriptSelf<ProgressButtonWnd>(L); }

int Number(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

// Returns Lua's result count: 0 without a window, so the script gets no value.
int GetIndent(lua_State* L, int side) {
  ProgressButtonWnd* self = Pb(L);
  return self ? Number(L, self->GetIndent(side)) : 0;
}

int SetIndent(lua_State* L, int side) {
  if (ProgressButtonWnd* self = Pb(L)) self->SetIndent(side, ScriptFloatArg(L, 2));
  return 0;
}

}  // namespace

int ScriptPbSetProgress(lua_State* L) {
  if (ProgressButtonWnd* self = Pb(L)) self->SetProgress(ScriptFloatArg(L, 2));
  return 0;
}

int ScriptPbSetMinMax(lua_State* L) {
  if (ProgressButtonWnd* self = Pb(L)) self->SetMinMax(ScriptFloatArg(L, 2), ScriptFloatArg(L, 3));
  return 0;
}

int ScriptPbSetProgressColor(lua_State* L) {
  if (ProgressButtonWnd* self = Pb(L)) self->SetProgressColor(static_cast<unsigned>(LuaToColor(L, 2)));
  return 0;
}

int ScriptPbGetProgressColor(lua_State* L) {
  ProgressButtonWnd* self = Pb(L);
  return self ? Number(L, self->GetProgressColor()) : 0;
}

int ScriptPbSetProgressTexture(lua_State* L) {
  if (ProgressButtonWnd* self = Pb(L)) {
    // No handle becomes -1, which drops the current texture.
    const int* h = ToTexHandle(L, 2);
    self->SetProgressTexture(h ? *h : -1);
  }
  return 0;
}

int ScriptPbSetIndents(lua_State* L) {
  if (ProgressButtonWnd* self = Pb(L)) self->SetIndents(ScriptFloatArg(L, 2), ScriptFloatArg(L, 3), ScriptFloatArg(L, 4), ScriptFloatArg(L, 5));
  return 0;
}

// The side numbers follow the order in which SetIndents stores them: left, top, right, bottom.
int ScriptPbGetIndentLeft(lua_State* L) { return GetIndent(L, 0); }
int ScriptPbSetIndentLeft(lua_State* L) { return SetIndent(L, 0); }
int ScriptPbGetIndentTop(lua_State* L) { return GetIndent(L, 1); }
int ScriptPbSetIndentTop(lua_State* L) { return SetIndent(L, 1); }
int ScriptPbGetIndentRight(lua_State* L) { return GetIndent(L, 2); }
int ScriptPbSetIndentRight(lua_State* L) { return SetIndent(L, 2); }
int ScriptPbGetIndentBottom(lua_State* L) { return GetIndent(L, 3); }
int ScriptPbSetIndentBottom(lua_State* L) { return SetIndent(L, 3); }

int ScriptPbGetInverted(lua_State* L) {
  ProgressButtonWnd* self = Pb(L);
  if (!self) return 0;
  lua_pushboolean(L, self->IsInverted());
  return 1;
}

// By Lua's rules just nil and false are false; the number 0 turns inversion on.
int ScriptPbSetInverted(lua_State* L) {
  if (ProgressButtonWnd* self = Pb(L)) self->SetInverted(lua_toboolean(L, 2) != 0);
  return 0;
}

}  // namespace tln::ui
