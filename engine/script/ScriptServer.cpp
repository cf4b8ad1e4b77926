#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptProfiler.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/StaticInit.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/script/ErrorRepeats.h"
#include "engine/script/FuncArg.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lualib.h"
#include "platform/base/QuitSignal.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

const char kSource[] = ".\\script\\ScriptServer";

// Output of tlnSprintf: grows to fit, so long output comes out whole.
template <class C>
struct GrowBuffer {
  C* data;
  size_t size;
  size_t capacity;
};

// Module state: one per process. It is constant-initialised, because the kernel builds and
// initialises the server while the program's static initialisers are still running.
struct ScriptModule {
  lua_State* L;
  const void* stateId;  // lua_stateid of L
  ScriptServer* server;
  bool logErrors;
  int objectMeta[2];  // [0] engine-owned, [1] script-owned
  int pathWalker;  // the protected table-path reader
  int fieldReader; // the protected t[k] reader
  int alertNameRef;  // keeps the string "_ALERT" alive for alertKey
  const void* alertKey;  // read without interning the name again on every protected call
  lua_CFunction baseToString;
  fs::FileStream* trace;
  int traceLimitKiB;
  std::map<uint32_t, CallCountEntry>* callCounts;
  GrowBuffer<char> narrow;
  GrowBuffer<char16_t> wide;
  unsigned serial;
};

constinit ScriptModule g{nullptr, nullptr, nullptr, true, {-1, -1}, -1, -1, -1, nullptr, nullptr, nullptr, 0, nullptr,
                         {nullptr, 0, 0}, {nullptr, 0, 0}, 0};

// The last error record and the call-count table hold nothing before the entry point.
TLN_STATIC_ROW(3, "script server", "last script error", [] {
  const ScriptError* e = g.server ? g.server->GetLastError() : nullptr;
  return !e || (e->message.IsEmpty() && e->callName.IsEmpty() && e->source.IsEmpty() && e->functionName.IsEmpty() &&
                e->nameWhat.IsEmpty());
});
TLN_STATIC_ROW(4, "script server", "call-count table", [] { return !g.callCounts || g.callCounts->empty(); });

// The parts of the global path called last, as the state's strings: engine code calls the
// same functions again and again, so their names are not split and interned on every call.
// A registry table holds the strings; keys are copies of its values.
struct PathCache {
  static constexpr size_t kMaxText = 96;
  static constexpr int kMaxParts = 8;
  int tableRef;
  size_t length;  // 0: nothing cached
  char text[kMaxText];
  int parts;
  const void* keys[kMaxParts];
};

constinit PathCache g_pathCache{-1, 0, {}, 0, {}};

void LogAt(unsigned kind, unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kind);
}

void* RawRealloc(void* p, size_t size) { return g_Kernel->m_fnRealloc(p, size, nullptr, 0); }
void RawFree(void* p) {
  if (p) g_Kernel->m_fnFree(p, nullptr, 0);
}

template <class C>
void FreeBuffer(GrowBuffer<C>& b) {
  RawFree(b.data);
  b = GrowBuffer<C>{nullptr, 0, 0};
}

// Room for `extra` more characters and a terminator; raises a memory error when refused.
template <class C>
void Reserve(lua_State* L, GrowBuffer<C>& b, size_t extra) {
  const size_t need = b.size + extra + 1;
  if (need <= b.capacity) return;
  size_t cap = b.capacity ? b.capacity : 2048;
  while (cap < need) cap *= 2;
  void* p = RawRealloc(b.data, cap * sizeof(C));
  if (!p) luaL_error(L, "not enough memory");
  b.data = static_cast<C*>(p);
  b.capacity = cap;
}

template <class C>
void Append(lua_State* L, GrowBuffer<C>& b, const C* s, size_t n) {
  Reserve(L, b, n);
  std::memcpy(b.data + b.size, s, n * sizeof(C));
  b.size += n;
}

// A buffer that grew for one long text does not stay that large.
template <class C>
void Trim(GrowBuffer<C>& b) {
  if (b.capacity * sizeof(C) > (1u << 20)) FreeBuffer(b);
  b.size = 0;
}

