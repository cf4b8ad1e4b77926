// The script class "Wnd": the window methods every window class inherits. Each takes the
// window as its first argument and does nothing (returning no value) without one. Numbers
// saturate where the window stores integers, and NaN reads as 0, so no script value leaves a
// field's range.
#include <vector>

#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Wnd.h"

namespace tln::ui {
namespace {

// Readers of the parameters that colours, texture handles and alpha bytes fill: a colour as
// LuaToColor reads it; the handle a TexHandle argument holds, any other value -1; the low byte
// of a word.
using Colour = bind::Tagged<unsigned, struct ColourTag>;
using Texture = bind::Tagged<int, struct TextureTag>;
using Alpha = bind::Tagged<int, struct AlphaTag>;

}  // namespace
}  // namespace tln::ui

// The binder picks a reader by parameter type, so the tag gives colours a reader of their own
// while plain unsigned parameters keep the usual one. The specialisations must stand in a
// namespace that encloses the template, hence the break in tln::ui, and before the rows that use
// them.
template <>
struct tln::bind::Arg<tln::ui::Colour> {
  // Braced initialisation rejects narrowing, so the conversion to unsigned is spelled out.
  static tln::ui::Colour Get(lua_State* L, int index) { return {static_cast<unsigned>(LuaToColor(L, index))}; }
};
// Lets a script give a texture by its TexHandle value alone. A plain number is not taken as a
// handle, so a number cannot name a texture by chance.
template <>
struct tln::bind::Arg<tln::ui::Texture> {
  static tln::ui::Texture Get(lua_State* L, int index) {
    // The result is a pointer to the stored handle, or null for a value of another kind. The
    // number is copied out at once and no reference on the texture is taken here.
    const int* block = ToTexHandle(L, index);
    // The station's alpha test and GetTexture use a negative handle for "no texture" too, so nil
    // in a script arrives as that.
    return {block ? *block : -1};
  }
};
// Used by SetColorAlpha and SetTextAlpha, whose argument is one byte of a colour.
template <>
struct tln::bind::Arg<tln::ui::Alpha> {
  static tln::ui::Alpha Get(lua_State* L, int index) {
    // The number is first saturated to the unsigned range, then cut to its low byte. It therefore
    // wraps above 255 and does not clamp: 255 stays 255, 256 gives 0 and 300 gives 44. A negative
    // number saturates to 0 before the cut and gives 0.
    return {static_cast<int>(Arg<Saturated<unsigned>>::Get(L, index).value & 0xFFu)};
  }
};

