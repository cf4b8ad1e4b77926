// The game's rendering pass and its timed effects: slow motion, the flash, the mist factor,
// the physics debug reach and the map-start fader.
#include "game/FrameEffects.h"

#include <cstdio>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/app/PostEffects.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "game/Talon3d.h"
#include "physics/IPhysicEngine.h"
#include "render/IRenderer.h"
#include "core/random.h"
#include "engine/core/RendererReach.h"

namespace game {

namespace {

// The map's fixed point the mist gathers around, and the reach of its factor.
const CVector kMistCentre(700.0f, 300.0f, 700.0f);
constexpr float kMistReach = 300.0f;

tln::EngineConfig* Cfg() { return g_Kernel ? &g_Kernel->GetEngineCfg() : nullptr; }
// Takes a pointer to member so that a caller can name the variable without holding the config.
// Without a kernel the switch reads as off.
bool On(tln::CVar tln::EngineConfig::*var) {
  tln::EngineConfig* cfg = Cfg();
  return cfg && (cfg->*var).GetBool();
}
tln::cmn::Timer* Timer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }

// The smoothed colour-correction levels, kept for the life of the process.
CVector g_inBlack(0.0f, 0.0f, 0.0f);
// Black starts at 0 and white at 255, the full range, and RunPostEffects draws both towards the
// measured levels.
CVector g_inWhite(255.0f, 255.0f, 255.0f);

}  // namespace

// Runs a ramp in, a hold and a ramp out, with k as the share of normal speed. With startDuration
// 1, duration 2, timeScale 0.2 and maxBlur 0.8, elapsed 0.5 gives k 0.5, scale 0.6 and blur 0.4;
// at 2 the scale holds at 0.2; at 3.5 it is back to 0.6; from 4 on the effect is over.
SlowMotion::Step SlowMotion::Advance(float realSec) {
  elapsed += realSec;
  const float e = elapsed;
  const float d = duration;
  const float t = startDuration;
  // The bounds are strict, but an elapsed time exactly on either one gives k 0 below and so the
  // same scale and blur.
  if (t < e && e < t + d) {
    currentBlur = maxBlur;
    return {false, timeScale};
  }
  if (e >= 2.0f * t + d) {
    currentBlur = savedBlur;
    return {true, 1.0f};
  }
  float k = 1.0f;
  // With startDuration 0 the division is skipped. A positive duration then gets here only at
  // elapsed 0, where k 1 means normal speed and no blur.
  if (t != 0.0f) k = e < t + d ? (t - e) / t : (e - t - d) / t;
  currentBlur = (1.0f - k) * maxBlur;
  return {false, timeScale + k * (1.0f - timeScale)};
}

void Flash::Advance(float dtSec) {
  if (!active) return;
  elapsed += dtSec;
  // Fade in, hold and fade out together: entryTime 0.5 and time 1 keep the flash active until
  // elapsed passes 2.
  if (elapsed > 2.0f * entryTime + time) active = false;
}

// The weight s falls from 1 to 0 during the entry, stays 0 through the hold and climbs again
// afterwards. It is both the grey mixed in and the share of that grey, so s 1 gives white and s 0
// the plain colour. With entryTime 0.5 and elapsed 0.25, s is 0.5 and a component of 0.2 becomes
// 0.35. An entryTime of 0 leaves the plain colour throughout.
CVector Flash::DrawnColour() const {
  const float e = elapsed;
  const float E = entryTime;
  const float F = time;
  float s = 0.0f;
  if (E != 0.0f) {
    if (e <= E) {
      s = (E - e) / E;
    } else if (e >= E + F) {
      s = (e - E - F) / E;
    }
  }
  return colour + (CVector(s, s, s) - colour) * s;
}

// No mist within half the reach, full mist beyond the reach and a straight ramp between: at 225
// units d is 0.75 and the factor 0.5.
float MistFactor(const CVector& camera) {
  const float d = (kMistCentre - camera).Length() / kMistReach;
  if (d > 1.0f) return 1.0f;
  if (d >= 0.5f) return 2.0f * d - 1.0f;
  return 0.0f;
}

bool WithinDebugReach(const CVector& camera, const CVector& point, float reach) {
  // Comparing squares avoids a root; a point exactly at the reach is left out.
  return (point - camera).LengthSq() < reach * reach;
}

