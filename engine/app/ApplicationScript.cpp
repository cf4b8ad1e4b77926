// The script class "Application": its 57 rows in registration order, and the rows that list
// data for scripts (files, folders, sound cues, effects, display modes, multiplayer maps) or
// forward to the application's services. Every row runs only when its first argument is the
// application object (ApplicationRow); otherwise it does nothing and gives no value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "core/ClassManager.h"
#include "engine/app/Application.h"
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

Application* Self(lua_State* L) { return GetScriptSelf<Application>(L); }

// A string argument; a missing or non-text one is the empty text.
CStr TextArg(lua_State* L, int index) {
  if (!lua_isstring(L, index)) return CStr("");
  return CStr(lua_tostring(L, index));
}

float FloatArg(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

void PushText(lua_State* L, const CStr& text) { lua_pushstring(L, text.c_str()); }

// A list table of texts, keyed 1, 2, 3, ... in the container's order.
template <class Container>
void PushTextList(lua_State* L, const Container& texts) {
  lua_newtable(L);
  int index = 0;
  for (const CStr& text : texts) {
    if (index == INT_MAX) break;
    lua_pushstring(L, text.c_str());
    lua_rawseti(L, -2, ++index);
  }
}

void SetField(lua_State* L, const char* name) {
  // value on top, table below it
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, -3);
}

fs::FileServer* Files() { return g_Kernel ? g_Kernel->GetFileServer() : nullptr; }

// ---- rows of this file ----------------------------------------------------------------

int RowGetTraceLineInfo(lua_State* L) {
  Application* app = Self(L);
  lua_newtable(L);
  PushNewCVector(L, app->m_traceHitPoint);
  SetField(L, "hitPoint");
  PushNewCVector(L, app->m_traceHitNormal);
  SetField(L, "hitNormal");
  const int top = lua_gettop(L);
  if (app->m_cameraNode) app->m_cameraNode->PushToScript(L);
  if (lua_gettop(L) == top) lua_pushnil(L);
  SetField(L, "node");
  lua_pushnumber(L, app->m_cameraNodeId);
  SetField(L, "objId");
  lua_pushstring(L, "");
  SetField(L, "MeshGroupName");
  return 1;
}

int RowGetProjectPos(lua_State* L) {
  PushNewCVector(L, Self(L)->GetProjectPos(GetVectorArg(L, 2)));
  return 1;
}

int RowGetServerByName(lua_State* L) {
  const CStr name = TextArg(L, 2);
  const int top = lua_gettop(L);
  for (DataServer* server : Self(L)->Servers().List()) {
    if (!server || std::strcmp(server->GetServerName(), name.c_str()) != 0) continue;
    if (IScriptable* face = dynamic_cast<IScriptable*>(server)) face->PushToScript(L);
    break;
  }
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

int RowProcessFileName(lua_State* L) {
  CStr out;
  if (Files()) Self(L)->ProcessFileName(out, TextArg(L, 2));
  PushText(L, out);
  return 1;
}

int RowUnprocessFileName(lua_State* L) {
  CStr out;
  if (Files()) Self(L)->UnprocessFileName(out, TextArg(L, 2));
  PushText(L, out);
  return 1;
}

int RowGetFiles(lua_State* L) {
  CStrSet found;
  if (fs::FileServer* files = Files()) files->FindFiles(TextArg(L, 2), found, lua_toboolean(L, 3) != 0);
  PushTextList(L, found);
  return 1;
}

int RowGetDirectories(lua_State* L) {
  CStrSet found;
  if (fs::FileServer* files = Files()) files->FindFolders(TextArg(L, 2), found, false);
  PushTextList(L, found);
  return 1;
}

int RowGetCuesFromSoundBank(lua_State* L) {
  std::vector<CStr> cues;
  if (snd::ISound* sound = Self(L)->GetSound()) sound->GetCuesFromSoundBank(TextArg(L, 2), cues);
  PushTextList(L, cues);
  return 1;
}

int RowGetEffects(lua_State* L) {
  std::vector<CStr> names;
  if (DataServer* prefabs = Self(L)->Servers().prefabs) prefabs->GetItemNames(names);
  PushTextList(L, names);
  return 1;
}

int RowGetDsps(lua_State* L) {
  std::vector<CStr> names;
  if (snd::ISound* sound = Self(L)->GetSound()) sound->GetDsps(names);
  PushTextList(L, names);
  return 1;
}

int RowSetDsp(lua_State* L) {
  Self(L)->SetDsp(TextArg(L, 2));
  return 0;
}

int RowAddRoadsToStatic(lua_State* L) {
  Self(L)->AddRoadsToStatic();
  return 0;
}

int RowRecookRoadsStatic(lua_State* L) {
  Self(L)->RecookRoadsStatic();
  return 0;
}

int RowReleaseRoadsPhysic(lua_State* L) {
  Self(L)->ReleaseRoadsPhysic();
  return 0;
}

int RowSetMouseXyRel(lua_State* L) {
  Application* app = Self(L);
  float x = FloatArg(L, 2);
  float y = FloatArg(L, 3);
  if (IRenderer* renderer = app->GetRenderer()) renderer->UIToScreen(&x, &y);
  app->SetMousePos(x, y);
  return 0;
}

int RowGetMouseXyRel(lua_State* L) {
  CVector v;
  Self(L)->GetMouseUI(v);
  PushNewCVector(L, v);
  return 1;
}

int RowGetUnprojectMouseDir(lua_State* L) {
  CVector v;
  Self(L)->UnprojectMouse(&v);
  PushNewCVector(L, v);
  return 1;
}

int RowGetAvailableResolutions(lua_State* L) {
  std::vector<uint32_t> modes(kModeRecords, 0u);
  int count = 0;
  if (IRenderer* renderer = Self(L)->GetRenderer()) count = renderer->GetDisplayModes(modes.data(), kModeRecords);
  // A renderer that claims more than the list holds is held to the list.
  count = std::clamp(count, 0, kModeRecords);
  std::sort(modes.begin(), modes.begin() + count, [](uint32_t a, uint32_t b) { return a > b; });
  lua_newtable(L);
  for (int axis = 0; axis < 2; ++axis) {
    lua_newtable(L);
    for (int i = 0; i < count; ++i) {
      const uint32_t mode = modes[static_cast<size_t>(i)];
      lua_pushnumber(L, axis == 0 ? (mode >> 16) : (mode & 0xFFFFu));
      lua_rawseti(L, -2, i + 1);
    }
    SetField(L, axis == 0 ? "x" : "y");
  }
  return 1;
}

int RowGetScreenResolution(lua_State* L) {
  Application* app = Self(L);
  lua_newtable(L);
  lua_pushnumber(L, app->GetDesktopWidth());
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, app->GetDesktopHeight());
  lua_rawseti(L, -2, 2);
  return 1;
}

