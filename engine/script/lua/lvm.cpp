// The interpreter: the 35 instructions with counted stores into registers, upvalues and
// table entries.
//
// A counted store that frees an object may run its finalizer, which may move the stack:
// after such a store, register pointers are recomputed from L->base before they are used
// again.
#include "lvm.h"

#include <cstring>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

// Limit for table metamethod chains ("__index" / "__newindex" tables).
#define MAXTAGLOOP 100

namespace {

// A temporary count on a value: it keeps the object alive across calls that might drop
// its other references. On an error path the count is dropped without running anything
// (the object waits on the release stack if it reaches 0).
class ValueHold {
 public:
  ValueHold(lua_State* L, const TObject* o) : m_L(L), m_v(*o), m_held(true) { luaC_incvalue(&m_v); }
  ~ValueHold() {
    if (m_held) luaC_releaselater(m_L, &m_v);
  }
  const TObject* Get() const { return &m_v; }
  void Release() {
    m_held = false;
    luaC_release(m_L, &m_v);
  }
  ValueHold(const ValueHold&) = delete;
  ValueHold& operator=(const ValueHold&) = delete;

 private:
  lua_State* m_L;
  TObject m_v;
  bool m_held;
};

// Pushes a copy of o: the slot at the top is written before the top rises, so that a
// finalizer run by the release of the slot's stale value leaves the new value alone.
inline void pushobj(lua_State* L, const TObject* o) {
  setobj(L, L->top, o);
  L->top++;
}

// The running instruction, for the frame's position as the debug interface reads it: the
// machine writes that position only where something may read it (see the loop).
struct Position {
  const Instruction** shown;
  const Instruction* pc;
  void Show() const { *shown = pc; }
};

// Counted stores that tell whether the release of the place's old value freed an object:
// only then can a finalizer have run (seeing the frame at the position at), and moved the
// stack.
inline bool dropfreed(lua_State* L, GCObject* oldgc, Position at) {
  if (--gch(oldgc)->refcount != 0) return false;
  at.Show();
  luaC_releaseobj(L, oldgc);
  return true;
}
inline bool releasedfreed(lua_State* L, int oldtt, GCObject* oldgc, Position at) {
  return oldtt >= LUA_TSTRING && dropfreed(L, oldgc, at);
}
inline bool setobjfreed(lua_State* L, TObject* obj1, const TObject* obj2, Position at) {
  const int tt = obj2->tt;
  const Value v = obj2->value;
  if (tt >= LUA_TSTRING) luaC_incref(v.gc);
  if (!iscollectable(obj1)) {  // (the common case: the old payload is not read)
    obj1->tt = tt;
    obj1->value = v;
    return false;
  }
  GCObject* const oldgc = obj1->value.gc;
  obj1->tt = tt;
  obj1->value = v;
  return dropfreed(L, oldgc, at);
}
// (A number over a number or any other value without a count is the common case: one
// test of the old tag, and the old payload is not read.)
inline bool setnvaluefreed(lua_State* L, TObject* obj, lua_Number x, Position at) {
  if (!iscollectable(obj)) [[likely]] {
    obj->tt = LUA_TNUMBER;
    obj->value.n = x;
    return false;
  }
  GCObject* const oldgc = obj->value.gc;
  obj->tt = LUA_TNUMBER;
  obj->value.n = x;
  return dropfreed(L, oldgc, at);
}
inline bool setnilvaluefreed(lua_State* L, TObject* obj, Position at) {
  const int oldtt = obj->tt;
  GCObject* const oldgc = obj->value.gc;
  obj->tt = LUA_TNIL;
  return releasedfreed(L, oldtt, oldgc, at);
}
inline bool setbvaluefreed(lua_State* L, TObject* obj, int x, Position at) {
  TObject v;
  v.tt = LUA_TBOOLEAN;
  v.value.b = x;
  return setobjfreed(L, obj, &v, at);
}

// Whether an upvalue is open on a slot at level or above (luaF_close would close it).
inline bool hasopenupval(lua_State* L, StkId level) {
  return L->openupval != nullptr && gcotouv(L->openupval)->v >= level;
}

// Gives up the values of [from, to), lowest first, while none of them can free an object;
// returns where it stopped. raiserange takes the counts back.
inline StkId tryreleaserange(StkId from, StkId to) {
  while (from < to && luaC_tryrelease(from)) from++;
  return from;
}
inline void raiserange(StkId from, StkId to) {
  for (; from < to; from++) luaC_incvalue(from);
}

// A tail call of the Lua function at func when giving up the caller's frame frees nothing:
// the function and its arguments move down to the caller's function slot with their counts
// (no rise and fall), and the caller's frame becomes the called one's, as the general way
// leaves it. That way enters a new frame above and then moves it down; the values it gives
// up are those of the caller's slots below the called function and of the slots above the
// arguments, up to the higher of the two frames' tops. False, with the counts as they were,
// when one of those could free an object (its finalizer must see the general way's steps)
// or when the general way would grow the stack or the frame list, drop extra arguments or
// close upvalues. (Where nothing is freed the order of the drops is not seen.)
inline bool tailcallinplace(lua_State* L, StkId func) {
  const Proto* p = clvalue(func)->l.p;
  const int framesize = p->maxstacksize;
  CallInfo* const ci = L->ci;
  StkId const top = L->top;
  if (!luaD_entersinline(L, ci, p, framesize) || top > func + 1 + p->numparams) return false;
  StkId const callerbase = ci->base;
  if (hasopenupval(L, callerbase)) return false;
  StkId const dest = callerbase - 1;
  StkId const filltop = func + 1 + framesize;
  StkId const cleartop = ci->top > filltop ? ci->top : filltop;
  StkId stop = tryreleaserange(dest, func);
  if (stop != func) {
    raiserange(dest, stop);
    return false;
  }
  stop = tryreleaserange(top, cleartop);
  if (stop != cleartop) {
    raiserange(dest, func);
    raiserange(top, stop);
    return false;
  }
  StkId to = dest;
  for (StkId from = func; from < top; from++, to++) copyvalue(to, from);
  for (; to < cleartop; to++) rawsetnil(to);
  ci->top = callerbase + framesize;
  ci->u.l.savedpc = p->code;
  ci->u.l.tailcalls++;  // one more call lost
  ci->state = CI_SAVEDPC;
  L->top = ci->top;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions.

const TObject* luaV_tonumber(lua_State* L, const TObject* obj, TObject* n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
    setnvalue(L, n, num);
    return n;
  }
  return nullptr;
}

int luaV_tostring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[MAXNUMBER2STR];
  const int len = lua_number2str(s, nvalue(obj));
  setsvalue(L, obj, luaS_newlstr(L, s, static_cast<size_t>(len)));
  return 1;
}

// ---------------------------------------------------------------------------
// Metamethod calls.

// Calls f(p1, p2) for one result, which stays in the slot at the top (a stale reference
// that the caller copies).
static void callTMres(lua_State* L, const TObject* f, const TObject* p1, const TObject* p2) {
  ValueHold hf(L, f), h1(L, p1), h2(L, p2);
  luaD_checkstack(L, 3);
  pushobj(L, hf.Get());
  pushobj(L, h1.Get());
  pushobj(L, h2.Get());
  hf.Release();  // the stack holds them now
  h1.Release();
  h2.Release();
  luaD_call(L, L->top - 3, 1);
  L->top--;  // result will be in L->top
}

// Calls f(p1, p2, p3) for no results.
static void callTM(lua_State* L, const TObject* f, const TObject* p1, const TObject* p2, const TObject* p3) {
  ValueHold hf(L, f), h1(L, p1), h2(L, p2), h3(L, p3);
  luaD_checkstack(L, 4);
  pushobj(L, hf.Get());
  pushobj(L, h1.Get());
  pushobj(L, h2.Get());
  pushobj(L, h3.Get());
  hf.Release();
  h1.Release();
  h2.Release();
  h3.Release();
  luaD_call(L, L->top - 4, 0);
}

