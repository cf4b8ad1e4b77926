#pragma once
// The sprite node: a sprite of the sprites server drawn flat on the terrain at the node's place,
// sized by the node's x and z axes, turning with the node or once per rotation period, and
// fading out over the last second of a time to live. Main thread only.
#include <cstdint>
#include <set>

#include "engine/scene/DataServer.h"
#include "engine/scene/SgNode.h"

namespace tln {

class SgSpriteNode : public ThinServerNode<kSpritesServerPosition> {
 public:
  // Parameters 9216 .. 9222: blend kind, colour, start time, duration, rotation period, loop
  // and sprite type, one 32-bit word each.
  enum : unsigned {
    kParamBlendKind = 9216,
    kParamColour = 9217,
    kParamStartTime = 9218,
    kParamDuration = 9219,
    kParamRotationPeriod = 9220,
    kParamLoop = 9221,
    kParamSpriteType = 9222,
  };
  // The fade of a killed sprite, ms.
  static constexpr double kKillFadeMs = 1000.0;

  SgSpriteNode() = default;
  // The seven parameters; not the second texture.
  SgSpriteNode(const SgSpriteNode& other);
  SgSpriteNode& operator=(const SgSpriteNode&) = delete;
  // Releases the second texture.
  ~SgSpriteNode() override;

  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // "sprColor", "sprIfps" (duration), "sprTimeStarted", "sprMode" (blend kind) and
  // "sprLooped" as decimal words; a missing one leaves its word alone.
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;

  using SgNode::GetParam;
  using SgNode::SetParam;
  int SetParam(unsigned id, const void* value) override;
  int GetParam(unsigned id, void* out) override;
  // The base's ids, 4358, 9216 .. 9219 and 9221.
  bool EnumParams(std::set<unsigned>& ids) override;
  // The base kill, then a time to live of a second over which the sprite fades out.
  int Kill() override;
  // The sprite record to the server; nothing without an item or while hidden.
  int Render(const NodeRenderParams* params) override;
  // x and z ±5, y ±1.
  void UpdateShapeBox() override;
  // "SpriteType": a name of the sprite type table selects its type (an unknown name keeps the
  // current one); any type but the first then loads the "_spec" or "_bump" companion of the
  // item's texture as the second texture, falling back to the first type when it will not load.
  int UpdateEngineProperties(const Table& properties) override;

  // The words of parameters 9216 .. 9222, in order; defaults of a new sprite.
  uint32_t mode = 2;  // blend kind: 0 modulate, 1 additive, 2 alpha blended
  uint32_t colour = 0xFFFFFFFFu;  // 0xAARRGGBB
  uint32_t timeStarted = 0;
  uint32_t framesPerSecond = 1500;  // the duration, ms
  int32_t rotationPeriod = 0;  // ms; when not 0 the sprite turns once per period
  uint32_t looped = 1;
  int32_t spriteType = 0;  // the terrain pass
  int secondTexture = -1;

 private:
  uint32_t* Word(unsigned id);
  void LoadSecondTexture();
};

// The class record; the kernel registers it with the scene kinds.
extern Class g_classSgSpriteNode;
inline Class& SgSpriteNode::StaticClass() { return g_classSgSpriteNode; }

}  // namespace tln
