// The engine door (lengine.h): the machine's own reads and writes that its users need, so that
// they never see its structures.
#include "lengine.h"

#include <cstdlib>

#include "lapi.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"
#include "ltable.h"
#include "ltm.h"

namespace {

// ValueAt of an index that is not positive, kept out of line so that the callers' common case
// (a positive index) stays short.
[[gnu::noinline]] TObject* ValueAtOther(lua_State* L, int idx) {
  if (idx > LUA_REGISTRYINDEX) return -idx <= L->top - L->base ? L->top + idx : nullptr;
  if (idx == LUA_GLOBALSINDEX) return gt(L);
  return luaA_index(L, idx);
}

// The value at an index, or null for no value (at or above the top, or an upvalue beyond the
// function's count).
inline TObject* ValueAt(lua_State* L, int idx) {
  if (idx > 0) [[likely]] {
    TObject* o = L->base + (idx - 1);
    return o < L->top ? o : nullptr;
  }
  return ValueAtOther(L, idx);
}

// t[key] read raw, or null when it is nil and t has a metatable of its own.
inline const TObject* RawGetKey(lua_State* L, Table* h, const void* key) {
  const TObject* v = luaH_getstr(h, static_cast<TString*>(const_cast<void*>(key)));
  return ttisnil(v) && h->metatable != defaultmeta(L) ? nullptr : v;
}

Udata* UdataAt(lua_State* L, int idx) {
  const TObject* o = ValueAt(L, idx);
  return o && ttisuserdata(o) ? uvalue(o) : nullptr;
}

// Pushes a value whose count the caller has raised already.
void PushCounted(lua_State* L, const TObject& held) {
  const TObject old = *L->top;
  rawsetobj(L->top, &held);
  L->top++;
  luaC_release(L, &old);
}

// Pushes v: its count is raised before the slot is written, so it stays whatever the release
// of the slot's old content runs.
void PushHeld(lua_State* L, const TObject* v) {
  const TObject held = *v;
  luaC_incvalue(&held);
  PushCounted(L, held);
}

// What lua_pcallhandler's protected call runs.
struct CallArgs {
  StkId func;
  int nresults;
};

void CallFunction(lua_State* L, void* ud) {
  const CallArgs* c = static_cast<const CallArgs*>(ud);
  luaD_call(L, c->func, c->nresults);
}

lua_FreeCodeHook g_freeCodeHook = nullptr;

void ForwardFreedProto(lua_State* L, const Proto* f) {
  if (g_freeCodeHook) g_freeCodeHook(L, f->code);
}

void* LibcRealloc(void* block, size_t size) { return std::realloc(block, size); }
void LibcFree(void* block) { std::free(block); }
int LibcRand() { return std::rand(); }
void LibcSRand(unsigned seed) { std::srand(seed); }

constinit lua_Host g_host{&LibcRealloc, &LibcFree, &LibcRand, &LibcSRand};

}  // namespace

LUA_API int lua_enginetype(lua_State* L, int idx) {
  const TObject* o = ValueAt(L, idx);
  if (!o) return LUA_TNONE;
  if (ttisuserdata(o)) {
    const int tag = uvalue(o)->uv.enginetag;
    return tag ? tag : LUA_TUSERDATA;
  }
  return ttype(o);
}

LUA_API int lua_setenginetag(lua_State* L, int idx, int tag) {
  Udata* u = UdataAt(L, idx);
  if (!u) return 0;
  u->uv.enginetag = static_cast<lu_int16>(tag);
  return 1;
}

LUA_API void* lua_newenginedata(lua_State* L, size_t size, int tag) {
  void* block = lua_newuserdata(L, size);
  uvalue(L->top - 1)->uv.enginetag = static_cast<lu_int16>(tag);
  return block;
}

LUA_API void* lua_toengineblock(lua_State* L, int idx, int tag, size_t size) {
  Udata* u = UdataAt(L, idx);
  if (!u || u->uv.enginetag != tag || u->uv.len < size) return nullptr;
  return udatablock(u);
}

LUA_API const void* lua_stateid(lua_State* L) { return G(L); }