void luaV_gettable(lua_State* L, const TObject* t, TObject* key, StkId val) {
  const ptrdiff_t res = savestack(L, val);
  for (int loop = 0; loop <= MAXTAGLOOP; loop++) {
    const TObject* tm;
    if (ttistable(t)) {  // `t' is a table?
      Table* h = hvalue(t);
      // (methods and fields found through "__index" tables are string keys)
      const TObject* v = ttisstring(key) ? luaH_getstr(h, tsvalue(key)) : luaH_get(h, key);
      if (!ttisnil(v)) {
        setobj(L, restorestack(L, res), v);
        return;
      }
      tm = fasttm(L, h->metatable, TM_INDEX);
      if (tm == nullptr) {  // no TM: the result is nil
        setnilvalue(L, restorestack(L, res));
        return;
      }
    } else {
      tm = luaT_gettmbyobj(L, t, TM_INDEX);
      if (ttisnil(tm)) luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTMres(L, tm, t, key);
      setobj(L, restorestack(L, res), L->top);
      return;
    }
    t = tm;  // else repeat with `tm'
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State* L, const TObject* t, TObject* key, StkId val) {
  for (int loop = 0; loop <= MAXTAGLOOP; loop++) {
    const TObject* tm;
    if (ttistable(t)) {  // `t' is a table?
      Table* h = hvalue(t);
      TObject* oldval = luaH_set(L, h, key);  // do a primitive set
      if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
        setobj(L, oldval, val);
        h->flags = 0;  // the table may be a metatable: forget the absent metamethods
        luaC_checkpending(L);  // a key the entry held before may wait on the release stack
        return;
      }
      // The key now has an entry without a value; unless the metamethod gives it one, the
      // entry becomes dead, so a store that stores nothing changes no count.
      if (ttisfunction(tm)) {
        ValueHold ht(L, t), hk(L, key);
        callTM(L, tm, t, key, val);
        luaH_deadkey(L, hvalue(ht.Get()), hk.Get());
        hk.Release();
        ht.Release();
        return;
      }
      luaH_deadkey(L, h, key);  // the key is still held by its caller: nothing runs
    } else {
      tm = luaT_gettmbyobj(L, t, TM_NEWINDEX);
      if (ttisnil(tm)) luaG_typeerror(L, t, "index");
      if (ttisfunction(tm)) {
        callTM(L, tm, t, key, val);
        return;
      }
    }
    t = tm;  // else repeat with `tm'
  }
  luaG_runerror(L, "loop in settable");
}

static int call_binTM(lua_State* L, const TObject* p1, const TObject* p2, StkId res, TMS event) {
  const ptrdiff_t result = savestack(L, res);
  const TObject* tm = luaT_gettmbyobj(L, p1, event);  // try first operand
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);  // try second operand
  if (!ttisfunction(tm)) return 0;
  callTMres(L, tm, p1, p2);
  setobj(L, restorestack(L, result), L->top);
  return 1;
}

static const TObject* get_compTM(lua_State* L, Table* mt1, Table* mt2, TMS event) {
  const TObject* tm1 = fasttm(L, mt1, event);
  if (tm1 == nullptr) return nullptr;  // no metamethod
  if (mt1 == mt2) return tm1;          // same metatables => same metamethods
  const TObject* tm2 = fasttm(L, mt2, event);
  if (tm2 == nullptr) return nullptr;
  if (luaO_rawequalObj(tm1, tm2)) return tm1;  // same metamethods?
  return nullptr;
}

static int call_orderTM(lua_State* L, const TObject* p1, const TObject* p2, TMS event) {
  const TObject* tm1 = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm1)) return -1;  // no metamethod?
  const TObject* tm2 = luaT_gettmbyobj(L, p2, event);
  if (!luaO_rawequalObj(tm1, tm2)) return -1;  // different metamethods?
  callTMres(L, tm1, p1, p2);
  return !l_isfalse(L->top);
}

// Byte-wise comparison under the collation of the C runtime, embedded zeros included.
static int luaV_strcmp(const TString* ls, const TString* rs) {
  const char* l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char* r = getstr(rs);
  size_t lr = rs->tsv.len;
  for (;;) {
    const int temp = strcoll(l, r);
    if (temp != 0) return temp;
    // strings are equal up to a `\0'
    size_t len = strlen(l);  // index of first `\0' in both strings
    if (len == lr) return (len == ll) ? 0 : 1;  // r is finished?
    if (len == ll) return -1;  // l is smaller than r (because r is not finished)
    // both strings longer than `len'; go on comparing (after the `\0')
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

int luaV_lessthan(lua_State* L, const TObject* l, const TObject* r) {
  int res;
  if (ttype(l) != ttype(r)) return luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return nvalue(l) < nvalue(r);
  if (ttisstring(l)) return luaV_strcmp(tsvalue(l), tsvalue(r)) < 0;
  if ((res = call_orderTM(L, l, r, TM_LT)) != -1) return res;
  return luaG_ordererror(L, l, r);
}

static int luaV_lessequal(lua_State* L, const TObject* l, const TObject* r) {
  int res;
  if (ttype(l) != ttype(r)) return luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return nvalue(l) <= nvalue(r);
  if (ttisstring(l)) return luaV_strcmp(tsvalue(l), tsvalue(r)) <= 0;
  if ((res = call_orderTM(L, l, r, TM_LE)) != -1) return res;  // first try `le'
  if ((res = call_orderTM(L, r, l, TM_LT)) != -1) return !res;  // else try `lt'
  return luaG_ordererror(L, l, r);
}

int luaV_equalval(lua_State* L, const TObject* t1, const TObject* t2) {
  const TObject* tm;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);  // true must be 1 !!
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    case LUA_TUSERDATA:
      if (uvalue(t1) == uvalue(t2)) return 1;
      tm = get_compTM(L, uvalue(t1)->uv.metatable, uvalue(t2)->uv.metatable, TM_EQ);
      break;  // will try TM
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2)) return 1;
      tm = get_compTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;  // will try TM
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == nullptr) return 0;  // no TM?
  callTMres(L, tm, t1, t2);  // call TM
  return !l_isfalse(L->top);
}

// ---------------------------------------------------------------------------
// Concatenation.

static bool istext(const TObject* o) { return ttisstring(o) || ttisnumber(o); }

void luaV_concat(lua_State* L, int total, int last) {
  do {
    StkId top = L->base + last + 1;
    int n = 2;  // number of elements handled in this pass (at least 2)
    if (istext(top - 2) && istext(top - 1)) {
      // At least two strings or numbers; as many as there are. A number goes into the result
      // as its text, without a string made for it. The text of the first number (mostly the
      // only one) is made once: the count of the lengths makes it last, the copy needs it
      // first.
      char num[MAXNUMBER2STR];
      const TObject* numtext = nullptr;  // the number whose text num holds
      int numtextlen = 0;
      lu_mem tl = 0;
      for (n = 0; n < total && istext(top - n - 1); n++) {  // collect total length
        const TObject* o = top - n - 1;
        if (ttisstring(o)) {
          tl += cast(lu_mem, tsvalue(o)->tsv.len);
        } else {
          numtextlen = lua_number2str(num, nvalue(o));
          numtext = o;
          tl += cast(lu_mem, numtextlen);
        }
      }
      if (tl > MAX_SIZET) luaG_runerror(L, "string size overflow");
      char* buffer = luaZ_openspace(L, &G(L)->buff, tl);
      tl = 0;
      for (int i = n; i > 0; i--) {  // concat all strings
        const TObject* o = top - i;
        if (ttisstring(o)) {
          const size_t l = tsvalue(o)->tsv.len;
          // (Before the first text of any length the scratch buffer may not exist yet.)
          if (l != 0) memcpy(buffer + tl, svalue(o), l);
          tl += l;
        } else {
          const int l = o == numtext ? numtextlen : lua_number2str(num, nvalue(o));
          memcpy(buffer + tl, num, static_cast<size_t>(l));
          tl += static_cast<lu_mem>(l);
        }
      }
      // The result exists before any operand is released: a release may run a finalizer,
      // which may use the scratch buffer and move the stack.
      TString* result = luaS_newlstr(L, buffer, tl);
      luaC_incref(obj2gco(result));
      for (int i = n; i > 0; i--) setnilvalue(L, L->base + last + 1 - i);
      setsvalue(L, L->base + last + 1 - n, result);
      luaC_decref(L, obj2gco(result));
    } else {
      // "__concat" is given a number on the left as its text; one on the right stays a number.
      tostring(L, top - 2);
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
      setnilvalue(L, L->base + last);  // the consumed right operand
    }
    total -= n - 1;  // got `n' strings to create 1 new
    last -= n - 1;
  } while (total > 1);  // repeat until only 1 result left
}

