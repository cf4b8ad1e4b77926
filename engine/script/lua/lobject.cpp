#include "lobject.h"

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "ldo.h"
#include "lmem.h"
#include "lstate.h"
#include "lstring.h"
#include "lvm.h"

const TObject luaO_nilobject = {LUA_TNIL, {nullptr}};

// Encodes x as a "floating point byte": (mmmmmxxx), value (xxx) * 2^(mmmmm).
int luaO_int2fb(unsigned int x) {
  int m = 0;  // mantissa
  while (x >= (1 << 3)) {
    x = (x + 1) >> 1;
    m++;
  }
  return (m << 3) | cast(int, x);
}

// floor(log2(x)), -1 for 0: table sizing calls it on every rehash.
int luaO_log2(unsigned int x) { return static_cast<int>(std::bit_width(x)) - 1; }

int luaO_rawequalObj(const TObject* t1, const TObject* t2) {
  if (ttype(t1) != ttype(t2)) return 0;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);  // boolean true must be 1
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

int luaO_str2d(const char* s, lua_Number* result) {
  // Only the decimal forms of the manual: [blanks] [sign] digits [. digits] [exponent]
  // [blanks], or a mantissa that starts with the point. strtod alone would also take
  // hexadecimal, "inf" and "nan".
  const char* p = s;
  while (IsBlank(*p)) p++;
  const char* start = p;
  if (*p == '+' || *p == '-') p++;
  int digits = 0;
  while (IsDigit(*p)) p++, digits++;
  if (*p == '.') {
    p++;
    while (IsDigit(*p)) p++, digits++;
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') q++;
    if (!IsDigit(*q)) return 0;
    while (IsDigit(*q)) q++;
    p = q;
  }
  const char* end = p;
  while (IsBlank(*p)) p++;
  if (*p != '\0') return 0;  // invalid trailing characters
  // The syntax is checked; the C locale's strtod gives the correctly rounded value
  // (and infinity or zero beyond the range, as the original did).
  char* stop = nullptr;
  const locale_t c = CLocale();
  lua_Number res = c ? strtod_l(start, &stop, c) : strtod(start, &stop);
  if (stop != end) return 0;
  *result = res;
  return 1;
}

