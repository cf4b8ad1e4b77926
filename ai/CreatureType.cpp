/*
 * Tests where a unit of a given height and radius can move, and offers those tests to scripts.
 * Straight moves are judged by a trace through the scene's model nodes, where a script predicate
 * decides for each candidate whether it enters the hits and whether the trace ends. Capsule sweeps
 * and overlaps instead need a dummy object that scripts create; it is made on first use, held
 * through a script table, and removed with the type. Blocking hits pile up in a record shared by
 * successive move tests until the caller clears it.
 */
#include "ai/CreatureType.h"

#include <cmath>
#include <string>

#include "ai/Obj.h"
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

// Without a current graph the requested number is kept as it is, so a default type made then has
// ID 0.
int NewIdInCurrentGraph(int requested) { return g_PathGraph ? g_PathGraph->NewCreatureId(requested) : requested; }

}  // namespace

// The scene trace's question for each candidate node, answered by the type's predicate: two
// answers give (enters the hits, ends the trace); anything else is logged, and the node
// enters and ends the trace.
bool AskTracePredicate(int id, bool* accept, void* context) {
  const auto* predicate = static_cast<const tln::LuaFunction*>(context);
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  *accept = true;
  // The accept flag is already true here, so each failure path puts the node among the hits and
  // ends the trace. A missing or failing predicate therefore leans towards a blocked move, not a
  // free one.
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
  // A script's "return true, false" puts true at index 1 and false at index 0: the node enters the
  // hits and the trace goes on.
  return args.GetResult(0).ToBool();
}

