/*
 * A tab control that keeps a list of pages and a parallel list of buttons, and has only the
 * selected page as a child. A click reaches OnNotify as a button id, which gives the index for
 * SelectTab; that swaps the pages and notifies before and after. The layout's mode decides the
 * look: in mode 0 the buttons show captions over a skin from DrawTabPane, in mode 1 they are not
 * drawn and DrawTabs paints the glyphs. Button widths must be set before positions, since each
 * position is summed from them.
 */
#include "engine/ui/TabWnd.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/Kernel.h"
#include "engine/ui/Font.h"
#include "engine/ui/ListBoxWnd.h"
#include "engine/ui/WidgetSupport.h"

namespace tln::ui {

namespace {

constexpr int kCodeChanging = 6;
constexpr int kCodeChanged = 5;
constexpr unsigned kTabKey = 3;
constexpr unsigned kModifierBits = 0x3000;
// Equal to kModifierBits only in value: this one masks window styles, the other key codes.
constexpr unsigned kButtonFocusBits = 0x3000;

}  // namespace

TabLayout CaptionTabLayout(float minWidth, float maxWidth, float height, float spacing, float glyphSize, int align) {
  return TabLayout{minWidth, maxWidth, height, spacing, glyphSize, 0, align};
}

// Minimum and maximum width are the same, so all tabs have one fixed size.
TabLayout GlyphTabLayout(float size, float height, float spacing, int align) {
  return TabLayout{size, size, height, spacing, 0.0f, 1, align};
}

TabWnd::TabWnd() {
  const GfxServer* gfx = FindGfxServer();
  SetLayout(gfx ? gfx->GetTabLayout() : TabLayout{});
}

TabWnd::TabWnd(const TabWnd& other) : Wnd(other) {
  // The copied children include clones of the tab buttons and the shown page, which this
  // control does not own as tabs: it starts without any.
  RemoveAllChildren();
  const GfxServer* gfx = FindGfxServer();
  SetLayout(gfx ? gfx->GetTabLayout() : TabLayout{});
}

TabWnd::~TabWnd() {
  for (Tab* tab : m_tabs) {
    if (tab->page) {
      // A page that is not shown, or that has moved to another parent, is not a child here and is
      // only released. The release gives back the reference taken in AddTab and comes after
      // detaching, as it may be the last one.
      if (tab->page->GetParent() == this) DetachChildQuiet(tab->page);
      tab->page->Release();
    }
    delete tab;
  }
  m_tabs.clear();
  // Each button leaves through DetachChild, which must not find it in the list it walks.
  const std::vector<GlyphButton*> buttons = std::move(m_tabButtons);
  m_tabButtons.clear();
  for (GlyphButton* button : buttons) delete button;
  m_current = -1;
}

int TabWnd::DetachChild(Object* child) {
  // The list keeps its length when a button leaves, so its indices still match m_tabs. This is why
  // the other methods test entries for null.
  for (GlyphButton*& button : m_tabButtons) ForgetPart(child, button);
  return Wnd::DetachChild(child);
}

Object* TabWnd::Clone() const { return new (std::nothrow) TabWnd(*this); }

bool TabWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  if (!Wnd::Create(caption, style, rect, id)) return false;
  m_style |= kStyleNotifyParent;
  SetClientEdges(m_edge, m_edge, m_edge, m_edge);
  return true;
}

float TabWnd::PaneFrameValue(bool roundCorner) const {
  const GfxServer* gfx = FindGfxServer();
  const PaneSkin* pane = gfx ? gfx->GetPane(m_paneName) : nullptr;
  if (!pane || !pane->frames[0]) return 0.0f;
  return static_cast<float>(roundCorner ? pane->frames[0]->roundCornerSize : pane->frames[0]->barUsedWidth);
}

void TabWnd::SetClientEdges(float left, float top, float right, float bottom) {
  float newTop = top;
  if (m_layout.mode == 0) {
    m_hintTop = top;
    float tw = 0, th = 0;
    if (const GfxServer* gfx = FindGfxServer()) {
      gfx->GetTextExtent(CStr("A"), m_fontId, m_wrapMode, TruncToInt(m_rect.width), &tw, &th);
    }
    // Makes room for the tab row and the hint line with the edge above and below it: top 4, row 24
    // and text height 14 give 46.
    newTop = 2 * top + m_layout.height + th;
  } else {
    // DrawTabs moves the pane up by the same bar width, so the client area moves up with it.
    newTop = m_layout.height + top - PaneFrameValue(false);
  }
  Wnd::SetClientEdges(left, newTop, right, bottom);
}

