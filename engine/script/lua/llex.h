#pragma once
// Lexical analyser of the script compiler.
#include "lobject.h"
#include "lstring.h"
#include "lzio.h"

#define FIRST_RESERVED 257

// Longest reserved word ("function") with its terminating zero.
#define TOKEN_LEN (sizeof("function") / sizeof(char))

// Token codes above the single characters. ORDER RESERVED: the reserved words come
// first, in the order of their names in the token table.
enum RESERVED {
  TK_AND = FIRST_RESERVED,
  TK_BREAK,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  // other terminal symbols
  TK_NAME,
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_NUMBER,
  TK_STRING,
  TK_EOS
};

#define NUM_RESERVED (static_cast<int>(TK_WHILE - FIRST_RESERVED + 1))

typedef union {
  lua_Number r;
  TString* ts;
} SemInfo;

typedef struct Token {
  int token;
  SemInfo seminfo;
} Token;

typedef struct LexState {
  int current;     // current character (a byte as an int, or EOZ)
  int linenumber;  // input line counter
  int lastline;    // line of the last token consumed
  Token t;         // current token
  Token lookahead; // look-ahead token (TK_EOS when there is none)
  struct FuncState* fs;  // the function being compiled
  struct lua_State* L;
  ZIO* z;          // input stream
  Mbuffer* buff;   // text of the token being read
  size_t nbuff;    // bytes used in buff
  TString* source; // the chunk name
  int nestlevel;   // nesting of statements and subexpressions
  // Strings the compilation made that nothing else held when they were met, with a count
  // each until luaX_releasestrings; `unlisted' is one held while the list grows.
  TString** held;
  int nheld;
  int sizeheld;
  TString* unlisted;
} LexState;

void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* LS, ZIO* z, TString* source);
// Puts a string that nothing holds on the lexer's held list, with a count.
void luaX_holdstring(LexState* LS, TString* ts);
// Interns text for the compilation: a string that nothing holds yet is held by the lexer until
// luaX_releasestrings, so that a failed compilation frees every string it made. Needs LS->L
// and the held list (empty) set.
inline TString* luaX_newstring(LexState* LS, const char* str, size_t l) {
  TString* ts = luaS_newlstr(LS->L, str, l);
  if (ts->tsv.refcount == 0) luaX_holdstring(LS, ts);
  return ts;
}
// Gives the holds back (a string that nothing else took is freed) and frees the list. Frees
// nothing but strings, so it may run while an error travels.
void luaX_releasestrings(LexState* LS);
int luaX_lex(LexState* LS, SemInfo* seminfo);
void luaX_checklimit(LexState* ls, int val, int limit, const char* msg);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
[[noreturn]] void luaX_errorline(LexState* ls, const char* s, const char* token, int line);
const char* luaX_token2str(LexState* ls, int token);
