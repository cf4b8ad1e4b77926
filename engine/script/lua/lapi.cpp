// The C API. Every push is a counted store into the slot at the top; every pop releases
// and clears the slots it gives up, so a value whose last reference was on the stack is
// freed (and finalized) inside the popping call. Slots are cleared while the top is still
// above them, so that a finalizer run by a release works on fresh slots.
#include "lapi.h"

#include <cstring>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lundump.h"
#include "lvm.h"

// Lets C code work on Lua values through a stack of slots: a call turns an index into a slot
// address, reads or stores there, and moves L->top to match. index2adr takes the caller's word
// that an index is valid, while luaA_indexAcceptable can also answer null for "no value". A slot
// needed after a step that may run a finalizer or Lua code is kept as a byte offset (savestack)
// and turned back into an address (restorestack), since the stack may have moved. Pushes here
// mostly advance the top unchecked, so callers reserve room first with lua_checkstack.
#define api_incr_top(L) ((L)->top++)

// A slot given up by a pop: released and set to nil.
static void clearslot(lua_State* L, ptrdiff_t slot) { setnilvalue(L, restorestack(L, slot)); }

// A pseudo-index.
[[gnu::noinline]] static TObject* pseudoindex(lua_State* L, int idx) {
  switch (idx) {
    case LUA_REGISTRYINDEX:
      return registry(L);
    case LUA_GLOBALSINDEX:
      return gt(L);
    default: {
      // The slot just below the frame's base holds the running function, whose upvalues the
      // remaining pseudo-indices name.
      TObject* func = (L->base - 1);
      // Upvalue i is coded as LUA_GLOBALSINDEX - i, so the subtraction gives i back:
      // LUA_GLOBALSINDEX - 2 becomes 2 and selects upvalue[1]. A Lua function in that slot, or a
      // number beyond nupvalues, yields null.
      idx = LUA_GLOBALSINDEX - idx;
      if (!iscfunction(func)) return nullptr;
      return (idx <= clvalue(func)->c.nupvalues) ? &clvalue(func)->c.upvalue[idx - 1] : nullptr;
    }
  }
}

// The value at a valid index: a stack slot found in line, a pseudo-index out of line.
[[gnu::always_inline]] static inline TObject* index2adr(lua_State* L, int idx) {
  // Positive indices count from the base, negative ones from the top: with three values, 1 and -3
  // both name L->base. There is no range check, so the caller must pass an index that is in use.
  if (idx > 0) return L->base + idx - 1;
  if (idx > LUA_REGISTRYINDEX) return L->top + idx;
  return pseudoindex(L, idx);
}

TObject* luaA_index(lua_State* L, int idx) { return index2adr(L, idx); }

// The value at an index, or null for no value (an index at or above the top, or an
// upvalue beyond the function's count).
static TObject* luaA_indexAcceptable(lua_State* L, int idx) {
  if (idx > 0) {
    TObject* o = L->base + (idx - 1);
    // Only positive indices are tested against the top; a negative one is taken to lie within the
    // frame.
    if (o >= L->top) return nullptr;
    return o;
  }
  if (idx > LUA_REGISTRYINDEX) return L->top + idx;
  return pseudoindex(L, idx);
}

// Uses incr_top rather than the bare increment of the public push functions.
void luaA_pushobject(lua_State* L, const TObject* o) {
  setobj(L, L->top, o);
  incr_top(L);
}

// Returns 0, leaving the stack as it was, for a negative size or when the frame would exceed
// LUA_MAXCSTACK slots; callers must test the result before pushing.
int lua_checkstack(lua_State* L, int size) {
  if (size < 0) return 0;
  if ((L->top - L->base + size) > LUA_MAXCSTACK) return 0;  // stack overflow
  luaD_checkstack(L, size);
  // The call's own limit must cover the promised slots too, so it is raised when needed and never
  // lowered here.
  if (L->ci->top < L->top + size) L->ci->top = L->top + size;
  return 1;
}

