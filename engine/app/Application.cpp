// The application object: construction, pre-initialisation, destruction and its own small
// helpers. Start-up and shutdown are in ApplicationInit.cpp, the engine event handler in
// ApplicationEvents.cpp.
#include "engine/app/Application.h"
#include "engine/core/CrashHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/ApplicationClasses.h"
#include "engine/app/ApplicationWiring.h"
#include "engine/app/GameImpulse.h"
#include "engine/app/NetManager.h"
#include "engine/app/Cinematic.h"
#include "engine/app/Splash.h"
#include "engine/app/VideoManager.h"
#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Assertion.h"
#include "engine/core/Log.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/script/LuaFileStream.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "file/Xml.h"
#include "physics/IPhysicEngine.h"
#include "platform/win/SingleInstance.h"
#include "platform/win/Window.h"

namespace tln {

namespace {

namespace stdfs = std::filesystem;

EngineConfig* Cfg() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// ---- the six global script functions ----------------------------------------------------

int ScriptGetComputerName(lua_State* L) {
  lua_pushstring(L, win::GetComputerName().c_str());
  return 1;
}

cmn::Timer* KernelTimer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }

int ScriptGetCurTime(lua_State* L) {
  cmn::Timer* timer = KernelTimer();
  lua_pushnumber(L, timer ? static_cast<double>(WholeMs(timer->GetCurTime())) : 0.0);
  return 1;
}

int ScriptGetCurTimeUnscaled(lua_State* L) {
  cmn::Timer* timer = KernelTimer();
  lua_pushnumber(L, timer ? static_cast<double>(WholeMs(timer->GetCurTimeUnscaled())) : 0.0);
  return 1;
}

// t at 1, the four points at 2..5; a point that is not a vector counts as (0, 0, 0).
struct CurveArgs {
  float t;
  CVector p[4];
};

CurveArgs ReadCurveArgs(lua_State* L) {
  CurveArgs a{};
  const double t = lua_isnumber(L, 1) ? lua_tonumber(L, 1) : 0.0;
  a.t = std::isfinite(t) ? static_cast<float>(t) : 0.0f;
  for (int i = 0; i < 4; ++i) a.p[i] = GetVectorArg(L, 2 + i);
  return a;
}

// A curve's point at t through four control points, as a new vector.
template <CVector& (*Curve)(CVector&, float, const CVector&, const CVector&, const CVector&, const CVector&)>
int ScriptCurvePoint(lua_State* L) {
  const CurveArgs a = ReadCurveArgs(L);
  CVector out;
  Curve(out, a.t, a.p[0], a.p[1], a.p[2], a.p[3]);
  PushNewCVector(L, out);
  return 1;
}

int ScriptGetProfilersStack(lua_State* L) {
  const int top = lua_gettop(L);
  if (g_App) g_App->GetProfilerStack().PushToScript(L);
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}

// ---- data-folder candidates -----------------------------------------------------------

bool EqualsNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The entries of folder whose names equal name in any case.
std::vector<stdfs::path> FindEntriesNoCase(const stdfs::path& folder, const char* name) {
  std::vector<stdfs::path> found;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const stdfs::directory_entry& entry : it) {
    if (EqualsNoCase(entry.path().filename().string(), name)) found.push_back(entry.path());
  }
  return found;
}

bool HasGdpFiles(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const stdfs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".gdp") && entry.is_regular_file(ec)) {
      return true;
    }
  }
  return false;
}

// A folder that holds "data/config.cfg" (names in any case).
bool HoldsConfig(const stdfs::path& folder) {
  std::error_code ec;
  for (const stdfs::path& data : FindEntriesNoCase(folder, "data")) {
    if (!stdfs::is_directory(data, ec)) continue;
    for (const stdfs::path& cfg : FindEntriesNoCase(data, "config.cfg")) {
      if (stdfs::is_regular_file(cfg, ec)) return true;
    }
  }
  return false;
}

