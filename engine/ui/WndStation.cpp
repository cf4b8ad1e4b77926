// The window station: construction and shutdown, event dispatch, mouse and key routing with
// the hit and alpha tests, mouse-over, focus and activation, the double-click detector, modal
// runs, window removal, tooltips, notifications, cursors and fonts. The script functions are
// in WndStationScript.cpp.
#include "engine/ui/WndStation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/file/XmlFile.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/StationHost.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

// Names the station built last. It is null before the first one is built and after that one is
// destroyed, so callers have to test GetWndStation's result.
WndStation* g_station = nullptr;
// Null until the application registers its query. It is read and written atomically, so it may be
// registered from another thread.
std::atomic<WndStation::LocalisationQuery> g_localisationQuery{nullptr};
// Not owned: the table of callbacks must outlive its use here. A null table and a null entry are
// both allowed, and each callback is tested before it is called.
const StationHost* g_host = nullptr;

// The double-click detector and the delayed single click keep process-wide state: there is
// only one station.
struct ClickState {
  int state = 0;  // 0 idle, 1 pressed, 2 released once
  int time = 0;
  float pos[2] = {-1.0f, -1.0f};
  // Means that a single click waits for the double-click delay to pass. A double click does not
  // clear this itself: it clears m_clickWnd, and the next CheckPendingClick then disarms.
  bool armed = false;
  int armTime = 0;
  // Where the first release happened, while pos is where the press happened. The single click is
  // reported at this point and the double click's first point is pos.
  float armPos[2] = {0.0f, 0.0f};
} g_click;

// A fixed part of the assertion's text, so the text stays the same when lines of this file move.
constexpr int kAssertionLine = 965;

// Unscaled time keeps the double-click delay independent of any scaling of game time. Without a
// timer it stands at 0, so no delay ever passes.
int UnscaledNowMs() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? TruncToInt(timer->GetCurTimeUnscaled()) : 0;
}

unsigned DoubleClickDelay() {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return static_cast<unsigned>(cfg ? cfg->ui_dblClickDelay.GetInt() : 300);
}

void LogStationInfo(const CStr& text) {
  KernelLog(WndStation::kSource, 0, text.c_str(), kLogInfo);
}

// Leaves the pending single click alone; that is ended through m_clickWnd.
void ResetClickDetector() {
  g_click.state = 0;
  g_click.time = 0;
  g_click.pos[0] = g_click.pos[1] = -1.0f;
}

// The window an event word names, when it still exists.
Wnd* WordWnd(intptr_t word) {
  void* p = reinterpret_cast<void*>(word);
  // A queued event can outlive the window it names, so the address is checked before anything of
  // the window is touched.
  return Wnd::IsLive(p) ? static_cast<Wnd*>(p) : nullptr;
}

// The event belongs to the caller and may still be passed on under its own type, so only a copy is
// changed.
AppEvent CopyWithType(const AppEvent& event, int type) {
  AppEvent copy;
  copy.CopyFrom(event);
  copy.type = type;
  return copy;
}

}  // namespace

WndStation* GetWndStation() { return g_station; }

void SetStationHost(const StationHost* host) { g_host = host; }
const StationHost* GetStationHost() { return g_host; }

// ---- construction and shutdown -------------------------------------------------------------

WndStation::WndStation() {
  // Set first, so code that the following steps run can already reach the station.
  g_station = this;
  GetGfxServer();
  SetName(CStr("WndStation"));
  // The station covers the whole UI area and paints nothing itself; it serves as the root that
  // holds the other windows.
  Create(CStr(), kStyleNoDraw, UIRect{0.0f, 0.0f, kScreenWidth, kScreenHeight}, 0);
  if (g_Kernel) g_Kernel->RegisterObject(this, "UI");
}

WndStation::~WndStation() {
  // A second station may have taken the pointer over meanwhile; it must not lose it.
  if (g_station == this) g_station = nullptr;
  // Apart from the pointer: with two stations alive (tests), "UI" names the first while the
  // pointer names the last, and neither may outlive its station.
  if (g_Kernel && g_Kernel->FindObject("UI") == this) g_Kernel->UnregisterObject("UI");
  // Windows scheduled for deletion would have gone at the end of the frame; they go now.
  while (!m_pendingDelete.empty()) {
    Wnd* w = *m_pendingDelete.begin();
    // Taken off before the delete, and the set is read afresh each round: a window's destructor
    // takes windows off this set, which would break an iterator held across it.
    m_pendingDelete.erase(m_pendingDelete.begin());
    delete w;
  }
  // The map owns its cursors; m_defaultCursor and m_currentCursor only point at them.
  for (auto& [name, cursor] : m_cursors) delete cursor;
  m_cursors.clear();
  m_defaultCursor = nullptr;
  m_modalStack.clear();
  m_runs.clear();
  m_mouseOverWnd = m_focusWnd = m_activeWnd = nullptr;
  m_captureWnd = m_tooltipOwner = m_clickWnd = nullptr;
}

int WndStation::Init(const CStr& schemaPath) {
  LoadCursors(CStr(kCursorFile));
  m_defaultCursor = FindCursor(CStr("Default"));
  // Without a cursor named "Default" the first in the map's order stands in. With no cursors at
  // all the pointer stays null, and DrawFrame draws none for windows without their own.
  if (!m_defaultCursor && !m_cursors.empty()) m_defaultCursor = m_cursors.begin()->second;
  if (GfxServer* gfx = GetGfxServer()) {
    gfx->SetInitialized();
    gfx->SetSchema(schemaPath);
  }
  InitDefaultButtonTexts();
  return 1;
}

int WndStation::Shutdown() {
  // The windows go first, while the graphics server they may use still exists. The server itself
  // is deleted last.
  RemoveAllChildren();
  if (GfxServer* gfx = FindGfxServer()) gfx->Shutdown();
  for (auto& [name, cursor] : m_cursors) delete cursor;
  m_cursors.clear();
  m_defaultCursor = nullptr;
  // It may point at one of the cursors just deleted.
  m_currentCursor = nullptr;
  DeleteGfxServer();
  return 1;
}

