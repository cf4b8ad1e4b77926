// Plug-in loading: the renderer, input and sound libraries, the script debugger, the log
// callbacks handed to the plug-ins, the keyboard layout tables and the music thread.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/scene/DataServer.h"
#include "engine/file/FileStream.h"
#include "engine/script/ScriptServer.h"
#include "physics/IPhysicEngine.h"
#include "input/IInput.h"
#include "sound/ISound.h"

namespace tln {
namespace {

constexpr const char kRendererFile[] = "rendrix.dll";
constexpr const char kInputFile[] = "tactor.dll";
constexpr const char kSoundFile[] = "Sonvox.dll";
constexpr int kLayoutTableSize = 256;
constexpr auto kMusicPeriod = std::chrono::milliseconds(10);

// Named on every line: a line without a source would carry that of the last line this thread
// wrote.
constexpr const char kLogSource[] = ".\\tlnapp\\application_plugins";

void LogLine(const CStr& text) {
  KernelLog(kLogSource, 0, text.c_str(), kLogInfo);
}

// The errno of the failed load, then the loader's own words.
void LogLoadError(int error, const Library& lib) {
  LogLine(FormatStr("GetLastError() = %u (%s)", static_cast<unsigned>(error), lib.LastError().c_str()));
}

// Steps shared by the three device plug-ins: load the library, find the factory. The
// library stays loaded when the factory is missing.
void* LoadFactory(Library& lib, const char* fileName, const char* locateError, const char* factoryName,
                  const char* factoryError) {
  errno = 0;
  if (!lib.Load(fileName)) {
    const int error = errno;
    LogLine(CStr(locateError) + fileName);
    LogLoadError(error, lib);
    return nullptr;
  }
  void* factory = lib.GetSymbol(factoryName);
  if (!factory) LogLine(factoryError);
  return factory;
}

template <class Fn>
Fn AsFunction(void* symbol) {
  return reinterpret_cast<Fn>(symbol);
}

// The period must hold while the main thread renders (and other programs run). The lowest
// round-robin real-time level puts the thread ahead of every ordinary one, as the highest
// priority of the normal class does elsewhere; it sleeps nearly all the time, so it takes
// nothing from them. Without the privilege for it, a better nice value; without that either,
// the thread keeps its normal level.
void RaiseMusicThreadPriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
}

}  // namespace

// ---- log callbacks ------------------------------------------------------------------------

void LogRendererMessage(const CStr& text) { LogLine(CStr("d3d: ") + text); }
void LogSoundMessage(const CStr& text) { LogLine(CStr("snd: ") + text); }
void LogInputMessage(const CStr& text) { LogLine(CStr("input: ") + text); }
void OnInputMouseMove(int, int) {}

// The renderer's two notifications reach the sprites, particles and 3D-sound servers.
void NotifyServersHookA() {
  if (!g_App) return;
  for (DataServer* server : {g_App->Servers().sprites, g_App->Servers().particles, g_App->Servers().sounds3d}) {
    if (server) server->ReservedHookA();
  }
}
void NotifyServersHookB() {
  if (!g_App) return;
  for (DataServer* server : {g_App->Servers().sprites, g_App->Servers().particles, g_App->Servers().sounds3d}) {
    if (server) server->ReservedHookB();
  }
}

// ---- renderer -----------------------------------------------------------------------------

int Application::CreateRenderer() {
  // A renderer of our own library goes first: reloading the library under a live object
  // would pull its code away. Anything else (a test's recorder) is only forgotten.
  if (m_rendererLib.IsLoaded()) ReleaseRenderer();
  m_renderer = nullptr;
  void* factory = LoadFactory(m_rendererLib, kRendererFile,
                              "ERROR! Application::CreateRenderer -- cannot locate renderer driver ",
                              "createIRenderer", "ERROR! Application::CreateRenderer -- cannot get factory");
  if (!factory) return 0;
  m_renderer = AsFunction<IRenderer* (*)(Kernel*)>(factory)(g_Kernel);
  if (!m_renderer) {
    LogLine("ERROR! Application::CreateRenderer -- cannot instanciate renderer");
    return 0;
  }
  LogLine(CStr("NOTE! renderer is bind to ") + kRendererFile);
  return 1;
}

void Application::ReleaseRenderer() {
  if (m_renderer) {
    m_renderer->Release();
    m_renderer = nullptr;
  }
  m_rendererLib.Unload();
}

// ---- input --------------------------------------------------------------------------------

int Application::CreateInput() {
  if (m_inputLib.IsLoaded()) ReleaseInput();
  m_input = nullptr;
  void* factory = LoadFactory(m_inputLib, kInputFile,
                              "ERROR! Application::CreateInput -- cannot locate input driver ", "createIInput",
                              "ERROR! Application::CreateInpuit -- cannot get factory");
  if (!factory) return 0;
  m_input = AsFunction<CreateIInputFn>(factory)(g_Kernel);
  if (!m_input) {
    LogLine("ERROR! Application::CreateInput -- cannot instanciate input");
    return 0;
  }
  // The plug-in reports its own device failures through the log; the result says nothing
  // more.
  m_input->Init(g_Kernel, &LogInputMessage, &OnInputMouseMove);
  return 1;
}

void Application::ReleaseInput() {
  if (m_input) {
    m_input->Release();
    m_input = nullptr;
  }
  m_inputLib.Unload();
}

