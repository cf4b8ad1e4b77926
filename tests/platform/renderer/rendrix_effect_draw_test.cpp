// The renderer plug-in's effects and loaded shaders as the engine meets them: HLSL effect text
// compiled (its includes through the file server), parameters set by number reaching the globals
// of their semantics, pass states and what End puts back, compiled effects of another form
// refused, and quads drawn through an effect pass and through a shader pair, read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::IEffect;
using tln::IRenderer;
using tln::IRendererControl;
using tln::IRendererShader;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// x y z, colour, u v.
struct Vertex7 {
  float x, y, z;
  uint32_t argb;
  float u, v;
};

class RendrixEffectDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(control, nullptr);
    dir.Put("data/FileServer.cfg",
            "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n"
            "<Folder name=\"data_engine\" path=\"" + dir.path() + "\" gdpPath=\"\" />\n</FileServer>\n");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str())));
    // The fixtures as files of the data folder.
    for (const char* name : {"effects/lit_quad.fx", "effects/quad_shaders.hlsl"}) {
      dir.Put(name, tln_test::ReadFile(tln_test::DataPath(name)));
    }
    tln_test::PluginRenderer::Messages().clear();
  }
  void TearDown() override {
    // The renderer's lines tell why a case failed.
    if (HasFailure()) {
      for (const std::string& line : tln_test::PluginRenderer::Messages()) ADD_FAILURE() << line;
    }
    if (quad >= 0) renderer->ReleaseVertexBuffer(quad);
    if (indices >= 0) renderer->ReleaseIndexBuffer(indices);
    g_Kernel->GetFileServer()->Reset();
  }

  void OpenDevice() {
    ASSERT_TRUE(renderer->CreateDevice());
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    ASSERT_TRUE(renderer->BeginScene());
    // A quad over the whole target in clip space (the matrices are the identity), the texture's
    // top-left at the target's.
    quad = renderer->CreateVertexBuffer(IRenderer::kVertexColouredUV, 4, 0);
    ASSERT_GE(quad, 0);
    auto* v = static_cast<Vertex7*>(renderer->LockVertexBuffer(quad, 0, 4, 0));
    ASSERT_NE(v, nullptr);
    const Vertex7 corners[4] = {{-1, 1, 0.5f, 0xFFFFFFFFu, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFFu, 1, 0},
                                {-1, -1, 0.5f, 0xFFFFFFFFu, 0, 1}, {1, -1, 0.5f, 0xFFFFFFFFu, 1, 1}};
    std::memcpy(v, corners, sizeof corners);
    renderer->UnlockVertexBuffer(quad);
    indices = renderer->CreateIndexBuffer(6, 0);
    ASSERT_GE(indices, 0);
    auto* ix = static_cast<uint16_t*>(renderer->LockIndexBuffer(indices, 0, 6, 0));
    ASSERT_NE(ix, nullptr);
    const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(ix, order, sizeof order);
    renderer->UnlockIndexBuffer(indices);
    renderer->SetStreamSource(quad);
    renderer->SetIndices(indices, 0);
  }
  void DrawQuad() { renderer->DrawPrimitive(IRenderer::kTriangleStrip, 0, 2); }
  uint32_t Pixel(int x, int y) {
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    EXPECT_TRUE(control->ReadBackBuffer(frame.data(), kWidth, kHeight));
    return frame[size_t(y) * kWidth + size_t(x)] & 0x00FFFFFFu;
  }
  uint32_t Centre() { return Pixel(kWidth / 2, kHeight / 2); }
  IEffect* LitQuad() { return renderer->CreateEffect("effects/lit_quad.fx", 1); }
  static bool Logged(const std::string& text) { return tln_test::PluginRenderer::Logged(text); }
  // The compiled bytes of effect text; "refused" when it does not compile.
  std::string Compile(const std::string& text) {
    void* data = nullptr;
    unsigned size = 0;
    if (!renderer->CompileEffect(text.data(), text.size(), &data, &size)) return "refused";
    std::string bytes(static_cast<const char*>(data), size);
    g_Kernel->m_fnFree(data, nullptr, 0);
    return bytes;
  }

  tln_test::TempFolder dir{"tln_effect_draw_"};
  tln_test::PluginRenderer plugin;
  IRenderer* renderer = plugin.renderer;
  IRendererControl* control = plugin.control;
  int quad = -1;
  int indices = -1;
};

