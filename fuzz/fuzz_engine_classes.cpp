// libFuzzer target: the methods and properties of the engine's own script classes, called
// through the script server with fuzzer-chosen arguments: the game's application (its "GAME"
// rows, the application's, the window station's), windows of the interface classes, a scene
// node, a level, two terrains (one without a map, one flat over an 8-tile level) and a data
// server. Every entry of their class records is a function of the table the calls choose
// from. Nothing may crash, hang or read invalid memory; the windows, the node and the level
// are made anew for every input, and the globals are put back after it.
//
// Input: one byte picks the application's code page, then calls follow as the calls of
// fuzz_script_classes do (fuzz/support/script_calls.h). The pool the arguments come from holds
// numbers, strings, tables and the objects; its last slots are the objects, each the home of
// its class's entries.
//
// With FUZZ_CLASSES_TRACE set, every failed call prints its message; set to "calls", every
// call prints its entry (class, name) and the pool slots of its arguments first.
//
// Names the calls give reach only folders of the target's own: the data root and the profile
// folder are scratch folders, removed at exit.
//
// The seeds are in tests/data/fuzz/fuzz_engine_classes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/rtClass.h"
#include "engine/file/FileServer.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/servers/serverSprites.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/ComboBoxWnd.h"
#include "engine/ui/EditWnd.h"
#include "engine/ui/ImageWnd.h"
#include "engine/ui/ListBoxWnd.h"
#include "engine/ui/ModalWnd.h"
#include "engine/ui/ProgressBarWnd.h"
#include "engine/ui/ProgressButtonWnd.h"
#include "engine/ui/ScrollWnd.h"
#include "engine/ui/TabWnd.h"
#include "engine/ui/Wnd.h"
#include "engine/world/World.h"
#include "fuzz/support/client.h"
#include "fuzz/support/script_budget.h"
#include "fuzz/support/script_calls.h"
#include "fuzz/support/temp_input.h"
#include "game/Talon3d.h"

namespace {

using fuzz_support::Bytes;

// The property helpers and the pool maker. The maker's argument is the array of the input's
// objects; it gives the pool and its size.
const char kSetup[] = R"lua(
local function property(name)
  return function(o) return o[name] end, function(o, v) o[name] = v end
end
local long = string.rep("x", 300)
local function pool(objects)
  local p = {0, 1, -1, 2, 3, 7, 8, 16, 64, 255, 256, 1023, 1024, 65535, 0.5, -0.25, -0, 1e300, -1e300,
    2147483647, 2147483648, -2147483649, 4294967296, 1/0, -1/0, 0/0, 1e-300,
    "", "x", "a", "b", "0", "1", "-1", "1 2 3", "0xFF00FF00", "ffffff", "Wnd", "SgNode", "Level",
    "Landscape", "Object", "CTalon3d", "sprites", "models", "particles", "name", "text", "%d %s %n",
    "data", "data/x.xml", "data/maps", "maps/sample.ssl", "x.tga", "x.dds", "x.gdp", "x.lua", "a/b/c",
    "..", "../x", "/etc/passwd", "c:\\x", ":x", "\\\\server\\x", "*.*", "*", long, "a\0b\255",
    "onClick", "OnMouseIn", "Arial", "Left", "Width",
    true, false, {}, {1, 2, 3, 4}, {0.5, 0.5, 0.5}, {x = 1, y = 2, z = 3}, {k = "v", [1] = "w"},
    CVector(), CVector(1, 2, 3), CVector(0/0, 1/0, -1), Quaternion(), Quaternion(1, 2, 3, 4), StrW(),
    StrW("abc"), function() end, function() return 1 end}
  for i = 1, table.getn(objects) do table.insert(p, objects[i]) end
  -- Two slots past the end read as nil.
  return p, table.getn(p) + 2
end
return property, pool
)lua";

// The objects of one input, in pool order after the constants.
struct Objects {
  std::vector<tln::ui::Wnd*> windows;
  tln::SgNode* node = nullptr;
  tln::Level* level = nullptr;
  // The level's script value: a script may remove a level it holds, and the value's block
  // is emptied then.
  int levelValue = LUA_NOREF;
  std::vector<tln::IScriptable*> all;
};

struct Driver : fuzz_support::CallDriver {
  int poolMaker = LUA_NOREF;
  int constants = 0;  // the pool's slots before the objects
  game::CTalon3d* app = nullptr;
  tln::Landscape* bare = nullptr;
  tln::Landscape* flat = nullptr;
  tln::Level flatLevel;
  tln::SpritesServer* sprites = nullptr;
  std::string root;
};

