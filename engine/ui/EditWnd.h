#pragma once
// The text widgets: a one-line entry field that appends typed characters to its caption,
// deletes the last one on Backspace, can take digits only, reports every change to its
// parent and shows a blinking underscore caret while it has the focus; and a read-only text
// box whose caption, lines split at "|", is shown through the formatted list box, wrapped to
// its client width, scrolled by percentage from scripts.
#include "engine/ui/ListBoxWnd.h"

namespace tln::ui {

class EditWnd : public Wnd {
 public:
  // Style bit of a field that takes the digits 0 to 9 only.
  static constexpr unsigned kDigitsOnly = 0x80;

  EditWnd();
  EditWnd(const EditWnd& other);
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // Adds the click notification style.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // The caption, then the caret in the second half of every second while focused.
  bool Paint(DrawContext& context) override;
  // One line, never wrapped: a text wider than the field is moved left so that its end and
  // the caret stay in view.
  bool DrawText(DrawContext& context) override;
  // Typing; Escape, Tab and Enter are left to the dialog or parent.
  int OnKey(unsigned key, int scanCode, int pressed) override;

  // How far the text is moved left in a client area that wide: what its width and the
  // caret's exceed it by.
  float TextShift(float clientWidth) const;

 private:
  void SetDefaults();
};

class TextBoxWnd : public FormattedStringsListBoxWnd {
 public:
  TextBoxWnd();
  TextBoxWnd(const TextBoxWnd& other);
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The list with its scroll bar and no selection highlight, then the caption.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // Stores the caption and empties the lines; they are made again before the next paint.
  bool SetText(const CStr& text) override;
  // The lines of a changed caption, then the list's paint.
  bool Paint(DrawContext& context) override;

  // The text alone on an empty caption, else the caption, "|" and the text.
  void AppendText(const CStr& text);
  // Scrolls to percent of the range (above 100 or below 0: 100); false without a bar.
  bool SetVScrollToPercent(int percent);
  // The caption's lines, split at "|" and wrapped to the client width in the window's font,
  // in the text colour and format mode 3, when the caption changed since they were made.
  void UpdateLines();

 private:
  bool m_linesStale = true;
};

int ScriptTextBoxAddText(lua_State* L);
int ScriptTextBoxSetVScrollToPos(lua_State* L);

inline constexpr ScriptEntry kTextBoxScriptEntries[] = {
    {"AddText", 0, &ScriptTextBoxAddText, nullptr, "void", "CStr", ""},
    {"SetVScrollToPos", 0, &ScriptTextBoxSetVScrollToPos, nullptr, "int", "int", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* EditWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classEditWnd =
    MakeClass("EditWnd", sizeof(EditWnd), &CreateInstance<EditWnd>, &EditWndParentClass);
inline Class& EditWnd::StaticClass() { return g_classEditWnd; }

inline const Class* TextBoxWndParentClass() { return &FormattedStringsListBoxWnd::StaticClass(); }
inline constinit Class g_classTextBoxWnd =
    MakeClass("TextBoxWnd", sizeof(TextBoxWnd), &CreateInstance<TextBoxWnd>, &TextBoxWndParentClass, kTextBoxScriptEntries);
inline Class& TextBoxWnd::StaticClass() { return g_classTextBoxWnd; }

}  // namespace tln::ui
