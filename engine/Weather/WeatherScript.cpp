// The script classes "Weather" and "WeatherManager". Indices outside their tables give nil; the
// texture names and the file name a script gives stay inside their folders.
#include "engine/Weather/WeatherManager.h"
#include "engine/core/Log.h"
#include "engine/file/DataPath.h"
#include "engine/script/Binder.h"

namespace tln::bind {

// Binds weather states and their manager to Lua scripts. A script call finds its entry in one of
// the two tables at the end and reaches either a raw Lua function, which reads the stack itself,
// or a small adapter wrapped by bind::Method. Both kinds work on the object the receiver supplies
// and pass the request on to Weather or WeatherManager. The raw form serves colour and name
// lookups, where a bad index must come back as nil, and the colour setter. Names that scripts
// supply for files are checked here before they are passed on.
inline Weather* WeatherAt(lua_State* L, int index) {
  return static_cast<Weather*>(GetScriptObject(L, index, &Weather::StaticClass()));
}
inline WeatherManager* WeatherManagerAt(lua_State* L, int index) {
  return static_cast<WeatherManager*>(GetScriptObject(L, index, &WeatherManager::StaticClass()));
}
// A named array rather than a literal in the specialisation below, because C++ does not accept a
// string literal as a template argument.
inline constexpr char kWeatherName[] = "Weather";
inline constexpr char kWeatherManagerName[] = "WeatherManager";
// Both specialisations must stand before the first use of Receiver for their type; a use ahead of
// them would instantiate the primary template instead.
template <>
struct Receiver<Weather> : RaisingReceiver<Weather, &WeatherAt, kWeatherName> {};
template <>
struct Receiver<WeatherManager> : RaisingReceiver<WeatherManager, &WeatherManagerAt, kWeatherManagerName> {};

}  // namespace tln::bind

