#pragma once
// The light node: a point or spot light placed in the scene. Its item is one of the lights
// server's light types (the falloff profile); the node adds colour, brightness, radii, a flicker
// pattern of letters, an optional lifetime with a fade-out, a spot cone, static or dynamic
// handling and an optional shadow cube. Every 50 ms it works out its effective colour; in the
// render passes it hands its light record to the server, which draws its pool on the terrain,
// and a dynamic shadow-casting light renders its shadow cube through the world. Main thread only.
#include <set>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/SgNode.h"

namespace tln {

struct LightRenderRecord;

class SgLightNode : public SgNode {
 public:
  enum : unsigned {
    kParamColour = 8448,
    kParamListed = 8449,  // listed by EnumParams, answered by nothing
    kParamFlicker = 8450,
    kParamEffectiveColour = 8453,
  };
  // The render pass that draws the shadow cubes.
  static constexpr int kShadowPass = 64;
  // Shadow cubes are powers of two between these.
  static constexpr int kMinShadowSize = 32;
  static constexpr int kMaxShadowSize = 512;
  // The longest flicker text "GetFlicker" answers.
  static constexpr int kMaxFlickerText = 200;

  // A white, static, shadow-casting point light of radius 2 that fades over a second when
  // killed; registered with the lights server and thinking.
  SgLightNode();
  // Every member but the shadow textures; a source with a shadow texture gets the copy its own.
  SgLightNode(const SgLightNode& other);
  SgLightNode& operator=(const SgLightNode&) = delete;
  // Leaves the think set and releases the shadow textures.
  ~SgLightNode() override;
  static IScriptable* Create();

  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The light attributes over the node's; then the node leaves the think set and registers
  // with its server again, and a node without an item takes item 0. Written back, a light
  // carries the node's attributes only: a scene file keeps no light attribute.
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;

  using SgNode::GetParam;
  using SgNode::SetParam;
  // 4358 (the light type, 0 for one the server does not have), 8448 (colour), 8450 (flicker).
  int SetParam(unsigned id, const void* value) override;
  // 4358, 8448 and 8453 (three floats and the type's row coordinate), 8450 (into a CStr).
  int GetParam(unsigned id, void* out) override;
  // The base's ids and 4358, 8449 and 8450.
  bool EnumParams(std::set<unsigned>& ids) override;
  // The base kill; then, unless a time to live runs, the light fades out over its fade time.
  int Kill() override;
  DataServer* GetDataServer() override;
  // Free and without a lifetime.
  bool CanRemove() override;
  int SetOriginRel(const CVector& origin) override;
  int SetOriginAbs(const CVector& origin) override;
  // The base; a spot light then turns its direction with the world matrix.
  int UpdateXForms(bool onlyChanged, bool force) override;
  // Every 50 ms: the flicker factor, the lifetime and the fade into the effective colour.
  int Think(float dt, double now, bool fromThinkSet) override;
  // Pass 64: the shadow cube of a dynamic light. Others: the light record to the server,
  // unless the light is hidden or its kind is switched off or baked into light maps.
  int Render(const NodeRenderParams* params) override;
  // Centre the world origin, radius the outer radius.
  void UpdateBoundSphere() override;
  // ±outer radius on every axis; all zero without an item.
  void UpdateShapeBox() override;

  // ---- Settings (the script class and the scene reader call these) ----
  void SetType(int type) { lightType = type; }
  int GetType() const { return lightType; }
  // Each restores effective colour = colour × brightness.
  void SetColour(const CVector& c);
  void SetBrightness(float b);
  const CVector& GetColour() const { return colour; }
  float GetBrightness() const { return brightness; }
  void SetInnerRadius(float r) { innerRadius = r; }
  float GetInnerRadius() const { return innerRadius; }
  // Marks the transform changed; the node is placed again.
  void SetOuterRadius(float r);
  float GetOuterRadius() const { return outerRadius; }
  void SetFlicker(const CStr& text) { flicker = text; }
  const CStr& GetFlicker() const { return flicker; }
  void SetSpot(bool spot) { lightType = spot ? 1 : 0; }
  // Degrees, clamped to 0 .. 90; stored as the cone's cosine.
  void SetSpotAngle(float degrees);
  float GetSpotAngle() const;
  void SetShadowFactor(float f) { shadowFactor = f; }
  float GetShadowFactor() const { return shadowFactor; }
  // Each applies the shadow texture rule: only a dynamic light that casts shadows has one.
  void SetStatic(bool on);
  void SetCastShadow(bool on);
  bool IsStaticLight() const { return staticLight; }
  bool IsCastShadow() const { return castShadow; }
  // Rounded up to a power of two in 32 .. 512; a changed size makes an existing texture anew.
  void SetShadowTexSize(int size);
  int GetShadowTexSize() const { return shadowTexSize; }
  // hidden = not on; switching on places the node again.
  void SetLightOn(bool on);
  // The hidden flag (true once switched off).
  bool GetLightOn();

  // ---- What the renderers read ----
  // The record's first three float4 (position and 1 / outer radius, effective colour and
  // inner / outer radius, spot direction and cosine or (0, 0, 0, -1)); nothing without an item.
  void GetShaderConstants(SgNode* ignored, float outPosition[4], float outColour[4], float outSpot[4]) const;
  // The falloff at the point: 1 inside the inner radius, 0 from the outer one on, linear
  // between; weighted, times the shadow factor, the brightness and the colour's largest part.
  float GetIntensityAt(const CVector& point, bool weighted) const;
  int* GetShadowTexture(int* out) const {
    if (out) *out = shadowTexture;
    return out;
  }
  CVector* GetEffectiveColour(CVector* out) const {
    if (out) *out = effectiveColour;
    return out;
  }
  // For the light-map baker (static lights only): a larger cube rendered in place of the
  // shadow texture, and the texture back.
  void BeginBakeCube();
  void EndBakeCube();

  // The members, in the order of the light's data model; defaults of a new light.
  int lightType = 0;  // 0 point, 1 spot
  CVector colour = CVector(1.0f, 1.0f, 1.0f);
  CVector effectiveColour = CVector(1.0f, 1.0f, 1.0f);
  float brightness = 1.0f;
  float innerRadius = 0.0f;
  float outerRadius = 2.0f;
  CStr flicker;
  float shadowFactor = 1.0f;
  float disappearTime = 1000.0f;  // the fade-out before the time to live ends, ms
  float ownTtl = 0.0f;  // when not 0, the time to live the light gives itself, ms
  CVector direction = CVector(0.0f, 1.0f, 0.0f);  // of the spot cone, world
  float cone = 0.7f;  // cosine of the spot cone's half angle
  bool freeFlag = true;
  bool staticLight = true;
  bool castShadow = true;
  int shadowTexture = -1;
  int shadowTexSize = 128;
  int savedShadowTexture = -1;

 private:
  void FillRecord(LightRenderRecord& record) const;
  // Creates or releases the shadow texture as the static and cast-shadow flags ask.
  void ApplyShadowRule();
  void CreateShadowTexture();
  void ReleaseShadowTexture();
  // The effective colour becomes colour × factor × brightness; the bounds follow a change.
  void SetEffective(float factor);
  // Into the regrid set of the scene graph.
  void Regrid();
  // A time to live of ms, counted in the scene graph's list.
  void StartTtl(double ms);
};

// The class record with the script functions; the kernel registers it with the scene kinds.
extern Class g_classSgLightNode;
inline Class& SgLightNode::StaticClass() { return g_classSgLightNode; }

// Rounded up to a power of two, then clamped to lo .. hi.
int PowerOfTwoIn(int value, int lo, int hi);

}  // namespace tln
