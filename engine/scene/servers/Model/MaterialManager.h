#pragma once
// The material manager: every material of the running game, loaded from its XML file on the
// first request and kept as a counted record under a stable index; the effects that model
// drawing uses with their technique tables, and technique selection; and material
// application, which sets a material's textures and values on an effect (or, in fixed-function
// mode, on the texture stages). Main thread only.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/stringtln.h"

namespace tln {

class IEffect;
class IRenderer;

namespace cmn {
class XmlFile;
class XmlNode;
}

struct TextureKey {
  float time = 0.0f;
  int texture = -1;  // one reference held by the key
};
struct FloatKey {
  float time = 0.0f;
  float value = 0.0f;
};
struct VectorKey {
  float time = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// One distinct key time of the animated lists: for each list the key in force ("from", the
// last key not later than the time) and the one after it ("to").
struct MaterialStage {
  float time = 0.0f;
  int diffuseFrom = 0, diffuseTo = 0;
  int specularFrom = 0, specularTo = 0;
  int bumpFrom = 0, bumpTo = 0;
  int specularPowerFrom = 0, specularPowerTo = 0;
  int reflectionPowerFrom = 0, reflectionPowerTo = 0;
  int parallaxDepthFrom = 0, parallaxDepthTo = 0;
  // Worked out at load for the arithmetic of every draw, in two groups of four lists: the
  // cross-faded ones (diffuse, specular, bump) and the float ones (specular power, reflection
  // power, parallax depth), the fourth of each unused. Per list the time of its "from" key,
  // 1 / (time of "to" - time of "from") or 0 when they are one key or share their time, and a
  // span word of all bits set when that inverse is not 0; for the float ones the value of
  // "from" and how far the value of "to" lies from it.
  alignas(16) float fadeTime[4] = {};
  alignas(16) float fadeInverse[4] = {};
  alignas(16) int32_t fadeSpan[4] = {};
  alignas(16) float valueTime[4] = {};
  alignas(16) float valueInverse[4] = {};
  alignas(16) int32_t valueSpan[4] = {};
  alignas(16) float valueFrom[4] = {};
  alignas(16) float valueStep[4] = {};
  // The textures of the diffuse, specular and bump keys "from" and "to", then the environment
  // texture; -1 for none.
  int textures[7] = {-1, -1, -1, -1, -1, -1, -1};
  // Bit k set when textures[k] is a texture.
  unsigned present = 0;
};

struct FurStage {
  float time = 0.0f;
  int colourFrom = 0, colourTo = 0;
  int alphaFrom = 0, alphaTo = 0;
  int lengthFrom = 0, lengthTo = 0;
  int tilingFrom = 0, tilingTo = 0;
  int gravityFrom = 0, gravityTo = 0;
};

struct FurParams {
  // Each layer is one more draw of the mesh: a count above this (a typing slip in a file) is
  // cut to it, with a line naming the file.
  static constexpr int kMaxLayers = 128;

  std::vector<TextureKey> colourKeys;
  int layerCount = 15;
  float density = 0.5f;
  int densityTexture = -1;
  std::vector<FloatKey> alphaKeys;
  std::vector<FloatKey> lengthKeys;
  std::vector<FloatKey> tilingKeys;
  std::vector<VectorKey> gravityKeys;
  // Written by the fur pass, read right after by the fur renderer.
  float currentAlpha = 0.0f;
  float currentLength = 0.0f;
  float currentTiling = 0.0f;
  CVector currentGravity;
  std::vector<FurStage> stages;
};

struct Material {
  CStr name;
  CStr shader;
  int refs = 1;
  CStr aiMaterial;
  int shaderFlags = 0;
  IEffect* effect = nullptr;       // the shader's, not owned
  const int* techniques = nullptr;  // the shader's table, not owned
  const int* answers = nullptr;     // the shader's selection answers, not owned
  std::vector<TextureKey> diffuseKeys;
  std::vector<TextureKey> specularKeys;
  std::vector<TextureKey> bumpKeys;
  std::vector<TextureKey> glowKeys;
  float glowIntensity = 1.0f;
  int environmentTexture = -1;
  std::vector<FloatKey> specularPowerKeys;
  std::vector<FloatKey> reflectionPowerKeys;
  std::vector<FloatKey> parallaxDepthKeys;
  float parallaxAngleScale = 0.0f;
  std::unique_ptr<FurParams> fur;
  std::vector<MaterialStage> stages;
  bool animated = false;
  bool textureAnimated = false;
  // Set with the stages, for application: the time past which a time wraps (the last stage's,
  // infinite when that is 0), the stage of every time that an animated material does not
  // choose by time, and the stage the last choice found with the times it holds for
  // (low < t <= high).
  float wrapTime = HUGE_VALF;
  unsigned fadeLanes = 0;  // the lane table's blending bit when texture animated
  const MaterialStage* firstStage = nullptr;
  mutable const MaterialStage* chosenStage = nullptr;
  mutable float stageLow = HUGE_VALF;
  mutable float stageHigh = -HUGE_VALF;
};

// An effect and its technique table: (feature bits & 0x7F) * 8 + light slot -> technique, -1
// none.
// The answers of selection for every feature word (7 bits), light count (0 to 3), lit and
// high-quality bits and r_allowPS30, made from the table when the effect loads.
struct ShaderEffect {
  static constexpr int kTableSize = 1024;
  static constexpr int kAnswerCount = 128 * 4 * 4 * 2;
  IEffect* effect = nullptr;  // one reference
  std::unique_ptr<int[]> table;
  std::unique_ptr<int[]> answers;
};

class MaterialManager {
 public:
  // Shader flag bits.
  enum : int { kColour = 0x01, kSpecular = 0x02, kBump = 0x04, kEnvironment = 0x08, kParallax = 0x10, kTiling = 0x40 };
  // Technique flag bits the selection reads.
  enum : int { kTextureAnimation = 0x10, kDynamicLights = 0x100, kHighQuality = 0x200, kAllLights = 0x1000 };
  // Texture kinds of GetTextureHandle and HasTexture.
  enum : int { kTextureDiffuse = 0, kTextureBump = 1, kTextureEnvironment = 4, kTextureSpecular = 5, kTextureGlow = 6 };
  // The utility effects, in creation order.
  enum Utility : int { kOutline, kAim, kShadow, kShadowMapCreate, kGlow, kFur, kLightMapper, kVolumeMap, kAmbientOcclusion,
                       kUtilityCount };