namespace {

// A number of at most six decimals and fourteen digits in all (halves, prices, coordinates):
// its text under "%.14g" is the whole number n * 10^k, for the least k that makes the product
// whole, with the point put in. The product is rounded, but it comes out whole only when n
// lies within a rounding (a relative 2^-53) of that decimal, far inside half a unit of its
// fourteenth digit, so the decimal is what "%.14g" rounds n to; from 10^-4 up "%.14g" writes
// it without an exponent. Returns the length, or 0 when n is not such a number.
int shortdecimal(char* buff, lua_Number n) {
  const lua_Number a = n < 0 ? -n : n;
  if (!(a >= 1e-4 && a < 1e14)) return 0;  // (NaN too)
  static constexpr long long kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  for (int k = 1; k <= 6; k++) {
    const lua_Number scaled = a * static_cast<lua_Number>(kPow10[k]);
    if (scaled >= 1e14) return 0;
    long long m = static_cast<long long>(scaled);
    if (static_cast<lua_Number>(m) != scaled) continue;
    int decimals = k;
    while (decimals > 0 && m % 10 == 0) {  // (a product made whole a step late)
      m /= 10;
      decimals--;
    }
    if (decimals == 0) return 0;
    char* p = buff;
    if (n < 0) *p++ = '-';
    p = std::to_chars(p, buff + MAXNUMBER2STR - 1, m / kPow10[decimals]).ptr;
    *p++ = '.';
    long long fraction = m % kPow10[decimals];
    for (int d = decimals - 1; d >= 0; d--) {
      p[d] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    p += decimals;
    *p = '\0';
    return static_cast<int>(p - buff);
  }
  return 0;
}

}  // namespace

int luaO_num2str(char* buff, lua_Number n) {
  // A whole number below 10^14 in size is its digits under "%.14g" (keys and counts made
  // into text, mostly): written as an integer, without the general conversion. Minus zero
  // keeps its sign through the general one.
  if (n > -1e14 && n < 1e14) {
    const long long whole = static_cast<long long>(n);
    if (static_cast<lua_Number>(whole) == n && (whole != 0 || !std::signbit(n))) {
      const std::to_chars_result r = std::to_chars(buff, buff + MAXNUMBER2STR - 1, whole);
      *r.ptr = '\0';
      return static_cast<int>(r.ptr - buff);
    }
  }
  if (const int len = shortdecimal(buff, n)) return len;
  const std::to_chars_result r = std::to_chars(buff, buff + MAXNUMBER2STR - 1, n, std::chars_format::general, 14);
  *r.ptr = '\0';
  return static_cast<int>(r.ptr - buff);
}

namespace {

void pushstr(lua_State* L, const char* str) {
  setsvalue(L, L->top, luaS_new(L, str));
  incr_top(L);
}

}  // namespace

// Formats into pieces on the stack and concatenates them (the lexer's token text may sit
// in the scratch buffer, so that buffer is not used here).
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  int n = 1;
  pushstr(L, "");
  for (;;) {
    const char* e = strchr(fmt, '%');
    if (e == nullptr) break;
    setsvalue(L, L->top, luaS_newlstr(L, fmt, static_cast<size_t>(e - fmt)));
    incr_top(L);
    switch (*(e + 1)) {
      case 's': {
        const char* s = va_arg(argp, char*);
        pushstr(L, s ? s : "(null)");
        break;
      }
      case 'c': {
        char buff[2];
        buff[0] = cast(char, va_arg(argp, int));
        buff[1] = '\0';
        pushstr(L, buff);
        break;
      }
      case 'd':
        setnvalue(L, L->top, cast(lua_Number, va_arg(argp, int)));
        incr_top(L);
        break;
      case 'f':
        setnvalue(L, L->top, cast(lua_Number, va_arg(argp, double)));
        incr_top(L);
        break;
      case '%':
        pushstr(L, "%");
        break;
      case '\0':  // a lone '%' at the end stays as it is
        pushstr(L, "%");
        e--;  // so that fmt = e + 2 lands on the terminator
        break;
      default: {  // unknown conversion: kept as text, no argument taken
        char buff[3] = {'%', *(e + 1), '\0'};
        pushstr(L, buff);
        break;
      }
    }
    n += 2;
    fmt = e + 2;
  }
  pushstr(L, fmt);
  luaV_concat(L, n + 1, cast(int, L->top - L->base) - 1);
  L->top -= n;
  return svalue(L->top - 1);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

void luaO_chunkid(char* out, const char* source, int bufflen) {
  if (bufflen <= 0) return;
  if (*source == '=') {  // the rest of the name as it is
    strncpy(out, source + 1, static_cast<size_t>(bufflen));
    out[bufflen - 1] = '\0';
    return;
  }
  if (*source == '@') {  // a file name: its last part when too long, after "..."
    if (bufflen < static_cast<int>(sizeof(" `...' "))) {
      out[0] = '\0';
      return;
    }
    source++;
    int room = bufflen - static_cast<int>(sizeof(" `...' "));
    int l = static_cast<int>(strlen(source));
    out[0] = '\0';
    if (room < 0) room = 0;
    if (l > room) {
      source += (l - room);
      strcpy(out, "...");
    }
    strncat(out, source, static_cast<size_t>(bufflen) - strlen(out) - 1);
    return;
  }
  // [string "source"], up to the first line end
  if (bufflen < static_cast<int>(sizeof(" [string \"...\"] "))) {
    out[0] = '\0';
    return;
  }
  int len = static_cast<int>(strcspn(source, "\n"));
  int room = bufflen - static_cast<int>(sizeof(" [string \"...\"] "));
  if (room < 0) room = 0;
  if (len > room) len = room;
  strcpy(out, "[string \"");
  if (source[len] != '\0') {  // must truncate
    strncat(out, source, static_cast<size_t>(len));
    strcat(out, "...");
  } else {
    strcat(out, source);
  }
  strcat(out, "\"]");
}
