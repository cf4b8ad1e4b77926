#pragma once
// The application object: one per process, built by the program entry (as the game's
// subclass) and reachable through g_App. It owns the plug-ins (renderer, input, sound), the
// physics engine, the main window, the event ring and frame loop, the network managers, the
// profilers and the camera, and it is the root window station of the interface.
//
// The members are implemented in several files:
//   Application.cpp          construction, pre-initialisation, destruction, drawing helpers,
//                            assertion reports, least forms of the start-up and event handler
//   ApplicationLoop.cpp      event ring and frame loop
//   ApplicationPlugins.cpp   plug-in loading and the music thread
//   ApplicationServices.cpp  texture, projection, screen, command-line, physics-step,
//                            drawing and progress services
//   Demo.cpp                 demo recording and playback
//   ApplicationCommands.cpp  the application's console commands and the statistics switches
//                            they flip
//   ApplicationScript.cpp    the rows of the script class "Application"
//   ScriptExport.cpp         the descriptions of script classes and native functions
//   LoadedModels.cpp         the loaded-models list, the splash frame, the resource-name
//                            resolver and the folders script paths may reach
//   Statistics.cpp           the statistics overlay
//   Benchmark.cpp            the renderer benchmark
//   Localisation.cpp, KeyActionTables.cpp, Quests.cpp
//                            the text services: code page, string, key, action, quest and dialog
//                            tables
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/core/AppEvent.h"
#include "engine/app/Camera.h"
#include "engine/app/CommandLine.h"
#include "engine/app/DebugTextLines.h"
#include "engine/app/Localisation.h"
#include "engine/console/IConsole.h"
#include "engine/core/NameRegistry.h"
#include "engine/script/Profiler.h"
#include "engine/file/XmlFile.h"
#include "engine/script/Scriptable.h"
#include "engine/scene/ResourceServers.h"
#include "engine/ui/Font.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"
#include "platform/base/Library.h"
#include "platform/base/Thread.h"
#include "render/IRenderer.h"

namespace ai { class AIServer; }
namespace tln {

class IPhysicEngine;
class GameImpulse;
class Cinematic;
class VideoMan;
class NetManager;
class DataServer;
class PostEffects;
class RoadManager;
class Level;
class SgNode;
class LuaFileStream;
class LoadingSplash;
struct InputEvent;
struct StatTextPair;
namespace input { class IInput; }
namespace fs { class FileStream; }
namespace cmn { class Timer; }
namespace win { class SingleInstanceLock; }

}  // namespace tln
namespace snd { class ISound; }

