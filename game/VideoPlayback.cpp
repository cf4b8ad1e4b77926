// Full-screen videos: the start-up logo and intro, and videos asked for on the console.
#include <algorithm>
#include <cstring>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/app/VideoManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Timer.h"
#include "engine/script/FuncArg.h"
#include "game/Talon3d.h"
#include "render/IRenderer.h"

namespace game {
namespace {

// Plays one clip at a time over the whole screen while the game stands still. PlayVideo opens the
// clip, switches world rendering off, saves and zeroes the time scale and stops the current music
// template. PlayVideoFrame then copies and draws a frame per call, and StopVideo undoes what was
// saved, at the clip's end or on a failure. The saved time scale, music flag and finish action are
// members that StopVideo resets as it uses them, so a repeated call restores nothing twice.
constexpr const char* kLogo = "logo_start";
constexpr const char* kIntro = "intro";
constexpr int kStockTexture = 1;

tln::EngineConfig* Cfg() { return g_Kernel ? &g_Kernel->GetEngineCfg() : nullptr; }
tln::cmn::Timer* Timer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }
// The videos' clock: the timer's unscaled milliseconds.
unsigned NowUnscaled() { return tln::VideoClockNow(); }

// The world's rendering switch, through its text unless it is read-only.
void SetSceneRender(bool on) {
  tln::EngineConfig* cfg = Cfg();
  if (cfg && !cfg->r_enableSgRender.IsReadOnly()) cfg->r_enableSgRender.SetFromText(on ? "1" : "0", false);
}

}  // namespace

void CTalon3d::VideoRows(float screenAspect, float videoAspect, float* top, float* bottom) {
  *top = 0.0f;
  *bottom = 768.0f;
  // On a 4:3 screen a 16:9 clip fills 768 * 1.333 / 1.778 = 576 units, so bar is 192 and the rows
  // run from 96 to 672. A screen at least as wide as the clip keeps 0 to 768.
  if (screenAspect < videoAspect && videoAspect > 0.0f) {
    const float bar = 768.0f - 768.0f * screenAspect / videoAspect;
    *top = bar / 2.0f;
    *bottom = 768.0f - bar / 2.0f;
  }
}

bool CTalon3d::PlayVideo(const CStr& name, int finishAction) {
  StopVideo();
  // Set after StopVideo, which would otherwise run and clear the new action.
  m_finishAction = finishAction;
  tln::VideoMan* videos = GetVideoManager();
  m_video = videos ? videos->OpenVideo(name) : nullptr;
  tln::VideoInfo info;
  if (!m_video || !m_video->GetInfo(&info)) {
    // Closes a clip that opened but gave no info, and runs the finish action so start-up goes on.
    // m_videoName does not hold the new name yet, so a logo that fails here does not lead to the
    // intro.
    StopVideo();
    if (tln::IConsole* console = Cfg() ? Cfg()->GetConsole() : nullptr) {
      console->Print(CStr("Error opening video ") + name);
    }
    return false;
  }
  SetSceneRender(false);
  m_videoName = name;
  m_video->Play(NowUnscaled());
  if (tln::IRenderer* r = GetRenderer()) {
    if (m_videoTexture >= 0) r->ReleaseTexture(&m_videoTexture);
    const int side = static_cast<int>(info.width);
    // The square texture takes the clip's width as its side. A failed creation leaves -1, on which
    // PlayVideoFrame ends the video.
    if (!r->CreateTexture(&m_videoTexture, CStr(), side, side, tln::IRenderer::kFormatArgb32, 0)) m_videoTexture = -1;
  }
  tln::cmn::Timer* timer = Timer();
  m_videoSavedTimeScale = timer ? timer->GetTimeScale() : 1.0f;
  // The clip still advances, because its clock is unscaled.
  if (timer) timer->SetTimeScale(0.0f);
  tln::FuncArg music;
  music.FromGlobal(CStr("MusicManager"));
  if (music.GetType() == tln::kArgTable) {
    tln::Table manager = music.GetTable();
    tln::FuncArg current = manager.GetByName(CStr("CurrentTemplate"));
    if (current.GetType() == tln::kArgTable) {
      m_savedMusicTemplate = current.GetTable();
      m_musicTemplateSaved = true;
      CallScriptMethod("MusicManager", "StopTemplate");
    }
  }
  return true;
}