// ---------------------------------------------------------------------------
// Arithmetic.

static void Arith(lua_State* L, StkId ra, const TObject* rb, const TObject* rc, TMS op) {
  TObject tempb, tempc;
  rawsetnil(&tempb);
  rawsetnil(&tempc);
  const TObject *b, *c;
  if ((b = luaV_tonumber(L, rb, &tempb)) != nullptr && (c = luaV_tonumber(L, rc, &tempc)) != nullptr) {
    switch (op) {
      case TM_ADD:
        setnvalue(L, ra, nvalue(b) + nvalue(c));
        break;
      case TM_SUB:
        setnvalue(L, ra, nvalue(b) - nvalue(c));
        break;
      case TM_MUL:
        setnvalue(L, ra, nvalue(b) * nvalue(c));
        break;
      case TM_DIV:
        setnvalue(L, ra, nvalue(b) / nvalue(c));
        break;
      case TM_POW: {
        const TObject* f =
            ttistable(gt(L)) ? luaH_getstr(hvalue(gt(L)), G(L)->tmname[TM_POW]) : &luaO_nilobject;
        const ptrdiff_t res = savestack(L, ra);
        if (!ttisfunction(f)) luaG_runerror(L, "`__pow' (`^' operator) is not a function");
        callTMres(L, f, b, c);
        setobj(L, restorestack(L, res), L->top);
        break;
      }
      default:
        break;
    }
  } else if (!call_binTM(L, rb, rc, ra, op)) {
    luaG_aritherror(L, rb, rc);
  }
}

// ---------------------------------------------------------------------------
// Hooks inside the loop.

static void traceexec(lua_State* L) {
  const lu_byte mask = L->hookmask;
  if (mask > LUA_MASKLINE) {  // instruction-hook set?
    if (L->hookcount == 0) {
      resethookcount(L);
      luaD_callhook(L, LUA_HOOKCOUNT, -1);
      return;
    }
  }
  if (mask & LUA_MASKLINE) {
    CallInfo* ci = L->ci;
    Proto* p = ci_func(ci)->l.p;
    const int pc = pcRel(*ci->u.l.pc, p);
    const int newline = luaG_getline(p, pc);
    if (!L->hookinit) {
      luaG_inithooks(L);
      return;
    }
    if (pc == 0)  // tracing may be starting now?
      ci->u.l.savedpc = *ci->u.l.pc;  // initialize `savedpc'
    // calls linehook when enters a new line or jumps back (loop)
    if (*ci->u.l.pc <= ci->u.l.savedpc || newline != luaG_getline(p, pcRel(ci->u.l.savedpc, p))) {
      luaD_callhook(L, LUA_HOOKLINE, newline);
      ci = L->ci;  // previous call may reallocate `ci'
    }
    ci->u.l.savedpc = *ci->u.l.pc;
  }
}

// The host asked for a quit (lua_setinterruptflag) while a script runs.
[[noreturn, gnu::noinline, gnu::cold]] static void interrupted(lua_State* L) { luaG_runerror(L, "interrupted!"); }

// Raw look-up with the common key kinds first: an integer inside the array part, a string.
// (The hints here and in the handlers keep the common way a straight line: GCC lays it out
// of line otherwise, with a jump there and one back.)
inline const TObject* rawget(Table* t, const TObject* key) {
  if (ttisnumber(key)) [[likely]] {
    const lua_Number n = nvalue(key);
    if (n >= 1 && n <= t->sizearray) [[likely]] {
      const int k = static_cast<int>(n);
      if (static_cast<lua_Number>(k) == n) [[likely]] return &t->array[k - 1];
    }
  } else if (ttisstring(key)) {
    return luaH_getstr(t, tsvalue(key));
  }
  return luaH_get(t, key);
}

// A string key's raw look-up, for findmethod.
inline const TObject* rawgetstr(Table* t, const TObject* key) { return luaH_getstr(t, tsvalue(key)); }

// The method of a SELF. A method mostly sits in the object's class, or a class above it,
// reached through "__index" tables: raw look-ups (by get) up that chain, while they run
// nothing. Null when the general way must look, from the object again (a function "__index",
// a chain too long); else the method, nil when it is missing with nothing past the last
// table. (Out of the loop: in line, the loop's registers go differently, and the frame's
// closure loses its register.)
template <const TObject* (*get)(Table*, const TObject*)>
static __attribute__((noinline)) const TObject* findmethod(lua_State* L, Table* h, const TObject* key) {
  const TObject* v = get(h, key);
  for (int level = 0; ttisnil(v) && level < MAXTAGLOOP; level++) {
    const TObject* tm = fasttm(L, h->metatable, TM_INDEX);
    if (tm == nullptr || !ttistable(tm)) break;
    h = hvalue(tm);
    v = get(h, key);
  }
  if (!ttisnil(v) || fasttm(L, h->metatable, TM_INDEX) == nullptr) return v;
  return nullptr;
}

// The general way of a table read, for what the fast paths leave: not a table, or an absent
// key with an "__index" to consult. (Out of the loop, whose registers it would take.)
static __attribute__((noinline)) void gettable_general(lua_State* L, StkId t, TObject* key, StkId val) {
  // The table and the register's old value stay alive until the result is stored.
  ValueHold ht(L, t), hp(L, val);
  luaV_gettable(L, t, key, val);
  ht.Release();
  hp.Release();
}

// A store at a key without a value into a table whose metatable has no "__newindex" (known
// absent): raw, as the general way would make it, into the key's place (slot, as the
// look-up gave it), made for a key without one.
[[gnu::always_inline]] inline void settable_raw(lua_State* L, Table* h, TObject* slot, const TObject* key,
                                            const TObject* val) {
  if (slot == &luaO_nilobject) slot = luaH_setabsent(L, h, key);
  setobj(L, slot, val);
  h->flags = 0;
  luaC_checkpending(L);  // a key the entry held before may wait on the release stack
}

// The list stores of a constructor: the values at R(a+1) .. R(a+n) go to the keys bc+1 ..
// bc+n of the table at R(a), the last first. The constructor's array part was made for its
// list, so the places are mostly there. (Out of the loop, whose registers it would take.)
// The items move into the table with their counts: the registers they leave are the
// constructor's temporaries, which nothing reads again, so a table dropped later goes whole at
// once, its items with it, instead of waiting for those registers to be written over.
static __attribute__((noinline)) void setlist(lua_State* L, int a, int bc, int n) {
  for (; n > 0; n--) {
    Table* h = hvalue(L->base + a);  // a finalizer run by a release may move the stack
    const int key = bc + n;
    TObject* place = static_cast<unsigned int>(key) - 1u < static_cast<unsigned int>(h->sizearray)
                         ? &h->array[key - 1]
                         : luaH_setnum(L, h, key);
    TObject* item = L->base + a + n;
    const TObject old = *place;
    rawsetobj(place, item);
    rawsetnil(item);
    luaC_release(L, &old);
    luaC_checkpending(L);  // what an error left waiting goes at this store, as at any other
  }
}

