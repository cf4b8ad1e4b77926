/*
 * Renders the raw OpenGL 3.3 side of the benchmarks into an off-screen framebuffer. The
 * constructor makes a hidden window, a context and the frame's colour and depth buffers; a Prepare
 * method then builds programs, buffers and textures, and the matching Draw method replays one
 * frame from them, ending in glFinish so that a timed frame includes the GPU's work. Quads,
 * meshes, clouds and particles share one program and vertex array slot. Terrain must be prepared
 * before its lighting. Much GL state is set once in a Prepare method and relied on by later draws,
 * so changes to bindings reach across methods.
 */
#include "bench/gl_baseline.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <initializer_list>
#include <string>
#include <vector>


namespace tln_bench {

// Works on whichever context is current on the calling thread, not on one owned here, so a
// benchmark can wait for another renderer's frame. With no context known to SDL it returns false
// before touching GL, and the caller then knows that nothing was waited for.
bool FinishCurrentGl() {
  if (!SDL_GL_GetCurrentContext()) return false;
  glFinish();
  return true;
}

// Holds the GL names and uniform locations behind the header's forward declaration. Names start at
// 0, which GL's delete calls ignore, and locations at -1, which glUniform calls ignore, so a
// set-up that stopped halfway can still be torn down.
struct GlBaseline::Gl {
  // True just when the constructor itself started SDL's video subsystem; the destructor shuts it
  // down on that condition, so an engine already using SDL video keeps it.
  bool ownsVideo = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth = 0;
  // The one program slot shared by quads, meshes, clouds and particles, together with array,
  // vertices, indices and texture below. PrepareMesh, PrepareClouds and PrepareParticles refuse to
  // run when it is taken, and the box draws and draw counts test it to learn whether a mesh
  // exists.
  GLuint program = 0;
  GLuint array = 0;
  GLuint vertices = 0;
  GLuint indices = 0;
  GLuint texture = 0;
  GLsizei indexCount = 0;
  // Size of the vertex buffer, and also the number of bytes DrawQuads and DrawClouds copy from the
  // caller and MapParticles maps each frame. The caller's array must therefore be at least this
  // long.
  GLsizeiptr vertexBytes = 0;
  // The per-object matrix: "world" for meshes, but the whole "worldViewProjection" for clouds and
  // particles, which leave viewAt and projectionAt unused.
  GLint worldAt = -1;
  GLint viewAt = -1;
  GLint projectionAt = -1;
  // The terrain's program, its textures, one buffer and vertex array a block, the shared strip
  // indices and what its draws need (the blocks' vertices dropped once uploaded).
  GLuint terrainProgram = 0;
  GLuint terrainIndices = 0;
  // Textures addressed by position: AddTexture returns an index into this list, and terrain
  // blocks, layers and lighting store such indices. Entries must not be removed or reordered.
  // PrepareClouds also appends its star texture here and draws with the last entry.
  std::vector<GLuint> textures;
  std::vector<GLuint> blockArrays;
  std::vector<GLuint> blockBuffers;
  // A copy of the caller's terrain. Its blocks run parallel to blockArrays, blockBuffers and
  // lighting.blocks: index b means the same block in each.
  GlBaseline::Terrain terrain;
  GLint viewProjAt = -1;
  GLint landFacAt = -1;
  GLint viewPosAt = -1;
  GLint textureTransformAt = -1;
  GLint fogTermAt = -1;
  GLint waterFogAt = -1;
  // A 1 x 1 white texture that acts as a neutral factor wherever a stage must be sampled without
  // changing the result. For terrain it also sits in textures, which is what frees it.
  GLuint white = 0;
  // The cloud dome's factor and its tint switch.
  GLint factorAt = -1;
  GLint tintAt = -1;
  // The lighting around the main pass: its programs, and the targets it draws into (the
  // feature and mask targets share the frame's depth) or clears.
  struct Target {
    GLuint framebuffer = 0;
    GLuint colour = 0;
    // Set just when the target made a depth buffer of its own. A target borrowing the frame's
    // depth keeps 0 here, so deleting by this field cannot free the shared buffer.
    GLuint depth = 0;
    int width = 0;
    int height = 0;
  };
  GlBaseline::TerrainLighting lighting;
  GLuint normalsProgram = 0;
  GLuint maskProgram = 0;
  GLuint compositeProgram = 0;
  // Has no attributes. A core profile context refuses to draw without a bound vertex array, so
  // even the composite quad, built purely from gl_VertexID, needs one.
  GLuint emptyArray = 0;
  Target feature;
  Target mask;
  // Targets that are cleared each lit frame; entry i takes its clear colour from
  // lighting.otherTargets[i], so the two lists must keep the same order. One of them may also be
  // read as the light target.
  std::vector<Target> others;
  // The glow pass: the frame's copy, the glow target on the frame's depth, the two blur
  // targets, and its programs (freed with the context).
  Target sceneCopy;
  Target glow;
  Target blur[2];
  GLuint blurProgram = 0;
  GLuint addProgram = 0;
  GLint blurAxisAt = -1;
  GLuint glowArray = 0;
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
// The discard imitates an alpha test that keeps fragments greater than or equal to the reference.
// PrepareQuads divides the reference by 255, so 51 becomes 0.2: a fragment of alpha 0.2 stays, one
// of 0.19 goes, and a reference of 0 drops nothing.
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
// The vertex colour is capped at 1 before the texel multiplies it, as fixed-function lighting
// saturates: light of 1.5 on a texel of 0.6 gives 0.6, not 0.9.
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
// The layers of a block are added together, so each output is already scaled by its blend weights.
// Weights of 0.6 in the first layer and 0.4 in the second sum to a full ground colour, and the
// alphas add the same way. Fog grows linearly with distance: with fogTerm x = 0.01 and y = 1, a
// point 150 units away gets 0.5, and anything nearer than 100 gets none.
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
// Indices each tile takes in the shared strip buffer. DrawRuns uses it for both the start and the
// length of a run, so the buffer's layout and this number must change together.
constexpr int kTileIndices = 768;

// The lighting passes' terrain vertex, as the main pass places it, with the packed normal and
// tangent (bytes b, g, r, a of their 0xAARRGGBB words) and the position in the shadow map.
constexpr const char* kLightingVertex = R"(#version 330 core
layout(location = 0) in float height;
layout(location = 1) in vec4 block;
layout(location = 2) in vec4 normal;
layout(location = 3) in vec4 tangent;
uniform mat4 viewProj;
uniform mat4 shadowMatrix;
uniform vec4 landFac;
out vec2 v_uvBlock;
out vec2 v_uvDetail;
out vec3 v_normal;
out vec4 v_tangent;
out vec4 v_shadow;
void main() {
  vec3 world = vec3((landFac.x + block.x) * landFac.z, height, (landFac.y + block.y) * landFac.z);
  vec4 p = viewProj * vec4(world, 1.0);
  p.z = 2.0 * p.z - p.w;
  p.y = -p.y;
  gl_Position = p;
  v_uvBlock = vec2(block.x, 128.0 - block.y) / 128.0;
  v_uvDetail = (landFac.xy + block.xy) / 8.0;
  v_normal = normal.zyx * (255.0 / 127.0) - 128.0 / 127.0;
  v_tangent = vec4(tangent.zyx * (255.0 / 127.0) - 128.0 / 127.0, tangent.w > 0.5 ? 1.0 : -1.0);
  v_shadow = shadowMatrix * vec4(world, 1.0);
}
)";
// The normals: three details' normal maps weighted by the blend map, the rest upright, turned
// into world space by the vertex's tangent frame.
constexpr const char* kNormalsFragment = R"(#version 330 core
in vec2 v_uvBlock;
in vec2 v_uvDetail;
in vec3 v_normal;
in vec4 v_tangent;
uniform sampler2D blendMap;
uniform sampler2D normal0;
uniform sampler2D normal1;
uniform sampler2D normal2;
out vec4 o_colour;
void main() {
  vec3 n = normalize(v_normal);
  vec3 t = normalize(v_tangent.xyz - n * dot(v_tangent.xyz, n));
  vec3 b = cross(n, t) * v_tangent.w;
  vec4 w = texture(blendMap, v_uvBlock);
  vec3 bump = w.r * (texture(normal0, v_uvDetail).rgb * 2.0 - 1.0) + w.g * (texture(normal1, v_uvDetail).rgb * 2.0 - 1.0) +
              w.b * (texture(normal2, v_uvDetail).rgb * 2.0 - 1.0);
  bump.z += clamp(1.0 - w.r - w.g - w.b, 0.0, 1.0);
  vec3 world = normalize(bump.x * t + bump.y * b + bump.z * n + n * 1e-4);
  o_colour = vec4(world * 0.5 + 0.5, 0.0);
}
)";
// The shadow mask: the shadow map's test where it covers the point, the colour map's water
// depth, the lit texture, the sun's height and the blend map's baked light.
constexpr const char* kMaskFragment = R"(#version 330 core
in vec2 v_uvBlock;
in vec4 v_shadow;
uniform sampler2D shadowDepth;
uniform sampler2D colourMap;
uniform sampler2D blendMap;
uniform sampler2D litMap;
uniform vec4 sunDir;
out vec4 o_colour;
void main() {
  vec3 p = v_shadow.xyz / max(v_shadow.w, 1e-6);
  float lit = 1.0;
  if (abs(p.x) <= 1.0 && abs(p.y) <= 1.0 && p.z >= 0.0 && p.z <= 1.0) {
    vec2 uv = p.xy * vec2(0.5, -0.5) + 0.5;
    uv.x *= 0.25;
    lit = texture(shadowDepth, uv).r + 0.002 >= p.z ? 1.0 : 0.0;
  }
  lit = mix(lit, 1.0, texture(colourMap, v_uvBlock).a) * texture(litMap, v_uvBlock).r;
  lit *= clamp(sunDir.y * 8.0 + 1.0, 0.0, 1.0);
  o_colour = vec4(0.0, 0.0, texture(blendMap, v_uvBlock).a * lit, 1.0);
}
)";
// The composite's full-screen quad, made from the vertex number; every target holds its rows
// as the frame does, so a pixel reads the texel at its own place.
constexpr const char* kCompositeVertex = R"(#version 330 core
out vec2 v_uv;
void main() {
  vec2 p = vec2(gl_VertexID % 2 == 0 ? -1.0 : 1.0, gl_VertexID < 2 ? -1.0 : 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
  v_uv = p * 0.5 + 0.5;
}
)";
// The mask's blue value selects the light. At 0 a pixel gets the shadow colour and no direct sun;
// at 1 it gets the ambient colour plus the diffuse colour times the cosine between normal and sun.
// The light map is added in either case. The normal target's alpha switches lighting off: at 1 the
// factor f is 1 whatever the light, at 0 it is the full light.
constexpr const char* kCompositeFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D sceneMap;
uniform sampler2D shadowMask;
uniform sampler2D normalMap;
uniform sampler2D lightMap;
uniform vec4 ambient;
uniform vec4 diffuse;
uniform vec4 shadow;
uniform vec4 sunDir;
uniform vec4 fog;
out vec4 o_colour;
void main() {
  vec4 scene = texture(sceneMap, v_uv);
  vec4 feature = texture(normalMap, v_uv);
  vec3 n = normalize(feature.rgb * 2.0 - 1.0);
  float sun = texture(shadowMask, v_uv).b;
  vec3 light = mix(shadow.rgb, ambient.rgb, sun) + diffuse.rgb * clamp(dot(n, sunDir.xyz), 0.0, 1.0) * sun +
               texture(lightMap, v_uv).rgb;
  vec3 f = mix(vec3(1.0), light, 1.0 - feature.a);
  // Half of it: the blend doubles the product with the frame, so light above 1 survives.
  o_colour = vec4(mix(fog.rgb, scene.rgb * f, scene.a) * 0.5, 1.0);
}
)";

