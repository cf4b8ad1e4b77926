// The script classes "RoadManager" and "RoadNode". Setters change the field only; the pieces
// follow at the next RebuildStructures.
#include "engine/landscape/Roads.h"
#include "engine/script/Binder.h"

namespace tln::bind {

// The class asked for and the type cast to must stay the same, since static_cast checks nothing
// itself.
inline RoadNode* RoadNodeAt(lua_State* L, int index) {
  return static_cast<RoadNode*>(GetScriptObject(L, index, &RoadNode::StaticClass()));
}
inline RoadManager* RoadManagerAt(lua_State* L, int index) {
  return static_cast<RoadManager*>(GetScriptObject(L, index, &RoadManager::StaticClass()));
}
// Named arrays rather than literals, because a string literal cannot be a template argument.
inline constexpr char kRoadNodeName[] = "RoadNode";
inline constexpr char kRoadManagerName[] = "RoadManager";
// These specialisations have to stand before the first bind::Method that uses the type, or the
// general template would be instantiated in their place.
template <>
struct Receiver<RoadNode> : RaisingReceiver<RoadNode, &RoadNodeAt, kRoadNodeName> {};
template <>
struct Receiver<RoadManager> : RaisingReceiver<RoadManager, &RoadManagerAt, kRoadManagerName> {};

}  // namespace tln::bind

