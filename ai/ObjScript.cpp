#include "ai/ObjScript.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <new>
#include <vector>

#include "ai/AIScriptClass.h"
#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/ToleranceTable.h"
#include "ai/Obj.h"
#include "ai/ObjBlend.h"
#include "ai/ObjContainer.h"
#include "ai/ObjectGrid.h"
#include "ai/ScriptArgs.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicMaterial.h"

namespace ai {
namespace {

namespace bind = tln::bind;

// A row whose receiver is absent gives the neutral result: Neutral's value, or nothing for a
// row that returns none.
template <auto F, auto Neutral>
int WithNeutral(lua_State* L) {
  if (!tln::GetScriptSelf<Obj>(L)) return bind::Push(L, Neutral());
  return bind::Method<F>(L);
}
CVector NoVector() { return CVector(0.0f, 0.0f, 0.0f); }
bool NoBool() { return false; }
int NoId() { return -1; }
tln::Object* NoObject() { return nullptr; }

// Release deletes the object; its script value then names none, so later calls see no
// receiver.
void Release(Obj& obj) { delete &obj; }
tln::Object* GetNode(const Obj& obj) { return obj.GetNode(); }

// The effect node's name, or nil when none was made.
int RowAddEffect(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  const CStr name = self ? self->AddEffect(bind::Arg<CStr>::Get(L, 2), bind::Arg<CStr>::Get(L, 3)) : CStr();
  if (name.IsEmpty()) {
    lua_pushnil(L);
  } else {
    lua_pushstring(L, name.c_str());
  }
  return 1;
}

// Whether the container knows a game object of that id; no visibility test.
bool IsObjVisible(const Obj&, int objId) {
  return g_ObjContainerInstance && g_ObjContainerInstance->GetObjById(objId) != nullptr;
}
tln::Object* GetNodeChildByName(const Obj& obj, const CStr& name) { return obj.GetNodeChildByName(name); }
// Rows that take the object and change nothing.
void Nothing(const Obj&) {}
void Destruct(const Obj&, const CVector&, const CVector&, float, float) {}

int RowSelectNodeColored(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  self->SelectNodeColored(bind::Arg<CStr>::Get(L, 2), static_cast<float>(lua_tonumber(L, 3)),
                          static_cast<unsigned>(tln::LuaToColor(L, 4)));
  return 0;
}

// ---- the container's row ----

int RowCreateKernelObj(lua_State* L) {
  Obj* obj = new (std::nothrow) Obj();
  const int top = lua_gettop(L);
  if (obj) obj->PushToScript(L);
  if (lua_gettop(L) == top) {
    delete obj;
    lua_pushnil(L);
  }
  return 1;
}

// ---- the container's clock, players, tolerances and colours ----

int RowGetCurrentFrame(lua_State* L) {
  lua_pushnumber(L, static_cast<uint32_t>(GetCommandLog().GetCurrentFrame()));
  return 1;
}

int RowSetPlayerInfo(lua_State* L) {
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) {
    self->playerId = IntArg(L, 2);
    self->playerBelong = IntArg(L, 3);
  }
  return 0;
}

int RowSetTolerance(lua_State* L) {
  if (g_ToleranceTable) g_ToleranceTable->SetTolerance(IntArg(L, 2), IntArg(L, 3), static_cast<float>(lua_tonumber(L, 4)));
  return 0;
}

int RowGetTolerance(lua_State* L) {
  lua_pushnumber(L, g_ToleranceTable ? g_ToleranceTable->GetTolerance(IntArg(L, 2), IntArg(L, 3)) : 0.0f);
  return 1;
}

int RowSetGameTime(lua_State* L) {
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) {
    self->clock.SetDate(IntArg(L, 2), IntArg(L, 3), IntArg(L, 4), IntArg(L, 5), IntArg(L, 6));
  }
  return 0;
}

int RowPauseGameTime(lua_State* L) {
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) self->clockPaused = true;
  return 0;
}

int RowUnpauseGameTime(lua_State* L) {
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) self->clockPaused = false;
  return 0;
}