TEST_F(RendrixEffectDrawTest, ParametersByNumberReachTheirSemanticsAndByNameWithoutOne) {
  OpenDevice();
  IEffect* e = LitQuad();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->GetTechniqueCount(), 3);
  // Used: the numbers whose globals or sampled textures the programs declare.
  for (int n : {11, 40, 48}) EXPECT_TRUE(e->HasParameter(n)) << n;
  for (int n : {12, 37, 47, 0}) EXPECT_FALSE(e->HasParameter(n)) << n;
  EXPECT_EQ(e->GetTechniqueInfo(0)->used[40], 1);

  const int white = renderer->GetDefaultTexture(IRenderer::kDefaultDiffuse);
  const float tint[4] = {0, 1, 0, 1};
  const float powers[4] = {0, 0, 1, 0};
  e->SetTexture(11, &white);
  e->SetVector(40, tint);
  e->SetVector(48, powers);
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000u);
  e->SetTechnique(0);
  ASSERT_EQ(e->Begin(), 1);
  e->BeginPass(0);
  DrawQuad();
  // White texel x green tint + blue by name ("Powers" answers "POWERS").
  EXPECT_EQ(Centre(), 0x00FFFFu);
  // A set inside the pass holds from the next draw.
  const float red[4] = {1, 0, 0, 1};
  e->SetVector(40, red);
  EXPECT_EQ(Centre(), 0x00FFFFu);
  DrawQuad();
  EXPECT_EQ(Centre(), 0xFF00FFu);
  e->EndPass();
  e->End();
  // Without its texture the sampler reads nothing: only what is added shows.
  e->SetTexture(11, nullptr);
  e->Begin();
  e->BeginPass(0);
  DrawQuad();
  EXPECT_EQ(Centre(), 0x0000FFu);
  e->EndPass();
  e->End();
  e->Release();
}

TEST_F(RendrixEffectDrawTest, TheRendererWritesItsOwnValuesAtEachDraw) {
  OpenDevice();
  IEffect* e = LitQuad();
  ASSERT_NE(e, nullptr);
  const float white[4] = {1, 1, 1, 1};
  const int texture = renderer->GetDefaultTexture(IRenderer::kDefaultDiffuse);
  e->SetTexture(11, &texture);
  e->SetVector(40, white);
  // World, then projection: moved right by 1, then halved, the quad covers the right half (the
  // other order would leave it a quarter).
  CMatrix world, projection;
  world._41 = 1.0f;
  projection._11 = 0.5f;
  renderer->SetProjectionMatrix(projection);
  renderer->PushWorldMatrix(&world);
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000u);
  e->SetTechnique(0);
  e->Begin();
  e->BeginPass(0);
  DrawQuad();
  EXPECT_EQ(Pixel(kWidth / 4, kHeight / 2), 0x000000u);
  EXPECT_EQ(Pixel(kWidth * 5 / 8, kHeight / 2), 0xFFFFFFu);
  e->EndPass();
  e->End();
  renderer->PopWorldMatrix();
  renderer->SetProjectionMatrix(CMatrix());

  // The sun: towards the first directional light switched on, else straight up.
  const struct {
    bool light;
    float direction[3];
    uint32_t seen;
  } cases[] = {{false, {0, 0, 0}, 0x00FF00u}, {true, {-2, 0, 0}, 0xFF0000u}, {true, {0, 0, -1}, 0x0000FFu}};
  e->SetTechnique(2);
  for (const auto& c : cases) {
    tln::RendererFixedLight sun;
    sun.type = 2;
    for (int i = 0; i < 3; ++i) sun.direction[i] = c.direction[i];
    renderer->SetFixedLight(0, sun);
    renderer->EnableFixedLight(0, c.light);
    e->Begin();
    e->BeginPass(0);
    DrawQuad();
    EXPECT_EQ(Centre(), c.seen) << c.light << " " << c.direction[0];
    e->EndPass();
    e->End();
  }
  e->Release();
}

