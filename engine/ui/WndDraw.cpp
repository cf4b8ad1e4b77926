// How a window paints itself each frame (colour, drop shadow, background texture, caption),
// its blinker, its particle effect, its faded show and hide, its tooltip and its sounds.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/Particles2d.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/Wnd.h"
#include "engine/ui/WndStation.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

// Drives a window from two entry points. Update advances the timed state and leaves in m_fade a
// factor that Paint later multiplies into the alpha of background and caption. Blinker, particle
// emitter and tooltip keep their state in m_rare, which can be null, so Update tests it before
// calling the helpers that dereference it. Mouse position, sounds and particle effects come
// through StationHost callbacks, and a missing host or callback turns into a null, a -1 or no
// action.
constexpr unsigned kStyleShadow = 0x8000;
constexpr unsigned kStyleCentred = 0x400;
constexpr unsigned kStyleVCentred = 0x800;
constexpr unsigned kStyleJustified = 0x400000;
constexpr unsigned kTooltipStyle = 0xF00;
constexpr int kTooltipShowMs = 3000;
constexpr int kTooltipFont = 2;

// A zero top byte means no alpha was given and counts as opaque: 0x00FF8000 yields 255, 0x80FF8000
// yields 128. Palette indices such as 3 therefore count as opaque too.
unsigned Alpha(unsigned argb) { return argb > 0xFFFFFFu ? argb >> 24 : 255u; }
unsigned WithAlpha(unsigned argb, unsigned alpha) { return (argb & 0xFFFFFFu) | (alpha << 24); }

// The alpha of a colour a window paints with, scaled by its fade.
unsigned Faded(unsigned argb, float fade) {
  // At full fade the value passes through untouched, so a palette index or a colour without alpha
  // keeps its form. Below that the alpha is written out: 0x80FFFFFF at 0.5 becomes 0x40FFFFFF.
  if (fade >= 1.0f) return argb;
  const float f = fade > 0.0f ? fade : 0.0f;
  return WithAlpha(argb, static_cast<unsigned>(static_cast<float>(Alpha(argb)) * f));
}

}  // namespace

// The paint handler fires before any colour or style is read, so what it changes on the window
// shows in this same frame.
bool Wnd::Paint(DrawContext& context) {
  FireHandler(kHandlerPaint);
  const bool disabled = HasStyle(kStyleDisabled) || HasStyle(kStyleLooksDisabled);
  const unsigned c = disabled ? 3u : m_colour;
  GfxServer* gfx = FindGfxServer();
  unsigned b = gfx ? gfx->ResolveColor(c) : c;
  const unsigned top = m_colour >> 24;
  // The window's own alpha can only lower the resolved one: 0x40 over an opaque palette entry
  // gives 0x40, while a higher value changes nothing.
  if (top != 0 && top < Alpha(b)) b = WithAlpha(b, top);
  // The emitter is rendered inside DrawBackground, so a window with kStyleNoBackground shows no
  // particles either.
  if (!HasStyle(kStyleNoBackground)) DrawBackground(context, Faded(b, m_fade));
  DrawText(context);
  return true;
}

void Wnd::DrawBackground(DrawContext& context, unsigned colour) {
  GfxServer* gfx = FindGfxServer();
  IRenderer* r = CurrentRenderer();
  if (!gfx || !r) return;
  const float w = m_rect.width, h = m_rect.height;
  if (HasStyle(kStyleShadow)) {
    // The strips lie outside the window, so they are drawn with a copy of the context whose
    // drawRect is the parent's area; the background below still uses the original. For a 100 by 50
    // window the right strip covers x 100 to 115, y 15 to 65, and the bottom one x 15 to 100, y 50
    // to 65. They meet without overlapping, so the half-transparent black is not applied twice.
    DrawContext shadow = context;
    if (const Wnd* parent = GetParentWnd()) shadow.drawRect = UIRect{0, 0, parent->GetWidth(), parent->GetHeight()};
    gfx->DrawColorRect(shadow, UIRect{w, 15, 15, h}, 0x80000000u);
    gfx->DrawColorRect(shadow, UIRect{15, h, w - 15, 15}, 0x80000000u);
  }
  if (HasStyle(kStyleDisabled) || HasStyle(kStyleLooksDisabled)) colour = 3;
  if (m_backTexture >= 0) {
    if (HasStyle(kStyleClipped)) {
      gfx->DrawImage(context, UIRect{0, 0, w, h}, colour, m_backTexture);
    } else {
      float quad[8];
      GetAbsQuad(quad);
      // The free quad takes its colour as it is: the window's palette index is resolved here.
      const unsigned argb = gfx->ResolveColor(colour);
      if (m_absoluteCoords) {
        gfx->DrawQuadScreen(quad, argb, m_backTexture, m_blendMode);
      } else {
        gfx->DrawQuad(quad, argb, m_backTexture, m_blendMode);
      }
    }
  }
  if (ParticleEffect2D* emitter = m_rare ? m_rare->emitter : nullptr) {
    // UIToScreen converts the 1024 by 768 extent in place, and the ratios become the emitter's
    // scale: a 1600 by 1200 result gives 1.5625 on both axes.
    float sw = 1024.0f, sh = 768.0f;
    r->UIToScreen(&sw, &sh);
    const float rows[3][4] = {{sw / 1024.0f, 0, 0, 0}, {0, sh / 768.0f, 0, 0}, {0, 0, 1, 0}};
    emitter->SetTransform(rows);
    emitter->Render();
  }
}

