// The StrW script type: a full userdata (tag 1008) owning a wide string.
#include "engine/script/ScriptStrW.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/file/XmlFile.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"

namespace tln {
namespace {

// Registry reference of the shared metatable (0: not built) and the state it belongs to; a
// reference read in another state would name an unrelated registry slot.
int g_strwMeta = 0;
const void* g_strwOwner = nullptr;  // lua_stateid
// Key of the metatable a state other than the registered one keeps in its own registry.
char g_foreignKey;

const char kConcatArg1[] = "Wrong argument #1 type in StrW::concat";
const char kConcatArg2[] = "Wrong argument #2 type in StrW::concat";

// The block of a StrW userdata at index, else null. Tables that borrowed the metatable carry
// its tag too, so the Lua type is checked first.
StrW** StrWBlock(lua_State* L, int index) {
  return static_cast<StrW**>(lua_toengineblock(L, index, kTagStrW, sizeof(StrW*)));
}

// A StrW argument that the function reads: else the argument error. A value whose string is
// gone reads as the empty text.
const StrW& CheckStrW(lua_State* L, int index) {
  static const StrW kEmpty;
  StrW** block = StrWBlock(L, index);
  if (!block) {
    luaL_typerror(L, index, "StrW");
    return kEmpty;
  }
  return *block ? **block : kEmpty;
}

[[noreturn]] void MemoryError(lua_State* L) { lua_memerror(L); }

}  // namespace
}  // namespace tln

// The comparisons read both sides as StrW arguments (CheckStrW).
template <>
struct tln::bind::Arg<StrW> {
  static const StrW& Get(lua_State* L, int index) { return CheckStrW(L, index); }
};