TEST_F(RendrixEffectDrawTest, PassStatesHoldInThePassAndEndPutsBackWhatBeginFound) {
  OpenDevice();
  IEffect* e = LitQuad();
  ASSERT_NE(e, nullptr);
  const float green[4] = {0, 0.5f, 0, 1};
  e->SetVector(40, green);
  renderer->SetAlphaBlend(0, 0);
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000040u);
  e->SetTechnique(1);
  e->Begin();
  e->BeginPass(0);
  DrawQuad();
  e->EndPass();
  e->End();
  // One / one: green over the cleared blue.
  EXPECT_EQ(Centre(), 0x008040u);
  // Opaque again after End: the fixed-function quad covers what is there.
  const tln::RendererVertex2D corners[4] = {{0, 0, 0, 0}, {float(kWidth), 0, 1, 0}, {0, float(kHeight), 0, 1},
                                            {float(kWidth), float(kHeight), 1, 1}};
  const int none = -1;
  renderer->SetTexture(0, &none, -1.0);
  renderer->DrawQuad2D(corners, 0.0f, 0xFF800000u);
  EXPECT_EQ(Centre(), 0x800000u);
  e->Release();
}

TEST_F(RendrixEffectDrawTest, ColourModesWriteOnlyTheirChannelsUntilThePop) {
  OpenDevice();
  const tln::RendererVertex2D corners[4] = {{0, 0, 0, 0}, {float(kWidth), 0, 1, 0}, {0, float(kHeight), 0, 1},
                                            {float(kWidth), float(kHeight), 1, 1}};
  const int none = -1;
  renderer->SetTexture(0, &none, -1.0);
  renderer->SetAlphaBlend(0, 0);
  const struct {
    int mode;
    uint32_t after;
  } cases[] = {{0, 0xFFFFFFu}, {0x00FF0000, 0xFF0040u}, {0x0000FF00, 0x00FF40u}, {int(0xFF0000FFu), 0x0000FFu}};
  for (const auto& c : cases) {
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000040u);
    renderer->PushColorMode(c.mode);
    renderer->DrawQuad2D(corners, 0.0f, 0xFFFFFFFFu);
    EXPECT_EQ(Centre(), c.after) << std::hex << c.mode;
    renderer->PopColorMode();
    // After the pop every channel is drawn again.
    renderer->DrawQuad2D(corners, 0.0f, 0xFF102030u);
    EXPECT_EQ(Centre(), 0x102030u) << std::hex << c.mode;
  }
  EXPECT_EQ(control->EmptyRestores(), 0);
  renderer->PopColorMode();
  EXPECT_EQ(control->EmptyRestores(), 1);
}

TEST_F(RendrixEffectDrawTest, ALoadedShaderPairDrawsTheShaderBoundOperations) {
  OpenDevice();
  const std::string file = "effects/quad_shaders.hlsl";
  IRendererShader* vs = renderer->LoadShader(CStr(file.c_str()), CStr("PassVS"), 0);
  IRendererShader* ps = renderer->LoadShader(CStr(file.c_str()), CStr("ColorPS"), 6);
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(ps, nullptr);
  EXPECT_GT(ps->GetParameter("g_Color"), 0);
  EXPECT_EQ(ps->GetParameter("g_Missing"), 0);
  EXPECT_EQ(ps->GetParameter(nullptr), 0);
  const int colour = ps->GetParameter("g_Color");
  const float blue[4] = {0, 0, 1, 1};
  ps->SetVector(colour, blue);
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000u);
  // Nothing is drawn before both stages have a shader.
  vs->Bind();
  renderer->DrawIndexedShaded(IRenderer::kTriangleList, 0, 4, 0, 2);
  EXPECT_EQ(Centre(), 0x000000u);
  ps->Bind();
  renderer->DrawIndexedShaded(IRenderer::kTriangleList, 0, 4, 0, 2);
  EXPECT_EQ(Centre(), 0x0000FFu);
  // The full-screen quad through the same pair; a set holds from the next draw.
  const float yellow[4] = {1, 1, 0, 1};
  ps->SetVector(colour, yellow);
  // The full-screen pass leaves the depth as it was: a depth-tested draw behind where the quad
  // was still lands.
  renderer->SetDepthTest(1, 0);
  renderer->DrawScreenQuad(1);
  EXPECT_EQ(Centre(), 0xFFFF00u);
  ps->SetVector(colour, blue);
  renderer->DrawIndexedShaded(IRenderer::kTriangleList, 0, 4, 0, 2);
  EXPECT_EQ(Centre(), 0x0000FFu);
  renderer->SetDepthTest(0, 0);
  ps->SetVector(colour, yellow);
  // A shader that goes is no longer bound.
  ps->Release();
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000u);
  renderer->DrawScreenQuad(1);
  EXPECT_EQ(Centre(), 0x000000u);
  vs->Release();
  EXPECT_EQ(control->LiveShaders(), 0);
}