// Formatting in the C locale from the first item that needs it (a number with a decimal
// point) to the end of the call, however it is left.
class CLocaleScope {
 public:
  CLocaleScope() = default;
  ~CLocaleScope() {
    if (m_entered) uselocale(m_prev);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

  void Enter() {
    if (m_tried) return;
    m_tried = true;
    if (locale_t c = str_detail::CLocale()) {
      m_prev = uselocale(c);
      m_entered = true;
    }
  }

 private:
  bool m_tried = false;
  bool m_entered = false;
  locale_t m_prev = static_cast<locale_t>(0);
};

// A number truncated toward zero to 64 bits (NaN 0, out of range clamped).
int64_t TruncTo64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

uint32_t Low32(double d) { return static_cast<uint32_t>(static_cast<uint64_t>(TruncTo64(d))); }

IScriptable* ObjectAt(lua_State* L, int index) {
  void* block = lua_toengineblock(L, index, kTagObject, sizeof(IScriptable*));
  return block ? *static_cast<IScriptable**>(block) : nullptr;
}

const StrW* StrWAt(lua_State* L, int index) {
  void* block = lua_toengineblock(L, index, kTagStrW, sizeof(StrW*));
  return block ? *static_cast<StrW**>(block) : nullptr;
}

int MapStatus(int status) {
  switch (status) {
    case 0:
      return kScriptSuccess;
    case LUA_ERRRUN:
      return kScriptRuntimeError;
    case LUA_ERRSYNTAX:
      return kScriptSyntaxError;
    case LUA_ERRMEM:
      return kScriptMemoryError;
    default:
      return kScriptUnknownError;
  }
}

// The first frame from level 1 up that runs script code ("Lua" or "main").
bool FindScriptFrame(lua_State* L, lua_Debug& ar) {
  for (int level = 1; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sln", &ar)) continue;
    if (ar.what && (std::strcmp(ar.what, "Lua") == 0 || std::strcmp(ar.what, "main") == 0)) return true;
  }
  return false;
}

// ---- protected call -----------------------------------------------------------------------

// Whether L is a thread of the server's state.
inline bool OfServerState(lua_State* L) { return g.L && (L == g.L || lua_stateid(L) == g.stateId); }

// Pushes the global "_ALERT" (read raw) when it is a function; false, with nothing pushed,
// otherwise. The server's state finds it through the kept name without interning it again.
bool PushAlertHandler(lua_State* L) {
  if (g.alertKey && OfServerState(L)) {
    const int t = lua_rawgetkey(L, LUA_GLOBALSINDEX, g.alertKey, 0);
    if (t == LUA_TFUNCTION) return true;
    if (t != LUA_TNONE) {
      lua_pop(L, 1);
      return false;
    }
  }
  lua_pushliteral(L, "_ALERT");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_isfunction(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// Stores the global "_ALERT" into the stack slot `slot` (which holds nil) when it is a
// function; false, with the slot left as it is, otherwise.
bool StoreAlertHandler(lua_State* L, int slot) {
  if (!PushAlertHandler(L)) return false;
  lua_replace(L, slot);
  return true;
}

// Logs a failed protected call (out of line: the calls that succeed stay short).
[[gnu::noinline, gnu::cold]] void LogCallError(int code) {
  if (g.logErrors && g.server)
    LogScriptFailure(kSource, __LINE__, CStr("Script error: ") + g.server->FormatError(code), kLogInfo);
}

// lua_pcall of the function below the nargs arguments at the top, with "_ALERT" read by name
// as the error handler: CallWithAlert's way for other states and calls without a free slot.
[[gnu::noinline]] int CallWithAlertRead(lua_State* L, int func, int nargs, int nresults, int free) {
  int handler = 0;
  if (free) {
    if (StoreAlertHandler(L, free)) handler = free;
  } else if (PushAlertHandler(L)) {
    lua_insert(L, func);
    handler = func;
  }
  const int status = lua_pcall(L, nargs, nresults, handler);
  if (handler && !free) lua_remove(L, handler);
  return status;
}

// The protected call of the function below the nargs arguments at the top, with "_ALERT"
// as the error handler when it is a function. The handler goes into slot `free` when the
// caller keeps that slot below the function for it (it stays there after the call), else it
// is inserted below the function and removed after the call.
[[gnu::always_inline]] inline int CallWithAlert(lua_State* L, int func, int nargs, int nresults, int free) {
  // The server's state reads the handler through the kept name, in the call itself.
  const int status = free && g.alertKey && OfServerState(L) ? lua_pcallhandler(L, nargs, nresults, free, g.alertKey)
                                                            : CallWithAlertRead(L, func, nargs, nresults, free);
  const int code = MapStatus(status);
  if (code != kScriptSuccess) LogCallError(code);
  return code;
}

int ProtectedCallOn(lua_State* L, int nargs, int nresults) {
  if (!L) return kScriptNotInitialised;
  const int func = lua_gettop(L) - nargs;
  if (func < 1) return kScriptUnknownError;
  return CallWithAlert(L, func, nargs, nresults, 0);
}

// What a failed protected call that the getters' "__index" made reports: as CallWithAlert.
void ReportFailedCall(lua_State*, int status) { LogCallError(MapStatus(status)); }

// The same, with the caller's free slot below the function for the handler.
int ProtectedCallWithSlot(lua_State* L, int nargs, int nresults, int free) {
  if (!L) return kScriptNotInitialised;
  const int func = lua_gettop(L) - nargs;
  if (func < 1) return kScriptUnknownError;
  return CallWithAlert(L, func, nargs, nresults, free > 0 && free < func ? free : 0);
}

// ---- engine globals -------------------------------------------------------------------------

// "_ALERT": records the message and where the error happened; returns its argument.
int DefaultAlert(lua_State* L) {
  if (g.server) {
    ScriptError& e = g.server->LastError();
    const char* msg = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    e.message = CStr(msg ? msg : "");
    lua_Debug ar;
    if (FindScriptFrame(L, ar)) {
      e.line = ar.currentline;
      e.lineDefined = ar.linedefined;
      e.source = CStr(ar.short_src);
      e.functionName = CStr(ar.name ? ar.name : "");
      e.nameWhat = CStr(ar.namewhat ? ar.namewhat : "");
    } else {
      e.line = 0;
      e.lineDefined = 0;
      e.source = CStr("");
      e.functionName = CStr("");
      e.nameWhat = CStr("");
    }
  }
  lua_settop(L, 1);
  return 1;
}

// The panic function: the state is unusable after it, so it only records the message.
int PanicAlert(lua_State* L) {
  if (g.server) {
    const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    g.server->LastError().message = CStr(msg ? msg : "");
  }
  return 0;
}

int GetGlobalObject(lua_State* L) {
  const char* name = lua_tostring(L, 1);
  IScriptable* obj = g_Kernel && name ? g_Kernel->FindObject(name) : nullptr;
  if (!obj) {
    LogAt(kLogWarning, __LINE__, CStr("Script side: cound not find global ") + CStr(name ? name : ""));
    lua_pushnil(L);
    return 1;
  }
  const int top = lua_gettop(L);
  obj->PushToScript(L);
  if (lua_gettop(L) != top + 1) {
    lua_settop(L, top);
    lua_pushnil(L);
  }
  return 1;
}

int LogMethod(lua_State* L) {
  const int n = lua_gettop(L);
  lua_pushliteral(L, "tostring");
  lua_gettable(L, LUA_GLOBALSINDEX);
  CStr text;
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char* s = lua_tostring(L, -1);
    if (!s) return luaL_error(L, "ScriptSystem::_logMethod(): `tostring' must return a string to `print'");
    if (i > 1) text += CStr("\t");
    text += CStr(s, static_cast<int>(lua_strlen(L, -1)));
    lua_pop(L, 1);
  }
  lua_Debug ar;
  if (FindScriptFrame(L, ar)) {
    const CStr file = GetPathFileName(CStr(ar.source ? ar.source : ""));
    KernelLog(file.c_str(), static_cast<unsigned>(ar.currentline), text.c_str(), kLogInfo);
  }
  return 0;
}

int IsKindOfGlobal(lua_State* L) {
  bool result = false;
  if (lua_gettop(L) >= 2) {
    IScriptable* obj = ObjectAt(L, 1);
    const char* name = lua_tostring(L, 2);
    const Class* cls = obj && name && g_Kernel && g_Kernel->m_classManager
                           ? g_Kernel->m_classManager->FindClass(CStr(name))
                           : nullptr;
    result = cls && obj->IsKindOf(cls);
  }
  lua_pushboolean(L, result);
  return 1;
}

int ExecuteScriptGlobal(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) luaL_typerror(L, 1, "string");
  const CStr path(lua_tostring(L, 1));
  if (g.server) g.server->ExecuteFile(path.c_str());
  return 0;
}

int EngineToString(lua_State* L) {
  switch (ext_type(L, 1)) {
    case kTagObject: {
      IScriptable* obj = ObjectAt(L, 1);
      if (!obj) {
        lua_pushliteral(L, "Object: NULL (0x00000000)");
      } else {
        const CStr s = FormatStr("Object: %s (0x%08" PRIxPTR ")", obj->GetClassName(), reinterpret_cast<uintptr_t>(obj));
        lua_pushstring(L, s.c_str());
      }
      return 1;
    }
    case kTagVector:
      if (const float* f = static_cast<const float*>(lua_toengineblock(L, 1, kTagVector, 3 * sizeof(float)))) {
        const CStr s = FormatStr("(%.3f, %.3f, %.3f)", double(f[0]), double(f[1]), double(f[2]));
        lua_pushstring(L, s.c_str());
        return 1;
      }
      break;
    case kTagQuaternion:
      if (const float* f = static_cast<const float*>(lua_toengineblock(L, 1, kTagQuaternion, 4 * sizeof(float)))) {
        const CStr s = FormatStr("(%.3f, %.3f, %.3f, %.3f)", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
        lua_pushstring(L, s.c_str());
        return 1;
      }
      break;
    case kTagTexHandle:
      if (const int* handle = static_cast<const int*>(lua_toengineblock(L, 1, kTagTexHandle, sizeof(int)))) {
        int width = 0;
        int height = 0;
        CStr name;
        IRenderer* renderer = CurrentRenderer();
        if (renderer) {
          renderer->GetTextureName(handle, name);
          renderer->GetTextureSize(handle, &width, &height);
        }
        const CStr s = FormatStr("TexHandle: (%i x %i), %s", width, height, name.c_str());
        lua_pushstring(L, s.c_str());
        return 1;
      }
      break;
    default:
      break;
  }
  if (g.baseToString) return g.baseToString(L);
  luaL_checkany(L, 1);
  lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
  return 1;
}

int BitsFromUint(lua_State* L) {
  const uint32_t n = Low32(lua_tonumber(L, 1));
  const bool oneBased = lua_toboolean(L, 2) != 0;
  const bool asNumbers = lua_toboolean(L, 3) != 0;
  lua_newtable(L);
  for (int i = 0; i < 32 && (n >> i) != 0; ++i) {
    const int bit = static_cast<int>((n >> i) & 1u);
    lua_pushnumber(L, oneBased ? i + 1 : i);
    if (asNumbers)
      lua_pushnumber(L, bit);
    else
      lua_pushboolean(L, bit);
    lua_rawset(L, -3);
  }
  return 1;
}

int BitsToUint(lua_State* L) {
  uint32_t n = 0;
  if (lua_istable(L, 1)) {
    const int first = lua_toboolean(L, 2) ? 1 : 0;
    for (int i = 0; i < 32; ++i) {
      lua_rawgeti(L, 1, i + first);
      if (lua_toboolean(L, -1)) n |= 1u << i;
      lua_pop(L, 1);
    }
  }
  lua_pushnumber(L, n);
  return 1;
}

int TypeTLN(lua_State* L) {
  switch (ext_type(L, 1)) {
    case kTagObject: {
      IScriptable* obj = ObjectAt(L, 1);
      lua_pushstring(L, obj ? obj->GetClassName() : "nil");
      return 1;
    }
    case kTagVector:
      lua_pushliteral(L, "CVector");
      return 1;
    case kTagQuaternion:
      lua_pushliteral(L, "Quaternion");
      return 1;
    case kTagTexHandle:
      lua_pushliteral(L, "TexHandle");
      return 1;
    default:
      lua_pushnumber(L, 0);
      return 1;
  }
}

int GetTagTLN(lua_State* L) {
  const int top = lua_gettop(L);
  lua_pushnumber(L, top > 0 ? ext_type(L, top) : -1);
  return 1;
}

int GetRefCount(lua_State* L) {
  int n = 0;
  if (lua_gettop(L) >= 1) {
    const int count = lua_getrefcount(L, 1);
    if (count > 0) n = count - 1;
  }
  lua_pushnumber(L, n);
  return 1;
}

// ---- tlnSprintf -------------------------------------------------------------------------------

inline bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }
inline bool IsFlag(unsigned c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// One conversion spec rebuilt for the C library: "%", flags, width, precision, conversion.
struct ConvSpec {
  char text[24];
  unsigned conv;
  bool plain;  // no flags, width or precision: the item can be written without printf
  bool leftAlign;
  int width;
  int precision;  // -1: none
};

// Reads the format directive after a '%' at fmt[i]; returns the index after the conversion character.
template <class C>
size_t ScanSpec(lua_State* L, const C* fmt, size_t len, size_t i, ConvSpec& spec) {
  auto at = [&](size_t k) -> unsigned { return k < len ? static_cast<unsigned>(fmt[k]) : 0u; };
  if (IsDigit(at(i)) && at(i + 1) == '$') luaL_error(L, "obsolete option (d$) to `format'");
  const size_t start = i;
  spec.leftAlign = false;
  while (IsFlag(at(i))) {
    if (at(i) == '-') spec.leftAlign = true;
    ++i;
  }
  spec.width = 0;
  for (int d = 0; d < 2 && IsDigit(at(i)); ++d, ++i) spec.width = spec.width * 10 + static_cast<int>(at(i) - '0');
  spec.precision = -1;
  if (at(i) == '.') {
    ++i;
    spec.precision = 0;
    for (int d = 0; d < 2 && IsDigit(at(i)); ++d, ++i)
      spec.precision = spec.precision * 10 + static_cast<int>(at(i) - '0');
  }
  if (IsDigit(at(i))) luaL_error(L, "invalid format (width or precision too long)");
  if (i - start >= 19) luaL_error(L, "invalid format (too long)");
  spec.conv = at(i);
  spec.plain = i == start;
  size_t n = 0;
  spec.text[n++] = '%';
  for (size_t k = start; k < i; ++k) spec.text[n++] = static_cast<char>(fmt[k]);
  spec.text[n++] = static_cast<char>(spec.conv);
  spec.text[n] = 0;
  return i + 1;
}

// Formats one item with bounds straight into the growing buffer.
template <class T>
void AppendItem(lua_State* L, GrowBuffer<char>& b, const char* spec, T value) {
  Reserve(L, b, 64);
  size_t room = b.capacity - b.size;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(b.data + b.size, room, spec, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) >= room) {
    Reserve(L, b, static_cast<size_t>(n));
    room = b.capacity - b.size;
    n = std::snprintf(b.data + b.size, room, spec, value);
    if (n < 0 || static_cast<size_t>(n) >= room) return;
  }
#pragma GCC diagnostic pop
  b.size += static_cast<size_t>(n);
}

// What printf writes for "%d", "%u", "%o", "%x" and "%X" without flags, width or precision.
void AppendDecimal(lua_State* L, GrowBuffer<char>& b, int value) {
  char digits[12];
  char* p = digits + sizeof digits;
  uint32_t u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + u % 10u);
    u /= 10u;
  } while (u);
  if (value < 0) *--p = '-';
  Append(L, b, p, static_cast<size_t>(digits + sizeof digits - p));
}

