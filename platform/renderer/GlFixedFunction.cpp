#include "platform/renderer/GlFixedFunction.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tln::render {
namespace {

// What each stage-operation value computes, for one channel. In the expressions T is the
// stage's texture, C the value so far (the vertex's or the lit colour at stage 0), F the texture
// factor, A the texture's alpha and G the factor's alpha; in the alpha channel T, C and F are
// alphas too. A stage without a texture reads T as white, except where its own column says.
// A null expression is "off": as a colour operation it ends the chain; as an alpha operation it
// keeps the alpha so far.
struct StageOperation {
  int value;
  const char* expression;
  const char* withoutTexture;  // null: the expression with T white
};

// clang-format off
constexpr StageOperation kStageOperations[] = {
    {0, nullptr, nullptr},                    // off (the stages above the last one used)
    {1, nullptr, nullptr},                    // off: the colour so far
    {2, "T", "C"},                            // the texture only; without one, the colour so far
    {3, "C", nullptr},                        // the vertex colour (the colour so far)
    {4, "T * C", nullptr},                    // texture x colour so far
    {5, "clamp(T * C * 2.0, 0.0, 1.0)", nullptr},  // lit models: a half-lit material shows the texture as it is
    {17, "clamp(T + C, 0.0, 1.0)", nullptr},  // a second texture added
    {20, "mix(C, T, A)", nullptr},            // a second texture laid over by its alpha
    {23, "T * C * F", nullptr},               // the sky: texture x colour so far x factor
    {28, "T * G", nullptr},                   // glow: the texture scaled by the factor's alpha
    {29, "F", nullptr},                       // the blink colour: the factor alone
    {30, "T * F", nullptr},                   // glow and clouds: the texture tinted by the factor
};
// clang-format on

const StageOperation* FindOperation(int value) {
  for (const StageOperation& op : kStageOperations) {
    if (op.value == value) return &op;
  }
  return nullptr;
}

// Light kinds as the engine's callers pass them.
constexpr int kPointLight = 1;
constexpr int kDirectionalLight = 2;
constexpr int kSpotLight = 3;
bool KnownLightKind(int kind) { return kind == kPointLight || kind == kDirectionalLight || kind == kSpotLight; }

// The vec4 slots of one light in the light block (after the block's first slot, the sum of the
// lights' ambient colours).
constexpr int kLightSlots = 6;
constexpr int kRecordLight = kFixedLights;  // the light record lights as a ninth light
constexpr int kLightBlock = 1 + (kFixedLights + 1) * kLightSlots;

enum PositionKind : uint8_t { kWorldPosition, kScreenPosition, kTerrainPosition, kNoPosition };

// Everything the generated text depends on; bytes only, so that it compares and hashes whole.
struct Key {
  uint16_t attributes;  // a bit per VertexSemantic
  uint8_t position;
  uint8_t lit;       // lit by the material and the lights (none at all leaves the emissive)
  uint8_t specular;  // the material has a specular colour
  uint8_t lightKind[kFixedLights + 1];  // 0: not lit by it
  uint8_t colourOp[kFixedStages];       // 0: off, this stage and the ones above
  uint8_t alphaOp[kFixedStages];        // 0: off, the alpha so far
  uint8_t texture[kFixedStages];
  uint8_t fog;
  uint8_t alphaTest;
  uint8_t clipMask;
  uint8_t unused;  // fills the last byte, so that no padding escapes the comparison
  uint8_t texTransform[kFixedStages];  // 1: the stage's coordinates go through its matrix
  bool operator==(const Key& other) const { return std::memcmp(this, &other, sizeof(Key)) == 0; }
};
static_assert(std::has_unique_object_representations_v<Key>);

struct KeyHash {
  size_t operator()(const Key& key) const {
    const auto* p = reinterpret_cast<const uint8_t*>(&key);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof(Key); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return size_t(h);
  }
};

bool Has(const Key& key, VertexSemantic s) { return (key.attributes >> unsigned(s)) & 1u; }

const char* SemanticName(VertexSemantic s) {
  switch (s) {
    case VertexSemantic::Position: return "aPosition";
    case VertexSemantic::ScreenPosition: return "aScreen";
    case VertexSemantic::Normal: return "aNormal";
    case VertexSemantic::Colour: return "aColour";
    case VertexSemantic::TexCoord0: return "aTex0";
    case VertexSemantic::TexCoord1: return "aTex1";
    case VertexSemantic::Tangent: return "aTangent";
    case VertexSemantic::Binormal: return "aBinormal";
    case VertexSemantic::BlendWeights: return "aWeights";
    case VertexSemantic::BlendIndices: return "aIndices";
    case VertexSemantic::Height: return "aHeight";
    case VertexSemantic::BlockBytes: return "aBlock";
    case VertexSemantic::TexCoord2: return "aTex2";
  }
  return "aUnknown";
}

// The expression with its operand letters replaced for one channel.
std::string Operands(const char* expression, bool alpha) {
  std::string out;
  for (const char* p = expression; *p; ++p) {
    switch (*p) {
      case 'T': out += alpha ? "t.a" : "t.rgb"; break;
      case 'C': out += alpha ? "c.a" : "c.rgb"; break;
      case 'F': out += alpha ? "f.a" : "f.rgb"; break;
      case 'A': out += "t.a"; break;
      case 'G': out += "f.a"; break;
      default: out += *p;
    }
  }
  return out;
}

std::string StageExpression(int value, StageTexture texture, bool alpha) {
  const StageOperation* op = FindOperation(value);
  if (texture == StageTexture::None && op->withoutTexture) return Operands(op->withoutTexture, alpha);
  return Operands(op->expression, alpha);
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string VertexSource(const Key& key) {
  std::string s = "#version 330 core\n";
  // Skinned formats draw their bind pose: their weights and palette slots are declared, not read.
  for (unsigned i = 0; i <= unsigned(VertexSemantic::BlockBytes); ++i) {
    const auto semantic = VertexSemantic(i);
    if (!Has(key, semantic)) continue;
    s += "layout(location = " + std::to_string(i) + ") in vec4 " + SemanticName(semantic) + ";\n";
  }
  s += Lines({
      "uniform mat4 uWorld;",
      "uniform mat4 uView;",
      "uniform mat4 uProj;",
      "uniform vec3 uEye;",
      "uniform vec2 uTarget;",
      "uniform vec4 uMaterial[5];",
      "uniform vec4 uLight[" + std::to_string(kLightBlock) + "];",
      "uniform vec4 uClip[" + std::to_string(kFixedClipPlanes) + "];",
      "out vec4 vColour;",
      "out vec2 vTex0;",
      "out vec2 vTex1;",
      "out vec3 vCube;",
      "out float vDepth;",
      "out float gl_ClipDistance[" + std::to_string(kFixedClipPlanes) + "];",
      "void main() {",
  });
  // The engine's matrices arrive in their own row-major memory, which GL reads as their
  // transposes: M * v here is the engine's v x M.
  switch (key.position) {
    case kScreenPosition:
      // Pixels to clip space; a vertex at (0, 0) lies on the first pixel's corner, as GL places
      // pixel centres at half units.
      s += Lines({
          "  float w = aScreen.w > 0.0 ? 1.0 / aScreen.w : 1.0;",
          "  vec3 ndc = vec3(aScreen.x / uTarget.x * 2.0 - 1.0, 1.0 - aScreen.y / uTarget.y * 2.0,",
          "                  aScreen.z * 2.0 - 1.0);",
          "  gl_Position = vec4(ndc.x, -ndc.y, ndc.z, 1.0) * w;",
          "  vec4 world = vec4(0.0, 0.0, 0.0, 1.0);",
          "  vDepth = 0.0;",
      });
      break;
    case kWorldPosition:
    case kTerrainPosition:
    case kNoPosition:
      if (key.position == kWorldPosition) {
        s += "  vec4 world = uWorld * vec4(aPosition.xyz, 1.0);\n";
      } else if (key.position == kTerrainPosition) {
        // Placeholder: the terrain's vertex is its block-local byte x and z around its height,
        // until the terrain's own drawing places it.
        s += "  vec4 world = uWorld * vec4(aBlock.x, aHeight.x, aBlock.y, 1.0);\n";
      } else {
        s += "  vec4 world = uWorld * vec4(0.0, 0.0, 0.0, 1.0);\n";
      }
      // Depth 0..1 onto GL's -1..1, and y flipped so that each target holds its top row first.
      s += Lines({
          "  vec4 eye = uView * world;",
          "  vec4 clip = uProj * eye;",
          "  vDepth = eye.z;",
          "  gl_Position = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);",
      });
      break;
  }
  for (int i = 0; i < kFixedClipPlanes; ++i) {
    const std::string index = std::to_string(i);
    s += (key.clipMask >> i) & 1 ? "  gl_ClipDistance[" + index + "] = dot(uClip[" + index + "], world);\n"
                                 : "  gl_ClipDistance[" + index + "] = 1.0;\n";
  }
  s += Has(key, VertexSemantic::TexCoord0) ? "  vTex0 = aTex0.xy;\n" : "  vTex0 = vec2(0.0);\n";
  s += Has(key, VertexSemantic::TexCoord1) ? "  vTex1 = aTex1.xy;\n" : "  vTex1 = vTex0;\n";
  s += "  vCube = vec3(vTex0, 1.0);\n";
  if (!key.lit) {
    // Colour words are 0xAARRGGBB, read as bytes B, G, R, A.
    s += Has(key, VertexSemantic::Colour) ? "  vColour = aColour.zyxw;\n" : "  vColour = vec4(1.0);\n";
    return s + "}\n";
  }
  // Lit in world space, per vertex. The normal goes through the inverse transpose of the
  // world's 3 x 3 part, so that scaled models keep their normals square to their faces.
  s += key.position == kTerrainPosition ? "  vec3 n = aNormal.xyz * 2.0 - 1.0;\n" : "  vec3 n = aNormal.xyz;\n";
  s += Lines({
      "  n = n * inverse(mat3(uWorld));",
      "  float nl = length(n);",
      "  n = nl > 0.0 ? n / nl : vec3(0.0);",
      "  vec3 diffuse = vec3(0.0);",
      "  vec3 specular = vec3(0.0);",
      "  vec3 toEye = normalize(uEye - world.xyz);",
  });
  for (int i = 0; i <= kFixedLights; ++i) {
    const int kind = key.lightKind[i];
    if (!kind) continue;
    const int base = 1 + i * kLightSlots;
    auto slot = [base](int k) { return "uLight[" + std::to_string(base + k) + "]"; };
    s += "  {\n    vec3 L;\n    float att = 1.0;\n";
    if (kind == kDirectionalLight) {
      // Direction: the way the light travels; a zero direction lights nothing but the ambient.
      s += "    L = -" + slot(3) + ".xyz;\n    float len = length(L);\n    L = len > 0.0 ? L / len : vec3(0.0);\n";
    } else {
      s += Lines({
          "    vec3 d = " + slot(2) + ".xyz - world.xyz;",
          "    float dist = length(d);",
          "    L = dist > 0.0 ? d / dist : vec3(0.0);",
          "    vec3 k = " + slot(4) + ".xyz;",
          "    float sum = k.x + k.y * dist + k.z * dist * dist;",
          "    att = sum > 0.0 ? 1.0 / sum : 1.0;",
          // A range of 0 or less sets no limit.
          "    if (" + slot(2) + ".w > 0.0 && dist > " + slot(2) + ".w) att = 0.0;",
      });
      if (kind == kSpotLight) {
        // The cone: full inside the inner angle, none outside the outer one, the falloff's
        // power of the way between.
        s += Lines({
            "    vec3 axis = " + slot(3) + ".xyz;",
            "    float rho = length(axis) > 0.0 ? dot(-L, normalize(axis)) : 0.0;",
            "    vec2 cone = " + slot(5) + ".xy;",
            "    float cone01 = clamp((rho - cone.y) / max(cone.x - cone.y, 1e-6), 0.0, 1.0);",
            "    att *= rho > cone.x ? 1.0 : (rho <= cone.y ? 0.0 : pow(cone01, " + slot(3) + ".w));",
        });
      }
    }
    s += "    float ndl = max(dot(n, L), 0.0);\n";
    s += "    diffuse += " + slot(0) + ".rgb * ndl * att;\n";
    if (key.specular) {
      s += "    vec3 h = normalize(L + toEye);\n";
      s += "    if (ndl > 0.0) specular += " + slot(1) + ".rgb * pow(max(dot(n, h), 1e-8), uMaterial[4].x) * att;\n";
    }
    s += "  }\n";
  }
  // uMaterial: diffuse, ambient, specular, emissive, (power); uLight[0]: the ambient sum.
  s += Lines({
      "  vec3 lit = uMaterial[3].rgb + uMaterial[1].rgb * uLight[0].rgb + uMaterial[0].rgb * diffuse + "
      "uMaterial[2].rgb * specular;",
      "  vColour = vec4(clamp(lit, 0.0, 1.0), uMaterial[0].a);",
      "}",
  });
  return s;
}

std::string FragmentSource(const Key& key) {
  std::string s = Lines({
      "#version 330 core",
      "in vec4 vColour;",
      "in vec2 vTex0;",
      "in vec2 vTex1;",
      "in vec3 vCube;",
      "in float vDepth;",
      "uniform vec4 uFactor;",
      "uniform vec4 uFog[2];",
      "uniform float uAlphaRef;",
  });
  for (int i = 0; i < kFixedStages; ++i) {
    if (!key.colourOp[i]) break;
    const auto texture = StageTexture(key.texture[i]);
    if (key.texTransform[i]) s += "uniform mat4 uTexMatrix" + std::to_string(i) + ";\n";
    if (texture == StageTexture::Flat) s += "uniform sampler2D uTex" + std::to_string(i) + ";\n";
    if (texture == StageTexture::Cube) s += "uniform samplerCube uTex" + std::to_string(i) + ";\n";
  }
  s += Lines({"out vec4 oColour;", "void main() {", "  vec4 c = vColour;", "  vec4 f = uFactor;", "  vec4 t;"});
  for (int i = 0; i < kFixedStages; ++i) {
    if (!key.colourOp[i]) break;
    const auto texture = StageTexture(key.texture[i]);
    const std::string unit = "uTex" + std::to_string(i);
    // Stage 1 reads the light map's set when the vertex has one; every other stage reads set 0.
    std::string coordinates = i == 1 ? "vTex1" : "vTex0";
    // The engine's row-vector matrix arrives as its rows in GL's columns: M * p is p x M.
    if (key.texTransform[i]) coordinates = "(uTexMatrix" + std::to_string(i) + " * vec4(" + coordinates + ", 1.0, 0.0)).xy";
    if (texture == StageTexture::Flat) {
      s += "  t = texture(" + unit + ", " + coordinates + ");\n";
    } else if (texture == StageTexture::Cube) {
      // No caller binds a cube map to a fixed stage yet: the pair reads as the direction (u, v, 1).
      s += "  t = texture(" + unit + ", vCube);\n";
    } else {
      s += "  t = vec4(1.0);\n";
    }
    const std::string colour = StageExpression(key.colourOp[i], texture, false);
    const std::string alpha = key.alphaOp[i] ? StageExpression(key.alphaOp[i], texture, true) : "c.a";
    s += "  c = vec4(" + colour + ", " + alpha + ");\n";
  }
  // Compared as the bytes the reference is given in, so that an alpha equal to it is kept.
  if (key.alphaTest) s += "  if (floor(c.a * 255.0 + 0.5) < uAlphaRef) discard;\n";
  if (key.fog) s += "  c.rgb = mix(uFog[0].rgb, c.rgb, clamp((uFog[1].x - vDepth) * uFog[1].y, 0.0, 1.0));\n";
  s += "  oColour = c;\n}\n";
  return s;
}

void Colour4(uint32_t argb, float out[4]) {
  out[0] = float((argb >> 16) & 0xFFu) / 255.0f;
  out[1] = float((argb >> 8) & 0xFFu) / 255.0f;
  out[2] = float(argb & 0xFFu) / 255.0f;
  out[3] = float(argb >> 24) / 255.0f;
}

// One light's slots in the light block: diffuse, specular, position and range, direction and
// falloff, attenuation, the cosines of the cone's half angles.
void PackLight(const RendererFixedLight& light, float* out) {
  std::memcpy(out, light.diffuse, sizeof(float) * 4);
  std::memcpy(out + 4, light.specular, sizeof(float) * 4);
  std::memcpy(out + 8, light.position, sizeof(float) * 3);
  out[11] = light.range;
  std::memcpy(out + 12, light.direction, sizeof(float) * 3);
  out[15] = light.falloff;
  std::memcpy(out + 16, light.attenuation, sizeof(float) * 3);
  out[19] = 0.0f;
  out[20] = std::cos(light.theta * 0.5f);
  out[21] = std::cos(light.phi * 0.5f);
  out[22] = out[23] = 0.0f;
}

// The 17-float light record, taken as: diffuse (4 floats), ambient (4), the direction the light
// travels (3), position (3), range, kind (0 directional, else point) and one unused float.
// The benchmark's eight ones and nine zeros are a white light with no direction: ambient only.
RendererFixedLight RecordLight(const RendererLight& record) {
  RendererFixedLight light;
  const float* v = record.values;
  light.type = v[15] == 0.0f ? kDirectionalLight : kPointLight;
  std::memcpy(light.diffuse, v, sizeof(float) * 4);
  std::memcpy(light.ambient, v + 4, sizeof(float) * 4);
  std::memcpy(light.direction, v + 8, sizeof(float) * 3);
  std::memcpy(light.position, v + 11, sizeof(float) * 3);
  light.range = v[14];
  return light;
}

// The eye's world position from a view matrix of a rotation and a translation.
void EyeOf(const CMatrix& v, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = -(v.m[3][0] * v.m[i][0] + v.m[3][1] * v.m[i][1] + v.m[3][2] * v.m[i][2]);
}

struct Program {
  GLuint name = 0;  // 0: cannot be built
  GLint world = -1, view = -1, proj = -1, eye = -1, target = -1, material = -1, light = -1, clip = -1;
  GLint factor = -1, fog = -1, alphaRef = -1;
  GLint texMatrix[kFixedStages] = {-1, -1, -1, -1};
  bool sent[FixedFunctionState::kGroupCount] = {};
  uint32_t revision[FixedFunctionState::kGroupCount] = {};
};

}  // namespace

struct GlFixedFunction::Impl {
  LogFn log;
  void* context;
  std::unordered_map<Key, Program, KeyHash> programs;
  Key lastKey{};
  Program* last = nullptr;
  std::vector<std::pair<int, int>> reported;  // unknown values already logged, by what they are

