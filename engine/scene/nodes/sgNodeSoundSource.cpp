/*
 * Stores the settings of a positioned 3D sound and hands the node to its data server, which reads
 * them back when it renders the node's item. XML loading and the script setters for radii and
 * flags go through SetParam, which keeps the words, radii and flag bytes that GetParam reads.
 * Play, Pause, Stop and Restart store their change first and then render the item, so the order of
 * store and render matters. CanRemove looks up the stored channel and holds back removal while the
 * sound interface says it plays. The table at the end offers the playing controls to scripts.
 */
#include "engine/scene/nodes/sgNodeSoundSource.h"

#include <cstring>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/script/Binder.h"
#include "file/Xml.h"
#include "render/IRenderer.h"
#include "sound/ISound.h"

namespace tln {
namespace {

// The ids the node answers itself; the base node answers the rest.
bool IsOwnParam(unsigned id) {
  // 9735 lies inside the range but has no storage: 9728 to 9734 map to the seven words, 9736 and
  // 9737 to the two radii. Let through, it would reach the last branch of SetParam and overwrite
  // m_paused.
  return id == SgSoundSourceNode::kParamSound ||
         (id >= SgSoundSourceNode::kParamLooped && id <= SgSoundSourceNode::kParamPaused && id != 9735);
}

// Without a configuration sound counts as on, as it does for the 3D-sound server.
bool SoundEnabled() { return !g_Kernel || !g_Kernel->m_engineCfg || g_Kernel->GetEngineCfg().snd_Enable.GetBool(); }

// The sound interface's default distances; 300 and 1000 without one.
void DefaultDistances(float& minimum, float& maximum) {
  minimum = SgSoundSourceNode::kDefaultRadiusMin;
  maximum = SgSoundSourceNode::kDefaultRadiusMax;
  if (snd::ISound* sound = GetSceneSound()) {
    // The answer goes into locals first, so a call that reports failure cannot leave changed
    // values in the outputs.
    float a = minimum, b = maximum;
    if (sound->GetDefaultDistances(&a, &b)) {
      minimum = a;
      maximum = b;
    }
  }
}

// "looped" (integer text); 1 without it.
int LoopedOf(cmn::XmlNode* node) {
  int looped = 1;
  ReadXmlInt(&looped, node, "looped");
  return looped;
}

}  // namespace

// ---- life -----------------------------------------------------------------------------------

SgSoundSourceNode::SgSoundSourceNode() {
  // Written straight into the member, not through SetParam, so this line renews no shape box and
  // puts nothing on the scene graph's lists.
  DefaultDistances(m_radius[0], m_radius[1]);
  SetRegistration(kRegDataServer);
}

// The first-frame and can-be-free flags are not copied. They start at 1 from their initialisers,
// so a clone gets its own first-frame wait in CanRemove.
SgSoundSourceNode::SgSoundSourceNode(const SgSoundSourceNode& other)
    : SgNode(other), m_playing(other.m_playing), m_paused(other.m_paused) {
  std::memcpy(m_words, other.m_words, sizeof m_words);
  std::memcpy(m_radius, other.m_radius, sizeof m_radius);
  SetRegistration(kRegDataServer);
}

// Runs while the object still is a sound source. In the base destructor a virtual call such as
// GetDataServer would no longer reach this class's override.
SgSoundSourceNode::~SgSoundSourceNode() { StopThinking(); }

IScriptable* SgSoundSourceNode::Create() { return KeptIfMade(new SgSoundSourceNode()); }

Object* SgSoundSourceNode::Clone() const { return KeptIfMade(new SgSoundSourceNode(*this)); }

DataServer* SgSoundSourceNode::GetDataServer() { return GetSceneDataServer(kSounds3dServerPosition); }

// ---- parameters -----------------------------------------------------------------------------

int SgSoundSourceNode::SetParam(unsigned id, const void* value) {
  if (!IsOwnParam(id)) return SgNode::SetParam(id, value);
  if (!value) return 0;
  if (id == kParamSound) {
    int handle = -1;
    std::memcpy(&handle, value, sizeof handle);
    // The node leaves the server under its old handle and returns under the new one, so the handle
    // never changes while it is registered. Without a server just the handle is stored.
    DataServer* server = GetDataServer();
    if (server) server->UnregisterNode(this);
    SetModelHandle(handle);
    if (server) server->RegisterNode(this);
    return 1;
  }
  if (id >= kParamLooped && id <= kParamActive) {
    // The id's distance from 9728 is the index: the channel 9729 lands in word 1 and active 9734
    // in word 6. Exactly four bytes are read from the caller.
    std::memcpy(&m_words[id - kParamLooped], value, sizeof(int32_t));
    return 1;
  }
  if (id == kParamRadiusMin || id == kParamRadiusMax) {
    std::memcpy(&m_radius[id - kParamRadiusMin], value, sizeof(float));
    // The box depends on the maximum radius alone, but a change of either radius takes this path.
    UpdateShapeBox();
    SetBoundsDirty(true);
    // A node in the grid follows its new box at the next update: its bounds first, then its
    // cells. Left where it was, a node placed with the wide default box stays in the root
    // area below the terrain, where no view ever collects it, and is never heard.
    SceneGraph* sg = GetSceneGraph();
    if (sg && sg->IsNodeInGrid(this)) {
      sg->AddToXFormList(this);
      sg->AddToRegridList(this);
    }
    return 1;
  }
  // Of the node's own ids just playing and paused get this far. They read a single byte, where the
  // words and radii read four.
  uint8_t byte = 0;
  std::memcpy(&byte, value, sizeof byte);
  (id == kParamPlaying ? m_playing : m_paused) = byte;
  // Stored, but not reported as set.
  return 0;
}

// Mirrors the sizes of SetParam: four bytes for the handle, words and radii, one for the two
// flags. A caller that reads a flag into an int must clear the int first, since its other bytes
// are left alone.
int SgSoundSourceNode::GetParam(unsigned id, void* out) {
  if (!IsOwnParam(id)) return SgNode::GetParam(id, out);
  if (!out) return 0;
  if (id == kParamSound) {
    const int handle = GetModelHandle();
    std::memcpy(out, &handle, sizeof handle);
  } else if (id >= kParamLooped && id <= kParamActive) {
    std::memcpy(out, &m_words[id - kParamLooped], sizeof(int32_t));
  } else if (id == kParamRadiusMin || id == kParamRadiusMax) {
    std::memcpy(out, &m_radius[id - kParamRadiusMin], sizeof(float));
  } else {
    std::memcpy(out, id == kParamPlaying ? &m_playing : &m_paused, 1);
  }
  return 1;
}

bool SgSoundSourceNode::EnumParams(std::set<unsigned>& ids) {
  SgNode::EnumParams(ids);
  ids.insert(kParamSound);
  return true;
}

void SgSoundSourceNode::SetFlag(unsigned id, bool value) {
  // SetParam copies one byte for these ids, so the bool is turned into one. Its answer of 0 is
  // ignored because the byte is stored all the same.
  const uint8_t byte = value ? 1 : 0;
  SetParam(id, &byte);
}

void SgSoundSourceNode::SetRadius(unsigned id, float value) { SetParam(id, &value); }

// ---- playing --------------------------------------------------------------------------------

void SgSoundSourceNode::RenderItemNow() {
  if (GetModelHandle() == -1) return;
  if (DataServer* server = GetDataServer()) server->RenderItem(GetModelHandle(), this);
}

void SgSoundSourceNode::Play() {
  // A node that is playing and not paused is rendered twice: once with playing 0 by Stop, then
  // with playing 1 below. A paused one skips the stop and is rendered once with its flags at 1 and
  // 0. A new node starts as playing, so its first Play takes the stop as well.
  if (m_playing && !m_paused) Stop();
  SetFlag(kParamPlaying, true);
  SetFlag(kParamPaused, false);
  RenderItemNow();
}

void SgSoundSourceNode::Pause() {
  // The playing flag stays as it was, so IsPlaying still answers true for a sound paused while
  // playing.
  SetFlag(kParamPaused, true);
  RenderItemNow();
}

void SgSoundSourceNode::Stop() {
  // The paused flag is left alone here; Play is what clears it.
  SetFlag(kParamPlaying, false);
  RenderItemNow();
}

int SgSoundSourceNode::Kill() {
  Stop();
  return 1;
}

void SgSoundSourceNode::Restart() {
  const int off = 0, on = 1;
  SetParam(kParamActive, &off);
  // The server has to see the node while active is 0. Without this render the two stores would
  // cancel out and it would meet no change.
  RenderItemNow();
  SetParam(kParamActive, &on);
  RenderItemNow();
}

int SgSoundSourceNode::Render(const NodeRenderParams* /*params*/) {
  // Cleared ahead of the item check, so a node without a sound also ends its first frame here.
  m_firstFrame = 0;
  if (GetModelHandle() == -1) return 0;
  if (DataServer* server = GetDataServer()) server->RenderItem(GetModelHandle(), this);
  return 1;
}

// The order of the tests matters. A new node with sound on answers false once and clears its
// first-frame flag; asked again with the channel still at -1, it answers true. With sound off the
// answer is true at once and the flag is not touched.
bool SgSoundSourceNode::CanRemove() {
  if (!SoundEnabled()) return true;
  if (m_firstFrame) {
    m_firstFrame = 0;
    return false;
  }
  if (!m_canBeFree) return false;
  int channel = -1;
  GetParam(kParamChannel, &channel);
  if (channel == -1) return true;
  snd::ISound* sound = GetSceneSound();
  // Without a sound interface nothing can be playing, so the node may go even with a channel
  // stored.
  return !(sound && sound->IsPlaying(channel));
}

void SgSoundSourceNode::SetCanBeFree(bool canBeFree) { m_canBeFree = canBeFree ? 1 : 0; }

void SgSoundSourceNode::ReservedHook() {}

float SgSoundSourceNode::ReservedQuery(int, int, int, int) { return -1.0f; }

// ---- shape and debug drawing ----------------------------------------------------------------

void SgSoundSourceNode::UpdateShapeBox() {
  const float r = m_radius[1];
  SetShapeBox(Aabb(CVector(-r, -r, -r), CVector(r, r, r)));
}

int SgSoundSourceNode::DebugDraw() {
  SgNode::DebugDraw();
  IRenderer* renderer = CurrentRenderer();
  Matrix44 world = GetWorldMatrix();
  // Matched by the pop at the end under the same null test. A return added in between would leave
  // the matrix pushed.
  if (renderer) renderer->PushWorldMatrix(&world);
  DebugDrawAabb(GetBounds(), 0xff00ff00u);
  // In the node's own space its origin is the zero point.
  const CVector origin(0, 0, 0);
  DrawLine3D(origin, CVector(0.4f, 0, 0), 0xffffaaaau);
  DrawLine3D(origin, CVector(0, 0.4f, 0), 0xffaaffaau);
  DrawLine3D(origin, CVector(0, 0, 0.4f), 0xffaaaaffu);
  if (renderer) renderer->PopWorldMatrix();
  return 1;
}

// ---- XML ------------------------------------------------------------------------------------

bool SgSoundSourceNode::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::LoadFromXml(file, node)) return false;
  const int looped = LoopedOf(node);
  SetParam(kParamLooped, &looped);
  float minimum = 0.0f, maximum = 0.0f;
  // Asked again at load, so the fallback for missing radii is the interface's present answer and
  // not what the node held before.
  DefaultDistances(minimum, maximum);
  ReadXmlFloat(&minimum, node, "volumeRadiusMin");
  ReadXmlFloat(&maximum, node, "volumeRadiusMax");
  bool playing = true, paused = false;
  ReadXmlBool(&playing, node, "isPlaying");
  ReadXmlBool(&paused, node, "isPaused");
  SetRadius(kParamRadiusMin, minimum);
  SetRadius(kParamRadiusMax, maximum);
  SetFlag(kParamPlaying, playing);
  SetFlag(kParamPaused, paused);
  return true;
}

