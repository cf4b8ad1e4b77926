#include "ai/AIScriptClass.h"

#include <map>
#include <new>
#include <set>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/core/StaticInit.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"

namespace ai {
namespace {

// Main thread only, as every caller is. The cache owns its records: those still cached at exit
// go with it, while the kernel's hooks still take them back.
struct ClassCache {
  ClassCache() = default;
  ClassCache(const ClassCache&) = delete;
  ClassCache& operator=(const ClassCache&) = delete;
  ~ClassCache() {
    for (auto& entry : records) delete entry.second;
  }
  std::map<CStr, AIScriptClass*> records;
};
ClassCache g_cache;
TLN_STATIC_ROW(45, "game logic", "cache of script classes of game objects", [] { return g_cache.records.empty(); });

std::map<CStr, AIScriptClass*>& Cache() { return g_cache.records; }

// The names whose base classes are being resolved: a name met again there closes a loop.
std::set<CStr>& Resolving() {
  static auto* resolving = new std::set<CStr>();
  return *resolving;
}

void LogError(const CStr& text) { tln::KernelLog("AIScriptClass", 0, text.c_str(), tln::kLogError); }

tln::ScriptServer* Server() { return g_Kernel ? g_Kernel->GetScriptServer() : nullptr; }

// name[field] as text; false when the table or the field is missing or nil. A value that is
// no text reads as the empty name.
bool ReadField(const CStr& name, const char* field, CStr* out) {
  tln::ScriptServer* server = Server();
  if (!server || !server->IsInitialised()) return false;
  tln::FuncArg value;
  if (server->GetField(name, tln::FuncArg(CStr(field)), value) != 0 || value.IsNil()) return false;
  *out = value.GetType() == tln::kArgString ? CStr(value.GetString()) : CStr();
  return true;
}

}  // namespace

AIScriptClass::AIScriptClass(const CStr& className) : name(className) { ResolveBase(); }

void AIScriptClass::ResolveBase() {
  base = nullptr;
  CStr baseName;
  if (!ReadField(name, "BaseClassName", &baseName)) return;
  std::set<CStr>& resolving = Resolving();
  const bool marked = resolving.insert(name).second;
  // A name being resolved further down closes a loop; so does, after a reload, a cached
  // chain that leads back here.
  bool loops = resolving.count(baseName) != 0;
  AIScriptClass* found = loops ? nullptr : GetAIScriptClass(baseName);
  if (marked) resolving.erase(name);
  for (const AIScriptClass* c = found; c && !loops; c = c->base) loops = c == this;
  if (loops) {
    LogError(CStr("Error: AI class ") + name + CStr(" has no base: its BaseClassName ") + baseName +
             CStr(" closes a loop"));
    return;
  }
  base = found;
}

void AIScriptClass::Reload() {
  CStr file;
  if (!ReadField(name, "ScriptFileName", &file)) return;
  if (tln::ScriptServer* server = Server()) server->ExecuteFile(file.c_str());
  ResolveBase();
}

bool AIScriptClass::IsKindOf(const AIScriptClass* cls) const {
  if (!cls) return false;
  for (const AIScriptClass* c = this; c; c = c->base) {
    if (c == cls) return true;
  }
  return false;
}

AIScriptClass* GetAIScriptClass(const CStr& name) {
  std::map<CStr, AIScriptClass*>& cache = Cache();
  const auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  tln::ScriptServer* server = Server();
  if (!server || !server->IsInitialised() || !server->TableExists(name)) {
    LogError(CStr(" AI Table ") + name + CStr(" not found."));
    return nullptr;
  }
  // Stored only once built, so the bases it resolves are cached before it.
  auto* record = new (std::nothrow) AIScriptClass(name);
  cache[name] = record;
  return record;
}

void ReloadAIScriptClass(const CStr& name) {
  std::map<CStr, AIScriptClass*>& cache = Cache();
  const auto it = cache.find(name);
  if (it != cache.end() && it->second) it->second->Reload();
}

void ClearAIScriptClasses() {
  std::map<CStr, AIScriptClass*>& cache = Cache();
  for (auto& entry : cache) delete entry.second;
  cache.clear();
}

}  // namespace ai
