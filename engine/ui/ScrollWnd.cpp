/*
 * Implements a scroll bar with arrow buttons and an integer slider, both dragged under the window
 * station's mouse capture. The bar keeps its position as a fraction, m_pos, of m_maxPos;
 * SetContentSize derives that range and the thumb length from the bar's rectangle, so the
 * rectangle has to be set first. A press is passed to OnMouseMove with a zero delta, so pressing
 * and dragging share one path. Bar movement by the user goes out through ReportSlide, while
 * setting a position from code reports nothing. The slider maps the pointer straight to an integer
 * and notifies when it changes.
 */
#include "engine/ui/ScrollWnd.h"

#include <cmath>
#include <new>

#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/WndStation.h"

namespace tln::ui {

namespace {

constexpr unsigned kScrollStyle = 0x260;
constexpr unsigned kSliderStyle = 0x43200;
constexpr unsigned kHandlerSlide = 15;
// Keeps stepping and dragging workable without a skin, although Paint then draws nothing.
constexpr float kThumbWithoutSkin = 30.0f;
// The skin's default texture slots of the slider.
constexpr int kSliderBody = 8;
constexpr int kSliderThumb = 9;
constexpr int kSliderLeft = 10;
constexpr int kSliderRight = 11;

// NaN fails both comparisons and comes back unchanged, so callers that may divide badly test the
// result with isfinite.
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

bool Disabled(const Wnd& w) { return w.HasStyle(kStyleDisabled) || w.HasStyle(kStyleLooksDisabled); }

// The station's capture set to w on a press and released on a release.
void Capture(Wnd* w, int down) {
  if (WndStation* station = GetWndStation()) station->SetCapture(down ? w : nullptr);
}

// False without a station, which makes the move handlers drop a drag.
bool Captures(const Wnd* w) {
  const WndStation* station = GetWndStation();
  return station && station->GetCapture() == w;
}

}  // namespace

// ---- ScrollWndBtn ----------------------------------------------------------------------------

ScrollWndBtn::ScrollWndBtn() {
  m_style &= ~(kStyleTakesFocus | kStyleTabStop);
  SetSaveFlag(false);
}

// The two disabled styles differ here: kStyleDisabled hides the arrow, kStyleLooksDisabled still
// draws it but with colour 3. Bit 0 of the button state picks the pressed image.
void ScrollWndBtn::DrawBackground(DrawContext& context, unsigned colour) {
  if (HasStyle(kStyleDisabled)) return;
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return;
  const int image = (m_buttonState & 1) ? m_imageDown : m_imageRegular;
  gfx->DrawImage(context, m_rect.Local(), HasStyle(kStyleLooksDisabled) ? 3u : colour, image);
}

// ---- ScrollWnd -------------------------------------------------------------------------------

ScrollWnd::ScrollWnd() {
  m_style = kScrollStyle;
  SetSaveFlag(false);
}

// Copies just the Wnd part. The arrow pointers start null, so the copy doesn't take the source's
// buttons for its own; CreateBar makes new ones.
ScrollWnd::ScrollWnd(const ScrollWnd& other) : Wnd(other) {
  m_style = kScrollStyle;
  SetSaveFlag(false);
}

Object* ScrollWnd::Clone() const { return new (std::nothrow) ScrollWnd(*this); }

// Caption, style and id are ignored: CreateBar uses the bar's own style and id 0.
bool ScrollWnd::Create(const CStr& /*caption*/, unsigned /*style*/, const UIRect& rect, int /*id*/) {
  return CreateBar(rect, true);
}

// The liveness test has to come before GetParent, since the pointer may outlast the button. An
// arrow that was moved to another parent counts as gone too.
ScrollWndBtn* ScrollWnd::GetUpButton() const {
  return IsLive(m_upButton) && m_upButton->GetParent() == this ? m_upButton : nullptr;
}

ScrollWndBtn* ScrollWnd::GetDownButton() const {
  return IsLive(m_downButton) && m_downButton->GetParent() == this ? m_downButton : nullptr;
}

// The orientation is stored and the arrows are made before SetRect, which needs both to lay the
// bar out.
bool ScrollWnd::CreateBar(const UIRect& rect, bool vertical) {
  if (!Wnd::Create(CStr(), m_style, rect, 0)) return false;
  m_vertical = vertical ? 1 : 0;
  m_thumbDragging = false;
  // A bar created again keeps the arrows it still has.
  ScrollWndBtn** buttons[2] = {&m_upButton, &m_downButton};
  const ScrollWndBtn* live[2] = {GetUpButton(), GetDownButton()};
  for (int i = 0; i < 2; ++i) {
    if (live[i]) continue;
    auto* b = new (std::nothrow) ScrollWndBtn();
    *buttons[i] = b;
    // Out of memory leaves the bar without this arrow; the getters then return null and their
    // users skip it.
    if (!b) continue;
    // OnNotify tells the two arrows apart by these ids.
    b->Create(CStr(), 0, UIRect{}, i == 0 ? kUpButtonId : kDownButtonId);
    AddChild(b);
  }
  SetRect(rect);
  return true;
}

// Looked up by pane name at each call, not cached; null without a graphics server or a matching
// skin.
const ScrollSkin* ScrollWnd::Skin() const {
  const GfxServer* gfx = FindGfxServer();
  return gfx ? gfx->FindScroll(GetScrollPaneName()) : nullptr;
}

// The arrows are squares as wide as the bar is thick: in a vertical bar of 16 x 200 they sit at y
// 0 and y 184. They are placed even without a skin, which is needed just for their images.
void ScrollWnd::SetRect(const UIRect& rect) {
  m_rect = rect;
  const float w = rect.width, h = rect.height;
  ScrollWndBtn* first = GetUpButton();
  ScrollWndBtn* second = GetDownButton();
  if (first) first->SetRect(m_vertical ? UIRect{0, 0, w, w} : UIRect{0, 0, h, h});
  if (second) second->SetRect(m_vertical ? UIRect{0, h - w, w, w} : UIRect{w - h, 0, h, h});
  const ScrollSkin* skin = Skin();
  if (!skin) return;
  const int* t = skin->textures;
  if (first) {
    first->SetImages(t[m_vertical ? kScrollUpUp : kScrollLeftUp], t[m_vertical ? kScrollUpDown : kScrollLeftDown], -1);
  }
  if (second) {
    second->SetImages(t[m_vertical ? kScrollDownUp : kScrollRightUp],
                      t[m_vertical ? kScrollDownDown : kScrollRightDown], -1);
  }
}

// Cuts one arrow square off each end, in the bar's own coordinates: 16 x 200 leaves y 16 and
// height 168. A bar shorter than its two arrows gives a negative length, which callers catch by
// testing for room above 0.
UIRect ScrollWnd::TrackRect() const {
  UIRect r = m_rect.Local();
  if (m_vertical) {
    r.y += r.width;
    r.height -= 2 * r.width;
  } else {
    r.x += r.height;
    r.width -= 2 * r.height;
  }
  return r;
}

// The fraction applies to the track minus the thumb, so at 1 the thumb ends flush with the track.
// With a track of 168 from y 16 and a thumb of 30, m_pos 0.5 gives 16 + 0.5 * 138 = 85.
UIRect ScrollWnd::ThumbRect() const {
  UIRect r = TrackRect();
  const float room = TrackLength(r) - m_thumbLength;
  // A track no longer than the thumb keeps it at the start.
  const float offset = room > 0.0f ? m_pos * room : 0.0f;
  if (m_vertical) {
    r.y += offset;
    r.height = m_thumbLength;
  } else {
    r.x += offset;
    r.width = m_thumbLength;
  }
  return r;
}

void ScrollWnd::SetPos(float position) {
  m_pos = m_maxPos > 0.001f ? Clamp01(position / m_maxPos) : 0.0f;
  if (!std::isfinite(m_pos)) m_pos = 0.0f;
}

// Content of 500 in a view of 200 gives a range of 300. While the content is longer than the view
// the fraction stays, so the position GetPos reports scales with the new range.
void ScrollWnd::SetContentSize(float width, float height) {
  const float view = m_vertical ? m_rect.height : m_rect.width;
  const float content = m_vertical ? height : width;
  if (content <= view) {
    m_pos = 0.0f;
  } else {
    m_maxPos = content - view;
  }
  const ScrollSkin* skin = Skin();
  m_thumbLength = skin ? static_cast<float>(skin->scrollThumbHeight) : kThumbWithoutSkin;
  SetRect(m_rect);
}

// Changes just kStyleDisabled; a bar marked kStyleLooksDisabled keeps that look after being
// enabled.
void ScrollWnd::Enable(bool on) {
  for (Wnd* w : {static_cast<Wnd*>(this), static_cast<Wnd*>(GetUpButton()), static_cast<Wnd*>(GetDownButton())}) {
    if (!w) continue;
    if (on) {
      w->RemoveStyle(kStyleDisabled);
    } else {
      w->AddStyle(kStyleDisabled);
    }
  }
}

// The range and thumb length stay as SetContentSize last left them, measured for the earlier
// orientation.
void ScrollWnd::SetVertical(bool vertical) {
  m_vertical = vertical ? 1 : 0;
  SetRect(m_rect);
}

void ScrollWnd::Show(bool show, int ttl) {
  Wnd::Show(show, ttl);
  if (ScrollWndBtn* b = GetUpButton()) b->Show(show, ttl);
  if (ScrollWndBtn* b = GetDownButton()) b->Show(show, ttl);
}

// The position is read once, so the handler and the event carry the same value even if the handler
// moves the bar.
void ScrollWnd::ReportSlide() {
  const float position = GetPos();
  FireHandler(kHandlerSlide, position);
  Table data;
  data.SetByName(CStr("Pos"), FuncArg(static_cast<double>(position)));
  PostEvent(CStr("EVN_SLIDE"), data);
}

int ScrollWnd::OnNotify(Wnd* from, int id, int code, int value) {
  Wnd::OnNotify(from, id, code, value);
  if (code != kNotifyClick || (id != kUpButtonId && id != kDownButtonId)) return 1;
  const float length = TrackLength(TrackRect());
  // A thumb that cannot move along the track is not stepped either.
  if (!(length > 0.0f) || !(length - m_thumbLength > 0.0f)) return 1;
  // The step is the thumb's share of the track: 30 of 168 moves the fraction by about 0.18. A
  // click at either end is still reported, though the clamp leaves the position alone.
  const float step = m_thumbLength / length;
  m_pos = Clamp01(id == kUpButtonId ? m_pos - step : m_pos + step);
  ReportSlide();
  return 1;
}

// The flag and the capture are set before the move call, which drops a drag that has no capture.
// On release both are already cleared, so that call just reaches the base class.
bool ScrollWnd::OnLButton(int down, const float point[2]) {
  m_thumbDragging = down != 0;
  Capture(this, down);
  static constexpr float kNoDelta[2] = {0.0f, 0.0f};
  OnMouseMove(point, kNoDelta);
  return true;
}

bool ScrollWnd::OnMouseMove(const float point[2], const float delta[2]) {
  // Losing the capture by whatever route ends the drag.
  if (!Captures(this)) m_thumbDragging = false;
  if (m_thumbDragging) {
    const UIRect track = TrackRect();
    const UIRect thumb = ThumbRect();
    const float room = TrackLength(track) - m_thumbLength;
    // No movement marks a press: remember how far into the thumb it was grabbed, so the thumb
    // doesn't jump. With the thumb at 85, a press at 95 stores 10.
    if (delta[0] == 0.0f && delta[1] == 0.0f) {
      const float grab = Along(point) - TrackStart(thumb);
      const float most = m_thumbLength - 1.0f;
      // A press beyond the thumb is held to its last pixel, one before it to its start, which
      // brings the thumb to the pointer. The test for 0 comes last because a thumb shorter than 1
      // makes the upper limit negative.
      m_grab = grab > most ? most : grab;
      if (m_grab < 0.0f) m_grab = 0.0f;
    }
    if (room > 0.0f) {
      const float before = m_pos;
      // With grab 10, a track from 16 and room 138, the pointer at 118 gives 92 / 138, about 0.67.
      const float pos = Clamp01((Along(point) - TrackStart(track) - m_grab) / room);
      m_pos = std::isfinite(pos) ? pos : 0.0f;
      // Moves that leave the fraction as it was, such as those past an end, are not reported.
      if (m_pos != before) {
        NotifyStation(5, 0);
        ReportSlide();
      }
    }
  }
  return Wnd::OnMouseMove(point, delta);
}

// The track goes first so the thumb lies over it. The thumb has a second image while dragged.
bool ScrollWnd::Paint(DrawContext& context) {
  const ScrollSkin* skin = Skin();
  GfxServer* gfx = FindGfxServer();
  if (!skin || !gfx) return true;
  const unsigned colour = Disabled(*this) ? 3u : m_colour;
  const int* t = skin->textures;
  gfx->DrawImage(context, TrackRect(), colour, t[m_vertical ? kScrollBody : kScrollBodyHorz]);
  const int thumb = m_vertical ? (m_thumbDragging ? kScrollThumb1 : kScrollThumb)
                               : (m_thumbDragging ? kScrollThumbHorz1 : kScrollThumbHorz);
  gfx->DrawImage(context, ThumbRect(), colour, t[thumb]);
  return true;
}

// ---- SliderWnd -------------------------------------------------------------------------------

SliderWnd::SliderWnd() { SetDefaults(); }

// The copy takes the slider style and starts with the default range and value, not the source's.
SliderWnd::SliderWnd(const SliderWnd& other) : Wnd(other) { SetDefaults(); }

void SliderWnd::SetDefaults() { m_style = kSliderStyle; }

Object* SliderWnd::Clone() const { return new (std::nothrow) SliderWnd(*this); }

bool SliderWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  if (!Wnd::Create(caption, style, rect, id)) return false;
  // Added after the base call, so it is set whatever style the caller passed.
  m_style |= kStyleNotifyParent;
  m_minValue = 0;
  m_maxValue = 10;
  m_value = 0;
  m_lastValue = 0;
  const GfxServer* gfx = FindGfxServer();
  // Computed here once from the height at creation; without a graphics server the thumb has no
  // width.
  m_thumbWidth = (gfx ? gfx->GetSliderNotchWidthRatio() : 0.0f) * rect.height;
  return true;
}

