#pragma once
// The value controls: a scroll bar with two arrow buttons and a draggable thumb whose
// position is a fraction of a range (the list and text boxes scroll with it), and a
// horizontal integer slider drawn from the skin's slider images. Both drag with the mouse
// captured by the window station. A range or track of no length keeps the thumb at the
// track's start, and arrows and drags then change nothing.
#include "engine/ui/ButtonWnd.h"

namespace tln::ui {

struct ScrollSkin;

// An arrow of a scroll bar: a button that draws only its image, no tab stop, never saved.
class ScrollWndBtn : public ButtonWnd {
 public:
  ScrollWndBtn();
  ~ScrollWndBtn() override = default;

  // The pressed or regular image; nothing while disabled.
  void DrawBackground(DrawContext& context, unsigned colour) override;
};

class ScrollWnd : public Wnd {
 public:
  static constexpr int kUpButtonId = 256;
  static constexpr int kDownButtonId = 257;

  ScrollWnd();
  ScrollWnd(const ScrollWnd& other);
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // Always a vertical bar.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // Stores the rectangle and places the arrow buttons (with their skin images) at both ends.
  void SetRect(const UIRect& rect) override;
  // The track and the thumb from the scroll skin; nothing without one.
  bool Paint(DrawContext& context) override;
  bool OnMouseMove(const float point[2], const float delta[2]) override;
  bool OnLButton(int down, const float point[2]) override;
  // The arrows' clicks step the position by one thumb length.
  int OnNotify(Wnd* from, int id, int code, int value) override;
  void Show(bool show, int ttl) override;

  bool CreateBar(const UIRect& rect, bool vertical);
  void SetPos(float position);
  float GetPos() const { return m_pos * m_maxPos; }
  // The fraction 0 .. 1.
  float GetFraction() const { return m_pos; }
  float GetMaxPos() const { return m_maxPos; }
  float GetThumbLength() const { return m_thumbLength; }
  // The range from a content size against the bar's own length.
  void SetContentSize(float width, float height);
  void Enable(bool on);
  UIRect TrackRect() const;
  UIRect ThumbRect() const;
  void SetVertical(bool vertical);
  bool IsVertical() const { return m_vertical != 0; }
  bool IsThumbDragged() const { return m_thumbDragging; }
  ScrollWndBtn* GetUpButton() const;
  ScrollWndBtn* GetDownButton() const;

 private:
  const ScrollSkin* Skin() const;
  // Along the bar: y for a vertical bar, x for a horizontal one.
  float Along(const float point[2]) const { return m_vertical ? point[1] : point[0]; }
  float TrackStart(const UIRect& track) const { return m_vertical ? track.y : track.x; }
  float TrackLength(const UIRect& track) const { return m_vertical ? track.height : track.width; }
  // Handler 15 and "EVN_SLIDE" with the position.
  void ReportSlide();

  int m_vertical = 0;
  bool m_thumbDragging = false;
  float m_maxPos = 1.0f;
  float m_pos = 0.0f;
  float m_thumbLength = 0.0f;
  float m_grab = 0.0f;
  ScrollWndBtn* m_upButton = nullptr;
  ScrollWndBtn* m_downButton = nullptr;
};

class SliderWnd : public Wnd {
 public:
  SliderWnd();
  SliderWnd(const SliderWnd& other);
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // A style of 0 keeps the slider's; the range 0 .. 10 at 0; the thumb's width from the skin.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  bool Paint(DrawContext& context) override;
  bool OnMouseMove(const float point[2], const float delta[2]) override;
  bool OnLButton(int down, const float point[2]) override;

  // The skin's slider height, width given.
  virtual bool CreateSized(float width, int id);

  void SetRange(int minValue, int maxValue);
  void SetValue(int value);
  int GetValue() const { return m_value; }
  int GetMinValue() const { return m_minValue; }
  int GetMaxValue() const { return m_maxValue; }
  float GetThumbWidth() const { return m_thumbWidth; }
  UIRect TrackRect() const;

 private:
  void SetDefaults();

  int m_minValue = 0;
  int m_maxValue = 10;
  int m_value = 0;
  int m_lastValue = 0;
  int m_sliderDragging = 0;
  float m_thumbWidth = 0.0f;
};

int ScriptScrollGetCurPos(lua_State* L);
int ScriptScrollSetCurPos(lua_State* L);
int ScriptScrollGetMaxPos(lua_State* L);
int ScriptScrollSetScrollRect(lua_State* L);
int ScriptScrollGetVertical(lua_State* L);
int ScriptScrollSetVertical(lua_State* L);

inline constexpr ScriptEntry kScrollWndScriptEntries[] = {
    {"GetCurPos", 0, &ScriptScrollGetCurPos, nullptr, "float", "", ""},
    {"SetCurPos", 0, &ScriptScrollSetCurPos, nullptr, "void", "float pos", ""},
    {"GetMaxPos", 0, &ScriptScrollGetMaxPos, nullptr, "float", "", ""},
    {"SetScrollRect", 0, &ScriptScrollSetScrollRect, nullptr, "void", "float width, float height", ""},
    {"GetVertical", 0, &ScriptScrollGetVertical, nullptr, "bool", "", ""},
    {"SetVertical", 0, &ScriptScrollSetVertical, nullptr, "void", "bool vertical", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ScrollWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classScrollWnd =
    MakeClass("ScrollWnd", sizeof(ScrollWnd), &CreateInstance<ScrollWnd>, &ScrollWndParentClass, kScrollWndScriptEntries);
inline Class& ScrollWnd::StaticClass() { return g_classScrollWnd; }

inline constinit Class g_classSliderWnd =
    MakeClass("SliderWnd", sizeof(SliderWnd), &CreateInstance<SliderWnd>, &ScrollWndParentClass);
inline Class& SliderWnd::StaticClass() { return g_classSliderWnd; }

}  // namespace tln::ui
