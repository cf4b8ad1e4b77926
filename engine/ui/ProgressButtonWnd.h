#pragma once
// A button that shows a value between a minimum and a maximum as a clockwise wipe, like a
// clock hand turning from 12 o'clock over an inner rectangle: a cool-down or charge indicator.
// The swept part is a list of screen-space triangles in one colour, optionally textured. An
// empty range or an inner rectangle of no size sweeps nothing.
#include <vector>

#include "engine/ui/ButtonWnd.h"

namespace tln::ui {

class ProgressButtonWnd : public ButtonWnd {
 public:
  ProgressButtonWnd() = default;
  // A new button with the defaults of its own fields.
  ProgressButtonWnd(const ProgressButtonWnd& other) : ButtonWnd(other) {}
  // Gives back the progress texture too.
  ~ProgressButtonWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // Rebuilds the sweep for the current rectangle, the button, then the sweep's triangles.
  bool Paint(DrawContext& context) override;

  // Clamps and stores the value; rebuilds the sweep of a created window. NaN changes nothing.
  void SetProgress(float value);
  // Both ends, then the current progress again. NaN changes nothing.
  void SetMinMax(float minValue, float maxValue);
  float GetProgress() const { return m_progress; }
  float GetMinValue() const { return m_minValue; }
  float GetMaxValue() const { return m_maxValue; }
  // Takes over the caller's reference: the old texture goes back, no new reference is taken.
  void SetProgressTexture(int handle);
  int GetProgressTexture() const { return m_progressTexture; }
  unsigned GetProgressColor() const { return m_progressColor; }
  void SetProgressColor(unsigned colour) { m_progressColor = colour; }
  void SetIndents(float left, float top, float right, float bottom);
  float GetIndent(int side) const { return m_indents[side & 3]; }
  void SetIndent(int side, float value) { m_indents[side & 3] = value; }
  bool IsInverted() const { return m_inverted; }
  void SetInverted(bool inverted) { m_inverted = inverted; }
  // Back-buffer points, three per triangle.
  const std::vector<float>& Sweep() const { return m_sweep; }
  // The swept rectangle in back-buffer pixels: left, top, width, height.
  const float* SweepRect() const { return m_sweepRect; }

 private:
  float m_progress = 1.0f;
  float m_minValue = 0.0f;
  float m_maxValue = 1.0f;
  float m_indents[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<float> m_sweep;
  unsigned m_progressColor = 0xFFFFFFFFu;
  bool m_inverted = false;
  float m_sweepRect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int m_progressTexture = -1;
};

int ScriptPbSetProgress(lua_State* L);
int ScriptPbSetMinMax(lua_State* L);
int ScriptPbSetProgressColor(lua_State* L);
int ScriptPbGetProgressColor(lua_State* L);
int ScriptPbSetProgressTexture(lua_State* L);
int ScriptPbSetIndents(lua_State* L);
int ScriptPbGetIndentLeft(lua_State* L);
int ScriptPbSetIndentLeft(lua_State* L);
int ScriptPbGetIndentTop(lua_State* L);
int ScriptPbSetIndentTop(lua_State* L);
int ScriptPbGetIndentRight(lua_State* L);
int ScriptPbSetIndentRight(lua_State* L);
int ScriptPbGetIndentBottom(lua_State* L);
int ScriptPbSetIndentBottom(lua_State* L);
int ScriptPbGetInverted(lua_State* L);
int ScriptPbSetInverted(lua_State* L);

inline constexpr ScriptEntry kProgressButtonScriptEntries[] = {
    {"SetProgress", 0, &ScriptPbSetProgress, nullptr, "void", "float progress", ""},
    {"SetMinMax", 0, &ScriptPbSetMinMax, nullptr, "void", "float min, float max", ""},
    {"set_ProgressColor", 0, &ScriptPbSetProgressColor, nullptr, "void", "uint color", ""},
    {"get_ProgressColor", 0, &ScriptPbGetProgressColor, nullptr, "uint", "", ""},
    {"SetProgressTexture", 0, &ScriptPbSetProgressTexture, nullptr, "void", "TexHandle texture", ""},
    {"SetIndents", 0, &ScriptPbSetIndents, nullptr, "void", "float left, float top, float right, float bottom", ""},
    {"get_IndentLeft", 0, &ScriptPbGetIndentLeft, nullptr, "float", "", ""},
    {"set_IndentLeft", 0, &ScriptPbSetIndentLeft, nullptr, "void", "float v", ""},
    {"get_IndentTop", 0, &ScriptPbGetIndentTop, nullptr, "float", "", ""},
    {"set_IndentTop", 0, &ScriptPbSetIndentTop, nullptr, "void", "float v", ""},
    {"get_IndentRight", 0, &ScriptPbGetIndentRight, nullptr, "float", "", ""},
    {"set_IndentRight", 0, &ScriptPbSetIndentRight, nullptr, "void", "float v", ""},
    {"get_IndentBottom", 0, &ScriptPbGetIndentBottom, nullptr, "float", "", ""},
    {"set_IndentBottom", 0, &ScriptPbSetIndentBottom, nullptr, "void", "float v", ""},
    {"get_Inverted", 0, &ScriptPbGetInverted, nullptr, "bool", "", ""},
    {"set_Inverted", 0, &ScriptPbSetInverted, nullptr, "void", "bool v", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ProgressButtonWndParentClass() { return &ButtonWnd::StaticClass(); }
inline constinit Class g_classProgressButtonWnd =
    MakeClass("ProgressButtonWnd", sizeof(ProgressButtonWnd), &CreateInstance<ProgressButtonWnd>,
              &ProgressButtonWndParentClass, kProgressButtonScriptEntries);
inline Class& ProgressButtonWnd::StaticClass() { return g_classProgressButtonWnd; }

}  // namespace tln::ui
