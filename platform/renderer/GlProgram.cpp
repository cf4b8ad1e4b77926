/*
 * Compiles a vertex and a pixel shader's GLSL, links them into one GL program and keeps the result
 * under the pair's keys, with a merged table of uniform locations and samplers already set to
 * their units. GlPrograms::Get is the way in: it checks the stages, forgets programs of an older
 * device opening and calls Link for a pair it has not tried yet. The caller then makes the program
 * current, picks uniforms from its table and hands them to UploadUniform, which writes to
 * whichever program is current. The device's context must be current throughout.
 */
#include "platform/renderer/GlProgram.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace tln::render {
namespace {

// GL's log of a shader or program object.
std::string InfoLog(unsigned object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // One byte at least, so that GL gets a writable buffer even when it reports a length of 0.
  std::string log(size_t(std::max(length, 1)), '\0');
  GLsizei written = 0;
  if (program) {
    glGetProgramInfoLog(object, GLsizei(log.size()), &written, log.data());
  } else {
    glGetShaderInfoLog(object, GLsizei(log.size()), &written, log.data());
  }
  // GL's written count leaves out the terminating zero, so this cut also removes the zeros the
  // string was filled with.
  log.resize(size_t(std::max(written, 0)));
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
  return log;
}

// On success the shader object belongs to the caller, which has to delete it; on failure it is
// deleted here, why holds GL's log and the result is 0.
unsigned CompileStage(GLenum kind, const std::string& glsl, std::string& why) {
  const unsigned shader = glCreateShader(kind);
  const char* text = glsl.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    why = InfoLog(shader, false);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// The whole table is searched by semantic before the first comparison by name, so a global that
// carries the semantic wins over an earlier one merely named like it.
const GlProgram::Uniform* GlProgram::Find(std::string_view semantic) const {
  for (const Uniform& u : uniforms) {
    if (u.info.semantic == semantic) return &u;
  }
  for (const Uniform& u : uniforms) {
    if (u.info.semantic.empty() && u.info.name == semantic) return &u;
  }
  return nullptr;
}

const GlProgram::Uniform* GlProgram::FindByName(std::string_view name) const {
  for (const Uniform& u : uniforms) {
    if (u.info.name == name) return &u;
  }
  return nullptr;
}

const ShaderSampler* GlProgram::FindSampler(std::string_view name) const {
  for (const ShaderSampler& s : samplers) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

void UploadUniform(const GlProgram::Uniform& uniform, const float* values, size_t floats) {
  const ShaderUniform& u = uniform.info;
  const size_t element = u.ElementFloats();
  // GL gives location -1 for a uniform the linker dropped as unused. The test for 0 also guards
  // the division below.
  if (uniform.location < 0 || !values || element == 0) return;
  const size_t limit = std::max<size_t>(1, u.arrayCount);
  // Whole elements only: with 4 floats an element and 18 floats given, 18 / 4 makes 4 elements and
  // the last two floats are left out.
  const size_t count = std::min(limit, floats / element);
  if (count == 0) return;
  const GLint at = uniform.location;
  const GLsizei n = GLsizei(count);
  if (u.kind == UniformKind::Float) {
    if (u.rows > 1) {
      // The engine's rows one after another, as the compiler's GLSL takes them.
      switch (u.rows * 10 + u.columns) {
        // GL names these functions by columns, then rows, so 2x3 takes two columns of three
        // floats. The engine's rows go in as those columns, which is why nothing is transposed.
        case 22: glUniformMatrix2fv(at, n, GL_FALSE, values); break;
        case 23: glUniformMatrix2x3fv(at, n, GL_FALSE, values); break;
        case 24: glUniformMatrix2x4fv(at, n, GL_FALSE, values); break;
        case 32: glUniformMatrix3x2fv(at, n, GL_FALSE, values); break;
        case 33: glUniformMatrix3fv(at, n, GL_FALSE, values); break;
        case 34: glUniformMatrix3x4fv(at, n, GL_FALSE, values); break;
        case 42: glUniformMatrix4x2fv(at, n, GL_FALSE, values); break;
        case 43: glUniformMatrix4x3fv(at, n, GL_FALSE, values); break;
        case 44: glUniformMatrix4fv(at, n, GL_FALSE, values); break;
        default: break;
      }
      return;
    }
    switch (u.columns) {
      case 1: glUniform1fv(at, n, values); break;
      case 2: glUniform2fv(at, n, values); break;
      case 3: glUniform3fv(at, n, values); break;
      default: glUniform4fv(at, n, values); break;
    }
    return;
  }
  const size_t total = count * element;
  if (u.kind == UniformKind::Int) {
    std::vector<GLint> ints(total);
    // Rounded, not cut, so that 2.9999 arrives as 3.
    for (size_t i = 0; i < total; ++i) ints[i] = GLint(std::lround(values[i]));
    switch (u.columns) {
      case 1: glUniform1iv(at, n, ints.data()); break;
      case 2: glUniform2iv(at, n, ints.data()); break;
      case 3: glUniform3iv(at, n, ints.data()); break;
      default: glUniform4iv(at, n, ints.data()); break;
    }
    return;
  }
  // Unsigned, and bools: anything but 0 is true.
  std::vector<GLuint> words(total);
  for (size_t i = 0; i < total; ++i) words[i] = values[i] > 0.0f ? GLuint(std::lround(values[i])) : 0u;
  // A value such as 0.25 rounds to 0 and a negative one was set to 0 above; both become 1 here, so
  // that they still count as true.
  for (size_t i = 0; i < total; ++i) {
    if (values[i] != 0.0f && words[i] == 0) words[i] = 1;
  }
  switch (u.columns) {
    case 1: glUniform1uiv(at, n, words.data()); break;
    case 2: glUniform2uiv(at, n, words.data()); break;
    case 3: glUniform3uiv(at, n, words.data()); break;
    default: glUniform4uiv(at, n, words.data()); break;
  }
}

// Deletes GL names, so the context that made them must be current; an owner whose context has gone
// calls Drop first.
GlPrograms::~GlPrograms() {
  for (auto& [key, program] : m_programs) {
    if (program && program->name) glDeleteProgram(program->name);
  }
}

std::unique_ptr<GlProgram> GlPrograms::Link(const std::shared_ptr<const CompiledShader>& vertex,
                                            const std::shared_ptr<const CompiledShader>& pixel, std::string& why) {
  const unsigned vs = CompileStage(GL_VERTEX_SHADER, vertex->glsl, why);
  if (!vs) {
    why = vertex->entry + ": " + why;
    return nullptr;
  }
  const unsigned fs = CompileStage(GL_FRAGMENT_SHADER, pixel->glsl, why);
  if (!fs) {
    glDeleteShader(vs);
    why = pixel->entry + ": " + why;
    return nullptr;
  }
  const unsigned name = glCreateProgram();
  glAttachShader(name, vs);
  glAttachShader(name, fs);
  glLinkProgram(name);
  // The linked program no longer needs its shader objects, so they go here whether or not the link
  // succeeded.
  glDetachShader(name, vs);
  glDetachShader(name, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(name, GL_LINK_STATUS, &ok);
  if (!ok) {
    why = vertex->entry + " with " + pixel->entry + ": " + InfoLog(name, true);
    glDeleteProgram(name);
    return nullptr;
  }
  auto program = std::make_unique<GlProgram>();
  program->name = name;
  program->vertex = vertex;
  program->pixel = pixel;
  for (const CompiledShader* stage : {vertex.get(), pixel.get()}) {
    for (const ShaderUniform& u : stage->uniforms) {
      const bool known = std::any_of(program->uniforms.begin(), program->uniforms.end(),
                                     [&](const GlProgram::Uniform& have) { return have.info.glName == u.glName; });
      // The vertex stage comes first, so its description is the one kept for a uniform that both
      // stages declare.
      if (known) continue;
      GlProgram::Uniform entry;
      entry.info = u;
      entry.location = glGetUniformLocation(name, u.glName.c_str());
      program->uniforms.push_back(std::move(entry));
    }
  }
  // glUniform1i writes to the current program, hence this call before the sampler units are set.
  // The program stays current on return.
  glUseProgram(name);
  for (const CompiledShader* stage : {vertex.get(), pixel.get()}) {
    for (const ShaderSampler& s : stage->samplers) {
      if (program->FindSampler(s.name)) continue;
      const GLint at = glGetUniformLocation(name, s.name.c_str());
      if (at >= 0) glUniform1i(at, s.unit);
      program->samplers.push_back(s);
    }
  }
  return program;
}

const GlProgram* GlPrograms::Get(const std::shared_ptr<const CompiledShader>& vertex,
                                 const std::shared_ptr<const CompiledShader>& pixel, int generation) {
  if (!vertex || !pixel || vertex->stage != ShaderStage::Vertex || pixel->stage != ShaderStage::Pixel) return nullptr;
  // The programs of an earlier opening went with its context: their names are not deleted,
  // as the new context may have given them to other objects.
  if (generation != m_generation) {
    Drop();
    m_generation = generation;
  }
  const auto key = std::make_pair(vertex->key, pixel->key);
  auto it = m_programs.find(key);
  // May be the null entry of a pair that failed before; it is returned as it is, without compiling
  // again.
  if (it != m_programs.end()) return it->second.get();
  std::string why;
  std::unique_ptr<GlProgram> program = Link(vertex, pixel, why);
  if (program) {
    program->generation = generation;
  } else if (m_log) {
    m_log(("ERROR! rendrix -- a shader pair does not link: " + why).c_str(), m_context);
  }
  return m_programs.emplace(key, std::move(program)).first->second.get();
}

}  // namespace tln::render