// The global GetHeight without its argument checks.
int RowGetHeight(lua_State* L) {
  const tln::World* world = tln::GetClientWorld();
  const tln::Landscape* terrain = world ? world->GetLandscape() : nullptr;
  const float x = static_cast<float>(lua_tonumber(L, 2));
  const float z = static_cast<float>(lua_tonumber(L, 3));
  lua_pushnumber(L, terrain ? terrain->GetGroundHeight(x, z, -1, true) : 0.0f);
  return 1;
}

int RowCreateNewToleranceTable(lua_State* L) {
  if (g_ToleranceTable) g_ToleranceTable->Init(IntArg(L, 2), IntArg(L, 3), IntArg(L, 4));
  return 0;
}

int RowSetMapConstraint(lua_State*) { return 0; }

// Each byte of the two colours blended on its own.
int RowColorSmooth(lua_State* L) {
  const auto a = static_cast<uint32_t>(tln::LuaToColor(L, 2));
  const auto b = static_cast<uint32_t>(tln::LuaToColor(L, 3));
  const double t = std::clamp(lua_tonumber(L, 4), 0.0, 1.0);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double x = (a >> shift) & 0xFFu;
    const double y = (b >> shift) & 0xFFu;
    out |= static_cast<uint32_t>(std::clamp(x + (y - x) * t, 0.0, 255.0)) << shift;
  }
  lua_pushnumber(L, out);
  return 1;
}

// ---- the container's physics rows ----

// A text argument, empty when it is none.
CStr TextArg(lua_State* L, int index) {
  const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
  return CStr(text ? text : "");
}

// AddPhysicMaterial(name, properties): the material with the game's defaults, then the
// properties table's numbers over them; false when the engine makes none.
int RowAddPhysicMaterial(lua_State* L) {
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  tln::IPhysicMaterial* material = physics ? physics->CreateMaterial(TextArg(L, 2).c_str()) : nullptr;
  if (material) {
    material->SetStaticFriction(0.9f);
    material->SetDynamicFriction(0.9f);
    material->SetRestitution(0.1f);
    material->SetDensity(1000.0f);
    using Setter = void (tln::IPhysicMaterial::*)(float);
    const struct {
      const char* key;
      Setter set;
    } keys[] = {{"staticFriction", &tln::IPhysicMaterial::SetStaticFriction},
                {"dynamicFriction", &tln::IPhysicMaterial::SetDynamicFriction},
                {"restitution", &tln::IPhysicMaterial::SetRestitution},
                {"density", &tln::IPhysicMaterial::SetDensity}};
    for (const auto& k : keys) {
      if (!lua_istable(L, 3)) break;
      lua_pushstring(L, k.key);
      lua_gettable(L, 3);
      if (lua_type(L, -1) == LUA_TNUMBER) (material->*k.set)(static_cast<float>(lua_tonumber(L, -1)));
      lua_pop(L, 1);
    }
  }
  lua_pushboolean(L, material != nullptr);
  return 1;
}

int RowRemovePhysicMaterial(lua_State* L) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ReleaseMaterialByName(TextArg(L, 2).c_str());
  return 0;
}

int RowAddPhysicCollisionGroup(lua_State* L) {
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  lua_pushboolean(L, physics && physics->CreateCollisionGroup(TextArg(L, 2).c_str()) != nullptr);
  return 1;
}

int RowAddPhysicCollidingGroupPair(lua_State* L) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) {
    physics->SetGroupsCollide(TextArg(L, 2).c_str(), TextArg(L, 3).c_str());
  }
  return 0;
}

int RowRemoveAllPhysicCollisionGroups(lua_State*) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ReleaseAllCollisionGroups();
  return 0;
}

int RowStartPhysicLoading(lua_State*) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ClearLoadedNames();
  return 0;
}

int RowEndPhysicLoading(lua_State*) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ResetLoadedNames();
  return 0;
}

// ---- GetIntersectedObjects ----

// The integer keys of the table at index, ascending.
std::vector<double> IntegerKeys(lua_State* L, int index) {
  std::vector<double> keys;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TNUMBER) continue;
    const double key = lua_tonumber(L, -1);
    if (std::isfinite(key) && std::trunc(key) == key) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The classes the filter at index names under its integer keys; false when it has none.
