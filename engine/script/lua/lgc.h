#pragma once
// Object lists, release of objects whose count reached 0, finalizers and the closing sweep.
// No tracing collection runs while a state is open.
#include "lobject.h"
#include "lstate.h"

// Puts a new object at the head of the root list (mark byte cleared, tag set).
inline void luaC_link(lua_State* L, GCObject* o, lu_byte tt) {
  global_State* g = G(L);
  GCObject* const head = g->rootgc;
  o->gch.next = head;
  o->gch.prev = reinterpret_cast<GCObject*>(&g->rootgc);
  if (head) head->gch.prev = o;
  g->rootgc = o;
  o->gch.marked = 0;
  o->gch.tt = tt;
}

// Unlinks an object from its (doubly linked) list through its previous-object field.
inline void luaC_unlink(GCObject* o) {
  o->gch.prev->gch.next = o->gch.next;
  if (o->gch.next) o->gch.next->gch.prev = o->gch.prev;
}

// Frees an object whose count has just reached 0, then every object whose count its
// releases bring to 0, in the order of a recursive release but iteratively (through the
// release stack). A userdata with "__gc" is finalized first on L's stack: see lgc.cpp for a
// finalizer that keeps its userdata.
// (Declared in lobject.h too, for the inline release.)
void luaC_releaseobj(lua_State* L, GCObject* o);

// Drops one count without taking anything apart now: an object reaching 0 waits on the
// release stack until the next release or luaC_drainpending. For operations that still
// hold pointers into the structure they change (table rebuilds, a reused table key).
void luaC_decreflater(lua_State* L, GCObject* o);
inline void luaC_releaselater(lua_State* L, const TObject* o) {
  if (iscollectable(o)) luaC_decreflater(L, o->value.gc);
}

// Takes apart the objects waiting on the release stack, down to the frames of a release
// that a running finalizer interrupted (a no-op while that is already in progress further
// up). Finalizers run on L.
void luaC_drainpending(lua_State* L);
// The same, inline test first: call it after writing a place that luaH_set* returned (a key
// that place's entry held before may be waiting).
inline void luaC_checkpending(lua_State* L) {
  if (G(L)->releasetop != G(L)->releasefloor && !G(L)->releasing) luaC_drainpending(L);
}

// Runs one finalizer: the "__gc" metamethod of u's metatable, if any, with u as argument.
void do1gcTM(lua_State* L, Udata* udata);

// Close: moves the userdata with "__gc" not yet finalized to the finalization list,
// marks the others finalized; returns the bytes of the moved ones.
size_t luaC_separateudata(lua_State* L);
// Close: runs the finalizers of the finalization list.
void luaC_callGCTM(lua_State* L);
// Close: frees every object (memory only).
void luaC_sweep(lua_State* L, int all);

// Size in bytes of an object as it was created (what freeing it returns).
lu_mem luaC_objsize(GCObject* o);

#ifdef TLN_LUA_CHECK_COUNTS
// Recounts the holders of every object of the state and compares with the counts (plus
// pins). Returns the number of mismatching objects; the first ones are described in
// report (at most reportsize bytes, zero-terminated) when report is not null.
int luaC_checkcounts(lua_State* L, char* report, size_t reportsize);
#endif