  void Log(const std::string& line) {
    if (log) log(line.c_str(), context);
  }
  // True the first time a value of that kind is seen.
  bool FirstReport(int tag, int value) {
    const std::pair<int, int> entry(tag, value);
    for (const auto& r : reported) {
      if (r == entry) return false;
    }
    reported.push_back(entry);
    return true;
  }

  int KnownOp(int value) {
    if (FindOperation(value)) return value;
    if (FirstReport(0, value)) {
      Log("ERROR! rendrix::SetTextureStageOp -- stage operation " + std::to_string(value) +
          " is not known, drawn as 1");
    }
    return 1;
  }

  Key MakeKey(const FixedFunctionState& state) {
    Key key;
    std::memset(&key, 0, sizeof key);
    if (const VertexFormatDesc* format = state.format) {
      for (size_t i = 0; i < format->attributeCount; ++i) {
        key.attributes |= uint16_t(1u << unsigned(format->attributes[i].semantic));
      }
    }
    if (state.lightMapStream) key.attributes |= uint16_t(1u << unsigned(VertexSemantic::TexCoord1));
    key.position = Has(key, VertexSemantic::ScreenPosition) ? kScreenPosition
                   : Has(key, VertexSemantic::Position)     ? kWorldPosition
                   : Has(key, VertexSemantic::Height)       ? kTerrainPosition
                                                            : kNoPosition;
    const bool world = key.position != kScreenPosition;
    key.lit = world && state.lighting && Has(key, VertexSemantic::Normal);
    if (key.lit) {
      for (int i = 0; i < kFixedLights; ++i) {
        if (!state.lightOn[i]) continue;
        const int kind = state.lights[i].type;
        if (KnownLightKind(kind)) {
          key.lightKind[i] = uint8_t(kind);
        } else if (FirstReport(1, kind)) {
          Log("ERROR! rendrix::SetFixedLight -- light kind " + std::to_string(kind) +
              " is not known, the light is off");
        }
      }
      if (state.lightRecordSet) key.lightKind[kRecordLight] = uint8_t(RecordLight(state.lightRecord).type);
      const float* s = state.material.specular;
      key.specular = s[0] != 0.0f || s[1] != 0.0f || s[2] != 0.0f;
    }
    for (int i = 0; i < kFixedStages; ++i) {
      const int colour = KnownOp(state.colourOp[i]);
      if (!FindOperation(colour)->expression) break;
      key.colourOp[i] = uint8_t(colour);
      const int alpha = KnownOp(state.alphaOp[i]);
      key.alphaOp[i] = FindOperation(alpha)->expression ? uint8_t(alpha) : 0;
      key.texture[i] = uint8_t(state.texture[i]);
      const int transform = state.texTransform[i];
      key.texTransform[i] = transform == 2 ? 1 : 0;
      if (transform != 0 && transform != 2 && FirstReport(3, transform)) {
        Log("ERROR! rendrix::SetTextureTransformFlags -- flags " + std::to_string(transform) +
            " are not known, the stage's coordinates are used as they are");
      }
      if (state.texGen[i].mode != 0 && FirstReport(2, state.texGen[i].mode)) {
        Log("ERROR! rendrix::SetTexCoordGen -- mode " + std::to_string(state.texGen[i].mode) +
            " is not known, the vertex's own coordinates are used");
      }
    }
    key.fog = world && state.fog;
    key.alphaTest = state.alphaReference > 0;
    key.clipMask = world ? uint8_t(state.clipMask & ((1u << kFixedClipPlanes) - 1u)) : 0;
    return key;
  }