// The shader or program itself, or 0 with its log in why (the object gone) when it failed.
GLuint Built(GLuint object, bool program, std::string& why) {
  // Programs and shaders have separate status, log and delete calls, hence the paired branches. On
  // success why stays untouched, so callers test the returned name, not the string.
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
  // The log is copied before the object is deleted, since it goes with the object. It is cut to
  // the 1024-byte buffer, terminator included.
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

// Compiles both shaders and links them. If the vertex shader fails, the fragment shader is not
// compiled, so why keeps the first error. Both failures end in the same exit, where deleting
// shader 0 does nothing.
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
  // Deleting attached shaders just marks them; GL keeps them until the program itself is deleted,
  // so no separate names need to be remembered.
  glDeleteShader(vs);
  glDeleteShader(fs);
  return Built(program, true, why);
}

// Makes a square texture of one level and leaves it bound to unit 0, which the quad and cloud
// draws rely on. BGRA with the reversed packed type reads each 32-bit word as 0xAARRGGBB whatever
// the machine's byte order. Wrapping stays at GL's default, repeat.
GLuint MakeTexture(int side, const uint32_t* texels, GLint filter) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
  // Declares level 0 to be the last one, so the texture counts as complete without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  return texture;
}

// One vertex attribute as glVertexAttribPointer wants it; offset is in bytes from the start of the
// vertex.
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
  // The vertex array must be bound before the index buffer and the attributes, because it records
  // both. It and the vertex buffer stay bound on return: DrawQuads and DrawClouds upload and draw
  // without binding either again.
  glBindVertexArray(g.array);
  glGenBuffers(1, &g.vertices);
  glBindBuffer(GL_ARRAY_BUFFER, g.vertices);
  glBufferData(GL_ARRAY_BUFFER, vertexBytes, vertices, vertices ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
  glGenBuffers(1, &g.indices);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(indexCount) * sizeof(uint16_t)), indices, GL_STATIC_DRAW);
  for (const Attribute& a : attributes) {
    glEnableVertexAttribArray(a.location);
    // Byte attributes are normalised, so a colour byte of 255 arrives in the shader as 1.0; floats
    // pass as they are.
    glVertexAttribPointer(a.location, a.components, a.type, a.type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE, stride,
                          reinterpret_cast<const void*>(a.offset));
  }
}

}  // namespace