namespace {

namespace bind = tln::bind;

const tln::Class* ParentScriptable() { return &tln::IScriptable::StaticClass(); }

CStr GetName(const CCreatureType& type) { return type.GetName(); }

// The ignore table at index; none for another value.
bool IgnoreArg(lua_State* L, int index, tln::Table& table) { return lua_istable(L, index) && table.FromStack(L, index); }

// Takes from, to and an optional ignore table at stack positions 2 to 4. A fourth argument that is
// no table means no hit is excused. Without a type as self, the script gets no value at all, not
// 0.
int RowSweepTesting(lua_State* L) {
  CCreatureType* type = tln::GetScriptSelf<CCreatureType>(L);
  if (!type) return 0;
  tln::Table ignore;
  const bool hasIgnore = IgnoreArg(L, 4, ignore);
  return bind::Push(L, type->MoveTest(bind::Arg<CVector>::Get(L, 2), bind::Arg<CVector>::Get(L, 3),
                                      hasIgnore ? &ignore : nullptr));
}

CVector StraightSweep(CCreatureType& type, const CVector& from, const CVector& to) { return type.SweepDown(from, to); }

// An argument that is not a function leaves the earlier predicate in force.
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
    // The stack holds the result, the key "Lines", the lines table and this slot's table, so -2 is
    // the lines table. Slots count from 0 and script keys from 1: slot 3 lands at key 4.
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

// "SweepTesting" and "RaySweep" share one row, so a change to it reaches scripts using either
// name. The entry with a null name closes the table and must stay last.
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

// The parent is passed as a function, not as an address fetched here, which lets constinit hold:
// the class is ready before any dynamic initialisation runs.
constinit tln::Class g_classCCreatureType =
    tln::MakeClass("CCreatureType", sizeof(CCreatureType), nullptr, &ParentScriptable, g_creatureTypeScriptEntries);
tln::Class& CCreatureType::StaticClass() { return g_classCCreatureType; }

CCreatureType::CCreatureType() : m_id(NewIdInCurrentGraph(0)), m_name("Noname") {}

CCreatureType::CCreatureType(const CStr& name, float height, float radius, int requestedId, const float* limits)
    : m_id(NewIdInCurrentGraph(requestedId)), m_name(name), m_height(height), m_radius(radius) {
  // A null array keeps the header's default limits; any other must hold at least kLimitCount
  // floats.
  if (limits) {
    for (int i = 0; i < kLimitCount; ++i) m_limits[i] = limits[i];
  }
}

CCreatureType::~CCreatureType() {
  // A dummy the scripts have already deleted reads as absent, so it is not removed a second time.
  if (!HasSweepDummy() || m_dummyScript.GetType() != tln::kArgTable) return;
  tln::Table script = m_dummyScript.GetTable();
  tln::FuncArgs args;
  args.AddArg(m_dummyScript);
  const int code = script.Invoke(CStr("Remove"), args);
  // A dummy script without a "Remove" function is accepted silently; other failures are logged,
  // since a destructor has no result to return.
  if (code != tln::kScriptSuccess && code != tln::kScriptNoSuchFunction) {
    if (tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr) {
      tln::LogScriptFailure(kSource, __LINE__, server->FormatError(code), tln::kLogError);
    }
  }
}

void CCreatureType::SetID(int id) {
  // The graph may hand back another number than the one asked for, so read GetID afterwards.
  if (id != m_id) m_id = NewIdInCurrentGraph(id);
}

float CCreatureType::GetParam(int index) const {
  // The cast also rejects negative indices: -1 becomes the largest unsigned value, which is not
  // below 6.
  return static_cast<unsigned>(index) < kLimitCount ? m_limits[index] : -1.0f;
}

void CCreatureType::SetParam(int index, float value) {
  if (static_cast<unsigned>(index) < kLimitCount) m_limits[index] = value;
}

void CCreatureType::SetTracePredicate(const tln::LuaFunction& predicate) {
  // An empty function does not clear the stored predicate; it can only be replaced by another.
  if (predicate.IsEmpty()) return;
  m_predicate = predicate;
}

Obj* CCreatureType::GetSweepDummy() const {
  if (m_dummyHolder.IsEmpty()) return nullptr;
  return const_cast<tln::Table&>(m_dummyHolder).GetByIndex(1).ToObject<Obj>();
}

bool CCreatureType::PrepareSweepDummy() {
  if (HasSweepDummy()) return false;
  const tln::FuncArg create = tln::FuncArg::Global(CStr("_testCreateObj"));
  if (create.GetType() != tln::kArgFunction) return false;
  tln::FuncArg prototype = tln::FuncArg::Global(CStr("Prot.SweepTestDummy"));
  // The creating function gets an empty table when the scripts define no prototype, so its
  // argument is a table either way.
  if (prototype.GetType() != tln::kArgTable) prototype.SetTable(tln::Table());
  tln::FuncArgs made;
  made.AddArg(prototype);
  const int code = create.GetFunction().Call(made);
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (code != tln::kScriptSuccess) {
    if (server) tln::LogScriptFailure(kSource, __LINE__, server->FormatError(code), tln::kLogError);
    return false;
  }
  // The first result sits last in the block.
  const int count = made.GetResultCount();
  // Results are stored in reverse: with three results, the script's first one is at index 2.
  const tln::FuncArg& first = made.GetResult(static_cast<unsigned>(count > 0 ? count - 1 : 0));
  Obj* dummy = first.GetType() == tln::kArgObject ? first.ToObject<Obj>() : nullptr;
  if (!dummy) return false;
  m_dummyHolder = tln::Table();
  m_dummyHolder.SetByIndex(1, first);
  // Cleared before the lookup, so that a failed "getObj" cannot leave the previous dummy's script
  // table paired with the new object.
  m_dummyScript.Clear();
  const tln::FuncArg lookup = tln::FuncArg::Global(CStr("getObj"));
  if (lookup.GetType() == tln::kArgFunction) {
    tln::FuncArgs found;
    found.AddArg(tln::FuncArg(dummy->GetId()));
    const int lookupCode = lookup.GetFunction().Call(found);
    if (lookupCode != tln::kScriptSuccess) {
      if (server) tln::LogScriptFailure(kSource, __LINE__, server->FormatError(lookupCode), tln::kLogError);
    } else if (found.GetResultCount() > 0) {
      m_dummyScript = found.GetResult(static_cast<unsigned>(found.GetResultCount() - 1));
    }
  }
  // SweepDown and TestBlocked move this activator before they query it, so it has to exist before
  // either uses the dummy.
  dummy->CreateActivator(1.0f);
  return true;
}

// Both ends are raised to the capsule's centre for the sweep, while the result is worked out from
// the unraised positions. With the default 0.5 by 0.5 size the lift is 0.5 * 0.5 + 0.5 = 0.75.
CVector CCreatureType::SweepDown(const CVector& from, const CVector& to) {
  if (!HasSweepDummy()) PrepareSweepDummy();
  Obj* dummy = GetSweepDummy();
  if (!dummy) return to;
  // The capsule's lowest point rests on the positions.
  const CVector lift(0.0f, m_height * 0.5f + m_radius, 0.0f);
  dummy->MoveActivator(from + lift);
  dummy->SweepCapsuleFromPoint(m_radius, m_height, from + lift, to + lift, dummy->GetSweepCollisionGroupName());
  float t = 1.0f;
  const int hits = dummy->GetSweepHitCount();
  for (int i = 0; i < hits; ++i) {
    const float f = dummy->GetSweepHitFraction(i);
    // Keeps the earliest stop and skips negative fractions. Hits at 0.6 and 0.25 give t = 0.25, so
    // a sweep from y = 10 to y = 2 stops at y = 8; with no hits t stays 1 and the result is the
    // end point.
    if (f >= 0.0f && f < t) t = f;
  }
  return from + (to - from) * t;
}

int CCreatureType::TestBlocked(float x, float y, float z) {
  if (!HasSweepDummy()) PrepareSweepDummy();
  Obj* dummy = GetSweepDummy();
  if (!dummy) return -1;
  // The position given is the capsule's lowest point, so the centre is raised just as in
  // SweepDown.
  const CVector at(x, y + m_height * 0.5f + m_radius, z);
  dummy->MoveActivator(at);
  dummy->IntersectCapsule(at, Quaternion(0.0f, 0.0f, 0.0f, 1.0f), m_radius, m_height);
  return dummy->GetIntersectionCount() >= 1 ? dummy->GetIntersectionObjId(0) : -1;
}

int CCreatureType::MoveTest(const CVector& from, const CVector& to, tln::Table* ignore) {
  const CVector lift(0.0f, 0.2f, 0.0f);
  const CVector start = from + lift;
  const CVector end = to + lift;
  m_debugLines[m_debugSlot].clear();
  std::vector<tln::TraceHit> hits;
  tln::World* world = tln::GetClientWorld();
  tln::SceneGraph* scene = world ? world->GetSceneGraph() : nullptr;
  // Without a client world or scene the hit list stays empty: the move counts as free, yet the
  // test is still counted.
  if (scene) {
    tln::ObjectSet<const tln::Class> classes;
    classes.Insert(&tln::SgModelNode::StaticClass());
    scene->TraceNodes(&start, &end, 0.0f, 0, classes, &hits, 0, &AskTracePredicate,
                      const_cast<tln::LuaFunction*>(&m_predicate), 0, 0);
  }
  ++m_count;
  CVector direction = end - start;
  const float length = direction.Length();
  // A move of zero length keeps a zero direction instead of dividing by zero, and its recorded
  // points fall on the start.
  if (length > 0.0f) direction = direction * (1.0f / length);
  int result = 1;
  for (const tln::TraceHit& hit : hits) {
    if (!hit.exact) continue;
    // Keys are object ids, and only nil means "not ignored": an entry such as [17] = false still
    // excuses object 17.
    if (ignore && !ignore->Get(tln::FuncArg(hit.id)).IsNil()) continue;
    // The loop goes on after the first blocker, so every blocking hit of this trace is recorded,
    // with id and point at the same index in the two lists.
    result = 0;
    m_collisionIds.push_back(hit.id);
    // The direction has unit length, so the distance is in world units: moving from (0, 0, 0) to
    // (4, 0, 0) with a hit at 1.5 records (1.5, 0.2, 0).
    m_collisionPoints.push_back(start + direction * hit.distance);
  }
  // The slots form a ring: after slot 9 comes slot 0, which the next test clears before use.
  m_debugSlot = (m_debugSlot + 1) % kDebugSlots;
  return result;
}

}  // namespace ai
