// The script class "cAnimationBlendNode": game scripts build and steer blend trees through these
// rows. Every row takes its node from argument 1 and does nothing without one; node and mask
// arguments of another class count as none; indexed queries past the end answer nil or "".
#include <cstddef>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/AnimationTrajectory.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "engine/script/Binder.h"

namespace tln {

namespace {

using N = cAnimationBlendNode;

// Argument index as a table handle: a new empty table for anything else.
Table TableArg(lua_State* L, int index) {
  // Gives OnEvent and AddEvent a usable handle even when the script leaves the argument out.
  Table t;
  if (lua_istable(L, index)) t.FromStack(L, index);
  return t;
}

// Functions behind the rows that do not bind a node member directly. Those with typed parameters
// are bound through M; those that take the lua_State are bound through S, read their own arguments
// from stack index 2 on, and return how many results they leave on the stack.
struct B {
  static void SetBlendTime(N& n, float s) { n.SetBlendTime(s); }
  static void SetIsLooped(N& n, bool on) { n.SetIsLooped(on); }
  // Under a switch this lasts only for the first child: UpdateSwitch pauses the others again on
  // each update.
  static void SetIsPaused(N& n, bool on) { n.SetIsPaused(on); }
  static void SetOrigin(N& n, CVector v) { n.SetOrigin(v); }
  static CVector GetOrigin(N& n) { return n.GetOrigin(); }
  static void SetRotation(N& n, Quaternion q) { n.SetRotation(q); }
  static Quaternion GetRotation(N& n) { return n.GetRotation(); }
  // Bits 2 and 8 are changed one at a time and the other flags stay: 10 with bit 2 cleared becomes
  // 8. Setting one does not clear the other, so a script going from one to the other must call the
  // Clear row too.
  static void SetFlagOnlyRoot(N& n) { n.SetTransformationFlags(n.GetTransformationFlags() | 2u); }
  static void ClearFlagOnlyRoot(N& n) { n.SetTransformationFlags(n.GetTransformationFlags() & ~2u); }
  static void SetFlagOnlyBones(N& n) { n.SetTransformationFlags(n.GetTransformationFlags() | 8u); }
  static void ClearFlagOnlyBones(N& n) { n.SetTransformationFlags(n.GetTransformationFlags() & ~8u); }
  static void AddTranslationKnot(N& n, float key, CVector v) { n.AddTranslationFuncKnot(key, v); }
  static void AddRotationKnot(N& n, float key, Quaternion q) { n.AddRotationFuncKnot(key, q); }
  // The quaternion is worked out here, so the node gets the same kind of knot as from
  // AddRotationKnot and never sees the vectors.
  static void AddRotationKnotByVectors(N& n, float key, CVector a, CVector b, CVector axis) {
    n.AddRotationFuncKnot(key, RotationFromVectors(a, b, axis));
  }
  // An index the skeleton lacks plays nothing.
  static void SetAnimation(N& n, int animation) {
    const cSkeleton* s = n.GetSkeleton();
    // A node without a skeleton gets -1 as well, since there is nothing to check the index
    // against.
    n.SetAnimationIndex(s && s->ValidAnimation(animation) ? animation : -1);
  }
  // Answers the index the node holds after the change, so the script learns what the name led to
  // without a second call.
  static int SetAnimationByName(N& n, CStr name) {
    n.SetAnimationByName(name);
    return n.GetAnimationIndex();
  }
  static void SetRunningTime(N& n, float t) { n.SetAnimationRunningTime(t); }
  static void SetSpeed(N& n, float speed) { n.SetAnimationSpeed(speed); }
  static CStr GetAnimationName(N& n) { return n.GetAnimationName(); }
  static int GetAnimationIndex(N& n) { return n.GetAnimationIndex(); }
  static bool GetIsLooped(N& n) { return n.IsLooped(); }
  static int GetPlayCount(N& n) { return n.GetPlayCount(); }
  static float GetRunningTime(N& n) { return n.GetAnimationRunningTime(); }
  static float GetSpeed(N& n) { return n.GetAnimationSpeed(); }
  static float GetLength(N& n) { return n.GetAnimationLength(); }
  // Answers -100000 when neither the node nor one below it has a place other than 0 on the axis;
  // GetMinAxisPos then answers 100000. A script should test for these before using the result as a
  // place.
  static float GetMaxAxisPos(N& n, CStr axis) { return n.GetMaxAxisPos(axis); }
  static float GetMinAxisPos(N& n, CStr axis) { return n.GetMinAxisPos(axis); }
  static void SetActionTag(N& n, CStr tag) { n.SetActionTag(tag); }
  static CStr GetActionTag(N& n) { return n.GetActionTag(); }
  static void SetRangeFunctionName(N& n, CStr axis, CStr name) { n.SetRangeFunctionName(axis, name); }
  static CStr GetRangeFunctionName(N& n, CStr axis) { return n.GetRangeFunctionName(axis); }
  static std::vector<CStr> GetActiveBehaviorList(N& n) {
    std::vector<CStr> list;
    n.GetActiveBehaviorList(list);
    return list;
  }
  static void SetHasBehavior(N& n, bool on) { n.SetHasBehaviour(on); }
  static bool GetHasBehavior(N& n) { return n.GetHasBehaviour(); }
  // lua_tonumber turns a missing or non-numeric value into 0 and TableArg a missing table into an
  // empty one, so the node gets both whatever the script passes.
  static int OnEvent(N& n, lua_State* L) {
    n.DispatchEvent(bind::Arg<CStr>::Get(L, 2), float(lua_tonumber(L, 3)), TableArg(L, 4));
    return 0;
  }
  static void AddDecision(N& n, CStr input, CStr target) { n.AddDecision(input, target); }
  static void AddInitDecision(N& n, CStr input, CStr target) { n.AddInitDecision(input, target); }
  // Inputs become the keys and node names the values. If two decisions share an input the later
  // one overwrites the earlier, so the table can hold fewer entries than GetDecisionNumber tells;
  // the indexed queries below still show both.
  static int GetDecisionList(N& n, lua_State* L) {
    lua_newtable(L);
    for (const N::Decision& d : n.GetDecisions()) {
      lua_pushstring(L, d.input.c_str());
      lua_pushstring(L, d.node.c_str());
      // Key and value lie above the table, hence -3; the call pops both and leaves the table on
      // top for the next turn.
      lua_settable(L, -3);
    }
    return 1;
  }
  static CStr GetDecisionByInputName(N& n, CStr input) { return n.GetDecisionByInputName(input); }
  // Reads its arguments as OnEvent does, but the number is the event's time; left out, it is 0.
  static int AddEvent(N& n, lua_State* L) {
    n.AddEvent(bind::Arg<CStr>::Get(L, 2), float(lua_tonumber(L, 3)), TableArg(L, 4));
    return 0;
  }
  // On a driver this is the wanted place. An axis blend below it moves there over several updates,
  // and its own GetFollowKeeperPos tells how far it has come.
  static void SetAxisPos(N& n, CStr axis, float x) { n.SetAxisPos(axis, x); }
  static float GetAxisPos(N& n, CStr axis) { return n.GetAxisPos(axis); }
  static float GetFollowKeeperPos(N& n, CStr axis) { return n.GetFollowKeeperPos(axis); }
  // Applies to the nodes below as well. A period of 0 or less makes the axis open-ended, which is
  // also how an axis made by SetAxisPos starts.
  static void SetAxisPeriod(N& n, CStr axis, float p) { n.SetAxisPeriod(axis, p); }
  static float GetAxisPeriod(N& n, CStr axis) { return n.GetAxisPeriod(axis); }
  // How far the node extends around its place. An axis blend gives it weight only inside this
  // distance, and CreateReachLists links children whose extents overlap, so set the radius before
  // that call.
  static void SetRadius(N& n, float r) { n.SetRadius(r); }
  static float GetRadius(N& n) { return n.GetRadius(); }
  // Axis nodes look for a driver from themselves upwards, so a node in driver mode hides the
  // drivers above it from its whole subtree.
  static void SetDriverMode(N& n, bool on) { n.SetDriverMode(on); }
  static bool GetDriverMode(N& n) { return n.GetDriverMode(); }
  static void SetRotationKeeperMode(N& n, bool on) { n.SetRotationKeeperMode(on); }
  static bool GetRotationKeeperMode(N& n) { return n.GetRotationKeeperMode(); }
  static IScriptable* GetRotationKeeper(N& n) { return n.GetRotationKeeper(); }
  // Must stay the last use of n, since the node may be gone when the call returns.
  static void DeleteSelf(N& n) { N::DeleteByScript(&n); }
  // Without a child the row changes nothing; AppendChild and RemoveChild are guarded the same way.
  static void InsertChild(N& n, N* child) {
    if (child) n.InsertChild(child);
  }
  static void AppendChild(N& n, N* child) {
    if (child) n.AppendChild(child);
  }
  static void RemoveChild(N& n, N* child) {
    if (child) n.RemoveChild(child);
  }
  // Call it once the children are in the tree with their places and radii set, since the paths
  // come from how they overlap at that moment. Nodes that are neither axis blend nor axis switch
  // ignore it.
  static void CreateReachLists(N& n) { n.CreateReachLists(); }
  static IScriptable* GetParent(N& n) { return n.GetParent(); }
  static int GetNumChildren(N& n) { return n.GetChildCount(); }
  static IScriptable* GetFirstChild(N& n) { return n.GetFirstChild(); }
  static IScriptable* GetNextChild(N& n) { return n.GetNextChild(); }
  static IScriptable* SearchByName(N& n, CStr name) { return n.SearchByName(name); }
  // Answers an array counted from 1, as Lua expects, while the indexed queries below count from 0.
  // No match gives an empty table, not nil.
  static int SearchByTag(N& n, lua_State* L) {
    std::vector<N*> found;
    n.SearchByTag(bind::Arg<CStr>::Get(L, 2), found);
    lua_newtable(L);
    int i = 0;
    for (N* node : found) {
      bind::Push(L, node);
      lua_rawseti(L, -2, ++i);
    }
    return 1;
  }
  static IScriptable* SelectTopByName(N& n, CStr name) { return n.SelectTopByName(name); }
  static IScriptable* SelectTopWithoutBlend(N& n, CStr name) { return n.SelectTopWithoutBlend(name); }
  static void SelectBranchByName(N& n, CStr name) { n.SelectBranchByName(name); }
  // Null is passed on here, unlike in the child rows: it takes the mask off the node, as the
  // mask's destructor does, so a script clears the mask with nil.
  static void SetBlendMask(N& n, cAnimationBlendMask* mask) { n.SetBlendMask(mask); }
  static IScriptable* GetBlendMask(N& n) { return n.GetBlendMask(); }
  static void SetMaskWeight(N& n, float w) { n.SetMaskWeight(w); }
  static float GetMaskWeight(N& n) { return n.GetMaskWeight(); }
  static void PrintDebugInfo(N& n) { n.PrintDebugInfo(); }
  // A count, as are the next three: with 3 axes the valid indices are 0, 1 and 2.
  static int GetAxisNumber(N& n) { return n.GetAxisCount(); }
  static int GetEventNumber(N& n) { return n.GetEventCount(); }
  static int GetDecisionNumber(N& n) { return int(n.GetDecisions().size()); }
  static int GetInitDecisionNumber(N& n) { return int(n.GetInitDecisions().size()); }

