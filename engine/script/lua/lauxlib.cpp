// The auxiliary library: argument checks, errors, metatables in the registry, string
// buffers, references, chunk loading and the compatibility "do" functions. The element
// count of a table lives in the table itself (its `sizen').
#include "lauxlib.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lapi.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"
#include "ltable.h"

// Makes a relative stack index absolute (pseudo-indices stay as they are).
#define abs_index(L, i) ((i) > 0 || (i) <= LUA_REGISTRYINDEX ? (i) : lua_gettop(L) + (i) + 1)

// ---------------------------------------------------------------------------
// Error-report functions.

int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
  lua_Debug ar;
  ar.name = nullptr;
  ar.namewhat = "";
  if (lua_getstack(L, 0, &ar)) lua_getinfo(L, "n", &ar);
  if (ar.namewhat != nullptr && strcmp(ar.namewhat, "method") == 0) {
    narg--;  // do not count `self'
    if (narg == 0)  // error is in the self argument itself?
      return luaL_error(L, "calling `%s' on bad self (%s)", ar.name, extramsg);
  }
  if (ar.name == nullptr) ar.name = "?";
  return luaL_error(L, "bad argument #%d to `%s' (%s)", narg, ar.name, extramsg);
}

int luaL_typerror(lua_State* L, int narg, const char* tname) {
  const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, lua_typename(L, lua_type(L, narg)));
  return luaL_argerror(L, narg, msg);
}

static void tag_error(lua_State* L, int narg, int tag) { luaL_typerror(L, narg, lua_typename(L, tag)); }

void luaL_where(lua_State* L, int level) {
  lua_Debug ar;
  if (lua_getstack(L, level, &ar)) {  // check function at level
    lua_getinfo(L, "Sl", &ar);  // get info about it
    if (ar.currentline > 0) {  // is there info?
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  lua_pushliteral(L, "");  // else, no information available...
}

int luaL_error(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  return lua_error(L);
}

int luaL_findstring(const char* name, const char* const list[]) {
  for (int i = 0; list[i]; i++)
    if (strcmp(list[i], name) == 0) return i;
  return -1;  // name not found
}

// ---------------------------------------------------------------------------
// Metatables in the registry.

int luaL_newmetatable(lua_State* L, const char* tname) {
  lua_pushstring(L, tname);
  lua_rawget(L, LUA_REGISTRYINDEX);  // get registry.name
  if (!lua_isnil(L, -1))  // name already in use?
    return 0;  // leave previous value on top, but return 0
  lua_pop(L, 1);
  lua_newtable(L);  // create metatable
  lua_pushstring(L, tname);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);  // registry.name = metatable
  lua_pushvalue(L, -1);
  lua_pushstring(L, tname);
  lua_rawset(L, LUA_REGISTRYINDEX);  // registry[metatable] = name
  return 1;
}

void luaL_getmetatable(lua_State* L, const char* tname) {
  lua_pushstring(L, tname);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
  if (!lua_getmetatable(L, ud)) return nullptr;  // no metatable?
  lua_rawget(L, LUA_REGISTRYINDEX);  // get registry[metatable]
  const char* tn = lua_tostring(L, -1);
  if (tn && (strcmp(tn, tname) == 0)) {
    lua_pop(L, 1);
    return lua_touserdata(L, ud);
  }
  lua_pop(L, 1);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Argument checks.

void luaL_checkstack(lua_State* L, int space, const char* mes) {
  if (!lua_checkstack(L, space)) luaL_error(L, "stack overflow (%s)", mes);
}

void luaL_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

// The general ways of the checks below, kept out of their short paths.
[[gnu::noinline]] static const char* checklstring(lua_State* L, int narg, size_t* len) {
  const char* s = lua_tostring(L, narg);
  if (!s) tag_error(L, narg, LUA_TSTRING);
  if (len) *len = lua_strlen(L, narg);
  return s;
}

[[gnu::noinline]] static lua_Number checknumber(lua_State* L, int narg) {
  const lua_Number d = lua_tonumber(L, narg);
  if (d == 0 && !lua_isnumber(L, narg))  // avoid extra test when d is not 0
    tag_error(L, narg, LUA_TNUMBER);
  return d;
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
  if (narg > 0) {  // a string argument, the common case, is read in place
    const TObject* o = L->base + (narg - 1);
    if (o < L->top && ttisstring(o)) {
      if (len) *len = tsvalue(o)->tsv.len;
      return svalue(o);
    }
  }
  return checklstring(L, narg, len);
}

const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    if (len) *len = (def ? strlen(def) : 0);
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State* L, int narg) {
  if (narg > 0) {  // a number argument, the common case, is read in place
    const TObject* o = L->base + (narg - 1);
    if (o < L->top && ttisnumber(o)) return nvalue(o);
  }
  return checknumber(L, narg);
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) {
  if (lua_isnoneornil(L, narg)) return def;
  return luaL_checknumber(L, narg);
}

int luaL_getmetafield(lua_State* L, int obj, const char* event) {
  if (!lua_getmetatable(L, obj))  // no metatable?
    return 0;
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);  // remove metatable and metafield
    return 0;
  }
  lua_remove(L, -2);  // remove only metatable
  return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
  obj = abs_index(L, obj);
  if (!luaL_getmetafield(L, obj, event))  // no metafield?
    return 0;
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup) {
  if (libname) {
    lua_pushstring(L, libname);
    lua_gettable(L, LUA_GLOBALSINDEX);  // check whether lib already exists
    if (lua_isnil(L, -1)) {  // no?
      lua_pop(L, 1);
      lua_newtable(L);  // create it
      lua_pushstring(L, libname);
      lua_pushvalue(L, -2);
      lua_settable(L, LUA_GLOBALSINDEX);  // register it with given name
    }
    lua_insert(L, -(nup + 1));  // move library table to below upvalues
  }
  for (; l->name; l++) {
    lua_pushstring(L, l->name);
    for (int i = 0; i < nup; i++)  // copy upvalues to the top
      lua_pushvalue(L, -(nup + 1));
    lua_pushcclosure(L, l->func, nup);
    lua_settable(L, -(nup + 3));
  }
  lua_pop(L, nup);  // remove upvalues
}

