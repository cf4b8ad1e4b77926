// The engine event handler: quit, activation, display modes and the viewport, the hot keys
// (fullscreen toggle, keyboard layout, screenshot, console), the focus handler, the main
// window's procedure, the system cursor and the display-mode switch with its fallback. Also
// what the window station reaches of the application.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/GameImpulse.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/scene/servers/serverParticles2d.h"
#include "engine/scene/servers/serverSound.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/ui/Particles2d.h"
#include "engine/ui/StationHost.h"
#include "input/IInput.h"
#include "platform/win/Window.h"
#include "sound/ISound.h"

namespace tln {

namespace {

// Turns engine events and window messages into changes of focus, cursor, priority and display
// mode, and passes on what it does not consume. OnEvent handles its own event types first, where 1
// means consumed; the rest goes through DispatchCommon to the focus handler, the console and
// finally the window station. WindowProc feeds activation in as kEventActivate, while the station
// reaches back through a table of plain functions that tolerate a null g_App. The configuration
// holds the current display mode, so SwitchDisplayMode writes it before it touches the window and
// the device. The hot-key latches, the switch depth and the saved priority are file-wide state
// that outlives a single event.
EngineConfig* Cfg() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// Named on every line: a line without a source would carry that of the last line this thread
// wrote.
constexpr const char kLogSource[] = ".\\tlnapp\\application_events";

void LogInfo(const CStr& text) {
  KernelLog(kLogSource, 0, text.c_str(), kLogInfo);
}

// The hot keys' latches: set by the key-down, cleared by the matching key-up, so that a key
// held down (and repeating) acts once.
bool g_fullscreenLatch = false;
bool g_layoutLatch = false;
// Nesting of SwitchDisplayMode: the fallback runs one level down and falls back no further.
int g_switchDepth = 0;
// The priority class the process had before it went idle.
unsigned g_savedPriority = win::kNormalPriorityClass;

// Key codes and scan codes of the hot keys.
constexpr int kKeyPrintScreen = 20;
// Modifier bits and the key share one code, so comparing with this value matches Alt+Enter only
// when no other modifier is held.
constexpr int kAltEnter = keys::kLeftAlt | keys::kEnter;
// Both console values are compared with ScanCode(), not with KeyCode() as the other hot keys are.
constexpr int kScanConsole = 0x29;
constexpr int kScanConsoleAlt = 0x94;
// Sizes the mode array on the stack in SwitchDisplayMode and also caps the count read back from
// the renderer.
constexpr int kMaxDisplayModes = 1023;

// ---- the station's reach ---------------------------------------------------------------

void HostPostEvent(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
  if (g_App) g_App->PostEvent(type, p1, p2, p3, p4);
}
int HostSendEvent(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
  return g_App ? g_App->SendEvent(type, p1, p2, p3, p4) : 0;
}
void HostRunNestedLoop() {
  if (g_App) g_App->RunNestedLoop();
}
void HostQuit() {
  if (g_App) g_App->Quit();
}
void HostMousePos(int* x, int* y) {
  // Either pointer may be null when the caller wants one coordinate only; without an application
  // the position reads as 0, 0.
  if (x) *x = g_App ? g_App->GetMouseX() : 0;
  if (y) *y = g_App ? g_App->GetMouseY() : 0;
}
void HostPixelsToUI(float* x, float* y) {
  if (g_App) g_App->PixelsToUI(x, y);
}
int HostInputEvent(const AppEvent& event, ui::Wnd* target) {
  GameImpulse* impulses = g_App ? g_App->GetImpulses() : nullptr;
  return impulses ? impulses->OnInputEvent(event, target) : 0;
}
CStr HostLocalizeText(const CStr& text) { return g_App ? g_App->LocalizeText(text) : text; }
void HostStopSound(int channel) {
  if (snd::ISound* sound = g_App ? g_App->GetSound() : nullptr) sound->Stop(channel);
}

bool HostHasSound() { return g_App && g_App->GetSound(); }
int HostAddSound(const CStr& file) {
  snd::ISound* sound = g_App ? g_App->GetSound() : nullptr;
  // -1 stands for "no sound" here and in the play functions below, because 0 can be a real index.
  return sound ? sound->AddSound(file, 1, 1, 255, 0) : -1;
}
int HostPlaySound(int index) {
  snd::ISound* sound = g_App ? g_App->GetSound() : nullptr;
  return sound ? sound->Play(index, 1, false, 0) : -1;
}
int HostPlaySoundAs(int index, int group, bool looped) {
  snd::ISound* sound = g_App ? g_App->GetSound() : nullptr;
  return sound ? sound->Play(index, group, looped, 0) : -1;
}
void HostReleaseSound(int index) {
  if (snd::ISound* sound = g_App ? g_App->GetSound() : nullptr) sound->ReleaseCue(index);
}
bool HostIsActive() { return g_App && g_App->IsActive() != 0; }
ProfilerStack* HostProfilers() { return g_App ? &g_App->GetProfilerStack() : nullptr; }
// A window's 2D effect: one emitter of the 2D particle server, owned by the instance.
class WindowEffect final : public ui::ParticleEffect2D {
 public:
  explicit WindowEffect(PyroParticles::IPyroParticleEmitter* emitter) : m_emitter(emitter) {}
  ~WindowEffect() override { delete m_emitter; }
  // Only the value 1 destroys the effect, and the emitter goes with it through the destructor; any
  // other value leaves both alive.
  void Release(int how) override {
    if (how == 1) delete this;
  }
  void SetTransform(const float rows[3][4]) override { m_emitter->SetTransform(rows); }
  void Render() override { m_emitter->Render(); }
  void UpdateMovement(float elapsed, float frame, float x, float y, float z, bool emitting) override {
    m_emitter->Move(elapsed, frame, x, y, z, emitting);
  }
  void UpdateTime(float elapsed, float frame) override { m_emitter->Prepare(elapsed, frame); }
  void SetOffset(float x, float y, float /*z*/) override { m_emitter->SetOffset(x, y); }