void WndStation::InitDefaultButtonTexts() {
  // The table is the application's, not the station's: the game's dialogs read it there.
  const LocalisationQuery query = g_localisationQuery.load(std::memory_order_acquire);
  // Without a query, or when the query has no table, the texts are simply not written. A query
  // registered after Init takes effect only when this runs again.
  if (LocalisationTable* table = query ? query() : nullptr) WriteDefaultButtonTexts(*table);
}

void WndStation::SetLocalisationQuery(LocalisationQuery query) {
  // Release here pairs with the acquire in InitDefaultButtonTexts: what was set up before the
  // registration is visible to the thread that calls the query.
  g_localisationQuery.store(query, std::memory_order_release);
}

// ---- cursors -------------------------------------------------------------------------------

bool WndStation::LoadCursors(const CStr& file) {
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(file, &error, true));
  if (!xml) {
    LogStationInfo(CStr("Cannot load cursor file ") + file + CStr(" (") + error + CStr(")"));
    return false;
  }
  // The root element, then its element child "Cursors".
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  // An empty node that FirstChild and NextSibling fill again and again, so one object walks over
  // all the siblings.
  ref_ptr<cmn::XmlNode> list(xml->CreateNode(0, nullptr));
  bool found = false;
  if (root && list) {
    for (bool more = xml->FirstChild(root.get(), nullptr); more && !found; more = root->NextSibling(root.get(), nullptr)) {
      // Nodes that are not elements may stand before the root element and are stepped over.
      if (!root->IsType(2)) continue;
      for (bool child = root->FirstChild(list.get(), "Cursors"); child; child = list->NextSibling(list.get(), "Cursors")) {
        if (list->IsType(2)) {
          found = true;
          break;
        }
      }
      // Only the first element is the root.
      break;
    }
  }
  if (!found) {
    LogStationInfo(CStr("Cannot found root Cursors in ") + file);
    return false;
  }
  ref_ptr<cmn::XmlNode> node(xml->CreateNode(0, nullptr));
  if (!node) return true;
  for (bool more = list->FirstChild(node.get(), "Cursor"); more; more = node->NextSibling(node.get(), "Cursor")) {
    if (!node->IsType(2)) continue;
    const char* name = node->GetAttribute("name");
    if (!name || !*name) continue;
    const CStr key(name);
    // A new name makes a null slot, which is filled below. A name that comes twice is loaded into
    // the same object, so pointers to that cursor stay valid.
    Cursor*& slot = m_cursors[key];
    if (!slot) slot = new Cursor();
    slot->LoadFromXml(xml.get(), node.get());
  }
  return true;
}

Cursor* WndStation::FindCursor(const CStr& name) const {
  // A lookup with find, as the index operator would add a null cursor under each unknown name.
  auto it = m_cursors.find(name);
  return it == m_cursors.end() ? nullptr : it->second;
}

// ---- fonts and textures ----------------------------------------------------------------------

void WndStation::SetFontById(int id) {
  m_currentFont = Font::GetFontByIndex(id);
  m_fontId = id;
}

int WndStation::SetFontNew(const CStr& face, float height, int style) {
  const int id = Font::FindFont(face, height, style);
  m_currentFont = Font::GetFontByIndex(id);
  m_fontId = id;
  return id;
}

void WndStation::SetFont(Font* font) {
  // Null selects font 0, so the station falls back to the first font instead of having none.
  m_currentFont = font ? font : Font::GetFontByIndex(0);
  const int id = Font::IndexOf(m_currentFont);
  m_fontId = id < 0 ? 0 : id;
}

// Returns the font's height, not its id as SetFontNew does. On failure the result is 0 and the
// current font stays.
int WndStation::SetFontByName(const CStr& faceName, float size, int flags) {
  Font* font = FindOrCreateFont(faceName, size, flags);
  if (!font) return 0;
  m_currentFont = font;
  return font->GetHeight();
}

int WndStation::GetTexture(const CStr& file) {
  if (file.IsEmpty()) return -1;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return -1;
  // Starts negative, so a load that leaves it untouched is seen as a failure.
  int handle = -1;
  renderer->LoadTexture(&handle, file, 0);
  if (handle < 0) return -1;
  // Clamped on both axes, so that filtering at the border of a picture does not mix in its
  // opposite edge.
  renderer->SetTextureAddress(&handle, IRenderer::kAxisU, IRenderer::kAddressClamp);
  renderer->SetTextureAddress(&handle, IRenderer::kAxisV, IRenderer::kAddressClamp);
  return handle;
}

void WndStation::GetTextMetrics(const CStr& text, int fontId, float* width, float* height) const {
  // Zeroed first, so the caller has defined values even without a graphics server.
  if (width) *width = 0.0f;
  if (height) *height = 0.0f;
  if (const GfxServer* gfx = FindGfxServer()) gfx->GetTextExtent(text, fontId, 0, 0, width, height);
}

// ---- dispatch ------------------------------------------------------------------------------

int WndStation::DispatchEvent(const AppEvent& event) {
  const int type = event.type;
  // Everything from this type upwards is passed to OnUnhandledEvent, and its answer is dropped.
  if (type >= kEventFirstWidgetCommand) {
    OnUnhandledEvent(event);
    return 0;
  }
  switch (type) {
    case kEventViewportChanged:
      RelayoutTree(this);
      return 0;
    case kEventFocusLost:
    case kEventFocusGained:
      return 1;
    case kEventKeyDown:
    case kEventKeyUp:
      return RouteKeyEvent(event);
    case kEventMouseMove:
    case kEventMouseButton0:
    case kEventMouseButton1:
    case kEventMouseButton2:
    case kEventMouseWheel:
      return RouteMouseEvent(event);
    case kEventModalResult: {
      Wnd* w = WordWnd(event.p1);
      ModalWnd* m = w && w->IsKindOf(&ModalWnd::StaticClass()) ? static_cast<ModalWnd*>(w) : nullptr;
      // EndModal ignores a window that is not the top one, so a late or repeated result does no
      // harm.
      if (m && m->CanClose()) EndModal(m, static_cast<int32_t>(event.p2));
      return 1;
    }
    case kEventWindowNotify: {
      Wnd* w = WordWnd(event.p1);
      Wnd* target = WordWnd(event.p2);
      // Both windows are looked up again at delivery, because either may have gone while the
      // notification was queued. The id is the one the sender has now.
      if (w && target) target->OnNotify(w, w->GetId(), static_cast<int32_t>(event.p3), static_cast<int32_t>(event.p4));
      return 1;
    }
    case kEventModalRemoved:
    case 46:
    case kEventBindingsChanged:
      return OnUnhandledEvent(event);
    case kEventTooltipShow: {
      // The old tooltip has to go before the new owner is recorded: HideTooltip finds the window
      // to delete through m_tooltipOwner.
      HideTooltip();
      Wnd* w = WordWnd(event.p1);
      m_tooltipOwner = w;
      if (w && w->GetTooltipWnd()) {
        Wnd* tip = w->GetTooltipWnd();
        // The tooltip becomes a child of the station, not of its owner, and then the first child.
        // Children are drawn last to first, so it lies over all other windows.
        AddChild(tip);
        tip->MoveToFirstChild();
      }
      return 0;
    }
    case kEventTooltipHide:
      HideTooltip();
      return 0;
    default:
      break;
  }
  if ((type >= kEventJoystickButton0 && type <= kEventJoystickButton9) || (type >= kEventJoystickXY && type <= 41)) {
    return PassToImpulses(event);
  }
  return 0;
}

