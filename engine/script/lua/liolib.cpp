// The io library (files of the C runtime, opened relative to the working directory) and the
// os library.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lauxlib.h"
#include "llimits.h"
#include "lua.h"
#include "lualib.h"

namespace {

constexpr const char* kFileHandle = "FILE*";
constexpr const char* kIoInput = "_input";
constexpr const char* kIoOutput = "_output";

int CheckInt(lua_State* L, int narg) { return luaO_num2int(luaL_checknumber(L, narg)); }

int OptInt(lua_State* L, int narg, int def) {
  return lua_isnoneornil(L, narg) ? def : CheckInt(L, narg);
}

// Times are 64-bit; a number outside that range (or NaN) gives the smallest time, as the
// int conversion gives its smallest value.
bool ToTime(lua_Number d, time_t* t) {
  if (d > -9223372036854775808.0 && d < 9223372036854775808.0) {
    *t = static_cast<time_t>(d);
    return true;
  }
  *t = static_cast<time_t>(INT64_MIN);
  return false;
}

// True, or nil with the C runtime's error text (after the file name when given) and number.
int PushResult(lua_State* L, bool ok, const char* filename) {
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  const int en = errno;
  lua_pushnil(L);
  if (filename)
    lua_pushfstring(L, "%s: %s", filename, std::strerror(en));
  else
    lua_pushfstring(L, "%s", std::strerror(en));
  lua_pushnumber(L, en);
  return 3;
}

// ---------------------------------------------------------------------------
// File handles: a userdata holding a FILE*, null once closed.

FILE** ToFilePlace(lua_State* L, int findex) {
  FILE** f = static_cast<FILE**>(luaL_checkudata(L, findex, kFileHandle));
  if (f == nullptr) luaL_argerror(L, findex, "bad file");
  return f;
}

FILE* ToFile(lua_State* L, int findex) {
  FILE** f = ToFilePlace(L, findex);
  if (*f == nullptr) luaL_error(L, "attempt to use a closed file");
  return *f;
}

// Pushes a closed handle; the caller stores the file into it.
FILE** NewFile(lua_State* L) {
  FILE** pf = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
  *pf = nullptr;
  luaL_getmetatable(L, kFileHandle);
  lua_setmetatable(L, -2);
  return pf;
}

// io[name] = a handle of f; also metatable[impname] (the default input or output) when given.
// The stack holds the metatable at -2 and the io table at -1.
void RegisterFile(lua_State* L, FILE* f, const char* name, const char* impname) {
  lua_pushstring(L, name);
  *NewFile(L) = f;
  if (impname) {
    lua_pushstring(L, impname);
    lua_pushvalue(L, -2);
    lua_settable(L, -6);
  }
  lua_settable(L, -3);
}

// Closes the handle at index 1; the standard streams stay open. Returns whether it closed.
bool AuxClose(lua_State* L) {
  FILE* f = ToFile(L, 1);
  if (f == stdin || f == stdout || f == stderr) return false;
  const bool ok = std::fclose(f) == 0;
  // the stream is given up either way: a failed fclose leaves it unusable
  *static_cast<FILE**>(lua_touserdata(L, 1)) = nullptr;
  return ok;
}

int io_close(lua_State* L) {
  if (lua_isnone(L, 1) && lua_type(L, lua_upvalueindex(1)) == LUA_TTABLE) {
    lua_pushstring(L, kIoOutput);  // no handle: the default output
    lua_rawget(L, lua_upvalueindex(1));
  }
  return PushResult(L, AuxClose(L), nullptr);
}

int io_gc(lua_State* L) {
  FILE** f = ToFilePlace(L, 1);
  if (*f != nullptr) AuxClose(L);  // closed handles need nothing
  return 0;
}

int io_tostring(lua_State* L) {
  FILE** f = ToFilePlace(L, 1);
  if (*f == nullptr) {
    lua_pushliteral(L, "file (closed)");
  } else {
    char buff[64];
    std::snprintf(buff, sizeof buff, "file (%p)", lua_touserdata(L, 1));
    lua_pushstring(L, buff);
  }
  return 1;
}

int io_type(lua_State* L) {
  FILE** f = static_cast<FILE**>(luaL_checkudata(L, 1, kFileHandle));
  if (f == nullptr)
    lua_pushnil(L);
  else if (*f == nullptr)
    lua_pushliteral(L, "closed file");
  else
    lua_pushliteral(L, "file");
  return 1;
}

int io_open(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FILE** pf = NewFile(L);
  *pf = std::fopen(filename, mode);
  return (*pf == nullptr) ? PushResult(L, false, filename) : 1;
}

int io_popen(lua_State* L) { return luaL_error(L, "`popen' not supported"); }

int io_tmpfile(lua_State* L) {
  FILE** pf = NewFile(L);
  *pf = std::tmpfile();
  return (*pf == nullptr) ? PushResult(L, false, nullptr) : 1;
}

// Pushes the default file kept under name in the shared metatable and returns it.
FILE* GetIoFile(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, lua_upvalueindex(1));
  return ToFile(L, -1);
}

