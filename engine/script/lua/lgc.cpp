// Object lists, the release of objects whose count reached 0, finalizers, and the close.
//
// Releasing is iterative: an object whose count reaches 0 is unlinked from its list and
// pushed on the global release stack, whose frames are the objects themselves (the
// next-object field links a frame to the one below, the previous-object field holds how far
// its take-apart has got). The top frame drops its references one by one; one that brings
// another object to 0 pushes that object, which is taken apart whole before the frame below
// goes on. That is the order of a recursive release, in constant C stack and without
// allocating: a chain of a million sole references is freed like a single object.
// Strings hold nothing, so they are freed at once.
//
// A finalizer runs in the middle of that: while it runs, the frames below belong to the
// interrupted release, and releases made by its code work on the stack above them (the
// floor), so what it drops is freed at once, as in plain code.
#include "lgc.h"

#include <cstdio>
#include <cstring>

#include "ldo.h"
#include "lfunc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

#ifdef TLN_LUA_CHECK_COUNTS
#include <string>
#include <unordered_map>
#include <vector>
#endif

static void freestring(lua_State* L, TString* ts) {
  stringtable* tb = &G(L)->strt;
  if (ts->tsv.prev == nullptr)
    tb->hash[lmod(ts->tsv.hash, tb->size)] = ts->tsv.next;
  else
    ts->tsv.prev->gch.next = ts->tsv.next;
  if (ts->tsv.next) ts->tsv.next->gch.prev = ts->tsv.prev;
  tb->nuse--;
  luaM_free(L, ts, sizestring(ts->tsv.len));
}

// How far the take-apart of a frame has got: the index of the next reference it drops.
static inline uintptr_t progress(const GCObject* o) { return reinterpret_cast<uintptr_t>(o->gch.prev); }
static inline void setprogress(GCObject* o, uintptr_t n) { o->gch.prev = reinterpret_cast<GCObject*>(n); }

static inline void pushframe(global_State* g, GCObject* o, uintptr_t n) {
  o->gch.next = g->releasetop;
  setprogress(o, n);
  g->releasetop = o;
}

// An object whose count just reached 0 leaves its list and goes on the release stack;
// false when nothing was pushed (a string, freed now, or a userdata during the close).
static inline bool enqueue(lua_State* L, GCObject* o) {
  if (o->gch.tt == LUA_TSTRING) {
    freestring(L, gcotots(o));
    return false;
  }
  // While the close runs its finalizers, a userdata stays where it is (on the finalization
  // list or just off it): no second "__gc", the sweep frees it.
  if (o->gch.tt == LUA_TUSERDATA && G(L)->closing) return false;
  luaC_unlink(o);
  pushframe(G(L), o, 0);
  return true;
}

void luaC_decreflater(lua_State* L, GCObject* o) {
  if (--o->gch.refcount == 0) enqueue(L, o);
}

// A reference the top frame gives up: true when it brought its object to 0, which is then
// the new top frame (the current one resumes after it).
static inline bool dropobj(lua_State* L, GCObject* o) { return --o->gch.refcount == 0 && enqueue(L, o); }
static inline bool dropvalue(lua_State* L, const TObject* v) { return iscollectable(v) && dropobj(L, v->value.gc); }

// Puts a userdata back at the head of the userdata list.
static void relinkudata(global_State* g, Udata* u) {
  GCObject* o = obj2gco(u);
  o->gch.prev = reinterpret_cast<GCObject*>(&g->rootudata);
  o->gch.next = g->rootudata;
  if (g->rootudata) g->rootudata->gch.prev = o;
  g->rootudata = o;
}

// After a userdata's finalizer, whose caller held 2 counts on it. More than that means the
// finalizer stored it somewhere: it goes back to the userdata list as finalized (no second
// "__gc"), to be freed when its count next reaches 0; false then. True when it is to be
// freed now.
static bool settleudata(global_State* g, Udata* u) {
  if (u->uv.refcount > 2) {
    u->uv.refcount -= 2;
    relinkudata(g, u);
    return false;
  }
  u->uv.refcount = 0;
  return true;
}