Driver* g_driver = nullptr;  // for the exit handler

// The windows of every class with entries of its own (the application is the station, as in
// the game: the interface has one).
std::vector<tln::ui::Wnd*> MakeWindows() {
  using namespace tln::ui;
  std::vector<Wnd*> w = {new Wnd(),        new ButtonWnd(),  new CheckWnd(),       new ScrollWnd(),
                         new SliderWnd(),  new ProgressBarWnd(), new ProgressButtonWnd(), new ModalWnd(),
                         new TextBoxWnd(), new EditWnd(),    new ImageWnd(),       new ComboBoxWnd(),
                         new TabWnd(),     new StringsListBoxWnd(), new WndsListBoxWnd()};
  for (size_t i = 0; i < w.size(); ++i) w[i]->Create(CStr("w"), 0x204, UIRect{10, 10, 100, 50}, static_cast<int>(i + 1));
  return w;
}

Objects MakeObjects(Driver& d) {
  Objects o;
  o.windows = MakeWindows();
  // As in the game, the windows live under the station.
  for (tln::ui::Wnd* w : o.windows) d.app->GetStation().AddChild(w);
  tln::SceneGraph& sg = fuzz_support::RunSceneGraph();
  o.node = new tln::SgNode();
  sg.GetRoot().AddChild(o.node);
  o.node->AddChild(new tln::SgNode());
  o.level = new tln::Level();
  o.level->PushToScript(d.L);
  o.levelValue = luaL_ref(d.L, LUA_REGISTRYINDEX);
  o.all.push_back(d.app);
  for (tln::ui::Wnd* w : o.windows) o.all.push_back(w);
  for (tln::IScriptable* s : std::initializer_list<tln::IScriptable*>{o.node, o.level, d.bare, d.flat, d.sprites}) {
    o.all.push_back(s);
  }
  return o;
}

void DropObjects(lua_State* L, tln::ui::Wnd* app, Objects& o) {
  // The application's station lives across inputs: a window it was handed to as a child must
  // not take it along.
  if (tln::Object* parent = app->GetParent()) parent->DetachChild(app);
  // A window may have become another's child, and then went with it.
  for (tln::ui::Wnd* w : o.windows) {
    if (tln::ui::Wnd::IsLive(w)) delete w;
  }
  fuzz_support::UpdateAndDelete(fuzz_support::RunSceneGraph(), o.node);
  lua_rawgeti(L, LUA_REGISTRYINDEX, o.levelValue);
  tln::IScriptable* held = nullptr;
  if (const void* block = lua_touserdata(L, -1)) std::memcpy(&held, block, sizeof held);
  lua_pop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, o.levelValue);
  if (held == o.level) delete o.level;
}

// Entries the calls leave out: a modal loop runs frames until a player closes the window,
// which no input does.
bool LeftOut(const tln::Class* cls, const char* name) {
  return std::strcmp(cls->m_name, "ModalWnd") == 0 && std::strcmp(name, "DoModal") == 0;
}

// Appends every entry of the classes of obj not yet seen, from its own class up, with its
// home; a property gives its getter and its setter.
void AddEntries(Driver& d, tln::IScriptable* obj, int home, std::set<const tln::Class*>& seen, int property) {
  lua_State* L = d.L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, d.callables);
  const int table = lua_gettop(L);
  obj->PushToScript(L);
  const int self = lua_gettop(L);
  for (const tln::Class* cls = obj->GetClass(); cls; cls = cls->m_fnGetParent ? cls->m_fnGetParent() : nullptr) {
    if (!seen.insert(cls).second) continue;
    for (const tln::ScriptEntry* e = cls->m_entries; e && e->name; ++e) {
      if (LeftOut(cls, e->name)) continue;
      if (e->isProperty) {
        lua_pushvalue(L, property);
        lua_pushstring(L, e->name);
        lua_call(L, 1, 2);
      } else {
        lua_pushvalue(L, self);
        lua_pushstring(L, e->name);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        lua_pushnil(L);
      }
      for (int k = -2; k <= -1; ++k) {
        if (!lua_isfunction(L, k)) continue;
        lua_pushvalue(L, k);
        lua_rawseti(L, table, ++d.callableCount);
        d.homes.push_back(home);
        d.names.push_back(std::string(cls->m_name) + (e->isProperty ? (k == -2 ? ".get " : ".set ") : ":") + e->name);
      }
      lua_pop(L, 2);
    }
  }
  lua_settop(L, table - 1);
}

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_driver->root, ec);
}

