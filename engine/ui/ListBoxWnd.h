#pragma once
// The list boxes: a vertical list of items of one type with one selected item, a vertical
// scroll bar, mouse, wheel and key selection, optional item backgrounds and script access.
// One template holds all of it but the four item operations (measure, draw, release,
// compare); the three list classes supply them for windows the list owns, texts, and
// formatted lines. Items are laid out lazily, by every paint, hit test and item change.
// Indices outside the list are refused: reads give an empty value, changes change nothing.
#include <cstdint>
#include <vector>

#include "engine/ui/ScrollWnd.h"

namespace tln::ui {

// A line of the formatted list: its colour, text and format; the text box keeps two more
// values and a flag with it.
struct FormattedLine {
  unsigned colour = 0;
  CStr text;
  int value0 = 0;
  int value1 = 0;
  unsigned format = 0;
  uint8_t flag = 0;
};

template <class T>
struct ListBoxItem {
  T value{};
  uint32_t data = 0;
  UIRect rect;
  int laidOut = 0;
  float posX = 0.0f;
  float posY = 0.0f;
};

// Selection change notifications carry (new << 16) | (old & 0xFFFF).
inline int SelectionValue(int now, int old) {
  return static_cast<int>(static_cast<uint32_t>(now) << 16 | (static_cast<uint32_t>(old) & 0xFFFFu));
}

template <class T>
class ListBoxWnd : public Wnd {
 public:
  // The default style of a list created with style 0.
  static constexpr unsigned kListStyle = 0x63240;
  // drawFlags value: the selected item gets no highlight.
  static constexpr uint32_t kNoHighlight = 1;

  ListBoxWnd();
  // The window part as a window copy gives it, with its scroll bar; no items.
  ListBoxWnd(const ListBoxWnd& other);
  ~ListBoxWnd() override = default;

  // The window (its caption stays empty) and its vertical scroll bar.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // The client area leaves out the scroll bar.
  UIRect* GetClientRect(UIRect* out) const override;
  void SetRect(const UIRect& rect) override;
  bool Paint(DrawContext& context) override;
  bool OnLButton(int down, const float point[2]) override;
  // Reported only when both clicks hit the same item.
  bool OnDoubleClick(const float first[2], const float second[2]) override;
  bool OnMouseWheel(int delta, const float point[2]) override;
  // Up (27) and Down (28) move the selection.
  int OnKey(unsigned key, int scanCode, int pressed) override;
  int SetScrollPane(const CStr& name) override;

  virtual int MeasureItem(int index, UIRect* out) = 0;
  virtual int DrawItem(int index, const float pos[2], DrawContext& context) = 0;
  // Called before an item is removed or its value replaced.
  virtual int ReleaseItem(int index) = 0;
  virtual int CompareItems(int a, int b) = 0;
  // -1 clears the selection; other indices outside the list are ignored.
  virtual void SetCurSel(int index);
  // The caller's textures: the list takes no reference.
  virtual void SetItemBackgrounds(int itemTexture, int selectionTexture);

  int AddItem(T value);
  // Before index; a negative index or one past the end appends.
  int InsertItem(T value, int index);
  int RemoveItem(int index);
  int RemoveAllItems();
  // An empty value outside the list.
  T GetItem(int index) const;
  void SetItemData(int index, uint32_t data);
  uint32_t GetItemData(int index) const;
  int GetCount() const { return static_cast<int>(m_items.size()); }
  int GetCurSel() const { return m_curSel; }
  void SetDrawFlags(uint32_t flags) { m_drawFlags = flags; }
  uint32_t GetDrawFlags() const { return m_drawFlags; }
  void SetWidthDecrease(float decrease) { m_widthDecrease = decrease; }
  void RecalcLayout();
  void RecalcLayoutAll();
  // The item under a list-local point, -1 for none.
  int HitTest(const float point[2]);
  // The scroll bars' positions in content units, 0 for a missing bar.
  void GetScrollOffsets(float* h, float* v) const;
  void LayoutScrollBar();
  const ListBoxItem<T>* Item(int index) const { return Valid(index) ? &m_items[static_cast<size_t>(index)] : nullptr; }
  ScrollWnd* GetVScroll() const;
  int GetItemBackground() const { return m_itemBackground; }
  int GetSelectionBackground() const { return m_selectionBackground; }

