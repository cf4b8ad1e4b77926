/*
 * Keeps a path of open items, m_open, that starts at the private m_root, and treats the children
 * of each entry as one column. SetItems hangs the caller's tree under m_root and lays out the
 * first column; OnMouseMove rebuilds the path when the hot item changes, and Paint and ItemAt read
 * the rectangles LayoutColumn stored in the items. An item must be in m_open before its children
 * are laid out, since the widths along the path give the new column's x.
 */
#include "engine/ui/MenuWnd.h"

#include <algorithm>
#include <new>

#include "engine/ui/GfxServer.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"

namespace tln::ui {

namespace {

constexpr unsigned kMenuStyle = 0x1240;

// The right and bottom edges are excluded, so a point on the border between two stacked items hits
// just the lower one.
bool Contains(const UIRect& r, const float p[2]) {
  return p[0] >= r.x && p[1] >= r.y && p[0] < r.x + r.width && p[1] < r.y + r.height;
}

}  // namespace

MenuWnd::MenuWnd() {
  ModalWnd::Create(CStr(), 0, UIRect{}, 0);
  // Replaces the whole style: bit 0x4000 is not in it, so the Tab branch of ModalWnd::OnKey does
  // not run for a menu.
  m_style = kMenuStyle;
}

// The item tree, the open path and the hot item are not copied; the new menu is empty until
// SetItems.
MenuWnd::MenuWnd(const MenuWnd& other) : ModalWnd(other) {
  ModalWnd::Create(CStr(), 0, UIRect{}, 0);
  m_style = kMenuStyle;
}

Object* MenuWnd::Clone() const { return new (std::nothrow) MenuWnd(*this); }

bool MenuWnd::IsModalNow() const {
  const WndStation* station = GetWndStation();
  return station && station->IsModal(this);
}

void MenuWnd::SetItems(MenuItem* first) {
  m_root = MenuItem{};
  m_root.firstChild = first;
  // The old pointer may lead into the tree that was just replaced.
  m_hot = nullptr;
  Reopen();
}

void MenuWnd::Reopen() {
  m_open.assign(1, &m_root);
  LayoutColumn(&m_root);
  LayoutColumn(m_root.firstChild);
}

void MenuWnd::LayoutColumn(MenuItem* first) {
  const StationHost* host = GetStationHost();
  const GfxServer* gfx = FindGfxServer();
  float y = 0.0f, widest = 0.0f;
  for (MenuItem* item = first; item; item = item->next) {
    item->text = host && host->localizeText ? host->localizeText(item->caption) : item->caption;
    float w = 0, h = 0;
    if (!item->text.IsEmpty() && gfx) {
      gfx->GetTextExtent(item->text, 0, 0, 0, &w, &h);
      w += 8;
      h += 2;
    }
    widest = std::max(widest, w);
    item->rect = UIRect{0, y, 0, h};
    y += h;
  }
  float columnX = 0.0f;
  // An open item is as wide as its column, so the sum is where the next column starts: with a root
  // of width 0 and an open item of width 60, x is 60.
  for (const MenuItem* open : m_open) columnX += open->rect.width;
  // A sub-menu starts level with the item that opened it.
  const float offsetY = first && first->parent ? first->parent->rect.y : 0.0f;
  for (MenuItem* item = first; item; item = item->next) {
    item->rect.x = columnX;
    item->rect.width = widest;
    item->rect.y += offsetY;
  }
  float right = 0.0f, bottom = 0.0f;
  for (const MenuItem* open : m_open) {
    for (const MenuItem* item = open->firstChild; item; item = item->next) {
      right = std::max(right, item->rect.x + item->rect.width);
      bottom = std::max(bottom, item->rect.y + item->rect.height);
    }
  }
  m_rect = UIRect{0, 0, right, bottom};
}

MenuItem* MenuWnd::ItemAt(const float point[2]) const {
  for (const MenuItem* open : m_open) {
    for (MenuItem* item = open->firstChild; item; item = item->next) {
      if (Contains(item->rect, point)) return item;
    }
  }
  return nullptr;
}

bool MenuWnd::OnMouseMove(const float point[2], const float delta[2]) {
  if (!IsModalNow()) return Wnd::OnMouseMove(point, delta);
  MenuItem* found = ItemAt(point);
  if (found != m_hot) {
    m_open.assign(1, &m_root);
    if (found) {
      std::vector<MenuItem*> path;
      // Climbing gives the innermost ancestor first, hence the reversed insert: for C under B
      // under A, path is B, A and m_open becomes root, A, B. Sub-menu items need their parent
      // links set for this.
      for (MenuItem* a = found->parent; a && a != &m_root; a = a->parent) path.push_back(a);
      m_open.insert(m_open.end(), path.rbegin(), path.rend());
      if (found->firstChild) {
        m_open.push_back(found);
        LayoutColumn(found->firstChild);
      }
    }
    m_hot = found;
  }
  return Wnd::OnMouseMove(point, delta);
}

bool MenuWnd::OnLButton(int down, const float point[2]) {
  if (down == 1) {
    if (!IsModalNow()) {
      if (WndStation* station = GetWndStation()) station->DoModal(this);
    }
  } else if (down == 0 && m_pressed) {
    const float still[2] = {0.0f, 0.0f};
    // Brings m_hot up to date with the release point before it is read below.
    OnMouseMove(point, still);
    Close(0);
    // Only a leaf posts its command: a release outside every item, or in an empty menu, only
    // closes.
    if (m_hot && !m_hot->firstChild) {
      const StationHost* host = GetStationHost();
      if (host && host->postEvent) host->postEvent(m_hot->command, 0, 0, 0, 0);
    }
  }
  m_pressed = down != 0;
  return Wnd::OnLButton(down, point);
}

bool MenuWnd::OnMouseOut() {
  // A release that follows the mouse leaving the window then neither closes the menu nor posts a
  // command.
  m_pressed = false;
  return ModalWnd::OnMouseOut();
}

bool MenuWnd::OnBeginModal() {
  Reopen();
  return ModalWnd::OnBeginModal();
}

bool MenuWnd::CanClose() {
  // Folds the menu back to its first column; the layout call also shrinks m_rect to it.
  m_open.assign(1, &m_root);
  LayoutColumn(&m_root);
  return true;
}

bool MenuWnd::Paint(DrawContext& context) {
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return true;
  if (IsModalNow()) {
    for (const MenuItem* open : m_open) {
      for (const MenuItem* item = open->firstChild; item; item = item->next) {
        gfx->DrawColorRect(context, item->rect, item == m_hot ? kHotColour : kItemColour);
      }
    }
    return true;
  }
  const unsigned colour = m_mouseIn && IsEnabled() ? kMouseOverColour : kIdleColour;
  for (const MenuItem* item = m_root.firstChild; item; item = item->next) gfx->DrawColorRect(context, item->rect, colour);
  return true;
}

}  // namespace tln::ui
