#pragma once
// A drop-down list of texts: a selection row that shows the chosen text, a toggle button at
// its right end and a text list that opens under the row. The combo box owns the three parts
// (made by its Create), forwards the list operations to the list, and grows by the open list
// so that the list lies inside it. Before Create every operation gives its neutral value.
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/ListBoxWnd.h"

namespace tln::ui {

class ComboBoxWnd : public Wnd {
 public:
  static constexpr int kToggleId = 5;
  static constexpr int kListId = 6;
  static constexpr unsigned kHandlerSelectionChanged = 17;

  ComboBoxWnd();
  // A new combo box with the defaults: nothing is copied and no parts are made.
  ComboBoxWnd(const ComboBoxWnd& other);
  ~ComboBoxWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The window's attributes, then "maxListHeight" and "state".
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SetPane(const CStr& name) override;
  // A part taken out (a script may remove the list) is no longer the combo box's: without
  // it the combo box gives its neutral values.
  int DetachChild(Object* child) override;
  // Makes the parts; the caption is not used.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // x, y and width; the height follows the selection row and the open list.
  void SetRect(const UIRect& rect) override;
  int OnNotify(Wnd* from, int id, int code, int value) override;
  void SetFontById(int id) override;
  void SetTextColor(unsigned colour) override;
  void SetColor(unsigned colour) override;
  int SetScrollPane(const CStr& name) override;

  virtual bool CreateParts(unsigned style, const UIRect& rect, float maxListHeight, int id);
  virtual UIRect GetSelectionRect() const;
  virtual UIRect GetOpenListRect() const;
  virtual UIRect GetMaxListRect() const;
  virtual UIRect GetOpenRect() const;
  virtual UIRect GetMaxRect() const;
  virtual void SetListMaxHeight(float height);
  virtual void Open() { SetState(1); }
  virtual void Close() { SetState(0); }
  using Wnd::SetFont;
  virtual int SetFont(const CStr& name, float height, int style);
  virtual int AddItem(const CStr& text);
  virtual CStr GetItemText(int index) const;
  virtual void SetItemText(int index, const CStr& text);
  virtual int InsertItem(const CStr& text, int index);
  virtual int RemoveItem(int index);
  virtual int RemoveAllItems();
  virtual int GetCount() const;
  virtual uint32_t GetItemData(int index) const;
  virtual void SetItemData(int index, uint32_t data);
  virtual int GetCurSel() const;
  virtual bool SetCurSel(int index);
  virtual int HitTest(const float point[2]);
  virtual void SetDrawFlags(uint32_t flags);
  virtual uint32_t GetDrawFlags() const;
  virtual int SetToggleButtonImages(int regular, int down, int hover);
  virtual int SetListBackground(int texture);
  virtual int SetSelectionBackground(int texture);
  virtual StringsListBoxWnd* GetList() const { return m_list; }
  virtual ButtonWnd* GetToggleButton() const { return m_toggleButton; }
  virtual Wnd* GetSelectionWnd() const { return m_selectionWnd; }
  virtual void SetButtonSize(float size);
  virtual bool Relayout();
  virtual void ApplyState();
  virtual void UpdateHeight();
  virtual void SetState(int state);
  virtual bool OnSelectionChanged();
  virtual void Toggle();

  bool IsOpen() const { return m_state == 1; }
  float GetListMaxHeight() const { return m_maxListHeight; }
  int GetState() const { return m_state; }

 private:
  bool HasParts() const { return m_created && m_list && m_toggleButton && m_selectionWnd; }

  StringsListBoxWnd* m_list = nullptr;
  ButtonWnd* m_toggleButton = nullptr;
  Wnd* m_selectionWnd = nullptr;
  float m_margin = 2.0f;
  float m_maxListHeight = 100.0f;
  int m_state = 0;
};

int ScriptComboAddItem(lua_State* L);
int ScriptComboGetItem(lua_State* L);
int ScriptComboSetItem(lua_State* L);
int ScriptComboGetCount(lua_State* L);
int ScriptComboGetCurSel(lua_State* L);
int ScriptComboSetCurSel(lua_State* L);
int ScriptComboSetListMaxHeight(lua_State* L);
int ScriptComboSetToggleBtnImaged(lua_State* L);
int ScriptComboSetListBackground(lua_State* L);
int ScriptComboSetSelectionBackground(lua_State* L);
int ScriptComboGetStringList(lua_State* L);
int ScriptComboGetToggleBtn(lua_State* L);
int ScriptComboGetSelWnd(lua_State* L);
int ScriptComboSetBtnSize(lua_State* L);
int ScriptComboRemoveAllItems(lua_State* L);

inline constexpr ScriptEntry kComboBoxScriptEntries[] = {
    {"AddItem", 0, &ScriptComboAddItem, nullptr, nullptr, nullptr, nullptr},
    {"GetItem", 0, &ScriptComboGetItem, nullptr, nullptr, nullptr, nullptr},
    {"SetItem", 0, &ScriptComboSetItem, nullptr, nullptr, nullptr, nullptr},
    {"GetCount", 0, &ScriptComboGetCount, nullptr, nullptr, nullptr, nullptr},
    {"GetCurSel", 0, &ScriptComboGetCurSel, nullptr, nullptr, nullptr, nullptr},
    {"SetCurSel", 0, &ScriptComboSetCurSel, nullptr, nullptr, nullptr, nullptr},
    {"SetListMaxHeight", 0, &ScriptComboSetListMaxHeight, nullptr, nullptr, nullptr, nullptr},
    {"SetToggleBtnImaged", 0, &ScriptComboSetToggleBtnImaged, nullptr, nullptr, nullptr, nullptr},
    {"SetListBackground", 0, &ScriptComboSetListBackground, nullptr, nullptr, nullptr, nullptr},
    {"SetSelectionBackground", 0, &ScriptComboSetSelectionBackground, nullptr, nullptr, nullptr, nullptr},
    {"GetStringList", 0, &ScriptComboGetStringList, nullptr, nullptr, nullptr, nullptr},
    {"GetToggleBtn", 0, &ScriptComboGetToggleBtn, nullptr, nullptr, nullptr, nullptr},
    {"GetSelWnd", 0, &ScriptComboGetSelWnd, nullptr, nullptr, nullptr, nullptr},
    {"SetBtnSize", 0, &ScriptComboSetBtnSize, nullptr, nullptr, nullptr, nullptr},
    {"RemoveAllItems", 0, &ScriptComboRemoveAllItems, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ComboBoxWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classComboBoxWnd = MakeClass("ComboBoxWnd", sizeof(ComboBoxWnd), &CreateInstance<ComboBoxWnd>,
                                                      &ComboBoxWndParentClass, kComboBoxScriptEntries);
inline Class& ComboBoxWnd::StaticClass() { return g_classComboBoxWnd; }

}  // namespace tln::ui