// Moves the top n values in order and leaves `from' n slots shorter. Equal threads or a count of
// zero or less change nothing; the caller must see that `to' has room for n more.
void lua_xmove(lua_State* from, lua_State* to, int n) {
  if (from == to || n <= 0) return;
  // The first source slot is kept as an offset because a store below can run a finalizer on
  // `from', which may move that stack. With five values and n = 2 it marks the fourth.
  const ptrdiff_t first = savestack(from, from->top) - n * static_cast<ptrdiff_t>(sizeof(TObject));
  for (int i = 0; i < n; i++) {
    // Finalizers run by these releases use `from', the running thread.
    setobj(from, to->top, restorestack(from, first) + i);
    api_incr_top(to);
  }
  // By now each value is also counted in `to', so clearing the source slots drops only the extra
  // reference.
  for (int i = 0; i < n; i++) clearslot(from, first + i * static_cast<ptrdiff_t>(sizeof(TObject)));
  from->top = restorestack(from, first);
}

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
  lua_CFunction old = G(L)->panic;
  G(L)->panic = panicf;
  return old;
}

// The new thread is held by the stack slot it is pushed into; the returned pointer adds no count,
// so the caller must keep the thread referenced somewhere.
lua_State* lua_newthread(lua_State* L) {
  lua_State* L1 = luaE_newthread(L);
  setthvalue(L, L->top, L1);
  api_incr_top(L);
  return L1;
}

// ---------------------------------------------------------------------------
// Basic stack manipulation.

int lua_gettop(lua_State* L) { return static_cast<int>(L->top - L->base); }

void lua_settop(lua_State* L, int idx) {
  if (idx >= 0) {
    const ptrdiff_t newtop = savestack(L, L->base + idx);
    while (savestack(L, L->top) < newtop) {
      // A slot above the top may still hold a counted value, as lua_insert leaves one there, so
      // growing the stack uses the releasing store and not a raw one.
      setnilvalue(L, L->top);
      L->top++;
    }
    for (ptrdiff_t s = newtop; s < savestack(L, L->top); s += sizeof(TObject)) clearslot(L, s);
    L->top = restorestack(L, newtop);
  } else {
    // Index -1 keeps the top where it is and -2 drops one value; in general -(n) - 1 pops n.
    ptrdiff_t newtop = savestack(L, L->top + idx + 1);
    // Popping more than the frame holds stops at its base: with two values, index -4 would give
    // base - 1 and is raised to base.
    if (newtop < savestack(L, L->base)) newtop = savestack(L, L->base);
    for (ptrdiff_t s = newtop; s < savestack(L, L->top); s += sizeof(TObject)) clearslot(L, s);
    L->top = restorestack(L, newtop);
  }
}

void lua_remove(lua_State* L, int idx) {
  // Each later value is stored one slot down, then the last slot is cleared. Removing index 1 from
  // a, b, c gives b, c, c and then b, c. The position is an offset, recomputed at every step,
  // because the first store can release the removed value and run its finalizer.
  ptrdiff_t p = savestack(L, index2adr(L, idx));
  while ((p += sizeof(TObject)) < savestack(L, L->top)) setobj(L, restorestack(L, p) - 1, restorestack(L, p));
  clearslot(L, savestack(L, L->top - 1));
  L->top--;
}

// Inserting moves values between slots, so the counts go with them: the slots are
// permuted raw, and a counted copy of the moved value is left above the top, as the
// shifting form of the original leaves it. An index at or above the top does what the
// shifting form does there.
void lua_insert(lua_State* L, int idx) {
  StkId p = index2adr(L, idx);
  if (p >= L->top) {
    setobj(L, p, L->top);
    return;
  }
  const ptrdiff_t at = savestack(L, p);
  setobj(L, L->top, L->top - 1);  // may release a stale value there (and run its finalizer)
  p = restorestack(L, at);
  // A raw copy, with no count of its own: the shift below overwrites this slot, and the value's
  // count travels with it to p. Inserting at 1 in a, b, c saves c, shifts to a, a, b and ends as
  // c, a, b.
  const TObject moved = *(L->top - 1);
  for (StkId q = L->top - 1; q > p; q--) rawsetobj(q, q - 1);
  rawsetobj(p, &moved);
}

