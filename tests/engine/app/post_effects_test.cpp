// The post effects over a renderer double that records its draws: the glow and its blur, the
// bloom, the histogram and its levels, motion blur, the flash, the skipped passes, the script
// class, and the game's mist.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/random.h"
#include "engine/app/PostEffects.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/ScriptServer.h"
#include "game/FrameEffects.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/script_eval.h"

namespace {

using tln::PostEffects;

// A shader that keeps the values set by parameter name.
class FakeShader final : public tln::IRendererShader {
 public:
  // The log pointer is shared with the renderer that makes the shader, so binds and draws land in
  // one list in the order they happen.
  FakeShader(std::string n, std::vector<std::string>* log) : name(std::move(n)), calls(log) {}
  // One call destroys the object whatever AddRef was told, so a pointer kept elsewhere, as in the
  // renderer's list, dangles from then on.
  int Release() override {
    delete this;
    return 0;
  }
  int AddRef() override { return 2; }
  void* QueryInterface(int) override { return nullptr; }
  void Bind() override { calls->push_back("Bind " + name); }
  // The index handed out is the name's position in params: the first name asked for gets 0, the
  // next 1. A name asked for twice gets two indices, and both lead back to the same map entry.
  int GetParameter(const char* parameter) override {
    params.push_back(parameter);
    return static_cast<int>(params.size()) - 1;
  }
  // Values are appended, so the list's length is the number of times the parameter was set, which
  // the mist test relies on. An index that GetParameter never gave makes at() throw.
  void SetFloat(int p, float v) override { floats[params.at(static_cast<size_t>(p))].push_back(v); }
  // Four floats are read whatever the parameter needs, and a later call replaces the earlier
  // value.
  void SetVector(int p, const float* v) override {
    vectors[params.at(static_cast<size_t>(p))] = {v[0], v[1], v[2], v[3]};
  }
  void SetMatrix(int, const Matrix44*) override {}
  void SetBool(int, bool) override {}
  void SetMatrixArray(int, const Matrix44* const*, int) override {}