// Sets up everything the Prepare methods need and turns m_ready on as the very last step. Each
// failure records its reason through Fail and returns, leaving whatever was created to the
// destructor.
GlBaseline::GlBaseline(int width, int height) : m_width(width), m_height(height), m_gl(std::make_unique<Gl>()) {
  // An engine in the same process may have started SDL video already, and then its driver is used
  // as it stands. The hint has to precede the initialisation to have an effect.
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
  // The window exists to give the context something to attach to. Drawing goes to the framebuffer
  // made below, so 16 x 16 is enough whatever the frame's size.
  m_gl->window = SDL_CreateWindow("gl baseline", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (m_gl->window) m_gl->context = SDL_GL_CreateContext(m_gl->window);
  if (!m_gl->context) {
    Fail(SDL_GetError());
    return;
  }
  MakeCurrent();
  // epoxy reports the version as ten times the major plus the minor number, so 33 is OpenGL 3.3,
  // which the "#version 330 core" shaders need.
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

// GL names can be deleted just while their context is current, so they go first, then the context,
// then its window, and the video subsystem last. Without a context no GL object was ever made, and
// that whole part is skipped.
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
    glDeleteProgram(m_gl->normalsProgram);
    glDeleteProgram(m_gl->maskProgram);
    glDeleteProgram(m_gl->compositeProgram);
    glDeleteVertexArrays(1, &m_gl->emptyArray);
    // Collects pointers to the targets themselves, which stay valid because others is not resized
    // during the loop.
    std::vector<Gl::Target*> targets = {&m_gl->feature, &m_gl->mask};
    for (Gl::Target& t : m_gl->others) targets.push_back(&t);
    for (Gl::Target* t : targets) {
      glDeleteFramebuffers(1, &t->framebuffer);
      glDeleteTextures(1, &t->colour);
      glDeleteRenderbuffers(1, &t->depth);
    }
    glDeleteFramebuffers(1, &m_gl->framebuffer);
    glDeleteRenderbuffers(1, &m_gl->colour);
    glDeleteRenderbuffers(1, &m_gl->depth);
    SDL_GL_MakeCurrent(m_gl->window, nullptr);
    SDL_GL_DeleteContext(m_gl->context);
  }
  if (m_gl->window) SDL_DestroyWindow(m_gl->window);
  if (m_gl->ownsVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Returns false so that callers can write "return Fail(...)" or put it after "||". Turning m_ready
// off makes later Prepare calls refuse at once instead of working on a half-built object.
bool GlBaseline::Fail(const std::string& why) {
  m_error = why;
  m_ready = false;
  return false;
}

// Another renderer's context may have become current between calls, so the public GL methods come
// through here first. Switching just when needed keeps the cost of a context change out of steady
// timed frames.
void GlBaseline::MakeCurrent() {
  if (SDL_GL_GetCurrentContext() != m_gl->context) SDL_GL_MakeCurrent(m_gl->window, m_gl->context);
}

// Splits a 0xAARRGGBB colour into floats: 0x80FF0000 clears to red 1.0 and alpha about 0.5.
// glClear obeys the write masks, so a caller asking for depth must have depth writes on, and one
// wanting all channels must have the colour mask open.
void GlBaseline::Clear(uint32_t argb, bool depth) {
  glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
               float(argb >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0));
}

bool GlBaseline::PrepareQuads(int count, int side, const uint32_t* texels, int alphaReference) {
  // The 16-bit indices reach 65,536 vertices, so at most 16,384 quads of four vertices fit; the
  // last one then ends at vertex 65,535.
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
    // Quad q owns vertices 4q to 4q + 3 and is split along the diagonal from corner 0 to corner 2:
    // quad 2 gives 8, 9, 10 and 8, 10, 11.
    const auto b = uint16_t(4 * q);
    for (int corner : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(b + corner));
  }
  constexpr GLsizei kStride = 28;
  // Each 28-byte vertex holds four position floats, a packed colour at byte 16 and two texture
  // coordinates at byte 20. No vertices are passed yet, since DrawQuads supplies them each frame.
  MakeArrays(g, kStride, GLsizeiptr(count) * 4 * kStride, nullptr, indices.data(), GLsizei(indices.size()),
             {{0, 4, GL_FLOAT, 0}, {1, 4, GL_UNSIGNED_BYTE, 16}, {2, 2, GL_FLOAT, 20}});

  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  // Alpha has its own source factor of one so that coverage accumulates properly. A source alpha
  // of 0.5 over an opaque frame gives 0.5 + 1 x 0.5 = 1, where the colour factors would leave 0.25
  // + 0.5 = 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  return glGetError() == GL_NO_ERROR || Fail("the quads' set-up failed");
}

// Needs count x 4 x 28 bytes of vertices, 11,200 for 100 quads. Program, texture, vertex array,
// buffer and blend state are those PrepareQuads left behind; none is bound again here, so calls
// that change them must not come in between.
void GlBaseline::DrawQuads(const uint8_t* vertices, uint32_t clearArgb) {
  MakeCurrent();
  Clear(clearArgb, false);
  glBufferSubData(GL_ARRAY_BUFFER, 0, m_gl->vertexBytes, vertices);
  glDrawElements(GL_TRIANGLES, m_gl->indexCount, GL_UNSIGNED_SHORT, nullptr);
  glFinish();
}

bool GlBaseline::PrepareBoxes(const float* vertices, const uint16_t* indices, int side, const uint32_t* texels,
                              const BoxLighting& light) {
  // Boxes are a mesh of fixed size: six faces of four vertices, so that each face can have its own
  // normals, and six indices a face.
  return PrepareMesh(vertices, 24, indices, 36, side, texels, light);
}

// Takes eight floats a vertex (position, normal, texture coordinates) and uploads them once, as
// the mesh does not change between frames. Lighting and material are written into the program here
// too, so a different sun needs a new set-up. It can succeed just once per object, since the
// program slot must be empty.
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