 private:
  PyroParticles::IPyroParticleEmitter* m_emitter;
};

// Returns null when there is no server or it yields no emitter, so a WindowEffect always starts
// with a valid one. The caller gets the instance and ends it with Release(1).
ui::ParticleEffect2D* HostCreateEffect2D(const CStr& effect) {
  auto* server = static_cast<Particles2dServer*>(g_App ? g_App->GetParticles2dServer() : nullptr);
  PyroParticles::IPyroParticleEmitter* emitter = server ? server->CreateFirstEmitter(effect) : nullptr;
  return emitter ? new WindowEffect(emitter) : nullptr;
}

// Resolves a model name in two steps, name to item and item to its soundId. A missing server, a
// negative item or a null model each end in -1.
int HostFindSoundModel(const CStr& model) {
  DataServer* server = g_App ? g_App->GetSounds3dServer() : nullptr;
  const int item = server ? server->AcquireItem(model) : -1;
  const auto* sound = item >= 0 ? static_cast<const SoundModel*>(server->GetItem(item, true)) : nullptr;
  return sound ? sound->soundId : -1;
}

void HostDrawScreenTriangles(const float* points, int count, unsigned colour, float left, float top, float width,
                             float height) {
  if (g_App) g_App->DrawScreenTriangles(points, count, colour, left, top, width, height);
}

// The initialisers are matched to the fields of ui::StationHost by position. Entries of the same
// signature, such as HostRunNestedLoop and HostQuit, could be swapped without a compile error, so
// keep the order in step with the struct.
constexpr ui::StationHost kStationHost{&HostPostEvent,  &HostSendEvent,    &HostRunNestedLoop, &HostQuit,
                                       &HostMousePos,   &HostPixelsToUI,   &HostInputEvent,    &HostLocalizeText,
                                       &HostStopSound,  &HostHasSound,     &HostAddSound,      &HostPlaySound,
                                       &HostIsActive,   &HostProfilers,    &HostDrawScreenTriangles,
                                       &HostPlaySoundAs, &HostReleaseSound, &HostCreateEffect2D,
                                       &HostFindSoundModel};

// Calls a function of the script object "MainMenu" without arguments.
void CallMainMenu(const char* method) {
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server) return;
  FuncArgs args;
  server->CallMethod(CStr("MainMenu"), CStr(method), args);
}

}  // namespace

const ui::StationHost* ApplicationStationHost() { return &kStationHost; }

