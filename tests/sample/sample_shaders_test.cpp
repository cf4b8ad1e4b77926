// The sample's HLSL: the shader builder's techniques for shaders.xml, the model utility effects,
// the default effect and the shadow-map picture's shaders compile with no error, report the
// flag words the engine selects by, translate to GLSL that GL links, and light a white face as
// lib.fx says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/ShaderBuilder.h"
#include "platform/renderer/TechniqueFlags.h"
#include "tests/support/file_read.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_shader_check.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/sample_effects.h"
#include "tests/support/temp_folder.h"

namespace {

namespace stdfs = std::filesystem;
using tln::render::CompiledShader;
using tln::render::FxTechnique;
using tln::render::ShaderStage;
using tln_test::CompiledSampleEffect;

const stdfs::path kShaders = stdfs::path(TLN_SAMPLE_DIR) / "shaders";

// One compiler for the whole program: its cache makes the builder's repeated functions cheap.
tln::render::ShaderCompiler& Compiler() {
  static tln::render::ShaderCompiler compiler;
  return compiler;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Links every pass of every technique on the test context; the first failure's log.
std::string FirstLinkFailure(const CompiledSampleEffect& effect) {
  for (size_t t = 0; t < effect.passes.size(); ++t) {
    for (const tln_test::CompiledEffectPass& pass : effect.passes[t]) {
      tln_test::GlShaderCheck check;
      std::string log;
      if (!pass.vertex || !pass.pixel || !check.Link(*pass.vertex, *pass.pixel, &log))
        return effect.description.techniques[t].name + ": " + log;
    }
  }
  return "";
}

// A renderer whose effect compiles are those of the sample's effects: with shader model 3 and
// ps_2_a, every compile through the driver; the texts it compiled whole kept as the
// "compiled" data the builder writes.
class CompilingRenderer : public tln_test::NullRenderer {
 public:
  bool HasCapability(int capability) override {
    return capability == kCapabilityShaderModel3 || capability == kCapabilityPs2a;
  }
  bool CompileEffect(const char* text, size_t length, void** data, unsigned* size) override {
    if (data) *data = nullptr;
    if (size) *size = 0;
    CompiledSampleEffect effect;
    std::vector<std::string> lines;
    if (!tln_test::CompileSampleEffect(Compiler(), std::string(text, length), "generated.fx", kShaders, &effect, &lines)) {
      errors.insert(errors.end(), lines.begin(), lines.end());
      if (lines.empty()) errors.push_back("a compile failed without a line");
      return false;
    }
    ++compiles;
    if (!data) return true;
    *data = g_Kernel->m_fnAlloc(length, nullptr, 0);
    std::memcpy(*data, text, length);
    *size = unsigned(length);
    return true;
  }
  std::vector<std::string> errors;
  int compiles = 0;
};

// The builder's first start on a data folder holding the sample's shaders.xml.
class SampleShaderBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Put("data/FileServer.cfg",
            "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n"
            "<Folder name=\"data_engine\" path=\"" + dir.path() + "\" gdpPath=\"\" />\n</FileServer>\n");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str())));
    dir.Put("shaders/ShaderGeneration/shaders.xml", tln_test::ReadFile(kShaders / "ShaderGeneration/shaders.xml"));
    stdfs::create_directories(dir / "shaders/compiledshaders");
  }
  void TearDown() override { g_Kernel->GetFileServer()->Reset(); }

  tln_test::TempFolder dir{"tln_sample_shaders_"};
  CompilingRenderer renderer;
  tln_test::RendererScope scope{&renderer};
};

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

TEST_F(SampleShaderBuilder, EveryShaderGetsItsThirtyFourTechniquesAndAllOfThemCompileAndLink) {
  tln::ShaderBuilder builder(nullptr);
  ASSERT_TRUE(builder.GenerateShaders(nullptr, nullptr));
  EXPECT_EQ(Joined(renderer.errors), "");
  std::string why;
  const bool gl = tln_test::GlContext(&why) != nullptr;
  for (const char* shader : tln::MaterialManager::kCompiledShaders) {
    SCOPED_TRACE(shader);
    EXPECT_FALSE(tln_test::Exists(dir / ("shaders/compiledshaders/" + std::string(shader) + ".fx.txt")));
    const std::string text = tln_test::ReadFile(dir / ("shaders/compiledshaders/" + std::string(shader) + ".fx"));
    ASSERT_FALSE(text.empty());
    CompiledSampleEffect effect;
    std::vector<std::string> errors;
    ASSERT_TRUE(tln_test::CompileSampleEffect(Compiler(), text, shader, kShaders, &effect, &errors)) << Joined(errors);
    const std::vector<FxTechnique>& techniques = effect.description.techniques;
    ASSERT_EQ(techniques.size(), 34u);
    // Every technique has a slot of its own in the materials' selection table, and one pass.
    std::set<int> slots;
    for (const FxTechnique& t : techniques) {
      const int slot = tln::MaterialManager::TechniqueIndex(t.flags, t.lights);
      EXPECT_GE(slot, 0) << t.name;
      EXPECT_TRUE(slots.insert(slot).second) << t.name << " shares slot " << slot;
      EXPECT_EQ(t.passes.size(), 1u) << t.name;
    }
    if (gl) {
      EXPECT_EQ(FirstLinkFailure(effect), "");
    }
  }
  // Names, flag words and light counts of one file, as the builder's suffixes and defines give them.
  const std::string text = tln_test::ReadFile(dir / "shaders/compiledshaders/bump.fx");
  CompiledSampleEffect bump;
  std::vector<std::string> errors;
  ASSERT_TRUE(tln_test::CompileSampleEffect(Compiler(), text, "bump", kShaders, &bump, &errors)) << Joined(errors);
  std::map<std::string, std::string> found;
  for (const FxTechnique& t : bump.description.techniques) found[t.name] = Hex(t.flags) + " " + std::to_string(t.lights);
  const struct {
    const char* name;
    const char* flagsAndLights;
  } expected[] = {
      {"bump", "0x0 0"},
      {"bumpDl", "0x1100 0"},
      {"bumpDl3", "0x100 3"},
      {"bumpHqDl1", "0x300 1"},
      {"bumpSkin", "0x1 0"},
      {"bumpSkinShadowHqDl2", "0x303 2"},
      {"bumpShadowDl", "0x1102 0"},
      {"bumpLightMap", "0x4 0"},
      {"bumpLightMapShadow", "0x6 0"},
  };
  for (const auto& e : expected) EXPECT_EQ(found[e.name], e.flagsAndLights) << e.name;
}

