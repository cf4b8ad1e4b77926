// Pixel-shader 1.1 listings loaded through the renderer plug-in and drawn on its GL device: each
// instruction and modifier the translation takes, the constants set by the engine read by the
// draw, the project's black-and-white listing, and listings that are refused with their name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

using tln::IRenderer;
using tln::IRendererControl;
using tln::IRendererShader;

// The size is passed to ResetDevice and again to ReadBackBuffer, and the frame vector is sized
// from it, so all three must keep using the same pair.
constexpr int kWidth = 32;
constexpr int kHeight = 24;

// Each test gets a fresh fixture: SetUp points the file server at a temporary folder and opens a
// scene, Load writes a listing there and loads it, and Draw returns the colour it produces.
// Listings are observed only through the drawn pixel and the logged messages.
class RendrixAssembledShaderTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but TearDown still runs, so the members it releases
  // start at values meaning "nothing held".
  void SetUp() override {
    ASSERT_NE(renderer, nullptr);
    // The configuration must be on disk before LoadConfig runs. It maps data_engine to the
    // temporary folder, which is where the tests put their shader files.
    dir.Put("data/FileServer.cfg",
            "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n"
            "<Folder name=\"data_engine\" path=\"" + dir.path() + "\" gdpPath=\"\" />\n</FileServer>\n");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str())));
    for (const char* name : {"post_bw_ps11.vs", "post_bw_ps11.asm"}) {
      dir.Put(name, tln_test::ReadFile(tln_test::DataPath(std::string("../../sample/shaders/postprocess/") + name)));
    }
    // Dropping earlier lines means a failing test prints only what the renderer logged from its
    // own device creation onwards.
    tln_test::PluginRenderer::Messages().clear();
    ASSERT_TRUE(renderer->CreateDevice());
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    ASSERT_TRUE(renderer->BeginScene());
    // One vertex shader serves every draw, so differences between results come from the pixel
    // listing, its constants and the texture.
    quadVS = renderer->LoadShader(CStr("post_bw_ps11.vs"), CStr("VS_Quad"), 0);
    ASSERT_NE(quadVS, nullptr);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& line : tln_test::PluginRenderer::Messages()) ADD_FAILURE() << line;
    }
    if (texture >= 0) renderer->ReleaseTexture(&texture);
    if (quadVS) quadVS->Release();
    // The file server belongs to the kernel and outlives the fixture, so its mapping to this
    // test's temporary folder is dropped here.
    g_Kernel->GetFileServer()->Reset();
  }

  // Returns null when the listing is refused; otherwise the caller must Release the shader. Tests
  // reuse one file name with new text, so the result has to follow the file's current content.
  IRendererShader* Load(const std::string& name, const std::string& text) {
    dir.Put(name, text);
    return renderer->LoadAssembledShader(CStr(name.c_str()), 1);
  }
  // Stage 0 holds a 2 x 2 texture of one colour.
  void Texture(uint32_t argb) {
    // The handle is stored in the fixture, where TearDown releases it once it is no longer -1.
    ASSERT_TRUE(renderer->CreateTexture(&texture, CStr(), 2, 2, IRenderer::kFormatArgb32, 0));
    int pitch = 0;
    auto* texels = static_cast<uint8_t*>(renderer->LockTexture(&texture, IRenderer::kLockWrite, &pitch));
    ASSERT_NE(texels, nullptr);
    for (int y = 0; y < 2; ++y) {
      // Rows are stepped by the pitch the lock returned, since a row may take more than the 8
      // bytes its two texels need.
      for (int x = 0; x < 2; ++x) std::memcpy(texels + size_t(y) * size_t(pitch) + 4 * size_t(x), &argb, 4);
    }
    renderer->UnlockTexture(&texture);
    renderer->SetTexture(0, &texture, -1.0);
  }
  // The full-screen quad through the listing; the centre pixel as 0xRRGGBB.
  uint32_t Draw(IRendererShader* ps) {
    quadVS->Bind();
    ps->Bind();
    // Opaque: the colour drawn is the listing's whatever its alpha.
    renderer->SetBlendMode(IRenderer::kBlendOpaque);
    // Clearing to black before each draw removes the previous case's colour. A quad that draws
    // nothing then reads as 0x000000, which no case expects.
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000u);
    renderer->DrawScreenQuad(1);
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    EXPECT_TRUE(control->ReadBackBuffer(frame.data(), kWidth, kHeight));
    // The centre is column 16 of row 12, index 12 * 32 + 16 = 400. The mask drops the top byte, so
    // expected values hold colour only.
    return frame[size_t(kHeight / 2) * kWidth + kWidth / 2] & 0x00FFFFFFu;
  }
  // Channels are compared separately with a tolerance of 2 for 8-bit rounding: 0.5 * 255 = 127.5
  // may arrive as 127 or 128, and both pass against 0x80.
  static void ExpectNear(uint32_t got, uint32_t want, const std::string& what) {
    for (int shift : {16, 8, 0}) {
      const int g = int(got >> shift) & 0xFF, w = int(want >> shift) & 0xFF;
      EXPECT_LE(std::abs(g - w), 2) << what << ": got " << std::hex << got << ", want " << want;
    }
  }

  // Declaration order matters: renderer and control are initialised from plugin, so it must come
  // before them. They are borrowed from it and not released here.
  tln_test::TempFolder dir{"tln_assembled_shader_"};
  tln_test::PluginRenderer plugin;
  IRenderer* renderer = plugin.renderer;
  IRendererControl* control = plugin.control;
  IRendererShader* quadVS = nullptr;
  int texture = -1;
};

