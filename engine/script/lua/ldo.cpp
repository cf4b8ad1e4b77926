// Stacks, calls and returns, errors and protected calls, coroutines, hooks and the
// protected compilation of a chunk.
//
// Errors leave through one private C++ exception type that only luaD_throw throws and only
// luaD_rawrunprotected catches, so the destructors of C++ frames in between run. Every
// slot a call gives up is released and set to nil at once, so the values a frame held are
// freed (and finalized) when it returns.
#include "ldo.h"

#include <cstdlib>
#include <cstring>

#include "ldebug.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lundump.h"
#include "lvm.h"
#include "lzio.h"

// A recovery point: the innermost one of a thread is L->errorJmp.
struct lua_longjmp {
  lua_longjmp* previous;
  int status;
};

namespace {

// The exception that carries an error status to its recovery point. Not derived from
// std::exception on purpose: nothing outside the machine has a reason to catch it.
class ScriptError {
 public:
  ScriptError(lua_longjmp* target, int status) : m_target(target), m_status(status) {}
  lua_longjmp* Target() const { return m_target; }
  int Status() const { return m_status; }

 private:
  lua_longjmp* m_target;
  int m_status;
};

// Depth of nested lua_resume calls on this OS thread: each one nests the C stack, and the
// per-thread count of C calls starts again at 0 inside a coroutine.
thread_local int t_resumeDepth = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Errors.

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM:
      setsvalue(L, oldtop, luaS_newliteral(L, MEMERRMSG));
      break;
    case LUA_ERRERR:
      setsvalue(L, oldtop, luaS_newliteral(L, "error in error handling"));
      break;
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN:
      setobj(L, oldtop, L->top - 1);  // error message on current top
      break;
    default:
      break;
  }
  L->top = oldtop + 1;
}

void luaD_throw(lua_State* L, int errcode) {
  if (L->errorJmp) {
    L->errorJmp->status = errcode;
    throw ScriptError(L->errorJmp, errcode);
  }
  if (G(L)->panic) G(L)->panic(L);
  std::exit(EXIT_FAILURE);
}

namespace {

// Links a recovery point into its thread for the extent of a protected run, however the run
// is left.
class RecoveryLink {
 public:
  RecoveryLink(lua_State* L, lua_longjmp* lj) : m_L(L), m_previous(L->errorJmp) {
    lj->previous = m_previous;
    L->errorJmp = lj;
  }
  ~RecoveryLink() { m_L->errorJmp = m_previous; }
  RecoveryLink(const RecoveryLink&) = delete;
  RecoveryLink& operator=(const RecoveryLink&) = delete;

 private:
  lua_State* m_L;
  lua_longjmp* m_previous;
};

}  // namespace

int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
  lua_longjmp lj;
  lj.status = 0;
  RecoveryLink link(L, &lj);
  try {
    f(L, ud);
  } catch (const ScriptError& e) {
    // An error raised on another thread's recovery point passes through.
    if (e.Target() != &lj) throw;
    return e.Status();
  }
  return lj.status;
}

// ---------------------------------------------------------------------------
// Stack and frame array.

// Keeps the extra slots above the last usable one after an error too, so that metamethod
// and finalizer calls never write past the buffer.
static void restore_stack_limit(lua_State* L) {
  L->stack_last = L->stack + L->stacksize - 1 - EXTRA_STACK;
  if (L->size_ci > LUA_MAXCALLS) {  // there was an overflow?
    const int inuse = static_cast<int>(L->ci - L->base_ci);
    if (inuse + 1 < LUA_MAXCALLS) luaD_reallocCI(L, LUA_MAXCALLS);
  }
}