// Draws with the program, vertex array, texture and depth state left by PrepareMesh. DrawWorld
// goes through DrawBoxMeshes instead, because the terrain replaces those bindings.
void GlBaseline::DrawBoxes(const CMatrix* worlds, int count, const CMatrix& view,
                           const CMatrix& projection, uint32_t clearArgb) {
  MakeCurrent();
  Clear(clearArgb, true);
  DrawMeshes(worlds, count, view, projection);
  glFinish();
}

// Expects the mesh program and vertex array to be bound already. View and projection are sent once
// and the world matrix per box, giving one draw call for each.
void GlBaseline::DrawMeshes(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection) {
  const Gl& g = *m_gl;
  // The matrices lie in memory by rows for row vectors. Sent without transposing, GL reads the
  // rows as columns, so the shader's matrix times column vector gives the same sums.
  glUniformMatrix4fv(g.viewAt, 1, GL_FALSE, &view.m[0][0]);
  glUniformMatrix4fv(g.projectionAt, 1, GL_FALSE, &projection.m[0][0]);
  for (int i = 0; i < count; ++i) {
    glUniformMatrix4fv(g.worldAt, 1, GL_FALSE, &worlds[i].m[0][0]);
    glDrawElementsBaseVertex(GL_TRIANGLES, g.indexCount, GL_UNSIGNED_SHORT, nullptr, 0);
  }
}

// Returns the texture's index in the list, or -1 for an empty size, null texels or an object that
// is not ready. Unlike MakeTexture it allows any width and height, builds the mipmaps and picks
// its wrapping. It leaves the new texture bound to unit 0, so draws that rely on an earlier
// binding there must bind theirs again.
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
  // The terrain can be prepared once per object. The textures its blocks name must have been added
  // with AddTexture first, as the blocks carry indices into that list.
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
  // Appended after the caller's textures, so the indices they already hold stay valid.
  const int whiteAt = AddTexture(1, 1, &white, true);
  if (whiteAt < 0) return Fail("the terrain's white texture failed");
  g.white = g.textures[size_t(whiteAt)];

  glGenBuffers(1, &g.terrainIndices);
  // The index buffer binding belongs to the bound vertex array. Unbinding first keeps this upload
  // from replacing the index buffer of a mesh prepared earlier.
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
    // Each block has its own vertex array, and each must record the shared index buffer, since the
    // binding is not carried over from one array to the next.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.terrainIndices);
    // The height as a float, the four cell bytes as their values.
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    // Not normalised, so the shader receives cell numbers: a byte of 128 arrives as 128.0 and can
    // be added to the block's first cell directly.
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_FALSE, 16, reinterpret_cast<const void*>(size_t{4}));
    // The packed normal and tangent, for the lighting passes.
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, reinterpret_cast<const void*>(size_t{8}));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, reinterpret_cast<const void*>(size_t{12}));
    g.blockArrays.push_back(array);
    g.blockBuffers.push_back(buffer);
    block.vertices.clear();
    block.vertices.shrink_to_fit();
  }
  // Puts the mesh's vertex array back, or none if no mesh has been prepared yet.
  glBindVertexArray(g.array);
  return glGetError() == GL_NO_ERROR || Fail("the terrain's set-up failed");
}

namespace {

// One strip draw per run of the block's tiles.
void DrawRuns(const GlBaseline::TerrainBlock& block) {
  for (const auto& [first, tiles] : block.runs) {
    // A run's tiles are consecutive in the index buffer and drawn as one strip, leaving out the
    // run's final index. For first = 2 and tiles = 3 this draws 2,303 indices starting at byte 2 x
    // 768 x 2 = 3,072. The block's vertex array must be bound.
    glDrawElements(GL_TRIANGLE_STRIP, tiles * kTileIndices - 1, GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(size_t(first) * kTileIndices * sizeof(uint16_t)));
  }
}

// Multiplies in row-vector order: a vector times Product(a, b) is transformed by a first and then
// by b, so view comes before projection at the callers.
CMatrix Product(const CMatrix& a, const CMatrix& b) {
  CMatrix out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  }
  return out;
}

// A missing texture leaves its stage unbound, as the plug-in's stage of handle -1 is, or takes
// the texture given for that case.
void BindTexture(const GlBaseline::Gl& g, int unit, int at, GLuint missing) {
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  // Any index outside the list counts as absent, not just -1. Passing 0 for missing unbinds the
  // unit.
  glBindTexture(GL_TEXTURE_2D, at >= 0 && size_t(at) < g.textures.size() ? g.textures[size_t(at)] : missing);
}

// Gives the named samplers units 0, 1, 2 and so on in list order; the draw methods bind textures
// by those numbers, so reordering a list means changing them too. The program stays current
// afterwards, which the Uniform4 calls in PrepareLighting depend on, as glUniform writes to the
// current program.
void Samplers(GLuint program, std::initializer_list<const char*> names) {
  glUseProgram(program);
  GLint unit = 0;
  for (const char* name : names) glUniform1i(glGetUniformLocation(program, name), unit++);
}

// A target of width x height: a colour texture, and the frame's depth or one of its own (0).
bool MakeTarget(GlBaseline::Gl::Target& t, int width, int height, GLuint sharedDepth) {
  t.width = width;
  t.height = height;
  glGenFramebuffers(1, &t.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glGenTextures(1, &t.colour);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.colour);
  // Null texels reserve the storage without filling it; a clear or a draw has to come before the
  // first read.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // Read filtered, as the plug-in samples its targets (the lighting's are half the frame's size).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colour, 0);
  GLuint depth = sharedDepth;
  // A borrowed depth buffer lets a pass be tested against what the frame has already drawn. A
  // target of another size gets its own, kept in t.depth for deletion.
  if (!depth) {
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    depth = t.depth;
  }
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void Uniform4(GLuint program, const char* name, const float* value) {
  glUniform4fv(glGetUniformLocation(program, name), 1, value);
}

}  // namespace