// Sub-folders of the parent folder (names not starting with '.') that hold the configuration,
// in name order.
std::vector<std::string> SiblingCandidates() {
  std::vector<std::string> names;
  std::error_code ec;
  stdfs::directory_iterator it(stdfs::path(".."), ec);
  if (ec) return names;
  for (const stdfs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (!entry.is_directory(ec)) continue;
    if (HoldsConfig(entry.path())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- pre-initialisation's reports ------------------------------------------------------

constexpr char kErrorPrefix[] = "Corvex: ";

// Holds what is logged before the log exists (the file server's and the configuration's
// complaints) in a log of its own in the kernel's place, until the real log takes the lines
// or the error stream is told them.
class EarlyLog {
 public:
  EarlyLog() {
    if (!g_Kernel || g_Kernel->m_Log) return;
    m_log = new Log();
    if (!m_log) return;
    m_log->Hold();
    g_Kernel->m_Log = m_log;
  }
  ~EarlyLog() { Detach(); }
  EarlyLog(const EarlyLog&) = delete;
  EarlyLog& operator=(const EarlyLog&) = delete;

  // Takes the holding log out of the kernel, keeping its lines.
  void Detach() {
    if (!m_log) return;
    if (g_Kernel->m_Log == m_log) g_Kernel->m_Log = nullptr;
    m_lines = m_log->TakeHeld(&m_dropped);
    delete m_log;
    m_log = nullptr;
  }
  // The kept lines, in order, with their kinds and sources.
  void WriteTo(Log& log) {
    Detach();
    for (const Log::HeldLine& l : m_lines) log.WriteAt(l.source.c_str(), l.line, l.text.c_str(), l.kind);
    if (m_dropped) log.WriteAt(".\\tlnapp", 0, DroppedText().c_str(), kLogWarning);
    // The next line's position is its own writer's business, as on a fresh log.
    log.sourceLine() = 0;
    log.SetSourceFile("");
    Clear();
  }
  void Tell(std::FILE* err) {
    Detach();
    for (const Log::HeldLine& l : m_lines) {
      std::fprintf(err, "%s%s%s[%04u] %s\n", kErrorPrefix, Log::KindPrefix(l.kind), l.source.c_str(), l.line,
                   l.text.c_str());
    }
    if (m_dropped) std::fprintf(err, "%s%s\n", kErrorPrefix, DroppedText().c_str());
    Clear();
  }

 private:
  std::string DroppedText() const {
    return "Application::PreInit -- " + std::to_string(m_dropped) + " further early log lines were not kept";
  }
  void Clear() {
    m_lines.clear();
    m_dropped = 0;
  }

  Log* m_log = nullptr;
  std::vector<Log::HeldLine> m_lines;
  size_t m_dropped = 0;
};

// Why a file cannot be made for writing, asked of the system directly (the file server only
// says that it failed). A file made by the question is removed again.
std::string WriteError(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path);
    return "the file server cannot open it";
  }
  if (errno == EEXIST) {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return "the file server cannot open it";
    }
  }
  return std::strerror(errno);
}

}  // namespace

// ---- the title ---------------------------------------------------------------------------

void BuildWindowTitle(char* out, size_t size, const char* banner, const char* revisionResource,
                      const CStr& dataFolder) {
  if (!out || size == 0) return;
  std::string revision;
  bool hasRevision = false;
  if (revisionResource) {
    const char* dir = std::strstr(revisionResource, "dir");
    if (dir) {
      const size_t length = std::strlen(revisionResource);
      size_t start = static_cast<size_t>(dir - revisionResource) + 4;
      if (start > length) start = length;
      const char* end = std::strchr(revisionResource + start, '\n');
      revision.assign(revisionResource + start, end ? static_cast<size_t>(end - (revisionResource + start))
                                                    : length - start);
      hasRevision = true;
    }
  }
  if (hasRevision) {
    std::snprintf(out, size, "%s%s (Data: %s)", banner, (std::string(".Revision: ") + revision).c_str(),
                  dataFolder.c_str());
  } else {
    std::snprintf(out, size, "%s (Data: %s)", banner, dataFolder.c_str());
  }
}

// ---- construction and destruction ------------------------------------------------------

namespace {
constinit const ApplicationWiring* g_wiring = nullptr;
}  // namespace