void CTalon3d::StopVideo() {
  if (m_musicTemplateSaved) {
    CallScriptMethod("MusicManager", "StartTemplate", {tln::FuncArg(m_savedMusicTemplate)});
    m_savedMusicTemplate = tln::Table();
    m_musicTemplateSaved = false;
  }
  if (m_video) {
    m_video->Stop();
    if (tln::VideoMan* videos = GetVideoManager()) videos->CloseVideo(m_video);
    m_video = nullptr;
    // The members are cleared first because PlayVideo calls StopVideo again. That inner call skips
    // this branch and restores the time scale, so the intro saves the game's scale and not the
    // logo's 0.
    if (m_videoName == CStr(kLogo)) {
      m_videoName = CStr();
      m_finishAction = 0;
      PlayVideo(CStr(kIntro), kFinishStart);
      return;
    }
    m_videoName = CStr();
  }
  // Negative means nothing is saved; a saved scale of 0 is still restored.
  if (m_videoSavedTimeScale >= 0.0f) {
    if (tln::cmn::Timer* timer = Timer()) timer->SetTimeScale(m_videoSavedTimeScale);
    m_videoSavedTimeScale = -1.0f;
  }
  if (ai::g_AIServer && ai::g_AIServer->IsPaused()) ai::g_AIServer->SetPause(false);
  SetSceneRender(true);
  if (m_finishAction) {
    // Cleared before it runs, so a video started or stopped from the script call cannot trigger it
    // again.
    const int action = m_finishAction;
    m_finishAction = 0;
    if (action == kFinishStart) CallOnApplicationStart();
  }
}

int CTalon3d::PlayVideoFrame() {
  tln::VideoInfo info;
  const uint8_t* pixels = m_video && m_video->GetInfo(&info) ? m_video->GetFrame(NowUnscaled()) : nullptr;
  if (!pixels) {
    StopVideo();
    return 0;
  }
  tln::IRenderer* r = GetRenderer();
  int pitch = 0;
  auto* texels = r && m_videoTexture >= 0 ? static_cast<uint8_t*>(r->LockTexture(&m_videoTexture, 0, &pitch)) : nullptr;
  if (!texels) {
    StopVideo();
    return 0;
  }
  const size_t row = static_cast<size_t>(info.width) * 4;
  if (pitch <= 0) pitch = static_cast<int>(row);
  int texWidth = 0, texHeight = 0;
  r->GetTextureSize(&m_videoTexture, &texWidth, &texHeight);
  const unsigned rows = std::min<unsigned>(info.height, static_cast<unsigned>(std::max(texHeight, 0)));
  for (unsigned y = 0; y < rows; ++y) {
    // Copied row by row, since the texture's pitch may be larger than the clip's row.
    std::memcpy(texels + static_cast<size_t>(y) * pitch, pixels + y * row, std::min(row, static_cast<size_t>(pitch)));
  }
  r->UnlockTexture(&m_videoTexture);
  // The video goes on without drawing this frame.
  if (r->IsDeviceReady() == tln::IRenderer::kDeviceNone || !r->BeginScene()) return 1;
  int screenWidth = 0, screenHeight = 0;
  r->GetBackBufferSize(&screenWidth, &screenHeight);
  const float screenAspect = screenHeight > 0 ? static_cast<float>(screenWidth) / static_cast<float>(screenHeight) : 1.0f;
  float top = 0.0f, bottom = 768.0f;
  VideoRows(screenAspect, info.aspect, &top, &bottom);
  const int stock = r->GetDefaultTexture(kStockTexture);
  r->SetTexture(0, &stock, -1.0);
  // Black: the renderer's stock texture 1 is white, and the bands beside a clip of another
  // shape are a letterbox's.
  DrawRect2D(0.0f, 0.0f, 0.0f, 0.0f, 1024.0f, 768.0f, 1.0f, 1.0f, 0xFF000000u);
  r->SetTexture(0, &m_videoTexture, -1.0);
  // Only the filled part of the texture is drawn: 640 x 360 in a 640 x 640 texture gives u = 1 and
  // v = 0.5625.
  const float u = texWidth > 0 ? static_cast<float>(info.width) / static_cast<float>(texWidth) : 1.0f;
  const float v = texHeight > 0 ? static_cast<float>(info.height) / static_cast<float>(texHeight) : 1.0f;
  DrawRect2D(0.0f, top, 0.0f, 0.0f, 1024.0f, bottom, u, v, 0xFFFFFFFFu);
  r->SetTexture(0, nullptr, -1.0);
  r->EndScene();
  r->Present();
  return 1;
}

}  // namespace game
