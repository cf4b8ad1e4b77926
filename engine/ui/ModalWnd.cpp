#include "engine/ui/ModalWnd.h"

#include "engine/script/lua/lua.h"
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

ModalWnd::ModalWnd(const ModalWnd& other) : Wnd(other) { m_style |= kStyleModal; }

ModalWnd::~ModalWnd() {
  if (WndStation* station = GetWndStation()) station->ForgetModal(this);
}

Object* ModalWnd::Clone() const { return new ModalWnd(*this); }

bool ModalWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  return Wnd::Create(caption, style, rect, id);
}

int ModalWnd::OnKey(unsigned key, int scanCode, int pressed) {
  if (Wnd::OnKey(key, scanCode, pressed) != 0) return 1;
  WndStation* station = GetWndStation();
  if (HasStyle(kStyleModal) && pressed && (key & ~kShiftBits) == kTab) {
    Wnd* active = station ? station->GetActiveWnd() : nullptr;
    if (active && active->IsDescendantOf(this)) {
      Wnd* next = FindTabStop(active, (key & kShiftBits) != 0);
      if (next && next != active) station->Activate(next);
    }
    return 1;
  }
  if (!pressed) return 0;
  if (key == kEnter) {
    for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
      Wnd* child = FromObject(c);
      if (child && child->HasStyle(kStyleClipped)) {
        if (station) station->SendKeyPress(child, kSpaceKey, kSpaceScan);
        return 1;
      }
    }
  }
  return 0;
}

int ModalWnd::OnNotify(Wnd* from, int id, int code, int value) {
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
  lua_pushnumber(L, station ? station->DoModal(self) : 0);
  return 1;
}

int ScriptModalCloseModal(lua_State* L) {
  ModalWnd* self = GetScriptSelf<ModalWnd>(L);
  if (!self) return 0;
  self->Close(TruncToInt(lua_tonumber(L, 2)));
  lua_pushnumber(L, 1);
  return 1;
}

}  // namespace tln::ui
