#pragma once
// Particle systems: a shared description loaded from one ".psm" file, and the operations that
// create, update, emit into, message, save and finish its instances.
#include <memory>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/particles/Emitter.h"
#include "engine/scene/particles/Field.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "engine/scene/particles/Ramp.h"

namespace tln::cmn {
class XmlFile;
class XmlNode;
}  // namespace tln::cmn
namespace tln::fs {
class IStream;
}

namespace tln {

class IEffect;

// How a system's particles are drawn, and what of it the update needs (size, box, spacing).
// Each kind is its own type (RenderTypes.h); the description owns it.
class RenderParticleType {
 public:
  enum Kind : int { kPoints = 0, kStreak = 1, kModels = 2, kSprites = 3, kCloud = 4, kLand = 5, kCombinedPoly = 6, kFluids = 7 };
  // The particles one instance's pool holds, which the index buffers are built for.
  static constexpr int kPoolCapacity = 200;

  explicit RenderParticleType(int kind) : m_kind(kind) {}
  RenderParticleType(const RenderParticleType&) = delete;
  RenderParticleType& operator=(const RenderParticleType&) = delete;
  // Releases the index buffer.
  virtual ~RenderParticleType();
  // The type a "ParticleRenderType" name selects, or null for a name not in the table.
  static std::unique_ptr<RenderParticleType> Create(const char* name);

  // Draws the instance's live particles with the states set (its world matrix pushed when
  // local); effect may be null.
  virtual void Draw(ParticleInstance* instance, bool local, IEffect* effect);
  virtual void ReadXml(cmn::XmlNode* element);
  // Builds the index buffer for a pool of kPoolCapacity particles.
  virtual void CreateBuffers() {}
  int GetKind() const { return m_kind; }
  virtual float GetSize() const { return m_size; }
  void GetBox(CVector* min, CVector* max) const {
    *min = m_boxMin;
    *max = m_boxMax;
  }
  virtual float GetSpacing() const { return m_spacing; }
  bool IsDecal() const { return m_decal; }
  bool HasCloudShape() const { return m_cloudShape; }
  int GetIndexBuffer() const { return m_indexBuffer; }

 protected:
  // Releases the old index buffer and makes one of count indices, filled by fill; false (and no
  // buffer) when it cannot be made.
  bool BuildIndices(int count, void (*fill)(uint16_t* indices, int count));

  int m_kind;
  int m_indexBuffer = -1;
  float m_size = 1.0f;
  float m_spacing = 0.0f;
  CVector m_boxMin = CVector(-0.5f, -0.5f, -0.5f);
  CVector m_boxMax = CVector(0.5f, 0.5f, 0.5f);
  bool m_decal = false;
  bool m_cloudShape = true;
};

// A compiled rate program: statements of one-operator nodes over variables (0 the rate, 1 the
// time, then constants).
struct RateExpression {
  enum Op : int { kGreater = 0, kLess = 1, kAssign = 2, kEqual = 3, kNotEqual = 4, kAnd = 5, kOr = 6, kPlus = 8,
                  kMinus = 9, kTimes = 10, kDivided = 11, kUnset = -1 };
  // Nested parentheses deeper than this end the parse of that expression.
  static constexpr int kMaxNesting = 64;
  struct Variable {
    int kind;
    float value;
  };
  struct Node {
    int op = kUnset;
    int leftNode = -1, rightNode = -1, leftVariable = -1, rightVariable = -1;
  };
  struct Statement {
    int condition, then, otherwise;
  };

  RateExpression() : variables{{0, 0.0f}, {1, 0.0f}} {}
  void Clear();
  // Compiles the whole text.
  void Parse(const char* text);
  // The rate at the time; every evaluation starts from the given rate, so one instance's
  // assignments never reach another's.
  float Evaluate(float time, float startRate);
  // The time after which the program leaves the rate at 0, or -1.
  float EmitDuration();

  std::vector<Variable> variables;
  std::vector<Node> nodes;
  std::vector<Statement> statements;

