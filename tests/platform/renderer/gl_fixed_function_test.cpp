// The fixed-function programs, drawn for real into a small target on the test's GL context and
// read back: stage operations, lighting, fog, the alpha test, clip planes, the transforms and
// the screen-space mapping, and the rule that a program sends only the groups that changed.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/renderer/GlFixedFunction.h"
#include "tests/support/gl_context.h"

namespace {

using tln::FindVertexFormat;
using tln::RendererFixedLight;
using tln::VertexComponent;
using tln::VertexFormatDesc;
using tln::VertexSemantic;
using tln::render::FixedFunctionState;
using tln::render::GlFixedFunction;
using tln::render::StageTexture;

constexpr int kSize = 16;
constexpr uint32_t kClear = 0xFF000000u;

// One corner, with every field a format may take; the drawing packs the ones its format has.
struct Corner {
  float x, y, z, w;  // w: the screen-space rhw
  float nx = 0.0f, ny = 0.0f, nz = -1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float u = 0.0f, v = 0.0f;
  float u1 = 0.0f, v1 = 0.0f;  // the light map's set
};

// Strip order: left-bottom, left-top, right-bottom, right-top.
std::vector<Corner> Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour) {
  return {{x0, y0, z, 1.0f, 0, 0, -1, colour, 0, 1},
          {x0, y1, z, 1.0f, 0, 0, -1, colour, 0, 0},
          {x1, y0, z, 1.0f, 0, 0, -1, colour, 1, 1},
          {x1, y1, z, 1.0f, 0, 0, -1, colour, 1, 0}};
}

std::vector<Corner> WithNormal(std::vector<Corner> quad, float nx, float ny, float nz) {
  for (Corner& c : quad) {
    c.nx = nx;
    c.ny = ny;
    c.nz = nz;
  }
  return quad;
}

std::vector<uint8_t> Pack(const VertexFormatDesc& format, const std::vector<Corner>& corners) {
  std::vector<uint8_t> bytes(corners.size() * size_t(format.stride));
  for (size_t i = 0; i < corners.size(); ++i) {
    const Corner& c = corners[i];
    uint8_t* at = bytes.data() + i * size_t(format.stride);
    for (size_t a = 0; a < format.attributeCount; ++a) {
      const tln::VertexAttribute& attr = format.attributes[a];
      const float position[4] = {c.x, c.y, c.z, c.w};
      const float normal[3] = {c.nx, c.ny, c.nz};
      const float uv[2] = {c.u, c.v}, uv1[2] = {c.u1, c.v1};
      switch (attr.semantic) {
        case VertexSemantic::Position:
        case VertexSemantic::ScreenPosition: std::memcpy(at + attr.offset, position, 4u * attr.components); break;
        case VertexSemantic::Normal: std::memcpy(at + attr.offset, normal, 12); break;
        case VertexSemantic::Colour: std::memcpy(at + attr.offset, &c.colour, 4); break;
        case VertexSemantic::TexCoord0: std::memcpy(at + attr.offset, uv, 8); break;
        case VertexSemantic::TexCoord1: std::memcpy(at + attr.offset, uv1, 8); break;
        default: break;
      }
    }
  }
  return bytes;
}

uint8_t Channel(uint32_t argb, int shift) { return uint8_t(argb >> shift); }