// Returns the opacity of the black cover. With s 100, blackFrames 10 and fadeFrames 20 it is 1 up
// to frame 110, 0.5 at frame 120, and 0 at frame 130, where ends is set.
float FaderAlpha(int f, int s, int blackFrames, int fadeFrames, bool* ends) {
  *ends = false;
  float level = 1.0f;
  // The start frame is drawn black too: the frame step records the start in the frame whose
  // hook then runs, which would otherwise end the fader before it showed.
  if (f <= s + blackFrames) {
    level = 0.0f;
  } else if (f < s + blackFrames + fadeFrames) {
    // The divisor cannot be 0 here: with fadeFrames 0 no frame lies past the black period and
    // before the end.
    level = static_cast<float>(f - s - blackFrames) / static_cast<float>(fadeFrames);
  } else {
    *ends = true;
  }
  return 1.0f - level;
}

// ---- the application's side ------------------------------------------------------------------

void CTalon3d::StartSlowMo(float duration, float startDuration, float maxBlur, float timeScale) {
  // A call during a running effect is ignored, so its elapsed time and parameters survive.
  if (g_GameState == GS_SLOWMO) return;
  m_slowMo.duration = duration;
  m_slowMo.startDuration = startDuration;
  m_slowMo.maxBlur = maxBlur;
  m_slowMo.timeScale = timeScale;
  tln::EngineConfig* cfg = Cfg();
  m_slowMo.savedBlur = cfg ? cfg->g_motionBlurAlpha.GetFloat() : 0.0f;
  m_slowMo.elapsed = 0.0f;
  g_GameState = GS_SLOWMO;
  // Frames drawn before the first advance use the configured blur.
  m_slowMo.currentBlur = m_slowMo.savedBlur;
}

void CTalon3d::UpdateSlowMo() {
  tln::cmn::Timer* timer = Timer();
  // Unscaled time is needed because the effect itself slows the timer: scaled time would stretch
  // its own duration. The timer's milliseconds become seconds.
  AdvanceSlowMo(timer ? static_cast<float>(timer->GetLastFrameTimeUnscaled() / 1000.0) : 0.0f);
}

void CTalon3d::AdvanceSlowMo(float realSec) {
  // While paused the effect neither ages nor touches the time scale.
  if (m_paused) return;
  const SlowMotion::Step step = m_slowMo.Advance(realSec);
  if (step.over) g_GameState = GS_GAME;
  // On the ending step the scale is 1, so this same call also restores normal speed. g_GameState
  // is not tested here, so a call outside slow motion would still set the timer.
  if (tln::cmn::Timer* timer = Timer()) timer->SetTimeScale(step.scale);
}

void CTalon3d::StartFlash(float flashTime, float entryFlashTime, const CVector& colour, const CVector& worldPos) {
  // A flash in progress is not restarted or recoloured.
  if (m_flash.active) return;
  m_flash.time = flashTime;
  m_flash.entryTime = entryFlashTime;
  m_flash.colour = colour;
  m_flash.worldPos = worldPos;
  m_flash.elapsed = 0.0f;
  m_flash.active = true;
}

bool CTalon3d::UpdateMapFader() {
  // A negative start frame means no fader is pending. Passing the switch test also proves the
  // config exists, which the use of cfg below relies on.
  if (m_faderStartFrame < 0 || !On(&tln::EngineConfig::r_enableMapStartFader)) return true;
  tln::cmn::Timer* timer = Timer();
  tln::EngineConfig* cfg = Cfg();
  const int f = timer ? timer->GetCurFrame() : 0;
  bool ends = false;
  const float alpha = FaderAlpha(f, m_faderStartFrame, cfg->fadeBlackPeriod.GetInt(), cfg->fadePeriod.GetInt(), &ends);
  // Disarms the fader for later calls; this last frame is still drawn, with alpha 0.
  if (ends) m_faderStartFrame = -1;
  if (tln::PostEffects* effects = GetPostEffects()) effects->RenderFade(alpha);
  return true;
}

void CTalon3d::DrawPhysicsDebug() {
  tln::IPhysicEngine* physics = GetPhysicEngine();
  if (!physics) return;
  if (On(&tln::EngineConfig::physics_drawDebugInfo)) {
    const CVector camera = Application::GetCamera().GetWorldOrigin();
    const float reach = Cfg()->physics_debugDrawDistance.GetFloat();
    for (int i = 0, n = physics->GetDebugLineCount(); i < n; ++i) {
      CVector from, to;
      uint32_t colour = 0;
      physics->GetDebugLine(i, &from, &to, &colour);
      // Distance is measured to the middle of the line, so a long line can be skipped although one
      // end is near. Triangles use their centroid in the same way.
      if (WithinDebugReach(camera, (from + to) * 0.5f, reach)) m_parts->DebugLine(from, to, colour);
    }
    for (int i = 0, n = physics->GetDebugTriangleCount(); i < n; ++i) {
      CVector a, b, c;
      uint32_t colour = 0;
      physics->GetDebugTriangle(i, &a, &b, &c, &colour);
      if (WithinDebugReach(camera, (a + b + c) * (1.0f / 3.0f), reach)) m_parts->DebugTriangle(a, b, c, colour);
    }
  }
  // Runs even with drawing switched off, so that records do not pile up from frame to frame.
  physics->ClearDebugRecords();
}

