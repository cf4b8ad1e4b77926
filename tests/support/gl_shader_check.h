#pragma once
// Draws with compiled shaders on the test process's GL context (gl_context.h): links a vertex
// and a pixel shader into a GL program, sets uniforms and samplers the way their reflection
// says, and draws one quad into a small target that is read back top row first, as the
// device's targets are.
#include <epoxy/gl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"

namespace tln_test {

// One vertex attribute of the quad: its four corners' values (strip order: left-bottom,
// left-top, right-bottom, right-top), fed as floats, or as one 0xAARRGGBB word per corner read
// as four normalized bytes, as the device feeds colours.
struct QuadAttribute {
  GLuint location;
  int components;
  std::vector<float> values;       // corners x components
  std::vector<uint32_t> colours;   // or one word per corner
};

class GlShaderCheck {
 public:
  static constexpr int kSize = 16;

  GlShaderCheck() {
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(2, rb_);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb_[1]);
    glGenVertexArrays(1, &vao_);
  }
  ~GlShaderCheck() {
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    if (program_) glDeleteProgram(program_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteRenderbuffers(2, rb_);
    glDeleteFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  GlShaderCheck(const GlShaderCheck&) = delete;
  GlShaderCheck& operator=(const GlShaderCheck&) = delete;

  // False with GL's log in *log when a stage does not compile or the two do not link.
  bool Link(const tln::render::CompiledShader& vs, const tln::render::CompiledShader& ps, std::string* log) {
    GLuint v = Stage(GL_VERTEX_SHADER, vs.glsl, log), p = Stage(GL_FRAGMENT_SHADER, ps.glsl, log);
    if (!v || !p) return false;
    program_ = glCreateProgram();
    glAttachShader(program_, v);
    glAttachShader(program_, p);
    glLinkProgram(program_);
    glDeleteShader(v);
    glDeleteShader(p);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
      char text[2048] = {};
      glGetProgramInfoLog(program_, sizeof text, nullptr, text);
      *log += text;
      return false;
    }
    glUseProgram(program_);
    // Every sampler reads the unit its reflection gives.
    for (const tln::render::CompiledShader* stage : {&vs, &ps})
      for (const tln::render::ShaderSampler& s : stage->samplers) {
        GLint at = glGetUniformLocation(program_, s.name.c_str());
        if (at < 0) {
          *log += "no sampler uniform " + s.name;
          return false;
        }
        glUniform1i(at, s.unit);
      }
    return true;
  }

  // Sets a float uniform from its reflection: vectors by their size, matrices as the rows of
  // the HLSL matrix one after another, transpose off.
  bool SetFloats(const tln::render::CompiledShader& shader, const char* name, const float* values, int count = 1) {
    const tln::render::ShaderUniform* u = shader.FindUniform(name);
    if (!u) return false;
    GLint at = glGetUniformLocation(program_, u->glName.c_str());
    if (at < 0) return false;
    if (u->rows == 1) {
      switch (u->columns) {
        case 1: glUniform1fv(at, count, values); break;
        case 2: glUniform2fv(at, count, values); break;
        case 3: glUniform3fv(at, count, values); break;
        default: glUniform4fv(at, count, values); break;
      }
      return true;
    }
    using Upload = void (*)(GLint, GLsizei, GLboolean, const GLfloat*);
    const Upload uploads[3][3] = {{glUniformMatrix2fv, glUniformMatrix2x3fv, glUniformMatrix2x4fv},
                                  {glUniformMatrix3x2fv, glUniformMatrix3fv, glUniformMatrix3x4fv},
                                  {glUniformMatrix4x2fv, glUniformMatrix4x3fv, glUniformMatrix4fv}};
    uploads[u->rows - 2][u->columns - 2](at, count, GL_FALSE, values);
    return true;
  }

  // Sets an integer uniform of one component from its reflection: int by glUniform1i, uint
  // (HLSL's uint and bool) by glUniform1ui.
  bool SetInts(const tln::render::CompiledShader& shader, const char* name, int value) {
    const tln::render::ShaderUniform* u = shader.FindUniform(name);
    if (!u || u->rows != 1 || u->columns != 1) return false;
    GLint at = glGetUniformLocation(program_, u->glName.c_str());
    if (at < 0) return false;
    if (u->kind == tln::render::UniformKind::Int) glUniform1i(at, value);
    else if (u->kind == tln::render::UniformKind::UInt) glUniform1ui(at, GLuint(value));
    else return false;
    return glGetError() == GL_NO_ERROR;
  }

  // A 1 x 1 texture of one 0xAARRGGBB colour on the unit of the sampler of that name.
  bool BindColour(const tln::render::CompiledShader& shader, const char* sampler, uint32_t argb) {
    for (const tln::render::ShaderSampler& s : shader.samplers) {
      if (s.name != sampler) continue;
      GLuint t = 0;
      glGenTextures(1, &t);
      textures_.push_back(t);
      glActiveTexture(GL_TEXTURE0 + s.unit);
      glBindTexture(GL_TEXTURE_2D, t);
      const uint8_t texel[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glActiveTexture(GL_TEXTURE0);
      return true;
    }
    return false;
  }

  // Clears to black and depth 1, draws the quad (depth test on, GL_LESS) and reads back.
  void Draw(const std::vector<QuadAttribute>& attributes) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, kSize, kSize);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glBindVertexArray(vao_);
    std::vector<GLuint> buffers(attributes.size());
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    for (size_t i = 0; i < attributes.size(); ++i) {
      const QuadAttribute& a = attributes[i];
      glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
      if (!a.colours.empty()) {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(a.colours.size() * 4), a.colours.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(a.location, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr);
      } else {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(a.values.size() * sizeof(float)), a.values.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, 0, nullptr);
      }
      glEnableVertexAttribArray(a.location);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (const QuadAttribute& a : attributes) glDisableVertexAttribArray(a.location);
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    glBindVertexArray(0);
    glDisable(GL_DEPTH_TEST);
    pixels_.assign(size_t(kSize) * kSize, 0);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    depth_.assign(size_t(kSize) * kSize, 0.0f);
    glReadPixels(0, 0, kSize, kSize, GL_DEPTH_COMPONENT, GL_FLOAT, depth_.data());
  }