 private:
  size_t ParseExpression(size_t position, const char* text, size_t length, int depth);
  int GetVariable(const char* token, size_t length, bool number);
  bool EvalCondition(int node, int depth) const;
  void ExecNode(int node);
  float ValueOf(int variable, int node) const;
  void Run(const Statement& s);
};

class ParticleSystemInterface {
 public:
  virtual ~ParticleSystemInterface() = default;
  virtual void CreateInstance(ParticleInstance*& out, bool allocate) = 0;
  virtual void DestroyInstance(ParticleInstance*& instance, bool free) = 0;
  virtual int Render(int pass, ParticleInstance** instances, int count) = 0;
  virtual void ResetInstance(ParticleInstance* instance) = 0;
  virtual int Update(ParticleUpdateArgs* args) = 0;
  virtual unsigned Emit(ParticleInstance* instance, float dt) = 0;
  virtual void AddToPassLists(ParticleInstance* instance, void* glowList, void* hotAirList) = 0;
  virtual int GetParam(int, int, int defaultValue, const CStr&) { return defaultValue; }
  virtual bool LoadFromXml(fs::IStream* stream, cmn::XmlFile* file, cmn::XmlNode* root) = 0;
  virtual bool IsLoaded() const = 0;
  virtual void SetLoaded(bool loaded) = 0;
  virtual void OnMessage(const ParticleMessage* message) = 0;
  virtual const char* GetName() const = 0;
  virtual float GetBoundingRadius() const = 0;
  virtual int GetSystemCount() const { return 1; }
  virtual float GetLifetime(float* emitDuration) const = 0;
  virtual bool IsLandDecal() const = 0;
  virtual bool IsFinished(const ParticleInstance* instance) const = 0;
  virtual bool IsSingleStatic() const = 0;
  // The half size of the marks a land-decal system lays (0 for the others).
  virtual float GetParticleRadius() const { return 0.0f; }
};

// One entry of the glow and hot-air lists.
struct ParticlePassEntry {
  ParticleSystemInterface* system;
  ParticleInstance* instance;
};
using ParticlePassList = std::vector<ParticlePassEntry>;

class ParticleSystemFM : public ParticleSystemInterface {
 public:
  enum Dependency : int { kFull = 0, kPositionOnly = 1, kIndependent = 2, kLegacy = 3 };
  enum Ramps : int { kRampPosition, kRampVelocity, kRampAcceleration, kRampRadius, kRampRotation, kRampColour,
                     kRampTransparency, kRampIncandescence, kRampRoles };

  ParticleSystemFM() = default;
  ~ParticleSystemFM() override;

  void CreateInstance(ParticleInstance*& out, bool allocate) override;
  void DestroyInstance(ParticleInstance*& instance, bool free) override;
  // Pass 0 the scene, 1 the glow of incandescent systems, 2 the hot air; count 0 draws the one
  // instance *instances, count > 0 that many of this system.
  int Render(int pass, ParticleInstance** instances, int count) override;
  void ResetInstance(ParticleInstance* instance) override;
  int Update(ParticleUpdateArgs* args) override;
  unsigned Emit(ParticleInstance* instance, float dt) override;
  void AddToPassLists(ParticleInstance* instance, void* glowList, void* hotAirList) override;
  // False when the file cannot give a system (no render type): the loader then gives none.
  bool LoadFromXml(fs::IStream* stream, cmn::XmlFile* file, cmn::XmlNode* root) override;
  bool IsLoaded() const override { return m_loaded; }
  void SetLoaded(bool loaded) override { m_loaded = loaded; }
  void OnMessage(const ParticleMessage* message) override;
  const char* GetName() const override { return m_name.c_str(); }
  float GetBoundingRadius() const override;
  float GetLifetime(float* emitDuration) const override;
  bool IsLandDecal() const override { return m_landDecal; }
  bool IsFinished(const ParticleInstance* instance) const override;
  bool IsSingleStatic() const override { return m_singleStatic; }
  void SetName(const char* name) { m_name = CStr(name ? name : ""); }

