#pragma once
// The push buttons of the widget set: a clickable window, plain or drawn from three images
// (normal, mouse over, pressed); a check box or toggle button; and a button with a small
// picture left of its caption, which also makes the standard OK / Cancel / Yes / No buttons.
// Clicks reach the parent as notification code 1, on the release of the mouse button, Enter
// or Space. Every texture a button stores holds one renderer reference while it is stored.
#include "engine/ui/Wnd.h"

namespace tln::ui {

class ButtonWnd : public Wnd {
 public:
  ButtonWnd();
  // The window part as a window copy gives it; the button's own fields take their defaults.
  ButtonWnd(const ButtonWnd& other);
  ~ButtonWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The window's attributes, then "btnIsImaged" and, when imaged, the three image files.
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // Adds the click notification style.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // The image of the current look; nothing without images.
  void DrawBackground(DrawContext& context, unsigned colour) override;
  bool OnMouseIn() override;
  bool OnMouseOut() override;
  // Enter and Space press and release the button; a disabled button swallows every key.
  int OnKey(unsigned key, int scanCode, int pressed) override;
  bool OnKillFocus() override;
  bool OnSetFocus() override;

  // Replaces the images (and the background texture) by regular, down and hover; a down or
  // hover handle below 0 takes the regular one. 1.
  int SetImages(int regular, int down, int hover);
  // Gives back the references of the images when imaged.
  void ReleaseImages();
  bool IsImaged() const { return m_imaged != 0; }
  bool IsHover() const { return m_hover != 0; }
  int GetImageRegular() const { return m_imageRegular; }
  int GetImageIn() const { return m_imageIn; }
  int GetImageDown() const { return m_imageDown; }

 protected:
  // The image of a look: pressed, else mouse over (enabled only), else regular.
  int CurrentImage() const;

  int m_imaged = 0;
  int m_hover = 0;
  int m_imageRegular = -1;
  int m_imageIn = -1;
  int m_imageDown = -1;

 private:
  void SetDefaults();
};

class CheckWnd : public ButtonWnd {
 public:
  // 0: a square box left of the caption; any other value: the whole window shows the state.
  enum CheckWndStyles : int { kBoxStyle = 0, kToggleStyle = 1 };

  CheckWnd();
  CheckWnd(const CheckWnd& other);
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  void DrawBackground(DrawContext& context, unsigned colour) override;
  // The state's background, then the caption (right of the box in box style).
  bool Paint(DrawContext& context) override;
  // A press toggles the state; the click follows on the release.
  bool OnLButton(int down, const float point[2]) override;

  // Stores the state and calls script handler 14 with (window, checked).
  void SetCheck(bool checked);
  bool GetCheck() const { return m_checked != 0; }
  void SetCheckStyle(int style) { m_checkStyle = style; }
  int GetCheckStyle() const { return m_checkStyle; }

 private:
  void SetDefaults();

  int m_checked = 0;
  int m_checkStyle = kBoxStyle;
};

class GlyphButton : public ButtonWnd {
 public:
  // The standard kinds: OK, Cancel, Yes, No and a plain button.
  enum Kind : int { kOk = 0, kCancel = 1, kYes = 2, kNo = 3, kPlainKind = 4 };

  GlyphButton();
  GlyphButton(const GlyphButton& other);
  ~GlyphButton() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  using ButtonWnd::Create;
  // Without a glyph it paints as a button; otherwise background, glyph, then the caption.
  bool Paint(DrawContext& context) override;

  // The standard button of a kind 0 .. 4 (caption, glyph of the theme, id); false outside.
  virtual bool CreateStandard(const UIRect& rect, int kind);
  virtual bool Create(unsigned style, const UIRect& rect, int kind, const CStr& caption, int id, int glyph,
                      int disabledGlyph);
  // Create with both files loaded as textures.
  virtual bool CreateFromFiles(unsigned style, const UIRect& rect, int kind, const CStr& caption, int id,
                               const CStr& glyphFile, const CStr& disabledGlyphFile);

  // Replaces the glyphs by the two files' textures; true when the glyph loaded.
  bool SetGlyphFiles(const CStr& file, const CStr& disabledFile);
  // Replaces the glyphs, taking a reference on each valid handle.
  void SetGlyphs(int glyph, int disabledGlyph);
  // Resizes the button around its caption and glyph, at most maxWidth for the caption,
  // keeping its centre.
  void AutoSize(int maxWidth);
  int GetGlyph() const { return m_glyph; }
  int GetDisabledGlyph() const { return m_disabledGlyph; }
  float GetGlyphSize() const { return m_glyphSize; }
  void SetGlyphSize(float size) { m_glyphSize = size; }
  float GetGlyphGap() const { return m_glyphGap; }

 private:
  void SetDefaults();
  void ReleaseGlyphs();

  int m_glyph = -1;
  int m_disabledGlyph = -1;
  float m_glyphSize = 15.0f;
  float m_glyphGap = 5.0f;
};

int ScriptButtonSetImaged(lua_State* L);
int ScriptButtonIsImaged(lua_State* L);
int ScriptButtonGetImageRegular(lua_State* L);
int ScriptButtonGetImageDown(lua_State* L);
int ScriptButtonGetImageIn(lua_State* L);
int ScriptCheckGetCheck(lua_State* L);
int ScriptCheckSetCheck(lua_State* L);
int ScriptCheckSetCheckStyle(lua_State* L);
int ScriptCheckGetCheckStyle(lua_State* L);

inline constexpr ScriptEntry kButtonWndScriptEntries[] = {
    {"SetImaged", 0, &ScriptButtonSetImaged, nullptr, "int", "TexHandle regular, TexHandle down, TexHandle hover", ""},
    {"IsImaged", 0, &ScriptButtonIsImaged, nullptr, "bool", "", ""},
    {"GetImageRegular", 0, &ScriptButtonGetImageRegular, nullptr, "TexHandle", "", ""},
    {"GetImageDown", 0, &ScriptButtonGetImageDown, nullptr, "TexHandle", "", ""},
    {"GetImageIn", 0, &ScriptButtonGetImageIn, nullptr, "TexHandle", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline constexpr ScriptEntry kCheckWndScriptEntries[] = {
    {"GetCheck", 0, &ScriptCheckGetCheck, nullptr, "bool", "", ""},
    {"SetCheck", 0, &ScriptCheckSetCheck, nullptr, "void", "bool checked", ""},
    {"SetCheckStyle", 0, &ScriptCheckSetCheckStyle, nullptr, "void", "CheckWnd::CheckWndStyles style", ""},
    {"GetCheckStyle", 0, &ScriptCheckGetCheckStyle, nullptr, "int", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ButtonWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classButtonWnd =
    MakeClass("ButtonWnd", sizeof(ButtonWnd), &CreateInstance<ButtonWnd>, &ButtonWndParentClass, kButtonWndScriptEntries);
inline Class& ButtonWnd::StaticClass() { return g_classButtonWnd; }

inline const Class* ButtonWndChildParentClass() { return &ButtonWnd::StaticClass(); }
inline constinit Class g_classCheckWnd =
    MakeClass("CheckWnd", sizeof(CheckWnd), &CreateInstance<CheckWnd>, &ButtonWndChildParentClass, kCheckWndScriptEntries);
inline Class& CheckWnd::StaticClass() { return g_classCheckWnd; }

inline constinit Class g_classGlyphButton =
    MakeClass("GlyphButton", sizeof(GlyphButton), &CreateInstance<GlyphButton>, &ButtonWndChildParentClass);
inline Class& GlyphButton::StaticClass() { return g_classGlyphButton; }

}  // namespace tln::ui