namespace tln {
namespace {

// The concat messages are the error values themselves, without a position.
int RaiseMessage(lua_State* L, const char* message) {
  lua_pushstring(L, message);
  return lua_error(L);
}

// Narrow script text in the application's code page; a refused buffer is the memory error.
StrW FromNarrow(lua_State* L, const char* text) {
  StrW w = StrW::FromCodePage(text, g_AppCodePage);
  if (!w.data) MemoryError(L);
  return w;
}

// Moves src's text into dst (both are plain pointer-and-capacity strings).
void TakeText(StrW& dst, StrW& src) {
  std::swap(dst.data, src.data);
  std::swap(dst.capacity, src.capacity);
}

int StrWCollect(lua_State* L) {
  StrW** block = StrWBlock(L, 1);
  if (block && *block) {
    StrW* object = *block;
    *block = nullptr;
    object->~StrW();
    g_Kernel->m_fnFree(object, nullptr, 0);
  }
  return 0;
}

int StrWIndex(lua_State* L) {
  const StrW& s = CheckStrW(L, 1);
  size_t len = 0;
  const char* key = luaL_checklstring(L, 2, &len);
  if (len == 7 && std::memcmp(key, "IsEmpty", 7) == 0) {
    lua_pushboolean(L, s.IsEmpty());
  } else if (len == 6 && std::memcmp(key, "Length", 6) == 0) {
    lua_pushnumber(L, s.Length());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// Pushes left followed by right as a new value.
void PushJoined(lua_State* L, const StrW& left, const StrW& right) {
  StrW* out = PushNewStrW(L);
  *out = left;
  if (!left.IsEmpty() && !out->data) MemoryError(L);
  if (!out->Append(right)) MemoryError(L);
}

int StrWConcat(lua_State* L) {
  const int left = lua_type(L, 1);
  if (left == LUA_TSTRING) {
    const StrW* b = GetStrWArg(L, 2);
    if (!b) return RaiseMessage(L, kConcatArg2);
    const StrW a = FromNarrow(L, lua_tostring(L, 1));
    PushJoined(L, a, *b);
    return 1;
  }
  // A number on the left arrived as a string; booleans, tables and nil join to nothing.
  if (left != LUA_TUSERDATA) return 0;
  const StrW* a = GetStrWArg(L, 1);
  if (!a) return RaiseMessage(L, kConcatArg1);
  if (lua_type(L, 2) == LUA_TSTRING) {
    const StrW b = FromNarrow(L, lua_tostring(L, 2));
    PushJoined(L, *a, b);
    return 1;
  }
  const StrW* b = GetStrWArg(L, 2);
  if (!b) return RaiseMessage(L, kConcatArg2);
  PushJoined(L, *a, *b);
  return 1;
}

// A StrW has no narrow text of its own: tostring gives nil.
int StrWToString(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// StrW(v): a new value from a boolean, a number, a narrow string or another StrW; anything
// else (or nothing) gives the empty text. The argument never changes.
int StrWConstruct(lua_State* L) {
  StrW* out = PushNewStrW(L);
  StrW text;
  bool wantText = true;
  switch (lua_type(L, 1)) {
    case LUA_TBOOLEAN: {
      StrW flag(lua_toboolean(L, 1) ? u"1" : u"0");
      TakeText(text, flag);
      break;
    }
    case LUA_TNUMBER: {
      const lua_Number x = lua_tonumber(L, 1);
      // Whole numbers print as ints (through the machine's conversion, so 1e20 is INT_MIN).
      StrW number = std::fabs(x - std::floor(x)) < 2.220446049250313e-16 ? StrW(luaO_num2int(x)) : StrW(x);
      TakeText(text, number);
      break;
    }
    case LUA_TSTRING: {
      StrW converted = FromNarrow(L, lua_tostring(L, 1));
      TakeText(text, converted);
      break;
    }
    case LUA_TUSERDATA:
      if (const StrW* other = GetStrWArg(L, 1)) {
        text = *other;
        wantText = !other->IsEmpty();
        break;
      }
      wantText = false;
      break;
    default:
      wantText = false;
      break;
  }
  if (wantText && !text.data) MemoryError(L);
  TakeText(*out, text);
  return 1;
}

// Creates the metatable in L's state and leaves it on the stack.
void NewStrWMetatable(lua_State* L) {
  using bind::Function;
  static const bind::Row kMethods[] = {
      {"__gc", StrWCollect},
      {"__concat", StrWConcat},
      {"__eq", Function<&StrWEqual>},
      {"__lt", Function<&StrWLess>},
      {"__le", Function<&StrWLessEqual>},
      {"__tostring", StrWToString},
      {"__index", StrWIndex},
  };
  lua_newtable(L);
  bind::SetRows(L, kMethods);
  ext_setTagToMetatable(L, -1, kTagStrW);
}

// Pushes the metatable for values of L's state. A state that never registered the class (a
// bare state of a tool or test) keeps one of its own under a private registry key, so the
// shared reference only ever names a slot of the registered state.
void PushStrWMetatable(lua_State* L) {
  if (g_strwMeta > 0 && g_strwOwner == lua_stateid(L)) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_strwMeta);
    return;
  }
  lua_pushlightuserdata(L, &g_foreignKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) == LUA_TTABLE) return;
  lua_pop(L, 1);
  NewStrWMetatable(L);
  lua_pushlightuserdata(L, &g_foreignKey);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

int CompareStrW(const char16_t* a, const char16_t* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  for (;; ++a, ++b) {
    const unsigned x = *a;
    const unsigned y = *b;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

bool StrWEqual(const StrW& a, const StrW& b) { return CompareStrW(a.data, b.data) == 0; }
bool StrWLess(const StrW& a, const StrW& b) { return CompareStrW(a.data, b.data) < 0; }
bool StrWLessEqual(const StrW& a, const StrW& b) { return CompareStrW(a.data, b.data) <= 0; }

void BuildStrWMetatable(lua_State* L) {
  if (g_strwMeta > 0 && g_strwOwner == lua_stateid(L)) return;
  NewStrWMetatable(L);
  g_strwMeta = luaL_ref(L, LUA_REGISTRYINDEX);
  g_strwOwner = lua_stateid(L);
}

void RegisterStrWClass(lua_State* L) {
  lua_pushliteral(L, "StrW");
  lua_pushcclosure(L, StrWConstruct, 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
  BuildStrWMetatable(L);
}

void OpenStrWClass(lua_State* L) { RegisterStrWClass(L); }

void ResetStrWClass() {
  g_strwMeta = 0;
  g_strwOwner = nullptr;
}

StrW* PushNewStrW(lua_State* L) {
  StrW** block = static_cast<StrW**>(lua_newuserdata(L, sizeof(StrW*)));
  *block = nullptr;
  ext_setTagToUData(L, -1, kTagStrW);
  PushStrWMetatable(L);
  lua_setmetatable(L, -2);
  void* memory = g_Kernel->m_fnAlloc(sizeof(StrW), nullptr, 0);
  if (!memory) MemoryError(L);
  StrW* object = new (memory) StrW();
  *block = object;
  return object;
}

void PushNewStrW(lua_State* L, const StrW& text) {
  StrW* object = PushNewStrW(L);
  *object = text;
  if (!text.IsEmpty() && !object->data) MemoryError(L);
}

StrW* GetStrWArg(lua_State* L, int index) {
  StrW** block = StrWBlock(L, index);
  return block ? *block : nullptr;
}

}  // namespace tln
