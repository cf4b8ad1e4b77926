/*
 * Carries values between C++ and the Lua machine. FuncArg is a tagged union that reads a stack
 * slot into an owned value and pushes it back, and FuncArgs is the block of arguments and results
 * for one call. Table and LuaFunction hold registry references, stamped with the serial of the
 * state they belong to, so a handle that outlives its state counts as empty. A call by name goes
 * from Table::Call through Invoke to LuaFunction::Call, which pushes the function and its
 * arguments, runs them protected and reads the results back from the top of the stack. Code that
 * works on the stack notes the top first and restores it before it returns, unless its job is to
 * push.
 */
#include "engine/script/FuncArg.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/core/Log.h"
#include "engine/file/XmlFile.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "script/AIParam.h"
#include "script/IStdContainer.h"

namespace tln {
namespace {

// Log lines carry these fixed names and the number given at each call, not the position in this
// source.
const char kSourceFuncArg[] = ".\\script\\funcArg.h";
const char kSourceTable[] = ".\\script\\Table";
const char kSourceFunction[] = ".\\script\\luaFunction";

void LogInfo(const char* source, unsigned line, const CStr& text) {
  KernelLog(source, line, text.c_str(), kLogInfo);
}

// Blocks from here must go back through FreeBlock, not delete or free; Clear does so for owned
// texts, texture handles and containers.
void* AllocBlock(size_t size) { return g_Kernel->m_fnAlloc(size, nullptr, 0); }
void FreeBlock(void* p) {
  if (p) g_Kernel->m_fnFree(p, nullptr, 0);
}

// A copy of text in a block of the kernel allocator; null for a null text or a refused block.
char* CopyText(const char* text, size_t length) {
  if (!text) return nullptr;
  char* copy = static_cast<char*>(AllocBlock(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// Truncation toward zero without the undefined cases: NaN gives 0, the ends clamp.
int64_t TruncToInt64(double d) {
  if (std::isnan(d)) return 0;
  // As a double this literal rounds up to 2^63, the first value out of range, so >= clamps it and
  // the cast below stays defined.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

int TruncToInt(double d) {
  // Values past the ends clamp instead of wrapping: 3e9 gives 2147483647, and -3.7 gives -3.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(d);
}

// The low 32 bits of the number truncated to 64 bits.
int LowBits(double d) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(d)))); }

int AbsIndex(lua_State* L, int index) {
  // A relative index would point elsewhere after the next push. With 5 values on the stack -1
  // becomes 5; positive and pseudo indices such as the registry's pass unchanged.
  return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// The number a handle keeps with its reference: the open state's serial, 0 without one.
unsigned CurrentSerial() { return ScriptServer::GetState() ? ScriptServer::GetStateSerial() : 0; }

// A reference into the state that is open now (not into a closed or an earlier one).
bool IsLive(int ref, unsigned serial) {
  // The number alone is not enough: each state hands out its own references, so an old number may
  // name an unrelated entry in a new state.
  return ref != -1 && serial != 0 && ScriptServer::GetState() && serial == ScriptServer::GetStateSerial();
}

// Protected forms of gettable and settable: a metamethod that raises must not leave the
// machine without a recovery point.
int GetTableThunk(lua_State* L) {
  // Inside the protected call the table is at 1 and the key on top; the key is replaced by the
  // value, which is the one result.
  lua_gettable(L, 1);
  return 1;
}
int SetTableThunk(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}

bool HasMetatable(lua_State* L, int index) {
  // When there is no metatable nothing was pushed, so only the other path pops.
  if (!lua_getmetatable(L, index)) return false;
  lua_pop(L, 1);
  return true;
}

// Replaces the key on top by t[key] (t a table at the absolute index), metamethods applying.
// A raising metamethod is logged and reads nil.
void GetField(lua_State* L, int t) {
  // A raw read on a copy of the key comes first: it cannot raise, and it settles the usual case
  // without a protected call. The original key stays below for the slower path.
  lua_pushvalue(L, -1);
  lua_rawget(L, t);
  if (!lua_isnil(L, -1) || !HasMetatable(L, t)) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  // Turns the lone key into function, table, key, the order lua_pcall expects for two arguments.
  lua_pushcfunction(L, &GetTableThunk);
  lua_insert(L, -2);
  lua_pushvalue(L, t);
  lua_insert(L, -2);
  if (lua_pcall(L, 2, 1, 0) != 0) {
    // On failure the message stands where the result would. It is swapped for nil, so the caller
    // finds one value in the key's place either way. The message is null when the raised value is
    // neither text nor number.
    const char* message = lua_tostring(L, -1);
    LogInfo(kSourceTable, 52, CStr("Error: ") + CStr(message ? message : ""));
    lua_pop(L, 1);
    lua_pushnil(L);
  }
}

// Stores t[key] = value from the two top slots (popped), metamethods applying; false when a
// metamethod raised (logged).
bool SetField(lua_State* L, int t) {
  // Without a metatable no __newindex can apply, so the raw store does the same without a
  // protected call. The key must have passed IsValidKey, because lua_rawset raises on nil and NaN.
  if (!HasMetatable(L, t)) {
    lua_rawset(L, t);
    return true;
  }
  // Rearranges key, value into function, table, key, value; the thunk then finds the table at
  // index 1.
  lua_pushcfunction(L, &SetTableThunk);
  lua_insert(L, -3);
  lua_pushvalue(L, t);
  lua_insert(L, -3);
  if (lua_pcall(L, 3, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    LogInfo(kSourceTable, 71, CStr("Error: ") + CStr(message ? message : ""));
    lua_pop(L, 1);
    return false;
  }
  return true;
}

// Keys are of kind 2, 3 or 4; a null text and NaN cannot be keys of a script table.
bool IsValidKey(const FuncArg& key) {
  switch (key.GetType()) {
    case kArgInt:
      return true;
    case kArgNumber:
      return !std::isnan(key.ToNumber());
    case kArgString:
      return key.GetString() != nullptr;
    default:
      return false;
  }
}

void PushKey(lua_State* L, const FuncArg& key) {
  // Both number kinds go through ToNumber, so the integer key 1 and the number key 1.0 reach the
  // same entry.
  if (key.GetType() == kArgString) {
    lua_pushstring(L, key.GetString());
  } else {
    lua_pushnumber(L, key.ToNumber());
  }
}

// The bytes an engine value of the tag needs in its userdata block; 0 for tags without one.
size_t BlockSizeOfTag(int tag) {
  switch (tag) {
    case kTagObject:
    case kTagStrW:
      return sizeof(void*);
    case kTagVector:
      return 3 * sizeof(float);
    case kTagQuaternion:
      return 4 * sizeof(float);
    case kTagAIParam:
      return sizeof(AIParam);
    case kTagTexHandle:
    case kTagBitMask:
      return sizeof(int);
    default:
      return 0;
  }
}

// Pushes the value at path (split at '.', empty parts skipped); nil when a link is missing or
// not a table, or the path has no part.
void PushGlobalPath(lua_State* L, const char* path) {
  // Leaves one value on the stack on every path. For "a.b" the globals table is pushed, replaced
  // by the value of a, and that by the value of b; ".a..b." gives the same.
  const char* p = path ? path : "";
  bool first = true;
  for (;;) {
    while (*p == '.') ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != '.') ++end;
    if (first) {
      lua_pushvalue(L, LUA_GLOBALSINDEX);
      first = false;
    } else if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_pushnil(L);
      return;
    }
    // GetField needs the table's absolute index. Removing the table afterwards lets the value
    // slide into its slot, so a long path needs no more stack than a short one.
    const int t = lua_gettop(L);
    lua_pushlstring(L, p, static_cast<size_t>(end - p));
    GetField(L, t);
    lua_remove(L, t);
    p = end;
  }
  if (first) lua_pushnil(L);
}

// A new registry reference to the entry ref refers to (-1 when there is none).
int CopyRef(lua_State* L, int ref) { return luaL_refcopy(L, LUA_REGISTRYINDEX, ref); }

}  // namespace

// ---- RegistryHandle ---------------------------------------------------------------------

RegistryHandle::RegistryHandle(const RegistryHandle& other) {
  // Every handle owns a registry entry of its own, so that each can release it without pulling the
  // value from under another copy. A dead source leaves the copy empty.
  if (!IsLive(other.m_ref, other.m_serial)) return;
  m_ref = CopyRef(ScriptServer::GetState(), other.m_ref);
  m_serial = CurrentSerial();
}

RegistryHandle& RegistryHandle::operator=(const RegistryHandle& other) {
  // Releasing first would drop the very reference that is about to be copied.
  if (this == &other) return *this;
  Release();
  if (!IsLive(other.m_ref, other.m_serial)) return *this;
  m_ref = CopyRef(ScriptServer::GetState(), other.m_ref);
  m_serial = CurrentSerial();
  return *this;
}

void RegistryHandle::Release() {
  // After the state closed (or a new one opened) the number names nothing of ours.
  if (IsLive(m_ref, m_serial)) luaL_unref(ScriptServer::GetState(), LUA_REGISTRYINDEX, m_ref);
  m_ref = -1;
  m_serial = 0;
}

// ---- Table ------------------------------------------------------------------------------

Table::Table(int index) { FromStack(index); }

void Table::Push() { Push(ScriptServer::GetState()); }

// With a state given, one table is always pushed. An empty handle keeps the table it creates, so a
// second push gives the same table and what was stored in it is found again.
void Table::Push(lua_State* L) {
  if (!L) return;
  if (IsLive(m_ref, m_serial)) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    return;
  }
  // Empty (or left over from a closed state): comes to life with a table of its own.
  lua_newtable(L);
  // luaL_ref pops the value it stores; the duplicate leaves the table on the stack for the caller.
  lua_pushvalue(L, -1);
  m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  m_serial = CurrentSerial();
}