// c1 = (0.25, 0.5, 0.75, 1.0), c2 = (0.5, 0.25, 0.125, 0.5) in every listing; the colour drawn
// shows what each instruction and modifier computed.
TEST_F(RendrixAssembledShaderTest, EachInstructionAndModifierComputesItsValue) {
  // Each case appends its body to these definitions. Expected bytes are the result times 255,
  // clamped to 0..1 first: c1 gives 63.75, 127.5, 191.25, hence 0x4080BF, and c1_bx2 gives (0.25 -
  // 0.5) * 2 = -0.5 for red, hence 0.
  const std::string head = "ps.1.1\ndef c1, 0.25, 0.5, 0.75, 1.0\ndef c2, 0.5, 0.25, 0.125, 0.5\n";
  const struct {
    const char* body;
    uint32_t rgb;
  } cases[] = {
      {"mov r0, c1", 0x4080BF},
      {"add r0, c1, c2", 0xBFBFDF},
      {"add_sat r0, c1, c1", 0x80FFFF},
      {"mul r0, c1, c2", 0x202018},
      {"mul_x2 r0, c1, c2", 0x404030},
      {"mul_x4 r0, c1, c2", 0x808060},
      {"mov_d2 r0, c1", 0x204060},
      {"dp3 r0, c1, c2", 0x585858},  // 0.125 + 0.125 + 0.09375
      {"lrp r0, c2, c1, c2", 0x605034},  // c2 * c1 + (1 - c2) * c2
      {"mov r0, 1-c1", 0xBF8040},
      {"add r0, c1, -c2", 0x00409F},  // negative red is drawn as 0
      {"mov r0, c1_bias", 0x000040},
      {"mov r0, c1_bx2", 0x000080},
      {"mov r0, c2.a", 0x808080},
      {"mov r0, c1.b", 0xBFBFBF},
      {"mov r0, c1\nmov r0.rgb, c2", 0x804020},
      {"mov r0, c1\nmov r0.g, c2.a", 0x4080BF},
      {"mov r1, c2\nmov r0.rgb, r1\n+mov r0.a, c1", 0x804020},
      {"mov r0, c1 ; a comment\n\n// and a line of one", 0x4080BF},
  };
  for (const auto& c : cases) {
    IRendererShader* ps = Load("case.asm", head + c.body + "\n");
    ASSERT_NE(ps, nullptr) << c.body;
    ExpectNear(Draw(ps), c.rgb, c.body);
    ps->Release();
  }
}

// Constants the listing does not define are the engine's, set before the draw; a later set
// holds from the next draw.
TEST_F(RendrixAssembledShaderTest, UndefinedConstantsReadThePixelShaderConstants) {
  // The shader is loaded before any constant is set, so the draws show that the values are read at
  // draw time and not fixed at load.
  IRendererShader* ps = Load("constants.asm", "ps.1.1\nadd r0, c0, c7\n");
  ASSERT_NE(ps, nullptr);
  const float c0[4] = {0.25f, 0.0f, 0.5f, 1.0f};
  const float c7[4] = {0.0f, 0.5f, 0.25f, 0.0f};
  renderer->SetPixelShaderConstants(0, c0, 1);
  renderer->SetPixelShaderConstants(7, c7, 1);
  ExpectNear(Draw(ps), 0x4080BF, "c0 + c7");
  // The first four floats go to c6 and the last four to c7. With c0 unchanged the sum is 0.25 +
  // 0.25, 0 + 0.25, 0.5 + 0, which is 0x804080.
  const float two[8] = {0.5f, 0.5f, 0.5f, 1.0f, 0.25f, 0.25f, 0.0f, 0.0f};
  // Several registers in one call; registers past the last are not touched.
  renderer->SetPixelShaderConstants(6, two, 2);
  // The next draw also checks these two calls. If register 32 wrapped round to c0, the sum would
  // become 0.75, 0.75, 0.5 and the draw would not match.
  renderer->SetPixelShaderConstants(31, two, 4);
  renderer->SetPixelShaderConstants(32, two, 1);
  ExpectNear(Draw(ps), 0x804080, "c0 + c7 after the second set");
  ps->Release();
}

