/*
 * Builds a drop-down list from a row, a button and a list window. CreateParts makes and attaches
 * them, then Relayout derives their sizes from the font, the pane and the width. OnNotify receives
 * their events: a button click flips m_state, and a new choice goes to OnSelectionChanged, which
 * updates the row, tells script and station, and closes the list. m_state decides the list's rect
 * and that rect decides the window's height, so ApplyState has to run before UpdateHeight. The Lua
 * functions at the end read their arguments and call the same methods.
 */
#include "engine/ui/ComboBoxWnd.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/Kernel.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/WidgetSupport.h"

namespace tln::ui {

namespace {

constexpr unsigned kPartStyle = 0x40200;       // reports to the parent, visible
constexpr unsigned kSelectionStyle = 0xA00;    // visible, caption centred vertically
constexpr unsigned kDefaultComboStyle = 0x40240;
constexpr int kCodeSelectionChanged = 5;

// barUsedWidth of frame 0 of a pane; 0 without pane or frame.
float PaneBar(const CStr& paneName) {
  const GfxServer* gfx = FindGfxServer();
  const PaneSkin* pane = gfx ? gfx->GetPane(paneName) : nullptr;
  return pane && pane->frames[0] ? static_cast<float>(pane->frames[0]->barUsedWidth) : 0.0f;
}

// Smallest rect that covers both. A row {0, 0, 120, 26} and a list {0, 26, 120, 102} give {0, 0,
// 120, 128}.
UIRect Bounding(const UIRect& a, const UIRect& b) {
  const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const float right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return UIRect{left, top, right - left, bottom - top};
}

}  // namespace

ComboBoxWnd::ComboBoxWnd() { m_fontId = 1; }

ComboBoxWnd::ComboBoxWnd(const ComboBoxWnd& /*other*/) : ComboBoxWnd() {}

ComboBoxWnd::~ComboBoxWnd() {
  // Parts in the tree go with it (as every child does, kept while a script holds one); parts
  // a failed Create made but never added go here.
  for (Wnd* part : {static_cast<Wnd*>(m_toggleButton), static_cast<Wnd*>(m_list), m_selectionWnd}) {
    if (part && part->GetParent() != this) delete part;
  }
}

// The clone has no parts, so it needs its own Create before it can hold items. Null when memory
// runs out.
Object* ComboBoxWnd::Clone() const { return new (std::nothrow) ComboBoxWnd(*this); }

bool ComboBoxWnd::Create(const CStr& /*caption*/, unsigned style, const UIRect& rect, int id) {
  // The list limit starts at 0 here, replacing the member's initial 100, so an item with any
  // height stays out of the open list until SetListMaxHeight raises it.
  return CreateParts(style, rect, 0.0f, id);
}

// A part that is already held is not made again. On failure the parts made so far stay in their
// members, where the destructor finds them.
bool ComboBoxWnd::CreateParts(unsigned style, const UIRect& rect, float maxListHeight, int id) {
  if (!m_toggleButton) {
    m_toggleButton = NewByClass<ButtonWnd>();
    if (!m_toggleButton || !m_toggleButton->Create(CStr(), kPartStyle, UIRect{}, kToggleId)) return false;
    m_toggleButton->SetSaveFlag(false);
  }
  if (!m_selectionWnd) {
    m_selectionWnd = NewByClass<Wnd>();
    if (!m_selectionWnd || !m_selectionWnd->Create(CStr(), kSelectionStyle, UIRect{}, 0)) return false;
    m_selectionWnd->SetSaveFlag(false);
  }
  if (!m_list) {
    m_list = NewByClass<StringsListBoxWnd>();
    if (!m_list || !m_list->Create(CStr(), kPartStyle, UIRect{}, kListId)) return false;
    m_list->SetSaveFlag(false);
  }
  if (!Wnd::Create(CStr(), style ? style : kDefaultComboStyle, UIRect{}, id)) return false;
  // The stored look is applied once more because the parts are new. These setters reach the parts
  // only while HasParts holds, so they come after the parts and the window itself are created.
  SetPane(m_paneName);
  SetScrollPane(GetScrollPaneName());
  SetFontById(m_fontId);
  SetColor(m_colour);
  SetTextColor(m_textColour);
  for (Wnd* part : {static_cast<Wnd*>(m_toggleButton), static_cast<Wnd*>(m_list), m_selectionWnd}) {
    // The parent test keeps a part that is already in the tree from being added twice.
    if (part->GetParent() != this) AddChild(part);
  }
  // Only x, y and width of this rect last: SetListMaxHeight runs Relayout, which computes the
  // height anew.
  m_rect = rect;
  SetListMaxHeight(maxListHeight);
  return true;
}

int ComboBoxWnd::DetachChild(Object* child) {
  ForgetPart(child, m_list, m_toggleButton, m_selectionWnd);
  return Wnd::DetachChild(child);
}

bool ComboBoxWnd::SetPane(const CStr& name) {
  if (!HasParts()) return false;
  // An empty name still goes to the row and the list, but the stored name stays, and Relayout
  // measures the pane's bar with the stored one.
  if (!name.IsEmpty()) m_paneName = name;
  m_selectionWnd->SetPane(name);
  m_list->SetPane(name);
  Relayout();
  return true;
}

void ComboBoxWnd::SetRect(const UIRect& rect) {
  m_rect.x = rect.x;
  m_rect.y = rect.y;
  m_rect.width = rect.width;
  Relayout();
}

// The base class handles the notification first. The result is 1 whether or not the combo box
// acted on it, and 0 only without parts.
int ComboBoxWnd::OnNotify(Wnd* from, int id, int code, int value) {
  if (!HasParts()) return 0;
  Wnd::OnNotify(from, id, code, value);
  if (id == kToggleId && code == kNotifyClick) {
    Toggle();
  } else if (id == kListId && code == kCodeSelectionChanged) {
    OnSelectionChanged();
  }
  return 1;
}

// The id is stored even before the parts exist, and CreateParts passes it on later. The closed
// height comes from the font's text height, hence the Relayout; the colour setters below need
// none.
void ComboBoxWnd::SetFontById(int id) {
  m_fontId = id;
  if (!HasParts()) return;
  m_list->SetFontById(id);
  m_selectionWnd->SetFontById(id);
  Relayout();
}

void ComboBoxWnd::SetTextColor(unsigned colour) {
  m_textColour = colour;
  if (!HasParts()) return;
  m_list->SetTextColor(colour);
  m_selectionWnd->SetTextColor(colour);
}

void ComboBoxWnd::SetColor(unsigned colour) {
  m_colour = colour;
  if (!HasParts()) return;
  m_list->SetColor(colour);
  m_selectionWnd->SetColor(colour);
}

int ComboBoxWnd::SetScrollPane(const CStr& name) {
  if (!HasParts()) return 0;
  SetRareText(&RareState::scrollPaneName, name);
  m_list->SetScrollPane(name);
  const GfxServer* gfx = FindGfxServer();
  // The toggle button borrows the down-arrow textures of the scroll skin, with -1 for the hover
  // image. Without a skin of that name it keeps the images it has.
  if (const ScrollSkin* skin = gfx ? gfx->FindScroll(name) : nullptr) {
    m_toggleButton->SetImages(skin->textures[kScrollDownUp], skin->textures[kScrollDownDown], -1);
  }
  return 1;
}

UIRect ComboBoxWnd::GetSelectionRect() const { return HasParts() ? m_selectionWnd->Rect() : UIRect{}; }

// Tells where the list goes when open, whatever the current state. With items 16 high and a limit
// of 100, six fit (96) and a seventh would make 112.
UIRect ComboBoxWnd::GetOpenListRect() const {
  if (!HasParts()) return UIRect{};
  const UIRect s = GetSelectionRect();
  float sum = 0.0f;
  // Only whole items count, and the first that does not fit ends the count; a NaN or negative
  // limit fits none.
  for (int i = 0; i < m_list->GetCount(); ++i) {
    const float h = m_list->GetItemRect(i).height;
    if (!(sum + h <= m_maxListHeight)) break;
    sum += h;
  }
  const float b = PaneBar(m_list->GetPaneName());
  // The pane's bars come on top of the limit: 96 of items with a bar of 3 make a height of 102.
  // GetMaxListRect leaves the bars out and uses the bare limit.
  return UIRect{s.x, s.y + s.height, s.width, sum + 2 * b};
}

UIRect ComboBoxWnd::GetMaxListRect() const {
  const UIRect s = GetSelectionRect();
  return UIRect{s.x, s.y + s.height, s.width, m_maxListHeight};
}

UIRect ComboBoxWnd::GetOpenRect() const { return Bounding(GetSelectionRect(), GetOpenListRect()); }

UIRect ComboBoxWnd::GetMaxRect() const { return Bounding(GetSelectionRect(), GetMaxListRect()); }

// Relayout ends in ApplyState, so a list that is open takes the new limit at once.
void ComboBoxWnd::SetListMaxHeight(float height) {
  m_maxListHeight = height;
  Relayout();
}

// The result is the one for the combo box's own font; those of the parts are dropped.
int ComboBoxWnd::SetFont(const CStr& name, float height, int style) {
  const int result = SetFontNew(name, height, style);
  if (!HasParts()) return result;
  m_list->SetFontNew(name, height, style);
  m_selectionWnd->SetFontNew(name, height, style);
  Relayout();
  return result;
}

// Adding does not measure the open list again here; its rect is computed when ApplyState next
// runs.
int ComboBoxWnd::AddItem(const CStr& text) { return HasParts() ? m_list->AddItem(text) : -1; }

CStr ComboBoxWnd::GetItemText(int index) const { return HasParts() ? m_list->GetItem(index) : CStr(); }

void ComboBoxWnd::SetItemText(int index, const CStr& text) {
  if (HasParts()) m_list->SetItemText(index, text);
}

int ComboBoxWnd::InsertItem(const CStr& text, int index) { return HasParts() ? m_list->InsertItem(text, index) : 0; }

int ComboBoxWnd::RemoveItem(int index) { return HasParts() ? m_list->RemoveItem(index) : 0; }

int ComboBoxWnd::RemoveAllItems() { return HasParts() ? m_list->RemoveAllItems() : 0; }

int ComboBoxWnd::GetCount() const { return HasParts() ? m_list->GetCount() : 0; }

uint32_t ComboBoxWnd::GetItemData(int index) const { return HasParts() ? m_list->GetItemData(index) : 0xFFFFFFFFu; }

void ComboBoxWnd::SetItemData(int index, uint32_t data) {
  if (HasParts()) m_list->SetItemData(index, data);
}

int ComboBoxWnd::GetCurSel() const { return HasParts() ? m_list->GetCurSel() : -1; }

// A choice made by code takes the same path as one made in the list: the row's text, the script
// handler and the station notice all follow, and the list closes.
bool ComboBoxWnd::SetCurSel(int index) {
  if (!HasParts()) return false;
  m_list->SetCurSel(index);
  return OnSelectionChanged();
}

// Takes a point local to the combo box and moves it into the list's space by way of the screen.
// With the combo box at screen (100, 50) and the list at (100, 76), the point (10, 30) is (110,
// 80) on screen and (10, 4) in the list.
int ComboBoxWnd::HitTest(const float point[2]) {
  if (!HasParts()) return -1;
  float screen[2];
  LocalToScreen(screen, point);
  const float origin[2] = {0.0f, 0.0f};
  float listOrigin[2];
  m_list->LocalToScreen(listOrigin, origin);
  const float local[2] = {screen[0] - listOrigin[0], screen[1] - listOrigin[1]};
  return m_list->HitTest(local);
}

void ComboBoxWnd::SetDrawFlags(uint32_t flags) {
  if (HasParts()) m_list->SetDrawFlags(flags);
}

uint32_t ComboBoxWnd::GetDrawFlags() const { return HasParts() ? m_list->GetDrawFlags() : 0; }

// The operations below reach a part directly; before Create there is none to reach.
int ComboBoxWnd::SetToggleButtonImages(int regular, int down, int hover) {
  return m_toggleButton ? m_toggleButton->SetImages(regular, down, hover) : 0;
}

int ComboBoxWnd::SetListBackground(int texture) { return m_list ? m_list->SetBackgroundTexture(texture) : 0; }

int ComboBoxWnd::SetSelectionBackground(int texture) {
  return m_selectionWnd ? m_selectionWnd->SetBackgroundTexture(texture) : 0;
}

// Makes the button a square at the row's right end. Relayout later keeps this size, since it
// replaces only a button side of 0, and also fits the row's client edges to it.
void ComboBoxWnd::SetButtonSize(float size) {
  if (!m_toggleButton || !m_selectionWnd) return;
  UIRect r = m_toggleButton->Rect();
  r.width = r.height = size;
  r.x = m_selectionWnd->GetWidth() - size;
  m_toggleButton->SetRect(r);
}

// Computes the whole layout from the font, margin, pane bar and width; other methods call it after
// changing one of these. Text 16 high, a margin of 2 and a bar of 3 give a closed height of 16 + 4
// + 6 = 26.
bool ComboBoxWnd::Relayout() {
  if (!HasParts()) return false;
  const float b = PaneBar(m_paneName);
  float tw = 0.0f, th = 0.0f;
  if (const GfxServer* gfx = FindGfxServer()) gfx->GetTextExtent(CStr("Ap"), m_fontId, 0, 100, &tw, &th);
  const float closedHeight = th + 2 * m_margin + 2 * b;
  float s = m_toggleButton->GetHeight();
  // A button without a size gets the closed height less the bars, 20 in the example above. One
  // that has a size keeps its height as the side of the square, so a later font change does not
  // resize it.
  if (m_toggleButton->GetWidth() == 0 || m_toggleButton->GetHeight() == 0) s = closedHeight - 2 * b;
  const float w = m_rect.width;
  m_toggleButton->SetRect(UIRect{w - s, 0, s, s});
  // The selection row keeps the closed height: the combo box's own height includes the open
  // list, which UpdateHeight adds again.
  m_selectionWnd->SetRect(UIRect{0, 0, w, closedHeight});
  // One edge is the button's side instead of the margin, which keeps the row's client area clear
  // of the button.
  m_selectionWnd->SetClientEdges(m_margin, m_margin, s, m_margin);
  ApplyState();
  UpdateHeight();
  return true;
}

// A closed list is not hidden but given an empty rect, so it adds nothing to the height. A state
// other than 0 and 1 leaves the list's rect as it is.
void ComboBoxWnd::ApplyState() {
  if (!HasParts()) return;
  if (m_state == 0) {
    m_list->SetRect(UIRect{});
  } else if (m_state == 1) {
    m_list->SetRect(GetOpenListRect());
  }
}

void ComboBoxWnd::UpdateHeight() {
  // The row's height is read from the row and not from m_rect, which may still include an open
  // list. A row of 26 gives 26 when closed and 128 with a list of 102.
  if (HasParts()) m_rect.height = GetSelectionRect().height + m_list->GetHeight();
}

// The state is stored even without parts; the Relayout in CreateParts then applies it.
void ComboBoxWnd::SetState(int state) {
  m_state = state;
  ApplyState();
  UpdateHeight();
}

// Shared end of a choice by the user and by SetCurSel. The index is read back from the list, and
// -1 (nothing chosen) empties the row.
bool ComboBoxWnd::OnSelectionChanged() {
  if (!HasParts()) return false;
  const int i = m_list->GetCurSel();
  m_selectionWnd->SetText(i == -1 ? CStr() : m_list->GetItem(i));
  // The row already shows the new text when the handler runs, while the list is still in its old
  // state. The handler may take a part out: the steps after it use no part without asking HasParts
  // again.
  FireHandler(kHandlerSelectionChanged, i);
  NotifyStation(kCodeSelectionChanged, 0, false);
  Close();
  return true;
}

void ComboBoxWnd::Toggle() {
  // Any state other than 1 counts as closed and opens the list.
  if (m_state == 1) {
    Close();
  } else {
    Open();
  }
}

// ---- script methods ------------------------------------------------------------------------

namespace {

ComboBoxWnd* Self(lua_State* L) { return GetScriptSelf<ComboBoxWnd>(L); }

// Lua converts an argument that is not a number to 0, so a missing index means item 0.
int IndexArg(lua_State* L, int index) { return TruncToInt(lua_tonumber(L, index)); }

// Only strings and numbers count as text; nil, tables and the like give an empty text, not a null
// pointer.
CStr TextOf(lua_State* L, int index) {
  const int t = lua_type(L, index);
  const char* s = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
  return CStr(s ? s : "");
}

// An argument that holds no texture handle becomes -1.
int HandleOf(lua_State* L, int index) {
  const int* h = ToTexHandle(L, index);
  return h ? *h : -1;
}

// Leaves one value for the script in either case: comparing the stack top shows whether the part
// pushed anything, and nil fills in when it did not.
int PushPart(lua_State* L, Wnd* part) {
  const int top = lua_gettop(L);
  if (part) part->PushToScript(L);
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

// The 1 returned is the number of results that Lua takes from the stack.
int PushNumber(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

}  // namespace

// Without a combo box behind the first argument the script gets no result at all, as in the other
// getters here.
int ScriptComboAddItem(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushNumber(L, self->AddItem(TextOf(L, 2))) : 0;
}

int ScriptComboGetItem(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  if (!self) return 0;
  // Lua copies the string, so the temporary text may end with this statement.
  lua_pushstring(L, self->GetItemText(IndexArg(L, 2)).c_str());
  return 1;
}

int ScriptComboSetItem(lua_State* L) {
  if (ComboBoxWnd* self = Self(L)) self->SetItemText(IndexArg(L, 2), TextOf(L, 3));
  return 0;
}

int ScriptComboGetCount(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushNumber(L, self->GetCount()) : 0;
}

int ScriptComboGetCurSel(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushNumber(L, self->GetCurSel()) : 0;
}

int ScriptComboSetCurSel(lua_State* L) {
  if (ComboBoxWnd* self = Self(L)) self->SetCurSel(IndexArg(L, 2));
  return 0;
}

int ScriptComboSetListMaxHeight(lua_State* L) {
  // A NaN may pass here: GetOpenListRect then fits no item, and the open list is only as high as
  // its bars.
  if (ComboBoxWnd* self = Self(L)) self->SetListMaxHeight(ScriptFloatArg(L, 2));
  return 0;
}

int ScriptComboSetToggleBtnImaged(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushNumber(L, self->SetToggleButtonImages(HandleOf(L, 2), HandleOf(L, 3), HandleOf(L, 4))) : 0;
}

int ScriptComboSetListBackground(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushNumber(L, self->SetListBackground(HandleOf(L, 2))) : 0;
}

int ScriptComboSetSelectionBackground(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushNumber(L, self->SetSelectionBackground(HandleOf(L, 2))) : 0;
}

int ScriptComboGetStringList(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  // The script gets the list itself and can work on it without going through the combo box.
  return self ? PushPart(L, self->GetList()) : 0;
}

int ScriptComboGetToggleBtn(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushPart(L, self->GetToggleButton()) : 0;
}

int ScriptComboGetSelWnd(lua_State* L) {
  ComboBoxWnd* self = Self(L);
  return self ? PushPart(L, self->GetSelectionWnd()) : 0;
}

int ScriptComboSetBtnSize(lua_State* L) {
  const float size = ScriptFloatArg(L, 2);
  // A NaN is dropped here because SetButtonSize would write it into the button's rect.
  if (ComboBoxWnd* self = Self(L); self && !std::isnan(size)) self->SetButtonSize(size);
  return 0;
}

int ScriptComboRemoveAllItems(lua_State* L) {
  if (ComboBoxWnd* self = Self(L)) self->RemoveAllItems();
  return 0;
}

}  // namespace tln::ui