void WndStation::RelayoutTree(Wnd* w) {
  // The parent comes before its children, so they are laid out against its new size.
  w->OnRelayout();
  for (Object* c = w->GetFirstChild(); c;) {
    // The next sibling first: the relayout of a child may move it elsewhere.
    Object* next = c->GetNextSibling();
    if (Wnd* child = FromObject(c)) RelayoutTree(child);
    c = next;
  }
}

int WndStation::PassToImpulses(const AppEvent& event) {
  if (g_host && g_host->inputEvent) g_host->inputEvent(event, this);
  return 1;
}

int WndStation::SendKeyPress(Wnd* w, int key, int scanCode) {
  if (!w) return 1;
  w->OnKey(static_cast<unsigned>(key), scanCode, 1);
  // The press may have led to the window's deletion, so the release is sent only if it still
  // exists.
  if (Wnd::IsLive(w)) w->OnKey(static_cast<unsigned>(key), scanCode, 0);
  return 1;
}

// ---- mouse routing ---------------------------------------------------------------------------

bool WndStation::AlphaHit(Wnd* w, const UIRect& screen, float x, float y) const {
  IRenderer* renderer = CurrentRenderer();
  const int texture = w->GetBackTexture();
  // Whenever the pixel cannot be read, the rectangle alone decides and the window counts as hit.
  if (!renderer || texture < 0) return true;
  int tw = 0;
  int th = 0;
  renderer->GetTextureSize(&texture, &tw, &th);
  if (tw <= 0 || th <= 0) return true;
  const double x0 = std::trunc(static_cast<double>(screen.x));
  const double y0 = std::trunc(static_cast<double>(screen.y));
  const double spanX = std::trunc(static_cast<double>(screen.width));
  const double spanY = std::trunc(static_cast<double>(screen.height));
  // A window under one unit wide or high maps no pixel: it counts as hit, as a texture
  // without size does.
  if (!(spanX != 0.0) || !(spanY != 0.0)) return true;
  // Maps the point to a texel. Window at x 10.6, 50.9 wide, texture 100 wide: x0 is 10 and spanX
  // 50, so x = 35 gives 25 * 100 / 50 = 50. Truncation makes the span shorter than the window, so
  // x = 61 would give 102; the clamp brings it to 99.
  const int px = std::clamp(TruncToInt((x - x0) * tw / spanX), 0, tw - 1);
  const int py = std::clamp(TruncToInt((y - y0) * th / spanY), 0, th - 1);
  const uint32_t* pixels = static_cast<const uint32_t*>(renderer->LockTexture(&texture, IRenderer::kLockRead, nullptr));
  if (!pixels) return true;
  const uint32_t pixel = pixels[static_cast<size_t>(py) * static_cast<size_t>(tw) + static_cast<size_t>(px)];
  // The pixel was copied out before this, so nothing reads the texture's memory after the unlock.
  renderer->UnlockTexture(&texture);
  // Alpha is the top byte, and any value but 0 is a hit: 0x01FFFFFF hits, 0x00FFFFFF lets the
  // point through.
  return (pixel >> 24) != 0;
}

// originX and originY are the screen position of w, carried along so that no window has to work
// out its own. The position of the window found is written to origin, which stays untouched when
// the result is null.
Wnd* WndStation::FindWndAt(Wnd* w, float originX, float originY, float x, float y, bool includeHidden,
                           float origin[2]) {
  // Down the tree: a hit child that cannot give null (it is not mouse-transparent) is the
  // answer's ancestor, so the walk goes on in it; only a mouse-transparent one is asked aside.
  for (Object* c = w->GetFirstChild(); c;) {
    Wnd* child = ChildWnd(c);
    c = c->GetNextSibling();
    if (!includeHidden && !child->IsVisible()) continue;
    const UIRect& r = child->Rect();
    // UIRect::Contains of the child's screen rectangle, on scalars: most children miss.
    const float left = originX + r.x;
    const float top = originY + r.y;
    // The left and top edges belong to the window, the right and bottom ones do not: x 10 with
    // width 20 covers 10 up to but not including 30. Two windows side by side never share a point.
    if (!(left <= x && x < left + r.width && top <= y && y < top + r.height)) continue;
    if (child->IsMouseAlphaTested() && child->GetBackTexture() >= 0 &&
        !AlphaHit(child, UIRect{left, top, r.width, r.height}, x, y)) {
      continue;
    }
    // Such a child is sure to give an answer, itself at worst, so its remaining siblings need no
    // test and the loop starts over with its children.
    if (includeHidden || !child->HasStyle(kStyleMouseTransparent)) {
      w = child;
      originX = left;
      originY = top;
      c = w->GetFirstChild();
      continue;
    }
    // A mouse-transparent child can still hold windows that take the mouse. If none is hit, the
    // walk goes on with the next sibling.
    if (Wnd* found = FindWndAt(child, left, top, x, y, includeHidden, origin)) return found;
  }
  if (!includeHidden && w->HasStyle(kStyleMouseTransparent)) return nullptr;
  origin[0] = originX;
  origin[1] = originY;
  return w;
}

