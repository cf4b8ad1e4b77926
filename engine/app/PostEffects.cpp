/*
 * Makes the textures and shaders for a chain of full-screen effects and draws the effects between
 * BeginFrame and EndFrame, which push and pop the render states around them. Passes that sample
 * the frame call Refresh, which copies the back buffer into m_sceneCopy; a handle of -1 or a null
 * shader makes the pass that needs it return early or take a simpler path. Glow and bloom share
 * m_blurTarget and Blur, so neither can rely on what the other left there. The colour correction
 * levels arrive through setters, which Lua scripts reach through the class table at the end.
 */
#include "engine/app/PostEffects.h"

#include <algorithm>
#include <cmath>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneHost.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

constexpr const char* kFolder = "%data_engine%/shaders/postprocess/";
// The blur and history textures have fixed sides, so a change of the back buffer size leaves them
// alone.
constexpr int kBlurSide = 256;
constexpr int kHistorySide = 512;
constexpr int kFormatLockable = 7;
// The renderer's stage operations the passes draw with: off, the texture alone, the texture
// factor alone.
constexpr int kStageOff = 0;
constexpr int kStageTexture = 2;
constexpr int kStageFactor = 29;

// Null until the kernel and its configuration exist; the readers below then give false or the
// caller's fallback.
EngineConfig* Cfg() { return g_Kernel && g_Kernel->m_engineCfg ? &g_Kernel->GetEngineCfg() : nullptr; }
bool CfgBool(CVar EngineConfig::*var) {
  EngineConfig* cfg = Cfg();
  return cfg && (cfg->*var).GetBool();
}
int CfgInt(CVar EngineConfig::*var, int fallback) {
  EngineConfig* cfg = Cfg();
  return cfg ? (cfg->*var).GetInt() : fallback;
}
float CfgFloat(CVar EngineConfig::*var, float fallback) {
  EngineConfig* cfg = Cfg();
  return cfg ? (cfg->*var).GetFloat() : fallback;
}
// A negative g_glow counts as 0.
int GlowLevel() { return std::max(CfgInt(&EngineConfig::g_glow, 0), 0); }

// Gives -1 on failure, the same value the members start with, so the passes need one test (below
// 0) for both "not made" and "failed".
int Target(IRenderer* r, int width, int height, bool pointSampled) {
  int handle = -1;
  if (!r || !r->CreateTexture(&handle, CStr(), width, height, 0, 0)) return -1;
  r->SetTextureState(&handle, 3, 3);
  r->SetTextureState(&handle, 4, 3);
  r->SetTextureState(&handle, 0, pointSampled ? 1 : 2);
  return handle;
}
// The handle goes back to -1 even without a renderer, so a second call does nothing.
void Release(IRenderer* r, int& handle) {
  if (r && handle >= 0) r->ReleaseTexture(&handle);
  handle = -1;
}
void Release(IRendererShader*& shader) {
  if (shader) shader->Release();
  shader = nullptr;
}
// Sets one register of four floats; the components a caller leaves out are sent as 0, not left at
// their earlier values.
void Constant(IRenderer* r, bool vertex, int k, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f) {
  const float v[4] = {x, y, z, w};
  if (vertex) {
    r->SetVertexShaderConstants(k, v, 1);
  } else {
    r->SetPixelShaderConstants(k, v, 1);
  }
}
// The configured size, not the back buffer size held in m_width and m_height; 1024 by 768 stands
// in when there is no configuration.
float ScreenWidth() { return static_cast<float>(CfgInt(&EngineConfig::r_width, 1024)); }
float ScreenHeight() { return static_cast<float>(CfgInt(&EngineConfig::r_height, 768)); }
void Bind(IRendererShader* a, IRendererShader* b) {
  a->Bind();
  b->Bind();
}

}  // namespace

// Pushes onto two stacks, so each call needs one PopPassState, which unwinds them in the opposite
// order.
void PushPassState(IRenderer* renderer, int mode) {
  renderer->PushRenderState(mode);
  renderer->PushBlendMode(mode);
}

void PopPassState(IRenderer* renderer) {
  renderer->PopBlendMode();
  renderer->PopRenderState();
}