// ---------------------------------------------------------------------------
// Element counts of tables.

int luaL_getn(lua_State* L, int t) {
  t = abs_index(L, t);
  const TObject* o = luaA_index(L, t);
  if (o == nullptr || !ttistable(o)) return 0;
  Table* h = hvalue(o);
  if (h->sizen >= 0) return h->sizen;
  int n = 0;  // else count the elements
  while (n < MAX_INT && !ttisnil(luaH_getnum(h, n + 1))) n++;
  return n;
}

void luaL_setn(lua_State* L, int t, int n) {
  t = abs_index(L, t);
  const TObject* o = luaA_index(L, t);
  if (o != nullptr && ttistable(o)) hvalue(o)->sizen = n;
}

// ---------------------------------------------------------------------------
// String buffers.

#define bufflen(B) static_cast<size_t>((B)->p - (B)->buffer)
#define bufffree(B) (static_cast<size_t>(LUAL_BUFFERSIZE) - bufflen(B))

// Text that outgrows the inline buffer collects in one box: a userdata on the stack (lvl 1)
// that doubles as it fills, so a long text is copied a bounded number of times and no
// partial text is made a string (each one would be hashed and interned for nothing).
struct BufferBox {
  size_t used;
  size_t capacity;
};

static char* boxbytes(BufferBox* box) { return reinterpret_cast<char*>(box + 1); }

// The box at stack index idx (negative), grown to hold `extra` more bytes.
static BufferBox* boxreserve(luaL_Buffer* B, int idx, size_t extra) {
  lua_State* L = B->L;
  BufferBox* box = B->lvl > 0 ? static_cast<BufferBox*>(lua_touserdata(L, idx)) : nullptr;
  if (box != nullptr && box->capacity - box->used >= extra) return box;
  const size_t used = box != nullptr ? box->used : 0;
  // a userdata's length is held in 32 bits
  const size_t limit = 0xFFFFFFF0u - sizeof(BufferBox);
  if (extra > limit - used) luaL_error(L, "memory allocation error: block too big");
  size_t capacity = box != nullptr ? box->capacity : 0;
  capacity = capacity > limit / 2 ? limit : capacity * 2;
  if (capacity < used + extra) capacity = used + extra;
  if (capacity < 4 * LUAL_BUFFERSIZE) capacity = 4 * LUAL_BUFFERSIZE;
  BufferBox* grown = static_cast<BufferBox*>(lua_newuserdata(L, sizeof(BufferBox) + capacity));
  grown->used = used;
  grown->capacity = capacity;
  if (used > 0) memcpy(boxbytes(grown), boxbytes(box), used);
  if (box != nullptr) {
    lua_replace(L, idx - 1);  // the new box takes the old one's slot
  } else {
    if (idx != -1) lua_insert(L, idx);  // below what lies above the box's place
    B->lvl = 1;
  }
  return static_cast<BufferBox*>(lua_touserdata(L, idx));
}

// Moves the inline buffer's bytes into the box at idx (made if there is none).
static void emptybuffer(luaL_Buffer* B, int idx) {
  const size_t l = bufflen(B);
  if (l == 0) return;
  BufferBox* box = boxreserve(B, idx, l);
  memcpy(boxbytes(box) + box->used, B->buffer, l);
  box->used += l;
  B->p = B->buffer;
}

char* luaL_prepbuffer(luaL_Buffer* B) {
  emptybuffer(B, -1);
  return B->buffer;
}

