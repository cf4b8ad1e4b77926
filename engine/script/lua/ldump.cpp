// Writer of precompiled chunks (the format the loader reads).
#include <cstring>

#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lundump.h"

namespace {

// Carried through each Dump function so that all of them write to one sink; L and data are only
// handed on to the writer.
struct DumpState {
  lua_State* L;
  lua_Chunkwriter write;
  void* data;
};

// The other functions write through here, in order and without buffering, so the order of the
// calls is the format. Blocks often point at a caller's local, so the writer must use or copy the
// bytes before it returns.
void DumpBlock(const void* b, size_t size, DumpState* D) { (*D->write)(D->L, b, size, D->data); }

// Keeps only the low eight bits: 300 would go out as 44.
void DumpByte(int y, DumpState* D) {
  char x = static_cast<char>(y);
  DumpBlock(&x, sizeof(x), D);
}

// int and size_t are 4 bytes in the format, whatever the host.
void DumpInt(int x, DumpState* D) {
  int32_t v = x;
  DumpBlock(&v, sizeof(v), D);
}

void DumpSize(size_t x, DumpState* D) {
  uint32_t v = static_cast<uint32_t>(x);
  DumpBlock(&v, sizeof(v), D);
}

void DumpNumber(lua_Number x, DumpState* D) { DumpBlock(&x, sizeof(x), D); }

// The size counts the trailing '\0', which leaves 0 free to mean no string: "abc" goes out as 4
// and four bytes, an empty string as 1 and one byte.
void DumpString(const TString* s, DumpState* D) {
  if (s == NULL) {
    DumpSize(0, D);
    return;
  }
  size_t size = static_cast<size_t>(s->tsv.len) + 1;  // with the trailing '\0'
  DumpSize(size, D);
  DumpBlock(getstr(s), size, D);
}

void DumpCode(const Proto* f, DumpState* D) {
  DumpInt(f->sizecode, D);
  // The code goes out in its published instructions, whatever forms the machine gave them.
  Instruction published[256];
  for (int at = 0; at < f->sizecode;) {
    // The code goes out in batches that fit the buffer: 600 instructions take writes of 256, 256
    // and 88.
    const int n = f->sizecode - at < 256 ? f->sizecode - at : 256;
    for (int j = 0; j < n; j++) {
      Instruction i = f->code[at + j];
      // Changes the local copy only, so the function in memory keeps its own forms.
      SET_OPCODE(i, GET_PUBLISHED_OPCODE(i));
      published[j] = i;
    }
    DumpBlock(published, static_cast<size_t>(n) * sizeof(Instruction), D);
    at += n;
  }
}

void DumpLocals(const Proto* f, DumpState* D) {
  int n = f->sizelocvars;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) {
    DumpString(f->locvars[i].varname, D);
    DumpInt(f->locvars[i].startpc, D);
    DumpInt(f->locvars[i].endpc, D);
  }
}

void DumpLines(const Proto* f, DumpState* D) {
  DumpInt(f->sizelineinfo, D);
  for (int i = 0; i < f->sizelineinfo; i++) DumpInt(f->lineinfo[i], D);
}

void DumpUpvalues(const Proto* f, DumpState* D) {
  int n = f->sizeupvalues;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) DumpString(f->upvalues[i], D);
}

void DumpFunction(const Proto* f, const TString* p, DumpState* D);

void DumpConstants(const Proto* f, DumpState* D) {
  int n = f->sizek;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) {
    const TObject* o = &f->k[i];
    // The tag goes first, as it tells what follows; nil has nothing after it.
    DumpByte(ttype(o), D);
    switch (ttype(o)) {
      case LUA_TNUMBER:
        DumpNumber(nvalue(o), D);
        break;
      case LUA_TSTRING:
        DumpString(tsvalue(o), D);
        break;
      default:  // nil
        break;
    }
  }
  // Nested functions recurse with this function's source as the parent's.
  n = f->sizep;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) DumpFunction(f->p[i], f->source, D);
}

void DumpFunction(const Proto* f, const TString* p, DumpState* D) {
  // A source shared with the parent (the same string object) is written as no string.
  DumpString((f->source == p) ? NULL : f->source, D);
  DumpInt(f->lineDefined, D);
  DumpByte(f->nups, D);
  DumpByte(f->numparams, D);
  DumpByte(f->is_vararg, D);
  DumpByte(f->maxstacksize, D);
  DumpLines(f, D);
  DumpLocals(f, D);
  DumpUpvalues(f, D);
  DumpConstants(f, D);
  DumpCode(f, D);
}

// Numbers go out in the host's byte order, so the header records that order and the field sizes.
void DumpHeader(DumpState* D) {
  DumpBlock(LUA_SIGNATURE, strlen(LUA_SIGNATURE), D);
  DumpByte(VERSION, D);
  DumpByte(luaU_endianness(), D);
  DumpByte(LUAU_SIZE_INT, D);
  DumpByte(LUAU_SIZE_SIZET, D);
  DumpByte(LUAU_SIZE_INSTRUCTION, D);
  DumpByte(SIZE_OP, D);
  DumpByte(SIZE_A, D);
  DumpByte(SIZE_B, D);
  DumpByte(SIZE_C, D);
  DumpByte(static_cast<int>(sizeof(lua_Number)), D);
  DumpNumber(TEST_NUMBER, D);
}

}  // namespace

// Main has no parent, so its source, if any, is written in full.
void luaU_dump(lua_State* L, const Proto* Main, lua_Chunkwriter w, void* data) {
  DumpState D;
  D.L = L;
  D.write = w;
  D.data = data;
  DumpHeader(&D);
  DumpFunction(Main, NULL, &D);
}
