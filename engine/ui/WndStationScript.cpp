// The script functions of "WndStation". Each takes the station as its first argument and does
// nothing without it; window arguments that are no windows count as nil.
#include <cmath>
#include <cstdint>

#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"
#include "render/IRenderer.h"

namespace tln::ui {
namespace {

// A number for a station's float: anything not finite reads as 0.
using Finite = bind::Tagged<float, struct FiniteTag>;
// An unsigned number, truncated; what lies outside wraps as the 32-bit word would.
using WrappedWord = bind::Tagged<unsigned, struct WrappedWordTag>;

}  // namespace
}  // namespace tln::ui

// Values pass through lua_tonumber, which gives 0 for an absent argument or one that is no number,
// so a missing coordinate and a NaN both arrive as 0.
template <>
struct tln::bind::Arg<tln::ui::Finite> {
  static tln::ui::Finite Get(lua_State* L, int index) {
    const double v = lua_tonumber(L, index);
    return {std::isfinite(v) ? static_cast<float>(v) : 0.0f};
  }
};
template <>
struct tln::bind::Arg<tln::ui::WrappedWord> {
  // The fraction is dropped and the rest taken modulo 2^32: 2.9 gives 2, -1 gives 4294967295, and
  // 4294967296 gives 0.
  static tln::ui::WrappedWord Get(lua_State* L, int index) {
    const double v = lua_tonumber(L, index);
    // Converting a double that the target type can't hold is undefined, so the value is first
    // clamped to ±9.0e18, which fits int64_t. The step from there to unsigned is defined and does
    // the wrapping.
    return {static_cast<unsigned>(
        static_cast<int64_t>(std::isfinite(v) ? std::trunc(std::fmax(std::fmin(v, 9.0e18), -9.0e18)) : 0.0))};
  }
};

namespace tln::ui {
namespace {

using bind::ReadAs;
using bind::Saturated;

// The station a row runs on: every row finds it here.
struct StationSelf : bind::ReceiverRule<WndStation> {
  static WndStation* Get(lua_State* L) { return GetScriptSelf<WndStation>(L); }
};

// For functions with typed parameters and a typed result. Reads replaces the declared parameter
// type where an argument needs a special conversion, as ReadAs<Finite> does below.
template <auto F, class Reads = bind::Declared>
int Row(lua_State* L) {
  return bind::Method<F, StationSelf, Reads>(L);
}
// For functions that read the Lua stack and push their results themselves, returning how many they
// pushed. The station is argument 1, so their own arguments start at index 2.
template <auto F>
int StackRow(lua_State* L) {
  return bind::StackMethod<F, StationSelf>(L);
}

// Gives the script one table with the width as x and the height as y. Each lua_settable pops its
// key and value, which leaves the table on top for the next pair and finally as the result.
int GetTextMetrics(WndStation& self, lua_State* L) {
  float width = 0.0f;
  float height = 0.0f;
  self.GetTextMetrics(bind::Arg<CStr>::Get(L, 2), bind::Arg<Saturated<int>>::Get(L, 3), &width, &height);
  lua_newtable(L);
  lua_pushstring(L, "x");
  lua_pushnumber(L, width);
  lua_settable(L, -3);
  lua_pushstring(L, "y");
  lua_pushnumber(L, height);
  lua_settable(L, -3);
  return 1;
}

// Returns two plain numbers, not a table. The cursor is read in whole pixels and then converted in
// place to UI units. Without a host or its getMousePos the position starts from 0, 0, and without
// pixelsToUI it stays in pixels.
int GetMousePos(WndStation&, lua_State* L) {
  const StationHost* host = GetStationHost();
  int px = 0;
  int py = 0;
  if (host && host->getMousePos) host->getMousePos(&px, &py);
  float x = static_cast<float>(px);
  float y = static_cast<float>(py);
  if (host && host->pixelsToUI) host->pixelsToUI(&x, &y);
  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  return 2;
}

// Makes a window by class name and hangs it under the station. An unknown class, a missing kernel
// or a class that is no window gives a null result.
Wnd* CreateControl(WndStation& self, const CStr& className, Saturated<int> style, Finite x, Finite y, Finite width,
                   Finite height) {
  IScriptable* made = g_Kernel ? g_Kernel->New(className.c_str()) : nullptr;
  // The class check has to come before the static_cast, because New returns any IScriptable.
  Wnd* w = made && made->IsKindOf(&Wnd::StaticClass()) ? static_cast<Wnd*>(made) : nullptr;
  if (!w) {
    // A registered class that makes no window is not a control.
    delete made;
    return nullptr;
  }
  // The size is the difference of the rounded edges, so it can differ from the argument at large
  // coordinates: in float, x = 16777216 with width 1 gives 0.
  w->Create(CStr(), static_cast<unsigned>(style.value), UIRect{x, y, (x + width) - x, (y + height) - y}, -1);
  self.AddChild(w);
  return w;
}

// The script value is pushed first, so the texture reference has a holder as soon as it is
// obtained. A negative handle is stored as it is, and ReleaseTexture below ignores it.
int GetTexture(WndStation& self, lua_State* L) {
  const CStr file = bind::Arg<CStr>::Get(L, 2);
  int* block = PushNewTexHandle(L);
  const int handle = self.GetTexture(file);
  if (block) {
    *block = handle;
  } else if (handle >= 0) {
    // No value to hold it: the reference goes back.
    int h = handle;
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&h);
  }
  return 1;
}

// An argument that holds no texture handle, or a negative one, is passed over without an error.
int ReleaseTexture(WndStation&, lua_State* L) {
  const int* block = ToTexHandle(L, 2);
  if (block && *block >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(block);
  }
  return 0;
}

// With no parent the search starts at the station itself. The non-recursive lookup yields a
// general object, so FromObject turns it into a window.
Wnd* FindWindow(WndStation& self, Wnd* parent, const CStr& name, bool recursive) {
  if (!parent) parent = &self;
  return recursive ? parent->FindChild(name) : Wnd::FromObject(parent->FindChildByName(name));
}

int GetFontId(WndStation&, const CStr& name, Finite height, Saturated<int> style) {
  return Font::FindFont(name, height, style);
}

// The stored pointer is checked with IsLive before it reaches the script, so a window that is no
// longer live reads as nil.
Wnd* GetExclusivePaintWnd(WndStation& self) {
  Wnd* w = self.GetExclusivePaintWnd();
  return Wnd::IsLive(w) ? w : nullptr;
}

void ForceDrawWindow(WndStation& self, Wnd* w) {
  if (w) self.DrawWnd(w);
}

}  // namespace