  bool Compile(GLuint shader, const std::string& source, std::string* error) {
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return true;
    char info[1024] = {};
    glGetShaderInfoLog(shader, sizeof info - 1, nullptr, info);
    *error = info;
    return false;
  }

  Program Build(const Key& key) {
    Program p;
    std::string error;
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    GLuint name = 0;
    if (Compile(vs, VertexSource(key), &error) && Compile(fs, FragmentSource(key), &error)) {
      name = glCreateProgram();
      glAttachShader(name, vs);
      glAttachShader(name, fs);
      glLinkProgram(name);
      GLint ok = GL_FALSE;
      glGetProgramiv(name, GL_LINK_STATUS, &ok);
      if (ok != GL_TRUE) {
        char info[1024] = {};
        glGetProgramInfoLog(name, sizeof info - 1, nullptr, info);
        error = info;
        glDeleteProgram(name);
        name = 0;
      }
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!name) {
      Log("ERROR! rendrix::GlFixedFunction -- cannot build the program of a fixed-function state: " + error);
      return p;
    }
    p.name = name;
    p.world = glGetUniformLocation(name, "uWorld");
    p.view = glGetUniformLocation(name, "uView");
    p.proj = glGetUniformLocation(name, "uProj");
    p.eye = glGetUniformLocation(name, "uEye");
    p.target = glGetUniformLocation(name, "uTarget");
    p.material = glGetUniformLocation(name, "uMaterial");
    p.light = glGetUniformLocation(name, "uLight");
    p.clip = glGetUniformLocation(name, "uClip");
    p.factor = glGetUniformLocation(name, "uFactor");
    p.fog = glGetUniformLocation(name, "uFog");
    p.alphaRef = glGetUniformLocation(name, "uAlphaRef");
    glUseProgram(name);
    for (int i = 0; i < kFixedStages; ++i) {
      const GLint unit = glGetUniformLocation(name, ("uTex" + std::to_string(i)).c_str());
      if (unit >= 0) glUniform1i(unit, i);
      p.texMatrix[i] = glGetUniformLocation(name, ("uTexMatrix" + std::to_string(i)).c_str());
    }
    return p;
  }