// A shader's sampler reads the texture of the stage its register names, the stages past the
// fixed-function ones included (the terrain binds up to stage 7).
TEST_F(RendrixEffectDrawTest, ShaderSamplersReadEveryStage) {
  OpenDevice();
  const std::string file = "effects/quad_shaders.hlsl";
  IRendererShader* vs = renderer->LoadShader(CStr(file.c_str()), CStr("PassVS"), 0);
  IRendererShader* ps = renderer->LoadShader(CStr(file.c_str()), CStr("Stage5PS"), 6);
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(ps, nullptr);
  int red = -1;
  ASSERT_TRUE(renderer->CreateTexture(&red, CStr(), 2, 2, IRenderer::kFormatArgb32, 0));
  int pitch = 0;
  auto* texels = static_cast<uint8_t*>(renderer->LockTexture(&red, IRenderer::kLockWrite, &pitch));
  ASSERT_NE(texels, nullptr);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      const uint32_t argb = 0xFFFF0000u;
      std::memcpy(texels + size_t(y) * size_t(pitch) + 4 * size_t(x), &argb, 4);
    }
  }
  renderer->UnlockTexture(&red);
  renderer->SetTexture(5, &red, -1.0);
  vs->Bind();
  ps->Bind();
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000u);
  renderer->DrawIndexedShaded(IRenderer::kTriangleList, 0, 4, 0, 2);
  EXPECT_EQ(Centre(), 0xFF0000u);
  renderer->SetTexture(5, nullptr, -1.0);
  renderer->ReleaseTexture(&red);
  ps->Release();
  vs->Release();
}