bool Table::FromStack(int index) { return FromStack(ScriptServer::GetState(), index); }

bool Table::FromStack(lua_State* L, int index) {
  // The old reference goes first, so after a failure the handle is empty rather than still naming
  // the former table.
  Release();
  if (!L) return false;
  if (!lua_istable(L, index)) {
    LogInfo(kSourceTable, 31, CStr("Error: Can't construct table from ") + CStr(lua_typename(L, lua_type(L, index))));
    return false;
  }
  // luaL_ref takes its value off the stack, so it gets a copy and the caller's slot stays where it
  // was.
  lua_pushvalue(L, index);
  m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  m_serial = CurrentSerial();
  return true;
}

// Storing into an empty handle creates the table through Push. As in any Lua table, a nil value
// removes the entry.
bool Table::Set(const FuncArg& key, const FuncArg& value) {
  lua_State* L = ScriptServer::GetState();
  if (!L) return false;
  if (!IsValidKey(key)) {
    LogInfo(kSourceTable, 98, "Error: wrong key type");
    return false;
  }
  if (!lua_checkstack(L, 8)) return false;
  const int top = lua_gettop(L);
  Push(L);
  PushKey(L, key);
  value.Push(L);
  bool stored = false;
  // The three slots must be exactly table, key and value. If the value pushed none or several,
  // SetField would take the wrong slots for key and value, so nothing is stored.
  if (lua_gettop(L) == top + 3) stored = SetField(L, top + 1);
  lua_settop(L, top);
  return stored;
}

FuncArg Table::Get(const FuncArg& key) {
  FuncArg out;
  lua_State* L = ScriptServer::GetState();
  // Reading, unlike Set, does not bring an empty handle to life; the answer is nil.
  if (!L || !IsLive(m_ref, m_serial)) return out;
  if (!IsValidKey(key)) {
    LogInfo(kSourceTable, 121, "Error: wrong key type");
    return out;
  }
  if (!lua_checkstack(L, 8)) return out;
  const int top = lua_gettop(L);
  Push(L);
  PushKey(L, key);
  GetField(L, top + 1);
  // The value is copied out, or given its own registry reference, before the stack is cut back.
  out.FromStack(L, -1);
  lua_settop(L, top);
  return out;
}

