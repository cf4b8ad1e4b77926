// What a window does when input reaches it: the mouse, button, wheel, key, focus, activation
// and impulse handlers, their script handlers, the named events sent to the AI object the
// window is linked to, and the notifications a window sends its parent through the station.
#include <cstdint>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/ScriptServer.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/Wnd.h"
#include "engine/ui/WndStation.h"

namespace tln::ui {

namespace {

bool SoundEnabled() { return g_Kernel && g_Kernel->m_engineCfg && g_Kernel->m_engineCfg->snd_Enable.GetBool(); }

// The point's position in the parent of w.
struct ParentPoint {
  // The temporary lasts until the end of the full expression it is built in, so p may be handed to
  // the parent's handler in the same call, but nobody may keep the pointer afterwards.
  float p[2];
  ParentPoint(const Wnd& w, const float point[2]) { w.LocalToParent(p, point); }
};

// A script value of a pointer-wide word, as an unsigned number.
unsigned WordValue(const void* word) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(word)); }

}  // namespace

// True means that a handler exists and that its call returned 0. Results may be read from args
// only then, as OnKey does.
bool Wnd::CallHandler(unsigned index, FuncArgs& args) const {
  if (!HasHandler(index)) return false;
  return m_handlers[index].Call(args) == 0;
}

// The index goes into m_controlSounds without a range check. OnMouseIn passes 0 and a left press
// passes 1. A disabled or unsounded window, or a missing graphics server, means silence.
void Wnd::PlayControlSound(int which) {
  if (!IsEnabled() || !m_sounded || !SoundEnabled()) return;
  if (GfxServer* gfx = FindGfxServer()) gfx->PlayUISound(m_controlSounds[which]);
}

// Keeps one bit per button (1 left, 2 right, 4 middle) and turns a press followed by a release
// into a notification. Left button: the press makes m_buttonState 1, the release clears it and
// sends notifyCode. A release whose press was never seen, or was forgotten by OnMouseOut, sends
// nothing.
void Wnd::TrackButton(int bit, int down, int notifyCode) {
  // A window with kStyleClicks gets its kNotifyClick from OnClick, so sending one here as well
  // would report a left click twice. Here only the state is tracked for it.
  if (!HasStyle(kStyleNotifyParent) || HasStyle(kStyleClicks)) {
    if (down) {
      m_buttonState |= bit;
    } else {
      m_buttonState &= ~bit;
    }
    return;
  }
  if (down) {
    m_buttonState |= bit;
    return;
  }
  // The old bit has to be read before it is cleared, since it alone tells a real click from a
  // stray release.
  const bool wasPressed = (m_buttonState & bit) != 0;
  m_buttonState &= ~bit;
  if (wasPressed) NotifyStation(notifyCode, 0);
}

// ---- mouse -------------------------------------------------------------------------------

bool Wnd::OnMouseIn() {
  // Set before the sound and the handlers, so a script that runs from here already finds the mouse
  // inside.
  m_mouseIn = true;
  PlayControlSound(0);
  FireHandler(kHandlerMouseIn);
  if (m_userInt) {
    Table data;
    PostEvent(CStr("EVN_MOUSE_IN"), data);
  }
  // m_rare may be null, which means the window has no tooltip text. The countdown is started only
  // for a non-empty text on a window that has a parent.
  if (m_rare && !m_rare->tooltip.IsEmpty() && GetParent()) m_rare->tooltipCountdown = 500;
  if (HasStyle(kStyleNotifyParent) && GetParent()) NotifyStation(kNotifyMouseIn, 0);
  return true;
}

bool Wnd::OnMouseOut() {
  m_mouseIn = false;
  // Buttons held while the mouse leaves are forgotten: press (state 1), leave (state 0), return
  // and release sends no click.
  m_buttonState = 0;
  FireHandler(kHandlerMouseOut);
  if (m_userInt) {
    Table data;
    PostEvent(CStr("EVN_MOUSE_OUT"), data);
  }
  HideTooltip();
  if (HasStyle(kStyleNotifyParent) && GetParent()) NotifyStation(kNotifyMouseOut, 0);
  return true;
}

bool Wnd::OnMouseMove(const float point[2], const float delta[2]) {
  FireHandler(kHandlerMouseMove, point[0], point[1], delta[0], delta[1]);
  if (m_userInt) {
    Table data;
    // The event has no entry for the position or the delta; those go to the script handler only.
    PostEvent(CStr("EVN_MOUSE_MOVE"), data);
  }
  // Only the point is converted to the parent's coordinates; the delta is passed on as it came.
  if (Wnd* parent = ForwardTarget()) parent->OnMouseMove(ParentPoint(*this, point).p, delta);
  if (m_dragging == 1) DragMove(point);
  return true;
}

