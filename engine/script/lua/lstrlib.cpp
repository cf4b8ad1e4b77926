// The string library: len, sub, lower, upper, char, rep, byte, format, dump, find, gfind
// and gsub, with the pattern matcher.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "llimits.h"
#include "lobject.h"
#include "lua.h"
#include "lualib.h"

namespace {

inline unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

// Integer arguments go through the machine's conversion, so that NaN and huge values give a
// defined result instead of undefined behaviour.
int CheckInt(lua_State* L, int narg) { return luaO_num2int(luaL_checknumber(L, narg)); }

int OptInt(lua_State* L, int narg, int def) {
  return lua_isnoneornil(L, narg) ? def : CheckInt(L, narg);
}

// A position counted from the end when negative (-1 is the last character).
long long RelativePosition(int pos, size_t len) {
  return pos >= 0 ? pos : static_cast<long long>(len) + pos + 1;
}

int str_len(lua_State* L) {
  size_t l;
  luaL_checklstring(L, 1, &l);
  lua_pushnumber(L, static_cast<lua_Number>(l));
  return 1;
}

int str_sub(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  long long start = RelativePosition(CheckInt(L, 2), l);
  long long end = RelativePosition(OptInt(L, 3, -1), l);
  if (start < 1) start = 1;
  if (end > static_cast<long long>(l)) end = static_cast<long long>(l);
  if (start <= end)
    lua_pushlstring(L, s + start - 1, static_cast<size_t>(end - start + 1));
  else
    lua_pushliteral(L, "");
  return 1;
}

int str_lower(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (size_t i = 0; i < l; i++) luaL_putchar(&b, std::tolower(uchar(s[i])));
  luaL_pushresult(&b);
  return 1;
}

int str_upper(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (size_t i = 0; i < l; i++) luaL_putchar(&b, std::toupper(uchar(s[i])));
  luaL_pushresult(&b);
  return 1;
}

// Longest string the machine can make (a longer one's block is too big).
constexpr size_t kMaxStringLength = MAX_SIZET - sizeof(union TString) - 1;

int str_rep(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  const lua_Number count = luaL_checknumber(L, 2);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // Counts below 1 (NaN too) give the empty string, and so does repeating it, however large
  // the count is. Any other result that no string can hold, or a count beyond the int range,
  // is refused before anything is built.
  if (l > 0 && count >= 1) {
    luaL_argcheck(L, count < 2147483648.0 && static_cast<size_t>(count) <= kMaxStringLength / l, 2,
                  "resulting string too large");
    for (int n = static_cast<int>(count); n > 0; n--) luaL_addlstring(&b, s, l);
  }
  luaL_pushresult(&b);
  return 1;
}

int str_byte(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  const long long pos = RelativePosition(OptInt(L, 2, 1), l);
  if (pos <= 0 || pos > static_cast<long long>(l)) return 0;  // out of range: no answer
  lua_pushnumber(L, uchar(s[pos - 1]));
  return 1;
}

int str_char(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; i++) {
    const int c = CheckInt(L, i);
    luaL_argcheck(L, uchar(static_cast<char>(c)) == c, i, "invalid value");
    luaL_putchar(&b, uchar(static_cast<char>(c)));
  }
  luaL_pushresult(&b);
  return 1;
}

int DumpWriter(lua_State* L, const void* p, size_t size, void* buffer) {
  (void)L;
  luaL_addlstring(static_cast<luaL_Buffer*>(buffer), static_cast<const char*>(p), size);
  return 1;
}

int str_dump(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 1);  // the dump takes the function on the top
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (!lua_dump(L, DumpWriter, &b)) luaL_error(L, "unable to dump given function");
  luaL_pushresult(&b);
  return 1;
}

// ---------------------------------------------------------------------------
// Patterns.

constexpr int kMaxCaptures = 32;
// Deepest recursion of the matcher: every recursive step costs C stack, and a pattern such as
// string.rep("a?", 100000) would otherwise recurse once per item.
constexpr int kMaxMatchDepth = 200;

