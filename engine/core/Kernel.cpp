/*
 * Carries out the kernel's everyday requests: making objects from a class name, keeping named
 * objects, reporting memory figures and assertions, reaching the clipboard and writing the log.
 * New looks a class up in the class manager and passes it to CreateObject, logging a refusal. The
 * named objects live in one map shared by the process, usable between OpenNamedObjects and
 * CloseNamedObjects. Parts that may be absent are tested on use, so such a call gives null, zero
 * or nothing.
 */
#include "core/Kernel.h"

#include <cstdarg>
#include <map>
#include <string>

#include "core/ClassManager.h"
#include "core/stringtln.h"
#include "engine/core/Assertion.h"
#include "engine/core/KernelParts.h"
#include "engine/core/Log.h"
#include "engine/core/MemoryManager.h"
#include "platform/base/Clipboard.h"

// Null before any constructor runs, which lets operator new see that the kernel still has to be
// built.
tln::Kernel* g_Kernel = nullptr;

namespace tln {
namespace {

using NamedObjects = std::map<CStr, IScriptable*>;
NamedObjects* g_namedObjects = nullptr;

void LogLine(Log* log, const char* file, unsigned line, const CStr& text, unsigned kind) {
  if (log) log->WriteAt(file, line, text.c_str(), kind);
}

}  // namespace

bool OpenNamedObjects() {
  if (!g_namedObjects) g_namedObjects = new NamedObjects();
  return g_namedObjects != nullptr;
}

void CloseNamedObjects() {
  if (!g_namedObjects) return;
  // Drops the pointers alone; the registered objects are not destroyed here.
  g_namedObjects->clear();
  delete g_namedObjects;
  g_namedObjects = nullptr;
}

IScriptable* Kernel::CreateObject(const Class* cls) { return cls ? cls->CreateObject() : nullptr; }

IScriptable* Kernel::New(const char* className) {
  CStr name(className);
  Class* cls = m_classManager ? m_classManager->FindClass(name) : nullptr;
  if (!cls) {
    LogLine(m_Log, ".\\core\\Kernel", 219, CStr("Kernel::New -- class ") + name + CStr(" is not registered "), 18);
    return nullptr;
  }
  // An abstract class is an error of the caller, not an assertion.
  if (!cls->m_fnCreateObject) {
    LogLine(m_Log, ".\\core\\Kernel", 219, CStr("Kernel::New -- class ") + name + CStr(" is abstract "), 18);
    return nullptr;
  }
  return CreateObject(cls);
}

IScriptable* Kernel::RegisterObject(IScriptable* obj, const char* name) {
  if (!g_namedObjects) return nullptr;
  // emplace never replaces an entry: with a already under "x", registering b as "x" leaves a in
  // place and returns a, so the caller must use the result.
  auto result = g_namedObjects->emplace(CStr(name), obj);
  return result.first->second;
}

IScriptable* Kernel::FindObject(const char* name) {
  if (!g_namedObjects) return nullptr;
  auto it = g_namedObjects->find(CStr(name));
  return it == g_namedObjects->end() ? nullptr : it->second;
}

void Kernel::UnregisterObject(const char* name) {
  if (g_namedObjects) g_namedObjects->erase(CStr(name));
}

void Kernel::Reserved7(int) {}

int Kernel::DumpMemoryFootprint(int) { return m_memory ? m_memory->DumpFootprint() : 0; }

void Kernel::Reserved9(int) {}

void Kernel::Reserved10(int) {}

int Kernel::GetUsedBytes() { return m_memory ? m_memory->GetUsedBytes() : 0; }

int Kernel::GetReservedBytes() { return m_memory ? m_memory->GetReservedBytes() : 0; }

int Kernel::GetOverheadBytes() { return m_memory ? m_memory->GetOverheadBytes() : 0; }

void Kernel::ReportAssertion(const CStr& location, const CStr& expression) {
  // Read once, so the handler tested is the handler called.
  AssertionHandler handler = GetAssertionHandler();
  if (handler) handler(location, expression);
}

cmn::Timer* Kernel::GetTimer() { return m_timer; }

CStr Kernel::GetClipboardText() {
  CStr result("");
  if (clipboard::Open()) {
    std::string text;
    if (clipboard::GetText(text)) result = CStr(text.c_str());
    clipboard::Close();
  }
  return result;
}

bool Kernel::SetClipboardText(const char* text) {
  if (!clipboard::Open()) return false;
  if (clipboard::Empty()) clipboard::SetText(text ? text : "");
  clipboard::Close();
  return true;
}

void Kernel::LogPrintf(const char* format, ...) {
  // A buffer of its own per call: plug-in threads call this too. Longer texts are cut.
  if (!format) return;
  char buffer[2000];
  va_list args;
  va_start(args, format);
  // In the C locale, so numbers read the same whatever locale a script chose.
  int n = str_detail::VFormatC(buffer, sizeof(buffer), format, args);
  va_end(args);
  // A failed format may leave the buffer undefined; an empty line is logged instead.
  if (n < 0) buffer[0] = 0;
  if (m_Log) m_Log->WriteAt(".\\core\\Kernel", 203, buffer, 18);
}

bool Kernel::CreateLog(const CStr& name) {
  if (m_Log) ReportAssertion(CStr(".\\core\\Kernel:183"), CStr("m_Log == 0"));
  Log* log = new Log();
  // The project's operator new may give null, so this test is live.
  if (!log) return false;
  // The old log goes before the new one starts: with the same file name, its closing banner must
  // not land in the fresh file.
  delete m_Log;
  m_Log = log;
  return m_Log->Start(name.c_str(), true);
}

}  // namespace tln
