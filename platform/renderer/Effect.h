#pragma once
// The renderer's effects. An effect file here is a technique list of the renderer's own:
//
//   rendrix effect
//   technique <name> <flag word> <light count> [<parameter number> ...]
//
// one technique a line (flag words in C notation, 0x... allowed), blank lines and lines
// starting with "//" skipped. Compiling effect source makes that form from the source's
// preprocessor lines: each `#include "ShaderGeneration/technique.fx"` is a technique named by
// the TechniqueName macro then defined, whose flag word holds the bit of every technique flag
// name defined (HARDWARE_SKINNING 0x01 ... HI_DYNAMIC_LIGHT_QUALITY 0x200), 0x100 and the count
// for NUM_LIGHTS n > 0, 0x1100 for USE_DYNAMIC_LIGHT_PS_3_0 and 0x200 for
// DYNAMIC_LIGHT_HI_QUALITY; `#include "ShaderGeneration/undef.fx"` ends a technique's names.
// Compiled techniques use the material parameters (11, 12, 14, 15, 17, 18, 21, 48, 49).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"

namespace tln::render {

// Techniques a file may list.
inline constexpr size_t kMaxEffectTechniques = 65536;

// Where an effect's pass-loop and array calls go into its renderer's call log; the renderer
// empties it when it goes, as an effect may outlive it.
struct EffectCallLog {
  std::function<void(const char*)> record;
};

struct EffectTechnique {
  std::string name;
  TechniqueInfo info;
};

// False with the reason (and the line) when the text is not the technique-list form.
bool ParseEffectForm(const char* text, size_t length, std::vector<EffectTechnique>& out, std::string& why);
// The technique-list form of effect source; false with the reason when a technique has no
// name or the source lists too many.
bool CompileEffectSource(const char* text, size_t length, std::string& form, std::string& why);

class Effect final : public IEffect, public IEffectControl {
 public:
  // live counts the renderer's effects, options its SetOption calls.
  Effect(std::string file, std::vector<EffectTechnique> techniques, std::shared_ptr<int> live,
         std::shared_ptr<int> options, std::shared_ptr<EffectCallLog> log = nullptr);

  int Release() override;
  int AddRef() override;
  void* QueryInterface(int id) override;

  const char* GetFileName() override { return m_file.c_str(); }
  void SetOption(int option) override {
    m_option = option;
    m_optionSequence = ++*m_options;
  }
  int GetTechniqueCount() override { return int(m_techniques.size()); }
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
  void SetPassCount(int passes) override { m_passes = passes; }

 private:
  ~Effect() override;
  void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The parameter a set writes, counted; null for a number outside the store.
  EffectParameter* Slot(int number, int kind);

  std::string m_file;
  std::vector<EffectTechnique> m_techniques;
  bool m_used[kEffectParameterCount] = {};
  EffectParameter m_parameters[kEffectParameterCount] = {};
  int m_option = 0;
  int m_optionSequence = 0;
  int m_technique = 0;
  int m_refs = 1;
  int m_passes = 1;
  std::shared_ptr<EffectCallLog> m_log;
  // Shared with the renderer, which an effect may outlive.
  std::shared_ptr<int> m_live;
  std::shared_ptr<int> m_options;
};

}  // namespace tln::render