// Array size hint of OP_NEWTABLE, from its "floating point byte"; oversized hints (only
// bad precompiled code makes them) give "table overflow".
static int newtable_asize(int b) {
  const int e = b >> 3;
  if (e > 24) return (1 << 24) + 1;
  const long long n = static_cast<long long>(b & 7) << e;
  return n > (1 << 24) ? (1 << 24) + 1 : static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// The loop.

// R(A) is taken by the handlers that use it, not at every dispatch: the comparisons and
// jumps have no use for it.
#define RA(i) (base + GETARG_A(i))
// to be used after possible stack reallocation
#define XRA(i) (L->base + GETARG_A(i))
// B and C are taken out of the instruction already scaled to a byte offset of a slot (one
// shift and mask where an index would need a second shift). The loop holds the instruction
// at full register width, so the offsets go into addresses without a widening copy.
static_assert(sizeof(TObject) == 16 && POS_C >= 4, "operand offsets are the fields shifted by 4");
#define OFFSET_B(i) ((static_cast<size_t>(i) >> (POS_B - 4)) & (size_t{MAXARG_B} << 4))
#define OFFSET_C(i) ((static_cast<size_t>(i) >> (POS_C - 4)) & (size_t{MAXARG_C} << 4))
#define atoffset(p, off) reinterpret_cast<TObject*>(reinterpret_cast<char*>(p) + (off))
#define RKOFFSET(off) \
  ((off) < size_t{MAXSTACK << 4} ? atoffset(base, off) : atoffset(k, (off) - size_t{MAXSTACK << 4}))
#define RB(i) atoffset(base, OFFSET_B(i))
#define RKB(i) RKOFFSET(OFFSET_B(i))
#define RC(i) atoffset(base, OFFSET_C(i))
#define RKC(i) RKOFFSET(OFFSET_C(i))
#define KBx(i) (k + GETARG_Bx(i))
// B or C of a form whose operand is known to be a constant.
#define KB(i) atoffset(k, OFFSET_B(i) - size_t{MAXSTACK << 4})
#define KC(i) atoffset(k, OFFSET_C(i) - size_t{MAXSTACK << 4})

#define dojump(pc, i) ((pc) += (i))
// A jump that may go back (a loop's step) first looks at the host's quit request, so that a
// loop that never ends still stops; the position shown is the jumping instruction's.
#define dojumploop(pc, off)                    \
  do {                                         \
    const int off_ = (off);                    \
    if (off_ < 0 && quit()) [[unlikely]] {     \
      showpc;                                  \
      interrupted(L);                          \
    }                                          \
    (pc) += off_;                              \
  } while (0)

// The end of a handler: fetch and dispatch of the next instruction. The dispatch goes
// through `dispatch': the handlers, or the hook step for every code while line or count
// hooks are on. vmnext reloads the frame base, the frame and the hook state, as whatever ran
// may have moved the stack or the frame array or set a hook; vmnextsame keeps them, on the
// paths that ran no code (no call, and no release that freed an object). (The fetch reads
// before it steps: written as *pc++, GCC keeps a copy of pc for the read, one more
// instruction at every dispatch.)
#define vmnextsame            \
  do {                        \
    i = *pc;                  \
    pc++;                     \
    goto* dispatch[i & 0xff]; \
  } while (0)
#define hooktable(L) (((L)->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) ? kHookStep : kDispatch)
#define vmnext                 \
  do {                         \
    base = L->base;            \
    ci = L->ci;                \
    dispatch = hooktable(L);   \
    vmnextsame;                \
  } while (0)
// The end of a handler whose last step was a store that tells whether it freed an object.
#define vmnextafter(freed) \
  do {                     \
    if (freed) vmnext;     \
    vmnextsame;            \
  } while (0)

// GCC folds the identical fetch-and-dispatch tails of the handlers back into one indirect
// jump; kept apart, each handler's jump learns which handlers tend to follow it.
#if defined(__GNUC__) && !defined(__clang__)
#define LUAV_DISPATCH_PER_HANDLER __attribute__((optimize("no-crossjumping")))
#else
#define LUAV_DISPATCH_PER_HANDLER
#endif

LUAV_DISPATCH_PER_HANDLER StkId luaV_execute(lua_State* L) {
  LClosure* cl;
  TObject* k;
  const Instruction* pc;
  // The handler of each 6-bit code. Each handler ends with the fetch and dispatch of the
  // next instruction (vmnext), so every handler has its own indirect jump. The tables are
  // indexed by the instruction's low byte, the code and the two low bits of C, which saves
  // the masking at every dispatch: they hold the 64 entries four times over.
#define HANDLERS64                                                                         \
  &&L_OP_MOVE, &&L_OP_LOADK, &&L_OP_LOADBOOL, &&L_OP_LOADNIL, &&L_OP_GETUPVAL,               \
      &&L_OP_GETGLOBAL, &&L_OP_GETTABLE, &&L_OP_SETGLOBAL, &&L_OP_SETUPVAL, &&L_OP_SETTABLE, \
      &&L_OP_NEWTABLE, &&L_OP_SELF, &&L_OP_ADD, &&L_OP_SUB, &&L_OP_MUL, &&L_OP_DIV,           \
      &&L_OP_POW, &&L_OP_UNM, &&L_OP_NOT, &&L_OP_CONCAT, &&L_OP_JMP, &&L_OP_EQ, &&L_OP_LT,    \
      &&L_OP_LE, &&L_OP_TEST, &&L_OP_CALL, &&L_OP_TAILCALL, &&L_OP_RETURN, &&L_OP_FORLOOP,    \
      &&L_OP_TFORLOOP, &&L_OP_TFORPREP, &&L_OP_SETLIST, &&L_OP_SETLISTO, &&L_OP_CLOSE,        \
      &&L_OP_CLOSURE,                                                                          \
      /* the machine's forms of arithmetic and comparisons */                                  \
      &&L_OP_ADD_RR, &&L_OP_ADD_RN, &&L_OP_SUB_RR, &&L_OP_SUB_RN, &&L_OP_SUB_NR, &&L_OP_MUL_RR,  \
      &&L_OP_MUL_RN, &&L_OP_MUL_NR, &&L_OP_DIV_RR, &&L_OP_DIV_RN, &&L_OP_DIV_NR, &&L_OP_EQ_RK,   \
      &&L_OP_LT_RR, &&L_OP_LT_RN, &&L_OP_LT_NR, &&L_OP_LE_RR, &&L_OP_LE_RN, &&L_OP_LE_NR,        \
      /* the machine's forms of table accesses */                                             \
      &&L_OP_GETTABLE_KS, &&L_OP_SETTABLE_KS, &&L_OP_SELF_KS,                                  \
      /* the machine's forms of calls and returns */                                         \
      &&L_OP_RETURN_ONE, &&L_OP_CALL_ONE, &&L_OP_RETURN_NONE, &&L_OP_CALL_NONE,                \
      /* free codes */                                                                         \
      &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD
  static const void* const kHandlers[] = {HANDLERS64};
  static_assert(sizeof kHandlers == sizeof(void*) << SIZE_OP, "one entry per 6-bit code");
  static const void* const kDispatch[4 << SIZE_OP] = {HANDLERS64, HANDLERS64, HANDLERS64, HANDLERS64};
#undef HANDLERS64
  static_assert(NUM_OPCODES == 35 && OP_CLOSURE == 34 && OP_MACHINE_END == 56,
                "one handler per code, in order");
  static_assert(SIZE_OP + 2 == 8 && POS_C == SIZE_OP, "the low byte is the code and two bits of C");
  static_assert(OP_RETURN_ONE == 56 && OP_CALL_NONE == 59, "the forms of calls and returns follow the others");
#define HOOKSTEP8 &&hookstep, &&hookstep, &&hookstep, &&hookstep, &&hookstep, &&hookstep, &&hookstep, &&hookstep
#define HOOKSTEP64 HOOKSTEP8, HOOKSTEP8, HOOKSTEP8, HOOKSTEP8, HOOKSTEP8, HOOKSTEP8, HOOKSTEP8, HOOKSTEP8
  static const void* const kHookStep[4 << SIZE_OP] = {HOOKSTEP64, HOOKSTEP64, HOOKSTEP64, HOOKSTEP64};
#undef HOOKSTEP64
#undef HOOKSTEP8
  const void* const* dispatch = kDispatch;
  const std::atomic<int>* const interrupt = G(L)->interrupt;
  const auto quit = [interrupt] { return interrupt->load(std::memory_order_relaxed) != 0; };
  size_t i;  // the instruction (see the operand offsets)
  StkId base;
  // L->ci at hand: a call and a return done in line step from it to the next frame without
  // waiting on a read of the state that the previous call or return has just written.
  CallInfo* ci;
  // The frame's current position as the debug interface and the hooks read it (through
  // ci->u.l.pc): pc itself stays in a register. Only what runs code or raises an error can
  // read the position, so it is written (showpc) on the way to those: at the start of the
  // handlers that mostly do, on the general ways of the others, and in a release that frees
  // an object (the stores take HERE). The hook step writes it for every instruction.
  const Instruction* visiblepc = nullptr;
#define showpc (visiblepc = pc)
#define HERE (Position{&visiblepc, pc})
callentry:  // entry point when calling new functions
  L->ci->u.l.pc = &visiblepc;
  if (L->hookmask & LUA_MASKCALL) {
  callhook:
    luaD_callhook(L, LUA_HOOKCALL, -1);
  }
retentry:  // entry point when returning to old functions
  ci = L->ci;
  ci->state = CI_HASFRAME;  // activate frame
  pc = ci->u.l.savedpc;
  cl = &clvalue(L->base - 1)->l;
  k = cl->p->k;
  // main loop of interpreter
  for (;;) {
    i = *pc++;
  hookstep:  // (with the instruction fetched)
    showpc;
    if (L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) {
      if (--L->hookcount == 0 || L->hookmask & LUA_MASKLINE) {
        traceexec(L);
        if (L->ci->state & CI_YIELD) {  // did hook yield?
          L->ci->u.l.savedpc = pc - 1;
          L->ci->state = CI_YIELD | CI_SAVEDPC;
          return nullptr;
        }
      }
    }
    // several calls may realloc the stack
    base = L->base;
    ci = L->ci;
    dispatch = hooktable(L);
    goto* kDispatch[i & 0xff];
    {
      L_OP_MOVE:
        vmnextafter(setobjfreed(L, RA(i), RB(i), HERE));
      L_OP_LOADK:
        vmnextafter(setobjfreed(L, RA(i), KBx(i), HERE));
      L_OP_LOADBOOL: {
        StkId ra = RA(i);
        const bool freed = setbvaluefreed(L, ra, GETARG_B(i), HERE);
        if (GETARG_C(i)) pc++;  // skip next instruction (if C)
        vmnextafter(freed);
      }
      L_OP_LOADNIL: {
        showpc;
        const int a = GETARG_A(i);
        const int b = GETARG_B(i);
        for (int r = a; r <= b; r++) setnilvalue(L, L->base + r);
        vmnext;
      }
      L_OP_GETUPVAL:
        vmnextafter(setobjfreed(L, RA(i), cl->upvals[GETARG_B(i)]->v, HERE));
      L_OP_GETGLOBAL: {
        StkId ra = RA(i);
        TObject* rb = KBx(i);
        if (ttistable(&cl->g)) {
          const TObject* v = luaH_getstr(hvalue(&cl->g), tsvalue(rb));
          if (!ttisnil(v)) vmnextafter(setobjfreed(L, ra, v, HERE));
        }
        showpc;
        luaV_gettable(L, &cl->g, rb, ra);
        vmnext;
      }
      L_OP_GETTABLE: {
        StkId ra = RA(i);
        StkId rb = RB(i);
        TObject* rc = RKC(i);
        if (ttistable(rb)) [[likely]] {
          Table* h = hvalue(rb);
          const TObject* v = rawget(h, rc);
          if (!ttisnil(v)) [[likely]] vmnextafter(setobjfreed(L, ra, v, HERE));
          // An absent key of a table whose metatable has no "__index" reads as nil.
          if (h->metatable->flags & (1u << TM_INDEX)) vmnextafter(setnilvaluefreed(L, ra, HERE));
        }
        {
          // (gettable_general's steps in line: called here, it leaves the frame's closure no
          // register of its own in the whole loop.)
          // The table and the register's old value stay alive until the result is stored.
          showpc;
          ValueHold ht(L, rb), hp(L, ra);
          luaV_gettable(L, rb, rc, ra);
          ht.Release();
          hp.Release();
        }
        vmnext;
      }
      L_OP_GETTABLE_KS: {  // GETTABLE with a constant string key: straight to the string look-up
        StkId ra = RA(i);
        StkId rb = RB(i);
        TObject* rc = KC(i);
        if (ttistable(rb)) [[likely]] {
          Table* h = hvalue(rb);
          const TObject* v = luaH_getstr(h, tsvalue(rc));
          if (!ttisnil(v)) [[likely]] vmnextafter(setobjfreed(L, ra, v, HERE));
          if (h->metatable->flags & (1u << TM_INDEX)) vmnextafter(setnilvaluefreed(L, ra, HERE));
        }
        showpc;
        gettable_general(L, rb, rc, ra);
        vmnext;
      }
      L_OP_SETGLOBAL: {
        StkId ra = RA(i);
        TObject* key = KBx(i);
        if (ttistable(&cl->g)) {
          Table* h = hvalue(&cl->g);
          TObject* slot = const_cast<TObject*>(luaH_getstr(h, tsvalue(key)));
          if (!ttisnil(slot)) {
            const bool freed = setobjfreed(L, slot, ra, HERE);
            h->flags = 0;
            vmnextafter(freed);
          }
        }
        showpc;
        luaV_settable(L, &cl->g, key, ra);
        vmnext;
      }
      L_OP_SETUPVAL:
        vmnextafter(setobjfreed(L, cl->upvals[GETARG_B(i)]->v, RA(i), HERE));
#define SETTABLE_FORM(label, getkey, get)                                         \
  label: {                                                                        \
    StkId ra = RA(i);                                                             \
    TObject* rb = getkey(i);                                                      \
    TObject* rc = RKC(i);                                                         \
    if (ttistable(ra)) {                                                          \
      Table* h = hvalue(ra);                                                      \
      TObject* slot = const_cast<TObject*>(get(h, rb));                           \
      if (!ttisnil(slot)) {                                                       \
        const bool freed = setobjfreed(L, slot, rc, HERE);                        \
        h->flags = 0;                                                             \
        vmnextafter(freed);                                                       \
      }                                                                           \
      if (h->metatable->flags & (1u << TM_NEWINDEX)) {                            \
        showpc;                                                                   \
        settable_raw(L, h, slot, rb, rc);                                         \
        vmnext;                                                                   \
      }                                                                           \
    }                                                                             \
    showpc;                                                                       \
    luaV_settable(L, ra, rb, rc);                                                 \
    vmnext;                                                                       \
  }
      SETTABLE_FORM(L_OP_SETTABLE, RKB, rawget)
      SETTABLE_FORM(L_OP_SETTABLE_KS, KB, rawgetstr)  // a constant string key: straight to the string look-up
#undef SETTABLE_FORM
      L_OP_NEWTABLE: {
        showpc;
        StkId ra = RA(i);
        const int b = GETARG_B(i);
        const int c = GETARG_C(i);
        sethvalue(L, ra, luaH_new(L, newtable_asize(b), c));
        vmnext;
      }
      // R(A+1) holds the object once it is stored there, so the store into R(A) cannot free it
      // (A may equal B).
#define SELF_FORM(label, getkey, get)                                             \
  label: {                                                                        \
    const int a = GETARG_A(i);                                                    \
    const bool freed = setobjfreed(L, RA(i) + 1, RB(i), HERE);                    \
    if (freed) base = L->base;                                                    \
    StkId rb = RB(i);                                                             \
    TObject* key = getkey(i);                                                     \
    if (ttistable(rb)) {                                                          \
      if (const TObject* v = findmethod<get>(L, hvalue(rb), key)) {               \
        const bool freedtoo = setobjfreed(L, base + a, v, HERE);                  \
        vmnextafter(freed || freedtoo);                                           \
      }                                                                           \
    }                                                                             \
    showpc;                                                                       \
    luaV_gettable(L, rb, key, base + a);                                          \
    vmnext;                                                                       \
  }
      SELF_FORM(L_OP_SELF, RKC, rawget)
      SELF_FORM(L_OP_SELF_KS, KC, rawgetstr)  // a constant string key: straight to the string look-ups
#undef SELF_FORM
      L_OP_ADD: {
        StkId ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) vmnextafter(setnvaluefreed(L, ra, nvalue(rb) + nvalue(rc), HERE));
        showpc;
        Arith(L, ra, rb, rc, TM_ADD);
        vmnext;
      }
      L_OP_SUB: {
        StkId ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) vmnextafter(setnvaluefreed(L, ra, nvalue(rb) - nvalue(rc), HERE));
        showpc;
        Arith(L, ra, rb, rc, TM_SUB);
        vmnext;
      }
      L_OP_MUL: {
        StkId ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) vmnextafter(setnvaluefreed(L, ra, nvalue(rb) * nvalue(rc), HERE));
        showpc;
        Arith(L, ra, rb, rc, TM_MUL);
        vmnext;
      }
      L_OP_DIV: {
        StkId ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) vmnextafter(setnvaluefreed(L, ra, nvalue(rb) / nvalue(rc), HERE));
        showpc;
        Arith(L, ra, rb, rc, TM_DIV);
        vmnext;
      }
      L_OP_POW:
        showpc;
        Arith(L, RA(i), RKB(i), RKC(i), TM_POW);
        vmnext;
      L_OP_UNM: {
        showpc;
        StkId ra = RA(i);
        const TObject* rb = RB(i);
        TObject temp;
        rawsetnil(&temp);
        const TObject* n = luaV_tonumber(L, rb, &temp);
        if (n != nullptr) {
          setnvalue(L, ra, -nvalue(n));
        } else if (!call_binTM(L, RB(i), &temp, ra, TM_UNM)) {
          luaG_aritherror(L, RB(i), &temp);
        }
        vmnext;
      }
      L_OP_NOT: {
        const int res = l_isfalse(RB(i));  // next assignment may change this value
        vmnextafter(setbvaluefreed(L, RA(i), res, HERE));
      }
      L_OP_CONCAT: {
        showpc;
        const int b = GETARG_B(i);
        const int c = GETARG_C(i);
        luaV_concat(L, c - b + 1, c);  // may change `base'
        base = L->base;
        setobj(L, RA(i), base + b);
        if (GETARG_A(i) != b) setnilvalue(L, L->base + b);  // the last consumed slot
        vmnext;
      }
      L_OP_JMP:
        dojumploop(pc, GETARG_sBx(i));
        vmnext;  // loops see a hook set from outside the machine (a signal handler, say)
      L_OP_EQ: {
        const TObject* rb = RKB(i);
        const TObject* rc = RKC(i);
        // Only tables and userdata of one type may call "__eq".
        const bool plain = ttype(rb) != ttype(rc) || (!ttistable(rb) && !ttisuserdata(rb));
        if (!plain) showpc;
        if (equalobj(L, rb, rc) != GETARG_A(i))
          pc++;
        else
          dojumploop(pc, GETARG_sBx(*pc) + 1);
        if (plain) vmnextsame;
        vmnext;
      }
      L_OP_LT: {
        const TObject* rb = RKB(i);
        const TObject* rc = RKC(i);
        const bool plain = ttisnumber(rb) && ttisnumber(rc);
        if (!plain) showpc;
        const int res = plain ? nvalue(rb) < nvalue(rc) : luaV_lessthan(L, rb, rc);
        if (res != GETARG_A(i))
          pc++;
        else
          dojumploop(pc, GETARG_sBx(*pc) + 1);
        if (plain) vmnextsame;
        vmnext;
      }
      L_OP_LE: {
        const TObject* rb = RKB(i);
        const TObject* rc = RKC(i);
        const bool plain = ttisnumber(rb) && ttisnumber(rc);
        if (!plain) showpc;
        const int res = plain ? nvalue(rb) <= nvalue(rc) : luaV_lessequal(L, rb, rc);
        if (res != GETARG_A(i))
          pc++;
        else
          dojumploop(pc, GETARG_sBx(*pc) + 1);
        if (plain) vmnextsame;
        vmnext;
      }
      // The machine's forms (lopcodes.h): the operands' kinds are known, so only a register
      // operand's type is tested; the general way takes an operand that is no number.
