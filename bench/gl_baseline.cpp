#include "bench/gl_baseline.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <initializer_list>
#include <string>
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
  // The terrain's program, its textures, one buffer and vertex array a block, the shared strip
  // indices and what its draws need (the blocks' vertices dropped once uploaded).
  GLuint terrainProgram = 0;
  GLuint terrainIndices = 0;
  std::vector<GLuint> textures;
  std::vector<GLuint> blockArrays;
  std::vector<GLuint> blockBuffers;
  GlBaseline::Terrain terrain;
  GLint viewProjAt = -1;
  GLint landFacAt = -1;
  GLint viewPosAt = -1;
  GLint textureTransformAt = -1;
  GLint fogTermAt = -1;
  GLint waterFogAt = -1;
  GLuint white = 0;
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

// The terrain's main pass: the 16-byte vertex decoded with the block's first cell and the cell
// size; the colour map's tint (x 2) times the blend-weighted details, times the clouds, mixed
// towards the water fog by the colour map's alpha; alpha the fog's visibility times the weights.
constexpr const char* kTerrainVertex = R"(#version 330 core
layout(location = 0) in float height;
layout(location = 1) in vec4 block;
uniform mat4 viewProj;
uniform vec4 landFac;
uniform vec4 viewPos;
uniform mat4 textureTransform;
out vec2 v_uvBlock;
out vec2 v_uvDetail;
out vec2 v_uvClouds;
out float v_distance;
void main() {
  vec3 world = vec3((landFac.x + block.x) * landFac.z, height, (landFac.y + block.y) * landFac.z);
  vec4 p = viewProj * vec4(world, 1.0);
  p.z = 2.0 * p.z - p.w;
  p.y = -p.y;
  gl_Position = p;
  v_uvBlock = vec2(block.x, 128.0 - block.y) / 128.0;
  v_uvDetail = (landFac.xy + block.xy) / 8.0;
  v_uvClouds = (textureTransform * vec4(world, 1.0)).xy;
  v_distance = length(world - viewPos.xyz);
}
)";
constexpr const char* kTerrainFragment = R"(#version 330 core
in vec2 v_uvBlock;
in vec2 v_uvDetail;
in vec2 v_uvClouds;
in float v_distance;
uniform sampler2D colourMap;
uniform sampler2D blendMap;
uniform sampler2D detail0;
uniform sampler2D detail1;
uniform sampler2D detail2;
uniform sampler2D cloudsMap;
uniform vec4 fogTerm;
uniform vec4 waterFog;
out vec4 o_colour;
void main() {
  vec4 tint = texture(colourMap, v_uvBlock);
  vec4 w = texture(blendMap, v_uvBlock);
  vec3 detail = w.r * texture(detail0, v_uvDetail).rgb + w.g * texture(detail1, v_uvDetail).rgb +
                w.b * texture(detail2, v_uvDetail).rgb;
  vec3 ground = tint.rgb * detail * 2.0 * texture(cloudsMap, v_uvClouds).rgb;
  ground = mix(ground, waterFog.rgb, tint.a);
  float fog = clamp(v_distance * fogTerm.x - fogTerm.y, 0.0, 1.0);
  o_colour = vec4(ground, (1.0 - fog) * (w.r + w.g + w.b));
}
)";
constexpr int kTileIndices = 768;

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
    glDeleteProgram(m_gl->terrainProgram);
    glDeleteBuffers(1, &m_gl->terrainIndices);
    glDeleteTextures(GLsizei(m_gl->textures.size()), m_gl->textures.data());
    glDeleteVertexArrays(GLsizei(m_gl->blockArrays.size()), m_gl->blockArrays.data());
    glDeleteBuffers(GLsizei(m_gl->blockBuffers.size()), m_gl->blockBuffers.data());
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
  return PrepareMesh(vertices, 24, indices, 36, side, texels, light);
}