bool SliderWnd::CreateSized(float width, int id) {
  const GfxServer* gfx = FindGfxServer();
  const float height = gfx ? static_cast<float>(gfx->GetSliderHeight()) : 0.0f;
  return Create(CStr(), 0, UIRect{0, 0, width, height}, id);
}

// Resets the value to the new minimum, so a value has to be set after the range.
void SliderWnd::SetRange(int minValue, int maxValue) {
  m_minValue = minValue;
  m_maxValue = maxValue;
  m_value = m_lastValue = minValue;
}

// The minimum is tested last and so wins if the ends are reversed. Nothing is notified.
void SliderWnd::SetValue(int value) {
  if (value > m_maxValue) value = m_maxValue;
  if (value < m_minValue) value = m_minValue;
  m_value = value;
}

// Inset by half a thumb at each side so the thumb, centred on its value, stays inside the window.
// A width of 200 with a thumb of 10 gives x 5 and width 190.
UIRect SliderWnd::TrackRect() const {
  UIRect r = m_rect.Local();
  r.x += m_thumbWidth / 2;
  r.width -= m_thumbWidth;
  return r;
}

bool SliderWnd::OnLButton(int down, const float point[2]) {
  m_sliderDragging = down != 0;
  Capture(this, down);
  static constexpr float kNoDelta[2] = {0.0f, 0.0f};
  OnMouseMove(point, kNoDelta);
  return true;
}

