// What a model node keeps for the model renderers and shows in its debug view: shown and
// hidden meshes (a hidden mesh drops the effects linked to it), aims, skins, the colour words,
// and the bones, meshes and geometries the sg_debug* variables name.
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Geometry.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Looks a variable up through a pointer to member, so one helper serves all the sg_debug*
// settings. It gives null until both the kernel and its config exist, and the result points into
// the live config, so callers must test it before use.
const CVar* Var(CVar EngineConfig::*var) {
  return g_Kernel && g_Kernel->m_engineCfg ? &(g_Kernel->GetEngineCfg().*var) : nullptr;
}

// The three axis lines of length l from the origin of the pushed matrix.
void DrawAxes(float l, uint32_t x, uint32_t y, uint32_t z) {
  const CVector o(0.0f, 0.0f, 0.0f);
  DrawLine3D(o, CVector(l, 0.0f, 0.0f), x);
  DrawLine3D(o, CVector(0.0f, l, 0.0f), y);
  DrawLine3D(o, CVector(0.0f, 0.0f, l), z);
}

}  // namespace

// Splits on commas and spaces in any mix and keeps the names in their written order, duplicates
// included. With "head, arm" the first name runs from 0 to 4, the separators move i to 6, and the
// second name runs from 6 to 9.
std::vector<CStr> SplitDebugNames(const CStr& text) {
  std::vector<CStr> names;
  const char* p = text.c_str();
  const size_t n = std::strlen(p);
  size_t i = 0;
  while (i < n) {
    while (i < n && (p[i] == ',' || p[i] == ' ')) ++i;
    const size_t start = i;
    while (i < n && p[i] != ',' && p[i] != ' ') ++i;
    // After trailing separators i equals start, so text such as "head, " adds no empty name.
    if (i > start) names.push_back(CStr(p + start, static_cast<int>(i - start)));
  }
  return names;
}

// Turns the text of a debug variable into item indices below count. The lookup is passed in as
// find, which lets bones, meshes and geometries share the same rules; empty text selects nothing.
std::vector<int> SelectDebugItems(const CStr& text, int count, const std::function<int(const CStr&)>& find) {
  std::vector<int> items;
  if (text.IsEmpty()) return items;
  // The whole text has to equal "ALL". In "ALL, head" the word is handed to find like any other
  // name.
  if (text == "ALL") {
    for (int i = 0; i < count; ++i) items.push_back(i);
    return items;
  }
  for (const CStr& name : SplitDebugNames(text)) {
    const int i = find(name);
    // A name that find does not know is dropped quietly, and the range check keeps the callers'
    // later indexing within count.
    if (i >= 0 && i < count) items.push_back(i);
  }
  return items;
}