PostEffects::PostEffects() {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  // Must come before CreateScreenTextures, which sizes its textures from m_width and m_height.
  r->GetBackBufferSize(&m_width, &m_height);
  const bool ffp = CfgBool(&EngineConfig::r_enableFFP);
  if (!ffp) CreateScreenTextures();
  if (CfgBool(&EngineConfig::g_motionBlur)) m_motionHistory = Target(r, kHistorySide, kHistorySide, false);
  // The blur targets need both settings: with g_glow at 3 and g_bloom off they stay -1, and
  // RenderGlow then adds its target unblurred.
  if (GlowLevel() > 1 && CfgBool(&EngineConfig::g_bloom)) {
    for (int& t : m_blurTarget) t = Target(r, kBlurSide, kBlurSide, false);
  }
  if (r->HasCapability(IRenderer::kCapabilityPostShaders)) {
    m_downsampleVS = Shader("post_downsample_ps20.vs", "VS_Downsample", 1);
    m_downsamplePS = Shader("post_downsample_ps20.ps", "PS_Downsample", 6);
    m_blurVS = Shader("post_blur_ps20.vs", "VS_Blur", 1);
    m_blurPS = Shader("post_blur_ps20.ps", "PS_Blur7", 6);
    m_compositeVS = Shader("post_composite_ps20.vs", "VS_Quad", 1);
    m_compositePS = Shader("post_composite_ps20.ps", "PS_Comp", 6);
  }
  // In fixed-function mode neither the screen-sized textures nor these shaders are made. Glow
  // level 1 and motion blur can still run, as they use none of them.
  if (!ffp) {
    m_quadVS = Shader("post_bw_ps11.vs", "VS_Quad", 0);
    m_blackWhitePS = r->LoadAssembledShader(CStr(kFolder) + CStr("post_bw_ps11.asm"), 1);
    m_flashPS = Shader("post_flash_ps20.ps", "PS_Flash", 6);
    m_fadePS = Shader("post_fade_ps20.ps", "PS_Flash", 6);
    m_colorCorrectionPS = Shader("post_color_correction_ps20.ps", "PS_ColorCorrection", 6);
  }
}

PostEffects::~PostEffects() {
  IRenderer* r = CurrentRenderer();
  ReleaseScreenTextures();
  Release(r, m_motionHistory);
  for (int& t : m_blurTarget) Release(r, t);
  for (IRendererShader** s : {&m_downsampleVS, &m_downsamplePS, &m_blurVS, &m_blurPS, &m_compositeVS, &m_compositePS,
                              &m_quadVS, &m_blackWhitePS, &m_flashPS, &m_fadePS, &m_colorCorrectionPS})
    Release(*s);
}

IRendererShader* PostEffects::Shader(const char* file, const char* entry, int kind) {
  IRenderer* r = CurrentRenderer();
  return r ? r->LoadShader(CStr(kFolder) + CStr(file), CStr(entry), kind) : nullptr;
}

// Overwrites both handles without releasing them, so on a resize ReleaseScreenTextures has to run
// first.
void PostEffects::CreateScreenTextures() {
  IRenderer* r = CurrentRenderer();
  m_sceneCopy = Target(r, m_width, m_height, true);
  m_glowTarget = Target(r, m_width, m_height, false);
}

// The histogram texture goes too because it was made at the old size; BuildHistogram makes a new
// one when it is next called.
void PostEffects::ReleaseScreenTextures() {
  IRenderer* r = CurrentRenderer();
  Release(r, m_sceneCopy);
  Release(r, m_glowTarget);
  Release(r, m_histogramTexture);
}

// Leaves m_sceneStale set after the copy, so two passes in a row each get a copy that includes
// what the earlier one drew.
void PostEffects::Refresh() {
  IRenderer* r = CurrentRenderer();
  if (r && m_sceneStale && m_sceneCopy >= 0) r->CopyBackBuffer(&m_sceneCopy);
}

// The cull, depth, render and blend states pushed here are popped in EndFrame. Both return early
// without a renderer, which keeps the stacks level.
void PostEffects::BeginFrame() {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  r->PushCullMode(0);
  r->PushDepthMode(0);
  PushPassState(r, 0);
  r->SetAlphaRef(0);
  r->SetTextureStageOp(0, IRenderer::kChannelColour, kStageTexture);
  r->SetTextureStageOp(0, IRenderer::kChannelAlpha, kStageTexture);
  r->DisableStage(1);
  int width = 0, height = 0;
  r->GetBackBufferSize(&width, &height);
  // A resize is noticed here, before any pass of the frame uses the textures. The new size is
  // stored between release and creation because creation reads it.
  if (width != m_width || height != m_height) {
    ReleaseScreenTextures();
    m_width = width;
    m_height = height;
    if (!CfgBool(&EngineConfig::r_enableFFP)) CreateScreenTextures();
  }
  // Set from the first frame on: each pass that samples the scene copies the frame first.
  m_sceneStale = true;
}