int TabWnd::AddTab(Wnd* page, const TabDesc& desc) {
  if (!page) return -1;
  const int index = GetTabCount();
  Tab* tab = new (std::nothrow) Tab{index, page, desc.caption, desc.hint, desc.glyph, desc.disabledGlyph, desc.extra};
  if (!tab) return -1;
  page->AddRef();
  // Added before the button is made, because CreateTabButton reads the tab from the list. When
  // that fails, the entry, the page's reference and the tab are all undone; the button list has
  // not grown by then.
  m_tabs.push_back(tab);
  if (!CreateTabButton(index)) {
    m_tabs.pop_back();
    page->Release();
    delete tab;
    return -1;
  }
  FitPage(page);
  if (index == 0) SelectTab(0);
  return index;
}

bool TabWnd::CreateTabButton(int index) {
  const Tab* tab = m_tabs[static_cast<size_t>(index)];
  auto* button = NewByClass<GlyphButton>();
  if (!button) return false;
  // The id carries the index, and OnNotify subtracts kFirstButtonId to get it back.
  if (!button->Create(0, UIRect{}, GlyphButton::kPlainKind, tab->caption, kFirstButtonId + index, tab->glyph,
                      tab->disabledGlyph)) {
    delete button;
    return false;
  }
  button->RemoveStyle(kButtonFocusBits);
  // Must be in the list before GetTabSize and GetTabPos, which look it up by index.
  m_tabButtons.push_back(button);
  AddChild(button);
  if (m_layout.mode == 0) {
    button->SetGlyphSize(m_layout.glyphSize);
    button->AddStyle(kStyleNoBackground);
    button->SetWrapMode(0);
    button->SetFontById(1);
    button->SetClientEdges(m_tabEdge, m_tabEdge, m_tabEdge, m_tabEdge);
  } else {
    button->AddStyle(kStyleNoDraw);
  }
  float w = 0, h = 0;
  GetTabSize(index, &w, &h);
  button->SetRect(UIRect{0, 0, w, h});
  button->SetLeft(GetTabPos(index));
  button->SetTooltip(tab->hint.IsEmpty() ? tab->caption : tab->hint);
  return true;
}

void TabWnd::GetTabSize(int index, float* width, float* height) {
  float w = 0, h = 0;
  if (GlyphButton* button = GetTabButton(index)) {
    if (m_layout.mode == 0) {
      button->SetPane(m_paneName);
      const bool noBackground = button->HasStyle(kStyleNoBackground);
      button->RemoveStyle(kStyleNoBackground);
      button->AutoSize(TruncToInt(m_layout.maxWidth));
      if (noBackground) button->AddStyle(kStyleNoBackground);
      // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
      // is undefined: minimum 60 with maximum 40 gives 60.
      w = std::clamp(button->GetWidth(), m_layout.minWidth, std::max(m_layout.minWidth, m_layout.maxWidth));
      h = m_layout.height;
    } else {
      w = m_layout.minWidth;
      h = m_layout.height;
    }
  }
  if (width) *width = w;
  if (height) *height = h;
}

float TabWnd::GetTabPos(int index) const {
  if (!IsValidIndex(index)) return 0.0f;
  const float start = PaneFrameValue(true);
  // The buttons hold the sizes GetTabSize gave them.
  float sum = 0.0f;
  const auto width = [this](int k) {
    const GlyphButton* button = m_tabButtons[static_cast<size_t>(k)];
    return button ? button->GetWidth() : 0.0f;
  };
  // Aligned left, with start 8, spacing 2 and widths 50 and 60, the third tab is at 8 + 52 + 62 =
  // 122.
  if (m_layout.align == 0) {
    for (int k = 0; k < index; ++k) sum += width(k) + m_layout.spacing;
    return start + sum;
  }
  // Aligned right, the tab's own width counts too and tab 0 is the rightmost. In a control 300
  // wide, with the same values, tab 0 is at 242 and tab 1 at 180.
  for (int k = 0; k <= index; ++k) sum += width(k);
  return m_rect.width - (start + sum + static_cast<float>(index) * m_layout.spacing);
}

void TabWnd::SetLayout(const TabLayout& layout) {
  m_layout = layout;
  for (GlyphButton* button : m_tabButtons) {
    if (button) button->SetGlyphSize(m_layout.glyphSize);
  }
  for (int i = 0; i < GetTabCount(); ++i) {
    GlyphButton* button = GetTabButton(i);
    if (!button) continue;
    float w = 0, h = 0;
    GetTabSize(i, &w, &h);
    UIRect r = button->Rect();
    r.width = w;
    r.height = h;
    button->SetRect(r);
  }
  // A second pass, because a position depends on the new widths of the tabs before it.
  for (int i = 0; i < GetTabCount(); ++i) {
    GlyphButton* button = GetTabButton(i);
    if (!button) continue;
    UIRect r = button->Rect();
    r.x = GetTabPos(i);
    r.y = 0;
    button->SetRect(r);
  }
  // SetClientEdges adds the tab row to the top it is given, so a top that already includes the row
  // must not be passed back in.
  if (m_created) SetClientEdges(m_clientEdges[0], m_clientEdges[0], m_clientEdges[0], m_clientEdges[0]);
}

