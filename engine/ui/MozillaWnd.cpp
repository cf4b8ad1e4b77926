/*
 * Gives scripts a page window whose calls are accepted without effect. The script functions check
 * the window, convert their arguments and call its virtual methods, so a subclass that overrides
 * OnKey or SetPage is reached too.
 */
#include "engine/ui/MozillaWnd.h"

#include <new>

#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"

namespace tln::ui {

Object* MozillaWnd::Clone() const { return new (std::nothrow) MozillaWnd(*this); }

bool MozillaWnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  return Wnd::Create(caption, style, rect, id);
}

namespace {

// Negative numbers wrap to 32 bits: -1 becomes 0xFFFFFFFF, which the key mask cuts to 0xFFFF.
unsigned WordArg(lua_State* L, int index) { return static_cast<unsigned>(static_cast<int64_t>(TruncToInt(lua_tonumber(L, index)))); }

}  // namespace

int ScriptMozillaOnKey(lua_State* L) {
  MozillaWnd* self = GetScriptSelf<MozillaWnd>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->OnKey(WordArg(L, 2) & 0xFFFFu, static_cast<int>(WordArg(L, 3) & 0xFFu),
                                TruncToInt(lua_tonumber(L, 4))));
  return 1;
}

int ScriptMozillaSetPage(lua_State* L) {
  MozillaWnd* self = GetScriptSelf<MozillaWnd>(L);
  if (!self) return 0;
  // Anything but a real string, numbers included, becomes an empty address.
  const char* page = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
  self->SetPage(CStr(page ? page : ""));
  return 0;
}

}  // namespace tln::ui
