// Object lists, the release of objects whose count reached 0, finalizers, and the close.
//
// Releasing is iterative: an object whose count reaches 0 is unlinked from its list and
// queued on the global pending list (its next-object field links the queue); the outermost
// release takes queued objects apart one by one, and whatever their releases bring to 0
// joins the queue. A chain of a million sole references is freed in constant C stack.
// Strings hold nothing, so they are freed at once.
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

void luaC_link(lua_State* L, GCObject* o, lu_byte tt) {
  global_State* g = G(L);
  o->gch.next = g->rootgc;
  o->gch.prev = reinterpret_cast<GCObject*>(&g->rootgc);
  if (g->rootgc) g->rootgc->gch.prev = o;
  g->rootgc = o;
  o->gch.marked = 0;
  o->gch.tt = tt;
}

void luaC_unlink(GCObject* o) {
  o->gch.prev->gch.next = o->gch.next;
  if (o->gch.next) o->gch.next->gch.prev = o->gch.prev;
}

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

static void pushpending(global_State* g, GCObject* o) {
  o->gch.next = nullptr;
  o->gch.prev = nullptr;
  if (g->pendingtail)
    g->pendingtail->gch.next = o;
  else
    g->pending = o;
  g->pendingtail = o;
}

// An object whose count just reached 0 leaves its list and waits to be taken apart.
static void enqueue(lua_State* L, GCObject* o) {
  global_State* g = G(L);
  switch (o->gch.tt) {
    case LUA_TSTRING:
      freestring(L, gcotots(o));
      return;
    case LUA_TUSERDATA:
      // While the close runs its finalizers, a userdata stays where it is (on the
      // finalization list or just off it): no second "__gc", the sweep frees it.
      if (g->closing) return;
      luaC_unlink(o);
      break;
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
    case LUA_TPROTO:
    case LUA_TUPVAL:
      luaC_unlink(o);
      break;
    default:
      return;
  }
  pushpending(g, o);
}

void luaC_decreflater(lua_State* L, GCObject* o) {
  if (--o->gch.refcount == 0) enqueue(L, o);
}

// Puts a userdata back at the head of the userdata list.
static void relinkudata(global_State* g, Udata* u) {
  GCObject* o = obj2gco(u);
  o->gch.prev = reinterpret_cast<GCObject*>(&g->rootudata);
  o->gch.next = g->rootudata;
  if (g->rootudata) g->rootudata->gch.prev = o;
  g->rootudata = o;
}

static void freeudata(lua_State* L, Udata* u) {
  Table* mt = u->uv.metatable;
  luaM_free(L, u, sizeudata(u->uv.len));
  luaC_decref(L, obj2gco(mt));
}

// After a userdata's finalizer: the release routine held 2 counts. More than that means
// the finalizer stored it somewhere: it goes back to the userdata list as finalized (no
// second "__gc") and is freed when its count next reaches 0. Exactly 2: freed now, or (on
// an error path, where nothing may run) queued for freeing.
static void settleudata(lua_State* L, Udata* u, bool canfree) {
  if (u->uv.refcount > 2) {
    u->uv.refcount -= 2;
    relinkudata(G(L), u);
  } else {
    u->uv.refcount = 0;
    if (canfree)
      freeudata(L, u);
    else
      pushpending(G(L), obj2gco(u));
  }
}

namespace {

// Settles a userdata whose finalizer raised an error (the error goes on).
struct FinalizerHold {
  lua_State* L;
  Udata* u;
  bool done;
  ~FinalizerHold() {
    if (!done) settleudata(L, u, false);
  }
};

// Clears the draining flag when an error leaves the drain; what is still queued waits for
// the next release.
struct DrainFlag {
  global_State* g;
  ~DrainFlag() { g->releasing = 0; }
};

}  // namespace