namespace {

// The extent of a finalizer called by a release: its releases work above the interrupted
// release's frames. On an error the userdata is settled as after a normal return, except
// that nothing may run: it goes back on the stack, to be freed by the next release.
class FinalizerScope {
 public:
  FinalizerScope(lua_State* L, Udata* u)
      : m_L(L), m_u(u), m_floor(G(L)->releasefloor), m_releasing(G(L)->releasing) {
    global_State* g = G(L);
    g->releasefloor = g->releasetop;
    g->releasing = 0;
  }
  ~FinalizerScope() {
    global_State* g = G(m_L);
    g->releasefloor = m_floor;
    g->releasing = m_releasing;
    if (!m_done && settleudata(g, m_u)) pushframe(g, obj2gco(m_u), 1);
  }
  void Done() { m_done = true; }
  FinalizerScope(const FinalizerScope&) = delete;
  FinalizerScope& operator=(const FinalizerScope&) = delete;

 private:
  lua_State* m_L;
  Udata* m_u;
  GCObject* m_floor;
  int m_releasing;
  bool m_done = false;
};

// Clears the draining flag when an error leaves the drain; what is still on the stack waits
// for the next release.
struct DrainFlag {
  global_State* g;
  ~DrainFlag() { g->releasing = 0; }
};

}  // namespace

// Runs the finalizer of a userdata taken off the release stack; true when the userdata is
// to be freed now (see settleudata).
static bool finalize(lua_State* L, Udata* u) {
  u->uv.refcount = 2;  // cannot reach 0 again while its finalizer runs
  {
    FinalizerScope scope(L, u);
    luaD_checkstack(L, 4);
    L->top++;
    do1gcTM(L, u);
    L->top--;
    luaC_drainpending(L);  // what the finalizer left waiting
    scope.Done();
  }
  return settleudata(G(L), u);
}

// A closure's reference to an upvalue, given up as dropobj does. An upvalue holding no object
// (an open one's own value is nil) has nothing to release: it is freed at once, without a
// frame.
static inline bool dropupval(lua_State* L, UpVal* uv) {
  if (--uv->refcount != 0) return false;
  if (iscollectable(&uv->value)) return enqueue(L, obj2gco(uv));
  luaC_unlink(obj2gco(uv));
  luaF_freeupval(L, uv);
  return false;
}

// Drops the references of a Lua closure from the n-th on: the environment, the prototype,
// then the upvalues in order. True when one brought its object to 0 (a new top frame); n
// is then where to resume.
[[gnu::always_inline]] static inline bool droplclosure(lua_State* L, LClosure* cl, uintptr_t& n) {
  if (n == 0) {
    n = 1;
    if (dropvalue(L, &cl->g)) return true;
  }
  if (n == 1) {
    n = 2;
    if (cl->p && dropobj(L, obj2gco(cl->p))) return true;
  }
  while (n < 2u + cl->nupvalues) {
    UpVal* uv = cl->upvals[n - 2];
    n++;
    if (uv && dropupval(L, uv)) return true;
  }
  return false;
}

// One step of the top frame o, a Lua closure, from its n-th reference: as takeapart.
static inline void takeapartlclosure(lua_State* L, GCObject* o, uintptr_t n) {
  if (droplclosure(L, &gcotocl(o)->l, n)) {
    setprogress(o, n);
    return;
  }
  G(L)->releasetop = o->gch.next;
  luaF_freeclosure(L, gcotocl(o));
}

