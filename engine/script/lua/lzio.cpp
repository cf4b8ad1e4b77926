// Buffered chunk input.
#include "lzio.h"

#include <cstring>

#include "lmem.h"

// Consumes the first byte of the new piece itself, so zgetc can return the result directly: a
// 10-byte piece leaves n at 9 and p on the second byte.
int luaZ_fill(ZIO* z) {
  size_t size = 0;
  const char* buff = z->reader(z->L, z->data, &size);
  if (buff == NULL || size == 0) return EOZ;
  z->n = size - 1;
  z->p = buff;
  return char2int(*(z->p++));
}

int luaZ_lookahead(ZIO* z) {
  if (z->n == 0) {
    int c = luaZ_fill(z);
    if (c == EOZ) return c;
    z->n++;  // put the byte back
    z->p--;
  }
  return char2int(*z->p);
}

void luaZ_init(lua_State* L, ZIO* z, lua_Chunkreader reader, void* data, const char* name) {
  z->reader = reader;
  z->data = data;
  z->name = name;
  z->n = 0;
  z->p = NULL;
  z->L = L;
}

void luaZ_init(ZIO* z, lua_Chunkreader reader, void* data, const char* name) {
  luaZ_init(NULL, z, reader, data, name);
}

// Copies across piece borders: asked for 10 bytes with 4 unread, it copies 4, refills and copies 6
// more, or returns 6 if the stream ends there.
size_t luaZ_read(ZIO* z, void* b, size_t n) {
  while (n) {
    if (z->n == 0) {
      if (luaZ_fill(z) == EOZ) return n;  // number of missing bytes
      ++z->n;  // luaZ_fill consumed the first byte; put it back
      --z->p;
    }
    size_t m = (n <= z->n) ? n : z->n;
    memcpy(b, z->p, m);
    z->n -= m;
    z->p += m;
    b = static_cast<char*>(b) + m;
    n -= m;
  }
  return 0;
}

void luaZ_resizebuffer(lua_State* L, Mbuffer* buff, size_t size) {
  buff->buffer = static_cast<char*>(luaM_realloc(L, buff->buffer, buff->buffsize, size));
  buff->buffsize = size;
}

// Grows but never shrinks; a first request for 5 bytes allocates LUA_MINBUFFER. A later resize may
// move the block, so earlier returned pointers must not be kept.
char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n) {
  if (n > buff->buffsize) {
    if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
    luaZ_resizebuffer(L, buff, n);
  }
  return buff->buffer;
}
