#include "bench/gl_baseline.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <initializer_list>
#include <vector>


namespace tln_bench {

bool FinishCurrentGl() {
  if (!SDL_GL_GetCurrentContext()) return false;
  glFinish();
  return true;
}

struct GlBaseline::Gl {
  bool ownsVideo = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth = 0;
  GLuint program = 0;
  GLuint array = 0;
  GLuint vertices = 0;
  GLuint indices = 0;
  GLuint texture = 0;
  GLsizei indexCount = 0;
  GLsizeiptr vertexBytes = 0;
  GLint worldAt = -1;
  GLint viewAt = -1;
  GLint projectionAt = -1;
};

namespace {

// The screen-space quads: pixels to clip space with y flipped and depth 0..1 onto -1..1, as
// the plug-in's programs place them; colour times texel.
constexpr const char* kQuadVertex = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 uv;
uniform vec2 size;
out vec4 v_colour;
out vec2 v_uv;
void main() {
  gl_Position = vec4(position.x / size.x * 2.0 - 1.0, position.y / size.y * 2.0 - 1.0, position.z * 2.0 - 1.0, 1.0);
  v_colour = colour.zyxw;
  v_uv = uv;
}
)";
constexpr const char* kQuadFragment = R"(#version 330 core
in vec4 v_colour;
in vec2 v_uv;
uniform sampler2D image;
uniform float alphaReference;
out vec4 o_colour;
void main() {
  vec4 c = v_colour * texture(image, v_uv);
  if (c.a < alphaReference) discard;
  o_colour = c;
}
)";

// The boxes: row-vector matrices sent as they lie (so column-vector products read them right),
// lit per vertex by one directional light as fixed-function lighting is, times the texel.
constexpr const char* kBoxVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
uniform mat4 world;
uniform mat4 view;
uniform mat4 projection;
uniform vec3 toLight;
uniform vec3 lightDiffuse;
uniform vec3 lightAmbient;
uniform vec3 materialDiffuse;
uniform vec3 materialAmbient;
out vec3 v_colour;
out vec2 v_uv;
void main() {
  vec4 p = projection * (view * (world * vec4(position, 1.0)));
  p.z = 2.0 * p.z - p.w;
  p.y = -p.y;
  gl_Position = p;
  vec3 n = normalize(mat3(world) * normal);
  v_colour = materialAmbient * lightAmbient + materialDiffuse * lightDiffuse * max(dot(n, toLight), 0.0);
  v_uv = uv;
}
)";
constexpr const char* kBoxFragment = R"(#version 330 core
in vec3 v_colour;
in vec2 v_uv;
uniform sampler2D image;
out vec4 o_colour;
void main() { o_colour = vec4(min(v_colour, vec3(1.0)), 1.0) * texture(image, v_uv); }
)";

// The shader or program itself, or 0 with its log in why (the object gone) when it failed.
GLuint Built(GLuint object, bool program, std::string& why) {
  GLint ok = 0;
  char log[1024] = {};
  if (program) {
    glGetProgramiv(object, GL_LINK_STATUS, &ok);
    if (!ok) glGetProgramInfoLog(object, sizeof log, nullptr, log);
  } else {
    glGetShaderiv(object, GL_COMPILE_STATUS, &ok);
    if (!ok) glGetShaderInfoLog(object, sizeof log, nullptr, log);
  }
  if (ok) return object;
  why = log;
  if (program) {
    glDeleteProgram(object);
  } else {
    glDeleteShader(object);
  }
  return 0;
}

GLuint Compile(GLenum kind, const char* text, std::string& why) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return Built(shader, false, why);
}

GLuint Link(const char* vertex, const char* fragment, std::string& why) {
  const GLuint vs = Compile(GL_VERTEX_SHADER, vertex, why);
  const GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, fragment, why) : 0;
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  return Built(program, true, why);
}

GLuint MakeTexture(int side, const uint32_t* texels, GLint filter) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  return texture;
}

struct Attribute {
  GLuint location;
  GLint components;
  GLenum type;
  size_t offset;
};

