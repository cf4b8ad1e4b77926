#include "ai/CreatureType.h"

#include <cmath>
#include <string>

#include "ai/PathGraph.h"
#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/script/ErrorRepeats.h"
#include "engine/script/ScriptServer.h"
#include "engine/world/World.h"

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