bool Table::SetByName(const CStr& name, const FuncArg& value) { return Set(FuncArg(name), value); }

// A float holds whole numbers exactly only up to 16777216, so larger indices can fall on a
// neighbour.
bool Table::SetByIndex(float index, const FuncArg& value) { return Set(FuncArg(static_cast<double>(index)), value); }

FuncArg Table::GetByName(const CStr& name) { return Get(FuncArg(name)); }

FuncArg Table::GetByIndex(float index) { return Get(FuncArg(static_cast<double>(index))); }

int Table::Invoke(const CStr& name, FuncArgs& args) {
  const FuncArg field = GetByName(name);
  // Only real functions are called: a table that is callable through a metatable counts as missing
  // here.
  if (field.GetType() != kArgFunction) return kScriptNoSuchFunction;
  return field.GetFunction().Call(args);
}

FuncArg Table::Call(const CStr& name, FuncArgs& args) {
  FuncArg out;
  const int code = Invoke(name, args);
  if (code != 0) {
    out.SetErrorCode(code);
  } else if (args.resultCount > 0) {
    // results[0] is the last value the function returned, so for "return a, b" this gives b.
    // LuaFunction::Call appends to the results, so args must come in with resultCount 0 for this
    // to be the present call's value.
    out = args.results[0];
  }
  return out;
}

namespace {

// The call of the function in field name with the arguments given, in order.
template <class... A>
FuncArg CallWith(Table& table, const CStr& name, const A&... a) {
  // A fresh block for each call, so neither the cursors nor old results carry over from an earlier
  // one.
  FuncArgs args;
  (args.AddArg(a), ...);
  return table.Call(name, args);
}

}  // namespace

FuncArg Table::Call0(const CStr& name) { return CallWith(*this, name); }

FuncArg Table::Call1(const CStr& name, const FuncArg& a1) { return CallWith(*this, name, a1); }

FuncArg Table::Call2(const CStr& name, const FuncArg& a1, const FuncArg& a2) { return CallWith(*this, name, a1, a2); }

FuncArg Table::Call3(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3) {
  return CallWith(*this, name, a1, a2, a3);
}

FuncArg Table::Call4(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3, const FuncArg& a4) {
  return CallWith(*this, name, a1, a2, a3, a4);
}

FuncArg Table::Call5(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3, const FuncArg& a4,
                     const FuncArg& a5) {
  return CallWith(*this, name, a1, a2, a3, a4, a5);
}

FuncArg Table::Call6(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3, const FuncArg& a4,
                     const FuncArg& a5, const FuncArg& a6) {
  return CallWith(*this, name, a1, a2, a3, a4, a5, a6);
}

std::set<CStr> Table::GetStringKeys() {
  std::set<CStr> keys;
  lua_State* L = ScriptServer::GetState();
  if (!L || !lua_checkstack(L, 4)) return keys;
  const int top = lua_gettop(L);
  Push(L);
  // A nil key starts the walk. lua_next does not consult metamethods, so keys inherited through a
  // metatable are not listed.
  lua_pushnil(L);
  while (lua_next(L, top + 1) != 0) {
    // Only string keys are read as text: converting a number key in place would break the walk.
    if (lua_type(L, -2) == LUA_TSTRING) keys.insert(CStr(lua_tostring(L, -2)));
    // Pops the value only; the key must stay on top for lua_next to find the following entry.
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  return keys;
}

// ---- LuaFunction ------------------------------------------------------------------------

LuaFunction::LuaFunction(int index) { FromStack(index); }

void LuaFunction::Push() const { Push(ScriptServer::GetState()); }

// An empty function handle pushes nil, where an empty Table would push a new table.
void LuaFunction::Push(lua_State* L) const {
  if (!L) return;
  if (IsLive(m_ref, m_serial)) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
  } else {
    lua_pushnil(L);
  }
}

bool LuaFunction::FromStack(int index) { return FromStack(ScriptServer::GetState(), index); }

bool LuaFunction::FromStack(lua_State* L, int index) {
  Release();
  if (!L) return false;
  const int type = lua_type(L, index);
  // Nil is an accepted way to say "no function", so it is not logged, though the handle stays
  // empty and the result is false.
  if (type == LUA_TNIL) return false;
  if (type != LUA_TFUNCTION) {
    LogInfo(kSourceFunction, 27,
            FormatStr("Error: Invalid type (%s) on stack. Can create only from functions (or nil).",
                      lua_typename(L, type)));
    return false;
  }
  lua_pushvalue(L, index);
  m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  m_serial = CurrentSerial();
  return true;
}

int LuaFunction::Call(FuncArgs& args) const {
  // An empty handle is reported as a missing function even when no server runs. A missing server
  // or state comes next, and a handle left over from an earlier state last.
  if (m_ref == -1) return kScriptNoSuchFunction;
  ScriptServer* server = ScriptServer::Get();
  lua_State* L = ScriptServer::GetState();
  if (!server || !L) return kScriptNotInitialised;
  if (!IsLive(m_ref, m_serial)) return kScriptNoSuchFunction;
  int nargs = args.argCount;
  if (nargs < 0) nargs = 0;
  if (nargs > FuncArgs::kMaxValues) nargs = FuncArgs::kMaxValues;
  // Room for the function and its arguments, plus a reserve for the extra slots that pushing
  // compound values takes for a moment.
  if (!lua_checkstack(L, nargs + 1 + LUA_MINSTACK)) return kScriptMemoryError;
  const int top = lua_gettop(L);
  Push(L);
  args.PushArgs(L);
  // The machine finds the function by counting nargs down from the top. With one value too many or
  // too few it would call an argument, so the call is given up.
  if (lua_gettop(L) != top + 1 + nargs) {
    lua_settop(L, top);
    return kScriptUnknownError;
  }
  const int code = server->ProtectedCall(nargs, LUA_MULTRET);
  if (code == 0) {
    // Top downward: results[0] is the last value the function returned. What does not fit
    // the block is popped.
    int dropped = 0;
    while (lua_gettop(L) > top) {
      // Checked here because AddResult hands out the spare slot when the block is full, which
      // would hide the loss. For "return 1, 2, 3" the results are 3, 2, 1; if the block is too
      // small, the values returned first are dropped.
      if (args.resultCount >= 0 && args.resultCount < FuncArgs::kMaxValues) {
        args.AddResult().FromStack(L, -1);
      } else {
        ++dropped;
      }
      lua_pop(L, 1);
    }
    if (dropped > 0) {
      LogInfo(kSourceFunction, 64,
              FormatStr("Error: the script function returned %d values; only the last %d are kept",
                        args.resultCount + dropped, FuncArgs::kMaxValues));
    }
  }
  // Also removes what a failed call left behind, such as its message.
  lua_settop(L, top);
  return code;
}