namespace tln {

// "CreateFileStream"(application): a new script file stream, or nil when none can be made.
int ScriptCreateFileStream(lua_State* L);

// Global resource handles: the server's position in the application's list in the high
// byte, the item index in the low 24 bits.
inline int ResourceHandleServer(int handle) { return static_cast<int>(static_cast<unsigned>(handle) >> 24); }
inline int ResourceHandleItem(int handle) { return handle & 0xFFFFFF; }

// Whole milliseconds of a timer value, saturating (a NaN gives 0): the timer's double runs
// past the int range after about 24.8 days.
inline int WholeMs(double ms) {
  if (!(ms == ms)) return 0;
  if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (ms <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(ms);
}

class Application;

// The application's window station. Scripts see it through the application's object ("UI",
// "GAME" and the top windows' parent are one userdata); its game hooks go to the application.
class AppStation : public ui::WndStation {
 public:
  explicit AppStation(Application& app) : m_app(app) {}
  int OnUnhandledEvent(const AppEvent& event) override;
  bool OnKillFocus() override;
  // The station's own input-state reset, without the application's part.
  bool ResetStationInput() { return ui::WndStation::OnKillFocus(); }
  void PushToScript(lua_State* L = nullptr) override;
  void EnsureScriptObject(lua_State* L = nullptr) override;
  void CreateScriptObject(bool scriptOwned, lua_State* L = nullptr) override;

 private:
  Application& m_app;
};

class Application : public IConHandler, public IEventHandler, public IScriptable {
  // The first member: the station is made before and taken down after everything else.
  AppStation m_station{*this};

 public:
  static constexpr int kEventRingSize = 5000;
  static constexpr int kTitleSize = 512;
  static constexpr int kStatTextPairs = 30;
  static constexpr int kResourceServerCount = 8;

  Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application() override;
  TLN_DECLARE_CLASS()

  // ---- the primary table, in slot order -------------------------------------------------
  // (slots 0 and 1 are the console handler's)
  int OnConsoleCommand(int id, ConsoleArgs* args) override;                       // 0
  bool OnConsoleVariable(CVar* var, ConsoleArgs* args) override;                  // 1
  // The game's zoom: the framework has none (1.0).
  virtual void SetZoom(float) {}                                                  // 2
  virtual float GetZoom() { return 1.0f; }                                        // 3
  virtual bool ShouldRunFrame(int timeMs);                                        // 4
  virtual int LoadDebuggerPlugin(const CStr& fileName);                           // 5
  virtual bool IsDebuggerPluginLoaded();                                          // 6
  virtual int UnloadDebuggerPlugin();                                             // 7
  // The game supplies 8 to 14; the bodies here do nothing so that a bare application can
  // run its loop (tests, the entry before the game layer exists).
  virtual int InitMedia() { return 1; }                                           // 8
  virtual void DoneMedia() {}                                                     // 9
  virtual void RenderScene(int) {}                                                // 10
  virtual int AfterUIRender() { return 1; }                                       // 11
  virtual int AfterSceneRender() { return 1; }                                    // 12
  virtual void FrameUpdate() {}                                                   // 13
  virtual void StartFrame() {}                                                    // 14
  virtual void PlayDemo(const CStr& /*fileName*/) {}                              // 15
  virtual void OnPause() {}                                                       // 16
  virtual void OnResume() {}                                                      // 17
  virtual void ApplyCamera(bool cinematic);                                       // 18
  virtual int IsCinematicActive() { return 0; }                                   // 19
  virtual int GetGameMode() { return -1; }                                        // 20
  virtual bool IsInGame() { return false; }                                       // 21
  // The game's answer from the pick record (the trace-line hit below); none here.
  virtual SgNode* GetPickResult(CVector* /*hitPoint*/) { return nullptr; }        // 22
  virtual int RequestGameMode(InputEvent&) { return 1; }                          // 23
  virtual int InitImpulses() { return 1; }                                        // 24
  virtual void DoneImpulses();                                                    // 25
  virtual void LoadState(cmn::XmlFile* file, cmn::XmlNode* parent);               // 26
  virtual void SaveState(cmn::XmlFile* file, cmn::XmlNode* parent);               // 27
  // Not in the game's table: one frame of loading progress drawn through the script object
  // "SplashViewer" (nothing while a scene is open).
  virtual void PutSplash(int percent, const CStr& text);
  // Writes the names of the loaded resources as a Lua list (fileName, "PrecachedModels.lua"
  // when empty) and their folders as the package description "gdp_precachedModels.xml".
  void MakeLoadedModelsList(const CStr& fileName);
  // The global resource handle of a name: the servers in list order, then the engine
  // configuration's resolver (box model with a warning); -1 for an empty name.
  int ResolveResourceName(const CStr& name);
  // Script-given paths reach only the data folder or the profile folder: a name without ".."
  // or a drive whose resolved disk path (aliases included) lies below one of them. A refusal
  // is logged with the path.
  bool IsScriptPathAllowed(const CStr& name, const char* operation);

  // ---- the event face ------------------------------------------------------------------
  // The engine handler: keeps quit, activation, display modes and the hot keys, offers keys to
  // the focus handler and the wheel to the console, and passes the rest to the window station.
  // Non-zero: consumed.
  int OnEvent(const AppEvent& event) override;

  // ---- the station face ----------------------------------------------------------------
  AppStation& GetStation() { return m_station; }
  const AppStation& GetStation() const { return m_station; }
  // The window's input-state reset: the impulses are released first.
  bool OnKillFocus();
  // The game's hook for events 45, 46, 50, 51, 52 and widget commands (0 here).
  virtual int OnUnhandledEvent(const AppEvent&) { return 0; }

  // ---- start-up and shutdown -------------------------------------------------------------
  // The entry passes "Corvex.log" and "data\config.cfg". A failure is told in one line on the
  // error stream; lines logged before the log exists (the file server's and the
  // configuration's) go to the log once it starts, or to the error stream when it cannot.
  bool PreInit(void* instance, const CStr& logName, const CStr& commandLine, const CStr& configName);
  // Where pre-initialisation tells its failures (null: standard error).
  void SetErrorStream(std::FILE* stream) { m_errorStream = stream; }
  // Brings the engine up under the loading splash (ApplicationInit.cpp): false, with the splash
  // closed and the row's releases done, when a step fails. The entry passes the icon 101 and
  // "config.cfg"; a null window makes the main window and loads input.
  bool init(void* instance, void* icon, const CStr& configName, void* existingWindow = nullptr);
  // Takes the engine down in its fixed order; each release is a no-op the second time.
  void Shutdown();
  bool CreatePhysics();
  void InitUI();
  void ApplyCursorMode(bool rendererCursor);
  // The system information lines; false when the processor lacks MMX.
  bool LogSystemInfo();
  LoadingSplash* GetSplash() const { return m_splash.get(); }

  // ---- frame loop and event ring ---------------------------------------------------------
  void PostEvent(int type, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0, intptr_t p4 = 0,
                 const CStr& text = CStr());
  int SendEvent(int type, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0, intptr_t p4 = 0,
                const CStr& text = CStr());
  // Appends a copy; dropped when the ring is full. The source may be a slot of this very ring
  // (a handler re-posting what it got by reference): only the write slot is written.
  void AppendEvent(const AppEvent& event) {
    if (!m_eventRing) return;
    const int write = RingSlot(m_eventWrite);
    const int next = NextRingSlot(write);
    if (next == RingSlot(m_eventRead)) return;
    m_eventRing[write].CopyFrom(event);
    m_eventWrite = next;
  }
  // False when the ring is empty; otherwise the oldest event, taken off the ring when remove.
  bool PeekEvent(AppEvent& out, bool remove) {
    if (!m_eventRing) return false;
    const int read = RingSlot(m_eventRead);
    if (read == RingSlot(m_eventWrite)) return false;
    out.CopyFrom(m_eventRing[read]);
    if (remove) m_eventRead = NextRingSlot(read);
    return true;
  }
  // An index that is not a slot (the fields are public) counts as the ring's start, so a stray
  // value never reaches past the array.
  static constexpr int RingSlot(int index) { return index >= 0 && index < kEventRingSize ? index : 0; }
  static constexpr int NextRingSlot(int index) { return index + 1 >= kEventRingSize ? 0 : index + 1; }
  int Run();
  int RunNestedLoop();
  int OneFrame();
  bool PumpMessages();
  void FetchInput();
  void UpdateFrame();
  void RenderFrame();
  // Draws and presents one frame in stages (0 opens its measurement, 1 draws and presents, 2
  // takes the pending screenshot and the capture frames), driven by the game's frame step or,
  // with physics_multiThreaded on, by the physics engine (fromEngine).
  static void RenderCallback(int stage, bool fromEngine);
  // The statistics overlay (Statistics.cpp): the sections whose switches are on, from y 30
  // down; the debug lines are emptied and the caption rebuilt on every call.
  void DrawStatistics();
  // "<fps> fps [<width>x<height>x<bits>]" of the last DrawStatistics.
  const CStr& GetStatsCaption() const { return m_statsCaption; }
  // Asks for a screenshot at the end of the next drawn frame.
  void RequestScreenshot() { m_screenshotRequested = 1; }
  bool IsScreenshotRequested() const { return m_screenshotRequested != 0; }
  void FlushInput();
  void Quit() { m_quit = true; }
  bool IsQuitting() const { return m_quit; }
  void AllowRendering() { m_renderingAllowed = true; }
  void ForbidRendering() { m_renderingAllowed = false; }
  bool IsRenderingAllowed() const { return m_renderingAllowed; }

  // ---- engine event handler and display modes -------------------------------------------
  // FocusLost to the old handler, FocusGained to the new one.
  void SetFocusHandler(IEventHandler* handler);
  IEventHandler* GetFocusHandler() const { return m_focusHandler; }
  IEventHandler* GetEventFace() { return this; }
  // 1 on success, 0 when neither the new mode nor the previous one could be set.
  int SwitchDisplayMode(void* window, int width, int height, bool fullscreen, bool force);
  // The main window's style: popup, visible, system menu when r_fullScreen is on, else the
  // windowed style kept at initialisation; 1.
  int ApplyWindowStyle();
  // Show: the arrow cursor, display counter raised to 0 or more; hide: no cursor, counter
  // lowered below 0.
  void ShowSystemCursor(bool show);
  int GetMouseX() const { return m_mouseX; }
  int GetMouseY() const { return m_mouseY; }
  // Stores the truncated position; while active also moves the system cursor.
  void SetMousePos(float x, float y);
  void SetMousePosUI(float x, float y);
  int IsActive() const { return m_active; }
  // The main window's procedure.
  intptr_t WindowProc(void* window, unsigned message, intptr_t wParam, intptr_t lParam);
  void* GetMainWindow() const;

  // ---- plug-ins ------------------------------------------------------------------------
  int CreateRenderer();
  int CreateInput();
  int CreateSound();
  int LoadInputLayout();
  void ReleaseRenderer();
  void ReleaseInput();
  void ReleaseSound();
  void ReleasePhysics();
  void ReleaseDevices();

  // Null while no renderer is loaded.
  IRenderer* GetRenderer() const { return m_renderer; }
  void SetRenderer(IRenderer* renderer) { m_renderer = renderer; }
  input::IInput* GetInput() const { return m_input; }
  snd::ISound* GetSound() const { return m_sound; }
  IPhysicEngine* GetPhysicEngine() const { return m_physics; }
  // The render-statistics flag ("showCounters").
  bool IsRenderStatsOn() const { return m_showCounters; }
  void SetPhysicEngine(IPhysicEngine* engine) { m_physics = engine; }
  bool GetSoundInited() const { return m_soundAvailable != 0; }

  // ---- demos (Demo.cpp) ------------------------------------------------------------------
  int GetDemoMode() const { return m_demoMode; }
  void StartDemoRecording(const CStr& fileName, const CStr& mapName);
  void StopDemo();
  // The input fetch's demo block: recording writes the frame's collected events, playback
  // reads the frame's events into the ring.
  void DemoInputBlock();
  // The frame's timer update by demo mode: recording writes the step it made, playback makes
  // the recorded step.
  void DemoTimerUpdate(cmn::Timer* timer);
  // Recording: keeps an event the input fetch made for the frame's block.
  void CollectDemoEvent(const AppEvent& event) {
    if (m_demoMode == 1) m_demoEvents.push_back(event);
  }

  // ---- helpers of this object ------------------------------------------------------------
  const CStr& GetStartDirectory() const { return m_startDirectory; }
  const CStr& GetModulePath() const { return m_modulePath; }
  const CStr& GetConfigPath() const { return m_configPath; }
  bool HasCommandLineOption(const CStr& text) const;
  const CommandLine& GetCommandLine() const { return m_commandLine; }
  void ClearScreen();
  int DrawString2D(float x, float y, unsigned colour, const CStr& text, int flags, int fontIndex, float a,
                   float b);
  int DrawRect2D(float x1, float y1, float u1, float v1, float x2, float y2, float u2, float v2, unsigned colour);
  // Logs "Assertion failed at <location>\nexpression <expression>"; the devices stay.
  void ReportAssertion(const CStr& location, const CStr& expression);
  void ForgetNode(SgNode* node);
  // "game.dmp" in the current folder through the crash handler's dump writer, without
  // exception information; the writer's result.
  int WriteMiniDump();
  // A new script file stream; null when it cannot be made.
  LuaFileStream* CreateFileStream();

  // ---- services ------------------------------------------------------------------------
  static int ScriptGetTexture(lua_State* L);  // "GetTexture"(application, name)
  void DrawConsole();
  CVector* UnprojectMouse(CVector* out);
  void GetMouseUI(CVector& out);
  CVector GetProjectPos(const CVector& world);
  void PixelsToUI(float* x, float* y);
  RoadManager* GetRoadManager();
  Level* GetLevel();
  PostEffects* GetPostEffects() const { return m_postEffects; }
  void SetPostEffects(PostEffects* p) { m_postEffects = p; }
  void ReadScreenSize();
  int DrawTextUI(float x, float y, unsigned colour, const CStr& text, int flags, int fontIndex, float a, float b);
  char* GetWindowTitle() { return m_title; }
  bool GetProfilersEnabled() const { return m_showProfilers; }
  CStr& ProcessFileName(CStr& out, const CStr& name);
  CStr& UnprocessFileName(CStr& out, const CStr& path);
  int AttachPackage(const CStr& name, bool create);
  bool DetachPackage(const CStr& name);
  bool DetachPackageById(int id);
  int EraseFile(const CStr& name);
  int DeleteFolder(const CStr& name);
  bool CreateFolder(const CStr& name);
  void SetDsp(const CStr& name);
  int GetModelIdByName(const CStr& name);
  int LoadFontInfo(const CStr& file);
  void AddRoadsToStatic();
  void RecookRoadsStatic();
  void ReleaseRoadsPhysic();
  void GetProfileFolder(CStr& out);
  // The user's own profile folder, made when missing; false when the user has none (then
  // GetProfileFolder answers the shared fallback).
  bool GetUserProfileFolder(CStr& out);
  void StepPhysics(float dt);
  int DrawText2D(float x, float y, int colour, const CStr& text, int flags, int fontIndex, float a, float b);
  void DrawRectUI(float x1, float y1, float x2, float y2, unsigned colour);
  // Placeholder: the least form of the screen triangles until the rendering pipeline takes
  // them over. count back-buffer points (x, y pairs, three a triangle) as a triangle list in
  // one colour through the transient vertex buffer; u, v from the rectangle; the caller has
  // set the texture and render states.
  void DrawScreenTriangles(const float* points, int count, unsigned colour, float left, float top, float width,
                           float height);
  void BeginLoadingProgress(int total, const CStr& text);
  void StepLoadingProgress();

  // ---- text services ---------------------------------------------------------------------
  // Selects the code page of ui_codePageName: fills the code page's description and makes its
  // number the application's code page.
  void SetCodepage();
  const CodePageInfo& GetCodePageInfo() const { return m_text.codePage; }
  // The resource list and every string table it names, then the key-name and action files;
  // 1, or 0 when the list cannot be read.
  int LoadLocalizedResources(const CStr& fileName);
  // One string table, in whichever form; a failure is only logged.
  void LoadStringTable(const CStr& fileName);
  CStr GetLocalizedString(const CStr& id) const;
  // The text with every ^id^ replaced by its localised string.
  CStr LocalizeText(const CStr& text) const;
  int LoadKeyNames(const CStr& fileName);
  int LoadActions(const CStr& fileName);
  // Writes the action table to ui_pathToActions.
  void SaveActionKeysInfo();
  CStr GetKeyNameByCode(int code) const;
  CStr GetKeyTextByCode(int code) const;
  CStr GetActionNameByCode(int code) const;
  CStr GetActionImpulseByCode(int code) const;
  int GetActionKey(int code) const;
  // Changes an existing action's key; an unknown code is ignored.
  void SetActionKey(int code, int key);
  int GetActionDefKey(int code) const;
  // An empty name is the current map's own file ("Quests.xml", the level's Dialogs name).
  int LoadQuests(const CStr& fileName);
  int LoadDialogs(const CStr& fileName);
  // A copy of the entry, or the empty entry.
  DialogEntry GetDialog(const CStr& id) const;
  const TextTables& GetTextTables() const { return m_text; }
  TextTables& GetTextTables() { return m_text; }

  // ---- console commands ------------------------------------------------------------------
  // Command numbers as registered: two names share kCmdQuit.
  enum ConsoleCommand : int {
    kCmdQuit = 0,
    kCmdBenchmark = 1,
    kCmdVideoMode = 2,
    kCmdMemFootprint = 3,
    kCmdMemDebug = 4,
    kCmdMemShowStats = 5,
    kCmdNetShowStats = 6,
    kCmdShowProfilers = 7,
    kCmdShowCounters = 8,
    kCmdResetFilesystem = 9,
    kCmdDescExport = 10,
    kCmdDescNative = 11,
    kCmdDescClass = 12,
    kCmdDumpTextures = 13,
    kCmdReloadShaders = 14,
    kCmdRendererShowStats = 15,
    kCmdSetMultiSampling = 16,
    kCmdReloadTextures = 17,
    kCmdReloadBeachsets = 18,
    kCmdPhysicsShowStats = 19,
    kCmdDrawPlayingCues = 20,
    kCmdLuaProfiler = 21,
    kCmdLuaProfilerDump = 22,
  };
  static constexpr int kConsoleCommandCount = 24;
  // The commands, in registration order.
  struct ConsoleCommandEntry {
    const char* name;
    int id;
  };
  static const ConsoleCommandEntry kConsoleCommands[kConsoleCommandCount];

  // Registers the commands with the engine configuration's console, this object as handler;
  // once at start-up.
  void RegisterConsoleCommands();

  // The statistics overlay's switches, off at start; the commands flip them.
  bool m_showProfilers = false;
  bool m_showMemStats = false;
  bool m_showNetStats = false;
  bool m_showCounters = false;
  bool m_showLuaProfiler = false;
  bool m_showPlayingCues = false;
  bool m_showRendererStats = false;
  bool m_showPhysicsStats = false;

  // Script descriptions for the developer commands (ScriptExport.cpp); not in the game's table.
  // Writes the description of every script class and native function to fileName, classes
  // without script members left out when skipEmpty; false (with "Could not create file "
  // and the name on the console) when the file cannot be made.
  virtual bool DescExport(const CStr& fileName, bool skipEmpty);
  // The description of the native script function of that name; out stays empty for none.
  virtual void DescNative(CStr* out, const char* name);
  // The description of the script class and its exported members.
  virtual void DescClass(CStr* out, const Class* cls);

  // ---- owned parts other code reaches ----------------------------------------------------
  ProfilerStack& GetProfilerStack() { return m_profilers; }
  NameRegistry& GetNameRegistry() { return m_nameRegistry; }
  // The registry's record of that name (made when new); null when it cannot be made.
  NamedRecord* FindNamedRecord(const char* name) { return m_nameRegistry.Lookup(name); }
  // Key word to text, filled by the localisation loader; assigning replaces a text.
  LocalisationTable& GetLocalisation() { return m_localisation; }
  DebugTextLines& GetDebugTextLines() { return m_debugTextLines; }
  CCamera& GetCamera() { return m_camera; }
  ui::FontList& GetFontList() { return m_fontList; }
  GameImpulse* GetImpulses() const { return m_impulses; }
  void SetImpulses(GameImpulse* impulses) { m_impulses = impulses; }
  Cinematic* GetCinematic() const { return m_cinematic; }
  VideoMan* GetVideoManager() const { return m_videoManager.get(); }
  NetManager* GetNetManager(int index) const;  // 0 "g_Network", 1 "g_ListenNet", 2 "g_ConnectNet"
  DataServer* GetResourceServer(int position) const;
  // The resource servers, the scene's: by kind, and the list whose positions global handles
  // carry.
  ResourceServers& Servers() const { return SceneResourceServers(); }
  // The two servers the interface reaches (null before they are made).
  DataServer* GetSounds3dServer() const { return Servers().sounds3d; }
  DataServer* GetParticles2dServer() const { return Servers().particles2d; }
  // Creates the eight servers, lists them in handle order and initialises them; deletes them.
  void CreateResourceServers();
  void DeleteResourceServers();
  // The code page narrow text converts from when it becomes wide text.
  unsigned GetCodePage() const { return g_AppCodePage; }
  int GetDesktopWidth() const { return m_desktopWidth; }
  int GetDesktopHeight() const { return m_desktopHeight; }
  const CStr& GetDataFolder() const { return m_dataFolder; }
  const CStr& GetLogPath() const { return m_logPath; }

  // ---- fields ----------------------------------------------------------------------------
  // Plug-ins.
  IRenderer* m_renderer = nullptr;
  IPhysicEngine* m_physics = nullptr;
  snd::ISound* m_sound = nullptr;
  input::IInput* m_input = nullptr;
  Library m_rendererLib;
  Library m_inputLib;
  Library m_soundLib;
  Library m_debuggerLib;

  // Music thread: updates the sound every 10 ms; its lock is the one the sound plug-in
  // holds around its channel operations ("TLNMusicMutex").
  Thread m_musicThread;
  std::thread::id m_musicThreadId;
  std::shared_ptr<std::recursive_mutex> m_musicMutex;
  uint8_t m_soundAvailable = 1;

  // Held from pre-initialisation until destruction.
  std::unique_ptr<win::SingleInstanceLock> m_instanceLock;

  // Window.
  uint32_t m_windowStyle = 0;
  int m_windowRect[4] = {0, 0, 0, 0};
  int m_clientRect[4] = {0, 0, 0, 0};  // left, top, width, height in pixels

  // Texts.
  CStr m_configPath;
  CStr m_startDirectory;
  CStr m_modulePath;
  CStr m_dataFolder;
  CStr m_logPath;  // the log's disk path once pre-initialisation made it
  std::FILE* m_errorStream = nullptr;
  char* m_title = nullptr;  // kTitleSize bytes from the kernel, zero-filled
  StatTextPair* m_statTexts = nullptr;  // kStatTextPairs, published as g_StatTexts

  // Event ring: empty when the indices are equal; holds at most kEventRingSize - 1 events.
  AppEvent* m_eventRing = nullptr;  // kEventRingSize events
  int m_eventWrite = 0;
  int m_eventRead = 0;
  IEventHandler* m_focusHandler = nullptr;
  int m_active = 0;
  int m_mouseX = 100;
  int m_mouseY = 100;
  RendererViewport m_viewportCopy;  // taken at every tracked mouse move
  unsigned m_mouseButtons = 0;      // bits 0..2 of the previous frame
  unsigned m_joystickButtons = 0;   // bits 0..9 of the previous frame

  // Demo.
  int m_demoMode = 0;  // 0 none, 1 recording, 2 playing
  fs::FileStream* m_demoStream = nullptr;
  CStr m_demoFileName;                 // for the log lines
  std::vector<AppEvent> m_demoEvents;  // the frame's events while recording

  // Flags.
  bool m_quit = false;
  bool m_quitMessageSeen = false;  // the window's quit message arrived: every later pump says so
  bool m_renderingAllowed = true;
  bool m_consoleEnabled = false;
  int m_viewportChanged = 0;
  int m_screenshotRequested = 0;
  uint32_t m_clearColour = 0;

  Cinematic* m_cinematic = nullptr;
  std::unique_ptr<LoadingSplash> m_splash;
  std::unique_ptr<ai::AIServer> m_aiServer;
  GameImpulse* m_impulses = nullptr;
  std::unique_ptr<VideoMan> m_videoManager;
  std::unique_ptr<NetManager> m_netManagers[3];
  ProfilerStack m_profilers;
  unsigned m_profOneFrame = 0;
  unsigned m_profRender = 0;
  unsigned m_profNetManager = ProfilerStack::kAddFailed;  // none until initialisation adds it
  DebugTextLines m_debugTextLines;
  NameRegistry m_nameRegistry;
  LocalisationTable m_localisation;
  TextTables m_text;
  CCamera m_camera;
  int m_quadIndexBuffer = -1;  // shared by the cursor drawing and the render helpers
  int m_desktopWidth = 800;
  int m_desktopHeight = 600;

  // The last trace-line hit the scripts asked for.
  SgNode* m_cameraNode = nullptr;
  int m_cameraNodeId = -1;
  CVector m_traceHitPoint{0.0f, 0.0f, 0.0f};
  CVector m_traceHitNormal{0.0f, 1.0f, 0.0f};

  // The statistics overlay's caption, rebuilt by every DrawStatistics.
  CStr m_statsCaption;

  ui::FontList m_fontList;

  // Services.
  CommandLine m_commandLine;
  PostEffects* m_postEffects = nullptr;
  std::set<int> m_codePages;
  struct LoadingProgress {
    int done = 0;
    int total = 0;
    CStr text;
  } m_loadingProgress;
  struct TextureTexts {
    CStr text[4];
    int texture = -1;
    // Releases the handle (when not negative) through that renderer; -1 afterwards.
    void Release(IRenderer* renderer);
    ~TextureTexts();  // releases the handle
  } m_textureTexts;

 private:
  void RegisterScriptFunctions();
  void CreateNetManagers();
};

// ---- free functions of the application ---------------------------------------------------

// What the window station reaches of the application; installed while an application exists.
const ui::StationHost* ApplicationStationHost();

// The renderer benchmark (Benchmark.cpp): fill-rate and transform tests with their results in
// the log; 0.
int RunBenchmark();

// Plug-in callbacks.
void LogRendererMessage(const CStr& text);
void LogSoundMessage(const CStr& text);
void LogInputMessage(const CStr& text);
void OnInputMouseMove(int x, int y);
void NotifyServersHookA();
void NotifyServersHookB();
void MusicThreadProc(Application* app, Thread& thread);

// Services.
int LoadTextureClamped(const CStr& name);
CStr ConvertUtf8ToAppCodePage(const CStr& utf8);
CStr ConvertWideToAppCodePage(const StrW& wide);
int CollectCodePage(const char* codePageNumber);
int EnumInstalledCodePages(int (*callback)(const char*));
float ProjectedWidthOfLength(const CVector& world, float length);
CVector ProjectToScreen(const CVector& world);
void ShowLoadingProgress(int percent, const CStr& text);
CVector& CubicBezier(CVector& out, float t, const CVector& p0, const CVector& p1, const CVector& p2,
                     const CVector& p3);
void DrawTexturedRect(float left, float top, float right, float bottom, unsigned colour);
void DrawTexturedRectUV(float left, float top, float u0, float v0, float right, float bottom, float u1, float v1,
                        unsigned colour);

// The build banner: the single-instance lock's name and the start of the window title.
inline constexpr const char kBuildBanner[] = "Corvex.  release build v1.000 (Mar  2 2010 19:50:28)";

// Fills the title: "<banner> (Data: <folder>)", or with a revision resource whose text holds
// "dir", "<banner>.Revision: <revision> (Data: <folder>)", the revision running from 4
// characters after "dir" to the next newline. Cut to size - 1 characters.
void BuildWindowTitle(char* out, size_t size, const char* banner, const char* revisionResource,
                      const CStr& dataFolder);

// The kernel's assertion reports go here while an application exists.
void ApplicationAssertionHandler(const CStr& location, const CStr& expression);

// Profiler globals for the render callback.
inline ProfilerStack* g_Profilers = nullptr;
inline unsigned g_profBeginScene = 0;
inline unsigned g_profEndScene = 0;
// The physics step's profiler, added by initialisation.
inline unsigned g_profPhysicSimulate = 0;
// The statistics overlay's 30 text pairs (allocated through the kernel by the constructor).
struct StatTextPair {
  CStr first;
  CStr second;
};
inline StatTextPair* g_StatTexts = nullptr;

// ---- the class record ------------------------------------------------------------------

// The script class's rows, in registration order (ApplicationScript.cpp).
extern const ScriptEntry kApplicationScriptEntries[];
inline constexpr int kApplicationScriptRowCount = 57;

// The station stays the parent: scripts hold one object for the application and its station,
// and the station's rows reach the owned station through it.
inline const Class* ApplicationParentClass() { return &ui::WndStation::StaticClass(); }

// The application is made by the program, never by class name: no create function.
inline constinit Class g_classApplication =
    MakeClass("Application", sizeof(Application), nullptr, &ApplicationParentClass, kApplicationScriptEntries);

inline Class& Application::StaticClass() { return g_classApplication; }

// The one application object; null before it is created and after it is destroyed.
inline Application* g_App = nullptr;

}  // namespace tln
