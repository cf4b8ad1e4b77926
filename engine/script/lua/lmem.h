#pragma once
// Memory of the script machine: every block goes through luaM_realloc, which uses the
// host's allocator (lua_sethost) and keeps the global state's count of bytes in use.
#include <cstddef>

#include "llimits.h"
#include "lua.h"

#define MEMERRMSG "not enough memory"

// Returns the block resized to `size' bytes. Size 0 frees it (the host's free) and returns null.
// With a state, the bytes in use drop by oldsize and rise by size; a refused allocation
// raises status 4 ("not enough memory"); a size of 4294967293 bytes or more raises
// "memory allocation error: block too big". Without a state a refusal returns null.
void* luaM_realloc(lua_State* L, void* oldblock, lu_mem oldsize, lu_mem size);

// Grows an array by doubling (from 4 entries; at half the limit it jumps to the limit if
// at least 4 places remain, else raises errormsg).
void* luaM_growaux(lua_State* L, void* block, int* size, int size_elem, int limit, const char* errormsg);

// The two cases of luaM_realloc that nearly every object takes, with the state's copy of
// the host's allocator and none of the other cases' tests: a new block (null for 0 bytes),
// and the release of a block (nothing for null).
void* luaM_alloc(lua_State* L, lu_mem size);
void luaM_freemem(lua_State* L, void* block, lu_mem size);

#define luaM_free(L, b, s) luaM_freemem(L, (b), (s))
#define luaM_freelem(L, b) luaM_freemem(L, (b), sizeof(*(b)))
#define luaM_freearray(L, b, n, t) luaM_freemem(L, (b), cast(lu_mem, n) * cast(lu_mem, sizeof(t)))

#define luaM_malloc(L, t) luaM_alloc(L, (t))
#define luaM_new(L, t) cast(t*, luaM_malloc(L, sizeof(t)))
#define luaM_newvector(L, n, t) cast(t*, luaM_malloc(L, cast(lu_mem, n) * cast(lu_mem, sizeof(t))))

#define luaM_growvector(L, v, nelems, size, t, limit, e) \
  if (((nelems) + 1) > (size)) ((v) = cast(t*, luaM_growaux(L, v, &(size), sizeof(t), limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t) \
  ((v) = cast(t*, luaM_realloc(L, v, cast(lu_mem, oldn) * cast(lu_mem, sizeof(t)), cast(lu_mem, n) * cast(lu_mem, sizeof(t)))))