void lua_replace(lua_State* L, int idx) {
  TObject* o = index2adr(L, idx);
  // A pseudo-index for an upvalue the function lacks gives null; the store is then skipped, but
  // the top value is popped all the same.
  if (o != nullptr) setobj(L, o, L->top - 1);
  clearslot(L, savestack(L, L->top - 1));
  L->top--;
}

void lua_pushvalue(lua_State* L, int idx) {
  setobj(L, L->top, index2adr(L, idx));
  api_incr_top(L);
}

// ---------------------------------------------------------------------------
// Access functions (stack -> C).

int lua_type(lua_State* L, int idx) {
  // A missing value gives LUA_TNONE, which is distinct from a nil that is present.
  StkId o = luaA_indexAcceptable(L, idx);
  return (o == nullptr) ? LUA_TNONE : ttype(o);
}

const char* lua_typename(lua_State* L, int t) {
  UNUSED(L);
  // LUA_TNONE lies below the first entry of luaT_typenames, so it must not reach the array and
  // gets its own text.
  if (t < LUA_TNONE || t > LUA_TTHREAD) return "?";
  return (t == LUA_TNONE) ? "no value" : luaT_typenames[t];
}

int lua_iscfunction(lua_State* L, int idx) {
  StkId o = luaA_indexAcceptable(L, idx);
  return (o == nullptr) ? 0 : iscfunction(o);
}

int lua_isnumber(lua_State* L, int idx) {
  // Scratch space for a string's numeric value; the stack slot itself keeps its string. It is set
  // to nil first so that it holds a defined value before luaV_tonumber may store into it.
  TObject n;
  rawsetnil(&n);
  const TObject* o = luaA_indexAcceptable(L, idx);
  return (o != nullptr && luaV_tonumber(L, o, &n) != nullptr);
}

// Numbers count as strings here, since lua_tostring can convert them.
int lua_isstring(lua_State* L, int idx) {
  const int t = lua_type(L, idx);
  return (t == LUA_TSTRING || t == LUA_TNUMBER);
}

int lua_isuserdata(lua_State* L, int idx) {
  const TObject* o = luaA_indexAcceptable(L, idx);
  return (o != nullptr && (ttisuserdata(o) || ttislightuserdata(o)));
}

// Compares without metamethods, unlike lua_equal; both answer 0 when either index holds no value.
int lua_rawequal(lua_State* L, int index1, int index2) {
  StkId o1 = luaA_indexAcceptable(L, index1);
  StkId o2 = luaA_indexAcceptable(L, index2);
  return (o1 == nullptr || o2 == nullptr) ? 0 : luaO_rawequalObj(o1, o2);
}

int lua_equal(lua_State* L, int index1, int index2) {
  StkId o1 = luaA_indexAcceptable(L, index1);
  StkId o2 = luaA_indexAcceptable(L, index2);
  return (o1 == nullptr || o2 == nullptr) ? 0 : equalobj(L, o1, o2);
}

int lua_lessthan(lua_State* L, int index1, int index2) {
  StkId o1 = luaA_indexAcceptable(L, index1);
  StkId o2 = luaA_indexAcceptable(L, index2);
  if (o1 == nullptr || o2 == nullptr) return 0;
  if (ttisnumber(o1) && ttisnumber(o2)) return nvalue(o1) < nvalue(o2);  // a sort's common case
  return luaV_lessthan(L, o1, o2);
}

// Gives 0 both for a real zero and for a value that is not a number; lua_isnumber tells the two
// apart.
lua_Number lua_tonumber(lua_State* L, int idx) {
  TObject n;
  rawsetnil(&n);
  const TObject* o = luaA_indexAcceptable(L, idx);
  if (o != nullptr && (o = luaV_tonumber(L, o, &n)) != nullptr) return nvalue(o);
  return 0;
}

int lua_toboolean(lua_State* L, int idx) {
  const TObject* o = luaA_indexAcceptable(L, idx);
  return (o != nullptr) && !l_isfalse(o);
}