static void takeapart(lua_State* L, GCObject* o) {
  switch (o->gch.tt) {
    case LUA_TTABLE: {
      Table* t = gcotoh(o);
      for (int i = t->sizearray - 1; i >= 0; i--) luaC_release(L, &t->array[i]);
      if (t->lsizenode > 0) {
        for (int i = sizenode(t) - 1; i >= 0; i--) {
          Node* n = gnode(t, i);
          luaC_release(L, gkey(n));
          luaC_release(L, gval(n));
        }
      }
      Table* mt = t->metatable;
      luaH_free(L, t);
      luaC_decref(L, obj2gco(mt));
      break;
    }
    case LUA_TFUNCTION: {
      Closure* cl = gcotocl(o);
      if (cl->c.isC) {
        for (int i = 0; i < cl->c.nupvalues; i++) luaC_release(L, &cl->c.upvalue[i]);
      } else {
        luaC_release(L, &cl->l.g);
        if (cl->l.p) luaC_decref(L, obj2gco(cl->l.p));
        for (int i = 0; i < cl->l.nupvalues; i++)
          if (cl->l.upvals[i]) luaC_decref(L, obj2gco(cl->l.upvals[i]));
      }
      luaF_freeclosure(L, cl);
      break;
    }
    case LUA_TUSERDATA: {
      Udata* u = gcotou(o);
      if (testbit(u->uv.marked, NOTFINALIZEDBIT)) {
        u->uv.marked &= static_cast<lu_byte>(~bitmask(NOTFINALIZEDBIT));  // finalized from now on
        if (fasttm(L, u->uv.metatable, TM_GC) != nullptr) {
          u->uv.refcount = 2;  // cannot reach 0 again while its finalizer runs
          FinalizerHold hold{L, u, false};
          luaD_checkstack(L, 4);
          L->top++;
          do1gcTM(L, u);
          L->top--;
          hold.done = true;
          settleudata(L, u, true);
          break;
        }
      }
      freeudata(L, u);
      break;
    }
    case LUA_TTHREAD: {
      lua_State* L1 = gcototh(o);
      luaF_close(L1, L1->stack);  // each open upvalue keeps the value of its slot
      luaC_release(L, gt(L1));
      // Every slot of the buffer holds a counted value (stale ones above the top too).
      for (int i = 0; i < L1->stacksize; i++) luaC_release(L, &L1->stack[i]);
      luaE_freethread(L, L1);
      break;
    }
    case LUA_TPROTO: {
      Proto* f = gcotop(o);
      if (f->source) luaC_decref(L, obj2gco(f->source));
      for (int i = 0; i < f->sizek; i++) luaC_release(L, &f->k[i]);
      for (int i = 0; i < f->sizep; i++)
        if (f->p[i]) luaC_decref(L, obj2gco(f->p[i]));
      for (int i = 0; i < f->sizeupvalues; i++)
        if (f->upvalues[i]) luaC_decref(L, obj2gco(f->upvalues[i]));
      for (int i = 0; i < f->sizelocvars; i++)
        if (f->locvars[i].varname) luaC_decref(L, obj2gco(f->locvars[i].varname));
      luaF_freeproto(L, f);
      break;
    }
    case LUA_TUPVAL: {
      UpVal* uv = gcotouv(o);
      const TObject v = uv->value;
      luaF_freeupval(L, uv);
      luaC_release(L, &v);
      break;
    }
    default:
      break;
  }
}

void luaC_drainpending(lua_State* L) {
  global_State* g = G(L);
  if (g->releasing || g->pending == nullptr) return;
  g->releasing = 1;
  DrainFlag flag{g};
  while (g->pending) {
    GCObject* o = g->pending;
    g->pending = o->gch.next;
    if (g->pending == nullptr) g->pendingtail = nullptr;
    takeapart(L, o);
  }
}

void luaC_releaseobj(lua_State* L, GCObject* o) {
  enqueue(L, o);
  luaC_drainpending(L);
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
  // objects still waiting after an error cut a release short
  GCObject* o = g->pending;
  g->pending = g->pendingtail = nullptr;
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
  if (g->pending) c.Problem("objects wait on the pending list");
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