// ---- FuncArg ----------------------------------------------------------------------------

FuncArg::FuncArg(const FuncArg& other) {
  // CopyFrom neither frees nor reads what was here before, so it has to start from an empty
  // payload.
  m_value.object = nullptr;
  CopyFrom(other);
}

FuncArg::FuncArg(int value) { SetInt(value); }

FuncArg::FuncArg(unsigned value) { SetUnsigned(value); }

FuncArg::FuncArg(double value) { SetNumber(value); }

FuncArg::FuncArg(const CStr& text) {
  m_value.object = nullptr;
  SetString(text.c_str());
}

FuncArg::FuncArg(const Table& table) {
  m_value.object = nullptr;
  SetTable(table);
}

FuncArg::FuncArg(IScriptable* object) { SetObject(object); }

FuncArg::FuncArg(const CVector& v) { SetVector(v); }

FuncArg FuncArg::Global(const CStr& path) {
  FuncArg out;
  out.FromGlobal(path);
  return out;
}

FuncArg& FuncArg::operator=(const FuncArg& other) {
  if (this == &other) return *this;
  Clear();
  CopyFrom(other);
  return *this;
}

// Into a cleared value.
void FuncArg::CopyFrom(const FuncArg& other) {
  switch (other.m_type) {
    // The plain kinds: the payload as it is.
    case kArgBool:
    case kArgError:
    case kArgInt:
    case kArgUnsigned:
    case kArgObject:
    case kArgNumber:
    case kArgVector:
    case kArgQuaternion:
      m_value = other.m_value;
      break;
    case kArgString:
      // A copy always owns its text, even when the source only borrows it. If the block is refused
      // the kind stays string with a null text, which is pushed as nil.
      m_value.text = other.m_value.text ? CopyText(other.m_value.text, std::strlen(other.m_value.text)) : nullptr;
      m_textInPlace = false;
      break;
    case kArgTable:
    case kArgFunction:
      // StoreHandle, like SetTexHandle and SetContainer below, sets the type itself, hence the
      // return instead of falling through to the common assignment.
      StoreHandle(other.m_type, other.Handle<RegistryHandle>());
      return;
    case kArgAIParam:
      m_value.param = new AIParam(*other.m_value.param);
      break;
    case kArgTexHandle:
      SetTexHandle(*other.m_value.texHandle);
      return;
    case kArgContainer:
      SetContainer(*other.m_value.container);
      return;
    case kArgStrW:
      m_value.wide = new StrW(*other.m_value.wide);
      break;
    default:
      m_type = kArgNil;
      m_value.object = nullptr;
      return;
  }
  m_type = other.m_type;
}

// Frees according to m_type, so the type must always match the payload. Objects fall under
// default: the value does not own them.
void FuncArg::Clear() {
  switch (m_type) {
    case kArgString:
      if (!m_textInPlace) FreeBlock(m_value.text);
      break;
    case kArgTable:
      // A borrowed reference stays the caller's to release.
      if (m_textInPlace) Handle<Table>().m_ref = -1;
      // The handle was built in the union's raw bytes by placement new, so its destructor has to
      // be called by hand.
      Handle<Table>().~Table();
      break;
    case kArgFunction:
      Handle<LuaFunction>().~LuaFunction();
      break;
    case kArgAIParam:
      delete m_value.param;
      break;
    case kArgTexHandle:
      FreeBlock(m_value.texHandle);
      break;
    case kArgContainer:
      // The container interface has no destructor: only its memory goes back.
      FreeBlock(m_value.container);
      break;
    case kArgStrW:
      delete m_value.wide;
      break;
    default:
      break;
  }
  // m_textInPlace is not reset here; code that stores a text or a table sets it afresh.
  m_type = kArgNil;
  m_value.object = nullptr;
}

// Each setter copies before it clears: the source may be this value's own.
void FuncArg::SetString(const char* text) {
  Store(kArgString, &Value::text, text ? CopyText(text, std::strlen(text)) : nullptr);
  m_textInPlace = false;
}

void FuncArg::SetStringInPlace(const CStr& text) {
  // Only the pointer is taken, so text must outlive this value or its next change. The cast merely
  // fits the field, and Clear leaves borrowed text alone. Copying the FuncArg gives a copy with
  // its own text.
  Store(kArgString, &Value::text, const_cast<char*>(text.c_str()));
  m_textInPlace = true;
}

void FuncArg::SetTable(const Table& table) { StoreHandle(kArgTable, table); }

void FuncArg::SetTableInPlace(const Table& table) {
  Drop();
  Table* handle = ::new (m_value.handle) Table();
  // The number is shared without a new registry entry, which is cheaper than SetTable but requires
  // that table keeps its reference for as long as this value uses it.
  handle->m_ref = table.m_ref;
  handle->m_serial = table.m_serial;
  m_type = kArgTable;
  m_textInPlace = true;
}

void FuncArg::SetFunction(const LuaFunction& function) { StoreHandle(kArgFunction, function); }

