/*
 * Keeps one object per string content in a chained hash table held in the global state, and
 * creates userdata on a separate list. A lookup hashes the bytes and walks one chain. On a miss
 * the new string is linked in, and the table may then double. New strings and userdata start with
 * count 0, so whoever stores one must count it. The chains own no counts, and the closing sweep
 * frees their strings whatever the count.
 */
#include "lstring.h"

#include <cstring>

#include "ldebug.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

// Chains: the first string of a chain has a null previous-object field; every other one
// designates its predecessor.
static void linkstring(stringtable* tb, GCObject* o, int h1) {
  GCObject* head = tb->hash[h1];
  o->gch.prev = nullptr;
  o->gch.next = head;
  if (head) head->gch.prev = o;
  tb->hash[h1] = o;
}

// The first call finds size 0 and a null array, so nothing is moved and only the empty chains are
// set up.
void luaS_resize(lua_State* L, int newsize) {
  GCObject** newhash = luaM_newvector(L, newsize, GCObject*);
  stringtable* tb = &G(L)->strt;
  for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
  // rehash
  GCObject** oldhash = tb->hash;
  const int oldsize = tb->size;
  tb->hash = newhash;
  tb->size = newsize;
  for (int i = 0; i < oldsize; i++) {
    GCObject* p = oldhash[i];
    while (p) {
      // Read before linkstring, which overwrites the next field. The stored hash spares reading
      // the bytes again.
      GCObject* next = p->gch.next;
      const lu_hash h = gcotots(p)->tsv.hash;
      linkstring(tb, p, lmod(h, newsize));
      p = next;
    }
  }
  luaM_freearray(L, oldhash, oldsize, TString*);
}

static TString* newlstr(lua_State* L, const char* str, size_t l, lu_hash h) {
  TString* ts = cast(TString*, luaM_malloc(L, sizestring(l)));
  stringtable* tb = &G(L)->strt;
  ts->tsv.len = static_cast<lu_int32>(l);
  ts->tsv.hash = h;
  ts->tsv.marked = 0;
  ts->tsv.tt = LUA_TSTRING;
  ts->tsv.refcount = 0;
  ts->tsv.reserved = 0;
  if (l) memcpy(getstrw(ts), str, l * sizeof(char));
  getstrw(ts)[l] = '\0';  // ending 0
  linkstring(tb, obj2gco(ts), lmod(h, tb->size));
  tb->nuse++;
  // The new string is already linked and moves with the rest; blocks stay in place, so ts remains
  // valid. The size test keeps the doubling within int.
  if (tb->nuse > cast(ls_nstr, tb->size) && tb->size <= MAX_INT / 2) luaS_resize(L, tb->size * 2);  // too crowded
  return ts;
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
  // (checked before hashing, which reads the bytes)
  if (l >= MAX_SIZET - sizeof(union TString)) luaG_runerror(L, "memory allocation error: block too big");
  lu_hash h = static_cast<lu_hash>(l);  // seed
  // Up to 31 bytes the step is 1 and each byte counts. With l = 100 it is 4, so 25 bytes are read,
  // from str[99] down to str[3].
  const size_t step = (l >> 5) + 1;  // if string is too long, don't hash all its chars
  for (size_t l1 = l; l1 >= step; l1 -= step)  // compute hash
    h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(str[l1 - 1]));
  stringtable* tb = &G(L)->strt;
  for (GCObject* o = tb->hash[lmod(h, tb->size)]; o != nullptr; o = o->gch.next) {
    TString* ts = gcotots(o);
    // Comparing by length and memcmp lets strings hold zero bytes.
    if (ts->tsv.len == l && (l == 0 || memcmp(str, getstr(ts), l) == 0)) return ts;
  }
  return newlstr(L, str, l, h);  // not found
}

Udata* luaS_newudata(lua_State* L, size_t s) {
  if (s >= MAX_SIZET - sizeof(union Udata)) luaG_runerror(L, "memory allocation error: block too big");
  Udata* u = cast(Udata*, luaM_malloc(L, sizeudata(s)));
  global_State* g = G(L);
  u->uv.marked = static_cast<lu_byte>(bitmask(NOTFINALIZEDBIT));
  u->uv.tt = LUA_TUSERDATA;
  u->uv.refcount = 0;
  u->uv.len = static_cast<lu_int32>(s);
  u->uv.enginetag = 0;
  u->uv.metatable = defaultmeta(L);
  luaC_incref(obj2gco(u->uv.metatable));
  // at the head of the userdata list; the head cell stands as the first one's predecessor
  u->uv.prev = reinterpret_cast<GCObject*>(&g->rootudata);
  u->uv.next = g->rootudata;
  if (g->rootudata) g->rootudata->gch.prev = obj2gco(u);
  g->rootudata = obj2gco(u);
  return u;
}

void luaS_freeall(lua_State* L) {
  stringtable* tb = &G(L)->strt;
  for (int i = 0; i < tb->size; i++) {
    GCObject* p = tb->hash[i];
    while (p) {
      GCObject* next = p->gch.next;
      // The size comes from the string's own length, so it must be read while the block still
      // exists.
      luaM_free(L, p, sizestring(gcotots(p)->tsv.len));
      tb->nuse--;
      p = next;
    }
    tb->hash[i] = nullptr;
  }
  luaM_freearray(L, tb->hash, tb->size, TString*);
  tb->hash = nullptr;
  tb->size = 0;
}