// io.input / io.output: a file name opens that file as the new default, a handle becomes it;
// returns the current default.
int DefaultFile(lua_State* L, const char* name, const char* mode) {
  if (!lua_isnoneornil(L, 1)) {
    const char* filename = lua_tostring(L, 1);
    lua_pushstring(L, name);
    if (filename) {
      FILE** pf = NewFile(L);
      *pf = std::fopen(filename, mode);
      if (*pf == nullptr) {
        lua_pushfstring(L, "%s: %s", filename, std::strerror(errno));
        luaL_argerror(L, 1, lua_tostring(L, -1));
      }
    } else {
      ToFile(L, 1);  // it must be an open handle
      lua_pushvalue(L, 1);
    }
    lua_rawset(L, lua_upvalueindex(1));
  }
  lua_pushstring(L, name);
  lua_rawget(L, lua_upvalueindex(1));
  return 1;
}

int io_input(lua_State* L) { return DefaultFile(L, kIoInput, "r"); }

int io_output(lua_State* L) { return DefaultFile(L, kIoOutput, "w"); }

// ---------------------------------------------------------------------------
// Reading.

// True when a character follows; pushes the empty string.
bool TestEof(lua_State* L, FILE* f) {
  const int c = std::getc(f);
  std::ungetc(c, f);
  lua_pushliteral(L, "");
  return c != EOF;
}

// Pushes the number read, or nil when none could be: every format leaves one value, which
// GenericRead replaces on a failure.
bool ReadNumber(lua_State* L, FILE* f) {
  lua_Number d;
  if (std::fscanf(f, LUA_NUMBER_SCAN, &d) == 1) {
    lua_pushnumber(L, d);
    return true;
  }
  lua_pushnil(L);
  return false;
}

// Pushes the next line without its end; false at the end of the file with nothing read.
// Read by characters, so that zero bytes inside a line are kept.
bool ReadLine(lua_State* L, FILE* f) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (;;) {
    const int c = std::getc(f);
    if (c == EOF) {
      luaL_pushresult(&b);
      return lua_strlen(L, -1) > 0;
    }
    if (c == '\n') break;
    luaL_putchar(&b, c);
  }
  luaL_pushresult(&b);
  return true;
}

// Pushes up to n characters; false when nothing could be read of a request for some.
bool ReadChars(lua_State* L, FILE* f, size_t n) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  size_t rlen = LUAL_BUFFERSIZE;  // read that much each time
  size_t nr;
  do {
    char* p = luaL_prepbuffer(&b);
    if (rlen > n) rlen = n;
    nr = std::fread(p, 1, rlen, f);
    luaL_addsize(&b, nr);
    n -= nr;
  } while (n > 0 && nr == rlen);  // until the count is read or the file ends
  luaL_pushresult(&b);
  return n == 0 || lua_strlen(L, -1) > 0;
}