namespace tln {
namespace {

// An absolute name or one that climbs a folder ("..") would leave the folder it is meant for.
bool LeavesItsFolder(const CStr& name) { return fs::LeavesDataFolder(name); }

void Refuse(const char* function, const CStr& name) {
  // The joined string is a temporary that lives until the call ends, so its c_str() is valid only
  // during KernelLog. __LINE__ is the same for every refusal, so the function name tells callers
  // apart.
  KernelLog("weather", __LINE__, (CStr(function) + CStr(": refused the name ") + name + CStr(", which leaves its folder")).c_str(),
            kLogInfo);
}

// lua_tonumber gives 0 for a missing or non-numeric argument, so an omitted index selects entry 0
// instead of giving nil.
int Index(lua_State* L, int at) { return bind::detail::SaturateInt(lua_tonumber(L, at)); }

int ScriptGetColor(lua_State* L) {
  Weather* w = bind::Receiver<Weather>::Get(L);
  const CVector* c = w->GetColor(Index(L, 2), Index(L, 3));
  // The comma expression pushes nil and then returns 1, the number of results Lua takes from the
  // stack. The test must precede the dereference in Push.
  if (!c) return lua_pushnil(L), 1;
  return bind::Push(L, *c);
}

int ScriptCurrentColor(lua_State* L) {
  Weather* w = bind::Receiver<Weather>::Get(L);
  const CVector* c = w->CurrentColor(Index(L, 2));
  if (!c) return lua_pushnil(L), 1;
  return bind::Push(L, *c);
}

int ScriptSetColor(lua_State* L) {
  Weather* w = bind::Receiver<Weather>::Get(L);
  // Stack slot 1 holds the object, so item, segment and colour are slots 2, 3 and 4. When slot 4
  // yields no vector, black is stored.
  const CVector* c = ToCVector(L, 4);
  w->SetColor(Index(L, 2), Index(L, 3), c ? *c : CVector(0.0f, 0.0f, 0.0f));
  return 0;
}

CStr GetName(Weather& w) { return w.GetWeatherName(); }
CStr GetCloudTextureName(Weather& w) { return w.GetCloudTextureName(); }
void ChangeCloudTexture(Weather& w, CStr name) {
  // A refused name is logged and the weather keeps its present texture.
  if (LeavesItsFolder(name)) return Refuse("ChangeCloudTexture", name);
  w.ChangeCloudTexture(name);
}
float GetCloudsSpeed(Weather& w) { return w.GetCloudsSpeed(); }
void SetCloudsSpeed(Weather& w, float speed) { w.SetCloudsSpeed(speed); }

// Counts all loaded states, not just the entries of the level's own list.
int GetNumWeathers(WeatherManager& m) { return m.GetStateCount(); }
IScriptable* GetWeather(WeatherManager& m, int index) { return m.GetWeather(index); }
// The manager's current state starts as null, so this can hand a null pointer to the binder.
IScriptable* GetActiveWeather(WeatherManager& m) { return m.GetCurrent(); }
void SetActiveWeather(WeatherManager& m, int index) { m.SetActiveWeather(index); }
int CurrentWeatherIdToAbsId(WeatherManager& m, int i) { return m.GetLevelWeatherIndex(i); }
void AddWeather(WeatherManager& m, CStr name, CStr className) { m.AddWeather(name, className); }
int WriteToXmlFile(WeatherManager& m, CStr path) {
  // An empty path is refused too, before Save can use it. The script gets 0, the same result as
  // for a failed write.
  if (path.IsEmpty() || LeavesItsFolder(path)) {
    Refuse("WriteToXmlFile", path);
    return 0;
  }
  return m.Save(path.c_str());
}
int GetColorItemsNum(WeatherManager&) { return kWeatherColorItems; }
int GetColorTypesNum(WeatherManager&) { return kWeatherSegments; }
// Scripts must compare the result with 0, since Lua treats the number 0 as true.
int GetChangedFlag(WeatherManager& m) { return m.GetChangedFlag() ? 1 : 0; }
void SetChangedFlag(WeatherManager& m, bool on) { m.SetChangedFlag(on); }

int ScriptGetColorItemName(lua_State* L) {
  // Called only for its receiver handling; the names come from a constant table, so the manager
  // itself is not used.
  bind::Receiver<WeatherManager>::Get(L);
  const int i = Index(L, 2);
  // Valid indices run from 0 to kWeatherColorItems - 1; the test keeps the array read below within
  // the table.
  if (i < 0 || i >= kWeatherColorItems) return lua_pushnil(L), 1;
  return bind::Push(L, kWeatherColorItemNames[i]);
}

int ScriptGetColorTypeName(lua_State* L) {
  bind::Receiver<WeatherManager>::Get(L);
  const int i = Index(L, 2);
  if (i < 0 || i >= kWeatherSegments) return lua_pushnil(L), 1;
  return bind::Push(L, kWeatherSegmentNames[i]);
}

}  // namespace

// The type and parameter strings are plain text the compiler does not compare with the functions,
// so change both together. The all-null row ends the table; new entries go above it.
constinit const ScriptEntry g_weatherScriptEntries[] = {
    {"GetColor", 0, &ScriptGetColor, nullptr, "CVector", "int item, int segment", ""},
    {"SetColor", 0, &ScriptSetColor, nullptr, "", "int item, int segment, CVector colour", ""},
    {"CurrentColor", 0, &ScriptCurrentColor, nullptr, "CVector", "int item", ""},
    {"GetName", 0, bind::Method<&GetName>, nullptr, "string", "", ""},
    {"GetCloudTextureName", 0, bind::Method<&GetCloudTextureName>, nullptr, "string", "", ""},
    {"ChangeCloudTexture", 0, bind::Method<&ChangeCloudTexture>, nullptr, "", "string name", ""},
    {"GetCloudsSpeed", 0, bind::Method<&GetCloudsSpeed>, nullptr, "float", "", ""},
    {"SetCloudsSpeed", 0, bind::Method<&SetCloudsSpeed>, nullptr, "", "float speed", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// The extern declaration in the header gives this const array external linkage. constinit
// guarantees it is filled before any dynamic initialisation runs, so start-up code can read it in
// any order.
constinit const ScriptEntry g_weatherManagerScriptEntries[] = {
    {"GetNumWeathers", 0, bind::Method<&GetNumWeathers>, nullptr, "int", "", ""},
    {"GetWeather", 0, bind::Method<&GetWeather>, nullptr, "Weather", "int index", ""},
    {"GetActiveWeather", 0, bind::Method<&GetActiveWeather>, nullptr, "Weather", "", ""},
    {"SetActiveWeather", 0, bind::Method<&SetActiveWeather>, nullptr, "", "int index", ""},
    {"CurrentWeatherIdToAbsId", 0, bind::Method<&CurrentWeatherIdToAbsId>, nullptr, "int", "int i", ""},
    {"AddWeather", 0, bind::Method<&AddWeather>, nullptr, "", "string name, string className", ""},
    {"WriteToXmlFile", 0, bind::Method<&WriteToXmlFile>, nullptr, "int", "string path", ""},
    {"GetColorItemsNum", 0, bind::Method<&GetColorItemsNum>, nullptr, "int", "", ""},
    {"GetColorTypesNum", 0, bind::Method<&GetColorTypesNum>, nullptr, "int", "", ""},
    {"GetColorItemName", 0, &ScriptGetColorItemName, nullptr, "string", "int index", ""},
    {"GetColorTypeName", 0, &ScriptGetColorTypeName, nullptr, "string", "int index", ""},
    {"GetChangedFlag", 0, bind::Method<&GetChangedFlag>, nullptr, "int", "", ""},
    {"SetChangedFlag", 0, bind::Method<&SetChangedFlag>, nullptr, "", "bool on", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace tln