int ScriptStationGetTextMetrics(lua_State* L) { return StackRow<&GetTextMetrics>(L); }
int ScriptStationActivate(lua_State* L) { return Row<&WndStation::Activate>(L); }
int ScriptStationGetMousePos(lua_State* L) { return StackRow<&GetMousePos>(L); }
int ScriptStationCreateControl(lua_State* L) { return Row<&CreateControl>(L); }
int ScriptStationGetTexture(lua_State* L) { return StackRow<&GetTexture>(L); }
int ScriptStationReleaseTexture(lua_State* L) { return StackRow<&ReleaseTexture>(L); }
int ScriptStationFindWindow(lua_State* L) { return Row<&FindWindow>(L); }
int ScriptStationGetWndMouseOver(lua_State* L) { return Row<&WndStation::GetMouseOverWnd>(L); }
int ScriptStationCaptureMouse(lua_State* L) { return Row<&WndStation::SetCapture>(L); }
int ScriptStationCaptureFocus(lua_State* L) { return Row<&WndStation::SetFocus>(L); }
int ScriptStationIsMouseOverUI(lua_State* L) { return Row<&WndStation::IsMouseOverUI>(L); }
// Finite replaces the declared float here, so a NaN from the script sets an edge width of 0.
int ScriptStationSetEdgeWidth(lua_State* L) { return Row<&WndStation::SetEdgeWidth, ReadAs<Finite>>(L); }
int ScriptStationGetEdgeWidth(lua_State* L) { return Row<&WndStation::GetEdgeWidth>(L); }
int ScriptStationGetFontId(lua_State* L) { return Row<&GetFontId>(L); }
int ScriptStationGetExclusivePaintWnd(lua_State* L) { return Row<&GetExclusivePaintWnd>(L); }
int ScriptStationSetExclusivePaintWnd(lua_State* L) { return Row<&WndStation::SetExclusivePaintWnd>(L); }
int ScriptStationForceDrawWindow(lua_State* L) { return Row<&ForceDrawWindow>(L); }
int ScriptStationGetBlinkerTime(lua_State* L) { return Row<&WndStation::GetBlinkerPeriod>(L); }
// A negative period wraps to a large one: -1 is passed on as 4294967295.
int ScriptStationSetBlinkerTime(lua_State* L) { return Row<&WndStation::SetBlinkerPeriod, ReadAs<WrappedWord>>(L); }

}  // namespace tln::ui