bool FilterClasses(lua_State* L, int index, std::vector<const AIScriptClass*>& out) {
  const std::vector<double> keys = IntegerKeys(L, index);
  for (double key : keys) {
    lua_pushnumber(L, key);
    lua_rawget(L, index);
    if (lua_type(L, -1) == LUA_TSTRING) {
      if (const AIScriptClass* cls = GetAIScriptClass(CStr(lua_tostring(L, -1)))) out.push_back(cls);
    }
    lua_pop(L, 1);
  }
  return !keys.empty();
}

}  // namespace

int ScriptGetIntersectedObjects(lua_State* L) {
  const int n = lua_gettop(L);
  // Wrong arguments give the caller no values.
  if (n < 2 || n > 4 || !tln::ToCVector(L, 1) || lua_type(L, 2) != LUA_TNUMBER) return 0;
  const CVector pos = *tln::ToCVector(L, 1);
  const float radius = static_cast<float>(lua_tonumber(L, 2));
  bool ring = false;
  int filter = 0;
  if (n == 4) {
    if (lua_type(L, 3) != LUA_TNUMBER || !lua_istable(L, 4)) return 0;
    ring = true;
    filter = 4;
  } else if (n == 3) {
    if (lua_type(L, 3) == LUA_TNUMBER) {
      ring = true;
    } else if (lua_istable(L, 3)) {
      filter = 3;
    } else {
      return 0;
    }
  }
  ObjectGrid::ObjectList found;
  if (ObjectGrid* grid = ObjectGrid::GetInstance()) {
    if (ring) {
      grid->CollectObjectsInRing(found, pos, radius, static_cast<float>(lua_tonumber(L, 3)));
    } else {
      grid->CollectObjectsInSphere(found, pos, radius);
    }
  }
  std::vector<const AIScriptClass*> classes;
  const bool filtered = filter != 0 && FilterClasses(L, filter, classes);
  lua_newtable(L);
  const int result = lua_gettop(L);
  for (Obj* obj : found) {
    if (filtered && !IsObjOfAnyScriptClass(obj, classes)) continue;
    lua_pushnumber(L, obj->GetId());
    obj->PushToScript(L);
    if (lua_gettop(L) == result + 2) {
      lua_rawset(L, result);
    } else {
      lua_settop(L, result);
    }
  }
  return 1;
}

int ScriptGetHeight(lua_State* L) {
  // Numbers only: a numeric text is refused, as is any other count.
  if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TNUMBER) return 0;
  const float x = static_cast<float>(lua_tonumber(L, 1));
  const float z = static_cast<float>(lua_tonumber(L, 2));
  // Without a world or terrain the ground is 0, as outside a heightfield.
  const tln::World* world = tln::GetClientWorld();
  const tln::Landscape* terrain = world ? world->GetLandscape() : nullptr;
  lua_pushnumber(L, terrain ? terrain->GetGroundHeight(x, z, -1, true) : 0.0f);
  return 1;
}

void RegisterObjScriptFunctions(tln::ScriptServer& server) {
  server.RegisterFunction(&ScriptGetIntersectedObjects, "GetIntersectedObjects", "Table of obj ptrs",
                          "CVector Pos, float Radius[, float OuterRadius]", "Register ScriptClass");
  server.RegisterFunction(&ScriptGetHeight, "GetHeight", "float y", "float x, float z", "Return Height of Landscape");
}

