#pragma once
// Lightning: a system that lays a fixed number of particles along jittered spline paths,
// lays them anew every period, and draws them as one ribbon; and the composite system that plays
// several systems of one file as one effect.
#include <memory>
#include <vector>

#include "engine/scene/particles/ParticleSystem.h"

namespace tln {

// One bolt's control points: it runs P0 -> P1 -> P3 -> P2.
struct BoltSegment {
  CVector p0, p1, p2, p3;
  float length = 0.0f;
};

class LightingFM : public ParticleSystemInterface {
 public:
  // Vertices past this count cannot be numbered by the ribbon's 16-bit indices.
  static constexpr int kMaxRibbonVertices = 65534;

  LightingFM() = default;
  ~LightingFM() override;

  void CreateInstance(ParticleInstance*& out, bool allocate) override;
  void DestroyInstance(ParticleInstance*& instance, bool free) override;
  int Render(int pass, ParticleInstance** instances, int count) override;
  void ResetInstance(ParticleInstance* instance) override;
  int Update(ParticleUpdateArgs* args) override;
  unsigned Emit(ParticleInstance*, float) override { return 0; }
  void AddToPassLists(ParticleInstance* instance, void* glowList, void* hotAirList) override;
  bool LoadFromXml(fs::IStream* stream, cmn::XmlFile* file, cmn::XmlNode* root) override;
  bool IsLoaded() const override { return m_loaded; }
  void SetLoaded(bool loaded) override { m_loaded = loaded; }
  void OnMessage(const ParticleMessage* message) override;
  const char* GetName() const override { return m_name.c_str(); }
  float GetBoundingRadius() const override { return 0.0f; }
  float GetLifetime(float* emitDuration) const override;
  bool IsLandDecal() const override { return false; }
  bool IsFinished(const ParticleInstance* instance) const override;
  bool IsSingleStatic() const override { return false; }

  // The file it came from, for its log lines.
  void SetFileName(const CStr& name) { m_file = name; }
  bool HasGlow() const;
  IEffect* SetupEffect(ParticleInstance* instance);
  // A random side of d drawn from the bolt's generator; zero for a zero d.
  static CVector RandomPerpendicular(const CVector& d);
  // The bolt's generator, one state for the process: a draw gives 1 - 2 x state / 2^32.
  static uint32_t& BoltRandom();
  static float BoltDraw();
  // Particles of segment s for the target length.
  int SegmentCount(const BoltSegment& s, float target) const;

  const std::vector<BoltSegment>& GetSegments() const { return m_segments; }
  int GetAlpha() const { return m_alpha; }
  int GetBlendMode() const { return m_blendMode; }
  float GetPeriod() const { return m_period; }
  float GetFragmentSize() const { return m_fragmentSize; }
  IEffect* GetEffect() const { return m_effect; }

 private:
  void LoadSegments(cmn::XmlFile* file, cmn::XmlNode* segments);
  void LoadShading(cmn::XmlFile* file, cmn::XmlNode* shading);
  int LoadRamp(cmn::XmlFile* file, cmn::XmlNode* shading, const char* name);
  void LoadTexture(int* slot, const char* name);
  const Ramp* RampAt(int index) const;
  // Recolours the head from the ramps at f of its life.
  void Colour(ParticleRecord* head, float f) const;

  CStr m_name;
  CStr m_file;
  bool m_loaded = false;
  float m_period = 0.01f;
  float m_thickness = 1.0f;
  float m_amplitude = 1.0f;
  float m_fragmentSize = 0.5f;
  float m_lifespan = 1.0f;
  float m_lifespanRandom = 0.0f;
  int m_verticesPerParticle = 2;
  uint32_t m_colour = 0xFFFFFFu;
  int m_alpha = 255;
  uint32_t m_incandescence = 0;
  int m_colourRamp = -1;
  int m_transparencyRamp = -1;
  int m_incandescenceRamp = -1;
  int m_blendMode = 2;
  bool m_colourAtlas = false;
  int m_colourTexture = -1;
  int m_incandescenceTexture = -1;
  std::vector<std::unique_ptr<Ramp>> m_ramps;
  IEffect* m_effect = nullptr;
  std::vector<BoltSegment> m_segments;
};

class MultiParticleSystem : public ParticleSystemInterface {
 public:
  MultiParticleSystem() = default;
  ~MultiParticleSystem() override = default;

  void CreateInstance(ParticleInstance*& out, bool allocate) override;
  void DestroyInstance(ParticleInstance*& instance, bool free) override;
  int Render(int pass, ParticleInstance** instances, int count) override;
  void ResetInstance(ParticleInstance* instance) override;
  int Update(ParticleUpdateArgs* args) override;
  unsigned Emit(ParticleInstance* instance, float dt) override;
  void AddToPassLists(ParticleInstance* instance, void* glowList, void* hotAirList) override;
  int GetParam(int, int, int, const CStr&) override { return 0; }
  bool LoadFromXml(fs::IStream* stream, cmn::XmlFile* file, cmn::XmlNode* root) override;
  bool IsLoaded() const override { return !m_children.empty() && m_children[0]->IsLoaded(); }
  void SetLoaded(bool loaded) override;
  void OnMessage(const ParticleMessage* message) override;
  const char* GetName() const override { return nullptr; }
  float GetBoundingRadius() const override { return 0.0f; }
  int GetSystemCount() const override { return static_cast<int>(m_children.size()); }
  float GetLifetime(float*) const override { return 0.0f; }
  bool IsLandDecal() const override { return false; }
  bool IsFinished(const ParticleInstance* instance) const override;
  bool IsSingleStatic() const override;

  void SetFileName(const CStr& name) { m_file = name; }
  ParticleSystemInterface* GetChild(int i) const { return m_children[static_cast<size_t>(i)].get(); }

 private:
  std::vector<std::unique_ptr<ParticleSystemInterface>> m_children;
  CStr m_file;
};

}  // namespace tln