// The project's own black-and-white listing: the texture of stage 0 blended towards its
// luminance by the amount in c0.
TEST_F(RendrixAssembledShaderTest, TheBlackAndWhiteListingBlendsTowardsTheLuminance) {
  IRendererShader* ps = renderer->LoadAssembledShader(CStr("post_bw_ps11.asm"), 1);
  ASSERT_NE(ps, nullptr);
  Texture(0xFFC86432u);  // 200, 100, 50: luminance 0.30 * 200 + 0.59 * 100 + 0.11 * 50 = 124.5
  // Amount 0 leaves the texture colour, 1 gives the luminance in all channels, and 0.5 lands
  // halfway: red (200 + 124.5) / 2 = 162.25, which is 0xA2.
  const struct {
    float amount;
    uint32_t rgb;
  } cases[] = {{0.0f, 0xC86432}, {1.0f, 0x7C7C7C}, {0.5f, 0xA27057}};
  for (const auto& c : cases) {
    const float amount[4] = {c.amount, c.amount, c.amount, 0.0f};
    renderer->SetPixelShaderConstants(0, amount, 1);
    ExpectNear(Draw(ps), c.rgb, "amount " + std::to_string(c.amount));
  }
  ps->Release();
}

TEST_F(RendrixAssembledShaderTest, ListingsOutsideTheTranslationAreRefusedNamingTheFile) {
  // Several cases sit just past a register range of ps.1.1, such as c8, r2, t4 and v2. An empty
  // reason marks a listing that must load: reading c1 without a def is accepted.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"ps.1.1\ntex t0\ntexkill t1\nmov r0, t0\n", "instruction \"texkill\" is not translated"},
      {"ps.1.4\nmov r0, c0\n", "no ps.1.1 version line"},
      {"mov r0, c0\n", "no ps.1.1 version line"},
      {"", "no ps.1.1 version line"},
      {"; only a comment\n", "no ps.1.1 version line"},
      {"ps.1.1\nmov r0, c8\n", "operand \"c8\" is not translated"},
      {"ps.1.1\nmov r2, c0\n", "operand \"r2\" is not translated"},
      {"ps.1.1\ntex t4\n", "operand \"t4\" is not translated"},
      {"ps.1.1\nmov r0, v2\n", "operand \"v2\" is not translated"},
      {"ps.1.1\nmov r0.q, c0\n", "operand \"r0.q\" is not translated"},
      {"ps.1.1\nmov r0, c0.rg\n", "operand \"c0.rg\" is not translated"},
      {"ps.1.1\nmov r0, c0_x8\n", "operand \"c0_x8\" is not translated"},
      {"ps.1.1\nmov r0, c1\n", ""},
      {"ps.1.1\nmov_x8 r0, c0\n", "instruction \"mov_x8\" is not translated"},
      {"ps.1.1\nadd r0, c0\n", "instruction \"add\" takes 2 sources"},
      {"ps.1.1\nmov\n", "instruction \"mov\" takes 1 sources"},
      {"ps.1.1\ndef c1, 1, x, 0, 0\n", "operand \"x\" is not translated"},
      {"ps.1.1\ndef c1, 1, 1e40, 0, 0\n", "operand \"1e40\" is not translated"},
      {"ps.1.1\ndef r1, 1, 1, 0, 0\n", "operand \"r1\" is not translated"},
      {"ps.1.1\nmov r0.xx, c0\n", "operand \"r0.xx\" is not translated"},
      {"ps.1.1\nmov r0.ar, c0\n", "operand \"r0.ar\" is not translated"},
  };
  for (const auto& c : cases) {
    // All cases share the name bad.asm and some share a reason, so a line left from an earlier
    // case could satisfy the check below.
    tln_test::PluginRenderer::Messages().clear();
    IRendererShader* ps = Load("bad.asm", c.text);
    if (!*c.why) {
      EXPECT_NE(ps, nullptr) << c.text;
      if (ps) ps->Release();
      continue;
    }
    EXPECT_EQ(ps, nullptr) << c.text;
    if (ps) ps->Release();
    EXPECT_TRUE(tln_test::PluginRenderer::Logged(std::string("ERROR! rendrix::LoadAssembledShader -- cannot load bad.asm: ") +
                                                 c.why))
        << c.text;
  }
  // The length is explicit because the text contains a null byte, where a plain C string would
  // end. It counts 21 written bytes plus the literal's own terminator.
  const std::string bytes("ps.1.1\nmov r0,\0 c0\n\xff\xfe", 22);
  EXPECT_EQ(Load("bad.asm", bytes), nullptr);
  // No file of this name was put in the folder, so this covers a failed read, which must also be
  // logged with the name.
  EXPECT_EQ(renderer->LoadAssembledShader(CStr("missing.asm"), 1), nullptr);
  EXPECT_TRUE(tln_test::PluginRenderer::Logged("ERROR! rendrix::LoadAssembledShader -- cannot load missing.asm: "));
}

}  // namespace