void SetApplicationWiring(const ApplicationWiring* wiring) { g_wiring = wiring; }
const ApplicationWiring* GetApplicationWiring() { return g_wiring; }

void ApplicationAssertionHandler(const CStr& location, const CStr& expression) {
  if (g_App) {
    g_App->ReportAssertion(location, expression);
  } else {
    WriteAssertionReport(location, expression);
  }
}

Application::Application() {
  // 1. The ring's events, empty.
  m_eventRing = new AppEvent[kEventRingSize];

  // 2. The overlay's text pairs; the application pointer.
  m_statTexts = new StatTextPair[kStatTextPairs];
  g_StatTexts = m_statTexts;
  g_App = this;
  // Scripts hold this object for the station too: the window rows find the station.
  SetScriptStandIn(this, &StaticClass(), &m_station);
  if (g_wiring && g_wiring->connect) g_wiring->connect(*this);

  // 3. Title, mouse, screen, focus.
  m_title = new char[kTitleSize];
  if (m_title) std::memset(m_title, 0, kTitleSize);
  m_mouseX = 100;
  m_mouseY = 100;
  m_desktopWidth = 800;
  m_desktopHeight = 600;
  m_focusHandler = static_cast<IEventHandler*>(this);

  // 4. Working directory and executable.
  char buffer[1025] = {};
  if (::getcwd(buffer, 1024)) m_startDirectory = CStr(buffer);
  std::memset(buffer, 0, sizeof buffer);
  const ssize_t n = ::readlink("/proc/self/exe", buffer, 1024);
  if (n > 0) m_modulePath = CStr(buffer);

  // 5. The interface's and the game's run-time classes.
  if (g_Kernel && g_Kernel->m_classManager) {
    for (Class* cls : ApplicationClassTable()) g_Kernel->m_classManager->RegisterClass(cls);
    // The application's own script class, so the developer's descriptions find it by name.
    g_Kernel->m_classManager->RegisterClass(&StaticClass());
  }

  // 6. Profilers.
  m_profOneFrame = m_profilers.AddProfiler("OneFrame", 30, 50.0, 0);
  m_profRender = m_profilers.AddProfiler("Render", 30, 30.0, 1);
  g_profBeginScene = m_profilers.AddProfiler("BeginScene", 30, 0.0, 0);
  g_profEndScene = m_profilers.AddProfiler("EndScene", 30, 0.0, 0);
  g_Profilers = &m_profilers;

  // 7. Network managers.
  CreateNetManagers();

  // 8. The nick name defaults to the computer's name.
  if (EngineConfig* cfg = Cfg()) {
    if (cfg->net_NickName.GetText().IsEmpty()) cfg->net_NickName.SetFromText(win::GetComputerName().c_str(), false);
  }

  // 9. Script functions, video, camera node.
  RegisterScriptFunctions();
  m_videoManager = std::make_unique<VideoMan>();
  m_cameraNode = nullptr;
  m_cameraNodeId = -1;

  // 10. The dialogs' button texts, now that the application exists.
  ui::WndStation::InitDefaultButtonTexts();
}

Application::~Application() {
  // The console outlives the application: its commands must not reach a dead handler.
  if (EngineConfig* cfg = Cfg()) {
    if (IConsole* console = cfg->GetConsole()) console->UnregisterCommands(this);
  }
  m_textureTexts.Release(m_renderer);
  m_instanceLock.reset();
  StopDemo();
  for (std::unique_ptr<NetManager>& manager : m_netManagers) manager.reset();
  m_videoManager.reset();
  DeleteRegisteredCinematic(m_cinematic);
  delete m_impulses;
  m_impulses = nullptr;
  delete[] m_eventRing;
  m_eventRing = nullptr;
  delete[] m_title;
  m_title = nullptr;
  if (g_Profilers == &m_profilers) g_Profilers = nullptr;
  if (g_StatTexts == m_statTexts) g_StatTexts = nullptr;
  delete[] m_statTexts;
  m_statTexts = nullptr;
  if (g_App == this) {
    g_App = nullptr;
    if (g_wiring && g_wiring->disconnect) g_wiring->disconnect(*this);
  }
  ClearScriptStandIn(this);
}

