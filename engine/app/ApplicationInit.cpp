// Engine initialisation and shutdown: the steps that bring the engine up after
// pre-initialisation under the loading splash, the system information and crash-reporter
// set-up they start with, and the fixed order that takes everything down again.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "ai/ContainerScript.h"
#include "ai/GameLogic.h"
#include "engine/app/Application.h"
#include "engine/app/Cinematic.h"
#include "engine/app/CrashReporter.h"
#include "engine/app/Splash.h"
#include "engine/app/VideoManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/CpuClock.h"
#include "engine/core/CrashHandler.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/script/ScriptCallLock.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/servers/Model/ShaderBuilder.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Font.h"
#include "physics/IPhysicEngine.h"
#include "platform/win/SystemInfo.h"
#include "platform/win/Window.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\tlnapp\\application";

void Say(const CStr& text) { KernelLog(kSource, 0, text.c_str(), kLogInfo); }
void Say(const std::string& text) { KernelLog(kSource, 0, text.c_str(), kLogInfo); }

EngineConfig* Cfg() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

double NowMs() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? timer->GetCurTimeUnscaled() : 0.0;
}

intptr_t MainWindowProc(void* window, unsigned message, intptr_t wParam, intptr_t lParam) {
  if (g_App) return g_App->WindowProc(window, message, wParam, lParam);
  return win::DefWindowProc(window, message, wParam, lParam);
}

// The main window's style: a popup window with caption, system menu and minimise box.
constexpr uint32_t kStyleBorder = 0x00800000u;
constexpr uint32_t kStyleDlgFrame = 0x00400000u;
constexpr uint32_t kStyleMinimizeBox = 0x00020000u;
constexpr uint32_t kMainWindowStyle =
    win::kStylePopup | kStyleBorder | win::kStyleSysMenu | kStyleDlgFrame | kStyleMinimizeBox;

// A file of the user's own folder (an absolute path) is taken literally by the file server.
CStr ServerName(const CStr& path) { return path.c_str()[0] == '/' ? CStr(":") + path : path; }

// The application's loading splash as the shader builder sees it.
class ShaderSplash final : public IShaderSplash {
 public:
  explicit ShaderSplash(LoadingSplash& splash) : m_splash(splash) {}
  void SetPicture(const CStr& file, int width, int height) override { m_splash.SetPicture(file, width, height); }
  void SetProgressRect(int x, int y, int width, int height) override { m_splash.SetProgressBar(x, y, width, height); }
  void StartThread() override { m_splash.StartThread(); }
  void SetProgress(int value, int maximum) override { m_splash.SetProgress(value, maximum); }
  void Close() override { m_splash.Close(); }

 private:
  LoadingSplash& m_splash;
};

// The generation splash: a splash window of its own, gone with the adapter.
class OwnShaderSplash final : public IShaderSplash {
 public:
  explicit OwnShaderSplash(void* instance) : m_splash(instance), m_face(m_splash) {}
  void SetPicture(const CStr& file, int width, int height) override { m_face.SetPicture(file, width, height); }
  void SetProgressRect(int x, int y, int width, int height) override { m_face.SetProgressRect(x, y, width, height); }
  void StartThread() override { m_face.StartThread(); }
  void SetProgress(int value, int maximum) override { m_face.SetProgress(value, maximum); }
  void Close() override { m_face.Close(); }

 private:
  LoadingSplash m_splash;
  ShaderSplash m_face;
};

// The compiled effect files that are missing are built behind a splash of their own; the
// result is not looked at.
void GenerateShaders(void* instance, LoadingSplash* mainSplash) {
  std::unique_ptr<ShaderSplash> main(mainSplash ? new ShaderSplash(*mainSplash) : nullptr);
  ShaderBuilder builder([](void* forInstance) -> std::unique_ptr<IShaderSplash> {
    return std::make_unique<OwnShaderSplash>(forInstance);
  });
  builder.GenerateShaders(instance, main.get());
}

// Closes the splash on every way out of initialisation.
struct SplashCloser {
  LoadingSplash* splash;
  ~SplashCloser() {
    if (splash) splash->Close();
  }
};

// The list-choice entries of the resolution dialog: the configured mode, then the renderer's
// modes from the largest, the first marked as the native one.
std::vector<uint32_t> SortedModes(IRenderer* renderer) {
  std::vector<uint32_t> modes(256);
  const int count = renderer ? renderer->GetDisplayModes(modes.data(), static_cast<int>(modes.size())) : 0;
  modes.resize(static_cast<size_t>(std::clamp(count, 0, static_cast<int>(modes.size()))));
  std::sort(modes.begin(), modes.end(), [](uint32_t a, uint32_t b) { return a > b; });
  return modes;
}

}  // namespace

// ---- system information --------------------------------------------------------------------