// In the order of registration; the texts are the console's help. (Placeholder: the other
// rows of the class (bones, animation, blend tree, physics probes, linked objects, mesh-linked
// effects, debug drawing) land with the object's script API.)
const tln::ScriptEntry g_objScriptEntries[] = {
    {"CreateEmptyNode", 0, bind::Method<&Obj::CreateEmptyNode>, nullptr, "void", "", ""},
    {"SetModelNode", 0, WithNeutral<&Obj::SetModelNode, &NoVector>, nullptr, "CVector", "CStr ModelName", ""},
    {"FindLoadedNodeByPtr", 0, WithNeutral<&Obj::FindLoadedNodeByPtr, &NoVector>, nullptr, "CVector", "int ptr", ""},
    {"Release", 0, bind::Method<&Release>, nullptr, "void", "", ""},
    {"HasNode", 0, WithNeutral<&Obj::HasNode, &NoBool>, nullptr, "bool", "void", ""},
    {"TransferParamsToSceneGraphNode", 0, bind::Method<&Obj::TransferParamsToSceneGraphNode>, nullptr, "void",
     "CVector pos, Quaternion quat, CVector scale, bool ForcedMoved", ""},
    {"HideNode", 0, bind::Method<&Obj::HideNode>, nullptr, "void", "void", "Hide unit node"},
    {"ShowNode", 0, bind::Method<&Obj::ShowNode>, nullptr, "void", "void", "Show unit node"},
    {"DeleteNode", 0, bind::Method<&Obj::DeleteNode>, nullptr, "void", "void", "delete node"},
    {"IsHiddenNode", 0, WithNeutral<&Obj::IsHiddenNode, &NoBool>, nullptr, "bool", "void", "Return node status"},
    {"AllocateByBoundCube", 0, bind::Method<&Obj::AllocateByBoundCube>, nullptr, "void", "CVector Pos, float radius",
     ""},
    {"Deallocate", 0, bind::Method<&Obj::Deallocate>, nullptr, "void", "void", ""},
    {"AddEffect", 0, &RowAddEffect, nullptr, "void", "const CStr& EffectName, const CStr& EffectNodeName", ""},
    {"RemoveEffect", 0, bind::Method<&Obj::RemoveEffect>, nullptr, "void",
     "const CStr& EffectNodeName, bool removeImmediate", ""},
    {"StopEmittingEffect", 0, bind::Method<&Obj::StopEmittingEffect>, nullptr, "void", "const CStr& EffectNodeName",
     ""},
    {"StartPhysic", 0, bind::Method<&Nothing>, nullptr, "void", "void", ""},
    {"Destruct", 0, bind::Method<&Destruct>, nullptr, "void", "CVector Pos, CVector Velocity, float Radius, float Time",
     ""},
    {"IsObjVisible", 0, WithNeutral<&IsObjVisible, &NoBool>, nullptr, "bool", "ObjId Id", ""},
    {"GetBoundBox", 0, WithNeutral<&Obj::GetBoundBox, &NoVector>, nullptr, "CVector", "", ""},
    {"SetBelong", 0, bind::Method<&Obj::SetBelong>, nullptr, "void", "int", "Set belong for use in minimap and etc."},
    {"SetAliveStatus", 0, bind::Method<&Obj::SetAliveStatus>, nullptr, "void", "bool",
     "Set unit alive status for use in minimap"},
    {"SetId", 0, bind::Method<&Obj::SetId>, nullptr, "void", "int", "Set id for use in command manager"},
    {"GetId", 0, WithNeutral<&Obj::GetId, &NoId>, nullptr, "int", "void", "Get id"},
    {"SelectNodeColored", 0, &RowSelectNodeColored, nullptr, "void", "CStr SelectionEffect, float Radius, color", ""},
    {"SelectNode", 0, bind::Method<&Obj::SelectNode>, nullptr, "void", "CStr SelectionEffect, float Radius", ""},
    {"DeselectNode", 0, bind::Method<&Obj::DeselectNode>, nullptr, "void", "void", ""},
    {"GetNode", 0, WithNeutral<&GetNode, &NoObject>, nullptr, "Object", "", "returns node"},
    {"GetNodeChildByName", 0, WithNeutral<&GetNodeChildByName, &NoObject>, nullptr, "void", "CStr ChildNodeName",
     "return child Node by name"},
    {"SetStartProperties", 0, bind::Method<&Obj::SetStartProperties>, nullptr, "void",
     "CStr ClassName, float radius, CVector Pos, Quaternion quat, CVector Scale, CVector BoundBox, CVector "
     "Displacement",
     ""},
    {"SetBoundBox", 0, bind::Method<&Obj::SetBoundBox>, nullptr, "void", "CVector bbox", ""},
    {"SetDirection", 0, bind::Method<&Obj::SetDirection>, nullptr, "void", "CVector direction", ""},
    {"AddToTraceArray", 0, bind::Method<&Nothing>, nullptr, "void", "", ""},
    {"RemoveFromTraceArray", 0, bind::Method<&Nothing>, nullptr, "void", "", ""},
    {"ClearTraceArray", 0, bind::Method<&Nothing>, nullptr, "void", "", ""},
    {"SetAnimation", 0, bind::Method<&Obj::SetAnimation>, nullptr, "void", "CStr name, bool immediate, bool flag", ""},
    {"GetBoneAbsPos", 0, WithNeutral<&Obj::GetBoneAbsPos, &NoVector>, nullptr, "CVector", "CStr name", ""},
    {"CreateBlendMask", 0, &RowCreateBlendMask, nullptr, "void", "CStr", ""},
    {"DeleteBlendMask", 0, &RowDeleteBlendMask, nullptr, "void", "cAnimationBlendMask *", ""},
    {"CreateBlendNode", 0, &RowCreateBlendNode, nullptr, "void", "CStr", ""},
    {"DeleteBlendNode", 0, &RowDeleteBlendNode, nullptr, "void", "cAnimationBlendNode *", ""},
    {"DeleteBlendNodeAndChildren", 0, &RowDeleteBlendNodeAndChildren, nullptr, "void", "cAnimationBlendNode *", ""},
    {"SetCurrentRootBlendNode", 0, &RowSetCurrentRootBlendNode, nullptr, "void", "cAnimationBlendNode *", ""},
    {"GetCurrentRootBlendNode", 0, &RowGetCurrentRootBlendNode, nullptr, "cAnimationBlender", "void", ""},
    {"UpdateRootBlendNode", 0, &RowUpdateRootBlendNode, nullptr, "void", "float dt", ""},
    {"CalculateRootMove", 0, &RowCalculateRootMove, nullptr, "CVector", "void", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// (Placeholder: the container's rows 17 on, but for the physics loading pair, land with the
// rest of its script API.)
const tln::ScriptEntry g_objContainerScriptEntries[] = {
    {"GetCurrentFrame", 0, &RowGetCurrentFrame, nullptr, "void", "int", "Get current frame from Command Manager"},
    {"SetPlayerInfo", 0, &RowSetPlayerInfo, nullptr, "void", "int playerId, int playerBelong",
     "set player belong for use in minimap, etc."},
    {"SetTolerance", 0, &RowSetTolerance, nullptr, "void", "int PlayerID1, int PlayerID2, float Tolerance", ""},
    {"GetTolerance", 0, &RowGetTolerance, nullptr, "float", "int PlayerID1, int PlayerID2", ""},
    {"SetGameTime", 0, &RowSetGameTime, nullptr, "void", "int hour, int minute, int day, int month, int year",
     "Sets game time"},
    {"PauseGameTime", 0, &RowPauseGameTime, nullptr, "void", "", "pause game time"},
    {"UnpauseGameTime", 0, &RowUnpauseGameTime, nullptr, "void", "", "resume game time"},
    {"GetHeight", 0, &RowGetHeight, nullptr, "float", "float x, float z", "Get height at point"},
    {"CreateKernelObj", 0, &RowCreateKernelObj, nullptr, "Obj*", "", ""},
    {"CreateNewToleranceTable", 0, &RowCreateNewToleranceTable, nullptr, "", "int minBelong, int maxBelong, int defaultTolerance", ""},
    {"SetMapConstraint", 0, &RowSetMapConstraint, nullptr, "", "int minBelong, int maxBelong, int defaultTolerance", ""},
    {"ColorSmooth", 0, &RowColorSmooth, nullptr, "uint", "uint color1, uint color2, float value", ""},
    {"AddPhysicMaterial", 0, &RowAddPhysicMaterial, nullptr, "bool", "CStr materialName, Table properties", ""},
    {"RemovePhysicMaterial", 0, &RowRemovePhysicMaterial, nullptr, "void", "CStr materialName", ""},
    {"AddPhysicCollisionGroup", 0, &RowAddPhysicCollisionGroup, nullptr, "bool", "CStr groupName", ""},
    {"AddPhysicCollidingGroupPair", 0, &RowAddPhysicCollidingGroupPair, nullptr, "void",
     "CStr groupName1, CStr groupName2", ""},
    {"RemoveAllPhysicCollisionGroups", 0, &RowRemoveAllPhysicCollisionGroups, nullptr, "void", "void", ""},
    {"StartPhysicLoading", 0, &RowStartPhysicLoading, nullptr, "void", "void", ""},
    {"EndPhysicLoading", 0, &RowEndPhysicLoading, nullptr, "void", "void", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace ai