void PostEffects::EndFrame() {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  r->PopCullMode();
  r->PopDepthMode();
  PopPassState(r);
  r->SetAlphaRef(0);
  r->DisableStage(0);
}

// Alternates between the two targets, each draw reading what the one before wrote. With passes 1,
// source goes to targetA with direction (1, 0), then targetA to targetB with (0, 1). With passes 2
// the result goes through targetA and targetB once more. The number of draws is even, so the last
// one is aimed at targetB; with passes 0 nothing is drawn and targetB keeps its old contents.
void PostEffects::Blur(int source, int targetA, int targetB, int passes) {
  IRenderer* r = CurrentRenderer();
  if (!r || source < 0 || targetA < 0 || targetB < 0 || !m_blurVS || !m_blurPS) return;
  // The clamp bounds the cost at 20 draws and turns a negative count into none.
  const int draws = 2 * std::clamp(passes, 0, 10);
  int previous = source;
  for (int k = 0; k < draws; ++k) {
    const int target = k % 2 == 0 ? targetA : targetB;
    if (!r->SetRenderTarget(&target, 2)) continue;
    r->SetTexture(0, &previous, -1.0);
    Bind(m_blurVS, m_blurPS);
    if (k % 2 == 0) {
      Constant(r, true, 0, 1.0f, 0.0f);
    } else {
      Constant(r, true, 0, 0.0f, 1.0f);
    }
    Constant(r, true, 1, ScreenWidth(), ScreenHeight());
    r->DrawScreenQuad(1);
    r->RestoreRenderTarget();
    previous = target;
  }
}

// Draws into whichever target is current, which lets RenderGlow use it for the frame and for
// m_glowTarget. It does not test the renderer, so the caller must have done so.
void PostEffects::DrawGlowing() {
  IRenderer* r = CurrentRenderer();
  r->SetDrawState(2, 0);
  r->SetBlendMode(16);
  r->SetAlphaRef(0);
  if (DataServer* models = GetSceneDataServer(kModelsServerPosition)) models->RenderPass(0);
  if (DataServer* particles = GetSceneDataServer(kParticlesServerPosition)) particles->RenderPass(1);
}

// The level picks the method: 0 draws nothing, 1 adds the glowing objects straight to the frame,
// and 2 or more gathers them in m_glowTarget and blurs that g - 1 times. At g_glow 3 this is 2
// passes, or 4 draws.
void PostEffects::RenderGlow() {
  IRenderer* r = CurrentRenderer();
  const int g = GlowLevel();
  if (!r || g <= 0) return;
  if (g == 1) {
    DrawGlowing();
    return;
  }
  // Without its target the glow has nowhere to gather: the pass is skipped.
  if (m_glowTarget < 0) return;
  Refresh();
  if (!r->SetRenderTarget(&m_glowTarget, 3)) return;
  // Opaque black is the neutral start for additive drawing: where nothing glows, the final quad
  // adds 0 and the frame keeps its colour.
  r->Clear(1, 0xff000000u);
  DrawGlowing();
  r->RestoreRenderTarget();
  // Undoes the states DrawGlowing set, so that the blur draws overwrite their targets instead of
  // adding to them.
  r->SetAlphaTest(0);
  r->SetBlendMode(0);
  r->SetAlphaRef(0);
  r->SetDrawState(0, 0);
  int result = m_glowTarget;
  // When the blur cannot run, result stays the sharp glow target and is still added to the frame.
  if (g > 1 && m_blurTarget[0] >= 0 && m_blurTarget[1] >= 0 && m_blurVS && m_blurPS) {
    Blur(m_glowTarget, m_blurTarget[0], m_blurTarget[1], g - 1);
    result = m_blurTarget[1];
  }
  r->SetBlendMode(16);
  r->SetStageParams(0, 0, 0);
  r->SetTexture(0, &result, -1.0);
  // The target's texels added as they are (the quad's own colour is white).
  r->SetTextureStageOp(0, IRenderer::kChannelColour, kStageTexture);
  r->SetTextureStageOp(0, IRenderer::kChannelAlpha, kStageTexture);
  r->SetTextureStageOp(1, IRenderer::kChannelColour, kStageOff);
  r->SetTextureStageOp(1, IRenderer::kChannelAlpha, kStageOff);
  r->DrawScreenQuad(0);
  r->SetBlendMode(0);
  m_sceneStale = true;
}

