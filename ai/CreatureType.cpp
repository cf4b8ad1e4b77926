#include "ai/CreatureType.h"

#include <cmath>
#include <string>

#include "ai/PathGraph.h"
#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/script/Binder.h"
#include "engine/script/ErrorRepeats.h"
#include "engine/script/ScriptServer.h"
#include "engine/world/World.h"
#include "engine/script/lua/lua.h"

namespace ai {

namespace {

constexpr const char* kSource = "CreatureType.cpp";

CStr Num(int value) { return CStr(std::to_string(value).c_str()); }

int NewIdInCurrentGraph(int requested) { return g_PathGraph ? g_PathGraph->NewCreatureId(requested) : requested; }

}  // namespace

// The scene trace's question for each candidate node, answered by the type's predicate: two
// answers give (enters the hits, ends the trace); anything else is logged, and the node
// enters and ends the trace.
bool AskTracePredicate(int id, bool* accept, void* context) {
  const auto* predicate = static_cast<const tln::LuaFunction*>(context);
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  *accept = true;
  if (!predicate || predicate->IsEmpty() || !server) {
    tln::LogScriptFailure(kSource, __LINE__, CStr("Error: no trace predicate for the node of object ") + Num(id),
                          tln::kLogError);
    return true;
  }
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(id));
  const int code = predicate->Call(args);
  if (code != tln::kScriptSuccess) {
    tln::LogScriptFailure(kSource, __LINE__, server->FormatError(code), tln::kLogError);
    return true;
  }
  if (args.GetResultCount() != 2) {
    tln::LogScriptFailure(kSource, __LINE__,
                          CStr("Error: the trace predicate gave ") + Num(args.GetResultCount()) +
                              CStr(" answers for object ") + Num(id) + CStr(", not 2"),
                          tln::kLogError);
    return true;
  }
  // The results come last value first.
  *accept = args.GetResult(1).ToBool();
  return args.GetResult(0).ToBool();
}