::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance) {
  for (int shift : {24, 16, 8, 0}) {
    if (std::abs(int(Channel(actual, shift)) - int(Channel(expected, shift))) > tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "0x%08X, expected 0x%08X", actual, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string>* g_lines = nullptr;
void Collect(const char* line, void*) {
  if (g_lines) g_lines->push_back(line);
}

class GlFixedFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TLN_REQUIRE_GL_CONTEXT();
    g_lines = &lines;
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kSize, kSize);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    state.targetWidth = kSize;
    state.targetHeight = kSize;
    ready = true;
  }
  void TearDown() override {
    g_lines = nullptr;
    if (!ready) return;
    programs.reset();
    for (GLuint t : textures) glDeleteTextures(1, &t);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    for (int i = 0; i < tln::render::kFixedClipPlanes; ++i) glDisable(GLenum(GL_CLIP_DISTANCE0 + i));
    glDisable(GL_CULL_FACE);
  }

  // A 1 x 1 texture of one ARGB colour on a unit.
  void BindColourTexture(int unit, uint32_t argb) { BindTexture(unit, {argb}); }
  // A row of ARGB texels on a unit.
  void BindTexture(int unit, const std::vector<uint32_t>& texels) {
    GLuint t = 0;
    glGenTextures(1, &t);
    textures.push_back(t);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(texels.size()), 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glActiveTexture(GL_TEXTURE0);
  }

  // Clears the target, draws the strip in the state's format through its program and reads the
  // target back, its first row first.
  bool Draw(const std::vector<Corner>& corners, bool clear = true) {
    if (clear) {
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    const VertexFormatDesc& format = *state.format;
    const std::vector<uint8_t> bytes = Pack(format, corners);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_STREAM_DRAW);
    for (GLuint i = 0; i < 12; ++i) glDisableVertexAttribArray(i);
    for (size_t a = 0; a < format.attributeCount; ++a) {
      const tln::VertexAttribute& attr = format.attributes[a];
      const GLuint location = GLuint(attr.semantic);
      glEnableVertexAttribArray(location);
      const GLenum type = attr.type == VertexComponent::Float ? GL_FLOAT : GL_UNSIGNED_BYTE;
      const GLboolean normalized = attr.type == VertexComponent::UByteNorm ? GL_TRUE : GL_FALSE;
      glVertexAttribPointer(location, attr.components, type, normalized, format.stride,
                            reinterpret_cast<const void*>(uintptr_t(attr.offset)));
    }
    if (!programs) programs = std::make_unique<GlFixedFunction>(Collect, nullptr);
    if (!programs->Use(state)) return false;
    glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(corners.size()));
    pixels.assign(size_t(kSize) * kSize, 0);
    glReadPixels(0, 0, kSize, kSize, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    return glGetError() == GL_NO_ERROR;
  }

  uint32_t At(int x, int row) const { return pixels[size_t(row) * kSize + size_t(x)]; }
  // The columns of a row that were drawn, as a string of '#' and '.'.
  std::string Row(int row) const {
    std::string s;
    for (int x = 0; x < kSize; ++x) s += At(x, row) == kClear ? '.' : '#';
    return s;
  }
  // Bumps a group's revision, as the renderer does when one of its values changes.
  void Changed(int group) { ++state.revision[group]; }

  bool ready = false;
  GLuint fbo = 0, target = 0, vao = 0, vbo = 0;
  std::vector<GLuint> textures;
  std::vector<uint32_t> pixels;
  std::vector<std::string> lines;
  FixedFunctionState state;
  std::unique_ptr<GlFixedFunction> programs;
};

// A quad over the whole target in pixels (the interface's format 4).
std::vector<Corner> FullScreen(uint32_t colour) {
  return Quad(0.0f, float(kSize), float(kSize), 0.0f, 0.5f, colour);
}

// Texture 0 A 0x80 R 0xC0 G 0x40 B 0x20, texture 1 0x40A04060, vertex colour 0xC0408080 (R and
// B differ, so a colour read in the wrong byte order shows), factor 0x60306090.
constexpr uint32_t kTexture0 = 0x80C04020u, kTexture1 = 0x40A04060u, kVertex = 0xC0408080u, kFactor = 0x60306090u;

struct StageCase {
  const char* what;
  int colour0, alpha0, colour1, alpha1;
  StageTexture texture0;
  uint32_t expected;
  int colour2 = 0, alpha2 = 0;
};

