#include "engine/script/ScriptServer.h"

#include <utility>

namespace tln {
namespace {

const Class* ParentObject() { return &Object::StaticClass(); }
constinit Class g_classScriptServer =
    MakeClass("ScriptServer", sizeof(ScriptServer), &CreateInstance<ScriptServer>, &ParentObject);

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

Class& ScriptServer::StaticClass() { return g_classScriptServer; }

int ScriptServer::Init(bool logErrors) {
  m_logErrors = logErrors;
  m_initialised = true;
  return 0;
}

void ScriptServer::Shutdown() { m_initialised = false; }

int ScriptServer::ExecuteString(const char* text, const char* chunkName) {
  if (!m_initialised) return kScriptNotInitialised;
  if (!m_executeHook) return kScriptSuccess;
  return m_executeHook(text ? text : "", chunkName ? chunkName : "");
}

int ScriptServer::CallFunction(const CStr& path, const std::vector<CStr>& args, std::vector<ScriptResult>& results) {
  if (!m_initialised) return kScriptNotInitialised;
  results.clear();
  if (!m_callHook) return kScriptNoSuchFunction;
  return m_callHook(path, args, results);
}

const char* ScriptServer::GetResultText(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0])) return "";
  return kResultTexts[code];
}

void ScriptServer::SetExecuteHook(ExecuteHook hook) { m_executeHook = std::move(hook); }

void ScriptServer::SetCallHook(CallHook hook) { m_callHook = std::move(hook); }

}  // namespace tln