bool SgSoundSourceNode::PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::PostLoadFromXml(file, node)) return false;
  const int looped = LoopedOf(node);
  SetParam(kParamLooped, &looped);
  CStr id;
  if (ReadXmlString(&id, node, "id") && !id.IsEmpty()) SetName(id);
  return true;
}

bool SgSoundSourceNode::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::SaveToXml(file, node)) return false;
  if (!node) return false;
  // The loader takes a missing attribute as 1, so leaving it out stands for looped. A stored 2 is
  // therefore not written and loads back as 1.
  if (m_words[0] == 0) node->SetAttribute("looped", "0");
  node->SetAttribute("volumeRadiusMin", CStr(m_radius[0]).c_str());
  node->SetAttribute("volumeRadiusMax", CStr(m_radius[1]).c_str());
  node->SetAttribute("isPlaying", m_playing ? "1" : "0");
  node->SetAttribute("isPaused", m_paused ? "1" : "0");
  return true;
}

}  // namespace tln

// ---- the script class -----------------------------------------------------------------------

namespace tln::bind {

// Every function takes the node from argument 1 and raises the argument error without one.
inline SgSoundSourceNode* SoundSourceAt(lua_State* L, int index) {
  return static_cast<SgSoundSourceNode*>(GetScriptObject(L, index, &SgSoundSourceNode::StaticClass()));
}
// A named array is needed because a string literal cannot itself be a template argument.
inline constexpr char kSoundSourceName[] = "SgSoundSourceNode";
// An explicit specialisation must be declared before the first use that would instantiate the
// general template, so it stands ahead of the script table.
template <>
struct Receiver<SgSoundSourceNode> : RaisingReceiver<SgSoundSourceNode, &SoundSourceAt, kSoundSourceName> {};

}  // namespace tln::bind