Wnd* WndStation::FindWndAtPoint(Wnd* w, const float point[2], bool includeHidden) {
  if (!w) return nullptr;
  static constexpr float kOrigin[2] = {0.0f, 0.0f};
  float origin[2];
  // The screen position of the window's own corner. Whether the point lies in w is not tested: if
  // no child is hit the answer is w, even for a point outside it.
  w->LocalToScreen(origin, kOrigin);
  float found[2];
  return FindWndAt(w, origin[0], origin[1], point[0], point[1], includeHidden, found);
}

Wnd* WndStation::HitTest(float x, float y, float origin[2]) {
  // The station's children are hit-tested as FindWndAtPoint does below them, the front-most
  // first; nothing under the point leaves the station (or none, when it lets the mouse through).
  return FindWndAt(this, m_rect.x, m_rect.y, x, y, false, origin);
}

// While a modal window is up, only it and its descendants get input. Everything else, a null
// target included, is turned into the topmost modal window.
Wnd* WndStation::GetModalTarget(Wnd* target) const {
  if (m_modalStack.empty()) return target;
  ModalWnd* top = m_modalStack.back();
  if (target == top || (target && target->IsDescendantOf(top))) return target;
  return top;
}

// Old window out, focused window out, new window in, then the member changes. Handlers that ask
// the station during this still see the old window.
void WndStation::SetMouseOverWnd(Wnd* wnd) {
  if (wnd == m_mouseOverWnd) return;
  Wnd* old = m_mouseOverWnd;
  if (old) old->OnMouseOut();
  Wnd* focus = m_focusWnd;
  // The focused window is told too, which makes it drop its held buttons. It is spared when it was
  // told just above, is the new window or lies inside it.
  if (focus && focus != old && focus != wnd && !(wnd && focus->IsDescendantOf(wnd))) focus->OnMouseOut();
  if (wnd) wnd->OnMouseIn();
  m_mouseOverWnd = wnd;
}

int WndStation::RouteMouseEvent(const AppEvent& event) {
  float x = static_cast<float>(AppEvent::Low16(event.p1));
  float y = static_cast<float>(AppEvent::High16(event.p1));
  if (g_host && g_host->pixelsToUI) g_host->pixelsToUI(&x, &y);
  // The low half of p2 has two meanings: the horizontal movement for a move, the button state or
  // the wheel amount for the other events.
  const int value3 = AppEvent::Low16(event.p2);
  float delta[2] = {static_cast<float>(value3), static_cast<float>(AppEvent::High16(event.p2))};
  if (IRenderer* renderer = CurrentRenderer()) renderer->ScreenToUI(&delta[0], &delta[1]);
  // Kept for DrawFrame, which repeats the hit test without an event.
  m_mouseX = x;
  m_mouseY = y;

  static constexpr float kOrigin[2] = {0.0f, 0.0f};
  float origin[2] = {0.0f, 0.0f};
  // A capture replaces the hit test, but the modal rule on the next line applies to the capturing
  // window as well.
  Wnd* hit = m_captureWnd ? m_captureWnd : HitTest(x, y, origin);
  Wnd* target = GetModalTarget(hit);
  if (!target) return 0;
  // The hit test found the target's position on its way down; other targets are asked.
  if (target != hit || target == m_captureWnd) target->LocalToScreen(origin, kOrigin);
  const float local[2] = {x - origin[0], y - origin[1]};

  const uint64_t destroyed = Wnd::DestroyedCount();
  // The count is a cheap first test: only when some window was destroyed since is the target
  // looked up. It is asked after each handler that might delete the target.
  const auto gone = [&] { return Wnd::DestroyedCount() != destroyed && !Wnd::IsLive(target); };
  // Done before the test for a disabled window, so such a window still gets mouse-in and
  // mouse-out.
  SetMouseOverWnd(target);
  if (gone() || target->HasStyle(kStyleDisabled)) return 0;

  int result = 0;
  switch (event.type) {
    case kEventMouseMove:
      result = target->OnMouseMove(local, delta) ? 1 : 0;
      break;
    case kEventMouseButton0:
      result = target->OnLButton(value3, local) ? 1 : 0;
      break;
    case kEventMouseButton1:
      result = target->OnRButton(value3, local) ? 1 : 0;
      break;
    case kEventMouseButton2:
      result = target->OnMButton(value3, local) ? 1 : 0;
      break;
    case kEventMouseWheel:
      result = target->OnMouseWheel(value3, local) ? 1 : 0;
      break;
    default:
      break;
  }
  if (gone()) return result;

  // Both presses and releases of the left button go to the detector, since it needs the release to
  // tell a second press from a repeated one.
  if (event.type == kEventMouseButton0 && target->HasStyle(kStyleClicks)) {
    float first[2] = {0.0f, 0.0f};
    if (DetectDoubleClick(target, local, value3, first)) {
      if (!gone() && target->OnDoubleClick(first, local)) result |= 1;
      if (target == this) OnUnhandledEvent(CopyWithType(event, kEventDoubleClick));
    }
  }

  // A window of the UI ends the event here. A move is still passed on under its own type, so that
  // code outside the windows learns the mouse is over the UI.
  if (target != this) {
    if (event.type == kEventMouseMove) OnUnhandledEvent(CopyWithType(event, kEventMouseMoveOverUI));
    return result;
  }
  // Only the station itself is under the mouse: the event is offered to OnUnhandledEvent, and to
  // the host's input if the answer is 0.
  result = OnUnhandledEvent(event);
  if (result == 0 && g_host && g_host->inputEvent) g_host->inputEvent(event, target);
  return result;
}

// ---- the double-click detector and the delayed single click ----------------------------------

