// The sample's terrain shaders: every entry of the terrain's shader table compiles from its file
// through the shader compiler, its GLSL compiles on the test's GL context, the pairs the frame
// draws with link, the vertex shaders read the terrain's vertex, and the main pass and the
// lighting composite compute what their comments say.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/landscape/Landscape.h"
#include "platform/renderer/ShaderCompiler.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_shader_check.h"

namespace tln_test {
namespace {

using tln::Landscape;
using tln::render::CompiledShader;
using tln::render::ShaderStage;

// Each channel within 2 of the other's.
bool ColourNear(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d < -2 || d > 2) return false;
  }
  return true;
}

std::string ReadSample(const std::string& file) {
  std::ifstream in(std::string(TLN_SAMPLE_DIR) + "/shaders/landscape/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The table's entry of a file (the first one when two share it).
const Landscape::ShaderEntry* EntryOf(const std::string& file) {
  for (int i = 0; i < Landscape::kShaderCount; ++i) {
    if (file == Landscape::GetShaderEntry(i)->file) return Landscape::GetShaderEntry(i);
  }
  return nullptr;
}

std::shared_ptr<const CompiledShader> CompileFile(const std::string& file, std::string* errors) {
  const Landscape::ShaderEntry* e = EntryOf(file);
  if (!e) {
    *errors = file + " is not in the table";
    return nullptr;
  }
  const std::string text = ReadSample(file);
  const bool vertex = e->profile == 1;
  std::vector<std::string> lines;
  auto shader = tln::render::CompileShader(
      {file, text, e->entry, vertex ? ShaderStage::Vertex : ShaderStage::Pixel, vertex ? "vs_3_0" : "ps_3_0"}, &lines);
  for (const std::string& line : lines) *errors += line + "\n";
  return shader;
}

TEST(LandscapeShaders, EveryTableEntryCompilesAndItsGlslCompiles) {
  TLN_REQUIRE_GL_CONTEXT();
  // The terrain's vertex: height, block bytes, packed normal and tangent, at their locations.
  const std::set<std::string> terrainInputs = {"POSITION1", "POSITION2", "NORMAL0", "TANGENT0"};
  for (int i = 0; i < Landscape::kShaderCount; ++i) {
    const Landscape::ShaderEntry* e = Landscape::GetShaderEntry(i);
    SCOPED_TRACE(e->file);
    std::string errors;
    auto shader = CompileFile(e->file, &errors);
    ASSERT_TRUE(shader) << errors;
    std::string log;
    EXPECT_TRUE(GlShaderCheck::Compiles(*shader, &log)) << log << shader->glsl;
    if (e->profile != 1 || std::string(e->file) == "ls_composite.vs") continue;
    ASSERT_FALSE(shader->inputs.empty());
    for (const auto& input : shader->inputs) {
      EXPECT_TRUE(terrainInputs.count(input.semantic)) << input.semantic;
      if (input.semantic == "POSITION1") {
        EXPECT_EQ(input.location, 10);
      }
      if (input.semantic == "POSITION2") {
        EXPECT_EQ(input.location, 11);
      }
    }
  }
  EXPECT_EQ(Landscape::GetShaderEntry(Landscape::kShaderCount), nullptr);
  EXPECT_EQ(Landscape::GetShaderEntry(-1), nullptr);
}

// The pairs the world's frame draws with meet by their varyings.
TEST(LandscapeShaders, TheFramesPairsLink) {
  TLN_REQUIRE_GL_CONTEXT();
  const struct {
    const char* vs;
    const char* ps;
  } pairs[] = {
      {"ls_detail.vs", "ls_detail.ps"},
      {"ls_splatting_bump.vs", "ls_splatting_bump_one_pass.ps"},
      {"ls_splatting_bump.vs", "ls_splatting_bump_two_pass.ps"},
      {"ls_detail_ss.vs", "ls_detail_ss.ps"},
      {"ls_detail_sm.vs", "ls_detail_sm.ps"},
      {"ls_detail_shadow_map.vs", "ls_detail_shadow_map.ps"},
      {"ls_lightmap.vs", "ls_lightmap.ps"},
      {"ls_composite.vs", "ls_composite.ps"},
      {"ls_composite.vs", "ls_compositeNoDl.ps"},
      {"ls_detail_overlay.vs", "ls_overlay.ps"},
      {"ls_specular.vs", "ls_specular.ps"},
      {"ls_detail_bump.vs", "ls_detail_bump.ps"},
      {"ls_detail_dynamic_light_new.vs", "ls_detail_dynamic_light_new.ps"},
      {"ls_detail_dynamic_light_new.vs", "ls_detail_dynamic_light_shadow.ps"},
      {"ls_lightmap_create.vs", "ls_lightmap_create.ps"},
      {"ls_lightmap_shadow_create.vs", "ls_lightmap_shadow_create.ps"},
      {"ls_lightmap_create.vs", "ls_lightmap_modification.ps"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.vs) + " + " + p.ps);
    std::string errors;
    auto vs = CompileFile(p.vs, &errors);
    auto ps = CompileFile(p.ps, &errors);
    ASSERT_TRUE(vs && ps) << errors;
    GlShaderCheck gl;
    std::string log;
    EXPECT_TRUE(gl.Link(*vs, *ps, &log)) << log;
  }
}

// The composite over one screen pixel: the sun on an upright normal, the shadow mask, a pixel
// the terrain does not cover, the fog's visibility in the scene's alpha, the light target.
TEST(LandscapeShaders, TheCompositeLightsTheTerrainAsItsCommentSays) {
  TLN_REQUIRE_GL_CONTEXT();
  std::string errors;
  auto vs = CompileFile("ls_composite.vs", &errors);
  auto withLights = CompileFile("ls_composite.ps", &errors);
  auto noLights = CompileFile("ls_compositeNoDl.ps", &errors);
  ASSERT_TRUE(vs && withLights && noLights) << errors;
  struct Case {
    const char* what;
    bool lights;
    uint32_t scene, mask, feature, light;
    float sun[4];
    uint32_t expected;
    float outputScale = 1.0f;
  };
  // Ambient 0.2, diffuse 0.6, shadow 0.1, fog colour (1, 0, 0). Drawn onto the back buffer the
  // output is halved (its blend doubles it), so lighting above 1 survives.
  const Case cases[] = {
      {"sun overhead, lit", false, 0xFFFFFFFFu, 0xFF0000FFu, 0x007FFF7Fu, 0, {0, 1, 0, 0}, 0xFFCCCCCCu},
      {"sun overhead, in shadow", false, 0xFFFFFFFFu, 0xFF000000u, 0x007FFF7Fu, 0, {0, 1, 0, 0}, 0xFF1A1A1Au},
      {"sun on the horizon", false, 0xFF808080u, 0xFF0000FFu, 0x007FFF7Fu, 0, {1, 0, 0, 0}, 0xFF1A1A1Au},
      {"no terrain here", false, 0xFF408020u, 0xFF000000u, 0xFF7FFF7Fu, 0, {0, 1, 0, 0}, 0xFF408020u},
      {"all fog", false, 0x00FFFFFFu, 0xFF0000FFu, 0x007FFF7Fu, 0, {0, 1, 0, 0}, 0xFFFF0000u},
      {"a light adds", true, 0xFFFFFFFFu, 0xFF000000u, 0x007FFF7Fu, 0xFF336600u, {0, 1, 0, 0}, 0xFF4D801Au},
      {"halved, a light above 1", true, 0xFFFFFFFFu, 0xFF0000FFu, 0x007FFF7Fu, 0xFF996600u, {0, 1, 0, 0}, 0xFFB39966u,
       0.5f},
  };
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1}, diffuse[4] = {0.6f, 0.6f, 0.6f, 1}, shadow[4] = {0.1f, 0.1f, 0.1f, 1},
              fog[4] = {1, 0, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CompiledShader& ps = c.lights ? *withLights : *noLights;
    GlShaderCheck gl;
    std::string log;
    ASSERT_TRUE(gl.Link(*vs, ps, &log)) << log;
    ASSERT_TRUE(gl.SetFloats(ps, "g_Ambient", ambient) && gl.SetFloats(ps, "g_Diffuse", diffuse) &&
                gl.SetFloats(ps, "g_Shadow", shadow) && gl.SetFloats(ps, "g_Fog", fog) && gl.SetFloats(ps, "g_SunDir", c.sun));
    const float outputScale[4] = {c.outputScale, 0, 0, 0};
    ASSERT_TRUE(gl.SetFloats(ps, "g_OutputScale", outputScale));
    ASSERT_TRUE(gl.BindColour(ps, "sceneMap", c.scene) && gl.BindColour(ps, "shadowMask", c.mask) &&
                gl.BindColour(ps, "normalMap", c.feature));
    if (c.lights) {
      ASSERT_TRUE(gl.BindColour(ps, "lightTarget", c.light));
    }
    // The quad's corners carry 0..1 from the top-left.
    gl.Draw({{4, 2, {0, 1, 0, 0, 1, 1, 1, 0}, {}}});
    EXPECT_PRED2(ColourNear, gl.Pixel(8, 8), c.expected) << std::hex << gl.Pixel(8, 8);
    EXPECT_PRED2(ColourNear, gl.Pixel(0, 0), c.expected) << "the quad covers the target";
  }
}

