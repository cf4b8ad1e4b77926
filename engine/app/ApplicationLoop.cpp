// The application's event ring and frame loop: posting and draining events, the window
// message pump, turning the input plug-in's state into events, and the per-frame update and
// render steps.
#include <chrono>
#include <climits>
#include <thread>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/Cinematic.h"
#include "engine/app/NetManager.h"
#include "engine/app/VideoManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "input/IInput.h"
#include "sound/ISound.h"
#include "platform/win/Window.h"

namespace tln {

namespace {

// The renderer capability that says a stencil buffer exists.
constexpr int kCapabilityStencil = 9;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Joystick buttons that make events.
constexpr int kJoystickButtons = 10;

cmn::Timer* KernelTimer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }

double NowSeconds() {
  cmn::Timer* timer = KernelTimer();
  return timer ? timer->GetCurTime() / 1000.0 : 0.0;
}

// 64-bit bounds: a viewport of absurd size does not overflow them.
int Clamp(int v, int64_t low, int64_t high) {
  const int64_t c = v < low ? low : (v > high ? high : v);
  return static_cast<int>(c);
}

void* MainWindow() { return g_Kernel && g_Kernel->m_engineCfg ? g_Kernel->m_engineCfg->m_mainWnd : nullptr; }

bool ClipCursorToWindow() {
  return g_Kernel && g_Kernel->m_engineCfg && g_Kernel->m_engineCfg->r_clipCursorToWindow.GetBool();
}

}  // namespace

// ---- the ring ------------------------------------------------------------------------------

void Application::PostEvent(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, const CStr& text) {
  if (!m_eventRing) return;
  const int write = RingSlot(m_eventWrite);
  const int next = NextRingSlot(write);
  if (next == RingSlot(m_eventRead)) return;  // full: the new event is dropped
  // Filled in place: posting allocates nothing but the text.
  AppEvent& slot = m_eventRing[write];
  slot.time = NowSeconds();
  slot.type = type;
  if (!(text.IsEmpty() && slot.text.IsEmpty())) slot.text = text;
  slot.p1 = p1;
  slot.p2 = p2;
  slot.p3 = p3;
  slot.p4 = p4;
  m_eventWrite = next;
}

int Application::SendEvent(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, const CStr& text) {
  AppEvent event;
  event.time = NowSeconds();
  event.type = type;
  event.text = text;
  event.p1 = p1;
  event.p2 = p2;
  event.p3 = p3;
  event.p4 = p4;
  return OnEvent(event);
}



void Application::FlushInput() {
  // An empty ring from slot 0: the next event takes the first slot.
  m_eventWrite = 0;
  m_eventRead = 0;
  if (m_input) m_input->ClearKeys();
}

// ---- the loop ------------------------------------------------------------------------------

int Application::Run() {
  while (OneFrame() == 0) {
  }
  return 1;
}

int Application::RunNestedLoop() {
  m_quit = false;
  while (OneFrame() == 0) {
  }
  // The quit that ended this loop belongs to it: the outer loop goes on.
  m_quit = false;
  return 1;
}

int Application::OneFrame() {
  if (m_quit) return 1;
  if (!PumpMessages()) return 1;
  FetchInput();
  m_profilers.StartFrame();
  StartFrame();

  // Events posted by a handler land behind the read index and come in this same drain;
  // a handler that sets the quit flag leaves the rest queued.
  AppEvent event;
  while (!m_quit && m_eventRing && RingSlot(m_eventRead) != RingSlot(m_eventWrite)) {
    const int read = RingSlot(m_eventRead);
    event.CopyFrom(m_eventRing[read]);
    m_eventRead = NextRingSlot(read);
    OnEvent(event);
  }

  {
    ProfilerScope scope(m_profilers.GetProfiler(m_profOneFrame));
    UpdateFrame();
  }
  m_profilers.EndFrame();
  return 0;
}

bool Application::PumpMessages() {
  win::Message message;
  while (win::PeekMessage(message, true)) {
    if (message.type == win::kMsgQuit) {
      m_quitMessageSeen = true;
      return false;
    }
    if (message.type == win::kMsgMouseMove && m_active) {
      RendererViewport viewport = m_viewportCopy;
      void* window = MainWindow();
      if (m_renderer) {
        m_renderer->GetViewport(&viewport);
      } else {
        // Without a renderer the client area stands for the viewport.
        int width = 0;
        int height = 0;
        if (win::GetClientSize(window, &width, &height)) {
          viewport = RendererViewport();
          viewport.width = width;
          viewport.height = height;
        }
      }
      if (ClipCursorToWindow()) {
        int rect[4] = {0, 0, viewport.width, viewport.height};
        win::ClientToScreen(window, &rect[0], &rect[1]);
        win::ClientToScreen(window, &rect[2], &rect[3]);
        win::ClipCursor(rect);
      }
      const int x = win::LowWordSigned(message.lParam);
      const int y = win::HighWordSigned(message.lParam);
      if (x != m_mouseX || y != m_mouseY) {
        const int dx = x - m_mouseX;
        const int dy = y - m_mouseY;
        m_viewportCopy = viewport;
        m_mouseX = Clamp(x, viewport.x, static_cast<int64_t>(viewport.x) + viewport.width);
        m_mouseY = Clamp(y, viewport.y, static_cast<int64_t>(viewport.y) + viewport.height);
        PostEvent(kEventMouseMove, AppEvent::Pack16(m_mouseX, m_mouseY), AppEvent::Pack16(dx, dy));
      }
    }
    win::DispatchMessage(message);
  }
  return !m_quitMessageSeen;
}