// ---- the engine handler ------------------------------------------------------------------

namespace {

// The input and the renderer follow the window's activation; the cursor and the process's
// priority with them. Inactive time does not count as one frame.
void ApplyActivation(Application& app, const AppEvent& event, EngineConfig* cfg) {
  app.m_active = static_cast<int>(event.p1);
  const bool active = app.m_active != 0;
  IRenderer* renderer = app.m_renderer;
  if (app.m_input) app.m_input->SetActive(active ? 1 : 0);
  if (renderer) renderer->SetActive(active);
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  // Restarting the frame here keeps the time spent in the background from reaching the next frame
  // as one huge step.
  if (active && timer) timer->ResetFrameStart(true);
  if (active) {
    const bool dxCursor = cfg && cfg->r_dxcursor.GetBool();
    if (dxCursor) {
      // ShowCursor changes a counter and returns its new value, and the cursor is visible from 0
      // upwards. From -3 this loop calls it three times, giving -2, -1 and 0; the other branch
      // counts down until it reaches -1.
      while (win::ShowCursor(true) < 0) {
      }
    } else {
      while (win::ShowCursor(false) >= 0) {
      }
    }
    if (renderer) renderer->ShowHardwareCursor(dxCursor);
    win::SetPriorityClass(g_savedPriority);
  } else {
    win::ReleaseCapture();
    win::ShowCursor(true);
    if (renderer) renderer->ShowHardwareCursor(false);
    // Read the class before lowering it: after the next call this would return the idle class, and
    // activation would restore that.
    g_savedPriority = win::GetPriorityClass();
    win::SetPriorityClass(win::kIdlePriorityClass);
  }
}

void ResizeToViewport(Application& app, EngineConfig* cfg) {
  if (app.m_renderer && cfg) {
    RendererViewport viewport;
    app.m_renderer->GetViewport(&viewport);
    if (IConsole* console = cfg->GetConsole()) console->Resize(viewport.width, viewport.height);
  }
  // The client world is resized here once the scene side gives it a resize.
  app.m_viewportChanged = 1;
}

// The hot keys of a key-down: screenshot, the fullscreen toggle, the keyboard layout toggle
// and the console key. 1: consumed; 0: on to the common dispatch.
int HandleHotKeyDown(Application& app, const AppEvent& event, EngineConfig* cfg) {
  const int code = event.KeyCode();
  bool consumed = false;
  // The screenshot key does not return at once, so the Ctrl+Shift test below still sees the same
  // key-down.
  if (keys::KeyNumber(code) == kKeyPrintScreen) {
    app.RequestScreenshot();
    consumed = true;
  }
  if (code == kAltEnter) {
    if (!g_fullscreenLatch && cfg) {
      g_fullscreenLatch = true;
      // The last number is the opposite of the current state: windowed at 1024 x 768 gives
      // "/r_videomode 1024 768 1", and the same keys pressed again later give a final 0.
      const CStr line = FormatStr("/r_videomode %d %d %d", cfg->r_width.GetInt(), cfg->r_height.GetInt(),
                                  cfg->r_fullScreen.GetBool() ? 0 : 1);
      if (IConsole* console = cfg->GetConsole()) console->ExecuteCommand(line);
    }
    consumed = true;
  }
  // Every key-down with both modifiers is consumed, even while the latch is set, so a Ctrl+Shift
  // combination never reaches the focus handler or the station.
  if ((code & keys::kLeftCtrl) && (code & keys::kLeftShift)) {
    if (!g_layoutLatch) {
      g_layoutLatch = true;
      if (app.m_input) app.m_input->ToggleUserLayout();
    }
    return 1;
  }
  if (consumed) return 1;
  const int scan = event.ScanCode();
  if (scan == kScanConsole || scan == kScanConsoleAlt) {
    IConsole* console = cfg ? cfg->GetConsole() : nullptr;
    // The console key only moves the focus: away from an open console to the application's event
    // face, or to the console when it is enabled. The key is consumed even if neither applies.
    if (console && console->IsOpen()) {
      app.SetFocusHandler(app.GetEventFace());
    } else if (app.m_consoleEnabled) {
      app.SetFocusHandler(console ? static_cast<IEventHandler*>(console) : nullptr);
    }
    return 1;
  }
  return 0;
}

// A key-up re-arms the hot keys' latches. 1: consumed; 0: on to the common dispatch.
int HandleHotKeyUp(const AppEvent& event) {
  const int code = event.KeyCode();
  bool consumed = false;
  // Releasing either half of Alt+Enter re-arms the toggle. With the latch clear the test fails, so
  // an ordinary Enter release still reaches the interface.
  if (g_fullscreenLatch && (code == keys::kEnter || code == keys::kLeftAlt || code == kAltEnter)) {
    g_fullscreenLatch = false;
    consumed = true;
  }
  if (g_layoutLatch && (code & (keys::kLeftCtrl | keys::kLeftShift))) {
    g_layoutLatch = false;
    return 1;
  }
  return consumed ? 1 : 0;
}

// Keys to the focus handler, the wheel to the open console, then the window station.
int DispatchCommon(Application& app, const AppEvent& event, EngineConfig* cfg) {
  IEventHandler* focus = app.GetFocusHandler();
  // The event face is excluded because it stands for the application itself. A handler that
  // returns 0 has declined the key, which then falls through to the station.
  if ((event.type == kEventKeyDown || event.type == kEventKeyUp) && focus && focus != app.GetEventFace()) {
    if (const int result = focus->OnEvent(event)) return result;
  }
  if (event.type == kEventMouseWheel && cfg) {
    IConsole* console = cfg->GetConsole();
    if (console && focus == static_cast<IEventHandler*>(console)) {
      if (const int result = console->OnEvent(event)) return result;
    }
  }
  return app.GetStation().DispatchEvent(event);
}

}  // namespace