namespace {

namespace bind = tln::bind;

const tln::Class* ParentScriptable() { return &tln::IScriptable::StaticClass(); }

CStr GetName(const CCreatureType& type) { return type.GetName(); }

// The ignore table at index; none for another value.
bool IgnoreArg(lua_State* L, int index, tln::Table& table) { return lua_istable(L, index) && table.FromStack(L, index); }

int RowSweepTesting(lua_State* L) {
  CCreatureType* type = tln::GetScriptSelf<CCreatureType>(L);
  if (!type) return 0;
  tln::Table ignore;
  const bool hasIgnore = IgnoreArg(L, 4, ignore);
  return bind::Push(L, type->MoveTest(bind::Arg<CVector>::Get(L, 2), bind::Arg<CVector>::Get(L, 3),
                                      hasIgnore ? &ignore : nullptr));
}

CVector StraightSweep(const CCreatureType& type, const CVector& from, const CVector& to) {
  return type.SweepDown(from, to);
}

int RowSetRaySweepPredicate(lua_State* L) {
  CCreatureType* type = tln::GetScriptSelf<CCreatureType>(L);
  tln::LuaFunction predicate;
  if (type && lua_type(L, 2) == LUA_TFUNCTION && predicate.FromStack(L, 2)) type->SetTracePredicate(predicate);
  return 0;
}

// {Lines = {[slot + 1] = {points}}, Count = move tests, Frame = frame}.
int RowGetRaySweepDebugInfo(lua_State* L) {
  CCreatureType* type = tln::GetScriptSelf<CCreatureType>(L);
  lua_newtable(L);
  if (!type) return 1;
  lua_pushstring(L, "Lines");
  lua_newtable(L);
  for (int slot = 0; slot < CCreatureType::kDebugSlots; ++slot) {
    const std::vector<CVector>& points = type->GetDebugLines(slot);
    if (points.empty()) continue;
    lua_newtable(L);
    int key = 0;
    for (const CVector& p : points) {
      bind::Push(L, p);
      lua_rawseti(L, -2, ++key);
    }
    lua_rawseti(L, -2, slot + 1);
  }
  lua_rawset(L, -3);
  lua_pushstring(L, "Count");
  lua_pushnumber(L, type->GetMoveTestCount());
  lua_rawset(L, -3);
  lua_pushstring(L, "Frame");
  lua_pushnumber(L, type->GetFrame());
  lua_rawset(L, -3);
  return 1;
}

const tln::ScriptEntry g_creatureTypeScriptEntries[] = {
    {"GetName", 0, bind::Method<&GetName>, nullptr, "", "", ""},
    {"GetHeight", 0, bind::Method<&CCreatureType::GetHeight>, nullptr, "", "", ""},
    {"GetRadius", 0, bind::Method<&CCreatureType::GetRadius>, nullptr, "", "", ""},
    {"GetID", 0, bind::Method<&CCreatureType::GetID>, nullptr, "", "", ""},
    {"GetParam", 0, bind::Method<&CCreatureType::GetParam>, nullptr, "", "", ""},
    {"SetName", 0, bind::Method<&CCreatureType::SetName>, nullptr, "", "", ""},
    {"SetHeight", 0, bind::Method<&CCreatureType::SetHeight>, nullptr, "", "", ""},
    {"SetRadius", 0, bind::Method<&CCreatureType::SetRadius>, nullptr, "", "", ""},
    {"SetID", 0, bind::Method<&CCreatureType::SetID>, nullptr, "", "", ""},
    {"SetParam", 0, bind::Method<&CCreatureType::SetParam>, nullptr, "", "", ""},
    {"SweepTesting", 0, &RowSweepTesting, nullptr, "", "", ""},
    {"StraightSweep", 0, bind::Method<&StraightSweep>, nullptr, "", "", ""},
    {"RaySweep", 0, &RowSweepTesting, nullptr, "", "", ""},
    {"GetRaySweepDebugInfo", 0, &RowGetRaySweepDebugInfo, nullptr, "", "", ""},
    {"SetRaySweepPredicate", 0, &RowSetRaySweepPredicate, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

constinit tln::Class g_classCCreatureType =
    tln::MakeClass("CCreatureType", sizeof(CCreatureType), nullptr, &ParentScriptable, g_creatureTypeScriptEntries);
tln::Class& CCreatureType::StaticClass() { return g_classCCreatureType; }

CCreatureType::CCreatureType() : m_id(NewIdInCurrentGraph(0)), m_name("Noname") {}

CCreatureType::CCreatureType(const CStr& name, float height, float radius, int requestedId, const float* limits)
    : m_id(NewIdInCurrentGraph(requestedId)), m_name(name), m_height(height), m_radius(radius) {
  if (limits) {
    for (int i = 0; i < kLimitCount; ++i) m_limits[i] = limits[i];
  }
}

void CCreatureType::SetID(int id) {
  if (id != m_id) m_id = NewIdInCurrentGraph(id);
}

float CCreatureType::GetParam(int index) const {
  return static_cast<unsigned>(index) < kLimitCount ? m_limits[index] : -1.0f;
}

void CCreatureType::SetParam(int index, float value) {
  if (static_cast<unsigned>(index) < kLimitCount) m_limits[index] = value;
}

void CCreatureType::SetTracePredicate(const tln::LuaFunction& predicate) {
  if (predicate.IsEmpty()) return;
  m_predicate = predicate;
}

int CCreatureType::MoveTest(const CVector& from, const CVector& to, tln::Table* ignore) {
  const CVector lift(0.0f, 0.2f, 0.0f);
  const CVector start = from + lift;
  const CVector end = to + lift;
  m_debugLines[m_debugSlot].clear();
  std::vector<tln::TraceHit> hits;
  tln::World* world = tln::GetClientWorld();
  tln::SceneGraph* scene = world ? world->GetSceneGraph() : nullptr;
  if (scene) {
    tln::ObjectSet<const tln::Class> classes;
    classes.Insert(&tln::SgModelNode::StaticClass());
    scene->TraceNodes(&start, &end, 0.0f, 0, classes, &hits, 0, &AskTracePredicate,
                      const_cast<tln::LuaFunction*>(&m_predicate), 0, 0);
  }
  ++m_count;
  CVector direction = end - start;
  const float length = direction.Length();
  if (length > 0.0f) direction = direction * (1.0f / length);
  int result = 1;
  for (const tln::TraceHit& hit : hits) {
    if (!hit.exact) continue;
    if (ignore && !ignore->Get(tln::FuncArg(hit.id)).IsNil()) continue;
    result = 0;
    m_collisionIds.push_back(hit.id);
    m_collisionPoints.push_back(start + direction * hit.distance);
  }
  m_debugSlot = (m_debugSlot + 1) % kDebugSlots;
  return result;
}

}  // namespace ai
