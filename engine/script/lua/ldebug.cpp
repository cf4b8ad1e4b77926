// The debug interface: hooks, activation records, locals, function information, the
// machine's error messages and the checker of precompiled code.
#include "ldebug.h"

#include <cstdarg>
#include <cstring>

#include "lapi.h"
#include "ldo.h"
#include "lfunc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvm.h"

static const char* getfuncname(CallInfo* ci, const char** name);

#define isLua(ci) (!((ci)->state & CI_C))

static int currentpc(CallInfo* ci) {
  if (!isLua(ci)) return -1;  // function is not a Lua function?
  if (ci->state & CI_HASFRAME)  // function has a frame?
    ci->u.l.savedpc = *ci->u.l.pc;  // use `pc' from there
  // function's pc is saved
  return pcRel(ci->u.l.savedpc, ci_func(ci)->l.p);
}

static int currentline(CallInfo* ci) {
  const int pc = currentpc(ci);
  if (pc < 0) return -1;  // only active Lua functions have current-line information
  const Proto* p = ci_func(ci)->l.p;
  if (p->lineinfo == nullptr || pc >= p->sizelineinfo) return -1;
  return p->lineinfo[pc];
}

void luaG_inithooks(lua_State* L) {
  for (CallInfo* ci = L->ci; ci != L->base_ci; ci--)  // update all `savedpc's
    currentpc(ci);
  L->hookinit = 1;
}

// ---------------------------------------------------------------------------
// Hooks.

int lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
  if (func == nullptr || mask == 0) {  // turn off hooks?
    mask = 0;
    func = nullptr;
  }
  L->hook = func;
  L->basehookcount = count;
  resethookcount(L);
  L->hookmask = static_cast<lu_byte>(mask);
  L->hookinit = 0;
  return 1;
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }

int lua_gethookmask(lua_State* L) { return L->hookmask; }

int lua_gethookcount(lua_State* L) { return L->basehookcount; }

// ---------------------------------------------------------------------------
// Activation records.

int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
  CallInfo* ci;
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (!(ci->state & CI_C))  // Lua function?
      level -= ci->u.l.tailcalls;  // skip lost tail calls
  }
  if (level > 0 || ci == L->base_ci) return 0;  // there is no such level
  if (level < 0) {  // level is of a lost tail call
    ar->i_ci = 0;
  } else {
    ar->i_ci = static_cast<int>(ci - L->base_ci);
  }
  return 1;
}

static Proto* getluaproto(CallInfo* ci) { return (isLua(ci) ? ci_func(ci)->l.p : nullptr); }

// The frame of a record, or null when the record does not designate a live frame.
static CallInfo* recordframe(lua_State* L, const lua_Debug* ar) {
  if (ar->i_ci <= 0 || ar->i_ci > L->ci - L->base_ci) return nullptr;
  return L->base_ci + ar->i_ci;
}

const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
  CallInfo* ci = recordframe(L, ar);
  if (ci == nullptr) return nullptr;
  Proto* fp = getluaproto(ci);
  if (fp == nullptr) return nullptr;  // not a Lua function
  const char* name = luaF_getlocalname(fp, n, currentpc(ci));
  if (name) luaA_pushobject(L, ci->base + (n - 1));  // push value
  return name;
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
  L->top--;  // pop new value (its slot keeps it until reused)
  CallInfo* ci = recordframe(L, ar);
  if (ci == nullptr) return nullptr;
  Proto* fp = getluaproto(ci);
  if (fp == nullptr) return nullptr;  // not a Lua function
  const char* name = luaF_getlocalname(fp, n, currentpc(ci));
  if (!name || name[0] == '(')  // `(' starts private locals
    return nullptr;
  setobj(L, ci->base + (n - 1), L->top);
  return name;
}