void AppendUnsigned(lua_State* L, GrowBuffer<char>& b, uint32_t u, unsigned conv) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* symbols = conv == 'X' ? kUpper : kLower;
  const uint32_t base = conv == 'o' ? 8u : conv == 'u' ? 10u : 16u;
  char digits[12];
  char* p = digits + sizeof digits;
  do {
    *--p = symbols[u % base];
    u /= base;
  } while (u);
  Append(L, b, p, static_cast<size_t>(digits + sizeof digits - p));
}

// Formats one item that is not wide text; raises the error of an unknown conversion. Items
// without flags, width or precision, other than numbers with a decimal point, are written
// here as printf would write them.
void FormatNarrowItem(lua_State* L, GrowBuffer<char>& b, const ConvSpec& spec, int arg, CLocaleScope& locale) {
  switch (spec.conv) {
    case 'c':
    case 'd':
    case 'i': {
      const int value = luaO_num2int(lua_tonumber(L, arg));
      if (!spec.plain) {
        AppendItem(L, b, spec.text, value);
      } else if (spec.conv == 'c') {
        const char c = static_cast<char>(static_cast<unsigned char>(value));
        Append(L, b, &c, 1);
      } else {
        AppendDecimal(L, b, value);
      }
      return;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      const uint32_t value = Low32(lua_tonumber(L, arg));
      if (spec.plain)
        AppendUnsigned(L, b, value, spec.conv);
      else
        AppendItem(L, b, spec.text, static_cast<unsigned>(value));
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      locale.Enter();
      AppendItem(L, b, spec.text, static_cast<double>(lua_tonumber(L, arg)));
      return;
    case 's': {
      const char* s = lua_tostring(L, arg);
      if (!s) s = "";
      if (spec.plain)
        Append(L, b, s, std::strlen(s));
      else
        AppendItem(L, b, spec.text, s);
      return;
    }
    default:
      luaL_error(L, "invalid option in tlnSprintf format");
  }
}

void SprintfNarrow(lua_State* L) {
  size_t len = 0;
  const char* fmt = lua_tostring(L, 1);
  len = lua_strlen(L, 1);
  GrowBuffer<char>& b = g.narrow;
  b.size = 0;
  CLocaleScope locale;
  int arg = 1;
  size_t i = 0;
  while (i < len) {
    const void* found = std::memchr(fmt + i, '%', len - i);
    if (!found) {
      Append(L, b, fmt + i, len - i);
      break;
    }
    const size_t pct = static_cast<size_t>(static_cast<const char*>(found) - fmt);
    if (pct > i) Append(L, b, fmt + i, pct - i);
    i = pct + 1;
    if (i < len && fmt[i] == '%') {
      Append(L, b, "%", 1);
      ++i;
      continue;
    }
    ConvSpec spec;
    i = ScanSpec(L, fmt, len, i, spec);
    FormatNarrowItem(L, b, spec, ++arg, locale);
  }
  lua_pushlstring(L, b.data ? b.data : "", b.size);
  Trim(b);
}

// Pads or cuts a wide text as "%s" would: precision cuts, width pads with blanks.
void AppendWideText(lua_State* L, GrowBuffer<char16_t>& out, const char16_t* s, const ConvSpec& spec) {
  size_t n = 0;
  while (s[n] && (spec.precision < 0 || n < static_cast<size_t>(spec.precision))) ++n;
  const size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > n ? spec.width - n : 0;
  static const char16_t blank = u' ';
  if (!spec.leftAlign)
    for (size_t k = 0; k < pad; ++k) Append(L, out, &blank, 1);
  Append(L, out, s, n);
  if (spec.leftAlign)
    for (size_t k = 0; k < pad; ++k) Append(L, out, &blank, 1);
}

void SprintfWide(lua_State* L) {
  const StrW* format = StrWAt(L, 1);
  const char16_t* fmt = format ? format->c_str() : u"";
  const size_t len = static_cast<size_t>(format ? format->Length() : 0);
  GrowBuffer<char16_t>& out = g.wide;
  out.size = 0;
  CLocaleScope locale;
  locale.Enter();
  int arg = 1;
  size_t i = 0;
  while (i < len) {
    if (fmt[i] != u'%') {
      Append(L, out, fmt + i, 1);
      ++i;
      continue;
    }
    ++i;
    if (i < len && fmt[i] == u'%') {
      Append(L, out, u"%", 1);
      ++i;
      continue;
    }
    ConvSpec spec;
    i = ScanSpec(L, fmt, len, i, spec);
    ++arg;
    if (spec.conv == 's') {
      if (const StrW* w = StrWAt(L, arg)) {
        AppendWideText(L, out, w->c_str(), spec);
      } else {
        const char* s = lua_tostring(L, arg);
        const StrW w2 = StrW::FromCodePage(s ? s : "", g_AppCodePage);
        AppendWideText(L, out, w2.c_str(), spec);
      }
      continue;
    }
    // Other items are formatted narrow and widened from the code page.
    GrowBuffer<char>& scratch = g.narrow;
    scratch.size = 0;
    FormatNarrowItem(L, scratch, spec, arg, locale);
    Append(L, scratch, "", 1);
    const StrW w = StrW::FromCodePage(scratch.data, g_AppCodePage);
    Append(L, out, w.c_str(), static_cast<size_t>(w.Length()));
  }
  Append(L, out, u"", 1);
  PushNewStrW(L, StrW(out.data));
  Trim(out);
  Trim(g.narrow);
}

// ---- trace log and table paths ----------------------------------------------------------------

void TraceHook(lua_State* L, lua_Debug* ar) {
  if (!g.trace || !lua_getinfo(L, "Sln", ar)) return;
  const CStr line = FormatStr("%s: %s (%s: %d)\r\n", ar->short_src, ar->name ? ar->name : "",
                              ar->source ? ar->source : "", ar->currentline);
  if (g.trace->Tell() > static_cast<unsigned>(g.traceLimitKiB) * 1024u) {
    static const char kReset[] = "<<<<< Reset log >>>>>\r\n";
    g.trace->Write(kReset, sizeof kReset - 1);
    g.trace->Seek(0);
  }
  // The stream writes straight to the file: the line is on disk when Write returns.
  g.trace->Write(line.c_str(), static_cast<unsigned>(line.Length()));
}

void PushPathPart(lua_State* L, const CStr& part) {
  const char* s = part.c_str();
  bool digits = *s != 0;
  for (const char* p = s; *p; ++p) digits = digits && IsDigit(static_cast<unsigned char>(*p));
  if (digits)
    lua_pushnumber(L, str_detail::StrToDouble(s));
  else
    lua_pushstring(L, s);
}

// (parts) -> the table the path reaches, or nil. Runs protected: metamethods may raise.
int WalkPath(lua_State* L) {
  const auto* parts = static_cast<const std::vector<CStr>*>(lua_touserdata(L, 1));
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  for (const CStr& part : *parts) {
    if (!lua_istable(L, -1)) break;
    PushPathPart(L, part);
    lua_gettable(L, -2);
    lua_remove(L, -2);
  }
  if (!lua_istable(L, -1)) lua_pushnil(L);
  return 1;
}

// (t, k) -> t[k]. Runs protected.
int ReadField(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// (path) -> the value at the global path ("a.b.c", string keys), or nil. Runs protected.
int ReadGlobalPath(lua_State* L) {
  const char* path = static_cast<const char*>(lua_touserdata(L, 1));
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  for (const char* p = path; *p;) {
    const char* end = std::strchr(p, '.');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n) {
      if (!lua_istable(L, -1)) {
        lua_pushnil(L);
        return 1;
      }
      lua_pushlstring(L, p, n);
      lua_gettable(L, -2);
      lua_remove(L, -2);
    }
    p += n;
    if (*p) ++p;
  }
  return 1;
}

// The state's strings of the parts of path (split at '.', empty parts skipped), from the
// cache or made and cached now; null when the path is too long for the cache.
const void* const* PathKeys(lua_State* L, const char* path, size_t len, int& parts) {
  PathCache& c = g_pathCache;
  if (c.tableRef < 0 || len == 0 || len >= PathCache::kMaxText) return nullptr;
  if (c.length == len && std::memcmp(c.text, path, len) == 0) {
    parts = c.parts;
    return c.keys;
  }
  c.length = 0;
  lua_rawgeti(L, LUA_REGISTRYINDEX, c.tableRef);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return nullptr;
  }
  int n = 0;
  const char* const end = path + len;
  for (const char* p = path; p < end;) {
    const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - p)));
    const size_t k = static_cast<size_t>((dot ? dot : end) - p);
    if (k) {
      if (n == PathCache::kMaxParts) {
        lua_pop(L, 1);
        return nullptr;
      }
      lua_pushlstring(L, p, k);
      c.keys[n] = lua_tokey(L, -1);
      lua_rawseti(L, -2, ++n);
    }
    p += k;
    if (p < end) ++p;
  }
  lua_pop(L, 1);
  std::memcpy(c.text, path, len);
  c.length = len;
  c.parts = n;
  parts = n;
  return c.keys;
}