  void SendGroup(Program& p, int group, const FixedFunctionState& s) {
    using G = FixedFunctionState;
    switch (group) {
      case G::kWorld:
        if (p.world >= 0) glUniformMatrix4fv(p.world, 1, GL_FALSE, &s.world.m[0][0]);
        break;
      case G::kCamera:
        if (p.view >= 0) glUniformMatrix4fv(p.view, 1, GL_FALSE, &s.view.m[0][0]);
        if (p.proj >= 0) glUniformMatrix4fv(p.proj, 1, GL_FALSE, &s.projection.m[0][0]);
        if (p.eye >= 0) {
          float eye[3];
          EyeOf(s.view, eye);
          glUniform3fv(p.eye, 1, eye);
        }
        break;
      case G::kTarget:
        // A target of no size (a minimised window) divides by one.
        if (p.target >= 0) {
          const int width = s.targetWidth > 0 ? s.targetWidth : 1, height = s.targetHeight > 0 ? s.targetHeight : 1;
          glUniform2f(p.target, float(width), float(height));
        }
        break;
      case G::kMaterial:
        if (p.material >= 0) {
          float m[20] = {};
          std::memcpy(m, s.material.diffuse, sizeof(float) * 4);
          std::memcpy(m + 4, s.material.ambient, sizeof(float) * 4);
          std::memcpy(m + 8, s.material.specular, sizeof(float) * 4);
          std::memcpy(m + 12, s.material.emissive, sizeof(float) * 4);
          m[16] = s.material.power;
          glUniform4fv(p.material, 5, m);
        }
        break;
      case G::kLights:
        if (p.light >= 0) {
          float block[kLightBlock * 4] = {};
          auto add = [&block](int slot, const RendererFixedLight& light) {
            for (int c = 0; c < 3; ++c) block[c] += light.ambient[c];
            PackLight(light, block + 4 + slot * kLightSlots * 4);
          };
          for (int i = 0; i < kFixedLights; ++i) {
            if (s.lightOn[i] && KnownLightKind(s.lights[i].type)) add(i, s.lights[i]);
          }
          if (s.lightRecordSet) add(kRecordLight, RecordLight(s.lightRecord));
          glUniform4fv(p.light, kLightBlock, block);
        }
        break;
      case G::kStages:
        if (p.factor >= 0) {
          float f[4];
          Colour4(s.textureFactor, f);
          glUniform4fv(p.factor, 1, f);
        }
        for (int i = 0; i < kFixedStages; ++i) {
          if (p.texMatrix[i] >= 0) glUniformMatrix4fv(p.texMatrix[i], 1, GL_FALSE, &s.texMatrix[i].m[0][0]);
        }
        break;
      case G::kFog:
        if (p.fog >= 0) {
          float fog[8] = {};
          Colour4(s.fogColour, fog);
          fog[4] = s.fogEnd;
          // A range of no length fogs everything from its end on.
          const float range = s.fogEnd - s.fogStart;
          fog[5] = range > 0.0f ? 1.0f / range : 1e30f;
          glUniform4fv(p.fog, 2, fog);
        }
        break;
      case G::kAlpha:
        if (p.alphaRef >= 0) glUniform1f(p.alphaRef, float(s.alphaReference));
        break;
      case G::kClip:
        if (p.clip >= 0) {
          float planes[kFixedClipPlanes * 4];
          for (int i = 0; i < kFixedClipPlanes; ++i) {
            const Plane& plane = s.clipPlanes[i];
            planes[i * 4] = plane.normal.x;
            planes[i * 4 + 1] = plane.normal.y;
            planes[i * 4 + 2] = plane.normal.z;
            planes[i * 4 + 3] = plane.d;
          }
          glUniform4fv(p.clip, kFixedClipPlanes, planes);
        }
        break;
      default:
        break;
    }
  }
};

GlFixedFunction::GlFixedFunction(LogFn log, void* context) : m_impl(std::make_unique<Impl>()) {
  m_impl->log = log;
  m_impl->context = context;
}

GlFixedFunction::~GlFixedFunction() {
  for (auto& entry : m_impl->programs) {
    if (entry.second.name) glDeleteProgram(entry.second.name);
  }
}

bool GlFixedFunction::Use(const FixedFunctionState& state) {
  Impl& impl = *m_impl;
  const Key key = impl.MakeKey(state);
  Program* p = impl.last;
  if (!p || !(key == impl.lastKey)) {
    auto found = impl.programs.find(key);
    if (found == impl.programs.end()) found = impl.programs.emplace(key, impl.Build(key)).first;
    p = &found->second;
    impl.last = p;
    impl.lastKey = key;
  }
  glUseProgram(p->name);
  if (!p->name) return false;
  for (int g = 0; g < FixedFunctionState::kGroupCount; ++g) {
    if (p->sent[g] && p->revision[g] == state.revision[g]) continue;
    impl.SendGroup(*p, g, state);
    p->sent[g] = true;
    p->revision[g] = state.revision[g];
  }
  return true;
}

int GlFixedFunction::ProgramCount() const {
  int count = 0;
  for (const auto& entry : m_impl->programs) count += entry.second.name ? 1 : 0;
  return count;
}

void GlFixedFunction::Drop() {
  m_impl->programs.clear();
  m_impl->last = nullptr;
}

}  // namespace tln::render