LUA_API lua_State* lua_mainthread(lua_State* L) { return G(L)->mainthread; }

LUA_API int lua_getrefcount(lua_State* L, int idx) {
  const TObject* o = ValueAt(L, idx);
  return o && iscollectable(o) ? static_cast<int>(gch(gcvalue(o))->refcount) : 0;
}

LUA_API const void* lua_getfunccode(lua_State* L, const lua_Debug* ar) {
  const CallInfo* ci = L->base_ci + ar->i_ci;
  const Closure* cl = clvalue(ci->base - 1);
  if (cl->c.isC) return reinterpret_cast<const void*>(cl->c.f);
  return cl->l.p->code;
}

LUA_API int lua_getcalldepth(lua_State* L) { return static_cast<int>(L->ci - L->base_ci); }

LUA_API size_t lua_getgcbytes(lua_State* L) { return G(L)->nblocks; }

LUA_API void lua_setinterruptflag(lua_State* L, const std::atomic<int>* flag) {
  G(L)->interrupt = flag ? flag : &luaE_nointerrupt;
}

LUA_API lua_FreeCodeHook lua_setfreecodehook(lua_FreeCodeHook fn) {
  const lua_FreeCodeHook old = g_freeCodeHook;
  g_freeCodeHook = fn;
  luaF_protofreehook = fn ? &ForwardFreedProto : nullptr;
  return old;
}

LUA_API void lua_memerror(lua_State* L) { luaD_throw(L, LUA_ERRMEM); }

LUA_API const void* lua_tokey(lua_State* L, int idx) {
  const TObject* o = ValueAt(L, idx);
  return o && ttisstring(o) ? tsvalue(o) : nullptr;
}

LUA_API int lua_rawgetkey(lua_State* L, int idx, const void* key, int dest) {
  const TObject* t = ValueAt(L, idx);
  if (!t || !ttistable(t)) return LUA_TNONE;
  const TObject* v = RawGetKey(L, hvalue(t), key);
  if (!v) return LUA_TNONE;
  const int type = ttype(v);
  if (dest == 0) {
    PushHeld(L, v);
  } else {
    // The slot's old content (the table itself, perhaps) is released after the copy is made.
    setobj(L, dest > 0 ? L->base + (dest - 1) : luaA_index(L, dest), v);
  }
  return type;
}

LUA_API int lua_rawgetpath(lua_State* L, int idx, const void* const* keys, int n) {
  const TObject* v = ValueAt(L, idx);
  for (int i = 0; v && i < n; ++i) v = ttistable(v) ? RawGetKey(L, hvalue(v), keys[i]) : nullptr;
  if (!v) return LUA_TNONE;
  PushHeld(L, v);
  return ttype(v);
}

LUA_API int lua_getnumber(lua_State* L, int idx, lua_Number* n) {
  const TObject* o = ValueAt(L, idx);
  if (!o || !ttisnumber(o)) return 0;
  *n = nvalue(o);
  return 1;
}

namespace {

// The sub-table t[n], or null when that is no table.
[[gnu::always_inline]] inline Table* SubTable(Table* h, int n) {
  const TObject* sub =
      static_cast<unsigned>(n) - 1u < static_cast<unsigned>(h->sizearray) ? &h->array[n - 1] : luaH_getnum(h, n);
  return ttistable(sub) ? hvalue(sub) : nullptr;
}

// s[key] as a non-raw read sees it when that needs no metamethod (nil included); null when the
// key is absent and s's metatable has an "__index".
[[gnu::always_inline]] inline const TObject* PlainGet(lua_State* L, Table* s, const TObject* key) {
  const TObject* v = ttisstring(key) ? luaH_getstr(s, tsvalue(key)) : luaH_get(s, key);
  if (!ttisnil(v) || fasttm(L, s->metatable, TM_INDEX) == nullptr) return v;
  return nullptr;
}

// Pushes count nils, then found: held before the nils go in, as their pushes release old
// slots, which may run code.
[[gnu::always_inline]] inline void PushAfterNils(lua_State* L, int count, const TObject* found) {
  const TObject held = *found;
  luaC_incvalue(&held);
  for (int i = 0; i < count; ++i) {
    setnilvalue(L, L->top);
    L->top++;
  }
  PushCounted(L, held);
}

// lua_pushfieldin, inline in each door operation that reads fields so.
[[gnu::always_inline]] inline int PushFieldIn(lua_State* L, const void* t, int first, int last, int keyidx) {
  Table* h = static_cast<Table*>(const_cast<void*>(t));
  const TObject* key = ValueAt(L, keyidx);
  if (!key) key = &luaO_nilobject;
  // Every table is read before anything is pushed, so a failed read pushes nothing.
  const TObject* found = nullptr;
  int at = first;
  for (; at <= last; ++at) {
    Table* s = SubTable(h, at);
    if (!s) return LUA_TNONE;
    const TObject* v = PlainGet(L, s, key);
    if (!v) return LUA_TNONE;
    if (!ttisnil(v)) {
      found = v;
      break;
    }
  }
  if (!found) {
    for (int i = first; i <= last; ++i) lua_pushnil(L);
    return 0;
  }
  PushAfterNils(L, at - first, found);
  return at;
}

}  // namespace