// The main pass over one flat patch: the vertex's block bytes place it (LandFac's origin and
// cell size), the colour map's tint x 2 x the weighted details, the water fog by the colour
// map's depth, and the fog's visibility x the weights in alpha.
TEST(LandscapeShaders, TheMainPassPlacesTheVertexAndMixesItsLayer) {
  TLN_REQUIRE_GL_CONTEXT();
  std::string errors;
  auto vs = CompileFile("ls_detail.vs", &errors);
  auto ps = CompileFile("ls_detail.ps", &errors);
  ASSERT_TRUE(vs && ps) << errors;
  struct Case {
    const char* what;
    uint32_t tint, weights, detail0, detail1;
    float waterFog[4];
    float fogTerm[4];
    uint32_t expected;
  };
  const Case cases[] = {
      {"grey tint on a white detail", 0x00808080u, 0x00FF0000u, 0xFFFFFFFFu, 0xFF000000u, {0, 0, 0, 1}, {-1, 0, 0, 0},
       0xFFFFFFFFu},
      {"half and half", 0x00808080u, 0x00808000u, 0xFFFF0000u, 0xFF0000FFu, {0, 0, 0, 1}, {-1, 0, 0, 0}, 0xFF800080u},
      {"under water", 0xFF808080u, 0x00FF0000u, 0xFFFFFFFFu, 0xFF000000u, {0, 0.5f, 1, 1}, {-1, 0, 0, 0}, 0xFF0080FFu},
      // The patch lies about 100 units below the eye: fog from 0 to 200 leaves half the visibility.
      {"half in fog", 0x00808080u, 0x00FF0000u, 0xFFFFFFFFu, 0xFF000000u, {0, 0, 0, 1}, {0.005f, 0, 0, 0}, 0x80FFFFFFu},
  };
  // Cell size 2 from block cell (1, 1): the corners at cells (0..2) lie at world 2..6 in x and
  // z; the view-projection maps them onto the clip square, the height 10 onto depth 0.5.
  const float landFac[4] = {1, 1, 2, 512};
  const float viewProj[16] = {0.5f, 0, 0, 0, 0, 0, 0.05f, 0, 0, 0.5f, 0, 0, -2, -2, 0, 1};
  const float viewPos[4] = {4, 110, 4, 1};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlShaderCheck gl;
    std::string log;
    ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
    ASSERT_TRUE(gl.SetFloats(*vs, "LandFac", landFac) && gl.SetFloats(*vs, "mViewProj", viewProj) &&
                gl.SetFloats(*vs, "ViewPos", viewPos) && gl.SetFloats(*vs, "TextureTransform", identity));
    ASSERT_TRUE(gl.SetFloats(*ps, "g_WaterFog", c.waterFog) && gl.SetFloats(*ps, "g_FogTerm", c.fogTerm));
    ASSERT_TRUE(gl.BindColour(*ps, "colourMap", c.tint) && gl.BindColour(*ps, "blendMap", c.weights) &&
                gl.BindColour(*ps, "detail0", c.detail0) && gl.BindColour(*ps, "detail1", c.detail1) &&
                gl.BindColour(*ps, "detail2", 0xFF000000u) && gl.BindColour(*ps, "cloudsMap", 0xFFFFFFFFu));
    // Corners in strip order: (x 0, z 0), (0, 2), (2, 0), (2, 2), each at height 10.
    gl.Draw({{10, 1, {10, 10, 10, 10}, {}}, {11, 4, {0, 0, 0, 0, 0, 2, 0, 2, 2, 0, 2, 0, 2, 2, 2, 2}, {}}});
    EXPECT_PRED2(ColourNear, gl.Pixel(8, 8), c.expected) << std::hex << gl.Pixel(8, 8);
    EXPECT_PRED2(ColourNear, gl.Pixel(0, 0), c.expected) << "the patch covers the target";
    EXPECT_NEAR(gl.Depth(8, 8), 0.5f, 1e-3f);
  }
}


