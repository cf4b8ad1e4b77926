// The script functions of "WndStation". Each takes the station as its first argument and does
// nothing without it; window arguments that are no windows count as nil.
#include <cmath>

#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"
#include "platform/renderer/IRenderer.h"

namespace tln::ui {

namespace {

WndStation* Self(lua_State* L) { return GetScriptSelf<WndStation>(L); }

// The window at index, or null for anything else.
Wnd* WndArg(lua_State* L, int index) { return static_cast<Wnd*>(GetScriptObject(L, index, &Wnd::StaticClass())); }

// A string or number argument as text; anything else the empty text.
CStr TextArg(lua_State* L, int index) {
  const int t = lua_type(L, index);
  const char* s = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
  return CStr(s ? s : "");
}

float FloatArg(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  return std::isfinite(v) ? static_cast<float>(v) : 0.0f;
}

int IntArg(lua_State* L, int index) { return TruncToInt(lua_tonumber(L, index)); }

int PushWnd(lua_State* L, Wnd* w) {
  const int top = lua_gettop(L);
  if (w) w->PushToScript(L);
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

}  // namespace

int ScriptStationGetTextMetrics(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  float width = 0.0f;
  float height = 0.0f;
  self->GetTextMetrics(TextArg(L, 2), IntArg(L, 3), &width, &height);
  lua_newtable(L);
  lua_pushstring(L, "x");
  lua_pushnumber(L, width);
  lua_settable(L, -3);
  lua_pushstring(L, "y");
  lua_pushnumber(L, height);
  lua_settable(L, -3);
  return 1;
}

int ScriptStationActivate(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  lua_pushnumber(L, self->Activate(WndArg(L, 2)));
  return 1;
}

int ScriptStationGetMousePos(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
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

int ScriptStationCreateControl(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  const CStr className = TextArg(L, 2);
  IScriptable* made = g_Kernel ? g_Kernel->New(className.c_str()) : nullptr;
  Wnd* w = made && made->IsKindOf(&Wnd::StaticClass()) ? static_cast<Wnd*>(made) : nullptr;
  if (!w) {
    // A registered class that makes no window is not a control.
    delete made;
    lua_pushnil(L);
    return 1;
  }
  const unsigned style = static_cast<unsigned>(IntArg(L, 3));
  const float x = FloatArg(L, 4);
  const float y = FloatArg(L, 5);
  const float width = FloatArg(L, 6);
  const float height = FloatArg(L, 7);
  w->Create(CStr(), style, UIRect{x, y, (x + width) - x, (y + height) - y}, -1);
  self->AddChild(w);
  return PushWnd(L, w);
}

int ScriptStationGetTexture(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  const CStr file = TextArg(L, 2);
  int* block = PushNewTexHandle(L);
  const int handle = self->GetTexture(file);
  if (block) {
    *block = handle;
  } else if (handle >= 0) {
    // No value to hold it: the reference goes back.
    int h = handle;
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&h);
  }
  return 1;
}

int ScriptStationReleaseTexture(lua_State* L) {
  if (!Self(L)) return 0;
  const int* block = ToTexHandle(L, 2);
  if (block && *block >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(block);
  }
  return 0;
}

int ScriptStationFindWindow(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  Wnd* parent = WndArg(L, 2);
  if (!parent) parent = self;
  const CStr name = TextArg(L, 3);
  Wnd* found = nullptr;
  if (lua_toboolean(L, 4)) {
    found = parent->FindChild(name);
  } else {
    found = Wnd::FromObject(parent->FindChildByName(name));
  }
  return PushWnd(L, found);
}

int ScriptStationGetWndMouseOver(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  return PushWnd(L, self->GetMouseOverWnd());
}

int ScriptStationCaptureMouse(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  return PushWnd(L, self->SetCapture(WndArg(L, 2)));
}

int ScriptStationCaptureFocus(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  return PushWnd(L, self->SetFocus(WndArg(L, 2)));
}

int ScriptStationIsMouseOverUI(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  lua_pushboolean(L, self->IsMouseOverUI());
  return 1;
}

int ScriptStationSetEdgeWidth(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  self->SetEdgeWidth(FloatArg(L, 2));
  return 0;
}

int ScriptStationGetEdgeWidth(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  lua_pushnumber(L, self->GetEdgeWidth());
  return 1;
}

int ScriptStationGetFontId(lua_State* L) {
  if (!Self(L)) return 0;
  lua_pushnumber(L, Font::FindFont(TextArg(L, 2), FloatArg(L, 3), IntArg(L, 4)));
  return 1;
}

int ScriptStationGetExclusivePaintWnd(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  Wnd* w = self->GetExclusivePaintWnd();
  return PushWnd(L, Wnd::IsLive(w) ? w : nullptr);
}

int ScriptStationSetExclusivePaintWnd(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  self->SetExclusivePaintWnd(WndArg(L, 2));
  return 0;
}

int ScriptStationForceDrawWindow(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  if (Wnd* w = WndArg(L, 2)) self->DrawWnd(w);
  return 0;
}

int ScriptStationGetBlinkerTime(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  lua_pushnumber(L, self->GetBlinkerPeriod());
  return 1;
}

int ScriptStationSetBlinkerTime(lua_State* L) {
  WndStation* self = Self(L);
  if (!self) return 0;
  const double v = lua_tonumber(L, 2);
  // An unsigned number, truncated; what lies outside wraps as the 32-bit word would.
  self->SetBlinkerPeriod(static_cast<unsigned>(static_cast<int64_t>(std::isfinite(v) ? std::trunc(std::fmax(std::fmin(v, 9.0e18), -9.0e18)) : 0.0)));
  return 0;
}

}  // namespace tln::ui