TEST_F(GlFixedFunctionTest, StageOperationsComputeTheirColours) {
  constexpr auto kFlat = StageTexture::Flat, kNone = StageTexture::None;
  // clang-format off
  const StageCase cases[] = {
      {"1 is off: the vertex colour",           1, 1, 0, 0, kFlat, kVertex},
      {"0 is off too",                          0, 0, 0, 0, kFlat, kVertex},
      {"2: the texture",                        2, 2, 0, 0, kFlat, kTexture0},
      {"2 without a texture keeps the colour",  2, 2, 0, 0, kNone, kVertex},
      {"3: the vertex colour, bytes in order",  3, 3, 0, 0, kFlat, kVertex},
      {"4: texture x vertex colour",            4, 4, 0, 0, kFlat, 0x60302010u},
      {"4 without a texture: the colour",       4, 4, 0, 0, kNone, kVertex},
      {"5 doubles, alpha 1 keeps the vertex's", 5, 1, 0, 0, kFlat, 0xC0604020u},
      {"4 colour with the texture's alpha",     4, 2, 0, 0, kFlat, 0x80302010u},
      {"29: the factor alone",                  29, 29, 0, 0, kFlat, kFactor},
      {"30 tints by the factor, 28 by its alpha", 30, 28, 0, 0, kFlat, 0x30241812u},
      {"23: texture x vertex x factor alpha",   30, 23, 0, 0, kFlat, 0x24241812u},
      // Stage 1 over 0x60302010: colours added; alpha 0x60 moved a quarter of the way to 0x40.
      {"17 adds, 20 lays over by alpha",        4, 4, 17, 20, kFlat, 0x58D06070u},
      {"17 stops at white",                     2, 2, 17, 4, kFlat, 0x20FF8080u},
      // ... before the next stage modulates: stage 2 takes 0xFF of red, not more.
      {"17 stops at white for stage 2",         2, 2, 17, 4, kFlat, 0x10C02010u, 4, 4},
      {"stage 1 off leaves stage 0's result",   2, 2, 0, 4, kFlat, kTexture0},
      {"an off colour ends the chain",          1, 2, 2, 2, kFlat, kVertex},
      {"an unknown value acts as 1",            99, 99, 0, 0, kFlat, kVertex},
  };
  // clang-format on
  state.format = FindVertexFormat(4);
  state.textureFactor = kFactor;
  BindColourTexture(0, kTexture0);
  BindColourTexture(1, kTexture1);
  BindColourTexture(2, kTexture0);
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.what);
    state.colourOp[0] = c.colour0;
    state.alphaOp[0] = c.alpha0;
    state.colourOp[1] = c.colour1;
    state.alphaOp[1] = c.alpha1;
    state.colourOp[2] = c.colour2;
    state.alphaOp[2] = c.alpha2;
    state.texture[0] = c.texture0;
    state.texture[1] = StageTexture::Flat;
    state.texture[2] = StageTexture::Flat;
    Changed(FixedFunctionState::kStages);
    ASSERT_TRUE(Draw(FullScreen(kVertex)));
    EXPECT_TRUE(Near(At(5, 5), c.expected, 1));
  }
}

TEST_F(GlFixedFunctionTest, StageOneReadsTheLightMapSet) {
  // The texture's left half is red, its right half green; set 0 points at the left, set 1 at
  // the right.
  state.format = FindVertexFormat(19);
  const std::vector<uint32_t> halves = {0xFFFF0000u, 0xFF00FF00u};
  BindTexture(0, halves);
  BindTexture(1, halves);
  std::vector<Corner> quad = Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu);
  for (Corner& c : quad) {
    c.u = 0.25f;
    c.u1 = 0.75f;
    c.v = c.v1 = 0.5f;
  }
  struct {
    int stage;
    uint32_t expected;
  } const cases[] = {{0, 0xFFFF0000u}, {1, 0xFF00FF00u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    state.colourOp[0] = c.stage == 0 ? 2 : 3;
    state.alphaOp[0] = 3;
    state.colourOp[1] = c.stage == 1 ? 2 : 0;
    state.texture[0] = state.texture[1] = StageTexture::Flat;
    Changed(FixedFunctionState::kStages);
    ASSERT_TRUE(Draw(quad));
    EXPECT_EQ(At(8, 8), c.expected);
  }
}