bool Wnd::OnLButton(int down, const float point[2]) {
  ReleaseBlinker();
  FireHandler(kHandlerLButton, down, point[0], point[1]);
  if (m_userInt) {
    Table data;
    data.SetByName(CStr("state"), FuncArg(static_cast<unsigned>(down)));
    PostEvent(CStr("EVN_MOUSE_BUTTON0"), data);
  }
  // Tracked before the bounds test below, so a release outside the window still clears the button
  // bit.
  TrackButton(1, down, kNotifyClick);
  if (down) PlayControlSound(1);
  if (Wnd* parent = ForwardTarget()) parent->OnLButton(down, ParentPoint(*this, point).p);
  // Outside its own rectangle the window neither drags nor activates, although its handlers, the
  // linked object and the parent have already been told. The false becomes the result of the
  // station's mouse routing.
  if (!m_rect.Local().Contains(point[0], point[1])) return false;
  if (HasStyle(kStyleDraggable)) {
    // A press starts a drag only when none is running. While one runs, the next left button event
    // that reaches this point ends it, whether it is a press or a release.
    if (down && !m_dragging) {
      BeginDrag(point);
    } else if (m_dragging) {
      DragTo(point);
      // Mouse events go back to the window under the mouse from here on.
      if (WndStation* station = GetWndStation()) station->SetCapture(nullptr);
      // The position is read from dragNewPos only after DragTo has run with the final point.
      m_rect.x = Rare().dragNewPos[0];
      m_rect.y = Rare().dragNewPos[1];
      m_dragging = 0;
    }
  }
  // This runs for the press and the release alike. The second call costs nothing, because Activate
  // returns at once for the window that is already active.
  if (HasStyle(kStyleTabStop)) {
    if (WndStation* station = GetWndStation()) station->Activate(this);
  }
  HideTooltip();
  return true;
}

// Unlike the left button there is no bounds test, sound or named event, and the answer is true for
// a point outside as well.
bool Wnd::OnRButton(int down, const float point[2]) {
  ReleaseBlinker();
  FireHandler(kHandlerRButton, down, point[0], point[1]);
  TrackButton(2, down, kNotifyRightClick);
  if (Wnd* parent = ForwardTarget()) parent->OnRButton(down, ParentPoint(*this, point).p);
  return true;
}

bool Wnd::OnMButton(int down, const float point[2]) {
  ReleaseBlinker();
  FireHandler(kHandlerMButton, down, point[0], point[1]);
  TrackButton(4, down, kNotifyMiddleClick);
  if (Wnd* parent = ForwardTarget()) parent->OnMButton(down, ParentPoint(*this, point).p);
  return true;
}

bool Wnd::OnDoubleClick(const float first[2], const float second[2]) {
  FireHandler(kHandlerDoubleClick, first[0], first[1], second[0], second[1]);
  if (HasStyle(kStyleNotifyParent)) NotifyStation(kNotifyDoubleClick, 0);
  if (Wnd* parent = ForwardTarget()) parent->OnDoubleClick(ParentPoint(*this, first).p, ParentPoint(*this, second).p);
  return true;
}

bool Wnd::OnClick(const float point[2]) {
  ReleaseBlinker();
  FireHandler(kHandlerClick, point[0], point[1]);
  // For a window with kStyleClicks this is where the parent hears of a click. The station calls
  // OnClick once the double-click delay has passed without a second press.
  if (HasStyle(kStyleNotifyParent)) NotifyStation(kNotifyClick, 0);
  if (Wnd* parent = ForwardTarget()) parent->OnClick(point);
  return true;
}

// The base window has no wheel handler or event of its own. It hands the wheel to the parent and
// still reports it as handled.
bool Wnd::OnMouseWheel(int delta, const float point[2]) {
  if (Wnd* parent = ForwardTarget()) parent->OnMouseWheel(delta, ParentPoint(*this, point).p);
  return true;
}

// ---- keys, focus, activation, impulses -----------------------------------------------------

