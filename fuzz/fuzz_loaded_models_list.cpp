// Any bytes as resource names (separated by zero bytes) through the loaded-models list writer:
// the list the project's script machine loads back holds exactly those names, backslashes
// as slashes, in the list's order; and every package entry is lower case, starts with "data/"
// and holds no backslash. Seeds: tests/data/fuzz/fuzz_loaded_models_list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "core/stringtln.h"
#include "engine/app/LoadedModels.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::set<CStr> names;
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    if (i > start) names.insert(CStr(std::string(text + start, i - start).c_str()));
    start = i + 1;
  }

  const std::string list = tln::LuaListText(names);
  lua_State* L = lua_open();
  if (!L) return 0;
  Check(luaL_loadbuffer(L, list.data(), list.size(), "=list") == 0);
  Check(lua_pcall(L, 0, 0, 0) == 0);
  lua_pushstring(L, "PrecachedModels");
  lua_rawget(L, LUA_GLOBALSINDEX);
  Check(lua_istable(L, -1));
  int index = 0;
  for (const CStr& name : names) {
    std::string expected = name.c_str();
    for (char& c : expected) {
      if (c == '\\') c = '/';
    }
    lua_rawgeti(L, -1, ++index);
    Check(lua_isstring(L, -1));
    Check(lua_strlen(L, -1) == expected.size() && std::memcmp(lua_tostring(L, -1), expected.data(), expected.size()) == 0);
    lua_pop(L, 1);
  }
  lua_rawgeti(L, -1, index + 1);
  Check(lua_isnil(L, -1));
  lua_close(L);

  for (const CStr& name : names) {
    std::string entry;
    if (!tln::PackageEntry(name.c_str(), entry)) continue;
    Check(entry.compare(0, 5, "data/") == 0);
    for (char c : entry) Check(c != '\\' && !(c >= 'A' && c <= 'Z'));
  }
  return 0;
}