constexpr int kCapUnfinished = -1;
constexpr int kCapPosition = -2;

constexpr char kEsc = '%';
constexpr const char* kSpecials = "^$*+?.([%-";

struct MatchState {
  const char* src_init;  // start of the subject
  const char* src_end;   // end of the subject (its terminator)
  lua_State* L;
  int level;  // captures opened so far
  int depth;  // current recursion of Match
  struct {
    const char* init;
    long long len;  // length, or kCapUnfinished / kCapPosition
  } capture[kMaxCaptures];
};

const char* Match(MatchState* ms, const char* s, const char* p);

int CheckCapture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
    return luaL_error(ms->L, "invalid capture index");
  return l;
}

int CaptureToClose(MatchState* ms) {
  for (int level = ms->level - 1; level >= 0; level--)
    if (ms->capture[level].len == kCapUnfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

// The end of the single-character class that starts at p. The pattern ends at its first
// zero byte (its terminator at the latest).
const char* ClassEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with `%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {  // look for the closing `]'; the first character is taken literally
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing `]')");
        if (*(p++) == kEsc && *p != '\0') p++;  // an escape such as `%]'
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

// The class letters name the same classes in every locale; only the tests of c depend on it.
bool MatchClass(int c, int cl) {
  bool res;
  switch (cl) {
    case 'a': case 'A': res = std::isalpha(c); break;
    case 'c': case 'C': res = std::iscntrl(c); break;
    case 'd': case 'D': res = std::isdigit(c); break;
    case 'l': case 'L': res = std::islower(c); break;
    case 'p': case 'P': res = std::ispunct(c); break;
    case 's': case 'S': res = std::isspace(c); break;
    case 'u': case 'U': res = std::isupper(c); break;
    case 'w': case 'W': res = std::isalnum(c); break;
    case 'x': case 'X': res = std::isxdigit(c); break;
    case 'z': case 'Z': res = (c == 0); break;
    default: return cl == c;
  }
  return (cl >= 'A' && cl <= 'Z') ? !res : res;  // an upper-case letter is the complement
}

// p points at the `[' of the set, ec at its closing `]'.
bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;  // skip the `^'
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (MatchClass(c, uchar(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
    } else if (uchar(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool SingleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.': return true;
    case kEsc: return MatchClass(c, uchar(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return uchar(*p) == c;
  }
}

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
  if (*p == '\0' || *(p + 1) == '\0') luaL_error(ms->L, "unbalanced pattern");
  if (s >= ms->src_end || *s != *p) return nullptr;
  const char b = *p;
  const char e = *(p + 1);
  int cont = 1;
  while (++s < ms->src_end) {
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;  // the string ends out of balance
}

// The characters a set matches (p at its `[', ec at its closing `]'), as 256 bits, read as
// MatchBracketClass reads the set. False when the set holds a class such as %a, whose
// characters depend on the locale.
bool SetBits(const char* p, const char* ec, std::uint64_t bits[4]) {
  for (int w = 0; w < 4; w++) bits[w] = 0;
  const auto add = [bits](int c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); };
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (std::strchr("acdlpsuwxzACDLPSUWXZ", *p) != nullptr) return false;  // (a terminator there too)
      add(uchar(*p));
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      for (int c = uchar(*(p - 2)); c <= uchar(*p); c++) add(c);
    } else {
      add(uchar(*p));
    }
  }
  if (!sig)
    for (int w = 0; w < 4; w++) bits[w] = ~bits[w];
  return true;
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  // The longest run of the class: a set of characters is read once, not at every character.
  std::uint64_t bits[4];
  if (*p == '.') {
    i = ms->src_end - s;
  } else if (*p == '[' && SetBits(p, ep - 1, bits)) {
    while (s + i < ms->src_end && ((bits[uchar(s[i]) >> 6] >> (uchar(s[i]) & 63)) & 1) != 0) i++;
  } else {
    while (s + i < ms->src_end && SingleMatch(uchar(s[i]), p, ep)) i++;
  }
  // try with the most repetitions first, then fewer
  for (; i >= 0; i--) {
    const char* res = Match(ms, s + i, ep + 1);
    if (res) return res;
  }
  return nullptr;
}

const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = Match(ms, s, ep + 1);
    if (res != nullptr) return res;
    if (s < ms->src_end && SingleMatch(uchar(*s), p, ep))
      s++;  // one more repetition
    else
      return nullptr;
  }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, int what) {
  const int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = Match(ms, s, p);
  if (res == nullptr) ms->level--;  // undo the capture
  return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  const int l = CaptureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = Match(ms, s, p);
  if (res == nullptr) ms->capture[l].len = kCapUnfinished;  // undo the close
  return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  const long long len = ms->capture[l].len;
  if (len >= 0 && ms->src_end - s >= len && std::memcmp(ms->capture[l].init, s, static_cast<size_t>(len)) == 0)
    return s + len;
  return nullptr;  // a position capture never matches text
}