// Pushes the value at the global path through ReadGlobalPath, protected, with the stack back at
// top first; returns the value's type, or LUA_TNONE with nothing pushed when the read fails.
int PushGlobalValueThroughStack(lua_State* L, const char* path, int top) {
  lua_settop(L, top);
  lua_pushcclosure(L, ReadGlobalPath, 0);
  lua_pushlightuserdata(L, const_cast<char*>(path));
  if (lua_pcall(L, 1, 1, 0) != 0) {
    lua_settop(L, top);
    return LUA_TNONE;
  }
  return lua_type(L, -1);
}

// Pushes the value at the global path of len characters (parts split at '.', empty parts
// skipped; path ends in a 0 after them) and returns its type; LUA_TNONE with nothing pushed
// when a link is not a table. Plain tables are read raw; a read that would reach a metamethod runs through
// ReadGlobalPath, protected, so a raising "__index" fails the path instead of the program.
int PushGlobalValue(lua_State* L, const char* path, size_t len) {
  const int top = lua_gettop(L);
  int parts = 0;
  if (const void* const* keys = PathKeys(L, path, len, parts)) {
    // A link that is no table reads as nil there.
    const int type = lua_rawgetpath(L, LUA_GLOBALSINDEX, keys, parts);
    if (type != LUA_TNONE) return type;
    return PushGlobalValueThroughStack(L, path, top);
  }
  lua_pushvalue(L, LUA_GLOBALSINDEX);  // the value reached so far
  const char* const end = path + len;
  for (const char* p = path; p < end;) {
    const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - p)));
    const size_t n = static_cast<size_t>((dot ? dot : end) - p);
    if (n) {
      if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return LUA_TNONE;
      }
      // A key made now is held on the stack while it is looked up, so that it is freed after.
      lua_pushlstring(L, p, n);
      if (lua_rawgetkey(L, -2, lua_tokey(L, -1), -2) == LUA_TNONE) return PushGlobalValueThroughStack(L, path, top);
      lua_pop(L, 1);  // the key
    }
    p += n;
    if (p < end) ++p;
  }
  return lua_type(L, -1);
}

