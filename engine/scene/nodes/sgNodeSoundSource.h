#pragma once
// The sound-source node: a positioned, looping or one-shot 3D sound. The node only keeps the
// sound's settings as parameters; its data server, the 3D-sound server, plays, moves, pauses and
// stops the sound and writes the channel back. Whenever a setting changes through Play, Pause,
// Stop or Restart the node asks the server to render its item at once. Main thread only.
#include <cstdint>
#include <set>

#include "engine/scene/SgNode.h"

namespace tln {

class SgSoundSourceNode : public SgNode {
 public:
  // The parameters the 3D-sound server reads (and 9729, which it writes). 9730 .. 9733 are
  // stored words nothing reads.
  enum : unsigned {
    kParamSound = 4358,
    kParamLooped = 9728,
    kParamChannel = 9729,
    kParamActive = 9734,
    kParamRadiusMin = 9736,
    kParamRadiusMax = 9737,
    kParamPlaying = 9738,
    kParamPaused = 9739,
  };
  // The sound interface's default distances, used without one.
  static constexpr float kDefaultRadiusMin = 300.0f;
  static constexpr float kDefaultRadiusMax = 1000.0f;

  // Registered with the 3D-sound server; looped, active, playing, radii from the sound
  // interface's default distances.
  SgSoundSourceNode();
  // Copies the seven words, the radii and the playing and paused flags; registered too.
  SgSoundSourceNode(const SgSoundSourceNode& other);
  SgSoundSourceNode& operator=(const SgSoundSourceNode&) = delete;
  // Unregisters (the server stops a channel that plays).
  ~SgSoundSourceNode() override;
  // The class's create function: a new node, or null when memory ran out.
  static IScriptable* Create();

  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // "looped" (default 1), "volumeRadiusMin" and "volumeRadiusMax" (default the sound
  // interface's distances), "isPlaying" (default true) and "isPaused" (default false).
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // "looped" again; a non-empty "id" also becomes the node's name.
  bool PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // "looped" only as "0", the radii with three decimals, the two flags as "1" or "0".
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;

  using SgNode::GetParam;
  using SgNode::SetParam;
  // 9738 and 9739 store their byte but answer 0.
  int SetParam(unsigned id, const void* value) override;
  int GetParam(unsigned id, void* out) override;
  // The base node's ids and 4358.
  bool EnumParams(std::set<unsigned>& ids) override;
  // Stop; the base's Kill does not run.
  int Kill() override;
  DataServer* GetDataServer() override;
  // True with sound off; else false on the first call and while the node may not be freed or
  // its channel plays.
  bool CanRemove() override;
  void ReservedHook() override;
  // Renders inactive, then active again: the server stops the sound and starts it anew.
  void Restart() override;
  int Render(const NodeRenderParams* params) override;
  // The base's box, then the bounds in green and the node's axes.
  int DebugDraw() override;
  // A cube of the maximum radius about the origin.
  void UpdateShapeBox() override;

  virtual float ReservedQuery(int a, int b, int c, int d);
  virtual void SetCanBeFree(bool canBeFree);

  // Stops first when playing and not paused, then plays unpaused.
  void Play();
  void Pause();
  void Stop();
  bool IsPlaying() const { return m_playing != 0; }
  bool IsPaused() const { return m_paused != 0; }
  bool GetCanBeFree() const { return m_canBeFree != 0; }

 private:
  // The server renders the node's item now (nothing without a sound item).
  void RenderItemNow();
  void SetFlag(unsigned id, bool value);
  void SetRadius(unsigned id, float value);

  // 9728 looped, 9729 channel, 9730 .. 9733 stored, 9734 active.
  int32_t m_words[7] = {1, -1, 0, 0, 0, 0, 1};
  float m_radius[2] = {kDefaultRadiusMin, kDefaultRadiusMax};
  uint8_t m_playing = 1;
  uint8_t m_paused = 0;
  // Cleared by the first Render or CanRemove: a node made and removed in one frame waits.
  uint8_t m_firstFrame = 1;
  uint8_t m_canBeFree = 1;
};

// The class record with the script functions; the kernel registers it with the scene kinds.
extern Class g_classSgSoundSourceNode;
inline Class& SgSoundSourceNode::StaticClass() { return g_classSgSoundSourceNode; }

}  // namespace tln