LUA_API int lua_pushfieldin(lua_State* L, const void* t, int first, int last, int keyidx) {
  return PushFieldIn(L, t, first, last, keyidx);
}

namespace {

// The protected call of the function below the nargs arguments at the top, with the global of
// key (read raw) as the error handler when that is a function, stored first into slot (null:
// none, the call runs without a handler then).
[[gnu::always_inline]] inline int CallWithHandler(lua_State* L, int nargs, int nresults, TObject* slot,
                                                  const void* key) {
  ptrdiff_t errfunc = 0;
  if (slot && key && ttistable(gt(L))) {
    const TObject* v = luaH_getstr(hvalue(gt(L)), static_cast<TString*>(const_cast<void*>(key)));
    if (ttisfunction(v)) {
      // Places are taken as offsets: releasing the slot's old content may run code that
      // moves the stack.
      errfunc = savestack(L, slot);
      setobj(L, slot, v);
    }
  }
  CallArgs c{L->top - (nargs + 1), nresults};
  return luaD_pcall(L, &CallFunction, &c, savestack(L, c.func), errfunc);
}

// Calls the function at the top with one argument, a copy of self (nil for null), and one
// result, protected, with key's handler stored into the slot below slots below the function
// (0: none): the call's status.
[[gnu::always_inline]] inline int CallWithSelf(lua_State* L, const TObject* self, int below, const void* key) {
  PushHeld(L, self ? self : &luaO_nilobject);
  return CallWithHandler(L, 1, 1, below > 0 ? L->top - 2 - below : nullptr, key);
}

// lua_pushfieldcall, inline in the door operations that call getters so.
[[gnu::always_inline]] inline int PushFieldCall(lua_State* L, const void* t, int first, int last, int keyidx,
                                                int selfidx, const void* key) {
  const int at = PushFieldIn(L, t, first, last, keyidx);
  if (at != last || at <= 0 || !ttisfunction(L->top - 1)) return at;
  // The nil pushed for table first is the handler's slot.
  const int status = CallWithSelf(L, ValueAt(L, selfidx), at - first, key);
  return status == 0 ? at : LUA_TNONE - status;
}

// lua_returnfrom's frame close.
[[gnu::always_inline]] inline void CloseFrame(lua_State* L, lua_CFunction fn) {
  const TObject* func = L->base - 1;
  if (L->ci->top > L->top && ttisfunction(func) && clvalue(func)->c.isC && clvalue(func)->c.f == fn)
    L->ci->top = L->top;
}

}  // namespace

LUA_API int lua_pcallhandler(lua_State* L, int nargs, int nresults, int slot, const void* key) {
  TObject* s = slot > 0 && L->base + (slot - 1) < L->top - (nargs + 1) ? L->base + (slot - 1) : nullptr;
  return CallWithHandler(L, nargs, nresults, s, key);
}

LUA_API int lua_pushfieldcall(lua_State* L, const void* t, int first, int last, int keyidx, int selfidx,
                              const void* key) {
  return PushFieldCall(L, t, first, last, keyidx, selfidx, key);
}