static void funcinfo(lua_Debug* ar, StkId func) {
  Closure* cl = clvalue(func);
  if (cl->c.isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->what = "C";
  } else {
    ar->source = cl->l.p->source ? getstr(cl->l.p->source) : "=?";
    ar->linedefined = cl->l.p->lineDefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

static const char* travglobals(lua_State* L, const TObject* o) {
  if (!ttistable(gt(L))) return nullptr;
  Table* g = hvalue(gt(L));
  int i = sizenode(g);
  while (i--) {
    Node* n = gnode(g, i);
    if (luaO_rawequalObj(o, gval(n)) && ttisstring(gkey(n))) return getstr(tsvalue(gkey(n)));
  }
  return nullptr;
}

static void info_tailcall(lua_State* L, lua_Debug* ar) {
  ar->name = ar->namewhat = "";
  ar->what = "tail";
  ar->linedefined = ar->currentline = -1;
  ar->source = "=(tail call)";
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
  ar->nups = 0;
  setnilvalue(L, L->top);
}

static int getinfo(lua_State* L, const char* what, lua_Debug* ar, StkId f, CallInfo* ci) {
  int status = 1;
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        funcinfo(ar, f);
        break;
      case 'l':
        ar->currentline = (ci) ? currentline(ci) : -1;
        break;
      case 'u':
        ar->nups = clvalue(f)->c.nupvalues;
        break;
      case 'n':
        ar->namewhat = (ci) ? getfuncname(ci, &ar->name) : nullptr;
        if (ar->namewhat == nullptr) {
          // try to find a global name
          if ((ar->name = travglobals(L, f)) != nullptr)
            ar->namewhat = "global";
          else
            ar->namewhat = "";  // not found
        }
        break;
      case 'f':
        setobj(L, L->top, f);
        status = 2;
        break;
      default:
        status = 0;  // invalid option
    }
  }
  return status;
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
  int status = 1;
  if (*what == '>') {
    StkId f = L->top - 1;
    if (!ttisfunction(f)) luaG_runerror(L, "value for `lua_getinfo' is not a function");
    status = getinfo(L, what + 1, ar, f, nullptr);
    L->top--;  // pop function
  } else if (ar->i_ci != 0) {  // no tail call?
    CallInfo* ci = recordframe(L, ar);
    if (ci == nullptr) return 0;
    status = getinfo(L, what, ar, ci->base - 1, ci);
  } else {
    info_tailcall(L, ar);
  }
  if (strchr(what, 'f')) incr_top(L);
  return status;
}

// ---------------------------------------------------------------------------
// Symbolic execution and the code checker.

#define check(x) \
  if (!(x)) return 0;

#define checkjump(pt, pc) check(0 <= pc && pc < pt->sizecode)

#define checkreg(pt, reg) check((reg) < (pt)->maxstacksize)

static int precheck(const Proto* pt) {
  check(pt->maxstacksize <= MAXSTACK);
  check(pt->sizecode > 0);
  check(pt->sizelineinfo == pt->sizecode || pt->sizelineinfo == 0);
  check(pt->numparams + pt->is_vararg <= pt->maxstacksize);
  check(pt->sizeupvalues == pt->nups || pt->sizeupvalues == 0);
  check(GET_PUBLISHED_OPCODE(pt->code[pt->sizecode - 1]) == OP_RETURN);
  return 1;
}

static int checkopenop(const Proto* pt, int pc) {
  if (pc + 1 >= pt->sizecode) return 0;
  const Instruction i = pt->code[pc + 1];
  switch (GET_PUBLISHED_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
      check(GETARG_B(i) == 0);
      return 1;
    case OP_SETLISTO:
      return 1;
    default:
      return 0;  // invalid instruction after an open call
  }
}

static int checkRK(const Proto* pt, int r) {
  return (r < pt->maxstacksize || (r >= MAXSTACK && r - MAXSTACK < pt->sizek));
}

