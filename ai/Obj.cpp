/*
 * Keeps an object's place, size and script class and mirrors them onto a scene node. Object and
 * node point at each other: TakeNewNode and FindLoadedNodeByPtr tie them, DetachNode cuts both
 * ends, and a node is detached before it is deleted. Position, rotation, scale and the hidden flag
 * live in the object, so a node made later by SetModelNode starts from them. Effects and the
 * selection marker are children of the node, found again by name. Registrations in the ObjectGrid
 * are separate from the node and count only for the grid serial they were made under.
 */
#include "ai/Obj.h"

#include <cmath>
#include <cstring>

#include "ai/AIScriptClass.h"
#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/core/Log.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicEngine.h"

namespace ai {
namespace {

constexpr const char* kSource = "Obj";
// Below this squared length a vector counts as zero.
constexpr float kZeroSq = 1.1920929e-7f;

void Say(unsigned line, const CStr& text) { tln::KernelLog(kSource, line, text.c_str(), tln::kLogInfo); }

tln::SgNode* CreateNodeOfModel(int modelId) { return tln::g_Client ? tln::g_Client->CreateNode(modelId) : nullptr; }

// SetParam takes the address of the value, here that of the pointer itself. A null obj leaves the
// node without an object.
void SetNodeObj(tln::SgNode* node, Obj* obj) { node->SetParam(tln::SgNode::kParamAiObject, &obj); }

void SetHidden(tln::SgNode* node, int hidden) { node->SetParam(tln::SgNode::kParamHidden, &hidden); }

// Deletes the node at once through the scene; without a scene it goes with its subtree here.
void DeleteNow(tln::SgNode*& node) {
  if (!node) return;
  if (tln::SceneGraph* sg = tln::GetSceneGraph()) {
    sg->DeleteNode(node, true);
  } else {
    delete node;
  }
  node = nullptr;
}

// The node and its children, grandchildren and great-grandchildren.
template <class F>
void ForNodeAndThreeLevels(tln::SgNode* node, F&& f) {
  // Nodes deeper than three levels are not visited, and a child that is not an SgNode is skipped
  // with all below it. The walk reads the next sibling after f returns, so f must not unlink or
  // delete the node it gets.
  f(node);
  for (tln::Object* a = node->GetFirstChild(); a; a = a->GetNextSibling()) {
    tln::SgNode* na = tln::SgNode::FromObject(a);
    if (!na) continue;
    f(na);
    for (tln::Object* b = na->GetFirstChild(); b; b = b->GetNextSibling()) {
      tln::SgNode* nb = tln::SgNode::FromObject(b);
      if (!nb) continue;
      f(nb);
      for (tln::Object* c = nb->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (tln::SgNode* nc = tln::SgNode::FromObject(c)) f(nc);
      }
    }
  }
}

const tln::Class* ParentObject() { return &tln::Object::StaticClass(); }

}  // namespace

// Objects are made only by the container: no create function.
extern const tln::ScriptEntry g_objScriptEntries[];
constinit tln::Class g_classObj = tln::MakeClass("Obj", sizeof(Obj), nullptr, &ParentObject, g_objScriptEntries);
tln::Class& Obj::StaticClass() { return g_classObj; }

Obj::Obj() : m_scriptClass(GetAIScriptClass(CStr("Obj"))) {}

Obj::~Obj() {
  // 1.
  if (auto* model = dynamic_cast<tln::SgModelNode*>(m_node)) {
    // Masks and blend nodes were made on the model and are deleted through it, so this must happen
    // while m_node still names it.
    for (tln::cAnimationBlendMask* mask : m_blendMasks) model->DeleteBlendMask(mask);
    for (tln::cAnimationBlendNode* blend : m_blendNodes) model->DeleteBlendNode(blend);
  }
  m_blendMasks.clear();
  m_blendNodes.clear();
  // 2. The node leaves the object first, so that its destructor finds no object to tell.
  if (tln::SgNode* node = m_node) {
    // This clears m_node, so the steps below work on the local pointer.
    DetachNode();
    // Effects below stop emitting and finish on their own after the node is gone.
    tln::SgParticlesNode::StopParticlesBelow(node);
    DeleteNow(node);
  }
  // 3. The probes go back through the physics engine.
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  // Without a physics engine there is nobody to hand the probes back to, and the pointers are
  // simply dropped.
  if (m_controller && physics) physics->ReleaseCharacterController(m_controller);
  m_controller = nullptr;
  if (m_activator && physics) physics->ReleaseActivator(m_activator);
  m_activator = nullptr;
  // 4.
  m_traceRecords.clear();
  // 5.
  Deallocate();
  // 6.
  m_intersections.clear();
  m_intersectionIndex.clear();
}

bool Obj::IsOfScriptClass(const AIScriptClass* cls) const {
  return m_scriptClass && m_scriptClass->IsKindOf(cls);
}

bool Obj::IsOfScriptClass(const char* className) const {
  if (!className) return false;
  // Walks from the object's own class up through its bases, so the name of a base class matches
  // too.
  for (const AIScriptClass* c = m_scriptClass; c; c = c->base) {
    if (std::strcmp(c->name.c_str(), className) == 0) return true;
  }
  return false;
}

bool Obj::IntersectsSphere(const CVector& centre, float radius) const {
  CVector fwd, u, side;
  m_direction.GetNormalized(fwd);
  m_up.GetNormalized(u);
  // The side axis comes from forward and up, and up is then rebuilt from side and forward. The
  // three axes are thus at right angles even when m_up leans towards m_direction.
  CrossProduct(fwd, u).GetNormalized(side);
  const CVector up2 = CrossProduct(side, fwd);
  const CVector q = centre - m_position;
  const float local[3] = {DotProduct(fwd, q), DotProduct(up2, q), DotProduct(side, q)};
  // The box size runs forward, up and sideways, matching the order of local above.
  const float size[3] = {m_boxSize.x, m_boxSize.y, m_boxSize.z};
  float sum = 0.0f;
  // Adds up the squared distance by which the centre lies outside the box on each axis. For a box
  // of 4, 2, 2 and a local centre of (5, 0, 2) the excesses are 3, 0 and 1, so the sum is 10:
  // radius 3 (9) misses and radius 4 (16) hits. A centre inside gives 0, and touching counts as a
  // hit.
  for (int i = 0; i < 3; ++i) {
    const float h = size[i] / 2.0f;
    if (local[i] < -h) {
      sum += (local[i] + h) * (local[i] + h);
    } else if (local[i] > h) {
      sum += (local[i] - h) * (local[i] - h);
    }
  }
  return radius * radius >= sum;
}

void Obj::DetachNode() {
  if (!m_node) return;
  SetNodeObj(m_node, nullptr);
  m_node = nullptr;
  // What the object made on the node belongs to the node: it goes with it, and a node the
  // object lets go of is no longer the object's to delete through.
  m_blendMasks.clear();
  m_blendNodes.clear();
}

void ForgetObjNode(Obj* obj, tln::SgNode* node) {
  // Only the node the object currently holds is let go; a call for an earlier node leaves the
  // present one alone.
  if (obj && node && obj->GetNode() == node) obj->DetachNode();
}

bool Obj::GetNodeObb(tln::Obb& out) const {
  if (!m_node) return false;
  m_node->GetObb(out, false);
  return true;
}

CVector Obj::FillBoxFromNode() {
  // A box that was given, for instance by SetStartProperties, wins over the node's own. The zero
  // result means that nothing was measured here, not that the box is empty.
  if (!m_node || m_boxSize.LengthSq() >= kZeroSq) return CVector(0.0f, 0.0f, 0.0f);
  tln::Obb box;
  m_node->GetObb(box, false);
  Aabb world;
  box.GetAabb(world);
  // The z extent goes into x because IntersectsSphere lays x along the forward direction. A world
  // box of 1 by 2 by 3 in x, y and z is stored as (3, 2, 1).
  m_boxSize = CVector(world.max.z - world.min.z, world.max.y - world.min.y, world.max.x - world.min.x);
  return m_boxSize;
}

void Obj::TakeNewNode(tln::SgNode* node, const CVector& scale) {
  // Overwrites m_node without deleting what it held, so callers make sure first that there is no
  // node.
  m_node = node;
  SetNodeObj(node, this);
  node->SetOriginAbs(m_position);
  node->SetRotation(m_rotation);
  node->SetScale(scale);
  // Not written into saved scenes; placed as a spawned node is.
  node->SetSaveFlag(false);
  node->SetTtlStopRequest(false);
  node->UpdateXForms(false, true);
  // Called last, when the node already has its object, place and up-to-date transforms.
  node->OnPlaced();
}

void Obj::SetAnimation(const CStr& name, bool immediate, bool flag) {
  tln::SgModelNode* model = dynamic_cast<tln::SgModelNode*>(m_node);
  if (!model) return;
  if (immediate) {
    model->SetAnimation(name, flag, true);
  } else {
    model->BlendToAnimation(name, flag, true);
  }
}

CVector Obj::GetBoneAbsPos(const CStr& name) const {
  tln::SgModelNode* model = dynamic_cast<tln::SgModelNode*>(m_node);
  const int bone = model ? model->FindBone(name) : -1;
  // Without a model bone is -1, which keeps the null model from being used. The zero vector also
  // stands for a missing bone, so a caller cannot tell it from a bone at the origin.
  return bone < 0 ? CVector(0.0f, 0.0f, 0.0f) : model->CalcCurBoneOriginAbs(bone);
}

CVector Obj::SetModelNode(const CStr& modelName) {
  // 1.
  DeleteNode();
  // 2.
  if (modelName.IsEmpty()) return CVector(0.0f, 0.0f, 0.0f);
  // 3.
  tln::SgNode* node = CreateNodeOfModel(tln::ClientModelId(modelName));
  // The earlier node is already gone by now, so a failure leaves the object with none.
  if (!node) {
    Say(__LINE__, CStr("Can't create node with modelname ") + modelName);
    return CVector(0.0f, 0.0f, 0.0f);
  }
  // 4.
  tln::SceneGraph* sg = tln::GetSceneGraph();
  // Without a scene the node gets no parent, and DeleteNow later deletes it directly.
  if (sg) sg->GetRoot().AddChild(node);
  TakeNewNode(node, m_scale);
  // 5.
  if (sg && !sg->IsNodeInGrid(node)) {
    // The transforms are brought up to date before the node goes into the grid; the check above
    // avoids inserting it twice.
    node->UpdateXForms(true, false);
    sg->InsertNode(node);
  }
  // 6.
  SetHidden(node, m_hidden ? 1 : 0);
  // 7.
  return FillBoxFromNode();
}

void Obj::CreateEmptyNode() {
  if (m_node || !g_Kernel) return;
  tln::SgNode* node = tln::SgNode::FromObject(dynamic_cast<tln::Object*>(g_Kernel->New("SgNode")));
  if (!node) return;
  // Takes scale 1 instead of m_scale. Unlike SetModelNode, this neither hangs the node under the
  // scene root nor puts it into the grid.
  TakeNewNode(node, CVector(1.0f, 1.0f, 1.0f));
  node->UpdateXForms(true, false);
}

CVector Obj::FindLoadedNodeByPtr(int nodeId) {
  tln::SceneGraph* sg = tln::GetSceneGraph();
  // The earlier node is not deleted, but it no longer names this object: it may outlive it.
  DetachNode();
  m_node = sg ? sg->FindNodeById(nodeId) : nullptr;
  if (!m_node) return CVector(0.0f, 0.0f, 0.0f);
  // The found node keeps its own place: the object's position, rotation and scale are not written
  // to it.
  SetNodeObj(m_node, this);
  return FillBoxFromNode();
}

void Obj::DeleteNode() {
  if (!m_node) return;
  tln::SgNode* node = m_node;
  // Forgotten first: the node's destructor would otherwise come back to this object.
  DetachNode();
  DeleteNow(node);
}

void Obj::TransferParamsToSceneGraphNode(const CVector& pos, const Quaternion& rotation, const CVector& scale,
                                         bool forcedMoved) {
  // 1.
  m_position = pos;
  // Kept even without a node, for one made later. The object's cells in the ObjectGrid are not
  // touched here; AllocateByBoundCube does that.
  m_rotation = rotation;
  m_scale = scale;
  if (tln::SgNode* node = m_node) {
    // The targets are set in both cases, so a forced move leaves them equal to the node's own
    // transform.
    node->SetLatencyTargetOrigin(pos.x, pos.y, pos.z);
    node->SetLatencyTargetRotation(rotation.x, rotation.y, rotation.z, rotation.w);
    node->SetLatencyTargetScale(scale.x, scale.y, scale.z);
    if (forcedMoved) {
      // 2.
      node->SetOriginAbs(pos);
      node->SetRotation(rotation);
      node->SetScale(scale);
      node->StartLatency(-1.0f);
      node->UpdateXForms(true, true);
    } else {
      // 3. The node glides there over one server step.
      node->StartLatency(g_AIServer ? g_AIServer->GetFrameDt() : 0.0f);
    }
    // 4.
    if (node->IsInRemoveSet()) Say(__LINE__, CStr("AHTUNG!!!!! ") + node->GetName() + CStr(" inserted in remove if free"));
    // 5.
    tln::SceneGraph* sg = tln::GetSceneGraph();
    // Only a node already in the grid has a cell to change.
    if (sg && sg->IsNodeInGrid(node)) sg->AddToRegridList(node);
  }
  // 6. The activator takes its place in the trigger map again.
  if (m_activator) m_activator->Enable();
}

void Obj::SetHiddenBelow(int hidden) {
  if (m_node) ForNodeAndThreeLevels(m_node, [hidden](tln::SgNode* n) { SetHidden(n, hidden); });
}

void Obj::HideNode() {
  SetHiddenBelow(1);
  // Remembered even when there is no node, so that SetModelNode can hide the next one.
  m_hidden = true;
}

void Obj::ShowNode() {
  SetHiddenBelow(0);
  m_hidden = false;
}

void Obj::AddSelectionMarker(const CStr& effectModel, float radius, const unsigned* colour) {
  // At most one marker at a time, recognised by its name. Selecting again with another model,
  // radius or colour has no effect until DeselectNode has run.
  if (!m_node || m_node->FindChildByName(CStr(kSelectionName))) return;
  tln::SgNode* marker = CreateNodeOfModel(tln::ClientModelId(effectModel));
  if (!marker) return;
  m_node->AddChild(marker);
  marker->UpdateXForms(true, true);
  marker->SetName(CStr(kSelectionName));
  if (colour) {
    // The top byte is forced to full, so 0x0000ff80 becomes 0xff00ff80. The bits are then copied
    // unchanged into an int, since the parameter is passed as one.
    const unsigned opaque = *colour | 0xff000000u;
    int word = 0;
    std::memcpy(&word, &opaque, sizeof word);
    marker->BroadcastParam(9217, &word);
  }
  // The radius widens the marker across the ground only; its height stays at 1.
  marker->SetScale(CVector(radius, 1.0f, radius));
}

void Obj::SelectNode(const CStr& effectModel, float radius) { AddSelectionMarker(effectModel, radius, nullptr); }

void Obj::SelectNodeColored(const CStr& effectModel, float radius, unsigned colour) {
  AddSelectionMarker(effectModel, radius, &colour);
}

void Obj::DeselectNode() {
  if (!m_node) return;
  tln::SgNode* marker = tln::SgNode::FromObject(m_node->FindChildByName(CStr(kSelectionName)));
  if (!marker) return;
  // Unhooked first, so that the parent keeps no pointer to a deleted child.
  m_node->RemoveChild(marker);
  DeleteNow(marker);
}

CStr Obj::AddEffect(const CStr& effectModel, const CStr& boneName) {
  if (!m_node || !tln::g_Client) return CStr();
  const int modelId = tln::ClientModelId(effectModel);
  if (modelId == tln::kNoModelId) return CStr();
  if (!boneName.IsEmpty()) {
    auto* model = dynamic_cast<tln::SgModelNode*>(m_node);
    // On a bone the model makes the effect itself; a node that is not a model yields an empty
    // name.
    return model ? model->AddBoneEffect(modelId, model->FindBone(boneName), CVector(1.0f, 1.0f, 1.0f)) : CStr();
  }
  const CVector origin(0.0f, 0.0f, 0.0f);
  tln::SgNode* effect = tln::g_Client->SpawnNode(modelId, &origin, nullptr, false);
  if (!effect) return CStr();
  // It keeps its own size under the scaled parent; a flat axis of the parent is left alone.
  const CVector& s = m_node->GetScale();
  // The inverse cancels the parent's scale: under a parent of (2, 1, 0.5) the effect gets (0.5, 1,
  // 2).
  effect->SetScale(CVector(s.x != 0.0f ? 1.0f / s.x : 1.0f, s.y != 0.0f ? 1.0f / s.y : 1.0f,
                           s.z != 0.0f ? 1.0f / s.z : 1.0f));
  effect->SetOriginRel(origin);
  effect->SetRotation(Quaternion());
  if (tln::SceneGraph* sg = tln::GetSceneGraph()) sg->AddToRemoveList(effect);
  m_node->AddChild(effect);
  effect->UpdateXForms(true, true);
  // The name is the caller's handle for RemoveEffect and StopEmittingEffect; an empty one means
  // that no effect was made.
  return effect->GetName();
}

void Obj::RemoveEffect(const CStr& effectNodeName, bool removeImmediate) {
  tln::SgNode* child = tln::SgNode::FromObject(GetNodeChildByName(effectNodeName));
  if (!child) return;
  if (removeImmediate || child->IsAlive()) {
    DeleteNow(child);
  } else if (tln::SceneGraph* sg = tln::GetSceneGraph()) {
    sg->DeleteNode(child, false);
  } else {
    child->Kill();
  }
}

void Obj::StopEmittingEffect(const CStr& effectNodeName) {
  if (tln::SgNode* child = tln::SgNode::FromObject(GetNodeChildByName(effectNodeName))) child->Kill();
}

tln::Object* Obj::GetNodeChildByName(const CStr& name) const {
  return m_node ? m_node->FindChildByName(name) : nullptr;
}

void Obj::SetStartProperties(const CStr& className, float radius, const CVector& pos, const Quaternion& rotation,
                             const CVector& scale, const CVector& boundBox, const CVector& displacement) {
  // Only stores the values: an existing node is not moved and no cells are taken. A zero boundBox
  // lets FillBoxFromNode measure the node later.
  m_scriptClass = GetAIScriptClass(className);
  m_radius = radius;
  m_position = pos;
  m_rotation = rotation;
  m_scale = scale;
  m_boxSize = boundBox;
  m_displacement = displacement;
}

CVector Obj::DisplacementOffset() const {
  const CVector& d = m_displacement;
  if (d.LengthSq() <= kZeroSq) return CVector(0.0f, 0.0f, 0.0f);
  CVector heading;
  CVector(m_direction.x, 0.0f, m_direction.z).GetNormalized(heading);
  const float a = heading.x;
  const float b = heading.z;
  // Turns the displacement about the vertical axis by the heading, with d.z pointing forward; its
  // height is dropped. Facing +z leaves (1, 0, 2) as it is, while facing +x turns it into (2, 0,
  // -1).
  return CVector(d.x * b + d.z * a, 0.0f, d.z * b - d.x * a);
}

void Obj::AllocateByBoundCube(const CVector& pos, float r) {
  ObjectGrid* grid = ObjectGrid::GetInstance();
  if (!grid || !grid->HasCells()) return;
  // Registrations in cells that have gone since are forgotten, not followed.
  if (grid->GetSerial() != m_cellsSerial) m_cells.clear();
  m_cellsSerial = grid->GetSerial();
  grid->AddToCells(this, pos + DisplacementOffset(), r, m_cells);
}

void Obj::Deallocate() {
  if (ObjectGrid* grid = ObjectGrid::GetInstance()) {
    // The serial goes along so that the grid can tell registrations in its present cells from
    // those in cells that are gone.
    grid->RemoveFromCells(m_cells, m_cellsSerial);
  } else {
    m_cells.clear();
  }
}

}  // namespace ai
