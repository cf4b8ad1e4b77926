// Tables: an array part for the keys 1..n and a hash part of chained entries with a free
// position pointer (Brent's variation, as in Lua 5.0.2), with counted keys and values.
//
// A key whose value became nil keeps its entry (and its count) until the table is compacted,
// rebuilt, or a new key takes that entry. A dead key (tag LUA_TDEADKEY) matches nothing,
// stays in its chain and is never taken as a free position.
#include "ltable.h"

#include <cmath>
#include <cstring>

#include "ldebug.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

// Largest log2 of a hash part, and largest array part.
#define MAXBITS 24
#define MAXASIZE (1 << MAXBITS)

#define isdummy(L, t) ((t)->node == G(L)->dummynode)

// A table made with a small array part gets it in its own block, right after it: one
// allocation instead of two. The places stay there (unused once a rebuild moves the array
// out) until the table is freed.
#define MAXINLINE 32
static_assert(MAXINLINE <= 255, "the count is a byte of the table");
static TObject* inlinearray(Table* t) { return reinterpret_cast<TObject*>(t + 1); }
static bool isinlinearray(const Table* t, const TObject* a) {
  return t->sizeinline > 0 && a == reinterpret_cast<const TObject*>(t + 1);
}
static bool isinline(const Table* t) { return isinlinearray(t, t->array); }
#define sizetable(n) (sizeof(Table) + cast(lu_mem, n) * sizeof(TObject))

#define hashpow2(t, n) (gnode(t, lmod((n), sizenode(t))))
// For hashes whose low bits are poor (numbers, pointers): an odd modulus.
#define hashmod(t, n) (gnode(t, (static_cast<lu_hash>(n) % static_cast<lu_hash>((sizenode(t) - 1) | 1))))

static Node* hashnum(const Table* t, lua_Number n) {
  if (n == 0) n = 0;  // -0 and 0 hash alike
  lu_int32 a[2];
  static_assert(sizeof(a) == sizeof(n));
  memcpy(a, &n, sizeof(a));
  return hashmod(t, a[0] + a[1]);
}

static Node* hashpointer(const Table* t, const void* p) {
  const uintptr_t u = reinterpret_cast<uintptr_t>(p);
  return hashmod(t, static_cast<lu_hash>(u ^ (u >> 32)));
}

Node* luaH_mainposition(const Table* t, const TObject* key) {
  switch (ttype(key)) {
    case LUA_TNUMBER:
      return hashnum(t, nvalue(key));
    case LUA_TSTRING:
      return hashpow2(t, tsvalue(key)->tsv.hash);
    case LUA_TBOOLEAN:
      return hashpow2(t, static_cast<lu_hash>(bvalue(key)));
    case LUA_TLIGHTUSERDATA:
      return hashpointer(t, pvalue(key));
    default:
      return hashpointer(t, gcvalue(key));
  }
}

