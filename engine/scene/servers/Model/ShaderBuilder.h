#pragma once
// The shader builder: turns the template description "shaders.xml" into one compiled effect
// file per shader entry under "compiledshaders/", built only where the file is missing, behind
// a progress splash of its own. Each file holds a technique for every subset of a
// combination's modifications, without dynamic lights, with one to N of them, optionally in a
// high-quality form and as one shader-model-3 technique for all lights; each technique is test
// compiled alone before it is taken. Lives only for the call that generates.
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "core/stringtln.h"

namespace tln {

// What the builder needs of a loading splash; the application's splash window stands behind it.
class IShaderSplash {
 public:
  virtual ~IShaderSplash() = default;
  // The picture is a real (disk) path.
  virtual void SetPicture(const CStr& file, int width, int height) = 0;
  virtual void SetProgressRect(int x, int y, int width, int height) = 0;
  virtual void StartThread() = 0;
  virtual void SetProgress(int value, int maximum) = 0;
  virtual void Close() = 0;
};

// Makes the generation splash for the program instance; null for none.
using ShaderSplashMaker = std::function<std::unique_ptr<IShaderSplash>(void* instance)>;

struct ShaderEntry {
  CStr name;
  CStr defines;  // "#define <piece>" lines
};

// A modification, and the suffix context a technique is named and instantiated under.
struct ShaderModification {
  CStr name;
  CStr vsSuffix;
  CStr psSuffix;
  CStr vsInputSuffix;
  CStr vsOutputSuffix;
  CStr techniqueSuffix;
};

struct ShaderCombination {
  int maxLights = 0;
  bool highQuality = false;
  std::vector<int> modifications;
};

class ShaderBuilder {
 public:
  static constexpr const char kDescription[] = "%data_engine%/shaders/ShaderGeneration/shaders.xml";
  static constexpr const char kCompiledFolder[] = "%data_engine%/shaders/compiledshaders/";
  // A combination of more modifications is skipped (2^n techniques each).
  static constexpr int kMaxModifications = 12;
  static constexpr int kMaxLights = 3;

  explicit ShaderBuilder(ShaderSplashMaker splashMaker = nullptr);
  ~ShaderBuilder();
  ShaderBuilder(const ShaderBuilder&) = delete;
  ShaderBuilder& operator=(const ShaderBuilder&) = delete;

  // False only when the description does not load.
  bool GenerateShaders(void* instance, IShaderSplash* mainSplash);
  bool LoadShaders();
  void BuildEffectFile(const CStr& path, const CStr& name, const CStr& defines);
  int FindModification(const CStr& name) const;

  const std::vector<ShaderEntry>& Entries() const { return m_entries; }
  const std::vector<ShaderModification>& Modifications() const { return m_modifications; }
  const std::vector<ShaderCombination>& Combinations() const { return m_combinations; }
  // Techniques one shader entry yields, as counted while loading.
  long long TechniquesPerShader() const { return m_techniquesPerShader; }
  int Progress() const { return m_progress; }
  int ProgressMaximum() const { return m_progressMaximum; }

 private:
  void EmitCombination(const ShaderModification& context, const CStr& define, const CStr& undefine, const CStr& header,
                       int combination, size_t first, CStr& output);
  bool EmitTechnique(const ShaderModification& context, const CStr& define, const CStr& undefine, const CStr& header,
                     int lights, CStr& output, bool shaderModel3);
  void Tick();
  void Advance(int steps);

  ShaderSplashMaker m_splashMaker;
  std::vector<ShaderEntry> m_entries;
  std::vector<ShaderModification> m_modifications;
  std::vector<ShaderCombination> m_combinations;
  bool m_shaderModel3 = false;
  bool m_ps2a = false;
  // What the file being built holds already.
  std::set<CStr> m_vsSuffixes;
  std::set<CStr> m_psSuffixes;
  std::set<CStr> m_vsInputSuffixes;
  std::set<CStr> m_vsOutputSuffixes;
  std::set<CStr> m_techniqueNames;
  std::unique_ptr<IShaderSplash> m_splash;
  int m_progress = 0;
  int m_progressMaximum = 1;
  long long m_techniquesPerShader = 0;
};

}  // namespace tln