// One step of the top frame o: drops its references until one brings an object to 0 (that
// object is then on top, and o resumes later), or frees o when none is left.
static void takeapart(lua_State* L, GCObject* o) {
  global_State* g = G(L);
  uintptr_t n = progress(o);
  switch (o->gch.tt) {
    case LUA_TTABLE: {
      // array values from the last down, then hash entries from the last down (key, then
      // value), then the metatable
      Table* t = gcotoh(o);
      const uintptr_t narray = static_cast<uintptr_t>(t->sizearray);
      if (n < narray) {
        const TObject* const array = t->array;
        for (const TObject* v = array + (narray - n); v != array;) {
          --v;
          if (dropvalue(L, v)) {
            n = narray - static_cast<uintptr_t>(v - array);
            goto resumelater;
          }
        }
        n = narray;
      }
      const uintptr_t nnodes = t->lsizenode > 0 ? static_cast<uintptr_t>(sizenode(t)) : 0;
      const uintptr_t nslots = narray + 2 * nnodes;
      if (n < nslots) {
        // entry e's key is slot narray + 2 * (nnodes - 1 - e), its value the next one
        const uintptr_t k = n - narray;
        Node* const first = t->node;
        Node* node = first + (nnodes - 1 - (k >> 1));
        if (k & 1) goto value;
        for (;;) {
          if (dropvalue(L, gkey(node))) {
            n = narray + 2 * (nnodes - 1 - static_cast<uintptr_t>(node - first)) + 1;
            goto resumelater;
          }
        value:
          if (dropvalue(L, gval(node))) {
            n = narray + 2 * (nnodes - 1 - static_cast<uintptr_t>(node - first)) + 2;
            goto resumelater;
          }
          if (node == first) break;
          --node;
        }
        n = nslots;
      }
      if (n == nslots) {
        n++;
        if (dropobj(L, obj2gco(t->metatable))) goto resumelater;
      }
      g->releasetop = o->gch.next;
      luaH_free(L, t);
      return;
    }
    case LUA_TFUNCTION: {
      Closure* cl = gcotocl(o);
      if (!cl->c.isC) return takeapartlclosure(L, o, n);
      while (n < cl->c.nupvalues) {
        const TObject* v = &cl->c.upvalue[n];
        n++;
        if (dropvalue(L, v)) goto resumelater;
      }
      g->releasetop = o->gch.next;
      luaF_freeclosure(L, cl);
      return;
    }
    case LUA_TUSERDATA: {
      // the finalizer, then the metatable
      Udata* u = gcotou(o);
      if (n == 0) {
        n = 1;
        if (testbit(u->uv.marked, NOTFINALIZEDBIT)) {
          u->uv.marked &= static_cast<lu_byte>(~bitmask(NOTFINALIZEDBIT));  // finalized from now on
          if (fasttm(L, u->uv.metatable, TM_GC) != nullptr) {
            g->releasetop = o->gch.next;  // off the stack while code runs
            if (!finalize(L, u)) return;
            pushframe(g, o, 1);
          }
        }
      }
      if (n == 1) {
        n = 2;
        if (dropobj(L, obj2gco(u->uv.metatable))) goto resumelater;
      }
      g->releasetop = o->gch.next;
      luaM_free(L, u, sizeudata(u->uv.len));
      return;
    }
    case LUA_TTHREAD: {
      // its open upvalues closed first (each keeps the value of its slot), then the globals
      // and every slot of the buffer (stale ones above the top hold counted values too)
      lua_State* L1 = gcototh(o);
      if (n == 0) {
        n = 1;
        luaF_close(L1, L1->stack);
      }
      if (n == 1) {
        n = 2;
        if (dropvalue(L, gt(L1))) goto resumelater;
      }
      while (n < 2u + static_cast<uintptr_t>(L1->stacksize)) {
        const TObject* v = &L1->stack[n - 2];
        n++;
        if (dropvalue(L, v)) goto resumelater;
      }
      g->releasetop = o->gch.next;
      luaE_freethread(L, L1);
      return;
    }
    case LUA_TPROTO: {
      // the source name, the constants, the nested prototypes, the upvalue names, the
      // local-variable names
      Proto* f = gcotop(o);
      if (n == 0) {
        n = 1;
        if (f->source && dropobj(L, obj2gco(f->source))) goto resumelater;
      }
      uintptr_t first = 1;
      for (uintptr_t end = first + static_cast<uintptr_t>(f->sizek); n < end;) {
        const TObject* v = &f->k[n - first];
        n++;
        if (dropvalue(L, v)) goto resumelater;
      }
      first += static_cast<uintptr_t>(f->sizek);
      for (uintptr_t end = first + static_cast<uintptr_t>(f->sizep); n < end;) {
        Proto* p = f->p[n - first];
        n++;
        if (p && dropobj(L, obj2gco(p))) goto resumelater;
      }
      first += static_cast<uintptr_t>(f->sizep);
      for (uintptr_t end = first + static_cast<uintptr_t>(f->sizeupvalues); n < end;) {
        TString* name = f->upvalues[n - first];
        n++;
        if (name && dropobj(L, obj2gco(name))) goto resumelater;
      }
      first += static_cast<uintptr_t>(f->sizeupvalues);
      for (uintptr_t end = first + static_cast<uintptr_t>(f->sizelocvars); n < end;) {
        TString* name = f->locvars[n - first].varname;
        n++;
        if (name && dropobj(L, obj2gco(name))) goto resumelater;
      }
      g->releasetop = o->gch.next;
      luaF_freeproto(L, f);
      return;
    }
    case LUA_TUPVAL: {
      UpVal* uv = gcotouv(o);
      if (n == 0) {
        n = 1;
        if (dropvalue(L, &uv->value)) goto resumelater;
      }
      g->releasetop = o->gch.next;
      luaF_freeupval(L, uv);
      return;
    }
    default:
      g->releasetop = o->gch.next;
      return;
  }
resumelater:
  setprogress(o, n);
}

