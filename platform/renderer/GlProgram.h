#pragma once
// GL programs linked from a compiled vertex and pixel shader pair (ShaderCompiler's GLSL), kept
// per pair of shader keys, with where their globals and samplers are: a global is found by its
// semantic or, without one, by its name; a sampler by its name, at the texture unit the compiler
// gave it. Values go up as floats in the engine's layout (rows of a matrix one after another),
// converted to what the global declares. Main thread, on the device's context.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"

namespace tln::render {

struct GlProgram {
  unsigned name = 0;
  // The device opening the program belongs to.
  int generation = -1;
  struct Uniform {
    ShaderUniform info;
    int location = -1;
  };
  // Every global of both stages once (one GL uniform when both stages declare it).
  std::vector<Uniform> uniforms;
  std::vector<ShaderSampler> samplers;
  std::shared_ptr<const CompiledShader> vertex;
  std::shared_ptr<const CompiledShader> pixel;

  // The global of that semantic, else the one of that name (an upper-case semantic names a
  // global that has none); null when the program has neither.
  const Uniform* Find(std::string_view semantic) const;
  const Uniform* FindByName(std::string_view name) const;
  const ShaderSampler* FindSampler(std::string_view name) const;
};

// Sends floats values to the program's uniform (the program current): as many elements as
// the values fill, at most the global's array count; ints and bools are converted.
void UploadUniform(const GlProgram::Uniform& uniform, const float* values, size_t floats);

class GlPrograms {
 public:
  using LogFn = void (*)(const char* line, void* context);
  GlPrograms(LogFn log, void* context) : m_log(log), m_context(context) {}
  ~GlPrograms();
  GlPrograms(const GlPrograms&) = delete;
  GlPrograms& operator=(const GlPrograms&) = delete;

  // The linked program of the pair, made on first use; null when it does not link (said once
  // per pair, with GL's own log). generation: the device opening it is made for.
  const GlProgram* Get(const std::shared_ptr<const CompiledShader>& vertex,
                       const std::shared_ptr<const CompiledShader>& pixel, int generation);
  // The device opening the programs belong to (-1 before any).
  int Generation() const { return m_generation; }
  // Programs linked so far.
  size_t Count() const { return m_programs.size(); }
  // Forgets every program without a GL call (the context went with them, or goes).
  void Drop() { m_programs.clear(); }

 private:
  std::unique_ptr<GlProgram> Link(const std::shared_ptr<const CompiledShader>& vertex,
                                  const std::shared_ptr<const CompiledShader>& pixel, std::string& why);
  LogFn m_log;
  void* m_context;
  // The device opening the programs belong to.
  int m_generation = -1;
  // Null entries are pairs that failed.
  std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<GlProgram>> m_programs;
};

}  // namespace tln::render