namespace tln {
namespace {

// SetParam wants a pointer to the value, while scripts pass plain values, so these wrappers bridge
// the two. SetIsPlaying and SetIsPaused just store the byte; unlike Play and Pause they do not
// render the item.
struct SoundSourceBindings {
  static void SetCanBeFree(SgSoundSourceNode& n, bool canBeFree) { n.SetCanBeFree(canBeFree); }
  static void SetVolumeRadiusMin(SgSoundSourceNode& n, float r) { n.SetParam(SgSoundSourceNode::kParamRadiusMin, &r); }
  static void SetVolumeRadiusMax(SgSoundSourceNode& n, float r) { n.SetParam(SgSoundSourceNode::kParamRadiusMax, &r); }
  static void SetIsPlaying(SgSoundSourceNode& n, bool on) {
    const uint8_t byte = on ? 1 : 0;
    n.SetParam(SgSoundSourceNode::kParamPlaying, &byte);
  }
  static void SetIsPaused(SgSoundSourceNode& n, bool on) {
    const uint8_t byte = on ? 1 : 0;
    n.SetParam(SgSoundSourceNode::kParamPaused, &byte);
  }
};

using B = SoundSourceBindings;
using N = SgSoundSourceNode;

// New functions go above the all-null row, which closes the table.
constinit const ScriptEntry kSoundSourceEntries[] = {
    {"SetCanBeFree", 0, bind::Method<&B::SetCanBeFree>, nullptr, "void", "bool canBeFree", ""},
    {"SetVolumeRadiusMin", 0, bind::Method<&B::SetVolumeRadiusMin>, nullptr, "void", "float radius", ""},
    {"SetVolumeRadiusMax", 0, bind::Method<&B::SetVolumeRadiusMax>, nullptr, "void", "float radius", ""},
    {"Play", 0, bind::Method<&N::Play>, nullptr, "void", "void", ""},
    {"Pause", 0, bind::Method<&N::Pause>, nullptr, "void", "void", ""},
    {"Stop", 0, bind::Method<&N::Stop>, nullptr, "void", "void", ""},
    {"SetIsPlaying", 0, bind::Method<&B::SetIsPlaying>, nullptr, "void", "bool isPlaying", ""},
    {"SetIsPaused", 0, bind::Method<&B::SetIsPaused>, nullptr, "void", "bool isPaused", ""},
    {"IsPlaying", 0, bind::Method<&N::IsPlaying>, nullptr, "bool", "void", ""},
    {"IsPaused", 0, bind::Method<&N::IsPaused>, nullptr, "bool", "void", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// With constinit the record must be constant-initialised, so it is ready before any dynamic
// initialiser could use it.
constinit Class g_classSgSoundSourceNode = MakeClass("SgSoundSourceNode", sizeof(SgSoundSourceNode),
                                                     &SgSoundSourceNode::Create, &SgNodeKindParentClass,
                                                     kSoundSourceEntries);

}  // namespace tln