// The integer value of a number key, or -1 when it has none.
static int arrayindex(const TObject* key) {
  if (ttisnumber(key)) {
    int k;
    lua_number2int(k, nvalue(key));
    if (cast(lua_Number, k) == nvalue(key) && k >= 1) return k;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Look-ups.

const TObject* luaH_getnum(Table* t, int key) {
  if (static_cast<unsigned int>(key) - 1u < static_cast<unsigned int>(t->sizearray)) return &t->array[key - 1];
  if (t->lsizenode == 0) return &luaO_nilobject;  // the shared empty entry holds no key
  const lua_Number nk = cast(lua_Number, key);
  Node* n = hashnum(t, nk);
  for (;;) {  // check whether `key' is somewhere in the chain
    if (ttisnumber(gkey(n)) && nvalue(gkey(n)) == nk) return gval(n);
    if (gnext(n) < 0) return &luaO_nilobject;
    n = gnode(t, gnext(n));
  }
}

static const TObject* getany(Table* t, const TObject* key) {
  if (ttisnil(key)) return &luaO_nilobject;
  Node* n = luaH_mainposition(t, key);
  for (;;) {
    if (luaO_rawequalObj(gkey(n), key)) return gval(n);
    if (gnext(n) < 0) return &luaO_nilobject;
    n = gnode(t, gnext(n));
  }
}

const TObject* luaH_get(Table* t, const TObject* key) {
  switch (ttype(key)) {
    case LUA_TSTRING:
      return luaH_getstr(t, tsvalue(key));
    case LUA_TNUMBER: {
      int k;
      lua_number2int(k, nvalue(key));
      if (cast(lua_Number, k) == nvalue(key)) return luaH_getnum(t, k);  // an integer index
      return getany(t, key);
    }
    default:
      return getany(t, key);
  }
}

// ---------------------------------------------------------------------------
// Parts.

static void clearnodes(Node* node, int size) {
  for (int i = 0; i < size; i++) {
    setgnext(&node[i], -1);
    rawsetnil(gkey(&node[i]));
    rawsetnil(gval(&node[i]));
  }
}

// A new hash part of 2^lsize entries (null for lsize 0: the shared empty entry is used).
static Node* newnodevector(lua_State* L, int lsize) {
  if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
  if (lsize == 0) return nullptr;
  const int size = twoto(lsize);
  Node* node = luaM_newvector(L, size, Node);
  clearnodes(node, size);
  return node;
}

static void setnodes(lua_State* L, Table* t, Node* node, int lsize) {
  if (node == nullptr) {
    t->node = G(L)->dummynode;
    t->lsizenode = 0;
    t->nodemask = 0;
    t->firstfree = nullptr;  // no free position: the first key rebuilds the table
  } else {
    t->node = node;
    t->lsizenode = cast(lu_byte, lsize);
    t->nodemask = static_cast<lu_hash>(twoto(lsize) - 1);
    t->firstfree = gnode(t, twoto(lsize) - 1);
  }
}

static Node* getfreepos(Table* t) {
  Node* n = t->firstfree;
  while (n) {
    if (ttisnil(gkey(n))) {
      t->firstfree = n;
      return n;
    }
    n = (n == t->node) ? nullptr : n - 1;
  }
  t->firstfree = nullptr;
  return nullptr;
}

// Place of a new key whose main position mp is taken, with the free node n at hand: an entry
// out of its own main position moves to n (with its link and counts) and leaves mp to the
// new key; else the new key goes into n, chained after mp.
static Node* takeplace(Table* t, Node* mp, Node* n) {
  Node* othern = luaH_mainposition(t, gkey(mp));
  if (othern != mp) {  // colliding entry out of its main position: move it
    while (gnode(t, gnext(othern)) != mp) othern = gnode(t, gnext(othern));
    setgnext(othern, static_cast<int>(n - t->node));
    *n = *mp;  // (its link too)
    setgnext(mp, -1);
    rawsetnil(gkey(mp));
    rawsetnil(gval(mp));
    return mp;
  }
  setgnext(n, gnext(mp));
  setgnext(mp, static_cast<int>(n - t->node));
  return n;
}

// Place of a key while a table is rebuilt: the key goes in without counting (its count
// moves with it). The new parts always have room.
static TObject* movedkey(Table* t, const TObject* key) {
  const int k = arrayindex(key);
  if (k >= 1 && k <= t->sizearray) return &t->array[k - 1];
  Node* mp = luaH_mainposition(t, key);
  if (!ttisnil(gkey(mp))) {  // main position is taken
    Node* n = getfreepos(t);
    lua_assert(n != nullptr);
    mp = takeplace(t, mp, n);
  }
  rawsetobj(gkey(mp), key);
  return gval(mp);
}

// Rebuilds t with an array part of nasize and a hash part of 2^nhlog entries. Live entries
// move with their counts; keys of entries whose value is nil are released (later: no
// finalizer runs while the table is in pieces). The new parts are made before anything
// changes, so a refused allocation leaves the table as it was.
static void resize(lua_State* L, Table* t, int nasize, int nhlog) {
  if (nasize > MAXASIZE) luaG_runerror(L, "table overflow");
  // Frees the new array when making the hash part fails.
  struct ArrayHold {
    lua_State* L;
    TObject* a;
    int n;
    ~ArrayHold() {
      if (a) luaM_freearray(L, a, n, TObject);
    }
  } hold{L, nasize ? luaM_newvector(L, nasize, TObject) : nullptr, nasize};
  Node* newnode = newnodevector(L, nhlog);
  TObject* newarray = hold.a;
  hold.a = nullptr;
  for (int i = 0; i < nasize; i++) rawsetnil(&newarray[i]);
  TObject* oldarray = t->array;
  const int oldasize = t->sizearray;
  Node* oldnode = t->node;
  const bool olddummy = isdummy(L, t);
  const int oldnsize = olddummy ? 0 : sizenode(t);
  t->array = newarray;
  t->sizearray = nasize;
  setnodes(L, t, newnode, nhlog);
  // The places the new array keeps are copied as they are; the others go to the hash part
  // in the order they always went (which fixes the traversal order).
  const int kept = oldasize < nasize ? oldasize : nasize;
  for (int i = 0; i < kept; i++) rawsetobj(&newarray[i], &oldarray[i]);
  for (int i = oldasize - 1; i >= kept; i--) {
    if (!ttisnil(&oldarray[i])) {
      TObject k;
      rawsetnvalue(&k, cast(lua_Number, i + 1));
      rawsetobj(movedkey(t, &k), &oldarray[i]);
    }
  }
  for (int i = oldnsize - 1; i >= 0; i--) {
    Node* old = &oldnode[i];
    if (!ttisnil(gval(old))) {
      rawsetobj(movedkey(t, gkey(old)), gval(old));
    } else if (iscollectable(gkey(old))) {
      luaC_releaselater(L, gkey(old));
    }
  }
  if (olddummy) {  // the shared entry holds nothing (it is never written)
    rawsetnil(gkey(oldnode));
    rawsetnil(gval(oldnode));
  } else {
    luaM_freearray(L, oldnode, oldnsize, Node);
  }
  // none on a new table; the table's own places go with it
  if (oldarray != nullptr && !isinlinearray(t, oldarray)) luaM_freearray(L, oldarray, oldasize, TObject);
}

// Sizes for the live entries (and an extra key about to go in): the array part is the
// largest power of two n such that more than half of the keys 1..n are present.
static void computesizes(const int nums[], int ntotal, int nint, int* narray, int* nhash) {
  int a = 0;   // integer keys up to 2^i
  int na = 0;  // keys that go to the array part
  int n = 0;   // chosen array size
  for (int i = 0; i <= MAXBITS && a < nint; i++) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a * 2 > twoto(i)) {
        n = twoto(i);
        na = a;
      }
    }
  }
  *narray = n;
  *nhash = ntotal - na;
}