void CTalon3d::RunPostEffects() {
  tln::PostEffects* effects = GetPostEffects();
  if (!effects) return;
  // The kernel must exist from here on, since the config is dereferenced untested.
  tln::EngineConfig& cfg = *Cfg();
  effects->BeginFrame();
  if (cfg.g_glow.GetInt() > 0) effects->RenderGlow();
  if (m_client && m_parts->HasDeferredParticles()) effects->RenderRefraction();
  if (cfg.g_bloom.GetBool() && GetRenderer() && GetRenderer()->HasCapability(6)) effects->RenderBloom();
  if (cfg.g_colorCorrection.GetBool()) {
    int red[tln::PostEffects::kLevels] = {};
    int green[tln::PostEffects::kLevels] = {};
    int blue[tln::PostEffects::kLevels] = {};
    effects->BuildHistogram(red, green, blue);
    // Full-range levels stand ready in case ComputeLevels leaves them unchanged.
    CVector black(0.0f, 0.0f, 0.0f);
    CVector white(255.0f, 255.0f, 255.0f);
    effects->ComputeLevels(red, green, blue, &black, &white);
    // Keeps nine tenths of the old level so that the correction does not jump between frames: from
    // 0 with a measured 50 it goes to 5, then 9.5.
    g_inBlack = g_inBlack * 0.9f + black * 0.1f;
    g_inWhite = g_inWhite * 0.9f + white * 0.1f;
    effects->SetInBlack(g_inBlack);
    effects->SetInWhite(g_inWhite);
    effects->RenderColorCorrection();
  }
  if (cfg.g_motionBlur.GetBool() || g_GameState == GS_SLOWMO) {
    // Slow motion brings its own blur and draws it even when the motion blur setting is off.
    const float alpha = g_GameState == GS_SLOWMO ? m_slowMo.currentBlur : cfg.g_motionBlurAlpha.GetFloat();
    // Expects alpha from 0 to 1; the cast truncates, so 0.5 becomes 127.
    effects->RenderMotionBlur(static_cast<uint8_t>(static_cast<int>(alpha * 255.0f)));
  }
  if (cfg.g_mistOfWar.GetBool() && m_mist) {
    const float factor = MistFactor(Application::GetCamera().GetWorldOrigin());
    if (factor > 0.0f) m_mist->Render(factor);
  }
  if (m_flash.active) effects->RenderFlash(m_flash.worldPos, m_flash.DrawnColour());
  effects->EndFrame();
}

bool CTalon3d::Render() {
  // Nothing is drawn while waiting, yet the result still reports success.
  if (m_waitingForAnyKey) return true;
  tln::EngineConfig& cfg = *Cfg();
  if (cfg.ai_RenderDebug.GetInt() > 0) {
    for (const ai::AIDebugLine& line : ai::GetAIDebugLines()) {
      m_parts->DebugLine(CVector(line.from[0], line.from[1], line.from[2]), CVector(line.to[0], line.to[1], line.to[2]),
                         line.colour);
    }
  }
  if (!cfg.dbg_doNotRender.GetBool() && m_client && cfg.r_enableSgRender.GetBool()) m_parts->WorldRender();
  // Comes after the world and before the post effects, and runs even when the world is not drawn.
  DrawPhysicsDebug();
  RunPostEffects();
  if (cfg.camInfo.GetBool() && m_client) {
    const tln::CCamera& camera = Application::GetCamera();
    const CVector& p = camera.GetWorldOrigin();
    char text[128];
    std::snprintf(text, sizeof text, "%0.4f %0.4f %0.4f", static_cast<double>(p.x), static_cast<double>(p.y),
                  static_cast<double>(p.z));
    m_parts->Text2D(CamInfoX(text), 12.0f, 0xFFFF0000u, CStr(text));
    std::snprintf(text, sizeof text, "Y=%0.4f P=%0.4f R=%0.4f", static_cast<double>(camera.GetRotYaw()),
                  static_cast<double>(camera.GetRotPitch()), static_cast<double>(camera.GetRotRoll()));
    m_parts->Text2D(CamInfoX(text), 37.0f, 0xFFFF0000u, CStr(text));
  }
  // Drawn after the post effects, so that they do not alter the selection frame.
  if (m_controlMode == 2 && m_selectionPending) m_parts->Frame2D(m_selectionStart, m_selectionEnd, 0xFF00FF00u);
  return true;
}

