// Loader of precompiled chunks.
//
// The whole chunk is read into the scratch buffer first, so every count and length can be
// checked against the bytes that really remain before anything is allocated for it.
#include "lundump.h"

#include <cstring>

#include "ldebug.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"
#include "lstring.h"

namespace {

struct LoadState {
  lua_State* L;
  const unsigned char* p;  // next unread byte
  size_t left;             // bytes not yet read
  bool swap;               // multi-byte fields are in the other byte order
  int depth;               // nesting of function records
  const char* name;
  const char* chunkname;   // the input's name: the main function's source when it has none
};

// Smallest function record: source, line, four bytes, five counts.
const size_t MIN_FUNCTION_RECORD = 4 + 4 + 4 + 5 * 4;
// Smallest local-variable record: a name length and two ints.
const size_t MIN_LOCAL_RECORD = 4 + 4 + 4;

// The parser never nests functions deeper than its syntax levels; neither may a chunk,
// so loading one cannot exhaust the C stack.
const int MAX_FUNCTION_DEPTH = LUA_MAXPARSERLEVEL;

[[noreturn]] void unexpectedEOZ(LoadState* S) { luaG_runerror(S->L, "unexpected end of file in %s", S->name); }

[[noreturn]] void badcode(LoadState* S) { luaG_runerror(S->L, "bad code in %s", S->name); }

// Refuses a count of items of at least `each' bytes that the rest of the chunk cannot hold.
void checkcount(LoadState* S, size_t n, size_t each) {
  if (n > S->left / each) unexpectedEOZ(S);
}

void need(LoadState* S, size_t n) {
  if (n > S->left) unexpectedEOZ(S);
}

int LoadByte(LoadState* S) {
  need(S, 1);
  S->left--;
  return *S->p++;
}

// Reads n bytes into b, reversed when the chunk's byte order differs.
void LoadBlock(LoadState* S, void* b, size_t n) {
  need(S, n);
  if (n == 0) return;  // b may be null then
  unsigned char* d = static_cast<unsigned char*>(b);
  if (S->swap) {
    for (size_t i = 0; i < n; i++) d[n - 1 - i] = S->p[i];
  } else {
    memcpy(d, S->p, n);
  }
  S->p += n;
  S->left -= n;
}

// Reads m fields of `size' bytes each; the caller has checked that they are there.
void LoadVector(LoadState* S, void* b, size_t m, size_t size) {
  if (!S->swap) {
    LoadBlock(S, b, m * size);
    return;
  }
  unsigned char* d = static_cast<unsigned char*>(b);
  for (size_t i = 0; i < m; i++) LoadBlock(S, d + i * size, size);
}

int LoadInt(LoadState* S) {
  int32_t x;
  LoadBlock(S, &x, sizeof(x));
  if (x < 0) luaG_runerror(S->L, "bad integer in %s", S->name);
  return static_cast<int>(x);
}

size_t LoadSize(LoadState* S) {
  uint32_t x;
  LoadBlock(S, &x, sizeof(x));
  return x;
}

lua_Number LoadNumber(LoadState* S) {
  double x;
  LoadBlock(S, &x, sizeof(x));
  return x;
}

// A string (count 0 as interned) or null for an absent one.
TString* LoadString(LoadState* S) {
  size_t size = LoadSize(S);
  if (size == 0) return NULL;
  need(S, size);
  TString* ts = luaS_newlstr(S->L, reinterpret_cast<const char*>(S->p), size - 1);  // drop the '\0'
  S->p += size;
  S->left -= size;
  return ts;
}

// A name that must be present (local variables and upvalues).
TString* LoadName(LoadState* S) {
  TString* ts = LoadString(S);
  if (ts == NULL) badcode(S);
  return ts;
}

void LoadCode(LoadState* S, Proto* f) {
  int size = LoadInt(S);
  checkcount(S, static_cast<size_t>(size), sizeof(Instruction));
  f->code = luaM_newvector(S->L, size, Instruction);
  f->sizecode = size;
  LoadVector(S, f->code, static_cast<size_t>(size), sizeof(Instruction));
}

void LoadLines(LoadState* S, Proto* f) {
  int size = LoadInt(S);
  checkcount(S, static_cast<size_t>(size), sizeof(int32_t));
  f->lineinfo = luaM_newvector(S->L, size, int);
  f->sizelineinfo = size;
  LoadVector(S, f->lineinfo, static_cast<size_t>(size), sizeof(int32_t));
}

void LoadLocals(LoadState* S, Proto* f) {
  int n = LoadInt(S);
  checkcount(S, static_cast<size_t>(n), MIN_LOCAL_RECORD);
  f->locvars = luaM_newvector(S->L, n, LocVar);
  for (int i = 0; i < n; i++) {
    f->locvars[i].varname = NULL;
    f->locvars[i].startpc = f->locvars[i].endpc = 0;
  }
  f->sizelocvars = n;
  for (int i = 0; i < n; i++) {
    TString* name = LoadName(S);
    luaC_incref(obj2gco(name));
    f->locvars[i].varname = name;
    f->locvars[i].startpc = LoadInt(S);
    f->locvars[i].endpc = LoadInt(S);
  }
}

void LoadUpvalues(LoadState* S, Proto* f) {
  int n = LoadInt(S);
  if (n != 0 && n != f->nups) {
    luaG_runerror(S->L, "bad nupvalues in %s: read %d; expected %d", S->name, n, f->nups);
  }
  checkcount(S, static_cast<size_t>(n), 4);
  f->upvalues = luaM_newvector(S->L, n, TString*);
  for (int i = 0; i < n; i++) f->upvalues[i] = NULL;
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) {
    TString* name = LoadName(S);
    luaC_incref(obj2gco(name));
    f->upvalues[i] = name;
  }
}