void luaD_reallocstack(lua_State* L, int newsize) {
  TObject* oldstack = L->stack;
  const int oldsize = L->stacksize;
  // Offsets of every pointer into the stack, taken before the old block goes away.
  const ptrdiff_t top = L->top - oldstack;
  const ptrdiff_t base = L->base - oldstack;
  TObject* newstack = static_cast<TObject*>(
      luaM_realloc(L, oldstack, cast(lu_mem, oldsize) * sizeof(TObject), cast(lu_mem, newsize) * sizeof(TObject)));
  for (int i = oldsize; i < newsize; i++) rawsetnil(&newstack[i]);
  L->stack = newstack;
  L->stacksize = newsize;
  L->stack_last = newstack + newsize - 1 - EXTRA_STACK;
  L->top = newstack + top;
  L->base = newstack + base;
  // Frame pointers and open upvalues still hold addresses into the old block; only their
  // distance from it is used.
  const uintptr_t from = reinterpret_cast<uintptr_t>(oldstack);
  auto move = [&](TObject* p) {
    return newstack + (reinterpret_cast<uintptr_t>(p) - from) / sizeof(TObject);
  };
  for (GCObject* up = L->openupval; up != nullptr; up = up->gch.next) gcotouv(up)->v = move(gcotouv(up)->v);
  for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    ci->top = move(ci->top);
    ci->base = move(ci->base);
  }
}

void luaD_reallocCI(lua_State* L, int newsize) {
  CallInfo* oldci = L->base_ci;
  const ptrdiff_t cur = L->ci - oldci;
  L->base_ci = static_cast<CallInfo*>(luaM_realloc(L, oldci, cast(lu_mem, L->size_ci) * sizeof(CallInfo),
                                                   cast(lu_mem, newsize) * sizeof(CallInfo)));
  L->size_ci = static_cast<unsigned short>(newsize);
  L->ci = L->base_ci + cur;
  L->end_ci = L->base_ci + L->size_ci;
}

void luaD_growstack(lua_State* L, int n) {
  if (n <= L->stacksize)  // double size is enough?
    luaD_reallocstack(L, 2 * L->stacksize);
  else
    luaD_reallocstack(L, L->stacksize + n + EXTRA_STACK);
}

static void luaD_growCI(lua_State* L) {
  if (L->size_ci > LUA_MAXCALLS)  // overflow while handling overflow?
    luaD_throw(L, LUA_ERRERR);
  luaD_reallocCI(L, 2 * L->size_ci);
  if (L->size_ci > LUA_MAXCALLS) luaG_runerror(L, "stack overflow");
}

// Enters a new frame above the current one.
static CallInfo* inc_ci(lua_State* L) {
  if (L->ci + 1 >= L->end_ci) luaD_growCI(L);
  return ++L->ci;
}

// Releases and clears the slots [from, to], leaving L->top alone.
static void clearslots(lua_State* L, ptrdiff_t from, ptrdiff_t to) {
  const ptrdiff_t last = L->stacksize - 1;
  if (to > last) to = last;
  // Releases that leave their counts above 0 run nothing: plain writes while they last.
  ptrdiff_t i = from;
  for (TObject* stack = L->stack; i <= to && luaC_tryrelease(stack + i); i++) rawsetnil(stack + i);
  // A finalizer run by a release may move the stack: work with offsets.
  for (; i <= to; i++) {
    if (i >= L->stacksize) break;
    setnilvalue(L, L->stack + i);
  }
}

// ---------------------------------------------------------------------------
// Hooks.

void luaD_callhook(lua_State* L, int event, int line) {
  lua_Hook hook = L->hook;
  if (hook && L->allowhook) {
    const ptrdiff_t top = savestack(L, L->top);
    const ptrdiff_t ci_top = savestack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    if (event == LUA_HOOKTAILRET)
      ar.i_ci = 0;  // tail call; no debug information about it
    else
      ar.i_ci = static_cast<int>(L->ci - L->base_ci);
    luaD_checkstack(L, LUA_MINSTACK);  // ensure minimum stack size
    L->ci->top = L->top + LUA_MINSTACK;
    L->allowhook = 0;  // cannot call hooks inside a hook
    (*hook)(L, &ar);
    L->allowhook = 1;
    L->ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
  }
}