int AppStation::OnUnhandledEvent(const AppEvent& event) { return m_app.OnUnhandledEvent(event); }
bool AppStation::OnKillFocus() { return m_app.OnKillFocus(); }
void AppStation::PushToScript(lua_State* L) { m_app.PushToScript(L); }
void AppStation::EnsureScriptObject(lua_State* L) { m_app.EnsureScriptObject(L); }
void AppStation::CreateScriptObject(bool scriptOwned, lua_State* L) { m_app.CreateScriptObject(scriptOwned, L); }

void Application::CreateNetManagers() {
  static const char* const kNames[3] = {"g_Network", "g_ListenNet", "g_ConnectNet"};
  lua_State* L = ScriptServer::GetState();
  // Each new manager makes itself "g_Network": the names are given once all three exist.
  for (auto& manager : m_netManagers) manager = std::make_unique<NetManager>();
  for (int i = 0; i < 3; ++i) m_netManagers[i]->RegisterInScript(L, kNames[i]);
}

void Application::RegisterScriptFunctions() {
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server) return;
  server->RegisterFunction(&ScriptGetComputerName, "GetComputerName", "const char*", "",
                           "returns network name for the current computer");
  server->RegisterFunction(&ScriptGetCurTime, "GetCurTime", "int", "", "");
  server->RegisterFunction(&ScriptGetCurTimeUnscaled, "GetCurTimeUnscaled", "int", "", "");
  server->RegisterFunction(&ScriptCurvePoint<&CatmullRomInterpolate>, "CatmullRomSubdivide", "",
                           "float t, CVector p0, CVector p1, CVector p2, CVector p3", "");
  server->RegisterFunction(&ScriptCurvePoint<&CubicBezier>, "BSplineSubdivide", "",
                           "float t, CVector p0, CVector p1, CVector p2, CVector p3", "");
  server->RegisterFunction(&ScriptGetProfilersStack, "GetProfilersStack", "ProfilerStack*", "", "");
}

NetManager* Application::GetNetManager(int index) const {
  return index >= 0 && index < 3 ? m_netManagers[index].get() : nullptr;
}

DataServer* Application::GetResourceServer(int position) const {
  return Servers().At(position);
}

// ---- pre-initialisation ----------------------------------------------------------------

namespace {

// Every failure of pre-initialisation says what went wrong in a line of its own ("" when a
// callee already did) on the error stream, after whatever was logged before the log existed.
class PreInitReport {
 public:
  explicit PreInitReport(std::FILE* err) : m_err(err) {}
  std::FILE* Stream() const { return m_err; }
  EarlyLog& Early() { return m_early; }
  bool Fail(const std::string& line) {
    m_early.Tell(m_err);
    if (!line.empty()) std::fprintf(m_err, "%s%s\n", kErrorPrefix, line.c_str());
    std::fflush(m_err);
    return false;
  }