Proto* LoadFunction(LoadState* S, TString* p);

void LoadConstants(LoadState* S, Proto* f) {
  int n = LoadInt(S);
  checkcount(S, static_cast<size_t>(n), 1);
  f->k = luaM_newvector(S->L, n, TObject);
  for (int i = 0; i < n; i++) rawsetnil(&f->k[i]);
  f->sizek = n;
  for (int i = 0; i < n; i++) {
    TObject* o = &f->k[i];
    int t = LoadByte(S);
    switch (t) {
      case LUA_TNUMBER:
        setnvalue(S->L, o, LoadNumber(S));
        break;
      case LUA_TSTRING: {
        TString* s = LoadString(S);
        if (s == NULL) badcode(S);
        setsvalue(S->L, o, s);
        break;
      }
      case LUA_TNIL:
        setnilvalue(S->L, o);
        break;
      default:
        luaG_runerror(S->L, "bad constant type (%d) in %s", t, S->name);
    }
  }
  n = LoadInt(S);
  checkcount(S, static_cast<size_t>(n), MIN_FUNCTION_RECORD);
  f->p = luaM_newvector(S->L, n, Proto*);
  for (int i = 0; i < n; i++) f->p[i] = NULL;
  f->sizep = n;
  for (int i = 0; i < n; i++) {
    Proto* child = LoadFunction(S, f->source);
    luaC_incref(obj2gco(child));
    f->p[i] = child;
  }
}

// ---- the code checker of the loader ----
// Everything the interpreter takes on trust: registers, constants, upvalues, nested
// functions and jump targets in range, tests followed by jumps, and no way to run past
// the end of the code.

bool checkreg(const Proto* f, int r) { return r >= 0 && r < f->maxstacksize; }

bool checkRK(const Proto* f, int x) { return x < MAXSTACK ? checkreg(f, x) : x - MAXSTACK < f->sizek; }

// After an open call (C = 0) comes the instruction that takes its results up to the top.
bool checkopenop(const Proto* f, int pc) {
  if (pc + 1 >= f->sizecode) return false;
  Instruction i = f->code[pc + 1];
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
      return GETARG_B(i) == 0;
    case OP_SETLISTO:
      return true;
    default:
      return false;
  }
}

