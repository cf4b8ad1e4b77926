#pragma once
// Instruction format and opcodes of the script machine (the 35 of Lua 5.0.2, in order).
//
// An instruction is a 32-bit word:  OP bits 0-5, C bits 6-14, B bits 15-23, A bits 24-31;
// Bx takes bits 6-23 (B and C together) and sBx is Bx - 131071.
#include "llimits.h"

enum OpMode { iABC, iABx, iAsBx };

#define SIZE_C 9
#define SIZE_B 9
#define SIZE_Bx (SIZE_C + SIZE_B)
#define SIZE_A 8
#define SIZE_OP 6

#define POS_C SIZE_OP
#define POS_B (POS_C + SIZE_C)
#define POS_Bx POS_C
#define POS_A (POS_B + SIZE_B)

#define MAXARG_Bx ((1 << SIZE_Bx) - 1)
#define MAXARG_sBx (MAXARG_Bx >> 1)  // sBx is signed
#define MAXARG_A ((1 << SIZE_A) - 1)
#define MAXARG_B ((1 << SIZE_B) - 1)
#define MAXARG_C ((1 << SIZE_C) - 1)

// A mask with n 1 bits at position p, and its complement.
#define MASK1(n, p) ((~((~(Instruction)0) << (n))) << (p))
#define MASK0(n, p) (~MASK1(n, p))

#define GET_OPCODE(i) (static_cast<OpCode>(((i)) & MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) ((i) = (((i) & MASK0(SIZE_OP, 0)) | static_cast<Instruction>(o)))

#define GETARG_A(i) (static_cast<int>((i) >> POS_A))
#define SETARG_A(i, u) \
  ((i) = (((i) & MASK0(SIZE_A, POS_A)) | ((static_cast<Instruction>(u) << POS_A) & MASK1(SIZE_A, POS_A))))

#define GETARG_B(i) (static_cast<int>(((i) >> POS_B) & MASK1(SIZE_B, 0)))
#define SETARG_B(i, b) \
  ((i) = (((i) & MASK0(SIZE_B, POS_B)) | ((static_cast<Instruction>(b) << POS_B) & MASK1(SIZE_B, POS_B))))

#define GETARG_C(i) (static_cast<int>(((i) >> POS_C) & MASK1(SIZE_C, 0)))
#define SETARG_C(i, b) \
  ((i) = (((i) & MASK0(SIZE_C, POS_C)) | ((static_cast<Instruction>(b) << POS_C) & MASK1(SIZE_C, POS_C))))

#define GETARG_Bx(i) (static_cast<int>(((i) >> POS_Bx) & MASK1(SIZE_Bx, 0)))
#define SETARG_Bx(i, b) \
  ((i) = (((i) & MASK0(SIZE_Bx, POS_Bx)) | ((static_cast<Instruction>(b) << POS_Bx) & MASK1(SIZE_Bx, POS_Bx))))

#define GETARG_sBx(i) (GETARG_Bx(i) - MAXARG_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), static_cast<unsigned int>((b) + MAXARG_sBx))

#define CREATE_ABC(o, a, b, c)                                                           \
  (static_cast<Instruction>(o) | ((static_cast<Instruction>(a) & MASK1(SIZE_A, 0)) << POS_A) | \
   ((static_cast<Instruction>(b) & MASK1(SIZE_B, 0)) << POS_B) |                          \
   ((static_cast<Instruction>(c) & MASK1(SIZE_C, 0)) << POS_C))

#define CREATE_ABx(o, a, bc)                                                             \
  (static_cast<Instruction>(o) | ((static_cast<Instruction>(a) & MASK1(SIZE_A, 0)) << POS_A) | \
   ((static_cast<Instruction>(bc) & MASK1(SIZE_Bx, 0)) << POS_Bx))

// An invalid register that fits in the A field.
#define NO_REG MAXARG_A

// R(x) register, Kst(x) constant, RK(x) register or constant (x >= MAXSTACK: Kst(x - MAXSTACK)).
enum OpCode {
  OP_MOVE,      // A B      R(A) := R(B)
  OP_LOADK,     // A Bx     R(A) := Kst(Bx)
  OP_LOADBOOL,  // A B C    R(A) := (Bool)B; if (C) PC++
  OP_LOADNIL,   // A B      R(A) := ... := R(B) := nil
  OP_GETUPVAL,  // A B      R(A) := UpValue[B]
  OP_GETGLOBAL, // A Bx     R(A) := Gbl[Kst(Bx)]
  OP_GETTABLE,  // A B C    R(A) := R(B)[RK(C)]
  OP_SETGLOBAL, // A Bx     Gbl[Kst(Bx)] := R(A)
  OP_SETUPVAL,  // A B      UpValue[B] := R(A)
  OP_SETTABLE,  // A B C    R(A)[RK(B)] := RK(C)
  OP_NEWTABLE,  // A B C    R(A) := {} (array size fb2int(B), hash size log C)
  OP_SELF,      // A B C    R(A+1) := R(B); R(A) := R(B)[RK(C)]
  OP_ADD,       // A B C    R(A) := RK(B) + RK(C)
  OP_SUB,       // A B C    R(A) := RK(B) - RK(C)
  OP_MUL,       // A B C    R(A) := RK(B) * RK(C)
  OP_DIV,       // A B C    R(A) := RK(B) / RK(C)
  OP_POW,       // A B C    R(A) := RK(B) ^ RK(C)
  OP_UNM,       // A B      R(A) := -R(B)
  OP_NOT,       // A B      R(A) := not R(B)
  OP_CONCAT,    // A B C    R(A) := R(B).. ... ..R(C)
  OP_JMP,       // sBx      PC += sBx
  OP_EQ,        // A B C    if ((RK(B) == RK(C)) ~= A) then pc++
  OP_LT,        // A B C    if ((RK(B) <  RK(C)) ~= A) then pc++
  OP_LE,        // A B C    if ((RK(B) <= RK(C)) ~= A) then pc++
  OP_TEST,      // A B C    if (R(B) <=> C) then R(A) := R(B) else pc++
  OP_CALL,      // A B C    R(A), ... ,R(A+C-2) := R(A)(R(A+1), ... ,R(A+B-1))
  OP_TAILCALL,  // A B C    return R(A)(R(A+1), ... ,R(A+B-1))
  OP_RETURN,    // A B      return R(A), ... ,R(A+B-2)
  OP_FORLOOP,   // A sBx    R(A)+=R(A+2); if R(A) <?= R(A+1) then PC+= sBx
  OP_TFORLOOP,  // A C      R(A+2), ... ,R(A+2+C) := R(A)(R(A+1), R(A+2)); if R(A+2) == nil then pc++
  OP_TFORPREP,  // A sBx    if type(R(A)) == table then R(A+1):=R(A), R(A):=next; PC += sBx
  OP_SETLIST,   // A Bx     R(A)[Bx-Bx%FPF+i] := R(A+i), 1 <= i <= Bx%FPF+1
  OP_SETLISTO,  // A Bx     the same, up to the top
  OP_CLOSE,     // A        close all variables in the stack up to (>=) R(A)
  OP_CLOSURE    // A Bx     R(A) := closure(KPROTO[Bx], R(A), ... ,R(A+n))
};