// Slice of an integer key: 0 for 1, i for 2^(i-1) < k <= 2^i.
static int keyslice(int k) { return luaO_log2(static_cast<unsigned int>(k - 1)) + 1; }

static void countkey(const TObject* key, int nums[], int* nint) {
  const int k = arrayindex(key);
  if (k >= 1 && k <= MAXASIZE) {
    nums[keyslice(k)]++;
    (*nint)++;
  }
}

static void rehash(lua_State* L, Table* t, const TObject* extrakey) {
  int nums[MAXBITS + 1] = {};
  int nint = 0;
  int ntotal = 0;
  for (int i = 0; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      nums[keyslice(i + 1)]++;
      nint++;
      ntotal++;
    }
  }
  if (!isdummy(L, t)) {
    for (int i = sizenode(t) - 1; i >= 0; i--) {
      Node* n = gnode(t, i);
      if (!ttisnil(gval(n))) {
        countkey(gkey(n), nums, &nint);
        ntotal++;
      }
    }
  }
  if (extrakey) {
    countkey(extrakey, nums, &nint);
    ntotal++;
  }
  int nasize, nhsize;
  computesizes(nums, ntotal, nint, &nasize, &nhsize);
  resize(L, t, nasize, luaO_log2(static_cast<unsigned int>(nhsize)) + 1);
}

// ---------------------------------------------------------------------------
// Creation and freeing.

