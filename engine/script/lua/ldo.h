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
// Calls the C function at func for `wanted' results (-1: all) and leaves them from func up,
// as luaD_precall and luaD_poscall would; false when it yielded (its frame stays entered).
bool luaD_callC(lua_State* L, StkId func, int wanted);
void luaD_call(lua_State* L, StkId func, int nResults);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_poscall(lua_State* L, int wanted, StkId firstResult);

// The parts of a call and a return that the interpreter does in line: plain writes while no
// release can free anything (then nothing runs and no stack pointer goes stale), the
// counted ways below from the first release that might.

// Counted nil-fill of the current frame's registers from L->top up to its top.
void luaD_fillframe(lua_State* L);
// Counted release of the slots from L->top - 1 down to the offset params, each set to nil
// and the top lowered past it; the top ends at params.
void luaD_dropextras(lua_State* L, ptrdiff_t params);
// Counted rest of a return (offsets from L->stack): results still to move from src, slots
// to clear from clearfrom (at least the end of the results) up to oldtop, oldtop included.
void luaD_poscallcounted(lua_State* L, int wanted, ptrdiff_t res, ptrdiff_t src, ptrdiff_t resultend,
                         ptrdiff_t oldtop, ptrdiff_t clearfrom);

// The group tests of a frame's tags read up to three slots past a frame's top.
static_assert(EXTRA_STACK >= 3, "a frame's top lies at least three slots below the buffer's end");

// Whether the frame of a call of p (framesize, its register count) can be entered in line
// above the frame ci (L->ci): no vararg table to make, and room for the frame in the frame
// array and on the stack.
[[gnu::always_inline]] inline bool luaD_entersinline(const lua_State* L, const CallInfo* ci, const Proto* p,
                                                     int framesize, StkId top) {
  return !p->is_vararg && ci + 1 < L->end_ci && top + framesize < L->stack_last;
}
[[gnu::always_inline]] inline bool luaD_entersinline(const lua_State* L, const CallInfo* ci, const Proto* p,
                                                     int framesize) {
  return luaD_entersinline(L, ci, p, framesize, L->top);
}

// Enters the call of the Lua closure at func when that needs no growth of the stack or of
// the frame array and no vararg table, and gives the new frame's base (where a finalizer run
// by the frame's fill may have moved it) and its frame in *entered; null, with nothing
// done, otherwise. caller is L->ci and top L->top, as the caller holds them (given, they are
// not read back from the state just written).
[[gnu::always_inline]] inline StkId luaD_precallLua(lua_State* L, StkId func, CallInfo* caller, StkId top,
                                                    CallInfo** entered) {
  const LClosure* cl = &clvalue(func)->l;
  const Proto* p = cl->p;
  // Read once: the frame stores below could alias it for the compiler.
  const int framesize = p->maxstacksize;
  if (!luaD_entersinline(L, caller, p, framesize, top)) return nullptr;
  CallInfo* ci = caller + 1;
  L->ci = ci;
  StkId const base = func + 1;
  L->base = ci->base = base;
  StkId const frametop = base + framesize;
  ci->top = frametop;
  ci->u.l.savedpc = p->code;
  ci->u.l.tailcalls = 0;
  ci->state = CI_SAVEDPC;
  // Arguments without a parameter go first, from the highest down; then the frame's
  // registers above the parameters start as nil.
  StkId const params = base + p->numparams;
  StkId slot = top;
  if (slot > params) [[unlikely]] {
    while (slot > params && luaC_tryrelease(slot - 1)) rawsetnil(--slot);
    if (slot > params) {
      L->top = slot;
      luaD_dropextras(L, savestack(L, params));  // may move the stack
      luaD_fillframe(L);
      L->top = L->ci->top;
      *entered = L->ci;
      return L->base;
    }
  }
  // Parameters without an argument are nil. The registers above them keep a value that has
  // no count: the compiler writes every register before the code reads it (a local without a
  // value gets its own nil load). Only an object left there by an earlier frame (a counted
  // stale reference) goes, as it would from a filled frame. Their tags are tested four at a
  // time; the last group may read past the frame's top, into slots inside the buffer.
  bool plain = true;
  for (; slot < params; slot++) {
    if (!luaC_tryrelease(slot)) [[unlikely]] {
      plain = false;
      break;
    }
    rawsetnil(slot);
  }
  for (; plain && slot < frametop; slot += 4) {
    if (static_cast<unsigned>(slot[0].tt | slot[1].tt | slot[2].tt | slot[3].tt) < LUA_TSTRING) [[likely]]
      continue;
    while (slot < frametop && luaC_tryrelease(slot)) rawsetnil(slot++);
    plain = slot >= frametop;
    break;
  }
  if (!plain) {
    L->top = slot;
    luaD_fillframe(L);  // may move the stack
    L->top = L->ci->top;
    *entered = L->ci;
    return L->base;
  }
  L->top = frametop;
  *entered = ci;
  return base;
}
[[gnu::always_inline]] inline StkId luaD_precallLua(lua_State* L, StkId func, CallInfo* caller) {
  CallInfo* entered;
  return luaD_precallLua(L, func, caller, L->top, &entered);
}