// Adds the terrain to whatever framebuffer and viewport are current, clearing nothing itself. It
// ends with depth writes on and blending off, but with culling off and its own program, textures
// and vertex array bound.
void GlBaseline::DrawTerrain(const CMatrix& view, const CMatrix& projection) {
  const Gl& g = *m_gl;
  auto texture = [&](int unit, int at, GLuint missing) { BindTexture(g, unit, at, missing); };
  glUseProgram(g.terrainProgram);
  // One product is computed on the CPU per call instead of two matrix products per vertex.
  const CMatrix viewProj = Product(view, projection);
  glUniformMatrix4fv(g.viewProjAt, 1, GL_FALSE, &viewProj.m[0][0]);
  glUniformMatrix4fv(g.textureTransformAt, 1, GL_FALSE, &g.terrain.textureTransform.m[0][0]);
  glUniform4fv(g.viewPosAt, 1, g.terrain.viewPos);
  glUniform4fv(g.fogTermAt, 1, g.terrain.fogTerm);
  // Without clouds the white texture multiplies the ground by one; an unbound unit would sample as
  // black and darken the terrain to nothing.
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
      // The first layer writes depth and replaces the colour. Later layers draw the same
      // triangles, pass because the depth test accepts equality, and add their colour without
      // writing depth again.
      glDepthMask(layer == 0 ? GL_TRUE : GL_FALSE);
      if (layer == 0) {
        glDisable(GL_BLEND);
      } else {
        glEnable(GL_BLEND);
      }
      DrawRuns(block);
    }
  }
  // Must be restored even if the last layer turned it off, because the next frame's depth clear
  // obeys this mask.
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

// Binds program, vertex array, texture and culling anew, since the terrain and composite passes
// change them. Without a prepared mesh it does nothing, which WorldDraws mirrors by counting no
// boxes.
void GlBaseline::DrawBoxMeshes(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection) {
  if (!m_gl->program) return;
  glUseProgram(m_gl->program);
  glBindVertexArray(m_gl->array);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_gl->texture);
  glEnable(GL_CULL_FACE);
  DrawMeshes(worlds, count, view, projection);
}

// Draws into the framebuffer that is already bound, which the constructor and the lighting set-up
// leave as the frame's. Terrain comes before the boxes and both share one depth buffer; either may
// be absent.
void GlBaseline::DrawWorld(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection,
                           uint32_t clearArgb) {
  MakeCurrent();
  Clear(clearArgb, true);
  if (m_gl->terrainProgram) DrawTerrain(view, projection);
  DrawBoxMeshes(worlds, count, view, projection);
  glFinish();
}

bool GlBaseline::PrepareLighting(const TerrainLighting& lighting) {
  Gl& g = *m_gl;
  // Requires the terrain first and exactly one lighting entry per terrain block, since the draws
  // use the same index for both lists. A second call is refused because the normals program
  // already exists.
  if (!m_ready || !g.terrainProgram || g.normalsProgram ||
      lighting.blocks.size() != g.terrain.blocks.size()) {
    return false;
  }
  MakeCurrent();
  std::string why;
  g.normalsProgram = Link(kLightingVertex, kNormalsFragment, why);
  if (!g.normalsProgram) return Fail("normals program: " + why);
  g.maskProgram = Link(kLightingVertex, kMaskFragment, why);
  if (!g.maskProgram) return Fail("mask program: " + why);
  g.compositeProgram = Link(kCompositeVertex, kCompositeFragment, why);
  if (!g.compositeProgram) return Fail("composite program: " + why);
  Samplers(g.normalsProgram, {"blendMap", "normal0", "normal1", "normal2"});
  Samplers(g.maskProgram, {"shadowDepth", "colourMap", "blendMap", "litMap"});
  Uniform4(g.maskProgram, "sunDir", lighting.sunDir);
  // The shadow map's placement: the identity, as the engine's until its shadow map is made.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUniformMatrix4fv(glGetUniformLocation(g.maskProgram, "shadowMatrix"), 1, GL_FALSE, identity);
  Samplers(g.compositeProgram, {"sceneMap", "shadowMask", "normalMap", "lightMap"});
  Uniform4(g.compositeProgram, "ambient", lighting.ambient);
  Uniform4(g.compositeProgram, "diffuse", lighting.diffuse);
  Uniform4(g.compositeProgram, "shadow", lighting.shadow);
  Uniform4(g.compositeProgram, "sunDir", lighting.sunDir);
  Uniform4(g.compositeProgram, "fog", lighting.fog);
  glGenVertexArrays(1, &g.emptyArray);
  const auto [featureWidth, featureHeight] = lighting.featureSize;
  const auto [maskWidth, maskHeight] = lighting.maskSize;
  // The sizes come from the measured frame and may be unset, so they are checked before GL is
  // asked for storage. The normals and the mask each get a depth buffer of their own size.
  if (featureWidth < 1 || featureHeight < 1 || maskWidth < 1 || maskHeight < 1 ||
      !MakeTarget(g.feature, featureWidth, featureHeight, 0) || !MakeTarget(g.mask, maskWidth, maskHeight, 0))
    return Fail("the lighting targets are not complete");
  for (const TerrainLighting::Cleared& t : lighting.otherTargets) {
    // The entry joins the list before it is filled, so the destructor finds its names even if the
    // target turns out incomplete.
    g.others.emplace_back();
    if (t.width < 1 || t.height < 1 || !MakeTarget(g.others.back(), t.width, t.height, 0))
      return Fail("a cleared target is not complete");
  }
  g.lighting = lighting;
  glBindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
  glBindVertexArray(g.array);
  return glGetError() == GL_NO_ERROR || Fail("the lighting's set-up failed");
}

