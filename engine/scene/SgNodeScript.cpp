// The script class "SgNode": how scripts see every scene node (derived kinds add their own
// functions on top). Each function takes the node first; anything else raises the argument
// error ("SgNode expected"), so a script that calls through a wrong value learns of it and gets
// no value back instead of a call on no node.
#include <cstdint>

#include "engine/scene/NodeShape.h"
#include "engine/scene/SgNode.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln::bind {

inline SgNode* SgNodeAt(lua_State* L, int index) {
  return static_cast<SgNode*>(GetScriptObject(L, index, &SgNode::StaticClass()));
}
inline constexpr char kSgNodeName[] = "SgNode";
// Only this file binds methods on SgNode receivers.
template <>
struct Receiver<SgNode> : RaisingReceiver<SgNode, &SgNodeAt, kSgNodeName> {};

}  // namespace tln::bind

namespace tln {
namespace {

// A table argument, as the engine hands it on: a handle to the script's table, or an empty
// handle when the argument is something else.
struct TableArg {
  Table table;
};

}  // namespace

namespace bind {
template <>
struct Arg<TableArg> {
  static TableArg Get(lua_State* L, int index) {
    TableArg arg;
    if (lua_istable(L, index)) arg.table.FromStack(L, index);
    return arg;
  }
};
}  // namespace bind

namespace {

CVector GetOrigin(SgNode& node) { return node.GetOrigin(); }
Object* GetNextSibling(SgNode& node) { return node.GetNextSibling(); }
Object* GetFirstChild(SgNode& node) { return node.GetFirstChild(); }
const char* GetClassName(SgNode& node) { return node.GetClassName(); }
int SetOriginAbs(SgNode& node, CVector origin) { return node.SetOriginAbs(origin); }
CVector GetOriginWorldAbs(SgNode& node) { return node.GetWorldOrigin(); }
CVector GetOriginWorldAbsForSphere(SgNode& node) { return node.GetBoundSphereCentre(); }
void SetRotation(SgNode& node, Quaternion rotation) { node.SetRotation(rotation); }
Quaternion GetRotation(SgNode& node) { return node.GetRotation(); }
// The screen rectangle as one value: x, y the smallest corner, z, w the largest.
Quaternion GetProjectBoundBox(SgNode& node) {
  float rect[4];
  node.GetProjectBoundBox(rect);
  return Quaternion(rect[0], rect[1], rect[2], rect[3]);
}
// A script number is a double, exact to 2^53. User-space addresses on 64-bit Linux stay below
// 2^47 (2^48 at most), so the address converts to the number and back without loss.
double GetNodePtr(SgNode& node) { return static_cast<double>(reinterpret_cast<uintptr_t>(&node)); }
int UpdateEngineProperties(SgNode& node, TableArg properties) { return node.UpdateEngineProperties(properties.table); }

// The shape rows; a node that never had a shape answers the record's starting values (in
// local, at the origin, unit scale, no turn).
const NodeShape& ShapeOf(const SgNode& node) {
  static const NodeShape kFresh;
  const NodeShape* shape = node.GetNodeShape();
  return shape ? *shape : kFresh;
}
void CreateShapeBox(SgNode& node) { node.CreateShapeBox(); }
void CreateShapeSphere(SgNode& node) { node.CreateShapeSphere(); }
void CreateShapeCone(SgNode& node) { node.CreateShapeCone(); }
void DeleteShape(SgNode& node) { node.DeleteShape(); }
void SetShapeIsInLocal(SgNode& node, bool inLocal) { node.SetShapeInLocal(inLocal); }
void SetShapeOrigin(SgNode& node, CVector origin) { node.SetShapeOrigin(origin); }
void SetShapeScale(SgNode& node, CVector scale) { node.SetShapeScale(scale); }
void SetShapeRotation(SgNode& node, Quaternion rotation) { node.SetShapeRotation(rotation); }
bool GetShapeIsInLocal(SgNode& node) { return ShapeOf(node).inLocal != 0; }
CVector GetShapeOrigin(SgNode& node) { return ShapeOf(node).origin; }
CVector GetShapeScale(SgNode& node) { return ShapeOf(node).scale; }
Quaternion GetShapeRotation(SgNode& node) { return ShapeOf(node).rotation; }

}  // namespace

constinit const ScriptEntry g_sgNodeScriptEntries[] = {
    {"GetOrigin", 0, bind::Method<&GetOrigin>, nullptr, "CVector", "", "gets origin that node was initialized with"},
    {"GetNextSibling", 0, bind::Method<&GetNextSibling>, nullptr, "Object*", "", ""},
    {"GetFirstChild", 0, bind::Method<&GetFirstChild>, nullptr, "Object*", "", ""},
    {"GetClassName", 0, bind::Method<&GetClassName>, nullptr, "const char*", "", ""},
    {"SetOriginAbs", 0, bind::Method<&SetOriginAbs>, nullptr, "int", "CVector& orig", ""},
    {"GetOriginWorldAbs", 0, bind::Method<&GetOriginWorldAbs>, nullptr, "CVector", "", ""},
    {"GetOriginWorldAbsForSphere", 0, bind::Method<&GetOriginWorldAbsForSphere>, nullptr, "CVector", "", ""},
    {"SetRotation", 0, bind::Method<&SetRotation>, nullptr, "", "Quaternion& quat", ""},
    {"GetRotation", 0, bind::Method<&GetRotation>, nullptr, "Quaternion& quat", "", ""},
    {"GetProjectBoundBox", 0, bind::Method<&GetProjectBoundBox>, nullptr, "void", "Quaternion& quat", ""},
    {"GetNodePtr", 0, bind::Method<&GetNodePtr>, nullptr, "int", "", ""},
    {"CreateShapeBoxForPhysic", 0, bind::Method<&CreateShapeBox>, nullptr, "void", "", ""},
    {"CreateShapeSphereForPhysic", 0, bind::Method<&CreateShapeSphere>, nullptr, "void", "", ""},
    {"CreateShapeConeForPhysic", 0, bind::Method<&CreateShapeCone>, nullptr, "void", "", ""},
    {"DeleteShapeForPhysic", 0, bind::Method<&DeleteShape>, nullptr, "void", "", ""},
    {"DeleteShape", 0, bind::Method<&DeleteShape>, nullptr, "void", "", ""},
    {"SetShapeIsInLocal", 0, bind::Method<&SetShapeIsInLocal>, nullptr, "void", "", ""},
    {"SetShapeOrigin", 0, bind::Method<&SetShapeOrigin>, nullptr, "void", "", ""},
    {"SetShapeScale", 0, bind::Method<&SetShapeScale>, nullptr, "void", "", ""},
    {"SetShapeRotation", 0, bind::Method<&SetShapeRotation>, nullptr, "void", "", ""},
    {"GetShapeIsInLocal", 0, bind::Method<&GetShapeIsInLocal>, nullptr, "bool", "", ""},
    {"GetShapeOrigin", 0, bind::Method<&GetShapeOrigin>, nullptr, "CVector", "", ""},
    {"GetShapeScale", 0, bind::Method<&GetShapeScale>, nullptr, "CVector", "", ""},
    {"GetShapeRotation", 0, bind::Method<&GetShapeRotation>, nullptr, "Quaternion", "", ""},
    {"UpdateEngineProperties", 0, bind::Method<&UpdateEngineProperties>, nullptr, "int", "Lua::Table", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