// The grass passes' shaders: each compiles from the sample's file with its entry point, its
// GLSL compiles, the pairs the passes bind link, and the vertex shaders read the instances
// from the register array and the splits as an array of four.
TEST(GrassShaders, EachCompilesAndThePassesPairsLink) {
  TLN_REQUIRE_GL_CONTEXT();
  const auto compile = [](const std::string& file, std::string* errors) {
    std::ifstream in(std::string(TLN_SAMPLE_DIR) + "/shaders/grass/" + file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool vertex = file.size() > 3 && file.substr(file.size() - 3) == ".vs";
    std::vector<std::string> lines;
    auto shader = tln::render::CompileShader({file, text, vertex ? "GrassVS" : "GrassPS",
                                              vertex ? ShaderStage::Vertex : ShaderStage::Pixel,
                                              vertex ? "vs_3_0" : "ps_3_0"},
                                             &lines);
    for (const std::string& line : lines) *errors += line + "\n";
    return shader;
  };
  const struct {
    const char* vs;
    const char* ps;
    bool splits;
  } pairs[] = {
      {"grassTest_vs11.vs", "grassTest_ps11.ps", false},
      {"grassTest_vs11.vs", "grassTest_ps11_shadow.ps", false},
      {"grassTest_sm_vs11.vs", "grassTest_sm_ps20.ps", true},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.vs) + " + " + p.ps);
    std::string errors;
    auto vs = compile(p.vs, &errors);
    auto ps = compile(p.ps, &errors);
    ASSERT_TRUE(vs && ps) << errors;
    std::string log;
    EXPECT_TRUE(GlShaderCheck::Compiles(*vs, &log)) << log << vs->glsl;
    EXPECT_TRUE(GlShaderCheck::Compiles(*ps, &log)) << log << ps->glsl;
    GlShaderCheck gl;
    EXPECT_TRUE(gl.Link(*vs, *ps, &log)) << log;
    std::map<std::string, uint32_t> arrays;
    for (const auto& u : vs->uniforms) arrays[u.name] = u.arrayCount;
    EXPECT_EQ(arrays["vsRegisters"], 90u);
    if (p.splits) {
      EXPECT_EQ(arrays["g_ShadowMapMatrix"], 4u);
    }
  }
}

}  // namespace
}  // namespace tln_test

