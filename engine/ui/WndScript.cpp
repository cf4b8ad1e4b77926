// The script class "Wnd": the window methods every window class inherits. Each takes the
// window as its first argument and does nothing (returning no value) without one. Numbers
// saturate where the window stores integers, and NaN reads as 0, so no script value leaves a
// field's range.
#include <cfloat>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Wnd.h"

namespace tln::ui {

namespace {

Wnd* Self(lua_State* L) { return GetScriptSelf<Wnd>(L); }

// ---- argument readers: what a parameter of each type receives ---------------------------------

template <class T>
struct ArgOf;
template <>
struct ArgOf<int> {
  static int Get(lua_State* L, int index) { return TruncToInt(lua_tonumber(L, index)); }
};
// A 32-bit word (styles, flags): negative numbers give their two's complement, so -1 and
// 4294967295 are the same word; beyond the range it saturates.
template <>
struct ArgOf<unsigned> {
  static unsigned Get(lua_State* L, int index) {
    const double v = lua_tonumber(L, index);
    if (!(v == v)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    if (v <= -2147483648.0) return 0x80000000u;
    return static_cast<unsigned>(static_cast<int64_t>(v));
  }
};
template <>
struct ArgOf<float> {
  static float Get(lua_State* L, int index) {
    const double v = lua_tonumber(L, index);
    if (!(v == v)) return 0.0f;
    if (v >= FLT_MAX) return FLT_MAX;
    if (v <= -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
  }
};
template <>
struct ArgOf<bool> : bind::Arg<bool> {};
// A string or number as text; anything else (a missing argument too) the empty text.
template <>
struct ArgOf<CStr> : bind::Arg<CStr> {};

int IntArg(lua_State* L, int index) { return ArgOf<int>::Get(L, index); }
float FloatArg(lua_State* L, int index) { return ArgOf<float>::Get(L, index); }
unsigned ColorArg(lua_State* L, int index) { return static_cast<unsigned>(LuaToColor(L, index)); }
// The handle a TexHandle argument holds; any other value counts as -1.
int TexArg(lua_State* L, int index) {
  const int* block = ToTexHandle(L, index);
  return block ? *block : -1;
}

// ---- results ---------------------------------------------------------------------------------

int PushResult(lua_State* L, bool b) {
  lua_pushboolean(L, b);
  return 1;
}
int PushResult(lua_State* L, int n) {
  lua_pushnumber(L, n);
  return 1;
}
// Words (styles, colours) as the non-negative numbers they are; the readers take either form.
int PushResult(lua_State* L, unsigned n) {
  lua_pushnumber(L, n);
  return 1;
}
int PushResult(lua_State* L, float n) {
  lua_pushnumber(L, n);
  return 1;
}
int PushResult(lua_State* L, const CStr& s) {
  lua_pushstring(L, s.c_str());
  return 1;
}
// An engine object, or nil.
int PushResult(lua_State* L, Object* object) {
  const int top = lua_gettop(L);
  if (object) object->PushToScript(L);
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

// ---- generated methods -----------------------------------------------------------------------

template <class F>
struct MemberSignature;
template <class R, class T, class... A>
struct MemberSignature<R (T::*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class T, class... A>
struct MemberSignature<R (T::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

// Calls the window's member function F with the arguments from 2 on; pushes its result when
// Push is set, else none (the script sees no value where the method's result text is "void").
template <auto F, bool Push>
int CallMember(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  using S = MemberSignature<decltype(F)>;
  using Args = typename S::Args;
  // A braced list reads the arguments left to right.
  auto args = [&]<size_t... I>(std::index_sequence<I...>) {
    return Args{ArgOf<std::tuple_element_t<I, Args>>::Get(L, 2 + static_cast<int>(I))...};
  }(std::make_index_sequence<std::tuple_size_v<Args>>());
  auto call = [&](auto&&... a) -> decltype(auto) { return (self->*F)(a...); };
  if constexpr (std::is_void_v<typename S::Result> || !Push) {
    std::apply(call, args);
    return 0;
  } else {
    return PushResult(L, std::apply(call, args));
  }
}

// The member's result pushed; the member's result dropped.
template <auto F>
int Func(lua_State* L) {
  return CallMember<F, true>(L);
}
template <auto F>
int Proc(lua_State* L) {
  return CallMember<F, false>(L);
}

// Calls F with the arguments from 2 on, each read by its own reader, and pushes no result:
// for the parameters that colours, texture handles or alpha bytes fill.
template <auto F, auto... Read>
int ProcWith(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  [&]<size_t... I>(std::index_sequence<I...>) {
    // A braced list reads the arguments left to right.
    std::tuple args{Read(L, 2 + static_cast<int>(I))...};
    std::apply([&](auto&&... a) { (self->*F)(a...); }, args);
  }(std::index_sequence_for<decltype(Read)...>());
  return 0;
}

int AlphaArg(lua_State* L, int index) { return static_cast<int>(ArgOf<unsigned>::Get(L, index) & 0xFFu); }
CStr TextArg(lua_State* L, int index) { return ArgOf<CStr>::Get(L, index); }

// ---- methods that do more than one call --------------------------------------------------------

int GetWindowsAtPoint(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  std::vector<Wnd*> found;
  self->CollectWindowsAtPoint(&found, FloatArg(L, 2), FloatArg(L, 3));
  lua_newtable(L);
  // Deepest first, from key 0: the list of collection reversed.
  const size_t n = found.size();
  for (size_t i = 0; i < n; ++i) {
    lua_pushnumber(L, static_cast<lua_Number>(i));
    PushResult(L, found[n - 1 - i]);
    lua_settable(L, -3);
  }
  return 1;
}

int EnableWindow(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  if (lua_toboolean(L, 2)) {
    self->RemoveStyle(kStyleDisabled);
  } else {
    self->AddStyle(kStyleDisabled);
  }
  return 0;
}

int SetEventHandler(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  const int index = IntArg(L, 2);
  // A negative index names no handler (the window itself ignores those above the last).
  if (index < 0) return 0;
  LuaFunction handler;
  if (lua_type(L, 3) == LUA_TFUNCTION) handler.FromStack(L, 3);
  self->SetEventHandler(static_cast<unsigned>(index), handler);
  return 0;
}

int GetBackground(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  // The value names the texture without holding a reference of its own.
  if (int* block = PushNewTexHandle(L)) *block = self->GetBackTexture();
  return 1;
}

int SetBackground(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  lua_pushnumber(L, self->SetBackgroundTexture(TexArg(L, 2)) ? 1 : 0);
  return 1;
}

int GetParent(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  return PushResult(L, self->GetParent());
}

int SetParent(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  self->SetParent(static_cast<Object*>(GetScriptObject(L, 2, &Object::StaticClass())));
  return 0;
}

int SetAsQueueManager(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  self->SetQueueManager(IntArg(L, 2) != 0);
  return 0;
}

int SetPoly(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  float poly[8];
  for (int i = 0; i < 8; ++i) poly[i] = FloatArg(L, 2 + i);
  self->SetPolyCorners(poly[0], poly[1], poly[2], poly[3], poly[4], poly[5], poly[6], poly[7]);
  return 0;
}

int AttachEmitter(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  lua_pushnumber(L, self->AttachEmitter(TextArg(L, 2)) ? 1 : 0);
  return 1;
}

int SetEmitting(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  const bool emit = lua_toboolean(L, 2) != 0;
  self->SetEmitting(emit);
  lua_pushboolean(L, emit);
  return 1;
}

int LogDispatch(lua_State* L) {
  Wnd* self = Self(L);
  if (!self) return 0;
  self->SetLogDispatch(true);
  return 0;
}

}  // namespace

// The "Wnd" rows in table order: name, kind, function, setter, result, arguments, description.
extern const ScriptEntry kWndScriptEntries[] = {
    {"GetWindowsAtPoint", 0, &GetWindowsAtPoint, nullptr, "Table[Wnd*]", "float x, float y", ""},
    {"SetText", 0, &Proc<&Wnd::SetText>, nullptr, "void", "const char* str", ""},
    {"GetText", 0, &Func<&Wnd::GetText>, nullptr, "const char*", "", ""},
    {"GetLinkedObject", 0, &Func<&Wnd::GetLinkedObject>, nullptr, "int", "void", ""},
    {"SetLinkedObject", 0, &Proc<&Wnd::SetLinkedObject>, nullptr, "void", "int", ""},
    {"IsEnabled", 0, &Func<&Wnd::IsEnabled>, nullptr, "bool", "void", ""},
    {"IsVisible", 0, &Func<&Wnd::IsVisible>, nullptr, "bool", "void", ""},
    {"EnableWindow", 0, &EnableWindow, nullptr, "void", "bool", ""},
    {"ShowWindow", 0, &Proc<&Wnd::Show>, nullptr, "void", "bool show [, int ttl ]", ""},
    {"Remove", 0, &Proc<&Wnd::ScheduleDelete>, nullptr, "void", "", ""},
    {"SetEventHandler", 0, &SetEventHandler, nullptr, "void", "int event, function handler", ""},
    {"GetBackground", 0, &GetBackground, nullptr, "", "", ""},
    {"SetBackground", 0, &SetBackground, nullptr, "", "", ""},
    {"GetId", 0, &Func<&Wnd::GetId>, nullptr, "", "", ""},
    {"SetId", 0, &Proc<&Wnd::SetId>, nullptr, "", "", ""},
    {"GetInt", 0, &Func<&Wnd::GetUserInt>, nullptr, "", "", ""},
    {"SetInt", 0, &Proc<&Wnd::SetUserInt>, nullptr, "", "", ""},
    {"GetParent", 0, &GetParent, nullptr, "", "", ""},
    {"SetParent", 0, &SetParent, nullptr, "", "", ""},
    {"BringToFront", 0, &Proc<&Wnd::MoveToFirstChild>, nullptr, "", "", ""},
    {"SendToBack", 0, &Proc<&Wnd::MoveToLastChild>, nullptr, "", "", ""},
    {"set_DispatchMode", 0, &Proc<&Wnd::SetDispatchMode>, nullptr, "void", "int x", ""},
    {"get_DispatchMode", 0, &Func<&Wnd::GetDispatchMode>, nullptr, "int", "", ""},
    {"set_BlendMode", 0, &Proc<&Wnd::SetBlendMode>, nullptr, "void", "int x", ""},
    {"get_BlendMode", 0, &Func<&Wnd::GetBlendMode>, nullptr, "int", "", ""},
    {"get_Left", 0, &Func<&Wnd::GetLeft>, nullptr, "float", "", ""},
    {"set_Left", 0, &Proc<&Wnd::SetLeft>, nullptr, "void", "float value", ""},
    {"get_Top", 0, &Func<&Wnd::GetTop>, nullptr, "float", "", ""},
    {"set_Top", 0, &Proc<&Wnd::SetTop>, nullptr, "void", "float value", ""},
    {"get_Width", 0, &Func<&Wnd::GetWidth>, nullptr, "float", "", ""},
    {"set_Width", 0, &Proc<&Wnd::SetWidth>, nullptr, "void", "float value", ""},
    {"get_Height", 0, &Func<&Wnd::GetHeight>, nullptr, "float", "", ""},
    {"set_Height", 0, &Proc<&Wnd::SetHeight>, nullptr, "void", "float value", ""},
    {"set_Bounds", 0, &Proc<&Wnd::SetBounds>, nullptr, "void", "float x, float y, float width, float height", ""},
    {"GetZOrder", 0, &Func<&Wnd::GetZOrder>, nullptr, "int", "", ""},
    {"SetZOrder", 0, &Proc<&Wnd::SetZOrder>, nullptr, "void", "int value", ""},
    {"SetAsQueueManager", 0, &SetAsQueueManager, nullptr, "void", "int value", ""},
    {"IsAbsoluteCoords", 0, &Func<&Wnd::IsAbsoluteCoords>, nullptr, "bool", "", ""},
    {"SetAbsoluteCoords", 0, &Proc<&Wnd::SetAbsoluteCoords>, nullptr, "void", "bool value", ""},
    {"IsMouseAlphaTested", 0, &Func<&Wnd::IsMouseAlphaTested>, nullptr, "bool", "", ""},
    {"SetMouseAlphaTested", 0, &Proc<&Wnd::SetMouseAlphaTested>, nullptr, "void", "bool value", ""},
    {"get_Angle", 0, &Func<&Wnd::GetAngle>, nullptr, "float", "", ""},
    {"set_Angle", 0, &Proc<&Wnd::SetAngle>, nullptr, "void", "float a", ""},
    {"get_PivotX", 0, &Func<&Wnd::GetPivotX>, nullptr, "float", "", ""},
    {"get_PivotY", 0, &Func<&Wnd::GetPivotY>, nullptr, "float", "", ""},
    {"set_Pivot", 0, &Proc<&Wnd::SetPivotXY>, nullptr, "void", "float x, float y", ""},
    {"set_Poly", 0, &SetPoly, nullptr, "void",
     "float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3", ""},
    {"set_Poly0", 0, &Proc<&Wnd::SetPoly0>, nullptr, "void", "float x0, float y0", ""},
    {"set_Poly1", 0, &Proc<&Wnd::SetPoly1>, nullptr, "void", "float x1, float y1", ""},
    {"set_Poly2", 0, &Proc<&Wnd::SetPoly2>, nullptr, "void", "float x2, float y2", ""},
    {"set_Poly3", 0, &Proc<&Wnd::SetPoly3>, nullptr, "void", "float x3, float y3", ""},
    {"get_Poly0X", 0, &Func<&Wnd::GetPoly0X>, nullptr, "float", "", ""},
    {"get_Poly1X", 0, &Func<&Wnd::GetPoly1X>, nullptr, "float", "", ""},
    {"get_Poly2X", 0, &Func<&Wnd::GetPoly2X>, nullptr, "float", "", ""},
    {"get_Poly3X", 0, &Func<&Wnd::GetPoly3X>, nullptr, "float", "", ""},
    {"get_Poly0Y", 0, &Func<&Wnd::GetPoly0Y>, nullptr, "float", "", ""},
    {"get_Poly1Y", 0, &Func<&Wnd::GetPoly1Y>, nullptr, "float", "", ""},
    {"get_Poly2Y", 0, &Func<&Wnd::GetPoly2Y>, nullptr, "float", "", ""},
    {"get_Poly3Y", 0, &Func<&Wnd::GetPoly3Y>, nullptr, "float", "", ""},
    {"SetEmitterOffset", 0, &Proc<&Wnd::SetEmitterOffset>, nullptr, "void", "float x, float y", ""},
    {"attach_Emitter", 0, &AttachEmitter, nullptr, "int", "const CStr& emitterName", ""},
    {"SetEmitting", 0, &SetEmitting, nullptr, "bool", "bool emit", ""},
    {"GetEmitting", 0, &Func<&Wnd::GetEmitting>, nullptr, "bool", "", ""},
    {"StartEmitting", 0, &Proc<&Wnd::StartEmitting>, nullptr, "void", "", ""},
    {"StopEmitting", 0, &Proc<&Wnd::StopEmitting>, nullptr, "void", "", ""},
    {"PlayUISound", 0, &Func<&Wnd::PlayUISound>, nullptr, "int", "const CStr& modelName", ""},
    {"StopUISound", 0, &Func<&Wnd::StopUISound>, nullptr, "int", "", ""},
    {"LogDispatch", 0, &LogDispatch, nullptr, "void", "", ""},
    {"GetStyle", 0, &Func<&Wnd::GetStyle>, nullptr, "int", "", ""},
    {"SetStyle", 0, &Proc<&Wnd::SetStyle>, nullptr, "", "int style", ""},
    {"AddStyle", 0, &Proc<&Wnd::AddStyle>, nullptr, "", "int style", ""},
    {"RemoveStyle", 0, &Proc<&Wnd::RemoveStyle>, nullptr, "", "int style", ""},
    {"GetPaneFlags", 0, &Func<&Wnd::GetPaneFlags>, nullptr, "int", "", ""},
    {"SetPaneFlags", 0, &Proc<&Wnd::SetPaneFlags>, nullptr, "", "int flags", ""},
    {"AddPaneFlags", 0, &Proc<&Wnd::AddPaneFlags>, nullptr, "", "int flags", ""},
    {"RemovePaneFlags", 0, &Proc<&Wnd::RemovePaneFlags>, nullptr, "", "int flags", ""},
    {"SetPane", 0, &Proc<&Wnd::SetPane>, nullptr, "", "const char* name", ""},
    {"GetPaneName", 0, &Func<&Wnd::GetPaneName>, nullptr, "const char*", "", ""},
    {"SetScrollPane", 0, &Proc<&Wnd::SetScrollPane>, nullptr, "", "const char* name", ""},
    {"GetTextColor", 0, &Func<&Wnd::GetTextColor>, nullptr, "int", "", ""},
    {"SetTextColor", 0, &ProcWith<&Wnd::SetTextColor, &ColorArg>, nullptr, "", "int color", ""},
    {"GetColor", 0, &Func<&Wnd::GetColor>, nullptr, "int", "", ""},
    {"SetColor", 0, &ProcWith<&Wnd::SetColor, &ColorArg>, nullptr, "", "int color", ""},
    {"GetName", 0, &Func<&Wnd::GetName>, nullptr, "const char*", "", ""},
    {"SetName", 0, &Proc<&Wnd::SetName>, nullptr, "", "const CStr& name", ""},
    {"SetColorAlpha", 0, &ProcWith<&Wnd::SetColorAlpha, &AlphaArg>, nullptr, "", "int alpha", ""},
    {"SetTextAlpha", 0, &ProcWith<&Wnd::SetTextAlpha, &AlphaArg>, nullptr, "", "int alpha", ""},
    {"set_Tooltip", 0, &Proc<&Wnd::SetTooltip>, nullptr, "", "const CStr& text", ""},
    {"get_Tooltip", 0, &Func<&Wnd::GetTooltip>, nullptr, "const char*", "", ""},
    {"GetTextHeight", 0, &Func<&Wnd::GetTextHeight>, nullptr, "float",
     "const STR_T& text, int uiFont, TextWrapFlags tw, int maxWidth", ""},
    {"SetWrapMode", 0, &Proc<&Wnd::SetWrapMode>, nullptr, "void", "TextWrapFlags fl", ""},
    {"GetWrapMode", 0, &Func<&Wnd::GetWrapMode>, nullptr, "TextWrapFlags", "", ""},
    {"SetFormatMode", 0, &Proc<&Wnd::SetFormatMode>, nullptr, "void", "TextFormatFlags fl", ""},
    {"GetFormatMode", 0, &Func<&Wnd::GetFormatMode>, nullptr, "TextFormatFlags", "", ""},
    {"GetScrollVWnd", 0, &Func<&Wnd::GetScrollV>, nullptr, "Wnd*", "", ""},
    {"GetScrollHWnd", 0, &Func<&Wnd::GetScrollH>, nullptr, "Wnd*", "", ""},
    {"SetCursor", 0, &Func<&Wnd::SetCursor>, nullptr, "bool", "const CStr& name", ""},
    {"SetCursorColor", 0, &ProcWith<&Wnd::SetCursorColor, &ColorArg>, nullptr, "void", "Color color", ""},
    {"SetFont", 0, &Func<&Wnd::SetFont>, nullptr, "int", "const CStr& name, float height, FontType type, uint style", ""},
    {"SetFontById", 0, &Proc<&Wnd::SetFontById>, nullptr, "void", "int fontId", ""},
    {"SetFontNew", 0, &ProcWith<&Wnd::SetFontNew, &TextArg, &FloatArg, &IntArg>, nullptr, "void", "const CStr& name",
     "float height"},
    {"SetClientEdges", 0, &Proc<&Wnd::SetClientEdges>, nullptr, "void",
     "float left, float top, float right, float bottom", ""},
    {"AttachColorBlinker", 0, &ProcWith<&Wnd::AttachColorBlinker, &ColorArg, &IntArg>, nullptr, "void", "Color color, BlinkerType type", ""},
    {"AttachTextureBlinker", 0, &ProcWith<&Wnd::AttachTextureBlinker, &TexArg, &IntArg>, nullptr, "void", "TexHandle tex, BlinkerType type", ""},
    {"ReleaseBlinker", 0, &Proc<&Wnd::ReleaseBlinker>, nullptr, "void", "", ""},
    {"SetSounded", 0, &Proc<&Wnd::SetSounded>, nullptr, "void", "bool", ""},
    {"SetControlSound", 0, &Proc<&Wnd::SetControlSound>, nullptr, "void", "int controlId, CStr fileName", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln::ui