 protected:
  bool Valid(int index) const { return index >= 0 && index < GetCount(); }
  // The first item whose bottom lies below a content height (items lie in order).
  int FirstItemBelow(float contentY) const;
  // Whether the paint may pass over items wholly outside the client area.
  virtual bool SkipsHiddenItems() const { return false; }
  void MarkFrom(int index);

  std::vector<ListBoxItem<T>> m_items;
  int m_curSel = -1;
  uint32_t m_drawFlags = 0;
  float m_widthDecrease = 0.0f;
  int m_itemBackground = -1;
  int m_selectionBackground = -1;
  // Some item is not laid out; otherwise the last layout's sizes stand.
  bool m_layoutDirty = true;

 private:
  float ScrollBarWidth() const;

  float m_contentHeight = 0.0f;
  float m_contentWidth = 0.0f;
};

class WndsListBoxWnd : public ListBoxWnd<Wnd*> {
 public:
  WndsListBoxWnd() = default;
  // Every item window is deleted.
  ~WndsListBoxWnd() override;
  TLN_DECLARE_CLASS()

  // A new, empty list.
  Object* Clone() const override;
  int MeasureItem(int index, UIRect* out) override;
  int DrawItem(int index, const float pos[2], DrawContext& context) override;
  int ReleaseItem(int index) override;
  int CompareItems(int a, int b) override;
  // Whether the window may become an item: not the list itself, its station or an ancestor
  // of it, nor a window the list already holds.
  bool CanHold(const Wnd* w) const;
};

// The text lists: items measured in the window's font, drawn as text for the rest of the
// client area (control codes drawn as characters) and compared by their text. A copy keeps the
// items and the list fields.
template <class T>
class TextListBoxWnd : public ListBoxWnd<T> {
 public:
  TextListBoxWnd() { this->m_fontId = 1; }
  TextListBoxWnd(const TextListBoxWnd& other);

  int MeasureItem(int index, UIRect* out) override;
  int DrawItem(int index, const float pos[2], DrawContext& context) override;
  int ReleaseItem(int) override { return 1; }
  int CompareItems(int a, int b) override;

