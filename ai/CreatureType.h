#pragma once
// A kind of unit for path finding: name and ID, the capsule's height and radius, six jump and
// fall limits, and the move test that decides along which straight lines such a unit can move
// (a trace through the scene's model nodes). The path graph owns its types; scripts reach one
// as the script class "CCreatureType" and cannot make one.
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"

namespace ai {

class Obj;

class CCreatureType : public tln::IScriptable {
 public:
  TLN_DECLARE_CLASS()
  enum Limit { MIN_JUMP_HEIGHT, MAX_JUMP_HEIGHT, MIN_JUMP_LENGTH, MAX_JUMP_LENGTH, MIN_FALL_HEIGHT, MAX_FALL_HEIGHT };
  static constexpr int kLimitCount = 6;
  static constexpr int kDebugSlots = 10;

  // The default type: ID NewCreatureId(0) of the current graph, "Noname", size 0.5 by 0.5.
  CCreatureType();
  // A type as the graph adds one: the ID is made unique among the current graph's types.
  CCreatureType(const CStr& name, float height, float radius, int requestedId, const float* limits);
  // The dummy goes through its script object's "Remove".
  ~CCreatureType() override;
  CCreatureType(const CCreatureType&) = delete;
  CCreatureType& operator=(const CCreatureType&) = delete;

  int GetID() const { return m_id; }
  // Keeps the ID when equal, else takes the current graph's NewCreatureId(id).
  void SetID(int id);
  // Stored as given (the creatures file's IDs are not made unique).
  void SetRawID(int id) { m_id = id; }
  const CStr& GetName() const { return m_name; }
  void SetName(const CStr& name) { m_name = name; }
  float GetHeight() const { return m_height; }
  void SetHeight(float height) { m_height = height; }
  float GetRadius() const { return m_radius; }
  void SetRadius(float radius) { m_radius = radius; }
  // -1 for an index outside 0 .. 5; writes there are ignored.
  float GetParam(int index) const;
  void SetParam(int index, float value);

  // Where the capsule swept from -> to stops, swept with the sweep dummy's activator; without
  // one nothing stops it: to.
  CVector SweepDown(const CVector& from, const CVector& to);
  // The id of the first object the capsule standing at the position overlaps; -1 for none and
  // without the dummy's activator.
  int TestBlocked(float x, float y, float z);
  // Whether the sweep dummy is there (an AI object deleted since counts as none).
  bool HasSweepDummy() const { return GetSweepDummy() != nullptr; }
  Obj* GetSweepDummy() const;
  // Asks the scripts for a dummy ("_testCreateObj" over "Prot.SweepTestDummy", then "getObj")
  // and gives it an activator; false when a dummy was there or none could be made.
  bool PrepareSweepDummy();
  // 1 when nothing blocks the straight move from -> to (raised by 0.2) among the model nodes
  // of the client's world, 0 otherwise; blocking hits whose object id has a value in the
  // ignore table do not count. Each blocking hit joins the collision record.
  int MoveTest(const CVector& from, const CVector& to, tln::Table* ignore);
  // Stored only when the argument holds a function.
  void SetTracePredicate(const tln::LuaFunction& predicate);
  const tln::LuaFunction& GetTracePredicate() const { return m_predicate; }
  void ClearCollisionRecord() {
    m_collisionIds.clear();
    m_collisionPoints.clear();
  }
  const std::vector<int>& GetCollisionIds() const { return m_collisionIds; }
  const std::vector<CVector>& GetCollisionPoints() const { return m_collisionPoints; }
  int GetMoveTestCount() const { return m_count; }
  int GetDebugSlot() const { return m_debugSlot; }
  int GetFrame() const { return m_frame; }
  const std::vector<CVector>& GetDebugLines(int slot) const { return m_debugLines[slot]; }

 private:
  int m_id = 0;
  CStr m_name;
  float m_height = 0.5f;
  float m_radius = 0.5f;
  float m_limits[kLimitCount] = {0.5f, 3.0f, 1.0f, 3.0f, 0.5f, 5.0f};
  int m_frame = 0;
  int m_count = 0;
  tln::LuaFunction m_predicate;
  // {[1] = the dummy's script value}: a deleted object's value reads as none, so the type never
  // reaches a dummy that the scripts released.
  tln::Table m_dummyHolder;
  tln::FuncArg m_dummyScript;
  std::vector<int> m_collisionIds;
  std::vector<CVector> m_collisionPoints;
  std::vector<CVector> m_debugLines[kDebugSlots];
  int m_debugSlot = 0;
};

// The scene trace's question for each candidate node, answered by the script function context
// points to (a tln::LuaFunction): two answers give (enters the hits, ends the trace); anything
// else is logged, and the node enters and ends the trace.
bool AskTracePredicate(int id, bool* accept, void* context);

}  // namespace ai
