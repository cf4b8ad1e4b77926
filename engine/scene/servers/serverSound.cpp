/*
 * Plays the sounds of scene nodes through the sound interface. The begin marker of RenderItem
 * places the listener, and a call for a node then compares its active, playing and paused
 * parameters with the channel stored on it and starts, moves, pauses or stops that channel. The
 * channel number lives on the node, with -1 for none, so the server keeps no list of running
 * sounds. UnregisterNode has to run before a node goes away, or its channel plays on.
 */
#include "engine/scene/servers/serverSound.h"

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/scene/servers/ServerCommon.h"
#include "render/IRenderer.h"
#include "sound/ISound.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\servers\\serverSound";

// The node's parameters the server reads and writes.
using Source = SgSoundSourceNode;
enum : unsigned {
  kChannel = Source::kParamChannel,
  kActive = Source::kParamActive,
  kMinDistance = Source::kParamRadiusMin,
  kMaxDistance = Source::kParamRadiusMax,
  kPlaying = Source::kParamPlaying,
  kPaused = Source::kParamPaused,
};

// Counts as enabled when there is no kernel or configuration to ask.
bool SoundEnabled() { return !g_Kernel || !g_Kernel->m_engineCfg || g_Kernel->GetEngineCfg().snd_Enable.GetBool(); }

// Channel -1, not playing, not paused.
void ResetChannel(SgNode* node) {
  const int none = -1;
  const bool no = false;
  node->SetParam(kChannel, &none);
  node->SetParam(kPlaying, &no);
  node->SetParam(kPaused, &no);
}

}  // namespace

SoundModel::~SoundModel() { SoundModel::Unload(); }

void SoundModel::Unload() {
  // An id is given back only if one was obtained; without a sound interface it is simply
  // forgotten.
  if (soundId != -1) {
    if (snd::ISound* sound = GetSceneSound()) sound->ReleaseCue(soundId);
  }
  soundId = -1;
  state = kNotLoaded;
}

bool Sound3DServer::ReadItemInfo(Model* item, cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!DataServer::ReadItemInfo(item, file, node)) return false;
  // LoadItem passes this flag to AddSound, so it has to be read before the item is loaded.
  ReadXmlBool(&static_cast<SoundModel*>(item)->is2D, node, "sound2D");
  return true;
}

bool Sound3DServer::LoadItem(Model* model) {
  auto* item = static_cast<SoundModel*>(model);
  if (item->state == Model::kLoaded) return true;
  if (item->state == Model::kFailed) return false;
  if (item->file.IsEmpty()) item->file = item->name;
  snd::ISound* sound = GetSceneSound();
  // A missing sound interface counts as a failure too, and the item then stays failed until
  // Unload, even if the interface appears later.
  const int id = sound ? sound->AddSound(item->file, item->is2D ? 1 : 0, 8, 128, 0) : -1;
  if (id == -1) {
    item->state = Model::kFailed;
    ServerLog(kSource, __LINE__, CStr("SoundServer: cannot add sound ") + item->file);
    return false;
  }
  item->soundId = id;
  item->state = Model::kLoaded;
  return true;
}

void Sound3DServer::RenderItem(int handle, void* params) {
  if (!SoundEnabled()) return;
  snd::ISound* sound = GetSceneSound();
  if (!sound) return;
  if (handle == kBeginList) {
    IRenderer* renderer = ServerRenderer();
    if (!renderer) return;
    const CVector position = renderer->GetCameraPosition();
    CVector first, second, third;
    renderer->GetCameraFrame(&first, &second, &third);
    sound->SetListener(position, CVector(0, 0, 0), third, second);
    return;
  }
  auto* node = static_cast<SgNode*>(params);
  auto* item = static_cast<SoundModel*>(PeekItem(handle));
  if (!item || !node) return;
  int channel = -1, active = 0;
  float minimum = 0.0f, maximum = 0.0f;
  bool playing = false, paused = false;
  node->GetParam(kChannel, &channel);
  node->GetParam(kActive, &active);
  node->GetParam(kMinDistance, &minimum);
  node->GetParam(kMaxDistance, &maximum);
  node->GetParam(kPlaying, &playing);
  node->GetParam(kPaused, &paused);
  // ResetChannel clears playing as well, so making the node active again does not restart the
  // sound until playing is set.
  if (active == 0) {
    sound->Stop(channel);
    ResetChannel(node);
    return;
  }
  if (!playing) {
    if (channel != -1) {
      sound->Stop(channel);
      ResetChannel(node);
    }
    return;
  }
  const CVector position = node->GetWorldOrigin();
  const CVector still(0, 0, 0);
  // Given for channel -1 ahead of a possible Play, then again below for the node's own channel, so
  // that the sound follows a moving node.
  sound->Set3D(-1, position, still);
  if (channel == -1) {
    channel = sound->Play(item->soundId, -1, false, 0);
    node->SetParam(kChannel, &channel);
    // playing is left set, so the next call for this node tries to start the sound again.
    if (channel == -1) return;
  }
  sound->SetDefaultDistances(channel, minimum, maximum);
  sound->Set3D(channel, position, still);
  // The channel-pause operation.
  sound->Stub38(channel, paused ? 1 : 0);
  // A sound that has run out gives up its channel and clears playing; with playing left on, the
  // next call would start it over. For example, channel 5 is stored on the first call, reused
  // while it plays, and back to -1 once it ends.
  if (!sound->IsPlaying(channel)) {
    sound->Stop(channel);
    ResetChannel(node);
  }
}

void Sound3DServer::UnregisterNode(SgNode* node) {
  if (!node || !SoundEnabled()) return;
  int channel = -1;
  node->GetParam(kChannel, &channel);
  if (channel == -1) return;
  if (snd::ISound* sound = GetSceneSound()) sound->Stop(channel);
}

SgNode* Sound3DServer::CreateNode(int item) {
  SgNode* node = NewSceneNode("SgSoundSourceNode");
  // Stores the item's index on the node; SetParam is handed its address, not the value.
  if (node) node->SetParam(SgNode::kParamReserved, &item);
  return node;
}

}  // namespace tln
