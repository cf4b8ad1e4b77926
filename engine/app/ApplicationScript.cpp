// The script class "Application": its 57 rows in registration order, and the rows that list
// data for scripts (files, folders, sound cues, effects, display modes, multiplayer maps) or
// forward to the application's services. Every row runs only when its first argument is the
// application object (ApplicationSelf); otherwise it does nothing and gives no value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "core/ClassManager.h"
#include "engine/app/Application.h"
#include "engine/app/PostEffects.h"
#include "engine/app/ApplicationRows.h"
#include "engine/app/KeyActionTables.h"
#include "engine/app/Localisation.h"
#include "engine/app/Quests.h"
#include "engine/file/FileServer.h"
#include "engine/level/Level.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SgNode.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "sound/ISound.h"

namespace tln {

namespace {

// The most display modes one query lists.
constexpr int kModeRecords = 1024;
// Default mask of the multiplayer map search.
constexpr char kMapMask[] = "data/maps/*.ssl";

using bind::ReadAs;
using bind::Saturated;

// Pops the value on top of the stack and stores it under the name in the table just below it. The
// table is then on top again, so calls can follow one another while a table is filled.
void SetField(lua_State* L, const char* name) {
  // value on top, table below it
  lua_pushstring(L, name);
  // lua_rawset wants the key below the value, but the key was pushed last, so the two change
  // places. With both still on the stack the table sits at -3.
  lua_insert(L, -2);
  // A raw store runs no metamethod, and it pops both key and value.
  lua_rawset(L, -3);
}

// Null until the kernel exists. The callers below test the result and give an empty string or an
// empty list instead of failing.
fs::FileServer* Files() { return g_Kernel ? g_Kernel->GetFileServer() : nullptr; }

// ---- rows of this file ----------------------------------------------------------------

int GetTraceLineInfo(Application& app, lua_State* L) {
  // The function traces nothing itself: it reports what the application's members hold at the time
  // of the call. Each value is pushed above this table and then taken off by SetField, which
  // leaves the table as the single result.
  lua_newtable(L);
  PushNewCVector(L, app.m_traceHitPoint);
  SetField(L, "hitPoint");
  PushNewCVector(L, app.m_traceHitNormal);
  SetField(L, "hitNormal");
  bind::Push(L, app.m_cameraNode);
  SetField(L, "node");
  lua_pushnumber(L, app.m_cameraNodeId);
  SetField(L, "objId");
  lua_pushstring(L, "");
  SetField(L, "MeshGroupName");
  return 1;
}

// Servers are compared in list order, case included, and the first match wins; empty slots are
// skipped. The cast asks the object itself whether it is scriptable, so a server that has the name
// but no script side gives null, just as an unknown name does.
IScriptable* GetServerByName(Application& app, const CStr& name) {
  for (DataServer* server : app.Servers().List()) {
    if (server && std::strcmp(server->GetServerName(), name.c_str()) == 0) return dynamic_cast<IScriptable*>(server);
  }
  return nullptr;
}

// The member of the same name goes through the kernel's file server without a check, so the check
// has to be made here. Without a file server the script gets an empty name.
CStr ProcessFileName(Application& app, const CStr& name) {
  CStr out;
  if (Files()) app.ProcessFileName(out, name);
  return out;
}

// The opposite direction, from a real path back to its aliased name, under the same file server
// check as ProcessFileName.
CStr UnprocessFileName(Application& app, const CStr& path) {
  CStr out;
  if (Files()) app.UnprocessFileName(out, path);
  return out;
}

// The script decides whether subfolders are searched. No match and no file server look alike to
// it: both give an empty list.
CStrSet GetFiles(Application&, const CStr& mask, bool recurse) {
  CStrSet found;
  if (fs::FileServer* files = Files()) files->FindFiles(mask, found, recurse);
  return found;
}

// The search stays in the one folder the mask names, since recursion is fixed to false.
CStrSet GetDirectories(Application&, const CStr& mask) {
  CStrSet found;
  if (fs::FileServer* files = Files()) files->FindFolders(mask, found, false);
  return found;
}

// Without a sound system the list is empty and the bank name is not looked at.
std::vector<CStr> GetCuesFromSoundBank(Application& app, const CStr& bank) {
  std::vector<CStr> cues;
  if (snd::ISound* sound = app.GetSound()) sound->GetCuesFromSoundBank(bank, cues);
  return cues;
}

// The effect names are the item names of the prefabs server; while that server is absent the list
// is empty.
std::vector<CStr> GetEffects(Application& app) {
  std::vector<CStr> names;
  if (DataServer* prefabs = app.Servers().prefabs) prefabs->GetItemNames(names);
  return names;
}

std::vector<CStr> GetDsps(Application& app) {
  std::vector<CStr> names;
  if (snd::ISound* sound = app.GetSound()) sound->GetDsps(names);
  return names;
}

// The script speaks in interface units while SetMousePos takes screen positions, so both values
// are converted in place first. Without a renderer there is no scale to apply and they pass
// through as given.
void SetMouseXyRel(Application& app, float x, float y) {
  if (IRenderer* renderer = app.GetRenderer()) renderer->UIToScreen(&x, &y);
  app.SetMousePos(x, y);
}

// The reverse of SetMouseXyRel: the mouse position in interface units, in x and y, with z at 0.
CVector GetMouseXyRel(Application& app) {
  CVector v;
  app.GetMouseUI(v);
  return v;
}

// UnprojectMouse writes the vector only when there is a renderer; otherwise the script gets it as
// it was constructed.
CVector GetUnprojectMouseDir(Application& app) {
  CVector v;
  app.UnprojectMouse(&v);
  return v;
}

int GetAvailableResolutions(Application& app, lua_State* L) {
  // The renderer fills a plain array of packed modes, so the storage must exist at full size
  // before the call.
  std::vector<uint32_t> modes(kModeRecords, 0u);
  int count = 0;
  if (IRenderer* renderer = app.GetRenderer()) count = renderer->GetDisplayModes(modes.data(), kModeRecords);
  // A renderer that claims more than the list holds is held to the list.
  count = std::clamp(count, 0, kModeRecords);
  // Width is in the upper 16 bits and height in the lower, so comparing the packed numbers in
  // descending order puts the widest modes first and, for equal widths, the tallest. 1920 x 1080
  // is 0x07800438 and comes before 1280 x 1024, which is 0x05000400.
  std::sort(modes.begin(), modes.begin() + count, [](uint32_t a, uint32_t b) { return a > b; });
  lua_newtable(L);
  // The result is two parallel lists, "x" and "y". Both passes walk the same sorted array, so x[i]
  // and y[i] describe the same mode; sorting or filtering between the passes would break the
  // pairs.
  for (int axis = 0; axis < 2; ++axis) {
    lua_newtable(L);
    for (int i = 0; i < count; ++i) {
      const uint32_t mode = modes[static_cast<size_t>(i)];
      // For 0x07800438 the first pass pushes 0x0780 = 1920 and the second 0x0438 = 1080.
      lua_pushnumber(L, axis == 0 ? (mode >> 16) : (mode & 0xFFFFu));
      lua_rawseti(L, -2, i + 1);
    }
    SetField(L, axis == 0 ? "x" : "y");
  }
  return 1;
}

// Unlike GetAvailableResolutions this table has no named fields: key 1 is the desktop width and
// key 2 the height.
int GetScreenResolution(Application& app, lua_State* L) {
  lua_newtable(L);
  lua_pushnumber(L, app.GetDesktopWidth());
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, app.GetDesktopHeight());
  lua_rawseti(L, -2, 2);
  return 1;
}

// The application argument serves only the receiver check; ProjectToScreen finds the renderer
// through g_App.
CVector Project(Application&, const CVector& pos) { return ProjectToScreen(pos); }

// Accepts either one vector or two numbers after the application, which is why it reads the stack
// itself instead of having typed parameters.
int Unproject(Application& app, lua_State* L) {
  float x = 0.0f;
  float y = 0.0f;
  // The tag at index 2 decides the form. Of a vector only x and y are used.
  if (ext_isType(L, 2, kTagVector)) {
    const CVector v = GetVectorArg(L, 2);
    x = v.x;
    y = v.y;
  } else {
    x = bind::Arg<float>::Get(L, 2);
    y = bind::Arg<float>::Get(L, 3);
  }
  CVector out;
  // Without a renderer the vector keeps its constructed value, and the script still gets a vector
  // rather than nil.
  if (IRenderer* renderer = app.GetRenderer()) renderer->UnprojectToDirection(&out, x, y);
  PushNewCVector(L, out);
  return 1;
}

// The current world's road manager; nil without a world.
IScriptable* GetRoadManager(Application& app) { return app.GetRoadManager(); }
// The application's post effects ("PostEffects"), nil before the game made them.
IScriptable* GetPostEffects(Application& app) { return app.GetPostEffects(); }

// The client world's level description; nil without a client world or a level.
Level* GetLevelInfo(Application&) {
  // The level belongs to the client world, so the pointer is good only as long as that world keeps
  // this level.
  const World* world = GetClientWorld();
  return world ? world->GetCurrentLevel() : nullptr;
}

// Tells multiplayer maps apart by loading each matching file into a Level of its own, so the cost
// grows with the number of files found. Levels that pass go into the result table; the others are
// deleted at once.
int GetMultiplayerMaps(Application&, lua_State* L) {
  CStr mask = bind::Arg<CStr>::Get(L, 2);
  // A mask that is absent or empty turns into the default, so a script can call the row with no
  // arguments.
  if (mask.IsEmpty()) mask = kMapMask;
  CStrSet found;
  if (fs::FileServer* files = Files()) files->FindFiles(mask, found, lua_toboolean(L, 3) != 0);
  // Level objects are made through the class registry and not with new. A missing kernel, class
  // manager or class gives null here, and the loop then ends with an empty table.
  const Class* levelClass =
      g_Kernel && g_Kernel->m_classManager ? g_Kernel->m_classManager->FindClass(CStr("Level")) : nullptr;
  // Load needs a camera to work with; this one is shared by all files and nothing here reads it
  // afterwards.
  LevelCamera camera;
  lua_newtable(L);
  int index = 0;
  for (const CStr& file : found) {
    // A class without a factory makes no object: every file is skipped.
    if (!levelClass || !levelClass->m_fnCreateObject) break;
    IScriptable* object = levelClass->CreateObject();
    Level* level = dynamic_cast<Level*>(object);
    if (!level) {
      // This also covers a factory that returned null, since deleting null does nothing.
      delete object;
      continue;
    }
    // The order matters: the multiplayer question is put only to a level whose file has loaded.
    if (!level->Load(file, &camera) || !level->IsMultiplayer()) {
      delete object;
      continue;
    }
    // The level stays alive as an engine object of the script.
    const int top = lua_gettop(L);
    object->PushToScript(L);
    // An unchanged stack height means nothing was pushed. The object is then still owned here and
    // must be deleted, and going on to lua_rawseti would take the result table for the value.
    if (lua_gettop(L) == top) {
      delete object;
      continue;
    }
    // The index grows only for levels that are stored, so the keys have no gaps: of three files
    // with the second refused, the first gets key 1 and the third key 2.
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

// Turns a null title into an empty string, so the script receives text in either case.
const char* GetWindowTitle(Application& app) {
  const char* title = app.GetWindowTitle();
  return title ? title : "";
}

CStr GetProfileFolder(Application& app) {
  CStr folder;
  app.GetProfileFolder(folder);
  return folder;
}

// A row of the application, its arguments read by their parameter types or by the readers
// named; the stack form.
template <auto F, class Reads = bind::Declared>
constexpr ScriptCFunction Row = &bind::Method<F, ApplicationSelf, Reads>;
// For functions that take the Lua state: they read their own arguments from index 2 on, as index 1
// is the application, and return how many results they left on the stack.
template <auto F>
constexpr ScriptCFunction StackRow = &bind::StackMethod<F, ApplicationSelf>;

}  // namespace

// Rows without texts register none (null).
const ScriptEntry kApplicationScriptEntries[kApplicationScriptRowCount + 1] = {
    {"GetTraceLineInfo", 0, StackRow<&GetTraceLineInfo>, nullptr, "Table( hitPoint, node, objId )", "", ""},
    {"GetStringByStringId", 0, &ScriptGetStringByStringId, nullptr, "STR_T", "CStr name", ""},
    {"GetProjectPos", 0, Row<&Application::GetProjectPos>, nullptr, "CVector pos", "CVector ProjectPos", "Return project pos"},
    {"GetServerByName", 0, Row<&GetServerByName>, nullptr, "DataServer*", "CStr name", ""},
    {"CreateFileStream", 0, &ScriptCreateFileStream, nullptr, "LuaFileStream*", "",
     "Create and return wrapper for tln::fs::FileStream"},
    {"ProcessFileName", 0, Row<&ProcessFileName>, nullptr, "const CStr&", "const CStr&", ""},
    {"UnprocessFileName", 0, Row<&UnprocessFileName>, nullptr, "const CStr&", "const CStr&", ""},
    {"GetFiles", 0, Row<&GetFiles>, nullptr, "Table", "CStr pathMask, bool recurse", ""},
    {"GetCuesFromSoundBank", 0, Row<&GetCuesFromSoundBank>, nullptr, "Table", "CStr fileName", ""},
    {"GetEffects", 0, Row<&GetEffects>, nullptr, "Table", "", ""},
    {"GetDsps", 0, Row<&GetDsps>, nullptr, "Table", "void", ""},
    {"SetDsp", 0, Row<&Application::SetDsp>, nullptr, "void", "CStr dspName", ""},
    {"AddRoadsToStatic", 0, Row<&Application::AddRoadsToStatic>, nullptr, "void", "", ""},
    {"RecookRoadsStatic", 0, Row<&Application::RecookRoadsStatic>, nullptr, "void", "", ""},
    {"ReleaseRoadsPhysic", 0, Row<&Application::ReleaseRoadsPhysic>, nullptr, "void", "", ""},
    {"SetMouseXyRel", 0, Row<&SetMouseXyRel>, nullptr, "void", "float x, float y", "Moves curser to position"},
    {"GetMouseXyRel", 0, Row<&GetMouseXyRel>, nullptr, "CVector", "", "Returns position of mouse curser "},
    {"GetUnprojectMouseDir", 0, Row<&GetUnprojectMouseDir>, nullptr, "CVector", "void", "return world pos mouse"},
    {"GetAvailableResolutions", 0, StackRow<&GetAvailableResolutions>, nullptr, "Table", "", ""},
    {"GetScreenResolution", 0, StackRow<&GetScreenResolution>, nullptr, "Table", "", ""},
    {"Project", 0, Row<&Project>, nullptr, "Vector", "Vector pos", "project from world to screen"},
    {"Unproject", 0, StackRow<&Unproject>, nullptr, "Vector", "[Vector pos] or [int x, int y]",
     "project from screen to world"},
    {"GetTexture", 0, &Application::ScriptGetTexture, nullptr, "TEX_HANDLE", "CStr fileName", ""},
    {"MakeLoadedModelsList", 0, Row<&Application::MakeLoadedModelsList>, nullptr, "void", "[const CStr& fileName]", ""},
    {"GetModelIdByName", 0, Row<&Application::GetModelIdByName>, nullptr, "int", "const CStr& name", ""},
    {"PutSplash", 0, Row<&Application::PutSplash, ReadAs<Saturated<int>, CStr>>, nullptr, "void", "int proc, CStr text", ""},
    {"GetRoadManager", 0, Row<&GetRoadManager>, nullptr, "RoadManager*", "", ""},
    {"LoadMapDialogs", 0, &ScriptLoadMapDialogs, nullptr, "void", "const CStr& fileName", ""},
    {"LoadLocalizedResources", 0, &ScriptLoadLocalizedResources, nullptr, "int", "const CStr& fileName", ""},
    {"AllowRendering", 0, Row<&Application::AllowRendering>, nullptr, "void", "", ""},
    {"ForbidRendering", 0, Row<&Application::ForbidRendering>, nullptr, "void", "", ""},
    {"GetLevelInfo", 0, Row<&GetLevelInfo>, nullptr, "Level*", "", ""},
    {"GetQuest", 0, &ScriptGetQuest, nullptr, "Table", "CStr id", ""},
    {"GetMapQuests", 0, &ScriptGetMapQuests, nullptr, "Table", "", ""},
    {"GetLocalizedStrings", 0, &ScriptGetLocalizedStrings, nullptr, "Table", "", ""},
    {"GetPostEffects", 0, Row<&GetPostEffects>, nullptr, "Object* pe", "", ""},
    {"SaveActionKeysInfo", 0, &ScriptSaveActionKeysInfo, nullptr, nullptr, nullptr, nullptr},
    {"GetKeyNameByCode", 0, &ScriptGetKeyNameByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetKeyTextByCode", 0, &ScriptGetKeyTextByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetActionNameByCode", 0, &ScriptGetActionNameByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetActionImpulseByCode", 0, &ScriptGetActionImpulseByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetActionKey", 0, &ScriptGetActionKey, nullptr, nullptr, nullptr, nullptr},
    {"SetActionKey", 0, &ScriptSetActionKey, nullptr, nullptr, nullptr, nullptr},
    {"GetActionDefKey", 0, &ScriptGetActionDefKey, nullptr, nullptr, nullptr, nullptr},
    {"GetDirectories", 0, Row<&GetDirectories>, nullptr, nullptr, nullptr, nullptr},
    {"EraseFile", 0, Row<&Application::EraseFile>, nullptr, nullptr, nullptr, nullptr},
    {"DeleteFolder", 0, Row<&Application::DeleteFolder>, nullptr, nullptr, nullptr, nullptr},
    {"CreateFolder", 0, Row<&Application::CreateFolder>, nullptr, nullptr, nullptr, nullptr},
    {"GetMultiplayerMaps", 0, StackRow<&GetMultiplayerMaps>, nullptr, "Table(Level*)",
     "CStr pathAndMask[, bool recursive]", ""},
    {"AttachPackage", 0, Row<&Application::AttachPackage>, nullptr, "int", "const CStr& packName [, bool createIfNo ]", ""},
    {"DetachPackage", 0, Row<&Application::DetachPackage>, nullptr, "bool", "const CStr& packName", ""},
    {"DetachPackageById", 0, Row<&Application::DetachPackageById, ReadAs<Saturated<int>>>, nullptr, "bool", "int id", ""},
    {"GetWindowTitle", 0, Row<&GetWindowTitle>, nullptr, "const char *", "", ""},
    {"LoadFontInfo", 0, Row<&Application::LoadFontInfo>, nullptr, "int", "const CStr& fileName", ""},
    {"GetProfileFolder", 0, Row<&GetProfileFolder>, nullptr, "const CStr&", "", ""},
    {"GetProfilersEnabled", 0, Row<&Application::GetProfilersEnabled>, nullptr, "bool", "", ""},
    {"GetSoundInited", 0, Row<&Application::GetSoundInited>, nullptr, "bool", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