TEST_F(RendrixEffectDrawTest, ShadersThatDoNotLoadGiveNullAndALine) {
  const std::string file = "effects/quad_shaders.hlsl";
  const struct {
    const char* file;
    const char* entry;
    int kind;
    const char* line;
  } cases[] = {
      {"missing.hlsl", "PassVS", 0, "cannot load missing.hlsl"},
      {file.c_str(), "NoSuchEntry", 1, "does not compile"},
      {file.c_str(), "PassVS", 2, "unknown shader kind 2"},
      {file.c_str(), "ColorPS", 7, "unknown shader kind 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderer->LoadShader(CStr(c.file), CStr(c.entry), c.kind), nullptr) << c.entry;
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
  EXPECT_EQ(control->LiveShaders(), 0);
  // Pixel shaders of the older profiles (3: 1.1, 5: 1.4) are built as the newest.
  for (int kind : {3, 4, 5}) {
    IRendererShader* ps = renderer->LoadShader(CStr(file.c_str()), CStr("ColorPS"), kind);
    EXPECT_NE(ps, nullptr) << kind;
    if (ps) ps->Release();
  }
}

TEST_F(RendrixEffectDrawTest, CompileErrorsGiveFalseAndALinePerErrorNamingFileAndLine) {
  dir.Put("shaders/broken.fx", "float4 a;\nfloat4 Broken() : COLOR { return undeclared; }\n");
  dir.Put("shaders/ok.fx", "float4 g_Tint : OBJECTCOLOR;\n");
  const struct {
    std::string text;
    const char* line;
  } cases[] = {
      {"float4 PS() : COLOR { return undeclared; }\n"
       "technique T { pass P { PixelShader = compile ps_3_0 PS(); VertexShader = compile vs_3_0 PS(); } }\n",
       "ERROR! rendrix::CompileEffect -- effect(1): "},
      {"#include \"broken.fx\"\n"
       "technique T { pass P { PixelShader = compile ps_3_0 Broken(); VertexShader = compile vs_3_0 Broken(); } }\n",
       "ERROR! rendrix::CompileEffect -- broken.fx(2): "},
      {"#include \"absent.fx\"\n", "ERROR! rendrix::CompileEffect -- effect(1): "},
      {"#include \"../ok.fx\"\n", "climbs with \"..\""},
      {"#include \"/etc/passwd\"\n", "absolute include path"},
      {"technique T { pass P {\n", "ERROR! rendrix::CompileEffect -- effect("},
  };
  for (const auto& c : cases) {
    tln_test::PluginRenderer::Messages().clear();
    EXPECT_EQ(Compile(c.text), "refused") << c.text;
    EXPECT_TRUE(Logged(c.line)) << c.text << tln_test::PluginRenderer::Messages().size();
    if (!Logged(c.line)) {
      for (const std::string& line : tln_test::PluginRenderer::Messages()) ADD_FAILURE() << line;
    }
  }
  // Includes come from the engine's shader folder.
  EXPECT_NE(Compile("#include \"ok.fx\"\ntechnique T { pass P { } }\n"), "refused");
  // Nested deeper than 32 includes.
  dir.Put("shaders/self.fx", "#include \"self.fx\"\n");
  tln_test::PluginRenderer::Messages().clear();
  EXPECT_EQ(Compile("#include \"self.fx\"\n"), "refused");
  EXPECT_TRUE(Logged("ERROR! rendrix::CompileEffect -- "));
}

TEST_F(RendrixEffectDrawTest, AFunctionCompiledAgainComesFromTheCache) {
  // A text of this case's own: the process's compiler keeps what other cases compiled.
  const std::string text = "float4 g_CacheProbe;\n" + tln_test::ReadFile(tln_test::DataPath("effects/lit_quad.fx"));
  const int before = control->ShaderCompiles();
  const std::string first = Compile(text);
  ASSERT_NE(first, "refused");
  // QuadVS once for the three techniques, TintPS, AddPS, SunPS.
  const int once = control->ShaderCompiles() - before;
  EXPECT_EQ(once, 4);
  EXPECT_EQ(Compile(text), first);
  EXPECT_EQ(control->ShaderCompiles() - before, once);
  // The compiled bytes load as the same effect.
  dir.Put("compiled.fx", first);
  IEffect* e = renderer->CreateEffect("compiled.fx", 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetTechniqueCount(), 3);
  EXPECT_TRUE(e->HasParameter(40));
  e->Release();
  EXPECT_EQ(control->LiveEffects(), 0);
}

TEST_F(RendrixEffectDrawTest, CompiledEffectsOfAnotherFormOrVersionAreRefusedWithTheirName) {
  const std::string text = tln_test::ReadFile(tln_test::DataPath("effects/lit_quad.fx"));
  std::string other = Compile(text);
  ASSERT_GT(other.size(), 12u);
  other[8] = char(other[8] + 1);  // the version
  std::string damaged = Compile(text);
  damaged.resize(damaged.size() - 3);
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"other.fx", other, " is not a compiled effect of this renderer (version 1); delete it to compile anew"},
      {"list.fx", "rendrix effect\ntechnique a 0 0 11\n",
       " is not a compiled effect of this renderer (version 1); delete it to compile anew"},
      {"damaged.fx", damaged, " is a damaged compiled effect ("},
  };
  for (const auto& c : cases) {
    dir.Put(c.name, c.bytes);
    EXPECT_EQ(renderer->CreateEffect(c.name, 1), nullptr) << c.name;
    EXPECT_TRUE(Logged("ERROR! rendrix::CreateEffect -- " + std::string(c.name) + c.why)) << c.name;
  }
  EXPECT_EQ(renderer->CreateEffect("absent.fx", 1), nullptr);
  EXPECT_TRUE(Logged("cannot open file"));
  EXPECT_EQ(renderer->CreateEffect(nullptr, 1), nullptr);
  EXPECT_EQ(control->LiveEffects(), 0);
}

TEST_F(RendrixEffectDrawTest, ShaderProfilesBeyondTheFirstAreThere) {
  EXPECT_TRUE(renderer->HasCapability(IRenderer::kCapabilityPs2a));
  EXPECT_TRUE(renderer->HasCapability(IRenderer::kCapabilityShaderModel3));
  // The post effects' shader passes.
  EXPECT_TRUE(renderer->HasCapability(IRenderer::kCapabilityPostShaders));
  EXPECT_FALSE(renderer->HasCapability(9));
}

}  // namespace