 private:
  std::FILE* m_err;
  EarlyLog m_early;
};

// One instance per user at a time. (Headless: there is no other window to bring to the
// front.) The lock lives in a folder of the user's own, so no other user is kept out.
bool AcquireInstanceLock(Application& app, PreInitReport& report) {
  std::string lockFolder = win::SingleInstanceLock::RuntimeFolder();
  if (lockFolder.empty()) {
    CStr profile;
    if (app.GetUserProfileFolder(profile)) lockFolder = profile.c_str();
  }
  if (lockFolder.empty()) {
    return report.Fail(
        "no per-user folder for the single-instance lock (no $XDG_RUNTIME_DIR, and no profile folder can be "
        "made under $XDG_DATA_HOME or $HOME/.local/share)");
  }
  auto lock = std::make_unique<win::SingleInstanceLock>(kBuildBanner, lockFolder);
  if (!lock->Acquire()) {
    if (lock->Error() == 0) return report.Fail("another instance is running");
    return report.Fail("single-instance lock cannot be created at " + lock->Path() + ": " +
                       std::strerror(lock->Error()));
  }
  app.m_instanceLock = std::move(lock);
  return true;
}

// The data folder: the command line's -path, else the working folder when it holds a package,
// else the one sibling folder that holds the configuration, or the one the user chooses.
bool ChooseDataFolder(Application& app, PreInitReport& report, const CStr& commandLine, CStr& folder) {
  app.m_commandLine.Parse(commandLine.c_str());
  if (app.m_commandLine.GetOptionValue(CStr("-path"), folder)) {
    if (!CheckDataFolder(folder, report.Stream())) return report.Fail("");
  }
  if (folder.IsEmpty()) {
    if (HasGdpFiles(stdfs::path("."))) {
      folder = app.GetStartDirectory();
    } else {
      const std::vector<std::string> candidates = SiblingCandidates();
      if (candidates.empty()) {
        return report.Fail(
            "no data folder found (none given with -path, no \"*.gdp\" file in the working folder, "
            "no sibling folder holding \"data/config.cfg\")");
      }
      if (candidates.size() == 1) {
        folder = CStr(("../" + candidates[0]).c_str());
      } else {
        const int choice = win::ChooseFromList("Choose data folder", candidates);
        if (choice >= 0 && choice < static_cast<int>(candidates.size())) {
          folder = CStr(("../" + candidates[static_cast<size_t>(choice)]).c_str());
        }
      }
    }
  }
  if (folder.IsEmpty()) return report.Fail("no data folder chosen");
  return true;
}

// The configuration file's variables (its complaints wait for the log) and the cell grid's
// scale, once, from the configuration.
void LoadStartConfiguration(const CStr& configName) {
  EngineConfig* cfg = Cfg();
  if (!cfg) return;
  if (!configName.IsEmpty()) cfg->LoadVariables(configName);
  SetSceneGridScale(cfg->lsScaleMultiplier.GetFloat());
}

// The log in the profile folder, emptied first; the early lines go into it. Its disk path in
// logPathOut.
bool StartLog(Application& app, PreInitReport& report, const CStr& logName, CStr& logPathOut) {
  CStr profile;
  app.GetProfileFolder(profile);
  CStr logPath = profile + CStr("/") + logName;
  // A folder of the user's own (an absolute path) is no name below the data root: the file
  // server takes it literally with a leading ':'.
  if (logPath.c_str()[0] == '/') logPath = CStr(":") + logPath;
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!server) return report.Fail(std::string("log cannot be created at ") + logPath.c_str() + ": no file server");
  // The log goes to the file of that name in any case; a new one is made with the name as
  // given, not the lower-cased form the server's own files take.
  CStr diskPath;
  const bool exists = server->GetDiskPath(logPath, diskPath);
  if (!exists && !diskPath.IsEmpty()) {
    const char* base = std::strrchr(logName.c_str(), '/');
    const char* slash = std::strrchr(diskPath.c_str(), '/');
    if (slash) {
      diskPath = CStr(std::string(diskPath.c_str(), static_cast<size_t>(slash - diskPath.c_str()) + 1).c_str()) +
                 CStr(base ? base + 1 : logName.c_str());
    }
  }
  if (diskPath.IsEmpty()) {
    return report.Fail(std::string("log cannot be created at ") + logPath.c_str() + ": no disk path");
  }
  if (exists) {
    std::unique_ptr<fs::FileStream> stream(server->CreateStream());
    if (!stream || !stream->Open(logPath, 2)) {
      return report.Fail("log cannot be created at " + std::string(diskPath.c_str()) + ": " +
                         WriteError(diskPath.c_str()));
    }
    stream->Close();
  }
  report.Early().Detach();
  if (!g_Kernel->CreateLog(diskPath)) {
    // The start's open is the last call that can fail: errno is its reason.
    const int error = errno;
    // No log is left behind by a failed start.
    delete g_Kernel->m_Log;
    g_Kernel->m_Log = nullptr;
    return report.Fail("log cannot be created at " + std::string(diskPath.c_str()) + ": " + std::strerror(error));
  }
  report.Early().WriteTo(*g_Kernel->m_Log);
  logPathOut = diskPath;
  return true;
}

}  // namespace