bool Wnd::DrawText(DrawContext& context) { return DrawCaption(context, m_wrapMode, 0.0f); }

// Returns false only for an empty caption; a missing font or an off-screen window still returns
// true. A positive shift scrolls the text to the left.
bool Wnd::DrawCaption(DrawContext& context, int wrapMode, float shift) {
  if (m_caption.IsEmpty()) return false;
  GfxServer* gfx = FindGfxServer();
  const bool disabled = HasStyle(kStyleDisabled) || HasStyle(kStyleLooksDisabled);
  unsigned c = disabled ? (gfx ? gfx->ResolveColor(3) : 3u) : m_textColour;
  unsigned a = m_colour >> 24;
  if (a == 0) a = 255;
  if (a < Alpha(c)) c = WithAlpha(c, a);
  c = Faded(c, m_fade);
  Font* font = Font::GetFontByIndex(m_fontId);
  if (!font) return true;
  MappedText layout;
  font->MapText(m_caption, context.clientScreenRect.width, layout, wrapMode, 0);
  // The style bits name format flags: a flag the format mode has already stays that flag
  // (a button's centred mode with its centred-caption bit is centred, not right-aligned).
  unsigned format = static_cast<unsigned>(m_formatMode);
  if (HasStyle(kStyleCentred)) format |= 1;
  if (HasStyle(kStyleVCentred)) format |= 0x20;
  if (HasStyle(kStyleJustified)) format |= 3;
  float q[8];
  GetAbsQuad(q);
  // Elements 0, 1 and 4, 5 are opposite corners of the quad, cut to whole numbers.
  const float bx0 = static_cast<float>(TruncToInt(q[0])), by0 = static_cast<float>(TruncToInt(q[1]));
  const float bx1 = static_cast<float>(TruncToInt(q[4])), by1 = static_cast<float>(TruncToInt(q[5]));
  const float ox = static_cast<float>(TruncToInt(q[0] + context.clientScreenRect.x - context.screenRect.x));
  const float oy = static_cast<float>(TruncToInt(q[1] + context.clientScreenRect.y - context.screenRect.y));
  // Scrolled text must not run over the left border, so the box then starts at the client edge.
  // With corners at x 100 and 300, a client inset of 4 and a shift of 20, the box spans 104 to 300
  // and the text rectangle 84 to 300: the start moves left and the right edge stays.
  const float left = shift > 0.0f ? std::max(bx0, ox) : bx0;
  const UIRect box{left, by0, bx1 - left, by1 - by0};
  const UIRect textRect{ox - shift, oy, bx1 - ox + shift, by1 - oy};
  if (bx1 >= 0 && bx0 <= WndStation::kScreenWidth && by1 >= 0 && by0 <= WndStation::kScreenHeight) {
    font->DrawMappedText2D(layout, c, textRect, box, format, 0);
  }
  return true;
}