void Application::FetchInput() {
  if (m_input) {
    // Playback feeds recorded events instead of live ones.
    const bool live = m_demoMode != 2;
    // While recording, every event made here is also kept for the frame's demo block.
    const auto make = [&](int type, intptr_t p1, intptr_t p2) {
      if (!live) return;
      AppEvent event;
      event.time = NowSeconds();
      event.type = type;
      event.p1 = p1;
      event.p2 = p2;
      AppendEvent(event);
      CollectDemoEvent(event);
    };

    m_input->Update();

    uint16_t code = 0;
    uint8_t scan = 0;
    uint8_t pressed = 0;
    double time = 0.0;
    while (m_input->GetKey(code, scan, pressed, time, true)) {
      int key = code;
      // The numeric pad's Enter comes without a character; it is Enter all the same.
      if (keys::KeyNumber(key) == 0 && scan == keys::kScanKeypadEnter) key |= keys::kEnter;
      if (live) {
        AppEvent event;
        event.time = time;
        event.type = pressed ? kEventKeyDown : kEventKeyUp;
        event.p1 = AppEvent::PackKey(key, scan);
        AppendEvent(event);
        CollectDemoEvent(event);
      } else if (key == keys::kEscape) {
        StopDemo();
      }
    }

    unsigned buttons = 0;
    for (int b = 0; b < 3; ++b) {
      if (m_input->IsMouseButtonDown(b)) buttons |= 1u << b;
    }
    for (int b = 0; b < 3; ++b) {
      if (((buttons ^ m_mouseButtons) >> b) & 1u) {
        make(kEventMouseButton0 + b, AppEvent::Pack16(m_mouseX, m_mouseY),
             AppEvent::Pack16(static_cast<int>((buttons >> b) & 1u), 0));
      }
    }
    m_mouseButtons = buttons;
    if (const int wheel = m_input->GetMouseWheel()) {
      make(kEventMouseWheel, AppEvent::Pack16(m_mouseX, m_mouseY), AppEvent::Pack16(wheel / 120, 0));
    }

    const int axisX = m_input->GetParam(input::kParamJoyX);
    const int axisY = m_input->GetParam(input::kParamJoyX + 1);
    const int axisZ = m_input->GetParam(input::kParamJoyX + 2);
    const int rotX = m_input->GetParam(input::kParamJoyX + 3);
    const int rotY = m_input->GetParam(input::kParamJoyX + 4);
    m_input->GetParam(input::kParamJoyRotZ);  // read as the plug-in expects; no event uses it
    if (axisX || axisY) make(kEventJoystickXY, AppEvent::Pack16(axisX, axisY), AppEvent::Pack16(axisZ, 0));
    if (axisZ) make(kEventJoystickZ, AppEvent::Pack16(axisX, axisY), AppEvent::Pack16(axisZ, 0));
    if (rotX || rotY) make(kEventJoystickRotation, AppEvent::Pack16(rotX, rotY), 0);

    const unsigned joyButtons = static_cast<unsigned>(m_input->GetParam(input::kParamJoyButtons));
    if (joyButtons != m_joystickButtons) {
      const unsigned changed = joyButtons ^ m_joystickButtons;
      for (int n = 0; n < kJoystickButtons; ++n) {
        if ((changed >> n) & 1u) {
          make(kEventJoystickButton0 + n, 0, AppEvent::Pack16(static_cast<int>((joyButtons >> n) & 1u), 0));
        }
      }
      m_joystickButtons = joyButtons;
    }
  }
  DemoInputBlock();
}

void Application::UpdateFrame() {
  {
    ProfilerScope scope(m_profilers.GetProfiler(m_profNetManager));
    for (const auto& manager : m_netManagers) {
      if (manager) manager->Update();
    }
  }

  cmn::Timer* timer = KernelTimer();
  const int now = timer ? WholeMs(timer->GetCurTime()) : 0;
  if (!ShouldRunFrame(now)) return;
  DemoTimerUpdate(timer);

  if (m_renderer) m_renderer->FrameTick();
  if (m_videoManager) m_videoManager->UpdateAll(timer ? static_cast<unsigned>(WholeMs(timer->GetCurTimeUnscaled())) : 0u, 50);

  if (m_renderer && m_renderer->IsDeviceReady() != IRenderer::kDeviceNone) {
    FrameUpdate();
  } else {
    // No usable device: wait instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  if (m_sound && timer) {
    m_sound->Update(static_cast<double>(timer->GetTimeScale()),
                    static_cast<float>(timer->GetLastFrameTimeUnscaled() / 1000.0));
  }
}

void Application::RenderFrame() {
  if (!m_renderer) return;
  if (!m_renderingAllowed) {
    m_renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, kOpaqueBlack);
    return;
  }
  const unsigned flags = m_renderer->HasCapability(kCapabilityStencil)
                             ? IRenderer::kClearTarget | IRenderer::kClearDepth | IRenderer::kClearStencil
                             : IRenderer::kClearTarget | IRenderer::kClearDepth;
  m_renderer->Clear(flags, m_clearColour);
  {
    ProfilerScope scope(m_profilers.GetProfiler(m_profRender));
    RenderScene(1);
    if (m_renderer->IsDeviceReady() == IRenderer::kDeviceRestored || m_viewportChanged) m_viewportChanged = 0;
  }
  AfterSceneRender();
  m_station.DrawFrame();
  AfterUIRender();
  if (m_cinematic) m_cinematic->Render();
}

}  // namespace tln
