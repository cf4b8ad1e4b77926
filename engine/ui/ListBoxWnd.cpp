/*
 * Keeps a vertical list of items, places them one under another, paints them at the scrolled
 * position and turns input into a selection. Item changes mark what needs measuring through
 * laidOut and m_layoutDirty, and RecalcLayout measures only that, so it has to run before
 * positions are used for painting or hit testing. Clicks, wheel and keys all end in SetCurSel,
 * which informs the station and the script handler and scrolls to the item. The derived classes
 * supply the item operations, and the Lua functions at the end convert their arguments and call
 * the same public methods.
 */
#include "engine/ui/ListBoxWnd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Kernel.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/WndStation.h"

namespace tln::ui {

namespace {

constexpr unsigned kHandlerSelect = 17;
constexpr unsigned kKeyUp = 27;
constexpr unsigned kKeyDown = 28;
constexpr int kMeasureLimit = 10000;
constexpr unsigned kSelectedItemColour = 0xFFFFFF00u;

// Clamps to 0..count-1. An empty list would give -1 for an index of 0 or more, so callers make
// sure there are items first.
int Limit(int index, int count) { return index < 0 ? 0 : (index > count - 1 ? count - 1 : index); }

}  // namespace

// ---- the template ----------------------------------------------------------------------------

template <class T>
ListBoxWnd<T>::ListBoxWnd() {
  m_clientEdges[2] = 2.0f;
}

template <class T>
ListBoxWnd<T>::ListBoxWnd(const ListBoxWnd& other) : Wnd(other) {
  m_clientEdges[2] = 2.0f;
  // The copied children include the copy of the scroll bar.
  for (Object* c = GetFirstChild(); c && !m_scrollV; c = c->GetNextSibling()) {
    // The copied pointer must name the bar among this list's own children, because GetVScroll
    // refuses a bar that has another parent.
    if (c->GetClass()->IsDerivedFrom(&ScrollWnd::StaticClass())) m_scrollV = static_cast<Wnd*>(c);
  }
}

template <class T>
ScrollWnd* ListBoxWnd<T>::GetVScroll() const {
  // The bar can be destroyed or moved to another parent without the list being told, so liveness,
  // parent and class are checked on every use, and the result may be null.
  if (!IsLive(m_scrollV) || m_scrollV->GetParent() != this) return nullptr;
  return m_scrollV->GetClass()->IsDerivedFrom(&ScrollWnd::StaticClass()) ? static_cast<ScrollWnd*>(m_scrollV)
                                                                          : nullptr;
}

template <class T>
float ListBoxWnd<T>::ScrollBarWidth() const {
  const GfxServer* gfx = FindGfxServer();
  const ScrollSkin* skin = gfx ? gfx->FindScroll(GetScrollPaneName()) : nullptr;
  // Without the graphics server or the scroll skin the bar gets no width, and the list still
  // works.
  return skin ? static_cast<float>(skin->scrollBarWidth) : 0.0f;
}

template <class T>
bool ListBoxWnd<T>::Create(const CStr& /*caption*/, unsigned style, const UIRect& rect, int id) {
  m_itemBackground = m_selectionBackground = -1;
  if (!Wnd::Create(CStr(), style != 0 ? style : kListStyle, rect, id)) return false;
  // A bar is already there after a copy or a second Create. It is only placed again, so the list
  // never gets two.
  if (GetVScroll()) {
    LayoutScrollBar();
    return true;
  }
  IScriptable* made = g_Kernel ? g_Kernel->New(ScrollWnd::StaticClass().m_name) : nullptr;
  // A list without a bar is still usable, so failing to make one does not fail the creation. An
  // object of the wrong class is deleted here because nobody else holds it.
  if (!made || !made->IsKindOf(&ScrollWnd::StaticClass())) {
    delete made;
    return true;
  }
  auto* bar = static_cast<ScrollWnd*>(made);
  // The zero height is provisional: LayoutScrollBar sets position and height below.
  bar->CreateBar(UIRect{0, 0, ScrollBarWidth(), 0}, true);
  bar->SetScrollPane(GetScrollPaneName());
  AddChild(bar);
  // Both AddChild and this assignment must come before LayoutScrollBar, which finds the bar
  // through GetVScroll and does nothing while the parent or the pointer is missing.
  m_scrollV = bar;
  LayoutScrollBar();
  return true;
}

template <class T>
UIRect* ListBoxWnd<T>::GetClientRect(UIRect* out) const {
  // The right edge widened by the bar and the left edge once more.
  const float barWidth = GetVScroll() ? m_scrollV->GetWidth() : 0.0f;
  return ClientRectWithRightEdge(out, m_clientEdges[0] + barWidth + m_clientEdges[2]);
}

template <class T>
void ListBoxWnd<T>::LayoutScrollBar() {
  ScrollWnd* bar = GetVScroll();
  if (!bar) return;
  UIRect c;
  GetClientRect(&c);
  const float w = ScrollBarWidth();
  // The bar keeps the same distance from the right border as the client area has from the left
  // one. With a width of 200, c.x of 2 and a bar of 16 it starts at 182 and ends at 198.
  bar->SetRect(UIRect{m_rect.width - c.x - w, c.y, w, c.height});
}

template <class T>
void ListBoxWnd<T>::SetRect(const UIRect& rect) {
  // Only the bar has to follow a new size. Neither MeasureItem in this file uses the list's width,
  // so the item layout stays valid.
  m_rect = rect;
  LayoutScrollBar();
}

template <class T>
int ListBoxWnd<T>::SetScrollPane(const CStr& name) {
  const int result = Wnd::SetScrollPane(name);
  // Another skin may have another bar width, which moves the bar's left side.
  LayoutScrollBar();
  return result;
}

template <class T>
void ListBoxWnd<T>::SetItemBackgrounds(int itemTexture, int selectionTexture) {
  m_itemBackground = itemTexture;
  m_selectionBackground = selectionTexture;
}

template <class T>
void ListBoxWnd<T>::MarkFrom(int index) {
  // Everything from index on is marked, not just one item, because RecalcLayout leaves the
  // position of an unmarked item alone even when the items above it have moved.
  for (size_t i = static_cast<size_t>(std::max(index, 0)); i < m_items.size(); ++i) m_items[i].laidOut = 0;
  m_layoutDirty = true;
}

template <class T>
int ListBoxWnd<T>::AddItem(T value) {
  ListBoxItem<T> item;
  item.value = std::move(value);
  m_items.push_back(std::move(item));
  // The new item starts with laidOut 0 and lies below all others, so no other item needs marking.
  m_layoutDirty = true;
  RecalcLayout();
  return GetCount() - 1;
}

template <class T>
int ListBoxWnd<T>::InsertItem(T value, int index) {
  // An index equal to the count also appends, which keeps the insert position below within the
  // vector.
  if (index < 0 || index >= GetCount()) index = GetCount();
  ListBoxItem<T> item;
  item.value = std::move(value);
  m_items.insert(m_items.begin() + index, std::move(item));
  MarkFrom(index);
  RecalcLayout();
  return index;
}

template <class T>
int ListBoxWnd<T>::RemoveItem(int index) {
  if (!Valid(index)) return 0;
  // Must run before the erase, while the index still names the item and its value can be freed.
  ReleaseItem(index);
  m_items.erase(m_items.begin() + index);
  m_layoutDirty = true;
  // True when the last item was removed. The selection then goes to the new last item, or to -1
  // when the list is empty: removing index 4 of 5 leaves a count of 4 and selects 3.
  if (index >= GetCount()) {
    SetCurSel(index - 1);
    --index;
  }
  if (index >= 0) MarkFrom(index);
  RecalcLayout();
  return 1;
}

// Removes from the end, so no remaining item has to move. Each step goes through SetCurSel, so
// with three items the select handler fires for 1, 0 and finally -1.
template <class T>
int ListBoxWnd<T>::RemoveAllItems() {
  while (!m_items.empty()) RemoveItem(GetCount() - 1);
  return 1;
}

template <class T>
T ListBoxWnd<T>::GetItem(int index) const {
  return Valid(index) ? m_items[static_cast<size_t>(index)].value : T{};
}

template <class T>
void ListBoxWnd<T>::SetItemData(int index, uint32_t data) {
  if (!Valid(index)) return;
  m_items[static_cast<size_t>(index)].data = data;
  // The data may influence how a derived class measures the item, so it is measured again at the
  // next layout.
  m_items[static_cast<size_t>(index)].laidOut = 0;
  m_layoutDirty = true;
}

template <class T>
uint32_t ListBoxWnd<T>::GetItemData(int index) const {
  return Valid(index) ? m_items[static_cast<size_t>(index)].data : 0u;
}

template <class T>
void ListBoxWnd<T>::RecalcLayoutAll() {
  MarkFrom(0);
  RecalcLayout();
}

template <class T>
void ListBoxWnd<T>::RecalcLayout() {
  // The loop runs over all items to add up the height but measures only marked ones. Items are
  // separated by one unit: two items of height 20 get posY 0 and 21, and the content height is 42.
  if (m_layoutDirty) {
    float y = 0.0f;
    float maxWidth = 0.0f;
    for (size_t i = 0; i < m_items.size(); ++i) {
      ListBoxItem<T>& item = m_items[i];
      if (!item.laidOut) {
        MeasureItem(static_cast<int>(i), &item.rect);
        item.posY = y;
        item.posX = 0.0f;
        item.laidOut = 1;
      }
      y += item.rect.height + 1.0f;
      maxWidth = std::max(maxWidth, item.rect.width);
    }
    m_contentHeight = y;
    m_contentWidth = maxWidth;
    m_layoutDirty = false;
  }
  // The bars are updated even when the layout was clean, so they get the current content size at
  // every call.
  if (ScrollWnd* bar = GetVScroll()) {
    bar->SetContentSize(m_contentWidth, m_contentHeight);
    bar->Enable(true);
  }
  if (IsLive(m_scrollH) && m_scrollH->GetClass()->IsDerivedFrom(&ScrollWnd::StaticClass())) {
    auto* bar = static_cast<ScrollWnd*>(m_scrollH);
    bar->SetContentSize(m_contentWidth, m_contentHeight);
    // The horizontal bar is usable only when the content is more than one unit wider than the bar
    // itself, while the vertical one is always enabled.
    bar->Enable(bar->GetWidth() + 1 < m_contentWidth);
  }
}

template <class T>
void ListBoxWnd<T>::GetScrollOffsets(float* h, float* v) const {
  const ScrollWnd* bar = GetVScroll();
  const bool horizontal = IsLive(m_scrollH) && m_scrollH->GetClass()->IsDerivedFrom(&ScrollWnd::StaticClass());
  if (h) *h = horizontal ? static_cast<const ScrollWnd*>(m_scrollH)->GetPos() : 0.0f;
  if (v) *v = bar ? bar->GetPos() : 0.0f;
}

template <class T>
int ListBoxWnd<T>::FirstItemBelow(float contentY) const {
  // A binary search, which relies on the bottoms never decreasing down the list. With three items
  // of height 20 the bottoms are 20, 41 and 62, so a contentY of 41 gives index 2. The result
  // equals the count when all items lie above.
  const auto it = std::partition_point(m_items.begin(), m_items.end(), [contentY](const ListBoxItem<T>& item) {
    return item.posY + item.rect.y + item.rect.height <= contentY;
  });
  return static_cast<int>(it - m_items.begin());
}

template <class T>
int ListBoxWnd<T>::HitTest(const float point[2]) {
  RecalcLayout();
  float h = 0, v = 0;
  GetScrollOffsets(&h, &v);
  UIRect c;
  GetClientRect(&c);
  for (size_t i = 0; i < m_items.size(); ++i) {
    const ListBoxItem<T>& item = m_items[i];
    // Content coordinates become list coordinates by taking off the scroll offset and adding the
    // client origin. The width is the client's, so a click to the right of a short text still hits
    // its item.
    const UIRect hit{item.posX - h + c.x + item.rect.x, item.posY - v + c.y + item.rect.y, c.width, item.rect.height};
    if (hit.Contains(point[0], point[1])) return static_cast<int>(i);
  }
  return -1;
}

template <class T>
void ListBoxWnd<T>::SetCurSel(int index) {
  // -1 passes as "no selection". Selecting the current index again is not filtered out:
  // notifications and handler run once more.
  if (index < -1 || index >= GetCount()) return;
  const int old = m_curSel;
  const bool notify = HasStyle(kStyleNotifyParent);
  // Sent while m_curSel still holds the old index; the matching notification 5 follows at the end.
  // Going from item 1 to item 3 sends 0x30001, and an old index of -1 appears as 0xFFFF in the low
  // half.
  if (notify) NotifyStation(6, SelectionValue(index, old), true);
  m_curSel = index;
  // The handler already sees the new selection. It may change the list, so the item is looked up
  // again below and the last notification reads m_curSel instead of index.
  FireHandler(kHandlerSelect, index);
  if (ScrollWnd* bar = GetVScroll()) {
    if (index == -1) {
      bar->SetPos(0.0f);
    } else if (const ListBoxItem<T>* item = Item(index)) {
      // Keep the item within the middle half of the view.
      float h = 0, v = 0;
      GetScrollOffsets(&h, &v);
      UIRect c;
      GetClientRect(&c);
      const float top = item->posY + item->rect.y - v;
      const float bottom = top + item->rect.height;
      const float view = c.height;
      // Scrolls only when the item ends above the first quarter of the view or starts below the
      // third, which spares small moves a jump. With a view of 200 at offset 0, an item at 189 is
      // past 150, so the position becomes 89 and the item appears at 100.
      if (view / 4 > bottom || 3 * view / 4 < top) bar->SetPos(item->posY - view / 2);
    }
  }
  if (notify) NotifyStation(5, SelectionValue(m_curSel, old), false);
}

template <class T>
bool ListBoxWnd<T>::Paint(DrawContext& context) {
  // Comes before the offsets are read, since it may place items anew and give the bars a new
  // content size.
  RecalcLayout();
  if (!HasStyle(kStyleNoBackground)) DrawBackground(context, m_colour);
  float h = 0, v = 0;
  GetScrollOffsets(&h, &v);
  UIRect c;
  GetClientRect(&c);
  GfxServer* gfx = FindGfxServer();
  size_t first = 0;
  size_t end = m_items.size();
  if (SkipsHiddenItems()) {
    // Items lie in order: those above and below the client area are clipped away whole.
    first = static_cast<size_t>(FirstItemBelow(v));
    end = static_cast<size_t>(FirstItemBelow(v + c.height));
    // The item found is the first to reach past the lower edge and may still show its upper part,
    // so it is included. Items of height 20 in a view of 100 have bottoms 20, 41, 62, 83 and 104:
    // index 4 is found and end becomes 5.
    end = std::min(m_items.size(), end + 1);
  }
  for (size_t i = first; i < end; ++i) {
    const ListBoxItem<T>& item = m_items[i];
    const float pos[2] = {item.posX - h + c.x, item.posY - v + c.y};
    // m_widthDecrease narrows only this background; the text and the hit area keep their widths.
    const UIRect back{pos[0] + item.rect.x, pos[1] + item.rect.y, c.width - m_widthDecrease, item.rect.height};
    const bool highlighted = static_cast<int>(i) == m_curSel && m_drawFlags != kNoHighlight;
    if (gfx) {
      if (!highlighted) {
        // A negative handle means no texture. An ordinary item then gets no background, while the
        // selected one falls back to the skin's selection colour.
        if (m_itemBackground >= 0) gfx->DrawImage(context, back, 0xFFFFFFFFu, m_itemBackground);
      } else if (m_selectionBackground < 0) {
        gfx->DrawColorRect(context, back, gfx->ResolveColor(GfxServer::kClrSelected));
      } else {
        gfx->DrawImage(context, back, 0xFFFFFFFFu, m_selectionBackground);
      }
    }
    DrawItem(static_cast<int>(i), pos, context);
  }
  return true;
}

template <class T>
bool ListBoxWnd<T>::OnLButton(int down, const float point[2]) {
  // The selection changes on the press, before the base class handles the button, so its handling
  // already finds the new item selected.
  if (down) {
    const int i = HitTest(point);
    if (i >= 0) SetCurSel(i);
  }
  return Wnd::OnLButton(down, point);
}

template <class T>
bool ListBoxWnd<T>::OnDoubleClick(const float first[2], const float second[2]) {
  const int a = HitTest(first);
  if (a < 0 || a != HitTest(second)) return false;
  return Wnd::OnDoubleClick(first, second);
}

template <class T>
bool ListBoxWnd<T>::OnMouseWheel(int delta, const float point[2]) {
  if (!m_items.empty()) {
    const int step = delta < 0 ? 1 : (delta > 0 ? -1 : 0);
    // With nothing selected either direction ends at item 0: -1 + 1 is 0, and -1 - 1 is clamped up
    // to 0.
    SetCurSel(Limit(m_curSel + step, GetCount()));
  }
  Wnd::OnMouseWheel(delta, point);
  return true;
}

template <class T>
int ListBoxWnd<T>::OnKey(unsigned key, int /*scanCode*/, int pressed) {
  const unsigned c = key & 0xFFu;
  if (c != kKeyUp && c != kKeyDown) return 0;
  // The release is reported as handled too, so neither half of an Up or Down stroke is offered
  // further as unhandled.
  if (!pressed) return 1;
  // Without a selection the key moves nothing but still counts as handled.
  if (m_curSel >= 0) SetCurSel(Limit(c == kKeyUp ? m_curSel - 1 : m_curSel + 1, GetCount()));
  return 1;
}

// The template's bodies exist only in this file and the header declares these instances extern, so
// a list of another item type needs its own line here.
template class ListBoxWnd<Wnd*>;
template class ListBoxWnd<CStr>;
template class ListBoxWnd<FormattedLine>;

// ---- windows as items ------------------------------------------------------------------------

WndsListBoxWnd::~WndsListBoxWnd() { RemoveAllItems(); }

// The items are not carried over because each list deletes its item windows, and two lists holding
// the same window would both delete it.
Object* WndsListBoxWnd::Clone() const { return new (std::nothrow) WndsListBoxWnd(); }

bool WndsListBoxWnd::CanHold(const Wnd* w) const {
  if (!w || w == this || w == GetWndStation() || IsDescendantOf(w)) return false;
  // A window held twice would have two slots for one object, although removing either of them
  // deletes it.
  return std::none_of(m_items.begin(), m_items.end(), [w](const ListBoxItem<Wnd*>& item) { return item.value == w; });
}

int WndsListBoxWnd::MeasureItem(int index, UIRect* out) {
  // An item window may have been destroyed elsewhere. It then measures as empty and takes up only
  // the one unit of spacing.
  Wnd* w = GetItem(index);
  *out = IsLive(w) ? w->Rect().Local() : UIRect{};
  return 1;
}

int WndsListBoxWnd::DrawItem(int index, const float pos[2], DrawContext& context) {
  Wnd* w = GetItem(index);
  WndStation* station = GetWndStation();
  if (!IsLive(w) || !station) return 1;
  // An item window has no parent: its rectangle is in screen units, at its list position.
  const float origin[2] = {0.0f, 0.0f};
  float screen[2];
  LocalToScreen(screen, origin);
  // Position and colour are overwritten at every paint, so values set on an item window from
  // outside do not last. This list does not skip hidden items, so those outside the view are moved
  // along as well.
  w->SetLeft(screen[0] + pos[0]);
  w->SetTop(screen[1] + pos[1]);
  w->SetColor(index == m_curSel ? kSelectedItemColour : 0u);
  station->DrawWnd(w, context.clientScreenRect);
  return 1;
}

int WndsListBoxWnd::ReleaseItem(int index) {
  if (!Valid(index)) return 1;
  Wnd*& w = m_items[static_cast<size_t>(index)].value;
  // The list owns the window, but it may already be gone, so only a live one is deleted. The slot
  // is cleared through the reference to leave no stale pointer behind.
  if (IsLive(w)) delete w;
  w = nullptr;
  return 1;
}

int WndsListBoxWnd::CompareItems(int a, int b) {
  const Wnd* wa = GetItem(a);
  const Wnd* wb = GetItem(b);
  // Orders by the windows' user integers; a missing or destroyed window counts as 0.
  const int ua = IsLive(wa) ? wa->GetUserInt() : 0;
  const int ub = IsLive(wb) ? wb->GetUserInt() : 0;
  return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

// ---- texts as items --------------------------------------------------------------------------

namespace {

// These overloads let one TextListBoxWnd template serve both item types: the item's type picks
// where text, colour and format come from.
const CStr& ItemText(const CStr& text) { return text; }
const CStr& ItemText(const FormattedLine& line) { return line.text; }
// A text takes the window's colour and format, a formatted line its own.
unsigned ItemColour(const Wnd& list, const CStr&) { return list.GetTextColor(); }
unsigned ItemColour(const Wnd&, const FormattedLine& line) { return line.colour; }
unsigned ItemFormat(const Wnd& list, const CStr&) { return static_cast<unsigned>(list.GetFormatMode()); }
unsigned ItemFormat(const Wnd&, const FormattedLine& line) { return line.format; }

}  // namespace

template <class T>
TextListBoxWnd<T>::TextListBoxWnd(const TextListBoxWnd& other) : ListBoxWnd<T>(other) {
  this->m_fontId = 1;
  // The base copy brings no items, so they and the list fields are copied here. The names need
  // this-> because the base class depends on T.
  this->m_items = other.m_items;
  this->m_curSel = other.m_curSel;
  this->m_drawFlags = other.m_drawFlags;
  this->m_widthDecrease = other.m_widthDecrease;
  this->m_itemBackground = other.m_itemBackground;
  this->m_selectionBackground = other.m_selectionBackground;
  // The copied items still carry the source's laidOut marks and sizes; clearing the marks has them
  // measured for this window.
  this->MarkFrom(0);
}

template <class T>
int TextListBoxWnd<T>::MeasureItem(int index, UIRect* out) {
  float w = 0, h = 0;
  if (const ListBoxItem<T>* item = this->Item(index)) {
    if (const GfxServer* gfx = FindGfxServer()) {
      // A fixed limit is passed instead of the list's width, so resizing the list does not call
      // for measuring again.
      gfx->GetTextExtent(ItemText(item->value), this->m_fontId, 0, kMeasureLimit, &w, &h);
    }
  }
  *out = UIRect{0, 0, w, h};
  return 1;
}

template <class T>
int TextListBoxWnd<T>::DrawItem(int index, const float pos[2], DrawContext& context) {
  const ListBoxItem<T>* item = this->Item(index);
  Font* font = Font::GetFontByIndex(this->m_fontId);
  if (!item || !font || ItemText(item->value).IsEmpty()) return 1;
  const UIRect& cs = context.clientScreenRect;
  const float left = pos[0] + cs.x;
  const float top = pos[1] + cs.y;
  // Reaches from the item's position to the right and lower edges of the client area. With cs.x
  // 100, a width of 200 and pos[0] 10, left is 110 and the remaining width 190.
  const UIRect textRect{left, top, cs.x + cs.width - left, cs.y + cs.height - top};
  MappedText layout;
  // Mapping and drawing are both given kTextRaw and have to agree on it, since the mapped layout
  // is what gets drawn.
  font->MapText(ItemText(item->value), textRect.width, layout, kWrapNone, kTextRaw);
  const GfxServer* gfx = FindGfxServer();
  const unsigned colour = ItemColour(*this, item->value);
  font->DrawMappedText2D(layout, gfx ? gfx->ResolveColor(colour) : colour, textRect,
                         UIRect::Intersect(textRect, context.clientDrawRect), ItemFormat(*this, item->value), kTextRaw);
  return 1;
}

template <class T>
int TextListBoxWnd<T>::CompareItems(int a, int b) {
  // GetItem returns copies that live only until the end of this statement, so the comparison has
  // to finish within it and no pointer may be kept. An index outside the list compares as an empty
  // text.
  const int r = std::strcmp(ItemText(this->GetItem(a)).c_str(), ItemText(this->GetItem(b)).c_str());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template class TextListBoxWnd<CStr>;
template class TextListBoxWnd<FormattedLine>;

Object* StringsListBoxWnd::Clone() const { return new (std::nothrow) StringsListBoxWnd(*this); }

void StringsListBoxWnd::SetItemText(int index, const CStr& text) {
  if (!Valid(index)) return;
  ReleaseItem(index);
  m_items[static_cast<size_t>(index)].value = text;
  m_items[static_cast<size_t>(index)].laidOut = 0;
  m_layoutDirty = true;
}

UIRect StringsListBoxWnd::GetItemRect(int index) const {
  const ListBoxItem<CStr>* item = Item(index);
  if (!item) return UIRect{};
  float w = 0, h = 0;
  // Measured from the current text rather than taken from item->rect, so the size is right even
  // before the next layout. The position is that of the last layout.
  if (const GfxServer* gfx = FindGfxServer()) gfx->GetTextExtent(item->value, m_fontId, 0, kMeasureLimit, &w, &h);
  float sh = 0, sv = 0;
  GetScrollOffsets(&sh, &sv);
  return UIRect{item->posX - sh, item->posY - sv, w, h};
}

Object* FormattedStringsListBoxWnd::Clone() const { return new (std::nothrow) FormattedStringsListBoxWnd(*this); }

void FormattedStringsListBoxWnd::SetTextColor(unsigned colour) {
  Wnd::SetTextColor(colour);
  // Overwrites the colour each line came with; lines added later bring their own. Colour does not
  // enter the measuring, so no layout is needed.
  for (ListBoxItem<FormattedLine>& item : m_items) item.value.colour = colour;
}

void FormattedStringsListBoxWnd::SetFormatMode(int mode) {
  Wnd::SetFormatMode(mode);
  // MeasureItem does not pass the line's format on, so the stored sizes stay valid here too.
  for (ListBoxItem<FormattedLine>& item : m_items) item.value.format = static_cast<unsigned>(mode);
}

// ---- script methods --------------------------------------------------------------------------

namespace {

// Lua gives 0 for a missing or non-numeric argument, so a call without an index means item 0.
// Indices are passed on zero-based.
int IntArg(lua_State* L, int index) { return TruncToInt(lua_tonumber(L, index)); }

uint32_t UintArg(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  // Converting an infinity or NaN to an integer is undefined, so both become 0. Finite values are
  // cut to whole numbers and keep their low 32 bits: -1 becomes 0xFFFFFFFF and 4294967301 becomes
  // 5.
  if (!std::isfinite(v)) return 0;
  // What lies outside the 32 bits wraps as the word would; past 2^63 it saturates.
  const double t = std::trunc(std::fmax(std::fmin(v, 9.0e18), -9.0e18));
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}

CStr TextArg(lua_State* L, int index) {
  const int t = lua_type(L, index);
  // Only strings and numbers are taken as text; nil, tables and other types give an empty string.
  const char* s = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
  return CStr(s ? s : "");
}

int PushInt(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

WndsListBoxWnd* Wnds(lua_State* L) { return GetScriptSelf<WndsListBoxWnd>(L); }
StringsListBoxWnd* Strings(lua_State* L) { return GetScriptSelf<StringsListBoxWnd>(L); }

// A window the list may take as an item, or null.
Wnd* ItemWndArg(lua_State* L, WndsListBoxWnd* list) {
  Wnd* w = static_cast<Wnd*>(GetScriptObject(L, 2, &Wnd::StaticClass()));
  // CanHold also refuses null, so a wrong or missing argument needs no separate check.
  return list->CanHold(w) ? w : nullptr;
}

// The operations both script classes share, on either list.
template <class List>
int GetItemData(lua_State* L, List* list) {
  // The return value is the number of Lua results: without a valid list the script gets none, not
  // a zero.
  return list ? PushInt(L, list->GetItemData(IntArg(L, 2))) : 0;
}
template <class List>
int SetItemData(lua_State* L, List* list) {
  if (list) list->SetItemData(IntArg(L, 2), UintArg(L, 3));
  return 0;
}
template <class List>
int RemoveItem(lua_State* L, List* list) {
  return list ? PushInt(L, list->RemoveItem(IntArg(L, 2))) : 0;
}
template <class List>
int RemoveAllItems(lua_State* L, List* list) {
  return list ? PushInt(L, list->RemoveAllItems()) : 0;
}
template <class List>
int GetCount(lua_State* L, List* list) {
  return list ? PushInt(L, list->GetCount()) : 0;
}
template <class List>
int GetCurSel(lua_State* L, List* list) {
  return list ? PushInt(L, list->GetCurSel()) : 0;
}
template <class List>
int SetCurSel(lua_State* L, List* list) {
  if (list) list->SetCurSel(IntArg(L, 2));
  return 0;
}
template <class List>
int RecalcLayout(List* list) {
  if (list) list->RecalcLayout();
  return 0;
}

}  // namespace

int ScriptWndsListAddItem(lua_State* L) {
  WndsListBoxWnd* self = Wnds(L);
  if (!self) return 0;
  Wnd* w = ItemWndArg(L, self);
  // A refused window gives -1 and stays with the caller. An accepted one belongs to the list,
  // which deletes it on removal.
  return PushInt(L, w ? self->AddItem(w) : -1);
}

int ScriptWndsListInsertItem(lua_State* L) {
  WndsListBoxWnd* self = Wnds(L);
  if (!self) return 0;
  Wnd* w = ItemWndArg(L, self);
  // A missing index reads as 0 and inserts at the front; a negative one appends.
  return PushInt(L, w ? self->InsertItem(w, IntArg(L, 3)) : -1);
}

int ScriptWndsListGetItem(lua_State* L) {
  WndsListBoxWnd* self = Wnds(L);
  if (!self) return 0;
  Wnd* w = self->GetItem(IntArg(L, 2));
  const int top = lua_gettop(L);
  if (Wnd::IsLive(w)) w->PushToScript(L);
  // Makes sure that exactly one value is returned, even when the window is gone or PushToScript
  // leaves nothing on the stack.
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

int ScriptWndsListSetItemData(lua_State* L) { return SetItemData(L, Wnds(L)); }
int ScriptWndsListGetItemData(lua_State* L) { return GetItemData(L, Wnds(L)); }
int ScriptWndsListRemoveItem(lua_State* L) { return RemoveItem(L, Wnds(L)); }
int ScriptWndsListRemoveAllItems(lua_State* L) { return RemoveAllItems(L, Wnds(L)); }
int ScriptWndsListGetCount(lua_State* L) { return GetCount(L, Wnds(L)); }
int ScriptWndsListGetCurSel(lua_State* L) { return GetCurSel(L, Wnds(L)); }
int ScriptWndsListSetCurSel(lua_State* L) { return SetCurSel(L, Wnds(L)); }
int ScriptWndsListRecalcLayout(lua_State* L) { return RecalcLayout(Wnds(L)); }

int ScriptWndsListRecalcLayoutAll(lua_State* L) {
  // Measures every item again. This is the call to use after item windows changed their own size,
  // which RecalcLayout alone does not notice.
  if (WndsListBoxWnd* self = Wnds(L)) self->RecalcLayoutAll();
  return 0;
}

int ScriptWndsListSetDrawFlags(lua_State* L) {
  if (WndsListBoxWnd* self = Wnds(L)) self->SetDrawFlags(UintArg(L, 2));
  return 0;
}

int ScriptStringsListAddItem(lua_State* L) {
  StringsListBoxWnd* self = Strings(L);
  return self ? PushInt(L, self->AddItem(TextArg(L, 2))) : 0;
}

int ScriptStringsListInsertItem(lua_State* L) {
  StringsListBoxWnd* self = Strings(L);
  return self ? PushInt(L, self->InsertItem(TextArg(L, 2), IntArg(L, 3))) : 0;
}

int ScriptStringsListGetItem(lua_State* L) {
  StringsListBoxWnd* self = Strings(L);
  if (!self) return 0;
  // The local copy keeps the characters alive until Lua has made its own string. An index outside
  // the list gives an empty string, not nil.
  const CStr text = self->GetItem(IntArg(L, 2));
  lua_pushstring(L, text.c_str());
  return 1;
}

int ScriptStringsListSetItemData(lua_State* L) { return SetItemData(L, Strings(L)); }
int ScriptStringsListGetItemData(lua_State* L) { return GetItemData(L, Strings(L)); }
int ScriptStringsListRemoveItem(lua_State* L) { return RemoveItem(L, Strings(L)); }
int ScriptStringsListRemoveAllItems(lua_State* L) { return RemoveAllItems(L, Strings(L)); }
int ScriptStringsListGetCount(lua_State* L) { return GetCount(L, Strings(L)); }
int ScriptStringsListGetCurSel(lua_State* L) { return GetCurSel(L, Strings(L)); }
int ScriptStringsListSetCurSel(lua_State* L) { return SetCurSel(L, Strings(L)); }
int ScriptStringsListRecalcLayout(lua_State* L) { return RecalcLayout(Strings(L)); }

int ScriptStringsListSetWidthDecrease(lua_State* L) {
  if (StringsListBoxWnd* self = Strings(L)) {
    const double v = lua_tonumber(L, 2);
    // The limits keep the value within the range of a float, and an infinity or NaN becomes 0. No
    // layout follows, because the value is used only while painting.
    self->SetWidthDecrease(std::isfinite(v) ? static_cast<float>(std::fmax(std::fmin(v, 1.0e30), -1.0e30)) : 0.0f);
  }
  return 0;
}

int ScriptStringsListSetItemBackground(lua_State* L) {
  StringsListBoxWnd* self = Strings(L);
  if (!self) return 0;
  const int* item = ToTexHandle(L, 2);
  const int* selection = ToTexHandle(L, 3);
  // An argument that is no texture handle becomes -1, so leaving one out removes that background.
  self->SetItemBackgrounds(item ? *item : -1, selection ? *selection : -1);
  return 0;
}

}  // namespace tln::ui