// Both early returns come before the first renderer call, so a skipped blinker leaves no state to
// restore. Intensity affects only the untextured form; a textured one is drawn in full white.
void Wnd::DrawBlinker(DrawContext& context, float intensity) {
  RareState* rare = m_rare.get();
  if (!rare || rare->blinkerMode == 0) return;
  GfxServer* gfx = FindGfxServer();
  IRenderer* r = CurrentRenderer();
  if (!gfx || !r) return;
  r->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
  r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
  // Bit 0 of the mode chooses texture or flat colour, and the bits under 0x1C choose the blend.
  // Mode 5, for example, is textured with blend mode 1.
  const int type = rare->blinkerMode & 0x1C;
  r->SetBlendMode(type == 4 ? 1 : type == 16 ? 99 : 2);
  r->SetAlphaRef(1);
  r->SetStateA(0);
  unsigned colour = 0xFFFFFFFFu;
  if (rare->blinkerMode & 1) {
    r->SetTexture(0, &rare->blinkerTexture, -1.0);
  } else {
    r->SetTextureHandle(0, nullptr);
    r->SetInterfaceFlag(1);
    // A NaN or infinite intensity counts as zero, and each channel is clamped to 0 to 255 so that
    // it cannot spill into its neighbour when packed: 0xFF at 1.5 gives 382, stored as 255.
    const float k = std::isfinite(intensity) ? intensity : 0.0f;
    const auto scale = [k](unsigned byte) {
      const int v = TruncToInt(static_cast<double>(byte) * k);
      return static_cast<unsigned>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    const unsigned bc = rare->blinkerColour;
    unsigned alpha = scale(bc >> 24);
    if (alpha < 1) alpha = 1;
    colour = alpha << 24 | scale(bc >> 16 & 0xFF) << 16 | scale(bc >> 8 & 0xFF) << 8 | scale(bc & 0xFF);
  }
  gfx->DrawTexturedRect(context, UIRect{0, 0, m_rect.width, m_rect.height}, colour, 0, 0, 1, 1);
  r->RestoreBlendMode();
  r->RestoreStateA();
  r->SetAlphaRef(0);
}

// Needs m_rare and its emitter to be set. A start time of zero means not started, so the first
// update records the clock and later ones measure seconds from it: started at 5000 ms, an update
// at 5250 passes 0.25.
void Wnd::UpdateEmitter(int timeMs, int dtMs) {
  RareState& rare = *m_rare;
  if (rare.emitterStartTime == 0.0f) rare.emitterStartTime = static_cast<float>(timeMs);
  float q[8];
  GetAbsQuad(q);
  const float elapsed = (static_cast<float>(timeMs) - rare.emitterStartTime) / 1000.0f;
  const float frame = static_cast<float>(dtMs) / 1000.0f;
  rare.emitter->UpdateMovement(elapsed, frame, q[0] + m_pivot[0], q[1] + m_pivot[1], 0, rare.emitting);
  rare.emitter->UpdateTime(elapsed, frame);
}

// One countdown serves both the wait before showing and the time on show. Zero triggers the next
// step and -1 is idle.
void Wnd::UpdateTooltip(int dtMs) {
  RareState& rare = *m_rare;
  // Stopping at zero matters because both branches test for exactly that: with 40 ms left and a
  // 100 ms frame, the result is 0 and not -60.
  if (rare.tooltipCountdown >= 1) rare.tooltipCountdown = std::max(0, rare.tooltipCountdown - dtMs);
  WndStation* station = GetWndStation();
  if (rare.tooltipWnd && rare.tooltipCountdown == 0) {
    if (station) station->PostStationEvent(kEventTooltipHide, this);
    rare.tooltipCountdown = -1;
  } else if (!rare.tooltipWnd && rare.tooltipCountdown == 0) {
    rare.tooltipWnd = CreateTooltipWindow();
    if (rare.tooltipWnd) rare.tooltipWnd->SetPane(CStr("wnd3"));
    if (station) station->PostStationEvent(kEventTooltipShow, this);
    rare.tooltipCountdown = kTooltipShowMs;
  }
}

bool Wnd::Update(int timeMs, int dtMs) {
  if (m_rare && m_rare->emitter) UpdateEmitter(timeMs, dtMs);
  FireHandler(kHandlerUpdate, timeMs, dtMs);
  if (m_showTtl != 0) {
    // The sign of m_showTtl gives the direction, negative for hiding, and its size the duration in
    // ms. Unsigned subtraction keeps the elapsed time right when the clock wraps, and INT_MIN is
    // handled apart because abs cannot represent its result. With -500 and 125 ms elapsed, the
    // fade is 0.75.
    const uint32_t d = static_cast<uint32_t>(timeMs) - static_cast<uint32_t>(m_showStart);
    const uint32_t ttl = m_showTtl == INT_MIN ? 0x80000000u : static_cast<uint32_t>(std::abs(m_showTtl));
    if (d <= ttl) {
      const float f = static_cast<float>(d) / static_cast<float>(ttl);
      m_fade = m_showTtl < 0 ? 1.0f - f : f;
    } else {
      const bool hiding = m_showTtl < 0;
      // Cleared before Show and again after it, so no fade is left running and the line below
      // settles m_fade from visibility alone.
      m_showTtl = 0;
      Show(!hiding, 0);
      m_showTtl = 0;
    }
  }
  if (m_showTtl == 0) m_fade = IsVisible() ? 1.0f : 0.0f;
  if (HasStyle(kStyleClicks)) {
    if (WndStation* station = GetWndStation()) station->CheckPendingClick(this, false, nullptr);
  }
  if (m_rare && !m_rare->tooltip.IsEmpty()) UpdateTooltip(dtMs);
  return true;
}

Wnd* Wnd::CreateTooltipWindow() {
  Wnd* tip = new (std::nothrow) Wnd();
  if (!tip) return nullptr;
  tip->Create(Rare().tooltip, kTooltipStyle, UIRect{}, 0);
  // Measured with the same font that is set at the end; the two must match or the text will not
  // fit the rectangle.
  tip->FitToText(kTooltipFont, 500);
  UIRect r = tip->Rect();
  r.width += 32;
  r.height += 8;
  int mx = 0, my = 0;
  const StationHost* host = GetStationHost();
  if (host && host->getMousePos) host->getMousePos(&mx, &my);
  float x = static_cast<float>(mx), y = static_cast<float>(my);
  if (host && host->pixelsToUI) host->pixelsToUI(&x, &y);
  // Centred on the pointer and placed below the cursor image, then pushed back inside the screen:
  // pointer x 10 with a width of 132 gives -56, which becomes 0.
  r.x = x - r.width / 2;
  r.y = y;
  if (const Cursor* cursor = GetCursor()) r.y += cursor->height;
  if (r.x < 0) {
    r.x = 0;
  } else if (r.x + r.width > WndStation::kScreenWidth) {
    r.x = WndStation::kScreenWidth - r.width;
  }
  if (r.y < 0) {
    r.y = 0;
  } else if (r.y + r.height > WndStation::kScreenHeight) {
    r.y = WndStation::kScreenHeight - r.height;
  }
  tip->SetRect(r);
  tip->SetFontById(kTooltipFont);
  return tip;
}

// Changes only the size, never the position. An empty caption, or no graphics server to measure
// with, gives 5 by 5.
void Wnd::FitToText(int fontId, int maxWidth) {
  if (m_caption.IsEmpty()) {
    m_rect.width = 5;
    m_rect.height = 5;
    return;
  }
  float w = 0, h = 0;
  if (GfxServer* gfx = FindGfxServer()) gfx->GetTextExtent(m_caption, fontId, m_wrapMode, maxWidth, &w, &h);
  m_rect.width = w + 5;
  m_rect.height = h + 5;
}

ParticleEffect2D* Particles2dServer::CreateEffect(const CStr& effect) {
  const StationHost* host = GetStationHost();
  return host && host->createEffect2D ? host->createEffect2D(effect) : nullptr;
}

int FindSoundModelIndex(const CStr& model) {
  const StationHost* host = GetStationHost();
  return host && host->findSoundModel ? host->findSoundModel(model) : -1;
}

// The old effect is released before the new one is created, so a failure leaves the window with no
// emitter.
bool Wnd::AttachEmitter(const CStr& effect) {
  if (m_rare && m_rare->emitter) {
    m_rare->emitter->Release(1);
    m_rare->emitter = nullptr;
  }
  ParticleEffect2D* emitter = Particles2dServer::CreateEffect(effect);
  if (!emitter) return false;
  RareState* rare = EditRare();
  if (!rare) {
    // Nothing else holds the new effect yet, so it has to be released here or it would leak.
    emitter->Release(1);
    return false;
  }
  rare->emitter = emitter;
  return true;
}

void Wnd::SetEmitterOffset(float x, float y) {
  if (ParticleEffect2D* emitter = Rare().emitter) emitter->SetOffset(x, y, 0);
}

// Forgets the channel even when the host cannot stop it, so a second call does nothing. The
// constant -1 matches the value for no channel.
int Wnd::StopUISound() {
  if (m_uiSoundChannel != -1) {
    const StationHost* host = GetStationHost();
    if (host && host->stopSound) host->stopSound(m_uiSoundChannel);
    m_uiSoundChannel = -1;
  }
  return -1;
}

// A window tracks one sound at a time. The previous one stops before the lookup, so an unknown
// model still silences it.
int Wnd::PlayUISound(const CStr& model) {
  StopUISound();
  const int index = FindSoundModelIndex(model);
  if (index < 0) return -1;
  const StationHost* host = GetStationHost();
  if (!host || !host->playSound) return -1;
  m_uiSoundChannel = host->playSound(index);
  return m_uiSoundChannel;
}

// There are two slots, and other indices are ignored. Without a host callback the slot becomes -1,
// replacing any earlier sound.
void Wnd::SetControlSound(int index, const CStr& file) {
  if (index != 0 && index != 1) return;
  const StationHost* host = GetStationHost();
  m_controlSounds[index] = host && host->addSound ? host->addSound(file) : -1;
}

}  // namespace tln::ui
