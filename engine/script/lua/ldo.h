#pragma once
// Stacks, calls and returns, errors and protected calls, coroutines, hooks and the
// protected compilation of a chunk.
#include <cstddef>

#include "lobject.h"
#include "lstate.h"
#include "lzio.h"

// Grows the stack when n slots or fewer remain below the last usable slot.
#define luaD_checkstack(L, n)                                                 \
  do {                                                                        \
    if ((char*)(L)->stack_last - (char*)(L)->top <= (n) * (int)sizeof(TObject)) \
      luaD_growstack(L, n);                                                   \
  } while (0)

#define incr_top(L)        \
  do {                     \
    luaD_checkstack(L, 1); \
    (L)->top++;            \
  } while (0)

// Stack positions survive a reallocation as byte offsets.
#define savestack(L, p) ((char*)(p) - (char*)(L)->stack)
#define restorestack(L, n) ((TObject*)((char*)(L)->stack + (n)))

#define saveci(L, p) ((char*)(p) - (char*)(L)->base_ci)
#define restoreci(L, n) ((CallInfo*)((char*)(L)->base_ci + (n)))

// A function run under a recovery point.
typedef void (*Pfunc)(lua_State* L, void* ud);

void luaD_resetprotection(lua_State* L);
int luaD_protectedparser(lua_State* L, ZIO* z, int bin);
void luaD_callhook(lua_State* L, int event, int line);
// Enters a call: null for a Lua function (its frame is ready for the interpreter), else
// the first result of the C function that has already run.
StkId luaD_precall(lua_State* L, StkId func);
void luaD_call(lua_State* L, StkId func, int nResults);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_poscall(lua_State* L, int wanted, StkId firstResult);
void luaD_reallocCI(lua_State* L, int newsize);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);

// Leaves for the innermost recovery point with the status; without one, calls the panic
// function and ends the process with exit status 1.
[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);

// Puts the error object for a status at oldtop (a counted store) and sets the top after it.
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
