// The script class "Landscape": the level scripts and the editor query and edit the terrain
// through it. Every function takes the terrain object first; with anything else it does nothing
// and returns no value.
#include <cmath>
#include <cstdint>

#include "engine/landscape/Landscape.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"

namespace tln {
namespace {

// A texture argument: the handle of a TexHandle value, else -1.
struct TextureArg {
  // A type of its own, so that the argument reader can tell a texture from a plain int.
  int handle;
};
// A packed colour: numbers above the int range are common (any alpha from 0x80 up), so the
// number is taken whole and cut to its low 32 bits.
struct ColourArg {
  uint32_t value;
};

}  // namespace

namespace bind {
// These readers must be declared before the entry table uses bind::Method on functions that take
// the two types, as a specialisation has to precede its first use.
template <>
struct Arg<TextureArg> {
  // A value that is not a TexHandle yields -1 and the call still goes ahead with it, so the
  // terrain's methods have to accept -1 as a handle.
  static TextureArg Get(lua_State* L, int index) {
    const int* block = ToTexHandle(L, index);
    return {block ? *block : -1};
  }
};
template <>
struct Arg<ColourArg> {
  // Goes through a 64-bit integer because converting a negative or too large double straight to
  // uint32_t is undefined. 4286578688 becomes 0xFF800000, and -1 becomes 0xFFFFFFFF.
  static ColourArg Get(lua_State* L, int index) {
    const double n = lua_tonumber(L, index);
    // Infinities, NaN and numbers near or past the 64-bit range would make the cast undefined, so
    // they count as colour 0.
    if (!std::isfinite(n) || std::fabs(n) >= 9.0e18) return {0};
    return {static_cast<uint32_t>(static_cast<int64_t>(n))};
  }
};
}  // namespace bind

namespace {

// x and y are grid indices here, whereas GetLsHeight below takes float x and z.
float GetHgtAtHfPoint(Landscape& ls, int x, int y) { return ls.GetGridHeight(x, y); }
void SetHgtAtHfPoint(Landscape& ls, int x, int y, float h) { ls.SetGridHeight(x, y, h); }
// The result is 1 whatever the rectangle, so a script cannot tell from it whether anything was
// recalculated.
int RecalcNormalMap(Landscape& ls, int x, int y, int sizeX, int sizeY) {
  ls.RecalcNormals(x, y, sizeX, sizeY);
  return 1;
}
void RecalculateLighting(Landscape& ls) { ls.RecalculateLighting(); }
void CalculateTangentW(Landscape& ls) { ls.CalculateTangents(); }
int GetLsSize(Landscape& ls) { return ls.GetGridSize(); }
// Both are the water grid's side, 4 x "LevelSize".
int GetWaterSide(Landscape& ls) { return ls.GetWaterGridSize(); }
void RefreshColorMapsVertexBuffers(Landscape& ls, CVector pos, float radius) { ls.RefreshBlockBuffers(pos, radius); }
float GetLsHeight(Landscape& ls, float x, float z) { return ls.GetHeight(x, z); }
int GetColorMapIndex(Landscape& ls, CVector pos) { return ls.GetColorMapIndex(pos); }
// block and slot pass through unchecked; range checks are up to the terrain's method.
void ChangeDetailInColorMap(Landscape& ls, int block, int slot, TextureArg tex) {
  ls.ChangeDetailInColorMap(block, slot, tex.handle);
}
// Scripts cannot supply the last parameter of the terrain's method; it is null for each call made
// from here.
void DrawTerrRadius(Landscape& ls, int type, CVector pos, float radius, float blendPortion, TextureArg tex,
                    ColourArg colour, float power) {
  ls.DrawTerrRadius(type, pos, radius, blendPortion, tex.handle, colour.value, power, nullptr);
}
// Returned as a double because a packed colour can exceed the int range: 0xFF000000 is 4278190080,
// which a double holds exactly.
double GetLandscapeColor(Landscape& ls, CVector pos) { return ls.GetLandscapeColor(pos); }
// The two lighting values travel in the vector's x and z; its y is ignored.
// ChangeGrassModelLighting takes the same pair as separate numbers.
bool AddGrassModel(Landscape& ls, CStr name, CVector lighting) {
  return ls.GetGrass().AddModel(name, lighting.x, lighting.z);
}
void RemoveGrassModel(Landscape& ls, CStr name) { ls.GetGrass().RemoveModel(name); }
int GetNumGrassModels(Landscape& ls) { return ls.GetGrass().GetModelCount(); }
CStr GetGrassModelName(Landscape& ls, int index) { return ls.GetGrass().GetModelName(index); }
CVector GetGrassModelLighting(Landscape& ls, int index) { return ls.GetGrass().GetModelLighting(index); }
void ChangeGrassModelLighting(Landscape& ls, int index, float a, float b) { ls.GetGrass().SetModelLighting(index, a, b); }
// model comes directly after the terrain, ahead of the position, and is a number as AddInstance
// expects, not a name.
void AddGrassInstance(Landscape& ls, int model, CVector pos, float yaw, bool placeOnTerrain) {
  ls.GetGrass().AddInstance(model, pos, yaw, placeOnTerrain);
}
int GetGrassModelIdByName(Landscape& ls, CStr name) { return ls.GetGrass().FindModel(name); }
void RemoveGrassRectangle(Landscape& ls, CVector min, CVector max) { ls.GetGrass().RemoveRectangle(min, max); }
float GetWaterHeight(Landscape& ls, int x, int y) { return ls.GetWaterHeight(x, y); }
void SetWaterHeight(Landscape& ls, int x, int y, float h) { ls.SetWaterHeight(x, y, h); }

// A new TexHandle holding the slot's texture (-1 for none).
int ScriptGetDetailMap(lua_State* L) {
  Landscape* ls = GetScriptSelf<Landscape>(L);
  if (!ls) return 0;
  const int block = bind::Arg<int>::Get(L, 2);
  const int slot = bind::Arg<int>::Get(L, 3);
  const int texture = ls->GetDetailMap(block, slot);
  *PushNewTexHandle(L) = texture;
  return 1;
}

// The strongest detail slot under the position, then its weight.
int ScriptGetMaxDetail(lua_State* L) {
  Landscape* ls = GetScriptSelf<Landscape>(L);
  if (!ls) return 0;
  // Starts at 0 so that a defined weight is pushed even if the call leaves it untouched.
  int intensity = 0;
  const int slot = ls->GetMaxDetail(bind::Arg<CVector>::Get(L, 2), &intensity);
  lua_pushnumber(L, slot);
  lua_pushnumber(L, intensity);
  return 2;
}

}  // namespace

// Each row pairs a script name with its function, followed by the texts for results and arguments.
// The row with a null name ends the table and must stay last, as the array carries no count. Names
// are matched as spelled, so the mixed capitals matter to scripts. GetTileSize and GetWaterSide
// share one function, so a change to it alters both. constinit makes the build fail if the table
// could not be filled at compile time, so it is ready before any start-up code runs.
constinit const ScriptEntry g_landscapeScriptEntries[] = {
    {"getHgtAtHfPoint", 0, bind::Method<&GetHgtAtHfPoint>, nullptr, "float height", "int x, int y", ""},
    {"setHgtAtHfPoint", 0, bind::Method<&SetHgtAtHfPoint>, nullptr, "void", "int x, int y, float height", ""},
    {"RecalcNormalMap", 0, bind::Method<&RecalcNormalMap>, nullptr, "int", "int x, int y, int sizeX, int sizeY", ""},
    {"RecalculateLighting", 0, bind::Method<&RecalculateLighting>, nullptr, "", "", ""},
    {"CalculateTangentW", 0, bind::Method<&CalculateTangentW>, nullptr, "", "", ""},
    {"GetLsSize", 0, bind::Method<&GetLsSize>, nullptr, "int", "", ""},
    {"GetTileSize", 0, bind::Method<&GetWaterSide>, nullptr, "int", "", ""},
    {"RefreshColorMapsVertexBuffers", 0, bind::Method<&RefreshColorMapsVertexBuffers>, nullptr, "void",
     "CVector pos, float radius", ""},
    {"GetLsHeight", 0, bind::Method<&GetLsHeight>, nullptr, "float", "float x, float z", ""},
    {"GetColorMapIndex", 0, bind::Method<&GetColorMapIndex>, nullptr, "int", "Vector pos", ""},
    {"ChangeDetailInColorMap", 0, bind::Method<&ChangeDetailInColorMap>, nullptr, "void",
     "int cmIndex, int detailIndex, TexHandle tex", ""},
    {"DrawTerrRadius", 0, bind::Method<&DrawTerrRadius>, nullptr, "void",
     "int type, Vector pos, float radius, float blendPortion, TexHandle tex, uint color, float power", ""},
    {"GetDetailMap", 0, &ScriptGetDetailMap, nullptr, "TexHandle", "uint colorMapIndex, uint detailIndex", ""},
    {"GetLandscapeColor", 0, bind::Method<&GetLandscapeColor>, nullptr, "uint", "Vector pos", ""},
    {"GetMaxDetail", 0, &ScriptGetMaxDetail, nullptr, "int DetailIndex, int Intesivity", "Vector pos", ""},
    {"AddGrassModel", 0, bind::Method<&AddGrassModel>, nullptr, "bool", "string, Vector2", ""},
    // The texts of these three stand in each other's places, as registered.
    {"RemoveGrassModel", 0, bind::Method<&RemoveGrassModel>, nullptr, "string", "void", ""},
    {"GetNumGrassModels", 0, bind::Method<&GetNumGrassModels>, nullptr, "int", "void", ""},
    {"GetGrassModelName", 0, bind::Method<&GetGrassModelName>, nullptr, "int", "string", ""},
    {"GetGrassModelLighting", 0, bind::Method<&GetGrassModelLighting>, nullptr, "vector", "int", ""},
    {"ChangeGrassModelLighting", 0, bind::Method<&ChangeGrassModelLighting>, nullptr, "void", "int, float, float", ""},
    {"AddGrassInstance", 0, bind::Method<&AddGrassInstance>, nullptr, "void",
     "Vector pos, float yaw, bool placeOnTerrain", ""},
    {"getGrassModelIdByName", 0, bind::Method<&GetGrassModelIdByName>, nullptr, "string", "numModel", ""},
    {"RemoveGrassRectangle", 0, bind::Method<&RemoveGrassRectangle>, nullptr, "void", " Min Max ", ""},
    {"GetWaterSide", 0, bind::Method<&GetWaterSide>, nullptr, "int", "", ""},
    {"getWaterHeight", 0, bind::Method<&GetWaterHeight>, nullptr, "float", "int x, int y", ""},
    {"setWaterHeight", 0, bind::Method<&SetWaterHeight>, nullptr, "void", "int x, int y, float value", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