  // Indexed queries: the index read as an int; past the end a text is "" and a number nil.
  template <class List>
  static const auto* At(const List& list, lua_State* L) {
    // Compared as doubles before the cast, so a negative, huge or not-a-number index never becomes
    // a size_t. With 2 entries, 1.9 is cut to 1 and 2.0 gives null. A missing argument reads as 0
    // and picks the first entry. The pointer leads into list, which must outlive it.
    const double i = lua_tonumber(L, 2);
    return i >= 0.0 && i < double(list.size()) ? &list[size_t(i)] : nullptr;
  }
  // An entry whose text is empty looks the same as a missing one, so script loops should take
  // their end from the count rows.
  static int Text(lua_State* L, const CStr* text) {
    lua_pushstring(L, text ? text->c_str() : "");
    return 1;
  }
  // A missing entry is nil and not 0, since 0 is a valid place and a valid time.
  static int Number(lua_State* L, const float* value) {
    if (value) {
      lua_pushnumber(L, *value);
    } else {
      lua_pushnil(L);
    }
    return 1;
  }
  // The entries are copies owned by the returned vector, so the caller must keep it in a local for
  // as long as it uses a pointer from At, as the three axis queries do.
  static std::vector<N::Axis> Axes(const N& n) {
    std::vector<N::Axis> axes;
    for (int i = 0; i < n.GetAxisCount(); ++i) axes.push_back(*n.GetAxis(i));
    return axes;
  }
  static int GetAxisAtNumberName(N& n, lua_State* L) {
    const auto axes = Axes(n);
    const N::Axis* a = At(axes, L);
    return Text(L, a ? &a->name : nullptr);
  }
  static int GetAxisAtNumberPos(N& n, lua_State* L) {
    const auto axes = Axes(n);
    const N::Axis* a = At(axes, L);
    return Number(L, a ? &a->pos : nullptr);
  }
  // An axis that was never given a period answers -1, so only nil means that there is no such
  // axis.
  static int GetAxisAtNumberPer(N& n, lua_State* L) {
    const auto axes = Axes(n);
    const N::Axis* a = At(axes, L);
    return Number(L, a ? &a->period : nullptr);
  }
  // Pointers into the node instead of copies, good only while its event list stays unchanged; the
  // queries build and drop them within one call. At then yields a pointer to a pointer, hence
  // (*e)->name.
  static std::vector<const N::Event*> Events(const N& n) {
    std::vector<const N::Event*> events;
    for (int i = 0; i < n.GetEventCount(); ++i) events.push_back(&n.GetEvent(i));
    return events;
  }
  static int GetEventAtNumberName(N& n, lua_State* L) {
    const auto events = Events(n);
    const auto* e = At(events, L);
    return Text(L, e ? &(*e)->name : nullptr);
  }
  static int GetEventAtNumberTime(N& n, lua_State* L) {
    const auto events = Events(n);
    const auto* e = At(events, L);
    return Number(L, e ? &(*e)->time : nullptr);
  }
  // A copy, so that the script's changes leave the event's own table as it is.
  static int GetEventAtNumberParams(N& n, lua_State* L) {
    const auto events = Events(n);
    const auto* e = At(events, L);
    if (!e) {
      lua_pushnil(L);
      return 1;
    }
    Table original = (*e)->params;
    original.Push(L);
    // An absolute index, because relative ones shift as keys and values come and go. The original
    // sits at source and the copy at source + 1.
    const int source = lua_gettop(L);
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, source) != 0) {
      // lua_next leaves key and value on top. Copying the key and moving it under the value gives
      // key, key, value; lua_rawset takes the upper two and leaves the key that the next lua_next
      // goes on from. Values that are tables themselves are shared with the event, not copied.
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, source + 1);
    }
    // Drops the original, so the copy is the one result.
    lua_remove(L, source);
    return 1;
  }
  // With GetSiblingAtInd this reads the two halves of one entry: the same index gives the input
  // here and the node name there. Both need GetDecisions to answer a reference to the node's own
  // list, since At's pointer is used after that call.
  static int GetDecisionAtInd(N& n, lua_State* L) {
    const N::Decision* d = At(n.GetDecisions(), L);
    return Text(L, d ? &d->input : nullptr);
  }
  static int GetSiblingAtInd(N& n, lua_State* L) {
    const N::Decision* d = At(n.GetDecisions(), L);
    return Text(L, d ? &d->node : nullptr);
  }
  // The same pair of queries for the init decisions, a separate list whose count is
  // GetInitDecisionNumber.
  static int GetInitDecisionNameAtInd(N& n, lua_State* L) {
    const N::Decision* d = At(n.GetInitDecisions(), L);
    return Text(L, d ? &d->input : nullptr);
  }
  static int GetInitDecisionNodeNameAtInd(N& n, lua_State* L) {
    const N::Decision* d = At(n.GetInitDecisions(), L);
    return Text(L, d ? &d->node : nullptr);
  }
};