int RowProject(lua_State* L) {
  PushNewCVector(L, ProjectToScreen(GetVectorArg(L, 2)));
  return 1;
}

int RowUnproject(lua_State* L) {
  float x = 0.0f;
  float y = 0.0f;
  if (ext_isType(L, 2, kTagVector)) {
    const CVector v = GetVectorArg(L, 2);
    x = v.x;
    y = v.y;
  } else {
    x = FloatArg(L, 2);
    y = FloatArg(L, 3);
  }
  CVector out;
  if (IRenderer* renderer = Self(L)->GetRenderer()) renderer->UnprojectToDirection(&out, x, y);
  PushNewCVector(L, out);
  return 1;
}

int RowMakeLoadedModelsList(lua_State* L) {
  Self(L)->MakeLoadedModelsList(TextArg(L, 2));
  return 0;
}

int RowGetModelIdByName(lua_State* L) {
  lua_pushnumber(L, Self(L)->GetModelIdByName(TextArg(L, 2)));
  return 1;
}

int RowPutSplash(lua_State* L) {
  Self(L)->PutSplash(SaturatedInt(lua_tonumber(L, 2)), TextArg(L, 3));
  return 0;
}

// Placeholder: the road manager and the post effects have no script class yet, so these rows
// answer nil.
int RowGetRoadManager(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// The client world's level description; nil without a client world or a level.
int RowGetLevelInfo(lua_State* L) {
  const int top = lua_gettop(L);
  const World* world = GetClientWorld();
  if (Level* level = world ? world->GetCurrentLevel() : nullptr) level->PushToScript(L);
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

int RowGetPostEffects(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

int RowAllowRendering(lua_State* L) {
  Self(L)->AllowRendering();
  return 0;
}

int RowForbidRendering(lua_State* L) {
  Self(L)->ForbidRendering();
  return 0;
}

int RowEraseFile(lua_State* L) {
  lua_pushnumber(L, Self(L)->EraseFile(TextArg(L, 2)));
  return 1;
}

int RowDeleteFolder(lua_State* L) {
  lua_pushnumber(L, Self(L)->DeleteFolder(TextArg(L, 2)));
  return 1;
}

int RowCreateFolder(lua_State* L) {
  lua_pushboolean(L, Self(L)->CreateFolder(TextArg(L, 2)));
  return 1;
}

int RowGetMultiplayerMaps(lua_State* L) {
  CStr mask = TextArg(L, 2);
  if (mask.IsEmpty()) mask = kMapMask;
  CStrSet found;
  if (fs::FileServer* files = Files()) files->FindFiles(mask, found, lua_toboolean(L, 3) != 0);
  const Class* levelClass =
      g_Kernel && g_Kernel->m_classManager ? g_Kernel->m_classManager->FindClass(CStr("Level")) : nullptr;
  LevelCamera camera;
  lua_newtable(L);
  int index = 0;
  for (const CStr& file : found) {
    // A class without a factory makes no object: every file is skipped.
    if (!levelClass || !levelClass->m_fnCreateObject) break;
    IScriptable* object = levelClass->CreateObject();
    Level* level = dynamic_cast<Level*>(object);
    if (!level) {
      delete object;
      continue;
    }
    if (!level->Load(file, &camera) || !level->IsMultiplayer()) {
      delete object;
      continue;
    }
    // The level stays alive as an engine object of the script.
    const int top = lua_gettop(L);
    object->PushToScript(L);
    if (lua_gettop(L) == top) {
      delete object;
      continue;
    }
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

int RowAttachPackage(lua_State* L) {
  lua_pushnumber(L, Self(L)->AttachPackage(TextArg(L, 2), lua_toboolean(L, 3) != 0));
  return 1;
}

int RowDetachPackage(lua_State* L) {
  lua_pushboolean(L, Self(L)->DetachPackage(TextArg(L, 2)));
  return 1;
}

int RowDetachPackageById(lua_State* L) {
  lua_pushboolean(L, Self(L)->DetachPackageById(SaturatedInt(lua_tonumber(L, 2))));
  return 1;
}

int RowGetWindowTitle(lua_State* L) {
  const char* title = Self(L)->GetWindowTitle();
  lua_pushstring(L, title ? title : "");
  return 1;
}

int RowLoadFontInfo(lua_State* L) {
  lua_pushnumber(L, Self(L)->LoadFontInfo(TextArg(L, 2)));
  return 1;
}

int RowGetProfileFolder(lua_State* L) {
  CStr folder;
  Self(L)->GetProfileFolder(folder);
  PushText(L, folder);
  return 1;
}

int RowGetProfilersEnabled(lua_State* L) {
  lua_pushboolean(L, Self(L)->GetProfilersEnabled());
  return 1;
}

int RowGetSoundInited(lua_State* L) {
  lua_pushboolean(L, Self(L)->GetSoundInited());
  return 1;
}

template <lua_CFunction F>
constexpr ScriptCFunction Row = &ApplicationRow<F>;

}  // namespace

// Rows without texts register none (null).
const ScriptEntry kApplicationScriptEntries[kApplicationScriptRowCount + 1] = {
    {"GetTraceLineInfo", 0, Row<&RowGetTraceLineInfo>, nullptr, "Table( hitPoint, node, objId )", "", ""},
    {"GetStringByStringId", 0, &ScriptGetStringByStringId, nullptr, "STR_T", "CStr name", ""},
    {"GetProjectPos", 0, Row<&RowGetProjectPos>, nullptr, "CVector pos", "CVector ProjectPos", "Return project pos"},
    {"GetServerByName", 0, Row<&RowGetServerByName>, nullptr, "DataServer*", "CStr name", ""},
    {"CreateFileStream", 0, &ScriptCreateFileStream, nullptr, "LuaFileStream*", "",
     "Create and return wrapper for tln::fs::FileStream"},
    {"ProcessFileName", 0, Row<&RowProcessFileName>, nullptr, "const CStr&", "const CStr&", ""},
    {"UnprocessFileName", 0, Row<&RowUnprocessFileName>, nullptr, "const CStr&", "const CStr&", ""},
    {"GetFiles", 0, Row<&RowGetFiles>, nullptr, "Table", "CStr pathMask, bool recurse", ""},
    {"GetCuesFromSoundBank", 0, Row<&RowGetCuesFromSoundBank>, nullptr, "Table", "CStr fileName", ""},
    {"GetEffects", 0, Row<&RowGetEffects>, nullptr, "Table", "", ""},
    {"GetDsps", 0, Row<&RowGetDsps>, nullptr, "Table", "void", ""},
    {"SetDsp", 0, Row<&RowSetDsp>, nullptr, "void", "CStr dspName", ""},
    {"AddRoadsToStatic", 0, Row<&RowAddRoadsToStatic>, nullptr, "void", "", ""},
    {"RecookRoadsStatic", 0, Row<&RowRecookRoadsStatic>, nullptr, "void", "", ""},
    {"ReleaseRoadsPhysic", 0, Row<&RowReleaseRoadsPhysic>, nullptr, "void", "", ""},
    {"SetMouseXyRel", 0, Row<&RowSetMouseXyRel>, nullptr, "void", "float x, float y", "Moves curser to position"},
    {"GetMouseXyRel", 0, Row<&RowGetMouseXyRel>, nullptr, "CVector", "", "Returns position of mouse curser "},
    {"GetUnprojectMouseDir", 0, Row<&RowGetUnprojectMouseDir>, nullptr, "CVector", "void", "return world pos mouse"},
    {"GetAvailableResolutions", 0, Row<&RowGetAvailableResolutions>, nullptr, "Table", "", ""},
    {"GetScreenResolution", 0, Row<&RowGetScreenResolution>, nullptr, "Table", "", ""},
    {"Project", 0, Row<&RowProject>, nullptr, "Vector", "Vector pos", "project from world to screen"},
    {"Unproject", 0, Row<&RowUnproject>, nullptr, "Vector", "[Vector pos] or [int x, int y]",
     "project from screen to world"},
    {"GetTexture", 0, &Application::ScriptGetTexture, nullptr, "TEX_HANDLE", "CStr fileName", ""},
    {"MakeLoadedModelsList", 0, Row<&RowMakeLoadedModelsList>, nullptr, "void", "[const CStr& fileName]", ""},
    {"GetModelIdByName", 0, Row<&RowGetModelIdByName>, nullptr, "int", "const CStr& name", ""},
    {"PutSplash", 0, Row<&RowPutSplash>, nullptr, "void", "int proc, CStr text", ""},
    {"GetRoadManager", 0, Row<&RowGetRoadManager>, nullptr, "RoadManager*", "", ""},
    {"LoadMapDialogs", 0, &ScriptLoadMapDialogs, nullptr, "void", "const CStr& fileName", ""},
    {"LoadLocalizedResources", 0, &ScriptLoadLocalizedResources, nullptr, "int", "const CStr& fileName", ""},
    {"AllowRendering", 0, Row<&RowAllowRendering>, nullptr, "void", "", ""},
    {"ForbidRendering", 0, Row<&RowForbidRendering>, nullptr, "void", "", ""},
    {"GetLevelInfo", 0, Row<&RowGetLevelInfo>, nullptr, "Level*", "", ""},
    {"GetQuest", 0, &ScriptGetQuest, nullptr, "Table", "CStr id", ""},
    {"GetMapQuests", 0, &ScriptGetMapQuests, nullptr, "Table", "", ""},
    {"GetLocalizedStrings", 0, &ScriptGetLocalizedStrings, nullptr, "Table", "", ""},
    {"GetPostEffects", 0, Row<&RowGetPostEffects>, nullptr, "Object* pe", "", ""},
    {"SaveActionKeysInfo", 0, &ScriptSaveActionKeysInfo, nullptr, nullptr, nullptr, nullptr},
    {"GetKeyNameByCode", 0, &ScriptGetKeyNameByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetKeyTextByCode", 0, &ScriptGetKeyTextByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetActionNameByCode", 0, &ScriptGetActionNameByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetActionImpulseByCode", 0, &ScriptGetActionImpulseByCode, nullptr, nullptr, nullptr, nullptr},
    {"GetActionKey", 0, &ScriptGetActionKey, nullptr, nullptr, nullptr, nullptr},
    {"SetActionKey", 0, &ScriptSetActionKey, nullptr, nullptr, nullptr, nullptr},
    {"GetActionDefKey", 0, &ScriptGetActionDefKey, nullptr, nullptr, nullptr, nullptr},
    {"GetDirectories", 0, Row<&RowGetDirectories>, nullptr, nullptr, nullptr, nullptr},
    {"EraseFile", 0, Row<&RowEraseFile>, nullptr, nullptr, nullptr, nullptr},
    {"DeleteFolder", 0, Row<&RowDeleteFolder>, nullptr, nullptr, nullptr, nullptr},
    {"CreateFolder", 0, Row<&RowCreateFolder>, nullptr, nullptr, nullptr, nullptr},
    {"GetMultiplayerMaps", 0, Row<&RowGetMultiplayerMaps>, nullptr, "Table(Level*)",
     "CStr pathAndMask[, bool recursive]", ""},
    {"AttachPackage", 0, Row<&RowAttachPackage>, nullptr, "int", "const CStr& packName [, bool createIfNo ]", ""},
    {"DetachPackage", 0, Row<&RowDetachPackage>, nullptr, "bool", "const CStr& packName", ""},
    {"DetachPackageById", 0, Row<&RowDetachPackageById>, nullptr, "bool", "int id", ""},
    {"GetWindowTitle", 0, Row<&RowGetWindowTitle>, nullptr, "const char *", "", ""},
    {"LoadFontInfo", 0, Row<&RowLoadFontInfo>, nullptr, "int", "const CStr& fileName", ""},
    {"GetProfileFolder", 0, Row<&RowGetProfileFolder>, nullptr, "const CStr&", "", ""},
    {"GetProfilersEnabled", 0, Row<&RowGetProfilersEnabled>, nullptr, "bool", "", ""},
    {"GetSoundInited", 0, Row<&RowGetSoundInited>, nullptr, "bool", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
