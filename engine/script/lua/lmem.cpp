#include "lmem.h"

#include "ldebug.h"
#include "ldo.h"
#include "lengine.h"
#include "lstate.h"

#define MINSIZEARRAY 4

void* luaM_growaux(lua_State* L, void* block, int* size, int size_elems, int limit, const char* errormsg) {
  int newsize = (*size) * 2;
  if (newsize < MINSIZEARRAY) {
    newsize = MINSIZEARRAY;  // minimum size
  } else if (*size >= limit / 2) {  // cannot double it
    if (*size < limit - MINSIZEARRAY)
      newsize = limit;  // still at least MINSIZEARRAY free places
    else
      luaG_runerror(L, "%s", errormsg);
  }
  void* newblock = luaM_realloc(L, block, cast(lu_mem, *size) * cast(lu_mem, size_elems),
                                cast(lu_mem, newsize) * cast(lu_mem, size_elems));
  *size = newsize;  // update only when everything worked
  return newblock;
}

// With a state, blocks come from and go back to the host's allocator as the state took
// it when it opened; before there is one, from the host's allocator of the moment.
void* luaM_realloc(lua_State* L, void* block, lu_mem oldsize, lu_mem size) {
  if (size == 0) {
    luaM_freemem(L, block, oldsize);
    return nullptr;
  }
  if (size >= MAX_SIZET) {
    if (L == nullptr) return nullptr;
    luaG_runerror(L, "memory allocation error: block too big");
  }
  void* newblock = L ? G(L)->frealloc(block, size) : lua_hostrealloc(block, size);
  if (newblock == nullptr) {
    if (L) luaD_throw(L, LUA_ERRMEM);
    return nullptr;  // the old block stays valid
  }
  if (L) G(L)->nblocks += size - oldsize;
  return newblock;
}

void* luaM_alloc(lua_State* L, lu_mem size) {
  // 0 bytes, a size too big, or no state yet: the general path's answers
  if (L == nullptr || size - 1 >= MAX_SIZET - 1) return luaM_realloc(L, nullptr, 0, size);
  global_State* g = G(L);
  void* block = g->frealloc(nullptr, size);
  if (block == nullptr) luaD_throw(L, LUA_ERRMEM);
  g->nblocks += size;
  return block;
}

void luaM_freemem(lua_State* L, void* block, lu_mem size) {
  if (block == nullptr) return;
  if (L == nullptr) return lua_hostfree(block);
  global_State* g = G(L);
  g->nblocks -= size;
  g->ffree(block);
}