// Needs PrepareTerrain and PrepareLighting to have succeeded. The order matters: normals and mask
// are made first because the composite reads them, the composite follows the terrain because it
// multiplies what the frame holds, and the boxes come last because they carry their own lighting.
void GlBaseline::DrawLitWorld(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection,
                              uint32_t clearArgb) {
  MakeCurrent();
  const Gl& g = *m_gl;
  const TerrainLighting& l = g.lighting;
  for (size_t i = 0; i < g.others.size(); ++i) {
    const Gl::Target& t = g.others[i];
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glViewport(0, 0, t.width, t.height);
    Clear(l.otherTargets[i].argb, true);
  }
  const CMatrix viewProj = Product(view, projection);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);

  // The normals; the clear is the upright normal.
  glBindFramebuffer(GL_FRAMEBUFFER, g.feature.framebuffer);
  glViewport(0, 0, g.feature.width, g.feature.height);
  // Read back as value x 2 - 1 this is about (0, 1, 0). Its alpha of 1 also turns the composite's
  // light off, so background pixels keep their clear colour, while the terrain writes alpha 0 and
  // is lit in full.
  Clear(0xFF7FFF7Fu, true);
  glUseProgram(g.normalsProgram);
  glUniformMatrix4fv(glGetUniformLocation(g.normalsProgram, "viewProj"), 1, GL_FALSE, &viewProj.m[0][0]);
  const GLint normalsLandFac = glGetUniformLocation(g.normalsProgram, "landFac");
  for (size_t b = 0; b < g.terrain.blocks.size(); ++b) {
    glBindVertexArray(g.blockArrays[b]);
    glUniform4fv(normalsLandFac, 1, g.terrain.blocks[b].landFac);
    BindTexture(g, 0, l.blocks[b].blend, 0);
    for (int k = 0; k < 3; ++k) BindTexture(g, 1 + k, l.blocks[b].normals[k], 0);
    DrawRuns(g.terrain.blocks[b]);
  }

  // The shadow mask: blue and alpha, the clear lit; then the meshes into it.
  DrawMask(viewProj);
  // The boxes use their usual program here. The colour mask set in DrawMask is still in force, so
  // just blue and alpha are written, and they are depth tested against the terrain in the mask's
  // own depth buffer.
  DrawBoxMeshes(worlds, count, view, projection);
  // Reopened before the frame is cleared, as a narrowed mask would leave last frame's red and
  // green in place.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_CULL_FACE);

  // The main pass into the frame, then the composite multiplying it by the light.
  glBindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
  glViewport(0, 0, m_width, m_height);
  Clear(clearArgb, true);
  DrawTerrain(view, projection);
  glUseProgram(g.compositeProgram);
  glBindVertexArray(g.emptyArray);
  // Index -1 forces the white fallback. A scene of (1, 1, 1, 1) makes the shader put out half the
  // light factor and cancels its fog term; the real frame colour enters through blending, so the
  // frame is not read as a texture while being drawn into.
  BindTexture(g, 0, -1, g.white);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, g.mask.colour);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, g.feature.colour);
  // The light target, which the frame's lights and baked light maps draw into (none here).
  const bool light = l.lightTarget >= 0 && size_t(l.lightTarget) < g.others.size();
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, light ? g.others[size_t(l.lightTarget)].colour : 0);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  // Source times destination is counted twice. For a light factor of 1.5 the shader writes 0.75,
  // and a frame value of 0.4 becomes 0.75 x 0.4 + 0.4 x 0.75 = 0.6, so light can brighten beyond 1
  // without floating-point targets.
  glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  // The composite replaced the program and vertex array and switched depth testing off; the lines
  // above restore depth, and DrawBoxMeshes does the rest. The boxes are hidden correctly by
  // terrain because the depth of the main pass is still there.
  DrawBoxMeshes(worlds, count, view, projection);
  glFinish();
}

// Expects depth testing and writing to be on, and leaves the colour mask narrowed to blue and
// alpha so that DrawLitWorld can add the boxes under it. Every caller has to open the mask again
// before its next clear.
void GlBaseline::DrawMask(const CMatrix& viewProj) {
  const Gl& g = *m_gl;
  const TerrainLighting& l = g.lighting;
  glBindFramebuffer(GL_FRAMEBUFFER, g.mask.framebuffer);
  glViewport(0, 0, g.mask.width, g.mask.height);
  Clear(0xFF0000FFu, true);
  // Narrowed after the clear, so that the clear still resets red and green.
  glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_TRUE);
  glUseProgram(g.maskProgram);
  glUniformMatrix4fv(glGetUniformLocation(g.maskProgram, "viewProj"), 1, GL_FALSE, &viewProj.m[0][0]);
  const GLint maskLandFac = glGetUniformLocation(g.maskProgram, "landFac");
  // White stands in as a shadow map of depth 1. The shader's test compares 1 + 0.002 with a depth
  // of at most 1, so it finds the point lit, while the sampling work is still done.
  BindTexture(g, 0, -1, g.white);
  BindTexture(g, 3, l.lit, 0);
  for (size_t b = 0; b < g.terrain.blocks.size(); ++b) {
    const TerrainBlock& block = g.terrain.blocks[b];
    glBindVertexArray(g.blockArrays[b]);
    glUniform4fv(maskLandFac, 1, block.landFac);
    BindTexture(g, 1, block.colourMap, 0);
    BindTexture(g, 2, l.blocks[b].blend, 0);
    DrawRuns(block);
  }
}

// A shorter frame of mask and main pass, without normals, composite or boxes. It still needs
// PrepareLighting, which makes the mask's program and target, and it sets the depth and blend
// state itself because DrawMask takes that as given.
void GlBaseline::DrawTerrainPasses(const CMatrix& view, const CMatrix& projection, uint32_t clearArgb) {
  MakeCurrent();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  DrawMask(Product(view, projection));
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindFramebuffer(GL_FRAMEBUFFER, m_gl->framebuffer);
  glViewport(0, 0, m_width, m_height);
  Clear(clearArgb, true);
  DrawTerrain(view, projection);
  glFinish();
}

int GlBaseline::TerrainPassesDraws() const {
  int draws = 0;
  // One mask draw plus one per layer for each run: a block of 2 layers and 3 runs counts (1 + 2) x
  // 3 = 9.
  for (const TerrainBlock& block : m_gl->terrain.blocks) draws += int((1 + block.layers.size()) * block.runs.size());
  return draws;
}

int GlBaseline::LitWorldDraws(int count) const {
  // Adds to the main pass the boxes drawn into the mask, the composite quad, and the normals and
  // mask draws of each run. With a mesh prepared, 3 boxes and one block of 2 layers and 2 runs
  // give 7 + 3 + 1 + 4 = 15. Clears are not counted.
  int draws = WorldDraws(count) + count + 1;
  for (const TerrainBlock& block : m_gl->terrain.blocks) draws += 2 * int(block.runs.size());
  return draws;
}

int GlBaseline::WorldDraws(int count) const {
  int draws = m_gl->program ? count : 0;
  for (const TerrainBlock& block : m_gl->terrain.blocks) draws += int(block.layers.size() * block.runs.size());
  return draws;
}

// Reads the currently bound framebuffer, which is the frame's after the lit, terrain and glow
// draws. Pixels come as 0xAARRGGBB words. GL returns its lowest row first, and since the vertex
// shaders flip y, that row is the top of the picture.
std::vector<uint32_t> GlBaseline::ReadPixels() {
  std::vector<uint32_t> pixels(size_t(m_width) * size_t(m_height));
  MakeCurrent();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  return pixels;
}

namespace {

// The cloud dome: row-vector matrices as they lie, the texel tinted by the factor (or as it is),
// its alpha times the vertex's and the factor's.
constexpr const char* kCloudVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 uv;
uniform mat4 worldViewProjection;
out float v_alpha;
out vec2 v_uv;
void main() {
  vec4 p = worldViewProjection * vec4(position, 1.0);
  p.z = 2.0 * p.z - p.w;
  p.y = -p.y;
  gl_Position = p;
  v_alpha = colour.w;
  v_uv = uv;
}
)";
// Tint is 0 or 1 and so picks the texel as it is or multiplied by the factor's colour. The
// factor's alpha applies in both cases and can fade an untinted layer.
constexpr const char* kCloudFragment = R"(#version 330 core
in float v_alpha;
in vec2 v_uv;
uniform sampler2D image;
uniform vec4 factor;
uniform float tint;
out vec4 o_colour;
void main() {
  vec4 t = texture(image, v_uv);
  o_colour = vec4(mix(t.rgb, t.rgb * factor.rgb, tint), t.a * v_alpha * factor.a);
}
)";

}  // namespace