// The formats from index first on (a line without any); a failed one gives nil and ends the
// list.
int GenericRead(lua_State* L, FILE* f, int first) {
  int nargs = lua_gettop(L) - 1;
  bool success;
  int n;
  if (nargs == 0) {
    success = ReadLine(L, f);
    n = first + 1;  // one result
  } else {
    luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
    success = true;
    for (n = first; nargs-- && success; n++) {
      if (lua_type(L, n) == LUA_TNUMBER) {
        // a count through the int conversion; a negative one is taken as the 32-bit word it was
        const size_t l = static_cast<unsigned>(luaO_num2int(lua_tonumber(L, n)));
        success = (l == 0) ? TestEof(L, f) : ReadChars(L, f, l);
      } else {
        const char* p = lua_tostring(L, n);
        luaL_argcheck(L, p && p[0] == '*', n, "invalid option");
        switch (p[1]) {
          case 'n':
            success = ReadNumber(L, f);
            break;
          case 'l':
            success = ReadLine(L, f);
            break;
          case 'a':
            ReadChars(L, f, ~static_cast<size_t>(0));  // everything
            success = true;
            break;
          case 'w':
            return luaL_error(L, "obsolete option `*w' to `read'");
          default:
            return luaL_argerror(L, n, "invalid format");
        }
      }
    }
  }
  if (!success) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return n - first;
}

// The default input is pushed above the arguments, which GenericRead counts in.
int io_read(lua_State* L) { return GenericRead(L, GetIoFile(L, kIoInput), 1); }

int f_read(lua_State* L) { return GenericRead(L, ToFile(L, 1), 2); }

// The iterator of lines: upvalues the file metatable, the handle and whether to close it at
// the end.
int io_readline(lua_State* L) {
  // the handle is reachable through the debug library: check that it still is one
  FILE** pf = static_cast<FILE**>(luaL_checkudata(L, lua_upvalueindex(2), kFileHandle));
  if (pf == nullptr || *pf == nullptr) luaL_error(L, "file is already closed");
  if (ReadLine(L, *pf)) return 1;
  if (lua_toboolean(L, lua_upvalueindex(3))) {  // opened by io.lines: close it at the end
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(2));
    AuxClose(L);
  }
  return 0;
}

void PushLines(lua_State* L, int idx, bool close) {
  lua_pushstring(L, kFileHandle);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, idx);
  lua_pushboolean(L, close);
  lua_pushcclosure(L, io_readline, 3);
}

int f_lines(lua_State* L) {
  ToFile(L, 1);
  PushLines(L, 1, false);
  return 1;
}

int io_lines(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {  // the default input
    lua_settop(L, 0);
    lua_pushstring(L, kIoInput);
    lua_rawget(L, lua_upvalueindex(1));
    return f_lines(L);
  }
  const char* filename = luaL_checkstring(L, 1);
  FILE** pf = NewFile(L);
  *pf = std::fopen(filename, "r");
  luaL_argcheck(L, *pf, 1, std::strerror(errno));
  PushLines(L, lua_gettop(L), true);
  return 1;
}

// ---------------------------------------------------------------------------
// Writing and positioning.

int GenericWrite(lua_State* L, FILE* f, int arg) {
  int nargs = lua_gettop(L) - 1;
  bool status = true;
  for (; nargs--; arg++) {
    if (lua_type(L, arg) == LUA_TNUMBER) {
      status = status && std::fprintf(f, LUA_NUMBER_FMT, lua_tonumber(L, arg)) > 0;
    } else {
      size_t l;
      const char* s = luaL_checklstring(L, arg, &l);
      status = status && std::fwrite(s, 1, l, f) == l;
    }
  }
  return PushResult(L, status, nullptr);
}

int io_write(lua_State* L) { return GenericWrite(L, GetIoFile(L, kIoOutput), 1); }

int f_write(lua_State* L) { return GenericWrite(L, ToFile(L, 1), 2); }