// The particles read the frame from texture stage 1 while they draw into the back buffer, so they
// need a separate copy of it. That copy is taken once, before the pass, so these particles do not
// see one another in it.
void PostEffects::RenderRefraction() {
  IRenderer* r = CurrentRenderer();
  if (!r || m_sceneCopy < 0) return;
  Refresh();
  r->SetTexture(1, &m_sceneCopy, -1.0);
  if (DataServer* particles = GetSceneDataServer(kParticlesServerPosition)) particles->RenderPass(0);
  m_sceneStale = true;
}

// Runs in three steps: the scene copy is shrunk into blur target 0, blurred through target 1 into
// target 2, then combined with the scene copy in one opaque quad that replaces the frame. The
// targets are tested first, so a missing one leaves the frame untouched.
void PostEffects::RenderBloom() {
  IRenderer* r = CurrentRenderer();
  if (!r || m_sceneCopy < 0 || m_blurTarget[0] < 0 || m_blurTarget[1] < 0 || m_blurTarget[2] < 0 || !m_downsampleVS ||
      !m_downsamplePS || !m_compositeVS || !m_compositePS)
    return;
  Refresh();
  r->SetAlphaRef(0);
  r->SetBlendMode(0);
  if (!r->SetRenderTarget(&m_blurTarget[0], 0)) return;
  r->Clear(3, 0);
  Bind(m_downsampleVS, m_downsamplePS);
  Constant(r, true, 0, 0.25f);
  Constant(r, true, 1, ScreenWidth(), ScreenHeight());
  Constant(r, false, 0, 0.9f);
  r->SetTexture(0, &m_sceneCopy, -1.0);
  r->DrawScreenQuad(1);
  r->RestoreRenderTarget();
  Blur(m_blurTarget[0], m_blurTarget[1], m_blurTarget[2], 1);
  // Blur leaves its own shader pair bound, so the composite pair has to be bound after it and
  // before the constants and the draw.
  Bind(m_compositeVS, m_compositePS);
  Constant(r, true, 0, 0.25f);
  Constant(r, true, 1, ScreenWidth(), ScreenHeight());
  // The weights come from the configuration; 0.7 and 0.4 serve only when there is none.
  Constant(r, false, 0, CfgFloat(&EngineConfig::g_bloomOrigTerm, 0.7f));
  Constant(r, false, 1, CfgFloat(&EngineConfig::g_bloomBlurTerm, 0.4f));
  Constant(r, false, 2, 0.5f);
  r->SetTexture(0, &m_sceneCopy, -1.0);
  r->SetTexture(1, &m_blurTarget[2], -1.0);
  r->DrawScreenQuad(1);
  m_sceneStale = true;
}

// Each texel adds one to each array, so a full count adds width times height to each. The arrays
// must hold 256 entries, one per byte value, and the caller clears them when it wants a single
// frame's counts.
void PostEffects::BuildHistogram(int* red, int* green, int* blue) {
  IRenderer* r = CurrentRenderer();
  if (!r || !red || !green || !blue) return;
  if (m_histogramTexture < 0) {
    if (!r->CreateTexture(&m_histogramTexture, CStr(), m_width, m_height, kFormatLockable, 0)) {
      // Resetting the handle lets the next call try the creation again.
      m_histogramTexture = -1;
      return;
    }
    r->SetTextureState(&m_histogramTexture, 0, 1);
  }
  r->CopyBackBuffer(&m_histogramTexture);
  int pitch = 0;
  const auto* texels = static_cast<const uint8_t*>(r->LockTexture(&m_histogramTexture, IRenderer::kLockRead, &pitch));
  if (!texels) return;
  int width = m_width, height = m_height;
  // The texture's own size bounds the loops, as it need not equal the size asked for.
  r->GetTextureSize(&m_histogramTexture, &width, &height);
  // Rows at the pitch the lock gives; texels of blue, green, red, alpha.
  if (pitch >= 4 * width) {
    for (int y = 0; y < height; ++y) {
      // A row can be longer than its texels: at width 1000 they take 4000 bytes, and with a pitch
      // of 4096 the last 96 bytes are skipped.
      const uint8_t* row = texels + static_cast<size_t>(y) * static_cast<size_t>(pitch);
      for (int x = 0; x < width; ++x) {
        ++blue[row[4 * x]];
        ++green[row[4 * x + 1]];
        ++red[row[4 * x + 2]];
      }
    }
  }
  r->UnlockTexture(&m_histogramTexture);
}

