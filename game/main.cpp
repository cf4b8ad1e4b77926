// The program entry: builds the application, pre-initialises it on the data folder, starts it,
// runs its frame loop and shuts it down. Placeholder: until the game layer lands, the application here
// answers the start command by showing the state of the kernel, draws the interface each frame,
// and, without a desktop window whose close button would end it, asks to quit, so that a run
// with nothing driving it ends on its own.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/file/FileServer.h"
#include "platform/win/Window.h"

namespace {

void PrintState(tln::Application& app, const CStr& logPath) {
  tln::Kernel* kernel = g_Kernel;
  const bool configured = kernel->m_fileServer && kernel->m_fileServer->IsInitialised();
  std::printf("Corvex\n");
  std::printf("data folder: %s (%s)\n", app.GetDataFolder().c_str(),
              configured ? "configured" : "file server not configured yet");
  std::printf("log: %s\n", kernel->m_Log ? logPath.c_str() : "not started");
  std::printf("memory: used %d bytes, reserved %d bytes, overhead %d bytes\n", kernel->GetUsedBytes(),
              kernel->GetReservedBytes(), kernel->GetOverheadBytes());
  std::printf("classes:\n");
  for (const tln::Class* cls : kernel->m_classManager->GetClasses()) {
    if (cls) std::printf("  %2d 0x%08X %s\n", cls->m_index, static_cast<unsigned>(cls->m_id), cls->m_name);
  }
  std::printf("named objects: script server %s, console %s\n", kernel->FindObject("script server") ? "yes" : "no",
              kernel->FindObject("console") ? "yes" : "no");
  std::fflush(stdout);
}

// The game's application until the game layer exists: it sees every event first.
class CorvexApp : public tln::Application {
 public:
  int OnEvent(const tln::AppEvent& event) override {
    if (event.type == tln::kEventStartCommand) {
      PrintState(*this, GetLogPath());
      // Nothing drives the loop yet: headless, the first screen is to leave.
      if (tln::win::CurrentWindowBackend() == tln::win::WindowBackend::kHeadless) PostEvent(tln::kEventQuit);
      return 1;
    }
    return Application::OnEvent(event);
  }
  // The frame's three render stages, as the game's frame step calls them.
  void FrameUpdate() override {
    for (int stage = 0; stage < 3; ++stage) RenderCallback(stage, false);
    ++frames;
  }
  long frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }

  tln::win::ChooseWindowBackend();
  auto* app = new CorvexApp();
  // Pre-initialisation tells its own failures on standard error.
  bool started = app->PreInit(nullptr, CStr("Corvex.log"), CStr(commandLine.c_str()), CStr("data\\config.cfg"));
  if (started) {
    started = app->init(nullptr);
    if (!started) std::fprintf(stderr, "Corvex: initialisation failed (see the log)\n");
  }
  if (started) {
    tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
    // Placeholder: the engine's initialisation does not start the console's window yet.
    if (tln::IConsole* console = cfg.GetConsole()) console->Init(cfg.r_width.GetInt(), cfg.r_height.GetInt());
    app->SwitchDisplayMode(app->GetMainWindow(), cfg.r_width.GetInt(), cfg.r_height.GetInt(), cfg.r_fullScreen.GetBool(),
                           true);
    app->PostEvent(tln::kEventStartCommand);
    const auto start = std::chrono::steady_clock::now();
    app->Run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames: %ld in %.2f s (%.1f fps)\n", app->frames, seconds, seconds > 0 ? app->frames / seconds : 0.0);
    app->Shutdown();
  }
  delete app;
  return started ? 0 : 1;
}
