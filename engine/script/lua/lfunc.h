#pragma once
// Prototypes, closures and upvalues.
#include "lobject.h"

#define sizeCclosure(n) (cast(int, sizeof(CClosure)) + cast(int, sizeof(TObject)) * ((n)-1))
#define sizeLclosure(n) (cast(int, sizeof(LClosure)) + cast(int, sizeof(TObject*)) * ((n)-1))

// A new prototype (count 0, in the root list), all arrays empty.
Proto* luaF_newproto(lua_State* L);
// A new C closure with room for nelems upvalues (count 0, in the root list); the upvalue
// values are nil. The caller fills them from the stack (rawsetobj after raising, or setobj).
Closure* luaF_newCclosure(lua_State* L, int nelems);
// A new Lua closure (count 0, in the root list): environment e by a counted store, the
// prototype pointer and the upvalue pointers null; the caller sets p and upvals and raises
// their counts.
Closure* luaF_newLclosure(lua_State* L, int nelems, const TObject* e);
// The open upvalue of a stack slot of L, made when absent (count 0).
UpVal* luaF_findupval(lua_State* L, StkId level);
// Closes the open upvalues of L at `level' and above: each takes its slot's value by a
// counted store and moves to the root list.
void luaF_close(lua_State* L, StkId level);
// Memory only (the releases are the release routine's).
void luaF_freeproto(lua_State* L, Proto* f);
// Gives up a prototype that no holder took (one a failed compilation left): when its count
// is 0 it waits on the release stack, to be taken apart with what it holds by the next drain.
// Frees nothing now, so it may run while an error travels to its recovery point.
void luaF_dropproto(lua_State* L, Proto* f);

// Drops a prototype being built when the scope ends without Keep (an error left it).
class ProtoHolder {
 public:
  ProtoHolder(lua_State* L, Proto* f) : m_L(L), m_f(f) {}
  ~ProtoHolder() {
    if (m_f != nullptr) luaF_dropproto(m_L, m_f);
  }
  void Keep() { m_f = nullptr; }
  ProtoHolder(const ProtoHolder&) = delete;
  ProtoHolder& operator=(const ProtoHolder&) = delete;

 private:
  lua_State* m_L;
  Proto* m_f;
};
// Called with every function prototype about to be freed (null: none), so that tables keyed by
// a prototype's code can forget it before another prototype takes its memory.
extern void (*luaF_protofreehook)(lua_State* L, const Proto* f);
void luaF_freeclosure(lua_State* L, Closure* c);
void luaF_freeupval(lua_State* L, UpVal* uv);

// Name of the local variable local_number (1-based) active at pc, or null.
const char* luaF_getlocalname(const Proto* func, int local_number, int pc);