bool Application::LogSystemInfo() {
  Say("Path: " + win::GetWorkingDirectory());
  Say("Exe: " + win::GetExecutablePath());
  const win::OsVersion os = win::GetOsVersion();
  Say("Linux version: " + std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.build));
  Say("Computer name: " + win::GetComputerName());
  Say("Cpu: " + win::GetCpuVendor());
  Say("Cpu clock: ~" + std::to_string(MeasureCpuClock(100)));
  if (!win::CpuHasMmx()) {
    Say(CStr("Processor should support mmx in order to run this program"));
    return false;
  }
  Say(CStr("Processor is mmx able"));
  return true;
}

// ---- the devices and the interface ---------------------------------------------------------

bool Application::CreatePhysics() {
  ReleasePhysics();
  if (!CreatePhysicEngine(0, &m_physics, g_Kernel) || !m_physics) {
    m_physics = nullptr;
    return false;
  }
  m_physics->SetEventCallback(&Application::RenderCallback);
  return true;
}

void Application::InitUI() {
  EngineConfig* cfg = Cfg();
  m_station.Init(cfg ? cfg->ui_pathToSchema.GetText() : CStr());
  m_station.SetFontNew(CStr("Arial"), 20.0f, 0);
}

void Application::ApplyCursorMode(bool rendererCursor) {
  if (rendererCursor) return;
  if (EngineConfig* cfg = Cfg()) cfg->r_dxcursor.SetFromText("no", false);
  ShowSystemCursor(false);
}

// ---- the resource servers ----------------------------------------------------------------------

void Application::CreateResourceServers() {
  Servers().Create();
}

void Application::DeleteResourceServers() { Servers().Delete(); }

// ---- initialisation --------------------------------------------------------------------------