// Runs the code symbolically up to lastpc and returns the instruction that last changed
// register reg there (the final return when none did); 0 when the code is malformed. With
// reg NO_REG it checks every instruction.
static Instruction luaG_symbexec(const Proto* pt, int lastpc, int reg) {
  int last = pt->sizecode - 1;  // points to final return (a `neutral' instruction)
  check(precheck(pt));
  for (int pc = 0; pc < lastpc; pc++) {
    const Instruction i = pt->code[pc];
    check(static_cast<int>(GET_PUBLISHED_OPCODE(i)) < NUM_OPCODES);
    const OpCode op = GET_PUBLISHED_OPCODE(i);
    const int a = GETARG_A(i);
    int b = 0;
    int c = 0;
    checkreg(pt, a);
    switch (getOpMode(op)) {
      case iABC:
        b = GETARG_B(i);
        c = GETARG_C(i);
        if (testOpMode(op, OpModeBreg)) {
          checkreg(pt, b);
        } else if (testOpMode(op, OpModeBrk)) {
          check(checkRK(pt, b));
        }
        if (testOpMode(op, OpModeCrk)) check(checkRK(pt, c));
        break;
      case iABx:
        b = GETARG_Bx(i);
        if (testOpMode(op, OpModeK)) check(b < pt->sizek);
        break;
      case iAsBx:
        b = GETARG_sBx(i);
        break;
    }
    if (testOpMode(op, OpModesetA)) {
      if (a == reg) last = pc;  // change register `a'
    }
    if (testOpMode(op, OpModeT)) {
      check(pc + 2 < pt->sizecode);  // check skip
      check(GET_PUBLISHED_OPCODE(pt->code[pc + 1]) == OP_JMP);
    }
    switch (op) {
      case OP_LOADBOOL:
        check(c == 0 || pc + 2 < pt->sizecode);  // check its jump
        break;
      case OP_LOADNIL:
        if (a <= reg && reg <= b) last = pc;  // set registers from `a' to `b'
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        check(b < pt->nups);
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        check(ttisstring(&pt->k[b]));
        break;
      case OP_SELF:
        checkreg(pt, a + 1);
        if (reg == a + 1) last = pc;
        break;
      case OP_CONCAT:
        // `c' is a register, and at least two operands
        checkreg(pt, c);
        check(b < c);
        break;
      case OP_TFORLOOP:
        checkreg(pt, a + c + 5);
        if (reg >= a) last = pc;  // affect all registers above base
        [[fallthrough]];
      case OP_FORLOOP:
        checkreg(pt, a + 2);
        [[fallthrough]];
      case OP_JMP: {
        const int dest = pc + 1 + b;
        checkjump(pt, dest);
        // not full check and jump is forward and do not skip `lastpc'?
        if (reg != NO_REG && pc < dest && dest <= lastpc) pc += b;  // do the jump
        break;
      }
      case OP_TFORPREP: {
        checkreg(pt, a + 1);
        const int dest = pc + 1 + b;
        checkjump(pt, dest);
        break;
      }
      case OP_CALL:
      case OP_TAILCALL:
        if (b != 0) checkreg(pt, a + b - 1);
        c--;  // c = num. returns
        if (c == LUA_MULTRET) {
          check(checkopenop(pt, pc));
        } else if (c != 0) {
          checkreg(pt, a + c - 1);
        }
        if (reg >= a) last = pc;  // affect all registers above base
        break;
      case OP_RETURN:
        b--;  // b = num. returns
        if (b > 0) checkreg(pt, a + b - 1);
        break;
      case OP_SETLIST:
        checkreg(pt, a + (b & (LFIELDS_PER_FLUSH - 1)) + 1);
        break;
      case OP_CLOSURE: {
        check(b < pt->sizep);
        int nup = pt->p[b]->nups;
        check(pc + nup < pt->sizecode);
        for (; nup > 0; nup--) {
          const OpCode op1 = GET_PUBLISHED_OPCODE(pt->code[pc + nup]);
          check(op1 == OP_GETUPVAL || op1 == OP_MOVE);
        }
        break;
      }
      default:
        break;
    }
  }
  return pt->code[last];
}

#undef check
#undef checkjump
#undef checkreg

int luaG_checkcode(const Proto* pt) { return luaG_symbexec(pt, pt->sizecode - 1, NO_REG) != 0; }

static const char* kname(Proto* p, int c) {
  c = c - MAXSTACK;
  if (c >= 0 && c < p->sizek && ttisstring(&p->k[c])) return svalue(&p->k[c]);
  return "?";
}