bool WndStation::DetectDoubleClick(Wnd* wnd, const float localPoint[2], int pressed, float firstPoint[2]) {
  if (!wnd) return false;
  const int now = UnscaledNowMs();
  const auto restart = [&] {
    m_clickWnd = wnd;
    g_click.state = 1;
    g_click.time = now;
    g_click.pos[0] = localPoint[0];
    g_click.pos[1] = localPoint[1];
  };
  const auto reset = [&] {
    m_clickWnd = nullptr;
    ResetClickDetector();
  };
  // Unsigned subtraction, so the difference stays right when the clock wraps. It counts from the
  // first press: press at 1000, release at 1080 and press at 1200 gives 200, a double click with a
  // delay of 300.
  const unsigned elapsed = static_cast<unsigned>(now) - static_cast<unsigned>(g_click.time);
  // Another window or too long a wait ends the old sequence. A press begins a new one, while a
  // lone release leaves the detector idle.
  if (wnd != m_clickWnd || elapsed > DoubleClickDelay()) {
    if (pressed) {
      restart();
    } else {
      reset();
    }
    return false;
  }
  if (g_click.state == 1) {
    // A second press without a release between is taken as the first press again.
    if (pressed) {
      g_click.time = now;
      g_click.pos[0] = localPoint[0];
      g_click.pos[1] = localPoint[1];
      return false;
    }
    g_click.state = 2;
    // The first release arms the single click. It is reported only if no second press follows
    // within the delay.
    CheckPendingClick(m_clickWnd, true, localPoint);
    return false;
  }
  if (g_click.state == 2) {
    if (firstPoint) {
      // Copied before the reset, which overwrites the stored position.
      firstPoint[0] = g_click.pos[0];
      firstPoint[1] = g_click.pos[1];
    }
    // Clearing m_clickWnd also cancels the armed single click, so a double click is not followed
    // by a click.
    reset();
    return pressed != 0;
  }
  return false;
}

int WndStation::CheckPendingClick(Wnd* wnd, bool arm, const float* pos) {
  if (!wnd) return 0;
  // The sequence was ended, by a double click or by the window's removal, so the waiting click is
  // dropped.
  if (!m_clickWnd) {
    g_click.armed = false;
    return 0;
  }
  if (wnd != m_clickWnd) return 0;
  const int now = UnscaledNowMs();
  if (arm) {
    if (!pos) return 0;
    g_click.armed = true;
    g_click.armTime = now;
    g_click.armPos[0] = pos[0];
    g_click.armPos[1] = pos[1];
    return 0;
  }
  // The delay has to be exceeded, not just reached: armed at 1080 with a delay of 300, the click
  // is still held at 1380 and goes out at 1381.
  if (!g_click.armed || static_cast<unsigned>(now) - static_cast<unsigned>(g_click.armTime) <= DoubleClickDelay()) {
    return 0;
  }
  // Disarmed before the handler runs, and the point is copied, so a handler that gets back here
  // cannot send the same click twice.
  g_click.armed = false;
  const float point[2] = {g_click.armPos[0], g_click.armPos[1]};
  wnd->OnClick(point);
  // A click on the station itself also goes out as an event, with whole coordinates and the time
  // divided by 1000.
  if (wnd == this) {
    AppEvent click;
    cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
    click.time = timer ? timer->GetCurTime() / 1000.0 : 0.0;
    click.type = kEventClick;
    click.p1 = TruncToInt(point[0]);
    click.p2 = TruncToInt(point[1]);
    OnUnhandledEvent(click);
  }
  return 1;
}

// ---- keys, focus, activation -----------------------------------------------------------------

int WndStation::RouteKeyEvent(const AppEvent& event) {
  // Without a focused window the key goes nowhere, not even to the host.
  if (!m_focusWnd) return 0;
  Wnd* target = GetModalTarget(m_focusWnd);
  // The key is in the low 16 bits and the scan code in the top byte: 0x1E000041 is key 0x41 with
  // scan code 0x1E.
  const unsigned key = static_cast<unsigned>(event.p1) & 0xFFFFu;
  const int scan = static_cast<int>((static_cast<uint32_t>(event.p1) >> 24) & 0xFFu);
  const int pressed = event.type == kEventKeyDown ? 1 : 0;
  int result = 0;
  // The key climbs from the target through its parents until one returns nonzero, and stops below
  // the station.
  for (Wnd* w = target; w && w != this && result == 0;) {
    result = w->OnKey(key, scan, pressed);
    // The handler may have destroyed w, whose parent could then no longer be asked for.
    if (result != 0 || !Wnd::IsLive(w)) break;
    w = w->GetParentWnd();
  }
  if (m_focusWnd == this && m_modalStack.empty()) result = OnUnhandledEvent(event);
  // The host gets the event even when a window has consumed the key.
  if (g_host && g_host->inputEvent) g_host->inputEvent(event, target);
  return result;
}

Wnd* WndStation::SetFocus(Wnd* w) {
  Wnd* old = m_focusWnd;
  if (old) old->OnKillFocus();
  // Null means the station, so after this call some window has the focus in every case.
  m_focusWnd = w ? w : this;
  m_focusWnd->OnSetFocus();
  return old;
}

int WndStation::Activate(Wnd* w) {
  Wnd* target = w ? w : this;
  // Returns before any handler is called, so repeated clicks on the active window cause no second
  // activation.
  if (target == m_activeWnd) return 0;
  Wnd* old = m_activeWnd;
  if (old) {
    old->OnActivate(false);
    // The old window gives its focus back to the station first. Thus a new window without
    // kStyleTakesFocus does not leave the focus in the old one.
    if (old->HasStyle(kStyleTakesFocus)) {
      if (m_focusWnd) m_focusWnd->OnKillFocus();
      m_focusWnd = this;
      OnSetFocus();
    }
  }
  // Recorded before OnActivate, because a modal window activates its first tab stop from there and
  // that nested call must see this window as the active one.
  m_activeWnd = target;
  target->OnActivate(true);
  if (target->HasStyle(kStyleTakesFocus)) SetFocus(target);
  // Brings the window to the front of its siblings, then each ancestor to the front of its own, or
  // it would stay hidden behind another branch.
  for (Wnd* a = target; a && a != this; a = a->GetParentWnd()) a->MoveToFirstChild();
  return 1;
}

// Nobody is notified. The previous window is returned so that a caller can put it back.
Wnd* WndStation::SetCapture(Wnd* wnd) {
  Wnd* previous = m_captureWnd;
  m_captureWnd = wnd;
  return previous;
}

// ---- modal runs ------------------------------------------------------------------------------