namespace tln_test {
namespace {

// The water surface's pair: both compile from the sample's files, the vertex shader reads the
// template quad's one position and the cell placing registers, and the pair links.
TEST(WaterShaders, TheSurfacePairCompilesReadsItsQuadAndLinks) {
  auto read = [](const std::string& file) {
    std::ifstream in(std::string(TLN_SAMPLE_DIR) + "/shaders/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::vector<std::string> lines;
  auto vs = tln::render::CompileShader(
      {"waterTest_ps20.vs", read("waterTest_ps20.vs"), "WaterVS", ShaderStage::Vertex, "vs_3_0"}, &lines);
  auto ps = tln::render::CompileShader(
      {"waterTest_ps20.ps", read("waterTest_ps20.ps"), "WaterPS", ShaderStage::Pixel, "ps_3_0"}, &lines);
  std::string errors;
  for (const std::string& line : lines) errors += line + "\n";
  ASSERT_TRUE(vs && ps) << errors;
  std::set<std::string> uniforms;
  for (const auto& u : vs->uniforms) uniforms.insert(u.name);
  for (const char* name : {"mViewProj", "mTexture", "ViewPos", "g_FogTerm", "timeVal", "distBetweenVerts", "vsRegisters"})
    EXPECT_TRUE(uniforms.count(name)) << name;
  uniforms.clear();
  for (const auto& u : ps->uniforms) uniforms.insert(u.name);
  for (const char* name : {"reflectionTint", "refractionTint", "reflectionCoeff"}) EXPECT_TRUE(uniforms.count(name)) << name;
  TLN_REQUIRE_GL_CONTEXT();
  GlShaderCheck gl;
  std::string log;
  EXPECT_TRUE(gl.Link(*vs, *ps, &log)) << log;
}

}  // namespace
}  // namespace tln_test
