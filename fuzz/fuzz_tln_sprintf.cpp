// libFuzzer target: arbitrary bytes as the format of the script global tlnSprintf, narrow and
// wide, with a mix of arguments of every kind the conversions read.
//
// Byte 0: bit 0 picks the wide form (the rest read as 16-bit characters), bits 1-7 pick which
// arguments follow. Byte 1 and on: the format.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"

namespace {

// One argument of the mix, pushed onto L.
void PushArgument(lua_State* L, int which) {
  switch (which % 12) {
    case 0: lua_pushnumber(L, 3.14159); break;
    case 1: lua_pushnumber(L, -1); break;
    case 2: lua_pushnumber(L, 1e300); break;
    case 3: lua_pushnumber(L, std::nan("")); break;
    case 4: lua_pushnumber(L, 1099511627776.0); break;  // 2^40
    case 5: lua_pushstring(L, "short"); break;
    case 6: lua_pushstring(L, std::string(3000, 'x').c_str()); break;
    case 7: lua_pushlstring(L, "a\0b", 3); break;
    case 8: lua_pushnil(L); break;
    case 9: lua_newtable(L); break;
    case 10: lua_pushboolean(L, 1); break;
    default: tln::PushNewStrW(L, StrW(u"wide")); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tln::ScriptServer* server = g_Kernel->GetScriptServer();
  if (!server->IsInitialised() && server->Init(false) != 0) return 0;
  lua_State* L = tln::ScriptServer::GetState();
  const int top = lua_gettop(L);
  const bool wide = (data[0] & 1) != 0;
  const int mix = data[0] >> 1;

  lua_pushliteral(L, "tlnSprintf");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (wide) {
    std::u16string format;
    for (size_t i = 1; i + 1 < size; i += 2)
      format.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    tln::PushNewStrW(L, StrW(format.c_str()));
  } else {
    lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
  }
  // Up to 8 arguments, chosen from the mix; a format asking for more reads none.
  const int count = mix & 7;
  for (int i = 0; i < count; ++i) PushArgument(L, mix + i * 5);
  lua_pcall(L, count + 1, 1, 0);
  lua_settop(L, top);
  return 0;
}