void luaC_drainpending(lua_State* L) {
  global_State* g = G(L);
  if (g->releasing || g->releasetop == g->releasefloor) return;
  g->releasing = 1;
  DrainFlag flag{g};
  GCObject* o;
  while ((o = g->releasetop) != g->releasefloor) takeapart(L, o);
}

void luaC_releaseobj(lua_State* L, GCObject* o) {
  if (!enqueue(L, o)) return;
  // A Lua closure, now the top frame, is taken apart here as the drain would first (no code
  // runs while it drops its references); the drain then has work only when a drop pushed a
  // frame or others were waiting below.
  if (o->gch.tt == LUA_TFUNCTION && !gcotocl(o)->c.isC) takeapartlclosure(L, o, 0);
  luaC_checkpending(L);
}

void do1gcTM(lua_State* L, Udata* udata) {
  L->top++;  // a gap that stays untouched
  const TObject* tm = fasttm(L, udata->uv.metatable, TM_GC);
  if (tm != nullptr) {
    luaD_checkstack(L, 2);
    L->top += 2;
    // Counted stores, with the slots' stale values released later: nothing may run before
    // the call is set up.
    const TObject oldf = L->top[-2];
    const TObject olda = L->top[-1];
    luaC_incvalue(tm);
    rawsetobj(L->top - 2, tm);
    luaC_incref(obj2gco(udata));
    L->top[-1].tt = LUA_TUSERDATA;
    L->top[-1].value.gc = obj2gco(udata);
    luaC_releaselater(L, &oldf);
    luaC_releaselater(L, &olda);
    luaC_checkpending(L);  // the call is set up: what the slots held may go now
    luaD_call(L, L->top - 2, 0);
  }
  L->top--;
}

size_t luaC_separateudata(lua_State* L) {
  global_State* g = G(L);
  size_t deadmem = 0;
  GCObject* collected = nullptr;  // to collect udata with gc event
  GCObject** lastcollected = &collected;
  GCObject* curr = g->rootudata;
  while (curr != nullptr) {
    GCObject* next = curr->gch.next;
    Udata* u = gcotou(curr);
    if (!testbit(curr->gch.marked, FIXEDBIT) && testbit(curr->gch.marked, NOTFINALIZEDBIT)) {
      if (fasttm(L, u->uv.metatable, TM_GC) == nullptr) {  // no gc action: finalized already
        curr->gch.marked &= static_cast<lu_byte>(~bitmask(NOTFINALIZEDBIT));
      } else {
        deadmem += sizeudata(u->uv.len);
        luaC_unlink(curr);
        curr->gch.next = nullptr;
        *lastcollected = curr;  // keep the order
        lastcollected = &curr->gch.next;
      }
    }
    curr = next;
  }
  // insert collected udata with gc event into the finalization list
  *lastcollected = g->tmudata;
  g->tmudata = collected;
  return deadmem;
}