 protected:
  bool SkipsHiddenItems() const override { return true; }
};

class StringsListBoxWnd : public TextListBoxWnd<CStr> {
 public:
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // Replaces the text (laid out again at the next layout).
  void SetItemText(int index, const CStr& text);
  // The item's rectangle in the client area's scrolled coordinates; zero outside the list.
  UIRect GetItemRect(int index) const;
};

class FormattedStringsListBoxWnd : public TextListBoxWnd<FormattedLine> {
 public:
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // Also every line's colour or format.
  void SetTextColor(unsigned colour) override;
  void SetFormatMode(int mode) override;
};

extern template class ListBoxWnd<Wnd*>;
extern template class ListBoxWnd<CStr>;
extern template class ListBoxWnd<FormattedLine>;
extern template class TextListBoxWnd<CStr>;
extern template class TextListBoxWnd<FormattedLine>;

int ScriptWndsListAddItem(lua_State* L);
int ScriptWndsListInsertItem(lua_State* L);
int ScriptWndsListGetItem(lua_State* L);
int ScriptWndsListSetItemData(lua_State* L);
int ScriptWndsListGetItemData(lua_State* L);
int ScriptWndsListRemoveItem(lua_State* L);
int ScriptWndsListRemoveAllItems(lua_State* L);
int ScriptWndsListGetCount(lua_State* L);
int ScriptWndsListGetCurSel(lua_State* L);
int ScriptWndsListSetCurSel(lua_State* L);
int ScriptWndsListRecalcLayout(lua_State* L);
int ScriptWndsListRecalcLayoutAll(lua_State* L);
int ScriptWndsListSetDrawFlags(lua_State* L);
int ScriptStringsListAddItem(lua_State* L);
int ScriptStringsListInsertItem(lua_State* L);
int ScriptStringsListGetItem(lua_State* L);
int ScriptStringsListSetItemData(lua_State* L);
int ScriptStringsListGetItemData(lua_State* L);
int ScriptStringsListRemoveItem(lua_State* L);
int ScriptStringsListRemoveAllItems(lua_State* L);
int ScriptStringsListGetCount(lua_State* L);
int ScriptStringsListGetCurSel(lua_State* L);
int ScriptStringsListSetCurSel(lua_State* L);
int ScriptStringsListRecalcLayout(lua_State* L);
int ScriptStringsListSetWidthDecrease(lua_State* L);
int ScriptStringsListSetItemBackground(lua_State* L);

inline constexpr ScriptEntry kWndsListBoxScriptEntries[] = {
    {"AddItem", 0, &ScriptWndsListAddItem, nullptr, "int", "Wnd* w", ""},
    {"InsertItem", 0, &ScriptWndsListInsertItem, nullptr, "int", "Wnd* w, int idx", ""},
    {"GetItem", 0, &ScriptWndsListGetItem, nullptr, "Wnd*", "int idx", ""},
    {"SetItemData", 0, &ScriptWndsListSetItemData, nullptr, "void", "int idx, uint data", ""},
    {"GetItemData", 0, &ScriptWndsListGetItemData, nullptr, "uint", "int idx", ""},
    {"RemoveItem", 0, &ScriptWndsListRemoveItem, nullptr, "int", "int idx", ""},
    {"RemoveAllItems", 0, &ScriptWndsListRemoveAllItems, nullptr, "int", "", ""},
    {"GetCount", 0, &ScriptWndsListGetCount, nullptr, "int", "", ""},
    {"GetCurSel", 0, &ScriptWndsListGetCurSel, nullptr, "int", "", ""},
    {"SetCurSel", 0, &ScriptWndsListSetCurSel, nullptr, "void", "int idx", ""},
    {"RecalcLayout", 0, &ScriptWndsListRecalcLayout, nullptr, "void", "", ""},
    {"RecalcLayoutAll", 0, &ScriptWndsListRecalcLayoutAll, nullptr, "void", "", ""},
    {"SetDrawFlags", 0, &ScriptWndsListSetDrawFlags, nullptr, "void", "uint flags", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline constexpr ScriptEntry kStringsListBoxScriptEntries[] = {
    {"AddItem", 0, &ScriptStringsListAddItem, nullptr, "int", "CStr str", ""},
    {"InsertItem", 0, &ScriptStringsListInsertItem, nullptr, "int", "CStr str, int idx", ""},
    {"GetItem", 0, &ScriptStringsListGetItem, nullptr, "const char*", "int idx", ""},
    {"SetItemData", 0, &ScriptStringsListSetItemData, nullptr, "void", "int idx, uint data", ""},
    {"GetItemData", 0, &ScriptStringsListGetItemData, nullptr, "uint", "int idx", ""},
    {"RemoveItem", 0, &ScriptStringsListRemoveItem, nullptr, "int", "int idx", ""},
    {"RemoveAllItems", 0, &ScriptStringsListRemoveAllItems, nullptr, "int", "", ""},
    {"GetCount", 0, &ScriptStringsListGetCount, nullptr, "int", "", ""},
    {"GetCurSel", 0, &ScriptStringsListGetCurSel, nullptr, "int", "", ""},
    {"SetCurSel", 0, &ScriptStringsListSetCurSel, nullptr, "void", "int idx", ""},
    {"RecalcLayout", 0, &ScriptStringsListRecalcLayout, nullptr, "void", "", ""},
    {"SetWidthDecrease", 0, &ScriptStringsListSetWidthDecrease, nullptr, "void", "float", ""},
    {"SetItemBackground", 0, &ScriptStringsListSetItemBackground, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ListBoxParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classWndsListBoxWnd = MakeClass("WndsListBoxWnd", sizeof(Wnd), &CreateInstance<WndsListBoxWnd>,
                                                         &ListBoxParentClass, kWndsListBoxScriptEntries);
inline Class& WndsListBoxWnd::StaticClass() { return g_classWndsListBoxWnd; }
inline constinit Class g_classStringsListBoxWnd = MakeClass(
    "StringsListBoxWnd", sizeof(Wnd), &CreateInstance<StringsListBoxWnd>, &ListBoxParentClass, kStringsListBoxScriptEntries);
inline Class& StringsListBoxWnd::StaticClass() { return g_classStringsListBoxWnd; }
inline constinit Class g_classFormattedStringsListBoxWnd = MakeClass(
    "FormattedStringsListBoxWnd", sizeof(Wnd), &CreateInstance<FormattedStringsListBoxWnd>, &ListBoxParentClass);
inline Class& FormattedStringsListBoxWnd::StaticClass() { return g_classFormattedStringsListBoxWnd; }

}  // namespace tln::ui
