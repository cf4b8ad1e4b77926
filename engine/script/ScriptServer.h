#pragma once
// The script server: owns the one script state of the process, opens its libraries and the
// engine globals, runs script files and strings through the file server, turns script errors
// into result codes and log lines, keeps the registry of bound native functions, the trace
// log "script.log" and the call-count table.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/stringtln.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lua.h"

class StrW;

namespace tln {

class FuncArg;
class FuncArgs;

// Result codes of the run, call, read and register operations.
enum eScriptError : int {
  kScriptSuccess = 0,
  kScriptNotInitialised = 1,
  kScriptFileNotFound = 2,
  kScriptRuntimeError = 3,
  kScriptSyntaxError = 4,
  kScriptMemoryError = 5,
  kScriptUnknownError = 6,
  kScriptNoSuchFunction = 7,
  kScriptAlreadyRegistered = 8,
  kScriptNoSuchField = 9,
};

// Engine value tags: the 16-bit tag of a full userdata (or the number a table's metatable
// holds under the server key), also the FuncArg type code of such a value.
enum eScriptTag : int {
  kTagObject = 1000,      // block: IScriptable*
  kTagVector = 1001,      // three floats
  kTagQuaternion = 1002,  // x, y, z, w floats
  kTagAIParam = 1003,     // the variant itself
  kTagTexHandle = 1004,   // int renderer handle, -1 for none
  kTagContainer = 1005,   // container pointer
  kTagBitMask = 1007,     // the mask as an int
  kTagStrW = 1008,        // StrW*
};

// The record of the last error.
struct ScriptError {
  CStr message;
  CStr callName;  // what the engine was running: a path, "table.method", a global or table path
  int line = 0;
  int lineDefined = 0;
  CStr source;
  CStr functionName;
  CStr nameWhat;
};

// Help texts of a registered native function.
struct FunctionHelp {
  CStr returnType;
  CStr arguments;
  CStr description;
};
using ScriptFunctionMap = std::map<CStr, FunctionHelp>;

// Cached debug information of one called function: in ar only name, source and linedefined
// are filled, and they point at the entry's own copies of the texts (the function's own may
// be freed with it).
struct CallCountEntry {
  lua_Debug ar;
  int count;
  CStr name;
  CStr source;
};

class ScriptServer : public Object {
 public:
  ScriptServer();
  // A copy is a new server that is not initialised, with an empty registry.
  ScriptServer(const ScriptServer& other);
  ScriptServer& operator=(const ScriptServer&) = delete;
  ~ScriptServer() override;
  TLN_DECLARE_CLASS()
  Object* Clone() const override;

  // Builds the script state; 0, or 6 when the state cannot be created. On a server that is
  // already initialised: 0, nothing changes.
  int Init(bool logErrors);
  // Closes the state and the trace log; 0.
  int Shutdown();
  bool IsInitialised() const { return m_initialised; }

  int ExecuteFile(const char* path);
  int ExecuteString(const char* text, const char* chunkName);
  int ExecuteBuffer(const char* data, int size, const char* chunkName);
  // Expects the function and nargs arguments on the stack; "_ALERT" (when a function) is the
  // error handler.
  int ProtectedCall(int nargs, int nresults);
  // "" for 0, else "(<callName>/<functionName> @ <line>): <result text>\n<message>".
  CStr FormatError(int code) const;
  // The text of a result code 0-8; "" for 9 and any other code. Never null.
  static const char* GetResultText(int code);
  const ScriptError* GetLastError() const { return &m_lastError; }
  ScriptError& LastError() { return m_lastError; }
  bool LogErrors() const;

  // Call the global function at table.method or path; the table is not passed as self.
  int CallMethod(const CStr& table, const CStr& method, FuncArgs& args);
  int CallFunction(const CStr& path, FuncArgs& args);
  // Reads tablePath[key] into out; 9 when the path or the field does not resolve.
  int GetField(const CStr& tablePath, const FuncArg& key, FuncArg& out);
  // Adds the names of the functions of the table at tablePath.
  int ListFunctions(const CStr& tablePath, std::set<CStr>& names);
  bool TableExists(const CStr& path);
  // Leaves the table at path on the stack and returns true; false with the stack restored.
  bool PushTable(const CStr& path);

  int RegisterFunction(lua_CFunction fn, const char* name, const char* returnType, const char* arguments,
                       const char* description);
  const ScriptFunctionMap& GetFunctions() const { return m_functions; }
  // fn null: back to the default alert handler.
  void SetAlertHandler(lua_CFunction fn);

  // The trace log: n below 1 stops tracing; otherwise traces every line into "script.log",
  // which starts over past n KiB.
  void EnableLogging(int maxKiB);
  void GetGCStats(int* threshold, int* count);
  void CollectGarbage();
  void DumpStack();

  // Normalised path of the chunk being run.
  const CStr& GetCurrentFile() const { return m_currentFile; }

  // The one state (null before Init and after Shutdown) and the initialised server.
  static lua_State* GetState();
  static ScriptServer* Get();
  // Changes at every successful Init (0 before the first), so handles can tell whether a
  // registry reference belongs to the state that is open now.
  static unsigned GetStateSerial();
  // Registry references of the shared object metatables; -1 without a state.
  static int GetObjectMetatableRef(bool scriptOwned);

  // The record of the last error, as a test sets it up.
  void SetLastError(const ScriptError& error) { m_lastError = error; }

 private:
  // Runs the function at the global path with the block; 7 when there is none.
  int CallPath(const char* path, size_t len, FuncArgs& args);

  ScriptFunctionMap m_functions;
  CStr m_currentFile;
  bool m_initialised = false;
  ScriptError m_lastError;
};

// Engine value tags (see eScriptTag). The Lua type of the value, refined: a full userdata
// gives its engine tag, a table whose metatable holds a number under the server key gives
// that number. The stack top is unchanged.
int ext_type(lua_State* L, int index);
bool ext_isType(lua_State* L, int index, int tag);
// 1 on success; 0 (and an info line) for a value that is not a full userdata / table.
int ext_setTagToUData(lua_State* L, int index, int tag);
int ext_setTagToMetatable(lua_State* L, int index, int tag);

// Pushes a new 4-byte TexHandle userdata (tag 1004) holding -1; returns its block.
int* PushNewTexHandle(lua_State* L);
// Pushes a new StrW userdata (tag 1008) owning a copy of text.
void PushNewStrW(lua_State* L, const StrW& text);

// The script global tlnSprintf(format, ...).
int tlnSprintf(lua_State* L);

// fn null removes the hook; otherwise fn runs on call, return and line events.
void SetScriptDebugHook(lua_Hook fn);
// The profiler's slot of the shared hook: fn null removes it; otherwise fn runs on call and
// return events.
void SetScriptProfilerHook(lua_Hook fn);

// Dumps: "lua_dump.txt" (the state's strings) and "CallCountsLua.csv".
void DumpScriptState(bool overwrite, int unused, const char* title);
void DumpCallCounts(bool headerOnly);
// The call-count table of the profiler hook.
// The call-count key of a function: the address of its C code or of its first instruction,
// folded to 32 bits.
inline uint32_t CallCountKey(const void* code) {
  const uint64_t p = reinterpret_cast<uintptr_t>(code);
  return static_cast<uint32_t>(p ^ (p >> 32));
}
bool LookupCallCount(uint32_t key, lua_Debug& ar);
void AddCallCount(uint32_t key, const lua_Debug& ar);
void ProfilerFunctionName(lua_State* L, const lua_Debug& ar, const char*& source, const char*& name);

}  // namespace tln