void luaC_callGCTM(lua_State* L) {
  global_State* g = G(L);
  const lu_byte oldah = L->allowhook;
  L->allowhook = 0;  // stop debug hooks during GC tag methods
  luaD_checkstack(L, 1);
  L->top++;  // reserve space to keep udata while it runs its gc method
  while (g->tmudata != nullptr) {
    GCObject* o = g->tmudata;
    Udata* udata = gcotou(o);
    g->tmudata = udata->uv.next;  // remove udata from the finalization list
    relinkudata(g, udata);        // and return it to the userdata list
    setuvalue(L, L->top - 1, udata);  // keep a reference to it
    udata->uv.marked &= static_cast<lu_byte>(~bitmask(NOTFINALIZEDBIT));
    do1gcTM(L, udata);
  }
  L->top--;
  L->allowhook = oldah;  // restore hooks
}

// Frees an object's memory without releasing what it references (the close).
static void freeobj(lua_State* L, GCObject* o) {
  switch (o->gch.tt) {
    case LUA_TSTRING:
      G(L)->strt.nuse--;
      luaM_free(L, o, sizestring(gcotots(o)->tsv.len));
      break;
    case LUA_TTABLE:
      luaH_free(L, gcotoh(o));
      break;
    case LUA_TFUNCTION:
      luaF_freeclosure(L, gcotocl(o));
      break;
    case LUA_TUSERDATA:
      luaM_free(L, o, sizeudata(gcotou(o)->uv.len));
      break;
    case LUA_TTHREAD: {
      // A suspended thread's open upvalues go with it, as memory only: the values they
      // would keep may be freed already.
      lua_State* L1 = gcototh(o);
      GCObject* uv = L1->openupval;
      while (uv) {
        GCObject* next = uv->gch.next;
        luaF_freeupval(L, gcotouv(uv));
        uv = next;
      }
      L1->openupval = nullptr;
      luaE_freethread(L, L1);
      break;
    }
    case LUA_TPROTO:
      luaF_freeproto(L, gcotop(o));
      break;
    case LUA_TUPVAL:
      luaF_freeupval(L, gcotouv(o));
      break;
    default:
      break;
  }
}

static void freelist(lua_State* L, GCObject** head) {
  GCObject* o = *head;
  while (o) {
    GCObject* next = o->gch.next;
    *head = next;  // unlink: the successor becomes the first
    if (next) next->gch.prev = reinterpret_cast<GCObject*>(head);
    freeobj(L, o);
    o = next;
  }
}

void luaC_sweep(lua_State* L, int all) {
  if (!all) return;  // no partial sweep in this machine
  global_State* g = G(L);
  freelist(L, &g->rootudata);
  freelist(L, &g->tmudata);
  // strings
  stringtable* tb = &g->strt;
  for (int i = 0; i < tb->size; i++) {
    GCObject* o = tb->hash[i];
    while (o) {
      GCObject* next = o->gch.next;
      tb->hash[i] = next;
      if (next) next->gch.prev = nullptr;
      freeobj(L, o);
      o = next;
    }
  }
  freelist(L, &g->rootgc);
  // objects still on the release stack after an error cut a release short
  GCObject* o = g->releasetop;
  g->releasetop = g->releasefloor = nullptr;
  while (o) {
    GCObject* next = o->gch.next;
    freeobj(L, o);
    o = next;
  }
}

lu_mem luaC_objsize(GCObject* o) {
  switch (o->gch.tt) {
    case LUA_TSTRING:
      return sizestring(gcotots(o)->tsv.len);
    case LUA_TTABLE:
      return luaH_size(gcotoh(o));
    case LUA_TFUNCTION: {
      Closure* c = gcotocl(o);
      return cast(lu_mem, c->c.isC ? sizeCclosure(c->c.nupvalues) : sizeLclosure(c->l.nupvalues));
    }
    case LUA_TUSERDATA:
      return sizeudata(gcotou(o)->uv.len);
    case LUA_TTHREAD: {
      lua_State* L1 = gcototh(o);
      return sizeof(lua_State) + cast(lu_mem, L1->stacksize) * sizeof(TObject) +
             cast(lu_mem, L1->size_ci) * sizeof(CallInfo);
    }
    case LUA_TPROTO: {
      Proto* f = gcotop(o);
      return sizeof(Proto) + cast(lu_mem, f->sizecode) * sizeof(Instruction) +
             cast(lu_mem, f->sizep) * sizeof(Proto*) + cast(lu_mem, f->sizek) * sizeof(TObject) +
             cast(lu_mem, f->sizelineinfo) * sizeof(int) + cast(lu_mem, f->sizelocvars) * sizeof(LocVar) +
             cast(lu_mem, f->sizeupvalues) * sizeof(TString*);
    }
    case LUA_TUPVAL:
      return sizeof(UpVal);
    default:
      return 0;
  }
}

