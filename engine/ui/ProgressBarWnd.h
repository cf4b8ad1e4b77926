#pragma once
// A bar that fills in proportion to a value between a minimum and a maximum, along its width
// or up its height, in one colour or with a repeating texture, optionally in whole steps and
// with the value written on it. Every setter keeps the value within the range; an empty range
// shows an empty fill.
#include "engine/ui/Wnd.h"

namespace tln::ui {

// The integer part, plus one when the fraction is half or more: every negative value gives its
// integer part (-2.7 gives -2).
int RoundToInt(double x);

class ProgressBarWnd : public Wnd {
 public:
  ProgressBarWnd();
  // A new bar with the defaults: nothing is copied.
  ProgressBarWnd(const ProgressBarWnd& other);
  ~ProgressBarWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The window's attributes, then "barColor", "numOfSteps", "orientation", "barTexture" and
  // "drawStringValue".
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // The window without its caption, the fill (outlined in black unless thin or style
  // 0x200000), then the value text when asked.
  bool Paint(DrawContext& context) override;

  virtual UIRect GetFilledRect() const;
  virtual UIRect GetBarRect() const;

  // NaN leaves the values as they are.
  void SetCurValue(float v);
  void SetMinValue(float v);
  void SetMaxValue(float v);
  float GetCurValue() const { return m_curValue; }
  float GetMinValue() const { return m_minValue; }
  float GetMaxValue() const { return m_maxValue; }
  // Values of 0 or less give 1.
  void SetNumOfSteps(int n) { m_numOfSteps = n <= 0 ? 1 : n; }
  int GetNumOfSteps() const { return m_numOfSteps; }
  // The bar takes a reference of its own on the handle (wrapped in U and V).
  void SetBarTexture(int handle);
  void SetBarTextureByName(const char* file);
  int GetBarTexture() const { return m_barTexture; }
  unsigned GetBarColor() const { return m_barColor; }
  void SetBarColor(unsigned colour) { m_barColor = colour; }
  int GetOrientation() const { return m_orientation; }
  void SetOrientation(int orientation) { m_orientation = orientation; }
  bool GetDrawStringValue() const { return m_drawStringValue; }
  void SetDrawStringValue(bool on) { m_drawStringValue = on; }
  float GetBarLength() const;
  float GetStepLength() const { return GetBarLength() / static_cast<float>(m_numOfSteps); }
  int GetStep() const;
  float GetFilledLength() const;
  // The value text: "cur/max" rounded when the range is more than 1, else with three decimals.
  CStr ValueText() const;

 private:
  void Clamp();

  float m_curValue = 0.0f;
  float m_minValue = 0.0f;
  float m_maxValue = 0.0f;
  unsigned m_barColor = 0;
  int m_barTexture = -1;
  int m_numOfSteps = 1;
  int m_orientation = 1;
  bool m_drawStringValue = false;
};

int ScriptBarGetMinValue(lua_State* L);
int ScriptBarGetMaxValue(lua_State* L);
int ScriptBarGetCurValue(lua_State* L);
int ScriptBarGetBarColor(lua_State* L);
int ScriptBarSetMinValue(lua_State* L);
int ScriptBarSetMaxValue(lua_State* L);
int ScriptBarSetCurValue(lua_State* L);
int ScriptBarEnableStringValue(lua_State* L);
int ScriptBarSetBarColor(lua_State* L);
int ScriptBarSetOrientation(lua_State* L);
int ScriptBarGetOrientation(lua_State* L);

inline constexpr ScriptEntry kProgressBarScriptEntries[] = {
    {"GetMinValue", 0, &ScriptBarGetMinValue, nullptr, "float", "", ""},
    {"GetMaxValue", 0, &ScriptBarGetMaxValue, nullptr, "float", "", ""},
    {"GetCurValue", 0, &ScriptBarGetCurValue, nullptr, "float", "", ""},
    {"GetBarColor", 0, &ScriptBarGetBarColor, nullptr, "uint", "", ""},
    {"SetMinValue", 0, &ScriptBarSetMinValue, nullptr, "void", "float val", ""},
    {"SetMaxValue", 0, &ScriptBarSetMaxValue, nullptr, "void", "float val", ""},
    {"SetCurValue", 0, &ScriptBarSetCurValue, nullptr, "void", "float val", ""},
    {"EnableStringValue", 0, &ScriptBarEnableStringValue, nullptr, "void", "bool enable", ""},
    {"SetBarColor", 0, &ScriptBarSetBarColor, nullptr, "void", "uint color", ""},
    {"SetOrientation", 0, &ScriptBarSetOrientation, nullptr, "void", "int orient", ""},
    {"GetOrientation", 0, &ScriptBarGetOrientation, nullptr, "int", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ProgressBarWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classProgressBarWnd =
    MakeClass("ProgressBarWnd", sizeof(ProgressBarWnd), &CreateInstance<ProgressBarWnd>, &ProgressBarWndParentClass,
              kProgressBarScriptEntries);
inline Class& ProgressBarWnd::StaticClass() { return g_classProgressBarWnd; }

}  // namespace tln::ui
