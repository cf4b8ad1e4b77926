#pragma once
// Values and object layouts of the script machine, and the counted store.
//
// Every collectable object (tag 4 and above) carries the number of counted references
// that point at it. A counted store raises the new value's count, writes the place and
// then releases what the place held; an object is freed the moment its count reaches 0.
#include <cstdarg>
#include <cstddef>

#include "llimits.h"
#include "lua.h"

// Internal tags beyond the public ones.
#define LUA_TPROTO (LUA_TTHREAD + 1)
#define LUA_TUPVAL (LUA_TTHREAD + 2)
#define NUM_TAGS LUA_TPROTO  // number of tags of values a script can see
// A dead table key carries the tag of `no value'.
#define LUA_TDEADKEY LUA_TNONE

typedef union GCObject GCObject;
struct lua_State;

// The header every collectable object starts with. `prev' designates the predecessor in
// the object's list; for the first object, the list's head cell seen as an object whose
// `next' is that cell (so unlinking takes two stores). The first string of a string-table
// chain has a null `prev' instead.
#define CommonHeader \
  GCObject* next;    \
  GCObject* prev;    \
  lu_byte tt;        \
  lu_byte marked;    \
  int refcount

typedef struct GCheader {
  CommonHeader;
} GCheader;

// Mark byte bits.
#define NOTFINALIZEDBIT 1  // a userdata not yet finalized
#define FIXEDBIT 4         // made at state creation; never freed before the close
#define bitmask(b) (1 << (b))
#define testbit(x, b) ((x) & bitmask(b))

// A value: a 32-bit tag and an 8-byte payload.
typedef union {
  GCObject* gc;
  void* p;
  lua_Number n;
  int b;
} Value;

typedef struct lua_TObject {
  int tt;
  Value value;
} TObject;

// 64-bit hosts keep the layout: a 32-bit tag, then the 8-byte payload.
static_assert(sizeof(int) == 4 && sizeof(Value) == 8 && sizeof(TObject) == 16);

typedef TObject* StkId;  // index to stack elements

// Tests of the tag.
#define ttisnil(o) (ttype(o) == LUA_TNIL)
#define ttisnumber(o) (ttype(o) == LUA_TNUMBER)
#define ttisstring(o) (ttype(o) == LUA_TSTRING)
#define ttistable(o) (ttype(o) == LUA_TTABLE)
#define ttisfunction(o) (ttype(o) == LUA_TFUNCTION)
#define ttisboolean(o) (ttype(o) == LUA_TBOOLEAN)
#define ttisuserdata(o) (ttype(o) == LUA_TUSERDATA)
#define ttisthread(o) (ttype(o) == LUA_TTHREAD)
#define ttislightuserdata(o) (ttype(o) == LUA_TLIGHTUSERDATA)
#define ttisdeadkey(o) (ttype(o) == LUA_TDEADKEY)

#define ttype(o) ((o)->tt)
#define iscollectable(o) (ttype(o) >= LUA_TSTRING)

// Access to the payload (the object casts work without the GCObject union in scope).
#define gcvalue(o) ((o)->value.gc)
#define pvalue(o) ((o)->value.p)
#define nvalue(o) ((o)->value.n)
#define bvalue(o) ((o)->value.b)
#define tsvalue(o) (reinterpret_cast<TString*>((o)->value.gc))
#define uvalue(o) (reinterpret_cast<Udata*>((o)->value.gc))
#define clvalue(o) (reinterpret_cast<Closure*>((o)->value.gc))
#define hvalue(o) (reinterpret_cast<Table*>((o)->value.gc))
#define thvalue(o) (reinterpret_cast<lua_State*>((o)->value.gc))
#define ptvalue(o) (reinterpret_cast<Proto*>((o)->value.gc))

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

// Any collectable object as the GCObject pointer of the lists and values.
#define obj2gco(o) (reinterpret_cast<GCObject*>(o))
#define gch(o) (reinterpret_cast<GCheader*>(o))

// ---------------------------------------------------------------------------
// Counting.

// Frees an object whose count has just reached 0 (lgc.cpp). L is the state whose stack a
// finalizer call uses.
void luaC_releaseobj(lua_State* L, GCObject* o);

// Raises the count of an object / of the object of a collectable value.
inline void luaC_incref(GCObject* o) { ++gch(o)->refcount; }
inline void luaC_incvalue(const TObject* o) {
  if (iscollectable(o)) ++gch(o->value.gc)->refcount;
}
// Lowers the count of an object and frees it at 0.
inline void luaC_decref(lua_State* L, GCObject* o) {
  if (--gch(o)->refcount == 0) luaC_releaseobj(L, o);
}
// Releases a value: the count of its object drops by one (nothing for tags below 4).
inline void luaC_release(lua_State* L, const TObject* o) {
  if (iscollectable(o)) luaC_decref(L, o->value.gc);
}