// Draws the base view, the shape box and short axes in node space, then the items picked by the
// debug variables. It returns 1 on every path, whether or not there is a model.
int SgModelNode::DebugDraw() {
  SgNode::DebugDraw();
  IRenderer* renderer = CurrentRenderer();
  // Each push needs its matching pop under the same renderer test; otherwise later drawing would
  // use this node's matrix.
  if (renderer) renderer->PushWorldMatrix(&GetWorldMatrix());
  DebugDrawAabb(GetShapeBox(), 0xff00ff00u);
  DrawAxes(0.4f, 0xffffaaaau, 0xffaaffaau, 0xffaaaaffu);
  if (renderer) renderer->PopWorldMatrix();
  const cGameModel* model = GetModel();
  // A model without bones stops here, so the mesh and geometry views below are skipped for it as
  // well.
  if (!model || model->GetBoneCount() <= 0) return 1;
  const cSkeleton& skeleton = model->GetSkeleton();
  const CVar* bones = Var(&EngineConfig::sg_debugBones);
  const CVar* size = Var(&EngineConfig::sg_debugBonesSize);
  const CVar* meshes = Var(&EngineConfig::sg_debugMeshes);
  const CVar* geometries = Var(&EngineConfig::sg_debugGeometries);
  if (bones) {
    const float l = size ? size->GetFloat() : 1.0f;
    for (int bone : SelectDebugItems(bones->GetText(), skeleton.GetBoneCount(),
                                     [&](const CStr& name) { return skeleton.FindBone(name); })) {
      const Matrix44 m = CalcCurBoneMatrixAbs(bone);
      if (renderer) renderer->PushWorldMatrix(&m);
      DrawAxes(l, 0xffff0000u, 0xff00ff00u, 0xff0000ffu);
      if (renderer) renderer->PopWorldMatrix();
      const int parent = skeleton.GetBoneParent(bone);
      // Drawn after the pop because both origins are already absolute. A root bone has parent -1
      // and gets no line.
      if (parent != -1) DrawLine3D(CalcCurBoneOriginAbs(bone), CalcCurBoneOriginAbs(parent), 0xff00ffffu);
    }
  }
  const ModelInstance& state = m_d->m_modelState;
  if (meshes) {
    for (int mesh : SelectDebugItems(meshes->GetText(), model->GetMeshCount(),
                                     [&](const CStr& name) { return GetMeshIndexByName(name); })) {
      // The name was checked against the model's mesh count, but the instance array has its own
      // size and must be checked separately.
      if (static_cast<size_t>(mesh) >= state.meshMatrices.size()) continue;
      Matrix44 placed;
      // D3DX matrices act on row vectors, so the left matrix applies first: mesh to node, then
      // node to world.
      D3DXMatrixMultiply(&placed, &state.meshMatrices[static_cast<size_t>(mesh)], &GetWorldMatrix());
      // Bone matrices are passed on only when there is one for every bone of the model; with
      // fewer, the box is computed without them.
      const bool bound = !state.boneMatrices.empty() &&
                         state.boneMatrices.size() >= static_cast<size_t>(model->GetBoneCount());
      Obb box;
      model->GetMesh(mesh)->GetObb(box, bound ? state.boneMatrices.data() : nullptr, &skeleton, &placed);
      DebugDrawObb(box, 0xff6faa3bu, false);
    }
  }
  if (geometries) {
    for (int g : SelectDebugItems(geometries->GetText(), model->GetGeometryCount(),
                                  [&](const CStr& name) { return model->FindGeometryByName(name); })) {
      if (static_cast<size_t>(g) >= state.geometryMatrices.size()) continue;
      const Geometry* geometry = model->GetGeometry(g);
      Matrix44 placed;
      D3DXMatrixMultiply(&placed, &state.geometryMatrices[static_cast<size_t>(g)], &GetWorldMatrix());
      CVector centre, world;
      geometry->GetBoundingSphereCenter(centre);
      // Only the centre is transformed. The radius is used as stored, so scale in the matrix does
      // not change the drawn sphere's size.
      D3DXVec3TransformCoord(&world, &centre, &placed);
      DrawWireSphere(world, geometry->GetBoundingSphereRadius(), 0xffaa3b6fu);
    }
  }
  return 1;
}

// Maps a part id to a mesh index. The geometry lookup comes first and answers with that geometry's
// material mesh; if the id names no geometry, it is looked up as a mesh. The result may be -1, so
// callers must check it.
int SgModelNode::ResolveMeshPart(int part) {
  const cGameModel* model = GetModel();
  if (!model || part == -1) return -1;
  const int g = model->GetGeometryIndexFromPartId(part);
  if (g != -1) return model->GetGeometry(g)->GetMaterialMeshIndex();
  return model->GetMeshIndexFromPartId(part);
}