bool checkcode(const Proto* f) {
  if (f->maxstacksize > MAXSTACK) return false;
  if (f->is_vararg > 1) return false;
  if (f->numparams + f->is_vararg > f->maxstacksize) return false;
  if (f->sizelineinfo != f->sizecode && f->sizelineinfo != 0) return false;
  if (f->sizecode == 0 || GET_OPCODE(f->code[f->sizecode - 1]) != OP_RETURN) return false;
  for (int pc = 0; pc < f->sizecode; pc++) {
    const Instruction i = f->code[pc];
    const int op = static_cast<int>(GET_OPCODE(i));
    if (op >= NUM_OPCODES) return false;
    const int a = GETARG_A(i);
    const int b = GETARG_B(i);
    const int c = GETARG_C(i);
    switch (getOpMode(op)) {
      case iABC:
        if (testOpMode(op, OpModeBreg) && !checkreg(f, b)) return false;
        if (testOpMode(op, OpModeBrk) && !checkRK(f, b)) return false;
        if (testOpMode(op, OpModeCrk) && !checkRK(f, c)) return false;
        break;
      case iABx:
        if (testOpMode(op, OpModeK) && GETARG_Bx(i) >= f->sizek) return false;
        break;
      case iAsBx: {
        const int dest = pc + 1 + GETARG_sBx(i);
        if (dest < 0 || dest >= f->sizecode) return false;
        break;
      }
    }
    if (testOpMode(op, OpModesetA) && !checkreg(f, a)) return false;
    if (testOpMode(op, OpModeT)) {
      if (pc + 1 >= f->sizecode || GET_OPCODE(f->code[pc + 1]) != OP_JMP) return false;
    }
    switch (op) {
      case OP_LOADBOOL:
        if (c && pc + 2 >= f->sizecode) return false;
        break;
      case OP_LOADNIL:
        if (a > b) return false;
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        if (b >= f->nups) return false;
        if (!checkreg(f, a)) return false;
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        if (!ttisstring(&f->k[GETARG_Bx(i)])) return false;
        if (!checkreg(f, a)) return false;
        break;
      case OP_SETTABLE:
        if (!checkreg(f, a)) return false;
        break;
      case OP_SELF:
        if (!checkreg(f, a + 1)) return false;
        break;
      case OP_CONCAT:
        if (b >= c || !checkreg(f, c)) return false;
        break;
      case OP_CALL:
      case OP_TAILCALL:
        if (!checkreg(f, a)) return false;
        if (b != 0 && !checkreg(f, a + b - 1)) return false;
        if (c == 0) {
          if (!checkopenop(f, pc)) return false;
        } else if (c >= 2 && !checkreg(f, a + c - 2)) {
          return false;
        }
        break;
      case OP_RETURN:
        if (b != 1 && !checkreg(f, a)) return false;
        if (b >= 2 && !checkreg(f, a + b - 2)) return false;
        break;
      case OP_FORLOOP:
        if (!checkreg(f, a + 2)) return false;
        break;
      case OP_TFORLOOP:
        // the loop variables and the three slots where the generator is called
        if (!checkreg(f, a + c + 5)) return false;
        break;
      case OP_TFORPREP:
        if (!checkreg(f, a + 1)) return false;
        break;
      case OP_SETLIST:
        if (!checkreg(f, a) || !checkreg(f, a + (GETARG_Bx(i) % LFIELDS_PER_FLUSH) + 1)) return false;
        break;
      case OP_SETLISTO:
        if (!checkreg(f, a)) return false;
        break;
      case OP_CLOSE:
        if (a > f->maxstacksize) return false;
        break;
      case OP_CLOSURE: {
        const int bx = GETARG_Bx(i);
        if (bx >= f->sizep) return false;
        const int nup = f->p[bx]->nups;
        if (pc + nup >= f->sizecode) return false;
        for (int j = 1; j <= nup; j++) {
          const Instruction u = f->code[pc + j];
          const int ub = GETARG_B(u);
          if (GET_OPCODE(u) == OP_GETUPVAL) {
            if (ub >= f->nups) return false;
          } else if (GET_OPCODE(u) == OP_MOVE) {
            if (!checkreg(f, ub)) return false;
          } else {
            return false;
          }
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// p is the parent's source (null for the main function). Until the function is complete, an
// error gives it back with what it holds.
Proto* LoadFunction(LoadState* S, TString* p) {
  if (++S->depth > MAX_FUNCTION_DEPTH) badcode(S);
  Proto* f = luaF_newproto(S->L);
  ProtoHolder hold(S->L, f);
  TString* source = LoadString(S);
  // A main function without a source is named after the chunk, as a source chunk is (made
  // only then, so that no string is left unheld).
  if (source == NULL) source = (p != NULL) ? p : luaS_new(S->L, S->chunkname);
  luaC_incref(obj2gco(source));
  f->source = source;
  f->lineDefined = LoadInt(S);
  f->nups = static_cast<lu_byte>(LoadByte(S));
  f->numparams = static_cast<lu_byte>(LoadByte(S));
  f->is_vararg = static_cast<lu_byte>(LoadByte(S));
  f->maxstacksize = static_cast<lu_byte>(LoadByte(S));
  LoadLines(S, f);
  LoadLocals(S, f);
  LoadUpvalues(S, f);
  LoadConstants(S, f);
  LoadCode(S, f);
  if (!checkcode(f) || !luaG_checkcode(f)) badcode(S);
  luaP_specialize(f);
  S->depth--;
  hold.Keep();  // the caller takes it at once
  return f;
}

void LoadSignature(LoadState* S) {
  const char* s = LUA_SIGNATURE;
  while (*s != 0 && LoadByte(S) == char2int(*s)) ++s;
  if (*s != 0) luaG_runerror(S->L, "bad signature in %s", S->name);
}

void TestSize(LoadState* S, int s, const char* what) {
  int r = LoadByte(S);
  if (r != s) luaG_runerror(S->L, "virtual machine mismatch in %s: size of %s is %d but read %d", S->name, what, s, r);
}

#define V(v) (v) / 16, (v) % 16

void LoadHeader(LoadState* S) {
  LoadSignature(S);
  int version = LoadByte(S);
  if (version > VERSION) {
    luaG_runerror(S->L, "%s too new: read version %d.%d; expected at most %d.%d", S->name, V(version), V(VERSION));
  }
  if (version < VERSION0) {  // the last format change
    luaG_runerror(S->L, "%s too old: read version %d.%d; expected at least %d.%d", S->name, V(version),
                  V(VERSION0));
  }
  S->swap = (luaU_endianness() != LoadByte(S));  // are the fields in the other byte order?
  TestSize(S, LUAU_SIZE_INT, "int");
  TestSize(S, LUAU_SIZE_SIZET, "size_t");
  TestSize(S, LUAU_SIZE_INSTRUCTION, "Instruction");
  TestSize(S, SIZE_OP, "OP");
  TestSize(S, SIZE_A, "A");
  TestSize(S, SIZE_B, "B");
  TestSize(S, SIZE_C, "C");
  TestSize(S, static_cast<int>(sizeof(lua_Number)), "number");
  lua_Number x = LoadNumber(S);
  // Only the integer part counts (errors in the last bits of the fraction are allowed).
  if (!(x >= 31415926.0 && x < 31415927.0)) luaG_runerror(S->L, "unknown number format in %s", S->name);
}

// Reads the rest of the input into the scratch buffer; returns its length.
size_t ReadAll(lua_State* L, ZIO* Z, Mbuffer* b) {
  size_t n = 0;
  for (;;) {
    if (Z->n == 0) {
      if (luaZ_fill(Z) == EOZ) break;
      Z->n++;  // luaZ_fill consumed the first byte; put it back
      Z->p--;
    }
    size_t m = Z->n;
    if (m > luaZ_sizebuffer(b) - n) {
      if (m > MAX_SIZET - n) luaG_runerror(L, "memory allocation error: block too big");
      size_t want = n + m;
      size_t size = luaZ_sizebuffer(b) < LUA_MINBUFFER ? LUA_MINBUFFER : luaZ_sizebuffer(b);
      while (size < want) size = (size > MAX_SIZET / 2) ? MAX_SIZET : size * 2;
      luaZ_resizebuffer(L, b, size);
    }
    memcpy(luaZ_buffer(b) + n, Z->p, m);
    n += m;
    Z->p += m;
    Z->n = 0;
  }
  return n;
}

}  // namespace

Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff) {
  LoadState S;
  const char* s = zname(Z);
  if (*s == '@' || *s == '=') {
    S.name = s + 1;
  } else if (*s == LUA_SIGNATURE[0]) {
    S.name = "binary string";
  } else {
    S.name = s;
  }
  S.L = L;
  S.chunkname = zname(Z);
  S.swap = false;
  S.depth = 0;
  S.left = ReadAll(L, Z, buff);
  S.p = reinterpret_cast<const unsigned char*>(luaZ_buffer(buff));
  LoadHeader(&S);
  return LoadFunction(&S, NULL);
}

int luaU_endianness(void) {
  int x = 1;
  return *reinterpret_cast<char*>(&x);
}