// ---------------------------------------------------------------------------
// Calls.

// The extra arguments of a vararg function go into a table (its element count stored as
// the table's count, no "n" field), which takes the first slot after the fixed ones.
static void adjust_varargs(lua_State* L, int nfixargs, StkId base) {
  int actual = static_cast<int>(L->top - base);  // actual number of arguments
  if (actual < nfixargs) {
    luaD_checkstack(L, nfixargs - actual);
    for (; actual < nfixargs; ++actual) {
      setnilvalue(L, L->top);
      L->top++;
    }
  }
  const int nvar = actual - nfixargs;  // number of extra arguments
  Table* htab = luaH_new(L, nvar, 1);  // an array of the extras and a 2-entry hash part
  // Hold the table while it is filled: a counted store into it cannot free it then.
  luaC_incref(obj2gco(htab));
  const ptrdiff_t first = savestack(L, L->top) - nvar * static_cast<ptrdiff_t>(sizeof(TObject));
  for (int i = 0; i < nvar; i++) {
    TObject* place = luaH_setnum(L, htab, i + 1);
    setobj(L, place, restorestack(L, first) + i);
    luaC_checkpending(L);
  }
  htab->sizen = nvar;
  // The table holds the extras now: their slots give up their copies, the highest first.
  luaD_dropextras(L, first);
  TObject t;
  t.tt = LUA_TTABLE;
  t.value.gc = obj2gco(htab);
  setobj(L, L->top, &t);
  L->top++;
  luaC_decref(L, obj2gco(htab));
}

// A callee that is not a function is replaced by its "__call" metamethod; the callee
// becomes its first argument.
static StkId tryfuncTM(lua_State* L, StkId func) {
  const TObject* tmp = luaT_gettmbyobj(L, func, TM_CALL);
  if (!ttisfunction(tmp)) luaG_typeerror(L, func, "call");
  const TObject tm = *tmp;
  luaC_incvalue(&tm);  // the metamethod stays alive while the arguments move
  const ptrdiff_t funcr = savestack(L, func);
  // Open a hole inside the stack at `func' (counted moves, from the top down).
  for (ptrdiff_t p = savestack(L, L->top); p > funcr; p -= sizeof(TObject))
    setobj(L, restorestack(L, p), restorestack(L, p) - 1);
  incr_top(L);
  func = restorestack(L, funcr);
  setobj(L, func, &tm);  // tag method is the new function to be called
  luaC_release(L, &tm);
  return func;
}

void luaD_dropextras(lua_State* L, ptrdiff_t params) {
  // The slot is cleared while the top is still above it, so a finalizer its release runs
  // calls from the slots above.
  while (savestack(L, L->top) > params) {
    setnilvalue(L, L->top - 1);
    L->top--;
  }
}

void luaD_fillframe(lua_State* L) {
  const ptrdiff_t top = savestack(L, L->ci->top);
  while (savestack(L, L->top) < top) {
    setnilvalue(L, L->top);
    L->top++;
  }
}