namespace tln {
namespace {

// ---- RoadManager ----
int GetRoadSetHandleByName(RoadManager& m, CStr name) { return m.GetRoadSetHandleByName(name); }
// An unknown handle gives an empty string.
CStr GetRoadSetNameByHandle(RoadManager& m, int handle) { return m.GetRoadSetName(handle); }
int GetRoadSetsCount(RoadManager& m) { return m.GetRoadSetCount(); }
// Gives 0 for an unknown set or a kind out of range.
int GetRoadSetModelsCount(RoadManager& m, int set, int kind) { return m.GetModelCount(set, kind); }
IScriptable* GetRootNode(RoadManager& m) { return m.GetRootNode(); }
// Null when no node has the name; the first child wins when several do.
IScriptable* GetNode(RoadManager& m, CStr name) { return m.GetNode(name); }
// The new node is named and in the tree, but has no piece until it is linked and the structures
// are rebuilt.
IScriptable* AddNewNode(RoadManager& m) { return m.AddNewNode(); }
// Unlike the setters, this rebuilds the pieces at once. Null, or a node that is not a direct child
// of the root, is ignored.
void RemoveNode(RoadManager& m, RoadNode* node) { m.RemoveNode(node); }
void RebuildStructures(RoadManager& m) { m.RebuildStructures(); }

// ---- RoadNode ----
CStr GetLinkedName(RoadNode& n, int link) { return n.GetLinkedName(link); }
// The link is an index from 0 to 3 in the order of RoadNode::kLinkAttributes; others are ignored.
// The name is resolved to a node at the rebuild, which blanks it if no node matches.
void SetLinkedName(RoadNode& n, int link, CStr name) { n.SetLinkedName(link, name); }
CVector GetPos(RoadNode& n) { return n.org; }
// A missing vector puts the node at the origin.
void SetPos(RoadNode& n, const CVector* v) { n.org = v ? *v : CVector(0.0f, 0.0f, 0.0f); }
// The y of the result is the interpolated height shift, without the terrain height.
CVector GetLinkPoint(RoadNode& n, float t, float x) { return n.GetLinkPoint(t, x); }
float GetYShift(RoadNode& n) { return n.yShift; }
void SetYShift(RoadNode& n, float v) { n.yShift = v; }
int GetSkinNumber(RoadNode& n) { return n.skinNumber; }
// Render reads this while drawing, so a new skin shows without a rebuild.
void SetSkinNumber(RoadNode& n, int v) { n.skinNumber = v; }
int GetModelNumber(RoadNode& n) { return n.modelNum; }
// Rebuild before the next draw: Render takes its vertex and triangle counts from the model this
// number picks, while the blocks still hold the former one. The rebuild also lowers a number that
// is too high.
void SetModelNumber(RoadNode& n, int v) { n.modelNum = v; }
bool GetAsCliff(RoadNode& n) { return n.asCliff; }
void SetAsCliff(RoadNode& n, bool v) { n.asCliff = v; }
int GetRoadsetHandle(RoadNode& n) { return n.roadset; }
// A handle is an index into the loaded sets, so it loses its meaning when LoadRoadSets replaces
// them. The rule about rebuilding before the next draw applies here too.
void SetRoadsetHandle(RoadNode& n, int v) { n.roadset = v; }
IScriptable* GetForwardNode(RoadNode& n) { return n.GetForwardNode(); }
IScriptable* GetBackwardNode(RoadNode& n) { return n.GetBackwardNode(); }
int GetObjId(RoadNode& n) { return n.objId; }
void SetObjId(RoadNode& n, int v) { n.objId = v; }
float GetModelLength(RoadNode& n) { return n.GetModelLength(); }

}  // namespace

// Handed to the class record in Roads.cpp, with a null name closing the table. The type and
// argument strings are plain text that the compiler does not compare with the bound function, so
// change both together.
constinit const ScriptEntry g_roadManagerScriptEntries[] = {
    {"GetRoadSetHandleByName", 0, bind::Method<&GetRoadSetHandleByName>, nullptr, "int", "string name", ""},
    {"GetRoadSetNameByHandle", 0, bind::Method<&GetRoadSetNameByHandle>, nullptr, "string", "int handle", ""},
    {"GetRoadSetsCount", 0, bind::Method<&GetRoadSetsCount>, nullptr, "int", "", ""},
    {"GetRoadSetModelsCount", 0, bind::Method<&GetRoadSetModelsCount>, nullptr, "int", "int set, int kind", ""},
    {"GetRootNode", 0, bind::Method<&GetRootNode>, nullptr, "RoadNode", "", ""},
    {"GetNode", 0, bind::Method<&GetNode>, nullptr, "RoadNode", "string name", ""},
    {"AddNewNode", 0, bind::Method<&AddNewNode>, nullptr, "RoadNode", "", ""},
    {"RemoveNode", 0, bind::Method<&RemoveNode>, nullptr, "", "RoadNode node", ""},
    {"RebuildStructures", 0, bind::Method<&RebuildStructures>, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Ends with a null name as well; new entries go above that row.
constinit const ScriptEntry g_roadNodeScriptEntries[] = {
    {"GetLinkedName", 0, bind::Method<&GetLinkedName>, nullptr, "string", "int link", ""},
    {"SetLinkedName", 0, bind::Method<&SetLinkedName>, nullptr, "", "int link, string name", ""},
    {"GetPos", 0, bind::Method<&GetPos>, nullptr, "CVector", "", ""},
    {"SetPos", 0, bind::Method<&SetPos>, nullptr, "", "CVector pos", ""},
    {"GetLinkPoint", 0, bind::Method<&GetLinkPoint>, nullptr, "CVector", "float t, float x", ""},
    {"GetYShift", 0, bind::Method<&GetYShift>, nullptr, "float", "", ""},
    {"SetYShift", 0, bind::Method<&SetYShift>, nullptr, "", "float shift", ""},
    {"GetSkinNumber", 0, bind::Method<&GetSkinNumber>, nullptr, "int", "", ""},
    {"SetSkinNumber", 0, bind::Method<&SetSkinNumber>, nullptr, "", "int skin", ""},
    {"GetModelNumber", 0, bind::Method<&GetModelNumber>, nullptr, "int", "", ""},
    {"SetModelNumber", 0, bind::Method<&SetModelNumber>, nullptr, "", "int model", ""},
    {"GetAsCliff", 0, bind::Method<&GetAsCliff>, nullptr, "bool", "", ""},
    {"SetAsCliff", 0, bind::Method<&SetAsCliff>, nullptr, "", "bool cliff", ""},
    {"GetRoadsetHandle", 0, bind::Method<&GetRoadsetHandle>, nullptr, "int", "", ""},
    {"SetRoadsetHandle", 0, bind::Method<&SetRoadsetHandle>, nullptr, "", "int handle", ""},
    {"GetForwardNode", 0, bind::Method<&GetForwardNode>, nullptr, "RoadNode", "", ""},
    {"GetBackwardNode", 0, bind::Method<&GetBackwardNode>, nullptr, "RoadNode", "", ""},
    {"GetObjId", 0, bind::Method<&GetObjId>, nullptr, "int", "", ""},
    {"SetObjId", 0, bind::Method<&SetObjId>, nullptr, "", "int id", ""},
    {"GetModelLength", 0, bind::Method<&GetModelLength>, nullptr, "float", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace tln
