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
#include "platform/renderer/VertexFormats.h"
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

// The states of passes and samplers that the renderer would not understand (a misspelt name or
// value keeps only its text), as "name = value".
std::vector<std::string> UnknownStates(const tln::render::FxDescription& d) {
  using tln::render::FxState;
  using tln::render::FxStateId;
  std::vector<std::string> unknown;
  const auto check = [&](const std::vector<FxState>& states) {
    for (const FxState& st : states) {
      const bool named = st.id == FxStateId::VertexShader || st.id == FxStateId::PixelShader || st.id == FxStateId::Texture;
      if (st.id == FxStateId::Unknown || (!named && st.kind == tln::render::FxValueKind::Text))
        unknown.push_back(st.name + " = " + st.value);
    }
  };
  for (const tln::render::FxSampler& sampler : d.samplers) check(sampler.states);
  for (const FxTechnique& t : d.techniques) {
    for (const tln::render::FxPass& pass : t.passes) check(pass.states);
  }
  return unknown;
}

// The vertex inputs of a technique that no format it draws with gives: the model formats of its
// flags (plain 8, bump 15 and 24, skinned 25, skinned bump 26), with the light-map stream (22)
// beside them for a light-mapped technique. As "format: semantic".
std::vector<std::string> UnfedInputs(const FxTechnique& t, const CompiledShader& vs, bool bump) {
  using tln::VertexSemantic;
  const std::pair<VertexSemantic, const char*> names[] = {
      {VertexSemantic::Position, "POSITION0"},       {VertexSemantic::Normal, "NORMAL0"},
      {VertexSemantic::TexCoord0, "TEXCOORD0"},      {VertexSemantic::TexCoord1, "TEXCOORD1"},
      {VertexSemantic::Tangent, "TANGENT0"},         {VertexSemantic::Binormal, "BINORMAL0"},
      {VertexSemantic::BlendWeights, "BLENDWEIGHT0"}, {VertexSemantic::BlendIndices, "BLENDINDICES0"},
      {VertexSemantic::Colour, "COLOR0"}};
  const bool skinned = t.flags & 0x1;
  std::vector<int> formats = skinned ? (bump ? std::vector<int>{26} : std::vector<int>{25})
                                     : (bump ? std::vector<int>{15, 24} : std::vector<int>{8});
  std::vector<std::string> unfed;
  for (int id : formats) {
    std::set<std::string> given;
    for (int stream : {id, (t.flags & 0x4) ? int(tln::IRenderer::kVertexLightMapStream) : 0}) {
      const tln::VertexFormatDesc* format = tln::FindVertexFormat(stream);
      if (!format) continue;
      for (size_t a = 0; a < format->attributeCount; ++a) {
        for (const auto& [semantic, name] : names) {
          if (format->attributes[a].semantic == semantic) given.insert(name);
        }
      }
    }
    for (const tln::render::ShaderInput& in : vs.inputs) {
      if (!given.count(in.semantic)) unfed.push_back(std::to_string(id) + ": " + in.semantic);
    }
  }
  return unfed;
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
    EXPECT_EQ(UnknownStates(effect.description), std::vector<std::string>());
    // Every technique has a slot of its own in the materials' selection table, and one pass.
    std::set<int> slots;
    for (const FxTechnique& t : techniques) {
      const int slot = tln::MaterialManager::TechniqueIndex(t.flags, t.lights);
      EXPECT_GE(slot, 0) << t.name;
      EXPECT_TRUE(slots.insert(slot).second) << t.name << " shares slot " << slot;
      EXPECT_EQ(t.passes.size(), 1u) << t.name;
    }
    const bool bump = std::string(shader).find("bump") != std::string::npos;
    for (size_t t = 0; t < techniques.size(); ++t) {
      ASSERT_TRUE(effect.passes[t][0].vertex);
      EXPECT_EQ(UnfedInputs(techniques[t], *effect.passes[t][0].vertex, bump), std::vector<std::string>()) << techniques[t].name;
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
      {"VariousForModels/shadowmapcreate.fx",
       {"shadowmapcreate 0x0", "shadowmapcreateSkinned 0x1", "shadowmapcreateFace 0xC00", "shadowmapcreateFaceSkinned 0xC01"}},
      {"VariousForModels/glow.fx", {"glow 0x0", "glowSkinned 0x1"}},
      {"VariousForModels/fur.fx", {"fur 0x0", "furSkinned 0x1"}},
      {"VariousForModels/lightMapper.fx",
       {"lightMapper 0x0", "lightMapperSun 0x802", "lightMapperCombine 0x4", "lightMapperSkinned 0x1"}},
      {"VariousForModels/volumemap.fx", {"volumemap 0x0", "volumemapSkinned 0x1"}},
      {"VariousForModels/ao.fx", {"ao 0x0", "aoSkinned 0x1", "aoCapture 0x1000"}},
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
    EXPECT_EQ(UnknownStates(effect.description), std::vector<std::string>());
    if (gl) {
      EXPECT_EQ(FirstLinkFailure(effect), "");
    }
  }
}

