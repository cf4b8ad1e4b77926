#pragma once
// Parser of the script compiler: turns a source chunk into a function prototype.
#include "llimits.h"
#include "lobject.h"
#include "lzio.h"

// Expression descriptor.
typedef enum {
  VVOID,       // no value
  VNIL,
  VTRUE,
  VFALSE,
  VK,          // info = index of the constant in `k'
  VLOCAL,      // info = local register
  VUPVAL,      // info = index of the upvalue in `upvalues'
  VGLOBAL,     // info = index of the global's name in `k'
  VINDEXED,    // info = table register; aux = index register (or constant)
  VJMP,        // info = instruction pc
  VRELOCABLE,  // info = instruction pc
  VNONRELOC,   // info = result register
  VCALL        // info = result register
} expkind;

typedef struct expdesc {
  expkind k;
  int info, aux;
  int t;  // patch list of `exit when true'
  int f;  // patch list of `exit when false'
} expdesc;

#ifndef MAXUPVALUES
#define MAXUPVALUES 32
#endif
#ifndef MAXVARS
#define MAXVARS 200
#endif
#ifndef MAXPARAMS
#define MAXPARAMS 100
#endif
#ifndef LUA_MAXPARSERLEVEL
#define LUA_MAXPARSERLEVEL 200
#endif

struct BlockCnt;  // defined in lparser.cpp

// State of a function being compiled.
typedef struct FuncState {
  Proto* f;                 // the prototype being built
  Table* h;                 // finds (and reuses) the elements of `k'
  struct FuncState* prev;   // the enclosing function
  struct LexState* ls;
  struct lua_State* L;
  struct BlockCnt* bl;      // chain of the current blocks
  int pc;                   // next position to code (the number of instructions)
  int lasttarget;           // pc of the last jump target
  int jpc;                  // list of pending jumps to `pc'
  int freereg;              // first free register
  int nk;                   // number of elements in `k'
  int np;                   // number of elements in `p'
  int nlocvars;             // number of elements in `locvars'
  int nactvar;              // number of active local variables
  GCObject* tempk;          // the object under the temporary count of luaK_stringK (or of the
                            // nil constant's key) while addk runs, else null
  // The last jump found of the jump lists appended to lately (head, last jump, use):
  // appending to a long list again starts there instead of at the head.
  struct JumpTail {
    int head, tail;
    unsigned use;
  } jtails[8];
  unsigned jclock;
  expdesc upvalues[MAXUPVALUES];
  int actvar[MAXVARS];      // declared-variable stack
} FuncState;

Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff);
