/*
 * Makes the console usable from Lua: two entry tables name the script methods, two class
 * descriptors tie them to IConsole and ConsoleImp, and the functions below carry them out. Each
 * function takes the console from argument 1, reads its own arguments from index 2 on and returns
 * how many results it pushed. ConsoleImp names IConsole as its parent, and IConsole names Object.
 */
#include "engine/console/IConsole.h"

#include "engine/console/ConsoleImp.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln {
namespace {

// Every method takes the console from argument 1 and raises the argument error without one.
IConsole* SelfConsole(lua_State* L) {
  IConsole* self = GetScriptSelf<IConsole>(L);
  // luaL_typerror raises a Lua error and does not come back, which is why callers use the result
  // without a null test. They also call this before building a CStr, since the error may leave
  // without running destructors.
  if (!self) luaL_typerror(L, 1, "IConsole");
  return self;
}

ConsoleImp* SelfConsoleImp(lua_State* L) {
  ConsoleImp* self = GetScriptSelf<ConsoleImp>(L);
  if (!self) luaL_typerror(L, 1, "ConsoleImp");
  return self;
}

// lua_tostring gives null for anything but a string or a number, so a missing argument, nil or a
// boolean becomes empty text, while the number 5 becomes "5".
CStr TextArg(lua_State* L, int index) {
  const char* s = lua_tostring(L, index);
  return CStr(s ? s : "");
}

// The row of nulls ends the table and must stay last.
constinit const ScriptEntry kIConsoleEntries[] = {
    {"Clear", 0, &ConsoleImp::LuaClear, nullptr, "void", "", "Clear console buffer"},
    {"PrintF", 0, &ConsoleImp::LuaPrintF, nullptr, "void", "const CStr& s", "Basic console output"},
    {"InputLine", 0, &ConsoleImp::LuaInputLine, nullptr, "int", "const CStr& line", "Execute console command"},
    {"executeCommand", 0, &ConsoleImp::LuaExecuteCommand, nullptr, "void", "const CStr& command",
     "Execute console command (does not add this command to history)"},
    {"Toggle", 0, &ConsoleImp::LuaToggle, nullptr, "bool", "bool bOpen", "Shows/hides console"},
    {"SetScreenSize", 0, &ConsoleImp::LuaSetScreenSize, nullptr, "void", "float sz", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

constinit const ScriptEntry kConsoleImpEntries[] = {
    {"GetVar", 0, &ConsoleImp::LuaGetVar, nullptr, "CVar", "const char* name", ""},
    {"SetVar", 0, &ConsoleImp::LuaSetVar, nullptr, "CVar", "const char* name, const char* value", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Class* ParentObject() { return &Object::StaticClass(); }
const Class* ParentIConsole() { return &IConsole::StaticClass(); }
// IConsole is abstract and so has no instance creator here, while ConsoleImp supplies one.
constinit Class g_classIConsole = MakeClass("IConsole", sizeof(IConsole), nullptr, &ParentObject, kIConsoleEntries);
constinit Class g_classConsoleImp =
    MakeClass("ConsoleImp", sizeof(ConsoleImp), &CreateInstance<ConsoleImp>, &ParentIConsole, kConsoleImpEntries);

}  // namespace

Class& IConsole::StaticClass() { return g_classIConsole; }
Class& ConsoleImp::StaticClass() { return g_classConsoleImp; }

int ConsoleImp::LuaClear(lua_State* L) {
  SelfConsole(L)->ClearText();
  return 0;
}

int ConsoleImp::LuaPrintF(lua_State* L) {
  IConsole* self = SelfConsole(L);
  self->Print(TextArg(L, 2));
  return 0;
}

int ConsoleImp::LuaInputLine(lua_State* L) {
  IConsole* self = SelfConsole(L);
  lua_pushnumber(L, self->InputLine(TextArg(L, 2)));
  return 1;
}

int ConsoleImp::LuaExecuteCommand(lua_State* L) {
  IConsole* self = SelfConsole(L);
  const CStr line = TextArg(L, 2);
  // A line is its leading "/" and a name: an empty one names nothing.
  if (!line.IsEmpty()) self->ExecuteCommand(line);
  return 0;
}

int ConsoleImp::LuaToggle(lua_State* L) {
  IConsole* self = SelfConsole(L);
  // A missing argument counts as false, so calling Toggle without one hides the console rather
  // than flipping it.
  lua_pushboolean(L, self->Show(lua_toboolean(L, 2) != 0));
  return 1;
}

int ConsoleImp::LuaSetScreenSize(lua_State* L) {
  IConsole* self = SelfConsole(L);
  // lua_tonumber gives 0 for a missing or non-numeric argument, and that 0 is passed on.
  self->SetScreenSize(static_cast<float>(lua_tonumber(L, 2)));
  return 0;
}

int ConsoleImp::LuaGetVar(lua_State* L) {
  ConsoleImp* self = SelfConsoleImp(L);
  const CVar* var = self->FindVariable(lua_tostring(L, 2));
  // An unknown name gives the script nil rather than an error.
  if (!var) {
    lua_pushnil(L);
    return 1;
  }
  // The variable's kind decides the Lua type: a colour arrives as one number, and a kind without
  // its own case arrives as text.
  switch (var->GetKind()) {
    case CVar::kInt:
      lua_pushnumber(L, var->GetInt());
      break;
    case CVar::kFloat:
      lua_pushnumber(L, var->GetFloat());
      break;
    case CVar::kBool:
      lua_pushboolean(L, var->GetBool());
      break;
    case CVar::kColor:
      lua_pushnumber(L, var->GetColor());
      break;
    default:
      lua_pushstring(L, var->GetText().c_str());
      break;
  }
  return 1;
}

int ConsoleImp::LuaSetVar(lua_State* L) {
  ConsoleImp* self = SelfConsoleImp(L);
  const CStr name = TextArg(L, 2);
  const CStr value = TextArg(L, 3);
  // The value travels as text whatever its Lua type, so a script's true arrives here as "" and 1
  // as "1".
  self->SetVar(name.c_str(), value.c_str());
  return 0;
}

}  // namespace tln