void FuncArg::StoreHandle(int type, const RegistryHandle& other) {
  static_assert(sizeof(Table) == sizeof(Value::handle) && sizeof(LuaFunction) == sizeof(Table) &&
                alignof(Table) <= alignof(int));
  // The new reference is made before Drop, because other may be the handle stored in this very
  // value and its entry would be released. A dead source gives an empty handle of the same kind.
  int ref = -1;
  unsigned serial = 0;
  if (IsLive(other.m_ref, other.m_serial)) {
    ref = CopyRef(ScriptServer::GetState(), other.m_ref);
    serial = CurrentSerial();
  }
  Drop();
  // The class built must match type, since Clear picks the destructor by m_type. The cast gives
  // both branches the common base type.
  RegistryHandle* handle = type == kArgTable ? static_cast<RegistryHandle*>(::new (m_value.handle) Table())
                                             : ::new (m_value.handle) LuaFunction();
  handle->m_ref = ref;
  handle->m_serial = serial;
  m_type = type;
  m_textInPlace = false;
}

// The object is neither copied nor owned, so it must outlive every value that holds its pointer.
void FuncArg::SetObject(IScriptable* object) { Store(kArgObject, &Value::object, object); }

void FuncArg::StoreFloats(int type, float x, float y, float z, float w) {
  // The floats arrive by value, so they survive the drop even if they came from this value's own
  // payload.
  Drop();
  m_type = type;
  m_value.f[0] = x;
  m_value.f[1] = y;
  m_value.f[2] = z;
  m_value.f[3] = w;
}

void FuncArg::SetVector(const CVector& v) { StoreFloats(kArgVector, v.x, v.y, v.z, 0.0f); }

void FuncArg::SetQuaternion(const Quaternion& q) { StoreFloats(kArgQuaternion, q.x, q.y, q.z, q.w); }

void FuncArg::SetAIParam(const AIParam& value) { Store(kArgAIParam, &Value::param, new AIParam(value)); }

void FuncArg::SetTexHandle(int handle) {
  Clear();
  int* block = static_cast<int*>(AllocBlock(sizeof(int)));
  // A refused block leaves the value nil.
  if (!block) return;
  *block = handle;
  m_type = kArgTexHandle;
  m_value.texHandle = block;
}

void FuncArg::SetStrW(const StrW& text) { Store(kArgStrW, &Value::wide, new StrW(text)); }

void FuncArg::SetContainer(const Lua::IStdContainer& container) {
  // Cloned before clearing, since container may be this value's own. Clear returns the clone
  // through FreeBlock, so Clone must allocate it from the kernel allocator.
  Lua::IStdContainer* copy = container.Clone();
  Clear();
  if (!copy) return;
  m_type = kArgContainer;
  m_value.container = copy;
}

void FuncArg::Push() const { Push(ScriptServer::GetState()); }

namespace {

// Exactly one value above top: nil when a push gave none (or more).
void KeepOneValue(lua_State* L, int top) {
  if (lua_gettop(L) != top + 1) {
    lua_settop(L, top);
    lua_pushnil(L);
  }
}

}  // namespace

// Given a state, leaves one value on the stack for the kinds handled in full here; those whose
// push depends on other code are evened out by KeepOneValue. LuaFunction::Call and Table::Set
// count on this.
void FuncArg::Push(lua_State* L) const {
  if (!L) return;
  switch (m_type) {
    case kArgBool:
      lua_pushboolean(L, m_value.b);
      break;
    // A script sees an error value as its bare code number.
    case kArgError:
    case kArgInt:
      lua_pushnumber(L, m_value.i);
      break;
    case kArgNumber:
      lua_pushnumber(L, m_value.d);
      break;
    case kArgString:
      if (m_value.text) {
        lua_pushstring(L, m_value.text);
      } else {
        lua_pushnil(L);
      }
      break;
    case kArgTable:
      Handle<Table>().Push(L);
      break;
    case kArgFunction:
      Handle<LuaFunction>().Push(L);
      break;
    case kArgUnsigned:
      // Pushed as unsigned, so values above INT32_MAX reach the script positive.
      lua_pushnumber(L, m_value.u);
      break;
    case kArgObject: {
      const int top = lua_gettop(L);
      if (m_value.object) m_value.object->PushToScript(L);
      // Exactly one value: nil when the object gave none (no state attached).
      KeepOneValue(L, top);
      break;
    }
    case kArgVector:
      // With the class metatable, so scripts get the vector's methods and operators.
      PushNewCVector(L, CVector(m_value.f[0], m_value.f[1], m_value.f[2]));
      break;
    case kArgQuaternion:
      PushNewQuaternion(L, Quaternion(m_value.f[0], m_value.f[1], m_value.f[2], m_value.f[3]));
      break;
    case kArgAIParam: {
      // Unpacking changes the value, and Push is const, so it is done on a copy. The check on the
      // kind keeps a value that did not unpack from recursing without end.
      FuncArg plain(*this);
      plain.FromAIParam();
      if (plain.m_type == kArgAIParam) {
        lua_pushnil(L);
      } else {
        plain.Push(L);
      }
      break;
    }
    case kArgTexHandle: {
      const int top = lua_gettop(L);
      int* block = PushNewTexHandle(L);
      if (block) *block = *m_value.texHandle;
      KeepOneValue(L, top);
      break;
    }
    case kArgContainer: {
      // The container pushes onto the server's state; a thread of it gets the value moved over.
      lua_State* main = ScriptServer::GetState();
      const int top = lua_gettop(L);
      // Noted on the main state as well, since a container that pushed nothing or too much there
      // must not disturb it when L is another thread.
      const int mainTop = main ? lua_gettop(main) : 0;
      if (main) m_value.container->PushToScript();
      if (main && main != L) {
        if (lua_gettop(main) == mainTop + 1) {
          lua_xmove(main, L, 1);
        } else {
          lua_settop(main, mainTop);
        }
      }
      KeepOneValue(L, top);
      break;
    }
    case kArgStrW: {
      const int top = lua_gettop(L);
      PushNewStrW(L, *m_value.wide);
      KeepOneValue(L, top);
      break;
    }
    default:
      lua_pushnil(L);
      break;
  }
}

