#pragma once
// Thread states, frames and the global state of the script machine.
#include <atomic>

#include "lobject.h"
#include "ltm.h"
#include "lzio.h"

// Private to the call machinery (ldo.cpp): the recovery point of a protected run.
struct lua_longjmp;

// Table of globals, registry and default metatable of a thread's state.
#define gt(L) (&(L)->_gt)
#define registry(L) (&G(L)->_registry)
#define defaultmeta(L) hvalue(&G(L)->_defaultmeta)

// Extra stack space for metamethod and finalizer calls without a check.
#define EXTRA_STACK 5

#define BASIC_CI_SIZE 8

#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)

typedef struct stringtable {
  GCObject** hash;
  ls_nstr nuse;  // number of elements
  int size;
} stringtable;

// Information about a call (a frame).
typedef struct CallInfo {
  StkId base;  // base for called function
  StkId top;   // top for this function
  int state;   // bit fields; see below
  union {
    struct {  // for Lua functions
      const Instruction* savedpc;
      const Instruction** pc;  // points to `pc' variable in `luaV_execute'
      int tailcalls;           // number of tail calls lost under this entry
      int wanted;              // results its call instruction wants (-1: all), while calling
    } l;
    struct {  // for C functions
      int dummy;
    } c;
  } u;
} CallInfo;

// Bit fields of CallInfo.state.
#define CI_C (1 << 0)         // 1 if function is a C function
#define CI_HASFRAME (1 << 1)  // 1 if (Lua) function has an active `luaV_execute' running it
#define CI_CALLING (1 << 2)   // 1 if Lua function is calling another Lua function
#define CI_SAVEDPC (1 << 3)   // 1 if `savedpc' is updated
#define CI_YIELD (1 << 4)     // 1 if thread is suspended

#define ci_func(ci) (clvalue((ci)->base - 1))

// The global state, shared by all threads of a state.
typedef struct global_State {
  stringtable strt;  // hash table for strings
  GCObject* rootgc;     // tables, closures, prototypes, closed upvalues, threads
  GCObject* rootudata;  // userdata
  GCObject* tmudata;    // userdata waiting for their "__gc" call at close
  Mbuffer buff;         // scratch buffer of the compiler and of concatenation
  lu_mem GCthreshold;   // starts nothing; kept for the API
  lu_mem nblocks;       // number of bytes in use
  lua_CFunction panic;  // to be called in unprotected errors
  TObject _registry;
  TObject _defaultmeta;  // the metatable of every table and userdata without one
  struct lua_State* mainthread;
  Node dummynode[1];  // common node array for all empty tables
  TString* tmname[TM_N];  // array with tag-method names
  // Release machinery (lgc.cpp).
  GCObject* releasetop;    // top of the release stack: objects whose count reached 0
  GCObject* releasefloor;  // frames from here down belong to a release a finalizer interrupted
  int releasing;           // nonzero while the frames above the floor are being taken apart
  lu_byte closing;         // set while lua_close runs its finalizers and sweep
  // The host's allocator, taken when the state opens: every block of the state comes from
  // it and goes back to it, with no look-up of the host on the way.
  void* (*frealloc)(void* block, size_t size);
  void (*ffree)(void* block);
  // The host's quit request (lua_setinterruptflag): while it reads non-zero, scripts stop at
  // their loops' steps and tail calls. Never null.
  const std::atomic<int>* interrupt;
} global_State;

// The request of a host that never asks for a quit.
extern const std::atomic<int> luaE_nointerrupt;

// A thread state.
struct lua_State {
  CommonHeader;
  StkId top;   // first free slot in the stack
  StkId base;  // base of current function
  global_State* l_G;
  CallInfo* ci;       // call info for current function
  StkId stack_last;   // last free slot in the stack
  StkId stack;        // stack base
  int stacksize;
  CallInfo* end_ci;   // points after end of ci array
  CallInfo* base_ci;  // array of CallInfo's
  unsigned short size_ci;  // size of array `base_ci'
  unsigned short nCcalls;  // number of nested C calls
  lu_byte hookmask;
  lu_byte allowhook;
  lu_byte hookinit;
  int basehookcount;
  int hookcount;
  lua_Hook hook;
  TObject _gt;          // table of globals
  GCObject* openupval;  // list of open upvalues in this stack, highest level first
  struct lua_longjmp* errorJmp;  // current error recover point
  ptrdiff_t errfunc;             // current error handling function (stack index)
};

#define G(L) (L->l_G)

// Union of all collectable objects.
union GCObject {
  GCheader gch;
  union TString ts;
  union Udata u;
  union Closure cl;
  struct Table h;
  struct Proto p;
  struct UpVal uv;
  struct lua_State th;  // thread
};

// Macros to convert a GCObject into a specific value.
#define gcotots(o) (&(o)->ts)
#define gcotou(o) (&(o)->u)
#define gcotocl(o) (&(o)->cl)
#define gcotoh(o) (&(o)->h)
#define gcotop(o) (&(o)->p)
#define gcotouv(o) (&(o)->uv)
#define ngcotouv(o) ((o) == nullptr ? nullptr : gcotouv(o))
#define gcototh(o) (&(o)->th)

// Macro to convert any value into a GCObject.
#define valtogco(v) (obj2gco(v))

// A new thread in the root list whose globals are a counted copy of L's (count 0).
lua_State* luaE_newthread(lua_State* L);
// Frees a thread's frame array, stack and state block (memory only).
void luaE_freethread(lua_State* L, lua_State* L1);

// Size of the state block of a thread.
#define sizethread (sizeof(lua_State))
