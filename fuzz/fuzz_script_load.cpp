// libFuzzer target: arbitrary bytes as a script chunk, as source text and as a precompiled
// chunk, and every chunk that loads runs under a hook that stops it.
//
// An input that starts with ESC is taken whole as a precompiled chunk, so what string.dump
// writes is a seed as it stands. Otherwise the first byte chooses the form: 0 the rest as
// text, 1 the rest after the ESC byte, 2 the rest after a valid precompiled-chunk header (so
// the function records get fuzzed). The seeds are in tests/data/fuzz/fuzz_script_load.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/script/lua/lauxlib.h"
#include "fuzz/support/script_budget.h"
#include "engine/script/lua/lua.h"

namespace {

std::string Header() {
  const unsigned char fixed[] = {0x1B, 'L', 'u', 'a', 0x50, 0x01, 4, 4, 4, 6, 8, 9, 9, 8};
  std::string h(reinterpret_cast<const char*>(fixed), sizeof fixed);
  const double test = 3.14159265358979323846e7;
  h.append(reinterpret_cast<const char*>(&test), sizeof test);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string chunk;
  if (data[0] == 0x1B) {
    chunk.assign(reinterpret_cast<const char*>(data), size);
  } else {
    switch (data[0] % 3) {
      case 0: break;
      case 1: chunk = "\033"; break;
      default: chunk = Header(); break;
    }
    chunk.append(reinterpret_cast<const char*>(data + 1), size - 1);
  }

  lua_State* L = lua_open();
  if (L == nullptr) return 0;
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=fuzz") == 0) {
    fuzz_support::ArmBudget(L);
    lua_pcall(L, 0, 0, 0);
    lua_sethook(L, nullptr, 0, 0);
  }
  lua_close(L);
  return 0;
}
