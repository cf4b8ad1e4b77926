// The container's rows of debug drawing, lights, visibility objects, node and decal files,
// screenshots, minimaps and light maps. Files named by scripts pass the script path fence first.
#include "ai/ContainerScript.h"

#include <cmath>
#include <cstdint>
#include <set>

#include "ai/Obj.h"
#include "ai/Path.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "core/Kernel.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/bake/GeometryImportFile.h"
#include "engine/scene/bake/LightBakeSelection.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"

namespace ai {

namespace {

namespace bind = tln::bind;

ScriptPathFence g_fence = nullptr;

constexpr float kTwoPi = 6.28318530717958647692f;

CVector Vec(lua_State* L, int index) { return bind::Arg<CVector>::Get(L, index); }
uint32_t Colour(lua_State* L, int index) { return static_cast<uint32_t>(tln::LuaToColor(L, index)); }
CStr Text(lua_State* L, int index) { return bind::Arg<CStr>::Get(L, index); }

float GroundHeight(float x, float z) {
  const tln::World* world = tln::GetClientWorld();
  const tln::Landscape* terrain = world ? world->GetLandscape() : nullptr;
  return terrain ? terrain->GetGroundHeight(x, z, -1, true) : 0.0f;
}

void GroundLine(const CVector& from, const CVector& to, float lift, uint32_t colour) {
  tln::DrawLine3D(CVector(from.x, GroundHeight(from.x, from.z) + lift, from.z),
                  CVector(to.x, GroundHeight(to.x, to.z) + lift, to.z), colour);
}

// The unit vectors a and b across the normal n, as the cone and the circle use them.
void Across(const CVector& normal, CVector& n, CVector& a, CVector& b) {
  n = normal;
  n.Normalize();
  const CVector u = std::fabs(n.z) >= 0.9999999f ? CVector(1.0f, 0.0f, 0.0f) : CVector(0.0f, 0.0f, 1.0f);
  a = CrossProduct(n, u);
  a.Normalize();
  b = CrossProduct(a, n);
  b.Normalize();
}

tln::SceneGraph* Scene() { return tln::GetSceneGraph(); }

// The file name at index when the fence lets the operation reach it; empty otherwise.
bool FencedName(lua_State* L, int index, const char* operation, CStr& name) {
  name = Text(L, index);
  return PassesScriptPathFence(name, operation);
}

}  // namespace

void SetScriptPathFence(ScriptPathFence fence) { g_fence = fence; }

bool PassesScriptPathFence(const CStr& name, const char* operation) {
  if (g_fence) return g_fence(name, operation);
  tln::KernelLog(".\\ai\\ObjContainer", __LINE__, (CStr("ObjContainer::") + CStr(operation) + CStr(" -- refused \"") + name +
               CStr("\": no script path fence is set")).c_str(), tln::kLogInfo);
  return false;
}

// Placeholder: on-screen text needs the window station's fonts, which this layer does not reach
// yet; the row reads its arguments and draws nothing.
int RowDebugText(lua_State*) { return 0; }

// One ground line per segment, start to end, 0.1 above the ground.
int RowDebugPath(lua_State* L) {
  const auto* path = static_cast<const Path*>(tln::GetScriptObject(L, 2, &Path::StaticClass()));
  if (!path) return 0;
  const uint32_t colour = Colour(L, 3);
  for (const PathSegment& s : path->GetSegments()) {
    GroundLine(CVector(s.start.x, 0.0f, s.start.z), CVector(s.end.x, 0.0f, s.end.z), 0.1f, colour);
  }
  return 0;
}

int RowDebugLine(lua_State* L) {
  tln::DrawLine3D(Vec(L, 2), Vec(L, 3), Colour(L, 4));
  return 0;
}

int RowDebugLine2D(lua_State* L) {
  const CVector p1 = Vec(L, 2);
  const CVector p2 = Vec(L, 3);
  tln::DrawLine2D(CVector2(p1.x, p1.y), CVector2(p2.x, p2.y), Colour(L, 4));
  return 0;
}

int RowDebugLineOnGround(lua_State* L) {
  GroundLine(Vec(L, 2), Vec(L, 3), 0.05f, Colour(L, 4));
  return 0;
}

int RowDebugCone(lua_State* L) {
  const CVector centre = Vec(L, 2);
  const float height = bind::Arg<float>::Get(L, 4);
  const float radius = bind::Arg<float>::Get(L, 5);
  const uint32_t colour = Colour(L, 6);
  CVector n, a, b;
  Across(Vec(L, 3), n, a, b);
  const CVector apex = centre + n * height;
  CVector previous = centre + b * radius;
  for (int i = 1; i <= 5; ++i) {
    const float t = static_cast<float>(i) * kTwoPi / 5.0f;
    CVector side = b * std::cos(t) + a * std::sin(t);
    side.Normalize();
    const CVector p = centre + side * radius;
    tln::DrawLine3D(p, previous, colour);
    tln::DrawLine3D(p, apex, colour);
    previous = p;
  }
  return 0;
}

int RowDebugCircle(lua_State* L) {
  const CVector centre = Vec(L, 2);
  const float radius = bind::Arg<float>::Get(L, 4);
  const uint32_t colour = Colour(L, 5);
  CVector n, a, b;
  Across(Vec(L, 3), n, a, b);
  CVector previous = centre + b * radius;
  for (int i = 1; i <= 40; ++i) {
    const float t = static_cast<float>(i) * kTwoPi / 40.0f;
    const CVector p = centre + (b * std::cos(t) + a * std::sin(t)) * radius;
    tln::DrawLine3D(p, previous, colour);
    previous = p;
  }
  return 0;
}

void DrawCircleOnGround(const CVector& centre, float radius, uint32_t colour) {
  CVector previous(centre.x + radius, centre.y, centre.z);
  for (int i = 1; i <= 40; ++i) {
    const float t = static_cast<float>(i) * kTwoPi / 40.0f;
    const CVector p(centre.x + radius * std::cos(t), centre.y, centre.z + radius * std::sin(t));
    GroundLine(p, previous, 0.05f, colour);
    previous = p;
  }
}

int RowDebugCircleOnGround(lua_State* L) {
  DrawCircleOnGround(Vec(L, 2), bind::Arg<float>::Get(L, 3), Colour(L, 4));
  return 0;
}

int RowGetLightModelInfo(lua_State* L) {
  lua_newtable(L);
  tln::DataServer* lights = tln::GetSceneDataServer(tln::kLightsServerPosition);
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (lights && lights->GetItemParam(bind::Arg<int>::Get(L, 2), 12308, values) > 0) {
    for (int i = 0; i < 3; ++i) {
      lua_pushnumber(L, values[i]);
      lua_rawseti(L, -2, i + 1);
    }
  }
  return 1;
}

int RowSetLightModelInfo(lua_State* L) {
  tln::DataServer* lights = tln::GetSceneDataServer(tln::kLightsServerPosition);
  float values[4] = {bind::Arg<float>::Get(L, 3), bind::Arg<float>::Get(L, 4), bind::Arg<float>::Get(L, 5), 0.0f};
  const bool valid = lights && lights->GetItemParam(bind::Arg<int>::Get(L, 2), 12308, values) > 0;
  return bind::Push(L, valid ? 1 : -1);
}

// The lights server keeps its types in memory; its save writes nothing and answers 1.
int RowSaveLightServer(lua_State* L) {
  return bind::Push(L, tln::GetSceneDataServer(tln::kLightsServerPosition) ? 1 : 0);
}

int RowCreateNewLightType(lua_State* L) {
  tln::DataServer* lights = tln::GetSceneDataServer(tln::kLightsServerPosition);
  const CStr name = Text(L, 2);
  const int handle = lights ? lights->AcquireItem(CStr("LIGHT") + name) : -1;
  if (handle < 0 || lights->RenameItem(handle, name) < 1) return bind::Push(L, -1);
  return bind::Push(L, handle);
}

// {0} unless the object's node answers all five light queries; then {1, type, colour, value,
// flicker, extra}.
int RowGetLightNodeProps(lua_State* L) {
  Obj* obj = bind::Arg<Obj*>::Get(L, 2);
  tln::SgNode* node = obj ? obj->GetNode() : nullptr;
  lua_newtable(L);
  int type = 0;
  int extra = 0;
  float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  CStr flicker;
  const bool all = node && node->GetParam(4358, &type) > 0 && node->GetParam(8448, colour) > 0 &&
                   node->GetParam(8449, value) > 0 && node->GetParam(8450, &flicker) > 0 &&
                   node->GetParam(8452, &extra) > 0;
  lua_pushnumber(L, all ? 1 : 0);
  lua_rawseti(L, -2, 1);
  if (all) {
    lua_pushnumber(L, type);
    lua_rawseti(L, -2, 2);
    bind::Push(L, CVector(colour[0], colour[1], colour[2]));
    lua_rawseti(L, -2, 3);
    lua_pushnumber(L, value[0]);
    lua_rawseti(L, -2, 4);
    lua_pushstring(L, flicker.c_str());
    lua_rawseti(L, -2, 5);
    lua_pushnumber(L, extra);
    lua_rawseti(L, -2, 6);
  }
  return 1;
}

int RowSetLightNodeProps(lua_State* L) {
  Obj* obj = bind::Arg<Obj*>::Get(L, 2);
  tln::SgNode* node = obj ? obj->GetNode() : nullptr;
  if (!node) return bind::Push(L, 0);
  const int type = bind::Arg<int>::Get(L, 3);
  const CVector v = Vec(L, 4);
  const float colour[4] = {v.x, v.y, v.z, 0.0f};
  const float value = bind::Arg<float>::Get(L, 5);
  const CStr name = Text(L, 6);
  const int extra = bind::Arg<int>::Get(L, 7);
  node->SetParam(0x1106, &type);
  node->SetParam(0x2100, colour);
  node->SetParam(0x2101, &value);
  node->SetParam(0x2102, name.c_str());
  node->SetParam(0x2104, &extra);
  return bind::Push(L, 1);
}

int RowCreateVisibilityObject(lua_State* L) {
  tln::SceneGraph* sg = Scene();
  const int kind = bind::Arg<int>::Get(L, 2);
  const bool known = kind == 1 || kind == 4 || kind == 8 || kind == 16 || kind == 32;
  if (!sg || !known) return bind::Push(L, -1);
  const CVector position = Vec(L, 3);
  const Quaternion rotation = bind::Arg<Quaternion>::Get(L, 4);
  const CVector size = Vec(L, 5);
  return bind::Push(L, sg->CreateVisibilityObject(kind, &position, &rotation, &size));
}

int RowRemoveVisibilityObject(lua_State* L) {
  tln::SceneGraph* sg = Scene();
  const int index = bind::Arg<int>::Get(L, 2);
  return bind::Push(L, sg && index >= 0 && sg->RemoveVisibilityObject(static_cast<unsigned>(index)));
}

int RowTransformVisibilityObject(lua_State* L) {
  tln::SceneGraph* sg = Scene();
  const int index = bind::Arg<int>::Get(L, 2);
  const CVector position = Vec(L, 3);
  const Quaternion rotation = bind::Arg<Quaternion>::Get(L, 4);
  const CVector size = Vec(L, 5);
  return bind::Push(L, sg && index >= 0 &&
                           sg->TransformVisibilityObject(static_cast<unsigned>(index), &position, &rotation, &size));
}

int RowSaveNodesToFile(lua_State* L) {
  CStr name;
  if (Scene() && FencedName(L, 2, "SaveNodesToFile", name)) Scene()->SaveNodeStates(name.c_str());
  return 0;
}

int RowLoadNodesFromFile(lua_State* L) {
  CStr name;
  if (Scene() && FencedName(L, 2, "LoadNodesFromFile", name)) Scene()->RestoreNodeStates(name.c_str());
  return 0;
}

// Placeholder: the scene graph keeps no map from saved node ids yet; there is nothing to empty.
int RowClearSaveLoadMap(lua_State*) { return 0; }

// The current world's decal list, to and from a fenced file.
tln::DecalList* Decals() {
  tln::World* world = tln::GetClientWorld();
  return world ? &world->GetDecals() : nullptr;
}
int RowSaveDecalsToFile(lua_State* L) {
  CStr name;
  tln::DecalList* decals = Decals();
  if (FencedName(L, 2, "SaveDecalsToFile", name) && decals) decals->Save(name);
  return 0;
}
int RowLoadDecalsFromFile(lua_State* L) {
  CStr name;
  tln::DecalList* decals = Decals();
  if (FencedName(L, 2, "LoadDecalsFromFile", name) && decals) decals->Load(name);
  return 0;
}

// Nodes are read from the table until an entry is no engine object; anything but a table is
// an empty selection. The level's geometry import file is written; the row answers 1.
int RowImportGeometryData(lua_State* L) {
  tln::LightBakeOptions options;
  options.flags = 2;
  options.bakeLandscape = 0;
  if (lua_istable(L, 2)) {
    for (int i = 1;; ++i) {
      lua_rawgeti(L, 2, i);
      tln::IScriptable* object = bind::Arg<tln::IScriptable*>::Get(L, -1);
      lua_pop(L, 1);
      if (!object) break;
      if (auto* model = dynamic_cast<tln::SgModelNode*>(object)) options.selection.insert(model);
    }
  }
  options.onlySelected = options.selection.empty() ? 0 : 1;
  options.processBonedModels = options.onlySelected;
  if (tln::SceneGraph* sg = tln::GetSceneGraph()) tln::WriteLevelGeometryImport(*sg, options);
  return bind::Push(L, 1);
}

int RowMakeScreenShot(lua_State* L) {
  CStr name;
  tln::IRenderer* renderer = tln::CurrentRenderer();
  tln::fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!renderer || !files || !FencedName(L, 2, "MakeScreenShot", name)) return 0;
  CStr real;
  files->GetRealPath(real, name);
  renderer->TakeScreenshot(real.c_str(), bind::Arg<int>::Get(L, 3), bind::Arg<int>::Get(L, 4));
  return 0;
}

// Placeholder: the world's minimap rendering has not landed; a fenced name draws nothing.
int RowMakeMiniMap(lua_State* L) {
  CStr name;
  FencedName(L, 2, "MakeMiniMap", name);
  return 0;
}

int RowRenderToCubeMap(lua_State*) { return 0; }

// The light-map bake of the current scene; an argument that is not a number counts as 2 (both
// occlusion and light maps).
int RowRenderLightMap(lua_State* L) {
  int k = 2;
  if (lua_isnumber(L, 2)) {
    // Only 1 and 2 choose; any other number (NaN and huge ones too) is a third choice.
    const double n = lua_tonumber(L, 2);
    k = n >= 1.0 && n < 3.0 ? static_cast<int>(n) : 0;
  }
  if (tln::SceneGraph* sg = tln::GetSceneGraph()) sg->BakeLightMaps(tln::ScriptLightBakeOptions(k));
  return 0;
}

}  // namespace ai