// A return without hooks: the slots from the function slot up to the highest of the top
// and the frame's own top belonged to the returning frame. That highest slot is theirs too:
// a metamethod's result is left there (a stale reference), and it goes with the frame.
[[gnu::always_inline]] inline void luaD_poscallnohook(lua_State* L, int wanted, StkId firstResult) {
  // A frame's top is always inside the buffer (stack checks come first); the stack top of a
  // C function that used the extra slots may be one past it.
  StkId oldtop = L->ci->top;
  if (L->top > oldtop) {
    StkId const last = L->stack + L->stacksize - 1;
    oldtop = L->top < last ? L->top : last;
  }
  StkId res = L->base - 1;  // final position of 1st result
  StkId src = firstResult;
  StkId const resultend = L->top;
  L->ci--;
  L->base = L->ci->base;
  // The results move down with their counts; one wanted and at hand is the common case.
  if (wanted == 1 && src < resultend) {
    if (src != res) {
      if (!luaC_tryrelease(res)) goto counted;
      copyvalue(res, src);
      rawsetnil(src);
    }
    res++;
  } else {
    for (; wanted != 0 && src < resultend; res++, src++, wanted--) {
      if (src != res) {
        if (!luaC_tryrelease(res)) goto counted;
        copyvalue(res, src);
        rawsetnil(src);
      }
    }
    for (; wanted > 0; wanted--, res++) {
      if (!luaC_tryrelease(res)) goto counted;
      rawsetnil(res);
    }
  }
  {
    for (StkId p = res; p <= oldtop; p++) {
      if (!luaC_tryrelease(p)) {
        luaD_poscallcounted(L, 0, savestack(L, res), 0, 0, savestack(L, oldtop), savestack(L, p));
        return;
      }
      rawsetnil(p);
    }
  }
  L->top = res;
  return;
counted:
  luaD_poscallcounted(L, wanted, savestack(L, res), savestack(L, src), savestack(L, resultend), savestack(L, oldtop),
                      savestack(L, res));
}
// One slot of luaD_clearleft: false when its release had to be counted (which did the rest).
[[gnu::always_inline]] inline bool luaD_clearslot(lua_State* L, StkId start, StkId oldtop, StkId p) {
  if (!iscollectable(p)) return true;
  if (!luaC_tryrelease(p)) {
    luaD_poscallcounted(L, 0, savestack(L, start), 0, 0, savestack(L, oldtop), savestack(L, p));
    return false;
  }
  rawsetnil(p);
  return true;
}
// The end of a return without hooks: releases the objects of the slots from start up to
// oldtop, oldtop included, lowest first, and leaves their slots nil. The other slots keep
// their values (nil, booleans, numbers, light userdata): nothing counts them, and a frame
// entered there starts with its registers above the arguments nil whatever they held. True
// when no release had to be counted, so that nothing ran; else the top is left at start.
[[gnu::always_inline]] inline bool luaD_clearleft(lua_State* L, StkId start, StkId oldtop) {
  // Most frames hold mostly values without a count: four slots at a time are passed over
  // when none of their tags is an object's (those are the highest tags).
  static_assert(LUA_TNIL >= 0 && LUA_TBOOLEAN < LUA_TSTRING && LUA_TLIGHTUSERDATA < LUA_TSTRING &&
                    LUA_TNUMBER < LUA_TSTRING,
                "the tags without a count lie below the objects'");
  // (The last group may read past oldtop, into slots inside the buffer: a frame's top lies
  // below the extra slots at the buffer's end. Only slots up to oldtop are released.)
  for (StkId p = start; p <= oldtop; p += 4) {
    if (static_cast<unsigned>(p[0].tt | p[1].tt | p[2].tt | p[3].tt) < LUA_TSTRING) [[likely]] continue;
    for (StkId q = p; q < p + 4 && q <= oldtop; q++)
      if (!luaD_clearslot(L, start, oldtop, q)) return false;
  }
  return true;
}
// The return of the one value at result to a call that wants one, without hooks: as
// luaD_poscallnohook, where the result register lies inside the frame (checked code keeps
// it there), so the frame's own top is the highest slot to clear; the top ends at the
// caller's frame top. True when no release had to be counted, so that nothing ran. (ci and
// base are the frame's, L->ci and L->base as the caller holds them.)
[[gnu::always_inline]] inline bool luaD_poscallone(lua_State* L, CallInfo* const ci, StkId base, StkId result) {
  StkId const oldtop = ci->top;
  StkId const res = base - 1;
  L->ci = ci - 1;
  L->base = (ci - 1)->base;
  if (!luaC_tryrelease(res)) {
    luaD_poscallcounted(L, 1, savestack(L, res), savestack(L, result), savestack(L, result + 1),
                        savestack(L, oldtop), savestack(L, res));
    L->top = L->ci->top;
    return false;
  }
  copyvalue(res, result);
  rawsetnil(result);
  if (!luaD_clearleft(L, res + 1, oldtop)) {
    L->top = L->ci->top;
    return false;
  }
  L->top = (ci - 1)->top;
  return true;
}
// The return of results at hand inside the frame to a call that wants none, without hooks:
// as luaD_poscallnohook, every slot from the function slot up to the frame's own top
// goes, the results among them; the top ends at the caller's frame top. (ci is L->ci.)
[[gnu::always_inline]] inline bool luaD_poscallnone(lua_State* L, CallInfo* const ci) {
  StkId const oldtop = ci->top;
  StkId const res = L->base - 1;
  L->ci = ci - 1;
  L->base = (ci - 1)->base;
  if (!luaD_clearleft(L, res, oldtop)) {
    L->top = L->ci->top;
    return false;
  }
  L->top = (ci - 1)->top;
  return true;
}
void luaD_reallocCI(lua_State* L, int newsize);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);

// Leaves for the innermost recovery point with the status; without one, calls the panic
// function and ends the process with exit status 1.
[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);

// Puts the error object for a status at oldtop (a counted store) and sets the top after it.
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