namespace {

// Gives null when the running application is missing or of another type; the script functions then
// do nothing.
CTalon3d* Game() { return dynamic_cast<CTalon3d*>(tln::g_App); }
// Lua turns an argument that is absent or not a number into 0.
float Number(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

// CallSlowMo(slowMoDuration, slowMoStartDuration, maxBlur, timeScale).
int ScriptCallSlowMo(lua_State* L) {
  // Arguments follow the order of StartSlowMo. The 0 returned tells Lua that there are no results.
  if (CTalon3d* game = Game()) game->StartSlowMo(Number(L, 1), Number(L, 2), Number(L, 3), Number(L, 4));
  return 0;
}

// StartFlashEffect(flashTime, entryFlashTime, flashColor, worldPos).
int ScriptStartFlashEffect(lua_State* L) {
  if (CTalon3d* game = Game()) game->StartFlash(Number(L, 1), Number(L, 2), tln::GetVectorArg(L, 3), tln::GetVectorArg(L, 4));
  return 0;
}

}  // namespace

void CTalon3d::RegisterEffectFunctions() {
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  // Must run after the script server is initialised; earlier calls register nothing.
  if (!server || !server->IsInitialised()) return;
  server->RegisterFunction(&ScriptCallSlowMo, "CallSlowMo", "void", "slowMoDuration, slowMoStartDuration, maxBlur, timeScale",
                           "");
  server->RegisterFunction(&ScriptStartFlashEffect, "StartFlashEffect", "void",
                           "flashTime, entryFlashTime, flashColor, worldPos", "");
}

float CTalon3d::CamInfoX(const char* text) {
  // Allows 10 units per character leftwards from 1024, so a longer text starts further left: 20
  // characters start at 824.
  return 1024.0f - 10.0f * static_cast<float>(CStr(text).Length());
}

// ---- the mist ----

namespace {
// Shared by all MistOfWar objects; while either shader is null their Render draws nothing.
tln::IRendererShader* g_mistVS = nullptr;
tln::IRendererShader* g_mistPS = nullptr;
}  // namespace

void LoadMistShaders() {
  tln::IRenderer* r = tln::CurrentRenderer();
  if (!r || On(&tln::EngineConfig::r_enableFFP)) return;
  // Drops the previous pair first, so that a repeated load does not lose its references. The early
  // return above keeps whatever was loaded before.
  ReleaseMistShaders();
  g_mistVS = r->LoadShader(CStr("%data_engine%/shaders/postprocess/post_bw_ps11.vs"), CStr("VS_Quad"), 0);
  g_mistPS = r->LoadShader(CStr("%data_engine%/shaders/postprocess/post_mistofwar_ps11.ps"), CStr("PS_Mist"), 6);
}

// Skips null entries and nulls what it releases, so repeated calls are harmless.
void ReleaseMistShaders() {
  for (tln::IRendererShader** s : {&g_mistVS, &g_mistPS}) {
    if (*s) (*s)->Release();
    *s = nullptr;
  }
}

MistOfWar::~MistOfWar() {
  tln::IRenderer* r = tln::CurrentRenderer();
  // A negative handle means there is no mask to give back.
  if (r && m_mask >= 0) r->ReleaseTexture(&m_mask);
}

void MistOfWar::Render(float factor) {
  tln::IRenderer* r = tln::CurrentRenderer();
  // Leaves before the state is pushed, so that each push below meets its pop.
  if (!r || !g_mistVS || !g_mistPS) return;
  tln::PushPassState(r, 2);
  g_mistPS->SetFloat(g_mistPS->GetParameter("mistIntensity"), m_intensity * factor);
  // The engine's generator: its draws stay within 0 .. 32767 on every platform.
  const float x = static_cast<float>(tln::Rand()) / 32767.0f;
  // Dividing by 32767 brings a draw into 0 to 1. Each rendered mist takes two numbers, x first,
  // from the engine's sequence, so switching the mist on or off shifts what later callers draw.
  const float y = static_cast<float>(tln::Rand()) / 32767.0f;
  g_mistPS->SetFloat(g_mistPS->GetParameter("randFactorX"), x);
  g_mistPS->SetFloat(g_mistPS->GetParameter("randFactorY"), y);
  g_mistVS->Bind();
  g_mistPS->Bind();
  r->SetTexture(0, &m_mask, -1.0);
  r->DrawScreenQuad(1);
  tln::PopPassState(r);
}

}  // namespace game
