#pragma once
// A tab control: one glyph button per tab in a row along the top (sized to its caption, or of
// one fixed size in glyph mode), the pages shown one at a time below it as the control's only
// page child, and the hint of the shown tab under the row.
#include <vector>

#include "engine/ui/ButtonWnd.h"
#include "engine/ui/GfxServer.h"

namespace tln::ui {

struct TabDesc {
  CStr caption;
  CStr hint;
  int glyph = -1;
  int disabledGlyph = -1;
  int extra = 0;
};

struct Tab {
  int index = 0;
  Wnd* page = nullptr;  // holds one reference
  CStr caption;
  CStr hint;
  int glyph = -1;
  int disabledGlyph = -1;
  int extra = 0;
};

// The two kinds of layout: caption tabs and fixed-size glyph tabs.
TabLayout CaptionTabLayout(float minWidth, float maxWidth, float height, float spacing, float glyphSize, int align);
TabLayout GlyphTabLayout(float size, float height, float spacing, int align);

class TabWnd : public Wnd {
 public:
  static constexpr int kFirstButtonId = 500;

  TabWnd();
  // A new control with the defaults: no tabs are copied.
  TabWnd(const TabWnd& other);
  ~TabWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // Client edges on all four sides and the click notification.
  bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id) override;
  // The top edge leaves room for the tab row (and a line of hint in caption mode).
  void SetClientEdges(float left, float top, float right, float bottom) override;
  void DrawBackground(DrawContext& context, unsigned colour) override;
  // The hint of the shown tab (caption mode).
  bool DrawText(DrawContext& context) override;
  int OnKey(unsigned key, int scanCode, int pressed) override;
  int OnNotify(Wnd* from, int id, int code, int value) override;
  // A tab button taken out (a script may remove any child) is no longer the control's: its
  // tab stays, without a button. A page taken out stays the tab's: the control holds it.
  int DetachChild(Object* child) override;

  // Centres a page in the client area, clipped to it where it is larger.
  virtual void FitPage(Wnd* page);

  // The new tab's index, or -1 (no page, or no button could be made).
  int AddTab(Wnd* page, const TabDesc& desc);
  // The previous index; out of range or the shown tab changes nothing.
  int SelectTab(int index);
  Tab* GetTab(int index) const { return IsValidIndex(index) ? m_tabs[static_cast<size_t>(index)] : nullptr; }
  int GetTabCount() const { return static_cast<int>(m_tabs.size()); }
  bool IsValidIndex(int index) const { return index >= 0 && index < GetTabCount(); }
  // Null when the button was taken out.
  GlyphButton* GetTabButton(int index) const {
    return IsValidIndex(index) ? m_tabButtons[static_cast<size_t>(index)] : nullptr;
  }
  int GetCurrent() const { return m_current; }
  const TabLayout& GetLayout() const { return m_layout; }
  void SetLayout(const TabLayout& layout);
  void GetTabSize(int index, float* width, float* height);
  float GetTabPos(int index) const;
  void NotifyChanging(int index);
  void NotifyChanged(int previous);

 private:
  bool CreateTabButton(int index);
  float PaneFrameValue(bool roundCorner) const;

  std::vector<Tab*> m_tabs;
  std::vector<GlyphButton*> m_tabButtons;
  int m_current = -1;
  TabLayout m_layout;
  float m_hintTop = 5.0f;
  float m_edge = 10.0f;
  float m_tabEdge = 5.0f;
};

inline const Class* TabWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classTabWnd = MakeClass("TabWnd", sizeof(TabWnd), &CreateInstance<TabWnd>, &TabWndParentClass);
inline Class& TabWnd::StaticClass() { return g_classTabWnd; }

}  // namespace tln::ui