  // 0xAARRGGBB of the pixel in column x of row y, row 0 the top one.
  uint32_t Pixel(int x, int y) const {
    uint32_t rgba;
    std::memcpy(&rgba, &pixels_[size_t(y) * kSize + size_t(x)], 4);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&rgba);
    return uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
  }
  float Depth(int x, int y) const { return depth_[size_t(y) * kSize + size_t(x)]; }

  // Positions of a quad from (x0, y0) to (x1, y1) in clip space at depth z, w = 1.
  static QuadAttribute Positions(float x0, float y0, float x1, float y1, float z = 0.5f, GLuint location = 0) {
    return {location, 4, {x0, y0, z, 1, x0, y1, z, 1, x1, y0, z, 1, x1, y1, z, 1}, {}};
  }

 // Whether GL compiles the text of one stage; its log in *log when not.
  static bool Compiles(const tln::render::CompiledShader& shader, std::string* log) {
    GLuint s = Stage(shader.stage == tln::render::ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER,
                     shader.glsl, log);
    if (s) glDeleteShader(s);
    return s != 0;
  }

 private:
  static GLuint Stage(GLenum kind, const std::string& text, std::string* log) {
    GLuint s = glCreateShader(kind);
    const char* src = text.c_str();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    char buffer[2048] = {};
    glGetShaderInfoLog(s, sizeof buffer, nullptr, buffer);
    *log += buffer;
    *log += "\n" + text;
    glDeleteShader(s);
    return 0;
  }

  GLuint fbo_ = 0, rb_[2] = {}, vao_ = 0, program_ = 0;
  std::vector<GLuint> textures_;
  std::vector<uint32_t> pixels_;
  std::vector<float> depth_;
};

}  // namespace tln_test