TEST_F(GlFixedFunctionTest, UnknownValuesAreLoggedOnceEach) {
  state.format = FindVertexFormat(4);
  for (int op : {99, 99, 4, 98, 99}) {
    state.colourOp[0] = op;
    ASSERT_TRUE(Draw(FullScreen(kVertex)));
  }
  state.colourOp[0] = 4;
  state.format = FindVertexFormat(8);
  state.lighting = true;
  state.lightOn[1] = true;
  const float glare[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::memcpy(state.lights[1].ambient, glare, sizeof glare);
  std::memcpy(state.material.ambient, glare, sizeof glare);
  state.lights[1].type = 7;
  state.texGen[0].mode = 3;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, kVertex)));
  // The unknown light gives nothing, not even its ambient.
  EXPECT_TRUE(Near(At(8, 8), 0x00000000u, 1));
  const std::vector<std::string> expected = {
      "ERROR! rendrix::SetTextureStageOp -- stage operation 99 is not known, drawn as 1",
      "ERROR! rendrix::SetTextureStageOp -- stage operation 98 is not known, drawn as 1",
      "ERROR! rendrix::SetFixedLight -- light kind 7 is not known, the light is off",
      "ERROR! rendrix::SetTexCoordGen -- mode 3 is not known, the vertex's own coordinates are used"};
  EXPECT_EQ(lines, expected);
}

struct LightCase {
  const char* what;
  RendererFixedLight light;
  bool on;
  uint32_t expected;
};

RendererFixedLight Light(int type, const float direction[3], const float position[3]) {
  RendererFixedLight l;
  l.type = type;
  const float diffuse[4] = {1.0f, 0.8f, 0.6f, 1.0f}, ambient[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  std::memcpy(l.diffuse, diffuse, sizeof diffuse);
  std::memcpy(l.ambient, ambient, sizeof ambient);
  std::memcpy(l.direction, direction, sizeof(float) * 3);
  std::memcpy(l.position, position, sizeof(float) * 3);
  return l;
}

TEST_F(GlFixedFunctionTest, LightsColourTheMaterial) {
  // Lit per vertex: a small face (its corners within half a percent of its centre's light)
  // looking at the viewer (normal -z). Material diffuse (0.5, 0.25, 1, 0.75), ambient
  // 0.2, emissive red 0.05; light diffuse (1, 0.8, 0.6), ambient (0.1, 0.2, 0.3). Each colour
  // is emissive + 0.2 x ambient + diffuse x light x N.L x attenuation.
  const float slanted[3] = {0.0f, -0.6f, 0.8f};  // travelling into the face: N.L = 0.8
  const float away[3] = {0.0f, 0.0f, -1.0f};
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  const float front[3] = {0.0f, 0.0f, -1.5f};  // 2 units in front of the face at z 0.5
  const float axis[3] = {0.0f, 0.0f, 1.0f};
  RendererFixedLight point = Light(1, origin, front);
  point.attenuation[0] = 1.0f;
  point.attenuation[1] = 0.5f;  // 1 / (1 + 0.5 x 2) = 0.5
  point.range = 10.0f;
  RendererFixedLight outOfRange = point;
  outOfRange.range = 1.0f;
  RendererFixedLight spot = point;
  spot.type = 3;
  std::memcpy(spot.direction, axis, sizeof axis);
  spot.theta = 0.5f;
  spot.phi = 1.0f;
  RendererFixedLight spotAside = spot;
  const float aside[3] = {1.0f, 0.0f, 0.0f};
  std::memcpy(spotAside.direction, aside, sizeof aside);
  // clang-format off
  const LightCase cases[] = {
      // R 0.05 + 0.02 + 0.4; G 0.04 + 0.16; B 0.06 + 0.48; A 0.75.
      {"directional, N.L 0.8",         Light(2, slanted, origin), true, 0xBF78338Au},
      {"facing away: ambient only",    Light(2, away, origin), true, 0xBF120A0Fu},
      {"switched off: emissive only",  Light(2, slanted, origin), false, 0xBF0D0000u},
      // R 0.07 + 0.25; G 0.04 + 0.1; B 0.06 + 0.3.
      {"point, attenuated by half",    point, true, 0xBF52245Cu},
      {"point beyond its range",       outOfRange, true, 0xBF120A0Fu},
      {"spot, on its axis",            spot, true, 0xBF52245Cu},
      {"spot pointing aside",          spotAside, true, 0xBF120A0Fu},
  };
  // clang-format on
  state.format = FindVertexFormat(8);
  state.lighting = true;
  const float diffuse[4] = {0.5f, 0.25f, 1.0f, 0.75f}, ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f},
              emissive[4] = {0.05f, 0.0f, 0.0f, 0.0f};
  std::memcpy(state.material.diffuse, diffuse, sizeof diffuse);
  std::memcpy(state.material.ambient, ambient, sizeof ambient);
  std::memcpy(state.material.emissive, emissive, sizeof emissive);
  state.colourOp[0] = 1;
  state.alphaOp[0] = 1;
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.what);
    state.lights[3] = c.light;
    state.lightOn[3] = c.on;
    Changed(FixedFunctionState::kLights);
    ASSERT_TRUE(Draw(Quad(-0.15f, -0.15f, 0.15f, 0.15f, 0.5f, 0xFFFFFFFFu)));
    EXPECT_TRUE(Near(At(8, 8), c.expected, 2));
  }
  // Without a normal the format's vertex colour is drawn, lighting or not.
  state.format = FindVertexFormat(7);
  ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, kVertex)));
  EXPECT_TRUE(Near(At(8, 8), kVertex, 1));
}