  // What the tests and the drawing read of the description.
  uint32_t GetColour() const { return m_colour; }
  int GetAlpha() const { return m_alpha; }
  uint32_t GetIncandescence() const { return m_incandescence; }
  int GetBlendMode() const { return m_blendMode; }
  int GetDepthMode() const { return m_depthMode; }
  int GetDependency() const { return m_dependency; }
  CVector GetConstantRotation() const { return m_constantRotation; }
  const std::vector<std::unique_ptr<FieldBase>>& GetFields() const { return m_fields; }
  EmitterBase* GetEmitter() const { return m_emitter.get(); }
  const RenderParticleType* GetRenderType() const { return m_renderType.get(); }
  const Ramp* GetRamp(int role) const;
  bool IsLiveForever() const { return m_liveForever; }
  float GetLongestLife() const { return m_longestLife; }
  RateExpression* GetRateExpression() const { return m_rate.get(); }
  int GetLightModel() const { return m_lightModel; }
  bool IsPhysic() const { return m_physic; }
  bool HasImplicitMesh() const { return m_implicitMesh; }
  bool IsHotAir() const { return m_hotAir; }
  bool HasIncandescence() const;
  // Chooses and sets the effect, technique, textures, constants and lights of one draw; the
  // effect, or null.
  IEffect* SetupShading(ParticleInstance* instance, int blend);
  // Gives the scene's light back after a draw with the local light model.
  void RestoreSceneLight(IEffect* effect);

 private:
  // Reads a ramp from the child of parent that the attribute names; -1 without a name.
  int LoadRamp(cmn::XmlNode* parent, const char* attribute, bool fadeEdges);
  void LoadTexture(int* slot, const CStr& name);
  void ReadParticles(cmn::XmlNode* element);
  void ReadShading(cmn::XmlNode* element);
  void ComputeLifetime();
  // The phase a texture is bound with: the instance's share of the system's lifetime, or -1.
  double TexturePhase(const ParticleInstance* instance, int texture) const;

  bool m_singleStatic = false;
  CStr m_name;
  bool m_loaded = false;
  float m_totalLifetime = -1.0f;
  float m_emitDuration = -1.0f;
  float m_longestLife = -1.0f;
  bool m_landDecal = false;
  std::unique_ptr<EmitterBase> m_emitter;
  bool m_liveForever = false;
  int m_colourTexture = -1;
  int m_incandescenceTexture = -1;
  int m_blobTexture = -1;
  uint32_t m_colour = 0xFFFFFFu;
  int m_alpha = 255;
  uint32_t m_incandescence = 0;
  int m_blendMode = 2;
  int m_depthMode = 1;
  int m_randTexCoord = 0;
  bool m_textureRamp = false;
  CVector m_constantRotation;
  int m_lightModel = 0;
  CVector m_localLightDir = CVector(0.0f, 1.0f, 0.0f);
  CVector m_localDiffuse = CVector(0.7f, 0.7f, 0.7f);
  CVector m_localAmbient = CVector(0.3f, 0.3f, 0.3f);
  int m_dependency = kPositionOnly;
  bool m_physic = false;
  bool m_implicitMesh = false;
  float m_fluid[10] = {1.0f, 1.0f, 1.0f, 1.0f, 0.1f, 0.5f, 0.5f, 0.1f, 0.5f, 0.1f};
  int m_simulationMethod = 0;
  float m_particleRadius = 5.0f;
  float m_threshold = 0.0625f;
  int m_depthSmoothing = 1;
  int m_silhouetteSmoothing = 1;
  std::unique_ptr<RenderParticleType> m_renderType;
  std::vector<Ramp> m_ramps;
  int m_rampIndex[kRampRoles] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<std::unique_ptr<FieldBase>> m_fields;
  bool m_hotAir = false;
  float m_airDistortion = 1.0f;
  std::unique_ptr<RateExpression> m_rate;
  // The emitter's file rate: each rate evaluation starts from it.
  float m_fileRate = 0.0f;
  // The document being read, while LoadFromXml runs.
  cmn::XmlFile* m_loadingFile = nullptr;
};

// "ParticleSystem" makes a file-driven system, "Lightning" a lightning system, "ParticlesSystem" a
// composite; any other root logs "New: wrong class name" and gives null.
ParticleSystemInterface* CreateParticleSystem(const CStr& rootName);
// The system of a ".psm" file, or null with the log line that says why.
ParticleSystemInterface* LoadParticleSystem(const char* fileName);
// Reads a system from a document already parsed (the fuzz target's and the loader's second half).
ParticleSystemInterface* LoadParticleSystemFromXml(const char* fileName, fs::IStream* stream, cmn::XmlFile* xml);
// With free, deletes a single instance and clears the pointer.
void FreeParticleInstance(ParticleInstance*& instance, bool free);
// The record layout handed to the pool.
int ParticleRecordLinkOffset();

}  // namespace tln