#define ARITH_FORM(label, getb, getc, numbers, op, event)                         \
  label: {                                                                        \
    StkId ra = RA(i);                                                             \
    TObject* rb = getb(i);                                                        \
    TObject* rc = getc(i);                                                        \
    if (numbers) [[likely]]                                                       \
      vmnextafter(setnvaluefreed(L, ra, nvalue(rb) op nvalue(rc), HERE));         \
    showpc;                                                                       \
    Arith(L, ra, rb, rc, event);                                                  \
    vmnext;                                                                       \
  }
      ARITH_FORM(L_OP_ADD_RR, RB, RC, ttisnumber(rb) && ttisnumber(rc), +, TM_ADD)
      ARITH_FORM(L_OP_ADD_RN, RB, KC, ttisnumber(rb), +, TM_ADD)
      ARITH_FORM(L_OP_SUB_RR, RB, RC, ttisnumber(rb) && ttisnumber(rc), -, TM_SUB)
      ARITH_FORM(L_OP_SUB_RN, RB, KC, ttisnumber(rb), -, TM_SUB)
      ARITH_FORM(L_OP_SUB_NR, KB, RC, ttisnumber(rc), -, TM_SUB)
      ARITH_FORM(L_OP_MUL_RR, RB, RC, ttisnumber(rb) && ttisnumber(rc), *, TM_MUL)
      ARITH_FORM(L_OP_MUL_RN, RB, KC, ttisnumber(rb), *, TM_MUL)
      ARITH_FORM(L_OP_MUL_NR, KB, RC, ttisnumber(rc), *, TM_MUL)
      ARITH_FORM(L_OP_DIV_RR, RB, RC, ttisnumber(rb) && ttisnumber(rc), /, TM_DIV)
      ARITH_FORM(L_OP_DIV_RN, RB, KC, ttisnumber(rb), /, TM_DIV)
      ARITH_FORM(L_OP_DIV_NR, KB, RC, ttisnumber(rc), /, TM_DIV)