TEST_F(GlFixedFunctionTest, NormalsFollowTheWorldMatrix) {
  // The world stretches z four times: the normal (0, 0.6, -0.8) leans to (0, 0.6, -0.2) once
  // the stretch is undone for it, so a light from the viewer gives N.L = 0.2 / |..| = 0.316.
  state.format = FindVertexFormat(8);
  state.lighting = true;
  state.lightOn[0] = true;
  const float toward[3] = {0.0f, 0.0f, 1.0f}, origin[3] = {};
  state.lights[0] = Light(2, toward, origin);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::memcpy(state.material.diffuse, white, sizeof white);
  state.world._33 = 4.0f;
  state.colourOp[0] = 1;
  ASSERT_TRUE(Draw(WithNormal(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.1f, 0xFFFFFFFFu), 0.0f, 0.6f, -0.8f)));
  EXPECT_TRUE(Near(At(8, 8), 0xFF514130u, 2));  // 0.316 x (1, 0.8, 0.6)
}

TEST_F(GlFixedFunctionTest, SpecularFollowsTheEye) {
  // The eye 100 units before the face (view _43 = 100, depth squeezed into 0..1), the light
  // travelling into it at N.L 0.8: the half vector leans 0.316 up, N.H = 0.949, and 0.949^4 x
  // 0.5 = 0.405 of white. A material without specular shows none.
  state.format = FindVertexFormat(8);
  state.lighting = true;
  state.lightOn[0] = true;
  const float slanted[3] = {0.0f, -0.6f, 0.8f}, origin[3] = {};
  state.lights[0] = Light(2, slanted, origin);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::memcpy(state.lights[0].specular, white, sizeof white);
  std::memset(state.lights[0].ambient, 0, sizeof state.lights[0].ambient);
  state.material.diffuse[3] = 1.0f;
  state.material.power = 4.0f;
  state.view._43 = 100.0f;
  state.projection._33 = 0.005f;
  struct {
    float specular;
    uint32_t expected;
  } const cases[] = {{0.5f, 0xFF676767u}, {0.0f, 0xFF000000u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.specular);
    for (int i = 0; i < 3; ++i) state.material.specular[i] = c.specular;
    Changed(FixedFunctionState::kMaterial);
    ASSERT_TRUE(Draw(Quad(-0.15f, -0.15f, 0.15f, 0.15f, 0.5f, 0xFFFFFFFFu)));
    EXPECT_TRUE(Near(At(8, 8), c.expected, 2));
  }
}