// A table of ninline array places in its own block and no hash part.
static __attribute__((noinline)) Table* newtable(lua_State* L, int ninline) {
  Table* t = cast(Table*, luaM_malloc(L, sizetable(ninline)));
  global_State* g = G(L);
  luaC_link(L, obj2gco(t), LUA_TTABLE);
  t->refcount = 0;
  t->flags = cast(lu_byte, ~0);
  t->sizen = -1;
  t->sizeinline = cast(lu_byte, ninline);
  TObject* const array = ninline > 0 ? inlinearray(t) : nullptr;
  for (int i = 0; i < ninline; i++) rawsetnil(&array[i]);
  t->array = array;
  t->sizearray = ninline;
  setnodes(L, t, nullptr, 0);
  // Every table has a metatable; while the default metatable itself is made, that is the
  // table itself.
  Table* const mt = ttistable(&g->_defaultmeta) ? hvalue(&g->_defaultmeta) : t;
  t->metatable = mt;
  luaC_incref(obj2gco(mt));
  return t;
}

// A table with a hash part or an array part of its own.
static __attribute__((noinline)) Table* newsized(lua_State* L, int narray, int lnhash) {
  Table* t = newtable(L, narray <= MAXINLINE ? narray : 0);
  if (narray > t->sizearray)
    resize(L, t, narray, lnhash);
  else  // the table is empty and the shared entry holds nothing
    setnodes(L, t, newnodevector(L, lnhash), lnhash);
  return t;
}

Table* luaH_new(lua_State* L, int narray, int lnhash) {
  if (narray < 0) narray = 0;
  if (lnhash < 0) lnhash = 0;
  if (narray <= MAXINLINE && lnhash == 0) return newtable(L, narray);  // most constructors
  return newsized(L, narray, lnhash);
}

// The parts a table has beside its own block: a hash part, an array part of its own.
static __attribute__((noinline)) void freeparts(lua_State* L, Table* t) {
  if (!isdummy(L, t)) luaM_freearray(L, t->node, sizenode(t), Node);
  if (!isinline(t)) luaM_freearray(L, t->array, t->sizearray, TObject);
}

void luaH_free(lua_State* L, Table* t) {
  // (a table without a hash part uses the shared empty entry: lsizenode 0)
  if (t->lsizenode != 0 || !isinline(t)) freeparts(L, t);
  luaM_free(L, t, sizetable(t->sizeinline));
}

lu_mem luaH_size(const Table* t) {
  lu_mem size = sizetable(t->sizeinline);
  if (!isinline(t)) size += cast(lu_mem, t->sizearray) * sizeof(TObject);
  if (t->lsizenode > 0) size += cast(lu_mem, sizenode(t)) * sizeof(Node);
  return size;
}

void luaH_setmetatable(lua_State* L, Table* t, Table* mt) {
  if (mt == nullptr) mt = defaultmeta(L);
  luaC_incref(obj2gco(mt));
  Table* old = t->metatable;
  t->metatable = mt;
  luaC_decref(L, obj2gco(old));
}

// ---------------------------------------------------------------------------
// Stores.

// Gives a key that the table lacks an entry (nil value) and returns its value place. The
// key is written by a counted store; a key the entry still held is released later (the
// caller still has to write the value place).
static TObject* newkey(lua_State* L, Table* t, const TObject* key) {
  if (isdummy(L, t)) {  // no hash part yet
    rehash(L, t, key);
    return luaH_set(L, t, key);
  }
  Node* mp = luaH_mainposition(t, key);
  if (!ttisnil(gval(mp))) {  // main position is taken by a live entry
    Node* n = getfreepos(t);
    if (n == nullptr) {  // no free place: grow the table, counting the new key
      rehash(L, t, key);
      return luaH_set(L, t, key);
    }
    mp = takeplace(t, mp, n);
  }
  // mp's value is nil; its key is nil, dead, or a key whose value became nil
  const TObject old = *gkey(mp);
  luaC_incvalue(key);
  rawsetobj(gkey(mp), key);
  luaC_releaselater(L, &old);
  return gval(mp);
}

TObject* luaH_set(lua_State* L, Table* t, const TObject* key) {
  const TObject* p = luaH_get(t, key);
  if (p != &luaO_nilobject) {
    t->flags = 0;
    return cast(TObject*, p);
  }
  return luaH_setabsent(L, t, key);
}

TObject* luaH_setabsent(lua_State* L, Table* t, const TObject* key) {
  t->flags = 0;
  if (ttisnil(key))
    luaG_runerror(L, "table index is nil");
  else if (ttisnumber(key) && nvalue(key) != nvalue(key))
    luaG_runerror(L, "table index is NaN");
  return newkey(L, t, key);
}

