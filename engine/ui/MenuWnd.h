#pragma once
// A cascading pop-up menu: columns of items opened under the mouse along the path to the item
// under it; releasing the button over an item without a sub-menu closes the menu and posts the
// item's command as an application event (four zero values). The item tree is the caller's.
#include <vector>

#include "engine/ui/ModalWnd.h"

namespace tln::ui {

struct MenuItem {
  MenuItem* next = nullptr;
  MenuItem* firstChild = nullptr;  // the sub-menu
  MenuItem* parent = nullptr;
  CStr caption;  // a localisation key
  CStr text;     // the localised caption
  int command = 0;
  UIRect rect;   // in the menu window's coordinates
};

class MenuWnd : public ModalWnd {
 public:
  static constexpr unsigned kHotColour = 0xFF008F00u;
  static constexpr unsigned kItemColour = 0xFF7F7F7Fu;
  static constexpr unsigned kMouseOverColour = 0xFF8F4F00u;
  static constexpr unsigned kIdleColour = 0xFF505050u;

  MenuWnd();
  MenuWnd(const MenuWnd& other);
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // While modal every item of the open columns, the hot one marked; otherwise the top-level
  // items. No texts are drawn.
  bool Paint(DrawContext& context) override;
  bool OnMouseOut() override;
  bool OnMouseMove(const float point[2], const float delta[2]) override;
  bool OnLButton(int down, const float point[2]) override;
  bool OnBeginModal() override;
  bool CanClose() override;

  void SetItems(MenuItem* first);
  void Reopen();
  void LayoutColumn(MenuItem* first);
  MenuItem* GetHot() const { return m_hot; }
  const std::vector<MenuItem*>& GetOpen() const { return m_open; }
  MenuItem* GetRoot() { return &m_root; }

 private:
  MenuItem* ItemAt(const float point[2]) const;
  bool IsModalNow() const;

  bool m_pressed = false;
  std::vector<MenuItem*> m_open;
  MenuItem* m_hot = nullptr;
  MenuItem m_root;
};

inline const Class* MenuWndParentClass() { return &ModalWnd::StaticClass(); }
inline constinit Class g_classMenuWnd =
    MakeClass("MenuWnd", sizeof(MenuWnd), &CreateInstance<MenuWnd>, &MenuWndParentClass);
inline Class& MenuWnd::StaticClass() { return g_classMenuWnd; }

}  // namespace tln::ui
