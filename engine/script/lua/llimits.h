#pragma once
// Limits, basic types and small conversions shared by every module of the script machine.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "lua.h"

// Unsigned 32-bit quantities: string lengths and hashes stay 32-bit on every host.
typedef uint32_t lu_int32;
typedef uint32_t lu_hash;
// Number of strings in the string table.
typedef uint32_t ls_nstr;
// Byte counts of the machine (bytes in use, threshold).
typedef size_t lu_mem;
typedef ptrdiff_t l_mem;
#define MAX_LUMEM (~static_cast<lu_mem>(0))

typedef unsigned char lu_byte;
typedef uint16_t lu_int16;

// One memory block is refused at this size and above ("block too big"): the 32-bit limit
// of the original, kept on 64-bit hosts.
#define MAX_SIZET (static_cast<size_t>(0xFFFFFFFFu) - 2)

#define MAX_INT (INT_MAX - 2)  // room for a little overflow

// The type of an instruction: always 32 bits.
typedef uint32_t Instruction;

// Maximum stack a Lua function may use (registers; the compiler limits it).
#define MAXSTACK 250

// Minimum size of the string table (a power of two).
#define MINSTRTABSIZE 32

// Longest text a number converts to.
#define MAXNUMBER2STR 32

// Maximum number of upvalues of a function, local variables of a function, parameters.
#define MAXUPVALUES 32
#define MAXVARS 200
#define MAXPARAMS 100

// Nested C calls, frames of a thread, and the C API's checked stack size.
#define LUA_MAXCCALLS 200
#define LUA_MAXCALLS 4096
#define LUA_MAXCSTACK 2048

// Size of the buffer of the auxiliary library's string buffers.
#ifndef LUAL_BUFFERSIZE
#define LUAL_BUFFERSIZE 512
#endif

#define cast(t, exp) ((t)(exp))

// Internal assertions are off; `check_exp` keeps its expression.
#define lua_assert(c) ((void)0)
#define check_exp(c, e) (e)
#define api_check(L, o) ((void)(L), (void)0)

#define UNUSED(x) ((void)(x))

#define lua_number2int(i, d) ((i) = luaO_num2int(d))

// Pointer to an integer, for hashing addresses.
#define IntPoint(p) (static_cast<lu_hash>(reinterpret_cast<uintptr_t>(p)))

typedef union {
  double u;
  void* s;
  long l;
} L_Umaxalign;