bool GlBaseline::PrepareMesh(const float* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                             int side, const uint32_t* texels, const BoxLighting& light) {
  if (!m_ready || vertexCount < 1 || indexCount < 1 || m_gl->program) return false;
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
  MakeArrays(g, kStride, GLsizeiptr(vertexCount) * kStride, vertices, indices, indexCount,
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
  DrawMeshes(worlds, count, view, projection);
  glFinish();
}

void GlBaseline::DrawMeshes(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection) {
  const Gl& g = *m_gl;
  glUniformMatrix4fv(g.viewAt, 1, GL_FALSE, &view.m[0][0]);
  glUniformMatrix4fv(g.projectionAt, 1, GL_FALSE, &projection.m[0][0]);
  for (int i = 0; i < count; ++i) {
    glUniformMatrix4fv(g.worldAt, 1, GL_FALSE, &worlds[i].m[0][0]);
    glDrawElementsBaseVertex(GL_TRIANGLES, g.indexCount, GL_UNSIGNED_SHORT, nullptr, 0);
  }
}

int GlBaseline::AddTexture(int width, int height, const uint32_t* texels, bool repeat) {
  if (!m_ready || width < 1 || height < 1 || !texels) return -1;
  MakeCurrent();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  m_gl->textures.push_back(texture);
  return int(m_gl->textures.size()) - 1;
}

bool GlBaseline::PrepareTerrain(const Terrain& terrain) {
  if (!m_ready || terrain.indices.empty() || m_gl->terrainProgram) return false;
  MakeCurrent();
  Gl& g = *m_gl;
  std::string why;
  g.terrainProgram = Link(kTerrainVertex, kTerrainFragment, why);
  if (!g.terrainProgram) return Fail("terrain program: " + why);
  glUseProgram(g.terrainProgram);
  const char* samplers[6] = {"colourMap", "blendMap", "detail0", "detail1", "detail2", "cloudsMap"};
  for (int unit = 0; unit < 6; ++unit) glUniform1i(glGetUniformLocation(g.terrainProgram, samplers[unit]), unit);
  g.viewProjAt = glGetUniformLocation(g.terrainProgram, "viewProj");
  g.landFacAt = glGetUniformLocation(g.terrainProgram, "landFac");
  g.viewPosAt = glGetUniformLocation(g.terrainProgram, "viewPos");
  g.textureTransformAt = glGetUniformLocation(g.terrainProgram, "textureTransform");
  g.fogTermAt = glGetUniformLocation(g.terrainProgram, "fogTerm");
  g.waterFogAt = glGetUniformLocation(g.terrainProgram, "waterFog");
  // The clouds' stage without clouds.
  const uint32_t white = 0xFFFFFFFFu;
  const int whiteAt = AddTexture(1, 1, &white, true);
  if (whiteAt < 0) return Fail("the terrain's white texture failed");
  g.white = g.textures[size_t(whiteAt)];

  glGenBuffers(1, &g.terrainIndices);
  glBindVertexArray(0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.terrainIndices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(terrain.indices.size() * sizeof(uint16_t)), terrain.indices.data(),
               GL_STATIC_DRAW);
  g.terrain = terrain;
  for (TerrainBlock& block : g.terrain.blocks) {
    GLuint array = 0;
    GLuint buffer = 0;
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(block.vertices.size()), block.vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.terrainIndices);
    // The height as a float, the four cell bytes as their values.
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_FALSE, 16, reinterpret_cast<const void*>(size_t{4}));
    g.blockArrays.push_back(array);
    g.blockBuffers.push_back(buffer);
    block.vertices.clear();
    block.vertices.shrink_to_fit();
  }
  glBindVertexArray(g.array);
  return glGetError() == GL_NO_ERROR || Fail("the terrain's set-up failed");
}

void GlBaseline::DrawTerrain(const CMatrix& view, const CMatrix& projection) {
  const Gl& g = *m_gl;
  // A missing texture leaves its stage unbound, as the plug-in's stage of handle -1 is; the
  // clouds' stage is white then.
  auto texture = [&](int unit, int at, GLuint missing) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, at >= 0 && size_t(at) < g.textures.size() ? g.textures[size_t(at)] : missing);
  };
  glUseProgram(g.terrainProgram);
  CMatrix viewProj;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += view.m[r][k] * projection.m[k][c];
      viewProj.m[r][c] = sum;
    }
  }
  glUniformMatrix4fv(g.viewProjAt, 1, GL_FALSE, &viewProj.m[0][0]);
  glUniformMatrix4fv(g.textureTransformAt, 1, GL_FALSE, &g.terrain.textureTransform.m[0][0]);
  glUniform4fv(g.viewPosAt, 1, g.terrain.viewPos);
  glUniform4fv(g.fogTermAt, 1, g.terrain.fogTerm);
  texture(5, g.terrain.clouds, g.white);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // Seen from above the terrain shows only its upper faces: nothing for culling to drop.
  glDisable(GL_CULL_FACE);
  // The second layer adds onto the first.
  glBlendFunc(GL_ONE, GL_ONE);
  for (size_t b = 0; b < g.terrain.blocks.size(); ++b) {
    const TerrainBlock& block = g.terrain.blocks[b];
    glBindVertexArray(g.blockArrays[b]);
    glUniform4fv(g.landFacAt, 1, block.landFac);
    texture(0, block.colourMap, 0);
    for (size_t layer = 0; layer < block.layers.size(); ++layer) {
      const TerrainLayer& l = block.layers[layer];
      texture(1, l.blend, 0);
      for (int k = 0; k < 3; ++k) texture(2 + k, l.details[k], 0);
      glUniform4fv(g.waterFogAt, 1, l.waterFog);
      glDepthMask(layer == 0 ? GL_TRUE : GL_FALSE);
      if (layer == 0) {
        glDisable(GL_BLEND);
      } else {
        glEnable(GL_BLEND);
      }
      for (const auto& [first, tiles] : block.runs) {
        glDrawElements(GL_TRIANGLE_STRIP, tiles * kTileIndices - 1, GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(size_t(first) * kTileIndices * sizeof(uint16_t)));
      }
    }
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

void GlBaseline::DrawWorld(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection,
                           uint32_t clearArgb) {
  MakeCurrent();
  Clear(clearArgb, true);
  if (m_gl->terrainProgram) DrawTerrain(view, projection);
  if (m_gl->program) {
    glUseProgram(m_gl->program);
    glBindVertexArray(m_gl->array);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_gl->texture);
    glEnable(GL_CULL_FACE);
    DrawMeshes(worlds, count, view, projection);
  }
  glFinish();
}

int GlBaseline::WorldDraws(int count) const {
  int draws = m_gl->program ? count : 0;
  for (const TerrainBlock& block : m_gl->terrain.blocks) draws += int(block.layers.size() * block.runs.size());
  return draws;
}

std::vector<uint32_t> GlBaseline::ReadPixels() {
  std::vector<uint32_t> pixels(size_t(m_width) * size_t(m_height));
  MakeCurrent();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  return pixels;
}

}  // namespace tln_bench