StkId luaD_precall(lua_State* L, StkId func) {
  if (!ttisfunction(func)) func = tryfuncTM(L, func);  // `func' is not a function?
  if (!clvalue(func)->c.isC) {  // Lua function? prepare its call
    if (luaD_precallLua(L, func, L->ci) != nullptr) return nullptr;
    const ptrdiff_t funcr = savestack(L, func);
    Proto* p = clvalue(func)->l.p;
    if (p->is_vararg)
      adjust_varargs(L, p->numparams, func + 1);
    else
      luaD_dropextras(L, funcr + (p->numparams + 1) * static_cast<ptrdiff_t>(sizeof(TObject)));
    luaD_checkstack(L, p->maxstacksize);
    CallInfo* ci = inc_ci(L);  // now `enter' new function
    L->base = ci->base = restorestack(L, funcr) + 1;
    ci->top = L->base + p->maxstacksize;
    ci->u.l.savedpc = p->code;  // starting point
    ci->u.l.tailcalls = 0;
    ci->state = CI_SAVEDPC;
    luaD_fillframe(L);  // the registers above the arguments start as nil
    L->top = L->ci->top;
    return nullptr;
  }
  const ptrdiff_t funcr = savestack(L, func);
  // A C function: call it.
  luaD_checkstack(L, LUA_MINSTACK);  // ensure minimum stack size
  CallInfo* ci = inc_ci(L);          // now `enter' new function
  L->base = ci->base = restorestack(L, funcr) + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->state = CI_C;  // a C function
  if (L->hookmask & LUA_MASKCALL) luaD_callhook(L, LUA_HOOKCALL, -1);
  int n = (*clvalue(L->base - 1)->c.f)(L);  // do the actual call
  // A C function that claims more results than it left returns what there is.
  if (n > L->top - L->base) n = static_cast<int>(L->top - L->base);
  return L->top - n;  // a yield (-1) gives a result above the top
}

// Releases and clears the slots from `from' up to `to' that hold an object, while no release
// can free anything; returns the first slot left, past `to' when all are clear. The other
// slots keep their values (no count, and the registers of the caller's frame they belong
// to are written before the code reads them, as a call's frame is). Eight at a time, passed
// over when none of them holds an object (tags 0 to 3 or-ed stay below 4); the last eight
// overlap cleared slots.
static StkId clearplain(StkId from, StkId to) {
  StkId const end = to + 1;
  if (end - from < 8) {
    for (; from < end && luaC_tryrelease(from); from++) rawsetnil(from);
    return from;
  }
  for (StkId p = from;; p += 8) {
    if (end - p < 8) p = end - 8;
    unsigned tags = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) tags |= static_cast<unsigned>(p[k].tt);
    if (tags >= LUA_TSTRING) {
      for (int k = 0; k < 8; k++) {
        if (!luaC_tryrelease(p + k)) return p + k;
        rawsetnil(p + k);
      }
    }
    if (p + 8 == end) return end;
  }
}

bool luaD_callC(lua_State* L, StkId func, int wanted) {
  if (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) [[unlikely]] {
    StkId firstResult = luaD_precall(L, func);
    if (firstResult > L->top) return false;
    luaD_poscall(L, wanted, firstResult);
    return true;
  }
  if ((char*)L->stack_last - (char*)L->top <= LUA_MINSTACK * static_cast<int>(sizeof(TObject))) {
    const ptrdiff_t funcr = savestack(L, func);
    luaD_growstack(L, LUA_MINSTACK);
    func = restorestack(L, funcr);
  }
  if (L->ci + 1 >= L->end_ci) luaD_growCI(L);
  CallInfo* ci = ++L->ci;
  L->base = ci->base = func + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->state = CI_C;
  int n = (*clvalue(func)->c.f)(L);
  if (n < 0) return false;  // a yield
  // A C function that claims more results than it left returns what there is.
  if (n > L->top - L->base) n = static_cast<int>(L->top - L->base);
  if (L->hookmask & LUA_MASKRET) [[unlikely]] {  // set by the function itself
    luaD_poscall(L, wanted, L->top - n);
    return true;
  }
  // The return: as luaD_poscallnohook, the results always moving down past the function's
  // arguments, and the 20 slots of the C frame mostly holding no object.
  StkId oldtop = L->ci->top;
  if (L->top > oldtop) {
    StkId const last = L->stack + L->stacksize - 1;
    oldtop = L->top < last ? L->top : last;
  }
  StkId res = L->base - 1;
  StkId src = L->top - n;
  StkId const resultend = L->top;
  L->ci--;
  L->base = L->ci->base;
  // The results move down with their counts; wanted ones missing are nil.
  for (; wanted > 0 || (wanted < 0 && src < resultend); res++, wanted--) {
    if (!luaC_tryrelease(res)) goto counted;
    if (src < resultend) {
      copyvalue(res, src);
      rawsetnil(src++);
    } else {
      rawsetnil(res);
    }
  }
  if (StkId const rest = clearplain(res, oldtop); rest <= oldtop) {
    luaD_poscallcounted(L, 0, savestack(L, res), 0, 0, savestack(L, oldtop), savestack(L, rest));
    return true;
  }
  L->top = res;
  return true;
counted:
  luaD_poscallcounted(L, wanted, savestack(L, res), savestack(L, src), savestack(L, resultend), savestack(L, oldtop),
                      savestack(L, res));
  return true;
}

