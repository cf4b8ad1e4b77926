#pragma once
// Buffered chunk input (a reader function handing out pieces of a chunk) and the
// growable scratch buffer of the lexer and the loader.
#include <cstddef>

#include "lua.h"

#define EOZ (-1)  // end of stream

typedef struct Zio ZIO;

#define char2int(c) static_cast<int>(static_cast<unsigned char>(c))

#define zgetc(z) (((z)->n--) > 0 ? char2int(*(z)->p++) : luaZ_fill(z))

#define zname(z) ((z)->name)

void luaZ_init(ZIO* z, lua_Chunkreader reader, void* data, const char* name);
// The same, handing L to the reader on every call (the form above hands it null).
void luaZ_init(lua_State* L, ZIO* z, lua_Chunkreader reader, void* data, const char* name);
size_t luaZ_read(ZIO* z, void* b, size_t n);  // reads n bytes; returns how many were missing
int luaZ_lookahead(ZIO* z);                   // the next byte without consuming it, or EOZ

typedef struct Mbuffer {
  char* buffer;
  size_t buffsize;
} Mbuffer;

#ifndef LUA_MINBUFFER
#define LUA_MINBUFFER 32
#endif

char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n);

#define luaZ_initbuffer(L, buff) ((buff)->buffer = NULL, (buff)->buffsize = 0)
#define luaZ_sizebuffer(buff) ((buff)->buffsize)
#define luaZ_buffer(buff) ((buff)->buffer)

void luaZ_resizebuffer(lua_State* L, Mbuffer* buff, size_t size);
#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

struct Zio {
  size_t n;        // bytes still unread in the current piece
  const char* p;   // current position in the piece
  lua_Chunkreader reader;
  void* data;      // the reader's own data
  const char* name;
  lua_State* L;    // handed to the reader (may be null)
};

int luaZ_fill(ZIO* z);  // reads the next piece; returns its first byte (consumed) or EOZ