void FuncArg::FromStack(int index) { FromStack(ScriptServer::GetState(), index); }

namespace {

}  // namespace

// Into a cleared value: a new table or function handle of the value at index.
template <class H>
void FuncArg::HandleFromStack(int type, lua_State* L, int index) {
  ::new (m_value.handle) H();
  m_type = type;
  m_textInPlace = false;
  // The handle takes its own registry reference, so the table or function stays alive after the
  // caller pops the slot.
  Handle<H>().FromStack(L, index);
}

void FuncArg::FromStack(lua_State* L, int index) {
  Clear();
  if (!L) return;
  // Made absolute so that the index still names the same slot if a helper pushes something.
  index = AbsIndex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      SetBool(lua_toboolean(L, index) != 0);
      return;
    case LUA_TNUMBER:
      // Script numbers come back as kArgNumber, even when they were pushed from an int or unsigned
      // value.
      SetNumber(lua_tonumber(L, index));
      return;
    case LUA_TSTRING:
      Store(kArgString, &Value::text, CopyText(lua_tostring(L, index), lua_strlen(L, index)));
      m_textInPlace = false;
      return;
    case LUA_TTABLE:
      HandleFromStack<Table>(kArgTable, L, index);
      return;
    case LUA_TFUNCTION:
      HandleFromStack<LuaFunction>(kArgFunction, L, index);
      return;
    case LUA_TUSERDATA:
      break;
    // Kinds with no counterpart, such as nil and threads, leave the value nil.
    default:
      return;
  }
  const int tag = ext_type(L, index);
  // Engine code can tag a block of any size: one too small for its tag reads as nothing.
  const void* block = lua_toengineblock(L, index, tag, BlockSizeOfTag(tag));
  if (!block) return;
  switch (tag) {
    case kTagObject:
      SetObject(GetScriptObject(L, index, nullptr));
      break;
    case kTagVector: {
      float f[3];
      // Copied bytewise, which assumes nothing about the block's alignment.
      std::memcpy(f, block, sizeof f);
      SetVector(CVector(f[0], f[1], f[2]));
      break;
    }
    case kTagQuaternion: {
      float f[4];
      std::memcpy(f, block, sizeof f);
      SetQuaternion(Quaternion(f[0], f[1], f[2], f[3]));
      break;
    }
    case kTagAIParam:
      SetAIParam(*static_cast<const AIParam*>(block));
      break;
    case kTagTexHandle: {
      int handle;
      std::memcpy(&handle, block, sizeof handle);
      SetTexHandle(handle);
      break;
    }
    case kTagBitMask: {
      int mask;
      std::memcpy(&mask, block, sizeof mask);
      // A bit mask is reduced to a plain int, so pushing it back gives the script a number.
      SetInt(mask);
      break;
    }
    case kTagStrW: {
      // The block holds a pointer to the text, not the text; a null pointer reads as an empty
      // text.
      const StrW* text = *static_cast<StrW* const*>(block);
      SetStrW(text ? *text : StrW());
      break;
    }
    default:
      break;
  }
}

void FuncArg::FromGlobal(const CStr& path) { FromGlobal(ScriptServer::GetState(), path); }

void FuncArg::FromGlobal(lua_State* L, const CStr& path) {
  Clear();
  if (!L || !lua_checkstack(L, 6)) return;
  const int top = lua_gettop(L);
  PushGlobalPath(L, path.c_str());
  // PushGlobalPath leaves one value, which is taken over before the stack is restored.
  FromStack(L, -1);
  lua_settop(L, top);
}

void FuncArg::ToAIParam() {
  if (m_type == kArgAIParam) return;
  // Built aside while the old payload is still being read. Kinds without a case, and tables that
  // give no list, end as a default-made AIParam.
  AIParam value;
  switch (m_type) {
    case kArgBool:
      value = ToBool();
      break;
    case kArgError:
    case kArgInt:
      value = m_value.i;
      break;
    case kArgUnsigned:
      value = m_value.u;
      break;
    case kArgNumber:
      value = str_detail::ToFloat(m_value.d);
      break;
    case kArgString:
      value = CStr(m_value.text);
      break;
    case kArgVector:
      value = CVector(m_value.f[0], m_value.f[1], m_value.f[2]);
      break;
    case kArgQuaternion:
      value = Quaternion(m_value.f[0], m_value.f[1], m_value.f[2], m_value.f[3]);
      break;
    case kArgTable: {
      lua_State* L = ScriptServer::GetState();
      if (!L || !lua_checkstack(L, 4)) break;
      const int top = lua_gettop(L);
      Handle<Table>().Push(L);
      lua_pushnil(L);
      // The kind of the first value decides the list; values of other kinds are skipped.
      int kind = LUA_TNONE;
      std::vector<int> ints;
      std::vector<CStr> texts;
      while (lua_next(L, top + 1) != 0) {
        const int type = lua_type(L, -1);
        // If the walk meets 5, "x" and 7.9 in that order, the list is the ints 5 and 7. If the
        // first value is neither number nor string, no list is made. The keys are lost, and
        // lua_next promises no order.
        if (kind == LUA_TNONE) kind = type;
        if (kind == LUA_TNUMBER && type == LUA_TNUMBER) {
          ints.push_back(TruncToInt(lua_tonumber(L, -1)));
        } else if (kind == LUA_TSTRING && type == LUA_TSTRING) {
          texts.push_back(CStr(lua_tostring(L, -1)));
        }
        lua_pop(L, 1);
      }
      lua_settop(L, top);
      if (kind == LUA_TNUMBER) {
        value = ints;
      } else if (kind == LUA_TSTRING) {
        value = texts;
      }
      break;
    }
    default:
      break;
  }
  SetAIParam(value);
}