static StkId callrethooks(lua_State* L, StkId firstResult) {
  const ptrdiff_t fr = savestack(L, firstResult);  // next call may change stack
  luaD_callhook(L, LUA_HOOKRET, -1);
  if (!(L->ci->state & CI_C)) {  // Lua function?
    while (L->ci->u.l.tailcalls--)  // call hook for eventual tail calls
      luaD_callhook(L, LUA_HOOKTAILRET, -1);
  }
  return restorestack(L, fr);
}

namespace {

// The frame returned to must not take the return of a finalizer (run by a release while
// results move and slots clear) for its own callee's: its "calling" bit is off meanwhile,
// and it gets its state back however the step ends.
class FrameStateGuard {
 public:
  explicit FrameStateGuard(lua_State* L) : m_L(L), m_ci(saveci(L, L->ci)), m_state(L->ci->state) {
    L->ci->state &= ~CI_CALLING;
  }
  ~FrameStateGuard() { restoreci(m_L, m_ci)->state = m_state; }
  FrameStateGuard(const FrameStateGuard&) = delete;
  FrameStateGuard& operator=(const FrameStateGuard&) = delete;

 private:
  lua_State* m_L;
  ptrdiff_t m_ci;
  int m_state;
};

}  // namespace

// Moving and clearing release values, and a release may run a finalizer: the top stays
// above every slot involved, and the frame returned to does not take the finalizer's
// return for its callee's. Offsets, as the stack may move.
void luaD_poscallcounted(lua_State* L, int wanted, ptrdiff_t res, ptrdiff_t src, ptrdiff_t resultend,
                         ptrdiff_t oldtop, ptrdiff_t clearfrom) {
  FrameStateGuard guard(L);
  const ptrdiff_t last = (L->stacksize - 1) * static_cast<ptrdiff_t>(sizeof(TObject));
  if (oldtop > last) oldtop = last;
  L->top = restorestack(L, oldtop) + 1;
  while (wanted != 0 && src < resultend) {
    setobj(L, restorestack(L, res), restorestack(L, src));
    res += sizeof(TObject);
    src += sizeof(TObject);
    wanted--;
  }
  while (wanted-- > 0) {
    setnilvalue(L, restorestack(L, res));
    res += sizeof(TObject);
  }
  if (clearfrom < res) clearfrom = res;
  clearslots(L, clearfrom / static_cast<ptrdiff_t>(sizeof(TObject)), oldtop / static_cast<ptrdiff_t>(sizeof(TObject)));
  L->top = restorestack(L, res);
}

void luaD_poscall(lua_State* L, int wanted, StkId firstResult) {
  if (L->hookmask & LUA_MASKRET) firstResult = callrethooks(L, firstResult);
  luaD_poscallnohook(L, wanted, firstResult);
}

void luaD_call(lua_State* L, StkId func, int nResults) {
  if (++L->nCcalls >= LUA_MAXCCALLS) {
    if (L->nCcalls == LUA_MAXCCALLS)
      luaG_runerror(L, "C stack overflow");
    else if (L->nCcalls >= (LUA_MAXCCALLS + (LUA_MAXCCALLS >> 3)))
      luaD_throw(L, LUA_ERRERR);  // error while handing stack error
  }
  StkId firstResult = luaD_precall(L, func);
  if (firstResult == nullptr)  // is a Lua function?
    firstResult = luaV_execute(L);  // call it
  luaD_poscall(L, nResults, firstResult);
  L->nCcalls--;
}