TObject* luaH_setnum(lua_State* L, Table* t, int key) {
  const TObject* p = luaH_getnum(t, key);
  if (p != &luaO_nilobject) return cast(TObject*, p);
  TObject k;
  rawsetnvalue(&k, cast(lua_Number, key));
  return newkey(L, t, &k);
}

TObject* luaH_setstr(lua_State* L, Table* t, TString* key) {
  const TObject* p = luaH_getstr(t, key);
  t->flags = 0;
  if (p != &luaO_nilobject) return cast(TObject*, p);
  TObject k;
  k.tt = LUA_TSTRING;
  k.value.gc = obj2gco(key);
  return newkey(L, t, &k);
}

// Hash-part entry of a key, or null.
static Node* findnode(Table* t, const TObject* key) {
  if (ttisnil(key)) return nullptr;
  Node* n = luaH_mainposition(t, key);
  for (;;) {
    if (luaO_rawequalObj(gkey(n), key)) return n;
    if (gnext(n) < 0) return nullptr;
    n = gnode(t, gnext(n));
  }
}

void luaH_deadkey(lua_State* L, Table* t, const TObject* key) {
  const int k = arrayindex(key);
  if (k >= 1 && k <= t->sizearray) return;  // array places have no key to drop
  Node* n = findnode(t, key);
  if (n == nullptr || n == G(L)->dummynode || !ttisnil(gval(n))) return;
  const TObject old = *gkey(n);
  setttype(gkey(n), LUA_TDEADKEY);
  gkey(n)->value.gc = nullptr;
  luaC_release(L, &old);
}

// ---------------------------------------------------------------------------
// Traversal and compaction.

// Index of a key in the traversal order: -1 for nil, then the array part, then the hash part.
static int traversalindex(lua_State* L, Table* t, StkId key) {
  if (ttisnil(key)) return -1;  // first iteration
  const int k = arrayindex(key);
  if (k >= 1 && k <= t->sizearray) return k - 1;
  Node* n = isdummy(L, t) ? nullptr : findnode(t, key);
  if (n == nullptr) luaG_runerror(L, "invalid key for `next'");
  return t->sizearray + cast(int, n - t->node);
}

int luaH_next(lua_State* L, Table* t, StkId key) {
  int i = traversalindex(L, t, key);
  for (i++; i < t->sizearray; i++) {  // try first array part
    if (!ttisnil(&t->array[i])) {
      TObject k, v;
      rawsetnvalue(&k, cast(lua_Number, i + 1));
      v = t->array[i];
      // Both places are written before anything is released: a finalizer that a release
      // runs may change the table and move the stack.
      luaC_incvalue(&v);
      const TObject oldk = key[0];
      const TObject oldv = key[1];
      key[0] = k;
      key[1] = v;
      luaC_release(L, &oldk);
      luaC_release(L, &oldv);
      return 1;
    }
  }
  if (!isdummy(L, t)) {
    for (i -= t->sizearray; i < sizenode(t); i++) {  // then hash part
      Node* n = gnode(t, i);
      if (!ttisnil(gval(n))) {
        const TObject k = *gkey(n);
        const TObject v = *gval(n);
        luaC_incvalue(&k);
        luaC_incvalue(&v);
        const TObject oldk = key[0];
        const TObject oldv = key[1];
        key[0] = k;
        key[1] = v;
        luaC_release(L, &oldk);
        luaC_release(L, &oldv);
        return 1;
      }
    }
  }
  luaH_collapse(L, t);
  return 0;  // no more elements
}

void luaH_collapse(lua_State* L, Table* t) {
  if (!isdummy(L, t)) {
    // Keys of entries without value are released (and the entries made dead, so the table
    // stays sound whatever happens next).
    for (int i = sizenode(t) - 1; i >= 0; i--) {
      Node* n = gnode(t, i);
      if (ttisnil(gval(n)) && iscollectable(gkey(n))) {
        const TObject old = *gkey(n);
        setttype(gkey(n), LUA_TDEADKEY);
        gkey(n)->value.gc = nullptr;
        luaC_releaselater(L, &old);
      }
    }
  }
  rehash(L, t, nullptr);
  luaC_drainpending(L);
}