// The values above top, from the top down, into the block's results: results[0] is the last
// value the function returned. What does not fit the block is logged. The values stay on the
// stack for the caller to drop.
void TakeResults(lua_State* L, int top, FuncArgs& args) {
  int dropped = 0;
  for (int i = lua_gettop(L); i > top; --i) {
    if (args.resultCount >= 0 && args.resultCount < FuncArgs::kMaxValues) {
      // A number, the usual result, is taken as FromStack takes it.
      lua_Number n;
      if (lua_getnumber(L, i, &n))
        args.AddResult().SetNumber(n);
      else
        args.AddResult().FromStack(L, i);
    } else {
      ++dropped;
    }
  }
  if (dropped > 0)
    LogAt(kLogInfo, __LINE__,
          FormatStr("Error: the script function returned %d values; only the last %d are kept",
                    args.resultCount + dropped, FuncArgs::kMaxValues));
}

// Pushes a C function kept in the registry by Init.
void PushKept(lua_State* L, int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

// ---- Init -----------------------------------------------------------------------------------------

void Register(lua_State* L, const char* name, lua_CFunction fn) {
  lua_pushstring(L, name);
  lua_pushcclosure(L, fn, 0);
  lua_settable(L, LUA_GLOBALSINDEX);
}

int KeepFunction(lua_State* L, lua_CFunction fn) {
  lua_pushcclosure(L, fn, 0);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

int KeepObjectMetatable(lua_State* L, bool scriptOwned) {
  PushScriptObjectMetatable(L, scriptOwned);
  ext_setTagToMetatable(L, -1, kTagObject);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Everything of Init that may raise runs protected.
int OpenState(lua_State* L) {
  lua_setgcthreshold(L, 50000);
  lua_CFunction openers[] = {luaopen_base, luaopen_string, luaopen_math, luaopen_io, luaopen_debug, luaopen_table};
  for (lua_CFunction open : openers) {
    open(L);
    lua_settop(L, 0);
  }
  OpenScriptProfiler(L);
  lua_settop(L, 0);
  Register(L, "GET_GLOBAL_OBJECT", GetGlobalObject);
  Register(L, "LOG", LogMethod);
  Register(L, "IsKindOf", IsKindOfGlobal);
  Register(L, "EXECUTE_SCRIPT", ExecuteScriptGlobal);
  Register(L, "_ALERT", DefaultAlert);
  lua_atpanic(L, PanicAlert);

  for (auto open : {OpenVectorClasses, OpenTexHandleClass, OpenBitMaskClass, OpenStrWClass, OpenFileStreamClass}) {
    open(L);
    lua_settop(L, 0);
  }

  g.objectMeta[1] = KeepObjectMetatable(L, true);
  g.objectMeta[0] = KeepObjectMetatable(L, false);

  lua_newtable(L);
  g_pathCache.tableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  g_pathCache.length = 0;
  g.pathWalker = KeepFunction(L, WalkPath);
  g.fieldReader = KeepFunction(L, ReadField);
  lua_pushliteral(L, "_ALERT");
  g.alertKey = lua_tokey(L, -1);
  g.alertNameRef = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_pushliteral(L, "tostring");
  lua_rawget(L, LUA_GLOBALSINDEX);
  g.baseToString = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  Register(L, "tostring", EngineToString);
  Register(L, "tlnSprintf", tlnSprintf);
  Register(L, "bitsFromUint", BitsFromUint);
  Register(L, "bitsToUint", BitsToUint);
  Register(L, "typeTLN", TypeTLN);
  Register(L, "getTagTLN", GetTagTLN);
  Register(L, "getRefCount", GetRefCount);
  return 0;
}

void ResetModule() {
  g.L = nullptr;
  g.stateId = nullptr;
  g.server = nullptr;
  g.objectMeta[0] = g.objectMeta[1] = -1;
  g.pathWalker = g.fieldReader = g.alertNameRef = -1;
  g_pathCache.tableRef = -1;
  g_pathCache.length = 0;
  for (auto reset : {ResetScriptProfiler, ResetVectorClasses, ResetTexHandleClass, ResetBitMaskClass, ResetStrWClass,
                     ResetFileStreamClass})
    reset();
  g.alertKey = nullptr;
  g.baseToString = nullptr;
  FreeBuffer(g.narrow);
  FreeBuffer(g.wide);
}

// ---- the server's script methods ------------------------------------------------------------

ScriptServer* SelfServer(lua_State* L) { return GetScriptSelf<ScriptServer>(L); }

int MethodExecuteFile(lua_State* L) {
  ScriptServer* self = SelfServer(L);
  const char* path = lua_tostring(L, 2);
  const CStr name(path ? path : "");
  lua_pushnumber(L, self ? self->ExecuteFile(name.c_str()) : kScriptNotInitialised);
  return 1;
}

int MethodDumpStack(lua_State* L) {
  if (ScriptServer* self = SelfServer(L)) self->DumpStack();
  return 0;
}

int MethodEnableLogging(lua_State* L) {
  if (ScriptServer* self = SelfServer(L)) self->EnableLogging(luaO_num2int(lua_tonumber(L, 2)));
  return 0;
}

constinit const ScriptEntry kServerEntries[] = {
    {"addScript", 0, MethodExecuteFile, nullptr, "eScriptError[int]", "const char* fileName", "load script"},
    {"executeScriptFile", 0, MethodExecuteFile, nullptr, "eScriptError[int]", "const char* fileName",
     "load and run script"},
    {"reloadScript", 0, MethodExecuteFile, nullptr, "eScriptError[int]", "const char* fileName", ""},
    {"dumpStack", 0, MethodDumpStack, nullptr, "void", "", "log current script stack contents"},
    {"EnableLogging", 0, MethodEnableLogging, nullptr, "void", "int maxline", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Class* ParentObject() { return &Object::StaticClass(); }
constinit Class g_classScriptServer =
    MakeClass("ScriptServer", sizeof(ScriptServer), &CreateInstance<ScriptServer>, &ParentObject, kServerEntries);

const char* const kResultTexts[] = {
    "success",
    "ScriptServer::init() was not called or that call had been failed",
    "file not found or could not be read",
    "run-time script error",
    "syntax error during pre-compilation",
    "memory allocation error",
    "unknown error",
    "no such function",
    "function is already registered",
};

}  // namespace

// ---- ScriptServer ---------------------------------------------------------------------------------

Class& ScriptServer::StaticClass() { return g_classScriptServer; }

ScriptServer::ScriptServer() { InstallScriptHost(); }

ScriptServer::ScriptServer(const ScriptServer& other) : Object(other) { InstallScriptHost(); }

ScriptServer::~ScriptServer() { Shutdown(); }

Object* ScriptServer::Clone() const { return new ScriptServer(*this); }

lua_State* ScriptServer::GetState() { return g.L; }

ScriptServer* ScriptServer::Get() { return g.server; }

unsigned ScriptServer::GetStateSerial() { return g.serial; }

int ScriptServer::GetObjectMetatableRef(bool scriptOwned) { return g.objectMeta[scriptOwned ? 1 : 0]; }

bool ScriptServer::LogErrors() const { return g.logErrors; }

namespace {
using CallCountMap = std::map<uint32_t, CallCountEntry>;
// Records of freed functions, taken out of the table (see ForgetFreedFunction).
constinit std::vector<CallCountMap::node_type>* g_retiredCounts = nullptr;
}  // namespace

// A freed function's record leaves the call-count table: a later function whose code lands at
// the same address must not inherit its name and line.
void ForgetFreedFunction(lua_State* L, const void* code);

int ScriptServer::Init(bool logErrors) {
  if (m_initialised) return kScriptSuccess;
  // One state per process: a second server has none to build.
  if (g.L) return kScriptUnknownError;
  lua_State* L = lua_open();
  if (!L) return kScriptUnknownError;
  g.L = L;
  g.stateId = lua_stateid(L);
  g.server = this;
  g.logErrors = logErrors;
  const int status = lua_cpcall(L, OpenState, nullptr);
  if (status != 0) {
    ResetModule();
    lua_close(L);
    return kScriptUnknownError;
  }
  lua_settop(L, 0);
  // A termination signal stops a script that would never return, so that the program can end
  // through its normal shutdown.
  lua_setinterruptflag(L, QuitSignalFlag());
  g.callCounts = new std::map<uint32_t, CallCountEntry>();
  g_retiredCounts = new std::vector<CallCountMap::node_type>();
  lua_setfreecodehook(ForgetFreedFunction);
  ++g.serial;
  AttachScriptObjects(L, g.objectMeta[0], g.objectMeta[1], &ProtectedCallOn, &ProtectedCallWithSlot, g.alertKey,
                      &ReportFailedCall);
  m_initialised = true;
  return kScriptSuccess;
}

int ScriptServer::Shutdown() {
  if (!m_initialised) return kScriptSuccess;
  m_initialised = false;
  FlushScriptFailures();
  if (g.trace) {
    g.trace->Close();
    delete g.trace;
    g.trace = nullptr;
  }
  g.traceLimitKiB = 0;
  DetachScriptObjects();
  lua_State* L = g.L;
  // Objects destroyed while the state closes see no state and only forget their references.
  ResetModule();
  lua_close(L);
  delete g.callCounts;
  g.callCounts = nullptr;
  delete g_retiredCounts;
  g_retiredCounts = nullptr;
  // The registered functions lived in the closed state.
  m_functions.clear();
  return kScriptSuccess;
}

int ScriptServer::ExecuteFile(const char* path) {
  if (!m_initialised) return kScriptNotInitialised;
  m_currentFile = CStr(path ? path : "");
  NormalizePath(m_currentFile);
  m_lastError.callName = m_currentFile;
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::FileStream* stream = files ? files->CreateStream() : nullptr;
  char* block = nullptr;
  unsigned size = 0;
  bool read = false;
  if (stream && stream->Open(m_currentFile, fs::FileStream::kModeRead)) {
    size = stream->GetSize();
    block = static_cast<char*>(g_Kernel->m_fnAlloc(size ? size : 1, nullptr, 0));
    read = block && stream->Read(block, size) == size;
    stream->Close();
  }
  delete stream;
  if (!read) {
    RawFree(block);
    if (g.logErrors) LogAt(kLogInfo, __LINE__, CStr("Can't load file ") + CStr(path ? path : ""));
    return kScriptFileNotFound;
  }
  const CStr chunk(m_currentFile);
  const int code = ExecuteBuffer(block, static_cast<int>(size), chunk.c_str());
  RawFree(block);
  if (code != kScriptSuccess && g.logErrors) LogAt(kLogInfo, __LINE__, FormatError(code));
  return code;
}

int ScriptServer::ExecuteString(const char* text, const char* chunkName) {
  if (!m_initialised) return kScriptNotInitialised;
  if (!text) text = "";
  return ExecuteBuffer(text, static_cast<int>(std::strlen(text)), chunkName);
}

int ScriptServer::ExecuteBuffer(const char* data, int size, const char* chunkName) {
  if (!m_initialised) return kScriptNotInitialised;
  if (!data || size < 0) {
    data = "";
    size = 0;
  }
  if (chunkName) {
    m_currentFile = CStr(chunkName);
    NormalizePath(m_currentFile);
    m_lastError.callName = m_currentFile;
  }
  lua_State* L = g.L;
  const int top = lua_gettop(L);
  const CStr chunk(m_currentFile);
  const int status = luaL_loadbuffer(L, data, static_cast<size_t>(size), chunk.c_str());
  int code;
  if (status == 0) {
    code = ProtectedCall(0, LUA_MULTRET);
  } else {
    code = MapStatus(status);
    // The alert handler records the load error as it does a run-time one.
    lua_pushliteral(L, "_ALERT");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_isfunction(L, -1)) {
      lua_pushvalue(L, -2);
      lua_pcall(L, 1, 0, 0);
    }
  }
  lua_settop(L, top);
  return code;
}

int ScriptServer::ProtectedCall(int nargs, int nresults) {
  if (!m_initialised) return kScriptNotInitialised;
  return ProtectedCallOn(g.L, nargs, nresults);
}

CStr ScriptServer::FormatError(int code) const {
  if (code == kScriptSuccess) return CStr("");
  const ScriptError& e = m_lastError;
  return CStr("(") + e.callName + CStr("/") + e.functionName + CStr(" @ ") + CStr(e.line) + CStr("): ") +
         CStr(GetResultText(code)) + CStr("\n") + e.message;
}

const char* ScriptServer::GetResultText(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0])) return "";
  return kResultTexts[code];
}