// A utility technique drawn over the whole target (the face at z 0.5, its normal (0, 1, 0),
// world and view-projection the identity): its centre's colour for the values the engine sets.
TEST(SampleEffects, UtilityTechniquesDrawWhatTheirPassesAreFor) {
  TLN_REQUIRE_GL_CONTEXT();
  using Values = std::vector<std::pair<std::string, std::vector<float>>>;
  const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // x and y onto 0..1 of the shadow map, depth kept.
  const std::vector<float> intoTheMap = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
  struct Case {
    const char* file;
    const char* technique;
    Values values;
    std::vector<std::pair<std::string, uint32_t>> textures;  // sampler, one texel 0xAARRGGBB
    float expected[3];
    float alpha = -1;  // the expected alpha; below 0: not checked
  };
  const Values sun = {{"g_SunDirection", {0, 1, 0}}, {"g_SunDiffuse", {0.5f, 0.5f, 0.5f}}, {"g_AmbientColor", {0.5f, 0.5f, 0.5f}}};
  const auto with = [](Values base, const Values& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const Case cases[] = {
      // Depth from the light's matrix: z / w.
      {"VariousForModels/shadowmapcreate.fx", "shadowmapcreate", {{"g_ShadowWorldViewProjection", identity}},
       {{"DiffuseSampler", 0xFFFFFFFFu}}, {0.5f, 0, 0}},
      // The distance from the eye 2 in front of the face's centre, times 1 / 5.
      {"VariousForModels/shadowmapcreate.fx", "shadowmapcreateFace", {{"g_CameraPosition", {0, 0, -1.5f, 1}}, {"g_InverseFar", {0.2f}}},
       {{"DiffuseSampler", 0xFFFFFFFFu}}, {0.4f, 0, 0}},
      {"VariousForModels/glow.fx", "glow", {{"g_GlowIntensity", {0.5f}}, {"g_Blends", {0, 0, 0, 0}}},
       {{"GlowSampler", 0xFF8040FFu}, {"GlowSampler2", 0xFF000000u}}, {0.25f, 0.125f, 0.5f}},
      {"VariousForModels/glow.fx", "glow", {{"g_GlowIntensity", {1}}, {"g_Blends", {1, 0, 0, 0}}},
       {{"GlowSampler", 0xFF8040FFu}, {"GlowSampler2", 0xFF0000FFu}}, {0, 0, 1}},
      {"VariousForModels/outline.fx", "outline", {{"g_ObjectColor", {1, 0, 0.5f, 1}}}, {}, {1, 0, 0.5f}},
      {"VariousForModels/aim.fx", "aim", {{"g_ObjectColor", {0.5f, 0.5f, 0.25f, 1}}}, {{"DiffuseSampler", 0xFFFFFFFFu}}, {0.5f, 0.5f, 0.25f}},
      // A caster nearer the light than the face: the shadow colour; none: white.
      {"VariousForModels/shadow.fx", "shadow", {{"g_ShadowWorldViewProjection", intoTheMap}, {"g_ShadowColor", {0.3f, 0.4f, 0.5f}}, {"g_CloudMatrix", identity}},
       {{"ShadowSampler", 0xFF000000u}, {"CloudSampler", 0xFFFFFFFFu}}, {0.3f, 0.4f, 0.5f}},
      {"VariousForModels/shadow.fx", "shadow", {{"g_ShadowWorldViewProjection", intoTheMap}, {"g_ShadowColor", {0.3f, 0.4f, 0.5f}}, {"g_CloudMatrix", identity}},
       {{"ShadowSampler", 0xFFFFFFFFu}, {"CloudSampler", 0xFFFFFFFFu}}, {1, 1, 1}},
      // The fur's layer half way up its length: strands denser than 0.5 reach it, at half the
      // fur's alpha; the colour lit by the sun (1 here).
      {"VariousForModels/fur.fx", "fur", with(sun, {{"g_FurLayer", {0, 0.5f, 0, 0}}, {"g_FurAlpha", {0.8f}}, {"g_FurGravity", {0, 0, 0, 1}}, {"g_Blends", {0, 0, 0, 0}}}),
       {{"ColorSampler", 0xFF808080u}, {"ColorSampler2", 0xFF000000u}, {"DensitySampler", 0xFFC0C0C0u}}, {0.5f, 0.5f, 0.5f}, 0.4f},
      {"VariousForModels/fur.fx", "fur", with(sun, {{"g_FurLayer", {0, 0.5f, 0, 0}}, {"g_FurAlpha", {0.8f}}, {"g_FurGravity", {0, 0, 0, 1}}, {"g_Blends", {0, 0, 0, 0}}}),
       {{"ColorSampler", 0xFF808080u}, {"ColorSampler2", 0xFF000000u}, {"DensitySampler", 0xFF404040u}}, {0.5f, 0.5f, 0.5f}, 0},
      // Depth in red, the normal (0, 1, 0) as 0.5 + 0.5 n in green, blue and alpha.
      {"VariousForModels/volumemap.fx", "volumemap", {}, {}, {0.5f, 0.5f, 1}},
      {"default_shader.fx", "default",
       {{"g_SunDirection", {0, 1, 0}}, {"g_SunDiffuse", {0.5f, 0.25f, 0}}, {"g_AmbientColor", {0.25f, 0.25f, 0.25f}}, {"g_Blends", {0, 0, 0, 0}}},
       {{"DiffuseSampler", 0xFFFFFFFFu}, {"DiffuseSampler2", 0xFF000000u}}, {0.75f, 0.5f, 0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.technique);
    CompiledSampleEffect effect;
    std::vector<std::string> errors;
    ASSERT_TRUE(tln_test::CompileSampleEffectFile(Compiler(), kShaders, c.file, &effect, &errors)) << Joined(errors);
    size_t t = 0;
    while (t < effect.description.techniques.size() && effect.description.techniques[t].name != c.technique) ++t;
    ASSERT_LT(t, effect.passes.size());
    const CompiledShader& vs = *effect.passes[t][0].vertex;
    const CompiledShader& ps = *effect.passes[t][0].pixel;
    tln_test::GlShaderCheck check;
    std::string log;
    ASSERT_TRUE(check.Link(vs, ps, &log)) << log;
    std::map<std::string, std::vector<float>> values = {
        {"g_World", identity}, {"g_ViewProjection", identity}, {"g_WorldViewProjection", identity}, {"g_CameraPosition", {0, 0, -1000, 1}}};
    for (const auto& [name, v] : c.values) values[name] = v;
    // Each stage holds its own copy of a global both use.
    for (const auto& [name, v] : values) {
      for (const CompiledShader* stage : {&vs, &ps}) {
        if (stage->FindUniform(name)) {
          EXPECT_TRUE(check.SetFloats(*stage, name.c_str(), v.data())) << name;
        }
      }
    }
    for (const auto& [sampler, texel] : c.textures) EXPECT_TRUE(check.BindColour(ps, sampler.c_str(), texel)) << sampler;
    std::vector<tln_test::QuadAttribute> quad = {tln_test::GlShaderCheck::Positions(-1, -1, 1, 1, 0.5f, 0),
                                                 {2, 3, {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {}},
                                                 {4, 2, {0, 0, 0, 1, 1, 0, 1, 1}, {}}};
    check.Draw(quad);
    const uint32_t pixel = check.Pixel(8, 8);
    const int got[3] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], std::lround(c.expected[k] * 255), 2) << "channel " << k;
    if (c.alpha >= 0) {
      EXPECT_NEAR(int(pixel >> 24), std::lround(c.alpha * 255), 2);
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

// One technique's text as the shader builder writes it: the shader's defines, the
// modifications' defines, the names under the suffix, the light count, the include files.
std::string TechniqueText(const std::string& defines, const std::string& suffix, const std::string& lights) {
  return "#include \"lib.fx\"\n#include \"ShaderGeneration/constants.fx\"\n\n" + defines + "\n" + "#define VsMain VS_NAME( " +
         suffix + " )\n#define PsMain PS_NAME( " + suffix + " )\n#define VS_INPUT VS_INPUT_NAME( " + suffix +
         " )\n#define VS_OUTPUT VS_OUTPUT_NAME( " + suffix + " )\n#define TechniqueName t" + suffix + "\n" + lights +
         "\n;\n#include \"ShaderGeneration/defines.fx\"\n#include \"ShaderGeneration/vs_input.fx\"\n"
         "#include \"ShaderGeneration/vs_output.fx\"\n#include \"ShaderGeneration/shader_vs.fx\"\n"
         "#include \"ShaderGeneration/shader_ps.fx\"\n\n#include \"ShaderGeneration/technique.fx\"\n"
         "{\n\tpass P1\n\t{\n\t\tVertexShader = compile vs_2_0 VsMain( );\n\t\tPixelShader = compile ps_2_0 PsMain( );\n\t}\n}\n"
         "#include \"ShaderGeneration/undef.fx\"\n";
}

// A face of a generated technique drawn over the whole target with the values the renderer and
// the models server set, its centre's colour against what lib.fx's arithmetic gives. The face
// lies at z 0.5 with world and view-projection the identity; the eye is far behind it.
TEST(SampleEffects, AFaceIsLitAsTheFormulasSay) {
  TLN_REQUIRE_GL_CONTEXT();
  using Values = std::vector<std::pair<std::string, std::vector<float>>>;
  struct Case {
    const char* name;
    std::string defines;  // the shader's and the modifications' lines
    const char* lights;   // the light definitions
    Values values;        // over the defaults below
    int lightsUsed;       // slot 0 of g_LightsUsed
    uint32_t lightMapA, lightMapB;
    std::vector<float> blendIndices;  // per corner, one slot each; empty: not skinned
    float expected[3];                // 0..1
    uint32_t shadowMap = 0;           // the shadow map's one texel; 0: none bound
  };
  const float third = 1.0f / 3.0f;
  const std::string diffuse = "#define DIFFUSE\n";
  const std::string skinned = diffuse + "#define HARDWARE_SKINNING\n";
  // A light 2 in front of the face's centre, radius 4, colour (0.4, 0.2, 0): at the centre
  // N.L is 1 and the falloff 0.5; at the corners (sqrt 6 away) 2 / sqrt 6 and 1 - sqrt 6 / 4.
  const Values light = {{"g_LightPositions", {0, 0, -1.5f, 0.25f}}, {"g_LightColors", {0.4f, 0.2f, 0, 0}},
                        {"g_SunDiffuse", {0, 0, 0}}, {"g_AmbientColor", {0.1f, 0.1f, 0.1f}}, {"g_Normal", {0, 0, -1}}};
  const float corner = (2 / std::sqrt(6.0f)) * (1 - std::sqrt(6.0f) / 4);
  const std::string shadowed = diffuse + "#define DYNAMIC_SHADOW\n";
  const std::pair<std::string, std::vector<float>> shadowMatrix = {
      "g_ShadowWorldViewProjection", {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1}};
  const std::pair<std::string, std::vector<float>> quarter = {"g_AmbientColor", {0.25f, 0.25f, 0.25f}};
  const Case cases[] = {
      {"facing the sun", diffuse, "#define NUM_LIGHTS 0\n", {{"g_SunDiffuse", {0.5f, 0.25f, 0.75f}}, {"g_AmbientColor", {0.1f, 0.2f, 0.3f}}}, 0, 0, 0, {}, {0.6f, 0.45f, 1.0f}},
      {"at an angle", diffuse, "#define NUM_LIGHTS 0\n",
       {{"g_Normal", {1, 0, 0}}, {"g_SunDirection", {0.6f, 0.8f, 0}}, {"g_SunDiffuse", {0.5f, 0.5f, 0.5f}}, {"g_AmbientColor", {0.2f, 0.1f, 0}}},
       0, 0, 0, {}, {0.5f, 0.4f, 0.3f}},
      {"turned away: ambient alone", diffuse, "#define NUM_LIGHTS 0\n",
       {{"g_Normal", {0, -1, 0}}, {"g_SunDiffuse", {0.9f, 0.9f, 0.9f}}, {"g_AmbientColor", {0.25f, 0.5f, 0.125f}}}, 0, 0, 0, {}, {0.25f, 0.5f, 0.125f}},
      {"a third into the fog", diffuse, "#define NUM_LIGHTS 0\n",
       {{"g_FogRange", {0, 3000, 1.0f / 3000, 1}}, {"g_FogColor", {0, 0.5f, 1, 1}}}, 0, 0, 0, {}, {2 * third, 2 * third + 0.5f * third, 1}},
      {"fog off however near its end", diffuse, "#define NUM_LIGHTS 0\n",
       {{"g_FogRange", {0, 10, 0.1f, 0}}, {"g_FogColor", {0, 0, 0, 1}}}, 0, 0, 0, {}, {1, 1, 1}},
      {"a light summed at the corners", diffuse, "#define NUM_LIGHTS 1\n", light, 1, 0, 0, {},
       {0.1f + 0.4f * corner, 0.1f + 0.2f * corner, 0.1f}},
      {"a light summed at the pixel (high quality)", diffuse + "#define DYNAMIC_LIGHT_HI_QUALITY\n", "#define NUM_LIGHTS 1\n", light, 1, 0, 0, {},
       {0.3f, 0.2f, 0.1f}},
      {"a light summed at the pixel (all lights)", diffuse, "#define NUM_LIGHTS 0\n#define USE_DYNAMIC_LIGHT_PS_3_0\n", light, 1, 0, 0, {},
       {0.3f, 0.2f, 0.1f}},
      {"a light whose slot is not in use", diffuse, "#define NUM_LIGHTS 1\n", light, 0, 0, 0, {}, {0.1f, 0.1f, 0.1f}},
      {"a light outside its spot cone", diffuse + "#define DYNAMIC_LIGHT_HI_QUALITY\n", "#define NUM_LIGHTS 1\n",
       {{"g_LightPositions", {0, 0, -1.5f, 0.25f}}, {"g_LightColors", {0.4f, 0.2f, 0, 1}}, {"g_LightSpots", {0, 0, -1, 0.5f}},
        {"g_SunDiffuse", {0, 0, 0}}, {"g_AmbientColor", {0.1f, 0.1f, 0.1f}}, {"g_Normal", {0, 0, -1}}},
       1, 0, 0, {}, {0.1f, 0.1f, 0.1f}},
      // The light maps: colour (0.2, 0.4, 0) in the first; in the second a direction with the
      // colour's scale / 8 in alpha (0x20: 1, 0x40: 2, 0: nothing baked). The sun is baked in:
      // its own values do not count.
      {"light-mapped", diffuse + "#define USE_LIGHT_MAP\n", "#define NUM_LIGHTS 0\n",
       {{"g_SunDiffuse", {0.6f, 0.6f, 0.6f}}, {"g_AmbientColor", {0.1f, 0.1f, 0.1f}}}, 0, 0xFF336600u, 0x20808001u, {},
       {0.2f + 0.1f, 0.4f + 0.1f, 0.1f}},
      {"light-mapped brighter than 1", diffuse + "#define USE_LIGHT_MAP\n", "#define NUM_LIGHTS 0\n",
       {{"g_AmbientColor", {0.1f, 0.1f, 0.1f}}}, 0, 0xFF336600u, 0x40808001u, {}, {0.4f + 0.1f, 0.8f + 0.1f, 0.1f}},
      {"light-mapped where nothing was baked", diffuse + "#define USE_LIGHT_MAP\n", "#define NUM_LIGHTS 0\n",
       {{"g_AmbientColor", {0.1f, 0.1f, 0.1f}}}, 0, 0xFF000000u, 0x00000000u, {}, {0.1f, 0.1f, 0.1f}},
      // Bone 0 keeps the face in place, bone 1 moves it out of view.
      {"skinned by bone 0", skinned, "#define NUM_LIGHTS 0\n", {}, 0, 0, 0, {0, 0, 0, 0}, {1, 1, 1}},
      {"skinned by bone 1", skinned, "#define NUM_LIGHTS 0\n", {}, 0, 0, 0, {1, 1, 1, 1}, {0, 0, 0}},
      // The shadow map seen over the face (x and y to 0..1, depth 0.5): a caster at depth 0
      // shades it, one at depth 1 does not; with no shadow matrix set nothing is shaded.
      {"behind a caster: shaded", shadowed, "#define NUM_LIGHTS 0\n", {shadowMatrix, quarter}, 0, 0, 0, {}, {0.25f, 0.25f, 0.25f}, 0xFF000000u},
      {"nearer than any caster: lit", shadowed, "#define NUM_LIGHTS 0\n", {shadowMatrix, quarter}, 0, 0, 0, {}, {0.75f, 0.75f, 0.75f}, 0xFFFFFFFFu},
      {"beside the shadow map: lit", shadowed, "#define NUM_LIGHTS 0\n",
       {{"g_ShadowWorldViewProjection", {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 1.5f, 0.5f, 0, 1}}, quarter}, 0, 0, 0, {}, {0.75f, 0.75f, 0.75f}, 0xFF000000u},
      {"no shadow matrix: lit", shadowed, "#define NUM_LIGHTS 0\n", {quarter}, 0, 0, 0, {}, {0.75f, 0.75f, 0.75f}, 0xFF000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompiledSampleEffect effect;
    std::vector<std::string> errors;
    ASSERT_TRUE(tln_test::CompileSampleEffect(Compiler(), TechniqueText(c.defines, "f", c.lights), "face", kShaders, &effect, &errors))
        << Joined(errors);
    ASSERT_EQ(effect.passes.size(), 1u);
    const CompiledShader& vs = *effect.passes[0][0].vertex;
    const CompiledShader& ps = *effect.passes[0][0].pixel;
    tln_test::GlShaderCheck check;
    std::string log;
    ASSERT_TRUE(check.Link(vs, ps, &log)) << log;
    const bool lightMapped = c.defines.find("USE_LIGHT_MAP") != std::string::npos;
    // Bone 1 moves x by 10.
    std::vector<float> bones = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    std::map<std::string, std::vector<float>> values = {
        {"g_World", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"g_ViewProjection", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"g_CameraPosition", {0, 0, -1000, 1}},
        {"g_FogRange", {0, 0, 0, 0}},
        {"g_FogColor", {0, 0, 0, 1}},
        {"g_Blends", {0, 0, 0, 0}},
        {"g_SunDirection", {0, 1, 0}},
        {"g_SunDiffuse", {0.5f, 0.5f, 0.5f}},
        {"g_AmbientColor", {0.5f, 0.5f, 0.5f}},
        {"g_ShadowWorldViewProjection", std::vector<float>(16, 0.0f)},
        {"g_LightSpots", {0, 0, 1, 0}},
        {"g_Normal", {0, 1, 0}},  // not a uniform: the face's normal
    };
    for (const auto& [name, v] : c.values) values[name] = v;
    for (const CompiledShader* stage : {&vs, &ps}) {
      for (const auto& [name, v] : values) {
        if (name == "g_Normal" || !stage->FindUniform(name)) continue;
        EXPECT_TRUE(check.SetFloats(*stage, name.c_str(), v.data())) << name;
      }
      if (stage->FindUniform("g_Bones")) {
        EXPECT_TRUE(check.SetFloats(*stage, "g_Bones", bones.data(), 2));
      }
      if (stage->FindUniform("g_LightsUsed")) {
        EXPECT_TRUE(check.SetInts(*stage, "g_LightsUsed", c.lightsUsed));
      }
    }
    ASSERT_TRUE(check.BindColour(ps, "DiffuseSampler", 0xFFFFFFFFu));
    ASSERT_TRUE(check.BindColour(ps, "DiffuseSampler2", 0xFF000000u));
    if (lightMapped) {
      ASSERT_TRUE(check.BindColour(ps, "LightMapSamplerA", c.lightMapA));
      ASSERT_TRUE(check.BindColour(ps, "LightMapSamplerB", c.lightMapB));
    }
    if (c.shadowMap) {
      ASSERT_TRUE(check.BindColour(ps, "ShadowSampler", c.shadowMap));
    }
    std::vector<tln_test::QuadAttribute> quad = {tln_test::GlShaderCheck::Positions(-1, -1, 1, 1, 0.5f, 0)};
    quad.push_back({2, 3, {}, {}});
    for (int k = 0; k < 4; ++k) quad.back().values.insert(quad.back().values.end(), values["g_Normal"].begin(), values["g_Normal"].end());
    quad.push_back({4, 2, {0, 0, 0, 1, 1, 0, 1, 1}, {}});
    if (lightMapped) quad.push_back({5, 2, {0, 0, 0, 1, 1, 0, 1, 1}, {}});
    if (!c.blendIndices.empty()) {
      quad.push_back({8, 4, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {}});
      quad.push_back({9, 4, {}, {}});
      for (float slot : c.blendIndices) quad.back().values.insert(quad.back().values.end(), {slot, 0, 0, 0});
    }
    check.Draw(quad);
    const uint32_t pixel = check.Pixel(8, 8);
    const int got[3] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], std::lround(c.expected[k] * 255), 2) << "channel " << k;
  }
}

// The particle effects: each file the particle drawing loads, with the techniques it picks by
// number (blended, with the blob, additive, additive with the blob), compiled and linked.
TEST(SampleEffects, TheParticleEffectsCompileWithTheirNumberedTechniques) {
  std::string why;
  const bool gl = tln_test::GlContext(&why) != nullptr;
  const std::vector<std::string> four = {"alpha", "alphaBlob", "additive", "additiveBlob"};
  const struct {
    const char* file;
    std::vector<std::string> techniques;
  } cases[] = {
      {"particles/simple.fx", {"simple"}},          {"particles/particle.fx", four},
      {"particles/particle_tblend.fx", four},      {"particles/diff_particle.fx", four},
      {"particles/diff_particle_tblend.fx", four}, {"particles/physic_fluids.fx", {"fluid"}},
      {"particles/hot_air.fx", {"hotAir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CompiledSampleEffect effect;
    std::vector<std::string> errors;
    ASSERT_TRUE(tln_test::CompileSampleEffectFile(Compiler(), kShaders, c.file, &effect, &errors)) << Joined(errors);
    std::vector<std::string> techniques;
    for (const FxTechnique& t : effect.description.techniques) techniques.push_back(t.name);
    EXPECT_EQ(techniques, c.techniques);
    EXPECT_EQ(UnknownStates(effect.description), std::vector<std::string>());
    if (gl) {
      EXPECT_EQ(FirstLinkFailure(effect), "");
    }
  }
}

}  // namespace