#define NUM_OPCODES (static_cast<int>(OP_CLOSURE) + 1)

// The machine's own forms of some instructions, for operands known when a function is
// compiled or loaded: a register (R), a number constant (N) or a string constant key (KS)
// in place of the register-or-constant choice, whose test and type checks then go. They take
// the codes above the published ones and never leave the machine: what reads code (the
// dumper, the checks of loaded code, the debug interface) sees the published instruction,
// through GET_PUBLISHED_OPCODE.
enum MachineOpCode {
  OP_ADD_RR = NUM_OPCODES,  // R(A) := R(B) + R(C)
  OP_ADD_RN,                // R(A) := R(B) + N(C)
  OP_SUB_RR,
  OP_SUB_RN,
  OP_SUB_NR,  // R(A) := N(B) - R(C)
  OP_MUL_RR,
  OP_MUL_RN,
  OP_MUL_NR,
  OP_DIV_RR,
  OP_DIV_RN,
  OP_DIV_NR,
  OP_EQ_RK,  // if ((R(B) == Kst(C)) ~= A) then pc++ (a constant never calls "__eq")
  OP_LT_RR,
  OP_LT_RN,
  OP_LT_NR,
  OP_LE_RR,
  OP_LE_RN,
  OP_LE_NR,
  // Table accesses with a string constant key go straight to the string look-up.
  OP_GETTABLE_KS,  // R(A) := R(B)[Kst(C)]
  OP_SETTABLE_KS,  // R(A)[Kst(B)] := RK(C)
  OP_SELF_KS,      // R(A+1) := R(B); R(A) := R(B)[Kst(C)]
  OP_MACHINE_END   // the first free code
};

// The machine's forms of calls and returns, on codes of their own.
enum MachineCallOpCode {
  OP_RETURN_ONE = 56,  // return R(A) (B == 2) from a function without nested functions
  OP_CALL_ONE,         // R(A) := R(A)(R(A+1), ... ,R(A+B-1)) (B != 0, C == 2)
  OP_RETURN_NONE,      // return (B == 1) from a function without nested functions
  OP_CALL_NONE,        // R(A)(R(A+1), ... ,R(A+B-1)) (B != 0, C == 1)
};

// The published opcode of every 6-bit code (codes without a form stand for themselves).
extern const lu_byte luaP_publishedop[1 << SIZE_OP];
#define GET_PUBLISHED_OPCODE(i) (static_cast<OpCode>(luaP_publishedop[(i) & MASK1(SIZE_OP, 0)]))

// Gives the instructions of a function's code (not of the functions inside it) their
// machine forms; the code must be checked already.
struct Proto;
void luaP_specialize(Proto* f);

// Notes:
//  (1) In OP_CALL, B = 0 passes the arguments up to the top; C = 0 leaves the results
//      open (top set to the last one); the next instruction is then an open call,
//      return or OP_SETLISTO.
//  (2) In OP_RETURN, B = 0 returns up to the top.
//  (3) A test instruction (mode bit OpModeT) is always followed by an OP_JMP.
//  (4) OP_CLOSURE is followed by one OP_MOVE or OP_GETUPVAL per upvalue of the new
//      function; their B names the captured local or upvalue.

// Mode bits of the mode table: bits 0-1 hold the OpMode.
enum OpModeMask {
  OpModeBreg = 2,  // B is a register
  OpModeBrk,       // B is a register or a constant
  OpModeCrk,       // C is a register or a constant
  OpModesetA,      // the instruction sets register A
  OpModeK,         // Bx is a constant
  OpModeT          // the instruction is a test
};

extern const lu_byte luaP_opmodes[NUM_OPCODES];

#define getOpMode(m) (static_cast<enum OpMode>(luaP_opmodes[m] & 3))
#define testOpMode(m, b) (luaP_opmodes[m] & (1 << (b)))

// Opcode names, for listings and the debug interface.
extern const char* const luaP_opnames[NUM_OPCODES];

// Number of list items to accumulate before an OP_SETLIST.
#define LFIELDS_PER_FLUSH 32