// Showing a mesh just sets its view flag. Hiding it also deletes the nodes linked to it, so
// showing it again does not bring them back.
void SgModelNode::SetMeshVisible(int part, bool visible) {
  const int mesh = ResolveMeshPart(part);
  std::vector<int32_t>& views = m_d->m_modelState.meshViews;
  if (mesh < 0 || static_cast<size_t>(mesh) >= views.size()) return;
  if (visible) {
    views[static_cast<size_t>(mesh)] = 1;
    return;
  }
  views[static_cast<size_t>(mesh)] = 0;
  std::vector<AttachLink>& links = m_d->m_meshLinks;
  SceneGraph* sg = GetSceneGraph();
  // The index moves on only past entries that stay. After a removal the next entry slides into
  // slot i: with three links and a match at 1, the old entry 2 is examined at 1 on the next pass.
  for (size_t i = 0; i < links.size();) {
    if (links[i].mesh != mesh || !links[i].node) {
      ++i;
      continue;
    }
    SgNode* n = links[i].node;
    const size_t before = links.size();
    if (sg) sg->DeleteNode(n, true);
    // The deletion detaches the node, which drops its entries; an entry left behind (no scene
    // graph, or a node already outside the tree) goes here so that the walk moves on.
    if (links.size() == before) links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Indices outside the aim array are skipped one by one, so a list with some bad entries still
// updates the rest.
void SgModelNode::SetMeshesAimState(const std::vector<int32_t>& meshes, bool state) {
  std::vector<uint8_t>& aim = m_d->m_modelState.meshAim;
  for (int32_t mesh : meshes)
    if (mesh >= 0 && static_cast<size_t>(mesh) < aim.size()) aim[static_cast<size_t>(mesh)] = state ? 1 : 0;
}

void SgModelNode::SetAimGroupState(const CStr& name, bool state) {
  const cGameModel* model = GetModel();
  const ModelMeshGroup* group = model ? model->FindMeshGroup(name) : nullptr;
  if (group) SetMeshesAimState(group->meshes, state);
}

// Gives every mesh that has the named skin its material for that skin. It returns false, with the
// instance unchanged, when there is no model, no mesh or no mesh with that skin.
bool SgModelNode::SwitchModelSkin(const CStr& name) {
  const cGameModel* model = GetModel();
  ModelInstance& state = m_d->m_modelState;
  if (!model || model->GetMeshCount() <= 0) return false;
  const MaterialManager* materials = MaterialManager::Get();
  bool found = false, glow = false, fur = false;
  // Bounded by the model's mesh count and by the instance's material array, since the two sizes
  // are kept separately.
  for (int i = 0; i < model->GetMeshCount() && static_cast<size_t>(i) < state.meshMaterials.size(); ++i) {
    const int material = model->GetMesh(i)->FindSkinMaterial(name);
    // A mesh without this skin keeps the material it already has.
    if (material == -1) continue;
    state.meshMaterials[static_cast<size_t>(i)] = material;
    found = true;
    if (materials) {
      glow = glow || materials->HasTexture(material, MaterialManager::kTextureGlow);
      fur = fur || materials->GetFurParams(material) != nullptr;
    }
  }
  if (!found) return false;
  state.hasFur = fur;
  state.hasGlow = glow;
  // Has to run after the loop, because HasAnimatedMaterial reads the material list just written.
  // An animated skin restarts at time 0 and needs thinking to advance; -1 marks a model with
  // nothing to animate.
  if (HasAnimatedMaterial()) {
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(this);
    state.materialTime = 0.0f;
  } else {
    state.materialTime = -1.0f;
  }
  return true;
}

bool SgModelNode::HasAnimatedMaterial() {
  const cGameModel* model = GetModel();
  const MaterialManager* materials = MaterialManager::Get();
  if (!model || !materials) return false;
  for (int32_t material : m_d->m_modelState.meshMaterials)
    if (materials->IsTextureAnimated(material)) return true;
  return false;
}

// The set merges a skin name shared by several meshes into one entry and returns the names in CStr
// order, not mesh order. Without a model the list is empty.
std::vector<CStr> SgModelNode::GetModelSkinNames() {
  const cGameModel* model = GetModel();
  std::set<CStr> names;
  for (int i = 0; model && i < model->GetMeshCount(); ++i) {
    const Mesh* mesh = model->GetMesh(i);
    for (int s = 0; s < mesh->GetSkinCount(); ++s) names.insert(mesh->GetSkinName(s));
  }
  return std::vector<CStr>(names.begin(), names.end());
}

// Unnamed meshes never match. An empty prefix compares zero characters and therefore matches every
// named mesh.
std::vector<int> SgModelNode::GetMeshIndicesWithNamePrefix(const CStr& prefix) {
  const cGameModel* model = GetModel();
  std::vector<int> meshes;
  for (int i = 0; model && i < model->GetMeshCount(); ++i) {
    CStr name;
    model->GetMesh(i)->GetName(name);
    // The prefix's first occurrence in the name is at its start.
    if (!name.IsEmpty() && std::strncmp(name.c_str(), prefix.c_str(), std::strlen(prefix.c_str())) == 0)
      meshes.push_back(i);
  }
  return meshes;
}

// Also switches outline rendering on, unlike the aim and belong colour setters, which store just
// their word.
void SgModelNode::SetOutlineColor(uint32_t colour) {
  SetOutlineRender(true);
  // The parameter store takes signed words. The cast keeps the bits, so 0xff00ff00 is stored as
  // -16711936 and reads back as the same colour.
  const int32_t word = static_cast<int32_t>(colour);
  SetParam(kParamOutlineColor, &word);
}

void SgModelNode::SetAimColor(uint32_t colour) {
  const int32_t word = static_cast<int32_t>(colour);
  SetParam(kParamAimColor, &word);
}

void SgModelNode::SetBelongColor(uint32_t colour) {
  const int32_t word = static_cast<int32_t>(colour);
  SetParam(kParamBelongColor, &word);
}

}  // namespace tln