  // The shader names that have a compiled effect, in loading order.
  static constexpr int kCompiledShaderCount = 7;
  static const char* const kCompiledShaders[kCompiledShaderCount];
  static const char* const kUtilityFiles[kUtilityCount];

  // Publishes itself as the manager (the one made before the entry, or a test's own, which
  // hands the role back when it goes).
  MaterialManager();
  ~MaterialManager();
  MaterialManager(const MaterialManager&) = delete;
  MaterialManager& operator=(const MaterialManager&) = delete;

  // The published manager, or null.
  static MaterialManager* Get();

  // ---- materials ----
  int FindMaterial(const CStr& name);
  int ReleaseMaterial(int index);
  int AddDefaultReference();
  int GetMaterialFlags(int index) const;
  CStr GetAiMaterialName(int index) const;
  bool IsTextureAnimated(int index) const;
  FurParams* GetFurParams(int index) const;
  static int ShaderNameToFlags(const CStr& shader);
  // The record, null when the index is out of range or its slot is empty.
  const Material* GetMaterial(int index) const {
    return index >= 0 && size_t(index) < m_materials.size() ? m_materials[size_t(index)] : nullptr;
  }
  int GetMaterialCount() const { return static_cast<int>(m_materials.size()); }

  // ---- effects ----
  int Init();
  void Clear();
  bool LoadShaderEffect(const CStr& file, ShaderEffect& out);
  IEffect* GetUtilityEffect(int kind) const;
  IEffect* GetMaterialEffect(int index) const;
  int SelectTechnique(int index, int kind, int flags, int lights) const;
  // The compiled shader's entry, null when it has none; the default shader's.
  const ShaderEffect* GetShaderEffect(const CStr& shader) const;
  const ShaderEffect* GetDefaultShaderEffect() const { return m_defaultEffect.get(); }
  // Every material effect loaded (the default shader's, then the compiled shaders'): values
  // the frame shares, such as the lighting, must reach each of them, not only the first's.
  template <class Visit>
  void ForEachShaderEffect(Visit&& visit) const {
    if (m_defaultEffect && m_defaultEffect->effect) visit(m_defaultEffect->effect);
    for (const auto& entry : m_shaderEffects) {
      if (entry.second.effect) visit(entry.second.effect);
    }
  }

  // ---- application ----
  void ApplyMaterialToEffect(int index, float time, IEffect* effect, int flags);
  void ApplyMaterial(int index, float time, IEffect* effect);
  void ApplyUtilityMaterial(int index, float time, int kind);
  int GetTextureHandle(int index, int stage, int kind) const;
  bool HasTexture(int index, int kind) const;

  // The reference selection over a technique table, and where its answer is kept.
  static int SelectFromTable(const int* table, int flags, int lights, bool allLights);
  static int AnswerIndex(int flags, int lights, bool allLights) {
    const int count = lights <= 0 ? 0 : (lights > 3 ? 3 : lights);
    return (((flags & 0x7F) * 4 + count) * 4 + ((flags >> 8) & 3)) * 2 + (allLights ? 1 : 0);
  }
  // The feature-bit part of a table index and the light slot of a technique's flag word and
  // light count; -1 for a lit technique whose count the table has no slot for.
  static int TechniqueIndex(unsigned flags, int lights);

 private:
  [[gnu::always_inline]] inline void Apply(const Material& m, float time, IEffect* effect, int flags);
  [[gnu::cold, gnu::noinline]] static void ApplyFixedFunction(const MaterialStage& s, int flags);
  // Selection for a material without a table: 0, said once.
  [[gnu::cold, gnu::noinline]] int NoTable(const Material& m) const;
  int LoadMaterial(const CStr& name);
  void BuildStages(Material& m);
  void DestroyMaterial(Material* m);
  // defaultKind -1 and a null fallback: no default key.
  void ReadTextureKeys(const char* element, cmn::XmlFile* xml, cmn::XmlNode* parent, std::vector<TextureKey>& out,
                       int defaultKind);
  void ReadFloatKeys(const char* element, cmn::XmlFile* xml, cmn::XmlNode* parent, std::vector<FloatKey>& out,
                     const float* fallback);
  void ReadVectorKeys(const char* element, cmn::XmlFile* xml, cmn::XmlNode* parent, std::vector<VectorKey>& out,
                      const CVector& fallback);
  // The shared 2 x 2 texture of a "r g b" colour; -1 when the text gives no colour.
  int ColourTexture(const char* text);
  int CreateFurDensityTexture(int size, float density);

  std::vector<Material*> m_materials;
  std::map<CStr, int> m_names;
  std::vector<int> m_free;  // oldest first

  IEffect* m_utility[kUtilityCount] = {};
  std::map<CStr, ShaderEffect> m_shaderEffects;
  std::unique_ptr<ShaderEffect> m_defaultEffect;
  // The fall-back to a missing default effect is logged once.
  mutable bool m_missingDefaultLogged = false;

  MaterialManager* m_previous = nullptr;
};

}  // namespace tln
