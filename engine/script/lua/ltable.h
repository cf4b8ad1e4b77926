#pragma once
// Tables: counted entries, dead keys, compaction and the explicit element count.
#include <cstring>

#include "lobject.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key)
#define gval(n) (&(n)->i_val)

// The chain link of a node: the index of the next node of its chain, or -1 (kept in the
// key's gap; read and written as bytes, as the gap is no field of the key).
inline int gnext(const Node* n) {
  int next;
  memcpy(&next, reinterpret_cast<const char*>(n) + sizeof(int), sizeof next);
  return next;
}
inline void setgnext(Node* n, int next) { memcpy(reinterpret_cast<char*>(n) + sizeof(int), &next, sizeof next); }

// Look-ups; they return &luaO_nilobject when the key is absent.
const TObject* luaH_getnum(Table* t, int key);
const TObject* luaH_get(Table* t, const TObject* key);
// In line: the interpreter's field and global accesses take this path.
inline const TObject* luaH_getstr(Table* t, TString* key) {
  const Node* const node = t->node;
  const Node* n = node + (key->tsv.hash & t->nodemask);
  for (;;) {
    if (ttisstring(gkey(n)) && tsvalue(gkey(n)) == key) return gval(n);
    const int next = gnext(n);
    if (next < 0) return &luaO_nilobject;
    n = node + next;
  }
}

// The value place of a key, made (with a nil value) when absent: the key is written by a
// counted store. The caller writes the value with a counted store (setobj). The place is
// valid until the table is next changed. Raises "table index is nil" / "table index is
// NaN" / "table overflow".
TObject* luaH_setnum(lua_State* L, Table* t, int key);
TObject* luaH_setstr(lua_State* L, Table* t, TString* key);
TObject* luaH_set(lua_State* L, Table* t, const TObject* key);
// luaH_set for a key that a look-up has just found absent (it gave &luaO_nilobject): the
// place is made without looking again.
TObject* luaH_setabsent(lua_State* L, Table* t, const TObject* key);

// A new table (count 0, in the root list): array of narray, hash part of 2^lnhash entries
// (none for 0), flags all set, metatable the default metatable, sizen -1.
Table* luaH_new(lua_State* L, int narray, int lnhash);
// Frees the table's parts and the table (memory only; releases nothing).
void luaH_free(lua_State* L, Table* t);

// Traversal: the next key and value after the one at `key' go into key and key + 1 by
// counted stores; 1, or 0 at the end (after compacting the table; the slots are left as
// they were). A key the table does not hold raises "invalid key for `next'".
int luaH_next(lua_State* L, Table* t, StkId key);

// Compaction: releases the keys of entries whose value is nil and rebuilds the table at
// the size of its live entries.
void luaH_collapse(lua_State* L, Table* t);

// After a "__newindex" call: when the key still has no value in t, its entry becomes dead
// (the key is released, its tag set to LUA_TDEADKEY).
void luaH_deadkey(lua_State* L, Table* t, const TObject* key);

// Replaces the metatable (counted; null means the default metatable).
void luaH_setmetatable(lua_State* L, Table* t, Table* mt);

// Bytes a table takes with its parts (for the close's accounting and tests).
lu_mem luaH_size(const Table* t);

// Main position of a key (for the count checker and debugging).
Node* luaH_mainposition(const Table* t, const TObject* key);
