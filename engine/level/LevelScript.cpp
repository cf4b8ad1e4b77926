// The script class "Level": the scripts read the current level's texts and bounds and set its
// weather and the view distance through it. Every function takes the level first; anything else
// there raises the argument error ("Level expected"), so the call gives no value.
#include <cstdio>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/level/Level.h"
#include "engine/script/Binder.h"

namespace tln::bind {

inline Level* LevelAt(lua_State* L, int index) {
  return static_cast<Level*>(GetScriptObject(L, index, &Level::StaticClass()));
}
inline constexpr char kLevelName[] = "Level";
template <>
struct Receiver<Level> : RaisingReceiver<Level, &LevelAt, kLevelName> {};

}  // namespace tln::bind

namespace tln {
namespace {

EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

int GetLandSize(Level& level) { return level.GetLevelSize(); }
CStr GetFullPathName(Level& level, CStr name) { return level.GetFullPathName(name); }
CStr GetLevelName(Level& level) { return level.GetLevelName(); }
CStr GetWeatherName(Level& level) { return level.GetWeatherName(); }
void SetWeatherName(Level& level, CStr name) { level.SetWeatherName(name); }
void SetLevelWeathers(Level& level, CStr names) { level.SetWeatherTypes(names); }

// The view distance, limited to 0..2000; a read-only variable keeps its value.
void SetDistanceDivider(Level&, float value) {
  EngineConfig* cfg = Config();
  if (!cfg) return;
  // A NaN fails both limits and would reach the variable as "nan": it counts as 0.
  const float limited = value > 0.0f ? (value < 2000.0f ? value : 2000.0f) : 0.0f;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(limited));
  cfg->worldViewDistance.SetFromText(text, false);
}
float GetDistanceDivider(Level&) {
  EngineConfig* cfg = Config();
  return cfg ? cfg->worldViewDistance.GetFloat() : 0.0f;
}
CStr GetLevelTitle(Level& level) { return level.GetLevelTitle(); }
CStr GetLevelTitleWide(Level& level) { return level.GetLevelTitleWide(); }
CStr GetLevelBriefing(Level& level) { return level.GetLevelBriefing(); }
CStr GetLevelSplashTexName(Level& level) { return level.GetLevelSplashTexName(); }
int GetLevelBriefingPos(Level& level) { return level.GetLevelBriefingPos(); }
bool IsMultiplayer(Level& level) { return level.IsMultiplayer(); }

// A new table {minX, minZ, maxX, maxZ}.
int ScriptGetLevelSafeBounds(lua_State* L) {
  Level* level = bind::Receiver<Level>::Get(L);
  const float* bounds = level->GetSafeBounds();
  static const char* const kKeys[4] = {"minX", "minZ", "maxX", "maxZ"};
  lua_newtable(L);
  for (int i = 0; i < 4; ++i) {
    lua_pushstring(L, kKeys[i]);
    lua_pushnumber(L, bounds[i]);
    lua_settable(L, -3);
  }
  return 1;
}

// Deletes a level the scripts made; the world's own level stays, refused with a script error.
int ScriptRemove(lua_State* L) {
  Level* level = bind::Receiver<Level>::Get(L);
  if (level->IsWorldOwned()) return luaL_error(L, "Level:Remove -- the world's current level cannot be removed");
  delete level;
  return 0;
}

}  // namespace

constinit const ScriptEntry g_levelScriptEntries[] = {
    {"GetLandSize", 0, bind::Method<&GetLandSize>, nullptr, "int", "", ""},
    {"GetFullPathName", 0, bind::Method<&GetFullPathName>, nullptr, "const CStr&", "CStr&", "returns current level name"},
    {"GetLevelName", 0, bind::Method<&GetLevelName>, nullptr, "const char*", "", "returns current level name"},
    {"GetWeatherName", 0, bind::Method<&GetWeatherName>, nullptr, "CStr", "", ""},
    {"SetWeatherName", 0, bind::Method<&SetWeatherName>, nullptr, "void", "const CStr& name", ""},
    {"SetLevelWeathers", 0, bind::Method<&SetLevelWeathers>, nullptr, "void", "const CStr& name", ""},
    {"SetDistanceDivider", 0, bind::Method<&SetDistanceDivider>, nullptr, "void", "float", ""},
    {"GetDistanceDivider", 0, bind::Method<&GetDistanceDivider>, nullptr, "float", "void", ""},
    {"GetLevelTitle", 0, bind::Method<&GetLevelTitle>, nullptr, "STR_T", "", ""},
    {"GetLevelTitleWide", 0, bind::Method<&GetLevelTitleWide>, nullptr, "STR_T", "", ""},
    {"GetLevelBriefing", 0, bind::Method<&GetLevelBriefing>, nullptr, "STR_T", "", ""},
    {"GetLevelSplashTexName", 0, bind::Method<&GetLevelSplashTexName>, nullptr, "CStr", "", ""},
    {"GetLevelBriefingPos", 0, bind::Method<&GetLevelBriefingPos>, nullptr, "int", "", ""},
    {"GetLevelSafeBounds", 0, &ScriptGetLevelSafeBounds, nullptr, "Table( minX, minZ, maxX, maxZ )", "", ""},
    {"IsMultiplayer", 0, bind::Method<&IsMultiplayer>, nullptr, "bool", "", ""},
    {"Remove", 0, &ScriptRemove, nullptr, "void", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
