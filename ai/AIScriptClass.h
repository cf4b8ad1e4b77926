#pragma once
// Script-defined classes of game objects: each names a global script table of the data
// folder's scripts, linked to the class its field "BaseClassName" names. One record per name
// lives in a process-wide cache from its first lookup until the cache is cleared; objects keep
// plain pointers to records. Also the object list of grid cells and objects.
#include "ai/CellObjList.h"
#include "core/stringtln.h"

namespace ai {

class Obj;

class AIScriptClass {
 public:
  // Stores the name and resolves the base class (made only by GetAIScriptClass).
  explicit AIScriptClass(const CStr& name);
  AIScriptClass(const AIScriptClass&) = delete;
  AIScriptClass& operator=(const AIScriptClass&) = delete;

  // Reruns the table's "ScriptFileName" and resolves the base again; the record keeps its
  // address. Nothing happens when the table names no file.
  void Reload();

  // Whether this class, or one reached through the base links, is cls.
  bool IsKindOf(const AIScriptClass* cls) const;

  CStr name;
  AIScriptClass* base = nullptr;

 private:
  void ResolveBase();
};

// The cached record of name, made on first use; null when the scripts define no such table
// (logged at every such lookup).
AIScriptClass* GetAIScriptClass(const CStr& name);
// Reloads the record of name when it is cached; an unknown name does nothing.
void ReloadAIScriptClass(const CStr& name);
// Destroys every record and empties the cache.
void ClearAIScriptClasses();

// The object list of grid cells and AI objects.
using CellObjList = BasicCellObjList<Obj>;

}  // namespace ai