// The model utility effects and the default effect: each technique the engine asks for by its
// flag word (a skinned one beside each plain one), compiled and linked.
TEST(SampleEffects, TheUtilityAndDefaultEffectsCompileWithTheTechniquesTheEngineFinds) {
  std::string why;
  const bool gl = tln_test::GlContext(&why) != nullptr;
  const struct {
    const char* file;
    std::vector<std::string> techniques;  // "name flags"
  } cases[] = {
      {"VariousForModels/outline.fx", {"outline 0x0", "outlineSkinned 0x1"}},
      {"VariousForModels/aim.fx", {"aim 0x0", "aimSkinned 0x1"}},
      {"VariousForModels/shadow.fx", {"shadow 0x0", "shadowSkinned 0x1"}},
      {"VariousForModels/shadowmapcreate.fx", {"shadowmapcreate 0x0", "shadowmapcreateSkinned 0x1"}},
      {"VariousForModels/glow.fx", {"glow 0x0", "glowSkinned 0x1"}},
      {"VariousForModels/fur.fx", {"fur 0x0", "furSkinned 0x1"}},
      {"VariousForModels/lightMapper.fx", {"lightMapper 0x0", "lightMapperCombine 0x4", "lightMapperSkinned 0x1"}},
      {"VariousForModels/volumemap.fx", {"volumemap 0x0", "volumemapSkinned 0x1"}},
      {"VariousForModels/ao.fx", {"ao 0x0", "aoSkinned 0x1"}},
      {"default_shader.fx", {"default 0x0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CompiledSampleEffect effect;
    std::vector<std::string> errors;
    ASSERT_TRUE(tln_test::CompileSampleEffectFile(Compiler(), kShaders, c.file, &effect, &errors)) << Joined(errors);
    std::vector<std::string> techniques;
    for (const FxTechnique& t : effect.description.techniques) {
      techniques.push_back(t.name + " " + Hex(t.flags));
      EXPECT_EQ(t.lights, 0) << t.name;
      EXPECT_FALSE(t.passes.empty()) << t.name;
    }
    EXPECT_EQ(techniques, c.techniques);
    if (gl) {
      EXPECT_EQ(FirstLinkFailure(effect), "");
    }
  }
}

// The shadow-map picture: one vertex and one pixel function, compiled as the screenshot helper
// loads them.
TEST(SampleEffects, TheShadowMapPictureShadersCompileAndLink) {
  std::string vsText, psText;
  ASSERT_TRUE(tln_test::ReadShaderFile(kShaders, "utils/shadow_map_render.vs", vsText));
  ASSERT_TRUE(tln_test::ReadShaderFile(kShaders, "utils/shadow_map_render.ps", psText));
  std::vector<std::string> errors;
  auto vs = Compiler().Compile({"utils/shadow_map_render.vs", vsText, "VS_Quad", ShaderStage::Vertex, "vs_3_0"}, &errors);
  auto ps = Compiler().Compile({"utils/shadow_map_render.ps", psText, "PS_SmRender", ShaderStage::Pixel, "ps_3_0"}, &errors);
  ASSERT_TRUE(vs && ps) << Joined(errors);
  TLN_REQUIRE_GL_CONTEXT();
  tln_test::GlShaderCheck check;
  std::string log;
  ASSERT_TRUE(check.Link(*vs, *ps, &log)) << log;
}

// A white face of the "diffuse" shader's plain technique, drawn with the sun and fog values the
// renderer and the models server set, has the colour lib.fx's formula gives.
TEST(SampleEffects, AWhiteFaceIsLitAsTheFormulaSays) {
  TLN_REQUIRE_GL_CONTEXT();
  // The plain technique of "diffuse", as the builder writes it.
  const std::string text =
      "#include \"lib.fx\"\n#include \"ShaderGeneration/constants.fx\"\n\n#define DIFFUSE\n\n\n"
      "#define VsMain VS_NAME( d )\n#define PsMain PS_NAME( d )\n#define VS_INPUT VS_INPUT_NAME( d )\n"
      "#define VS_OUTPUT VS_OUTPUT_NAME( d )\n#define TechniqueName diffuse\n#define NUM_LIGHTS 0\n\n;\n"
      "#include \"ShaderGeneration/defines.fx\"\n#include \"ShaderGeneration/vs_input.fx\"\n"
      "#include \"ShaderGeneration/vs_output.fx\"\n#include \"ShaderGeneration/shader_vs.fx\"\n"
      "#include \"ShaderGeneration/shader_ps.fx\"\n\n#include \"ShaderGeneration/technique.fx\"\n"
      "{\n\tpass P1\n\t{\n\t\tVertexShader = compile vs_2_0 VsMain( );\n\t\tPixelShader = compile ps_2_0 PsMain( );\n\t}\n}\n"
      "#include \"ShaderGeneration/undef.fx\"\n";
  CompiledSampleEffect effect;
  std::vector<std::string> errors;
  ASSERT_TRUE(tln_test::CompileSampleEffect(Compiler(), text, "diffuse", kShaders, &effect, &errors)) << Joined(errors);
  ASSERT_EQ(effect.passes.size(), 1u);
  const CompiledShader& vs = *effect.passes[0][0].vertex;
  const CompiledShader& ps = *effect.passes[0][0].pixel;

  struct Case {
    const char* name;
    float normal[3];
    float sun[3];
    float diffuse[3];
    float ambient[3];
    float fogRange[4];  // start, end, 1 / (end - start), on
    float fogColor[3];
    float expected[3];  // 0..1
  };
  const float third = 1.0f / 3.0f;
  const Case cases[] = {
      {"facing the sun", {0, 1, 0}, {0, 1, 0}, {0.5f, 0.25f, 0.75f}, {0.1f, 0.2f, 0.3f}, {0, 0, 0, 0}, {0, 0, 0}, {0.6f, 0.45f, 1.0f}},
      {"at an angle", {1, 0, 0}, {0.6f, 0.8f, 0}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.1f, 0}, {0, 0, 0, 0}, {0, 0, 0}, {0.5f, 0.4f, 0.3f}},
      {"turned away: ambient alone", {0, -1, 0}, {0, 1, 0}, {0.9f, 0.9f, 0.9f}, {0.25f, 0.5f, 0.125f}, {0, 0, 0, 0}, {0, 0, 0}, {0.25f, 0.5f, 0.125f}},
      {"a third into the fog", {0, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0, 3000, 1.0f / 3000, 1}, {0, 0.5f, 1}, {2 * third, 2 * third + 0.5f * third, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tln_test::GlShaderCheck check;
    std::string log;
    ASSERT_TRUE(check.Link(vs, ps, &log)) << log;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float camera[4] = {0, 0, -1000, 1};
    const float zero[4] = {0, 0, 0, 0};
    const float fogColor[4] = {c.fogColor[0], c.fogColor[1], c.fogColor[2], 1};
    ASSERT_TRUE(check.SetFloats(vs, "g_World", identity));
    ASSERT_TRUE(check.SetFloats(vs, "g_ViewProjection", identity));
    ASSERT_TRUE(check.SetFloats(vs, "g_CameraPosition", camera));
    ASSERT_TRUE(check.SetFloats(vs, "g_FogRange", c.fogRange));
    ASSERT_TRUE(check.SetFloats(ps, "g_SunDirection", c.sun));
    ASSERT_TRUE(check.SetFloats(ps, "g_SunDiffuse", c.diffuse));
    ASSERT_TRUE(check.SetFloats(ps, "g_AmbientColor", c.ambient));
    ASSERT_TRUE(check.SetFloats(ps, "g_FogColor", fogColor));
    ASSERT_TRUE(check.SetFloats(ps, "g_Blends", zero));
    ASSERT_TRUE(check.BindColour(ps, "DiffuseSampler", 0xFFFFFFFFu));
    ASSERT_TRUE(check.BindColour(ps, "DiffuseSampler2", 0xFF000000u));
    std::vector<tln_test::QuadAttribute> quad = {tln_test::GlShaderCheck::Positions(-1, -1, 1, 1, 0.5f, 0)};
    quad.push_back({2, 3, {}, {}});
    for (int corner = 0; corner < 4; ++corner) quad.back().values.insert(quad.back().values.end(), c.normal, c.normal + 3);
    quad.push_back({4, 2, {0, 0, 0, 1, 1, 0, 1, 1}, {}});
    check.Draw(quad);
    const uint32_t pixel = check.Pixel(8, 8);
    const int got[3] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], std::lround(c.expected[k] * 255), 2) << "channel " << k;
  }
}

}  // namespace
