#pragma once
// Script-defined classes of game objects: each names a global script table of the data
// folder's scripts, linked to the class its field "BaseClassName" names. One record per name
// lives in a process-wide cache from its first lookup until the cache is cleared; objects keep
// plain pointers to records. Also the object list of grid cells and objects.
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

// A circular doubly linked list of objects with one empty sentinel.
class CellObjList {
 public:
  struct Node {
    Node* prev = nullptr;
    Node* next = nullptr;
    Obj* value = nullptr;
  };

  CellObjList();
  ~CellObjList();
  CellObjList(const CellObjList&) = delete;
  CellObjList& operator=(const CellObjList&) = delete;

  // Stores value in the sentinel and links a new sentinel after it; the node that now holds
  // the value, for EraseNode. Null when no node can be allocated (the list is unchanged).
  Node* PushBack(Obj* value);
  // Unlinks and frees a node that PushBack returned.
  void EraseNode(Node* node);
  // Frees every node but the sentinel.
  void Clear();

  // Iteration: from Sentinel()->next while the node is not the sentinel.
  Node* Sentinel() const { return m_sentinel; }

 private:
  Node* m_sentinel;
};

}  // namespace ai
