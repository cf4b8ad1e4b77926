// The blend trees scripts build on a model node: the nodes and masks it makes and owns, the
// root it evaluates, and the update and root motion of that tree.
#include <algorithm>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/GameModel.h"

namespace tln {

// Runs while a node is being destroyed. It drops the node from the list and clears the root if it
// was that node, so neither keeps a dangling pointer.
void SgModelNode::BlendOwner::OnBlendNodeDestroyed(cAnimationBlendNode* node) {
  auto& nodes = data->m_blendNodes;
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  if (data->m_modelState.rootBlendNode == node) data->m_modelState.rootBlendNode = nullptr;
}

// Clears the root first, while its owner can still be read. A root that belongs to another owner
// is left in place.
void SgModelNode::DeleteOwnBlendObjects() {
  if (m_d->m_modelState.rootBlendNode && m_d->m_modelState.rootBlendNode->GetOwner() == &m_d->m_blendOwner)
    m_d->m_modelState.rootBlendNode = nullptr;
  std::vector<cAnimationBlendNode*> nodes;
  // The list is swapped into a local one and each owner is cleared before its delete, so no
  // destruction note can change the list during the walk.
  nodes.swap(m_d->m_blendNodes);
  for (cAnimationBlendNode* n : nodes) {
    n->SetOwner(nullptr);
    delete n;
  }
  std::vector<cAnimationBlendMask*> masks;
  masks.swap(m_d->m_blendMasks);
  for (cAnimationBlendMask* m : masks) delete m;
}

// The node gets the current trajectory bone at construction, so call SetTrajectoryBoneByName first
// if the new node should use it. The model node keeps ownership of the result; null means no model
// or no bones.
cAnimationBlendNode* SgModelNode::CreateBlendNode() {
  const cGameModel* model = GetModel();
  if (!model || model->GetBoneCount() <= 0) return nullptr;
  auto* node = new cAnimationBlendNode(&model->GetSkeleton(), m_d->m_modelState.variantValue1);
  node->SetOwner(&m_d->m_blendOwner);
  m_d->m_blendNodes.push_back(node);
  return node;
}

cAnimationBlendMask* SgModelNode::CreateBlendMask() {
  const cGameModel* model = GetModel();
  if (!model || model->GetBoneCount() <= 0) return nullptr;
  auto* mask = new cAnimationBlendMask(&model->GetSkeleton());
  m_d->m_blendMasks.push_back(mask);
  return mask;
}

// Looked up before use: a caller may still hold a pointer to one that has gone.
void SgModelNode::DeleteBlendNode(cAnimationBlendNode* node) {
  const auto& nodes = m_d->m_blendNodes;
  if (!node || std::find(nodes.begin(), nodes.end(), node) == nodes.end()) return;
  delete node;  // the owner's note takes it out of the list
}

void SgModelNode::DeleteBlendMask(cAnimationBlendMask* mask) {
  auto& masks = m_d->m_blendMasks;
  const auto it = std::find(masks.begin(), masks.end(), mask);
  if (!mask || it == masks.end()) return;
  // Masks have no owner note, so the entry must be erased here by hand.
  masks.erase(it);
  delete mask;
}

// Stores -1 when there is no model. Blend nodes made earlier are not touched here.
void SgModelNode::SetTrajectoryBoneByName(const CStr& name) {
  const cGameModel* model = GetModel();
  m_d->m_modelState.variantValue1 = model ? model->GetSkeleton().FindBone(name) : -1;
}

// Blending is switched off before the root is replaced. The new root is not added to the owned
// list, and null simply ends blending.
void SgModelNode::SetCurrentRootBlendNode(cAnimationBlendNode* node) {
  if (const cGameModel* model = GetModel()) model->SetBlendActive(&m_d->m_modelState, false);
  m_d->m_modelState.rootBlendNode = node;
  if (node) {
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(this);
  }
}

void SgModelNode::UpdateAnimation(float dt) {
  ModelInstance& state = m_d->m_modelState;
  if (state.animationFlag || !state.rootBlendNode) return;
  if (const cGameModel* model = GetModel()) model->UpdatePose(&state, dt, 0, false, true);
  // Seconds become whole milliseconds with the fraction cut off: 0.0166 gives 16.
  SetLastAnimationStepMs(static_cast<int>(dt * 1000.0f));
}

// Gives a zero move unless there is a model, a root and an evaluation list to read.
CVector SgModelNode::CalculateRootMove() {
  CVector move;
  const cGameModel* model = GetModel();
  const ModelInstance& state = m_d->m_modelState;
  if (model && state.rootBlendNode && state.evalList) model->GetSkeleton().CalculateRootMove(&move, state.evalList);
  return move;
}

}  // namespace tln