// The one vertex array: a vertex buffer of vertexBytes (null vertices: written each frame), an
// index buffer and the attributes (bytes read as 0..1).
void MakeArrays(GlBaseline::Gl& g, GLsizei stride, GLsizeiptr vertexBytes, const void* vertices,
                const uint16_t* indices, GLsizei indexCount, std::initializer_list<Attribute> attributes) {
  g.vertexBytes = vertexBytes;
  g.indexCount = indexCount;
  glGenVertexArrays(1, &g.array);
  glBindVertexArray(g.array);
  glGenBuffers(1, &g.vertices);
  glBindBuffer(GL_ARRAY_BUFFER, g.vertices);
  glBufferData(GL_ARRAY_BUFFER, vertexBytes, vertices, vertices ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
  glGenBuffers(1, &g.indices);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(indexCount) * sizeof(uint16_t)), indices, GL_STATIC_DRAW);
  for (const Attribute& a : attributes) {
    glEnableVertexAttribArray(a.location);
    glVertexAttribPointer(a.location, a.components, a.type, a.type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE, stride,
                          reinterpret_cast<const void*>(a.offset));
  }
}

}  // namespace

GlBaseline::GlBaseline(int width, int height) : m_width(width), m_height(height), m_gl(std::make_unique<Gl>()) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      Fail(SDL_GetError());
      return;
    }
    m_gl->ownsVideo = true;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  m_gl->window = SDL_CreateWindow("gl baseline", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (m_gl->window) m_gl->context = SDL_GL_CreateContext(m_gl->window);
  if (!m_gl->context) {
    Fail(SDL_GetError());
    return;
  }
  MakeCurrent();
  if (epoxy_gl_version() < 33) {
    Fail("OpenGL 3.3 is not offered");
    return;
  }
  SDL_GL_SetSwapInterval(0);
  glGenFramebuffers(1, &m_gl->framebuffer);
  glGenRenderbuffers(1, &m_gl->colour);
  glGenRenderbuffers(1, &m_gl->depth);
  glBindFramebuffer(GL_FRAMEBUFFER, m_gl->framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, m_gl->colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_gl->colour);
  glBindRenderbuffer(GL_RENDERBUFFER, m_gl->depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_gl->depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    Fail("the framebuffer is not complete");
    return;
  }
  glViewport(0, 0, width, height);
  m_ready = true;
}