// ---------------------------------------------------------------------------
// Coroutines.

static void resume(lua_State* L, void* ud) {
  const int nargs = *static_cast<int*>(ud);
  CallInfo* ci = L->ci;
  if (ci == L->base_ci) {  // no activation record?
    StkId firstResult = luaD_precall(L, L->top - (nargs + 1));  // start coroutine
    if (firstResult != nullptr) {  // a C function ran to its end
      luaD_poscall(L, LUA_MULTRET, firstResult);
      return;
    }
  } else {  // inside a yield
    if (ci->state & CI_C) {  // `common' yield?
      // finish interrupted execution of `OP_CALL'
      const Instruction call = *((ci - 1)->u.l.savedpc - 1);
      const int nresults = GETARG_C(call) - 1;
      luaD_poscall(L, nresults, L->top - nargs);  // complete it
      if (nresults >= 0) L->top = L->ci->top;
    } else {  // yielded inside a hook: just continue its execution
      ci->state &= ~CI_YIELD;
    }
  }
  StkId firstResult = luaV_execute(L);
  if (firstResult != nullptr)  // return?
    luaD_poscall(L, LUA_MULTRET, firstResult);  // finalize this coroutine
}

static int resume_error(lua_State* L, const char* msg) {
  L->top = L->ci->base;
  setsvalue(L, L->top, luaS_new(L, msg));
  incr_top(L);
  return LUA_ERRRUN;
}

namespace {

struct ResumeDepth {
  ResumeDepth() { ++t_resumeDepth; }
  ~ResumeDepth() { --t_resumeDepth; }
  ResumeDepth(const ResumeDepth&) = delete;
  ResumeDepth& operator=(const ResumeDepth&) = delete;
};

}  // namespace

int lua_resume(lua_State* L, int nargs) {
  if (L->ci == L->base_ci) {
    if (nargs >= L->top - L->base) return resume_error(L, "cannot resume dead coroutine");
  } else if (!(L->ci->state & CI_YIELD)) {  // not inside a yield?
    return resume_error(L, "cannot resume non-suspended coroutine");
  }
  if (t_resumeDepth >= LUA_MAXCCALLS) return resume_error(L, "C stack overflow");
  const lu_byte old_allowhooks = L->allowhook;
  int status;
  {
    ResumeDepth depth;
    status = luaD_rawrunprotected(L, resume, &nargs);
  }
  if (status != 0) {  // error?
    L->ci = L->base_ci;  // go back to initial level
    L->base = L->ci->base;
    L->nCcalls = 0;
    luaF_close(L, L->base);  // close eventual pending closures
    luaD_seterrorobj(L, status, L->base);
    L->allowhook = old_allowhooks;
    restore_stack_limit(L);
  }
  return status;
}

int lua_yield(lua_State* L, int nresults) {
  CallInfo* ci = L->ci;
  if (L->nCcalls > 0) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
  if (ci->state & CI_C) {  // usual yield
    if ((ci - 1)->state & CI_C) luaG_runerror(L, "cannot yield a C function");
    if (nresults < 0) nresults = 0;
    if (nresults > L->top - L->base) nresults = static_cast<int>(L->top - L->base);
    if (L->top - nresults > L->base) {  // is there garbage in the stack?
      const ptrdiff_t from = savestack(L, L->top) - nresults * static_cast<ptrdiff_t>(sizeof(TObject));
      const ptrdiff_t to = savestack(L, L->base);
      for (int i = 0; i < nresults; i++)  // move down results
        setobj(L, restorestack(L, to) + i, restorestack(L, from) + i);
      L->top = L->base + nresults;
    }
  }  // else it's an yield inside a hook: nothing to do
  ci->state |= CI_YIELD;
  return -1;
}