#undef ARITH_FORM
#define COMPARE_FORM(label, getb, getc, numbers, op, general)                     \
  label: {                                                                        \
    const TObject* rb = getb(i);                                                  \
    const TObject* rc = getc(i);                                                  \
    const bool plain = numbers;                                                   \
    if (!plain) showpc;                                                           \
    const int res = plain ? nvalue(rb) op nvalue(rc) : general(L, rb, rc);        \
    if (res != GETARG_A(i))                                                       \
      pc++;                                                                       \
    else                                                                          \
      dojumploop(pc, GETARG_sBx(*pc) + 1);                                        \
    if (plain) vmnextsame;                                                        \
    vmnext;                                                                       \
  }
      COMPARE_FORM(L_OP_LT_RR, RB, RC, ttisnumber(rb) && ttisnumber(rc), <, luaV_lessthan)
      COMPARE_FORM(L_OP_LT_RN, RB, KC, ttisnumber(rb), <, luaV_lessthan)
      COMPARE_FORM(L_OP_LT_NR, KB, RC, ttisnumber(rc), <, luaV_lessthan)
      COMPARE_FORM(L_OP_LE_RR, RB, RC, ttisnumber(rb) && ttisnumber(rc), <=, luaV_lessequal)
      COMPARE_FORM(L_OP_LE_RN, RB, KC, ttisnumber(rb), <=, luaV_lessequal)
      COMPARE_FORM(L_OP_LE_NR, KB, RC, ttisnumber(rc), <=, luaV_lessequal)
#undef COMPARE_FORM
      L_OP_EQ_RK: {
        const TObject* rb = RB(i);
        const TObject* rc = KC(i);
        // A constant is never a table or userdata: the comparison is raw and runs nothing.
        const bool equal = ttype(rb) == ttype(rc) && (ttisnumber(rc) ? nvalue(rb) == nvalue(rc) : luaO_rawequalObj(rb, rc));
        if (equal != (GETARG_A(i) != 0))
          pc++;
        else
          dojumploop(pc, GETARG_sBx(*pc) + 1);
        vmnextsame;
      }
      L_OP_TEST: {
        StkId ra = RA(i);
        TObject* rb = RB(i);
        if (l_isfalse(rb) == GETARG_C(i)) {
          pc++;
          vmnextsame;
        }
        const int jump = GETARG_sBx(*pc) + 1;
        const bool freed = setobjfreed(L, ra, rb, HERE);
        dojumploop(pc, jump);
        vmnextafter(freed);
      }
      // The entry of a Lua function's frame in line, by a call that wants nwanted results;
      // anything else goes on after it.