namespace {

// The configuration from the user's folder; without it the defaults stay.
void LoadUserConfiguration(Application& app, EngineConfig& cfg, const CStr& configName) {
  CStr profile;
  app.GetProfileFolder(profile);
  app.m_configPath = profile + CStr("/") + configName;
  if (!cfg.LoadVariables(ServerName(app.m_configPath))) {
    Say(CStr("WARNING! Application::init -- cannot open cfg: ") + app.m_configPath);
  }
}

// The renderer and the physics engine, then the renderer's own start.
bool CreateRendererAndPhysics(Application& app) {
  if (!app.CreateRenderer()) return false;
  if (!app.CreatePhysics()) return false;
  if (!app.m_renderer->Init(&LogRendererMessage, g_Kernel)) {
    Say(CStr("ERROR! Application::init -- cannot create device"));
    return false;
  }
  return true;
}

// The given window, or a main window of our own at the configured size.
void* OpenMainWindow(EngineConfig& cfg, void* existingWindow) {
  void* window = existingWindow;
  if (!window) {
    int rect[4] = {0, 0, cfg.r_width.GetInt(), cfg.r_height.GetInt()};
    win::AdjustWindowRect(rect, kMainWindowStyle);
    window = win::CreateMainWindow(cfg.g_gameName.GetText().c_str(), rect[2] - rect[0], rect[3] - rect[1],
                                   &MainWindowProc);
    win::SetWindowStyle(window, kMainWindowStyle);
  }
  cfg.m_mainWnd = window;
  return window;
}

// The window's style and rectangles; a zero-sized window grows to 800 x 600.
void ReadWindowRects(Application& app, void* window) {
  const auto readRects = [&] {
    app.m_windowStyle = win::GetWindowStyle(window);
    int width = 0;
    int height = 0;
    win::GetClientSize(window, &width, &height);
    app.m_clientRect[0] = 0;
    app.m_clientRect[1] = 0;
    app.m_clientRect[2] = width;
    app.m_clientRect[3] = height;
    int rect[4] = {0, 0, width, height};
    win::AdjustWindowRect(rect, app.m_windowStyle);
    std::copy(rect, rect + 4, app.m_windowRect);
  };
  readRects();
  if (app.m_windowRect[2] - app.m_windowRect[0] == 0 || app.m_windowRect[3] - app.m_windowRect[1] == 0) {
    Say(CStr("WARNING! Application::init -- zero window rect, expanding"));
    win::SetClientSize(window, 800, 600);
    readRects();
  }
}

// The resolution dialog, when configured: false when the user chooses none.
bool ChooseResolution(IRenderer* renderer, EngineConfig& cfg) {
  if (!cfg.r_resolutionSelector.GetBool()) return true;
  const std::vector<uint32_t> modes = SortedModes(renderer);
  std::vector<std::string> items;
  items.push_back(std::to_string(cfg.r_width.GetInt()) + "x" + std::to_string(cfg.r_height.GetInt()) +
                  (cfg.r_fullScreen.GetBool() ? ", fullscreen,from config file" : ", windowed,from config file"));
  for (size_t i = 0; i < modes.size(); ++i) {
    items.push_back(std::to_string(modes[i] >> 16) + "x" + std::to_string(modes[i] & 0xFFFFu) + ", fullscreen" +
                    (i == 0 ? "( recommended, native )" : ""));
  }
  const int choice = win::ChooseFromList("Choose resolution ", items);
  if (choice < 0 || choice >= static_cast<int>(items.size())) return false;
  if (choice > 0) {
    const uint32_t mode = modes[static_cast<size_t>(choice - 1)];
    cfg.r_fullScreen.SetInt(1, true);
    cfg.r_width.SetInt(static_cast<int>(mode >> 16), true);
    cfg.r_height.SetInt(static_cast<int>(mode & 0xFFFFu), true);
  }
  return true;
}

// The device; windowed, the size is the window's. A failure releases the renderer.
bool CreateDisplayDevice(Application& app, EngineConfig& cfg, void* window) {
  if (!cfg.r_fullScreen.GetBool()) {
    cfg.r_width.SetInt(app.m_clientRect[2], true);
    cfg.r_height.SetInt(app.m_clientRect[3], true);
  }
  if (!app.m_renderer->CreateDevice()) {
    win::ShowErrorMessage("cannot initialize 3d", "error");
    Say(CStr("ERROR! Application::init -- cannot initialize 3d"));
    app.ReleaseRenderer();
    return false;
  }
  if (!cfg.r_fullScreen.GetBool()) {
    win::SetWindowPos(window, app.m_windowRect[0], app.m_windowRect[1], app.m_clientRect[2], app.m_clientRect[3],
                      false);
    win::ShowWindow(window, false);
  }
  return true;
}

// Input (only for a window of our own) and sound. A failed input releases the renderer.
bool CreateInputAndSound(Application& app, void* existingWindow) {
  if (!existingWindow) {
    if (!app.CreateInput()) {
      Say(CStr("ERROR! Application::init -- cannot initialize input"));
      app.ReleaseRenderer();
      return false;
    }
  } else {
    Say(CStr("NOTE! Application::init -- input module was not inited deliberately"));
  }
  if (app.m_input) app.LoadInputLayout();
  app.CreateSound();
  return true;
}

void InitFontsAndInterface(Application& app) {
  ui::Font::CreateBuffers();
  ui::Font::LoadFromFile(CStr("%data_engine%/data/Fonts/default.fnt"));
  ui::Font::LoadFromFile(CStr("%data_engine%/data/Fonts/console.fnt"));
  app.InitUI();
  app.BeginLoadingProgress(0, CStr());
}

// Past the plug-ins' start (the input and music threads among them) a failure takes them down
// in order, since the entry goes no further than destroying the object.
void ReleaseStartedDevices(Application& app) {
  app.GetStation().Shutdown();
  app.ReleaseSound();
  app.ReleaseInput();
  app.ReleasePhysics();
  app.ReleaseRenderer();
}

// The impulses, the video manager, the AI classes and server, and the cinematic.
bool StartGameServices(Application& app) {
  if (!app.InitImpulses()) {
    Say(CStr("Error: fail to init impulses"));
    ReleaseStartedDevices(app);
    return false;
  }
  if (app.m_videoManager) app.m_videoManager->Init();
  ai::RegisterAIClasses();
  if (!app.m_aiServer) {
    app.m_aiServer = std::make_unique<ai::AIServer>(&app.m_profilers);
    ai::g_AIServer = app.m_aiServer.get();
  }
  ai::SetScriptPathFence([](const CStr& name, const char* operation) {
    return g_App && g_App->IsScriptPathAllowed(name, operation);
  });
  if (!app.m_cinematic) app.m_cinematic = CreateRegisteredCinematic();
  return true;
}

// The scripts see the application as "GAME" and start; the physics and network profilers
// join the stack between the start scripts and the network's.
void StartScripts(Application& app, EngineConfig& cfg) {
  if (lua_State* L = ScriptServer::GetState()) {
    const int top = lua_gettop(L);
    app.PushToScript(L);
    if (lua_gettop(L) == top + 1) lua_setglobal(L, "GAME");
    lua_settop(L, top);
  }
  IConsole* console = cfg.GetConsole();
  if (console) {
    console->ExecuteCommand(CStr("/conScript %data_engine%/scripts/core.lua"));
    console->ExecuteCommand(CStr("/conScript scripts/autoexec.lua"));
  }
  g_profPhysicSimulate = app.m_profilers.AddProfiler("Physic Simulate", 30, 5.0, 1);
  app.m_profNetManager = app.m_profilers.AddProfiler("NetManager", 30, 10.0, 0);
  if (console) console->ExecuteCommand(CStr("/conScript %data_engine%/scripts/network/netProfilers.lua"));
}

}  // namespace