int Wnd::OnKey(unsigned key, int scanCode, int pressed) {
  int result = 0;
  if (pressed && HasHandler(kHandlerKey)) {
    FuncArgs args;
    args.AddArg(FuncArg(this));
    // Only the low byte reaches the script: key 0x141 arrives as 0x41.
    args.AddArg(FuncArg(static_cast<int>(key & 0xFFu)));
    args.AddArg(FuncArg(scanCode & 0xFF));
    if (CallHandler(kHandlerKey, args) && args.GetResultCount() > 0) {
      // The results come last first: the function's first result is the block's last.
      const int count = args.GetResultCount() < FuncArgs::kMaxValues ? args.GetResultCount() : FuncArgs::kMaxValues;
      // With two results, count is 2 and index 1 holds the function's first. The count is capped
      // above, so the index stays inside the block.
      const FuncArg& first = args.GetResult(static_cast<unsigned>(count - 1));
      // A first result of another type counts as 0, so the key stays unconsumed.
      switch (first.GetType()) {
        case kArgInt:
        case kArgUnsigned:
        case kArgNumber:
          result = first.ToInt();
          break;
        default:
          result = 0;
          break;
      }
    }
  }
  if (m_userInt) {
    Table data;
    data.SetByName(CStr("state"), FuncArg(static_cast<unsigned>(pressed)));
    data.SetByName(CStr("key"), FuncArg(key & 0xFFu));
    data.SetByName(CStr("scanCode"), FuncArg(static_cast<unsigned>(scanCode) & 0xFFu));
    PostEvent(CStr("EVN_KEY"), data);
  }
  // The parent's answer is dropped; the returned result speaks for this window alone.
  if (Wnd* parent = ForwardTarget()) parent->OnKey(key, scanCode, pressed);
  return result;
}

bool Wnd::OnKillFocus() {
  m_wndActive = false;
  // A press made before the focus went away must not turn into a click on a later release.
  m_buttonState = 0;
  return true;
}

bool Wnd::OnSetFocus() {
  m_wndActive = true;
  return true;
}

int Wnd::OnNotify(Wnd* from, int id, int code, int value) {
  // The original sender and id are passed on unchanged, so an ancestor several levels up still
  // sees which window spoke.
  if (HasStyle(kStyleForwardNotify)) NotifyParent(from, id, code, value);
  return 0;
}

bool Wnd::OnActivate(bool activated) {
  // A modal window hands its activation on to its first tab stop. This is a nested Activate, which
  // works because the station records the new active window before it calls OnActivate.
  if (activated && HasStyle(kStyleModal)) {
    // Without a tab stop there is nothing to move the focus to: activating "none" would make
    // the station active instead of this window.
    Wnd* first = FindTabStop(nullptr, false);
    WndStation* station = GetWndStation();
    if (first && station) station->Activate(first);
  }
  return true;
}

bool Wnd::OnImpulse(const CStr& impulse, int state, void* info0, void* info1) {
  if (m_userInt) {
    Table data;
    FuncArg flag;
    flag.SetBool(state != 0);
    data.SetByName(CStr("state"), flag);
    data.SetByName(CStr("impulse"), FuncArg(impulse));
    data.SetByName(CStr("info0"), FuncArg(WordValue(info0)));
    data.SetByName(CStr("info1"), FuncArg(WordValue(info1)));
    PostEvent(CStr("EVN_IMPULSE"), data);
  }
  return true;
}

// ---- named events and notifications ----------------------------------------------------------

void Wnd::PostEvent(const CStr& name, Table& data) {
  // A zero m_userInt means that no object is linked. Callers test it too, which spares them
  // building the table.
  if (name.IsEmpty() || m_userInt == 0) return;
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server) return;
  // The entry goes into the caller's table and replaces one of the same name, so handlers can tell
  // which window the event came from.
  data.SetByName(CStr("Wnd"), FuncArg(static_cast<IScriptable*>(this)));
  FuncArgs args;
  args.AddArg(FuncArg(m_userInt));
  args.AddArg(FuncArg(name));
  args.AddArg(FuncArg(m_userInt));
  args.AddArg(FuncArg(data));
  server->CallMethod(CStr("g_ObjContainer"), CStr("PostEvent"), args);
}

// Goes through the station, which turns it into a window event that ends in the parent's OnNotify.
// Without a parent window or a station nothing is sent, and the result is 0 either way.
int Wnd::NotifyStation(int code, int value, bool immediate) {
  Wnd* parent = GetParentWnd();
  WndStation* station = GetWndStation();
  if (parent && station) station->Notify(this, parent, code, value, immediate);
  return 0;
}

// A direct call, not an event: the parent has finished with the notification when this returns.
int Wnd::NotifyParent(Wnd* from, int id, int code, int value) {
  if (Wnd* parent = GetParentWnd()) parent->OnNotify(from, id, code, value);
  return 0;
}

}  // namespace tln::ui