bool Application::PreInit(void* /*instance*/, const CStr& logName, const CStr& commandLine, const CStr& configName) {
  PreInitReport report(m_errorStream ? m_errorStream : stderr);
  if (!AcquireInstanceLock(*this, report)) return false;
  ReadScreenSize();
  CStr folder;
  if (!ChooseDataFolder(*this, report, commandLine, folder)) return false;
  m_dataFolder = folder;
  // No revision resource in this build.
  BuildWindowTitle(m_title, kTitleSize, kBuildBanner, nullptr, folder);
  if (g_Kernel) g_Kernel->InitFileServer(folder);
  m_configPath = configName;
  LoadStartConfiguration(configName);
  return StartLog(*this, report, logName, m_logPath);
}

void* Application::GetMainWindow() const {
  EngineConfig* cfg = Cfg();
  return cfg ? cfg->m_mainWnd : nullptr;
}

// ---- the primary table's base operations ---------------------------------------------------

bool Application::ShouldRunFrame(int /*timeMs*/) { return true; }

// ApplyCamera is with the camera classes (Camera.cpp).

void Application::DoneImpulses() {
  delete m_impulses;
  m_impulses = nullptr;
}

void Application::LoadState(cmn::XmlFile* file, cmn::XmlNode* parent) {
  if (!file || !parent) return;
  // The last "Camera" holds the camera; "Cinematic" keeps nothing yet.
  ref_ptr<cmn::XmlNode> camera(file->CreateNode(0, nullptr));
  if (camera && parent->LastChild(camera.get(), "Camera")) m_camera.LoadFromXml(file, camera.get());
}

void Application::SaveState(cmn::XmlFile* file, cmn::XmlNode* parent) {
  if (!file || !parent) return;
  ref_ptr<cmn::XmlNode> camera(file->CreateNode(2, "Camera"));
  if (camera && parent->LinkEndChild(camera.get())) m_camera.SaveToXml(file, camera.get());
  ref_ptr<cmn::XmlNode> cinematic(file->CreateNode(2, "Cinematic"));
  if (cinematic) parent->LinkEndChild(cinematic.get());
}

// ---- the application's script factory -------------------------------------------------------

int ScriptCreateFileStream(lua_State* L) {
  if (!GetScriptSelf<Application>(L)) return 0;
  LuaFileStream::PushNew(L);
  return 1;
}

// ---- small helpers ---------------------------------------------------------------------------

bool Application::HasCommandLineOption(const CStr& text) const { return m_commandLine.IndexOf(text) >= 0; }

void Application::ClearScreen() {
  if (!GetMainWindow() || !m_renderer) return;
  const bool wasInScene = m_renderer->IsInScene();
  const bool began = !wasInScene && m_renderer->BeginScene();
  if (wasInScene || began) m_renderer->Clear(3, 0xFF000000u);
  if (began) m_renderer->EndScene();
  m_renderer->Present();
}

int Application::DrawString2D(float x, float y, unsigned colour, const CStr& text, int flags, int fontIndex, float a,
                               float b) {
  const CStr copy(text);
  return DrawTextUI(x, y, colour, copy, flags, fontIndex, a, b);
}

int Application::DrawRect2D(float x1, float y1, float u1, float v1, float x2, float y2, float u2, float v2,
                            unsigned colour) {
  if (!m_renderer) return 0;
  m_renderer->UIToScreen(&x1, &y1);
  m_renderer->UIToScreen(&x2, &y2);
  DrawTexturedRectUV(x1, y1, u1, v1, x2, y2, u2, v2, colour);
  return 1;
}

void Application::ReportAssertion(const CStr& location, const CStr& expression) {
  // The devices stay: the frame loop goes on drawing after a report.
  WriteAssertionReport(location, expression);
}

void Application::ForgetNode(SgNode* node) {
  if (node && node == m_cameraNode) {
    m_cameraNode = nullptr;
    m_cameraNodeId = -1;
  }
}

int Application::WriteMiniDump() { return WriteMiniDumpFile("game.dmp", nullptr); }

LuaFileStream* Application::CreateFileStream() {
  LuaFileStream* stream = new (std::nothrow) LuaFileStream();
  if (stream && !stream->HasStream()) {
    delete stream;
    return nullptr;
  }
  return stream;
}

}  // namespace tln