bool Application::init(void* instance, void* icon, const CStr& configName, void* existingWindow) {
  // Start-up runs scripts, which may start a network thread whose handlers must wait.
  std::lock_guard<std::recursive_mutex> calls(ScriptCallLock());
  (void)icon;  // window icons are the desktop's business here
  EngineConfig* cfg = Cfg();
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!cfg || !files) return false;

  // The splash, with its picture as a real path; it closes on every way out.
  m_splash = std::make_unique<LoadingSplash>(instance);
  SplashCloser closer{m_splash.get()};
  CStr picture;
  files->GetDiskPath(CStr("data/gamedata/Interface/SplashScreen/splash.png"), picture);
  m_splash->SetPicture(picture, 200, 200);
  m_splash->StartThread();
  const double started = NowMs();

  SetupCrashReporter();
  m_clearColour = 0;
  if (!LogSystemInfo()) return false;
  LoadUserConfiguration(*this, *cfg, configName);
  if (cfg->u_consoleEnable.GetBool()) m_consoleEnabled = true;
  SetSceneGridScale(cfg->lsScaleMultiplier.GetFloat());
  SetCodepage();

  if (!CreateRendererAndPhysics(*this)) return false;
  RegisterConsoleCommands();
  void* window = OpenMainWindow(*cfg, existingWindow);
  ReadWindowRects(*this, window);
  if (!ChooseResolution(m_renderer, *cfg)) return false;
  if (!CreateDisplayDevice(*this, *cfg, window)) return false;

  // The console at the viewport's size.
  RendererViewport viewport;
  m_renderer->GetViewport(&viewport);
  if (IConsole* console = cfg->GetConsole()) console->Init(viewport.width, viewport.height);

  if (!CreateInputAndSound(*this, existingWindow)) return false;
  InitFontsAndInterface(*this);
  // Shaders and the resource servers, listed in the order handles carry.
  if (!cfg->r_enableFFP.GetBool()) GenerateShaders(instance, m_splash.get());
  if (Servers().List().empty()) CreateResourceServers();

  if (!StartGameServices(*this)) return false;
  // The game's media; without them everything made so far goes again.
  if (!InitMedia()) {
    DeleteRegisteredCinematic(m_cinematic);
    ReleaseStartedDevices(*this);
    return false;
  }

  LoadLocalizedResources(cfg->ui_pathToLocalizedResources.GetText());
  m_renderer->SetNotifyHookA(&NotifyServersHookA);
  m_renderer->SetNotifyHookB(&NotifyServersHookB);
  cfg->levFileName.SetFromText("Empty", true);
  ApplyCursorMode(cfg->r_dxcursor.GetBool());
  Say(CStr("----------------------- Engine inited in: ") +
      CStr(std::to_string(WholeMs(NowMs() - started)).c_str()));

  StartScripts(*this, *cfg);
  return true;
}

// ---- shutdown --------------------------------------------------------------------------------

void Application::Shutdown() {
  EngineConfig* cfg = Cfg();
  StopDemo();
  if (cfg) {
    cfg->levFileName.SetFromText("Empty", false);
    if (!m_configPath.IsEmpty()) cfg->SaveVariables(ServerName(m_configPath));
  }
  if (IsDebuggerPluginLoaded()) UnloadDebuggerPlugin();
  DoneMedia();

  DeleteRegisteredCinematic(m_cinematic);
  // The program's end keeps a recording as leaving a level does.
  ai::GetCommandLog().SaveRecordingAtShutdown();
  if (ai::g_AIServer == m_aiServer.get()) ai::g_AIServer = nullptr;
  m_aiServer.reset();

  DeleteResourceServers();

  if (m_renderer && m_quadIndexBuffer >= 0) m_renderer->ReleaseIndexBuffer(m_quadIndexBuffer);
  m_quadIndexBuffer = -1;
  Say(CStr("Done Proc tex Thread"));
  ui::Font::ReleaseAll();
  Say(CStr("Done fonts"));
  m_station.Shutdown();
  Say(CStr("Done UI"));
  ReleaseSound();
  Say(CStr("Done Sound"));
  ReleaseInput();
  Say(CStr("Done Input"));
  // Nothing uses the physics engine past this point.
  ReleasePhysics();
  Say(CStr("Done Physic"));
  ReleaseRenderer();
  if (cfg && cfg->m_mainWnd) {
    void* window = cfg->m_mainWnd;
    cfg->m_mainWnd = nullptr;
    win::DestroyWindow(window);
  }
  Say(CStr("Done Render"));
  DoneImpulses();
  Say(CStr("Done Impulses"));
  Say(CStr("Done Hooks"));
  m_videoManager.reset();
  m_splash.reset();
}

}  // namespace tln