// There is no grab offset as in the scroll bar: a press anywhere moves the value to the pointer at
// once.
bool SliderWnd::OnMouseMove(const float point[2], const float delta[2]) {
  if (!Captures(this)) m_sliderDragging = 0;
  const UIRect track = TrackRect();
  // In double, as the difference of two ints can overflow an int.
  const double range = static_cast<double>(m_maxValue) - m_minValue;
  if (m_sliderDragging && track.width > 0.0f && range > 0.0) {
    const float t = Clamp01((point[0] - track.x) / track.width);
    // Truncated before the minimum is added, so steps count from the minimum even when it is
    // negative: -5 with 2.7 of a range of 10 gives -3, where truncating the sum would give -2. The
    // maximum is reached just at the track's right end.
    m_value = TruncToInt(m_minValue + std::trunc(range * t));
    if (m_value != m_lastValue) {
      NotifyStation(5, 0);
      m_lastValue = m_value;
    }
  }
  return Wnd::OnMouseMove(point, delta);
}

bool SliderWnd::Paint(DrawContext& context) {
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return true;
  const unsigned colour = Disabled(*this) ? 3u : m_colour;
  const float w = m_rect.width, h = m_rect.height;
  gfx->DrawImage(context, UIRect{0, 0, h, h}, colour, gfx->GetDefaultTexture(kSliderLeft));
  gfx->DrawImage(context, UIRect{w - h, 0, h, h}, colour, gfx->GetDefaultTexture(kSliderRight));
  // How many squares of the slider's height fit between the end pieces: 200 x 20 repeats the body
  // image 8 times.
  const float repeat = h > 0.0f ? (w - 2 * h) / h : 0.0f;
  gfx->DrawImage(context, UIRect{h, 0, w - 2 * h, h}, colour, gfx->GetDefaultTexture(kSliderBody), 0, 0, repeat, 1);
  const UIRect track = TrackRect();
  const double range = static_cast<double>(m_maxValue) - m_minValue;
  // An empty range keeps the thumb at the track's start.
  const double t = range > 0.0 ? (static_cast<double>(m_value) - m_minValue) / range : 0.0;
  // The thumb's centre: value 5 in 0..10 on a track from 5 and 190 wide gives 100.
  const float c = track.x + track.width * static_cast<float>(t);
  gfx->DrawImage(context, UIRect{c - m_thumbWidth / 2, 0, m_thumbWidth, h}, colour, gfx->GetDefaultTexture(kSliderThumb));
  return true;
}

