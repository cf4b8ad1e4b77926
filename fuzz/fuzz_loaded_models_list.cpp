// Any bytes as resource names (separated by zero bytes) through the loaded-models list writer:
// the list the project's script machine loads back holds exactly those names, backslashes
// as slashes, in the list's order; and every package entry is lower case, starts with "data/"
// and holds no backslash. Then the application makes the list from a models server holding
// those names (each the file of its own model) into a data folder of the target's own: the
// file it writes is the list of the names the server took, and the names go through the
// model look-up and the file operations the scripts reach (which take only names below the
// target's own data and profile folders). Seeds: tests/data/fuzz/fuzz_loaded_models_list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/app/LoadedModels.h"
#include "engine/file/FileServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "fuzz/support/temp_input.h"
#include "tests/support/stub_data_server.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The application of the run over a data folder and a profile folder of the target's own.
struct Run {
  std::string root = fuzz_support::ScratchPath("fuzz_loaded_models_list", "root");
  tln::Application* app = nullptr;
  Run() {
    std::filesystem::create_directories(root + "/data");
    std::filesystem::create_directories(root + "/profile");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_support::ScratchPath("fuzz_loaded_models_list", "root"), ec);
    });
    // The profile folder is made below the user's data folder.
    ::setenv("XDG_DATA_HOME", (root + "/profile").c_str(), 1);
    std::ofstream(root + "/data/FileServer.cfg") << "<FileServer enableMapping=\"false\"/>";
    if (!g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(root.c_str()))) std::abort();
    app = new tln::Application();
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

  static Run run;
  tln_test::StubDataServer models("models");
  tln_test::StubDataServer particles("particles");
  // A server may refuse a name it holds already under another spelling.
  std::set<CStr> held;
  for (const CStr& name : names) {
    if (models.Put(name.c_str(), name.c_str())) held.insert(name);
  }
  run.app->Servers().SetList({&models, &particles});
  run.app->Servers().models = &models;
  run.app->Servers().particles = &particles;
  // A name of the data folder itself may have removed it with everything in it.
  std::filesystem::create_directories(run.root + "/data");
  const std::string listFile = run.root + "/fuzz_list.lua";
  std::filesystem::remove(listFile);
  run.app->MakeLoadedModelsList(CStr("fuzz_list.lua"));
  Check(ReadAll(listFile) == tln::LuaListText(held));
  // The names as the scripts give them to the application's file operations: only names in
  // the target's own two folders pass the check, and a package attached is detached again.
  for (const CStr& name : names) {
    run.app->GetModelIdByName(name);
    if (run.app->CreateFolder(name)) run.app->DeleteFolder(name);
    run.app->EraseFile(name);
    const int package = run.app->AttachPackage(name, false);
    if (package >= 0) g_Kernel->GetFileServer()->DetachPackageById(package);
  }
  run.app->PutSplash(50, CStr("fuzz"));
  run.app->Servers().SetList({});
  run.app->Servers().models = nullptr;
  run.app->Servers().particles = nullptr;
  return 0;
}
