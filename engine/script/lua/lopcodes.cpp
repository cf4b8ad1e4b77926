// Opcode names and the mode table of the 35 instructions.
#include "lopcodes.h"

#include "lobject.h"

const char* const luaP_opnames[NUM_OPCODES] = {
    "MOVE",    "LOADK",  "LOADBOOL", "LOADNIL",  "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",   "ADD",      "SUB",
    "MUL",     "DIV",    "POW",      "UNM",      "NOT",      "CONCAT",    "JMP",
    "EQ",      "LT",     "LE",       "TEST",     "CALL",     "TAILCALL",  "RETURN",
    "FORLOOP", "TFORLOOP", "TFORPREP", "SETLIST", "SETLISTO", "CLOSE",    "CLOSURE"};

#define opmode(t, b, bk, ck, sa, k, m)                                                  \
  static_cast<lu_byte>(((t) << OpModeT) | ((b) << OpModeBreg) | ((bk) << OpModeBrk) | \
                       ((ck) << OpModeCrk) | ((sa) << OpModesetA) | ((k) << OpModeK) | (m))

const lu_byte luaP_opmodes[NUM_OPCODES] = {
    //     T  B Bk Ck sA  K  mode
    opmode(0, 1, 0, 0, 1, 0, iABC),   // OP_MOVE
    opmode(0, 0, 0, 0, 1, 1, iABx),   // OP_LOADK
    opmode(0, 0, 0, 0, 1, 0, iABC),   // OP_LOADBOOL
    opmode(0, 1, 0, 0, 1, 0, iABC),   // OP_LOADNIL
    opmode(0, 0, 0, 0, 1, 0, iABC),   // OP_GETUPVAL
    opmode(0, 0, 0, 0, 1, 1, iABx),   // OP_GETGLOBAL
    opmode(0, 1, 0, 1, 1, 0, iABC),   // OP_GETTABLE
    opmode(0, 0, 0, 0, 0, 1, iABx),   // OP_SETGLOBAL
    opmode(0, 0, 0, 0, 0, 0, iABC),   // OP_SETUPVAL
    opmode(0, 0, 1, 1, 0, 0, iABC),   // OP_SETTABLE
    opmode(0, 0, 0, 0, 1, 0, iABC),   // OP_NEWTABLE
    opmode(0, 1, 0, 1, 1, 0, iABC),   // OP_SELF
    opmode(0, 0, 1, 1, 1, 0, iABC),   // OP_ADD
    opmode(0, 0, 1, 1, 1, 0, iABC),   // OP_SUB
    opmode(0, 0, 1, 1, 1, 0, iABC),   // OP_MUL
    opmode(0, 0, 1, 1, 1, 0, iABC),   // OP_DIV
    opmode(0, 0, 1, 1, 1, 0, iABC),   // OP_POW
    opmode(0, 1, 0, 0, 1, 0, iABC),   // OP_UNM
    opmode(0, 1, 0, 0, 1, 0, iABC),   // OP_NOT
    opmode(0, 1, 0, 1, 1, 0, iABC),   // OP_CONCAT
    opmode(0, 0, 0, 0, 0, 0, iAsBx),  // OP_JMP
    opmode(1, 0, 1, 1, 0, 0, iABC),   // OP_EQ
    opmode(1, 0, 1, 1, 0, 0, iABC),   // OP_LT
    opmode(1, 0, 1, 1, 0, 0, iABC),   // OP_LE
    opmode(1, 1, 0, 0, 1, 0, iABC),   // OP_TEST
    opmode(0, 0, 0, 0, 0, 0, iABC),   // OP_CALL
    opmode(0, 0, 0, 0, 0, 0, iABC),   // OP_TAILCALL
    opmode(0, 0, 0, 0, 0, 0, iABC),   // OP_RETURN
    opmode(0, 0, 0, 0, 0, 0, iAsBx),  // OP_FORLOOP
    opmode(1, 0, 0, 0, 0, 0, iABC),   // OP_TFORLOOP
    opmode(0, 0, 0, 0, 0, 0, iAsBx),  // OP_TFORPREP
    opmode(0, 0, 0, 0, 0, 0, iABx),   // OP_SETLIST
    opmode(0, 0, 0, 0, 0, 0, iABx),   // OP_SETLISTO
    opmode(0, 0, 0, 0, 0, 0, iABC),   // OP_CLOSE
    opmode(0, 0, 0, 0, 1, 0, iABx)    // OP_CLOSURE
};