static const char* getobjname(CallInfo* ci, int stackpos, const char** name) {
  if (isLua(ci)) {  // a Lua function?
    Proto* p = ci_func(ci)->l.p;
    const int pc = currentpc(ci);
    if (pc < 0) return nullptr;
    *name = luaF_getlocalname(p, stackpos + 1, pc);
    if (*name) return "local";  // is a local?
    const Instruction i = luaG_symbexec(p, pc, stackpos);  // try symbolic execution
    switch (GET_PUBLISHED_OPCODE(i)) {
      case OP_GETGLOBAL: {
        const int g = GETARG_Bx(i);  // global index
        if (g < p->sizek && ttisstring(&p->k[g])) {
          *name = svalue(&p->k[g]);
          return "global";
        }
        break;
      }
      case OP_MOVE: {
        const int a = GETARG_A(i);
        const int b = GETARG_B(i);  // move from `b' to `a'
        if (b < a) return getobjname(ci, b, name);  // get name for `b'
        break;
      }
      case OP_GETTABLE:
        *name = kname(p, GETARG_C(i));
        return "field";
      case OP_SELF:
        *name = kname(p, GETARG_C(i));
        return "method";
      default:
        break;
    }
  }
  return nullptr;  // no useful name found
}

static const char* getfuncname(CallInfo* ci, const char** name) {
  if ((isLua(ci) && ci->u.l.tailcalls > 0) || !isLua(ci - 1)) return nullptr;  // calling function is not Lua (or is unknown)
  ci--;  // calling function
  const int pc = currentpc(ci);
  if (pc < 0) return nullptr;
  const Instruction i = ci_func(ci)->l.p->code[pc];
  if (GET_PUBLISHED_OPCODE(i) == OP_CALL || GET_PUBLISHED_OPCODE(i) == OP_TAILCALL) return getobjname(ci, GETARG_A(i), name);
  return nullptr;  // no useful name can be found
}

// only ANSI way to check whether a pointer points to an array
static int isinstack(CallInfo* ci, const TObject* o) {
  for (StkId p = ci->base; p < ci->top; p++)
    if (o == p) return 1;
  return 0;
}

void luaG_typeerror(lua_State* L, const TObject* o, const char* op) {
  const char* name = nullptr;
  const char* t = luaT_typenames[ttype(o)];
  const char* kind = (isinstack(L->ci, o)) ? getobjname(L->ci, static_cast<int>(o - L->base), &name) : nullptr;
  if (kind)
    luaG_runerror(L, "attempt to %s %s `%s' (a %s value)", op, kind, name, t);
  else
    luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
  if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TObject* p1, const TObject* p2) {
  TObject temp;
  rawsetnil(&temp);
  if (luaV_tonumber(L, p1, &temp) == nullptr) p2 = p1;  // first operand is wrong
  luaG_typeerror(L, p2, "perform arithmetic on");
}

int luaG_ordererror(lua_State* L, const TObject* p1, const TObject* p2) {
  const char* t1 = luaT_typenames[ttype(p1)];
  const char* t2 = luaT_typenames[ttype(p2)];
  if (t1[2] == t2[2])
    luaG_runerror(L, "attempt to compare two %s values", t1);
  else
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

static void addinfo(lua_State* L, const char* msg) {
  CallInfo* ci = L->ci;
  if (isLua(ci)) {  // is Lua code?
    char buff[LUA_IDSIZE];  // add file:line information
    const int line = currentline(ci);
    Proto* p = getluaproto(ci);
    luaO_chunkid(buff, p->source ? getstr(p->source) : "=?", LUA_IDSIZE);
    luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
  }
}

void luaG_errormsg(lua_State* L) {
  if (L->errfunc != 0) {  // is there an error handling function?
    if (!ttisfunction(restorestack(L, L->errfunc))) luaD_throw(L, LUA_ERRERR);
    setobj(L, L->top, L->top - 1);  // move argument
    setobj(L, L->top - 1, restorestack(L, L->errfunc));  // push function
    incr_top(L);
    luaD_call(L, L->top - 2, 1);  // call it
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  addinfo(L, msg);
  luaG_errormsg(L);
}