namespace tln::ui {
namespace {

using bind::Dropped;
using bind::ReadAs;
using bind::Saturated;
using bind::Saturating;

// The member's result pushed; the member's result dropped (the script sees no value where the
// row's result text is "void"); dropped, with the readers named.
template <auto F>
constexpr ScriptCFunction Func = &bind::Method<F, Wnd, Saturating>;
// Use this where the member returns something the script should not see. A row whose script needs
// the value has to use Func: SetFont gives its result back, SetFontNew does not.
template <auto F>
constexpr ScriptCFunction Proc = &bind::Method<F, Wnd, Saturating, Dropped>;
// For members whose C++ parameter types do not say how to read the script value: a colour and a
// plain number may both be unsigned. The readers are listed in parameter order, without the
// window: AttachColorBlinker names Colour for the first argument and Saturated<int> for the
// second.
template <auto F, class... R>
constexpr ScriptCFunction ProcWith = &bind::Method<F, Wnd, ReadAs<R...>, Dropped>;
// A row that reads and pushes on the stack itself.
template <auto F>
constexpr ScriptCFunction Stack = &bind::StackMethod<F, Wnd>;

// The index is a Lua stack position. The window stands at 1, so the first argument of a script
// method is 2.
float FloatArg(lua_State* L, int index) { return bind::Arg<Saturated<float>>::Get(L, index); }

// ---- methods that do more than one call --------------------------------------------------------

int GetWindowsAtPoint(Wnd& self, lua_State* L) {
  // The list holds plain pointers and owns none of the windows.
  std::vector<Wnd*> found;
  // Stack positions 2 and 3 are x and y, as the window itself is at 1.
  self.CollectWindowsAtPoint(&found, FloatArg(L, 2), FloatArg(L, 3));
  // The table is made before the count is looked at, so a point that hits nothing gives an empty
  // table and not nil.
  lua_newtable(L);
  // Deepest first, from key 0: the list of collection reversed.
  const size_t n = found.size();
  // With A, B and C collected in that order, the script gets 0 = C, 1 = B and 2 = A. A script has
  // to count from 0: Lua's ipairs starts at 1 and would pass over the deepest window.
  for (size_t i = 0; i < n; ++i) {
    lua_pushnumber(L, static_cast<lua_Number>(i));
    bind::Push(L, found[n - 1 - i]);
    // With the key and the value on top, the table is at -3. The call pops both, which leaves the
    // table on top again for the next round.
    lua_settable(L, -3);
  }
  // One result, the table that is left on top of the stack.
  return 1;
}

// The script says "enabled" while the window stores the opposite, so the flag is turned round
// here. The station still sends mouse-in and mouse-out to a window with kStyleDisabled, but no
// moves, buttons or wheel.
void EnableWindow(Wnd& self, bool enable) {
  if (enable) {
    self.RemoveStyle(kStyleDisabled);
  } else {
    self.AddStyle(kStyleDisabled);
  }
}

// Works on the stack itself because its third argument is a function, which is taken straight from
// its stack position. The script gets no value back in either case.
int SetEventHandler(Wnd& self, lua_State* L) {
  // Read as a signed number so that a negative one can still be told apart: -1 turned into
  // unsigned would be a huge index. NaN reads as 0 and so names handler 0.
  const int index = bind::Arg<Saturated<int>>::Get(L, 2);
  // A negative index names no handler (the window itself ignores those above the last).
  if (index < 0) return 0;
  // Starts empty and stays so unless a function is given.
  LuaFunction handler;
  // A value that is not a function, nil or a missing argument included, is not an error. The empty
  // handler is then what the window receives in place of the old one.
  if (lua_type(L, 3) == LUA_TFUNCTION) handler.FromStack(L, 3);
  // The cast keeps the value, since negative numbers have left above.
  self.SetEventHandler(static_cast<unsigned>(index), handler);
  return 0;
}

// The result is a TexHandle value of the kind SetBackground reads, so one window's background can
// be passed straight to another. A window without a texture gives a handle value holding the
// window's negative number.
int GetBackground(Wnd& self, lua_State* L) {
  // The value names the texture without holding a reference of its own.
  if (int* block = PushNewTexHandle(L)) *block = self.GetBackTexture();
  return 1;
}

// The script gets the number 1 or 0, not a boolean. In Lua the number 0 counts as true, so a
// script has to compare the result with 1 instead of testing it directly.
int SetBackground(Wnd& self, Texture texture) { return self.SetBackgroundTexture(texture) ? 1 : 0; }

// The row takes a number where the window wants a flag: 0 is off, and any other integer, a
// negative one included, is on.
void SetAsQueueManager(Wnd& self, int manager) { self.SetQueueManager(manager != 0); }

// The arguments are four corners in order, x before y. set_Poly0 to set_Poly3 change one corner at
// a time.
void SetPoly(Wnd& self, float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
  self.SetPolyCorners(x0, y0, x1, y1, x2, y2, x3, y3);
}

// Answers 1 or 0 as SetBackground does, with the same need to compare in Lua.
int AttachEmitter(Wnd& self, const CStr& effect) { return self.AttachEmitter(effect) ? 1 : 0; }

// The answer is the state that was asked for, not what the window made of it. A script that wants
// the real state calls GetEmitting.
bool SetEmitting(Wnd& self, bool emit) {
  self.SetEmitting(emit);
  return emit;
}

// Works for one drawing pass: the station writes the window's dispatch to the log, hands the flag
// to each child it draws and clears it when that window's children are done. A script that wants
// another trace calls it again.
void LogDispatch(Wnd& self) { self.SetLogDispatch(true); }

}  // namespace

// The "Wnd" rows in table order: name, kind, function, setter, result, arguments, description.
extern const ScriptEntry kWndScriptEntries[] = {
    {"GetWindowsAtPoint", 0, Stack<&GetWindowsAtPoint>, nullptr, "Table[Wnd*]", "float x, float y", ""},
    {"SetText", 0, Proc<&Wnd::SetText>, nullptr, "void", "const char* str", ""},
    {"GetText", 0, Func<&Wnd::GetText>, nullptr, "const char*", "", ""},
    {"GetLinkedObject", 0, Func<&Wnd::GetLinkedObject>, nullptr, "int", "void", ""},
    {"SetLinkedObject", 0, Proc<&Wnd::SetLinkedObject>, nullptr, "void", "int", ""},
    {"IsEnabled", 0, Func<&Wnd::IsEnabled>, nullptr, "bool", "void", ""},
    {"IsVisible", 0, Func<&Wnd::IsVisible>, nullptr, "bool", "void", ""},
    {"EnableWindow", 0, Proc<&EnableWindow>, nullptr, "void", "bool", ""},
    {"ShowWindow", 0, Proc<&Wnd::Show>, nullptr, "void", "bool show [, int ttl ]", ""},
    {"Remove", 0, Proc<&Wnd::ScheduleDelete>, nullptr, "void", "", ""},
    {"SetEventHandler", 0, Stack<&SetEventHandler>, nullptr, "void", "int event, function handler", ""},
    {"GetBackground", 0, Stack<&GetBackground>, nullptr, "", "", ""},
    {"SetBackground", 0, Func<&SetBackground>, nullptr, "", "", ""},
    {"GetId", 0, Func<&Wnd::GetId>, nullptr, "", "", ""},
    {"SetId", 0, Proc<&Wnd::SetId>, nullptr, "", "", ""},
    {"GetInt", 0, Func<&Wnd::GetUserInt>, nullptr, "", "", ""},
    {"SetInt", 0, Proc<&Wnd::SetUserInt>, nullptr, "", "", ""},
    {"GetParent", 0, Func<&Wnd::GetParent>, nullptr, "", "", ""},
    {"SetParent", 0, Proc<&Wnd::SetParent>, nullptr, "", "", ""},
    {"BringToFront", 0, Proc<&Wnd::MoveToFirstChild>, nullptr, "", "", ""},
    {"SendToBack", 0, Proc<&Wnd::MoveToLastChild>, nullptr, "", "", ""},
    {"set_DispatchMode", 0, Proc<&Wnd::SetDispatchMode>, nullptr, "void", "int x", ""},
    {"get_DispatchMode", 0, Func<&Wnd::GetDispatchMode>, nullptr, "int", "", ""},
    {"set_BlendMode", 0, Proc<&Wnd::SetBlendMode>, nullptr, "void", "int x", ""},
    {"get_BlendMode", 0, Func<&Wnd::GetBlendMode>, nullptr, "int", "", ""},
    {"get_Left", 0, Func<&Wnd::GetLeft>, nullptr, "float", "", ""},
    {"set_Left", 0, Proc<&Wnd::SetLeft>, nullptr, "void", "float value", ""},
    {"get_Top", 0, Func<&Wnd::GetTop>, nullptr, "float", "", ""},
    {"set_Top", 0, Proc<&Wnd::SetTop>, nullptr, "void", "float value", ""},
    {"get_Width", 0, Func<&Wnd::GetWidth>, nullptr, "float", "", ""},
    {"set_Width", 0, Proc<&Wnd::SetWidth>, nullptr, "void", "float value", ""},
    {"get_Height", 0, Func<&Wnd::GetHeight>, nullptr, "float", "", ""},
    {"set_Height", 0, Proc<&Wnd::SetHeight>, nullptr, "void", "float value", ""},
    {"set_Bounds", 0, Proc<&Wnd::SetBounds>, nullptr, "void", "float x, float y, float width, float height", ""},
    {"GetZOrder", 0, Func<&Wnd::GetZOrder>, nullptr, "int", "", ""},
    {"SetZOrder", 0, Proc<&Wnd::SetZOrder>, nullptr, "void", "int value", ""},
    {"SetAsQueueManager", 0, Proc<&SetAsQueueManager>, nullptr, "void", "int value", ""},
    {"IsAbsoluteCoords", 0, Func<&Wnd::IsAbsoluteCoords>, nullptr, "bool", "", ""},
    {"SetAbsoluteCoords", 0, Proc<&Wnd::SetAbsoluteCoords>, nullptr, "void", "bool value", ""},
    {"IsMouseAlphaTested", 0, Func<&Wnd::IsMouseAlphaTested>, nullptr, "bool", "", ""},
    {"SetMouseAlphaTested", 0, Proc<&Wnd::SetMouseAlphaTested>, nullptr, "void", "bool value", ""},
    {"get_Angle", 0, Func<&Wnd::GetAngle>, nullptr, "float", "", ""},
    {"set_Angle", 0, Proc<&Wnd::SetAngle>, nullptr, "void", "float a", ""},
    {"get_PivotX", 0, Func<&Wnd::GetPivotX>, nullptr, "float", "", ""},
    {"get_PivotY", 0, Func<&Wnd::GetPivotY>, nullptr, "float", "", ""},
    {"set_Pivot", 0, Proc<&Wnd::SetPivotXY>, nullptr, "void", "float x, float y", ""},
    {"set_Poly", 0, Proc<&SetPoly>, nullptr, "void",
     "float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3", ""},
    {"set_Poly0", 0, Proc<&Wnd::SetPoly0>, nullptr, "void", "float x0, float y0", ""},
    {"set_Poly1", 0, Proc<&Wnd::SetPoly1>, nullptr, "void", "float x1, float y1", ""},
    {"set_Poly2", 0, Proc<&Wnd::SetPoly2>, nullptr, "void", "float x2, float y2", ""},
    {"set_Poly3", 0, Proc<&Wnd::SetPoly3>, nullptr, "void", "float x3, float y3", ""},
    {"get_Poly0X", 0, Func<&Wnd::GetPoly0X>, nullptr, "float", "", ""},
    {"get_Poly1X", 0, Func<&Wnd::GetPoly1X>, nullptr, "float", "", ""},
    {"get_Poly2X", 0, Func<&Wnd::GetPoly2X>, nullptr, "float", "", ""},
    {"get_Poly3X", 0, Func<&Wnd::GetPoly3X>, nullptr, "float", "", ""},
    {"get_Poly0Y", 0, Func<&Wnd::GetPoly0Y>, nullptr, "float", "", ""},
    {"get_Poly1Y", 0, Func<&Wnd::GetPoly1Y>, nullptr, "float", "", ""},
    {"get_Poly2Y", 0, Func<&Wnd::GetPoly2Y>, nullptr, "float", "", ""},
    {"get_Poly3Y", 0, Func<&Wnd::GetPoly3Y>, nullptr, "float", "", ""},
    {"SetEmitterOffset", 0, Proc<&Wnd::SetEmitterOffset>, nullptr, "void", "float x, float y", ""},
    {"attach_Emitter", 0, Func<&AttachEmitter>, nullptr, "int", "const CStr& emitterName", ""},
    {"SetEmitting", 0, Func<&SetEmitting>, nullptr, "bool", "bool emit", ""},
    {"GetEmitting", 0, Func<&Wnd::GetEmitting>, nullptr, "bool", "", ""},
    {"StartEmitting", 0, Proc<&Wnd::StartEmitting>, nullptr, "void", "", ""},
    {"StopEmitting", 0, Proc<&Wnd::StopEmitting>, nullptr, "void", "", ""},
    {"PlayUISound", 0, Func<&Wnd::PlayUISound>, nullptr, "int", "const CStr& modelName", ""},
    {"StopUISound", 0, Func<&Wnd::StopUISound>, nullptr, "int", "", ""},
    {"LogDispatch", 0, Proc<&LogDispatch>, nullptr, "void", "", ""},
    {"GetStyle", 0, Func<&Wnd::GetStyle>, nullptr, "int", "", ""},
    {"SetStyle", 0, Proc<&Wnd::SetStyle>, nullptr, "", "int style", ""},
    {"AddStyle", 0, Proc<&Wnd::AddStyle>, nullptr, "", "int style", ""},
    {"RemoveStyle", 0, Proc<&Wnd::RemoveStyle>, nullptr, "", "int style", ""},
    {"GetPaneFlags", 0, Func<&Wnd::GetPaneFlags>, nullptr, "int", "", ""},
    {"SetPaneFlags", 0, Proc<&Wnd::SetPaneFlags>, nullptr, "", "int flags", ""},
    {"AddPaneFlags", 0, Proc<&Wnd::AddPaneFlags>, nullptr, "", "int flags", ""},
    {"RemovePaneFlags", 0, Proc<&Wnd::RemovePaneFlags>, nullptr, "", "int flags", ""},
    {"SetPane", 0, Proc<&Wnd::SetPane>, nullptr, "", "const char* name", ""},
    {"GetPaneName", 0, Func<&Wnd::GetPaneName>, nullptr, "const char*", "", ""},
    {"SetScrollPane", 0, Proc<&Wnd::SetScrollPane>, nullptr, "", "const char* name", ""},
    {"GetTextColor", 0, Func<&Wnd::GetTextColor>, nullptr, "int", "", ""},
    {"SetTextColor", 0, ProcWith<&Wnd::SetTextColor, Colour>, nullptr, "", "int color", ""},
    {"GetColor", 0, Func<&Wnd::GetColor>, nullptr, "int", "", ""},
    {"SetColor", 0, ProcWith<&Wnd::SetColor, Colour>, nullptr, "", "int color", ""},
    {"GetName", 0, Func<&Wnd::GetName>, nullptr, "const char*", "", ""},
    {"SetName", 0, Proc<&Wnd::SetName>, nullptr, "", "const CStr& name", ""},
    {"SetColorAlpha", 0, ProcWith<&Wnd::SetColorAlpha, Alpha>, nullptr, "", "int alpha", ""},
    {"SetTextAlpha", 0, ProcWith<&Wnd::SetTextAlpha, Alpha>, nullptr, "", "int alpha", ""},
    {"set_Tooltip", 0, Proc<&Wnd::SetTooltip>, nullptr, "", "const CStr& text", ""},
    {"get_Tooltip", 0, Func<&Wnd::GetTooltip>, nullptr, "const char*", "", ""},
    {"GetTextHeight", 0, Func<&Wnd::GetTextHeight>, nullptr, "float",
     "const STR_T& text, int uiFont, TextWrapFlags tw, int maxWidth", ""},
    {"SetWrapMode", 0, Proc<&Wnd::SetWrapMode>, nullptr, "void", "TextWrapFlags fl", ""},
    {"GetWrapMode", 0, Func<&Wnd::GetWrapMode>, nullptr, "TextWrapFlags", "", ""},
    {"SetFormatMode", 0, Proc<&Wnd::SetFormatMode>, nullptr, "void", "TextFormatFlags fl", ""},
    {"GetFormatMode", 0, Func<&Wnd::GetFormatMode>, nullptr, "TextFormatFlags", "", ""},
    {"GetScrollVWnd", 0, Func<&Wnd::GetScrollV>, nullptr, "Wnd*", "", ""},
    {"GetScrollHWnd", 0, Func<&Wnd::GetScrollH>, nullptr, "Wnd*", "", ""},
    {"SetCursor", 0, Func<&Wnd::SetCursor>, nullptr, "bool", "const CStr& name", ""},
    {"SetCursorColor", 0, ProcWith<&Wnd::SetCursorColor, Colour>, nullptr, "void", "Color color", ""},
    {"SetFont", 0, Func<&Wnd::SetFont>, nullptr, "int", "const CStr& name, float height, FontType type, uint style", ""},
    {"SetFontById", 0, Proc<&Wnd::SetFontById>, nullptr, "void", "int fontId", ""},
    {"SetFontNew", 0, ProcWith<&Wnd::SetFontNew, CStr, Saturated<float>, Saturated<int>>, nullptr, "void", "const CStr& name",
     "float height"},
    {"SetClientEdges", 0, Proc<&Wnd::SetClientEdges>, nullptr, "void",
     "float left, float top, float right, float bottom", ""},
    {"AttachColorBlinker", 0, ProcWith<&Wnd::AttachColorBlinker, Colour, Saturated<int>>, nullptr, "void", "Color color, BlinkerType type", ""},
    {"AttachTextureBlinker", 0, ProcWith<&Wnd::AttachTextureBlinker, Texture, Saturated<int>>, nullptr, "void", "TexHandle tex, BlinkerType type", ""},
    {"ReleaseBlinker", 0, Proc<&Wnd::ReleaseBlinker>, nullptr, "void", "", ""},
    {"SetSounded", 0, Proc<&Wnd::SetSounded>, nullptr, "void", "bool", ""},
    {"SetControlSound", 0, Proc<&Wnd::SetControlSound>, nullptr, "void", "int controlId, CStr fileName", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln::ui