  std::string name;
  std::vector<std::string>* calls;
  std::vector<std::string> params;
  std::map<std::string, std::vector<float>> floats;
  std::map<std::string, std::vector<float>> vectors;
};

// 1024 x 768; every texture made gets the next handle; the histogram's lock gives grey texels
// at a pitch wider than the row.
class PostRenderer final : public tln_test::NullRenderer {
 public:
  // Switching shaders off makes this answer false and also makes the loads in Made return null, so
  // one flag covers both ways of lacking shaders.
  bool HasCapability(int capability) override { return capability == 6 && shaders; }
  void GetBackBufferSize(int* width, int* height) override {
    *width = 1024;
    *height = 768;
  }
  bool CreateTexture(int* handle, const CStr&, int width, int height, int, unsigned) override {
    *handle = next++;
    // The size is remembered per handle so that GetTextureSize can answer with what was asked for
    // at creation. Handles count up from 1 and are not reused after a release.
    sizes[*handle] = {width, height};
    return true;
  }
  void GetTextureSize(const int* handle, int* width, int* height) override {
    auto it = sizes.find(*handle);
    // For an unknown handle the outputs keep the caller's values.
    if (it == sizes.end()) return;
    *width = it->second.first;
    *height = it->second.second;
  }
  int ReleaseTexture(const int*) override { return 0; }
  tln::IRendererShader* LoadShader(const CStr& file, const CStr&, int) override { return Made(file); }
  tln::IRendererShader* LoadAssembledShader(const CStr& file, int) override { return Made(file); }
  FakeShader* Made(const CStr& file) {
    if (!shaders) return nullptr;
    // Only a raw pointer is kept here; whoever loaded the shader owns it and ends it through
    // Release.
    made.push_back(new FakeShader(file.c_str(), &calls));
    return made.back();
  }
  // The last shader made whose file name holds the text (alive while its holder is).
  FakeShader* Find(const std::string& text) const {
    // The walk goes from newest to oldest and reads the name of each entry it passes, so the
    // shaders made after the wanted one must still be alive too.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if ((*it)->name.find(text) != std::string::npos) return *it;
    return nullptr;
  }
  std::vector<FakeShader*> made;
  bool SetRenderTarget(const int* handle, int slot) override {
    // The text is the kind of call, the handle, then the slot, so a test can count by kind or by
    // kind and handle through a prefix.
    calls.push_back("Target " + std::to_string(*handle) + " " + std::to_string(slot));
    return true;
  }
  void RestoreRenderTarget() override { calls.push_back("Restore"); }
  void DrawScreenQuad(int mode) override { calls.push_back("Quad " + std::to_string(mode)); }
  bool CopyBackBuffer(const int* texture) override {
    calls.push_back("Copy " + std::to_string(*texture));
    return true;
  }
  void SetVertexShaderConstants(int first, const float* v, int) override {
    // One call logs one line with its first four floats, however many registers it sets.
    calls.push_back("VS " + std::to_string(first) + " " + Text(v));
  }
  void SetPixelShaderConstants(int first, const float* v, int) override {
    calls.push_back("PS " + std::to_string(first) + " " + Text(v));
  }
  void* LockTexture(const int*, int, int* pitch) override {
    *pitch = pitch_;
    // The same buffer serves every texture, so a test must fill texels and set pitch_ before
    // anything locks one.
    return texels.data();
  }
  // Projection is the identity, so a position passed to the flash is already in pixels of the 1024
  // x 768 screen.
  CVector ProjectPoint(const CVector& relative) override { return relative; }
  CVector GetCameraPosition() override { return CVector(0, 0, 0); }
  static std::string Text(const float* v) {
    char s[64];
    // %g drops trailing zeros, which is why the expected lines read "1,0,0,0" and not
    // "1.000000,...".
    std::snprintf(s, sizeof s, "%g,%g,%g,%g", v[0], v[1], v[2], v[3]);
    return s;
  }
  // The calls whose text starts with the prefix.
  int Count(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start of the line. It is a plain text prefix, so
    // "Target 2" would also count a line for handle 20.
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  bool shaders = true;
  int next = 1;
  std::map<int, std::pair<int, int>> sizes;
  std::vector<std::string> calls;
  std::vector<uint8_t> texels;
  int pitch_ = 0;
};

class PostEffectsTest : public ::testing::Test {
 protected:
  // The settings belong to the global kernel and outlive the test, so the ones changed here are
  // put back for whichever test runs next.
  void TearDown() override {
    cfg.g_glow.SetFromText("3", true);
    cfg.g_bloom.SetFromText("no", true);
    cfg.g_motionBlur.SetFromText("no", true);
    cfg.r_enableFFP.SetFromText("no", true);
  }
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  PostRenderer renderer;
  // Declared after the renderer, so it is destroyed first, while the renderer it points to still
  // exists.
  tln_test::RendererScope reach{&renderer};
};

TEST_F(PostEffectsTest, GlowOneDrawsStraightOntoTheFrameAndMoreBlursInAlternatingDraws) {
  cfg.g_bloom.SetFromText("yes", true);
  PostEffects effects;
  // From level 2 on, each step adds one x blur and one y blur, and one more target is bound
  // besides: level 3 gives 2 * (3 - 1) = 4 blur draws and 5 targets. Level 1, zero and negative
  // levels bind none.
  const struct Case {
    const char* glow;
    int targets;  // render targets bound
    std::vector<std::string> blurConstants;
  } cases[] = {
      {"1", 0, {}},
      {"0", 0, {}},
      {"-4", 0, {}},
      {"2", 3, {"VS 0 1,0,0,0", "VS 0 0,1,0,0"}},
      {"3", 5, {"VS 0 1,0,0,0", "VS 0 0,1,0,0", "VS 0 1,0,0,0", "VS 0 0,1,0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glow);
    cfg.g_glow.SetFromText(c.glow, true);
    effects.BeginFrame();
    // Cleared after BeginFrame so that the counts hold the glow's own calls alone.
    renderer.calls.clear();
    effects.RenderGlow();
    EXPECT_EQ(renderer.Count("Target"), c.targets);
    std::vector<std::string> constants;
    for (const std::string& call : renderer.calls)
      if (call.rfind("VS 0 ", 0) == 0) constants.push_back(call);
    EXPECT_EQ(constants, c.blurConstants);
    // The glow's result is added with the fixed-function stages, once.
    EXPECT_EQ(renderer.Count("Quad 0"), c.targets ? 1 : 0);
    EXPECT_EQ(renderer.Count("Copy"), c.targets ? 1 : 0);
  }
}

TEST_F(PostEffectsTest, BlurDrawsTwiceItsClampedPassesAndNothingWithoutItsHandles) {
  PostEffects effects;
  // The pass count is held to 0..10 and each pass draws twice: 15 passes become 10 and give 20
  // draws, 4 give 8, and -2 gives none. A negative source or target handle stops the blur before
  // it draws.
  const struct Case {
    int source, a, b, passes, draws;
  } cases[] = {{1, 2, 3, 15, 20}, {1, 2, 3, 0, 0}, {1, 2, 3, 4, 8}, {1, 2, 3, -2, 0}, {-1, 2, 3, 4, 0}, {1, -1, 3, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passes);
    renderer.calls.clear();
    effects.Blur(c.source, c.a, c.b, c.passes);
    EXPECT_EQ(renderer.Count("Quad 1"), c.draws);
    if (c.draws) {
      // The first draw goes into a, and b receives half of the draws, so the two targets take
      // turns and the result ends in b.
      EXPECT_EQ(renderer.calls[0], "Target " + std::to_string(c.a) + " 2");
      EXPECT_EQ(renderer.Count("Target " + std::to_string(c.b)), c.draws / 2);
    }
  }
}

TEST_F(PostEffectsTest, AGreyFrameGivesItsLevelAndFewOutliersDoNotCount) {
  PostEffects effects;
  const int width = 1024, height = 768;
  // Each row is 4096 bytes of texels and 64 of padding. Code that stepped by the width instead of
  // the pitch would drift into the padding.
  renderer.pitch_ = 4 * width + 64;
  const struct Case {
    const char* what;
    int outliers;  // pure black and pure white texels each
    float black, white;
  } cases[] = {{"uniform", 0, 128, 128}, {"under 1%", 50, 128, 128}, {"over 1%", 8000, 0, 255}};
  // One percent of the 786432 texels is about 7864. The 8000 outliers are written straight through
  // the padding, 1040 texels to a pitch, so 7 * 1024 + 720 = 7888 fall inside the image, just over
  // that share. Keep this in mind when changing the count or the pitch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The padding keeps the value 7, so a padding texel counted by mistake would go to bin 7 and
    // the sum checked below would fall short.
    renderer.texels.assign(static_cast<size_t>(renderer.pitch_) * height, 7);
    for (int y = 0; y < height; ++y)
      std::memset(renderer.texels.data() + static_cast<size_t>(y) * renderer.pitch_, 128, 4 * width);
    for (int i = 0; i < c.outliers; ++i) {
      std::memset(renderer.texels.data() + 4 * i, 0, 4);
      std::memset(renderer.texels.data() + static_cast<size_t>(renderer.pitch_) * 700 + 4 * i, 255, 4);
    }
    int red[256] = {}, green[256] = {}, blue[256] = {};
    effects.BuildHistogram(red, green, blue);
    EXPECT_EQ(red[128] + red[0] + red[255], width * height);
    // -1 is no possible level, so an output left unwritten would show.
    CVector black(-1, -1, -1), white(-1, -1, -1);
    effects.ComputeLevels(red, green, blue, &black, &white);
    EXPECT_EQ(black.x, c.black);
    EXPECT_EQ(black.z, c.black);
    EXPECT_EQ(white.y, c.white);
  }
  // No counts: the levels stay.
  int none[256] = {};
  CVector black(3, 3, 3), white(9, 9, 9);
  effects.ComputeLevels(none, none, none, &black, &white);
  EXPECT_EQ(black.x, 3.0f);
  EXPECT_EQ(white.x, 9.0f);
}

TEST_F(PostEffectsTest, MotionBlurNeedsAnAlphaAndItsHistory) {
  {
    // Built while g_motionBlur is off, so even a nonzero alpha leads to no call on the renderer.
    PostEffects without;
    renderer.calls.clear();
    without.RenderMotionBlur(200);
    EXPECT_TRUE(renderer.calls.empty());
  }
  // Set before the effects are constructed, because the history texture is expected to exist as
  // soon as they are.
  cfg.g_motionBlur.SetFromText("yes", true);
  PostEffects effects;
  const int history = effects.GetMotionHistory();
  ASSERT_GE(history, 0);
  renderer.calls.clear();
  effects.RenderMotionBlur(0);
  EXPECT_TRUE(renderer.calls.empty());
  effects.RenderMotionBlur(128);
  ASSERT_FALSE(renderer.calls.empty());
  // The blur ends by copying the frame into the history texture, which gives the next blur its
  // earlier image.
  EXPECT_EQ(renderer.calls.back(), "Copy " + std::to_string(history));
}

TEST_F(PostEffectsTest, AFlashAtTheScreenCentreHasProjPosZero) {
  PostEffects effects;
  renderer.calls.clear();
  // Pixels map to -1..1 with y pointing up: x = 2 * 512 / 1024 - 1 = 0 and y = 1 - 2 * 384 / 768 =
  // 0. The top left corner (0, 0) becomes (-1, 1), as the second flash shows.
  effects.RenderFlash(CVector(512, 384, 10), CVector(1, 0.5f, 0));
  EXPECT_EQ(renderer.Count("Quad 1"), 1);
  FakeShader* flash = renderer.Find("post_flash_ps20.ps");
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->vectors["projPos"], (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(flash->vectors["flashColor"], (std::vector<float>{1, 0.5f, 0, 1}));
  effects.RenderFlash(CVector(0, 0, 10), CVector(1, 1, 1));
  EXPECT_EQ(flash->vectors["projPos"], (std::vector<float>{-1, 1, 0, 0}));
}

TEST_F(PostEffectsTest, PassesWithoutTheirTargetsOrShadersAreSkipped) {
  cfg.r_enableFFP.SetFromText("yes", true);
  // Must come before the constructor, so that shaders asked for there fail to load as well.
  renderer.shaders = false;
  PostEffects effects;
  effects.BeginFrame();
  renderer.calls.clear();
  cfg.g_glow.SetFromText("3", true);
  effects.RenderGlow();
  effects.RenderBloom();
  effects.RenderRefraction();
  effects.RenderColorCorrection();
  effects.RenderBlackAndWhite(0.5f);
  effects.RenderFlash(CVector(1, 2, 3), CVector(1, 1, 1));
  effects.RenderFade(0.5f);
  effects.RenderMotionBlur(100);
  EXPECT_EQ(renderer.Count("Quad"), 0);
  EXPECT_EQ(renderer.Count("Target"), 0);
  EXPECT_EQ(renderer.Count("Copy"), 0);
}

TEST_F(PostEffectsTest, TheScriptClassSetsTheCorrectionVectors) {
  lua_State* L = tln::ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  PostEffects effects;
  tln_test::SetGlobalObject(L, "pe", &effects);
  // The number 5 stands where a vector is expected: the call still succeeds and the white level
  // becomes zero rather than keeping its old value.
  EXPECT_EQ(tln_test::EvalAllOn(L, "pe:SetColorCorrectionParams(CVector(1, 2, 3), 5, CVector(0.5, 0.5, 0.5))"), "");
  EXPECT_EQ(effects.GetInBlack().y, 2.0f);
  EXPECT_EQ(effects.GetInWhite().x, 0.0f);
  EXPECT_EQ(effects.GetInWhite().z, 0.0f);
  EXPECT_EQ(effects.GetGamma().x, 0.5f);
  tln_test::EvalAllOn(L, "pe:SetColorCorrectionInWhite(CVector(7, 8, 9)) pe:SetColorCorrectionGamma('x')");
  EXPECT_EQ(effects.GetInWhite().y, 8.0f);
  EXPECT_EQ(effects.GetGamma().x, 0.0f);
  // Called with a dot, so 3 takes the place of the object. Unlike a wrong vector argument, a wrong
  // object is an error, and its text names the class and the method.
  const std::string error = tln_test::EvalAllOn(L, "pe.SetColorCorrectionInBlack(3, CVector(1, 1, 1))");
  EXPECT_NE(error.find("PostEffects expected"), std::string::npos) << error;
  EXPECT_NE(error.find("SetColorCorrectionInBlack"), std::string::npos) << error;
  // The script state outlives this test, so the global is cleared before the effects object it
  // points to goes out of scope.
  tln_test::SetGlobalObject(L, "pe", nullptr);
}

TEST_F(PostEffectsTest, TheMistsRandomFactorsStayWithinZeroAndOne) {
  game::LoadMistShaders();
  {
    // The inner block ends the mist before ReleaseMistShaders runs, and the recorded shader is
    // read inside it while it is still alive.
    game::MistOfWar mist;
    mist.SetIntensity(0.8f);
    // A fixed seed makes the 200 draws the same on every run.
    tln::SRand(12345);
    renderer.calls.clear();
    for (int i = 0; i < 200; ++i) mist.Render(0.5f);
    EXPECT_EQ(renderer.Count("Quad 1"), 200);
    FakeShader* ps = renderer.Find("post_mistofwar_ps11.ps");
    ASSERT_NE(ps, nullptr);
    for (const char* name : {"randFactorX", "randFactorY"}) {
      ASSERT_EQ(ps->floats[name].size(), 200u) << name;
      for (float f : ps->floats[name]) {
        EXPECT_GE(f, 0.0f) << name;
        EXPECT_LE(f, 1.0f) << name;
      }
    }
    // The intensity is multiplied by the value given to Render: 0.8 * 0.5 = 0.4.
    EXPECT_FLOAT_EQ(ps->floats["mistIntensity"].at(0), 0.4f);
  }
  game::ReleaseMistShaders();
}

}  // namespace
