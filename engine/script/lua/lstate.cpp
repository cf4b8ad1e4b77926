// Creation and closing of states and threads.
#include "lstate.h"

#include "ldo.h"
#include "lengine.h"
#include "lfunc.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

static void stack_init(lua_State* L1, lua_State* L) {
  // 45 slots: 40 usable and 5 extra ones for metamethod and finalizer calls
  TObject* stack = luaM_newvector(L, BASIC_STACK_SIZE + EXTRA_STACK, TObject);
  for (int i = 0; i < BASIC_STACK_SIZE + EXTRA_STACK; i++) rawsetnil(&stack[i]);
  L1->stack = stack;
  L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
  L1->top = L1->stack;
  L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
  CallInfo* ci = luaM_newvector(L, BASIC_CI_SIZE, CallInfo);
  L1->base_ci = ci;
  L1->size_ci = BASIC_CI_SIZE;
  L1->end_ci = L1->base_ci + L1->size_ci;
  L1->ci = L1->base_ci;
  L1->ci->state = CI_C;  // not a Lua function
  L1->top++;             // `function' entry for this `ci' (nil)
  L1->base = L1->ci->base = L1->top;
  L1->ci->top = L1->top + LUA_MINSTACK;
}

static void freestack(lua_State* L, lua_State* L1) {
  luaM_freearray(L, L1->base_ci, L1->size_ci, CallInfo);
  luaM_freearray(L, L1->stack, L1->stacksize, TObject);
  L1->base_ci = nullptr;
  L1->size_ci = 0;
  L1->stack = nullptr;
  L1->stacksize = 0;
}

static void preinit_state(lua_State* L) {
  L->stack = nullptr;
  L->stacksize = 0;
  L->errorJmp = nullptr;
  L->hook = nullptr;
  L->hookmask = 0;
  L->hookinit = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  L->hookcount = L->basehookcount;
  L->openupval = nullptr;
  L->size_ci = 0;
  L->nCcalls = 0;
  L->base_ci = L->ci = nullptr;
  L->end_ci = nullptr;
  L->top = L->base = L->stack_last = nullptr;
  L->errfunc = 0;
  L->l_G = nullptr;
  rawsetnil(gt(L));
}

constinit const std::atomic<int> luaE_nointerrupt{0};

// Sets up the global state; runs protected.
static void f_luaopen(lua_State* L, void* ud) {
  UNUSED(ud);
  global_State* g = luaM_new(nullptr, global_State);
  if (g == nullptr) luaD_throw(L, LUA_ERRMEM);
  L->l_G = g;
  {
    lua_Host host;
    lua_gethost(&host);
    g->frealloc = host.realloc;
    g->ffree = host.free;
  }
  g->interrupt = &luaE_nointerrupt;
  g->mainthread = L;
  g->GCthreshold = 0;  // mark it as unfinished state
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = nullptr;
  rawsetnil(&g->_defaultmeta);
  rawsetnil(&g->_registry);
  luaZ_initbuffer(L, &g->buff);
  g->panic = nullptr;
  g->rootgc = nullptr;
  g->rootudata = nullptr;
  g->tmudata = nullptr;
  g->releasetop = nullptr;
  g->releasefloor = nullptr;
  g->releasing = 0;
  g->closing = 0;
  rawsetnil(gkey(g->dummynode));
  rawsetnil(gval(g->dummynode));
  setgnext(g->dummynode, -1);
  for (int i = 0; i < TM_N; i++) g->tmname[i] = nullptr;
  g->nblocks = sizeof(lua_State) + sizeof(global_State);
  stack_init(L, L);
  // The default metatable: an empty table whose metatable is itself, with one pin (count 3:
  // the global state, its own metatable field, the pin).
  {
    Table* mt = luaH_new(L, 0, 0);
    sethvalue(L, &g->_defaultmeta, mt);
    mt->refcount++;
  }
  {
    Table* globals = luaH_new(L, 0, 4);  // table of globals
    sethvalue(L, gt(L), globals);
    globals->refcount++;
  }
  {
    Table* reg = luaH_new(L, 4, 4);  // registry
    sethvalue(L, registry(L), reg);
    reg->refcount++;
  }
  luaS_resize(L, MINSTRTABSIZE);  // initial size of string table
  luaT_init(L);
  luaX_init(L);
  TString* memerr = luaS_newliteral(L, MEMERRMSG);
  luaS_fix(memerr);
  memerr->tsv.refcount = 1;
  g->GCthreshold = 4 * G(L)->nblocks;
}

// Frees everything of a state (memory only), then the state blocks.
static void close_state(lua_State* L) {
  global_State* g = G(L);
  if (g != nullptr) {
    luaF_close(L, L->stack);  // close all upvalues for this thread
    luaC_sweep(L, 1);         // collect all elements
    if (g->strt.hash) luaS_freeall(L);
    luaZ_freebuffer(L, &g->buff);
  }
  freestack(L, L);
  // The two state blocks came from the host the state took when it opened (the host of the
  // moment when the global state could not be made).
  if (g != nullptr) {
    void (*const release)(void*) = g->ffree;
    release(g);
    release(L);
    return;
  }
  luaM_freelem(nullptr, L);
}

lua_State* luaE_newthread(lua_State* L) {
  lua_State* L1 = cast(lua_State*, luaM_malloc(L, sizethread));
  preinit_state(L1);
  L1->refcount = 0;
  L1->l_G = L->l_G;
  luaC_link(L, obj2gco(L1), LUA_TTHREAD);
  stack_init(L1, L);  // init stack
  setobj(L, gt(L1), gt(L));  // share table of globals (counted)
  return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1) {
  freestack(L, L1);
  luaM_free(L, L1, sizethread);
}

lua_State* lua_open(void) {
  lua_State* L = cast(lua_State*, luaM_malloc(nullptr, sizethread));
  if (L == nullptr) return nullptr;
  L->tt = LUA_TTHREAD;
  L->marked = 0;
  L->next = L->prev = nullptr;
  L->refcount = 0;
  preinit_state(L);
  if (luaD_rawrunprotected(L, f_luaopen, nullptr) != 0) {
    close_state(L);  // memory allocation error: free the partial state
    L = nullptr;
  }
  return L;
}

namespace {

void callallgcTM(lua_State* L, void* ud) {
  UNUSED(ud);
  luaC_callGCTM(L);  // call GC metamethods for all udata
}

void drainall(lua_State* L, void* ud) {
  UNUSED(ud);
  luaC_drainpending(L);
}

void resetframes(lua_State* L) {
  L->ci = L->base_ci;
  L->base = L->top = L->ci->base;
  L->nCcalls = 0;
}

}  // namespace

void lua_close(lua_State* L) {
  L = G(L)->mainthread;  // only the main thread can be closed
  global_State* g = G(L);
  luaF_close(L, L->stack);  // close all upvalues for this thread
  L->errfunc = 0;  // no error function during GC metamethods
  // objects an error left waiting are taken apart first, as a release would
  while (g->releasetop) {
    resetframes(L);
    if (luaD_rawrunprotected(L, drainall, nullptr) == 0) break;
  }
  g->closing = 1;
  luaC_separateudata(L);  // separate udata that have GC metamethods
  do {  // repeat until no more errors
    resetframes(L);
  } while (luaD_rawrunprotected(L, callallgcTM, nullptr) != 0);
  close_state(L);
}
