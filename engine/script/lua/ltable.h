#pragma once
// Tables: counted entries, dead keys, compaction and the explicit element count.
#include "lobject.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key)
#define gval(n) (&(n)->i_val)

// Look-ups; they return &luaO_nilobject when the key is absent.
const TObject* luaH_getnum(Table* t, int key);
const TObject* luaH_get(Table* t, const TObject* key);
// In line: the interpreter's field and global accesses take this path.
inline const TObject* luaH_getstr(Table* t, TString* key) {
  const Node* n = gnode(t, key->tsv.hash & t->nodemask);
  do {
    if (ttisstring(gkey(n)) && tsvalue(gkey(n)) == key) return gval(n);
    n = n->next;
  } while (n);
  return &luaO_nilobject;
}

// The value place of a key, made (with a nil value) when absent: the key is written by a
// counted store. The caller writes the value with a counted store (setobj). The place is
// valid until the table is next changed. Raises "table index is nil" / "table index is
// NaN" / "table overflow".
TObject* luaH_setnum(lua_State* L, Table* t, int key);
TObject* luaH_setstr(lua_State* L, Table* t, TString* key);
TObject* luaH_set(lua_State* L, Table* t, const TObject* key);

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
