#pragma once
// The 3D-sound server: each item is a sound registered with the application's sound
// interface; the server keeps the listener at the camera and starts, places and stops the
// channel of every visible sound-source node.
#include "engine/scene/DataServer.h"

namespace tln {

class SoundModel : public Model {
 public:
  ~SoundModel() override;
  // Releases the sound through the sound interface.
  void Unload() override;
  int soundId = -1;
  bool is2D = false;
};

class Sound3DServer : public DataServer {
 public:
  const char* GetServerName() const override { return "SoundsServer"; }
  // params: the sound-source node (SgSoundSourceNode*); nothing while snd_Enable is off.
  void RenderItem(int handle, void* params) override;
  // Stops the node's channel (while snd_Enable is on).
  void UnregisterNode(SgNode* node) override;
  SgNode* CreateNode(int item) override;
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  bool AcceptsItemName(const CStr&) override { return true; }
  Model* CreateItem() override { return new SoundModel(); }
  // The base, then "sound2D".
  bool ReadItemInfo(Model* item, cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool LoadItem(Model* item) override;
};

}  // namespace tln