int Application::OnEvent(const AppEvent& event) {
  EngineConfig* cfg = Cfg();
  switch (event.type) {
    case kEventQuit:
      // Quitting starts as a posted close message: WindowProc answers it by destroying the window,
      // and the destroy message then posts the quit message.
      if (void* window = GetMainWindow()) win::PostMessage(window, win::kMsgClose);
      return 1;
    case kEventActivate:
      ApplyActivation(*this, event, cfg);
      return 1;
    case kEventDisplayMode:
      // p1 and p2 carry the size and p3 the fullscreen flag. Without force, a request for the mode
      // already configured does nothing.
      SwitchDisplayMode(GetMainWindow(), static_cast<int32_t>(event.p1), static_cast<int32_t>(event.p2),
                        event.p3 != 0, false);
      return 1;
    case kEventViewportChanged:
      ResizeToViewport(*this, cfg);
      break;
    case kEventKeyDown:
      if (HandleHotKeyDown(*this, event, cfg)) return 1;
      break;
    case kEventKeyUp:
      if (HandleHotKeyUp(event)) return 1;
      break;
    // Video events are offered to OnUnhandledEvent and still go on to the common dispatch.
    case kEventVideoStarted:
    case kEventVideoFinished:
      OnUnhandledEvent(event);
      break;
    default:
      break;
  }
  return DispatchCommon(*this, event, cfg);
}

bool Application::OnKillFocus() {
  // Impulses are reset first, so keys held when the focus went do not stay pressed in the game;
  // the result is the station's alone.
  if (m_impulses) m_impulses->ResetImpulses();
  return m_station.ResetStationInput();
}

// Each side learns of the other through p1. The old handler is told while m_focusHandler still
// names it, the new one after the change, so a handler that asks for the focus in its gained event
// finds itself. Null is allowed and leaves no focus.
void Application::SetFocusHandler(IEventHandler* handler) {
  IEventHandler* previous = m_focusHandler;
  if (previous) {
    AppEvent lost;
    lost.type = kEventFocusLost;
    lost.p1 = reinterpret_cast<intptr_t>(handler);
    previous->OnEvent(lost);
  }
  m_focusHandler = handler;
  if (handler) {
    AppEvent gained;
    gained.type = kEventFocusGained;
    gained.p1 = reinterpret_cast<intptr_t>(previous);
    handler->OnEvent(gained);
  }
}

// ---- display modes -----------------------------------------------------------------------

