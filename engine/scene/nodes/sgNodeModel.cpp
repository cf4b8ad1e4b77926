#include "engine/scene/nodes/sgNodeModel.h"

#include <algorithm>
#include <cstring>

#include "engine/scene/DataServer.h"
#include "engine/scene/SceneHost.h"

namespace tln {

// Placeholder: the bodies below are the least forms the header's first users build against;
// the node's own behaviour replaces them.

SgModelNode::SgModelNode() { InitDefaults(); }
SgModelNode::SgModelNode(const SgModelNode& source) : SgNode(source) {
  InitDefaults();
  std::copy(source.m_renderParams, source.m_renderParams + kRenderParamCount, m_renderParams);
}
SgModelNode::~SgModelNode() = default;

IScriptable* SgModelNode::Create() {
  SgModelNode* node = new SgModelNode();
  if (node && !node->HasOwnCold()) {
    delete node;
    return nullptr;
  }
  return node;
}

void SgModelNode::InitDefaults() {
  static constexpr int32_t kDefaults[kRenderParamCount] = {1, 1, 1, 0, 8, 0, -1, 1, 0, -1, 0,
                                                           0, 0, 0, 0, 0, int32_t(0xff000000u), 0, 0, 0, 0, 1};
  std::copy(kDefaults, kDefaults + kRenderParamCount, m_renderParams);
  m_previousOrigin = GetOrigin();
  m_previousScale = GetScale();
  m_previousRotation = GetRotation();
  for (auto& row : m_shearMatrix.m)
    for (float& v : row) v = 0.0f;
}

Object* SgModelNode::Clone() const {
  SgModelNode* copy = new SgModelNode(*this);
  if (copy && !copy->HasOwnCold()) {
    delete copy;
    return nullptr;
  }
  return copy;
}
int SgModelNode::DetachChild(Object* child) { return SgNode::DetachChild(child); }
int SgModelNode::GetSaveSize() const { return SgNode::GetSaveSize(); }
void SgModelNode::SaveToMemory(void* out) const { SgNode::SaveToMemory(out); }
void SgModelNode::LoadFromMemory(const void* in, size_t size, int* used) { SgNode::LoadFromMemory(in, size, used); }
void SgModelNode::ResolveLinks() { SgNode::ResolveLinks(); }
int SgModelNode::SetParam(unsigned id, const void* value) { return SgNode::SetParam(id, value); }
int SgModelNode::GetParam(unsigned id, void* out) { return SgNode::GetParam(id, out); }
int SgModelNode::UpdateEngineProperties(const Table& properties) { return SgNode::UpdateEngineProperties(properties); }
int SgModelNode::Kill() { return SgNode::Kill(); }
DataServer* SgModelNode::GetDataServer() { return nullptr; }
void SgModelNode::ReservedHook() {}
int SgModelNode::SetOriginRel(const CVector& origin) { return SgNode::SetOriginRel(origin); }
int SgModelNode::SetOriginAbs(const CVector& origin) { return SgNode::SetOriginAbs(origin); }
int SgModelNode::SetScale(const CVector& scale) { return SgNode::SetScale(scale); }
int SgModelNode::SetRotation(const Quaternion& rotation) { return SgNode::SetRotation(rotation); }
int SgModelNode::UpdateXForms(bool onlyChanged, bool force) { return SgNode::UpdateXForms(onlyChanged, force); }
int SgModelNode::Think(float dt, double now, bool fromThinkSet) { return SgNode::Think(dt, now, fromThinkSet); }
int SgModelNode::Render(const NodeRenderParams* params) { return SgNode::Render(params); }
bool SgModelNode::IsAlphaBlended() { return SgNode::IsAlphaBlended(); }
void SgModelNode::OnLatencyStep(float, const CVector&, const CVector&, const Quaternion&) {}
void SgModelNode::OnLatencyDone(const CVector&, const CVector&, const Quaternion&) {}
void SgModelNode::UpdateShapeBox() { SgNode::UpdateShapeBox(); }
bool SgModelNode::GetNearestPointToPoint(const CVector&, int*, CVector*, CVector*, CVector*, CVector*, float*, bool) {
  return false;
}
bool SgModelNode::FindNearestGeometryPoint(const CVector&, int*, CVector*, CVector*, CVector*, CVector*, float*, bool) {
  return false;
}
bool SgModelNode::MeshIntersectsObb(int, const Obb&) { return false; }
bool SgModelNode::GeometryIntersectsObb(int, const Obb&) { return false; }
bool SgModelNode::GetNodeFlag() { return m_nodeFlag != 0; }
const cGameModel* SgModelNode::GetModel() { return nullptr; }
int32_t SgModelNode::GetRenderParam(unsigned id) const {
  return id >= kParamRenderFirst && id <= kParamRenderLast ? m_renderParams[id - kParamRenderFirst] : 0;
}
float SgModelNode::GetRenderParamFloat(unsigned id) const {
  const int32_t word = GetRenderParam(id);
  float f = 0.0f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}
int SgModelNode::FindBone(const CStr&) { return -1; }
CStr SgModelNode::GetBoneNameAt(int) { return CStr(); }
int SgModelNode::GetBoneCount() { return -1; }
CVector SgModelNode::CalcCurBoneOriginRel(int) { return CVector(); }
CVector SgModelNode::CalcCurBoneOriginAbs(int) { return CVector(); }
Quaternion SgModelNode::CalcCurBoneRotationRel(int) { return Quaternion(); }
Quaternion SgModelNode::CalcCurBoneRotationAbs(int) { return Quaternion(); }
Matrix44 SgModelNode::CalcCurBoneMatrixAbs(int) { return Matrix44(); }
CVector SgModelNode::CalcIniBoneOriginRel(int) { return CVector(); }
CVector SgModelNode::CalcIniBoneOriginAbs(int) { return CVector(); }
Quaternion SgModelNode::CalcIniBoneRotationRel(int) { return Quaternion(); }
Quaternion SgModelNode::CalcIniBoneRotationAbs(int) { return Quaternion(); }
void SgModelNode::SetBoneTransform(int, const Matrix44&) {}
void SgModelNode::BlendBoneTransform(int, const Matrix44&) {}
void SgModelNode::BlendBoneTransforms(float) {}
void SgModelNode::FinishBoneTransforms() {}
int SgModelNode::GetMeshCount() { return -1; }
int SgModelNode::GetGeometryCount() { return -1; }
int SgModelNode::GetMeshIndexByName(const CStr&) { return -1; }
CStr SgModelNode::GetMeshName(int) { return CStr(); }
Obb SgModelNode::GetMeshObb(int) { return Obb(); }
CVector SgModelNode::GetMeshBoundingBoxCenter(int) { return CVector(); }
CVector SgModelNode::TransformByMeshMatrix(int, const CVector& v) { return v; }
CVector SgModelNode::TransformByInverseMeshMatrix(int, const CVector& v) { return v; }
CVector SgModelNode::GetCentre() { return CVector(); }
void SgModelNode::SubmitMeshesToRender(IModelsRender*, const void*, ModelRenderBatch*) {}
bool SgModelNode::DetachLinkedNode(SgNode*) { return false; }
void SgModelNode::UpdateAttachedNodes() {}
int32_t SgModelNode::OnPhysicsContact(SgModelNode*, IPhysicObject*, uint32_t, int32_t, SgNode*, float, float, int32_t) {
  return 0;
}
CVector* SgModelNode::OnDecorationState(CVector* out, intptr_t, int32_t, int32_t, int32_t) { return out; }
int32_t SgModelNode::OnRagdollState(intptr_t, int32_t, int32_t, int32_t) { return 0; }

}  // namespace tln