TEST_F(GlFixedFunctionTest, TheLightRecordLightsLikeOneLight) {
  state.format = FindVertexFormat(8);
  state.lighting = true;
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  std::memcpy(state.material.diffuse, grey, sizeof grey);
  std::memcpy(state.material.ambient, grey, sizeof grey);
  state.colourOp[0] = 1;
  state.lightRecordSet = true;
  // The benchmark's record, eight ones and nine zeros: white light with no direction.
  for (int i = 0; i < 17; ++i) state.lightRecord.values[i] = i < 8 ? 1.0f : 0.0f;
  ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_TRUE(Near(At(8, 8), 0xFF808080u, 2));
  // Travelling into the face: half diffuse on top of the ambient.
  state.lightRecord.values[10] = 1.0f;
  Changed(FixedFunctionState::kLights);
  ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_TRUE(Near(At(8, 8), 0xFFFFFFFFu, 2));
  state.lightRecordSet = false;
  Changed(FixedFunctionState::kLights);
  ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_TRUE(Near(At(8, 8), 0xFF000000u, 2));
}

TEST_F(GlFixedFunctionTest, LinearFogByViewDepth) {
  struct {
    float depth;
    uint32_t expected;
  } const cases[] = {
      {0.1f, 0xFF2040C0u},   // before the start: the colour
      {0.5f, 0xFF909FE0u},   // half way: half the fog's white
      {0.9f, 0xFFFFFFFFu},   // past the end: the fog colour
  };
  state.format = FindVertexFormat(7);
  state.colourOp[0] = 1;
  state.fog = true;
  state.fogColour = 0x00FFFFFFu;  // its alpha is not used: the colour's stays
  state.fogStart = 0.25f;
  state.fogEnd = 0.75f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, c.depth, 0xFF2040C0u)));
    EXPECT_TRUE(Near(At(8, 8), c.expected, 2));
  }
}