// A number in the slot is replaced by its string, so calling this on a key during a lua_next
// traversal would change the key and upset the walk. The returned text belongs to the string, so
// it must not be used after the last reference to that string is gone.
const char* lua_tostring(lua_State* L, int idx) {
  StkId o = luaA_indexAcceptable(L, idx);
  if (o == nullptr) return nullptr;
  if (ttisstring(o)) return svalue(o);
  if (luaV_tostring(L, o)) return svalue(o);  // converted in place
  return nullptr;
}

size_t lua_strlen(lua_State* L, int idx) {
  StkId o = luaA_indexAcceptable(L, idx);
  if (o == nullptr) return 0;
  if (ttisstring(o)) return tsvalue(o)->tsv.len;
  if (luaV_tostring(L, o)) return tsvalue(o)->tsv.len;
  return 0;
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
  StkId o = luaA_indexAcceptable(L, idx);
  return (o == nullptr || !iscfunction(o)) ? nullptr : clvalue(o)->c.f;
}

void* lua_touserdata(lua_State* L, int idx) {
  StkId o = luaA_indexAcceptable(L, idx);
  if (o == nullptr) return nullptr;
  switch (ttype(o)) {
    case LUA_TUSERDATA:
      // A full userdata gives the address of its block and a light one gives the stored pointer
      // itself.
      return udatablock(uvalue(o));
    case LUA_TLIGHTUSERDATA:
      return pvalue(o);
    default:
      return nullptr;
  }
}

lua_State* lua_tothread(lua_State* L, int idx) {
  StkId o = luaA_indexAcceptable(L, idx);
  return (o == nullptr || !ttisthread(o)) ? nullptr : thvalue(o);
}

