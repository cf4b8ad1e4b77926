#pragma once
// Compiles effect text the way the renderer's effects are compiled: preprocessed with its
// includes read from a folder of shaders, its effect syntax read, and every pass's vertex and
// pixel entry compiled to GLSL through the shader compiler. For checking the sample's effects
// without a renderer.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/renderer/EffectText.h"
#include "platform/renderer/ShaderCompiler.h"

namespace tln_test {

struct CompiledEffectPass {
  std::shared_ptr<const tln::render::CompiledShader> vertex;
  std::shared_ptr<const tln::render::CompiledShader> pixel;
};

struct CompiledSampleEffect {
  tln::render::FxDescription description;
  // Per technique of the description, per pass.
  std::vector<std::vector<CompiledEffectPass>> passes;
};

// The text of a file under root by a relative name without "..": false for any other name or a
// file that cannot be read.
inline bool ReadShaderFile(const std::filesystem::path& root, const std::string& name, std::string& text) {
  const std::filesystem::path relative(name);
  if (name.empty() || relative.is_absolute() || name.find("..") != std::string::npos) return false;
  std::ifstream in(root / relative, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

// A compiler line "file(n): message" of the functions text, led back to the file and line its
// text line came from.
inline std::string LeadBack(const std::string& line, const std::string& file, const tln::render::PreprocessedEffect& pre) {
  const std::string head = file + "(";
  if (line.rfind(head, 0) != 0) return line;
  size_t end = head.size();
  size_t number = 0;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') number = number * 10 + size_t(line[end++] - '0');
  if (number == 0 || line.compare(end, 3, "): ") != 0) return line;
  return tln::render::FormatEffectError(pre.Where(number - 1, line.substr(end + 3)));
}

// True when every step succeeded; each failure is one line "file(line): message" in *errors.
inline bool CompileSampleEffect(tln::render::ShaderCompiler& compiler, const std::string& text, const std::string& file,
                                const std::filesystem::path& root, CompiledSampleEffect* out,
                                std::vector<std::string>* errors) {
  using namespace tln::render;
  PreprocessedEffect pre;
  std::vector<EffectError> failures;
  const EffectIncludeReader reader = [&root](const std::string& name, std::string& included) {
    return ReadShaderFile(root, name, included);
  };
  std::string functions;
  bool ok = PreprocessEffect(text.data(), text.size(), file, reader, pre, failures) &&
            ParseEffect(pre, out->description, functions, failures);
  for (const EffectError& e : failures) errors->push_back(FormatEffectError(e));
  if (!ok) return false;
  out->passes.clear();
  for (const FxTechnique& technique : out->description.techniques) {
    std::vector<CompiledEffectPass>& passes = out->passes.emplace_back();
    for (const FxPass& pass : technique.passes) {
      CompiledEffectPass& compiled = passes.emplace_back();
      const struct {
        const FxCompileCall& call;
        ShaderStage stage;
        std::shared_ptr<const CompiledShader>* into;
      } stages[] = {{pass.vertexShader, ShaderStage::Vertex, &compiled.vertex},
                    {pass.pixelShader, ShaderStage::Pixel, &compiled.pixel}};
      for (const auto& s : stages) {
        if (s.call.entry.empty()) {
          errors->push_back(file + ": technique " + technique.name + " pass " + pass.name + " has no " +
                            (s.stage == ShaderStage::Vertex ? "vertex" : "pixel") + " shader");
          ok = false;
          continue;
        }
        std::vector<std::string> lines;
        *s.into = compiler.Compile({file, functions, s.call.entry, s.stage, s.call.profile}, &lines);
        for (const std::string& line : lines) errors->push_back(LeadBack(line, file, pre));
        ok = ok && *s.into != nullptr;
      }
    }
  }
  return ok;
}

// A file of root compiled whole; its name relative to root names it in errors.
inline bool CompileSampleEffectFile(tln::render::ShaderCompiler& compiler, const std::filesystem::path& root,
                                    const std::string& name, CompiledSampleEffect* out, std::vector<std::string>* errors) {
  std::string text;
  if (!ReadShaderFile(root, name, text)) {
    errors->push_back(name + ": cannot be read");
    return false;
  }
  return CompileSampleEffect(compiler, text, name, root, out, errors);
}

}  // namespace tln_test