GlBaseline::~GlBaseline() {
  if (m_gl->context) {
    MakeCurrent();
    glDeleteProgram(m_gl->program);
    glDeleteVertexArrays(1, &m_gl->array);
    glDeleteBuffers(1, &m_gl->vertices);
    glDeleteBuffers(1, &m_gl->indices);
    glDeleteTextures(1, &m_gl->texture);
    glDeleteFramebuffers(1, &m_gl->framebuffer);
    glDeleteRenderbuffers(1, &m_gl->colour);
    glDeleteRenderbuffers(1, &m_gl->depth);
    SDL_GL_MakeCurrent(m_gl->window, nullptr);
    SDL_GL_DeleteContext(m_gl->context);
  }
  if (m_gl->window) SDL_DestroyWindow(m_gl->window);
  if (m_gl->ownsVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool GlBaseline::Fail(const std::string& why) {
  m_error = why;
  m_ready = false;
  return false;
}

void GlBaseline::MakeCurrent() {
  if (SDL_GL_GetCurrentContext() != m_gl->context) SDL_GL_MakeCurrent(m_gl->window, m_gl->context);
}

void GlBaseline::Clear(uint32_t argb, bool depth) {
  glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
               float(argb >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0));
}

bool GlBaseline::PrepareQuads(int count, int side, const uint32_t* texels, int alphaReference) {
  if (!m_ready || count < 1 || count * 4 > 65536) return false;
  MakeCurrent();
  std::string why;
  Gl& g = *m_gl;
  g.program = Link(kQuadVertex, kQuadFragment, why);
  if (!g.program) return Fail("quad program: " + why);
  glUseProgram(g.program);
  glUniform2f(glGetUniformLocation(g.program, "size"), float(m_width), float(m_height));
  glUniform1i(glGetUniformLocation(g.program, "image"), 0);
  glUniform1f(glGetUniformLocation(g.program, "alphaReference"), float(alphaReference) / 255.0f);
  g.texture = MakeTexture(side, texels, GL_NEAREST);

  // Each quad's two triangles, as the interface's index buffer holds them.
  std::vector<uint16_t> indices;
  for (int q = 0; q < count; ++q) {
    const auto b = uint16_t(4 * q);
    for (int corner : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(b + corner));
  }
  constexpr GLsizei kStride = 28;
  MakeArrays(g, kStride, GLsizeiptr(count) * 4 * kStride, nullptr, indices.data(), GLsizei(indices.size()),
             {{0, 4, GL_FLOAT, 0}, {1, 4, GL_UNSIGNED_BYTE, 16}, {2, 2, GL_FLOAT, 20}});

  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  return glGetError() == GL_NO_ERROR || Fail("the quads' set-up failed");
}

void GlBaseline::DrawQuads(const uint8_t* vertices, uint32_t clearArgb) {
  MakeCurrent();
  Clear(clearArgb, false);
  glBufferSubData(GL_ARRAY_BUFFER, 0, m_gl->vertexBytes, vertices);
  glDrawElements(GL_TRIANGLES, m_gl->indexCount, GL_UNSIGNED_SHORT, nullptr);
  glFinish();
}

bool GlBaseline::PrepareBoxes(const float* vertices, const uint16_t* indices, int side, const uint32_t* texels,
                              const BoxLighting& light) {
  if (!m_ready) return false;
  MakeCurrent();
  std::string why;
  Gl& g = *m_gl;
  g.program = Link(kBoxVertex, kBoxFragment, why);
  if (!g.program) return Fail("box program: " + why);
  glUseProgram(g.program);
  glUniform1i(glGetUniformLocation(g.program, "image"), 0);
  glUniform3fv(glGetUniformLocation(g.program, "toLight"), 1, light.toLight);
  glUniform3fv(glGetUniformLocation(g.program, "lightDiffuse"), 1, light.lightDiffuse);
  glUniform3fv(glGetUniformLocation(g.program, "lightAmbient"), 1, light.lightAmbient);
  glUniform3fv(glGetUniformLocation(g.program, "materialDiffuse"), 1, light.materialDiffuse);
  glUniform3fv(glGetUniformLocation(g.program, "materialAmbient"), 1, light.materialAmbient);
  g.worldAt = glGetUniformLocation(g.program, "world");
  g.viewAt = glGetUniformLocation(g.program, "view");
  g.projectionAt = glGetUniformLocation(g.program, "projection");
  g.texture = MakeTexture(side, texels, GL_LINEAR);

  constexpr GLsizei kStride = 32;
  MakeArrays(g, kStride, 24 * kStride, vertices, indices, 36,
             {{0, 3, GL_FLOAT, 0}, {1, 3, GL_FLOAT, 12}, {2, 2, GL_FLOAT, 24}});

  // As the plug-in draws a 3D mesh by default: depth tested (less or equal) and written, faces
  // clockwise on the screen kept (the flipped y makes them GL's counter-clockwise).
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glDisable(GL_BLEND);
  return glGetError() == GL_NO_ERROR || Fail("the boxes' set-up failed");
}

void GlBaseline::DrawBoxes(const CMatrix* worlds, int count, const CMatrix& view,
                           const CMatrix& projection, uint32_t clearArgb) {
  MakeCurrent();
  Clear(clearArgb, true);
  const Gl& g = *m_gl;
  glUniformMatrix4fv(g.viewAt, 1, GL_FALSE, &view.m[0][0]);
  glUniformMatrix4fv(g.projectionAt, 1, GL_FALSE, &projection.m[0][0]);
  for (int i = 0; i < count; ++i) {
    glUniformMatrix4fv(g.worldAt, 1, GL_FALSE, &worlds[i].m[0][0]);
    glDrawElementsBaseVertex(GL_TRIANGLES, g.indexCount, GL_UNSIGNED_SHORT, nullptr, 0);
  }
  glFinish();
}

std::vector<uint32_t> GlBaseline::ReadPixels() {
  std::vector<uint32_t> pixels(size_t(m_width) * size_t(m_height));
  MakeCurrent();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  return pixels;
}

}  // namespace tln_bench
