// Lexical analyser of the script compiler (Lua 5.0.2's token rules).
#include "llex.h"

#include <climits>
#include <cstring>

#include "ldo.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lparser.h"
#include "lstring.h"

// Token names, in the order of RESERVED: the messages show these texts.
static const char* const token2string[] = {
    "and",    "break",  "do",     "else",    "elseif", "end",    "false",    "for",
    "function", "if",   "in",     "local",   "nil",    "not",    "or",       "repeat",
    "return", "then",   "true",   "until",   "while",  "*name",  "..",       "...",
    "==",     ">=",     "<=",     "~=",      "*number", "*string", "<eof>"};

// Character classes of the C locale, whatever the process locale is.
static inline bool lisdigit(int c) { return c >= '0' && c <= '9'; }
static inline bool lisalpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool lisalnum(int c) { return lisalpha(c) || lisdigit(c); }
// Covers codes 9 to 13, so '\n' is in the range too. luaX_lex handles '\n' in its own case before
// it asks here, which keeps the line count right.
static inline bool lisspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Tabs and line ends pass this test as well, so luaX_lex must try lisspace first.
static inline bool liscntrl(int c) { return (c >= 0 && c < 32) || c == 127; }

// Longest token text the lexer keeps (token lengths are 32-bit).
static const size_t MAX_TOKEN_TEXT = 0x7FFFFFF0u;

// Has to run before the first luaX_lex on a state. Reserved words are recognised only by the mark
// left on their interned strings, and without it "while" would come out as a TK_NAME.
void luaX_init(lua_State* L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString* ts = luaS_new(L, token2string[i]);
    luaS_fix(ts);  // reserved words are never freed
    // Stored one up, so that 0 can mean "not reserved". luaX_lex undoes it: "and" has i = 0, is
    // marked 1 and yields 1 - 1 + 257 = TK_AND.
    ts->tsv.reserved = static_cast<lu_byte>(i + 1);
    ts->tsv.refcount = 1;  // the pin: a store, not a raise
  }
}

#define MAXSRC 80

// A value equal to the limit still passes. `msg' names what is counted and is reused for the
// finished message.
void luaX_checklimit(LexState* ls, int val, int limit, const char* msg) {
  if (val > limit) {
    msg = luaO_pushfstring(ls->L, "too many %s (limit=%d)", msg, limit);
    luaX_syntaxerror(ls, msg);
  }
}

// Builds "chunk:line: message near `token'" on the Lua stack and throws it as LUA_ERRSYNTAX. The
// line is a parameter, so a caller can blame one other than the current line.
void luaX_errorline(LexState* ls, const char* s, const char* token, int line) {
  lua_State* L = ls->L;
  char buff[MAXSRC];
  luaO_chunkid(buff, getstr(ls->source), MAXSRC);
  luaO_pushfstring(L, "%s:%d: %s near `%s'", buff, line, s, token);
  luaD_throw(L, LUA_ERRSYNTAX);
}

[[noreturn]] static void luaX_error(LexState* ls, const char* s, const char* token) {
  luaX_errorline(ls, s, token, ls->linenumber);
}

// Reports at the current token ls->t. A name is shown from its string, while strings and numbers
// are shown as spelled in the buffer, which still has the quotes or brackets that the string value
// lacks.
void luaX_syntaxerror(LexState* ls, const char* msg) {
  const char* lasttoken;
  switch (ls->t.token) {
    case TK_NAME:
      lasttoken = getstr(ls->t.seminfo.ts);
      break;
    case TK_STRING:
    case TK_NUMBER:
      lasttoken = luaZ_buffer(ls->buff);
      break;
    default:
      lasttoken = luaX_token2str(ls, ls->t.token);
      break;
  }
  luaX_error(ls, msg, lasttoken);
}

const char* luaX_token2str(LexState* ls, int token) {
  // Codes below 257 are the characters themselves. Their text is built on the Lua stack, so this
  // path pushes a value, whereas the table path pushes nothing.
  if (token < FIRST_RESERVED) return luaO_pushfstring(ls->L, "%c", token);
  return token2string[token - FIRST_RESERVED];
}

// An error of the token being read: named by its text so far (zero-terminated), or by
// "<eof>" when the input ended inside it.
[[noreturn]] static void luaX_lexerror(LexState* ls, const char* s, int token);