#define call_lua(nwanted, calltop)                                                              \
  if (ttisfunction(ra) && !clvalue(ra)->c.isC) {                                                \
    /* The callee's closure, code and constants are read before the frame's stores, which    \
       the compiler must take as writes to them: so the first fetch of the callee waits on    \
       no reload of its function slot. */                                                     \
    LClosure* const callee_cl = &clvalue(ra)->l;                                                \
    const Proto* const callee_p = callee_cl->p;                                                 \
    const Instruction* const callee_code = callee_p->code;                                      \
    TObject* const callee_k = callee_p->k;                                                      \
    CallInfo* entered;                                                                          \
    if (StkId const callee_base = luaD_precallLua(L, ra, ci, (calltop), &entered)) {            \
      /* The callee's frame is entered here, from what is at hand (its function slot is       \
         counted, so a finalizer run by the frame's fill cannot take the closure away; it may  \
         move the frame array). */                                                            \
      ci = entered;                                                                             \
      (ci - 1)->u.l.savedpc = pc;                                                               \
      (ci - 1)->u.l.wanted = (nwanted);                                                         \
      (ci - 1)->state = (CI_SAVEDPC | CI_CALLING);                                              \
      ci->u.l.pc = &visiblepc;                                                                  \
      /* Without hooks the dispatch stays: it is the handlers' unless a hook was on when   \
         code last ran, and then the hook step goes back to them at once. */                  \
      if (L->hookmask != 0) [[unlikely]] {                                                      \
        if (L->hookmask & LUA_MASKCALL) goto callhook;                                          \
        dispatch = hooktable(L);                                                                \
      }                                                                                         \
      ci->state = CI_HASFRAME;                                                                  \
      cl = callee_cl;                                                                           \
      pc = callee_code;                                                                         \
      k = callee_k;                                                                             \
      base = callee_base; /* (not read back from the state, just written there) */             \
      vmnextsame;                                                                               \
    }                                                                                           \
  }
      L_OP_CALL: {
        showpc;
        StkId ra = RA(i);
        const int b = GETARG_B(i);
        StkId const calltop = b != 0 ? ra + b : L->top;  // else previous instruction set top
        L->top = calltop;
        call_lua(GETARG_C(i) - 1, calltop);
        goto callgeneral;
      }
      // The forms of a call with its arguments in registers (B is not 0) that wants a known
      // count of results.
#define CALL_FORM(label, nwanted)             \
  label: {                                    \
    showpc;                                   \
    StkId ra = RA(i);                         \
    StkId const calltop = ra + GETARG_B(i);   \
    L->top = calltop;                         \
    call_lua(nwanted, calltop);               \
    goto callgeneral;                         \
  }
      CALL_FORM(L_OP_CALL_ONE, 1)   // C is 2
      CALL_FORM(L_OP_CALL_NONE, 0)  // C is 1
#undef CALL_FORM
#undef call_lua
      callgeneral: {  // (nothing ran: the frame is where it was)
        StkId ra = RA(i);
        const int nresults = GETARG_C(i) - 1;
        if (ttisfunction(ra) && clvalue(ra)->c.isC) {
          if (luaD_callC(L, ra, nresults)) {
            if (nresults >= 0) L->top = L->ci->top;
            vmnext;
          }
          (L->ci - 1)->u.l.savedpc = pc;  // it yielded
          (L->ci - 1)->state = CI_SAVEDPC;
          return nullptr;
        }
        StkId firstResult = luaD_precall(L, ra);
        if (firstResult) {
          if (firstResult > L->top) {  // yield?
            (L->ci - 1)->u.l.savedpc = pc;
            (L->ci - 1)->state = CI_SAVEDPC;
            return nullptr;
          }
          // it was a C function (`precall' called it); adjust results
          luaD_poscall(L, nresults, firstResult);
          if (nresults >= 0) L->top = L->ci->top;
        } else {  // it is a Lua function: `call' it
          (L->ci - 1)->u.l.savedpc = pc;
          (L->ci - 1)->u.l.wanted = nresults;
          (L->ci - 1)->state = (CI_SAVEDPC | CI_CALLING);
          goto callentry;
        }
        vmnext;
      }
      L_OP_TAILCALL: {
        showpc;
        if (quit()) [[unlikely]] interrupted(L);  // tail calls loop without a jump
        StkId ra = RA(i);
        const int b = GETARG_B(i);
        if (b != 0) L->top = ra + b;  // else previous instruction set top
        // (Runs no code and raises nothing: the general way below does what may.)
        if (ttisfunction(ra) && !clvalue(ra)->c.isC) {
          // The callee's closure, code and constants are read before the move, whose stores
          // the compiler must take as writes to them (as in a call in line).
          LClosure* const callee_cl = &clvalue(ra)->l;
          const Instruction* const callee_code = callee_cl->p->code;
          TObject* const callee_k = callee_cl->p->k;
          if (tailcallinplace(L, ra)) {
            // The called function's frame is this one's (ci, its base, and its position
            // shown through visiblepc): without hooks it is entered here.
            if (L->hookmask != 0) [[unlikely]] goto callentry;
            ci->state = CI_HASFRAME;
            cl = callee_cl;
            pc = callee_code;
            k = callee_k;
            dispatch = kDispatch;
            vmnextsame;
          }
        }
        const int nresults = GETARG_C(i) - 1;
        const ptrdiff_t callerbase = savestack(L, base);
        const ptrdiff_t callertop = savestack(L, L->ci->top);
        const ptrdiff_t func = savestack(L, ra);
        const bool inline_entry = ttisfunction(ra) && !clvalue(ra)->c.isC && luaD_precallLua(L, ra, ci) != nullptr;
        StkId firstResult = inline_entry ? nullptr : luaD_precall(L, ra);
        if (firstResult) {
          if (firstResult > L->top) {  // yield?
            (L->ci - 1)->u.l.savedpc = pc;
            (L->ci - 1)->state = CI_SAVEDPC;
            return nullptr;
          }
          // it was a C function (`precall' called it); adjust results
          luaD_poscall(L, nresults, firstResult);
          if (nresults >= 0) L->top = L->ci->top;
          vmnext;
        }
        // A Lua function: its frame replaces this one.
        if (hasopenupval(L, restorestack(L, callerbase)))
          luaF_close(L, restorestack(L, callerbase));
        const ptrdiff_t calleetop = savestack(L, L->top);
        const ptrdiff_t nslots = (calleetop - func) / static_cast<ptrdiff_t>(sizeof(TObject));
        const ptrdiff_t dest = callerbase - static_cast<ptrdiff_t>(sizeof(TObject));
        // Move down the function and its frame (counted): plain copies while no release can
        // free anything, counted stores from the first that might.
        ptrdiff_t s = 0;
        for (StkId to = restorestack(L, dest), from = restorestack(L, func); s < nslots; s++) {
          if (!luaC_tryrelease(to + s)) break;
          luaC_incvalue(from + s);
          copyvalue(to + s, from + s);
        }
        for (; s < nslots; s++) setobj(L, restorestack(L, dest) + s, restorestack(L, func) + s);
        CallInfo* callee = L->ci;
        CallInfo* caller = L->ci - 1;
        caller->base = restorestack(L, callerbase);
        caller->top = restorestack(L, dest) + nslots;
        caller->u.l.savedpc = callee->u.l.savedpc;
        caller->u.l.tailcalls++;  // one more call lost
        caller->state = CI_SAVEDPC;
        L->ci = caller;  // remove new frame
        L->base = caller->base;
        // The old positions above the new frame give up their copies.
        {
          ptrdiff_t end = calleetop > callertop ? calleetop : callertop;
          const ptrdiff_t first = savestack(L, caller->top);
          L->top = restorestack(L, end);
          ptrdiff_t at = first;
          while (at < end && luaC_tryrelease(restorestack(L, at))) {
            rawsetnil(restorestack(L, at));
            at += sizeof(TObject);
          }
          for (; at < end; at += sizeof(TObject)) setnilvalue(L, restorestack(L, at));
          L->top = L->ci->top;
        }
        goto callentry;
      }
      L_OP_RETURN: {  // (what a return runs sees the frame gone or saved: no position to show)
        StkId ra = RA(i);
        CallInfo* const caller = ci - 1;  // previous function frame
        const int b = GETARG_B(i);
        // (Closing upvalues runs nothing and reads no top.)
        if (hasopenupval(L, base)) luaF_close(L, base);
        // previous function was running `here'?
        const bool continues = (caller->state & CI_CALLING) != 0;
        const int nresults = continues ? caller->u.l.wanted : 0;
        if (!continues || (L->hookmask & LUA_MASKRET)) {
          if (b != 0) L->top = ra + b - 1;
          // Deactivate the frame for whoever still sees it: the return hooks, the caller.
          // A return that goes on here without hooks drops it unseen.
          ci->state = CI_SAVEDPC;
          ci->u.l.savedpc = pc;
          if (!continues) return ra;  // no: return
          luaD_poscall(L, nresults, ra);
          if (nresults >= 0) L->top = L->ci->top;
          goto retentry;
        }
        // The common returns (one result to a call that wants one or all, results at hand to
        // a call that wants none) go on with the caller's frame, the stack and the hooks as
        // they were when nothing ran.
#define return_plain              \
  do {                            \
    ci = caller;                  \
    ci->state = CI_HASFRAME;      \
    pc = ci->u.l.savedpc;         \
    base = ci->base;              \
    cl = &clvalue(base - 1)->l;   \
    k = cl->p->k;                 \
    vmnextsame;                   \
  } while (0)
        if (nresults == 1) {
          if (b == 2) {
            if (luaD_poscallone(L, ci, base, ra)) return_plain;
            goto returned;
          }
        } else if (nresults == 0) {
          if (b != 0) {
            if (luaD_poscallnone(L, ci)) return_plain;
            goto returned;
          }
        } else if (nresults < 0 && b == 2) {
          // A call that wants all: the top ends after the one result (the frame's base now).
          const ptrdiff_t resultend = savestack(L, base);
          const bool nothingran = luaD_poscallone(L, ci, base, ra);
          L->top = restorestack(L, resultend);
          if (nothingran) return_plain;
          goto returned;
        }
        if (b != 0) L->top = ra + b - 1;
        luaD_poscallnohook(L, nresults, ra);
        if (nresults >= 0) L->top = L->ci->top;
        goto returned;
      }
      // The forms of a return of one result or none from a function that makes no closures
      // (so no upvalue is open on its frame), to a Lua call that wants as many (one result
      // also to a call that wants all, the last argument of a call, say), without hooks: the
      // common returns, with none of the general handler's tests but the caller's.
      L_OP_RETURN_ONE: {
        CallInfo* const caller = ci - 1;
        const bool waits = (caller->state & CI_CALLING) && caller->u.l.wanted == 1;
        if (waits && !(L->hookmask & LUA_MASKRET)) [[likely]] {
          if (luaD_poscallone(L, ci, base, RA(i))) return_plain;
          goto returned;
        }
        if (!(caller->state & CI_CALLING) || caller->u.l.wanted != LUA_MULTRET || (L->hookmask & LUA_MASKRET))
          goto L_OP_RETURN;
        // The top ends after the one result (the frame's base now).
        const ptrdiff_t resultend = savestack(L, base);
        const bool nothingran = luaD_poscallone(L, ci, base, RA(i));
        L->top = restorestack(L, resultend);
        if (nothingran) return_plain;
        goto returned;
      }
      L_OP_RETURN_NONE: {
        CallInfo* const caller = ci - 1;
        const bool waits = (caller->state & CI_CALLING) && caller->u.l.wanted == 0;
        if (!waits || (L->hookmask & LUA_MASKRET)) goto L_OP_RETURN;
        if (luaD_poscallnone(L, ci)) return_plain;
        goto returned;
      }