// ---------------------------------------------------------------------------
// Protected calls and compilation.

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
  const unsigned short oldnCcalls = L->nCcalls;
  const ptrdiff_t old_ci = saveci(L, L->ci);
  const lu_byte old_allowhooks = L->allowhook;
  const ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  const int status = luaD_rawrunprotected(L, func, u);
  if (status != 0) {  // an error occurred?
    // The slots of the frames the error left, up to the highest of their tops.
    ptrdiff_t errtop = savestack(L, L->top);
    for (CallInfo* ci = restoreci(L, old_ci) + 1; ci <= L->ci; ci++)
      if (savestack(L, ci->top) > errtop) errtop = savestack(L, ci->top);
    L->nCcalls = oldnCcalls;
    L->ci = restoreci(L, old_ci);
    L->base = L->ci->base;
    L->allowhook = old_allowhooks;
    L->errfunc = old_errfunc;
    restore_stack_limit(L);
    luaF_close(L, restorestack(L, old_top));  // close eventual pending closures
    // The message goes to the old top; the top stays above everything being cleared, so
    // that a finalizer run by a release uses fresh slots.
    StkId msg = L->top - 1;
    if (status == LUA_ERRMEM || status == LUA_ERRERR) msg = nullptr;
    if (msg != nullptr) {
      setobj(L, restorestack(L, old_top), msg);
    } else {
      TString* s = (status == LUA_ERRMEM) ? luaS_newliteral(L, MEMERRMSG) : luaS_newliteral(L, "error in error handling");
      setsvalue(L, restorestack(L, old_top), s);
    }
    const ptrdiff_t first = old_top / static_cast<ptrdiff_t>(sizeof(TObject)) + 1;
    const ptrdiff_t last = errtop / static_cast<ptrdiff_t>(sizeof(TObject));
    if (savestack(L, L->top) <= errtop) L->top = restorestack(L, errtop) + 1;
    if (L->top > L->stack + L->stacksize - 1) L->top = L->stack + L->stacksize - 1;
    clearslots(L, first, last);
    L->top = restorestack(L, old_top) + 1;
  }
  L->errfunc = old_errfunc;
  return status;
}

namespace {

// Data of a protected compilation.
struct SParser {
  ZIO* z;
  Mbuffer buff;  // buffer to be used by the scanner
  int bin;
};

}  // namespace

static void f_parser(lua_State* L, void* ud) {
  SParser* p = static_cast<SParser*>(ud);
  Proto* tf = p->bin ? luaU_undump(L, p->z, &p->buff) : luaY_parser(L, p->z, &p->buff);
  ProtoHolder hold(L, tf);  // until the closure takes it
  if (tf->nups != 0) {
    // A main function gets no upvalues: code that reads some is refused like any other
    // out-of-range operand.
    const char* name = zname(p->z);
    if (*name == '@' || *name == '=')
      name++;
    else if (*name == LUA_SIGNATURE[0])
      name = "binary string";
    luaG_runerror(L, "bad code in %s", name);
  }
  Closure* cl = luaF_newLclosure(L, 0, gt(L));
  cl->l.p = tf;
  luaC_incref(obj2gco(tf));
  hold.Keep();
  setclvalue(L, L->top, cl);
  incr_top(L);
}

int luaD_protectedparser(lua_State* L, ZIO* z, int bin) {
  SParser p;
  const ptrdiff_t oldtopr = savestack(L, L->top);
  p.z = z;
  p.bin = bin;
  luaZ_initbuffer(L, &p.buff);
  const int status = luaD_rawrunprotected(L, f_parser, &p);
  luaZ_freebuffer(L, &p.buff);
  if (status != 0) {  // error?
    StkId oldtop = restorestack(L, oldtopr);
    luaD_seterrorobj(L, status, oldtop);
    // What the compilation built was given up while the error travelled: free it now.
    luaC_drainpending(L);
  }
  return status;
}

void luaD_resetprotection(lua_State* L) { L->errorJmp = nullptr; }