int WndStation::DoModal(ModalWnd* m) {
  if (!m) return 0;
  // On the stack before it is added and activated, so input is already held to it while those
  // handlers run.
  m_modalStack.push_back(m);
  SetCapture(nullptr);
  if (!m->GetParent()) {
    // Remembers who attached the window: EndModal detaches only one that had no parent before.
    m->SetModalAdded(true);
    AddChild(m);
  } else {
    m->SetModalAdded(false);
  }
  m->OnBeginModal();
  Activate(m);
  // Kept apart from the modal stack, as this entry stays until the nested loop returns.
  // ForgetModal sets it to null if the window dies meanwhile, and the code below then does not
  // touch it.
  m_runs.push_back(m);
  const size_t run = m_runs.size() - 1;
  if (g_host && g_host->runNestedLoop) g_host->runNestedLoop();
  // The runs nest: this one is the last entry again.
  ModalWnd* still = run < m_runs.size() ? m_runs[run] : nullptr;
  if (run < m_runs.size()) m_runs.resize(run);
  // The nested loop returned while the window was still modal, so it was not EndModal that stopped
  // it. The run is closed here with result 1.
  if (still && IsModal(still)) EndModal(still, 1);
  // The run this one was started in lost its window meanwhile: it ends as soon as control is
  // back in it.
  if (!m_runs.empty() && !m_runs.back() && g_host && g_host->quit) g_host->quit();
  return m_modalResult;
}

void WndStation::EndModal(ModalWnd* m, int result) {
  // Only the topmost modal window can end, which keeps the nested loops ending in reverse order of
  // their start.
  if (!m || m_modalStack.empty() || m_modalStack.back() != m) return;
  m->OnEndModal(result);
  // OnEndModal runs while the window is still modal and may end it itself. Without this second
  // test the pop would take the window below.
  if (m_modalStack.empty() || m_modalStack.back() != m) return;
  m_modalStack.pop_back();
  SetCapture(nullptr);
  m_modalResult = result;
  HideTooltip();
  if (m->IsModalAdded() && m->GetParent() == this) DetachChild(m);
  // Comes last: the nested loop in DoModal returns once the stack, the result and the window are
  // in order.
  if (g_host && g_host->quit) g_host->quit();
}

bool WndStation::IsModal(const Wnd* w) const {
  if (!w) return false;
  for (const ModalWnd* m : m_modalStack) {
    if (m == w) return true;
  }
  return false;
}

void WndStation::EndAllModals() {
  while (!m_modalStack.empty()) {
    const size_t before = m_modalStack.size();
    EndModal(m_modalStack.back(), 0);
    // When the stack is no shorter after EndModal, an entry is taken off directly so that the loop
    // comes to an end.
    if (m_modalStack.size() >= before) m_modalStack.pop_back();
  }
}

void WndStation::ForgetModal(ModalWnd* m) {
  // Done before the early return, as a window may have left the modal stack while its nested loop
  // is still to return.
  for (ModalWnd*& run : m_runs) {
    if (run == m) run = nullptr;
  }
  if (!IsModal(m)) return;
  if (m_modalStack.back() == m) {
    EndModal(m, 0);
    return;
  }
  // Not on top: only the top's run can end now, so the entry goes, wherever it stands.
  for (auto it = m_modalStack.begin(); it != m_modalStack.end();) {
    it = *it == m ? m_modalStack.erase(it) : it + 1;
  }
}

// ---- windows ---------------------------------------------------------------------------------

int WndStation::OnWndRemoved(Wnd* parent, Wnd* removed) {
  if (!removed) return 1;
  const bool modal = removed->IsKindOf(&ModalWnd::StaticClass());
  // Only reports the case and goes on, so the removal is still completed.
  if (modal && IsModal(removed) && g_Kernel) {
    g_Kernel->ReportAssertion(CStr(kSource) + CStr(":") + CStr(kAssertionLine),
                              CStr("!IsModal( RT_DYNCAST( wnd, ModalWnd ) )"));
  }
  // The calls below run handlers of the removed window, which must not notify a parent it is
  // leaving.
  removed->RemoveStyle(kStyleNotifyParent);
  if (IsInside(m_activeWnd, removed)) {
    if (modal) {
      // The top modal window, unless it is the one going (still listed): then the station.
      ModalWnd* top = GetTopModal();
      Activate(top && !IsInside(top, removed) ? top : nullptr);
    } else {
      Activate(parent);
    }
    // An activation that could not leave the removed subtree leaves the station active.
    if (IsInside(m_activeWnd, removed)) m_activeWnd = this;
  }
  if (modal) PostStationEvent(kEventModalRemoved, removed);
  // Tested after the activation, which may have moved the focus out already.
  if (IsInside(m_focusWnd, removed)) {
    m_focusWnd->OnKillFocus();
    m_focusWnd = this;
    OnSetFocus();
  }
  if (IsInside(m_captureWnd, removed)) SetCapture(nullptr);
  if (IsInside(m_mouseOverWnd, removed)) {
    m_mouseOverWnd->OnMouseOut();
    // The parent gets no OnMouseIn here; the next hit test, at the latest the one in DrawFrame,
    // finds the window really under the mouse.
    m_mouseOverWnd = parent;
  }
  if (IsInside(m_tooltipOwner, removed)) HideTooltip();
  if (IsInside(m_clickWnd, removed)) m_clickWnd = nullptr;
  // A removed subtree is no longer drawn: it may be deleted before the next frame.
  if (IsInside(m_exclusivePaintWnd, removed)) m_exclusivePaintWnd = nullptr;
  return 1;
}

void WndStation::ForgetWnd(Wnd* w) {
  if (!w || w == this) return;
  // Its children were removed before: only the window itself may still be named here. It
  // is being destroyed, so nothing of it is called.
  if (m_focusWnd == w) {
    m_focusWnd = this;
    OnSetFocus();
  }
  // Set directly, since Activate would call OnActivate on the window being destroyed. The tooltip
  // owner below is cleared without HideTooltip for the same reason.
  if (m_activeWnd == w) m_activeWnd = this;
  if (m_captureWnd == w) m_captureWnd = nullptr;
  if (m_mouseOverWnd == w) m_mouseOverWnd = this;
  if (m_tooltipOwner == w) m_tooltipOwner = nullptr;
  if (m_clickWnd == w) m_clickWnd = nullptr;
  if (m_exclusivePaintWnd == w) m_exclusivePaintWnd = nullptr;
  // A window's own cursor is part of it and goes with it.
  if (m_currentCursor == &w->GetOwnCursor()) m_currentCursor = nullptr;
}