void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
  if (l <= bufffree(B)) {
    memcpy(B->p, s, l);
    B->p += l;
    return;
  }
  emptybuffer(B, -1);
  if (l <= bufffree(B)) {
    memcpy(B->p, s, l);
    B->p += l;
    return;
  }
  BufferBox* box = boxreserve(B, -1, l);
  memcpy(boxbytes(box) + box->used, s, l);
  box->used += l;
}

void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, strlen(s)); }

void luaL_pushresult(luaL_Buffer* B) {
  lua_State* L = B->L;
  if (B->lvl == 0) {
    lua_pushlstring(L, B->buffer, bufflen(B));
  } else {
    emptybuffer(B, -1);
    BufferBox* box = static_cast<BufferBox*>(lua_touserdata(L, -1));
    lua_pushlstring(L, boxbytes(box), box->used);
    lua_replace(L, -2);  // the text takes the box's slot
  }
  B->p = B->buffer;
  B->lvl = 1;
}

// The value on top joins the text; the box, if any, lies just below it.
void luaL_addvalue(luaL_Buffer* B) {
  lua_State* L = B->L;
  size_t vl = 0;
  const char* v = lua_tostring(L, -1);
  if (v != nullptr) vl = lua_strlen(L, -1);
  if (vl <= bufffree(B)) {  // fits into the inline buffer
    memcpy(B->p, v, vl);
    B->p += vl;
  } else {
    emptybuffer(B, -2);
    BufferBox* box = boxreserve(B, -2, vl);
    memcpy(boxbytes(box) + box->used, lua_tostring(L, -1), vl);
    box->used += vl;
  }
  lua_pop(L, 1);
}

void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
  B->L = L;
  B->p = B->buffer;
  B->lvl = 0;
}

// ---------------------------------------------------------------------------
// References.

#define FREELIST_REF 1  // free list of references
#define RESERVED_REFS 2  // reserved references (entry 1 and the count)

int luaL_ref(lua_State* L, int t) {
  t = abs_index(L, t);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);  // remove from stack
    return LUA_REFNIL;  // `nil' has a unique fixed reference
  }
  lua_rawgeti(L, t, FREELIST_REF);  // get first free element
  int ref = static_cast<int>(lua_tonumber(L, -1));  // ref = t[FREELIST_REF]
  lua_pop(L, 1);  // remove it from stack
  if (ref != 0) {  // any free element?
    lua_rawgeti(L, t, ref);  // remove it from list
    lua_rawseti(L, t, FREELIST_REF);  // (t[FREELIST_REF] = t[ref])
  } else {  // no free elements
    ref = luaL_getn(L, t);
    if (ref < RESERVED_REFS) ref = RESERVED_REFS;  // skip reserved references
    ref++;  // create new reference
    luaL_setn(L, t, ref);
  }
  lua_rawseti(L, t, ref);
  return ref;
}

// Engine handles take and drop references all the time: when the free list and the entries
// are where they should be, both operations below write the table's places directly (one
// look-up each) instead of going through the stack.

// The places of the free list's head and of entry ref, or false. The head and a free entry hold
// a number, or nil at the list's end.
static bool refplaces(lua_State* L, int t, int ref, TObject** head, TObject** entry) {
  const TObject* o = luaA_index(L, t);
  if (o == nullptr || !ttistable(o)) return false;
  Table* h = hvalue(o);
  const TObject* p = luaH_getnum(h, FREELIST_REF);
  const TObject* e = luaH_getnum(h, ref);
  if (p == &luaO_nilobject || !(ttisnumber(p) || ttisnil(p)) || e == &luaO_nilobject) return false;
  *head = const_cast<TObject*>(p);
  *entry = const_cast<TObject*>(e);
  return true;
}

int luaL_refcopy(lua_State* L, int t, int ref) {
  t = abs_index(L, t);
  TObject* head;
  TObject* entry;
  if (ref > FREELIST_REF && refplaces(L, t, ref, &head, &entry)) {
    if (ttisnil(entry)) return LUA_REFNIL;
    const int free = ttisnumber(head) ? static_cast<int>(nvalue(head)) : 0;
    const TObject* slot = free > FREELIST_REF && free != ref ? luaH_getnum(hvalue(luaA_index(L, t)), free) : nullptr;
    // A free entry holds the next free one: neither store below releases anything.
    if (slot != nullptr && slot != &luaO_nilobject && (ttisnumber(slot) || ttisnil(slot))) {
      TObject* place = const_cast<TObject*>(slot);
      rawsetobj(head, place);  // t[FREELIST_REF] = t[free]
      setobj(L, place, entry);  // t[free] = t[ref]
      luaC_checkpending(L);
      return free;
    }
  }
  lua_rawgeti(L, t, ref);
  return luaL_ref(L, t);
}