namespace {

void PushElement(lua_State* L, int v) { lua_pushnumber(L, v); }
void PushElement(lua_State* L, const CStr& v) { lua_pushstring(L, v.c_str()); }

// A new table with the list's elements under 0, 1, 2 ...
template <class T>
void PushZeroBasedList(lua_State* L, const std::vector<T>& list) {
  lua_newtable(L);
  for (size_t i = 0; i < list.size(); ++i) {
    lua_pushnumber(L, static_cast<double>(i));
    PushElement(L, list[i]);
    // Pops key and value and leaves the table on top for the next element.
    lua_rawset(L, -3);
  }
}

}  // namespace

void FuncArg::FromAIParam() {
  if (m_type != kArgAIParam) return;
  // Clear deletes the parameter, so the value is copied out first.
  const AIParam value(*m_value.param);
  Clear();
  switch (value.GetType()) {
    case VECTOR:
    case RANGE:
      SetVector(value.GetVector());
      break;
    case QUATERNION:
      SetQuaternion(value.GetQuaternion());
      break;
    case INT:
      SetInt(value.GetInt());
      break;
    case FLOAT:
      SetNumber(value.GetFloat());
      break;
    case BOOL:
      SetBool(value.GetBool());
      break;
    case STRING:
      SetString(value.ToString());
      break;
    case INT_LIST:
    case STRING_LIST: {
      lua_State* L = ScriptServer::GetState();
      // Lists need a state to become a table; without one the value stays nil.
      if (!L || !lua_checkstack(L, 4)) break;
      const int top = lua_gettop(L);
      if (value.GetType() == INT_LIST)
        PushZeroBasedList(L, value.ToIntList());
      else
        PushZeroBasedList(L, value.ToStringList());
      Table table;
      // The handle's reference keeps the table alive once the stack is cut; SetTable then takes
      // another, and this one goes with the local.
      table.FromStack(L, top + 1);
      lua_settop(L, top);
      SetTable(table);
      break;
    }
    default:
      break;
  }
}

// Differs from the script's own rule, where 0 and "" are true: here the number 0 is false, and so
// are strings, tables and other kinds without a case.
bool FuncArg::ToBool() const {
  switch (m_type) {
    case kArgBool:
      return m_value.b;
    case kArgInt:
      return m_value.i != 0;
    case kArgUnsigned:
      return m_value.u != 0;
    case kArgObject:
      return m_value.object != nullptr;
    case kArgNumber:
      // Tiny numbers count as zero, so 1e-8 is false and 0.5 true; NaN fails the comparison and is
      // false too.
      return std::fabs(m_value.d) >= 1.1920929e-7;
    default:
      return false;
  }
}

// Does not parse text: the string "5" gives 0, as do bool and error values.
double FuncArg::ToNumber() const {
  switch (m_type) {
    case kArgInt:
      return m_value.i;
    case kArgUnsigned:
      return m_value.u;
    case kArgNumber:
      return m_value.d;
    default:
      return 0.0;
  }
}

int FuncArg::ToInt() const {
  switch (m_type) {
    case kArgInt:
      return m_value.i;
    case kArgUnsigned:
      // The unsigned kind keeps its bits and the number kind clamps: 3000000000 gives -1294967296
      // as unsigned but 2147483647 as a number.
      return static_cast<int>(m_value.u);
    case kArgNumber:
      return TruncToInt(m_value.d);
    default:
      return 0;
  }
}

int FuncArg::ToColor() const {
  switch (m_type) {
    case kArgError:
    case kArgInt:
      return m_value.i;
    case kArgNumber:
      // Colours use all 32 bits, so the low bits are kept here where ToInt would clamp.
      return LowBits(m_value.d);
    case kArgString:
      return TextToColor(m_value.text);
    default:
      return 0;
  }
}

// The pointer belongs to this value and is good only until it changes or goes away.
const char* FuncArg::GetString() const { return m_type == kArgString ? m_value.text : nullptr; }

// The returned handle has its own reference and may outlive this value. Other kinds give an empty
// Table, which turns into a new one when pushed.
Table FuncArg::GetTable() const { return m_type == kArgTable ? Table(Handle<Table>()) : Table(); }

LuaFunction FuncArg::GetFunction() const {
  return m_type == kArgFunction ? LuaFunction(Handle<LuaFunction>()) : LuaFunction();
}

void FuncArg::GetQuaternion(Quaternion& q) const {
  // For other kinds q is left as it was, so a caller can set its default beforehand; GetVector
  // does the same.
  if (m_type != kArgQuaternion) return;
  q = Quaternion(m_value.f[0], m_value.f[1], m_value.f[2], m_value.f[3]);
}

void FuncArg::GetVector(CVector& v) const {
  if (m_type != kArgVector) return;
  v = CVector(m_value.f[0], m_value.f[1], m_value.f[2]);
}

StrW FuncArg::ToStrW() const {
  if (m_type == kArgString) return StrW::FromCodePage(m_value.text, g_AppCodePage);
  if (m_type == kArgStrW) return StrW(*m_value.wide);
  return StrW();
}

IScriptable* FuncArg::ToObject(const Class* cls) const {
  if (m_type != kArgObject || !m_value.object) return nullptr;
  // A null cls does not mean any class: it is refused and logged. A null object was already turned
  // away above without a log line.
  if (cls && m_value.object->IsKindOf(cls)) return m_value.object;
  LogInfo(kSourceFuncArg, 203,
          cls ? CStr("Error: Invalid argument, '") + CStr(cls->m_name) + CStr("' expected")
              : CStr("Error: Unknown class for cast from script."));
  LogInfo(kSourceFuncArg, 204, CStr("       Got ") + CStr(m_value.object->GetClassName()));
  return nullptr;
}

// ---- FuncArgs ---------------------------------------------------------------------------

FuncArg& FuncArgs::Spare() {
  // One slot serves all out-of-range requests. It is emptied on each, so a reference from an
  // earlier request sees its value vanish.
  m_spare.Clear();
  return m_spare;
}

bool FuncArgs::AddArg(const FuncArg& value) {
  if (argCount < 0 || argCount >= kMaxValues) {
    LogInfo(kSourceFuncArg, 240,
            FormatStr("Error: a call takes at most %d arguments; the argument is dropped", kMaxValues));
    return false;
  }
  args[argCount] = value;
  ++argCount;
  return true;
}

