#pragma once
// The renderer's effects: a compiled effect (EffectContainer) with its techniques, passes and
// their shader pairs, and a store of the parameters the engine sets by number. The renderer it
// came from (its host) applies a pass's states between BeginPass and EndPass and draws through
// the pass's programs with the values of the store at each draw, so a set inside a pass holds
// from the next draw.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/renderer/EffectContainer.h"
#include "platform/renderer/RendererControl.h"
#include "platform/renderer/ShaderCompiler.h"
#include "render/IRenderer.h"

namespace tln::render {

class Effect;

// What an effect asks of its renderer.
class EffectHost {
 public:
  // Begin: the states a pass may change are kept; End puts them back.
  virtual void EffectBegin(Effect& effect) = 0;
  virtual void EffectBeginPass(Effect& effect, const FxPass& pass, int passIndex) = 0;
  virtual void EffectEndPass(Effect& effect) = 0;
  virtual void EffectEnd(Effect& effect) = 0;
  // The effect goes: the host forgets it.
  virtual void EffectGone(Effect& effect) = 0;

 protected:
  ~EffectHost() = default;
};

// Where an effect's pass-loop and array calls go into its renderer's call log, and its host;
// the renderer empties both when it goes, as an effect may outlive it.
struct EffectCallLog {
  std::function<void(const char*)> record;
  EffectHost* host = nullptr;
};

// A pass's shader pair, read from its records (null: the pass draws with the fixed-function
// stages).
struct EffectPassShaders {
  std::shared_ptr<const CompiledShader> vertex;
  std::shared_ptr<const CompiledShader> pixel;
};

// The effect's own description of its shaders' samplers: the texture parameter each sampler
// reads and the sampling states of its sampler_state block.
struct EffectSamplerBinding {
  std::string sampler;
  std::string texture;  // the texture parameter's name
  const FxSampler* states = nullptr;
};

class Effect final : public IEffect, public IEffectControl {
 public:
  // live counts the renderer's effects, options its SetOption calls. Null (with the reason)
  // when a pass's shader records do not read.
  static Effect* Make(std::string file, CompiledEffect compiled, std::shared_ptr<int> live,
                      std::shared_ptr<int> options, std::shared_ptr<EffectCallLog> log, std::string& why);

  int Release() override;
  int AddRef() override;
  void* QueryInterface(int id) override;

  const char* GetFileName() override { return m_file.c_str(); }
  void SetOption(int option) override {
    m_option = option;
    m_optionSequence = ++*m_options;
  }
  int GetTechniqueCount() override { return int(m_infos.size()); }
  const TechniqueInfo* GetTechniqueInfo(int technique) override;
  int FindTechnique(unsigned flags) override;
  void SetTechnique(int technique) override { m_technique = technique; }
  bool HasParameter(int number) override { return number >= 0 && number < kEffectParameterCount && m_used[number]; }
  void SetVector(int number, const float* xyzw) override;
  void SetVector3(int number, const float* xyz) override;
  void SetTexture(int number, const int* handle) override;
  void SetMatrixPointerArray(int number, const Matrix44* const* table, int count) override;
  void SetFloat(int number, float value) override;
  void SetMatrix(int number, const Matrix44* matrix) override;
  void SetIntArray(int number, const int* values, int count) override;
  void SetVectorArray(int number, const float (*vectors)[4], int count) override;
  int Begin() override;
  void BeginPass(int pass) override;
  void EndPass() override;
  void End() override;

  // IEffectControl
  int Option() override { return m_option; }
  int OptionSequence() override { return m_optionSequence; }
  int CurrentTechnique() override { return m_technique; }
  const char* TechniqueName(int technique) override;
  const EffectParameter* Parameter(int number) override;
  void ClearParameters() override;
  void SetPassCount(int passes) override { m_passes = passes > 0 ? passes : 0; }

  // For the host's draws.
  const CompiledEffect& Compiled() const { return m_compiled; }
  // The shaders of a pass of the current technique.
  const EffectPassShaders* PassShaders(int pass) const;
  // The parameter of that number as a list of floats in the engine's layout (a matrix's rows,
  // vectors one after another); empty when it was never set or holds a texture.
  std::vector<float> ParameterFloats(int number) const;
  const std::vector<EffectSamplerBinding>& Samplers() const { return m_samplers; }
  // The number whose semantic (or name) the effect parameter of that name carries; -1 none.
  int NumberOfParameter(const std::string& name) const;

 private:
  Effect(std::string file, CompiledEffect compiled, std::shared_ptr<int> live, std::shared_ptr<int> options,
         std::shared_ptr<EffectCallLog> log);
  ~Effect() override;
  void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The parameter a set writes, counted; null for a number outside the store.
  EffectParameter* Slot(int number, int kind);
  EffectHost* Host() const { return m_log ? m_log->host : nullptr; }
  const FxTechnique* CurrentFx() const;

  std::string m_file;
  CompiledEffect m_compiled;
  std::vector<TechniqueInfo> m_infos;
  // Per technique, per pass.
  std::vector<std::vector<EffectPassShaders>> m_shaders;
  std::vector<EffectSamplerBinding> m_samplers;
  bool m_used[kEffectParameterCount] = {};
  EffectParameter m_parameters[kEffectParameterCount] = {};
  int m_option = 0;
  int m_optionSequence = 0;
  int m_technique = 0;
  int m_refs = 1;
  // What Begin answers: -1 the technique's own pass count.
  int m_passes = -1;
  bool m_inPass = false;
  bool m_begun = false;
  std::shared_ptr<EffectCallLog> m_log;
  // Shared with the renderer, which an effect may outlive.
  std::shared_ptr<int> m_live;
  std::shared_ptr<int> m_options;
};

// The effect text compiled: preprocessed (includes through reader), read, every pass's
// functions compiled through compiler, each technique's used-bytes from what its programs
// declare. False with one "file(line): message" line per error in errors.
bool CompileEffectText(const char* text, size_t length, const std::string& file, const EffectIncludeReader& reader,
                       ShaderCompiler& compiler, CompiledEffect& out, std::vector<std::string>& errors);

}  // namespace tln::render
