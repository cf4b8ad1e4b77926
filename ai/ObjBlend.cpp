// Each row works on the object's model node and does nothing (nil, or the zero vector) without
// one. The object deletes only the nodes and masks it made itself.
#include "ai/ObjBlend.h"

#include <vector>

#include "ai/Obj.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/script/Binder.h"

namespace ai {

namespace {

namespace bind = tln::bind;
using tln::cAnimationBlendMask;
using tln::cAnimationBlendNode;

// Null for a null object, an object without a node and a node of another class, since dynamic_cast
// passes null through. A model that is not null therefore proves obj is not null, and the rows
// below rely on this when they use obj after testing only the model.
tln::SgModelNode* ModelOf(Obj* obj) { return obj ? dynamic_cast<tln::SgModelNode*>(obj->GetNode()) : nullptr; }

}  // namespace

int RowCreateBlendMask(lua_State* L) {
  Obj* obj = tln::GetScriptSelf<Obj>(L);
  tln::SgModelNode* model = ModelOf(obj);
  cAnimationBlendMask* mask = model ? model->CreateBlendMask() : nullptr;
  if (mask) {
    mask->SetName(bind::Arg<CStr>::Get(L, 2));
    // This entry is the proof of ownership that RowDeleteBlendMask asks for; a mask missing from
    // the set can't be deleted through that row.
    obj->OwnBlendMasks().insert(mask);
  }
  return bind::Push(L, mask);
}

int RowDeleteBlendMask(lua_State* L) {
  Obj* obj = tln::GetScriptSelf<Obj>(L);
  tln::SgModelNode* model = ModelOf(obj);
  cAnimationBlendMask* mask = bind::Arg<cAnimationBlendMask*>::Get(L, 2);
  // The erase is both the ownership test and the removal, and it comes last so that a call without
  // a model leaves the set as it was. A second call with the same pointer erases nothing and stops
  // here.
  if (!model || !mask || obj->OwnBlendMasks().erase(mask) == 0) return 0;
  model->DeleteBlendMask(mask);
  return 0;
}

int RowCreateBlendNode(lua_State* L) {
  Obj* obj = tln::GetScriptSelf<Obj>(L);
  tln::SgModelNode* model = ModelOf(obj);
  cAnimationBlendNode* node = model ? model->CreateBlendNode() : nullptr;
  if (node) {
    node->SetName(bind::Arg<CStr>::Get(L, 2));
    obj->OwnBlendNodes().insert(node);
  }
  return bind::Push(L, node);
}

int RowDeleteBlendNode(lua_State* L) {
  Obj* obj = tln::GetScriptSelf<Obj>(L);
  tln::SgModelNode* model = ModelOf(obj);
  cAnimationBlendNode* node = bind::Arg<cAnimationBlendNode*>::Get(L, 2);
  // Only this node leaves the set; entries for nodes below it stay.
  if (!model || !node || obj->OwnBlendNodes().erase(node) == 0) return 0;
  model->DeleteBlendNode(node);
  return 0;
}

int RowDeleteBlendNodeAndChildren(lua_State* L) {
  Obj* obj = tln::GetScriptSelf<Obj>(L);
  tln::SgModelNode* model = ModelOf(obj);
  cAnimationBlendNode* top = bind::Arg<cAnimationBlendNode*>::Get(L, 2);
  if (!model || !top) return 0;
  std::vector<cAnimationBlendNode*> stack{top};
  while (!stack.empty()) {
    cAnimationBlendNode* node = stack.back();
    stack.pop_back();
    // The children go on the stack before the node may be deleted, because the walk reads them
    // through the node. With children B and C under A, the order is A, C, B.
    for (cAnimationBlendNode* child = node->GetFirstChild(); child; child = node->GetNextChild()) stack.push_back(child);
    // Nodes below that the object did not make are passed over, their children not.
    if (obj->OwnBlendNodes().erase(node) != 0) model->DeleteBlendNode(node);
  }
  return 0;
}

int RowSetCurrentRootBlendNode(lua_State* L) {
  Obj* obj = tln::GetScriptSelf<Obj>(L);
  tln::SgModelNode* model = ModelOf(obj);
  if (!model) return 0;
  cAnimationBlendNode* node = bind::Arg<cAnimationBlendNode*>::Get(L, 2);
  model->SetCurrentRootBlendNode(node);
  // A null root is passed on above but has no id to take; the node need not be one the object
  // made.
  if (node) node->SetObjectId(obj->GetId());
  return 0;
}

int RowGetCurrentRootBlendNode(lua_State* L) {
  tln::SgModelNode* model = ModelOf(tln::GetScriptSelf<Obj>(L));
  return bind::Push(L, model ? model->GetRootBlendNode() : nullptr);
}

int RowUpdateRootBlendNode(lua_State* L) {
  tln::SgModelNode* model = ModelOf(tln::GetScriptSelf<Obj>(L));
  if (model) model->UpdateAnimation(bind::Arg<float>::Get(L, 2));
  return 0;
}

// The blended move in world axes: turned and scaled by the node's world matrix.
int RowCalculateRootMove(lua_State* L) {
  tln::SgModelNode* model = ModelOf(tln::GetScriptSelf<Obj>(L));
  CVector world(0.0f, 0.0f, 0.0f);
  if (model) {
    const CVector m = model->CalculateRootMove();
    const Matrix44& w = model->GetWorldMatrix();
    // A row vector times the upper three rows; the fourth, the translation, is left out because a
    // move is a difference, not a place. With a third row of (2, 0, 0), a move of (0, 0, 3)
    // becomes (6, 0, 0).
    world = CVector(m.x * w._11 + m.y * w._21 + m.z * w._31, m.x * w._12 + m.y * w._22 + m.z * w._32,
                    m.x * w._13 + m.y * w._23 + m.z * w._33);
  }
  return bind::Push(L, world);
}

}  // namespace ai