int Application::ApplyWindowStyle() {
  EngineConfig* cfg = Cfg();
  void* window = GetMainWindow();
  const bool fullscreen = cfg && cfg->r_fullScreen.GetBool();
  // Reads the fullscreen flag from the configuration, so the flag must be written before this
  // call. Windowed mode returns to the style stored in m_windowStyle.
  win::SetWindowStyle(window, fullscreen ? (win::kStylePopup | win::kStyleVisible | win::kStyleSysMenu) : m_windowStyle);
  return 1;
}

int Application::SwitchDisplayMode(void* window, int width, int height, bool fullscreen, bool force) {
  EngineConfig* cfg = Cfg();
  if (!cfg) return 0;
  // A request from outside enters at depth 0 and its fallback at depth 1; anything nested deeper
  // returns here without touching the device.
  if (g_switchDepth >= 2) return 1;
  if (!force && width == cfg->r_width.GetInt() && height == cfg->r_height.GetInt() &&
      fullscreen == cfg->r_fullScreen.GetBool()) {
    return 1;
  }
  ++g_switchDepth;
  // Saved before the configuration is overwritten below, since these values are what the fallback
  // returns to.
  const int previousWidth = cfg->r_width.GetInt();
  const int previousHeight = cfg->r_height.GetInt();
  const bool previousFullscreen = cfg->r_fullScreen.GetBool();

  if (fullscreen && m_renderer) {
    uint32_t modes[kMaxDisplayModes] = {};
    const int count = std::clamp(m_renderer->GetDisplayModes(modes, kMaxDisplayModes), 0, kMaxDisplayModes);
    // Modes are packed with the width in the high 16 bits and the height in the low ones: 1920 x
    // 1080 becomes 1920 * 65536 + 1080 = 125830200. A fullscreen size missing from the list is
    // replaced by the desktop's; windowed sizes are not checked.
    const uint32_t wanted = static_cast<uint32_t>(width) * 65536u + static_cast<uint32_t>(height);
    if (std::find(modes, modes + count, wanted) == modes + count) {
      width = m_desktopWidth;
      height = m_desktopHeight;
    }
  }

  cfg->r_fullScreen.SetFromText(FormatStr("%d", fullscreen ? 1 : 0).c_str(), true);
  cfg->r_width.SetInt(width, true);
  cfg->r_height.SetInt(height, true);
  ApplyWindowStyle();
  win::ShowWindow(window, true);
  win::UpdateWindow(window);
  win::SetActiveWindow(window);
  win::SetFocus(window);

  int result = 1;
  // The first failure retries with the previous mode, one level deeper. If that works the result
  // stays 1, although the mode asked for is not the one in force; if it fails too, a quit event is
  // posted and the result is 0.
  if (m_renderer && !m_renderer->ResetDevice(window, width, height, fullscreen)) {
    if (g_switchDepth >= 2) {
      // A fallback that fails too reports it; the caller decides.
      result = 0;
    } else {
      LogInfo(CStr("trying to fallback to previous mode"));
      if (!SwitchDisplayMode(GetMainWindow(), previousWidth, previousHeight, previousFullscreen, false)) {
        LogInfo(CStr("ERROR! Application::SwitchDisplayMode() failed to recover"));
        PostEvent(kEventQuit);
        result = 0;
      }
    }
  }
  --g_switchDepth;

  // Reads the configuration rather than the parameters, because a fallback may have changed the
  // mode in between.
  if (!cfg->r_fullScreen.GetBool()) {
    int rect[4] = {0, 0, cfg->r_width.GetInt(), cfg->r_height.GetInt()};
    win::AdjustWindowRect(rect, m_windowStyle);
    // AdjustWindowRect grows the client area outwards, so left and top may turn negative and the
    // outer size is a difference. With {-3, -25, 803, 603} around 800 x 600 the window becomes 806
    // x 628.
    win::SetWindowPos(window, 0, 0, rect[2] - rect[0], rect[3] - rect[1], false);
    win::ShowWindow(window, true);
  }
  if (cfg->r_dxcursor.GetBool() && m_renderer && !m_renderer->SupportsHardwareCursor()) {
    cfg->r_dxcursor.SetInt(0, false);
  }
  // Sent last, when the device and window have settled, so that the console and the station read
  // the final viewport.
  SendEvent(kEventViewportChanged);
  return result;
}

