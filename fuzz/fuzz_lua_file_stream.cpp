// libFuzzer target: arbitrary bytes as a script stream's file, read through the script
// methods that trust what the file says (dictionary counts and indices, type ids, string
// counts): none may crash, hang or read outside the file.
//
// The first two bytes pick how the stream holds the file and seed the order of the reads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/file/FileServer.h"
#include "engine/script/LuaFileStream.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"

namespace {

// Calls stream:method(arg) protected; arg kind 0 none, 1 number, 2 text.
void Call(lua_State* L, const char* method, int kind, double number, const char* text) {
  const int top = lua_gettop(L);
  lua_pushvalue(L, 1);
  lua_pushstring(L, method);
  lua_gettable(L, -2);
  lua_pushvalue(L, 1);
  if (kind == 1) lua_pushnumber(L, number);
  if (kind == 2) lua_pushstring(L, text);
  lua_pcall(L, kind ? 2 : 1, LUA_MULTRET, 0);
  lua_settop(L, top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  unsigned seed = 0;
  for (int i = 0; i < 2 && size; ++i, ++bytes, --size) seed = seed << 8 | *bytes;
  static const std::string path = [] {
    std::atexit([] { ::unlink(("/tmp/tln_fuzz_lua_stream_" + std::to_string(getpid()) + ".bin").c_str()); });
    return "/tmp/tln_fuzz_lua_stream_" + std::to_string(getpid()) + ".bin";
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(bytes, 1, size, f);
  std::fclose(f);

  lua_State* L = tln::ScriptServer::GetState();
  if (!L) return 0;
  static const unsigned kModes[] = {1, 17, 3, 1};
  auto* stream = new tln::LuaFileStream();
  if (!stream->Open(CStr((":" + path).c_str()), kModes[seed & 3])) {
    delete stream;
    return 0;
  }
  lua_settop(L, 0);
  stream->PushToScript(L);

  // Enough steps to pass every byte, and a bound so reads that never move still end.
  const size_t steps = size + 16;
  for (size_t i = 0; i < steps && stream->GetBytesLeft() > 0; ++i) {
    seed = seed * 214013u + 2531011u;
    const unsigned pick = (seed >> 16) % 8;
    switch (pick) {
      case 0: Call(L, "ReadDictionary", 0, 0, nullptr); break;
      case 1: Call(L, "ReadDictString", 0, 0, nullptr); break;
      case 2: case 3: Call(L, "ReadValue", 0, 0, nullptr); break;
      case 4: Call(L, "ReadString", 0, 0, nullptr); break;
      case 5: {
        // Counts around the file's size, negative and far beyond it too.
        static const double kCounts[] = {-1.0, 0.0, 1.0, 7.0, 1e10, -1e10, 4294967295.0, 0.5};
        const double count = (seed & 0x100) ? kCounts[(seed >> 9) % 8] : static_cast<double>((seed >> 9) % (size + 4));
        Call(L, "ReadString", 1, count, nullptr);
        break;
      }
      case 6: Call(L, "ReadString", 2, 0, (seed & 0x100) ? ", \n" : "\x01"); break;
      default: Call(L, "SetPos", 1, static_cast<double>((seed >> 4) % (size + 8)), nullptr); break;
    }
  }
  // The engine ends the object; the userdata left on the stack then shows none.
  delete stream;
  lua_settop(L, 0);
  return 0;
}