// ---- the token buffer ----

static void growbuff(LexState* ls) {
  size_t size = luaZ_sizebuffer(ls->buff);
  if (size >= MAX_TOKEN_TEXT) {
    // Emptying the text also keeps endtext, called by luaX_lexerror, from coming back here: its
    // zero byte then fits in the space opened below.
    ls->nbuff = 0;  // the text is useless in the message
    luaZ_openspace(ls->L, ls->buff, 1)[0] = '\0';
    luaX_lexerror(ls, "lexical element too long", 0);
  }
  // Doubling keeps the number of copies low for long tokens. The size is then clamped to the
  // maximum, and only a request beyond that full buffer raises the error above.
  size_t newsize = size < LUA_MINBUFFER ? LUA_MINBUFFER : size * 2;
  if (newsize > MAX_TOKEN_TEXT) newsize = MAX_TOKEN_TEXT;
  luaZ_resizebuffer(ls->L, ls->buff, newsize);
}

static inline void save(LexState* ls, int c) {
  if (ls->nbuff + 1 > luaZ_sizebuffer(ls->buff)) growbuff(ls);
  // The buffer pointer is fetched after growbuff, which may have moved the block.
  luaZ_buffer(ls->buff)[ls->nbuff++] = static_cast<char>(c);
}

static inline void next(LexState* ls) { ls->current = zgetc(ls->z); }

static inline void save_and_next(LexState* ls) {
  save(ls, ls->current);
  next(ls);
}

// Ends the text in the buffer with a zero byte, not counted.
static inline void endtext(LexState* ls) {
  // Goes through save because the text may fill the buffer exactly. Since the zero is not counted,
  // a later save overwrites it and endtext may be called again on the same text.
  save(ls, '\0');
  ls->nbuff--;
}

static void luaX_lexerror(LexState* ls, const char* s, int token) {
  if (token == TK_EOS) luaX_error(ls, s, luaX_token2str(ls, token));
  endtext(ls);
  luaX_error(ls, s, luaZ_buffer(ls->buff));
}

// Expects '\n' as the current character. Every newline the lexer consumes must pass through here,
// or the lines in error messages would drift.
static void inclinenumber(LexState* ls) {
  next(ls);  // skip the '\n'
  ++ls->linenumber;
  // MAX_INT is INT_MAX - 2, so the error comes while the counter can still be raised without
  // overflow.
  luaX_checklimit(ls, ls->linenumber, MAX_INT, "lines in a chunk");
}

// Prepares the scanning fields and loads the first character, since luaX_lex expects `current' to
// be filled on entry. `buff' and the held list are not touched here and must be set up separately.
void luaX_setinput(lua_State* L, LexState* LS, ZIO* z, TString* source) {
  LS->L = L;
  LS->lookahead.token = TK_EOS;  // no look-ahead token
  LS->z = z;
  LS->fs = NULL;
  LS->linenumber = 1;
  LS->lastline = 1;
  LS->source = source;
  LS->nbuff = 0;
  next(LS);  // read the first character
  if (LS->current == '#') {
    do {  // skip the first line; its '\n' still counts
      next(LS);
    } while (LS->current != '\n' && LS->current != EOZ);
  }
}

void luaX_holdstring(LexState* ls, TString* ts) {
  // The count is taken before the list grows, because growing allocates and can raise an error.
  // From here on the string's count is not zero, so meeting the same text again does not list it
  // twice.
  luaC_incref(obj2gco(ts));
  if (ls->nheld >= ls->sizeheld) {
    ls->unlisted = ts;  // given back too should the list fail to grow
    luaM_growvector(ls->L, ls->held, ls->nheld, ls->sizeheld, TString*, MAX_INT, "");
    ls->unlisted = NULL;
  }
  ls->held[ls->nheld++] = ts;
}

void luaX_releasestrings(LexState* ls) {
  lua_State* L = ls->L;
  if (ls->unlisted != NULL) luaC_decreflater(L, obj2gco(ls->unlisted));
  ls->unlisted = NULL;
  for (int i = 0; i < ls->nheld; i++) luaC_decreflater(L, obj2gco(ls->held[i]));
  // The block is released by its capacity, not by the number of entries used. Resetting the fields
  // afterwards means that a second call gives no count back twice.
  luaM_freearray(L, ls->held, ls->sizeheld, TString*);
  ls->held = NULL;
  ls->nheld = ls->sizeheld = 0;
}

