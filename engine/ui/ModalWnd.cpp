/*
 * Supplies the window's side of a modal run, while the station owns the modal stack. A run starts
 * with DoModal on the station, and Close only posts a result event, so callers must not expect the
 * run to be over when it returns. OnBeginModal and OnEndModal pass the start and the result to
 * script handlers. The script functions at the end reach the same station calls and return how
 * many values they pushed.
 */
#include "engine/ui/ModalWnd.h"

#include <algorithm>

#include "engine/script/lua/lua.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/WndStation.h"

namespace tln::ui {

namespace {

// The bits of the two Shift keys in a key code.
constexpr unsigned kShiftBits = 0x1000 | 0x2000;
constexpr unsigned kTab = 3;
constexpr unsigned kEnter = 4;
// The space bar: what Enter presses on the default child.
constexpr int kSpaceKey = 32;
constexpr int kSpaceScan = 57;

}  // namespace

ModalWnd::ModalWnd() { m_style |= kStyleModal; }

// m_modalData is not taken over; the copy starts with 0.
ModalWnd::ModalWnd(const ModalWnd& other) : Wnd(other) { m_style |= kStyleModal; }

ModalWnd::~ModalWnd() {
  // The station must drop its pointer to this window before the window is gone.
  if (WndStation* station = GetWndStation()) station->ForgetModal(this);
}

Object* ModalWnd::Clone() const { return new ModalWnd(*this); }

bool ModalWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  return Wnd::Create(caption, style, rect, id);
}

int ModalWnd::OnKey(unsigned key, int scanCode, int pressed) {
  if (Wnd::OnKey(key, scanCode, pressed) != 0) return 1;
  WndStation* station = GetWndStation();
  // With the Shift bits masked off, 0x1003 and 3 both count as Tab.
  if (HasStyle(kStyleModal) && pressed && (key & ~kShiftBits) == kTab) {
    Wnd* active = station ? station->GetActiveWnd() : nullptr;
    if (active && active->IsDescendantOf(this)) {
      Wnd* next = FindTabStop(active, (key & kShiftBits) != 0);
      if (next && next != active) station->Activate(next);
    }
    // Tab is consumed even when there is no other stop to move to.
    return 1;
  }
  if (!pressed) return 0;
  // Compared with the Shift bits in place, so Shift+Enter does not match.
  if (key == kEnter) {
    for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
      Wnd* child = FromObject(c);
      // This style bit marks the default child here; the first child carrying it wins.
      if (child && child->HasStyle(kStyleClipped)) {
        if (station) station->SendKeyPress(child, kSpaceKey, kSpaceScan);
        return 1;
      }
    }
  }
  return 0;
}

int ModalWnd::OnNotify(Wnd* from, int id, int code, int value) {
  // The parent hears of the notification before a click can close this window.
  if (HasStyle(kStyleForwardNotify)) NotifyParent(from, id, code, value);
  WndStation* station = GetWndStation();
  if (code == kNotifyClick && id >= 1 && id <= 3 && station && station->IsModal(this)) Close(id);
  return 1;
}

bool ModalWnd::OnBeginModal() {
  FireHandler(kHandlerBeginModal);
  return true;
}

void ModalWnd::OnEndModal(int result) { FireHandler(kHandlerEndModal, result); }

bool ModalWnd::Close(int result) {
  if (WndStation* station = GetWndStation()) station->PostStationEvent(kEventModalResult, this, result);
  return true;
}

void ModalWnd::FitToChildren() {
  const GfxServer* gfx = FindGfxServer();
  const int e = gfx ? gfx->GetCornerSize() : 0;
  // Integer division: a corner size of 10 gives a shift of 2, not 2.5.
  const float q = static_cast<float>(e / 4);
  float right = 0.0f, bottom = 0.0f;
  for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
    Wnd* child = ChildWnd(c);
    UIRect r = child->Rect();
    // Measured before the shift. With a corner size of 16, a child at x 0 and 100 wide moves to x
    // 4 and the window becomes 116 wide. Another call would shift the children again.
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
    r.x += q;
    r.y += q;
    child->SetRect(r);
  }
  m_rect.width = static_cast<float>(e) + right;
  m_rect.height = static_cast<float>(e) + bottom;
}

// ---- script methods ----------------------------------------------------------------------

int ScriptModalIsModal(lua_State* L) {
  ModalWnd* self = GetScriptSelf<ModalWnd>(L);
  if (!self) return 0;
  WndStation* station = GetWndStation();
  lua_pushnumber(L, station && station->IsModal(self) ? 1 : 0);
  return 1;
}

int ScriptModalDoModal(lua_State* L) {
  ModalWnd* self = GetScriptSelf<ModalWnd>(L);
  if (!self) return 0;
  WndStation* station = GetWndStation();
  // Without a station nothing runs and the script gets 0.
  lua_pushnumber(L, station ? station->DoModal(self) : 0);
  return 1;
}

int ScriptModalCloseModal(lua_State* L) {
  ModalWnd* self = GetScriptSelf<ModalWnd>(L);
  if (!self) return 0;
  // Index 1 holds the window itself, so the result is argument 2.
  self->Close(TruncToInt(lua_tonumber(L, 2)));
  lua_pushnumber(L, 1);
  return 1;
}

}  // namespace tln::ui