int ScriptServer::CallMethod(const CStr& table, const CStr& method, FuncArgs& args) {
  if (!m_initialised) return kScriptNotInitialised;
  // The call name is table + "." + method; engine code calls the same method again and
  // again, so an equal name is kept as it is.
  const char* held = m_lastError.callName.c_str();
  const char* h = held;
  const char* t = table.c_str();
  while (*t && *h == *t) ++h, ++t;
  bool same = !*t && *h == '.';
  if (same) {
    const char* m = method.c_str();
    ++h;
    while (*m && *h == *m) ++h, ++m;
    same = !*m && !*h;
  }
  if (!same) {
    m_lastError.callName = table;
    m_lastError.callName += CStr(".");
    m_lastError.callName += method;
    held = m_lastError.callName.c_str();
    h = held + std::strlen(held);
  }
  return CallPath(held, static_cast<size_t>(h - held), args);
}

int ScriptServer::CallFunction(const CStr& path, FuncArgs& args) {
  if (!m_initialised) return kScriptNotInitialised;
  m_lastError.callName = path;
  const char* p = m_lastError.callName.c_str();
  return CallPath(p, std::strlen(p), args);
}

int ScriptServer::CallPath(const char* path, size_t len, FuncArgs& args) {
  lua_State* L = g.L;
  int nargs = args.argCount;
  if (nargs < 0) nargs = 0;
  if (nargs > FuncArgs::kMaxValues) nargs = FuncArgs::kMaxValues;
  if (!lua_checkstack(L, nargs + 3 + LUA_MINSTACK)) return kScriptMemoryError;
  const int top = lua_gettop(L);
  // Slot top + 1 is kept for the error handler, the function goes above it.
  lua_pushnil(L);
  if (PushGlobalValue(L, path, len) != LUA_TFUNCTION) {
    lua_settop(L, top);
    return kScriptNoSuchFunction;
  }
  args.PushArgs(L);
  if (lua_gettop(L) != top + 2 + nargs) {
    lua_settop(L, top);
    return kScriptUnknownError;
  }
  const int code = CallWithAlert(L, top + 2, nargs, LUA_MULTRET, top + 1);
  if (code == kScriptSuccess) TakeResults(L, top + 1, args);
  lua_settop(L, top);
  return code;
}