#ifdef TLN_LUA_CHECK_COUNTS
// ---------------------------------------------------------------------------
// Count checker: recounts the holders of every object and compares with the counts.

namespace {

const char* const kTypeNames[] = {"string", "table", "function", "userdata", "thread", "proto", "upval"};

struct Checker {
  lua_State* L;
  std::unordered_map<GCObject*, long> expected;  // every listed object -> holders + pins
  std::vector<std::string> problems;
  int mismatches = 0;

  void Problem(const std::string& text) {
    ++mismatches;
    if (problems.size() < 16) problems.push_back(text);
  }
  static std::string Describe(GCObject* o) {
    char buf[160];
    const int tt = o->gch.tt;
    const char* name = (tt >= LUA_TSTRING && tt <= LUA_TUPVAL) ? kTypeNames[tt - LUA_TSTRING] : "?";
    if (tt == LUA_TSTRING)
      snprintf(buf, sizeof buf, "%s \"%.40s\" at %p", name, getstr(gcotots(o)), static_cast<void*>(o));
    else
      snprintf(buf, sizeof buf, "%s at %p", name, static_cast<void*>(o));
    return buf;
  }

  // A list whose previous-object fields must form a chain back to its head cell.
  void List(GCObject** head, const char* what, bool strings) {
    GCObject* expectprev = strings ? nullptr : reinterpret_cast<GCObject*>(head);
    long n = 0;
    for (GCObject* o = *head; o; o = o->gch.next) {
      if (o->gch.prev != expectprev) Problem(std::string("broken previous-object link in ") + what + ": " + Describe(o));
      if (expected.count(o)) Problem(std::string("object listed twice: ") + Describe(o));
      expected[o] = 0;
      expectprev = o;
      if (++n > 100000000) {
        Problem(std::string("endless list ") + what);
        break;
      }
    }
  }

  void Hold(GCObject* o, const char* holder) {
    auto it = expected.find(o);
    if (it == expected.end()) {
      Problem(std::string("held object in no list (") + holder + ") at " + std::to_string(reinterpret_cast<uintptr_t>(o)));
      return;
    }
    it->second++;
  }
  void HoldValue(const TObject* v, const char* holder) {
    if (iscollectable(v)) Hold(gcvalue(v), holder);
  }

  void Thread(lua_State* L1) {
    HoldValue(gt(L1), "thread globals");
    for (int i = 0; i < L1->stacksize; i++) HoldValue(&L1->stack[i], "stack slot");
  }