bool GlBaseline::PrepareClouds(const uint16_t* indices, int indexCount, int side, const uint32_t* clouds,
                               const uint32_t* stars) {
  if (!m_ready || indexCount < 1 || m_gl->program) return false;
  MakeCurrent();
  std::string why;
  Gl& g = *m_gl;
  g.program = Link(kCloudVertex, kCloudFragment, why);
  if (!g.program) return Fail("cloud program: " + why);
  glUseProgram(g.program);
  glUniform1i(glGetUniformLocation(g.program, "image"), 0);
  g.worldAt = glGetUniformLocation(g.program, "worldViewProjection");
  g.factorAt = glGetUniformLocation(g.program, "factor");
  g.tintAt = glGetUniformLocation(g.program, "tint");
  g.texture = MakeTexture(side, clouds, GL_LINEAR);
  // Stored as the last entry of textures and found again through back(), so AddTexture or
  // PrepareTerrain must not be called after this.
  g.textures.push_back(MakeTexture(side, stars, GL_LINEAR));
  constexpr GLsizei kStride = 32;
  // Room for exactly 400 vertices of 32 bytes, 12,800 bytes, refilled by DrawClouds each frame;
  // the indices must stay below 400. The attributes end at byte 24 and the rest of each vertex is
  // skipped.
  MakeArrays(g, kStride, GLsizeiptr(400) * kStride, nullptr, indices, GLsizei(indexCount),
             {{0, 3, GL_FLOAT, 0}, {1, 4, GL_UNSIGNED_BYTE, 12}, {2, 2, GL_FLOAT, 16}});
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  return glGetError() == GL_NO_ERROR || Fail("the clouds' set-up failed");
}

// Draws the same dome three times over the cleared frame, each with its own 0xAARRGGBB factor:
// twice with the cloud texture tinted, then once with the star texture untinted. The order counts
// because the layers are alpha blended. Bindings other than the texture are those PrepareClouds
// left.
void GlBaseline::DrawClouds(const uint8_t* vertices, const CMatrix& worldViewProjection, const uint32_t factors[3],
                            uint32_t clearArgb) {
  MakeCurrent();
  Gl& g = *m_gl;
  Clear(clearArgb, false);
  glBufferSubData(GL_ARRAY_BUFFER, 0, g.vertexBytes, vertices);
  glUniformMatrix4fv(g.worldAt, 1, GL_FALSE, &worldViewProjection.m[0][0]);
  for (int i = 0; i < 3; ++i) {
    const uint32_t f = factors[i];
    glUniform4f(g.factorAt, float((f >> 16) & 0xFF) / 255.0f, float((f >> 8) & 0xFF) / 255.0f, float(f & 0xFF) / 255.0f,
                float(f >> 24) / 255.0f);
    glUniform1f(g.tintAt, i < 2 ? 1.0f : 0.0f);
    glBindTexture(GL_TEXTURE_2D, i < 2 ? g.texture : g.textures.back());
    glDrawElements(GL_TRIANGLES, g.indexCount, GL_UNSIGNED_SHORT, nullptr);
  }
  glFinish();
}

namespace {

// The particle sprite as the particle effects place and shade it: row-vector matrix as it lies,
// the corner's coordinates in 1/1024 units for the blob, shifted by the offset for the white
// colour texture.
constexpr const char* kParticleVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 corner;
layout(location = 3) in vec2 offset;
uniform mat4 worldViewProjection;
uniform vec4 params;
out vec4 v_colour;
out vec2 v_uv;
out vec2 v_blob;
void main() {
  vec4 p = worldViewProjection * vec4(position, 1.0);
  p.z = 2.0 * p.z - p.w;
  p.y = -p.y;
  gl_Position = p;
  v_colour = colour.zyxw;
  v_blob = corner * params.w;
  v_uv = v_blob + offset * params.w;
}
)";
// The blob scales the colour as well as the alpha. The particles are added with factors of one, so
// alpha has no say in the frame's colour and the soft edge must come from darkening the colour
// towards black.
constexpr const char* kParticleFragment = R"(#version 330 core
in vec4 v_colour;
in vec2 v_uv;
in vec2 v_blob;
uniform sampler2D image;
uniform sampler2D blob;
out vec4 o_colour;
void main() { o_colour = texture(image, v_uv) * v_colour * texture(blob, v_blob).r; }
)";

}  // namespace

bool GlBaseline::PrepareParticles(int count, int blobSide, const uint8_t* blob) {
  if (!m_ready || count < 1 || blobSide < 1 || !blob || m_gl->program) return false;
  MakeCurrent();
  std::string why;
  Gl& g = *m_gl;
  g.program = Link(kParticleVertex, kParticleFragment, why);
  if (!g.program) return Fail("particle program: " + why);
  glUseProgram(g.program);
  glUniform1i(glGetUniformLocation(g.program, "image"), 0);
  glUniform1i(glGetUniformLocation(g.program, "blob"), 1);
  g.worldAt = glGetUniformLocation(g.program, "worldViewProjection");
  // Reuses the cloud factor's slot for the particles' params vector; the two set-ups exclude each
  // other through the shared program slot.
  g.factorAt = glGetUniformLocation(g.program, "params");
  std::vector<uint32_t> texels(size_t(blobSide) * size_t(blobSide));
  // Copies the one byte into all four channels: 0x80 becomes 0x80808080. The shader reads red.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(blob[i]) * 0x01010101u;
  g.texture = MakeTexture(blobSide, texels.data(), GL_LINEAR);
  const uint32_t white = 0xFFFFFFFFu;
  g.white = MakeTexture(1, &white, GL_LINEAR);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, g.texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g.white);

  constexpr GLsizei kStride = 32;
  g.vertexBytes = GLsizeiptr(count) * 4 * kStride;
  g.indexCount = GLsizei(count) * 6;
  // 32-bit indices, so the count is not held to the 16,384 quads that 16-bit ones allow.
  // MakeArrays takes 16-bit indices, which is why the buffers are built by hand here.
  std::vector<uint32_t> indices;
  indices.reserve(size_t(g.indexCount));
  for (int q = 0; q < count; ++q) {
    for (int corner : {0, 1, 2, 0, 2, 3}) indices.push_back(uint32_t(4 * q + corner));
  }
  glGenVertexArrays(1, &g.array);
  glBindVertexArray(g.array);
  glGenBuffers(1, &g.vertices);
  glBindBuffer(GL_ARRAY_BUFFER, g.vertices);
  glBufferData(GL_ARRAY_BUFFER, g.vertexBytes, nullptr, GL_STREAM_DRAW);
  glGenBuffers(1, &g.indices);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(), GL_STATIC_DRAW);
  // Position at byte 0, colour at 12, corner at 24 and offset at 28, the last two as pairs of
  // shorts. The shorts are not normalised; the shader scales them by params.w, so a corner of 1024
  // with w = 1/1024 becomes 1.0.
  const Attribute attributes[] = {{0, 3, GL_FLOAT, 0}, {1, 4, GL_UNSIGNED_BYTE, 12}, {2, 2, GL_SHORT, 24}, {3, 2, GL_SHORT, 28}};
  for (const Attribute& a : attributes) {
    glEnableVertexAttribArray(a.location);
    glVertexAttribPointer(a.location, a.components, a.type, a.type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE, kStride,
                          reinterpret_cast<const void*>(a.offset));
  }
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  return glGetError() == GL_NO_ERROR || Fail("the particles' set-up failed");
}

