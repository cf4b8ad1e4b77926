// libFuzzer target: arbitrary bytes as the narrow text of the script StrW and BitMask types
// (construction, joining both ways, comparison, hexadecimal masks), under several code pages.
// Nothing may crash or read outside the text.
#include <cstddef>
#include <cstdint>

#include "core/Kernel.h"
#include "engine/file/XmlFile.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace {

const char kScript[] =
    "local t = fuzz_text "
    "local s = StrW(t) "
    "local a, b = s .. t, t .. s "
    "local l = a.Length + b.Length + StrW(a).Length "
    "local c = (s < a) and (s <= b) and (a == b) "
    "local m = BitMask(t) "
    "return tostring(m + BitMask(l)), m[l], c";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned kCodePages[] = {1251, 1252, 65001, 932, 65000, 1200, 99999};
  if (size == 0) return 0;
  tln::ScriptServer* server = g_Kernel->GetScriptServer();
  if (!server->IsInitialised() && server->Init(false) != 0) return 0;
  lua_State* L = tln::ScriptServer::GetState();
  const int top = lua_gettop(L);
  const unsigned saved = tln::g_AppCodePage;
  tln::g_AppCodePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
  lua_setglobal(L, "fuzz_text");
  if (luaL_loadbuffer(L, kScript, sizeof kScript - 1, "=fuzz_strw") == 0) lua_pcall(L, 0, 3, 0);
  lua_settop(L, top);
  tln::g_AppCodePage = saved;
  return 0;
}