const char* DoMatch(MatchState* ms, const char* s, const char* p) {
  for (;;) {
    switch (*p) {
      case '(':
        if (*(p + 1) == ')') return StartCapture(ms, s, p + 2, kCapPosition);
        return StartCapture(ms, s, p + 1, kCapUnfinished);
      case ')':
        return EndCapture(ms, s, p + 1);
      case '\0':  // end of the pattern
        return s;
      case '$':
        if (*(p + 1) == '\0') return (s == ms->src_end) ? s : nullptr;
        break;  // an ordinary character
      case kEsc:
        if (*(p + 1) == 'b') {
          s = MatchBalance(ms, s, p + 2);
          if (s == nullptr) return nullptr;
          p += 4;
          continue;
        }
        if (*(p + 1) == 'f') {
          p += 2;
          if (*p != '[') luaL_error(ms->L, "missing `[' after `%%f' in pattern");
          const char* ep = ClassEnd(ms, p);
          const char previous = (s == ms->src_init) ? '\0' : *(s - 1);
          const char current = (s < ms->src_end) ? *s : '\0';
          if (MatchBracketClass(uchar(previous), p, ep - 1) || !MatchBracketClass(uchar(current), p, ep - 1))
            return nullptr;
          p = ep;
          continue;
        }
        if (std::isdigit(uchar(*(p + 1)))) {  // a back reference %1 .. %9
          s = MatchCapture(ms, s, uchar(*(p + 1)));
          if (s == nullptr) return nullptr;
          p += 2;
          continue;
        }
        break;  // a class such as %a
      default:
        break;
    }
    // a single-character class, maybe followed by a repetition mark
    const char* ep = ClassEnd(ms, p);
    const bool m = s < ms->src_end && SingleMatch(uchar(*s), p, ep);
    switch (*ep) {
      case '?': {
        if (m) {
          const char* res = Match(ms, s + 1, ep + 1);
          if (res != nullptr) return res;
        }
        p = ep + 1;
        continue;
      }
      case '*':
        return MaxExpand(ms, s, p, ep);
      case '+':
        return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
      case '-':
        return MinExpand(ms, s, p, ep);
      default:
        if (!m) return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

const char* Match(MatchState* ms, const char* s, const char* p) {
  if (++ms->depth > kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
  const char* res = DoMatch(ms, s, p);
  ms->depth--;
  return res;
}

void InitMatch(MatchState* ms, lua_State* L, const char* s, size_t ls) {
  ms->L = L;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->level = 0;
  ms->depth = 0;
}

// Plain search for s2 (l2 bytes) in s1 (l1 bytes).
const char* MemFind(const char* s1, size_t l1, const char* s2, size_t l2) {
  if (l2 == 0) return s1;  // the empty string is everywhere
  if (l2 > l1) return nullptr;
  const size_t rest = l2 - 1;  // bytes after the first one
  size_t room = l1 - rest;     // places where the first byte can start a match
  while (room > 0) {
    const char* init = static_cast<const char*>(std::memchr(s1, *s2, room));
    if (init == nullptr) break;
    if (std::memcmp(init + 1, s2 + 1, rest) == 0) return init;
    room -= static_cast<size_t>(init + 1 - s1);
    s1 = init + 1;
  }
  return nullptr;
}

void PushOneCapture(MatchState* ms, int i) {
  const long long l = ms->capture[i].len;
  if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
  if (l == kCapPosition)
    lua_pushnumber(ms->L, static_cast<lua_Number>(ms->capture[i].init - ms->src_init + 1));
  else
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

// The captures, or the whole match (s to e) when the pattern has none and s is given.
int PushCaptures(MatchState* ms, const char* s, const char* e) {
  luaL_checkstack(ms->L, ms->level, "too many captures");
  if (ms->level == 0 && s) {
    lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
    return 1;
  }
  for (int i = 0; i < ms->level; i++) PushOneCapture(ms, i);
  return ms->level;
}

int str_find(lua_State* L) {
  size_t l1, l2;
  const char* s = luaL_checklstring(L, 1, &l1);
  const char* p = luaL_checklstring(L, 2, &l2);
  const long long init = RelativePosition(OptInt(L, 3, 1), l1) - 1;
  luaL_argcheck(L, 0 <= init && init <= static_cast<long long>(l1), 3, "out of range");
  if (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr) {
    // an explicit request, or no special characters: a plain search
    const char* s2 = MemFind(s + init, l1 - static_cast<size_t>(init), p, l2);
    if (s2) {
      lua_pushnumber(L, static_cast<lua_Number>(s2 - s + 1));
      lua_pushnumber(L, static_cast<lua_Number>(s2 - s + static_cast<ptrdiff_t>(l2)));
      return 2;
    }
  } else {
    MatchState ms;
    InitMatch(&ms, L, s, l1);
    const bool anchor = (*p == '^');
    if (anchor) p++;
    const char* s1 = s + init;
    do {
      ms.level = 0;
      const char* res = Match(&ms, s1, p);
      if (res != nullptr) {
        lua_pushnumber(L, static_cast<lua_Number>(s1 - s + 1));  // start
        lua_pushnumber(L, static_cast<lua_Number>(res - s));     // end
        return PushCaptures(&ms, nullptr, nullptr) + 2;
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  lua_pushnil(L);  // not found
  return 1;
}

// The iterator of gfind: upvalues subject, pattern and the offset where the next search starts.
int gfind_aux(lua_State* L) {
  // the upvalues are reachable through the debug library: stop on anything unexpected
  if (lua_type(L, lua_upvalueindex(1)) != LUA_TSTRING || lua_type(L, lua_upvalueindex(2)) != LUA_TSTRING ||
      lua_type(L, lua_upvalueindex(3)) != LUA_TNUMBER)
    return 0;
  const char* s = lua_tostring(L, lua_upvalueindex(1));
  const size_t ls = lua_strlen(L, lua_upvalueindex(1));
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  const lua_Number start = lua_tonumber(L, lua_upvalueindex(3));
  if (!(start >= 0 && start <= static_cast<lua_Number>(ls))) return 0;
  MatchState ms;
  InitMatch(&ms, L, s, ls);
  for (const char* src = s + static_cast<size_t>(start); src <= ms.src_end; src++) {
    ms.level = 0;
    const char* e = Match(&ms, src, p);
    if (e != nullptr) {
      ptrdiff_t newstart = e - s;
      if (e == src) newstart++;  // an empty match: move on by at least one position
      lua_pushnumber(L, static_cast<lua_Number>(newstart));
      lua_replace(L, lua_upvalueindex(3));
      return PushCaptures(&ms, src, e);
    }
  }
  return 0;  // not found
}

int gfind(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushnumber(L, 0);
  lua_pushcclosure(L, gfind_aux, 3);
  return 1;
}

// Appends the replacement of the match s..e: the text of argument 3 with its %1..%9 and %x
// escapes, or the string that the function in argument 3 returns for the captures.
void AddReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, const char* news, size_t l) {
  lua_State* L = ms->L;
  if (news != nullptr) {
    for (size_t i = 0; i < l; i++) {
      if (news[i] != kEsc) {
        luaL_putchar(b, news[i]);
        continue;
      }
      i++;  // skip the escape; a final one takes the string's terminator, as published
      if (!std::isdigit(uchar(news[i]))) {
        luaL_putchar(b, news[i]);
        continue;
      }
      const int level = CheckCapture(ms, uchar(news[i]));
      const long long len = ms->capture[level].len;
      if (len >= 0) {
        luaL_addlstring(b, ms->capture[level].init, static_cast<size_t>(len));  // text: no string made
      } else {
        PushOneCapture(ms, level);  // a position (as text) or the unfinished-capture error
        luaL_addvalue(b);
      }
    }
  } else {
    lua_pushvalue(L, 3);
    const int n = PushCaptures(ms, s, e);
    lua_call(L, n, 1);
    if (lua_isstring(L, -1))
      luaL_addvalue(b);
    else
      lua_pop(L, 1);  // a result that is not a string adds nothing
  }
}

int str_gsub(lua_State* L) {
  size_t srcl;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  // without a limit every match is replaced, however long the subject is
  const long long max_s = lua_isnoneornil(L, 4) ? static_cast<long long>(srcl) + 1 : CheckInt(L, 4);
  const bool anchor = (*p == '^');
  if (anchor) p++;
  luaL_argcheck(L, lua_gettop(L) >= 3 && (lua_isstring(L, 3) || lua_isfunction(L, 3)), 3,
                "string or function expected");
  const char* news = nullptr;
  size_t newl = 0;
  if (lua_isstring(L, 3)) {
    news = lua_tostring(L, 3);
    newl = lua_strlen(L, 3);
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  MatchState ms;
  InitMatch(&ms, L, src, srcl);
  long long n = 0;
  while (n < max_s) {
    ms.level = 0;
    const char* e = Match(&ms, src, p);
    if (e) {
      n++;
      AddReplacement(&ms, &b, src, e, news, newl);
    }
    if (e && e > src)  // a non-empty match: go on after it
      src = e;
    else if (src < ms.src_end)
      luaL_putchar(&b, *src++);
    else
      break;
    if (anchor) break;
  }
  luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
  luaL_pushresult(&b);
  lua_pushnumber(L, static_cast<lua_Number>(n));  // the number of substitutions
  return 2;
}

// ---------------------------------------------------------------------------
// format

constexpr size_t kMaxItem = 512;   // room for one converted item
constexpr ptrdiff_t kMaxFormat = 20;  // longest conversion directive, `%' included

void AddQuoted(lua_State* L, luaL_Buffer* b, int arg) {
  size_t l;
  const char* s = luaL_checklstring(L, arg, &l);
  luaL_putchar(b, '"');
  for (; l > 0; l--, s++) {
    switch (*s) {
      case '"':
      case '\\':
      case '\n':
        luaL_putchar(b, '\\');
        luaL_putchar(b, *s);
        break;
      case '\0':
        luaL_addlstring(b, "\\000", 4);
        break;
      default:
        luaL_putchar(b, *s);
        break;
    }
  }
  luaL_putchar(b, '"');
}

// Reads the flags, width and precision after a `%' (at most two digits each) into form as a
// C conversion directive ending with the conversion character. Returns that character's
// position.
const char* ScanFormat(lua_State* L, const char* strfrmt, char* form, bool* hasprecision) {
  const char* p = strfrmt;
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) p++;  // flags
  if (std::isdigit(uchar(*p))) p++;  // width
  if (std::isdigit(uchar(*p))) p++;  // (two digits at most)
  if (*p == '.') {
    p++;
    *hasprecision = true;
    if (std::isdigit(uchar(*p))) p++;  // precision
    if (std::isdigit(uchar(*p))) p++;  // (two digits at most)
  }
  if (std::isdigit(uchar(*p))) luaL_error(L, "invalid format (width or precision too long)");
  if (p - strfrmt + 2 > kMaxFormat)  // the `%' and the conversion character count too
    luaL_error(L, "invalid format (too long)");
  form[0] = '%';
  const size_t n = static_cast<size_t>(p - strfrmt) + 1;
  std::memcpy(form + 1, strfrmt, n);
  form[n + 1] = '\0';
  return p;
}

// The unsigned conversions take the number modulo 2^32 inside the range of a 32-bit word and
// the machine's int conversion elsewhere.
unsigned ToUnsigned(lua_Number d) {
  if (d >= 0 && d < 4294967296.0) return static_cast<unsigned>(d);
  return static_cast<unsigned>(luaO_num2int(d));
}

int str_format(lua_State* L) {
  int arg = 1;
  size_t sfl;
  const char* strfrmt = luaL_checklstring(L, arg, &sfl);
  const char* strfrmt_end = strfrmt + sfl;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (strfrmt < strfrmt_end) {
    if (*strfrmt != kEsc) {
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    if (*++strfrmt == kEsc) {  // %%
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    // a conversion; the string's terminator stops every scan at the end
    char form[kMaxFormat + 2];
    char buff[kMaxItem];
    bool hasprecision = false;
    if (std::isdigit(uchar(*strfrmt)) && *(strfrmt + 1) == '$')
      return luaL_error(L, "obsolete option (d$) to `format'");
    arg++;
    strfrmt = ScanFormat(L, strfrmt, form, &hasprecision);
    const char conversion = *strfrmt;
    if (strfrmt < strfrmt_end) strfrmt++;
    if (form[2] == '\0') {  // no flags, width or precision: the common cases without printf
      if (conversion == 'd' || conversion == 'i') {
        char digits[16];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, CheckInt(L, arg));
        luaL_addlstring(&b, digits, static_cast<size_t>(r.ptr - digits));
        continue;
      }
      if (conversion == 's') {
        size_t l;
        const char* s = luaL_checklstring(L, arg, &l);
        if (l < 100) {  // (longer ones go in whole below)
          luaL_addlstring(&b, s, std::strlen(s));  // as printf, up to a zero byte
          continue;
        }
      }
    }
    switch (conversion) {
      case 'c':
      case 'd':
      case 'i':
        std::snprintf(buff, sizeof buff, form, CheckInt(L, arg));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        std::snprintf(buff, sizeof buff, form, ToUnsigned(luaL_checknumber(L, arg)));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        std::snprintf(buff, sizeof buff, form, static_cast<double>(luaL_checknumber(L, arg)));
        break;
      case 'q':
        AddQuoted(L, &b, arg);
        continue;
      case 's': {
        size_t l;
        const char* s = luaL_checklstring(L, arg, &l);
        if (!hasprecision && l >= 100) {
          // too long to format, and nothing would be cut: the string goes in whole
          lua_pushvalue(L, arg);
          luaL_addvalue(&b);
          continue;
        }
        std::snprintf(buff, sizeof buff, form, s);
        break;
      }
      default:  // also the length modifiers of C such as l and h
        return luaL_error(L, "invalid option to `format'");
    }
    // as published, the item ends at its first zero byte (so "%c" of 0 adds nothing)
    luaL_addlstring(&b, buff, std::strlen(buff));
  }
  luaL_pushresult(&b);
  return 1;
}

const luaL_reg kStringLib[] = {
    {"len", str_len},       {"sub", str_sub},   {"lower", str_lower}, {"upper", str_upper},
    {"char", str_char},     {"rep", str_rep},   {"byte", str_byte},   {"format", str_format},
    {"dump", str_dump},     {"find", str_find}, {"gfind", gfind},     {"gsub", str_gsub},
    {nullptr, nullptr},
};

}  // namespace

LUALIB_API int luaopen_string(lua_State* L) {
  luaL_openlib(L, LUA_STRLIBNAME, kStringLib, 0);
  return 1;
}