// Hands out the vertex buffer to be written directly, four vertices of 32 bytes for each particle.
// Invalidating lets the driver supply fresh memory instead of waiting, so the old contents are
// undefined and every vertex must be written. GL returns null if mapping fails. Each call is to be
// followed by DrawParticles, which unmaps.
uint8_t* GlBaseline::MapParticles() {
  MakeCurrent();
  return static_cast<uint8_t*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, m_gl->vertexBytes,
                                                GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
}

void GlBaseline::DrawParticles(const CMatrix& worldViewProjection, const float params[4], uint32_t clearArgb) {
  MakeCurrent();
  Gl& g = *m_gl;
  // GL does not allow drawing from a buffer while it is mapped this way, so this comes before the
  // draw, and the pointer from MapParticles is invalid from here on.
  glUnmapBuffer(GL_ARRAY_BUFFER);
  Clear(clearArgb, false);
  glUniformMatrix4fv(g.worldAt, 1, GL_FALSE, &worldViewProjection.m[0][0]);
  glUniform4fv(g.factorAt, 1, params);
  glDrawElements(GL_TRIANGLES, g.indexCount, GL_UNSIGNED_INT, nullptr);
  glFinish();
}

namespace {

// The glow's blur: seven binomial taps along one axis of the source, a texel of the target apart.
constexpr const char* kBlurFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D source;
uniform vec2 axis;
out vec4 o_colour;
void main() {
  vec2 step = axis / vec2(textureSize(source, 0));
  o_colour = (texture(source, v_uv - 3.0 * step) + 6.0 * texture(source, v_uv - 2.0 * step) +
              15.0 * texture(source, v_uv - step) + 20.0 * texture(source, v_uv) +
              15.0 * texture(source, v_uv + step) + 6.0 * texture(source, v_uv + 2.0 * step) +
              texture(source, v_uv + 3.0 * step)) / 64.0;
}
)";
// Copies the texel unchanged; the adding is done by the blend state that DrawGlow sets.
constexpr const char* kTextureFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D source;
out vec4 o_colour;
void main() { o_colour = texture(source, v_uv); }
)";

}  // namespace

// Independent of the mesh, cloud and particle set-ups, since it has its own programs and vertex
// array; it can be done once per object. The blur targets are square with the given side, whatever
// the frame's shape.
bool GlBaseline::PrepareGlow(int blurSide) {
  Gl& g = *m_gl;
  if (!m_ready || g.blurProgram || blurSide < 1) return false;
  MakeCurrent();
  std::string why;
  g.blurProgram = Link(kCompositeVertex, kBlurFragment, why);
  if (!g.blurProgram) return Fail("blur program: " + why);
  Samplers(g.blurProgram, {"source"});
  g.blurAxisAt = glGetUniformLocation(g.blurProgram, "axis");
  g.addProgram = Link(kCompositeVertex, kTextureFragment, why);
  if (!g.addProgram) return Fail("additive program: " + why);
  Samplers(g.addProgram, {"source"});
  glGenVertexArrays(1, &g.glowArray);
  // The glow target is frame-sized and borrows the frame's depth buffer, while the other three get
  // their own. All attachments of the glow target therefore have the same size.
  if (!MakeTarget(g.sceneCopy, m_width, m_height, 0) || !MakeTarget(g.glow, m_width, m_height, g.depth) ||
      !MakeTarget(g.blur[0], blurSide, blurSide, 0) || !MakeTarget(g.blur[1], blurSide, blurSide, 0))
    return Fail("the glow's targets are not complete");
  glBindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
  return glGetError() == GL_NO_ERROR || Fail("the glow's set-up failed");
}

// Sets its own framebuffer, viewport and blend state at the start, and ends with the frame bound
// and blending off, but with depth testing and depth writes off as well.
void GlBaseline::DrawGlow(uint32_t clearArgb) {
  MakeCurrent();
  const Gl& g = *m_gl;
  glBindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
  glViewport(0, 0, m_width, m_height);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  Clear(clearArgb, false);
  // The frame's copy, taken before the glowing items gather.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.sceneCopy.framebuffer);
  glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, m_width, m_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, g.glow.framebuffer);
  // Nothing is drawn into the glow target between this clear and the blur. The passes run at full
  // cost on black, and the final addition leaves the frame's colours as they were.
  Clear(0xFF000000u, false);
  // Horizontal from the glow into the first blur target, vertical into the second.
  glBindVertexArray(g.glowArray);
  glUseProgram(g.blurProgram);
  glActiveTexture(GL_TEXTURE0);
  // The second pass reads what the first has written and writes to the other target, so neither
  // pass samples the texture it is drawing into.
  const GLuint sources[2] = {g.glow.colour, g.blur[0].colour};
  for (int k = 0; k < 2; ++k) {
    glBindFramebuffer(GL_FRAMEBUFFER, g.blur[k].framebuffer);
    glViewport(0, 0, g.blur[k].width, g.blur[k].height);
    glBindTexture(GL_TEXTURE_2D, sources[k]);
    // The shader divides the axis by its source's size, so the first pass steps one texel of the
    // frame-sized glow target across and the second one texel of the first blur target down. The
    // seven weights 1, 6, 15, 20, 15, 6, 1 sum to 64, so an even colour passes unchanged.
    glUniform2f(g.blurAxisAt, k == 0 ? 1.0f : 0.0f, k == 0 ? 0.0f : 1.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  // The blurred glow added onto the frame.
  glBindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
  glViewport(0, 0, m_width, m_height);
  glUseProgram(g.addProgram);
  glBindTexture(GL_TEXTURE_2D, g.blur[1].colour);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisable(GL_BLEND);
  glFinish();
}

}  // namespace tln_bench