bool ScriptServer::PushTable(const CStr& path) {
  lua_State* L = g.L;
  if (!m_initialised || !L) return false;
  std::vector<CStr> parts;
  SplitString(path, parts, ".");
  if (parts.empty()) return false;
  const int top = lua_gettop(L);
  PushKept(L, g.pathWalker);
  lua_pushlightuserdata(L, &parts);
  if (lua_pcall(L, 1, 1, 0) != 0 || !lua_istable(L, -1)) {
    lua_settop(L, top);
    return false;
  }
  return true;
}

bool ScriptServer::TableExists(const CStr& path) {
  if (!m_initialised) return false;
  const int top = lua_gettop(g.L);
  const bool found = PushTable(path);
  lua_settop(g.L, top);
  return found;
}

int ScriptServer::GetField(const CStr& tablePath, const FuncArg& key, FuncArg& out) {
  if (!m_initialised) return kScriptNotInitialised;
  CStr name(tablePath);
  switch (key.GetType()) {
    case kArgString:
      name += CStr(".") + CStr(key.GetString());
      break;
    case kArgInt:
      name += CStr("[") + CStr(key.ToInt()) + CStr("]");
      break;
    case kArgNumber:
      name += CStr("[") + CStr(key.ToNumber()) + CStr("]");
      break;
    default:
      break;
  }
  m_lastError.callName = name;
  lua_State* L = g.L;
  const int top = lua_gettop(L);
  PushKept(L, g.fieldReader);
  if (!PushTable(tablePath)) {
    lua_settop(L, top);
    return kScriptNoSuchField;
  }
  key.Push(L);
  int code = kScriptNoSuchField;
  if (lua_pcall(L, 2, 1, 0) == 0 && !lua_isnil(L, -1)) {
    out.FromStack(L, -1);
    code = kScriptSuccess;
  }
  lua_settop(L, top);
  return code;
}