int WndStation::Notify(Wnd* w, Wnd* target, int code, int param, bool immediate) {
  const intptr_t p1 = reinterpret_cast<intptr_t>(w);
  const intptr_t p2 = reinterpret_cast<intptr_t>(target);
  // An immediate notification is handed to the host's sendEvent, the others to its postEvent. The
  // pointers travel as plain words and are checked on arrival.
  if (immediate) {
    if (g_host && g_host->sendEvent) g_host->sendEvent(kEventWindowNotify, p1, p2, code, param);
  } else if (g_host && g_host->postEvent) {
    g_host->postEvent(kEventWindowNotify, p1, p2, code, param);
  }
  return 1;
}

void WndStation::PostStationEvent(int type, Wnd* w, intptr_t p2) {
  if (g_host && g_host->postEvent) g_host->postEvent(type, reinterpret_cast<intptr_t>(w), p2, 0, 0);
}

void WndStation::ScheduleDelete(Wnd* w) {
  // A set, so a window scheduled twice is deleted once. The station cannot be scheduled.
  if (w && w != this) m_pendingDelete.insert(w);
}

void WndStation::CancelDelete(Wnd* w) { m_pendingDelete.erase(w); }

void WndStation::HideTooltip() {
  Wnd* owner = m_tooltipOwner;
  // Cleared first: detaching and deleting the tooltip can lead back here, and that call then finds
  // nothing to do.
  m_tooltipOwner = nullptr;
  if (!owner) return;
  if (Wnd* tip = owner->GetTooltipWnd()) {
    // The owner drops its pointer before the tooltip is deleted, so it never names a dead window.
    owner->SetTooltipWnd(nullptr);
    if (tip->GetParent() == this) DetachChild(tip);
    delete tip;
  }
  owner->SetTooltipCountdown(-1);
}

// ---- drawing pass --------------------------------------------------------------------------

namespace {

constexpr unsigned kHandlerScreenEdge = 16;

void LogDispatchLine(const CStr& text, unsigned kind) {
  KernelLog(WndStation::kSource, 0, text.c_str(), kind);
}

}  // namespace

int WndStation::DrawFrame() {
  ++m_drawFrameCount;
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  if (HasHandler(kHandlerPaint)) FireHandler(kHandlerPaint, timer ? TruncToInt(timer->GetLastFrameTime()) : 0);
  if (HasHandler(kHandlerScreenEdge) &&
      (m_mouseX < m_edgeWidth || m_mouseX > m_rect.width - m_edgeWidth || m_mouseY < m_edgeWidth ||
       m_mouseY > m_rect.height - m_edgeWidth)) {
    FireHandler(kHandlerScreenEdge, m_mouseX, m_mouseY, (m_buttonState & 1) != 0 ? 1 : 0,
                (m_buttonState & 2) != 0 ? 1 : 0, (m_buttonState & 4) != 0 ? 1 : 0);
  }
  IRenderer* r = CurrentRenderer();
  if (r) {
    r->SetStateA(0);
    r->SetStateB(0);
    r->SetBlendMode(tln::IRenderer::kBlendOpaque);
  }
  if (m_blinkerPeriod == 0) {
    m_blinkAlpha = 1.0f;
  } else {
    const double now = timer ? timer->GetCurTime() : 0.0;
    // Converting a double outside the range of uint32_t is undefined, so such a time counts as 0.
    const uint32_t ms = now > 0 && now < 4294967295.0 ? static_cast<uint32_t>(now) : 0u;
    const uint32_t t = ms % m_blinkerPeriod;
    // Half a sine wave per period: with a period of 1000 the alpha is 0 at 0, 1 at 500 and about
    // 0.71 at 750.
    m_blinkAlpha = std::sin(static_cast<float>(t) / static_cast<float>(m_blinkerPeriod) * 3.1415927f);
  }
  m_blinkAlpha = std::clamp(m_blinkAlpha, 0.0f, 1.0f);
  // An exclusive window is drawn with its subtree only, and the rest of the tree is left out of
  // this frame.
  DrawWnd(m_exclusivePaintWnd ? m_exclusivePaintWnd : this, m_rect);
  // Windows may have moved: the window under the mouse again.
  if (!m_captureWnd) {
    float origin[2] = {0.0f, 0.0f};
    Wnd* hit = GetModalTarget(HitTest(m_mouseX, m_mouseY, origin));
    if (hit) SetMouseOverWnd(hit);
    // A tooltip lasts only while its owner is the window under the mouse.
    if (m_tooltipOwner && m_tooltipOwner != hit) HideTooltip();
  }
  const bool hardware = cfg && cfg->r_dxcursor.GetBool();
  const StationHost* host = g_host;
  // Without a host or its callback the application counts as active, so the cursor is drawn.
  const bool active = !host || !host->isActive || host->isActive();
  bool drawn = false;
  if (r && (!cfg || cfg->r_cursorShow.GetBool()) && active && m_mouseOverWnd && m_mouseOverWnd->IsCursorVisible()) {
    Cursor* cursor = m_mouseOverWnd->GetCursor();
    m_currentCursor = cursor ? cursor : m_defaultCursor;
    if (m_currentCursor) {
      drawn = true;
      r->SetAlphaBlend(tln::IRenderer::kBlendAlpha, 0);
      r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 1);
      const unsigned colour = m_mouseOverWnd->GetCursorColor();
      int frame = m_currentCursor->GetFrame(timer ? TruncToInt(timer->GetCurTime()) : 0);
      if (hardware) {
        r->SetHardwareCursor(&frame, TruncToInt(m_currentCursor->hotSpotX), TruncToInt(m_currentCursor->hotSpotY),
                             static_cast<float>(m_currentCursor->scaleRatio));
        r->ShowHardwareCursor(true);
      } else {
        r->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
        r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
        r->SetTextureStageOp(1, IRenderer::kChannelColour, 0);
        r->SetTextureStageOp(1, IRenderer::kChannelAlpha, 0);
        r->ShowHardwareCursor(false);
        r->SetTexture(0, &frame, -1.0);
        int px = 0, py = 0;
        // The drawn cursor uses the host's present mouse position, not the one of the last mouse
        // event.
        if (host && host->getMousePos) host->getMousePos(&px, &py);
        float mx = static_cast<float>(px), my = static_cast<float>(py);
        if (host && host->pixelsToUI) host->pixelsToUI(&mx, &my);
        // The hot spot has to land on the mouse position: mouse at 100, 50 and hot spot 4, 2 put
        // the corner at 96, 48.
        float x0 = mx - m_currentCursor->hotSpotX, y0 = my - m_currentCursor->hotSpotY;
        float x1 = x0 + m_currentCursor->width, y1 = y0 + m_currentCursor->height;
        r->UIToScreen(&x0, &y0);
        r->UIToScreen(&x1, &y1);
        const RendererVertex2D corners[4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x0, y1, 0, 1}, {x1, y1, 1, 1}};
        r->DrawQuad2D(corners, 0.0f, colour);
      }
    }
  }
  // With no cursor to show in this frame, the hardware cursor would otherwise stay from an earlier
  // one.
  if (r && !drawn && hardware) r->ShowHardwareCursor(false);
  if (r) {
    r->RestoreBlendMode();
    r->RestoreStateA();
    r->RestoreStateB();
  }
  // The windows scheduled during the frame go at its end; each destructor takes itself off.
  // One that something holds a reference on (a tab control's page) is left to its holder,
  // whose last release deletes it.
  while (!m_pendingDelete.empty()) {
    // Read afresh each round, as deleting one window can take others off the set.
    Wnd* w = *m_pendingDelete.begin();
    if (w->GetRefCount() > 0) {
      m_pendingDelete.erase(w);
      continue;
    }
    delete w;
    m_pendingDelete.erase(w);
  }
  return 1;
}