// Each F yields a C function of its own, so a row needs only a plain pointer and the table below
// can be built at compile time.
template <auto F>
constexpr ScriptCFunction M = &bind::Method<F>;
template <auto F>
constexpr ScriptCFunction S = &bind::StackMethod<F>;

// The result and argument types are plain text that the compiler does not check against the
// function, so change both together. Script names can differ from the C++ ones: SetType leads to
// SetBlendKind, and GetIsLooped and GetAnimationIsLooped share a function. The row of nulls closes
// the table and must stay last.
constinit const ScriptEntry kBlendNodeEntries[] = {
    {"SetName", 0, M<&N::SetName>, nullptr, "void", "string name", ""},
    {"GetName", 0, M<&N::GetName>, nullptr, "string", "void", ""},
    {"SetType", 0, M<&N::SetBlendKind>, nullptr, "void", "int type", ""},
    {"GetType", 0, M<&N::GetBlendKind>, nullptr, "int", "void", ""},
    {"SetBlendTime", 0, M<&B::SetBlendTime>, nullptr, "void", "float seconds", ""},
    {"GetBlendTime", 0, M<&N::GetBlendTime>, nullptr, "float", "void", ""},
    {"SetTransSpeed", 0, M<&N::SetTransSpeed>, nullptr, "void", "float seconds", ""},
    {"SetWeight", 0, M<&N::SetWeight>, nullptr, "void", "float weight", ""},
    {"GetWeight", 0, M<&N::GetWeight>, nullptr, "float", "void", ""},
    {"SetIsLooped", 0, M<&B::SetIsLooped>, nullptr, "void", "bool looped", ""},
    {"SetIsLoopedNodeAndChildren", 0, M<&N::SetIsLoopedNodeAndChildren>, nullptr, "void", "bool looped", ""},
    {"GetIsLooped", 0, M<&B::GetIsLooped>, nullptr, "bool", "void", ""},
    {"SetIsPaused", 0, M<&B::SetIsPaused>, nullptr, "void", "bool paused", ""},
    {"GetIsPaused", 0, M<&N::IsPaused>, nullptr, "bool", "void", ""},
    {"IsPlaying", 0, M<&N::IsPlaying>, nullptr, "bool", "void", ""},
    {"SetOrigin", 0, M<&B::SetOrigin>, nullptr, "void", "CVector origin", ""},
    {"GetOrigin", 0, M<&B::GetOrigin>, nullptr, "CVector", "void", ""},
    {"SetRotation", 0, M<&B::SetRotation>, nullptr, "void", "Quaternion rotation", ""},
    {"GetRotation", 0, M<&B::GetRotation>, nullptr, "Quaternion", "void", ""},
    {"SetTransformationFlagOnlyRoot", 0, M<&B::SetFlagOnlyRoot>, nullptr, "void", "void", ""},
    {"ClearTransformationFlagOnlyRoot", 0, M<&B::ClearFlagOnlyRoot>, nullptr, "void", "void", ""},
    {"SetTransformationFlagOnlyBones", 0, M<&B::SetFlagOnlyBones>, nullptr, "void", "void", ""},
    {"ClearTransformationFlagOnlyBones", 0, M<&B::ClearFlagOnlyBones>, nullptr, "void", "void", ""},
    {"AddTranslationFuncKnot", 0, M<&B::AddTranslationKnot>, nullptr, "void", "float key, CVector value", ""},
    {"AddRotationFuncKnotByQuaternion", 0, M<&B::AddRotationKnot>, nullptr, "void", "float key, Quaternion value",
     ""},
    {"AddRotationFuncKnotByVectors", 0, M<&B::AddRotationKnotByVectors>, nullptr, "void",
     "float key, CVector from, CVector to, CVector axis", ""},
    {"SetAnimation", 0, M<&B::SetAnimation>, nullptr, "void", "int animation", ""},
    {"SetAnimationByName", 0, M<&B::SetAnimationByName>, nullptr, "int", "string name", ""},
    {"SetAnimationRunningTime", 0, M<&B::SetRunningTime>, nullptr, "void", "float seconds", ""},
    {"SetAnimationSpeed", 0, M<&B::SetSpeed>, nullptr, "void", "float speed", ""},
    {"GetAnimationName", 0, M<&B::GetAnimationName>, nullptr, "string", "void", ""},
    {"GetAnimationIndex", 0, M<&B::GetAnimationIndex>, nullptr, "int", "void", ""},
    {"GetAnimationIsLooped", 0, M<&B::GetIsLooped>, nullptr, "bool", "void", ""},
    {"GetAnimationPlayCount", 0, M<&B::GetPlayCount>, nullptr, "int", "void", ""},
    {"GetAnimationRunningTime", 0, M<&B::GetRunningTime>, nullptr, "float", "void", ""},
    {"GetAnimationSpeed", 0, M<&B::GetSpeed>, nullptr, "float", "void", ""},
    {"GetAnimationLength", 0, M<&B::GetLength>, nullptr, "float", "void", ""},
    {"GetMaxAxisPos", 0, M<&B::GetMaxAxisPos>, nullptr, "float", "string axis", ""},
    {"GetMinAxisPos", 0, M<&B::GetMinAxisPos>, nullptr, "float", "string axis", ""},
    {"SetActionTag", 0, M<&B::SetActionTag>, nullptr, "void", "string tag", ""},
    {"GetActionTag", 0, M<&B::GetActionTag>, nullptr, "string", "void", ""},
    {"SetRangeFunctionName", 0, M<&B::SetRangeFunctionName>, nullptr, "void", "string axis, string name", ""},
    {"GetRangeFunctionName", 0, M<&B::GetRangeFunctionName>, nullptr, "string", "string axis", ""},
    {"GetActiveBehaviorList", 0, M<&B::GetActiveBehaviorList>, nullptr, "table", "void", ""},
    {"SetHasBehavior", 0, M<&B::SetHasBehavior>, nullptr, "void", "bool has", ""},
    {"GetHasBehavior", 0, M<&B::GetHasBehavior>, nullptr, "bool", "void", ""},
    {"OnEvent", 0, S<&B::OnEvent>, nullptr, "void", "string event, float value, table params", ""},
    {"AddDecision", 0, M<&B::AddDecision>, nullptr, "void", "string input, string node", ""},
    {"AddInitDecision", 0, M<&B::AddInitDecision>, nullptr, "void", "string input, string node", ""},
    {"GetDecisionList", 0, S<&B::GetDecisionList>, nullptr, "table", "void", ""},
    {"GetDecisionByInputName", 0, M<&B::GetDecisionByInputName>, nullptr, "string", "string input", ""},
    {"AddEvent", 0, S<&B::AddEvent>, nullptr, "void", "string event, float time, table params", ""},
    {"SetAxisPos", 0, M<&B::SetAxisPos>, nullptr, "void", "string axis, float position", ""},
    {"GetAxisPos", 0, M<&B::GetAxisPos>, nullptr, "float", "string axis", ""},
    {"GetFollowKeeperPos", 0, M<&B::GetFollowKeeperPos>, nullptr, "float", "string axis", ""},
    {"SetAxisPeriod", 0, M<&B::SetAxisPeriod>, nullptr, "void", "string axis, float period", ""},
    {"GetAxisPeriod", 0, M<&B::GetAxisPeriod>, nullptr, "float", "string axis", ""},
    {"SetRadius", 0, M<&B::SetRadius>, nullptr, "void", "float radius", ""},
    {"GetRadius", 0, M<&B::GetRadius>, nullptr, "float", "void", ""},
    {"SetDriverMode", 0, M<&B::SetDriverMode>, nullptr, "void", "bool driver", ""},
    {"GetDriverMode", 0, M<&B::GetDriverMode>, nullptr, "bool", "void", ""},
    {"SetRotationKeeperMode", 0, M<&B::SetRotationKeeperMode>, nullptr, "void", "bool keeper", ""},
    {"GetRotationKeeperMode", 0, M<&B::GetRotationKeeperMode>, nullptr, "bool", "void", ""},
    {"GetRotationKeeper", 0, M<&B::GetRotationKeeper>, nullptr, "cAnimationBlendNode", "void", ""},
    {"DeleteSelf", 0, M<&B::DeleteSelf>, nullptr, "void", "void", ""},
    {"InsertChild", 0, M<&B::InsertChild>, nullptr, "void", "cAnimationBlendNode child", ""},
    {"AppendChild", 0, M<&B::AppendChild>, nullptr, "void", "cAnimationBlendNode child", ""},
    {"RemoveChild", 0, M<&B::RemoveChild>, nullptr, "void", "cAnimationBlendNode child", ""},
    {"CreateReachLists", 0, M<&B::CreateReachLists>, nullptr, "void", "void", ""},
    {"GetParent", 0, M<&B::GetParent>, nullptr, "cAnimationBlendNode", "void", ""},
    {"GetNumChildren", 0, M<&B::GetNumChildren>, nullptr, "int", "void", ""},
    {"GetFirstChild", 0, M<&B::GetFirstChild>, nullptr, "cAnimationBlendNode", "void", ""},
    {"GetNextChild", 0, M<&B::GetNextChild>, nullptr, "cAnimationBlendNode", "void", ""},
    {"SearchByName", 0, M<&B::SearchByName>, nullptr, "cAnimationBlendNode", "string name", ""},
    {"SearchByTag", 0, S<&B::SearchByTag>, nullptr, "table", "string tag", ""},
    {"SelectTopByName", 0, M<&B::SelectTopByName>, nullptr, "cAnimationBlendNode", "string name", ""},
    {"SelectTopWithoutBlend", 0, M<&B::SelectTopWithoutBlend>, nullptr, "cAnimationBlendNode", "string name", ""},
    {"SelectBranchByName", 0, M<&B::SelectBranchByName>, nullptr, "void", "string name", ""},
    {"SetBlendMask", 0, M<&B::SetBlendMask>, nullptr, "void", "cAnimationBlendMask mask", ""},
    {"GetBlendMask", 0, M<&B::GetBlendMask>, nullptr, "cAnimationBlendMask", "void", ""},
    {"SetMaskWeight", 0, M<&B::SetMaskWeight>, nullptr, "void", "float weight", ""},
    {"GetMaskWeight", 0, M<&B::GetMaskWeight>, nullptr, "float", "void", ""},
    {"PrintDebugInfo", 0, M<&B::PrintDebugInfo>, nullptr, "void", "void", ""},
    {"GetAxisNumber", 0, M<&B::GetAxisNumber>, nullptr, "int", "void", ""},
    {"GetEventNumber", 0, M<&B::GetEventNumber>, nullptr, "int", "void", ""},
    {"GetDecisionNumber", 0, M<&B::GetDecisionNumber>, nullptr, "int", "void", ""},
    {"GetInitDecisionNumber", 0, M<&B::GetInitDecisionNumber>, nullptr, "int", "void", ""},
    {"GetAxisAtNumberName", 0, S<&B::GetAxisAtNumberName>, nullptr, "string", "int index", ""},
    {"GetAxisAtNumberPos", 0, S<&B::GetAxisAtNumberPos>, nullptr, "float", "int index", ""},
    {"GetAxisAtNumberPer", 0, S<&B::GetAxisAtNumberPer>, nullptr, "float", "int index", ""},
    {"GetEventAtNumberName", 0, S<&B::GetEventAtNumberName>, nullptr, "string", "int index", ""},
    {"GetEventAtNumberTime", 0, S<&B::GetEventAtNumberTime>, nullptr, "float", "int index", ""},
    {"GetEventAtNumberParams", 0, S<&B::GetEventAtNumberParams>, nullptr, "table", "int index", ""},
    {"GetSiblingAtInd", 0, S<&B::GetSiblingAtInd>, nullptr, "string", "int index", ""},
    {"GetDecisionAtInd", 0, S<&B::GetDecisionAtInd>, nullptr, "string", "int index", ""},
    {"GetInitDecisionNameAtInd", 0, S<&B::GetInitDecisionNameAtInd>, nullptr, "string", "int index", ""},
    {"GetInitDecisionNodeNameAtInd", 0, S<&B::GetInitDecisionNodeNameAtInd>, nullptr, "string", "int index", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Handed over as a function, so the parent's class is fetched only when this is called and the
// constinit objects below need no call to set them up.
const Class* ParentScriptable() { return &IScriptable::StaticClass(); }

}  // namespace

// constinit has both class objects ready before the constructors of globals run, so StaticClass
// can be used there whatever their order.
constinit Class g_classAnimationBlendNode =
    MakeClass("cAnimationBlendNode", sizeof(cAnimationBlendNode), nullptr, &ParentScriptable, kBlendNodeEntries);
// No entry table is given: scripts can pass a mask to SetBlendMask, but the class adds no rows of
// its own.
constinit Class g_classAnimationBlendMask =
    MakeClass("cAnimationBlendMask", sizeof(cAnimationBlendMask), nullptr, &ParentScriptable);

Class& cAnimationBlendNode::StaticClass() { return g_classAnimationBlendNode; }
Class& cAnimationBlendMask::StaticClass() { return g_classAnimationBlendMask; }

}  // namespace tln
