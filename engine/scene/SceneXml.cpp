// The XML scene format of the scene nodes: each node kind's attributes over the object tree's
// "name", "class" and child elements.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/stringtln.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeSprite.h"
#include "engine/script/ScriptVector.h"
#include "engine/file/XmlFile.h"
#include "file/Xml.h"

namespace tln {
namespace {

// "%u" text back to its 32-bit word: read as unsigned, the low 32 bits kept, so that every
// value written comes back unchanged (a negative text keeps atoi's pattern).
bool ReadWordAttribute(uint32_t* out, cmn::XmlNode* node, const char* name) {
  const char* text = node ? node->GetAttribute(name) : nullptr;
  // A missing attribute leaves *out alone, so the field keeps the value it had; an attribute with
  // empty text does store 0.
  if (!text) return false;
  *out = static_cast<uint32_t>(std::strtoull(text, nullptr, 10));
  return true;
}

void WriteWordAttribute(cmn::XmlNode* node, const char* name, uint32_t value) {
  // The value goes out as unsigned decimal: 0xFF000000 is written as 4278190080, which
  // ReadWordAttribute turns back into the same word.
  node->SetAttribute(name, CStr(static_cast<unsigned>(value)).c_str());
}

}  // namespace

// ---- the scene node -------------------------------------------------------------------------

bool SgNode::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  // Taken before the subtree is read, so a node whose load then fails still counts as one step.
  StepSceneLoadingProgress();
  // The whole subtree is read, each child placed, before this node's own transform.
  if (!Object::LoadFromXml(file, node)) return false;
  m_origin = ParseVector(node->GetAttribute("org"));
  const char* relative = node->GetAttribute("orgRel");
  // Missing, empty, zero and non-numeric text all give false.
  m_originRelative = relative && *relative && std::strtol(relative, nullptr, 10) != 0;
  m_rotation = ParseQuaternion(node->GetAttribute("rot"));
  m_scale = ParseVector(node->GetAttribute("scale"));
  // SaveToXml leaves out a scale of 1, 1, 1, so a zero x stands for no scale. Only x is tested: "0
  // 2 2" also becomes 1, 1, 1.
  if (m_scale.x == 0.0f) m_scale = CVector(1.0f, 1.0f, 1.0f);
  // The next UpdateXForms rebuilds the matrices.
  m_dirty = kDirtyAll;
  m_changed[0] = m_changed[1] = m_changed[2] = 1;
  return true;
}

// Only values that differ from the defaults are written: a zero origin, the identity rotation 0,
// 0, 0, 1 and a unit scale produce no attribute. orgRel is written only together with org.
bool SgNode::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Object::SaveToXml(file, node)) return false;
  if (m_origin.x != 0.0f || m_origin.y != 0.0f || m_origin.z != 0.0f) {
    CStr text;
    CVectorToString(text, m_origin, " ");
    node->SetAttribute("org", text.c_str());
    node->SetAttribute("orgRel", CStr(m_originRelative ? 1 : 0).c_str());
  }
  if (m_rotation.x != 0.0f || m_rotation.y != 0.0f || m_rotation.z != 0.0f || m_rotation.w != 1.0f)
    node->SetAttribute("rot", QuaternionToStr(m_rotation, " ").c_str());
  if (m_scale.x != 1.0f || m_scale.y != 1.0f || m_scale.z != 1.0f) {
    CStr text;
    CVectorToString(text, m_scale, " ");
    node->SetAttribute("scale", text.c_str());
  }
  int model = GetModelHandle();
  // The result is ignored on purpose: when the call writes nothing, the handle from GetModelHandle
  // stands. If the value is still -1 after both, no id is written.
  GetParam(kParamReserved, &model);
  if (model != -1) {
    // With a data server the id is the item's name; without one it is the handle number as text.
    if (DataServer* server = GetDataServer())
      node->SetAttribute("id", server->CopyItemName(model).c_str());
    else
      node->SetAttribute("id", CStr(model).c_str());
  }
  return true;
}

// Wraps the pointer form of GetParam for the one id handled here; when that form fails, out is
// left untouched.
bool SgNode::GetParam(unsigned id, FuncArg& out) {
  if (id != kParamReserved) return Object::GetParam(id, out);
  int model = -1;
  if (!GetParam(id, &model)) return false;
  out = FuncArg(model);
  return true;
}

// ---- sprites, particles and lights ------------------------------------------------------------

bool SgSpriteNode::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::LoadFromXml(file, node)) return false;
  ReadWordAttribute(&colour, node, "sprColor");
  ReadWordAttribute(&framesPerSecond, node, "sprIfps");
  ReadWordAttribute(&timeStarted, node, "sprTimeStarted");
  ReadWordAttribute(&mode, node, "sprMode");
  ReadWordAttribute(&looped, node, "sprLooped");
  return true;
}

// Unlike the base node's attributes, all five are written even when zero, so loading restores each
// one instead of keeping the field's earlier value.
bool SgSpriteNode::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::SaveToXml(file, node)) return false;
  WriteWordAttribute(node, "sprColor", colour);
  WriteWordAttribute(node, "sprIfps", framesPerSecond);
  WriteWordAttribute(node, "sprTimeStarted", timeStarted);
  WriteWordAttribute(node, "sprMode", mode);
  WriteWordAttribute(node, "sprLooped", looped);
  return true;
}

bool SgParticlesNode::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::LoadFromXml(file, node)) return false;
  ReadXmlBool(&removeInStopEmitting, node, "psRemoveInStopEmitting");
  // A non-empty id becomes the node's name, replacing what the base load set; otherwise that name
  // stays.
  const char* id = node->GetAttribute("id");
  if (id && *id) SetName(CStr(id));
  return true;
}

bool SgParticlesNode::PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::PostLoadFromXml(file, node)) return false;
  // A registration already made is kept, and nothing is registered while a prefab is being read.
  if (!g_PrefabReading && GetRegistration() == 0) SetRegistration(kRegThink | kRegDataServer);
  return true;
}

}  // namespace tln