// ---- script methods --------------------------------------------------------------------------

namespace {

ScrollWnd* Self(lua_State* L) { return GetScriptSelf<ScrollWnd>(L); }

// Makes any Lua number fit a float. NaN and infinities become 0, and larger doubles are held to
// the float limits, because converting a value out of range is undefined in C++.
float FloatArg(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  if (!std::isfinite(v)) return 0.0f;
  if (v > 3.402823466e38) return 3.402823466e38f;
  if (v < -3.402823466e38) return -3.402823466e38f;
  return static_cast<float>(v);
}

}  // namespace

int ScriptScrollGetCurPos(lua_State* L) {
  ScrollWnd* self = Self(L);
  if (!self) return 0;
  lua_pushnumber(L, self->GetPos());
  return 1;
}

// Goes through SetPos, so it is clamped to the range and sends no slide event.
int ScriptScrollSetCurPos(lua_State* L) {
  if (ScrollWnd* self = Self(L)) self->SetPos(FloatArg(L, 2));
  return 0;
}

int ScriptScrollGetMaxPos(lua_State* L) {
  ScrollWnd* self = Self(L);
  if (!self) return 0;
  lua_pushnumber(L, self->GetMaxPos());
  return 1;
}

// Both sizes are passed, but the bar uses just the one along its orientation.
int ScriptScrollSetScrollRect(lua_State* L) {
  if (ScrollWnd* self = Self(L)) self->SetContentSize(FloatArg(L, 2), FloatArg(L, 3));
  return 0;
}

int ScriptScrollGetVertical(lua_State* L) {
  ScrollWnd* self = Self(L);
  if (!self) return 0;
  lua_pushboolean(L, self->IsVertical());
  return 1;
}

int ScriptScrollSetVertical(lua_State* L) {
  if (ScrollWnd* self = Self(L)) self->SetVertical(lua_toboolean(L, 2) != 0);
  return 0;
}

}  // namespace tln::ui