int f_seek(lua_State* L) {
  static const int mode[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char* const modenames[] = {"set", "cur", "end", nullptr};
  FILE* f = ToFile(L, 1);
  int op = luaL_findstring(luaL_optstring(L, 2, "cur"), modenames);
  const long offset = OptInt(L, 3, 0);
  luaL_argcheck(L, op != -1, 2, "invalid mode");
  op = std::fseek(f, offset, mode[op]);
  if (op) return PushResult(L, false, nullptr);
  lua_pushnumber(L, static_cast<lua_Number>(std::ftell(f)));
  return 1;
}

int io_flush(lua_State* L) { return PushResult(L, std::fflush(GetIoFile(L, kIoOutput)) == 0, nullptr); }

int f_flush(lua_State* L) { return PushResult(L, std::fflush(ToFile(L, 1)) == 0, nullptr); }

const luaL_reg kIoLib[] = {
    {"input", io_input}, {"output", io_output},   {"lines", io_lines}, {"close", io_close},
    {"flush", io_flush}, {"open", io_open},       {"popen", io_popen}, {"read", io_read},
    {"tmpfile", io_tmpfile}, {"type", io_type}, {"write", io_write}, {nullptr, nullptr},
};

const luaL_reg kFileMethods[] = {
    {"flush", f_flush}, {"read", f_read},   {"lines", f_lines}, {"seek", f_seek},
    {"write", f_write}, {"close", io_close}, {"__gc", io_gc},   {"__tostring", io_tostring},
    {nullptr, nullptr},
};

// The registry's "FILE*" metatable with the methods; its "__index" is itself.
void CreateMeta(lua_State* L) {
  luaL_newmetatable(L, kFileHandle);
  lua_pushliteral(L, "__index");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
  luaL_openlib(L, nullptr, kFileMethods, 0);
}

// ---------------------------------------------------------------------------
// The os library.

int os_execute(lua_State* L) {
  lua_pushnumber(L, std::system(luaL_checkstring(L, 1)));
  return 1;
}

int os_remove(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  return PushResult(L, std::remove(filename) == 0, filename);
}

int os_rename(lua_State* L) {
  const char* fromname = luaL_checkstring(L, 1);
  const char* toname = luaL_checkstring(L, 2);
  return PushResult(L, std::rename(fromname, toname) == 0, fromname);
}

// A fresh name made by mkstemp, which creates the (empty) file so that no other process can
// take the name between the choice and its use.
int os_tmpname(lua_State* L) {
  char buff[L_tmpnam > 32 ? L_tmpnam : 32];
  std::snprintf(buff, sizeof buff, "%s/lua_XXXXXX", P_tmpdir);
  const int fd = mkstemp(buff);
  if (fd == -1) return luaL_error(L, "unable to generate a unique filename in `tmpname'");
  close(fd);
  lua_pushstring(L, buff);
  return 1;
}

int os_getenv(lua_State* L) {
  lua_pushstring(L, std::getenv(luaL_checkstring(L, 1)));  // null pushes nil
  return 1;
}

// Seconds of processor time.
int os_clock(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(std::clock()) / static_cast<lua_Number>(CLOCKS_PER_SEC));
  return 1;
}

void SetField(lua_State* L, const char* key, int value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  lua_rawset(L, -3);
}

void SetBoolField(lua_State* L, const char* key, int value) {
  lua_pushstring(L, key);
  lua_pushboolean(L, value);
  lua_rawset(L, -3);
}

bool GetBoolField(lua_State* L, const char* key) {
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  const bool res = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return res;
}

// Field key of the table on the top as an int; d when absent, and an error for d == -2.
long long GetField(lua_State* L, const char* key, int d) {
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  long long res;
  if (lua_isnumber(L, -1)) {
    res = luaO_num2int(lua_tonumber(L, -1));
  } else {
    if (d == -2) return luaL_error(L, "field `%s' missing in date table", key);
    res = d;
  }
  lua_pop(L, 1);
  return res;
}