TEST_F(GlFixedFunctionTest, AlphaTestKeepsAlphaAtTheReference) {
  state.format = FindVertexFormat(4);
  state.colourOp[0] = 1;
  state.alphaOp[0] = 1;
  struct {
    int reference;
    bool kept;
  } const cases[] = {{0, true}, {128, true}, {129, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    state.alphaReference = c.reference;
    Changed(FixedFunctionState::kAlpha);
    ASSERT_TRUE(Draw(FullScreen(0x80FFFFFFu)));
    EXPECT_EQ(At(5, 5), c.kept ? 0x80FFFFFFu : kClear);
  }
}

TEST_F(GlFixedFunctionTest, AClipPlaneKeepsItsPositiveSide) {
  // Plane 2 keeps world x >= 0.5; the world moves the quad (-1..1) right by 0.5, so in the
  // target only what lies right of x = 0.5, the last quarter of the columns, stays.
  state.format = FindVertexFormat(7);
  state.colourOp[0] = 1;
  state.world._41 = 0.5f;
  state.clipMask = 1u << 2;
  state.clipPlanes[2] = Plane(1.0f, 0.0f, 0.0f, -0.5f);
  glEnable(GL_CLIP_DISTANCE2);
  ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_EQ(Row(8), "............####");
  // Out of the mask, the plane clips nothing even where the device enabled its distance.
  state.clipMask = 0;
  ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_EQ(Row(8), "....############");
}

TEST_F(GlFixedFunctionTest, PointsGoThroughWorldViewProjectionAsRowVectors) {
  // World: x doubled and moved by _41 = 0.25; view: moved by 0.25; projection: halved. A point x
  // lands on ((2x + 0.25) + 0.25) x 0.5 = x + 0.25, so the quad -0.25..0.25 covers 0..0.5: the
  // columns 8 to 11. The translations in the fourth row only move the point when the matrices
  // are read in their own layout and applied in this order.
  state.format = FindVertexFormat(7);
  state.colourOp[0] = 1;
  state.world._11 = 2.0f;
  state.world._41 = 0.25f;
  state.view._41 = 0.25f;
  state.projection._11 = 0.5f;
  ASSERT_TRUE(Draw(Quad(-0.25f, -1.0f, 0.25f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_EQ(Row(8), "........####....");
}

TEST_F(GlFixedFunctionTest, DepthZeroToOneIsKeptAndTheTopComesFirst) {
  state.format = FindVertexFormat(7);
  state.colourOp[0] = 1;
  struct {
    float z;
    bool drawn;
  } const depths[] = {{-0.05f, false}, {0.02f, true}, {0.98f, true}, {1.05f, false}};
  for (const auto& d : depths) {
    SCOPED_TRACE(d.z);
    ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, d.z, 0xFFFFFFFFu)));
    EXPECT_EQ(At(8, 8) != kClear, d.drawn);
  }
  // The upper half of the view (y > 0) is the target's first rows.
  ASSERT_TRUE(Draw(Quad(-1.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_EQ(Row(0), "################");
  EXPECT_EQ(Row(7), "################");
  EXPECT_EQ(Row(8), "................");
}

TEST_F(GlFixedFunctionTest, ScreenVerticesLandOnTheirPixels) {
  // Pixels (4, 2) to (6, 3): a vertex on a pixel's corner, so the quad covers columns 4 and 5
  // of row 2, counted from the top.
  state.format = FindVertexFormat(4);
  state.colourOp[0] = 1;
  ASSERT_TRUE(Draw(Quad(4.0f, 3.0f, 6.0f, 2.0f, 0.5f, 0xFFFFFFFFu)));
  EXPECT_EQ(Row(1), "................");
  EXPECT_EQ(Row(2), "....##..........");
  EXPECT_EQ(Row(3), "................");
}

TEST_F(GlFixedFunctionTest, FacesClockwiseOnScreenAreGlCounterClockwise) {
  // The device culls with glFrontFace(GL_CCW) to keep the faces the engine sees clockwise.
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  state.colourOp[0] = 1;
  struct {
    const char* what;
    int format;
    std::vector<Corner> clockwise;
  } const cases[] = {
      // Top left, top right, bottom left: in pixels (y down) and in the view (y up).
      {"screen", 4, {{0, 0, 0.5f, 1}, {16, 0, 0.5f, 1}, {0, 16, 0.5f, 1}}},
      {"view", 7, {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.format = FindVertexFormat(c.format);
    ASSERT_TRUE(Draw(c.clockwise));
    EXPECT_NE(At(2, 2), kClear);
    const std::vector<Corner> turned = {c.clockwise[0], c.clockwise[2], c.clockwise[1]};
    ASSERT_TRUE(Draw(turned));
    EXPECT_EQ(At(2, 2), kClear);
  }
}

TEST_F(GlFixedFunctionTest, AProgramSendsOnlyTheGroupsWhoseRevisionMoved) {
  state.format = FindVertexFormat(4);
  state.colourOp[0] = 29;
  state.alphaOp[0] = 29;
  state.textureFactor = 0xFFFF0000u;
  ASSERT_TRUE(Draw(FullScreen(kVertex)));
  EXPECT_EQ(At(5, 5), 0xFFFF0000u);
  // A new value without a new revision: the program keeps what it was sent.
  state.textureFactor = 0xFF00FF00u;
  ASSERT_TRUE(Draw(FullScreen(kVertex)));
  EXPECT_EQ(At(5, 5), 0xFFFF0000u);
  EXPECT_EQ(programs->ProgramCount(), 1);
  Changed(FixedFunctionState::kStages);
  ASSERT_TRUE(Draw(FullScreen(kVertex)));
  EXPECT_EQ(At(5, 5), 0xFF00FF00u);
  // Another key makes a second program, which sends every group once, whatever the revisions.
  state.alphaReference = 1;
  state.textureFactor = 0xFF0000FFu;
  ASSERT_TRUE(Draw(FullScreen(kVertex)));
  EXPECT_EQ(At(5, 5), 0xFF0000FFu);
  EXPECT_EQ(programs->ProgramCount(), 2);
  // Back to the first key: its program is kept, and it has not seen the factor's latest value.
  state.alphaReference = 0;
  ASSERT_TRUE(Draw(FullScreen(kVertex)));
  EXPECT_EQ(At(5, 5), 0xFF00FF00u);
  EXPECT_EQ(programs->ProgramCount(), 2);
  // Dropped, the programs are made again.
  programs->Drop();
  EXPECT_EQ(programs->ProgramCount(), 0);
  ASSERT_TRUE(Draw(FullScreen(kVertex)));
  EXPECT_EQ(At(5, 5), 0xFF0000FFu);
  EXPECT_EQ(programs->ProgramCount(), 1);
}

// Counts the uniform calls the programs make, through libepoxy's entry points.
struct UniformCalls {
  static inline int matrices = 0, others = 0;
  static inline decltype(epoxy_glUniformMatrix4fv) matrix4fv;
  static inline decltype(epoxy_glUniform4fv) vec4fv;
  static inline decltype(epoxy_glUniform3fv) vec3fv;
  static inline decltype(epoxy_glUniform2f) vec2f;
  static inline decltype(epoxy_glUniform1f) float1f;
  static void Matrix(GLint l, GLsizei n, GLboolean t, const GLfloat* v) { ++matrices, matrix4fv(l, n, t, v); }
  static void Vec4(GLint l, GLsizei n, const GLfloat* v) { ++others, vec4fv(l, n, v); }
  static void Vec3(GLint l, GLsizei n, const GLfloat* v) { ++others, vec3fv(l, n, v); }
  static void Vec2(GLint l, GLfloat x, GLfloat y) { ++others, vec2f(l, x, y); }
  static void Float(GLint l, GLfloat x) { ++others, float1f(l, x); }
  // The entry points must have been called once already, so that they are resolved.
  UniformCalls() {
    matrix4fv = std::exchange(epoxy_glUniformMatrix4fv, Matrix);
    vec4fv = std::exchange(epoxy_glUniform4fv, Vec4);
    vec3fv = std::exchange(epoxy_glUniform3fv, Vec3);
    vec2f = std::exchange(epoxy_glUniform2f, Vec2);
    float1f = std::exchange(epoxy_glUniform1f, Float);
  }
  ~UniformCalls() {
    epoxy_glUniformMatrix4fv = matrix4fv;
    epoxy_glUniform4fv = vec4fv;
    epoxy_glUniform3fv = vec3fv;
    epoxy_glUniform2f = vec2f;
    epoxy_glUniform1f = float1f;
  }
  static void Reset() { matrices = others = 0; }
};

TEST_F(GlFixedFunctionTest, AWorldMatrixChangeSendsOneMatrixAndNothingElse) {
  // A program reading every group: lit with specular, fogged, alpha-tested, clipped.
  state.format = FindVertexFormat(8);
  state.lighting = true;
  state.lightOn[0] = true;
  const float down[3] = {0.0f, 0.0f, 1.0f}, origin[3] = {};
  state.lights[0] = Light(2, down, origin);
  state.material.specular[0] = 1.0f;
  state.fog = true;
  state.alphaReference = 1;
  state.clipMask = 1;
  ASSERT_TRUE(Draw(Quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.5f, 0xFFFFFFFFu)));
  // A screen-space program resolves the target's entry point too.
  FixedFunctionState screen = state;
  screen.format = FindVertexFormat(4);
  ASSERT_TRUE(programs->Use(screen));
  ASSERT_TRUE(programs->Use(state));
  UniformCalls calls;
  UniformCalls::Reset();
  ASSERT_TRUE(programs->Use(state));
  EXPECT_EQ(UniformCalls::matrices + UniformCalls::others, 0);
  Changed(FixedFunctionState::kWorld);
  ASSERT_TRUE(programs->Use(state));
  EXPECT_EQ(UniformCalls::matrices, 1);
  EXPECT_EQ(UniformCalls::others, 0);
  // A camera change sends the view, the projection and the eye.
  UniformCalls::Reset();
  Changed(FixedFunctionState::kCamera);
  ASSERT_TRUE(programs->Use(state));
  EXPECT_EQ(UniformCalls::matrices, 2);
  EXPECT_EQ(UniformCalls::others, 1);
}

}  // namespace
