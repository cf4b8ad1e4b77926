#pragma once
// The script server. (Least form until the script machine exists: the class record, the
// reference count, the Init/Shutdown pair the kernel calls, and the run and call operations
// with results that tests script.)
#include <functional>
#include <vector>

#include "engine/script/Scriptable.h"

namespace tln {

// Result codes of the run and call operations.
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

// The record of the last error.
struct ScriptError {
  CStr message;
  CStr callName;  // what the engine was running
  int line = 0;
  int lineDefined = 0;
  CStr source;
  CStr functionName;
  CStr nameWhat;
};

// A value a called script function returned. (Least form of the script value.)
struct ScriptResult {
  enum Type : int { kNil, kBool, kNumber, kString };
  Type type = kNil;
  double number = 0.0;  // kNumber; kBool as 0 or 1
  CStr text;            // kString
};

class ScriptServer : public Object {
 public:
  using ExecuteHook = std::function<int(const char* text, const char* chunkName)>;
  using CallHook =
      std::function<int(const CStr& path, const std::vector<CStr>& args, std::vector<ScriptResult>& results)>;

  ScriptServer() = default;
  ~ScriptServer() override = default;
  TLN_DECLARE_CLASS()

  // 0 on success.
  int Init(bool logErrors);
  void Shutdown();
  bool IsInitialised() const { return m_initialised; }

  // Runs text as a chunk of that name; 1 before Init.
  int ExecuteString(const char* text, const char* chunkName);
  // Calls the global function at path with text arguments; the results replace `results`.
  // 1 before Init; 7 when there is no such function.
  int CallFunction(const CStr& path, const std::vector<CStr>& args, std::vector<ScriptResult>& results);
  // The text of a result code 0-8; "" for any other code.
  static const char* GetResultText(int code);
  const ScriptError* GetLastError() const { return &m_lastError; }

  // Stand-in for the script machine: what ExecuteString and CallFunction do (without a hook
  // a string runs with code 0 and no function exists), and the last-error record.
  void SetExecuteHook(ExecuteHook hook);
  void SetCallHook(CallHook hook);
  void SetLastError(const ScriptError& error) { m_lastError = error; }

 private:
  bool m_initialised = false;
  bool m_logErrors = false;
  ExecuteHook m_executeHook;
  CallHook m_callHook;
  ScriptError m_lastError;
};

}  // namespace tln