#undef return_plain
      returned: {
        // Straight on with the caller after a return that may have run code (a finalizer run
        // by the return may have moved the frame array).
        ci = L->ci;
        ci->state = CI_HASFRAME;
        pc = ci->u.l.savedpc;
        cl = &clvalue(ci->base - 1)->l;
        k = cl->p->k;
        vmnext;
      }
      L_OP_FORLOOP: {
        StkId ra = RA(i);
        if (ttisnumber(ra) && ttisnumber(ra + 1) && ttisnumber(ra + 2)) {
          // The index is a number whose store releases nothing.
          const lua_Number step = nvalue(ra + 2);
          const lua_Number idx = nvalue(ra) + step;
          const lua_Number limit = nvalue(ra + 1);
          if (step > 0 ? idx <= limit : idx >= limit) {
            dojumploop(pc, GETARG_sBx(i));
            nvalue(ra) = idx;
          }
          vmnext;  // as in a jump
        }
        showpc;
        if (!ttisnumber(ra)) luaG_runerror(L, "`for' initial value must be a number");
        if (luaV_tonumber(L, ra + 1, ra + 1) == nullptr) luaG_runerror(L, "`for' limit must be a number");
        ra = XRA(i);  // the conversion may have released a string
        if (luaV_tonumber(L, ra + 2, ra + 2) == nullptr) luaG_runerror(L, "`for' step must be a number");
        ra = XRA(i);
        const lua_Number step = nvalue(ra + 2);
        const lua_Number idx = nvalue(ra) + step;  // increment index
        const lua_Number limit = nvalue(ra + 1);
        if (step > 0 ? idx <= limit : idx >= limit) {
          dojumploop(pc, GETARG_sBx(i));  // jump back
          setnvalue(L, ra, idx);      // update index
        }
        vmnext;
      }
      L_OP_TFORLOOP: {
        showpc;
        const int a = GETARG_A(i);
        int nvar = GETARG_C(i) + 1;
        const int cb = a + nvar + 2;  // call base
        setobj(L, L->base + cb, L->base + a);
        setobj(L, L->base + cb + 1, L->base + a + 1);
        setobj(L, L->base + cb + 2, L->base + a + 2);
        L->top = L->base + cb + 3;  // func. + 2 args (state and index)
        luaD_call(L, L->base + cb, nvar);
        L->top = L->ci->top;
        const int r = a + 2;  // final position of first result
        do {  // move results to proper positions
          nvar--;
          setobj(L, L->base + r + nvar, L->base + cb + nvar);
        } while (nvar > 0);
        if (ttisnil(L->base + r))  // break loop?
          pc++;                    // skip jump (break loop)
        else
          dojumploop(pc, GETARG_sBx(*pc) + 1);  // jump back
        vmnext;
      }
      L_OP_TFORPREP: {  // for compatibility only
        showpc;
        StkId ra = RA(i);
        if (ttistable(ra)) {
          setobj(L, ra + 1, ra);
          const TObject* next = ttistable(gt(L)) ? luaH_getstr(hvalue(gt(L)), luaS_newliteral(L, "next")) : &luaO_nilobject;
          setobj(L, XRA(i), next);
        }
        dojumploop(pc, GETARG_sBx(i));
        vmnext;
      }
      L_OP_SETLIST:
      L_OP_SETLISTO: {
        showpc;
        StkId ra = RA(i);
        if (!ttistable(ra)) luaG_runerror(L, "bad code: list store into a non-table");
        const int a = GETARG_A(i);
        int bc = GETARG_Bx(i);
        int n;
        if (GET_OPCODE(i) == OP_SETLIST) {
          n = (bc & (LFIELDS_PER_FLUSH - 1)) + 1;
        } else {
          n = static_cast<int>(L->top - ra) - 1;
          L->top = L->ci->top;
        }
        bc &= ~(LFIELDS_PER_FLUSH - 1);  // bc = bc - bc%FPF
        setlist(L, a, bc, n);
        vmnext;
      }
      L_OP_CLOSE:
        luaF_close(L, RA(i));  // releases nothing and runs no code
        vmnextsame;
      L_OP_CLOSURE: {
        showpc;
        Proto* p = cl->p->p[GETARG_Bx(i)];
        const int nup = p->nups;
        Closure* ncl = luaF_newLclosure(L, nup, &cl->g);
        ncl->l.p = p;
        luaC_incref(obj2gco(p));
        for (int j = 0; j < nup; j++, pc++) {
          UpVal* uv;
          if (GET_OPCODE(*pc) == OP_GETUPVAL)
            uv = cl->upvals[GETARG_B(*pc)];
          else
            uv = luaF_findupval(L, L->base + GETARG_B(*pc));
          luaC_incref(obj2gco(uv));
          ncl->l.upvals[j] = uv;
        }
        visiblepc = pc;
        setclvalue(L, XRA(i), ncl);
        vmnext;
      }
      L_BAD:
        showpc;
        luaG_runerror(L, "bad code: unknown instruction");
    }
  }
}