int Application::LoadInputLayout() {
  if (!m_input || !g_Kernel) return 0;
  auto* plain = static_cast<uint8_t*>(g_Kernel->m_fnAlloc(kLayoutTableSize, __FILE__, __LINE__));
  auto* shifted = static_cast<uint8_t*>(g_Kernel->m_fnAlloc(kLayoutTableSize, __FILE__, __LINE__));
  fs::FileServer* files = g_Kernel->GetFileServer();
  fs::FileStream* stream = files ? files->CreateStream() : nullptr;

  int result = 0;
  // Two whole tables or nothing: a short file keeps the plug-in's built-in tables.
  if (stream && plain && shifted &&
      stream->Open(g_Kernel->GetEngineCfg().ui_pathToLanguageTable.GetText(), fs::FileStream::kModeRead) &&
      stream->ReadItems(plain, kLayoutTableSize, 1) == 1 && stream->ReadItems(shifted, kLayoutTableSize, 1) == 1) {
    stream->Close();
    result = m_input->SetLayoutTables(plain, shifted);
  }

  if (plain) g_Kernel->m_fnFree(plain, __FILE__, __LINE__);
  if (shifted) g_Kernel->m_fnFree(shifted, __FILE__, __LINE__);
  delete stream;
  return result;
}

// ---- sound and the music thread -----------------------------------------------------------

int Application::CreateSound() {
  if (m_soundLib.IsLoaded()) ReleaseSound();
  m_sound = nullptr;
  void* factory = LoadFactory(m_soundLib, kSoundFile,
                              "ERROR! tlnApplication::CreateSound -- cannot locate sound driver ", "createISound",
                              "ERROR! tlnApplication::CreateSound -- cannot get factory");
  if (!factory) return 0;
  m_sound = AsFunction<CreateISoundFn>(factory)(g_Kernel);
  if (!m_sound) {
    LogLine("ERROR! tlnApplication::CreateSound -- cannot instanciate sound");
    return 0;
  }
  LogLine(CStr("NOTE! sound is bind to ") + kSoundFile);

  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  if (!m_sound->Init(&LogSoundMessage, cfg.snd_SampleRate.GetInt(), cfg.snd_BitsPerSample.GetInt(),
                     cfg.snd_MaxSounds.GetInt())) {
    // The object and its library stay until shutdown; only the thread is never started.
    m_soundAvailable = 0;
    LogLine("ERROR! tlnApplication::CreateSound -- cannot init sound");
    return 0;
  }

  if (cfg.snd_Enable.GetBool() || (cfg.mus_Enable.GetBool() && m_sound->HasMusic())) {
    m_musicMutex = snd::OpenMusicMutex();
    m_musicThread.Start([this](Thread& thread) { MusicThreadProc(this, thread); });
  }
  return 1;
}

void MusicThreadProc(Application* app, Thread& thread) {
  app->m_musicThreadId = std::this_thread::get_id();
  RaiseMusicThreadPriority();
  // Sleeps on Linux already wake within a fraction of a millisecond: no timer resolution to
  // raise. The steady clock is the real one even while tests drive the frame timer.
  using Clock = std::chrono::steady_clock;
  Clock::time_point previous = Clock::now();
  // A stop request is honoured between passes, so the thread never ends inside an update
  // (and so never while the plug-in holds the music lock).
  while (!thread.StopRequested()) {
    const Clock::time_point now = Clock::now();
    const float elapsed = std::chrono::duration<float>(now - previous).count();
    cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
    const double timeScale = timer ? static_cast<double>(timer->GetTimeScale()) : 1.0;
    if (app->m_sound) app->m_sound->Update(timeScale, elapsed);
    // Counted from the start of the pass, so a slow update does not stretch the period.
    std::this_thread::sleep_until(now + kMusicPeriod);
    previous = now;
  }
}

void Application::ReleaseSound() {
  // Stop, then join: the pass under way finishes first. The sound object may go only
  // after that, since the thread calls it.
  if (m_musicThread.IsRunning()) m_musicThread.Join();
  m_musicThreadId = std::thread::id();
  m_musicMutex.reset();
  if (m_sound) {
    m_sound->Release();
    m_sound = nullptr;
  }
  m_soundLib.Unload();
}

// ---- physics and all devices --------------------------------------------------------------

void Application::ReleasePhysics() {
  DestroyPhysicEngine(m_physics);
  m_physics = nullptr;
}

void Application::ReleaseDevices() {
  ReleaseInput();
  ReleasePhysics();
  ReleaseRenderer();
}

// ---- script debugger ----------------------------------------------------------------------

int Application::LoadDebuggerPlugin(const CStr& fileName) {
  if (m_debuggerLib.IsLoaded()) UnloadDebuggerPlugin();
  if (!m_debuggerLib.Load(fileName.c_str())) {
    LogLine(CStr("Error: Can't load script debugger module ") + fileName);
    return 0;
  }
  void* init = m_debuggerLib.GetSymbol("DebuggerInit");
  if (!init) {
    LogLine(CStr("Error: Can't find 'DebuggerInit' function in script debugger module ") + fileName);
    m_debuggerLib.Unload();
    return 0;
  }
  return AsFunction<int (*)(lua_State*)>(init)(ScriptServer::GetState());
}

bool Application::IsDebuggerPluginLoaded() { return m_debuggerLib.IsLoaded(); }

int Application::UnloadDebuggerPlugin() {
  if (!m_debuggerLib.IsLoaded()) return 1;
  int result = 0;
  if (void* release = m_debuggerLib.GetSymbol("DebuggerRelease")) {
    result = AsFunction<int (*)()>(release)();
  } else {
    LogLine("Error: Can't find 'DebuggerRelease' function in script debugger module");
  }
  m_debuggerLib.Unload();
  return result;
}

}  // namespace tln