// Uses the largest of the three channels at each level and writes one level to all three
// components. With a peak of 20000, a level needs more than 200 counts: if 12 is the first such
// level and 240 the last, black becomes (12, 12, 12) and white (240, 240, 240). The results go to
// the caller only; m_inBlack and m_inWhite change through the setters.
void PostEffects::ComputeLevels(const int* red, const int* green, const int* blue, CVector* black, CVector* white) {
  if (!red || !green || !blue || !black || !white) return;
  int peak = 0;
  for (int i = 0; i < kLevels; ++i) peak = std::max({peak, red[i], green[i], blue[i]});
  // Empty counts stop here, which also keeps the division below from having a zero divisor.
  if (peak <= 0) return;
  int first = -1, last = -1;
  for (int i = 0; i < kLevels; ++i) {
    const int m = std::max({red[i], green[i], blue[i]});
    if (static_cast<double>(m) / peak > 0.01) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return;
  *black = CVector(static_cast<float>(first), static_cast<float>(first), static_cast<float>(first));
  *white = CVector(static_cast<float>(last), static_cast<float>(last), static_cast<float>(last));
}

// Levels are sent on the 0 to 255 scale that ComputeLevels produces, with gamma as a plain factor
// per channel. The pass state is pushed around the quad so the blending set before it returns
// afterwards.
void PostEffects::RenderColorCorrection() {
  IRenderer* r = CurrentRenderer();
  if (!r || m_sceneCopy < 0 || !m_quadVS || !m_colorCorrectionPS) return;
  Refresh();
  Bind(m_quadVS, m_colorCorrectionPS);
  Constant(r, false, 0, m_inBlack.x, m_inBlack.y, m_inBlack.z, 1.0f);
  Constant(r, false, 1, m_inWhite.x, m_inWhite.y, m_inWhite.z, 1.0f);
  Constant(r, false, 2, m_gamma.x, m_gamma.y, m_gamma.z, 1.0f);
  r->SetTexture(0, &m_sceneCopy, -1.0);
  PushPassState(r, 0);
  r->PushCullMode(0);
  r->DrawScreenQuad(1);
  PopPassState(r);
  r->PopCullMode();
  m_sceneStale = true;
}

void PostEffects::RenderBlackAndWhite(float amount) {
  IRenderer* r = CurrentRenderer();
  if (!r || m_sceneCopy < 0 || !m_quadVS || !m_blackWhitePS) return;
  Refresh();
  r->SetTexture(0, &m_sceneCopy, -1.0);
  Constant(r, false, 0, amount, amount, amount, 0.0f);
  Bind(m_quadVS, m_blackWhitePS);
  r->DrawScreenQuad(1);
  m_sceneStale = true;
}

// Each frame keeps a share of the history, so older images fade step by step. At alpha 128 about
// half of the result is history: the previous frame weighs about a half, the one before it about a
// quarter.
void PostEffects::RenderMotionBlur(uint8_t alpha) {
  IRenderer* r = CurrentRenderer();
  // Without its history there is nothing to lay over the frame.
  if (!r || alpha == 0 || m_motionHistory < 0) return;
  r->SetBlendMode(2);
  r->SetTexture(0, &m_motionHistory, -1.0);
  // The history's colour over the frame by the factor's alpha.
  r->SetTextureStageOp(0, IRenderer::kChannelColour, kStageTexture);
  r->SetTextureStageOp(0, IRenderer::kChannelAlpha, kStageFactor);
  r->DisableStage(1);
  // The alpha goes in the top byte above white: 128 gives 0x80ffffff.
  r->SetTextureFactor((static_cast<unsigned>(alpha) << 24) | 0xffffffu, 0);
  if (g_App) g_App->DrawRect2D(0.0f, 0.0f, 0.0f, 0.0f, 1024.0f, 768.0f, 1.0f, 1.0f, 0xffffffffu);
  r->SetBlendMode(0);
  m_sceneStale = true;
  // Copied after the blend, so the history holds the accumulated image and not just the newest
  // frame.
  r->CopyBackBuffer(&m_motionHistory);
}

// Turns the projected pixel into the -1 to 1 range of the screen, with y flipped because pixel
// rows count downwards. On a 1024 by 768 buffer, pixel (768, 192) gives x 0.75 and y 0.25, hence
// (0.5, 0.5). The size test at the top guards these divisions.
void PostEffects::RenderFlash(const CVector& worldPosition, const CVector& colour) {
  IRenderer* r = CurrentRenderer();
  if (!r || !m_quadVS || !m_flashPS || m_width <= 0 || m_height <= 0) return;
  Bind(m_quadVS, m_flashPS);
  const CVector s = r->ProjectPoint(worldPosition - r->GetCameraPosition());
  const float x = s.x / static_cast<float>(m_width);
  const float y = s.y / static_cast<float>(m_height);
  const float flash[4] = {colour.x, colour.y, colour.z, 1.0f};
  const float projected[4] = {2.0f * x - 1.0f, 1.0f - 2.0f * y, 0.0f, 0.0f};
  m_flashPS->SetVector(m_flashPS->GetParameter("flashColor"), flash);
  m_flashPS->SetVector(m_flashPS->GetParameter("projPos"), projected);
  r->SetBlendMode(16);
  r->DrawScreenQuad(1);
}

// Needs no scene copy, because alpha blending does the mixing: alpha 0.25 leaves three quarters of
// the frame's brightness.
void PostEffects::RenderFade(float alpha) {
  IRenderer* r = CurrentRenderer();
  if (!r || !m_quadVS || !m_fadePS) return;
  Bind(m_quadVS, m_fadePS);
  const float colour[4] = {0.0f, 0.0f, 0.0f, alpha};
  m_fadePS->SetVector(m_fadePS->GetParameter("fadeColor"), colour);
  PushPassState(r, 2);
  r->PushCullMode(0);
  r->DrawScreenQuad(1);
  PopPassState(r);
  r->PopCullMode();
}

// ---- the script class "PostEffects" ----

namespace {

// luaL_typerror raises a Lua error and does not return, so the rows can use the result without a
// null test.
PostEffects* Self(lua_State* L) {
  auto* effects = static_cast<PostEffects*>(GetScriptObject(L, 1, &PostEffects::StaticClass()));
  if (!effects) luaL_typerror(L, 1, "PostEffects");
  return effects;
}
// A vector argument that is no CVector value is (0, 0, 0).
CVector Vec(lua_State* L, int index) { return bind::Arg<CVector>::Get(L, index); }

int RowSetGamma(lua_State* L) {
  Self(L)->SetGamma(Vec(L, 2));
  return 0;
}
int RowSetInBlack(lua_State* L) {
  Self(L)->SetInBlack(Vec(L, 2));
  return 0;
}
int RowSetInWhite(lua_State* L) {
  Self(L)->SetInWhite(Vec(L, 2));
  return 0;
}
int RowSetParams(lua_State* L) {
  Self(L)->SetColorCorrection(Vec(L, 2), Vec(L, 3), Vec(L, 4));
  return 0;
}

// Given to the class as a function address, which is a constant, so the constinit class object
// below does not depend on start-up order.
const Class* ParentOfPostEffects() { return &IScriptable::StaticClass(); }

// The row of nulls ends the table, so new rows go before it.
constinit const ScriptEntry kPostEffectsEntries[] = {
    {"SetColorCorrectionGamma", 0, &RowSetGamma, nullptr, "", "CVector inGamma", ""},
    {"SetColorCorrectionInBlack", 0, &RowSetInBlack, nullptr, "", "CVector inBlack", ""},
    {"SetColorCorrectionInWhite", 0, &RowSetInWhite, nullptr, "", "CVector inWhite", ""},
    {"SetColorCorrectionParams", 0, &RowSetParams, nullptr, "", "CVector inBlack, CVector inWhite, CVector inGamma", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

constinit Class g_classPostEffects =
    MakeClass("PostEffects", sizeof(PostEffects), nullptr, &ParentOfPostEffects, kPostEffectsEntries);

}  // namespace tln