void luaL_unref(lua_State* L, int t, int ref) {
  if (ref >= 0) {
    t = abs_index(L, t);
    TObject* head;
    TObject* entry;
    if (ref > FREELIST_REF && refplaces(L, t, ref, &head, &entry)) {
      // Both places are written before the old value goes: what its release runs sees a
      // whole free list.
      const TObject old = *entry;
      rawsetobj(entry, head);  // t[ref] = t[FREELIST_REF]
      rawsetnvalue(head, static_cast<lua_Number>(ref));  // t[FREELIST_REF] = ref
      luaC_release(L, &old);
      luaC_checkpending(L);
      return;
    }
    lua_rawgeti(L, t, FREELIST_REF);
    lua_rawseti(L, t, ref);  // t[ref] = t[FREELIST_REF]
    lua_pushnumber(L, static_cast<lua_Number>(ref));
    lua_rawseti(L, t, FREELIST_REF);  // t[FREELIST_REF] = ref
  }
}

// ---------------------------------------------------------------------------
// Chunk loading.

namespace {

struct LoadF {
  FILE* f;
  char buff[LUAL_BUFFERSIZE];
};

struct LoadS {
  const char* s;
  size_t size;
};

}  // namespace

static const char* getF(lua_State* L, void* ud, size_t* size) {
  LoadF* lf = static_cast<LoadF*>(ud);
  UNUSED(L);
  if (feof(lf->f)) return nullptr;
  *size = fread(lf->buff, 1, LUAL_BUFFERSIZE, lf->f);
  return (*size > 0) ? lf->buff : nullptr;
}

static int errfile(lua_State* L, int fnameindex) {
  const char* filename = lua_tostring(L, fnameindex) + 1;
  lua_pushfstring(L, "cannot read %s: %s", filename, strerror(errno));
  lua_remove(L, fnameindex);
  return LUA_ERRFILE;
}

int luaL_loadfile(lua_State* L, const char* filename) {
  LoadF lf;
  const int fnameindex = lua_gettop(L) + 1;  // index of filename on the stack
  if (filename == nullptr) {
    lua_pushliteral(L, "=stdin");
    lf.f = stdin;
  } else {
    lua_pushfstring(L, "@%s", filename);
    lf.f = fopen(filename, "r");
  }
  if (lf.f == nullptr) return errfile(L, fnameindex);  // unable to open file
  const int c = ungetc(getc(lf.f), lf.f);
  if (!(isspace(c) || isprint(c)) && lf.f != stdin) {  // binary file?
    fclose(lf.f);
    lf.f = fopen(filename, "rb");  // reopen in binary mode
    if (lf.f == nullptr) return errfile(L, fnameindex);  // unable to reopen file
  }
  const int status = lua_load(L, getF, &lf, lua_tostring(L, -1));
  const int readstatus = ferror(lf.f);
  const int readerrno = errno;
  if (lf.f != stdin) fclose(lf.f);  // close file (even in case of errors)
  if (readstatus) {
    lua_settop(L, fnameindex);  // ignore results from `lua_load'
    errno = readerrno;
    return errfile(L, fnameindex);
  }
  lua_remove(L, fnameindex);
  return status;
}

static const char* getS(lua_State* L, void* ud, size_t* size) {
  LoadS* ls = static_cast<LoadS*>(ud);
  UNUSED(L);
  if (ls->size == 0) return nullptr;
  *size = ls->size;
  ls->size = 0;
  return ls->s;
}

int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name) {
  LoadS ls;
  ls.s = buff;
  ls.size = size;
  return lua_load(L, getS, &ls, name);
}

// ---------------------------------------------------------------------------
// Compatibility with the "do" functions of Lua 4.

static void callalert(lua_State* L, int status) {
  if (status != 0) {
    lua_getglobal(L, "_ALERT");
    if (lua_isfunction(L, -1)) {
      lua_insert(L, -2);
      lua_call(L, 1, 0);
    } else {  // no _ALERT function; print it on stderr
      const char* msg = lua_tostring(L, -2);
      fprintf(stderr, "%s\n", msg ? msg : "(error object is not a string)");
      lua_pop(L, 2);  // remove error message and _ALERT
    }
  }
}

static int aux_do(lua_State* L, int status) {
  if (status == 0)  // parse OK?
    status = lua_pcall(L, 0, LUA_MULTRET, 0);  // call main
  callalert(L, status);
  return status;
}

int lua_dofile(lua_State* L, const char* filename) { return aux_do(L, luaL_loadfile(L, filename)); }

int lua_dobuffer(lua_State* L, const char* buff, size_t size, const char* name) {
  return aux_do(L, luaL_loadbuffer(L, buff, size, name));
}

int lua_dostring(lua_State* L, const char* str) { return lua_dobuffer(L, str, strlen(str), str); }