Driver* Setup() {
  auto* d = new Driver();
  g_driver = d;
  d->root = fuzz_support::ScratchPath("fuzz_engine_classes", "root");
  std::filesystem::create_directories(d->root + "/data");
  std::filesystem::create_directories(d->root + "/profile");
  std::atexit(&RemoveRoot);
  // The profile folder is made below the user's data folder.
  ::setenv("XDG_DATA_HOME", (d->root + "/profile").c_str(), 1);
  if (std::FILE* f = std::fopen((d->root + "/data/FileServer.cfg").c_str(), "wb")) {
    std::fputs("<FileServer enableMapping=\"false\"/>", f);
    std::fclose(f);
  }
  if (!g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(d->root.c_str()))) return nullptr;
  tln::ScriptServer* server = g_Kernel->GetScriptServer();
  if (!server->IsInitialised() && server->Init(false) != 0) return nullptr;
  d->L = tln::ScriptServer::GetState();
  const char* trace = std::getenv("FUZZ_CLASSES_TRACE");
  d->trace = trace != nullptr;
  d->traceCalls = trace && std::strcmp(trace, "calls") == 0;

  tln::World& world = *fuzz_support::RunClient()->GetWorld();
  d->app = new game::CTalon3d();
  d->bare = new tln::Landscape();
  d->bare->SetWorld(&world);
  d->flat = new tln::Landscape();
  d->flat->SetWorld(&world);
  d->flatLevel.SetLevelSize(8);
  // The world's current level, as the world's own is: no script may remove it.
  d->flatLevel.SetWorldOwned(true);
  world.SetCurrentLevel(&d->flatLevel);
  if (!d->flat->CreateFlat(2.0f)) return nullptr;
  d->sprites = new tln::SpritesServer();

  lua_State* L = d->L;
  lua_settop(L, 0);
  if (luaL_loadbuffer(L, kSetup, sizeof kSetup - 1, "=fuzz_engine_classes") != 0 || lua_pcall(L, 0, 2, 0) != 0) {
    std::fprintf(stderr, "fuzz_engine_classes: setup failed: %s\n", lua_tostring(L, -1));
    return nullptr;
  }
  d->poolMaker = luaL_ref(L, LUA_REGISTRYINDEX);
  const int property = lua_gettop(L);
  lua_newtable(L);
  d->callables = luaL_ref(L, LUA_REGISTRYINDEX);
  d->homes.assign(1, 0);
  d->names.assign(1, std::string());

  // The constants of the pool come first; the objects' slots follow in their order.
  Objects first = MakeObjects(*d);
  lua_rawgeti(L, LUA_REGISTRYINDEX, d->poolMaker);
  lua_newtable(L);
  lua_call(L, 1, 2);
  d->constants = static_cast<int>(lua_tonumber(L, -1)) - 2;
  lua_pop(L, 2);
  std::set<const tln::Class*> seen;
  for (size_t i = 0; i < first.all.size(); ++i) {
    AddEntries(*d, first.all[i], d->constants + static_cast<int>(i) + 1, seen, property);
  }
  DropObjects(L, &d->app->GetStation(), first);
  lua_settop(L, 0);
  if (d->callableCount == 0) return nullptr;
  fuzz_support::SaveGlobals(*d);
  return d;
}

void RunInput(Driver& d, const uint8_t* data, size_t size) {
  lua_State* L = d.L;
  static const unsigned kCodePages[] = {1251, 1252, 65001};
  Bytes in{data, size};
  const unsigned savedCodePage = tln::g_AppCodePage;
  tln::g_AppCodePage = kCodePages[in.Next() % (sizeof kCodePages / sizeof kCodePages[0])];
  tln::fs::FileServer* files = g_Kernel->GetFileServer();
  const size_t packages = files->GetPackages().size();

  Objects objects = MakeObjects(d);
  lua_settop(L, 0);
  fuzz_support::ArmBudget(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, d.poolMaker);
  lua_newtable(L);
  for (size_t i = 0; i < objects.all.size(); ++i) {
    objects.all[i]->PushToScript(L);
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
  fuzz_support::RunOverPool(d, in, 1);
  DropObjects(L, &d.app->GetStation(), objects);
  // Packages the calls attached stay attached for good otherwise.
  while (files->GetPackages().size() > packages) files->DetachPackageById(files->GetPackages().back()->GetId());
  fuzz_support::RestoreGlobals(d);
  tln::g_AppCodePage = savedCodePage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Driver* const driver = Setup();
  if (!driver) std::abort();
  if (size == 0) return 0;
  RunInput(*driver, data, size);
  return 0;
}