// ---- the tokens ----

static void read_numeral(LexState* ls, bool comma, SemInfo* seminfo) {
  ls->nbuff = 0;
  // luaX_lex has already consumed the leading '.' to tell ".5" from "..", so it is put back into
  // the text here.
  if (comma) save(ls, '.');
  while (lisdigit(ls->current)) save_and_next(ls);
  if (ls->current == '.') {
    save_and_next(ls);
    if (ls->current == '.') {
      save_and_next(ls);
      luaX_lexerror(ls, "ambiguous syntax (decimal point x string concatenation)", TK_NUMBER);
    }
  }
  while (lisdigit(ls->current)) save_and_next(ls);
  if (ls->current == 'e' || ls->current == 'E') {
    save_and_next(ls);  // the 'E'
    if (ls->current == '+' || ls->current == '-') save_and_next(ls);  // the exponent sign
    while (lisdigit(ls->current)) save_and_next(ls);
  }
  endtext(ls);
  // The scan above only gathers characters that can belong to a number; luaO_str2d decides whether
  // they form one. For example ".5.3" is collected whole and then rejected here.
  if (!luaO_str2d(luaZ_buffer(ls->buff), &seminfo->r)) luaX_lexerror(ls, "malformed number", TK_NUMBER);
}

// A long string or comment, from its "[[" up to the matching "]]"; nested pairs count.
// The current character is the second '['.
static void read_long_string(LexState* ls, SemInfo* seminfo) {
  // Number of inner "[[" still open. In "[[a[[b]]c]]" the inner pair raises it to 1 and lowers it
  // to 0, so only the last "]]" ends the text.
  int cont = 0;
  ls->nbuff = 0;
  save(ls, '[');    // the first '['
  save_and_next(ls);  // the second '['
  if (ls->current == '\n') inclinenumber(ls);  // a first newline is skipped
  for (;;) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case '[':
        save_and_next(ls);
        if (ls->current == '[') {
          cont++;
          save_and_next(ls);
        }
        continue;
      case ']':
        save_and_next(ls);
        if (ls->current == ']') {
          // The goto leaves both the switch and the loop, with the second ']' still current for
          // the save at the label.
          if (cont == 0) goto endloop;
          cont--;
          save_and_next(ls);
        }
        continue;
      case '\n':
        save(ls, '\n');
        inclinenumber(ls);
        if (!seminfo) ls->nbuff = 0;  // a comment keeps no text
        continue;
      default:
        if (seminfo) {
          save_and_next(ls);
        } else {
          next(ls);
        }
    }
  }
endloop:
  save_and_next(ls);  // the second ']'
  endtext(ls);
  // The buffer holds the brackets too: "[[ab]]" is 6 bytes, so the value starts at 2 and is 6 - 4
  // = 2 long. A skipped first newline was never saved and needs no correction.
  if (seminfo) seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 2, ls->nbuff - 4);
}

static void read_string(LexState* ls, int del, SemInfo* seminfo) {
  ls->nbuff = 0;
  save_and_next(ls);  // the delimiter
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, "unfinished string", TK_EOS);
      case '\n':
        luaX_lexerror(ls, "unfinished string", TK_STRING);
      case '\\':
        next(ls);  // the '\\' is not kept
        switch (ls->current) {
          case 'a': save(ls, '\a'); next(ls); break;
          case 'b': save(ls, '\b'); next(ls); break;
          case 'f': save(ls, '\f'); next(ls); break;
          case 'n': save(ls, '\n'); next(ls); break;
          case 'r': save(ls, '\r'); next(ls); break;
          case 't': save(ls, '\t'); next(ls); break;
          case 'v': save(ls, '\v'); next(ls); break;
          // A newline after a backslash stays in the string. inclinenumber both consumes and
          // counts it, so no next follows.
          case '\n': save(ls, '\n'); inclinenumber(ls); break;
          case EOZ: break;  // the loop raises the error
          default:
            if (!lisdigit(ls->current)) {
              save_and_next(ls);  // \\, \", \' and any other character stand for themselves
            } else {  // \ddd
              int c = 0;
              int i = 0;
              do {
                // Takes at most three decimal digits: "\0659" gives 65 ('A') followed by a plain
                // '9', while "\300" is refused below as it does not fit a byte.
                c = 10 * c + (ls->current - '0');
                next(ls);
              } while (++i < 3 && lisdigit(ls->current));
              if (c > UCHAR_MAX) luaX_lexerror(ls, "escape sequence too large", TK_STRING);
              save(ls, c);
            }
        }
        break;
      default:
        save_and_next(ls);
    }
  }
  save_and_next(ls);  // the closing delimiter
  endtext(ls);
  // Drops the two delimiters: "'hi'" is 4 bytes in the buffer, the value 2. The explicit length
  // lets a string contain zero bytes, as from "\0".
  seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, ls->nbuff - 2);
}

