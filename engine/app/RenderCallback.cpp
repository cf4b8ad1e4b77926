// The render callback: one frame drawn and presented in three stages, then the pending
// screenshot (with the shadow-map dump) and the frames a capturing cinematic asks for.
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/Cinematic.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

// The capture file a capturing cinematic names for this frame; empty for none.
CStr NextCaptureName(Application& app) {
  // The cinematic is asked for a name only while it is capturing.
  Cinematic* cinematic = app.GetCinematic();
  if (!cinematic || !cinematic->IsCapturing()) return CStr();
  return cinematic->NextCaptureFileName();
}

void ReleaseShader(IRendererShader* shader) {
  if (shader) shader->Release();
}

}  // namespace

// Works on g_App and does nothing until it and the kernel exist. Calls marked fromEngine pass only
// when physics_multiThreaded is on. Stage 1 must come before stage 2, whose captures are meant to
// show the frame just drawn.
void Application::RenderCallback(int stage, bool fromEngine) {
  Application* app = g_App;
  if (!app || !g_Kernel) return;
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  if (fromEngine && !cfg.physics_multiThreaded.GetBool()) return;
  IRenderer* r = app->m_renderer;
  switch (stage) {
    case 0:
      if (Profiler* p = app->m_profilers.GetProfiler(g_profBeginScene)) {
        p->Start();
        p->Stop();
      }
      break;
    case 1: {
      // The tests run left to right, so BeginScene is tried only on an existing device, and when
      // it fails the return also skips EndScene.
      if (!r || r->IsDeviceReady() == IRenderer::kDeviceNone || !r->BeginScene()) return;
      app->RenderFrame();
      app->DrawStatistics();
      app->DrawConsole();
      // Created after the drawing, so the scope times EndScene and Present alone.
      ProfilerScope scope(app->m_profilers.GetProfiler(g_profEndScene));
      r->EndScene();
      r->Present();
      break;
    }
    case 2: {
      if (app->m_screenshotRequested && r) {
        r->TakeScreenshot(nullptr, -1, -1);
        // The shadow map is an extra image beside the screenshot; if its shaders or the world are
        // missing, the request still completes.
        if (cfg.dsShadows.GetInt() > 0) {
          IRendererShader* vs =
              r->LoadShader(CStr("%data_engine%/shaders/utils/shadow_map_render.vs"), CStr("VS_Quad"), 0);
          IRendererShader* ps =
              r->LoadShader(CStr("%data_engine%/shaders/utils/shadow_map_render.ps"), CStr("PS_SmRender"), 6);
          const World* world = GetClientWorld();
          if (vs && ps && world) {
            const int size = cfg.lgtShadowTexSz.GetInt();
            int target = -1;
            r->CreateRenderTexture(&target, size, size, 0, 0);
            if (r->SetRenderTarget(&target, 2)) {
              r->SetStateA(0);
              vs->Bind();
              ps->Bind();
              int shadow = -1;
              r->SetTexture(0, world->GetRenderHandle16(&shadow), -1.0);
              r->DrawScreenQuad(1);
              r->RestoreStateA();
              r->RestoreRenderTarget();
            }
            // Saved once the previous render target is back, and before the temporary texture is
            // released.
            r->SaveTexture(&target, CStr("shadow_map.tga"));
            r->ReleaseTexture(&target);
          }
          // Outside the test above, so a shader that loaded is released even when the other did
          // not.
          ReleaseShader(vs);
          ReleaseShader(ps);
        }
        // Cleared here so that one request gives one screenshot.
        app->m_screenshotRequested = 0;
        if (IConsole* console = cfg.GetConsole()) console->Print(CStr("Screenshot saved\n"));
        if (g_Kernel->m_Log) g_Kernel->m_Log->WriteAt(".\\tlnapp", 0, "Screen shot", kLogInfo);
      }
      // Separate from the screenshot request: a capturing cinematic can save a file at each stage
      // 2 call.
      const CStr capture = NextCaptureName(*app);
      if (!capture.IsEmpty() && r) r->SaveScreenshotAs(capture);
      break;
    }
    default:
      break;
  }
}

}  // namespace tln