const lu_byte luaP_publishedop[1 << SIZE_OP] = {
    // The published codes, and the unused ones, stand for themselves.
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
    28, 29, 30, 31, 32, 33, 34,
    // The machine's own, in the order of MachineOpCode.
    OP_ADD, OP_ADD, OP_SUB, OP_SUB, OP_SUB, OP_MUL, OP_MUL, OP_MUL, OP_DIV, OP_DIV, OP_DIV, OP_EQ, OP_LT,
    OP_LT, OP_LT, OP_LE, OP_LE, OP_LE, OP_GETTABLE, OP_SETTABLE, OP_SELF,
    // The machine's forms of calls and returns.
    OP_RETURN, OP_CALL, OP_RETURN, OP_CALL,
    // Free codes.
    60, 61, 62, 63};
static_assert(NUM_OPCODES == 35 && OP_MACHINE_END == 56, "one row for every code");

namespace {

bool isregister(int x) { return x < MAXSTACK; }
bool isnumberconstant(const Proto* f, int x) { return x >= MAXSTACK && ttisnumber(&f->k[x - MAXSTACK]); }
bool isstringconstant(const Proto* f, int x) { return x >= MAXSTACK && ttisstring(&f->k[x - MAXSTACK]); }

// The forms of each binary operation by its operands' kinds (the operation itself where
// it has no form of that kind).
struct BinaryForms {
  OpCode op;
  int rr, rn, nr;
};
const BinaryForms kBinaryForms[] = {
    {OP_ADD, OP_ADD_RR, OP_ADD_RN, OP_ADD},       {OP_SUB, OP_SUB_RR, OP_SUB_RN, OP_SUB_NR},
    {OP_MUL, OP_MUL_RR, OP_MUL_RN, OP_MUL_NR},    {OP_DIV, OP_DIV_RR, OP_DIV_RN, OP_DIV_NR},
    {OP_LT, OP_LT_RR, OP_LT_RN, OP_LT_NR},        {OP_LE, OP_LE_RR, OP_LE_RN, OP_LE_NR},
};

// The machine form of a binary operation for its operand kinds; op itself when none fits.
int binaryform(const Proto* f, Instruction i, OpCode op) {
  const BinaryForms* forms = kBinaryForms;
  while (forms->op != op) forms++;
  const int b = GETARG_B(i);
  const int c = GETARG_C(i);
  if (isregister(b)) {
    if (isregister(c)) return forms->rr;
    if (isnumberconstant(f, c)) return forms->rn;
  } else if (isnumberconstant(f, b) && isregister(c)) {
    return forms->nr;
  }
  return op;
}

}  // namespace

void luaP_specialize(Proto* f) {
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction& i = f->code[pc];
    const OpCode op = GET_OPCODE(i);
    int form = op;
    switch (op) {
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_LT:
      case OP_LE:
        form = binaryform(f, i, op);
        break;
      case OP_EQ:
        if (isregister(GETARG_B(i)) && !isregister(GETARG_C(i))) form = OP_EQ_RK;
        break;
      case OP_GETTABLE:
        if (isstringconstant(f, GETARG_C(i))) form = OP_GETTABLE_KS;
        break;
      case OP_SETTABLE:
        if (isstringconstant(f, GETARG_B(i))) form = OP_SETTABLE_KS;
        break;
      case OP_SELF:
        if (isstringconstant(f, GETARG_C(i))) form = OP_SELF_KS;
        break;
      case OP_CLOSURE:
        pc += f->p[GETARG_Bx(i)]->nups;  // the upvalues' pseudo-instructions are no code
        break;
      // Calls and returns.
      case OP_CALL:
        if (GETARG_B(i) != 0 && GETARG_C(i) == 2) form = OP_CALL_ONE;
        if (GETARG_B(i) != 0 && GETARG_C(i) == 1) form = OP_CALL_NONE;
        break;
      case OP_RETURN:
        // Only a closure made by the function's own code can hold an upvalue open on its frame.
        if (GETARG_B(i) == 2 && f->sizep == 0) form = OP_RETURN_ONE;
        if (GETARG_B(i) == 1 && f->sizep == 0) form = OP_RETURN_NONE;
        break;
      default:
        break;
    }
    SET_OPCODE(i, form);
  }
}