// ---- the system cursor and the mouse -----------------------------------------------------

void Application::ShowSystemCursor(bool show) {
  if (show) {
    static void* const arrow = win::LoadArrowCursor();
    win::SetCursor(arrow);
    // Setting the shape is not enough: the cursor stays hidden while its counter is below 0, so
    // the counter is raised as well.
    while (win::ShowCursor(true) < 0) {
    }
  } else {
    win::SetCursor(nullptr);
    while (win::ShowCursor(false) >= 0) {
    }
  }
}

void Application::SetMousePos(float x, float y) {
  // NaN and infinity are dropped, and the clamp keeps the conversion inside the int range, since
  // casting a larger float is undefined. The stored position is in client pixels.
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  m_mouseX = static_cast<int>(std::clamp(x, -1.0e9f, 1.0e9f));
  m_mouseY = static_cast<int>(std::clamp(y, -1.0e9f, 1.0e9f));
  // An inactive application updates only its own position and leaves the system cursor to
  // whichever program has it.
  if (m_active) {
    int sx = m_mouseX;
    int sy = m_mouseY;
    win::ClientToScreen(GetMainWindow(), &sx, &sy);
    win::SetCursorPos(sx, sy);
  }
}

void Application::SetMousePosUI(float x, float y) {
  // Without a renderer there is no conversion, and the values are used as pixels.
  if (m_renderer) m_renderer->UIToScreen(&x, &y);
  SetMousePos(x, y);
}

// ---- the main window's procedure --------------------------------------------------------

intptr_t Application::WindowProc(void* window, unsigned message, intptr_t wParam, intptr_t lParam) {
  EngineConfig* cfg = Cfg();
  const bool killFocus = cfg && cfg->ui_killFocus.GetBool();
  switch (message) {
    case win::kMsgDestroy:
      win::PostQuitMessage(0);
      return 0;
    case win::kMsgActivate:
      SendEvent(kEventActivate, wParam);
      // The low word holds the activation state, 0 for deactivation; the high word tells whether
      // the window is minimised and is masked off.
      if ((static_cast<uintptr_t>(wParam) & 0xFFFFu) != 0) {
        if (killFocus) CallMainMenu("SetFocus");
        win::SetFocus(window);
        return 0;
      }
      if (killFocus) CallMainMenu("KillFocus");
      // Lifts any confinement of the cursor, so it can leave the window once another one is
      // active.
      win::ClipCursor(nullptr);
      break;
    case win::kMsgSetFocus:
    case win::kMsgSetCursor:
      win::SetCursor(nullptr);
      // A nonzero answer to the set-cursor message stops the default procedure from putting the
      // class cursor back.
      return 1;
    case win::kMsgKillFocus:
      win::ShowCursor(true);
      break;
    case win::kMsgClose:
      win::DestroyWindow(window);
      return 0;
    case win::kMsgMouseActivate:
      win::SetFocus(window);
      return win::kMouseActivate;
    case win::kMsgNcActivate:
      SendEvent(kEventActivate, wParam);
      ShowSystemCursor(true);
      break;
    case win::kMsgNcMouseMove:
      ShowSystemCursor(true);
      break;
    case win::kMsgSysCommand: {
      // The system uses the low four bits of the command itself, so they are masked off before
      // comparing. Returning 0 keeps the screen saver and monitor power-down from starting.
      const unsigned command = static_cast<unsigned>(wParam) & win::kSysCommandMask;
      if (command == win::kSysScreenSave || command == win::kSysMonitorPower) return 0;
      break;
    }
    case win::kMsgPowerBroadcast:
      return win::kBroadcastQueryDeny;
    case win::kMsgNcMouseLeave:
      win::SetCursor(nullptr);
      while (win::ShowCursor(false) > 0) {
      }
      break;
    case win::kMsgSize:
      // The headless window tells its client size only through this message.
      m_clientRect[2] = win::LowWordSigned(lParam) & 0xFFFF;
      // The mask undoes the sign extension: a height of 40000 arrives as -25536 and becomes 40000
      // again.
      m_clientRect[3] = win::HighWordSigned(lParam) & 0xFFFF;
      break;
    default:
      break;
  }
  return win::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace tln