  void Holders(GCObject* o) {
    switch (o->gch.tt) {
      case LUA_TTABLE: {
        Table* t = gcotoh(o);
        for (int i = 0; i < t->sizearray; i++) HoldValue(&t->array[i], "table array");
        if (t->node != G(L)->dummynode) {
          for (int i = 0; i < sizenode(t); i++) {
            HoldValue(gkey(gnode(t, i)), "table key");
            HoldValue(gval(gnode(t, i)), "table value");
          }
        }
        Hold(obj2gco(t->metatable), "table metatable");
        break;
      }
      case LUA_TUSERDATA:
        Hold(obj2gco(gcotou(o)->uv.metatable), "userdata metatable");
        break;
      case LUA_TFUNCTION: {
        Closure* cl = gcotocl(o);
        if (cl->c.isC) {
          for (int i = 0; i < cl->c.nupvalues; i++) HoldValue(&cl->c.upvalue[i], "C upvalue");
        } else {
          HoldValue(&cl->l.g, "closure environment");
          if (cl->l.p) Hold(obj2gco(cl->l.p), "closure prototype");
          for (int i = 0; i < cl->l.nupvalues; i++)
            if (cl->l.upvals[i]) Hold(obj2gco(cl->l.upvals[i]), "closure upvalue");
        }
        break;
      }
      case LUA_TTHREAD:
        Thread(gcototh(o));
        break;
      case LUA_TPROTO: {
        Proto* f = gcotop(o);
        if (f->source) Hold(obj2gco(f->source), "prototype source");
        for (int i = 0; i < f->sizek; i++) HoldValue(&f->k[i], "prototype constant");
        for (int i = 0; i < f->sizep; i++)
          if (f->p[i]) Hold(obj2gco(f->p[i]), "nested prototype");
        for (int i = 0; i < f->sizeupvalues; i++)
          if (f->upvalues[i]) Hold(obj2gco(f->upvalues[i]), "upvalue name");
        for (int i = 0; i < f->sizelocvars; i++)
          if (f->locvars[i].varname) Hold(obj2gco(f->locvars[i].varname), "local name");
        break;
      }
      case LUA_TUPVAL:
        HoldValue(&gcotouv(o)->value, "upvalue value");
        break;
      default:
        break;
    }
  }
};

}  // namespace

int luaC_checkcounts(lua_State* L, char* report, size_t reportsize) {
  luaC_drainpending(L);
  global_State* g = G(L);
  Checker c{L, {}, {}, 0};
  if (g->releasetop) c.Problem("objects wait on the release stack");
  c.List(&g->rootgc, "root list", false);
  c.List(&g->rootudata, "userdata list", false);
  for (int i = 0; i < g->strt.size; i++) c.List(&g->strt.hash[i], "string chain", true);
  // open upvalues of every thread
  std::vector<lua_State*> threads{g->mainthread};
  for (GCObject* o = g->rootgc; o; o = o->gch.next)
    if (o->gch.tt == LUA_TTHREAD) threads.push_back(gcototh(o));
  for (lua_State* L1 : threads) c.List(&L1->openupval, "open upvalues", false);
  // the finalization list keeps no previous-object fields
  for (GCObject* o = g->tmudata; o; o = o->gch.next) c.expected[o] = 0;

  // holders
  std::vector<GCObject*> all;
  all.reserve(c.expected.size());
  for (auto& e : c.expected) all.push_back(e.first);
  for (GCObject* o : all) c.Holders(o);
  c.Thread(g->mainthread);
  c.HoldValue(&g->_registry, "registry");
  c.HoldValue(&g->_defaultmeta, "default metatable");
  c.HoldValue(gkey(g->dummynode), "shared empty entry");
  c.HoldValue(gval(g->dummynode), "shared empty entry");
  // pins
  if (ttistable(&g->_defaultmeta)) c.Hold(gcvalue(&g->_defaultmeta), "pin");
  if (ttistable(&g->_registry)) c.Hold(gcvalue(&g->_registry), "pin");
  if (ttistable(gt(g->mainthread))) c.Hold(gcvalue(gt(g->mainthread)), "pin");
  long nstrings = 0;
  for (int i = 0; i < g->strt.size; i++)
    for (GCObject* o = g->strt.hash[i]; o; o = o->gch.next) {
      nstrings++;
      if (testbit(o->gch.marked, FIXEDBIT)) c.Hold(o, "pin");
    }
  if (nstrings != static_cast<long>(g->strt.nuse)) c.Problem("string count differs from the strings in the table");

  for (GCObject* o : all) {
    const long want = c.expected[o];
    if (want != o->gch.refcount)
      c.Problem(Checker::Describe(o) + ": count " + std::to_string(o->gch.refcount) + ", holders " + std::to_string(want));
  }
  if (report && reportsize > 0) {
    std::string text;
    for (const std::string& p : c.problems) text += p + "\n";
    if (c.mismatches > static_cast<int>(c.problems.size())) text += "...\n";
    strncpy(report, text.c_str(), reportsize - 1);
    report[reportsize - 1] = '\0';
  }
  return c.mismatches;
}
#endif