int WndStation::DrawWnd(Wnd* w, const UIRect& clip) {
  if (!w) return 1;
  DrawContext context;
  const bool visible = PrepareWnd(w, clip, context);
  // The children of an invisible window are skipped with it. The station is the exception, since
  // the whole tree hangs on it.
  if (!visible && w != this) return 1;
  if (w->GetDispatchMode() != 0) {
    DrawChildrenLinear(w, context);
  } else {
    DrawChildrenTree(w, context);
  }
  // Drawn after the children, so the blinker lies over them.
  w->DrawBlinker(context, m_blinkAlpha);
  return 1;
}

int WndStation::DrawWnd(Wnd* w) { return DrawWnd(w, m_rect); }

bool WndStation::PrepareWnd(Wnd* w, const UIRect& clip, DrawContext& out) {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  // Runs before the visibility test, so a hidden window is updated too, though its children are
  // not.
  w->Update(timer ? TruncToInt(timer->GetCurTimeUnscaled()) : 0,
            timer ? TruncToInt(timer->GetLastFrameTimeUnscaled()) : 0);
  out = DrawContext();
  out.window = w;
  // A window that draws nothing itself leaves the clip as it came, and its children are cut by
  // that.
  out.drawRect = clip;
  const bool visible = w->HasStyle(kStyleVisible) && !w->Rect().IsEmpty();
  if (visible && !w->HasStyle(kStyleNoDraw)) {
    out.screenRect = w->RectToScreen(w->Rect().Local());
    // With the clip ending at x 100 and the window from 80 to 140, a clipped window draws 80 to
    // 100 and an unclipped one 80 to 140. The children get this rectangle as their clip.
    out.drawRect = w->HasStyle(kStyleClipped) ? UIRect::Intersect(clip, out.screenRect) : out.screenRect;
    UIRect client;
    w->GetClientRect(&client);
    out.clientScreenRect = w->RectToScreen(client);
    out.clientDrawRect = UIRect::Intersect(clip, out.clientScreenRect);
    if (!out.drawRect.IsEmpty()) {
      if (IRenderer* r = CurrentRenderer()) {
        r->SetTextureHandle(0, nullptr);
        r->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
        r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
        r->SetInterfaceFlag(1);
      }
      w->Paint(out);
      if (GfxServer* gfx = FindGfxServer()) gfx->AfterDraw(w);
    }
  }
  return visible;
}

void WndStation::DrawChildren(Wnd* w, const DrawContext& context, bool linear) {
  // A copy of the list, because handlers run during the pass may add, move or remove children.
  std::vector<Wnd*> children;
  if (linear) {
    if (w->NeedsQueueRebuild()) w->BuildQueue(w);
    children = w->GetQueue();
  } else {
    for (Object* c = w->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (Wnd* child = FromObject(c)) children.push_back(child);
    }
  }
  const bool trace = w->GetLogDispatch() && w != this;
  if (trace) {
    LogDispatchLine(CStr("Start ") + w->GetName() + CStr(" #") + CStr(w->GetId()), kLogEnter);
    LogDispatchLine(CStr(linear ? "Dispatch Linear" : "Dispatch Tree"), kLogInfo);
  }
  // Handlers run by the pass may remove windows: each child is held while it is drawn, and
  // one that was removed meanwhile is passed over.
  for (Wnd* child : children) child->HoldForDraw();
  // Back to front: the first child is drawn last and ends up on top, which matches the hit test
  // asking it first.
  for (size_t i = children.size(); i-- > 0;) {
    Wnd* child = children[i];
    if (!child->GetParent()) continue;  // removed by an earlier handler
    if (trace) {
      CStr line = CStr("Draw ") + child->GetName();
      if (linear) line += CStr(" z=") + CStr(child->GetZOrder());
      LogDispatchLine(line, kLogInfo);
      // Hands the trace down, so the child logs its own children in the same pass.
      child->SetLogDispatch(true);
    }
    DrawWnd(child, context.drawRect);
  }
  // Released only after the whole pass, so every pointer in the copied list stays usable until
  // then.
  for (Wnd* child : children) child->ReleaseFromDraw();
  if (trace) {
    LogDispatchLine(CStr("End ") + w->GetName() + CStr(w->GetId()), kLogLeave);
    // One trace per request: the flag is cleared once the children are drawn.
    w->SetLogDispatch(false);
  }
}

void WndStation::DrawChildrenTree(Wnd* w, const DrawContext& context) { DrawChildren(w, context, false); }
void WndStation::DrawChildrenLinear(Wnd* w, const DrawContext& context) { DrawChildren(w, context, true); }

}  // namespace tln::ui