LUA_API int lua_returnfrom(lua_State* L, lua_CFunction fn, int nresults) {
  CloseFrame(L, fn);
  return nresults;
}

namespace {

// Argument 2, the key of "__index", or nil when there is none.
inline const TObject* IndexKey(lua_State* L) { return L->base + 1 < L->top ? L->base + 1 : &luaO_nilobject; }

// lua_engineindex past the methods table, the sub-table [1] of the class table h, which does
// not hold the key: the getters.
[[gnu::noinline]] int EngineIndexGetter(lua_State* L, const lua_EngineIndex* step, Table* h) {
  if (fasttm(L, SubTable(h, 1)->metatable, TM_INDEX) != nullptr) return step->general(L);
  Table* getters = SubTable(h, 2);
  const TObject* v = getters ? PlainGet(L, getters, IndexKey(L)) : nullptr;
  if (!v) return step->general(L);
  // [nil, value] or, for a getter function, [nil (its handler's slot), the getter's result].
  PushAfterNils(L, 1, v);
  if (ttisfunction(L->top - 1)) {
    const int status = CallWithSelf(L, L->base, 1, step->key);
    if (status != 0) {
      step->failed(L, status);
      CloseFrame(L, step->fn);
      return 0;
    }
  }
  CloseFrame(L, step->fn);
  return 1;
}

}  // namespace

LUA_API int lua_engineindex(lua_State* L, const lua_EngineIndex* step) {
  const TObject* o = L->base;
  if (!step->key || o >= L->top || !ttisuserdata(o)) return step->general(L);
  Udata* u = uvalue(o);
  if (u->uv.enginetag != step->tag || u->uv.len < step->size) return step->general(L);
  // The engine's code may run and move the stack: what it read is read again after it.
  Table* h = static_cast<Table*>(const_cast<void*>(step->classtable(L, udatablock(u))));
  Table* methods = h ? SubTable(h, 1) : nullptr;
  if (!methods) return step->general(L);
  const TObject* key = IndexKey(L);
  const TObject* v = ttisstring(key) ? luaH_getstr(methods, tsvalue(key)) : luaH_get(methods, key);
  if (ttisnil(v)) return EngineIndexGetter(L, step, h);
  // [method]
  PushAfterNils(L, 0, v);
  CloseFrame(L, step->fn);
  return 1;
}

LUA_API void lua_forstrings(lua_State* L, lua_StringVisitor fn, void* ud) {
  global_State* g = G(L);
  for (GCObject* o = g->rootgc; o; o = gch(o)->next) {
    if (gch(o)->tt != LUA_TSTRING) continue;
    const TString* ts = reinterpret_cast<const TString*>(o);
    fn(ud, getstr(ts), ts->tsv.len, 0);
  }
  for (int i = 0; i < g->strt.size; ++i) {
    for (GCObject* o = g->strt.hash[i]; o; o = gch(o)->next) {
      const TString* ts = reinterpret_cast<const TString*>(o);
      fn(ud, getstr(ts), ts->tsv.len, 1);
    }
  }
}

#ifdef TLN_LUA_CHECK_COUNTS
LUA_API int lua_checkcounts(lua_State* L, char* report, size_t reportsize) {
  return luaC_checkcounts(L, report, reportsize);
}
#endif

LUA_API void lua_sethost(const lua_Host* host) {
  g_host = lua_Host{host && host->realloc ? host->realloc : &LibcRealloc, host && host->free ? host->free : &LibcFree,
                    host && host->rand ? host->rand : &LibcRand, host && host->srand ? host->srand : &LibcSRand};
}

LUA_API void lua_gethost(lua_Host* host) { *host = g_host; }

LUA_API void* lua_hostrealloc(void* block, size_t size) { return g_host.realloc(block, size); }

LUA_API void lua_hostfree(void* block) { g_host.free(block); }

LUA_API int lua_hostrand(void) { return g_host.rand(); }

LUA_API void lua_hostsrand(unsigned seed) { g_host.srand(seed); }