// Drops the count of a value when that cannot free anything (not collectable, or other
// references remain): no code runs, so callers may keep stack pointers. False, with
// nothing done, when the release could free the object.
inline bool luaC_tryrelease(const TObject* o) {
  if (!iscollectable(o)) return true;
  GCheader* h = gch(o->value.gc);
  if (h->refcount <= 1) return false;
  h->refcount--;
  return true;
}

// Values are read and copied as their tag and their payload, never as one 16-byte block: a
// slot just written as a tag and a number (by arithmetic, say) is read back at once by a
// move or a return, and the processor forwards two narrow pending stores to two reads of
// the same widths, but not to one wide read over both.
inline void copyvalue(TObject* to, const TObject* from) {
  to->tt = from->tt;
  to->value = from->value;
}

// Counted store of a value into a place. The rise comes first, so that storing a place's
// own value never frees it; the place is written before the old value is released, so a
// finalizer that the release runs sees the new content (and may move the stack).
inline void setobj(lua_State* L, TObject* obj1, const TObject* obj2) {
  const int oldtt = obj1->tt;
  GCObject* const oldgc = obj1->value.gc;
  luaC_incvalue(obj2);
  copyvalue(obj1, obj2);
  if (oldtt >= LUA_TSTRING) luaC_decref(L, oldgc);
}

// Counted stores of a given payload.
inline void luaO_setgc(lua_State* L, TObject* obj, int tt, GCObject* x) {
  const int oldtt = obj->tt;
  GCObject* const oldgc = obj->value.gc;
  luaC_incref(x);
  obj->tt = tt;
  obj->value.gc = x;
  if (oldtt >= LUA_TSTRING) luaC_decref(L, oldgc);
}
// (The old tag is tested first: a place that held no object is written without a release.)
inline void setnilvalue(lua_State* L, TObject* obj) {
  if (!iscollectable(obj)) {
    obj->tt = LUA_TNIL;
    return;
  }
  GCObject* old = obj->value.gc;
  obj->tt = LUA_TNIL;
  luaC_decref(L, old);
}
inline void setnvalue(lua_State* L, TObject* obj, lua_Number x) {
  if (!iscollectable(obj)) {
    obj->tt = LUA_TNUMBER;
    obj->value.n = x;
    return;
  }
  GCObject* old = obj->value.gc;
  obj->tt = LUA_TNUMBER;
  obj->value.n = x;
  luaC_decref(L, old);
}
inline void setbvalue(lua_State* L, TObject* obj, int x) {
  if (!iscollectable(obj)) {
    obj->tt = LUA_TBOOLEAN;
    obj->value.b = x;
    return;
  }
  GCObject* old = obj->value.gc;
  obj->tt = LUA_TBOOLEAN;
  obj->value.b = x;
  luaC_decref(L, old);
}
inline void setpvalue(lua_State* L, TObject* obj, void* x) {
  const TObject old = *obj;
  obj->tt = LUA_TLIGHTUSERDATA;
  obj->value.p = x;
  luaC_release(L, &old);
}
#define setsvalue(L, obj, x) luaO_setgc(L, obj, LUA_TSTRING, obj2gco(x))
#define setuvalue(L, obj, x) luaO_setgc(L, obj, LUA_TUSERDATA, obj2gco(x))
#define setthvalue(L, obj, x) luaO_setgc(L, obj, LUA_TTHREAD, obj2gco(x))
#define setclvalue(L, obj, x) luaO_setgc(L, obj, LUA_TFUNCTION, obj2gco(x))
#define sethvalue(L, obj, x) luaO_setgc(L, obj, LUA_TTABLE, obj2gco(x))
#define setptvalue(L, obj, x) luaO_setgc(L, obj, LUA_TPROTO, obj2gco(x))

// The names of the original's store variants all mean the counted store here.
#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define setobjt2t setobj
#define setobj2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue
#define setptvalue2s setptvalue

// Uncounted writes: only for places that are moved with their counts (the count goes with
// the value), or cleared after their value was released or moved elsewhere.
#define rawsetobj(obj1, obj2) copyvalue((obj1), (obj2))
#define rawsetnil(obj) ((obj)->tt = LUA_TNIL)
#define rawsetnvalue(obj, x) ((obj)->tt = LUA_TNUMBER, (obj)->value.n = (x))
#define rawsetbvalue(obj, x) ((obj)->tt = LUA_TBOOLEAN, (obj)->value.b = (x))

// Release, then nil: for places an operation gives up.
inline void luaC_clear(lua_State* L, TObject* obj) { setnilvalue(L, obj); }

#define setttype(obj, tt) (ttype(obj) = (tt))

// ---------------------------------------------------------------------------
// Objects.

// String: header, reserved-word index, hash, length, then the characters and a zero byte.
typedef union TString {
  L_Umaxalign dummy;  // ensures maximum alignment for strings
  struct {
    CommonHeader;
    lu_byte reserved;  // 1..21 for the reserved words, else 0
    lu_hash hash;
    lu_int32 len;
  } tsv;
} TString;