int ScriptServer::ListFunctions(const CStr& tablePath, std::set<CStr>& names) {
  if (!m_initialised) return kScriptNotInitialised;
  m_lastError.callName = tablePath;
  lua_State* L = g.L;
  const int top = lua_gettop(L);
  if (!PushTable(tablePath)) return kScriptNoSuchField;
  const int t = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, t)) {
    const int kt = lua_type(L, -2);
    if ((kt == LUA_TSTRING || kt == LUA_TNUMBER) && lua_isfunction(L, -1)) {
      lua_pushvalue(L, -2);  // a copy: converting the key itself would break the traversal
      names.insert(CStr(lua_tostring(L, -1)));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  return kScriptSuccess;
}

int ScriptServer::RegisterFunction(lua_CFunction fn, const char* name, const char* returnType, const char* arguments,
                                   const char* description) {
  if (!m_initialised) return kScriptNotInitialised;
  if (!fn || !name) return kScriptUnknownError;
  const CStr key(name);
  if (m_functions.count(key)) return kScriptAlreadyRegistered;
  lua_State* L = g.L;
  const int top = lua_gettop(L);
  lua_pushstring(L, name);
  lua_pushcclosure(L, fn, 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
  lua_settop(L, top);
  FunctionHelp& help = m_functions[key];
  help.returnType = CStr(returnType ? returnType : "");
  help.arguments = CStr(arguments ? arguments : "");
  help.description = CStr(description ? description : "");
  return kScriptSuccess;
}

void ScriptServer::SetAlertHandler(lua_CFunction fn) {
  if (!m_initialised) return;
  lua_State* L = g.L;
  lua_pushliteral(L, "_ALERT");
  lua_pushcclosure(L, fn ? fn : DefaultAlert, 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

// ---- the state's one hook ------------------------------------------------------------------------

// The trace log, the debugger and the profiler share the state's one hook: each has a slot
// and the installed dispatcher hands every event to the slots that want it. A hook set
// straight on the state before them (debug.sethook, tools) is chained and comes back when
// the last slot empties.
namespace {

struct HookSlots {
  unsigned serial;  // the state they belong to: a new state starts with empty slots
  bool trace;
  lua_Hook debug;
  lua_Hook profiler;
  lua_Hook outer;
  int outerMask;
  int outerCount;
};
constinit HookSlots g_hooks{0, false, nullptr, nullptr, nullptr, 0, 0};

HookSlots& Slots() {
  if (g_hooks.serial != g.serial) g_hooks = HookSlots{g.serial, false, nullptr, nullptr, nullptr, 0, 0};
  return g_hooks;
}

void SharedHook(lua_State* L, lua_Debug* ar) {
  const int event = ar->event;
  const int bit = 1 << (event == LUA_HOOKTAILRET ? LUA_HOOKRET : event);
  // The profiler sees returns first and calls last, so the others' work is not measured.
  if (g_hooks.profiler && bit == LUA_MASKRET) g_hooks.profiler(L, ar);
  if (g_hooks.trace && event == LUA_HOOKLINE) TraceHook(L, ar);
  if (g_hooks.debug && bit != LUA_MASKCOUNT) g_hooks.debug(L, ar);
  if (g_hooks.outer && (g_hooks.outerMask & bit)) g_hooks.outer(L, ar);
  if (g_hooks.profiler && event == LUA_HOOKCALL) g_hooks.profiler(L, ar);
}

void InstallSharedHook(lua_State* L) {
  HookSlots& s = Slots();
  if (lua_gethook(L) != SharedHook) {
    s.outer = lua_gethook(L);
    s.outerMask = s.outer ? lua_gethookmask(L) : 0;
    s.outerCount = s.outer ? lua_gethookcount(L) : 0;
  }
  const int mask = (s.trace ? LUA_MASKLINE : 0) | (s.debug ? LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE : 0) |
                   (s.profiler ? LUA_MASKCALL | LUA_MASKRET : 0);
  if (mask == 0) {
    lua_sethook(L, s.outer, s.outerMask, s.outerCount);
    s.outer = nullptr;
    s.outerMask = s.outerCount = 0;
  } else {
    lua_sethook(L, SharedHook, mask | s.outerMask, s.outerCount);
  }
}

}  // namespace

void ScriptServer::EnableLogging(int maxKiB) {
  if (!m_initialised) return;
  lua_State* L = g.L;
  if (maxKiB < 1) {
    Slots().trace = false;
    InstallSharedHook(L);
    return;
  }
  g.traceLimitKiB = maxKiB;
  if (!g.trace) {
    fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
    fs::FileStream* stream = files ? files->CreateStream() : nullptr;
    if (stream && !stream->Open(CStr("script.log"), fs::FileStream::kModeWrite)) {
      delete stream;
      stream = nullptr;
    }
    g.trace = stream;
  }
  Slots().trace = g.trace != nullptr;
  InstallSharedHook(L);
}

void ScriptServer::GetGCStats(int* threshold, int* count) {
  lua_State* L = g.L;
  if (threshold) *threshold = L ? lua_getgcthreshold(L) : 0;
  if (count) *count = L ? lua_getgccount(L) : 0;
}

void ScriptServer::CollectGarbage() {
  lua_State* L = g.L;
  if (!L) return;
  const int threshold = lua_getgcthreshold(L);
  lua_setgcthreshold(L, 0);
  lua_setgcthreshold(L, threshold);
}

void ScriptServer::DumpStack() {
  lua_State* L = g.L;
  if (!L) return;
  const int top = lua_gettop(L);
  for (int i = 1; i <= top; ++i) {
    const int t = lua_type(L, i);
    CStr line = FormatStr("%2d: %s ", i, lua_typename(L, t));
    switch (t) {
      case LUA_TLIGHTUSERDATA:
        line += CStr("(light user data)");
        break;
      case LUA_TNUMBER:
        line += FormatStr("(%f)", lua_tonumber(L, i));
        break;
      case LUA_TSTRING:
        line += CStr("(\"") + CStr(lua_tostring(L, i)) + CStr("\")");
        break;
      case LUA_TTABLE:
        line += CStr("(table)");
        break;
      case LUA_TUSERDATA:
        line += CStr("(user data)");
        break;
      default:
        break;
    }
    line += CStr("\n");
    LogAt(kLogInfo, __LINE__, line);
  }
}



// ---- tags ---------------------------------------------------------------------------------------

int ext_type(lua_State* L, int index) {
  // A userdata the engine never tagged (a file of the io library) stays a userdata.
  const int t = lua_enginetype(L, index);
  if (t == LUA_TTABLE && lua_getmetatable(L, index)) {
    int tag = LUA_TTABLE;
    lua_pushlightuserdata(L, g.server);
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TNUMBER) tag = luaO_num2int(lua_tonumber(L, -1));
    lua_pop(L, 2);
    return tag;
  }
  return t;
}

bool ext_isType(lua_State* L, int index, int tag) { return ext_type(L, index) == tag; }

int ext_setTagToUData(lua_State* L, int index, int tag) {
  if (!lua_setenginetag(L, index, tag)) {
    LogAt(kLogInfo, __LINE__, CStr("Not a userdata in ext_setTagToUData"));
    return 0;
  }
  return 1;
}

int ext_setTagToMetatable(lua_State* L, int index, int tag) {
  if (lua_type(L, index) != LUA_TTABLE) {
    LogAt(kLogInfo, __LINE__, CStr("Not a table in ext_setTagToMetatable"));
    return 0;
  }
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  lua_pushlightuserdata(L, g.server);
  lua_pushnumber(L, tag);
  lua_rawset(L, index);
  return 1;
}

int tlnSprintf(lua_State* L) {
  switch (ext_type(L, 1)) {
    case LUA_TSTRING:
      SprintfNarrow(L);
      return 1;
    case kTagStrW:
      SprintfWide(L);
      return 1;
    default:
      lua_pushliteral(L, "");
      return 1;
  }
}

void SetScriptDebugHook(lua_Hook fn) {
  if (!g.L) return;
  Slots().debug = fn;
  InstallSharedHook(g.L);
}

// The profiler's slot (declared with the profiler).
void SetScriptProfilerHook(lua_Hook fn) {
  if (!g.L) return;
  Slots().profiler = fn;
  InstallSharedHook(g.L);
}

// ---- dumps and call counts ------------------------------------------------------------------------

namespace {

struct StringDump {
  FILE* f;
  int count;
  int printed;
  long long length;
  long long memory;
};

void CountString(void* ud, const char*, size_t, int) { ++static_cast<StringDump*>(ud)->count; }

// Strings linked with the other objects are counted at 104 bytes over their text, those of the
// string table at 32.
void PrintString(void* ud, const char* s, size_t len, int interned) {
  StringDump& d = *static_cast<StringDump*>(ud);
  std::fprintf(d.f, "\t%i: %s\n", ++d.printed, s);
  d.length += static_cast<long long>(len);
  d.memory += static_cast<long long>(len) + (interned ? 32 : 104);
}

}  // namespace

void DumpScriptState(bool overwrite, int, const char* title) {
  lua_State* L = g.L;
  if (!L) return;
  FILE* f = std::fopen("lua_dump.txt", overwrite ? "wt+" : "at");
  if (!f) return;
  std::fprintf(f, "%s\n", title ? title : "");
  StringDump dump{f, 0, 0, 0, 0};
  lua_forstrings(L, &CountString, &dump);
  std::fprintf(f, "strings: %i\n", dump.count);
  lua_forstrings(L, &PrintString, &dump);
  const long long length = dump.length;
  const long long memory = dump.memory;
  std::fprintf(f, "\ttotal length: %lli\n", length);
  std::fprintf(f, "\ttotal memory: %lli\n", memory);
  std::fflush(f);
  std::fclose(f);
}

void DumpCallCounts(bool headerOnly) {
  FILE* f = std::fopen("CallCountsLua.csv", "wt");
  if (!f) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64];
  asctime_r(&local, when);
  when[24] = 0;  // without its newline
  std::fputs(" ------------------------------------------------------------------------\n", f);
  std::fprintf(f, "|           Lua C Call counts dump( not sorted ) (%s)             |\n", when);
  std::fputs(" ------------------------------------------------------------------------\n\n", f);
  if (!headerOnly && g.callCounts) {
    for (const auto& [key, entry] : *g.callCounts)
      if (entry.ar.linedefined < 0) std::fprintf(f, "%s;%d\n", entry.name.c_str(), entry.count);
  }
  std::fclose(f);
}

void ForgetFreedFunction(lua_State* L, const void* code) {
  if (!OfServerState(L) || !g.callCounts || !g_retiredCounts) return;
  const uint32_t key = CallCountKey(code);
  auto node = g.callCounts->extract(key);
  // Open profiler frames may still point at the record's texts: they live until the state
  // closes.
  if (!node.empty()) g_retiredCounts->push_back(std::move(node));
  LuaProfilerForgetKey(key);
}

bool LookupCallCount(uint32_t key, lua_Debug& ar) {
  if (!g.callCounts) return false;
  auto it = g.callCounts->find(key);
  if (it == g.callCounts->end()) return false;
  ar.name = it->second.ar.name;
  ar.source = it->second.ar.source;
  ar.linedefined = it->second.ar.linedefined;
  ++it->second.count;
  return true;
}

void AddCallCount(uint32_t key, const lua_Debug& ar) {
  if (!g.callCounts) return;
  CallCountEntry& e = (*g.callCounts)[key];
  e.ar = lua_Debug{};
  e.name = CStr(ar.name ? ar.name : "");
  e.source = CStr(ar.source ? ar.source : "");
  e.ar.name = e.name.c_str();
  e.ar.source = e.source.c_str();
  e.ar.linedefined = ar.linedefined;
  e.count = 1;
}

void ProfilerFunctionName(lua_State* L, const lua_Debug& ar, const char*& source, const char*& name) {
  source = ar.source;
  name = ar.name;
  if (!name && source && source[0] == '=') {
    lua_Debug copy = ar;
    if (lua_getinfo(L, "f", &copy)) {
      if (lua_tocfunction(L, -1) == ScriptableIndex) name = "_indexScriptableClass";
      lua_pop(L, 1);
    }
  }
}

}  // namespace tln