void TabWnd::NotifyChanging(int index) {
  NotifyStation(kCodeChanging, SelectionValue(index, m_current), true);
}

void TabWnd::NotifyChanged(int previous) { NotifyStation(kCodeChanged, SelectionValue(m_current, previous), false); }

int TabWnd::SelectTab(int index) {
  if (!IsValidIndex(index) || index == m_current) return m_current;
  const int previous = m_current;
  // Sent while m_current still names the old tab. No answer is looked at, so the change goes ahead
  // in any case.
  NotifyChanging(index);
  Wnd* next = m_tabs[static_cast<size_t>(index)]->page;
  if (Tab* old = GetTab(previous)) {
    if (old->page && old->page != next && old->page->GetParent() == this) DetachChild(old->page);
  }
  AddChild(next);
  // Set before NotifyChanged, which reads the new index from m_current.
  m_current = index;
  NotifyChanged(previous);
  return previous;
}

int TabWnd::OnNotify(Wnd* from, int id, int code, int value) {
  if (code == kNotifyClick && id >= kFirstButtonId && id < kFirstButtonId + GetTabCount()) {
    SelectTab(id - kFirstButtonId);
    return 1;
  }
  const Tab* shown = GetTab(m_current);
  // Notifications from the shown page go on to the parent; those from other windows do so only
  // with the forwarding style.
  if ((shown && from == shown->page) || HasStyle(kStyleForwardNotify)) NotifyParent(from, id, code, value);
  return 0;
}

int TabWnd::OnKey(unsigned key, int scanCode, int pressed) {
  if (Wnd::OnKey(key, scanCode, pressed)) return 1;
  if (pressed && (key & 0xFFu) == kTabKey) {
    // With a modifier bit the selection moves back, otherwise forward. It stops at both ends
    // without wrapping round.
    if (key & kModifierBits) {
      if (m_current > 0) SelectTab(m_current - 1);
    } else if (m_current < GetTabCount() - 1) {
      SelectTab(m_current + 1);
    }
  }
  return 0;
}

void TabWnd::FitPage(Wnd* page) {
  if (!page) return;
  UIRect p = page->Rect();
  UIRect c;
  GetClientRect(&c);
  if (c.width >= p.width) {
    // Centred in the whole control across, but in the client area down, since the tab row takes
    // space only at the top.
    p.x = (m_rect.width - p.width) / 2;
  } else {
    p.x = c.x;
    p.width = c.width;
  }
  if (c.height >= p.height) {
    p.y = c.y + (c.height - p.height) / 2;
  } else {
    p.y = c.y;
    p.height = c.height;
  }
  page->SetRect(p);
}

void TabWnd::DrawBackground(DrawContext& context, unsigned colour) {
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return;
  std::vector<UIRect> rects;
  // A missing button still adds an empty rectangle, so the selected index keeps pointing at the
  // right entry.
  for (const GlyphButton* button : m_tabButtons) rects.push_back(button ? button->Rect() : UIRect{});
  if (m_layout.mode == 0) {
    gfx->DrawTabPane(context, m_rect.Local(), colour, m_layout, rects, m_current, m_paneFlags, m_paneName, 0);
    return;
  }
  std::vector<int> textures;
  for (int i = 0; i < GetTabCount(); ++i) {
    const Tab* tab = m_tabs[static_cast<size_t>(i)];
    textures.push_back(i == m_current ? tab->glyph : tab->disabledGlyph);
  }
  gfx->DrawTabs(context, m_rect.Local(), colour, m_layout.height, rects, textures, m_current, m_paneFlags, m_paneName,
                0);
}

bool TabWnd::DrawText(DrawContext& context) {
  if (m_layout.mode != 0) return false;
  const Tab* shown = GetTab(m_current);
  if (!shown || shown->hint.IsEmpty()) return false;
  Font* font = Font::GetFontByIndex(m_fontId);
  if (!font) return false;
  UIRect client;
  GetClientRect(&client);
  const float left = context.screenRect.x + client.x;
  // The same sum as in SetClientEdges: one edge below the tab row, in the space reserved there for
  // the hint.
  const float top = context.screenRect.y + m_hintTop + m_layout.height;
  const UIRect area{left, top, context.screenRect.x + context.screenRect.width - left,
                    context.screenRect.y + context.screenRect.height - top};
  MappedText layout;
  font->MapText(shown->hint, area.width, layout, m_wrapMode, 0);
  font->DrawMappedText2D(layout, m_textColour, area, context.drawRect, m_formatMode, 0);
  return true;
}

}  // namespace tln::ui
