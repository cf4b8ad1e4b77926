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

void* luaM_realloc(lua_State* L, void* block, lu_mem oldsize, lu_mem size) {
  if (size == 0) {
    if (block == nullptr) return nullptr;
    lua_hostfree(block);
    block = nullptr;
  } else if (size >= MAX_SIZET) {
    if (L == nullptr) return nullptr;
    luaG_runerror(L, "memory allocation error: block too big");
  } else {
    void* newblock = lua_hostrealloc(block, size);
    if (newblock == nullptr) {
      if (L) luaD_throw(L, LUA_ERRMEM);
      return nullptr;  // the old block stays valid
    }
    block = newblock;
  }
  if (L) {
    G(L)->nblocks -= oldsize;
    G(L)->nblocks += size;
  }
  return block;
}