FuncArg& FuncArgs::NextArg() {
  if (pushCursor < 0 || pushCursor >= kMaxValues) {
    // A negative cursor is put back to 0, so this call gives the spare slot and the next one the
    // first argument.
    if (pushCursor < 0) pushCursor = 0;
    return Spare();
  }
  FuncArg& slot = args[pushCursor];
  // Slots past argCount may still hold values from earlier use; clearing makes them read as nil.
  // argCount itself does not grow.
  if (pushCursor >= argCount) slot.Clear();
  ++pushCursor;
  return slot;
}

FuncArg& FuncArgs::GetArg(unsigned index) {
  // The index is unsigned, so a -1 passed in becomes huge and lands on the spare slot too.
  if (index >= static_cast<unsigned>(kMaxValues)) return Spare();
  if (index >= static_cast<unsigned>(argCount)) args[index].Clear();
  return args[index];
}

FuncArg& FuncArgs::AddResult() {
  if (resultCount < 0 || resultCount >= kMaxValues) return Spare();
  // The slot is counted before it is filled and may hold an old value, so the caller has to
  // overwrite it.
  return results[resultCount++];
}

FuncArg& FuncArgs::GetResult(unsigned index) {
  if (index >= static_cast<unsigned>(kMaxValues)) return Spare();
  if (index >= static_cast<unsigned>(resultCount)) results[index].Clear();
  return results[index];
}

FuncArg& FuncArgs::NextResult() {
  // Walks the results in stored order: after LuaFunction::Call for "return a, b" the first read
  // gives b, the second a. The cursor is handled as in NextArg.
  if (readCursor < 0 || readCursor >= kMaxValues) {
    if (readCursor < 0) readCursor = 0;
    return Spare();
  }
  FuncArg& slot = results[readCursor];
  if (readCursor >= resultCount) slot.Clear();
  ++readCursor;
  return slot;
}

int FuncArgs::PushArgs() { return PushArgs(ScriptServer::GetState()); }

// Pushes as many values as argCount says, starting at pushCursor, so the cursor must be at 0 for
// all arguments to go over. The caller provides the stack room, as LuaFunction::Call does.
int FuncArgs::PushArgs(lua_State* L) {
  if (!L) return 0;
  int n = argCount;
  if (n > kMaxValues) {
    LogInfo(kSourceFuncArg, 262,
            FormatStr("Error: a call takes at most %d arguments; %d are not passed", kMaxValues, n - kMaxValues));
    n = kMaxValues;
  }
  for (int i = 0; i < n; ++i) {
    if (pushCursor < 0 || pushCursor >= argCount || pushCursor >= kMaxValues) {
      // Past the last argument NextArg gives an empty slot, so nil fills up the count: with the
      // cursor at 1 and 3 arguments, the second, the third and a nil are pushed.
      NextArg().Push(L);
      continue;
    }
    // The plain kinds are pushed here, the others by FuncArg::Push.
    const FuncArg& slot = args[pushCursor++];
    switch (slot.m_type) {
      case kArgNil:
        lua_pushnil(L);
        break;
      case kArgBool:
        lua_pushboolean(L, slot.m_value.b);
        break;
      case kArgError:
      case kArgInt:
        lua_pushnumber(L, slot.m_value.i);
        break;
      case kArgNumber:
        lua_pushnumber(L, slot.m_value.d);
        break;
      case kArgUnsigned:
        lua_pushnumber(L, slot.m_value.u);
        break;
      default:
        slot.Push(L);
        break;
    }
  }
  // Not the number of values pushed; LuaFunction::Call compares stack tops instead.
  return 0;
}

// ---- Readers on the stack ---------------------------------------------------------------

int TextToColor(const char* text) {
  // Two notations lead to the same colour: "0xFF8000" and "255,128,0" both give 16744448.
  if (!text || !*text) return 0;
  if (text[0] == '0' && str_detail::LowerAscii(text[1]) == 'x') {
    // Hexadecimal in unsigned 32-bit arithmetic: a longer text keeps its low 32 bits.
    uint32_t value = 0;
    for (const char* p = text + 2; *p; ++p) {
      const char c = str_detail::LowerAscii(*p);
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else {
        // The first character that is no hex digit ends the number, so "0x" alone gives 0.
        break;
      }
      value = (value << 4) | digit;
    }
    return static_cast<int>(value);
  }
  // Decimal parts 8 bits apart, the first highest; a part is not masked to its byte.
  std::vector<CStr> parts;
  SplitString(CStr(text), parts, "(), ;");
  uint32_t value = 0;
  // A part above 255 spills into the one before it: "0,256" gives 256, the same as "1,0". With
  // more than four parts the first are shifted out.
  for (const CStr& part : parts) value = (value << 8) | static_cast<uint32_t>(str_detail::StrToInt(part.c_str()));
  return static_cast<int>(value);
}

int LuaToColor(lua_State* L, int index) {
  if (!L) return 0;
  // The type is checked before lua_tostring, which would turn a number on the stack into a string
  // in place.
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      return LowBits(lua_tonumber(L, index));
    case LUA_TSTRING:
      return TextToColor(lua_tostring(L, index));
    default:
      return 0;
  }
}

Quaternion GetQuaternionArg(lua_State* L, int index) {
  // The identity rotation is the answer for an argument that is missing or of another kind.
  Quaternion q(0.0f, 0.0f, 0.0f, 1.0f);
  if (!L || ext_type(L, index) != kTagQuaternion) return q;
  const void* block = lua_touserdata(L, index);
  if (!block) return q;
  float f[4];
  std::memcpy(f, block, sizeof f);
  return Quaternion(f[0], f[1], f[2], f[3]);
}

IScriptable* ToScriptObjectOfClass(lua_State* L, int index, const Class* cls) {
  if (!L) return nullptr;
  return GetScriptObject(L, index, cls);
}

}  // namespace tln
