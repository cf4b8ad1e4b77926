// Placeholder: the model's physics templates, render buffers, view lists and instance boxes
// until their own files (ModelTemplates.cpp, ModelBuffers.cpp, ModelView.cpp) replace this
// one. Until then a model builds no template, packs no buffer and answers its view look-ups as
// for unknown names.
#include "engine/scene/servers/Model/GameModel.h"

#include "engine/scene/Obb.h"

namespace tln {

void cGameModel::LoadPhysicsFromXml(cmn::XmlFile*, cmn::XmlNode*) {}
void cGameModel::ReleasePhysicsTemplates() {
  m_decorationTemplate = nullptr;
  m_ragdollTemplate = nullptr;
  m_carTemplate = nullptr;
}

void cGameModel::BuildRenderBuffers() { m_meshRender.assign(static_cast<size_t>(m_meshCount), MeshRenderRecord{}); }
void cGameModel::GetMeshDrawRange(int, int*, int*, int*, int*, int*, int*, int*) const {}
void cGameModel::GetMeshBuffers(int, int*, int*) const {}
void cGameModel::BuildLightmapUVs(std::vector<ModelLightmapUVs>&, const std::vector<ModelLightmapLayout>&) {}
void cGameModel::CreateLightmapStreams(std::vector<ModelVertexBufferDesc>&, const std::vector<ModelLightmapUVs>&) {}

bool cGameModel::LoadViewFromXmlNode(cmn::XmlFile*, cmn::XmlNode*) { return true; }
bool cGameModel::LoadMeshGroups(cmn::XmlFile*, cmn::XmlNode*) { return true; }
bool cGameModel::LoadSounds(cmn::XmlFile*, cmn::XmlNode*) { return true; }
bool cGameModel::LoadEffects(cmn::XmlFile*, cmn::XmlNode*) { return true; }
const ModelMeshGroup* cGameModel::GetMeshGroup(int) const { return nullptr; }
const ModelMeshGroup* cGameModel::FindMeshGroup(const CStr&) const { return nullptr; }
int16_t cGameModel::FindMeshGroupIndex(const CStr&) const { return -1; }
int cGameModel::GetSoundCount(const CStr&) const { return 0; }
const ModelSound* cGameModel::GetSound(const CStr&, int) const { return nullptr; }
int cGameModel::GetEffectCount(const CStr&) const { return 0; }
const ModelEffect* cGameModel::GetEffect(const CStr&, int) const { return nullptr; }

void cGameModel::GetMeshObb(Obb& out, int, const ModelInstance*) const { out = Obb(); }
void cGameModel::GetBoundingBox(Aabb& out, const ModelInstance*) const { out = Aabb(); }

}  // namespace tln