// Fields of struct tm are ints; an offset field (month - 1, year - 1900) that leaves that range
// gives a date mktime refuses.
int TmField(long long v) {
  if (v < INT_MIN) return INT_MIN;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

int os_date(lua_State* L) {
  const char* s = luaL_optstring(L, 1, "%c");
  time_t t;
  const bool valid = ToTime(luaL_optnumber(L, 2, -1), &t);
  if (t == static_cast<time_t>(-1)) t = std::time(nullptr);  // no time given: now
  struct tm tmr;
  struct tm* stm;
  if (*s == '!') {  // universal time
    stm = valid ? gmtime_r(&t, &tmr) : nullptr;
    s++;
  } else {
    stm = valid ? localtime_r(&t, &tmr) : nullptr;
  }
  if (stm == nullptr) {  // a date that cannot be represented
    lua_pushnil(L);
  } else if (std::strcmp(s, "*t") == 0) {
    lua_newtable(L);
    SetField(L, "sec", stm->tm_sec);
    SetField(L, "min", stm->tm_min);
    SetField(L, "hour", stm->tm_hour);
    SetField(L, "day", stm->tm_mday);
    SetField(L, "month", stm->tm_mon + 1);
    SetField(L, "year", stm->tm_year + 1900);
    SetField(L, "wday", stm->tm_wday + 1);
    SetField(L, "yday", stm->tm_yday + 1);
    SetBoolField(L, "isdst", stm->tm_isdst);
  } else {
    char b[256];
    if (std::strftime(b, sizeof b, s, stm))
      lua_pushstring(L, b);
    else
      return luaL_error(L, "`date' format too long");
  }
  return 1;
}

int os_time(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_pushnumber(L, static_cast<lua_Number>(std::time(nullptr)));
    return 1;
  }
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 1);  // the table on the top
  struct tm ts {};
  ts.tm_sec = TmField(GetField(L, "sec", 0));
  ts.tm_min = TmField(GetField(L, "min", 0));
  ts.tm_hour = TmField(GetField(L, "hour", 12));
  ts.tm_mday = TmField(GetField(L, "day", -2));
  ts.tm_mon = TmField(GetField(L, "month", -2) - 1);
  ts.tm_year = TmField(GetField(L, "year", -2) - 1900);
  ts.tm_isdst = GetBoolField(L, "isdst");
  const time_t t = std::mktime(&ts);
  if (t == static_cast<time_t>(-1))
    lua_pushnil(L);
  else
    lua_pushnumber(L, static_cast<lua_Number>(t));
  return 1;
}

int os_difftime(lua_State* L) {
  time_t t1, t2;
  ToTime(luaL_checknumber(L, 1), &t1);
  ToTime(luaL_optnumber(L, 2, 0), &t2);
  lua_pushnumber(L, std::difftime(t1, t2));
  return 1;
}

int os_setlocale(lua_State* L) {
  static const int cat[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
  static const char* const catnames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
  const char* l = lua_tostring(L, 1);
  const int op = luaL_findstring(luaL_optstring(L, 2, "all"), catnames);
  luaL_argcheck(L, l || lua_isnoneornil(L, 1), 1, "string expected");
  luaL_argcheck(L, op != -1, 2, "invalid option");
  lua_pushstring(L, std::setlocale(cat[op], l));  // null (refused) pushes nil
  return 1;
}

int os_exit(lua_State* L) {
  std::exit(OptInt(L, 1, EXIT_SUCCESS));
  return 0;
}

const luaL_reg kOsLib[] = {
    {"clock", os_clock},   {"date", os_date},         {"difftime", os_difftime}, {"execute", os_execute},
    {"exit", os_exit},     {"getenv", os_getenv},     {"remove", os_remove},     {"rename", os_rename},
    {"setlocale", os_setlocale}, {"time", os_time},   {"tmpname", os_tmpname},   {nullptr, nullptr},
};

}  // namespace

LUALIB_API int luaopen_io(lua_State* L) {
  luaL_openlib(L, LUA_OSLIBNAME, kOsLib, 0);
  CreateMeta(L);
  lua_pushvalue(L, -1);  // the metatable is the io functions' upvalue
  luaL_openlib(L, LUA_IOLIBNAME, kIoLib, 1);
  RegisterFile(L, stdin, "stdin", kIoInput);
  RegisterFile(L, stdout, "stdout", kIoOutput);
  RegisterFile(L, stderr, "stderr", nullptr);
  return 1;
}
