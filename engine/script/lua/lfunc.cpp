#include "lfunc.h"

#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

Closure* luaF_newCclosure(lua_State* L, int nelems) {
  Closure* c = cast(Closure*, luaM_malloc(L, sizeCclosure(nelems)));
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  c->c.refcount = 0;
  c->c.isC = 1;
  c->c.nupvalues = cast(lu_byte, nelems);
  c->c.f = nullptr;
  for (int i = 0; i < nelems; i++) rawsetnil(&c->c.upvalue[i]);
  return c;
}

Closure* luaF_newLclosure(lua_State* L, int nelems, const TObject* e) {
  Closure* c = cast(Closure*, luaM_malloc(L, sizeLclosure(nelems)));
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  c->l.refcount = 0;
  c->l.isC = 0;
  c->l.nupvalues = cast(lu_byte, nelems);
  c->l.p = nullptr;
  for (int i = 0; i < nelems; i++) c->l.upvals[i] = nullptr;
  luaC_incvalue(e);  // a new block: no old value to release
  rawsetobj(&c->l.g, e);
  return c;
}

UpVal* luaF_findupval(lua_State* L, StkId level) {
  // The list is sorted by level, highest first. pp is the next-object field of the
  // predecessor (the list head for the first), which is also that predecessor seen as an
  // object, since the field comes first in the header.
  GCObject** pp = &L->openupval;
  GCObject* p;
  while ((p = *pp) != nullptr && gcotouv(p)->v >= level) {
    if (gcotouv(p)->v == level) return gcotouv(p);
    pp = &p->gch.next;
  }
  UpVal* v = luaM_new(L, UpVal);  // not found: create a new one
  v->tt = LUA_TUPVAL;
  v->marked = 1;
  v->refcount = 0;
  v->v = level;  // current value lives in the stack
  rawsetnil(&v->value);
  v->prev = reinterpret_cast<GCObject*>(pp);
  v->next = p;
  if (p) p->gch.prev = obj2gco(v);
  *pp = obj2gco(v);
  return v;
}

void luaF_close(lua_State* L, StkId level) {
  UpVal* uv;
  while ((uv = ngcotouv(L->openupval)) != nullptr && uv->v >= level) {
    luaC_incvalue(uv->v);  // the value it had (nil before, so nothing is released)
    rawsetobj(&uv->value, uv->v);
    uv->v = &uv->value;  // now current value lives here
    L->openupval = uv->next;  // remove from the open list
    if (uv->next) uv->next->gch.prev = reinterpret_cast<GCObject*>(&L->openupval);
    luaC_link(L, obj2gco(uv), LUA_TUPVAL);  // link it into the root list, keeping its count
  }
}

Proto* luaF_newproto(lua_State* L) {
  Proto* f = luaM_new(L, Proto);
  luaC_link(L, obj2gco(f), LUA_TPROTO);
  f->refcount = 0;
  f->k = nullptr;
  f->sizek = 0;
  f->p = nullptr;
  f->sizep = 0;
  f->code = nullptr;
  f->sizecode = 0;
  f->sizelineinfo = 0;
  f->sizeupvalues = 0;
  f->nups = 0;
  f->upvalues = nullptr;
  f->numparams = 0;
  f->is_vararg = 0;
  f->maxstacksize = 0;
  f->lineinfo = nullptr;
  f->sizelocvars = 0;
  f->locvars = nullptr;
  f->lineDefined = 0;
  f->source = nullptr;
  return f;
}

void (*luaF_protofreehook)(lua_State* L, const Proto* f) = nullptr;

void luaF_freeproto(lua_State* L, Proto* f) {
  if (luaF_protofreehook) luaF_protofreehook(L, f);
  luaM_freearray(L, f->code, f->sizecode, Instruction);
  luaM_freearray(L, f->p, f->sizep, Proto*);
  luaM_freearray(L, f->k, f->sizek, TObject);
  luaM_freearray(L, f->lineinfo, f->sizelineinfo, int);
  luaM_freearray(L, f->locvars, f->sizelocvars, struct LocVar);
  luaM_freearray(L, f->upvalues, f->sizeupvalues, TString*);
  luaM_freelem(L, f);
}

void luaF_dropproto(lua_State* L, Proto* f) {
  if (f->refcount != 0) return;  // a holder took it
  luaC_incref(obj2gco(f));
  luaC_decreflater(L, obj2gco(f));
}

void luaF_freeclosure(lua_State* L, Closure* c) {
  const int size = (c->c.isC) ? sizeCclosure(c->c.nupvalues) : sizeLclosure(c->l.nupvalues);
  luaM_free(L, c, size);
}

void luaF_freeupval(lua_State* L, UpVal* uv) { luaM_freelem(L, uv); }

const char* luaF_getlocalname(const Proto* f, int local_number, int pc) {
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {  // is variable active?
      local_number--;
      if (local_number == 0) return getstr(f->locvars[i].varname);
    }
  }
  return nullptr;  // not found
}