const void* lua_topointer(lua_State* L, int idx) {
  StkId o = luaA_indexAcceptable(L, idx);
  if (o == nullptr) return nullptr;
  switch (ttype(o)) {
    case LUA_TTABLE:
      return hvalue(o);
    case LUA_TFUNCTION:
      return clvalue(o);
    case LUA_TTHREAD:
      return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
      // Goes through lua_touserdata so that a full userdata is identified by its block and not by
      // its header.
      return lua_touserdata(L, idx);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Push functions (C -> stack).

void lua_pushnil(lua_State* L) {
  setnilvalue(L, L->top);
  api_incr_top(L);
}

void lua_pushnumber(lua_State* L, lua_Number n) {
  setnvalue(L, L->top, n);
  api_incr_top(L);
}

void lua_pushlstring(lua_State* L, const char* s, size_t len) {
  setsvalue(L, L->top, luaS_newlstr(L, s, len));
  api_incr_top(L);
}

void lua_pushstring(lua_State* L, const char* s) {
  if (s == nullptr)
    lua_pushnil(L);
  else
    lua_pushlstring(L, s, strlen(s));
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) { return luaO_pushvfstring(L, fmt, argp); }

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
  Closure* cl = luaF_newCclosure(L, n);
  cl->c.f = fn;
  // The upvalues are the top n slots, the lowest becoming upvalue 1. With five values and n = 2,
  // slots 4 and 5 are taken, the closure goes into slot 4 and four values remain.
  const ptrdiff_t first = savestack(L, L->top) - n * static_cast<ptrdiff_t>(sizeof(TObject));
  // The upvalues held nothing before: they take the values without a release.
  for (int i = 0; i < n; i++) {
    const TObject* v = restorestack(L, first) + i;
    // The raw copy below counts nothing, so the closure's reference is added here; without it,
    // clearing the stack slots could free a value the closure still holds.
    luaC_incvalue(v);
    rawsetobj(&cl->c.upvalue[i], v);
  }
  // The closure takes the lowest slot; the others are given up (the closure holds them).
  for (int i = n - 1; i >= 0; i--) clearslot(L, first + i * static_cast<ptrdiff_t>(sizeof(TObject)));
  L->top = restorestack(L, first);
  setclvalue(L, L->top, cl);
  api_incr_top(L);
}

void lua_pushboolean(lua_State* L, int b) {
  // Any nonzero b is stored as 1, so two true values compare equal.
  setbvalue(L, L->top, (b != 0));  // ensure that true is 1
  api_incr_top(L);
}

void lua_pushlightuserdata(lua_State* L, void* p) {
  setpvalue(L, L->top, p);
  api_incr_top(L);
}

// ---------------------------------------------------------------------------
// Get functions (Lua -> stack).

void lua_gettable(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  // The key's slot also receives the result, so the top does not move. Metamethods may run.
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_rawget(lua_State* L, int idx) {
  // The value at idx must be a table: hvalue is taken without a check, and no metamethod is
  // consulted.
  StkId t = index2adr(L, idx);
  setobj(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State* L, int idx, int n) {
  StkId o = index2adr(L, idx);
  setobj(L, L->top, luaH_getnum(hvalue(o), n));
  api_incr_top(L);
}

void lua_newtable(lua_State* L) {
  sethvalue(L, L->top, luaH_new(L, 0, 0));
  api_incr_top(L);
}

void* lua_newuserdata(lua_State* L, size_t size) {
  Udata* u = luaS_newudata(L, size);
  setuvalue(L, L->top, u);
  api_incr_top(L);
  return udatablock(u);
}

int lua_getmetatable(lua_State* L, int objindex) {
  const TObject* obj = luaA_indexAcceptable(L, objindex);
  Table* mt = nullptr;
  if (obj != nullptr) {
    switch (ttype(obj)) {
      case LUA_TTABLE:
        mt = hvalue(obj)->metatable;
        break;
      case LUA_TUSERDATA:
        mt = uvalue(obj)->uv.metatable;
        break;
      default:
        break;
    }
  }
  // The shared default metatable stands for "none set", so it is reported as no metatable and
  // nothing is pushed. Callers must pop only when the result is 1.
  if (mt == nullptr || mt == defaultmeta(L)) return 0;
  TObject v;
  // This temporary is filled raw and owns no count; the setobj below makes the counted reference
  // on the stack.
  v.tt = LUA_TTABLE;
  v.value.gc = obj2gco(mt);
  setobj(L, L->top, &v);
  api_incr_top(L);
  return 1;
}

void lua_getfenv(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  // Only Lua functions carry their own globals table in l.g; anything else, C functions included,
  // gets the thread's.
  setobj(L, L->top, isLfunction(o) ? &clvalue(o)->l.g : gt(L));
  api_incr_top(L);
}

// ---------------------------------------------------------------------------
// Set functions (stack -> Lua).

void lua_settable(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  luaV_settable(L, t, L->top - 2, L->top - 1);
  // Taken after the store, since a metamethod may have moved the stack. The key and value are then
  // cleared in that order, and the top drops by two.
  const ptrdiff_t key = savestack(L, L->top - 2);
  clearslot(L, key);
  clearslot(L, key + static_cast<ptrdiff_t>(sizeof(TObject)));
  L->top = restorestack(L, key);
}

void lua_rawset(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  Table* h = hvalue(t);
  TObject* place = luaH_set(L, h, L->top - 2);
  setobj(L, place, L->top - 1);
  // The flags cache which metamethods are absent from this table; the key just stored may name
  // one, so the cache is reset.
  h->flags = 0;
  luaC_checkpending(L);
  const ptrdiff_t key = savestack(L, L->top - 2);
  clearslot(L, key);
  clearslot(L, key + static_cast<ptrdiff_t>(sizeof(TObject)));
  L->top = restorestack(L, key);
}

void lua_rawseti(lua_State* L, int idx, int n) {
  StkId o = index2adr(L, idx);
  TObject* place = luaH_setnum(L, hvalue(o), n);
  setobj(L, place, L->top - 1);
  luaC_checkpending(L);
  clearslot(L, savestack(L, L->top - 1));
  L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
  TObject* obj = index2adr(L, objindex);
  const TObject* mtv = L->top - 1;
  int res = 0;
  if (ttisnil(mtv) || ttistable(mtv)) {
    // Setting nil restores the shared default metatable, which lua_getmetatable reports as none.
    Table* mt = ttisnil(mtv) ? defaultmeta(L) : hvalue(mtv);
    switch (ttype(obj)) {
      case LUA_TTABLE:
        luaH_setmetatable(L, hvalue(obj), mt);
        res = 1;
        break;
      case LUA_TUSERDATA: {
        Udata* u = uvalue(obj);
        // The new metatable is counted before the old one is released: if both are the same table,
        // releasing first could free it. The field is also switched before the release, so a
        // finalizer run there finds the new metatable in place.
        luaC_incref(obj2gco(mt));
        Table* old = u->uv.metatable;
        u->uv.metatable = mt;
        luaC_decref(L, obj2gco(old));
        res = 1;
        break;
      }
      default:
        break;
    }
  }
  // The metatable argument is popped even when nothing was set and the result is 0.
  clearslot(L, savestack(L, L->top - 1));
  L->top--;
  return res;
}

int lua_setfenv(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  int res = 0;
  if (isLfunction(o)) {
    res = 1;
    setobj(L, &clvalue(o)->l.g, L->top - 1);
  }
  clearslot(L, savestack(L, L->top - 1));
  L->top--;
  return res;
}

// ---------------------------------------------------------------------------
// `load' and `call' functions (run Lua code).

void lua_call(lua_State* L, int nargs, int nresults) {
  // The function lies below its arguments: with six values and nargs = 2, slot 4 is the function
  // and slots 5 and 6 are the arguments.
  StkId func = L->top - (nargs + 1);
  luaD_call(L, func, nresults);
}

namespace {

// Data of a protected call.
struct CallS {
  StkId func;
  int nresults;
};

struct CCallS {
  lua_CFunction func;
  void* ud;
};

}  // namespace

static void f_call(lua_State* L, void* ud) {
  CallS* c = static_cast<CallS*>(ud);
  luaD_call(L, c->func, c->nresults);
}

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
  // The handler is passed as a stack offset, which stays right if the stack is moved during the
  // call; 0 means there is no handler.
  const ptrdiff_t func = (errfunc == 0) ? 0 : savestack(L, errfunc > 0 ? L->base + (errfunc - 1) : index2adr(L, errfunc));
  CallS c;
  c.func = L->top - (nargs + 1);  // function to be called
  c.nresults = nresults;
  // The function's offset marks the level the stack is cut back to on an error, so the function
  // and its arguments give way to the error value.
  return luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
}

static void f_Ccall(lua_State* L, void* ud) {
  CCallS* c = static_cast<CCallS*>(ud);
  // The closure is made inside the protected call, so running out of memory here is returned by
  // lua_cpcall as a status and does not escape to its caller.
  Closure* cl = luaF_newCclosure(L, 0);
  cl->c.f = c->func;
  setclvalue(L, L->top, cl);  // push function
  incr_top(L);
  setpvalue(L, L->top, c->ud);  // push only argument
  incr_top(L);
  luaD_call(L, L->top - 2, 0);
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
  CCallS c;
  c.func = func;
  c.ud = ud;
  return luaD_pcall(L, f_Ccall, &c, savestack(L, L->top), 0);
}

int lua_load(lua_State* L, lua_Chunkreader reader, void* data, const char* chunkname) {
  ZIO z;
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data, chunkname);
  // Peeks at the first character without consuming it. A match with the first character of
  // LUA_SIGNATURE selects the precompiled chunk loader, anything else the source parser.
  const int c = luaZ_lookahead(&z);
  return luaD_protectedparser(L, &z, (c == LUA_SIGNATURE[0]));
}

int lua_dump(lua_State* L, lua_Chunkwriter writer, void* data) {
  TObject* o = L->top - 1;
  // Only a Lua function without upvalues is written; otherwise the result is 0 and the writer is
  // not called. The function stays on the stack either way.
  if (isLfunction(o) && clvalue(o)->l.nupvalues == 0) {
    luaU_dump(L, clvalue(o)->l.p, writer, data);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Collection threshold and bytes in use (the threshold starts nothing).

#define GCscalel(x) ((x) >> 10)

int lua_getgcthreshold(lua_State* L) { return static_cast<int>(GCscalel(G(L)->GCthreshold)); }

int lua_getgccount(lua_State* L) { return static_cast<int>(GCscalel(G(L)->nblocks)); }

void lua_setgcthreshold(lua_State* L, int newthreshold) {
  // The argument is in units of 1024 bytes. At 0x400000 the shift by 10 would pass 32 bits, so
  // such values, and negative ones, select the largest threshold; 64 becomes 65536.
  if (newthreshold < 0 || newthreshold >= 0x400000)
    G(L)->GCthreshold = 0xFFFFFFFFu;
  else
    G(L)->GCthreshold = static_cast<lu_mem>(newthreshold) << 10;
}

// ---------------------------------------------------------------------------
// Miscellaneous functions.

const char* lua_version(void) { return LUA_VERSION; }

// luaG_errormsg raises the value on top as the error and does not come back, so there is nothing
// to return.
int lua_error(lua_State* L) { luaG_errormsg(L); }

int lua_next(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  // Replaces the key on top with the next one and writes its value into the slot above, which is
  // why the top rises by one only when there is more. A walk starts with nil as the key, and the
  // caller needs one free slot.
  const int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) {
    api_incr_top(L);
  } else {  // no more elements: remove the key
    clearslot(L, savestack(L, L->top - 1));
    L->top -= 1;
  }
  return more;
}

void lua_concat(lua_State* L, int n) {
  if (n >= 2) {
    // The result lands in the lowest of the n slots: for n = 3 the top then drops by two, leaving
    // one string.
    luaV_concat(L, n, static_cast<int>(L->top - L->base) - 1);
    L->top -= (n - 1);
  } else if (n == 0) {  // push empty string
    setsvalue(L, L->top, luaS_newlstr(L, nullptr, 0));
    api_incr_top(L);
  }
  // else n == 1; nothing to do
}

int lua_pushupvalues(lua_State* L) {
  Closure* func = clvalue(L->base - 1);
  const int n = func->c.nupvalues;
  // This may move the stack, and so may a finalizer run by a store in the loop, which is why the
  // loop finds the closure again from L->base each time.
  luaD_checkstack(L, n + LUA_MINSTACK);
  for (int i = 0; i < n; i++) {
    setobj(L, L->top, &clvalue(L->base - 1)->c.upvalue[i]);
    L->top++;
  }
  return n;
}

// Finds upvalue n, counted from 1, and hands back its address through val and its name as the
// result. Null means the index is not a function or n is out of range, and val is then left
// untouched.
static const char* aux_upvalue(lua_State* L, int funcindex, int n, TObject** val) {
  StkId fi = index2adr(L, funcindex);
  if (!ttisfunction(fi)) return nullptr;
  Closure* f = clvalue(fi);
  if (n < 1) return nullptr;
  if (f->c.isC) {
    if (n > f->c.nupvalues) return nullptr;
    *val = &f->c.upvalue[n - 1];
    return "";
  }
  Proto* p = f->l.p;
  // Both limits matter: the name is read from the prototype's array and the value through the
  // closure's.
  if (n > p->sizeupvalues || n > f->l.nupvalues) return nullptr;
  *val = f->l.upvals[n - 1]->v;
  return getstr(p->upvalues[n - 1]);
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
  TObject* val = nullptr;
  const char* name = aux_upvalue(L, funcindex, n, &val);
  // Nothing is pushed when the upvalue does not exist, so the caller must check for null before
  // popping.
  if (name) {
    setobj(L, L->top, val);
    api_incr_top(L);
  }
  return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
  TObject* val = nullptr;
  const char* name = aux_upvalue(L, funcindex, n, &val);
  if (name) {
    // The value is popped only on success; when the name is null it stays on the stack for the
    // caller to remove.
    setobj(L, val, L->top - 1);
    clearslot(L, savestack(L, L->top - 1));
    L->top--;
  }
  return name;
}