// Returns the next token's code and fills `seminfo' only for names, strings and numbers. Each
// return leaves `current' on the first character after the token, where the next call resumes. EOZ
// is not consumed, so calls at the end keep returning TK_EOS.
int luaX_lex(LexState* ls, SemInfo* seminfo) {
  for (;;) {
    switch (ls->current) {
      case '\n':
        inclinenumber(ls);
        continue;
      case '-':
        next(ls);
        if (ls->current != '-') return '-';
        // a comment
        next(ls);
        // The second test runs only after stepping past the first '[', which leaves the second one
        // current as read_long_string requires. "--[x" falls through to the line comment, which
        // leaves its '\n' for the loop to count.
        if (ls->current == '[' && (next(ls), ls->current == '[')) {
          read_long_string(ls, NULL);
        } else {
          while (ls->current != '\n' && ls->current != EOZ) next(ls);
        }
        continue;
      case '[':
        next(ls);
        if (ls->current != '[') return '[';
        read_long_string(ls, seminfo);
        return TK_STRING;
      case '=':
        next(ls);
        if (ls->current != '=') return '=';
        next(ls);
        return TK_EQ;
      case '<':
        next(ls);
        if (ls->current != '=') return '<';
        next(ls);
        return TK_LE;
      case '>':
        next(ls);
        if (ls->current != '=') return '>';
        next(ls);
        return TK_GE;
      case '~':
        next(ls);
        if (ls->current != '=') return '~';
        next(ls);
        return TK_NE;
      case '"':
      case '\'':
        // The opening quote is passed by value as the delimiter, so the other kind of quote is
        // ordinary text inside the string.
        read_string(ls, ls->current, seminfo);
        return TK_STRING;
      case '.':
        next(ls);
        if (ls->current == '.') {
          next(ls);
          if (ls->current == '.') {
            next(ls);
            return TK_DOTS;
          }
          return TK_CONCAT;
        }
        if (!lisdigit(ls->current)) return '.';
        read_numeral(ls, true, seminfo);
        return TK_NUMBER;
      case EOZ:
        return TK_EOS;
      default:
        if (lisspace(ls->current)) {
          next(ls);
          continue;
        }
        if (lisdigit(ls->current)) {
          read_numeral(ls, false, seminfo);
          return TK_NUMBER;
        }
        if (lisalpha(ls->current) || ls->current == '_') {
          // a name or a reserved word
          ls->nbuff = 0;
          do {
            save_and_next(ls);
          } while (lisalnum(ls->current) || ls->current == '_');
          // Interning gives the one string object for this text, so a mark set by luaX_init is
          // visible here. The buffer has no zero byte at this point; the length bounds the name.
          TString* ts = luaS_newlstr(ls->L, luaZ_buffer(ls->buff), ls->nbuff);
          if (ts->tsv.reserved > 0) return ts->tsv.reserved - 1 + FIRST_RESERVED;  // pinned
          if (ts->tsv.refcount == 0) luaX_holdstring(ls, ts);  // as luaX_newstring does
          seminfo->ts = ts;
          return TK_NAME;
        }
        {
          // Bytes from 128 up are neither letters nor control characters, so they are returned as
          // tokens of their own, still below FIRST_RESERVED.
          int c = ls->current;
          if (liscntrl(c)) luaX_error(ls, "invalid control char", luaO_pushfstring(ls->L, "char(%d)", c));
          next(ls);
          return c;  // a single-character token
        }
    }
  }
}