#define getstr(ts) (reinterpret_cast<const char*>((ts) + 1))
#define getstrw(ts) (reinterpret_cast<char*>((ts) + 1))
#define svalue(o) getstr(tsvalue(o))

struct Table;

// Userdata: header, metatable (never null), block length, engine tag, then the block,
// aligned for a double.
typedef union Udata {
  L_Umaxalign dummy;  // ensures maximum alignment for the block
  struct {
    CommonHeader;
    struct Table* metatable;
    lu_int32 len;
    lu_int16 enginetag;  // 0 at creation; the script server's type tag
  } uv;
} Udata;

// Block of a userdata.
#define udatablock(u) (reinterpret_cast<void*>((u) + 1))

// Local variable record of a prototype.
typedef struct LocVar {
  TString* varname;
  int startpc;  // first point where the variable is active
  int endpc;    // first point where the variable is dead
} LocVar;

// Function prototype.
typedef struct Proto {
  CommonHeader;
  TObject* k;  // constants used by the function
  Instruction* code;
  struct Proto** p;  // functions defined inside the function
  int* lineinfo;     // map from opcodes to source lines
  struct LocVar* locvars;  // information about local variables
  TString** upvalues;      // upvalue names
  TString* source;
  int sizeupvalues;
  int sizek;  // size of `k'
  int sizecode;
  int sizelineinfo;
  int sizep;  // size of `p'
  int sizelocvars;
  int lineDefined;
  lu_byte nups;  // number of upvalues
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
} Proto;

// Upvalue: `v' is the stack slot while open, `&value' once closed; `value' is nil while open.
typedef struct UpVal {
  CommonHeader;
  TObject* v;
  TObject value;
} UpVal;

// Closures.
#define ClosureHeader \
  CommonHeader;       \
  lu_byte isC;        \
  lu_byte nupvalues

typedef struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TObject upvalue[1];
} CClosure;

typedef struct LClosure {
  ClosureHeader;
  struct Proto* p;
  TObject g;  // environment: a value holding the globals table
  UpVal* upvals[1];
} LClosure;

typedef union Closure {
  CClosure c;
  LClosure l;
} Closure;

#define iscfunction(o) (ttype(o) == LUA_TFUNCTION && clvalue(o)->c.isC)
#define isLfunction(o) (ttype(o) == LUA_TFUNCTION && !clvalue(o)->c.isC)

// Tables. A node is 32 bytes, two to a cache line: the link to the next node of its chain
// (its index in the node array, -1 at the chain's end) sits in the 4 bytes after the key's
// tag, which the key's stores (tag and payload) never write. See gnext in ltable.h.
typedef struct Node {
  TObject i_key;
  TObject i_val;
} Node;
static_assert(sizeof(Node) == 32 && offsetof(TObject, value) == 2 * sizeof(int), "the link fills the key's gap");

typedef struct Table {
  CommonHeader;
  lu_byte flags;      // 1<<p means tagmethod(p) is known to be absent
  lu_byte lsizenode;  // log2 of size of `node' array
  lu_byte sizeinline;  // array places made with the table in its own block (after it)
  lu_hash nodemask;    // size of `node' array - 1: a string's hash to its main position
  struct Table* metatable;  // never null: the default metatable when none is set
  TObject* array;           // array part
  Node* node;
  Node* firstfree;  // this position is free; all positions after it are full
  int sizearray;    // size of `array' array
  int sizen;        // explicit element count (getn/setn); -1 when unset
} Table;

// `module' operation for hashing (size is always a power of 2).
#define lmod(s, size) (check_exp((size & (size - 1)) == 0, (cast(int, (s) & ((size)-1)))))

#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

// A value that is always nil (the result of failed look-ups).
extern const TObject luaO_nilobject;

int luaO_log2(unsigned int x);
int luaO_int2fb(unsigned int x);
// Decodes a "floating point byte" (mmmmmxxx: xxx * 2^mmmmm); INT_MAX when it does not fit,
// so a forged operand in a loaded chunk meets the table-size limit instead of a bad shift.
inline int luaO_fb2int(int x) {
  const int e = (x >> 3) & 31;
  const long long v = static_cast<long long>(x & 7) << e;
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}
#define fb2int(x) luaO_fb2int(x)

int luaO_rawequalObj(const TObject* t1, const TObject* t2);
// Reads text as a number in the manual's decimal forms only (C locale; no hexadecimal,
// "inf" or "nan"); leading and trailing blanks are allowed. 1 on success.
int luaO_str2d(const char* s, lua_Number* result);
// Writes a number as "%.14g" in the C locale; returns the length. buff has MAXNUMBER2STR bytes.
int luaO_num2str(char* buff, lua_Number n);
#define lua_number2str(s, n) luaO_num2str((s), (n))

// Formats into a new string pushed on the stack (counted store into the top slot).
// Conversions: %d (int), %c (int as a byte), %f (lua_Number), %s (const char*), %p, %%.
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, int len);
